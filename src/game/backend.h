#pragma once
// The play operations through which the install pump runs a game's setup
// and mandatory programs, with the game window opened around such a run.
// Main thread only.
#include <cstddef>
#include <cstdint>

#include "install/actions.h"

// The table's operations; context is what the window hooks are handed (the
// views' own record; null in tests: then no game window is opened).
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
