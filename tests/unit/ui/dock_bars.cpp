// Dragging the bars of a dock's splits and of the side areas on the
// headless layer.
#include <gtest/gtest.h>

#include "platform_test.h"
#include "extras/dock.h"
#include "ui/context.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Drags splitter bars with simulated pointer events and checks the sizes that result. Each frame
// handles bar input before it lays out, so a press is tested against the rectangles of the
// previous frame; that is why a plain frame runs before the first press. A drag then lasts over
// several frames, held in dock.dragged or sides.draggedSide until the button is released.
PanelDesc named(const char* name, float maxWidth) {
    PanelDesc d = {};
    d.name = name;
    d.maxWidth = maxWidth;
    return d;
}

PanelDesc g_p = named("p", 0);
PanelDesc g_q = named("q", 0);
// The 200 is what stops the bar in the split test; the 0 of the other two panels sets no maximum.
PanelDesc g_capped = named("capped", 200);

DockNode* leafWith(const PanelDesc* panel) {
    TabStack* stack = tabStackNew();
    tabStackAdd(stack, panel, nullptr, panel->name);
    return dockLeafNew(stack);
}

struct Bars : ::testing::Test {
    Harness h{1000, 600};
    void SetUp() override {
        if (!panelFind("p"))
            for (PanelDesc* d : {&g_p, &g_q, &g_capped}) panelRegister(d);
        // A panel drag is global state, and one left running would keep the bars from taking
        // presses.
        panelDragReset();
    }
    template <typename F>
    void dragTo(float x, float y, F each) {
        // Positions are cut to whole pixels, and the dock sees the move only through the frame
        // that follows. The button state is left as it is, so this also moves without dragging.
        h.motion((int)x, (int)y);
        h.frame(each);
    }
};

TEST_F(Bars, SplitBarFollowsThePointerWithinItsLimits) {
    Dock dock;
    dockInit(&dock, 1);
    DockNode* root = dockSplitNew(DOCK_SPLIT_H, leafWith(&g_capped), leafWith(&g_q), 0.5f);
    // A size in pixels wins over the ratio: 0.5 of 800 would come to roughly 400, yet the first
    // child is laid out 150 wide.
    root->size = 150;
    dockSetRoot(&dock, root);
    const float g = dockGap(contextGlobals(h.ctx));
    auto frame = [&](UiContext* ctx) {
        dockSplitterInput(&dock, ctx);
        dockFrame(&dock, ctx, 0, 0, 800, 400);
        dockDrawSplitters(&dock, ctx);
    };
    h.frame(frame);
    ASSERT_FLOAT_EQ(root->a->rect[2], 150);
    // The bar fills the gap after the first child, so its middle is at 150 + g / 2. Grabbed there,
    // a move to 120 + g / 2 gives a size of 120.
    dragTo(150 + g / 2, 200, frame);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(frame);
    ASSERT_EQ(dock.dragged, root);
    dragTo(120 + g / 2, 200, frame);
    EXPECT_FLOAT_EQ(root->size, 120);
    // Past child a's maximum the bar stops there.
    dragTo(700, 200, frame);
    EXPECT_FLOAT_EQ(root->size, 200);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(frame);
    EXPECT_EQ(dock.dragged, nullptr);
    // While a panel drag runs the bars take no presses.
    dragTo(200 + g / 2, 200, frame);
    panelDragBegin(h.ctx, root->b->stack, 0, 0, 0, -1, root->b->rect, nullptr);
    ASSERT_TRUE(panelDragActive());
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(frame);
    EXPECT_EQ(dock.dragged, nullptr);
    panelDragReset();
    dockClear(&dock);
}

TEST_F(Bars, SideBarKeepsTheCentre) {
    Dock left, right;
    dockInit(&left, 0);
    dockInit(&right, 0);
    dockSetRoot(&left, leafWith(&g_p));
    dockSetRoot(&right, leafWith(&g_q));
    DockSides sides;
    dockSidesInit(&sides, &left, &right, nullptr);
    auto frame = [&](UiContext* ctx) {
        dockSidesSplitterInput(&sides, ctx);
        float l[4], c[4], r[4];
        sides.area[0] = 0;
        sides.area[1] = 0;
        sides.area[2] = 1000;
        sides.area[3] = 600;
        dockSidesLayout(&sides, ctx, l, c, r, nullptr, 0, 0, 1000, 600);
        // Only the outer columns hold docks; the centre rectangle matters just for the room it
        // must keep.
        dockFrame(&left, ctx, l[0], l[1], l[2], l[3]);
        dockFrame(&right, ctx, r[0], r[1], r[2], r[3]);
        dockSidesDrawSplitters(&sides, ctx);
    };
    h.frame(frame);
    const float g = dockGap(contextGlobals(h.ctx));
    // Two gaps part the three columns and are taken off before the fraction applies: with a gap of
    // 4, 0.2 * 992 = 198.4.
    ASSERT_FLOAT_EQ(left.rect[2], 0.2f * (1000 - 2 * g));
    dragTo(left.rect[2] + g / 2, 300, frame);
    EXPECT_EQ(dockSidesSplitterAt(&sides, left.rect[2] + g / 2, 300, g), 1u);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(frame);
    ASSERT_EQ(sides.draggedSide, 1u);
    // Dragged to the far right: the centre keeps 100 pixels beside the right column.
    dragTo(990, 300, frame);
    h.frame(frame);
    EXPECT_FLOAT_EQ(sides.leftWidth, 1000 - 2 * g - right.rect[2] - 100);
    // And to the far left: the left column keeps its minimum.
    dragTo(5, 300, frame);
    EXPECT_FLOAT_EQ(sides.leftWidth, contextGlobals(h.ctx)->dock_min_panel);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(frame);
    EXPECT_EQ(sides.draggedSide, 0u);
    dockClear(&left);
    dockClear(&right);
}

}  // namespace
