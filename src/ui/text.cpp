// Text measuring and drawing.
#include "ui/text.h"

#include <cmath>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "ui/font.h"

namespace {

// U+2026 in UTF-8: three bytes and the terminator, the four bytes that textTruncate reserves and
// copies.
const char ELLIPSIS[] = "\xE2\x80\xA6";

// Converts font metrics to logical units. A factor that is not positive counts as 1, so dividing
// by the result is defined.
float factorOf(const UiFont* f) { return f->factor > 0 ? f->factor : 1.0f; }

// std::round in line (it is a library call otherwise, once per glyph):
// halves away from zero, a zero result keeping the sign of v; from 2^23 on
// every float is whole.
inline float roundHalfAway(float v) {
    // The negated test also returns NaN and infinities unchanged, and it keeps the cast below
    // within the range of int32_t.
    if (!(std::fabs(v) < 8388608.0f)) return v;
    float t = (float)(int32_t)v;
    if (std::fabs(v - t) >= 0.5f) t += v < 0 ? -1.0f : 1.0f;
    return std::copysign(t, v);
}

// Rounds to the nearest whole device pixel, halves away from zero;
// perUnit is 1 / the font's factor.
inline float snapPer(float perUnit, float v) { return roundHalfAway(v * perUnit) / perUnit; }

// With a factor of 0.5, 10.3 is 20.6 device pixels, which rounds to 21 and comes back as 10.5.
float snap(const UiFont* f, float v) { return snapPer(1.0f / factorOf(f), v); }

// Sequence length as announced by the first byte alone; the bytes that follow are not checked.
// Stray continuation bytes count as one character each.
int leadBytes(unsigned char c) {
    if (c >= 0xC0 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF7) return 4;
    return 1;
}

// A character without a glyph still takes half the ascent. Measuring and drawing both use this, so
// their positions agree.
float missAdvance(const FontView* v, float k) { return v->ascent * 0.5f * k; }

// A null end means zero-terminated text.
bool atEnd(const char* p, const char* end) { return end ? p >= end : *p == 0; }

// A Latin-1 glyph already in the atlas is its own slot; the rest go through
// the atlas's lookup and rasterising.
inline const GlyphSlot* glyphOf(UiFont* font, FontView* view, int32_t cp) {
    if (cp >= 0 && cp < 256 && view->slots && view->slots[cp].present) return &view->slots[cp];
    return fontGlyph(font, view, cp);
}

}  // namespace

// Decodes one UTF-8 character and returns the bytes used, always at least 1, so loops over the
// text make progress. E2 82 AC gives 0x20AC and 3. A broken or cut sequence gives its first byte
// as the code point and 1, and decoding resumes at the next byte. The caller must not be at the
// end of the text.
int textDecode(const char* p, const char* end, int32_t* cp) {
    const unsigned char* u = (const unsigned char*)p;
    unsigned char c = u[0];
    int more = 0;
    int32_t value = c;
    if (c >= 0xC0 && c <= 0xDF) {
        more = 1;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF7) {
        more = 3;
        value = c & 0x07;
    }
    if (more) {
        for (int i = 1; i <= more; i++) {
            // The end is tested before the byte is read, so a sequence cut off by end is not read
            // past it.
            if ((end && p + i >= end) || u[i] == 0 || (u[i] & 0xC0) != 0x80) {
                *cp = c;
                return 1;
            }
            value = value << 6 | (u[i] & 0x3F);
        }
        *cp = value;
        return more + 1;
    }
    *cp = c;
    return 1;
}

// Descent is subtracted, so it is expected to be negative: ascent 12, descent -3 and gap 1 give 16
// times the factor.
float fontLineHeight(const UiFont* f) { return f ? (f->ascent - f->descent + f->lineGap) * factorOf(f) : 0; }

// The line scale can only widen the spacing; values up to 1 have no effect.
float textLineHeight(const UiFont* f) {
    if (!f) return 0;
    return fontLineHeight(f) * (f->lineScale > 1 ? f->lineScale : 1);
}

float fontAscent(const UiFont* f) { return f ? f->ascent * factorOf(f) : 0; }
float fontDescent(const UiFont* f) { return f ? f->descent * factorOf(f) : 0; }

// Returns the top to pass to textDraw so that the box from ascent to descent is centred, without
// the line gap. For y 10, h 30, ascent 12, descent -3 and factor 1 that is 17.5.
float textCenterY(const UiFont* f, float y, float h) {
    if (!f) return 0;
    return y + (h - (f->ascent - f->descent) * factorOf(f)) / 2;
}

// Sums the advances without kerning, so the widths of adjoining pieces add up to the width of the
// whole, which textWrap relies on. Here zoom is the scale that belongs to the view, as fontViewAt
// returns it, not the zoom the caller asked for.
float textWidth(UiFont* font, FontView* view, const char* start, const char* end, float zoom) {
    if (!font || !view || !start) return 0;
    float k = factorOf(font) * zoom;
    float w = 0;
    const char* p = start;
    while (!atEnd(p, end)) {
        int32_t cp;
        p += textDecode(p, end, &cp);
        const GlyphSlot* g = glyphOf(font, view, cp);
        w += g ? g->advance * k : missAdvance(view, k);
    }
    return w;
}

float textWidthStr(UiFont* font, const char* s) {
    if (!font || !s) return 0;
    FontView v;
    fontViewBase(font, &v);
    return textWidth(font, &v, s, nullptr, 1);
}

float textWidthAt(UiFont* font, const char* s, float zoom) {
    if (!font || !s) return 0;
    FontView v;
    float scale = fontViewAt(font, &v, zoom);
    return textWidth(font, &v, s, nullptr, scale);
}

// Spacing goes between characters only: four characters with a spacing of 2 add 6.
float textWidthSpaced(UiFont* font, const char* s, float zoom, float spacing) {
    if (!font || !s) return 0;
    int count = 0;
    for (const char* p = s; *p;) {
        int n = leadBytes((unsigned char)*p);
        // Stops at the terminator when the last sequence is cut short.
        for (int i = 0; i < n && *p; i++) p++;
        count++;
    }
    if (count == 0) return 0;
    return textWidthAt(font, s, zoom) + spacing * (float)(count - 1);
}

// Copies the text if it fits both the width and the buffer, otherwise the longest start that
// leaves room for an ellipsis, and returns the width of what it wrote. If not even the ellipsis
// fits, the output is empty and the result is 0.
float textTruncate(UiFont* font, const char* s, char* out, int outSize, float zoom, float maxWidth) {
    if (!out || outSize <= 0) return 0;
    out[0] = 0;
    if (!font || !s || !(maxWidth > 0)) return 0;
    FontView v;
    float scale = fontViewAt(font, &v, zoom);
    float whole = textWidth(font, &v, s, nullptr, scale);
    size_t len = strlen(s);
    if (whole <= maxWidth && len < (size_t)outSize) {
        memcpy(out, s, len + 1);
        return whole;
    }
    float dots = textWidth(font, &v, ELLIPSIS, nullptr, scale);
    if (outSize < 4 || dots > maxWidth) return 0;
    float k = factorOf(font) * scale;
    float width = 0;
    const char* p = s;
    while (*p) {
        int32_t cp;
        int n = textDecode(p, nullptr, &cp);
        const GlyphSlot* g = fontGlyph(font, &v, cp);
        float cw = g ? g->advance * k : missAdvance(&v, k);
        size_t endOffset = (size_t)(p - s) + (size_t)n;
        // Whole characters are kept or dropped, so no sequence is cut in half. The 4 reserves the
        // ellipsis and terminator: a buffer of 8 bytes keeps at most 4 bytes of text.
        if (width + cw + dots > maxWidth || endOffset + 4 > (size_t)outSize) break;
        width += cw;
        p += n;
    }
    size_t keep = (size_t)(p - s);
    memcpy(out, s, keep);
    memcpy(out + keep, ELLIPSIS, 4);
    return width + dots;
}

// Draws one line with its top left at x, y. Quads are written straight into vertex runs obtained
// from the renderer, and a run counts only once it is committed with the number of quads written.
void textDraw(Renderer* r, UiFont* font, FontView* view, const char* start, const char* end, const float colour[4],
              float x, float y, float zoom) {
    if (!font || !view || !start || !colour) return;
    float k = factorOf(font) * zoom;
    const float perUnit = 1.0f / factorOf(font);
    // The baseline is snapped once for the whole line, so its glyphs share it instead of being
    // rounded up and down separately.
    float baseline = snapPer(perUnit, y + view->ascent * k);
    fontViewRefresh(font, view);
    const Texture* texture = view->texture;
    int slot = texture ? textureSlot(texture) : 0;
    // Blocking cannot change inside the run: looking up glyphs draws nothing.
    const bool blocked = rendererBlocked(r);
    // Without a texture slot, or when blocked, the loop still looks up glyphs and advances; only
    // the quads are left out.
    bool emit = slot > 0 && !blocked;
    const float cr = colour[0], cg = colour[1], cb = colour[2], ca = colour[3];
    // The current run starts at out, holds room quads and has written of them filled. Both counts
    // start at 0, so the first quad requests a run.
    TexVertex* out = nullptr;
    int32_t room = 0, written = 0;
    const char* p = start;
    while (!atEnd(p, end)) {
        int32_t cp;
        p += textDecode(p, end, &cp);
        // The lookup can rasterise and replace the atlas texture, so the texture is compared after
        // it and before the glyph's coordinates are used.
        const GlyphSlot* g = glyphOf(font, view, cp);
        if (view->texture != texture) {
            // The atlas grew into a new texture: the quads so far keep the
            // old one (alive to the end of the frame), the rest take the new.
            rendererTexCommit(r, written);
            // Setting both counts to 0 makes the next quad request a run for the new slot.
            written = room = 0;
            texture = view->texture;
            slot = texture ? textureSlot(texture) : 0;
            emit = slot > 0 && !blocked;
        }
        if (!g) {
            x += missAdvance(view, k);
            continue;
        }
        if (emit && g->width > 0.5f && g->height > 0.5f) {
            // Only the quad is snapped, not the pen position, so rounding errors do not add up
            // along the line.
            const float qx = snapPer(perUnit, x + g->offsetX * k), qy = baseline - g->bearingY * k;
            const float qw = g->width * k, qh = g->height * k;
            const float x1 = qx + qw, y1 = qy + qh;
            // x * 0 is zero for every finite x and NaN otherwise.
            const float probe = ((qx * 0.0f + qy * 0.0f) + (qw * 0.0f + qh * 0.0f)) +
                                ((g->uvLeft * 0.0f + g->uvTop * 0.0f) + (g->uvRight * 0.0f + g->uvBottom * 0.0f));
            // A quad with a NaN or infinite coordinate is left out, and the text goes on after it.
            if (probe == 0.0f) {
                if (written == room) {
                    rendererTexCommit(r, written);
                    written = 0;
                    out = rendererTexRun(r, slot, &room);
                }
                // If the renderer granted no room, this quad is dropped and the next one asks
                // again.
                if (written < room) {
                    TexVertex* v = out + 4 * written++;
                    v[0] = TexVertex{qx, qy, g->uvLeft, g->uvTop, cr, cg, cb, ca};
                    v[1] = TexVertex{x1, qy, g->uvRight, g->uvTop, cr, cg, cb, ca};
                    v[2] = TexVertex{x1, y1, g->uvRight, g->uvBottom, cr, cg, cb, ca};
                    v[3] = TexVertex{qx, y1, g->uvLeft, g->uvBottom, cr, cg, cb, ca};
                }
            }
        }
        x += g->advance * k;
    }
    // Publishes the last run, which is usually only partly full.
    rendererTexCommit(r, written);
}

void textDrawStr(Renderer* r, UiFont* font, const char* s, const float colour[4], float x, float y) {
    if (!font || !s) return;
    FontView v;
    fontViewBase(font, &v);
    textDraw(r, font, &v, s, nullptr, colour, x, y, 1);
}

void textDrawAt(Renderer* r, UiFont* font, const char* s, const float colour[4], float x, float y, float zoom) {
    if (!font || !s) return;
    FontView v;
    float scale = fontViewAt(font, &v, zoom);
    textDraw(r, font, &v, s, nullptr, colour, x, y, scale);
}

// Draws character by character and returns the pen position behind the last one, including a
// trailing spacing that textWidthSpaced does not count. Two characters with a spacing of 3 move x
// by their widths plus 6.
float textDrawSpaced(Renderer* r, UiFont* font, const char* s, const float colour[4], float x, float y, float zoom,
                     float spacing) {
    if (!font || !s) return x;
    FontView v;
    float scale = fontViewAt(font, &v, zoom);
    const char* p = s;
    while (*p) {
        const char* q = p + 1;
        while (((unsigned char)*q & 0xC0) == 0x80) q++;
        textDraw(r, font, &v, p, q, colour, x, y, scale);
        x += textWidth(font, &v, p, q, scale) + spacing;
        p = q;
    }
    return x;
}

// Breaks text greedily at blanks and newlines and returns the number of lines. The lines point
// into text, which must outlive them. Lines beyond TEXT_WRAP_LINES are dropped, a line without
// words produces no entry, and a word wider than maxWidth gets a line of its own and sticks out.
// With maxWidth 0 or less only newlines break.
int textWrap(UiFont* font, const char* text, TextLine* lines, float maxWidth) {
    if (!font || !text || !lines) return 0;
    FontView v;
    fontViewBase(font, &v);
    float f = factorOf(font);
    const GlyphSlot* sp = fontGlyph(font, &v, ' ');
    float spaceWidth = sp ? sp->advance * f : font->ascent * 0.5f * f;
    int count = 0;
    const char* lineStart = text;
    const char* lineEnd = nullptr;  // end of the last word on the line
    float lineWidth = 0;
    bool hasWord = false;
    auto emit = [&]() {
        if (hasWord && count < TEXT_WRAP_LINES) {
            lines[count].start = lineStart;
            lines[count].length = (int32_t)(lineEnd - lineStart);
            lines[count].width = lineWidth;
            count++;
        }
        hasWord = false;
        lineWidth = 0;
    };
    const char* p = text;
    while (*p) {
        char c = *p;
        if (c == '\n') {
            emit();
            p++;
            lineStart = p;
            continue;
        }
        if (c == ' ' || c == '\t') {
            p++;
            continue;
        }
        const char* w0 = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n') p++;
        float ww = textWidth(font, &v, w0, p, 1);
        if (!hasWord) {
            lineWidth = ww;
            hasWord = true;
        } else if (maxWidth <= 0 || lineWidth + spaceWidth + ww <= maxWidth) {
            lineWidth += spaceWidth + ww;
        } else {
            // The word starts a new line: with a maximum of 100, a line of 60, a space of 5 and a
            // word of 40 make 105, so the line closes at 60 and the next begins at 40.
            emit();
            lineStart = w0;
            lineWidth = ww;
            hasWord = true;
        }
        // Points at the end of a word, so blanks before a break are not part of the line.
        lineEnd = p;
    }
    // The last line has no newline to close it.
    emit();
    return count;
}

// Gives the widest line and the height of all lines. Either output may be null, and both are 0
// without a font or text.
void textWrapMeasure(UiFont* font, const char* text, float* outWidth, float* outHeight, float maxWidth) {
    float w = 0, h = 0;
    if (font && text) {
        TextLine lines[TEXT_WRAP_LINES];
        int n = textWrap(font, text, lines, maxWidth);
        for (int i = 0; i < n; i++)
            if (lines[i].width > w) w = lines[i].width;
        h = textLineHeight(font) * (float)n;
    }
    if (outWidth) *outWidth = w;
    if (outHeight) *outHeight = h;
}

// For both alignments 0 is left or top, 1 centre, 2 right or bottom. The height only places the
// block: lines that do not fit are still drawn outside the box.
void textDrawWrapped(Renderer* r, UiFont* font, const char* text, int hAlign, int vAlign, const float colour[4],
                     float x, float y, float w, float h) {
    if (!font || !text || !text[0]) return;
    TextLine lines[TEXT_WRAP_LINES];
    int n = textWrap(font, text, lines, w);
    if (n <= 0) return;
    float raw = fontLineHeight(font);
    float lineHeight = raw * (font->lineScale > 1 ? font->lineScale : 1);
    float top = y;
    if (vAlign == 2)
        top = y + h - lineHeight * (float)n;
    else if (vAlign == 1)
        top = y + (h - lineHeight * (float)n) / 2;
    FontView v;
    fontViewBase(font, &v);
    for (int i = 0; i < n; i++) {
        float lx = x;
        if (hAlign == 2)
            lx = x + w - lines[i].width;
        else if (hAlign == 1)
            lx = x + (w - lines[i].width) / 2;
        // Extra line spacing is split evenly above and below the text: a raw height of 16 scaled
        // by 1.5 gives lines of 24, so the text starts 4 below the top of its line.
        float ly = top + (lineHeight - raw) / 2 + (float)i * lineHeight;
        textDraw(r, font, &v, lines[i].start, lines[i].start + lines[i].length, colour, lx, ly, 1);
    }
}

// Draws one glyph with its visible box centred on cx, cy, ignoring its bearings, which suits icons
// better than baseline placement.
void textDrawCodepoint(Renderer* r, UiFont* font, int32_t codepoint, const float colour[4], float cx, float cy,
                       float size) {
    if (!font || !(size > 0) || !colour || font->em <= 0) return;
    float f = factorOf(font);
    FontView v;
    // Turns a logical em size into a zoom: size 24 with factor 0.5 and an em of 16 gives 3.
    float s = fontViewAt(font, &v, size / f / font->em);
    const GlyphSlot* g = fontGlyph(font, &v, codepoint);
    // The view's texture is read after the glyph lookup, which can replace it.
    if (!g || g->width <= 0.5f || g->height <= 0.5f || !v.texture) return;
    float W = s * f * g->width, H = s * f * g->height;
    float uv[8] = {g->uvLeft, g->uvTop, g->uvRight, g->uvTop, g->uvRight, g->uvBottom, g->uvLeft, g->uvBottom};
    addQuadUv(r, uv, textureSlot(v.texture), snap(font, cx - W / 2), snap(font, cy - H / 2), W, H, colour[0],
              colour[1], colour[2], colour[3]);
}

// Places a single glyph as textDraw would at zoom 1: y is the top of the line, and the baseline
// and left edge are snapped in the same way.
void textDrawGlyph(Renderer* r, UiFont* font, int32_t codepoint, const float colour[4], float x, float y) {
    if (!font) return;
    FontView v;
    fontViewBase(font, &v);
    float k = factorOf(font);
    float baseline = snap(font, y + v.ascent * k);
    const GlyphSlot* g = fontGlyph(font, &v, codepoint);
    if (!g || !colour || !v.texture || g->width <= 0.5f || g->height <= 0.5f) return;
    float uv[8] = {g->uvLeft, g->uvTop, g->uvRight, g->uvTop, g->uvRight, g->uvBottom, g->uvLeft, g->uvBottom};
    addQuadUv(r, uv, textureSlot(v.texture), snap(font, x + g->offsetX * k), baseline - g->bearingY * k,
              g->width * k, g->height * k, colour[0], colour[1], colour[2], colour[3]);
}
