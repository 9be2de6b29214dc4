// The document viewer of the game page.
#include "views/document_view.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/documents.h"
#include "controls/scroll_area.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/kit.h"
#include "base/text.h"

// Draws the open game document inside the game page: back button, title, details line, wrapped
// text or a message, and a button that opens it outside. The shared document record holds the text
// and its line arrays, while s_viewer keeps the scroll state, wrap width and line height between
// frames. Each call of documentPage first handles Escape and a changed document, then wraps
// through documentWrap and draws just the lines that reach the page. Clearing s_viewer resets the
// wrap width, which is what makes the next frame wrap again.
constexpr int32_t TEXT_MANDATORY = 195;       // "Pakollinen"
constexpr int32_t TEXT_BACK_TO_GAME = 196;    // "Takaisin peliin"
constexpr int32_t TEXT_OPENED_OUTSIDE = 197;  // "%s-tiedosto. Sisältö avataan työpöydän ohjelmalla."
constexpr int32_t TEXT_TOO_LARGE = 198;       // "Tiedosto on liian suuri katsottavaksi (%.0f %s)."
constexpr int32_t TEXT_UNREADABLE = 199;      // "Tiedostoa ei voi lukea."
constexpr int32_t TEXT_OPEN_OUTSIDE = 200;    // "Avaa ulkoisesti"
constexpr int32_t TEXT_KILOBYTES = 201;       // "kt"
constexpr size_t DETAILS_MAX = 320;
constexpr size_t MESSAGE_MAX = 512;
constexpr float BUTTON_W = 200.0f, BUTTON_H = 38.0f;

// The viewer's own part of the open document.
struct DocumentViewerState {
    float wrapWidth;
    float lineHeight;
    ScrollState scroll;
    int32_t gameId;     // the document these belong to
    uint64_t textMark;  // its text, to tell a fresh load apart
};

static DocumentViewerState s_viewer;

float documentWrapWidth() { return s_viewer.wrapWidth; }
bool documentIsOpen() { return documentView()->state != DOCUMENT_NONE; }

void documentClose() {
    documentFree();
    // Zeroing the wrap width here matters as much as the scroll position: documentWrap compares
    // against it to decide whether existing lines can stay.
    memset(&s_viewer, 0, sizeof s_viewer);
}

// Appends one line as a byte offset and length into the text, doubling both arrays when they are
// full. False means the line was not stored and the count is unchanged.
static bool lineStore(DocumentView* v, uint32_t start, uint32_t length) {
    if (v->lineCount == v->lineCapacity) {
        uint32_t capacity = v->lineCapacity ? v->lineCapacity * 2 : DOCUMENT_LINES_FIRST;
        // Doubling a uint32_t can wrap round to a smaller number, which is refused before anything
        // is reallocated.
        if (capacity < v->lineCapacity) return false;
        uint32_t* offsets = (uint32_t*)realloc(v->lineOffsets, capacity * sizeof(uint32_t));
        if (!offsets) return false;
        // Each moved array is stored at once, so the record never keeps a pointer that realloc has
        // released. The capacity rises only after both have grown; if the second fails, the old
        // capacity still holds for both.
        v->lineOffsets = offsets;
        uint32_t* lengths = (uint32_t*)realloc(v->lineLengths, capacity * sizeof(uint32_t));
        if (!lengths) return false;
        v->lineLengths = lengths;
        v->lineCapacity = capacity;
    }
    v->lineOffsets[v->lineCount] = start;
    v->lineLengths[v->lineCount] = length;
    v->lineCount++;
    return true;
}

// Splits at newlines first, then breaks each source line wherever the next code point would pass
// the width. At width 100 with 30-unit characters, three fit (90) and the fourth (120) starts a
// new line. Lines refer to bytes of v->text, so they are valid only as long as that text.
bool documentWrap(DocumentView* v, float width, DocumentMeasure measure, void* user) {
    if (!v || !measure) return false;
    // The width is compared exactly, so any change of the page width wraps the whole text again.
    if (s_viewer.wrapWidth == width && v->lineCount > 0) return true;
    free(v->lineOffsets);
    free(v->lineLengths);
    v->lineOffsets = v->lineLengths = nullptr;
    v->lineCount = v->lineCapacity = 0;
    s_viewer.wrapWidth = width;
    const char* text = v->text ? v->text : "";
    size_t n = v->text ? v->textLength : 0;
    size_t i = 0;
    while (i < n) {
        // One source line: [i, end).
        const char* nl = (const char*)memchr(text + i, '\n', n - i);
        // The last source line may lack a newline and then ends at the text's end. For "a\n\nb"
        // the stored pairs are (0,1), (2,0) and (3,1).
        size_t end = nl ? (size_t)(nl - text) : n;
        if (end == i) lineStore(v, (uint32_t)i, 0);  // a line that could not grow is dropped
        size_t start = i;
        float running = 0;
        size_t p = i;
        while (p < end) {
            size_t q = p + 1;
            while (q < end && ((unsigned char)text[q] & 0xC0) == 0x80) q++;
            // fontMeasure copies into a buffer of DOCUMENT_MEASURE_MAX + 1 bytes, so a long run of
            // continuation bytes is measured by its first part. The whole run still goes into the
            // line, as p moves on to q.
            int bytes = (int)(q - p) > (int)DOCUMENT_MEASURE_MAX ? (int)DOCUMENT_MEASURE_MAX : (int)(q - p);
            float w = measure(user, text + p, bytes);
            // The line ends before a code point that overflows, unless it is the first.
            if (running + w > width && p > start) {
                lineStore(v, (uint32_t)start, (uint32_t)(p - start));
                start = p;
                running = 0;
            }
            running += w;
            p = q;
        }
        if (end > start) lineStore(v, (uint32_t)start, (uint32_t)(end - start));
        i = end + 1;  // a newline as the last byte adds no empty line
    }
    // Empty text still gets one zero-length line, because a line count of zero would make the next
    // call wrap again.
    if (v->lineCount == 0) lineStore(v, 0, 0);
    return v->lineCount > 0;
}

// The text drawing call takes a terminated string, so the bytes are copied out and closed with a
// zero. The caller must keep n within DOCUMENT_MEASURE_MAX, as documentWrap does.
static float fontMeasure(void* user, const char* bytes, int n) {
    char piece[DOCUMENT_MEASURE_MAX + 1];
    memcpy(piece, bytes, (size_t)n);
    piece[n] = 0;
    return textWidthStr((UiFont*)user, piece);
}


void documentPage(UiContext* ctx, LauncherApp* launcher, const float rect[4]) {
    DocumentView* v = documentView();
    if (v->state == DOCUMENT_NONE || !ctx || !rect) return;
    if (contextKeyPressed(ctx, KEY_ESCAPE)) {
        documentClose();
        contextRequestRedraw(ctx);
        return;
    }
    // A fresh load starts at the top with a new wrap.
    uint64_t mark = (uint64_t)(uintptr_t)v->text ^ v->size;
    if (s_viewer.gameId != v->gameId || s_viewer.textMark != mark) {
        memset(&s_viewer, 0, sizeof s_viewer);
        s_viewer.gameId = v->gameId;
        s_viewer.textMark = mark;
    }
    Renderer* r = ctx->renderer;
    rendererClipPush(r, rect[0], rect[1], rect[2], rect[3]);
    s_viewer.scroll.keyboardDefault = 1;
    float grab = ctx->globals ? fmaxf(ctx->globals->splitter_width, ctx->globals->dock_splitter_grab) : 6.0f;
    contextSetCursorX(ctx, rect[0]);
    contextSetCursorY(ctx, rect[1]);
    ScrollArea area;
    beginScrollArea(&area, ctx, "document", &s_viewer.scroll, rect[2] - 0.5f * grab, rect[3]);
    float x0 = contextCursorX(ctx), y0 = contextCursorY(ctx);
    float wc = area.viewW;
    float p = 4 * padX(ctx);
    float x = x0 + p;
    float t = wc - 2 * p;

    // The back button is laid out inside the scroll area, so it moves with the content.
    float back[4] = {x, y0 + 0.75f * p, BUTTON_W, BUTTON_H};
    if (uiRowButton(ctx, launcher, "rv_button", uiText(TEXT_BACK_TO_GAME), g_themeColors.text, true, back, false)) {
        // The scroll area and the clip must be ended before this early return, and before
        // documentClose, which zeroes the scroll state that endScrollArea still uses.
        endScrollArea(ctx, &s_viewer.scroll, &area);
        rendererClipPop(r);
        documentClose();
        contextRequestRedraw(ctx);
        return;
    }
    // The 54 units cover the button's height of 38 and a gap of 16.
    float y = y0 + 0.75f * p + 54;
    UiFont* titleFont = fontSetFace(ctx, FACE_BOLD_LARGE);
    const char* title = v->label[0] ? v->label : v->name;
    float tw = 0, th = 0;
    textWrapMeasure(titleFont, title, &tw, &th, t);
    textDrawWrapped(r, titleFont, title, 0, 0, g_themeColors.text, x, y, t, th);
    y += th + 8;

    char details[DETAILS_MAX];
    int used = snprintf(details, sizeof details, "%s", v->name);
    const char* language = languageName(v->language);
    // snprintf returns the length it wanted to write, which can exceed the buffer. Checking used
    // before each append keeps the offset inside details and the remaining size from wrapping
    // round.
    if (language[0] && used >= 0 && (size_t)used < sizeof details)
        used += snprintf(details + used, sizeof details - (size_t)used, ", %s", language);
    if (v->size && used >= 0 && (size_t)used < sizeof details)
        snprintf(details + used, sizeof details - (size_t)used, ", %.0f %s", (double)v->size / 1024.0,
                 uiText(TEXT_KILOBYTES));
    bool mandatory = v->mandatory != 0;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    char cut[DETAILS_MAX];
    // A mandatory document gives up 130 units at the right for its mark, so a width of 600 leaves
    // 470 for the details. The cut never goes below 80.
    textTruncate(small, details, cut, sizeof cut, 1.0f, fmaxf(80.0f, mandatory ? t - 130 : t));
    textDrawStr(r, small, cut, g_themeColors.textDim, x, y);
    if (mandatory) {
        const char* m = uiText(TEXT_MANDATORY);
        textDrawStr(r, small, m, g_themeColors.accent, x + t - textWidthStr(small, m), y);
    }

    y += 36;
    char message[MESSAGE_MAX] = "";
    if (v->state == DOCUMENT_TEXT) {
        UiFont* mono = fontSetFace(ctx, FACE_MONO);
        if (t >= DOCUMENT_WRAP_MIN && mono) {
            // The line height is refreshed under the same conditions that make documentWrap lay
            // the text out again, so the two stay in step.
            if (s_viewer.wrapWidth != t || v->lineCount == 0) s_viewer.lineHeight = textLineHeight(mono);
            documentWrap(v, t, fontMeasure, mono);
            float lh = s_viewer.lineHeight;
            float bottom = rect[1] + rect[3];
            for (uint32_t i = 0; i < v->lineCount; i++) {
                float top = y + (float)i * lh;
                // Tops only grow with i, so the first line below the page ends the loop. Lines
                // wholly above it are skipped, which keeps drawing cost tied to the visible part.
                if (top > bottom) break;
                if (top + lh < rect[1]) continue;
                char line[DOCUMENT_LINE_SHOWN_MAX + 1];
                // Only the drawn copy is cut to the line buffer; the stored length stays whole.
                uint32_t n = v->lineLengths[i] > DOCUMENT_LINE_SHOWN_MAX ? DOCUMENT_LINE_SHOWN_MAX : v->lineLengths[i];
                memcpy(line, v->text + v->lineOffsets[i], n);
                line[n] = 0;
                textDrawStr(r, mono, line, g_themeColors.text, x, top);
            }
            // All lines count towards the height, drawn or not, so the scroll range does not
            // depend on the scroll position.
            y += (float)v->lineCount * lh;
        }
    } else if (v->state == DOCUMENT_OUTSIDE) {
        // The translated text is itself the format, so every translation must keep exactly one %s
        // here, and a %.0f followed by a %s in the too-large message.
        snprintf(message, sizeof message, uiText(TEXT_OPENED_OUTSIDE), v->kind);
    } else if (v->state == DOCUMENT_TOO_BIG) {
        snprintf(message, sizeof message, uiText(TEXT_TOO_LARGE), (double)v->size / 1024.0, uiText(TEXT_KILOBYTES));
    } else {
        snprintf(message, sizeof message, "%s", uiText(TEXT_UNREADABLE));
    }
    if (message[0]) {
        textDrawStr(r, fontSetFace(ctx, FACE_BODY), message, g_themeColors.text, x, y);
        y += 42;
    }
    y += 30;
    float open[4] = {x, y, BUTTON_W, BUTTON_H};
    // Programs, scripts and launchers get their folder opened instead.
    if (uiRowButton(ctx, launcher, "rv_button", uiText(TEXT_OPEN_OUTSIDE), g_themeColors.text, true, open, false))
        documentOpenOutside(v);
    y += 38;
    y += 40;
    // The content ends at y.
    contextSetCursorY(ctx, y0);
    layoutAdvance(ctx, wc, y - y0, 0);
    endScrollArea(ctx, &s_viewer.scroll, &area);
    rendererClipPop(r);
}
