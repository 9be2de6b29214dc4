#pragma once
// The launcher's run: start-up in its fixed order, the window loop and
// shutdown. The records filled here live from start-up to shutdown; the
// components that open child windows or answer the service read them.
// Main thread only.
#include <cstddef>
#include <cstdint>

#include "account/account.h"
#include "ui/window_mgr.h"
#include "catalog/catalog.h"
#include "forum/forum.h"
#include "net/join_signal.h"

struct StateStore;
struct StateDoc;
struct UiContext;

constexpr size_t LAUNCHER_PATH_MAX = 1100;
constexpr int32_t MAIN_WINDOW_WIDTH = 1440;
constexpr int32_t MAIN_WINDOW_HEIGHT = 900;
constexpr int32_t MAIN_SHORTCUTS = 11;
constexpr uint64_t SLOW_FRAME_NS = 61000000ull;          // frames this long or longer are slow
constexpr uint64_t SLOW_REPORT_GAP_NS = 5000000001ull;   // a summary at most once per 5 s
constexpr uint64_t BYE_WAIT_NS = 1000000000ull;          // the leaving message waits this long

extern const char* const MAIN_WINDOW_TITLE;  // "VNT Ruvva Beta test"

// The records of the run (zeroed at start-up, freed at shutdown).
extern uint64_t g_frameCounter;   // bumped once per loop pass, never reset
// The executable's folder and the theme file every launcher window loads
// ("" when the default theme is used).
extern char g_exeFolder[LAUNCHER_PATH_MAX];
extern char g_themePath[LAUNCHER_PATH_MAX];

// The main window's key bindings, in the order the commands are numbered.
extern const uint32_t MAIN_SHORTCUT_TABLE[MAIN_SHORTCUTS][3];  // key, modifiers, command

// Start-up after the log is open: 0 when the launcher runs, 1 when no main
// window could be opened (nothing else has been started then).
int launcherStart(const char* exeFolder);
// The window loop; returns when the main window quits, the GPU is lost or the
// update helper was started.
void launcherLoop();
// SIGTERM, SIGINT and SIGHUP end the window loop (then shutdown runs).
void launcherStopSignalsCatch();
// Shutdown in its fixed order; main returns 0 after it.
void launcherShutdown();

// Slow-frame statistics of the main window, apart for tests.
struct FrameStats {
    uint64_t slowCount;
    uint64_t worstMs;
    uint64_t lastReportNs;  // 0: no report written yet
};
// Counts one drawn frame of elapsedNs that ended at nowNs; writes the log
// lines. Returns 1 when it wrote a line.
int frameStatsRecord(FrameStats* stats, uint64_t elapsedNs, uint64_t nowNs);
