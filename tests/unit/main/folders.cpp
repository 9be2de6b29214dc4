// The folder rules, the folder maker and the program's entry: version line,
// first argument only, the log in the state folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/folders.h"
#include "test_util.h"
#include "version.h"

namespace {

// Each row sets the three variables, then asks for all three folders. Only the state folder
// depends on where the program lies: in the first row it becomes "<exe>/.." while data still
// follows XDG_DATA_HOME.
TEST(Folders, StateDataCacheTable) {
    TempDir dir;
    std::string portableExe = dir.file("portable/bin");
    std::string sharedExe = dir.file("shared/bin");
    // dirMakeAll gives new folders mode 0700, so "portable" can be written by its owner alone.
    // That is what makes it count as a portable installation.
    dirMakeAll(portableExe.c_str());
    dirMakeAll(sharedExe.c_str());
    chmod(dir.file("shared").c_str(), 0777);  // others may write: not portable
    // This is 1,201 bytes with the slash, so the cut at 1,099 falls among the h's and nothing of
    // "/.local" is left in the expected paths.
    std::string longHome = "/" + std::string(1200, 'h');

    struct Case {
        const char* what;
        std::string exe;
        const char* xdgState;
        const char* xdgData;
        const char* home;
        std::string state, data;
    } cases[] = {
        {"portable wins over XDG", portableExe, "/xs", "/xd", "/h", portableExe + "/..", "/xd/vnt-ruvva"},
        {"shared place falls back", sharedExe, "/xs", "/xd", "/h", "/xs/vnt-ruvva", "/xd/vnt-ruvva"},
        {"empty XDG counts as unset", sharedExe, "", "", "/h", "/h/.local/state/vnt-ruvva",
         "/h/.local/share/vnt-ruvva"},
        {"unset XDG", sharedExe, nullptr, nullptr, "/h", "/h/.local/state/vnt-ruvva", "/h/.local/share/vnt-ruvva"},
        {"no HOME", sharedExe, nullptr, nullptr, nullptr, "./.local/state/vnt-ruvva", "./.local/share/vnt-ruvva"},
        {"missing exe folder", dir.file("nowhere/bin"), "/xs", nullptr, "/h", "/xs/vnt-ruvva",
         "/h/.local/share/vnt-ruvva"},
        {"over-long cut at 1,099 bytes", sharedExe, nullptr, nullptr, longHome.c_str(),
         (longHome + "/.local/state/vnt-ruvva").substr(0, 1099), (longHome + "/.local/share/vnt-ruvva").substr(0, 1099)},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        // A null entry stands for a variable that is not set, "" for one that is set but empty.
        // The table expects the same HOME fallback from both.
        env.set("XDG_STATE_HOME", c.xdgState);
        env.set("XDG_DATA_HOME", c.xdgData);
        env.set("HOME", c.home);
        char state[FOLDER_PATH_MAX], data[FOLDER_PATH_MAX], cache[FOLDER_PATH_MAX];
        stateDirFor(c.exe.c_str(), state);
        dataDir(data);
        cacheDir(cache);
        EXPECT_EQ(std::string(state), c.state) << c.what;
        EXPECT_EQ(std::string(data), c.data) << c.what;
        // The cache path is cut a second time after "/cache" is added. In the over-long row data
        // already has 1,099 bytes, so 1,105 shrink back to 1,099 and cache equals data.
        EXPECT_EQ(std::string(cache), (c.data + "/cache").substr(0, 1099)) << c.what;
    }
}

// Root can still write to a folder it has given away, and mode 0700 shuts others out, so only the
// owner check can make this fall back to XDG_STATE_HOME.
TEST(Folders, PortableFolderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    TempDir dir;
    std::string exe = dir.file("inst/bin");
    dirMakeAll(exe.c_str());
    // If this failed, the folder would still belong to the caller and the check below would test
    // nothing, so the test stops here.
    ASSERT_EQ(chown(dir.file("inst").c_str(), 65534, 65534), 0);
    EnvGuard env;
    env.set("XDG_STATE_HOME", "/xs");
    char state[FOLDER_PATH_MAX];
    stateDirFor(exe.c_str(), state);
    EXPECT_STREQ(state, "/xs/vnt-ruvva");
}

// The counterpart for ordinary users: the folder is theirs and closed to other writers, so the
// missing write permission alone decides.
TEST(Folders, ReadOnlyInstallationFallsBack) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes through read-only modes";
    TempDir dir;
    std::string exe = dir.file("inst/bin");
    dirMakeAll(exe.c_str());
    // Only the parent loses its write bits and "bin" keeps 0700. The folder that counts is the one
    // above the program's, since that would hold the state.
    chmod(dir.file("inst").c_str(), 0555);
    EnvGuard env;
    env.set("XDG_STATE_HOME", "/xs");
    char state[FOLDER_PATH_MAX];
    stateDirFor(exe.c_str(), state);
    EXPECT_STREQ(state, "/xs/vnt-ruvva");
}

// The runtime of the single-file release may unpack its image into a
// private temporary folder: writable and ours, but gone when the program
// ends, so it is not taken as a portable installation.
TEST(Folders, UnpackedReleaseImageIsNoPortableInstallation) {
    TempDir dir;
    std::string exe = dir.file("image/bin");
    dirMakeAll(exe.c_str());
    EnvGuard env;
    env.set("XDG_STATE_HOME", "/xs");
    env.set("APPIMAGE", dir.file("VNT_Ruvva-x86_64.AppImage").c_str());
    // APPDIR names the folder above "bin", the very one that would otherwise be taken as the
    // portable state folder.
    env.set("APPDIR", dir.file("image").c_str());
    char state[FOLDER_PATH_MAX];
    stateDirFor(exe.c_str(), state);
    EXPECT_STREQ(state, "/xs/vnt-ruvva");
    env.set("APPDIR", dir.file("elsewhere").c_str());  // another image: the folder is ours
    // The second call sees the changed APPDIR, so the answer may not be remembered from the first
    // one.
    stateDirFor(exe.c_str(), state);
    EXPECT_EQ(std::string(state), exe + "/..");
}

// The mode must hold for the folders made on the way, not just for the last one.
TEST(Folders, DirMakeAllMakesEveryComponentPrivate) {
    TempDir dir;
    std::string deep = dir.file("a/b/c");
    dirMakeAll(deep.c_str());
    EXPECT_EQ(fileMode(dir.file("a")), 0700);
    EXPECT_EQ(fileMode(dir.file("a/b")), 0700);
    EXPECT_EQ(fileMode(deep), 0700);
    dirMakeAll(deep.c_str());  // existing: fine
    // A trailing slash, an empty path and a null path must all return quietly. The last check
    // shows that none of these calls changed the existing folder's mode.
    dirMakeAll((deep + "/").c_str());
    dirMakeAll("");
    dirMakeAll(nullptr);
    EXPECT_EQ(fileMode(deep), 0700);
}

// The real program, copied into an installation of its own.
struct Installed {
    TempDir dir;
    std::string exe;
    Installed() {
        // With 0755 only the owner may write, so this counts as portable until a test opens it to
        // others.
        mkdir(dir.file("inst").c_str(), 0755);
        mkdir(dir.file("inst/bin").c_str(), 0755);
        exe = dir.file("inst/bin/vnt-ruvva");
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        RunResult r = runProgram({"/bin/cp", RUVVA_EXE, exe});
        EXPECT_EQ(r.status, 0);
        mkdir(dir.file("runtime").c_str(), 0700);
    }
    // The environment of a start with no desktop: no Wayland display.
    std::vector<std::string> noDesktop(std::vector<std::string> env) const {
        env.push_back("WAYLAND_DISPLAY");
        // Without WAYLAND_DISPLAY a Wayland client tries the default socket in XDG_RUNTIME_DIR, so
        // that has to point to an empty folder as well.
        env.push_back("XDG_RUNTIME_DIR=" + dir.file("runtime"));
        return env;
    }
};

TEST(Entry, VersionLineAndOnlyTheFirstArgumentCounts) {
    Installed inst;
    RunResult r = runProgram({inst.exe, "--version", "--colliders"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("VNT Ruvva ") + RUVVA_VERSION_FULL + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(pathExists(inst.dir.file("inst/bin/log.txt")));  // no log for --version
    // The full text is the release version, "+g" and a revision.
    std::string full = RUVVA_VERSION_FULL;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(full.rfind(std::string(RUVVA_VERSION) + "+g", 0), 0u);
    // The number is spelled out here, so a change of RUVVA_VERSION needs a change of this line
    // too.
    EXPECT_EQ(std::string(RUVVA_VERSION), "0.50.7");

    // "--version" as a second argument is ignored: a normal start, which
    // without a desktop to open its window on ends with status 1.
    RunResult normal = runProgram({inst.exe, "--colliders", "--version"}, inst.noDesktop({"XDG_STATE_HOME"}));
    EXPECT_EQ(normal.status, 1);
    // An empty stdout shows that no version line was printed for the second argument.
    EXPECT_EQ(normal.out, "");
    EXPECT_NE(normal.err.find("main: the main window could not be opened"), std::string::npos) << normal.err;
}

TEST(Entry, PortableStartLogsBesideTheProgram) {
    Installed inst;
    // XDG_STATE_HOME names a folder that does not exist yet. Its absence at the end proves that a
    // portable start left it alone.
    RunResult r = runProgram({inst.exe}, inst.noDesktop({"XDG_STATE_HOME=" + inst.dir.file("xdg")}));
    EXPECT_EQ(r.status, 1);
    std::string log = inst.dir.file("inst/bin/log.txt");
    std::string text = readFile(log);
    EXPECT_NE(text.find(std::string("[INFO] src/main/main.cpp:")), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(" main  vnt-ruvva ") + RUVVA_VERSION_FULL + "\n"), std::string::npos) << text;
    EXPECT_EQ(fileMode(log), 0600);
    // The installation is new, so the log holds this one run and can be compared whole.
    EXPECT_EQ(r.err, text);  // the same lines went to stderr, uncoloured
    EXPECT_FALSE(pathExists(inst.dir.file("xdg")));
}

// The log is bin/log.txt below the state folder in both kinds of installation. Portable state is
// "inst/bin/..", which leads back to inst/bin/log.txt, while here it lands under xdg/vnt-ruvva.
TEST(Entry, SharedInstallationLogsInTheUserStateFolder) {
    Installed inst;
    chmod(inst.dir.file("inst").c_str(), 0777);
    std::string xdg = inst.dir.file("xdg");
    RunResult r = runProgram({inst.exe}, inst.noDesktop({"XDG_STATE_HOME=" + xdg}));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(pathExists(inst.dir.file("inst/bin/log.txt")));
    // The outer folder is closed to other users, which also keeps them out of "bin" with its wider
    // 0755.
    EXPECT_EQ(fileMode(xdg + "/vnt-ruvva"), 0700);
    EXPECT_EQ(fileMode(xdg + "/vnt-ruvva/bin"), 0755);
    EXPECT_EQ(fileMode(xdg + "/vnt-ruvva/bin/log.txt"), 0600);
    EXPECT_NE(readFile(xdg + "/vnt-ruvva/bin/log.txt").find("vnt-ruvva " RUVVA_VERSION_FULL), std::string::npos);
}

// The failure shows in the exit status alone: nothing on stderr and no log beside the program.
TEST(Entry, ApplyUpdateWithTooFewArgumentsTouchesNothing) {
    Installed inst;
    RunResult r = runProgram({inst.exe, "--apply-update"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(pathExists(inst.dir.file("inst/bin/log.txt")));
}

}  // namespace
