// In-memory zip reader: archives from the real tool, and hand-built ones for
// each refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "app/zip.h"
#include "archive_fixtures.h"
#include "test_util.h"

namespace {

// Runs body with standard error captured and returns what was logged.
std::string logged(const std::function<void()>& body) {
    StderrCapture capture;
    body();
    return capture.take();
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Turns a refusal into a fixed text, so one comparison covers both the outcome and the bytes. On
// success the buffer belongs to the caller, who releases it with free.
std::string extract(ZipArchive* zip, int index, size_t* size = nullptr) {
    // Starts at a value no test expects, so the check for 0 shows that a refusal also writes the
    // size.
    size_t got = 12345;
    char* bytes = zipExtract(zip, index, &got);
    if (size) *size = got;
    if (!bytes) {
        EXPECT_EQ(got, 0u);
        return "<refused>";
    }
    std::string out(bytes, got);
    // The buffer holds one zero byte beyond the reported size, so text members can be used as C
    // strings.
    EXPECT_EQ(bytes[got], 0);
    free(bytes);
    return out;
}

// Returns -1 if no member has the name. The search is needed because the zip tool, not the test,
// decides the order of members.
int indexOf(ZipArchive* zip, const std::string& name) {
    for (int i = 0; i < zipCount(zip); i++)
        if (name == zipName(zip, i)) return i;
    return -1;
}

TEST(ZipMemory, RealArchivesStoredAndDeflated) {
    TempDir dir;
    fixtureMakeTree(dir.file("src"));
    // Level -0 stores the members, while -6 and -9 let the tool deflate them, so both ways of
    // unpacking are run on the same tree.
    for (const char* level : {"-0", "-6", "-9"}) {
        std::string path = dir.file(std::string("t") + level + ".zip");
        // Runs inside src, so member names are relative to it and match the list below.
        ASSERT_EQ(fixtureRun({"zip", "-q", "-r", level, path, "."}, dir.file("src")), 0);
        std::string bytes = readFile(path);
        ZipArchive* zip = zipOpenMemory(bytes.data(), bytes.size());
        ASSERT_NE(zip, nullptr) << level;
        bytes.assign(bytes.size(), 'x');  // the reader keeps its own copy
        for (const char* name : {"readme.txt", "docs/noise.bin", "docs/deep/mixed.dat", "empty.txt", "one.txt"}) {
            int index = indexOf(zip, name);
            ASSERT_GE(index, 0) << name;
            EXPECT_EQ(extract(zip, index), readFile(dir.file(std::string("src/") + name))) << level << name;
        }
        // Folders have members of their own, marked by the trailing slash in the name.
        int folder = indexOf(zip, "docs/");
        ASSERT_GE(folder, 0);
        EXPECT_TRUE(zip->members[folder].directory);
        std::string log = logged([&] { EXPECT_EQ(extract(zip, folder), "<refused>"); });
        EXPECT_TRUE(contains(log, "zip: member docs/ is a directory")) << log;
        zipClose(zip);
    }
}

// An empty member must still give a buffer, since a null result means refusal. The size starts at
// 99 to show that it is set to 0.
TEST(ZipMemory, EmptyStoredMemberIsOneZeroByte) {
    std::string bytes = zipFixBuild({{"empty", ""}});
    ZipArchive* zip = zipOpenMemory(bytes.data(), bytes.size());
    ASSERT_NE(zip, nullptr);
    size_t size = 99;
    char* out = zipExtract(zip, 0, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(out[0], 0);
    free(out);
    zipClose(zip);
}

TEST(ZipMemory, EndRecordSearch) {
    std::string withComment = zipFixBuild({{"a", "x"}}, std::string(100, 'c'));
    ZipArchive* zip = zipOpenMemory(withComment.data(), withComment.size());
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zipCount(zip), 1);
    zipClose(zip);
    // The longest comment still opens; trailing data past it hides the record.
    std::string longest = zipFixBuild({{"a", "x"}}, std::string(65535, 'c'));
    // The comment length is a 16-bit field, so 65535 is its largest value. With the 22 bytes of
    // the record itself, the search has to reach back 65557 bytes.
    zip = zipOpenMemory(longest.data(), longest.size());
    EXPECT_NE(zip, nullptr);
    zipClose(zip);
    std::string hidden = longest + "y";
    // One more byte puts the record 65558 bytes from the end, just out of reach of the search.
    std::string log = logged([&] { EXPECT_EQ(zipOpenMemory(hidden.data(), hidden.size()), nullptr); });
    EXPECT_TRUE(contains(log, "zip: no end of central directory record, the data is not a zip archive")) << log;
}

TEST(ZipMemory, OpenRefusals) {
    std::string good = zipFixBuild({{"a.txt", "hello"}});
    // The cases below patch fields at fixed distances from two places: the end record and the
    // central directory entry of a.txt.
    size_t end = zipFixEnd(good);
    size_t central = zipFixCentral(good, "a.txt");
    // Works on a fresh copy each time, so a case differs from the good archive in one field only.
    auto patched16 = [&](size_t at, uint16_t v) {
        std::string s = good;
        fixturePut16(s, at, v);
        return s;
    };
    auto patched32 = [&](size_t at, uint32_t v) {
        std::string s = good;
        fixturePut32(s, at, v);
        return s;
    };
    // The explicit length of 3 keeps the zero byte inside the name; without it the string would
    // stop after the a.
    std::string nulName = zipFixBuild({{std::string("a\0b", 3), "x"}});
    std::string longName = zipFixBuild({{std::string(1024, 'n'), "x"}});
    std::string twoEntries = good;
    // Both entry counts are raised so that they agree with each other. The reader then accepts the
    // first entry and fails on the second, which is not there.
    fixturePut16(twoEntries, end + 8, 2);
    fixturePut16(twoEntries, end + 10, 2);
    ZipFixMember half{"half", "x"};
    // This is 128 MiB, so two such members declare exactly the limit of 268435456 bytes and still
    // open, while one byte more is refused. The data is a single byte each: the sum uses declared
    // sizes and is checked on opening, before anything is unpacked.
    half.unpackedSize = 134217728;
    ZipFixMember halfAndOne = half;
    halfAndOne.unpackedSize = 134217729;
    // The message needs to be only a part of the log, so a case may leave out the end of it. The
    // first case has 21 bytes, one fewer than the smallest end record.
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"small", std::string(21, 'P'), "zip: 21 bytes is too small to be a zip archive"},
        {"not zip", std::string(5000, 'P'), "zip: no end of central directory record"},
        {"disk", patched16(end + 4, 1), "zip: multi disk archives are not supported"},
        {"cd disk", patched16(end + 6, 1), "zip: multi disk archives are not supported"},
        {"zip64 count", patched16(end + 10, 0xFFFF), "zip: ZIP64 archives are not supported"},
        {"zip64 size", patched32(end + 12, 0xFFFFFFFF), "zip: ZIP64 archives are not supported"},
        {"zip64 offset", patched32(end + 16, 0xFFFFFFFF), "zip: ZIP64 archives are not supported"},
        {"cd outside", patched32(end + 16, (uint32_t)end), "zip: the central directory lies outside the data"},
        {"entry signature", patched32(central, 0x12345678), "zip: central directory entry 0 is damaged"},
        {"entry short", twoEntries, "zip: central directory entry 1 is damaged"},
        {"field length", patched16(central + 30, 40), "zip: central directory entry 0 has a bad name or field length"},
        {"name length", longName, "zip: central directory entry 0 has a bad name or field length"},
        {"nul", nulName, "zip: member 0 has a NUL byte in its name"},
        {"zip64 member", patched32(central + 24, 0xFFFFFFFF), "zip: member a.txt needs ZIP64, which is not supported"},
        {"total", zipFixBuild({half, halfAndOne}), "zip: members declare more than 268435456 bytes uncompressed in total"},
    };
    for (const Case& c : cases) {
        ZipArchive* zip = nullptr;
        std::string log = logged([&] { zip = zipOpenMemory(c.bytes.data(), c.bytes.size()); });
        EXPECT_EQ(zip, nullptr) << c.what;
        // Does nothing after the expected refusal, as zipClose accepts null; it releases the
        // archive if a case opens by mistake.
        zipClose(zip);
        EXPECT_TRUE(contains(log, c.message)) << c.what << ": " << log;
        EXPECT_TRUE(contains(log, "[ERROR]") || contains(log, "ERROR")) << c.what;
    }
    // Exactly 256 MiB declared in total opens.
    std::string exact = zipFixBuild({half, half});
    ZipArchive* zip = zipOpenMemory(exact.data(), exact.size());
    EXPECT_NE(zip, nullptr);
    zipClose(zip);
    // Sizes past the 4 GiB limit are refused before any byte is read.
    std::string log = logged([&] { EXPECT_EQ(zipOpenMemory(good.data(), 0xFFFFFFF1u), nullptr); });
    // The size passed is 0xFFFFFFF1, or 4294967281, far more than the buffer holds, so reading by
    // it would run past the end. It is 15 less than a full 4 GiB, so the reader's limit lies
    // slightly below that.
    EXPECT_TRUE(contains(log, "zip: 4294967281 bytes exceeds the 4 GiB limit without ZIP64")) << log;
    // Null data is refused even though the size of 100 would be large enough.
    log = logged([&] { EXPECT_EQ(zipOpenMemory(nullptr, 100), nullptr); });
    EXPECT_TRUE(contains(log, "too small to be a zip archive")) << log;
}

TEST(ZipMemory, UnsafePathsAreListedButRefused) {
    // The first three are a parent path with a backslash, a drive letter and an absolute path. The
    // last has two dots only as the start of a longer name, which is not a parent path, so it
    // stays allowed.
    std::string bytes = zipFixBuild({{"..\\evil.exe", "x"}, {"C:game.exe", "y"}, {"/abs", "z"}, {"a/..b", "ok"}});
    ZipArchive* zip = nullptr;
    std::string log = logged([&] { zip = zipOpenMemory(bytes.data(), bytes.size()); });
    ASSERT_NE(zip, nullptr);
    // Refused members keep their place in the list, so an index means the same member whether or
    // not it can be extracted.
    EXPECT_EQ(zipCount(zip), 4);
    EXPECT_TRUE(contains(log, "zip: member ..\\evil.exe has an absolute or parent path and cannot be extracted"));
    EXPECT_TRUE(contains(log, "zip: member C:game.exe has an absolute or parent path"));
    EXPECT_STREQ(zipName(zip, 1), "C:game.exe");
    EXPECT_EQ(zipName(zip, 4), nullptr);
    EXPECT_EQ(zipName(zip, -1), nullptr);
    for (int i = 0; i < 3; i++) {
        log = logged([&] { EXPECT_EQ(extract(zip, i), "<refused>"); });
        EXPECT_TRUE(contains(log, "refused, absolute or parent path")) << log;
    }
    EXPECT_EQ(extract(zip, 3), "ok");
    log = logged([&] { EXPECT_EQ(extract(zip, 9), "<refused>"); });
    EXPECT_TRUE(contains(log, "zip: member index 9 is out of range"));
    zipClose(zip);
}

TEST(ZipMemory, ExtractRefusalsLeaveTheArchiveUsable) {
    TempDir dir;
    // A deflated member from the real tool, then its declared sizes changed.
    std::string text;
    // The lines repeat every 17, which gives the tool good reason to deflate the member. A stored
    // one would never reach the inflate checks below.
    for (int i = 0; i < 2000; i++) text += "deflate me " + std::to_string(i % 17) + "\n";
    ASSERT_TRUE(writeFile(dir.file("d.txt"), text));
    ASSERT_EQ(fixtureRun({"zip", "-q", "-9", "d.zip", "d.txt"}, dir.path), 0);
    std::string deflated = readFile(dir.file("d.zip"));
    size_t central = zipFixCentral(deflated, "d.txt");
    ASSERT_NE(central, std::string::npos);
    std::string smaller = deflated, larger = deflated, badCrc = deflated, farLocal = deflated;
    // Only the central directory is changed, so these cases rely on the reader taking sizes and
    // checksum from there. One byte less makes the data inflate past its declared size, and one
    // byte more makes it end too early.
    fixturePut32(smaller, central + 24, (uint32_t)text.size() - 1);
    fixturePut32(larger, central + 24, (uint32_t)text.size() + 1);
    // Flipping one bit of the stored checksum ensures that it differs from the right one, whatever
    // the data is.
    fixturePut32(badCrc, central + 16, fixtureGet32(deflated, central + 16) ^ 1);
    // The offset of the local header now lies far beyond the end of this small archive.
    fixturePut32(farLocal, central + 42, 0x100000);

    ZipFixMember encrypted{"secret", "x"};
    // Bit 0 of the flags marks a member as encrypted.
    encrypted.flags = 1;
    ZipFixMember bzip{"bz", "x"};
    bzip.method = 12;
    ZipFixMember big{"big", "x"};
    // One byte over the limit for a single member, yet well under the limit for the total, so the
    // archive opens and only the extraction is refused.
    big.unpackedSize = (int64_t)ZIP_MEMBER_MAX + 1;
    ZipFixMember sizes{"sizes", "abc"};
    // Stored data is copied as it is, so its packed size, 3 here, must equal the unpacked one.
    sizes.unpackedSize = 2;
    ZipFixMember outside{"outside", "abc"};
    outside.packedSize = 1000;
    std::string badLocal = zipFixBuild({{"local", "abc"}});
    // The first member starts at offset 0, so this wipes the signature of its local header and
    // leaves the central directory intact.
    fixturePut32(badLocal, 0, 0);
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"smaller", smaller, "zip: member d.txt is damaged or inflates past its declared"},
        {"larger", larger, "zip: member d.txt inflates to " + std::to_string(text.size()) + " of its declared"},
        {"crc", badCrc, "zip: member d.txt fails its checksum"},
        {"local far", farLocal, "zip: member d.txt has a damaged local header"},
        {"local sig", badLocal, "zip: member local has a damaged local header"},
        {"encrypted", zipFixBuild({encrypted}), "zip: member secret is encrypted"},
        {"method", zipFixBuild({bzip}), "zip: member bz uses compression method 12, only stored and deflate"},
        {"big", zipFixBuild({big}), "zip: member big declares 67108865 bytes, the limit is 67108864"},
        {"sizes", zipFixBuild({sizes}), "zip: stored member sizes has differing sizes"},
        {"outside", zipFixBuild({outside}), "zip: member outside data lies outside the archive"},
    };
    for (const Case& c : cases) {
        ZipArchive* zip = zipOpenMemory(c.bytes.data(), c.bytes.size());
        // Each archive must open: these faults are found only when the member is extracted, so one
        // bad member does not block the rest.
        ASSERT_NE(zip, nullptr) << c.what;
        std::string log = logged([&] { EXPECT_EQ(extract(zip, 0), "<refused>") << c.what; });
        EXPECT_TRUE(contains(log, c.message)) << c.what << ": " << log;
        zipClose(zip);
    }
    // The good archive still extracts after a refused member in the same one.
    std::string mixed = zipFixBuild({encrypted, {"fine", "bytes"}});
    ZipArchive* zip = zipOpenMemory(mixed.data(), mixed.size());
    ASSERT_NE(zip, nullptr);
    logged([&] { EXPECT_EQ(extract(zip, 0), "<refused>"); });
    EXPECT_EQ(extract(zip, 1), "bytes");
    zipClose(zip);
    EXPECT_EQ(zipCount(nullptr), 0);
    EXPECT_EQ(zipName(nullptr, 0), nullptr);
}

// Fails the Nth allocation counted from the moment it is armed.
int g_failAt = 0;
// Set back to 0 whenever the hook is armed, so that g_failAt counts from that moment.
int g_allocs = 0;
// Adds one before comparing, so the first allocation is number 1. It returns true for one
// allocation only, and those after it succeed.
bool failNth() { return ++g_allocs == g_failAt; }

TEST(ZipMemory, EveryAllocationMayFail) {
    TempDir dir;
    std::string text(5000, 'q');
    ASSERT_TRUE(writeFile(dir.file("q.txt"), text));
    ASSERT_TRUE(writeFile(dir.file("s.txt"), "stored"));
    ASSERT_EQ(fixtureRun({"zip", "-q", "-9", "a.zip", "q.txt"}, dir.path), 0);
    // Adds to the archive made by the line above, giving one deflated and one stored member.
    ASSERT_EQ(fixtureRun({"zip", "-q", "-0", "a.zip", "s.txt"}, dir.path), 0);
    std::string bytes = readFile(dir.file("a.zip"));
    bool opened = false;
    // Fails the first allocation, then the second, and so on until n is past the last one and the
    // archive opens. The bound of 20 ends the loop if it never does, which the check after the
    // loop reports.
    for (int n = 1; n < 20 && !opened; n++) {
        g_allocs = 0;
        g_failAt = n;
        zipSetAllocHook(failNth);
        ZipArchive* zip = nullptr;
        std::string log = logged([&] { zip = zipOpenMemory(bytes.data(), bytes.size()); });
        // The hook comes off before the checks, so later calls on the archive are not counted or
        // made to fail.
        zipSetAllocHook(nullptr);
        if (!zip) {
            EXPECT_TRUE(contains(log, "zip: out of memory")) << n << ": " << log;
            continue;
        }
        opened = true;
        EXPECT_GT(n, 4);  // the archive, its copy, its table and both names
        // Both members are tried, as the stored and the deflated one are unpacked differently. In
        // each case the first allocation of the extraction fails.
        for (int i = 0; i < 2; i++) {
            g_allocs = 0;
            g_failAt = 1;
            zipSetAllocHook(failNth);
            log = logged([&] { EXPECT_EQ(extract(zip, i), "<refused>"); });
            zipSetAllocHook(nullptr);
            EXPECT_TRUE(contains(log, "zip: out of memory for ")) << log;
        }
        // The same archive must still give the full text after both failures, so a failed
        // extraction leaves it unharmed.
        EXPECT_EQ(extract(zip, indexOf(zip, "q.txt")), text);
        zipClose(zip);
    }
    EXPECT_TRUE(opened);
}

}  // namespace
