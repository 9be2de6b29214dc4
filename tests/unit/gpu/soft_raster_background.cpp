// The kept background on one drawing thread: frames that start from it equal
// frames drawn from scratch across every change that makes it stale and
// after the idle step gives it back, and a renderer that never marks one
// keeps nothing.
#include <gtest/gtest.h>

#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "soft_raster_background_script.h"

namespace {

TEST(SoftBackground, KeptFramesEqualFramesFromScratch) {
    rasterSetThreadsOverride(1);
    bgscript::runScript("1 thread", 1.0f);
    bgscript::runScript("1 thread, translucent", 0.6f);
    rasterSetThreadsOverride(0);
}

// The plain per-pixel loops draw the same bytes, kept or not.
TEST(SoftBackground, PlainPathKeptFramesEqualFramesFromScratch) {
    rasterSetThreadsOverride(1);
    rasterSetPlainPath(1);
    bgscript::runScript("1 thread, plain path", 1.0f);
    bgscript::runScript("1 thread, plain path, translucent", 0.6f);
    rasterSetPlainPath(0);
    rasterSetThreadsOverride(0);
}

// Idle gives the kept background back; the next frame draws it whole, keeps
// it again, and shows what a renderer that never idled shows.
TEST(SoftBackground, IdleDropsTheKeptBackgroundAndTheNextFrameIsTheSame) {
    rasterSetThreadsOverride(1);
    bgscript::Side kept, scratch;
    ASSERT_TRUE(bgscript::sideMake(&kept));
    ASSERT_TRUE(bgscript::sideMake(&scratch));
    for (int i = 0; i < 3; i++) {
        kept.s.fgOffset = scratch.s.fgOffset = (float)i;
        bgscript::drawScene(kept.r, kept.s, kept.p, true);
        bgscript::drawScene(scratch.r, scratch.s, scratch.p, false);
    }
    SoftTarget* t = bgscript::targetOf(kept);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->keptPixels, nullptr);
    ASSERT_GT(t->backgroundHits, 0);
    gpuIdle(kept.r);
    EXPECT_EQ(t->keptPixels, nullptr);
    EXPECT_EQ(t->keptValid, 0);
    const int32_t hits = t->backgroundHits;
    for (int i = 3; i < 6; i++) {
        kept.s.fgOffset = scratch.s.fgOffset = (float)i;
        bgscript::drawScene(kept.r, kept.s, kept.p, true);
        bgscript::drawScene(scratch.r, scratch.s, scratch.p, false);
        EXPECT_EQ(bgscript::firstDifference(t, bgscript::targetOf(scratch)), -1) << "frame " << i;
    }
    // Drawn whole once after the idle step, then taken from the new copy.
    EXPECT_NE(t->keptPixels, nullptr);
    EXPECT_EQ(t->backgroundHits, hits + 2);
    bgscript::sideFree(&kept);
    bgscript::sideFree(&scratch);
    rasterSetThreadsOverride(0);
}

TEST(SoftBackground, NothingIsKeptWithoutAMark) {
    rasterSetThreadsOverride(1);
    bgscript::Side side;
    ASSERT_TRUE(bgscript::sideMake(&side));
    for (int i = 0; i < 4; i++) {
        side.s.fgOffset = (float)i;
        bgscript::drawScene(side.r, side.s, side.p, false);
    }
    SoftTarget* t = bgscript::targetOf(side);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->pixels, nullptr);
    EXPECT_EQ(t->keptPixels, nullptr);
    EXPECT_EQ(t->backgroundHits, 0);
    EXPECT_EQ(t->keptValid, 0);
    bgscript::sideFree(&side);
    rasterSetThreadsOverride(0);
}

// The mark is the renderer's alone: it never outlives its batch, and the
// spans after it never join the marked ones.
TEST(SoftBackground, MarkEndsWithItsBatch) {
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    const float clear[4] = {0, 0, 0, 1}, a[4] = {1, 0, 0, 1}, b[4] = {0, 1, 0, 1};
    rendererBeginFrame(r, 20, 20, clear, 1);
    rendererFillRect(r, a, 0, 0, 20, 20);
    rendererBackgroundEnd(r);
    EXPECT_EQ(r->backgroundSpans, 1);
    rendererFillRect(r, b, 2, 2, 4, 4);
    EXPECT_EQ(r->spanCount, 2);
    rendererFlush(r);
    EXPECT_EQ(r->backgroundSpans, 0);
    rendererFillRect(r, b, 8, 8, 4, 4);
    rendererEndFrame(r);
    EXPECT_EQ(r->backgroundSpans, 0);
    // A new frame starts with no mark even if the last one ended unsubmitted.
    rendererBeginFrame(r, 20, 20, clear, 1);
    rendererFillRect(r, a, 0, 0, 20, 20);
    rendererBackgroundEnd(r);
    rendererBeginFrame(r, 20, 20, clear, 1);
    EXPECT_EQ(r->backgroundSpans, 0);
    rendererEndFrame(r);
    rendererDestroy(r);
}

}  // namespace
