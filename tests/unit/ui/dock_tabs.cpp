// Tab stacks and their strips on the headless layer: measuring, hits,
// the hidden strip, the scrolled body and the panel menu button.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform_test.h"
#include "extras/dock.h"
#include "ui/context.h"
#include "ui/font.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Checks tab stacks from storage to drawing: titles and data ownership, strip layout and hits, the
// scrolled body and the menu button. Layout and hit calls get the same rectangle, since a stack is
// measured anew from what is passed in. The stub callbacks talk to the tests through globals:
// g_content sets the height a panel claims, and g_drawnWidth reports the width it was given.
// Stacks are locals, so each test clears its own.
PanelDesc named(const char* name, uint32_t flags = 0) {
    PanelDesc d = {};
    d.name = name;
    d.flags = flags;
    return d;
}

PanelDesc g_plain = named("plain");
PanelDesc g_closeable = named("closeable", PANEL_CLOSEABLE | PANEL_DRAGGABLE);
PanelDesc g_off = named("off");
PanelDesc g_scroll = named("scroll", PANEL_SCROLL);
PanelDesc g_menu = named("menu");

int g_freed = 0;
// Counts the call and really frees, so the data given to a tab must come from malloc.
void countFree(void* data) {
    g_freed++;
    free(data);
}

float g_content = 0;
float g_drawnWidth = -1;
float g_measure(UiContext*, void*, float) { return g_content; }
void g_draw(UiContext*, void*, float, float, float w, float) { g_drawnWidth = w; }
void g_build(UiContext*, void*, PanelMenuItems* items) { panelMenuItem(items, 7, "Seven"); }

struct Tabs : ::testing::Test {
    void SetUp() override {
        if (!panelFind("plain")) {
            // The globals are built with a name and flags only, so the callbacks are filled in
            // here, once, before the panels are registered.
            g_scroll.measure = g_measure;
            g_scroll.draw = g_draw;
            g_menu.menuBuild = g_build;
            for (PanelDesc* d : {&g_plain, &g_closeable, &g_off, &g_scroll, &g_menu}) panelRegister(d);
        }
        // Repeated for each test, because the strip tests rely on a tab whose panel is hidden.
        panelSetVisible(&g_off, 0);
    }
};

TEST_F(Tabs, AddDetachRemove) {
    TabStack stack;
    tabStackInit(&stack);
    EXPECT_EQ(tabStackAdd(&stack, nullptr, nullptr, "x"), -1);
    EXPECT_EQ(tabStackAdd(nullptr, &g_plain, nullptr, "x"), -1);
    g_freed = 0;
    g_plain.freeData = countFree;
    std::string longTitle(80, 'a');
    longTitle[61] = '\xc3';  // "ä" across the cut at 63 bytes
    longTitle[62] = '\xa4';
    for (int i = 0; i < 5; i++) ASSERT_EQ(tabStackAdd(&stack, &g_plain, malloc(1), i ? "t" : longTitle.c_str()), i);
    EXPECT_EQ(stack.capacity, 8);
    // Bytes 0 to 62 are kept. The two-byte character at 61 and 62 ends on the last of them, so it
    // stays whole.
    EXPECT_EQ(strlen(stack.tabs[0].title), 63u);
    stack.active = 4;
    // Detaching hands the data back to the caller, so the pointer is saved first and freed
    // directly, without passing through countFree.
    void* kept = stack.tabs[4].data;
    tabStackDetach(&stack, 4);  // data untouched, active follows the new end
    // Index 4 no longer exists among the four tabs left, so active moves to the last one, 3.
    EXPECT_EQ(stack.active, 3);
    EXPECT_EQ(g_freed, 0);
    free(kept);
    tabStackRemove(&stack, 0);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(stack.count, 3);
    tabStackDetach(&stack, 9);  // out of range: ignored
    EXPECT_EQ(stack.count, 3);
    tabStackClear(&stack);
    // One from tabStackRemove and three from the clear; the detached tab's data never reaches the
    // callback.
    EXPECT_EQ(g_freed, 4);
    EXPECT_EQ(stack.count, 0);
    EXPECT_EQ(stack.active, 0);
    // The descriptor is shared by the other tests, which add it with null data.
    g_plain.freeData = nullptr;
    // A cut inside a multi-byte character drops the whole character.
    TabStack cut;
    tabStackInit(&cut);
    // 62 letters and a two-byte character make 64 bytes. The limit of 63 would split the
    // character, so the title ends after the letters.
    std::string t(62, 'b');
    t += "\xc3\xa4";
    tabStackAdd(&cut, &g_plain, nullptr, t.c_str());
    EXPECT_EQ(strlen(cut.tabs[0].title), 62u);
    tabStackClear(&cut);
}

TEST_F(Tabs, IconTabsShareANarrowStrip) {
    Harness h;
    TabStack stack;
    tabStackInit(&stack);
    // tabStackAdd returns the new tab's index, which tells tabSetIcon where to put the icon.
    for (int i = 0; i < 6; i++) tabSetIcon(&stack, tabStackAdd(&stack, &g_plain, nullptr, "i"), 0xE000 + i, nullptr);
    tabStackAdd(&stack, &g_off, nullptr, "not shown");
    TabLayout layout[TAB_STRIP_MAX];
    ASSERT_FLOAT_EQ(tabStripHeight(&stack, h.ctx), 20);
    // The tab of the hidden panel takes no place, so six share the width: 90 / 6 = 15 each, and
    // the last starts at 5 * 15 = 75.
    ASSERT_EQ(tabStripLayout(&stack, h.ctx, layout, 0, 0, 90, 100), 6);
    EXPECT_FLOAT_EQ(layout[0].width, 15);
    EXPECT_FLOAT_EQ(layout[0].iconSize, 11);
    EXPECT_FLOAT_EQ(layout[5].x, 75);
    for (int i = 0; i < 3; i++) tabStackDetach(&stack, 0);
    ASSERT_EQ(tabStripLayout(&stack, h.ctx, layout, 0, 0, 90, 100), 3);
    // An equal share would now be 30, but an icon tab grows no wider than the strip's height of
    // 20. The icon then has its full size, 0.62 * 20 = 12.4.
    EXPECT_FLOAT_EQ(layout[0].width, 20);
    EXPECT_NEAR(layout[0].iconSize, 12.4f, 1e-4);
    // A larger strip scale raises the strip above the theme's height.
    tabStackSetScale(&stack, 2);
    // 2 * 12.4 + 4 = 28.8, more than the theme's 20.
    EXPECT_NEAR(tabStripHeight(&stack, h.ctx), 2 * 0.62f * 20 + 4, 1e-4);
    tabStackSetScale(&stack, -1);
    EXPECT_FLOAT_EQ(stack.stripScale, 1);
    tabStackClear(&stack);
}

TEST_F(Tabs, TextTabsCloseGlyphAndHits) {
    Harness h;
    ASSERT_NE(contextFont(h.ctx), nullptr);
    TabStack stack;
    tabStackInit(&stack);
    std::string longTitle(200, 'W');
    tabStackAdd(&stack, &g_closeable, nullptr, "Log");
    tabStackAdd(&stack, &g_plain, nullptr, longTitle.c_str());
    TabLayout layout[TAB_STRIP_MAX];
    ASSERT_EQ(tabStripLayout(&stack, h.ctx, layout, 10, 50, 600, 200), 2);
    const ThemeGlobals* g = contextGlobals(h.ctx);
    float K = fontCodepointAdvance(contextFont(h.ctx), (int32_t)TAB_CLOSE_GLYPH, g->tab_close_size);
    float T = textWidthAt(contextFont(h.ctx), "Log", 1);
    // Text and glyph widths are measured with the same font the strip uses, so the sums hold
    // whatever their values. The tab ends 10 pixels after the glyph. In closeX the first 10 is the
    // strip's own x.
    EXPECT_NEAR(layout[0].width, T + 20 + K + 10, 0.01);
    EXPECT_NEAR(layout[0].closeX, 10 + 20 + T, 0.01);
    // The long title is cut to fit 130 pixels and ends with the ellipsis.
    std::string shown = layout[1].shownTitle;
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xe2\x80\xa6");
    // The 130 for the text plus 20 of padding; this panel is not closeable, so no glyph is added.
    EXPECT_LE(layout[1].width, 150.01f);
    struct Case {
        float x;
        int32_t tab;
        int32_t onClose;
    } cases[] = {
        {std::ceil(layout[0].closeX - 5), 0, 1},
        {std::floor(layout[0].closeX - 6), 0, 0},
        {layout[1].x + 1, 1, 0},
        {layout[1].x + layout[1].width + 1, -1, 0},
    };
    // The close area begins between 5 and 6 pixels left of the glyph. Since the pointer takes
    // whole pixels, the first case rounds up into the area and the second rounds down out of it.
    for (const Case& c : cases) {
        h.motion((int)c.x, 55);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        // Start values that no case expects, so a hit test that failed to run or to store its
        // result would show.
        int32_t tab = -2, onClose = -1;
        h.frame([&](UiContext* ctx) { tab = tabStripHit(&stack, ctx, &onClose, 10, 50, 600, 200); });
        // The release and its frame end this press; otherwise the next case would begin with the
        // button already down.
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame();
        EXPECT_EQ(tab, c.tab) << c.x;
        EXPECT_EQ(onClose, c.onClose) << c.x;
    }
    // A hidden strip takes no room and no hits.
    tabStackSetStripHidden(&stack, 1);
    EXPECT_FLOAT_EQ(tabStripHeight(&stack, h.ctx), 0);
    EXPECT_EQ(tabStripLayout(&stack, h.ctx, layout, 10, 50, 600, 200), 0);
    h.motion(15, 55);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    int32_t onClose = 0;
    int32_t hit = 0;
    h.frame([&](UiContext* ctx) { hit = tabStripHit(&stack, ctx, &onClose, 10, 50, 600, 200); });
    EXPECT_EQ(hit, -1);
    tabStackClear(&stack);
}

TEST_F(Tabs, BodyScrollsOnlyWhenContentOverflows) {
    Harness h;
    TabStack stack;
    tabStackInit(&stack);
    tabStackAdd(&stack, &g_scroll, nullptr, "s");
    const float bar = contextGlobals(h.ctx)->scrollbar_width;
    struct Case {
        float content;
        float drawnWidth;
    } cases[] = {{50, 300}, {5000, 300 - bar}};
    for (const Case& c : cases) {
        g_content = c.content;
        // Set again for each case, since content that fits moves the offset back to 0.
        stack.tabs[0].scroll.offset = 40;
        // The strip takes 20 of the 220 pixels, leaving a body of 200: content of 50 fits and gets
        // the full width, 5000 overflows and gives up the scrollbar's width.
        h.frame([&](UiContext* ctx) { tabStackDraw(&stack, ctx, 0, 0, 300, 220); });
        EXPECT_FLOAT_EQ(g_drawnWidth, c.drawnWidth) << c.content;
        if (c.content < 200) EXPECT_FLOAT_EQ(stack.tabs[0].scroll.offset, 0);
        else EXPECT_FLOAT_EQ(stack.tabs[0].scroll.offset, 40);
    }
    tabStackClear(&stack);
}

TEST_F(Tabs, MenuButtonOpensAndCloses) {
    Harness h;
    TabStack stack;
    tabStackInit(&stack);
    tabStackAdd(&stack, &g_plain, nullptr, "p");
    EXPECT_EQ(tabStackMenuTab(&stack), -1);
    tabStackAdd(&stack, &g_menu, nullptr, "m");
    EXPECT_EQ(tabStackMenuTab(&stack), -1);  // the active tab serves the button
    stack.active = 1;
    EXPECT_EQ(tabStackMenuTab(&stack), 1);
    auto draw = [&](UiContext* ctx) { tabStackDraw(&stack, ctx, 0, 0, 400, 300); };
    h.frame(draw);
    // The button is the strip's last square; two clicks open and close it.
    for (int expectOpen : {1, 0}) {
        // The button is as wide as the strip is high, so in a strip of 400 by 20 it spans x from
        // 380 to 400.
        h.motion(395, 10);
        h.frame(draw);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.frame(draw);
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame(draw);
        ASSERT_NE(stack.menu, nullptr);
        // An index of 0 or more means a menu is open. stack.menu itself remains after closing, so
        // its presence says nothing about that.
        EXPECT_EQ(stack.menu->menu.openMenu >= 0, expectOpen == 1);
        if (expectOpen) {
            EXPECT_EQ(stack.menu->list.count, 1);
            EXPECT_EQ(stack.menu->panel, &g_menu);
        }
    }
    // A right click in the body opens the menu too, also with the strip hidden.
    tabStackSetStripHidden(&stack, 1);
    h.motion(200, 200);
    h.frame(draw);
    h.button(PLATFORM_EVENT_BUTTON_DOWN, 3);
    h.frame(draw);
    h.button(PLATFORM_EVENT_BUTTON_UP, 3);
    h.frame(draw);
    EXPECT_GE(stack.menu->menu.openMenu, 0);
    // The menu is anchored one pixel left of the pointer at 200.
    EXPECT_FLOAT_EQ(stack.menu->menu.anchor[0], 199);
    tabStackSetStripHidden(&stack, 0);
    h.motion(395, 10);
    h.frame(draw);
    // A press on the button is no tab hit.
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    // Starts at 0, a valid tab index, so the -1 below must come from the hit test.
    int32_t onClose = 0, hit = 0;
    h.frame([&](UiContext* ctx) { hit = tabStripHit(&stack, ctx, &onClose, 0, 0, 400, 300); });
    EXPECT_EQ(hit, -1);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame();
    tabStackClear(&stack);
}

}  // namespace
