// The real launcher on a headless sway against the stand-in service: an
// installed DOS game started with the game page's Play button runs Debian's
// packaged DOS emulator in its private X server; the game window shows the
// game's picture, a key reaches the game, Escape ends it, the game window
// closes and nothing of the game is left running, and the play is in the
// play history the launcher keeps.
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

constexpr int OUTPUT_W = 1280, OUTPUT_H = 720;
constexpr int GAME_ID = 41;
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

// The program's two pictures: the top half and the bottom half of mode 13h
// in two palette colours, before and after a key.
const unsigned char kBlue[3] = {0, 0, 170}, kGreen[3] = {0, 170, 0};
const unsigned char kRed[3] = {170, 0, 0}, kYellow[3] = {255, 255, 85};

// Waits (bounded) until a screenshot shows both colours over a good part
// of the output, the first above the second.
bool waitForPicture(const std::string& png, const unsigned char top[3], const unsigned char bottom[3], int ms,
                    Picture* out) {
    uint64_t end = clockNowNs() + (uint64_t)ms * 1000000ull;
    while (clockNowNs() < end) {
        Picture shot;
        if (screenshot(png, &shot)) {
            int a = pixelsNear(shot, top, 0, 0, shot.w, shot.h / 2);
            int b = pixelsNear(shot, bottom, 0, shot.h / 2, shot.w, shot.h / 2);
            if (a > 40000 && b > 40000) {
                *out = shot;
                return true;
            }
            *out = shot;
        }
        sleepMs(100);
    }
    return false;
}

// The processes whose command line holds text, other than this test.
std::vector<int> processesWith(const std::string& text) {
    std::vector<int> found;
    DIR* dir = opendir("/proc");
    if (!dir) return found;
    while (dirent* e = readdir(dir)) {
        int pid = atoi(e->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        std::string cmdline = readFile(std::string("/proc/") + e->d_name + "/cmdline");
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

std::string catalogueDocument(const std::string& origin) {
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[" + std::to_string(GAME_ID) +
           "],\"windows\":[]},\"terms\":[],\"data\":[{\"id\":" + std::to_string(GAME_ID) +
           ",\"title\":\"Kuviopeli\",\"year\":1990,\"platforms\":[\"DOS\"],\"changed\":1700000041,"
           "\"download_links\":[{\"url\":\"" + origin + "/files/VNT/DOS/" + std::to_string(GAME_ID) + "/\"}]}]}";
}

// The game's file array: its start file and nothing to download.
std::string fileArray() {
    return "{\"data\":{\"id\":" + std::to_string(GAME_ID) +
           ",\"changed\":1700000041,\"platforms_files\":1,\"files\":[{\"type\":\"file\",\"role\":\"game\","
           "\"name\":\"GAME.COM\",\"version\":\"1.0\",\"label\":\"Pelaa\",\"platform\":\"dos\",\"order\":1}]}}";
}

struct PlayInstall {
    LauncherInstall inst;
    std::string data, game;
    // The launcher's emulator place holds the adapter that runs Debian's
    // emulator with the launcher's command line; the game lies installed in
    // the data folder with its library file, as an install leaves it.
    bool make() {
        if (!inst.make()) return false;
        const std::string& r = inst.root.path;
        data = r + "/data/vnt-ruvva";
        game = data + "/games/" + std::to_string(GAME_ID);
        for (const std::string& d : {r + "/res", r + "/res/dosbox-staging", data, data + "/library", data + "/games", game})
            mkdir(d.c_str(), 0700);
        std::string emulator = r + "/res/dosbox-staging/dosbox";
        if (!writeFile(emulator, readFile(std::string(RUVVA_SUPPORT_DIR) + "/play_dos_real.py"))) return false;
        chmod(emulator.c_str(), 0700);
        if (!writeFile(r + "/res/host.map", "\n")) return false;
        RunResult nasm = runProgram({"/usr/bin/nasm", "-f", "bin", "-o", game + "/GAME.COM",
                                     std::string(RUVVA_SUPPORT_DIR) + "/play_dos_pattern.asm"});
        if (nasm.status != 0) return false;
        return writeFile(data + "/library/" + std::to_string(GAME_ID) + ".toml",
                         "id = " + std::to_string(GAME_ID) + "\ntitle = \"Kuviopeli\"\nversion = \"1.0\"\n");
    }
};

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

}  // namespace

TEST(LauncherPlay, PlayRunsTheInstalledDosGameInTheGameWindowUntilEscapeEndsIt) {
    if (access("/usr/bin/dosbox", X_OK) != 0 || access("/usr/bin/nasm", X_OK) != 0 ||
        access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "the packaged DOS emulator, nasm or Xvfb is missing";
    PlayInstall install;
    ASSERT_TRUE(install.make());
    LauncherInstall& inst = install.inst;
    inst.signIn("pelitoken", 7, "Testaaja");
    std::string pelit = inst.root.file("pelit");
    mkdir(pelit.c_str(), 0700);
    ASSERT_TRUE(writeFile(pelit + "/" + std::to_string(GAME_ID) + ".json", fileArray()));
    Standin service;
    ASSERT_TRUE(service.start({"--sync"}));
    int port = service.port;
    std::string origin = service.origin;
    service.stop();
    std::string document = inst.root.file("catalogue.json");
    ASSERT_TRUE(writeFile(document, catalogueDocument(origin)));
    ASSERT_TRUE(service.start({"--port", std::to_string(port), "--sync", "--sync-catalog", document, "--account",
                               "pelitoken=7", "--pelit-dir", pelit}));

    // One virtual keyboard and pointer for the whole run, from before the
    // launcher starts: a window that sees the seat's last keyboard go lets
    // go of it.
    EnvGuard env;
    env.set("XDG_RUNTIME_DIR", g_sway.runtimeDir.c_str());
    env.set("WAYLAND_DISPLAY", "wayland-1");
    Input input;
    ASSERT_TRUE(testInputOpen(&input.c));

    BackgroundProgram program;
    ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, inst.env(&g_sway, origin),
                                inst.root.file("stdout.txt")));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (p->pid > 0 && backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopProgram{&program};
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    ASSERT_TRUE(inst.waitForLog("catalog: 1 games", 60000)) << readFile(inst.log());

    // The library page (Ctrl+3) selects the one installed game; its page
    // shows the Play button.
    std::string shots = getenv("PLAY_SHOT_KEEP") ? getenv("PLAY_SHOT_KEEP") : inst.root.path;
    Picture page;
    int px = 0, py = 0;
    bool found = false;
    for (int i = 0; i < 100 && !found; i++) {
        if (i % 10 == 0) runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "3", "-m", "ctrl"}, compositorEnv(&g_sway), 20);
        sleepMs(150);
        ASSERT_TRUE(screenshot(shots + "/page.png", &page));
        found = playButtonAt(page, &px, &py);
    }
    ASSERT_TRUE(found) << "no Play button; see " << shots << "/page.png\n" << readFile(inst.log());

    input.click(px, py);
    ASSERT_TRUE(inst.waitForLog("play: DOSBox runs on display", 30000)) << readFile(inst.log());
    Picture shot;
    ASSERT_TRUE(waitForPicture(shots + "/game.png", kBlue, kGreen, 60000, &shot))
        << "the game window never showed the game; see " << shots << "/game.png\n" << readFile(inst.log());
    // The game window lies within the output.
    int area[4];
    ASSERT_TRUE(windowArea("Kuviopeli", area));
    EXPECT_GE(area[0], 0);
    EXPECT_GE(area[1], 0);
    EXPECT_LE(area[0] + area[2], OUTPUT_W);
    EXPECT_LE(area[1] + area[3], OUTPUT_H);
    std::vector<int> emulators = processesWith(install.game + "/.packaged-dosbox.conf");
    EXPECT_EQ(emulators.size(), 1u);
    std::string log = readFile(inst.log());
    size_t at = log.find("play: DOSBox runs on display :");
    ASSERT_NE(at, std::string::npos);
    std::string display = log.substr(at + strlen("play: DOSBox runs on display "));
    display = display.substr(0, display.find(' '));
    std::vector<int> servers = processesWith("Xvfb " + display + " ");
    EXPECT_EQ(servers.size(), 1u) << display;

    // A key reaches the game: its second picture. The game window has the
    // keyboard once sway has focused it; the key is sent again until the
    // picture changes.
    bool changed = false;
    for (int i = 0; i < 10 && !changed; i++) {
        input.key(KEY_A);
        changed = waitForPicture(shots + "/key.png", kRed, kYellow, 2000, &shot);
    }
    ASSERT_TRUE(changed) << "the key did not reach the game; see " << shots << "/key.png\n" << readFile(inst.log());

    // Escape ends the program, the emulator runs its last line and exits;
    // the launcher sees the end, closes the game window and stops the
    // private server.
    input.key(KEY_ESC);
    ASSERT_TRUE(inst.waitForLog("play: DOSBox exited with status", 30000)) << readFile(inst.log());
    bool closed = false;
    for (int i = 0; i < 100 && !closed; i++) {
        sleepMs(100);
        ASSERT_TRUE(screenshot(shots + "/after.png", &shot));
        closed = pixelsNear(shot, kRed, 0, 0, shot.w, shot.h) < 1000 && playButtonAt(shot, &px, &py);
    }
    EXPECT_TRUE(closed) << "the main window is not back; see " << shots << "/after.png";
    bool none = false;
    for (int i = 0; i < 100 && !none; i++) {
        none = processesWith(install.game + "/.packaged-dosbox.conf").empty() &&
               processesWith("Xvfb " + display + " ").empty();
        if (!none) sleepMs(100);
    }
    EXPECT_TRUE(none) << "the emulator or its X server still runs";
    EXPECT_EQ(backgroundPoll(&program), 0) << "the launcher runs on";

    // The play history holds the play: the game with one start, now.
    kill(program.pid, SIGTERM);
    uint64_t end = clockNowNs() + 30000000000ull;
    while (clockNowNs() < end && !backgroundPoll(&program)) sleepMs(50);
    EXPECT_EQ(program.status, 0) << readFile(inst.log());
    std::string state = readFile(inst.root.path + "/config/vnt-ruvva/state.toml");
    size_t item = state.find("\"" + std::to_string(GAME_ID) + ":0:");
    ASSERT_NE(item, std::string::npos) << state;
    long long last = atoll(state.c_str() + item + 1 + std::to_string(GAME_ID).size() + 3);
    EXPECT_LE(std::llabs(last - (long long)time(nullptr)), 600) << state;
    EXPECT_EQ(state.compare(state.find('"', item + 1) - 2, 2, ":1"), 0) << state;
    if (getenv("PLAY_SHOT_KEEP")) {
        writeFile(shots + "/log.txt", readFile(inst.log()));
        writeFile(shots + "/dosbox.log", readFile(inst.bin() + "/dosbox.log"));
    }
    service.stop();
}
