// The real launcher on a headless sway against the stand-in service over
// HTTPS with a generated catalogue of 4,096 games: the home page shows the
// carousel's picture and, further down, rows of covers; a typed search with
// Enter opens the game page; the browse tab shows the category grid and a
// tile opens that category's game list, whose player filter, order, hide
// chips and pages change what it shows and give it back.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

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

const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnvironment({&g_sway}));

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

// The current tab's underline in the tab band: the first row with a run of
// the theme's green at least 60 wide, left of the always-green beta tab.
// Its ends in x0, x1; false when none shows.
bool currentTab(const Picture& p, int* x0, int* x1) {
    auto green = [&](int x, int y) {
        const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
        return c[1] > 140 && c[1] > c[0] + 40 && c[1] > c[2] + 60;
    };
    for (int y = 60; y < 96 && y < p.h; y++)
        for (int x = 100, run = 0; x <= 680 && x < p.w; x++) {
            if (x < 680 && green(x, y)) {
                run++;
                continue;
            }
            if (run >= 60) {
                *x0 = x - run;
                *x1 = x - 1;
                return true;
            }
            run = 0;
        }
    return false;
}

// The theme's play paint (rv_play, #86CB5B to #6CAE45) at rest or hovered:
// the current filter button wears it.
bool playGreen(const unsigned char* p) {
    return p[0] >= 95 && p[0] <= 160 && p[1] >= 160 && p[1] <= 225 && p[2] >= 55 && p[2] <= 120 && p[1] > p[0] + 40;
}

struct Box {
    int x, y, w;
};

// Buttons in the play paint below y0: a row run of it at least 40 wide
// that is still the paint ten rows down at both ends (a tab's underline is
// not); each taken once, at its top row.
std::vector<Box> greenButtons(const Picture& p, int y0) {
    std::vector<Box> found;
    auto paint = [&](int i, int j) { return j < p.h && i >= 0 && i < p.w && playGreen(&p.rgb[(size_t)(j * p.w + i) * 3]); };
    for (int y = y0; y < p.h; y++)
        for (int x = 0, run = 0; x <= p.w; x++) {
            if (x < p.w && paint(x, y)) {
                run++;
                continue;
            }
            int x0 = x - run;
            if (run >= 40 && paint(x0 + 3, y + 10) && paint(x - 4, y + 10)) {
                bool seen = false;
                for (const Box& b : found) seen = seen || (std::abs(b.x - x0) <= 8 && y - b.y <= 40);
                if (!seen) found.push_back({x0, y, run});
            }
            run = 0;
        }
    return found;
}

struct LauncherHome : ::testing::Test {
    bool paging = false;  // the stored preferences: pages of 6 games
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
        if (paging)
            ASSERT_TRUE(writeFile(inst.root.path + "/config/vnt-ruvva/state.toml",
                                  "\"prefs.paging\" = 1\n\"prefs.page_size\" = 6\n"));
        // One keyboard and pointer for the whole test, from before the
        // launcher starts, so that its seat stays bound.
        setenv("XDG_RUNTIME_DIR", g_sway.runtimeDir.c_str(), 1);
        setenv("WAYLAND_DISPLAY", g_sway.display.c_str(), 1);
        ASSERT_TRUE(testInputOpen(&input));
        ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
        std::vector<std::string> env = inst.env(&g_sway, service.origin);
        env.push_back("RUVVA_CA_FILE=" + certs.caFile);
        ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, env, inst.root.file("stdout.txt")));
        ASSERT_TRUE(inst.waitForLog("catalog: 4096 games", 60000)) << readFile(inst.log());
        // Pictures are compared across the test: all of them from the
        // renderer that stays.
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
    bool take(const char* name) {
        RunResult r = runProgram({"/usr/bin/grim", inst.root.file(name)}, compositorEnv(&g_sway), 30);
        if (r.status != 0 || !shot.load(inst.root.file(name))) return false;
        width = shot.w;
        height = shot.h;
        return true;
    }
    // Takes pictures until cond holds on one (30 s, scaled for the build).
    template <typename F>
    bool waitFor(const char* name, F cond) {
        return ::waitFor(30000, [&] { return take(name) && cond(); }, 200);
    }
    // The home page with the carousel's hero picture in: the dark
    // placeholder's middle has turned to the slide's bright picture. The
    // home tab's underline in homeTab.
    bool waitForHome(int homeTab[2]) {
        return waitFor("home.png", [&] {
            int heroW = (width - 128) * 7 / 10;
            return brightness(shot, 64 + heroW / 4, 260, heroW / 2, 200) > 150 &&
                   currentTab(shot, &homeTab[0], &homeTab[1]);
        });
    }
    // The category grid: the current tab's underline right of the home
    // tab's (Ctrl+2 handled and drawn, so a click meets the grid, not the
    // page before it), and the tiles where before had other things.
    bool waitForGrid(const Picture& before, const int homeTab[2]) {
        return waitFor("grid.png", [&] {
            int x0 = 0, x1 = 0;
            return currentTab(shot, &x0, &x1) && x0 > homeTab[1] &&
                   difference(before, shot, 64, 150, width - 128, 300) > 5;
        });
    }
    // The pointer's motion, press and release reach the window in the order
    // sent, and the launcher takes a press or release no sooner than the
    // frame after the one before: no pause is needed between them. Each
    // click is followed by a wait for what it does.
    void moveTo(int x, int y) {
        testInputMoveTo(&input, (uint32_t)x, (uint32_t)y, (uint32_t)width, (uint32_t)height);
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

TEST_F(LauncherHome, CarouselRowsSearchAndBrowse) {
    // The carousel's hero picture comes from the service: the hero's middle
    // turns from the dark placeholder to the slide's bright picture.
    int homeTab[2] = {};
    ASSERT_TRUE(waitForHome(homeTab)) << readFile(inst.log());
    Picture home = shot;

    // Ctrl+F focuses the search; typing shows the results, Enter opens the
    // best one: the library tab becomes the current page.
    // The field, at the right end of the search row, shows its focus (border
    // and caret) before the text is typed.
    ASSERT_TRUE(wtype({"-M", "ctrl", "-k", "f", "-m", "ctrl"}));
    ASSERT_TRUE(waitFor("focused.png", [&] { return shot.changedPixels(home, width - 64 - 420, 96, 420, 50) > 20; }))
        << readFile(inst.log());
    ASSERT_TRUE(wtype({"tähtisumu"}));
    Picture before;
    // The typed text shows in the field.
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
    ASSERT_TRUE(waitForGrid(opened, homeTab)) << readFile(inst.log());
    Picture grid = shot;
    // A tile of the first row opens its game list, whose covers differ from
    // the tiles' gradients.
    click(64 + 100, 100 + 56 + 64);
    ASSERT_TRUE(waitFor("list.png", [&] { return difference(grid, shot, 64, 200, width - 128, 300) > 10; }))
        << readFile(inst.log());
    moveTo(4, height - 4);
    take("list-still.png");
}

struct LauncherBrowse : LauncherHome {
    void SetUp() override {
        paging = true;
        LauncherHome::SetUp();
    }
};

TEST_F(LauncherBrowse, ListFilterOrderHideAndPages) {
    // The first category of the grid opens its list: from the home page
    // drawn whole, so that the grid is told from the home page loading.
    int homeTab[2] = {};
    ASSERT_TRUE(waitForHome(homeTab)) << readFile(inst.log());
    ASSERT_TRUE(wtype({"-M", "ctrl", "-k", "2", "-m", "ctrl"}));
    moveTo(4, height - 4);
    Picture before = shot;
    ASSERT_TRUE(waitForGrid(before, homeTab)) << readFile(inst.log());
    Picture grid = shot;
    click(64 + 100, 100 + 56 + 64);
    moveTo(4, height - 4);
    // The list's filter row: "all players" is the current one, in the play
    // paint; the covers below it.
    std::vector<Box> current;
    ASSERT_TRUE(waitFor("list.png", [&] {
        current = greenButtons(shot, 110);
        return difference(grid, shot, 64, 200, width - 128, 300) > 10 && !current.empty();
    })) << readFile(inst.log());
    const Box all = current[0];
    // The covers and the pager below the filter row, down to the window's
    // bottom: pixels that changed between two pictures.
    const int covers = all.y + 50;
    auto changed = [&](const Picture& a) {
        int n = 0;
        for (int y = covers; y < height - 8; y++)
            for (int x = all.x; x < width - all.x; x++) {
                const unsigned char* p = &a.rgb[(size_t)(y * width + x) * 3];
                const unsigned char* q = &shot.rgb[(size_t)(y * width + x) * 3];
                if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60) n++;
            }
        return n;
    };
    // The covers have arrived once two pictures in a row agree.
    ASSERT_TRUE(waitFor("list-still.png", [&] {
        Picture last = shot;
        return take("list-again.png") && difference(last, shot, 0, 0, width, height) < 0.05;
    }));
    Picture list = shot;
    constexpr int SAME = 20, OTHER = 60;

    // Single player, then multiplayer: each becomes the current button in
    // turn and the list (or its page count) changes; all players brings the
    // first list back.
    int x = all.x + all.w + 8;
    Picture last = list;
    for (const char* name : {"single.png", "multi.png"}) {
        click(x + 20, all.y + 18);
        moveTo(4, height - 4);
        std::vector<Box> now;
        ASSERT_TRUE(waitFor(name, [&] {
            now = greenButtons(shot, 110);
            // Single player may keep the first page and change only the
            // page count (59 to 51 pages here): a few digits' pixels.
            // (The top rows are short of the rounded corners.)
            return !now.empty() && std::abs(now[0].x - x) <= 10 && changed(last) > SAME;
        })) << name << "\n" << readFile(inst.log());
        last = shot;
        x = now[0].x + now[0].w + 8;
    }
    click(all.x + 20, all.y + 18);
    moveTo(4, height - 4);
    ASSERT_TRUE(waitFor("all.png", [&] { return changed(list) < SAME; })) << "the first list again";

    // The order menu at the row's right end opens below its button with
    // the five orders a row each: newest year first changes the list (in
    // the covers' left half, which the menu does not cover); name order
    // gives it back.
    int orderX = width - all.x - 40;
    struct Pick {
        int item;  // 0 name, 2 newest first
        const char* png;
        bool same;
    };
    for (const Pick& pick : {Pick{2, "newest.png", false}, Pick{0, "byname.png", true}}) {
        Picture closed = shot;
        click(orderX, all.y + 18);
        moveTo(orderX - 20, all.y + 54);
        ASSERT_TRUE(waitFor("menu.png", [&] {
            return difference(closed, shot, width - all.x - 200, all.y + 44, 200, 130) > 5;
        })) << "the menu opens";
        click(orderX - 20, all.y + 54 + pick.item * 27);
        moveTo(4, height - 4);
        ASSERT_TRUE(waitFor(pick.png, [&] {
            if (pick.same) return changed(list) < SAME;
            Picture half = list;
            int n = 0;
            for (int y = covers; y < height - 8; y++)
                for (int x = all.x; x < width / 2; x++) {
                    const unsigned char* p = &half.rgb[(size_t)(y * width + x) * 3];
                    const unsigned char* q = &shot.rgb[(size_t)(y * width + x) * 3];
                    if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60) n++;
                }
            return n > OTHER;
        })) << pick.png << "\n" << readFile(inst.log());
    }

    // Hiding a language: the picker field beside the order button takes the
    // name, Enter picks it, a chip shows below the row and half the games
    // leave the list; the chip's cross brings them back.
    // The click focuses the field (its border and caret change); the name
    // is typed then, and Enter pressed once it and its match list show.
    Picture unfocused = shot;
    click(orderX - 260, all.y + 18);
    ASSERT_TRUE(waitFor("picker.png", [&] { return shot.changedPixels(unfocused, orderX - 400, all.y, 280, 36) > 20; }))
        << readFile(inst.log());
    Picture picker = shot;
    ASSERT_TRUE(wtype({"suomi"}));
    ASSERT_TRUE(waitFor("typed.png", [&] { return shot.changedPixels(picker, orderX - 460, all.y, 400, 250) > 200; }))
        << readFile(inst.log());
    ASSERT_TRUE(wtype({"-k", "Return"}));
    moveTo(4, height - 4);
    // The chip: a lighter band on the row below the filters, there once
    // the pick is made (the match list over the covers is not enough).
    int chipY = all.y + 36 + 12 + 12, chipEnd = all.x;
    auto chip = [&] {
        chipEnd = all.x;
        for (int i = all.x; i < width / 2; i++)
            if (brightness(shot, i, chipY - 4, 1, 8) > brightness(list, i, chipY - 4, 1, 8) + 12) chipEnd = i;
        return chipEnd > all.x + 30;
    };
    ASSERT_TRUE(waitFor("hidden.png", [&] { return chip() && changed(list) > OTHER; })) << readFile(inst.log());
    click(chipEnd - 10, chipY);
    moveTo(4, height - 4);
    ASSERT_TRUE(waitFor("shown.png", [&] { return changed(list) < SAME; })) << readFile(inst.log());

    // Pages of six, rounded up to a whole row: the pager is the lowest
    // thing on the page, its next arrow the rightmost bright mark near the
    // middle; the next page has other covers, the previous arrow (leftmost)
    // gives the first back.
    int pagerY = -1;
    for (int y = height - 10; y > covers && pagerY < 0; y--)
        for (int i = width / 2 - 100; i < width / 2 + 100 && pagerY < 0; i++)
            if (brightness(shot, i, y, 1, 1) > 3 * 110) pagerY = y - 6;  // a glyph's foot: go up to its middle
    ASSERT_GT(pagerY, 0) << "a pager";
    auto brightEnd = [&](int from, int to, int step) {
        int found = -1;
        for (int i = from; i != to; i += step)
            for (int y = pagerY - 14; y <= pagerY + 14; y++)
                if (brightness(shot, i, y, 1, 1) > 3 * 150) found = i;
        return found;
    };
    int next = brightEnd(width / 2, width / 2 + 160, 1);
    ASSERT_GT(next, width / 2) << "a next arrow";
    click(next - 4, pagerY);
    moveTo(4, height - 4);
    ASSERT_TRUE(waitFor("page2.png", [&] { return changed(list) > OTHER; })) << readFile(inst.log());
    int previous = brightEnd(width / 2, width / 2 - 160, -1);
    ASSERT_GT(previous, 0) << "a previous arrow, now enabled";
    click(previous + 4, pagerY);
    moveTo(4, height - 4);
    ASSERT_TRUE(waitFor("page1.png", [&] { return changed(list) < SAME; })) << readFile(inst.log());
}

}  // namespace
