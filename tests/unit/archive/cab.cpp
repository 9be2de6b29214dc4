// The cabinet reader: stored cabinets made by gcab, LZX cabinets made by the
// test encoder (checked once against cabextract), damaged and hostile
// cabinets, and the member callback's contract.
#include "archive/archive.h"
#include "archive/cab.h"
#include "archive/lzx.h"
#include "lzx_encoder.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Reads cabinets from memory through cabinetRead and checks the members handed to a callback, or
// the exact reason for a refusal. Most tests build a cabinet with the test encoder and may patch
// bytes at the offsets it reports in a CabTestLayout. They then pass it to readCab, whose collect
// callback copies the members into a Walk. Other input comes from gcab and from fixture files, and
// cabextract confirms that the encoder's output is sound. The allocation test sets a failure
// counter that lasts beyond a single read, so it must be reset at the end.
struct Member {
    std::string name;
    std::vector<uint8_t> data;
};

struct Walk {
    std::vector<Member> members;
    int stopAt = -1;  // callback returns 0 at this member
};

// The member is recorded before the stop test, so the one that stops the walk is kept too. With
// stopAt 0, the first push makes the size 1, 1 - 1 equals 0, and the callback returns 0. The
// default -1 matches no index.
int collect(void* user, const char* name, const uint8_t* data, size_t size) {
    Walk* w = (Walk*)user;
    w->members.push_back({name, std::vector<uint8_t>(data, data + size)});
    return (int)w->members.size() - 1 == w->stopAt ? 0 : 1;
}

struct Result {
    bool ok;
    std::string msg;
    std::vector<Member> members;
};

Result readCab(const std::vector<uint8_t>& cab, int stopAt = -1) {
    Walk w;
    w.stopAt = stopAt;
    char msg[CABINET_MESSAGE_SIZE];
    // The buffer is filled with x and has no terminator, so the reader must end its message
    // itself.
    memset(msg, 'x', sizeof msg);
    bool ok = cabinetRead(cab.data(), cab.size(), collect, &w, msg, sizeof msg);
    // On success the message is not looked at, because the buffer may still be the unterminated
    // fill.
    Result r{ok, ok ? std::string() : std::string(msg), std::move(w.members)};
    return r;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Patching tests pass a layout to learn where the folder entries, file entries and data blocks
// landed. A failed build is reported here, but the caller still receives the bytes.
std::vector<uint8_t> build(const std::vector<CabTestFolder>& folders, const std::vector<CabTestFile>& files,
                           CabTestLayout* layout = nullptr, const CabTestOptions& options = {}) {
    std::vector<uint8_t> cab;
    EXPECT_TRUE(cabTestBuild(folders, files, options, &cab, layout));
    return cab;
}

// Method 3 is LZX. Each block is a pair of type and unpacked length, with type 1 verbatim, 2
// aligned and 3 uncompressed. The callers that list blocks make the lengths add up to the folder's
// data. An e8Size of 0 leaves call translation off.
CabTestFolder lzxFolder(int windowBits, std::vector<LzxEncodeBlock> blocks = {}, uint32_t e8Size = 0) {
    CabTestFolder f;
    f.method = 3;
    f.lzx.windowBits = windowBits;
    f.lzx.blocks = std::move(blocks);
    f.lzx.e8Size = e8Size;
    return f;
}

// A failed ASSERT leaves this helper but not the test that called it. The count is compared first
// because the loop indexes both lists.
void expectMembers(const Result& r, const std::vector<CabTestFile>& files) {
    ASSERT_TRUE(r.ok) << r.msg;
    ASSERT_EQ(r.members.size(), files.size());
    for (size_t i = 0; i < files.size(); i++) {
        EXPECT_EQ(r.members[i].name, files[i].name);
        // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing large byte vectors.
        EXPECT_TRUE(r.members[i].data == files[i].data) << files[i].name << " differs";
    }
}

TEST(Cabinet, GcabStoredCabinetsUnpackByteIdentical) {
    TempDir dir;
    std::map<std::string, std::vector<uint8_t>> sources = {
        {"readme.txt", bytesOf("Hello from the cabinet\r\n")},
        {"empty.dat", {}},
        {"data/level1.bin", cabTestData(300000, 1)},            // ten data blocks
        {"data/music/track.raw", cabTestData(1500000, 2)},      // many data blocks
        {"exactly-one-block.bin", cabTestData(32768, 3)},
    };
    std::vector<std::string> argv = {"/usr/bin/gcab", "-c", dir.file("stored.cab")};
    for (const auto& [name, data] : sources) {
        size_t slash = name.rfind('/');
        // gcab runs inside src and is given relative names, so the subfolders must exist before
        // the files are written. A name without a slash needs just src itself.
        std::filesystem::create_directories(dir.file("src/" + (slash == std::string::npos ? "" : name.substr(0, slash))));
        ASSERT_TRUE(writeFile(dir.file("src/" + name), std::string(data.begin(), data.end())));
        argv.push_back(name);
    }
    RunResult made = runProgram(argv, {}, 60, dir.file("src"));
    ASSERT_EQ(made.status, 0) << made.err;
    std::string cab = readFile(dir.file("stored.cab"));
    ASSERT_FALSE(cab.empty());
    Result r = readCab(bytesOf(cab));
    ASSERT_TRUE(r.ok) << r.msg;
    ASSERT_EQ(r.members.size(), sources.size());
    // Members are looked up by name, so the test does not depend on the order in which gcab stores
    // them.
    for (const Member& m : r.members) {
        std::string path = m.name;
        for (char& c : path)
            if (c == '\\') c = '/';
        // This must come before sources[path], because the map's index operator would add an empty
        // entry for an unknown name.
        ASSERT_TRUE(sources.count(path)) << m.name;
        EXPECT_TRUE(m.data == sources[path]) << m.name;
        if (path != m.name) {
            EXPECT_NE(m.name.find('\\'), std::string::npos);  // handed as stored
        }
    }

    // The same files compressed by gcab with its other method are refused.
    argv[1] = "-cz";
    argv[2] = dir.file("zip.cab");
    made = runProgram(argv, {}, 60, dir.file("src"));
    ASSERT_EQ(made.status, 0) << made.err;
    r = readCab(bytesOf(readFile(dir.file("zip.cab"))));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "the cabinet uses compression 1, which is not read (only stored and LZX are)");
}

TEST(Cabinet, FoundInsideAProgramPastAStrayHeader) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("setup.ini"), "[setup]\nname=game\n"));
    ASSERT_EQ(runProgram({"/usr/bin/gcab", "-c", dir.file("in.cab"), "setup.ini"}, {}, 60, dir.path).status, 0);
    std::vector<uint8_t> cab = bytesOf(readFile(dir.file("in.cab")));
    ASSERT_FALSE(cab.empty());

    std::vector<uint8_t> program = bytesOf("MZ\x90");
    program.resize(5000, 0x4C);
    // A stray header with version 1.2, then one whose size runs past the data.
    std::vector<uint8_t> stray(cab.begin(), cab.begin() + 36);
    stray[24] = 2;
    program.insert(program.end(), stray.begin(), stray.end());
    program.insert(program.end(), 300, 0);
    program.insert(program.end(), cab.begin(), cab.end());
    // Bytes after the cabinet must not matter: its header states its own size.
    program.insert(program.end(), 777, 0xCC);
    Result r = readCab(program);
    ASSERT_TRUE(r.ok) << r.msg;
    ASSERT_EQ(r.members.size(), 1u);
    EXPECT_EQ(r.members[0].name, "setup.ini");
    EXPECT_EQ(std::string(r.members[0].data.begin(), r.members[0].data.end()), "[setup]\nname=game\n");
}

TEST(Cabinet, LzxCabinetsUnpackByteIdentical) {
    struct Case {
        const char* label;
        std::vector<CabTestFolder> folders;
        std::vector<CabTestFile> files;
        CabTestOptions options;
    };
    std::vector<Case> cases;
    for (int w = LZX_WINDOW_BITS_MIN; w <= LZX_WINDOW_BITS_MAX; w++) {
        cases.push_back({"each window size",
                         {lzxFolder(w)},
                         {{"a.bin", 0, cabTestData(90000, (uint32_t)w)}, {"b.txt", 0, cabTestData(5000, 77)}},
                         {}});
    }
    // The lengths add up to 180000, the size of both files. LZX pads an uncompressed block of odd
    // length with one byte, so 7777 checks that the reader skips it before the next block.
    cases.push_back({"every block kind, odd stored lengths",
                     {lzxFolder(16, {{1, 50001}, {3, 7777}, {2, 60000}, {3, 32768}, {1, 20000}, {2, 9454}})},
                     {{"x\\one.bin", 0, cabTestData(100000, 5)}, {"x\\two.bin", 0, cabTestData(80000, 6)}},
                     {}});
    // LZX call translation rewrites the operands of E8 call instructions. The third argument of
    // cabTestData asks for data to exercise it, and the blocks cover all three kinds: 70000 +
    // 30000 + 100000 = 200000.
    cases.push_back({"call translation",
                     {lzxFolder(17, {{1, 70000}, {3, 30000}, {2, 100000}}, 12000000)},
                     {{"game.exe", 0, cabTestData(200000, 8, true)}},
                     {}});
    // Folder 0 holds 70001 bytes, split over f0, f1 and f2 with files of other folders in between.
    // The reader must therefore return to it and find f1 at offset 40000 and f2 at 70000.
    cases.push_back({"stored and LZX folders with reserves, files alternating",
                     {lzxFolder(18), CabTestFolder{}, lzxFolder(15, {{2, 45000}})},
                     {{"f0", 0, cabTestData(40000, 9)},
                      {"s0", 1, cabTestData(70000, 10)},
                      {"f1", 0, cabTestData(30000, 11)},
                      {"l0", 2, cabTestData(45000, 12)},
                      {"s1", 1, {}},
                      {"f2", 0, cabTestData(1, 13)}},
                     {0, 20, 4, 7}});
    cases.push_back({"empty LZX folder member", {lzxFolder(16)}, {{"empty", 0, {}}}, {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expectMembers(readCab(build(c.folders, c.files, nullptr, c.options)), c.files);
    }
}

// The encoder is checked once against an independent reader: cabextract
// tests and extracts the same cabinets byte-identical.
TEST(Cabinet, EncoderCabinetsPassCabextract) {
    TempDir dir;
    std::vector<std::pair<std::string, std::vector<CabTestFolder>>> variants = {
        {"verbatim15", {lzxFolder(15, {{1, 120000}})}},
        {"aligned16", {lzxFolder(16, {{2, 120000}})}},
        {"uncompressed17", {lzxFolder(17, {{3, 120000}})}},
        {"mixed18", {lzxFolder(18, {{1, 30001}, {3, 5}, {2, 40000}, {3, 20000}, {1, 29993}, {2, 1}})}},
        {"calls19", {lzxFolder(19, {{1, 60000}, {2, 40000}, {3, 20000}}, 12000000)}},
        {"window20", {lzxFolder(20, {{2, 120000}})}},
        {"window21", {lzxFolder(21, {{1, 120000}})}},
    };
    for (const auto& [label, folders] : variants) {
        SCOPED_TRACE(label);
        // Searching backwards from position 0 can match at the start only, so this is a prefix
        // test. Of these labels it picks calls19.
        bool calls = label.rfind("calls", 0) == 0;
        // Both files together hold 120000 bytes, which the block lengths of each variant must
        // match. For mixed18 that is 30001 + 5 + 40000 + 20000 + 29993 + 1.
        std::vector<CabTestFile> files = {{"dir\\first.bin", 0, cabTestData(70000, 21, calls)},
                                          {"second.txt", 0, cabTestData(50000, 22, calls)}};
        std::vector<uint8_t> cab = build(folders, files);
        std::string path = dir.file(label + ".cab");
        ASSERT_TRUE(writeFile(path, std::string(cab.begin(), cab.end())));
        RunResult t = runProgram({"/usr/bin/cabextract", "-t", path});
        EXPECT_EQ(t.status, 0) << t.out << t.err;
        EXPECT_NE(t.out.find("All done, no errors."), std::string::npos) << t.out;
        std::string out = dir.file(label);
        RunResult x = runProgram({"/usr/bin/cabextract", "-q", "-d", out, path});
        ASSERT_EQ(x.status, 0) << x.out << x.err;
        EXPECT_TRUE(bytesOf(readFile(out + "/dir/first.bin")) == files[0].data);
        EXPECT_TRUE(bytesOf(readFile(out + "/second.txt")) == files[1].data);
        // The same bytes go through the reader under test, so both readers are held to the same
        // source data.
        expectMembers(readCab(cab), files);
    }
}

TEST(Cabinet, DamagedCabinetsGiveTheirReasons) {
    const std::vector<CabTestFile> files = {{"alpha.txt", 0, cabTestData(40000, 31)},
                                            {"beta.txt", 0, cabTestData(30000, 32)}};
    CabTestLayout stored;
    const std::vector<uint8_t> base = build({CabTestFolder{}}, files, &stored);
    CabTestLayout lzx;
    const std::vector<uint8_t> lzxBase = build({lzxFolder(16)}, files, &lzx);
    // The 70000 bytes make blocks of 32768, 32768 and 4464. The LZX patches below index the middle
    // one, so the count must be certain first.
    ASSERT_EQ(lzx.blocks[0].size(), 3u);

    struct Case {
        const char* label;
        std::vector<uint8_t> cab;
        const char* msg;
    };
    std::vector<Case> cases;
    // Each case patches its own copy, so damage does not add up. The patch runs at once, inside
    // this call, which matters because the stored layout is overwritten further down.
    auto with = [&](const char* label, const char* msg, auto patch, bool useLzx = false) {
        std::vector<uint8_t> c = useLzx ? lzxBase : base;
        patch(c);
        cases.push_back({label, std::move(c), msg});
    };
    cases.push_back({"random bytes", cabTestData(5000, 40), "the file holds no cabinet"});
    // One byte less than the 36-byte fixed header.
    cases.push_back({"shorter than a header", std::vector<uint8_t>(base.begin(), base.begin() + 35),
                     "the file holds no cabinet"});
    with("version 1.2", "the file holds no cabinet", [](auto& c) { c[24] = 2; });
    with("reserved field set", "the file holds no cabinet", [](auto& c) { c[4] = 1; });
    // The size field at offset 8 now promises one byte more than there is.
    with("size past the data", "the file holds no cabinet", [](auto& c) { c.pop_back(); });
    with("first file at the cabinet's end", "the file holds no cabinet",
         [](auto& c) { cabTestPut32(c, 16, (uint32_t)c.size()); });
    // Offset 26 is the folder count. At 8 bytes an entry, 60000 folders need 480000 bytes, far
    // more than this cabinet has.
    with("folders past the cabinet", "the file holds no cabinet", [](auto& c) { cabTestPut16(c, 26, 60000); });
    // Offset 30 holds the flags, where 2 means a next cabinet and 1 a previous one. The whole
    // cabinet appended here shows that the reader reports the first one and does not search on.
    with("next cabinet flag, a whole cabinet after it", "the cabinet continues in another cabinet", [&](auto& c) {
        cabTestPut16(c, 30, 2);
        c.insert(c.end(), base.begin(), base.end());
    });
    with("previous cabinet flag", "the cabinet continues in another cabinet", [](auto& c) { cabTestPut16(c, 30, 1); });
    // A file entry has 16 fixed bytes before its name, and ten are left. The size field is lowered
    // to match; otherwise the header itself would be rejected and the reason would be another.
    with("file entry cut by the cabinet size", "a cabinet file entry lies outside the cabinet", [&](auto& c) {
        c.resize(stored.fileEntries[0] + 10);
        cabTestPut32(c, 8, (uint32_t)c.size());
    });
    // Three letters of alpha.txt remain, with no terminating zero before the cabinet ends.
    with("file name cut by the cabinet size", "a cabinet file name runs past the cabinet", [&](auto& c) {
        c.resize(stored.fileEntries[0] + 16 + 3);
        cabTestPut32(c, 8, (uint32_t)c.size());
    });
    with("folder index 0xFFFE", "a cabinet file continues across cabinets",
         [&](auto& c) { cabTestPut16(c, stored.fileEntries[1] + 8, 0xFFFE); });
    // There is one folder, so index 1 is the first that does not exist.
    with("folder index past the folders", "a cabinet file continues across cabinets",
         [&](auto& c) { cabTestPut16(c, stored.fileEntries[0] + 8, 1); });
    // beta.txt starts at 40000, and 40000 + 30001 is one past the folder's 70000 bytes.
    with("file larger than its folder", "the cabinet file beta.txt lies outside its folder",
         [&](auto& c) { cabTestPut32(c, stored.fileEntries[1], 30001); });
    // In 32 bits, 0xFFFFFFF0 + 40000 wraps round to 39984, which would look like a place inside
    // the folder. The range check has to withstand that.
    with("file offset past its folder", "the cabinet file alpha.txt lies outside its folder",
         [&](auto& c) { cabTestPut32(c, stored.fileEntries[0] + 4, 0xFFFFFFF0u); });
    // Four bytes remain at that offset, but the header of a data block takes eight.
    with("data offset past the cabinet", "a cabinet data block lies outside the cabinet",
         [&](auto& c) { cabTestPut32(c, stored.folderEntries[0], (uint32_t)c.size() - 4); });
    with("packed count past the cabinet", "a cabinet data block lies outside the cabinet",
         [&](auto& c) { cabTestPut16(c, stored.blocks[0][2] + 4, 60000); });
    with("more data blocks than the cabinet holds", "a cabinet data block lies outside the cabinet",
         [&](auto& c) { cabTestPut16(c, stored.folderEntries[0] + 4, 9); });
    // A data block unpacks to at most 32768 bytes.
    with("data block of 40000 bytes", "a cabinet data block has 40000 bytes",
         [&](auto& c) { cabTestPut16(c, stored.blocks[0][1] + 6, 40000); });
    // In a stored folder both counts of a block must agree. Here 32768 packed bytes claim to
    // unpack to 32767.
    with("stored folder packed and unpacked totals differ", "a stored cabinet folder has the wrong size",
         [&](auto& c) { cabTestPut16(c, stored.blocks[0][0] + 6, 32767); });
    with("MSZIP", "the cabinet uses compression 1, which is not read (only stored and LZX are)",
         [&](auto& c) { cabTestPut16(c, stored.folderEntries[0] + 6, 1); });
    // The method is in the low four bits, so 0x0F02 is reported as 2; the high byte is a
    // parameter.
    with("Quantum", "the cabinet uses compression 2, which is not read (only stored and LZX are)",
         [&](auto& c) { cabTestPut16(c, stored.folderEntries[0] + 6, 0x0F02); });
    with("method 15", "the cabinet uses compression 15, which is not read (only stored and LZX are)",
         [&](auto& c) { cabTestPut16(c, stored.folderEntries[0] + 6, 15); });
    // In an LZX folder, blocks before the last must unpack to the full 32768 bytes. The last may
    // be shorter, as its 4464 bytes show.
    with("LZX middle block of 30000 bytes", "a cabinet data block has 30000 bytes",
         [&](auto& c) { cabTestPut16(c, lzx.blocks[0][1] + 6, 30000); }, true);
    // The window exponent sits in the second byte of the method field: 3 | (22 << 8) is 0x1603.
    // The accepted range is 15 to 21, so this case and the next lie just outside it.
    with("LZX window 2^22", "the cabinet uses an LZX window of 2^22 bytes",
         [&](auto& c) { cabTestPut16(c, lzx.folderEntries[0] + 6, 3 | (22 << 8)); }, true);
    with("LZX window 2^14", "the cabinet uses an LZX window of 2^14 bytes",
         [&](auto& c) { cabTestPut16(c, lzx.folderEntries[0] + 6, 3 | (14 << 8)); }, true);
    with("LZX block type 7", "the LZX stream has block type 7", [&](auto& c) {
        // The 8-byte block header is skipped. LZX reads little-endian 16-bit words from the top
        // bit, so the stream begins in the second byte: one bit for call translation, then three
        // for the block type. The mask clears all four and 0x70 sets the type to 7.
        size_t data = lzx.blocks[0][0] + 8;
        c[data + 1] = (uint8_t)((c[data + 1] & 0x0F) | 0x70);
    }, true);
    {
        // Literals only, so the zero words past the cut decode as literals.
        CabTestFolder literal = lzxFolder(16);
        literal.lzx.matches = false;
        CabTestLayout lit;
        std::vector<uint8_t> c = build({literal}, files, &lit);
        cabTestPut16(c, lit.blocks[0][2] + 4, 10);
        cases.push_back({"LZX stream cut short", std::move(c), "the LZX stream ends early"});
    }
    {
        // 32,769 empty-packed blocks of 32,768 bytes: just over 1 GiB.
        std::vector<uint8_t> c = build({CabTestFolder{}}, {{"big", 0, {}}}, &stored);
        cabTestPut16(c, stored.folderEntries[0] + 4, 32769);
        for (int i = 0; i < 32769; i++) {
            // Zero packed bytes and, little-endian in the last two, 0x8000 or 32768 unpacked.
            // 32769 such blocks claim 1073774592 bytes, 32768 more than 1 GiB, from about 256 KiB
            // of input.
            uint8_t h[8] = {0, 0, 0, 0, 0, 0, 0x00, 0x80};
            c.insert(c.end(), h, h + 8);
        }
        cabTestPut32(c, 8, (uint32_t)c.size());
        cases.push_back({"folder over 1 GiB", std::move(c), "a cabinet folder is larger than 1 GB"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Result r = readCab(c.cab);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, c.msg);
    }

    // The message is cut to the caller's buffer.
    std::vector<uint8_t> longName = build({CabTestFolder{}}, {{std::string(300, 'n'), 0, bytesOf("abc")}}, &stored);
    // The file holds three bytes, so a size of 4 puts it outside its folder and its name goes into
    // the message.
    cabTestPut32(longName, stored.fileEntries[0], 4);
    char small[20];
    Walk w;
    EXPECT_FALSE(cabinetRead(longName.data(), longName.size(), collect, &w, small, sizeof small));
    // The 17 characters before the name, two letters of it and the terminator fill the 20 bytes
    // exactly.
    EXPECT_EQ(std::string(small), "the cabinet file nn");
    char msg[CABINET_MESSAGE_SIZE];
    EXPECT_FALSE(cabinetRead(longName.data(), longName.size(), collect, &w, msg, sizeof msg));
    // Even with room to spare, the message quotes no more than 100 of the 300 characters of the
    // name.
    EXPECT_EQ(std::string(msg), "the cabinet file " + std::string(100, 'n') + " lies outside its folder");
}

TEST(Cabinet, CallbackStopsTheWalk) {
    std::vector<CabTestFile> files = {{"first", 0, bytesOf("one")}, {"second", 1, bytesOf("two")}};
    CabTestLayout layout;
    std::vector<uint8_t> cab = build({CabTestFolder{}, CabTestFolder{}}, files, &layout);
    cabTestPut16(cab, layout.folderEntries[1] + 6, 1);  // a folder that cannot be read

    // Stopping at the first member counts as success. The unreadable second folder goes unnoticed,
    // because a folder is not examined before a file in it is due.
    Result stopped = readCab(cab, 0);
    EXPECT_TRUE(stopped.ok) << stopped.msg;
    ASSERT_EQ(stopped.members.size(), 1u);
    EXPECT_EQ(stopped.members[0].name, "first");

    Result full = readCab(cab);
    EXPECT_FALSE(full.ok);
    EXPECT_EQ(full.members.size(), 1u);  // handed over before the failure
    EXPECT_EQ(full.msg, "the cabinet uses compression 1, which is not read (only stored and LZX are)");

    // A file count of 0: success with no callback.
    cabTestPut16(cab, 28, 0);
    Result empty = readCab(cab);
    EXPECT_TRUE(empty.ok) << empty.msg;
    EXPECT_TRUE(empty.members.empty());
}

TEST(Cabinet, AllocationFailuresAreReported) {
    std::vector<CabTestFile> files = {{"a", 0, cabTestData(50000, 1)}, {"b", 1, cabTestData(9000, 2)}};
    std::vector<uint8_t> cab = build({lzxFolder(16), CabTestFolder{}}, files);
    // Four buffers for the LZX folder, then two for the stored one.
    for (int nth = 1; nth <= 6; nth++) {
        SCOPED_TRACE(nth);
        cabinetTestFailAllocation(nth);
        Result r = readCab(cab);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, "out of memory for a cabinet folder");
        EXPECT_EQ(r.members.size(), nth <= 4 ? 0u : 1u);
    }
    // The read makes six allocations, so the seventh does not come and the read succeeds. This
    // also proves that the loop above covered them all.
    cabinetTestFailAllocation(7);
    expectMembers(readCab(cab), files);
    // Clears the pending failure, which could otherwise strike in a later test.
    cabinetTestFailAllocation(0);
}

// Names reach the callback as stored; a writing callback in the manner of
// the setup unpacker refuses the unsafe ones and writes nothing outside its
// folder.
struct WriteTo {
    std::string folder;
    std::vector<std::string> refused;
};

int writeSafely(void* user, const char* name, const uint8_t* data, size_t size) {
    WriteTo* w = (WriteTo*)user;
    std::string path = name;
    for (char& c : path)
        if (c == '\\') c = '/';
    char normal[ARCHIVE_NAME_MAX];
    archiveNameNormalise(path.c_str(), normal, sizeof normal);
    // Both forms are tested because normalising drops an empty first component: "/abs.txt" would
    // become the harmless "abs.txt". The write comes last in the chain, so it is not tried for a
    // refused name, and a failed write counts as refused too.
    if (!archiveNameSafe(path.c_str()) || !archiveNameSafe(normal) ||
        !archiveFileWrite(w->folder.c_str(), normal, data, size)) {
        w->refused.push_back(name);
    }
    // Returning 1 even after a refusal keeps the walk going, so later members are still tried.
    return 1;
}

TEST(Cabinet, UnsafeMemberNamesAreRefusedByTheWriter) {
    TempDir dir;
    std::string dest = dir.file("out");
    std::filesystem::create_directories(dest);
    struct Name {
        std::string name;
        bool safe;
    };
    // The last two look unsafe but are not: "..b" merely begins with two dots, and a drive needs a
    // letter before the colon, not a digit.
    const std::vector<Name> names = {
        {"ok\\inner\\file.txt", true}, {"..\\escape.txt", false}, {"a\\..\\..\\up.txt", false},
        {"\\rooted.txt", false},       {"/abs.txt", false},       {"c:\\drive.txt", false},
        {"ctl\x01.txt", false},        {"", false},               {"a\\..b", true},
        {"1:x", true},
    };
    std::vector<CabTestFile> files;
    for (const Name& n : names) files.push_back({n.name, 0, bytesOf("payload of " + n.name)});
    std::vector<uint8_t> cab = build({lzxFolder(15)}, files);

    Result seen = readCab(cab);
    ASSERT_TRUE(seen.ok) << seen.msg;
    ASSERT_EQ(seen.members.size(), names.size());
    // The reader passes unsafe names on unchanged; judging them is left to the callback.
    for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(seen.members[i].name, names[i].name);

    WriteTo w{dest, {}};
    char msg[CABINET_MESSAGE_SIZE];
    ASSERT_TRUE(cabinetRead(cab.data(), cab.size(), writeSafely, &w, msg, sizeof msg)) << msg;
    std::vector<std::string> expected;
    for (const Name& n : names)
        if (!n.safe) expected.push_back(n.name);
    // The lists are compared in order, which works because members arrive in the order of the file
    // entries.
    EXPECT_EQ(w.refused, expected);
    EXPECT_EQ(readFile(dest + "/ok/inner/file.txt"), "payload of ok\\inner\\file.txt");
    EXPECT_EQ(readFile(dest + "/a/..b"), "payload of a\\..b");
    EXPECT_FALSE(pathExists(dir.file("escape.txt")));
    EXPECT_FALSE(pathExists(dir.file("up.txt")));
    EXPECT_FALSE(pathExists("/abs.txt"));
    EXPECT_FALSE(pathExists(dest + "/rooted.txt"));
}

// Small hostile cabinets kept as files; each must fail with its reason.
TEST(Cabinet, HostileFixtures) {
    const std::vector<std::pair<const char*, const char*>> fixtures = {
        {"next-flag-then-whole.cab", "the cabinet continues in another cabinet"},
        {"folder-index-fffe.cab", "a cabinet file continues across cabinets"},
        {"name-past-end.cab", "a cabinet file name runs past the cabinet"},
        {"lzx-middle-block-30000.cab", "a cabinet data block has 30000 bytes"},
        {"lzx-match-before-start.cab", "an LZX match points outside the data"},
        {"lzx-window-22.cab", "the cabinet uses an LZX window of 2^22 bytes"},
        {"lzx-pretree-overfull.cab", "the LZX pretree is not a valid code"},
        {"stored-wrong-size.cab", "a stored cabinet folder has the wrong size"},
        {"block-too-large.cab", "a cabinet data block has 65535 bytes"},
    };
    for (const auto& [name, msg] : fixtures) {
        SCOPED_TRACE(name);
        std::string data = readFile(std::string(RUVVA_FIXTURE_DIR) + "/cab/" + name);
        // Stops on a missing fixture here, where the trace names it, instead of letting empty
        // input fail with a misleading reason.
        ASSERT_FALSE(data.empty());
        Result r = readCab(bytesOf(data));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, msg);
    }
}

}  // namespace
