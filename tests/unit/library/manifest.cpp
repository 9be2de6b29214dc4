// Install manifests: listing a game folder, the file format both ways, the
// reader's refusal of unsafe and damaged files, and the content hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "library/manifest.h"
#include "test_util.h"

namespace {

// Checks install manifests on real folders: a game folder is listed or written to a manifest file,
// and the file is read back or compared as text. The expected lines come from this file's own
// FNV-1a hash and formatter, so a mistake in the tested hash cannot confirm itself. Listed and
// Read each hold one manifest and free it at the end of their scope. The failure tests share one
// rule: a failed call gives an empty list and leaves the old manifest as it was. The allocation
// counter is global and is set back to 0 after each armed call.
uint64_t fnv(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Padded with zeros to 16 digits, and the 17th byte is for the terminator. The cast is needed
// because uint64_t may be a plain unsigned long, which does not match %llx.
std::string hex16(uint64_t v) {
    char text[17];
    snprintf(text, sizeof text, "%016llx", (unsigned long long)v);
    return text;
}

// One manifest line as the writer must produce it: hash, size in decimal, path. An empty file
// named A gives "cbf29ce484222325 0 A".
std::string line(const std::string& content, const std::string& path) {
    return hex16(fnv(content)) + " " + std::to_string(content.size()) + " " + path + "\n";
}

// Makes the root and then one folder per component; for "a/b" that is root, root/a and root/a/b.
// The results of mkdir are ignored, so folders that exist already are fine and a test can call it
// again to go deeper.
void mkdirs(const std::string& root, const std::string& relative) {
    std::string path = root;
    mkdir(root.c_str(), 0700);
    size_t start = 0;
    while (start < relative.size()) {
        size_t slash = relative.find('/', start);
        // The last component has no slash behind it and runs to the end of the text; start then
        // lands past the end and stops the loop.
        if (slash == std::string::npos) slash = relative.size();
        path += "/" + relative.substr(start, slash - start);
        mkdir(path.c_str(), 0700);
        start = slash + 1;
    }
}

std::vector<std::string> pathsOf(const Manifest& m) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < m.count; i++) out.push_back(m.entries[i].path);
    return out;
}

// Lists a folder and owns the result. The manifest starts zeroed, and it is freed whether or not
// the listing worked, so a test can leave early through a failed ASSERT.
struct Listed {
    Manifest m = {};
    bool ok = false;
    explicit Listed(const std::string& folder) { ok = manifestList(folder.c_str(), &m); }
    ~Listed() { manifestFree(&m); }
};

// The same for a manifest file: it is read on construction and freed at the end of the scope,
// which in a loop means once per round.
struct Read {
    Manifest m = {};
    bool ok = false;
    explicit Read(const std::string& path) { ok = manifestRead(path.c_str(), &m); }
    ~Read() { manifestFree(&m); }
};

// The line break belongs to the header: a file that ends right before it is refused.
const std::string kHeader = "vnt-ruvva manifest 1\n";

// Hashing no bytes returns the start value, and a hash is carried on by passing the last result in
// as the new start. That is what allows a file to be hashed block by block.
TEST(ManifestHash, KnownValuesBlocksAndFailures) {
    // FNV-1a 64 test values.
    EXPECT_EQ(manifestHashBytes(MANIFEST_HASH_START, "", 0), 0xcbf29ce484222325ull);
    EXPECT_EQ(manifestHashBytes(MANIFEST_HASH_START, "a", 1), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(manifestHashBytes(MANIFEST_HASH_START, "foobar", 6), 0x85944171f73967e8ull);

    TempDir dir;
    // Across the 64 KiB read blocks the hash is that of the whole content.
    std::string big(MANIFEST_HASH_BLOCK * 2 + 3, 0);
    // The length is two full blocks plus 3 bytes, so the last read is a short one. The bytes vary
    // (7, 138, 13 and so on), so that a lost or repeated piece would change the hash.
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 131 + 7);
    ASSERT_TRUE(writeFile(dir.file("big"), big));
    int ok = 1;
    EXPECT_EQ(fileHash(dir.file("big").c_str(), &ok), fnv(big));
    EXPECT_EQ(ok, 1);

    // Missing files, folders and FIFOs clear the flag; the FIFO does not block.
    mkfifo(dir.file("fifo").c_str(), 0600);
    for (const std::string& bad : {dir.file("missing"), dir.path, dir.file("fifo")}) {
        // Set before each call, so that the 0 left by the previous path cannot pass for a result
        // of this one.
        ok = 1;
        fileHash(bad.c_str(), &ok);
        EXPECT_EQ(ok, 0) << bad;
    }
}

// The lines are in byte order of the whole path, which puts the capital "A" before "a/c" and "b".
// An empty file still gets a line, with size 0.
TEST(ManifestWrite, SortedLinesWithSizesAndHashes) {
    TempDir dir;
    std::string game = dir.file("game");
    mkdirs(game, "a");
    ASSERT_TRUE(writeFile(game + "/b", "bee"));
    ASSERT_TRUE(writeFile(game + "/a/c", "sea!"));
    ASSERT_TRUE(writeFile(game + "/A", ""));
    mkdirs(game, "empty/deeper");  // folders alone give no lines
    std::string to = dir.file("7.manifest");
    ASSERT_TRUE(manifestWrite(game.c_str(), to.c_str()));
    EXPECT_EQ(readFile(to), kHeader + line("", "A") + line("sea!", "a/c") + line("bee", "b"));
    EXPECT_FALSE(pathExists(to + ".tmp"));

    Read back(to);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(pathsOf(back.m), (std::vector<std::string>{"A", "a/c", "b"}));
    EXPECT_EQ(back.m.entries[1].size, 4u);
    EXPECT_EQ(back.m.entries[1].hash, fnv("sea!"));
}

// An empty game folder is a success with nothing to list, while one that cannot be opened is a
// failure; a caller can tell the two apart by the result and by whether a file was made.
TEST(ManifestWrite, EmptyFolderGivesTheHeaderAlone) {
    TempDir dir;
    std::string game = dir.file("game");
    mkdir(game.c_str(), 0700);
    std::string to = dir.file("m");
    ASSERT_TRUE(manifestWrite(game.c_str(), to.c_str()));
    EXPECT_EQ(readFile(to), kHeader);
    Read back(to);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.m.count, 0u);
    // A folder that cannot be opened gives no manifest at all.
    EXPECT_FALSE(manifestWrite(dir.file("missing").c_str(), dir.file("m2").c_str()));
    EXPECT_FALSE(pathExists(dir.file("m2")));
}

TEST(ManifestWrite, AliasFilesAreLeftOut) {
    // A file is left out when its name is VNT in capitals, then exactly five digits, then either
    // the end or a dot with anything after it. The listed names each miss one part of that: four
    // or six digits, a letter after the digits, small letters, or letters in place of digits. The
    // rule is for files, so a folder with such a name is still entered.
    struct Case {
        const char* name;
        bool folder;
        bool listed;
    } cases[] = {
        {"VNT12345", false, false},     {"VNT00001.exe", false, false}, {"VNT12345.", false, false},
        {"VNT12345.tar.gz", false, false}, {"VNT1234", false, true},   {"VNT123456", false, true},
        {"VNT12345x", false, true},     {"vnt12345", false, true},      {"VNTabcde", false, true},
        {"VNT54321", true, true},  // a folder of that name is walked
    };
    TempDir dir;
    std::string game = dir.file("game");
    mkdir(game.c_str(), 0700);
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        if (c.folder) {
            mkdirs(game, c.name);
            ASSERT_TRUE(writeFile(game + "/" + c.name + "/inside", "x"));
            expected.push_back(std::string(c.name) + "/inside");
        } else {
            ASSERT_TRUE(writeFile(game + "/" + c.name, "x"));
            if (c.listed) expected.push_back(c.name);
        }
    }
    // The listing comes in byte order while the table does not, so the expected paths are sorted
    // the same way before they are compared.
    std::sort(expected.begin(), expected.end());
    Listed list(game);
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(pathsOf(list.m), expected);
}

// Links planted in the game folder are neither walked nor hashed, so nothing
// outside the folder reaches the listing; special files do not stall it.
TEST(ManifestWrite, LinksAndSpecialFilesStayOutside) {
    TempDir dir;
    std::string outside = dir.file("outside");
    mkdirs(outside, "deep");
    ASSERT_TRUE(writeFile(outside + "/secret", "outside data"));
    ASSERT_TRUE(writeFile(outside + "/deep/more", "more"));
    std::string game = dir.file("game");
    mkdirs(game, "sub");
    ASSERT_TRUE(writeFile(game + "/real", "r"));
    ASSERT_EQ(symlink(outside.c_str(), (game + "/tofolder").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret").c_str(), (game + "/sub/tofile").c_str()), 0);
    // Reading this one would never come to an end, so a listing that followed the link would hang.
    ASSERT_EQ(symlink("/dev/zero", (game + "/zero").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (game + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("..", (game + "/sub/up").c_str()), 0);  // a loop back up
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
    ASSERT_EQ(mkfifo((game + "/pipe").c_str(), 0600), 0);

    Listed list(game);
    ASSERT_TRUE(list.ok);
    // The folder sub holds only links, so nothing in it adds a line.
    EXPECT_EQ(pathsOf(list.m), (std::vector<std::string>{"real"}));
    std::string to = dir.file("m");
    ASSERT_TRUE(manifestWrite(game.c_str(), to.c_str()));
    // Following the link to the folder would have given a line ending in "tofolder/secret", so the
    // name must not appear in the text.
    EXPECT_EQ(readFile(to).find("secret"), std::string::npos);
}

TEST(ManifestWrite, PathLengthAndDepthLimits) {
    TempDir dir;
    // 511 bytes: two components of 255 and a one-byte file name.
    std::string a(255, 'a');
    // 253 bytes, so that the whole path comes to 255 + 1 + 253 + 1 + 1 = 511. A single name may
    // not be longer than 255 bytes on the usual file systems, so the length has to be spread over
    // folders.
    std::string b(253, 'b');
    std::string game = dir.file("long");
    mkdirs(game, a + "/" + b);
    std::string path511 = a + "/" + b + "/x";
    ASSERT_EQ(path511.size(), 511u);
    ASSERT_TRUE(writeFile(game + "/" + path511, "511"));
    std::string to = dir.file("m");
    ASSERT_TRUE(manifestWrite(game.c_str(), to.c_str()));
    {
        Read back(to);
        ASSERT_TRUE(back.ok);
        ASSERT_EQ(back.m.count, 1u);
        EXPECT_EQ(std::string(back.m.entries[0].path), path511);
    }
    // One byte more and the whole write fails; the old manifest stays.
    std::string before = readFile(to);
    // The path that is too long is not just left out. A manifest lacking one installed file would
    // make that file look like the player's own, so the write fails as a whole.
    ASSERT_TRUE(writeFile(game + "/" + a + "/" + b + "/yy", "512"));
    EXPECT_FALSE(manifestWrite(game.c_str(), to.c_str()));
    EXPECT_EQ(readFile(to), before);
    EXPECT_FALSE(pathExists(to + ".tmp"));

    // 32 nested folders are walked; a 33rd fails the write.
    std::string nest = dir.file("nest");
    std::string rel;
    // Gives "d/d/d" and so on, 32 levels of the same name with a slash in front of each but the
    // first.
    for (int i = 0; i < 32; i++) rel += (i ? "/" : "") + std::string("d");
    mkdirs(nest, rel);
    ASSERT_TRUE(writeFile(nest + "/" + rel + "/f", "deep"));
    {
        Listed list(nest);
        ASSERT_TRUE(list.ok);
        ASSERT_EQ(list.m.count, 1u);
        EXPECT_EQ(std::string(list.m.entries[0].path), rel + "/f");
    }
    // The extra folder is empty and would add no line, yet its depth alone makes the listing fail.
    // The file found higher up is dropped too, and the list ends up empty.
    mkdirs(nest, rel + "/d");
    Listed deeper(nest);
    EXPECT_FALSE(deeper.ok);
    EXPECT_EQ(deeper.m.count, 0u);
    EXPECT_EQ(deeper.m.entries, nullptr);
}

TEST(ManifestWrite, FailedCommitLeavesNoTemporary) {
    TempDir dir;
    std::string game = dir.file("game");
    mkdir(game.c_str(), 0700);
    ASSERT_TRUE(writeFile(game + "/f", "x"));
    // The rename cannot replace a folder that is not empty.
    std::string to = dir.file("target");
    mkdirs(dir.path, "target");
    ASSERT_TRUE(writeFile(to + "/keep", "keep"));
    // The temporary can be written here and only the rename fails, so this shows the clean-up
    // after a late failure.
    EXPECT_FALSE(manifestWrite(game.c_str(), to.c_str()));
    EXPECT_FALSE(pathExists(to + ".tmp"));
    EXPECT_EQ(readFile(to + "/keep"), "keep");
    // Something that is not a file stands at the temporary name: the old
    // manifest stays whole.
    std::string m = dir.file("m");
    ASSERT_TRUE(manifestWrite(game.c_str(), m.c_str()));
    std::string before = readFile(m);
    // With one more file the new manifest would differ from the old one, so equal bytes below mean
    // that nothing was replaced.
    ASSERT_TRUE(writeFile(game + "/g", "new file"));
    mkdirs(dir.path, "m.tmp");
    ASSERT_TRUE(writeFile(m + ".tmp/x", "x"));
    EXPECT_FALSE(manifestWrite(game.c_str(), m.c_str()));
    EXPECT_EQ(readFile(m), before);
    // No folder for the temporary.
    EXPECT_FALSE(manifestWrite(game.c_str(), dir.file("no/such/m").c_str()));
}

TEST(ManifestWrite, LinkAtTheTemporaryNameIsNotWrittenThrough) {
    TempDir dir;
    std::string game = dir.file("game");
    mkdir(game.c_str(), 0700);
    ASSERT_TRUE(writeFile(game + "/f", "x"));
    std::string victim = dir.file("victim");
    ASSERT_TRUE(writeFile(victim, "untouched"));
    std::string to = dir.file("m");
    ASSERT_EQ(symlink(victim.c_str(), (to + ".tmp").c_str()), 0);
    ASSERT_TRUE(manifestWrite(game.c_str(), to.c_str()));
    // This is the check that matters. Had the link been followed, the manifest would have landed
    // in the victim and reading the target might still have shown the right text.
    EXPECT_EQ(readFile(victim), "untouched");
    EXPECT_EQ(readFile(to), kHeader + line("x", "f"));
}

// What a removal does: list the folder again and look each file up; the
// player's files are the ones missing from the manifest or differing in size
// or content.
TEST(ManifestCompare, FindsThePlayersFiles) {
    TempDir dir;
    std::string game = dir.file("game");
    mkdirs(game, "saves");
    ASSERT_TRUE(writeFile(game + "/game.exe", "program"));
    ASSERT_TRUE(writeFile(game + "/setup.cfg", "sound=1"));
    ASSERT_TRUE(writeFile(game + "/data.dat", "levels"));
    ASSERT_TRUE(writeFile(game + "/saves/readme", "x"));
    std::string to = dir.file("m");
    ASSERT_TRUE(manifestWrite(game.c_str(), to.c_str()));

    // Both texts are 7 bytes long, so the size cannot tell them apart and only the hash gives the
    // change away.
    ASSERT_TRUE(writeFile(game + "/setup.cfg", "sound=2"));  // same size, new content
    ASSERT_TRUE(writeFile(game + "/data.dat", "levels+"));   // new size
    ASSERT_TRUE(writeFile(game + "/saves/slot1", "save"));   // new file
    ASSERT_EQ(unlink((game + "/saves/readme").c_str()), 0);   // gone: nothing to keep
    Read installed(to);
    ASSERT_TRUE(installed.ok);
    Listed now(game);
    ASSERT_TRUE(now.ok);
    std::vector<std::string> players;
    for (uint32_t i = 0; i < now.m.count; i++) {
        const ManifestEntry& e = now.m.entries[i];
        const ManifestEntry* was = manifestFind(&installed.m, e.path);
        // A null result means that the file was not there at installation. The unchanged game.exe
        // passes all three tests and is not collected, and the deleted readme is not in the new
        // listing at all.
        if (!was || was->size != e.size || was->hash != e.hash) players.push_back(e.path);
    }
    EXPECT_EQ(players, (std::vector<std::string>{"data.dat", "saves/slot1", "setup.cfg"}));
}

// Lists a folder, saves that list, and reads it back entry by entry. The names are out of order
// and include a blank, UTF-8 bytes, a leading dot and two dots within a name, which the format has
// to carry unchanged.
TEST(ManifestRead, RoundTripAndLookup) {
    TempDir dir;
    std::string game = dir.file("game");
    mkdirs(game, "data/sub");
    const char* names[] = {"z", "data/sub/\xc3\xa4.sav", "data/a b", "data/b", "Z", "data/sub/.hidden", "m..n"};
    int i = 0;
    // The sizes are 0, 7, 14 and so on up to 42. They all differ, so an entry paired with the
    // wrong path would be noticed.
    for (const char* name : names) ASSERT_TRUE(writeFile(game + "/" + name, std::string((size_t)(i++ * 7), 'q')));
    Listed list(game);
    ASSERT_TRUE(list.ok);
    std::string to = dir.file("m");
    ASSERT_TRUE(manifestSave(&list.m, to.c_str()));
    Read back(to);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.m.count, list.m.count);
    for (uint32_t k = 0; k < list.m.count; k++) {
        EXPECT_STREQ(back.m.entries[k].path, list.m.entries[k].path);
        EXPECT_EQ(back.m.entries[k].size, list.m.entries[k].size);
        EXPECT_EQ(back.m.entries[k].hash, list.m.entries[k].hash);
        EXPECT_EQ(manifestFind(&back.m, list.m.entries[k].path), &back.m.entries[k]);
    }
    // Near misses for the lookup: the empty text, folders, a path short of its last byte, and one
    // that sorts behind the last entry. Only a complete path may match.
    for (const char* absent : {"", "a", "data", "data/sub", "zz", "data/sub/\xc3\xa4.sa"})
        EXPECT_EQ(manifestFind(&back.m, absent), nullptr) << absent;
    EXPECT_EQ(manifestFind(nullptr, "z"), nullptr);
}

// The reader sorts what it reads and skips empty lines.
TEST(ManifestRead, UnsortedInputAndEmptyLines) {
    TempDir dir;
    std::string path = dir.file("m");
    // Between the two lines stand an empty line and one with only a carriage return. The last line
    // shows that a hash may have fewer than 16 digits and use capitals: 00FF is read as 255.
    ASSERT_TRUE(writeFile(path, kHeader + line("b", "b") + "\n\r\n" + line("a", "a") + "00FF 3 c\n"));
    Read back(path);
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(pathsOf(back.m), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(back.m.entries[2].hash, 0xffu);
    EXPECT_EQ(back.m.entries[2].size, 3u);
}

// Each path of a line against whether the reader takes the file.
TEST(ManifestRead, PathCases) {
    // Two dots are refused only as a whole component, so "a..b", "..a" and "..." are taken while
    // "a/.." is not. A leading slash, a backslash, a colon and control bytes are refused wherever
    // the table has them. The path is the rest of its line, so a blank in it is no separator.
    struct Case {
        std::string path;
        bool taken;
    } cases[] = {
        {"plain", true},
        {"a/b/c.txt", true},
        {"...", true},
        {"a..b", true},
        {"..a", true},
        {"a/..b/c", true},
        {".hidden", true},
        {"./a", true},
        {"with blank", true},
        {"\xc3\xa4\xc3\xb6", true},
        {"trailing/", true},
        {"", false},
        {"/x", false},
        {"/", false},
        {"..", false},
        {"../x", false},
        {"a/..", false},
        {"a/../b", false},
        {"a\\b", false},
        {"..\\x", false},
        {"c:x", false},
        {"C:/x", false},
        {"tab\there", false},
        {std::string("esc\x1b"), false},
        {std::string("del\x7f"), false},
        {std::string(511, 'p'), true},
        {std::string(512, 'p'), false},
    };
    TempDir dir;
    std::string path = dir.file("m");
    for (const Case& c : cases) {
        // A good line goes first, so a refused path must also throw away an entry already read:
        // the count is 2 or 0, never 1.
        ASSERT_TRUE(writeFile(path, kHeader + line("ok", "good") + "0123456789abcdef 5 " + c.path + "\n"));
        Read back(path);
        EXPECT_EQ(back.ok, c.taken) << "path [" << c.path << "]";
        EXPECT_EQ(back.m.count, c.taken ? 2u : 0u) << c.path;
        if (!c.taken) {
            EXPECT_EQ(back.m.entries, nullptr);
        }
        // The two checks differ in one case. The path of 512 bytes has nothing wrong in its
        // characters, so manifestPathSafe accepts it, and it is the reader's length limit of 511
        // that refuses the file.
        EXPECT_EQ(manifestPathSafe(c.path.c_str()), c.taken || c.path.size() == 512) << c.path;
    }
}

// Damaged files are refused whole.
TEST(ManifestRead, DamagedFiles) {
    std::string good = line("x", "x");
    // Some cases hang on one byte. The cut last line ends in a usable path, so only the missing
    // line break shows that something was lost. The size 18446744073709551615 is the largest
    // 64-bit number and is taken; one more overflows and is refused. The text with a NUL needs its
    // length of 23 given, or it would end at that byte.
    struct Case {
        const char* what;
        std::string text;
        bool taken;
    } cases[] = {
        {"crlf endings", "vnt-ruvva manifest 1\r\n" + hex16(1) + " 1 a\r\n", true},
        {"header alone", kHeader, true},
        {"empty file", "", false},
        {"header blank", "vnt-ruvva manifest 1 \n" + good, false},
        {"other version", "vnt-ruvva manifest 2\n" + good, false},
        {"header cut", "vnt-ruvva manifest 1", false},
        {"last line cut", kHeader + good + "0123456789abcdef 12 some/pa", false},
        {"line too long", kHeader + hex16(1) + " 1 " + std::string(560, 'x') + "\n", false},
        {"nul in a line", kHeader + std::string("0000000000000001 1 a\0b\n", 23), false},
        {"17 hex digits", kHeader + "00000000000000001 1 a\n", false},
        {"no hash", kHeader + " 1 a\n", false},
        {"not hex", kHeader + "xyz 1 a\n", false},
        {"two blanks", kHeader + "0001  1 a\n", false},
        {"no size", kHeader + "0001 a\n", false},
        {"negative size", kHeader + "0001 -1 a\n", false},
        {"size overflows", kHeader + "0001 18446744073709551616 a\n", false},
        {"largest size", kHeader + "0001 18446744073709551615 a\n", true},
        {"no path", kHeader + "0001 1\n", false},
        {"empty path", kHeader + "0001 1 \n", false},
        {"one bad line of many", kHeader + good + "0001 1 ../../etc/passwd\n" + line("y", "y"), false},
        {"binary", kHeader + std::string("\x01\x02\xff\n", 4), false},
    };
    TempDir dir;
    std::string path = dir.file("m");
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(path, c.text));
        Read back(path);
        EXPECT_EQ(back.ok, c.taken) << c.what;
        if (!c.taken) {
            EXPECT_EQ(back.m.count, 0u) << c.what;
        }
    }
    // Not a file at all: missing, a folder, a FIFO (which must not block).
    mkfifo(dir.file("fifo").c_str(), 0600);
    for (const std::string& other : {dir.file("missing"), dir.path, dir.file("fifo")}) {
        Read back(other);
        EXPECT_FALSE(back.ok) << other;
    }
}

// Uses a bare Manifest and not Read, because the same one has to go through two reads.
TEST(ManifestRead, FailedReadFreesWhatItHeld) {
    TempDir dir;
    std::string path = dir.file("m");
    ASSERT_TRUE(writeFile(path, kHeader + line("a", "a") + line("b", "b")));
    Manifest m = {};
    ASSERT_TRUE(manifestRead(path.c_str(), &m));
    ASSERT_EQ(m.count, 2u);
    // Reading into a filled manifest replaces it; a failure leaves it empty.
    EXPECT_FALSE(manifestRead(dir.file("missing").c_str(), &m));
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.entries, nullptr);
    manifestFree(&m);
}

// Every allocation of a read and of a listing may fail; each failure gives
// false, an empty list and, for a write, the old manifest untouched.
TEST(ManifestAlloc, EachFailurePoint) {
    TempDir dir;
    std::string game = dir.file("game");
    mkdirs(game, "s");
    std::string text = kHeader;
    for (int i = 0; i < 9; i++) {
        std::string name = (i % 2 ? "s/f" : "f") + std::to_string(i);
        ASSERT_TRUE(writeFile(game + "/" + name, name));
    }
    std::string to = dir.file("m");
    ASSERT_TRUE(writeFile(to, "old"));
    int failures = 0;
    // Lets the first allocation fail, then the second, and so on, until a write gets through
    // because it needs fewer than nth. The bound of 64 only keeps the loop finite: if no write
    // ever succeeded, the file would still hold "old" and the read after the loop would fail.
    for (int nth = 1; nth < 64; nth++) {
        manifestTestFailAlloc(nth);
        bool ok = manifestWrite(game.c_str(), to.c_str());
        // Disarmed before anything else runs, so that the counter cannot strike in the checks or
        // in a later test.
        manifestTestFailAlloc(0);
        if (ok) break;
        failures++;
        EXPECT_EQ(readFile(to), "old") << nth;
    }
    // At least one failure must have happened; otherwise the counter reached no allocation and the
    // loop proved nothing.
    EXPECT_GT(failures, 0);
    Read full(to);
    ASSERT_TRUE(full.ok);
    ASSERT_EQ(full.m.count, 9u);

    failures = 0;
    for (int nth = 1; nth < 64; nth++) {
        manifestTestFailAlloc(nth);
        // A new, empty manifest for each round, so the empty list checked after a failure is not
        // left over from the round before.
        Manifest m = {};
        bool ok = manifestRead(to.c_str(), &m);
        manifestTestFailAlloc(0);
        if (ok) {
            EXPECT_EQ(m.count, 9u);
            manifestFree(&m);
            break;
        }
        failures++;
        EXPECT_EQ(m.count, 0u);
        EXPECT_EQ(m.entries, nullptr);
    }
    EXPECT_GT(failures, 0);
}

TEST(ManifestAdd, PathAndCountLimits) {
    Manifest m = {};
    EXPECT_TRUE(manifestAdd(&m, std::string(511, 'a').c_str(), 1, 2));
    EXPECT_FALSE(manifestAdd(&m, std::string(512, 'a').c_str(), 1, 2));
    EXPECT_EQ(m.count, 1u);
    manifestFree(&m);
    // The list stops growing at its limit instead of wrapping its count.
    for (uint32_t i = 0; i < MANIFEST_ENTRIES_MAX; i++) ASSERT_TRUE(manifestAdd(&m, "p", i, i)) << i;
    EXPECT_FALSE(manifestAdd(&m, "p", 0, 0));
    EXPECT_EQ(m.count, MANIFEST_ENTRIES_MAX);
    manifestFree(&m);
}

}  // namespace
