// Dragging tabs on the headless layer with a small host of windows: the
// press, the 8-pixel tear-off, the torn-off window's size, drops, the close
// glyph, cancelling and the host's close and re-dock calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ui/window_mgr.h"
#include "platform_test.h"
#include "extras/dock.h"
#include "ui/context.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

PanelDesc named(const char* name, uint32_t flags) {
    PanelDesc d = {};
    d.name = name;
    d.flags = flags;
    return d;
}

int g_freed = 0;
void countFree(void* data) {
    g_freed++;
    free(data);
}

PanelDesc g_one = named("one", PANEL_DRAGGABLE | PANEL_CLOSEABLE);
PanelDesc g_two = named("two", PANEL_DRAGGABLE | PANEL_CLOSEABLE);
PanelDesc g_three = named("three", PANEL_DRAGGABLE);
PanelDesc g_fixed = named("fixed", 0);

// The host's windows: each shows one stack.
constexpr int HOST_WINDOWS = 4;
struct FakeHost {
    TabStack* stacks[HOST_WINDOWS];
    int open[HOST_WINDOWS];
    int handles[HOST_WINDOWS];
    int32_t width, height, x, y;
    int created, closed, moved;
    bool failCreate;
} g_host;

int32_t hostCreate(const char*, int32_t w, int32_t h, TabStack* stack, int32_t x, int32_t y) {
    if (g_host.failCreate) return -1;
    for (int i = 0; i < HOST_WINDOWS; i++) {
        if (g_host.open[i]) continue;
        g_host.open[i] = 1;
        g_host.stacks[i] = stack;
        g_host.width = w;
        g_host.height = h;
        g_host.x = x;
        g_host.y = y;
        g_host.created++;
        return i;
    }
    return -1;
}
void* hostHandle(int32_t i) { return i >= 0 && i < HOST_WINDOWS && g_host.open[i] ? &g_host.handles[i] : nullptr; }
TabStack* hostStack(int32_t i) { return i >= 0 && i < HOST_WINDOWS && g_host.open[i] ? g_host.stacks[i] : nullptr; }
DockCloseValues hostCloseFirst(int32_t, int32_t) { return {1, 2}; }
void hostCloseSecond(int32_t i, uint64_t a, uint64_t b) {
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    g_host.open[i] = 0;
    g_host.stacks[i] = nullptr;  // the stack went into a dock or was freed
    g_host.closed++;
}
void hostMove(int32_t, int32_t x, int32_t y) {
    g_host.x = x;
    g_host.y = y;
    g_host.moved++;
}
void hostOrigin(int32_t* x, int32_t* y) { *x = *y = 0; }

struct Drag : ::testing::Test {
    Harness h{800, 600};
    App app = {};
    Dock dock;   // one | two side by side, each in its own leaf
    Dock other;  // three alone, below
    DockNode* left = nullptr;

    void SetUp() override {
        if (!panelFind("one")) {
            for (PanelDesc* d : {&g_one, &g_two, &g_three, &g_fixed}) panelRegister(d);
            g_one.freeData = countFree;
        }
        for (PanelDesc* d : {&g_one, &g_two, &g_three, &g_fixed}) panelSetVisible(d, 1);
        g_host = {};
        g_freed = 0;
        DockHost host = {hostCreate, hostCloseSecond, hostHandle, hostStack, hostCloseFirst, nullptr,
                         hostMove,   hostOrigin,      1};
        dockHostSet(&host);
        panelDragReset();
        dockPlacesReset();
        app.windows[0] = h.ctx;
        app.count = 1;
        dockInit(&dock, 1);
        left = leaf(&g_one, malloc(8));
        tabStackAdd(left->stack, &g_fixed, nullptr, "fixed");
        dockSetRoot(&dock, dockSplitNew(DOCK_SPLIT_H, left, leaf(&g_two, nullptr), 0.5f));
        dockInit(&other, 1);
        dockSetRoot(&other, leaf(&g_three, nullptr));
        layout();
    }
    void TearDown() override {
        panelDragReset();
        for (int i = 0; i < HOST_WINDOWS; i++) tabStackFree(g_host.stacks[i]);
        dockClear(&dock);
        dockClear(&other);
        dockHostSet(nullptr);
    }
    static DockNode* leaf(const PanelDesc* panel, void* data) {
        TabStack* stack = tabStackNew();
        tabStackAdd(stack, panel, data, panel->name);
        return dockLeafNew(stack);
    }
    void layout() {
        h.frame([&](UiContext* ctx) {
            dockFrame(&dock, ctx, 0, 0, 800, 300);
            dockFrame(&other, ctx, 0, 300, 800, 300);
        });
    }
    // A left press at (x, y) passed through the dock's input, as a frame does.
    void press(Dock* d, int x, int y) {
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame();
        h.motion(x, y);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.frame([&](UiContext* ctx) {
            dockFrame(&dock, ctx, 0, 0, 800, 300);
            dockFrame(&other, ctx, 0, 300, 800, 300);
            dockSplitterInput(d, ctx);
        });
    }
    void update(int x, int y, int held) { panelDragUpdate(&app, &dock, &other, nullptr, x, y, held); }
    // The right leaf's only tab pulled 20 pixels away: a torn-off window.
    void tearOffRight() {
        int x, y;
        tabCentre(dock.root->b, 0, &x, &y);
        press(&dock, x, y);
        update(x + 20, y, 1);
    }
    // The middle of the tab of stack index i in a leaf.
    void tabCentre(DockNode* n, int32_t i, int* x, int* y) {
        float r[4];
        tabRect(n->stack, h.ctx, i, n->rect[0], n->rect[1], n->rect[2], n->rect[3], r);
        *x = (int)(r[0] + r[2] / 2 > 0 ? r[0] + 4 : 0);
        *y = (int)(r[1] + r[3] / 2);
    }
};

TEST_F(Drag, WobbleActivatesAndEightPixelsTearOff) {
    int x, y;
    left->stack->active = 1;
    tabCentre(left, 0, &x, &y);
    press(&dock, x, y);
    ASSERT_EQ(panelDragState(), 1);
    EXPECT_EQ(left->stack->active, 0);
    update(x + 7, y, 1);
    EXPECT_EQ(panelDragState(), 1);
    update(x + 7, y, 0);
    EXPECT_EQ(panelDragState(), 0);
    EXPECT_EQ(g_host.created, 0);
    // 8 pixels: it leaves in a window of its own.
    press(&dock, x, y);
    ASSERT_EQ(panelDragState(), 1);
    update(x, y + 8, 1);
    ASSERT_EQ(panelDragState(), 2);
    ASSERT_EQ(g_host.created, 1);
    EXPECT_EQ(panelDragWindow(), 0);
    EXPECT_EQ(left->stack->count, 1);
    EXPECT_STREQ(g_host.stacks[0]->tabs[0].title, "one");
    EXPECT_EQ(g_freed, 0);  // the data went with the tab
    // The window sits so that the pointer holds it where the tab was pressed.
    float r[4];
    tabRect(left->stack, h.ctx, 0, left->rect[0], left->rect[1], left->rect[2], left->rect[3], r);
    EXPECT_EQ(g_host.x, x - (int)(x - r[0]));
    EXPECT_EQ(g_host.width, (int)left->rect[2]);
    EXPECT_EQ(g_host.height, (int)left->rect[3]);
    // Held over the other dock: a preview; released there: a tab of three.
    update(400, 450, 1);
    EXPECT_GT(g_host.moved, 0);
    float preview[4];
    panelDragPreview(preview);
    EXPECT_FLOAT_EQ(preview[1], 300);
    EXPECT_FLOAT_EQ(preview[3], 300);
    update(400, 450, 0);
    EXPECT_EQ(panelDragState(), 0);
    EXPECT_EQ(g_host.closed, 1);
    TabStack* target = other.root->stack;
    ASSERT_EQ(target->count, 2);
    EXPECT_STREQ(target->tabs[1].title, "one");
    EXPECT_EQ(target->active, 1);
    EXPECT_NE(target->tabs[1].data, nullptr);
}

TEST_F(Drag, OnlyTabLeavesItsLeafAndTheSplitCollapses) {
    tearOffRight();
    ASSERT_EQ(panelDragState(), 2);
    EXPECT_EQ(dock.root, left);  // the split became its remaining child
    // Released outside every dock: the window stays, the drag ends.
    update(-50, -50, 0);
    EXPECT_EQ(panelDragState(), 0);
    EXPECT_EQ(g_host.open[0], 1);
    EXPECT_EQ(g_host.closed, 0);
    // The host's re-dock puts it back into a dock.
    ASSERT_EQ(panelWindowRedock(&app, &other, 0), 1);
    EXPECT_EQ(g_host.open[0], 0);
    EXPECT_TRUE(dockHasPanel(&other, "two"));
}

TEST_F(Drag, WindowSizeIsBounded) {
    struct Case {
        float scale;
        float width, height;  // the leaf in logical pixels
        int32_t expectW, expectH;
    } cases[] = {{1, 100, 60, 160, 120}, {4, 400, 300, 1280, 800}, {1, 396, 300, 396, 300}};
    for (const Case& c : cases) {
        DockHost host = {hostCreate, hostCloseSecond, hostHandle, hostStack, hostCloseFirst, nullptr,
                         hostMove,   hostOrigin,      c.scale};
        dockHostSet(&host);
        dock.root->size = c.width;
        h.frame([&](UiContext* ctx) { dockFrame(&dock, ctx, 0, 0, c.width * 2 + 4, c.height); });
        int x, y;
        int32_t one = strcmp(left->stack->tabs[0].title, "one") ? 1 : 0;  // a cancel puts it at the end
        tabCentre(left, one, &x, &y);
        h.motion(x, y);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.frame([&](UiContext* ctx) {
            dockFrame(&dock, ctx, 0, 0, c.width * 2 + 4, c.height);
            dockSplitterInput(&dock, ctx);
        });
        ASSERT_EQ(panelDragState(), 1) << c.scale << " " << c.width << " " << x << "," << y;
        update(x + 30, y, 1);
        ASSERT_EQ(panelDragState(), 2);
        EXPECT_EQ(g_host.width, c.expectW) << c.scale << " " << c.width;
        EXPECT_EQ(g_host.height, c.expectH) << c.scale << " " << c.height;
        ASSERT_EQ(panelDragCancel(&app, &dock, &other, nullptr), 1);  // back where it came from
        EXPECT_EQ(left->stack->count, 2);
        EXPECT_STREQ(left->stack->tabs[left->stack->active].title, "one");
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame();
    }
}

TEST_F(Drag, WindowWhosePanelsFindNoPlaceStaysOpen) {
    tearOffRight();
    ASSERT_EQ(panelDragState(), 2);
    update(-50, -50, 0);
    ASSERT_EQ(g_host.open[0], 1);
    // A dock whose only leaf holds an empty stack has no place for tabs.
    Dock barren;
    dockInit(&barren, 1);
    dockSetRoot(&barren, dockLeafNew(tabStackNew()));
    h.frame([&](UiContext* ctx) { dockFrame(&barren, ctx, 0, 0, 300, 300); });
    EXPECT_EQ(panelWindowRedock(&app, &barren, 0), 0);
    EXPECT_EQ(g_host.open[0], 1);
    EXPECT_EQ(g_host.closed, 0);
    ASSERT_NE(g_host.stacks[0], nullptr);
    EXPECT_STREQ(g_host.stacks[0]->tabs[0].title, "two");
    EXPECT_EQ(panelDragState(), 0);
    // A placeholder leaf without a stack takes the window's stack as it is.
    Dock placeholder;
    dockInit(&placeholder, 1);
    dockSetRoot(&placeholder, dockLeafNew(nullptr));
    h.frame([&](UiContext* ctx) { dockFrame(&placeholder, ctx, -150, -150, 300, 300); });  // (0, 0) in its middle
    TabStack* stack = g_host.stacks[0];
    EXPECT_EQ(panelWindowDockBack(&app, &placeholder, 0), 1);
    EXPECT_EQ(placeholder.root->stack, stack);
    EXPECT_EQ(g_host.open[0], 0);
    dockClear(&barren);
    dockClear(&placeholder);
}

TEST_F(Drag, FailedWindowLeavesTheTab) {
    g_host.failCreate = true;
    int x, y;
    tabCentre(left, 0, &x, &y);
    void* data = left->stack->tabs[0].data;
    press(&dock, x, y);
    update(x + 30, y, 1);
    EXPECT_EQ(panelDragState(), 0);
    ASSERT_EQ(left->stack->count, 2);
    EXPECT_EQ(left->stack->tabs[0].data, data);
    EXPECT_EQ(g_freed, 0);
}

TEST_F(Drag, CloseGlyphClickHidesAndDragTearsOff) {
    int x, y;
    DockNode* right = dock.root->b;
    TabLayout layout[TAB_STRIP_MAX];
    ASSERT_EQ(tabStripLayout(right->stack, h.ctx, layout, right->rect[0], right->rect[1], right->rect[2],
                             right->rect[3]),
              1);
    x = (int)std::ceil(layout[0].closeX - 2);
    y = (int)(layout[0].y + layout[0].height / 2);
    press(&dock, x, y);
    ASSERT_EQ(panelDragState(), 1);
    update(x + 3, y, 0);  // a click
    EXPECT_EQ(panelDragState(), 0);
    EXPECT_EQ(panelIsVisible(&g_two), 0u);
    EXPECT_EQ(right->stack->count, 1);  // the tab stays for when it is shown again
    char anchor[DOCK_TITLE_SIZE];
    int32_t placement = -1;
    ASSERT_EQ(dockPlaceGet("two", anchor, sizeof anchor, &placement), 1);
    EXPECT_STREQ(anchor, "one");
    EXPECT_EQ(placement, 2);
    // From the close glyph, 8 pixels away is a tear-off.
    panelSetVisible(&g_two, 1);
    press(&dock, x, y);
    update(x, y + 9, 1);
    EXPECT_EQ(panelDragState(), 2);
    EXPECT_EQ(panelIsVisible(&g_two), 1u);
    // Closing the torn-off window hides its panels and frees their data.
    panelDragReset();
    ASSERT_EQ(panelWindowClose(&app, 0), 1);
    EXPECT_EQ(panelIsVisible(&g_two), 0u);
    EXPECT_EQ(g_host.closed, 1);
}

TEST_F(Drag, NotDraggableAndSecondPressAreIgnored) {
    int x, y;
    tabCentre(left, 1, &x, &y);
    press(&dock, x, y);
    EXPECT_EQ(panelDragState(), 0);
    // An override that takes DRAGGABLE away counts like the declared flags.
    panelFlagsOverride("one", PANEL_DRAGGABLE, 0);
    tabCentre(left, 0, &x, &y);
    press(&dock, x, y);
    EXPECT_EQ(panelDragState(), 0);
    panelFlagsReset();
    press(&dock, x, y);
    ASSERT_EQ(panelDragState(), 1);
    // A second press while one runs is ignored: "one" still tears off.
    panelDragBegin(h.ctx, dock.root->b->stack, 0, 0, 0, -1, dock.root->b->rect, nullptr);
    update(x + 30, y, 1);
    ASSERT_EQ(panelDragState(), 2);
    EXPECT_STREQ(g_host.stacks[0]->tabs[0].title, "one");
}

TEST_F(Drag, ReplacedWindowEndsTheDrag) {
    int x, y;
    tabCentre(left, 0, &x, &y);
    press(&dock, x, y);
    update(x + 30, y, 1);
    ASSERT_EQ(panelDragState(), 2);
    g_host.open[0] = 0;  // the host lost the window
    update(x + 40, y, 1);
    EXPECT_EQ(panelDragState(), 0);
    g_host.open[0] = 1;
}

}  // namespace
