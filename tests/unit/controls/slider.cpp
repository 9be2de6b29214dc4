// Sliders: value from the pointer's x, dragging absolute and relative, the
// Ctrl and Shift modifiers, wheel steps, double-click reset, touch gestures,
// integer rounding and clamping, the scrub label, the reset button, the
// inline row and the value box's decimals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls/slider.h"
#include "controls/textbox.h"
#include "ui/context_controls.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "test_util.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// The bare core's track: thumb half base 6, so the usable part is x 106 to
// 306 (200 px) and y 105 lies inside the hit strip.
constexpr ControlRect TRACK = {100, 100, 212, 20};
constexpr int TY = 105;
// The tests pass this id straight to the slider, so they can compare it with activeId and
// touchDragOwner to see who holds the pointer. An activeId of 0 means nobody does.
constexpr ControlId CORE_ID = 0x1234;

// Track fraction to pixel: 0.33 gives 106 + 66 = 172 and 0.67 gives 240. Rounding matters because
// the float product can land just under a whole number, and a plain cast would then lose a pixel.
int xAt(float f) { return (int)std::lround(106 + 200 * f); }

// Only queues the event, so the caller must run a frame before checking anything. The held-button
// mask on the window is kept in step with the queued press or release, and stays set through the
// motions in between.
void ptr(Harness& h, uint32_t type, int x, int y, uint32_t mods = 0, uint32_t kind = 0) {
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.modifiers = mods;
    e.deviceKind = kind;
    h.push(e);
    if (type == PLATFORM_EVENT_BUTTON_DOWN) h.win->pointerButtons |= 1u;
    if (type == PLATFORM_EVENT_BUTTON_UP) h.win->pointerButtons &= ~1u;
}

// Also only queues. The pointer has to be over the slider from an earlier frame, so callers send a
// motion and run a frame first.
void wheel(Harness& h, int x, int y, float dy) {
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_SCROLL;
    e.x = x;
    e.y = y;
    e.scrollY = dy;
    h.push(e);
}

// Runs the bare slider behaviour as a frame body. Value and options live here, outside the frame,
// so a gesture can spread over several frames. The last result is overwritten by each frame, while
// the change count adds up across them.
struct Core {
    float value = 0;
    float min = 0, max = 100;
    int32_t relative = 0, centered = 0;
    float center = 0;
    // For the Shift grid, null acts like a record of zeros: a drag from 33 to 67 gives 63 with
    // either.
    const SliderSteps* steps = nullptr;
    int changes = 0;
    SliderResult last = {};
    ControlInteraction ia = {};
    float wheelAfter = 0;
    void operator()(UiContext* ctx) {
        last = sliderBehaviorEx(ctx, CORE_ID, TRACK, &value, relative, centered, min, max, center, steps, &ia);
        changes += last.changed;
        // Read right after the slider has run, inside the same frame: 0 here means that it took
        // the wheel movement, anything else is left for others.
        wheelAfter = ctx->wheelY;
    }
};

}  // namespace

// Each case takes four frames: hover, press, drag, release. The plain cases are absolute, so
// xAt(0.25) = 156 gives 25 wherever the press was. With Ctrl, 100 px x 0.05 = 5 is added to 50.
// With Shift, the pointer at 67 is 34 from the start, which rounds to 3 tens: 33 + 30 = 63.
TEST(ControlsSlider, PressAndDragSetTheValueFromX) {
    struct Case {
        const char* name;
        float start;
        int pressX, dragX;
        uint32_t mods;
        float want;
    } cases[] = {
        {"press at the left end", 40, xAt(0), xAt(0), 0, 0},
        {"press in the middle", 0, xAt(0.5f), xAt(0.5f), 0, 50},
        {"press then drag to a quarter", 0, xAt(0.5f), xAt(0.25f), 0, 25},
        {"dragged past the right end clamps", 0, xAt(0.5f), 700, 0, 100},
        {"dragged past the left end clamps", 50, xAt(0.5f), 0, 0, 0},
        // Ctrl: relative from the value at the drag start, 0.1 x (range/200) per px.
        {"ctrl drags relatively and finely", 50, xAt(0.5f), xAt(0.5f) + 100, PLATFORM_MOD_CONTROL, 55},
        // Shift snaps to 10 counted from the drag start (33), not from 0.
        {"shift snaps from the drag start", 33, xAt(0.33f), xAt(0.67f), PLATFORM_MOD_SHIFT, 63},
    };
    for (const Case& c : cases) {
        Harness h;
        Core core;
        core.value = c.start;
        // The hover frame comes before the press because the slider becomes hot from what it
        // registered in the frame before.
        ptr(h, PLATFORM_EVENT_MOTION, c.pressX, TY, c.mods);
        h.frame([&](UiContext* x) { core(x); });
        ptr(h, PLATFORM_EVENT_BUTTON_DOWN, c.pressX, TY, c.mods);
        h.frame([&](UiContext* x) { core(x); });
        ptr(h, PLATFORM_EVENT_MOTION, c.dragX, TY, c.mods);
        h.frame([&](UiContext* x) { core(x); });
        EXPECT_NEAR(core.value, c.want, 1e-3) << c.name;
        EXPECT_EQ(h.ctx->activeId, CORE_ID) << c.name;
        EXPECT_EQ(core.ia.pressed, 1) << c.name;
        ptr(h, PLATFORM_EVENT_BUTTON_UP, c.dragX, TY, c.mods);
        h.frame([&](UiContext* x) { core(x); });
        // The release must neither move the value nor snap it again, only give up the active id.
        EXPECT_NEAR(core.value, c.want, 1e-3) << c.name;
        EXPECT_EQ(h.ctx->activeId, 0u) << c.name;
        EXPECT_NEAR(core.last.fraction, c.want / 100, 1e-5) << c.name;
    }
}

// A zero in the record selects the default for that grid. All the grids count from the value at
// the drag start, which is why the wanted values are 33 plus whole steps and not multiples of the
// step.
TEST(ControlsSlider, ShiftGridsFollowTheStepsRecord) {
    struct Case {
        SliderSteps steps;
        uint32_t mods;
        float want;
    } cases[] = {
        {{0, 0, 0}, PLATFORM_MOD_SHIFT, 63},                         // coarse 10 x base 1
        {{0, 5, 0}, PLATFORM_MOD_SHIFT, 68},                         // 33 + 5 x round(6.8)
        {{2, 0, 0}, PLATFORM_MOD_SHIFT, 73},                         // coarse 20: 33 + 20 x round(1.7)
        {{0, 0, 4}, PLATFORM_MOD_SHIFT | PLATFORM_MOD_CONTROL, 37},  // fine grid under a relative Ctrl drag
    };
    for (const Case& c : cases) {
        Harness h;
        Core core;
        core.value = 33;
        core.steps = &c.steps;
        // Hover and press carry no modifiers. The press at 172 maps to exactly 33, the value
        // already set, so the drag starts from 33 and the modifiers act on the move alone.
        ptr(h, PLATFORM_EVENT_MOTION, xAt(0.33f), TY);
        h.frame([&](UiContext* x) { core(x); });
        ptr(h, PLATFORM_EVENT_BUTTON_DOWN, xAt(0.33f), TY);
        h.frame([&](UiContext* x) { core(x); });
        // Ctrl drag: 68 px at 0.05 per px is 3.4 from the start; the fine grid 4 makes it 4.
        ptr(h, PLATFORM_EVENT_MOTION, xAt(0.67f), TY, c.mods);
        h.frame([&](UiContext* x) { core(x); });
        EXPECT_NEAR(core.value, c.want, 1e-3) << c.mods << " " << c.steps.coarseStep;
        ptr(h, PLATFORM_EVENT_BUTTON_UP, xAt(0.67f), TY);
        h.frame([&](UiContext* x) { core(x); });
    }
}

TEST(ControlsSlider, RelativeDragNeverJumpsAndCentredMapping) {
    Harness h;
    Core core;
    core.value = 10;
    // In relative mode the press position is only an anchor: 20 px x 100/200 adds 10 to the value.
    core.relative = 1;
    ptr(h, PLATFORM_EVENT_MOTION, xAt(0.9f), TY);
    h.frame([&](UiContext* x) { core(x); });
    ptr(h, PLATFORM_EVENT_BUTTON_DOWN, xAt(0.9f), TY);
    h.frame([&](UiContext* x) { core(x); });
    EXPECT_FLOAT_EQ(core.value, 10);  // no jump to 90
    ptr(h, PLATFORM_EVENT_MOTION, xAt(0.9f) + 20, TY);
    h.frame([&](UiContext* x) { core(x); });
    EXPECT_FLOAT_EQ(core.value, 20);  // 0.5 per px
    ptr(h, PLATFORM_EVENT_BUTTON_UP, xAt(0.9f) + 20, TY);
    h.frame([&](UiContext* x) { core(x); });

    // Centred: the middle of the track is the centre value.
    Harness h2;
    Core c2;
    c2.centered = 1;
    c2.center = 0;
    c2.min = -50;
    c2.max = 50;
    // Starts away from the centre, so that the press in the middle visibly has to bring it to 0.
    c2.value = 20;
    ptr(h2, PLATFORM_EVENT_MOTION, xAt(0.5f), TY);
    h2.frame([&](UiContext* x) { c2(x); });
    ptr(h2, PLATFORM_EVENT_BUTTON_DOWN, xAt(0.5f), TY);
    h2.frame([&](UiContext* x) { c2(x); });
    EXPECT_FLOAT_EQ(c2.value, 0);
    EXPECT_FLOAT_EQ(c2.last.fraction, 0.5f);
    ptr(h2, PLATFORM_EVENT_MOTION, xAt(0.75f), TY);
    h2.frame([&](UiContext* x) { c2(x); });
    EXPECT_FLOAT_EQ(c2.value, 25);
    EXPECT_FLOAT_EQ(c2.last.fraction, 0.75f);

    // An empty range: fraction 0 whatever the value.
    Harness h3;
    Core c3;
    // With min equal to max, dividing by the range would be 0/0. The NaN from that would fail the
    // comparison below, so this also pins that no such division reaches the result.
    c3.min = c3.max = 5;
    c3.value = 5;
    h3.frame([&](UiContext* x) { c3(x); });
    EXPECT_FLOAT_EQ(c3.last.fraction, 0);
}

// One notch is 5 on this range, so 98 + 5 is cut to 100 and still counts as a move. At a bound the
// value cannot change, and the wheel movement must stay in the context.
TEST(ControlsSlider, WheelStepsAndIsConsumedOnlyWhenItMoves) {
    struct Case {
        float start, dy, want;
        bool consumed;
    } cases[] = {
        {50, 1, 55, true},   // 0.05 x range per notch
        {50, -2, 40, true},  //
        {98, 1, 100, true},  // clamped at max
        {100, 1, 100, false},
        {0, -1, 0, false},
    };
    for (const Case& c : cases) {
        Harness h;
        Core core;
        core.value = c.start;
        ptr(h, PLATFORM_EVENT_MOTION, xAt(0.5f), TY);
        h.frame([&](UiContext* x) { core(x); });  // registers: the next frame's hot id
        wheel(h, xAt(0.5f), TY, c.dy);
        h.frame([&](UiContext* x) { core(x); });
        EXPECT_FLOAT_EQ(core.value, c.want) << c.start << " " << c.dy;
        EXPECT_EQ(core.wheelAfter == 0, c.consumed) << c.start << " " << c.dy;
        // Counted over both frames, so the hover frame must not report a change either.
        EXPECT_EQ(core.changes, c.consumed ? 1 : 0);
    }
}

TEST(ControlsSlider, DoubleClickRestoresCentreOrZero) {
    for (int centered = 0; centered < 2; centered++) {
        Harness h;
        Core core;
        core.centered = centered;
        // Set in both passes: without the centred flag the reset must ignore this 30 and go to 0.
        core.center = 30;
        core.value = 80;
        ptr(h, PLATFORM_EVENT_MOTION, xAt(0.8f), TY);
        h.frame([&](UiContext* x) { core(x); });
        ptr(h, PLATFORM_EVENT_BUTTON_DOWN, xAt(0.8f), TY);
        h.frame([&](UiContext* x) { core(x); });
        ptr(h, PLATFORM_EVENT_BUTTON_UP, xAt(0.8f), TY);
        h.frame([&](UiContext* x) { core(x); });
        ptr(h, PLATFORM_EVENT_BUTTON_DOWN, xAt(0.8f), TY);
        h.frame([&](UiContext* x) { core(x); });
        EXPECT_FLOAT_EQ(core.value, centered ? 30 : 0);
        // The second press has already let go of the slider in its own frame, although the button
        // is still held. This is what keeps the next motion from dragging.
        EXPECT_EQ(h.ctx->activeId, 0u);
        ptr(h, PLATFORM_EVENT_MOTION, xAt(0.9f), TY);
        h.frame([&](UiContext* x) { core(x); });  // the reset press does not drag
        EXPECT_FLOAT_EQ(core.value, centered ? 30 : 0);
        ptr(h, PLATFORM_EVENT_BUTTON_UP, xAt(0.9f), TY);
        h.frame([&](UiContext* x) { core(x); });
    }
}

// A finger down is undecided until it moves or lifts. Moving 4 px across and 40 px down leaves the
// value at 70. Moving 60 px across makes the slider the drag owner, and the value follows the
// finger to 80.
TEST(ControlsSlider, TouchGestures) {
    struct Case {
        const char* name;
        int x1, y1;
        float want;
        bool ownerAfterMove;
    } cases[] = {
        {"tap without movement jumps to the tap", xAt(0.3f), TY, 30, false},
        {"more vertical than horizontal leaves it to scrolling", xAt(0.5f) + 4, TY + 40, 70, false},
        {"horizontal past the slop drags", xAt(0.8f), TY + 2, 80, true},
    };
    for (const Case& c : cases) {
        Harness h;
        Core core;
        core.value = 70;
        // The y coordinate tells a tap from a move: a case with y1 equal to TY starts at its own
        // x1, the others in the middle. A horizontal drag case therefore needs a y1 that differs
        // from TY, as the last one has.
        int x0 = c.y1 == TY ? c.x1 : xAt(0.5f);  // the tap presses where it lifts
        ptr(h, PLATFORM_EVENT_MOTION, x0, TY, 0, 3);
        h.frame([&](UiContext* x) { core(x); });
        ptr(h, PLATFORM_EVENT_BUTTON_DOWN, x0, TY, 0, 3);
        h.frame([&](UiContext* x) { core(x); });
        EXPECT_FLOAT_EQ(core.value, 70) << c.name;  // a finger down changes nothing yet
        ptr(h, PLATFORM_EVENT_MOTION, c.x1, c.y1, 0, 3);
        h.frame([&](UiContext* x) { core(x); });
        // Checked while the finger is still down; the value is checked after the lift, since a tap
        // has no movement to act on before that.
        EXPECT_EQ(h.ctx->touchDragOwner == CORE_ID, c.ownerAfterMove) << c.name;
        ptr(h, PLATFORM_EVENT_BUTTON_UP, c.x1, c.y1, 0, 3);
        h.frame([&](UiContext* x) { core(x); });
        EXPECT_NEAR(core.value, c.want, 1e-3) << c.name;
        EXPECT_EQ(h.ctx->activeId, 0u) << c.name;
    }
}

TEST(ControlsSlider, IntegerSliderRoundsClampsAndReportsOnlyIntegerChanges) {
    // Inline, no label, 212 wide at (100, 100): the same track as the core's.
    SliderOptions o = {};
    // Without a label, the 212 px of the row all go to the track, which keeps xAt valid here.
    o.inlineLayout = 1;
    o.width = 212;
    Harness h;
    int32_t v = 3;
    int changes = 0, calls = 0;
    std::string seen;
    auto body = [&](UiContext* ctx) {
        contextSetCursorX(ctx, 100);
        contextSetCursorY(ctx, 100);
        int32_t before = v;
        int32_t r = sliderIntEx(ctx, "", &v, 1, 6, &o);
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 6);
        // Checked in every frame: the return value must say exactly whether the integer changed,
        // not whether the float behind it did.
        EXPECT_EQ(r != 0, v != before);
        changes += r;
        calls++;
        // Records each reported integer in order, so a repeated or skipped one shows up in the
        // string.
        if (r) seen += std::to_string(v);
    };
    int y = 100 + 3;
    ptr(h, PLATFORM_EVENT_MOTION, xAt(0.4f), y);
    h.frame(body);
    ptr(h, PLATFORM_EVENT_BUTTON_DOWN, xAt(0.4f), y);
    h.frame(body);
    EXPECT_EQ(v, 3);  // 3.0 exactly: no change reported
    // Sweep far left to far right in small steps: every integer once, never 0 or 7.
    for (int x = -50; x <= 400; x += 5) {
        // The first position lies left of the track and takes 3 to 1 in one change, so the record
        // starts with 1. After that, 5 px is 5/200 x 5 = 0.125 of a unit, too small to skip an
        // integer.
        ptr(h, PLATFORM_EVENT_MOTION, x, y);
        h.frame(body);
    }
    EXPECT_EQ(v, 6);
    ptr(h, PLATFORM_EVENT_BUTTON_UP, 400, y);
    h.frame(body);
    EXPECT_EQ(seen, "123456");
    // A small move of the float that keeps the integer returns 0.
    ptr(h, PLATFORM_EVENT_MOTION, xAt(0.5f), y);
    h.frame(body);
    int before = changes;
    // A tenth of a notch is 0.1 x 0.05 x 5 = 0.025.
    wheel(h, xAt(0.5f), y, -0.1f);  // 5.975 still rounds to 6
    h.frame(body);
    EXPECT_EQ(changes, before);
    EXPECT_EQ(v, 6);
}

// Pressing the label starts a drag from the current value, and the drag goes on when the pointer
// leaves the label.
TEST(ControlsSlider, ScrubLabelDragsRelativelyFromThePress) {
    Harness h;
    float v = 30;
    float labelW = 0, lineH = 0;
    auto body = [&](UiContext* ctx) {
        labelW = textWidthStr(ctx->font, "Gain");
        lineH = fontLineHeight(ctx->font);
        contextSetCursorX(ctx, 10);
        contextSetCursorY(ctx, 10);
        columnBegin(ctx);
        containerSetWidth(ctx, 300);
        sliderFloat(ctx, "Gain", &v, 0, 100);
        columnEnd(ctx);
    };
    // This frame is needed for the font measurements: the label width and line height, which place
    // the press, are filled in by the body.
    h.frame(body);
    ASSERT_GT(labelW, 4);
    int lx = 12, ly = 10 + (int)(lineH / 2);
    ptr(h, PLATFORM_EVENT_MOTION, lx, ly);
    h.frame(body);
    ptr(h, PLATFORM_EVENT_BUTTON_DOWN, lx, ly);
    h.frame(body);
    EXPECT_FLOAT_EQ(v, 30);
    // The rate is 0.5 per px and does not follow the 300 px container: spreading the range over
    // that width would end near 43.3.
    ptr(h, PLATFORM_EVENT_MOTION, lx + 40, ly);
    h.frame(body);
    EXPECT_FLOAT_EQ(v, 50);  // 30 + 40 px x 100/200, not the value under x 52
    ptr(h, PLATFORM_EVENT_BUTTON_UP, lx + 40, ly);
    h.frame(body);
    EXPECT_FLOAT_EQ(v, 50);
}

TEST(ControlsSlider, ResetButtonShowsOnlyAwayFromTheResetValue) {
    Harness h;
    // The options only point to this state and buffer, so both must outlive all the frames below.
    TextBoxState tb = {};
    char buf[32] = {};
    SliderOptions o = {};
    o.showLabel = 1;
    o.showValueBox = 1;
    o.tbState = &tb;
    o.tbBuf = buf;
    o.tbBufSize = sizeof buf;
    o.hasDefault = 1;
    o.defaultValue = 25;
    o.width = 300;
    float v = 70;
    int changes = 0;
    float rs = 0;
    auto body = [&](UiContext* ctx) {
        // Repeats the slider's own size rule for the button, since the click position is worked
        // out from it. A change of padding or font moves both together.
        rs = fontLineHeight(ctx->font) + 2 * ctx->globals->textbox_pad_y;
        contextSetCursorX(ctx, 0);
        contextSetCursorY(ctx, 0);
        changes += sliderFloatEx(ctx, "Gain", &v, &o, 0, 100);
    };
    h.frame(body);
    EXPECT_STREQ(buf, "70");
    // The button: x = W - boxW - 8 - 4 - rs, square rs.
    int bx = (int)(300 - 60 - 8 - 4 - rs + rs / 2), by = (int)(rs / 2);
    ptr(h, PLATFORM_EVENT_MOTION, bx, by);
    h.frame(body);
    ptr(h, PLATFORM_EVENT_BUTTON_DOWN, bx, by);
    h.frame(body);
    ptr(h, PLATFORM_EVENT_BUTTON_UP, bx, by);
    h.frame(body);
    // The three frames of the click count as a single change.
    EXPECT_FLOAT_EQ(v, 25);
    EXPECT_EQ(changes, 1);
    EXPECT_STREQ(buf, "25");  // the box follows a change it did not make
    // Hidden now: the same click changes nothing and registers no button.
    ptr(h, PLATFORM_EVENT_BUTTON_DOWN, bx, by);
    h.frame(body);
    ptr(h, PLATFORM_EVENT_BUTTON_UP, bx, by);
    h.frame(body);
    EXPECT_EQ(changes, 1);
    float resetX = 300 - 60 - 8 - 4 - rs;
    // Looks through the hit records of the finished frame for one whose left edge is within half a
    // pixel of where the button would be.
    for (int32_t i = 0; i < h.ctx->hitPrev.count; i++)
        EXPECT_GT(std::fabs(h.ctx->hitPrev.items[i].drawn[0] - resetX), 0.5f);
    contextControlsFree(h.ctx);
}

TEST(ControlsSlider, ValueBoxWithoutStateWarnsOnceAndDrawsWithoutIt) {
    // The warning is remembered outside the context, so a new Harness does not clear it. Without
    // the reset, a warning given earlier for this slider could hide the one expected here.
    sliderWarnReset();
    Harness h;
    SliderOptions o = {};
    o.showValueBox = 1;
    o.showLabel = 1;
    float v = 1;
    StderrCapture cap;
    for (int i = 0; i < 3; i++) h.frame([&](UiContext* ctx) { sliderFloatEx(ctx, "Pan", &v, &o, 0, 2); });
    std::string err = cap.take();
    std::string msg = "slider 'Pan': showValueBox set without tbState/tbBuf; drawing without the box";
    size_t first = err.find(msg);
    EXPECT_NE(first, std::string::npos) << err;
    // If the message was not found at all, first + 1 wraps round to 0 and the search just runs
    // again from the start.
    EXPECT_EQ(err.find(msg, first + 1), std::string::npos) << err;
}

// Works out the expected label and track widths separately, then clicks the computed middle. A
// value near 50 shows that the track really is there.
TEST(ControlsSlider, InlineLayoutWidths) {
    struct Case {
        const char* name;
        float container, width;
        int32_t showLabel;
    } cases[] = {
        {"fills the container after the label", 300, 0, 1},
        {"a narrow container shrinks the label", 60, 0, 1},
        {"no label: the whole container", 300, 0, 0},
        {"a given width", 300, 150, 1},
        {"no container: 120", 0, 0, 0},
    };
    for (const Case& c : cases) {
        Harness h;
        SliderOptions o = {};
        o.inlineLayout = 1;
        o.showLabel = c.showLabel;
        o.width = c.width;
        float v = 0, labelW = 0, advanced = 0;
        auto body = [&](UiContext* ctx) {
            labelW = textWidthStr(ctx->font, "Volume");
            contextSetCursorX(ctx, 20);
            contextSetCursorY(ctx, 100);
            if (c.container > 0) {
                rowBegin(ctx);
                containerSetWidth(ctx, c.container);
            }
            sliderFloatEx(ctx, "Volume", &v, &o, 0, 100);
            // Taken before the row ends, while the cursor still shows how far the slider moved it.
            advanced = contextCursorX(ctx) - 20;
            if (c.container > 0) rowEnd(ctx);
        };
        h.frame(body);
        float lw = c.showLabel ? labelW : 0;
        float sw;
        // A given width wins over the container, and the label and its 8 px gap come on top of it.
        if (c.width > 0) {
            sw = c.width;
        } else if (c.container > 0) {
            sw = c.container - (lw > 0 ? lw + 8 : 0);
            if (sw < 40) {
                // The label gives way to keep at least 40 px of track. In the 60 px container it
                // is cut to (60 - 40) / 2 = 10, which leaves 60 - 18 = 42.
                lw = std::fmin(lw, (c.container - 40) / 2);
                sw = c.container - (lw > 0 ? lw + 8 : 0);
            }
        } else {
            sw = 120;
        }
        float off = lw > 0 ? lw + 8 : 0;
        if (c.container > 0) {
            EXPECT_GE(advanced, off + sw - 0.01f) << c.name;
        }
        // The middle of the track is 50.
        int mx = (int)std::lround(20 + off + sw / 2);
        ptr(h, PLATFORM_EVENT_MOTION, mx, 103);
        h.frame(body);
        ptr(h, PLATFORM_EVENT_BUTTON_DOWN, mx, 103);
        h.frame(body);
        // Allows one pixel's worth of value, because the middle is rounded to a whole pixel. The
        // usable track is 12 px shorter than the slider, a thumb half at each end: at 120 px that
        // is 100/108, about 0.93.
        EXPECT_NEAR(v, 50, 100.0 / (sw - 12) + 0.01) << c.name;
        ptr(h, PLATFORM_EVENT_BUTTON_UP, mx, 103);
        h.frame(body);
    }
}

// With 0 decimals the text has up to three, without trailing zeros: 0.1234 becomes 0.123, and
// 0.0004 rounds to 0.000 and is shown as 0. With 2 or 5 the zeros stay, as in 7.00. Asking for 1
// does not cut 1.25 short.
TEST(ControlsSlider, ValueBoxDecimals) {
    struct Case {
        float v;
        int32_t decimals;
        const char* text;
    } cases[] = {
        {0.5f, 0, "0.5"},  {0.1234f, 0, "0.123"}, {2, 0, "2"},          {1.25f, 1, "1.25"},
        {0.5f, 5, "0.50000"}, {-3.1f, 0, "-3.1"}, {7, 2, "7.00"},       {0.0004f, 0, "0"},
    };
    for (const Case& c : cases) {
        char buf[32];
        sliderFormatValue(buf, sizeof buf, c.v, c.decimals);
        EXPECT_STREQ(buf, c.text) << c.v << " " << c.decimals;
    }
}
