// Page bar: the selection clamped before drawing, the bottom bar in the
// compact size class and the rail otherwise with the content rectangle each
// leaves, item clicks switching pages (icon items and label items), the
// slide on touch only, missing arguments, and the cursor left at the page.
#include "controls/page_bar.h"

#include <gtest/gtest.h>

#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Drives the page bar through whole harness frames and checks the state it writes back, the
// content rectangle it returns and the cursor it leaves. The fixture's run() makes the call and
// records the result, step() wraps that in one frame, and click() spreads a pointer press over
// three frames, so after a click the fields hold what the release frame gave. The selection, the
// previous page and the switch time live in the fixture and carry over from frame to frame, which
// the switching and sliding tests rely on.
const char* const kLabels[3] = {"Koti", "Haku", "Asetukset"};
const uint32_t kIcons[3] = {0xE182, 0xE182, 0xE182};

struct Bar : Harness {
    PageBarState st = {};
    bool icons = true;
    bool touch = false;
    ControlRect content = {};
    float cursorX = 0, cursorY = 0;
    Bar(int w, int h) : Harness(w, h) {}
    // Runs before the Harness destructor, so the context is still there when the controls' data is
    // freed.
    ~Bar() { contextControlsFree(ctx); }
    void run(UiContext* c) {
        if (touch) contextSetPointerKind(c, 3);
        // A null icon array gives label items, whose heights and spacing differ from those of icon
        // items.
        content = pageBar(c, &st, kLabels, icons ? kIcons : nullptr, 3);
        cursorX = contextCursorX(c);
        cursorY = contextCursorY(c);
    }
    void step() {
        frame([&](UiContext* c) { run(c); });
    }
    // The motion gets its own frame, so the pointer already rests on the item when the button goes
    // down.
    void click(float x, float y) {
        motion((int)x, (int)y);
        step();
        button(PLATFORM_EVENT_BUTTON_DOWN);
        step();
        button(PLATFORM_EVENT_BUTTON_UP);
        step();
    }
};

}  // namespace

TEST(PageBar, SelectionOutOfRangeIsClampedBeforeDrawing) {
    Bar b(700, 500);
    b.st.current = 7;
    b.st.previous = -2;
    // With three items only 0 to 2 are valid. The 7 goes to 0, not to the last item.
    b.step();
    EXPECT_EQ(b.st.current, 0);
    EXPECT_EQ(b.st.previous, 0);
    b.st.current = 2;
    b.st.previous = 3;
    b.step();
    EXPECT_EQ(b.st.current, 2);
    // An out-of-range previous page ends up equal to the current one: 3 becomes 2 here, and -2
    // became 0 above.
    EXPECT_EQ(b.st.previous, 2);
}

TEST(PageBar, BottomBarWhenCompactRailOtherwise) {
    struct Case {
        const char* name;
        int w, h;
        bool icons;
        // A bottom bar takes 72 (icons) or 56 (labels) off the height. The rail takes 84 off the
        // left with either kind of item, so 700 wide leaves x 84 and width 616.
        ControlRect want;
    } cases[] = {
        {"compact with icons", 400, 600, true, {0, 0, 400, 600 - 72}},
        {"compact with labels", 400, 600, false, {0, 0, 400, 600 - 56}},
        {"medium", 700, 500, true, {84, 0, 700 - 84, 500}},
        {"expanded", 1000, 500, false, {84, 0, 1000 - 84, 500}},
    };
    for (const Case& c : cases) {
        Bar b(c.w, c.h);
        b.icons = c.icons;
        b.step();
        EXPECT_FLOAT_EQ(b.content.x, c.want.x) << c.name;
        EXPECT_FLOAT_EQ(b.content.y, c.want.y) << c.name;
        EXPECT_FLOAT_EQ(b.content.w, c.want.w) << c.name;
        EXPECT_FLOAT_EQ(b.content.h, c.want.h) << c.name;
        EXPECT_FLOAT_EQ(b.cursorX, c.want.x) << c.name;
        EXPECT_FLOAT_EQ(b.cursorY, c.want.y) << c.name;
    }
    // The bar starts below the cursor when the cursor is lower.
    Bar low(700, 500);
    // Calls run() directly, because the cursor has to be moved inside the same frame before the
    // bar is drawn.
    low.frame([&](UiContext* c) {
        contextSetCursorY(c, 64);
        low.run(c);
    });
    EXPECT_FLOAT_EQ(low.content.y, 64);
    EXPECT_FLOAT_EQ(low.content.h, 500 - 64);
}

TEST(PageBar, ClickingAnItemSwitchesPages) {
    struct Case {
        const char* name;
        int w, h;
        bool icons;
        // Rail icon items lie 72 apart, so item 2 is hit at 144 + 36 = 180; label items are 56
        // high with gaps of 4, giving 120 + 28 = 148. In the bottom bar an item is 396 / 3 = 132
        // wide plus a gap of 4, so item 2 starts at 272 and x is 332.
        float x, y;  // the centre of item 2
    } cases[] = {
        {"rail with icons", 700, 500, true, 40, 2 * 72 + 36},
        {"rail with labels", 700, 500, false, 40, 2 * (56 + 4) + 28},
        {"bottom bar with icons", 400, 600, true, 2 * (396 / 3.0f + 4) + 60, 600 - 36},
        {"bottom bar with labels", 400, 600, false, 2 * (396 / 3.0f + 4) + 60, 600 - 28},
    };
    for (const Case& c : cases) {
        Bar b(c.w, c.h);
        b.icons = c.icons;
        b.step();
        uitest::g_now += 5000000000ull;
        // Read before the click's three frames move the clock on, so a switch in the release frame
        // is stamped strictly later.
        uint64_t before = uitest::g_now;
        b.click(c.x, c.y);
        EXPECT_EQ(b.st.current, 2) << c.name;
        EXPECT_EQ(b.st.previous, 0) << c.name;
        EXPECT_GT(b.st.switchTime, (int64_t)before) << c.name;
        // Clicking the current page again changes nothing.
        int64_t t = b.st.switchTime;
        b.click(c.x, c.y);
        EXPECT_EQ(b.st.current, 2) << c.name;
        EXPECT_EQ(b.st.previous, 0) << c.name;
        EXPECT_EQ(b.st.switchTime, t) << c.name;
    }
}

TEST(PageBar, ContentSlidesOnTouchOnly) {
    Bar mouse(700, 500);
    mouse.step();
    mouse.click(40, 2 * 72 + 36);
    ASSERT_EQ(mouse.st.current, 2);
    EXPECT_FLOAT_EQ(mouse.content.x, 84);

    Bar t(700, 500);
    t.touch = true;
    t.step();
    // The tap's release switches pages: the content starts 40 to the right.
    t.click(40, 2 * 72 + 36);
    ASSERT_EQ(t.st.current, 2);
    // The stamp equals the clock of the release frame, so no time has passed yet and the offset is
    // the full 40.
    EXPECT_EQ(t.st.switchTime, (int64_t)uitest::g_now);
    EXPECT_FLOAT_EQ(t.content.x, 84 + 40);
    EXPECT_NE(t.ctx->redraw, 0);
    t.step();  // 17 ms in
    // The offset shrinks with the cube of the time left out of 200 ms: u is 0.915, its cube about
    // 0.766, so x is about 84 + 30.6.
    float u = 1 - 17.0f / 200;
    EXPECT_NEAR(t.content.x, 84 + 40 * u * u * u, 1e-3);
    t.advanceMs(300);
    t.step();
    EXPECT_FLOAT_EQ(t.content.x, 84);
    // Back to a page before the old one: from the left.
    t.click(40, 36);
    ASSERT_EQ(t.st.current, 0);
    EXPECT_EQ(t.st.previous, 2);
    EXPECT_FLOAT_EQ(t.content.x, 84 - 40);
}

TEST(PageBar, MissingArgumentsGiveTheSafeArea) {
    Harness h(700, 500);
    PageBarState st = {};
    ControlRect r[4] = {};
    h.frame([&](UiContext* c) {
        // Each of these calls lacks one thing the bar needs: the state, the labels, or any item at
        // all. No strip is taken off the window then.
        r[0] = pageBar(c, nullptr, kLabels, kIcons, 3);
        r[1] = pageBar(c, &st, nullptr, kIcons, 3);
        r[2] = pageBarLabels(c, &st, kLabels, 0);
    });
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(r[i].x, 0);
        EXPECT_FLOAT_EQ(r[i].w, 700);
        EXPECT_FLOAT_EQ(r[i].h, 500);
    }
    // Without a context there is no window size to report, so the rectangle is empty.
    r[3] = pageBar(nullptr, &st, kLabels, kIcons, 3);
    EXPECT_FLOAT_EQ(r[3].w, 0);
    EXPECT_FLOAT_EQ(r[3].h, 0);
    contextControlsFree(h.ctx);
}

TEST(PageBar, ItemInAMeasurePassNeitherClicksNorDraws) {
    Harness h(700, 500);
    int32_t clicks = 0;
    auto body = [&](UiContext* c) { clicks += pageBarItem(c, "Koti", 0xE182, 0, 0, 0, 80, 72); };
    h.frame(body);
    h.motion(40, 36);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    // The release falls into a frame where the item is only measured, so the press is used up
    // without a click. The same steps with ordinary frames below count one.
    h.frame([&](UiContext* c) {
        contextMeasureBegin(c);
        clicks += pageBarItem(c, "Koti", 0xE182, 0, 0, 0, 80, 72);
        float w, hh;
        contextMeasureEnd(c, &w, &hh);
    });
    EXPECT_EQ(clicks, 0);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(body);
    EXPECT_EQ(clicks, 1);
    contextControlsFree(h.ctx);
}
