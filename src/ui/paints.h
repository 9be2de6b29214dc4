#pragma once
// Layer paints and effects: colours under a layer's opacity, gradient stops
// and bands, convex polygon fills, the outline and stroke of a turned rounded
// rectangle, raster effects, and the noise and grain overlays.
// Main thread only.
#include <cstdint>

#include "ui/painter.h"

struct Renderer;
struct Texture;
struct SkinLayer;
struct ColorSlot;
struct ShapeEffect;

constexpr int SKIN_GRADIENT_BANDS = 3;
constexpr int SKIN_NOISE_CACHE = 4;
constexpr int SKIN_NOISE_SIZE = 128;

struct GradientBand {
    float colA[4], colB[4];
    float axis[4];  // x0, y0, x1, y1 in screen space
    float clip[4];  // x, y, w, h
    int32_t clipped;
};

struct NoiseTexture {
    Renderer* renderer;
    Texture* texture;
    float scale, roughness;
    int32_t seed, octaves;
};

void skinPaintColor(const SkinLayer* layer, const ColorSlot* slot, const SkinDrawRecord* record, float out[4]);
int skinGradientBands(const SkinLayer* layer, const SkinDrawRecord* record, const float first[4], const float axis[4],
                      GradientBand bands[SKIN_GRADIENT_BANDS]);
void skinGradientAxisBox(const SkinTransform& t, float axis[4], float x, float y, float halfW, float halfH,
                         float gradientAngle, float rotation);
void skinGradientAxisVertical(const SkinTransform& t, float axis[4], float x, float y, float r);
void skinFillPolygon(Renderer* r, const float* points, int count, const float colA[4], const float colB[4],
                     const float axis[4], float cx, float cy, int mode);
int skinRoundRectOutline(const SkinTransform& t, float points[2 * SKIN_ROUND_RECT_POINTS], float cx, float cy,
                         float halfW, float halfH, float radius, float rotation);
void skinStrokeRoundRect(Renderer* r, const float paint[4], float cx, float cy, float halfW, float halfH,
                         float radius, float rotation, float width);
void skinLayerEffect(Renderer* r, const SkinLayer* layer, const SkinDrawRecord* record, const ShapeEffect* shape);
void skinNoiseFill(Renderer* r, const SkinLayer* layer, float x, float y, float w, float h, float radius);

// Destroys the cached noise textures that belong to a renderer. The owner of
// a renderer calls it before rendererDestroy; the cache otherwise keeps
// textures, and a pointer, of a renderer that is gone.
void skinNoisePurge(Renderer* r);
// Test view of the cache: the number of live entries, and of them the ones
// that belong to r when r is given.
int skinNoiseCached(const Renderer* r);
