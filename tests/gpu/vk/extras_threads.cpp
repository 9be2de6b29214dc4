// Meshes drawn with depth into a render target shown as a texture, imported
// images, the pass hook, and the selection overlay's outline.
#include <cstring>

#include "gpu/renderer.h"
#include "vk/vk_gpu.h"
#include "vk_test.h"

namespace {

struct MeshVertex {
    float pos[3], normal[3], colour[3];
};

class VkExtras : public VkTest {
  protected:
    void SetUp() override {
        r = gpuCreateVulkan();
        ASSERT_NE(r, nullptr);
    }
    void TearDown() override {
        rendererDestroy(r);
        VkTest::TearDown();
    }
    std::vector<uint8_t> readBack(int w, int h) {
        std::vector<uint8_t> px((size_t)w * h * 4);
        EXPECT_EQ(gpuFinishRecording(r, px.data(), (int32_t)px.size()), (int32_t)px.size());
        return px;
    }
    Renderer* r = nullptr;
    const float clear[4] = {0, 0, 0, 1};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// A square of two triangles at depth z, wound both ways so culling keeps one.
void square(std::vector<MeshVertex>* out, float half, float z, const float colour[3]) {
    const float c[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    const int tris[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 2, 1}, {0, 3, 2}};
    for (const auto& t : tris)
        for (int k : t) out->push_back(MeshVertex{{c[k][0], c[k][1], z}, {0, 0, 1}, {colour[0], colour[1], colour[2]}});
}

TEST_F(VkExtras, MeshInRenderTargetShownAsTexture) {
    ASSERT_EQ(rendererMeshSupported(r), 1);
    std::vector<MeshVertex> v;
    const float blue[3] = {0, 0, 1}, red[3] = {1, 0, 0};
    square(&v, 0.4f, 0.2f, blue);  // nearer, drawn first
    square(&v, 1.0f, 0.5f, red);   // behind it: the depth test keeps blue
    Mesh* m = rendererMeshCreate(r, v.data(), (int32_t)v.size());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(meshVertexCount(m), (int32_t)v.size());
    RenderTarget* t = rendererTargetCreate(r, 64, 64);
    ASSERT_NE(t, nullptr);
    const float white[4] = {1, 1, 1, 1}, grey[4] = {0.5f, 0.5f, 0.5f, 1};
    rendererBeginFrame(r, 64, 64, clear, 1);
    rendererFillRect(r, grey, 0, 0, 64, 64);  // 2-D drawing before the mesh pass
    rendererDrawMesh(r, t, m, identity, identity, clear);
    rendererDrawTexture(r, rendererTargetTexture(t), white, 16, 16, 48, 48, 0, 0, 1, 1);
    rendererEndFrame(r);
    std::vector<uint8_t> px = readBack(64, 64);
    auto at = [&](int x, int y) { return px.data() + ((size_t)(63 - y) * 64 + x) * 4; };
    EXPECT_EQ(at(40, 40)[2], 255);  // centre of the target: the near square
    EXPECT_EQ(at(40, 40)[0], 0);
    EXPECT_EQ(at(18, 18)[0], 255);  // its corner: the far one
    EXPECT_EQ(at(4, 4)[0], 128);    // the 2-D drawing before it is kept (load, not clear)

    // Resize keeps a usable target; a bad mesh is refused.
    EXPECT_EQ(rendererTargetResize(t, 32, 16), 1);
    EXPECT_EQ(rendererTargetTexture(t)->width, 32);
    EXPECT_EQ(rendererMeshCreate(r, v.data(), 10), nullptr);
    rendererTargetDestroy(t);
    rendererMeshDestroy(m);
}

TEST_F(VkExtras, ImportedTextureLeavesTheCallersImageAlive) {
    Gpu* g = r->gpu;
    VkImage image;
    VkDeviceMemory memory;
    ASSERT_EQ(vkAllocImage(g, 8, 8, VK_FORMAT_R8G8B8A8_UNORM, 1,
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, &image, &memory),
              1);
    VkImageView view = vkCreateView(g, image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
    VkCommandBuffer cmd = vkOneShotBegin(g);
    vkImageBarrier(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_SHADER_READ_BIT,
                   VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    ASSERT_EQ(vkSubmitOneShot(g, cmd), 1);
    Texture* t = textureImport(r, image, view, 8, 8);
    ASSERT_NE(t, nullptr);
    int32_t slot = t->slot;
    textureDestroy(t);
    for (int i = 0; i < 4; i++) {
        rendererBeginFrame(r, 8, 8, clear, 1);
        rendererEndFrame(r);
        vkSwapPresent(r);
    }
    // The slot came back; the image is still the caller's to destroy.
    Texture* again = gpuTexCreate(r, 1, 1, nullptr, 1);
    EXPECT_EQ(again->slot, slot);
    gpuTexDestroy(again);
    vkImageRelease(g, &image, &memory, &view);
}

void hook(void* user, const PassHookInfo* info, VkCommandBuffer cmd, int32_t frame) {
    int* calls = (int*)user;
    (*calls)++;
    EXPECT_NE(info->device, VK_NULL_HANDLE);
    EXPECT_EQ(info->framesInFlight, 2);
    EXPECT_NE(cmd, VK_NULL_HANDLE);
    EXPECT_GE(frame, 0);
}

TEST_F(VkExtras, PassHookRunsOncePerFrameWithSpans) {
    int calls = 0;
    rendererSetPassHook(r, hook, &calls);
    const float red[4] = {1, 0, 0, 1};
    rendererBeginFrame(r, 16, 16, clear, 1);
    rendererFillRect(r, red, 0, 0, 8, 8);
    rendererFlush(r);
    rendererFillRect(r, red, 8, 8, 8, 8);
    rendererEndFrame(r);
    vkSwapPresent(r);
    EXPECT_EQ(calls, 1);
    rendererSetPassHook(r, nullptr, nullptr);
}

TEST_F(VkExtras, SelectionOutlineAroundASelectedTexel) {
    uint8_t mask[8 * 8 * 4] = {};
    uint8_t* sel = mask + (4 * 8 + 4) * 4;
    sel[0] = sel[3] = 255;
    Texture* m = textureCreate(r, 8, 8, mask, 0);
    SelectionParams p{};
    p.x = 0, p.y = 0, p.w = 80, p.h = 80;
    p.maskWidth = 8, p.maskHeight = 8;
    p.freq = 0.3f, p.smoothing = 0.2f;
    p.width = 2, p.pixelScale = 1;
    const float white[4] = {1, 1, 1, 1};
    memcpy(p.light, white, 16);
    memcpy(p.dark, white, 16);
    p.isStatic = 1;
    rendererBeginFrame(r, 80, 80, clear, 1);
    rendererDrawSelection(r, m, &p);
    EXPECT_EQ(r->drawCalls, 1);
    rendererEndFrame(r);
    std::vector<uint8_t> px = readBack(80, 80);
    auto lit = [&](int x, int y) { return px[((size_t)(79 - y) * 80 + x) * 4] > 200; };
    EXPECT_TRUE(lit(40, 45));   // inside the texel, on its left edge
    EXPECT_TRUE(lit(39, 45));   // in its left neighbour, on the same edge
    EXPECT_TRUE(lit(49, 45));   // right edge
    EXPECT_TRUE(lit(45, 40));   // top edge
    EXPECT_TRUE(lit(45, 50));   // bottom edge (neighbour side)
    EXPECT_FALSE(lit(45, 45));  // the texel's middle
    EXPECT_FALSE(lit(20, 20));  // far from any edge
    EXPECT_FALSE(lit(42, 42));  // inside, past the half width
    textureDestroy(m);
}

TEST_F(VkExtras, MaterialsFollowTheDevicesTextureTable) {
    const bool table = r->gpu->core.load()->materialsOk != 0;
    EXPECT_EQ(rendererMaterialsSupported(r), table ? 1 : 0);
    RenderTarget* t = rendererTargetCreate(r, 16, 16);
    ASSERT_NE(t, nullptr);
    MaterialPipeline* m = rendererMaterialCreate(r, nullptr, 0);
    const float rect[4] = {0, 0, 16, 16}, vec[4] = {1, 1, 1, 1};
    rendererBeginFrame(r, 16, 16, clear, 1);
    if (!table) {
        // This device cannot hold 2048 sampled images in one stage.
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(rendererDrawMaterial(r, t, m, rect, vec), 0);
    } else {
        ASSERT_NE(m, nullptr);
        uint8_t red[4] = {255, 0, 0, 255};
        Texture* in = textureCreate(r, 1, 1, red, 0);
        materialSetTexture(m, 0, in);
        EXPECT_EQ(rendererDrawMaterial(r, t, m, rect, vec), 1);
        textureDestroy(in);
    }
    rendererEndFrame(r);
    vkSwapPresent(r);
    rendererMaterialDestroy(m);
    rendererTargetDestroy(t);
}

TEST(VkExtrasSoft, SelectionAndMeshesDoNothingOnTheProcessor) {
    Renderer* s = rendererCreateDeferred();
    ASSERT_NE(s, nullptr);
    uint8_t mask[4] = {255, 0, 0, 255};
    Texture* m = textureCreate(s, 1, 1, mask, 0);
    const float clear[4] = {0, 0, 0, 1}, red[4] = {1, 0, 0, 1};
    SelectionParams p{};
    p.w = p.h = 10;
    p.maskWidth = p.maskHeight = 1;
    rendererBeginFrame(s, 10, 10, clear, 1);
    rendererFillRect(s, red, 0, 0, 5, 5);
    rendererDrawSelection(s, m, &p);
    EXPECT_EQ(s->spanCount, 1);  // not flushed
    EXPECT_EQ(rendererMeshSupported(s), 0);
    EXPECT_EQ(rendererTargetCreate(s, 8, 8), nullptr);
    rendererEndFrame(s);
    textureDestroy(m);
    rendererDestroy(s);
}

}  // namespace
