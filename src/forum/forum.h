#pragma once
// Discussions: the thread lists, the open thread and the reply and new-topic
// requests that the views start and the service pump finishes, and the
// user's unsent texts (drafts) with their per-user drafts file. Main thread
// only. The records hold what the pump and the drafts need; the views draw
// from them.
#include <cstddef>
#include <cstdint>

#include "ui/context.h"

struct Account;
struct Arena;
struct EditModel;
struct UiFont;
struct HttpTransfer;
struct JsonValue;

constexpr int32_t FORUM_GAME_THREADS_MAX = 50;
constexpr int32_t FORUM_BOARD_THREADS_MAX = 200;
constexpr int32_t FORUM_BOARDS = 2;             // 0 the games board, 1 the launcher's own
constexpr int32_t FORUM_PAGE_MESSAGES_MAX = 30;
constexpr int32_t FORUM_DRAFTS_MAX = 16;
constexpr size_t FORUM_ERROR_MAX = 160;
constexpr size_t FORUM_AUTHOR_MAX = 64;         // at most 63 bytes of text
constexpr size_t FORUM_TITLE_MAX = 1024;        // at most 1,023 bytes of text
constexpr size_t FORUM_DATE_MAX = 32;
constexpr size_t FORUM_NAME_MAX = 64;
constexpr size_t FORUM_URL_MAX = 512;
constexpr size_t FORUM_DRAFTS_PATH_MAX = 1200;
constexpr size_t FORUM_CACHE_PATH_MAX = 1300;
constexpr size_t FORUM_ENDPOINT_MAX = 128;
constexpr size_t FORUM_ARENA_BLOCK = 128 * 1024;
constexpr int32_t FORUM_REQUEST_SECONDS = 15;
constexpr uint64_t FORUM_GAME_REFRESH_NS = 60ull * 1000000000ull;  // a game's list is asked again after this
constexpr size_t FORUM_SEARCH_MAX = 128;
constexpr int32_t FORUM_TITLE_CODEPOINTS = 200;
constexpr int32_t FORUM_TEXT_CODEPOINTS = 10000;
constexpr int32_t FORUM_LAST_PAGE = 1000000;    // the service answers with the last page
constexpr uint64_t FORUM_DRAFTS_FILE_MAX = 4194304;
constexpr size_t FORUM_DRAFT_LINE_MAX = 159;    // bytes of a header line before its newline

// Load states of the lists and the open thread.
constexpr int32_t FORUM_IDLE = 0, FORUM_LOADING = 1, FORUM_LOADED = 2, FORUM_FAILED = 3;

struct ForumThreadRow {
    int32_t id, gameId, messages, locked, pinned;
    char title[FORUM_TITLE_MAX];
    char author[FORUM_AUTHOR_MAX];
    char lastAuthor[FORUM_AUTHOR_MAX];
    int64_t lastDate;  // seconds since 1970 (UTC), 0 when absent or unreadable
};

// The game page's thread list of one game.
struct ForumGameThreads {
    int32_t gameId;
    int32_t count;
    int32_t state;
    char error[FORUM_ERROR_MAX];
    uint64_t fetchedNs;        // 0 asks for a fetch
    HttpTransfer* request;
    int32_t requestGameId;     // the game the request in flight is for
    ForumThreadRow rows[FORUM_GAME_THREADS_MAX];
};

struct ForumBoard {
    int32_t count;
    int32_t state;
    int32_t revision;
    char error[FORUM_ERROR_MAX];
    uint64_t fetchedNs;
    HttpTransfer* request;
    ForumThreadRow rows[FORUM_BOARD_THREADS_MAX];
};

// One message of the open page; the texts live in the view's arena (a
// missing text is "").
struct ForumMessage {
    int32_t id, authorId;
    const char* author;
    const char* avatar;
    int64_t date;              // seconds since 1970, 0 unknown
    const char* content;
    const char* quoteAuthor;
    const char* excerpt;
    float height;              // laid out by the thread view; 0 until measured
};

struct ForumThreadView {
    int32_t open;              // a thread is open
    int32_t id;
    int32_t page;              // as the reply gave it
    int32_t requestPage;       // as asked for; names the cache file
    int32_t state;
    char error[FORUM_ERROR_MAX];
    HttpTransfer* request;
    int32_t scrollToEnd;
    char title[FORUM_TITLE_MAX];
    char forum[FORUM_NAME_MAX];
    char url[FORUM_URL_MAX];
    int32_t locked, gameId, pages, total;
    int32_t messageCount;
    ForumMessage messages[FORUM_PAGE_MESSAGES_MAX];
    Arena* texts;              // message texts; reset by each read
    int32_t fromDiscussion;    // opened from the discussion page (else from a game page)
    float layoutWidth;         // text width the heights were measured for; 0 measures again
    ScrollState scroll;        // the thread view's
};

// A composer's text: held here until the view makes its editor, then in
// the editor alone.
struct ForumEditor {
    int32_t made;
    char* text;                // owned; null while the model holds the text
    EditModel* model;          // owned; made by the view on first use
};

struct ForumComposer {
    int32_t thread;            // 0: the composer belongs to no thread
    int32_t replyTo;
    char replyAuthor[FORUM_AUTHOR_MAX];
    ForumEditor editor;
    int32_t textLength;        // code points
};

struct ForumReply {
    int32_t thread;
    char error[FORUM_ERROR_MAX];
    HttpTransfer* request;
    char* sent;                // the text in flight (owned), to tell later typing from it
};

// The new-topic draft and its request in flight.
struct ForumNewTopic {
    char title[FORUM_TITLE_MAX];
    int32_t gameId;            // 0 or more
    int32_t feedback;          // 1: the launcher's own board, no game
    char* text;                // owned; the editor takes it on its next frame
    int32_t textLength;        // code points
    char error[FORUM_ERROR_MAX];
    ForumEditor editor;
    HttpTransfer* request;
    int32_t openWhenCreated;   // the view wants the new topic opened
    int32_t openId;            // handed to the view once created
    int32_t open;              // the discussion page shows the composer
    char search[FORUM_SEARCH_MAX];   // the related-game search
    int32_t listOpen, listRow;
    int32_t matches[6];        // catalogue indexes of the match list
    int32_t matchCount;
    float searchRect[4], listRect[4];
    ScrollState scroll;        // the composer column's
};

struct ForumDraft {
    int32_t thread;
    int32_t replyTo;
    char replyAuthor[FORUM_AUTHOR_MAX];
    char title[FORUM_TITLE_MAX];
    char* text;                // owned
};

struct ForumState {
    ForumGameThreads game;
    ForumBoard boards[FORUM_BOARDS];
    ForumThreadView thread;
    ForumReply reply;
    ForumNewTopic topic;
    ForumComposer composer;
    ForumDraft drafts[FORUM_DRAFTS_MAX];
    int32_t draftCount;

    // Drafts bookkeeping.
    int32_t draftsUser;                 // 0 nobody, else the user id, -1 for an id below 1
    char draftsPath[FORUM_DRAFTS_PATH_MAX];
    char* savedBytes;                   // what the file holds as far as we know
    size_t savedLength;
    int32_t draftsFileKnown;            // saved or read since the key was taken
    int32_t draftsTooBig;               // a draft was left out of the file (logged once)
    uint64_t lastSaveNs;

    // The discussion page.
    char boardSearch[FORUM_SEARCH_MAX];
    ScrollState boardScroll;
    int32_t pendingThread;              // a thread the page opens once no request runs

    char cacheDir[FORUM_CACHE_PATH_MAX];  // empty: no cache files
    Arena* arena;                       // the replies' arena, made on first use
    int32_t requestSeconds;             // 0: FORUM_REQUEST_SECONDS
};

// Where the views show the open thread, for the composer step.
struct ForumShown {
    int32_t discussionThread;  // the discussions page shows the open thread
    int32_t gamePageGame;      // game the game page shows outside its discussion sub-view, 0 none
};

// Releases every request and frees every text; the record is zeroed.
void forumFree(ForumState* forum);

// Requests the views start. Each returns 1 when the request started; it
// does nothing (0) while its slot is filled.
int forumGameThreadsFetch(ForumState* forum, const Account* account, int32_t gameId);
// The game page's list: the cached list of another game shows at once; the
// same game is asked again only when forced or after a minute.
void forumGameThreadsRequest(ForumState* forum, const Account* account, int32_t gameId, int force);
int forumBoardsFetch(ForumState* forum, const Account* account, int forced);
// Keeps an open reply as a draft when the thread changes, shows the cached
// page first and asks for "thread/%d?page=%d".
int forumThreadRequest(ForumState* forum, const Account* account, int32_t thread, int32_t page);
// Sends the composer's text as a reply in its thread.
int forumReplySend(ForumState* forum, const Account* account);
// Sends a new topic (title from the topic draft) to the feedback board or
// the games board.
int forumThreadCreate(ForumState* forum, const Account* account, int feedback, int32_t gameId, const char* text);

// Readers of the service's replies into the records. A thread list stores
// at most max rows; elements without an id of 1 or more take no row.
int32_t forumThreadsRead(ForumThreadRow* rows, int32_t max, const JsonValue* array);
// The sync reply's "boards": "pelit" fills the games board, "ruvva" the
// launcher's own; a board whose list is missing keeps what it had.
void forumBoardsApply(ForumState* forum, const JsonValue* boards);
void forumThreadPageRead(ForumThreadView* view, const JsonValue* reply, const JsonValue* messages);
// "%s/forum/%s-%d-%d.json" in the cache folder (made when missing), else "".
void forumCachePath(const ForumState* forum, char out[FORUM_CACHE_PATH_MAX], const char* name, int32_t id,
                    int32_t page);

// The pump's discussion step: applies every finished reply. Returns 1 when
// any was applied.
int forumPoll(ForumState* forum, const Account* account);
// The pump's composer step: a composer whose thread is no longer shown is
// kept as a draft.
void forumComposerStep(ForumState* forum, const ForumShown* shown);
// The pump's drafts step: reloads on a change of user, else saves every
// "prefs.draft_seconds".
void forumDraftsStep(ForumState* forum, const Account* account);

// The composer's text becomes its thread's draft; the composer is emptied.
void forumDraftKeep(ForumState* forum);
// Writes the drafts file when the drafts changed; removes it when none is left.
void forumDraftsSave(ForumState* forum);
// Drops every reply draft and clears the new-topic draft.
void forumDraftsClear(ForumState* forum);
// The drafts file's bytes for the current drafts (malloc'd, caller frees);
// null when no draft is held or memory ran out (*empty tells them apart).
char* forumDraftsBuild(ForumState* forum, size_t* length, int* empty);
// Reads a drafts file's bytes for forum->draftsUser into the drafts. Returns
// 1 when the header and user line matched (the bytes then count as saved).
int forumDraftsParse(ForumState* forum, const char* data, size_t length);
// Reads the file at forum->draftsPath.
void forumDraftsLoad(ForumState* forum);
// The drafts path of a user key into out; 0 (out "") when it does not fit.
int forumDraftsPathFor(int32_t userKey, char out[FORUM_DRAFTS_PATH_MAX]);
// 0 nobody, the user id, or -1 for a signed-in user whose id is below 1.
int32_t forumUserKey(const Account* account);

// Sets the editor's text (a copy; "" or null empties it) and marks it made.
int forumEditorSet(ForumEditor* editor, const char* text);
// A malloc'd copy of the editor's text ("" when empty); null when out of memory.
char* forumEditorCopy(const ForumEditor* editor);
// The editor's model, made with the font on first use and given the text
// held so far; null when it cannot be made.
EditModel* forumEditorModel(ForumEditor* editor, UiFont* font);
void forumEditorFree(ForumEditor* editor);
// Code points of a text (bytes that are not UTF-8 continuation bytes).
int32_t forumCodePoints(const char* text);
// Removes the reply draft at index (its text freed, later drafts move up).
void forumDraftRemove(ForumState* forum, int32_t index);
// Clears the new-topic draft: title, text, counts, board flag and status.
void forumTopicClear(ForumState* forum);
// Space, tab, newline, vertical tab, form feed and carriage return only (or empty).
int forumTextBlank(const char* text);

// Test seam: consulted before each system call and allocation of the
// drafts file's reader and writer ("open", "write", "fsync", "rename",
// "alloc"); a non-zero errno makes that step fail with it.
void forumDraftsSetFaultHook(int (*fault)(const char* step));

// The discussion lists, drafts and composer of this run (main thread only).
extern ForumState g_forum;
