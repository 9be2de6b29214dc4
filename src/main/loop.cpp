// The window loop: every open window gets its frame when one is due, the
// background step runs once per pass, and the main window's slow frames are
// counted. The loop never sleeps by itself: contextBegin waits until a frame
// of a window is due. After a quiet spell the renderer's and the allocator's
// spare memory goes back once. A pass is the steps of LOOP_PASSES in order.
#include <malloc.h>

#include <csignal>
#include <cstdio>

#include "chat/pump.h"
#include "views/chat_window.h"
#include "views/game_window.h"
#include "controls/preferences.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "gpu/gpu.h"
#include "images/images.h"
#include "install/install.h"
#include "main/launcher.h"
#include "base/store.h"
#include "main/service_pump.h"
#include "prefs/prefs.h"
#include "ui/context.h"
#include "extras/manual.h"
#include "update/update.h"
#include "views/update_window.h"
#include "views/app.h"
#include "views/windows.h"
#include "views/profile.h"

int frameStatsRecord(FrameStats* stats, uint64_t elapsedNs, uint64_t nowNs) {
    if (elapsedNs < SLOW_FRAME_NS) return 0;
    uint64_t ms = elapsedNs / 1000000u;
    stats->slowCount++;
    if (ms > stats->worstMs) stats->worstMs = ms;
    if (stats->lastReportNs == 0) {
        // The first slow frame is also counted in the first summary.
        LOGF(LOG_INFO, "main: a frame took %d ms", (int)ms);
        stats->lastReportNs = nowNs;
        return 1;
    }
    if (nowNs - stats->lastReportNs >= SLOW_REPORT_GAP_NS) {
        LOGF(LOG_INFO, "main: %llu slow frames in 5 s, worst %llu ms", (unsigned long long)stats->slowCount,
             (unsigned long long)stats->worstMs);
        stats->slowCount = 0;
        stats->worstMs = 0;
        stats->lastReportNs = nowNs;
        return 1;
    }
    return 0;
}

// The preferences window, run in place of the main window while it is open.
static void prefsWindowPass() {
    LauncherApp* launcher = &g_launcher;
    UiContext* ctx = launcher->prefsWindow;
    if (!ctx) return;
    preferencesResetConfirmed(&launcher->prefsPanel);
    if (!contextBegin(ctx)) {
        if (contextQuitRequested(ctx) || contextCloseRequested(ctx)) {
            prefsSave(g_stateStore);
            prefsWindowClose();
        }
        return;
    }
    int32_t flags = preferencesView(ctx, &launcher->prefsPanel, g_prefRows, PREF_ROWS);
    contextFrameEnd(ctx);
    if (flags & 1) prefsSave(g_stateStore);
    if (flags & 2) {
        prefsSave(g_stateStore);
        prefsWindowClose();
    }
}

// A desktop session that ends sends SIGTERM (a terminal SIGINT or SIGHUP):
// the loop ends and shutdown runs as when the window is closed.
static volatile sig_atomic_t g_stopSignal;

static void stopSignalCaught(int signal) { g_stopSignal = signal; }

void launcherStopSignalsCatch() {
    struct sigaction action = {};
    action.sa_handler = stopSignalCaught;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

// After this long without a frame the heap's free pages go back to the
// system: what a burst of work (a sync, pictures decoded by the workers, a
// page built once) freed stays resident otherwise.
constexpr uint64_t IDLE_TRIM_NS = 2000000000ull;

// What the rest of the pass does after one of its steps.
enum LoopNext : int32_t {
    LOOP_NEXT_STEP,  // the pass goes on with the next step
    LOOP_NEXT_PASS,  // the pass ends here; the loop tests appRunning again
    LOOP_END,        // the loop ends; shutdown follows
};

// What the loop keeps from pass to pass.
struct LoopRun {
    UiContext* main;
    FrameStats stats;
    bool firstFrameDrawn;
    uint64_t lastFrameNs;  // when the main window last drew
    bool trimmed;          // the quiet spell's memory went back already
};

static LoopNext stopSignalStep(LoopRun*) {
    if (!g_stopSignal) return LOOP_NEXT_STEP;
    LOGF(LOG_INFO, "main: signal %d, closing", (int)g_stopSignal);
    return LOOP_END;
}

static LoopNext frameCounterStep(LoopRun*) {
    g_frameCounter++;
    imagesLoopPass(&g_imageCache, g_frameCounter);
    return LOOP_NEXT_STEP;
}

static LoopNext chatPumpStep(LoopRun*) {
    chatPump();
    return LOOP_NEXT_STEP;
}

static LoopNext chatWindowStep(LoopRun*) {
    chatWindowPass();
    return LOOP_NEXT_STEP;
}

static LoopNext gameWindowStep(LoopRun*) {
    gameWindowFrame();
    return LOOP_NEXT_STEP;
}

static LoopNext profileWindowStep(LoopRun*) {
    profileFrame();
    return LOOP_NEXT_STEP;
}

static LoopNext manualWindowStep(LoopRun*) {
    manualFrame();
    return LOOP_NEXT_STEP;
}

// Once the update window has started the update helper, the loop ends here.
static LoopNext updateWindowStep(LoopRun*) {
    if (updateWindowIsOpen()) updateWindowFrame();
    return updateHelperStarted() ? LOOP_END : LOOP_NEXT_STEP;
}

// The modal windows: while the remove confirmation or the preferences are
// open, each open one gets its frame (the confirmation first, with a
// cleared play history carried out between them) and the main window and
// the pumps wait.
static LoopNext modalWindowsStep(LoopRun*) {
    if (!g_launcher.remove.ctx && !g_launcher.prefsWindow) return LOOP_NEXT_STEP;
    if (g_launcher.remove.ctx) removeWindowPass();
    playHistoryClearIfAsked();
    if (g_launcher.prefsWindow) prefsWindowPass();
    return LOOP_NEXT_PASS;
}

// The main window's frame runs the install and service pumps; without a due
// frame the service pump runs by itself, and a quiet spell gives memory back.
static LoopNext mainWindowStep(LoopRun* run) {
    UiContext* main = run->main;
    if (contextBegin(main)) {
        uint64_t t0 = clockNowNs();
        mainWindowFrame(main);
        contextFrameEnd(main);
        if (gpuLost(contextRenderer(main))) {
            LOGF(LOG_ERROR, "main: the renderer is lost; closing");
            return LOOP_END;
        }
        if (!run->firstFrameDrawn) {
            run->firstFrameDrawn = true;
            updateMarkStarted();
        }
        uint64_t now = clockNowNs();
        frameStatsRecord(&run->stats, now - t0, now);
        run->lastFrameNs = now;
        run->trimmed = false;
        return LOOP_NEXT_STEP;
    }
    if (contextQuitRequested(main)) return LOOP_END;
    servicePump(main);
    if (!run->trimmed && clockNowNs() - run->lastFrameNs >= IDLE_TRIM_NS) {
        gpuIdle(contextRenderer(main));
        malloc_trim(0);
        run->trimmed = true;
    }
    return LOOP_NEXT_STEP;
}

struct LoopPass {
    const char* name;
    LoopNext (*run)(LoopRun* run);
};

// One pass of the loop, in order. The modal windows come after every other
// window and before the main window, so that only the main window and its
// pumps wait while one is open.
static const LoopPass LOOP_PASSES[] = {
    {"stop signal", stopSignalStep},
    {"frame counter", frameCounterStep},
    {"chat pump", chatPumpStep},
    {"chat window", chatWindowStep},
    {"profile window", profileWindowStep},
    {"manual window", manualWindowStep},
    {"game window", gameWindowStep},
    {"update window", updateWindowStep},
    {"modal windows", modalWindowsStep},
    {"main window", mainWindowStep},
};

void launcherLoop() {
    LoopRun run = {};
    run.main = g_mainWindow;
    run.lastFrameNs = clockNowNs();
    while (appRunning(&g_app)) {
        for (const LoopPass& pass : LOOP_PASSES) {
            LoopNext next = pass.run(&run);
            if (next == LOOP_END) return;
            if (next == LOOP_NEXT_PASS) break;
        }
    }
}
