// The DOS start through the play operations with Debian's packaged DOS
// emulator running a tiny program assembled at test time: its picture is
// captured, an injected key changes it, Escape ends it, the poll sees the
// end and nothing is left running; the stop ends a running game the same
// way; a drive D folder outside the game is refused before anything runs.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "play/backend.h"
#include "play/input.h"
#include "play/stop.h"
#include "test_util.h"

static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

static bool gone(pid_t pid) { return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH); }

// A launcher layout: <root>/bin the executable folder, <root>/res the
// emulator and key map, <root>/game the game with GAME.COM, <root>/run the
// runtime folder.
struct PackagedDos {
    TempDir tmp;
    std::string exe, game, run, savedRuntime;
    bool ready = false;
    PackagedDos() {
        if (access("/usr/bin/dosbox", X_OK) != 0 || access("/usr/bin/nasm", X_OK) != 0) return;
        exe = tmp.file("bin");
        game = tmp.file("game");
        run = tmp.file("run");
        for (const std::string& d : {exe, game, run, tmp.file("res"), tmp.file("res/dosbox-staging")})
            mkdir(d.c_str(), 0700);
        std::string emulator = tmp.file("res/dosbox-staging/dosbox");
        writeFile(emulator, readFile(std::string(RUVVA_SUPPORT_DIR) + "/play_dos_real.py"));
        chmod(emulator.c_str(), 0700);
        writeFile(tmp.file("res/host.map"), "\n");
        std::string program = game + "/GAME.COM";
        std::string command = "nasm -f bin -o '" + program + "' '" + RUVVA_SUPPORT_DIR + "/play_dos_pattern.asm'";
        if (system(command.c_str()) != 0) return;
        const char* old = getenv("XDG_RUNTIME_DIR");
        savedRuntime = old ? old : "";
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        setenv("SDL_VIDEO_X11_WMCLASS", "dos", 1);
        playBackendExeFolderSet(exe.c_str());
        ready = true;
    }
    ~PackagedDos() {
        playBackendStop(nullptr);
        playBackendExeFolderSet(nullptr);
        if (savedRuntime.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }
    bool start(const char* mountD, char* error, size_t size) {
        return playBackendStartDos(nullptr, 1, game.c_str(), "GAME.COM", 1990, 0, nullptr, nullptr, nullptr, mountD,
                                   "Pattern", error, size);
    }
};

// Waits until the frame shows top and bottom in the two colours.
static bool waitPicture(const uint8_t top[3], const uint8_t bottom[3], int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        bool match = false;
        {
            std::lock_guard<std::mutex> lock(g_play.frameMutex);
            if (g_play.frame) {
                // The emulator's 640 x 400 window lies at the screen's top left.
                const uint8_t* a = g_play.frame + ((size_t)50 * PLAY_FRAME_WIDTH + 50) * 4;
                const uint8_t* b = g_play.frame + ((size_t)350 * PLAY_FRAME_WIDTH + 600) * 4;
                match = memcmp(a, top, 3) == 0 && memcmp(b, bottom, 3) == 0 && a[3] == 255;
            }
        }
        if (match) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

static void press(int usage) {
    playKeyInject(&g_play, usage, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    playKeyInject(&g_play, usage, false);
}

static const uint8_t kBlue[3] = {0, 0, 170}, kGreen[3] = {0, 170, 0};
static const uint8_t kRed[3] = {170, 0, 0}, kYellow[3] = {255, 255, 85};

TEST(PlayDosPackaged, PictureKeyAndEscapeEndTheGameWithNothingLeft) {
    PackagedDos f;
    if (!f.ready) GTEST_SKIP() << "the packaged DOS emulator or nasm is missing";
    char error[200] = "";
    ASSERT_TRUE(f.start(nullptr, error, sizeof error)) << error;
    EXPECT_EQ(g_playRun.backendRunning, 1);
    int status = -1;
    EXPECT_FALSE(playBackendPoll(nullptr, &status));
    pid_t emulator = g_play.firstPid, server = g_play.xvfbPid;
    std::string xauth = g_play.xauthPath, fifo = g_play.fifoPath, map = g_play.mapPath;
    ASSERT_TRUE(waitPicture(kBlue, kGreen, 30000)) << "the program's first picture never arrived";

    // Any key: the program draws its second picture. The key may reach the
    // emulator before its window has the pointer, so press again until it shows.
    bool changed = false;
    for (int i = 0; i < 10 && !changed; i++) {
        press(4);  // 'a'
        changed = waitPicture(kRed, kYellow, 1500);
    }
    ASSERT_TRUE(changed) << "the injected key did not reach the program";
    // The emulator's sound output reached the share ring.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint64_t written = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(g_play.ringMutex);
            written = g_play.shareWritten;
        }
        if (written > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(written, 0u);

    // Escape: the program ends, the emulator runs "exit", the poll sees it.
    press(41);
    bool ended = false;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = playBackendPoll(nullptr, &status);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g_playRun.backendRunning, 0);
    EXPECT_EQ(g_play.state, PLAY_IDLE);
    EXPECT_TRUE(gone(emulator));
    EXPECT_TRUE(gone(server));
    for (const std::string& path : {xauth, fifo, map}) EXPECT_FALSE(exists(path)) << path;
    // Polled again with nothing running: true at once.
    EXPECT_TRUE(playBackendPoll(nullptr, &status));
}

TEST(PlayDosPackaged, StopEndsARunningGameAndARefusedDriveStartsNothing) {
    PackagedDos f;
    if (!f.ready) GTEST_SKIP() << "the packaged DOS emulator or nasm is missing";
    char error[200] = "";
    ASSERT_TRUE(f.start(nullptr, error, sizeof error)) << error;
    ASSERT_TRUE(waitPicture(kBlue, kGreen, 30000));
    pid_t emulator = g_play.firstPid, server = g_play.xvfbPid;
    playBackendStop(nullptr);
    EXPECT_EQ(g_playRun.backendRunning, 0);
    EXPECT_TRUE(gone(emulator));
    EXPECT_TRUE(gone(server));

    mkdir(f.tmp.file("outside").c_str(), 0700);
    ASSERT_EQ(symlink("../outside", (f.game + "/CD").c_str()), 0);
    for (const char* mount : {"CD", "../outside", "/tmp"}) {
        error[0] = 0;
        EXPECT_FALSE(f.start(mount, error, sizeof error)) << mount;
        EXPECT_NE(strstr(error, "the folder for drive D is refused"), nullptr) << error;
        EXPECT_EQ(g_play.state, PLAY_FAILED);
        EXPECT_EQ(g_play.xvfbPid, 0);
        EXPECT_EQ(g_play.firstPid, 0);
        EXPECT_EQ(g_playRun.backendRunning, 0);
    }
}
