// Frame time of the launcher-like scene of support/scene.h drawn by the
// Vulkan backend on whatever device it finds, beside the same scene on the
// software path.
// The GPU case needs the program linked with the Vulkan backend; with the
// software-only backend it reports that it was skipped.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "support/scene.h"

namespace {

void runFrames(benchmark::State& state, Renderer* r) {
    std::vector<uint8_t> pixels = sceneCoverPixels();
    Texture* cover = textureCreate(r, SCENE_COVER, SCENE_COVER, pixels.data(), 1);
    Texture* glyphs = textureCreate(r, 16, 16, pixels.data(), 1);
    const float clear[4] = {0, 0, 0, 1};
    for (auto _ : state) {
        rendererBeginFrame(r, SCENE_WIDTH, SCENE_HEIGHT, clear, 1);
        sceneDraw(r, cover, glyphs);
        rendererEndFrame(r);
        vkSwapPresent(r);  // offscreen: submits the frame
    }
    // The last frames in flight finish before the clock stops counting.
    std::vector<uint8_t> out((size_t)SCENE_WIDTH * SCENE_HEIGHT * 4);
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
