// The main window's commands, page switching and its browser-like history:
// one entry is recorded whenever the visible state differs from the current
// entry, and back and forward restore entries.
#include <cstdlib>
#include <cstring>

#include "library/library.h"
#include "main/launcher.h"
#include "ui/context.h"
#include "views/app.h"
#include "views/discussion.h"
#include "views/nav.h"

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
    launcher->history.deferred = 0;
    forumDraftKeep(&g_forum);
    g_forum.thread.open = 0;
    g_forum.topic.open = 0;
    if (page == PAGE_LIBRARY) launcher->keptGame = -1;
    contextRequestRedraw(ctx);
}

void pageSwitch(UiContext* ctx, LauncherApp* launcher, int32_t page) {
    if (!g_account.loggedIn) return;
    viewerClose(&launcher->viewer);
    focusClear(ctx);
    pageSet(ctx, launcher, page);
}

void pageTabClick(UiContext* ctx, LauncherApp* launcher, int32_t page) { pageSet(ctx, launcher, page); }

void uiCommand(UiContext* ctx, int32_t command, uint32_t modifiers, LauncherApp* launcher) {
    (void)modifiers;
    if (command >= 0 && command < PAGE_COUNT) {
        pageSwitch(ctx, launcher, command);
    } else if (command == CMD_PAGE_PREVIOUS) {
        pageSwitch(ctx, launcher, (launcher->page + PAGE_COUNT - 1) % PAGE_COUNT);
    } else if (command == CMD_PAGE_NEXT) {
        pageSwitch(ctx, launcher, (launcher->page + 1) % PAGE_COUNT);
    } else if (command == CMD_SEARCH_FOCUS) {
        // The search fields belong to the home and discussion pages, which
        // are not drawn yet: there is no field to focus.
    } else if (command == CMD_PREFERENCES) {
        if (g_account.loggedIn) prefsOpen(launcher);
    }
}

// The catalogue index of a game id, -1 when it is not in the catalogue.
static int32_t catalogIndexOf(int32_t gameId) {
    if (gameId <= 0) return -1;
    for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
        if (g_catalog.live.games[i].id == gameId) return (int32_t)i;
    return -1;
}

static bool listed(const LauncherApp* launcher, int32_t index) {
    for (int32_t i = 0; i < launcher->libraryCount; i++)
        if (launcher->libraryList[i] == index) return true;
    return false;
}

bool navEntriesEqual(const NavEntry* a, const NavEntry* b) {
    return a->page == b->page && a->game == b->game && a->thread == b->thread &&
           a->fromDiscussion == b->fromDiscussion && a->newTopic == b->newTopic &&
           memcmp(a->browse, b->browse, sizeof a->browse) == 0 && strcmp(a->document, b->document) == 0;
}

void navRecord(NavHistory* history, const NavEntry* entry, int32_t threadRequestBusy) {
    NavEntry* current = &history->entries[history->position];
    if (navEntriesEqual(entry, current)) {
        current->scroll = entry->scroll;
        if (!entry->thread || threadRequestBusy || !entry->threadPage || entry->threadPage == current->threadPage)
            return;
        if (current->threadPage == 0) {
            // The first time the page of a freshly opened thread is known.
            current->threadPage = entry->threadPage;
            return;
        }
    }
    if (history->position >= NAV_HISTORY_MAX - 1) {
        memmove(&history->entries[0], &history->entries[1], sizeof(NavEntry) * (NAV_HISTORY_MAX - 1));
        history->position--;
    }
    history->position++;
    history->entries[history->position] = *entry;
    history->count = history->position + 1;
}

void navRecordFrame(LauncherApp* launcher) {
    if (launcher->history.deferred) return;
    NavEntry entry = {};
    entry.page = launcher->page;
    if (launcher->page == PAGE_LIBRARY && launcher->selectedGame >= 0 &&
        (uint32_t)launcher->selectedGame < g_catalog.live.gameCount)
        entry.game = g_catalog.live.games[launcher->selectedGame].id;
    const ForumThreadView* thread = &g_forum.thread;
    if (thread->open && thread->fromDiscussion && launcher->page == PAGE_DISCUSSION) {
        entry.thread = thread->id;
        entry.fromDiscussion = 1;
        entry.threadPage = thread->request ? 0 : thread->page;
    } else if (launcher->page == PAGE_DISCUSSION && g_forum.topic.open) {
        entry.newTopic = 1;
        entry.game = g_forum.topic.gameId;
    }
    navRecord(&launcher->history, &entry, thread->request != nullptr);
}

void navDocumentOpen(UiContext* ctx, LauncherApp* launcher, const NavEntry* entry) {
    pageSet(ctx, launcher, entry->page);
    if (entry->page == PAGE_LIBRARY) {
        int32_t index = catalogIndexOf(entry->game);
        launcher->selectedGame = index;
        if (index >= 0 && !listed(launcher, index)) launcher->keptGame = index;
    }
    if (entry->thread && entry->fromDiscussion && entry->page == PAGE_DISCUSSION) {
        if (g_forum.thread.request) {
            // Waits for the thread request in flight; the frame tries again.
            launcher->history.pending = *entry;
            launcher->history.deferred = 1;
            return;
        }
        forumThreadRequest(&g_forum, &g_account, entry->thread, entry->threadPage > 0 ? entry->threadPage : 1);
    } else if (entry->newTopic && entry->page == PAGE_DISCUSSION) {
        newTopicRestore(entry->game);
    }
}

void navStep(UiContext* ctx, LauncherApp* launcher, int32_t delta) {
    NavHistory* history = &launcher->history;
    int32_t target = history->position + delta;
    if (target < 0 || target >= history->count) return;
    history->position = target;
    navDocumentOpen(ctx, launcher, &history->entries[target]);
    contextRequestRedraw(ctx);
}
