// CPU time of one UI frame with 1,000 hit-tested controls: contextBegin to
// contextFrameEnd, including the hover pick and the occluder pass. The
// window is tiny and the renderer discards, so the software rasteriser is
// not part of the figure.
#include <benchmark/benchmark.h>

#include "core/boottrace.h"
#include "core/platform.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/layout.h"

namespace {

uint64_t g_clock = 1000000000ull;
uint64_t benchNow() { return g_clock; }

void BM_UiFrame1000Controls(benchmark::State& state) {
    clockSetOverride(benchNow);
    WindowDesc d = {};
    d.width = 16;
    d.height = 16;
    PlatformWindow* w = createWindowImpl(&d);
    UiContext* ctx = contextInitWindow(w, 16, 16, nullptr);
    if (!ctx) {
        state.SkipWithError("no context");
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        g_clock += 17000000;
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_MOTION;
        e.x = 5 + (frame * 37) % 1000;
        e.y = 5 + (frame * 11) % 500;
        queuePushEvent(w, &e);
        frame++;
        if (!contextBegin(ctx)) continue;
        rendererSetDiscard(ctx->renderer, 1);
        int hovered = 0;
        for (int row = 0; row < 25; row++) {
            rowBegin(ctx);
            for (int col = 0; col < 40; col++) {
                ControlId id = contextHashId(ctx, nullptr);
                hovered += controlHit(ctx, id, contextCursorX(ctx), contextCursorY(ctx), 22, 18);
                contextFocusRegister(ctx, id);
                layoutAdvance(ctx, 22, 18, 3);
            }
            rowEnd(ctx);
        }
        benchmark::DoNotOptimize(hovered);
        rendererSetDiscard(ctx->renderer, 0);
        contextFrameEnd(ctx);
    }
    state.counters["controls"] = 1000;
    contextFree(ctx);
    clockSetOverride(nullptr);
}

}  // namespace

BENCHMARK(BM_UiFrame1000Controls)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
