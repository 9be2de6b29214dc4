// Per-pixel maths of the processor rasteriser, drawn on the calling thread
// (rasterDrawRows straight into a target, no worker pool).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/renderer.h"
#include "gpu/soft_raster.h"

namespace {

// Checks the rasteriser at two levels: single maths helpers are called with hand-worked inputs,
// and whole drawing calls are compared pixel by pixel. For the second kind, a Canvas owns a pixel
// buffer, a target that points into it and a renderer whose frame is already begun. A test loads
// any textures, records drawing calls on the renderer, runs draw() to sort and rasterise them,
// then reads the pixels back. Draw calls change no pixels until draw() runs, so reading earlier
// would only show the fill.
struct Canvas {
    SoftTarget* t;
    Renderer* r;
    std::vector<uint32_t> pixels;
    // Width and height are in pixels, while drawing calls use units multiplied by scale: at scale
    // 2, a 4 by 4 rectangle fills an 8 by 8 canvas. The target borrows the vector's storage, so
    // pixels must not be resized afterwards. Pixels that no call touches keep fill, not the black
    // clear colour given to the frame.
    Canvas(int w, int h, uint32_t fill = 0xFF000000u, float scale = 1) : pixels((size_t)w * h, fill) {
        t = softTargetCreate();
        t->pixels = pixels.data();
        t->width = w;
        t->height = h;
        t->scale = scale;
        rasterRowBuffersEnsure(t, w);
        r = rendererCreate();
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, w, h, clear, scale);
    }
    ~Canvas() {
        rendererDestroy(r);
        softTargetFree(t);
    }
    // Copies the texels, so the caller's vector may be a temporary. It must hold four bytes per
    // texel, 16 for a 4 by 1 strip. In these tests filter 0 is nearest and 1 blends neighbours;
    // wrap 0 clamps and 1 repeats.
    void texture(int slot, int w, int h, const std::vector<uint8_t>& rgba, int filter, int wrap) {
        SoftTexture& e = t->textures[slot];
        e.pixels = (uint8_t*)malloc(rgba.size());
        memcpy(e.pixels, rgba.data(), rgba.size());
        e.width = w, e.height = h, e.filter = filter, e.wrap = wrap;
    }
    // Sorting has to come before the rows are drawn, since rasterDrawRows works from what the
    // renderer has recorded.
    void draw() {
        rendererSortSpans(r);
        rasterDrawRows(t, r, 0, t->height, 0);
    }
    // No bounds check: x and y must lie inside the canvas.
    uint32_t at(int x, int y) const { return pixels[(size_t)y * t->width + x]; }
};

// Alpha sits in the top byte and blue in the lowest. Each argument must be 0 to 255, or its bits
// spill into the neighbouring channels.
uint32_t word(int a, int r, int g, int b) { return (uint32_t)a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b; }

// The source colour is passed unmultiplied with alpha 0.5, and the expected values include that
// alpha. Multiply on green gives 0.25 * (1 - 0.5 + 0.5 * 0.5) = 0.25 * 0.75; lighten on red
// compares 0.5 with 1.0 * 0.5 and stays at 0.5.
TEST(RasterMaths, BlendModesOnAKnownDestination) {
    const float dst[4] = {0.5f, 0.25f, 1.0f, 0.5f};
    const float src[4] = {1.0f, 0.5f, 0.0f, 0.5f};
    struct Case {
        int mode;
        float want[3];
    } cases[] = {
        {BLEND_MULTIPLY, {0.5f * 1.0f, 0.25f * 0.75f, 1.0f * 0.5f}},
        {BLEND_SCREEN, {0.5f + 0.5f * 0.5f, 0.25f + 0.25f * 0.75f, 1.0f}},
        {BLEND_DARKEN, {0.5f, 0.25f, 0.5f}},
        {BLEND_LIGHTEN, {0.5f, 0.25f, 1.0f}},
        {BLEND_SUBTRACT, {0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        float out[4];
        rasterBlend(c.mode, dst, out, src[0], src[1], src[2], src[3]);
        for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(out[i], c.want[i]) << c.mode << " channel " << i;
        EXPECT_FLOAT_EQ(out[3], 0.5f) << c.mode;  // destination alpha kept
    }
    // Out-of-range channels are clamped and NaN becomes 0. The half rounds up: 0.5 * 255 = 127.5
    // gives 128. The array runs red, green, blue, alpha, whereas word() takes alpha first.
    const float pack[4] = {1.5f, -1, 0.5f, NAN};
    EXPECT_EQ(rasterPackColor(pack), word(0, 255, 0, 128));
}

TEST(RasterMaths, GrainHash) {
    // The sign of the noise picks black or white and twice its size scales the opacity, so -0.5 is
    // black at full strength.
    EXPECT_FLOAT_EQ(rasterGrainNoise(0, 0, 1, 0), -0.5f);
    EXPECT_NEAR(rasterGrainNoise(0, 1, 1, 0), 0.1412, 1e-4);
    EXPECT_NEAR(rasterGrainNoise(1, 0, 1, 0), -0.0553, 1e-4);
    // Cells of 2 pixels share one value.
    EXPECT_EQ(rasterGrainNoise(2, 2, 2, 9), rasterGrainNoise(3, 3, 2, 9));

    Canvas c(2, 2, 0xFFFFFFFFu);
    rendererGrain(c.r, 0, 0, 2, 2, 0.5f, 1, 0);
    c.draw();
    // (0,0): black at colour A's alpha over white.
    EXPECT_EQ(c.at(0, 0), word(255, 128, 128, 128));
    // (0,1): white, no visible change over white.
    EXPECT_EQ(c.at(0, 1), 0xFFFFFFFFu);
    uint32_t p = c.at(1, 0);  // black at alpha 0.1106 * 0.5
    // Compares the blue byte: 255 * (1 - 0.0553) + 0.5 is about 241.4, which truncates to 241.
    EXPECT_EQ(p & 0xFF, (uint32_t)(255 * (1 - 0.0553 * 2 * 0.5) + 0.5));
}

TEST(RasterMaths, GaussEdgeAndDistances) {
    // The edge falls from 1 inside to 0 outside like a normal distribution's upper tail: half at
    // the edge, about 0.159 one sigma outside, and the two sides add up to 1.
    EXPECT_NEAR(rasterGaussEdge(0, 1), 0.5, 1e-6);
    EXPECT_NEAR(rasterGaussEdge(1, 1), 0.158655, 1e-5);
    EXPECT_NEAR(rasterGaussEdge(-1, 1), 0.841345, 1e-5);
    const float none[4] = {0, 0, 0, 0};
    const float circle[4] = {10, 10, 5, 0};
    // Distances are negative inside a shape. The circle's centre is a full radius of 5 from the
    // outline, hence -5.
    EXPECT_FLOAT_EQ(rasterShapeDistance(SHAPE_CIRCLE, 10, 10, none, circle), -5);
    const float ring[4] = {0, 0, 5, 8};
    // Halfway between radii 5 and 8, so both edges are 1.5 away.
    EXPECT_FLOAT_EQ(rasterShapeDistance(SHAPE_RING, 6.5f, 0, none, ring), -1.5f);
    // The radius 2 is in the first array, the segment from (0,0) to (10,0) in the second. The
    // point (5,3) is 3 from the segment and (13,0) is 3 past its end, so both give 3 - 2 = 1.
    const float capB[4] = {2, 0, 0, 0}, cap[4] = {0, 0, 10, 0};
    EXPECT_FLOAT_EQ(rasterShapeDistance(SHAPE_CAPSULE, 5, 3, capB, cap), 1);
    EXPECT_FLOAT_EQ(rasterShapeDistance(SHAPE_CAPSULE, 13, 0, capB, cap), 1);
    const float boxB[4] = {0, 0, 0, 0}, box[4] = {0, 0, 4, 2};
    EXPECT_FLOAT_EQ(rasterShapeDistance(SHAPE_ROUNDED_BOX, 6, 0, boxB, box), 2);
    // A quarter turn lays the half width of 4 along y, so (0,6) is 6 - 4 = 2 away. The angle is a
    // rounded float, hence the tolerance.
    const float boxRot[4] = {0, 1.5707963f, 0, 0};
    EXPECT_NEAR(rasterShapeDistance(SHAPE_ROUNDED_BOX, 0, 6, boxRot, box), 2, 1e-5);
    // Star: the apex lies on the outline, the centre inside.
    const float starB[4] = {5, 0, 0, 0}, star[4] = {0, 0, 10, 4};
    EXPECT_NEAR(rasterShapeDistance(SHAPE_STAR, 10, 0, starB, star), 0, 1e-5);
    EXPECT_LT(rasterShapeDistance(SHAPE_STAR, 1, 0, starB, star), 0);
    EXPECT_GT(rasterShapeDistance(SHAPE_STAR, 20, 0, starB, star), 0);
    // Arc sector over angles -0.5..0.5, band 4..6.
    const float arcB[4] = {0, 0.5f, 0, 0}, arc[4] = {0, 0, 5, 1};
    EXPECT_FLOAT_EQ(rasterShapeDistance(SHAPE_ARC, 5, 0, arcB, arc), -1);
    EXPECT_GT(rasterShapeDistance(SHAPE_ARC, -5, 0, arcB, arc), 5);
    // Tapered capsule with equal radii is a capsule of half height 5.
    const float tapB[4] = {5, 0, 0, 0}, tap[4] = {0, 0, 2, 2};
    EXPECT_NEAR(rasterShapeDistance(SHAPE_TAPERED_CAPSULE, 0, 0, tapB, tap), -2, 1e-5);
    EXPECT_NEAR(rasterShapeDistance(SHAPE_TAPERED_CAPSULE, 4, 0, tapB, tap), 2, 1e-5);
}

TEST(RasterMaths, ThreadCountAndBands) {
    // Counts of 1, 32 and -1 fall back to 8 rather than being clamped to the nearest accepted
    // count.
    EXPECT_EQ(rasterThreadsFor(1), 8);
    EXPECT_EQ(rasterThreadsFor(32), 8);
    EXPECT_EQ(rasterThreadsFor(-1), 8);
    EXPECT_EQ(rasterThreadsFor(2), 2);
    EXPECT_EQ(rasterThreadsFor(6), 6);
    EXPECT_EQ(rasterThreadsFor(16), 16);
    RasterBand bands[RASTER_MAX_THREADS];
    // Rows per band are rounded up: 1000 / 6 gives 167, five bands reach row 835 and the last
    // takes the remaining 165.
    rasterBands(1000, 6, bands);
    for (int i = 0; i < 5; i++) EXPECT_EQ(bands[i].end - bands[i].first, 167);
    EXPECT_EQ(bands[5].first, 835);
    EXPECT_EQ(bands[5].end, 1000);
    // With more threads than rows, the first three bands get one row each and later ones must be
    // empty, with first equal to end.
    rasterBands(3, 16, bands);
    EXPECT_EQ(bands[2].end, 3);
    EXPECT_EQ(bands[3].first, bands[3].end);
}

// One row of four texels: red, green, blue, white.
std::vector<uint8_t> strip() {
    return {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
}

TEST(RasterSampling, NearestTakesTheRightTexelAtOneHalf) {
    Canvas c(4, 1);
    c.texture(1, 4, 1, strip(), 0, 0);
    // One pixel over texels 0..1: tx = 0.5 exactly at its centre.
    const float uv[8] = {0, 0, 0.5f, 0, 0.5f, 1, 0, 1};
    addQuadUv(c.r, uv, 1, 0, 0, 1, 1, 1, 1, 1, 1);
    c.draw();
    EXPECT_EQ(c.at(0, 0), word(255, 0, 255, 0));
}

TEST(RasterSampling, RepeatWrapsAndClampHolds) {
    struct Case {
        int wrap;
        // Repeat turns texels -2 and -1 into 2 and 3, and blue mixed equally with white gives 128,
        // 128, 255. Clamp turns both into texel 0, plain red.
        uint32_t want;
    } cases[] = {{1, word(255, 128, 128, 255)}, {0, word(255, 255, 0, 0)}};
    for (const Case& k : cases) {
        Canvas c(1, 1);
        c.texture(1, 4, 1, strip(), 1, k.wrap);
        // Pixel centre at u = -0.25: tx = -1.5, texels -2 and -1.
        const float uv[8] = {-0.5f, 0, 0, 0, 0, 1, -0.5f, 1};
        addQuadUv(c.r, uv, 1, 0, 0, 1, 1, 1, 1, 1, 1);
        c.draw();
        EXPECT_EQ(c.at(0, 0), k.want) << k.wrap;
    }
}

TEST(RasterSampling, SlotZeroAndMissingPixelsDrawNothing) {
    // The fill is neither black nor white, so a quad painted in either would show up.
    Canvas c(4, 4, 0xFF102030u);
    const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    addQuadUv(c.r, uv, 0, 0, 0, 4, 4, 1, 1, 1, 1);
    addQuadUv(c.r, uv, 5, 0, 0, 4, 4, 1, 1, 1, 1);
    c.draw();
    for (uint32_t p : c.pixels) EXPECT_EQ(p, 0xFF102030u);
}

TEST(RasterTriangles, WindingDoesNotChangePixels) {
    // A flat opaque triangle (fast path) and a gradient one (general path),
    // each in every vertex order.
    const float p[3][2] = {{1.3f, 0.7f}, {17.9f, 5.2f}, {6.1f, 14.8f}};
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int kind = 0; kind < 2; kind++) {
        std::vector<uint32_t> first;
        for (const auto& o : orders) {
            Canvas c(20, 16);
            // The third point is given twice, which collapses the quad into a single triangle.
            const float pts[8] = {p[o[0]][0], p[o[0]][1], p[o[1]][0], p[o[1]][1],
                                  p[o[2]][0], p[o[2]][1], p[o[2]][0], p[o[2]][1]};
            const float cols[16] = {1, 0, 0, 1, 0, 1, 0, kind ? 0.6f : 1, 0, 0, 1, 1, 0, 0, 1, 1};
            if (kind == 0) {
                const float fan[6] = {pts[0], pts[1], pts[2], pts[3], pts[4], pts[5]};
                const float white[4] = {1, 1, 1, 1};
                rendererFillFan(c.r, fan, 3, white);
            } else {
                // Per-corner colours follow their vertices.
                float oc[16];
                for (int i = 0; i < 3; i++) memcpy(oc + 4 * i, cols + 4 * o[i], 16);
                memcpy(oc + 12, oc + 8, 16);
                rendererQuadColors(c.r, pts, oc);
            }
            c.draw();
            // The first vertex order becomes the reference, and the others must match it exactly,
            // without tolerance.
            if (first.empty()) first = c.pixels;
            else EXPECT_EQ(first, c.pixels) << "kind " << kind << " order " << o[0] << o[1] << o[2];
        }
        // Six blank canvases would also compare equal, so this proves something was drawn. The
        // triangle's area is about 106 pixels, well above 60.
        int lit = 0;
        for (uint32_t v : first) lit += v != 0xFF000000u;
        EXPECT_GT(lit, 60) << kind;
    }
}

TEST(RasterTriangles, TranslucentQuadHasNoSeam) {
    // The diagonal of a square runs through pixel centres; each of them must
    // be blended once, like the rest of the quad.
    Canvas c(8, 8, 0xFFFFFFFFu, 2);
    const float half[4] = {0, 0, 0, 0.5f};
    rendererFillRect(c.r, half, 0, 0, 4, 4);
    c.draw();
    // One blend gives 255 * 0.5, rounded to 128; a pixel blended twice would drop to about 64.
    for (uint32_t p : c.pixels) EXPECT_EQ(p, word(255, 128, 128, 128));
}

TEST(RasterTriangles, ClipAndInnerShadowOutsideAreSkipped) {
    Canvas c(10, 10, 0xFF202020u);
    // The last two numbers are a size, so the clip covers pixels 2 to 4 on each axis: (4,4) is
    // painted and (5,5) is not.
    rendererClipPush(c.r, 2, 2, 3, 3);
    const float white[4] = {1, 1, 1, 1};
    rendererFillRect(c.r, white, 0, 0, 10, 10);
    // Popped before the effect is recorded, so the clip cannot be what keeps the effect's pixels
    // unchanged.
    rendererClipPop(c.r);
    ShapeEffect e = {};
    const float black[4] = {0, 0, 0, 1};
    e.colour = black;
    e.kind = SHAPE_CIRCLE;
    e.inner = 1;
    e.geometry[0] = 8, e.geometry[1] = 8, e.geometry[2] = 0.5f;
    rendererEffect(c.r, &e);
    c.draw();
    EXPECT_EQ(c.at(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(c.at(4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(c.at(5, 5), 0xFF202020u);
    EXPECT_EQ(c.at(1, 2), 0xFF202020u);
    // The inner shadow's quad covers (4..12); pixels outside the disc keep
    // their colour.
    EXPECT_EQ(c.at(5, 9), 0xFF202020u);
    EXPECT_EQ(c.at(9, 5), 0xFF202020u);
}

// Extreme numbers through every drawing call and the rasteriser: nothing
// may crash or trip the undefined-behaviour checks.
TEST(RasterRobustness, ExtremeInputDrawsSafely) {
    const float values[] = {0, -1, 1e-30f, 1e30f, -1e18f, 1e18f, NAN, INFINITY, -INFINITY, 3.5f, 1000, 0.25f, 7};
    const int nv = sizeof(values) / sizeof(values[0]);
    for (uint32_t start : {12345u, 777u, 4242u}) {
    uint32_t seed = start;
    // Fixed seeds make a failure repeatable, and unsigned overflow wraps by definition. The index
    // comes from the upper bits because the low bits of such a generator repeat quickly.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return values[(seed >> 16) % nv];
    };
    Canvas c(64, 48, 0xFF000000u);
    std::vector<uint8_t> px(16, 200);
    c.texture(1, 2, 2, px, 1, 1);
    c.texture(2, 2, 2, px, 0, 0);
    const float col[4] = {0.5f, 0.6f, 0.7f, 0.8f}, colB[4] = {0.1f, 0.2f, 0.3f, 1};
    for (int i = 0; i < 3000; i++) {
        // Separate declarators run left to right. Calling next() inside an argument list would
        // leave the order, and so the input, up to the compiler.
        float a = next(), b = next(), d = next(), e = next(), f = next(), g = next();
        switch (i % 16) {
        case 0: rendererFillRect(c.r, col, a, b, d, e); break;
        case 1: drawArc(c.r, col, a, b, d, e, f, g); break;
        case 2: rendererFillPie(c.r, col, a, b, d, e, f); break;
        case 3: rendererFillRoundRect(c.r, col, a, b, d, e, f); break;
        case 4: rendererStrokeRoundRect(c.r, col, a, b, d, e, f, g); break;
        // Here i is always 5 more than a multiple of 16, so this argument runs through the odd
        // numbers from 1 to 69.
        case 5: rendererStar(c.r, (uint32_t)(i % 70), col, a, b, d, e); break;
        case 6: rendererLineRound(c.r, col, a, b, d, e, f); break;
        case 7: rendererRadialGradient(c.r, col, colB, a, b, d, e); break;
        case 8: rendererGradientRect(c.r, col, colB, a, b, d, e, f, g, a, d); break;
        case 9: rendererGrain(c.r, a, b, d, e, f, g, a); break;
        case 10: {
            const float uv[8] = {a, b, d, e, f, g, a, b};
            // Cycles through slots 1, 2 and 3; slot 3 has no texture loaded.
            addQuadUv(c.r, uv, 1 + i % 3, a, b, d, e, 1, 1, 1, 1);
            break;
        }
        // NaN fails the comparison, so it becomes 10 like the huge values, while negative numbers
        // and negative infinity pass through.
        case 11: rendererChecker(c.r, col, colB, a, b, d < 100 ? d : 10, e < 100 ? e : 10, f); break;
        case 12: {
            ShapeEffect fx = {};
            fx.colour = col;
            fx.kind = i % 8;
            fx.blur = a, fx.spread = b, fx.inner = (uint8_t)(i & 1), fx.glow = (uint8_t)(i & 2);
            float geo[6] = {d, e, f, g, a, b};
            memcpy(fx.geometry, geo, sizeof(geo));
            rendererEffect(c.r, &fx);
            break;
        }
        case 13: {
            const float pts[8] = {a, b, d, e, f, g, b, a};
            rendererQuadColors(c.r, pts, nullptr);
            break;
        }
        // The next iteration pops this clip. The frame change below happens on odd i only, so it
        // never falls between the two.
        case 14: rendererClipPush(c.r, a, b, d, e); break;
        default: rendererClipPop(c.r); break;
        }
        if (i % 200 == 199) {
            c.draw();
            const float clear[4] = {0, 0, 0, 1};
            rendererBeginFrame(c.r, 64, 48, clear, i % 400 ? 1.5f : 1);
        }
    }
    // The batch ending at i = 2999 has already been drawn, so this call sorts and rasterises a
    // frame with nothing recorded.
    c.draw();
    }
}

}  // namespace
