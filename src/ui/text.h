#pragma once
// Text measuring and drawing on a UiFont: runs at a zoom, base-size strings,
// letter-spaced captions, truncation with an ellipsis, word wrapping and
// aligned paragraphs, single icon glyphs. Positions are logical units; the
// baseline and each glyph's left edge snap to whole device pixels.
// Main thread only.
#include <cstddef>
#include <cstdint>

struct Renderer;
struct UiFont;
struct FontView;

constexpr int TEXT_WRAP_LINES = 128;

struct TextLine {
    const char* start;
    int32_t length;
    float width;  // logical units at the base size
};

// Decodes one code point at p (end bounds the run; null means NUL-terminated)
// and returns the bytes it took; a byte that starts no complete sequence is
// its own Latin-1 code point.
int textDecode(const char* p, const char* end, int32_t* cp);

float fontLineHeight(const UiFont* font);
float textLineHeight(const UiFont* font);
float fontAscent(const UiFont* font);
float fontDescent(const UiFont* font);
float textCenterY(const UiFont* font, float y, float h);

float textWidth(UiFont* font, FontView* view, const char* start, const char* end, float zoom);
float textWidthStr(UiFont* font, const char* s);
float textWidthAt(UiFont* font, const char* s, float zoom);
float textWidthSpaced(UiFont* font, const char* s, float zoom, float spacing);
float textTruncate(UiFont* font, const char* s, char* out, int outSize, float zoom, float maxWidth);

void textDraw(Renderer* r, UiFont* font, FontView* view, const char* start, const char* end, const float colour[4],
              float x, float y, float zoom);
void textDrawStr(Renderer* r, UiFont* font, const char* s, const float colour[4], float x, float y);
void textDrawAt(Renderer* r, UiFont* font, const char* s, const float colour[4], float x, float y, float zoom);
float textDrawSpaced(Renderer* r, UiFont* font, const char* s, const float colour[4], float x, float y, float zoom,
                     float spacing);
int textWrap(UiFont* font, const char* text, TextLine* lines, float maxWidth);
void textWrapMeasure(UiFont* font, const char* text, float* outWidth, float* outHeight, float maxWidth);
void textDrawWrapped(Renderer* r, UiFont* font, const char* text, int hAlign, int vAlign, const float colour[4],
                     float x, float y, float w, float h);
void textDrawCodepoint(Renderer* r, UiFont* font, int32_t codepoint, const float colour[4], float cx, float cy,
                       float size);
void textDrawGlyph(Renderer* r, UiFont* font, int32_t codepoint, const float colour[4], float x, float y);
