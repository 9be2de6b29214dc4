#pragma once
// Fonts and glyph atlases: one TrueType text font with an optional icon font,
// a 1024 x 1024 base atlas at the font's em size that is pre-packed with ASCII
// and the Finnish letters, on-demand rasterisation onto free shelves, and
// further atlases for other em sizes under a per-font memory budget.
// An atlas's texture holds only the rows its glyphs reach: it starts at its
// height halved while that still holds them, and doubles (contents copied)
// when a glyph lands below it, so a place in it keeps its texel.
// Main thread only.
#include <stb/stb_truetype.h>

#include <cstddef>
#include <cstdint>

struct Renderer;
struct Texture;
struct FixedArena;

// The scratch arena that holds file data and temporary pixels while a font is
// read or a glyph is rasterised; released to its mark at once.
using ScratchArena = FixedArena;

constexpr int FONT_ATLAS_SIZE = 1024;
constexpr int FONT_SHARED_COPIES = 32;  // distinct font files whose kept copy is shared
constexpr int FONT_SLOTS = 8192;
constexpr int FONT_RANGES = 8;
constexpr int FONT_ALT_TABLE_FIRST = 4;
constexpr int FONT_ALT_MAX_SIDE = 4096;
constexpr size_t FONT_ALT_BUDGET = 25165824;  // 24 MiB for all other em sizes
constexpr size_t FONT_FILE_MIN = 12;
constexpr size_t FONT_FILE_MAX = 52428800;  // 50 MiB
constexpr int FONT_PATH_MAX = 4096;
constexpr int FONT_PAGE_MIN_ROWS = 16;  // an atlas texture is never made shorter than this
constexpr int FONT_RETIRED_MAX = 8;     // textures an atlas grew out of, kept to the end of their frame

struct GlyphSlot {
    float uvLeft, uvTop, uvRight, uvBottom;
    float advance;   // pixels
    float offsetX;   // pen to bitmap left edge, pixels
    float bearingY;  // baseline up to bitmap top, pixels
    float width, height;
    int32_t present;
    int32_t codepoint;
};

struct GlyphRange {
    int32_t first;
    int32_t count;
    int32_t firstSlot;
    float em;
    int32_t source;  // 0 text font, 1 icon font
};

// Bytes an atlas's two tables are charged with.
constexpr size_t FONT_TABLE_BYTES = sizeof(GlyphSlot) * FONT_SLOTS + sizeof(GlyphRange) * FONT_RANGES;
static_assert(FONT_TABLE_BYTES == 360608, "glyph table layout");

// What an atlas keeps to copy itself into a taller texture: the coverage of
// every texel, and which texels are white (the rest are clear black, as a
// fresh texture is).
struct AtlasRows {
    int32_t rows;       // the texture's height now; the atlas's height is what it may grow to
    uint8_t* coverage;  // width * height, mapped; only the rows written are resident
    uint8_t* white;     // width * height bits
    size_t bytes;       // of coverage
};

struct AltAtlas {
    Texture* texture;
    int32_t width, height;
    AtlasRows page;
    float em, ascent, descent, lineGap;
    int32_t shelfX, shelfY, rowHeight;
    int32_t rangeCount;
    int32_t slotCapacity;
    GlyphSlot* slots;  // null: the entry is free
    GlyphRange* ranges;
    uint64_t cost;
    uint64_t lastUsed;  // renderer frameNumber
};

struct FontFace {
    uint8_t* data;  // private copy of the file bytes
    size_t size;
    stbtt_fontinfo info;
    int32_t present;
};

struct RetiredTexture {
    Texture* texture;
    uint64_t frame;  // renderer frameNumber when it was replaced
};

struct UiFont {
    Texture* texture;
    int32_t width, height;
    AtlasRows page;
    RetiredTexture retired[FONT_RETIRED_MAX];
    int32_t retiredCount;
    float ascent, descent, lineGap;  // pixels at the base em
    float em;
    float factor;  // logical units per pixel (1 / UI scale)
    int32_t shelfX, shelfY, rowHeight;
    GlyphSlot slots[FONT_SLOTS];
    GlyphRange ranges[FONT_RANGES];
    int32_t rangeCount;
    int32_t nextSlot;
    AltAtlas* alts;
    int32_t altCount, altCapacity;
    ScratchArena* arena;
    Renderer* renderer;
    int32_t missReported, noRoomReported;
    FontFace text;
    FontFace icon;
    float lineScale;
};

struct FontView {
    Texture* texture;
    int32_t width, height;
    int32_t rows;  // the texture's height, which the glyphs' v coordinates are in
    float em, ascent, descent, lineGap;
    int32_t shelfX, shelfY, rowHeight;
    GlyphSlot* slots;
    GlyphRange* ranges;
    int32_t rangeCount;
    AltAtlas* alt;  // null for the base atlas
};

UiFont* fontNew();
float fontSetUiScale(UiFont* font, float scale);
void fontSetLineScale(UiFont* font, float scale);
bool fontBuild(Renderer* renderer, ScratchArena* arena, UiFont* font, const uint8_t* data, size_t size,
               const uint8_t* iconData, float pixelSize, size_t iconSize);
bool fontBuildText(Renderer* renderer, ScratchArena* arena, UiFont* font, const uint8_t* data, size_t size,
                   float pixelSize);
uint8_t* fontReadFile(ScratchArena* arena, const char* path, size_t* outSize);
bool fontLoadFiles(Renderer* renderer, ScratchArena* arena, UiFont* font, const char* path, const char* iconPath,
                   float pixelSize);
// The first readable of: <exe>/path, <exe>/../path, the two talvo/ folders
// of a source tree, then the path as given (an absolute path only as given).
bool resourcePathFind(const char* path, char* out, size_t outSize);
bool fontLoadDefault(Renderer* renderer, ScratchArena* arena, UiFont* font, const char* iconPath, float pixelSize);
float fontViewAt(UiFont* font, FontView* view, float zoom);
const GlyphSlot* fontGlyph(UiFont* font, FontView* view, int32_t codepoint);
const GlyphSlot* fontBaseGlyph(UiFont* font, int32_t codepoint);
float fontCodepointAdvance(UiFont* font, int32_t codepoint, float pixelSize);
void fontFree(UiFont* font);

// Fills view from the base atlas. fontGlyph keeps the atlas's packing cursor
// and texture current through any view of it, so a view needs no handing
// back; fontViewRefresh brings a view held across calls up to its atlas (a
// texture that grew is replaced).
void fontViewBase(UiFont* font, FontView* view);
void fontViewRefresh(UiFont* font, FontView* view);
// Whether the TrueType or CFF bytes hold a table directory, tables and glyph
// locations that lie inside them; fonts are outside input and the parser
// trusts its offsets.
bool fontDataSane(const uint8_t* data, size_t size);
// Test seam: atlas textures are made at their full height and never grow.
void fontSetFullPages(int full);
