// GPU textures and frame pacing on the real driver: the slot table, delayed
// slot reuse, pending uploads, refused upload rectangles, white fallback for
// destroyed slots, and frames abandoned before their submit.
#include <cstring>

#include "gpu/renderer.h"
#include "vk/vk_gpu.h"
#include "vk_test.h"

namespace {

class VkTextures : public VkTest {
  protected:
    void SetUp() override {
        r = gpuCreateVulkan();
        ASSERT_NE(r, nullptr);
    }
    void TearDown() override {
        rendererDestroy(r);
        VkTest::TearDown();
    }
    void frame(int w = 32, int h = 32) {
        rendererBeginFrame(r, w, h, clear, 1);
        rendererEndFrame(r);
        vkSwapPresent(r);
    }
    std::vector<uint8_t> readBack(int w = 32, int h = 32) {
        std::vector<uint8_t> px((size_t)w * h * 4);
        EXPECT_EQ(gpuFinishRecording(r, px.data(), (int32_t)px.size()), (int32_t)px.size());
        return px;
    }
    Renderer* r = nullptr;
    const float clear[4] = {0, 0, 0, 1};
};

TEST_F(VkTextures, TableHolds2047AndRefusesTheNext) {
    std::vector<Texture*> all;
    uint8_t px[4] = {1, 2, 3, 255};
    for (int i = 0; i < 2047; i++) {
        Texture* t = gpuTexCreate(r, 1, 1, nullptr, 1);
        ASSERT_NE(t, nullptr) << i;
        all.push_back(t);
    }
    EXPECT_EQ(all[0]->slot, 1);
    StderrCapture cap;
    EXPECT_EQ(gpuTexCreate(r, 1, 1, px, 1), nullptr);
    EXPECT_NE(cap.take().find("vulkan: texture table full (2048 slots)"), std::string::npos);
    for (Texture* t : all) gpuTexDestroy(t);
}

TEST_F(VkTextures, DestroyedSlotIsReusedOnlyAfterThreeSubmits) {
    Texture* a = gpuTexCreate(r, 2, 2, nullptr, 1);
    ASSERT_NE(a, nullptr);
    int32_t slot = a->slot;
    rendererBeginFrame(r, 32, 32, clear, 1);
    gpuTexDestroy(a);
    Texture* b = gpuTexCreate(r, 2, 2, nullptr, 1);
    EXPECT_NE(b->slot, slot);
    rendererEndFrame(r);
    vkSwapPresent(r);  // submit 1 (the frame that destroyed it)
    frame();           // 2
    Texture* c = gpuTexCreate(r, 2, 2, nullptr, 1);
    EXPECT_NE(c->slot, slot);
    frame();  // 3
    frame();  // the begin of this frame drains it
    Texture* d = gpuTexCreate(r, 2, 2, nullptr, 1);
    EXPECT_EQ(d->slot, slot);
    gpuTexDestroy(b);
    gpuTexDestroy(c);
    gpuTexDestroy(d);
}

TEST_F(VkTextures, DrawnThroughEveryUploadPath) {
    // Made between frames (at once), owned (pending until the frame begins),
    // and updated inside a frame; each shows its own colour.
    uint8_t red[16 * 4], green[16 * 4], blue[16 * 4];
    for (int i = 0; i < 16; i++) {
        memcpy(red + i * 4, "\xff\x00\x00\xff", 4);
        memcpy(green + i * 4, "\x00\xff\x00\xff", 4);
        memcpy(blue + i * 4, "\x00\x00\xff\xff", 4);
    }
    Texture* now = textureCreate(r, 4, 4, red, 0);
    uint8_t* owned = (uint8_t*)malloc(sizeof green);
    memcpy(owned, green, sizeof green);
    Texture* pending = textureCreateOwned(r, 4, 4, owned, 0);
    EXPECT_EQ(r->gpu->pendingCount, 1);
    Texture* updated = textureCreate(r, 4, 4, nullptr, 0);
    const float white[4] = {1, 1, 1, 1};
    rendererBeginFrame(r, 32, 32, clear, 1);
    EXPECT_EQ(r->gpu->pendingCount, 0);
    textureUpdate(updated, 0, 0, 4, 4, blue, 0);
    rendererDrawTexture(r, now, white, 0, 0, 10, 32, 0, 0, 1, 1);
    rendererDrawTexture(r, pending, white, 11, 0, 10, 32, 0, 0, 1, 1);
    rendererDrawTexture(r, updated, white, 22, 0, 10, 32, 0, 0, 1, 1);
    rendererEndFrame(r);
    std::vector<uint8_t> px = readBack();
    auto at = [&](int x, int y) { return px.data() + ((size_t)(31 - y) * 32 + x) * 4; };
    EXPECT_EQ(at(5, 5)[0], 255);
    EXPECT_EQ(at(16, 5)[1], 255);
    EXPECT_EQ(at(27, 5)[2], 255);
    textureDestroy(now);
    textureDestroy(pending);
    textureDestroy(updated);
}

TEST_F(VkTextures, OwnedTextureWithEightPendingIsUploadedAtOnce) {
    Texture* t[9];
    for (int i = 0; i < 9; i++) {
        uint8_t* px = (uint8_t*)calloc(4, 4);
        t[i] = gpuTexCreateOwned(r, 2, 2, px, 1);
        ASSERT_NE(t[i], nullptr);
    }
    EXPECT_EQ(r->gpu->pendingCount, 8);
    EXPECT_EQ(vkTex(t[8])->initialized, 1);
    EXPECT_EQ(vkTex(t[0])->initialized, 0);
    // A pending texture destroyed before its frame frees its buffer.
    gpuTexDestroy(t[0]);
    EXPECT_EQ(r->gpu->pendingCount, 7);
    for (int i = 1; i < 9; i++) gpuTexDestroy(t[i]);
}

TEST_F(VkTextures, UploadOutsideTheTextureNeverReachesTheDriver) {
    uint8_t px[8 * 8 * 4] = {};
    Texture* t = gpuTexCreate(r, 4, 4, px, 1);
    ASSERT_NE(t, nullptr);
    // Between frames and inside a frame: refused either way, and the
    // validation layer (which would flag a copy past the image) stays quiet.
    gpuTexUpdate(t, 2, 2, 4, 4, px, 0);
    gpuTexUpdate(t, -1, 0, 2, 2, px, 0);
    rendererBeginFrame(r, 16, 16, clear, 1);
    gpuTexUpdate(t, 3, 0, 2, 1, px, 0);
    gpuTexUpdate(t, 0, 0, 4, 5, px, 0);
    gpuTexUpdate(t, 0, 0, 4, 4, px, 0);  // inside: fine
    rendererEndFrame(r);
    vkSwapPresent(r);
    gpuTexDestroy(t);
}

TEST_F(VkTextures, DestroyedWhileDrawnShowsWhiteNeverAFreedImage) {
    uint8_t red[4 * 4 * 4];
    for (int i = 0; i < 16; i++) memcpy(red + i * 4, "\xff\x00\x00\xff", 4);
    Texture* t = textureCreate(r, 4, 4, red, 0);
    const float white[4] = {1, 1, 1, 1};
    int32_t slot = t->slot;
    rendererBeginFrame(r, 32, 32, clear, 1);
    rendererDrawTexture(r, t, white, 0, 0, 32, 32, 0, 0, 1, 1);
    rendererEndFrame(r);
    textureDestroy(t);  // after its draw was recorded, before the submit
    vkSwapPresent(r);
    for (int i = 0; i < 2; i++) {
        rendererBeginFrame(r, 32, 32, clear, 1);
        const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        addQuadUv(r, uv, slot, 0, 0, 32, 32, 1, 1, 1, 1);
        rendererEndFrame(r);
        std::vector<uint8_t> px = readBack();
        EXPECT_EQ(px[(16 * 32 + 16) * 4 + 0], 255) << i;
        EXPECT_EQ(px[(16 * 32 + 16) * 4 + 1], 255) << i;  // white, not red
    }
}

TEST_F(VkTextures, AbandonedFrameDoesNotStallItsSlot) {
    StderrCapture cap;
    // A size no image can have: the draw target fails and the frame is
    // dropped after its fence wait.
    rendererBeginFrame(r, 100000, 16, clear, 1);
    rendererEndFrame(r);
    vkSwapPresent(r);
    for (int i = 0; i < 4; i++) frame();
    std::string log = cap.take();
    EXPECT_NE(log.find("vulkan: offscreen target creation failed at 100000x16"), std::string::npos) << log;
    EXPECT_EQ(log.find("frame fence pending"), std::string::npos) << log;
    EXPECT_EQ(gpuLost(r), 0);
    EXPECT_EQ(r->gpu->submitCount, 4u);
}

TEST_F(VkTextures, TargetResizeKeepsPresentSetsCurrent) {
    // Two resizes in a row: each frame rewrites its own present set before
    // it is used, so neither frame keeps the destroyed view.
    frame(32, 32);
    EXPECT_NE(r->gpu->presentSetsDirty, 0);  // no swapchain: nothing written yet
    frame(40, 30);
    frame(48, 24);
    EXPECT_EQ(r->gpu->targetWidth, 48);
    EXPECT_EQ(r->targetReallocations, 3);
}

}  // namespace
