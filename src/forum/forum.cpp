// Discussion requests and their replies: the thread lists, the open thread,
// replies and new topics. The views start the requests; forumPoll, a step
// of the service pump, applies what came back.
#include "forum/forum.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/api.h"
#include "app/http_curl.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/files.h"
#include "main/folders.h"
#include "base/json.h"

namespace {

constexpr const char* BOARD_NAMES[FORUM_BOARDS] = {"pelit", "vnt-ruvva"};

// Reply texts are the service's: cut to the field on a character boundary,
// and control bytes (which would break a one-line field or forge log
// lines) made spaces. Multi-line texts keep their newlines and tabs.
void copyText(char* out, size_t size, const char* text, bool multiLine) {
    if (!text) text = "";
    size_t n = strlen(text);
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

void setError(char out[FORUM_ERROR_MAX], const char* error, const char* fallback) {
    copyText(out, FORUM_ERROR_MAX, error && error[0] ? error : fallback, false);
}

void memberText(char* out, size_t size, const JsonValue* object, const char* key) {
    copyText(out, size, jsonMemberText(object, key), false);
}

// A message text into the view's arena; "" when it cannot be kept.
// Only the JSON value true counts.
bool isTrue(const JsonValue* value) { return value && value->type == JSON_BOOL && value->number != 0; }

// A date's numbers stop growing here; a year or day this large is no date.
constexpr int64_t DATE_NUMBER_MAX = 100000000;

const char* keepText(Arena* arena, const JsonValue* object, const char* key) {
    const char* text = jsonMemberText(object, key);
    size_t n = strlen(text);
    char* out = arena && n ? (char*)arenaAlloc(arena, n + 1) : nullptr;
    if (!out) return "";
    copyText(out, n + 1, text, true);
    return out;
}

int32_t seconds(const ForumState* forum) {
    return forum->requestSeconds > 0 ? forum->requestSeconds : FORUM_REQUEST_SECONDS;
}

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
    if (!httpPoll(transfer, &status, &body, &length) || !body || !length) return;
    char path[FORUM_CACHE_PATH_MAX];
    forumCachePath(forum, path, name, id, page);
    if (path[0]) fileWrite(path, body, length);
}

void finish(ForumState* forum, HttpTransfer** slot) {
    httpRelease(*slot);
    *slot = nullptr;
    arenaReset(forum->arena);
}

void resetView(ForumThreadView* view) {
    Arena* texts = view->texts;
    memset(view, 0, sizeof *view);
    view->texts = texts;
    if (texts) arenaReset(texts);
}

void pollGameThreads(ForumState* forum) {
    ForumGameThreads* list = &forum->game;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(list->request, &status, forum->arena, &reply);
    if (!error) return;
    int32_t gameId = list->requestGameId;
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
        list->count = 0;
        list->state = FORUM_FAILED;
        setError(list->error, error, "HTTP error");
        LOGF(LOG_WARN, "forum: the thread list failed with status %d: %s", status, list->error);
        list->fetchedNs = clockNowNs();
    }
    finish(forum, &list->request);
}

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
        board->count = 0;
        board->state = FORUM_FAILED;
        setError(board->error, error, "HTTP error");
        LOGF(LOG_WARN, "forum: the forum list failed with status %d: %s", status, board->error);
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
    if (status == 200) cacheBody(forum, view->request, "thread", view->id, view->requestPage);
    JsonValue* messages = jsonMember(reply, "messages");
    if (status == 200 && messages && messages->type == JSON_ARRAY) {
        forumThreadPageRead(view, reply, messages);
        view->state = FORUM_LOADED;
        view->error[0] = 0;
    } else {
        view->state = FORUM_FAILED;
        setError(view->error, error, "HTTP error");
        LOGF(LOG_WARN, "forum: the thread failed with status %d: %s", status, view->error);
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
        if (c->thread == r->thread && c->editor.made) {
            forumEditorSet(&c->editor, "");
            c->replyTo = 0;
            c->replyAuthor[0] = 0;
        } else {
            for (int32_t i = 0; i < forum->draftCount; i++) {
                if (forum->drafts[i].thread != r->thread) continue;
                free(forum->drafts[i].text);
                for (int32_t j = i; j + 1 < forum->draftCount; j++) forum->drafts[j] = forum->drafts[j + 1];
                forum->draftCount--;
                memset(&forum->drafts[forum->draftCount], 0, sizeof(ForumDraft));
                break;
            }
        }
        forum->game.fetchedNs = 0;
        finish(forum, &r->request);
        if (forum->thread.open && forum->thread.id == r->thread) {
            forum->thread.scrollToEnd = 1;
            forumThreadRequest(forum, account, r->thread, FORUM_LAST_PAGE);
        }
        return;
    }
    setError(r->error, error, "HTTP error");
    LOGF(LOG_WARN, "forum: the reply failed with status %d: %s", status, r->error);
    finish(forum, &r->request);
}

void pollNewTopic(ForumState* forum) {
    ForumNewTopic* t = &forum->topic;
    int status = 0;
    JsonValue* reply = nullptr;
    const char* error = apiReplyError(t->request, &status, forum->arena, &reply);
    if (!error) return;
    forum->game.fetchedNs = 0;
    for (ForumBoard& board : forum->boards) board.fetchedNs = 0;
    JsonValue* idValue = jsonMember(reply, "id");
    int32_t id = idValue && idValue->type == JSON_NUMBER ? jsonMemberInt(reply, "id") : 0;
    if ((status == 200 || status == 201) && id > 0) {
        t->title[0] = 0;
        t->gameId = 0;
        t->feedback = 0;
        free(t->text);
        t->text = nullptr;
        t->textLength = 0;
        t->error[0] = 0;
        if (t->editor.made) forumEditorSet(&t->editor, "");
        if (t->openWhenCreated) {
            t->openId = id;
            t->openWhenCreated = 0;
        }
    } else {
        if (error[0]) {
            setError(t->error, error, "");
        } else {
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
    for (HttpTransfer** slot : slots) {
        if (*slot) httpRelease(*slot);
        *slot = nullptr;
    }
    forumDraftsClear(forum);
    free(forum->topic.editor.text);
    free(forum->composer.editor.text);
    free(forum->savedBytes);
    if (forum->thread.texts) arenaFree(forum->thread.texts);
    if (forum->arena) arenaFree(forum->arena);
    memset(forum, 0, sizeof *forum);
}

int32_t forumThreadsRead(ForumThreadRow* rows, int32_t max, const JsonValue* array) {
    if (!array || array->type != JSON_ARRAY) return 0;
    int32_t count = 0;
    for (uint32_t i = 0; i < array->count && count < max; i++) {
        const JsonValue* item = array->values[i];
        // No usable id: the next element takes the same row.
        int32_t id = jsonMemberInt(item, "id");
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

int64_t dateParseIso(const char* text) {
    if (!text) return 0;
    // The six numbers of "%d-%d-%dT%d:%d:%d", each read as scanf's %d reads
    // one (blanks, a sign, digits), without its overflow.
    static const char kSeparators[6] = {'-', '-', 'T', ':', ':', 0};
    int64_t n[6];
    const char* p = text;
    for (int i = 0; i < 6; i++) {
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+') p++;
        if (*p < '0' || *p > '9') return 0;
        int64_t v = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            if (v < DATE_NUMBER_MAX) v = v * 10 + (*p - '0');
        n[i] = negative ? -v : v;
        if (kSeparators[i]) {
            if (*p != kSeparators[i]) return 0;
            p++;
        }
    }
    int64_t year = n[0], month = n[1], day = n[2];
    if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
    // Days since 1970-01-01 in the proleptic Gregorian calendar, the year
    // starting in March so that a leap day falls at its end.
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t mp = month > 2 ? month - 3 : month + 9;
    int64_t doy = (153 * mp + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + n[3] * 3600 + n[4] * 60 + n[5];
}

void forumThreadPageRead(ForumThreadView* view, const JsonValue* reply, const JsonValue* messages) {
    if (!view->texts) view->texts = arenaCreate(0);
    if (view->texts) arenaReset(view->texts);
    memberText(view->title, sizeof view->title, reply, "title");
    memberText(view->forum, sizeof view->forum, reply, "forum");
    memberText(view->url, sizeof view->url, reply, "url");
    JsonValue* locked = jsonMember(reply, "locked");
    view->locked = locked && (locked->type == JSON_BOOL || locked->type == JSON_NUMBER) && locked->number != 0;
    view->page = jsonMemberInt(reply, "page");
    view->gameId = jsonMemberInt(reply, "game_id");
    view->pages = jsonMemberInt(reply, "pages");
    view->total = jsonMemberInt(reply, "total");
    view->messageCount = 0;
    if (!messages || messages->type != JSON_ARRAY) return;
    for (uint32_t i = 0; i < messages->count && view->messageCount < FORUM_PAGE_MESSAGES_MAX; i++) {
        const JsonValue* item = messages->values[i];
        if (!item || item->type != JSON_OBJECT) continue;
        ForumMessage* m = &view->messages[view->messageCount++];
        m->id = jsonMemberInt(item, "id");
        m->authorId = jsonMemberInt(item, "author_id");
        memberText(m->author, sizeof m->author, item, "author");
        memberText(m->avatar, sizeof m->avatar, item, "avatar_url");
        memberText(m->date, sizeof m->date, item, "date");
        m->content = keepText(view->texts, item, "content");
        m->quote = keepText(view->texts, item, "quote");
        m->excerpt = keepText(view->texts, item, "excerpt");
    }
}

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

int forumGameThreadsFetch(ForumState* forum, const Account* account, int32_t gameId) {
    ForumGameThreads* list = &forum->game;
    if (list->request || gameId <= 0) return 0;
    char endpoint[FORUM_ENDPOINT_MAX];
    snprintf(endpoint, sizeof endpoint, "game/%d/threads", (int)gameId);
    if (list->gameId != gameId) {
        list->gameId = gameId;
        list->count = 0;
        list->state = FORUM_IDLE;
        list->error[0] = 0;
    }
    list->request = start(forum, account, 0, endpoint, nullptr);
    if (!list->request) return 0;
    list->requestGameId = gameId;
    if (list->state != FORUM_LOADED) list->state = FORUM_LOADING;
    return 1;
}

int forumBoardsFetch(ForumState* forum, const Account* account, int forced) {
    int started = 0;
    for (int32_t i = 0; i < FORUM_BOARDS; i++) {
        ForumBoard* board = &forum->boards[i];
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

int forumThreadRequest(ForumState* forum, const Account* account, int32_t thread, int32_t page) {
    ForumThreadView* view = &forum->thread;
    if (view->request || thread <= 0) return 0;
    if (!view->open || view->id != thread) {
        forumDraftKeep(forum);
        resetView(view);
    }
    char endpoint[FORUM_ENDPOINT_MAX];
    snprintf(endpoint, sizeof endpoint, "thread/%d?page=%d", (int)thread, (int)page);
    view->request = start(forum, account, 0, endpoint, nullptr);
    view->open = 1;
    view->id = thread;
    view->requestPage = page;
    if (!view->request) {
        view->state = FORUM_FAILED;
        setError(view->error, "The request could not start", "");
        return 0;
    }
    if (view->state != FORUM_LOADED) view->state = FORUM_LOADING;
    // The cached page stands in until the service answers.
    char path[FORUM_CACHE_PATH_MAX];
    forumCachePath(forum, path, "thread", thread, page);
    size_t length = 0;
    char* cached = path[0] ? fileReadAll(path, &length) : nullptr;
    if (cached) {
        Arena* arena = arenaCreate(0);
        char error[JSON_ERROR_MAX];
        JsonValue* reply = arena ? jsonParse(arena, cached, length, error) : nullptr;
        JsonValue* messages = jsonMember(reply, "messages");
        if (messages && messages->type == JSON_ARRAY) {
            forumThreadPageRead(view, reply, messages);
            view->state = FORUM_LOADED;
        }
        if (arena) arenaFree(arena);
        free(cached);
    }
    return 1;
}

int forumReplySend(ForumState* forum, const Account* account) {
    ForumReply* r = &forum->reply;
    ForumComposer* c = &forum->composer;
    if (r->request || c->thread <= 0 || !c->editor.made || forumTextBlank(c->editor.text)) return 0;
    JsonBuffer body = {};
    jsonBufferAppend(&body, "{\"content\":");
    jsonWriteString(&body, c->editor.text);
    char tail[48];
    snprintf(tail, sizeof tail, ",\"reply_to\":%d}", (int)c->replyTo);
    jsonBufferAppend(&body, tail);
    char endpoint[FORUM_ENDPOINT_MAX];
    snprintf(endpoint, sizeof endpoint, "thread/%d/reply", (int)c->thread);
    r->request = body.failed ? nullptr : start(forum, account, 1, endpoint, &body);
    free(body.data);
    if (!r->request) {
        setError(r->error, "The request could not start", "");
        return 0;
    }
    r->thread = c->thread;
    r->error[0] = 0;
    return 1;
}

int forumThreadCreate(ForumState* forum, const Account* account, int feedback, int32_t gameId, const char* text) {
    ForumNewTopic* t = &forum->topic;
    if (t->request) return 0;
    JsonBuffer body = {};
    jsonBufferAppend(&body, "{\"title\":");
    jsonWriteString(&body, t->title);
    jsonBufferAppend(&body, ",\"content\":");
    jsonWriteString(&body, text ? text : "");
    char tail[48];
    snprintf(tail, sizeof tail, ",\"game_id\":%d}", feedback ? 0 : (int)gameId);
    jsonBufferAppend(&body, tail);
    const char* endpoint = feedback ? "forum/vnt-ruvva/threads" : "forum/pelit/threads";
    t->request = body.failed ? nullptr : start(forum, account, 1, endpoint, &body);
    free(body.data);
    if (!t->request) {
        setError(t->error, "The request could not start", "");
        return 0;
    }
    t->error[0] = 0;
    return 1;
}

int forumPoll(ForumState* forum, const Account* account) {
    bool busy = forum->game.request || forum->boards[0].request || forum->boards[1].request ||
                forum->thread.request || forum->reply.request || forum->topic.request;
    if (!busy) return 0;
    if (!forum->arena) forum->arena = arenaCreate(FORUM_ARENA_BLOCK);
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

void forumComposerStep(ForumState* forum, const ForumShown* shown) {
    ForumComposer* c = &forum->composer;
    if (!c->thread) return;
    const ForumThreadView* view = &forum->thread;
    bool onPage = shown && (shown->discussionThread ||
                            (shown->gamePageGame > 0 && shown->gamePageGame == forum->game.gameId));
    if (view->open && view->id == c->thread && onPage) return;
    forumDraftKeep(forum);
}
