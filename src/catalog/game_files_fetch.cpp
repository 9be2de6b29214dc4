/*
 * Gets one game's file array from the cache on disk or from the service, and works out which
 * versions can be offered. filesEnsure decides which source to use and may start a request;
 * filesPoll must then be called until that request has ended. Cached text and fetched text both go
 * through filesApplyReply, which fills the caller's record only after the whole new image has been
 * built. The version list borrows its names from the record's arena, so it is rebuilt with each
 * new array.
 */
#include "catalog/game_files_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "app/http_curl.h"
#include "catalog/catalog.h"
#include "base/config.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/files.h"
#include "base/folders.h"
#include "base/json.h"

// Wall-clock second of the first filesEnsure call. A cache file written
// before it may come from an older launcher that asked for less.
static bool s_startKnown = false;
static int64_t s_startTime = 0;

// Whole seconds since the epoch, so the value compares directly with a file's st_mtime.
static int64_t wallSeconds() { return (int64_t)time(nullptr); }

// An install archive that may be offered: on the file host, ready or
// blocked, not blocked, and not waiting for another version first.
static bool archiveEligible(const FileEntry* e) {
    return filesIsInstallSource(e) && !e->requiresVersion[0] && !e->blocked && e->listed;
}

static bool readyOnLinux(const FileEntry* e) {
    // One of the two Linux bits is enough: 6 (X11 and Windows) passes, 4 (Windows alone) does not.
    return (e->readyOn & (FILES_READY_LINUX_WAYLAND | FILES_READY_LINUX_X11)) != 0;
}

// The lookups' notion of an install archive: status does not matter.
static bool archiveUnconditional(const FileEntry* e) {
    // Looser than archiveEligible, so a blocked archive passes here. The lookups pair this test
    // with versionListed.
    return filesIsInstallSource(e) && !e->requiresVersion[0];
}

static bool versionListed(const GameFiles* files, const char* version) {
    for (uint32_t i = 0; i < files->versionCount; i++) {
        if (strcmp(files->versions[i], version) == 0) return true;
    }
    return false;
}

// Writes the path of the game's cache file, such as "/c/files/42.json" for folder "/c" and game
// 42. On failure a usable buffer holds the empty text.
bool filesCachePath(const char* cacheDir, int32_t gameId, char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = 0;
    if (!cacheDir || !cacheDir[0]) return false;
    int written = snprintf(out, size, "%s/files/%d.json", cacheDir, (int)gameId);
    // snprintf returns the length it needed, so a value equal to size already means a cut text. A
    // cut path could name a different file.
    if (written < 0 || (size_t)written >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

static void cacheFolderMake(const char* cacheDir) {
    // Callers first let filesCachePath accept cacheDir; an empty one would give "/files" at the
    // root here.
    char folder[FILES_CACHE_PATH_MAX];
    int written = snprintf(folder, sizeof folder, "%s/files", cacheDir);
    if (written > 0 && (size_t)written < sizeof folder) dirMakeAll(folder);
}

bool filesCacheWrite(const char* cacheDir, int32_t gameId, const char* text, size_t length) {
    char path[FILES_CACHE_PATH_MAX];
    if (!text || !filesCachePath(cacheDir, gameId, path, sizeof path)) return false;
    cacheFolderMake(cacheDir);
    return fileWrite(path, text, length) != 0;
}

void filesCacheRemove(const char* cacheDir, int32_t gameId) {
    char path[FILES_CACHE_PATH_MAX];
    if (filesCachePath(cacheDir, gameId, path, sizeof path)) pathRemoveIfPresent(path);
}

// Clears the record for another game but keeps cacheDir and loads; filesEnsure reads cacheDir
// right after this call. The version and screenshot pointers are left dangling once the arena is
// gone, and only the zeroed counts keep them from being read.
void filesFree(GameFiles* files) {
    if (!files) return;
    httpRelease(files->request);
    files->request = nullptr;
    free(files->entries);
    files->entries = nullptr;
    arenaFree(files->arena);
    files->arena = nullptr;
    files->entryCount = 0;
    files->versionCount = 0;
    files->screenshotCount = 0;
    files->description = "";
    files->changed = 0;
    files->platformsFiles = 0;
    files->gameId = 0;
    files->state = FILES_STATE_NONE;
    files->fetchedFor = 0;
}

// The first archive entry of a version, by the order the list sorts on.
static const FileEntry* firstArchive(const GameFiles* files, const char* version) {
    // First means position in the array, not the lowest order. Blocked and unlisted archives count
    // too, so the order a version sorts on may come from an archive that cannot be offered itself.
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        if (e->role == FILE_ROLE_ARCHIVE && !e->folder && e->url[0] && strcmp(e->version, version) == 0) return e;
    }
    return nullptr;
}

// Rebuilds the list with an insertion sort on each version's order. Versions that come in with
// orders 30, 10, 10 end as 10, 10, 30, and the two equal ones keep their array order.
void filesVersionList(GameFiles* files) {
    if (!files) return;
    files->versionCount = 0;
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* archive = &files->entries[i];
        if (!archiveEligible(archive) || !readyOnLinux(archive)) continue;
        // A version must say exactly which file starts it.
        int games = 0;
        for (uint32_t k = 0; k < files->entryCount; k++) {
            const FileEntry* e = &files->entries[k];
            if (e->role == FILE_ROLE_GAME && strcmp(e->version, archive->version) == 0) games++;
        }
        // With no game entry nothing could be started, and with two the choice would be unclear.
        // The count runs per archive, ahead of the duplicate check, so a rejected version with two
        // eligible archives is logged twice.
        if (games != 1) {
            LOGF(LOG_WARN, "files: game %d: version %s has %d game entries and is not listed", files->gameId,
                 archive->version, games);
            continue;
        }
        // Several archives may carry the same version, which is listed once. The limit applies in
        // array order: when 32 are held, a later version stays out even if its order is lower.
        if (versionListed(files, archive->version) || files->versionCount >= (uint32_t)FILES_MAX_VERSIONS) continue;
        const FileEntry* own = firstArchive(files, archive->version);
        int32_t order = own ? own->order : archive->order;
        uint32_t at = files->versionCount;
        while (at > 0) {
            const FileEntry* before = firstArchive(files, files->versions[at - 1]);
            // Stopping at an equal order keeps the sort stable.
            if (!before || before->order <= order) break;
            files->versions[at] = files->versions[at - 1];
            at--;
        }
        files->versions[at] = archive->version;
        files->versionCount++;
    }
}

// Tries an archive marked as default whose version is listed, then the head of the list, then the
// game entry with the lowest order. That last step can name a version no archive offers; without a
// game entry the result is empty.
const char* filesDefaultVersion(const GameFiles* files) {
    if (!files) return "";
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        if (archiveUnconditional(e) && e->isDefault && versionListed(files, e->version)) return e->version;
    }
    if (files->versionCount > 0) return files->versions[0];
    const FileEntry* lowest = nullptr;
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        if (e->role == FILE_ROLE_GAME && (!lowest || e->order < lowest->order)) lowest = e;
    }
    return lowest ? lowest->version : "";
}

const FileEntry* filesVersionFind(const GameFiles* files, const char* name) {
    if (!files) return nullptr;
    // A null or empty name accepts any listed version. The search follows the entry array rather
    // than the sorted list, so the result may differ from filesDefaultVersion.
    bool any = !name || !name[0];
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        if (!archiveUnconditional(e) || !versionListed(files, e->version)) continue;
        if (any || strcmp(e->version, name) == 0) return e;
    }
    return nullptr;
}

static bool textKeep(Arena* arena, const char* text, const char** out) {
    // The source text lives in the parsed document, which is freed before the record is used, so a
    // copy is needed. On failure *out stays untouched.
    size_t length = strlen(text);
    char* copy = (char*)arenaAlloc(arena, length + 1);
    if (!copy) return false;
    memcpy(copy, text, length + 1);
    *out = copy;
    return true;
}

// Returns false with the record unchanged when the text has no file array or memory runs out. The
// caller keeps ownership of text and must have set files->gameId, which the image takes over for
// its warnings.
bool filesApplyReply(GameFiles* files, const char* text, size_t length) {
    if (!files || !text) return false;
    Arena* doc = arenaCreate(FILES_REPLY_ARENA_FIRST);
    if (!doc) return false;
    char error[JSON_ERROR_MAX];
    JsonValue* root = jsonParse(doc, text, length, error);
    const JsonValue* data = jsonMember(root, "data");
    if (data && data->type != JSON_OBJECT) data = nullptr;
    // The array may stand at the top level or inside "data"; the top level wins. Without a "data"
    // object the description stays empty and changed stays 0.
    const JsonValue* array = jsonMember(root, "files");
    if (!array || array->type != JSON_ARRAY) array = jsonMember(data, "files");
    if (!array || array->type != JSON_ARRAY) {
        LOGF(LOG_WARN, "files: game %d: the reply holds no file array", files->gameId);
        arenaFree(doc);
        return false;
    }

    // A fresh image: filesBuild frees the entries of the record it is given.
    GameFiles image = {};
    image.gameId = files->gameId;
    image.arena = arenaCreate(FILES_RECORD_ARENA_FIRST);
    bool ok = image.arena != nullptr;
    image.description = "";
    if (ok && data) {
        image.description = catalogTextClean(image.arena, jsonMemberText(data, "description"));
        image.changed = jsonMemberInt(data, "changed");
        const JsonValue* platforms = jsonMember(data, "platforms_files");
        // Only the number 1 sets the flag; a JSON true leaves it 0.
        image.platformsFiles = platforms && platforms->type == JSON_NUMBER && platforms->number == 1;
        const JsonValue* shots = jsonMember(data, "screenshots");
        for (uint32_t i = 0; ok && shots && shots->type == JSON_ARRAY && i < shots->count; i++) {
            if (image.screenshotCount >= (uint32_t)FILES_MAX_SCREENSHOTS) break;
            const JsonValue* shot = shots->values[i];
            // A shot of the wrong type or length is skipped without using up a slot, while a
            // failed copy ends the loop and rejects the whole reply.
            if (shot->type != JSON_STRING) continue;
            size_t n = strlen(shot->text);
            if (n < 1 || n > FILES_SCREENSHOT_MAX) continue;
            ok = textKeep(image.arena, shot->text, &image.screenshots[image.screenshotCount]);
            if (ok) image.screenshotCount++;
        }
    }
    if (ok) ok = filesBuild(&image, array) != nullptr;
    arenaFree(doc);
    if (!ok) {
        free(image.entries);
        arenaFree(image.arena);
        return false;
    }

    // Nothing below can fail, so the old array may go now. The record takes over the image's
    // entries and arena, which is why the image is not freed on this path. gameId, request,
    // fetchedFor and cacheDir keep their values.
    free(files->entries);
    arenaFree(files->arena);
    files->arena = image.arena;
    files->entries = image.entries;
    files->entryCount = image.entryCount;
    files->description = image.description;
    files->screenshotCount = image.screenshotCount;
    for (int i = 0; i < FILES_MAX_SCREENSHOTS; i++) files->screenshots[i] = image.screenshots[i];
    files->changed = image.changed;
    files->platformsFiles = image.platformsFiles;
    files->loads++;
    files->versionCount = 0;
    filesVersionList(files);
    files->state = FILES_STATE_LOADED;
    return true;
}

// Starts the request. A record that holds an array keeps showing it (state
// 2) while the request runs and when it cannot start.
static void filesFetch(GameFiles* files, int32_t catalogChanged) {
    char url[FILES_URL_BUFFER];
    // The clock reading keeps caches on the way from answering with an old copy.
    int written = snprintf(url, sizeof url, "%s%s%d?platforms=1&t=%llu", configServiceOrigin(), FILES_FETCH_PATH,
                           (int)files->gameId, (unsigned long long)(clockNowNs() / 1000));
    HttpTransfer* request = nullptr;
    // An address that did not fit is not sent; request stays null and is handled as a failed
    // start.
    if (written > 0 && (size_t)written < sizeof url) {
        HttpRequest r = {};
        r.method = HTTP_GET;
        r.url = url;
        r.replyLimit = FILES_REPLY_LIMIT;
        // The array names the archives that get unpacked: it comes from the
        // service itself, never from wherever a redirect points.
        r.noRedirect = 1;
        request = httpRequest(&r);
    }
    files->request = request;
    // Set even when the request could not start, so a loaded record is not retried for this stamp
    // on each pass.
    files->fetchedFor = catalogChanged;
    if (!request) LOGF(LOG_WARN, "files: game %d: the request could not start", files->gameId);
    if (files->state != FILES_STATE_LOADED) files->state = request ? FILES_STATE_FETCHING : FILES_STATE_FAILED;
}

// Meant to be called repeatedly. For the game already held it returns at once, unless the array is
// loaded and its stamp differs from a positive catalogChanged. A failed record is therefore not
// tried again until it is cleared or another game is asked for.
void filesEnsure(GameFiles* files, int32_t gameId, int32_t catalogChanged) {
    if (!files) return;
    if (!s_startKnown) {
        s_startTime = wallSeconds();
        s_startKnown = true;
    }
    if (gameId <= 0) return;
    const int32_t c = catalogChanged;
    if (files->gameId == gameId && files->state != FILES_STATE_NONE) {
        if (c <= 0 || files->state != FILES_STATE_LOADED || c == files->changed) return;
        // The refetch for this stamp runs, or the service has answered it:
        // starting over on every pass would never let a reply land.
        if (files->request || files->fetchedFor == c) return;
    }
    // Also drops a request still running for the previous game. It zeroes gameId, so the new id
    // must be set afterwards.
    filesFree(files);
    files->gameId = gameId;

    char path[FILES_CACHE_PATH_MAX];
    if (filesCachePath(files->cacheDir, gameId, path, sizeof path)) {
        cacheFolderMake(files->cacheDir);
        struct stat st;
        size_t length = 0;
        char* text = stat(path, &st) == 0 ? fileReadAll(path, &length) : nullptr;
        bool applied = text && filesApplyReply(files, text, length);
        free(text);
        if (applied) {
            const int64_t age = wallSeconds() - (int64_t)st.st_mtime;
            const bool older = (int64_t)st.st_mtime < s_startTime;
            // A cache file must be recent and, when the catalogue gives a stamp, carry the same
            // one. With changed 100 and c 120 even a file written a second ago is fetched again.
            const bool young = age < FILES_CACHE_YOUNG_SECONDS && (c <= 0 || files->changed == c);
            const bool hasEntries = files->entryCount > 0;
            uint32_t eligible = 0;
            bool onLinux = false;
            for (uint32_t i = 0; i < files->entryCount; i++) {
                const FileEntry* e = &files->entries[i];
                if (!archiveEligible(e)) continue;
                eligible++;
                if (readyOnLinux(e)) onLinux = true;
            }
            // Only a file from before this run is doubted for lacking the flag. One written during
            // this run already answers the present request, and doubting it would fetch again on
            // every return to the game.
            if (young && hasEntries && !files->platformsFiles && older) {
                LOGF(LOG_INFO, "files: game %d: the cached array may lack the Windows files, fetching again", gameId);
            } else if (young && (hasEntries || !older)) {
                // An array with no eligible archive at all is accepted, since it may simply offer
                // nothing to install. If there are archives but none for Linux, the service is
                // asked again while the cached array stays on show.
                if (eligible == 0 || onLinux) {
                    LOGF(LOG_INFO, "files: game %d: %d entries from the cache", gameId, (int)files->entryCount);
                    return;
                }
                LOGF(LOG_INFO, "files: game %d: the cached array has no source for this system, fetching again",
                     gameId);
            } else if (young) {
                LOGF(LOG_INFO, "files: game %d: the cached array is empty (%zu bytes, %lld s old), fetching again",
                     gameId, length, (long long)age);
                // Clearing puts the state back to nothing, so the fetch shows as fetching instead
                // of as a loaded, empty array.
                filesFree(files);
                files->gameId = gameId;
            }
        }
    }
    // Reached without a usable cache file or with one that was turned down. An outdated array that
    // did load stays in the record until the reply replaces it.
    filesFetch(files, c);
}

// Returns true once per request, when it has ended, whether the reply was good or bad; false means
// nothing is pending or it still runs.
bool filesPoll(GameFiles* files) {
    if (!files || !files->request) return false;
    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    if (!httpPoll(files->request, &status, &body, &length)) return false;
    // The text is cached only after it was applied, so a bad reply cannot overwrite a good cache
    // file. The body is read again for that write, so the request is released last.
    if (status == 200 && body && length > 0 && filesApplyReply(files, body, length)) {
        filesCacheWrite(files->cacheDir, files->gameId, body, length);
    } else {
        const char* why = status == 200 ? "bad reply" : status ? "HTTP error" : "no connection";
        LOGF(LOG_WARN, "files: game %d: the file array could not be read (%s)", files->gameId, why);
        // An array already on show survives a failed refetch.
        if (files->state != FILES_STATE_LOADED) files->state = FILES_STATE_FAILED;
    }
    httpRelease(files->request);
    files->request = nullptr;
    return true;
}
