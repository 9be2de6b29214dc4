#pragma once
// The play operations through which main and the install pump run games,
// the process's one play session, and the game window's opening and
// closing around a start. Main thread only.
#include <cstddef>
#include <cstdint>

#include "install/actions.h"
#include "play/session.h"

struct LauncherApp;
struct UiContext;

constexpr int PLAY_RELEASES_MAX = 3;  // "play.releases" stops counting here
extern const char* const PLAY_END_WINDOW_CLOSED;  // "the game window was closed"

// The one game session of the launcher.
extern PlaySession g_play;

// What the launcher keeps next to the play table.
struct PlayRun {
    int32_t backendRunning;  // a program started through the table runs
    int32_t closedByWindow;  // the player closed the game window while it ran
    int32_t currentGame;     // id of the game started last (its screenshots' folder), 0 none
    uint64_t playCountNs;    // clock of the last recorded start, for the play-time count
};
extern PlayRun g_playRun;

// The catalogue id of the game running now (its session runs), 0 when none.
int32_t playRunningGameId();

// The table's operations; context is the LauncherApp (may be null in
// tests: then no game window is opened).
bool playBackendStartDos(void* context, int32_t gameId, const char* gameFolder, const char* command, int32_t year,
                         uint32_t memsize, const char* cycles, const char* cyclesProtected, const char* workFolder,
                         const char* mountD, const char* title, char* error, size_t errorSize);
// True when no back-end program runs; false while it runs; once it ended,
// status is closedByWindow, the session is stopped and the window closed.
bool playBackendPoll(void* context, int* status);
void playBackendStop(void* context);
bool playBackendStartWindows(void* context, int32_t gameId, const WineStartRequest* request, const char* title,
                             char* error, size_t errorSize);
// Fills the table with the operations above and the context.
void playBackendInstall(PlayBackend* table, void* context);
// Test seam: the executable folder the starts look in ("" or null: the
// launcher's own).
void playBackendExeFolderSet(const char* folder);

// Releases the pointer lock of the game window and counts the release in
// "play.releases" (up to 3).
void playRelease(UiContext* gameWindow);

