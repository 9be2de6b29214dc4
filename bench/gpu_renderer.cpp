// Frames per second of a launcher-like scene on the software path (1, 4 and
// all raster workers), beside the same scene drawn by cairo's image backend.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"

namespace {

constexpr int W = 1280, H = 800;
constexpr int GLYPHS = 400;   // text-sized quads
constexpr int PANELS = 24;    // rounded panels
constexpr int COVERS = 10;    // pictures
// ATLAS / GLYPH is 16 cells a row, 256 in all. The cell arithmetic below writes that 16 and 256 as
// literals, so changing either size means changing those too.
constexpr int ATLAS = 256, GLYPH = 16, COVER_W = 240, COVER_H = 320;

// Deterministic pictures: a glyph atlas of soft blobs and covers of stripes.
std::vector<uint8_t> atlasPixels() {
    std::vector<uint8_t> p((size_t)ATLAS * ATLAS * 4);
    for (int y = 0; y < ATLAS; y++)
        for (int x = 0; x < ATLAS; x++) {
            // The position inside the cell and the cell's number: pixel (35, 18) is at (3, 2) in
            // cell 1 * 16 + 2 = 18.
            int gx = x % GLYPH, gy = y % GLYPH, id = (y / GLYPH) * 16 + x / GLYPH;
            float dx = gx - 7.5f, dy = gy - 7.5f;
            // Alpha falls linearly from the centre to zero at a radius of 4 to 7 pixels, depending
            // on the cell. Pixels on a cell's edge are at least 7.5 from the centre and so stay
            // transparent, which keeps neighbouring cells from bleeding in when the atlas is
            // filtered.
            float a = std::max(0.0f, 1 - std::sqrt(dx * dx + dy * dy) / (4 + id % 4));
            uint8_t* o = &p[((size_t)y * ATLAS + x) * 4];
            o[0] = o[1] = o[2] = 255;
            o[3] = (uint8_t)(a * 255);
        }
    return p;
}

std::vector<uint8_t> coverPixels(int seed) {
    std::vector<uint8_t> p((size_t)COVER_W * COVER_H * 4);
    for (int y = 0; y < COVER_H; y++)
        for (int x = 0; x < COVER_W; x++) {
            uint8_t* o = &p[((size_t)y * COVER_W + x) * 4];
            // The casts wrap at 256, which makes the stripes: x = 200 with seed 3 gives 320,
            // stored as 64. The seed shifts each channel, so the covers differ.
            o[0] = (uint8_t)(x + seed * 40), o[1] = (uint8_t)(y + seed * 17), o[2] = (uint8_t)((x ^ y) + seed), o[3] = 255;
        }
    return p;
}

// Both renderers draw from this one set of positions, so a change here alters the two scenes
// alike.
struct Layout {
    float panel[PANELS][4];
    float glyph[GLYPHS][3];  // x, y, atlas cell
    float cover[COVERS][4];
};

// Frames per second of the last measured run of each benchmark, by the
// wall clock: 1 worker, 4 workers, every worker, cairo.
double g_fps[4];
// The worker count that argument 0 resolved to, kept for the summary in main.
int g_allWorkers;

Layout layout() {
    Layout l;
    // Six panels a row, with 20 pixels between them in both directions. The last one, 23, starts
    // at (1070, 600) and ends at (1260, 760), inside the frame.
    for (int i = 0; i < PANELS; i++) {
        l.panel[i][0] = 20.0f + (i % 6) * 210;
        l.panel[i][1] = 60.0f + (i / 6) * 180;
        l.panel[i][2] = 190, l.panel[i][3] = 160;
    }
    // Sixty a row: 400 glyphs make six full rows and one of 40, the last at y = 680. Cell numbers
    // start again at 0 from glyph 256.
    for (int i = 0; i < GLYPHS; i++) {
        l.glyph[i][0] = 30.0f + (i % 60) * 20;
        l.glyph[i][1] = 20.0f + (i / 60) * 110;
        l.glyph[i][2] = (float)(i % 256);
    }
    // Two rows of five, each cover drawn at half its picture's size (120 x 160 from 240 x 320), so
    // both renderers have to scale.
    for (int i = 0; i < COVERS; i++) {
        l.cover[i][0] = 30.0f + (i % 5) * 250;
        l.cover[i][1] = 80.0f + (i / 5) * 340;
        l.cover[i][2] = 120, l.cover[i][3] = 160;
    }
    return l;
}

void BM_SoftRenderer(benchmark::State& state) {
    int workers = (int)state.range(0);
    // Argument 0 stands for one worker per online processor, capped at RASTER_MAX_THREADS. sysconf
    // returns -1 on failure, which the lower bound turns into 1.
    if (workers == 0) workers = (int)std::min<long>(std::max<long>(sysconf(_SC_NPROCESSORS_ONLN), 1), RASTER_MAX_THREADS);
    rasterSetThreadsOverride(workers);
    Renderer* r = rendererCreateDeferred();
    if (!r) {
        state.SkipWithError("no renderer");
        return;
    }
    std::vector<uint8_t> atlas = atlasPixels();
    Texture* glyphs = textureCreate(r, ATLAS, ATLAS, atlas.data(), 1);
    Texture* covers[COVERS];
    // The pixel vector is a temporary that dies at the end of this statement, so textureCreate
    // must be done with the pointer when it returns.
    for (int i = 0; i < COVERS; i++) covers[i] = textureCreate(r, COVER_W, COVER_H, coverPixels(i).data(), 1);
    const Layout l = layout();
    const float clear[4] = {0.09f, 0.1f, 0.12f, 1};
    const float panel[4] = {0.18f, 0.2f, 0.25f, 1}, text[4] = {0.92f, 0.93f, 0.95f, 1}, white[4] = {1, 1, 1, 1};
    // Taken after the textures and the layout are ready, so the setup stays out of the frame rate
    // kept for main.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rendererBeginFrame(r, W, H, clear, 1);
        for (const auto& p : l.panel) rendererFillRoundRect(r, panel, p[0], p[1], p[2], p[3], 10);
        for (int i = 0; i < COVERS; i++)
            rendererDrawTexture(r, covers[i], white, l.cover[i][0], l.cover[i][1], l.cover[i][2], l.cover[i][3], 0, 0, 1, 1);
        for (const auto& g : l.glyph) {
            int cell = (int)g[2];
            // Cell 37 is column 5, row 2, so u = 5 * 16 / 256 = 0.3125 and v = 0.125; a cell spans
            // 0.0625 each way.
            float u = (cell % 16) * (float)GLYPH / ATLAS, v = (cell / 16) * (float)GLYPH / ATLAS;
            rendererDrawTexture(r, glyphs, text, g[0], g[1], 14, 14, u, v, u + (float)GLYPH / ATLAS,
                                v + (float)GLYPH / ATLAS);
        }
        rendererEndFrame(r);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["workers"] = workers;
    // Read before the teardown below, so destroying the textures does not count as drawing.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int slot = state.range(0) == 1 ? 0 : (state.range(0) == 4 ? 1 : 2);
    // The library may call this function several times with growing iteration counts; each call
    // overwrites the slot, so the last one is what main prints.
    if (seconds > 0) g_fps[slot] = (double)state.iterations() / seconds;
    if (slot == 2) g_allWorkers = workers;
    textureDestroy(glyphs);
    for (Texture* t : covers) textureDestroy(t);
    rendererDestroy(r);
    // The override is global, so it is put back to 0 before the next benchmark runs.
    rasterSetThreadsOverride(0);
}
// Work done on raster workers is not in the calling thread's CPU time, so the wall clock is used.
BENCHMARK(BM_SoftRenderer)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Converts straight-alpha RGBA bytes to cairo's ARGB32, which is a native-endian 32-bit word with
// premultiplied colour. Rows are placed by cairo's stride, which can be wider than w * 4.
cairo_surface_t* cairoPicture(const std::vector<uint8_t>& rgba, int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    uint8_t* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
            uint32_t a = p[3];
            // Premultiplies with truncation: a channel of 200 at alpha 128 becomes 25600 / 255 =
            // 100. Opaque pixels keep their values.
            uint32_t word = a << 24 | (p[0] * a / 255) << 16 | (p[1] * a / 255) << 8 | (p[2] * a / 255);
            memcpy(d + (size_t)y * stride + x * 4, &word, 4);
        }
    // The pixels were written behind cairo's back, so it has to be told before the surface is used
    // as a source.
    cairo_surface_mark_dirty(s);
    return s;
}

// Adds four quarter arcs, clockwise from the top right since y points down; cairo joins them with
// straight edges. Without the new sub-path, a line would run from the previous panel's current
// point to this one.
void roundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void BM_Cairo(benchmark::State& state) {
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H);
    cairo_t* cr = cairo_create(target);
    cairo_surface_t* atlas = cairoPicture(atlasPixels(), ATLAS, ATLAS);
    cairo_surface_t* covers[COVERS];
    for (int i = 0; i < COVERS; i++) covers[i] = cairoPicture(coverPixels(i), COVER_W, COVER_H);
    const Layout l = layout();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 0.09, 0.1, 0.12);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.18, 0.2, 0.25);
        for (const auto& p : l.panel) roundRect(cr, p[0], p[1], p[2], p[3], 10);
        // Fills all 24 panels as one path. They do not overlap, so the result is the same as
        // filling them one by one.
        cairo_fill(cr);
        for (int i = 0; i < COVERS; i++) {
            cairo_save(cr);
            cairo_translate(cr, l.cover[i][0], l.cover[i][1]);
            cairo_scale(cr, l.cover[i][2] / COVER_W, l.cover[i][3] / COVER_H);
            cairo_set_source_surface(cr, covers[i], 0, 0);
            // The filter belongs to the source pattern, and setting a source surface makes a new
            // pattern, so this has to follow it for each cover.
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            cairo_paint(cr);
            cairo_restore(cr);
        }
        // Glyphs: the atlas cell as a mask, filled with the text colour.
        cairo_set_source_rgb(cr, 0.92, 0.93, 0.95);
        for (const auto& g : l.glyph) {
            int cell = (int)g[2];
            cairo_save(cr);
            cairo_rectangle(cr, g[0], g[1], 14, 14);
            // The mask surface is the whole atlas, so without the clip the neighbouring cells
            // would be painted around the glyph too.
            cairo_clip(cr);
            cairo_translate(cr, g[0], g[1]);
            cairo_scale(cr, 14.0 / GLYPH, 14.0 / GLYPH);
            // The offset is in atlas pixels because the 14 / 16 scale is already in force: cell 37
            // is shifted by (-80, -32), bringing its corner to the glyph's position.
            cairo_mask_surface(cr, atlas, -(cell % 16) * GLYPH, -(cell / 16) * GLYPH);
            cairo_restore(cr);
        }
        cairo_surface_flush(target);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds > 0) g_fps[3] = (double)state.iterations() / seconds;
    for (cairo_surface_t* s : covers) cairo_surface_destroy(s);
    cairo_surface_destroy(atlas);
    cairo_destroy(cr);
    cairo_surface_destroy(target);
}
BENCHMARK(BM_Cairo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // cairo draws on the calling thread: one worker (the calling thread
    // alone) is the like for like; every worker is measured against it too.
    const double peer = g_fps[3];
    // Has to come after the benchmarks, which fill these globals. A benchmark left out by a
    // command-line filter leaves its rate at 0, and without cairo's figure the ratios print as 0
    // rather than dividing by zero.
    printf("software rasteriser fps, 1280x800 launcher-like scene, one thread each: ours %.0f, peer cairo image "
           "backend %.0f, ratio %.2f (ours with 4 workers %.0f, ratio %.2f; with %d workers %.0f, ratio %.2f)\n",
           g_fps[0], peer, peer > 0 ? g_fps[0] / peer : 0.0, g_fps[1], peer > 0 ? g_fps[1] / peer : 0.0, g_allWorkers,
           g_fps[2], peer > 0 ? g_fps[2] / peer : 0.0);
    return 0;
}
