// The real launcher binary on a headless sway against the stand-in service:
// it opens its main window and presents, a key binding switches pages,
// closing the window ends it with status 0 after one "bye" to the service,
// and a user signs in through the sign-in form with the keyboard, also after
// a wrong password that the panel refuses.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr int OUTPUT_W = 1280, OUTPUT_H = 720;


// Pixels of the middle strip (where the sign-in panel lies) that differ by
// more than a faint overlay could make them.
int changedPixels(const Picture& a, const Picture& b) { return a.changedPixels(b, a.w / 2 - 220, 0, 440, a.h); }

// Waits (bounded) until the panel shows a change from `from` and the
// picture has settled (two shots alike), so that what was typed has been
// taken before the next key goes out: keys that reach the window in one
// frame are taken together.
bool settledChange(const std::string& png, const Picture& from, Picture* out) {
    Picture last;
    bool failed = false, found = false;
    waitFor(
        10000,
        [&] {
            if (failed || found) return true;
            Picture now;
            if (!compositorScreenshot(&g_sway, png, &now)) return failed = true;
            bool changed = changedPixels(from, now) > 60;
            bool settled = !last.rgb.empty() && changedPixels(last, now) == 0;
            if (changed && settled) {
                *out = now;
                return found = true;
            }
            last = now;
            return false;
        },
        100);
    return found;
}

bool wtype(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/wtype"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, compositorEnv(&g_sway), 20).status == 0;
}

const char* kPlayer = R"({"username":"pelaaja","password":"oikea sana 9","user_id":9,"display_name":"Pelaaja P"})";

struct Launcher : ::testing::Test {
    LauncherInstall inst;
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
        ASSERT_TRUE(inst.start(&program, &g_sway, service.origin));
    }
    // Ends the launcher as a window manager would: the focused window is
    // asked to close. Returns its exit status (-1 when it did not end).
    int closeAndWait() {
        std::string sock = compositorSwaySocket(&g_sway);
        runProgram({"/usr/bin/swaymsg", "-s", sock, "kill"}, compositorEnv(&g_sway), 20);
        if (waitFor(20000, [&] { return backgroundPoll(&program) != 0; }, 50)) return program.status;
        return -1;
    }
};

TEST_F(Launcher, SignedOutOpensPresentsAndClosesWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    // The window appears and its first frames are presented: the picture
    // is no longer the compositor's black background.
    Picture shot;
    bool shotFailed = false;
    bool drawn = waitFor(
        10000,
        [&] {
            if (!compositorScreenshot(&g_sway, inst.root.file("shot.png"), &shot)) return shotFailed = true;
            double m[3];
            shot.mean(0, 0, shot.w, shot.h, m);
            return m[0] + m[1] + m[2] > 3;
        },
        100);
    ASSERT_FALSE(shotFailed);
    EXPECT_TRUE(drawn) << readFile(inst.log());
    EXPECT_EQ(closeAndWait(), 0) << readFile(inst.log()) << readFile(inst.root.file("stdout.txt"));
    std::string log = readFile(inst.log());
    EXPECT_NE(log.find("main: shut down"), std::string::npos) << log;
    // Nobody was signed in: no leaving message.
    EXPECT_EQ(countOf(standinLogText(service), "bye"), 0);
}

TEST_F(Launcher, SignedInShowsTheTopBarSwitchesPagesAndSaysByeOnce) {
    inst.signIn("e2etoken", 7, "Testaaja");
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    // The top bar (64 units high) is drawn over the backdrop: its band
    // differs from the page below it once the frames are presented.
    Picture before;
    bool shotFailed = false;
    bool barDrawn = waitFor(
        10000,
        [&] {
            if (!compositorScreenshot(&g_sway, inst.root.file("before.png"), &before)) return shotFailed = true;
            double bar[3], page[3];
            before.mean(0, 4, before.w, 50, bar);
            before.mean(0, 200, before.w, 200, page);
            return std::abs(bar[0] - page[0]) + std::abs(bar[1] - page[1]) + std::abs(bar[2] - page[2]) > 2;
        },
        100);
    ASSERT_FALSE(shotFailed);
    EXPECT_TRUE(barDrawn) << readFile(inst.log());

    // Ctrl+2 goes to the browse page: the tabs' band changes.
    runProgram({"/usr/bin/wtype", "-M", "ctrl", "-k", "2", "-m", "ctrl"}, compositorEnv(&g_sway), 20);
    Picture after;
    bool switched = waitFor(
        10000,
        [&] {
            if (!compositorScreenshot(&g_sway, inst.root.file("after.png"), &after)) return shotFailed = true;
            double a[3], b[3];
            before.mean(0, 0, OUTPUT_W / 2, 64, a);
            after.mean(0, 0, OUTPUT_W / 2, 64, b);
            return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 0.3;
        },
        100);
    ASSERT_FALSE(shotFailed);
    EXPECT_TRUE(switched);
    (void)OUTPUT_H;

    EXPECT_EQ(closeAndWait(), 0) << readFile(inst.log());
    std::string requests = standinLogText(service);
    EXPECT_EQ(countOf(requests, "bye"), 1) << requests;
}

TEST_F(Launcher, SignsInThroughTheFormAndShowsTheSignedInLayout) {
    // The seat has a keyboard only while a virtual one exists, and a window
    // that sees the keyboard go lets go of it. One kept for the whole test,
    // from before the launcher starts, keeps the launcher's keyboard bound.
    BackgroundProgram keyboard;
    ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopKeyboard{&keyboard};
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    // The sign-in panel is drawn over the backdrop.
    Picture black;
    ASSERT_TRUE(compositorScreenshot(&g_sway, inst.root.file("black.png"), &black));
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
    ASSERT_TRUE(inst.waitForLog("account: logged in as Pelaaja P", 30000)) << readFile(inst.log());

    // The top bar with its page tabs replaces the bare backdrop at the top.
    Picture after;
    bool shotFailed = false;
    bool bar = waitFor(
        10000,
        [&] {
            if (!compositorScreenshot(&g_sway, inst.root.file("after.png"), &after)) return shotFailed = true;
            double a[3], b[3];
            before.mean(0, 30, OUTPUT_W / 2, 50, a);
            after.mean(0, 30, OUTPUT_W / 2, 50, b);
            return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 2;
        },
        100);
    ASSERT_FALSE(shotFailed);
    EXPECT_TRUE(bar) << readFile(inst.log());

    std::string requests = standinLogText(service);
    EXPECT_EQ(countOf(requests, "/launcher/login\""), 1) << requests;
    EXPECT_NE(requests.find(R"({\"username\":\"pelaaja\",\"password\":\"oikea sana 9\"})"), std::string::npos)
        << requests;
    EXPECT_EQ(readFile(inst.log()).find("oikea sana"), std::string::npos) << "the password is never logged";
    // The session is kept for the next start.
    EXPECT_EQ(fileMode(inst.root.path + "/config/vnt-ruvva/vnt-ruvva/account"), 0600);

    EXPECT_EQ(closeAndWait(), 0) << readFile(inst.log());
    EXPECT_EQ(countOf(standinLogText(service), "bye"), 1);
}

TEST_F(Launcher, AWrongPasswordShowsTheRefusalAndTheNextTrySignsIn) {
    BackgroundProgram keyboard;
    ASSERT_TRUE(inst.startKeyboard(&keyboard, &g_sway));
    struct Stop {
        BackgroundProgram* p;
        ~Stop() {
            if (backgroundPoll(p) == 0) backgroundKill(p);
        }
    } stopKeyboard{&keyboard};
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    Picture black, before, typed, tabbed, secret, refused;
    ASSERT_TRUE(compositorScreenshot(&g_sway, inst.root.file("black.png"), &black));
    black.rgb.assign(black.rgb.size(), 0);
    ASSERT_TRUE(settledChange(inst.root.file("before.png"), black, &before)) << readFile(inst.log());
    ASSERT_TRUE(wtype({"pelaaja"}));
    ASSERT_TRUE(settledChange(inst.root.file("typed.png"), before, &typed));
    ASSERT_TRUE(wtype({"-k", "Tab"}));
    ASSERT_TRUE(settledChange(inst.root.file("tabbed.png"), typed, &tabbed));
    ASSERT_TRUE(wtype({"väärä sana"}));
    ASSERT_TRUE(settledChange(inst.root.file("secret.png"), tabbed, &secret));
    ASSERT_TRUE(wtype({"-k", "Return"}));
    ASSERT_TRUE(inst.waitForLog("account: login failed with status 401: Wrong username or password", 30000))
        << readFile(inst.log());
    // The refusal is written into the panel, which stays.
    ASSERT_TRUE(settledChange(inst.root.file("refused.png"), secret, &refused)) << readFile(inst.log());
    EXPECT_EQ(readFile(inst.log()).find("logged in as"), std::string::npos);

    // The password box was emptied with the request; the right one signs in.
    ASSERT_TRUE(wtype({"oikea sana 9"}));
    Picture retyped;
    ASSERT_TRUE(settledChange(inst.root.file("retyped.png"), refused, &retyped));
    ASSERT_TRUE(wtype({"-k", "Return"}));
    ASSERT_TRUE(inst.waitForLog("account: logged in as Pelaaja P", 30000)) << readFile(inst.log());
    std::string requests = standinLogText(service);
    EXPECT_EQ(countOf(requests, "/launcher/login\""), 2) << requests;
    EXPECT_NE(requests.find(R"({\"username\":\"pelaaja\",\"password\":\"oikea sana 9\"})"), std::string::npos)
        << requests;
    std::string log = readFile(inst.log());
    EXPECT_EQ(log.find("oikea sana"), std::string::npos) << "no password is ever logged";
    EXPECT_EQ(log.find("väärä sana"), std::string::npos);
    EXPECT_EQ(closeAndWait(), 0) << readFile(inst.log());
}

}  // namespace
