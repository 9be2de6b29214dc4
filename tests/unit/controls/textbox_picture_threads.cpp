// One picture of text boxes and an open context menu, drawn by a UI context
// through the software path (its raster workers are threads) and compared
// with a golden image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "controls/context_menu.h"
#include "controls/textbox.h"
#include "font_render.h"
#include "platform_test.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Runs one scene through several frames of a UI harness, so that the last picture holds selected
// text in a focused box, a password, an empty and a numeric box, and a menu with one row hovered.
// The scene object outlives the frames and carries the box states, the text buffers and the
// request to open the menu. Key and mouse events go in between frames, and the shown pixels are
// then turned into RGBA bytes for the comparison.
constexpr int W = 420, H = 240;

struct Scene {
    // The same state and buffer addresses go to the controls in every frame, and the address of
    // name is also the one given focus.
    TextBoxState name = {}, secret = {}, search = {}, number = {};
    char nameText[64] = "Pelaaja Yksi";
    char secretText[64] = "salasana";
    char searchText[64] = "";
    char numberText[64] = "12.5";
    int menuOwner = 0;
    bool openMenu = false;

    void draw(UiContext* ctx) {
        contextSetCursorX(ctx, 10);
        contextSetCursorY(ctx, 10);
        columnBegin(ctx);
        textboxEdit(ctx, &name, nameText, sizeof nameText, 180);
        secret.kind = TEXTBOX_PASSWORD;
        secret.icon = 0xE220;
        textboxEdit(ctx, &secret, secretText, sizeof secretText, 180);
        textInput(ctx, &search, searchText, sizeof searchText, "Hae pelejä", 180);
        number.kind = TEXTBOX_NUMERIC;
        textboxEdit(ctx, &number, numberText, sizeof numberText, 80);
        columnEnd(ctx);
        // The request is cleared once used, so the later hover frames keep the open menu instead
        // of opening it again.
        if (openMenu) {
            contextMenuOpenAt(ctx, &menuOwner, 210, 20);
            openMenu = false;
        }
        if (contextMenuBegin(ctx, &menuOwner)) {
            contextMenuItem(ctx, 1, "Avaa", "Ctrl+O", 1);
            contextMenuItem(ctx, 2, "Näytä kansio", nullptr, 7);
            contextMenuItem(ctx, 3, "Piilota", nullptr, 5);
            contextMenuSeparator(ctx);
            contextMenuItem(ctx, 4, "Poista", "Del", 0);
            int32_t c = 0;
            contextMenuEnd(ctx, &menuOwner, &c);
        }
    }
};

}  // namespace

TEST(ControlsTextBoxPicture, BoxesAndMenuMatchGolden) {
    Harness h(W, H);
    ASSERT_NE(h.ctx, nullptr);
    Scene scene;
    h.frame([&](UiContext* ctx) {
        scene.draw(ctx);
        // Focus is set after the boxes are drawn, so another frame is needed to draw them with it
        // in place.
        focusSetState(ctx, &scene.name);
    });
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    // Select "Yksi" with Shift+Ctrl+Left from the end.
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_END);
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    h.key(PLATFORM_EVENT_KEY_UP, KEY_END);
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_LEFT, PLATFORM_MOD_SHIFT | PLATFORM_MOD_CONTROL);
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    h.key(PLATFORM_EVENT_KEY_UP, KEY_LEFT);
    scene.openMenu = true;
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    // Hover the second row.
    PlatformEvent m = {};
    m.type = PLATFORM_EVENT_MOTION;
    m.x = 260;
    m.y = 50;
    h.push(m);
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    EXPECT_TRUE(contextMenuIsOpen(h.ctx, &scene.menuOwner));
    int w = 0, hh = 0, presents = 0;
    const uint32_t* px = testPlatformShownFrame(&w, &hh, &presents);
    ASSERT_NE(px, nullptr);
    // The loop below reads W * H pixels from px, so both sizes must match before it runs.
    ASSERT_EQ(w, W);
    ASSERT_EQ(hh, H);
    std::vector<uint8_t> rgba((size_t)W * H * 4);
    for (size_t i = 0; i < (size_t)W * H; i++) {
        // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x00102030 gives the
        // bytes 0x10, 0x20, 0x30, 255. The top byte is dropped.
        uint32_t v = px[i];
        rgba[4 * i + 0] = (uint8_t)(v >> 16);
        rgba[4 * i + 1] = (uint8_t)(v >> 8);
        rgba[4 * i + 2] = (uint8_t)v;
        rgba[4 * i + 3] = 255;
    }
    std::string path = std::string(RUVVA_FIXTURE_DIR) + "/controls/textbox_menu.png";
    EXPECT_EQ(fontGoldenCompare(path, rgba, W, H), "");
    contextControlsFree(h.ctx);
}
