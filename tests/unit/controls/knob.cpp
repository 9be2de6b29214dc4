// The knob: vertical drags over the range (fine with Ctrl), the skewed
// fraction, the wheel, the double-click reset only with a default, a
// disabled knob that hovers but never changes, the modulation ring cut at
// the range's end, and the tooltip text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "controls/knob.h"
#include "core/platform.h"
#include "platform_test.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

constexpr float KX = 20, KY = 20;

struct Knob : Harness {
    float value = 0;
    KnobOptions opts = {};
    bool useOptions = false;
    int32_t enabled = 1;
    int32_t changed = 0;
    Knob() : Harness(400, 400) {}
    void step() {
        frame([&](UiContext* c) {
            contextSetCursorX(c, KX);
            contextSetCursorY(c, KY);
            changed = knobEx(c, "Gain", &value, useOptions ? &opts : nullptr, enabled, 0, 100);
        });
    }
    void pointer(uint32_t type, float x, float y, uint32_t mods = 0) {
        PlatformEvent e = {};
        e.type = type;
        e.x = (int)x;
        e.y = (int)y;
        e.button = 1;
        e.modifiers = mods;
        push(e);
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1;
        if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
        step();
    }
    // Press at the knob's centre, move up by dy in steps, release.
    void drag(float dy, uint32_t mods = 0) {
        float cx = KX + 18, cy = KY + 18;
        pointer(PLATFORM_EVENT_MOTION, cx, cy, mods);
        pointer(PLATFORM_EVENT_BUTTON_DOWN, cx, cy, mods);
        for (int i = 1; i <= 4; i++) pointer(PLATFORM_EVENT_MOTION, cx, cy - dy * i / 4, mods);
        pointer(PLATFORM_EVENT_BUTTON_UP, cx, cy - dy, mods);
    }
};

}  // namespace

TEST(Knob, DragsOverTheRange) {
    const struct {
        float start, dy;
        uint32_t mods;
        float want;
    } cases[] = {
        {0, 200, 0, 100},   // 200 pixels up: the whole range
        {0, 100, 0, 50},
        {50, -60, 0, 20},   // down decreases
        {0, 300, 0, 100},   // clamped
        {0, 200, PLATFORM_MOD_CONTROL, 10},  // Ctrl: a tenth as far
    };
    for (const auto& c : cases) {
        Knob k;
        k.value = c.start;
        k.step();
        k.drag(c.dy, c.mods);
        EXPECT_NEAR(k.value, c.want, 0.01f) << c.start << " " << c.dy;
        EXPECT_EQ(k.ctx->activeId, 0u);
    }
}

TEST(Knob, WheelMovesByAStepWhenHovered) {
    Knob k;
    k.value = 50;
    k.step();
    k.pointer(PLATFORM_EVENT_MOTION, KX + 18, KY + 18);
    PlatformEvent w = {};
    w.type = PLATFORM_EVENT_SCROLL;
    w.scrollY = 2;
    k.push(w);
    k.step();
    EXPECT_FLOAT_EQ(k.value, 60);  // 2 x 5 % of the range
    EXPECT_EQ(k.changed, 1);
}

TEST(Knob, DoubleClickRestoresOnlyAGivenDefault) {
    for (int hasDefault : {1, 0}) {
        Knob k;
        k.useOptions = true;
        k.opts.showLabel = 1;
        k.opts.hasDefault = hasDefault;
        k.opts.defaultValue = 25;
        k.value = 70;
        k.step();
        float cx = KX + 18, cy = KY + 18;
        k.pointer(PLATFORM_EVENT_MOTION, cx, cy);
        k.pointer(PLATFORM_EVENT_BUTTON_DOWN, cx, cy);
        k.pointer(PLATFORM_EVENT_BUTTON_UP, cx, cy);
        k.pointer(PLATFORM_EVENT_BUTTON_DOWN, cx, cy);
        EXPECT_FLOAT_EQ(k.value, hasDefault ? 25 : 70);
        // Without a default the second press starts a normal drag.
        EXPECT_EQ(k.ctx->activeId != 0, !hasDefault);
        k.pointer(PLATFORM_EVENT_MOTION, cx, cy - 20);
        k.pointer(PLATFORM_EVENT_BUTTON_UP, cx, cy - 20);
        EXPECT_FLOAT_EQ(k.value, hasDefault ? 25 : 80);
    }
}

TEST(Knob, DisabledHoversButNeverChanges) {
    Knob k;
    k.enabled = 0;
    k.value = 40;
    k.step();
    k.drag(100);
    PlatformEvent w = {};
    w.type = PLATFORM_EVENT_SCROLL;
    w.scrollY = 3;
    k.push(w);
    k.step();
    EXPECT_FLOAT_EQ(k.value, 40);
    // Hover still reaches it.
    k.pointer(PLATFORM_EVENT_MOTION, KX + 18, KY + 18);
    ControlInteraction ia = {};
    k.frame([&](UiContext* c) {
        knobBehavior(c, 77, ControlRect{KX, KY, 36, 36}, &k.value, nullptr, 0, 0, 100, &ia);
    });
    k.frame([&](UiContext* c) {
        knobBehavior(c, 77, ControlRect{KX, KY, 36, 36}, &k.value, nullptr, 0, 0, 100, &ia);
    });
    EXPECT_EQ(ia.hit, 1);
    EXPECT_EQ(ia.state & SKIN_STATE_DISABLED, SKIN_STATE_DISABLED);
    EXPECT_EQ(ia.pressed, 0);
}

TEST(Knob, FractionAndTooltip) {
    KnobOptions skew = {};
    skew.skew = 2;
    EXPECT_NEAR(knobFraction(50, &skew, 0, 100), std::sqrt(0.5f), 1e-5f);
    EXPECT_FLOAT_EQ(knobFraction(50, nullptr, 0, 100), 0.5f);
    EXPECT_FLOAT_EQ(knobFraction(150, nullptr, 0, 100), 1);
    EXPECT_FLOAT_EQ(knobFraction(5, nullptr, 10, 10), 0);
    KnobOptions unit = {};
    unit.decimals = 1;
    unit.suffix = " dB";
    const struct {
        const KnobOptions* o;
        const char* label;
        const char* want;
    } cases[] = {
        {nullptr, "Gain", "3.25 (Gain)"},
        {&unit, "Gain", "3.2 dB (Gain)"},
        {&unit, "", "3.2 dB"},
        {nullptr, "An unusually long label that will not fit at all", "3.25 (An unusually long label that will not fit"},
    };
    for (const auto& c : cases) {
        char out[64];
        knobTooltipText(out, sizeof out, 3.25f, c.o, c.label);
        EXPECT_STREQ(out, c.want);
        EXPECT_LE(strlen(out), (size_t)KNOB_TOOLTIP_MAX);
    }
}

// Without the skin: the ring at depth 1 with the value at the top of the
// range is cut to nothing, but the dot still sits at the range's end.
TEST(Knob, ModulationRingIsCutAtTheRangeEnd) {
    for (float value : {100.0f, 0.0f}) {
        Knob k;
        Theme* bare = (Theme*)calloc(1, sizeof(Theme));
        contextSetSkinTheme(k.ctx, bare);
        int ring = themePaletteIndex("knob.mod_ring"), dot = themePaletteIndex("knob.mod_dot");
        k.ctx->palette[ring] = PaletteEntry{COLOR_REF_LITERAL, 1, 0, 0, 1};
        k.ctx->palette[dot] = PaletteEntry{COLOR_REF_LITERAL, 0, 1, 0, 1};
        k.useOptions = true;
        k.opts.size = 100;
        k.opts.modDepth = 1;
        k.opts.modPosition = 1;
        k.value = value;
        k.step();
        int w = 0, h = 0, n = 0;
        const uint32_t* px = testPlatformShownFrame(&w, &h, &n);
        ASSERT_NE(px, nullptr);
        auto at = [&](float a) {
            float x = KX + 50 + 46 * cosf(a), y = KY + 50 + 46 * sinf(a);
            return px[(size_t)(int)y * w + (int)x];
        };
        auto red = [](uint32_t v) { return ((v >> 16) & 255) > 200 && ((v >> 8) & 255) < 60; };
        auto green = [](uint32_t v) { return ((v >> 8) & 255) > 200 && ((v >> 16) & 255) < 60; };
        float end = KNOB_START_ANGLE + KNOB_SWEEP;
        EXPECT_TRUE(green(at(end))) << value;  // the dot at the range's end either way
        EXPECT_EQ(red(at(KNOB_START_ANGLE + KNOB_SWEEP / 2)), value == 0) << value;
        contextSetSkinTheme(k.ctx, nullptr);
        free(bare);
    }
}
