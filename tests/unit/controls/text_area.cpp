// The multi-line text area on the headless window layer: its geometry, the
// keys it turns into edits (undo runs, cut, newline and auto-indent, Tab as
// text or as a focus move), following the end, the blinking caret, the style
// colours of runs and the line-number gutter, read back from the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "controls/textarea_model.h"
#include "controls/behavior.h"
#include "controls/textbox.h"
#include "core/platform.h"
#include "core/string_util.h"
#include "core/textbuffer.h"
#include "platform_test.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/textlayout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

constexpr float AREA_X = 10, AREA_Y = 10, AREA_W = 300, AREA_H = 160;

std::string clipText() {
    int n = 0;
    char* t = clipPaste(&n);
    std::string out = t ? std::string(t, (size_t)n) : std::string();
    free(t);
    return out;
}

struct Paint {
    const char* name;
    float r, g, b;
};

// Pure colours on black so a pixel's hue names what painted it.
const Paint kPaints[] = {
    {"flow.bg", 0, 0, 0},          {"flow.text", 1, 1, 1},          {"code.keyword", 1, 0, 0},
    {"flow.caret", 1, 0, 1},       {"flow.gutter_bg", 0, 0, 0},     {"flow.gutter_text", 0, 1, 0},
    {"flow.gutter_active_text", 0, 0, 1}, {"flow.selection", 0, 0.4f, 0.4f},
};

struct Area : Harness {
    EditModel* m = editCreate(ctx->font);
    TextBoxState next = {};
    char nextBuf[32] = {};
    bool withBox = false;
    bool changed = false;
    float width = AREA_W, height = AREA_H;

    Area() : Harness(420, 260) {
        for (const Paint& p : kPaints) {
            int i = themePaletteIndex(p.name);
            EXPECT_GE(i, 0) << p.name;
            if (i >= 0) ctx->palette[i] = PaletteEntry{COLOR_REF_LITERAL, p.r, p.g, p.b, 1};
        }
        ctx->clearColor[0] = ctx->clearColor[1] = ctx->clearColor[2] = 0;
        ctx->clearColor[3] = 1;
    }
    ~Area() {
        editDestroy(m);
        contextControlsFree(ctx);
    }
    void body(UiContext* c) {
        contextSetCursorX(c, AREA_X);
        contextSetCursorY(c, AREA_Y);
        changed = textAreaDraw(c, m, width, height);
        if (withBox) {
            contextSetCursorX(c, AREA_X);
            contextSetCursorY(c, AREA_Y + AREA_H + 10);
            textboxEdit(c, &next, nextBuf, sizeof nextBuf, 100);
        }
    }
    void step() {
        frame([&](UiContext* c) { body(c); });
    }
    void focus() {
        frame([&](UiContext* c) {
            focusSetState(c, m);
            body(c);
        });
        step();
    }
    void press(uint32_t k, uint32_t mods = 0) {
        key(PLATFORM_EVENT_KEY_DOWN, k, mods);
        step();
        key(PLATFORM_EVENT_KEY_UP, k, 0);
        step();
    }
    void type(const char* t) {
        text(t);
        step();
    }
    void set(const char* t) {
        editSetText(m, t, (uint32_t)strlen(t));
        step();
    }
    std::string textOf() {
        uint32_t n = 0;
        char* t = editCopyText(m, &n);
        std::string s = t ? std::string(t, n) : std::string();
        free(t);
        return s;
    }
    bool focused() { return editHasFocus(ctx, m); }
    float widthOf(const char* t) { return textWidthStr(ctx->font, t); }
    // The hue of a pixel of the shown frame: k when dark, else the letter of
    // its bright channels (r, g, b, y, m, c, w).
    char hue(int x, int y) {
        int w = 0, hh = 0, n = 0;
        const uint32_t* px = testPlatformShownFrame(&w, &hh, &n);
        if (!px || x < 0 || y < 0 || x >= w || y >= hh) return 0;
        uint32_t v = px[(size_t)y * w + x];
        int c[3] = {(int)((v >> 16) & 255), (int)((v >> 8) & 255), (int)(v & 255)};
        int top = std::max(c[0], std::max(c[1], c[2]));
        if (top < 40) return 'k';
        int lit = 0;
        for (int i = 0; i < 3; i++)
            if (c[i] * 2 > top) lit |= 1 << i;
        static const char names[8] = {'?', 'r', 'g', 'y', 'b', 'm', 'c', 'w'};
        return names[lit];
    }
    // Which hues appear inside a rectangle of the frame.
    std::string hues(float x, float y, float w, float h) {
        std::string seen;
        for (int yy = (int)y; yy < (int)(y + h); yy++)
            for (int xx = (int)x; xx < (int)(x + w); xx++) {
                char c = hue(xx, yy);
                if (c && c != 'k' && seen.find(c) == std::string::npos) seen += c;
            }
        std::sort(seen.begin(), seen.end());
        return seen;
    }
};

}  // namespace

TEST(TextArea, GeometryAndDefaults) {
    Area a;
    ThemeGlobals* G = a.ctx->globals;
    a.set("a\nb\nc");
    EXPECT_FLOAT_EQ(a.m->contentX, AREA_X + G->textbox_pad_x);
    EXPECT_FLOAT_EQ(a.m->contentY, AREA_Y + G->textbox_pad_y);
    EXPECT_FLOAT_EQ(a.m->contentWidth, AREA_W - 2 * G->textbox_pad_x);
    EXPECT_FLOAT_EQ(a.m->layout->wrapWidth, a.m->contentWidth);
    // With line numbers the text starts after a gutter three digits wide.
    editSetLineNumbers(a.m, true);
    a.step();
    float gutter = 3 * a.widthOf("0") + 2 * G->textbox_pad_x;
    EXPECT_FLOAT_EQ(editGutterWidth(a.m, a.ctx), gutter);
    EXPECT_FLOAT_EQ(a.m->contentX, AREA_X + gutter + G->textbox_pad_x);
    EXPECT_FLOAT_EQ(a.m->contentWidth, AREA_W - gutter - 2 * G->textbox_pad_x);
    // Width 0: the rest of the row; height 0: eight lines of the context font.
    a.width = 0;
    a.height = 0;
    float advanced = 0, right = 0;
    a.frame([&](UiContext* c) {
        columnBegin(c);
        containerSetWidth(c, 250);
        a.body(c);
        right = containerLeft(c) + containerWidth(c);
        advanced = contextCursorY(c) - AREA_Y;
        columnEnd(c);
    });
    EXPECT_FLOAT_EQ(a.m->contentWidth, fmaxf(0, right - AREA_X - gutter - 2 * G->textbox_pad_x));
    EXPECT_FLOAT_EQ(a.m->contentHeight, 8 * fontLineHeight(a.ctx->font) - 2 * G->textbox_pad_y);
    EXPECT_FLOAT_EQ(advanced, 8 * fontLineHeight(a.ctx->font));
}

TEST(TextArea, UndoRedoAndTheChangedResult) {
    Area a;
    a.focus();
    a.type("abc");
    EXPECT_TRUE(a.changed);
    a.type("def");
    ASSERT_EQ(a.textOf(), "abcdef");
    // Straight after typing (no pause): the whole run is one step.
    a.key(PLATFORM_EVENT_KEY_DOWN, 'z', PLATFORM_MOD_CONTROL);
    a.step();
    EXPECT_TRUE(a.changed);
    a.key(PLATFORM_EVENT_KEY_UP, 'z');
    a.step();
    EXPECT_FALSE(a.changed);
    EXPECT_EQ(a.textOf(), "");
    const struct {
        uint32_t key, mods;
    } redo[] = {{'z', PLATFORM_MOD_CONTROL | PLATFORM_MOD_SHIFT}, {'y', PLATFORM_MOD_CONTROL}};
    for (const auto& r : redo) {
        a.press(r.key, r.mods);
        EXPECT_EQ(a.textOf(), "abcdef") << r.key;
        a.press('z', PLATFORM_MOD_CONTROL);
        EXPECT_EQ(a.textOf(), "") << r.key;
    }
    // A frame with only caret moves changes nothing.
    a.set("xyz");
    a.key(PLATFORM_EVENT_KEY_DOWN, KEY_RIGHT);
    a.step();
    EXPECT_FALSE(a.changed);
    EXPECT_EQ(a.m->carets[0].head, 1u);
}

TEST(TextArea, CutTakesOnlySelections) {
    Area a;
    a.set("one two three");
    a.focus();
    clipCopy("kept", 4);
    // No selection: nothing copied, nothing deleted, no undo step.
    a.press('x', PLATFORM_MOD_CONTROL);
    EXPECT_EQ(a.textOf(), "one two three");
    EXPECT_EQ(clipText(), "kept");
    // A selection and a collapsed caret: only the selection goes.
    editSetSelection(a.m, 3, 0);
    editAddCaret(a.m, 8, 8);
    a.press('x', PLATFORM_MOD_CONTROL);
    EXPECT_EQ(a.textOf(), " two three");
    EXPECT_EQ(clipText(), "one");
    // The cut is a step of its own: a Backspace after it is undone apart.
    editSetSelection(a.m, 10, 10);
    a.press(KEY_BACKSPACE);
    EXPECT_EQ(a.textOf(), " two thre");
    a.press('z', PLATFORM_MOD_CONTROL);
    EXPECT_EQ(a.textOf(), " two three");
    a.press('z', PLATFORM_MOD_CONTROL);
    EXPECT_EQ(a.textOf(), "one two three");
}

TEST(TextArea, EnterAndAutoIndent) {
    const struct {
        int32_t indent;
        bool twoCarets;
        const char* want;
    } cases[] = {
        {4, false, "    ab\n    cd"},  // the line's leading spaces follow
        {0, false, "    ab\ncd"},
        {4, true, "    a\nb\ncd"},  // two carets: only a newline each
    };
    for (const auto& c : cases) {
        Area a;
        editSetIndentWidth(a.m, c.indent);
        a.set("    abcd");
        a.focus();
        editSetSelection(a.m, c.twoCarets ? 5 : 6, c.twoCarets ? 5 : 6);
        if (c.twoCarets) editAddCaret(a.m, 6, 6);
        a.press(KEY_RETURN);
        EXPECT_EQ(a.textOf(), c.want) << c.indent << c.twoCarets;
        // The newline is a step of its own, apart from typing after it.
        a.type("x");
        a.press('z', PLATFORM_MOD_CONTROL);
        EXPECT_EQ(a.textOf(), c.want) << c.indent << c.twoCarets;
        a.press('z', PLATFORM_MOD_CONTROL);
        EXPECT_EQ(a.textOf(), "    abcd") << c.indent << c.twoCarets;
    }
}

TEST(TextArea, TabIsTextWithAnIndentWidthElseItMovesFocus) {
    for (int32_t indent : {0, 4}) {
        Area a;
        a.withBox = true;
        editSetIndentWidth(a.m, indent);
        a.set("ab");
        a.step();
        a.focus();
        editSetSelection(a.m, 2, 2);
        ASSERT_TRUE(a.focused());
        a.press(KEY_TAB);
        if (indent) {
            EXPECT_TRUE(a.focused());
            EXPECT_EQ(a.textOf(), "ab  ");  // to the next stop of four
        } else {
            EXPECT_FALSE(a.focused());
            EXPECT_TRUE(focusHasState(a.ctx, &a.next));
            EXPECT_EQ(a.textOf(), "ab");
        }
    }
}

TEST(TextArea, EscapeReleasesTheFocus) {
    Area a;
    a.focus();
    a.type("a");
    a.press(KEY_ESCAPE);
    EXPECT_FALSE(a.focused());
    a.type("b");
    EXPECT_EQ(a.textOf(), "a");
}

TEST(TextArea, FollowsTheEndUntilTheWheelTurnsUp) {
    Area a;
    editSetFollowEnd(a.m, true);
    a.set("first\n");
    float rh = a.m->layout->rowHeight;
    uint32_t fit = (uint32_t)(a.m->viewHeight / rh);
    ASSERT_GT(fit, 2u);
    std::string more;
    for (int i = 0; i < 20; i++) more += "line " + std::to_string(i) + "\n";
    editAppendText(a.m, more.data(), (uint32_t)more.size());
    a.step();
    uint32_t lines = editLineCount(a.m);
    EXPECT_EQ(a.m->topLine, lines - fit);
    EXPECT_EQ(a.m->carets[0].head, a.m->buffer->length);
    // A turn upwards over the area (a positive amount, as the window layer
    // reports it) stops following.
    a.motion((int)(AREA_X + 20), (int)(AREA_Y + 20));
    a.step();
    PlatformEvent wheel = {};
    wheel.type = PLATFORM_EVENT_SCROLL;
    wheel.scrollY = 1;
    a.push(wheel);
    a.step();
    EXPECT_FALSE(a.m->followEnd);
    uint32_t top = a.m->topLine;
    editAppendText(a.m, "tail\n", 5);
    a.step();
    EXPECT_EQ(a.m->topLine, top);
}

TEST(TextArea, CaretBlinksFromEachChange) {
    Area a;
    a.ctx->globals->caret_blink_rate = 0.5f;
    a.focus();
    a.type("ab");
    float cx = a.m->contentX + a.widthOf("ab"), cy = a.m->contentY + a.m->layout->rowHeight / 2;
    auto caretShown = [&]() { return a.hues(cx - 1, cy, 3, 1).find('m') != std::string::npos; };
    uint64_t changed = a.m->caretTime;
    const struct {
        double atMs;
        bool shown;
    } steps[] = {{100, true}, {450, true}, {600, false}, {950, false}, {1050, true}};
    for (const auto& s : steps) {
        uitest::g_now = changed + (uint64_t)(s.atMs * 1e6) - 17000000ull;
        a.step();
        EXPECT_EQ(caretShown(), s.shown) << s.atMs;
        // A frame is asked for by the next toggle, so an idle window blinks.
        uint64_t next = changed + (uint64_t)((std::floor(s.atMs / 500) + 1) * 500e6);
        EXPECT_GT(a.ctx->wakeNs, uitest::g_now) << s.atMs;
        EXPECT_LE(a.ctx->wakeNs, next) << s.atMs;
    }
    // A caret move starts the visible half again.
    a.press(KEY_LEFT);
    EXPECT_TRUE(a.hues(a.m->contentX + a.widthOf("a") - 1, cy, 3, 1).find('m') != std::string::npos);
}

TEST(TextArea, StyleRunsAndGutterColours) {
    Area a;
    a.ctx->globals->caret_blink_rate = 0;
    a.set("int x\nfoo\nbar");
    StyleSpan span = {0, 3, 1};
    editSetSpans(a.m, &span, 1);
    editSetLineNumbers(a.m, true);
    editSetSelection(a.m, 7, 7);  // on line 2
    a.step();
    a.step();
    float rh = a.m->layout->rowHeight, cx = a.m->contentX, cy = a.m->contentY;
    EXPECT_EQ(a.hues(cx, cy, a.widthOf("int"), rh), "r");  // the keyword run
    EXPECT_EQ(a.hues(cx + a.widthOf("int "), cy, a.widthOf("x"), rh), "w");  // plain text after it
    float gutter = editGutterWidth(a.m, a.ctx);
    EXPECT_EQ(a.hues(AREA_X, cy, gutter, rh), "g");
    EXPECT_EQ(a.hues(AREA_X, cy + rh, gutter, rh), "b");  // the caret's line
    EXPECT_EQ(a.hues(AREA_X, cy + 2 * rh, gutter, rh), "g");
    EXPECT_EQ(a.hues(AREA_X, cy + 3 * rh, gutter, rh), "");  // no fourth line
}
