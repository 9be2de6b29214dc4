// Popup list kit: placement below, above, beside and as a bottom sheet;
// wheel and touch scrolling; scrolling a row into view; the overlay that
// blocks controls beneath a popup.
#include <gtest/gtest.h>

#include "controls/behavior.h"
#include "controls/popup_list.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Builds a drop-down request with 20-pixel rows and 4 pixels of padding at each end. The 100
// visible rows allow 4 + 100 * 20 + 4 = 2008 pixels, more than the content heights used here, so
// the window or the content sets the height until a test lowers visibleRows. mode, minWidth and
// maxWidth stay zero.
PopupRequest request(float ax, float ay, float aw, float ah, float width, float content) {
    PopupRequest q = {};
    q.anchorX = ax;
    q.anchorY = ay;
    q.anchorW = aw;
    q.anchorH = ah;
    q.width = width;
    q.contentHeight = content;
    q.rowHeight = 20;
    q.padTop = q.padBottom = 4;
    q.visibleRows = 100;
    return q;
}

// Queues one pointer event and updates the window's held-button mask to match. The mask changes at
// once, not when a frame reads the queue, so a press and its release need a frame between them.
// Kind 0 stands for the mouse and 3 for touch in these tests.
void pointer(Harness& h, uint32_t type, int x, int y, uint32_t kind = 0) {
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.deviceKind = kind;
    h.push(e);
    if (type == PLATFORM_EVENT_BUTTON_DOWN) h.win->pointerButtons |= 1u;
    if (type == PLATFORM_EVENT_BUTTON_UP) h.win->pointerButtons &= ~1u;
}

}  // namespace

// The expected numbers follow from the room on each side of the anchor. With the anchor at y 250
// to 270 in a 600-pixel window there are 330 below and 250 above, so content of 1000 is cut to 330
// and starts at 270. In the 30-pixel window neither side holds the minimum of 20 + 4 + 4 = 28, so
// the list covers its anchor and ends at the window's edge, at y = 30 - 28 = 2.
TEST(PopupList, DropDownPlacementTable) {
    struct Case {
        const char* name;
        int winW, winH;
        PopupRequest q;
        float x, y, w, h;
    } cases[] = {
        {"fits below", 800, 600, request(100, 100, 50, 20, 150, 100), 100, 120, 150, 100},
        {"goes above when only that fits", 800, 600, request(100, 530, 50, 20, 150, 100), 100, 430, 150, 100},
        {"larger side below shrinks to its room", 800, 600, request(10, 250, 50, 20, 150, 1000), 10, 270, 150, 330},
        {"larger side above shrinks to its room", 800, 600, request(10, 400, 50, 20, 150, 1000), 10, 0, 150, 400},
        {"never below one row and paddings", 200, 30, request(10, 10, 50, 10, 150, 100), 10, 2, 150, 28},
        {"wider than the window is narrowed", 300, 600, request(50, 10, 20, 20, 500, 40), 0, 30, 300, 40},
        {"pushed off the right edge moves left, its border and shadow inside", 800, 600,
         request(700, 10, 20, 20, 200, 40), 800 - POPUP_EDGE_MARGIN - 200, 30, 200, 40},
        {"just short of the right edge moves in as far", 800, 600, request(595, 10, 20, 20, 200, 40),
         800 - POPUP_EDGE_MARGIN - 200, 30, 200, 40},
        {"as wide as the window leaves no room to keep", 200, 600, request(50, 10, 20, 20, 200, 40), 0, 30, 200, 40},
        {"nearly as wide shares the room on both sides", 210, 600, request(50, 10, 20, 20, 200, 40), 5, 30, 200, 40},
    };
    for (const Case& c : cases) {
        // A new harness per case gives each one its own window size and no state from the case
        // before.
        Harness h(c.winW, c.winH);
        PopupFrame f = {};
        h.frame([&](UiContext* ctx) { popupPlace(ctx, &c.q, &f); });
        EXPECT_FLOAT_EQ(f.x, c.x) << c.name;
        EXPECT_FLOAT_EQ(f.y, c.y) << c.name;
        EXPECT_FLOAT_EQ(f.w, c.w) << c.name;
        EXPECT_FLOAT_EQ(f.h, c.h) << c.name;
        // In a drop-down the scrolling view is the whole frame, paddings included.
        EXPECT_FLOAT_EQ(f.viewTop, f.y) << c.name;
        EXPECT_FLOAT_EQ(f.viewHeight, f.h) << c.name;
        EXPECT_EQ(f.sheet, 0) << c.name;
    }
}

TEST(PopupList, WidthLimitsAndVisibleRows) {
    Harness h;
    PopupFrame f = {};
    PopupRequest q = request(0, 0, 10, 10, 50, 1000);
    q.minWidth = 120;
    q.visibleRows = 3;
    h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    EXPECT_FLOAT_EQ(f.w, 120);
    // Three rows and the two paddings make 68, well short of the content's 1000, so the row limit
    // decides.
    EXPECT_FLOAT_EQ(f.h, 4 + 3 * 20 + 4);
    q.width = 500;
    q.maxWidth = 300;
    q.visibleRows = 0;  // the theme's menu_max_visible
    h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    // minWidth is still 120 here. The requested 500 is above both limits, and the upper one cuts
    // it.
    EXPECT_FLOAT_EQ(f.w, 300);
    EXPECT_FLOAT_EQ(f.h, 8 + h.ctx->globals->menu_max_visible * 20);
}

// Mode 1 puts the list beside the anchor with their tops level. The first anchor ends at 100 + 80
// = 180, and 180 + 120 = 300 fits into 400, so the list opens on the right.
TEST(PopupList, SideListOpensLeftWhenRightDoesNotFit) {
    Harness h(400, 300);
    PopupFrame f = {};
    PopupRequest q = request(100, 50, 80, 20, 120, 100);
    q.mode = 1;
    h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    EXPECT_FLOAT_EQ(f.x, 180);
    EXPECT_FLOAT_EQ(f.y, 50);
    q.anchorX = 300;
    q.anchorY = 250;  // also pushed up
    h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    // On the right the list would end at 380 + 120 = 500, so it goes to 300 - 120 = 180. Its
    // bottom would be at 250 + 100 = 350, so it moves up to 300 - 100 = 200.
    EXPECT_FLOAT_EQ(f.x, 180);
    EXPECT_FLOAT_EQ(f.y, 200);
    q.anchorX = 50;  // left of the anchor would be negative
    q.width = 360;
    h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    // Neither side has room for 360, since the right would end at 490 and the left would start at
    // -310. The left position is limited to the window's edge.
    EXPECT_FLOAT_EQ(f.x, 0);
}

TEST(PopupList, WheelScrollsThreeRowsOnlyOverTheList) {
    Harness h;
    PopupFrame f = {};
    PopupRequest q = request(100, 100, 50, 20, 150, 1000);
    q.visibleRows = 5;
    // Read inside the frame, after popupPlace, to show whether the list took the wheel movement or
    // left it for other controls.
    float after = 0;
    PlatformEvent wheel = {};
    wheel.type = PLATFORM_EVENT_SCROLL;
    wheel.scrollY = -1;
    pointer(h, PLATFORM_EVENT_MOTION, 500, 500);  // outside
    h.push(wheel);
    h.frame([&](UiContext* ctx) {
        popupPlace(ctx, &q, &f);
        after = contextScrollY(ctx);
    });
    EXPECT_FLOAT_EQ(f.scroll, 0);
    EXPECT_FLOAT_EQ(after, -1);  // left for what lies beneath
    // The list covers y 120 to 228, as five rows and the paddings make 108, so this point lies
    // inside it.
    pointer(h, PLATFORM_EVENT_MOTION, 120, 150);
    h.push(wheel);
    h.frame([&](UiContext* ctx) {
        popupPlace(ctx, &q, &f);
        after = contextScrollY(ctx);
    });
    // One notch moves three rows of 20 pixels, and the movement is then used up.
    EXPECT_FLOAT_EQ(f.scroll, 60);
    EXPECT_FLOAT_EQ(after, 0);
    // Limited at the end of the content.
    wheel.scrollY = -100;
    h.push(wheel);
    h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    // A hundred notches would ask for 6000 pixels. The scroll stops where the content's end meets
    // the view's end, at 1000 - 108 = 892.
    EXPECT_FLOAT_EQ(f.scroll, 1000 - f.viewHeight);
}

TEST(PopupList, TouchScrollsPastTheSlopFromThePressPoint) {
    Harness h;
    PopupFrame f = {};
    PopupRequest q = request(100, 100, 50, 20, 150, 1000);
    q.visibleRows = 5;
    int32_t moved = 0;
    // popupPlace comes first because popupTouchScroll works on the frame it has just filled. The
    // same PopupFrame must be passed every time, as it carries the scroll position and the
    // tracking flag from one frame to the next.
    auto body = [&](UiContext* ctx) {
        popupPlace(ctx, &q, &f);
        moved = popupTouchScroll(ctx, &f);
    };
    pointer(h, PLATFORM_EVENT_MOTION, 120, 180, 3);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 120, 180, 3);
    h.frame(body);
    EXPECT_EQ(f.touchTracking, 1);
    pointer(h, PLATFORM_EVENT_MOTION, 120, 174, 3);  // 6 < touch_slop
    h.frame(body);
    EXPECT_EQ(moved, 0);
    EXPECT_FLOAT_EQ(f.scroll, 0);
    pointer(h, PLATFORM_EVENT_MOTION, 120, 150, 3);  // 30 up from the press
    h.frame(body);
    EXPECT_EQ(moved, 1);
    // The distance is taken from the press at 180, so 180 - 150 gives 30. Neither the slop nor the
    // earlier move to 174 is subtracted.
    EXPECT_FLOAT_EQ(f.scroll, 30);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 120, 150, 3);
    h.frame(body);
    EXPECT_EQ(f.touchTracking, 0);
    EXPECT_EQ(moved, 1);  // stays set until the next press
    // A mouse never scrolls this way.
    pointer(h, PLATFORM_EVENT_MOTION, 120, 150, 0);
    h.frame(body);
    EXPECT_EQ(moved, 0);
}

TEST(PopupList, BottomSheetSlidesInAgainAfterAGap) {
    Harness h(360, 640);
    PopupFrame f = {};
    PopupRequest q = request(10, 10, 50, 20, 150, 1000);
    pointer(h, PLATFORM_EVENT_MOTION, 20, 20, 3);
    for (int i = 0; i < 3; i++) h.frame();  // the size class becomes known
    h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    ASSERT_EQ(f.sheet, 1);
    // The content is higher than the sheet may be, so the sheet gets 60 percent of the window, 384
    // of 640 pixels.
    float s = 0.6f * 640;
    EXPECT_FLOAT_EQ(f.h, s);
    EXPECT_FLOAT_EQ(f.w, 360);
    // The slide starts 16 pixels below the window's lower edge, at 656, and ends at 640 - 384 =
    // 256.
    EXPECT_FLOAT_EQ(f.y, 640 - s + s + 16);  // not yet moved in
    float y1 = f.y;
    h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    EXPECT_LT(f.y, y1);
    for (int i = 0; i < 20; i++) h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    EXPECT_FLOAT_EQ(f.y, 640 - s);
    // A frame without the sheet, then it slides in again.
    h.frame();
    h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    EXPECT_FLOAT_EQ(f.y, 640 - s + s + 16);
    // A drop-down with a mouse stays a drop-down on the same window.
    pointer(h, PLATFORM_EVENT_MOTION, 20, 20, 0);
    h.frame([&](UiContext* ctx) { popupPlace(ctx, &q, &f); });
    EXPECT_EQ(f.sheet, 0);
}

// Row positions are window coordinates with the current scroll already applied. The view spans 100
// to 200, so a row at 250 to 270 needs 70 more, and a later row at 60 is 40 above the top and
// takes the scroll from 70 back to 30. Results are held between 0 and 500 - 100 = 400.
TEST(PopupList, ScrollToRowMovesTheLeastAmount) {
    PopupFrame f = {};
    f.viewTop = 100;
    f.viewHeight = 100;
    f.contentHeight = 500;
    popupScrollToRow(&f, 250, 20);  // 70 below the view's end
    EXPECT_FLOAT_EQ(f.scroll, 70);
    popupScrollToRow(&f, 150, 20);  // inside: unchanged
    EXPECT_FLOAT_EQ(f.scroll, 70);
    popupScrollToRow(&f, 60, 20);
    EXPECT_FLOAT_EQ(f.scroll, 30);
    popupScrollToRow(&f, -1000, 20);
    EXPECT_FLOAT_EQ(f.scroll, 0);
    popupScrollToRow(&f, 5000, 20);
    EXPECT_FLOAT_EQ(f.scroll, 400);
    EXPECT_TRUE(popupRowVisible(&f, 150, 20));
    // A row that starts exactly at the view's end, 100 + 100, does not count as visible.
    EXPECT_FALSE(popupRowVisible(&f, 200, 20));
    OverlayRect r = {10, 10, 20, 20};
    EXPECT_TRUE(popupRectContains(&r, 10, 10));
    // The left and top edges belong to the rectangle, the right and bottom ones do not: 10 + 20 =
    // 30 is already outside.
    EXPECT_FALSE(popupRectContains(&r, 30, 15));
}

TEST(PopupList, OverlayBlocksControlsBeneathOnTheNextFrame) {
    Harness h;
    ControlId id = 77;
    int32_t clicks = 0;
    auto body = [&](UiContext* ctx, bool overlay) {
        // The control runs before the overlay is added, as a control beneath a popup would, so
        // only an overlay from the frame before can block it.
        clicks += controlBehavior(ctx, id, ControlRect{10, 10, 100, 30}, 1, 0, CONTROL_CLICK_ON_RELEASE, nullptr);
        if (overlay) contextOverlayAdd(ctx, 0, 0, 200, 200);
    };
    pointer(h, PLATFORM_EVENT_MOTION, 20, 20);
    h.frame([&](UiContext* ctx) { body(ctx, true); });
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 20, 20);
    h.frame([&](UiContext* ctx) { body(ctx, true); });
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 20, 20);
    h.frame([&](UiContext* ctx) { body(ctx, true); });
    EXPECT_EQ(clicks, 0);
    // This frame still sees the overlay added by the last one. It has to pass before the press
    // below, or that press would be blocked too.
    h.frame([&](UiContext* ctx) { body(ctx, false); });
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 20, 20);
    h.frame([&](UiContext* ctx) { body(ctx, false); });
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 20, 20);
    h.frame([&](UiContext* ctx) { body(ctx, false); });
    EXPECT_EQ(clicks, 1);
}
