// Per-game Wine folders, run for real against stand-in Wine builds whose
// programs record their calls in "<runtime>/calls.log".
#include <gtest/gtest.h>

#include <algorithm>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "install/install.h"
#include "install/wine_folder.h"
#include "test_util.h"
#include "wine/prefix.h"
#include "wine/runtime.h"
#include "wine_runtime_fixtures.h"

namespace {

// Returns where a link points without following it, or "" when path is no link or is missing.
// readlink writes no terminating zero, so the text is built from the returned length.
std::string linkText(const std::string& path) {
    char buffer[1400];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return "";
    return std::string(buffer, (size_t)n);
}

// Uses lstat, so a link whose target is missing counts as a link too.
bool isLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// True for a real folder only. A link to a folder gives false, which the Desktop checks rely on to
// tell the two apart.
bool isDir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Used to tell sharing from copying: two names with the same inode on one file system are one
// file, while a copy has its own. Gives 0 when nothing is there.
ino_t inode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Moves on by one character after each hit, so overlapping hits count as well: "aa" is found twice
// in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The registry file writes each backslash doubled and C++ doubles it again, so four here are two
// in the file. The last two lines only resemble the folder settings, one by a longer name and one
// by its leading space, and must come through unchanged.
const char kSystemReg[] =
    "WINE REGISTRY Version 2\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1700000000\n"
    "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\n"
    "\"CommonFilesDir (x86)\"=\"C:\\\\Program Files (x86)\\\\Common Files\"\n"
    "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
    "\"ProgramFilesDir (x86)\"=\"C:\\\\Program Files (x86)\"\n"
    "\"ProgramFilesPath\"=\"untouched\"\n"
    " \"ProgramFilesDir\"=\"indented stays\"\n";

// What the worker must make of the text above. The plain and the (x86) names both end up under
// C:\VNT, and everything else keeps its bytes and order.
const char kSystemRegAfter[] =
    "WINE REGISTRY Version 2\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1700000000\n"
    "\"CommonFilesDir\"=\"C:\\\\VNT\\\\Common\"\n"
    "\"CommonFilesDir (x86)\"=\"C:\\\\VNT\\\\Common\"\n"
    "\"ProgramFilesDir\"=\"C:\\\\VNT\"\n"
    "\"ProgramFilesDir (x86)\"=\"C:\\\\VNT\"\n"
    "\"ProgramFilesPath\"=\"untouched\"\n"
    " \"ProgramFilesDir\"=\"indented stays\"\n";

// Builds a whole data folder for game 42: both Wine builds, a clean folder for each and a small
// game. The tests then run the real worker on it. Results are read from the disk, the job's fields
// and the log of calls.
struct PrefixFixture : ::testing::Test {
    TempDir dir;
    EnvGuard env;
    std::string data, runtime, game, prefix;
    InstallJob* job = nullptr;

    void SetUp() override {
        // Must come before prefixDir below, which works out the game's Wine folder from this
        // variable.
        env.set("XDG_DATA_HOME", (dir.path + "/xdg").c_str());
        data = dir.path + "/xdg/vnt-ruvva";
        runtime = data + "/runtime";
        game = dir.path + "/games/My Game";
        prefix = data + "/prefixes/42";
        snprintf(g_installQueue.dataDir, sizeof g_installQueue.dataDir, "%s", data.c_str());
        wineRuntimeInit(&g_wineRuntime, data.c_str(), nullptr);
        g_installQueue.runtime = &g_wineRuntime;
        // Makes the data and runtime folders on the way, which the build and clean folders need
        // before they can be written.
        ASSERT_EQ(runProgram({"/usr/bin/env", "mkdir", "-p", runtime + "/pack/sdl", game + "/bin"}).status, 0);
        installBuild(false);
        installBuild(true);
        makeClean(false);
        makeClean(true);
        writeFile(game + "/bin/x.dll", "game dll");
        writeFile(runtime + "/pack/sdl/SDL.dll", "sdl");
        // Zeroed, so needsWin16 is 0 and the worker takes the wow64 build unless a test asks for
        // the other one.
        job = new InstallJob{};
        job->gameId = 42;
        snprintf(job->gameFolder, sizeof job->gameFolder, "%s", game.c_str());
        snprintf(job->shortName, sizeof job->shortName, "%s", "MyGame");
        snprintf(job->title, sizeof job->title, "%s", "My Game");
        snprintf(job->installLog, sizeof job->installLog, "%s/install.log", runtime.c_str());
        prefixDir(42, job->prefixPath, sizeof job->prefixPath);
        job->runtime = &g_wineRuntime;
    }
    void TearDown() override {
        delete job;
        // Some files here are made read-only, so the write bits are given back while the temporary
        // folder still exists.
        runProgram({"/usr/bin/env", "chmod", "-R", "u+w", dir.path});
    }

    void installBuild(bool full) {
        std::string zip = wineFixtureBuild(dir.path, full);
        ASSERT_FALSE(zip.empty());
        std::string zipPath = dir.path + (full ? "/full.zip" : "/wow64.zip");
        std::string target = runtime + (full ? "/wine-11.22-full" : "/wine-11.22-wow64");
        ASSERT_TRUE(writeFile(zipPath, zip));
        ASSERT_EQ(runProgram({"/usr/bin/env", "unzip", "-q", "-o", zipPath, "-d", target}).status, 0);
        ASSERT_EQ(runProgram({"/usr/bin/env", "chmod", "0755", target + "/bin/wine", target + "/bin/wineserver"}).status, 0);
    }

    // Lays out a clean Wine folder with one example of each kind of entry: system files, user
    // folders, registry files, locks, links and folders of no special kind. The tests check how
    // each of them reaches a game's folder.
    void makeClean(bool full) {
        std::string base = runtime + (full ? "/base-wine-11.22-full" : "/base-wine-11.22-wow64");
        ASSERT_EQ(runProgram({"/usr/bin/env", "mkdir", "-p", base + "/dosdevices", base + "/drive_c/windows/system32",
                              base + "/drive_c/windows/syswow64", base + "/drive_c/users/player",
                              base + "/drive_c/users/.hidden", base + "/drive_c/Program Files/Common Files",
                              base + "/drive_c/ProgramData", base + "/drive_c/other", base + "/share-me"})
                      .status,
                  0);
        writeFile(base + "/system.reg", kSystemReg);
        writeFile(base + "/user.reg", "WINE REGISTRY Version 2\n");
        writeFile(base + "/userdef.reg", "WINE REGISTRY Version 2\n");
        writeFile(base + "/cache.lock", "");
        writeFile(base + "/.lock", "");
        writeFile(base + "/drive_c/windows/system32/kernel32.dll", "kernel");
        writeFile(base + "/drive_c/windows/syswow64/SDL.dll", "shared old");
        // Read-only, as a shared system file would be. The runtime steps must put another SDL.dll
        // in the game's folder without changing this one.
        chmod((base + "/drive_c/windows/syswow64/SDL.dll").c_str(), 0444);
        writeFile(base + "/drive_c/windows/system32/wine.lock", "");
        writeFile(base + "/drive_c/other/file.txt", "other");
        writeFile(base + "/drive_c/ProgramData/data.txt", "pd");
        symlink("../drive_c", (base + "/dosdevices/c:").c_str());
        // A link out of the folder, as Wine makes for a user's desktop. The second one sits under
        // a user name with a leading dot and gets different treatment.
        symlink("/tmp", (base + "/drive_c/users/player/Desktop").c_str());
        symlink("/tmp", (base + "/drive_c/users/.hidden/Desktop").c_str());
        // Only the full build's clean folder carries this marker. A folder made from it inherits
        // the file, and that is how the right build is found later.
        if (full) writeFile(base + "/vnt-wine16", "16\n");
    }

    // Runs the real worker in a thread of its own and waits for it. State 1 makes the game's
    // folder and state 4 carries out job->runtimeSteps; other values do nothing. Both result
    // fields are cleared first so that an earlier run's success cannot pass for this one's.
    // Returns whether it succeeded, with the reason for a failure in job->workerError.
    bool runWorker(uint32_t state) {
        job->winState = state;
        job->workerDone = 0;
        job->workerOk = 0;
        pthread_t thread;
        if (pthread_create(&thread, nullptr, wineFolderWorker, job) != 0) return false;
        pthread_join(thread, nullptr);
        EXPECT_EQ(__atomic_load_n(&job->workerDone, __ATOMIC_SEQ_CST), 1u);
        return job->workerOk == 1;
    }

    std::string calls() { return readFile(runtime + "/calls.log"); }
};

TEST_F(PrefixFixture, MakesTheFolderFromTheCleanOne) {
    std::string base = runtime + "/base-wine-11.22-wow64";
    ASSERT_TRUE(runWorker(1)) << job->workerError;
    // The system folder is shared, the user parts are copies, the rest links.
    EXPECT_EQ(inode(prefix + "/drive_c/windows/system32/kernel32.dll"),
              inode(base + "/drive_c/windows/system32/kernel32.dll"));
    EXPECT_FALSE(pathExists(prefix + "/drive_c/windows/system32/wine.lock"));
    EXPECT_TRUE(isDir(prefix + "/drive_c/users/player"));
    // A different inode means a real copy, so what the game writes here does not reach the clean
    // folder.
    EXPECT_NE(inode(prefix + "/drive_c/ProgramData/data.txt"), inode(base + "/drive_c/ProgramData/data.txt"));
    EXPECT_EQ(readFile(prefix + "/drive_c/ProgramData/data.txt"), "pd");
    EXPECT_TRUE(isDir(prefix + "/drive_c/Program Files/Common Files"));
    // A folder outside the system and user parts becomes one absolute link to the clean folder's
    // own.
    EXPECT_EQ(linkText(prefix + "/drive_c/other"), base + "/drive_c/other");
    EXPECT_EQ(linkText(prefix + "/share-me"), base + "/share-me");
    EXPECT_EQ(linkText(prefix + "/dosdevices/c:"), "../drive_c");
    // The clean folder has no z: drive, so the worker itself added this link.
    EXPECT_EQ(linkText(prefix + "/dosdevices/z:"), "/");
    // Must be a file of its own, because the worker rewrites its paths for this one game.
    EXPECT_FALSE(isLink(prefix + "/system.reg"));
    EXPECT_TRUE(pathExists(prefix + "/userdef.reg"));
    // Locks of six or more characters are left behind; ".lock" alone is not one.
    EXPECT_FALSE(pathExists(prefix + "/cache.lock"));
    EXPECT_TRUE(pathExists(prefix + "/.lock"));
    EXPECT_FALSE(pathExists(prefix + "/vnt-wine16"));
    // Adapted for the launcher.
    EXPECT_EQ(readFile(prefix + "/system.reg"), kSystemRegAfter);
    // The temporary name used for the rewrite must not stay behind.
    EXPECT_FALSE(pathExists(prefix + "/system.reg.new"));
    // The link to /tmp has become a real folder, so what a game saves on the desktop stays inside
    // its Wine folder. The user with the leading dot is passed over, and the clean folder keeps
    // its link.
    EXPECT_TRUE(isDir(prefix + "/drive_c/users/player/Desktop"));
    EXPECT_TRUE(isLink(prefix + "/drive_c/users/.hidden/Desktop"));
    EXPECT_TRUE(isLink(base + "/drive_c/users/player/Desktop"));
    // The game appears inside the drive as C:\VNT\MyGame, through a link named after the job's
    // shortName.
    EXPECT_EQ(linkText(prefix + "/drive_c/VNT/MyGame"), game);
    EXPECT_EQ(fileMode(prefix), 0700);
    std::string user = readFile(prefix + "/user.reg");
    EXPECT_EQ(countOf(user, "\"CurrentInstrument\"=\"VNT Ruvva MIDI\"\n"), 1u);
    EXPECT_NE(user.find("[Software\\\\Wine\\\\Drivers] "), std::string::npos);
    EXPECT_NE(user.find("\"MIDI\"=\"alsa\"\n"), std::string::npos);
    // The MIDI settings were added to the game's copy only.
    EXPECT_EQ(readFile(base + "/user.reg"), "WINE REGISTRY Version 2\n");
    // No server was asked to stop: there was no old folder.
    EXPECT_EQ(calls().find("wineserver"), std::string::npos);
}

// Making the folder again starts from nothing: the stale file must go, and the MIDI block comes
// once from a fresh user.reg. The old folder's server has to be told to stop before its files are
// replaced.
TEST_F(PrefixFixture, SecondMakeReplacesTheOldFolderAndKeepsOneMidiBlock) {
    ASSERT_TRUE(runWorker(1)) << job->workerError;
    writeFile(prefix + "/stale", "old");
    ASSERT_TRUE(runWorker(1)) << job->workerError;
    EXPECT_FALSE(pathExists(prefix + "/stale"));
    EXPECT_EQ(countOf(readFile(prefix + "/user.reg"), "VNT Ruvva MIDI"), 1u);
    std::string log = calls();
    EXPECT_NE(log.find("wineserver -k |prefix=" + prefix + "|"), std::string::npos) << log;
    // The log shows which build was in use, so the stop came from the build that belongs to this
    // folder.
    EXPECT_NE(log.find("build=" + runtime + "/wine-11.22-wow64/bin"), std::string::npos) << log;
}

TEST_F(PrefixFixture, MidiBlockIsNotAddedTwiceToAFolderThatHasIt) {
    ASSERT_TRUE(runWorker(1)) << job->workerError;
    // This text already holds the MIDI block. Placed in the clean folder, it makes the next run
    // meet a block it must recognise, and the result has to be the same to the byte.
    std::string once = readFile(prefix + "/user.reg");
    // The worker runs again over a clean folder that already carries it.
    writeFile(runtime + "/base-wine-11.22-wow64/user.reg", once);
    ASSERT_TRUE(runWorker(1)) << job->workerError;
    EXPECT_EQ(readFile(prefix + "/user.reg"), once);
}

// The choice of the full build must hold for the clean folder, for later lookups and for every
// program started.
TEST_F(PrefixFixture, Win16GameUsesTheFullBuildForEverything) {
    job->needsWin16 = 1;
    ASSERT_TRUE(runWorker(1)) << job->workerError;
    EXPECT_EQ(readFile(prefix + "/vnt-wine16"), "16\n");
    EXPECT_EQ(inode(prefix + "/drive_c/windows/system32/kernel32.dll"),
              inode(runtime + "/base-wine-11.22-full/drive_c/windows/system32/kernel32.dll"));
    char build[1400];
    // Only the two paths go in and not the job, so the build is found from the game's folder
    // itself.
    wineFolderBuild(runtime.c_str(), prefix.c_str(), build, sizeof build);
    EXPECT_EQ(std::string(build), runtime + "/wine-11.22-full");
    // The folder checks above need no display and have run by now; only the registration below is
    // skipped.
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb for the registration";
    writeFile(game + "/dlls/x.dll", "reg");
    char steps[] = "needs win16\nregister game/dlls/x.dll\n";
    job->runtimeSteps = steps;
    ASSERT_TRUE(runWorker(4)) << job->workerError;
    std::string log = calls();
    // The step's game/dlls/x.dll reaches regsvr32 as a Windows path through the C:\VNT\MyGame
    // link. Using regsvr32 from syswow64 makes it the 32-bit one.
    std::string expect = "wine " + prefix + "/drive_c/windows/syswow64/regsvr32.exe /s C:\\VNT\\MyGame\\dlls\\x.dll |";
    EXPECT_NE(log.find(expect), std::string::npos) << log;
    EXPECT_NE(log.find("build=" + runtime + "/wine-11.22-full/bin"), std::string::npos) << log;
    EXPECT_EQ(log.find("wine-11.22-wow64"), std::string::npos) << log;
    // A display name starting with a colon was set for the program, so the registration ran on a
    // display.
    EXPECT_NE(log.find("x.dll |prefix=" + prefix + "|display=:"), std::string::npos) << log;
    // The -w call waits until the folder's server has ended, so the registry is on disk when the
    // step finishes.
    EXPECT_NE(log.find("wineserver -w |prefix=" + prefix), std::string::npos) << log;
    EXPECT_NE(readFile(runtime + "/install.log").find("stand-in says"), std::string::npos);
    // The display's cookie file is gone with it.
    std::string leftovers = runProgram({"/usr/bin/env", "sh", "-c", "ls " + runtime + " | grep xauth || true"}).out;
    EXPECT_EQ(leftovers, "");
}

TEST_F(PrefixFixture, MissingCleanFolderAndUnmakeableFolderFail) {
    runProgram({"/usr/bin/env", "rm", "-rf", runtime + "/base-wine-11.22-wow64"});
    EXPECT_FALSE(runWorker(1));
    EXPECT_STREQ(job->workerError, "the clean Wine folder is missing");
    // A file where the prefixes folder belongs.
    runProgram({"/usr/bin/env", "rm", "-rf", data + "/prefixes"});
    writeFile(data + "/prefixes", "not a folder");
    EXPECT_FALSE(runWorker(1));
    // The clean folder is still missing here, yet this other error comes out. The worker therefore
    // makes the place for the folder before it looks for the clean one.
    EXPECT_STREQ(job->workerError, "the game's Wine folder could not be made");
}

TEST_F(PrefixFixture, UnreadableSystemRegFailsTheLayoutAndLeavesTheFolder) {
    runProgram({"/usr/bin/env", "rm", runtime + "/base-wine-11.22-wow64/system.reg"});
    // A link to nowhere is listed in the clean folder but cannot be read. The game's folder is
    // therefore begun, and the run fails later, at the rewrite of the registry.
    symlink("/nonexistent-target", (runtime + "/base-wine-11.22-wow64/system.reg").c_str());
    EXPECT_FALSE(runWorker(1));
    EXPECT_STREQ(job->workerError, "the game's Wine folder could not be laid out");
    EXPECT_TRUE(isDir(prefix));
}

TEST_F(PrefixFixture, RuntimeStepsPlaceFiles) {
    ASSERT_TRUE(runWorker(1)) << job->workerError;
    std::string shared = runtime + "/base-wine-11.22-wow64/drive_c/windows/syswow64/SDL.dll";
    // The first two lines place no file. A copy without a target goes to the top of the game
    // folder, as does "-> .", while "-> lib/deep" makes the missing folders. The last line reads
    // the x.dll that the third one placed and would copy it onto itself, so the order matters.
    char steps[] =
        "windows xp\n"
        "needs directplay\n"
        "copy game/bin/x.dll -> .\n"
        "copy pack/sdl/SDL.dll\n"
        "copy pack/sdl/SDL.dll -> lib/deep\n"
        "syswow64 pack/sdl/SDL.dll\n"
        "system32 game/bin/x.dll\n"
        "copy game/x.dll\n";
    job->runtimeSteps = steps;
    ASSERT_TRUE(runWorker(4)) << job->workerError;
    EXPECT_EQ(readFile(game + "/x.dll"), "game dll");
    EXPECT_EQ(readFile(game + "/SDL.dll"), "sdl");
    EXPECT_EQ(readFile(game + "/lib/deep/SDL.dll"), "sdl");
    EXPECT_EQ(fileMode(game + "/lib"), 0700);
    // In the fresh folder this name was shared with the read-only file of the clean folder. The
    // step has to put a new file in its place, since writing into the old one would change the
    // clean folder too.
    EXPECT_EQ(readFile(prefix + "/drive_c/windows/syswow64/SDL.dll"), "sdl");
    EXPECT_EQ(readFile(prefix + "/drive_c/windows/system32/x.dll"), "game dll");
    // The shared, write-protected file of the clean folder is left alone.
    EXPECT_EQ(readFile(shared), "shared old");
    // No display was needed.
    EXPECT_EQ(calls().find("regsvr32"), std::string::npos);
}

TEST_F(PrefixFixture, RuntimeStepFailures) {
    ASSERT_TRUE(runWorker(1)) << job->workerError;
    // "game/../../outside.dll" leads exactly here. The file exists, so that step must fail because
    // of its path and not because the source is missing.
    writeFile(dir.path + "/outside.dll", "outside");
    struct Case {
        const char* steps;
        const char* error;
    };
    // Each case must fail with its own line quoted in the error. The last three try to leave the
    // allowed folders: through the source, through the target, and through a second slash that
    // would make the rest an absolute path. Steps without a final newline are read as well.
    const Case cases[] = {
        {"copy game/missing.dll\n", "the runtime step copy game/missing.dll failed"},
        {"copy game/bin/x.dll\nfrobnicate x\ncopy pack/sdl/SDL.dll", "unknown runtime step frobnicate x"},
        {"copy other/x.dll", "the runtime step copy other/x.dll failed"},
        {"copy game/../../outside.dll", "the runtime step copy game/../../outside.dll failed"},
        {"copy game/bin/x.dll -> ../../escape", "the runtime step copy game/bin/x.dll -> ../../escape failed"},
        {"system32 pack//etc/passwd", "the runtime step system32 pack//etc/passwd failed"},
    };
    for (const Case& c : cases) {
        std::string text = c.steps;
        // The steps are passed as a writable, zero-terminated copy made anew for each case, so no
        // case sees text another run may have changed.
        std::vector<char> steps(text.begin(), text.end());
        steps.push_back(0);
        job->runtimeSteps = steps.data();
        EXPECT_FALSE(runWorker(4)) << c.steps;
        EXPECT_STREQ(job->workerError, c.error);
    }
    // The unknown step stopped the run before the line after it.
    EXPECT_FALSE(pathExists(game + "/SDL.dll"));
    EXPECT_FALSE(pathExists(dir.path + "/escape"));
    // A copy onto itself is no copy at all.
    char same[] = "copy game/bin/x.dll -> bin\n";
    job->runtimeSteps = same;
    ASSERT_TRUE(runWorker(4)) << job->workerError;
    // Opening the target for writing would empty the source at the same time, so the content shows
    // that the copy was skipped.
    EXPECT_EQ(readFile(game + "/bin/x.dll"), "game dll");
}

// The last argument of treeLink chooses between real copies (false) and hard links (true). Links
// are made again with the same text and not followed in either case.
TEST_F(PrefixFixture, TreeLinkClonesWithoutFollowingLinks) {
    std::string from = dir.path + "/from", to = dir.path + "/to", away = dir.path + "/away";
    runProgram({"/usr/bin/env", "mkdir", "-p", from + "/sub", away});
    writeFile(away + "/secret", "s");
    writeFile(from + "/sub/tool", "#!/bin/sh\n");
    // Includes the set-user-ID bit, so the check covers more than the nine usual permission bits.
    chmod((from + "/sub/tool").c_str(), 04751);
    symlink(away.c_str(), (from + "/away-link").c_str());
    // Opening a pipe for reading would wait until someone writes to it. It must be left out, or
    // the copy would hang.
    mkfifo((from + "/pipe").c_str(), 0600);
    ASSERT_TRUE(treeLink(from.c_str(), to.c_str(), false));
    EXPECT_EQ(linkText(to + "/away-link"), away);
    EXPECT_EQ(fileMode(to + "/sub/tool") & 07777, 04751);
    EXPECT_NE(inode(to + "/sub/tool"), inode(from + "/sub/tool"));
    EXPECT_FALSE(pathExists(to + "/pipe"));
    // With hard links the file is shared.
    ASSERT_TRUE(treeLink(from.c_str(), (to + "2").c_str(), true));
    EXPECT_EQ(inode(to + "2/sub/tool"), inode(from + "/sub/tool"));
    // A target folder that is a link is not written through.
    std::string trap = dir.path + "/trap";
    symlink(away.c_str(), trap.c_str());
    EXPECT_FALSE(treeLink(from.c_str(), trap.c_str(), false));
    EXPECT_FALSE(pathExists(away + "/sub"));
    // A missing source is a failure and not an empty tree.
    EXPECT_FALSE(treeLink((dir.path + "/none").c_str(), (to + "3").c_str(), false));
}

// The names users and VNT are skipped at the top of the drive only, so a/users/kept is listed. A
// link to a file counts as a file, while a link to a folder is neither listed nor entered.
TEST_F(PrefixFixture, DriveFileListSkipsUsersVntAndFolderLinks) {
    std::string root = dir.path + "/drive";
    runProgram({"/usr/bin/env", "mkdir", "-p", root + "/users/p", root + "/VNT", root + "/a/users", root + "/b"});
    writeFile(root + "/users/p/save", "");
    writeFile(root + "/VNT/x", "");
    writeFile(root + "/a/users/kept", "");
    writeFile(root + "/a/f", "");
    writeFile(root + "/top", "");
    symlink((root + "/b").c_str(), (root + "/a/folder-link").c_str());
    symlink((root + "/top").c_str(), (root + "/a/file-link").c_str());
    WinePathList list = {};
    driveFileList(&list, root.c_str(), "", true);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < list.count; i++) got.push_back(list.paths[i]);
    // A folder is read in no fixed order, so the paths are sorted before they are compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a/f", "a/file-link", "a/users/kept", "top"}));
    EXPECT_GE(list.capacity, WINE_PREFIX_LIST_FIRST);
    // The list owns a heap copy of each path. The caller frees these first and then the array that
    // holds them.
    for (uint32_t i = 0; i < list.count; i++) free(list.paths[i]);
    free(list.paths);
}

TEST_F(PrefixFixture, PathMoveIntoReplacesWhatStoodThere) {
    std::string from = dir.path + "/m/from", to = dir.path + "/n/deep/to";
    runProgram({"/usr/bin/env", "mkdir", "-p", from});
    writeFile(from + "/first", "1");
    // Neither n nor n/deep exists yet, so the move has to make the target's parent folders, open
    // to the owner alone.
    ASSERT_TRUE(pathMoveInto(from.c_str(), to.c_str()));
    EXPECT_EQ(readFile(to + "/first"), "1");
    EXPECT_EQ(fileMode(dir.path + "/n"), 0700);
    EXPECT_EQ(fileMode(dir.path + "/n/deep"), 0700);
    // A second move replaces the folder that stands there as a whole.
    runProgram({"/usr/bin/env", "mkdir", "-p", from});
    writeFile(from + "/new", "n");
    // rename does not replace a folder that has something in it, so the old target has to be
    // cleared away. The file "first" must not survive beside the new one.
    ASSERT_TRUE(pathMoveInto(from.c_str(), to.c_str()));
    EXPECT_EQ(readFile(to + "/new"), "n");
    EXPECT_FALSE(pathExists(to + "/first"));
    EXPECT_FALSE(pathExists(from));
    // A missing source leaves the target alone.
    EXPECT_FALSE(pathMoveInto(from.c_str(), to.c_str()));
    EXPECT_EQ(readFile(to + "/new"), "n");
}

TEST_F(PrefixFixture, DeleteEndsTheServerAndRemovesOnlyTheFolder) {
    job->needsWin16 = 1;
    ASSERT_TRUE(runWorker(1)) << job->workerError;
    std::string base = runtime + "/base-wine-11.22-full";
    // Takes only the game's id, so the path and the build are worked out again. The marker that
    // names the full build lies in the folder itself and must be read before the folder is
    // removed.
    winePrefixDelete(42);
    EXPECT_FALSE(pathExists(prefix));
    std::string log = calls();
    EXPECT_NE(log.find("wineserver -k |prefix=" + prefix + "|"), std::string::npos) << log;
    EXPECT_NE(log.find("build=" + runtime + "/wine-11.22-full/bin"), std::string::npos) << log;
    // What the folder linked to or shared survives it.
    EXPECT_EQ(readFile(base + "/drive_c/windows/system32/kernel32.dll"), "kernel");
    // "other" and the game are reached through links in the deleted folder, and kernel32.dll
    // shares its inode. The removal must take away the names without entering the links.
    EXPECT_EQ(readFile(base + "/drive_c/other/file.txt"), "other");
    EXPECT_EQ(readFile(game + "/bin/x.dll"), "game dll");
    // Nothing there: nothing runs.
    std::string before = calls();
    winePrefixDelete(42);
    // With no folder left, a second delete must not even start wineserver, so the log stays the
    // same.
    EXPECT_EQ(calls(), before);
}

// The Windows part of a snapshot lies under _wine. Its users folder goes back to drive_c/users and
// its user.reg to the top of the game's Wine folder.
TEST_F(PrefixFixture, KeptSavesComeBackAndStayInTheSnapshot) {
    ASSERT_TRUE(runWorker(1)) << job->workerError;
    std::string snap = data + "/saves/42/20260101-101010";
    runProgram({"/usr/bin/env", "mkdir", "-p", snap + "/_wine/users/player/Saved Games"});
    writeFile(snap + "/_wine/users/player/Saved Games/slot1", "progress");
    symlink("/tmp", (snap + "/_wine/users/player/Desktop").c_str());
    writeFile(snap + "/_wine/user.reg", "kept registry");
    ASSERT_TRUE(wineFolderSavesRestore(job, snap.c_str()));
    EXPECT_EQ(readFile(prefix + "/drive_c/users/player/Saved Games/slot1"), "progress");
    // The snapshot's Desktop is a link to /tmp, so the change from link to real folder is made
    // again after a restore.
    EXPECT_TRUE(isDir(prefix + "/drive_c/users/player/Desktop"));
    EXPECT_EQ(readFile(prefix + "/user.reg"), "kept registry");
    // The temporary name beside users must be gone once the saves are in place.
    EXPECT_FALSE(pathExists(prefix + "/drive_c/users.restore"));
    // The saves are copied and not moved, so the same snapshot can be restored again.
    EXPECT_EQ(readFile(snap + "/_wine/users/player/Saved Games/slot1"), "progress");
    EXPECT_EQ(readFile(snap + "/_wine/user.reg"), "kept registry");
    // A snapshot without Windows saves leaves the folder as it is.
    std::string bare = data + "/saves/42/20260101-111111";
    runProgram({"/usr/bin/env", "mkdir", "-p", bare});
    writeFile(bare + "/save.dat", "x");
    // Without a _wine folder the answer is false and nothing is changed, so the registry restored
    // above is still there.
    EXPECT_FALSE(wineFolderSavesRestore(job, bare.c_str()));
    EXPECT_EQ(readFile(prefix + "/user.reg"), "kept registry");
}

TEST_F(PrefixFixture, OtherStatesDoNothingAndSucceed) {
    for (uint32_t state : {0u, 5u, 99u}) {
        EXPECT_TRUE(runWorker(state)) << state;
        EXPECT_STREQ(job->workerError, "");
    }
    EXPECT_FALSE(pathExists(prefix));
    EXPECT_FALSE(pathExists(runtime + "/calls.log"));
}

TEST_F(PrefixFixture, PrefixDirFollowsTheDataFolder) {
    char out[1400];
    prefixDir(7, out, sizeof out);
    EXPECT_EQ(std::string(out), dir.path + "/xdg/vnt-ruvva/prefixes/7");
    // An empty XDG_DATA_HOME counts as unset and HOME with .local/share takes its place. With HOME
    // gone too, the path starts at the current folder.
    env.set("XDG_DATA_HOME", "");
    env.set("HOME", "/home/someone");
    prefixDir(7, out, sizeof out);
    EXPECT_STREQ(out, "/home/someone/.local/share/vnt-ruvva/prefixes/7");
    env.set("HOME", nullptr);
    prefixDir(7, out, sizeof out);
    EXPECT_STREQ(out, "./.local/share/vnt-ruvva/prefixes/7");
}

}  // namespace
