// The main window's commands, page switching and its browser-like history:
// one entry is recorded whenever the visible state differs from the current
// entry, and back and forward restore entries.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "catalog/documents.h"
#include "catalog/game_files_fetch.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "library/library.h"
#include "account/account.h"
#include "catalog/catalog.h"
#include "forum/forum.h"
#include "play/start.h"
#include "ui/context.h"
#include "extras/manual.h"
#include "views/app.h"
#include "views/browse.h"
#include "views/discussion.h"
#include "views/document_view.h"
#include "views/game_page.h"
#include "views/home.h"
#include "views/nav.h"
#include "views/requests.h"

// Turns commands and tab clicks into page changes and keeps the history that back and forward walk
// through. navEntryShown condenses launcher, forum and document state into one NavEntry, and
// navRecordFrame hands it to navRecord, which updates the current entry or appends a new one.
// navStep moves the position and has navDocumentOpen put the state back. When a restore must wait
// for data, the entry is parked in history.pending with the deferred flag set. Recording pauses
// while that flag is set, so a half-restored window does not become an entry of its own.
static void viewerClose(ImageViewer* viewer) {
    for (int32_t i = 0; i < viewer->count; i++) free(viewer->urls[i]);
    free(viewer->urls);
    viewer->urls = nullptr;
    viewer->count = 0;
    viewer->index = -1;
}

// Page, draft and composer steps shared by a switch, a tab click and a restore.
static void pageSet(UiContext* ctx, LauncherApp* launcher, int32_t page) {
    launcher->page = page;
    // Cancels a waiting restore, since the page chosen now replaces it. navDocumentOpen also
    // passes through here, so its defer call for a document has to come after pageSet, or the flag
    // would be cleared again.
    launcher->history.deferred = 0;
    // Runs before the two open flags are cleared, while the thread or form on screen still counts
    // as open.
    forumDraftKeep(&g_forum);
    g_forum.thread.open = 0;
    g_forum.topic.open = 0;
    if (page == PAGE_LIBRARY) launcher->keptGame = -1;
    contextRequestRedraw(ctx);
}

// The browse page opened anew: the grid, its first page, editing off.
static void browseEnter(LauncherApp* launcher) {
    BrowseState* browse = &launcher->browse;
    browse->mode = BROWSE_GRID;
    browse->page = 0;
    browse->editing = 0;
    browse->gridScroll.offset = 0;
    browse->listScroll.offset = 0;
    // The fields above are plain state; the flag marks the browse page as changed, as the restore
    // in navDocumentOpen also does.
    browse->dirty = 1;
}

void pageSwitch(UiContext* ctx, LauncherApp* launcher, int32_t page) {
    if (!g_account.loggedIn) return;
    viewerClose(&launcher->viewer);
    focusClear(ctx);
    pageSet(ctx, launcher, page);
    if (page == PAGE_BROWSE) browseEnter(launcher);
}

void pageTabClick(UiContext* ctx, LauncherApp* launcher, int32_t page) {
    pageSet(ctx, launcher, page);
    if (page == PAGE_BROWSE) browseEnter(launcher);
}

static const ManualLabels MANUAL_LABELS_FI = {{
    uiText(481), uiText(482), uiText(483), uiText(484), uiText(485), uiText(486),
    uiText(487), uiText(289), uiText(488), uiText(489), uiText(490),
}};

// The help command: the manual as a child window of the main window.
static void manualOpenFromLauncher(UiContext* ctx) {
    UiContext* parent = g_mainWindow ? g_mainWindow : ctx;
    ManualOpenRequest request = {};
    request.host = &g_app;
    request.parent = parent;
    request.title = uiText(304);
    request.indexPath = "docs/manual/manual.list";
    request.stateName = "manual.toml";
    // An empty path is passed as null, so the request tells "no theme file" apart from a real
    // path.
    request.themePath = parent && parent->themePath[0] ? parent->themePath : nullptr;
    request.resolver = resourcePath;
    request.labels = &MANUAL_LABELS_FI;
    request.hideRelated = 1;
    manualOpen(&request);
}

void uiCommand(UiContext* ctx, int32_t command, uint32_t modifiers, LauncherApp* launcher) {
    (void)modifiers;
    if (int32_t page = commandPage(command); page >= 0) {
        pageSwitch(ctx, launcher, page);
    } else if (command == CMD_PAGE_PREVIOUS) {
        // PAGE_COUNT is added first because -1 % PAGE_COUNT stays negative in C++. From page 0 the
        // sum is PAGE_COUNT - 1, which wraps to the last page.
        pageSwitch(ctx, launcher, (launcher->page + PAGE_COUNT - 1) % PAGE_COUNT);
    } else if (command == CMD_PAGE_NEXT) {
        pageSwitch(ctx, launcher, (launcher->page + 1) % PAGE_COUNT);
    } else if (command == CMD_SEARCH_FOCUS) {
        if (!g_account.loggedIn) return;
        if (launcher->page == PAGE_HOME && g_catalog.state == CATALOG_STATE_LIVE) homeSearchFocus(ctx, launcher);
        else if (launcher->page == PAGE_DISCUSSION) discussionSearchFocus(ctx);
    } else if (command == CMD_MANUAL) {
        manualOpenFromLauncher(ctx);
    } else if (command == CMD_PREFERENCES) {
        if (g_account.loggedIn) prefsOpen(launcher);
    }
}

// The catalogue index of a game id, -1 when it is not in the catalogue.
static int32_t catalogIndexOf(int32_t gameId) {
    // An entry without a game holds 0, so it ends here without a search.
    if (gameId <= 0) return -1;
    for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
        if (g_catalog.live.games[i].id == gameId) return (int32_t)i;
    return -1;
}

bool navEntriesEqual(const NavEntry* a, const NavEntry* b) {
    // The browse words are compared on all pages. That works because navEntryShown zeroes the
    // whole entry first, so two entries of another page both hold zeros there.
    return a->page == b->page && a->game == b->game && a->thread == b->thread &&
           a->fromDiscussion == b->fromDiscussion && a->newTopic == b->newTopic &&
           memcmp(a->browse, b->browse, sizeof a->browse) == 0 && strcmp(a->document, b->document) == 0;
}

void navRecord(NavHistory* history, const NavEntry* entry, int32_t threadRequestBusy) {
    NavEntry* current = &history->entries[history->position];
    if (navEntriesEqual(entry, current)) {
        // Scrolling never makes an entry of its own; the current one just follows it, so coming
        // back lands at the last offset.
        current->scroll = entry->scroll;
        // Past this point the same thread is open, its page is known and it differs from the
        // stored one. If the stored page is 0 it is filled in below; otherwise the code falls
        // through, so going from page 1 to page 2 of a thread appends an entry.
        if (!entry->thread || threadRequestBusy || !entry->threadPage || entry->threadPage == current->threadPage)
            return;
        if (current->threadPage == 0) {
            // The first time the page of a freshly opened thread is known.
            current->threadPage = entry->threadPage;
            return;
        }
    }
    // At the last slot the oldest entry is shifted out and the position steps back, so the append
    // below stays inside the array. With 64 slots, position 63 becomes 62, then 63 again, and
    // count is 64.
    if (history->position >= NAV_HISTORY_MAX - 1) {
        memmove(&history->entries[0], &history->entries[1], sizeof(NavEntry) * (NAV_HISTORY_MAX - 1));
        history->position--;
    }
    history->position++;
    history->entries[history->position] = *entry;
    // Cutting the count to the new position drops the forward entries: with 6 entries and position
    // 2, the append goes to slot 3 and count becomes 4.
    history->count = history->position + 1;
}

void navEntryShown(const LauncherApp* launcher, NavEntry* entry) {
    // Fields that do not apply to the shown page must be zero, or navEntriesEqual would see
    // differences in leftover bytes.
    memset(entry, 0, sizeof *entry);
    entry->page = launcher->page;
    int32_t selected = launcher->selectedGame;
    const CatalogGame* game = launcher->page == PAGE_LIBRARY && selected >= 0 &&
                                      (uint32_t)selected < g_catalog.live.gameCount
                                  ? &g_catalog.live.games[selected]
                                  : nullptr;
    // The id is stored rather than the index, so the entry still names the same game if the
    // catalogue order changes. catalogIndexOf turns it back into an index on restore.
    if (game) entry->game = game->id;
    if (launcher->page == PAGE_BROWSE) {
        const BrowseState* b = &launcher->browse;
        // The order of these words is a contract with navDocumentOpen, which reads them back by
        // position; a new word has to be added in both places.
        int32_t words[NAV_BROWSE_WORDS] = {b->mode, b->facetKind, b->entryIndex, b->playerFilter,
                                           b->order, b->page, b->editing, b->memberFilter};
        memcpy(entry->browse, words, sizeof words);
        entry->scroll = b->mode == BROWSE_LIST ? b->listScroll.offset : b->gridScroll.offset;
    }
    const ForumThreadView* thread = &g_forum.thread;
    const DocumentView* doc = documentView();
    // A document is noted only while no thread is open, so an entry never carries both a document
    // and a thread.
    if (game && !thread->open && documentIsOpen() && doc->gameId == game->id)
        snprintf(entry->document, sizeof entry->document, "%s", doc->name);
    // A thread counts as the game's own only if it was opened from the game page and the loaded
    // thread list belongs to the same game. Otherwise the entry describes the game page without
    // it.
    bool gameThread = game && thread->open && !thread->fromDiscussion && gamePageThreadFromPage() &&
                      g_forum.game.gameId == game->id;
    bool boardThread = launcher->page == PAGE_DISCUSSION && thread->open && thread->fromDiscussion;
    if (gameThread || boardThread) {
        entry->thread = thread->id;
        entry->fromDiscussion = boardThread ? 1 : 0;
        // While a request runs the page number is not settled, so 0 stands for unknown and
        // navRecord fills it in later.
        entry->threadPage = thread->request ? 0 : thread->page;
    } else if (launcher->page == PAGE_DISCUSSION && g_forum.topic.open) {
        entry->newTopic = 1;
        entry->game = g_forum.topic.gameId;
    }
}

void navRecordFrame(LauncherApp* launcher) {
    // During a waiting restore the window still shows the old or a partial state, and recording
    // that would cut off the forward entries.
    if (launcher->history.deferred) return;
    NavEntry entry;
    navEntryShown(launcher, &entry);
    navRecord(&launcher->history, &entry, g_forum.thread.request != nullptr);
}

static void defer(LauncherApp* launcher, const NavEntry* entry, int32_t stage) {
    NavHistory* history = &launcher->history;
    // A repeated wait passes the pending entry itself, which needs no copy onto itself.
    if (entry != &history->pending) history->pending = *entry;
    // Snapshot of what the window shows at the start of the wait; navDocumentOpen compares against
    // it to notice that the player has moved on.
    navEntryShown(launcher, &history->pendingShown);
    history->pendingStage = stage;
    history->deferred = 1;
}

// Whether the page's file array may still arrive for the game.
static bool filesOnTheWay(int32_t gameId) {
    // An array that still belongs to another game says nothing about this one, so it counts as
    // still to come.
    if (g_pageFiles.gameId != gameId) return true;
    return g_pageFiles.state == FILES_STATE_NONE || g_pageFiles.state == FILES_STATE_FETCHING;
}

// The document step; false when it has to wait for the file array.
static bool documentRestore(LauncherApp* launcher, const NavEntry* entry) {
    int32_t index = catalogIndexOf(entry->game);
    // True from here on means there is nothing left to wait for, not that a document opened: a
    // missing game, a failed array and an unknown document all end the step.
    const LibraryEntry* installed = libraryFind(&g_library, entry->game);
    // Only a shown, installed game ever gets the array its documents are in.
    if (index < 0 || !installed || !installed->folder[0]) return true;
    if (g_pageFiles.gameId != entry->game || g_pageFiles.state != FILES_STATE_LOADED) {
        if (filesOnTheWay(entry->game)) return false;
        LOGF(LOG_WARN, "nav: the document %s of game %d cannot be opened without its file array", entry->document,
             entry->game);
        return true;
    }
    const CatalogGame* game = &g_catalog.live.games[index];
    const FileEntry* doc = documentEntryFind(&g_pageFiles, gameVersionName(&g_pageFiles, game, installed),
                                             entry->document);
    if (doc) {
        documentLoad(game->id, installed->folder, doc);
    } else {
        logWrite(LOG_WARN, __FILE__, __LINE__, "navDocumentOpen", "nav: the document %s of game %d is not in the array",
                 entry->document, entry->game);
    }
    (void)launcher;
    return true;
}

void navDocumentOpen(UiContext* ctx, LauncherApp* launcher, const NavEntry* entry) {
    NavHistory* history = &launcher->history;
    if (entry == &history->pending && history->deferred) {
        // A later pass: the player may have gone elsewhere meanwhile.
        NavEntry shown;
        navEntryShown(launcher, &shown);
        // The window no longer matches the snapshot, so the restore is dropped instead of pulling
        // the player back. The history position stays where navStep put it.
        if (!navEntriesEqual(&shown, &history->pendingShown)) {
            history->deferred = 0;
            return;
        }
        // In this stage the page and game are already restored and only the document is missing. A
        // wait for a thread falls through instead and runs the whole restore, since nothing had
        // been changed yet.
        if (history->pendingStage == NAV_WAIT_DOCUMENT) {
            if (!documentRestore(launcher, entry)) return;
            history->deferred = 0;
            contextRequestRedraw(ctx);
            return;
        }
    }
    const ForumState* forum = &g_forum;
    // Waits before touching the page while a forum request is still running. A game's thread also
    // needs the thread list request to be free, because both are started below.
    if (entry->thread && (forum->thread.request || (!entry->fromDiscussion && forum->game.request))) {
        defer(launcher, entry, NAV_WAIT_THREAD);
        return;
    }
    pageSet(ctx, launcher, entry->page);
    if (entry->page == PAGE_BROWSE) {
        BrowseState* b = &launcher->browse;
        // Any stored mode other than the list becomes the grid, which also decides which of the
        // two scroll offsets is set.
        b->mode = entry->browse[0] == BROWSE_LIST ? BROWSE_LIST : BROWSE_GRID;
        b->facetKind = entry->browse[1];
        b->entryIndex = entry->browse[2];
        b->playerFilter = entry->browse[3];
        b->order = entry->browse[4];
        b->page = entry->browse[5];
        b->editing = entry->browse[6];
        b->memberFilter = entry->browse[7];
        if (b->mode == BROWSE_LIST) b->listScroll.offset = entry->scroll;
        else b->gridScroll.offset = entry->scroll;
        b->dirty = 1;
    }
    if (entry->page == PAGE_LIBRARY && entry->game) {
        int32_t index = catalogIndexOf(entry->game);
        if (index >= 0) {
            launcher->selectedGame = index;
            // Set after pageSet, which resets it to -1 on the library page. It holds the index
            // only for a game that libraryFind does not find.
            launcher->keptGame = libraryFind(&g_library, entry->game) ? -1 : index;
        }
    }
    if (entry->document[0]) {
        if (!documentRestore(launcher, entry)) {
            // Returning early skips no thread step, as an entry with a document has no thread.
            defer(launcher, entry, NAV_WAIT_DOCUMENT);
            return;
        }
    } else if (documentIsOpen()) {
        documentClose();
    }
    if (entry->thread) {
        g_forum.thread.fromDiscussion = entry->fromDiscussion;
        gamePageThreadFromPageSet(!entry->fromDiscussion);
        if (!entry->fromDiscussion) forumGameThreadsRequest(&g_forum, &g_account, entry->game, 0);
        // An entry left before its page was known holds 0 and reopens at page 1.
        forumThreadRequest(&g_forum, &g_account, entry->thread, entry->threadPage > 0 ? entry->threadPage : 1);
    } else if (entry->newTopic && entry->page == PAGE_DISCUSSION) {
        newTopicRestore(entry->game);
    }
}

void navStep(UiContext* ctx, LauncherApp* launcher, int32_t delta) {
    NavHistory* history = &launcher->history;
    int32_t target = history->position + delta;
    if (target < 0 || target >= history->count) return;
    // Moved before the restore, so that once recording resumes the shown state is compared with
    // the entry being restored, not with the one just left.
    history->position = target;
    navDocumentOpen(ctx, launcher, &history->entries[target]);
    contextRequestRedraw(ctx);
}
