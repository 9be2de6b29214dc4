// The real launcher binary on a headless sway against the stand-in service:
// it opens its main window and presents, a key binding switches pages,
// closing the window ends it with status 0 after one "bye" to the service,
// and a user signs in through the sign-in form with the keyboard.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stb/stb_image.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/boottrace.h"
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

constexpr int OUTPUT_W = 1280, OUTPUT_H = 720;

void sleepMs(int ms) { poll(nullptr, 0, ms); }

std::string exeFolder() {
    std::string exe = RUVVA_EXE;
    return exe.substr(0, exe.rfind('/'));
}

// The sway IPC socket in the compositor's runtime folder.
std::string swaySocket() {
    DIR* dir = opendir(g_sway.runtimeDir.c_str());
    std::string found;
    if (!dir) return found;
    while (dirent* e = readdir(dir))
        if (!strncmp(e->d_name, "sway-ipc.", 9)) found = g_sway.runtimeDir + "/" + e->d_name;
    closedir(dir);
    return found;
}

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    // Mean of a region, per channel.
    void mean(int x, int y, int rw, int rh, double out[3]) const {
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int j = y; j < y + rh && j < h; j++)
            for (int i = x; i < x + rw && i < w; i++) {
                const unsigned char* p = &rgb[(size_t)(j * w + i) * 3];
                for (int c = 0; c < 3; c++) sum[c] += p[c];
                n++;
            }
        for (int c = 0; c < 3; c++) out[c] = n ? sum[c] / n : 0;
    }
};

bool screenshot(const std::string& png, Picture* out) {
    RunResult r = runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30);
    if (r.status != 0) return false;
    int n = 0;
    unsigned char* data = stbi_load(png.c_str(), &out->w, &out->h, &n, 3);
    if (!data) return false;
    out->rgb.assign(data, data + (size_t)out->w * out->h * 3);
    stbi_image_free(data);
    return true;
}

// A portable installation of the built launcher in a folder of its own, so
// that its state folder (the folder above bin/) and log are the test's.
struct Installation {
    TempDir root;
    std::string bin() const { return root.path + "/bin"; }
    std::string log() const { return root.path + "/bin/log.txt"; }
    bool make() {
        std::string from = exeFolder();
        if (runProgram({"/bin/mkdir", "-p", bin(), root.path + "/home", root.path + "/config/vnt-ruvva/vnt-ruvva",
                        root.path + "/data"})
                .status != 0)
            return false;
        if (runProgram({"/bin/cp", RUVVA_EXE, bin() + "/vnt-ruvva"}).status != 0) return false;
        if (runProgram({"/bin/cp", "-r", from + "/themes", bin() + "/themes"}).status != 0) return false;
        if (pathExists(from + "/../res")) runProgram({"/bin/cp", "-r", from + "/../res", root.path + "/res"});
        return true;
    }
    // A saved login: token, user id, presence, name, avatar, admin flag.
    void signIn(const std::string& token, int userId, const std::string& name) {
        std::string path = root.path + "/config/vnt-ruvva/vnt-ruvva/account";
        writeFile(path, token + "\n" + std::to_string(userId) + "\n0\n" + name + "\n\n0\n");
        chmod(path.c_str(), 0600);
    }
};

// Waits (bounded) until the log holds text.
bool waitForLog(const Installation& inst, const std::string& text, int ms) {
    uint64_t end = clockNowNs() + (uint64_t)ms * 1000000ull;
    while (clockNowNs() < end) {
        if (readFile(inst.log()).find(text) != std::string::npos) return true;
        sleepMs(50);
    }
    return false;
}

// The stand-in's record of requests, as text.
std::string standinLog(const Standin& s) {
    RunResult r = runProgram({"/usr/bin/curl", "-s", s.origin + "/test/log"}, {}, 20);
    return r.out;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Pixels of the middle strip (where the sign-in panel lies) that differ by
// more than a faint overlay could make them.
int changedPixels(const Picture& a, const Picture& b) {
    if (a.w != b.w || a.h != b.h) return a.w * a.h;
    int n = 0;
    for (int y = 0; y < a.h; y++)
        for (int x = a.w / 2 - 220; x < a.w / 2 + 220; x++) {
            const unsigned char* p = &a.rgb[(size_t)(y * a.w + x) * 3];
            const unsigned char* q = &b.rgb[(size_t)(y * b.w + x) * 3];
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 48) n++;
        }
    return n;
}

// Waits (bounded) until the panel shows a change from `from` and the
// picture has settled (two shots alike), so that what was typed has been
// taken before the next key goes out: keys that reach the window in one
// frame are taken together.
bool settledChange(const std::string& png, const Picture& from, Picture* out) {
    Picture last;
    for (int i = 0; i < 100; i++) {
        sleepMs(100);
        Picture now;
        if (!screenshot(png, &now)) return false;
        bool changed = changedPixels(from, now) > 60;
        bool settled = !last.rgb.empty() && changedPixels(last, now) == 0;
        if (changed && settled) {
            *out = now;
            return true;
        }
        last = now;
    }
    return false;
}

bool wtype(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/wtype"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, compositorEnv(&g_sway), 20).status == 0;
}

const char* kPlayer = R"({"username":"pelaaja","password":"oikea sana 9","user_id":9,"display_name":"Pelaaja P"})";

struct Launcher : ::testing::Test {
    Installation inst;
    Standin service;
    BackgroundProgram program;

    void SetUp() override {
        ASSERT_TRUE(inst.make());
        ASSERT_TRUE(service.start({"--account", "e2etoken=7", "--sync", "--user", kPlayer})) << "stand-in";
    }
    void TearDown() override {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        service.stop();
    }
    void start() {
        std::vector<std::string> env = compositorEnv(&g_sway);
        std::string r = inst.root.path;
        for (const std::string& e : std::vector<std::string>{"HOME=" + r + "/home", "XDG_CONFIG_HOME=" + r + "/config", "XDG_DATA_HOME=" + r + "/data",
              "XDG_STATE_HOME=" + r + "/state", "RUVVA_SERVICE_ORIGIN=" + service.origin,
              "RUVVA_FILES_ORIGIN=" + service.origin + "/files", "RUVVA_MIRROR_ORIGIN=" + service.origin + "/mirror",
              "RUVVA_STUN_SERVERS=127.0.0.1:9,127.0.0.1:9", "ASAN_OPTIONS=detect_leaks=0", "TSAN_OPTIONS",
              "PATH"})
            env.push_back(e);
        ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, env, r + "/stdout.txt"));
    }
    // Ends the launcher as a window manager would: the focused window is
    // asked to close. Returns its exit status (-1 when it did not end).
    int closeAndWait() {
        std::string sock = swaySocket();
        runProgram({"/usr/bin/swaymsg", "-s", sock, "kill"}, compositorEnv(&g_sway), 20);
        uint64_t end = clockNowNs() + 20000000000ull;
        while (clockNowNs() < end) {
            if (backgroundPoll(&program)) return program.status;
            sleepMs(50);
        }
        return -1;
    }
};

TEST_F(Launcher, SignedOutOpensPresentsAndClosesWithStatusZero) {
    start();
    ASSERT_TRUE(waitForLog(inst, "main: started", 30000)) << readFile(inst.log());
    // The window appears and its first frames are presented: the picture
    // is no longer the compositor's black background.
    Picture shot;
    bool drawn = false;
    for (int i = 0; i < 100 && !drawn; i++) {
        sleepMs(100);
        ASSERT_TRUE(screenshot(inst.root.file("shot.png"), &shot));
        double m[3];
        shot.mean(0, 0, shot.w, shot.h, m);
        drawn = m[0] + m[1] + m[2] > 3;
    }
    EXPECT_TRUE(drawn) << readFile(inst.log());
    EXPECT_EQ(closeAndWait(), 0) << readFile(inst.log()) << readFile(inst.root.file("stdout.txt"));
    std::string log = readFile(inst.log());
    EXPECT_NE(log.find("main: shut down"), std::string::npos) << log;
    // Nobody was signed in: no leaving message.
    EXPECT_EQ(countOf(standinLog(service), "bye"), 0);
}

TEST_F(Launcher, SignedInShowsTheTopBarSwitchesPagesAndSaysByeOnce) {
    inst.signIn("e2etoken", 7, "Testaaja");
    start();
    ASSERT_TRUE(waitForLog(inst, "main: started", 30000)) << readFile(inst.log());
    // The top bar (64 units high) is drawn over the backdrop: its band
    // differs from the page below it once the frames are presented.
    Picture before;
    bool barDrawn = false;
    for (int i = 0; i < 100 && !barDrawn; i++) {
        sleepMs(100);
        ASSERT_TRUE(screenshot(inst.root.file("before.png"), &before));
        double bar[3], page[3];
        before.mean(0, 4, before.w, 50, bar);
        before.mean(0, 200, before.w, 200, page);
        barDrawn = std::abs(bar[0] - page[0]) + std::abs(bar[1] - page[1]) + std::abs(bar[2] - page[2]) > 2;
    }
    EXPECT_TRUE(barDrawn) << readFile(inst.log());

    // Ctrl+2 goes to the browse page: the tabs' band changes.
    runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "2", "-m", "ctrl"}, compositorEnv(&g_sway), 20);
    bool switched = false;
    Picture after;
    for (int i = 0; i < 50 && !switched; i++) {
        sleepMs(100);
        ASSERT_TRUE(screenshot(inst.root.file("after.png"), &after));
        double a[3], b[3];
        before.mean(0, 0, OUTPUT_W / 2, 64, a);
        after.mean(0, 0, OUTPUT_W / 2, 64, b);
        switched = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 0.3;
    }
    EXPECT_TRUE(switched);
    (void)OUTPUT_H;

    EXPECT_EQ(closeAndWait(), 0) << readFile(inst.log());
    std::string requests = standinLog(service);
    EXPECT_EQ(countOf(requests, "bye"), 1) << requests;
}

TEST_F(Launcher, SignsInThroughTheFormAndShowsTheSignedInLayout) {
    // The seat has a keyboard only while a virtual one exists, and a window
    // that sees the keyboard go lets go of it. One kept for the whole test,
    // from before the launcher starts, keeps the launcher's keyboard bound.
    BackgroundProgram keyboard;
    ASSERT_TRUE(backgroundStart(&keyboard, {"/usr/bin/wtype", "-s", "600000"}, compositorEnv(&g_sway),
                                inst.root.file("keyboard.txt")));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopKeyboard{&keyboard};
    start();
    ASSERT_TRUE(waitForLog(inst, "main: started", 30000)) << readFile(inst.log());
    // The sign-in panel is drawn over the backdrop.
    Picture black;
    ASSERT_TRUE(screenshot(inst.root.file("black.png"), &black));
    black.rgb.assign(black.rgb.size(), 0);
    Picture before;
    ASSERT_TRUE(settledChange(inst.root.file("before.png"), black, &before)) << readFile(inst.log());
    double mid[3], side[3];
    before.mean(before.w / 2 - 100, before.h / 2 - 50, 200, 100, mid);
    before.mean(0, before.h / 2 - 50, 200, 100, side);
    EXPECT_GT(std::abs(mid[0] - side[0]) + std::abs(mid[1] - side[1]) + std::abs(mid[2] - side[2]), 3)
        << "the panel stands out from the backdrop";

    // The focus starts in the user name box; Tab goes on to the password.
    Picture typed, tabbed, secret;
    ASSERT_TRUE(wtype({"pelaaja"}));
    ASSERT_TRUE(settledChange(inst.root.file("typed.png"), before, &typed));
    ASSERT_TRUE(wtype({"-k", "Tab"}));
    ASSERT_TRUE(settledChange(inst.root.file("tabbed.png"), typed, &tabbed));
    ASSERT_TRUE(wtype({"oikea sana 9"}));
    ASSERT_TRUE(settledChange(inst.root.file("secret.png"), tabbed, &secret));
    ASSERT_TRUE(wtype({"-k", "Return"}));
    ASSERT_TRUE(waitForLog(inst, "account: logged in as Pelaaja P", 30000)) << readFile(inst.log());

    // The top bar with its page tabs replaces the bare backdrop at the top.
    Picture after;
    bool bar = false;
    for (int i = 0; i < 100 && !bar; i++) {
        sleepMs(100);
        ASSERT_TRUE(screenshot(inst.root.file("after.png"), &after));
        double a[3], b[3];
        before.mean(0, 30, OUTPUT_W / 2, 50, a);
        after.mean(0, 30, OUTPUT_W / 2, 50, b);
        bar = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 2;
    }
    EXPECT_TRUE(bar) << readFile(inst.log());

    std::string requests = standinLog(service);
    EXPECT_EQ(countOf(requests, "/launcher/login\""), 1) << requests;
    EXPECT_NE(requests.find(R"({\"username\":\"pelaaja\",\"password\":\"oikea sana 9\"})"), std::string::npos)
        << requests;
    EXPECT_EQ(readFile(inst.log()).find("oikea sana"), std::string::npos) << "the password is never logged";
    // The session is kept for the next start.
    EXPECT_EQ(fileMode(inst.root.path + "/config/vnt-ruvva/vnt-ruvva/account"), 0600);

    EXPECT_EQ(closeAndWait(), 0) << readFile(inst.log());
    EXPECT_EQ(countOf(standinLog(service), "bye"), 1);
}

}  // namespace
