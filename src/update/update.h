#pragma once
// The self-update: a signed release manifest from the file host, the new
// single-file release downloaded and checked beside the running one, and the
// helper mode that swaps the two after the launcher has ended. Everything but
// the helper runs on the main thread and never blocks.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct HttpTransfer;

constexpr size_t UPDATE_VERSION_MAX = 32;     // 31 bytes and the NUL
constexpr int UPDATE_NOTES = 10;
constexpr size_t UPDATE_NOTE_MAX = 220;       // 219 bytes and the NUL
constexpr size_t UPDATE_FILE_NAME_MAX = 128;
constexpr size_t UPDATE_DIGEST_HEX = 64;
constexpr size_t UPDATE_REASON_MAX = 200;
constexpr size_t UPDATE_RUNNING_PATH_MAX = 1200;  // P and its folder
constexpr size_t UPDATE_PATH_MAX = 1300;          // paths formed from P or the update folder
constexpr size_t UPDATE_BASE_MAX = 256;
constexpr size_t UPDATE_URL_MAX = 512;
constexpr size_t UPDATE_KEY_BYTES = 32;
constexpr size_t UPDATE_SIGNATURE_BYTES = 64;
constexpr size_t UPDATE_MANIFEST_LIMIT = 65536;
constexpr size_t UPDATE_SIGNATURE_LIMIT = 1024;
constexpr size_t UPDATE_DOWNLOAD_LIMIT = 100663296;  // 96 MiB
constexpr size_t UPDATE_MANIFEST_ARENA = 65536;
constexpr int UPDATE_CHECK_SECONDS = 15;
constexpr int UPDATE_DOWNLOAD_SECONDS = 600;
constexpr uint64_t UPDATE_SPACE_MARGIN = 134217728;  // 128 MiB beside two copies
constexpr uint32_t UPDATE_VERSION_NUMBER_MAX = 1000000;
constexpr const char* UPDATE_SYSTEM_FILE = "VNT_Ruvva-x86_64.AppImage";
constexpr const char* UPDATE_BASE_PATH = "/tiedostot/";
constexpr const char* UPDATE_PENDING_VARIABLE = "VNT_UPDATE_PENDING";
constexpr const char* UPDATE_ACCEPTED_NOTE = "accepted";  // in the update folder
constexpr size_t UPDATE_ACCEPTED_TEXT = 32;  // "%u.%u.%u" of numbers up to 1,000,000

enum UpdateStep : int32_t {
    UPDATE_NOT_STARTED = 0,
    UPDATE_CHECKING = 1,
    UPDATE_OFFER = 2,
    UPDATE_DOWNLOADING = 3,
    UPDATE_PREPARING = 4,
    UPDATE_READY = 5,
    UPDATE_FAILED = 6,
    UPDATE_NOTHING = 7,
};

// Why an offer cannot be installed; the window shows updateReasonText.
enum UpdateReason : int32_t {
    UPDATE_REASON_NONE = 0,
    UPDATE_REASON_NOT_INSTALLED = 1,
    UPDATE_REASON_UNWRITABLE = 2,
    UPDATE_REASON_SPACE = 3,
    UPDATE_REASON_NO_FILE = 4,
};

// The one record of the process; main thread only.
struct UpdateState {
    int32_t state;  // UpdateStep
    int32_t canInstall;
    int32_t reason;       // UpdateReason
    int32_t installKind;  // 1: a single-file AppImage
    int32_t previousFailure;
    char offered[UPDATE_VERSION_MAX];
    uint32_t offeredNumbers[3];  // read from the whole text, before the cut
    char failedVersion[UPDATE_VERSION_MAX];
    char notes[UPDATE_NOTES][UPDATE_NOTE_MAX];
    int32_t noteCount;
    int32_t hasFile;  // the manifest names a usable file for this system
    char fileName[UPDATE_FILE_NAME_MAX];
    uint64_t fileSize;
    char fileDigest[UPDATE_DIGEST_HEX + 1];
    char reasonText[UPDATE_REASON_MAX];
    char running[UPDATE_RUNNING_PATH_MAX];  // P
    char runningFolder[UPDATE_RUNNING_PATH_MAX];
    char newPath[UPDATE_PATH_MAX];     // P.new
    char helperPath[UPDATE_PATH_MAX];  // P.helper
    char helperStart[UPDATE_PATH_MAX];  // what the helper is started from
    char oldPath[UPDATE_PATH_MAX];      // P.old
    char program[UPDATE_PATH_MAX];      // what the helper starts afterwards
    char failedNote[UPDATE_PATH_MAX];
    char acceptedNote[UPDATE_PATH_MAX];  // the highest release accepted so far
    int32_t hasAccepted;
    uint32_t accepted[3];
    char folder[UPDATE_PATH_MAX];  // "<data>/update"
    char base[UPDATE_BASE_MAX];
    uint8_t key[UPDATE_KEY_BYTES];
    int32_t keyValid;
    HttpTransfer* manifest;
    HttpTransfer* signature;
    HttpTransfer* download;
    uint64_t received;
    uint64_t expected;
};

UpdateState* updateState();
int updateHelperStarted();

// Start-up: the record, the update folder and the failed-update note.
void updateInit();
// The manifest and signature requests, when none is in flight.
void updateStart();
// Service pump steps: the first while checking, the second while downloading.
void updateManifestDone();
void updateDownloadDone();
// 1 when the running file can be replaced, else 0 with the reason set.
int updateProbe();
void updateBeginInstall();
void updateLaunch();
// The window's cancel: the download goes, states 3 to 5 become 7.
void updateCancel();
// Shutdown: the three transfers are let go; last of all, the started helper
// is told to go.
void updateReleaseTransfers();
void updateSignalHelper();
// The first drawn frame of a version the helper started.
void updateMarkStarted();

// Pieces of the check, apart for tests.
// Optional blanks, an optional "v", three numbers of at most 1,000,000 and
// then the end, a blank, CR, LF, "+" or "-". 1 and the numbers, else 0.
int versionParse(const char* text, uint32_t* major, uint32_t* minor, uint32_t* patch);
// -1, 0 or 1 as a is older, the same as or newer than b (both parsed).
int versionCompare(const uint32_t a[3], const uint32_t b[3]);
// Reads the manifest into the offer fields (version and its numbers, notes,
// file). 0 when it is unreadable or its version is not a version.
int updateManifestParse(UpdateState* s, const char* text, size_t length);
// 1 when available bytes hold two copies of size and the margin.
int updateSpaceEnough(uint64_t available, uint64_t size);
const char* updateReasonText(int reason);

// Helper mode: the process was started with "--apply-update"; returns the
// exit status. After the twelve positions of the hand-over comes the
// SHA-256 of P.new (64 lower-case hex digits), checked again before the swap.
int updateHelperMain(int argc, char** argv);
// Test seam: replaces processSpawnDetached for the helper; null restores it.
void updateHelperSetSpawn(pid_t (*spawn)(const char* program, const char* folder, int pending));
// Test seam: called with P.new's path after P.new was hashed and before the
// swap; null takes it away.
void updateHelperSetBeforeSwap(void (*hook)(const char* newPath));
