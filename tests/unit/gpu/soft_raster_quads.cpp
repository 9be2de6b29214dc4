// Textured quads on the rasteriser's fast row against its plain per-pixel
// loop: random textures, coordinates, orientations, tints and blend modes
// drawn both ways over the same random destination must give the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "pixel_compare.h"

namespace {

constexpr int SCENES = 80;
constexpr int QUADS_PER_SCENE = 60;
constexpr int TEXTURES = 3;

using Rng = RasterRng;

// A texture as a glyph atlas holds it (white with coverage in alpha, clear
// gaps) or arbitrary colours with some fully clear and some opaque texels.
uint8_t* randomTexture(Rng& g, int w, int h, bool atlas) {
    uint8_t* p = (uint8_t*)malloc((size_t)w * h * 4);
    for (int i = 0; i < w * h; i++) {
        uint8_t* t = p + (size_t)i * 4;
        int kind = g.whole(0, 3);
        uint8_t alpha = kind == 0 ? 0 : (kind == 1 ? 255 : (uint8_t)g.whole(0, 255));
        for (int c = 0; c < 3; c++) t[c] = atlas ? 255 : (uint8_t)g.whole(0, 255);
        t[3] = alpha;
    }
    return p;
}

void randomTint(Rng& g, float c[4]) {
    switch (g.whole(0, 9)) {
    case 0:  // beyond the unit range both ways
        for (int i = 0; i < 4; i++) c[i] = g.real(-0.5f, 1.8f);
        return;
    case 1:  // not a number or infinite somewhere
        for (int i = 0; i < 4; i++) c[i] = g.real(0, 1);
        c[g.whole(0, 3)] = g.whole(0, 1) ? std::numeric_limits<float>::quiet_NaN() : INFINITY;
        return;
    case 2:  // opaque ink, as text is drawn
        c[0] = c[1] = c[2] = g.real(0, 1);
        c[3] = 1;
        return;
    default:
        for (int i = 0; i < 4; i++) c[i] = g.real(0, 1);
        return;
    }
}

struct Scene {
    int w, h;
    float scale;
    uint32_t seed;
};

std::vector<uint32_t> drawScene(const Scene& s, bool plain) {
    std::vector<uint32_t> pixels((size_t)s.w * s.h);
    Rng dst(s.seed ^ 0x51ed270bu);
    for (uint32_t& p : pixels) p = (uint32_t)dst.gen();
    SoftTarget* t = softTargetCreate();
    Renderer* r = rendererCreate();
    EXPECT_TRUE(t && r);
    if (!t || !r) return pixels;
    t->pixels = pixels.data();
    t->width = s.w, t->height = s.h, t->scale = s.scale;
    rasterRowBuffersEnsure(t, s.w);
    Rng g(s.seed);
    int sizes[TEXTURES + 1][2] = {};
    for (int slot = 1; slot <= TEXTURES; slot++) {
        int tw = g.whole(1, 40), th = g.whole(1, 40);
        SoftTexture& e = t->textures[slot];
        e.pixels = randomTexture(g, tw, th, slot == 1);
        e.width = tw, e.height = th;
        e.wrap = g.whole(0, 1);
        e.filter = g.whole(0, 3) ? 1 : 0;
        sizes[slot][0] = tw, sizes[slot][1] = th;
    }
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, s.w, s.h, clear, s.scale);
    float lw = (float)s.w / s.scale, lh = (float)s.h / s.scale;
    for (int i = 0; i < QUADS_PER_SCENE; i++) {
        int slot = g.whole(1, TEXTURES);
        float tint[4];
        randomTint(g, tint);
        float x, y, w, h, uv[8];
        if (g.whole(0, 1)) {
            // A glyph: whole pixels, texel edges of the atlas, one to one.
            int gw = g.whole(1, sizes[slot][0]), gh = g.whole(1, sizes[slot][1]);
            int gx = g.whole(0, sizes[slot][0] - gw), gy = g.whole(0, sizes[slot][1] - gh);
            float tw = (float)sizes[slot][0], th = (float)sizes[slot][1];
            float l = gx / tw, tp = gy / th, rt = (gx + gw) / tw, bt = (gy + gh) / th;
            float quad[8] = {l, tp, rt, tp, rt, bt, l, bt};
            memcpy(uv, quad, sizeof uv);
            x = std::floor(g.real(-10, lw)), y = g.coord(-10, lh), w = (float)gw / s.scale, h = (float)gh / s.scale;
        } else {
            float u0 = g.real(-1, 2), v0 = g.real(-1, 2), u1 = g.real(-1, 2), v1 = g.real(-1, 2);
            if (g.whole(0, 2) == 0) {
                // A quarter turn: u runs down, v across.
                float quad[8] = {u0, v0, u0, v1, u1, v1, u1, v0};
                memcpy(uv, quad, sizeof uv);
            } else {
                float quad[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
                memcpy(uv, quad, sizeof uv);
            }
            x = g.coord(-20, lw), y = g.coord(-20, lh), w = g.coord(0, lw * 0.6f), h = g.coord(0, lh * 0.6f);
        }
        bool clipped = g.whole(0, 4) == 0;
        if (clipped) rendererClipPush(r, g.coord(-5, lw), g.coord(-5, lh), g.coord(0, lw), g.coord(0, lh));
        uint32_t previous = rendererSetBlend(r, (uint32_t)(g.whole(0, 3) == 0 ? g.whole(0, RENDERER_BLEND_MODES - 1) : 0));
        addQuadUv(r, uv, slot, x, y, w, h, tint[0], tint[1], tint[2], tint[3]);
        rendererSetBlend(r, previous);
        if (clipped) rendererClipPop(r);
    }
    rendererSortSpans(r);
    rasterSetPlainPath(plain ? 1 : 0);
    // Two bands, as two workers split a frame.
    rasterDrawRows(t, r, 0, s.h / 2, 0);
    rasterDrawRows(t, r, s.h / 2, s.h, 1);
    rasterSetPlainPath(0);
    rendererDestroy(r);
    t->pixels = nullptr;
    softTargetFree(t);
    return pixels;
}

TEST(RasterQuads, RandomTexturedQuadsMatchThePlainLoop) {
    const Scene sizes[] = {{97, 61, 1.0f, 0}, {160, 120, 1.25f, 0}, {64, 150, 2.0f, 0}, {33, 17, 1.5f, 0}};
    for (int n = 0; n < SCENES; n++) {
        Scene s = sizes[n % 4];
        s.seed = 7000u + (uint32_t)n;
        std::vector<uint32_t> plain = drawScene(s, true), fast = drawScene(s, false);
        ASSERT_EQ(plain.size(), fast.size());
        PixelDiff d = pixelsDiffer(plain, fast);
        EXPECT_EQ(d.count, 0u) << "scene " << n << " (" << s.w << "x" << s.h << " at " << s.scale
                               << "): " << pixelDiffText(d, plain, fast, s.w);
    }
}

// Every destination byte under every coverage byte of a one-to-one glyph:
// the translucent source-over, the opaque replacement and the skipped clear
// texels all give the plain loop's bytes, and the scene is not left as it was.
TEST(RasterQuads, GlyphCoverageOverEveryDestinationByte) {
    const int w = 256, h = 256;
    std::vector<uint32_t> out[2];
    for (int plain = 0; plain < 2; plain++) {
        out[plain].resize((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                out[plain][(size_t)y * w + x] = (uint32_t)(255 - x) << 24 | (uint32_t)y << 16 | (uint32_t)x << 8 | (uint32_t)(x ^ y);
        SoftTarget* t = softTargetCreate();
        Renderer* r = rendererCreate();
        ASSERT_TRUE(t && r);
        t->pixels = out[plain].data(), t->width = w, t->height = h, t->scale = 1;
        rasterRowBuffersEnsure(t, w);
        SoftTexture& e = t->textures[1];
        e.pixels = (uint8_t*)malloc(256 * 4);
        for (int i = 0; i < 256; i++) e.pixels[i * 4] = e.pixels[i * 4 + 1] = e.pixels[i * 4 + 2] = 255, e.pixels[i * 4 + 3] = (uint8_t)i;
        e.width = 256, e.height = 1, e.filter = 1, e.wrap = 0;
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, w, h, clear, 1);
        const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        addQuadUv(r, uv, 1, 0, 0, 256, 128, 0.2f, 0.4f, 0.9f, 1.0f);
        addQuadUv(r, uv, 1, 0, 128, 256, 128, 0.7f, 0.1f, 0.3f, 0.6f);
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
    EXPECT_EQ(differ, 0u);
    // Column 0 has zero coverage and keeps its destination; the last column
    // of the opaque ink is the ink.
    EXPECT_EQ(out[1][0], (uint32_t)255 << 24 | 0u << 16 | 0u << 8 | 0u);
    EXPECT_EQ(out[1][255], 0xFF3366E6u);
}

// Text as a view draws it: many one-to-one glyphs from one atlas, a few
// inks taking turns (opaque, translucent, beyond the unit range), glyphs
// overlapping one another over a background of a few colours, so the same
// texels and the same texel-over-destination pairs come back under changing
// inks. Drawn both ways, every byte agrees.
TEST(RasterQuads, RepeatedGlyphsUnderChangingInksMatchThePlainLoop) {
    const int w = 200, h = 90;
    const float inks[][4] = {{0, 0, 0, 1}, {0.2f, 0.5f, 0.9f, 0.5f}, {1.3f, -0.2f, 0.4f, 1}, {0, 0, 0, 1},
                             {0.9f, 0.9f, 0.1f, 0.999f}, {0.5f, 0.5f, 0.5f, 0.0f}};
    const uint32_t backdrop[] = {0xFFFFFFFFu, 0xFF202020u, 0x80336699u};
    std::vector<uint32_t> out[2];
    for (int plain = 0; plain < 2; plain++) {
        out[plain].resize((size_t)w * h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) out[plain][(size_t)y * w + x] = backdrop[(y / 30 + x / 70) % 3];
        SoftTarget* t = softTargetCreate();
        Renderer* r = rendererCreate();
        ASSERT_TRUE(t && r);
        t->pixels = out[plain].data(), t->width = w, t->height = h, t->scale = 1;
        rasterRowBuffersEnsure(t, w);
        // An atlas of eight 6x8 glyphs, coverage from a few levels.
        const int aw = 48, ah = 8;
        SoftTexture& e = t->textures[1];
        e.pixels = (uint8_t*)malloc((size_t)aw * ah * 4);
        const uint8_t levels[] = {0, 0, 40, 128, 255, 255, 200};
        Rng atlas(5);
        for (int i = 0; i < aw * ah; i++) {
            e.pixels[i * 4] = e.pixels[i * 4 + 1] = e.pixels[i * 4 + 2] = 255;
            e.pixels[i * 4 + 3] = levels[atlas.whole(0, 6)];
        }
        e.width = aw, e.height = ah, e.filter = 1, e.wrap = 0;
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, w, h, clear, 1);
        Rng g(11);
        for (int n = 0; n < 600; n++) {
            int glyph = g.whole(0, 7);
            float uv[8] = {glyph * 6 / (float)aw, 0, (glyph + 1) * 6 / (float)aw, 0, (glyph + 1) * 6 / (float)aw, 1,
                           glyph * 6 / (float)aw, 1};
            const float* ink = inks[(n / 7) % 6];
            addQuadUv(r, uv, 1, (float)g.whole(-3, w - 3), (float)g.whole(-3, h - 5), 6, 8, ink[0], ink[1], ink[2],
                      ink[3]);
        }
        rendererSortSpans(r);
        rasterSetPlainPath(plain);
        rasterDrawRows(t, r, 0, h, 0);
        rasterSetPlainPath(0);
        rendererDestroy(r);
        t->pixels = nullptr;
        softTargetFree(t);
    }
    size_t differ = 0, changed = 0;
    for (size_t i = 0; i < out[0].size(); i++) {
        differ += out[0][i] != out[1][i];
        changed += out[1][i] != 0xFFFFFFFFu && out[1][i] != 0xFF202020u && out[1][i] != 0x80336699u;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(changed, (size_t)(w * h / 4));
}


// ---- glyphs and pictures drawn one to one ----

// A texture for the scenes below: a glyph atlas (white, coverage in alpha,
// runs of clear and of full texels as real glyphs have) or colours.
struct Picture {
    int w, h;
    bool atlas;
    int filter, wrap;
};

void fillPicture(Rng& g, SoftTexture& e, const Picture& p) {
    e.pixels = (uint8_t*)malloc((size_t)p.w * p.h * 4);
    for (int i = 0; i < p.w * p.h; i++) {
        uint8_t* t = e.pixels + (size_t)i * 4;
        int kind = g.whole(0, 5);
        uint8_t alpha = kind <= 1 ? 0 : (kind == 2 ? 255 : (uint8_t)g.whole(1, 254));
        for (int c = 0; c < 3; c++) t[c] = p.atlas ? 255 : (uint8_t)g.whole(0, 255);
        t[3] = alpha;
    }
    e.width = p.w, e.height = p.h, e.filter = p.filter, e.wrap = p.wrap;
}

// Destinations: one plain word, a few plain areas, or noise.
void fillDestination(std::vector<uint32_t>& pixels, int w, int kind, uint32_t seed) {
    Rng g(seed);
    const uint32_t words[] = {0xFFFFFFFFu, 0xFF1E2330u, 0x00000000u, 0x80406080u};
    for (size_t i = 0; i < pixels.size(); i++) {
        int x = (int)(i % (size_t)w), y = (int)(i / (size_t)w);
        if (kind == 0) pixels[i] = words[1];
        else if (kind == 1) pixels[i] = words[(x / 37 + y / 23) % 4];
        else pixels[i] = (uint32_t)g.gen();
    }
}

// Draws what add puts in the batch over the destination twice, plain and
// fast, each split into bands at the given rows, and counts the pixels
// that differ and the ones the drawing changed.
struct Comparison {
    size_t differ = 0, changed = 0, first = 0;
    uint32_t plain = 0, fast = 0;
};

template <typename Add>
Comparison compareDrawn(int w, int h, float scale, const Picture* pictures, int pictureCount, int destination,
                        uint32_t seed, const std::vector<int>& cuts, Add add) {
    std::vector<uint32_t> out[2], before((size_t)w * h);
    fillDestination(before, w, destination, seed);
    for (int plain = 0; plain < 2; plain++) {
        out[plain] = before;
        SoftTarget* t = softTargetCreate();
        Renderer* r = rendererCreate();
        EXPECT_TRUE(t && r);
        if (!t || !r) return {};
        t->pixels = out[plain].data(), t->width = w, t->height = h, t->scale = scale;
        rasterRowBuffersEnsure(t, w);
        Rng g(seed);
        for (int i = 0; i < pictureCount; i++) fillPicture(g, t->textures[1 + i], pictures[i]);
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, w, h, clear, scale);
        add(r, g);
        rendererSortSpans(r);
        rasterSetPlainPath(plain);
        int from = 0;
        for (size_t b = 0; b <= cuts.size(); b++) {
            int to = b < cuts.size() ? cuts[b] : h;
            rasterDrawRows(t, r, from, to, (uint32_t)b);
            from = to;
        }
        rasterSetPlainPath(0);
        rendererDestroy(r);
        t->pixels = nullptr;
        softTargetFree(t);
    }
    Comparison c;
    for (size_t i = 0; i < before.size(); i++) {
        if (out[0][i] != out[1][i] && c.differ++ == 0) c.first = i, c.plain = out[0][i], c.fast = out[1][i];
        c.changed += out[0][i] != before[i];
    }
    return c;
}

// A glyph of the atlas: uv of the texel box at gx, gy sized gw x gh.
void glyphUv(const Picture& p, int gx, int gy, int gw, int gh, float uv[8]) {
    float l = gx / (float)p.w, tp = gy / (float)p.h, rt = (gx + gw) / (float)p.w, bt = (gy + gh) / (float)p.h;
    const float quad[8] = {l, tp, rt, tp, rt, bt, l, bt};
    memcpy(uv, quad, sizeof quad);
}

// Text as views draw it, at its own size: glyphs at whole pixels from one
// atlas, a few inks taking turns (the opaque boundary 0.999, translucent,
// zero, negative, beyond 1), cut by clips on every side and by band edges
// through glyphs, over one plain word (so glyph texels come from a table),
// several plain areas (the table follows the word) and noise (it never
// does); the same glyphs come back at other places, so their sampling is
// reused. Every byte is the plain loop's, and the glyphs did draw.
TEST(RasterQuads, TextAtItsOwnSizeMatchesThePlainLoop) {
    const float inks[][4] = {{0, 0, 0, 1},          {0.1f, 0.2f, 0.3f, 0.999f}, {0.9f, 0.4f, 0.2f, 0.998f},
                             {0.2f, 0.5f, 0.9f, 0.5f}, {1.4f, -0.3f, 0.5f, 1.2f}, {0.5f, 0.5f, 0.5f, 0.0f},
                             {0.3f, 0.3f, 0.3f, -0.5f}, {1, 1, 1, 0.02f}};
    const Picture atlas[] = {{64, 48, true, 1, 0}, {50, 40, true, 0, 0}};
    struct Case {
        int destination;
        std::vector<int> cuts;
    };
    const Case cases[] = {{0, {}}, {0, {17, 18, 61}}, {1, {40}}, {2, {33, 34}}};
    for (size_t n = 0; n < sizeof cases / sizeof cases[0]; n++) {
        const Case& cs = cases[n];
        Comparison c = compareDrawn(211, 97, 1.0f, atlas, 2, cs.destination, 900u + (uint32_t)n, cs.cuts,
                                    [&](Renderer* r, Rng& g) {
            for (int i = 0; i < 500; i++) {
                const int slot = g.whole(1, 2);
                const Picture& p = atlas[slot - 1];
                // Few glyph boxes, so the same ones come back.
                const int box = g.whole(0, 5);
                const int gw = 3 + box * 2 + (box == 5 ? 9 : 0), gh = 5 + box;
                const int gx = (box * 7) % (p.w - gw), gy = (box * 5) % (p.h - gh);
                float uv[8];
                glyphUv(p, gx, gy, gw, gh, uv);
                const float* ink = inks[(i / 9) % 8];
                const bool clipped = g.whole(0, 5) == 0;
                if (clipped)
                    rendererClipPush(r, (float)g.whole(0, 200), (float)g.whole(0, 90), (float)g.whole(1, 60),
                                     (float)g.whole(1, 40));
                addQuadUv(r, uv, slot, (float)g.whole(-8, 205), (float)g.whole(-6, 92), (float)gw, (float)gh, ink[0],
                          ink[1], ink[2], ink[3]);
                if (clipped) rendererClipPop(r);
            }
        });
        EXPECT_EQ(c.differ, 0u) << "case " << n << ": first at " << c.first % 211 << "," << c.first / 211 << " plain "
                                << std::hex << c.plain << " fast " << c.fast;
        EXPECT_GT(c.changed, (size_t)(211 * 97 / 5)) << "case " << n;
    }
}

// Pictures drawn one to one that are not plain glyphs: colour texels, a
// glyph mirrored (its texels right to left), quarter-turned (the texels of
// a column down the row), and glyphs at half pixels or a scale that are
// not one to one at all; each against the plain loop.
TEST(RasterQuads, OneToOneColourMirroredAndTurnedMatchThePlainLoop) {
    const Picture pictures[] = {{40, 30, false, 1, 0}, {40, 30, true, 1, 1}, {23, 37, false, 0, 0}};
    struct Case {
        const char* name;
        float scale;
        int kind;  // 0 upright, 1 mirrored, 2 turned, 3 half pixels
    };
    const Case cases[] = {{"upright", 1, 0}, {"mirrored", 1, 1}, {"turned", 1, 2}, {"half pixels", 1, 3},
                          {"scaled", 2, 0},  {"scaled turned", 2, 2}};
    for (const Case& cs : cases) {
        for (int destination = 0; destination < 3; destination++) {
            Comparison c = compareDrawn(120, 90, cs.scale, pictures, 3, destination, 77u + (uint32_t)destination, {45},
                                        [&](Renderer* r, Rng& g) {
                for (int i = 0; i < 120; i++) {
                    const int slot = g.whole(1, 3);
                    const Picture& p = pictures[slot - 1];
                    const int gw = g.whole(1, std::min(p.w, p.h)), gh = g.whole(1, std::min(p.w, p.h));
                    const int gx = g.whole(0, p.w - gw), gy = g.whole(0, p.h - gh);
                    float uv[8];
                    glyphUv(p, gx, gy, gw, gh, uv);
                    float w = (float)gw, h = (float)gh;
                    if (cs.kind == 1) {
                        std::swap(uv[0], uv[2]), std::swap(uv[4], uv[6]);
                    } else if (cs.kind == 2) {
                        // u runs down the quad, v across it: the quad is gh wide.
                        glyphUv(p, gx, gy, gh, gw, uv);
                        const float turned[8] = {uv[0], uv[1], uv[0], uv[5], uv[2], uv[5], uv[2], uv[1]};
                        memcpy(uv, turned, sizeof turned);
                        w = (float)gw, h = (float)gh;
                    }
                    float x = (float)g.whole(-5, 115) / cs.scale, y = (float)g.whole(-5, 85) / cs.scale;
                    if (cs.kind == 3) x += 0.5f, y += 0.5f;
                    const float tint[4] = {g.real(0, 1), g.real(0, 1), g.real(0, 1), g.whole(0, 1) ? 1.0f : g.real(0, 1)};
                    addQuadUv(r, uv, slot, x, y, w / cs.scale, h / cs.scale, tint[0], tint[1], tint[2], tint[3]);
                }
            });
            EXPECT_EQ(c.differ, 0u) << cs.name << " over destination " << destination << ": first at " << c.first % 120
                                    << "," << c.first / 120 << " plain " << std::hex << c.plain << " fast " << c.fast;
            EXPECT_GT(c.changed, 120u * 90u / 10) << cs.name;
        }
    }
}

// Texture coordinates far outside the picture and quads far off the frame:
// the sampling of four pixels at a time must give up where a 32-bit floor
// cannot hold the coordinate, and agree with the plain loop everywhere.
TEST(RasterQuads, FarCoordinatesMatchThePlainLoop) {
    const Picture pictures[] = {{31, 17, false, 1, 0}, {31, 17, false, 0, 1}};
    const float reach[] = {1e3f, 3e7f, 5e8f, 1e12f};
    for (float far : reach) {
        Comparison c = compareDrawn(90, 60, 1.0f, pictures, 2, 2, 5u, {30}, [&](Renderer* r, Rng& g) {
            for (int i = 0; i < 80; i++) {
                float u0 = g.real(-far, far), v0 = g.real(-far, far);
                float u1 = g.whole(0, 1) ? u0 + g.real(-2, 2) : g.real(-far, far), v1 = v0 + g.real(-2, 2);
                const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
                float x = g.whole(0, 3) ? (float)g.whole(-20, 85) : g.real(-4e6f, 4e6f);
                addQuadUv(r, uv, g.whole(1, 2), x, (float)g.whole(-10, 55), g.coord(1, 70), g.coord(1, 50), 0.8f, 0.6f,
                          0.4f, 0.9f);
            }
        });
        EXPECT_EQ(c.differ, 0u) << "reach " << far << ": first at " << c.first % 90 << "," << c.first / 90
                                << " plain " << std::hex << c.plain << " fast " << c.fast;
        EXPECT_GT(c.changed, 0u) << "reach " << far;
    }
}

}  // namespace
