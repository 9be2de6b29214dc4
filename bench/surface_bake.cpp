// Baking a 512 x 512 material of 20 nodes on the calling thread alone and on
// the worker pool (every processor but one), and the speed-up between them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/platform_posix.h"
#include "gpu/renderer.h"
#include "surface/library.h"

namespace {

// Times the same material baked two ways, through one library that both benchmarks share. One
// passes its own pixel buffer and has the result when the call returns; the other repeats a
// request until it is no longer pending. Wall time is the measure, since the pool's work happens
// off the calling thread.
const char* MATERIAL =
    "material bench {\n"
    "\tparam veins 7\n"
    "\tcoord uv scale=2\n"
    "\tperlin turb in=uv octaves=5 channels=3\n"
    "\twarp bent in=uv by=turb amount=0.4\n"
    "\trotate turned in=bent angle=20\n"
    "\tplanar band in=turned angle=30\n"
    "\tmath vein \"pow(abs(sin(band * veins)), 0.35)\"\n"
    "\tcells c in=uv frequency=3\n"
    "\tpixelDistance d in=c.edge\n"
    "\tline joint distance=d width=2\n"
    "\tridge crack in=uv frequency=2 octaves=4\n"
    "\tblur soft in=crack radius=3\n"
    "\tlevels lv in=soft gamma=1.5\n"
    "\tedge mask in=\"vein - 0.5\" soft=0.2\n"
    "\thash grain\n"
    "\tgradientMap tint in=vein {\n\t\tstop 0 \"#4a4640\"\n\t\tstop 1 \"#f3f0ea\"\n\t}\n"
    "\tgradientMap glow in=lv {\n\t\tstop 0 \"#000000\"\n\t\tstop 1 \"#ff8020\"\n\t}\n"
    "\tblend mixd base=tint color=glow mask=mask opacity=0.5 mode=screen\n"
    "\tblend grout base=mixd color=\"#202020\" mask=joint\n"
    "\tmath h \"vein * 0.3 + grain * 0.05 + lv * 0.2\"\n"
    "\toutput out color=grout height=h\n"
    "}\n";

constexpr int SIDE = 512;

// The static initialiser runs once, so later calls get the same pointer, including a null one
// after a failure; callers must test for it.
SurfaceLibrary* library() {
    static SurfaceLibrary* lib = [] {
        logSetLevel(LOG_ERROR);
        char path[] = "/tmp/surface-bench-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0 || write(fd, MATERIAL, strlen(MATERIAL)) != (ssize_t)strlen(MATERIAL)) return (SurfaceLibrary*)nullptr;
        close(fd);
        SurfaceLibrary* l = surfaceLibraryOpen(path);
        // The name is needed only for the open call; removing it here leaves nothing behind in
        // /tmp.
        unlink(path);
        return l;
    }();
    return lib;
}

void BM_BakeOneThread(benchmark::State& state) {
    SurfaceLibrary* lib = library();
    // Null is tested first because the other calls use lib. The count of 20 covers coord to
    // output; the param line is not a node.
    if (!lib || surfaceMaterialError(lib, 0)[0] || surfaceNodeCount(lib, 0) != 20) {
        state.SkipWithError("material did not load");
        return;
    }
    // 512 * 512 * 4 = 1,048,576 bytes, reused by every iteration so allocation stays out of the
    // timing.
    std::vector<uint8_t> pixels((size_t)SIDE * SIDE * 4);
    uint32_t seed = 0;
    for (auto _ : state) {
        BakeRequest q{0, -1, SIDE, SIDE, 1, seed++};
        BakeResult res;
        if (surfaceBakeInto(lib, &q, SIDE, SIDE, pixels.data(), &res) != 0) state.SkipWithError(res.error);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["threads"] = 1;
}

void BM_BakePool(benchmark::State& state) {
    SurfaceLibrary* lib = library();
    static Renderer* r = rendererCreateDeferred();
    if (!lib || !r) {
        state.SkipWithError("no library or renderer");
        return;
    }
    // Starts far from the other benchmark's seeds, which count from 0, so the shared library gets
    // different requests.
    uint32_t seed = 1000000;
    for (auto _ : state) {
        BakeRequest q{0, -1, SIDE, SIDE, 1, seed++};
        BakeResult res;
        // q stays unchanged while polling, so each pass asks for the same seed. The 0.2 ms sleep
        // limits how finely completion is noticed.
        for (;;) {
            if (surfaceBake(lib, r, &q, &res) != 0) {
                state.SkipWithError(res.error);
                break;
            }
            if (!res.pending) break;
            sleepNs(200000);
        }
    }
    int cpus = cpuCount();
    // 8 processors report 7 threads; 1 or 2 report 1.
    state.counters["threads"] = cpus > 2 ? cpus - 1 : 1;
}

}  // namespace

BENCHMARK(BM_BakeOneThread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_BakePool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_MAIN();
