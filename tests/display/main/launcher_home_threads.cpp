// The real launcher on a headless sway against the stand-in service over
// HTTPS with a generated catalogue of 4,096 games: the home page shows the
// carousel's picture and, further down, rows of covers; a typed search with
// Enter opens the game page; the browse tab shows the category grid and a
// tile opens that category's game list.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_clients.h"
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

double difference(const Picture& a, const Picture& b, int x, int y, int w, int h) {
    double m[3], n[3];
    a.mean(x, y, w, h, m);
    b.mean(x, y, w, h, n);
    return std::abs(m[0] - n[0]) + std::abs(m[1] - n[1]) + std::abs(m[2] - n[2]);
}

double brightness(const Picture& p, int x, int y, int w, int h) {
    double m[3];
    p.mean(x, y, w, h, m);
    return m[0] + m[1] + m[2];
}

struct LauncherHome : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    TestCerts certs;
    BackgroundProgram program, keyboard;
    TestInputClient input;
    Picture shot;
    int width = 0, height = 0;

    void SetUp() override {
        ASSERT_TRUE(inst.make());
        ASSERT_TRUE(certs.make(inst.root.path));
        std::string out = inst.root.path + "/catalogue";
        ASSERT_TRUE(service.start({"--sync", "--root", out + "/files", "--account", "e2etoken=7"}, certs.certFile,
                                  certs.keyFile));
        RunResult made = runProgram(
            {"/usr/bin/python3", std::string(RUVVA_SUPPORT_DIR) + "/home_catalog.py", out, service.origin, "4096"}, {},
            120);
        ASSERT_EQ(made.status, 0) << made.out;
        RunResult posted = runProgram({"/usr/bin/curl", "-s", "--cacert", certs.caFile, "-X", "POST", "--data-binary",
                                       "@" + out + "/edit.json", service.origin + "/test/sync"},
                                      {}, 60);
        ASSERT_EQ(posted.status, 0) << posted.out;
        inst.signIn("e2etoken", 7, "Testaaja");
        // One keyboard and pointer for the whole test, from before the
        // launcher starts, so that its seat stays bound.
        setenv("XDG_RUNTIME_DIR", g_sway.runtimeDir.c_str(), 1);
        setenv("WAYLAND_DISPLAY", g_sway.display.c_str(), 1);
        ASSERT_TRUE(testInputOpen(&input));
        ASSERT_TRUE(backgroundStart(&keyboard, {"/usr/bin/wtype", "-s", "600000"}, compositorEnv(&g_sway),
                                    inst.root.file("keyboard.txt")));
        std::vector<std::string> env = inst.env(&g_sway, service.origin);
        env.push_back("RUVVA_CA_FILE=" + certs.caFile);
        ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, env, inst.root.file("stdout.txt")));
        ASSERT_TRUE(inst.waitForLog("catalog: 4096 games", 60000)) << readFile(inst.log());
    }
    void TearDown() override {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        if (keyboard.pid > 0 && backgroundPoll(&keyboard) == 0) backgroundKill(&keyboard);
        testInputClose(&input);
        service.stop();
    }
    bool take(const char* name) {
        RunResult r = runProgram({"/usr/bin/grim", inst.root.file(name)}, compositorEnv(&g_sway), 30);
        if (r.status != 0 || !shot.load(inst.root.file(name))) return false;
        width = shot.w;
        height = shot.h;
        return true;
    }
    // Takes pictures until cond holds on one (bounded, 20 s).
    template <typename F>
    bool waitFor(const char* name, F cond) {
        for (int i = 0; i < 100; i++) {
            if (take(name) && cond()) return true;
            sleepMs(200);
        }
        return false;
    }
    void moveTo(int x, int y) {
        testInputMoveTo(&input, (uint32_t)x, (uint32_t)y, (uint32_t)width, (uint32_t)height);
        sleepMs(100);
    }
    void click(int x, int y) {
        moveTo(x, y);
        testInputButton(&input, BTN_LEFT, 1);
        sleepMs(80);
        testInputButton(&input, BTN_LEFT, 0);
        sleepMs(200);
    }
    bool wtype(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/wtype"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, compositorEnv(&g_sway), 20).status == 0;
    }
};

TEST_F(LauncherHome, CarouselRowsSearchAndBrowse) {
    // The carousel's hero picture comes from the service: the hero's middle
    // turns from the dark placeholder to the slide's bright picture.
    ASSERT_TRUE(waitFor("home.png", [&] {
        int heroW = (width - 128) * 7 / 10;
        return brightness(shot, 64 + heroW / 4, 260, heroW / 2, 200) > 150;
    })) << readFile(inst.log());
    Picture home = shot;

    // Ctrl+F focuses the search; typing shows the results, Enter opens the
    // best one: the library tab becomes the current page.
    ASSERT_TRUE(wtype({"-M", "ctrl", "-k", "f", "-m", "ctrl"}));
    sleepMs(300);
    ASSERT_TRUE(wtype({"tähtisumu"}));
    Picture before;
    // The typed text shows in the field at the right end of the search row.
    ASSERT_TRUE(waitFor("search.png", [&] { return difference(home, shot, width - 64 - 420, 96, 420, 50) > 3; }));
    before = shot;
    ASSERT_TRUE(wtype({"-k", "Return"}));
    ASSERT_TRUE(waitFor("opened.png", [&] { return difference(before, shot, 300, 0, 200, 64) > 1.5; }))
        << "the tab band changes from the home tab to the library tab";

    // Rows of covers lie below the carousel: a few wheel notches bring them
    // into view, and their covers are drawn.
    ASSERT_TRUE(wtype({"-M", "ctrl", "-k", "1", "-m", "ctrl"}));
    ASSERT_TRUE(waitFor("back.png", [&] { return difference(home, shot, 100, 0, 200, 64) < 0.5; }));
    moveTo(width / 2, height - 80);
    testInputWheel(&input, 0, 6);
    ASSERT_TRUE(waitFor("rows.png", [&] { return difference(home, shot, 64, 100, width - 128, height - 200) > 20 && difference(home, shot, 100, 0, 200, 64) < 0.5; }))
        << readFile(inst.log());
    EXPECT_GT(brightness(shot, 64, 120, width - 128, height - 240), brightness(home, 0, 120, 60, height - 240))
        << "covers stand out from the page";

    // Ctrl+2: the category grid with its tiles.
    ASSERT_TRUE(wtype({"-M", "ctrl", "-k", "2", "-m", "ctrl"}));
    Picture opened = shot;
    moveTo(4, height - 4);
    ASSERT_TRUE(waitFor("grid.png", [&] { return difference(opened, shot, 64, 150, width - 128, 300) > 5; }));
    Picture grid = shot;
    // A tile of the first row opens its game list, whose covers differ from
    // the tiles' gradients.
    click(64 + 100, 100 + 56 + 64);
    ASSERT_TRUE(waitFor("list.png", [&] { return difference(grid, shot, 64, 200, width - 128, 300) > 10; }))
        << readFile(inst.log());
    moveTo(4, height - 4);
    take("list-still.png");
}

}  // namespace
