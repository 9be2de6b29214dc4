// The launcher's own preferences page drawn by the preferences view through
// the software path (its raster workers are threads), compared with a golden
// image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/preferences.h"
#include "font_render.h"
#include "platform_test.h"
#include "prefs/prefs.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {
constexpr int W = 720, H = 520;
}

TEST(PreferencesViewPicture, LauncherPageMatchesGolden) {
    prefsLoad(nullptr);
    Harness h(W, H);
    ASSERT_NE(h.ctx, nullptr);
    PreferencesPanel panel = {};
    panel.keyFilter = prefsPanelKeyFilter;
    panel.keyName = prefsPanelKeyName;
    auto draw = [&](UiContext* ctx) { preferencesView(ctx, &panel, g_prefRows, PREF_ROWS); };
    h.frame(draw);
    // The pointer over the first row's control fills the description box.
    for (int x = 200; x < W && panel.hoverRow < 0; x += 8) {
        h.motion(x, 52);
        h.frame(draw);
        h.frame(draw);
    }
    EXPECT_GE(panel.hoverRow, 0);
    h.frame(draw);
    int w = 0, hh = 0, presents = 0;
    const uint32_t* px = testPlatformShownFrame(&w, &hh, &presents);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, W);
    ASSERT_EQ(hh, H);
    std::vector<uint8_t> rgba((size_t)W * H * 4);
    for (size_t i = 0; i < (size_t)W * H; i++) {
        uint32_t v = px[i];
        rgba[4 * i + 0] = (uint8_t)(v >> 16);
        rgba[4 * i + 1] = (uint8_t)(v >> 8);
        rgba[4 * i + 2] = (uint8_t)v;
        rgba[4 * i + 3] = 255;
    }
    std::string path = std::string(RUVVA_FIXTURE_DIR) + "/controls/preferences_launcher.png";
    EXPECT_EQ(fontGoldenCompare(path, rgba, W, H), "");
    preferencesWindowFree(&panel);
}
