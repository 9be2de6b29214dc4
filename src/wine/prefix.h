#pragma once
// Per-game Wine folders: each Windows game gets "<data>/prefixes/<id>",
// cloned cheaply from the clean folder of its Wine build (the shared system
// folder through hard links), adapted for the launcher, and later given the
// game's runtime files. The worker runs one step of the install job per start.
#include <cstddef>
#include <cstdint>

struct InstallJob;
struct InstallPathList;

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

// "<data>/prefixes/<id>".
void prefixDir(int32_t gameId, char* out, size_t size);
// Clones a file or folder tree without following links; hard links for
// regular files when allowed. True when everything was cloned.
bool treeLink(const char* from, const char* to, bool useHardLinks);
// Thread body (the argument is the InstallJob): acts on its winState, sets
// workerOk (workerError on failure) and last workerDone.
void* wineFolderWorker(void* job);
// Replaces symbolic-link "Desktop" folders of the Wine folder's users by
// real folders; true when there is nothing to fix.
bool wineDesktopLinksFix(const char* prefix);
// Appends the relative paths of the files under root/rel (depth first).
void driveFileList(InstallPathList* list, const char* root, const char* rel, bool topLevel);
// Moves from onto to: parents made (0700), what stood there removed.
bool pathMoveInto(const char* from, const char* to);
// Ends the folder's Wine server and removes the game's Wine folder.
void winePrefixDelete(int32_t gameId);
// The Wine build folder that the Wine folder's marker names.
void wineFolderBuild(const char* runtimeFolder, const char* prefix, char* out, size_t size);
// Puts a snapshot's kept "_wine/users" and "_wine/user.reg" back into the
// job's Wine folder; true when anything came back.
bool wineFolderSavesRestore(InstallJob* job, const char* snapshot);
