// Rows that the rasteriser fills with one colour (flat fills and gradients
// running along y only) and the row spans of triangles with vertical edges,
// against the plain per-pixel loops: the same bytes over the same random
// destination.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "pixel_compare.h"

namespace {

struct Rng : RasterRng {
    using RasterRng::RasterRng;
    // Channels at exact 0 and 1 as often as between: zero sums whose sign
    // the fast rows may get otherwise than the plain loop.
    float channel() {
        switch (whole(0, 3)) {
        case 0: return 0.0f;
        case 1: return 1.0f;
        default: return real(0, 1);
        }
    }
};

using Shapes = std::function<void(Renderer*, Rng&, float lw, float lh)>;

// Draws the shapes from one seed on the plain and the fast path over the
// same random destination; returns how many pixels differ and where the
// first is.
size_t drawBothWays(int w, int h, float scale, uint32_t seed, const Shapes& shapes, size_t* first) {
    std::vector<uint32_t> out[2];
    for (int plain = 0; plain < 2; plain++) {
        out[plain].resize((size_t)w * h);
        Rng dst(seed ^ 0x5bd1e995u);
        for (uint32_t& p : out[plain]) p = (uint32_t)dst.gen();
        SoftTarget* t = softTargetCreate();
        Renderer* r = rendererCreate();
        EXPECT_TRUE(t && r);
        if (!t || !r) return 1;
        t->pixels = out[plain].data(), t->width = w, t->height = h, t->scale = scale;
        rasterRowBuffersEnsure(t, w);
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, w, h, clear, scale);
        Rng g(seed);
        shapes(r, g, (float)w / scale, (float)h / scale);
        rendererSortSpans(r);
        rasterSetPlainPath(plain);
        rasterDrawRows(t, r, 0, h, 0);
        rasterSetPlainPath(0);
        rendererDestroy(r);
        t->pixels = nullptr;
        softTargetFree(t);
    }
    PixelDiff d = pixelsDiffer(out[0], out[1]);
    *first = d.first;
    return d.count;
}

// Gradients along y only (the axis' x ends equal), gradients whose axis is
// a point, and flat translucent fills: opaque and not, narrow and wider
// than the wide-fill threshold, clipped and not, at three scales.
TEST(RasterFastRows, OneColourRowsMatchThePlainLoops) {
    enum { VERTICAL, POINT_AXIS, FLAT, KINDS };
    for (int n = 0; n < 150; n++) {
        const int kind = n % KINDS;
        const float scale = (n / KINDS) % 3 == 0 ? 1.0f : ((n / KINDS) % 3 == 1 ? 1.25f : 2.0f);
        Rng size(500u + (uint32_t)n);
        const int w = size.whole(1, 140), h = size.whole(1, 30);
        const bool opaque = n % 2 == 0;
        Shapes shapes = [&](Renderer* r, Rng& g, float lw, float lh) {
            for (int i = 0; i < 4; i++) {
                float a[4], b[4];
                for (int c = 0; c < 3; c++) a[c] = g.channel(), b[c] = g.channel();
                a[3] = opaque ? 1.0f : g.channel();
                b[3] = opaque ? 1.0f : g.channel();
                const float x = g.coord(-10, lw), y = g.coord(-10, lh);
                const float sw = g.coord(0, lw + 10), sh = g.coord(0, lh + 10);
                const bool clipped = g.whole(0, 2) == 0;
                if (clipped) rendererClipPush(r, g.coord(-2, lw), g.coord(-2, lh), g.coord(1, lw), g.coord(1, lh));
                const float ax = g.coord(-20, lw + 20), ay = g.coord(-20, lh + 20);
                switch (kind) {
                case VERTICAL: rendererGradientRect(r, a, b, x, y, sw, sh, ax, ay, ax, ay + g.real(-40, 40)); break;
                case POINT_AXIS: rendererGradientRect(r, a, b, x, y, sw, sh, ax, ay, ax, ay); break;
                default: rendererFillRect(r, a, x, y, sw, sh); break;
                }
                if (clipped) rendererClipPop(r);
            }
        };
        size_t first = 0;
        const size_t differ = drawBothWays(w, h, scale, 7000u + (uint32_t)n, shapes, &first);
        EXPECT_EQ(differ, 0u) << "case " << n << " kind " << kind << " " << w << "x" << h << " at " << scale
                              << (opaque ? " opaque" : " translucent") << ": first at " << first % w << ","
                              << first / w;
    }
}

// Triangles with vertical edges on and between pixel centres, owned and
// not, under clips narrower than the triangle: translucent flat fans
// (the one-colour rows), corner colours (the per-pixel loop over row
// spans) and box shadows (the distance rows) cover the plain loop's pixels.
TEST(RasterFastRows, VerticalEdgeSpansMatchThePlainLoops) {
    for (int n = 0; n < 120; n++) {
        const float scale = n % 3 == 0 ? 1.0f : (n % 3 == 1 ? 1.5f : 2.0f);
        Shapes shapes = [&](Renderer* r, Rng& g, float lw, float lh) {
            for (int i = 0; i < 6; i++) {
                const float x0 = g.coord(-5, lw + 5), x1 = g.coord(-5, lw + 5);
                const float ya = g.coord(-5, lh + 5), yb = g.coord(-5, lh + 5), yc = g.coord(-5, lh + 5);
                float colour[4] = {g.channel(), g.channel(), g.channel(), g.real(0.05f, 0.95f)};
                const bool clipped = g.whole(0, 1) == 0;
                if (clipped) rendererClipPush(r, g.coord(-2, lw), g.coord(-2, lh), g.coord(1, lw), g.coord(1, lh));
                switch (g.whole(0, 2)) {
                case 0: {
                    // One vertical edge, the third corner to either side.
                    const float pts[6] = {x0, ya, x0, yb, x1, yc};
                    rendererFillFan(r, pts, 3, colour);
                    break;
                }
                case 1: {
                    // Two vertical edges: a slanted band.
                    const float pts[8] = {x0, ya, x1, yb, x1, yb + g.coord(1, 20), x0, ya + g.coord(1, 20)};
                    float cols[16];
                    for (int c = 0; c < 16; c++) cols[c] = c % 4 == 3 ? g.real(0.1f, 1) : g.channel();
                    rendererQuadColors(r, pts, cols);
                    break;
                }
                default: {
                    ShapeEffect e = {};
                    e.colour = colour;
                    e.blur = g.real(0, 5);
                    e.spread = g.real(-2, 3);
                    e.kind = SHAPE_ROUNDED_BOX;
                    e.inner = (uint8_t)g.whole(0, 1);
                    e.geometry[0] = std::fmin(x0, x1), e.geometry[1] = std::fmin(ya, yb);
                    e.geometry[2] = std::fabs(x1 - x0) + 1, e.geometry[3] = std::fabs(yb - ya) + 1;
                    e.geometry[4] = g.real(0, 8);
                    rendererEffect(r, &e);
                    break;
                }
                }
                if (clipped) rendererClipPop(r);
            }
        };
        Rng size(900u + (uint32_t)n);
        const int w = size.whole(4, 100), h = size.whole(4, 60);
        size_t first = 0;
        const size_t differ = drawBothWays(w, h, scale, 11000u + (uint32_t)n, shapes, &first);
        EXPECT_EQ(differ, 0u) << "case " << n << " " << w << "x" << h << " at " << scale << ": first at "
                              << first % w << "," << first / w;
    }
}

}  // namespace
