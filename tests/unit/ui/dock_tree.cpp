// The dock tree: sizes, layout, pruning, remembered places and showing
// panels, the bars, and the side areas around a window's centre.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "extras/dock.h"
#include "ui/theme.h"

namespace {

PanelDesc named(const char* name, float minWidth = 0) {
    PanelDesc d = {};
    d.name = name;
    d.minWidth = minWidth;
    return d;
}

PanelDesc g_narrow = named("narrow", 80);
PanelDesc g_wide = named("wide", 240);
PanelDesc g_p = named("p");
PanelDesc g_q = named("q");
PanelDesc g_r = named("r");
PanelDesc g_hidden = named("hidden");

int g_freed = 0;
void countFree(void* data) {
    g_freed++;
    free(data);
}

struct DockTree : ::testing::Test {
    void SetUp() override {
        if (!panelFind("narrow")) {
            for (PanelDesc* d : {&g_narrow, &g_wide, &g_p, &g_q, &g_r, &g_hidden}) panelRegister(d);
        }
        for (PanelDesc* d : {&g_narrow, &g_wide, &g_p, &g_q, &g_r}) panelSetVisible(d, 1);
        panelSetVisible(&g_hidden, 0);
        dockPlacesReset();
    }
};

DockNode* leafWith(const PanelDesc* panel, void* data = nullptr) {
    TabStack* stack = tabStackNew();
    tabStackAdd(stack, panel, data, panel->name);
    return dockLeafNew(stack);
}

TEST_F(DockTree, MinimumsShareANarrowWindow) {
    DockNode* split = dockSplitNew(DOCK_SPLIT_H, leafWith(&g_narrow), leafWith(&g_wide), 0.5f);
    dockLayout(split, nullptr, 0, 0, 1004, 100);
    EXPECT_FLOAT_EQ(split->size, 500);
    // 206 pixels with a gap of 4 (no theme): 202 shared as 80 : 240.
    dockLayout(split, nullptr, 0, 0, 206, 100);
    EXPECT_NEAR(split->a->rect[2], 202 * 80.0f / 320, 0.01);
    EXPECT_NEAR(split->b->rect[2], 202 * 240.0f / 320, 0.01);
    EXPECT_FLOAT_EQ(split->b->rect[0], split->a->rect[2] + 4);
    // The stored size is the user's: a wider window gives it back.
    dockLayout(split, nullptr, 0, 0, 1004, 100);
    EXPECT_FLOAT_EQ(split->a->rect[2], 500);
    DockSizes s = dockMinSize(split, nullptr);
    EXPECT_FLOAT_EQ(s.minWidth, 4 + 80 + 240);
    EXPECT_FLOAT_EQ(s.maxWidth, 0);
    EXPECT_FLOAT_EQ(s.minHeight, 80);
    dockNodeFree(split);
}

TEST_F(DockTree, ClampCases) {
    struct Case {
        float aMax, bMax, available, wanted, expected;
    } cases[] = {
        {0, 0, 500, 300, 300},    // free
        {0, 0, 500, 10, 80},      // at least a's minimum
        {0, 0, 500, 480, 420},    // b keeps its minimum
        {150, 0, 500, 300, 150},  // a's maximum
        {60, 0, 500, 300, 80},    // a maximum below the minimum gives way to it
        {0, 200, 500, 100, 300},  // b's maximum pushes a wider
    };
    static PanelDesc as[6], bs[6];
    int i = 0;
    for (const Case& c : cases) {
        PanelDesc& a = as[i];
        PanelDesc& b = bs[i++];
        a = named("ca", 80);
        b = named("cb", 80);
        a.maxWidth = c.aMax;
        b.maxWidth = c.bMax;
        panelRegister(&a);
        panelRegister(&b);
        DockNode* split = dockSplitNew(DOCK_SPLIT_H, leafWith(&a), leafWith(&b), 0.5f);
        EXPECT_FLOAT_EQ(dockSplitClamp(split, nullptr, c.available, c.wanted), c.expected) << c.aMax << " " << c.wanted;
        dockNodeFree(split);
    }
}

TEST_F(DockTree, HiddenHalfGivesItsSiblingTheWholeSplit) {
    DockNode* split = dockSplitNew(DOCK_SPLIT_H, leafWith(&g_p), leafWith(&g_hidden), 0.5f);
    dockLayout(split, nullptr, 10, 20, 400, 300);
    EXPECT_EQ(split->hidden, 0u);
    EXPECT_EQ(split->b->hidden, 1u);
    EXPECT_FLOAT_EQ(split->a->rect[0], 10);
    EXPECT_FLOAT_EQ(split->a->rect[2], 400);
    EXPECT_EQ(dockSplitterAt(split, 10 + 198, 100, 4, 4), nullptr);  // no bar
    EXPECT_EQ(dockLeafAt(split, 300, 100), split->a);
    // A leaf without a stack stays shown; a ratio of 1 derives as a half.
    DockNode* placeholder = dockSplitNew(DOCK_SPLIT_V, dockLeafNew(nullptr), leafWith(&g_hidden), 1.0f);
    dockLayout(placeholder, nullptr, 0, 0, 100, 204);
    EXPECT_EQ(placeholder->a->hidden, 0u);
    EXPECT_FLOAT_EQ(placeholder->size, 100);
    dockNodeFree(placeholder);
    dockNodeFree(split);
}

TEST_F(DockTree, PruneAndFree) {
    g_freed = 0;
    TabStack* empty1 = tabStackNew();
    TabStack* empty2 = tabStackNew();
    DockNode* both = dockSplitNew(DOCK_SPLIT_H, dockLeafNew(empty1), dockLeafNew(empty2), 0.5f);
    EXPECT_EQ(dockNodePrune(both), nullptr);
    DockNode* bare = dockLeafNew(nullptr);
    EXPECT_EQ(dockNodePrune(bare), bare);
    dockNodeFree(bare);
    // One empty half: the other takes the split's place; freeing frees data.
    DockNode* keep = leafWith(&g_p, malloc(4));
    g_p.freeData = countFree;
    Dock dock;
    dockInit(&dock, 1);
    dockSetRoot(&dock, dockSplitNew(DOCK_SPLIT_V, dockLeafNew(tabStackNew()), keep, 0.5f));
    dock.dragged = dock.root;
    dockPrune(&dock);
    EXPECT_EQ(dock.root, keep);
    EXPECT_EQ(dock.dragged, nullptr);  // the pruned split is no longer dragged
    dockClear(&dock);
    EXPECT_EQ(g_freed, 1);
    g_p.freeData = nullptr;
}

TEST_F(DockTree, RememberedPlaces) {
    // p | (q over r) in a side-by-side dock.
    Dock dock;
    dockInit(&dock, 1);
    DockNode* right = dockSplitNew(DOCK_SPLIT_V, leafWith(&g_q), leafWith(&g_r), 0.5f);
    dockSetRoot(&dock, dockSplitNew(DOCK_SPLIT_H, leafWith(&g_p), right, 0.5f));
    char anchor[DOCK_TITLE_SIZE];
    int32_t placement = -1;
    dockRememberPlace("p", &dock);
    ASSERT_EQ(dockPlaceGet("p", anchor, sizeof anchor, &placement), 1);
    EXPECT_STREQ(anchor, "q");
    EXPECT_EQ(placement, 1);
    dockRememberPlace("r", &dock);
    ASSERT_EQ(dockPlaceGet("r", anchor, sizeof anchor, &placement), 1);
    EXPECT_STREQ(anchor, "q");
    EXPECT_EQ(placement, 4);
    // A tab beside a visible tab remembers it; a stack of p alone never names p.
    tabStackAdd(right->a->stack, &g_p, nullptr, "p again");
    dockRememberPlace("q", &dock);
    ASSERT_EQ(dockPlaceGet("q", anchor, sizeof anchor, &placement), 1);
    EXPECT_STREQ(anchor, "p");
    EXPECT_EQ(placement, 0);
    dockPlaceSet("x", "x", 0);
    EXPECT_EQ(dockPlaceGet("x", anchor, sizeof anchor, &placement), 0);
    dockClear(&dock);
}

TEST_F(DockTree, ShowPanel) {
    Dock dock;
    dockInit(&dock, 1);
    ASSERT_EQ(dockShowPanel(&dock, &g_p, nullptr), 1);
    ASSERT_NE(dock.root, nullptr);
    EXPECT_EQ(dock.root->kind, (uint32_t)DOCK_LEAF);
    EXPECT_STREQ(dock.root->stack->tabs[0].title, "p");
    EXPECT_EQ(dockShowPanel(&dock, &g_p, "again"), 0);  // already there
    // A remembered place right of p splits beside it; one whose anchor is gone
    // becomes a tab of the first tabbed leaf.
    dockPlaceSet("q", "p", 2);
    dockPlaceSet("r", "gone", 1);
    panelSetVisible(&g_q, 0);
    ASSERT_EQ(dockShowPanel(&dock, &g_q, "Q"), 1);
    EXPECT_EQ(panelIsVisible(&g_q), 1u);
    ASSERT_EQ(dock.root->kind, (uint32_t)DOCK_SPLIT_H);
    EXPECT_EQ(dockFindPanel(&dock, "q"), dock.root->b);
    ASSERT_EQ(dockShowPanel(&dock, &g_r, "R"), 1);
    DockNode* first = dock.root->a;
    ASSERT_EQ(first->stack->count, 2);
    EXPECT_EQ(first->stack->active, 1);
    // Above and below do not fit a side-by-side dock.
    dockPlaceSet("narrow", "q", 4);
    ASSERT_EQ(dockShowPanel(&dock, &g_narrow, nullptr), 1);
    EXPECT_EQ(dockFindPanel(&dock, "narrow"), first);
    dockClear(&dock);
}

TEST_F(DockTree, DropZones) {
    // Leaves of 100 and 300 pixels side by side in a 404-pixel dock.
    Dock dock;
    dockInit(&dock, 1);
    DockNode* root = dockSplitNew(DOCK_SPLIT_H, leafWith(&g_p), leafWith(&g_q), 0.5f);
    root->size = 100;
    dockSetRoot(&dock, root);
    dockFrame(&dock, nullptr, 0, 0, 404, 200);
    ASSERT_FLOAT_EQ(root->b->rect[0], 104);
    // A 100-pixel leaf takes every drop as a tab.
    TabStack* one = tabStackNew();
    tabStackAdd(one, &g_r, nullptr, "r");
    ASSERT_EQ(dockDropStack(&dock, one, 1, 100), 1);
    EXPECT_EQ(root->a->stack->count, 2);
    EXPECT_EQ(root->a->stack->active, 1);
    // On the 300-pixel leaf the left zone is its first 40 pixels.
    TabStack* two = tabStackNew();
    tabStackAdd(two, &g_narrow, nullptr, "n");
    ASSERT_EQ(dockDropStack(&dock, two, 104 + 41, 100), 1);
    EXPECT_EQ(dockFindPanel(&dock, "narrow"), dockFindPanel(&dock, "q"));
    TabStack* three = tabStackNew();
    tabStackAdd(three, &g_wide, nullptr, "w");
    ASSERT_EQ(dockDropStack(&dock, three, 104 + 39, 100), 1);
    DockNode* split = root->b;
    ASSERT_EQ(split->kind, (uint32_t)DOCK_SPLIT_H);
    EXPECT_EQ(split->a->stack, three);
    EXPECT_EQ(dockFindPanel(&dock, "q"), split->b);
    EXPECT_EQ(dockDropStack(&dock, nullptr, 0, 0), 0);
    // An empty dock takes the stack as its root.
    Dock empty;
    dockInit(&empty, 0);
    TabStack* four = tabStackNew();
    tabStackAdd(four, &g_hidden, nullptr, "h");
    ASSERT_EQ(dockDropStack(&empty, four, 5, 5), 1);
    EXPECT_EQ(empty.root->stack, four);
    dockClear(&empty);
    dockClear(&dock);
}

TEST_F(DockTree, NestedSplitsStayWhenTheBarMoves) {
    // p | (q | r): moving the outer bar right by 50 keeps r's width.
    DockNode* inner = dockSplitNew(DOCK_SPLIT_H, leafWith(&g_q), leafWith(&g_r), 0.5f);
    DockNode* root = dockSplitNew(DOCK_SPLIT_H, leafWith(&g_p), inner, 0.5f);
    root->size = 200;
    dockLayout(root, nullptr, 0, 0, 804, 100);
    float rWidth = inner->b->rect[2];
    root->size = 250;
    dockShiftNested(inner, DOCK_SPLIT_H, 50, nullptr);
    dockLayout(root, nullptr, 0, 0, 804, 100);
    EXPECT_FLOAT_EQ(inner->b->rect[2], rWidth);
    dockNodeFree(root);
}

TEST_F(DockTree, SidesShareTheWindow) {
    Dock left, right, bottom;
    dockInit(&left, 0);
    dockInit(&right, 0);
    dockInit(&bottom, 1);
    dockSetRoot(&left, leafWith(&g_p));
    dockSetRoot(&right, leafWith(&g_q));
    dockSetRoot(&bottom, leafWith(&g_r));
    DockSides sides;
    dockSidesInit(&sides, &left, &right, &bottom);
    float l[4], c[4], r[4], b[4];
    dockSidesLayoutTheme(&sides, nullptr, l, c, r, b, 0, 0, 1000, 600);
    EXPECT_FLOAT_EQ(l[2], 0.2f * (1000 - 8));
    EXPECT_FLOAT_EQ(r[2], 0.2f * (1000 - 8));
    EXPECT_FLOAT_EQ(b[3], 0.25f * (600 - 4));
    EXPECT_FLOAT_EQ(c[0], l[2] + 4);
    EXPECT_FLOAT_EQ(c[2], 1000 - 8 - 2 * l[2]);
    EXPECT_FLOAT_EQ(b[0], c[0]);
    // Narrowing: both columns give way in proportion to what they have above
    // their minimum (80 each), so the centre keeps 100 pixels.
    sides.leftWidth = 280;
    sides.rightWidth = 180;
    dockSidesLayoutTheme(&sides, nullptr, l, c, r, b, 0, 0, 508, 600);
    EXPECT_NEAR(l[2], 280 - 60 * (2.0f / 3), 0.01);
    EXPECT_NEAR(r[2], 180 - 60 * (1.0f / 3), 0.01);
    EXPECT_NEAR(c[2], 100, 0.01);
    // At their minimums the columns stop and the centre shrinks.
    dockSidesLayoutTheme(&sides, nullptr, l, c, r, b, 0, 0, 208, 600);
    EXPECT_FLOAT_EQ(l[2], 80);
    EXPECT_FLOAT_EQ(r[2], 80);
    EXPECT_FLOAT_EQ(c[2], 40);
    // An absent side takes no room and has no bar.
    dockClear(&right);
    dockSidesLayoutTheme(&sides, nullptr, l, c, r, b, 0, 0, 1000, 600);
    EXPECT_FLOAT_EQ(r[2], 0);
    EXPECT_FLOAT_EQ(c[2], 1000 - 4 - 280);
    right.rect[0] = 1000;
    right.rect[3] = 600;
    EXPECT_EQ(dockSidesSplitterAt(&sides, 999, 10, 4), 0u);
    left.rect[2] = l[2];
    left.rect[3] = l[3];
    EXPECT_EQ(dockSidesSplitterAt(&sides, l[2] + 2, 10, 4), 1u);
    dockClear(&left);
    dockClear(&bottom);
}

}  // namespace
