#pragma once
// Mandatory actions of a game version: installers and configurators that
// belong to its install. The install pump works through them one at a time
// after the unpack: DOS installers run through the play operations as a game
// would, Windows installers under Wine with the silent switches of their
// kind, self-extracting setups are unpacked instead of run, and
// configurators are never run during an install.
#include <cstddef>
#include <cstdint>

#include "install/install.h"

struct GameFiles;

constexpr size_t ACTION_COMMAND_MAX = 1299;     // longest DOS command line
constexpr size_t ACTION_ERROR_SIZE = 200;       // error buffer of the play operations
constexpr size_t ACTION_SFX_SEARCH = 8u << 20;  // signatures are looked for this far
constexpr const char* ACTION_WINDOWS_ROOT = "C:\\VNT";

// One mandatory action (the job holds INSTALL_ACTIONS_MAX of them).
using InstallActionRecord = InstallAction;

// ---- the play operations a setup program runs through ----

constexpr int WINE_START_ARGS_MAX = 26;
constexpr size_t WINE_START_ARG_SIZE = 512;
constexpr size_t WINE_START_PATH_SIZE = 1300;

// A Windows program to start; fields not named by the caller stay zero.
struct WineStartRequest {
    char wineBuild[WINE_START_PATH_SIZE];  // "%s/%s" of the runtime folder and the build's part name
    char packFolder[WINE_START_PATH_SIZE];
    char prefix[WINE_START_PATH_SIZE];     // WINEPREFIX
    char workdir[WINE_START_PATH_SIZE];
    char dllOverrides[64];
    char logPath[WINE_START_PATH_SIZE];
    int32_t argCount;
    char args[WINE_START_ARGS_MAX][WINE_START_ARG_SIZE];  // the first is the program
    char desktop[64];  // "WxH" of a Wine virtual desktop, or ""
    int32_t midi;      // start the MIDI synthesiser when the pack's soundfont is readable
};

// The table of play operations stored at start-up; a missing operation is
// null. Each takes the context first.
struct PlayBackend {
    void* context;
    bool (*startDos)(void* context, int32_t gameId, const char* gameFolder, const char* command, int32_t year,
                     uint32_t memsize, const char* cpuCycles, const char* cpuCyclesProtected, const char* workdir,
                     const char* mount, const char* title, char* error, size_t errorSize);
    // True at once when nothing runs; false while the program runs; true with
    // its exit status once it ended.
    bool (*poll)(void* context, int* status);
    void (*stop)(void* context);
    bool (*startWindows)(void* context, int32_t gameId, const WineStartRequest* request, const char* title,
                         char* error, size_t errorSize);
};

extern PlayBackend g_playBackend;

// ---- planning and stepping ----

// Builds the job's actions and start-entry fields for a version of the file
// array; an empty version or a missing array only resets them.
void installActionPlan(InstallJob* job, int32_t year, const GameFiles* files, const char* version);
// The reset of the plan alone.
void installActionPlanReset(InstallJob* job);
// The job's action records.
InstallActionRecord* installActionRecords(InstallJob* job);
const InstallActionRecord* installActionRecords(const InstallJob* job);
// Ends the current action and moves to the next; after the last the job
// finishes.
void installActionNext(InstallJob* job);
// One step of the DOS actions (job state 5).
void installActionStepDos(InstallJob* job);
// One step of the Windows actions (state 4, winState 2); true once past the
// last action, when the runtime steps are due.
bool installActionStepWindows(InstallJob* job);
// Stops a setup program that the job runs.
void installActionSetupStop(InstallJob* job);

// The start-command check of a DOS command: no control character and none
// of '"' '%' '&' ':' ';' '<' '>' '^' '`' '|' DEL; its program part (up to
// the first blank) is 1 to 199 bytes, relative, without a ".." component,
// a .exe, .com or .bat file, and readable in the game folder.
bool installCommandCheck(const char* gameFolder, const char* command);
// A DOS game's start command resolves to a program inside its game folder.
bool installActionStartResolves(const InstallJob* job);

// The argument list of a Windows setup of the given kind, with P the
// setup's Windows path and T the target folder; the count, 0 when an
// argument does not fit.
int installSetupArguments(const char* kind, const char* setupPath, const char* target,
                          char args[][WINE_START_ARG_SIZE], int capacity);

// ---- the Wine folder worker's parts ----

// Which embedded archive a self-extracting setup holds: the signature with
// the lowest offset in the first ACTION_SFX_SEARCH bytes.
enum SfxKind : int {
    SFX_NONE = 0,
    SFX_ZIP = 1,
    SFX_RAR = 2,
    SFX_CABINET = 3,
};
SfxKind installSfxKind(const uint8_t* data, size_t size, size_t* offset);
// Unpacks the current action's self-extracting setup into its working
// folder; false with an English reason in error.
bool installSfxUnpack(InstallJob* job, char* error, size_t errorSize);

// A private display for the msiexec runs of the collection step.
struct SetupDisplay {
    void* context;
    // Fills the display name and its cookie file; false when it cannot start.
    bool (*start)(void* context, char* display, size_t displaySize, char* xauthority, size_t xauthSize);
    void (*stop)(void* context);
};
// Collects what a setup program installed into the Wine folder's drive_c
// into "_installed" of the game folder. display may be null (no left-over
// installer packages are run then). Always succeeds.
void installSetupCollect(InstallJob* job, const SetupDisplay* display);

// Sorted relative paths of the regular files under folder (links are not
// followed); false when memory ran out.
bool installPathListMake(const char* folder, WinePathList* list);
void installPathListFree(WinePathList* list);
bool installPathListHas(const WinePathList* list, const char* path);
