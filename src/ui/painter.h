#pragma once
// The layer painter: walks a layered skin's tree and turns each layer into
// renderer shapes, text and effects. Layer sizes are fractions of the drawn
// rectangle. Main thread only.
#include <cstdint>

struct Renderer;
struct UiFont;
struct Theme;
struct ThemeGlobals;
struct SkinLayer;

constexpr int SKIN_CIRCLE_POINTS = 40;
constexpr int SKIN_ROUND_RECT_POINTS = 28;
constexpr int SKIN_STAR_POINTS_MAX = 64;

// hook(userData, layer index, cx, cy, half width, half height)
using SkinShapeHook = void (*)(void* userData, int32_t layer, float cx, float cy, float halfW, float halfH);
// hook(userData, layer index, is-group, cx, cy, extent)
using SkinLayerHook = void (*)(void* userData, int32_t layer, int32_t isGroup, float cx, float cy, float extent);

// The draw of one skin as the painter sees it.
struct SkinDrawRecord {
    float x, y, w, h;
    float value, value2, value3;  // clamped to 0..1
    float textScale;
    uint8_t state;
    UiFont* font;
    const ThemeGlobals* globals;
    const char* text;
    SkinLayerHook layerHook;
    void* layerHookData;
    SkinShapeHook shapeHook;
    void* shapeHookData;
};

// Similarity transform: (x, y) -> (a x - b y + tx, b x + a y + ty).
struct SkinTransform {
    float a, b, tx, ty;
};

constexpr SkinTransform SKIN_TRANSFORM_IDENTITY = {1, 0, 0, 0};

inline void skinTransformApply(const SkinTransform& t, float x, float y, float* ox, float* oy) {
    *ox = t.a * x - t.b * y + t.tx;
    *oy = t.b * x + t.a * y + t.ty;
}

// A binding slot's value; false when the slot is unused. Factor slots (sweep,
// fill_height, fill_width, opacity) come out clamped to 0..1.
bool skinBindingValue(const SkinLayer* layer, int slot, const SkinDrawRecord* record, float* out);

void skinDrawLayers(Renderer* r, const Theme* theme, int32_t first, const SkinTransform& transform,
                    const SkinDrawRecord* record, int depth);
void skinLayerDraw(Renderer* r, const SkinLayer* layer, const SkinTransform& transform, const SkinDrawRecord* record,
                   int32_t index);
