// The launcher as a user meets it, and its main window's frame.
//
// The real program, installed portably (bin/ with its themes, res beside
// it) and signed in against the stand-in service, on a headless weston of
// its own: the time from exec to the window's first frame on screen (drawn
// by the processor while Vulkan starts), to the first frame Vulkan
// presented and to the renderer's verdict, all read from the log's stamps;
// then, once start-up has calmed down, the processor time of the whole
// process over 10 s of idling (target below 1 % of one core) and its
// resident memory after them, with the part the Vulkan driver takes as far
// as the mappings tell (target below 60 MB outside it). Beside them, the
// same run with no Vulkan driver to load: the launcher's memory with
// nothing of a driver in it (target below 50 MB). Each run also gives its
// resident size by parts: the renderer's own count from its log (textures,
// the font atlases being the big ones; the draw target; streams; frames and
// the kept background; at the verdict and once idle, when the idle step
// has given back what only drawing needs) and the mappings' (heap, big
// blocks, window buffers, thread stacks, code). Then the exec-to-first-card-frame time of a second
// start of one installation, with what the first start left behind (the
// pipeline cache, the driver's own shader cache); target below 300 ms, the
// processor's frame still first.
//
// In-process, on the scripted window layer and the software renderer: one
// frame of the main window at 1440 x 900 on the library page with 4,096
// catalogue games in the library list, the frame built and ended (rasterised
// and presented) every iteration; target below 4 ms of processor time per
// frame.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "account/account.h"
#include "catalog/catalog.h"
#include "core/boottrace.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "json_catalog.h"
#include "library/library.h"
#include "standin.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/backdrop.h"
#include "views/kit.h"
#include "wayland_compositor.h"

namespace {

constexpr int START_TIMEOUT_MS = 60000;
constexpr int SETTLE_TIMEOUT_MS = 30000;
constexpr int SETTLE_WINDOW_MS = 1000;
constexpr double SETTLED_PERCENT = 2.0;  // start-up is over below this share of one core
constexpr int IDLE_SECONDS = 10;
constexpr double IDLE_TARGET_PERCENT = 1.0;
constexpr double MEMORY_TARGET_MB = 60.0;
constexpr double NO_DRIVER_TARGET_MB = 50.0;
constexpr int FRAME_GAMES = 4096;
constexpr int FRAME_WIDTH = 1440, FRAME_HEIGHT = 900;
constexpr int INSTALLED_EVERY = 16;  // one game in this many is installed
constexpr int WARMUP_FRAMES_MAX = 600;
constexpr double FRAME_TARGET_MS = 4.0;

void sleepMs(int ms) { poll(nullptr, 0, ms); }

std::string exeFolder() {
    std::string exe = RUVVA_EXE;
    return exe.substr(0, exe.rfind('/'));
}

void skipAll(benchmark::State& state, const std::string& why) {
    state.SkipWithError(why.c_str());
    for (auto _ : state) {
    }
}

// ---- the real program ----

// A portable installation of the built launcher, so that its state folder
// (the folder above bin/) and its log are the benchmark's own.
struct Installation {
    TempDir root;
    std::string bin() const { return root.path + "/bin"; }
    std::string exe() const { return bin() + "/vnt-ruvva"; }
    std::string log() const { return bin() + "/log.txt"; }
    bool make() {
        std::string from = exeFolder();
        if (runProgram({"/bin/mkdir", "-p", bin(), root.path + "/home", root.path + "/config/vnt-ruvva/vnt-ruvva",
                        root.path + "/data"})
                .status != 0)
            return false;
        if (runProgram({"/bin/cp", RUVVA_EXE, exe()}).status != 0) return false;
        if (runProgram({"/bin/cp", "-r", from + "/themes", bin() + "/themes"}).status != 0) return false;
        if (pathExists(from + "/../res")) runProgram({"/bin/cp", "-r", from + "/../res", root.path + "/res"});
        return true;
    }
    // A saved login: token, user id, presence, name, avatar, admin flag.
    void signIn(const std::string& token, int userId, const std::string& name) {
        std::string path = root.path + "/config/vnt-ruvva/vnt-ruvva/account";
        writeFile(path, token + "\n" + std::to_string(userId) + "\n0\n" + name + "\n\n0\n");
        chmod(path.c_str(), 0600);
    }
};

double realtimeMs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

// The wall-clock stamp ("YYYY-MM-DD HH:MM:SS.mmm", local time) of the first
// log line holding text, in ms since the epoch; -1 when there is none.
double logStampMs(const std::string& log, const char* text) {
    size_t at = log.find(text);
    if (at == std::string::npos) return -1;
    size_t line = log.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    struct tm t = {};
    int ms = 0;
    if (sscanf(log.c_str() + line, "%d-%d-%d %d:%d:%d.%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec, &ms) != 7)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    return (double)mktime(&t) * 1e3 + ms;
}

// User and system time of the whole process (every thread, ended ones too)
// from /proc/<pid>/stat, in nanoseconds.
uint64_t statCpuNs(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    const char* p = stat.c_str() + close + 2;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
    long tick = sysconf(_SC_CLK_TCK);
    return (utime + stime) * (1000000000ull / (uint64_t)(tick > 0 ? tick : 100));
}

// The same, to the nanosecond, for the threads alive now; used only to see
// when start-up has calmed down.
uint64_t threadsCpuNs(pid_t pid) {
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    uint64_t sum = 0;
    DIR* d = opendir(folder.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        sum += strtoull(readFile(folder + "/" + e->d_name + "/schedstat").c_str(), nullptr, 10);
    }
    closedir(d);
    return sum;
}

// Real paths of the shared libraries the program links (what the loader
// maps before main); what it maps later was opened at run time.
std::set<std::string> linkedLibraries(const std::string& exe) {
    std::set<std::string> out;
    RunResult r = runProgram({"/usr/bin/ldd", exe}, {}, 30);
    size_t start = 0;
    while (start < r.out.size()) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(start, end - start);
        start = end + 1;
        // "name => /path (0x...)" or "/path (0x...)".
        size_t arrow = line.find("=> ");
        size_t from = arrow != std::string::npos ? arrow + 3 : line.find_first_not_of(" \t");
        if (from == std::string::npos || line.compare(from, 1, "/") != 0) continue;
        std::string path = line.substr(from, line.find(' ', from) - from);
        char real[4096];
        if (realpath(path.c_str(), real)) out.insert(real);
    }
    return out;
}

struct Mapping {
    uint64_t from = 0, to = 0;
    std::string perms, path;
    uint64_t rssKb = 0;
};

std::vector<Mapping> readSmaps(pid_t pid) {
    std::vector<Mapping> maps;
    std::string text = readFile("/proc/" + std::to_string(pid) + "/smaps");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        unsigned long long a, b, kb;
        char perms[8];
        int used = 0;
        if (sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %*s%n", &a, &b, perms, &used) == 3) {
            Mapping m;
            m.from = a;
            m.to = b;
            m.perms = perms;
            size_t p = line.find_first_not_of(' ', (size_t)used);
            if (p != std::string::npos) m.path = line.substr(p);
            maps.push_back(m);
        } else if (!maps.empty() && sscanf(line.c_str(), "Rss: %llu kB", &kb) == 1) {
            maps.back().rssKb = kb;
        }
    }
    return maps;
}

// The stack pointer of a sleeping thread (from its syscall record), 0 when
// it is running or cannot be read.
uint64_t threadStackPointer(pid_t pid, const char* tid) {
    std::string text = readFile("/proc/" + std::to_string(pid) + "/task/" + tid + "/syscall");
    unsigned long long v[8];
    if (sscanf(text.c_str(), "%llu %llx %llx %llx %llx %llx %llx %llx", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
               &v[6], &v[7]) != 8)
        return 0;
    return v[7];
}

// Threads the driver made: the rasteriser's "llvmpipe-N", the shader cache's
// "...:disk$N" and Mesa's other queues.
bool driverThread(const std::string& name) {
    return name.compare(0, 8, "llvmpipe") == 0 || name.find("disk$") != std::string::npos ||
           name.compare(0, 3, "lvp") == 0;
}

struct Memory {
    double totalMb = 0;
    double libsMb = 0;     // the driver stack's libraries (opened at run time) and the Vulkan loader
    double sharedMb = 0;   // the driver's shared images ("/memfd:mesa...") and shader cache files
    double jitMb = 0;      // executable anonymous memory: compiled shaders
    double stacksMb = 0;   // stacks of the driver's threads
    double anonMb = 0;     // anonymous memory no mapping tells the owner of
    // The launcher's own parts, outside the driver's mappings.
    double programMb = 0;     // the program and the libraries it links (code and data)
    double heapMb = 0;        // the allocator's heap and its per-thread arenas
    double ownBlocksMb = 0;   // anonymous mappings of their own of 1 MB or more (big allocations, images)
    double framesMb = 0;      // window buffers shared with the compositor
    double ourStacksMb = 0;   // the launcher's threads' stacks
    int ourThreads = 0;
    double otherMb = 0;       // smaller anonymous mappings
    double driverMb() const { return libsMb + sharedMb + jitMb + stacksMb; }
    double outsideMb() const { return totalMb - driverMb(); }
};

Memory measureMemory(pid_t pid, const std::set<std::string>& linked, const std::string& exe) {
    Memory m;
    std::vector<Mapping> maps = readSmaps(pid);
    std::vector<bool> counted(maps.size(), false);
    char exeReal[4096];
    std::string self = realpath(exe.c_str(), exeReal) ? exeReal : exe;
    for (size_t i = 0; i < maps.size(); i++) {
        const Mapping& map = maps[i];
        double mb = (double)map.rssKb / 1024.0;
        m.totalMb += mb;
        const std::string& p = map.path;
        bool library = !p.empty() && p[0] == '/' && p.find(".so") != std::string::npos && p != self;
        if (library && (!linked.count(p) || p.find("/libvulkan.so") != std::string::npos)) {
            m.libsMb += mb;
            counted[i] = true;
        } else if (p.compare(0, 11, "/memfd:mesa") == 0 || p.find("mesa_shader_cache") != std::string::npos) {
            m.sharedMb += mb;
            counted[i] = true;
        } else if (p.empty() && map.perms.find('x') != std::string::npos) {
            m.jitMb += mb;
            counted[i] = true;
        }
    }
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string name = readFile(folder + "/" + e->d_name + "/comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            if (!driverThread(name)) continue;
            uint64_t sp = threadStackPointer(pid, e->d_name);
            for (size_t i = 0; sp && i < maps.size(); i++) {
                if (counted[i] || sp < maps[i].from || sp >= maps[i].to || !maps[i].path.empty()) continue;
                m.stacksMb += (double)maps[i].rssKb / 1024.0;
                counted[i] = true;
            }
        }
        closedir(d);
    }
    for (size_t i = 0; i < maps.size(); i++)
        if (!counted[i] && (maps[i].path.empty() || maps[i].path[0] == '[')) m.anonMb += (double)maps[i].rssKb / 1024.0;
    // The launcher's threads' stacks: the anonymous mapping that holds each
    // sleeping thread's stack pointer.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string name = readFile(folder + "/" + e->d_name + "/comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            if (driverThread(name)) continue;
            uint64_t sp = threadStackPointer(pid, e->d_name);
            for (size_t i = 0; sp && i < maps.size(); i++) {
                if (counted[i] || sp < maps[i].from || sp >= maps[i].to || !maps[i].path.empty()) continue;
                m.ourStacksMb += (double)maps[i].rssKb / 1024.0;
                m.ourThreads++;
                counted[i] = true;
            }
        }
        closedir(d);
    }
    // glibc's per-thread arenas are 64 MB aligned reservations.
    const uint64_t ARENA_ALIGN = 64ull << 20;
    for (size_t i = 0; i < maps.size(); i++) {
        if (counted[i]) continue;
        const Mapping& map = maps[i];
        double mb = (double)map.rssKb / 1024.0;
        if (map.path == "[heap]" || (map.path.empty() && map.from % ARENA_ALIGN == 0)) m.heapMb += mb;
        else if (map.path.compare(0, 12, "/dev/shm/tal") == 0 || map.path.compare(0, 9, "/memfd:wl") == 0)
            m.framesMb += mb;
        else if (map.path.empty() && mb >= 1.0) m.ownBlocksMb += mb;
        else if (map.path.empty() || map.path[0] == '[') m.otherMb += mb;
        else m.programMb += mb;
    }
    return m;
}

// What one run of the launcher showed.
struct LauncherRun {
    std::string error;  // empty when the run went through
    double shownMs = -1, vulkanMs = -1, verdictMs = -1;  // from exec
    bool onCard = false;
    bool settled = false;
    bool alive = false;
    double idlePercent = 0;         // /proc/<pid>/stat
    double idlePercentThreads = 0;  // the live threads' schedstat, to the nanosecond
    Memory memory;
    std::string rendererMemory;  // the renderer's own count, from its log line
    std::string rendererIdleMemory;  // the same after the first idle step gave back what drawing alone needs
};

// The text after "renderer: memory " on the log line that holds it.
std::string logRest(const std::string& log, const char* text) {
    size_t at = log.find(text);
    if (at == std::string::npos) return "not logged";
    at += strlen(text);
    return log.substr(at, log.find('\n', at) - at);
}

// The resident size by parts, in the benchmark's "ours X, target Y" form.
void printParts(const char* path, const LauncherRun& run, double ours, double target) {
    const Memory& m = run.memory;
    fprintf(stderr,
            "main_launcher: memory by parts, %s: ours %.1f MB, target below %.0f MB; the renderer's own count "
            "%s; when first idle: %s; the mappings after idling: allocator heap %.1f MB, blocks of their own of 1 "
            "MB or more %.1f MB "
            "(big allocations; on the card the driver's images and buffers), window buffers %.1f MB, the "
            "launcher's thread stacks %.1f MB (%d threads), smaller anonymous %.1f MB, program and linked "
            "libraries %.1f MB\n",
            path, ours, target, run.rendererMemory.c_str(), run.rendererIdleMemory.c_str(), m.heapMb, m.ownBlocksMb, m.framesMb, m.ourStacksMb,
            m.ourThreads, m.otherMb, m.programMb);
}

// Starts the installed launcher signed in on a weston of its own, waits for
// the renderer's verdict (with the driver) or the end of the GPU start
// (without one), lets start-up calm down, then idles it for IDLE_SECONDS
// inside the benchmark's one iteration and reads its memory.
LauncherRun runLauncher(benchmark::State& state, const char* socket, bool driver) {
    LauncherRun run;
    WaylandCompositor weston;
    if (!compositorStartWeston(&weston, socket)) {
        run.error = "weston did not start";
        return run;
    }
    Installation inst;
    Standin service;
    if (!inst.make() || !service.start({"--account", "benchtoken=7", "--sync"})) {
        compositorStop(&weston);
        run.error = "no installation or no stand-in service";
        return run;
    }
    inst.signIn("benchtoken", 7, "Testaaja");
    std::set<std::string> linked = linkedLibraries(inst.exe());
    std::vector<std::string> env = compositorEnv(&weston);
    std::string r = inst.root.path;
    for (const std::string& e : std::vector<std::string>{
             "HOME=" + r + "/home", "XDG_CONFIG_HOME=" + r + "/config", "XDG_DATA_HOME=" + r + "/data",
             "XDG_STATE_HOME=" + r + "/state", "RUVVA_SERVICE_ORIGIN=" + service.origin,
             "RUVVA_FILES_ORIGIN=" + service.origin + "/files", "RUVVA_MIRROR_ORIGIN=" + service.origin + "/mirror",
             "RUVVA_STUN_SERVERS=127.0.0.1:9,127.0.0.1:9"})
        env.push_back(e);
    // The Vulkan loader finds no driver: the window stays with the processor.
    if (!driver) env.push_back("VK_ICD_FILENAMES=" + r + "/no-driver.json");

    BackgroundProgram program;
    const char* done = driver ? "renderer: verdict" : "renderer: background GPU init failed";
    double execMs = realtimeMs();
    bool started = backgroundStart(&program, {inst.exe()}, env, r + "/stdout.txt");
    std::string log;
    for (int waited = 0; started && waited < START_TIMEOUT_MS; waited += 10) {
        if (backgroundPoll(&program)) break;
        log = readFile(inst.log());
        if (log.find(done) != std::string::npos) break;
        sleepMs(10);
    }
    double shown = logStampMs(log, "wayland: window first shown");
    double vulkan = logStampMs(log, "vulkan: frame presented");
    double verdict = logStampMs(log, "renderer: verdict");
    if (!started || program.pid < 0 || logStampMs(log, done) < 0 || shown < 0) {
        run.error = std::string("the launcher never logged \"") + done + "\": " + log + readFile(r + "/stdout.txt");
        backgroundKill(&program);
        service.stop();
        compositorStop(&weston);
        return run;
    }
    run.shownMs = shown - execMs;
    run.vulkanMs = vulkan >= 0 ? vulkan - execMs : -1;
    run.verdictMs = verdict >= 0 ? verdict - execMs : -1;
    run.onCard = log.find("renderer: verdict: the graphics card draws the window") != std::string::npos;

    // Start-up is over once a whole second passes with little work (the
    // sync, pictures and the address lookup run meanwhile).
    uint64_t settleEnd = clockNowNs() + (uint64_t)SETTLE_TIMEOUT_MS * 1000000ull;
    while (!run.settled && clockNowNs() < settleEnd && !backgroundPoll(&program)) {
        uint64_t c0 = threadsCpuNs(program.pid), t0 = clockNowNs();
        sleepMs(SETTLE_WINDOW_MS);
        uint64_t c1 = threadsCpuNs(program.pid), t1 = clockNowNs();
        run.settled = c1 >= c0 && 100.0 * (double)(c1 - c0) / (double)(t1 - t0) < SETTLED_PERCENT;
    }

    for (auto _ : state) {
        uint64_t c0 = statCpuNs(program.pid), s0 = threadsCpuNs(program.pid), t0 = clockNowNs();
        sleepMs(IDLE_SECONDS * 1000);
        uint64_t c1 = statCpuNs(program.pid), s1 = threadsCpuNs(program.pid), t1 = clockNowNs();
        run.idlePercent = 100.0 * (double)(c1 - c0) / (double)(t1 - t0);
        run.idlePercentThreads = s1 >= s0 ? 100.0 * (double)(s1 - s0) / (double)(t1 - t0) : 0;
        state.SetIterationTime((double)(t1 - t0) / 1e9);
    }
    run.memory = measureMemory(program.pid, linked, inst.exe());
    std::string finalLog = readFile(inst.log());
    run.rendererMemory = logRest(finalLog, "renderer: memory ");
    run.rendererIdleMemory = logRest(finalLog, "renderer: memory when first idle: ");
    run.alive = backgroundPoll(&program) == 0;
    backgroundKill(&program);
    service.stop();
    compositorStop(&weston);
    return run;
}

void setRunCounters(benchmark::State& state, const LauncherRun& run, std::string label) {
    state.counters["first_shown_ms"] = run.shownMs;
    state.counters["idle_cpu_percent"] = run.idlePercent;
    state.counters["idle_cpu_threads_percent"] = run.idlePercentThreads;
    state.counters["idle_cpu_target"] = IDLE_TARGET_PERCENT;
    state.counters["rss_mb"] = run.memory.totalMb;
    state.counters["heap_mb"] = run.memory.heapMb;
    state.counters["own_blocks_mb"] = run.memory.ownBlocksMb;
    state.counters["window_buffers_mb"] = run.memory.framesMb;
    state.counters["stacks_mb"] = run.memory.ourStacksMb;
    label += std::string("; idle ") + (run.idlePercent < IDLE_TARGET_PERCENT ? "below" : "above") + " 1 %";
    if (!run.settled) label += "; start-up never calmed down";
    if (!run.alive) label += "; the launcher ended early";
    state.SetLabel(label);
}

void BM_LauncherStartIdleMemory(benchmark::State& state) {
    LauncherRun run = runLauncher(state, "talvo-bench-main-launcher", true);
    if (!run.error.empty()) {
        skipAll(state, run.error);
        return;
    }
    const Memory& mem = run.memory;
    state.counters["vulkan_frame_ms"] = run.vulkanMs;
    state.counters["verdict_ms"] = run.verdictMs;
    state.counters["driver_mb"] = mem.driverMb();
    state.counters["outside_driver_mb"] = mem.outsideMb();
    state.counters["outside_driver_target_mb"] = MEMORY_TARGET_MB;
    setRunCounters(state, run,
                   std::string(run.onCard ? "the card draws" : "the processor draws") + "; memory outside the driver " +
                       (mem.outsideMb() < MEMORY_TARGET_MB ? "below" : "above") + " 60 MB");
    fprintf(stderr,
            "main_launcher: exec to first frame shown %.0f ms, to first Vulkan frame %.0f ms, to verdict %.0f ms "
            "(%s) (no target)\n",
            run.shownMs, run.vulkanMs, run.verdictMs, run.onCard ? "the card draws" : "the processor draws");
    fprintf(stderr,
            "main_launcher: idle %.2f %% of one core over %d s (target below %.0f %%; %.2f %% by the live "
            "threads' own clocks)%s\n",
            run.idlePercent, IDLE_SECONDS, IDLE_TARGET_PERCENT, run.idlePercentThreads,
            run.settled ? "" : ", start-up never calmed down");
    fprintf(stderr,
            "main_launcher: resident %.1f MB after %d s idle; driver %.1f MB (libraries %.1f, shared images and "
            "shader cache %.1f, compiled shaders %.1f, its threads' stacks %.1f); outside it %.1f MB (target below "
            "%.0f MB), of which %.1f MB anonymous memory whose owner the mappings do not tell (the driver's images "
            "and its compiler's heap among it)\n",
            mem.totalMb, IDLE_SECONDS, mem.driverMb(), mem.libsMb, mem.sharedMb, mem.jitMb, mem.stacksMb,
            mem.outsideMb(), MEMORY_TARGET_MB, mem.anonMb);
    printParts(run.onCard ? "the card draws, outside the driver" : "the processor draws, outside the driver", run,
               mem.outsideMb(), MEMORY_TARGET_MB);
}

BENCHMARK(BM_LauncherStartIdleMemory)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The peer of the figures above: the same launcher with no Vulkan driver to
// load, drawn by the processor for good. Its resident memory is the
// launcher's own with nothing of a driver in it (but with the processor's
// frame buffers, which the card path frees).
void BM_LauncherIdleMemoryNoDriver(benchmark::State& state) {
    LauncherRun run = runLauncher(state, "talvo-bench-main-launcher-nodrv", false);
    if (!run.error.empty()) {
        skipAll(state, run.error);
        return;
    }
    setRunCounters(state, run, "the processor draws, no driver loaded");
    fprintf(stderr,
            "main_launcher: without a driver: exec to first frame shown %.0f ms; idle %.2f %% of one core (%.2f %% "
            "by the live threads' own clocks); resident %.1f MB after %d s idle, %.1f MB of it in driver mappings\n",
            run.shownMs, run.idlePercent, run.idlePercentThreads, run.memory.totalMb, IDLE_SECONDS,
            run.memory.driverMb());
    printParts("the processor draws, no driver", run, run.memory.totalMb, NO_DRIVER_TARGET_MB);
}

BENCHMARK(BM_LauncherIdleMemoryNoDriver)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- the first card frame on a second start ----

constexpr double SECOND_START_TARGET_MS = 300.0;

// The figure after text in the first log line holding it ("... %.1f ms"),
// -1 when there is none.
double logFigure(const std::string& log, const char* text) {
    size_t at = log.find(text);
    double value = -1;
    if (at == std::string::npos || sscanf(log.c_str() + at + strlen(text), "%lf", &value) != 1) return -1;
    return value;
}

struct CardStart {
    double shownMs = -1, cardMs = -1, pipelinesMs = -1, cacheBytes = -1;
};

// One start of the installed launcher up to the renderer's verdict, from a
// fresh log; false when it never got there.
bool cardStart(const Installation& inst, const std::vector<std::string>& env, CardStart* out, std::string* error) {
    unlink(inst.log().c_str());
    BackgroundProgram program;
    double execMs = realtimeMs();
    bool started = backgroundStart(&program, {inst.exe()}, env, inst.root.path + "/stdout.txt");
    std::string log;
    for (int waited = 0; started && waited < START_TIMEOUT_MS; waited += 10) {
        if (backgroundPoll(&program)) break;
        log = readFile(inst.log());
        if (log.find("renderer: verdict") != std::string::npos) break;
        sleepMs(10);
    }
    if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
    double shown = logStampMs(log, "wayland: window first shown");
    double card = logStampMs(log, "vulkan: frame presented");
    if (shown < 0 || card < 0) {
        *error = "the launcher showed no card frame: " + log;
        return false;
    }
    out->shownMs = shown - execMs;
    out->cardMs = card - execMs;
    out->pipelinesMs = logFigure(log, "vulkan: pipelines ");
    out->cacheBytes = logFigure(log, "vulkan: pipeline cache saved (");
    return true;
}

// Exec to the first frame Vulkan presented, on the second start of one
// installation: the first start left its pipeline cache (and the driver's
// own shader cache under the same home) behind.
void BM_LauncherSecondStartCardFrame(benchmark::State& state) {
    WaylandCompositor weston;
    if (!compositorStartWeston(&weston, "talvo-bench-main-launcher-second")) {
        skipAll(state, "weston did not start");
        return;
    }
    Installation inst;
    Standin service;
    if (!inst.make() || !service.start({"--account", "benchtoken=7", "--sync"})) {
        compositorStop(&weston);
        skipAll(state, "no installation or no stand-in service");
        return;
    }
    inst.signIn("benchtoken", 7, "Testaaja");
    std::vector<std::string> env = compositorEnv(&weston);
    std::string r = inst.root.path;
    for (const std::string& e : std::vector<std::string>{
             "HOME=" + r + "/home", "XDG_CONFIG_HOME=" + r + "/config", "XDG_DATA_HOME=" + r + "/data",
             "XDG_STATE_HOME=" + r + "/state", "RUVVA_SERVICE_ORIGIN=" + service.origin,
             "RUVVA_FILES_ORIGIN=" + service.origin + "/files", "RUVVA_MIRROR_ORIGIN=" + service.origin + "/mirror",
             "RUVVA_STUN_SERVERS=127.0.0.1:9,127.0.0.1:9"})
        env.push_back(e);
    CardStart first, second;
    std::string error;
    bool ok = cardStart(inst, env, &first, &error);
    // What the driver keeps of its own compiled shaders for the next start.
    RunResult du = runProgram({"/usr/bin/du", "-sb", r + "/home/.cache"});
    double driverCacheBytes = -1;
    if (du.status == 0) sscanf(du.out.c_str(), "%lf", &driverCacheBytes);
    for (auto _ : state) {
        ok = ok && cardStart(inst, env, &second, &error);
        state.SetIterationTime(ok ? second.cardMs / 1e3 : 0);
    }
    service.stop();
    compositorStop(&weston);
    if (!ok) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["first_start_card_ms"] = first.cardMs;
    state.counters["second_start_card_ms"] = second.cardMs;
    state.counters["second_start_pipelines_ms"] = second.pipelinesMs;
    state.counters["second_start_shown_ms"] = second.shownMs;
    state.counters["target_ms"] = SECOND_START_TARGET_MS;
    state.SetLabel(second.cardMs < SECOND_START_TARGET_MS ? "below the target" : "above the target");
    fprintf(stderr,
            "main_launcher: exec to the first card frame on a second start: ours %.0f ms, target below %.0f ms "
            "(pipelines %.1f ms; first start %.0f ms, pipelines %.1f ms; pipeline cache saved %s; the driver's "
            "shader cache %.0f bytes; the processor's frame at %.0f ms, %s)\n",
            second.cardMs, SECOND_START_TARGET_MS, second.pipelinesMs, first.cardMs, first.pipelinesMs,
            first.cacheBytes < 0 ? "never (the driver gave no data)" : std::to_string((long long)first.cacheBytes).c_str(),
            driverCacheBytes, second.shownMs, second.shownMs < second.cardMs ? "first" : "not first");
}

BENCHMARK(BM_LauncherSecondStartCardFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the main window's frame ----

uint64_t cpuClockNs(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// The generated catalogue made live, every game in the library, one in
// INSTALLED_EVERY installed, and a saved login read: what start-up and the
// first sync leave behind for a big library.
bool fillLauncher(const TempDir& dir) {
    EnvGuard env;
    env.set("RUVVA_FILES_ORIGIN", "https://files.example");
    std::string text = jsonCatalogDocument(FRAME_GAMES, 7);
    if (!catalogParseDocument(&g_catalog, text.data(), text.size())) return false;
    catalogSwap(&g_catalog);
    if (g_catalog.live.gameCount != (uint32_t)FRAME_GAMES) return false;
    for (uint32_t i = 0; i < g_catalog.live.gameCount; i++) {
        const CatalogGame& game = g_catalog.live.games[i];
        LibraryEntry entry = {};
        entry.id = game.id;
        snprintf(entry.title, sizeof entry.title, "%s", game.title);
        if (i % INSTALLED_EVERY == 0)
            snprintf(entry.folder, sizeof entry.folder, "%s/games/%d", dir.path.c_str(), game.id);
        if (!libraryEntryPut(&g_library, &entry)) return false;
    }
    std::string login = dir.file("account");
    writeFile(login, "benchtoken\n7\n0\nTestaaja\n\n0\n");
    chmod(login.c_str(), 0600);
    accountLoad(&g_account, login.c_str());
    return g_account.loggedIn != 0;
}

void BM_MainWindowLibrary4096(benchmark::State& state) {
    // The theme's font paths are relative to the program's folder.
    char previous[4096];
    if (!getcwd(previous, sizeof previous) || chdir(exeFolder().c_str()) != 0) {
        skipAll(state, "cannot enter the program's folder");
        return;
    }
    TempDir dir;
    launcherAppInit(&g_launcher);
    bool filled = fillLauncher(dir);
    {
        uitest::Harness h(FRAME_WIDTH, FRAME_HEIGHT);
        std::string theme = exeFolder() + "/themes/velvet2/theme.toml";
        if (!filled || !h.ctx || themeReload(h.ctx, theme.c_str()) != 1) {
            skipAll(state, "no catalogue, login, window or theme");
        } else {
            UiContext* ctx = h.ctx;
            pageSwitch(ctx, &g_launcher, PAGE_LIBRARY);
            // Fonts, glyphs and the backdrop mark (loaded or failed) settle
            // before timing.
            auto body = [](UiContext* c) { mainWindowFrame(c); };
            for (int i = 0; i < WARMUP_FRAMES_MAX; i++) {
                h.frame(body);
                if (i > 10 && !g_launcher.backdrop.running) break;
                if (g_launcher.backdrop.running) sleepMs(1);
            }
            if (!g_launcher.backdrop.texture) fprintf(stderr, "main_launcher: the frame has no backdrop mark\n");
            // The pointer walks down the list, a row a frame, and every frame
            // is drawn in full (as while the list scrolls).
            int frames = 0;
            uint64_t buildNs = 0;
            // Rows whose draws did not change are left in the buffer as they
            // were: how many tiles a frame, said with the figure.
            const SoftTarget* before = gpuSoftTarget(ctx->renderer->gpu);
            const int64_t tilesLeft0 = before ? before->tilesLeft : 0;
            uint64_t cpu0 = cpuClockNs(CLOCK_PROCESS_CPUTIME_ID);
            for (auto _ : state) {
                h.motion((int)(LIBRARY_COLUMN_START / 2), 130 + (frames % 12) * 58);
                h.advanceMs(17);
                contextRequestRedraw(ctx);
                rendererForceRedraw(ctx->renderer);
                if (!contextBegin(ctx)) continue;
                uint64_t b0 = cpuClockNs(CLOCK_THREAD_CPUTIME_ID);
                mainWindowFrame(ctx);
                buildNs += cpuClockNs(CLOCK_THREAD_CPUTIME_ID) - b0;
                contextFrameEnd(ctx);
                frames++;
            }
            uint64_t cpuNs = cpuClockNs(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
            SoftTarget* soft = gpuSoftTarget(ctx->renderer->gpu);
            double leftPerFrame = soft && frames ? (double)(soft->tilesLeft - tilesLeft0) / frames : 0;
            double cpuMs = frames ? (double)cpuNs / frames / 1e6 : 0;
            double buildMs = frames ? (double)buildNs / frames / 1e6 : 0;
            state.counters["games"] = g_launcher.libraryCount;
            state.counters["cpu_ms_per_frame"] = cpuMs;
            state.counters["build_cpu_ms"] = buildMs;
            state.counters["end_cpu_ms"] = cpuMs - buildMs;
            state.counters["target_ms"] = FRAME_TARGET_MS;
            state.SetLabel(cpuMs < FRAME_TARGET_MS ? "below the 4 ms target" : "above the 4 ms target");
            fprintf(stderr,
                    "main_launcher: library page %dx%d with %d games: ours %.2f ms processor time a frame, target "
                    "below %.0f ms (%.2f ms building it, %.2f ms ending it: drawing and presenting; %.1f tiles a "
                    "frame left as they were; over %d frames)\n",
                    FRAME_WIDTH, FRAME_HEIGHT, g_launcher.libraryCount, cpuMs, FRAME_TARGET_MS, buildMs,
                    cpuMs - buildMs, leftPerFrame, frames);
            state.counters["tiles_left_per_frame"] = leftPerFrame;
        }
        backdropMarkFree(&g_launcher.backdrop);
        fontSetFreeFor(h.ctx);
        // The views hold textures of this window's renderer: free them while
        // it lives, so the next run starts clean.
        launcherAppFree(&g_launcher);
    }
    accountFree(&g_account);
    libraryFree();
    catalogFree(&g_catalog);
    if (chdir(previous) != 0) fprintf(stderr, "main_launcher: cannot return to %s\n", previous);
}

BENCHMARK(BM_MainWindowLibrary4096)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
