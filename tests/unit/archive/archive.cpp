// Shared archive helpers: member writes, code page 437 names, CRC-32 and the
// two member name rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "catalog/documents.h"
#include "test_util.h"

namespace {

bool isFolder(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(ArchiveFileWrite, MakesParentsAndWrites) {
    TempDir dir;
    ASSERT_TRUE(archiveFileWrite(dir.path.c_str(), "a/b/c", "hello", 5));
    EXPECT_TRUE(isFolder(dir.file("a")));
    EXPECT_TRUE(isFolder(dir.file("a/b")));
    EXPECT_EQ(fileMode(dir.file("a/b")), 0700);
    EXPECT_EQ(readFile(dir.file("a/b/c")), "hello");
    // Existing folders are no error, and the file is replaced whole.
    ASSERT_TRUE(archiveFileWrite(dir.path.c_str(), "a/b/c", "hi", 2));
    EXPECT_EQ(readFile(dir.file("a/b/c")), "hi");
    // Straight under the folder; no bytes make an empty file.
    ASSERT_TRUE(archiveFileWrite(dir.path.c_str(), "top", nullptr, 0));
    EXPECT_TRUE(pathExists(dir.file("top")));
    EXPECT_EQ(readFile(dir.file("top")), "");
}

TEST(ArchiveFileWrite, MakesAMissingDestination) {
    TempDir dir;
    std::string dest = dir.file("x/y/game");
    ASSERT_TRUE(archiveFileWrite(dest.c_str(), "f.txt", "1", 1));
    EXPECT_EQ(readFile(dest + "/f.txt"), "1");
}

TEST(ArchiveFileWrite, RefusesToLeaveTheFolder) {
    TempDir dir;
    std::string dest = dir.file("dest");
    std::string outside = dir.file("outside");
    ASSERT_EQ(mkdir(dest.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    // A link inside the destination is never followed, as a folder or a file.
    ASSERT_EQ(symlink(outside.c_str(), (dest + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/target").c_str(), (dest + "/file").c_str()), 0);
    EXPECT_FALSE(archiveFileWrite(dest.c_str(), "link/evil", "x", 1));
    EXPECT_FALSE(archiveFileWrite(dest.c_str(), "file", "x", 1));
    EXPECT_FALSE(archiveDirMake(dest.c_str(), "link/sub"));
    EXPECT_FALSE(archiveFileWrite(dest.c_str(), "../evil", "x", 1));
    EXPECT_FALSE(archiveFileWrite(dest.c_str(), "a/../../evil", "x", 1));
    EXPECT_FALSE(archiveFileWrite(dest.c_str(), "a/", "x", 1));
    EXPECT_FALSE(pathExists(outside + "/evil"));
    EXPECT_FALSE(pathExists(outside + "/target"));
    EXPECT_FALSE(pathExists(outside + "/sub"));
    EXPECT_FALSE(pathExists(dir.file("evil")));
    // A path that does not fit is refused, never written under a cut name.
    std::string longName(ARCHIVE_PATH_MAX, 'n');
    EXPECT_FALSE(archiveFileWrite(dest.c_str(), longName.c_str(), "x", 1));
}

TEST(ArchiveFileWrite, FailsWhenTheFileCannotBeMade) {
    TempDir dir;
    ASSERT_TRUE(archiveDirMake(dir.path.c_str(), "taken/inner"));
    EXPECT_TRUE(isFolder(dir.file("taken/inner")));
    EXPECT_FALSE(archiveFileWrite(dir.path.c_str(), "taken", "x", 1));
    ASSERT_TRUE(archiveFileWrite(dir.path.c_str(), "plain", "x", 1));
    EXPECT_FALSE(archiveFileWrite(dir.path.c_str(), "plain/child", "x", 1));
}

// Buffers on both sides of the huge-page size hold every byte asked for and
// go back with free(); a size that cannot be rounded up is refused.
TEST(ArchiveOutputAlloc, HoldsTheSizeAskedForOnEitherSide) {
    const uint64_t sizes[] = {0, 1, 4096, ARCHIVE_HUGE_OUTPUT - 1, ARCHIVE_HUGE_OUTPUT, ARCHIVE_HUGE_OUTPUT + 1,
                              3 * ARCHIVE_HUGE_PAGE + 12345};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        uint8_t* buffer = (uint8_t*)archiveOutputAlloc(size);
        ASSERT_NE(buffer, nullptr);
        if (size) {
            memset(buffer, 0x5A, size);
            EXPECT_EQ(buffer[0], 0x5A);
            EXPECT_EQ(buffer[size - 1], 0x5A);
        }
        if (size >= ARCHIVE_HUGE_OUTPUT) EXPECT_EQ((uintptr_t)buffer % ARCHIVE_HUGE_PAGE, 0u);
        free(buffer);
    }
    EXPECT_EQ(archiveOutputAlloc(UINT64_MAX), nullptr);
    EXPECT_EQ(archiveOutputAlloc(SIZE_MAX - ARCHIVE_HUGE_PAGE + 2), nullptr);
}

TEST(ArchiveCrc32, KnownValuesAndPieces) {
    EXPECT_EQ(archiveCrc32("abc", 3), 0x352441C2u);
    EXPECT_EQ(archiveCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(archiveCrc32("", 0), 0u);
    EXPECT_EQ(archiveCrc32(nullptr, 0), 0u);
    uint32_t crc = archiveCrc32Update(0, "1234", 4);
    crc = archiveCrc32Update(crc, "", 0);
    crc = archiveCrc32Update(crc, "56789", 5);
    EXPECT_EQ(crc, 0xCBF43926u);
}

TEST(ArchiveNameFromCp437, ConvertsAndStopsBelowTheBuffer) {
    char out[ARCHIVE_NAME_MAX];
    archiveNameFromCp437("\x8E" "LB", out);
    EXPECT_STREQ(out, "\xC3\x84LB");
    archiveNameFromCp437("a\x81\xDB", out);
    EXPECT_STREQ(out, "a\xC3\xBC\xE2\x96\x88");
    // 450 full blocks of three bytes each: 299 fit (897 bytes), the 300th
    // would reach 900 and is left out, and so is every later one.
    std::string blocks(450, '\xDB');
    archiveNameFromCp437(blocks.c_str(), out);
    EXPECT_EQ(strlen(out), 897u);
    // A shorter character after a left-out one still gets in.
    std::string mixed(299, '\xDB');
    mixed += "\xDB" "ab";
    archiveNameFromCp437(mixed.c_str(), out);
    EXPECT_EQ(strlen(out), 899u);
    EXPECT_EQ(out[897], 'a');
    EXPECT_EQ(out[898], 'b');
}

TEST(ArchiveNameNormalise, SplitsDropsAndJoins) {
    struct Case {
        const char* stored;
        const char* normal;
    } cases[] = {
        {"a\\b/./c", "a/b/c"}, {"//x//y//", "x/y"}, {"./.", ""}, {"", ""},
        {"a/../b", "a/../b"},  {"\\\\srv\\share", "srv/share"}, {".hidden/..x", ".hidden/..x"},
    };
    for (const Case& c : cases) {
        char out[ARCHIVE_NAME_MAX];
        size_t length = archiveNameNormalise(c.stored, out, sizeof out);
        EXPECT_STREQ(out, c.normal) << c.stored;
        EXPECT_EQ(length, strlen(c.normal));
    }
    // A component that does not fit is cut below the buffer size.
    char small[8];
    EXPECT_EQ(archiveNameNormalise("abc/defghij/k", small, sizeof small), 7u);
    EXPECT_STREQ(small, "abc/def");
    EXPECT_EQ(archiveNameNormalise("abcdef/x", small, sizeof small), 6u);
    EXPECT_STREQ(small, "abcdef");
}

TEST(ArchiveNameSafe, TheRule) {
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"a/../b", false}, {"..", false}, {"../x", false}, {"x/..", false}, {"a/..b", true},
        {"...x", true},    {"c:x", false}, {"Z:", false},  {"1:x", true},   {"dir/a:b", true},
        {"", false},       {"/etc", false}, {"a\tb", false}, {"a\x1f", false}, {"\xC3\xA4", true},
        {"plain.txt", true},
    };
    for (const Case& c : cases) EXPECT_EQ(archiveNameSafe(c.name), c.safe) << c.name;
}

TEST(TextCodePage, FoundByName) {
    EXPECT_EQ(textCodePageFind("437")->number, 437u);
    EXPECT_EQ(textCodePageFind(nullptr)->number, 437u);
    EXPECT_EQ(textCodePageFind("")->number, 437u);
    EXPECT_EQ(textCodePageFind("CP850")->number, 850u);
    EXPECT_EQ(textCodePageFind("ibm850")->number, 850u);
    EXPECT_EQ(textCodePageFind("865")->number, 865u);
    EXPECT_EQ(textCodePageFind("cp1252")->number, 1252u);
    StderrCapture capture;
    EXPECT_EQ(textCodePageFind("latin1")->number, 437u);
    EXPECT_NE(capture.take().find("documents: the encoding latin1 is not known and cp437 is used"),
              std::string::npos);
    // A few published points of each table.
    EXPECT_EQ(textCodePageFind("437")->map[0x84 - 0x80], 0x00E4);
    EXPECT_EQ(textCodePageFind("437")->map[0xDB - 0x80], 0x2588);
    EXPECT_EQ(textCodePageFind("850")->map[0x9B - 0x80], 0x00F8);
    EXPECT_EQ(textCodePageFind("865")->map[0x9B - 0x80], 0x00F8);
    EXPECT_EQ(textCodePageFind("865")->map[0xAF - 0x80], 0x00A4);
    EXPECT_EQ(textCodePageFind("1252")->map[0x80 - 0x80], 0x20AC);
    EXPECT_EQ(textCodePageFind("1252")->map[0xE4 - 0x80], 0x00E4);
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(textCodePageFind("1252")->map[b - 0x80], 0xFFFD);
}

}  // namespace

namespace {

// The folded CRC must agree with the plain bitwise definition at every
// length and alignment, and across pieces.
TEST(ArchiveCrc, FoldedMatchesBitwiseDefinition) {
    unsigned char data[300];
    for (int i = 0; i < 300; i++) data[i] = (unsigned char)(i * 131 + 7);
    auto bitwise = [](const unsigned char* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; i++) {
            c ^= p[i];
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        return ~c;
    };
    for (size_t offset = 0; offset < 8; offset++)
        for (size_t n = 0; n + offset <= 300; n += 13) {
            uint32_t want = bitwise(data + offset, n);
            EXPECT_EQ(archiveCrc32Update(0, data + offset, n), want) << offset << " " << n;
            size_t half = n / 3;
            EXPECT_EQ(archiveCrc32Update(archiveCrc32Update(0, data + offset, half), data + offset + half, n - half), want);
        }
    EXPECT_EQ(archiveCrc32("123456789", 9), 0xCBF43926u);  // the standard check value
}

}  // namespace
