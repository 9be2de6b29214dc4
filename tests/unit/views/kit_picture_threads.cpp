// The kit's drawing through the software path (its raster workers are
// threads): the progress fill, a badge pill and a faint disabled chevron as
// they come out in the presented picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kit_probe.h"
#include "platform_test.h"
#include "ui_harness.h"
#include "views/kit.h"

namespace {

constexpr int W = 320, H = 160;

struct Pixel {
    int r, g, b;
};

Pixel at(const uint32_t* px, int x, int y) {
    uint32_t v = px[(size_t)y * W + x];
    return {(int)((v >> 16) & 0xFF), (int)((v >> 8) & 0xFF), (int)(v & 0xFF)};
}

int channel(float c) { return (int)(c * 255.0f + 0.5f); }

// The window's font set goes before the window does.
struct Window : uitest::Harness {
    Window() : Harness(W, H) {}
    ~Window() { fontSetFreeFor(ctx); }
};

}  // namespace

TEST(ViewsKitPicture, ProgressBadgeAndChevronInThePicture) {
    Window h;
    ASSERT_NE(h.ctx, nullptr);
    kittest::ThemeFile theme(kittest::COLOUR_THEME);
    ASSERT_FALSE(theme.path.empty());
    ASSERT_EQ(themeReload(h.ctx, theme.path.c_str()), 1);
    float accent[4] = {};
    auto scene = [&](UiContext* ctx) {
        themeColorsGet(ctx);
        memcpy(accent, g_themeColors.accent, sizeof accent);
        // No text: the pixels below are the fill and the button alone.
        buttonDraw(ctx, nullptr, "", 20, 20, 200, 40, 0.5f);
        const float badge[4] = {240, 20, 60, 40};
        uiBadgeDraw(ctx, 5, badge);
        chevronButton(ctx, "prev", -1, false, 20, 80, 40, 72);
    };
    h.frame(scene);
    h.frame(scene);
    int w = 0, hh = 0, presents = 0;
    const uint32_t* px = testPlatformShownFrame(&w, &hh, &presents);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, W);
    ASSERT_EQ(hh, H);

    // The left half of the button carries the accent at 0.4 over the button.
    Pixel filled = at(px, 60, 40), plain = at(px, 180, 40);
    EXPECT_GT(filled.g - plain.g, 20) << "the accent (green) fill";
    EXPECT_NEAR(filled.r, (int)(0.6f * plain.r + 0.4f * channel(accent[0]) + 0.5f), 4);
    EXPECT_NEAR(filled.g, (int)(0.6f * plain.g + 0.4f * channel(accent[1]) + 0.5f), 4);
    Pixel edge = at(px, 118, 40), past = at(px, 122, 40);
    EXPECT_GT(edge.g - past.g, 20) << "the fill ends at half the width";

    // The pill is accent on its left end, clear of the digit.
    Pixel pill = at(px, 282, 40);
    EXPECT_NEAR(pill.r, channel(accent[0]), 3);
    EXPECT_NEAR(pill.g, channel(accent[1]), 3);
    EXPECT_NEAR(pill.b, channel(accent[2]), 3);
    Pixel outside = at(px, 250, 40);
    EXPECT_GT(std::abs(outside.g - pill.g), 40) << "the pill is only as wide as its text";

    // The disabled chevron is drawn, but faint: close to the background.
    Pixel bg = at(px, 25, 85);
    int strongest = 0;
    for (int y = 100; y < 132; y++) {
        for (int x = 30; x < 50; x++) {
            Pixel p = at(px, x, y);
            int d = std::abs(p.r - bg.r) + std::abs(p.g - bg.g) + std::abs(p.b - bg.b);
            if (d > strongest) strongest = d;
        }
    }
    EXPECT_GT(strongest, 6) << "something is drawn";
    EXPECT_LT(strongest, 3 * 255 / 4) << "at 0.18 of the text's alpha";
}
