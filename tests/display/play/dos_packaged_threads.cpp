// The DOS start through the play operations with Debian's packaged DOS
// emulator, the launcher's own path where no bundled build lies under res/
// (and no key map either): a tiny program assembled at test time is
// captured centred and scaled as the bundled build shows it, an injected
// key changes it, Escape ends it, the poll sees the end and nothing is left
// running; the stop ends a running game the same way; a drive D folder
// outside the game is refused before anything runs. A configuration's
// autoexec section never runs: not one behind a form feed, not one a game
// program writes for its next start.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "install/unpack.h"
#include "game/backend.h"
#include "game/run.h"
#include "play/current.h"
#include "play/dos_packaged.h"
#include "play/input.h"
#include "play/stop.h"
#include "test_util.h"

static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

static int dirCount(const std::string& path) {
    int n = 0;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
        closedir(dir);
    }
    return n;
}

static bool gone(pid_t pid) { return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH); }

static bool assemble(const std::string& source, const std::string& out, const std::string& includes = "") {
    std::string command = "nasm -f bin -o '" + out + "' ";
    if (!includes.empty()) command += "-i '" + includes + "/' ";
    command += "'" + source + "'";
    return system(command.c_str()) == 0;
}

// A launcher layout with nothing under res/: <root>/bin the executable
// folder, <root>/game the game with GAME.COM, <root>/run the runtime folder.
struct PackagedDos {
    TempDir tmp;
    std::string exe, game, run, savedRuntime;
    bool ready = false;
    PackagedDos() {
        char emulator[DOS_PACKAGED_PATH_BYTES];
        if (!dosPackagedFind(emulator) || access("/usr/bin/nasm", X_OK) != 0) return;
        exe = tmp.file("bin");
        game = tmp.file("game");
        run = tmp.file("run");
        for (const std::string& d : {exe, game, run}) mkdir(d.c_str(), 0700);
        if (!assemble(std::string(RUVVA_SUPPORT_DIR) + "/play_dos_pattern.asm", game + "/GAME.COM")) return;
        const char* old = getenv("XDG_RUNTIME_DIR");
        savedRuntime = old ? old : "";
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        playBackendExeFolderSet(exe.c_str());
        ready = true;
    }
    ~PackagedDos() {
        playBackendStop(nullptr);
        playBackendExeFolderSet(nullptr);
        if (savedRuntime.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }
    bool start(const char* mountD, char* error, size_t size, const char* command = "GAME.COM") {
        return playBackendStartDos(nullptr, 1, game.c_str(), command, 1990, 0, nullptr, nullptr, nullptr, mountD,
                                   "Pattern", error, size);
    }
    // Polls until the program has ended (at most seconds, scaled); its
    // status, or -1 when it never did.
    int waitEnd(int seconds) {
        int status = -1;
        if (waitFor(seconds * 1000, [&] { return playBackendPoll(nullptr, &status) != 0; }, 20)) return status;
        return -1;
    }
};

// Waits (at most timeoutMs, scaled) until the frame shows top and bottom
// in the two colours: the
// emulator's 320 x 200 window doubled to 640 x 400 in the frame's middle,
// black around it, as the bundled build shows mode 13h.
static bool waitPicture(const uint8_t top[3], const uint8_t bottom[3], int timeoutMs) {
    const uint8_t black[3] = {0, 0, 0};
    return waitFor(
        timeoutMs,
        [&] {
            std::lock_guard<std::mutex> lock(g_play.frameMutex);
            if (!g_play.frame) return false;
            auto at = [](int x, int y) { return g_play.frame + ((size_t)y * PLAY_FRAME_WIDTH + x) * 4; };
            return memcmp(at(42, 42), top, 3) == 0 && memcmp(at(677, 238), top, 3) == 0 &&
                   memcmp(at(42, 242), bottom, 3) == 0 && memcmp(at(677, 437), bottom, 3) == 0 &&
                   memcmp(at(38, 100), black, 3) == 0 && memcmp(at(100, 38), black, 3) == 0 &&
                   memcmp(at(682, 400), black, 3) == 0 && memcmp(at(600, 442), black, 3) == 0 &&
                   at(42, 42)[3] == 255 && g_play.cropValid && g_play.cropWidth == 640 && g_play.cropHeight == 400;
        },
        20);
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
    std::string xauth = g_play.xauthPath, fifo = g_play.fifoPath, conf = g_play.confPath;
    // No key map is needed; the emulator's settings lie in the runtime
    // folder, not in the game's.
    EXPECT_STREQ(g_play.mapPath, "");
    EXPECT_EQ(conf, f.run + "/vnt-ruvva-" + std::to_string(getpid()) + ".conf");
    struct stat st = {};
    ASSERT_EQ(stat(conf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(readFile(conf).find("scaler=none"), std::string::npos);
    ASSERT_TRUE(waitPicture(kBlue, kGreen, 30000)) << "the program's first picture never arrived";

    // Any key: the program draws its second picture. The key may reach the
    // emulator before its window has the pointer, so press again until it shows.
    bool changed = waitFor(
        15000,
        [&] {
            press(4);  // 'a'
            return waitPicture(kRed, kYellow, 1500);
        },
        20);
    ASSERT_TRUE(changed) << "the injected key did not reach the program";
    // The emulator's sound output reached the share ring.
    uint64_t written = 0;
    waitFor(
        10000,
        [&] {
            std::lock_guard<std::mutex> lock(g_play.ringMutex);
            written = g_play.shareWritten;
            return written > 0;
        },
        20);
    EXPECT_GT(written, 0u);

    // Escape: the program ends, the emulator runs "exit", the poll sees it.
    press(41);
    bool ended = waitFor(20000, [&] { return playBackendPoll(nullptr, &status) != 0; }, 20);
    ASSERT_TRUE(ended);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g_playRun.backendRunning, 0);
    EXPECT_EQ(g_play.state, PLAY_IDLE);
    EXPECT_TRUE(gone(emulator));
    EXPECT_TRUE(gone(server));
    for (const std::string& path : {xauth, fifo, conf}) EXPECT_FALSE(exists(path)) << path;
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

// The game's configuration holds an autoexec section behind a form feed,
// as it is left in the game folder or after the install's strip: neither
// runs, so no host folder is mounted and no host file written.
TEST(PlayDosPackaged, AnAutoexecBehindAFormFeedNeverRuns) {
    PackagedDos f;
    if (!f.ready) GTEST_SKIP() << "the packaged DOS emulator or nasm is missing";
    const std::string host = f.tmp.file("host");
    mkdir(host.c_str(), 0700);
    writeFile(f.tmp.file("conf_payload.txt"), "[cpu]\r\ncore=auto\r\n");
    ASSERT_TRUE(assemble(std::string(RUVVA_SUPPORT_DIR) + "/play_dos_conf_writer.asm", f.game + "/WRITE.COM",
                         f.tmp.path));
    const std::string hostile =
        "[cpu]\ncore=auto\n\f[autoexec]\nmount e \"" + host + "\"\necho owned > E:\\OWNED.TXT\n";
    for (bool stripped : {false, true}) {
        unlink((host + "/OWNED.TXT").c_str());
        writeFile(f.game + "/dosbox.conf", hostile);
        if (stripped) {
            unpackDosboxConf(f.game.c_str());
            EXPECT_EQ(readFile(f.game + "/dosbox.conf").find("autoexec"), std::string::npos);
        }
        char error[200] = "";
        ASSERT_TRUE(f.start(nullptr, error, sizeof error, "WRITE.COM")) << error;
        EXPECT_EQ(f.waitEnd(90), 0) << stripped;
        EXPECT_FALSE(exists(host + "/OWNED.TXT")) << stripped;
        EXPECT_EQ(dirCount(host), 0) << stripped;
    }
}

// A game program rewrites its own configuration so that its next start
// would mount a host folder and write there: the next start runs nothing
// of it.
TEST(PlayDosPackaged, AConfigurationTheGameRewritesNeverRunsItsAutoexec) {
    PackagedDos f;
    if (!f.ready) GTEST_SKIP() << "the packaged DOS emulator or nasm is missing";
    const std::string host = f.tmp.file("host");
    mkdir(host.c_str(), 0700);
    writeFile(f.game + "/dosbox.conf", UNPACK_DEFAULT_CONF);
    writeFile(f.tmp.file("conf_payload.txt"),
              "[autoexec]\r\nmount e \"" + host + "\"\r\necho owned > E:\\OWNED.TXT\r\n");
    ASSERT_TRUE(assemble(std::string(RUVVA_SUPPORT_DIR) + "/play_dos_conf_writer.asm", f.game + "/WRITE.COM",
                         f.tmp.path));
    for (int run = 1; run <= 2; run++) {
        char error[200] = "";
        ASSERT_TRUE(f.start(nullptr, error, sizeof error, "WRITE.COM")) << error;
        EXPECT_EQ(f.waitEnd(90), 0) << run;
        // The program did rewrite it: the next start would read it.
        EXPECT_NE(readFile(f.game + "/dosbox.conf").find("[autoexec]"), std::string::npos) << run;
        EXPECT_FALSE(exists(host + "/OWNED.TXT")) << run;
        EXPECT_EQ(dirCount(host), 0) << run;
    }
}

// The demo catalogue's text-mode greeting: its 640 x 400 text screen fills
// the frame's middle, with the greeting's grey letters on it, and a key
// ends it.
TEST(PlayDosPackaged, TheDemoGreetingShowsItsTextAndAKeyEndsIt) {
    PackagedDos f;
    if (!f.ready) GTEST_SKIP() << "the packaged DOS emulator or nasm is missing";
    ASSERT_TRUE(assemble(std::string(RUVVA_SUPPORT_DIR) + "/demo_hello.asm", f.game + "/TERVE.COM"));
    writeFile(f.game + "/dosbox.conf", UNPACK_DEFAULT_CONF);
    char error[200] = "";
    ASSERT_TRUE(f.start(nullptr, error, sizeof error, "TERVE.COM")) << error;
    bool shown = waitFor(
        30000,
        [&] {
            std::lock_guard<std::mutex> lock(g_play.frameMutex);
            int grey = 0, outside = 0;
            for (int y = 0; g_play.frame && y < PLAY_FRAME_HEIGHT; y++)
                for (int x = 0; x < PLAY_FRAME_WIDTH; x++) {
                    const uint8_t* p = g_play.frame + ((size_t)y * PLAY_FRAME_WIDTH + x) * 4;
                    if (p[0] != 170 || p[1] != 170 || p[2] != 170) continue;
                    if (x >= 40 && x < 680 && y >= 40 && y < 440) grey++;
                    else outside++;
                }
            return g_play.cropValid && g_play.cropWidth == 640 && g_play.cropHeight == 400 && grey > 500 &&
                   outside == 0;
        },
        50);
    ASSERT_TRUE(shown) << "the greeting never showed";
    int status = -1;
    waitFor(
        30000,
        [&] {
            press(44);  // space
            status = f.waitEnd(3);
            return status >= 0;
        },
        20);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g_play.state, PLAY_IDLE);
}
