#pragma once
// Skin drawing: a control names a skin of the theme and gives it a
// rectangle, up to three values and state bits; region skins draw as nine
// part skins, layered skins through the layer painter. Main thread only.
#include <cstdint>

#include "ui/painter.h"

struct Renderer;
struct Theme;
struct ThemeSkin;
struct UiFont;

// What skin drawing takes from a window's UI context: the renderer, the skin
// theme (the context's theme unless replaced), the base font, whether a
// measure pass runs, and the two layer-geometry hooks. The UI context keeps
// one and passes it.
struct SkinContext {
    Renderer* renderer;
    const Theme* theme;
    UiFont* font;
    int32_t measuring;
    SkinLayerHook layerHook;
    void* layerHookData;
    SkinShapeHook shapeHook;
    void* shapeHookData;
};

struct SkinDrawParams {
    float x, y, w, h;  // logical units
    float value, value2, value3;
    int32_t state;  // SkinStateBits, low byte; 0 means normal
    const char* text;
    float textScale;  // 0.0001 or less means 1
};

// The skin of a name through the theme's lookup table, or null.
const ThemeSkin* skinLookup(const Theme* theme, const char* name);
bool skinDraw(SkinContext* ctx, const char* name, const SkinDrawParams* params);
bool skinHasText(const SkinContext* ctx, const char* name);
void regionSkinDraw(SkinContext* ctx, const ThemeSkin* skin, const SkinDrawRecord* record);
void regionPartDraw(SkinContext* ctx, const ThemeSkin* skin, const char* suffix, const SkinDrawRecord* record,
                    float x, float y, float w, float h);
void contextSetLayerHook(SkinContext* ctx, SkinLayerHook hook, void* userData);
void contextSetShapeHook(SkinContext* ctx, SkinShapeHook hook, void* userData);
