// The Windows start through the play operations with the launcher's own
// Windows support over Debian's packaged Wine (the runtime and the game's
// Wine folder made by the launcher's code), running a tiny program built
// with the cross compiler at test time, once as a 64-bit and once as a
// 32-bit program: its window is captured into the frame, injected keys
// reach it, Escape ends it, the liveness rules see every program end and
// nothing is left running. The runtime is made once per build folder and
// kept there.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "game/backend.h"
#include "game/run.h"
#include "play/current.h"
#include "play/input.h"
#include "play/stop.h"
#include "play_support.h"
#include "test_util.h"
#include "wine/prefix.h"
#include "wine/proc.h"
#include "wine/runtime.h"
#include "wine_runtime_fixtures.h"

static bool gone(pid_t pid) { return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH); }

struct PackagedWine {
    TempDir tmp;
    std::string prefix, game, savedRuntime;
    WineStartRequest* request = (WineStartRequest*)calloc(1, sizeof(WineStartRequest));
    bool ready = false;
    std::string skip;
    explicit PackagedWine(const char* compiler) {
        if (!wineRuntimePackagedPresent() || access(compiler, X_OK) != 0) {
            skip = std::string("the packaged Wine or ") + compiler + " is missing";
            return;
        }
        std::string runtime, error;
        if (!playPackagedWineRuntime(&runtime, &error)) {
            skip = "the Windows support could not be made: " + error;
            return;
        }
        game = tmp.file("game");
        mkdir(game.c_str(), 0700);
        prefix = tmp.file("prefix");
        if (!wineFixtureGamePrefix(runtime, 1, prefix, game, "Window", &error)) {
            ADD_FAILURE() << "the game's Wine folder: " << error;
            return;
        }
        std::string command = std::string(compiler) + " -O1 -mwindows -o '" + game + "/WINDOW.EXE' '" +
                              RUVVA_SUPPORT_DIR + "/play_wine_window.c'";
        if (system(command.c_str()) != 0) return;
        snprintf(request->wineBuild, sizeof request->wineBuild, "%s/%s", runtime.c_str(), WINE_PREFIX_BUILD_WOW64);
        snprintf(request->packFolder, sizeof request->packFolder, "%s", tmp.file("pack").c_str());
        snprintf(request->prefix, sizeof request->prefix, "%s", prefix.c_str());
        snprintf(request->workdir, sizeof request->workdir, "%s", game.c_str());
        snprintf(request->dllOverrides, sizeof request->dllOverrides, "%s", "mscoree,mshtml=");
        snprintf(request->logPath, sizeof request->logPath, "%s", tmp.file("game.log").c_str());
        request->argCount = 1;
        snprintf(request->args[0], sizeof request->args[0], "C:\\VNT\\Window\\WINDOW.EXE");
        request->midi = 1;
        const char* old = getenv("XDG_RUNTIME_DIR");
        savedRuntime = old ? old : "";
        mkdir(tmp.file("run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", tmp.file("run").c_str(), 1);
        ready = true;
    }
    ~PackagedWine() {
        playBackendStop(nullptr);
        if (savedRuntime.empty()) unsetenv("XDG_RUNTIME_DIR");
        else setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
        runProgram({"/usr/bin/env", "chmod", "-R", "u+w", tmp.path});
        free(request);
    }
};

static bool framePixelIs(int x, int y, const uint8_t rgb[3]) {
    std::lock_guard<std::mutex> lock(g_play.frameMutex);
    if (!g_play.frame) return false;
    const uint8_t* p = g_play.frame + ((size_t)y * PLAY_FRAME_WIDTH + x) * 4;
    return memcmp(p, rgb, 3) == 0;
}

class PlayWinePackaged : public ::testing::TestWithParam<const char*> {};

TEST_P(PlayWinePackaged, WindowKeysAndTheEndOfEveryProgram) {
    PackagedWine f(GetParam());
    if (!f.skip.empty()) GTEST_SKIP() << f.skip;
    ASSERT_TRUE(f.ready);
    char error[200] = "";
    ASSERT_TRUE(playBackendStartWindows(nullptr, 1, f.request, "Window", error, sizeof error)) << error;
    EXPECT_EQ(g_play.isWindows, 1);
    pid_t server = g_play.xvfbPid, guard = g_play.guardPid;
    EXPECT_GT(guard, 0);
    std::string keys = f.game + "/keys.txt";
    ASSERT_TRUE(waitFor(60000, [&] { return readFile(keys).find("ready") != std::string::npos; }, 25))
        << readFile(f.tmp.file("game.log"));

    // A 640 x 480 window fits the frame at its own size, centred: 40, 0.
    const uint8_t green[3] = {0, 160, 80}, black[3] = {0, 0, 0};
    ASSERT_TRUE(waitFor(30000, [] { return framePixelIs(360, 240, (const uint8_t[3]){0, 160, 80}); }, 25));
    EXPECT_TRUE(framePixelIs(45, 5, green));
    EXPECT_TRUE(framePixelIs(20, 240, black));
    int status = -1;
    EXPECT_FALSE(playBackendPoll(nullptr, &status));

    // 'a' arrives as the virtual key 65.
    ASSERT_TRUE(waitFor(
        15000,
        [&] {
            playKeyInject(&g_play, 4, true);
            playKeyInject(&g_play, 4, false);
            return waitFor(1000, [&] { return readFile(keys).find("key 65") != std::string::npos; }, 25);
        },
        25))
        << readFile(keys);

    // Escape: the program ends; the watcher sees every Wine program end.
    playKeyInject(&g_play, 41, true);
    playKeyInject(&g_play, 41, false);
    ASSERT_TRUE(waitFor(60000, [&] { return playBackendPoll(nullptr, &status); }, 25));
    EXPECT_EQ(status, 0);
    EXPECT_NE(readFile(keys).find("key 27"), std::string::npos);
    EXPECT_EQ(g_playRun.backendRunning, 0);
    EXPECT_EQ(g_play.state, PLAY_IDLE);
    EXPECT_TRUE(gone(server));
    EXPECT_TRUE(waitFor(20000, [&] { return gone(guard); }, 25));
    EXPECT_TRUE(waitFor(15000, [&] { return wineProcessCount(f.prefix.c_str(), nullptr) == 0; }, 25));
}

// Most old Windows games are 32-bit programs: the packaged Wine's 32-bit
// side runs them in the same Wine folder.
INSTANTIATE_TEST_SUITE_P(Programs, PlayWinePackaged,
                         ::testing::Values("/usr/bin/x86_64-w64-mingw32-gcc", "/usr/bin/i686-w64-mingw32-gcc"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(strstr(info.param, "x86_64") ? "Bits64" : "Bits32");
                         });
