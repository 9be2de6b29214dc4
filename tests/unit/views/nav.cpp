// The main window's navigation history and commands.
#include <gtest/gtest.h>

#include <cstring>

#include "forum/forum.h"
#include "main/launcher.h"
#include "platform_test.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/discussion.h"
#include "views/nav.h"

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
