// The browse page's list rebuild (player filter, hide list, order), its
// paging, title matching, and the category picker's search and picks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "forum/forum.h"
#include "account/account.h"
#include "catalog/catalog.h"
#include "prefs/prefs.h"
#include "views/app.h"
#include "views/browse.h"
#include "views/requests.h"

using catalogtest::Game;

namespace {

TEST(TitleMatchRank, Table) {
    const struct {
        const char* title;
        const char* term;
        int32_t rank;
    } cases[] = {
        {"Pulma", "PULMA", 0},
        {"pulmapeli", "PULMA", 1},
        {"Iso pulma", "PULMA", 2},       // after a blank
        {"Iso-pulma", "PULMA", 2},       // after ASCII punctuation
        {"Apulmat", "PULMA", 3},         // inside a word only
        {"Äpulma", "PULMA", 3},          // a non-ASCII letter before is no word start
        {"Pelaa ulkona ma", "PULMA", 6},  // the letters in order
        {"Amlup", "PULMA", -1},
        {"Mikä tahansa", "", 1},
        {"", "", 0},
        {"", "A", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(titleMatchRank(c.title, c.term), c.rank) << c.title << " / " << c.term;
}

TEST(BrowsePaging, PageSizeIsRoundedToWholeRows) {
    const struct {
        int32_t editing, paging, size, columns, results;
        int32_t pageSize, pages;
    } cases[] = {
        {0, 1, 60, 7, 130, 63, 3},
        {0, 1, 60, 6, 60, 60, 1},
        {0, 0, 60, 7, 130, 133, 1},   // paging off: one page
        {0, 0, 60, 7, 0, 7, 1},       // an empty list still has one page
        {0, 1, 1, 4, 9, 4, 3},        // a size below 2 counts as 1
        {1, 1, 60, 7, 1000, 406, 3},  // editing: 400 a page
        {0, 1, 60, 0, 61, 60, 2},     // no columns known yet
    };
    for (const auto& c : cases) {
        BrowseState b = {};
        b.editing = c.editing;
        b.columns = c.columns;
        b.resultCount = c.results;
        EXPECT_EQ(selaaPageSize(&b, c.paging, c.size), c.pageSize) << c.size << "/" << c.columns;
        EXPECT_EQ(selaaPageCount(&b, c.paging, c.size), c.pages) << c.size << "/" << c.columns;
    }
}

struct BrowseFixture : ::testing::Test {
    GameCatalog& catalog = g_catalog;
    BrowseState& browse = g_launcher.browse;
    ForumBoard board = {};
    void SetUp() override {
        browseStateFree(&browse);
        memset(&g_launcher.picker, 0, sizeof g_launcher.picker);
        memset(&g_requests.terms, 0, sizeof g_requests.terms);
        g_prefs.paging[0] = 0;
        g_prefs.paging[1] = 60;
        // Genre "Pulma" holds 1..6; "Toiminta" holds 3 and 5; theme "Yö" holds 2 and 6.
        std::vector<Game> games = {
            {1, "Cee", 1995, {"Pulma"}, {}, {}, {}, false},
            {2, "aamu", 0, {"Pulma"}, {"Yö"}, {}, {}, true},
            {3, "Bee", 1990, {"Pulma", "Toiminta"}, {}, {}, {}, true, false, 50},
            {4, "Dee", 2001, {"Pulma"}, {}, {}, {}, false, false, 70},
            {5, "Bee", 1990, {"Pulma", "Toiminta"}, {}, {}, {}, false},
            {6, "Eee", 1985, {"Pulma"}, {"Yö"}, {}, {}, true, false, 10},
        };
        std::vector<catalogtest::Term> terms = {{"genres", 11, "Pulma"}, {"genres", 12, "Toiminta"},
                                                {"themes", 21, "Yö"}, {"genres", 13, "Pulmailu"},
                                                {"tags", 31, "Apulmaton"}};
        catalogtest::load(&catalog, catalogtest::document(games, terms));
    }
    void TearDown() override {
        browseStateFree(&browse);
        catalogFree(&catalog);
        catalog = GameCatalog{};
        memset(&g_requests.terms, 0, sizeof g_requests.terms);
    }
    std::vector<int> ids() const {
        std::vector<int> out;
        for (int32_t i = 0; i < browse.resultCount; i++) out.push_back(catalog.live.games[browse.results[i]].id);
        return out;
    }
    void hide(const char* name) {
        HideEntry e = {};
        e.kind = CATALOG_FACET_GENRES;
        e.term = 12;
        snprintf(e.name, sizeof e.name, "%s", name);
        if (!browse.hideList) {
            browse.hideList = (HideEntry*)calloc(HIDE_LIST_FIRST, sizeof(HideEntry));
            browse.hideCapacity = HIDE_LIST_FIRST;
        }
        browse.hideList[browse.hideCount++] = e;
    }
};

TEST_F(BrowseFixture, FilterHideAndOrderTable) {
    board.state = FORUM_LOADED;
    board.rows[board.count++] = {1, 4, 5, 0, 0, {}, {}, {}, {}};  // game 4: 4 replies
    board.rows[board.count++] = {2, 6, 3, 0, 0, {}, {}, {}, {}};  // game 6: 2
    board.rows[board.count++] = {3, 1, 1, 0, 0, {}, {}, {}, {}};  // game 1: none yet
    const struct {
        int32_t players, order;
        bool hidden;
        std::vector<int> expected;
        int32_t hiddenCount;
    } cases[] = {
        {PLAYERS_ALL, ORDER_NAME, false, {2, 3, 5, 1, 4, 6}, 0},  // equal titles by id
        {PLAYERS_MULTI, ORDER_NAME, false, {2, 3, 6}, 0},
        {PLAYERS_SINGLE, ORDER_NAME, false, {5, 1, 4}, 0},
        {PLAYERS_ALL, ORDER_NAME, true, {2, 1, 4, 6}, 2},
        {PLAYERS_MULTI, ORDER_NAME, true, {2, 6}, 1},
        {PLAYERS_ALL, ORDER_YEAR_OLDEST, false, {6, 3, 5, 1, 4, 2}, 0},  // no year last
        {PLAYERS_ALL, ORDER_YEAR_NEWEST, false, {4, 1, 3, 5, 6, 2}, 0},  // no year last too
        {PLAYERS_ALL, ORDER_DISCUSSED, false, {4, 6, 2, 3, 5, 1}, 0},
        {PLAYERS_ALL, ORDER_CHANGED, true, {4, 6, 2, 1}, 2},
    };
    int32_t pulma = catalogtest::facetOf(&catalog, CATALOG_FACET_GENRES, "Pulma");
    for (const auto& c : cases) {
        browseStateFree(&browse);
        browseCategoryOpen(&browse, CATALOG_FACET_GENRES, pulma);
        browse.playerFilter = c.players;
        browse.order = c.order;
        if (c.hidden) hide("Toiminta");
        selaaSync(&browse, &catalog, &board);
        EXPECT_EQ(ids(), c.expected) << c.players << " " << c.order << " " << c.hidden;
        EXPECT_EQ(browse.hiddenCount, c.hiddenCount) << c.players << " " << c.order << " " << c.hidden;
        EXPECT_STREQ(browse.categoryName, "Pulma");
    }
}

TEST_F(BrowseFixture, AllHiddenAndRenamedOrRemovedCategories) {
    int32_t action = catalogtest::facetOf(&catalog, CATALOG_FACET_GENRES, "Toiminta");
    browseCategoryOpen(&browse, CATALOG_FACET_GENRES, action);
    hide("vanha nimi");
    HideEntry gone = {CATALOG_FACET_THEMES, 999, "Poistunut"};
    browse.hideList[browse.hideCount++] = gone;
    selaaSync(&browse, &catalog, &board);
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(browse.hiddenCount, 2);  // "Kaikki pelit on piilotettu"
    ASSERT_EQ(browse.hideCount, 1);    // the entry whose category left is dropped
    EXPECT_STREQ(browse.hideList[0].name, "Toiminta");  // and the other shows the current name
    // A catalogue without the category: back to the grid.
    std::vector<Game> games = {{1, "Cee", 1995, {"Pulma"}}};
    catalogtest::load(&catalog, catalogtest::document(games, {}));
    catalog.generation += 5;
    selaaSync(&browse, &catalog, &board);
    EXPECT_EQ(browse.mode, BROWSE_GRID);
}

TEST_F(BrowseFixture, PickerSearchRanksPrefixFirstAndSkipsCategoriesWithoutTerms) {
    TermMatch matches[PICKER_MATCHES_MAX];
    int32_t n = categoryTermSearch(&catalog, "pulma", matches);
    // "Pulma" and "Pulmailu" (genres) start with it; "Apulmaton" only contains it.
    // The genre "Pulmailu" has no games but is a term; a name without a term is never offered.
    ASSERT_EQ(n, 3);
    EXPECT_EQ(matches[0].rank, 4);
    EXPECT_EQ(matches[1].rank, 4);
    EXPECT_EQ(matches[2].rank, 5);
    EXPECT_EQ(matches[2].kind, CATALOG_FACET_TAGS);
    EXPECT_EQ(categoryTermSearch(&catalog, "", matches), 0);
}

TEST_F(BrowseFixture, HidePickTwiceAddsOnce) {
    g_launcher.picker.mode = PICKER_HIDE;
    TermMatch match = {CATALOG_FACET_GENRES, catalogtest::facetOf(&catalog, CATALOG_FACET_GENRES, "Toiminta"), 4};
    selaaHideAdd(nullptr, &g_launcher, &match);
    browse.dirty = 0;
    selaaHideAdd(nullptr, &g_launcher, &match);
    ASSERT_EQ(browse.hideCount, 1);
    EXPECT_EQ(browse.hideList[0].term, 12);
    EXPECT_EQ(browse.dirty, 0);  // the duplicate changed nothing
}

TEST_F(BrowseFixture, CategoryChangesQueueOnlyForAdministratorsAndStopAt256) {
    Account saved = g_account;
    g_account.loggedIn = 1;
    g_account.admin = 0;
    EXPECT_FALSE(browseTermQueue(5, CATALOG_FACET_GENRES, 11, 1));
    g_account.admin = 1;
    EXPECT_FALSE(browseTermQueue(5, CATALOG_FACET_GENRES, 0, 1));  // no term id
    for (int32_t i = 0; i < TERM_QUEUE_MAX; i++) EXPECT_TRUE(browseTermQueue(1000 + i, CATALOG_FACET_GENRES, 11, 1));
    EXPECT_FALSE(browseTermQueue(5000, CATALOG_FACET_GENRES, 11, 1));  // the 257th
    EXPECT_TRUE(browseTermQueue(1000, CATALOG_FACET_GENRES, 11, 0));   // an existing one still changes
    EXPECT_EQ(g_requests.terms.count, TERM_QUEUE_MAX);
    EXPECT_EQ(g_requests.terms.queue[0].add, 0);
    // A queued change shows as pending in the member state.
    int32_t pending = 0;
    int32_t pulma = catalogtest::facetOf(&catalog, CATALOG_FACET_GENRES, "Pulma");
    g_requests.terms.queue[1] = {3, CATALOG_FACET_GENRES, 11, 0};
    EXPECT_EQ(browseMemberState(&catalog, catalogtest::indexOf(&catalog, 3), CATALOG_FACET_GENRES, pulma, &pending), 0);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(browseMemberState(&catalog, catalogtest::indexOf(&catalog, 4), CATALOG_FACET_GENRES, pulma, &pending), 1);
    EXPECT_EQ(pending, 0);
    g_account = saved;
}

}  // namespace
