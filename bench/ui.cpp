// CPU time of one UI frame with 1,000 hit-tested controls: contextBegin to
// contextFrameEnd, including the hover pick and the occluder pass. The
// window is tiny and the renderer discards, so the software rasteriser is
// not part of the figure.
//
// Beside it, when the build links it (its header then sits on the include
// path), a well-known immediate-mode library's frame with the same 1,000
// hit-tested widgets: new frame, widgets, render to draw lists, no renderer.
#include <benchmark/benchmark.h>

#if __has_include(<imgui.h>)
#include <imgui.h>
#define BENCH_UI_PEER 1
#endif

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

#ifdef BENCH_UI_PEER
// The same grid: 25 rows of 40 invisible buttons of 22 x 18 with a gap of 3,
// the pointer moving as above. The display holds the whole grid so that no
// widget is skipped as clipped.
void BM_PeerFrame1000Widgets(benchmark::State& state) {
    ImGuiContext* peer = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int tw = 0, th = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &tw, &th);
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(3, 3);
    int frame = 0;
    for (auto _ : state) {
        io.MousePos = ImVec2((float)(5 + (frame * 37) % 1000), (float)(5 + (frame * 11) % 500));
        frame++;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("grid", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        int hovered = 0;
        for (int row = 0; row < 25; row++) {
            for (int col = 0; col < 40; col++) {
                ImGui::PushID(row * 40 + col);
                hovered += ImGui::InvisibleButton("c", ImVec2(22, 18));
                hovered += ImGui::IsItemHovered();
                ImGui::PopID();
                if (col < 39) ImGui::SameLine();
            }
        }
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(hovered);
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    state.counters["controls"] = 1000;
    ImGui::DestroyContext(peer);
}
#endif

}  // namespace

BENCHMARK(BM_UiFrame1000Controls)->Unit(benchmark::kMicrosecond);
#ifdef BENCH_UI_PEER
BENCHMARK(BM_PeerFrame1000Widgets)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK_MAIN();
