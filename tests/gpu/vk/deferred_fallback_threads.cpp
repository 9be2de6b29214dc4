// The deferred start when the card test fails (forced by the test switch):
// the window goes back to the processor for good, keeps its textures and is
// still shown; later windows stay on the processor. Also a window closed
// while its start thread still waits.
#include "gpu/soft_raster.h"
#include "vk/vk_gpu.h"
#include "vk_window_test.h"

namespace {

class VkFallback : public VkTest {};

const float GREEN[4] = {0.0f, 1.0f, 0.0f, 1};  // 0x00ff00

TEST_F(VkFallback, ClosingWhileTheStartThreadWaitsJoinsIt) {
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(gpuSoftStart(r));
    rendererDestroy(r);  // the thread sees stop within one 1 ms step
    EXPECT_EQ(vkCoreGlobal.load(), nullptr);
    EXPECT_EQ(gpuLiveCount, 0);
}

TEST_F(VkFallback, FailedCardTestKeepsTheProcessorForGood) {
    vkTestForceCardFailure(1);
    PlatformWindow* w = windowCreate("vk fallback", 240, 180);
    ASSERT_NE(w, nullptr);
    StderrCapture cap;
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    uint8_t px[4 * 4 * 4];
    for (int i = 0; i < 16; i++) px[i * 4] = 0, px[i * 4 + 1] = 0, px[i * 4 + 2] = 255, px[i * 4 + 3] = 255;
    Texture* blue = textureCreate(r, 4, 4, px, 0);
    ASSERT_NE(blue, nullptr);
    ASSERT_TRUE(gpuSoftStart(r));
    bool switched = false, back = false;
    for (int i = 0; i < 1500 && !back; i++) {
        vkWindowFrame(r, w, GREEN);
        if (!gpuSoftTarget(r->gpu)) switched = true;
        else if (switched) back = true;
    }
    vkTestForceCardFailure(0);
    std::string log = cap.take();
    EXPECT_TRUE(back) << log;
    for (const char* line : {"renderer: deferred GPU ready", "renderer: card frame 240x180",
                             "on screen EMPTY", "plain image general layout LOST",
                             "renderer: verdict: the picture is lost in the copy to the window; the window is drawn "
                             "by the processor instead"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_TRUE(gpuSoftwareOnly());
    EXPECT_EQ(vkCoreGlobal.load(), nullptr);  // the card is let go
    EXPECT_EQ(gpuLiveCount, 1);
    ASSERT_NE(gpuSoftTarget(r->gpu), nullptr);
    EXPECT_NE(gpuSoftTarget(r->gpu)->textures[blue->slot].pixels, nullptr);

    // Still shown by the processor, with the texture made before the switch.
    const float white[4] = {1, 1, 1, 1};
    for (int i = 0; i < 5; i++) {
        queueFlushEvents(w);
        gpuSoftPoll(r, w);
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, 240, 180, clear, 1);
        rendererFillRect(r, GREEN, 10, 10, 100, 80);
        rendererDrawTexture(r, blue, white, 120, 10, 100, 80, 0, 0, 1, 1);
        rendererEndFrame(r);
        if (!rendererFrameUnchanged(r)) {
            gpuPresentFrame(r);
            windowRequestFrame(w);
        }
        vkSleepMs(20);
    }
    // The desktop shows the last frame when it gets to it: on a busy machine
    // that can be after the first screenshot, so look again for a while.
    std::vector<uint32_t> shot;
    int sw = 0, sh = 0;
    for (int tries = 0; tries < 50; tries++) {
        ASSERT_TRUE(vkScreenshot(&shot, &sw, &sh));
        if (vkCountColour(shot, 0x0000ff, 3) > 90 * 70) break;
        queueFlushEvents(w);
        vkSleepMs(100);
    }
    EXPECT_GT(vkCountColour(shot, 0x00ff00, 3), 90 * 70);
    EXPECT_GT(vkCountColour(shot, 0x0000ff, 3), 90 * 70);

    // A later window: no deferred start wanted, the processor for good.
    EXPECT_FALSE(gpuDeferWanted());
    textureDestroy(blue);
    rendererDestroy(r);
    EXPECT_TRUE(gpuSoftwareOnly());
    windowDestroy(w);
}

}  // namespace
