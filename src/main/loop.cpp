// The window loop: every open window gets its frame when one is due, the
// background step runs once per pass, and the main window's slow frames are
// counted. The loop never sleeps by itself: contextBegin waits until a frame
// of a window is due. After a quiet spell the renderer's and the allocator's
// spare memory goes back once.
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
#include "ui/manual.h"
#include "update/update.h"
#include "update/window.h"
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

void launcherLoop() {
    UiContext* main = g_mainWindow;
    FrameStats stats = {};
    bool firstFrameDrawn = false;
    uint64_t lastFrameNs = clockNowNs();
    bool trimmed = false;
    while (appRunning(&g_app)) {
        if (g_stopSignal) {
            LOGF(LOG_INFO, "main: signal %d, closing", (int)g_stopSignal);
            break;
        }
        g_frameCounter++;
        imagesLoopPass(&g_imageCache, g_frameCounter);
        chatPump();
        chatWindowPass();
        gameWindowFrame();
        profileFrame();
        manualFrame();

        // The update window; once it has started the update helper, the
        // loop ends here and shutdown follows.
        if (updateWindowIsOpen()) updateWindowFrame();
        if (updateHelperStarted()) break;

        if (g_launcher.remove.ctx) {
            removeWindowPass();
            continue;  // the confirmation is modal: the main window and the pumps wait
        }
        if (g_launcher.prefsWindow) {
            playHistoryClearIfAsked();
            prefsWindowPass();
            continue;  // neither the main window nor the pumps run meanwhile
        }

        if (contextBegin(main)) {
            uint64_t t0 = clockNowNs();
            mainWindowFrame(main);
            contextFrameEnd(main);
            if (gpuLost(contextRenderer(main))) {
                LOGF(LOG_ERROR, "main: the renderer is lost; closing");
                break;
            }
            if (!firstFrameDrawn) {
                firstFrameDrawn = true;
                updateMarkStarted();
            }
            uint64_t now = clockNowNs();
            frameStatsRecord(&stats, now - t0, now);
            lastFrameNs = now;
            trimmed = false;
        } else {
            if (contextQuitRequested(main)) break;
            servicePump(main);
            if (!trimmed && clockNowNs() - lastFrameNs >= IDLE_TRIM_NS) {
                gpuIdle(contextRenderer(main));
                malloc_trim(0);
                trimmed = true;
            }
        }
    }
}
