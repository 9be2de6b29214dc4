// One picture of the curve editor, the picker area in strip and ring mode
// with channel tracks, and a colour button with its popup open inside the
// window, drawn through the software path (raster worker threads) and
// compared with a golden image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/colorpicker.h"
#include "controls/curve.h"
#include "font_render.h"
#include "platform_test.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

constexpr int W = 520, H = 460;

struct Scene {
    CurveTable curve = {};
    int32_t selected = 2;
    ColorPickerState strip = {}, ring = {};
    ColorButtonState button = {}, plain = {};
    ColorRgba colour = {0.2f, 0.6f, 0.3f, 0.6f};
    ColorRgba other = {0.9f, 0.5f, 0.1f, 1};

    Scene() {
        curve.count = 4;
        curve.x[1] = 0.3f, curve.y[1] = 0.7f;
        curve.x[2] = 0.6f, curve.y[2] = 0.65f;
        curve.x[3] = 1, curve.y[3] = 0.9f;
        colorPickerSetRgba(&strip, {0.8f, 0.3f, 0.2f, 0.7f});
        colorPickerSetRgba(&ring, {0.2f, 0.4f, 0.9f, 1});
    }
    void draw(UiContext* ctx) {
        contextSetCursorX(ctx, 10);
        contextSetCursorY(ctx, 10);
        curveEditor(ctx, &selected, &curve, 128);
        ColorPickerLayout a = colorPickerLayout(ctx, &strip, 0x1 | 0x8 | 0x20 | 0x40 | 0x80, 150, 10, 360, 150);
        colorPickerDraw(ctx, &strip, &a, 0, 0);
        ColorPickerLayout r = colorPickerLayout(ctx, &ring, 0x3 | 0x4, 10, 170, 140, 0);
        colorPickerDraw(ctx, &ring, &r, 0, 0);
        contextSetCursorX(ctx, 160);
        contextSetCursorY(ctx, 220);
        colorButton(ctx, &plain, &other, 0, 0);
        contextSetCursorX(ctx, 200);
        contextSetCursorY(ctx, 220);
        colorButton(ctx, &button, &colour, 0x108, 130);
    }
};

}  // namespace

TEST(ControlsColorPicture, EditorsAndPopupMatchGolden) {
    Harness h(W, H);
    ASSERT_NE(h.ctx, nullptr);
    Scene scene;
    // The popup inside the window: this platform record places no popup
    // surface (the test layer's popups would present over the picture).
    PopupWindow* pw = popupWindowGet(h.ctx);
    ASSERT_NE(pw, nullptr);
    pw->parent = nullptr;
    auto body = [&](UiContext* ctx) { scene.draw(ctx); };
    h.frame(body);
    h.frame([&](UiContext* ctx) {
        focusSet(ctx, idFromPointer(&scene.selected));
        scene.draw(ctx);
    });
    // Open the button's popup by a click on its swatch.
    h.motion(205, 225);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(body);
    ASSERT_EQ(scene.button.open, 1);
    // Rest the pointer away from everything; the press dropped the curve's
    // focus, give it back for the picture.
    h.motion(515, 455);
    auto focused = [&](UiContext* ctx) {
        focusSet(ctx, idFromPointer(&scene.selected));
        scene.draw(ctx);
    };
    h.frame(focused);
    h.frame(focused);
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
    std::string path = std::string(RUVVA_FIXTURE_DIR) + "/controls/color_editors.png";
    EXPECT_EQ(fontGoldenCompare(path, rgba, W, H), "");
    contextControlsFree(h.ctx);
}
