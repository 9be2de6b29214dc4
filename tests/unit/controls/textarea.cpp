// The text area control over an edit model on a scripted window: the text
// it shows (one glyph per visible character, inside the content box, in the
// text colour), and what it answers for typing and for caret moves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../views/kit_probe.h"
#include "controls/behavior.h"
#include "controls/textarea_model.h"
#include "core/platform.h"
#include "ui/context.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

constexpr float AREA_X = 40, AREA_Y = 30, AREA_W = 400, AREA_H = 140;

struct Area {
    uitest::Harness h;
    EditModel* m = nullptr;
    Area() { m = editCreate(h.ctx->font); }
    ~Area() { editDestroy(m); }
    bool draw(UiContext* c) {
        contextSetCursorX(c, AREA_X);
        contextSetCursorY(c, AREA_Y);
        return textAreaDraw(c, m, AREA_W, AREA_H);
    }
    std::string text() {
        char* t = editCopyText(m, nullptr);
        std::string out = t ? t : "";
        free(t);
        return out;
    }
};

TEST(TextArea, DrawsEveryVisibleCharacterInsideItsBox) {
    Area a;
    ASSERT_NE(a.h.ctx->font, nullptr);
    const char* text = "ab cd\n\nef";
    editSetText(a.m, text, (uint32_t)strlen(text));
    float colour[4];
    int glyphs = -1;
    kittest::Box box;
    a.h.frame([&](UiContext* c) {
        controlColor(c, "flow.text", colour);
        kittest::Probe probe(c);
        a.draw(c);
        glyphs = probe.quadsOf(colour);
        box = probe.quadBox(colour);
    });
    EXPECT_EQ(glyphs, 6) << "a, b, c, d, e and f";
    ASSERT_GT(box.count, 0);
    EXPECT_GE(box.x0, a.m->contentX);
    EXPECT_GE(box.y0, a.m->contentY);
    EXPECT_LE(box.x1, a.m->contentX + a.m->contentWidth);
    EXPECT_LE(box.y1, a.m->contentY + a.m->contentHeight);
    // Three rows: the last glyphs lie two row heights below the first.
    float rh = fontLineHeight(a.h.ctx->font);
    EXPECT_GT(box.y1 - box.y0, 2 * rh - 1);
}

TEST(TextArea, AnswersTrueOnlyInTheFrameThatChangedTheText) {
    Area a;
    // A press inside takes the focus.
    kittest::pointerEvent(a.h, PLATFORM_EVENT_MOTION, (int)(AREA_X + 20), (int)(AREA_Y + 20));
    a.h.frame([&](UiContext* c) { a.draw(c); });
    kittest::pointerEvent(a.h, PLATFORM_EVENT_BUTTON_DOWN, (int)(AREA_X + 20), (int)(AREA_Y + 20));
    a.h.frame([&](UiContext* c) { a.draw(c); });
    kittest::pointerEvent(a.h, PLATFORM_EVENT_BUTTON_UP, (int)(AREA_X + 20), (int)(AREA_Y + 20));
    a.h.frame([&](UiContext* c) { a.draw(c); });
    ASSERT_TRUE(editHasFocus(a.h.ctx, a.m));

    bool changed = false;
    a.h.text("moi");
    a.h.frame([&](UiContext* c) { changed = a.draw(c); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(a.text(), "moi");
    a.h.key(PLATFORM_EVENT_KEY_DOWN, KEY_LEFT);
    a.h.frame([&](UiContext* c) { changed = a.draw(c); });
    a.h.key(PLATFORM_EVENT_KEY_UP, KEY_LEFT);
    EXPECT_FALSE(changed) << "a caret move changes no text";
    a.h.key(PLATFORM_EVENT_KEY_DOWN, KEY_RETURN);
    a.h.frame([&](UiContext* c) { changed = a.draw(c); });
    a.h.key(PLATFORM_EVENT_KEY_UP, KEY_RETURN);
    EXPECT_TRUE(changed);
    EXPECT_EQ(a.text(), "mo\ni");
    // Escape gives the focus up; later typing goes nowhere.
    a.h.key(PLATFORM_EVENT_KEY_DOWN, KEY_ESCAPE);
    a.h.frame([&](UiContext* c) { a.draw(c); });
    a.h.key(PLATFORM_EVENT_KEY_UP, KEY_ESCAPE);
    a.h.text("x");
    a.h.frame([&](UiContext* c) { changed = a.draw(c); });
    EXPECT_FALSE(changed);
    EXPECT_EQ(a.text(), "mo\ni");
}

}  // namespace
