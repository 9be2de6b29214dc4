// Labels and headings.
#include "controls/label.h"

#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/font.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// False in measuring passes; the callers still advance the layout then, so that both passes agree
// on sizes.
bool drawing(UiContext* ctx) { return ctx->font && !ctx->measuring && ctx->renderer; }

void labelAt(UiContext* ctx, const char* text, const float colour[4], float x) {
    UiFont* f = ctx->font;
    float w = f ? textWidthStr(f, text) : 0;
    float h = fontLineHeight(f);
    if (drawing(ctx)) textDrawStr(ctx->renderer, f, text, colour, x, contextCursorY(ctx));
    controlAdvance(ctx, w, h);
}

// Sequence length from a UTF-8 lead byte. A stray continuation or invalid byte counts as 1, so a
// loop stepping by the result always moves on.
int codepointBytes(unsigned char c) {
    if (c >= 0xC0 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF7) return 4;
    return 1;
}

}  // namespace

void labelColored(UiContext* ctx, const char* text, const float colour[4]) {
    if (!ctx || !text) return;
    labelAt(ctx, text, colour, contextCursorX(ctx));
}

void labelPlain(UiContext* ctx, const char* text) {
    float c[4];
    controlColor(ctx, "label.text", c);
    labelColored(ctx, text, c);
}

void labelStrong(UiContext* ctx, const char* text) {
    float c[4];
    controlColor(ctx, "label.heading", c);
    labelColored(ctx, text, c);
}

void labelAligned(UiContext* ctx, const char* text, int32_t align) {
    if (!ctx || !text) return;
    float c[4];
    controlColor(ctx, "label.text", c);
    UiFont* f = ctx->font;
    float w = f ? textWidthStr(f, text) : 0;
    float x = contextCursorX(ctx);
    const LayoutFrame& L = ctx->layout;
    // Alignment uses the layout frame's edges; only left-aligned text starts at the cursor. With
    // edges 10 and 210 and a width of 50, right gives 160 and centre 85.
    if (align == 2) x = L.x1 - w;
    else if (align == 1) x = L.x0 + (L.x1 - L.x0 - w) / 2;
    if (drawing(ctx)) textDrawStr(ctx->renderer, f, text, c, x, contextCursorY(ctx));
    controlAdvance(ctx, w, fontLineHeight(f));
}

void labelFit(UiContext* ctx, const char* text, float width) {
    if (!ctx || !text) return;
    char buf[LABEL_BUFFER];
    // Without a font nothing can be measured, so the text is limited by the buffer alone and width
    // is ignored.
    if (ctx->font) textTruncate(ctx->font, text, buf, sizeof buf, 1.0f, width);
    else snprintf(buf, sizeof buf, "%s", text);
    labelPlain(ctx, buf);
}

int32_t labelHeadingUpper(const char* text, char out[LABEL_BUFFER]) {
    int32_t n = 0;
    const unsigned char* s = (const unsigned char*)(text ? text : "");
    // Leaves room for the terminator after a single byte; a pair needs the further check below.
    while (*s && n <= LABEL_BUFFER - 2) {
        unsigned char c = *s;
        if (c == 0xC3 && s[1]) {
            if (n + 2 > LABEL_BUFFER - 1) break;  // the pair does not fit whole
            unsigned char d = s[1];
            // In UTF-8 the lower case letters of this block lie 0x20 above their capitals: C3 A9
            // (é) becomes C3 89 (É). B7 is the division sign, and BF (ÿ) has its capital outside
            // the block, so both stay.
            if (d >= 0xA0 && d <= 0xBE && d != 0xB7) d = (unsigned char)(d - 0x20);
            out[n++] = (char)c;
            out[n++] = (char)d;
            s += 2;
            continue;
        }
        out[n++] = (char)(c >= 'a' && c <= 'z' ? c - 32 : c);
        s++;
    }
    out[n] = 0;
    return n;
}

// Draws one character at a time because the tracking goes between characters. The text is
// upper-cased into a local buffer first, and all measuring uses that copy.
void labelHeading(UiContext* ctx, const char* text) {
    if (!ctx || !text) return;
    char buf[LABEL_BUFFER];
    labelHeadingUpper(text, buf);
    UiFont* f = ctx->font;
    if (!f) {
        controlAdvance(ctx, 0, 0);
        return;
    }
    float z = ctx->globals && ctx->globals->caption_scale > 0 ? ctx->globals->caption_scale : 1.0f;
    float tracking = ctx->globals ? ctx->globals->caption_tracking : 0;
    FontView view;
    // The scale returned by fontViewAt replaces the requested one, so width, height and drawing
    // all use the same value.
    z = fontViewAt(f, &view, z);
    int32_t points = 0;
    for (const unsigned char* p = (const unsigned char*)buf; *p; p++)
        if (*p < 0x80 || *p >= 0xC0) points++;
    float w = textWidth(f, &view, buf, buf + strlen(buf), z) + (points > 0 ? (float)(points - 1) * tracking : 0);
    float h = fontLineHeight(f) * z;
    if (drawing(ctx)) {
        float c[4];
        controlColor(ctx, "label.caption", c);
        float x = contextCursorX(ctx), y = contextCursorY(ctx);
        const char* p = buf;
        const char* end = buf + strlen(buf);
        while (p < end) {
            int len = codepointBytes((unsigned char)*p);
            // Keeps a sequence cut short at the end of the buffer from reading past it.
            if (p + len > end) len = (int)(end - p);
            textDraw(ctx->renderer, f, &view, p, p + len, c, x, y, z);
            x += textWidth(f, &view, p, p + len, z) + tracking;
            p += len;
        }
    }
    controlAdvance(ctx, w, h);
}

// Breaks greedily, measuring and drawing word by word in one pass. Measuring runs the same loop
// without drawing, so the height matches.
void labelWrapped(UiContext* ctx, const char* text, float maxWidth) {
    if (!ctx || !text) return;
    UiFont* f = ctx->font;
    if (!f) {
        controlAdvance(ctx, 0, 0);
        return;
    }
    float line = fontLineHeight(f);
    float step = textLineHeight(f);
    // Centres the glyph line in the taller row: a step of 20 and a line of 16 shift the text down
    // by 2.
    float drop = (step - line) / 2;
    float space = textWidthStr(f, " ");
    bool draw = drawing(ctx);
    float colour[4];
    controlColor(ctx, "label.text", colour);
    float ox = contextCursorX(ctx), oy = contextCursorY(ctx);
    float x = 0, y = 0, widest = 0;
    int32_t lines = 1;
    FontView view;
    fontViewAt(f, &view, 1.0f);
    const char* p = text;
    // Tabs and newlines separate words just as spaces do. Runs of them collapse to one space, and
    // a newline forces no break.
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\n') p++;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n') p++;
        // p is already past the whole word, so bytes beyond the limit are neither measured nor
        // drawn.
        const char* end = p - start > LABEL_WORD_MAX ? start + LABEL_WORD_MAX : p;
        float ww = textWidth(f, &view, start, end, 1.0f);
        // With a width of 100 and a space of 5, a word of 60 leaves x at 65, and a word of 50 then
        // wraps. The x > 0 test keeps an overlong word from leaving an empty row before it.
        if (x > 0 && x + ww > maxWidth) {
            x = 0;
            y += step;
            lines++;
        }
        if (draw) textDraw(ctx->renderer, f, &view, start, end, colour, ox + x, oy + y + drop, 1.0f);
        // Taken before the space is added, so trailing space does not widen the label.
        if (x + ww > widest) widest = x + ww;
        x += ww + space;
    }
    // lines starts at 1, so blank text still takes up one row.
    controlAdvance(ctx, widest, (float)lines * step);
}
