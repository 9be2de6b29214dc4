// The play operations of main and the install pump, and the game window's
// opening and closing around a start.
#include "play/backend.h"
#include "play/game_window.h"

#include <cstdio>
#include <cstring>

#include "app/state.h"
#include "app/window_mgr.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/platform_posix.h"
#include "base/store.h"
#include "play/dos.h"
#include "play/start_wine.h"
#include "play/stop.h"
#include "ui/context.h"
#include "views/app.h"
#include "views/kit.h"

// Runs the process's one game session through a table of function pointers that playBackendInstall
// fills. Both starts open the game window first, hand g_play to the DOS or the Windows starter,
// and close the window again when that fails. A successful start sets backendRunning;
// playBackendPoll clears it once the program has ended, after it has stopped the session and
// closed the window, and playBackendStop does the same at once. playRelease gives the pointer back
// from the game window and counts the releases in the state store.
const char* const PLAY_END_WINDOW_CLOSED = "the game window was closed";

PlaySession g_play;
PlayRun g_playRun;
// Closed event counters are -1, never descriptor 0: a stop of the idle
// session must not close what the launcher has open.
[[maybe_unused]] static const bool s_playInit = [] {
    g_play.pictureEvent = {-1, -1};
    g_play.soundEvent = {-1, -1};
    return true;
}();

// Empty means no override; exeFolder then asks exeDir.
static char s_exeFolder[PLAY_XVFB_PATH_BYTES];

void playBackendExeFolderSet(const char* folder) {
    snprintf(s_exeFolder, sizeof s_exeFolder, "%s", folder ? folder : "");
}

// The result is either the static override or the caller's buffer, so the buffer must live for as
// long as the result is used.
static const char* exeFolder(char* buffer, size_t size) {
    if (s_exeFolder[0]) return s_exeFolder;
    exeDir(buffer, size);
    return buffer;
}

static void copyError(char* error, size_t size) {
    if (error && size) snprintf(error, size, "%s", g_play.error);
}

bool playBackendStartDos(void* context, int32_t, const char* gameFolder, const char* command, int32_t year,
                         uint32_t memsize, const char* cycles, const char* cyclesProtected, const char* workFolder,
                         const char* mountD, const char* title, char* error, size_t errorSize) {
    LauncherApp* launcher = (LauncherApp*)context;
    gameWindowOpen(launcher, title);
    DosStartRequest request = {};
    request.command = command;
    request.year = year;
    request.memsizeMb = (int32_t)memsize;
    request.cycles = cycles;
    request.cyclesProtected = cyclesProtected;
    request.workFolder = workFolder;
    request.mountD = mountD;
    char exe[PLAY_XVFB_PATH_BYTES];
    if (!playStartIn(&g_play, gameFolder, &request, exeFolder(exe, sizeof exe))) {
        copyError(error, errorSize);
        gameWindowClose(launcher);
        return false;
    }
    g_playRun.backendRunning = 1;
    // Cleared with each start, so that a window closed during an earlier run is not reported as
    // the end of this one.
    g_playRun.closedByWindow = 0;
    return true;
}

bool playBackendStartWindows(void* context, int32_t, const WineStartRequest* request, const char* title, char* error,
                             size_t errorSize) {
    LauncherApp* launcher = (LauncherApp*)context;
    gameWindowOpen(launcher, title);
    char exe[PLAY_XVFB_PATH_BYTES];
    if (!playStartWineIn(&g_play, request, exeFolder(exe, sizeof exe))) {
        copyError(error, errorSize);
        gameWindowClose(launcher);
        return false;
    }
    g_playRun.backendRunning = 1;
    g_playRun.closedByWindow = 0;
    return true;
}

bool playBackendPoll(void* context, int* status) {
    // With nothing running the answer is true and *status is left untouched; a caller has to
    // preset it.
    if (!g_playRun.backendRunning) return true;
    if (playAlive(&g_play)) return false;
    // Read before the stop and the close below, so the status tells how the run itself ended.
    if (status) *status = g_playRun.closedByWindow;
    playStop(&g_play);
    gameWindowClose((LauncherApp*)context);
    g_playRun.backendRunning = 0;
    return true;
}

void playBackendStop(void* context) {
    playStop(&g_play);
    gameWindowClose((LauncherApp*)context);
    g_playRun.backendRunning = 0;
}

void playBackendInstall(PlayBackend* table, void* context) {
    table->context = context;
    table->startDos = playBackendStartDos;
    table->poll = playBackendPoll;
    table->stop = playBackendStop;
    table->startWindows = playBackendStartWindows;
}

void playRelease(UiContext* gameWindow) {
    // A request the window system never granted held no pointer: it is
    // withdrawn, but nothing was released.
    bool held = g_gameWindow.lockActive || (gameWindow && contextPointerLocked(gameWindow));
    if (gameWindow) contextSetPointerLock(gameWindow, 0);
    g_gameWindow.locked = 0;
    g_gameWindow.lockActive = 0;
    // The request and both flags are cleared even when no lock was held; just the count and the
    // log line depend on it.
    if (!held) return;
    if (g_stateStore) {
        int releases = stateGetInt(g_stateStore, "play.releases", 0);
        // Nothing is written any more once the count has reached the limit: 2 becomes 3, and 3
        // stays.
        if (releases < PLAY_RELEASES_MAX) stateSetInt(g_stateStore, "play.releases", releases + 1);
    }
    logWrite(LOG_INFO, __FILE__, __LINE__, "playRelease", "play: the pointer is released");
}

// currentGame keeps the last id after a game has ended, so the session's state decides whether it
// counts.
int32_t playRunningGameId() { return g_play.state == PLAY_RUNNING ? g_playRun.currentGame : 0; }
