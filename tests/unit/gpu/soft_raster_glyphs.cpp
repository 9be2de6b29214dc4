// Glyphs drawn at their own size on the rasteriser's fast rows against its
// plain per-pixel loop: atlas rows made of runs of clear, full and partial
// coverage, glyphs of every width from one pixel to wider than many lanes,
// cut by clips, bands and the frame's edges, over plain opaque, plain
// translucent, patchy and noisy destinations, under inks that take turns or
// stay the same for many glyphs. Every byte must be the plain loop's.
#include <gtest/gtest.h>

#include <algorithm>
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

// Two atlases of one height and different widths: their rows lie a
// different number of bytes apart, so what is kept for one must not serve
// the other.
constexpr int ATLAS_W = 160, ATLAS_H = 64;
constexpr int ATLAS_WIDTHS[2] = {ATLAS_W, 96};

// White texels whose coverage comes in runs, as rasterised glyphs have:
// long clear gaps, solid stems, partial edges. mix weights the three.
void fillAtlas(Rng& g, SoftTexture& e, int width, const int mix[3], int longest) {
    e.pixels = (uint8_t*)malloc((size_t)width * ATLAS_H * 4);
    for (int y = 0; y < ATLAS_H; y++) {
        int x = 0;
        while (x < width) {
            const int pick = g.whole(0, mix[0] + mix[1] + mix[2] - 1);
            const int kind = pick < mix[0] ? 0 : (pick < mix[0] + mix[1] ? 1 : 2);
            const int n = std::min(g.whole(1, longest), width - x);
            for (int i = 0; i < n; i++, x++) {
                uint8_t* t = e.pixels + ((size_t)y * width + x) * 4;
                t[0] = t[1] = t[2] = 255;
                t[3] = kind == 0 ? 0 : (kind == 1 ? 255 : (uint8_t)g.whole(1, 254));
            }
        }
    }
    e.width = width, e.height = ATLAS_H, e.filter = 1, e.wrap = 0;
}

enum Destination { DEST_OPAQUE, DEST_TRANSLUCENT, DEST_PATCHES, DEST_NOISE };

void fillDestination(std::vector<uint32_t>& px, int w, Destination kind, uint32_t seed) {
    Rng g(seed);
    const uint32_t words[] = {0xFFFFFFFFu, 0xFF1E2330u, 0x80406080u, 0x00000000u};
    for (size_t i = 0; i < px.size(); i++) {
        const int x = (int)(i % (size_t)w), y = (int)(i / (size_t)w);
        switch (kind) {
        case DEST_OPAQUE: px[i] = words[0]; break;
        case DEST_TRANSLUCENT: px[i] = words[2]; break;
        case DEST_PATCHES: px[i] = words[(x / 29 + y / 13) % 4]; break;
        case DEST_NOISE: px[i] = (uint32_t)g.gen(); break;
        }
    }
}

struct Ink {
    float c[4];
};

// Opaque, the opaque boundary, translucent, none, beyond the unit range.
const Ink INKS[] = {{{0, 0, 0, 1}},         {{1, 1, 1, 1}},          {{0.1f, 0.2f, 0.3f, 0.999f}},
                    {{0.9f, 0.4f, 0.2f, 0.998f}}, {{0.2f, 0.5f, 0.9f, 0.5f}}, {{1.4f, -0.3f, 0.5f, 1.2f}},
                    {{0.5f, 0.5f, 0.5f, 0.0f}},   {{0.3f, 0.3f, 0.3f, -0.5f}}, {{1, 1, 1, 0.02f}}};
constexpr int INK_COUNT = sizeof INKS / sizeof INKS[0];

struct GlyphCase {
    const char* name;
    int w, h;             // frame
    Destination destination;
    int mix[3];           // clear, full, partial run weights
    int longest;          // longest coverage run
    int widest, tallest;  // glyph boxes up to this size
    int glyphs;
    int inkRun;           // glyphs drawn in one ink before the next
    int clipEvery;        // one glyph in this many clipped; 0 never
    std::vector<int> cuts;  // band edges
    int rowStretch = 0;     // pixel rows added to each glyph, so rows fall between texel rows
};

struct Drawn {
    std::vector<uint32_t> before, plain, fast;
};

Drawn drawBoth(const GlyphCase& c, uint32_t seed) {
    Drawn d;
    d.before.resize((size_t)c.w * c.h);
    fillDestination(d.before, c.w, c.destination, seed);
    for (int plain = 0; plain < 2; plain++) {
        std::vector<uint32_t>& out = plain ? d.plain : d.fast;
        out = d.before;
        SoftTarget* t = softTargetCreate();
        Renderer* r = rendererCreate();
        EXPECT_TRUE(t && r);
        if (!t || !r) return d;
        t->pixels = out.data(), t->width = c.w, t->height = c.h, t->scale = 1;
        rasterRowBuffersEnsure(t, c.w);
        Rng g(seed);
        for (int a = 0; a < 2; a++) fillAtlas(g, t->textures[1 + a], ATLAS_WIDTHS[a], c.mix, c.longest);
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, c.w, c.h, clear, 1);
        // A handful of glyph boxes, so the same glyph comes back at other
        // places and its sampling is reused.
        struct Box {
            int x, y, w, h;
        } boxes[12];
        for (Box& b : boxes) {
            b.w = g.whole(1, std::min(c.widest, ATLAS_WIDTHS[1])), b.h = g.whole(1, c.tallest);
            b.x = g.whole(0, ATLAS_WIDTHS[1] - b.w), b.y = g.whole(0, ATLAS_H - b.h);
        }
        for (int i = 0; i < c.glyphs; i++) {
            const Box& b = boxes[g.whole(0, 11)];
            const int atlas = g.whole(0, 1), aw = ATLAS_WIDTHS[atlas];
            const float l = b.x / (float)aw, tp = b.y / (float)ATLAS_H;
            const float rt = (b.x + b.w) / (float)aw, bt = (b.y + b.h) / (float)ATLAS_H;
            const float uv[8] = {l, tp, rt, tp, rt, bt, l, bt};
            const Ink& ink = INKS[(i / c.inkRun) % INK_COUNT];
            // Past every edge of the frame now and then.
            const float x = (float)g.whole(-b.w - 2, c.w + 2), y = (float)g.whole(-b.h - 2, c.h + 2);
            const bool clipped = c.clipEvery && g.whole(0, c.clipEvery - 1) == 0;
            if (clipped)
                rendererClipPush(r, x + (float)g.whole(-3, b.w), y + (float)g.whole(-3, b.h), (float)g.whole(0, b.w + 3),
                                 (float)g.whole(0, b.h + 3));
            const float h = (float)(b.h + (c.rowStretch ? g.whole(0, c.rowStretch) : 0));
            addQuadUv(r, uv, 1 + atlas, x, y, (float)b.w, h, ink.c[0], ink.c[1], ink.c[2], ink.c[3]);
            if (clipped) rendererClipPop(r);
        }
        rendererSortSpans(r);
        rasterSetPlainPath(plain);
        int from = 0;
        for (size_t k = 0; k <= c.cuts.size(); k++) {
            const int to = k < c.cuts.size() ? c.cuts[k] : c.h;
            rasterDrawRows(t, r, from, to, (uint32_t)k);
            from = to;
        }
        rasterSetPlainPath(0);
        rendererDestroy(r);
        t->pixels = nullptr;
        softTargetFree(t);
    }
    return d;
}

TEST(RasterGlyphs, RandomGlyphRunsMatchThePlainLoop) {
    const GlyphCase cases[] = {
        // Text as views draw it: small glyphs, one ink for a long while.
        {"small glyphs over one opaque word", 230, 90, DEST_OPAQUE, {3, 2, 2}, 6, 12, 16, 700, 60, 0, {}},
        {"small glyphs over a translucent word", 230, 90, DEST_TRANSLUCENT, {3, 2, 2}, 6, 12, 16, 700, 60, 0, {}},
        // Long clear and full runs, glyphs wider than many lanes.
        {"long runs, wide glyphs", 260, 80, DEST_OPAQUE, {4, 3, 1}, 40, 150, 30, 160, 25, 0, {31}},
        {"long runs over patches", 260, 80, DEST_PATCHES, {4, 3, 1}, 40, 150, 30, 160, 5, 4, {31, 32}},
        // Nothing but partial coverage, nothing but clear, nothing but full.
        {"partial only", 200, 70, DEST_PATCHES, {0, 0, 1}, 8, 40, 20, 200, 3, 3, {20}},
        {"clear only", 200, 70, DEST_OPAQUE, {1, 0, 0}, 8, 40, 20, 200, 3, 3, {}},
        {"full only", 200, 70, DEST_TRANSLUCENT, {0, 1, 0}, 8, 40, 20, 200, 3, 3, {}},
        // Inks changing every glyph, clips everywhere, noisy destination.
        {"changing inks over noise", 190, 75, DEST_NOISE, {2, 2, 2}, 12, 60, 24, 400, 1, 2, {7, 8, 50}},
        {"changing inks over one word", 190, 75, DEST_OPAQUE, {2, 2, 2}, 12, 60, 24, 400, 1, 2, {7, 8, 50}},
        // Frames narrower than a glyph: every glyph meets an edge.
        {"narrow frame", 5, 40, DEST_PATCHES, {2, 2, 2}, 5, 30, 12, 200, 4, 3, {9}},
        {"one column", 1, 30, DEST_OPAQUE, {2, 2, 2}, 5, 30, 12, 120, 4, 0, {}},
        // Columns one to one, rows stretched between texel rows (each pixel
        // blends two of them), cut by clips and bands; glyphs taller than
        // one batch of rows among them.
        {"rows between texel rows", 230, 90, DEST_OPAQUE, {3, 2, 2}, 6, 12, 16, 500, 60, 3, {30}, 2},
        {"stretched tall glyphs", 230, 90, DEST_PATCHES, {2, 2, 2}, 6, 20, 30, 400, 3, 4, {44, 45}, 9},
    };
    for (const GlyphCase& c : cases) {
        for (uint32_t seed = 1; seed <= 4; seed++) {
            Drawn d = drawBoth(c, seed * 7919u);
            ASSERT_EQ(d.plain.size(), d.fast.size());
            PixelDiff diff = pixelsDiffer(d.plain, d.fast);
            EXPECT_EQ(diff.count, 0u) << c.name << " seed " << seed << ": "
                                      << pixelDiffText(diff, d.plain, d.fast, c.w);
            // The glyphs must have drawn, or the comparison proves nothing
            // (clear-only atlases and the zero ink draw nothing by design).
            if (c.mix[1] + c.mix[2] > 0) {
                size_t changed = 0;
                for (size_t i = 0; i < d.before.size(); i++) changed += d.plain[i] != d.before[i];
                EXPECT_GT(changed, d.before.size() / 20) << c.name << " seed " << seed;
            }
        }
    }
}

// A clear-only atlas draws nothing at all, on either path: the skipped
// clear runs must not write anything, not even the same bytes elsewhere.
TEST(RasterGlyphs, ClearGlyphsLeaveTheFrameAsItWas) {
    const GlyphCase c = {"clear only", 200, 70, DEST_NOISE, {1, 0, 0}, 40, 150, 20, 200, 3, 3, {33}};
    Drawn d = drawBoth(c, 99);
    PixelDiff plain = pixelsDiffer(d.before, d.plain), fast = pixelsDiffer(d.before, d.fast);
    EXPECT_EQ(plain.count, 0u) << pixelDiffText(plain, d.before, d.plain, c.w);
    EXPECT_EQ(fast.count, 0u) << pixelDiffText(fast, d.before, d.fast, c.w);
}

// Full coverage under an opaque ink is the ink itself whatever lay below,
// and partial coverage blends with what lay below: a known answer for the
// words both paths must agree on.
TEST(RasterGlyphs, FullAndPartialCoverageKnownWords) {
    const int w = 8, h = 2;
    for (int plain = 0; plain < 2; plain++) {
        std::vector<uint32_t> out((size_t)w * h, 0x80406080u);
        out[1] = 0xFF000000u, out[2] = 0x00000000u, out[5] = 0xFFFFFFFFu;
        SoftTarget* t = softTargetCreate();
        Renderer* r = rendererCreate();
        ASSERT_TRUE(t && r);
        t->pixels = out.data(), t->width = w, t->height = h, t->scale = 1;
        rasterRowBuffersEnsure(t, w);
        SoftTexture& e = t->textures[1];
        const uint8_t coverage[8] = {255, 255, 255, 0, 0, 128, 128, 255};
        e.pixels = (uint8_t*)malloc(8 * 4);
        for (int i = 0; i < 8; i++) e.pixels[i * 4] = e.pixels[i * 4 + 1] = e.pixels[i * 4 + 2] = 255, e.pixels[i * 4 + 3] = coverage[i];
        e.width = 8, e.height = 1, e.filter = 1, e.wrap = 0;
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, w, h, clear, 1);
        const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        addQuadUv(r, uv, 1, 0, 0, 8, 1, 0.2f, 0.4f, 0.6f, 1.0f);
        rendererSortSpans(r);
        rasterSetPlainPath(plain);
        rasterDrawRows(t, r, 0, h, 0);
        rasterSetPlainPath(0);
        rendererDestroy(r);
        t->pixels = nullptr;
        softTargetFree(t);
        SCOPED_TRACE(plain ? "plain" : "fast");
        // Ink 0.2, 0.4, 0.6 opaque: 51, 102, 153.
        EXPECT_EQ(out[0], 0xFF336699u);
        EXPECT_EQ(out[1], 0xFF336699u);
        EXPECT_EQ(out[2], 0xFF336699u);
        EXPECT_EQ(out[3], 0x80406080u);  // clear texels keep the destination
        EXPECT_EQ(out[4], 0x80406080u);
        // Half coverage over white: 0.2 * a + 1 * (1 - a) with a = 128 / 255.
        EXPECT_EQ(out[5], 0xFF99B2CCu);
        EXPECT_EQ(out[7], 0xFF336699u);
        EXPECT_EQ(out[8], 0x80406080u);  // the row below is not drawn
    }
}

}  // namespace
