// The single-file release as a user meets it. The test packs this build's
// programs with scripts/appimage.sh (and the same programs one patch release
// newer, vnt-ruvva-next), then starts the file itself: on headless sway and
// on Xvfb, through FUSE and through the runtime's unpacking fallback, it
// shows its main window and ends with status 0, leaving no mount and no
// folder behind. The self-update runs from one such file to the next
// release served by the stand-in file host under a manifest signed with a
// key made here; a release that never draws is rolled back; a manifest of
// another key, a file of another digest and a release older than one
// offered before are refused and change nothing.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "appimage/runtime.h"
#include "launcher_run.h"
#include "release_signing.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"
#include "xvfb_server.h"

namespace {

WaylandCompositor g_sway;
XvfbServer g_x;

class AppImageEnv : public SwayEnvironment {
public:
    AppImageEnv() : SwayEnvironment({&g_sway}, true) {}
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        SwayEnvironment::SetUp();
        ASSERT_TRUE(g_x.start("1280x800x24"));
    }
    void TearDown() override {
        g_x.stop();
        SwayEnvironment::TearDown();
    }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new AppImageEnv);

void sleepMs(int ms) { poll(nullptr, 0, ms); }

constexpr uint32_t OUTPUT_W = 1280, OUTPUT_H = 720;  // sway.conf's output
constexpr uint32_t BTN_LEFT_CODE = 272;
constexpr const char* MAIN_TITLE = "VNT Ruvva Beta test";

// The release files, packed once for the whole program.
struct Releases {
    TempDir dir;
    std::string current, next, stalled;
    bool ok = false;
};

bool pack(const std::string& out, const std::string& suffix) {
    RunResult r = runProgram({"/bin/sh", std::string(RUVVA_SOURCE_DIR) + "/scripts/appimage.sh", RUVVA_BUILD_DIR, out},
                             {"RUVVA_APPIMAGE_PROGRAMS=vnt-ruvva vnt-ruvva-x11", "RUVVA_APPIMAGE_SUFFIX=" + suffix},
                             600);
    if (r.status != 0) ADD_FAILURE() << r.out << r.err;
    return r.status == 0;
}

const Releases& releases() {
    static Releases* r = nullptr;
    if (r) return *r;
    r = new Releases;
    r->current = r->dir.file("current.AppImage");
    r->next = r->dir.file("next.AppImage");
    r->stalled = r->dir.file("stalled.AppImage");
    // A release that starts and never draws: the runtime with an image whose
    // AppRun only waits, sealed as the release script seals its image.
    std::string app = r->dir.file("stalled");
    mkdir(app.c_str(), 0755);
    writeFile(app + "/AppRun", "#!/bin/sh\nexec /bin/sleep 600\n");
    chmod((app + "/AppRun").c_str(), 0755);
    std::string image = r->dir.file("stalled.squashfs");
    bool stalled = runProgram({"/usr/bin/mksquashfs", app, image, "-root-owned", "-noappend", "-quiet"}).status == 0;
    std::string bytes = readFile(image);
    stalled = stalled &&
              writeFile(r->stalled, readFile(std::string(RUVVA_BUILD_DIR) + "/bin/vnt-ruvva-appimage") + bytes +
                                        APPIMAGE_SEAL_MAGIC + releaseSha256Hex(bytes)) &&
              chmod(r->stalled.c_str(), 0755) == 0;
    r->ok = pack(r->current, "") && pack(r->next, "-next") && stalled;
    return *r;
}

std::string exeOf(pid_t pid) {
    char exe[1100];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, (size_t)n) : std::string();
}

// Processes running a program from under folder (the release's mounts and
// unpacked copies all lie in the test's own TMPDIR).
std::vector<pid_t> processesUnder(const std::string& folder) {
    std::vector<pid_t> found;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid > 0 && exeOf(pid).rfind(folder + "/", 0) == 0) found.push_back(pid);
    }
    if (d) closedir(d);
    return found;
}

bool mountedUnder(const std::string& folder) { return readFile("/proc/mounts").find(" " + folder + "/") != std::string::npos; }

// What the runtime left in the temporary folder.
std::vector<std::string> leftIn(const std::string& folder) {
    std::vector<std::string> left;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) left.push_back(e->d_name);
        closedir(d);
    }
    return left;
}

struct AppImage : ::testing::Test {
    LauncherInstall inst;  // its folders only: the program comes from the release file
    TempDir tmp;           // the runtime's TMPDIR
    Standin host;
    BackgroundProgram program;
    std::string log;

    void SetUp() override {
        ASSERT_TRUE(releases().ok);
        ASSERT_TRUE(runProgram({"/bin/mkdir", "-p", inst.root.path + "/home", inst.root.path + "/data",
                                inst.root.path + "/config", inst.root.path + "/apps"})
                        .status == 0);
        log = inst.root.path + "/state/vnt-ruvva/bin/log.txt";
    }
    void TearDown() override {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        for (pid_t pid : processesUnder(tmp.path)) kill(pid, SIGKILL);
        host.stop();
    }
    std::vector<std::string> env(bool wayland, const std::string& origin) {
        std::vector<std::string> e = wayland ? inst.env(&g_sway, origin) : inst.envX11(g_x.name, origin);
        if (!wayland) e.push_back("WAYLAND_DISPLAY");  // this test program has one of its own
        e.push_back("TMPDIR=" + tmp.path);
        return e;
    }
    bool waitForLog(const std::string& text, int ms) {
        return waitFor(ms, [&] { return readFile(log).find(text) != std::string::npos; });
    }
    void swayClose() {
        runProgram({"/usr/bin/swaymsg", "-s", compositorSwaySocket(&g_sway), std::string("[title=\"") + MAIN_TITLE + "\"]",
                    "kill"},
                   {}, 20);
    }
};

struct Mode {
    bool wayland;
    bool unpack;
};

struct AppImageStart : AppImage, ::testing::WithParamInterface<Mode> {};

TEST_P(AppImageStart, ShowsItsWindowAndEndsWithStatusZeroLeavingNothing) {
    Mode m = GetParam();
    ASSERT_TRUE(host.start({}));
    std::vector<std::string> e = env(m.wayland, host.origin);
    if (m.unpack) e.push_back("RUVVA_APPIMAGE_EXTRACT=1");
    std::string file = inst.root.path + "/apps/VNT_Ruvva-x86_64.AppImage";
    ASSERT_EQ(runProgram({"/bin/cp", releases().current, file}).status, 0);
    ASSERT_TRUE(backgroundStart(&program, {file}, e, inst.root.file("stdout.txt")));
    ASSERT_TRUE(waitForLog("main: started", 60000)) << readFile(inst.root.file("stdout.txt")) << readFile(log);

    // The program runs from the image, in the runtime's own process (AppRun
    // takes it over): a read-only FUSE mount, or the unpacked copy, both in
    // the runtime's temporary folder; its state folder is not inside the
    // image.
    pid_t launcher = program.pid;
    std::string exe = exeOf(launcher);
    EXPECT_EQ(exe.rfind(tmp.path + (m.unpack ? "/.vnt-ruvva-" : "/.mount_vnt-ruvva-"), 0), 0u) << exe;
    EXPECT_EQ(mountedUnder(tmp.path), !m.unpack) << readFile("/proc/mounts");
    std::string environ = readFile("/proc/" + std::to_string(launcher) + "/environ");
    EXPECT_NE(environ.find(std::string("APPIMAGE=") + file + '\0'), std::string::npos);
    EXPECT_NE(environ.find("APPDIR=" + tmp.path + "/."), std::string::npos);
    EXPECT_NE(environ.find("ARGV0="), std::string::npos);

    if (m.wayland) {
        int box[4];
        ASSERT_TRUE(waitFor(30000, [&] { return swayWindowRect(&g_sway, MAIN_TITLE, box); })) << readFile(log);
        swayClose();
        ASSERT_TRUE(waitFor(60000, [&] { return backgroundPoll(&program) != 0; })) << readFile(log);
        EXPECT_EQ(program.status, 0) << readFile(inst.root.file("stdout.txt"));
    } else {
        Display* d = XOpenDisplay(g_x.name.c_str());
        ASSERT_TRUE(d);
        unsigned long w = x11ProgramWindow(d, launcher, MAIN_TITLE);
        EXPECT_NE(w, 0ul) << readFile(log);
        if (w) EXPECT_EQ(x11CloseAndWait(d, w, &program), 0) << readFile(inst.root.file("stdout.txt"));
        XCloseDisplay(d);
    }
    EXPECT_NE(readFile(log).find("main: shut down"), std::string::npos) << readFile(log);
    // The keeper unmounts or removes the copy once the program has ended.
    EXPECT_TRUE(waitFor(30000, [&] { return !mountedUnder(tmp.path) && leftIn(tmp.path).empty(); }))
        << (leftIn(tmp.path).empty() ? std::string() : leftIn(tmp.path)[0]);
}

INSTANTIATE_TEST_SUITE_P(Runtime, AppImageStart,
                         ::testing::Values(Mode{true, false}, Mode{true, true}, Mode{false, false}, Mode{false, true}),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                             return std::string(i.param.wayland ? "Sway" : "Xvfb") +
                                    (i.param.unpack ? "Unpacked" : "Fuse");
                         });

// The update from the file a user started: the stand-in file host serves a
// signed manifest and the release file.
struct AppImageUpdate : AppImage {
    TempDir files;
    ReleaseKeyPair key;
    TestInputClient input;
    std::string installed, served;

    void SetUp() override {
        AppImage::SetUp();
        installed = inst.root.path + "/apps/" + UPDATE_SYSTEM_FILE;
        ASSERT_EQ(runProgram({"/bin/cp", releases().current, installed}).status, 0);
        mkdir((files.path + "/tiedostot").c_str(), 0755);
        ASSERT_TRUE(host.start({"--root", files.path}));
        ASSERT_TRUE(testInputOpen(&input));
    }
    void TearDown() override {
        testInputClose(&input);
        AppImage::TearDown();
    }
    std::string update(const std::string& name) {
        return readFile(inst.root.path + "/data/vnt-ruvva/update/" + name);
    }
    void publish(const std::string& version, const std::string& file, const std::string& digest,
                 const ReleaseKeyPair& signer) {
        served = readFile(file);
        std::string manifest = "{\"version\":\"" + version + "\",\"notes\":[\"Uusi versio\"],\"files\":[{" +
                               "\"name\":\"" + UPDATE_SYSTEM_FILE + "\",\"size\":" + std::to_string(served.size()) +
                               ",\"sha256\":\"" + digest + "\"}]}";
        std::string dir = files.path + "/tiedostot/";
        ASSERT_TRUE(writeFile(dir + "release.json", manifest));
        ASSERT_TRUE(writeFile(dir + "release.json.sig", signer.sign(manifest)));
        ASSERT_TRUE(writeFile(dir + UPDATE_SYSTEM_FILE, served));
    }
    void start() {
        std::vector<std::string> e = env(true, host.origin);
        e.push_back("RUVVA_RELEASE_KEY=" + releaseHex(key.pub, sizeof key.pub));
        ASSERT_TRUE(backgroundStart(&program, {installed}, e, inst.root.file("stdout.txt")));
        ASSERT_TRUE(waitForLog("main: started", 60000)) << readFile(inst.root.file("stdout.txt")) << readFile(log);
    }
    // The install button, the right one of the row along the update
    // window's bottom edge, through the seat's pointer.
    void pressInstall() {
        ASSERT_TRUE(waitForLog("is available, this build is", 60000)) << readFile(log);
        int content[4];
        ASSERT_TRUE(swayStableRect(&g_sway, "Päivitys saatavilla", content)) << readFile(log);
        uint32_t x = (uint32_t)(content[0] + content[2] - 110), y = (uint32_t)(content[1] + content[3] - 21);
        for (int i = 0; i < 3; i++) {
            testInputMoveTo(&input, x - 2 + (uint32_t)i, y, OUTPUT_W, OUTPUT_H);
            sleepMs(150);
        }
        testInputButton(&input, BTN_LEFT_CODE, 1);
        sleepMs(150);
        testInputButton(&input, BTN_LEFT_CODE, 0);
    }
    // The old launcher hands over to its helper and ends by itself.
    void handOver() {
        pressInstall();
        ASSERT_TRUE(waitForLog("update: the helper started, waiting for the exit", 120000)) << readFile(log);
        ASSERT_TRUE(waitFor(60000, [&] { return backgroundPoll(&program) != 0; })) << readFile(log);
        EXPECT_EQ(program.status, 0) << readFile(log);
    }
    // Closes whichever launcher the helper left running, once its window is
    // up, and waits until no program of the release runs.
    void closeRunning() {
        int box[4];
        EXPECT_TRUE(waitFor(60000, [&] { return swayWindowRect(&g_sway, MAIN_TITLE, box); }));
        swayClose();
        EXPECT_TRUE(waitFor(60000, [&] { return processesUnder(tmp.path).empty() && !mountedUnder(tmp.path); }));
    }
};

TEST_F(AppImageUpdate, TheNextReleaseReplacesTheFileAndStarts) {
    std::string before = readFile(installed);
    publish(RUVVA_NEXT_VERSION, releases().next, releaseSha256Hex(readFile(releases().next)), key);
    start();
    handOver();
    ASSERT_TRUE(waitFor(120000, [&] {
        return update("apply.log").find(std::string("helper: ") + RUVVA_NEXT_VERSION + " started") != std::string::npos;
    })) << update("apply.log")
        << readFile(log);
    EXPECT_EQ(update("apply.log").find("rolling back"), std::string::npos);
    EXPECT_TRUE(readFile(installed) == served) << "the file is the next release";
    EXPECT_EQ(fileMode(installed) & 0111, 0111);
    EXPECT_FALSE(pathExists(installed + ".old"));
    EXPECT_FALSE(pathExists(installed + ".helper"));
    EXPECT_FALSE(pathExists(installed + ".new"));
    // The next release itself writes its version into the log it shares.
    EXPECT_TRUE(waitForLog(std::string("vnt-ruvva ") + RUVVA_NEXT_VERSION + "+g", 60000)) << readFile(log);
    int box[4];
    EXPECT_TRUE(waitFor(60000, [&] { return swayWindowRect(&g_sway, MAIN_TITLE, box); }));
    closeRunning();
    EXPECT_NE(before, readFile(installed));
}

TEST_F(AppImageUpdate, AReleaseThatNeverDrawsIsRolledBack) {
    std::string before = readFile(installed);
    publish(RUVVA_NEXT_VERSION, releases().stalled, releaseSha256Hex(readFile(releases().stalled)), key);
    start();
    handOver();
    ASSERT_TRUE(waitFor(150000, [&] {
        return update("apply.log").find("did not reach its first frame; rolling back") != std::string::npos;
    })) << update("apply.log");
    // The old release comes back and says so.
    ASSERT_TRUE(waitForLog(std::string("update: the previous update to ") + RUVVA_NEXT_VERSION +
                               " failed and was rolled back",
                           120000))
        << readFile(log);
    EXPECT_TRUE(readFile(installed) == before) << "the old file is back";
    EXPECT_FALSE(pathExists(installed + ".old"));
    // The release that failed stays as P.new until the next update's
    // preparation replaces it, and is not offered again in this run.
    EXPECT_TRUE(waitForLog("failed on the previous start; not offered again in this run", 60000)) << readFile(log);
    closeRunning();
}

TEST_F(AppImageUpdate, RefusalsChangeNothing) {
    std::string before = readFile(installed);
    ReleaseKeyPair other;
    std::string digest = releaseSha256Hex(readFile(releases().next));
    struct Case {
        const char* what;
        bool otherKey;
        bool wrongDigest;
        const char* offeredBefore;  // the highest release a manifest offered before
        std::string expect;
    } cases[] = {
        {"a manifest signed by another key", true, false, nullptr, "update: the manifest signature is invalid"},
        {"a file whose digest differs", false, true, nullptr, "update: the package hash is wrong"},
        {"a release older than one offered before", false, false, "99.0.0",
         std::string("update: the manifest offers ") + RUVVA_NEXT_VERSION + ", older than 99.0.0 offered before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        remove(log.c_str());
        std::string folder = inst.root.path + "/data/vnt-ruvva/update";
        runProgram({"/bin/mkdir", "-p", folder});
        if (c.offeredBefore) ASSERT_TRUE(writeFile(folder + "/" + UPDATE_ACCEPTED_NOTE, c.offeredBefore));
        publish(RUVVA_NEXT_VERSION, releases().next, c.wrongDigest ? std::string(64, 'a') : digest, c.otherKey ? other : key);
        start();
        if (c.wrongDigest) pressInstall();
        EXPECT_TRUE(waitForLog(c.expect, 120000)) << readFile(log);
        EXPECT_EQ(readFile(log).find("update: the helper started"), std::string::npos);
        EXPECT_EQ(backgroundPoll(&program), 0) << "the launcher goes on";
        EXPECT_TRUE(readFile(installed) == before);
        EXPECT_FALSE(pathExists(installed + ".new"));
        closeRunning();
        EXPECT_TRUE(waitFor(30000, [&] { return backgroundPoll(&program) != 0; }));
        remove((folder + "/" + UPDATE_ACCEPTED_NOTE).c_str());
    }
}

}  // namespace
