#pragma once
// The theme: palette, palette variables, metrics, fonts, skins (forests of
// vector layers or nine-slice region skins), scene instances and free custom
// values. One plain record per UI context; the skin registry, the layer pool
// and the lookup table live on the heap and belong to it. Main thread only.
//
// Readers of a theme (skin drawing, controls, views) use: themeSkinFind for a
// skin by name, ThemeSkin.firstRoot and the SkinLayer links (firstChild,
// nextSibling) into Theme.layers, Theme.globals for metrics and
// Theme.palette[THEME_PAL_*] (or themePaletteIndex) for colours. Layer colours
// in ColorSlot are already resolved against the palette.
#include <cstddef>
#include <cstdint>

#include "ui/color.h"

constexpr int THEME_NAME_MAX = 32;
constexpr int THEME_PATH_MAX = 260;
constexpr int THEME_PALETTE_COUNT = 290;
constexpr int THEME_PALETTE_VARS_MAX = 64;
constexpr int THEME_VAR_NAME_MAX = 24;
constexpr int THEME_GLOBAL_COUNT = 65;   // metric keys
constexpr int THEME_GLOBAL_FLOATS = 67;  // spacing and padding are pairs
constexpr int THEME_CUSTOM_MAX = 64;
constexpr int THEME_CUSTOM_KEY_MAX = 96;
constexpr int THEME_CUSTOM_TEXT_MAX = 64;
constexpr int THEME_INSTANCES_MAX = 256;
constexpr int SKIN_NAME_MAX = 24;
constexpr int SKIN_BINDING_SLOTS = 7;
constexpr int SKIN_DEPTH_CAP = 1024;  // depth (ancestors) at most 1023
constexpr int SKIN_REGISTRY_FIRST = 32;
constexpr int SKIN_POOL_FIRST = 512;
constexpr int SKIN_LOOKUP_MIN = 64;

// Colour references of PaletteEntry and ColorSlot.
constexpr int32_t COLOR_REF_LITERAL = -2;
constexpr int32_t COLOR_REF_UNSET = -1;      // only while a file loads
constexpr int32_t COLOR_REF_ENTRY_BASE = -16;  // -16 - entry - 1024 * factor%
inline int32_t colorRefEntry(int entry, int percent) { return -16 - entry - 1024 * percent; }

struct PaletteVar {
    char name[THEME_VAR_NAME_MAX];
    ColorRgba color;
};

struct PaletteEntry {
    int32_t ref;
    float r, g, b, a;
};

struct ColorSlot {
    int32_t ref;
    float r, g, b, a;
};

// Metrics, field names as the file's keys. Order is the key order except that
// the flow_* trio precedes selection_ants_*.
struct ThemeGlobals {
    float rounding, border_width, spacing[2], padding[2], font_size, slider_thumb_width, knob_size,
        checkbox_size, progress_bar_height, seekbar_height, seekbar_thumb_width, textbox_width,
        textbox_pad_x, textbox_pad_y, caret_blink_rate, scrollbar_width, scrollbar_grab, scroll_step,
        scrollbar_thumb_min, scrollbar_buttons, key_repeat_delay, key_repeat_rate, tab_header_height,
        tab_hpad, tab_close_size, splitter_width, drag_preview_rounding, toolbar_button_size,
        drag_threshold, tooltip_delay, menu_min_width, menu_drop_shadow, menu_max_visible, popup_pad_y,
        text_line_scale, slice_border_width, slice_handle_size, statusbar_height, dock_min_panel,
        dock_max_panel, dock_splitter_grab, hit_slop, touch_target, touch_scale, slider_track_height,
        slider_thumb_half_base, slider_thumb_height, page_bar_height, page_bar_pill_width,
        page_bar_pill_height, page_bar_icon_size, app_bar_center_title, caption_scale, caption_tracking,
        page_bar_label_scale, touch_slop, swatch_size, color_strip_width, curve_editor_size,
        curve_point_size, flow_font_size, flow_line_spacing, flow_column_width, selection_ants_width,
        selection_ants_speed;
};
static_assert(sizeof(ThemeGlobals) == THEME_GLOBAL_FLOATS * sizeof(float), "metric layout");

enum ThemeCustomKind : int32_t {
    THEME_CUSTOM_COLOR = 0,
    THEME_CUSTOM_NUMBER = 1,
    THEME_CUSTOM_PAIR = 2,
    THEME_CUSTOM_INT = 3,
    THEME_CUSTOM_STRING = 4,
};

struct ThemeCustomValue {
    char key[THEME_CUSTOM_KEY_MAX];
    int32_t kind;
    ColorRgba colour;
    float number;
    float pair[2];
    int32_t integer;
    int32_t colourRef;
    char text[THEME_CUSTOM_TEXT_MAX];
    uint8_t used;
};

enum SkinLayerType : uint8_t {
    SKIN_LAYER_GROUP = 0,
    SKIN_LAYER_CIRCLE,
    SKIN_LAYER_ROUNDED_RECT,
    SKIN_LAYER_RING,
    SKIN_LAYER_ARC,
    SKIN_LAYER_CAPSULE,
    SKIN_LAYER_STAR_POLYGON,
    SKIN_LAYER_TEXT,
    SKIN_LAYER_GLYPH,
    SKIN_LAYER_TRIANGLE,
    SKIN_LAYER_TYPE_COUNT
};
enum SkinPaintKind : uint8_t {
    SKIN_PAINT_SOLID = 0,
    SKIN_PAINT_LINEAR_GRADIENT,
    SKIN_PAINT_RINGS,
    SKIN_PAINT_NOISE,
    SKIN_PAINT_GRAIN,
    SKIN_PAINT_KIND_COUNT
};
enum SkinEffectKind : uint8_t {
    SKIN_EFFECT_NONE = 0,
    SKIN_EFFECT_SHADOW,
    SKIN_EFFECT_GLOW,
    SKIN_EFFECT_INNER_SHADOW,
    SKIN_EFFECT_KIND_COUNT
};
enum SkinMetricRef : uint8_t { SKIN_REF_NONE = 0, SKIN_REF_ROUNDING, SKIN_REF_BORDER_WIDTH, SKIN_REF_COUNT };
enum SkinAlign : uint8_t { SKIN_ALIGN_CENTER = 0, SKIN_ALIGN_LEFT, SKIN_ALIGN_RIGHT, SKIN_ALIGN_COUNT };
enum SkinStateBits : uint8_t {
    SKIN_STATE_NORMAL = 1,
    SKIN_STATE_HOVER = 2,
    SKIN_STATE_ACTIVE = 4,
    SKIN_STATE_DISABLED = 8,
    SKIN_STATE_FOCUSED = 16,
    SKIN_STATE_SELECTED = 32,
};
constexpr int SKIN_STATE_COUNT = 6;
enum SkinBindingSlot : int {
    SKIN_BIND_ROTATION = 0,
    SKIN_BIND_SWEEP,
    SKIN_BIND_FILL_HEIGHT,
    SKIN_BIND_OFFSET_X,
    SKIN_BIND_OFFSET_Y,
    SKIN_BIND_OPACITY,
    SKIN_BIND_FILL_WIDTH,
};
enum SkinBindingKind : int32_t {
    SKIN_BINDING_NONE = 0,
    SKIN_BINDING_VALUE,
    SKIN_BINDING_VALUE_ANGLE,
    SKIN_BINDING_INVERSE,
    SKIN_BINDING_MOD_DEPTH,
    SKIN_BINDING_MOD_VALUE,
    SKIN_BINDING_KIND_COUNT
};

struct SkinBinding {
    int32_t kind;
    float scale;
};

struct SkinPaint {
    ColorSlot color, color2, mid, mid2;
    float midAt, mid2At;
    float noiseScale, noiseRoughness;
    int32_t noiseSeed, noiseOctaves;
    uint8_t kind;
    uint8_t set;
    uint8_t colorSet, color2Set;
    uint8_t midCount;
};

struct SkinLayer {
    SkinPaint fill;
    SkinPaint stroke;
    ColorSlot effectColor;
    float effectBlur;
    float effectSpread, effectOffsetX, effectOffsetY;
    uint8_t effect;
    uint8_t effectSet;
    uint8_t effectColorSet;
    SkinBinding bindings[SKIN_BINDING_SLOTS];
    float x, y;
    float size, w, h, inner, outer;
    float points;
    float thickness;
    float startAngle, sweep;
    float strokeWidth;
    float radiusPx, radiusScale;
    float xPx, yPx, wPx, hPx;
    int32_t codepoint;
    float gradientAngle;
    float taper;
    int32_t firstChild;
    int32_t childCount;
    int32_t nextSibling;
    uint8_t type;
    uint8_t states;
    uint8_t pinned, fit;
    uint8_t visible;
    uint8_t drawFlag;
    uint8_t radiusRef, strokeRef;
    uint8_t xySet;
    uint8_t align;
    int32_t parent;
    char name[SKIN_NAME_MAX];
};

struct SkinRegion {
    float corner_tl, corner_tr, corner_br, corner_bl;
    float border_left, border_top, border_right, border_bottom;
    uint8_t edge_top, edge_bottom, edge_left, edge_right;  // 0 stretch, 1 tile
    float cell_width, cell_height;
};

struct ThemeSkin {
    char name[SKIN_NAME_MAX];
    SkinRegion region;
    int32_t firstRoot;
    int32_t rootCount;
    int32_t layerCount;
    uint8_t isRegion;
    uint8_t hasText;
};

struct SkinLookupSlot {
    uint32_t hash;
    int16_t indexPlusOne;
    char name[SKIN_NAME_MAX];
};

struct ThemeInstance {
    char type[SKIN_NAME_MAX];
    float x, y, w, h, value;
    uint8_t visible;
    uint8_t locked;
    uint16_t group;
    char name[SKIN_NAME_MAX];
};

struct Theme {
    char name[THEME_NAME_MAX];
    char dir[THEME_PATH_MAX];
    int32_t paletteVarCount;
    PaletteVar paletteVars[THEME_PALETTE_VARS_MAX];
    ThemeGlobals globals;
    PaletteEntry palette[THEME_PALETTE_COUNT];
    char fontDefault[THEME_PATH_MAX], fontIcons[THEME_PATH_MAX], fontBold[THEME_PATH_MAX],
        fontItalic[THEME_PATH_MAX], fontBoldItalic[THEME_PATH_MAX], fontMono[THEME_PATH_MAX];
    float fontSize;
    int32_t customCount;
    ThemeCustomValue custom[THEME_CUSTOM_MAX];
    int32_t skinCount, skinCapacity;
    ThemeSkin* skins;
    int32_t layerCount, layerCapacity;
    SkinLayer* layers;
    int32_t lookupSlots;
    SkinLookupSlot* lookup;
    int32_t instanceCount;
    ThemeInstance instances[THEME_INSTANCES_MAX];
    uint8_t paletteSet[(THEME_PALETTE_COUNT + 7) / 8];
    uint8_t globalSet[(THEME_GLOBAL_COUNT + 7) / 8];
    uint8_t fontSet;  // bit 0 default, 1 icons, 2 size, 3 any face
};

constexpr uint8_t THEME_FONT_SET_DEFAULT = 1;
constexpr uint8_t THEME_FONT_SET_ICONS = 2;
constexpr uint8_t THEME_FONT_SET_SIZE = 4;
constexpr uint8_t THEME_FONT_SET_FACES = 8;

// ---- name tables ----
const char* themePaletteName(int index);       // "" out of range
int themePaletteIndex(const char* fullName);   // -1 when unknown
int themePaletteCount();
int themeGlobalCount();
const char* themeGlobalName(int index);        // "" out of range
int themeGlobalArity(int index);               // 2 for spacing and padding
int themeGlobalIndex(const char* name);        // -1 when unknown
int themeGlobalPlace(int index);               // float index inside ThemeGlobals, -1 out of range
const char* skinLayerTypeName(int type);
const char* skinPaintKindName(int kind);
const char* skinEffectName(int kind);
const char* skinMetricRefName(int ref);
const char* skinAlignName(int align);
const char* skinStateName(int bit);           // bit 0..5
const char* skinBindingSlotName(int slot);
const char* skinBindingKindName(int kind);
int skinBindingLegalMask(int slot);
// A value out of range of these enumerations gives "" (mask 0).

// ---- lifecycle ----
void themeReset(Theme* theme);
void themeLoadBuiltinSkins(Theme* theme);
void themeFree(Theme* theme);
void themeResolveRefs(Theme* theme);
Theme* themeNewDefault();  // heap record (free with themeFree, then free())
void themeRebuildSkinLookup(Theme* theme);
ThemeSkin* themeSkinFind(const Theme* theme, const char* name);
int themeSkinIndex(const Theme* theme, const char* name);  // registry index or -1
uint32_t themeNameHash(const char* name);

// Growth of the registry and the pool (doubling from 32 and 512); -1 with the
// growth error logged when the allocation fails.
int skinRegistryReserve(Theme* theme, int count);
int skinPoolReserve(Theme* theme, int count);
void skinLayerInit(SkinLayer* layer);
void themeAssign(Theme* dst, const Theme* src);
// The process-wide built-in theme, made on first use; null when that fails.
const Theme* themeBuiltin();

// Test seam: the Nth heap allocation of the theme modules from now fails
// (1 = the next one); 0 switches it off.
void themeSetAllocFailAt(int n);
void* themeRealloc(void* block, size_t bytes);

// ---- value accessors and palette variable editing ----
void paletteEntrySet(PaletteEntry* palette, int index, ColorRgba color, int32_t ref);
void paletteEntryGet(const PaletteEntry* palette, int index, ColorRgba* out);
PaletteEntry* themePaletteEntry(Theme* theme, int index);
void themePaletteSetColor(Theme* theme, int index, ColorRgba color);
void themePaletteBindVar(Theme* theme, int index, int var);
void themePaletteReset(Theme* theme, int index);
int themePaletteIsSet(const Theme* theme, int index);
float themeGlobalGet(const Theme* theme, int index, int component);
void themeGlobalSet(Theme* theme, int index, int component, float value);
int themePaletteVarCount(const Theme* theme);
const char* themePaletteVarName(const Theme* theme, int index);
ColorRgba* themePaletteVarColor(Theme* theme, int index);
int themePaletteVarFind(const Theme* theme, const char* name);  // index or -1
int themePaletteVarAdd(Theme* theme, const char* name, ColorRgba color);
int themePaletteVarRename(Theme* theme, int index, const char* name);
int themePaletteVarSetColor(Theme* theme, int index, ColorRgba color);
int themePaletteVarUseCount(const Theme* theme, int index);
int themePaletteVarRemove(Theme* theme, int index);
int themePaletteVarMerge(Theme* theme, int from, int into);
int themeCustomColor(const Theme* theme, const char* section, const char* key, ColorRgba* out);
int themeCustomNumber(const Theme* theme, const char* section, const char* key, float* out);
int themeCustomInt(const Theme* theme, const char* section, const char* key, int* out);
int themeCustomString(const Theme* theme, const char* section, const char* key, char* out, size_t size);
int themeCustomCount(const Theme* theme);
const char* themeCustomKey(const Theme* theme, int index);
int themeCustomKind(const Theme* theme, int index);
ColorRgba* themeCustomColorAt(Theme* theme, int index);
float themeCustomNumberGet(const Theme* theme, int index);
void themeCustomSetColor(Theme* theme, int index, ColorRgba color);
void themeCustomSetNumber(Theme* theme, int index, float value);
int themeInstanceCount(const Theme* theme);
ThemeInstance* themeInstanceAt(Theme* theme, int index);
ThemeInstance* themeInstanceAdd(Theme* theme);
void themeInstanceRemove(Theme* theme, int index);
void themeInstanceMove(Theme* theme, int from, int to);
int themeSkinCount(const Theme* theme);
ThemeSkin* themeSkinAt(Theme* theme, int index);
int themeLayerCount(const Theme* theme);
SkinLayer* themeLayerAt(Theme* theme, int index);
SkinLayer* themeSkinLayer(Theme* theme, const ThemeSkin* skin, int index);
// Loads path into a temporary theme and copies the requested parts (any out
// may be null); faces is four 512-byte paths (bold, italic, bold_italic,
// mono). 1 on success.
int themePeekFile(const char* path, PaletteEntry* palette, ThemeGlobals* globals, char* fontDefault,
                  size_t fontDefaultSize, char* fontIcons, size_t fontIconsSize, char (*faces)[512],
                  float* fontSize);

// Palette indexes that the framework's own drawing names directly.
enum ThemePaletteIndex : int {
    THEME_PAL_BUTTON_BG = 0,
    THEME_PAL_BUTTON_TEXT = 1,
    THEME_PAL_BUTTON_HOVER_BG = 2,
    THEME_PAL_BUTTON_ACTIVE_BG = 3,
    THEME_PAL_BUTTON_BORDER = 4,
    THEME_PAL_BUTTON_DISABLED_BG = 5,
    THEME_PAL_BUTTON_DISABLED_TEXT = 6,
    THEME_PAL_LABEL_TEXT = 7,
    THEME_PAL_LABEL_HEADING = 8,
    THEME_PAL_LABEL_CAPTION = 9,
    THEME_PAL_WINDOW_BG = 10,
    THEME_PAL_WINDOW_CLEAR = 11,
    THEME_PAL_WINDOW_TITLE_BG = 12,
    THEME_PAL_WINDOW_TITLE_TEXT = 13,
};
