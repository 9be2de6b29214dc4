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

// A user row of the online sessions panel and the chat window's people list.
struct SessionRow {
    int32_t id;                 // pushed on the id stack for the row's controls
    const char* name;
    const char* avatarUrl;      // may be null or empty
    const char* status;
    const float* statusColour;  // may be null
    int32_t statusFollowsBadge;
    int32_t badgeCount;
    int32_t canJoin;            // shows the Join button
    int32_t selected;
};

struct SessionRowResult {
    int32_t rowClicked;
    int32_t joinClicked;
    int32_t faceClicked;
};

// ---- font sets and colours ----
void fontSetGet(UiContext* ctx, FontSet* set);
void fontSetFree(FontSet* set);
// The window's up-to-date set (a slot is made for a new window; with all
// slots taken, slot 0's set as it stands).
FontSet* fontSetFor(UiContext* ctx);
// A face of the window's set, else the window's base font.
UiFont* fontSetFace(UiContext* ctx, int32_t face);
// Frees the font set of one window (closing it, before its context goes) or
// of every window (shutdown, before the contexts go).
void fontSetFreeFor(UiContext* ctx);
void fontSetFreeAll();
void themeColorsGet(UiContext* ctx);

// The window theme's padding and spacing (the framework's defaults when the
// theme sets none).
float padX(UiContext* ctx);
float padY(UiContext* ctx);
float spaceX(UiContext* ctx);
float spaceY(UiContext* ctx);

// ---- drawing operations ----
// A theme skin over a rectangle in a state (SkinStateBits); nothing where
// the theme lacks it.
void skinBox(UiContext* ctx, const char* name, float x, float y, float w, float h, int32_t state);
// A launcher button skin in a state (SkinStateBits); where the theme lacks
// it, a box in the framework's button colours.
void kitButtonSkin(UiContext* ctx, const char* skin, const float rect[4], int32_t state);
float uiTextDraw(UiContext* ctx, UiFont* font, const char* text, const float colour[4], float x, float bandY,
                 float bandHeight);
void uiBadgeDraw(UiContext* ctx, int32_t count, const float rect[4]);
void coverDraw(Renderer* r, Texture* texture, const float rect[4], float alpha);
void uiLabelCentered(UiContext* ctx, const char* text, const float rect[4]);
bool uiRowButton(UiContext* ctx, LauncherApp* launcher, const char* skin, const char* label, const float colour[4],
                 bool enabled, const float rect[4], bool caps);
// A user row with picture, two lines, badge and, when joinable, a Join button.
SessionRowResult sessionRowDraw(UiContext* ctx, const SessionRow* row, const float rect[4]);
// A compact player row; the outputs are written only by the parts that exist
// (row clicked when interactive, remove clicked when removable).
void personRowDraw(UiContext* ctx, int32_t id, const char* name, const char* subtitle, bool selected,
                   int32_t badgeCount, const float rect[4], bool interactive, bool removable, bool* rowClicked,
                   bool* removeClicked);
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
