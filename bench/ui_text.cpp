// Text layout and drawing throughput in glyphs per second: our fonts and
// text drawn through the renderer's software path, beside the same lines
// laid out and drawn by cairo with FreeType in the same run.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <unistd.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/arena.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "test_util.h"
#include "ui/font.h"
#include "ui/text.h"

namespace {

// Each benchmark builds its own font and renderer, breaks one fixed paragraph into lines and
// counts the visible glyphs before its timed loop. The drawing cases repeat whole frames and leave
// a wall-clock rate in a shared table, which main turns into ratios to cairo once all runs are
// over. The cairo cases take their line breaks from our own wrapping, so both sides handle the
// same lines. Layout-only and empty-frame cases report through the benchmark library alone and
// stay out of the final summary.
const char* FONT = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
constexpr int WIDTH = 800, HEIGHT = 600;
constexpr float PIXELS = 15;

// Each copy ends in a space, so the six copies join at a place where a line may break. The
// accented letters are two-byte UTF-8.
std::string paragraph() {
    std::string s;
    for (int i = 0; i < 6; i++)
        s += "Hyv\xC3\xA4\xC3\xA4 p\xC3\xA4iv\xC3\xA4\xC3\xA4! Pelit asennetaan, p\xC3\xA4ivitet\xC3\xA4\xC3\xA4n ja "
             "k\xC3\xA4ynnistet\xC3\xA4\xC3\xA4n t\xC3\xA4st\xC3\xA4 ikkunasta, \xC3\xA4\xC3\xB6\xC3\xA5\xC3\x84\xC3\x96\xC3\x85. ";
    return s;
}

// Glyphs per second of the last measured run of each drawing benchmark, by
// the wall clock, as a frame is waited for.
enum RateSlot { RATE_OURS_ALL, RATE_OURS_ONE, RATE_OURS_CALLER, RATE_CAIRO, RATE_SLOTS };
// Starts at zero, so a slot whose benchmark was filtered out or skipped prints as 0.
double g_rate[RATE_SLOTS];
int g_workers;  // raster workers of the default pool

// The clock starts at construction, so declare it after all set-up and directly before the timed
// loop, and call finish directly after the loop.
struct Rate {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void finish(benchmark::State& state, int glyphs, int slot) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The library may call a benchmark several times while it settles the iteration count;
        // each call overwrites the slot, so the last one stays.
        if (seconds > 0) g_rate[slot] = (double)glyphs * (double)state.iterations() / seconds;
    }
};

// Counts characters rather than bytes: UTF-8 continuation bytes (10xxxxxx) and spaces are passed
// over. "Hyvää p" is 9 bytes but gives 6: each ä is C3 A4, where C3 counts and A4 does not.
int glyphCount(const std::vector<std::string>& lines) {
    int n = 0;
    for (const std::string& l : lines)
        for (unsigned char c : l)
            if ((c & 0xC0) != 0x80 && c != ' ') n++;
    return n;
}

// Members are initialised in the order they are declared, before the constructor body uses them.
// The font file's bytes are a member, so they outlive the font built from them.
struct Ours {
    FixedArena* arena = fixedArenaCreate(16u << 20);
    Renderer* r = rendererCreateDeferred();
    UiFont* font = fontNew();
    std::string bytes = readFile(FONT);
    bool ok = false;
    Ours() {
        // The renderer is tested first, so the font is not built on a null one; ok then tells the
        // benchmarks whether there is a font to measure.
        ok = r && fontBuild(r, arena, font, (const uint8_t*)bytes.data(), bytes.size(), nullptr, PIXELS, 0);
        fontSetUiScale(font, 1);
    }
    // The font goes first, as it was built with both the renderer and the arena.
    ~Ours() {
        fontFree(font);
        rendererDestroy(r);
        fixedArenaFree(arena);
    }
};

// Copies every line into a string of its own, so the result does not depend on the text, which the
// cairo cases pass as a temporary.
std::vector<std::string> wrapped(UiFont* font, const std::string& text) {
    TextLine lines[TEXT_WRAP_LINES];
    // 780 pixels: a margin of 10 on both sides, the same width that the drawing calls use.
    int n = textWrap(font, text.c_str(), lines, WIDTH - 20);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++) out.emplace_back(lines[i].start, (size_t)lines[i].length);
    return out;
}

void BM_OursLayoutAndDraw(benchmark::State& state) {
    Ours o;
    if (!o.ok) {
        state.SkipWithError("font did not build");
        return;
    }
    std::string text = paragraph();
    int glyphs = glyphCount(wrapped(o.font, text));
    const float bg[4] = {1, 1, 1, 1}, ink[4] = {0, 0, 0, 1};
    Rate rate;
    for (auto _ : state) {
        rendererBeginFrame(o.r, WIDTH, HEIGHT, bg, 1);
        textDrawWrapped(o.r, o.font, text.c_str(), 0, 0, ink, 10, 10, WIDTH - 20, HEIGHT - 20);
        rendererEndFrame(o.r);
    }
    // The slot comes from the registered Arg, which lets the one-worker case reuse this body and
    // still store its rate separately.
    rate.finish(state, glyphs, (int)state.range(0));
    state.counters["glyphs/s"] = benchmark::Counter((double)glyphs * state.iterations(), benchmark::Counter::kIsRate);
}

// The same frame drawn by one raster worker, as cairo draws on one thread.
void BM_OursLayoutAndDrawOneWorker(benchmark::State& state) {
    // Set before the renderer is created and put back to 0 afterwards, so the setting does not
    // carry over into later benchmarks. The body returns normally even when it skips, so the reset
    // is reached.
    rasterSetThreadsOverride(1);
    BM_OursLayoutAndDraw(state);
    rasterSetThreadsOverride(0);
}

// Processor time of the calling thread alone: waiting and the work of other threads do not count,
// so both readings of a difference must come from the same thread.
uint64_t threadCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// The same frame laid out, cleared and rasterised on the calling thread,
// as cairo draws, with no hand-off to a worker: the work itself. The
// renderer's batch is sorted as the end of a frame sorts it; the frame is
// not presented (the deferred renderer has nowhere to show it).
void BM_OursOnCallingThread(benchmark::State& state) {
    Ours o;
    if (!o.ok) {
        state.SkipWithError("font did not build");
        return;
    }
    std::string text = paragraph();
    int glyphs = glyphCount(wrapped(o.font, text));
    const float bg[4] = {1, 1, 1, 1}, ink[4] = {0, 0, 0, 1};
    // One whole frame first, so the target has its pixels and textures.
    rendererBeginFrame(o.r, WIDTH, HEIGHT, bg, 1);
    rendererEndFrame(o.r);
    SoftTarget* target = gpuSoftTarget(o.r->gpu);
    if (!target || !target->pixels) {
        state.SkipWithError("no software target");
        return;
    }
    uint64_t layoutNs = 0, clearNs = 0, drawNs = 0;
    Rate rate;
    for (auto _ : state) {
        uint64_t t0 = threadCpuNs();
        rendererBeginFrame(o.r, WIDTH, HEIGHT, bg, 1);
        textDrawWrapped(o.r, o.font, text.c_str(), 0, 0, ink, 10, 10, WIDTH - 20, HEIGHT - 20);
        // Sorting falls before t1, so it is counted as layout time.
        rendererSortSpans(o.r);
        uint64_t t1 = threadCpuNs();
        // Opaque white, matching bg. The clear must come before the drawing, which would otherwise
        // be wiped out.
        rasterClearRows(target, 0, HEIGHT, 0xFFFFFFFFu);
        uint64_t t2 = threadCpuNs();
        rasterDrawRows(target, o.r, 0, HEIGHT, 0);
        uint64_t t3 = threadCpuNs();
        layoutNs += t1 - t0, clearNs += t2 - t1, drawNs += t3 - t2;
    }
    rate.finish(state, glyphs, RATE_OURS_CALLER);
    // The loop begins frames without ending them; this one is ended before the renderer is
    // destroyed.
    rendererBeginFrame(o.r, WIDTH, HEIGHT, bg, 1);
    rendererEndFrame(o.r);
    double n = (double)state.iterations();
    // Nanoseconds summed over all frames become microseconds per frame: 50,000,000 ns over 1,000
    // iterations gives 50.
    state.counters["layout_us"] = (double)layoutNs / n / 1e3;
    state.counters["clear_us"] = (double)clearNs / n / 1e3;
    state.counters["draw_us"] = (double)drawNs / n / 1e3;
    state.counters["glyphs/s"] = benchmark::Counter((double)glyphs * state.iterations(), benchmark::Counter::kIsRate);
}

// The same frame with no text: what the software frame itself costs.
void BM_OursEmptyFrame(benchmark::State& state) {
    Ours o;
    const float bg[4] = {1, 1, 1, 1};
    for (auto _ : state) {
        rendererBeginFrame(o.r, WIDTH, HEIGHT, bg, 1);
        rendererEndFrame(o.r);
    }
}

void BM_OursEmptyFrameOneWorker(benchmark::State& state) {
    rasterSetThreadsOverride(1);
    BM_OursEmptyFrame(state);
    rasterSetThreadsOverride(0);
}

void BM_OursLayoutOnly(benchmark::State& state) {
    Ours o;
    if (!o.ok) {
        state.SkipWithError("font did not build");
        return;
    }
    std::string text = paragraph();
    int glyphs = glyphCount(wrapped(o.font, text));
    TextLine lines[TEXT_WRAP_LINES];
    for (auto _ : state) {
        int n = textWrap(o.font, text.c_str(), lines, WIDTH - 20);
        // Keeps the compiler from treating the wrap's result as unused.
        benchmark::DoNotOptimize(n);
    }
    state.counters["glyphs/s"] = benchmark::Counter((double)glyphs * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_CairoFreeTypeDraw(benchmark::State& state) {
    Ours o;  // only for the same line breaks
    std::vector<std::string> lines = wrapped(o.font, paragraph());
    int glyphs = glyphCount(lines);
    FT_Library lib;
    FT_Face face;
    // FreeType returns 0 for success, and the face is only opened if the library started.
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, FONT, 0, &face)) {
        state.SkipWithError("FreeType could not open the font");
        return;
    }
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, cf);
    cairo_set_font_size(cr, PIXELS);
    // Our line height and ascent place cairo's lines too, so both sides use the same spacing.
    float line = fontLineHeight(o.font);
    Rate rate;
    for (auto _ : state) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (size_t i = 0; i < lines.size(); i++) {
            cairo_move_to(cr, 10, 10 + fontAscent(o.font) + line * (float)i);
            cairo_show_text(cr, lines[i].c_str());
        }
        // Finishes any pending drawing inside the timed loop.
        cairo_surface_flush(surface);
    }
    rate.finish(state, glyphs, RATE_CAIRO);
    state.counters["glyphs/s"] = benchmark::Counter((double)glyphs * state.iterations(), benchmark::Counter::kIsRate);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(cf);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

void BM_CairoFreeTypeLayoutOnly(benchmark::State& state) {
    Ours o;
    std::vector<std::string> lines = wrapped(o.font, paragraph());
    int glyphs = glyphCount(lines);
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, FONT, 0, &face)) {
        state.SkipWithError("FreeType could not open the font");
        return;
    }
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
    // Nothing is drawn here; the small surface only gives the context something to measure text
    // against.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, cf);
    cairo_set_font_size(cr, PIXELS);
    for (auto _ : state) {
        // The lines are already broken, so this times measuring alone, while our layout case also
        // finds the breaks.
        for (const std::string& l : lines) {
            cairo_text_extents_t e;
            cairo_text_extents(cr, l.c_str(), &e);
            benchmark::DoNotOptimize(e.x_advance);
        }
    }
    state.counters["glyphs/s"] = benchmark::Counter((double)glyphs * state.iterations(), benchmark::Counter::kIsRate);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(cf);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

// Real time is needed because raster work on worker threads would not show in the main thread's
// processor time. The Arg is the rate slot.
BENCHMARK(BM_OursLayoutAndDraw)->Arg(RATE_OURS_ALL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursEmptyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursLayoutAndDrawOneWorker)->Arg(RATE_OURS_ONE)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursEmptyFrameOneWorker)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OursOnCallingThread)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CairoFreeTypeDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Without UseRealTime the glyph rates of the two layout cases are per second of processor time.
BENCHMARK(BM_OursLayoutOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CairoFreeTypeLayoutOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Used only for the printed summary; it does not set the pool's size.
    g_workers = rasterThreadsFor(sysconf(_SC_NPROCESSORS_ONLN));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // cairo lays out and draws on the calling thread, and so does the first
    // figure; the worker pool's figures (one worker, as many as there are
    // processors) add the hand-off to the workers and back.
    const double ours = g_rate[RATE_OURS_CALLER], peer = g_rate[RATE_CAIRO];
    // Gives 0 rather than dividing by zero when cairo has no rate. Ours at 3,000,000 and cairo at
    // 2,000,000 glyphs/s give 1.50.
    auto ratio = [&](double v) { return peer > 0 ? v / peer : 0.0; };
    printf("text layout and drawing glyphs/s, 800x600, one thread each: ours %.0f k, peer cairo + FreeType %.0f k, "
           "ratio %.2f (through the worker pool: one worker %.0f k, ratio %.2f; %d workers %.0f k, ratio %.2f)\n",
           ours / 1e3, peer / 1e3, ratio(ours), g_rate[RATE_OURS_ONE] / 1e3, ratio(g_rate[RATE_OURS_ONE]), g_workers,
           g_rate[RATE_OURS_ALL] / 1e3, ratio(g_rate[RATE_OURS_ALL]));
    return 0;
}
