/*
 * Runs the periodic exchange as a small state machine in g_sync. Each syncTick first notices a
 * changed user or library, then either sends a request if none is in flight and one is due, or
 * polls the one in flight and hands a finished reply to syncApply. Sending records the user, the
 * send time and a provisional next due time; applying drops a reply that no longer fits that
 * record, and otherwise spreads it over the catalogue, forum, profile and account. A part's text
 * and hash move together, because the next request tells the service by hash what is held.
 */
#include "sync/sync.h"

#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "account/account.h"
#include "account/profile.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "catalog/catalog.h"
#include "base/config.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "core/files.h"
#include "base/folders.h"
#include "forum/forum.h"
#include "base/json.h"
#include "library/library.h"
#include "net/stun.h"

SyncState g_sync;

namespace {

constexpr size_t ONLINE_CANDIDATES_LIMIT = 253;  // bytes a joined candidate list may reach
constexpr size_t HOST_NAME_MAX_SIZE = 256;

// Copies a text cut to fit and at its first line end; the saved-login file
// is line-based, so a line end inside the avatar address would shift the
// lines after it.
void copyLine(char* out, const char* text, size_t size) {
    // Without a line end strcspn gives the full length. size must be at least 1, as size - 1 would
    // wrap at 0.
    size_t n = strcspn(text, "\r\n");
    if (n > size - 1) n = size - 1;
    memcpy(out, text, n);
    out[n] = 0;
}

// Takes ownership of text, which must be heap memory; null just drops the held part.
void partReplace(char** held, char* text) {
    free(*held);
    *held = text;
}

// Appends printf output to a fixed buffer; a cut output marks the buffer failed.
struct FixedText {
    char* data;
    size_t size;
    // Bytes written, without the NUL. It stays below size, so size - length cannot wrap.
    size_t length;
    int cut;
};

void fixedAppendf(FixedText* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fixedAppendf(FixedText* text, const char* format, ...) {
    if (text->cut) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text->data + text->length, text->size - text->length, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted without the NUL. With size 8 and length 5 there is
    // room for 3 bytes: "ab" fits, while "abc" returns 3 and is cut. The NUL is then put back at
    // the old length, so no half-written piece remains, and later appends do nothing.
    if (n < 0 || (size_t)n >= text->size - text->length) {
        text->cut = 1;
        text->data[text->length] = 0;
        return;
    }
    text->length += (size_t)n;
}

// How other players are to see the user: the "presence" object.
bool presenceBuild(const Account* account, char* out, size_t size) {
    FixedText text = {out, size, 0, 0};
    // A hidden user sends an empty status too; the "hidden" flag alone tells that case apart.
    const char* status = account->presence == ACCOUNT_AWAY ? "away" : account->presence == ACCOUNT_BUSY ? "busy" : "";
    fixedAppendf(&text, "{\"hidden\":%s,\"status\":\"%s\",\"game_id\":%d",
                 account->presence == ACCOUNT_HIDDEN ? "true" : "false", status,
                 account->hosting ? account->hostGameId : 0);
    // One buffer serves both lists: the session's is already printed into the object before the
    // chat's overwrites it.
    char quoted[SYNC_QUOTED_MAX];
    if (account->hosting) {
        netAddressListQuote(quoted, sizeof quoted, account->hostAddresses);
        fixedAppendf(&text,
                     ",\"session\":{\"port\":%d,\"public_key\":\"%s\",\"players\":%d,\"max_players\":%d,"
                     "\"candidates\":[%s]}",
                     account->hostPort, account->hostKey, account->hostPlayers, account->hostMaxPlayers, quoted);
    }
    if (account->chatPort > 0 && account->chatKey[0]) {
        netAddressListQuote(quoted, sizeof quoted, account->chatAddresses);
        fixedAppendf(&text, ",\"chat\":{\"port\":%d,\"public_key\":\"%s\",\"candidates\":[%s]}", account->chatPort,
                     account->chatKey, quoted);
    }
    fixedAppendf(&text, "}");
    // A cut object is broken JSON, so it is refused and requestBuild gives up the whole body.
    return !text.cut;
}

void appendMember(JsonBuffer* out, const char* name, const char* token) {
    // Hashes are tokens of one character class (jsonMemberToken): no escaping.
    jsonBufferAppend(out, ",\"");
    jsonBufferAppend(out, name);
    jsonBufferAppend(out, "\":\"");
    jsonBufferAppend(out, token);
    jsonBufferAppend(out, "\"");
}

// The request body; false when the buffer could not grow.
bool requestBuild(JsonBuffer* out, const GameCatalog* catalog, const Account* account, const Library* library,
                  int focused, int64_t since) {
    char number[64];
    snprintf(number, sizeof number, "{\"since\":%lld", (long long)since);
    jsonBufferAppend(out, number);
    // Below 1 the request starts the catalogue from nothing, so the three catalogue hashes go out
    // empty. The hashes of the other parts do not depend on since and are sent as they stand.
    bool hashes = since >= 1;
    appendMember(out, "terms", hashes ? catalog->header.termsHash : "");
    appendMember(out, "ids", hashes ? catalog->header.idsHash : "");
    appendMember(out, "front", hashes ? catalog->header.frontHash : "");
    appendMember(out, "window", focused ? "front" : "background");
    appendMember(out, "online", g_sync.onlineHash);
    appendMember(out, "boards", g_sync.boardsHash);
    appendMember(out, "profile", g_sync.profileHash);
    appendMember(out, "downloads", g_sync.downloadsHash);
    jsonBufferAppend(out, ",\"library\":[");
    int32_t games = library ? library->count : 0;
    if (games > SYNC_LIBRARY_MAX) games = SYNC_LIBRARY_MAX;
    for (int32_t i = 0; i < games; i++) {
        int32_t id = library->entries[i].id;
        const SyncStamp* stamp = filesCacheRead(id);
        // The stamp table is full and this game is not in it, so the list ends here. Stopping
        // rather than skipping also keeps the commas right, since only entry 0 goes without one.
        if (!stamp) break;
        snprintf(number, sizeof number, "%s[%d,%d]", i ? "," : "", id, stamp->changed);
        jsonBufferAppend(out, number);
    }
    jsonBufferAppend(out, "]");
    if (account->loggedIn) {
        char presence[SYNC_PRESENCE_MAX];
        // Leaves the body unfinished; the caller sends nothing and frees it.
        if (!presenceBuild(account, presence, sizeof presence)) return false;
        jsonBufferAppend(out, ",\"presence\":");
        jsonBufferAppend(out, presence);
    }
    jsonBufferAppend(out, "}");
    return !out->failed && out->data;
}

// Sends the sync; the bookkeeping after it runs whether or not it started.
int syncSend(GameCatalog* catalog, Account* account, const Library* library, int focused, uint64_t now) {
    int64_t since = catalogSince(catalog);
    JsonBuffer body = {};
    // syncTick calls this only with no request in flight, so a body that could not be built leaves
    // g_sync.request null and ends in the same failure branch as a transfer that did not start.
    bool built = requestBuild(&body, catalog, account, library, focused, since);
    if (built) {
        ApiCall call = {};
        call.method = HTTP_POST;
        call.endpoint = "sync";
        call.contentType = "application/json";
        call.body = body.data;
        call.bodyLength = body.length;
        call.timeoutSeconds = since == 0 ? SYNC_FIRST_SECONDS : SYNC_SECONDS;
        call.replyLimit = SYNC_REPLY_LIMIT;
        g_sync.request = apiRequest(account, &call);
    }
    free(body.data);
    catalogRequestSent(catalog, since);
    // Cleared at the send and not at the reply, so a presence change made while the request is in
    // flight raises the flag again and is not lost.
    account->presenceChanged = 0;
    g_sync.userAtSend = g_sync.userKey;
    g_sync.lastSendNs = now;
    // Provisional: a successful reply replaces it with its own interval, while a failed or dropped
    // one leaves the next try at 60 s after this send.
    g_sync.nextDueNs = now + SYNC_PERIOD_NS;
    if (!g_sync.request) {
        catalogFailed(catalog, "the request could not start");
        return SYNC_CATALOG_CHANGED;
    }
    return 0;
}

// Decides in order of strength. The first sync and a passed due time go at once. Within 2 s of the
// last send nothing else can force one. After that a wanted catalogue check or a signed-in user's
// changed presence goes early, and a focused window does not wait out a long interval: if the
// service asked for 900 s, it still syncs once 60 s have passed.
bool syncDue(const GameCatalog* catalog, const Account* account, int focused, uint64_t now) {
    if (g_sync.lastSendNs == 0) return true;
    if (now >= g_sync.nextDueNs) return true;
    // The first test guards the unsigned subtraction, which would wrap to a huge gap if now were
    // the smaller value.
    if (now < g_sync.lastSendNs || now - g_sync.lastSendNs < SYNC_FORCED_GAP_NS) return false;
    bool forced = catalog->checkWanted || (account->loggedIn && account->presenceChanged);
    return forced || (focused && now - g_sync.lastSendNs > SYNC_PERIOD_NS);
}

// The host of the configured service origin, for the catalogue's log line.
void originHost(char* out, size_t size) {
    const char* origin = configServiceOrigin();
    const char* start = strstr(origin, "://");
    start = start ? start + 3 : origin;
    size_t n = strcspn(start, "/:?#");
    if (n >= size) n = size - 1;
    memcpy(out, start, n);
    out[n] = 0;
}

// A failed check: the board lists still waiting for this reply fail with it.
void boardsFail(ForumState* forum, const char* reason) {
    if (!forum) return;
    for (int i = 0; i < FORUM_BOARDS; i++) {
        ForumBoard* board = &forum->boards[i];
        // A board with a request of its own is not waiting for the sync, so its state is left to
        // that request.
        if (board->state != FORUM_LOADING || board->request) continue;
        board->state = FORUM_FAILED;
        strCopy(board->error, reason, sizeof board->error);
    }
}

// A whole number of 1 or more that fits 32 bits; a game id names a file.
bool gameIdOf(const JsonValue* value, int32_t* id) {
    if (!value || value->type != JSON_NUMBER) return false;
    double n = value->number;
    // The negated comparisons also refuse NaN, and the range is checked before the cast because
    // converting an out-of-range double to int32_t is undefined. 7.0 passes; 0, 7.5 and 2147483648
    // do not.
    if (!(n >= 1.0) || !(n <= (double)INT32_MAX) || n != floor(n)) return false;
    *id = (int32_t)n;
    return true;
}

SyncStamp* stampFind(int32_t gameId) {
    for (int32_t i = 0; i < g_sync.stampCount; i++)
        if (g_sync.stamps[i].gameId == gameId) return &g_sync.stamps[i];
    return nullptr;
}

bool filesPath(int32_t gameId, char* out, size_t size) {
    out[0] = 0;
    if (!g_sync.cacheDir[0]) return false;
    int n = snprintf(out, size, "%s/files/%d.json", g_sync.cacheDir, gameId);
    return n > 0 && (size_t)n < size;
}

// Fresh file arrays of the reply's "details". True when one was delivered.
bool detailsApply(const JsonValue* details) {
    if (!details || details->type != JSON_ARRAY || !g_sync.cacheDir[0]) return false;
    char folder[SYNC_PATH_SIZE];
    snprintf(folder, sizeof folder, "%s/files", g_sync.cacheDir);
    dirMakeAll(folder);
    int delivered = 0;
    for (uint32_t i = 0; i < details->count; i++) {
        const JsonValue* entry = details->values[i];
        const JsonValue* data = jsonMember(entry, "data");
        int32_t id = 0;
        if (!data || data->type != JSON_OBJECT || !gameIdOf(jsonMember(data, "id"), &id)) continue;
        char path[SYNC_PATH_SIZE];
        if (!filesPath(id, path, sizeof path)) continue;
        const JsonValue* platforms = jsonMember(data, "platforms_files");
        if (platforms && platforms->type == JSON_NUMBER && platforms->number == 1.0) {
            // The whole entry is stored, not just its "data" object, because filesCacheRead looks
            // for the stamp at "data" and then "changed".
            char* text = jsonText(entry);
            int written = text ? fileWrite(path, text, strlen(text)) : 0;
            free(text);
            // The stamp stays as it was, so the next request still names the older version.
            if (!written) continue;
        } else {
            LOGF(LOG_WARN, "sync: game %d: the file list may lack the Windows files and is not kept", id);
            // An older file must not stay either, or it would be read under a stamp that does not
            // belong to it.
            pathRemoveIfPresent(path);
        }
        SyncStamp* stamp = stampFind(id);
        // A game not yet in the table gets an entry here, and its stamp is then set from the
        // reply. With the table full there is no entry to set, but the file on disk still counts
        // as delivered.
        if (!stamp) stamp = (SyncStamp*)filesCacheRead(id);
        if (stamp) stamp->changed = jsonMemberInt(data, "changed");
        delivered++;
    }
    return delivered > 0;
}

// Copies a text member into a field, cut to fit.
void textMember(const JsonValue* object, const char* key, char* out, size_t size) {
    strCopy(out, jsonMemberText(object, key), size);
}

// A key that fits is taken whole. A longer one is still a published key, only
// not a valid one: it is kept cut below the room's length, so that it never
// reads as a whole key (a cut to the room would name another one) and never
// as no key at all.
void keyMember(const JsonValue* object, const char* key, char* out, size_t size) {
    const char* text = jsonMemberText(object, key);
    if (strlen(text) < size) strCopy(out, text, size);
    else if (size > 1) strCopy(out, text, size - 1);
}

// The string entries of an array joined by ",", within the candidate limit.
void candidatesJoin(const JsonValue* list, char* out, size_t size) {
    out[0] = 0;
    if (!list || list->type != JSON_ARRAY) return;
    size_t length = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        const JsonValue* item = list->values[i];
        if (item->type != JSON_STRING) continue;
        size_t n = strlen(item->text);
        if (length + n > ONLINE_CANDIDATES_LIMIT) continue;
        size_t need = (length ? 1 : 0) + n;
        // Counts the comma, the text and the NUL. With size 16 and 10 bytes held, a 4-byte entry
        // needs 5 more plus the NUL and just fits, while a 5-byte one is passed over. Entries are
        // dropped whole, never cut, and a shorter one further on may still be taken.
        if (length + need + 1 > size) continue;
        if (length) out[length++] = ',';
        memcpy(out + length, item->text, n);
        length += n;
        out[length] = 0;
    }
}

void onlineUserRead(const JsonValue* entry, OnlineUser* user) {
    // The table is reused from one reply to the next, so each entry is cleared first: without this
    // a player who stopped hosting would keep the old session. An entry that is not an object
    // stays blank but keeps its place.
    memset(user, 0, sizeof *user);
    if (!entry || entry->type != JSON_OBJECT) return;
    user->userId = jsonMemberInt(entry, "user_id");
    const JsonValue* self = jsonMember(entry, "self");
    user->self = self && self->type == JSON_BOOL && self->number != 0 ? 1 : 0;
    user->gameId = jsonMemberInt(entry, "game_id");
    const char* status = jsonMemberText(entry, "status");
    // An unknown or missing status reads as 0, neither away nor busy.
    user->presence = strcmp(status, "away") == 0 ? ACCOUNT_AWAY : strcmp(status, "busy") == 0 ? ACCOUNT_BUSY : 0;
    textMember(entry, "name", user->name, sizeof user->name);
    textMember(entry, "avatar_url", user->avatar, sizeof user->avatar);
    textMember(entry, "game_title", user->gameTitle, sizeof user->gameTitle);
    const JsonValue* session = jsonMember(entry, "session");
    if (session && session->type == JSON_OBJECT) {
        // Set by the "session" object alone, whatever its port or key hold.
        user->sessionOffered = 1;
        user->sessionPort = jsonMemberInt(session, "port");
        user->players = jsonMemberInt(session, "players");
        user->maxPlayers = jsonMemberInt(session, "max_players");
        textMember(session, "address", user->sessionAddress, sizeof user->sessionAddress);
        keyMember(session, "public_key", user->sessionKey, sizeof user->sessionKey);
        candidatesJoin(jsonMember(session, "candidates"), user->sessionAddresses, sizeof user->sessionAddresses);
    }
    const JsonValue* chat = jsonMember(entry, "chat");
    if (chat && chat->type == JSON_OBJECT) {
        user->chatPort = jsonMemberInt(chat, "port");
        keyMember(chat, "public_key", user->chatKey, sizeof user->chatKey);
        candidatesJoin(jsonMember(chat, "candidates"), user->chatAddresses, sizeof user->chatAddresses);
    }
}

// A part of the reply held as text with its hash; false when it could not
// be serialised (the held part then stays).
bool partTake(const JsonValue* reply, const char* name, const char* hashName, char* hash, char** held,
              const JsonValue** value) {
    *value = jsonMember(reply, name);
    if (!*value) return false;
    // The text is made before the hash is touched. If that fails, the old hash stays with the old
    // text, and the next request does not claim a part that was never stored.
    char* text = jsonText(*value);
    if (!text) {
        LOGF(LOG_WARN, "sync: the %s part cannot be kept: out of memory", name);
        return false;
    }
    jsonMemberToken(reply, hashName, hash);
    partReplace(held, text);
    return true;
}

}  // namespace

// A null account counts as signed out.
int32_t syncUserKey(const Account* account) { return account && account->loggedIn ? account->userId : 0; }

const SyncStamp* filesCacheRead(int32_t gameId) {
    // Each game's file is read at most once per run: the result is remembered even when there was
    // no file. The entries sit in a fixed array, so a returned pointer stays in place until
    // syncFree zeroes the record.
    SyncStamp* found = stampFind(gameId);
    if (found) return found;
    if (g_sync.stampCount >= SYNC_STAMPS_MAX) return nullptr;
    // Stays 0 when the file is missing, cannot be parsed or has no numeric stamp; the game then
    // goes out as [id,0].
    int32_t changed = 0;
    char path[SYNC_PATH_SIZE];
    size_t length = 0;
    char* text = filesPath(gameId, path, sizeof path) ? fileReadAll(path, &length) : nullptr;
    if (text) {
        Arena* arena = arenaCreate(SYNC_FILES_ARENA);
        char error[JSON_ERROR_MAX];
        JsonValue* root = arena ? jsonParse(arena, text, length, error) : nullptr;
        JsonValue* stamp = jsonMember(jsonMember(root, "data"), "changed");
        if (stamp && stamp->type == JSON_NUMBER) changed = jsonMemberInt(jsonMember(root, "data"), "changed");
        arenaFree(arena);
        free(text);
    }
    SyncStamp* entry = &g_sync.stamps[g_sync.stampCount++];
    entry->gameId = gameId;
    entry->changed = changed;
    return entry;
}

void accountReadUsers(Account* account, const JsonValue* online) {
    // Set first, so each early return leaves an empty list and not the previous players.
    account->onlineCount = 0;
    if (!online || online->type != JSON_ARRAY) return;
    uint32_t n = online->count;
    if (n > (uint32_t)ACCOUNT_ONLINE_MAX) {
        LOGF(LOG_WARN, "account: the presence list of %u users is cut at %d", n, ACCOUNT_ONLINE_MAX);
        n = ACCOUNT_ONLINE_MAX;
    }
    if (n > account->onlineCapacity) {
        // On failure realloc leaves the old block alone, so the table and its capacity still
        // agree. The table only grows here; a shorter list reuses it.
        OnlineUser* grown = (OnlineUser*)realloc(account->online, (size_t)n * sizeof(OnlineUser));
        if (!grown) {
            LOGF(LOG_WARN, "account: cannot grow the presence list to %u entries", n);
            return;
        }
        account->online = grown;
        account->onlineCapacity = n;
    }
    for (uint32_t i = 0; i < n; i++) {
        OnlineUser* user = &account->online[i];
        onlineUserRead(online->values[i], user);
        if (!user->self || !user->avatar[0]) continue;
        char avatar[ACCOUNT_AVATAR_MAX];
        copyLine(avatar, user->avatar, sizeof avatar);
        // Compared after the cut, in the same form as the saved address, so an unchanged avatar
        // does not cause a save at each reply.
        if (avatar[0] && strcmp(avatar, account->avatar) != 0) {
            memcpy(account->avatar, avatar, sizeof avatar);
            accountSave(account);
        }
    }
    // Published only after the entries are filled.
    account->onlineCount = n;
}

int syncApply(GameCatalog* catalog, Account* account, ForumState* forum, int status, const char* body,
              size_t length) {
    Arena* arena = nullptr;
    const JsonValue* reply = nullptr;
    // On another status, an empty body or a body that does not parse, reply stays null.
    if (status == 200 && body && length) {
        arena = arenaCreate(SYNC_REPLY_ARENA);
        char error[JSON_ERROR_MAX];
        if (arena) reply = jsonParse(arena, body, length, error);
    }

    // Judged before the outcome, so a failure or a 401 that belongs to an earlier user is dropped
    // as well and cannot sign out the current one. The dropped reply leaves hashes and parts
    // alone, and the wanted check lets syncDue ask again as soon as 2 s have passed since the
    // send.
    if (g_sync.userKey != g_sync.userAtSend || catalog->edits != catalog->editsAtRequest) {
        // Sent for another user, or older than an edit made since: ask again.
        catalog->checkWanted = 1;
        arenaFree(arena);
        return 0;
    }

    const JsonValue* success = jsonMember(reply, "success");
    // Only a JSON true counts as success. An answer with status 200 whose body does not parse
    // therefore fails too, with the reason "HTTP 200".
    if (!success || success->type != JSON_BOOL || success->number == 0) {
        char reason[SYNC_REASON_MAX];
        if (status == 0) {
            snprintf(reason, sizeof reason, "no connection");
        } else {
            snprintf(reason, sizeof reason, "HTTP %d", status);
        }
        LOGF(LOG_ERROR, "sync: the check failed: %s", reason);
        catalogFailed(catalog, reason);
        boardsFail(forum, reason);
        profileSyncFailed(&g_profilePage, reason);
        arenaFree(arena);
        if ((status == 401 || status == 403) && account->loggedIn) {
            // The service refuses the token itself: left as it is, every
            // later sync fails the same way behind a signed-in window. The
            // player signs in again, and the catalogue is asked for at once
            // without the token.
            accountSessionLost(account);
            catalog->checkWanted = 1;
            return SYNC_CATALOG_CHANGED | SYNC_PARTS_CHANGED;
        }
        return SYNC_CATALOG_CHANGED;
    }

    int result = 0;
    uint64_t now = clockNowNs();
    const JsonValue* next = jsonMember(reply, "next");
    if (next && next->type == JSON_NUMBER) {
        double seconds = next->number;
        // The negated test sends NaN to the minimum, and both limits are applied before the cast
        // so that it stays in range. 2.9 gives 2, 3.7 gives 3 and 5000 gives 900.
        int32_t wait = !(seconds >= 3.0)                    ? SYNC_NEXT_MIN
                       : seconds > (double)SYNC_NEXT_MAX ? SYNC_NEXT_MAX
                                                         : (int32_t)seconds;
        g_sync.nextDueNs = now + (uint64_t)wait * 1000000000ull;
    } else {
        g_sync.nextDueNs = now + SYNC_PERIOD_NS;
    }

    const JsonValue* delta = jsonMember(reply, "catalog");
    if (delta && delta->type != JSON_NULL) {
        CatalogOutcome outcome = catalogApply(catalog, delta);
        if (outcome == CATALOG_MERGED) {
            char host[HOST_NAME_MAX_SIZE];
            originHost(host, sizeof host);
            LOGF(LOG_INFO, "catalog: %d games from %s", (int)catalog->live.gameCount, host);
            result |= SYNC_CATALOG_CHANGED;
        } else if (outcome == CATALOG_FAILED) {
            result |= SYNC_CATALOG_CHANGED;
        }
    } else if (catalog->state != CATALOG_STATE_LIVE) {
        // A missing or null "catalog" is normal once a catalogue is live and means no change.
        // Before that there is nothing to show, so it counts as a failure.
        catalogFailed(catalog, "the reply holds no game list");
        result |= SYNC_CATALOG_CHANGED;
    }

    // Marks parts that belong in "sync.json". The online list is not stored there, so it sets only
    // the result bit and causes no write.
    bool partsChanged = false;
    const JsonValue* part = nullptr;
    if (partTake(reply, "boards", "boards_hash", g_sync.boardsHash, &g_sync.boardsText, &part)) {
        forumBoardsApply(forum, part);
        partsChanged = true;
    }
    if (partTake(reply, "downloads", "downloads_hash", g_sync.downloadsHash, &g_sync.downloadsText, &part)) {
        partsChanged = true;
    }

    // Handled before the user's own parts: loggedIn is tested again below, after the session has
    // been dropped. The boards and the prefetch list above do not depend on a login.
    const JsonValue* auth = jsonMember(reply, "auth");
    if (auth && auth->type == JSON_BOOL && auth->number == 0 && account->loggedIn) {
        accountSessionLost(account);
        result |= SYNC_PARTS_CHANGED;
    }

    if (account->loggedIn) {
        const JsonValue* online = jsonMember(reply, "online");
        if (online) {
            accountReadUsers(account, online);
            jsonMemberToken(reply, "online_hash", g_sync.onlineHash);
            result |= SYNC_PARTS_CHANGED;
        }
        if (partTake(reply, "profile", "profile_hash", g_sync.profileHash, &g_sync.profileText, &part)) {
            profileApply(&g_profilePage, g_sync.userKey, part);
            partsChanged = true;
        }
        // Reached only after a successful reply: with no profile held even now, the page is told
        // that none came.
        if (!g_sync.profileText && profileSyncAbsent(&g_profilePage, g_sync.userKey)) result |= SYNC_PARTS_CHANGED;
    }

    if (detailsApply(jsonMember(reply, "details"))) {
        // Moves once per reply, however many arrays came with it.
        catalog->filesGeneration++;
        result |= SYNC_FILES_STORED;
    }

    // One write after the parts have been taken, so the file holds them as a set. A failed write
    // does not matter to the result: the parts in memory are already current.
    if (partsChanged) {
        syncStateSave();
        result |= SYNC_PARTS_CHANGED;
    }
    arenaFree(arena);
    return result;
}

int syncTick(GameCatalog* catalog, Account* account, ForumState* forum, const Library* library, int focused) {
    int32_t key = syncUserKey(account);
    // Runs before the poll below, so a reply to the previous user's request meets the new key in
    // syncApply and is dropped.
    if (key != g_sync.userKey) {
        g_sync.userKey = key;
        g_sync.onlineHash[0] = 0;
        g_sync.profileHash[0] = 0;
        g_sync.downloadsHash[0] = 0;
        // The profile goes with its hash because it belongs to the previous user. The boards stay,
        // and the prefetch text stays until a reply replaces it, since only its hash is cleared.
        partReplace(&g_sync.profileText, nullptr);
        account->presenceChanged = 1;
        // Rewrites the file at once, so the previous user's profile does not stay on disk until
        // the next reply.
        syncStateSave();
    }
    int32_t games = library ? library->count : 0;
    if (games != g_sync.libraryCount) {
        g_sync.libraryCount = games;
        // The presence flag serves here to bring the next sync forward for a signed-in user, as
        // the request also carries the library list.
        account->presenceChanged = 1;
    }

    uint64_t now = clockNowNs();
    if (!g_sync.request) {
        if (!syncDue(catalog, account, focused, now)) return 0;
        return syncSend(catalog, account, library, focused, now);
    }

    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    // Still running; the tick never waits for the network.
    if (!httpPoll(g_sync.request, &status, &body, &length)) return 0;
    int result = syncApply(catalog, account, forum, status, body, length);
    // The body came from this transfer and is not freed here, so the reply is applied before the
    // release. Clearing the pointer lets a later tick send again and keeps syncFree from releasing
    // it twice.
    httpRelease(g_sync.request);
    g_sync.request = nullptr;
    return result;
}

void syncBye(const Account* account) {
    if (!account || !account->loggedIn) return;
    // Sent without the closing NUL: sizeof is 13, the body 12 bytes.
    static const char kBye[] = "{\"bye\":true}";
    ApiCall call = {};
    call.method = HTTP_POST;
    call.endpoint = "sync";
    call.contentType = "application/json";
    call.body = kBye;
    call.bodyLength = sizeof kBye - 1;
    call.timeoutSeconds = SYNC_BYE_SECONDS;
    // Kept in a local and not in g_sync.request, so a sync still in flight is left for syncFree to
    // release.
    HttpTransfer* transfer = apiRequest(account, &call);
    if (!transfer) return;
    uint64_t start = clockNowNs();
    // Two limits end the wait: the clock after 1 s, and the count after 150 polls, about 1.5 s of
    // sleeping, should the clock not advance.
    for (int32_t i = 0; i < SYNC_BYE_POLLS_MAX; i++) {
        int status = 0;
        const char* body = nullptr;
        size_t length = 0;
        if (httpPoll(transfer, &status, &body, &length)) break;
        if (clockNowNs() - start >= SYNC_BYE_WAIT_NS) break;
        struct timespec wait = {0, (long)SYNC_BYE_POLL_MS * 1000000L};
        nanosleep(&wait, nullptr);
    }
    // Released whether or not an answer came; the reply is not looked at.
    httpRelease(transfer);
}

void syncFree() {
    if (g_sync.request) httpRelease(g_sync.request);
    free(g_sync.boardsText);
    free(g_sync.profileText);
    free(g_sync.downloadsText);
    // Zeroing the pointers makes a second call harmless, as free accepts null. The cache folder
    // goes too, so a later save writes nothing until syncStateLoad has set it again.
    memset(&g_sync, 0, sizeof g_sync);
}
