// Colour picker area: its geometry for a width, and drags on the square,
// the strips, the ring and the channel tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "controls/color_picker.h"
#include "ui/font.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

ColorPickerState fresh(ColorRgba c) {
    ColorPickerState s;
    memset(&s, 0, sizeof s);
    colorPickerSetRgba(&s, c);
    return s;
}

struct Drag {
    Harness h;
    ColorPickerState s = fresh({1, 0, 0, 1});
    ColorPickerLayout L = {};
    uint32_t flags;
    float width;
    int results = 0;
    ControlId id = 77;
    Drag(uint32_t f, float w) : flags(f), width(w) {}
    void frame() {
        h.frame([&](UiContext* ctx) {
            L = colorPickerLayout(ctx, &s, flags, 10, 10, width, 0);
            results += colorPickerInteract(ctx, &s, &L, 1, id);
            colorPickerDraw(ctx, &s, &L, 0, 0);
        });
    }
    void move(float x, float y) {
        h.motion((int)x, (int)y);
        frame();
    }
    void press(float x, float y) {
        h.motion((int)x, (int)y);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        frame();
    }
    void release() {
        h.button(PLATFORM_EVENT_BUTTON_UP);
        frame();
    }
};

}  // namespace

TEST(ColorPickerLayout, GeometryTable) {
    Harness h;
    UiContext* ctx = h.ctx;
    // Strip mode with alpha at 212: side 176, the strips 4 apart.
    ColorPickerLayout a = colorPickerLayout(ctx, nullptr, 0x9, 0, 0, 212, 0);
    EXPECT_TRUE(a.hasArea);
    EXPECT_FLOAT_EQ(a.square.w, 176);
    EXPECT_FLOAT_EQ(a.hueStrip.x, 180);
    EXPECT_FLOAT_EQ(a.alphaStrip.x, 198);
    EXPECT_FLOAT_EQ(a.alphaStrip.w, 14);
    EXPECT_FLOAT_EQ(a.height, 176);
    EXPECT_EQ(a.rowCount, 0);  // an alpha row never stands alone
    // Ring mode at 176.
    ColorPickerLayout r = colorPickerLayout(ctx, nullptr, 0x3, 0, 0, 176, 0);
    EXPECT_FLOAT_EQ(r.ringOuter, 88);
    EXPECT_FLOAT_EQ(r.ringInner, 74);
    EXPECT_FLOAT_EQ(r.square.w, 2 * 70 * 0.70710677f);
    EXPECT_FLOAT_EQ(r.square.x + r.square.w / 2, 88);
    EXPECT_FLOAT_EQ(r.hueStrip.w, 0);
    // Never above 360, however wide.
    ColorPickerLayout w = colorPickerLayout(ctx, nullptr, 0x1, 0, 0, 5000, 0);
    EXPECT_FLOAT_EQ(w.square.w, 360);
    // Too narrow for a 72 square: no area; rows and the bottom row only.
    ColorPickerLayout n = colorPickerLayout(ctx, nullptr, 0x1 | 0x40 | 0x10, 5, 7, 89, 0);
    EXPECT_FALSE(n.hasArea);
    EXPECT_FLOAT_EQ(n.rows.x, 5);
    EXPECT_FLOAT_EQ(n.rows.y, 7);
    EXPECT_EQ(n.rowCount, 3);
    EXPECT_FLOAT_EQ(n.height, 3 * n.rowPitch + n.rowHeight);
    float lineH = fontLineHeight(ctx->font);
    EXPECT_FLOAT_EQ(n.rowHeight, 8 + lineH);
    EXPECT_FLOAT_EQ(n.labelWidth, 8 + textWidthStr(ctx->font, "Hex"));
    // The panel's default set at a generous width puts the rows beside.
    ColorPickerLayout p = colorPickerLayout(ctx, nullptr, COLOR_PICKER_PANEL_DEFAULT, 0, 0, 700, 0);
    EXPECT_TRUE(p.hasArea);
    EXPECT_EQ(p.rowCount, 7);
    EXPECT_EQ(p.hexRow, 1);
    EXPECT_TRUE(p.rowsBeside);
    EXPECT_GT(p.rows.x, p.alphaStrip.x);
    // Collapsed More/Less: no rows and no hex row.
    ColorPickerState closed;
    memset(&closed, 0, sizeof closed);
    ColorPickerLayout c = colorPickerLayout(ctx, &closed, 0x1 | 0x40 | 0x100 | 0x200, 0, 0, 300, 0);
    EXPECT_EQ(c.rowCount + c.hexRow, 0);
    closed.expanded = 1;
    c = colorPickerLayout(ctx, &closed, 0x1 | 0x40 | 0x100 | 0x200, 0, 0, 300, 0);
    EXPECT_EQ(c.rowCount + c.hexRow, 4);
}

TEST(ColorPickerInteract, SquareDragClampsAndKeepsItsPart) {
    Drag d(0x9, 212);
    // Square at (10, 10) side 176: s = 0.25, v = 0.75.
    d.press(10 + 44, 10 + 44);
    EXPECT_EQ(d.s.dragPart, 1);
    EXPECT_EQ(d.h.ctx->activeId, d.id);
    EXPECT_FLOAT_EQ(d.s.saturation, 0.25f);
    EXPECT_FLOAT_EQ(d.s.value, 0.75f);
    // Over the strips the square drag goes on, clamped.
    d.move(200, 500);
    EXPECT_EQ(d.s.dragPart, 1);
    EXPECT_FLOAT_EQ(d.s.saturation, 1);
    EXPECT_FLOAT_EQ(d.s.value, 0);
    EXPECT_FLOAT_EQ(d.s.hue, 0);
    d.move(0, 0);
    EXPECT_FLOAT_EQ(d.s.saturation, 0);
    EXPECT_FLOAT_EQ(d.s.value, 1);
    // The release applies the last position once more and ends the drag.
    int before = d.results;
    d.h.motion(10 + 88, 10 + 88);
    d.release();
    EXPECT_EQ(d.results, before + 1);
    EXPECT_EQ(d.s.dragPart, 0);
    EXPECT_EQ(d.h.ctx->activeId, 0u);
    EXPECT_FLOAT_EQ(d.s.saturation, 0.5f);
    d.move(20, 20);
    EXPECT_EQ(d.results, before + 1);
}

TEST(ColorPickerInteract, HueAndAlphaStrips) {
    Drag d(0x9, 212);
    float hx = 10 + 180 + 7, ax = 10 + 198 + 7;
    d.press(hx, 10 + 88);
    EXPECT_EQ(d.s.dragPart, 2);
    EXPECT_FLOAT_EQ(d.s.hue, 0.5f);
    d.move(hx, -50);
    EXPECT_FLOAT_EQ(d.s.hue, 1);
    d.move(hx, 400);
    EXPECT_FLOAT_EQ(d.s.hue, 0);
    d.release();
    d.press(ax, 10 + 44);
    EXPECT_EQ(d.s.dragPart, 3);
    EXPECT_FLOAT_EQ(d.s.alpha, 0.75f);
    d.release();
    // Between the square and the strip is no part.
    d.press(10 + 178, 50);
    EXPECT_EQ(d.s.dragPart, 0);
    EXPECT_EQ(d.h.ctx->activeId, 0u);
    d.release();
}

TEST(ColorPickerInteract, RingTable) {
    // Ring at origin 10 with width 176: centre (98, 98), radii 74 and 88.
    struct Case {
        const char* name;
        float x, y;
        int part;
        float hue;
    } cases[] = {
        {"right of the centre", 98 + 81, 98, 2, 0.25f},
        {"above the centre", 98, 98 - 81, 2, 0.0f},
        {"below the centre", 98, 98 + 81, 2, 0.5f},
        {"2 outside the outer radius", 98 - 90, 98, 2, 0.75f},
        {"3 outside the outer radius", 98 - 91, 98, 0, -1},
        {"inner disc outside the square", 98 + 70, 98, 0, -1},
    };
    for (const Case& c : cases) {
        Drag d(0x3, 176);
        d.press(c.x, c.y);
        EXPECT_EQ(d.s.dragPart, c.part) << c.name;
        if (c.hue >= 0) {
            EXPECT_NEAR(d.s.hue, c.hue, 1e-5) << c.name;
        }
        d.release();
    }
}

TEST(ColorPickerInteract, TrackRowsSetTheirChannel) {
    Drag d(0x1 | 0x20 | 0x40 | 0x80, 300);
    d.frame();
    ASSERT_EQ(d.L.rowCount, 6);
    ColorRect t = colorPickerTrack(&d.L, 3);  // hue
    ASSERT_GE(t.w, 48);
    // The pointer lies on whole units.
    float px = floorf(t.x + t.w / 4);
    d.press(px, t.y + t.h / 2);
    EXPECT_EQ(d.s.dragPart, 4 + 3);
    EXPECT_NEAR(d.s.hue, (px - t.x) / t.w, 1e-5);
    d.release();
    ColorRect g = colorPickerTrack(&d.L, 1);  // green of red
    d.press(ceilf(g.x + g.w), g.y + 1);  // the right edge is outside
    EXPECT_EQ(d.s.dragPart, 0);
    d.release();
    d.press(floorf(g.x + g.w - 1), g.y + 1);
    EXPECT_EQ(d.s.dragPart, 5);
    ColorRgba c;
    colorPickerToRgba(&d.s, &c);
    EXPECT_GT(c.g, 0.9f);
    d.release();
    // Input not allowed: nothing starts.
    Harness h;
    ColorPickerState s = fresh({0, 0, 1, 1});
    h.motion(20, 20);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    int r = -1;
    h.frame([&](UiContext* ctx) {
        ColorPickerLayout L = colorPickerLayout(ctx, &s, 0x9, 10, 10, 212, 0);
        r = colorPickerInteract(ctx, &s, &L, 0, 5);
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(s.dragPart, 0);
}
