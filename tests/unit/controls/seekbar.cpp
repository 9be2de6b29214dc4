// The seek bar (a press jumps to the pointer, the hover position, disabled
// and empty ranges) and the scale picker (ticks around a fractional value,
// whole steps after a drag, throws that stop at release or slow down to the
// bounds, and a second picker's drag taking the throw over).
#include <gtest/gtest.h>

#include <cmath>

#include "controls/seekbar.h"
#include "core/platform.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

constexpr float BX = 20, BY = 20, BW = 214;  // thumb 14: usable 200

struct Bar : Harness {
    float value = 0;
    SeekbarOptions opts = {};
    int32_t changed = 0;
    float lo = 0, hi = 1;
    Bar() : Harness(400, 300) {}
    void step() {
        frame([&](UiContext* c) {
            contextSetCursorX(c, BX);
            contextSetCursorY(c, BY);
            opts.width = BW;
            changed = seekbar(c, &value, &opts, lo, hi);
        });
    }
    void pointer(uint32_t type, float x, float y) {
        PlatformEvent e = {};
        e.type = type;
        e.x = (int)x;
        e.y = (int)y;
        e.button = 1;
        push(e);
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1;
        if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
        step();
    }
};

}  // namespace

TEST(Seekbar, PressJumpsAndHoverReportsThePosition) {
    Bar b;
    b.step();
    b.pointer(PLATFORM_EVENT_MOTION, BX + 7 + 50, BY + 5);
    EXPECT_EQ(b.opts.hovered, 1);
    EXPECT_NEAR(b.opts.hoverFraction, 0.25f, 0.01f);
    EXPECT_FLOAT_EQ(b.value, 0);
    b.pointer(PLATFORM_EVENT_MOTION, BX + 7 + 100, BY + 5);
    b.pointer(PLATFORM_EVENT_BUTTON_DOWN, BX + 7 + 100, BY + 5);
    EXPECT_NEAR(b.value, 0.5f, 0.01f);  // on the press frame itself
    EXPECT_EQ(b.changed, 1);
    b.pointer(PLATFORM_EVENT_MOTION, BX + 400, BY + 50);  // dragged past the end
    EXPECT_FLOAT_EQ(b.value, 1);
    b.pointer(PLATFORM_EVENT_BUTTON_UP, BX + 400, BY + 50);
    EXPECT_EQ(b.ctx->activeId, 0u);
    EXPECT_EQ(b.opts.hovered, 0);
    EXPECT_FLOAT_EQ(b.opts.hoverFraction, 0);
}

TEST(Seekbar, DisabledAndEmptyRangesDoNothing) {
    for (int empty : {0, 1}) {
        Bar b;
        b.value = 0.3f;
        if (empty) b.lo = b.hi = 0.3f;
        else b.opts.disabled = 1;
        b.step();
        b.pointer(PLATFORM_EVENT_MOTION, BX + 100, BY + 5);
        b.pointer(PLATFORM_EVENT_BUTTON_DOWN, BX + 100, BY + 5);
        b.pointer(PLATFORM_EVENT_BUTTON_UP, BX + 100, BY + 5);
        EXPECT_FLOAT_EQ(b.value, 0.3f) << empty;
        EXPECT_EQ(b.changed, 0) << empty;
        if (!empty) EXPECT_EQ(b.opts.hovered, 0);
    }
}

namespace {

constexpr float PX = 20, PY = 20, PW = 300;

struct Picker : Harness {
    float a = 0, b = 0;
    float step = 1, lo = 0, hi = 100;
    bool two = false;
    float secondY = 0;
    Picker() : Harness(400, 400) { scalePickerReset(); }
    ~Picker() { scalePickerReset(); }
    void frameBody(UiContext* c) {
        contextSetCursorX(c, PX);
        contextSetCursorY(c, PY);
        columnBegin(c);
        containerSetWidth(c, PW);
        scalePicker(c, "a", &a, lo, hi, step);
        secondY = contextCursorY(c);
        if (two) scalePicker(c, "b", &b, lo, hi, step);
        columnEnd(c);
    }
    void run() {
        frame([&](UiContext* c) { frameBody(c); });
    }
    void pointer(uint32_t type, float x, float y) {
        PlatformEvent e = {};
        e.type = type;
        e.x = (int)x;
        e.y = (int)y;
        e.button = 1;
        push(e);
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1;
        if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
        run();
    }
    float lineH() { return fontLineHeight(ctx->font); }
    // A drag of dx pixels over n frames on the picker at y, then release.
    void fling(float y, float dx, int n) {
        float x = PX + PW / 2;
        pointer(PLATFORM_EVENT_MOTION, x, y);
        pointer(PLATFORM_EVENT_BUTTON_DOWN, x, y);
        for (int i = 1; i <= n; i++) pointer(PLATFORM_EVENT_MOTION, x + dx * i / n, y);
        pointer(PLATFORM_EVENT_BUTTON_UP, x + dx, y);
    }
};

}  // namespace

TEST(ScalePicker, DragLandsOnWholeSteps) {
    Picker p;
    p.step = 0.5f;
    p.a = 1.26f;
    p.run();
    EXPECT_FLOAT_EQ(p.a, 1.26f);  // not rewritten without a drag
    float x = PX + PW / 2, y = PY + 10;
    p.pointer(PLATFORM_EVENT_MOTION, x, y);
    p.pointer(PLATFORM_EVENT_BUTTON_DOWN, x, y);
    p.pointer(PLATFORM_EVENT_MOTION, x - 1, y);
    EXPECT_FLOAT_EQ(std::fmod(p.a, 0.5f), 0);
    EXPECT_FLOAT_EQ(p.a, 1.5f);  // 2.52 + 1/lineH steps, to the nearest whole step
    // Dragging left by ten ticks moves ten steps up.
    p.pointer(PLATFORM_EVENT_MOTION, x - 10 * p.lineH(), y);
    EXPECT_FLOAT_EQ(p.a, 6.5f);
    // Held still before the release: no throw.
    for (int i = 0; i < 12; i++) p.run();
    p.pointer(PLATFORM_EVENT_BUTTON_UP, x - 10 * p.lineH(), y);
    EXPECT_FLOAT_EQ(p.a, 6.5f);
    // The wheel moves by whole steps.
    p.pointer(PLATFORM_EVENT_MOTION, x, y);
    PlatformEvent w = {};
    w.type = PLATFORM_EVENT_SCROLL;
    w.scrollY = 2;
    p.push(w);
    p.run();
    p.run();
    EXPECT_FLOAT_EQ(p.a, 7.5f);
}

TEST(ScalePicker, SlowThrowStopsFastThrowRunsToTheBound) {
    {
        Picker p;
        p.a = 50;
        p.run();
        // One pixel a frame: far below six steps a second.
        p.fling(PY + 10, -4, 4);
        float at = p.a;
        
        for (int i = 0; i < 5; i++) p.run();
        EXPECT_FLOAT_EQ(p.a, at);
    }
    {
        Picker p;
        p.hi = 60;
        p.a = 50;
        p.run();
        p.fling(PY + 10, -5 * p.lineH(), 4);  // fast, towards larger values
        float released = p.a;
        int frames = 0;
        float previous = p.a;
        bool slowed = false;
        while (frames < 2000) {
            p.run();
            frames++;
            if (p.a == previous && frames > 1) {
                slowed = true;
                break;
            }
            previous = p.a;
        }
        EXPECT_TRUE(slowed);
        EXPECT_EQ(released, 55);
        EXPECT_FLOAT_EQ(p.a, 60);
        // It stops by itself: no frame asked for any more.
        p.ctx->redraw = 0;
        p.run();
        EXPECT_EQ(p.ctx->redraw, 0);
    }
}

TEST(ScalePicker, ASecondPickersDragStopsTheFirstsThrow) {
    Picker p;
    p.two = true;
    p.a = 10;
    p.b = 10;
    p.run();
    p.fling(PY + 10, -30 * p.lineH(), 3);
    p.run();
    float moving = p.a;
    p.run();
    ASSERT_NE(p.a, moving);  // still flinging
    float by = p.secondY + 10;
    p.pointer(PLATFORM_EVENT_MOTION, PX + PW / 2, by);
    p.pointer(PLATFORM_EVENT_BUTTON_DOWN, PX + PW / 2, by);
    p.pointer(PLATFORM_EVENT_MOTION, PX + PW / 2 + 1, by);
    float stopped = p.a;
    p.run();
    p.run();
    EXPECT_FLOAT_EQ(p.a, stopped);
    p.pointer(PLATFORM_EVENT_BUTTON_UP, PX + PW / 2 + 1, by);
}
