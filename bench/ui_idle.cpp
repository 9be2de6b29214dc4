// What an idle window costs: the UI demo on a headless weston of its own,
// left alone for 10 s once its first frames are on screen and its start-up
// (the background GPU start and the card check) has drawn its frames. The
// figure is
// the processor time of the whole demo process (every thread) over those
// 10 s as a percentage of one core; the target is below 1 %. Beside it, the
// frames the window presented and the passes its loop ran meanwhile.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/boottrace.h"
#include "test_util.h"
#include "wayland_compositor.h"

namespace {

constexpr int MEASURE_SECONDS = 10;
constexpr int REPORT_PASSES = 20;
constexpr int START_TIMEOUT_MS = 60000;
constexpr int SETTLED_REPORTS = 10;

void sleepMs(int ms) { poll(nullptr, 0, ms); }

std::string demoPath() {
    std::string exe = RUVVA_EXE;
    return exe.substr(0, exe.rfind('/') + 1) + "ui_demo";
}

// Processor time of every thread of the process so far, in nanoseconds.
uint64_t processCpuNs(pid_t pid) {
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    uint64_t sum = 0;
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string stat = readFile(folder + "/" + e->d_name + "/schedstat");
        sum += strtoull(stat.c_str(), nullptr, 10);
    }
    closedir(d);
    return sum;
}

struct Report {
    long passes = -1;
    int frames = -1;
};

// The demo's last "ui_demo: passes P frames F" line.
Report lastReport(const std::string& out) {
    Report r;
    size_t at = out.rfind("ui_demo: passes ");
    if (at != std::string::npos) sscanf(out.c_str() + at, "ui_demo: passes %ld frames %d", &r.passes, &r.frames);
    return r;
}

void BM_IdleDemoWindow(benchmark::State& state) {
    WaylandCompositor weston;
    if (!compositorStartWeston(&weston, "talvo-bench-ui-idle")) {
        state.SkipWithError("weston did not start");
        for (auto _ : state) {
        }
        return;
    }
    TempDir dir;
    std::string outPath = dir.file("demo.out");
    BackgroundProgram demo;
    bool started = backgroundStart(&demo, {demoPath(), "--report", std::to_string(REPORT_PASSES)},
                                   compositorEnv(&weston), outPath);
    // The first frames are on screen once frames were presented; start-up
    // is over once the count held for SETTLED_REPORTS reports in a row.
    Report first, last;
    int held = 0;
    for (int waited = 0; started && waited < START_TIMEOUT_MS && held < SETTLED_REPORTS; waited += 20) {
        if (backgroundPoll(&demo)) break;
        Report now = lastReport(readFile(outPath));
        if (now.passes != last.passes) {
            held = now.frames > 0 && now.frames == last.frames ? held + 1 : 0;
            last = now;
        }
        first = now;
        sleepMs(20);
    }
    if (!started || first.frames <= 0 || demo.pid < 0) {
        state.SkipWithError(("the demo presented no frame: " + readFile(outPath)).c_str());
        for (auto _ : state) {
        }
        backgroundKill(&demo);
        compositorStop(&weston);
        return;
    }
    double percent = 0;
    Report begin, end;
    for (auto _ : state) {
        begin = lastReport(readFile(outPath));
        uint64_t cpu0 = processCpuNs(demo.pid), t0 = clockNowNs();
        sleepMs(MEASURE_SECONDS * 1000);
        uint64_t cpu1 = processCpuNs(demo.pid), t1 = clockNowNs();
        end = lastReport(readFile(outPath));
        percent = 100.0 * (double)(cpu1 - cpu0) / (double)(t1 - t0);
        state.SetIterationTime((double)(t1 - t0) / 1e9);
    }
    state.counters["cpu_percent_of_core"] = percent;
    state.counters["frames_presented"] = end.frames - begin.frames;
    state.counters["loop_passes"] = (double)(end.passes - begin.passes);
    state.SetLabel(percent < 1.0 ? "below the 1 % target" : "above the 1 % target");
    fprintf(stderr, "ui_idle: idle demo window %.2f %% of one core over %d s, %d frames presented, %ld passes\n",
            percent, MEASURE_SECONDS, end.frames - begin.frames, end.passes - begin.passes);
    backgroundKill(&demo);
    compositorStop(&weston);
}

BENCHMARK(BM_IdleDemoWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
