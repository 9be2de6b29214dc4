// The real launcher binary on a headless sway while its service comes and
// goes: started with nothing listening it keeps a usable window with the
// failure text in the library column, takes the games when the service
// appears, keeps drawing and switching pages when the service stops half-way,
// and takes changes again once it is back.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <cstdlib>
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

double regionDistance(const Picture& a, const Picture& b, int x, int y, int w, int h) {
    double p[3], q[3];
    a.mean(x, y, w, h, p);
    b.mean(x, y, w, h, q);
    return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
}

// Waits (bounded) until the launcher's log holds `what` at least n times.
bool waitForCount(const LauncherInstall& inst, const std::string& what, int n, int ms) {
    return waitFor(ms, [&] { return countOf(readFile(inst.log()), what) >= n; }, 200);
}

// A game whose download lies under the files origin the launcher is given.
std::string record(const std::string& origin, int id, const std::string& title) {
    return "{\"id\":" + std::to_string(id) + ",\"title\":\"" + title + "\",\"changed\":" +
           std::to_string(1700000000 + id) + ",\"download_links\":[{\"url\":\"" + origin + "/files/VNT/DOS/" +
           std::to_string(id) + "/\"}]}";
}

std::string catalogueDocument(const std::string& origin) {
    std::string data;
    const char* titles[] = {"Aavikkoajo", "Bittiluola", "Corsair", "Droidi", "Elohiiri", "Fysiikkapeli"};
    for (int i = 0; i < 6; i++) data += (i ? "," : "") + record(origin, i + 1, titles[i]);
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[1,2,3,4,5,6],"
           "\"windows\":[]},\"terms\":[],\"data\":[" + data + "]}";
}

TEST(LauncherOffline, KeepsItsWindowWhileTheServiceIsAwayAndRecovers) {
    LauncherInstall inst;
    ASSERT_TRUE(inst.make());
    inst.signIn("e2etoken", 7, "Testaaja");
    // A port with nothing behind it yet: the stand-in's own, once it ended.
    Standin service;
    ASSERT_TRUE(service.start({"--sync"}));
    int port = service.port;
    std::string origin = service.origin;
    service.stop();
    std::string document = inst.root.file("catalogue.json");
    ASSERT_TRUE(writeFile(document, catalogueDocument(origin)));
    std::vector<std::string> serviceArgs = {"--port", std::to_string(port), "--sync", "--sync-catalog", document,
                                            "--account", "e2etoken=7"};

    // One virtual keyboard for the whole run, from before the launcher
    // starts: a window that sees the seat's last keyboard go lets go of it.
    BackgroundProgram keyboard;
    ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
    BackgroundProgram program;
    ASSERT_TRUE(inst.start(&program, &g_sway, origin));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (p->pid > 0 && backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopProgram{&program}, stopKeyboard{&keyboard};
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());

    // No answer: the check fails at once and the library column says so in
    // a window that is drawn and answers.
    ASSERT_TRUE(inst.waitForLog("sync: the check failed: no connection", 30000)) << readFile(inst.log());
    Picture home;
    bool drawn = waitFor(30000, [&] {
        if (!compositorScreenshot(&g_sway, inst.root.file("home.png"), &home)) return false;
        double bar[3], page[3];
        home.mean(0, 4, home.w, 50, bar);
        home.mean(0, 200, home.w, 200, page);
        return std::abs(bar[0] - page[0]) + std::abs(bar[1] - page[1]) + std::abs(bar[2] - page[2]) > 2;
    });
    ASSERT_TRUE(drawn) << readFile(inst.log());
    // Ctrl+3, once the home page is at rest: the library page, whose column
    // tells why it has no games.
    ASSERT_TRUE(compositorSettledPicture(&g_sway, inst.root.file("home.png"), &home)) << readFile(inst.log());
    runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(&g_sway), 20);
    Picture failed, last;
    bool settled = waitFor(
        30000,
        [&] {
            if (!compositorScreenshot(&g_sway, inst.root.file("failed.png"), &failed)) return false;
            bool same = regionDistance(home, failed, 0, 0, 640, 100) > 0.3 && !last.rgb.empty() &&
                        last.rgb == failed.rgb;
            last = failed;
            return same;
        },
        150);
    ASSERT_TRUE(settled) << "the library page is shown";

    // The service appears: the next check (a minute after the last) brings
    // the games, and the failure text goes.
    ASSERT_TRUE(service.start(serviceArgs)) << "stand-in on port " << port;
    ASSERT_TRUE(inst.waitForLog("catalog: 6 games", 100000)) << readFile(inst.log());
    Picture listed;
    bool changed = waitFor(30000, [&] {
        return compositorScreenshot(&g_sway, inst.root.file("listed.png"), &listed) &&
               failed.changedPixels(listed, 0, 110, 280, 100) > 200;
    });
    EXPECT_TRUE(changed) << "the failure text gives way to the library";

    // Stopped half-way: the check fails again, and the window goes on
    // drawing: Ctrl+2 still switches to the browse page.
    service.stop();
    ASSERT_TRUE(waitForCount(inst, "sync: the check failed: no connection", 2, 100000)) << readFile(inst.log());
    runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "2", "-m", "ctrl"}, compositorEnv(&g_sway), 20);
    Picture browse;
    bool switched = waitFor(30000, [&] {
        return compositorScreenshot(&g_sway, inst.root.file("browse.png"), &browse) &&
               listed.changedPixels(browse, 100, 24, 600, 70) > 100;
    });
    EXPECT_TRUE(switched) << "the page switched while the service was away";
    EXPECT_EQ(backgroundPoll(&program), 0) << "still running";

    // Back again with one game more: the next check takes it.
    ASSERT_TRUE(service.start(serviceArgs));
    RunResult edit = runProgram({"/usr/bin/curl", "-s", "-X", "POST", "--data-binary",
                                 "{\"games\":[" + record(origin, 7, "Gallialainen") + "]}", service.origin + "/test/sync"},
                                {}, 20);
    ASSERT_EQ(edit.status, 0) << edit.err;
    ASSERT_TRUE(inst.waitForLog("catalog: 7 games", 100000)) << readFile(inst.log());

    kill(program.pid, SIGTERM);
    waitFor(20000, [&] { return backgroundPoll(&program) != 0; }, 50);
    EXPECT_EQ(program.status, 0) << readFile(inst.log());
    service.stop();
}

}  // namespace
