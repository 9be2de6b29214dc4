#pragma once
// The one running game: its private X server, child processes, captured
// picture, sound ring, worker threads and the reason of the last failed
// start. The main thread owns the record; each field says which thread
// writes it when that is not the main thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sys/types.h>
#include <thread>

#include "xserver/xauth.h"
#include "xserver/xserver.h"

struct _XDisplay;

constexpr int PLAY_FRAME_WIDTH = 720;
constexpr int PLAY_FRAME_HEIGHT = 480;
constexpr size_t PLAY_FRAME_BYTES = (size_t)PLAY_FRAME_WIDTH * PLAY_FRAME_HEIGHT * 4;
constexpr int PLAY_NATIVE_MAX_WIDTH = 1024;
constexpr int PLAY_NATIVE_MAX_HEIGHT = 768;
constexpr size_t PLAY_NATIVE_BYTES = (size_t)PLAY_NATIVE_MAX_WIDTH * PLAY_NATIVE_MAX_HEIGHT * 4;
constexpr size_t PLAY_SHARE_RING_BYTES = 262144;  // 65,536 stereo 16-bit frames
constexpr uint64_t PLAY_SHARE_RING_MASK = PLAY_SHARE_RING_BYTES - 1;
constexpr int PLAY_KEY_COUNT = 256;
constexpr size_t PLAY_PATH_BYTES = 256;
constexpr size_t PLAY_FILE_PATH_BYTES = 300;
constexpr size_t PLAY_ERROR_BYTES = 256;
constexpr size_t PLAY_LOG_TAIL_BYTES = 1024;
constexpr size_t PLAY_PREFIX_BYTES = 1100;
constexpr size_t PLAY_WINESERVER_BYTES = 1300;
constexpr size_t PLAY_RUNTIME_DIR_BYTES = 1024;
constexpr size_t PLAY_XVFB_PATH_BYTES = XSERVER_PATH_BYTES;

enum PlayState : int32_t {
    PLAY_IDLE = 0,
    PLAY_RUNNING = 1,
    PLAY_FAILED = 2,
};

// Relative mouse injection of one thread: the local player's lives in the
// session, the session host keeps its own for the guests.
struct MouseAccumulator {
    uint32_t lastButtons;  // the three button bits last sent
    int32_t pendingDx;     // motion not yet sent
    int32_t pendingDy;
    uint64_t lastSentNs;   // clock of the last injection
};

// An event counter (eventfd): both handles name the same descriptor, -1 closed.
struct PlayEvent {
    int readFd;
    int writeFd;
};

struct PlaySession {
    int32_t state;      // PlayState
    int32_t launched;   // set by every start attempt, never cleared
    int32_t xvfbPid;
    int32_t firstPid;   // DOSBox or the first Wine program; 0 when none or reaped
    int32_t display;    // the private display is ":%d"
    _XDisplay* inputDisplay;  // input injection, main thread
    _XDisplay* wmDisplay;     // Windows games: handed to the capture thread, which closes it
    std::atomic<int> inputLost;  // the server behind inputDisplay or wmDisplay is gone
    char fifoPath[PLAY_PATH_BYTES];
    char xauthPath[XAUTH_PATH_BYTES];  // as long as the cookie file's path may be

    // Windows games.
    int32_t isWindows;
    int32_t watcherPid;
    int32_t guardPid;
    int32_t midiPid;
    char winePrefix[PLAY_PREFIX_BYTES];
    char wineserverPath[PLAY_WINESERVER_BYTES];
    // Written by the Windows capture thread, read by the liveness check.
    std::atomic<uint64_t> lastWindowSeenNs;
    std::atomic<int32_t> windowCount;
    std::atomic<int32_t> copyCount;
    std::atomic<uint64_t> copyNsTotal;
    std::atomic<uint64_t> copyNsMax;
    uint64_t startNs;
    int32_t sampleState;  // 0 none, 1 first sample taken, 2 done
    unsigned long long sampleGameTicks;
    unsigned long long sampleXvfbTicks;
    unsigned long long sampleLauncherTicks;
    int32_t sampleCopyCount;
    uint64_t sampleCopyNs;
    uint64_t wineserverKillNs;
    const char* endReason;

    std::thread captureThread;
    int32_t captureRunning;
    std::atomic<int32_t> stopFlag;      // every session thread polls it
    std::atomic<int32_t> modifierBits;  // bit i: usage 224 + i held for the local player

    std::mutex ringMutex;   // shareRing, shareWritten
    std::mutex frameMutex;  // frame, native and its size, the crop, frameCounter
    uint8_t* frame;         // PLAY_FRAME_WIDTH x PLAY_FRAME_HEIGHT, R G B A=255
    uint8_t* native;        // Windows: the game's own picture, up to 1024 x 768
    int32_t nativeWidth;
    int32_t nativeHeight;
    int32_t cropWidth;      // the game's picture inside frame, always centred
    int32_t cropHeight;
    int32_t cropValid;
    FILE* dosboxLog;        // DOS capture thread
    char logTail[PLAY_LOG_TAIL_BYTES];
    uint64_t lastLogPollNs;
    uint64_t frameCounter;

    uint8_t keysDown[PLAY_KEY_COUNT];  // 1: the launcher holds that HID usage down
    MouseAccumulator mouse;            // the local player's
    int32_t mouseIntervalMs;           // least time between two mouse injections

    std::thread soundThread;
    int32_t soundRunning;
    uint8_t* shareRing;     // PLAY_SHARE_RING_BYTES
    uint64_t shareWritten;  // bytes ever written; byte i goes to (shareWritten + i) & mask
    PlayEvent pictureEvent;
    PlayEvent soundEvent;

    char shotsDir[PLAY_FILE_PATH_BYTES];
    char mapPath[PLAY_FILE_PATH_BYTES];
    char confPath[PLAY_FILE_PATH_BYTES];  // the packaged emulator's configuration, written per start
    // 1 while Debian's packaged emulator runs in place of the bundled one:
    // its picture is its window's, its sound 16-bit. Set by the start.
    int32_t dosPackaged;
    char dosboxLogPath[PLAY_FILE_PATH_BYTES];
    char error[PLAY_ERROR_BYTES];
};

// The folder of the per-session runtime files (at most 1,023 bytes).
void runtimeDir(char out[PLAY_RUNTIME_DIR_BYTES]);

// The private server of a DOS game at 720 x 480, the program looked for
// with xvfbFindOwnFirst; stores xvfbPid and display.
bool xvfbStart(PlaySession* session, const char* exeFolder);
// xserverStart for the session: the session's X authority file, and the
// server's pid, display number or error stored in the session; a server
// that still runs after a failure stays in xvfbPid for the stop.
bool xvfbLaunch(PlaySession* session, const char* program, const char* screen, char* const* environment,
                const char* logPath, const char* timeoutText);

// Event counters: non-blocking, initial value 0.
bool playEventOpen(PlayEvent* event);
void playEventClose(PlayEvent* event);
void wakeSignal(PlayEvent* event);

// While a Windows game runs, playXErrorFilter is the process's X error
// handler: it ignores errors of the private display and passes the others
// to the handler that was there before. Installing again keeps that one.
void playXErrorFilterInstall(int privateDisplay);
