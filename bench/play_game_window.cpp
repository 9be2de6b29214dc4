// From the private X server's damage to the picture drawn in the game
// window: a DOS start with the emulator's stand-in on a real private Xvfb,
// the capture thread, and the game window's upload, pre-scaling and drawing
// on the software path, for a game picture of 320 x 200 and 640 x 480. Each
// iteration paints the game's window anew and waits until the game window
// has drawn that frame; the figure beside it is a 70 Hz frame interval.
#include <benchmark/benchmark.h>
#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/window_mgr.h"
#include "core/boottrace.h"
#include "play/dos.h"
#include "play/game_window.h"
#include "play/stop.h"
#include "play_support.h"
#include "test_util.h"
#include "ui/context.h"
#include "views/app.h"

__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

namespace {

constexpr double FRAME_70HZ_MS = 1000.0 / 70.0;
constexpr uint64_t WAIT_NS = 15000000000ull;

struct Running {
    TempDir tmp;
    App app = {};
    Display* x = nullptr;
    Window game = 0;
    bool ok = false;

    explicit Running(const char* render) {
        std::string exe = tmp.file("bin"), gameFolder = tmp.file("game");
        playStandInLayout(tmp.path, "0,0,720,480,204080,0,0,0,0,ffffff,0", render);
        setenv("XDG_RUNTIME_DIR", tmp.file("run").c_str(), 1);
        g_play.pictureEvent = {-1, -1};
        g_play.soundEvent = {-1, -1};
        memset(&g_launcher, 0, sizeof g_launcher);
        appOpen(&app, "VNT Ruvva", 640, 480);
        g_launcher.app = &app;
        g_launcher.main = app.windows[0];
        if (!playStartIn(&g_play, gameFolder.c_str(), nullptr, exe.c_str())) {
            fprintf(stderr, "bench: the game did not start: %s\n", g_play.error);
            return;
        }
        gameWindowOpen(&g_launcher, "Peli");
        char name[32];
        snprintf(name, sizeof name, ":%d", g_play.display);
        x = XOpenDisplay(name);
        uint64_t until = clockNowNs() + WAIT_NS;
        while (x && !game && clockNowNs() < until) {
            gameWindowFrame();
            Window root, parent, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) && count > 0)
                game = children[count - 1];
            if (children) XFree(children);
        }
        while (game && g_gameWindow.lastUploaded == 0 && clockNowNs() < until) gameWindowFrame();
        ok = game && g_gameWindow.lastUploaded > 0;
    }
    ~Running() {
        if (x) XCloseDisplay(x);
        gameWindowClose(&g_launcher);
        playStop(&g_play);
        appCloseAll(&app);
        memset(&g_launcher, 0, sizeof g_launcher);
    }
};

void damageToDrawn(benchmark::State& state, const char* render) {
    Running run(render);
    if (!run.ok) {
        state.SkipWithError("the game window never showed the game");
        return;
    }
    GC gc = XCreateGC(run.x, run.game, 0, nullptr);
    unsigned long colour = 0;
    uint64_t captureNs = 0, windowNs = 0;
    for (auto _ : state) {
        uint64_t before;
        {
            std::lock_guard<std::mutex> lock(g_play.frameMutex);
            before = g_play.frameCounter;
        }
        colour = (colour + 0x102030) & 0xFFFFFF;
        uint64_t t0 = clockNowNs();
        XSetForeground(run.x, gc, colour);
        XFillRectangle(run.x, run.game, gc, 0, 0, 720, 480);
        XSync(run.x, False);
        // The capture first, then the window's frames: a frame the window is
        // still waiting for would hide when the capture finished.
        uint64_t until = t0 + WAIT_NS, captured = 0;
        while (!captured && clockNowNs() < until) {
            {
                std::lock_guard<std::mutex> lock(g_play.frameMutex);
                if (g_play.frameCounter > before) captured = clockNowNs();
            }
            if (!captured) usleep(200);
        }
        while (g_gameWindow.lastUploaded <= before && clockNowNs() < until) gameWindowFrame();
        uint64_t drawn = clockNowNs();
        if (!captured) captured = drawn;
        windowNs += drawn - captured;
        captureNs += captured - t0;
        state.SetIterationTime((double)(drawn - t0) / 1e9);
    }
    XFreeGC(run.x, gc);
    state.counters["interval_70hz_ms"] = FRAME_70HZ_MS;
    // Of the time, how much passed before the capture had the new frame.
    state.counters["capture_ms"] = benchmark::Counter((double)captureNs / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["window_ms"] = benchmark::Counter((double)windowNs / 1e6, benchmark::Counter::kAvgIterations);
}

void BM_DamageToDrawn320x200(benchmark::State& state) { damageToDrawn(state, "320x200"); }
void BM_DamageToDrawn640x480(benchmark::State& state) { damageToDrawn(state, "640x480"); }

BENCHMARK(BM_DamageToDrawn320x200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_DamageToDrawn640x480)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
