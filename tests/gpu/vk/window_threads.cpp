// The Vulkan backend with a real window on headless weston: swapchain and
// present (seen in a screenshot), resize, detach, the deferred start that
// switches to the card, moves the processor's textures to it and passes its
// card test (giving the processor's frames back), the idle step that keeps
// the picture, and TLV_NO_DEFER.
#include <cstring>
#include <random>

#include "gpu/soft_raster.h"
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

TEST_F(VkWindow, IdleGivesBackTheDrawTargetsAndStreamsAndKeepsThePicture) {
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
    // The resolve target goes too: the compositor holds the picture.
    EXPECT_EQ(r->gpu->drawImage, VK_NULL_HANDLE);
    std::vector<uint32_t> idle;
    int iw = 0, ih = 0;
    ASSERT_TRUE(vkScreenshot(&idle, &iw, &ih));
    EXPECT_TRUE(iw == bw && ih == bh && idle == before);
    for (const GpuFrame& f : r->gpu->frames) {
        EXPECT_EQ(f.staging.buffer, VK_NULL_HANDLE);
        EXPECT_EQ(f.texStream.buffer, VK_NULL_HANDLE);
        EXPECT_EQ(f.shapeStream.buffer, VK_NULL_HANDLE);
    }
    // A second call with nothing left to give is harmless.
    gpuIdle(r);
    // The same frames again draw the same picture, byte for byte.
    for (int i = 0; i < 5; i++) vkWindowFrame(r, w, BLUE);
    EXPECT_NE(r->gpu->msImage, VK_NULL_HANDLE);
    EXPECT_NE(r->gpu->drawImage, VK_NULL_HANDLE);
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

// The processor's textures go to the card in batches of one submit each:
// every one of many sizes (more bytes than one batch takes) arrives whole,
// with what was written into it while the processor drew. Corner patches of
// each are drawn texel for texel and found on screen.
TEST_F(VkWindow, DeferredStartMovesEveryTextureToTheCard) {
    ASSERT_TRUE(gpuDeferWanted());
    constexpr int WW = 280, WH = 140, PATCH = 16, COLUMNS = 16;
    PlatformWindow* w = windowCreate("vk migrate", WW, WH);
    ASSERT_NE(w, nullptr);
    StderrCapture cap;
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    ASSERT_NE(gpuSoftTarget(r->gpu), nullptr);
    std::mt19937 rng(5);
    struct Made {
        Texture* texture;
        std::vector<uint8_t> texels;
    };
    std::vector<Made> made;
    auto make = [&](int width, int height) {
        Made m;
        m.texels.resize((size_t)width * height * 4);
        for (size_t i = 0; i < m.texels.size(); i++) m.texels[i] = i % 4 == 3 ? 255 : (uint8_t)rng();
        m.texture = textureCreate(r, width, height, m.texels.data(), 0);
        made.push_back(m);
    };
    for (int i = 0; i < 40; i++) make(1 + (int)(rng() % 300), 1 + (int)(rng() % 300));
    make(2048, 2048);  // 16 MB each: more than one batch
    make(1500, 1500);
    make(2048, 2048);
    for (int i = 0; i < 8; i++) make(1 + (int)(rng() % 64), 1 + (int)(rng() % 64));
    for (const Made& m : made) ASSERT_NE(m.texture, nullptr);
    // A change while the processor draws goes along too.
    Made& changed = made[40];
    ASSERT_EQ(changed.texture->width, 2048);
    std::vector<uint8_t> patch(4 * 4 * 4, 0x5A);
    for (size_t i = 3; i < patch.size(); i += 4) patch[i] = 255;
    textureUpdate(changed.texture, 2044, 2044, 4, 4, patch.data(), 16);
    for (int y = 2044; y < 2048; y++) memcpy(&changed.texels[((size_t)y * 2048 + 2044) * 4], patch.data(), 16);
    ASSERT_TRUE(gpuSoftStart(r));
    bool switched = false;
    for (int i = 0; i < 1500 && (!switched || gpuVerifyPending(r)); i++) {
        vkWindowFrame(r, w, ORANGE);
        if (!gpuSoftTarget(r->gpu)) switched = true;
    }
    std::string log = cap.take();
    ASSERT_TRUE(switched) << log;
    EXPECT_NE(log.find("renderer: verdict: the graphics card draws the window"), std::string::npos) << log;
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;

    // Patch k: the top left corner of texture k / 2 for even k, the bottom
    // right one for odd k, at its cell of the grid.
    struct Cell {
        int x, y, tx, ty, pw, ph;
        const Made* m;
    };
    std::vector<Cell> cells;
    for (size_t k = 0; k < made.size() * 2; k++) {
        const Made& m = made[k / 2];
        int tw = m.texture->width, th = m.texture->height;
        Cell c{8 + (int)(k % COLUMNS) * PATCH, 8 + (int)(k / COLUMNS) * PATCH, 0, 0, tw < PATCH ? tw : PATCH,
               th < PATCH ? th : PATCH, &m};
        if (k % 2) c.tx = tw - c.pw, c.ty = th - c.ph;
        cells.push_back(c);
    }
    ASSERT_LE(cells.back().y + PATCH, WH);
    const float marker[4] = {0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 1}, white[4] = {1, 1, 1, 1};
    auto frame = [&]() {
        queueFlushEvents(w);
        gpuSoftPoll(r, w);
        int fw = 0, fh = 0;
        windowFramebufferSize(w, &fw, &fh);
        rendererBeginFrame(r, fw, fh, marker, 1);
        for (const Cell& c : cells) {
            float tw = (float)c.m->texture->width, th = (float)c.m->texture->height;
            rendererDrawTexture(r, c.m->texture, white, (float)c.x, (float)c.y, (float)c.pw, (float)c.ph, c.tx / tw,
                                c.ty / th, (c.tx + c.pw) / tw, (c.ty + c.ph) / th);
        }
        rendererEndFrame(r);
        if (!rendererFrameUnchanged(r)) {
            gpuPresentFrame(r);
            windowRequestFrame(w);
        }
        vkSleepMs(20);
    };
    // The desktop shows the frame when it gets to it: look again for a while.
    int wrong = -1;
    std::string first;
    for (int tries = 0; tries < 50 && wrong != 0; tries++) {
        for (int i = 0; i < 3; i++) frame();
        std::vector<uint32_t> shot;
        int sw = 0, sh = 0;
        ASSERT_TRUE(vkScreenshot(&shot, &sw, &sh));
        int ox = -1, oy = -1;
        for (int y = 0; y < sh && oy < 0; y++)
            for (int x = 0; x < sw; x++)
                if (shot[(size_t)y * sw + x] == 0x123456) {
                    ox = x, oy = y;
                    break;
                }
        if (ox < 0 || ox + WW > sw || oy + WH > sh) continue;
        wrong = 0;
        first.clear();
        for (const Cell& c : cells)
            for (int y = 0; y < c.ph; y++)
                for (int x = 0; x < c.pw; x++) {
                    const uint8_t* t = &c.m->texels[((size_t)(c.ty + y) * c.m->texture->width + c.tx + x) * 4];
                    uint32_t want = (uint32_t)t[0] << 16 | (uint32_t)t[1] << 8 | t[2];
                    uint32_t got = shot[(size_t)(oy + c.y + y) * sw + ox + c.x + x];
                    if (got == want) continue;
                    if (!wrong++) {
                        char text[160];
                        snprintf(text, sizeof text, "texture %d at texel %d,%d: 0x%06x on screen, 0x%06x wanted",
                                 (int)(c.m - made.data()), c.tx + x, c.ty + y, got, want);
                        first = text;
                    }
                }
    }
    EXPECT_EQ(wrong, 0) << first;
    for (const Made& m : made) textureDestroy(m.texture);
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
