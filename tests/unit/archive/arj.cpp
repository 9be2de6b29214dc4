// ARJ reader: archives made by the real tool with every method, and
// hand-built hostile ones.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "archive/arj.h"
#include "test_util.h"

namespace {

// Unpacks ARJ archives with arjExtract and checks the verdict, the exact message and the files
// left on disk. Archives come from two places: packTree runs the real tool over a fixture tree,
// and arjFixBuild assembles small ones whose header fields a test can falsify. Both arrive as
// strings and go through unpack, which returns the verdict and message together in this struct.
// The last test also installs a fault hook whose counters are globals, so they are reset before
// each run.
struct Unpacked {
    bool ok;
    std::string message;
};

// The buffer starts as "untouched", so a failure that leaves no reason shows up as that word
// instead of as stray bytes.
Unpacked unpack(const std::string& archive, const std::string& folder) {
    char message[ARJ_MESSAGE_SIZE] = "untouched";
    bool ok = arjExtract(archive.data(), archive.size(), folder.c_str(), message);
    return {ok, message};
}

// The tree packed with one method, by the real tool.
std::string packTree(const TempDir& dir, const std::string& method, const std::string& extra = "") {
    // The method is part of the file name, so archives of several methods can sit in one folder.
    // The caller must have made the src tree first.
    std::string archive = dir.file("packed" + method + ".arj");
    std::vector<std::string> argv = {"arj", "a", "-m" + method, "-r", "-y", "-i"};
    if (!extra.empty()) argv.push_back(extra);
    argv.push_back(archive);
    argv.push_back("*");
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a string. After a failed run the caller still gets what readFile returns.
    EXPECT_EQ(fixtureRun(argv, dir.file("src")), 0);
    return readFile(archive);
}

TEST(ArjExtract, EveryMethodUnpacksByteIdentical) {
    TempDir dir;
    fixtureMakeTree(dir.file("src"));
    for (const char* method : {"0", "1", "2", "3", "4"}) {
        std::string archive = packTree(dir, method);
        ASSERT_FALSE(archive.empty()) << method;
        std::string out = dir.file(std::string("out") + method);
        Unpacked r = unpack(archive, out);
        ASSERT_TRUE(r.ok) << method << ": " << r.message;
        std::string why;
        EXPECT_TRUE(fixtureTreesEqual(dir.file("src"), out, &why)) << method << ": " << why;
    }
}

TEST(ArjExtract, GarbledArchiveIsRefusedWithItsReason) {
    TempDir dir;
    fixtureMakeTree(dir.file("src"));
    std::string archive = packTree(dir, "1", "-gsecret");
    Unpacked r = unpack(archive, dir.file("out"));
    EXPECT_FALSE(r.ok);
    // Just the end of the message is compared, since the member named in front depends on the
    // order in which the tool stored the tree.
    EXPECT_NE(r.message.find(" is protected by a password"), std::string::npos) << r.message;
}

TEST(ArjExtract, FindsTheArchiveAfterAProgram) {
    TempDir dir;
    fixtureMakeTree(dir.file("src"));
    std::string archive = packTree(dir, "2");
    // Program bytes holding id pairs that are no header: a wrong size, a
    // wrong CRC, and a pair at the very end of a block.
    std::string program(300000, '\x90');
    // The two bytes after the pair are a little-endian size: 00 40 is 0x4000, or 16384, more than
    // an ARJ header may have. The explicit length 4 keeps the zero byte in the string.
    program.replace(1000, 4, std::string("\x60\xEA\x00\x40", 4));
    // Here the size 4 is plausible, so the CRC has to reject it. The literal is split because a,
    // b, c and d are hex digits and would otherwise join the \x00 escape.
    program.replace(5000, 8, std::string("\x60\xEA\x04\x00" "abcd", 8));
    // This pair touches the real header, giving 60 EA 60 EA. Read as a header, its size would be
    // 0xEA60, or 60000, so the search must resume right behind the false pair to meet the real
    // one.
    program += std::string("\x60\xEA", 2);
    Unpacked r = unpack(program + archive, dir.file("out"));
    ASSERT_TRUE(r.ok) << r.message;
    std::string why;
    EXPECT_TRUE(fixtureTreesEqual(dir.file("src"), dir.file("out"), &why)) << why;
}

TEST(ArjExtract, MainHeaderSearchStopsAfterEightMebibytes) {
    TempDir dir;
    std::string archive = arjFixBuild({{"a.txt", "hello"}});
    // A gap of more than 8 MiB before the first id pair ends the search.
    std::string far(ARJ_SEARCH_SPAN + 16, 'x');
    EXPECT_EQ(unpack(far + archive, dir.file("far")).message, "no ARJ archive was found");
    // A false pair inside the span starts a new search window from it.
    std::string chained(ARJ_SEARCH_SPAN - 100, 'x');
    chained += std::string("\x60\xEA\x01\x00", 4);
    // The false pair sits at span - 100 and the real header at 2 * span - 196. That is too far
    // from the start, but span - 96 from the false pair, so it is found if the window restarts
    // there.
    chained += std::string(ARJ_SEARCH_SPAN - 100, 'x');
    Unpacked r = unpack(chained + archive, dir.file("chained"));
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(dir.file("chained/a.txt")), "hello");
}

TEST(ArjExtract, NamesFromCodePage437) {
    TempDir dir;
    std::string archive = arjFixBuild({{"\x8E" "LB\\x\\..\\y.txt", "data"}});
    Unpacked r = unpack(archive, dir.path);
    ASSERT_FALSE(r.ok);  // the ".." is caught after conversion
    // The message carries the name as stored, with the byte 8E, and not its UTF-8 form.
    EXPECT_EQ(r.message, "unsafe member \x8E" "LB\\x\\..\\y.txt");
    archive = arjFixBuild({{"\x8E" "LB\\.\\y.txt", "data"}});
    r = unpack(archive, dir.path);
    ASSERT_TRUE(r.ok) << r.message;
    // 8E is A with diaeresis in code page 437, which is C3 84 in UTF-8. The "." component leaves
    // no trace in the path.
    EXPECT_EQ(readFile(dir.path + "/\xC3\x84LB/y.txt"), "data");
}

TEST(ArjExtract, ReasonsForDamagedAndUnsafeArchives) {
    ArjFixMember tooBig{"big.bin", "x"};
    tooBig.unpackedSize = (int64_t)ARJ_MEMBER_MAX + 1;
    ArjFixMember sizes{"sizes.bin", "abc"};
    // Method 0 stores data as is, so three packed bytes cannot give four unpacked ones.
    sizes.unpackedSize = 4;
    ArjFixMember badCrc{"crc.bin", "abc"};
    badCrc.crc = 1;
    ArjFixMember method7{"m7.bin", "abc"};
    method7.method = 7;
    ArjFixMember garbledDir{"folder", ""};
    garbledDir.type = 3;
    // Flag 1 marks the entry as garbled. The expected reason shows that this counts for folders as
    // well, ahead of the answer that the archive holds no files.
    garbledDir.flags = 1;
    ArjFixMember onlyDir{"folder", ""};
    onlyDir.type = 3;
    ArjFixMember garbage{"junk.bin", std::string(64, '\x55')};
    garbage.method = 1;
    garbage.unpackedSize = 1000;
    ArjFixMember fastGarbage = garbage;
    fastGarbage.method = 4;
    struct Case {
        const char* what;
        std::string archive;
        std::string reason;
    } cases[] = {
        {"nothing", "no archive here", "no ARJ archive was found"},
        {"only folders", arjFixBuild({onlyDir}), "the ARJ archive holds no files"},
        {"too big", arjFixBuild({tooBig}), "a file header is damaged"},
        {"stored sizes differ", arjFixBuild({sizes}), "sizes.bin could not be unpacked (method 0)"},
        {"bad crc", arjFixBuild({badCrc}), "crc.bin could not be unpacked (method 0)"},
        {"unknown method", arjFixBuild({method7}), "m7.bin could not be unpacked (method 7)"},
        {"garbled folder", arjFixBuild({garbledDir}), "folder is protected by a password"},
        {"parent", arjFixBuild({{"../evil.txt", "x"}}), "unsafe member ../evil.txt"},
        {"drive", arjFixBuild({{"c:evil", "x"}}), "unsafe member c:evil"},
        {"control", arjFixBuild({{"a\x01.txt", "x"}}), "unsafe member a\x01.txt"},
        {"empty name", arjFixBuild({{"", "x"}}), "unsafe member "},
        {"bad method 1 data", arjFixBuild({garbage}), "junk.bin could not be unpacked (method 1)"},
        {"bad method 4 data", arjFixBuild({fastGarbage}), "junk.bin could not be unpacked (method 4)"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Unpacked r = unpack(c.archive, dir.file("out"));
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.message, c.reason) << c.what;
        // Relative to out, "../evil.txt" would land here, directly in the temporary folder.
        EXPECT_FALSE(pathExists(dir.file("evil.txt"))) << c.what;
        // The CRC is known to be wrong only once the data has been unpacked, so this checks that
        // no file remains from such a member. The same goes for junk.bin.
        EXPECT_FALSE(pathExists(dir.file("out/crc.bin"))) << c.what;
        EXPECT_FALSE(pathExists(dir.file("out/junk.bin"))) << c.what;
    }
}

TEST(ArjExtract, DamageMidArchiveKeepsEarlierFiles) {
    TempDir dir;
    std::string archive = arjFixBuild({{"first.txt", "one"}, {"second.txt", "two"}});
    // Cut inside the second header: it no longer passes the header test.
    size_t second = archive.find("second.txt");
    std::string cut = archive.substr(0, second);
    Unpacked r = unpack(cut, dir.path);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "a file header is damaged");
    EXPECT_EQ(readFile(dir.file("first.txt")), "one");
    // A member whose data runs past the end is damaged too.
    std::string shortData = arjFixBuild({{"first.txt", "one"}});
    // The header of first.txt stays whole and still promises three bytes, but the archive now ends
    // before they do.
    shortData.resize(shortData.size() - 6);
    r = unpack(shortData, dir.file("short"));
    EXPECT_EQ(r.message, "a file header is damaged");
}

TEST(ArjExtract, RootedNamesStayInside) {
    // Normalising drops the empty first component, so the name is relative.
    TempDir dir;
    Unpacked r = unpack(arjFixBuild({{"/etc/evil", "x"}, {"\\\\server\\share.txt", "y"}}), dir.file("out"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(readFile(dir.file("out/etc/evil")), "x");
    EXPECT_EQ(readFile(dir.file("out/server/share.txt")), "y");
}

TEST(ArjExtract, FoldersAndOtherTypes) {
    TempDir dir;
    ArjFixMember folder{"made\\here", ""};
    folder.type = 3;
    // An unsafe folder is passed over and the run still succeeds, whereas an unsafe file name ends
    // it with a message.
    ArjFixMember unsafeFolder{"../outside", ""};
    unsafeFolder.type = 3;
    // Type 4 is neither file nor folder. Its two data bytes must still be stepped over, or the
    // header of f.txt behind it would not be found.
    ArjFixMember label{"volume", "zz"};
    label.type = 4;
    std::string archive = arjFixBuild({folder, unsafeFolder, label, {"made/here/f.txt", "f"}});
    Unpacked r = unpack(archive, dir.file("out"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(pathExists(dir.file("out/made/here")));
    EXPECT_EQ(readFile(dir.file("out/made/here/f.txt")), "f");
    EXPECT_FALSE(pathExists(dir.file("outside")));
    EXPECT_FALSE(pathExists(dir.file("out/volume")));
}

TEST(ArjExtract, NeverWritesThroughALinkInTheDestination) {
    TempDir dir;
    std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    // The link leads from out back to its parent, so following it would create escaped.txt beside
    // out. The name itself is harmless, which leaves the refusal to the writing step.
    ASSERT_EQ(symlink(dir.path.c_str(), (out + "/link").c_str()), 0);
    Unpacked r = unpack(arjFixBuild({{"link/escaped.txt", "x"}}), out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "link/escaped.txt could not be written");
    EXPECT_FALSE(pathExists(dir.file("escaped.txt")));
}

int g_failAt = 0;
int g_faults = 0;
// Counting comes before comparing, so calls are numbered from 1 and exactly one fails per run:
// with g_failAt 3, calls 1, 2 and 4 pass.
bool failNth() { return ++g_faults == g_failAt; }

TEST(ArjExtract, EveryAllocationAndOpenMayFail) {
    TempDir dir;
    fixtureMakeTree(dir.file("src"));
    std::string archive = packTree(dir, "1");
    bool succeeded = false;
    // Each turn fails one call later. Once n exceeds the number of hook calls in a run, nothing
    // fails and the loop ends; 40 is a bound in case that does not happen.
    for (int n = 1; n < 40 && !succeeded; n++) {
        // A failed run may leave some files behind, so each attempt gets a new folder and the
        // final comparison sees one run's output.
        std::string out = dir.file("out" + std::to_string(n));
        g_faults = 0;
        g_failAt = n;
        archiveSetFaultHook(failNth);
        Unpacked r = unpack(archive, out);
        // The hook is removed before the checks, so that it is not left installed when an
        // assertion or a later test runs.
        archiveSetFaultHook(nullptr);
        if (r.ok) {
            succeeded = true;
            EXPECT_GT(n, 10);  // the decoder, five buffers and five opens
            std::string why;
            EXPECT_TRUE(fixtureTreesEqual(dir.file("src"), out, &why)) << why;
        } else {
            bool expected = r.message == "out of memory" || r.message.find(" could not be written") != std::string::npos;
            EXPECT_TRUE(expected) << n << ": " << r.message;
        }
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace
