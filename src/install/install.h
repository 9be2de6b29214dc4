#pragma once
// Install jobs: one record per game on its way from "wanted" to "installed",
// all held by the one install queue. installPump advances every job by one
// step per pass of the window loop on the main thread and never blocks:
// downloads are HTTP transfers polled on later passes, unpacking runs on a
// worker thread that hands its result back through workerDone.
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "base/text.h"
#include "catalog/game_files.h"
#include "wine/prefix.h"

struct CatalogGame;
struct HttpTransfer;
struct UiContext;
struct WineRuntime;

constexpr size_t INSTALL_TITLE_SIZE = 160;
constexpr size_t INSTALL_FOLDER_URL_SIZE = 400;
constexpr size_t INSTALL_FILE_URL_SIZE = 700;
constexpr size_t INSTALL_NAME_SIZE = 200;
constexpr size_t INSTALL_SHA256_SIZE = 65;
constexpr size_t INSTALL_VERSION_SIZE = 41;
constexpr size_t INSTALL_PATH_SIZE = 1100;
constexpr size_t INSTALL_DETAIL_SIZE = 200;
constexpr size_t INSTALL_LABEL_SIZE = 160;
constexpr size_t INSTALL_FIRST_RUN_SIZE = 2048;
constexpr size_t INSTALL_CYCLES_SIZE = 48;
constexpr size_t INSTALL_LOG_PATH_SIZE = 1300;
constexpr size_t INSTALL_WORKER_ERROR_SIZE = 240;
constexpr size_t INSTALL_WRITE_PATH_MAX = 1400;  // "%s/%s" of fileWriteUnder, with its NUL
constexpr int INSTALL_ACTIONS_MAX = 16;
constexpr int INSTALL_PARALLEL_MIN = 1;
constexpr int INSTALL_PARALLEL_MAX = 6;
constexpr uint64_t INSTALL_RUNTIME_POLL_NS = 250000000ull;  // a busy runtime is looked at 4 times a second
// The failure detail of a game that needs 16-bit Windows support where the
// Wine in use has none (shown as the "blocked" text's reason).
// Text 493: "Peli tarvitsee 16-bittisen Windowsin tuen, jota tämän koneen Wine ei tarjoa."
inline const char* const INSTALL_TEXT_NO_WIN16 = uiText(493);

enum InstallState : uint32_t {
    INSTALL_QUEUED = 0,
    INSTALL_LISTING = 1,
    INSTALL_DOWNLOADING = 2,
    INSTALL_UNPACKING = 3,
    INSTALL_WINDOWS = 4,
    INSTALL_ACTIONS = 5,
    INSTALL_INSTALLED = 6,
    INSTALL_FAILED = 7,
};

enum InstallFailure : uint32_t {
    INSTALL_FAIL_NONE = 0,
    INSTALL_FAIL_CANCELLED = 1,
    INSTALL_FAIL_NO_SOURCE = 2,
    INSTALL_FAIL_NO_GAME = 3,
    INSTALL_FAIL_BLOCKED = 4,
    INSTALL_FAIL_WRONG_LIST = 5,
    INSTALL_FAIL_NO_CHECKSUM = 6,
    INSTALL_FAIL_NO_REQUEST = 7,
    INSTALL_FAIL_NO_CONNECTION = 8,
    INSTALL_FAIL_FOLDER_MISSING = 9,
    INSTALL_FAIL_FOLDER_UNREADABLE = 10,
    INSTALL_FAIL_FOLDER_FORMAT = 11,
    INSTALL_FAIL_FOLDER_EMPTY = 12,
    INSTALL_FAIL_FILE_MISSING = 13,
    INSTALL_FAIL_DOWNLOAD_EMPTY = 14,
    INSTALL_FAIL_DOWNLOAD_FAILED = 15,
    INSTALL_FAIL_FILE_CHANGED = 16,
    INSTALL_FAIL_UNPACK_START = 17,
    INSTALL_FAIL_ARCHIVE_OPEN = 18,
    INSTALL_FAIL_UNPACK_FILE = 19,
    INSTALL_FAIL_WRITE = 20,
    INSTALL_FAIL_FILE_LIST = 21,
    INSTALL_FAIL_NO_START = 22,
    INSTALL_FAIL_SETUP_START = 23,
    INSTALL_FAIL_SETUP_CLOSED = 24,
    INSTALL_FAIL_SETUP_DATA = 25,
    INSTALL_FAIL_FAILED = 26,
    INSTALL_FAIL_TOO_LARGE = 27,         // the file passed its announced size
    INSTALL_FAIL_STALLED = 28,           // the host stopped sending
    INSTALL_FAIL_REFUSED = 29,           // the host answered with another status; the detail names it
    INSTALL_FAIL_UNREACHABLE = 30,       // the host could not be reached
    INSTALL_FAIL_REDIRECTS = 31,         // more redirects than are followed
    INSTALL_FAIL_REDIRECT_REFUSED = 32,  // a redirect to plain http or, unchecked, off the file host
    INSTALL_FAIL_COUNT = 33,
};

// One mandatory action of a version; the actions module fills and runs them.
constexpr size_t ACTION_FILE_SIZE = 200;
constexpr size_t ACTION_LABEL_SIZE = 160;
constexpr size_t ACTION_ARGUMENTS_SIZE = 1024;
constexpr size_t ACTION_WORKDIR_SIZE = 200;
constexpr size_t ACTION_MOUNT_SIZE = 200;
constexpr size_t ACTION_KIND_SIZE = 24;
struct InstallAction {
    char file[ACTION_FILE_SIZE];  // relative to the game folder, either slash
    char label[ACTION_LABEL_SIZE];  // empty: the path is shown
    char arguments[ACTION_ARGUMENTS_SIZE];
    char workdir[ACTION_WORKDIR_SIZE];  // relative to the game folder, or empty
    char mount[ACTION_MOUNT_SIZE];
    char kind[ACTION_KIND_SIZE];  // installer kind of a Windows entry
    int32_t order;
    uint32_t role;  // FILE_ROLE_INSTALLER or FILE_ROLE_CONFIGURATOR
    uint32_t firstRun;
};

// The folder listing read of the game page's download size.
struct DownloadSizeRequest {
    int32_t gameId;
    uint32_t state;  // 0 idle, 1 reading the listing, 2 done, 3 failed
    uint64_t size;
    char folderUrl[INSTALL_FOLDER_URL_SIZE];
    char mirrorFolderUrl[INSTALL_FOLDER_URL_SIZE];
    uint32_t onMirror;
    char fileName[INSTALL_NAME_SIZE];
    char fileUrl[INSTALL_FILE_URL_SIZE];
    HttpTransfer* request;
};

struct InstallJob {
    int32_t gameId;
    uint32_t state;  // InstallState
    GameFiles files;
    char versionWanted[INSTALL_VERSION_SIZE];
    uint32_t planPending;
    char title[INSTALL_TITLE_SIZE];
    char folderUrl[INSTALL_FOLDER_URL_SIZE];
    char mirrorFolderUrl[INSTALL_FOLDER_URL_SIZE];
    char mirrorFileUrl[INSTALL_FILE_URL_SIZE];
    uint32_t mirrorTried;
    char archiveName[INSTALL_NAME_SIZE];
    char fileUrl[INSTALL_FILE_URL_SIZE];
    char sha256[INSTALL_SHA256_SIZE];
    char version[INSTALL_VERSION_SIZE];
    char gameFolder[INSTALL_PATH_SIZE];
    char manifestPath[INSTALL_PATH_SIZE];
    char failureDetail[INSTALL_DETAIL_SIZE];
    uint32_t failure;       // InstallFailure
    uint32_t mirrorReason;  // InstallFailure
    uint32_t reportState;
    InstallAction actions[INSTALL_ACTIONS_MAX];
    uint32_t actionCount;
    uint32_t actionPos;
    uint32_t setupRunning;
    uint32_t manifestPending;
    uint32_t soundDone;
    uint32_t soundChanged;
    char actionLabel[INSTALL_LABEL_SIZE];
    char planError[INSTALL_DETAIL_SIZE];
    char firstRunList[INSTALL_FIRST_RUN_SIZE];
    char startFile[INSTALL_NAME_SIZE];
    char cpuCycles[INSTALL_CYCLES_SIZE];
    char cpuCyclesProtected[INSTALL_CYCLES_SIZE];
    uint32_t memsize;
    int32_t year;
    uint32_t startKnown;
    HttpTransfer* request;
    uint64_t bytesReceived;
    uint64_t bytesTotal;
    uint64_t sizeListed;  // the size the file array or the listing gives, 0 when none
    uint32_t fileKnown;
    uint32_t checksumRequired;
    uint8_t* data;
    uint64_t dataSize;
    pthread_t thread;
    uint32_t workerRunning;
    uint32_t workerDone;  // atomic: cleared by the pump, set by the worker last
    uint32_t unpackOk;
    int32_t platform;  // CatalogPlatform
    uint32_t windows;
    uint32_t winState;
    uint32_t workerOk;
    uint32_t needsWin16;
    char shortName[INSTALL_NAME_SIZE];
    char prefixPath[INSTALL_PATH_SIZE];
    char installLog[INSTALL_LOG_PATH_SIZE];
    char* runtimeSteps;
    char workerError[INSTALL_WORKER_ERROR_SIZE];
    WineRuntime* runtime;
    WinePathList driveSnapshot;
    // The game folder was emptied for this job: a failure from then on
    // removes what was unpacked, so no half-installed folder is left.
    uint32_t folderTouched;
};

struct InstallQueue {
    InstallJob** jobs;
    uint32_t count;
    uint32_t capacity;
    char dataDir[INSTALL_PATH_SIZE];
    DownloadSizeRequest sizeRequest;
    WineRuntime* runtime;  // owned by the Wine runtime module; may be null
};

// The process's one queue.
extern InstallQueue g_installQueue;

// The parts of the install pump's pass that belong to the launcher above
// the installs, set at start-up; each is left out while it is null (a test
// of the installs alone).
// The service pump, run first on a pass that has the main window's context.
using InstallServicePumpHook = void (*)(UiContext* ctx);
extern InstallServicePumpHook g_installServicePump;
// Keeps the game page's own file array for the selected game: true when it
// changed; *busy is set while it is fetched.
using InstallPageFilesHook = bool (*)(bool* busy);
extern InstallPageFilesHook g_installPageFiles;
// Resumes a Windows start that waited for the Windows support, or ends its
// wait; true while a start still waits (the runtime is then kept wanted).
using InstallStartWaitHook = bool (*)();
extern InstallStartWaitHook g_installStartWait;

// Start-up: zeroes the queue and gives it the data folder.
void installQueueInit(InstallQueue* queue, const char* dataFolder);
// Queues a catalogue game (see the header comment of install.cpp for reuse).
// size may be null; it is used only when it belongs to the same game.
InstallJob* installQueueAdd(InstallQueue* queue, const CatalogGame* game, const char* version,
                            DownloadSizeRequest* size);
// One pass over the queue (and the bookkeeping hung on it); ctx may be null.
void installPump(UiContext* ctx);
// The same over a given queue; true when another pass is wanted soon.
bool installPumpQueue(InstallQueue* queue, UiContext* ctx);
void installFail(InstallJob* job, uint32_t code, const char* detail);
void installFinish(InstallJob* job);
// Cancels a job in states 0, 1, 2 and 5, and one that waits for the Wine
// runtime (state 4 before its Wine folder worker starts).
void installCancel(InstallJob* job);
// The job waits for the Wine runtime (state 4, nothing of its own running).
bool installWaitsForRuntime(const InstallJob* job);
// When the next pass is due without a redraw (0: none); see installPump.
uint64_t installNextPassNs(const InstallQueue* queue, uint64_t now);
// Shutdown: releases transfers, joins workers, frees what the jobs hold.
void installQueueShutdown(InstallQueue* queue);
// Writes "%s/%s" of root and relPath, making the parents (0700) first; no
// symbolic link below root is followed. True when every byte was written.
bool fileWriteUnder(const char* root, const char* relPath, const void* data, size_t length);
// What the downloads view shows for the job.
void installStatusText(const InstallJob* job, char* out, size_t size);
// The reason word ("" for 0, "failed" for anything out of range).
const char* installFailureWord(uint32_t code);
// The user text of a failure code, from the text table, and the code's
// English wording for the log side, never shown.
const char* installFailureText(uint32_t code);
const char* installFailureEnglish(uint32_t code);
// "%s/saves/%d" restore of a Windows game; true when anything came back.
bool wineSavesRestore(InstallJob* job);
