// Control ids, hit lists, occluders, hover pick, gates and focus.
#include <gtest/gtest.h>

#include <cstring>

#include "test_util.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

TEST(UiIds, LabelsAndScopes) {
    Harness h;
    ControlId a = 0, b = 0, e1 = 0, e2 = 0, inRow = 0;
    h.frame([&](UiContext* ctx) {
        a = contextHashId(ctx, "ok");
        b = contextHashId(ctx, "ok");
        e1 = contextHashId(ctx, "");
        e2 = contextHashId(ctx, nullptr);
        rowBegin(ctx);
        inRow = contextHashId(ctx, "ok");
        rowEnd(ctx);
    });
    EXPECT_EQ(a, b);
    EXPECT_NE(e1, e2);
    EXPECT_NE(a, inRow);
    // Outside any scope: (basis ^ fnv("ok")) * prime.
    uint32_t f = 0x811c9dc5u;
    for (const char* p = "ok"; *p; p++) f = (f ^ (uint8_t)*p) * 16777619u;
    EXPECT_EQ(a, (0x811c9dc5u ^ f) * 16777619u);
    EXPECT_NE(idFromPointer(&a), idFromPointer(&b));
}

static void setSlop(UiContext* ctx, float slop, float spacing) {
    ctx->globals->hit_slop = slop;
    ctx->globals->spacing[0] = ctx->globals->spacing[1] = spacing;
}

TEST(UiHits, SlopGrowsHitArea) {
    struct Case {
        float spacing;
        float expect;
    } cases[] = {{4, 24}, {2, 22}};
    for (const Case& c : cases) {
        Harness h;
        setSlop(h.ctx, 2, c.spacing);
        float w = 0;
        h.frame([&](UiContext* ctx) {
            controlHit(ctx, 7, 100, 100, 20, 20);
            w = ctx->hitCur.items[0].hit[2];
        });
        EXPECT_FLOAT_EQ(w, c.expect);
    }
}

TEST(UiHits, TouchTargetWidensSmallControls) {
    Harness h;
    h.ctx->globals->touch_target = 48;
    float hit[4] = {};
    h.frame([&](UiContext* ctx) {
        ctx->pointerKind = 3;
        controlHit(ctx, 7, 100, 100, 10, 10);
        memcpy(hit, ctx->hitCur.items[0].hit, sizeof hit);
    });
    EXPECT_FLOAT_EQ(hit[2], 48);
    EXPECT_FLOAT_EQ(hit[3], 48);
    EXPECT_FLOAT_EQ(hit[0] + hit[2] / 2, 105);
}

TEST(UiHits, AdjacentOverlapSplit) {
    struct Case {
        float keepLeft;
        float leftKeeps;
    } cases[] = {{0, 2}, {3, 3}};
    for (const Case& c : cases) {
        HitRecord list[2] = {};
        float a[4] = {0, 0, 22, 20}, b[4] = {18, 0, 22, 20};
        memcpy(list[0].hit, a, sizeof a);
        memcpy(list[0].drawn, a, sizeof a);
        memcpy(list[1].hit, b, sizeof b);
        memcpy(list[1].drawn, b, sizeof b);
        list[0].keepX = c.keepLeft;
        list[1].sequence = 1;
        hitListOccluders(list, 2);
        ASSERT_EQ(list[0].occluderCount, 1);
        ASSERT_EQ(list[1].occluderCount, 1);
        // the left one is occluded from 18 + s on; the right one on 18..18+s
        EXPECT_FLOAT_EQ(list[0].occluders[0][0], 18 + c.leftKeeps);
        EXPECT_FLOAT_EQ(list[1].occluders[0][2], c.leftKeeps);
        // hover at x = 19 goes to the left one, at 21.5 to the right one
        list[0].id = 1;
        list[1].id = 2;
        EXPECT_EQ(hoverPick(nullptr, list, 2, 18 + c.leftKeeps - 0.5f, 5), 1u);
        EXPECT_EQ(hoverPick(nullptr, list, 2, 18 + c.leftKeeps + 0.5f, 5), 2u);
    }
}

TEST(UiHits, InnerControlWinsOverPanelEitherOrder) {
    for (int panelFirst = 0; panelFirst < 2; panelFirst++) {
        HitRecord list[2] = {};
        float panel[4] = {0, 0, 200, 200}, button[4] = {50, 50, 40, 20};
        int pi = panelFirst ? 0 : 1, bi = 1 - pi;
        memcpy(list[pi].hit, panel, sizeof panel);
        memcpy(list[pi].drawn, panel, sizeof panel);
        list[pi].id = 1;
        memcpy(list[bi].hit, button, sizeof button);
        memcpy(list[bi].drawn, button, sizeof button);
        list[bi].id = 2;
        list[1].sequence = 1;
        hitListOccluders(list, 2);
        EXPECT_EQ(hoverPick(nullptr, list, 2, 60, 60), 2u) << panelFirst;
        EXPECT_EQ(hoverPick(nullptr, list, 2, 10, 10), 1u) << panelFirst;
        EXPECT_EQ(hoverPick(nullptr, list, 2, 500, 500), 0u);
    }
}

TEST(UiHits, HoverPickThroughFrames) {
    Harness h;
    setSlop(h.ctx, 0, 0);
    auto build = [](UiContext* ctx, int* hovA, int* hovB) {
        *hovA = controlHit(ctx, 11, 0, 0, 100, 30);
        *hovB = controlHit(ctx, 12, 0, 40, 100, 30);
    };
    int a = 0, b = 0;
    h.motion(50, 50);
    h.frame([&](UiContext* ctx) { build(ctx, &a, &b); });
    EXPECT_EQ(b, 1);  // nothing hot yet: the test alone decides
    ControlId hot = 0;
    h.frame([&](UiContext* ctx) {
        hot = contextHotId(ctx);
        build(ctx, &a, &b);
    });
    EXPECT_EQ(hot, 12u);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
}

TEST(UiHits, ActiveControlKeepsPressAndBlocksOthers) {
    Harness h;
    setSlop(h.ctx, 0, 0);
    int a = 0, b = 0;
    auto build = [&](UiContext* ctx) {
        a = controlHit(ctx, 11, 0, 0, 100, 30);
        b = controlHit(ctx, 12, 0, 40, 100, 30);
    };
    h.motion(50, 10);
    h.frame(build);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(build);
    EXPECT_EQ(contextActiveId(h.ctx), 11u);
    h.motion(50, 50);  // onto the other control, still held
    h.frame(build);
    h.frame(build);
    EXPECT_EQ(contextActiveId(h.ctx), 11u);
    EXPECT_EQ(b, 0);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(build);
    h.frame(build);
    EXPECT_EQ(contextActiveId(h.ctx), 0u);
    EXPECT_EQ(b, 1);
}

TEST(UiHits, OverlayBlocksUnlessBypassed) {
    Harness h;
    setSlop(h.ctx, 0, 0);
    int under = 0, inside = 0;
    auto build = [&](UiContext* ctx) {
        under = controlHit(ctx, 21, 0, 0, 100, 100);
        contextOverlayAdd(ctx, 0, 0, 60, 60);
        contextOverlayInputBegin(ctx);
        inside = controlHit(ctx, 22, 10, 10, 40, 40);
        contextOverlayInputEnd(ctx);
    };
    h.motion(20, 20);
    h.frame(build);
    h.frame(build);
    h.frame(build);
    EXPECT_EQ(under, 0);
    EXPECT_EQ(inside, 1);
}

TEST(UiHits, EmptyRectWarnsOncePerId) {
    Harness h;
    StderrCapture cap;
    h.frame([&](UiContext* ctx) {
        controlHit(ctx, 0xABCDEF01u, 0, 0, 0, 10);
        controlHit(ctx, 0xABCDEF01u, 0, 0, 0, 10);
        EXPECT_EQ(ctx->hitCur.count, 2);  // still registers
    });
    std::string err = cap.take();
    size_t at = err.find("control 2882400001 laid out with an empty rect 0.0 x 10.0");
    EXPECT_NE(at, std::string::npos) << err;
    size_t first = err.find("laid out with an empty rect");
    EXPECT_EQ(err.find("laid out with an empty rect", first + 1), std::string::npos);
}

TEST(UiHits, MeasurePassRegistersNothing) {
    Harness h;
    h.frame([&](UiContext* ctx) {
        contextMeasureBegin(ctx);
        EXPECT_EQ(controlHit(ctx, 3, 0, 0, 10, 10), 0);
        float w, hh;
        contextMeasureEnd(ctx, &w, &hh);
        EXPECT_EQ(ctx->hitCur.count, 0);
    });
}

// Three focusable controls; Tab moves forward, Shift+Tab back, both wrap.
TEST(UiFocus, TabAndShiftTabWrap) {
    Harness h;
    auto build = [](UiContext* ctx) {
        contextFocusRegister(ctx, 1);
        contextFocusRegister(ctx, 2);
        contextFocusRegister(ctx, 3);
    };
    h.frame(build);
    // Tab with nothing focused does nothing.
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_TAB);
    h.frame(build);
    EXPECT_EQ(h.ctx->focusId, 0u);
    focusSet(h.ctx, 3);
    struct Step {
        uint32_t mods;
        uint32_t expect;
    } steps[] = {{0, 1}, {0, 2}, {PLATFORM_MOD_SHIFT, 1}, {PLATFORM_MOD_SHIFT, 3}, {PLATFORM_MOD_CONTROL, 3}};
    for (const Step& s : steps) {
        h.key(PLATFORM_EVENT_KEY_DOWN, KEY_TAB, s.mods);
        int consumed = -1;
        h.frame([&](UiContext* ctx) {
            consumed = !contextKeyPressed(ctx, KEY_TAB);
            build(ctx);
            focusSet(ctx, ctx->focusId);  // a control keeps its focus on click-free frames
        });
        EXPECT_EQ(h.ctx->focusId, s.expect) << s.mods;
        if (s.mods == 0) {
            EXPECT_EQ(consumed, 1);
        }
    }
}

TEST(UiFocus, TrapSavesAndRestoresFocus) {
    Harness h;
    int dialog = 0;
    bool open = false;
    auto build = [&](UiContext* ctx) {
        contextFocusRegister(ctx, 1);
        contextFocusRegister(ctx, 2);
        if (open) {
            focusTrapBegin(ctx, &dialog);
            contextFocusRegister(ctx, 10);
            contextFocusRegister(ctx, 11);
            focusTrapEnd(ctx);
        }
    };
    h.frame(build);
    focusSet(h.ctx, 2);
    h.frame(build);
    open = true;
    h.frame(build);  // the trap is begun in this frame
    h.frame(build);  // and noticed at the next frame begin
    EXPECT_EQ(h.ctx->focusId, 0u);
    focusSet(h.ctx, 10);
    // Tab stays inside the trap.
    for (uint32_t expect : {11u, 10u, 11u}) {
        h.key(PLATFORM_EVENT_KEY_DOWN, KEY_TAB);
        h.frame(build);
        EXPECT_EQ(h.ctx->focusId, expect);
    }
    open = false;
    h.frame(build);
    h.frame(build);
    EXPECT_EQ(h.ctx->focusId, 2u);
}

TEST(UiFocus, UnclaimedClickClearsFocus) {
    Harness h;
    focusSet(h.ctx, 5);
    h.motion(10, 10);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame();
    EXPECT_EQ(h.ctx->focusId, 0u);
    focusSet(h.ctx, 5);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame();
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame([](UiContext* ctx) { focusSet(ctx, 6); });
    EXPECT_EQ(h.ctx->focusId, 6u);
}

TEST(UiLayers, ModalBlocksLayerZeroNextFrame) {
    Harness h;
    setSlop(h.ctx, 0, 0);
    int base = 0, popup = 0;
    auto build = [&](UiContext* ctx) {
        base = controlHit(ctx, 1, 0, 0, 100, 100);
        inputLayerPush(ctx);
        popup = controlHit(ctx, 2, 200, 0, 100, 100);
        inputLayerPop(ctx);
    };
    h.motion(50, 50);
    h.frame(build);
    EXPECT_EQ(base, 1);
    h.frame(build);
    EXPECT_EQ(base, 0);  // layer 1 was reached: layer 0 is below the floor
}
