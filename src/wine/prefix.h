#pragma once
// Per-game Wine folders: each Windows game gets "<data>/prefixes/<id>",
// cloned cheaply from the clean folder of its Wine build (the shared system
// folder through hard links), adapted for the launcher, and later given the
// game's runtime files. The install job's worker runs these steps, one per
// start (install/wine_folder.h).
#include <cstddef>
#include <cstdint>

constexpr size_t WINE_PREFIX_PATH_MAX = 1400;
constexpr size_t WINE_PREFIX_LINK_MAX = 1399;   // link text read when cloning a link
constexpr size_t WINE_PREFIX_STEP_MAX = 699;    // characters of a runtime step line
constexpr uint32_t WINE_PREFIX_LIST_FIRST = 4096;
constexpr int WINE_PREFIX_KILL_LIMIT_S = 15;
constexpr int WINE_PREFIX_REGISTER_LIMIT_S = 45;
constexpr int WINE_PREFIX_SERVER_WAIT_S = 120;
constexpr const char* WINE_PREFIX_MARKER = "vnt-wine16";
constexpr const char* WINE_PREFIX_BUILD_FULL = "wine-11.22-full";
constexpr const char* WINE_PREFIX_BUILD_WOW64 = "wine-11.22-wow64";

// A grown list of relative paths (the Wine folder's drive_c before a setup).
struct WinePathList {
    char** paths;
    uint32_t count;
    uint32_t capacity;
};

// What the folder steps need to know of one game.
struct WineFolderTask {
    const char* runtimeFolder;  // the Wine runtime's folder
    const char* prefix;         // the game's Wine folder
    const char* gameFolder;
    const char* shortName;      // the game's folder name under "C:\VNT"
    const char* installLog;     // where the tools' output goes; null: nowhere
    const char* steps;          // the runtime steps, one a line; null: none
    bool needsWin16;            // cloned from the full 16-bit build
};

// "<data>/prefixes/<id>".
void prefixDir(int32_t gameId, char* out, size_t size);
// Clones a file or folder tree without following links; hard links for
// regular files when allowed. True when everything was cloned.
bool treeLink(const char* from, const char* to, bool useHardLinks);
// Makes the game's Wine folder anew from the clean folder of its build and
// adapts it; false with error set when that fails.
bool winePrefixMake(const WineFolderTask* task, char* error, size_t errorSize);
// Carries out the game's runtime steps in its Wine folder; false with error
// set at the first step that fails.
bool wineRuntimeStepsRun(const WineFolderTask* task, char* error, size_t errorSize);
// Replaces symbolic-link "Desktop" folders of the Wine folder's users by
// real folders; true when there is nothing to fix.
bool wineDesktopLinksFix(const char* prefix);
// Appends the relative paths of the files under root/rel (depth first).
void driveFileList(WinePathList* list, const char* root, const char* rel, bool topLevel);
// Moves from onto to: parents made (0700), what stood there removed.
bool pathMoveInto(const char* from, const char* to);
// Ends the folder's Wine server (the build of the launcher's Wine runtime)
// and removes the game's Wine folder.
void winePrefixDelete(int32_t gameId);
// The Wine build folder that the Wine folder's marker names.
void wineFolderBuild(const char* runtimeFolder, const char* prefix, char* out, size_t size);
// Puts a snapshot's kept "_wine/users" and "_wine/user.reg" back into the
// Wine folder prefix; true when anything came back.
bool winePrefixSavesRestore(const char* prefix, const char* snapshot);
