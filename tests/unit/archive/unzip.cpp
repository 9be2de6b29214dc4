// Zip extractor: the real tool's archives unpack byte-identical, hostile
// names and damaged fields give their reasons and write nothing unsafe.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "test_util.h"
#include "archive/unzip.h"

namespace {

// The message is empty on success, so a test that compares it with a reason also fails when the
// unpack wrongly succeeds.
struct Unpacked {
    bool ok;
    std::string message;
};

// Global because the callback receives just a folder and a name, with no pointer to a test's own
// state. It keeps growing, so a test that reads it clears it first.
std::vector<std::string> g_written;

void recordWrite(const char* folder, const char* name) {
    (void)folder;
    g_written.push_back(name);
}

Unpacked unpack(const std::string& archive, const std::string& folder, bool codePage = true,
                ZipAfterWrite callback = nullptr) {
    // Prefilled so that a failure which sets no reason shows up as this word instead of as random
    // stack bytes.
    char message[200] = "untouched";
    bool ok = zipUnpackAll(archive.data(), archive.size(), folder.c_str(), codePage, callback, message,
                           sizeof message);
    return {ok, ok ? std::string() : std::string(message)};
}

// Packs the folder src under dir with the real zip tool and returns the archive's bytes. The exit
// code is checked with EXPECT because ASSERT cannot be used in a function that returns a value.
std::string toolZip(const TempDir& dir, const std::vector<std::string>& options) {
    std::string path = dir.file("tool.zip");
    // zip updates an archive that already exists, so without this the second option set would be
    // merged into the first one's result.
    unlink(path.c_str());
    std::vector<std::string> argv = {"zip", "-q", "-r"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(path);
    argv.push_back(".");
    EXPECT_EQ(fixtureRun(argv, dir.file("src")), 0);
    return readFile(path);
}

TEST(ZipUnpackAll, StoredAndDeflatedUnpackByteIdentical) {
    TempDir dir;
    fixtureMakeTree(dir.file("src"));
    int run = 0;
    // -0 stores and the others deflate. -D leaves out the folder entries, so in that run the
    // folders must be made from the file names alone.
    for (std::vector<std::string> options : {std::vector<std::string>{"-0"}, {"-1"}, {"-9"}, {"-6", "-D"}}) {
        std::string archive = toolZip(dir, options);
        std::string out = dir.file("out" + std::to_string(run++));
        g_written.clear();
        Unpacked r = unpack(archive, out, true, recordWrite);
        ASSERT_TRUE(r.ok) << options[0] << ": " << r.message;
        std::string why;
        EXPECT_TRUE(fixtureTreesEqual(dir.file("src"), out, &why)) << options[0] << ": " << why;
        // The callback sees each file once, and never a folder.
        EXPECT_EQ(g_written.size(), 5u) << options[0];
        for (const std::string& name : g_written) EXPECT_NE(name.back(), '/');
    }
}

TEST(ZipUnpackAll, SelfExtractorPrefixes) {
    TempDir dir;
    fixtureMakeTree(dir.file("src"));
    std::string archive = toolZip(dir, {"-6"});
    // The fixed seed gives the same prefix on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string program(400000, 0);
    for (char& c : program) c = (char)(rng() & 0xFF);
    // Plain concatenation: the offsets still count from the archive's start.
    Unpacked r = unpack(program + archive, dir.file("plain"));
    ASSERT_TRUE(r.ok) << r.message;
    std::string why;
    EXPECT_TRUE(fixtureTreesEqual(dir.file("src"), dir.file("plain"), &why)) << why;
    // Offsets adjusted by the tool to count from the program's start.
    ASSERT_TRUE(writeFile(dir.file("sfx.zip"), program + archive));
    ASSERT_EQ(fixtureRun({"zip", "-q", "-A", dir.file("sfx.zip")}, dir.path), 0);
    r = unpack(readFile(dir.file("sfx.zip")), dir.file("adjusted"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(fixtureTreesEqual(dir.file("src"), dir.file("adjusted"), &why)) << why;
}

TEST(ZipUnpackAll, EndRecordWithinTheLastMebibyte) {
    TempDir dir;
    std::string archive = zipFixBuild({{"a.txt", "hello"}});
    // An end record without a comment is 22 bytes, so record and filler together fill the search
    // window exactly: the record starts at the first byte that is still searched.
    Unpacked r = unpack(archive + std::string(UNZIP_END_SEARCH - 22, 'c'), dir.file("near"));
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(dir.file("near/a.txt")), "hello");
    // Here the filler alone fills the window, and the record lies just before it.
    r = unpack(archive + std::string(UNZIP_END_SEARCH, 'c'), dir.file("far"));
    EXPECT_EQ(r.message, "the zip archive has no end record");
    EXPECT_FALSE(pathExists(dir.file("far")));
}

TEST(ZipUnpackAll, NamesAreNormalisedAndFoldersMade) {
    TempDir dir;
    // The last two entries point above the destination. As folders they are skipped and the unpack
    // still succeeds, whereas a file named that way ends it with "unsafe member".
    std::string archive = zipFixBuild({{"a\\b/./c", "abc"}, {"x/", ""}, {"../x/", ""}, {"..\\up\\", ""}});
    g_written.clear();
    Unpacked r = unpack(archive, dir.file("out"), true, recordWrite);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(dir.file("out/a/b/c")), "abc");
    struct stat st;
    ASSERT_EQ(lstat(dir.file("out/x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // dir is the parent of out, so this is where ../x/ would land if it were followed.
    EXPECT_FALSE(pathExists(dir.file("x")));
    EXPECT_FALSE(pathExists(dir.file("up")));
    ASSERT_EQ(g_written.size(), 1u);
    EXPECT_EQ(g_written[0], "a/b/c");
}

// lstat does not follow links, so a link to a folder does not count as one.
bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The host goes in the high byte of madeBy and a fixed 20 in the low byte: host 10 gives 10 * 256
// + 20 = 2580.
ZipFixMember hostEntry(const std::string& name, uint8_t host, uint32_t attributes, const std::string& payload = "") {
    ZipFixMember m{name, payload};
    m.madeBy = (uint16_t)(host << 8 | 20);
    m.externalAttributes = attributes;
    return m;
}

// DOS and Windows tools mark a folder by its directory attribute alone,
// with no slash, and list it before the files inside it.
TEST(ZipUnpackAll, FoldersMarkedByTheDirectoryAttribute) {
    for (uint8_t host : {0, 10, 14}) {
        SCOPED_TRACE(testing::Message() << "host " << (int)host);
        TempDir dir;
        std::string out = dir.file("out");
        g_written.clear();
        // DEF comes first on purpose: taken for an empty file, it would stand in the way of
        // DEF/FOO.TXT. SUB and EMPTY carry further bits beside 0x10, so the directory bit has to
        // be tested by itself and not by comparing the whole value.
        std::string archive = zipFixBuild({hostEntry("DEF", host, 0x10), hostEntry("DEF\\FOO.TXT", host, 0x20, "foo"),
                                           hostEntry("DEF\\SUB", host, 0x10 | 0x02), hostEntry("EMPTY", host, 0x30),
                                           hostEntry("..\\UP", host, 0x10)});
        Unpacked r = unpack(archive, out, true, recordWrite);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_TRUE(isFolder(out + "/DEF"));
        EXPECT_EQ(readFile(out + "/DEF/FOO.TXT"), "foo");
        EXPECT_TRUE(isFolder(out + "/DEF/SUB"));
        EXPECT_TRUE(isFolder(out + "/EMPTY"));
        // An unsafe folder is passed over, as one with a slash is.
        EXPECT_FALSE(pathExists(dir.file("UP")));
        EXPECT_EQ(g_written, std::vector<std::string>{"DEF/FOO.TXT"});
    }
    // Files all: another host's attribute byte, a DOS entry with data, DOS
    // attributes without the directory bit.
    TempDir dir;
    std::string out = dir.file("out");
    Unpacked r = unpack(zipFixBuild({hostEntry("unix", 3, 0x10), hostEntry("data", 0, 0x10, "bytes"),
                                     hostEntry("plain", 0, 0x20), hostEntry("hidden", 14, 0x01 | 0x02 | 0x04)}),
                        out);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(out + "/data"), "bytes");
    for (const char* name : {"unix", "plain", "hidden"}) {
        EXPECT_FALSE(isFolder(out + "/" + name)) << name;
        EXPECT_TRUE(pathExists(out + "/" + name)) << name;
        EXPECT_EQ(readFile(out + "/" + name), "") << name;
    }
}

TEST(ZipUnpackAll, NamesFromCodePageSwitch) {
    TempDir dir;
    // Flag 0x0800 marks a name as UTF-8, and this one is, so it must come through unchanged.
    ZipFixMember flagged{"\xC3\xA4.txt", "utf"};
    flagged.flags = 0x0800;
    // Flagged as UTF-8, but a lone 0x84 is not valid UTF-8, so the name is read through the code
    // page and becomes C3 A4. The literal is split because the b would otherwise be taken as
    // another hex digit of the escape.
    ZipFixMember flaggedButNot{"\x84" "b.txt", "cp"};
    flaggedButNot.flags = 0x0800;
    std::string archive = zipFixBuild({{"\x81.txt", "u"}, flagged, flaggedButNot});
    Unpacked r = unpack(archive, dir.file("on"), true);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(dir.file("on/\xC3\xBC.txt")), "u");
    EXPECT_EQ(readFile(dir.file("on/\xC3\xA4.txt")), "utf");
    EXPECT_EQ(readFile(dir.file("on/\xC3\xA4" "b.txt")), "cp");
    // With the switch off, the bytes of a name that is not UTF-8 reach the disk as they are, even
    // where the flag is set.
    r = unpack(archive, dir.file("off"), false);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(dir.file("off/\x81.txt")), "u");
    EXPECT_EQ(readFile(dir.file("off/\x84" "b.txt")), "cp");
}

TEST(ZipUnpackAll, NoEntriesTouchesNothing) {
    TempDir dir;
    Unpacked r = unpack(zipFixBuild({}), dir.file("never"));
    EXPECT_TRUE(r.ok) << r.message;
    // Success with no entries does not even create the destination folder.
    EXPECT_FALSE(pathExists(dir.file("never")));
}

TEST(ZipUnpackAll, ReasonsForDamagedAndUnsafeArchives) {
    TempDir tools;
    std::string text;
    // Repetitive text, so that zip really deflates the member instead of storing it.
    for (int i = 0; i < 3000; i++) text += "member text " + std::to_string(i % 13) + "\n";
    ASSERT_TRUE(writeFile(tools.file("d.txt"), text));
    ASSERT_EQ(fixtureRun({"zip", "-q", "-9", "d.zip", "d.txt"}, tools.path), 0);
    std::string deflated = readFile(tools.file("d.zip"));
    size_t central = zipFixCentral(deflated, "d.txt");
    ASSERT_NE(central, std::string::npos);
    // Four copies of one good archive, each with a single field of its central directory entry
    // changed: the unpacked size at offset 24 or the method at offset 10. The local header keeps
    // the true values, so these cases fail because the central entry is the one believed.
    std::string smaller = deflated, bigger = deflated, bzip = deflated, lzma = deflated;
    fixturePut32(smaller, central + 24, (uint32_t)text.size() - 1);
    fixturePut32(bigger, central + 24, (uint32_t)text.size() + 1);
    fixturePut16(bzip, central + 10, 12);
    fixturePut16(lzma, central + 10, 14);

    std::string many = zipFixBuild({{"a", "x"}});
    // Raises the total count in the end record while one entry is really there. The reason must
    // name the count, not a missing second entry.
    fixturePut16(many, zipFixEnd(many) + 10, 20001);
    std::string damagedEntry = zipFixBuild({{"a", "x"}, {"b", "y"}});
    // Overwrites the signature of the second entry. Entries are counted from 0, so the reason says
    // entry 1.
    fixturePut32(damagedEntry, zipFixCentral(damagedEntry, "b"), 0x11111111);
    ZipFixMember secret{"secret.txt", "x"};
    secret.flags = 1;
    ZipFixMember huge{"huge.bin", "x"};
    // One byte over the limit.
    huge.unpackedSize = (int64_t)UNZIP_MEMBER_MAX + 1;
    ZipFixMember bomb{"bomb.bin", "x"};
    bomb.method = 8;
    bomb.unpackedSize = 900000000;  // far past what one byte of deflate can make
    ZipFixMember outside{"outside.bin", "abc"};
    // Both sizes claim 5000 for three bytes of data. They agree with each other, so the fault to
    // be found is that the data would run past the end of the archive.
    outside.packedSize = 5000;
    outside.unpackedSize = 5000;
    std::string noLocal = zipFixBuild({{"nolocal.txt", "x"}});
    // The first local header sits at offset 0, so this wipes its signature.
    fixturePut32(noLocal, 0, 0);
    std::string far = zipFixBuild({{"far.txt", "x"}});
    // Offset 42 holds the position of the local header. The value is 256 short of 4 GiB, so adding
    // 256 or more to it in 32 bits would wrap round to a small position that looks valid.
    fixturePut32(far, zipFixCentral(far, "far.txt") + 42, 0xFFFFFF00u);
    // The directory claims to start later than it does: the shift is
    // negative and the local header would lie before the data.
    std::string before = zipFixBuild({{"before.txt", "x"}});
    size_t end = zipFixEnd(before);
    // The directory now claims to start 100 bytes too late, which makes the shift -100. The
    // member's header at offset 0 would then be at -100.
    fixturePut32(before, end + 16, fixtureGet32(before, end + 16) + 100);
    ZipFixMember badCrc{"crc.txt", "abc"};
    badCrc.crc = 7;
    // One damaged archive and the exact reason it must give. Unsafe names are quoted as stored,
    // not in normalised form. In "parent deep" the two kinds of slash are mixed: a, then up twice,
    // ends one level above the destination.
    struct Case {
        const char* what;
        std::string archive;
        std::string reason;
    } cases[] = {
        {"small", "PK\x05\x06", "the zip archive is too small"},
        {"no end", std::string(4000, 'z'), "the zip archive has no end record"},
        {"many", many, "the archive lists 20001 files"},
        {"damaged entry", damagedEntry, "central directory entry 1 is damaged"},
        {"parent", zipFixBuild({{"../x", "x"}}), "unsafe member ../x"},
        {"parent deep", zipFixBuild({{"a/..\\..\\x", "x"}}), "unsafe member a/..\\..\\x"},
        {"drive", zipFixBuild({{"C:\\x", "x"}}), "unsafe member C:\\x"},
        {"control", zipFixBuild({{"a\nb", "x"}}), "unsafe member a\nb"},
        {"empty", zipFixBuild({{"", "x"}}), "unsafe member "},
        {"dots only", zipFixBuild({{"./.", "x"}}), "unsafe member ./."},
        {"password", zipFixBuild({secret}), "secret.txt is protected by a password"},
        {"huge", zipFixBuild({huge}), "huge.bin is larger than 1 GB"},
        {"bomb", zipFixBuild({bomb}), "bomb.bin could not be unpacked"},
        {"no local", noLocal, "nolocal.txt has no local header"},
        {"far offset", far, "far.txt has no local header"},
        {"before start", before, "before.txt has no local header"},
        {"outside", zipFixBuild({outside}), "outside.bin lies outside the archive"},
        {"bzip2", bzip, "d.txt could not be unpacked"},
        {"lzma", lzma, "d.txt could not be unpacked"},
        {"declared smaller", smaller, "d.txt could not be unpacked"},
        {"declared bigger", bigger, "d.txt could not be unpacked"},
        {"crc", zipFixBuild({badCrc}), "crc.txt could not be unpacked"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so a file left by one cannot be blamed on another.
        TempDir dir;
        std::string out = dir.file("out");
        Unpacked r = unpack(c.archive, out);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.message, c.reason) << c.what;
        // Nothing escapes, and a member that failed is never written.
        EXPECT_FALSE(pathExists(dir.file("x"))) << c.what;
        for (const char* name : {"d.txt", "crc.txt", "bomb.bin", "outside.bin", "x"})
            EXPECT_FALSE(pathExists(out + "/" + name)) << c.what << " " << name;
    }
}

TEST(ZipUnpackAll, FailureKeepsEarlierMembers) {
    TempDir dir;
    ZipFixMember badCrc{"second.txt", "two"};
    badCrc.crc = 1;
    // Members are written in archive order and the first failure ends the run: what came before
    // stays on disk, and third.txt is never reached although it is sound.
    Unpacked r = unpack(zipFixBuild({{"first.txt", "one"}, badCrc, {"third.txt", "three"}}), dir.path);
    EXPECT_EQ(r.message, "second.txt could not be unpacked");
    EXPECT_EQ(readFile(dir.file("first.txt")), "one");
    EXPECT_FALSE(pathExists(dir.file("second.txt")));
    EXPECT_FALSE(pathExists(dir.file("third.txt")));
}

TEST(ZipUnpackAll, WriteFailuresAndLinks) {
    TempDir dir;
    std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    // A folder already holds the name the member needs, so the file cannot be put there.
    ASSERT_EQ(mkdir((out + "/taken").c_str(), 0700), 0);
    Unpacked r = unpack(zipFixBuild({{"taken", "x"}}), out);
    EXPECT_EQ(r.message, "taken could not be written");
    // A link planted in the destination is not followed.
    ASSERT_EQ(symlink(dir.path.c_str(), (out + "/link").c_str()), 0);
    r = unpack(zipFixBuild({{"link/escaped.txt", "x"}}), out);
    EXPECT_EQ(r.message, "link/escaped.txt could not be written");
    // Folder entries that run into the link do not fail the unpack as a file does, but no folder
    // may be made behind it.
    r = unpack(zipFixBuild({{"link/", ""}, {"link/sub/", ""}}), out);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(pathExists(dir.file("escaped.txt")));
    EXPECT_FALSE(pathExists(dir.file("sub")));
}

TEST(ZipUnpackAll, MessageIsCutToTheCallersBuffer) {
    TempDir dir;
    std::string name(300, 'n');
    ZipFixMember secret{name, "x"};
    secret.flags = 1;
    std::string archive = zipFixBuild({secret});
    char message[200];
    EXPECT_FALSE(zipUnpackAll(archive.data(), archive.size(), dir.path.c_str(), true, nullptr, message, sizeof message));
    // The name is quoted to 150 bytes.
    EXPECT_EQ(std::string(message), std::string(150, 'n') + " is protected by a password");
    char tiny[8];
    EXPECT_FALSE(zipUnpackAll(archive.data(), archive.size(), dir.path.c_str(), true, nullptr, tiny, sizeof tiny));
    // Seven characters and the ending zero fill the eight bytes.
    EXPECT_EQ(std::string(tiny), "nnnnnnn");
}

// Which hook call is to fail, counted from 1. The counter is raised before it is compared, so
// after a reset to zero the first call is number 1.
int g_failAt = 0;
int g_faults = 0;
// True for exactly one call, as the test is for equality: the calls after it succeed again, and a
// failure that was ignored would show up as a wrong success.
bool failNth() { return ++g_faults == g_failAt; }

TEST(ZipUnpackAll, EveryAllocationAndOpenMayFail) {
    TempDir dir;
    fixtureMakeTree(dir.file("src"));
    std::string archive = toolZip(dir, {"-6"});
    bool succeeded = false;
    // Run n makes the nth hook call fail. Once n exceeds the number of calls an unpack makes, no
    // fault fires, the unpack succeeds and the loop ends. The bound of 40 stops it if that never
    // happens.
    for (int n = 1; n < 40 && !succeeded; n++) {
        // A new folder each time, so files left by an earlier failed run cannot help or hinder
        // this one.
        std::string out = dir.file("out" + std::to_string(n));
        g_faults = 0;
        g_failAt = n;
        archiveSetFaultHook(failNth);
        Unpacked r = unpack(archive, out);
        // The hook stays set until it is replaced, so it is removed before anything else in the
        // test runs.
        archiveSetFaultHook(nullptr);
        if (r.ok) {
            succeeded = true;
            // If ten calls can fail, runs 1 to 10 must each report an error and run 11 is the
            // first that may succeed. An earlier success would mean that a fault was swallowed or
            // a call no longer passes the hook.
            EXPECT_GT(n, 10);  // five buffers and five opens had their turn
            std::string why;
            EXPECT_TRUE(fixtureTreesEqual(dir.file("src"), out, &why)) << why;
        } else {
            // rfind with position 0 tests for a prefix. The other reason starts with the member's
            // name, so its text is looked for anywhere.
            bool expected = r.message.rfind("out of memory for ", 0) == 0 ||
                            r.message.find(" could not be written") != std::string::npos;
            EXPECT_TRUE(expected) << n << ": " << r.message;
        }
    }
    // Fails if all 39 runs ended in an error, in which case the tree was never compared.
    EXPECT_TRUE(succeeded);
}

}  // namespace
