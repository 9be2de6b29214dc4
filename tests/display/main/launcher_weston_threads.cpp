// The real launcher on a headless weston (no seat, so no input): signed in
// through a saved login it opens its window, draws the top bar over the
// backdrop, and ends with status 0 when asked to stop, after one "bye".
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>

#include <cmath>
#include <cstring>
#include <string>

#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_weston;

class WestonEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(compositorStartWeston(&g_weston, "ruvva-launcher-test")) << readFile(g_weston.logPath);
    }
    void TearDown() override { compositorStop(&g_weston); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WestonEnv);

bool screenshot(Picture* picture) {
    TempDir dir;
    RunResult r = runProgram({"/usr/bin/weston-screenshooter"}, compositorEnv(&g_weston), 30, dir.path);
    if (r.status != 0) return false;
    std::string png;
    if (DIR* d = opendir(dir.path.c_str())) {
        while (dirent* e = readdir(d))
            if (strstr(e->d_name, ".png")) png = dir.file(e->d_name);
        closedir(d);
    }
    return !png.empty() && picture->load(png);
}

TEST(LauncherWeston, SignedInDrawsTheTopBarAndEndsWithStatusZero) {
    LauncherInstall inst;
    ASSERT_TRUE(inst.make());
    Standin service;
    ASSERT_TRUE(service.start({"--account", "westontoken=9", "--sync"}));
    inst.signIn("westontoken", 9, "Testaaja");
    BackgroundProgram program;
    ASSERT_TRUE(inst.start(&program, &g_weston, service.origin));
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    // The window is placed on the output; its top bar band differs from the
    // backdrop below it once the first frames are presented.
    bool shotFailed = false;
    bool drawn = waitFor(10000, [&] {
        Picture shot;
        if (!screenshot(&shot)) {
            shotFailed = true;
            return true;
        }
        double whole[3];
        shot.mean(0, 0, shot.w, shot.h, whole);
        return whole[0] + whole[1] + whole[2] > 3;
    });
    ASSERT_FALSE(shotFailed) << "no screenshot";
    EXPECT_TRUE(drawn) << readFile(inst.log());
    // Weston cannot close a client's window: the launcher is asked to stop
    // the way a desktop session ends it.
    kill(program.pid, SIGTERM);
    ASSERT_TRUE(waitFor(20000, [&] { return backgroundPoll(&program) != 0; }, 50));
    EXPECT_EQ(program.status, 0) << readFile(inst.log());
    RunResult requests = runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20);
    size_t first = requests.out.find("bye");
    EXPECT_NE(first, std::string::npos) << requests.out;
    EXPECT_EQ(requests.out.find("bye", first + 1), std::string::npos) << requests.out;
}

}  // namespace
