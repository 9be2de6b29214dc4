// Runs of triangles with the same attributes (fan wedges, rectangle halves,
// one shape drawn again) are painted row by row with touching spans joined:
// against the plain per-triangle loops over the same random destination,
// every scene must give the same bytes, overlaps painted as often as the
// triangles cover them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "pixel_compare.h"

namespace {

struct Rng : RasterRng {
    using RasterRng::RasterRng;
    void colour(float c[4], float alphaLo, float alphaHi) {
        for (int i = 0; i < 3; i++) c[i] = real(0, 1);
        c[3] = real(alphaLo, alphaHi);
    }
};

enum RunScene {
    RADIAL_BACKDROP,   // wide faint glows centred off the target, as the backdrop lays them
    RADIAL_RINGS,      // rings: two triangles a segment, past one run's capacity
    OVERLAPPING_FAN,   // a fan winding round twice: every pixel covered twice
    SAME_SHAPE_TWICE,  // one translucent shape drawn twice in a row
    TOUCHING_RECTS,    // rectangles of one colour edge to edge and overlapping
    ROUND_RECTS,       // rounded rectangles and circles, flat and translucent
    LINEAR_RECTS,      // gradient rectangles along any axis, opaque or not
    SHADOWS,           // soft shadows and glows of one effect drawn twice
    RUN_SCENES
};

void addScene(Renderer* r, RunScene scene, Rng& g, float lw, float lh) {
    float a[4], b[4];
    switch (scene) {
    case RADIAL_BACKDROP:
        for (int i = 0; i < 3; i++) {
            g.colour(a, 0.01f, 0.3f);
            g.colour(b, 0, 0.05f);
            if (i == 2) b[3] = 0;
            const float cx = g.whole(0, 1) ? g.real(-lw * 0.2f, lw * 1.2f) : (g.whole(0, 1) ? 0.0f : lw);
            const float cy = g.whole(0, 1) ? g.real(-lh * 0.2f, lh * 1.2f) : (g.whole(0, 1) ? 0.0f : lh);
            rendererRadialGradient(r, a, b, cx, cy, 0, g.real(lw * 0.3f, lw * 1.5f));
        }
        break;
    case RADIAL_RINGS:
        for (int i = 0; i < 2; i++) {
            g.colour(a, 0, 1);
            g.colour(b, 0, 1);
            const float outer = g.real(lw * 0.3f, lw);
            rendererRadialGradient(r, a, b, g.real(0, lw), g.real(0, lh), g.real(0, outer * 0.8f), outer);
        }
        break;
    case OVERLAPPING_FAN: {
        float pts[2 * 40];
        const int n = 40;
        const float cx = g.real(lw * 0.3f, lw * 0.7f), cy = g.real(lh * 0.3f, lh * 0.7f);
        for (int i = 0; i < n; i++) {
            // Two turns round the centre at radii that vary, so wedges cross.
            const float t = 2.0f * 6.2831853f * (float)i / (float)(n - 1);
            const float rad = g.real(lw * 0.2f, lw * 0.6f);
            pts[2 * i] = cx + rad * std::cos(t), pts[2 * i + 1] = cy + rad * std::sin(t);
        }
        g.colour(a, 0.05f, 0.6f);
        rendererFillFan(r, pts, n, a);
        break;
    }
    case SAME_SHAPE_TWICE: {
        g.colour(a, 0.05f, 0.7f);
        g.colour(b, 0.05f, 0.7f);
        const float x = g.real(-5, lw * 0.5f), y = g.real(-5, lh * 0.5f);
        const float w = g.real(3, lw * 0.6f), h = g.real(3, lh * 0.6f);
        for (int i = 0; i < 2; i++) rendererFillRoundRect(r, a, x, y, w, h, g.real(0, 1) < 0.5f ? 0 : 6);
        for (int i = 0; i < 2; i++) rendererGradientRect(r, a, b, x, y, w, h, x, y, x + w, y + h * 0.5f);
        for (int i = 0; i < 2; i++) rendererRadialGradient(r, a, b, x + w, y + h, 0, w);
        break;
    }
    case TOUCHING_RECTS: {
        g.colour(a, 0.05f, 0.9f);
        float x = g.real(-3, 3);
        const float y = g.real(-3, lh * 0.3f), h = g.real(1, lh * 0.6f);
        for (int i = 0; i < 12; i++) {
            // Whole, half and arbitrary widths, some steps back into the last one.
            const int shape = g.whole(0, 3);
            const float w = shape == 0 ? (float)g.whole(1, 9) : (shape == 1 ? g.whole(1, 9) + 0.5f : g.real(0.3f, 9));
            rendererFillRect(r, a, x, y + (float)(i % 3), w, h);
            x += g.whole(0, 3) == 0 ? w * 0.5f : w;
        }
        break;
    }
    case ROUND_RECTS:
        for (int i = 0; i < 6; i++) {
            g.colour(a, i % 2 ? 1.0f : 0.05f, i % 2 ? 1.0f : 0.9f);
            const float x = g.real(-10, lw), y = g.real(-10, lh);
            if (i % 3 == 2) rendererFillCircle(r, a, x, y, g.real(1, lw * 0.4f));
            else rendererFillRoundRect(r, a, x, y, g.real(2, lw * 0.6f), g.real(2, lh * 0.6f), g.real(0, 14));
        }
        break;
    case LINEAR_RECTS:
        for (int i = 0; i < 5; i++) {
            const bool opaque = i % 2 == 0;
            g.colour(a, opaque ? 1.0f : 0.05f, opaque ? 1.0f : 0.9f);
            g.colour(b, opaque ? 1.0f : 0.05f, opaque ? 1.0f : 0.9f);
            const float x = g.real(-10, lw * 0.6f), y = g.real(-10, lh * 0.6f);
            const float w = g.real(2, lw * 0.7f), h = g.real(2, lh * 0.7f);
            const float dx = i == 1 ? 0.0f : g.real(-30, 30), dy = i == 3 ? 0.0f : g.real(-30, 30);
            rendererGradientRect(r, a, b, x, y, w, h, x, y, x + dx, y + dy);
        }
        break;
    case SHADOWS: {
        float colour[4];
        g.colour(colour, 0.05f, 0.8f);
        ShapeEffect e = {};
        e.colour = colour;
        e.blur = g.real(0, 8);
        e.spread = g.real(-2, 4);
        e.kind = g.whole(0, 1) ? SHAPE_ROUNDED_BOX : SHAPE_CIRCLE;
        e.glow = (uint8_t)g.whole(0, 1);
        e.inner = (uint8_t)g.whole(0, 1);
        e.geometry[0] = g.real(0, lw * 0.5f), e.geometry[1] = g.real(0, lh * 0.5f);
        e.geometry[2] = g.real(2, lw * 0.5f), e.geometry[3] = g.real(2, lh * 0.5f);
        e.geometry[4] = g.real(0, 10);
        for (int i = 0; i < 2; i++) rendererEffect(r, &e);
        break;
    }
    default: break;
    }
}

std::vector<uint32_t> drawRunScene(RunScene scene, int w, int h, float scale, uint32_t seed, bool clipped, bool plain) {
    std::vector<uint32_t> pixels((size_t)w * h);
    Rng dst(seed ^ 0x5bd1e995u);
    for (uint32_t& p : pixels) p = (uint32_t)dst.gen();
    SoftTarget* t = softTargetCreate();
    Renderer* r = rendererCreate();
    EXPECT_TRUE(t && r);
    if (!t || !r) return pixels;
    t->pixels = pixels.data(), t->width = w, t->height = h, t->scale = scale;
    rasterRowBuffersEnsure(t, w);
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, w, h, clear, scale);
    const float lw = (float)w / scale, lh = (float)h / scale;
    Rng g(seed);
    if (clipped) rendererClipPush(r, lw * 0.1f + 0.5f, lh * 0.2f, lw * 0.7f, lh * 0.55f);
    addScene(r, scene, g, lw, lh);
    if (clipped) rendererClipPop(r);
    rendererSortSpans(r);
    rasterSetPlainPath(plain ? 1 : 0);
    // Bands as the worker tiles cut them: a run starts over in each.
    for (int y = 0; y < h; y += 13) rasterDrawRows(t, r, y, y + 13, 0);
    rasterSetPlainPath(0);
    rendererDestroy(r);
    t->pixels = nullptr;
    softTargetFree(t);
    return pixels;
}

TEST(RasterFastRuns, RunsOfLikeTrianglesMatchThePlainLoops) {
    const float scales[] = {1.0f, 1.25f, 2.0f};
    for (int s = 0; s < RUN_SCENES; s++) {
        for (int n = 0; n < 12; n++) {
            const RunScene scene = (RunScene)s;
            const int w = 40 + (n * 37) % 190, h = 30 + (n * 53) % 140;
            const float scale = scales[n % 3];
            const uint32_t seed = 5000u + (uint32_t)(s * 100 + n);
            const bool clipped = n % 4 == 3;
            std::vector<uint32_t> plain = drawRunScene(scene, w, h, scale, seed, clipped, true);
            // Both lane widths: eight where the processor has them, and four.
            for (int narrow = 0; narrow < 2; narrow++) {
                rasterSetNarrowLanes(narrow);
                std::vector<uint32_t> fast = drawRunScene(scene, w, h, scale, seed, clipped, false);
                rasterSetNarrowLanes(0);
                PixelDiff d = pixelsDiffer(plain, fast);
                EXPECT_EQ(d.count, 0u) << "scene " << s << " case " << n << " " << w << "x" << h << " at " << scale
                                       << (clipped ? " clipped" : "") << (narrow ? " four lanes" : "") << ": "
                                       << pixelDiffText(d, plain, fast, w);
            }
        }
    }
}

// A translucent fan over a flat destination: the pixels covered twice come
// out darker than those covered once, on the fast path as on the plain one,
// so a join of overlapping spans cannot pass for a match.
TEST(RasterFastRuns, OverlapsArePaintedOncePerTriangle) {
    const int w = 64, h = 48;
    for (int plain = 0; plain < 2; plain++) {
        std::vector<uint32_t> pixels((size_t)w * h, 0xFFFFFFFFu);
        SoftTarget* t = softTargetCreate();
        Renderer* r = rendererCreate();
        ASSERT_TRUE(t && r);
        t->pixels = pixels.data(), t->width = w, t->height = h, t->scale = 1;
        rasterRowBuffersEnsure(t, w);
        const float clear[4] = {0, 0, 0, 1}, ink[4] = {0, 0, 0, 0.5f};
        rendererBeginFrame(r, w, h, clear, 1);
        // Two rectangles of one colour drawn as one run, the second over half of the first.
        rendererFillRect(r, ink, 4, 4, 32, 20);
        rendererFillRect(r, ink, 20, 4, 32, 20);
        rendererSortSpans(r);
        rasterSetPlainPath(plain);
        rasterDrawRows(t, r, 0, h, 0);
        rasterSetPlainPath(0);
        EXPECT_EQ(pixels[10 * w + 10] & 0xFFFFFFu, 0x808080u) << (plain ? "plain" : "fast");
        EXPECT_EQ(pixels[10 * w + 28] & 0xFFFFFFu, 0x404040u) << (plain ? "plain" : "fast");
        EXPECT_EQ(pixels[10 * w + 45] & 0xFFFFFFu, 0x808080u) << (plain ? "plain" : "fast");
        EXPECT_EQ(pixels[30 * w + 28], 0xFFFFFFFFu) << (plain ? "plain" : "fast");
        rendererDestroy(r);
        t->pixels = nullptr;
        softTargetFree(t);
    }
}

}  // namespace
