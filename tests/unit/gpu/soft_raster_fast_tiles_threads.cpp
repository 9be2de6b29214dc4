// Frames shared out as tiles among the calling thread and the raster
// workers: whatever the worker count, the frame height and whether the
// workers were spinning or asleep when the frame came, the bytes are those
// of one thread clearing and drawing the whole frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "pixel_compare.h"
#include "test_util.h"

namespace {

constexpr int WIDTH = 97;
constexpr int TEXTURE_SIZE = 24;

using Rng = RasterRng;

// A target over the caller's pixels with one random texture in slot 1.
SoftTarget* makeTarget(std::vector<uint32_t>& pixels, int height) {
    SoftTarget* t = softTargetCreate();
    if (!t) return nullptr;
    t->pixels = pixels.data();
    t->width = WIDTH, t->height = height, t->scale = 1;
    rasterRowBuffersEnsure(t, WIDTH);
    SoftTexture& e = t->textures[1];
    e.pixels = (uint8_t*)malloc((size_t)TEXTURE_SIZE * TEXTURE_SIZE * 4);
    Rng g(5);
    for (int i = 0; i < TEXTURE_SIZE * TEXTURE_SIZE * 4; i++) e.pixels[i] = (uint8_t)g.whole(0, 255);
    e.width = e.height = TEXTURE_SIZE;
    return t;
}

void freeTarget(SoftTarget* t) {
    t->pixels = nullptr;
    softTargetFree(t);
}

// Overlapping translucent shapes of every stream, many crossing tile edges,
// so a tile drawn twice, skipped or drawn out of order, or a primitive left
// out of a tile it reaches, shows.
void randomFrame(Renderer* r, uint32_t seed, int height) {
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, WIDTH, height, clear, 1);
    Rng g(seed);
    for (int i = 0; i < 30; i++) {
        float c[4] = {g.real(0, 1), g.real(0, 1), g.real(0, 1), g.whole(0, 2) ? g.real(0.1f, 0.9f) : 1.0f};
        float x = g.real(-10, WIDTH), y = g.real(-10, (float)height), w = g.real(1, 60), h = g.real(1, (float)height);
        switch (g.whole(0, 4)) {
        case 0: rendererFillRect(r, c, x, y, w, h); break;
        case 1: rendererFillRoundRect(r, c, x, y, w, h, g.real(0, 12)); break;
        case 2: rendererFillCircle(r, c, x, y, g.real(1, 30)); break;
        case 3: rendererGradientRect(r, c, c, x, y, w, h, x, y, x + w, y + h); break;
        default: {
            const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
            addQuadUv(r, uv, 1, x, y, w, h, c[0], c[1], c[2], c[3]);
            break;
        }
        }
    }
    // Long runs of one span, as lines of text and rows of list items lay
    // them down: whole runs of them miss most tiles.
    for (int line = 0; line < 3; line++) {
        const float y = g.real(-8, (float)height);
        const float c[4] = {g.real(0, 1), g.real(0, 1), g.real(0, 1), g.real(0.2f, 1)};
        for (int i = 0; i < 90; i++) {
            const float uv[8] = {0, 0, 0.5f, 0, 0.5f, 0.5f, 0, 0.5f};
            const float x = (float)((i * 7) % WIDTH), dy = (float)(i / 14) * 9;
            addQuadUv(r, uv, 1, x + g.real(0, 1), y + dy + g.real(-1, 1), 6, 7, c[0], c[1], c[2], c[3]);
        }
        for (int i = 0; i < 70; i++) rendererFillRect(r, c, (float)((i * 11) % WIDTH), y + (float)i * 1.5f, 9, 2.5f);
    }
    rendererSortSpans(r);
}

std::vector<uint32_t> oneThread(uint32_t seed, int height, uint32_t clearWord) {
    std::vector<uint32_t> pixels((size_t)WIDTH * height, 0x12345678u);
    SoftTarget* t = makeTarget(pixels, height);
    Renderer* r = rendererCreate();
    EXPECT_TRUE(t && r);
    if (!t || !r) return pixels;
    randomFrame(r, seed, height);
    rasterClearRows(t, 0, height, clearWord);
    rasterDrawRows(t, r, 0, height, 0);
    rendererDestroy(r);
    freeTarget(t);
    return pixels;
}

// Waits, bounded, until every started worker sleeps on its ticket.
bool workersAsleep(RasterPool* pool) {
    return waitFor(20000, [&] {
        bool all = true;
        for (int i = 1; i < pool->threadCount; i++) all = all && pool->workers[i].sleeping.load() == 1;
        return all;
    }, 0);
}

TEST(RasterTiles, TilesCoverEveryRowOnce) {
    const struct {
        int height, threads, tiles;
    } cases[] = {
        {800, 1, 1}, {800, 15, 25}, {800, 4, 16}, {900, 15, 28}, {4000, 16, 64}, {31, 16, 1},
        {32, 16, 1}, {63, 16, 1},   {64, 16, 2},  {0, 8, 1},     {-5, 8, 1},     {160, 6, 5},
    };
    for (const auto& c : cases) {
        const int n = rasterTileCount(c.height, c.threads);
        EXPECT_EQ(n, c.tiles) << c.height << " rows, " << c.threads << " threads";
        ASSERT_GE(n, 1);
        ASSERT_LE(n, RASTER_MAX_TILES);
        RasterBand tiles[RASTER_MAX_TILES];
        rasterBands(c.height, n, tiles);
        int next = 0;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(tiles[i].first, std::min(next, std::max(c.height, 0))) << c.height << " tile " << i;
            EXPECT_GE(tiles[i].end, tiles[i].first);
            next = tiles[i].end;
        }
        EXPECT_EQ(next, std::max(c.height, 0)) << c.height;
    }
}

// Back-to-back frames of changing heights on one pool: frames with fewer
// tiles than workers wake only some of them, later ones need them all.
TEST(RasterTiles, FramesMatchOneThreadForEveryWorkerCount) {
    const int heights[] = {1, 15, 16, 17, 40, 161, 300, 33, 700, 2};
    for (int workers : {1, 2, 3, 7, 16}) {
        rasterSetThreadsOverride(workers);
        const int maxHeight = 700;
        std::vector<uint32_t> pixels((size_t)WIDTH * maxHeight);
        SoftTarget* t = makeTarget(pixels, maxHeight);
        Renderer* r = rendererCreate();
        ASSERT_TRUE(t && r);
        RasterPool* pool = rasterPoolGet(t);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->threadCount, workers);
        for (int round = 0; round < 3; round++) {
            for (int h : heights) {
                const uint32_t seed = (uint32_t)(workers * 1000 + round * 100 + h);
                const uint32_t word = 0xFF000000u | seed;
                std::fill(pixels.begin(), pixels.end(), 0x12345678u);
                t->height = h;
                randomFrame(r, seed, h);
                rasterPoolRun(pool, t, r, RASTER_JOB_CLEAR_DRAW, word);
                std::vector<uint32_t> want = oneThread(seed, h, word);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), pixels.begin()))
                    << workers << " workers, " << h << " rows, round " << round;
                // Rows below the frame are not touched.
                for (size_t i = want.size(); i < pixels.size(); i++) ASSERT_EQ(pixels[i], 0x12345678u) << h;
            }
        }
        rendererDestroy(r);
        freeTarget(t);
    }
    rasterSetThreadsOverride(0);
}

// Workers asleep on their tickets wake for the next frame; a later batch
// draws over the first without clearing; the pool stops whether its
// workers sleep, spin right after a frame, or never had a job.
TEST(RasterTiles, SleepingWorkersWakeAndThePoolStops) {
    rasterSetThreadsOverride(8);
    const int h = 300;
    std::vector<uint32_t> pixels((size_t)WIDTH * h);
    SoftTarget* t = makeTarget(pixels, h);
    Renderer* r = rendererCreate();
    ASSERT_TRUE(t && r);
    RasterPool* pool = rasterPoolGet(t);
    ASSERT_NE(pool, nullptr);
    ASSERT_TRUE(workersAsleep(pool));
    for (int frame = 0; frame < 4; frame++) {
        const uint32_t seed = 77u + (uint32_t)frame;
        randomFrame(r, seed, h);
        rasterPoolRun(pool, t, r, RASTER_JOB_CLEAR_DRAW, 0xFF203040u);
        // The second batch of the same frame: drawn over, not cleared.
        randomFrame(r, seed + 1000, h);
        rasterPoolRun(pool, t, r, RASTER_JOB_DRAW, 0);
        std::vector<uint32_t> want = oneThread(seed, h, 0xFF203040u);
        {
            SoftTarget* w = makeTarget(want, h);
            Renderer* r2 = rendererCreate();
            ASSERT_TRUE(w && r2);
            randomFrame(r2, seed + 1000, h);
            rasterDrawRows(w, r2, 0, h, 0);
            rendererDestroy(r2);
            freeTarget(w);
        }
        ASSERT_EQ(want, pixels) << "frame " << frame;
        ASSERT_TRUE(workersAsleep(pool)) << "frame " << frame;
    }
    rendererDestroy(r);
    freeTarget(t);  // stops sleeping workers

    // Stopped right after a frame, while the workers still spin for the next.
    std::vector<uint32_t> more((size_t)WIDTH * h);
    SoftTarget* busy = makeTarget(more, h);
    Renderer* r3 = rendererCreate();
    ASSERT_TRUE(busy && r3);
    randomFrame(r3, 5, h);
    rasterPoolRun(rasterPoolGet(busy), busy, r3, RASTER_JOB_CLEAR_DRAW, 0xFF000000u);
    rendererDestroy(r3);
    freeTarget(busy);

    // Made and stopped with no job at all.
    SoftTarget* idle = makeTarget(more, h);
    ASSERT_NE(idle, nullptr);
    EXPECT_NE(rasterPoolGet(idle), nullptr);
    freeTarget(idle);
    rasterSetThreadsOverride(0);
}

}  // namespace
