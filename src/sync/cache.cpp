/*
 * Keeps the boards, profile and prefetch parts on disk between runs, each beside its hash and the
 * whole marked with the user key. Loading resets g_sync, sets the cache folder and then refills
 * the record from the file, so until it has run a save finds no folder and writes nothing. Saving
 * builds the JSON in memory first, so a failed build leaves the disk untouched.
 */
#include "sync/sync.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/account.h"
#include "account/profile.h"
#include "core/arena.h"
#include "core/log.h"
#include "core/files.h"
#include "base/json.h"
#include "forum/forum.h"
#include "library/library.h"

namespace {

bool cachePath(char* out, size_t size) {
    out[0] = 0;
    if (!g_sync.cacheDir[0]) return false;
    int n = snprintf(out, size, "%s/sync.json", g_sync.cacheDir);
    // snprintf returns the length it wanted, so n >= size means a cut path, which would name
    // another file.
    return n > 0 && (size_t)n < size;
}

void partWrite(JsonBuffer* out, const char* name, const char* hash, const char* text) {
    // A part without text is left out together with its hash, so the file cannot claim a part it
    // does not hold.
    if (!text) return;
    // Hashes are tokens of one character class; parts are compact JSON already.
    jsonBufferAppend(out, ",\"");
    jsonBufferAppend(out, name);
    jsonBufferAppend(out, "_hash\":\"");
    jsonBufferAppend(out, hash);
    jsonBufferAppend(out, "\",\"");
    jsonBufferAppend(out, name);
    jsonBufferAppend(out, "\":");
    jsonBufferAppend(out, text);
}

// A part of the cached reply taken as if a sync had brought it; false when
// the file has no such part or it cannot be kept.
bool partLoad(const JsonValue* root, const char* name, const char* hashName, char* hash, char** held,
              const JsonValue** value) {
    *value = jsonMember(root, name);
    if (!*value) return false;
    char* text = jsonText(*value);
    if (!text) return false;
    // The old text goes and the hash is read only once the new text exists, so a failed copy
    // leaves the held pair as it was.
    free(*held);
    *held = text;
    jsonMemberToken(root, hashName, hash);
    return true;
}

}  // namespace

int syncStateSave() {
    char path[SYNC_PATH_SIZE];
    if (!cachePath(path, sizeof path)) return 0;
    JsonBuffer out = {};
    char user[48];
    snprintf(user, sizeof user, "{\"user\":%d", g_sync.userKey);
    jsonBufferAppend(&out, user);
    partWrite(&out, "boards", g_sync.boardsHash, g_sync.boardsText);
    partWrite(&out, "profile", g_sync.profileHash, g_sync.profileText);
    partWrite(&out, "downloads", g_sync.downloadsHash, g_sync.downloadsText);
    jsonBufferAppend(&out, "}");
    int ok = 0;
    // The appends above go unchecked; their failure is judged once here.
    if (out.failed || !out.data) {
        LOGF(LOG_WARN, "sync: the cache is not written: out of memory");
    } else {
        ok = fileWrite(path, out.data, (size_t)out.length);
    }
    free(out.data);
    return ok;
}

void syncStateLoad(const char* cacheDir, const Account* account, const Library* library, ForumState* forum) {
    // Also zeroes the cache folder, so cacheDir must not point into g_sync.
    syncFree();
    size_t n = strlen(cacheDir ? cacheDir : "");
    if (n >= sizeof g_sync.cacheDir) n = 0;  // a cut folder would name another place
    memcpy(g_sync.cacheDir, cacheDir ? cacheDir : "", n);
    g_sync.cacheDir[n] = 0;
    g_sync.userKey = syncUserKey(account);
    g_sync.libraryCount = library ? library->count : 0;

    char path[SYNC_PATH_SIZE];
    size_t length = 0;
    char* text = cachePath(path, sizeof path) ? fileReadAll(path, &length) : nullptr;
    if (!text) return;
    Arena* arena = arenaCreate(SYNC_CACHE_ARENA);
    char error[JSON_ERROR_MAX];
    const JsonValue* root = arena ? jsonParse(arena, text, length, error) : nullptr;
    if (root && root->type == JSON_OBJECT) {
        const JsonValue* part = nullptr;
        // The boards and the prefetch list are the same for everyone; the
        // profile is only the user's own.
        if (partLoad(root, "boards", "boards_hash", g_sync.boardsHash, &g_sync.boardsText, &part)) {
            forumBoardsApply(forum, part);
        }
        // Key 0 means signed out: a file saved with user 0 must not match a signed-out start.
        if (g_sync.userKey >= 1 && jsonMemberInt(root, "user") == g_sync.userKey) {
            if (partLoad(root, "profile", "profile_hash", g_sync.profileHash, &g_sync.profileText, &part))
                profileApply(&g_profilePage, g_sync.userKey, part);
        }
        partLoad(root, "downloads", "downloads_hash", g_sync.downloadsHash, &g_sync.downloadsText, &part);
    } else {
        LOGF(LOG_INFO, "sync: the cached reply cannot be used, every part is fetched again");
    }
    // part points into this arena, so it is handed on before the arena goes; the held texts are
    // separate heap memory.
    arenaFree(arena);
    free(text);
}
