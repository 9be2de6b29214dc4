// One picture of an app bar, a page bar rail with the second page chosen, a
// colour picker panel with its pick button and a loupe with its grid over
// an image view (a rotated patch and a centre mark), drawn through the
// software path (raster worker threads) at scale 1 and 2 and compared with
// golden images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/app_bar.h"
#include "controls/color_panel.h"
#include "controls/loupe.h"
#include "controls/page_bar.h"
#include "font_render.h"
#include "gpu/renderer.h"
#include "platform_test.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

constexpr int W = 700, H = 480;
const char* const kPages[3] = {"Koti", "Kuvat", "Asetukset"};
const uint32_t kIcons[3] = {0xE182, 0xE182, 0xE182};
const uint32_t kActions[2] = {0xE182, 0xE182};

struct Scene {
    PageBarState pages = {1, 0, 0};
    ColorPickerState picker = {};
    ColorRgba colour = {0.85f, 0.35f, 0.2f, 0.75f};
    LoupeState loupe = {};
    std::vector<uint8_t> patch;
    int owner = 0;

    ~Scene() { loupeRelease(&loupe); }

    static int32_t read(void* user, int32_t x, int32_t y, int32_t n, LoupePatch* out) {
        auto* s = (Scene*)user;
        s->patch.assign((size_t)n * n * 4, 255);
        for (int32_t j = 0; j < n; j++)
            for (int32_t i = 0; i < n; i++) {
                uint8_t* p = &s->patch[((size_t)j * n + i) * 4];
                p[0] = (uint8_t)(((x + i) * 37) & 255);
                p[1] = (uint8_t)(((y + j) * 53) & 255);
                p[2] = (uint8_t)(i == 0 ? 255 : 60);  // the first column shows the rotation
            }
        out->pixels = s->patch.data();
        out->stride = 0;
        out->orientation = 6;
        return 1;
    }
    static void mark(UiContext* ctx, const LoupeInfo* info, void*) {
        const float white[4] = {1, 1, 1, 1};
        float c = (float)(info->n / 2) * info->cell;
        rendererStrokeRect(ctx->renderer, white, info->x + c, info->y + c, info->cell, info->cell);
    }
    void draw(UiContext* ctx) {
        appBar(ctx, &owner, "Kuvat ja v\xc3\xa4rit", 0xE182, kActions, 2);
        ControlRect page = pageBar(ctx, &pages, kPages, kIcons, 3);
        contextSetCursorX(ctx, page.x + 8);
        contextSetCursorY(ctx, page.y);
        layoutPush(ctx);
        containerSetWidth(ctx, 300);
        ColorPickerOptions o = {COLOR_PICKER_PANEL_DEFAULT | COLOR_PICKER_PICK, 400};
        colorPicker(ctx, &picker, &colour, &o);
        layoutPop(ctx);
        // The image view right of the panel.
        LoupeView v = {};
        v.x = page.x + 320;
        v.y = page.y;
        v.width = 260;
        v.height = 260;
        v.pointerX = v.x + 200;
        v.pointerY = v.y + 40;
        v.pixelX = 40;
        v.pixelY = 12;
        v.imageWidth = 200;
        v.imageHeight = 200;
        v.viewZoom = 1;
        const float grey[4] = {0.3f, 0.32f, 0.35f, 1};
        rendererFillRect(ctx->renderer, grey, v.x, v.y, v.width, v.height);
        LoupeParams p = {96, 8, 1};
        loupeDraw(ctx, &loupe, &p, &v, read, mark, this);
    }
};

void picture(float scale, const char* golden) {
    int pw = (int)(W * scale), ph = (int)(H * scale);
    Harness h(pw, ph, scale);
    ASSERT_NE(h.ctx, nullptr);
    Scene scene;
    auto body = [&](UiContext* ctx) { scene.draw(ctx); };
    h.frame(body);
    // Rest the pointer on the app bar's first action.
    h.motion((int)((W - 4 - 2 * 52 + 4 + 24) * scale), (int)(28 * scale));
    h.frame(body);
    h.frame(body);
    int w = 0, hh = 0, presents = 0;
    const uint32_t* px = testPlatformShownFrame(&w, &hh, &presents);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, pw);
    ASSERT_EQ(hh, ph);
    std::vector<uint8_t> rgba((size_t)w * hh * 4);
    for (size_t i = 0; i < (size_t)w * hh; i++) {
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

TEST(ControlsPicturePanels, ScaleOneMatchesGolden) { picture(1, "panels.png"); }

TEST(ControlsPicturePanels, ScaleTwoMatchesGolden) { picture(2, "panels@2.png"); }
