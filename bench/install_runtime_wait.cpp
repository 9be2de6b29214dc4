// The launcher while an install job waits for a Windows support that cannot
// be had: the main window on the scripted window layer and the software
// renderer, its loop passed every 17 ms of a clock the benchmark moves,
// with one Windows job waiting for a runtime whose download is refused (a
// closed loopback port). Over a minute of that clock the failed step is
// tried again after its growing delays; between the tries nothing is due.
// The processor time the passes took, over the minute: target below 1 % of
// one core (it was the whole core and more while every pass redrew).
// Beside it, the same window with no job at all.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "account/account.h"
#include "catalog/catalog.h"
#include "install/install.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/backdrop.h"
#include "views/kit.h"
#include "wine/runtime.h"

namespace {

constexpr int FRAME_WIDTH = 1280, FRAME_HEIGHT = 800;
constexpr int WAIT_SECONDS = 60;
constexpr double PASS_MS = 17.0;
constexpr double TARGET_PERCENT = 1.0;
constexpr int SETTLE_PASSES_MAX = 20000;

double g_alonePercent = -1;  // the same window without the job, measured first

uint64_t processCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

std::string exeFolder() {
    std::string exe = RUVVA_EXE;
    return exe.substr(0, exe.rfind('/'));
}

void BM_InstallWaitsForAFailedRuntime(benchmark::State& state) {
    char previous[4096];
    if (!getcwd(previous, sizeof previous) || chdir(exeFolder().c_str()) != 0) {
        state.SkipWithError("cannot enter the program's folder");
        for (auto _ : state) {
        }
        return;
    }
    TempDir dir;
    launcherAppInit(&g_launcher);
    // Signed in, on the library page: a window with nothing of its own to
    // animate.
    std::string login = dir.file("account");
    writeFile(login, "benchtoken\n7\n0\nTestaaja\n\n0\n");
    chmod(login.c_str(), 0600);
    accountLoad(&g_account, login.c_str());
    installQueueInit(&g_installQueue, dir.path.c_str());
    wineRuntimeInit(&g_wineRuntime, dir.path.c_str(), nullptr);
    g_installQueue.runtime = &g_wineRuntime;
    // A released source that no server gives: every try fails at once.
    static RuntimeSource sources[WINE_SOURCE_ROWS] = {};
    sources[0] = {"vnt-wine-11.22-wow64-2.zip", "http://127.0.0.1:9/vnt-wine-11.22-wow64-2.zip", 1000,
                  "1111111111111111111111111111111111111111111111111111111111111111"};
    wineRuntimeSetTables(sources, nullptr, 0);
    InstallJob* job = (InstallJob*)calloc(1, sizeof(InstallJob));
    InstallJob** jobs = (InstallJob**)calloc(1, sizeof(InstallJob*));
    job->gameId = 1;
    job->state = INSTALL_WINDOWS;
    job->windows = 1;
    job->runtime = &g_wineRuntime;
    snprintf(job->title, sizeof job->title, "Odottava peli");
    jobs[0] = job;
    bool withJob = state.range(0) != 0;
    g_installQueue.jobs = jobs;
    g_installQueue.count = g_installQueue.capacity = withJob ? 1 : 0;
    {
        uitest::Harness h(FRAME_WIDTH, FRAME_HEIGHT);
        std::string theme = exeFolder() + "/themes/velvet2/theme.toml";
        auto body = [](UiContext* c) { mainWindowFrame(c); };
        if (!h.ctx || themeReload(h.ctx, theme.c_str()) != 1) {
            state.SkipWithError("no window or theme");
            for (auto _ : state) {
            }
        } else {
            pageSwitch(h.ctx, &g_launcher, PAGE_LIBRARY);
            // Fonts, glyphs and the backdrop mark (loaded or failed) settle
            // first; the first try fails (in the HTTP worker, in real time).
            for (int i = 0; i < SETTLE_PASSES_MAX; i++) {
                h.pass(body);
                if (i > 200 && !g_launcher.backdrop.running) break;
                poll(nullptr, 0, 1);
            }
            contextRequestRedraw(h.ctx);
            for (int i = 0; i < SETTLE_PASSES_MAX && withJob && g_wineRuntime.state != WINE_FAILED; i++) {
                h.pass(body);
                poll(nullptr, 0, 1);
            }
            int frames = 0, passes = 0;
            uint64_t cpu = 0;
            for (auto _ : state) {
                uint64_t c0 = processCpuNs();
                int total = (int)(WAIT_SECONDS * 1000.0 / PASS_MS);
                for (int i = 0; i < total; i++) {
                    frames += h.pass(body) ? 1 : 0;
                    passes++;
                }
                cpu += processCpuNs() - c0;
            }
            double seconds = (double)passes * PASS_MS / 1000.0;
            double percent = seconds > 0 ? 100.0 * (double)cpu / 1e9 / seconds : 0;
            state.counters["cpu_percent"] = percent;
            state.counters["target_percent"] = TARGET_PERCENT;
            state.counters["frames"] = frames;
            state.SetLabel(withJob ? "a job waits" : "no job");
            if (!withJob) {
                g_alonePercent = percent;
                fprintf(stderr, "install_runtime_wait: the window alone: %.3f %% of one core (%d frames of %d passes)\n",
                        percent, frames, passes);
            } else {
                double own = g_alonePercent >= 0 ? percent - g_alonePercent : percent;
                state.counters["wait_own_percent"] = own;
                fprintf(stderr,
                        "install_runtime_wait: a job waiting %.0f s for a failed Windows support (%u tries, %d frames "
                        "of %d passes): ours %.3f %% of one core, %.3f %% of it the wait's own over the window "
                        "alone, target below %.0f %%\n",
                        seconds, g_wineRuntime.failures, frames, passes, percent, own, TARGET_PERCENT);
            }
        }
        backdropMarkFree(&g_launcher.backdrop);
        fontSetFreeFor(h.ctx);
        launcherAppFree(&g_launcher);
    }
    accountFree(&g_account);
    wineRuntimeShutdown(&g_wineRuntime);
    wineRuntimeSetTables(nullptr, nullptr, 0);
    free(job);
    free(jobs);
    memset(&g_installQueue, 0, sizeof g_installQueue);
    if (chdir(previous) != 0) fprintf(stderr, "install_runtime_wait: cannot return to %s\n", previous);
}

BENCHMARK(BM_InstallWaitsForAFailedRuntime)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
