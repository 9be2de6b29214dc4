// The play operations of main and the install pump, and the game window's
// opening and closing around a start.
#include "game/backend.h"

#include <cstdio>

#include "core/platform_posix.h"
#include "game/links.h"
#include "game/run.h"
#include "play/current.h"
#include "play/dos.h"
#include "play/start_wine.h"
#include "play/stop.h"

// Runs a program in the shared g_play session with the game window around it: the window opens
// before the start and closes when the start fails, when a poll finds the program ended, or on a
// stop. backendRunning marks the session as the install pump's, so playSessionEndCheck leaves its
// end to playBackendPoll.
static void windowOpen(void* context, const char* title) {
    if (g_gameLinks.windowOpen) g_gameLinks.windowOpen(context, title);
}

static void windowClose(void* context) {
    if (g_gameLinks.windowClose) g_gameLinks.windowClose(context);
}

static char s_exeFolder[PLAY_XVFB_PATH_BYTES];

void playBackendExeFolderSet(const char* folder) {
    snprintf(s_exeFolder, sizeof s_exeFolder, "%s", folder ? folder : "");
}

// The result may point into the caller's buffer, so that buffer must outlive the start call using
// it.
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
    windowOpen(context, title);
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
        // A failed start leaves backendRunning as it was; if that was 0, the next poll returns
        // true at once.
        copyError(error, errorSize);
        windowClose(context);
        return false;
    }
    g_playRun.backendRunning = 1;
    // Cleared so that an earlier run's window close is not reported as this run's status.
    g_playRun.closedByWindow = 0;
    return true;
}

bool playBackendStartWindows(void* context, int32_t, const WineStartRequest* request, const char* title, char* error,
                             size_t errorSize) {
    windowOpen(context, title);
    char exe[PLAY_XVFB_PATH_BYTES];
    if (!playStartWineIn(&g_play, request, exeFolder(exe, sizeof exe))) {
        copyError(error, errorSize);
        windowClose(context);
        return false;
    }
    g_playRun.backendRunning = 1;
    g_playRun.closedByWindow = 0;
    return true;
}

// With no run marked, status is left unwritten, so callers should initialise it. The value is the
// closedByWindow flag, not the program's exit code.
bool playBackendPoll(void* context, int* status) {
    if (!g_playRun.backendRunning) return true;
    if (playAlive(&g_play)) return false;
    if (status) *status = g_playRun.closedByWindow;
    playStop(&g_play);
    windowClose(context);
    g_playRun.backendRunning = 0;
    return true;
}

// Does not test backendRunning, so it acts on whatever session g_play holds; a later poll then
// returns true without a status.
void playBackendStop(void* context) {
    playStop(&g_play);
    windowClose(context);
    g_playRun.backendRunning = 0;
}

// Only the context pointer is stored, so its record must outlive the table's use.
void playBackendInstall(PlayBackend* table, void* context) {
    table->context = context;
    table->startDos = playBackendStartDos;
    table->poll = playBackendPoll;
    table->stop = playBackendStop;
    table->startWindows = playBackendStartWindows;
}
