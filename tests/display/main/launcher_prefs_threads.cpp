// The real launcher binary on a headless sway: while the preferences window
// is open the service pump waits (the sync that falls due meanwhile is not
// sent), and the first pass after the window closes sends it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_sway;

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnvironment({&g_sway}));

void sleepMs(int ms) { poll(nullptr, 0, ms); }

bool windowShown(const std::string& title) {
    RunResult tree = runProgram({"/usr/bin/swaymsg", "-s", compositorSwaySocket(&g_sway), "-t", "get_tree"}, {}, 20);
    return tree.status == 0 && tree.out.find("\"name\": \"" + title + "\"") != std::string::npos;
}

TEST(LauncherPrefs, TheServicePumpWaitsWhileThePreferencesWindowIsOpen) {
    LauncherInstall inst;
    ASSERT_TRUE(inst.make());
    inst.signIn("e2etoken", 7, "Testaaja");
    Standin service;
    ASSERT_TRUE(service.start({"--account", "e2etoken=7", "--sync"}));
    auto syncs = [&] {
        RunResult r = runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20);
        return countOf(r.out, "/launcher/sync");
    };
    // One virtual keyboard for the whole run, from before the launcher
    // starts: a window that sees the seat's last keyboard go lets go of it.
    BackgroundProgram keyboard, program;
    ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
    ASSERT_TRUE(inst.start(&program, &g_sway, service.origin));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (p->pid > 0 && backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopProgram{&program}, stopKeyboard{&keyboard};
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    // The first sync goes out at once; the next falls due a minute later.
    ASSERT_TRUE(waitFor(30000, [&] { return syncs() >= 1; }, 200));
    uint64_t firstSync = clockNowNs();
    ASSERT_EQ(syncs(), 1);

    // Ctrl+, opens the preferences.
    ASSERT_TRUE(retryUntil(
        20000, 2000,
        [&] { runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "comma", "-m", "ctrl"}, compositorEnv(&g_sway), 20); },
        [] { return windowShown("Asetukset"); }))
        << readFile(inst.log());

    // Well past the minute the sync stays unsent while the window is open.
    // This proves an absence: it waits out the launcher's own one-minute
    // clock (not its speed, so not scaled).
    while (clockNowNs() - firstSync < 75000000000ull) sleepMs(500);
    EXPECT_TRUE(windowShown("Asetukset"));
    EXPECT_EQ(syncs(), 1) << "the pump ran while the preferences were open";

    // Closed: the next pass of the pump sends the overdue sync.
    runProgram({"/usr/bin/swaymsg", "-s", compositorSwaySocket(&g_sway), "[title=\"Asetukset\"]", "kill"}, {}, 20);
    ASSERT_TRUE(waitFor(10000, [] { return !windowShown("Asetukset"); }, 200));
    EXPECT_TRUE(waitFor(15000, [&] { return syncs() >= 2; }, 200)) << readFile(inst.log());

    kill(program.pid, SIGTERM);
    EXPECT_TRUE(waitFor(20000, [&] { return backgroundPoll(&program) != 0; }, 200));
    EXPECT_EQ(program.status, 0) << readFile(inst.log());
}

}  // namespace
