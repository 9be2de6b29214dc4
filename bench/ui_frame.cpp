// CPU time of one UI frame with 1,000 hit-tested controls: contextBegin to
// contextFrameEnd, including the hover pick and the occluder pass. The
// window is tiny and the renderer discards, so the software rasteriser is
// not part of the figure.
//
// Beside it, when the build links it (its header then sits on the include
// path), a well-known immediate-mode library's frame with the same 1,000
// hit-tested widgets: new frame, widgets, render to draw lists, no renderer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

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

// Mean wall time of a frame per benchmark, for the summary line.
constexpr int LAYOUTS = 4;
const char* const LAYOUT_NAMES[LAYOUTS] = {"rows", "grid", "column in a panel", "panels of rows"};
double g_layoutUs[LAYOUTS];
double g_peerUs;

double meanUs(std::chrono::steady_clock::time_point t0, int64_t iterations) {
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    return iterations > 0 ? us / (double)iterations : 0;
}
uint64_t benchNow() { return g_clock; }

// Runs frames of the layout that build registers, the pointer moving.
void runFrames(benchmark::State& state, int (*build)(UiContext* ctx), int controls, int layout) {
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
    auto t0 = std::chrono::steady_clock::now();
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
        int hovered = build(ctx);
        benchmark::DoNotOptimize(hovered);
        rendererSetDiscard(ctx->renderer, 0);
        contextFrameEnd(ctx);
    }
    g_layoutUs[layout] = meanUs(t0, (int64_t)state.iterations());
    state.counters["controls"] = controls;
    contextFree(ctx);
    clockSetOverride(nullptr);
}

int button(UiContext* ctx, float w, float h) {
    ControlId id = contextHashId(ctx, nullptr);
    int hovered = controlHit(ctx, id, contextCursorX(ctx), contextCursorY(ctx), w, h);
    contextFocusRegister(ctx, id);
    layoutAdvance(ctx, w, h, 3);
    return hovered;
}

// 25 rows of 40 buttons of 22 x 18. The rows are given no width, so the
// container clips every hit area to an empty one.
int buildRows(UiContext* ctx) {
    int hovered = 0;
    for (int row = 0; row < 25; row++) {
        rowBegin(ctx);
        for (int col = 0; col < 40; col++) hovered += button(ctx, 22, 18);
        rowEnd(ctx);
    }
    return hovered;
}

// The same grid with rows as wide as the page: real hit areas, whose slop
// overlaps the neighbours'.
int buildGrid(UiContext* ctx) {
    int hovered = 0;
    for (int row = 0; row < 25; row++) {
        rowBegin(ctx);
        containerSetWidth(ctx, 1000);
        for (int col = 0; col < 40; col++) hovered += button(ctx, 22, 18);
        rowEnd(ctx);
    }
    return hovered;
}

// A scrolling list: one panel registered first, then a column of 999 rows
// inside it.
int buildColumnInPanel(UiContext* ctx) {
    float panel[4] = {0, 0, 300, 999 * 21.0f + 6};
    int hovered = controlHitRects(ctx, contextHashId(ctx, "list"), panel, panel);
    columnBegin(ctx);
    containerSetWidth(ctx, 300);
    for (int i = 0; i < 999; i++) hovered += button(ctx, 280, 18);
    columnEnd(ctx);
    return hovered;
}

// 24 panels side by side in 4 rows, each registered before its own 6 rows
// of 7 buttons, all inside one page-sized panel (1 + 24 + 1008 records).
int buildPanelsOfRows(UiContext* ctx) {
    float page[4] = {0, 0, 1100, 4 * 160.0f};
    int hovered = controlHitRects(ctx, contextHashId(ctx, "page"), page, page);
    for (int p = 0; p < 24; p++) {
        float x = (float)(p % 6) * 180, y = (float)(p / 6) * 160;
        float panel[4] = {x, y, 176, 150};
        hovered += controlHitRects(ctx, contextHashId(ctx, "panel"), panel, panel);
        contextSetCursorY(ctx, y + 4);
        for (int row = 0; row < 6; row++) {
            contextSetCursorX(ctx, x + 4);
            rowBegin(ctx);
            containerSetWidth(ctx, 170);
            for (int col = 0; col < 7; col++) hovered += button(ctx, 22, 18);
            rowEnd(ctx);
        }
    }
    return hovered;
}

void BM_UiFrame1000Controls(benchmark::State& state) { runFrames(state, buildRows, 1000, 0); }
void BM_UiFrameGrid1000(benchmark::State& state) { runFrames(state, buildGrid, 1000, 1); }
void BM_UiFrameColumnInPanel(benchmark::State& state) { runFrames(state, buildColumnInPanel, 1000, 2); }
void BM_UiFramePanelsOfRows(benchmark::State& state) { runFrames(state, buildPanelsOfRows, 1033, 3); }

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
    auto t0 = std::chrono::steady_clock::now();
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
    g_peerUs = meanUs(t0, (int64_t)state.iterations());
    state.counters["controls"] = 1000;
    ImGui::DestroyContext(peer);
}
#endif

}  // namespace

BENCHMARK(BM_UiFrame1000Controls)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UiFrameGrid1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UiFrameColumnInPanel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UiFramePanelsOfRows)->Unit(benchmark::kMicrosecond);
#ifdef BENCH_UI_PEER
BENCHMARK(BM_PeerFrame1000Widgets)->Unit(benchmark::kMicrosecond);
#endif
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    int worst = 0;
    for (int i = 1; i < LAYOUTS; i++)
        if (g_layoutUs[i] > g_layoutUs[worst]) worst = i;
    if (g_peerUs > 0)
        printf("ui frame us, 1,000 hit-tested controls: ours %.1f (the slowest layout, %s), peer %.1f (1,000 widgets), "
               "ratio %.2f of its time (target at most 1.0)\n",
               g_layoutUs[worst], LAYOUT_NAMES[worst], g_peerUs, g_layoutUs[worst] / g_peerUs);
    else
        printf("ui frame us, 1,000 hit-tested controls: ours %.1f (the slowest layout, %s); no peer in this build\n",
               g_layoutUs[worst], LAYOUT_NAMES[worst]);
    return 0;
}
