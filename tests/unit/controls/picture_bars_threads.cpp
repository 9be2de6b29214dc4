// One picture of a toolbar (selected, hovered, disabled items, separator,
// label), swatch grids (marks, the picked colour, a selection) and a menu
// bar with its drop-down open, drawn through the software path (raster
// worker threads) at scale 1 and 2 and compared with golden images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/menu.h"
#include "controls/swatch.h"
#include "controls/toolbar.h"
#include "font_render.h"
#include "platform_test.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Draws a fixed scene through real UI frames, reads back the frame the test platform shows and
// compares its pixels with a stored image. The scene keeps the menu and selection state between
// frames, so picture() can open the menu with a click and then move the pointer away before the
// compared frame is drawn. The scene is laid out in unscaled units; only the window size and the
// pointer positions are multiplied by the scale, so both tests run the same steps.
constexpr int W = 420, H = 260;

struct Scene {
    MenuDef menu = {};
    ColorRgba colours[12];
    // The marks are bits that can be combined, as on the fourth swatch. The last seven have none.
    SwatchMarks marks[12] = {0x1, 0x2, 0x4, 0x8 | 0x10, 0x8, 0, 0, 0, 0, 0, 0, 0};
    ColorRgba picked;
    uint8_t sel[12] = {0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0};
    SwatchSelectState st = {};

    Scene() {
        // Red rises and blue falls along the grid, so no two swatches are equal. Swatch 5 alone is
        // half transparent.
        for (int i = 0; i < 12; i++) colours[i] = {i / 11.0f, 0.3f + 0.05f * i, 1 - i / 11.0f, i == 5 ? 0.5f : 1};
        // A copy of swatch 6, which is therefore the one swatch that matches the picked colour.
        picked = colours[6];
        // -1 names no swatch, while 0 would be the first one.
        st.anchor = st.cursor = -1;
    }
    ~Scene() { swatchSelectStateFree(&st); }
    void draw(UiContext* ctx) {
        menuBarBegin(ctx, &menu);
        // Nonzero only while this menu is open, so its items are issued only then.
        if (menuBarMenu(ctx, "Tiedosto", &menu, 0)) {
            menuItemShortcut(ctx, "Avaa", "Ctrl+O", &menu);
            menuSeparator(ctx, &menu);
            menuItemDisabled(ctx, "Tulosta", &menu, 1);
            menuItemCheck(ctx, "Sivupalkki", &menu, 1);
        }
        menuBarMenu(ctx, "Muokkaa", &menu, 1);
        menuBarEnd(ctx, &menu);
        contextSetCursorX(ctx, 0);
        contextSetCursorY(ctx, 215);
        ToolbarSize size = {W, 0, 0};
        toolbarBegin(ctx, "bar", &size);
        toolbarIconButton(ctx, 0xE182, "Valmis", 1);
        toolbarButton(ctx, 0, "Avaa", nullptr, 0, 1);
        toolbarSeparator(ctx);
        toolbarButton(ctx, 0, "Poista", nullptr, 0, 0);
        toolbarLabel(ctx, "Haku");
        toolbarEnd(ctx);
        contextSetCursorX(ctx, 250);
        contextSetCursorY(ctx, 60);
        swatchGridMarked(ctx, colours, marks, 12, &picked, 120);
        contextSetCursorX(ctx, 250);
        contextSetCursorY(ctx, 130);
        swatchGridSelect(ctx, &st, colours, nullptr, sel, 12, 120, 0, &picked, nullptr);
    }
};

void picture(float scale, const char* golden) {
    int pw = (int)(W * scale), ph = (int)(H * scale);
    Harness h(pw, ph, scale);
    ASSERT_NE(h.ctx, nullptr);
    Scene scene;
    auto body = [&](UiContext* ctx) { scene.draw(ctx); };
    auto at = [&](float x, float y) { h.motion((int)(x * scale), (int)(y * scale)); };
    h.frame(body);
    // Open the first menu by a click on its title, then rest the pointer on
    // the toolbar's second item.
    at(12, 6);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(body);
    // Stops here if the click did not open the menu, before a picture without the drop-down is
    // compared.
    ASSERT_EQ(scene.menu.openMenu, 0);
    at(60, 230);
    h.frame(body);
    h.frame(body);
    int w = 0, hh = 0, presents = 0;
    const uint32_t* px = testPlatformShownFrame(&w, &hh, &presents);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, pw);
    ASSERT_EQ(hh, ph);
    std::vector<uint8_t> rgba((size_t)w * hh * 4);
    for (size_t i = 0; i < (size_t)w * hh; i++) {
        // The shown pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. Its top
        // byte is ignored and the alpha is written as opaque.
        uint32_t v = px[i];
        rgba[4 * i + 0] = (uint8_t)(v >> 16);
        rgba[4 * i + 1] = (uint8_t)(v >> 8);
        rgba[4 * i + 2] = (uint8_t)v;
        rgba[4 * i + 3] = 255;
    }
    std::string path = std::string(RUVVA_FIXTURE_DIR) + "/controls/" + golden;
    EXPECT_EQ(fontGoldenCompare(path, rgba, w, hh), "");
    contextControlsFree(h.ctx);
}

}  // namespace

TEST(ControlsPictureBars, ScaleOneMatchesGolden) { picture(1, "bars.png"); }

// The window is 840 by 520 pixels and the scene is drawn at that size, hence a golden image of its
// own.
TEST(ControlsPictureBars, ScaleTwoMatchesGolden) { picture(2, "bars_2x.png"); }
