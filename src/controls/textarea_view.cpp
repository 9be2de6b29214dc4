// Where carets are drawn, which position lies under a point, scrolling by
// visual rows, vertical caret moves, column selection and the gutter width.
// Rows are walked line by line from the top visible row; lines are wrapped
// on demand by the layout.
#include <cmath>
#include <cstdint>

#include "controls/textarea_model.h"
#include "core/boottrace.h"
#include "core/textbuffer.h"
#include "ui/context.h"
#include "ui/text.h"
#include "ui/textlayout.h"
#include "ui/theme.h"

namespace {

// Revalidates the layout and answers whether rows can be placed at all.
bool viewReady(EditModel* m) {
    if (!m || !m->layout || !m->buffer) return false;
    layoutRevalidate(m->layout);
    return m->layout->rowHeight > 0;
}

// Answers at least 1, even for a line the layout cannot supply. Every line therefore takes up a
// row in the walks, and the rowsOf(...) - 1 used by clampTop and stepUp cannot wrap below zero.
uint32_t rowsOf(EditModel* m, uint32_t line) {
    LayoutLine ll;
    if (!layoutEnsureLines(m->layout, line, &ll) || ll.rowCount == 0) return 1;
    return ll.rowCount;
}

// One row of a line by index; a line that yields no rows is one row over its bytes.
LayoutRow rowOf(EditModel* m, uint32_t line, uint32_t row) {
    LayoutLine ll;
    // A row index past the end gives the line's last row, so an index kept from before a re-wrap
    // still lands inside the line.
    if (layoutEnsureLines(m->layout, line, &ll) && ll.rowCount > 0) return ll.rows[row < ll.rowCount ? row : ll.rowCount - 1];
    uint32_t s = bufferLineStart(m->buffer, line);
    return {s, bufferLineEnd(m->buffer, line) - s, line, 0, 0};
}

// Text edits and re-wrapping can leave the top past the end; pull it back.
void clampTop(EditModel* m) {
    uint32_t lines = m->buffer->lineCount;
    if (lines == 0) {
        m->topLine = m->topRow = 0;
        return;
    }
    // A top line that no longer exists becomes the last row of the last line, so at least one row
    // stays in view.
    if (m->topLine >= lines) {
        m->topLine = lines - 1;
        m->topRow = rowsOf(m, m->topLine) - 1;
    }
    // The line may still exist but have wrapped into fewer rows: topRow 4 in a line that now has 3
    // rows becomes 2.
    uint32_t rows = rowsOf(m, m->topLine);
    if (m->topRow >= rows) m->topRow = rows - 1;
}

// Walks visual rows from the top row down; visit(row, k) returns true to stop.
template <typename Visit>
bool walkRows(EditModel* m, Visit visit) {
    // k is the distance in rows from the top row, which is 0 itself; times the row height, less
    // scrollOffset, it gives the row's y. Wrapped rows and lines count alike.
    uint64_t k = 0;
    uint32_t lines = m->buffer->lineCount;
    for (uint32_t line = m->topLine; line < lines; line++) {
        uint32_t rows = rowsOf(m, line);
        // Only the top line can start part way down; every later line starts at its row 0.
        for (uint32_t r = line == m->topLine ? m->topRow : 0; r < rows; r++) {
            LayoutRow row = rowOf(m, line, r);
            if (visit(row, k)) return true;
            k++;
        }
    }
    return false;
}

// Rows from the top row down to the caret's row (negative above the top row
// of the top line), and the caret's x. False when the caret's line is above.
bool caretPlace(EditModel* m, uint32_t index, int64_t* rowsDown, float* x) {
    if (index >= m->caretCount) return false;
    uint32_t p = m->carets[index].head;
    uint32_t line = bufferLineOf(m->buffer, p);
    if (line < m->topLine) return false;
    LayoutLine ll;
    uint32_t r = 0;
    LayoutRow row;
    if (layoutEnsureLines(m->layout, line, &ll) && ll.rowCount > 0) {
        // The caret belongs to the first row whose end reaches it, so a caret on a wrap boundary
        // sits at the end of the upper row: with rows 0 to 10 and 10 to 20, position 10 is in the
        // first. The last row is the answer when none reaches it.
        r = ll.rowCount - 1;
        for (uint32_t i = 0; i < ll.rowCount; i++)
            if (ll.rows[i].start + ll.rows[i].length >= p) {
                r = i;
                break;
            }
        row = ll.rows[r];
    } else {
        row = rowOf(m, line, 0);
    }
    int64_t count;
    if (line == m->topLine) {
        count = (int64_t)r - (int64_t)m->topRow;
    } else {
        // Adds what is left of the top line, the full lines between, then the rows above the caret
        // in its own line. With topRow 1 of 3 rows, one line of 2 rows between and the caret in
        // row 1: 2 + 2 + 1 = 5 rows down.
        count = (int64_t)rowsOf(m, m->topLine) - (int64_t)m->topRow;
        for (uint32_t l = m->topLine + 1; l < line; l++) count += rowsOf(m, l);
        count += r;
    }
    *rowsDown = count;
    *x = p > row.start ? editEnsureMeasure(m, row.start, p - row.start) : 0;
    return true;
}

// scrollOffset is how much of the top row is hidden above the view, so row 0 is drawn at minus
// that amount.
float rowsToY(EditModel* m, int64_t rows) { return (float)rows * m->layout->rowHeight - m->scrollOffset; }

// Moves the top by one visual row, into the next line once this one has no more rows. False means
// the last row of the text is already on top, and nothing has changed.
bool stepDown(EditModel* m) {
    if (m->topRow + 1 < rowsOf(m, m->topLine)) {
        m->topRow++;
        return true;
    }
    if (m->topLine + 1 < m->buffer->lineCount) {
        m->topLine++;
        m->topRow = 0;
        return true;
    }
    return false;
}

bool stepUp(EditModel* m) {
    if (m->topRow > 0) {
        m->topRow--;
        return true;
    }
    if (m->topLine > 0) {
        m->topLine--;
        // Coming from below, the line above is entered at its last row.
        m->topRow = rowsOf(m, m->topLine) - 1;
        return true;
    }
    return false;
}

// Zero counts as one digit; 999 gives 3 and 1000 gives 4.
uint32_t decimalDigits(uint32_t v) {
    uint32_t d = 1;
    while (v >= 10) {
        v /= 10;
        d++;
    }
    return d;
}

}  // namespace

void editCaretPoint(EditModel* m, uint32_t index, float* outX, float* outY) {
    // These defaults stand when the layout cannot place rows, the index is out of range or the
    // caret's line is above the top line. The y is far enough up that callers testing for y < 0
    // see it as above the view.
    float x = 0, y = EDIT_ABOVE_VIEW_Y;
    int64_t rows;
    float cx;
    if (viewReady(m)) {
        clampTop(m);
        if (caretPlace(m, index, &rows, &cx)) {
            x = cx;
            y = rowsToY(m, rows);
        }
    }
    if (outX) *outX = x;
    if (outY) *outY = y;
}

uint32_t editPosInRow(EditModel* m, uint32_t rowStart, uint32_t rowLength, float x) {
    if (!m || !m->buffer || rowLength == 0 || x <= 0) return rowStart;
    uint32_t end = rowStart + rowLength;
    uint32_t pos = rowStart;
    float pen = 0;
    while (pos < end) {
        uint32_t len = bufferSequenceLength(m->buffer, pos);
        if (len == 0) break;
        // A sequence that would run past the row is cut at the row's end, so the result never
        // leaves the row.
        if (len > end - pos) len = end - pos;
        float w = editEnsureMeasure(m, pos, len);
        // The nearer edge of the character wins, and a tie goes left. With characters 10 wide, x =
        // 14 gives the start of the second one (its middle is 15) and x = 16 gives its end.
        if (x <= pen + w * 0.5f) return pos;
        pen += w;
        pos += len;
    }
    return end;
}

void editPosFromPoint(EditModel* m, uint32_t* outPosition, float x, float y) {
    if (!outPosition) return;
    *outPosition = 0;
    if (!viewReady(m)) return;
    clampTop(m);
    if (y < 0) {
        *outPosition = m->topLine < m->buffer->lineCount ? bufferLineStart(m->buffer, m->topLine) : 0;
        return;
    }
    float rh = m->layout->rowHeight;
    // Stands when no row reaches down to y, so a point below the last row means the end of the
    // text.
    uint32_t found = m->buffer->length;
    walkRows(m, [&](const LayoutRow& row, uint64_t k) {
        // The first row whose bottom edge lies below y is the one hit. With rows 20 high and
        // scrollOffset 5, y = 30 passes row 0 (bottom 15) and stops at row 1 (bottom 35).
        if ((float)k * rh - m->scrollOffset + rh > y) {
            found = editPosInRow(m, row.start, row.length, x);
            return true;
        }
        return false;
    });
    *outPosition = found;
}

void editScrollBy(EditModel* m, float dy) {
    // A NaN would fail both loop tests below and stay in scrollOffset for good.
    if (!viewReady(m) || !std::isfinite(dy)) return;
    clampTop(m);
    float rh = m->layout->rowHeight;
    m->scrollOffset += dy;
    // Whole rows move from scrollOffset into the top row until the offset is back in 0 to rh. With
    // rows 20 high, offset 15 and dy 30 make 45: two steps down, offset 5. When no row is left the
    // offset becomes 0, so scrolling stops flush with the first or last row.
    while (m->scrollOffset >= rh) {
        if (!stepDown(m)) {
            m->scrollOffset = 0;
            break;
        }
        m->scrollOffset -= rh;
    }
    while (m->scrollOffset < 0) {
        if (!stepUp(m)) {
            m->scrollOffset = 0;
            break;
        }
        m->scrollOffset += rh;
    }
}

void editEnsureVisible(EditModel* m) {
    if (!m || m->viewHeight <= 0 || m->caretCount == 0 || !viewReady(m)) return;
    clampTop(m);
    float rh = m->layout->rowHeight;
    uint32_t index = m->primary < m->caretCount ? m->primary : 0;
    uint32_t caretLine = bufferLineOf(m->buffer, m->carets[index].head);
    int64_t rows = 0;
    float x;
    bool placed = caretPlace(m, index, &rows, &x);
    // Each one-row step moves the caret's row by exactly one; only a caret
    // line above the top line needs a fresh placement once it is reached.
    auto y = [&]() { return placed ? rowsToY(m, rows) : EDIT_ABOVE_VIEW_Y; };
    if (y() < 0) {
        for (int i = 0; i < EDIT_VISIBLE_MAX_ROWS && y() < 0; i++) {
            uint32_t line = m->topLine, row = m->topRow;
            editScrollBy(m, -rh);
            // An unchanged top means the start of the text is reached, and more steps would only
            // spin.
            if (line == m->topLine && row == m->topRow) break;
            // A step up puts one more row between the top and the caret, so the count is adjusted
            // instead of walking the lines again on each pass.
            if (placed) rows++;
            else if (caretLine >= m->topLine) placed = caretPlace(m, index, &rows, &x);
        }
    } else if (y() + rh > m->viewHeight) {
        for (int i = 0; i < EDIT_VISIBLE_MAX_ROWS && y() + rh > m->viewHeight; i++) {
            uint32_t line = m->topLine, row = m->topRow;
            editScrollBy(m, rh);
            if (line == m->topLine && row == m->topRow) break;
            // Once the top has passed the caret's line the row count no longer holds; y() then
            // reports the caret as above the view, which ends the loop.
            if (caretLine < m->topLine) placed = false;
            else rows--;
        }
    }
}

void editMoveVertical(EditModel* m, int direction, bool extend) {
    if (!m) return;
    editCommitGroup(m);
    if (!viewReady(m)) return;
    float rh = m->layout->rowHeight;
    for (uint32_t i = 0; i < m->caretCount; i++) {
        float x, y;
        editCaretPoint(m, i, &x, &y);
        Caret& c = m->carets[i];
        // The x of the first vertical move is remembered and reused, so passing through a short
        // row does not pull the caret left for the rows after it.
        if (c.hasPreferredX) {
            x = c.preferredX;
        } else {
            c.preferredX = x;
            c.hasPreferredX = true;
        }
        uint32_t pos;
        // Aims at the middle of the neighbouring row: with rows 20 high and the caret at y = 40,
        // down looks at 70 and up at 30. Mid-row targets keep rounding from picking the wrong row.
        editPosFromPoint(m, &pos, x, direction >= 0 ? y + 1.5f * rh : y - 0.5f * rh);
        c.head = pos;
        if (!extend) c.anchor = pos;
    }
    editNormalizeCarets(m);
    editEnsureVisible(m);
    m->caretTime = clockNowNs();
}

void editAddCaretVertical(EditModel* m, int direction) {
    if (!m) return;
    editCommitGroup(m);
    if (!viewReady(m) || m->caretCount == 0) return;
    float rh = m->layout->rowHeight;
    float x, y;
    // Only the primary caret is the starting point, whatever other carets exist, and its drawn x
    // is used rather than its preferred one.
    editCaretPoint(m, m->primary < m->caretCount ? m->primary : 0, &x, &y);
    uint32_t pos;
    editPosFromPoint(m, &pos, x, direction >= 0 ? y + 1.5f * rh : y - 0.5f * rh);
    editAddCaret(m, pos, pos);
    editEnsureVisible(m);
}

void editSelectBox(EditModel* m, float x0, float y0, float x1, float y1) {
    if (!viewReady(m)) return;
    clampTop(m);
    float rh = m->layout->rowHeight;
    // The box may be dragged in any direction, so its corners are sorted first.
    float top = y0 < y1 ? y0 : y1, bottom = y0 < y1 ? y1 : y0;
    float left = x0 < x1 ? x0 : x1, right = x0 < x1 ? x1 : x0;
    m->caretCount = 0;
    walkRows(m, [&](const LayoutRow& row, uint64_t k) {
        float rowTop = (float)k * rh - m->scrollOffset;
        if (rowTop >= bottom) return true;
        // Each visual row that overlaps the box gets its own caret, with the head at the right
        // edge and the anchor at the left. With rows 20 high and no offset, a box from y = 10 to
        // 50 covers rows 0, 1 and 2. A row shorter than the left edge gets an empty selection at
        // its end.
        if (rowTop + rh > top) {
            editEnsureCarets(m, m->caretCount + 1);
            uint32_t head = editPosInRow(m, row.start, row.length, right);
            uint32_t anchor = editPosInRow(m, row.start, row.length, left);
            m->carets[m->caretCount++] = {head, anchor, 0, false};
        }
        return false;
    });
    // The box may have touched no row, and the model must not be left without a caret.
    if (m->caretCount == 0) {
        editEnsureCarets(m, 1);
        m->carets[m->caretCount++] = {0, 0, 0, false};
    }
    m->primary = 0;
    editNormalizeCarets(m);
    m->dragging = false;
    m->caretTime = clockNowNs();
}

void editGotoLine(EditModel* m, uint32_t line) {
    if (!m || !m->buffer || line == 0 || m->buffer->lineCount == 0) return;
    // line counts from 1 and 0 is refused above. Numbers past the end go to the last line: in a
    // text of 10 lines, 10 and 50 both give index 9.
    uint32_t index = line < m->buffer->lineCount ? line - 1 : m->buffer->lineCount - 1;
    uint32_t start = bufferLineStart(m->buffer, index);
    editSetSelection(m, start, start);
    editEnsureVisible(m);
}

float editGutterWidth(EditModel* m, UiContext* ctx) {
    if (!m || !m->lineNumbers) return 0;
    uint32_t digits = decimalDigits(editLineCount(m));
    // Room for three digits is the minimum, so the text does not shift sideways as a short file
    // grows; the gutter first widens at 1000 lines.
    if (digits < 3) digits = 3;
    UiFont* font = m->layout ? m->layout->font : m->font;
    float pad = 0;
    if (ctx) {
        ThemeGlobals* g = contextGlobals(ctx);
        if (g) pad = g->textbox_pad_x;
    }
    // The width of "0" stands for every digit. With 1200 lines, a digit 8 wide and padding 6, the
    // gutter is 4 * 8 + 2 * 6 = 44.
    return (float)digits * textWidthStr(font, "0") + 2 * pad;
}
