// Discussion requests and their replies: the thread lists, the open thread,
// replies and new topics. The views start the requests; forumPoll, a step
// of the service pump, applies what came back.
#include "forum/forum.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/account.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "base/date.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/files.h"
#include "base/folders.h"
#include "base/json.h"

// Turns service replies into the discussion state the views show. Each kind of request has its own
// slot; a request function fills a free slot, and game and thread requests can first show a cached
// copy. forumPoll visits the filled slots, parses a finished reply into one shared arena, copies
// what is needed into the state, then releases the slot and resets the arena. A failed refresh
// leaves loaded content in place. An accepted reply marks the game's list as stale and, if its
// thread is still open, asks for that thread's last page.
ForumState g_forum;

namespace {

// The index is the board's number and is shared with kKeys in forumBoardsApply, where the second
// board has another name. The two lists must stay in the same order.
constexpr const char* BOARD_NAMES[FORUM_BOARDS] = {"pelit", "vnt-ruvva"};

// Reply texts are the service's: cut to the field on a character boundary,
// and control bytes (which would break a one-line field or forge log
// lines) made spaces. Multi-line texts keep their newlines and tabs.
void copyText(char* out, size_t size, const char* text, bool multiLine) {
    if (!text) text = "";
    size_t n = strlen(text);
    // The size must be at least 1. With size 3, "aä" (61 C3 A4) is first cut to two bytes; the
    // next byte, A4, continues a character, so the cut moves back to one byte and gives "a"
    // instead of half a letter.
    if (n > size - 1) {
        n = size - 1;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
    }
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        bool keep = c >= 0x20 && c != 0x7F;
        if (multiLine && (c == '\n' || c == '\t')) keep = true;
        out[i] = keep ? (char)c : ' ';
    }
    out[n] = 0;
}

// A null or empty error gives the fallback, so a failed request leaves a reason to show. Both go
// through copyText, which keeps the result on one line.
void setError(char out[FORUM_ERROR_MAX], const char* error, const char* fallback) {
    copyText(out, FORUM_ERROR_MAX, error && error[0] ? error : fallback, false);
}

void memberText(char* out, size_t size, const JsonValue* object, const char* key) {
    copyText(out, size, jsonMemberText(object, key), false);
}

// A message text into the view's arena; "" when it cannot be kept.
// Only the JSON value true counts.
bool isTrue(const JsonValue* value) { return value && value->type == JSON_BOOL && value->number != 0; }

// The copy needs no more than n + 1 bytes because copyText replaces bytes one for one. The result
// lives until the arena is reset, and the "" returned for a missing text or a failed allocation
// must not be written to.
const char* keepText(Arena* arena, const JsonValue* object, const char* key, bool multiLine) {
    const char* text = jsonMemberText(object, key);
    size_t n = strlen(text);
    char* out = arena && n ? (char*)arenaAlloc(arena, n + 1) : nullptr;
    if (!out) return "";
    copyText(out, n + 1, text, multiLine);
    return out;
}

// Looser than isTrue: a number other than 0 counts as set as well.
bool memberFlag(const JsonValue* object, const char* key) {
    const JsonValue* v = jsonMember(object, key);
    return v && (v->type == JSON_BOOL || v->type == JSON_NUMBER) && v->number != 0;
}

// A cached reply body read into a fresh arena; null when missing or damaged.
JsonValue* readCached(const ForumState* forum, Arena** arena, const char* name, int32_t id, int32_t page,
                      const char* member) {
    *arena = nullptr;
    char path[FORUM_CACHE_PATH_MAX];
    forumCachePath(forum, path, name, id, page);
    size_t length = 0;
    char* cached = path[0] ? fileReadAll(path, &length) : nullptr;
    if (!cached) return nullptr;
    *arena = arenaCreate(FORUM_ARENA_BLOCK);
    char error[JSON_ERROR_MAX];
    JsonValue* reply = *arena ? jsonParse(*arena, cached, length, error) : nullptr;
    free(cached);
    JsonValue* value = jsonMember(reply, member);
    // A null result can still leave an arena in *arena, for instance when the file did not parse,
    // so callers free the arena in both cases. A returned reply lives in that arena and must be
    // copied out before the free.
    if (value && value->type == JSON_ARRAY) return reply;
    return nullptr;
}

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A trimmed copy of text (malloc'd); null when out of memory.
char* trimmedCopy(const char* text) {
    if (!text) text = "";
    size_t n = strlen(text), a = 0;
    while (a < n && isBlank((unsigned char)text[a])) a++;
    while (n > a && isBlank((unsigned char)text[n - 1])) n--;
    // The buffer is never of size 0: a text of blanks only gives an empty string, and null is left
    // to mean a failed allocation.
    char* out = (char*)malloc(n - a + 1);
    if (!out) return nullptr;
    memcpy(out, text + a, n - a);
    out[n - a] = 0;
    return out;
}

int32_t seconds(const ForumState* forum) {
    return forum->requestSeconds > 0 ? forum->requestSeconds : FORUM_REQUEST_SECONDS;
}

// Readers pass method 0 and no body, senders pass 1 with their JSON. A null result means the
// request did not start, and callers must then leave their slot empty.
HttpTransfer* start(const ForumState* forum, const Account* account, int32_t method, const char* endpoint,
                    const JsonBuffer* body) {
    ApiCall call = {};
    call.method = method;
    call.endpoint = endpoint;
    call.contentType = "application/json";
    if (body) {
        call.body = body->data;
        call.bodyLength = body->length;
    }
    call.timeoutSeconds = seconds(forum);
    return apiRequest(account, &call);
}

// The raw body of a finished transfer, for the cache files.
void cacheBody(const ForumState* forum, HttpTransfer* transfer, const char* name, int32_t id, int32_t page) {
    int status = 0;
    const char* body = nullptr;
    size_t length = 0;
    // The parsed reply does not hold the original bytes, so they are taken from the transfer
    // again. That must happen before finish releases it.
    if (!httpPoll(transfer, &status, &body, &length) || !body || !length) return;
    char path[FORUM_CACHE_PATH_MAX];
    forumCachePath(forum, path, name, id, page);
    if (path[0]) fileWrite(path, body, length);
}

// Ends a request. Values parsed into the shared arena are invalid after this, so what is needed
// must be copied out first. Clearing the slot is also what tells forumPoll that the request is
// done.
void finish(ForumState* forum, HttpTransfer** slot) {
    httpRelease(*slot);
    *slot = nullptr;
    arenaReset(forum->arena);
}

// Another thread: its texts, counts and messages go; where it was opened
// from and the scroll stay with the view.
void resetView(ForumThreadView* view) {
    // The arena pointer must be carried over the memset, or the arena would be lost. The request
    // slot is zeroed too, so this may run only while the view has no request in flight;
    // forumThreadRequest returns early in that case.
    Arena* texts = view->texts;
    int32_t from = view->fromDiscussion, scrollToEnd = view->scrollToEnd;
    memset(view, 0, sizeof *view);
    view->texts = texts;
    view->fromDiscussion = from;
    view->scrollToEnd = scrollToEnd;
    if (texts) arenaReset(texts);
}

void pollGameThreads(ForumState* forum) {
    ForumGameThreads* list = &forum->game;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(list->request, &status, forum->arena, &reply);
    // Null means the reply is still on its way, and the slot is left for the next poll. The other
    // poll functions do the same.
    if (!error) return;
    int32_t gameId = list->requestGameId;
    // Filed under the game that was asked for, not the one the list now belongs to, so a late
    // reply cannot end up in another game's cache file.
    if (status == 200) cacheBody(forum, list->request, "game", gameId, 0);
    JsonValue* threads = jsonMember(reply, "threads");
    if (gameId != list->gameId) {
        // The page moved to another game meanwhile: these rows are not its.
        list->fetchedNs = 0;
    } else if (status == 200 && threads && threads->type == JSON_ARRAY) {
        list->count = forumThreadsRead(list->rows, FORUM_GAME_THREADS_MAX, threads);
        list->state = FORUM_LOADED;
        list->error[0] = 0;
        list->fetchedNs = clockNowNs();
    } else {
        char reason[FORUM_ERROR_MAX];
        setError(reason, error, "HTTP error");
        // A list on screen stays there; only the log says the refresh failed.
        if (list->state != FORUM_LOADED) {
            list->count = 0;
            list->state = FORUM_FAILED;
            memcpy(list->error, reason, sizeof reason);
        }
        LOGF(LOG_WARN, "forum: the thread list failed with status %d: %s", status, reason);
        // Set on failure as well, so unforced requests wait out the refresh interval instead of
        // asking again at once.
        list->fetchedNs = clockNowNs();
    }
    finish(forum, &list->request);
}

// Works like the game list but without a cache file. The revision goes up only when new rows have
// been read, not on a failure, so an unchanged revision means unchanged rows.
void pollBoard(ForumState* forum, ForumBoard* board) {
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(board->request, &status, forum->arena, &reply);
    if (!error) return;
    JsonValue* threads = jsonMember(reply, "threads");
    if (status == 200 && threads && threads->type == JSON_ARRAY) {
        board->count = forumThreadsRead(board->rows, FORUM_BOARD_THREADS_MAX, threads);
        board->state = FORUM_LOADED;
        board->error[0] = 0;
        board->revision++;
    } else {
        char reason[FORUM_ERROR_MAX];
        setError(reason, error, "HTTP error");
        if (board->state != FORUM_LOADED) {
            board->count = 0;
            board->state = FORUM_FAILED;
            memcpy(board->error, reason, sizeof reason);
        }
        LOGF(LOG_WARN, "forum: the forum list failed with status %d: %s", status, reason);
    }
    board->fetchedNs = clockNowNs();
    finish(forum, &board->request);
}

void pollThread(ForumState* forum) {
    ForumThreadView* view = &forum->thread;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(view->request, &status, forum->arena, &reply);
    if (!error) return;
    // The view's id and page still belong to this reply, because forumThreadRequest refuses to
    // change them while a request is running.
    if (status == 200) cacheBody(forum, view->request, "thread", view->id, view->requestPage);
    JsonValue* messages = jsonMember(reply, "messages");
    if (status == 200 && messages && messages->type == JSON_ARRAY) {
        forumThreadPageRead(view, reply, messages);
        view->state = FORUM_LOADED;
        view->error[0] = 0;
    } else {
        char reason[FORUM_ERROR_MAX];
        setError(reason, error, "HTTP error");
        // If a page is already on screen, a failed refresh keeps it and goes only to the log.
        if (view->state != FORUM_LOADED) {
            view->state = FORUM_FAILED;
            memcpy(view->error, reason, sizeof reason);
        }
        LOGF(LOG_WARN, "forum: the thread failed with status %d: %s", status, reason);
    }
    finish(forum, &view->request);
}

void pollReply(ForumState* forum, const Account* account) {
    ForumReply* r = &forum->reply;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(r->request, &status, forum->arena, &reply);
    if (!error) return;
    if (status == 200 && jsonMember(reply, "message")) {
        r->error[0] = 0;
        ForumComposer* c = &forum->composer;
        // The composer may have moved to another thread since the reply was sent. Then the text
        // was put in a draft, and the other branch removes that.
        if (c->thread == r->thread && c->editor.made) {
            // Text typed while the reply was on its way is not the reply: it stays.
            char* now = forumEditorCopy(&c->editor);
            // The editor is emptied only if it still holds what was sent. With "hi" sent and "hi
            // there" in the editor now, the text stays for a further reply.
            if (!now || !r->sent || strcmp(now, r->sent) == 0) {
                forumEditorSet(&c->editor, "");
                c->textLength = 0;
            }
            free(now);
            c->replyTo = 0;
            c->replyAuthor[0] = 0;
        } else {
            for (int32_t i = 0; i < forum->draftCount; i++) {
                if (forum->drafts[i].thread != r->thread) continue;
                forumDraftRemove(forum, i);
                // A thread has at most one draft, and the removal has shifted the slots after it,
                // so the loop must not go on.
                break;
            }
        }
        forum->game.fetchedNs = 0;
        free(r->sent);
        r->sent = nullptr;
        // The slot must be free before the thread is asked for again, and the shared arena is done
        // with by then. The thread id needed below is in r, not in the reply.
        finish(forum, &r->request);
        if (forum->thread.open && forum->thread.id == r->thread) {
            // Set before the request, because a cached last page may be read within that very
            // call.
            forum->thread.scrollToEnd = 1;
            forumThreadRequest(forum, account, r->thread, FORUM_LAST_PAGE);
        }
        return;
    }
    // On failure the composer or draft is left as it is, so the user can send the same text again.
    // Only the copy kept for comparison is freed.
    setError(r->error, error, "HTTP error");
    LOGF(LOG_WARN, "forum: the reply failed with status %d: %s", status, r->error);
    free(r->sent);
    r->sent = nullptr;
    finish(forum, &r->request);
}

void pollNewTopic(ForumState* forum) {
    ForumNewTopic* t = &forum->topic;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(t->request, &status, forum->arena, &reply);
    if (!error) return;
    // The game list and the boards are marked stale whatever the outcome, so the next unforced
    // fetch asks the service again.
    forum->game.fetchedNs = 0;
    for (ForumBoard& board : forum->boards) board.fetchedNs = 0;
    JsonValue* idValue = jsonMember(reply, "id");
    // A string or a missing id counts as 0, and the reply is then handled as a failure even if the
    // status was 201.
    int32_t id = idValue && idValue->type == JSON_NUMBER ? jsonMemberInt(reply, "id") : 0;
    if ((status == 200 || status == 201) && id > 0) {
        // Clears the form only after success. A failure leaves title and text in place for another
        // try.
        forumTopicClear(forum);
        if (t->openWhenCreated || t->open) {
            t->openId = id;
            t->openWhenCreated = 0;
            t->open = 0;
        }
    } else {
        if (error[0]) {
            setError(t->error, error, "");
        } else {
            // Without an error text the status is shown instead, for example "HTTP 503".
            snprintf(t->error, sizeof t->error, "HTTP %d", status);
        }
        LOGF(LOG_WARN, "forum: the new topic failed with status %d: %s", status, t->error);
    }
    finish(forum, &t->request);
}

}  // namespace

void forumFree(ForumState* forum) {
    HttpTransfer** slots[] = {&forum->game.request, &forum->boards[0].request, &forum->boards[1].request,
                              &forum->thread.request, &forum->reply.request, &forum->topic.request};
    // Running transfers are dropped first and their replies are not applied.
    for (HttpTransfer** slot : slots) {
        if (*slot) httpRelease(*slot);
        *slot = nullptr;
    }
    // Frees the draft texts and the kept topic text through the normal clear functions, which
    // still use the topic's editor. The editors must therefore be freed after this.
    forumDraftsClear(forum);
    free(forum->reply.sent);
    forumEditorFree(&forum->topic.editor);
    forumEditorFree(&forum->composer.editor);
    free(forum->savedBytes);
    if (forum->thread.texts) arenaFree(forum->thread.texts);
    if (forum->arena) arenaFree(forum->arena);
    // Everything owned is released by now. Zeroing the state leaves no stale pointer, so a second
    // call finds nothing to free.
    memset(forum, 0, sizeof *forum);
}

// Fills at most max rows and returns how many are valid; rows beyond that keep old contents and
// must not be read. Something other than an array gives 0.
int32_t forumThreadsRead(ForumThreadRow* rows, int32_t max, const JsonValue* array) {
    if (!array || array->type != JSON_ARRAY) return 0;
    int32_t count = 0;
    for (uint32_t i = 0; i < array->count && count < max; i++) {
        const JsonValue* item = array->values[i];
        // No usable id: the next element takes the same row.
        int32_t id = jsonMemberInt(item, "id");
        // Skipping comes before count goes up, so rows stay without gaps: ids 5, 0, 9 give two
        // rows, 5 and 9.
        if (id <= 0) continue;
        ForumThreadRow* row = &rows[count++];
        memset(row, 0, sizeof *row);
        row->id = id;
        row->gameId = jsonMemberInt(item, "game_id");
        row->messages = jsonMemberInt(item, "messages");
        row->locked = isTrue(jsonMember(item, "locked"));
        row->pinned = isTrue(jsonMember(item, "pinned"));
        memberText(row->title, sizeof row->title, item, "title");
        memberText(row->author, sizeof row->author, item, "author");
        memberText(row->lastAuthor, sizeof row->lastAuthor, item, "last_author");
        row->lastDate = dateParseIso(jsonMemberText(item, "last_date"));
    }
    return count;
}

// Takes lists that arrived inside another reply. A board missing there keeps its rows. The fetch
// time is not set, so an unforced forumBoardsFetch may still ask for the full list.
void forumBoardsApply(ForumState* forum, const JsonValue* boards) {
    if (!forum || !boards || boards->type != JSON_OBJECT) return;
    static const char* const kKeys[FORUM_BOARDS] = {"pelit", "ruvva"};
    for (int i = 0; i < FORUM_BOARDS; i++) {
        const JsonValue* threads = jsonMember(jsonMember(boards, kKeys[i]), "threads");
        if (!threads || threads->type != JSON_ARRAY) continue;
        ForumBoard* board = &forum->boards[i];
        board->count = forumThreadsRead(board->rows, FORUM_BOARD_THREADS_MAX, threads);
        board->state = FORUM_LOADED;
        board->error[0] = 0;
        board->revision++;
    }
}

void forumThreadPageRead(ForumThreadView* view, const JsonValue* reply, const JsonValue* messages) {
    // The arena is made once and reused for each page. Resetting it invalidates the strings of the
    // previous messages, which is why each of their pointers is set again below or falls outside
    // messageCount.
    if (!view->texts) view->texts = arenaCreate(64 * 1024);
    if (view->texts) arenaReset(view->texts);
    memberText(view->title, sizeof view->title, reply, "title");
    memberText(view->forum, sizeof view->forum, reply, "forum");
    memberText(view->url, sizeof view->url, reply, "url");
    view->locked = memberFlag(reply, "locked");
    view->page = jsonMemberInt(reply, "page");
    view->gameId = jsonMemberInt(reply, "game_id");
    view->pages = jsonMemberInt(reply, "pages");
    view->total = jsonMemberInt(reply, "total");
    view->messageCount = 0;
    if (messages && messages->type == JSON_ARRAY) {
        for (uint32_t i = 0; i < messages->count && view->messageCount < FORUM_PAGE_MESSAGES_MAX; i++) {
            // An element that is not an object still takes its place, empty.
            const JsonValue* item = messages->values[i];
            // Such an element is read as an object without members, which yields zero numbers and
            // empty texts while the positions of the others stay the same.
            if (item && item->type != JSON_OBJECT) item = nullptr;
            ForumMessage* m = &view->messages[view->messageCount++];
            m->id = jsonMemberInt(item, "id");
            m->authorId = jsonMemberInt(item, "author_id");
            m->author = keepText(view->texts, item, "author", false);
            m->avatar = keepText(view->texts, item, "avatar_url", false);
            m->date = dateParseIso(jsonMemberText(item, "date"));
            // Only the message body keeps its newlines and tabs; names, addresses and excerpts are
            // made one line.
            m->content = keepText(view->texts, item, "content", true);
            const JsonValue* quote = jsonMember(item, "quote");
            if (quote && quote->type == JSON_OBJECT) {
                m->quoteAuthor = keepText(view->texts, quote, "author", false);
                m->excerpt = keepText(view->texts, quote, "excerpt", false);
            } else {
                // The quote strings are set to "" rather than null, so readers need no null check.
                // The old pointers would refer to the arena just reset.
                m->quoteAuthor = "";
                m->excerpt = "";
            }
            m->height = 0;
        }
    }
    view->layoutWidth = 0;
    view->scroll.offset = view->scrollToEnd ? 1000000000.0f : 0.0f;
    // The flag serves one page only. Without clearing it, later pages would open at the end as
    // well.
    view->scrollToEnd = 0;
}

// An empty result means no cache, and callers test for it. Page 2 of thread 42 becomes
// "thread-42-2.json" in the forum folder, and a game's list uses page 0. The folder is made here,
// so a writer need not do it.
void forumCachePath(const ForumState* forum, char out[FORUM_CACHE_PATH_MAX], const char* name, int32_t id,
                    int32_t page) {
    out[0] = 0;
    if (!forum->cacheDir[0]) return;
    char folder[FORUM_CACHE_PATH_MAX];
    int n = snprintf(folder, sizeof folder, "%s/forum", forum->cacheDir);
    if (n < 0 || (size_t)n >= sizeof folder) return;
    dirMakeAll(folder);
    n = snprintf(out, FORUM_CACHE_PATH_MAX, "%s/%s-%d-%d.json", folder, name, (int)id, (int)page);
    // A cut name would be another page's file.
    if (n < 0 || (size_t)n >= FORUM_CACHE_PATH_MAX) out[0] = 0;
}

// Reports whether this call started a request. The early return for a busy slot is needed for
// that, since the slot alone would also be filled by an older request.
int forumGameThreadsFetch(ForumState* forum, const Account* account, int32_t gameId) {
    if (forum->game.request || gameId <= 0) return 0;
    forumGameThreadsRequest(forum, account, gameId, 1);
    return forum->game.request != nullptr;
}

void forumGameThreadsRequest(ForumState* forum, const Account* account, int32_t gameId, int force) {
    ForumGameThreads* list = &forum->game;
    if (list->request || gameId <= 0) return;
    uint64_t now = clockNowNs();
    if (list->gameId == gameId) {
        bool settled = list->state == FORUM_LOADED || list->state == FORUM_FAILED;
        // Inside the interval nothing is sent, after a failure just as after a success. A time of
        // 0 skips this test, which is how other functions ask for an early refresh.
        if (!force && settled && list->fetchedNs && now - list->fetchedNs < FORUM_GAME_REFRESH_NS) return;
    } else {
        // Another game: never the previous game's rows, its own cache if any.
        list->gameId = gameId;
        list->count = 0;
        list->state = FORUM_IDLE;
        Arena* arena = nullptr;
        JsonValue* cached = readCached(forum, &arena, "game", gameId, 0, "threads");
        if (cached) {
            list->count = forumThreadsRead(list->rows, FORUM_GAME_THREADS_MAX, jsonMember(cached, "threads"));
            // Cached rows count as loaded, so they stay visible while the fresh list is on its way
            // and also if that request fails.
            list->state = FORUM_LOADED;
        }
        if (arena) arenaFree(arena);
    }
    char endpoint[FORUM_ENDPOINT_MAX];
    snprintf(endpoint, sizeof endpoint, "game/%d/threads", (int)gameId);
    // Noted at the start of the attempt, so even a request that could not start holds back the
    // next unforced one.
    list->fetchedNs = now;
    list->error[0] = 0;
    list->request = start(forum, account, 0, endpoint, nullptr);
    if (list->request) list->requestGameId = gameId;
    // With rows on screen neither the loading state nor a start failure may replace them.
    if (list->state == FORUM_LOADED) return;
    if (list->request) {
        list->state = FORUM_LOADING;
    } else {
        list->state = FORUM_FAILED;
        setError(list->error, "the request could not start", "");
    }
}

int forumBoardsFetch(ForumState* forum, const Account* account, int forced) {
    int started = 0;
    for (int32_t i = 0; i < FORUM_BOARDS; i++) {
        ForumBoard* board = &forum->boards[i];
        // Without force a board is fetched once, until something sets its time back to 0. The time
        // is written when the reply is handled, so a request that failed to start is tried again
        // on the next call.
        if (board->request || (!forced && board->fetchedNs)) continue;
        char endpoint[FORUM_ENDPOINT_MAX];
        snprintf(endpoint, sizeof endpoint, "forum/%s/threads", BOARD_NAMES[i]);
        board->request = start(forum, account, 0, endpoint, nullptr);
        if (!board->request) continue;
        if (board->state != FORUM_LOADED) board->state = FORUM_LOADING;
        started = 1;
    }
    return started;
}

// Opens a thread or another page of the open one. Returns 0 without a change while a page is
// loading, so a caller must be ready to ask again.
int forumThreadRequest(ForumState* forum, const Account* account, int32_t thread, int32_t page) {
    ForumThreadView* view = &forum->thread;
    if (view->request || thread <= 0) return 0;
    if (view->id != thread) {
        // Must come before resetView: the draft takes its title from the view, which the reset
        // wipes.
        forumDraftKeep(forum);
        resetView(view);
        forum->composer.replyTo = 0;
        forum->composer.replyAuthor[0] = 0;
        forum->reply.error[0] = 0;
    }
    view->id = thread;
    view->open = 1;
    view->error[0] = 0;
    char endpoint[FORUM_ENDPOINT_MAX];
    snprintf(endpoint, sizeof endpoint, "thread/%d?page=%d", (int)thread, (int)page);
    // What is on screen stays; another page shows its cached copy at once.
    bool shown = true;
    // Asking again for the page already shown keeps it while it is refreshed. After a reset the
    // message count is 0, so a newly opened thread takes this branch and looks for its cached
    // copy.
    if (view->messageCount == 0 || view->requestPage != page) {
        shown = false;
        Arena* arena = nullptr;
        JsonValue* cached = readCached(forum, &arena, "thread", thread, page, "messages");
        if (cached) {
            forumThreadPageRead(view, cached, jsonMember(cached, "messages"));
            shown = true;
        }
        if (arena) arenaFree(arena);
    }
    view->requestPage = page;
    view->request = start(forum, account, 0, endpoint, nullptr);
    // A visible page wins over the outcome of the start: the state stays loaded even if the
    // request failed, and only an empty view shows loading or an error.
    if (shown) {
        view->state = FORUM_LOADED;
    } else if (view->request) {
        view->state = FORUM_LOADING;
    } else {
        view->state = FORUM_FAILED;
        setError(view->error, "the request could not start", "");
    }
    return view->request != nullptr;
}

// Sends the composer's text and returns 1 if a request started. The composer is not cleared here;
// pollReply does that once the service has accepted the reply.
int forumReplySend(ForumState* forum, const Account* account) {
    ForumReply* r = &forum->reply;
    ForumComposer* c = &forum->composer;
    if (r->request || c->thread <= 0 || !c->editor.made || !account || !account->loggedIn) return 0;
    char* text = forumEditorCopy(&c->editor);
    if (!text) return 0;
    if (forumTextBlank(text)) {
        free(text);
        return 0;
    }
    JsonBuffer body = {};
    jsonBufferAppend(&body, "{\"content\":");
    // The JSON writer handles the quoting, so quotes and newlines in the text cannot break the
    // body.
    jsonWriteString(&body, text);
    char tail[48];
    snprintf(tail, sizeof tail, ",\"reply_to\":%d}", (int)c->replyTo);
    jsonBufferAppend(&body, tail);
    char endpoint[FORUM_ENDPOINT_MAX];
    snprintf(endpoint, sizeof endpoint, "thread/%d/reply", (int)c->thread);
    r->error[0] = 0;
    // A body that ran out of memory while growing is incomplete, so it is not sent and ends as a
    // failed start.
    r->request = body.failed ? nullptr : start(forum, account, 1, endpoint, &body);
    free(body.data);
    if (!r->request) {
        free(text);
        setError(r->error, "the request could not start", "");
        return 0;
    }
    free(r->sent);
    // Ownership passes to the reply slot. pollReply compares this copy with the editor to see
    // whether the user has typed on, and frees it in either outcome. The thread is noted beside it
    // because the composer may move.
    r->sent = text;
    r->thread = c->thread;
    return 1;
}

// The title comes from the form, the text from the caller. The form stays filled until
// pollNewTopic sees success.
int forumThreadCreate(ForumState* forum, const Account* account, int feedback, int32_t gameId, const char* text) {
    ForumNewTopic* t = &forum->topic;
    // One topic at a time, and only for a logged-in user. A topic that is not feedback needs a
    // real game id.
    if (t->request || !account || !account->loggedIn || (!feedback && gameId <= 0)) return 0;
    char* title = trimmedCopy(t->title);
    char* content = trimmedCopy(text);
    JsonBuffer body = {};
    if (title && content) {
        jsonBufferAppend(&body, "{\"title\":");
        jsonWriteString(&body, title);
        jsonBufferAppend(&body, ",\"content\":");
        jsonWriteString(&body, content);
        char tail[48];
        // The feedback board's topics have no game.
        if (feedback) snprintf(tail, sizeof tail, "}");
        else snprintf(tail, sizeof tail, ",\"game_id\":%d}", (int)gameId);
        jsonBufferAppend(&body, tail);
    }
    free(title);
    free(content);
    if (!body.data || body.failed) {
        free(body.data);
        return 0;  // out of memory: nothing sent, nothing changed
    }
    t->error[0] = 0;
    // Cleared so that the id of an earlier topic cannot be taken for the result of this request.
    t->openId = 0;
    const char* endpoint = feedback ? "forum/vnt-ruvva/threads" : "forum/pelit/threads";
    t->request = start(forum, account, 1, endpoint, &body);
    free(body.data);
    if (!t->request) {
        setError(t->error, "the request could not start", "");
        return 0;
    }
    return 1;
}

// Returns nonzero when at least one request ended. With no request running it returns before the
// arena is made, so idle polls cost next to nothing.
int forumPoll(ForumState* forum, const Account* account) {
    bool busy = forum->game.request || forum->boards[0].request || forum->boards[1].request ||
                forum->thread.request || forum->reply.request || forum->topic.request;
    if (!busy) return 0;
    if (!forum->arena) forum->arena = arenaCreate(FORUM_ARENA_BLOCK);
    // Without an arena no reply can be parsed. The slots stay filled, and the next poll tries to
    // create it again.
    if (!forum->arena) return 0;
    int changed = 0;
    if (forum->game.request) {
        pollGameThreads(forum);
        changed |= !forum->game.request;
    }
    for (ForumBoard& board : forum->boards) {
        if (!board.request) continue;
        pollBoard(forum, &board);
        changed |= !board.request;
    }
    if (forum->thread.request) {
        pollThread(forum);
        changed |= !forum->thread.request;
    }
    if (forum->reply.request) {
        // The thread slot was visited before the reply slot, so a page request started by an
        // accepted reply is first looked at in the next poll.
        HttpTransfer* before = forum->reply.request;
        pollReply(forum, account);
        // A good reply may start the thread's last page at once.
        changed |= forum->reply.request != before;
    }
    if (forum->topic.request) {
        pollNewTopic(forum);
        changed |= !forum->topic.request;
    }
    return changed;
}

// Puts the composer's text away as a draft once its thread is no longer on screen. A null shown
// counts as not on screen.
void forumComposerStep(ForumState* forum, const ForumShown* shown) {
    ForumComposer* c = &forum->composer;
    if (!c->thread) return;
    const ForumThreadView* view = &forum->thread;
    // A thread can be visible in two places: on its own page, or on a game's page, which counts
    // only if the thread list belongs to that same game.
    bool onPage = shown && (shown->discussionThread ||
                            (shown->gamePageGame > 0 && shown->gamePageGame == forum->game.gameId));
    if (view->open && view->id == c->thread && onPage) return;
    // Closes the composer, so later steps return at the top until a thread is given to it again.
    // If the copy failed, the composer is still open and the next step repeats this.
    forumDraftKeep(forum);
}
