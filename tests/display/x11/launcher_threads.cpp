// The real vnt-ruvva-x11 on a private Xvfb against the stand-in service:
// the main window opens and presents, a user signs in through the form with
// XTest keys, Ctrl+2 switches pages, and closing the window (the window
// manager's delete request) ends it with status 0 after one "bye".
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "wine/runtime.h"
#include "xvfb_server.h"

namespace {

XvfbServer g_x;

class XvfbEnv : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(g_x.start("1280x1024x24")); }
    void TearDown() override { g_x.stop(); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnv);

std::vector<std::string> displayEnv() { return {"DISPLAY=" + g_x.name}; }

// Pixels of a region within a few steps of a colour.
int pixelsNear(const Picture& p, const unsigned char rgb[3], int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0 < 0 ? 0 : y0; y < y0 + h && y < p.h; y++)
        for (int x = x0 < 0 ? 0 : x0; x < x0 + w && x < p.w; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (std::abs(c[0] - rgb[0]) + std::abs(c[1] - rgb[1]) + std::abs(c[2] - rgb[2]) <= 24) n++;
        }
    return n;
}

// The DOS program's first picture: the top half and the bottom half of
// mode 13h in two palette colours.
const unsigned char kBlue[3] = {0, 0, 170}, kGreen[3] = {0, 170, 0};

// The centre of the Play button (the theme's green accent) below the top
// bar of a window whose top is at y; false when none is drawn.
bool foundTwice(const std::string& png, const std::function<bool(const Picture&, int*, int*)>& find, Picture* page,
                int* x, int* y);

bool playButtonAt(const Picture& p, int top, int* cx, int* cy) {
    long sx = 0, sy = 0, n = 0;
    for (int y = top + 150; y < p.h && y < top + 700; y++)
        for (int x = 200; x < p.w - 100; x++) {
            const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
            if (c[1] > 140 && c[1] > c[0] + 50 && c[1] > c[2] + 60) {
                sx += x;
                sy += y;
                n++;
            }
        }
    if (n < 2000) return false;
    *cx = (int)(sx / n);
    *cy = (int)(sy / n);
    return true;
}

const char* kPlayer = R"({"username":"pelaaja","password":"oikea sana 9","user_id":9,"display_name":"Pelaaja P"})";

struct LauncherX11 : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    BackgroundProgram program;
    Display* d = nullptr;

    void SetUp() override {
        ASSERT_TRUE(inst.make());
        // The X11 program under the launcher's own name, so it keeps the
        // same configuration folder.
        ASSERT_EQ(runProgram({"/bin/cp", RUVVA_EXE_X11, inst.bin() + "/vnt-ruvva"}).status, 0);
        ASSERT_TRUE(service.start({"--account", "x11token=7", "--sync", "--user", kPlayer})) << "stand-in";
        d = XOpenDisplay(g_x.name.c_str());
        ASSERT_TRUE(d);
    }
    void TearDown() override {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        service.stop();
        if (d) XCloseDisplay(d);
    }
    std::vector<std::string> env() { return inst.envX11(g_x.name, service.origin); }
    void start() {
        ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, env(), inst.root.file("stdout.txt")));
    }
    Window mainWindow(const char* title = nullptr) { return x11ProgramWindow(d, program.pid, title); }
    bool xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, displayEnv(), 20).status == 0;
    }
    int closeAndWait(Window w) { return x11CloseAndWait(d, w, &program); }
    // Waits until more than `least` pixels of the band differ from `from`
    // and the screen has settled (two shots alike).
    bool changed(const std::string& png, const Picture& from, int x, int y, int w, int h, int least, Picture* out) {
        auto shoot = [&](Picture* now) { return xwdScreenshot(g_x.name, png, now); };
        return waitForChangedPicture(shoot, from, x, y, w, h, least, out);
    }
};

TEST_F(LauncherX11, SignsInSwitchesPagesAndClosesWithStatusZero) {
    start();
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    Window w = mainWindow();
    struct Keep {
        const std::string& from;
        ~Keep() {
            if (const char* keep = getenv("RUVVA_KEEP_SHOTS")) runProgram({"/bin/cp", "-r", from, keep});
        }
    } keep{inst.root.path};
    ASSERT_TRUE(w) << readFile(inst.log());
    // No window manager here: the test gives the window the keyboard.
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    // Where the window lies on the screen (centred, no frame).
    int wx = 0, wy = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
    Picture black;
    ASSERT_TRUE(xwdScreenshot(g_x.name, inst.root.file("black.png"), &black));
    black.rgb.assign(black.rgb.size(), 0);
    // The sign-in panel over the backdrop, once frames are presented.
    Picture before;
    ASSERT_TRUE(changed(inst.root.file("before.png"), black, 0, 0, black.w, black.h, 10000, &before))
        << readFile(inst.log());
    double mid[3], side[3];
    before.mean(before.w / 2 - 100, before.h / 2 - 50, 200, 100, mid);
    before.mean(0, before.h / 2 - 50, 200, 100, side);
    EXPECT_GT(std::abs(mid[0] - side[0]) + std::abs(mid[1] - side[1]) + std::abs(mid[2] - side[2]), 3)
        << "the panel stands out from the backdrop";
    std::string log = readFile(inst.log());
    EXPECT_NE(log.find("display session opened"), std::string::npos) << log;

    // The focus starts in the user name box; Tab goes on to the password.
    Picture typed, tabbed, secret;
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "pelaaja"}));
    ASSERT_TRUE(changed(inst.root.file("typed.png"), before, before.w / 2 - 220, 0, 440, before.h, 60, &typed));
    ASSERT_TRUE(xdotool({"key", "Tab"}));
    ASSERT_TRUE(changed(inst.root.file("tabbed.png"), typed, typed.w / 2 - 220, 0, 440, typed.h, 20, &tabbed));
    ASSERT_TRUE(xdotool({"type", "--delay", "30", "oikea sana 9"}));
    ASSERT_TRUE(changed(inst.root.file("secret.png"), tabbed, tabbed.w / 2 - 220, 0, 440, tabbed.h, 60, &secret));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(inst.waitForLog("account: logged in as Pelaaja P", 30000)) << readFile(inst.log());

    // The top bar replaces the bare backdrop at the top.
    Picture signedIn;
    ASSERT_TRUE(changed(inst.root.file("signedin.png"), before, 0, wy, before.w, 64, 2000, &signedIn))
        << readFile(inst.log());

    // Ctrl+2 goes to the browse page: the tabs' band changes.
    ASSERT_TRUE(xdotool({"key", "ctrl+2"}));
    Picture browse;
    EXPECT_TRUE(changed(inst.root.file("browse.png"), signedIn, wx, wy, signedIn.w / 2, 64, 50, &browse))
        << readFile(inst.log());

    std::string requests = standinLogText(service);
    EXPECT_EQ(countOf(requests, "/launcher/login\""), 1) << requests;
    EXPECT_EQ(readFile(inst.log()).find("oikea sana"), std::string::npos) << "the password is never logged";

    // The card took over from the processor on the X window.
    EXPECT_TRUE(inst.waitForLog("vulkan: libs X11=", 30000)) << readFile(inst.log());
    EXPECT_EQ(closeAndWait(w), 0) << readFile(inst.log()) << readFile(inst.root.file("stdout.txt"));
    log = readFile(inst.log());
    EXPECT_NE(log.find("main: shut down"), std::string::npos) << log;
    EXPECT_EQ(log.find("X11 error"), std::string::npos) << log;
    EXPECT_EQ(countOf(standinLogText(service), "bye"), 1);
}

}  // namespace

namespace {

// One installed DOS game, as an install leaves it, which the stand-in lists.
struct LauncherX11Play : LauncherX11 {
    std::string data, game;
    void SetUp() override {
        ASSERT_TRUE(inst.make());
        ASSERT_EQ(runProgram({"/bin/cp", RUVVA_EXE_X11, inst.bin() + "/vnt-ruvva"}).status, 0);
        d = XOpenDisplay(g_x.name.c_str());
        ASSERT_TRUE(d);
    }
};

std::string catalogueDocument(const std::string& origin, int id, const std::string& title) {
    std::string n = std::to_string(id);
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[" + n +
           "],\"windows\":[]},\"terms\":[],\"data\":[{\"id\":" + n + ",\"title\":\"" + title +
           "\",\"year\":1990,\"platforms\":[\"DOS\"],\"changed\":1700000041," +
           "\"download_links\":[{\"url\":\"" + origin + "/files/VNT/DOS/" + n + "/\"}]}]}";
}

std::string fileArray(int id, const std::string& file) {
    return "{\"data\":{\"id\":" + std::to_string(id) +
           ",\"changed\":1700000041,\"platforms_files\":1,\"files\":[{\"type\":\"file\",\"role\":\"game\","
           "\"name\":\"" + file + "\",\"version\":\"1.0\",\"label\":\"Pelaa\",\"platform\":\"dos\",\"order\":1}]}}";
}

TEST_F(LauncherX11Play, ADosGameShowsInItsGameWindow) {
    if (access("/usr/bin/dosbox", X_OK) != 0 || access("/usr/bin/nasm", X_OK) != 0)
        GTEST_SKIP() << "the packaged DOS emulator or nasm is missing";
    const int id = 41;
    const std::string title = "Kuviopeli";
    data = inst.root.path + "/data/vnt-ruvva";
    game = data + "/games/" + std::to_string(id);
    for (const std::string& f : {data, data + "/library", data + "/games", game}) mkdir(f.c_str(), 0700);
    ASSERT_TRUE(writeFile(data + "/library/41.toml", "id = 41\ntitle = \"" + title + "\"\nversion = \"1.0\"\n"));
    // Nothing under res/: the launcher runs Debian's packaged emulator.
    ASSERT_EQ(runProgram({"/usr/bin/nasm", "-f", "bin", "-o", game + "/GAME.COM",
                          std::string(RUVVA_SUPPORT_DIR) + "/play_dos_pattern.asm"})
                  .status,
              0);
    inst.signIn("pelitoken", 7, "Testaaja");
    std::string pelit = inst.root.file("pelit");
    mkdir(pelit.c_str(), 0700);
    ASSERT_TRUE(writeFile(pelit + "/41.json", fileArray(id, "GAME.COM")));
    ASSERT_TRUE(service.start({"--sync"}));
    int port = service.port;
    std::string origin = service.origin;
    service.stop();
    std::string document = inst.root.file("catalogue.json");
    ASSERT_TRUE(writeFile(document, catalogueDocument(origin, id, title)));
    ASSERT_TRUE(service.start({"--port", std::to_string(port), "--sync", "--sync-catalog", document, "--account",
                               "pelitoken=7", "--pelit-dir", pelit}));
    start();
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    Window w = mainWindow();
    ASSERT_TRUE(w) << readFile(inst.log());
    struct Keep {
        const std::string& from;
        ~Keep() {
            if (const char* keep = getenv("RUVVA_KEEP_SHOTS")) runProgram({"/bin/cp", "-r", from, keep});
        }
    } keep{inst.root.path};
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    int wx = 0, wy = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
    ASSERT_TRUE(inst.waitForLog("catalog: 1 games", 60000)) << readFile(inst.log());

    // The library page (Ctrl+3) selects the one installed game; its page
    // shows the Play button.
    Picture page;
    int px = 0, py = 0;
    // Ctrl+3 again (the same page each time) until the button shows, with
    // the pointer off it: its face changes under the pointer.
    xdotool({"mousemove", std::to_string(wx + 5), std::to_string(wy + 5)});
    bool found = retryUntil(
        60000, 1500, [&] { xdotool({"key", "ctrl+3"}); },
        [&] {
            return foundTwice(
                inst.root.file("page.png"), [&](const Picture& p, int* x, int* y) { return playButtonAt(p, wy, x, y); },
                &page, &px, &py);
        });
    ASSERT_TRUE(found) << readFile(inst.log());
    // The server has the pointer there (--sync) before the click is sent;
    // the press carries its own place, so no pause is needed between them.
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(inst.waitForLog("play: DOSBox runs on display", 30000)) << readFile(inst.log());

    // The game window, a window of its own, shows the game's picture.
    Window gw = mainWindow(title.c_str());
    ASSERT_TRUE(gw) << readFile(inst.log());
    XWindowAttributes a = {};
    ASSERT_TRUE(XGetWindowAttributes(d, gw, &a));
    int gx = 0, gy = 0;
    XTranslateCoordinates(d, gw, DefaultRootWindow(d), 0, 0, &gx, &gy, &child);
    Picture shot;
    bool shotFailed = false;
    bool shown = waitFor(
        60000,
        [&] {
            if (!xwdScreenshot(g_x.name, inst.root.file("game.png"), &shot)) return shotFailed = true;
            int top = pixelsNear(shot, kBlue, gx, gy, a.width, a.height / 2);
            int bottom = pixelsNear(shot, kGreen, gx, gy + a.height / 2, a.width, a.height / 2);
            return top > a.width * a.height / 8 && bottom > a.width * a.height / 8;
        },
        100);
    ASSERT_FALSE(shotFailed);
    EXPECT_TRUE(shown) << "the game window never showed the game\n" << readFile(inst.log());

    kill(program.pid, SIGTERM);
    waitFor(30000, [&] { return backgroundPoll(&program) != 0; }, 50);
    EXPECT_EQ(program.status, 0) << readFile(inst.log());
    EXPECT_EQ(readFile(inst.log()).find("X11 error"), std::string::npos) << readFile(inst.log());
}

}  // namespace

namespace {

// The demo's Windows game on the X11 program, from a fresh home: the
// launcher sets up its Windows support over the packaged Wine itself,
// installs the game from the demo files the stand-in serves and plays it;
// a key changes its picture, Escape ends it and nothing of it is left.
struct LauncherX11Windows : LauncherX11Play {};

// The face colour of the secondary button skin (rv_button): the Download
// button of a game that is not installed is the leftmost of the action
// row's two wide buttons under the hero (below the window top), whose faces
// run unbroken for most of their width above and below their labels; its
// centre, or false.
bool downloadButtonAt(const Picture& p, int top, int* cx, int* cy) {
    const unsigned char face[3] = {0x16, 0x1B, 0x18};
    auto is = [&](int x, int y) {
        const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
        return std::abs(c[0] - face[0]) + std::abs(c[1] - face[1]) + std::abs(c[2] - face[2]) <= 6;
    };
    int left = p.w;
    long sy = 0, n = 0;
    for (int y = top + 150; y < p.h && y < top + 700; y++) {
        // The runs of this row at least 180 wide: the Download button and
        // the library button beside it (while the page still fetches the
        // game's files, the first is a progress bar and the row is passed).
        int starts[2], runs = 0, run = 0;
        for (int x = 200; x < p.w - 100 && runs < 2; x++) {
            run = is(x, y) ? run + 1 : 0;
            if (run != 180) continue;
            starts[runs++] = x - run + 1;
        }
        if (runs < 2) continue;
        int start = starts[0];
        if (start < left - 2) {
            left = start;
            sy = n = 0;
        }
        if (std::abs(start - left) <= 2) {
            sy += y;
            n++;
        }
    }
    if (n < 6) return false;
    *cx = left + 105;
    *cy = (int)(sy / n);
    return true;
}

// The library page with its one game selected: the accent bar of the
// selected row at the list column's left edge.
bool librarySelected(const Picture& p, int left, int top) {
    const unsigned char accent[3] = {0x7A, 0xC2, 0x4F};
    return pixelsNear(p, accent, left, top + 90, 10, 170) >= 20;
}

// The root window's picture of a window the card presents may hold the top
// of a new frame over the bottom of the one before: a place counts only when
// two shots in a row find it at the same spot.
bool foundTwice(const std::string& png, const std::function<bool(const Picture&, int*, int*)>& find, Picture* page,
                int* x, int* y) {
    Picture a, b;
    int ax = 0, ay = 0, bx = 0, by = 0;
    if (!xwdScreenshot(g_x.name, png, &a) || !find(a, &ax, &ay)) return false;
    if (!xwdScreenshot(g_x.name, png, &b) || !find(b, &bx, &by) || ax != bx || ay != by) return false;
    *page = b;
    *x = bx;
    *y = by;
    return true;
}

std::vector<int> processesWithEnv(const std::string& text) {
    std::vector<int> found;
    DIR* dir = opendir("/proc");
    if (!dir) return found;
    while (dirent* e = readdir(dir)) {
        int pid = atoi(e->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string environ = readFile(std::string("/proc/") + e->d_name + "/environ");
        for (char& c : environ)
            if (c == 0) c = ' ';
        if (environ.find(text) != std::string::npos) found.push_back(pid);
    }
    closedir(dir);
    return found;
}

TEST_F(LauncherX11Windows, TheDemoWindowsGameInstallsAndShowsInItsGameWindow) {
    if (!wineRuntimePackagedPresent() || access("/usr/bin/i686-w64-mingw32-gcc", X_OK) != 0 ||
        access("/usr/bin/7zz", X_OK) != 0)
        GTEST_SKIP() << "the packaged Wine, the cross compiler or 7zz is missing";
    const std::string title = "Seitsem\u00e4n siltaa";
    data = inst.root.path + "/data/vnt-ruvva";
    for (const std::string& f : {data, data + "/library"}) mkdir(f.c_str(), 0700);
    ASSERT_TRUE(writeFile(data + "/library/9002.toml", "id = 9002\ntitle = \"" + title + "\"\n"));
    std::string demo = inst.root.file("demo"), out = inst.root.file("served");
    mkdir(demo.c_str(), 0700);
    mkdir(out.c_str(), 0700);
    std::string script = std::string(RUVVA_SUPPORT_DIR) + "/demo_games.py";
    RunResult made = runProgram({"/usr/bin/python3", script, "make", demo, RUVVA_SUPPORT_DIR}, {}, 300);
    ASSERT_EQ(made.status, 0) << made.err;
    inst.signIn("pelitoken", 7, "Testaaja");
    ASSERT_TRUE(service.start({"--sync"}));
    int port = service.port;
    std::string origin = service.origin;
    service.stop();
    RunResult written = runProgram({"/usr/bin/python3", script, "write", origin, demo, out}, {}, 60);
    ASSERT_EQ(written.status, 0) << written.err;
    ASSERT_TRUE(service.start({"--port", std::to_string(port), "--sync", "--sync-catalog", out + "/catalog.json",
                               "--account", "pelitoken=7", "--pelit-dir", out + "/pelit", "--root", demo + "/files",
                               "--mirror-root", demo + "/files/VNT"}));
    start();
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    Window w = mainWindow();
    ASSERT_TRUE(w) << readFile(inst.log());
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    int wx = 0, wy = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
    ASSERT_TRUE(inst.waitForLog("catalog: 4 games", 60000)) << readFile(inst.log());

    // The pointer is kept off the button, whose face changes under it.
    xdotool({"mousemove", std::to_string(wx + 5), std::to_string(wy + 5)});
    Picture page;
    int px = 0, py = 0;
    bool found = retryUntil(
        90000, 1500, [&] { xdotool({"key", "ctrl+3"}); },
        [&] {
            return foundTwice(
                inst.root.file("page.png"),
                [&](const Picture& p, int* x, int* y) { return librarySelected(p, wx, wy) && downloadButtonAt(p, wy, x, y); },
                &page, &px, &py);
        });
    ASSERT_TRUE(found) << readFile(inst.log());
    // The server has the pointer there (--sync) before the click is sent;
    // the press carries its own place, so no pause is needed between them.
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(inst.waitForLog("has no release source", 60000)) << "the click started no install\n"
                                                                 << readFile(inst.log());
    ASSERT_TRUE(inst.waitForLog("wine: the runtime parts are ready", 300000)) << readFile(inst.log());
    ASSERT_TRUE(inst.waitForLog("install: " + title + " installed from", 120000)) << readFile(inst.log());

    // The pointer off the button while it turns into Play.
    xdotool({"mousemove", std::to_string(wx + 5), std::to_string(wy + 5)});
    found = waitFor(
        30000,
        [&] {
            return foundTwice(
                inst.root.file("installed.png"), [&](const Picture& p, int* x, int* y) { return playButtonAt(p, wy, x, y); },
                &page, &px, &py);
        },
        150);
    ASSERT_TRUE(found) << readFile(inst.log());
    ASSERT_TRUE(xdotool({"mousemove", "--sync", std::to_string(px), std::to_string(py)}));
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(inst.waitForLog("play: Wine runs on display", 60000)) << readFile(inst.log());

    Window gw = mainWindow(title.c_str());  // waits for it (bounded)
    ASSERT_TRUE(gw) << readFile(inst.log());
    XWindowAttributes a = {};
    ASSERT_TRUE(XGetWindowAttributes(d, gw, &a));
    int gx = 0, gy = 0;
    XTranslateCoordinates(d, gw, DefaultRootWindow(d), 0, 0, &gx, &gy, &child);
    // The demo's first background, then the next one after a key.
    const unsigned char first[3] = {24, 48, 136}, second[3] = {150, 36, 36};
    auto shows = [&](const unsigned char rgb[3], const char* name) {
        Picture shot;
        return xwdScreenshot(g_x.name, inst.root.file(name), &shot) &&
               pixelsNear(shot, rgb, gx, gy, a.width, a.height) > a.width * a.height / 4;
    };
    ASSERT_TRUE(waitFor(90000, [&] { return shows(first, "game.png"); }, 100))
        << "the game window never showed the game\n" << readFile(inst.log());
    bool changed = retryUntil(
        20000, 2000,
        [&] {
            XSetInputFocus(d, gw, RevertToParent, CurrentTime);
            XSync(d, False);
            xdotool({"key", "a"});
        },
        [&] { return shows(second, "key.png"); });
    ASSERT_TRUE(changed) << "the key did not reach the game\n" << readFile(inst.log());
    xdotool({"key", "Escape"});
    ASSERT_TRUE(inst.waitForLog("play: every program of the game has ended", 60000)) << readFile(inst.log());
    std::string prefix = data + "/prefixes/9002";
    bool none = waitFor(30000, [&] { return processesWithEnv("WINEPREFIX=" + prefix).empty(); });
    EXPECT_TRUE(none) << "a Wine program of the game still runs";

    kill(program.pid, SIGTERM);
    waitFor(30000, [&] { return backgroundPoll(&program) != 0; }, 50);
    EXPECT_EQ(program.status, 0) << readFile(inst.log());
    EXPECT_EQ(readFile(inst.log()).find("X11 error"), std::string::npos) << readFile(inst.log());
}

}  // namespace
