#pragma once
// The launcher's drawing kit: per-window font sets, the five launcher
// colours, and the small drawing operations and widgets every launcher view
// shares. Main thread only, inside a window's frame. Rectangles are
// (x, y, width, height) in logical units; colours are four floats.
#include <cstddef>
#include <cstdint>

struct UiContext;
struct UiFont;
struct Renderer;
struct Texture;
struct CatalogGame;
struct LauncherApp;

constexpr int32_t FONT_SET_FACES = 10;
constexpr int32_t FONT_SET_SLOTS = 8;

// Face order of a FontSet; views pick faces by these indexes.
enum FontSetFace : int32_t {
    FACE_HERO = 0,
    FACE_TITLE = 1,
    FACE_SUBTITLE = 2,
    FACE_CAPTION = 3,
    FACE_BOLD = 4,
    FACE_BOLD_LARGE = 5,
    FACE_SMALL = 6,
    FACE_TINY = 7,
    FACE_BODY = 8,
    FACE_MONO = 9,
};

struct FontSet {
    UiFont* faces[FONT_SET_FACES];  // each may be null
    float baseLineHeight;           // what the set was built for
    float scale;
};

struct FontSetSlot {
    UiContext* ctx;
    FontSet set;
};

// The launcher colours of the window whose frame is being built.
struct ThemeColors {
    float accent[4];
    float highlight[4];
    float text[4];
    float textDim[4];
    float surface[4];
};

extern ThemeColors g_themeColors;

// ---- font sets and colours ----
void fontSetGet(UiContext* ctx, FontSet* set);
void fontSetFree(FontSet* set);
// The window's up-to-date set (a slot is made for a new window; with all
// slots taken, slot 0's set as it stands).
FontSet* fontSetFor(UiContext* ctx);
// A face of the window's set, else the window's base font.
UiFont* fontSetFace(UiContext* ctx, int32_t face);
// Frees the font set of one window (closing it) or of every window (shutdown).
void fontSetFreeFor(UiContext* ctx);
void fontSetFreeAll();
void themeColorsGet(UiContext* ctx);

// ---- drawing operations ----
float uiTextDraw(UiContext* ctx, UiFont* font, const char* text, const float colour[4], float x, float bandY,
                 float bandHeight);
void uiBadgeDraw(UiContext* ctx, int32_t count, const float rect[4]);
void coverDraw(Renderer* r, Texture* texture, const float rect[4], float alpha);
void uiLabelCentered(UiContext* ctx, const char* text, const float rect[4]);
bool uiRowButton(UiContext* ctx, LauncherApp* launcher, const char* skin, const char* label, const float colour[4],
                 bool enabled, const float rect[4], bool caps);
// A 20-unit band across the width with a hairline under it and the caption
// upper-cased.
void sectionBandDraw(UiContext* ctx, const char* caption, float x, float y, float width);
// A message near the column top in the text colour, the detail (may be
// null) below it.
void columnMessageDraw(UiContext* ctx, const char* message, const char* detail, const float rect[4]);

// ---- widgets ----
void buttonDraw(UiContext* ctx, LauncherApp* launcher, const char* text, float x, float y, float w, float h,
                float progress);
// The chevron control; the home carousel's is 40 x 72, the top bar's back and
// forward buttons 34 x 34.
bool chevronButton(UiContext* ctx, const char* id, int32_t direction, bool enabled, float x, float y, float w,
                   float h);
bool arrowButton(UiContext* ctx, const char* id, int32_t direction, bool enabled, float x, float y, float w, float h);
bool iconButton(UiContext* ctx, LauncherApp* launcher, const char* id, int32_t glyph, const char* tooltip,
                bool enabled, float x, float y, float w, float h);
void iconGlyphDraw(Renderer* r, int32_t glyph, const float colour[4], float cx, float cy, float size);
void textureDrawFitted(Renderer* r, Texture* texture, float x, float y, float w, float h);
float captionDraw(UiContext* ctx, const char* caption, const char* value, float x, float y, float h);
void textCapitalize(const char* text, char* out, size_t size);
void sizeText(uint64_t bytes, char* out, size_t size);
void playerCountText(const CatalogGame* game, char out[64]);
const char* languageName(const char* code);
