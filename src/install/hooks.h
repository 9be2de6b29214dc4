#pragma once
// What the install pump calls in the modules that come after it: the game
// page, the image cache, the Wine runtime and per-game Wine folders, the
// mandatory actions and the session backend. hooks.cpp holds the neutral
// answers until those modules provide them.
#include <cstdint>

struct GameCatalog;
struct InstallJob;
struct InstallQueue;
struct UiContext;
struct WineRuntime;

// Values of wineRuntimeWant.
enum WineRuntimeAnswer : int {
    WINE_RUNTIME_WAIT = 0,
    WINE_RUNTIME_READY = 1,
};

// The live catalogue, or null while none is held.
GameCatalog* installCatalog();
// The game page keeps its own file array fetched and polled; true when it
// changed. busy is set while it is being fetched. Defined by the game page.
bool gamePageFilesPump(bool* busy);
// The image cache's pump with the main window's context (may be null);
// true when it wants a redraw.
bool imageCachePump(UiContext* ctx);
// The Wine runtime's pass and whether it is busy.
void winePump(WineRuntime* runtime);
bool wineRuntimeBusy(const WineRuntime* runtime);
// Asks for the runtime (full part too when full is set); also sends a failed
// runtime back to idle so that the next pass tries again.
int wineRuntimeWant(WineRuntime* runtime, bool full);
// The Wine runtime folder ("<data>/runtime").
void wineRuntimeFolder(const WineRuntime* runtime, char* out, uint64_t size);
// A game waiting to start once the Windows support is ready.
void wineStartWaitStep();
// Thread body of the Wine folder worker; sets workerOk (and workerError)
// and then workerDone with an atomic exchange, like the unpack worker.
void* winePrefixWorker(void* job);
// The game's Wine folder path.
void winePrefixPath(const InstallJob* job, char* out, uint64_t size);
// Puts the kept "_wine/users" and "user.reg" of a save snapshot back into
// the game's Wine folder; true when anything came back.
bool wineSavesRestoreUsers(InstallJob* job, const char* snapshot);
