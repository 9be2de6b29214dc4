// Tiles left as they were: over a kept background, a worker pool leaves the
// rows whose draws did not change since the buffer last took a frame. Over
// runs of random frames (a few of their shapes, glyph-like quads and
// pictures changed each time, things added and taken away so the rest move
// in the streams), every frame equals the same frame drawn whole by a
// renderer that keeps nothing, and rows really were left.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"

namespace {

constexpr int32_t W = 160, H = 420;
constexpr int32_t ITEMS = 40;
constexpr int32_t FRAMES = 60;

struct Rng {
    uint32_t x;
    uint32_t next() {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return x;
    }
    float unit() { return (float)(next() >> 8) / 16777216.0f; }
    float range(float a, float b) { return a + (b - a) * unit(); }
};

struct Item {
    int32_t kind;  // 0 rectangle, 1 rounded, 2 picture quad, 3 gradient
    float x, y, w, h;
    float color[4];
    int32_t clipped;  // drawn inside a clip of its own
    bool shown;
};

std::vector<uint8_t> picture(int32_t w, int32_t h, uint32_t seed) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    Rng g{seed * 2654435761u + 1};
    for (uint8_t& b : px) b = (uint8_t)(g.next() >> 7);
    for (size_t i = 3; i < px.size(); i += 8) px[i] = 255;
    return px;
}

struct Side {
    Renderer* r = nullptr;
    Texture* backdrop = nullptr;
    Texture* fg = nullptr;
    bool make() {
        r = rendererCreateDeferred();
        if (!r) return false;
        std::vector<uint8_t> a = picture(8, 6, 1), b = picture(5, 5, 2);
        backdrop = textureCreate(r, 8, 6, a.data(), 1);
        fg = textureCreate(r, 5, 5, b.data(), 1);
        return backdrop && fg;
    }
    void free() {
        textureDestroy(backdrop);
        textureDestroy(fg);
        rendererDestroy(r);
    }
    SoftTarget* target() const { return gpuSoftTarget(r->gpu); }
};

void drawFrame(Side& side, const std::vector<Item>& items, bool marks, float scale) {
    Renderer* r = side.r;
    const float clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
    rendererBeginFrame(r, W, H, clear, scale);
    const float w = (float)W / scale, h = (float)H / scale;
    const float top[4] = {0.05f, 0.1f, 0.2f, 1}, bottom[4] = {0.3f, 0.1f, 0.4f, 1}, tint[4] = {1, 1, 1, 0.7f};
    rendererGradientRect(r, top, bottom, 0, 0, w, h, 0, 0, 0, h);
    rendererDrawTexture(r, side.backdrop, tint, w * 0.5f, h * 0.6f, w * 0.4f, h * 0.3f, 0, 0, 1, 1);
    if (marks) rendererBackgroundEnd(r);
    for (const Item& it : items) {
        if (!it.shown) continue;
        if (it.clipped) rendererClipPush(r, it.x + 2, it.y + 1, it.w * 0.6f, it.h);
        const float none[4] = {it.color[0], it.color[1], it.color[2], 0};
        switch (it.kind) {
            case 0: rendererFillRect(r, it.color, it.x, it.y, it.w, it.h); break;
            case 1: rendererFillRoundRect(r, it.color, it.x, it.y, it.w, it.h, 3); break;
            case 2: rendererDrawTexture(r, side.fg, it.color, it.x, it.y, it.w, it.h, 0, 0, 1, 1); break;
            default:
                rendererGradientRect(r, it.color, none, it.x, it.y, it.w, it.h, it.x, it.y, it.x, it.y + it.h);
                break;
        }
        if (it.clipped) rendererClipPop(r);
    }
    rendererEndFrame(r);
}

Item randomItem(Rng& g) {
    Item it;
    it.kind = (int32_t)(g.next() % 4);
    it.w = g.range(4, 90), it.h = g.range(3, 40);
    it.x = g.range(-10, (float)W - 10), it.y = g.range(-10, (float)H - 10);
    for (float& c : it.color) c = g.unit();
    it.color[3] = g.range(0.2f, 1.0f);
    it.clipped = g.next() % 5 == 0;
    it.shown = true;
    return it;
}

// A few changes, as a frame of a page brings them: a shape moved or
// recoloured, one shown or hidden (the rest move along the streams), the
// picture's pixels updated, or nothing at all.
void change(Rng& g, std::vector<Item>& items, Side& a, Side& b, int32_t frame) {
    const int32_t n = (int32_t)(g.next() % 3);
    for (int32_t k = 0; k < n; k++) {
        Item& it = items[g.next() % items.size()];
        switch (g.next() % 6) {
            case 0: it.y += g.range(-12, 12); break;
            case 1: it.x += g.range(-6, 6); break;
            case 2: it.color[g.next() % 4] = g.unit(); break;
            case 3: it.shown = !it.shown; break;
            case 4: items.insert(items.begin() + (g.next() % items.size()), randomItem(g)); return;
            default: {
                std::vector<uint8_t> px = picture(2, 2, 300 + (uint32_t)frame);
                textureUpdate(a.fg, 1, 1, 2, 2, px.data(), 0);
                textureUpdate(b.fg, 1, 1, 2, 2, px.data(), 0);
                break;
            }
        }
    }
}

void runFrames(const std::string& label, uint32_t seed, float scale) {
    Side kept, whole;
    ASSERT_TRUE(kept.make()) << label;
    ASSERT_TRUE(whole.make()) << label;
    Rng g{seed};
    std::vector<Item> items;
    for (int32_t i = 0; i < ITEMS; i++) items.push_back(randomItem(g));
    int64_t framesLeavingRows = 0;
    for (int32_t f = 0; f < FRAMES; f++) {
        if (f > 0) change(g, items, kept, whole, f);
        const int64_t before = kept.target() ? kept.target()->tilesLeft : 0;
        drawFrame(kept, items, true, scale);
        drawFrame(whole, items, false, scale);
        SoftTarget* a = kept.target();
        SoftTarget* b = whole.target();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(a->pixels && b->pixels && a->width == b->width && a->height == b->height) << label;
        int64_t at = -1;
        for (size_t i = 0; i < (size_t)W * H && at < 0; i++)
            if (a->pixels[i] != b->pixels[i]) at = (int64_t)i;
        ASSERT_EQ(at, -1) << label << ": frame " << f << " differs at " << (at % W) << "," << (at / W) << ": "
                          << std::hex << a->pixels[at] << " vs " << b->pixels[at];
        if (a->tilesLeft > before) framesLeavingRows++;
        EXPECT_EQ(b->tilesLeft, 0) << label << ": rows left without a kept background";
    }
    // Not a test of nothing: most frames left rows.
    EXPECT_GT(framesLeavingRows, FRAMES / 2) << label;
    kept.free();
    whole.free();
}

TEST(SoftTilesLeft, RandomFramesEqualWholeFramesForEveryWorkerCount) {
    for (int32_t workers : {2, 5, 8, 15}) {
        rasterSetThreadsOverride(workers);
        for (uint32_t seed : {7u, 1234u, 99991u}) {
            runFrames(std::to_string(workers) + " threads, seed " + std::to_string(seed), seed, 1.0f);
            runFrames(std::to_string(workers) + " threads, seed " + std::to_string(seed) + ", scale 1.5", seed,
                      1.5f);
        }
    }
    rasterSetThreadsOverride(0);
}

// A frame drawn in two batches (the shape stream filled) or on the plain
// loops leaves nothing, and the next frames still equal whole ones.
TEST(SoftTilesLeft, OverflowAndPlainFramesLeaveNothing) {
    rasterSetThreadsOverride(8);
    Side kept, whole;
    ASSERT_TRUE(kept.make());
    ASSERT_TRUE(whole.make());
    Rng g{5};
    std::vector<Item> items;
    for (int32_t i = 0; i < ITEMS; i++) items.push_back(randomItem(g));
    std::vector<Item> crowded = items;
    Item dot = randomItem(g);
    dot.kind = 0, dot.w = dot.h = 0.5f, dot.clipped = 0;
    for (int32_t i = 0; i < RENDERER_SHAPE_VERTICES / 6 + 40; i++) {
        dot.x = (float)(i % 150), dot.y = (float)(i % 400);
        crowded.push_back(dot);
    }
    struct Case {
        const std::vector<Item>* items;
        bool plain;
        bool leaves;
    };
    const Case cases[] = {{&items, false, false}, {&items, false, true},  {&crowded, false, false},
                          {&items, false, false}, {&items, false, true},  {&items, true, false},
                          {&items, false, false}, {&items, false, true}};
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; c++) {
        rasterSetPlainPath(cases[c].plain ? 1 : 0);
        const int64_t before = kept.target() ? kept.target()->tilesLeft : 0;
        drawFrame(kept, *cases[c].items, true, 1.0f);
        drawFrame(whole, *cases[c].items, false, 1.0f);
        rasterSetPlainPath(0);
        SoftTarget* a = kept.target();
        SoftTarget* b = whole.target();
        ASSERT_TRUE(a && b && a->pixels && b->pixels);
        EXPECT_EQ(memcmp(a->pixels, b->pixels, (size_t)W * H * 4), 0) << "case " << c;
        EXPECT_EQ(a->tilesLeft > before, cases[c].leaves) << "case " << c;
    }
    kept.free();
    whole.free();
    rasterSetThreadsOverride(0);
}

}  // namespace
