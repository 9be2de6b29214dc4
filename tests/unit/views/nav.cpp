// The main window's navigation history and commands.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstring>

#include "catalog/documents.h"
#include "catalog/game_files_fetch.h"
#include "forum/forum.h"
#include "account/account.h"
#include "main/launcher.h"
#include "platform_test.h"
#include "test_util.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/document_view.h"
#include "views/game_page.h"
#include "views/library_list.h"
#include "views/discussion.h"
#include "views/nav.h"
#include "views_world.h"

namespace {

NavEntry pageEntry(int32_t page, int32_t game = 0) {
    NavEntry e = {};
    e.page = page;
    e.game = game;
    return e;
}

NavHistory startHistory() {
    NavHistory h = {};
    h.count = 1;  // one zeroed entry: the home page
    return h;
}

TEST(NavHistory, EqualStateKeepsOnlyItsScroll) {
    NavHistory h = startHistory();
    NavEntry browse = pageEntry(1);
    navRecord(&h, &browse, 0);
    ASSERT_EQ(h.count, 2);
    browse.scroll = 120.0f;
    navRecord(&h, &browse, 0);
    EXPECT_EQ(h.count, 2);
    EXPECT_EQ(h.position, 1);
    EXPECT_FLOAT_EQ(h.entries[1].scroll, 120.0f);
    // A different browse word is a new entry.
    browse.browse[3] = 2;
    navRecord(&h, &browse, 0);
    EXPECT_EQ(h.count, 3);
}

TEST(NavHistory, SixtyFifthStateDropsTheOldest) {
    NavHistory h = startHistory();
    for (int32_t i = 1; i <= 64; i++) {
        NavEntry e = pageEntry(2, i);
        navRecord(&h, &e, 0);
    }
    EXPECT_EQ(h.count, NAV_HISTORY_MAX);
    EXPECT_EQ(h.position, NAV_HISTORY_MAX - 1);
    // 65 states: the home entry went; back still reaches 63 steps.
    EXPECT_EQ(h.entries[0].page, 2);
    EXPECT_EQ(h.entries[0].game, 1);
    EXPECT_EQ(h.entries[NAV_HISTORY_MAX - 1].game, 64);
}

TEST(NavHistory, GoingBackThenElsewhereCutsTheForwardPart) {
    NavHistory h = startHistory();
    for (int32_t page = 1; page <= 3; page++) {
        NavEntry e = pageEntry(page);
        navRecord(&h, &e, 0);
    }
    ASSERT_EQ(h.count, 4);
    h.position = 1;  // back twice
    NavEntry other = pageEntry(4);
    navRecord(&h, &other, 0);
    EXPECT_EQ(h.position, 2);
    EXPECT_EQ(h.count, 3);
    EXPECT_EQ(h.entries[2].page, 4);
}

TEST(NavHistory, ThreadPageIsLearnedOnceThenAddsEntries) {
    NavHistory h = startHistory();
    NavEntry thread = pageEntry(3);
    thread.thread = 55;
    thread.fromDiscussion = 1;
    navRecord(&h, &thread, 1);  // page not known while the request runs
    ASSERT_EQ(h.count, 2);
    EXPECT_EQ(h.entries[1].threadPage, 0);
    thread.threadPage = 1;
    navRecord(&h, &thread, 0);
    EXPECT_EQ(h.count, 2);  // written into the existing entry
    EXPECT_EQ(h.entries[1].threadPage, 1);
    thread.threadPage = 2;
    navRecord(&h, &thread, 0);
    EXPECT_EQ(h.count, 3);
    EXPECT_EQ(h.entries[2].threadPage, 2);
}

// Commands through the main window's handler.
struct Commands : ::testing::Test {
    uitest::Harness ui;
    void SetUp() override {
        launcherAppInit(&g_launcher);
        memset(&g_account, 0, sizeof g_account);
        g_account.loggedIn = 1;
    }
    void TearDown() override {
        launcherAppFree(&g_launcher);
        memset(&g_account, 0, sizeof g_account);
    }
};

TEST_F(Commands, PageArithmeticWrapsOverFivePages) {
    UiContext* ctx = ui.ctx;
    uiCommand(ctx, CMD_PAGE_PREVIOUS, 0, &g_launcher);
    EXPECT_EQ(g_launcher.page, PAGE_PROFILE);
    uiCommand(ctx, CMD_PAGE_NEXT, 0, &g_launcher);
    EXPECT_EQ(g_launcher.page, PAGE_HOME);
    uiCommand(ctx, 2, 0, &g_launcher);
    EXPECT_EQ(g_launcher.page, PAGE_LIBRARY);
    uiCommand(ctx, 42, 0, &g_launcher);  // not a command
    EXPECT_EQ(g_launcher.page, PAGE_LIBRARY);
}

// Each page's command reaches it, and previous and next step from every
// page: a command numbered among the pages would take one of them over.
TEST_F(Commands, EveryPageHasItsCommandAndNeighbours) {
    for (int32_t page = 0; page < PAGE_COUNT; page++) {
        uiCommand(ui.ctx, pageCommand(page), 0, &g_launcher);
        EXPECT_EQ(g_launcher.page, page);
        uiCommand(ui.ctx, CMD_PAGE_PREVIOUS, 0, &g_launcher);
        EXPECT_EQ(g_launcher.page, (page + PAGE_COUNT - 1) % PAGE_COUNT) << "previous from page " << page;
        uiCommand(ui.ctx, pageCommand(page), 0, &g_launcher);
        uiCommand(ui.ctx, CMD_PAGE_NEXT, 0, &g_launcher);
        EXPECT_EQ(g_launcher.page, (page + 1) % PAGE_COUNT) << "next from page " << page;
    }
    for (int32_t command : {CMD_PAGE_PREVIOUS, CMD_PAGE_NEXT, CMD_SEARCH_FOCUS, CMD_MANUAL, CMD_PREFERENCES})
        EXPECT_EQ(commandPage(command), -1) << "command " << command << " is also a page's";
}

// The main window's bindings, sent from the library page: Ctrl with a digit
// is that tab, Ctrl with Page Up or Page Down its neighbour.
TEST_F(Commands, PageBindingsReachTheirPages) {
    constexpr uint32_t CTRL = 2;
    const struct {
        uint32_t key;
        int32_t page;
    } cases[] = {{'1', PAGE_HOME},          {'2', PAGE_BROWSE},           {'3', PAGE_LIBRARY},
                 {'4', PAGE_DISCUSSION},    {'5', PAGE_PROFILE},          {KEY_PAGE_UP, PAGE_BROWSE},
                 {KEY_PAGE_DOWN, PAGE_DISCUSSION}};
    for (const auto& c : cases) {
        const uint32_t* row = nullptr;
        for (const auto& binding : MAIN_SHORTCUT_TABLE)
            if (binding[0] == c.key && binding[1] == CTRL) row = binding;
        ASSERT_NE(row, nullptr) << "no binding for key " << c.key;
        uiCommand(ui.ctx, pageCommand(PAGE_LIBRARY), 0, &g_launcher);
        uiCommand(ui.ctx, (int32_t)row[2], 0, &g_launcher);
        EXPECT_EQ(g_launcher.page, c.page) << "key " << c.key;
    }
}

TEST_F(Commands, SignedOutCommandsDoNothing) {
    g_account.loggedIn = 0;
    uiCommand(ui.ctx, 3, 0, &g_launcher);
    uiCommand(ui.ctx, CMD_PAGE_NEXT, 0, &g_launcher);
    EXPECT_EQ(g_launcher.page, PAGE_HOME);
}

TEST_F(Commands, SwitchClosesThePictureViewer) {
    g_launcher.viewer.urls = (char**)calloc(1, sizeof(char*));
    g_launcher.viewer.urls[0] = strdup("https://files.test/a.png");
    g_launcher.viewer.count = 1;
    g_launcher.viewer.index = 0;
    pageSwitch(ui.ctx, &g_launcher, PAGE_BROWSE);
    EXPECT_EQ(g_launcher.viewer.index, -1);
    EXPECT_EQ(g_launcher.viewer.count, 0);
    EXPECT_EQ(g_launcher.page, PAGE_BROWSE);
}

// Restores of game page entries against a catalogue, a library and the
// page's file array; requests go to a closed loopback port.
struct Restore : ::testing::Test {
    uitest::Harness ui;
    viewtest::World world;
    TempDir dir;
    EnvGuard env;
    void SetUp() override {
        env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
        launcherAppInit(&g_launcher);
        memset(&g_account, 0, sizeof g_account);
        g_account.loggedIn = 1;
        snprintf(g_account.token, sizeof g_account.token, "%s", "token");
        ASSERT_TRUE(writeFile(dir.file("OHJE.TXT"), "Paina F1.\n"));
        ASSERT_TRUE(world.catalog({{5, "Luolapeli"}, {6, "Avaruuspeli"}, {7, "Kolmas"}}));
        world.own(5, dir.path, "1.0");
        world.own(6, dir.path, "1.0");
        g_launcher.page = PAGE_LIBRARY;
        libraryListRefill(&g_launcher);
    }
    void TearDown() override {
        documentClose();
        forumFree(&g_forum);
        launcherAppFree(&g_launcher);
        memset(&g_account, 0, sizeof g_account);
    }
    static NavEntry documentEntry(int32_t game, const char* name) {
        NavEntry e = pageEntry(PAGE_LIBRARY, game);
        snprintf(e.document, sizeof e.document, "%s", name);
        return e;
    }
    // The frame's own retry of a pending restore.
    void retry() {
        if (g_launcher.history.deferred) navDocumentOpen(ui.ctx, &g_launcher, &g_launcher.history.pending);
    }
    bool arrayArrives(int32_t game) {
        return world.files(game, viewtest::array({viewtest::fileEntry("manual", "ohje.txt", "1.0", 1)}));
    }
};

TEST_F(Restore, DocumentOpensOnceTheFileArrayArrives) {
    NavEntry e = documentEntry(5, "OHJE.TXT");
    navDocumentOpen(ui.ctx, &g_launcher, &e);
    // Page and game at once; the document waits for the array.
    EXPECT_EQ(g_launcher.page, PAGE_LIBRARY);
    EXPECT_EQ(g_launcher.selectedGame, world.index(5));
    EXPECT_EQ(g_launcher.history.deferred, 1);
    EXPECT_FALSE(documentIsOpen());
    retry();
    EXPECT_EQ(g_launcher.history.deferred, 1);
    ASSERT_TRUE(arrayArrives(5));
    retry();
    EXPECT_EQ(g_launcher.history.deferred, 0);
    ASSERT_TRUE(documentIsOpen());
    EXPECT_EQ(documentView()->gameId, 5);
    EXPECT_STREQ(documentView()->name, "ohje.txt");
    // The frame records the open document as part of the state.
    NavEntry shown;
    navEntryShown(&g_launcher, &shown);
    EXPECT_STREQ(shown.document, "ohje.txt");
    // An entry without a document closes it.
    NavEntry plain = pageEntry(PAGE_LIBRARY, 5);
    navDocumentOpen(ui.ctx, &g_launcher, &plain);
    EXPECT_FALSE(documentIsOpen());
}

TEST_F(Restore, DocumentNotInTheArrayIsLoggedAndTheRestRestored) {
    ASSERT_TRUE(arrayArrives(5));
    NavEntry e = documentEntry(5, "PUUTTUU.TXT");
    StderrCapture capture;
    navDocumentOpen(ui.ctx, &g_launcher, &e);
    EXPECT_NE(capture.take().find("nav: the document PUUTTUU.TXT of game 5 is not in the array"), std::string::npos);
    EXPECT_EQ(g_launcher.history.deferred, 0);
    EXPECT_EQ(g_launcher.selectedGame, world.index(5));
    EXPECT_FALSE(documentIsOpen());
}

// A pending restore never holds the window once the player has moved on, nor
// waits for an array that can no longer come.
TEST_F(Restore, PendingRestoreLetsThePlayerLeave) {
    NavEntry e = documentEntry(5, "OHJE.TXT");
    navDocumentOpen(ui.ctx, &g_launcher, &e);
    ASSERT_EQ(g_launcher.history.deferred, 1);
    int32_t before = g_launcher.history.count;
    // The player picks the neighbouring game of the list with the arrows.
    ASSERT_EQ(g_launcher.libraryCount, 2);
    bool first = g_launcher.libraryList[0] == world.index(5);
    ui.key(PLATFORM_EVENT_KEY_DOWN, first ? KEY_DOWN : KEY_UP);
    ui.frame([&](UiContext* ctx) { libraryListKeys(ctx, &g_launcher, true); });
    int32_t picked = g_launcher.selectedGame;
    ASSERT_NE(picked, world.index(5));
    retry();
    EXPECT_EQ(g_launcher.history.deferred, 0);
    EXPECT_EQ(g_launcher.selectedGame, picked);  // not pulled back
    // The array of the first game arriving later opens nothing.
    ASSERT_TRUE(arrayArrives(5));
    retry();
    EXPECT_FALSE(documentIsOpen());
    // And the frames record again.
    navRecordFrame(&g_launcher);
    EXPECT_EQ(g_launcher.history.count, before + 1);

}

TEST_F(Restore, FailedArrayEndsTheWait) {
    NavEntry e = documentEntry(6, "OHJE.TXT");
    navDocumentOpen(ui.ctx, &g_launcher, &e);
    ASSERT_EQ(g_launcher.history.deferred, 1);
    // The page's fetch of the array, to a port where nobody answers.
    filesEnsure(&g_pageFiles, 6, 0);
    retry();
    EXPECT_EQ(g_launcher.history.deferred, 1);  // still on its way
    waitFor(30000, [&] {
        if (g_pageFiles.state == FILES_STATE_FETCHING) filesPoll(&g_pageFiles);
        return g_pageFiles.state != FILES_STATE_FETCHING;
    }, 10);
    ASSERT_EQ(g_pageFiles.state, (uint32_t)FILES_STATE_FAILED);
    StderrCapture capture;
    retry();
    EXPECT_NE(capture.take().find("nav: the document OHJE.TXT of game 6"), std::string::npos);
    EXPECT_EQ(g_launcher.history.deferred, 0);
    EXPECT_EQ(g_launcher.selectedGame, world.index(6));
}

TEST_F(Restore, GameWithoutAnInstallNeverWaits) {
    NavEntry e = documentEntry(7, "OHJE.TXT");
    navDocumentOpen(ui.ctx, &g_launcher, &e);
    EXPECT_EQ(g_launcher.history.deferred, 0);
    EXPECT_EQ(g_launcher.selectedGame, world.index(7));
    EXPECT_EQ(g_launcher.keptGame, world.index(7));  // shown although not in the library
}

TEST_F(Restore, ThreadFromAGameListAsksForTheListFirst) {
    NavEntry fromGame = pageEntry(PAGE_LIBRARY, 5);
    fromGame.thread = 77;
    fromGame.threadPage = 2;
    navDocumentOpen(ui.ctx, &g_launcher, &fromGame);
    EXPECT_NE(g_forum.game.request, nullptr);
    EXPECT_EQ(g_forum.game.gameId, 5);
    EXPECT_NE(g_forum.thread.request, nullptr);
    EXPECT_EQ(g_forum.thread.id, 77);
    EXPECT_EQ(g_forum.thread.fromDiscussion, 0);
    EXPECT_TRUE(gamePageThreadFromPage());
    // Another thread entry waits while those requests run, and changes nothing yet.
    NavEntry fromBoard = pageEntry(PAGE_DISCUSSION);
    fromBoard.thread = 78;
    fromBoard.fromDiscussion = 1;
    navDocumentOpen(ui.ctx, &g_launcher, &fromBoard);
    EXPECT_EQ(g_launcher.history.deferred, 1);
    EXPECT_EQ(g_launcher.page, PAGE_LIBRARY);
    EXPECT_EQ(g_forum.thread.id, 77);
}

TEST_F(Restore, ThreadFromABoardStartsNoGameList) {
    NavEntry fromBoard = pageEntry(PAGE_DISCUSSION);
    fromBoard.thread = 78;
    fromBoard.fromDiscussion = 1;
    navDocumentOpen(ui.ctx, &g_launcher, &fromBoard);
    EXPECT_EQ(g_launcher.page, PAGE_DISCUSSION);
    EXPECT_EQ(g_forum.game.request, nullptr);
    EXPECT_NE(g_forum.thread.request, nullptr);
    EXPECT_EQ(g_forum.thread.fromDiscussion, 1);
    EXPECT_FALSE(gamePageThreadFromPage());
}

TEST_F(Restore, NewTopicFormForItsGame) {
    NavEntry topic = pageEntry(PAGE_DISCUSSION, 6);
    topic.newTopic = 1;
    g_forum.topic.feedback = 1;
    snprintf(g_forum.topic.error, sizeof g_forum.topic.error, "%s", "vanha");
    navDocumentOpen(ui.ctx, &g_launcher, &topic);
    EXPECT_EQ(g_launcher.page, PAGE_DISCUSSION);
    EXPECT_EQ(g_forum.topic.open, 1);
    EXPECT_EQ(g_forum.topic.gameId, 6);
    EXPECT_EQ(g_forum.topic.feedback, 0);
    EXPECT_STREQ(g_forum.topic.error, "");
    NavEntry shown;
    navEntryShown(&g_launcher, &shown);
    EXPECT_TRUE(navEntriesEqual(&shown, &topic));
}

TEST_F(Commands, NewTopicComposerIsAHistoryEntryWithItsGame) {
    UiContext* ctx = ui.ctx;
    forumFree(&g_forum);
    newTopicOpen(ctx, 0);  // the discussion front's button
    ASSERT_EQ(g_launcher.page, PAGE_DISCUSSION);
    ASSERT_EQ(g_forum.topic.open, 1);
    navRecordFrame(&g_launcher);
    newTopicOpen(ctx, 42);  // a game page's button: the same composer for its game
    EXPECT_EQ(g_forum.topic.gameId, 42);
    navRecordFrame(&g_launcher);
    navRecordFrame(&g_launcher);  // nothing changed: no entry
    pageSwitch(ctx, &g_launcher, PAGE_LIBRARY);
    EXPECT_EQ(g_forum.topic.open, 0);
    navRecordFrame(&g_launcher);
    NavHistory* h = &g_launcher.history;
    ASSERT_EQ(h->count, 4);
    EXPECT_EQ(h->entries[1].newTopic, 1);
    EXPECT_EQ(h->entries[1].game, 0);
    EXPECT_EQ(h->entries[2].newTopic, 1);
    EXPECT_EQ(h->entries[2].game, 42);
    EXPECT_EQ(h->entries[3].newTopic, 0);

    struct Step {
        int32_t page, open, game;
    } steps[] = {{PAGE_DISCUSSION, 1, 42}, {PAGE_DISCUSSION, 1, 0}, {PAGE_HOME, 0, 0}};
    g_forum.topic.feedback = 1;
    for (const Step& step : steps) {
        navStep(ctx, &g_launcher, -1);
        EXPECT_EQ(g_launcher.page, step.page);
        EXPECT_EQ(g_forum.topic.open, step.open);
        if (step.open) EXPECT_EQ(g_forum.topic.gameId, step.game);
        if (step.game > 0) EXPECT_EQ(g_forum.topic.feedback, 0) << "a related game goes to the games board";
        navRecordFrame(&g_launcher);  // the restored state adds no entry
        EXPECT_EQ(h->count, 4);
    }
    navStep(ctx, &g_launcher, 1);
    EXPECT_EQ(g_forum.topic.open, 1);
    EXPECT_EQ(g_forum.topic.gameId, 0);
    forumFree(&g_forum);
}

}  // namespace

namespace {

// Ctrl+F and F3 (command 7) on the discussion page: the front's search field
// takes the keys, from the top of a scrolled front; with a thread or the
// new-topic composer on the page, nothing takes them.
TEST_F(Commands, SearchCommandFocusesTheDiscussionSearch) {
    EnvGuard env;
    env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
    snprintf(g_account.token, sizeof g_account.token, "%s", "token");
    const float view[4] = {0, 64, 800, 536};
    auto page = [&](UiContext* ctx) { discussionPage(ctx, &g_launcher, view); };
    enum Shown { FRONT, THREAD, COMPOSER };
    struct Case {
        Shown shown;
        int32_t page;
        bool focused;
    } cases[] = {{FRONT, PAGE_DISCUSSION, true}, {THREAD, PAGE_DISCUSSION, false},
                 {COMPOSER, PAGE_DISCUSSION, false}, {FRONT, PAGE_LIBRARY, false}};
    for (const Case& c : cases) {
        forumFree(&g_forum);
        focusClear(ui.ctx);
        pageSwitch(ui.ctx, &g_launcher, PAGE_DISCUSSION);
        if (c.shown == THREAD) {
            NavEntry thread = pageEntry(PAGE_DISCUSSION);
            thread.thread = 12;
            thread.fromDiscussion = 1;
            navDocumentOpen(ui.ctx, &g_launcher, &thread);
            ASSERT_TRUE(g_forum.thread.open);
        }
        if (c.shown == COMPOSER) newTopicOpen(ui.ctx, 0);
        ui.frame(page);
        g_forum.boardScroll.offset = 300;
        g_launcher.page = c.page;
        uiCommand(ui.ctx, CMD_SEARCH_FOCUS, 0, &g_launcher);
        g_launcher.page = PAGE_DISCUSSION;
        EXPECT_EQ(focusAny(ui.ctx) != 0, c.focused) << c.shown << " " << c.page;
        ui.text("luola");
        ui.frame(page);
        EXPECT_STREQ(g_forum.boardSearch, c.focused ? "luola" : "") << c.shown << " " << c.page;
        if (c.focused) EXPECT_EQ(g_forum.boardScroll.offset, 0) << "the field scrolled into view";
    }
    forumFree(&g_forum);
}

}  // namespace
