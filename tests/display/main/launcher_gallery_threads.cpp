// The real launcher on a headless sway against the stand-in service over
// HTTPS: a game page's picture strip shows the game's screenshots from the
// service, a click on one opens it in the picture viewer, Right and Left
// step through the list (wrapping at both ends) and Escape closes it.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <cmath>
#include <cstdlib>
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

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnvironment({&g_sway}));

// The top colours of the generated screenshots s0, s1 and s2
// (tests/support/home_catalog.py): each fades downwards to a quarter.
const int kShotTop[3][3] = {{230, 30, 30}, {153, 230, 30}, {30, 230, 183}};

bool near(const unsigned char* p, const int c[3], int tolerance) {
    return std::abs(p[0] - c[0]) <= tolerance && std::abs(p[1] - c[1]) <= tolerance &&
           std::abs(p[2] - c[2]) <= tolerance;
}

// A strip tile: a row run of a screenshot's top colour about a tile wide
// (198 pixels); a blurred backdrop of the same picture would be wider.
bool findTile(const Picture& p, int shot, int* x, int* y) {
    for (int j = 0; j < p.h; j++) {
        int run = 0;
        for (int i = 0; i <= p.w; i++) {
            bool in = i < p.w && near(&p.rgb[(size_t)(j * p.w + i) * 3], kShotTop[shot], 28);
            if (in) {
                run++;
                continue;
            }
            if (run >= 185 && run <= 205) {
                *x = i - run;
                *y = j;
                return true;
            }
            run = 0;
        }
    }
    return false;
}

// Which screenshot the viewer shows: down the window's middle, the first
// pixel of a screenshot's top colour is the picture's top edge (the rest of
// the window lies dimmed under the viewer); the band below it names the
// screenshot. -1 when no picture is shown large.
int viewerShows(const Picture& p) {
    for (int y = 30; y < p.h / 2; y++) {
        const unsigned char* c = &p.rgb[(size_t)(y * p.w + p.w / 2) * 3];
        int s = 0;
        while (s < 3 && !near(c, kShotTop[s], 40)) s++;
        if (s == 3) continue;
        double m[3];
        p.mean(p.w / 2 - 100, y + 2, 200, 12, m);
        const unsigned char band[3] = {(unsigned char)m[0], (unsigned char)m[1], (unsigned char)m[2]};
        // Wider than the game page's header picture: the viewer's.
        int x0 = p.w / 2, x1 = p.w / 2;
        while (x0 > 0 && near(&p.rgb[(size_t)((y + 2) * p.w + x0 - 1) * 3], kShotTop[s], 40)) x0--;
        while (x1 < p.w - 1 && near(&p.rgb[(size_t)((y + 2) * p.w + x1 + 1) * 3], kShotTop[s], 40)) x1++;
        if (x1 - x0 < p.w * 2 / 3) continue;
        return near(band, kShotTop[s], 40) ? s : -1;
    }
    return -1;
}

struct LauncherGallery : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    TestCerts certs;
    BackgroundProgram program, keyboard;
    TestInputClient input;
    Picture shot;

    void SetUp() override {
        ASSERT_TRUE(inst.make());
        ASSERT_TRUE(certs.make(inst.root.path));
        std::string out = inst.root.path + "/catalogue";
        ASSERT_TRUE(service.start({"--sync", "--root", out + "/files", "--account", "e2etoken=7"}, certs.certFile,
                                  certs.keyFile));
        RunResult made = runProgram(
            {"/usr/bin/python3", std::string(RUVVA_SUPPORT_DIR) + "/home_catalog.py", out, service.origin, "100"}, {},
            120);
        ASSERT_EQ(made.status, 0) << made.out;
        ASSERT_EQ(curl({"-X", "POST", "--data-binary", "@" + out + "/edit.json", service.origin + "/test/sync"}).status,
                  0);
        // The search below opens one of the three "Tähtisumu" games: each
        // has the same three screenshots, served by the stand-in itself.
        std::string shots;
        for (int s = 0; s < 3; s++)
            shots += std::string(s ? "," : "") + "\"" + service.origin + "/files/kuvat/s" + std::to_string(s) + ".png\"";
        std::string files = "{\"data\":{\"screenshots\":[" + shots + "],\"files\":[]}}";
        for (int id : {77, 78, 79})
            ASSERT_EQ(curl({"-X", "POST", "--data-binary", files, service.origin + "/test/pelit?id=" + std::to_string(id)})
                          .status,
                      0);
        inst.signIn("e2etoken", 7, "Testaaja");
        setenv("XDG_RUNTIME_DIR", g_sway.runtimeDir.c_str(), 1);
        setenv("WAYLAND_DISPLAY", g_sway.display.c_str(), 1);
        ASSERT_TRUE(testInputOpen(&input));
        ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
        std::vector<std::string> env = inst.env(&g_sway, service.origin);
        env.push_back("RUVVA_CA_FILE=" + certs.caFile);
        ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, env, inst.root.file("stdout.txt")));
        ASSERT_TRUE(inst.waitForLog("catalog: 100 games", 60000)) << readFile(inst.log());
        // The strip's places are compared before and after the viewer: both
        // pictures from the renderer that stays (a loaded machine can take
        // the first strip from the processor's and the last from the card's,
        // a pixel apart).
        ASSERT_TRUE(inst.waitForRenderer()) << readFile(inst.log());
    }
    void TearDown() override {
        // RUVVA_SHOT_KEEP=DIR keeps the pictures and logs for a look.
        if (const char* keep = getenv("RUVVA_SHOT_KEEP")) runProgram({"/bin/cp", "-r", inst.root.path, keep});
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        if (keyboard.pid > 0 && backgroundPoll(&keyboard) == 0) backgroundKill(&keyboard);
        testInputClose(&input);
        service.stop();
    }
    RunResult curl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-f", "--cacert", certs.caFile};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, {}, 60);
    }
    bool take(const char* name) {
        RunResult r = runProgram({"/usr/bin/grim", inst.root.file(name)}, compositorEnv(&g_sway), 30);
        return r.status == 0 && shot.load(inst.root.file(name));
    }
    // Takes pictures until cond holds on one (30 s, scaled for the build).
    template <typename F>
    bool waitFor(const char* name, F cond) {
        return ::waitFor(30000, [&] { return take(name) && cond(); }, 200);
    }
    // The pointer's motion, press and release reach the window in the order
    // sent, and the launcher takes a press or release no sooner than the
    // frame after the one before: no pause is needed between them. Each
    // click is followed by a wait for what it does.
    void moveTo(int x, int y) {
        testInputMoveTo(&input, (uint32_t)x, (uint32_t)y, (uint32_t)shot.w, (uint32_t)shot.h);
    }
    void click(int x, int y) {
        moveTo(x, y);
        testInputButton(&input, BTN_LEFT, 1);
        testInputButton(&input, BTN_LEFT, 0);
    }
    bool wtype(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/wtype"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, compositorEnv(&g_sway), 20).status == 0;
    }
};

TEST_F(LauncherGallery, StripOpensTheViewerWhichStepsAndCloses) {
    // Ctrl+F focuses the home page's search field (its border and caret
    // show it, at the right end of the search row); the text is typed only
    // then, and Return pressed once the field shows it.
    ASSERT_TRUE(take("home.png"));
    Picture home = shot;
    const int field[4] = {home.w - 64 - 420, 96, 420, 50};
    ASSERT_TRUE(wtype({"-M", "ctrl", "-k", "f", "-m", "ctrl"}));
    ASSERT_TRUE(waitFor("focused.png", [&] { return shot.changedPixels(home, field[0], field[1], field[2], field[3]) > 20; }))
        << readFile(inst.log());
    Picture focused = shot;
    ASSERT_TRUE(wtype({"tähtisumu"}));
    ASSERT_TRUE(waitFor("typed.png", [&] { return shot.changedPixels(focused, field[0], field[1], field[2], field[3]) > 60; }))
        << readFile(inst.log());
    ASSERT_TRUE(wtype({"-k", "Return"}));

    // The strip shows the three screenshots side by side, in order.
    int tile[3][2] = {};
    ASSERT_TRUE(waitFor("strip.png", [&] {
        return findTile(shot, 0, &tile[0][0], &tile[0][1]) && findTile(shot, 1, &tile[1][0], &tile[1][1]) &&
               findTile(shot, 2, &tile[2][0], &tile[2][1]);
    })) << readFile(inst.log());
    EXPECT_LT(tile[0][0], tile[1][0]);
    EXPECT_LT(tile[1][0], tile[2][0]);
    EXPECT_NEAR(tile[0][1], tile[2][1], 2) << "one row";
    EXPECT_EQ(viewerShows(shot), -1) << "no viewer yet";

    // A click on the middle one opens it large.
    click(tile[1][0] + 99, tile[1][1] + 62);
    ASSERT_TRUE(waitFor("viewer-1.png", [&] { return viewerShows(shot) == 1; })) << readFile(inst.log());
    moveTo(2, shot.h - 2);

    // Right, Right (wrapping to the first), Left (back to the last), Left.
    struct Step {
        const char* key;
        int shows;
        const char* png;
    };
    const Step steps[] = {{"Right", 2, "viewer-2.png"},
                          {"Right", 0, "viewer-3.png"},
                          {"Left", 2, "viewer-4.png"},
                          {"Left", 1, "viewer-5.png"}};
    for (const Step& s : steps) {
        ASSERT_TRUE(wtype({"-k", s.key}));
        ASSERT_TRUE(waitFor(s.png, [&] { return viewerShows(shot) == s.shows; }))
            << s.key << " should show screenshot " << s.shows << "\n"
            << readFile(inst.log());
    }

    // Escape closes the viewer: the page with its strip is back.
    ASSERT_TRUE(wtype({"-k", "Escape"}));
    ASSERT_TRUE(waitFor("closed.png", [&] {
        int x = 0, y = 0;
        return findTile(shot, 1, &x, &y) && x == tile[1][0] && y == tile[1][1];
    })) << readFile(inst.log());
    EXPECT_EQ(readFile(inst.log()).find("[ERROR]"), std::string::npos) << readFile(inst.log());
}

}  // namespace
