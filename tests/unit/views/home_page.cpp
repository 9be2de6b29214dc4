// The home page and the category picker drawn on the scripted window: the
// carousel's timed advance on the test clock, its hover and focus stops and
// the pause kept in the state file across a restart; Enter in the search
// opening the best match; the row column counts; the picker popup's keys and
// where it opens.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "account/account.h"
#include "app/state.h"
#include "catalog_fixture.h"
#include "controls/behavior.h"
#include "core/platform.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "kit_probe.h"
#include "core/platform_posix.h"
#include "base/store.h"
#include "catalog/catalog.h"
#include "prefs/prefs.h"
#include "test_util.h"
#include "ui/context_controls.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/browse.h"
#include "views/home.h"
#include "views/home_rows.h"
#include "views/kit.h"

using catalogtest::Game;
using catalogtest::Term;

namespace {

constexpr int WINDOW_W = 1280, WINDOW_H = 800;
constexpr uint64_t kSecond = 1000000000ull;

std::string slide(int id, const char* shot) {
    return "{\"id\":" + std::to_string(id) + ",\"shots\":[\"https://img.example/" + shot + "\"]}";
}

// The three similar titles are placed so that the exact one, id 12, comes last; catalog order
// alone cannot put it first in a search. The ten numbered games bring the total to 16, enough for
// a row of eight.
std::vector<Game> games() {
    std::vector<Game> out = {
        {1, "Kuulinna", 1991, {"Strategia"}},
        {2, "Merirosvo", 1992, {"Seikkailu"}},
        {3, "Lumipolku", 1993, {"Seikkailu"}},
        {10, "Tähtisumu 2", 1994, {"Toiminta"}},
        {11, "Tähtisumun taru", 1995, {"Toiminta"}},
        {12, "Tähtisumu", 1996, {"Toiminta"}},
    };
    for (int i = 20; i < 30; i++) out.push_back({i, "Peli " + std::to_string(i), 1990, {"Avaruusseikkailu"}});
    return out;
}

// For the letter "s" two names start with it, Strategia and Seikkailu, and two only contain it,
// Avaruusseikkailu and Avaruus. The picker test counts on these four.
const std::vector<Term> kTerms = {
    {"genres", 101, "Strategia"}, {"genres", 102, "Seikkailu"}, {"genres", 103, "Toiminta"},
    {"genres", 104, "Avaruusseikkailu"}, {"genres", 105, "Ajopeli"}, {"themes", 201, "Avaruus"},
};

// Runs the page on real account, state and catalog code over a temporary home folder. The code
// under test works on globals, so SetUp fills them and TearDown has to empty or restore each one
// for the next test.
class HomePage : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard env;
    uitest::Harness* h = nullptr;
    // Copied when the fixture is constructed, before SetUp changes the slide interval.
    PrefValues savedPrefs = g_prefs;
    StateStore* store = nullptr;

    void SetUp() override {
        env.set("HOME", dir.path.c_str());
        env.set("XDG_CONFIG_HOME", (dir.path + "/config").c_str());
        env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
        // Needs the environment set above, because the account file goes to the configuration
        // folder it names.
        signIn();
        store = stateOpenAt(0, stateFile().c_str());
        ASSERT_NE(store, nullptr);
        g_stateStore = store;
        launcherAppInit(&g_launcher);
        // Brings in the carousel's pause mark from the state document; the restart test repeats
        // this step on a reopened store.
        homeStateLoad(&g_launcher.home, stateRootDocument(store));
        // The interval behind the waits below: 7.9 seconds is just short of it and 0.2 more passes
        // it.
        g_prefs.slideSeconds = 8;
        // Game 1 is both the game of the day and the first slide, so the carousel has to drop a
        // duplicate.
        std::string front = "{\"today\":" + slide(1, "a.png") + ",\"slides\":[" + slide(1, "b.png") + "," +
                            slide(2, "c.png") + "," + slide(3, "d.png") + "]}";
        catalogtest::load(&g_catalog, catalogtest::document(games(), kTerms, front));
        h = new uitest::Harness(WINDOW_W, WINDOW_H);
        ASSERT_NE(h->ctx, nullptr);
        // Pins the wall clock, so that what the page takes from it is the same in every run. It is
        // separate from the harness clock, which later() moves.
        homeWallClockSet([] { return (int64_t)1766318400; });
    }
    void TearDown() override {
        delete h;
        homeWallClockSet(nullptr);
        // The global is cleared before the store is closed, so that it does not point at a closed
        // store.
        g_stateStore = nullptr;
        // The store is null when opening it failed, in SetUp or halfway through the restart test.
        if (store) stateClose(store);
        launcherAppFree(&g_launcher);
        catalogFree(&g_catalog);
        g_catalog = GameCatalog{};
        accountFree(&g_account);
        g_prefs = savedPrefs;
    }
    std::string stateFile() const { return dir.file("state.toml"); }
    // Signs in without the service: writes the account file and lets accountInit read it, as a
    // start of the program would.
    void signIn() {
        char config[1100];
        configDir(config, sizeof config);
        runProgram({"/usr/bin/mkdir", "-p", std::string(config) + "/vnt-ruvva"});
        ASSERT_TRUE(writeFile(std::string(config) + "/vnt-ruvva/account", "kotitoken\n7\n0\nPelaaja\n\n0\n"));
        accountInit(&g_account);
        ASSERT_EQ(g_account.loggedIn, 1);
    }
    // One pass as the window loop runs it: the service pump's carousel step
    // between frames, then the main window's page.
    bool pass() {
        // The carousel steps first, so a move is drawn in the same pass. The result tells whether
        // this pass moved it.
        bool moved = homeCarouselTick(h->ctx, &g_launcher);
        h->frame([](UiContext* c) {
            themeColorsGet(c);
            float rect[4] = {0, TOP_BAR_HEIGHT, (float)WINDOW_W, (float)WINDOW_H - TOP_BAR_HEIGHT};
            // Once a test has opened a game the page is no longer home, and later passes draw an
            // empty frame.
            if (g_launcher.page == PAGE_HOME) homePage(c, rect);
        });
        return moved;
    }
    // Moves the clock only. Nothing reacts until the next pass().
    void later(double seconds) { h->advanceMs(seconds * 1000.0); }
    void pointer(float x, float y) {
        h->motion((int)x, (int)y);
        pass();
    }
    // Press and release fall in separate frames, each drawn before the next event arrives.
    void press(uint32_t k) {
        h->key(PLATFORM_EVENT_KEY_DOWN, k);
        pass();
        h->key(PLATFORM_EVENT_KEY_UP, k);
        pass();
    }
    void type(const char* text) {
        h->text(text);
        pass();
    }
    // The pointer gets a frame of its own before the button goes down, so the control under it can
    // be hovered before it is pressed.
    void click(float x, float y) {
        pointer(x, y);
        h->button(PLATFORM_EVENT_BUTTON_DOWN);
        pass();
        h->button(PLATFORM_EVENT_BUTTON_UP);
        pass();
    }
    HomeState* home() { return &g_launcher.home; }
};

TEST_F(HomePage, CarouselAdvancesOnTheClockAndWaitsAfterHoverAndFocus) {
    // Parks the pointer away from the hero, since hovering there would hold the carousel.
    pointer(4, 4);
    pass();
    // The game of the day and the two other slides; slide 1 is the same game.
    ASSERT_EQ(home()->featuredCount, 3);
    EXPECT_EQ(home()->carouselPosition, 0);
    later(7.9);
    EXPECT_FALSE(pass());
    later(0.2);
    EXPECT_TRUE(pass());
    EXPECT_EQ(home()->carouselPosition, 1);
    later(8.1);
    pass();
    later(8.1);
    pass();
    EXPECT_EQ(home()->carouselPosition, 0) << "the third move wraps to the first entry";

    // Over the hero the carousel stands; after the pointer leaves it waits a
    // whole interval.
    const float* hero = home()->heroRect;
    // Aims at the middle of the hero, using the rectangle that the last drawn frame stored.
    pointer(hero[0] + hero[2] / 2, hero[1] + hero[3] / 2);
    EXPECT_EQ(home()->carouselHovered, 1);
    // More than three intervals, so a carousel that still ran would have moved.
    later(30);
    pass();
    EXPECT_EQ(home()->carouselPosition, 0);
    pointer(4, 4);
    // Just short of an interval after leaving. Had the 30 seconds under the pointer counted, the
    // move would have come at once.
    later(7.9);
    pass();
    EXPECT_EQ(home()->carouselPosition, 0);
    later(0.2);
    pass();
    EXPECT_EQ(home()->carouselPosition, 1);

    // The search field with the keyboard focus stops it too.
    homeSearchFocus(h->ctx, &g_launcher);
    pass();
    later(30);
    pass();
    EXPECT_EQ(home()->carouselPosition, 1);
}

TEST_F(HomePage, PauseStopsTheCarouselAndIsKeptAcrossARestart) {
    pointer(4, 4);
    pass();
    ASSERT_EQ(home()->carouselPaused, 0);
    const float* hero = home()->heroRect;
    const float* side = home()->sideRect;
    // The block is made up of the hero and the side part: its right end comes from one, its bottom
    // from the other.
    float right = side[0] + side[2], below = hero[1] + hero[3];
    click(right - 14, below + 4 + 14);
    ASSERT_EQ(home()->carouselPaused, 1) << "the pause button 4 units under the block's right end";
    // Takes the pointer off the button, so that only the pause can be what holds the carousel for
    // the next two minutes.
    pointer(4, 4);
    later(60);
    pass();
    later(60);
    pass();
    EXPECT_EQ(home()->carouselPosition, 0);
    // The file has to be written before the store is closed and reopened below, because the mark
    // is read back from it.
    ASSERT_EQ(stateSave(store), 0);

    // A new start reads the mark from the file.
    launcherAppFree(&g_launcher);
    stateClose(store);
    store = stateOpenAt(0, stateFile().c_str());
    ASSERT_NE(store, nullptr);
    // The global still holds the closed store's address until this line.
    g_stateStore = store;
    launcherAppInit(&g_launcher);
    homeStateLoad(&g_launcher.home, stateRootDocument(store));
    EXPECT_EQ(home()->carouselPaused, 1);
    // Draws the page once in the new session, which also fills in the rectangles that the click
    // below needs.
    pass();
    later(60);
    pass();
    EXPECT_EQ(home()->carouselPosition, 0);

    // Play again: the first move comes a whole interval after the click.
    hero = home()->heroRect;
    side = home()->sideRect;
    click(side[0] + side[2] - 14, hero[1] + hero[3] + 18);
    EXPECT_EQ(home()->carouselPaused, 0);
    pointer(4, 4);
    // 7.5 seconds is too early and 8.5 is past the interval. The minute spent paused must not
    // shorten the wait.
    later(7.5);
    pass();
    EXPECT_EQ(home()->carouselPosition, 0);
    later(1);
    pass();
    EXPECT_EQ(home()->carouselPosition, 1);
    // The fallback is 1, so a 0 can only come from a stored value and not from a missing key.
    EXPECT_EQ(stateGetBool(stateRootDocument(store), "home.carousel_paused", 1), 0);
}

TEST_F(HomePage, EnterInTheSearchOpensTheBestMatch) {
    pass();
    homeSearchFocus(h->ctx, &g_launcher);
    pass();
    type("tähtisumu");
    EXPECT_STREQ(home()->searchText, "tähtisumu");
    // All three titles begin with the typed text, which is in lower case while they are not.
    ASSERT_EQ(home()->resultRow.count, 3);
    int32_t best = catalogtest::indexOf(&g_catalog, 12);
    EXPECT_EQ(home()->resultRow.games[0], best) << "the equal title ranks before the prefixes";
    press(KEY_RETURN);
    EXPECT_EQ(g_launcher.page, PAGE_LIBRARY);
    EXPECT_EQ(g_launcher.selectedGame, best);
    EXPECT_EQ(g_launcher.keptGame, best);
    EXPECT_STREQ(home()->searchText, "");
    // Opening the game also clears the search, so the home page comes back without old results.
    EXPECT_EQ(home()->resultRow.count, 0);

    // With nothing found, Enter leaves the page as it is.
    g_launcher.page = PAGE_HOME;
    pass();
    homeSearchFocus(h->ctx, &g_launcher);
    pass();
    type("qqq");
    EXPECT_EQ(home()->resultRow.count, 0);
    press(KEY_RETURN);
    EXPECT_EQ(g_launcher.page, PAGE_HOME);
    EXPECT_STREQ(home()->searchText, "qqq");
    // Enter let go of the field. Back in it, Escape empties the text and
    // keeps the focus there.
    homeSearchFocus(h->ctx, &g_launcher);
    pass();
    press(KEY_ESCAPE);
    EXPECT_STREQ(home()->searchText, "");
    // Typed without focusing the field again: the text arrives only if Escape left the focus in
    // place.
    type("kuu");
    EXPECT_STREQ(home()->searchText, "kuu");
}

// The gap is 18, so five columns in 700 give (700 - 4 x 18) / 5 = 125.6 each. At 1086 eight give
// (1086 - 7 x 18) / 8 = 120, and one unit less drops to seven. A wide row stops at six: seven at
// 1152 would still be 149 each. A row of 100 keeps one column although its card is under 120.
TEST(HomeRowColumns, CardsNeverNarrowerThan120) {
    const struct {
        int wide;
        float width;
        int columns;
    } cases[] = {
        {1, 700, 5},  // 6 columns would make cards of 101.7
        {0, 700, 5},
        {1, 1152, 6},
        {0, 1152, 8},
        {0, 1086, 8},  // exactly 120
        {0, 1085, 7},
        {1, 100, 1},
    };
    for (const auto& c : cases) {
        HomeRow row = {};
        row.wide = c.wide;
        float w = 0;
        EXPECT_EQ(homeRowColumns(&row, c.width, &w), c.columns) << c.wide << " " << c.width;
        // Cards and gaps together fill the row: 5 x 125.6 + 4 x 18 = 700.
        EXPECT_NEAR(w * (float)c.columns + HOME_CARD_GAP * (float)(c.columns - 1), c.width, 0.01f);
    }
}

TEST_F(HomePage, AWideRowIn700UnitsDrawsFiveCards) {
    HomeRow row = {};
    row.kind = HOME_ROW_DAILY;
    row.kindA = row.entryA = row.kindB = row.entryB = -1;
    row.wide = 1;
    // Eight games, more than the five columns hold, so the number of cards drawn comes from the
    // width and not from the list.
    for (int i = 0; i < 8; i++) row.games[row.count++] = i;
    const float dark[4] = {0, 0, 0, 0.4f};
    // Collects the distinct x positions of the dark panels' corners. Corners on the same edge fall
    // together, so five panels leave ten values.
    std::set<int> lefts;
    int perRect = 0;
    h->frame([&](UiContext* c) {
        themeColorsGet(c);
        kittest::Probe one(c);
        // A trial rectangle away from the row. It is drawn before the second probe starts, so it
        // is not among the shapes examined below.
        rendererFillRect(c->renderer, dark, -500, -500, 10, 10);
        perRect = one.shapes();
        kittest::Probe probe(c);
        homeRowDraw(100, 100, 700, c, &row, 0, true);
        for (int i = probe.shape0; i < c->renderer->shapeCount; i++) {
            const ShapeVertex& v = c->renderer->shapeVerts[i];
            if (kittest::sameColour(v.colA, dark)) lefts.insert((int)std::floor(v.pos[0]));
        }
    });
    // Makes sure that a filled rectangle leaves shape vertices at all, which the count of edges
    // relies on.
    ASSERT_GT(perRect, 0);
    // Each cover's dark panel has a left and a right edge.
    EXPECT_EQ(lefts.size(), 10u);
    EXPECT_EQ(*lefts.begin(), 100);
    // The last card's right edge is the row's own: 100 + 700.
    EXPECT_EQ(*lefts.rbegin(), 800);

    // A hovered card's shade runs from clear at the cover's middle to dark
    // at its bottom, along the card in window units.
    float w = 0;
    homeRowColumns(&row, 700, &w);
    // With w = 125.6 the cover is 125.6 / 0.75 = 167.5 high and runs from 148 to 315.5. The shade
    // should therefore start near 231.7.
    float coverTop = 100 + 48, coverH = w / 0.75f;
    h->motion(150, (int)(coverTop + 20));
    // The vertex is copied, so the checks after the loop do not read the renderer's buffer once
    // its frame is over.
    ShapeVertex found = {};
    const ShapeVertex* shade = nullptr;
    // Two frames, so that a hover noticed in the first can show in the second.
    for (int i = 0; i < 2; i++)
        h->frame([&](UiContext* c) {
            themeColorsGet(c);
            kittest::Probe probe(c);
            homeRowDraw(100, 100, 700, c, &row, 0, true);
            for (int k = probe.shape0; k < c->renderer->shapeCount; k++) {
                const ShapeVertex& v = c->renderer->shapeVerts[k];
                // Recognises the shade by its two colours: one end fully clear, the other with an
                // alpha of 0.75.
                if (v.colA[3] == 0 && std::fabs(v.colB[3] - 0.75f) < 1e-6f) {
                    found = v;
                    shade = &found;
                }
            }
        });
    ASSERT_NE(shade, nullptr);
    EXPECT_NEAR(shade->params[1], coverTop + coverH / 2, 0.5f);
    EXPECT_NEAR(shade->params[3], coverTop + coverH, 0.5f);
    EXPECT_NEAR(shade->params[0], shade->params[2], 0.01f) << "top to bottom";
}

// ---- the category picker ----

class Picker : public HomePage {
protected:
    // Where the field is drawn and how wide it is. The popup test moves x and y for each case.
    float fx = 200, fy = 200, fw = 300;
    void drawPicker() {
        h->frame([&](UiContext* c) {
            themeColorsGet(c);
            categoryPickerField(c, PICKER_HIDE, 77, fx, fy, fw);
        });
    }
    // Like press() of the page tests, but it draws the picker's field alone instead of the home
    // page.
    void key(uint32_t k) {
        h->key(PLATFORM_EVENT_KEY_DOWN, k);
        drawPicker();
        h->key(PLATFORM_EVENT_KEY_UP, k);
        drawPicker();
    }
    PickerState* picker() { return &g_launcher.picker; }
};

TEST_F(Picker, KeysWalkThePopupAndEnterHidesTheSelectedCategory) {
    // The field is drawn once before it gets the focus and once after, so it already holds the
    // focus when the letter arrives.
    drawPicker();
    focusSetState(h->ctx, &picker()->field);
    drawPicker();
    h->text("s");
    drawPicker();
    // Names starting with the letter come before those that contain it.
    TermMatch matches[PICKER_MATCHES_MAX];
    // Asks the search directly for the expected list. The popup's rows, the wrapping and the
    // picked category are all checked against it.
    int32_t n = categoryTermSearch(&g_catalog, "s", matches);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(matches[0].rank, 4);
    EXPECT_EQ(matches[n - 1].rank, 5);
    ASSERT_EQ(picker()->open, 1);
    EXPECT_EQ(picker()->selected, 0);
    // Rows are 32 units high, so four matches make a popup of 128.
    EXPECT_FLOAT_EQ(picker()->popupRect[3], 32.0f * (float)n);
    key(KEY_UP);
    EXPECT_EQ(picker()->selected, n - 1) << "Up on the first row selects the last";
    key(KEY_DOWN);
    EXPECT_EQ(picker()->selected, 0) << "Down on the last row wraps to the first";
    key(KEY_DOWN);
    EXPECT_EQ(picker()->selected, 1);
    key(KEY_RETURN);
    ASSERT_EQ(g_launcher.browse.hideCount, 1);
    // The second row was selected, so the pick has to be matches[1]; a match is only a pair of
    // indices into the catalog's facets.
    const CatalogFacet* picked = &g_catalog.live.facets[matches[1].kind].items[matches[1].entry];
    EXPECT_EQ(g_launcher.browse.hideList[0].term, picked->termId);
    EXPECT_STREQ(g_launcher.browse.hideList[0].name, picked->name);
    EXPECT_EQ(picker()->open, 0);
    EXPECT_STREQ(picker()->text, "");
    EXPECT_TRUE(focusHasState(h->ctx, &picker()->field)) << "the next category can be typed at once";

    // The same pick again changes nothing; Tab closes the popup.
    h->text("s");
    drawPicker();
    key(KEY_DOWN);
    key(KEY_RETURN);
    EXPECT_EQ(g_launcher.browse.hideCount, 1);
    h->text("s");
    drawPicker();
    ASSERT_EQ(picker()->open, 1);
    key(KEY_TAB);
    EXPECT_EQ(picker()->open, 0);
}

TEST_F(Picker, PopupOpensAboveNearTheBottomAndStaysInsideTheWidth) {
    const struct {
        const char* what;
        float x, y;
        bool above;
        float popupX;
    } cases[] = {
        {"room below", 200, 200, false, 200},
        {"near the bottom", 200, WINDOW_H - 40, true, 200},
        {"near the right edge", WINDOW_W - 100, 200, false, WINDOW_W - 300},
    };
    // Each case resets the picker and focuses the field anew, so that no text or open popup
    // carries over.
    for (const auto& c : cases) {
        fx = c.x;
        fy = c.y;
        categoryPickerReset(picker());
        drawPicker();
        focusSetState(h->ctx, &picker()->field);
        drawPicker();
        h->text("a");
        drawPicker();
        ASSERT_EQ(picker()->open, 1) << c.what;
        const float* p = picker()->popupRect;
        const float* f = picker()->fieldRect;
        // Four units separate popup and field either way: above, the popup's bottom edge is
        // measured against the field's top; below, its top against the field's bottom.
        if (c.above) EXPECT_FLOAT_EQ(p[1] + p[3] + 4, f[1]) << c.what;
        else EXPECT_FLOAT_EQ(p[1], f[1] + f[3] + 4) << c.what;
        // A field at 1180 with a width of 300 would reach 1480 in a window of 1280, so the popup
        // moves left to 980 and keeps its width.
        EXPECT_FLOAT_EQ(p[0], c.popupX) << c.what;
        EXPECT_FLOAT_EQ(p[2], fw) << c.what;
        key(KEY_ESCAPE);
        EXPECT_STREQ(picker()->text, "") << c.what;
        // One more frame with the emptied text before the popup is expected to be closed.
        drawPicker();
        EXPECT_EQ(picker()->open, 0) << c.what;
    }
}

}  // namespace
