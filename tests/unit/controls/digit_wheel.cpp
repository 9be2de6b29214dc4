// The digit wheel: dragging, taps in the thirds, the mouse wheel and keys,
// wrapping and clamping, and the touch snap through the test clock.
#include <gtest/gtest.h>

#include "controls/behavior.h"
#include "controls/digit_wheel.h"
#include "ui/layout.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Drives the digit wheel with synthetic pointer, scroll and key events and checks the number it
// settles on. The pointer helper queues an event and keeps the window's button mask in step with
// it, and the fixture runs the wheel once per frame in a fixed rectangle. Two values are followed
// throughout: the fractional position inside the wheel's state and the whole number handed back to
// the caller. State lasts between frames, so a gesture has to be played in order as press, moves
// and release.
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

// The wheel at (20, 20) 60 x 90: rows of 30, the middle band 50..80.
struct Wheel {
    Harness h;
    // Its address also serves as the wheel's identity when a test gives it the focus.
    DigitWheelState state = {};
    DigitWheelOptions options;
    int32_t value;
    int changes = 0;
    explicit Wheel(DigitWheelOptions o, int32_t v) : options(o), value(v) {}
    void frame() {
        h.frame([&](UiContext* ctx) { changes += digitWheel(ctx, &state, &value, &options, 20, 20, 60, 90); });
    }
    // The pointer arrives in a frame of its own before the button goes down in the next, both with
    // the same device kind.
    void press(int x, int y, uint32_t kind = 0) {
        pointer(h, PLATFORM_EVENT_MOTION, x, y, kind);
        frame();
        pointer(h, PLATFORM_EVENT_BUTTON_DOWN, x, y, kind);
        frame();
    }
    void moveTo(int x, int y, uint32_t kind = 0) {
        pointer(h, PLATFORM_EVENT_MOTION, x, y, kind);
        frame();
    }
    void release(int x, int y, uint32_t kind = 0) {
        pointer(h, PLATFORM_EVENT_BUTTON_UP, x, y, kind);
        frame();
    }
};

}  // namespace

TEST(ControlsDigitWheel, DragMovesByRowsAndWraps) {
    // Sixty values from 0 to 59, with wrapping on and two digits shown.
    Wheel w({60, 1, 2}, 59);
    w.press(50, 65);
    EXPECT_EQ(w.state.pressed, 1);
    // Rows are 30 high, so going from 65 to 95 is one row. Dragging down brings in the smaller
    // number: 59 becomes 58.
    w.moveTo(50, 95);  // one row down
    EXPECT_EQ(w.state.dragging, 1);
    EXPECT_FLOAT_EQ(w.state.value, 58);
    EXPECT_EQ(w.value, 58);
    // The wheel ends at y 110, but a drag that began inside keeps following the pointer.
    w.moveTo(50, 125);  // two rows, past the wheel's bottom
    EXPECT_FLOAT_EQ(w.state.value, 57);
    EXPECT_EQ(w.value, 57);
    EXPECT_EQ(w.h.ctx->dragInProgress, 1);
    w.release(50, 125);
    EXPECT_EQ(w.value, 57);
    EXPECT_EQ(w.state.pressed, 0);
    EXPECT_EQ(w.h.ctx->activeId, 0u);
    // From 1 two rows down wraps to 59; the rows around 0 read 59, 00, 01.
    Wheel z({60, 1, 2}, 1);
    z.press(50, 65);
    z.moveTo(50, 95);
    z.moveTo(50, 125);
    EXPECT_EQ(z.value, 59);
    z.release(50, 125);
    EXPECT_EQ(z.value, 59);
    char a[8], b[8], c[8];
    digitWheelFormat(&z.options, -1, a, sizeof a);
    digitWheelFormat(&z.options, 0, b, sizeof b);
    digitWheelFormat(&z.options, 1, c, sizeof c);
    EXPECT_STREQ(a, "59");
    EXPECT_STREQ(b, "00");
    EXPECT_STREQ(c, "01");
    DigitWheelOptions plain = {12, 0, 0};
    digitWheelFormat(&plain, 7, a, sizeof a);
    EXPECT_STREQ(a, "7");
    // Asks for far more digits than the buffer holds. Five characters and the terminator fit, the
    // result is the length written, and the leading zeros use up the room before the 5 is reached.
    DigitWheelOptions wild = {1000, 0, 400};
    char small[6];
    EXPECT_EQ(digitWheelFormat(&wild, 5, small, sizeof small), 5);
    EXPECT_STREQ(small, "00000");
}

// The thirds are 20 to 50, 50 to 80 and 80 to 110. A tap above the middle takes one and a tap
// below adds one.
TEST(ControlsDigitWheel, TapsStepByTheThird) {
    struct Case {
        const char* name;
        int y;
        int32_t end;
    } cases[] = {
        {"top third", 30, 4},
        {"middle", 65, 5},
        {"bottom third", 100, 6},
        {"bottom edge of the middle band is the bottom third", 80, 6},
    };
    for (const Case& c : cases) {
        Wheel w({10, 0, 0}, 5);
        w.press(50, c.y);
        w.moveTo(52, c.y + 2);  // within the slop
        w.release(52, c.y + 2);
        EXPECT_EQ(w.value, c.end) << c.name;
        // Press, small move and release together report one change, and a tap in the middle
        // reports none.
        EXPECT_EQ(w.changes, c.end != 5 ? 1 : 0) << c.name;
    }
}

TEST(ControlsDigitWheel, WithoutWrapTheValueStaysInRange) {
    Wheel w({10, 0, 0}, 8);
    w.press(50, 65);
    for (int y = 55; y >= -200; y -= 40) {
        // The second move, to y 15, is 50 units up from the press. That would be 8 + 1.67 = 9.67,
        // so from there on the limit of 9 has to hold.
        w.moveTo(50, y);  // far above: values grow past the end
        EXPECT_LE(w.state.value, 9.0f);
        EXPECT_LE(w.value, 9);
    }
    EXPECT_EQ(w.value, 9);
    w.release(50, -200);
    EXPECT_EQ(w.value, 9);
    // A tap in the bottom third at the top end does not leave the range.
    w.press(50, 100);
    w.release(50, 100);
    EXPECT_EQ(w.value, 9);
    Wheel low({10, 0, 0}, 0);
    // A step up from 0 would give -1, so the value has to stay where it is.
    low.press(50, 30);
    low.release(50, 30);
    EXPECT_EQ(low.value, 0);
    EXPECT_GE(low.state.value, 0.0f);
}

TEST(ControlsDigitWheel, MouseWheelAndKeys) {
    Wheel w({24, 1, 2}, 23);
    w.moveTo(50, 65);
    w.frame();
    PlatformEvent s = {};
    s.type = PLATFORM_EVENT_SCROLL;
    s.x = 50;
    s.y = 65;
    // A negative scroll moves to the next higher value and a positive one to the next lower.
    s.scrollY = -1;
    w.h.push(s);
    // Starts at a value other than 0, so the check below passes only if the frame really stored a
    // 0.
    float left = 99;
    // The frame is written out here so the remaining scroll can be read right after the wheel has
    // run, within the same frame.
    w.h.frame([&](UiContext* ctx) {
        w.changes += digitWheel(ctx, &w.state, &w.value, &w.options, 20, 20, 60, 90);
        left = contextScrollY(ctx);
    });
    EXPECT_EQ(w.value, 0);  // 23 + 1 wraps
    EXPECT_EQ(left, 0.0f);  // consumed
    s.scrollY = 1;
    w.h.push(s);
    w.frame();
    EXPECT_EQ(w.value, 23);
    // The wheel elsewhere does nothing.
    w.moveTo(300, 300);
    s.x = 300;
    s.y = 300;
    w.h.push(s);
    w.frame();
    EXPECT_EQ(w.value, 23);
    // Keys with focus: Up adds one, Down takes one.
    w.h.frame([&](UiContext* ctx) {
        digitWheel(ctx, &w.state, &w.value, &w.options, 20, 20, 60, 90);
        focusSetState(ctx, &w.state);
    });
    w.h.key(PLATFORM_EVENT_KEY_DOWN, KEY_UP);
    w.frame();
    EXPECT_EQ(w.value, 0);
    // The release of Up and the press of Down share one frame, and the result is still a single
    // step down.
    w.h.key(PLATFORM_EVENT_KEY_UP, KEY_UP);
    w.h.key(PLATFORM_EVENT_KEY_DOWN, KEY_DOWN);
    w.frame();
    EXPECT_EQ(w.value, 23);
}

TEST(ControlsDigitWheel, TouchSnapAnimatesOverTheClock) {
    Wheel w({10, 0, 0}, 5);
    // Device kind 3 takes the animated path, while the default kind 0 used further down snaps at
    // once.
    w.press(50, 100, 3);  // bottom third
    w.release(50, 100, 3);
    EXPECT_EQ(w.state.animating, 1);
    EXPECT_LT(w.state.value, 5.5f);
    // On release the caller's number has not moved yet; it reaches 6 along with the animation.
    EXPECT_EQ(w.value, 5);
    float last = w.state.value;
    int frames = 0;
    bool monotone = true;
    // The limit of 40 frames lets a snap that never finishes fail the test instead of hanging it.
    while (w.state.animating && frames < 40) {
        w.frame();
        monotone = monotone && w.state.value >= last;
        last = w.state.value;
        frames++;
    }
    EXPECT_TRUE(monotone);
    EXPECT_EQ(w.state.animating, 0);
    EXPECT_FLOAT_EQ(w.state.value, 6);
    EXPECT_EQ(w.value, 6);
    // 180 ms in frames of 17 ms: more than one frame, and bounded.
    EXPECT_GT(frames, 1);
    // 180 / 17 is about 10.6, so roughly 11 frames are expected and a few more are allowed.
    EXPECT_LT(frames, 14);
    // The mouse snaps at once.
    Wheel m({10, 0, 0}, 5);
    m.press(50, 100);
    m.release(50, 100);
    EXPECT_EQ(m.state.animating, 0);
    EXPECT_FLOAT_EQ(m.state.value, 6);
}

TEST(ControlsDigitWheel, RefusedArguments) {
    Harness h;
    DigitWheelState s = {};
    int32_t v = 3;
    DigitWheelOptions none = {0, 0, 0}, ok = {10, 0, 0};
    h.frame([&](UiContext* ctx) {
        // A wheel with no values, no width, no value pointer or no state must return 0 without
        // touching the value.
        EXPECT_EQ(digitWheel(ctx, &s, &v, &none, 0, 0, 50, 90), 0);
        EXPECT_EQ(digitWheel(ctx, &s, &v, &ok, 0, 0, 0, 90), 0);
        EXPECT_EQ(digitWheel(ctx, &s, nullptr, &ok, 0, 0, 50, 90), 0);
        EXPECT_EQ(digitWheel(ctx, nullptr, &v, &ok, 0, 0, 50, 90), 0);
        contextMeasureBegin(ctx);
        // In a measuring pass even valid arguments must leave the list of hit areas as long as it
        // was.
        int32_t hits = ctx->hitCur.count;
        EXPECT_EQ(digitWheel(ctx, &s, &v, &ok, 0, 0, 50, 90), 0);
        EXPECT_EQ(ctx->hitCur.count, hits);
        float mw, mh;
        contextMeasureEnd(ctx, &mw, &mh);
    });
    EXPECT_EQ(v, 3);
    // A value outside the range is clamped into it and reported.
    int32_t big = 40;
    int32_t changed = 0;
    // No input is given here: the clamp from 40 to 9 happens just by running the wheel.
    h.frame([&](UiContext* ctx) { changed = digitWheel(ctx, &s, &big, &ok, 0, 0, 50, 90); });
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(big, 9);
}
