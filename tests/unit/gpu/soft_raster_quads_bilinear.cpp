// Scaled textured quads (bilinear sampling, not one to one) on the fast
// rows against the plain per-pixel loop: pictures that come out opaque,
// glyph atlases whose taps are all white or almost white, pictures whose
// neighbouring taps sit side by side or not (clamped and wrapped edges,
// quarter turns, mirrors), rows whose width leaves a tail of one to three
// pixels. Drawn both ways over the same destination, every byte agrees.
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

using Rng = RasterRng;

enum PictureKind {
    OPAQUE_COLOURS,  // every texel alpha 255, colours anything
    WHITE_ATLAS,     // white, coverage in alpha with clear and full runs
    NEAR_WHITE,      // an atlas with some colour bytes of 254 among the white
    ALMOST_OPAQUE,   // alpha 250..255, so a group is opaque or just not
    MIXED,           // anything, clear and opaque texels among them
};

void fillPicture(Rng& g, SoftTexture& e, int w, int h, PictureKind kind, int filter, int wrap) {
    e.pixels = (uint8_t*)malloc((size_t)w * h * 4);
    for (int i = 0; i < w * h; i++) {
        uint8_t* t = e.pixels + (size_t)i * 4;
        const int pick = g.whole(0, 5);
        switch (kind) {
        case OPAQUE_COLOURS:
            for (int c = 0; c < 3; c++) t[c] = (uint8_t)g.whole(0, 255);
            t[3] = 255;
            break;
        case WHITE_ATLAS:
        case NEAR_WHITE:
            t[0] = t[1] = t[2] = 255;
            if (kind == NEAR_WHITE && g.whole(0, 7) == 0) t[g.whole(0, 2)] = 254;
            t[3] = pick <= 1 ? 0 : (pick == 2 ? 255 : (uint8_t)g.whole(1, 254));
            break;
        case ALMOST_OPAQUE:
            for (int c = 0; c < 3; c++) t[c] = (uint8_t)g.whole(0, 255);
            t[3] = (uint8_t)g.whole(250, 255);
            break;
        case MIXED:
            for (int c = 0; c < 3; c++) t[c] = (uint8_t)g.whole(0, 255);
            t[3] = pick == 0 ? 0 : (pick == 1 ? 255 : (uint8_t)g.whole(0, 255));
            break;
        }
    }
    e.width = w, e.height = h, e.filter = filter, e.wrap = wrap;
}

struct Case {
    const char* name;
    int texW, texH;
    PictureKind kind;
    int filter, wrap;
    float zoom;        // device pixels per texel; 0.5 halves a picture
    int orientation;   // 0 upright, 1 mirrored, 2 a quarter turn
    float tintAlpha;   // < 0: random in 0..1.3
    float scale;       // target scale
};

// The scene of one case drawn over noise: plain, or fast in eight lanes
// where the processor has them, or fast in four; cut into two bands as two
// workers split a frame.
enum Path { PLAIN, FAST, FAST_NARROW };

std::vector<uint32_t> drawCase(const Case& c, uint32_t seed, Path path) {
    const int w = 173, h = 111;
    std::vector<uint32_t> pixels((size_t)w * h);
    Rng noise(seed ^ 0x9e3779b9u);
    for (uint32_t& p : pixels) p = (uint32_t)noise.gen();
    SoftTarget* t = softTargetCreate();
    Renderer* r = rendererCreate();
    EXPECT_TRUE(t && r);
    if (!t || !r) return pixels;
    t->pixels = pixels.data();
    t->width = w, t->height = h, t->scale = c.scale;
    rasterRowBuffersEnsure(t, w);
    Rng g(seed);
    fillPicture(g, t->textures[1], c.texW, c.texH, c.kind, c.filter, c.wrap);
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, w, h, clear, c.scale);
    for (int i = 0; i < 40; i++) {
        // A part of the picture or all of it, at the case's zoom, at whole,
        // half or any logical position.
        const int pw = g.whole(1, c.texW), ph = g.whole(1, c.texH);
        const int px = g.whole(0, c.texW - pw), py = g.whole(0, c.texH - ph);
        float l = px / (float)c.texW, tp = py / (float)c.texH;
        float rt = (px + pw) / (float)c.texW, bt = (py + ph) / (float)c.texH;
        if (g.whole(0, 4) == 0) rt += g.real(0, 1.5f), bt += g.real(0, 1.5f);  // past the edge: clamp or wrap
        float uv[8] = {l, tp, rt, tp, rt, bt, l, bt};
        float qw = (float)pw * c.zoom, qh = (float)ph * c.zoom;
        if (c.orientation == 1) {
            std::swap(uv[0], uv[2]), std::swap(uv[4], uv[6]);
        } else if (c.orientation == 2) {
            const float turned[8] = {l, tp, l, bt, rt, bt, rt, tp};
            memcpy(uv, turned, sizeof uv);
            std::swap(qw, qh);
        }
        const float lw = (float)w / c.scale, lh = (float)h / c.scale;
        float x = g.real(-10, lw - 5), y = g.real(-10, lh - 5);
        if (g.whole(0, 1)) x = std::floor(x), y = std::floor(y);
        const float a = c.tintAlpha < 0 ? g.real(0, 1.3f) : c.tintAlpha;
        float tint[4] = {g.real(0, 1), g.real(0, 1), g.real(0, 1), a};
        if (g.whole(0, 5) == 0) tint[g.whole(0, 2)] = g.real(1, 1.6f);
        addQuadUv(r, uv, 1, x, y, qw / c.scale, qh / c.scale, tint[0], tint[1], tint[2], tint[3]);
    }
    rendererSortSpans(r);
    rasterSetPlainPath(path == PLAIN ? 1 : 0);
    rasterSetNarrowLanes(path == FAST_NARROW ? 1 : 0);
    rasterDrawRows(t, r, 0, 47, 0);
    rasterDrawRows(t, r, 47, h, 1);
    rasterSetPlainPath(0);
    rasterSetNarrowLanes(0);
    rendererDestroy(r);
    t->pixels = nullptr;
    softTargetFree(t);
    return pixels;
}

TEST(RasterQuadsBilinear, ScaledPicturesMatchThePlainLoop) {
    const Case cases[] = {
        // Covers drawn at half size: taps side by side, every group opaque.
        {"opaque halved", 48, 64, OPAQUE_COLOURS, 1, 0, 0.5f, 0, 1.0f, 1},
        {"opaque halved, translucent tint", 48, 64, OPAQUE_COLOURS, 1, 0, 0.5f, 0, 0.6f, 1},
        {"opaque halved, tint at the opaque edge", 48, 64, OPAQUE_COLOURS, 1, 0, 0.5f, 0, 0.999f, 1},
        {"opaque halved, tint just under it", 48, 64, OPAQUE_COLOURS, 1, 0, 0.5f, 0, 0.9989f, 1},
        {"opaque enlarged", 13, 9, OPAQUE_COLOURS, 1, 0, 3.3f, 0, 1.0f, 1},
        {"opaque wrapped", 13, 9, OPAQUE_COLOURS, 1, 1, 1.7f, 0, 1.0f, 1},
        {"opaque mirrored", 30, 20, OPAQUE_COLOURS, 1, 0, 0.8f, 1, 1.0f, 1},
        {"opaque turned", 30, 20, OPAQUE_COLOURS, 1, 0, 0.8f, 2, 1.0f, 1},
        {"opaque at scale 1.5", 40, 40, OPAQUE_COLOURS, 1, 0, 0.7f, 0, 1.0f, 1.5f},
        {"almost opaque", 40, 30, ALMOST_OPAQUE, 1, 0, 0.6f, 0, -1, 1},
        // Glyphs drawn a little smaller than the atlas holds them.
        {"white atlas 14 of 16", 64, 48, WHITE_ATLAS, 1, 0, 14.0f / 16.0f, 0, 1.0f, 1},
        {"white atlas, any tint", 64, 48, WHITE_ATLAS, 1, 0, 14.0f / 16.0f, 0, -1, 1},
        {"white atlas enlarged, wrapped", 17, 11, WHITE_ATLAS, 1, 1, 2.6f, 0, -1, 1},
        {"white atlas turned", 40, 24, WHITE_ATLAS, 1, 0, 0.9f, 2, -1, 1.25f},
        {"nearly white atlas", 64, 48, NEAR_WHITE, 1, 0, 14.0f / 16.0f, 0, -1, 1},
        {"mixed halved", 48, 64, MIXED, 1, 0, 0.5f, 0, -1, 1},
        {"mixed, any zoom", 37, 23, MIXED, 1, 0, 1.37f, 0, -1, 1},
        {"mixed mirrored, wrapped", 37, 23, MIXED, 1, 1, 0.73f, 1, -1, 1},
        {"mixed, nearest", 37, 23, MIXED, 0, 0, 1.37f, 0, -1, 2.0f},
    };
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 6; seed++) {
            const std::vector<uint32_t> plain = drawCase(c, seed * 7919u, PLAIN);
            const std::vector<uint32_t> fast = drawCase(c, seed * 7919u, FAST);
            const std::vector<uint32_t> narrow = drawCase(c, seed * 7919u, FAST_NARROW);
            const PixelDiff d = pixelsDiffer(plain, fast), dn = pixelsDiffer(plain, narrow);
            EXPECT_EQ(d.count, 0u) << c.name << ", seed " << seed << ": " << pixelDiffText(d, plain, fast, 173);
            EXPECT_EQ(dn.count, 0u) << c.name << ", seed " << seed << ", four lanes: "
                                    << pixelDiffText(dn, plain, narrow, 173);
            // The same noise under both: the quads did draw.
            std::vector<uint32_t> before((size_t)173 * 111);
            Rng noise((seed * 7919u) ^ 0x9e3779b9u);
            for (uint32_t& p : before) p = (uint32_t)noise.gen();
            size_t changed = 0;
            for (size_t i = 0; i < before.size(); i++) changed += fast[i] != before[i];
            EXPECT_GT(changed, before.size() / 20) << c.name << ", seed " << seed;
        }
    }
}

// A picture halved onto a plain background, each device pixel the plain
// loop's average of four texels: the opaque group's bytes do not depend
// on what was under it, and a known texel average comes out as the
// division by 255 gives it.
TEST(RasterQuadsBilinear, OpaqueHalvedPictureIgnoresTheDestination) {
    const int w = 8, h = 4;
    std::vector<uint32_t> out[2];
    const uint32_t under[2] = {0x00000000u, 0xFF7F3F1Fu};
    for (int k = 0; k < 2; k++) {
        out[k].assign((size_t)w * h, under[k]);
        SoftTarget* t = softTargetCreate();
        Renderer* r = rendererCreate();
        ASSERT_TRUE(t && r);
        t->pixels = out[k].data(), t->width = w, t->height = h, t->scale = 1;
        rasterRowBuffersEnsure(t, w);
        SoftTexture& e = t->textures[1];
        e.pixels = (uint8_t*)malloc(16 * 8 * 4);
        // Columns alternate 10 and 31 in red, rows 200 and 101 in green,
        // blue is 7 everywhere: each 2x2 block averages to 20.5, 150.5, 7.
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 16; x++) {
                uint8_t* p = e.pixels + ((size_t)y * 16 + x) * 4;
                p[0] = x % 2 ? 31 : 10, p[1] = y % 2 ? 101 : 200, p[2] = 7, p[3] = 255;
            }
        e.width = 16, e.height = 8, e.filter = 1, e.wrap = 0;
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, w, h, clear, 1);
        const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        addQuadUv(r, uv, 1, 0, 0, 8, 4, 1, 1, 1, 1);
        rendererSortSpans(r);
        rasterDrawRows(t, r, 0, h, 0);
        rendererDestroy(r);
        t->pixels = nullptr;
        softTargetFree(t);
    }
    EXPECT_EQ(out[0], out[1]);
    // Each channel's average divided by 255, then packed: * 255 + 0.5, truncated.
    auto byte = [](float average) { return (uint32_t)(average / 255.0f * 255.0f + 0.5f); };
    const uint32_t want = 0xFF000000u | byte(20.5f) << 16 | byte(150.5f) << 8 | byte(7.0f);
    for (uint32_t p : out[0]) EXPECT_EQ(p, want) << std::hex << p;
}

}  // namespace
