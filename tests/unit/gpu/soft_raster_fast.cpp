// The rasteriser's fast paths against its plain per-pixel loops: random
// scenes drawn both ways over the same random destination must give the
// same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "pixel_compare.h"

namespace {

constexpr int SCENES = 60;
constexpr int SHAPES_PER_SCENE = 40;

struct Rng : RasterRng {
    using RasterRng::RasterRng;
    void colour(float c[4], bool opaque) {
        for (int i = 0; i < 3; i++) c[i] = real(0, 1);
        c[3] = opaque ? 1.0f : real(0, 1);
    }
};

// Adds one random shape through the public drawing calls.
void randomShape(Renderer* r, Rng& g, int w, int h) {
    float a[4], b[4];
    g.colour(a, g.whole(0, 3) == 0);
    g.colour(b, g.whole(0, 1) == 0);
    float x = g.coord(-20, (float)w), y = g.coord(-20, (float)h);
    float sw = g.coord(0, (float)w * 0.7f), sh = g.coord(0, (float)h * 0.7f);
    switch (g.whole(0, 11)) {
    case 0: rendererFillRect(r, a, x, y, sw, sh); break;
    case 1: rendererGradientRect(r, a, b, x, y, sw, sh, x, y, x + g.real(-5, 40), y + g.real(-5, 40)); break;
    case 2: rendererRadialGradient(r, a, b, x, y, g.real(0, 10), g.real(0, 60)); break;
    case 3: rendererFillCircle(r, a, x, y, g.real(0, 40)); break;
    case 4: rendererLine(r, a, x, y, g.coord(-20, (float)w), g.coord(-20, (float)h), g.real(0.2f, 6)); break;
    case 5: rendererFillRoundRect(r, a, x, y, sw, sh, g.real(0, 12)); break;
    case 6: {
        // Any triangles at all, thin slivers and huge ones included.
        float pts[10];
        for (int i = 0; i < 5; i++) pts[2 * i] = g.coord(-40, w + 40.0f), pts[2 * i + 1] = g.coord(-40, h + 40.0f);
        rendererFillFan(r, pts, 5, a);
        break;
    }
    case 7: {
        // Colours that differ per corner: the interpolated path.
        float pts[8] = {x, y, x + sw, y + g.real(-8, 8), x + sw + g.real(-8, 8), y + sh, x, y + sh};
        float cols[16];
        for (int i = 0; i < 4; i++) g.colour(cols + 4 * i, false);
        rendererQuadColors(r, pts, cols);
        break;
    }
    case 8: {
        ShapeEffect e = {};
        e.colour = a;
        e.blur = g.real(0, 6);
        e.spread = g.real(-2, 4);
        e.offsetX = g.real(-4, 4), e.offsetY = g.real(-4, 4);
        e.kind = g.whole(0, 6);
        e.glow = (uint8_t)g.whole(0, 1);
        e.inner = (uint8_t)g.whole(0, 1);
        e.geometry[0] = x, e.geometry[1] = y, e.geometry[2] = sw, e.geometry[3] = sh;
        e.geometry[4] = g.real(0, 10), e.geometry[5] = g.real(0, 3);
        rendererEffect(r, &e);
        break;
    }
    case 9: rendererStar(r, (uint32_t)g.whole(3, 8), a, x, y, g.real(4, 40), g.real(1, 20)); break;
    case 10: rendererGrain(r, x, y, sw, sh, g.real(0, 1), g.real(1, 3), g.real(0, 100)); break;
    default: {
        // Far outside any target: beyond where the row spans are used.
        float pts[6] = {-3.0e7f, y, x, 4.0e7f, x + sw, y};
        rendererFillFan(r, pts, 3, a);
        break;
    }
    }
}

struct Scene {
    int w, h;
    float scale;
    uint32_t seed;
};

std::vector<uint32_t> drawScene(const Scene& s, bool plain) {
    std::vector<uint32_t> pixels((size_t)s.w * s.h);
    Rng dst(s.seed ^ 0x9e3779b9u);
    for (uint32_t& p : pixels) p = (uint32_t)dst.gen();
    SoftTarget* t = softTargetCreate();
    Renderer* r = rendererCreate();
    EXPECT_TRUE(t && r);
    if (!t || !r) return pixels;
    t->pixels = pixels.data();
    t->width = s.w, t->height = s.h, t->scale = s.scale;
    rasterRowBuffersEnsure(t, s.w);
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, s.w, s.h, clear, s.scale);
    Rng g(s.seed);
    float lw = (float)s.w / s.scale, lh = (float)s.h / s.scale;
    for (int i = 0; i < SHAPES_PER_SCENE; i++) {
        bool clipped = g.whole(0, 3) == 0;
        if (clipped) rendererClipPush(r, g.coord(-5, lw), g.coord(-5, lh), g.coord(0, lw), g.coord(0, lh));
        uint32_t previous = rendererSetBlend(r, (uint32_t)(g.whole(0, 2) == 0 ? g.whole(0, RENDERER_BLEND_MODES - 1) : 0));
        randomShape(r, g, (int)lw, (int)lh);
        rendererSetBlend(r, previous);
        if (clipped) rendererClipPop(r);
    }
    rendererSortSpans(r);
    rasterSetPlainPath(plain ? 1 : 0);
    rasterDrawRows(t, r, 0, s.h, 0);
    rasterSetPlainPath(0);
    rendererDestroy(r);
    t->pixels = nullptr;
    softTargetFree(t);
    return pixels;
}

TEST(RasterFastPaths, RandomScenesMatchThePlainLoops) {
    const Scene sizes[] = {{97, 61, 1.0f, 0}, {160, 120, 1.25f, 0}, {64, 200, 2.0f, 0}, {33, 17, 1.5f, 0}};
    for (int n = 0; n < SCENES; n++) {
        Scene s = sizes[n % 4];
        s.seed = 1000u + (uint32_t)n;
        std::vector<uint32_t> plain = drawScene(s, true), fast = drawScene(s, false);
        ASSERT_EQ(plain.size(), fast.size());
        PixelDiff d = pixelsDiffer(plain, fast);
        EXPECT_EQ(d.count, 0u) << "scene " << n << " (" << s.w << "x" << s.h << " at " << s.scale
                               << "): " << pixelDiffText(d, plain, fast, s.w);
    }
}

// Flat translucent fills and gradients, opaque or not, as backdrops and
// overlays lay them over whole areas, take a four-pixels-at-a-time row:
// every odd width, offset and scale gives the plain loop's bytes over a
// destination of every kind of pixel.
TEST(RasterFastPaths, NormalRowsMatchThePlainLoops) {
    Rng g(4242);
    for (int n = 0; n < 96; n++) {
        const int w = g.whole(1, 90), h = g.whole(1, 40);
        const float scale = n % 3 == 0 ? 1.0f : (n % 3 == 1 ? 1.25f : 2.0f);
        std::vector<uint32_t> out[2];
        std::vector<uint32_t> under((size_t)w * h);
        Rng dst(777u + (uint32_t)n);
        for (uint32_t& p : under) p = (uint32_t)dst.gen();
        for (int plain = 0; plain < 2; plain++) {
            out[plain] = under;
            SoftTarget* t = softTargetCreate();
            Renderer* r = rendererCreate();
            ASSERT_TRUE(t && r);
            t->pixels = out[plain].data(), t->width = w, t->height = h, t->scale = scale;
            rasterRowBuffersEnsure(t, w);
            const float clear[4] = {0, 0, 0, 1};
            rendererBeginFrame(r, w, h, clear, scale);
            Rng shapes(9000u + (uint32_t)n);
            float a[4], b[4];
            const bool opaque = n % 4 < 2;
            shapes.colour(a, opaque);
            shapes.colour(b, opaque);
            if (n % 8 == 7) a[3] = 0;  // lanes that keep their pixel
            float lw = (float)w / scale, lh = (float)h / scale;
            float x = shapes.coord(-10, lw), y = shapes.coord(-10, lh);
            switch (n % 3) {
            case 0: rendererRadialGradient(r, a, b, x, y, shapes.real(0, 5), shapes.real(0, 80)); break;
            case 1:
                rendererGradientRect(r, a, b, shapes.coord(-3, 3), shapes.coord(-3, 3), lw, lh, x, y,
                                     x + shapes.real(-30, 30), y + shapes.real(-30, 30));
                break;
            default: rendererFillRect(r, a, shapes.coord(-3, 3), shapes.coord(-3, 3), lw, lh); break;
            }
            rendererSortSpans(r);
            rasterSetPlainPath(plain);
            rasterDrawRows(t, r, 0, h, 0);
            rasterSetPlainPath(0);
            rendererDestroy(r);
            t->pixels = nullptr;
            softTargetFree(t);
        }
        size_t differ = 0;
        for (size_t i = 0; i < out[0].size(); i++) differ += out[0][i] != out[1][i];
        EXPECT_EQ(differ, 0u) << "case " << n << " " << w << "x" << h << " at " << scale;
    }
}

// Two triangles sharing every kind of edge (vertical, horizontal, steep,
// shallow) at positions where centres lie exactly on the edge: each centre
// is drawn once, so a translucent pair shows no seam and no gap, on both
// paths alike.
TEST(RasterFastPaths, SharedEdgesCoverEachCentreOnce) {
    const float quads[][8] = {
        {2.5f, 1.5f, 30.5f, 1.5f, 30.5f, 20.5f, 2.5f, 20.5f},
        {3, 2, 29, 5, 26, 21, 1, 18},
        {10.5f, 0.5f, 11.5f, 0.5f, 20.5f, 22.5f, 19.5f, 22.5f},
        {0.25f, 10.5f, 31.75f, 9.5f, 31.75f, 12.5f, 0.25f, 13.5f},
    };
    for (int plain = 0; plain < 2; plain++) {
        for (const auto& q : quads) {
            std::vector<uint32_t> pixels(32 * 24, 0xFF000000u);
            SoftTarget* t = softTargetCreate();
            Renderer* r = rendererCreate();
            ASSERT_TRUE(t && r);
            t->pixels = pixels.data(), t->width = 32, t->height = 24, t->scale = 1;
            rasterRowBuffersEnsure(t, 32);
            const float clear[4] = {0, 0, 0, 1};
            rendererBeginFrame(r, 32, 24, clear, 1);
            const float cols[16] = {1, 1, 1, 0.5f, 1, 1, 1, 0.5f, 1, 1, 1, 0.5f, 1, 1, 1, 0.5f};
            rendererQuadColors(r, q, cols);
            rendererSortSpans(r);
            rasterSetPlainPath(plain);
            rasterDrawRows(t, r, 0, 24, 0);
            rasterSetPlainPath(0);
            int once = 0;
            for (uint32_t p : pixels) {
                uint32_t red = (p >> 16) & 255;
                EXPECT_TRUE(red == 0 || red == 128) << std::hex << p << (plain ? " plain" : " fast");
                once += red == 128;
            }
            EXPECT_GT(once, 0);
            rendererDestroy(r);
            t->pixels = nullptr;
            softTargetFree(t);
        }
    }
}

// Source-over blending against the scalar formula written out here: every
// destination byte value under colours from nearly transparent to nearly
// opaque (from 0.999 on a flat fill replaces the pixel).
TEST(RasterFastPaths, NormalBlendMatchesTheScalarFormula) {
    const int w = 256, h = 48;
    std::vector<uint32_t> pixels((size_t)w * h), want((size_t)w * h);
    Rng g(77);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t b = (uint32_t)x;
            pixels[(size_t)y * w + x] = (uint32_t)g.whole(0, 255) << 24 | (uint32_t)g.whole(0, 255) << 16 | b << 8 | (255 - b);
        }
    SoftTarget* t = softTargetCreate();
    Renderer* r = rendererCreate();
    ASSERT_TRUE(t && r);
    t->pixels = pixels.data(), t->width = w, t->height = h, t->scale = 1;
    rasterRowBuffersEnsure(t, w);
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, w, h, clear, 1);
    want = pixels;
    for (int y = 0; y < h; y++) {
        float c[4] = {g.real(0, 1), g.real(0, 1), g.real(0, 1), y == 0 ? 0.998f : (y == 1 ? 0.001f : g.real(0, 1))};
        rendererFillRect(r, c, 0, (float)y, (float)w, 1);
        for (int x = 0; x < w; x++) {
            uint32_t d = want[(size_t)y * w + x];
            float dst[4] = {(float)((d >> 16) & 255) / 255.0f, (float)((d >> 8) & 255) / 255.0f, (float)(d & 255) / 255.0f,
                            (float)(d >> 24) / 255.0f};
            float k = 1 - c[3];
            float out[4] = {c[0] * c[3] + dst[0] * k, c[1] * c[3] + dst[1] * k, c[2] * c[3] + dst[2] * k, c[3] + dst[3] * k};
            want[(size_t)y * w + x] = rasterPackColor(out);
        }
    }
    rendererSortSpans(r);
    rasterDrawRows(t, r, 0, h, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ASSERT_EQ(pixels[(size_t)y * w + x], want[(size_t)y * w + x]) << x << "," << y;
    rendererDestroy(r);
    t->pixels = nullptr;
    softTargetFree(t);
}

}  // namespace

namespace {

// Opaque solid triangles take their own row loop: vertical and slanted
// edges through pixel centres, slivers, and corners so far out that the
// scaled coordinates overflow give the plain loop's pixels.
TEST(RasterFastPaths, SolidTrianglesMatchThePlainLoopAtTheExtremes) {
    const float big = 3.0e38f, far = 1.0e30f;
    const float fans[][6] = {
        {2.5f, 1.5f, 2.5f, 20.5f, 30.5f, 20.5f},     // vertical and horizontal edges on centres
        {10.5f, 0.5f, 10.5f, 23.5f, 11.0f, 12.0f},   // a sliver along a vertical edge
        {0, 0, 31.5f, 23.5f, 0, 23.5f},              // a diagonal through centres
        {-big, -big, big, 12.5f, 5.5f, big},         // overflows once scaled
        {-far, 3.5f, far, 3.5f, 16.0f, 20.0f},       // a flat edge far out both ways
        {16.5f, -far, 16.5f, far, 40.0f, 8.0f},      // a vertical edge far out both ways
        {4.25f, 2.75f, 27.75f, 9.25f, 13.125f, 22.875f},
    };
    for (float scale : {1.0f, 2.0f}) {
        for (const auto& f : fans) {
            std::vector<uint32_t> out[2];
            for (int plain = 0; plain < 2; plain++) {
                out[plain].assign(64 * 48, 0);
                Rng dst(31);
                for (uint32_t& p : out[plain]) p = (uint32_t)dst.gen();
                SoftTarget* t = softTargetCreate();
                Renderer* r = rendererCreate();
                ASSERT_TRUE(t && r);
                t->pixels = out[plain].data(), t->width = 64, t->height = 48, t->scale = scale;
                rasterRowBuffersEnsure(t, 64);
                const float clear[4] = {0, 0, 0, 1}, ink[4] = {0.25f, 0.5f, 0.75f, 1};
                rendererBeginFrame(r, 64, 48, clear, scale);
                rendererFillFan(r, f, 3, ink);
                rendererClipPush(r, 3, 2, 20, 15);
                rendererFillFan(r, f, 3, ink);
                rendererClipPop(r);
                rendererSortSpans(r);
                rasterSetPlainPath(plain);
                rasterDrawRows(t, r, 0, 48, 0);
                rasterSetPlainPath(0);
                rendererDestroy(r);
                t->pixels = nullptr;
                softTargetFree(t);
            }
            size_t differ = 0;
            for (size_t i = 0; i < out[0].size(); i++) differ += out[0][i] != out[1][i];
            EXPECT_EQ(differ, 0u) << f[0] << "," << f[1] << " " << f[2] << "," << f[3] << " " << f[4] << "," << f[5]
                                  << " at " << scale;
        }
    }
}

}  // namespace

namespace {

// Distance-shaded rows skip the soft edge's exponential once z * z > 110:
// there the edge must already be exactly 0 outside and 1 inside, for every
// blur the shapes use.
TEST(RasterFastPaths, SoftEdgeIsExactFarFromTheEdge) {
    for (float sigma : {0.35f, 0.5f, 1.0f, 3.7f, 40.0f, 1000.0f}) {
        int checked = 0;
        for (float d = 0.5f; d < 1e7f; d *= 1.0009765625f) {
            for (float signed_d : {d, -d}) {
                const float z = signed_d / (sigma * 1.41421356237f);
                if (!(z * z > 110.0f)) continue;
                checked++;
                ASSERT_EQ(rasterGaussEdge(signed_d, sigma), z >= 0 ? 0.0f : 1.0f) << signed_d << " at " << sigma;
            }
        }
        EXPECT_GT(checked, 1000) << sigma;
    }
}

}  // namespace

namespace {

// Rounded-box shadows, as panels and cards cast them, take a four-lane row:
// outer and inner, square and turned, sharp and wide blurs, spreads both
// ways, colours from faint to beyond opaque, every odd width and offset at
// three scales, over every kind of destination pixel, give the plain loop's
// bytes (glows blend additively and keep the per-pixel loop).
TEST(RasterFastPaths, BoxShadowsMatchThePlainLoop) {
    Rng g(606);
    for (int n = 0; n < 120; n++) {
        const int w = g.whole(5, 120), h = g.whole(3, 70);
        const float scale = n % 3 == 0 ? 1.0f : (n % 3 == 1 ? 1.25f : 2.0f);
        const float lw = (float)w / scale, lh = (float)h / scale;
        float colour[4];
        g.colour(colour, n % 5 == 0);
        if (n % 7 == 3) colour[3] = 1.6f;
        ShapeEffect e = {};
        e.colour = colour;
        const float blurs[] = {0, 0.2f, 1, 4, 12, 40};
        e.blur = blurs[n % 6];
        e.spread = g.real(-6, 6);
        e.offsetX = g.coord(-4, 4), e.offsetY = g.coord(-4, 4);
        e.kind = SHAPE_ROUNDED_BOX;
        e.inner = (uint8_t)(n % 4 == 1);
        e.geometry[0] = g.coord(-10, lw + 10), e.geometry[1] = g.coord(-10, lh + 10);
        e.geometry[2] = g.coord(0.5f, lw * 0.6f), e.geometry[3] = g.coord(0.5f, lh * 0.6f);
        e.geometry[4] = g.real(0, 16);
        e.geometry[5] = n % 3 == 2 ? g.real(-3.2f, 3.2f) : 0.0f;
        std::vector<uint32_t> out[2];
        for (int plain = 0; plain < 2; plain++) {
            out[plain].resize((size_t)w * h);
            Rng dst(123u + (uint32_t)n);
            for (uint32_t& p : out[plain]) p = (uint32_t)dst.gen();
            SoftTarget* t = softTargetCreate();
            Renderer* r = rendererCreate();
            ASSERT_TRUE(t && r);
            t->pixels = out[plain].data(), t->width = w, t->height = h, t->scale = scale;
            rasterRowBuffersEnsure(t, w);
            const float clear[4] = {0, 0, 0, 1};
            rendererBeginFrame(r, w, h, clear, scale);
            rendererEffect(r, &e);
            rendererSortSpans(r);
            rasterSetPlainPath(plain);
            rasterDrawRows(t, r, 0, h, 0);
            rasterSetPlainPath(0);
            rendererDestroy(r);
            t->pixels = nullptr;
            softTargetFree(t);
        }
        PixelDiff d = pixelsDiffer(out[0], out[1]);
        EXPECT_EQ(d.count, 0u) << "case " << n << " " << w << "x" << h << " at " << scale << " blur " << e.blur
                               << (e.inner ? " inner" : " outer") << ": " << pixelDiffText(d, out[0], out[1], w);
    }
}

}  // namespace
