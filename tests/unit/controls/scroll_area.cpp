// Scroll areas: overflow and content size, clipping, wheel and keyboard
// routing between nested areas, the bar, touch drags with fling and glow,
// and the once-only overflow warning.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls/behavior.h"
#include "controls/scroll_area.h"
#include "gpu/renderer.h"
#include "test_util.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Queues an event and keeps the window's held-button bit in step, since a drag needs the button to
// read as down in the frames between press and release. Device kind 3 is what the touch tests
// pass; the default 0 is used for the mouse cases.
void ev(Harness& h, uint32_t type, int x, int y, uint32_t kind = 0, float sy = 0, uint32_t mods = 0) {
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.deviceKind = kind;
    e.scrollY = sy;
    e.modifiers = mods;
    h.push(e);
    if (type == PLATFORM_EVENT_BUTTON_DOWN) h.win->pointerButtons |= 1u;
    if (type == PLATFORM_EVENT_BUTTON_UP) h.win->pointerButtons &= ~1u;
}

// One area 200 x 100 at the origin around content of the given size.
struct Area {
    // Lives across frames, because the offset, the measured content size and any gesture carry
    // over from one frame to the next.
    ScrollState s = {};
    float contentW = 50, contentH = 400;
    ScrollArea last = {};
    float clip[4] = {};
    float contentTop = 0;
    // Submits the area once. The clip and the content's top are sampled between begin and end,
    // while the area is open; afterwards they would describe the surroundings.
    void run(UiContext* ctx) {
        beginScrollArea(&last, ctx, "list", &s, 200, 100);
        const ClipRect& c = ctx->renderer->currentClip;
        clip[0] = c.x;
        clip[1] = c.y;
        clip[2] = c.w;
        clip[3] = c.h;
        contentTop = contextCursorY(ctx);
        // Stands in for real content: it only takes up space, and the gap of 0 makes the measured
        // height exactly contentH.
        layoutAdvance(ctx, contentW, contentH, 0);
        endScrollArea(ctx, &s, &last);
    }
    void frame(Harness& h) {
        h.frame([&](UiContext* ctx) { run(ctx); });
    }
};

}  // namespace

// The boundary case: content of 100 in a view of 100 does not overflow, so no bar is reserved and
// neither the wheel nor the End key has an effect.
TEST(ControlsScrollArea, ContentAsTallAsTheViewNeverScrolls) {
    Harness h;
    Area a;
    a.contentH = 100;
    ev(h, PLATFORM_EVENT_MOTION, 50, 50);
    a.frame(h);
    a.frame(h);
    EXPECT_FLOAT_EQ(a.s.contentHeight, 100);
    EXPECT_FLOAT_EQ(a.last.viewW, 200) << "no room taken for a bar";
    ev(h, PLATFORM_EVENT_SCROLL, 50, 50, 0, -1);
    float wheelLeft = 0;
    // The remaining wheel delta is read inside the frame, right after the area has had its chance
    // to take it.
    h.frame([&](UiContext* ctx) {
        a.run(ctx);
        wheelLeft = ctx->wheelY;
    });
    EXPECT_FLOAT_EQ(a.s.offset, 0);
    EXPECT_FLOAT_EQ(wheelLeft, -1) << "the wheel is left for others";
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_END);
    a.frame(h);
    EXPECT_FLOAT_EQ(a.s.offset, 0);
}

// Content of 400 in a view of 100 gives a largest offset of 300, and the bar takes 10 of the 200
// width. One wheel notch moves 120.
TEST(ControlsScrollArea, WheelScrollsClipsAndReservesTheBar) {
    Harness h;
    Area a;
    ev(h, PLATFORM_EVENT_MOTION, 50, 50);
    a.frame(h);  // measures 400
    a.frame(h);
    EXPECT_FLOAT_EQ(a.last.viewW, 190);
    ev(h, PLATFORM_EVENT_SCROLL, 50, 50, 0, -1);
    a.frame(h);
    EXPECT_FLOAT_EQ(a.s.offset, 120);
    // One more frame lays the content out with the new offset, so contentTop can be checked
    // against it.
    a.frame(h);
    EXPECT_FLOAT_EQ(a.contentTop, -120) << "content starts offset above the view";
    EXPECT_FLOAT_EQ(a.clip[0], 0);
    EXPECT_FLOAT_EQ(a.clip[1], 0);
    EXPECT_FLOAT_EQ(a.clip[2], 190);
    EXPECT_FLOAT_EQ(a.clip[3], 100);
    // Four more notches would reach 600, which shows the clamp at 300.
    for (int i = 0; i < 4; i++) {
        ev(h, PLATFORM_EVENT_SCROLL, 50, 50, 0, -1);
        a.frame(h);
    }
    EXPECT_FLOAT_EQ(a.s.offset, 300) << "clamped at content - view";
    // Content that shrinks below the view puts the offset back to 0.
    a.contentH = 60;
    // The content size is measured while it is laid out, so the smaller height gets a second frame
    // to take effect, as at the start.
    a.frame(h);
    a.frame(h);
    EXPECT_FLOAT_EQ(a.s.offset, 0);
}

// The caller's cursor moves by the view height of 100, not by the 400 of content inside, and
// scrollAreaId returns to 0 as no other area is open.
TEST(ControlsScrollArea, AdvancesTheLayoutPastItself) {
    Harness h;
    Area a;
    float y0 = 0, y1 = 0;
    h.frame([&](UiContext* ctx) {
        contextSetCursorY(ctx, 10);
        y0 = contextCursorY(ctx);
        a.run(ctx);
        y1 = contextCursorY(ctx);
    });
    EXPECT_FLOAT_EQ(y1 - y0, 100);
    EXPECT_EQ(h.ctx->scrollAreaId, 0u) << "the enclosing area id is restored";
}

// Both areas overflow and both contain the pointer. The wheel goes to the outer one and the arrow
// key to the inner one.
TEST(ControlsScrollArea, NestedAreasWheelOuterKeysInner) {
    Harness h;
    ScrollState outer = {}, inner = {};
    auto body = [&](UiContext* ctx) {
        ScrollArea o, i;
        beginScrollArea(&o, ctx, "outer", &outer, 300, 200);
        beginScrollArea(&i, ctx, "inner", &inner, 250, 100);
        layoutAdvance(ctx, 50, 400, 0);
        endScrollArea(ctx, &inner, &i);
        layoutAdvance(ctx, 50, 400, 0);
        endScrollArea(ctx, &outer, &o);
    };
    ev(h, PLATFORM_EVENT_MOTION, 50, 30);
    h.frame(body);
    h.frame(body);
    // Half a notch moves the outer area by 60, so the inner one then covers y -60 to 40 and still
    // holds the pointer at y 30. A full notch of 120 would carry it out of reach and spoil the key
    // check.
    ev(h, PLATFORM_EVENT_SCROLL, 50, 30, 0, -0.5f);
    h.frame(body);
    EXPECT_FLOAT_EQ(outer.offset, 60);
    EXPECT_FLOAT_EQ(inner.offset, 0);
    // The content moved up by 60: the pointer is still over the inner area.
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_DOWN);
    h.frame(body);
    EXPECT_FLOAT_EQ(inner.offset, 40);
    EXPECT_FLOAT_EQ(outer.offset, 60);
}

// With a view of 100 a page is 87.5 and an arrow step is 40, both clamped to 0..300. When End and
// Home arrive in the same frame, End wins even though Home was pressed last. Control, Alt or a
// focused control stop the keys from scrolling.
TEST(ControlsScrollArea, KeyboardTable) {
    struct Case {
        const char* name;
        uint32_t keys[2];
        int nkeys;
        uint32_t mods;
        bool focus;
        float start, want;
    } cases[] = {
        {"page down", {KEY_PAGE_DOWN}, 1, 0, false, 0, 87.5f},
        {"page up", {KEY_PAGE_UP}, 1, 0, false, 100, 12.5f},
        {"down", {KEY_DOWN}, 1, 0, false, 0, 40},
        {"up clamps", {KEY_UP}, 1, 0, false, 10, 0},
        {"end", {KEY_END}, 1, 0, false, 0, 300},
        {"home", {KEY_HOME}, 1, 0, false, 200, 0},
        {"page down then end", {KEY_PAGE_DOWN, KEY_END}, 2, 0, false, 0, 300},
        {"home and end", {KEY_END, KEY_HOME}, 2, 0, false, 100, 300},
        {"ctrl blocks", {KEY_END}, 1, PLATFORM_MOD_CONTROL, false, 0, 0},
        {"alt blocks", {KEY_END}, 1, PLATFORM_MOD_ALT, false, 0, 0},
        {"a focused control blocks", {KEY_END}, 1, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        Harness h;
        Area a;
        ev(h, PLATFORM_EVENT_MOTION, 50, 50);
        a.frame(h);
        a.frame(h);  // now the keyboard target
        if (c.start > 0) {
            // The start offset is reached with the wheel, at 120 per notch: 100 needs 100 / 120 of
            // a notch.
            ev(h, PLATFORM_EVENT_SCROLL, 50, 50, 0, -c.start / 120);
            a.frame(h);
        }
        // Stops the test if the start is wrong, since the result after the key would then mean
        // nothing.
        ASSERT_FLOAT_EQ(a.s.offset, c.start) << c.name;
        // Any focused id will do; 1234 belongs to no control in this test. The focus is set in a
        // frame of its own, before the keys are queued.
        if (c.focus) h.frame([&](UiContext* ctx) { focusSet(ctx, 1234); });
        for (int k = 0; k < c.nkeys; k++) h.key(PLATFORM_EVENT_KEY_DOWN, c.keys[k], c.mods);
        a.frame(h);
        EXPECT_FLOAT_EQ(a.s.offset, c.want) << c.name;
    }
}

// The pointer at (500, 500) is outside the area, so End is ignored until keyboardDefault makes the
// area take keys without it.
TEST(ControlsScrollArea, PointerElsewhereTakesNoKeysUnlessDefault) {
    Harness h;
    Area a;
    ev(h, PLATFORM_EVENT_MOTION, 500, 500);
    a.frame(h);
    a.frame(h);
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_END);
    a.frame(h);
    EXPECT_FLOAT_EQ(a.s.offset, 0);
    a.s.keyboardDefault = 1;
    // The first key was used up by an earlier frame, so it has to be pressed again.
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_END);
    a.frame(h);
    EXPECT_FLOAT_EQ(a.s.offset, 300);
}

// The thumb is 100 * 100 / 400 = 25 long and travels 75. A press at y 90 is below it and pages by
// 80, which is 80 % of the view.
TEST(ControlsScrollArea, BarTrackClickPagesAndThumbDrags) {
    Harness h;
    Area a;
    ev(h, PLATFORM_EVENT_MOTION, 195, 90);
    a.frame(h);
    a.frame(h);
    ev(h, PLATFORM_EVENT_BUTTON_DOWN, 195, 90);
    a.frame(h);
    EXPECT_FLOAT_EQ(a.s.offset, 80);
    ev(h, PLATFORM_EVENT_BUTTON_UP, 195, 90);
    a.frame(h);
    // Thumb now at 80 / 300 of 75: 20. Grab it and drag to the end.
    ev(h, PLATFORM_EVENT_MOTION, 195, 25);
    // This frame puts the pointer over the thumb, now at 20 to 45, before the press arrives.
    a.frame(h);
    ev(h, PLATFORM_EVENT_BUTTON_DOWN, 195, 25);
    a.frame(h);
    EXPECT_TRUE(a.s.barDragging);
    // Far below the view: the drag goes on outside the area and the offset stops at 300.
    ev(h, PLATFORM_EVENT_MOTION, 195, 400);
    a.frame(h);
    EXPECT_FLOAT_EQ(a.s.offset, 300);
    ev(h, PLATFORM_EVENT_BUTTON_UP, 195, 400);
    a.frame(h);
    EXPECT_FALSE(a.s.barDragging);
}

// Content may be up to 0.5 wider than the view without a warning; 0.6 gives one, and three frames
// still give only one because the state remembers it.
TEST(ControlsScrollArea, OverflowWarningOncePerState) {
    struct Case {
        float extra;
        int warnings;
    } cases[] = {{0.5f, 0}, {0.6f, 1}};
    for (const Case& c : cases) {
        Harness h;
        Area a;
        // A height that fits keeps the bar away, so the view stays 200 wide and extra is the whole
        // overflow.
        a.contentH = 60;
        a.contentW = 200 + c.extra;
        StderrCapture cap;
        for (int i = 0; i < 3; i++) a.frame(h);
        std::string err = cap.take();
        int n = 0;
        // Counts every occurrence by searching on from one character past the last match.
        for (size_t p = 0; (p = err.find("endScrollArea: content", p)) != std::string::npos; p++) n++;
        EXPECT_EQ(n, c.warnings) << c.extra;
        EXPECT_EQ(a.s.overflowWarned, c.warnings);
    }
}

// Checks the velocity fit and the decay step directly, without drawing an area.
TEST(ControlsScrollArea, FlingVelocityFromSamples) {
    Harness h;
    ScrollState s = {};
    EXPECT_EQ(scrollAreaFlingVelocity(&s, (int64_t)uitest::g_now), 0) << "no samples";
    // A steady 1000 px/s over 10 ms steps: the quadratic fit gives 1000.
    for (int i = 0; i < 6; i++) {
        scrollSamplePush(&s, 10.0f * i);
        h.advanceMs(10);
    }
    // The clock moved 10 ms after the last sample, so that sample's time is 10 ms before now. A
    // query 41 ms after it finds it too old and gives 0.
    int64_t newest = (int64_t)uitest::g_now - 10000000;
    EXPECT_NEAR(scrollAreaFlingVelocity(&s, newest), 1000, 1);
    EXPECT_EQ(scrollAreaFlingVelocity(&s, newest + 41000000), 0) << "newest sample too old";
    scrollSamplePush(&s, 50.0f);  // equal to the newest: skipped
    EXPECT_EQ(s.sampleCount, 6);
    float v = 3000;
    // The distance uses the speed before decay, 3000 * 0.1 = 300; the speed then falls by
    // exp(-0.28) to about 2267.
    float moved = scrollDecay(&v, 0.1f);
    EXPECT_FLOAT_EQ(moved, 300);
    EXPECT_NEAR(v, 3000 * expf(-0.28f), 1e-2);
}

// Three moves of 20 scroll the content by 60. At one move per 17 ms frame that is about 1176 px/s,
// hence a fling faster than 1000.
TEST(ControlsScrollArea, TouchDragFlingsToTheEdgeAndGlows) {
    Harness h;
    Area a;
    ev(h, PLATFORM_EVENT_MOTION, 50, 90, 3);
    a.frame(h);
    a.frame(h);
    ev(h, PLATFORM_EVENT_BUTTON_DOWN, 50, 90, 3);
    a.frame(h);
    EXPECT_TRUE(a.s.touchDown);
    for (int y = 70; y >= 30; y -= 20) {
        ev(h, PLATFORM_EVENT_MOTION, 50, y, 3);
        a.frame(h);
    }
    EXPECT_TRUE(a.s.touchDragging);
    EXPECT_EQ(a.s.touchAxis, 1);
    EXPECT_FLOAT_EQ(a.s.offset, 60);
    ev(h, PLATFORM_EVENT_BUTTON_UP, 50, 30, 3);
    a.frame(h);
    EXPECT_TRUE(a.s.flinging);
    EXPECT_GT(a.s.flingVelocity, 1000);
    EXPECT_FALSE(a.s.touchDown);
    int frames = 0;
    // The frame limit keeps a fling that never ends from hanging the test; the expectation after
    // the loop reports it.
    while (a.s.flinging && frames < 100) {
        a.frame(h);
        frames++;
    }
    EXPECT_LT(frames, 100);
    EXPECT_FLOAT_EQ(a.s.offset, 300) << "the fling stops at the edge";
    EXPECT_EQ(a.s.pullDirection, 1) << "glow at the bottom edge";
    EXPECT_TRUE(h.ctx->redraw);
    // Sixteen frames of 17 ms are 272 ms, just past the end of the glow.
    for (int i = 0; i < 16; i++) a.frame(h);
    EXPECT_EQ(a.s.pullDirection, 0) << "the glow ends after 250 ms";
}

// A release starts no fling if the finger has rested, moved too slowly or set out sideways. The
// first two cases do scroll and fail only on speed at release.
TEST(ControlsScrollArea, TouchReleasesThatStartNoFling) {
    enum Kind { LATE, SLOW, SIDEWAYS };
    for (Kind k : {LATE, SLOW, SIDEWAYS}) {
        Harness h;
        Area a;
        ev(h, PLATFORM_EVENT_MOTION, 100, 90, 3);
        a.frame(h);
        a.frame(h);
        ev(h, PLATFORM_EVENT_BUTTON_DOWN, 100, 90, 3);
        a.frame(h);
        if (k == SIDEWAYS) {
            // The first move goes 30 across and 10 up, which fixes the axis as sideways. The next
            // one is mostly vertical, yet the choice holds for the rest of the gesture.
            ev(h, PLATFORM_EVENT_MOTION, 130, 80, 3);
            a.frame(h);
            ev(h, PLATFORM_EVENT_MOTION, 140, 40, 3);
            a.frame(h);
            EXPECT_EQ(a.s.touchAxis, 2);
            EXPECT_FLOAT_EQ(a.s.offset, 0) << "a sideways gesture never scrolls";
        } else {
            ev(h, PLATFORM_EVENT_MOTION, 100, 70, 3);
            a.frame(h);
            if (k == LATE) {
                for (int i = 0; i < 3; i++) a.frame(h);  // 51 ms without movement
            } else {
                for (int y = 69; y >= 64; y--) {  // 1 px per 34 ms: about 30 px/s
                    ev(h, PLATFORM_EVENT_MOTION, 100, y, 3);
                    a.frame(h);
                    a.frame(h);
                }
            }
        }
        // In the late and slow cases this position is well above the last motion; that jump must
        // not count as speed.
        ev(h, PLATFORM_EVENT_BUTTON_UP, 100, 40, 3);
        a.frame(h);
        EXPECT_FALSE(a.s.flinging) << k;
    }
}

// A held press on a control inside the area claims the touch, so a later move of 60, which would
// otherwise scroll, does nothing.
TEST(ControlsScrollArea, LongPressCancelsTouchScrolling) {
    Harness h;
    Area a;
    ControlInteraction in;
    int32_t longPress = 0;
    // Area::run is not used because the control has to be submitted between begin and end. Its
    // rectangle starts at the cursor, so it would move with the content.
    auto body = [&](UiContext* ctx) {
        beginScrollArea(&a.last, ctx, "list", &a.s, 200, 100);
        ControlId row = contextHashId(ctx, "row");
        controlInteract(ctx, row, ControlRect{0, contextCursorY(ctx), 150, 400}, 1, 0, &in);
        // Gathered over all frames, as the test does not depend on which one reports the long
        // press.
        longPress |= contextLongPress(ctx, row);
        layoutAdvance(ctx, 150, 400, 0);
        endScrollArea(ctx, &a.s, &a.last);
    };
    ev(h, PLATFORM_EVENT_MOTION, 50, 90, 3);
    h.frame(body);
    h.frame(body);
    ev(h, PLATFORM_EVENT_BUTTON_DOWN, 50, 90, 3);
    h.frame(body);
    for (int i = 0; i < 30; i++) h.frame(body);  // 510 ms held still
    EXPECT_EQ(longPress, 1);
    ev(h, PLATFORM_EVENT_MOTION, 50, 30, 3);
    h.frame(body);
    EXPECT_FLOAT_EQ(a.s.offset, 0);
    EXPECT_FALSE(a.s.touchDragging);
}

// With no control under the pointer the area itself is hovered. The rest checks that a reveal
// request scrolls just far enough to show a rectangle with padding around it.
TEST(ControlsScrollArea, RevealRequestAndHoverWhenNothingElseIsHot) {
    Harness h;
    Area a;
    ev(h, PLATFORM_EVENT_MOTION, 50, 50);
    a.frame(h);
    EXPECT_EQ(h.ctx->hoveredId, a.last.id) << "the area is hot when no control is";
    a.frame(h);
    float pad = h.ctx->globals->padding[1];
    // A focused row at content y 250..270 (view 0..100): the offset brings its
    // bottom to padding above the view's bottom edge.
    h.frame([&](UiContext* ctx) {
        // The request is made before the area runs and names it as owner. The offset is still 0,
        // so view and content positions are the same here. With a padding of 8, for example, the
        // new offset would be 270 - 92 = 178.
        ctx->revealRect[0] = 0;
        ctx->revealRect[1] = 250;
        ctx->revealRect[2] = 100;
        ctx->revealRect[3] = 20;
        ctx->revealOwner = a.last.id;
        ctx->revealFrames = 1;
        a.run(ctx);
    });
    EXPECT_FLOAT_EQ(a.s.offset, 270 - (100 - pad));
    // A rectangle above the view's top pulls the offset back.
    float before = a.s.offset;
    h.frame([&](UiContext* ctx) {
        // Only y and height are set again; the owner and the horizontal extent stay from the frame
        // before. The top has to move from -30 to the padding, so the offset drops by the padding
        // plus 30.
        ctx->revealRect[1] = -30;
        ctx->revealRect[3] = 20;
        a.run(ctx);
        ctx->revealFrames = 0;
    });
    EXPECT_FLOAT_EQ(a.s.offset, before - (pad + 30));
}
