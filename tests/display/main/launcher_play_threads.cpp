// The real launcher on a headless sway against the stand-in service: an
// installed DOS game started with the game page's Play button runs Debian's
// packaged DOS emulator in its private X server, and the demo's Windows
// game installs from a fresh home and runs with the launcher's own Windows
// support over Debian's packaged Wine; the game window shows the game's
// picture, a key changes it, Escape ends it, the game window closes and
// nothing of the game is left running, and the play is in the play history
// the launcher keeps.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "launcher_run.h"
#include "play_support.h"
#include "standin.h"
#include "test_util.h"
#include "wayland_clients.h"
#include "wine/runtime.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_sway;

class SwayEnv : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(compositorStartSway(&g_sway)) << readFile(g_sway.logPath); }
    void TearDown() override { compositorStop(&g_sway); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnv);

constexpr int OUTPUT_W = 1280, OUTPUT_H = 720;
constexpr uint32_t KEY_A = 30, KEY_ESC = 1;
constexpr uint32_t BUTTON_LEFT = 0x110;

void sleepMs(int ms) { poll(nullptr, 0, ms); }

bool screenshot(const std::string& png, Picture* out) {
    RunResult r = runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30);
    return r.status == 0 && out->load(png);
}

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

// The DOS program's two pictures: the top half and the bottom half of mode
// 13h in two palette colours, before and after a key.
const unsigned char kBlue[3] = {0, 0, 170}, kGreen[3] = {0, 170, 0};
const unsigned char kRed[3] = {170, 0, 0}, kYellow[3] = {255, 255, 85};

// Whether a screenshot shows both colours over a good part of the output,
// the first above the second; the shot in out.
bool showsPicture(const std::string& png, const unsigned char top[3], const unsigned char bottom[3], Picture* out,
                  int least = 40000) {
    Picture shot;
    if (!screenshot(png, &shot)) return false;
    *out = shot;
    int a = pixelsNear(shot, top, 0, 0, shot.w, shot.h / 2);
    int b = pixelsNear(shot, bottom, 0, shot.h / 2, shot.w, shot.h / 2);
    return a > least && b > least;
}

// Waits (at most ms, scaled for the build) until showsPicture holds.
bool waitForPicture(const std::string& png, const unsigned char top[3], const unsigned char bottom[3], int ms,
                    Picture* out, int least = 40000) {
    return waitFor(ms, [&] { return showsPicture(png, top, bottom, out, least); }, 100);
}

// The processes whose command line (or, with environment, environment)
// holds text, other than this test.
std::vector<int> processesWith(const std::string& text, bool environment = false) {
    std::vector<int> found;
    DIR* dir = opendir("/proc");
    if (!dir) return found;
    while (dirent* e = readdir(dir)) {
        int pid = atoi(e->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string cmdline = readFile(std::string("/proc/") + e->d_name + (environment ? "/environ" : "/cmdline"));
        for (char& c : cmdline)
            if (c == 0) c = ' ';
        if (cmdline.find(text) != std::string::npos) found.push_back(pid);
    }
    closedir(dir);
    return found;
}

// Where sway shows the content of the window with that title: x, y,
// width, height on the output.
bool windowArea(const std::string& title, int out[4]) {
    std::string tree = runProgram({"/usr/bin/swaymsg", "-s", compositorSwaySocket(&g_sway), "-t", "get_tree"},
                                  compositorEnv(&g_sway), 20).out;
    const char* script =
        "import json,sys\n"
        "def walk(n):\n"
        "    if n.get('name') == sys.argv[1] and n.get('window_rect'):\n"
        "        r, w = n['rect'], n['window_rect']\n"
        "        print(r['x'] + w['x'], r['y'] + w['y'], w['width'], w['height']); sys.exit(0)\n"
        "    for c in n.get('nodes', []) + n.get('floating_nodes', []): walk(c)\n"
        "walk(json.load(open(sys.argv[2])))\n"
        "sys.exit(1)\n";
    TempDir tmp;
    writeFile(tmp.file("tree.json"), tree);
    RunResult r = runProgram({"/usr/bin/python3", "-c", script, title, tmp.file("tree.json")});
    return r.status == 0 && sscanf(r.out.c_str(), "%d %d %d %d", &out[0], &out[1], &out[2], &out[3]) == 4;
}

// One installed game: its id, title, platform and start file.
struct Game {
    int id;
    std::string title;
    bool windows;
    std::string file;
};

std::string catalogueDocument(const std::string& origin, const Game& g) {
    std::string id = std::to_string(g.id), kind = g.windows ? "Windows" : "DOS";
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[" + (g.windows ? "" : id) +
           "],\"windows\":[" + (g.windows ? id : "") + "]},\"terms\":[],\"data\":[{\"id\":" + id + ",\"title\":\"" +
           g.title + "\",\"year\":1990,\"platforms\":[\"" + kind + "\"],\"changed\":1700000041," +
           "\"download_links\":[{\"url\":\"" + origin + "/files/VNT/" + kind + "/" + id + "/\"}]}]}";
}

// The game's file array: its start file and nothing to download.
std::string fileArray(const Game& g) {
    return "{\"data\":{\"id\":" + std::to_string(g.id) +
           ",\"changed\":1700000041,\"platforms_files\":1,\"files\":[{\"type\":\"file\",\"role\":\"game\","
           "\"name\":\"" + g.file + "\",\"version\":\"1.0\",\"label\":\"Pelaa\",\"platform\":\"" +
           (g.windows ? "windows" : "dos") + "\",\"order\":1}]}}";
}

// The pixels of the Play button: the theme's green accent in the action row
// under the hero; its centre, or false when none is drawn.
bool playButtonAt(const Picture& p, int* cx, int* cy) {
    long sx = 0, sy = 0, n = 0;
    for (int y = 300; y < p.h && y < 520; y++)
        for (int x = 300; x < p.w - 280; x++) {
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

struct Input {
    TestInputClient c;
    ~Input() { testInputClose(&c); }
    void key(uint32_t code) {
        testInputKey(&c, code, 1);
        sleepMs(80);
        testInputKey(&c, code, 0);
    }
    void click(int x, int y) {
        testInputMoveTo(&c, (uint32_t)x, (uint32_t)y, OUTPUT_W, OUTPUT_H);
        sleepMs(150);
        testInputButton(&c, BUTTON_LEFT, 1);
        sleepMs(80);
        testInputButton(&c, BUTTON_LEFT, 0);
    }
};

// The launcher with one game installed in its data folder, with its library
// file, as an install leaves it; the stand-in service lists it.
struct LauncherPlay : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    EnvGuard env;
    Input input;
    BackgroundProgram program;
    std::string data, game, shots;

    void TearDown() override {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        service.stop();
    }
    bool install(const Game& g) {
        if (!inst.make()) return false;
        data = inst.root.path + "/data/vnt-ruvva";
        game = data + "/games/" + std::to_string(g.id);
        for (const std::string& d : {data, data + "/library", data + "/games", game}) mkdir(d.c_str(), 0700);
        shots = getenv("PLAY_SHOT_KEEP") ? getenv("PLAY_SHOT_KEEP") : inst.root.path;
        return writeFile(data + "/library/" + std::to_string(g.id) + ".toml",
                         "id = " + std::to_string(g.id) + "\ntitle = \"" + g.title + "\"\nversion = \"1.0\"\n" +
                             (g.windows ? "platform = \"windows\"\n" : ""));
    }
    // Starts the service and the launcher, and presses Play on the game's
    // page.
    void startAndPressPlay(const Game& g) {
        inst.signIn("pelitoken", 7, "Testaaja");
        std::string pelit = inst.root.file("pelit");
        mkdir(pelit.c_str(), 0700);
        ASSERT_TRUE(writeFile(pelit + "/" + std::to_string(g.id) + ".json", fileArray(g)));
        ASSERT_TRUE(service.start({"--sync"}));
        int port = service.port;
        std::string origin = service.origin;
        service.stop();
        std::string document = inst.root.file("catalogue.json");
        ASSERT_TRUE(writeFile(document, catalogueDocument(origin, g)));
        ASSERT_TRUE(service.start({"--port", std::to_string(port), "--sync", "--sync-catalog", document,
                                   "--account", "pelitoken=7", "--pelit-dir", pelit}));

        // One virtual keyboard and pointer for the whole run, from before
        // the launcher starts: a window that sees the seat's last keyboard
        // go lets go of it.
        env.set("XDG_RUNTIME_DIR", g_sway.runtimeDir.c_str());
        env.set("WAYLAND_DISPLAY", "wayland-1");
        ASSERT_TRUE(testInputOpen(&input.c));
        ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, inst.env(&g_sway, origin),
                                    inst.root.file("stdout.txt")));
        ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
        ASSERT_TRUE(inst.waitForLog("catalog: 1 games", 60000)) << readFile(inst.log());

        // The library page (Ctrl+3) selects the one installed game; its
        // page shows the Play button.
        Picture page;
        int px = 0, py = 0;
        // Ctrl+3 again (the same page each time) until the button shows.
        bool found = retryUntil(
            60000, 1500,
            [&] { runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(&g_sway), 20); },
            [&] { return screenshot(shots + "/page.png", &page) && playButtonAt(page, &px, &py); });
        ASSERT_TRUE(found) << "no Play button; see " << shots << "/page.png\n"
                           << readFile(inst.log()) << readFile(inst.root.file("stdout.txt"));
        input.click(px, py);
    }
    // The game window lies within the output.
    void expectWindowOnTheOutput(const Game& g) {
        int area[4];
        ASSERT_TRUE(windowArea(g.title, area));
        EXPECT_GE(area[0], 0);
        EXPECT_GE(area[1], 0);
        EXPECT_LE(area[0] + area[2], OUTPUT_W);
        EXPECT_LE(area[1] + area[3], OUTPUT_H);
    }
    // The display the log names for the game's private server.
    std::string privateDisplay(const std::string& line) {
        std::string log = readFile(inst.log());
        size_t at = log.find(line + ":");
        if (at == std::string::npos) return "";
        std::string display = log.substr(at + line.size());
        return display.substr(0, display.find(' '));
    }
    // The main window is back in front with its Play button.
    void expectGameWindowClosed(const unsigned char gone[3]) {
        Picture shot;
        int px = 0, py = 0;
        bool closed = waitFor(30000, [&] {
            return screenshot(shots + "/after.png", &shot) && pixelsNear(shot, gone, 0, 0, shot.w, shot.h) < 1000 &&
                   playButtonAt(shot, &px, &py);
        });
        EXPECT_TRUE(closed) << "the main window is not back; see " << shots << "/after.png";
        EXPECT_EQ(backgroundPoll(&program), 0) << "the launcher runs on";
    }
    // Ends the launcher; the play history it stored holds the game with one
    // start, now, and the seconds it ran.
    void expectOnePlayInTheHistory(const Game& g) {
        kill(program.pid, SIGTERM);
        waitFor(30000, [&] { return backgroundPoll(&program) != 0; }, 50);
        EXPECT_EQ(program.status, 0) << readFile(inst.log());
        if (getenv("PLAY_SHOT_KEEP")) writeFile(shots + "/log.txt", readFile(inst.log()));
        std::string state = readFile(inst.root.path + "/config/vnt-ruvva/state.toml");
        std::string id = std::to_string(g.id);
        size_t item = state.find("\"" + id + ":");
        ASSERT_NE(item, std::string::npos) << state;
        long long seconds = 0, last = 0;
        int starts = 0;
        ASSERT_EQ(sscanf(state.c_str() + item + 1 + id.size(), ":%lld:%lld:%d", &seconds, &last, &starts), 3) << state;
        EXPECT_GE(seconds, 1) << state;
        EXPECT_LE(seconds, 600) << state;
        EXPECT_LE(std::llabs(last - (long long)time(nullptr)), 600) << state;
        EXPECT_EQ(starts, 1) << state;
    }
};

}  // namespace

TEST_F(LauncherPlay, TheDosGameRunsInTheGameWindowUntilEscapeEndsIt) {
    if (access("/usr/bin/dosbox", X_OK) != 0 || access("/usr/bin/nasm", X_OK) != 0 ||
        access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "the packaged DOS emulator, nasm or Xvfb is missing";
    const Game g = {41, "Kuviopeli", false, "GAME.COM"};
    ASSERT_TRUE(install(g));
    // Nothing under res/: the launcher runs Debian's packaged emulator.
    ASSERT_EQ(runProgram({"/usr/bin/nasm", "-f", "bin", "-o", game + "/GAME.COM",
                          std::string(RUVVA_SUPPORT_DIR) + "/play_dos_pattern.asm"})
                  .status,
              0);
    startAndPressPlay(g);
    if (HasFatalFailure()) return;

    ASSERT_TRUE(inst.waitForLog("play: DOSBox runs on display", 30000)) << readFile(inst.log());
    Picture shot;
    ASSERT_TRUE(waitForPicture(shots + "/game.png", kBlue, kGreen, 60000, &shot))
        << "the game window never showed the game; see " << shots << "/game.png\n" << readFile(inst.log());
    ASSERT_NO_FATAL_FAILURE(expectWindowOnTheOutput(g));
    ASSERT_TRUE(inst.waitForLog("runs in place of the bundled DOSBox", 10000)) << readFile(inst.log());
    std::string conf = "/vnt-ruvva-" + std::to_string(program.pid) + ".conf";
    EXPECT_EQ(processesWith(conf).size(), 1u);
    std::string display = privateDisplay("play: DOSBox runs on display ");
    ASSERT_FALSE(display.empty());
    EXPECT_EQ(processesWith("Xvfb " + display + " ").size(), 1u) << display;

    // A key reaches the game: its second picture. The game window has the
    // keyboard once sway has focused it; the key is sent again until the
    // picture changes.
    bool changed = retryUntil(
        20000, 2000, [&] { input.key(KEY_A); },
        [&] { return showsPicture(shots + "/key.png", kRed, kYellow, &shot); });
    ASSERT_TRUE(changed) << "the key did not reach the game; see " << shots << "/key.png\n" << readFile(inst.log());

    // Escape ends the program, the emulator runs its last line and exits;
    // the launcher sees the end, closes the game window and stops the
    // private server.
    input.key(KEY_ESC);
    ASSERT_TRUE(inst.waitForLog("play: DOSBox exited with status", 30000)) << readFile(inst.log());
    ASSERT_NO_FATAL_FAILURE(expectGameWindowClosed(kRed));
    bool none = waitFor(30000, [&] { return processesWith(conf).empty() && processesWith("Xvfb " + display + " ").empty(); });
    EXPECT_TRUE(none) << "the emulator or its X server still runs";
    expectOnePlayInTheHistory(g);
}

// The face colour of the secondary button skin (rv_button): the Download
// button of a game that is not installed is the leftmost of the action
// row's two wide buttons under the hero, whose faces run unbroken for most
// of their width above and below their labels; its centre, or false.
bool downloadButtonAt(const Picture& p, int* cx, int* cy) {
    const unsigned char face[3] = {0x16, 0x1B, 0x18};
    auto is = [&](int x, int y) {
        const unsigned char* c = &p.rgb[(size_t)(y * p.w + x) * 3];
        return std::abs(c[0] - face[0]) + std::abs(c[1] - face[1]) + std::abs(c[2] - face[2]) <= 6;
    };
    int left = p.w;
    long sy = 0, n = 0;
    for (int y = 200; y < p.h && y < 600; y++) {
        // The runs of this row at least 180 wide: the Download button and
        // the library button beside it (while the page still fetches the
        // game's files, the first is a progress bar and the row is passed).
        int starts[2], runs = 0, run = 0;
        for (int x = 250; x < p.w - 100 && runs < 2; x++) {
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

// The demo's Windows game from a fresh home: the launcher sets up its
// Windows support over the packaged Wine itself (no runtime laid out
// beforehand), installs the game from the demo files the stand-in serves,
// and plays it: the picture moves in the game window, a key changes it,
// Escape ends it and nothing of it is left running.
TEST_F(LauncherPlay, TheDemoWindowsGameInstallsAndRunsInTheGameWindowUntilEscapeEndsIt) {
    if (!wineRuntimePackagedPresent() || access("/usr/bin/i686-w64-mingw32-gcc", X_OK) != 0 ||
        access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/7zz", X_OK) != 0)
        GTEST_SKIP() << "the packaged Wine, the cross compiler, 7zz or Xvfb is missing";
    const Game g = {9002, "Seitsem\u00e4n siltaa", true, "PELI.EXE"};
    ASSERT_TRUE(inst.make());
    data = inst.root.path + "/data/vnt-ruvva";
    for (const std::string& d : {data, data + "/library"}) mkdir(d.c_str(), 0700);
    shots = getenv("PLAY_SHOT_KEEP") ? getenv("PLAY_SHOT_KEEP") : inst.root.path;
    // In the library, not installed: the game page offers Download.
    ASSERT_TRUE(writeFile(data + "/library/9002.toml", "id = 9002\ntitle = \"" + g.title + "\"\n"));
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
    env.set("XDG_RUNTIME_DIR", g_sway.runtimeDir.c_str());
    env.set("WAYLAND_DISPLAY", "wayland-1");
    ASSERT_TRUE(testInputOpen(&input.c));
    ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, inst.env(&g_sway, origin),
                                inst.root.file("stdout.txt")));
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    ASSERT_TRUE(inst.waitForLog("catalog: 4 games", 60000)) << readFile(inst.log());

    // The library page (Ctrl+3) selects the game; Download installs it.
    // The pointer is kept off the button, whose face changes under it.
    testInputMoveTo(&input.c, OUTPUT_W - 20, OUTPUT_H - 20, OUTPUT_W, OUTPUT_H);
    Picture page;
    int px = 0, py = 0;
    bool found = retryUntil(
        90000, 1500,
        [&] { runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(&g_sway), 20); },
        [&] {
            return screenshot(shots + "/page.png", &page) && librarySelected(page, 0, 0) &&
                   downloadButtonAt(page, &px, &py);
        });
    ASSERT_TRUE(found) << "no Download button; see " << shots << "/page.png\n" << readFile(inst.log());
    input.click(px, py);
    ASSERT_TRUE(inst.waitForLog("wine: the runtime parts are ready", 300000)) << readFile(inst.log());
    ASSERT_TRUE(inst.waitForLog("install: " + g.title + " installed from", 120000)) << readFile(inst.log());
    EXPECT_EQ(readFile(inst.log()).find("wine: downloading"), std::string::npos);
    std::string prefix = data + "/prefixes/9002";
    EXPECT_TRUE(pathExists(prefix + "/system.reg"));

    // Play: the button is the Play button now.
    found = waitFor(30000, [&] { return screenshot(shots + "/installed.png", &page) && playButtonAt(page, &px, &py); }, 150);
    ASSERT_TRUE(found) << "no Play button; see " << shots << "/installed.png\n" << readFile(inst.log());
    input.click(px, py);
    ASSERT_TRUE(inst.waitForLog("play: Wine runs on display", 60000)) << readFile(inst.log());
    // The demo's first background, then the next one after a key.
    const unsigned char first[3] = {24, 48, 136}, second[3] = {150, 36, 36};
    Picture shot;
    ASSERT_TRUE(waitForPicture(shots + "/wine.png", first, first, 90000, &shot, 20000))
        << "the game window never showed the game; see " << shots << "/wine.png\n" << readFile(inst.log());
    ASSERT_NO_FATAL_FAILURE(expectWindowOnTheOutput(g));
    std::string display = privateDisplay("play: Wine runs on display ");
    ASSERT_FALSE(display.empty());
    bool changed = retryUntil(
        20000, 2000, [&] { input.key(KEY_A); },
        [&] { return showsPicture(shots + "/key.png", second, second, &shot, 20000); });
    ASSERT_TRUE(changed) << "the key did not reach the game; see " << shots << "/key.png\n" << readFile(inst.log());
    input.key(KEY_ESC);
    ASSERT_TRUE(inst.waitForLog("play: every program of the game has ended", 60000)) << readFile(inst.log());
    ASSERT_NO_FATAL_FAILURE(expectGameWindowClosed(second));
    bool none = waitFor(30000, [&] {
        return processesWith("WINEPREFIX=" + prefix, true).empty() && processesWith("Xvfb " + display + " ").empty();
    });
    EXPECT_TRUE(none) << "a Wine program or the X server still runs";
    expectOnePlayInTheHistory(g);
}
