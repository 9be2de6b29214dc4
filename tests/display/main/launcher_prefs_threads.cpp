// The real launcher binary on a headless sway: while the preferences window
// is open the service pump waits (the sync that falls due meanwhile is not
// sent), and the first pass after the window closes sends it.
#include <gtest/gtest.h>

#include <dirent.h>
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

class SwayEnv : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(compositorStartSway(&g_sway)) << readFile(g_sway.logPath); }
    void TearDown() override { compositorStop(&g_sway); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnv);

void sleepMs(int ms) { poll(nullptr, 0, ms); }

std::string swaySocket() {
    std::string found;
    if (DIR* d = opendir(g_sway.runtimeDir.c_str())) {
        while (dirent* e = readdir(d))
            if (!strncmp(e->d_name, "sway-ipc.", 9)) found = g_sway.runtimeDir + "/" + e->d_name;
        closedir(d);
    }
    return found;
}

bool windowShown(const std::string& title) {
    RunResult tree = runProgram({"/usr/bin/swaymsg", "-s", swaySocket(), "-t", "get_tree"}, {}, 20);
    return tree.status == 0 && tree.out.find("\"name\": \"" + title + "\"") != std::string::npos;
}

template <typename Done>
bool waitFor(int ms, Done done) {
    uint64_t end = clockNowNs() + (uint64_t)ms * 1000000ull;
    while (clockNowNs() < end) {
        if (done()) return true;
        sleepMs(200);
    }
    return done();
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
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
    ASSERT_TRUE(backgroundStart(&keyboard, {"/usr/bin/wtype", "-s", "600000"}, compositorEnv(&g_sway),
                                inst.root.file("keyboard.txt")));
    ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, inst.env(&g_sway, service.origin),
                                inst.root.file("stdout.txt")));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (p->pid > 0 && backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopProgram{&program}, stopKeyboard{&keyboard};
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    // The first sync goes out at once; the next falls due a minute later.
    ASSERT_TRUE(waitFor(30000, [&] { return syncs() >= 1; }));
    uint64_t firstSync = clockNowNs();
    ASSERT_EQ(syncs(), 1);

    // Ctrl+, opens the preferences.
    ASSERT_TRUE(waitFor(20000, [&] {
        runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "comma", "-m", "ctrl"}, compositorEnv(&g_sway), 20);
        return waitFor(2000, [] { return windowShown("Asetukset"); });
    })) << readFile(inst.log());

    // Well past the minute the sync stays unsent while the window is open.
    while (clockNowNs() - firstSync < 75000000000ull) sleepMs(500);
    EXPECT_TRUE(windowShown("Asetukset"));
    EXPECT_EQ(syncs(), 1) << "the pump ran while the preferences were open";

    // Closed: the next pass of the pump sends the overdue sync.
    runProgram({"/usr/bin/swaymsg", "-s", swaySocket(), "[title=\"Asetukset\"]", "kill"}, {}, 20);
    ASSERT_TRUE(waitFor(10000, [] { return !windowShown("Asetukset"); }));
    EXPECT_TRUE(waitFor(15000, [&] { return syncs() >= 2; })) << readFile(inst.log());

    kill(program.pid, SIGTERM);
    EXPECT_TRUE(waitFor(20000, [&] { return backgroundPoll(&program) != 0; }));
    EXPECT_EQ(program.status, 0) << readFile(inst.log());
}

}  // namespace
