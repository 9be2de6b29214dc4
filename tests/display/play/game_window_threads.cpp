// The game window on headless sway: a DOS start with the emulator's
// stand-in (its window drawn into the private Xvfb) is captured and shown in
// the game window; the screenshot of the desktop holds the game's picture in
// its proportions, and closing the window ends the game.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "chat/pump.h"
#include "play/current.h"
#include "views/chat_window.h"
#include "core/boottrace.h"
#include "core/platform.h"
#include "play/dos.h"
#include "views/game_window.h"
#include "views/game_overlay.h"
#include "play/stop.h"
#include "ui/window_mgr.h"
#include "play_support.h"
#include "test_util.h"
#include "ui/context.h"
#include "views/app.h"
#include "wayland_compositor.h"

__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

namespace {

WaylandCompositor g_sway;

class SwayEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(compositorStartSway(&g_sway)) << readFile(g_sway.logPath);
        compositorExport(&g_sway);
    }
    void TearDown() override { compositorStop(&g_sway); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnv);

// The game: a blue-grey screen with a red box 200 x 100 at (260, 190).
constexpr const char* kSpec = "0,0,720,480,204080,260,190,200,100,ff0000,0";

struct GameFixture {
    TempDir tmp;
    std::string exe, game, run;
    App app = {};

    GameFixture() {
        exe = tmp.file("bin");
        game = tmp.file("game");
        run = tmp.file("run");
        playStandInLayout(tmp.path, kSpec, "720x480");
        g_play.pictureEvent = {-1, -1};
        g_play.soundEvent = {-1, -1};
        memset(&g_launcher, 0, sizeof g_launcher);
        appOpen(&app, "VNT Ruvva", 640, 480);
        g_launcher.app = &app;
        g_launcher.main = app.windows[0];
    }
    ~GameFixture() {
        gameWindowClose(&g_launcher);
        playStop(&g_play);
        appCloseAll(&app);
        memset(&g_launcher, 0, sizeof g_launcher);
    }
    // Window-loop passes of the game window (and the main window, so the
    // compositor keeps both) until done says so, at most ms scaled.
    bool passUntil(int ms, const std::function<bool()>& done) {
        return waitFor(
            ms,
            [&] {
                if (contextBegin(g_launcher.main)) contextFrameEnd(g_launcher.main);
                gameWindowFrame();
                return done();
            },
            0);
    }
};

std::string swaySocket() { return compositorSwaySocket(&g_sway); }

bool near(const unsigned char* p, uint32_t rgb) {
    for (int c = 0; c < 3; c++) {
        int want = (int)((rgb >> (16 - 8 * c)) & 0xFF);
        if (abs((int)p[c] - want) > 12) return false;
    }
    return true;
}

TEST(GameWindow, ShowsTheRunningGamesPicture) {
    GameFixture f;
    ASSERT_TRUE(playStartIn(&g_play, f.game.c_str(), nullptr, f.exe.c_str())) << g_play.error;
    gameWindowOpen(&g_launcher, "Testipeli");
    ASSERT_NE(g_gameWindow.window, nullptr);
    // The red box reached the frame, was uploaded and drawn for a while.
    uint64_t uploadedAt = 0;
    ASSERT_TRUE(f.passUntil(15000, [&] {
        if (!g_gameWindow.lastUploaded) return false;
        std::lock_guard<std::mutex> lock(g_play.frameMutex);
        const uint8_t* p = g_play.frame + ((size_t)240 * PLAY_FRAME_WIDTH + 360) * 4;
        if (p[0] < 0xE0 || p[1] > 0x20) return false;
        if (!uploadedAt) uploadedAt = g_play.frameCounter;
        return g_gameWindow.lastUploaded >= uploadedAt;
    })) << "the game's picture never reached the window";
    // A chat notice floats over the picture.
    overlayLineAdd("Hei kaikki");
    EXPECT_EQ(g_overlay.notices.count, 1);
    f.passUntil(600, [] { return false; });

    TempDir dir;
    std::string png = dir.file("game.png");
    RunResult r = runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30);
    ASSERT_EQ(r.status, 0) << r.err;
    if (getenv("TALVO_KEEP_SHOT")) runProgram({"/bin/cp", png, getenv("TALVO_KEEP_SHOT")});
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(data, nullptr);
    long red = 0;
    int rx0 = w, ry0 = h, rx1 = -1, ry1 = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const unsigned char* p = data + ((size_t)y * w + x) * 3;
            if (!near(p, 0xff0000)) continue;
            red++;
            rx0 = std::min(rx0, x);
            ry0 = std::min(ry0, y);
            rx1 = std::max(rx1, x);
            ry1 = std::max(ry1, y);
        }
    // The picture's extent across the row through the box.
    int px0 = w, px1 = -1, row = (ry0 + ry1) / 2;
    for (int x = 0; x < w && red > 0; x++) {
        const unsigned char* p = data + ((size_t)row * w + x) * 3;
        if (near(p, 0x204080) || near(p, 0xff0000)) {
            px0 = std::min(px0, x);
            px1 = std::max(px1, x);
        }
    }
    stbi_image_free(data);
    ASSERT_GT(red, 1000) << "no game picture on the desktop";
    // The 720 x 480 frame is shown in a 4:3 box: the 2:1 box becomes
    // 2 * (4/3) / (3/2) wide for its height, and keeps its share of the width.
    double aspect = (double)(rx1 - rx0 + 1) / (double)(ry1 - ry0 + 1);
    EXPECT_NEAR(aspect, 2.0 * (4.0 / 3.0) / 1.5, 0.05);
    double share = (double)(rx1 - rx0 + 1) / (double)(px1 - px0 + 1);
    EXPECT_NEAR(share, 200.0 / 720.0, 0.01);
    double left = (double)(rx0 - px0) / (double)(px1 - px0 + 1);
    EXPECT_NEAR(left, 260.0 / 720.0, 0.01);
}

TEST(GameWindow, ClosingTheWindowEndsTheGame) {
    GameFixture f;
    ASSERT_TRUE(playStartIn(&g_play, f.game.c_str(), nullptr, f.exe.c_str())) << g_play.error;
    gameWindowOpen(&g_launcher, "Testipeli");
    ASSERT_NE(g_gameWindow.window, nullptr);
    ASSERT_TRUE(f.passUntil(15000, [] { return g_gameWindow.lastUploaded > 0; }));
    // The compositor maps the window once it has drawn.
    uint64_t next = 0;
    ASSERT_TRUE(f.passUntil(10000, [&] {
        if (clockNowNs() < next) return false;
        next = clockNowNs() + 200000000ull;
        RunResult tree = runProgram({"/usr/bin/swaymsg", "-s", swaySocket(), "-t", "get_tree"}, compositorEnv(&g_sway), 30);
        return tree.out.find("\"Testipeli\"") != std::string::npos;
    })) << "the game window was never mapped";
    // The window manager's close.
    RunResult r = runProgram({"/usr/bin/swaymsg", "-s", swaySocket(), "[title=\"Testipeli\"]", "kill"},
                             compositorEnv(&g_sway), 30);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    ASSERT_TRUE(f.passUntil(10000, [] { return g_gameWindow.window == nullptr; })) << "the window stayed";
    EXPECT_EQ(g_play.state, PLAY_IDLE);
    EXPECT_STREQ(g_play.endReason, "the game window was closed");
    EXPECT_EQ(g_play.xvfbPid, 0);
}

// The chat window's title follows the conversation, and its own close
// ends only the chat window.
TEST(ChatWindow, OpensOnAConversationAndClosesAlone) {
    GameFixture f;
    ChatPeer* peer = chatPeerGet(&g_chat, 12, "Aino", nullptr);
    ASSERT_NE(peer, nullptr);
    chatLineAdd(peer, 0, "Pelataanko?", 1, CHAT_LINE_RECEIVED);
    chatWindowOpen(12);
    ASSERT_NE(g_chatWindow.window, nullptr);
    uint64_t next = 0;
    std::string tree;
    bool titled = f.passUntil(10000, [&] {
        chatWindowPass();
        if (clockNowNs() < next) return false;
        next = clockNowNs() + 200000000ull;
        tree = runProgram({"/usr/bin/swaymsg", "-s", swaySocket(), "-t", "get_tree"}, compositorEnv(&g_sway), 30).out;
        return tree.find("\"Viestit - Aino\"") != std::string::npos || tree.find("\"Viestit (1)\"") != std::string::npos;
    });
    EXPECT_TRUE(titled) << tree;
    if (getenv("TALVO_KEEP_SHOT")) {
        std::string shot = std::string(getenv("TALVO_KEEP_SHOT")) + ".chat.png";
        runProgram({"/usr/bin/grim", shot}, compositorEnv(&g_sway), 30);
    }
    RunResult r = runProgram({"/usr/bin/swaymsg", "-s", swaySocket(), "[title=\"^Viestit\"]", "kill"},
                             compositorEnv(&g_sway), 30);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(f.passUntil(10000, [] {
        chatWindowPass();
        return g_chatWindow.window == nullptr;
    }));
    EXPECT_NE(g_launcher.main, nullptr);
    for (int i = 0; i < g_chat.peerCount; i++) chatPeerFree(&g_chat.peers[i]);
    g_chat.peerCount = 0;
}

}  // namespace
