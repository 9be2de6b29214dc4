#pragma once
// A launcher-like scene (gradient background, shadowed cards with cover
// pictures, rows of text-sized quads) that the GPU benchmarks draw on each
// backend and on the processor's path, so their frame times compare.
#include <cstdint>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"

constexpr int SCENE_WIDTH = 1280, SCENE_HEIGHT = 800;
constexpr int SCENE_CARDS = 18, SCENE_GLYPHS = 600, SCENE_COVER = 128;

// SCENE_COVER square RGBA pixels; the glyph texture reads its first 16x16.
inline std::vector<uint8_t> sceneCoverPixels() {
    std::vector<uint8_t> p((size_t)SCENE_COVER * SCENE_COVER * 4);
    for (int y = 0; y < SCENE_COVER; y++)
        for (int x = 0; x < SCENE_COVER; x++) {
            uint8_t* o = &p[((size_t)y * SCENE_COVER + x) * 4];
            o[0] = (uint8_t)(x * 2), o[1] = (uint8_t)(y * 2), o[2] = (uint8_t)((x ^ y) * 2), o[3] = 255;
        }
    return p;
}

// Draws the scene into the frame begun on r.
inline void sceneDraw(Renderer* r, Texture* cover, Texture* glyphs) {
    const float top[4] = {0.08f, 0.1f, 0.16f, 1}, bottom[4] = {0.02f, 0.02f, 0.05f, 1};
    rendererGradientRect(r, top, bottom, 0, 0, SCENE_WIDTH, SCENE_HEIGHT, 0, 0, 0, SCENE_HEIGHT);
    const float shadow[4] = {0, 0, 0, 0.6f}, card[4] = {0.16f, 0.18f, 0.24f, 1}, white[4] = {1, 1, 1, 1};
    for (int i = 0; i < SCENE_CARDS; i++) {
        float x = 40 + (i % 6) * 200.0f, y = 80 + (i / 6) * 230.0f;
        ShapeEffect e{};
        e.colour = shadow;
        e.blur = 8;
        e.offsetY = 4;
        e.kind = SHAPE_ROUNDED_BOX;
        e.geometry[0] = x + 90, e.geometry[1] = y + 105, e.geometry[2] = 90, e.geometry[3] = 105, e.geometry[4] = 10;
        rendererEffect(r, &e);
        rendererFillRoundRect(r, card, x, y, 180, 210, 10);
        rendererDrawTexture(r, cover, white, x + 10, y + 10, 160, 150, 0, 0, 1, 1);
    }
    const float text[4] = {0.9f, 0.9f, 0.95f, 1};
    for (int i = 0; i < SCENE_GLYPHS; i++) {
        float x = 40 + (i % 100) * 12.0f, y = 20 + (i / 100) * 4.0f;
        rendererDrawTexture(r, glyphs, text, x, y, 8, 12, 0, 0, 1, 1);
    }
}
