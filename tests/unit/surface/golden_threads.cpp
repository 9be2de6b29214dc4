// One golden picture per built-in material, baked on the calling thread and
// through the worker pool into a texture drawn by the software path.
// RUVVA_UPDATE_GOLDENS=1 rewrites the pictures; look at them before keeping.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/platform_posix.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "surface/library.h"
#include "test_util.h"

namespace {

constexpr int SIDE = 256;
// Processors and compilers may round the last bit of a float differently.
constexpr int TOLERANCE = 2;

const char* const BUILTIN[] = {"marble", "wood", "tiles", "rust", "lava"};

std::string fixture(const std::string& name) { return std::string(RUVVA_FIXTURE_DIR) + "/surface/" + name; }

// Empty when the picture matches the golden within the tolerance.
std::string compareGolden(const std::string& path, const std::vector<uint8_t>& rgba) {
    const char* up = getenv("RUVVA_UPDATE_GOLDENS");
    if (up && up[0] == '1') return stbi_write_png(path.c_str(), SIDE, SIDE, 4, rgba.data(), SIDE * 4) ? "" : "cannot write";
    int w = 0, h = 0, n = 0;
    uint8_t* want = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!want) return path + " missing; RUVVA_UPDATE_GOLDENS=1 makes it";
    int worst = w == SIDE && h == SIDE ? 0 : 256;
    for (size_t i = 0; worst <= 255 && i < rgba.size(); i++) worst = std::max(worst, abs(want[i] - rgba[i]));
    stbi_image_free(want);
    if (worst <= TOLERANCE) return "";
    std::string actual = "/tmp/" + path.substr(path.find_last_of('/') + 1) + ".actual.png";
    stbi_write_png(actual.c_str(), SIDE, SIDE, 4, rgba.data(), SIDE * 4);
    return path + " differs by " + std::to_string(worst) + "; baked picture in " + actual;
}

TEST(SurfaceGolden, BuiltInMaterials) {
    SurfaceLibrary* lib = surfaceLibraryOpen(fixture("builtin.txt").c_str());
    ASSERT_NE(lib, nullptr);
    ASSERT_STREQ(surfaceLibraryError(lib), "");
    ASSERT_EQ(surfaceMaterialCount(lib), 5);
    Renderer* r = rendererCreateDeferred();
    for (const char* name : BUILTIN) {
        int32_t m = surfaceMaterialFind(lib, name);
        ASSERT_GE(m, 0) << name;
        ASSERT_STREQ(surfaceMaterialError(lib, m), "") << name;
        BakeRequest q{m, -1, SIDE, SIDE, 1, 1};
        std::vector<uint8_t> rgba((size_t)SIDE * SIDE * 4);
        BakeResult res;
        ASSERT_EQ(surfaceBakeInto(lib, &q, SIDE, SIDE, rgba.data(), &res), 0) << name << ": " << res.error;
        EXPECT_EQ(res.encoding, ENCODING_COLOR);
        // A material shows something: its pixels are not all one colour.
        int lo = 255, hi = 0;
        for (size_t i = 0; i < rgba.size(); i += 4) {
            lo = std::min(lo, (int)rgba[i + 1]);
            hi = std::max(hi, (int)rgba[i + 1]);
        }
        EXPECT_GT(hi - lo, 40) << name;
        std::string message = compareGolden(fixture(std::string(name) + ".png"), rgba);
        EXPECT_EQ(message, "") << name;

        // The pool bakes the same picture into a texture, and the software
        // path draws it unchanged at one texel per pixel.
        int rc = 0;
        waitFor(20000, [&] {
            rc = surfaceBake(lib, r, &q, &res);
            return rc != 0 || !res.pending;
        }, 1);
        ASSERT_EQ(rc, 0) << res.error;
        ASSERT_NE(res.texture, nullptr) << name;
        const uint8_t* tex = gpuSoftTarget(r->gpu)->textures[res.texture->slot].pixels;
        EXPECT_EQ(memcmp(tex, rgba.data(), rgba.size()), 0) << name;
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, SIDE, SIDE, clear, 1);
        const float white[4] = {1, 1, 1, 1};
        const float whole[4] = {0, 0, 1, 1};
        rendererDrawTexture(r, res.texture, white, 0, 0, SIDE, SIDE, whole[0], whole[1], whole[2], whole[3]);
        rendererEndFrame(r);
        SoftTarget* t = gpuSoftTarget(r->gpu);
        ASSERT_TRUE(t && t->pixels && t->width == SIDE && t->height == SIDE);
        int worst = 0;
        for (size_t i = 0; i < (size_t)SIDE * SIDE; i++) {
            uint32_t px = t->pixels[i];
            worst = std::max(worst, abs((int)((px >> 16) & 255) - rgba[4 * i]));
            worst = std::max(worst, abs((int)((px >> 8) & 255) - rgba[4 * i + 1]));
            worst = std::max(worst, abs((int)(px & 255) - rgba[4 * i + 2]));
        }
        EXPECT_LE(worst, 1) << name;
    }
    surfaceLibraryClose(lib);
    rendererDestroy(r);
}

}  // namespace
