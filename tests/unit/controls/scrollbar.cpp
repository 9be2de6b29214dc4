// Stand-alone scroll bars and the splitter: thumb arithmetic, paging,
// arrow buttons, thumb drag, wheel routing and the splitter's limits.
#include <gtest/gtest.h>

#include "controls/scrollbar.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Queues an event and mirrors press and release in the window's held-button bit, which has to stay
// set between the two for a drag to continue.
void ev(Harness& h, uint32_t type, int x, int y, float sx = 0, float sy = 0, uint32_t mods = 0) {
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.scrollX = sx;
    e.scrollY = sy;
    e.modifiers = mods;
    h.push(e);
    if (type == PLATFORM_EVENT_BUTTON_DOWN) h.win->pointerButtons |= 1u;
    if (type == PLATFORM_EVENT_BUTTON_UP) h.win->pointerButtons &= ~1u;
}

// A vertical bar over the host (0, 0, 200, 100) with content 400, view 100.
float vbar(Harness& h, ScrollBarState* s, float content = 400, float hostH = 100) {
    // Runs one frame with only the bar in it and returns the offset scrollbarInput reports. The
    // view stays 100 even when hostH is smaller, so a short host changes the bar but not the
    // scroll range.
    float r = 0;
    h.frame([&](UiContext* ctx) { r = scrollbarInput(ctx, s, 0, nullptr, 0, 0, 200, hostH, content, 100); });
    return r;
}

// Uses one frame each for motion, press and release, so the pointer is already over the target
// when the button goes down.
void click(Harness& h, ScrollBarState* s, int x, int y, float hostH = 100) {
    ev(h, PLATFORM_EVENT_MOTION, x, y);
    vbar(h, s, 400, hostH);
    ev(h, PLATFORM_EVENT_BUTTON_DOWN, x, y);
    vbar(h, s, 400, hostH);
    ev(h, PLATFORM_EVENT_BUTTON_UP, x, y);
    vbar(h, s, 400, hostH);
}

}  // namespace

// The thumb starts at offset / (content - view) of its travel. In the third row 100 * 100 / 4000 =
// 2.5 is raised to 24, leaving 76 of travel, and 1950 / 3900 puts the start at 38. Arrow buttons
// shift the start by 10 but leave the length at 25.
TEST(ControlsScrollbar, GeometryTable) {
    Harness h;
    ThemeGlobals* G = h.ctx->globals;
    struct Case {
        float buttons, hostH, content, view, offset;
        float thumbLength, thumbStart, buttonSize;
    } cases[] = {
        {0, 100, 400, 100, 0, 25, 0, 0},      // V*V/S = 25
        {0, 100, 400, 100, 300, 25, 75, 0},   // at the end
        {0, 100, 4000, 100, 1950, 24, 38, 0},  // thumb_min holds; ratio 0.5 of 76
        {0, 100, 400, 100, 999, 25, 75, 0},   // offset clamped
        {1, 100, 400, 100, 0, 25, 10, 10},    // arrow buttons take t at each end
        {1, 29, 400, 100, 0, 25, 0, 0},       // shorter than three widths: no buttons
    };
    for (const Case& c : cases) {
        // The harness is shared by all rows, so each one sets the button option itself.
        G->scrollbar_buttons = c.buttons;
        ScrollBarGeometry g;
        scrollbarGeometry(h.ctx, 0, 0, 0, 200, c.hostH, c.content, c.view, c.offset, &g);
        ASSERT_TRUE(g.present);
        EXPECT_FLOAT_EQ(g.thumbLength, c.thumbLength) << c.content << " " << c.offset;
        EXPECT_NEAR(g.thumbStart, c.thumbStart, 1e-3) << c.content << " " << c.offset;
        EXPECT_FLOAT_EQ(g.buttonSize, c.buttonSize);
        EXPECT_FLOAT_EQ(g.bar[0], 190);
    }
    // Content equal to the view gives no bar, whatever the offset says.
    ScrollBarGeometry g;
    scrollbarGeometry(h.ctx, 0, 0, 0, 200, 100, 100, 100, 40, &g);
    EXPECT_FALSE(g.present);
}

// An old offset of 50 is reset once the content fits. A null state returns 0 even though 400 of
// content would overflow.
TEST(ControlsScrollbar, ContentThatFitsGivesNoBarAndOffsetZero) {
    Harness h;
    ScrollBarState s = {50, 0, 0};
    h.frame([&](UiContext* ctx) { EXPECT_EQ(scrollbarInput(ctx, &s, 0, nullptr, 0, 0, 200, 100, 100, 100), 0); });
    EXPECT_EQ(s.offset, 0);
    EXPECT_EQ(scrollbarInput(h.ctx, nullptr, 0, nullptr, 0, 0, 200, 100, 400, 100), 0);
}

// After the first page the thumb covers 20 to 45, so y 2 is above it. With buttons on, y 95 and y
// 5 fall in the 10 pixel arrows at the ends.
TEST(ControlsScrollbar, TrackPagesAndArrowsStep) {
    Harness h;
    ScrollBarState s = {};
    click(h, &s, 195, 90);
    EXPECT_FLOAT_EQ(s.offset, 80) << "below the thumb: 80 % of the view";
    click(h, &s, 195, 2);
    EXPECT_FLOAT_EQ(s.offset, 0) << "above the thumb: back";
    h.ctx->globals->scrollbar_buttons = 1;
    click(h, &s, 195, 95);
    EXPECT_FLOAT_EQ(s.offset, 120) << "second arrow: scroll_step";
    click(h, &s, 195, 5);
    EXPECT_FLOAT_EQ(s.offset, 0) << "first arrow";
    // Too short for buttons: the same spot pages instead.
    s.offset = 0;
    // A 29 high host is too short for buttons, and y 27 lies just below the 25 long thumb, so the
    // click pages by 80.
    click(h, &s, 195, 27, 29);
    EXPECT_FLOAT_EQ(s.offset, 80);
}

// The grab point, 10 below the thumb's start, is kept during the drag. A pointer at 48 therefore
// puts the start at 38, and 300 * 38 / 75 gives an offset of 152.
TEST(ControlsScrollbar, ThumbDragFollowsThePointer) {
    Harness h;
    ScrollBarState s = {};
    ev(h, PLATFORM_EVENT_MOTION, 195, 10);
    vbar(h, &s);
    ev(h, PLATFORM_EVENT_BUTTON_DOWN, 195, 10);
    vbar(h, &s);
    EXPECT_TRUE(s.barDragging);
    EXPECT_FLOAT_EQ(s.barGrab, 10);
    EXPECT_FLOAT_EQ(s.offset, 0);
    ev(h, PLATFORM_EVENT_MOTION, 120, 48);  // off the bar sideways still drags
    vbar(h, &s);
    EXPECT_NEAR(s.offset, 300.0f * 38 / 75, 1e-3);
    ev(h, PLATFORM_EVENT_MOTION, 195, 500);
    vbar(h, &s);
    EXPECT_FLOAT_EQ(s.offset, 300);
    ev(h, PLATFORM_EVENT_BUTTON_UP, 195, 500);
    vbar(h, &s);
    EXPECT_FALSE(s.barDragging);
    EXPECT_EQ(h.ctx->activeId, 0u);
}

// The pointer is over the host rather than the bar itself, and the wheel still scrolls. A
// horizontal bar takes horizontal wheel motion, or vertical motion with Shift held.
TEST(ControlsScrollbar, WheelRouting) {
    struct Case {
        const char* name;
        int32_t horizontal;
        float sx, sy;
        uint32_t mods;
        float start, want;
    } cases[] = {
        {"vertical wheel down", 0, 0, -1, 0, 0, 120},
        {"horizontal bar, horizontal wheel", 1, 1, 0, 0, 0, 120},
        {"horizontal bar, shift and wheel up moves left", 1, 0, 1, PLATFORM_MOD_SHIFT, 200, 80},
        {"horizontal bar ignores a plain vertical wheel", 1, 0, 1, 0, 200, 200},
    };
    for (const Case& c : cases) {
        Harness h;
        ScrollBarState s = {c.start, 0, 0};
        ev(h, PLATFORM_EVENT_MOTION, 50, 50);
        // Handles the motion first, so the pointer is in place when the wheel event arrives.
        h.frame();
        ev(h, PLATFORM_EVENT_SCROLL, 50, 50, c.sx, c.sy, c.mods);
        float left = -1;
        h.frame([&](UiContext* ctx) {
            scrollbarInput(ctx, &s, c.horizontal, nullptr, 0, 0, 200, 100, 400, 100);
            // The ignored case reads the vertical delta alone, which must survive; the others add
            // both axes, which must come to 0.
            left = c.horizontal && c.sx == 0 && !c.mods ? ctx->wheelY : ctx->wheelX + ctx->wheelY;
        });
        EXPECT_FLOAT_EQ(s.offset, c.want) << c.name;
        if (c.want != c.start) EXPECT_EQ(left, 0) << c.name << ": the delta is consumed";
        else EXPECT_NE(left, 0) << c.name << ": the delta stays for others";
    }
}

// Measured from the right, the width is 800 minus the pointer's x, which is why the harness is 800
// wide; measured from the left it is x itself. Both are limited to 100..400.
TEST(ControlsScrollbar, SplitterClampsAndMeasuresFromEitherEdge) {
    struct Case {
        float fromLeft;
        int to;
        float want;
    } cases[] = {
        {0, 600, 200},  // 800 - 600
        {0, 750, 100},  // 50, clamped up to the minimum
        {0, 100, 400},  // 700, clamped down to the maximum
        {1, 250, 250},
        {1, 20, 100},
    };
    for (const Case& c : cases) {
        Harness h(800, 600);
        float width = 300;
        ControlId id = 99;
        // The returned width is passed back in on the next frame, so an idle splitter has to
        // return it unchanged.
        auto body = [&](UiContext* ctx) { width = splitterDrag(ctx, id, 300, 0, 600, width, c.fromLeft, 100, 400); };
        ev(h, PLATFORM_EVENT_MOTION, 301, 50);
        h.frame(body);
        EXPECT_EQ(h.ctx->cursorApp, 3) << "hovering shows the horizontal-resize pointer";
        ev(h, PLATFORM_EVENT_BUTTON_DOWN, 301, 50);
        h.frame(body);
        // The press was at 301 and the bar is at 300, but the result follows the pointer alone: x
        // 600 gives exactly 200.
        ev(h, PLATFORM_EVENT_MOTION, c.to, 50);
        h.frame(body);
        EXPECT_FLOAT_EQ(width, c.want) << c.fromLeft << " " << c.to;
        ev(h, PLATFORM_EVENT_BUTTON_UP, c.to, 50);
        h.frame(body);
        EXPECT_EQ(h.ctx->activeId, 0u);
        // Released: moving no longer changes the width.
        float kept = width;
        // A drag still running would give 300 from the right or 400 from the left here, and
        // neither equals the width kept in the matching cases.
        ev(h, PLATFORM_EVENT_MOTION, 500, 50);
        h.frame(body);
        EXPECT_FLOAT_EQ(width, kept);
    }
}
