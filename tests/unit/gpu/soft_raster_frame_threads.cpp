// The software frame path end to end: frames drawn by the raster workers
// into the window's shared-memory buffers (the test platform's), the frame
// hash that skips identical frames, and the private buffer without a window.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_frame.h"
#include "gpu/soft_raster.h"
#include "platform_test.h"

namespace {

const float CLEAR[4] = {0, 0, 0.5f, 1};
const float WHITE[4] = {1, 1, 1, 1};
const float RED[4] = {1, 0, 0, 1};

// The test layer only needs a non-null window.
PlatformWindow* fakeWindow() {
    static int anchor;
    return reinterpret_cast<PlatformWindow*>(&anchor);
}

void frame(Renderer* r, int w, int h, void (*draw)(Renderer*)) {
    rendererBeginFrame(r, w, h, CLEAR, 1);
    draw(r);
    rendererEndFrame(r);
    gpuPresentFrame(r);
}

void drawRect(Renderer* r) { rendererFillRect(r, WHITE, 2, 2, 4, 4); }

TEST(SoftFrame, IdenticalFramesAreSkipped) {
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rendererSoftPending(r), 1);
    ASSERT_EQ(vkSwapAttach(r, fakeWindow()), 1);
    int w = 0, h = 0, presents0 = 0, presents = 0;
    testPlatformShownFrame(&w, &h, &presents0);

    frame(r, 16, 12, drawRect);
    EXPECT_EQ(r->unchanged, 0);
    EXPECT_EQ(rendererSoftShown(r), 1);
    const uint32_t* shown = testPlatformShownFrame(&w, &h, &presents);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(presents, presents0 + 1);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(shown[0], 0xFF000080u);
    EXPECT_EQ(shown[3 * 16 + 3], 0xFFFFFFFFu);

    // Once a frame is shown, frames are hashed: the first hashed one is
    // drawn, and the same drawing after it is skipped.
    frame(r, 16, 12, drawRect);
    EXPECT_EQ(rendererFrameUnchanged(r), 0);
    EXPECT_EQ(r->hashValid, 1);
    frame(r, 16, 12, drawRect);
    EXPECT_EQ(rendererFrameUnchanged(r), 1);
    EXPECT_EQ(r->shapeCount + r->texCount + r->spanCount, 0);
    testPlatformShownFrame(&w, &h, &presents);
    EXPECT_EQ(presents, presents0 + 2);
    frame(r, 16, 12, drawRect);
    EXPECT_EQ(rendererFrameUnchanged(r), 1);

    // Any texture change counts as a change.
    Texture* t = textureCreate(r, 2, 2, nullptr, 0);
    frame(r, 16, 12, drawRect);
    EXPECT_EQ(rendererFrameUnchanged(r), 0);
    frame(r, 16, 12, drawRect);
    EXPECT_EQ(rendererFrameUnchanged(r), 1);
    textureDestroy(t);
    frame(r, 16, 12, drawRect);
    EXPECT_EQ(rendererFrameUnchanged(r), 0);

    // So does a forced redraw, and another picture.
    rendererForceRedraw(r);
    frame(r, 16, 12, drawRect);
    EXPECT_EQ(rendererFrameUnchanged(r), 0);
    frame(r, 16, 12, [](Renderer* q) { rendererFillRect(q, RED, 2, 2, 4, 4); });
    EXPECT_EQ(rendererFrameUnchanged(r), 0);
    shown = testPlatformShownFrame(&w, &h, &presents);
    EXPECT_EQ(presents, presents0 + 6);
    EXPECT_EQ(shown[3 * 16 + 3], 0xFFFF0000u);
    rendererDestroy(r);
}

TEST(SoftFrame, WithoutAWindowTheFrameGoesToAPrivateBuffer) {
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    int presents0 = 0, presents = 0;
    testPlatformShownFrame(nullptr, nullptr, &presents0);
    frame(r, 10, 8, drawRect);
    SoftTarget* t = gpuSoftTarget(r->gpu);
    ASSERT_NE(t->ownPixels, nullptr);
    EXPECT_EQ(t->pixels, t->ownPixels);
    EXPECT_EQ(t->pixels[3 * 10 + 3], 0xFFFFFFFFu);
    EXPECT_EQ(t->drawn, 1);
    EXPECT_EQ(t->shown, 0);
    EXPECT_GT(t->firstDrawNs, 0);
    testPlatformShownFrame(nullptr, nullptr, &presents);
    EXPECT_EQ(presents, presents0);
    // Never shown, so never hashed: the same frame is drawn again.
    frame(r, 10, 8, drawRect);
    EXPECT_EQ(rendererFrameUnchanged(r), 0);
    // The private buffer follows the frame size.
    frame(r, 20, 5, drawRect);
    EXPECT_EQ(t->ownWidth, 20);
    EXPECT_EQ(t->pixels[19], 0xFF000080u);

    // Attached later, the window's buffer takes over and the poll shows the
    // frame that was drawn but not yet shown.
    vkSwapAttach(r, fakeWindow());
    rendererBeginFrame(r, 10, 8, CLEAR, 1);
    drawRect(r);
    rendererEndFrame(r);
    EXPECT_EQ(t->ownPixels, nullptr);
    gpuSoftPoll(r, fakeWindow());
    EXPECT_EQ(rendererSoftShown(r), 1);
    testPlatformShownFrame(nullptr, nullptr, &presents);
    EXPECT_EQ(presents, presents0 + 1);
    gpuDetachWindow(r);
    rendererDestroy(r);
}

TEST(SoftFrame, FlushInsideAFrameKeepsWhatWasDrawn) {
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    rendererBeginFrame(r, 12, 4, CLEAR, 1);
    rendererFillRect(r, WHITE, 0, 0, 4, 4);
    rendererFlush(r);
    EXPECT_EQ(r->shapeCount, 0);
    rendererFillRect(r, RED, 8, 0, 4, 4);
    rendererEndFrame(r);
    SoftTarget* t = gpuSoftTarget(r->gpu);
    EXPECT_EQ(t->pixels[1], 0xFFFFFFFFu);
    EXPECT_EQ(t->pixels[6], 0xFF000080u);
    EXPECT_EQ(t->pixels[9], 0xFFFF0000u);

    // A stream overflow flushes the same way: every quad of the frame lands.
    rendererBeginFrame(r, 12, 4, CLEAR, 1);
    for (int i = 0; i < 20000; i++) rendererFillRect(r, i < 16000 ? WHITE : RED, (float)(i % 12), 0, 1, 1);
    rendererEndFrame(r);
    for (int x = 0; x < 12; x++) EXPECT_EQ(t->pixels[x], 0xFFFF0000u) << x;
    for (int x = 0; x < 12; x++) EXPECT_EQ(t->pixels[12 + x], 0xFF000080u) << x;

    // The textured stream too: 16,385 quads need two batches.
    const uint8_t texel[4] = {0, 255, 0, 255};
    Texture* green = textureCreate(r, 1, 1, texel, 0);
    ASSERT_NE(green, nullptr);
    rendererBeginFrame(r, 12, 4, CLEAR, 1);
    for (int i = 0; i < 16385; i++) {
        float x = i == 16384 ? 11.0f : 0.0f;
        rendererDrawTexture(r, green, WHITE, x, 1, 1, 1, 0, 0, 1, 1);
    }
    EXPECT_EQ(r->texCount, 4);
    rendererEndFrame(r);
    EXPECT_EQ(t->pixels[12], 0xFF00FF00u);
    EXPECT_EQ(t->pixels[12 + 11], 0xFF00FF00u);
    EXPECT_EQ(t->pixels[12 + 5], 0xFF000080u);
    textureDestroy(green);
    rendererDestroy(r);
}

TEST(SoftFrame, ScaleMapsLogicalUnitsToPixels) {
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    rendererBeginFrame(r, 8, 8, CLEAR, 2);
    rendererFillRect(r, WHITE, 1, 1, 2, 2);
    rendererEndFrame(r);
    SoftTarget* t = gpuSoftTarget(r->gpu);
    EXPECT_EQ(t->scale, 2);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            bool in = x >= 2 && x < 6 && y >= 2 && y < 6;
            EXPECT_EQ(t->pixels[y * 8 + x], in ? 0xFFFFFFFFu : 0xFF000080u) << x << "," << y;
        }
    rendererDestroy(r);
}

}  // namespace
