// Number fields: where label and box go, typing committed on Enter or focus
// loss and discarded on Escape, Up/Down steps, bounds, decimals, text that
// is no number, wheel steps with their modifiers, and the integer forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls/behavior.h"
#include "controls/number_field.h"
#include "controls/textbox.h"
#include "ui/context_controls.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Holds one number field's persistent data and runs the field at a fixed place, so tests can send
// input and compare the value, text and change count. The value belongs to the caller, while the
// edited text sits in a separate buffer until it is committed. The fixture pushes platform events
// and steps frames, and it finds the box on screen through the hit records of the last frame. A
// test must therefore step once before it can aim the pointer. The integer test reuses the same
// state and buffer with its own frame body.
struct Field {
    TextBoxState s = {};
    char buf[32] = {};
    float value = 0;
    float min = -100, max = 100, step = 1;
    float width = 0;
    int32_t decimals = 0;
    // Sums the return values over all frames, so a change reported twice shows up as 2.
    int changes = 0;
    // Zero means the field is placed without a surrounding row; a positive value opens a row of
    // that width.
    float container = 0;
    float advance = 0;  // cursor travel in a row
    const char* label = nullptr;
    void run(UiContext* ctx) {
        contextSetCursorX(ctx, 10);
        contextSetCursorY(ctx, 20);
        if (container > 0) {
            rowBegin(ctx);
            containerSetWidth(ctx, container);
        }
        changes += numberInput(ctx, label, &s, buf, sizeof buf, &value, min, max, step, width, decimals);
        // The field starts at x = 10, so taking off 10 leaves only the distance the call moved the
        // cursor.
        advance = contextCursorX(ctx) - 10;
        if (container > 0) rowEnd(ctx);
    }
};

struct FieldHarness : Harness {
    Field f;
    // Runs before the base destructor, while the context is still there to have its control data
    // freed.
    ~FieldHarness() { contextControlsFree(ctx); }
    void step() {
        frame([&](UiContext* c) { f.run(c); });
    }
    void mouse(uint32_t type, int x, int y, uint32_t mods = 0) {
        PlatformEvent e = {};
        e.type = type;
        e.x = x;
        e.y = y;
        e.button = 1;
        e.modifiers = mods;
        push(e);
        // The window's held-button mask is set by hand to agree with the event: bit 0 goes on with
        // the press and off with the release, before the frame runs.
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1u;
        if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
        step();
    }
    void click(int x, int y) {
        mouse(PLATFORM_EVENT_MOTION, x, y);
        mouse(PLATFORM_EVENT_BUTTON_DOWN, x, y);
        mouse(PLATFORM_EVENT_BUTTON_UP, x, y);
    }
    // Down and up each get a frame, so a press has been fully handled when this returns.
    void press(uint32_t k, uint32_t mods = 0) {
        key(PLATFORM_EVENT_KEY_DOWN, k, mods);
        step();
        key(PLATFORM_EVENT_KEY_UP, k, 0);
        step();
    }
    void type(const char* t) {
        text(t);
        step();
    }
    void wheelAt(int x, int y, float dy, uint32_t mods = 0) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_SCROLL;
        e.x = x;
        e.y = y;
        e.scrollY = dy;
        e.modifiers = mods;
        push(e);
        step();
    }
    // The field's own hit record: the box rectangle it registered first.
    bool boxRect(float out[4]) {
        // The field's id comes from the address of its text state, so the record can be found
        // without the field handing anything back.
        ControlId id = idFromPointer(&f.s);
        // Searches the records of the last finished frame and stops at the first match. If the
        // field was not drawn, the output is left untouched and the result is false.
        for (int32_t i = 0; i < ctx->hitPrev.count; i++) {
            if (ctx->hitPrev.items[i].id != id) continue;
            for (int k = 0; k < 4; k++) out[k] = ctx->hitPrev.items[i].drawn[k];
            return true;
        }
        return false;
    }
    // Lets the following Backspace clear the whole text, whatever its length.
    void selectAll() {
        key(PLATFORM_EVENT_KEY_DOWN, 'a', PLATFORM_MOD_CONTROL);
        step();
        key(PLATFORM_EVENT_KEY_UP, 'a', 0);
        step();
    }
};

}  // namespace

TEST(ControlsNumberField, PlacementOfLabelAndBox) {
    FieldHarness probe;
    probe.step();
    // The expected boxes depend on the label's width in the harness font, so it is measured first
    // instead of being written in as a number.
    float lw = textWidthAt(probe.ctx->font, "Kanava", 1.0f);
    ASSERT_GT(lw, 10);
    struct Case {
        const char* name;
        const char* label;
        float container, width;
        float x, w;  // the box
    } cases[] = {
        {"no label, no container: 6 + 80", nullptr, 0, 0, 10, 86},
        {"a label, no container: 80 after the label part", "Kanava", 0, 0, 10 + lw + 6, 80},
        {"a label in a container: the rest of the row", "Kanava", 300, 0, 10 + lw + 6, 300 - lw - 6},
        {"too narrow: raised to 40", "Kanava", lw + 20, 0, 10 + lw + 6, 40},
        {"a width in a container: right-aligned", "Kanava", 300, 90, 10 + 300 - 90, 90},
        {"a width without a container: at the cursor", "Kanava", 0, 90, 10, 90},
    };
    // With a label, the box starts 6 units after it and takes what the row has left: 300 - lw - 6.
    // A row of lw + 20 would leave 14, so the minimum of 40 applies. An explicit width of 90 in a
    // row of 300 puts the box at 10 + 300 - 90 = 220, flush with the right edge.
    for (const Case& c : cases) {
        FieldHarness h;
        h.f.label = c.label;
        h.f.container = c.container;
        h.f.width = c.width;
        h.step();
        float r[4];
        ASSERT_TRUE(h.boxRect(r)) << c.name;
        EXPECT_NEAR(r[0], c.x, 0.01) << c.name;
        // The hit record is clipped to the row; the advance (the box width from cx) is not.
        if (c.container > 0 && c.width <= 0) {
            // Compares the cursor travel with the box width plus the usual gap. This is what shows
            // the 40 unit minimum, where the box is wider than the room left in the row.
            EXPECT_NEAR(h.f.advance, c.w + h.ctx->globals->spacing[1], 0.01) << c.name;  // W only, from cx
        } else {
            EXPECT_NEAR(r[2], c.w, 0.01) << c.name;
        }
    }
}

// Text that holds no number, such as a lone minus, falls back to the old value, and its text is
// rewritten from that value. Numbers outside the bounds are clamped and not rejected: 500 becomes
// 100.
TEST(ControlsNumberField, TypingCommitsOnEnterOrFocusLossAndEscapeDiscards) {
    struct Case {
        const char* name;
        float start;
        const char* typed;
        int commit;  // 0 Enter, 1 click elsewhere, 2 Escape
        float want;
        const char* text;
    } cases[] = {
        {"Enter commits", 5, "42", 0, 42, "42"},
        {"focus loss commits", 5, "17", 1, 17, "17"},
        {"Escape restores the formatted value", 5, "42", 2, 5, "5"},
        {"above the maximum clamps", 5, "500", 0, 100, "100"},
        {"below the minimum clamps", 5, "-300", 0, -100, "-100"},
        {"a comma is the decimal point", 5, "2,5", 0, 2.5f, "2.5"},
        {"a lone minus is no number", 5, "-", 0, 5, "5"},
        {"a lone point is no number", 5, ".", 0, 5, "5"},
        {"emptied text keeps the value", 5, "", 0, 5, "5"},
    };
    for (const Case& c : cases) {
        FieldHarness h;
        h.f.value = c.start;
        h.step();
        float r[4];
        ASSERT_TRUE(h.boxRect(r));
        int bx = (int)(r[0] + r[2] / 2), by = (int)(r[1] + r[3] / 2);
        h.click(bx, by);
        // The click has to give the field focus, otherwise the keys below would go nowhere and the
        // cases that expect 5 would pass for the wrong reason.
        ASSERT_TRUE(focusHasState(h.ctx, &h.f.s)) << c.name;
        h.selectAll();
        h.press(KEY_BACKSPACE);
        // The empty case sends no text event at all and commits the cleared buffer.
        if (c.typed[0]) h.type(c.typed);
        // Typed digits go to the buffer only; the value must still be the starting one before the
        // commit.
        EXPECT_FLOAT_EQ(h.f.value, c.start) << c.name << ": nothing changes while typing";
        EXPECT_EQ(h.f.changes, 0) << c.name;
        if (c.commit == 0) h.press(KEY_RETURN);
        else if (c.commit == 1) h.click(700, 500);
        else h.press(KEY_ESCAPE);
        // One more frame, so the text is compared after the field has had a chance to rewrite it
        // from the value.
        h.step();
        EXPECT_FLOAT_EQ(h.f.value, c.want) << c.name;
        // The text is the value formatted anew, not what was typed: "2,5" comes back as "2.5" and
        // "500" as "100".
        EXPECT_STREQ(h.f.buf, c.text) << c.name;
        // A commit that ends at the starting value reports no change.
        EXPECT_EQ(h.f.changes, c.want != c.start ? 1 : 0) << c.name;
    }
}

TEST(ControlsNumberField, UpDownStepWithinBoundsAndShowDecimals) {
    FieldHarness h;
    h.f.value = 0.5f;
    h.f.min = 0;
    h.f.max = 2;
    h.f.step = 0.5f;
    h.f.decimals = 1;
    h.step();
    EXPECT_STREQ(h.f.buf, "0.5");
    float r[4];
    ASSERT_TRUE(h.boxRect(r));
    h.click((int)(r[0] + 5), (int)(r[1] + r[3] / 2));
    h.press(KEY_UP);
    EXPECT_FLOAT_EQ(h.f.value, 1);
    // One decimal was asked for, so a whole number still shows ".0".
    EXPECT_STREQ(h.f.buf, "1.0");
    h.press(KEY_UP);
    h.press(KEY_UP);
    EXPECT_FLOAT_EQ(h.f.value, 2);  // the maximum
    h.press(KEY_UP);
    EXPECT_FLOAT_EQ(h.f.value, 2);
    // Five presses from 2 in steps of 0.5 give 1.5, 1, 0.5, 0 and then 0 again at the bound.
    for (int i = 0; i < 5; i++) h.press(KEY_DOWN);
    EXPECT_FLOAT_EQ(h.f.value, 0);  // the minimum
    EXPECT_STREQ(h.f.buf, "0.0");
    // Three steps up and four down changed the value. The presses at either bound changed nothing
    // and must not be counted.
    EXPECT_EQ(h.f.changes, 7);

    // More decimals than asked for when the value needs them, at most 3.
    struct Case {
        float v;
        int32_t decimals;
        const char* text;
    } cases[] = {{0.25f, 1, "0.25"}, {0.1234f, 0, "0.123"}, {3, 0, "3"}, {3, 2, "3.00"}};
    for (const Case& c : cases) {
        FieldHarness d;
        d.f.value = c.v;
        d.f.decimals = c.decimals;
        d.step();
        // The requested count is a minimum: 3 with two decimals gives "3.00", while 0.25 with one
        // keeps both of its digits. 0.1234 is cut to three, "0.123".
        EXPECT_STREQ(d.f.buf, c.text);
    }
}

TEST(ControlsNumberField, WheelStepsOverTheHoveredField) {
    struct Case {
        float start, dy;
        uint32_t mods;
        float want;
        bool consumed;
    } cases[] = {
        {10, 1, 0, 12, true},                      // step 2
        {10, -1, PLATFORM_MOD_SHIFT, -10, true},   // 10 x step
        {10, 1, PLATFORM_MOD_CONTROL, 10.2f, true},  // 0.1 x step
        {99, 1, 0, 100, true},                     // stops at max
        {100, 1, 0, 100, false},                   // unchanged: the wheel stays
        {-100, -3, 0, -100, false},
    };
    // The step is 2 in every case. Shift makes it 20, so 10 goes to -10; Control makes it 0.2, so
    // 10 goes to 10.2. From 99 a step would reach 101 and stops at 100, which is still a change
    // and uses up the wheel.
    for (const Case& c : cases) {
        FieldHarness h;
        h.f.value = c.start;
        h.f.step = 2;
        h.step();
        float r[4];
        ASSERT_TRUE(h.boxRect(r));
        int bx = (int)(r[0] + r[2] / 2), by = (int)(r[1] + r[3] / 2);
        // Gives the field a frame with the pointer over it before the wheel event arrives.
        h.mouse(PLATFORM_EVENT_MOTION, bx, by);
        // Starts at a value other than zero, so a frame body that never ran could not look like a
        // consumed wheel.
        float left = -1;
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_SCROLL;
        e.x = bx;
        e.y = by;
        e.scrollY = c.dy;
        e.modifiers = c.mods;
        h.push(e);
        h.frame([&](UiContext* ctx) {
            h.f.run(ctx);
            // Read right after the field, inside the frame, to see what is left for a control or
            // container that comes later.
            left = ctx->wheelY;
        });
        EXPECT_NEAR(h.f.value, c.want, 1e-4) << c.start << " " << c.dy << " " << c.mods;
        // A field already at its bound leaves the wheel amount alone, so a surrounding scroll area
        // can still use it.
        EXPECT_EQ(left == 0, c.consumed) << c.start << " " << c.dy;
        EXPECT_EQ(h.f.changes, c.consumed ? 1 : 0);
        // The text is checked one frame after the wheel, when it has been rewritten from the new
        // value.
        h.step();
        char want[32];
        snprintf(want, sizeof want, "%g", c.want);
        EXPECT_STREQ(h.f.buf, want) << "the text follows the wheel";
    }
    // Not hovered: the wheel is left alone.
    FieldHarness h;
    h.f.value = 3;
    h.step();
    // The pointer is far from the box at 10,20, and the field has no focus either.
    h.wheelAt(700, 500, 1);
    EXPECT_FLOAT_EQ(h.f.value, 3);
}

// The bounds are -5 and 5. 2.5 goes to 3 and -2.5 to -3, so halves move away from zero on both
// sides, while 2.4 goes down to 2. 9 and -9 are clamped to the bounds.
TEST(ControlsNumberField, IntegerFieldRoundsHalvesAwayFromZero) {
    struct Case {
        const char* typed;
        int32_t want;
    } cases[] = {{"2.5", 3}, {"-2.5", -3}, {"2.4", 2}, {"9", 5}, {"-9", -5}};
    for (const Case& c : cases) {
        FieldHarness h;
        int32_t v = 1;
        int changes = 0;
        // The fixture's own step would run the float form, so this test supplies its own body. It
        // still uses the fixture's text state, which lets boxRect find the box.
        auto body = [&](UiContext* ctx) {
            contextSetCursorX(ctx, 10);
            contextSetCursorY(ctx, 20);
            changes += numberInputInt(ctx, "N", &h.f.s, h.f.buf, sizeof h.f.buf, &v, -5, 5);
        };
        h.frame(body);
        EXPECT_STREQ(h.f.buf, "1");
        float r[4];
        ASSERT_TRUE(h.boxRect(r));
        int bx = (int)(r[0] + r[2] / 2), by = (int)(r[1] + r[3] / 2);
        // Sends one event at the middle of the box and runs one frame with the integer body.
        auto ev = [&](uint32_t type, uint32_t k, const char* t) {
            PlatformEvent e = {};
            e.type = type;
            e.x = bx;
            e.y = by;
            e.button = 1;
            e.key = k;
            // Control is set only while 'a' goes down, which makes it select all; every other
            // event is sent without modifiers.
            e.modifiers = k == 'a' && type == PLATFORM_EVENT_KEY_DOWN ? (uint32_t)PLATFORM_MOD_CONTROL : 0u;
            if (t) snprintf(e.text, sizeof e.text, "%s", t);
            h.push(e);
            if (type == PLATFORM_EVENT_BUTTON_DOWN) h.win->pointerButtons |= 1u;
            if (type == PLATFORM_EVENT_BUTTON_UP) h.win->pointerButtons &= ~1u;
            h.frame(body);
        };
        ev(PLATFORM_EVENT_MOTION, 0, nullptr);
        ev(PLATFORM_EVENT_BUTTON_DOWN, 0, nullptr);
        ev(PLATFORM_EVENT_BUTTON_UP, 0, nullptr);
        ev(PLATFORM_EVENT_KEY_DOWN, 'a', nullptr);
        ev(PLATFORM_EVENT_KEY_UP, 'a', nullptr);
        ev(PLATFORM_EVENT_KEY_DOWN, KEY_BACKSPACE, nullptr);
        ev(PLATFORM_EVENT_KEY_UP, KEY_BACKSPACE, nullptr);
        ev(PLATFORM_EVENT_TEXT, 0, c.typed);
        ev(PLATFORM_EVENT_KEY_DOWN, KEY_RETURN, nullptr);
        ev(PLATFORM_EVENT_KEY_UP, KEY_RETURN, nullptr);
        h.frame(body);
        EXPECT_EQ(v, c.want) << c.typed;
        // Every expected value differs from the starting 1, so exactly one change must be reported
        // over the whole sequence.
        EXPECT_EQ(changes, 1) << c.typed;
        char want[16];
        snprintf(want, sizeof want, "%d", c.want);
        EXPECT_STREQ(h.f.buf, want) << c.typed;
    }
}

// Each call lacks one thing the field cannot work without: the text state, the buffer, room in the
// buffer or the value. It must then return 0 and register no hit record, so no dead area catches
// the pointer.
TEST(ControlsNumberField, MissingPiecesDrawNothing) {
    Harness h;
    TextBoxState s = {};
    char buf[8] = {};
    float v = 1;
    int r = 0;
    h.frame([&](UiContext* ctx) {
        r += numberInput(ctx, "x", nullptr, buf, sizeof buf, &v, 0, 9, 1, 0, 0);
        r += numberInput(ctx, "x", &s, nullptr, 8, &v, 0, 9, 1, 0, 0);
        r += numberInput(ctx, "x", &s, buf, 0, &v, 0, 9, 1, 0, 0);
        r += numberInput(ctx, "x", &s, buf, sizeof buf, nullptr, 0, 9, 1, 0, 0);
        EXPECT_EQ(ctx->hitCur.count, 0);
    });
    EXPECT_EQ(r, 0);
    // The buffer is still empty, so even the calls that were given a usable one did not format the
    // value into it.
    EXPECT_EQ(buf[0], 0);
}
