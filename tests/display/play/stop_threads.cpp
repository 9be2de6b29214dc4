// Liveness of a running game and the session's stop, with a real private
// Xvfb, the test X client as the game, the real capture thread, and small
// shell stand-ins for the game's other processes and the Wine server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "core/boottrace.h"
#include "play/capture.h"
#include "play/screenshot.h"
#include "play/session.h"
#include "play/stop.h"
#include "play_support.h"
#include "test_util.h"
#include "wine/proc.h"
#include "xserver/child.h"

// Xlib releases its own display lock on the way out of a broken connection
// in a way the race detector reads as an unlock of an unlocked mutex; the
// lock is the library's, not ours. Races in our code still show.
extern "C" const char* __tsan_default_suppressions() { return "mutex:libX11.so.6\n"; }

__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

// The test clock runs with the real one, shifted by what a test adds.
static std::atomic<uint64_t> g_clockShift{0};
static uint64_t realNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}
static uint64_t shiftedNow() { return realNs() + g_clockShift.load(); }

struct ClockShift {
    ClockShift() {
        g_clockShift.store(0);
        clockSetOverride(shiftedNow);
    }
    ~ClockShift() { clockSetOverride(nullptr); }
    void add(uint64_t ns) { g_clockShift.fetch_add(ns); }
};

// Gone, or a zombie that only the system's reaper still has to collect.
static bool processGone(pid_t pid) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

static pid_t spawnShell(const std::string& script) {
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    if (!childSpawn(&pid, (char* const*)argv, nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr)) return -1;
    return pid;
}

// Calls playAlive until it answers false; bounded.
static bool aliveUntilFalse(PlaySession* s, int timeoutMs) {
    return waitFor(timeoutMs, [&] { return !playAlive(s); }, 10);
}

static PlaySession* sessionNew() {
    PlaySession* s = new PlaySession();
    s->pictureEvent = {-1, -1};
    s->soundEvent = {-1, -1};
    return s;
}

// What a stopped session may not leave behind: its server's own socket or
// lock file (another test's server may hold the number by then), and the
// authority file.
struct Leftovers {
    PlayServerFiles server;
    std::string xauth;
    bool clean() const {
        bool serverLeft = playServerFilesLeft(server);
        if (pathExists(xauth)) fprintf(stderr, "left: %s\n", xauth.c_str());
        return !serverLeft && !pathExists(xauth);
    }
};

TEST(PlayAliveDos, ExitCodeAndSignalAreLogged) {
    struct Case {
        const char* script;
        const char* line;
    } cases[] = {{"exit 3", "play: DOSBox exited with status 3"}, {"kill -9 $$", "play: DOSBox exited with status -1"}};
    for (const Case& c : cases) {
        PlaySession* s = sessionNew();
        s->state = PLAY_RUNNING;
        s->firstPid = spawnShell(c.script);
        ASSERT_GT(s->firstPid, 0);
        StderrCapture err;
        ASSERT_TRUE(aliveUntilFalse(s, 20000));
        std::string out = err.take();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(s->firstPid, 0);
        EXPECT_FALSE(playAlive(s));  // logged once, still ended
        EXPECT_EQ(s->state, PLAY_RUNNING);  // playAlive never stops the session
        playStop(s);
        EXPECT_EQ(s->state, PLAY_IDLE);
        delete s;
    }
}

TEST(PlayAliveDos, NotRunningOrNoGameIsNotAlive) {
    PlaySession* s = sessionNew();
    pid_t game = spawnShell("sleep 30");
    s->firstPid = game;
    EXPECT_FALSE(playAlive(s));  // state 0
    s->state = PLAY_FAILED;
    EXPECT_FALSE(playAlive(s));
    EXPECT_EQ(s->firstPid, game);
    childStop(game, 1, SIGKILL, 1000, "test game");
    s->firstPid = 0;
    s->state = PLAY_RUNNING;
    EXPECT_FALSE(playAlive(s));
    delete s;
}

// A hung game (ignores SIGTERM) with a real server, client and capture
// thread: alive until stopped, then nothing of it is left.
TEST(PlayStopDos, HungGameIsKilledAndNothingIsLeft) {
    TempDir tmp;
    PlaySession* s = sessionNew();
    s->frame = (uint8_t*)calloc(1, PLAY_FRAME_BYTES);
    ASSERT_TRUE(playEventOpen(&s->pictureEvent));
    ASSERT_TRUE(playEventOpen(&s->soundEvent));
    ASSERT_TRUE(playTestXvfbStart(s, tmp.path.c_str())) << s->error;
    Leftovers left{playServerFilesOf(s), s->xauthPath};
    ASSERT_TRUE(left.server.socketKnown);
    const pid_t xvfb = s->xvfbPid;
    PlayClientLook look;
    std::string record = tmp.file("client");
    pid_t client = playClientStart(s->display, s->xauthPath, record, look);
    ASSERT_GT(client, 0);
    ASSERT_TRUE(playWaitForText(record, "ready", 10000));
    s->captureThread = std::thread(playCapture, s);
    s->captureRunning = 1;

    std::string child = tmp.file("child.pid");
    s->firstPid = spawnShell("trap '' TERM; sleep 60 & echo $! > " + child + "; while :; do sleep 1; done");
    ASSERT_GT(s->firstPid, 0);
    ASSERT_TRUE(playWaitForText(child, "\n", 5000));
    s->state = PLAY_RUNNING;
    s->launched = 1;
    // The session's own runtime files.
    snprintf(s->shotsDir, sizeof s->shotsDir, "%s", tmp.file("shots").c_str());
    ASSERT_EQ(mkdir(s->shotsDir, 0700), 0);
    ASSERT_TRUE(writeFile(std::string(s->shotsDir) + "/a.png", "x"));
    snprintf(s->fifoPath, sizeof s->fifoPath, "%s", tmp.file("fifo").c_str());
    ASSERT_EQ(mkfifo(s->fifoPath, 0600), 0);
    snprintf(s->mapPath, sizeof s->mapPath, "%s", tmp.file("keys.map").c_str());
    ASSERT_TRUE(writeFile(s->mapPath, "map"));
    s->shareRing = (uint8_t*)calloc(1, PLAY_SHARE_RING_BYTES);
    s->keysDown[4] = 1;
    s->mouse.pendingDx = 5;

    for (int i = 0; i < 20; i++) EXPECT_TRUE(playAlive(s));
    const pid_t game = s->firstPid;
    std::string shots = s->shotsDir, fifo = s->fifoPath, map = s->mapPath;
    pid_t grandchild = atoi(readFile(child).c_str());
    ASSERT_GT(grandchild, 0);

    StderrCapture err;
    playStop(s);
    std::string out = err.take();
    EXPECT_EQ(out.find("play: stopping took"), std::string::npos) << out;  // DOS: no timing line
    EXPECT_NE(out.find("DOSBox"), std::string::npos) << out;             // the SIGKILL fallback names it
    EXPECT_TRUE(processGone(game));
    EXPECT_TRUE(processGone(grandchild));  // the whole process group
    EXPECT_TRUE(processGone(xvfb));
    EXPECT_TRUE(left.clean());
    EXPECT_FALSE(pathExists(shots));
    EXPECT_FALSE(pathExists(fifo));
    EXPECT_FALSE(pathExists(map));
    EXPECT_FALSE(s->captureThread.joinable());
    EXPECT_EQ(s->frame, nullptr);
    EXPECT_EQ(s->shareRing, nullptr);
    EXPECT_EQ(s->pictureEvent.readFd, -1);
    EXPECT_EQ(s->soundEvent.readFd, -1);
    EXPECT_EQ(s->xvfbPid, 0);
    EXPECT_EQ(s->firstPid, 0);
    EXPECT_EQ(s->state, PLAY_IDLE);
    EXPECT_EQ(s->keysDown[4], 0);
    EXPECT_EQ(s->mouse.pendingDx, 0);
    EXPECT_EQ(s->shotsDir[0], 0);
    EXPECT_FALSE(playAlive(s));
    playClientStop(client);  // already gone with its server
    playStop(s);             // twice is harmless
    delete s;
}

// The server dies under the game: the game (the X client) loses its
// display and exits, which the liveness check reports; the stop then
// clears what the killed server left.
TEST(PlayStopDos, ServerDyingEndsTheGame) {
    TempDir tmp;
    PlaySession* s = sessionNew();
    s->frame = (uint8_t*)calloc(1, PLAY_FRAME_BYTES);
    ASSERT_TRUE(playTestXvfbStart(s, tmp.path.c_str())) << s->error;
    Leftovers left{playServerFilesOf(s), s->xauthPath};
    ASSERT_TRUE(left.server.socketKnown);
    std::string record = tmp.file("client");
    s->firstPid = playClientStart(s->display, s->xauthPath, record, PlayClientLook());
    ASSERT_GT(s->firstPid, 0);
    ASSERT_TRUE(playWaitForText(record, "ready", 10000));
    s->state = PLAY_RUNNING;
    s->captureThread = std::thread(playCapture, s);
    EXPECT_TRUE(playAlive(s));
    // The server dies while the capture reads it, not while its connection
    // is still being made (Xlib ends a process whose connection breaks
    // during the opening, before any handler of ours is in place).
    bool capturing = waitFor(
        10000,
        [&] {
            std::lock_guard<std::mutex> lock(s->frameMutex);
            return s->frameCounter > 0;
        },
        10);
    ASSERT_TRUE(capturing) << "no picture was captured";
    const pid_t xvfb = s->xvfbPid;
    ASSERT_EQ(kill(xvfb, SIGKILL), 0);
    StderrCapture err;
    ASSERT_TRUE(aliveUntilFalse(s, 10000));
    std::string out = err.take();
    EXPECT_NE(out.find("play: DOSBox exited with status"), std::string::npos) << out;
    playStop(s);
    EXPECT_TRUE(processGone(xvfb));
    EXPECT_TRUE(left.clean());
    EXPECT_EQ(s->state, PLAY_IDLE);
    delete s;
}

TEST(PlayStop, IdleAndFailedSessions) {
    PlaySession* idle = new PlaySession();  // a zero record, never started
    if (fcntl(0, F_GETFD) == -1) open("/dev/null", O_RDONLY);  // takes descriptor 0
    ASSERT_NE(fcntl(0, F_GETFD), -1);
    playStop(idle);
    EXPECT_EQ(idle->state, PLAY_IDLE);
    EXPECT_NE(fcntl(0, F_GETFD), -1);  // standard input was not taken for an event counter
    playStop(idle);
    delete idle;

    PlaySession* failed = sessionNew();
    failed->state = PLAY_FAILED;
    failed->isWindows = 1;  // a Windows start that failed before its prefix was known
    StderrCapture err;
    playStop(failed);
    std::string out = err.take();
    EXPECT_EQ(failed->state, PLAY_FAILED);
    EXPECT_EQ(failed->isWindows, 0);
    EXPECT_EQ(out.find("Windows game ends"), std::string::npos) << out;
    EXPECT_NE(out.find("play: stopping took"), std::string::npos) << out;
    delete failed;
}

// A Windows session with a stand-in Wine server: "-w" waits while the
// prefix holds a "running" file, "-k" records that it was called.
struct WineFixture {
    TempDir tmp;
    PlaySession* s = sessionNew();
    std::string prefix, running;
    bool make() {
        prefix = tmp.file("prefix");
        running = prefix + "/running";
        if (mkdir(prefix.c_str(), 0700) != 0 || !writeFile(running, "1")) return false;
        std::string server = tmp.file("wineserver");
        if (!writeFile(server,
                       "#!/bin/sh\n"
                       "case \"$1\" in\n"
                       "-w) i=0; while [ -e \"$WINEPREFIX/running\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done ;;\n"
                       "-k) echo killed >> \"$WINEPREFIX/killed\" ;;\n"
                       "esac\n"))
            return false;
        chmod(server.c_str(), 0755);
        snprintf(s->winePrefix, sizeof s->winePrefix, "%s", prefix.c_str());
        snprintf(s->wineserverPath, sizeof s->wineserverPath, "%s", server.c_str());
        s->isWindows = 1;
        s->state = PLAY_RUNNING;
        s->launched = 1;
        return true;
    }
    ~WineFixture() {
        unlink(running.c_str());
        childStop(s->watcherPid, 1, SIGKILL, 1000, "test watcher");
        childStop(s->firstPid, 1, SIGKILL, 1000, "test game");
        delete s;
    }
};

TEST(PlayAliveWine, WatcherKeepsTheGameAliveUntilEveryProgramEnds) {
    WineFixture f;
    ASSERT_TRUE(f.make());
    PlaySession* s = f.s;
    s->firstPid = spawnShell("exit 0");  // a launcher program that starts the real game and exits
    ASSERT_GT(s->firstPid, 0);
    StderrCapture err;
    waitFor(
        20000,
        [&] {
            if (s->firstPid <= 0) return true;
            EXPECT_TRUE(playAlive(s));
            return s->firstPid <= 0;
        },
        10);
    ASSERT_EQ(s->firstPid, 0);
    ASSERT_GT(s->watcherPid, 0);
    // A short while of asking proves it stays alive (no event to wait for).
    for (int i = 0; i < 10; i++) {
        EXPECT_TRUE(playAlive(s));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(wineProcessCount(f.prefix.c_str(), nullptr), 1);  // the watcher runs in the prefix
    unlink(f.running.c_str());
    ASSERT_TRUE(aliveUntilFalse(s, 10000));
    std::string out = err.take();
    EXPECT_NE(out.find("play: the first Wine process exited with status 0"), std::string::npos) << out;
    EXPECT_NE(out.find("play: every program of the game has ended"), std::string::npos) << out;
    EXPECT_STREQ(s->endReason, "every program of the game ended");
    EXPECT_EQ(s->watcherPid, 0);
}

TEST(PlayAliveWine, NoWindowForFiveSecondsEndsTheGame) {
    ClockShift clock;
    WineFixture f;
    ASSERT_TRUE(f.make());
    PlaySession* s = f.s;
    s->firstPid = spawnShell("exit 7");
    ASSERT_GT(s->firstPid, 0);
    waitFor(
        20000,
        [&] {
            if (s->firstPid > 0) playAlive(s);
            return s->firstPid <= 0;
        },
        0);
    ASSERT_GT(s->watcherPid, 0);

    // Never a window: alive however long it runs.
    clock.add(60000000000ull);
    EXPECT_TRUE(playAlive(s));
    EXPECT_EQ(s->endReason, nullptr);

    // What the capture thread records when the last game window vanishes.
    s->lastWindowSeenNs.store(clockNowNs());
    clock.add(4900000000ull);
    EXPECT_TRUE(playAlive(s));
    clock.add(200000000ull);
    EXPECT_FALSE(playAlive(s));
    EXPECT_STREQ(s->endReason, "its first program had ended and no game window was left for 5 s");
    EXPECT_GT(s->watcherPid, 0);  // Wine programs linger; the stop ends them

    const pid_t watcher = s->watcherPid;
    s->guardPid = spawnShell("exec sleep 60");  // stopped alone, not as a group: no shell around it
    s->midiPid = spawnShell("sleep 60");
    const pid_t guard = s->guardPid, midi = s->midiPid;
    ASSERT_TRUE(playTestXvfbStartWine(s, f.tmp.path.c_str())) << s->error;
    Leftovers left{playServerFilesOf(s), s->xauthPath};
    ASSERT_TRUE(left.server.socketKnown);
    const pid_t xvfb = s->xvfbPid;
    s->startNs = clockNowNs() - 42000000000ull;
    wineMouseScale.store(2.0f);

    StderrCapture err;
    playStop(s);
    std::string out = err.take();
    size_t end = out.find("play: Windows game ends after 42 s: its first program had ended and no game window was "
                          "left for 5 s; ");
    size_t timing = out.find("play: stopping took ");
    ASSERT_NE(end, std::string::npos) << out;
    ASSERT_NE(timing, std::string::npos) << out;
    EXPECT_LT(end, timing);
    EXPECT_EQ(out.find("play: ", timing + 1), std::string::npos) << out;  // the timing line is the last
    EXPECT_NE(out.find("Wine programs still run, 0 game windows open"), std::string::npos) << out;
    EXPECT_NE(out.find("wineserver -k "), std::string::npos) << out;
    EXPECT_EQ(readFile(f.prefix + "/killed"), "killed\n");
    EXPECT_TRUE(processGone(watcher));
    EXPECT_TRUE(processGone(guard));
    EXPECT_TRUE(processGone(midi));
    EXPECT_TRUE(processGone(xvfb));
    EXPECT_TRUE(left.clean());
    EXPECT_EQ(s->watcherPid + s->guardPid + s->midiPid, 0);
    EXPECT_EQ(s->isWindows, 0);
    EXPECT_EQ(wineMouseScale.load(), 0.0f);
    EXPECT_EQ(s->state, PLAY_IDLE);
}

TEST(PlayStopWine, EndedByTheLauncherWithoutReason) {
    WineFixture f;
    ASSERT_TRUE(f.make());
    StderrCapture err;
    playStop(f.s);
    std::string out = err.take();
    EXPECT_NE(out.find("play: Windows game ends after 0 s: the launcher ended the session; 0 Wine programs still "
                       "run, 0 game windows open"),
              std::string::npos)
        << out;
}

TEST(PlayWineSample, LogsOnceBetweenTenAndTwentySeconds) {
    ClockShift clock;
    WineFixture f;
    ASSERT_TRUE(f.make());
    PlaySession* s = f.s;
    s->startNs = clockNowNs();
    s->copyCount.store(100);
    s->copyNsTotal.store(1000000000ull);
    s->copyNsMax.store(99000000ull);  // before the window: reset at the first sample
    StderrCapture err;
    playWineSample(s);
    EXPECT_EQ(s->sampleState, 0);
    clock.add(10000000000ull);
    playWineSample(s);
    EXPECT_EQ(s->sampleState, 1);
    EXPECT_EQ(s->copyNsMax.load(), 0u);
    s->copyCount.store(300);                    // 200 copies in the window
    s->copyNsTotal.store(1000000000ull + 400000000ull);  // 2 ms each
    s->copyNsMax.store(7500000ull);
    clock.add(5000000000ull);
    playWineSample(s);
    EXPECT_EQ(s->sampleState, 1);
    clock.add(5000000000ull);
    playWineSample(s);
    EXPECT_EQ(s->sampleState, 2);
    clock.add(5000000000ull);
    playWineSample(s);
    std::string out = err.take();
    size_t at = out.find("play: 10-20 s of play on ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find("play: 10-20 s", at + 1), std::string::npos) << out;
    // The window is 10 s of shifted clock plus the little real time the
    // test itself takes, so the rate may read a tenth lower under load.
    size_t copied = out.find("of one core; picture copied ", at);
    ASSERT_NE(copied, std::string::npos) << out;
    double rate = 0;
    char rest[64] = "";
    ASSERT_EQ(sscanf(out.c_str() + copied, "of one core; picture copied %lf times/s, %63[^\n]", &rate, rest), 2) << out;
    EXPECT_GE(rate, 19.5) << out;
    EXPECT_LE(rate, 20.0) << out;
    EXPECT_EQ(std::string(rest), "2.0 ms average, 7.5 ms longest") << out;
}
