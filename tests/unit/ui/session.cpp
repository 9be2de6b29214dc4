// What the context reads from the display session record: which window
// holds a pointer button, and the desktop's current drag offer.
#include <gtest/gtest.h>

#include "platform_test.h"
#include "ui/context.h"
#include "ui_harness.h"

using uitest::Harness;

// The pointer over a control of this window while some window of the
// process holds a button.
TEST(UiSession, ButtonHeldInAnotherWindowResetsThePointer) {
    enum Holder { NONE, SELF, PARENT, OTHER, CHILD };
    struct Case {
        Holder holder;
        bool reset;
    } cases[] = {{NONE, false}, {SELF, false}, {PARENT, false}, {OTHER, true}, {CHILD, true}};
    for (const Case& c : cases) {
        WindowDesc pd = {};
        pd.width = 300;
        pd.height = 200;
        PlatformWindow* parent = createWindowImpl(&pd);
        Harness h;
        h.win->parent = parent;
        PlatformWindow* other = createWindowImpl(&pd);
        pd.parent = h.win;
        PlatformWindow* child = createWindowImpl(&pd);
        int hovered = -1;
        auto build = [&](UiContext* ctx) { hovered = controlHover(ctx, 5, 0, 0, 100, 100); };
        h.motion(50, 50);
        h.frame(build);
        h.frame(build);
        ASSERT_EQ(hovered, 1);
        PlatformWindow* holders[] = {nullptr, h.win, parent, other, child};
        PlatformWindow* holder = holders[c.holder];
        if (holder) holder->pointerButtons = 1;
        testPlatformSetButtonHolder(holder);
        contextRequestRedraw(h.ctx);
        h.frame(build);
        h.frame(build);
        EXPECT_EQ(hovered, c.reset ? 0 : 1) << c.holder;
        EXPECT_EQ(contextPointerX(h.ctx) < -1000.0f, c.reset) << c.holder;
        // Once the other window lets go, the next motion hovers again.
        testPlatformSetButtonHolder(nullptr);
        h.motion(60, 50);
        h.frame(build);
        h.frame(build);
        EXPECT_EQ(hovered, 1) << c.holder;
        windowDestroy(child);
        windowDestroy(other);
        h.win->parent = nullptr;
        windowDestroy(parent);
    }
}

TEST(UiSession, DragOfferBitsAndValue) {
    struct Case {
        int kinds;
        uint32_t action;
        int32_t bits;
        uint32_t value;
    } cases[] = {
        {0, 0, 0, 0},
        {CLIP_FILES, 1, 1, 1},
        {CLIP_FILES | CLIP_HTML, 1, 5, 1},
        {CLIP_IMAGE, 2, 2, 2},
        {CLIP_HTML, 0, 4, 0},
        {8, 1, 0, 0},  // nothing the framework can take
    };
    Harness h;
    for (const Case& c : cases) {
        testPlatformSetDragOffer(c.kinds, c.action);
        uint32_t value = 99;
        EXPECT_EQ(contextDragOffer(h.ctx, &value), c.bits) << c.kinds;
        EXPECT_EQ(value, c.value) << c.kinds;
        EXPECT_EQ(contextDragOffer(h.ctx, nullptr), c.bits) << c.kinds;
    }
    testPlatformSetDragOffer(CLIP_FILES, 1);
    uint32_t value = 7;
    EXPECT_EQ(contextDragOffer(nullptr, &value), 0);
    EXPECT_EQ(value, 0u);
    testPlatformSetDragOffer(0, 0);
}
