// The multi-line text area over an EditModel: takes its place in the
// layout, turns the pointer and the keys into model edits and moves, and
// draws the rows, selections, carets and the position bar. Everything it
// keeps lives in the model.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/undo_redo.h"
#include "controls/behavior.h"
#include "controls/scrollbar.h"
#include "controls/textarea_model.h"
#include "core/boottrace.h"
#include "core/textbuffer.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/textlayout.h"
#include "ui/theme.h"

namespace {

// Runs one frame of the text area in immediate mode. A measuring pass only reserves space;
// otherwise the content box is stored in the model, the layout is wrapped to it, pointer and wheel
// input are applied, then keys if the area has focus, and at last everything is drawn. That order
// lets a click take focus and a key change text within the same frame, with the result already on
// screen. Edits go through the model's edit functions and the undo stack, and drawing walks the
// laid-out rows from the model's top line and top row. The caller learns from the returned flag
// whether the frame changed the text.
constexpr uint32_t TYPED_TAKE_MAX = 63;
// Caps the copied indentation, so the line break and the spaces together fit a fixed buffer of 256
// bytes.
constexpr uint32_t AUTO_INDENT_MAX = 255;
constexpr int32_t CURSOR_TEXT = 10;
// Half a second in nanoseconds. A focused area closes its open undo group once the last edit is
// older than this.
constexpr uint64_t GROUP_PAUSE_NS = 500000000ull;

// Takes a member pointer, so one helper reads whichever theme number is asked for and falls back
// when no theme globals are set.
float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

// Bytes from 0x80 up count as word bytes, so a word scan never stops inside a multi-byte
// character. An offset at or past n is no word byte, which also ends a scan at the end of the
// text.
bool wordByte(const char* s, uint32_t at, uint32_t n) {
    if (at >= n) return false;
    unsigned char c = (unsigned char)s[at];
    return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Works on a temporary copy of the whole text and widens from p in both directions. In "foo bar"
// with p = 5 it finds 4 to 7 and puts the head at 7 and the anchor at 4. On a space, on
// punctuation, at the end of the text or without memory the selection stays as it is.
void selectWordAt(EditModel* m, uint32_t p) {
    uint32_t n = m->buffer->length;
    if (p >= n) return;
    char* text = editCopyText(m, nullptr);
    if (!text) return;
    if (wordByte(text, p, n)) {
        uint32_t s = p, e = p;
        while (s > 0 && wordByte(text, s - 1, n)) s--;
        while (e < n && wordByte(text, e, n)) e++;
        editSetSelection(m, e, s);
    }
    free(text);
}

// One row less than the view holds, so a page move keeps a row of context: a view of 3.7 rows
// gives 2. The result is at least 1, so a page key still moves in a tiny view or before a row
// height is known.
uint32_t pageRows(const EditModel* m) {
    float rh = m->layout ? m->layout->rowHeight : 0;
    if (rh > 0 && m->viewHeight > rh) return (uint32_t)(m->viewHeight / rh) - 1 > 0 ? (uint32_t)(m->viewHeight / rh) - 1 : 1;
    return 1;
}

// The earliest top line from which every later line fits the view.
void followEnd(EditModel* m) {
    // Walks up from the last line, adding wrapped row counts until the next line would not fit.
    // With 5 rows of room and line heights of 1, 2, 1 and 3 rows, it takes 3 and 1, then stops, as
    // 2 more would make 6.
    uint32_t lines = m->buffer->lineCount;
    float rh = m->layout->rowHeight;
    if (lines == 0 || !(rh > 0)) return;
    uint32_t fit = m->viewHeight > rh ? (uint32_t)(m->viewHeight / rh) : 1;
    uint32_t used = 0, top = lines;
    while (top > 0) {
        LayoutLine ll;
        uint32_t rows = layoutEnsureLines(m->layout, top - 1, &ll) && ll.rowCount > 0 ? ll.rowCount : 1;
        // The test on top accepts the last line even if it alone is taller than the view.
        if (used + rows > fit && top < lines) break;
        used += rows;
        top--;
    }
    m->topLine = top < lines ? top : lines - 1;
    m->topRow = 0;
    m->scrollOffset = 0;
    // The caret goes to the end too, so that bringing the caret into view later in the frame
    // agrees with this scroll position.
    editSetSelection(m, m->buffer->length, m->buffer->length);
}

// Auto-indent copies the spaces that begin the line before a single caret.
void newline(EditModel* m) {
    // Each caret's selection is replaced by the line break, and the call is not mergeable, so
    // every Return is an undo step of its own.
    if (m->caretCount == 0 || m->readOnly) return;
    char text[1 + AUTO_INDENT_MAX];
    uint32_t size = 1;
    text[0] = '\n';
    // With several carets the indentation could differ per line, while one replacement text serves
    // all the spans, so only a lone caret gets it.
    if (m->indentWidth && m->caretCount == 1) {
        const Caret& c = m->carets[0];
        uint32_t start = c.head < c.anchor ? c.head : c.anchor;
        uint32_t lineStart = bufferLineStart(m->buffer, bufferLineOf(m->buffer, start));
        char* all = editCopyText(m, nullptr);
        // Stops at the selection's start as well as at the first other byte: a caret at column 2
        // of a line indented by 4 carries 2 spaces down. If the copy failed, all is null and a
        // bare line break goes in.
        for (uint32_t i = lineStart; all && i < start && size <= AUTO_INDENT_MAX && all[i] == ' '; i++) text[size++] = ' ';
        free(all);
    }
    editEnsureSpans(m, m->caretCount);
    for (uint32_t i = 0; i < m->caretCount; i++) {
        const Caret& c = m->carets[i];
        m->spans[i] = {c.head < c.anchor ? c.head : c.anchor, c.head < c.anchor ? c.anchor : c.head, i == m->primary};
    }
    editReplaceSpans(m, m->spans, m->caretCount, text, size, EDIT_KIND_SINGLE, "Newline", false);
}

// Only the non-empty selections go: a collapsed caret cuts nothing.
void cut(EditModel* m) {
    // Copying comes before the read-only check, so cutting in a read-only area still fills the
    // clipboard.
    editCopy(m);
    if (m->readOnly) return;
    editEnsureSpans(m, m->caretCount);
    uint32_t n = 0;
    for (uint32_t i = 0; i < m->caretCount; i++) {
        const Caret& c = m->carets[i];
        if (c.head == c.anchor) continue;
        // The spans are packed, so n can be smaller than the caret count. If the primary caret was
        // collapsed, no span is marked and the edit makes the first one primary.
        m->spans[n++] = {c.head < c.anchor ? c.head : c.anchor, c.head < c.anchor ? c.anchor : c.head, i == m->primary};
    }
    if (n) editReplaceSpans(m, m->spans, n, nullptr, 0, EDIT_KIND_SINGLE, "Cut", false);
}

// Handles at most one command per frame: the first match in this order returns, and typed text is
// taken only if nothing matched. Control combinations are tested first; one that is not listed
// there falls through to the plain keys, so Ctrl+Up moves like Up.
void keys(UiContext* ctx, EditModel* m, ControlId id) {
    uint32_t mods = contextModifiers(ctx);
    bool shift = mods & PLATFORM_MOD_SHIFT, ctrl = mods & (PLATFORM_MOD_CONTROL | PLATFORM_MOD_SUPER);
    bool alt = mods & PLATFORM_MOD_ALT;
    auto key = [&](uint32_t k) { return contextKeyPressed(ctx, k) != 0; };
    // Gives up focus only if this control holds it. The caller reads the focus again afterwards,
    // so the caret is not drawn in this frame.
    if (key(KEY_ESCAPE)) {
        if (ctx->focusId == id) ctx->focusId = 0;
        return;
    }
    if (ctrl) {
        if (key('a')) return editSetSelection(m, m->buffer->length, 0);
        if (key('c')) return editCopy(m);
        if (key('x')) return cut(m);
        if (key('v')) return editPaste(m);
        if (key('z') || key('y')) {
            // Edits still gathering in the open group are not on the stack yet. Closing the group
            // first makes them the step that undo takes back.
            editCommitGroup(m);
            if (!m->readOnly) {
                if (key('y') || shift) cmdStackRedo(m->undo);
                else cmdStackUndo(m->undo);
            }
            // Undo and redo change the text without moving the carets, so the old offsets may lie
            // past the end or inside a character until this repairs them.
            return editFixCarets(m);
        }
        if (alt && key(KEY_UP)) return editAddCaretVertical(m, -1);
        if (alt && key(KEY_DOWN)) return editAddCaretVertical(m, 1);
        if (key(KEY_LEFT)) return editMoveWord(m, -1, shift);
        if (key(KEY_RIGHT)) return editMoveWord(m, 1, shift);
        if (key(KEY_HOME)) return editMoveDocEdge(m, false, shift);
        if (key(KEY_END)) return editMoveDocEdge(m, true, shift);
        if (key(KEY_BACKSPACE)) return editDeleteWordBack(m);
        if (key(KEY_DELETE)) return editDeleteWordForward(m);
    }
    // Without an indent width, or when read-only, Tab is not taken here and pendingTab stays set.
    if (key(KEY_TAB) && m->indentWidth && !m->readOnly) {
        ctx->pendingTab = 0;
        if (shift) editIndentLines(m, true);
        else editTab(m);
        return;
    }
    if (key(KEY_RETURN)) return newline(m);
    if (key(KEY_BACKSPACE)) return editBackspace(m);
    if (key(KEY_DELETE)) return editDelete(m);
    if (key(KEY_LEFT)) return editMoveChar(m, -1, shift);
    if (key(KEY_RIGHT)) return editMoveChar(m, 1, shift);
    if (key(KEY_UP)) return editMoveVertical(m, -1, shift);
    if (key(KEY_DOWN)) return editMoveVertical(m, 1, shift);
    if (key(KEY_HOME)) return editMoveLineEdge(m, false, shift);
    if (key(KEY_END)) return editMoveLineEdge(m, true, shift);
    if (key(KEY_PAGE_UP) || key(KEY_PAGE_DOWN)) {
        int dir = key(KEY_PAGE_UP) ? -1 : 1;
        // Moves row by row rather than by an offset, so every step follows the same rules as the
        // arrow keys.
        for (uint32_t i = pageRows(m); i > 0; i--) editMoveVertical(m, dir, shift);
        return;
    }
    uint32_t n = ctx->typedLength > 0 ? (uint32_t)ctx->typedLength : 0;
    // Looks at the first byte left out: while it is a continuation byte the cut moves back, so it
    // falls between characters and never splits one.
    if (n > TYPED_TAKE_MAX) {
        n = TYPED_TAKE_MAX;
        while (n > 0 && ((unsigned char)ctx->typedText[n] & 0xC0) == 0x80) n--;
    }
    char typed[TYPED_TAKE_MAX + 1];
    memcpy(typed, ctx->typedText, n);
    // Marks the typed text as consumed, so nothing that runs later in the frame takes it again.
    ctx->typedLength = 0;
    ctx->typedText[0] = 0;
    if (n) editTypeText(m, typed, n);
}

// Indexed by a run's style number, so the order of the entries matters. Entry 0 also serves style
// numbers beyond the table.
const char* const STYLE_COLOURS[] = {"flow.text",   "code.keyword", "code.string", "code.comment",
                                     "code.number", "code.name",    "code.error"};
constexpr uint32_t STYLE_COUNT = sizeof STYLE_COLOURS / sizeof STYLE_COLOURS[0];

// Calls each(line, layout line, row index, row top) for the rows inside the
// content height, from the top line's top row down.
template <typename Each>
void visibleRows(EditModel* m, Each each) {
    // Selections and text both walk the rows through here, so they agree on where each row lies.
    // The row top passed on is relative to the content box, and each caller adds contentY.
    TextLayout* L = m->layout;
    float rh = L->rowHeight, ch = m->contentHeight;
    uint64_t k = 0;
    for (uint32_t line = m->topLine; line < m->buffer->lineCount; line++) {
        LayoutLine ll;
        if (!layoutEnsureLines(L, line, &ll)) return;
        uint32_t rows = ll.rowCount ? ll.rowCount : 1;
        for (uint32_t ri = line == m->topLine ? m->topRow : 0; ri < rows; ri++, k++) {
            // k counts rows from the first one shown. With rows 20 high and a scroll offset of 5
            // the tops are -5, 15 and 35, so the first row is partly cut off above.
            float ry = (float)k * rh - m->scrollOffset;
            if (ry >= ch) return;
            // Rows wholly above the box are skipped but still counted. A line without laid-out
            // rows takes the height of one row and has nothing to draw.
            if (ry + rh <= 0 || ll.rowCount == 0) continue;
            each(line, ll, ri, ry);
        }
    }
}

// Each selection is cut to each visible row, so one that spans several rows becomes one rectangle
// per row. Collapsed carets are passed over.
void drawSelections(UiContext* ctx, EditModel* m) {
    float sel[4];
    controlColor(ctx, "flow.selection", sel);
    float rh = m->layout->rowHeight;
    visibleRows(m, [&](uint32_t, const LayoutLine& ll, uint32_t ri, float ry) {
        const LayoutRow row = ll.rows[ri];
        uint32_t rs = row.start, re = row.start + row.length;
        for (uint32_t i = 0; i < m->caretCount; i++) {
            const Caret& cr = m->carets[i];
            uint32_t s = cr.head < cr.anchor ? cr.head : cr.anchor, e = cr.head < cr.anchor ? cr.anchor : cr.head;
            if (s == e || e <= rs || s >= re) continue;
            // For a row over bytes 10 to 20 and a selection from 15 to 30, a is 15 and b is 20.
            // The rectangle then runs from the width of the first 5 bytes to the width of all 10.
            uint32_t a = s > rs ? s : rs, b = e < re ? e : re;
            float x0 = a > rs ? editEnsureMeasure(m, rs, a - rs) : 0;
            float x1 = editEnsureMeasure(m, rs, b - rs);
            if (x1 > x0) rendererFillRect(ctx->renderer, sel, m->contentX + x0, m->contentY + ry, x1 - x0, rh);
        }
    });
}

// Each style run in its colour, from the layout's copy of the line.
void drawText(UiContext* ctx, EditModel* m, UiFont* font) {
    // The colours are looked up once, before the walk, rather than for each run.
    float colours[STYLE_COUNT][4];
    for (uint32_t i = 0; i < STYLE_COUNT; i++) controlColor(ctx, STYLE_COLOURS[i], colours[i]);
    TextLayout* L = m->layout;
    float rh = L->rowHeight, lineH = fontLineHeight(font);
    uint32_t scratchLine = UINT32_MAX;
    FontView view;
    fontViewBase(font, &view);
    visibleRows(m, [&](uint32_t line, const LayoutLine& ll, uint32_t ri, float ry) {
        // The scratch holds one line at a time. Wrapped rows of the same line share it, and it is
        // filled again only when the walk reaches another line.
        if (scratchLine != line) {
            layoutEnsureScratch(L, line);
            scratchLine = line;
        }
        uint32_t lineStart = bufferLineStart(m->buffer, line);
        uint32_t lineBytes = bufferLineEnd(m->buffer, line) - lineStart;
        const LayoutRow& row = ll.rows[ri];
        const char* rowBytes = L->scratch + (row.start - lineStart);
        float ty = m->contentY + ry + (rh - lineH) / 2;
        for (uint32_t j = 0; j < row.runCount; j++) {
            const StyleRun& run = ll.runs[row.firstRun + j];
            // Leaves out runs that begin before the row or reach past the line's current end,
            // which keeps the pointers below inside the line's bytes.
            if (run.start < row.start || run.start + run.length > lineStart + lineBytes) continue;
            const char* bytes = L->scratch + (run.start - lineStart);
            // Measured from the row's start rather than summed over the runs, so a skipped run
            // does not shift those after it.
            float x = m->contentX + (run.start > row.start ? textWidth(font, &view, rowBytes, bytes, 1.0f) : 0);
            const float* c = colours[run.style < STYLE_COUNT ? run.style : 0];
            textDraw(ctx->renderer, font, &view, bytes, bytes + run.length, c, x, ty, 1.0f);
        }
    });
}

// Line numbers right-aligned in the gutter, the primary caret's line lit.
void drawGutter(UiContext* ctx, EditModel* m, UiFont* font, float x, float y, float gutter, float h, float padX) {
    // Follows the same top line, top row and scroll offset as the text, so the numbers stay level
    // with their rows.
    Renderer* r = ctx->renderer;
    float bg[4], text[4], active[4];
    controlColor(ctx, "flow.gutter_bg", bg);
    controlColor(ctx, "flow.gutter_text", text);
    controlColor(ctx, "flow.gutter_active_text", active);
    rendererFillRect(r, bg, x, y, gutter, h);
    float rh = m->layout->rowHeight, lineH = fontLineHeight(font);
    if (!(rh > 0)) return;
    rendererClipPush(r, x, y, gutter, h);
    // UINT32_MAX matches no line here, so without a caret no number is lit.
    uint32_t caretLine = m->caretCount ? bufferLineOf(m->buffer, m->carets[m->primary].head) : UINT32_MAX;
    float top = m->contentY - m->scrollOffset;
    for (uint32_t line = m->topLine; line < m->buffer->lineCount && top < y + h; line++) {
        LayoutLine ll;
        if (!layoutEnsureLines(m->layout, line, &ll)) break;
        uint32_t rows = ll.rowCount ? ll.rowCount : 1;
        uint32_t skip = line == m->topLine ? m->topRow : 0;
        // Only a line's first row carries its number. If the view starts inside a wrapped line,
        // skip is above zero and that line shows none.
        if (skip == 0 && top + rh > y) {
            char num[16];
            snprintf(num, sizeof num, "%u", line + 1);
            float w = textWidthStr(font, num);
            textDrawStr(r, font, num, line == caretLine ? active : text, x + gutter - padX - w, top + (rh - lineH) / 2);
        }
        // Only the rows below the skipped ones take up height: a line of 3 rows with topRow 1
        // moves the next number down by 2 rows.
        top += (float)(rows > skip ? rows - skip : 0) * rh;
    }
    rendererClipPop(r);
}

// Paints from back to front: background, selections, text, carets, then the position bar and the
// gutter. Each clip pushed here is popped again before the bar is drawn.
void draw(UiContext* ctx, EditModel* m, bool focused, float x, float y, float w, float h, float gutter, float padX) {
    Renderer* r = ctx->renderer;
    UiFont* font = m->font ? m->font : ctx->font;
    float c[4];
    controlColor(ctx, "flow.bg", c);
    rendererFillRect(r, c, x, y, w, h);
    float cx = m->contentX, cy = m->contentY, cw = m->contentWidth, ch = m->contentHeight;
    TextLayout* L = m->layout;
    // Keys may have changed the text since the layout was last brought up to date in this frame,
    // so it is done again before any row is read.
    layoutRevalidate(L);
    float rh = L->rowHeight;
    if (cw > 0 && ch > 0 && rh > 0) {
        rendererClipPush(r, cx, cy, cw, ch);
        drawSelections(ctx, m);
        rendererClipPush(r, cx, cy, cw, ch);
        drawText(ctx, m, font);
        rendererClipPop(r);
        float blink = metric(ctx, &ThemeGlobals::caret_blink_rate, 0.5f);
        bool shown = true;
        if (focused && blink > 0) {
            double period = (double)blink * 1e9;
            uint64_t now = clockNowNs();
            // Even phases show the caret, odd ones hide it. With a rate of 0.5 and 1.2 seconds
            // since caretTime the phase is 2, so it shows, and the next toggle is due at 1.5
            // seconds. Edits and moves reset caretTime, which keeps the caret solid while the user
            // works.
            int64_t phase = (int64_t)std::floor((double)(now - m->caretTime) / period);
            shown = (phase & 1) == 0;
            // The window may sleep until the caret's next toggle.
            contextRequestRedrawAt(ctx, m->caretTime + (uint64_t)std::ceil((double)(phase + 1) * period));
        }
        if (focused && shown) {
            float caret[4];
            controlColor(ctx, "flow.caret", caret);
            for (uint32_t i = 0; i < m->caretCount; i++) {
                float px = 0, py = EDIT_ABOVE_VIEW_Y;
                editCaretPoint(m, i, &px, &py);
                if (py + rh > 0 && py < ch) rendererFillRect(r, caret, cx + px, cy + py, 1, rh);
            }
        }
        rendererClipPop(r);
    }
    if (focused) contextTextInputRequest(ctx, 1, 1, x, y, w, h);
    float bar = metric(ctx, &ThemeGlobals::scrollbar_width, 8);
    float pos = ((float)(m->topLine + m->topRow)) * rh + m->scrollOffset;
    float content = (float)m->buffer->lineCount * rh;
    if (content > ch && ch > 0) {
        ScrollBarGeometry g;
        scrollbarGeometry(ctx, 0, x + w - bar, y, bar, h, content, ch, pos, &g);
        scrollbarDrawGeometry(ctx, &g, 0);
    }
    if (gutter > 0 && font) drawGutter(ctx, m, font, x, y, gutter, h, padX);
}

}  // namespace

// Must be called each frame with a model that keeps its address, because the control's id comes
// from that pointer. A width or height of zero or less means the rest of the container's width and
// eight text lines.
bool textAreaDraw(UiContext* ctx, EditModel* m, float width, float height) {
    if (!ctx || !m || !m->buffer || !m->layout) return false;
    uint64_t entry = editVersion(m);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    float w = width > 0 ? width : fmaxf(0, containerLeft(ctx) + containerWidth(ctx) - x);
    float h = height > 0 ? height : (ctx->font ? 8 * fontLineHeight(ctx->font) : 0);
    // A measuring pass stops before the model is touched, so it neither takes input nor changes
    // the wrapping.
    if (ctx->measuring) {
        layoutAdvance(ctx, w, h, 0);
        return false;
    }
    ControlId id = idFromPointer(m);
    contextFocusRegister(ctx, id);
    float padX = metric(ctx, &ThemeGlobals::textbox_pad_x, 6), padY = metric(ctx, &ThemeGlobals::textbox_pad_y, 4);
    float gutter = m->lineNumbers ? editGutterWidth(m, ctx) : 0;
    m->contentX = x + gutter + padX;
    m->contentY = y + padY;
    m->contentWidth = fmaxf(0, w - gutter - 2 * padX);
    m->contentHeight = fmaxf(0, h - 2 * padY);
    m->viewWidth = m->contentWidth;
    m->viewHeight = m->contentHeight;
    // The wrap width has to be set before the layout is revalidated; following the end and
    // hit-testing the pointer both rely on rows wrapped to the current width.
    m->layout->wrapWidth = m->contentWidth;
    layoutRevalidate(m->layout);
    // Scrolls to the end only when the text has changed since the last frame's start, so an
    // unchanged text leaves the user's scroll position alone.
    if (m->followEnd && entry != m->seenVersion) followEnd(m);
    m->seenVersion = entry;

    bool hovered = controlHit(ctx, id, x, y, w, h) != 0;
    bool focused = ctx->focusId == id;
    // Only x is clamped here. The drag branch clamps y itself, so pulling the pointer above or
    // below the box selects to its edge.
    float px = fminf(fmaxf(ctx->pointerX - m->contentX, 0), m->contentWidth), py = ctx->pointerY - m->contentY;
    if (hovered) contextSetControlCursor(ctx, CURSOR_TEXT);
    if (hovered && (ctx->pressed & 1u)) {
        focusSet(ctx, id);
        focused = true;
        uint32_t mods = contextModifiers(ctx);
        uint32_t p = 0;
        editPosFromPoint(m, &p, px, py);
        if ((mods & PLATFORM_MOD_CONTROL) && !(mods & PLATFORM_MOD_ALT)) {
            editAddCaret(m, p, p);
        } else if ((mods & PLATFORM_MOD_ALT) && !(mods & PLATFORM_MOD_CONTROL)) {
            m->boxSelecting = true;
            m->boxStartX = px;
            m->boxStartY = py;
            editSelectBox(m, px, py, px, py);
        } else if (ctx->doubleClick) {
            selectWordAt(m, p);
        } else if (mods & PLATFORM_MOD_SHIFT) {
            // Only the head moves; the anchor stays, so the selection stretches from where it
            // began to the click.
            m->carets[m->primary].head = editSnapPos(m, p);
            m->caretTime = clockNowNs();
        } else {
            editSetSelection(m, p, p);
            m->dragging = true;
        }
    } else if (m->dragging || m->boxSelecting) {
        float dy = fminf(fmaxf(py, 0), m->contentHeight);
        if (ctx->buttons & 1u) {
            if (m->dragging) {
                uint32_t p = 0;
                editPosFromPoint(m, &p, px, dy);
                m->carets[m->primary].head = editSnapPos(m, p);
                // A remembered column would be out of date after a drag, so it is dropped before
                // the next vertical move.
                m->carets[m->primary].hasPreferredX = false;
                m->caretTime = clockNowNs();
            } else {
                editSelectBox(m, m->boxStartX, m->boxStartY, px, dy);
            }
        }
        // Also ends the drag when the button is simply found up, so a release that was not seen
        // here cannot leave it running.
        if (ctx->released & 1u || !(ctx->buttons & 1u)) m->dragging = m->boxSelecting = false;
    }
    // The core's wheel amount is positive for a turn up, towards earlier text.
    if (hovered && ctx->wheelY != 0) {
        // Turning towards earlier text stops following the end, as otherwise the next appended
        // text would pull the view back down.
        if (ctx->wheelY > 0) m->followEnd = false;
        editScrollBy(m, -ctx->wheelY * metric(ctx, &ThemeGlobals::scroll_step, 40));
    }
    if (focused) {
        keys(ctx, m, id);
        focused = ctx->focusId == id;
        // With an indent width Tab is text: the next frame keeps it here.
        if (focused && m->indentWidth && !m->readOnly) ctx->tabKeeper = id;
        editEnsureVisible(m);
        if (m->groupOpen && clockNowNs() - m->groupTime > GROUP_PAUSE_NS) editCommitGroup(m);
    }
    draw(ctx, m, focused, x, y, w, h, gutter, padX);
    layoutAdvance(ctx, w, h, 0);
    // Compares with the version read on entry, so only changes made during this call count, not
    // text appended between frames.
    return editVersion(m) != entry;
}
