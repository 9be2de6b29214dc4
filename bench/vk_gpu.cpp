// Frame time of a launcher-like scene (gradient background, shadowed cards
// with cover pictures, rows of text-sized quads) drawn by the Vulkan backend
// on whatever device it finds, beside the same scene on the software path.
// The GPU case needs the program linked with the Vulkan backend; with the
// software-only backend it reports that it was skipped.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"

namespace {

constexpr int W = 1280, H = 800;
constexpr int CARDS = 18, GLYPHS = 600, COVER = 128;

std::vector<uint8_t> coverPixels() {
    std::vector<uint8_t> p((size_t)COVER * COVER * 4);
    for (int y = 0; y < COVER; y++)
        for (int x = 0; x < COVER; x++) {
            uint8_t* o = &p[((size_t)y * COVER + x) * 4];
            o[0] = (uint8_t)(x * 2), o[1] = (uint8_t)(y * 2), o[2] = (uint8_t)((x ^ y) * 2), o[3] = 255;
        }
    return p;
}

void scene(Renderer* r, Texture* cover, Texture* glyphs) {
    const float top[4] = {0.08f, 0.1f, 0.16f, 1}, bottom[4] = {0.02f, 0.02f, 0.05f, 1};
    rendererGradientRect(r, top, bottom, 0, 0, W, H, 0, 0, 0, H);
    const float shadow[4] = {0, 0, 0, 0.6f}, card[4] = {0.16f, 0.18f, 0.24f, 1}, white[4] = {1, 1, 1, 1};
    for (int i = 0; i < CARDS; i++) {
        float x = 40 + (i % 6) * 200.0f, y = 80 + (i / 6) * 230.0f;
        ShapeEffect e{};
        e.colour = shadow;
        e.blur = 8;
        e.offsetY = 4;
        e.kind = SHAPE_ROUNDED_BOX;
        e.geometry[0] = x + 90, e.geometry[1] = y + 105, e.geometry[2] = 90, e.geometry[3] = 105, e.geometry[4] = 10;
        rendererEffect(r, &e);
        rendererFillRoundRect(r, card, x, y, 180, 210, 10);
        rendererDrawTexture(r, cover, white, x + 10, y + 10, 160, 150, 0, 0, 1, 1);
    }
    const float text[4] = {0.9f, 0.9f, 0.95f, 1};
    for (int i = 0; i < GLYPHS; i++) {
        float x = 40 + (i % 100) * 12.0f, y = 20 + (i / 100) * 4.0f;
        rendererDrawTexture(r, glyphs, text, x, y, 8, 12, 0, 0, 1, 1);
    }
}

void runFrames(benchmark::State& state, Renderer* r) {
    std::vector<uint8_t> pixels = coverPixels();
    Texture* cover = textureCreate(r, COVER, COVER, pixels.data(), 1);
    Texture* glyphs = textureCreate(r, 16, 16, pixels.data(), 1);
    const float clear[4] = {0, 0, 0, 1};
    for (auto _ : state) {
        rendererBeginFrame(r, W, H, clear, 1);
        scene(r, cover, glyphs);
        rendererEndFrame(r);
        vkSwapPresent(r);  // offscreen: submits the frame
    }
    // The last frames in flight finish before the clock stops counting.
    std::vector<uint8_t> out((size_t)W * H * 4);
    gpuFinishRecording(r, out.data(), (int32_t)out.size());
    textureDestroy(cover);
    textureDestroy(glyphs);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_VulkanFrame(benchmark::State& state) {
    Renderer* r = gpuCreateVulkan();
    if (!r) {
        state.SkipWithError("no Vulkan backend in this build");
        for (auto _ : state) {
        }
        return;
    }
    runFrames(state, r);
    rendererDestroy(r);
}

void BM_SoftwareFrame(benchmark::State& state) {
    Renderer* r = rendererCreateDeferred();
    runFrames(state, r);
    rendererDestroy(r);
}

BENCHMARK(BM_VulkanFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoftwareFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
