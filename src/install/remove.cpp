// Game removal with the player's files kept in a snapshot.
#include "install/remove.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/log.h"
#include "core/string_util.h"
#include "library/library.h"
#include "library/manifest.h"
#include "wine/prefix.h"

// The stamp takes 15 characters with a four-digit year, so 32 leaves room for it and its null.
constexpr size_t STAMP_SIZE = 32;

// snprintf returns the length the whole path needed, so n >= size means it was cut. A cut path
// could name some other file, hence false.
static bool manifestPath(int32_t gameId, char* out, size_t size) {
    int n = snprintf(out, size, "%s/library/%d.manifest", g_library.dataDir, (int)gameId);
    return n > 0 && (size_t)n < size;
}

// Reads the whole manifest and drops it again, so a file that exists but doesn't parse counts as
// none. playerFilesKeep makes its choice by the same two calls.
bool removeHasManifest(int32_t gameId) {
    char path[REMOVE_PATH_SIZE];
    if (!manifestPath(gameId, path, sizeof path)) return false;
    Manifest manifest = {};
    bool ok = manifestRead(path, &manifest);
    manifestFree(&manifest);
    return ok;
}

// lstat looks at the path itself, so a symbolic link to a folder gives false.
static bool isFolder(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Cuts the path at its last "/" and makes what is left: for "<snapshot>/DATA/SAVE.DAT" that is
// "<snapshot>/DATA". The answer comes from looking at the folder afterwards, so one that already
// existed is fine.
static bool parentsMake(const char* path) {
    char parent[REMOVE_PATH_SIZE];
    strCopy(parent, path, sizeof parent);
    char* slash = strrchr(parent, '/');
    if (!slash) return true;
    *slash = 0;
    dirMakeAll(parent);
    return isFolder(parent);
}

// Every file that is not in the manifest with the same size and hash.
static bool changedFilesKeep(const char* folder, const Manifest* installed, const char* snapshot) {
    Manifest current = {};
    if (!manifestList(folder, &current)) return false;
    int kept = 0;
    bool ok = true;
    for (uint32_t i = 0; i < current.count && ok; i++) {
        const ManifestEntry* e = &current.entries[i];
        const ManifestEntry* was = manifestFind(installed, e->path);
        // A file absent from the manifest has no "was" and is kept; so is one of equal size whose
        // hash differs. Files the player deleted are not in current and leave no trace in the
        // snapshot.
        if (was && was->size == e->size && was->hash == e->hash) continue;
        char from[REMOVE_PATH_SIZE], to[REMOVE_PATH_SIZE];
        int a = snprintf(from, sizeof from, "%s/%s", folder, e->path);
        int b = snprintf(to, sizeof to, "%s/%s", snapshot, e->path);
        // Both lengths are checked first, so a cut path never reaches parentsMake or fileCopy.
        ok = a > 0 && (size_t)a < sizeof from && b > 0 && (size_t)b < sizeof to && parentsMake(to) &&
             fileCopy(from, to) != 0;
        if (ok) kept++;
    }
    manifestFree(&current);
    if (ok) LOGF(LOG_INFO, "remove: %d changed files kept for %s", kept, folder);
    return ok;
}

// The Windows saves: the users folder and the user registry.
static bool wineSavesKeep(int32_t gameId, const char* snapshot) {
    char prefix[REMOVE_PATH_SIZE], users[REMOVE_PATH_SIZE], wine[REMOVE_PATH_SIZE];
    prefixDir(gameId, prefix, sizeof prefix);
    snprintf(users, sizeof users, "%s/drive_c/users", prefix);
    // No users folder means there are no Windows saves, which counts as success; otherwise such a
    // game could not be removed without removeAll.
    if (!isFolder(users)) return true;
    int n = snprintf(wine, sizeof wine, "%s/_wine", snapshot);
    if (n < 0 || (size_t)n >= sizeof wine) return false;
    dirMakeAll(wine);
    char to[REMOVE_PATH_SIZE], reg[REMOVE_PATH_SIZE];
    snprintf(to, sizeof to, "%s/users", wine);
    if (!isFolder(wine) || !treeLink(users, to, false)) return false;
    snprintf(reg, sizeof reg, "%s/user.reg", prefix);
    snprintf(to, sizeof to, "%s/user.reg", wine);
    struct stat st;
    // A missing user.reg is fine, but one that exists and can't be copied fails the keep step.
    return lstat(reg, &st) != 0 || fileCopy(reg, to) != 0;
}

// Any false from here makes gameRemove stop before it deletes. The snapshot path is filled in
// early and a partly filled folder is not cleaned up, so after a failure the caller may still hold
// its path.
static bool playerFilesKeep(int32_t gameId, const char* folder, time_t now, char snapshot[REMOVE_PATH_SIZE]) {
    char stamp[STAMP_SIZE];
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    int n = snprintf(snapshot, REMOVE_PATH_SIZE, "%s/saves/%d/%s", g_library.dataDir, (int)gameId, stamp);
    if (n < 0 || (size_t)n >= REMOVE_PATH_SIZE) return false;
    char manifestFile[REMOVE_PATH_SIZE];
    Manifest installed = {};
    bool listed = manifestPath(gameId, manifestFile, sizeof manifestFile) && manifestRead(manifestFile, &installed);
    // Without a readable manifest the player's changes can't be told from installed files, so the
    // whole folder is copied.
    if (!listed) {
        dirMakeAll(snapshot);
        if (!isFolder(snapshot) || treeCopy(folder, snapshot) == 0) {
            LOGF(LOG_WARN, "remove: %s could not be copied to %s", folder, snapshot);
            return false;
        }
    } else {
        dirMakeAll(snapshot);
        bool ok = isFolder(snapshot) && changedFilesKeep(folder, &installed, snapshot);
        manifestFree(&installed);
        if (!ok) {
            LOGF(LOG_WARN, "remove: the changed files of %s could not be copied to %s", folder, snapshot);
            return false;
        }
    }
    if (!wineSavesKeep(gameId, snapshot)) {
        LOGF(LOG_WARN, "remove: the Windows saves of %s could not be copied to %s", folder, snapshot);
        return false;
    }
    return true;
}

// The order matters: player files are kept before anything is deleted, and the library entry goes
// last. A failed delete therefore leaves the entry in place.
RemoveResult gameRemove(const RemoveRequest* request, char snapshot[REMOVE_PATH_SIZE]) {
    snapshot[0] = 0;
    int32_t id = request->gameId;
    const LibraryEntry* entry = libraryFind(&g_library, id);
    if (!entry || entry->builtIn || (request->runningGame > 0 && request->runningGame == id)) {
        LOGF(LOG_WARN, "remove: game %d cannot be removed now", (int)id);
        return REMOVE_NOT_NOW;
    }
    char folder[REMOVE_PATH_SIZE], games[REMOVE_PATH_SIZE];
    int n = snprintf(folder, sizeof folder, "%s/games/%d", g_library.dataDir, (int)id);
    snprintf(games, sizeof games, "%s/games/", g_library.dataDir);
    // An empty dataDir would give "/games/<id>" at the root of the file system, so it is refused
    // here, as is a cut path or one containing "..".
    if (n < 0 || (size_t)n >= sizeof folder || !g_library.dataDir[0] || strncmp(folder, games, strlen(games)) != 0 ||
        strstr(folder, "..")) {
        LOGF(LOG_WARN, "remove: %s is not a game folder", folder);
        return REMOVE_NOT_A_GAME;
    }
    // A missing game folder is no error: keeping and deleting are skipped, while the Wine folder
    // and the entry still go.
    bool present = isFolder(folder);
    if (present && !request->removeAll && !playerFilesKeep(id, folder, request->now, snapshot))
        return REMOVE_KEEP_FAILED;
    if (present && pathRemoveTree(folder) == 0) {
        LOGF(LOG_WARN, "remove: %s could not be deleted", folder);
        return REMOVE_DELETE_FAILED;
    }
    // Must come after playerFilesKeep, which copies the Windows saves out of this folder.
    winePrefixDelete(id);
    char title[LIBRARY_TITLE_SIZE];
    // The entry belongs to the library, so its title is copied out before libraryForget for use in
    // the log line.
    strCopy(title, entry->title, sizeof title);
    if (!libraryForget(id)) {
        LOGF(LOG_WARN, "remove: the library entry for %s could not be removed", title);
        return REMOVE_FORGET_FAILED;
    }
    return REMOVE_DONE;
}
