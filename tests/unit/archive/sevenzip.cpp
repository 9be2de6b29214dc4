// 7z reader: the coder matrix against archives made by the real archiver,
// hand-built headers for every refusal, unsafe names, empty entries, solid
// folders and checksum failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "archive/sevenzip.h"
#include "sevenzip_bits.h"
#include "test_util.h"

namespace {

// ---- hand-built archives ----

std::string num(uint64_t v) {
    // Writes the 7z variable-length number. The count of leading 1 bits in the first byte tells
    // how many bytes follow; its remaining low bits hold the top of the value, and the following
    // bytes hold the rest, lowest first. For 300, n = 0 is too small and n = 1 fits: the first
    // byte is 0x80 | (300 >> 8) = 0x81, followed by 0x2C.
    std::string s;
    for (int n = 0; n <= 8; n++) {
        // With n extra bytes there are 7 * (n + 1) value bits. The n == 8 test takes whatever is
        // left, including values from 2^63 up, which the comparison would turn down.
        if (n == 8 || v < (1ull << (7 * (n + 1)))) {
            uint8_t first = (uint8_t)((0xFF00u >> n) & 0xFF);
            // At n = 8 the first byte is all marker bits and has no room for value bits, and a
            // shift by 64 would be undefined.
            if (n < 8) first |= (uint8_t)(v >> (8 * n));
            s += (char)first;
            for (int i = 0; i < n; i++) s += (char)(uint8_t)(v >> (8 * i));
            return s;
        }
    }
    // The loop returns at n = 8 at the latest, so control does not get here.
    return s;
}

std::string le32s(uint32_t v) {
    std::string s(4, 0);
    fixturePut32(s, 0, v);
    return s;
}

// Takes ints so that values above 0x7F can be written in braces without a narrowing error. Zero
// bytes are kept, which a plain string literal would not allow.
std::string b(std::initializer_list<int> bytes) {
    std::string s;
    for (int x : bytes) s += (char)(uint8_t)x;
    return s;
}

// Signature header with correct checksums around packed data and a header.
std::string wrap(const std::string& packed, const std::string& header) {
    // The file starts with 32 fixed bytes: six of signature, two of version, the CRC of the start
    // header, then the 20-byte start header itself.
    std::string s = b({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C, 0x00, 0x04});
    std::string start(20, 0);
    // The next header's offset counts from the end of those 32 bytes, and the header directly
    // follows the packed data, so the offset equals the packed size. With "abc" packed it is 3 and
    // the header begins at file byte 35.
    for (int i = 0; i < 8; i++) start[i] = (char)(uint8_t)((uint64_t)packed.size() >> (8 * i));
    for (int i = 0; i < 8; i++) start[8 + i] = (char)(uint8_t)((uint64_t)header.size() >> (8 * i));
    fixturePut32(start, 16, fixtureCrc32(header));
    // The start header's CRC covers the offset, the size and the next header's CRC, so it can be
    // computed only after all three are filled in.
    s += le32s(fixtureCrc32(start)) + start + packed + header;
    return s;
}

// Builds the body of the names property: a flag byte, then each name as UTF-16 with the low byte
// first and a two-byte zero terminator. A single name "f" becomes 00 66 00 00 00. Surrogate pairs
// pass through as two units.
std::string names(const std::vector<std::u16string>& list) {
    std::string s(1, 0);  // not external
    for (const std::u16string& n : list) {
        for (char16_t c : n) s += std::string{(char)(c & 0xFF), (char)(c >> 8)};
        s += std::string(2, 0);
    }
    return s;
}

// The body's size is written in front of it, so tests can give a property an empty or wrong body
// while its length field still matches.
std::string prop(int id, const std::string& body) { return num(id) + num(body.size()) + body; }

// Packs flags from the highest bit of each byte downwards and pads the last byte with zeros, so
// {true, false, true} becomes 0xA0. The reader expects exactly (count + 7) / 8 bytes; the
// damaged-table test relies on an extra byte being refused.
std::string bits(const std::vector<bool>& v) {
    std::string s((v.size() + 7) / 8, 0);
    for (size_t i = 0; i < v.size(); i++)
        if (v[i]) s[i / 8] = (char)(s[i / 8] | (0x80 >> (i % 8)));
    return s;
}

// Describes one folder for streamsInfo. With the defaults it is stored data, so setting packed
// alone gives a valid folder holding one file.
struct FxFolder {
    // The bytes are the coder count, a flags byte whose low bits give a method id of one byte, and
    // the method id 0.
    std::string coder = b({0x01, 0x01, 0x00});  // one Copy coder
    std::string packed;
    int64_t unpackSize = -1;                     // -1: packed size
    std::vector<uint64_t> sizes;                 // substream sizes; empty: one
    // Wider than a CRC so that the two negative markers cannot collide with a real 32-bit value.
    // The -2 default is right only for stored data, where packed and unpacked bytes are the same.
    int64_t crc = -2;                            // -2: CRC of packed, -1: none
};

// A kStream file takes the next substream in order. The other two take none, and differ only in
// their bit in the empty-file table, which separates a zero-length file from a folder.
enum FxKind { kStream, kDir, kEmptyFile };
struct FxFile {
    std::u16string name;
    FxKind kind = kStream;
};

// Writes the three blocks in the order the format needs: packed streams (06), folders (07), then
// substreams (08), each closed by a zero byte. One packed size and one unpacked size are written
// per folder, so this fits folders with a single coder; tests with more coders build their bytes
// by hand.
std::string streamsInfo(const std::vector<FxFolder>& folders) {
    std::string s = b({0x06}) + num(0) + num(folders.size()) + b({0x09});
    for (const FxFolder& f : folders) s += num(f.packed.size());
    s += b({0x00, 0x07, 0x0B}) + num(folders.size()) + b({0x00});
    for (const FxFolder& f : folders) s += f.coder;
    s += b({0x0C});
    for (const FxFolder& f : folders) s += num(f.unpackSize < 0 ? f.packed.size() : (uint64_t)f.unpackSize);
    bool anyCrc = false;
    for (const FxFolder& f : folders) anyCrc |= f.crc != -1;
    // The digest block is left out altogether when no folder has a CRC. Otherwise the 0 after its
    // id says that not all are defined, so a bit table follows, and then CRCs for just the folders
    // whose bit is set.
    if (anyCrc) {
        std::vector<bool> defined;
        for (const FxFolder& f : folders) defined.push_back(f.crc != -1);
        s += b({0x0A, 0x00}) + bits(defined);
        for (const FxFolder& f : folders)
            if (f.crc != -1) s += le32s(f.crc == -2 ? fixtureCrc32(f.packed) : (uint32_t)f.crc);
    }
    s += b({0x00, 0x08, 0x0D});
    // The substream count is the number of files the folder holds. No sizes given means one file
    // that takes the whole folder.
    for (const FxFolder& f : folders) s += num(f.sizes.empty() ? 1 : f.sizes.size());
    s += b({0x09});
    // The last size of each folder is left out, since it is what remains of the folder's unpacked
    // size. Sizes {5, 4, 5} in a folder of 14 write only 5 and 4, and the reader works out the
    // final 5. A folder with one file writes nothing.
    for (const FxFolder& f : folders)
        for (size_t i = 0; i + 1 < f.sizes.size(); i++) s += num(f.sizes[i]);
    // One zero closes the substreams block and the other closes the whole streams section.
    s += b({0x00, 0x00});
    return s;
}

std::string filesInfo(const std::vector<FxFile>& files) {
    std::string s = b({0x05}) + num(files.size());
    // The two tables have different lengths: emptyStream has a bit for every file, but emptyFile
    // has one only for files without a stream. For a stream file, a folder and an empty file they
    // are 011 and 01, packed as 0x60 and 0x40.
    std::vector<bool> emptyStream, emptyFile;
    bool anyEmpty = false;
    for (const FxFile& f : files) {
        emptyStream.push_back(f.kind != kStream);
        if (f.kind != kStream) {
            emptyFile.push_back(f.kind == kEmptyFile);
            anyEmpty = true;
        }
    }
    // Both tables are optional in the format, and are written only when at least one entry has no
    // stream.
    if (anyEmpty) {
        s += prop(0x0E, bits(emptyStream));
        s += prop(0x0F, bits(emptyFile));
    }
    std::vector<std::u16string> list;
    for (const FxFile& f : files) list.push_back(f.name);
    s += prop(0x11, names(list));
    s += b({0x00});
    return s;
}

// Joins the folders' packed bytes in the order streamsInfo lists their sizes, since the reader
// finds each stream by adding up the sizes before it. Without folders the streams section is
// dropped rather than written with a count of zero.
std::string archive(const std::vector<FxFolder>& folders, const std::vector<FxFile>& files) {
    std::string packed;
    for (const FxFolder& f : folders) packed += f.packed;
    std::string header = b({0x01});
    if (!folders.empty()) header += b({0x04}) + streamsInfo(folders);
    header += filesInfo(files) + b({0x00});
    return wrap(packed, header);
}

struct Result {
    bool ok;
    std::string message;
};

Result extract(const std::string& data, const std::string& folder) {
    char message[SEVENZIP_MESSAGE_SIZE];
    // The buffer is filled with a visible letter so that an untouched message cannot look empty.
    // Tests that expect an empty message after success thereby check that the call wrote the
    // terminator itself.
    memset(message, 'X', sizeof message);
    bool ok = sevenZipExtract((const uint8_t*)data.data(), data.size(), folder.c_str(), message);
    return {ok, message};
}

std::string u8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += (char)c;  // ASCII only in these tests
    return out;
}

}  // namespace

// ---- real archives ----

struct MatrixCase {
    const char* label;
    // Extra arguments for the archiver, put between the fixed ones and the archive name.
    std::vector<std::string> args;
};

// The same source tree is packed once per set of coder options and must come back unchanged each
// time. Because the tree is built only once, a difference between cases comes from the options
// alone.
TEST(SevenZip, CoderMatrixUnpacksByteIdentical) {
    const MatrixCase cases[] = {
        {"copy plain header", {"-m0=Copy", "-mhc=off"}},
        {"copy solid packed header", {"-m0=Copy", "-ms=on", "-mhc=on"}},
        {"lzma non-solid", {"-m0=LZMA", "-ms=off", "-mhc=off"}},
        {"lzma solid", {"-m0=LZMA", "-ms=on", "-mhc=on"}},
        {"lzma lc8 lp4", {"-m0=LZMA:lc=8:lp=4:pb=0", "-mf=off"}},
        {"lzma lc0 pb4 small dictionary", {"-m0=LZMA:lc=0:lp=0:pb=4:d=4k", "-mf=off", "-mhc=off"}},
        {"lzma fast", {"-m0=LZMA:d=64k", "-mx=1"}},
        {"lzma2 solid", {"-m0=LZMA2", "-ms=on"}},
        {"lzma2 lc1 lp3", {"-m0=LZMA2:lc=1:lp=3:pb=0", "-mf=off"}},
        {"lzma2 threaded blocks", {"-m0=LZMA2:d=64k:c=128k", "-mmt=4", "-ms=on"}},
        {"lzma2 non-solid plain header", {"-m0=LZMA2:d=1m", "-ms=off", "-mhc=off"}},
        {"delta lzma2", {"-m0=Delta:4", "-m1=LZMA2", "-mf=off"}},
        {"delta alone", {"-m0=Delta:1", "-mf=off", "-mhc=off"}},
        {"bcj lzma", {"-m0=BCJ", "-m1=LZMA", "-mf=off"}},
        {"bcj2 default chain", {"-mf=BCJ2"}},
        {"bcj2 lzma chain", {"-m0=BCJ2", "-m1=LZMA", "-m2=LZMA", "-m3=LZMA", "-mb0s0:1", "-mb0s1:2", "-mb0s2:3",
                              "-mhc=off"}},
        {"automatic filters", {}},
    };
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::string src = tmp.file("src");
    fixtureMakeTree(src);
    // Real x86 code for the branch converters, one file ending in an E8
    // opcode, and empty folders.
    std::string code = readFile("/bin/ls");
    // Stops the test if the program could not be read, since without real code the branch
    // converters would have nothing to convert. The 4000-byte cut below also needs the length.
    ASSERT_GT(code.size(), 10000u);
    // The first write fails if the bin folder is absent; then the folder is created and the write
    // tried again.
    ASSERT_TRUE(writeFile(src + "/bin/prog.exe", code) || (mkdir((src + "/bin").c_str(), 0700) == 0 &&
                                                           writeFile(src + "/bin/prog.exe", code)));
    ASSERT_TRUE(writeFile(src + "/bin/tail.bin", code.substr(0, 4000) + "\xE8"));
    ASSERT_EQ(mkdir((src + "/emptydir").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((src + "/docs/deep/hollow").c_str(), 0700), 0);
    // Two- to four-byte characters, the last one a surrogate pair in UTF-16.
    ASSERT_TRUE(writeFile(src + "/docs/p\xC3\xA4iv\xC3\xA4_\xE6\x97\xA5\xF0\x9F\x98\x80.txt", "name"));

    int n = 0;
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = "t" + std::to_string(n) + ".7z";
        // The counter moves on here, after the archive name has used it, so the first case pairs
        // t0.7z with out0.
        std::string out = tmp.file("out" + std::to_string(n++));
        std::vector<std::string> argv = {"7zz", "a", "-bd"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The archive is placed beside the source folder, because the archiver runs inside it and
        // packs everything there; an archive written inside would become part of its own input.
        argv.push_back("../" + name);
        argv.push_back(".");
        ASSERT_EQ(fixtureRun(argv, src), 0);
        std::string data = readFile(tmp.file(name));
        // 32 bytes is the signature header alone, so anything larger shows that the archiver
        // really stored something.
        ASSERT_GT(data.size(), 32u);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        Result r = extract(data, out);
        ASSERT_TRUE(r.ok) << r.message;
        std::string why;
        EXPECT_TRUE(fixtureTreesEqual(src, out, &why)) << why;
    }
}

// Folders above the huge-page size: one member alone and a solid folder of
// several whose end is not a page boundary, through LZMA and through
// BCJ + LZMA (a second coder output of that size).
TEST(SevenZip, LargeFoldersUnpackByteIdentical) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    std::string src = tmp.file("src");
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    std::string big;
    uint32_t x = 9;
    // The data passes the large-output threshold by 777777 bytes, so big.bin alone already makes a
    // folder of that class.
    while (big.size() < ARCHIVE_HUGE_OUTPUT + 777777) {
        x = x * 1103515245u + 12345u;
        // About one step in four adds 512 pseudo-random bytes, which hardly compress; the others
        // add a text line that does. The mix drives the decoder through both literals and long
        // matches. The inner loop advances the same x, so the whole sequence stays repeatable.
        if ((x >> 16) % 4 == 0) {
            for (int i = 0; i < 512; i++, x = x * 1664525u + 1013904223u) big += (char)(x >> 24);
        } else {
            big += "install game " + std::to_string((x >> 8) % 5000) + " into the folder\n";
        }
    }
    ASSERT_TRUE(writeFile(src + "/big.bin", big));
    ASSERT_TRUE(writeFile(src + "/small.txt", big.substr(1000, 3001)));
    // Five bytes more than one huge page, so this member's own size is not a multiple of the page
    // size either.
    ASSERT_TRUE(writeFile(src + "/tail.bin", big.substr(0, ARCHIVE_HUGE_PAGE + 5)));
    const MatrixCase cases[] = {
        {"lzma solid", {"-m0=LZMA:d=4m", "-mx=1", "-ms=on"}},
        {"lzma one member per folder", {"-m0=LZMA:d=4m", "-mx=1", "-ms=off", "-mhc=off"}},
        {"bcj lzma", {"-m0=BCJ", "-m1=LZMA:d=4m", "-mx=1", "-mf=off"}},
    };
    int n = 0;
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = "t" + std::to_string(n) + ".7z";
        std::string out = tmp.file("out" + std::to_string(n++));
        std::vector<std::string> argv = {"7zz", "a", "-bd"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("../" + name);
        argv.push_back(".");
        ASSERT_EQ(fixtureRun(argv, src), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        Result r = extract(readFile(tmp.file(name)), out);
        ASSERT_TRUE(r.ok) << r.message;
        std::string why;
        EXPECT_TRUE(fixtureTreesEqual(src, out, &why)) << why;
    }
}

// Starts from one archive known to be good and changes a few bytes per case. Each change function
// receives its own copy, so the cases do not affect one another.
TEST(SevenZip, SignatureHeaderChecks) {
    TempDir tmp;
    std::string src = tmp.file("src");
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(src + "/a.txt", std::string(5000, 'a') + "tail"));
    ASSERT_EQ(fixtureRun({"7zz", "a", "-bd", "../a.7z", "a.txt"}, src), 0);
    const std::string good = readFile(tmp.file("a.7z"));

    struct Case {
        const char* label;
        std::function<std::string(std::string)> change;
        const char* message;  // null: extracts
        bool reseal = false;  // recompute the start header's CRC after the change
    };
    // By the layout of the 32-byte header, byte 8 starts the start header's CRC, bytes 12 to 19
    // hold the next header's offset and byte 28 starts the next header's CRC. Setting byte 19, the
    // top byte of the offset, to 1 adds 2^56, far past any file end. Because the next header ends
    // the file, dropping one byte puts its end outside, and a change three bytes from the end
    // lands within it.
    const Case cases[] = {
        {"31 bytes", [](std::string s) { return s.substr(0, 31); }, "the file is not a 7z archive"},
        {"other signature", [](std::string s) { s[5] = 0x1D; return s; }, "the file is not a 7z archive"},
        {"self-extractor prefix", [](std::string s) { return std::string(4096, 'M') + s; },
         "the file is not a 7z archive"},
        {"other version bytes", [](std::string s) { s[6] = 0x07; s[7] = 0x09; return s; }, nullptr},
        {"start header checksum", [](std::string s) { s[8] ^= 1; return s; }, "the 7z header is damaged"},
        {"next header checksum field", [](std::string s) { s[28] ^= 1; return s; },
         "the 7z header fails its checksum", true},
        {"next header offset", [](std::string s) { s[19] = 0x01; return s; }, "the 7z header lies outside the file",
         true},
        {"truncated tail", [](std::string s) { return s.substr(0, s.size() - 1); },
         "the 7z header lies outside the file"},
        {"next header changed", [](std::string s) { s[s.size() - 3] ^= 0x40; return s; },
         "the 7z header fails its checksum"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string data = c.change(good);
        // The start header is the 20 bytes from 12 on, and its CRC sits at 8. Without the new CRC,
        // a changed offset or checksum field would be reported as a damaged start header and the
        // later check under test would not be reached.
        if (c.reseal) fixturePut32(data, 8, fixtureCrc32(data.substr(12, 20)));
        std::string out = tmp.file("o" + std::to_string(n++));
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        Result r = extract(data, out);
        if (c.message) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, c.message);
        } else {
            EXPECT_TRUE(r.ok) << r.message;
            EXPECT_EQ(readFile(out + "/a.txt"), std::string(5000, 'a') + "tail");
        }
    }
}

// An archive with nothing in it is valid: the real tools write the
// signature header alone, with an empty next header; a header may also
// list no files and no streams.
TEST(SevenZip, EmptyArchivesSucceedWithoutWriting) {
    TempDir tmp;
    std::string src = tmp.file("empty");
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    ASSERT_EQ(fixtureRun({"7zz", "a", "-bd", "../7zz.7z"}, src), 0);
    // An empty list of names makes bsdtar write an archive without members.
    ASSERT_EQ(fixtureRun({"bsdtar", "--format", "7zip", "-cf", "../bsdtar.7z", "-T", "/dev/null"}, src), 0);
    const std::string made = readFile(tmp.file("7zz.7z"));
    ASSERT_EQ(made.size(), 32u);
    struct Case {
        const char* label;
        std::string data;
        const char* message;  // null: succeeds
    };
    std::string badCrc = made;
    // Only the next header's checksum is altered, and the start header is sealed again, so the
    // mismatch has to be found even though there are no header bytes to read.
    badCrc[28] ^= 1;
    fixturePut32(badCrc, 8, fixtureCrc32(badCrc.substr(12, 20)));
    const Case cases[] = {
        {"7zz", made, nullptr},
        {"bsdtar", readFile(tmp.file("bsdtar.7z")), nullptr},
        {"header without files", wrap("", b({0x01, 0x00})), nullptr},
        {"files info of no files", archive({}, {}), nullptr},
        {"empty next header with a checksum", badCrc, "the 7z header fails its checksum"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Catches a tool that left no usable archive, before the case is taken for a reader fault.
        ASSERT_GE(c.data.size(), 32u);
        std::string out = tmp.file("out" + std::to_string(n++));
        Result r = extract(c.data, out);
        if (c.message) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, c.message);
        } else {
            EXPECT_TRUE(r.ok) << r.message;
            EXPECT_EQ(r.message, "");
        }
        // Unlike the other tests, this one does not create the output folder first, so its absence
        // proves that nothing was created, not even the destination.
        EXPECT_FALSE(pathExists(out));
    }
}

// Flips bytes at chosen places in the second file's packed data, one per run. The first file has
// to survive every run, which also shows that the chosen places lie beyond its stream.
TEST(SevenZip, DamagedPackedDataWritesNoBadFile) {
    TempDir tmp;
    std::string src = tmp.file("src");
    ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
    std::string first, second;
    for (int i = 0; i < 4000; i++) first += "first " + std::to_string(i) + "\n";
    for (int i = 0; i < 4000; i++) second += "second " + std::to_string(i * 7) + "\n";
    ASSERT_TRUE(writeFile(src + "/1.txt", first));
    ASSERT_TRUE(writeFile(src + "/2.txt", second));
    // Non-solid, plain header: one folder per file, in name order.
    ASSERT_EQ(fixtureRun({"7zz", "a", "-bd", "-ms=off", "-mhc=off", "-m0=LZMA2", "../a.7z", "1.txt", "2.txt"}, src),
              0);
    std::string data = readFile(tmp.file("a.7z"));
    // The low half of the next header's offset is at byte 12; adding the 32 header bytes gives the
    // place where the packed data ends. Four bytes of the offset are enough for an archive this
    // small.
    uint64_t packEnd = 32 + fixtureGet32(data, 12);
    // Damage the second folder's stream, which ends the packed data: every
    // change either fails with a reason, leaving 2.txt unwritten, or (in
    // bytes the decoder never needs) still gives the exact file.
    int failures = 0;
    std::vector<uint64_t> spots;
    // Takes every 37th byte of the stretch from 1000 to 40 bytes before the end, which is 26
    // places, and then each of the last 40, where the decoder finishes. That makes 66 runs.
    for (uint64_t at = packEnd - 1000; at < packEnd - 40; at += 37) spots.push_back(at);
    for (uint64_t at = packEnd - 40; at < packEnd; at++) spots.push_back(at);
    for (uint64_t at : spots) {
        SCOPED_TRACE(at);
        std::string bad = data;
        // XOR with a nonzero value changes the byte whatever it was, so no run tests an undamaged
        // archive.
        bad[at] ^= 0x5A;
        std::string out = tmp.file("o" + std::to_string(at));
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        Result r = extract(bad, out);
        // Checked before the result is looked at: the first folder is complete and written before
        // the second is decoded, so a failure in the second must not take it away.
        EXPECT_EQ(readFile(out + "/1.txt"), first);
        if (r.ok) {
            EXPECT_EQ(readFile(out + "/2.txt"), second);
            continue;
        }
        failures++;
        // Both messages are right, depending on whether the damage breaks the decoding itself or
        // yields wrong bytes of the right length that only the checksum catches.
        EXPECT_TRUE(r.message == "the 7z data fails its checksum" || r.message == "the 7z data is damaged")
            << r.message;
        EXPECT_FALSE(pathExists(out + "/2.txt"));
    }
    // Without this bound the test would still pass if nearly all changes went unnoticed as
    // harmless. More than 30 of the 66 must be refused.
    EXPECT_GT(failures, 30);
}

TEST(SevenZip, MemberChecksumInSolidFolder) {
    // Per-file CRCs of the substreams info are checked before each write.
    TempDir tmp;
    FxFolder solid;
    solid.packed = "onetwo";
    solid.sizes = {3, 3};
    // Leaves out the folder's own CRC, so the per-file digests are the only thing that can reveal
    // the mismatch.
    solid.crc = -1;
    std::string streams = streamsInfo({solid});
    // Append digests to the substreams block: replace its closing "00 00".
    streams.resize(streams.size() - 2);
    // The 1 after the digest id says that every CRC is defined, so no bit table follows. The
    // second CRC belongs to "twX" while the data holds "two".
    streams += b({0x0A, 0x01}) + le32s(fixtureCrc32("one")) + le32s(fixtureCrc32("twX")) + b({0x00, 0x00});
    std::string header = b({0x01, 0x04}) + streams + filesInfo({{u"one"}, {u"two"}}) + b({0x00});
    Result r = extract(wrap(solid.packed, header), tmp.path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "the 7z data fails its checksum");
    // The first member is kept although the archive fails, because members are checked and written
    // one after the other.
    EXPECT_EQ(readFile(tmp.file("one")), "one");
    EXPECT_FALSE(pathExists(tmp.file("two")));
}

TEST(SevenZip, TruncationsFailCleanly) {
    TempDir tmp;
    std::string src = tmp.file("src");
    fixtureMakeTree(src);
    ASSERT_EQ(fixtureRun({"7zz", "a", "-bd", "-mf=BCJ2", "../a.7z", "."}, src), 0);
    std::string data = readFile(tmp.file("a.7z"));
    std::string out = tmp.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    // The step grows with the length: 0 to 7 one at a time, then 9, 11, 13, 15, 18 and so on. Cuts
    // are dense in the signature header and sparse in the data, which keeps the number of runs
    // low. The full length is left out, since that would succeed. The next header sits at the end,
    // so every cut loses some of it.
    for (size_t len = 0; len < data.size(); len += 1 + len / 7) {
        Result r = extract(data.substr(0, len), out);
        EXPECT_FALSE(r.ok) << len;
        EXPECT_FALSE(r.message.empty());
    }
}

// ---- hand-built headers ----

TEST(SevenZip, NamesEmptyEntriesAndSolidFolders) {
    TempDir tmp;
    FxFolder solid;
    solid.packed = "alphabetagamma";
    solid.sizes = {5, 4, 5};
    std::vector<FxFolder> folders = {solid, FxFolder{}, FxFolder{}, FxFolder{}};
    folders[1].packed = "last";
    folders[2].packed = "z";
    folders[3].packed = "w";
    // a.txt b.txt c.txt from the solid folder, then one folder each.
    std::vector<FxFile> files = {
        {u"a.txt"}, {u"sub\\b.txt"}, {u"./sub/./c.txt"}, {u"emptydir", kDir}, {u"nested/deep", kDir},
        {u"zero.bin", kEmptyFile}, {u"d/a:b"}, {u"/abs/1:x"}, {u"...x"},
    };
    // Streams go to files in order and entries without one are skipped: after the solid folder's
    // three members, d/a:b gets "last", /abs/1:x gets "z" and ...x gets "w". The names show what
    // is accepted after tidying: backslashes become slashes, "." parts and a leading slash
    // disappear, a colon in a later component stays, and three dots followed by a letter are an
    // ordinary name.
    std::string data = archive(folders, files);
    Result r = extract(data, tmp.path);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(tmp.file("a.txt")), "alpha");
    EXPECT_EQ(readFile(tmp.file("sub/b.txt")), "beta");
    EXPECT_EQ(readFile(tmp.file("sub/c.txt")), "gamma");
    struct stat st;
    ASSERT_EQ(stat(tmp.file("emptydir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(stat(tmp.file("nested/deep").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(stat(tmp.file("zero.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(readFile(tmp.file("d/a:b")), "last");
    EXPECT_EQ(readFile(tmp.file("abs/1:x")), "z");
    EXPECT_EQ(readFile(tmp.file("...x")), "w");
}

TEST(SevenZip, ZeroSubstreamFolderIsPassedOver) {
    TempDir tmp;
    // The substreams block gives 0 for the first folder; build it by hand.
    std::string header = b({0x01, 0x04, 0x06}) + num(0) + num(2) + b({0x09}) + num(7) + num(4) +
                         b({0x00, 0x07, 0x0B}) + num(2) + b({0x00, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C}) +
                         num(7) + num(4) + b({0x00, 0x08, 0x0D}) + num(0) + num(1) + b({0x00, 0x00}) +
                         filesInfo({{u"f"}}) + b({0x00});
    // The first folder has 7 packed bytes and no file. Those bytes must still be counted when the
    // second folder is located, otherwise "f" would start inside "ignored" instead of at "data".
    Result r = extract(wrap("ignored" + std::string("data"), header), tmp.path);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(tmp.file("f")), "data");
}

// Checks the limit from both sides: 599 UTF-16 units are accepted as a name and 600 are refused.
TEST(SevenZip, NameLengthLimit) {
    TempDir tmp;
    for (size_t units : {599u, 600u}) {
        SCOPED_TRACE(units);
        FxFolder f;
        f.packed = "x";
        std::u16string name(units, u'n');
        std::string out = tmp.file(std::to_string(units));
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        Result r = extract(archive({f}, {{name}}), out);
        // Only the message is compared here, because whether a single component of this length can
        // be stored is up to the file system.
        if (units == 599) {
            // Too long for one path component on disk, so the write fails;
            // the name itself was taken.
            EXPECT_NE(r.message, "a 7z file name is too long");
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, "a 7z file name is too long");
        }
    }
    // 599 units spread over components are written.
    std::u16string deep;
    while (deep.size() + 100 <= 599) deep += std::u16string(99, u'd') + u"/";
    // The loop stops after five rounds at 500 units, since a sixth would make 600. The remaining
    // 99 units form the last component, so each part is short enough for the disk while the whole
    // name is exactly at the limit.
    deep += std::u16string(599 - deep.size(), u'e');
    ASSERT_EQ(deep.size(), 599u);
    FxFolder f;
    f.packed = "deep";
    Result r = extract(archive({f}, {{deep}}), tmp.path);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(tmp.path + "/" + u8(deep)), "deep");
}

TEST(SevenZip, UnsafeNamesFailTheArchive) {
    struct Case {
        std::u16string name;
        FxKind kind;
        const char* message;
    };
    // The message shows the name with backslashes already turned into slashes but with its ".."
    // parts intact. A name made only of dots and slashes has nothing left after tidying, so its
    // message ends after the space. The drive form is refused in any letter case, and also without
    // a slash after the colon.
    const Case cases[] = {
        {u"././/.", kStream, "unsafe member "},
        {u"../evil.exe", kStream, "unsafe member ../evil.exe"},
        {u"..\\evil.exe", kStream, "unsafe member ../evil.exe"},
        {u"a/../../b", kStream, "unsafe member a/../../b"},
        {u"c:evil", kStream, "unsafe member c:evil"},
        {u"Z:\\win\\evil", kStream, "unsafe member Z:/win/evil"},
        {u"bad\x01name", kStream, "unsafe member bad\x01name"},
        {u"..", kDir, "unsafe member .."},
        {u"x/../..", kDir, "unsafe member x/../.."},
    };
    TempDir tmp;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        std::string out = tmp.file("o" + std::to_string(n++));
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        FxFolder f;
        f.packed = "payload";
        std::vector<FxFolder> folders;
        // A harmless file comes first in each archive. Finding it on disk afterwards shows that
        // names are checked as each entry is reached, not all in advance, so a refused archive can
        // leave earlier files behind.
        std::vector<FxFile> files = {{u"before.txt"}, {c.name, c.kind}};
        FxFolder before;
        before.packed = "ok";
        folders.push_back(before);
        // A folder entry takes no stream. Adding the payload for it would leave more substreams
        // than files with data, and the archive would be refused for that reason instead of for
        // its name.
        if (c.kind == kStream) folders.push_back(f);
        Result r = extract(archive(folders, files), out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(readFile(out + "/before.txt"), "ok");
        // From the output folder, one step up is the temporary folder itself, so these are the
        // places where the escaping names would have landed.
        EXPECT_FALSE(pathExists(tmp.path + "/evil.exe"));
        EXPECT_FALSE(pathExists(tmp.path + "/b"));
    }
}

TEST(SevenZip, FolderChecksumFailsBeforeItsFilesAreWritten) {
    TempDir tmp;
    FxFolder good;
    good.packed = "good";
    FxFolder bad;
    bad.packed = "onetwo";
    bad.sizes = {3, 3};
    // A fixed value that does not match "onetwo". The whole folder is checked before any of its
    // members is written, so neither file may appear, while the previous folder's file stays.
    // Compare the per-member digests above, where the first member is kept.
    bad.crc = 0x12345678;
    Result r = extract(archive({good, bad}, {{u"g"}, {u"one"}, {u"two"}}), tmp.path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "the 7z data fails its checksum");
    EXPECT_EQ(readFile(tmp.file("g")), "good");
    EXPECT_FALSE(pathExists(tmp.file("one")));
    EXPECT_FALSE(pathExists(tmp.file("two")));
}

// Each case breaks one rule of the header and expects the exact message for it. The header must
// therefore be valid up to the broken place, and the order of the reader's checks is part of what
// is tested: swapping two of them can change which message comes out.
TEST(SevenZip, DamagedHeaderTable) {
    const std::string oneFile = filesInfo({{u"f"}});
    FxFolder copy;
    copy.packed = "abc";
    const std::string copyStreams = streamsInfo({copy});
    // Wraps a body in the header's opening and closing ids, with "abc" as the packed data. The
    // checksums are computed over the damaged header, so the reader gets past them to the fault.
    auto header = [](const std::string& body) { return wrap("abc", b({0x01}) + body + b({0x00})); };
    // Builds a header with one packed stream of 3 bytes and one folder whose record the case
    // supplies. The number of unpacked sizes must match the coders' outputs in the record, which
    // is why the two-coder cases pass 2; with too few, parsing would go wrong at a different
    // place.
    auto folderHeader = [&](const std::string& folderRecord, int unpackSizes = 1) {
        std::string s = b({0x04, 0x06}) + num(0) + num(1) + b({0x09}) + num(3) + b({0x00, 0x07, 0x0B}) + num(1) +
                        b({0x00}) + folderRecord + b({0x0C});
        for (int i = 0; i < unpackSizes; i++) s += num(3);
        s += b({0x00, 0x00});
        return header(s + oneFile);
    };
    // An encoded header whose folder is given; its packed bytes are "abc".
    auto encoded = [](const std::string& folderRecord, int unpackSizes) {
        std::string s = b({0x17, 0x06}) + num(0) + num(1) + b({0x09}) + num(3) + b({0x00, 0x07, 0x0B}) + num(1) +
                        b({0x00}) + folderRecord + b({0x0C});
        for (int i = 0; i < unpackSizes; i++) s += num(3);
        s += b({0x00, 0x00});
        return wrap("abc", s);
    };
    // Only the count is given and no entries follow, so the count has to be refused before
    // anything is read or reserved on the strength of it.
    std::string manyFiles = b({0x05}) + num(20001) + b({0x00});
    std::string tooManyFolders =
        b({0x04, 0x07, 0x0B}) + num(20001) + b({0x00});
    struct Case {
        const char* label;
        std::string data;
        const char* message;
    };
    // In the bind pair cycle, the pair 01 01 feeds the second coder's input from its own output.
    // The substream total uses 15000 and 5001, which pass one by one, but their sum of 20001 does
    // not. Three files need one byte of empty-stream bits, so two bytes are refused. The LZMA
    // properties byte packs lc + 9 * (lp + 5 * pb), whose largest value is 8 + 9 * (4 + 5 * 4) =
    // 224, so 225 is the first invalid one.
    const Case cases[] = {
        {"unknown first id", wrap("", b({0x02, 0x00})), "the 7z archive is damaged"},
        {"streams but no files", header(b({0x04}) + copyStreams), "the 7z archive holds no files"},
        {"no names", header(b({0x05, 0x01, 0x00})), "the 7z archive has no names"},
        {"additional streams", header(b({0x03})), "additional 7z streams are not supported"},
        {"unknown header id", header(b({0x09})), "the 7z archive is damaged"},
        {"file count", header(manyFiles), "a 7z count is too large"},
        {"folder count", header(tooManyFolders), "a 7z count is too large"},
        {"pack count", header(b({0x04, 0x06}) + num(0) + num(20001)), "a 7z count is too large"},
        {"no packed sizes", header(b({0x04, 0x06}) + num(0) + num(1) + b({0x00, 0x00}) + oneFile),
         "the 7z archive has no packed sizes"},
        {"external folders", header(b({0x04, 0x07, 0x0B, 0x01, 0x01})),
         "an external 7z folder table is not supported"},
        {"missing folder id", header(b({0x04, 0x07, 0x0A})), "the 7z archive is damaged"},
        {"coder count", folderHeader(num(65)), "a 7z count is too large"},
        {"no coder", folderHeader(num(0)), "a 7z folder holds no coder"},
        {"method length 0", folderHeader(b({0x01, 0x00})), "a 7z coder has a wrong method"},
        {"method too wide", folderHeader(b({0x01, 0x05, 1, 2, 3, 4, 5})), "a 7z compression method is not supported"},
        {"short x86 id", folderHeader(b({0x01, 0x01, 0x04})), "a 7z compression method is not supported"},
        {"unknown method", folderHeader(b({0x01, 0x03, 0x04, 0x01, 0x08})), "a 7z compression method is not supported"},
        {"no streams", folderHeader(b({0x01, 0x11, 0x00, 0x00, 0x01})), "a 7z coder has no streams"},
        {"several outputs", folderHeader(b({0x01, 0x11, 0x00, 0x01, 0x02})),
         "a 7z coder with several outputs is not supported"},
        {"stream count", folderHeader(b({0x01, 0x11, 0x00, 0x41, 0x01})), "a 7z count is too large"},
        {"props larger than header", folderHeader(b({0x01, 0x21, 0x00}) + num(100000)), "a 7z count is too large"},
        {"props past the end", folderHeader(b({0x01, 0x21, 0x00, 0x14})), "the 7z archive is damaged"},
        {"bind pair index", folderHeader(b({0x02, 0x01, 0x00, 0x01, 0x00, 0x05, 0x00}), 2), "a 7z count is too large"},
        {"bind pair cycle", folderHeader(b({0x02, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01}), 2), "the 7z folder is damaged"},
        {"too many inputs",
         folderHeader(b({0x01, 0x11, 0x00, 0x05, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04})),
         "the 7z archive is damaged"},
        {"five-input coder",
         wrap("abcdefghijklmno", b({0x01, 0x04, 0x06}) + num(0) + num(5) + b({0x09, 3, 3, 3, 3, 3, 0x00, 0x07, 0x0B}) +
                                     num(1) +
                                     b({0x00, 0x01, 0x11, 0x00, 0x05, 0x01, 0, 1, 2, 3, 4, 0x0C, 3, 0x00, 0x00}) +
                                     oneFile + b({0x00})),
         "a 7z coder has too many streams"},
        {"pack stream outside the file",
         wrap("abc", b({0x01, 0x04, 0x06}) + num(0) + num(1) + b({0x09}) + num(1000) +
                         b({0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C, 0x03, 0x00, 0x00}) + oneFile +
                         b({0x00})),
         "the 7z archive is damaged"},
        {"copy size mismatch",
         wrap("abc", b({0x01, 0x04, 0x06}) + num(0) + num(1) + b({0x09}) + num(3) +
                         b({0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C, 0x04, 0x00, 0x00}) + oneFile +
                         b({0x00})),
         "the 7z data is damaged"},
        {"lzma size beyond any ratio",
         wrap("abcdef", b({0x01, 0x04, 0x06}) + num(0) + num(1) + b({0x09}) + num(6) +
                            b({0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x23, 0x03, 0x01, 0x01, 0x05, 0x5D, 0, 0, 1, 0,
                               0x0C}) +
                            num(1ull << 40) + b({0x00, 0x00}) + oneFile + b({0x00})),
         "the 7z data is damaged"},
        {"lzma properties byte 225",
         wrap("abcdef", b({0x01, 0x04, 0x06}) + num(0) + num(1) + b({0x09}) + num(6) +
                            b({0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x23, 0x03, 0x01, 0x01, 0x05, 225, 0, 0, 1, 0,
                               0x0C, 0x03, 0x00, 0x00}) +
                            oneFile + b({0x00})),
         "the 7z data is damaged"},
        {"packed sum", header(b({0x04, 0x06}) + num(0) + num(2) + b({0x09, 0x01, 0x02, 0x00, 0x07, 0x0B, 0x01, 0x00,
                                                                      0x01, 0x01, 0x00, 0x0C, 0x03, 0x00, 0x00})),
         "the 7z archive is damaged"},
        {"substream sizes missing",
         header(b({0x04, 0x06}) + num(0) + num(1) + b({0x09}) + num(3) +
                b({0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C, 0x03, 0x00, 0x08, 0x0D, 0x02, 0x00, 0x00})),
         "the 7z substream sizes are missing"},
        {"substream total",
         header(b({0x04, 0x06}) + num(0) + num(2) + b({0x09, 0x01, 0x02, 0x00, 0x07, 0x0B, 0x02, 0x00, 0x01, 0x01,
                                                       0x00, 0x01, 0x01, 0x00, 0x0C, 0x01, 0x02, 0x00, 0x08, 0x0D}) +
                num(15000) + num(5001)),
         "the 7z archive lists too many files"},
        {"substream sizes above the folder",
         header(b({0x04, 0x06}) + num(0) + num(1) + b({0x09}) + num(3) +
                b({0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C, 0x03, 0x00, 0x08, 0x0D, 0x02, 0x09, 0x04})),
         "the 7z archive is damaged"},
        {"file count against substreams", header(b({0x04}) + copyStreams + filesInfo({{u"f"}, {u"g"}})),
         "the 7z archive is damaged"},
        {"empty stream table size", header(b({0x05, 0x03}) + prop(0x0E, b({0, 0})) + b({0x00})),
         "the 7z empty stream table is damaged"},
        {"empty file table size",
         header(b({0x05, 0x02}) + prop(0x0E, b({0xC0})) + prop(0x0F, b({0x00, 0x00})) + b({0x00})),
         "the 7z empty file table is damaged"},
        {"empty names", header(b({0x05, 0x01}) + prop(0x11, "") + b({0x00})), "the 7z archive is damaged"},
        {"external names", header(b({0x05, 0x01}) + prop(0x11, b({0x01, 0x00})) + b({0x00})),
         "an external 7z name table is not supported"},
        {"odd names", header(b({0x05, 0x01}) + prop(0x11, b({0x00, 'a', 0, 0})) + b({0x00})),
         "the 7z name table is damaged"},
        {"unterminated name",
         header(b({0x04}) + copyStreams + b({0x05, 0x01}) + prop(0x11, b({0x00, 'a', 0})) + b({0x00})),
         "the 7z name table is damaged"},
        {"property past the end", header(b({0x05, 0x01}) + b({0x18}) + num(50)), "the 7z archive is damaged"},
        {"two-coder encoded header",
         encoded(b({0x02, 0x04, 0x03, 0x03, 0x01, 0x03, 0x23, 0x03, 0x01, 0x01, 0x05, 0x5D, 0, 0, 1, 0, 0x00, 0x01}),
                 2),
         "the 7z encoded header is not supported"},
        {"encoded header not a header", encoded(b({0x01, 0x01, 0x00}), 1), "the 7z encoded header is damaged"},
        {"encoded header bad data", encoded(b({0x01, 0x23, 0x03, 0x01, 0x01, 0x05, 0x5D, 0, 0, 1, 0}), 1),
         "the 7z data is damaged"},
    };
    TempDir tmp;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string out = tmp.file("o" + std::to_string(n++));
        // A fresh folder for each case means that leftovers from one cannot influence the next.
        ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
        Result r = extract(c.data, out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST(SevenZip, EncodedHeaderStoredWithCopy) {
    // A header packed with a single Copy coder is read like a plain one.
    TempDir tmp;
    FxFolder f;
    f.packed = "payload";
    // This is a complete ordinary header, with its own streams and file list. Its pack position is
    // 0, so it refers to the payload at the start of the packed area.
    std::string inner = b({0x01, 0x04}) + streamsInfo({f}) + filesInfo({{u"p.txt"}}) + b({0x00});
    // The packed header is stored right after the payload, so its pack position is the payload's
    // size, 7. Packed and unpacked sizes are equal because the coder only copies, and the 1 after
    // the digest id says that the single CRC is present.
    std::string outer = b({0x17, 0x06}) + num(f.packed.size()) + num(1) + b({0x09}) + num(inner.size()) +
                        b({0x00, 0x07, 0x0B, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0C}) + num(inner.size()) +
                        b({0x0A, 0x01}) + le32s(fixtureCrc32(inner)) + b({0x00, 0x00});
    // The order of the two parts must agree with the pack positions written above: payload first,
    // then the stored header.
    Result r = extract(wrap(f.packed + inner, outer), tmp.path);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(tmp.file("p.txt")), "payload");
}

TEST(SevenZip, MessageIsCutToTheBuffer) {
    TempDir tmp;
    FxFolder f;
    f.packed = "x";
    // The name has 403 characters and is refused for its "..", so the message has to quote a name
    // longer than it can hold.
    std::u16string name = u"../" + std::u16string(400, u'q');
    char message[SEVENZIP_MESSAGE_SIZE];
    std::string data = archive({f}, {{name}});
    ASSERT_FALSE(sevenZipExtract((const uint8_t*)data.data(), data.size(), tmp.path.c_str(), message));
    // Of the name, 3 + 147 = 150 characters are kept, which with the 14 of "unsafe member " makes
    // 164. The comparison also shows that the cut text is terminated.
    EXPECT_EQ(std::string(message), "unsafe member ../" + std::string(147, 'q'));
}

// ---- coders ----

TEST(SevenZipCoders, Lzma2ChunkRules) {
    // "AA" as one LZMA chunk body (lc 3, lp 0, pb 2): a literal and a short rep.
    SevenZipBitEncoder e;
    // The first 0 announces a literal and 01000001 is the letter A. Then 1100 is a short repeat,
    // which copies one byte from the last distance; at the start that distance is one byte back,
    // giving the second A.
    e.bits("0" "01000001" "1100");
    std::vector<uint8_t> coded = e.finish();
    const std::string body(coded.begin(), coded.end());
    auto lzmaChunk = [&](int control, bool props) {
        // After the control byte come the unpacked and the packed size, both stored less one in
        // two bytes with the high byte first. 00 01 thus means two bytes of output. The packed
        // size is written in the low byte only, so the body must stay within 256 bytes.
        std::string s = b({control, 0x00, 0x01, 0x00, (int)body.size() - 1});
        // 0x5D is 3 + 9 * (0 + 5 * 2), the properties lc 3, lp 0 and pb 2 that the body was
        // encoded with. The byte is present only for control values that announce new properties.
        if (props) s += b({0x5D});
        return s + body;
    };
    auto stored = [](int control, const std::string& bytes) {
        // A stored chunk has only an unpacked size, again less one, followed by the raw bytes.
        // Control 1 resets the dictionary and 2 keeps it.
        return b({control, 0x00, (int)bytes.size() - 1}) + bytes;
    };
    struct Case {
        const char* label;
        std::string stream;
        std::string want;  // empty: must fail
    };
    // These rules concern state between chunks: the first chunk must reset the dictionary, and an
    // LZMA chunk needs properties from itself or from an earlier one. A stored chunk resets the
    // dictionary but supplies no properties, so 0xC0 works after it while 0x80 fails. A missing
    // closing zero is accepted once the output is full. The properties 3 + 9 * 2 mean lc 3 and lp
    // 2, a sum of 5 where LZMA2 allows 4.
    const Case cases[] = {
        {"one lzma chunk", lzmaChunk(0xE0, true) + b({0x00}), "AA"},
        {"no closing zero", lzmaChunk(0xE0, true), "AA"},
        {"stored then lzma with properties", stored(1, "xy") + lzmaChunk(0xC0, true), "xyAA"},
        {"stored then lzma without properties", stored(1, "xy") + lzmaChunk(0x80, false), ""},
        {"stored control 2 first", stored(2, "xy"), ""},
        {"stored 1 then 2", stored(1, "xy") + stored(2, "zw"), "xyzw"},
        {"control 3", b({0x03, 0x00, 0x00}), ""},
        {"lzma chunk first without dictionary reset", lzmaChunk(0xC0, true), ""},
        {"short chunk header", b({0xE0, 0x00, 0x01}), ""},
        {"packed size past the end", b({0xE0, 0x00, 0x01, 0x00, 0x40, 0x5D}) + body, ""},
        {"lc + lp above 4", b({0xE0, 0x00, 0x01, 0x00, (int)body.size() - 1, 3 + 9 * 2}) + body, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Failing cases get four bytes, enough for "xy" and "AA" together, so the missing
        // properties are not hidden by a lack of room.
        size_t outSize = c.want.empty() ? 4 : c.want.size();
        std::vector<uint8_t> out(outSize);
        uint8_t prop = 16;
        bool ok = sevenZipLzma2(&prop, 1, (const uint8_t*)c.stream.data(), c.stream.size(), out.data(), out.size());
        if (c.want.empty()) {
            EXPECT_FALSE(ok);
        } else {
            ASSERT_TRUE(ok);
            EXPECT_EQ(std::string(out.begin(), out.end()), c.want);
        }
    }
    // The output must come out exactly full.
    std::string one = lzmaChunk(0xE0, true);
    // The stream yields two bytes and then ends, one short of this buffer, and that must count as
    // a failure rather than as a short result.
    std::vector<uint8_t> big(3);
    uint8_t prop = 16;
    EXPECT_FALSE(sevenZipLzma2(&prop, 1, (const uint8_t*)one.data(), one.size(), big.data(), big.size()));
}

TEST(SevenZipCoders, DeltaAndBcjRules) {
    uint8_t d[] = {1, 2, 3, 4, 5, 6};
    sevenZipDelta(d, sizeof d, 2);
    // With a distance of 2, each byte is added to the result two places before it: 3 + 1 = 4, 4 +
    // 2 = 6, 5 + 4 = 9 and 6 + 6 = 12. The last two use bytes already converted, so the filter has
    // to run forwards in place.
    const uint8_t want[] = {1, 2, 4, 6, 9, 12};
    EXPECT_EQ(memcmp(d, want, sizeof d), 0);

    // A call at offset 0 holding the absolute target 0x105 becomes relative
    // to the next instruction (offset 5): 0x100.
    uint8_t code[] = {0xE8, 0x05, 0x01, 0x00, 0x00, 0x90, 0x90, 0x90, 0x90};
    sevenZipBcjX86(code, sizeof code, 0);
    const uint8_t rel[] = {0xE8, 0x00, 0x01, 0x00, 0x00, 0x90, 0x90, 0x90, 0x90};
    EXPECT_EQ(memcmp(code, rel, sizeof code), 0);
    // An operand whose top byte is neither 00 nor FF stays; so does a buffer
    // under five bytes.
    uint8_t data[] = {0xE8, 0x05, 0x01, 0x00, 0x12, 0x90, 0x90, 0x90, 0x90};
    sevenZipBcjX86(data, sizeof data, 0);
    EXPECT_EQ(data[4], 0x12);
    EXPECT_EQ(data[1], 0x05);
    uint8_t tiny[] = {0xE8, 0x05, 0x00, 0x00};
    sevenZipBcjX86(tiny, sizeof tiny, 0);
    EXPECT_EQ(tiny[1], 0x05);
}

TEST(SevenZipCoders, Bcj2Rules) {
    std::vector<uint8_t> out(16);
    // No branch opcode appears here, so the call and jump streams may be empty and the output is
    // simply a copy of these bytes.
    const uint8_t mainIn[] = {0x90, 0x90};
    // The range decoder reads five bytes before its first bit, and the first of them must be 0.
    // The checks below try a wrong first byte and then a stream of only four bytes.
    const uint8_t rcBad[] = {0x01, 0, 0, 0, 0};
    const uint8_t rcGood[] = {0x00, 0, 0, 0, 0};
    EXPECT_FALSE(sevenZipBcj2(mainIn, 2, nullptr, 0, nullptr, 0, rcBad, 5, out.data(), 2));
    EXPECT_FALSE(sevenZipBcj2(mainIn, 2, nullptr, 0, nullptr, 0, rcGood, 4, out.data(), 2));
    EXPECT_TRUE(sevenZipBcj2(mainIn, 2, nullptr, 0, nullptr, 0, rcGood, 5, out.data(), 2));
    // The main stream ending before the output is full fails.
    EXPECT_FALSE(sevenZipBcj2(mainIn, 2, nullptr, 0, nullptr, 0, rcGood, 5, out.data(), 3));
    // An E8 with a 1 bit (code all ones) needs four call bytes.
    const uint8_t call[] = {0x00, 0x00, 0x01, 0x09};
    const uint8_t rcOne[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t e8[] = {0xE8, 0x90};
    // One byte from the main stream and four from the call stream fill the five bytes of output,
    // so the main stream may end straight after the opcode.
    ASSERT_TRUE(sevenZipBcj2(e8, 1, call, 4, nullptr, 0, rcOne, 5, out.data(), 5));
    const uint8_t wantCall[] = {0xE8, 0x04, 0x01, 0x00, 0x00};  // 0x109 - 5
    EXPECT_EQ(memcmp(out.data(), wantCall, 5), 0);
    // The same input with the target one byte short.
    EXPECT_FALSE(sevenZipBcj2(e8, 1, call, 3, nullptr, 0, rcOne, 5, out.data(), 5));
    // The operand must fit before the end of the output.
    EXPECT_FALSE(sevenZipBcj2(e8, 2, call, 4, nullptr, 0, rcOne, 5, out.data(), 4));
}

TEST(SevenZip, ReadNumberForms) {
    // Each form is listed at its edges: 127 is the last value in one byte, 128 needs two, 0x3FFF
    // is the last in two and 0x4000 needs three. In E1 02 03 04, three leading ones announce three
    // more bytes and the lowest bit of E1 becomes the top byte, giving 0x01040302.
    const struct {
        std::string bytes;
        uint64_t value;
    } cases[] = {
        {b({0x05}), 5},
        {b({0x7F}), 127},
        {b({0x80, 0x80}), 128},
        {b({0xBF, 0xFF}), 0x3FFF},
        {b({0xC0, 0x00, 0x40}), 0x4000},
        {b({0xE1, 0x02, 0x03, 0x04}), 0x01040302},
        {b({0xFF, 1, 2, 3, 4, 5, 6, 7, 8}), 0x0807060504030201ull},
    };
    for (const auto& c : cases) {
        // A reader is the data, its size, the current position and an error message that stays
        // null while all is well.
        SevenZipReader r{(const uint8_t*)c.bytes.data(), c.bytes.size(), 0, nullptr};
        EXPECT_EQ(sevenZipReadNumber(&r), c.value);
        EXPECT_EQ(r.message, nullptr);
        EXPECT_EQ(r.pos, c.bytes.size());
        // Checks the tests' own writer against the same table, since the hand-built archives
        // depend on it.
        EXPECT_EQ(num(c.value), c.bytes);
    }
    // The first byte announces three more but only one follows. Zero is also a valid number, so a
    // caller has to look at the message to tell the failure from a real 0.
    std::string cut = b({0xE1, 0x02});
    SevenZipReader r{(const uint8_t*)cut.data(), cut.size(), 0, nullptr};
    EXPECT_EQ(sevenZipReadNumber(&r), 0u);
    ASSERT_NE(r.message, nullptr);
    EXPECT_STREQ(r.message, "the 7z archive is damaged");
}

TEST(SevenZip, HostileFixtures) {
    // Made by tests/support/sevenzip_make_hostile.py.
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"traversal.7z", "unsafe member ../escape.txt"},
        {"drive_letter.7z", "unsafe member C:/Windows/evil.dll"},
        {"folder_traversal.7z", "unsafe member a/../../up"},
        {"name_600_units.7z", "a 7z file name is too long"},
        {"huge_unpack_size.7z", "the 7z data is damaged"},
        {"huge_file_count.7z", "a 7z count is too large"},
        {"bcj2_short_call.7z", "the 7z data is damaged"},
        {"lzma2_no_reset.7z", "the 7z data is damaged"},
        {"folder_crc_mismatch.7z", "the 7z data fails its checksum"},
    };
    TempDir tmp;
    std::string dest = tmp.file("dest");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The same folder name is used for each archive, so this also fails if the previous round
        // could not remove it.
        ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
        std::string data = readFile(std::string(RUVVA_FIXTURE_DIR) + "/sevenzip/" + c.file);
        ASSERT_FALSE(data.empty());
        Result r = extract(data, dest);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        // Nothing at all is written: every case fails before its first file.
        std::string why;
        EXPECT_FALSE(fixtureTreesEqual(dest, dest, &why));
        // These are the places outside the destination that the two escaping names point to.
        EXPECT_FALSE(pathExists(tmp.file("escape.txt")));
        EXPECT_FALSE(pathExists(tmp.file("up")));
        // Removes only an empty folder. If an archive had left something inside, the folder would
        // remain and the next round's mkdir would stop the test.
        rmdir(dest.c_str());
    }
}
