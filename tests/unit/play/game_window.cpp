// The game window's rules: its first size, the fit to a Windows game's picture, what counts
// as the player's own resize, the crop that is uploaded, the sharp
// pre-scaled picture, and a guest picture that changes size.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/renderer.h"
#include "play/game_window.h"
#include "platform_test.h"
#include "prefs/prefs.h"
#include "ui_harness.h"

namespace {

TEST(GameWindowFit, Table) {
    struct Case {
        int nw, nh;
        float scale;
        int gameHeight, screenW, screenH;
        int width, height, k, capW, capH;
    } cases[] = {
        // Preference caps 1280 x 960, screen caps 1344 x 756: 640 x 400 stays 1x.
        {640, 400, 1.0f, 960, 1920, 1080, 640, 400, 1, 1280, 756},
        {320, 200, 1.0f, 960, 1920, 1080, 960, 600, 3, 1280, 756},
        {320, 200, 1.0f, 960, 0, 0, 1280, 800, 4, 1280, 960},  // screen unknown
        {320, 200, 2.0f, 960, 0, 0, 2560, 1600, 8, 2560, 1920},
        {320, 200, 0.0f, 960, 0, 0, 1280, 800, 4, 1280, 960},  // no scale counts as 1
        {1024, 768, 1.0f, 480, 0, 0, 1024, 768, 1, 640, 480},  // never below 1x
    };
    for (const Case& c : cases) {
        GameFit f = gameFitCompute(c.nw, c.nh, c.scale, c.gameHeight, c.screenW, c.screenH);
        EXPECT_EQ(f.width, c.width) << c.nw << "x" << c.nh;
        EXPECT_EQ(f.height, c.height) << c.nw << "x" << c.nh;
        EXPECT_EQ(f.k, c.k);
        EXPECT_EQ(f.capWidth, c.capW);
        EXPECT_EQ(f.capHeight, c.capH);
    }
}

TEST(GameWindowOpen, TheFirstSizeStaysWithinTheScreen) {
    struct Case {
        int screenW, screenH;
        float scale;
        int width, height;
    } cases[] = {
        {0, 0, 1.0f, 1280, 960},        // screen unknown
        {2560, 1440, 1.0f, 1280, 960},  // 1792 x 1008 leaves room
        {1920, 1080, 1.0f, 1008, 756},  // 70%: 1344 x 756
        {1280, 720, 1.0f, 672, 504},    // 896 x 504
        {3840, 2160, 2.0f, 1008, 756},  // pixels: the same logical room as 1920 x 1080
        {1920, 1080, 0.0f, 1008, 756},  // no scale counts as 1
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        gameWindowOpenSize(c.screenW, c.screenH, c.scale, &w, &h);
        EXPECT_EQ(w, c.width) << c.screenW << "x" << c.screenH << " at " << c.scale;
        EXPECT_EQ(h, c.height) << c.screenW << "x" << c.screenH << " at " << c.scale;
    }
}

TEST(GameWindowFit, WithoutTheScreenTheRoomTheWindowWasGivenCaps) {
    struct Case {
        int nw, nh, screenW, screenH, roomW, roomH;
        int width, height, k;
    } cases[] = {
        // The compositor gave a 1280 x 960 window 1280 x 720: 2x would run past it.
        {640, 480, 0, 0, 1280, 720, 640, 480, 1},
        {320, 200, 0, 0, 1280, 720, 960, 600, 3},   // 720 high: 3x
        {640, 480, 0, 0, 0, 0, 1280, 960, 2},        // nothing known: the preference alone
        {320, 200, 1920, 1080, 640, 400, 960, 600, 3},  // a known screen decides, not the room
    };
    for (const Case& c : cases) {
        GameFit f = gameFitCompute(c.nw, c.nh, 1.0f, 960, c.screenW, c.screenH, c.roomW, c.roomH);
        EXPECT_EQ(f.width, c.width) << c.nw << "x" << c.nh << " in " << c.roomW << "x" << c.roomH;
        EXPECT_EQ(f.height, c.height) << c.nw << "x" << c.nh << " in " << c.roomW << "x" << c.roomH;
        EXPECT_EQ(f.k, c.k);
    }
}

TEST(GameWindowFit, TwoPixelsOffIsTheCompositorsThreeIsThePlayers) {
    EXPECT_FALSE(gameFitResizedByPlayer(640, 400, 640, 400));
    EXPECT_FALSE(gameFitResizedByPlayer(640, 400, 642, 398));
    EXPECT_TRUE(gameFitResizedByPlayer(640, 400, 643, 400));
    EXPECT_TRUE(gameFitResizedByPlayer(640, 400, 640, 397));
}

TEST(GameWindowPicture, CropTable) {
    struct Case {
        int valid, w, h;
        bool crop;
        int x, y, cw, ch;
    } cases[] = {
        {1, 640, 400, true, 40, 40, 640, 400},
        {1, 321, 201, true, 199, 139, 321, 201},  // halves rounded down
        {1, 0, 0, false, 0, 0, 720, 480},
        {1, 721, 480, false, 0, 0, 720, 480},
        {1, 720, 481, false, 0, 0, 720, 480},
        {0, 640, 400, false, 0, 0, 720, 480},
        {1, 720, 480, true, 0, 0, 720, 480},
    };
    for (const Case& c : cases) {
        int r[4];
        EXPECT_EQ(gameCropRect(c.valid, c.w, c.h, r), c.crop) << c.w << "x" << c.h;
        EXPECT_EQ(r[0], c.x);
        EXPECT_EQ(r[1], c.y);
        EXPECT_EQ(r[2], c.cw);
        EXPECT_EQ(r[3], c.ch);
    }
}

TEST(GameWindowPicture, BoxesAndFilter) {
    float b[4];
    gameBox43(1000, 600, b);  // wide view: full height
    EXPECT_FLOAT_EQ(b[2], 800);
    EXPECT_FLOAT_EQ(b[3], 600);
    EXPECT_FLOAT_EQ(b[0], 100);
    gameBox43(800, 900, b);  // tall view: full width
    EXPECT_FLOAT_EQ(b[3], 600);
    EXPECT_FLOAT_EQ(b[1], 150);
    gameBoxNative(1000, 500, 640, 400, b);
    EXPECT_FLOAT_EQ(b[2], 800);
    EXPECT_FLOAT_EQ(b[3], 500);
    gamePictureBox(1000, 500, 640, 400, 0, b);  // no crop yet: still 4:3
    EXPECT_FLOAT_EQ(b[2], 500 / 0.75f);
    EXPECT_TRUE(gameFilterNearest(1.0f, 640, 320));
    EXPECT_TRUE(gameFilterNearest(2.0f, 320, 320));
    EXPECT_FALSE(gameFilterNearest(1.0f, 500, 320));
    EXPECT_FALSE(gameFilterNearest(1.0f, 100, 320));  // below 1x
}

TEST(GameWindowPicture, PrescaleReplicatesEachPixel) {
    // A 3 x 2 source inside a 5-pixel-wide frame, taken from (1, 0).
    const int stride = 5 * 4;
    std::vector<uint8_t> src(stride * 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 5; x++)
            for (int c = 0; c < 4; c++) src[y * stride + x * 4 + c] = (uint8_t)(y * 50 + x * 10 + c);
    const int kx = 2, ky = 3, ow = 3 * kx, oh = 2 * ky;
    std::vector<uint8_t> out(ow * oh * 4, 0xEE);
    gamePrescale(src.data(), stride, 1, 0, 3, 2, kx, ky, out.data());
    for (int y = 0; y < oh; y++)
        for (int x = 0; x < ow; x++)
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(out[(y * ow + x) * 4 + c], src[(y / ky) * stride + (1 + x / kx) * 4 + c])
                    << "at " << x << "," << y;
}

TEST(GameWindowGuest, ANewSizeGetsANewTextureTheSameSizeIsUpdated) {
    uitest::Harness h(640, 480);
    Renderer* r = contextRenderer(h.ctx);
    ASSERT_NE(r, nullptr);
    GameWindowState state = {};
    std::vector<uint8_t> a(320 * 200 * 4, 0x40), b(640 * 400 * 4, 0x80);
    ASSERT_TRUE(gameGuestTextureSet(&state, r, a.data(), 320, 200));
    Texture* first = state.guestTexture;
    ASSERT_TRUE(gameGuestTextureSet(&state, r, a.data(), 320, 200));
    EXPECT_EQ(state.guestTexture, first) << "the same size is updated in place";
    ASSERT_TRUE(gameGuestTextureSet(&state, r, b.data(), 640, 400));
    EXPECT_EQ(textureWidth(state.guestTexture), 640);
    EXPECT_EQ(textureHeight(state.guestTexture), 400);
    EXPECT_EQ(state.guestWidth, 640);
    textureDestroy(state.guestTexture);
}

}  // namespace

namespace {

// The fit on a window: asked once per picture size; the compositor's own
// rounding is not the player's resize, a larger change after 1 s is, and
// then the window is never fitted again.
TEST(GameWindowFit, OnTheWindowUntilThePlayerResizes) {
    uitest::Harness h(800, 600);
    memset(&g_gameWindow, 0, sizeof g_gameWindow);
    g_gameWindow.window = h.ctx;
    int savedHeight = g_prefs.gameHeight;
    g_prefs.gameHeight = 960;
    g_play.state = PLAY_RUNNING;
    g_play.nativeWidth = 200;
    g_play.nativeHeight = 150;
    g_play.cropWidth = 200;
    gameWindowFit(h.win);
    EXPECT_EQ(h.win->width, 1200);  // 6 x 200 within 1280 x 960
    EXPECT_EQ(h.win->height, 900);
    EXPECT_EQ(h.win->minWidth, 200) << "a picture below 320 x 200 is the least size";
    EXPECT_EQ(h.win->minHeight, 150);
    h.win->width = 0;
    gameWindowFit(h.win);
    EXPECT_EQ(h.win->width, 0) << "the same picture size is fitted once";

    softBuffersCreate(h.win, 1203, 900);  // off by 3 but within the first second
    h.advanceMs(500);
    gameWindowFit(h.win);
    EXPECT_EQ(g_gameWindow.sizedByPlayer, 0);
    softBuffersCreate(h.win, 1202, 898);  // the compositor's rounding
    h.advanceMs(1000);
    gameWindowFit(h.win);
    EXPECT_EQ(g_gameWindow.sizedByPlayer, 0);
    softBuffersCreate(h.win, 1203, 900);
    gameWindowFit(h.win);
    EXPECT_EQ(g_gameWindow.sizedByPlayer, 1);
    g_play.nativeWidth = 400;
    g_play.nativeHeight = 300;
    g_play.cropWidth = 400;
    gameWindowFit(h.win);
    EXPECT_EQ(h.win->width, 0) << "fitted again after the player's resize";

    // A DOS game (no native picture) is never fitted.
    memset(&g_gameWindow, 0, sizeof g_gameWindow);
    g_gameWindow.window = h.ctx;
    g_play.nativeWidth = g_play.nativeHeight = 0;
    gameWindowFit(h.win);
    EXPECT_EQ(g_gameWindow.fittedWidth, 0);

    g_play.state = PLAY_IDLE;
    g_play.cropWidth = 0;
    g_prefs.gameHeight = savedHeight;
    memset(&g_gameWindow, 0, sizeof g_gameWindow);
}

}  // namespace
