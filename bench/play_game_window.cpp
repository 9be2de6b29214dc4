// From the private X server's damage to the picture drawn in the game
// window: a DOS start with the emulator's stand-in on a real private Xvfb,
// the capture thread, and the game window's upload, pre-scaling and drawing
// on the software path, for a game picture of 320 x 200 and 640 x 480. Each
// iteration paints the game's window anew and waits until the game window
// has drawn that frame; the figure beside it is a 70 Hz frame interval.
// The second half measures what a running game costs the launcher: a
// painter process of its own changes the game's picture at 70 Hz while the
// game window runs its paced frames, and the process's processor time is
// read, the capture thread's apart from the rest. The Windows program is
// also painted with the same picture again and with a moving band, the
// frames a window that draws only what changed gains on. The DOS game shows at
// 320 x 200 through the DOS capture (the bundled emulator's crop of its
// 720 x 480 window, and the packaged emulator's 320 x 200 window that the
// capture scales), the Windows program at 640 x 480 through the Windows
// capture (the window manager of a 1024 x 768 server).
// Built twice: on the scripted window layer and the software renderer (the
// processor path), and as bench_play_game_window_vk on a headless weston of
// its own with the Vulkan backend, both windows on the card from the start
// (llvmpipe here). There the rasteriser's own threads run in this process
// too and are counted apart.
#include <benchmark/benchmark.h>
#include <X11/Xlib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <dirent.h>

#include "core/boottrace.h"
#include "play/capture.h"
#include "play/current.h"
#include "play/dos.h"
#include "views/game_window.h"
#include "play/stop.h"
#include "ui/window_mgr.h"
#include "play_support.h"
#include "test_util.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "views/app.h"
#ifdef PLAY_BENCH_CARD
#include "wayland_compositor.h"
#else
#include "platform_test.h"
#endif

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

// ---- processor use while a game runs ----

constexpr double CPU_TARGET_PERCENT = 25.0;
constexpr uint64_t CPU_SETTLE_NS = 1000000000ull;
constexpr uint64_t CPU_MEASURE_NS = 5000000000ull;
constexpr uint64_t PAINT_INTERVAL_NS = 1000000000ull / 70;

uint64_t cpuNs(clockid_t clock) {
    timespec t = {};
    clock_gettime(clock, &t);
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

// What the painter does at each of its 70 Hz strokes: a new colour over the
// whole window (the worst case), the same picture again (a game that redraws
// an unchanged screen), or a 40-row band that moves down a picture that
// otherwise stays.
enum PaintKind { PAINT_WHOLE = 0, PAINT_SAME = 1, PAINT_BAND = 2 };
constexpr int PAINT_BAND_ROWS = 40;

// A child that paints one window of the display at 70 Hz until it is
// killed: the game, outside the launcher's process.
pid_t painterStart(const char* displayName, const char* xauth, unsigned long window, int width, int height,
                   int kind = PAINT_WHOLE) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (xauth && xauth[0]) setenv("XAUTHORITY", xauth, 1);
    Display* x = XOpenDisplay(displayName);
    if (!x) _exit(1);
    GC gc = XCreateGC(x, (Window)window, 0, nullptr);
    unsigned long colour = 0;
    int band = 0;
    uint64_t next = clockNowNs();
    for (;;) {
        if (kind == PAINT_BAND) {
            XSetForeground(x, gc, 0x204060);
            XFillRectangle(x, (Window)window, gc, 0, band, (unsigned)width, PAINT_BAND_ROWS);
            band = (band + 4) % (height - PAINT_BAND_ROWS);
            colour = (colour + 0x030507) & 0xFFFFFF;
            XSetForeground(x, gc, colour);
            XFillRectangle(x, (Window)window, gc, 0, band, (unsigned)width, PAINT_BAND_ROWS);
        } else {
            if (kind == PAINT_WHOLE) colour = (colour + 0x030507) & 0xFFFFFF;
            XSetForeground(x, gc, colour);
            XFillRectangle(x, (Window)window, gc, 0, 0, (unsigned)width, (unsigned)height);
        }
        XSync(x, False);
        next += PAINT_INTERVAL_NS;
        uint64_t now = clockNowNs();
        if (next > now) usleep((useconds_t)((next - now) / 1000));
        else next = now;
    }
}

void painterStop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A game's picture side without its emulator: the session's own server
// and capture thread, and a program window of the given size. Windows: the
// 1024 x 768 server with the capture thread as its window manager, which
// centres the window. DOS: the packaged emulator's way, its window at the
// picture's own size in the top left of the 720 x 480 server, scaled by the
// capture.
struct RunningDirect {
    TempDir tmp;
    App app = {};
    pid_t client = -1;
    unsigned long game = 0;
    bool ok = false;

    RunningDirect(bool wine, int width, int height) {
        g_play.pictureEvent = {-1, -1};
        g_play.soundEvent = {-1, -1};
        memset(&g_launcher, 0, sizeof g_launcher);
        appOpen(&app, "VNT Ruvva", 640, 480);
        g_launcher.app = &app;
        g_launcher.main = app.windows[0];
        g_play.frame = (uint8_t*)calloc(1, PLAY_FRAME_BYTES);
        g_play.native = wine ? (uint8_t*)calloc(1, PLAY_NATIVE_BYTES) : nullptr;
        if (!g_play.frame || (wine && !g_play.native) || !playEventOpen(&g_play.pictureEvent)) return;
        bool started = wine ? playTestXvfbStartWine(&g_play, tmp.path.c_str())
                            : playTestXvfbStart(&g_play, tmp.path.c_str());
        if (!started) {
            fprintf(stderr, "bench: no private server: %s\n", g_play.error);
            return;
        }
        char name[32];
        snprintf(name, sizeof name, ":%d", g_play.display);
        g_play.stopFlag.store(0);
        if (wine) {
            Display* wm = XOpenDisplay(name);
            if (!wm) return;
            playXErrorFilterInstall(g_play.display);
            XSelectInput(wm, DefaultRootWindow(wm), SubstructureRedirectMask | SubstructureNotifyMask);
            XSync(wm, False);
            g_play.wmDisplay = wm;
            g_play.captureThread = std::thread(playWineCapture, &g_play);
        } else {
            g_play.dosPackaged = 1;
            g_play.captureThread = std::thread(playCapture, &g_play);
        }
        g_play.captureRunning = 1;
        PlayClientLook look;
        look.width = width;
        look.height = height;
        look.background = 0x336699;
        std::string record = tmp.file("client");
        client = playClientStart(g_play.display, g_play.xauthPath, record, look);
        if (client <= 0 || !playWaitForText(record, "ready", 15000)) return;
        g_play.state = PLAY_RUNNING;
        gameWindowOpen(&g_launcher, "Peli");
        Display* x = XOpenDisplay(name);
        uint64_t until = clockNowNs() + WAIT_NS;
        while (x && !game && clockNowNs() < until) {
            gameWindowFrame();
            Window root, parent, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) {
                for (unsigned i = count; i-- > 0 && !game;) {
                    XWindowAttributes a;
                    if (XGetWindowAttributes(x, children[i], &a) && a.map_state == IsViewable && a.width == width &&
                        a.height == height)
                        game = children[i];
                }
            }
            if (children) XFree(children);
        }
        if (x) XCloseDisplay(x);
        while (game && g_gameWindow.lastUploaded == 0 && clockNowNs() < until) gameWindowFrame();
        ok = game && g_gameWindow.lastUploaded > 0;
    }
    ~RunningDirect() {
        gameWindowClose(&g_launcher);
        g_play.stopFlag.store(1);
        if (g_play.captureThread.joinable()) g_play.captureThread.join();
        g_play.captureRunning = 0;
        if (g_play.wmDisplay) XCloseDisplay(g_play.wmDisplay);
        g_play.wmDisplay = nullptr;
        playClientStop(client);
        playTestXvfbStop(&g_play);
        playEventClose(&g_play.pictureEvent);
        free(g_play.frame);
        free(g_play.native);
        g_play.frame = g_play.native = nullptr;
        g_play.nativeWidth = g_play.nativeHeight = 0;
        g_play.cropValid = g_play.cropWidth = g_play.cropHeight = 0;
        g_play.dosPackaged = 0;
        g_play.state = 0;
        g_play.frameCounter = 0;
        wineMouseScale.store(0.0f);
        appCloseAll(&app);
        memset(&g_launcher, 0, sizeof g_launcher);
    }
};

struct CpuFigures {
    double processPercent = 0, capturePercent = 0, windowPercent = 0, driverPercent = 0, framesPerSecond = 0;
    double drawnPerSecond = 0;  // frames the game window's renderer began
    int driverThreads = 0;
};
constexpr int CPU_CASES = 5;
// The bundled emulator, the packaged one, the Windows program; the Windows
// program again repainting the same picture, and moving a band.
CpuFigures g_cpu[CPU_CASES];
bool g_cpuMeasured[CPU_CASES];

// Threads the Vulkan driver runs in this process: the rasteriser's
// "llvmpipe-N", the shader cache's "...:disk$N" and its other queues.
bool driverThread(const char* name) {
    return strncmp(name, "llvmpipe", 8) == 0 || strstr(name, "disk$") != nullptr || strncmp(name, "lvp", 3) == 0;
}

// The processor time of every thread of this process that has a driver
// thread's name, by thread id, read through the thread's own clock.
constexpr int THREADS_MAX = 256;
struct ThreadTimes {
    int count = 0;
    pid_t tid[THREADS_MAX];
    uint64_t ns[THREADS_MAX];
};

ThreadTimes driverThreadTimes() {
    ThreadTimes t;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return t;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || t.count >= THREADS_MAX) continue;
        char path[64], name[64] = "";
        snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
        FILE* f = fopen(path, "r");
        if (!f) continue;
        if (!fgets(name, sizeof name, f)) name[0] = 0;
        fclose(f);
        if (!driverThread(name)) continue;
        pid_t tid = (pid_t)atoi(e->d_name);
        // A thread's own processor clock: the id the kernel forms for a thread.
        clockid_t clock = (clockid_t)((~(unsigned)tid << 3) | 6u);
        timespec ts = {};
        if (clock_gettime(clock, &ts) != 0) continue;
        t.tid[t.count] = tid;
        t.ns[t.count] = (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
        t.count++;
    }
    closedir(dir);
    return t;
}

// What the driver's threads used between the two readings; a thread that
// came meanwhile counts from nothing.
uint64_t driverNsBetween(const ThreadTimes& before, const ThreadTimes& after, int* threads) {
    uint64_t sum = 0;
    for (int i = 0; i < after.count; i++) {
        uint64_t start = 0;
        for (int j = 0; j < before.count; j++)
            if (before.tid[j] == after.tid[i]) start = before.ns[j];
        sum += after.ns[i] > start ? after.ns[i] - start : 0;
    }
    *threads = after.count;
    return sum;
}

// Runs the game window's paced frames while the painter changes the game,
// and reads the processor clocks over CPU_MEASURE_NS.
CpuFigures measureWhilePainted(std::thread& capture) {
    CpuFigures f;
    clockid_t captureClock;
    bool perThread = capture.joinable() && pthread_getcpuclockid(capture.native_handle(), &captureClock) == 0;
    uint64_t settle = clockNowNs() + CPU_SETTLE_NS;
    while (clockNowNs() < settle) gameWindowFrame();
    uint64_t frames0 = g_gameWindow.lastUploaded;
    Renderer* r = g_gameWindow.window ? contextRenderer(g_gameWindow.window) : nullptr;
    uint64_t drawn0 = r ? r->frameNumber : 0;
    ThreadTimes driver0 = driverThreadTimes();
    uint64_t wall0 = clockNowNs(), cpu0 = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
    uint64_t main0 = cpuNs(CLOCK_THREAD_CPUTIME_ID), cap0 = perThread ? cpuNs(captureClock) : 0;
    while (clockNowNs() - wall0 < CPU_MEASURE_NS) gameWindowFrame();
    uint64_t wall = clockNowNs() - wall0, cpu = cpuNs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    uint64_t main = cpuNs(CLOCK_THREAD_CPUTIME_ID) - main0, cap = perThread ? cpuNs(captureClock) - cap0 : 0;
    uint64_t driver = driverNsBetween(driver0, driverThreadTimes(), &f.driverThreads);
    f.processPercent = 100.0 * (double)cpu / (double)wall;
    f.capturePercent = 100.0 * (double)cap / (double)wall;
    f.windowPercent = 100.0 * (double)main / (double)wall;
    f.driverPercent = 100.0 * (double)driver / (double)wall;
    f.framesPerSecond = (double)(g_gameWindow.lastUploaded - frames0) * 1e9 / (double)wall;
    f.drawnPerSecond = r ? (double)(r->frameNumber - drawn0) * 1e9 / (double)wall : 0;
    return f;
}

void setCpuCounters(benchmark::State& state, const CpuFigures& f) {
    state.counters["cpu_percent"] = f.processPercent;
    state.counters["capture_percent"] = f.capturePercent;
    state.counters["window_percent"] = f.windowPercent;
    state.counters["driver_percent"] = f.driverPercent;
    state.counters["frames_per_s"] = f.framesPerSecond;
    state.counters["drawn_per_s"] = f.drawnPerSecond;
    state.counters["target_percent"] = CPU_TARGET_PERCENT;
}

void BM_RunningDos320x200Cpu(benchmark::State& state) {
    for (auto _ : state) {
        Running run("320x200");
        if (!run.ok) {
            state.SkipWithError("the game window never showed the game");
            return;
        }
        char name[32];
        snprintf(name, sizeof name, ":%d", g_play.display);
        pid_t painter = painterStart(name, g_play.xauthPath, run.game, 720, 480);
        g_cpu[0] = measureWhilePainted(g_play.captureThread);
        painterStop(painter);
        g_cpuMeasured[0] = true;
        setCpuCounters(state, g_cpu[0]);
    }
}

void runningDirectCpu(benchmark::State& state, int slot, bool wine, int width, int height, int kind = PAINT_WHOLE) {
    for (auto _ : state) {
        RunningDirect run(wine, width, height);
        if (!run.ok) {
            state.SkipWithError("the game window never showed the program");
            return;
        }
        char name[32];
        snprintf(name, sizeof name, ":%d", g_play.display);
        pid_t painter = painterStart(name, g_play.xauthPath, run.game, width, height, kind);
        g_cpu[slot] = measureWhilePainted(g_play.captureThread);
        painterStop(painter);
        g_cpuMeasured[slot] = true;
        setCpuCounters(state, g_cpu[slot]);
    }
}

void BM_RunningDosPackaged320x200Cpu(benchmark::State& state) { runningDirectCpu(state, 1, false, 320, 200); }
void BM_RunningWindows640x480Cpu(benchmark::State& state) { runningDirectCpu(state, 2, true, 640, 480); }
void BM_RunningWindows640x480SameCpu(benchmark::State& state) {
    runningDirectCpu(state, 3, true, 640, 480, PAINT_SAME);
}
void BM_RunningWindows640x480BandCpu(benchmark::State& state) {
    runningDirectCpu(state, 4, true, 640, 480, PAINT_BAND);
}

BENCHMARK(BM_RunningDos320x200Cpu)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RunningDosPackaged320x200Cpu)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RunningWindows640x480Cpu)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RunningWindows640x480SameCpu)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RunningWindows640x480BandCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

#ifdef PLAY_BENCH_CARD
constexpr const char* PATH_NAME = "llvmpipe";
#else
constexpr const char* PATH_NAME = "processor path";

// The scripted window layer has no display to wait on: a pass with no frame
// due waits out its time limit, as a window system with nothing to deliver
// keeps the launcher's loop waiting.
void eventWaitSleeps(int timeoutMs) {
    if (timeoutMs > 0) usleep((useconds_t)timeoutMs * 1000);
}
#endif

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifdef PLAY_BENCH_CARD
    // A compositor of its own, named by its whole path: the runs below point
    // XDG_RUNTIME_DIR elsewhere for the game's side. Both windows go to the
    // card at once, as a window opened after the main one's verdict does.
    WaylandCompositor weston;
    if (!compositorStartWeston(&weston, "talvo-bench-play-game-window")) {
        fprintf(stderr, "play_game_window: weston did not start\n");
        return 1;
    }
    std::string socket = weston.runtimeDir + "/" + weston.display;
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("TLV_NO_DEFER", "1", 1);
#else
    testPlatformOnEventWait(eventWaitSleeps);
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef PLAY_BENCH_CARD
    compositorStop(&weston);
#endif
    const char* names[CPU_CASES] = {"DOS game 320x200 (bundled emulator's crop)",
                                    "DOS game 320x200 (packaged emulator's window)", "Windows program 640x480",
                                    "Windows program 640x480 (the same picture again)",
                                    "Windows program 640x480 (a 40-row band moving)"};
    for (int i = 0; i < CPU_CASES; i++) {
        if (!g_cpuMeasured[i]) continue;
        const CpuFigures& f = g_cpu[i];
        double others = f.processPercent - f.capturePercent - f.windowPercent - f.driverPercent;
        char driver[64] = "";
        if (f.driverThreads > 0)
            snprintf(driver, sizeof driver, ", the driver's %d threads %.1f", f.driverThreads, f.driverPercent);
        printf("play_game_window: %s painted at 70 Hz, %s: launcher processor use %% of one core: "
               "ours %.1f, target %.0f (capture thread %.1f, main thread %.1f%s, others %.1f; "
               "%.0f pictures a second taken, %.0f frames drawn)\n",
               names[i], PATH_NAME, f.processPercent, CPU_TARGET_PERCENT, f.capturePercent, f.windowPercent, driver,
               others, f.framesPerSecond, f.drawnPerSecond);
    }
    return 0;
}
