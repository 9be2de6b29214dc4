// Material previews on the real Vulkan driver: the bake cache hands the
// device textures, drawn one texel per pixel they match the processor's bake.
// Devices without the large texture table (llvmpipe) still take baked
// textures; the material pipelines refuse there.
#include <cstring>
#include <string>
#include <vector>

#include "core/platform_posix.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "surface/library.h"
#include "vk/vk_gpu.h"
#include "vk_test.h"

namespace {

// Bakes each material of the fixture library twice from one request, once through the cache into a
// device texture and once straight into memory, and compares the pictures. The cached bake is
// asked for again in frame after frame until it is no longer pending; then one more frame draws
// its texture for the comparison. This side length serves request, frame and quad alike, which
// keeps texels and pixels in step.
constexpr int SIDE = 128;

class VkSurface : public VkTest {
  protected:
    void SetUp() override {
        r = gpuCreateVulkan();
        ASSERT_NE(r, nullptr);
        lib = surfaceLibraryOpen((std::string(RUVVA_FIXTURE_DIR) + "/surface/builtin.txt").c_str());
        ASSERT_NE(lib, nullptr);
        // A non-null library alone is not enough: its error text must be empty too.
        ASSERT_STREQ(surfaceLibraryError(lib), "");
    }
    void TearDown() override {
        surfaceLibraryClose(lib);
        rendererDestroy(r);
        VkTest::TearDown();
    }
    Renderer* r = nullptr;
    SurfaceLibrary* lib = nullptr;
};

TEST_F(VkSurface, BakedTexturesDrawLikeTheProcessorBake) {
    EXPECT_EQ(gpuMaxTextureSize(r) >= 2048, true);
    const float clear[4] = {0, 0, 0, 1};
    const float white[4] = {1, 1, 1, 1};
    for (int32_t m = 0; m < surfaceMaterialCount(lib); m++) {
        BakeRequest q{m, -1, SIDE, SIDE, 1, 1};
        BakeResult res{};
        // Frames go on while the bake runs, as an editor's would.
        for (int i = 0; i < 20000; i++) {
            rendererBeginFrame(r, SIDE, SIDE, clear, 1);
            ASSERT_EQ(surfaceBake(lib, r, &q, &res), 0) << res.error;
            // A pending bake still returns 0 and may have no texture yet, so the frame draws one
            // only when it is there.
            if (res.texture) rendererDrawTexture(r, res.texture, white, 0, 0, SIDE, SIDE, 0, 0, 1, 1);
            rendererEndFrame(r);
            std::vector<uint8_t> discard((size_t)SIDE * SIDE * 4);
            gpuFinishRecording(r, discard.data(), (int32_t)discard.size());
            if (!res.pending) break;
            // At most 20000 tries with 1 ms between them, so a bake that never ends costs some 20
            // seconds of sleep instead of a hang.
            sleepNs(1000000);
        }
        ASSERT_NE(res.texture, nullptr) << surfaceMaterialName(lib, m);
        EXPECT_EQ(res.stale, 0);
        std::vector<uint8_t> cpu((size_t)SIDE * SIDE * 4);
        BakeResult s;
        ASSERT_EQ(surfaceBakeInto(lib, &q, SIDE, SIDE, cpu.data(), &s), 0);
        rendererBeginFrame(r, SIDE, SIDE, clear, 1);
        rendererDrawTexture(r, res.texture, white, 0, 0, SIDE, SIDE, 0, 0, 1, 1);
        rendererEndFrame(r);
        std::vector<uint8_t> gpu((size_t)SIDE * SIDE * 4);
        ASSERT_EQ(gpuFinishRecording(r, gpu.data(), (int32_t)gpu.size()), (int32_t)gpu.size());
        std::vector<uint32_t> words((size_t)SIDE * SIDE);
        // Packs the RGBA bytes as 0xAARRGGBB with alpha forced to 255, so 10, 20, 30 becomes
        // 0xFF0A141E.
        for (size_t i = 0; i < words.size(); i++)
            words[i] = 0xFF000000u | (uint32_t)cpu[4 * i] << 16 | (uint32_t)cpu[4 * i + 1] << 8 | cpu[4 * i + 2];
        PixelDiff d = comparePictures(gpu.data(), words.data(), SIDE, SIDE, 2);
        EXPECT_EQ(d.overLimit, 0) << surfaceMaterialName(lib, m) << " differs by up to " << d.maxDiff;
    }
    EXPECT_EQ(surfaceBusy(lib), 0);
}

}  // namespace
