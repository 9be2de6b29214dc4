// One picture of the groups, list box, tabs, panel rows, check boxes, radio
// buttons, digit wheel and progress indicators, drawn by a UI context
// through the software path (its raster workers are threads) and compared
// with a golden image; once with the theme's skins, once with the controls'
// own fallback shapes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/behavior.h"
#include "controls/checkbox.h"
#include "controls/digit_wheel.h"
#include "controls/group.h"
#include "controls/panel.h"
#include "controls/progress.h"
#include "font_render.h"
#include "platform_test.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Lays out a scene of controls in two columns, brings it into a hovered and focused state over
// three frames and compares the last shown frame with a stored image. The scene owns the values
// the controls point at, so they carry over between frames, and drawing it also records the id of
// the first check box for the focus step. drawScene() runs the same steps with the normal skins or
// with a zeroed theme that has none, and each way has its own golden image.
constexpr int W = 480, H = 300;

// A hex escape takes in every hex digit that follows it, so a letter from a to f straight after
// one would need the string split in two. None of the texts here has that.
const char* kItems[6] = {"Aamu", "P\xc3\xa4iv\xc3\xa4", "Ilta", "Y\xc3\xb6", "Kev\xc3\xa4t", "Kes\xc3\xa4"};
const char* kTabs[3] = {"Yleiset", "\xc3\x84\xc3\xa4ni", "Ohjaimet"};

struct Scene {
    int32_t sound = 1, music = 0, size = 1, tab = 1, minutes = 7, collapsed = 0;
    ListBoxState list = {2, {0, 0, 0}};
    DigitWheelState wheel = {};
    ControlId focusId = 0;

    void draw(UiContext* ctx) {
        contextSetCursorX(ctx, 10);
        contextSetCursorY(ctx, 10);
        columnBegin(ctx);
        containerSetWidth(ctx, 220);
        rowBegin(ctx);
        containerSetWidth(ctx, 220);
        tabBar(ctx, &tab, kTabs, 3);
        rowEnd(ctx);
        groupBegin(ctx, "Asetukset");
        checkboxToggle(ctx, "\xc3\x84\xc3\xa4net", &sound);
        // The id comes from the address of the bound value, so it stays the same between frames as
        // long as the scene is not moved.
        focusId = idFromPointer(&sound);
        checkboxToggle(ctx, "Musiikki", &music);
        rowBegin(ctx);
        containerSetWidth(ctx, 200);
        radioButton(ctx, "Pieni", &size, 0);
        radioButton(ctx, "Suuri", &size, 1);
        rowEnd(ctx);
        groupEnd(ctx);
        listBox(ctx, &list, kItems, 6, 200, 80);
        columnEnd(ctx);

        contextSetCursorX(ctx, 250);
        contextSetCursorY(ctx, 10);
        columnBegin(ctx);
        containerSetWidth(ctx, 220);
        panelBegin(ctx, "Rivit", 220, 90);
        ListRowDesc a = {"Tallenna", "Ctrl+S", 0, 0, 0, 1, 0, 0};
        ListRowDesc b = {"Sisennetty", nullptr, 0, 0, 1, 0, 0, 1};
        ListRowDesc c = {"Ei k\xc3\xa4yt\xc3\xb6ss\xc3\xa4", nullptr, 0, 0, 0, 0, 1, 0};
        listRow(ctx, &a);
        listRow(ctx, &b);
        listRow(ctx, &c);
        panelEnd(ctx);
        progressBarEx(ctx, 0.6f, 200);
        // The level of 0.95 drawn next lies above all three values.
        MeterThresholds t = {0.6f, 0.9f, 0.75f};
        levelMeter(ctx, &t, 0.95f);
        rowBegin(ctx);
        containerSetWidth(ctx, 220);
        progressRing(ctx, 0.3f, 40);
        // A full ring beside the partial one covers the closed circle.
        progressRing(ctx, 1.0f, 40);
        rowEnd(ctx);
        // Read once after the ring row, before the header moves the cursor; both calls below get
        // this same value.
        float y = contextCursorY(ctx);
        collapsingHeader(ctx, "Muunnos", &collapsed, 250, y, 220);
        inspectorSection(ctx, "V\xc3\xa4ri", 250, y, 220);
        columnEnd(ctx);
        DigitWheelOptions o = {60, 1, 2};
        // Placed by its own rectangle after the column has ended, so it takes no part in the
        // column's layout.
        digitWheel(ctx, &wheel, &minutes, &o, 400, 210, 60, 75);
    }
};

void drawScene(bool skins, const char* golden) {
    Harness h(W, H);
    ASSERT_NE(h.ctx, nullptr);
    // The zeroed theme has no skin to offer, which makes the controls draw their fallback shapes.
    // It has to stay allocated through all the frames below.
    Theme* bare = skins ? nullptr : (Theme*)calloc(1, sizeof(Theme));
    if (!skins) contextSetSkinTheme(h.ctx, bare);
    Scene scene;
    // The pointer rests on a row of the list box; the first check box has
    // keyboard focus.
    PlatformEvent m = {};
    m.type = PLATFORM_EVENT_MOTION;
    m.x = 60;
    m.y = 172;
    h.push(m);
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    // Focus can be set only after a draw has filled in focusId. It is set here after the scene is
    // drawn, so the third frame is the first one drawn with it.
    h.frame([&](UiContext* ctx) {
        scene.draw(ctx);
        focusSet(ctx, scene.focusId);
    });
    h.frame([&](UiContext* ctx) { scene.draw(ctx); });
    int w = 0, hh = 0, presents = 0;
    const uint32_t* px = testPlatformShownFrame(&w, &hh, &presents);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, W);
    ASSERT_EQ(hh, H);
    std::vector<uint8_t> rgba((size_t)W * H * 4);
    for (size_t i = 0; i < (size_t)W * H; i++) {
        // Reorders red, green and blue from the packed pixel into bytes, with the alpha forced to
        // opaque.
        uint32_t v = px[i];
        rgba[4 * i + 0] = (uint8_t)(v >> 16);
        rgba[4 * i + 1] = (uint8_t)(v >> 8);
        rgba[4 * i + 2] = (uint8_t)v;
        rgba[4 * i + 3] = 255;
    }
    std::string path = std::string(RUVVA_FIXTURE_DIR) + "/controls/" + golden;
    EXPECT_EQ(fontGoldenCompare(path, rgba, W, H), "");
    // The theme is detached before it is freed, so the context cannot refer to freed memory. With
    // skins on, bare is null and free does nothing.
    contextSetSkinTheme(h.ctx, nullptr);
    free(bare);
}

}  // namespace

TEST(ControlsPictureChoices, SkinsMatchGolden) { drawScene(true, "choices.png"); }

TEST(ControlsPictureChoices, FallbackShapesMatchGolden) { drawScene(false, "choices_fallback.png"); }
