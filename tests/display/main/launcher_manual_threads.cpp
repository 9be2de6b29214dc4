// The real launcher binary on a headless sway with a small manual of test
// pages beside it: F1 opens the manual, a search finds a word and F3 walks
// its hits onto the next page, Control+W closes the manual and writes its
// state, and after a restart the manual opens again at that zoom and page.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "asset/toml.h"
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

void keys(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/wtype"};
    argv.insert(argv.end(), args.begin(), args.end());
    runProgram(argv, compositorEnv(&g_sway), 20);
}

// Sends the keys until the window of that title is shown (a window that is
// still mapping may miss the first).
bool keysUntilShown(const std::vector<std::string>& args, const std::string& title) {
    return waitFor(20000, [&] {
        keys(args);
        return waitFor(8000, [&] { return windowShown(title); });
    });
}

// A picture of the desktop; RUVVA_KEEP_SHOTS names a folder to keep it in.
bool screenshot(const LauncherInstall& inst, const std::string& name, Picture* out = nullptr) {
    std::string png = inst.root.file(name);
    if (runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30).status != 0) return false;
    Picture shot;
    if (!shot.load(png)) return false;
    const char* keep = getenv("RUVVA_KEEP_SHOTS");
    if (keep && keep[0]) runProgram({"/bin/cp", png, std::string(keep) + "/" + name});
    if (out) *out = shot;
    return true;
}

// A picture of the desktop once two in a row are alike: what the windows
// were drawing has come to rest.
bool settledShot(const LauncherInstall& inst, const std::string& name) {
    Picture last, now;
    return waitFor(
        30000,
        [&] {
            bool same = screenshot(inst, name, &now) && !last.rgb.empty() && last.changedPixels(now, 0, 0, now.w, now.h) == 0;
            last = now;
            return same;
        },
        150);
}

// The window's rectangle on the output, from the compositor's tree.
bool windowRect(const std::string& title, int rect[4]) {
    RunResult tree = runProgram({"/usr/bin/swaymsg", "-s", compositorSwaySocket(&g_sway), "-t", "get_tree"}, {}, 20);
    size_t name = tree.out.find("\"name\": \"" + title + "\"");
    if (name == std::string::npos) return false;
    size_t at = tree.out.rfind("\"rect\": {", name);
    if (at == std::string::npos) return false;
    const char* keys[4] = {"\"x\": ", "\"y\": ", "\"width\": ", "\"height\": "};
    for (int i = 0; i < 4; i++) {
        size_t k = tree.out.find(keys[i], at);
        if (k == std::string::npos || k > name) return false;
        rect[i] = atoi(tree.out.c_str() + k + strlen(keys[i]));
    }
    return true;
}

// The pixels of a part of the manual window: the contents list below the
// search box and its caret (left), or the page with the toolbar's zoom
// display above it (right).
std::vector<unsigned char> pane(const Picture& p, const int rect[4], bool contents) {
    std::vector<unsigned char> out;
    int x0 = contents ? rect[0] + 2 : rect[0] + 260, x1 = contents ? rect[0] + 225 : rect[0] + rect[2] - 20;
    for (int y = rect[1] + (contents ? 150 : 40); y < rect[1] + rect[3] - 10 && y < p.h; y++)
        for (int x = x0; x < x1 && x < p.w; x++)
            for (int c = 0; c < 3; c++) out.push_back(p.rgb[((size_t)y * p.w + x) * 3 + c]);
    return out;
}

// The pane when two pictures a moment apart agree.
bool stablePane(const LauncherInstall& inst, const int rect[4], bool contents, std::vector<unsigned char>* out) {
    Picture a, b;
    if (!screenshot(inst, "pane_a.png", &a)) return false;
    sleepMs(300);
    if (!screenshot(inst, "pane_b.png", &b)) return false;
    *out = pane(b, rect, contents);
    return pane(a, rect, contents) == *out;
}

// Sends the keys until the pane shows a change. A key can go missing while
// a new virtual keyboard's keymap reaches the window; keys whose effect is
// slower than the wait would be sent twice, so the wait is generous.
template <typename Press>
bool pressUntilChanged(const LauncherInstall& inst, const int rect[4], bool contents, Press press, int tries) {
    std::vector<unsigned char> before, now;
    if (!waitFor(10000, [&] { return stablePane(inst, rect, contents, &before); })) return false;
    for (int i = 0; i < tries; i++) {
        press();
        if (waitFor(20000, [&] { return stablePane(inst, rect, contents, &now) && now != before; })) return true;
    }
    return false;
}

void typeQuery(const char* text) {
    keys({"-M", "ctrl", "-k", "f", "-m", "ctrl"});
    keys({"-M", "ctrl", "-k", "a", "-m", "ctrl"});
    keys({text});
}

int countOfStarted(const LauncherInstall& inst) {
    std::string log = readFile(inst.log());
    int n = 0;
    for (size_t at = log.find("main: started"); at != std::string::npos; at = log.find("main: started", at + 1)) n++;
    return n;
}

struct Saved {
    int zoom = -1, page = -1, scroll = -1;
    char pagePath[256] = "";
};

bool readState(const std::string& path, Saved* out) {
    TomlDoc doc;
    if (tomlLoadFile(&doc, path.c_str()) != 0) {
        tomlFree(&doc);
        return false;
    }
    bool ok = tomlGetInt(&doc, "", -1, "zoom", &out->zoom) == 0 && tomlGetInt(&doc, "", -1, "page", &out->page) == 0 &&
              tomlGetInt(&doc, "", -1, "scroll", &out->scroll) == 0 &&
              tomlGetString(&doc, "", -1, "page_path", out->pagePath, sizeof out->pagePath) == 0;
    tomlFree(&doc);
    return ok;
}

struct Launcher {
    LauncherInstall& inst;
    const std::string& origin;
    BackgroundProgram program;
    Launcher(LauncherInstall& i, const std::string& o) : inst(i), origin(o) {}
    bool start(const std::string& out) {
        // From the installation's root: the manual's index resolves from the
        // working folder first, and the build folder may hold the real one.
        return backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, inst.env(&g_sway, origin), inst.root.file(out),
                               inst.root.path);
    }
    bool stop() {
        kill(program.pid, SIGTERM);
        return waitFor(20000, [&] { return backgroundPoll(&program) != 0; }) && program.status == 0;
    }
    ~Launcher() {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
    }
};

TEST(LauncherManual, F1SearchF3AndTheStateAcrossARestart) {
    LauncherInstall inst;
    ASSERT_TRUE(inst.make());
    ASSERT_EQ(runProgram({"/bin/mkdir", "-p", inst.root.path + "/docs"}).status, 0);
    ASSERT_EQ(runProgram({"/bin/cp", "-r", std::string(RUVVA_FIXTURE_DIR) + "/manual", inst.root.path + "/docs/manual"})
                  .status,
              0);
    inst.signIn("e2etoken", 7, "Testaaja");
    Standin service;
    ASSERT_TRUE(service.start({"--account", "e2etoken=7"}));
    BackgroundProgram keyboard;
    ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (p->pid > 0 && backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopKeyboard{&keyboard};
    const std::string statePath = inst.root.path + "/config/vnt-ruvva/manual.toml";

    {
        Launcher run(inst, service.origin);
        ASSERT_TRUE(run.start("stdout1.txt"));
        ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
        ASSERT_TRUE(waitFor(20000, [] { return windowShown("VNT Ruvva Beta test"); }));

        // F1: the manual at its first page.
        ASSERT_TRUE(keysUntilShown({"-k", "F1"}, "Käyttöohje - Tervetuloa")) << readFile(inst.log());
        EXPECT_TRUE(inst.waitForLog("manual: opened 4 pages", 30000)) << readFile(inst.log());
        ASSERT_TRUE(settledShot(inst, "manual_first.png"));

        // Zoom 120, then search: the first match is the play page, Enter
        // opens it, F3 moves past its only hit to the search page.
        int rect[4];
        ASSERT_TRUE(windowRect("Käyttöohje - Tervetuloa", rect));
        auto zoomIn = [] { keys({"-M", "ctrl", "-k", "equal", "-m", "ctrl"}); };
        ASSERT_TRUE(pressUntilChanged(inst, rect, false, zoomIn, 3));
        ASSERT_TRUE(pressUntilChanged(inst, rect, false, zoomIn, 3));
        ASSERT_TRUE(pressUntilChanged(inst, rect, true, [] { typeQuery("kumquat"); }, 3));
        ASSERT_TRUE(keysUntilShown({"-k", "Return"}, "Käyttöohje - Pelaaminen")) << readFile(inst.log());
        ASSERT_TRUE(keysUntilShown({"-k", "F3"}, "Käyttöohje - Haku")) << readFile(inst.log());
        ASSERT_TRUE(settledShot(inst, "manual_search.png"));

        // Control+W closes the manual and writes its state.
        keys({"-M", "ctrl", "-k", "w", "-m", "ctrl"});
        ASSERT_TRUE(waitFor(10000, [] { return !windowShown("Käyttöohje - Haku"); }));
        Saved saved;
        ASSERT_TRUE(waitFor(5000, [&] { return readState(statePath, &saved); })) << readFile(statePath);
        EXPECT_EQ(saved.zoom, 120);
        EXPECT_EQ(saved.page, 3);
        EXPECT_STREQ(saved.pagePath, "docs/manual/search.md");
        EXPECT_GT(saved.scroll, 0) << "the page scrolled to its first hit";
        ASSERT_TRUE(run.stop()) << readFile(inst.log());
    }
    Saved first;
    ASSERT_TRUE(readState(statePath, &first));

    {
        Launcher run(inst, service.origin);
        ASSERT_TRUE(run.start("stdout2.txt"));
        ASSERT_TRUE(waitFor(30000, [&] { return countOfStarted(inst) >= 2; })) << readFile(inst.log());
        ASSERT_TRUE(waitFor(20000, [] { return windowShown("VNT Ruvva Beta test"); }));
        // The manual opens again where it was closed, and F3 after a new
        // search goes on to the page's second hit, further down.
        ASSERT_TRUE(keysUntilShown({"-k", "F1"}, "Käyttöohje - Haku")) << readFile(inst.log());
        int rect[4];
        ASSERT_TRUE(windowRect("Käyttöohje - Haku", rect));
        // The search highlights the hit at the restored place; F3 walks on
        // to the next hit, further down (two presses: the third hit). The
        // query has taken when the contents list shows only the pages that
        // hold it (the page pane alone can still be settling into its
        // restored place, and F3 without a query opens the first page).
        ASSERT_TRUE(pressUntilChanged(inst, rect, true, [] { typeQuery("kumquat"); }, 3));
        bool moved = pressUntilChanged(inst, rect, false, [] { keys({"-k", "F3"}); }, 2);
        ASSERT_TRUE(moved) << readFile(inst.log());
        // The pane is at rest after F3; a page change would have retitled
        // the window by the time the picture settles.
        EXPECT_TRUE(settledShot(inst, "manual_moved.png"));
        EXPECT_TRUE(windowShown("Käyttöohje - Haku")) << "F3 left the page of its hits";
        keys({"-M", "ctrl", "-k", "w", "-m", "ctrl"});
        ASSERT_TRUE(waitFor(10000, [] { return !windowShown("Käyttöohje - Haku"); }));
        ASSERT_TRUE(run.stop()) << readFile(inst.log());
    }
    Saved second;
    ASSERT_TRUE(readState(statePath, &second));
    EXPECT_EQ(second.zoom, 120);
    EXPECT_STREQ(second.pagePath, "docs/manual/search.md");
    EXPECT_GT(second.scroll, first.scroll) << "F3 went on to a hit further down";
}

}  // namespace
