// A frame whose first draw paints every pixel opaque (a backdrop over the
// whole window) skips the clear under it in the tiles it covers: the bytes
// must be those of one thread clearing and then drawing with the plain
// loops, and wherever the backdrop leaves a pixel out, lets it show
// through or does not come first, the clear's colour must be there.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "pixel_compare.h"

namespace {

constexpr uint32_t CLEAR_WORD = 0xFF3C5A78u;
constexpr uint32_t STALE_WORD = 0x12345678u;  // what the buffer held before the frame

enum Backdrop {
    WHOLE_GRADIENT,     // a vertical gradient over exactly the window
    WHOLE_LINEAR_SLANT,  // a slanted gradient, larger than the window
    WHOLE_FLAT,         // one flat colour, fully opaque
    WHOLE_RADIAL,       // an opaque radial fan reaching past every corner
    SHORT_RIGHT,        // one device pixel short on the right
    SHORT_BOTTOM,       // half a pixel short at the bottom
    OFF_CENTRE_LEFT,    // starting just past the first column's centres
    ON_CENTRE_LEFT,     // starting exactly on the first column's centres: covered
    TRANSLUCENT,        // alpha just below 1
    CLIPPED,            // drawn under a clip narrower than the window
    NOT_FIRST,          // a translucent shape comes before it
    BACKDROPS
};

struct Frame {
    int w, h;
    float scale;
};

void drawBackdrop(Renderer* r, Backdrop kind, const Frame& f, uint32_t seed, bool shapes) {
    std::mt19937 g(seed);
    auto unit = [&]() { return std::uniform_real_distribution<float>(0, 1)(g); };
    const float lw = (float)f.w / f.scale, lh = (float)f.h / f.scale;
    float top[4] = {unit(), unit(), unit(), 1}, bottom[4] = {unit(), unit(), unit(), 1};
    if (kind == TRANSLUCENT) top[3] = bottom[3] = 0.999f;
    if (kind == NOT_FIRST) {
        const float veil[4] = {1, 0, 0, 0.5f};
        rendererFillRect(r, veil, lw * 0.2f, lh * 0.2f, lw * 0.3f, lh * 0.3f);
    }
    if (kind == CLIPPED) rendererClipPush(r, 0, 0, lw * 0.6f, lh);
    float x = 0, y = 0, w = lw, h = lh;
    if (kind == SHORT_RIGHT) w -= 1.0f / f.scale;
    if (kind == SHORT_BOTTOM) h -= 0.5f / f.scale;
    if (kind == OFF_CENTRE_LEFT) x = 0.55f / f.scale, w -= x;
    if (kind == ON_CENTRE_LEFT) x = 0.5f / f.scale, w -= x;
    switch (kind) {
    case WHOLE_LINEAR_SLANT: rendererGradientRect(r, top, bottom, -7, -3, lw + 20, lh + 9, 0, 0, lw, lh * 0.5f); break;
    case WHOLE_FLAT: rendererFillRect(r, top, x, y, w, h); break;
    case WHOLE_RADIAL: rendererRadialGradient(r, top, bottom, lw * 0.4f, lh * 0.6f, 0, (lw + lh) * 1.5f); break;
    default: rendererGradientRect(r, top, bottom, x, y, w, h, 0, 0, 0, lh); break;
    }
    if (kind == CLIPPED) rendererClipPop(r);
    // What the frame draws over the backdrop.
    for (int i = 0; shapes && i < 12; i++) {
        const float c[4] = {unit(), unit(), unit(), 0.2f + 0.8f * unit()};
        const float x = unit() * lw, y = unit() * lh;
        rendererFillRoundRect(r, c, x, y, 4 + unit() * lw * 0.4f, 4 + unit() * lh * 0.4f, unit() * 8);
    }
}

std::vector<uint32_t> drawFrame(Backdrop kind, const Frame& f, uint32_t seed, bool pool, bool shapes = true) {
    std::vector<uint32_t> pixels((size_t)f.w * f.h, STALE_WORD);
    SoftTarget* t = softTargetCreate();
    Renderer* r = rendererCreate();
    EXPECT_TRUE(t && r);
    if (!t || !r) return pixels;
    t->pixels = pixels.data(), t->width = f.w, t->height = f.h, t->scale = f.scale;
    rasterRowBuffersEnsure(t, f.w);
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, f.w, f.h, clear, f.scale);
    drawBackdrop(r, kind, f, seed, shapes);
    rendererSortSpans(r);
    if (pool) {
        RasterPool* p = rasterPoolGet(t);
        EXPECT_NE(p, nullptr);
        if (p) rasterPoolRun(p, t, r, RASTER_JOB_CLEAR_DRAW, CLEAR_WORD);
    } else {
        rasterClearRows(t, 0, f.h, CLEAR_WORD);
        rasterSetPlainPath(1);
        rasterDrawRows(t, r, 0, f.h, 0);
        rasterSetPlainPath(0);
    }
    rendererDestroy(r);
    t->pixels = nullptr;
    softTargetFree(t);
    return pixels;
}

TEST(RasterFastClear, CoveredTilesMatchClearingThenDrawing) {
    rasterSetThreadsOverride(4);
    const Frame frames[] = {{120, 90, 1.0f}, {97, 131, 1.25f}, {64, 70, 2.0f}};
    for (int b = 0; b < BACKDROPS; b++) {
        for (const Frame& f : frames) {
            const uint32_t seed = 300u + (uint32_t)b;
            std::vector<uint32_t> want = drawFrame((Backdrop)b, f, seed, false);
            std::vector<uint32_t> got = drawFrame((Backdrop)b, f, seed, true);
            PixelDiff d = pixelsDiffer(want, got);
            EXPECT_EQ(d.count, 0u) << "backdrop " << b << " " << f.w << "x" << f.h << " at " << f.scale << ": "
                                   << pixelDiffText(d, want, got, f.w);
            // Nothing of the buffer's old content survives a cleared frame.
            size_t stale = 0;
            for (uint32_t p : got) stale += p == STALE_WORD;
            EXPECT_EQ(stale, 0u) << "backdrop " << b << " " << f.w << "x" << f.h;
        }
    }
    rasterSetThreadsOverride(0);
}

// The gaps a backdrop leaves show the clear: the right column, the last
// row, the first column, the columns past a clip.
TEST(RasterFastClear, GapsShowTheClearColour) {
    rasterSetThreadsOverride(4);
    const Frame f = {120, 90, 1.0f};
    const struct {
        Backdrop kind;
        int x, y;
    } gaps[] = {{SHORT_RIGHT, 119, 45}, {SHORT_BOTTOM, 60, 89}, {OFF_CENTRE_LEFT, 0, 30}, {CLIPPED, 100, 10}};
    for (const auto& c : gaps) {
        std::vector<uint32_t> got = drawFrame(c.kind, f, 9, true, false);
        EXPECT_EQ(got[(size_t)c.y * f.w + c.x], CLEAR_WORD) << "backdrop " << c.kind << " at " << c.x << "," << c.y;
        EXPECT_NE(got[(size_t)45 * f.w + 40], CLEAR_WORD) << "backdrop " << c.kind << " drawn";
    }
    rasterSetThreadsOverride(0);
}

}  // namespace
