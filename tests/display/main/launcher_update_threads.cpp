// The self-update through the real launcher binary on a headless sway: an
// installed release finds a newer manifest signed with a key made here (and
// trusted through the release key setting) on the stand-in file host, offers
// it in its update window, downloads and checks it when the player presses
// install, and hands over to its helper, which swaps the program file and
// starts the new build; the new build's first frame keeps it. A download
// whose checksum does not match is refused with its text and changes nothing.
#include <gtest/gtest.h>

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

#include "core/boottrace.h"
#include "launcher_run.h"
#include "release_signing.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_sway;

// The signing keys need libsodium ready before the first test.
class UpdateEnv : public SwayEnvironment {
public:
    UpdateEnv() : SwayEnvironment({&g_sway}, true) {}
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        SwayEnvironment::SetUp();
    }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new UpdateEnv);

void sleepMs(int ms) { poll(nullptr, 0, ms); }

constexpr uint32_t OUTPUT_W = 1280, OUTPUT_H = 720;  // sway.conf's output
constexpr uint32_t BTN_LEFT_CODE = 272;

// The processes running the program file at path (the kernel names a
// replaced file "(deleted)").
std::vector<pid_t> processesOf(const std::string& path) {
    std::vector<pid_t> found;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0) continue;
        char exe[1100];
        ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0) continue;
        exe[n] = 0;
        if (!strncmp(exe, path.c_str(), path.size()) && (exe[path.size()] == 0 || exe[path.size()] == ' '))
            found.push_back(pid);
    }
    if (d) closedir(d);
    return found;
}

std::string newerVersion() {
    uint32_t a = 0, b = 0, c = 0;
    versionParse(RUVVA_VERSION, &a, &b, &c);
    return std::to_string(a + 1) + ".0.0";
}

struct LauncherUpdate : ::testing::Test {
    LauncherInstall inst;
    TempDir files;
    Standin host;
    ReleaseKeyPair key;
    BackgroundProgram program;
    TestInputClient input;
    std::string installed, release;

    void SetUp() override {
        ASSERT_TRUE(inst.make());
        installed = inst.bin() + "/" + UPDATE_SYSTEM_FILE;
        ASSERT_EQ(rename(inst.bin().append("/vnt-ruvva").c_str(), installed.c_str()), 0);
        // The new build: this build's program with a mark of its own behind it,
        // which changes its digest and not what it does.
        release = readFile(installed) + "\nthe next release\n";
        mkdir((files.path + "/tiedostot").c_str(), 0755);
        ASSERT_TRUE(host.start({"--root", files.path}));
        // The seat's pointer, kept from before the launcher starts so that
        // its window binds it once and sees every move.
        ASSERT_TRUE(testInputOpen(&input));
    }
    void TearDown() override {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        for (pid_t pid : processesOf(installed)) kill(pid, SIGKILL);
        testInputClose(&input);
        host.stop();
    }
    void publish(const std::string& fileDigest) {
        std::string manifest = "{\"version\":\"" + newerVersion() + "\",\"notes\":[\"Uusi kirjasto\"],\"files\":[{" +
                               "\"name\":\"" + UPDATE_SYSTEM_FILE + "\",\"size\":" + std::to_string(release.size()) +
                               ",\"sha256\":\"" + fileDigest + "\"}]}";
        std::string dir = files.path + "/tiedostot/";
        ASSERT_TRUE(writeFile(dir + "release.json", manifest));
        ASSERT_TRUE(writeFile(dir + "release.json.sig", key.sign(manifest)));
        ASSERT_TRUE(writeFile(dir + UPDATE_SYSTEM_FILE, release));
    }
    void start() {
        std::vector<std::string> env = inst.env(&g_sway, host.origin);
        env.push_back("APPIMAGE=" + installed);
        env.push_back("APPDIR=" + inst.bin());  // the program runs from the "image"
        env.push_back("RUVVA_RELEASE_KEY=" + releaseHex(key.pub, sizeof key.pub));
        ASSERT_TRUE(backgroundStart(&program, {installed}, env, inst.root.file("stdout.txt")));
        ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    }
    // The offer is shown; a click through the seat's pointer on its install
    // button, the right one of the row along the window's bottom edge.
    void pressInstall() {
        ASSERT_TRUE(inst.waitForLog("is available, this build is", 30000)) << readFile(inst.log());
        // Placed once the tree has shown it in one place for a second (sway
        // centres a floating window and adds its title bar after its first
        // frames).
        int content[4] = {0, 0, 0, 0}, last[4] = {-1, -1, -1, -1}, same = 0;
        ASSERT_TRUE(waitFor(20000, [&] {
            bool found = swayWindowRect(&g_sway, "Päivitys saatavilla", content);
            same = found && !memcmp(content, last, sizeof last) ? same + 1 : 0;
            memcpy(last, content, sizeof last);
            return same >= 10;
        })) << readFile(inst.log());
        uint32_t x = (uint32_t)(content[0] + content[2] - 110), y = (uint32_t)(content[1] + content[3] - 21);
        for (int i = 0; i < 3; i++) {
            testInputMoveTo(&input, x - 2 + (uint32_t)i, y, OUTPUT_W, OUTPUT_H);
            sleepMs(150);
        }
        testInputButton(&input, BTN_LEFT_CODE, 1);
        sleepMs(150);
        testInputButton(&input, BTN_LEFT_CODE, 0);
    }
    std::string applyLog() {
        return readFile(inst.root.path + "/data/vnt-ruvva/update/apply.log");
    }
};

TEST_F(LauncherUpdate, ANewerSignedReleaseIsInstalledAndTheNewBuildKept) {
    ASSERT_NO_FATAL_FAILURE(publish(releaseSha256Hex(release)));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(pressInstall());
    ASSERT_TRUE(inst.waitForLog("update: the helper started, waiting for the exit", 60000)) << readFile(inst.log());
    // The old launcher ends by itself, as after a close.
    ASSERT_TRUE(waitFor(30000, [&] { return backgroundPoll(&program) != 0; })) << readFile(inst.log());
    EXPECT_EQ(program.status, 0) << readFile(inst.log());
    // The helper swaps the file, starts it, and keeps it once it draws.
    std::string version = newerVersion();
    ASSERT_TRUE(waitFor(60000, [&] { return applyLog().find("helper: " + version + " started") != std::string::npos; }))
        << applyLog() << readFile(inst.log());
    EXPECT_EQ(applyLog().find("rolling back"), std::string::npos) << applyLog();
    EXPECT_TRUE(readFile(installed) == release) << "the program file is the new release";
    EXPECT_EQ(fileMode(installed) & 0111, 0111);
    int box[4];
    EXPECT_TRUE(waitFor(20000, [&] {
        return !processesOf(installed).empty() && swayWindowRect(&g_sway, "VNT Ruvva Beta test", box);
    }))
        << "the new build runs";
    // Closing it ends the new build too.
    runProgram({"/usr/bin/swaymsg", "-s", compositorSwaySocket(&g_sway), "[title=\"VNT Ruvva Beta test\"]", "kill"},
               {}, 20);
    EXPECT_TRUE(waitFor(30000, [&] { return processesOf(installed).empty(); }));
}

TEST_F(LauncherUpdate, ADownloadThatFailsItsCheckIsRefusedAndChangesNothing) {
    std::string before = readFile(installed);
    ASSERT_NO_FATAL_FAILURE(publish(std::string(64, 'a')));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(pressInstall());
    ASSERT_TRUE(inst.waitForLog("update: the package hash is wrong", 60000)) << readFile(inst.log());
    EXPECT_EQ(readFile(inst.log()).find("update: the helper started"), std::string::npos);
    EXPECT_EQ(backgroundPoll(&program), 0) << "the launcher goes on";
    EXPECT_TRUE(readFile(installed) == before);
    EXPECT_FALSE(pathExists(installed + ".new"));
}

}  // namespace
