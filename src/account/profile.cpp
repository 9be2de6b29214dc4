// The profile records: reading a profile document, the requests for it and
// for removing a comment, the cache of other users' profiles, and the check
// that guards every address a profile view opens.
#include "account/profile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "account/account.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "base/date.h"
#include "base/json.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/files.h"
#include "core/log.h"
#include "core/string_util.h"
#include "base/config.h"

ProfileView g_profilePage;
ProfileView g_profileWindow;

// The longest endpoint is the comment removal: 16 characters before the id, at most 11 for a
// signed 32-bit number and 7 for "/remove", 34 in all.
constexpr size_t PROFILE_ENDPOINT_MAX = 64;
constexpr size_t PROFILE_AUTHORITY_MAX = 256;

// Clearing the handle makes a second call harmless, and a null handle is how the rest of the code
// knows that no request is in flight.
static void letGo(HttpTransfer** request) {
    if (*request) httpRelease(*request);
    *request = nullptr;
}

// Everything but the cache folder, the arena and the scroll state back to zero.
static void profileReset(ProfileView* view) {
    // The requests go first, since the memset below would lose their handles.
    letGo(&view->fetch);
    letGo(&view->removal);
    char folder[PROFILE_CACHE_DIR_MAX];
    memcpy(folder, view->cacheFolder, sizeof folder);
    Arena* arena = view->jsonArena;
    ScrollState scroll = view->scroll;
    // Kept because profileRequest resets the record when it changes user and only afterwards asks
    // whether the last sync lacked that user's profile.
    int32_t without = view->syncWithout;
    memset(view, 0, sizeof *view);
    memcpy(view->cacheFolder, folder, sizeof folder);
    view->jsonArena = arena;
    view->scroll = scroll;
    view->syncWithout = without;
}

void profileViewInit(ProfileView* view, const char* cacheFolder) {
    // Releases what an earlier use left behind, so the record must be zeroed or valid on entry;
    // uninitialised handles would be released as if they were real.
    profileViewFree(view);
    strCopy(view->cacheFolder, cacheFolder ? cacheFolder : "", sizeof view->cacheFolder);
}

void profileViewFree(ProfileView* view) {
    letGo(&view->fetch);
    letGo(&view->removal);
    if (view->jsonArena) arenaFree(view->jsonArena);
    recordZeroWritten(view, sizeof *view);
}

// ---- the profile document ----

static void textOf(const JsonValue* object, const char* key, char* out, size_t size) {
    strCopy(out, jsonMemberText(object, key), size);
}

static bool isProfile(const JsonValue* value) {
    // Only the presence of "level" is tested, not its value, so a user at level 0 still has a
    // profile.
    return value && value->type == JSON_OBJECT && jsonMember(value, "level");
}

static void commentDate(const char* iso, char out[24]) {
    out[0] = 0;
    time_t when = (time_t)dateParseIso(iso);
    // 0 stands for a date that could not be read, and the text then stays empty.
    if (when == 0) return;
    struct tm local;
    if (!localtime_r(&when, &local)) return;
    // tm_mon counts from 0 and tm_year from 1900: a tm_mon of 2 and a tm_year of 124 on day 5 at
    // 9:07 print as "5.3.2024 9:07".
    snprintf(out, 24, "%d.%d.%d %d:%02d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour,
             local.tm_min);
}

void profileRead(ProfileView* view, const JsonValue* document) {
    // With null here each lookup below yields an empty text or 0, so every field is overwritten
    // and nothing of a previous profile survives a missing member.
    const JsonValue* d = document && document->type == JSON_OBJECT ? document : nullptr;
    textOf(d, "name", view->name, sizeof view->name);
    textOf(d, "login", view->login, sizeof view->login);
    textOf(d, "avatar_url", view->avatarUrl, sizeof view->avatarUrl);
    textOf(d, "top_class", view->topClass, sizeof view->topClass);
    textOf(d, "town", view->town, sizeof view->town);
    textOf(d, "url", view->url, sizeof view->url);
    textOf(d, "edit_url", view->editUrl, sizeof view->editUrl);
    textOf(d, "story", view->story, sizeof view->story);
    textOf(d, "traits", view->traits, sizeof view->traits);
    view->joined = jsonMemberInt(d, "joined");
    view->level = jsonMemberInt(d, "level");
    view->xp = jsonMemberInt(d, "xp");
    view->xpNext = jsonMemberInt(d, "xp_next");
    view->topics = jsonMemberInt(d, "topics");
    view->replies = jsonMemberInt(d, "replies");

    view->projectCount = 0;
    const JsonValue* projects = jsonMember(d, "projects");
    if (projects && projects->type == JSON_ARRAY) {
        // Every element takes a slot, also one that is not an object.
        for (uint32_t i = 0; i < projects->count && view->projectCount < PROFILE_PROJECTS_MAX; i++) {
            const JsonValue* item = projects->values[i];
            ProfileProject* p = &view->projects[view->projectCount++];
            p->id = jsonMemberInt(item, "id");
            p->year = jsonMemberInt(item, "year");
            textOf(item, "title", p->title, sizeof p->title);
            textOf(item, "url", p->url, sizeof p->url);
        }
    }
    view->commentCount = 0;
    const JsonValue* comments = jsonMember(d, "comments");
    if (comments && comments->type == JSON_ARRAY) {
        for (uint32_t i = 0; i < comments->count && view->commentCount < PROFILE_COMMENTS_MAX; i++) {
            const JsonValue* item = comments->values[i];
            ProfileComment* c = &view->comments[view->commentCount++];
            c->id = jsonMemberInt(item, "id");
            c->userId = jsonMemberInt(item, "user_id");
            const JsonValue* removable = jsonMember(item, "can_remove");
            // A number 1 or a string "true" does not count; the type must be boolean as well.
            c->canRemove = removable && removable->type == JSON_BOOL && removable->number != 0;
            textOf(item, "author", c->author, sizeof c->author);
            textOf(item, "avatar_url", c->avatarUrl, sizeof c->avatarUrl);
            textOf(item, "url", c->url, sizeof c->url);
            commentDate(jsonMemberText(item, "date"), c->date);
            textOf(item, "text", c->text, sizeof c->text);
            c->height = 0;
        }
    }
    // The row heights were just cleared and the texts may have changed, so a layout made for the
    // old comments must not be reused.
    view->commentLayoutWidth = 0;
}

void profileApply(ProfileView* view, int32_t userId, const JsonValue* profile) {
    if (!isProfile(profile) || userId <= 0) return;
    if (userId != view->userId) {
        profileReset(view);
        // profileReset preserves the scroll position, so it is cleared separately when the record
        // passes to another user.
        memset(&view->scroll, 0, sizeof view->scroll);
        view->userId = userId;
    }
    // For the same user a fetch in flight is left running, and its reply will later replace what
    // is read here.
    profileRead(view, profile);
    view->state = PROFILE_LOADED;
    view->error[0] = 0;
    view->fetchedAt = clockNowNs();
    view->waitSinceNs = 0;
    // Without this, the next wait for this user would fail at once on an outdated note.
    if (view->syncWithout == userId) view->syncWithout = 0;
}

void profileSyncFailed(ProfileView* view, const char* reason) {
    // Only a loading record without a fetch of its own depends on the sync. With a fetch,
    // profilePoll settles the state, and a loaded profile stays on view.
    if (view->state != PROFILE_LOADING || view->fetch) return;
    view->state = PROFILE_FAILED;
    strCopy(view->error, reason ? reason : "", sizeof view->error);
}

static const char kNoProfile[] = "the service sent no profile";

bool profileSyncAbsent(ProfileView* view, int32_t userId) {
    // Noted before the checks, so that a record which starts waiting only later finds it in
    // profileRequest and fails without sitting out the timeout.
    view->syncWithout = userId;
    if (userId <= 0 || view->userId != userId || view->state != PROFILE_LOADING || view->fetch) return false;
    profileSyncFailed(view, kNoProfile);
    return true;
}

// ---- requests ----

static bool cachePath(const ProfileView* view, int32_t userId, char out[PROFILE_PATH_MAX]) {
    out[0] = 0;
    if (!view->cacheFolder[0] || userId <= 0) return false;
    int n = snprintf(out, PROFILE_PATH_MAX, "%s/profile-%d.json", view->cacheFolder, (int)userId);
    // snprintf returns the length it needed, so a path that would have been cut off is refused
    // instead of naming a different file.
    return n > 0 && (size_t)n < PROFILE_PATH_MAX;
}

// Another user's profile as it was last fetched, shown until the reply comes.
static void cacheRead(ProfileView* view, int32_t userId) {
    char path[PROFILE_PATH_MAX];
    if (!cachePath(view, userId, path)) return;
    size_t length = 0;
    char* text = fileReadAll(path, &length);
    if (!text) return;
    // A temporary arena is enough: profileRead copies the texts into the record's own arrays, so
    // both the arena and the file text can be freed below.
    Arena* arena = arenaCreate(PROFILE_ARENA_BLOCK);
    char error[JSON_ERROR_MAX];
    const JsonValue* document = arena ? jsonParse(arena, text, length, error) : nullptr;
    if (isProfile(document)) {
        profileRead(view, document);
        // fetchedAt is still 0 after the reset, so profileRequest goes on to fetch a fresh copy
        // while this one is shown.
        view->state = PROFILE_LOADED;
    }
    if (arena) arenaFree(arena);
    free(text);
}

static HttpTransfer* profileGet(int32_t userId) {
    char endpoint[PROFILE_ENDPOINT_MAX];
    if (userId == g_account.userId) snprintf(endpoint, sizeof endpoint, "profile");
    else snprintf(endpoint, sizeof endpoint, "profile/%d", (int)userId);
    ApiCall call = {};
    call.method = HTTP_GET;
    call.endpoint = endpoint;
    call.contentType = "application/json";
    call.timeoutSeconds = PROFILE_REQUEST_SECONDS;
    return apiRequest(&g_account, &call);
}

// The time limit on the sync is checked only inside this call, so a view that waits has to keep
// calling it. A failed own profile stays failed here until a forced request or a sync reply brings
// a new one.
void profileRequest(ProfileView* view, int32_t userId, int force) {
    if (userId <= 0 || !g_account.loggedIn) return;
    bool own = userId == g_account.userId;
    if (userId != view->userId) {
        // The reset also releases the old user's requests, so a late reply cannot land in the new
        // user's record.
        profileReset(view);
        view->userId = userId;
        if (!own) cacheRead(view, userId);
    }
    // One fetch at a time: even a forced call starts no second one.
    if (view->fetch) return;
    if (!force && own) {
        // The own profile comes with the sync reply; a page never waits for
        // it for good: not past a request's time, and not once a reply came
        // without it.
        uint64_t now = clockNowNs();
        if (view->state == PROFILE_NONE) {
            view->state = PROFILE_LOADING;
            view->waitSinceNs = now;
            if (view->syncWithout == userId) profileSyncFailed(view, kNoProfile);
        } else if (view->state == PROFILE_LOADING && view->waitSinceNs != 0 &&
                   now - view->waitSinceNs >= PROFILE_WAIT_NS) {
            profileSyncFailed(view, "no profile came with the sync");
        }
        return;
    }
    uint64_t now = clockNowNs();
    // With a last fetch stamped at 10 s, a call at 69 s returns here and one at 70 s starts a new
    // request. The zero test lets the first fetch through.
    if (!force && view->fetchedAt != 0 && now - view->fetchedAt < PROFILE_REFETCH_NS) return;
    view->error[0] = 0;
    view->fetch = profileGet(userId);
    if (!view->fetch) strCopy(view->error, "the request could not start", sizeof view->error);
    // A loaded profile, perhaps from the cache, keeps its state during the refresh and also when
    // the request could not start.
    if (view->state != PROFILE_LOADED) view->state = view->fetch ? PROFILE_LOADING : PROFILE_FAILED;
    // Also after a failed start: the next attempt follows a minute later.
    view->fetchedAt = now;
}

int profileCommentRemove(ProfileView* view, int32_t commentId) {
    // The user check matters because the record may hold anyone's profile, while the endpoint
    // carries just a comment id.
    if (view->removal || !g_account.loggedIn || view->userId != g_account.userId) return 0;
    view->removeError[0] = 0;
    char endpoint[PROFILE_ENDPOINT_MAX];
    snprintf(endpoint, sizeof endpoint, "profile/comment/%d/remove", (int)commentId);
    static const char kBody[] = "{}";
    ApiCall call = {};
    call.method = HTTP_POST;
    call.endpoint = endpoint;
    call.contentType = "application/json";
    call.body = kBody;
    // Two bytes; the terminating zero is not part of the JSON.
    call.bodyLength = sizeof kBody - 1;
    call.timeoutSeconds = PROFILE_REQUEST_SECONDS;
    view->removal = apiRequest(&g_account, &call);
    if (!view->removal) {
        strCopy(view->removeError, "the request could not start", sizeof view->removeError);
        return 0;
    }
    return 1;
}

static void replyKeep(const ProfileView* view) {
    char path[PROFILE_PATH_MAX];
    if (!cachePath(view, view->userId, path)) return;
    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    // Polls the finished transfer again to get the raw bytes, so it has to run before the handle
    // is released. They are stored as received, and cacheRead parses them the same way later.
    if (httpPoll(view->fetch, &status, &body, &length) && status == 200 && body && length)
        fileWrite(path, body, length);
}

int profilePoll(ProfileView* view) {
    if (!view->fetch && !view->removal) return 0;
    if (!view->jsonArena) view->jsonArena = arenaCreate(PROFILE_ARENA_BLOCK);
    int handled = 0;
    if (view->fetch) {
        int status = 0;
        JsonValue* reply = nullptr;
        const char* error = apiReplyError(view->fetch, &status, view->jsonArena, &reply);
        // Null means still running; an empty text already means finished.
        if (error) {
            const JsonValue* level = jsonMember(reply, "level");
            // Status and shape decide here, not the error text. A "level" of JSON null is refused,
            // and so is a 200 whose body did not parse.
            if (status == 200 && reply && reply->type == JSON_OBJECT && level && level->type != JSON_NULL) {
                replyKeep(view);
                profileRead(view, reply);
                view->state = PROFILE_LOADED;
                view->error[0] = 0;
            } else if (view->state != PROFILE_LOADED) {
                // Reached only with nothing loaded: a failed refresh leaves the earlier profile
                // and its state alone.
                view->state = PROFILE_FAILED;
                strCopy(view->error, error[0] ? error : "HTTP error", sizeof view->error);
                LOGF(LOG_WARN, "profile: the request failed with status %d: %s", status, view->error);
            }
            // Restarts the minute from the reply, so a slow request does not shorten the pause
            // before the next one.
            view->fetchedAt = clockNowNs();
            letGo(&view->fetch);
            // Last, because the reply and possibly the error text live in this arena.
            if (view->jsonArena) arenaReset(view->jsonArena);
            handled = 1;
        }
    }
    if (view->removal) {
        int status = 0;
        JsonValue* reply = nullptr;
        const char* error = apiReplyError(view->removal, &status, view->jsonArena, &reply);
        if (error) {
            char text[PROFILE_ERROR_MAX];
            // Copied first, since the error text may belong to the transfer or the arena, and both
            // are let go before the function ends.
            strCopy(text, error[0] ? error : "HTTP error", sizeof text);
            letGo(&view->removal);
            if (status == 200) {
                // The comment list is not edited locally; the removed row goes when the fresh
                // profile arrives. It must be forced, as the own profile is otherwise left to the
                // sync.
                profileRequest(view, view->userId, 1);
            } else {
                memcpy(view->removeError, text, sizeof text);
                LOGF(LOG_WARN, "profile: removing a comment failed with status %d: %s", status, text);
            }
            if (view->jsonArena) arenaReset(view->jsonArena);
            handled = 1;
        }
    }
    return handled;
}

// ---- the site check ----

// Scheme and authority of an address ("https", "host:port"); false when it
// has no "://" or the authority does not fit.
static bool addressParts(const char* address, size_t* schemeLength, const char** authority, size_t* authorityLength) {
    const char* mark = strstr(address, "://");
    if (!mark || mark == address) return false;
    *schemeLength = (size_t)(mark - address);
    *authority = mark + 3;
    *authorityLength = strcspn(*authority, "/?#");
    return *authorityLength > 0 && *authorityLength < PROFILE_AUTHORITY_MAX;
}

bool siteAddressAllowed(const char* address) {
    if (!address || !address[0]) return false;
    const char* site = configServiceOrigin();
    size_t siteScheme = 0, siteLength = 0, scheme = 0, length = 0;
    const char* siteAuthority = nullptr;
    const char* authority = nullptr;
    // If the service origin itself cannot be split, no address is allowed.
    if (!site || !addressParts(site, &siteScheme, &siteAuthority, &siteLength)) return false;
    if (!addressParts(address, &scheme, &authority, &length)) return false;
    // The whole authority, then the "/" after it: "https://site.example" is
    // neither "https://site.example.evil.net/" nor "https://site.example@evil.net/".
    if (scheme != siteScheme || strncasecmp(address, site, scheme) != 0) return false;
    // Letter case is ignored, but the port is compared as text: "site.example:443" does not match
    // "site.example".
    if (length != siteLength || strncasecmp(authority, siteAuthority, length) != 0) return false;
    // The index is within the string, since the authority ends at a delimiter or the terminating
    // zero. A bare origin, or one followed directly by "?" or "#", is refused.
    return authority[length] == '/';
}
