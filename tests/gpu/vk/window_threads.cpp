// The Vulkan backend with a real window on headless weston: swapchain and
// present (seen in a screenshot), resize, detach, the deferred start that
// switches to the card and passes its card test (giving the processor's
// frames back), the idle step that keeps the picture, and TLV_NO_DEFER.
#include "vk/vk_gpu.h"
#include "vk_window_test.h"

namespace {

class VkWindow : public VkTest {};

// Whether this process maps a window's processor frames (shared memory).
bool softFramesMapped() { return readFile("/proc/self/maps").find("/talvo-soft-") != std::string::npos; }

const float ORANGE[4] = {1.0f, 0.5f, 0.0f, 1};  // 0xff8000

TEST_F(VkWindow, SwapchainPresentsAFrameOnScreen) {
    PlatformWindow* w = windowCreate("vk present", 320, 240);
    ASSERT_NE(w, nullptr);
    StderrCapture cap;
    Renderer* r = gpuCreateVulkan();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    for (int i = 0; i < 10; i++) vkWindowFrame(r, w, ORANGE);
    std::string log = cap.take();
    for (const char* line : {"vulkan: libs X11=", "vulkan: swapchain ", "vulkan: present mode",
                             "vulkan: frame presented 320x240"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The loader maps every installed driver; the line names the chosen
    // device's driver (here llvmpipe) and no other driver's file.
    ASSERT_NE(r->gpu->core.load(), nullptr);
    EXPECT_EQ(std::string(r->gpu->core.load()->properties.deviceName).rfind("llvmpipe", 0), 0u);
    size_t at = log.find("vulkan: libs X11=");
    ASSERT_NE(at, std::string::npos);
    std::string libs = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(libs.find(" driver=llvmpipe"), std::string::npos) << libs;
    for (size_t p = libs.find("libvulkan_"); p != std::string::npos; p = libs.find("libvulkan_", p + 1))
        EXPECT_EQ(libs.compare(p, 14, "libvulkan_lvp."), 0) << libs;
    std::vector<uint32_t> shot;
    int sw = 0, sh = 0;
    ASSERT_TRUE(vkScreenshot(&shot, &sw, &sh));
    EXPECT_GT(vkCountColour(shot, 0xff8000, 3), 150 * 110);

    // A new size recreates the swapchain at the next frame; the present
    // sets follow the new draw target.
    windowSetSize(w, 200, 150);
    for (int i = 0; i < 10; i++) vkWindowFrame(r, w, ORANGE);
    EXPECT_EQ(r->gpu->targetWidth, 200);
    ASSERT_NE(r->gpu->swap, nullptr);
    EXPECT_EQ(r->gpu->swap->width, 200);
    EXPECT_EQ(r->gpu->presentSetsDirty, 0);
    gpuDetachWindow(r);
    EXPECT_EQ(r->gpu->swap, nullptr);
    rendererDestroy(r);
    windowDestroy(w);
}

TEST_F(VkWindow, DeferredStartSwitchesToTheCardAndKeepsIt) {
    ASSERT_TRUE(gpuDeferWanted());
    PlatformWindow* w = windowCreate("vk deferred", 240, 180);
    ASSERT_NE(w, nullptr);
    StderrCapture cap;
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    ASSERT_TRUE(gpuSoftStart(r));
    // A later window while the first is still on the processor attaches
    // Vulkan at once.
    EXPECT_FALSE(gpuDeferWanted());
    // First frames on the processor, then the switch, then the card test.
    bool switched = false, processorFrames = false;
    for (int i = 0; i < 1500 && (!switched || gpuVerifyPending(r)); i++) {
        vkWindowFrame(r, w, ORANGE);
        if (!gpuSoftTarget(r->gpu)) switched = true;
        if (!switched) processorFrames = processorFrames || softFramesMapped();
    }
    std::string log = cap.take();
    EXPECT_TRUE(switched) << log;
    EXPECT_FALSE(gpuVerifyPending(r));
    EXPECT_NE(log.find("renderer: deferred GPU ready"), std::string::npos) << log;
    EXPECT_NE(log.find("renderer: verdict: the graphics card draws the window"), std::string::npos) << log;
    EXPECT_FALSE(gpuSoftwareOnly());
    EXPECT_EQ(gpuSoftTarget(r->gpu), nullptr);
    EXPECT_EQ(r->gpu->keptTarget, nullptr);
    // The processor's shared-memory frames went with the verdict.
    EXPECT_TRUE(processorFrames);
    EXPECT_FALSE(softFramesMapped());
    std::vector<uint32_t> shot;
    int sw = 0, sh = 0;
    ASSERT_TRUE(vkScreenshot(&shot, &sw, &sh));
    EXPECT_GT(vkCountColour(shot, 0xff8000, 3), 100 * 70);
    rendererDestroy(r);
    windowDestroy(w);
}

TEST_F(VkWindow, IdleGivesBackTheSmoothingTargetAndKeepsThePicture) {
    PlatformWindow* w = windowCreate("vk idle", 240, 180);
    ASSERT_NE(w, nullptr);
    Renderer* r = gpuCreateVulkan();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    const float BLUE[4] = {0.1f, 0.3f, 0.9f, 1};
    // The circle's edge is where the 4x smoothing shows.
    for (int i = 0; i < 5; i++) vkWindowFrame(r, w, BLUE);
    for (int i = 0; i < 10; i++) vkWindowFrame(r, w, ORANGE);
    ASSERT_GE(r->gpu->sampleCount, 2);
    ASSERT_NE(r->gpu->msImage, VK_NULL_HANDLE);
    std::vector<uint32_t> before, after;
    int bw = 0, bh = 0, aw = 0, ah = 0;
    ASSERT_TRUE(vkScreenshot(&before, &bw, &bh));
    ASSERT_GT(vkCountColour(before, 0xff8000, 3), 100 * 70);

    gpuIdle(r);
    EXPECT_EQ(r->gpu->msImage, VK_NULL_HANDLE);
    for (const GpuFrame& f : r->gpu->frames) EXPECT_EQ(f.staging.buffer, VK_NULL_HANDLE);
    // A second call with nothing left to give is harmless.
    gpuIdle(r);
    // The same frames again draw the same picture, byte for byte.
    for (int i = 0; i < 5; i++) vkWindowFrame(r, w, BLUE);
    EXPECT_NE(r->gpu->msImage, VK_NULL_HANDLE);
    for (int i = 0; i < 10; i++) vkWindowFrame(r, w, ORANGE);
    ASSERT_TRUE(vkScreenshot(&after, &aw, &ah));
    ASSERT_EQ(aw, bw);
    ASSERT_EQ(ah, bh);
    size_t differ = 0;
    for (size_t i = 0; i < before.size(); i++) differ += before[i] != after[i];
    EXPECT_EQ(differ, 0u);

    // An upload after the idle step finds its staging space again: a green
    // picture drawn over the scene shows.
    std::vector<uint8_t> green((size_t)64 * 64 * 4);
    for (size_t i = 0; i < green.size(); i += 4) green[i] = 0, green[i + 1] = 255, green[i + 2] = 0, green[i + 3] = 255;
    gpuIdle(r);
    Texture* t = textureCreate(r, 64, 64, green.data(), 0);
    ASSERT_NE(t, nullptr);
    const float white[4] = {1, 1, 1, 1};
    for (int i = 0; i < 10; i++) {
        queueFlushEvents(w);
        int fw = 0, fh = 0;
        windowFramebufferSize(w, &fw, &fh);
        const float clear[4] = {0.05f, 0.05f, 0.05f, 1};
        rendererBeginFrame(r, fw, fh, clear, 1);
        rendererDrawTexture(r, t, white, 10, 10, 64, 64, 0, 0, 1, 1);
        rendererEndFrame(r);
        if (!rendererFrameUnchanged(r)) {
            gpuPresentFrame(r);
            windowRequestFrame(w);
        }
        vkSleepMs(5);
    }
    ASSERT_TRUE(vkScreenshot(&after, &aw, &ah));
    EXPECT_GT(vkCountColour(after, 0x00ff00, 3), 60 * 60);
    textureDestroy(t);
    rendererDestroy(r);
    windowDestroy(w);
}

TEST_F(VkWindow, UniformFirstFramesDoNotFailTheCard) {
    // The frames after the switch draw only their background: the card test
    // waits for a frame with content instead of giving up the card.
    PlatformWindow* w = windowCreate("vk uniform", 200, 120);
    ASSERT_NE(w, nullptr);
    StderrCapture cap;
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    ASSERT_TRUE(gpuSoftStart(r));
    const float none[4] = {0, 0, 0, 0};  // draws nothing
    int uniformAfterSwitch = 0;
    for (int i = 0; i < 1500 && uniformAfterSwitch < 5; i++) {
        vkWindowFrame(r, w, none);
        if (!gpuSoftTarget(r->gpu)) uniformAfterSwitch++;
    }
    EXPECT_TRUE(gpuVerifyPending(r));
    for (int i = 0; i < 20 && gpuVerifyPending(r); i++) vkWindowFrame(r, w, ORANGE);
    std::string log = cap.take();
    EXPECT_NE(log.find("renderer: verdict: the graphics card draws the window"), std::string::npos) << log;
    EXPECT_EQ(log.find("processor instead"), std::string::npos) << log;
    EXPECT_FALSE(gpuSoftwareOnly());
    rendererDestroy(r);
    windowDestroy(w);
}

TEST(VkDeferDecision, NoDeferReadsOnlyALeadingOne) {
    struct Case {
        const char* value;
        bool defer;
    } cases[] = {{nullptr, true}, {"1", false}, {"1yes", false}, {"0", true}, {"yes", true}};
    for (const Case& c : cases) {
        if (c.value) setenv("TLV_NO_DEFER", c.value, 1);
        else unsetenv("TLV_NO_DEFER");
        EXPECT_EQ(gpuDeferWanted(), c.defer) << (c.value ? c.value : "unset");
    }
    unsetenv("TLV_NO_DEFER");
}

}  // namespace
