// One picture of the value controls: a labelled slider with its value box,
// fill and reset button, a centred slider, an inline integer slider, number
// fields and an open combo box with its list, drawn through the software
// path (its raster workers are threads) and compared with a golden image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/combo.h"
#include "controls/number_field.h"
#include "controls/slider.h"
#include "controls/textbox.h"
#include "font_render.h"
#include "platform_test.h"
#include "ui/context_controls.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

constexpr int W = 420, H = 300;
const char* const LANGS[] = {"Suomi", "Svenska", "English", "Deutsch"};

struct Scene {
    float volume = 0.35f;
    float balance = -0.25f;
    int32_t quality = 3;
    float scale = 1.25f;
    int32_t port = 27015;
    TextBoxState volBox = {}, scaleBox = {}, portBox = {};
    char volBuf[16] = {}, scaleBuf[16] = {}, portBuf[16] = {};
    ComboBoxState lang = {};
    // The last frame draws a copy of the box and the real list in this
    // window: the headless layer shows only the latest presented surface,
    // and the popup window would be it.
    bool listInWindow = false;
    ComboBoxState copy = {};

    void draw(UiContext* ctx) {
        contextSetCursorX(ctx, 10);
        contextSetCursorY(ctx, 10);
        columnBegin(ctx);
        containerSetWidth(ctx, 240);
        SliderOptions o = {};
        o.showLabel = 1;
        o.showValueBox = 1;
        o.showFill = 1;
        o.tbState = &volBox;
        o.tbBuf = volBuf;
        o.tbBufSize = sizeof volBuf;
        o.hasDefault = 1;
        o.defaultValue = 0.8f;
        o.decimals = 2;
        sliderFloatEx(ctx, "\xc3\x84\xc3\xa4nenvoimakkuus", &volume, &o, 0, 1);
        SliderOptions c = {};
        c.showLabel = 1;
        c.showFill = 1;
        c.centered = 1;
        sliderFloatEx(ctx, "Tasapaino", &balance, &c, -1, 1);
        SliderOptions in = {};
        in.inlineLayout = 1;
        in.showLabel = 1;
        sliderIntEx(ctx, "Laatu", &quality, 1, 6, &in);
        numberInput(ctx, "Skaalaus", &scaleBox, scaleBuf, sizeof scaleBuf, &scale, 0.5f, 3, 0.25f, 0, 2);
        numberInputIntEx(ctx, "Portti", &portBox, portBuf, sizeof portBuf, &port, 90, 1024, 65535);
        if (listInWindow) {
            copy = lang;
            comboboxSized(ctx, &copy, LANGS, 4, 120);
        } else {
            comboboxSized(ctx, &lang, LANGS, 4, 120);
        }
        columnEnd(ctx);
        // The open list where the popup window shows it.
        if (listInWindow) comboboxDrawIn(ctx, &lang, &lang.frame);
    }
};

}  // namespace

TEST(ControlsPicture, ValueControlsMatchGolden) {
    Harness h(W, H);
    ASSERT_NE(h.ctx, nullptr);
    Scene scene;
    auto step = [&]() { h.frame([&](UiContext* ctx) { scene.draw(ctx); }); };
    step();
    // Open the combo box with a click and hover its third row.
    float B = fontLineHeight(h.ctx->font) + 2 * h.ctx->globals->textbox_pad_y;
    float comboY = -1;
    for (int32_t i = 0; i < h.ctx->hitPrev.count; i++)
        if (h.ctx->hitPrev.items[i].id == idFromPointer(&scene.lang)) comboY = h.ctx->hitPrev.items[i].drawn[1];
    ASSERT_GT(comboY, 0);
    PlatformEvent m = {};
    m.type = PLATFORM_EVENT_MOTION;
    m.x = 200;
    m.y = (int)(comboY + B / 2);
    h.push(m);
    step();
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    step();
    h.button(PLATFORM_EVENT_BUTTON_UP);
    step();
    ASSERT_EQ(scene.lang.open, 1);
    m.y = (int)(scene.lang.frame.viewTop + h.ctx->globals->popup_pad_y + 2.5f * popupRowHeight(h.ctx));
    h.push(m);
    step();
    EXPECT_EQ(scene.lang.highlighted, 2);
    scene.listInWindow = true;
    step();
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
    std::string path = std::string(RUVVA_FIXTURE_DIR) + "/controls/values.png";
    EXPECT_EQ(fontGoldenCompare(path, rgba, W, H), "");
    contextControlsFree(h.ctx);
}
