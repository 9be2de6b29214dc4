#pragma once
// A run of frames drawn twice, by a renderer that marks the background and
// by one that draws every frame from scratch, compared pixel for pixel after
// each frame, with every change that must make the kept background stale
// somewhere in the run. Shared by the one-thread and the worker-pool tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"

namespace bgscript {

// Where the frame marks its background.
enum Mark : int32_t {
    MARK_NONE = 0,
    MARK_AFTER_BACKDROP = 1,  // after the gradient, the picture and the glow
    MARK_AFTER_FIRST_FG = 2,  // one (unmoving) foreground shape later
    MARK_BEFORE_GLOW = 3,     // a shorter background
};

struct Scene {
    int32_t width = 96, height = 70;
    float scale = 1.0f;
    float clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    float glow[4] = {1.0f, 0.6f, 0.2f, 0.45f};
    int32_t mark = MARK_AFTER_BACKDROP;
    int32_t backdropLayer = 0;  // the background's layer
    float fgOffset = 0;         // the foreground moves every frame
    int32_t overflow = 0;       // 1 fills the shape stream after the mark, 2 before it
    float baseAlpha = 1.0f;     // below 1 the clear shows through the gradient
};

// The textures of one renderer: the backdrop's picture and the foreground's.
struct Pictures {
    Texture* backdrop = nullptr;
    Texture* fg = nullptr;
};

inline std::vector<uint8_t> picturePixels(int32_t w, int32_t h, uint32_t seed) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < px.size(); i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        px[i] = (uint8_t)(x >> 7);
    }
    for (size_t i = 3; i < px.size(); i += 8) px[i] = 255;  // some opaque texels, some translucent
    return px;
}

// Enough tiny shapes to fill the shape stream once, so the frame is drawn in
// two batches.
inline void overflowShapes(Renderer* r) {
    const float dot[4] = {0.9f, 0.9f, 0.1f, 0.5f};
    const int32_t rects = RENDERER_SHAPE_VERTICES / 6 + 40;
    for (int32_t i = 0; i < rects; i++) rendererFillRect(r, dot, (float)(i % 60) + 0.25f, (float)(i % 40), 0.5f, 0.5f);
}

inline void drawScene(Renderer* r, const Scene& s, const Pictures& p, bool marks) {
    rendererBeginFrame(r, s.width, s.height, s.clear, s.scale);
    const float W = (float)s.width / s.scale, H = (float)s.height / s.scale;
    const float top[4] = {0.05f, 0.1f, 0.2f, s.baseAlpha}, bottom[4] = {0.3f, 0.1f, 0.4f, s.baseAlpha};
    const float none[4] = {s.glow[0], s.glow[1], s.glow[2], 0};
    const float tint[4] = {1, 1, 1, 0.8f};
    if (s.overflow == 2) overflowShapes(r);
    if (s.backdropLayer) drawLayerBegin(r, (uint32_t)s.backdropLayer, 0, 0, W, H);
    // The backdrop: an opaque gradient over the whole frame, a translucent
    // picture, a translucent glow.
    rendererGradientRect(r, top, bottom, 0, 0, W, H, 0, 0, 0, H);
    rendererDrawTexture(r, p.backdrop, tint, W * 0.55f, H * 0.5f, W * 0.4f, H * 0.45f, 0, 0, 1, 1);
    if (marks && s.mark == MARK_BEFORE_GLOW) rendererBackgroundEnd(r);
    rendererRadialGradient(r, s.glow, none, W * 0.3f, H * 0.4f, 2, W * 0.5f);
    if (s.backdropLayer) drawLayerEnd(r);
    if (marks && s.mark == MARK_AFTER_BACKDROP) rendererBackgroundEnd(r);
    // The foreground's shapes would join the glow's span but for the mark,
    // and the moving ones would make the background differ every frame.
    const float pane[4] = {0.9f, 0.9f, 1.0f, 0.35f};
    rendererFillRect(r, pane, 4, 6, W * 0.5f, H * 0.3f);
    if (marks && s.mark == MARK_AFTER_FIRST_FG) rendererBackgroundEnd(r);
    const float row[4] = {0.2f, 1.0f, 0.4f, 0.6f};
    rendererFillRoundRect(r, row, 8, 10 + s.fgOffset, W * 0.6f, 9, 3);
    rendererDrawTexture(r, p.fg, tint, 20 + s.fgOffset, H * 0.6f, 17, 13, 0, 0, 1, 1);
    if (s.overflow == 1) overflowShapes(r);
    drawLayerBegin(r, 1, 0, 0, W, H);
    const float over[4] = {0, 0, 0, 0.4f};
    rendererFillRect(r, over, W * 0.7f, 2, 10, H - 4);
    drawLayerEnd(r);
    rendererEndFrame(r);
}

// What changes before a step's frame, in both renderers alike.
enum Change : int32_t {
    CHANGE_NONE = 0,
    CHANGE_GLOW,             // a background span's colour
    CHANGE_BACKDROP_PIXELS,  // the background's picture updated
    CHANGE_FG_PIXELS,        // only the foreground's picture updated
    CHANGE_BACKDROP_REPLACE, // the background's picture destroyed and made anew
    CHANGE_BACKDROP_FILTER,
    CHANGE_BACKDROP_WRAP,
    CHANGE_CLEAR,
    CHANGE_SIZE,
    CHANGE_SCALE,
    CHANGE_NO_MARK,
    CHANGE_MARK_BACK,        // the mark as at the start
    CHANGE_MARK_LATER,
    CHANGE_MARK_EARLIER,
    CHANGE_LAYER_UP,         // the background above the foreground's layer
    CHANGE_LAYER_BACK,
    CHANGE_OVERFLOW_AFTER,
    CHANGE_OVERFLOW_BEFORE,
    CHANGE_OVERFLOW_OFF,
};

struct Step {
    int32_t change;
    bool reused;  // the frame starts from the kept background
};

// Every stale-making change is followed by a frame that must reuse again,
// so a background that is never reused cannot pass.
inline const std::vector<Step>& steps() {
    static const std::vector<Step> all = {
        {CHANGE_NONE, false},            {CHANGE_NONE, true},
        {CHANGE_NONE, true},             {CHANGE_GLOW, false},
        {CHANGE_NONE, true},             {CHANGE_BACKDROP_PIXELS, false},
        {CHANGE_NONE, true},             {CHANGE_FG_PIXELS, true},
        {CHANGE_BACKDROP_REPLACE, false}, {CHANGE_NONE, true},
        {CHANGE_BACKDROP_FILTER, false}, {CHANGE_NONE, true},
        {CHANGE_BACKDROP_WRAP, false},   {CHANGE_NONE, true},
        {CHANGE_CLEAR, false},           {CHANGE_NONE, true},
        {CHANGE_SIZE, false},            {CHANGE_NONE, true},
        {CHANGE_SCALE, false},           {CHANGE_NONE, true},
        {CHANGE_NO_MARK, false},         {CHANGE_NONE, false},
        {CHANGE_MARK_BACK, false},       {CHANGE_NONE, true},
        {CHANGE_MARK_LATER, false},      {CHANGE_NONE, true},
        {CHANGE_MARK_EARLIER, false},    {CHANGE_NONE, true},
        {CHANGE_MARK_BACK, false},       {CHANGE_NONE, true},
        {CHANGE_LAYER_UP, false},        {CHANGE_NONE, false},
        {CHANGE_LAYER_BACK, false},      {CHANGE_NONE, true},
        {CHANGE_OVERFLOW_AFTER, true},   {CHANGE_NONE, true},
        {CHANGE_OVERFLOW_BEFORE, false}, {CHANGE_NONE, false},
        {CHANGE_OVERFLOW_OFF, false},    {CHANGE_NONE, true},
    };
    return all;
}

inline void applyChange(Renderer* r, Pictures& p, Scene& s, int32_t change, int32_t step) {
    switch (change) {
        case CHANGE_GLOW: s.glow[1] = 0.3f; break;
        case CHANGE_BACKDROP_PIXELS: {
            std::vector<uint8_t> px = picturePixels(4, 4, 100 + (uint32_t)step);
            textureUpdate(p.backdrop, 1, 1, 4, 4, px.data(), 0);
            break;
        }
        case CHANGE_FG_PIXELS: {
            std::vector<uint8_t> px = picturePixels(3, 3, 200 + (uint32_t)step);
            textureUpdate(p.fg, 0, 0, 3, 3, px.data(), 0);
            break;
        }
        case CHANGE_BACKDROP_REPLACE: {
            // The slot comes back with other pixels of the same size.
            textureDestroy(p.backdrop);
            std::vector<uint8_t> px = picturePixels(8, 6, 300 + (uint32_t)step);
            p.backdrop = textureCreate(r, 8, 6, px.data(), 1);
            break;
        }
        case CHANGE_BACKDROP_FILTER: textureSetFilter(p.backdrop, 0); break;
        case CHANGE_BACKDROP_WRAP: textureSetWrap(p.backdrop, 1); break;
        case CHANGE_CLEAR: s.clear[0] = 0.6f; break;
        case CHANGE_SIZE: s.width = 81, s.height = 77; break;
        case CHANGE_SCALE: s.scale = 1.5f; break;
        case CHANGE_NO_MARK: s.mark = MARK_NONE; break;
        case CHANGE_MARK_BACK: s.mark = MARK_AFTER_BACKDROP; break;
        case CHANGE_MARK_LATER: s.mark = MARK_AFTER_FIRST_FG; break;
        case CHANGE_MARK_EARLIER: s.mark = MARK_BEFORE_GLOW; break;
        case CHANGE_LAYER_UP: s.backdropLayer = 2; break;
        case CHANGE_LAYER_BACK: s.backdropLayer = 0; break;
        case CHANGE_OVERFLOW_AFTER: s.overflow = 1; break;
        case CHANGE_OVERFLOW_BEFORE: s.overflow = 2; break;
        case CHANGE_OVERFLOW_OFF: s.overflow = 0; break;
        default: break;
    }
}

struct Side {
    Renderer* r = nullptr;
    Pictures p;
    Scene s;
};

inline bool sideMake(Side* side) {
    side->r = rendererCreateDeferred();
    if (!side->r) return false;
    std::vector<uint8_t> a = picturePixels(8, 6, 1), b = picturePixels(5, 5, 2);
    side->p.backdrop = textureCreate(side->r, 8, 6, a.data(), 1);
    side->p.fg = textureCreate(side->r, 5, 5, b.data(), 1);
    return side->p.backdrop && side->p.fg;
}

inline void sideFree(Side* side) {
    textureDestroy(side->p.backdrop);
    textureDestroy(side->p.fg);
    rendererDestroy(side->r);
}

inline SoftTarget* targetOf(const Side& side) { return gpuSoftTarget(side.r->gpu); }

// Index of the first pixel that differs, or -1.
inline int64_t firstDifference(const SoftTarget* a, const SoftTarget* b) {
    if (!a->pixels || !b->pixels || a->width != b->width || a->height != b->height) return 0;
    const size_t n = (size_t)a->width * a->height;
    for (size_t i = 0; i < n; i++)
        if (a->pixels[i] != b->pixels[i]) return (int64_t)i;
    return -1;
}

// The whole run for one worker count (set by the caller before the
// renderers are made): kept and from-scratch frames equal at every step,
// and the kept background reused exactly where the table says. An opaque
// gradient covers every pixel (the clear is skipped under it); through a
// translucent one a background drawn twice, or not at all, would show.
inline void runScript(const std::string& label, float baseAlpha) {
    Side kept, plain;
    ASSERT_TRUE(sideMake(&kept));
    ASSERT_TRUE(sideMake(&plain));
    kept.s.baseAlpha = plain.s.baseAlpha = baseAlpha;
    int32_t hits = 0;
    for (size_t i = 0; i < steps().size(); i++) {
        const Step& step = steps()[i];
        applyChange(kept.r, kept.p, kept.s, step.change, (int32_t)i);
        applyChange(plain.r, plain.p, plain.s, step.change, (int32_t)i);
        kept.s.fgOffset = plain.s.fgOffset = (float)(i % 7) * 1.5f;
        drawScene(kept.r, kept.s, kept.p, true);
        drawScene(plain.r, plain.s, plain.p, false);
        SoftTarget* a = targetOf(kept);
        SoftTarget* b = targetOf(plain);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        const int64_t at = firstDifference(a, b);
        EXPECT_EQ(at, -1) << label << ": step " << i << " (change " << step.change << ") differs at pixel " << at
                          << ": " << std::hex << (at >= 0 && a->pixels ? a->pixels[at] : 0) << " vs "
                          << (at >= 0 && b->pixels ? b->pixels[at] : 0);
        if (step.reused) hits++;
        EXPECT_EQ(a->backgroundHits, hits) << label << ": step " << i << " (change " << step.change << ")";
        hits = a->backgroundHits;
        EXPECT_EQ(b->keptPixels, nullptr) << label << ": kept without a mark";
        EXPECT_EQ(b->backgroundHits, 0) << label;
    }
    // One buffer of the frame's size.
    SoftTarget* a = targetOf(kept);
    EXPECT_NE(a->keptPixels, nullptr);
    EXPECT_EQ(a->keptWidth, kept.s.width);
    EXPECT_EQ(a->keptHeight, kept.s.height);
    sideFree(&kept);
    sideFree(&plain);
}

}  // namespace bgscript
