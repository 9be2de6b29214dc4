#pragma once
// The Wine runtime: four parts (two Wine builds, Wine-Mono and a pack of
// redistributable files) downloaded once into "<data>/runtime", each source
// checked by size and SHA-256 before anything is unpacked, then assembled
// by a worker thread that leaves a stamp per part. winePump steps it once
// per pass of the window loop on the main thread.
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sys/types.h>

struct HttpTransfer;

constexpr int WINE_PART_COUNT = 4;
constexpr int WINE_SOURCE_ROWS = 23;
constexpr int WINE_PART_WOW64 = 0;
constexpr int WINE_PART_MONO = 1;
constexpr int WINE_PART_PACK = 2;
constexpr int WINE_PART_FULL = 3;
constexpr size_t WINE_FOLDER_SIZE = 1100;
constexpr size_t WINE_ERROR_SIZE = 240;
constexpr size_t WINE_DIGEST_HEX = 64;
constexpr size_t WINE_STAMP_LABEL_SIZE = 13;
constexpr uint64_t WINE_STALL_NS = 60ull * 1000000000ull;  // no bytes for this long fails a download
constexpr size_t WINE_PATH_SIZE = 1400;
// A failed runtime step is tried again after this, doubling up to the most.
constexpr uint64_t WINE_RETRY_FIRST_NS = 10ull * 1000000000ull;
constexpr uint64_t WINE_RETRY_MOST_NS = 600ull * 1000000000ull;
// Debian's packaged Wine: the runtime's Wine build where the runtime table
// has no release source for one.
constexpr const char* WINE_PACKAGED_LOADER = "/usr/lib/wine/wine64";
constexpr const char* WINE_PACKAGED_LOADER32 = "/usr/lib/wine/wine";
constexpr const char* WINE_PACKAGED_SERVER = "/usr/lib/wine/wineserver";

// Answers of wineRuntimeAsk.
enum WineRuntimeAnswer : int {
    WINE_RUNTIME_WAIT = 0,
    WINE_RUNTIME_READY = 1,
};

enum WineRuntimeState : uint32_t {
    WINE_IDLE = 0,
    WINE_DOWNLOADING = 1,
    WINE_UNPACKING = 2,
    WINE_MAKING_BASE = 3,
    WINE_READY = 4,
    WINE_FAILED = 5,
};

// One downloadable file. address is a full URL, or a path beginning with
// "/" on the configured file host.
struct RuntimeSource {
    const char* fileName;  // null: a row no step downloads
    const char* address;
    uint64_t size;
    const char* sha256;  // 64 lower-case hex digits of exactly that file
};

// One file the pack installs, taken out of a source row.
struct PackFile {
    const char* target;  // path inside the pack folder
    uint32_t source;     // RuntimeSource row
    const char* nested;  // archive inside the cabinet, or ""
    const char* member;  // member path, or "" for the whole source
    const char* sha256;  // of the extracted bytes
};

struct WineRuntime {
    // Main thread only.
    uint32_t state;  // WineRuntimeState
    uint32_t wanted;
    uint32_t fullWanted;
    uint32_t step;  // part downloaded or unpacked; in state 3 the build choice (0 WoW64, 1 full)
    HttpTransfer* request;
    uint32_t source;
    uint64_t received;
    uint64_t size;
    uint64_t doneBytes;
    uint64_t downloadStartNs;
    uint64_t changeNs;       // when received last changed
    uint64_t lastReceived;
    // Held source data; read by the worker while threadRunning is set, freed
    // by the main thread only after the join.
    uint8_t* data[WINE_SOURCE_ROWS];
    uint64_t dataSize[WINE_SOURCE_ROWS];
    pthread_t thread;
    uint32_t threadRunning;
    // Written by the worker; threadDone last, by atomic exchange.
    uint32_t threadDone;
    uint32_t threadOk;
    char error[WINE_ERROR_SIZE];
    // Main thread: the failures in a row, and when the next try starts.
    uint32_t failures;
    uint64_t retryAtNs;
    uint64_t retryDelayNs;
    // Parts left out this run for want of a release source (logged once).
    uint32_t leftOut;  // bit per part
    // Set at init, read by both.
    char folder[WINE_FOLDER_SIZE];
};

// The process's one record (the install queue points at it).
extern WineRuntime g_wineRuntime;

// Start-up: zeroes the record and sets the runtime folder "<data>/runtime".
// exeFolder (may be null) is where a bundled Xvfb is looked for.
void wineRuntimeInit(WineRuntime* runtime, const char* dataFolder, const char* exeFolder);
// Shutdown: releases the transfer, joins the worker, frees held sources.
void wineRuntimeShutdown(WineRuntime* runtime);

// One step of the runtime per pass of the window loop; 1 while something
// is in progress, else 0. A failed runtime that is still wanted goes back
// to idle here once its retry time has come.
int winePump(WineRuntime* runtime);
// The same answer without a step.
bool wineRuntimeInProgress(const WineRuntime* runtime);
// Asks for the runtime, with the full build when full is set and one can be
// had (wineRuntimeFullAvailable): a ready runtime goes back to idle when the
// full build is newly wanted. A failed one waits for its retry time.
// WINE_RUNTIME_READY when it is ready now.
int wineRuntimeAsk(WineRuntime* runtime, bool full);
// A player's new request: a failed runtime goes back to idle at once.
void wineRuntimeRetry(WineRuntime* runtime);
// Nobody waits any longer: a failed runtime stops trying again.
void wineRuntimeDrop(WineRuntime* runtime);
// Seconds from now until the next try of a failed runtime (0 when none).
int wineRuntimeRetrySeconds(const WineRuntime* runtime, uint64_t now);
// The runtime folder ("" without a runtime).
void wineRuntimeFolder(const WineRuntime* runtime, char* out, uint64_t size);
// Whether the runtime table has a release source for every source of the
// part (and, for the pack, a digest for every pack file).
bool wineRuntimePartReleased(int part);
// Whether 16-bit Windows programs can be run: the full build has a release
// source or is in place.
bool wineRuntimeFullAvailable(const WineRuntime* runtime);
// Whether the packaged Wine is installed (its loader and server).
bool wineRuntimePackagedPresent();

bool wineRuntimePartDone(const WineRuntime* runtime, int part);
// The part's stamp as 64 lower-case hex digits and a NUL.
void wineRuntimeStamp(int part, char out[WINE_DIGEST_HEX + 1]);
const char* wineRuntimePartName(int part);
// Part of a build choice (0 WoW64, 1 full).
int wineRuntimeBuildPart(int choice);
// Source rows of a part in order; the count.
int wineRuntimePartSources(int part, int rows[WINE_SOURCE_ROWS]);
// Writes error from format and text, logs it, fails the runtime and frees
// every held source.
void wineFail(WineRuntime* runtime, const char* format, const char* text);
// 0 to 1 for the views.
double wineProgress(const WineRuntime* runtime);

// The tables in use.
const RuntimeSource* wineRuntimeSources();
const PackFile* winePackFiles(int* count);
// Test seam: other tables (sources has WINE_SOURCE_ROWS rows); nulls
// restore the built-in ones.
void wineRuntimeSetTables(const RuntimeSource* sources, const PackFile* pack, int packCount);
// Folder of the launcher's executable given at init ("" when none).
const char* wineRuntimeExeFolder();

// A Windows game started before the runtime was ready waits for it; the
// install pump's wait step feeds each pass through wineWaitStep.
constexpr size_t WINE_WAIT_TEXT_SIZE = 160;
constexpr uint64_t WINE_WAIT_REMAKE_NS = 1000000000ull;   // a text of the same kind at most once a second
constexpr uint64_t WINE_WAIT_RESHOW_NS = 3000000000ull;   // the same text goes to the status line again
constexpr uint64_t WINE_WAIT_STUCK_NS = 10000000000ull;   // no bytes for this long: "not moving"
constexpr uint64_t WINE_WAIT_MB = 1000000;

enum WineWaitKind : uint32_t {
    WINE_WAIT_KIND_NONE = 0,
    WINE_WAIT_KIND_UNPACK = 1,
    WINE_WAIT_KIND_BASE = 2,
    WINE_WAIT_KIND_DOWNLOAD = 3,
};

enum WineWaitAction : int {
    WINE_WAIT_NOTHING = 0,  // keep waiting, nothing to show
    WINE_WAIT_SHOW = 1,     // keep waiting; put out on the status line
    WINE_WAIT_START = 2,    // the wait ended: start the game now
    WINE_WAIT_ENDED = 3,    // the wait ended; out (may be "") goes to the status line
};

struct WineWait {
    int32_t gameId;  // 0: no game waits
    int32_t extra;   // the waiting game's further value for its start
    uint32_t kind;   // WineWaitKind of the last text made
    uint64_t kindStartNs;
    uint64_t madeNs;
    uint64_t shownNs;
    uint64_t shownTotal;
    uint64_t shownDone;
    char text[WINE_WAIT_TEXT_SIZE];  // the last text made
};

// Records the game that waits (a new wait starts its texts afresh).
void wineWaitBegin(WineWait* wait, int32_t gameId, int32_t extra);
// One pass of the wait: inCatalog tells whether the game is still in the
// catalogue, playing whether a game runs or is being started, title is the
// waiting game's. The text for the status line goes to out.
int wineWaitStep(WineWait* wait, const WineRuntime* runtime, bool inCatalog, bool playing, const char* title,
                 uint64_t now, char* out, size_t size);
