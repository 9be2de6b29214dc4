// Colour values: hex text in and out, and the picker's HSV/HSL model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "controls/color_model.h"
#include "ui/color.h"

namespace {

// Compares bytes, not values: 0.0f and -0.0f count as different and a NaN equals an identical NaN.
// The tests use it where a result must be bit-exact or an output must stay untouched.
bool same(const ColorRgba& a, const ColorRgba& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Goes through colorPickerSetRgba first so the state counts as initialised, then overwrites the
// HSV fields directly. The HSL pair and the cached colour are not recomputed and still describe
// pure red (hslSaturation 1, lightness 0.5).
ColorPickerState initialised(float hue, float sat, float val) {
    ColorPickerState s;
    memset(&s, 0, sizeof s);
    colorPickerSetRgba(&s, {1, 0, 0, 1});
    s.hue = hue;
    s.saturation = sat;
    s.value = val;
    return s;
}

}  // namespace

TEST(ColorHex, ParseTable) {
    // The channel values are compared only when ok is 1; rejected texts carry zeros as filler.
    struct Case {
        const char* text;
        int ok;
        float r, g, b, a;
    } cases[] = {
        {"#fff", 1, 1, 1, 1, 1},
        {"FFF", 1, 1, 1, 1, 1},
        {"#0008", 1, 0, 0, 0, 136 / 255.0f},
        {"#FF000080", 1, 1, 0, 0, 128 / 255.0f},
        {" \t#0a0B0c\t ", 1, 10 / 255.0f, 11 / 255.0f, 12 / 255.0f, 1},
        {"  #abc\t", 1, 0xaa / 255.0f, 0xbb / 255.0f, 0xcc / 255.0f, 1},
        {"#80808080", 1, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f},
        {"1234", 1, 0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f},
        {"", 0, 0, 0, 0, 0},
        {"#", 0, 0, 0, 0, 0},
        {"##fff", 0, 0, 0, 0, 0},
        {"# fff", 0, 0, 0, 0, 0},
        {"#ff", 0, 0, 0, 0, 0},
        {"#12345", 0, 0, 0, 0, 0},
        {"#1234567", 0, 0, 0, 0, 0},
        {"#123456789", 0, 0, 0, 0, 0},
        {"#ggg", 0, 0, 0, 0, 0},
        {"fff;", 0, 0, 0, 0, 0},
        {"#fff\n", 0, 0, 0, 0, 0},
        {"#abc x", 0, 0, 0, 0, 0},
        {"#a bc", 0, 0, 0, 0, 0},
    };
    // No successful parse yields these bytes: 7 is out of range, and -0.0f equals 0 by value but
    // not by bytes, so even a stray write of zero shows up.
    const ColorRgba sentinel = {0.25f, -0.0f, 7, 0.5f};
    // Short digits are doubled: "1234" gives 0x11, 0x22, 0x33 and an alpha of 0x44. With three or
    // six digits the alpha becomes 1. Spaces and tabs are accepted around the text, but not a
    // newline or a blank inside it.
    for (const Case& c : cases) {
        ColorRgba out = sentinel;
        EXPECT_EQ(colorParseHex(c.text, &out), c.ok) << "[" << c.text << "]";
        if (c.ok) {
            EXPECT_FLOAT_EQ(out.r, c.r) << c.text;
            EXPECT_FLOAT_EQ(out.g, c.g) << c.text;
            EXPECT_FLOAT_EQ(out.b, c.b) << c.text;
            EXPECT_FLOAT_EQ(out.a, c.a) << c.text;
        } else {
            EXPECT_TRUE(same(out, sentinel)) << "[" << c.text << "] touched the output";
        }
    }
    // A null text is rejected like a malformed one: the result is 0 and the output keeps its
    // bytes.
    ColorRgba out = sentinel;
    EXPECT_EQ(colorParseHex(nullptr, &out), 0);
    EXPECT_TRUE(same(out, sentinel));
    // The short digit f is exactly 1.
    ASSERT_EQ(colorParseHex("#f0f", &out), 1);
    // EXPECT_EQ on purpose, as EXPECT_FLOAT_EQ would let a few units of rounding through. The
    // digit f doubles to 0xff, and 255 / 255 is exactly 1.
    EXPECT_EQ(out.r, 1.0f);
}

TEST(ColorHex, FormatTableAndRoundTrip) {
    struct Case {
        ColorRgba c;
        int alpha;
        const char* want;
    } cases[] = {
        {{0.2f, 0.4f, 0.6f, 0.5f}, 0, "#336699"},
        {{0.2f, 0.4f, 0.6f, 0.5f}, 1, "#33669980"},
        {{1, 0, 0.5f, 1}, 1, "#ff0080ff"},
        {{-3, 2, NAN, 0}, 1, "#00ff0000"},
    };
    // Channels are clamped, scaled by 255 and rounded: 0.2 gives 51, which is 33 in hex, and 0.5
    // gives 127.5, which rounds up to 128, or 80. In the last row -3 becomes 00, 2 becomes ff and
    // NaN becomes 00.
    for (const Case& c : cases) {
        char buf[16];
        int n = colorFormatHex(buf, sizeof buf, c.c, c.alpha);
        EXPECT_STREQ(buf, c.want);
        EXPECT_EQ(n, (int)strlen(c.want));
    }
    // Every byte value survives text and back.
    for (int v = 0; v < 256; v++) {
        // Green runs backwards and blue steps by 7, which is odd, so those channels also pass
        // through all 256 values but in another order, and mixed-up colour channels would show.
        // For v = 1 the bytes are 1, 254, 7 and 1.
        ColorRgba c = {v / 255.0f, (255 - v) / 255.0f, (v * 7 % 256) / 255.0f, v / 255.0f};
        char buf[16];
        colorFormatHex(buf, sizeof buf, c, 1);
        ColorRgba back;
        ASSERT_EQ(colorParseHex(buf, &back), 1) << buf;
        // Bit equality means the parser must produce the very float that v / 255.0f gives, not
        // just a close one.
        EXPECT_TRUE(same(back, c)) << buf;
    }
    // snprintf semantics: cut and terminated, the full length reported.
    char small[4];
    // Four bytes hold three characters and the terminator, while the return value is still the 7
    // characters of "#ffffff".
    EXPECT_EQ(colorFormatHex(small, sizeof small, {1, 1, 1, 1}, 0), 7);
    EXPECT_STREQ(small, "#ff");
}

TEST(ColorModel, HsvToRgbTable) {
    struct Case {
        float h, s, v;
        float r, g, b;
    } cases[] = {
        {0, 1, 1, 1, 0, 0},          {1.0f / 6, 1, 1, 1, 1, 0}, {2.0f / 6, 1, 1, 0, 1, 0},
        {0.5f, 1, 1, 0, 1, 1},       {4.0f / 6, 1, 1, 0, 0, 1}, {5.0f / 6, 1, 1, 1, 0, 1},
        {1, 1, 1, 1, 0, 0},          {0.25f, 0.5f, 0.8f, 0.6f, 0.8f, 0.4f},
        {0.3f, 0.0005f, 0.5f, 0.5f, 0.5f, 0.5f},  // below the grey threshold
    };
    // Hue is a fraction of a full turn, so hue 1 is red again. For 0.25, 0.5, 0.8 the hue lies
    // halfway through the second sixth: green is the value 0.8, blue is 0.8 * (1 - 0.5) = 0.4 and
    // red is 0.8 * (1 - 0.5 * 0.5) = 0.6. Without the threshold the last row would have a channel
    // at 0.49975, far outside the tolerance.
    for (const Case& c : cases) {
        ColorRgba o = colorHsvToRgb(c.h, c.s, c.v);
        EXPECT_NEAR(o.r, c.r, 1e-6) << c.h;
        EXPECT_NEAR(o.g, c.g, 1e-6) << c.h;
        EXPECT_NEAR(o.b, c.b, 1e-6) << c.h;
        EXPECT_EQ(o.a, 1.0f);
    }
}

TEST(ColorModel, SetRgbaFromZeroAndKeepsHueOfGreys) {
    ColorPickerState s;
    memset(&s, 0, sizeof s);
    colorPickerSetRgba(&s, {1, 0, 0, 1});
    EXPECT_FLOAT_EQ(s.hue, 0);
    EXPECT_FLOAT_EQ(s.saturation, 1);
    EXPECT_FLOAT_EQ(s.value, 1);
    EXPECT_FLOAT_EQ(s.hslSaturation, 1);
    EXPECT_FLOAT_EQ(s.lightness, 0.5f);
    EXPECT_EQ(s.initialised, 1);
    // Magenta-ish with green < blue takes the wrap-around branch.
    colorPickerSetRgba(&s, {1, 0, 0.5f, 1});
    // Red is the maximum and (0 - 0.5) / 1 is negative, so the hue comes out as -1/12 and needs a
    // full turn added to give 11/12.
    EXPECT_NEAR(s.hue, 11.0f / 12, 1e-6);

    // A grey has no hue of its own, so the old one stays while saturation drops to 0. Black
    // defines no saturation either, so there both are kept and only the value changes.
    ColorPickerState g = initialised(0.5f, 0.8f, 1);
    colorPickerSetRgba(&g, {0.5f, 0.5f, 0.5f, 1});
    EXPECT_FLOAT_EQ(g.hue, 0.5f);
    EXPECT_FLOAT_EQ(g.saturation, 0);
    EXPECT_FLOAT_EQ(g.value, 0.5f);
    ColorPickerState b = initialised(0.5f, 0.8f, 1);
    colorPickerSetRgba(&b, {0, 0, 0, 1});
    EXPECT_FLOAT_EQ(b.hue, 0.5f);
    EXPECT_FLOAT_EQ(b.saturation, 0.8f);
    EXPECT_FLOAT_EQ(b.value, 0);
    // Out-of-range input is clamped for the model, kept as passed in the cache.
    ColorPickerState o;
    memset(&o, 0, sizeof o);
    ColorRgba wild = {2, -1, 0.5f, 3};
    colorPickerSetRgba(&o, wild);
    EXPECT_FLOAT_EQ(o.value, 1);
    EXPECT_FLOAT_EQ(o.alpha, 1);
    // A clamped copy in the cache could never match the caller's out-of-range colour in a byte
    // comparison.
    EXPECT_TRUE(same(o.cached, wild));
}

TEST(ColorModel, ToRgbaReportsChangesByBytes) {
    ColorPickerState s;
    memset(&s, 0, sizeof s);
    colorPickerSetRgba(&s, {0.2f, 0.4f, 0.6f, 0.5f});
    ColorRgba c = {0, 0, 0, 0};
    // The first call replaces the zero colour and reports 1; the second finds the same bytes and
    // reports 0. The channels are checked with a tolerance because they have been through HSV.
    EXPECT_EQ(colorPickerToRgba(&s, &c), 1);
    EXPECT_NEAR(c.r, 0.2f, 1e-6);
    EXPECT_NEAR(c.g, 0.4f, 1e-6);
    EXPECT_NEAR(c.b, 0.6f, 1e-6);
    EXPECT_FLOAT_EQ(c.a, 0.5f);
    EXPECT_TRUE(same(s.cached, c));
    EXPECT_EQ(colorPickerToRgba(&s, &c), 0);
    // A saturation under the threshold is grey whatever the hue.
    s.hue = 0.7f;
    s.saturation = 0.0005f;
    s.value = 0.4f;
    colorPickerToRgba(&s, &c);
    EXPECT_FLOAT_EQ(c.r, 0.4f);
    EXPECT_FLOAT_EQ(c.g, 0.4f);
    EXPECT_FLOAT_EQ(c.b, 0.4f);
}

TEST(ColorModel, SetChannelTable) {
    // Red of a grey goes through RGB.
    ColorPickerState g = initialised(0.6f, 0, 0.5f);
    // The third-last argument selects the model, 0 for HSV and 1 for HSL, and the last is the
    // position from 0 to 1. Grey 0.5 with red at 1 is (1, 0.5, 0.5): hue 0, value 1 and saturation
    // (1 - 0.5) / 1 = 0.5.
    colorPickerSetChannel(&g, 0, COLOR_CHANNEL_RED, 1);
    EXPECT_FLOAT_EQ(g.hue, 0);
    EXPECT_FLOAT_EQ(g.saturation, 0.5f);
    EXPECT_FLOAT_EQ(g.value, 1);
    // HSL lightness 1 is white: value 1 and saturation 0.
    ColorPickerState w = initialised(0.3f, 0.6f, 0.7f);
    colorPickerSetChannel(&w, 1, COLOR_CHANNEL_VALUE, 1);
    EXPECT_FLOAT_EQ(w.value, 1);
    EXPECT_FLOAT_EQ(w.saturation, 0);
    // HSL lightness 0: value 0, saturation kept.
    ColorPickerState k = initialised(0.3f, 0.6f, 0.7f);
    colorPickerSetChannel(&k, 1, COLOR_CHANNEL_VALUE, 0);
    EXPECT_FLOAT_EQ(k.value, 0);
    EXPECT_FLOAT_EQ(k.saturation, 0.6f);
    // HSV saturation updates the HSL pair; t is clamped.
    ColorPickerState v = initialised(0.1f, 0.2f, 1);
    // The 3 is cut to 1. With saturation and value both 1, lightness is 1 * (1 - 1 / 2) = 0.5 and
    // the HSL saturation is 1.
    colorPickerSetChannel(&v, 0, COLOR_CHANNEL_SATURATION, 3);
    EXPECT_FLOAT_EQ(v.saturation, 1);
    EXPECT_FLOAT_EQ(v.lightness, 0.5f);
    EXPECT_FLOAT_EQ(v.hslSaturation, 1);
    colorPickerSetChannel(&v, 0, COLOR_CHANNEL_HUE, -1);
    EXPECT_FLOAT_EQ(v.hue, 0);
    colorPickerSetChannel(&v, 0, COLOR_CHANNEL_ALPHA, 0.25f);
    EXPECT_FLOAT_EQ(v.alpha, 0.25f);
    // HSL round trip: a colour set through HSL reads back through RGB.
    ColorPickerState h = initialised(0, 1, 1);
    colorPickerSetChannel(&h, 1, COLOR_CHANNEL_HUE, 1.0f / 3);
    colorPickerSetChannel(&h, 1, COLOR_CHANNEL_SATURATION, 1);
    // Lightness 0.25 with full HSL saturation gives value 0.25 + 0.25 = 0.5 and HSV saturation 1,
    // so hue 1/3 reads back as half-bright green.
    colorPickerSetChannel(&h, 1, COLOR_CHANNEL_VALUE, 0.25f);
    ColorRgba c;
    colorPickerToRgba(&h, &c);
    EXPECT_NEAR(c.r, 0, 1e-6);
    EXPECT_NEAR(c.g, 0.5f, 1e-6);
    EXPECT_NEAR(c.b, 0, 1e-6);
    EXPECT_STREQ(colorChannelLabel(COLOR_CHANNEL_VALUE, 1), "L");
    EXPECT_STREQ(colorChannelLabel(COLOR_CHANNEL_VALUE, 0), "V");
    EXPECT_EQ(colorChannelMax(COLOR_CHANNEL_HUE), 359);
}
