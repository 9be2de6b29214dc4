// The real launcher on a headless sway against the stand-in service: the
// library page's people column lists the players the service reports
// online (the own entry left out, text 144 while nobody else is there),
// and the top bar's right end (avatar and name block) is drawn.
#include <gtest/gtest.h>

#include <poll.h>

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

class SwayEnv : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(compositorStartSway(&g_sway)) << readFile(g_sway.logPath); }
    void TearDown() override { compositorStop(&g_sway); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnv);

void sleepMs(int ms) { poll(nullptr, 0, ms); }

bool screenshot(const std::string& png, Picture* out) {
    RunResult r = runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30);
    return r.status == 0 && out->load(png);
}

// Pixels of a region that differ clearly between two pictures.
int changedIn(const Picture& a, const Picture& b, int x0, int y0, int w, int h) {
    if (a.w != b.w || a.h != b.h) return w * h;
    int n = 0;
    for (int y = y0; y < y0 + h && y < a.h; y++)
        for (int x = x0; x < x0 + w && x < a.w; x++) {
            const unsigned char* p = &a.rgb[(size_t)(y * a.w + x) * 3];
            const unsigned char* q = &b.rgb[(size_t)(y * b.w + x) * 3];
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 48) n++;
        }
    return n;
}

// Waits (bounded) for two alike pictures in a row.
bool settled(const std::string& png, Picture* out) {
    Picture last;
    for (int i = 0; i < 100; i++) {
        sleepMs(150);
        Picture now;
        if (!screenshot(png, &now)) return false;
        if (!last.rgb.empty() && changedIn(last, now, 0, 0, now.w, now.h) == 0) {
            *out = now;
            return true;
        }
        last = now;
    }
    return false;
}

bool syncEdit(const Standin& s, const std::string& json) {
    return runProgram({"/usr/bin/curl", "-s", "-f", "-X", "POST", "-d", json, s.origin + "/test/sync"}, {}, 20)
               .status == 0;
}

const char* kSelf = R"({"user_id":7,"name":"Testaaja","status":"","game_id":0})";

struct TopBar : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    BackgroundProgram program;
    void SetUp() override {
        ASSERT_TRUE(inst.make());
        ASSERT_TRUE(service.start({"--account", "e2etoken=7", "--sync"})) << "stand-in";
        // Short poll intervals, so that a changed list arrives within seconds.
        ASSERT_TRUE(syncEdit(service, std::string(R"({"next":2,"online":[)") + kSelf + "]}"));
    }
    void TearDown() override {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        service.stop();
    }
};

TEST_F(TopBar, PeopleColumnListsThePlayersOnline) {
    // A virtual keyboard kept from before the start keeps the launcher's
    // keyboard bound for the whole test.
    BackgroundProgram keyboard;
    ASSERT_TRUE(backgroundStart(&keyboard, {"/usr/bin/wtype", "-s", "600000"}, compositorEnv(&g_sway),
                                inst.root.file("keyboard.txt")));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopKeyboard{&keyboard};
    inst.signIn("e2etoken", 7, "Testaaja");
    ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, inst.env(&g_sway, service.origin),
                                inst.root.file("stdout.txt")));
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    // The first sync's answer is in (it redraws the pages) and the renderer
    // has settled on its path (the two draw text a little differently)
    // before the pictures that are compared.
    ASSERT_TRUE(inst.waitForLog("catalog: ", 30000)) << readFile(inst.log());
    ASSERT_TRUE(inst.waitForLog("renderer: verdict", 60000)) << readFile(inst.log());
    Picture home;
    ASSERT_TRUE(settled(inst.root.file("home.png"), &home)) << readFile(inst.log());
    // Ctrl+3: the library page with the people column, whose caption band
    // changes the right end of the page's top.
    Picture alone;
    bool library = false;
    for (int i = 0; i < 5 && !library; i++) {
        ASSERT_EQ(runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(&g_sway), 20)
                      .status,
                  0);
        ASSERT_TRUE(settled(inst.root.file("alone.png"), &alone)) << readFile(inst.log());
        library = changedIn(home, alone, 0, 80, alone.w, 40) > 100;
    }
    ASSERT_TRUE(library) << readFile(inst.log());
    int w = alone.w;
    // The avatar and the name block stand out of the bar's right end.
    double avatar[3], bar[3];
    alone.mean(w - 60, 20, 40, 40, avatar);
    alone.mean(w / 2, 20, 40, 40, bar);
    EXPECT_GT(std::abs(avatar[0] - bar[0]) + std::abs(avatar[1] - bar[1]) + std::abs(avatar[2] - bar[2]), 3);

    ASSERT_TRUE(syncEdit(service, std::string(R"({"online":[)") + kSelf +
                                      R"(,{"user_id":8,"name":"Maija","status":"away","game_id":0},)"
                                      R"({"user_id":9,"name":"Kalle","status":"busy","game_id":0}]})"));
    // The rows replace text 144 near the column's top.
    bool listed = false;
    Picture people;
    for (int i = 0; i < 100 && !listed; i++) {
        sleepMs(200);
        ASSERT_TRUE(screenshot(inst.root.file("people.png"), &people));
        listed = changedIn(alone, people, w - 270, 110, 260, 160) > 200;
    }
    EXPECT_TRUE(listed) << readFile(inst.log());
    // The rest of the window is as it was: only the column changed.
    EXPECT_LT(changedIn(alone, people, 0, 110, w - 300, 300), 50);
    std::string requests =
        runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out;
    EXPECT_NE(requests.find("/launcher/sync"), std::string::npos);
}

}  // namespace
