// The Wine runtime's assembly steps run directly on the test thread: part
// unpacking with real zips and cabinets, pack digests, stamps, the 16-bit
// loader patch, write protection and the private display.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test_util.h"
#include "wine/assembly.h"
#include "wine/runtime.h"
#include "wine_runtime_fixtures.h"

namespace {

// Makes every missing folder on the way to path, cutting it at each slash and at its end: "/t/b"
// gives mkdir of "/t" (i = 2) and then "/t/b" (i = 4). Starting at 1 skips the leading slash, and
// results are ignored because a prefix that exists already is no error here.
void makeDirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
}

// A runtime over a temporary data folder with test tables whose rows name
// the given bytes.
struct AssemblyFixture : ::testing::Test {
    TempDir dir;
    WineRuntime rt{};
    // Each row holds plain pointers into names and digests below, so those are fixed arrays that
    // live as long as the fixture. A row must be filled again after its strings change, as hold
    // does.
    RuntimeSource sources[WINE_SOURCE_ROWS] = {};
    std::string names[WINE_SOURCE_ROWS];
    std::string digests[WINE_SOURCE_ROWS];
    // The tables are handed over as a pointer to this vector's storage, so the rows are kept here
    // and not in a test's temporary list.
    std::vector<PackFile> pack;
    std::vector<std::string> packDigests;  // stable storage for pack rows

    // Init fills in rt.folder, so the folder can be made only after it. Tests plant links and
    // stamps straight into that folder, so it has to stand before they start.
    void SetUp() override {
        wineRuntimeInit(&rt, dir.path.c_str(), nullptr);
        mkdir(rt.folder, 0700);
    }
    // The tables still point into this fixture's members, which are destroyed after TearDown.
    // Clearing them last keeps the next test from reading rows of a dead fixture.
    void TearDown() override {
        wineRuntimeShutdown(&rt);
        wineRuntimeSetTables(nullptr, nullptr, 0);
    }
    std::string runtimePath(const std::string& rel) { return std::string(rt.folder) + "/" + rel; }
    // Puts bytes into the runtime as if row had been downloaded: the source row gets the matching
    // size and digest, and the data a heap copy. The strings are stored first, because the row
    // takes their c_str pointers. The same row can be held again, since the old buffer is freed
    // before the new one is made.
    void hold(int row, const std::string& name, const std::string& bytes) {
        names[row] = name;
        digests[row] = wineFixtureSha256(bytes);
        sources[row] = {names[row].c_str(), "/x", bytes.size(), digests[row].c_str()};
        free(rt.data[row]);
        // One byte more than needed, so that empty content does not ask malloc for zero bytes,
        // which may give null.
        rt.data[row] = (uint8_t*)malloc(bytes.size() + 1);
        memcpy(rt.data[row], bytes.data(), bytes.size());
        rt.dataSize[row] = bytes.size();
    }
    void usePack(const std::vector<PackFile>& rows) {
        pack = rows;
        wineRuntimeSetTables(sources, pack.data(), (int)pack.size());
    }
    // Runs one assembly step to its end on the calling thread and returns its verdict; the reason
    // for a failure stays in rt.error. The tables are set again here because a test that calls
    // only hold has never installed them. An empty pack goes in as null with count 0.
    bool assemble(uint32_t state, uint32_t step) {
        wineRuntimeSetTables(sources, pack.empty() ? nullptr : pack.data(), (int)pack.size());
        rt.state = state;
        rt.step = step;
        // Cleared so that the check after the call proves this run reported its end, not an
        // earlier one.
        rt.threadDone = 0;
        wineAssemble(&rt);
        EXPECT_EQ(rt.threadDone, 1u);
        return rt.threadOk == 1;
    }
};

// Unpacks the same build twice. The second run has to replace the folder as a whole, yet carry the
// dates of wine.inf over from the old one.
TEST_F(AssemblyFixture, BuildUnpacksWithModesStampAndKeptInfTimes) {
    std::string zip = wineFixtureBuild(dir.path, false);
    ASSERT_FALSE(zip.empty());
    hold(0, "build.zip", zip);
    // A first unpack, then an old wine.inf date that a second unpack keeps.
    ASSERT_TRUE(assemble(WINE_UNPACKING, WINE_PART_WOW64)) << rt.error;
    std::string inf = runtimePath("wine-11.22-wow64/share/wine/wine.inf");
    // utimensat takes the access time first and the modification time second. The two differ, so a
    // mix-up of them would show in the checks below.
    struct timespec old[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, inf.c_str(), old, 0), 0);
    writeFile(runtimePath("wine-11.22-wow64/stale-file"), "old");
    ASSERT_TRUE(assemble(WINE_UNPACKING, WINE_PART_WOW64)) << rt.error;
    struct stat st;
    ASSERT_EQ(stat(inf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    // A file that is not in the zip is gone, so the second unpack did not simply write over the
    // old tree.
    EXPECT_FALSE(pathExists(runtimePath("wine-11.22-wow64/stale-file")));
    EXPECT_EQ(fileMode(runtimePath("wine-11.22-wow64/bin/wine")), 0755);
    EXPECT_EQ(fileMode(runtimePath("wine-11.22-wow64/bin/wineserver")), 0755);
    EXPECT_EQ(fileMode(runtimePath("wine-11.22-wow64/lib/wine/x86_64-unix/wine-preloader")), 0755);
    // Programs and the preloader get 0755, while libraries and data files get 0644.
    EXPECT_EQ(fileMode(runtimePath("wine-11.22-wow64/lib/wine/x86_64-unix/ntdll.so")), 0644);
    EXPECT_EQ(fileMode(runtimePath("wine-11.22-wow64/share/wine/wine.inf")), 0644);
    EXPECT_TRUE(wineRuntimePartDone(&rt, WINE_PART_WOW64));
    uint32_t done = 0, total = 0;
    wineAssemblyProgress(&done, &total);
    EXPECT_EQ(total, 6u);
    EXPECT_EQ(done, 6u);
}

TEST_F(AssemblyFixture, UnsafeMemberFailsWithoutStampAndWritesNothingOutside) {
    // A zip member that climbs out of the build folder.
    std::string zip = wineFixtureZip(dir.path, {{"bin/wine", "x"}, {"evil", "boom"}});
    ASSERT_FALSE(zip.empty());
    // Both names are four bytes long, so the swap leaves all lengths and offsets in the zip valid.
    // The zip checksum covers a member's data and not its name, so the member name is the one
    // thing left to refuse.
    size_t at = zip.find("evil");
    while (at != std::string::npos) {  // both the local and the central name
        zip.replace(at, 4, "../e");
        at = zip.find("evil", at + 4);
    }
    hold(0, "build.zip", zip);
    EXPECT_FALSE(assemble(WINE_UNPACKING, WINE_PART_WOW64));
    EXPECT_NE(rt.error[0], 0);
    // From inside wine-11.22-wow64 the name "../e" leads here, to the runtime folder itself.
    EXPECT_FALSE(pathExists(runtimePath("e")));
    EXPECT_FALSE(pathExists(runtimePath("wine-11.22-wow64.done")));
    // The good member bin/wine is not left behind either: one refused member costs the whole build
    // folder.
    EXPECT_FALSE(pathExists(runtimePath("wine-11.22-wow64")));
    EXPECT_FALSE(wineRuntimePartDone(&rt, WINE_PART_WOW64));
}

// Links stand where the build folder, the pack folder and the stamp's temporary file belong. The
// assembly must put real folders and files in their place and leave the links' targets as they
// were.
TEST_F(AssemblyFixture, PlantedLinksInTheRuntimeFolderAreNotFollowed) {
    TempDir outside;
    ASSERT_EQ(symlink(outside.path.c_str(), runtimePath("wine-11.22-wow64").c_str()), 0);
    ASSERT_EQ(symlink(outside.path.c_str(), runtimePath("pack").c_str()), 0);
    std::string victim = outside.path + "/victim";
    writeFile(victim, "keep");
    // Opening this temporary name for writing would follow the link and overwrite the victim,
    // which the check for "keep" below would catch.
    ASSERT_EQ(symlink(victim.c_str(), runtimePath("wine-11.22-wow64.done.tmp").c_str()), 0);
    hold(0, "build.zip", wineFixtureBuild(dir.path, false));
    ASSERT_TRUE(assemble(WINE_UNPACKING, WINE_PART_WOW64)) << rt.error;
    std::string sf = "sound";
    hold(3, "sound.sf2", sf);
    // With both the inner cabinet and the member left empty, the held file itself becomes the pack
    // file. The digest pointer is taken after hold, which has just assigned that string.
    usePack({{"soundfont/GeneralUser-GS.sf2", 3, "", "", digests[3].c_str()}});
    ASSERT_TRUE(assemble(WINE_UNPACKING, WINE_PART_PACK)) << rt.error;
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link that was left in place and report
    // a folder either way.
    ASSERT_EQ(lstat(runtimePath("wine-11.22-wow64").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(lstat(runtimePath("pack").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(pathExists(outside.path + "/bin"));
    EXPECT_FALSE(pathExists(outside.path + "/soundfont"));
    EXPECT_EQ(readFile(runtimePath("pack/soundfont/GeneralUser-GS.sf2")), sf);
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_TRUE(wineRuntimePartDone(&rt, WINE_PART_WOW64));
}

// Covers three ways to a pack file: a cabinet behind other bytes, a cabinet inside a cabinet, and
// a zip member. In each row the target comes first, then the source row, the inner cabinet, the
// member and the digest of the unpacked bytes.
TEST_F(AssemblyFixture, PackTakesMembersOutOfZipsCabinetsAndNestedCabinets) {
    std::string dll = "d3drm bytes", mfc = "mfc42 bytes", cncs = "cncs bytes";
    std::string inner = wineFixtureCab(dir.path, {{"mfc42.dll", mfc}, {"other.dll", "o"}});
    ASSERT_FALSE(inner.empty());
    // A program with a cabinet inside: some bytes in front of it.
    hold(12, "DX81NTger.exe", "MZ-stub-" + wineFixtureCab(dir.path, {{"readme.txt", "r"}, {"D3DRM.DLL", dll}}));
    hold(13, "VC6RedistSetup_deu.exe", wineFixtureCab(dir.path, {{"vcredist.exe", inner}}));
    hold(14, "AbNormal Guy.zip", wineFixtureZip(dir.path, {{"AbNormal Guy/CNCS32.dll", cncs}}));
    // Named strings, because the rows keep only their c_str pointers and a temporary would be gone
    // before the assembly reads them.
    std::string dDll = wineFixtureSha256(dll), dMfc = wineFixtureSha256(mfc), dCncs = wineFixtureSha256(cncs);
    // The first cabinet stores D3DRM.DLL while the row asks for d3drm.dll, so cabinet members are
    // matched without regard to case. The second row first takes vcredist.exe out of source 13 and
    // then opens that as a cabinet of its own.
    usePack({{"dx81/d3drm.dll", 12, "", "d3drm.dll", dDll.c_str()},
             {"msvc/mfc42.dll", 13, "vcredist.exe", "mfc42.dll", dMfc.c_str()},
             {"mirror-dlls/CNCS32.dll", 14, "", "AbNormal Guy/CNCS32.dll", dCncs.c_str()}});
    ASSERT_TRUE(assemble(WINE_UNPACKING, WINE_PART_PACK)) << rt.error;
    EXPECT_EQ(readFile(runtimePath("pack/dx81/d3drm.dll")), dll);
    EXPECT_EQ(readFile(runtimePath("pack/msvc/mfc42.dll")), mfc);
    EXPECT_EQ(readFile(runtimePath("pack/mirror-dlls/CNCS32.dll")), cncs);
    EXPECT_TRUE(wineRuntimePartDone(&rt, WINE_PART_PACK));
}

TEST_F(AssemblyFixture, PackFailuresNameTheirCauseAndLeaveNoStamp) {
    std::string good = "good bytes";
    hold(14, "AbNormal Guy.zip", wineFixtureZip(dir.path, {{"AbNormal Guy/CNCS32.dll", good}}));
    hold(12, "DX81NTger.exe", wineFixtureCab(dir.path, {{"other.dll", "o"}}));
    hold(13, "VC6RedistSetup_deu.exe", "not a cabinet at all");
    // dGood is the true digest of the zip's member and dWrong a well-formed digest of other bytes.
    // The first case therefore gets as far as hashing and fails only there.
    std::string dGood = wineFixtureSha256(good), dWrong = wineFixtureSha256("other");
    // One pack row with the exact error it must give. The second case asks for CNCS32.dll without
    // its folder, which shows that a zip member needs its full stored name. The last one names an
    // inner cabinet that the outer one lacks, so the error speaks of vcredist.exe and not of
    // mfc42.dll.
    struct Case {
        PackFile row;
        std::string error;
    } cases[] = {
        {{"mirror-dlls/CNCS32.dll", 14, "", "AbNormal Guy/CNCS32.dll", dWrong.c_str()},
         "mirror-dlls/CNCS32.dll from AbNormal Guy.zip has hash " + dGood + ", not the checked one"},
        {{"mirror-dlls/CNCS32.dll", 14, "", "CNCS32.dll", dGood.c_str()}, "AbNormal Guy.zip holds no CNCS32.dll"},
        {{"dx81/d3drm.dll", 12, "", "d3drm.dll", dGood.c_str()}, "the cabinet holds no d3drm.dll"},
        {{"msvc/mfc42.dll", 12, "vcredist.exe", "mfc42.dll", dGood.c_str()}, "the cabinet holds no vcredist.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        usePack({c.row});
        EXPECT_FALSE(assemble(WINE_UNPACKING, WINE_PART_PACK));
        EXPECT_EQ(std::string(rt.error), c.error);
        EXPECT_FALSE(wineRuntimePartDone(&rt, WINE_PART_PACK));
        // The target must be absent as well, so bytes with a wrong hash are not left in the pack
        // folder.
        EXPECT_FALSE(pathExists(runtimePath("pack/") + c.row.target));
    }
    // A cabinet that cannot be read fails with the reader's own reason.
    usePack({{"msvc/mfc42.dll", 13, "vcredist.exe", "mfc42.dll", dGood.c_str()}});
    EXPECT_FALSE(assemble(WINE_UNPACKING, WINE_PART_PACK));
    EXPECT_NE(rt.error[0], 0);
    // A broken cabinet must not be reported as one that merely lacks the member.
    EXPECT_EQ(std::string(rt.error).find("the cabinet holds no"), std::string::npos);
}

TEST_F(AssemblyFixture, MonoIsWrittenAsAPlainFileAndOtherPartsAreRefused) {
    hold(2, "wine-mono-11.3.0-x86.msi", "msi bytes");
    ASSERT_TRUE(assemble(WINE_UNPACKING, WINE_PART_MONO)) << rt.error;
    EXPECT_EQ(readFile(runtimePath("wine-mono-11.3.0-x86.msi")), "msi bytes");
    EXPECT_TRUE(wineRuntimePartDone(&rt, WINE_PART_MONO));
    // 7 is no part this system makes. The step has to fail with a text of its own.
    EXPECT_FALSE(assemble(WINE_UNPACKING, 7));
    EXPECT_NE(std::string(rt.error).find("is not made on this system"), std::string::npos);
    // Any state other than unpacking or making a folder ends at once, well.
    EXPECT_TRUE(assemble(WINE_IDLE, 0));
}

// The loader is a 32-bit ELF file whose interpreter path must lead to the ld-linux.so.2 inside
// this build. The new path goes into the file's gap at 0x1000, and the interpreter's program
// header is turned to it.
TEST_F(AssemblyFixture, FullBuildLoaderIsPointedAtItsOwnLibraries) {
    hold(1, "full.zip", wineFixtureBuild(dir.path, true, true));
    ASSERT_TRUE(assemble(WINE_UNPACKING, WINE_PART_FULL)) << rt.error;
    std::string elf = readFile(runtimePath("wine-11.22-full/lib/wine/i386-unix/wine"));
    std::string interp = runtimePath("wine-11.22-full/lib32/ld-linux.so.2");
    ASSERT_EQ(elf.size(), 0x1200u);
    // Built from a char pointer, so the text ends at the first zero byte. This also checks that
    // the path was written with its terminator.
    EXPECT_EQ(std::string(&elf[0x1000]), interp);
    // Reads a little-endian 32-bit field. The cast to uint8_t comes first because a plain char
    // above 0x7F could be sign-extended and spoil the higher bytes.
    auto u32 = [&](size_t at) {
        return (uint32_t)(uint8_t)elf[at] | (uint32_t)(uint8_t)elf[at + 1] << 8 | (uint32_t)(uint8_t)elf[at + 2] << 16 |
               (uint32_t)(uint8_t)elf[at + 3] << 24;
    };
    // A 32-bit ELF header takes 52 bytes and each program header 32, so the second entry starts at
    // 84. Within it +4 is the file offset, +8 and +12 the virtual and physical address, +16 and
    // +20 the size in the file and in memory.
    size_t ph = 52 + 32;  // the interpreter entry
    EXPECT_EQ(u32(ph + 4), 0x1000u);
    EXPECT_EQ(u32(ph + 8), 0x2000u);
    EXPECT_EQ(u32(ph + 12), 0x2000u);
    // The size counts the terminating zero, as the ELF interpreter segment requires.
    EXPECT_EQ(u32(ph + 16), interp.size() + 1);
    EXPECT_EQ(u32(ph + 20), interp.size() + 1);
    EXPECT_EQ(fileMode(runtimePath("wine-11.22-full/lib/wine/i386-unix/wine")), 0755);
    EXPECT_EQ(fileMode(runtimePath("wine-11.22-full/lib32/ld-linux.so.2")), 0755);
    EXPECT_TRUE(wineRuntimePartDone(&rt, WINE_PART_FULL));

    hold(1, "full.zip", wineFixtureBuild(dir.path, true, false));
    EXPECT_FALSE(assemble(WINE_UNPACKING, WINE_PART_FULL));
    EXPECT_STREQ(rt.error, "the 16-bit Wine loader could not be pointed at its own libraries");
    // The success above had left a stamp, so this also checks that the failed second run does not
    // pass for done.
    EXPECT_FALSE(wineRuntimePartDone(&rt, WINE_PART_FULL));
}

TEST_F(AssemblyFixture, LoaderChecksRefuseMalformedFiles) {
    std::string build = dir.path + "/b";
    std::string good = wineFixtureElf(true);
    makeDirs(build + "/lib/wine/i386-unix");
    // Copies the good loader and changes a single byte, so that each refusal comes from the one
    // field named in its case.
    auto with = [&](size_t at, char value) {
        std::string e = good;
        e[at] = value;
        return e;
    };
    // Offsets follow the 32-bit ELF layout: 4 is the class, 5 the byte order, 42 the program
    // header size and 44 their count. A count of 255 would put the table's end at 52 + 255 * 32 =
    // 8212. The entries at 52 + 32 and 52 + 64 lose their type to 4, a note. Setting byte 6 of the
    // third entry adds 0x100000 to its file offset, and the byte at 0x1003 occupies the gap meant
    // for the path.
    struct Case {
        const char* what;
        std::string elf;
    } cases[] = {
        {"short", good.substr(0, 52)},
        {"no magic", with(1, 'X')},
        {"64-bit", with(4, 2)},
        {"big-endian", with(5, 2)},
        {"entry size", with(42, 40)},
        {"table outside", with(44, (char)0xFF)},
        {"no interpreter", with(52 + 32, 4)},
        {"one loadable", with(52 + 64, 4)},
        {"second beyond the file", with(52 + 64 + 6, 0x10)},
        {"no gap", with(0x1003, 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeFile(build + "/lib/wine/i386-unix/wine", c.elf));
        EXPECT_FALSE(wineLoaderRepoint(build.c_str()));
        // A refused loader stays as it was, byte for byte, so the checks must all come before the
        // first write.
        EXPECT_EQ(readFile(build + "/lib/wine/i386-unix/wine"), c.elf);
    }
    // The unchanged loader is accepted, which shows that the refusals above were caused by the
    // changed bytes.
    writeFile(build + "/lib/wine/i386-unix/wine", good);
    EXPECT_TRUE(wineLoaderRepoint(build.c_str()));
}

// The two pack lists differ in one digest alone. That must change the pack's stamp and leave the
// stamp of the Wine build as it was.
TEST_F(AssemblyFixture, StampsFollowTheirSourcesAndPackList) {
    std::string a = "a", b = "b";
    hold(3, "s.sf2", a);
    std::string dA = wineFixtureSha256(a), dB = wineFixtureSha256(b);
    usePack({{"soundfont/x.sf2", 3, "", "", dA.c_str()}});
    // A stamp is 64 characters and a terminating zero.
    char pack1[65], wow1[65], pack2[65], wow2[65];
    wineRuntimeStamp(WINE_PART_PACK, pack1);
    wineRuntimeStamp(WINE_PART_WOW64, wow1);
    usePack({{"soundfont/x.sf2", 3, "", "", dB.c_str()}});
    wineRuntimeStamp(WINE_PART_PACK, pack2);
    wineRuntimeStamp(WINE_PART_WOW64, wow2);
    EXPECT_STRNE(pack1, pack2);
    EXPECT_STREQ(wow1, wow2);
    EXPECT_EQ(strlen(pack1), 64u);

    // The done test reads the first 64 bytes of the stamp file.
    std::string path = runtimePath("pack.done");
    // The second list is still in force, so pack2 is the valid stamp. Text after its 64 characters
    // does not matter, but 63 characters, the former list's stamp or an empty file mean that the
    // part must be made again.
    struct Case {
        std::string content;
        bool done;
    } cases[] = {{pack2, true}, {std::string(pack2) + "\ntrailing", true},
                 {std::string(pack2, 63), false}, {pack1, false}, {"", false}};
    for (const Case& c : cases) {
        writeFile(path, c.content);
        EXPECT_EQ(wineRuntimePartDone(&rt, WINE_PART_PACK), c.done) << c.content;
    }
}

TEST_F(AssemblyFixture, WriteProtectClearsWriteBitsOfFilesOnly) {
    std::string root = dir.path + "/tree";
    makeDirs(root);
    writeFile(root + "/a", "a");
    mkdir((root + "/sub").c_str(), 0700);
    writeFile(root + "/sub/b", "b");
    // Set with chmod because the mode given when a file is created is cut by the umask.
    chmod((root + "/a").c_str(), 0666);
    chmod((root + "/sub/b").c_str(), 0755);
    std::string outside = dir.path + "/outside";
    writeFile(outside, "o");
    chmod(outside.c_str(), 0644);
    symlink(outside.c_str(), (root + "/link").c_str());
    wineWriteProtect(root.c_str());
    EXPECT_EQ(fileMode(root + "/a"), 0444);
    EXPECT_EQ(fileMode(root + "/sub/b"), 0555);
    // Folders keep their write bit, so entries can still be added and removed in the protected
    // tree.
    EXPECT_EQ(fileMode(root + "/sub"), 0700);
    // chmod follows links, so a walk that did not skip them would have changed this file to 0444.
    EXPECT_EQ(fileMode(outside), 0644);
}

TEST_F(AssemblyFixture, PrivateDisplayWritesACookieFileAndStops) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
    WineDisplay display;
    ASSERT_TRUE(wineXvfbStart(&display, dir.path.c_str()));
    EXPECT_GT(display.pid, 0);
    EXPECT_EQ(display.name[0], ':');
    // Never a number a desktop may take (the low ones), even when free.
    EXPECT_GE(atoi(display.name + 1), 100) << display.name;
    EXPECT_EQ(std::string(display.xauth), dir.path + "/wine-" + std::to_string(getpid()) + ".xauth");
    EXPECT_EQ(fileMode(display.xauth), 0600);
    std::string entry = readFile(display.xauth);
    // The length is given because the text holds zero bytes. Two bytes each go to the family
    // 0xFFFF (any host), an empty address and an empty display number; then come the name's length
    // 0x12 = 18, the 18 letters and the cookie's length 0x10 = 16. That is 8 + 18 + 2 = 28 bytes,
    // all numbers big-endian.
    std::string head("\xFF\xFF\0\0\0\0\0\x12MIT-MAGIC-COOKIE-1\0\x10", 28);
    ASSERT_EQ(entry.size(), head.size() + 16);
    EXPECT_EQ(entry.substr(0, head.size()), head);
    // The file reads as an X authority file.
    RunResult probe = runProgram({"/usr/bin/xauth", "-f", display.xauth, "list"}, {}, 10);
    EXPECT_EQ(probe.status, 0);
    EXPECT_NE(probe.out.find("MIT-MAGIC-COOKIE-1"), std::string::npos);
    // The process id and the path are copied out first, because they are needed after the display
    // has been stopped.
    pid_t pid = display.pid;
    std::string xauth = display.xauth;
    wineXvfbStop(&display);
    EXPECT_FALSE(pathExists(xauth));
    // Signal 0 only asks whether the process exists. A child that ended but was not waited for
    // would still answer, so this also shows that the stop reaps it.
    EXPECT_NE(kill(pid, 0), 0);
}

}  // namespace
