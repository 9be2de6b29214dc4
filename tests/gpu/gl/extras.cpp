// The selection outline drawn by the OpenGL backend, and the answers of the
// operations only the Vulkan backend implements.
#include "gpu/gpu_extras.h"
#include "gl/gl_gpu.h"
#include "gl_test.h"

namespace {

// Gives each test its own 64x64 window and a renderer attached to it. The attach call is
// gpuAttachVulkan in spite of the backend being OpenGL. TLV_MSAA is set to 0 before the renderer
// is created.
class GlExtras : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(window.open(64, 64));
        setenv("TLV_MSAA", "0", 1);
        r = rendererCreate();
        ASSERT_TRUE(r && gpuAttachVulkan(r));
    }
    // Clears the variable again because the environment is shared by the whole process and would
    // carry over into later tests.
    void TearDown() override {
        rendererDestroy(r);
        unsetenv("TLV_MSAA");
    }
    // Reads back the frame as four bytes per pixel, so an 80x80 frame needs 25600 bytes, and
    // gpuFinishRecording must return that same count. Both tests call it after rendererEndFrame.
    std::vector<uint8_t> capture() {
        std::vector<uint8_t> px((size_t)r->gpu->frameWidth * r->gpu->frameHeight * 4);
        EXPECT_EQ(gpuFinishRecording(r, px.data(), (int32_t)px.size()), (int32_t)px.size());
        return px;
    }
    GlTestWindow window;
    // Stays null if the window fails to open: googletest then skips the test body but still runs
    // TearDown.
    Renderer* r = nullptr;
};

// An 8x8 mask with the middle 4x4 inside, drawn over 80x80 pixels: every
// texel is 10 pixels, so a 2-pixel outline lies on the square's border.
TEST_F(GlExtras, SelectionOutlineFollowsTheMaskEdge) {
    std::vector<uint8_t> mask(8 * 8 * 4, 0);
    // Only the first channel is set. Texels 2 to 5 cover pixels 20 to 59 on both axes, which puts
    // the borders at 20 and 60.
    for (int y = 2; y < 6; y++)
        for (int x = 2; x < 6; x++) mask[(y * 8 + x) * 4] = 255;
    Texture* m = textureCreate(r, 8, 8, mask.data(), 0);
    ASSERT_NE(m, nullptr);
    const float clear[4] = {0, 0, 0, 1}, grey[4] = {0.2f, 0.2f, 0.2f, 1};
    rendererBeginFrame(r, 80, 80, clear, 1);
    rendererFillRect(r, grey, 0, 0, 80, 80);  // pending: drawn before the outline
    SelectionParams p{};
    p.x = 0, p.y = 0, p.w = 80, p.h = 80;
    p.maskWidth = 8, p.maskHeight = 8;
    p.freq = 0, p.smoothing = 0.5f;
    p.width = 2, p.pixelScale = 1;
    p.isStatic = 1;
    const float light[4] = {1, 1, 0, 1}, dark[4] = {0, 0, 1, 1};
    memcpy(p.light, light, 16);
    memcpy(p.dark, dark, 16);
    rendererDrawSelection(r, m, &p);
    // The grey fill was still pending, so a count of zero before the frame ends shows that the
    // selection call flushed it.
    EXPECT_EQ(r->spanCount, 0);
    rendererEndFrame(r);
    std::vector<uint8_t> px = capture();
    // Frequency 0: sin(0) = 0 gives the midpoint of the two colours.
    for (auto xy : {std::pair<int, int>{40, 20}, {40, 19}, {19, 40}, {20, 40}, {59, 50}, {45, 60}}) {
        const uint8_t* q = pixelAt(px, 80, 80, xy.first, xy.second);
        // Red is 1 in the light colour and 0 in the dark one, and blue is the reverse, so both
        // land on 127.5; the tolerance covers rounding.
        EXPECT_NEAR(q[0], 128, 2) << "edge " << xy.first << "," << xy.second;
        EXPECT_NEAR(q[2], 128, 2) << "edge " << xy.first << "," << xy.second;
    }
    // Inside, outside and a pixel past the outline keep the background.
    for (auto xy : {std::pair<int, int>{40, 40}, {5, 5}, {40, 22}, {40, 17}, {15, 40}, {75, 75}}) {
        const uint8_t* q = pixelAt(px, 80, 80, xy.first, xy.second);
        // The grey is 0.2 * 255 = 51, compared exactly so that even a faint trace of outline
        // fails.
        EXPECT_EQ(q[0], 51) << "not edge " << xy.first << "," << xy.second;
        EXPECT_EQ(q[2], 51) << "not edge " << xy.first << "," << xy.second;
    }
    textureDestroy(m);
}

TEST_F(GlExtras, VulkanOnlyOperationsAnswerNone) {
    EXPECT_EQ(gpuMeshSupported(r), 0);
    EXPECT_EQ(rendererMeshSupported(r), 0);
    EXPECT_EQ(rendererMaterialsSupported(r), 0);
    EXPECT_EQ(rendererMeshCreate(r, "x", 1), nullptr);
    EXPECT_EQ(rendererTargetCreate(r, 16, 16), nullptr);
    EXPECT_EQ(rendererMaterialCreate(r, nullptr, 0), nullptr);
    EXPECT_EQ(rendererTargetResize(nullptr, 4, 4), 0);
    EXPECT_EQ(rendererTargetTexture(nullptr), nullptr);
    uint64_t changes = rendererChangeCounter;
    EXPECT_EQ(textureImport(r, nullptr, nullptr, 4, 4), nullptr);
    // The import returns null yet still raises the counter by one.
    EXPECT_EQ(rendererChangeCounter, changes + 1);
    const float eye[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    rendererMeshSetCamera(r, eye, eye);
    EXPECT_EQ(rendererChangeCounter, changes + 2) << "setting the camera counts as a change";
    gpuMeshSetCamera(r, eye, eye);
    // The counting is done in the renderer-level call, so going straight to the gpu function
    // leaves the counter alone.
    EXPECT_EQ(rendererChangeCounter, changes + 2);
    int32_t material = 0;
    for (uint32_t index : {0u, 3u, 9u}) {
        // The pointer leads to a single int, so the answer has to come without reading further
        // pipeline fields.
        EXPECT_EQ(materialTextureId((const MaterialPipeline*)&material, index), 0u) << index;
        EXPECT_EQ(gpuMaterialTextureId((const MaterialPipeline*)&material, index), 0u) << index;
    }
    EXPECT_EQ(materialTextureId(nullptr, 0), 0u);
    EXPECT_FALSE(gpuDeferWanted());
    EXPECT_FALSE(gpuSoftwareOnly());
    EXPECT_FALSE(gpuSoftStart(r));
    EXPECT_FALSE(gpuVerifyPending(r));
    EXPECT_EQ(gpuSoftTarget(r->gpu), nullptr);
    EXPECT_EQ(gpuLost(r), 0);
    EXPECT_EQ(gpuFinishRecording(r, nullptr, 0), -1);
    // A mesh or material draw keeps the order: what is pending is drawn.
    const float clear[4] = {0, 0, 0, 1}, red[4] = {1, 0, 0, 1};
    rendererBeginFrame(r, 16, 16, clear, 1);
    rendererFillRect(r, red, 0, 0, 16, 16);
    const float m[16] = {1};
    rendererDrawMesh(r, nullptr, (Mesh*)&m, m, m, clear);
    EXPECT_EQ(r->spanCount, 0);
    rendererFillRect(r, red, 0, 0, 8, 8);
    EXPECT_EQ(rendererDrawMaterial(r, (RenderTarget*)&m, (MaterialPipeline*)&m, m, m), 0);
    EXPECT_EQ(r->spanCount, 0);
    // The two draws are the two fills, each flushed separately; the mesh and material calls add
    // none.
    EXPECT_EQ(r->drawCalls, 2);
    rendererEndFrame(r);
    std::vector<uint8_t> px = capture();
    // Pixel 12,12 lies outside the second 8x8 fill, so its red can only come from the first.
    EXPECT_EQ(pixelAt(px, 16, 16, 12, 12)[0], 255);
}

}  // namespace
