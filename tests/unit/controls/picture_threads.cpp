// One picture of the controls in their states, drawn by a UI context through
// the software path (its raster workers are threads) and compared with a
// golden image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/behavior.h"
#include "controls/button.h"
#include "controls/label.h"
#include "controls/scroll_area.h"
#include "controls/scrollbar.h"
#include "font_render.h"
#include "platform_test.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

constexpr int W = 360, H = 260;

struct Scene {
    ScrollState area = {};
    ScrollBarState hbar = {140, 0, 0};
    int32_t selection = 1;
    float split = 250;
    ControlId focusId = 0;

    void draw(UiContext* ctx) {
        contextSetCursorX(ctx, 10);
        contextSetCursorY(ctx, 10);
        columnBegin(ctx);
        containerSetWidth(ctx, 220);
        labelHeading(ctx, "S\xc3\xa4\xc3\xa4t\xc3\xb6 ja tila");
        rowBegin(ctx);
        buttonEx(ctx, "Pelaa", 0, 1, nullptr, 64, 0);  // held by the pointer
        buttonEx(ctx, "Asenna", 0, 0, nullptr, 64, 0);  // disabled
        toggleButton(ctx, "Mykist\xc3\xa4", 0, 1, 72, 0);
        rowEnd(ctx);
        rowBegin(ctx);
        buttonText(ctx, "Jatka");
        focusId = ctx->lastId;
        toggleButtonEx(ctx, "Pois", 0, 1, 0, nullptr, 56, 0);  // disabled but on
        rowEnd(ctx);
        Segment segs[3] = {{"Kirjaudu", 0, 0}, {"Luo tili", 0, 0}, {"Ohje", 0, 0}};
        segmentedSelect(ctx, segs, 3, &selection, 0);
        labelWrapped(ctx, "Peli k\xc3\xa4ynnistyy, kun lataus on valmis ja tiedostot on tarkistettu.", 200);
        ScrollArea a;
        beginScrollArea(&a, ctx, "rivit", &area, 200, 60);
        for (int i = 0; i < 8; i++) {
            char line[32];
            snprintf(line, sizeof line, "Rivi %d", i + 1);
            labelPlain(ctx, line);
        }
        endScrollArea(ctx, &area, &a);
        columnEnd(ctx);
        scrollbarInput(ctx, &hbar, 1, nullptr, 10, 236, 220, 14, 600, 220);
        scrollbarDraw(ctx, &hbar, 1, 10, 236, 220, 14, 600, 220);
        split = splitterDrag(ctx, 7, 250, 10, 240, split, 1, 100, 300);
    }
};

}  // namespace

// The theme's skins, and the controls' own fallback shapes when the skin
// theme has none (a zeroed theme).
static void drawScene(bool skins, const char* golden) {
    Harness h(W, H);
    ASSERT_NE(h.ctx, nullptr);
    Theme* bare = skins ? nullptr : (Theme*)calloc(1, sizeof(Theme));
    if (!skins) contextSetSkinTheme(h.ctx, bare);
    Scene scene;
    // Hold the pointer on the first button; Tab focus on "Jatka".
    PlatformEvent m = {};
    m.type = PLATFORM_EVENT_MOTION;
    m.x = 40;
    m.y = 40;
    h.push(m);
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    h.frame([&](UiContext* ctx) {
        scene.draw(ctx);
        focusSet(ctx, scene.focusId);
    });
    // Scroll the area by two wheel notches less a bit, then press.
    PlatformEvent wheel = {};
    wheel.type = PLATFORM_EVENT_SCROLL;
    wheel.scrollY = -0.25f;
    PlatformEvent over = m;
    over.x = 60;
    over.y = 190;
    h.push(over);
    h.push(wheel);
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    EXPECT_GT(scene.area.offset, 0);
    h.push(m);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    // The press dropped the keyboard focus; give it back for the picture.
    h.frame([&](UiContext* ctx) {
        focusSet(ctx, scene.focusId);
        scene.draw(ctx);
    });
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
    std::string path = std::string(RUVVA_FIXTURE_DIR) + "/controls/" + golden;
    EXPECT_EQ(fontGoldenCompare(path, rgba, W, H), "");
    contextSetSkinTheme(h.ctx, nullptr);
    free(bare);
}

TEST(ControlsPicture, StatesMatchGolden) { drawScene(true, "states.png"); }

TEST(ControlsPicture, FallbackShapesMatchGolden) { drawScene(false, "fallback.png"); }
