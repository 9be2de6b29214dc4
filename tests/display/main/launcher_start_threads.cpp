// The real launcher binary's start-up: without a desktop it cannot open its
// main window and ends with status 1 having started nothing else; on a
// headless weston the steps come in their order (the version line, the
// update check that starts the HTTP worker, the chat socket, then "started"
// before the first frame), and a signed-out start asks the service for no
// user.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <string>
#include <vector>

#include "core/boottrace.h"
#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_weston;

class WestonEnv : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(compositorStartWeston(&g_weston, "ruvva-start-test")) << readFile(g_weston.logPath); }
    void TearDown() override { compositorStop(&g_weston); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WestonEnv);

bool waitEnd(BackgroundProgram* p, int ms) {
    return waitFor(ms, [&] { return backgroundPoll(p) != 0; }, 50);
}

TEST(LauncherStart, WithoutADesktopItEndsWithStatusOneAndStartsNothingElse) {
    LauncherInstall inst;
    ASSERT_TRUE(inst.make());
    Standin service;
    ASSERT_TRUE(service.start({"--sync"}));
    std::vector<std::string> env = inst.env(&g_weston, service.origin);
    for (std::string& e : env)
        if (e.rfind("WAYLAND_DISPLAY=", 0) == 0) e = "WAYLAND_DISPLAY=ruvva-no-such-display";
    BackgroundProgram program;
    ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, env, inst.root.file("stdout.txt")));
    ASSERT_TRUE(waitEnd(&program, 30000));
    EXPECT_EQ(program.status, 1);
    std::string log = readFile(inst.log());
    EXPECT_NE(log.find("main: the main window could not be opened"), std::string::npos) << log;
    EXPECT_EQ(log.find("main: started"), std::string::npos) << log;
    EXPECT_EQ(log.find("update: checking"), std::string::npos) << "nothing after the window is started";
    RunResult seen = runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20);
    EXPECT_EQ(seen.out.find("/launcher/"), std::string::npos) << seen.out;
}

TEST(LauncherStart, TheStepsComeInTheirOrder) {
    LauncherInstall inst;
    ASSERT_TRUE(inst.make());
    Standin service;
    ASSERT_TRUE(service.start({"--sync"}));
    BackgroundProgram program;
    ASSERT_TRUE(inst.start(&program, &g_weston, service.origin));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (p->pid > 0 && backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stop{&program};
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    // The signed-out start's first sync names no user.
    std::string seen;
    waitFor(
        30000,
        [&] {
            seen = runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out;
            return seen.find("/launcher/sync") != std::string::npos;
        },
        100);
    ASSERT_NE(seen.find("/launcher/sync"), std::string::npos) << readFile(inst.log());
    EXPECT_EQ(seen.find("x-vnt-token"), std::string::npos) << seen;
    kill(program.pid, SIGTERM);
    ASSERT_TRUE(waitEnd(&program, 20000));
    EXPECT_EQ(program.status, 0);

    std::string log = readFile(inst.log());
    const char* steps[] = {"vnt-ruvva ", "update: checking", "main: started", "main: shut down"};
    size_t at = 0;
    for (const char* step : steps) {
        size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << " after byte " << at << "\n" << log;
        at = found;
    }
}

}  // namespace
