// Colour button: the swatch opening and closing the context's popup,
// editing in the popup, Escape, Return and outside presses, moving the
// popup between buttons, placement inside the window, and the hex field.
#include <gtest/gtest.h>

#include <cstring>

#include "controls/colorpicker.h"
#include "test_util.h"
#include "ui/context_controls.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

float B(int v) { return (float)v / 255.0f; }

bool same(const ColorRgba& a, const ColorRgba& b) { return memcmp(&a, &b, sizeof a) == 0; }

struct Button {
    ColorButtonState state = {};
    ColorRgba color;
    uint32_t flags;
    float width = 0;
    float x, y;
    int results = 0;
    bool call = true;
};

struct Host : Harness {
    Button a, b;
    bool withB = false;
    bool noOsPopup = false;
    float swatch = 0;
    int lastResult = 0;
    Host(int w = 800, int h = 600) : Harness(w, h) {
        a = {};
        a.color = {1, 0, 0, 1};
        a.flags = 0x8;
        a.x = 20;
        a.y = 20;
        b = a;
        b.color = {0, 0, 1, 1};
        b.x = 300;
    }
    ~Host() { contextControlsFree(ctx); }
    void run(UiContext* c, Button& k) {
        if (!k.call) return;
        contextSetCursorX(c, k.x);
        contextSetCursorY(c, k.y);
        lastResult = colorButton(c, &k.state, &k.color, k.flags, k.width);
        k.results += lastResult;
    }
    void step() {
        // The stand-in compositor sizes a popup as asked; a platform without
        // popup surfaces is a record that cannot place one.
        PopupWindow* pw = noOsPopup ? popupWindowGet(ctx) : ctx->popupWindow;
        if (pw && noOsPopup) pw->parent = nullptr;
        if (pw && pw->surface) pw->surface->popupWidth = pw->size[0];
        frame([&](UiContext* c) {
            swatch = 2 * c->globals->textbox_pad_y + fontLineHeight(c->font);
            run(c, a);
            if (withB) run(c, b);
        });
    }
    void pointer(uint32_t type, float x, float y) {
        PlatformEvent e = {};
        e.type = type;
        e.x = (int)x;
        e.y = (int)y;
        e.button = 1;
        push(e);
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1u;
        if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
    }
    void moveTo(float x, float y) {
        pointer(PLATFORM_EVENT_MOTION, x, y);
        step();
    }
    void down(float x, float y) {
        pointer(PLATFORM_EVENT_MOTION, x, y);
        pointer(PLATFORM_EVENT_BUTTON_DOWN, x, y);
        step();
    }
    void up() {
        pointer(PLATFORM_EVENT_BUTTON_UP, ctx->pointerX, ctx->pointerY);
        step();
    }
    void click(float x, float y) {
        moveTo(x, y);
        down(x, y);
        up();
    }
    void clickSwatch(const Button& k) { click(k.x + 5, k.y + 5); }
    void keyPress(uint32_t k) {
        key(PLATFORM_EVENT_KEY_DOWN, k);
        step();
        key(PLATFORM_EVENT_KEY_UP, k);
        step();
    }
    ColorPopup* popup() { return (ColorPopup*)ctx->colorPopup; }
    // A point in the popup's square (fractions of its side).
    void squarePoint(float fs, float fv, float* x, float* y) {
        ColorPopup* p = popup();
        const ColorRect& q = p->layout.square;
        *x = p->x + q.x + fs * q.w;
        *y = p->y + q.y + (1 - fv) * q.h;
    }
};

}  // namespace

TEST(ColorButton, TwoClicksOpenAndCloseAndKeepTheEdit) {
    Host h;
    h.step();
    h.clickSwatch(h.a);
    ASSERT_NE(h.popup(), nullptr);
    EXPECT_EQ(h.popup()->owner, &h.a.state);
    EXPECT_EQ(h.a.state.open, 1);
    EXPECT_EQ(h.a.results, 0);
    h.step();
    // Flags 0x8 with the default theme: 176 + two strips, 228 by 192.
    EXPECT_FLOAT_EQ(h.popup()->w, 228);
    EXPECT_FLOAT_EQ(h.popup()->h, 192);
    // The platform gives a popup window: it draws the popup, keyed by it.
    PopupWindow* pw = h.ctx->popupWindow;
    ASSERT_NE(pw, nullptr);
    EXPECT_TRUE(pw->shown);
    EXPECT_EQ(pw->drawCallback, colorPopupDrawWindow);
    EXPECT_EQ(pw->owner, h.popup());
    EXPECT_FLOAT_EQ(h.popup()->x, h.a.x);
    EXPECT_FLOAT_EQ(h.popup()->y, (float)(int)(h.a.y + h.swatch));  // whole units from the platform
    // Drag on the square: saturation 1, value 0.5 of red.
    float x, y;
    h.squarePoint(1, 0.5f, &x, &y);
    h.down(x - 1, y);
    EXPECT_GT(h.a.results, 0);
    EXPECT_NEAR(h.a.color.r, 0.5f, 0.02f);
    h.up();
    ColorRgba edited = h.a.color;
    EXPECT_EQ(h.a.state.open, 1);
    // A press on the swatch does not commit by itself; its release closes.
    h.moveTo(h.a.x + 5, h.a.y + 5);
    h.down(h.a.x + 5, h.a.y + 5);
    EXPECT_EQ(h.a.state.open, 1);
    h.up();
    EXPECT_EQ(h.a.state.open, 0);
    EXPECT_EQ(h.popup()->owner, nullptr);
    EXPECT_FALSE(pw->shown);
    EXPECT_TRUE(same(h.a.color, edited));
}

TEST(ColorButton, EscapeRestoresTheOpeningColourOnce) {
    Host h;
    h.step();
    h.clickSwatch(h.a);
    float x, y;
    h.squarePoint(0.5f, 0.5f, &x, &y);
    h.down(x, y);
    h.up();
    ASSERT_FALSE(same(h.a.color, ColorRgba{1, 0, 0, 1}));
    int before = h.a.results;
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_ESCAPE);
    h.step();
    EXPECT_EQ(h.lastResult, 1);
    EXPECT_TRUE(same(h.a.color, ColorRgba{1, 0, 0, 1}));
    EXPECT_EQ(h.a.state.open, 0);
    h.key(PLATFORM_EVENT_KEY_UP, KEY_ESCAPE);
    h.step();
    EXPECT_EQ(h.a.results, before + 1);
    // Without a change Escape reports nothing.
    h.clickSwatch(h.a);
    ASSERT_EQ(h.a.state.open, 1);
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_ESCAPE);
    h.step();
    EXPECT_EQ(h.lastResult, 0);
    EXPECT_EQ(h.a.state.open, 0);
}

TEST(ColorButton, ReturnAndOutsidePressCommitAndClose) {
    for (int how = 0; how < 2; how++) {
        Host h;
        h.step();
        h.clickSwatch(h.a);
        float x, y;
        h.squarePoint(0.25f, 0.75f, &x, &y);
        h.down(x, y);
        h.up();
        ColorRgba edited = h.a.color;
        if (how == 0) {
            h.keyPress(KEY_RETURN);
        } else {
            h.down(700, 500);
            h.up();
        }
        EXPECT_EQ(h.a.state.open, 0) << how;
        EXPECT_TRUE(same(h.a.color, edited)) << how;
    }
}

TEST(ColorButton, OpeningAnotherButtonMovesThePopup) {
    Host h;
    h.withB = true;
    h.step();
    h.clickSwatch(h.a);
    float x, y;
    h.squarePoint(0.5f, 1, &x, &y);
    h.down(x, y);
    h.up();
    ColorRgba editedA = h.a.color;
    h.clickSwatch(h.b);
    EXPECT_EQ(h.popup()->owner, &h.b.state);
    EXPECT_EQ(h.a.state.open, 0);
    EXPECT_EQ(h.b.state.open, 1);
    EXPECT_TRUE(same(h.a.color, editedA));
    EXPECT_TRUE(same(h.popup()->opening, ColorRgba{0, 0, 1, 1}));
    EXPECT_FLOAT_EQ(h.popup()->picker.hue, 4.0f / 6);
    // A frame without the owner's call closes it at frame end.
    h.b.call = false;
    h.step();
    EXPECT_EQ(h.popup()->owner, nullptr);
    EXPECT_FALSE(h.ctx->popupWindow->shown);
}

TEST(ColorButton, InWindowPopupIsKeptInsideTheWindow) {
    struct Case {
        const char* name;
        float bx, by;
        float wantX, wantY;  // -1: computed below
    } cases[] = {
        {"room below and right", 20, 20, 20, -1},
        {"crosses the right edge", 350, 20, 400 - 228, -1},
        {"crosses the bottom", 20, 280, 20, -2},
    };
    for (const Case& c : cases) {
        Host h(400, 300);
        h.noOsPopup = true;
        h.a.x = c.bx;
        h.a.y = c.by;
        h.step();
        h.clickSwatch(h.a);
        h.step();
        ColorPopup* p = h.popup();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->owner, &h.a.state) << c.name;
        EXPECT_FLOAT_EQ(p->x, c.wantX) << c.name;
        float wantY = c.wantY == -1 ? c.by + h.swatch + 2 : c.by - 192 - 2;
        EXPECT_FLOAT_EQ(p->y, wantY) << c.name;
        EXPECT_FALSE(h.ctx->popupWindow->shown) << c.name;
        // Drawn as a deferred draw of the window.
        bool queued = false;
        h.frame([&](UiContext* ctx) {
            h.run(ctx, h.a);
            for (int i = 0; i < ctx->deferredCount; i++)
                queued = queued || (ctx->deferred[i].callback == colorPopupDrawOverlay && ctx->deferred[i].data == p);
        });
        EXPECT_TRUE(queued) << c.name;
        // Input reaches the area at its place inside the window.
        float x, y;
        h.squarePoint(0, 1, &x, &y);
        h.down(x + 1, y + 1);
        EXPECT_EQ(p->picker.dragPart, 1) << c.name;
        h.up();
        EXPECT_EQ(h.a.state.open, 1) << c.name;
    }
    // Never left of 0: a window narrower than the popup.
    Host h(200, 400);
    h.noOsPopup = true;
    h.a.x = 150;
    h.step();
    h.clickSwatch(h.a);
    EXPECT_FLOAT_EQ(h.popup()->x, 0);
}

TEST(ColorButton, HexFieldTable) {
    struct Case {
        const char* name;
        uint32_t flags;
        const char* typed;  // after clearing the field
        int changes;
        ColorRgba want;
    } cases[] = {
        {"two digits change nothing", 0x108, "#12", 0, {B(128), B(64), B(191), B(128)}},
        {"three digits set the colour", 0x108, "#123", 1, {0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 1}},
        // #123 on the way counts as one change too.
        {"four digits with alpha", 0x108, "#1234", 2,
         {0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f}},
        {"six digits with alpha set alpha 1", 0x108, "#102030", 3,
         {0x10 / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f, 1}},
        {"without alpha the caller's alpha stays", 0x100, "#1234", 1,
         {0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, B(128)}},
        {"invalid text", 0x108, "#12x", 0, {B(128), B(64), B(191), B(128)}},
    };
    for (const Case& c : cases) {
        Host h;
        h.a.flags = c.flags;
        // Byte-exact, so that focusing the field (whose text then parses) keeps it.
        h.a.color = {B(128), B(64), B(191), B(128)};
        h.step();
        EXPECT_STREQ(h.a.state.hexText, c.flags & 0x8 ? "#8040bf80" : "#8040bf") << c.name;
        h.frame([&](UiContext* ctx) {
            focusSetState(ctx, &h.a.state.hexBox);
            h.run(ctx, h.a);
        });
        // Select all; the first typed byte replaces the text.
        h.key(PLATFORM_EVENT_KEY_DOWN, 'a', 2);
        h.step();
        h.key(PLATFORM_EVENT_KEY_UP, 'a', 0);
        int before = h.a.results;
        for (const char* p = c.typed; *p; p++) {
            char one[2] = {*p, 0};
            h.text(one);
            h.step();
        }
        EXPECT_EQ(h.a.results - before, c.changes) << c.name;
        EXPECT_TRUE(same(h.a.color, c.want)) << c.name << " " << h.a.color.r << " " << h.a.color.a;
        EXPECT_STREQ(h.a.state.hexText, c.typed) << c.name;
        // Once the focus leaves, the text is rewritten from the colour.
        h.frame([&](UiContext* ctx) {
            focusClear(ctx);
            h.run(ctx, h.a);
        });
        char want[16];
        colorFormatHex(want, sizeof want, h.a.color, (c.flags & 0x8) != 0);
        EXPECT_STREQ(h.a.state.hexText, want) << c.name;
    }
}

TEST(ColorButton, SizesAndLayoutAdvance) {
    Host h;
    float w0 = 0, dy0 = 0, w1 = 0;
    h.frame([&](UiContext* ctx) {
        float s = 2 * ctx->globals->textbox_pad_y + fontLineHeight(ctx->font);
        columnBegin(ctx);
        containerSetWidth(ctx, 0);  // grows with what is placed in it
        float y0 = contextCursorY(ctx);
        colorButton(ctx, &h.a.state, &h.a.color, 0, 0);
        dy0 = contextCursorY(ctx) - y0 - ctx->globals->spacing[1];
        w0 = ctx->layout.x1 - ctx->layout.x0;
        columnEnd(ctx);
        EXPECT_FLOAT_EQ(dy0, s);
        EXPECT_FLOAT_EQ(w0, s);
        columnBegin(ctx);
        containerSetWidth(ctx, 0);  // grows with what is placed in it
        colorButton(ctx, &h.b.state, &h.b.color, 0x100, 0);
        w1 = ctx->layout.x1 - ctx->layout.x0;
        columnEnd(ctx);
    });
    EXPECT_FLOAT_EQ(w1, h.ctx->globals->textbox_width);
}

TEST(ColorButton, PopupAllocationFailureLeavesAPlainSwatch) {
    Host h;
    StderrCapture cap;
    colorPopupFailNextAlloc(1);
    h.step();
    EXPECT_EQ(h.popup(), nullptr);
    std::string err = cap.take();
    EXPECT_NE(err.find("colorButton: popup allocation failed"), std::string::npos) << err;
    // The next call tries again and the swatch opens the popup.
    h.clickSwatch(h.a);
    ASSERT_NE(h.popup(), nullptr);
    EXPECT_EQ(h.a.state.open, 1);
}

TEST(ColorButton, DismissedOsPopupStaysOpenInsideTheWindow) {
    Host h;
    h.step();
    h.clickSwatch(h.a);
    h.step();
    PopupWindow* pw = h.ctx->popupWindow;
    ASSERT_NE(pw, nullptr);
    ASSERT_TRUE(pw->shown);
    ASSERT_NE(pw->surface, nullptr);
    // The compositor dismisses the popup surface: this frame draws inside
    // the window and lets the surface go; the next one places a new one.
    pw->surface->popupDismissed = 1;
    bool queued = false;
    h.frame([&](UiContext* ctx) {
        h.run(ctx, h.a);
        for (int i = 0; i < ctx->deferredCount; i++)
            queued = queued || ctx->deferred[i].callback == colorPopupDrawOverlay;
    });
    EXPECT_TRUE(queued);
    EXPECT_EQ(h.a.state.open, 1);
    EXPECT_FALSE(pw->shown);
    h.step();
    EXPECT_EQ(h.a.state.open, 1);
    EXPECT_TRUE(pw->shown);
    EXPECT_EQ(pw->owner, h.popup());
}
