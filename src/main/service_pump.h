#pragma once
// The service pump: the launcher's background step on the main thread, run
// once per pass of the window loop (from the install pump at the start of
// the main window's frame, or from the loop itself when no frame is due).
// It never blocks: it polls every request to the service that is in flight,
// applies the finished ones, starts the periodic ones that are due, drives
// the join signalling, the self-update, the firewall child, the chat, the
// discussions and the sync exchange, and asks the main window for another
// frame when anything changed. It owns no record of its own.
#include <cstddef>
#include <cstdint>

#include "views/requests.h"

struct Arena;
struct GameCatalog;
struct JsonValue;
struct LauncherApp;
struct UiContext;

constexpr size_t PUMP_SCRATCH_BLOCK = 64u << 10;       // first block of a call's scratch arena
constexpr uint64_t PUMP_STATE_SAVE_NS = 1000000000ull;  // the state store is saved at most this often
constexpr int32_t PUMP_REQUEST_SECONDS = 15;
constexpr size_t PUMP_DISPLAY_TEXT_MAX = 2 * TERM_NAMES_SIZE;  // a list's names joined by ", "

// Opens the update window when an offer or a failure is to be shown (it
// decides which, and whether one is); set at start-up to the update
// window's opener, null until then (the pump then opens nothing).
using UpdateWindowOpenHook = void (*)();
extern UpdateWindowOpenHook g_updateWindowOpen;
// The id of the game that runs in a game session, 0 when none; set by the
// game sessions, null until then (the pump then publishes no hosting).
using RunningGameHook = int32_t (*)();
extern RunningGameHook g_runningGame;

// One call; ctx is the main window's context (may be null).
void servicePump(UiContext* ctx);

// Pieces of the pump, apart for tests.
// Reads a finished file array save (status 0 without an answer, body may
// be null) into the slot; the reply is parsed into scratch.
void pumpFilesSaveRead(FilesSaveSlot* slot, int status, const char* body, size_t length, Arena* scratch);
// Reads a finished category change; on failure the queue is dropped.
void pumpTermsRead(TermSlot* slot, int status, const JsonValue* reply, const char* error);
// Merges one game's names per list (newline separated, lists 0, 1, 3 and 4)
// into the live catalogue; false when the game is not in it.
bool pumpTermsApply(GameCatalog* catalog, int32_t gameId, const char names[TERM_LISTS][TERM_NAMES_SIZE]);
// Reads a finished player count save.
void pumpPlayerCountRead(PlayerCountSlot* slot, int status, const JsonValue* reply, const char* error);
// Reads a finished screenshot upload.
void pumpScreenshotsRead(UploadSlot* slot, int status, const JsonValue* reply, const char* error);
// The first lines of list (at most the array's screenshot count) become the
// file array's screenshots.
void pumpScreenshotsReplace(GameFiles* files, const char* list);
// After the catalogue changed: the library list is built again and the
// selection follows its game by id.
void pumpLibraryFollowUp(LauncherApp* launcher, int32_t selectedId, bool keptWasSelected);
