#pragma once
// Real compositors for the display tests: headless weston (windows, frames,
// title bar, popups) and headless sway run as an unprivileged user (seat,
// server-side decorations, layer shell, clipboard). Each test program starts
// its own with its own runtime folder and stops it by its process id.
#include <string>
#include <sys/types.h>
#include <vector>

struct WaylandCompositor {
    pid_t pid = -1;
    std::string runtimeDir;  // XDG_RUNTIME_DIR for clients
    std::string display;     // socket name inside it
    std::string logPath;
};

// Starts weston headless and waits (bounded) until its socket answers.
bool compositorStartWeston(WaylandCompositor* c, const std::string& socketName);
// Starts sway headless as the test user (made when missing).
bool compositorStartSway(WaylandCompositor* c);
void compositorStop(WaylandCompositor* c);
// The IPC socket of a sway started here, for swaymsg -s; empty when none.
std::string compositorSwaySocket(const WaylandCompositor* c);
// Points this process's Wayland clients at the compositor.
void compositorExport(const WaylandCompositor* c);
// The environment entries for programs started against it.
std::vector<std::string> compositorEnv(const WaylandCompositor* c);

// A program running in the background; its output goes to outPath.
struct BackgroundProgram {
    pid_t pid = -1;
    int status = -1;
};
bool backgroundStart(BackgroundProgram* p, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::string& outPath, const std::string& cwd = "");
// 1 once it ended (status filled), 0 while it runs.
int backgroundPoll(BackgroundProgram* p);
void backgroundKill(BackgroundProgram* p);
