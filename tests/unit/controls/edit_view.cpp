// View geometry of the edit model with a monospaced font: caret points and
// points back to positions, wrap boundaries, vertical moves keeping their
// column, scrolling by rows, keeping the caret visible, column selection,
// going to a line and the gutter width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "controls/textarea_model.h"
#include "core/boottrace.h"
#include "core/textbuffer.h"
#include "textedit_font.h"
#include "ui/context.h"
#include "ui/theme.h"
#include "ui/textlayout.h"
#include "ui_harness.h"

namespace {

struct View {
    textedit::MonoFont mono;
    EditModel* m;
    float w, rh;
    explicit View(const std::string& text, float rows = 10, float wrapChars = 0) {
        m = editCreate(mono.font);
        editSetText(m, text.data(), (uint32_t)text.size());
        w = mono.w;
        rh = fontLineHeight(mono.font);
        // What the text area writes every frame.
        m->viewHeight = rows * rh;
        m->layout->wrapWidth = wrapChars > 0 ? wrapChars * w + 0.25f : 0;
    }
    ~View() { editDestroy(m); }
    void caretAt(uint32_t p) { editSetSelection(m, p, p); }
    uint32_t head() { return m->carets[m->primary].head; }
    uint32_t at(float x, float y) {
        uint32_t p = 12345;
        editPosFromPoint(m, &p, x, y);
        return p;
    }
    std::string carets() {
        std::string out;
        for (uint32_t i = 0; i < m->caretCount; i++) {
            if (i) out += " ";
            out += std::to_string(m->carets[i].head);
            if (m->carets[i].anchor != m->carets[i].head) out += ":" + std::to_string(m->carets[i].anchor);
            if (i == m->primary) out += "*";
        }
        return out;
    }
};

}  // namespace

TEST(EditView, CaretPointsAndBack) {
    // Wrapped at 8 characters: "abcdef " and "ghij", then "xy".
    View v("abcdef ghij\nxy", 10, 8);
    const struct {
        uint32_t pos;
        float col, row;
    } rows[] = {
        {0, 0, 0}, {3, 3, 0},
        {7, 7, 0},  // the wrap boundary is drawn at the end of the upper row
        {8, 1, 1}, {11, 4, 1}, {12, 0, 2}, {14, 2, 2},
    };
    for (const auto& r : rows) {
        v.caretAt(r.pos);
        float x, y;
        editCaretPoint(v.m, 0, &x, &y);
        EXPECT_NEAR(x, r.col * v.w, 0.01f) << r.pos;
        EXPECT_NEAR(y, r.row * v.rh, 0.01f) << r.pos;
        // The point in the middle of the caret's row maps back to it, except
        // at the wrap boundary, where the same position starts the next row.
        if (r.pos != 7) {
            EXPECT_EQ(v.at(x, y + v.rh * 0.5f), r.pos) << r.pos;
        }
    }
    // Right of the end of a wrapped row: the row's end, the same position as
    // the start of the next row.
    EXPECT_EQ(v.at(50 * v.w, 0.5f * v.rh), 7u);
    EXPECT_EQ(v.at(0, 1.5f * v.rh), 7u);
    // Left and right halves of a character.
    EXPECT_EQ(v.at(2.4f * v.w, 0.5f * v.rh), 2u);
    EXPECT_EQ(v.at(2.6f * v.w, 0.5f * v.rh), 3u);
    EXPECT_EQ(v.at(-5, 0.5f * v.rh), 0u);
    // Above the view: the start of the top line; below all rows: the length.
    EXPECT_EQ(v.at(3 * v.w, -1), 0u);
    EXPECT_EQ(v.at(3 * v.w, 3.01f * v.rh), 14u);
    // An invalid caret index answers the far-above point.
    float x, y;
    editCaretPoint(v.m, 5, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, EDIT_ABOVE_VIEW_Y);
}

TEST(EditView, NonAsciiPositions) {
    View v("p\xC3\xA4iv\xC3\xA4\xC3\xA4");
    // Each two-byte letter is one character width.
    v.caretAt(3);
    float x, y;
    editCaretPoint(v.m, 0, &x, &y);
    EXPECT_NEAR(x, 2 * v.w, 0.01f);
    EXPECT_EQ(v.at(1.6f * v.w, 0.5f * v.rh), 3u);
    EXPECT_EQ(v.at(1.4f * v.w, 0.5f * v.rh), 1u);
    EXPECT_EQ(editPosInRow(v.m, 0, 9, 100 * v.w), 9u);
    EXPECT_EQ(editPosInRow(v.m, 5, 0, 100 * v.w), 5u);
}

TEST(EditView, ScrolledPoints) {
    std::string text;
    for (int i = 0; i < 20; i++) text += "line " + std::to_string(i) + "\n";
    View v(text, 5);
    editScrollBy(v.m, 2.5f * v.rh);
    EXPECT_EQ(v.m->topLine, 2u);
    EXPECT_NEAR(v.m->scrollOffset, 0.5f * v.rh, 0.01f);
    v.caretAt(bufferLineStart(v.m->buffer, 3));
    float x, y;
    editCaretPoint(v.m, 0, &x, &y);
    EXPECT_NEAR(y, 0.5f * v.rh, 0.01f);
    v.caretAt(bufferLineStart(v.m->buffer, 1));  // above the top line
    editCaretPoint(v.m, 0, &x, &y);
    EXPECT_EQ(y, EDIT_ABOVE_VIEW_Y);
    EXPECT_EQ(v.at(0, 0.1f * v.rh), bufferLineStart(v.m->buffer, 2));
    EXPECT_EQ(v.at(0, 0.6f * v.rh), bufferLineStart(v.m->buffer, 3));

    // Back past the top: the offset stays 0.
    editScrollBy(v.m, -10 * v.rh);
    EXPECT_EQ(v.m->topLine, 0u);
    EXPECT_EQ(v.m->scrollOffset, 0);
    editScrollBy(v.m, -3);
    EXPECT_EQ(v.m->scrollOffset, 0);
    // Past the end: the last row of the last line, offset 0.
    editScrollBy(v.m, 1000 * v.rh);
    EXPECT_EQ(v.m->topLine, 20u);
    EXPECT_EQ(v.m->scrollOffset, 0);
    editScrollBy(v.m, NAN);
    EXPECT_EQ(v.m->scrollOffset, 0);
}

TEST(EditView, ScrollWalksWrappedRows) {
    // Line 0 wraps into three rows; scrolling visits each.
    View v("aaaa bbbb cccc\nend", 2, 5);
    editScrollBy(v.m, v.rh);
    EXPECT_EQ(v.m->topLine, 0u);
    EXPECT_EQ(v.m->topRow, 1u);
    editScrollBy(v.m, 2 * v.rh);
    EXPECT_EQ(v.m->topLine, 1u);
    EXPECT_EQ(v.m->topRow, 0u);
    editScrollBy(v.m, -v.rh);
    EXPECT_EQ(v.m->topLine, 0u);
    EXPECT_EQ(v.m->topRow, 2u);
    // A re-wrap that leaves fewer rows pulls the top back into the line.
    v.m->layout->wrapWidth = 0;
    float x, y;
    v.caretAt(2);
    editCaretPoint(v.m, 0, &x, &y);
    EXPECT_EQ(v.m->topRow, 0u);
    EXPECT_NEAR(y, 0, 0.01f);
}

TEST(EditView, VerticalMovesKeepTheColumn) {
    View v("long line here\nab\nlong line again");
    v.caretAt(10);
    editMoveVertical(v.m, 1, false);
    EXPECT_EQ(v.head(), 17u);  // end of the short line
    editMoveVertical(v.m, 1, false);
    EXPECT_EQ(v.head(), 28u);  // back at column 10
    editMoveVertical(v.m, -1, false);
    editMoveVertical(v.m, -1, false);
    EXPECT_EQ(v.head(), 10u);
    // Down on the last row goes to the end of the text.
    v.caretAt(20);
    editMoveVertical(v.m, 1, false);
    editMoveVertical(v.m, 1, false);
    EXPECT_EQ(v.head(), 33u);
    // Up from the top row goes to the start of the top line.
    v.caretAt(5);
    editMoveVertical(v.m, -1, false);
    EXPECT_EQ(v.head(), 0u);
    // Extending keeps the anchor; any other move clears the column.
    v.caretAt(12);
    editMoveVertical(v.m, 1, true);
    EXPECT_EQ(v.carets(), "17:12*");
    EXPECT_TRUE(v.m->carets[0].hasPreferredX);
    editMoveChar(v.m, -1, false);
    EXPECT_FALSE(v.m->carets[0].hasPreferredX);
}

TEST(EditView, VerticalMovesThroughWrappedRows) {
    // "abcdef " / "ghij" then "klmnop": down from column 2 visits each row.
    View v("abcdef ghij\nklmnop", 10, 8);
    v.caretAt(2);
    editMoveVertical(v.m, 1, false);
    EXPECT_EQ(v.head(), 9u);
    editMoveVertical(v.m, 1, false);
    EXPECT_EQ(v.head(), 14u);
    editMoveVertical(v.m, -1, false);
    EXPECT_EQ(v.head(), 9u);
}

TEST(EditView, EnsureVisible) {
    std::string text;
    for (int i = 0; i < 20; i++) text += "line " + std::to_string(i) + "\n";
    View v(text, 5);
    // Three lines below the view: the caret's row becomes the last fully visible one.
    v.caretAt(bufferLineStart(v.m->buffer, 7));
    editEnsureVisible(v.m);
    EXPECT_EQ(v.m->topLine, 3u);
    float x, y;
    editCaretPoint(v.m, 0, &x, &y);
    EXPECT_NEAR(y, 4 * v.rh, 0.01f);
    // Above the view: scrolled up until the caret's row is the top one.
    v.caretAt(bufferLineStart(v.m->buffer, 1));
    editEnsureVisible(v.m);
    EXPECT_EQ(v.m->topLine, 1u);
    // A partly scrolled top row counts as hidden.
    editScrollBy(v.m, 0.5f * v.rh);
    editEnsureVisible(v.m);
    EXPECT_EQ(v.m->topLine, 0u);
    editCaretPoint(v.m, 0, &x, &y);
    EXPECT_GE(y, 0);
    // Go to a line: 1-based, cut to the last line, 0 does nothing.
    editGotoLine(v.m, 15);
    EXPECT_EQ(v.head(), bufferLineStart(v.m->buffer, 14));
    EXPECT_EQ(v.m->topLine, 10u);
    editGotoLine(v.m, 1);
    EXPECT_EQ(v.head(), 0u);
    EXPECT_EQ(v.m->topLine, 0u);
    editGotoLine(v.m, 999);
    EXPECT_EQ(v.head(), bufferLineStart(v.m->buffer, 20));
    editGotoLine(v.m, 0);
    EXPECT_EQ(v.head(), bufferLineStart(v.m->buffer, 20));
}

TEST(EditView, EnsureVisibleStopsAfterItsLimit) {
    std::string text;
    for (int i = 0; i < 10000; i++) text += "x\n";
    View v(text, 10);
    editMoveDocEdge(v.m, true, false);
    editEnsureVisible(v.m);
    EXPECT_EQ(v.m->topLine, (uint32_t)EDIT_VISIBLE_MAX_ROWS);
    editEnsureVisible(v.m);
    editEnsureVisible(v.m);
    EXPECT_EQ(v.m->topLine, 10000u - 9u);
    // Back to the top from far below: the caret line is above until reached.
    editMoveDocEdge(v.m, false, false);
    editEnsureVisible(v.m);
    editEnsureVisible(v.m);
    editEnsureVisible(v.m);
    EXPECT_EQ(v.m->topLine, 0u);
}

TEST(EditView, AddCaretVertical) {
    View v("abcdef\nabcdef\nab");
    v.caretAt(3);
    editAddCaretVertical(v.m, 1);
    EXPECT_EQ(v.carets(), "3* 10");
    editAddCaretVertical(v.m, 1);  // from the primary again: the same place
    EXPECT_EQ(v.carets(), "3* 10");
    v.caretAt(16);
    editAddCaretVertical(v.m, -1);
    EXPECT_EQ(v.carets(), "9 16*");
}

TEST(EditView, SelectBox) {
    View v("0123456789abcdef\n0\n0123456789abcdef\nlast");
    editAddCaret(v.m, 40, 40);
    editSelectBox(v.m, 10.2f * v.w, 0.5f * v.rh, 2.2f * v.w, 2.5f * v.rh);
    // Heads nearest the right edge, anchors nearest the left; the short row
    // gives a collapsed caret at its end.
    EXPECT_EQ(v.carets(), "10:2* 18 29:21");
    EXPECT_FALSE(v.m->dragging);
    // A band below every row leaves one caret at 0.
    editSelectBox(v.m, 0, 50 * v.rh, 5, 60 * v.rh);
    EXPECT_EQ(v.carets(), "0*");
}

TEST(EditView, GutterWidth) {
    uitest::Harness h;
    float pad = contextGlobals(h.ctx)->textbox_pad_x;
    View v("one");
    EXPECT_EQ(editGutterWidth(v.m, h.ctx), 0);
    editSetLineNumbers(v.m, true);
    std::string twelve(11, '\n');
    editSetText(v.m, twelve.data(), (uint32_t)twelve.size());
    EXPECT_NEAR(editGutterWidth(v.m, h.ctx), 3 * v.w + 2 * pad, 0.01f);
    std::string many(12344, '\n');
    editSetText(v.m, many.data(), (uint32_t)many.size());
    ASSERT_EQ(editLineCount(v.m), 12345u);
    EXPECT_NEAR(editGutterWidth(v.m, h.ctx), 5 * v.w + 2 * pad, 0.01f);
}

TEST(EditView, NoFontMeansNoGeometry) {
    EditModel* m = editCreate(nullptr);
    ASSERT_NE(m, nullptr);
    editSetText(m, "abc\ndef", 7);
    m->viewHeight = 100;
    editSetSelection(m, 5, 5);
    float x = 1, y = 1;
    editCaretPoint(m, 0, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, EDIT_ABOVE_VIEW_Y);
    uint32_t p = 9;
    editPosFromPoint(m, &p, 10, 10);
    EXPECT_EQ(p, 0u);
    editScrollBy(m, 50);
    editEnsureVisible(m);
    editMoveVertical(m, 1, false);
    EXPECT_EQ(m->carets[0].head, 5u);
    EXPECT_EQ(m->topLine, 0u);
    EXPECT_EQ(editEnsureMeasure(m, 0, 3), 0);
    editDestroy(m);
}
