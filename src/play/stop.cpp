/*
 * Tells whether a session's game still runs, and takes the session down with its processes,
 * threads, displays, files and buffers. playAlive follows DOSBox by its one process, but a Windows
 * game first by the process that was started and then by a watcher that waits for the Wine server.
 * Those Windows checks also drive playWineSample, which logs one load measurement per start.
 * playStop raises stopFlag, ends the Wine programs, joins the threads, and only then closes the
 * displays and frees the buffers.
 */
#include "play/stop.h"
#include "play/sound_capture.h"

#include <X11/Xlib.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/files.h"
#include "play/capture.h"
#include "play/screenshot.h"
#include "wine/proc.h"
#include "xserver/child.h"
#include "xserver/xserver.h"

static const char* const kEndedByLauncher = "the launcher ended the session";

static uint64_t msOf(uint64_t ns) { return ns / 1000000ull; }

// Reaps pid without waiting: false while it runs, else true with its exit
// code (-1 for a signal, or when it can no longer be waited for).
static bool reapNoWait(pid_t pid, int* code) {
    int status = 0;
    pid_t r;
    // waitpid gives 0 while the child runs, its pid once it has ended and -1 on an error. Any
    // error but an interruption counts as ended, so a child that cannot be waited for does not
    // keep the session alive.
    do r = waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    *code = (r == pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return true;
}

// firstPid is cleared as soon as the process is reaped, because the system may give the number to
// another process that playStop would then signal.
static bool playDosAlive(PlaySession* session) {
    if (session->firstPid <= 0) return false;
    int code = 0;
    if (!reapNoWait(session->firstPid, &code)) return true;
    session->firstPid = 0;
    logWrite(LOG_INFO, __FILE__, __LINE__, "playAlive", "play: DOSBox exited with status %d", code);
    return false;
}

// The command only points to argv, so the caller's array must live until the command has been
// spawned or run.
static void wineCommandFor(const PlaySession* session, WineCommand* command, const char* const* argv) {
    memset(command, 0, sizeof *command);
    command->argv = argv;
    command->prefix = session->winePrefix[0] ? session->winePrefix : nullptr;
}

// Two stages: while firstPid is set, that process decides; when it ends, the same call starts the
// watcher and answers true if that worked. With neither pid left the game counts as ended.
static bool playWineAlive(PlaySession* session) {
    playWineSample(session);
    if (session->firstPid > 0) {
        int code = 0;
        if (!reapNoWait(session->firstPid, &code)) return true;
        session->firstPid = 0;
        logWrite(LOG_INFO, __FILE__, __LINE__, "playAlive", "play: the first Wine process exited with status %d",
                 code);
        // The first program may only have started the real game: wait for
        // the Wine server to see every program of the prefix end.
        const char* argv[] = {session->wineserverPath, "-w", nullptr};
        WineCommand command;
        wineCommandFor(session, &command, argv);
        pid_t watcher = session->wineserverPath[0] ? wineSpawn(&command, nullptr, 0) : -1;
        session->watcherPid = watcher > 0 ? watcher : 0;
        return watcher > 0;
    }
    if (session->watcherPid > 0) {
        int code = 0;
        if (reapNoWait(session->watcherPid, &code)) {
            session->watcherPid = 0;
            session->endReason = "every program of the game ended";
            logWrite(LOG_INFO, __FILE__, __LINE__, "playAlive", "play: every program of the game has ended");
            return false;
        }
        // This limit applies only after the first program has ended. A value of 0 means that no
        // window has been seen yet, and then the watcher alone decides, so a slow starter is not
        // cut off.
        uint64_t seen = session->lastWindowSeenNs.load();
        if (seen && clockNowNs() - seen >= PLAY_NO_WINDOW_END_NS) {
            session->endReason = "its first program had ended and no game window was left for 5 s";
            return false;
        }
        return true;
    }
    return false;
}

bool playAlive(PlaySession* session) {
    if (!session || session->state != PLAY_RUNNING) return false;
    return session->isWindows ? playWineAlive(session) : playDosAlive(session);
}

// The fields are running totals; only the difference between two samples says something about the
// time between them.
struct CpuSample {
    unsigned long long game, xvfb, launcher;
    int32_t copies;
    uint64_t copyNs;
};

static CpuSample sampleTake(PlaySession* session) {
    CpuSample s = {};
    if (session->winePrefix[0]) wineProcessCount(session->winePrefix, &s.game);
    if (session->xvfbPid > 0) {
        char pid[16];
        snprintf(pid, sizeof pid, "%d", session->xvfbPid);
        s.xvfb = procCpuTicks(pid);
    }
    s.launcher = procCpuTicks("self");
    s.copies = session->copyCount.load();
    s.copyNs = session->copyNsTotal.load();
    return s;
}

// sampleState goes from 0 (waiting for the first moment) to 1 (base values stored) to 2 (done).
// There is no timer: the samples are taken by the first calls after the two moments.
void playWineSample(PlaySession* session) {
    if (session->sampleState >= 2 || !session->startNs) return;
    uint64_t now = clockNowNs();
    uint64_t since = now - session->startNs;
    if (session->sampleState == 0) {
        if (since < PLAY_SAMPLE_FIRST_NS) return;
        CpuSample s = sampleTake(session);
        session->sampleGameTicks = s.game;
        session->sampleXvfbTicks = s.xvfb;
        session->sampleLauncherTicks = s.launcher;
        session->sampleCopyCount = s.copies;
        session->sampleCopyNs = s.copyNs;
        // The longest copy cannot be had as a difference of two totals, so it starts again from 0
        // at the first sample.
        session->copyNsMax.store(0);
        session->sampleState = 1;
        return;
    }
    if (since < PLAY_SAMPLE_SECOND_NS) return;
    // Set before the early return below, so a measurement that cannot be worked out is not tried
    // again.
    session->sampleState = 2;
    CpuSample s = sampleTake(session);
    double t = (double)(since - PLAY_SAMPLE_FIRST_NS) / 1e9;
    long hz = sysconf(_SC_CLK_TCK);
    if (t <= 0 || hz <= 0) return;
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    // With 100 ticks a second, 500 ticks in 10 s are 500 / 100 / 10 * 100 = 50 % of one core; a
    // game on several cores can pass 100. The total falls when counted processes have ended, and
    // this gives 0 instead of a huge unsigned difference.
    auto percent = [&](unsigned long long now, unsigned long long before) {
        double ticks = now >= before ? (double)(now - before) : 0.0;
        return ticks / (double)hz / t * 100.0;
    };
    int32_t copies = s.copies - session->sampleCopyCount;
    double copyMs = s.copyNs >= session->sampleCopyNs ? (double)(s.copyNs - session->sampleCopyNs) / 1e6 : 0.0;
    logWrite(LOG_INFO, __FILE__, __LINE__, "playWineSample",
             "play: 10-20 s of play on %ld cores: game %.0f %%, Xvfb %.0f %%, launcher %.0f %% of one core; "
             "picture copied %.1f times/s, %.1f ms average, %.1f ms longest",
             cores, percent(s.game, session->sampleGameTicks), percent(s.xvfb, session->sampleXvfbTicks),
             percent(s.launcher, session->sampleLauncherTicks), (double)copies / t,
             copies > 0 ? copyMs / copies : 0.0, (double)session->copyNsMax.load() / 1e6);
}

// A zero record has never opened its counters; 0 is never one of ours.
static void eventCloseIfOpen(PlayEvent* event) {
    if (event->readFd > 0) playEventClose(event);
    event->readFd = -1;
    event->writeFd = -1;
}

// May be called again or after a start that broke off: pids, paths and pointers are cleared once
// they are dealt with. isWindows is remembered in a local, because it is reset halfway while later
// steps still need it.
void playStop(PlaySession* session) {
    if (!session) return;
    const uint64_t t0 = clockNowNs();
    session->stopFlag.store(1);
    const bool windows = session->isWindows != 0;

    playShotJoin();
    if (session->shotsDir[0]) {
        pathRemoveTree(session->shotsDir);
        session->shotsDir[0] = 0;
    }

    session->wineserverKillNs = 0;
    if (windows) {
        if (session->winePrefix[0]) {
            int left = wineProcessCount(session->winePrefix, nullptr);
            unsigned long long seconds = session->startNs && t0 > session->startNs ? (t0 - session->startNs) / 1000000000ull : 0;
            logWrite(LOG_INFO, __FILE__, __LINE__, "playStop",
                     "play: Windows game ends after %llu s: %s; %d Wine programs still run, %d game windows open",
                     seconds, session->endReason ? session->endReason : kEndedByLauncher, left,
                     session->windowCount.load());
            // "wineserver -k" reaches every program of the prefix, also those the first program
            // started and left behind. Its time is kept so that the log line below can show it
            // apart from the other waits.
            if (session->wineserverPath[0]) {
                const char* argv[] = {session->wineserverPath, "-k", nullptr};
                WineCommand command;
                wineCommandFor(session, &command, argv);
                command.timeLimit = PLAY_WINESERVER_KILL_LIMIT_S;
                uint64_t before = clockNowNs();
                wineRunWait(&command);
                session->wineserverKillNs = clockNowNs() - before;
            }
        }
        childStop(session->watcherPid, 1, SIGKILL, PLAY_HELPER_STOP_MS, "the Wine watcher");
        childStop(session->midiPid, 1, SIGKILL, PLAY_HELPER_STOP_MS, "FluidSynth");
        // SIGKILL matters here: SIGTERM is the signal the guard waits for, and it would set off
        // the guard's own clean-up.
        childStop(session->guardPid, 0, SIGKILL, PLAY_HELPER_STOP_MS, "the Wine guard");
        session->watcherPid = 0;
        session->midiPid = 0;
        session->guardPid = 0;
        // The guests' sound reader of the game goes with it; left running it
        // would be lost (and leak) at the next start.
        playWineSoundStop();
        wineMouseScale.store(0.0f);
        session->isWindows = 0;
    }

    const uint64_t t1 = clockNowNs();
    // Both threads must have ended before the event counters, the share ring and the displays
    // below are given up.
    if (session->captureThread.joinable()) session->captureThread.join();
    session->captureRunning = 0;
    const uint64_t t2 = clockNowNs();
    if (session->soundThread.joinable()) session->soundThread.join();
    session->soundRunning = 0;
    const uint64_t t3 = clockNowNs();

    if (session->fifoPath[0]) unlink(session->fifoPath);
    session->fifoPath[0] = 0;
    if (session->xauthPath[0]) unlink(session->xauthPath);
    session->xauthPath[0] = 0;
    free(session->shareRing);
    session->shareRing = nullptr;
    session->shareWritten = 0;
    eventCloseIfOpen(&session->pictureEvent);
    eventCloseIfOpen(&session->soundEvent);

    playDisplayClose(session->inputDisplay);
    session->inputDisplay = nullptr;
    // The Windows capture thread takes wmDisplay and clears the field.
    playDisplayClose(session->wmDisplay);
    session->wmDisplay = nullptr;

    // The game's process goes before the X server, so it does not lose its display while it is
    // still closing.
    childStop(session->firstPid, 1, SIGTERM, PLAY_FIRST_STOP_MS, windows ? "the first Wine program" : "DOSBox");
    const uint64_t t4 = clockNowNs();
    xserverStop(session->xvfbPid, session->display);
    const uint64_t t5 = clockNowNs();

    if (windows) {
        uint64_t kill = session->wineserverKillNs;
        // The time before the joins without the kill: 900 ms with 600 ms of wineserver leave 300.
        // The comparison keeps the unsigned subtraction from wrapping.
        uint64_t other = t1 - t0 >= kill ? t1 - t0 - kill : 0;
        logWrite(LOG_INFO, __FILE__, __LINE__, "playStop",
                 "play: stopping took %llu ms: wineserver -k %llu, other Wine waits %llu, picture thread %llu, "
                 "sound thread %llu, first program %llu, Xvfb %llu",
                 (unsigned long long)msOf(t5 - t0), (unsigned long long)msOf(kill), (unsigned long long)msOf(other),
                 (unsigned long long)msOf(t2 - t1), (unsigned long long)msOf(t3 - t2),
                 (unsigned long long)msOf(t4 - t3), (unsigned long long)msOf(t5 - t4));
    }

    session->xvfbPid = 0;
    session->firstPid = 0;
    if (session->mapPath[0]) unlink(session->mapPath);
    session->mapPath[0] = 0;
    if (session->confPath[0]) unlink(session->confPath);
    session->confPath[0] = 0;
    if (session->dosboxLog) fclose(session->dosboxLog);
    session->dosboxLog = nullptr;

    {
        // The buffers are freed and set to null under one lock, so a reader that holds frameMutex
        // finds either a whole picture or null.
        std::lock_guard<std::mutex> lock(session->frameMutex);
        free(session->frame);
        session->frame = nullptr;
        free(session->native);
        session->native = nullptr;
        session->nativeWidth = 0;
        session->nativeHeight = 0;
    }

    // Only a running session becomes idle; PLAY_FAILED stays, so a failed start can still be told
    // from a game that ended.
    if (session->state == PLAY_RUNNING) session->state = PLAY_IDLE;
    memset(session->keysDown, 0, sizeof session->keysDown);
    memset(&session->mouse, 0, sizeof session->mouse);
}
