// The game window's rules: its first size, the fit to a Windows game's picture, what counts
// as the player's own resize, the crop that is uploaded, the sharp
// pre-scaled picture, and a guest picture that changes size.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "gpu/renderer.h"
#include "net/session.h"
#include "play/current.h"
#include "views/game_window.h"
#include "platform_test.h"
#include "prefs/prefs.h"
#include "ui_harness.h"
#include "views/app.h"

namespace {

// The game window's record on window for one test, cleared with the running
// game's picture after it, whatever the test's outcome.
struct GameWindowOn {
    explicit GameWindowOn(UiContext* window) {
        memset(&g_gameWindow, 0, sizeof g_gameWindow);
        g_gameWindow.window = window;
    }
    ~GameWindowOn() {
        gameWindowPictureFree(&g_gameWindow);
        memset(&g_gameWindow, 0, sizeof g_gameWindow);
        g_play.frame = nullptr;
        g_play.state = PLAY_IDLE;
        g_play.cropValid = g_play.cropWidth = g_play.cropHeight = 0;
        g_play.nativeWidth = g_play.nativeHeight = 0;
        g_play.frameCounter = 0;
    }
};

// A running game whose capture is frame, random opaque pixels, shown as a
// 320 x 200 crop.
void runWithRandomCapture(std::vector<uint8_t>* frame, uint32_t seed) {
    frame->assign(PLAY_FRAME_BYTES, 0);
    std::mt19937 rng(seed);
    for (uint8_t& b : *frame) b = (uint8_t)rng();
    for (size_t i = 3; i < frame->size(); i += 4) (*frame)[i] = 0xFF;
    g_play.frame = frame->data();
    g_play.state = PLAY_RUNNING;
    g_play.cropValid = 1;
    g_play.cropWidth = 320;
    g_play.cropHeight = 200;
    g_play.frameCounter = 1;
}

// Eight passes of the game window, 17 ms apart.
void gamePasses(uitest::Harness& h) {
    for (int i = 0; i < 8; i++) {
        h.advanceMs(17);
        gameWindowFrame();
    }
}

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

// Re-scaling only the changed rows gives what scaling the whole new picture
// gives, on random pictures, places, factors and changes (none, one row,
// bands, scattered rows).
TEST(GameWindowPicture, ChangedRowsUpdateMatchesTheWholePrescale) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; round++) {
        const int fw = 8 + (int)(rng() % 40), fh = 8 + (int)(rng() % 40);
        const int sw = 1 + (int)(rng() % (unsigned)fw), sh = 1 + (int)(rng() % (unsigned)fh);
        const int sx = (int)(rng() % (unsigned)(fw - sw + 1)), sy = (int)(rng() % (unsigned)(fh - sh + 1));
        const int kx = 1 + (int)(rng() % 4), ky = 1 + (int)(rng() % 4), stride = fw * 4;
        std::vector<uint8_t> before((size_t)stride * fh);
        for (uint8_t& b : before) b = (uint8_t)rng();
        std::vector<uint8_t> out((size_t)sw * kx * sh * ky * 4), kept((size_t)sw * sh * 4);
        gamePrescale(before.data(), stride, sx, sy, sw, sh, kx, ky, out.data());
        for (int y = 0; y < sh; y++)
            memcpy(&kept[(size_t)y * sw * 4], &before[(size_t)(sy + y) * stride + (size_t)sx * 4], (size_t)sw * 4);

        std::vector<uint8_t> after = before;
        int changes = (int)(rng() % 4), want0 = sh, want1 = -1;
        for (int c = 0; c < changes; c++) {
            int y = (int)(rng() % (unsigned)sh), x = (int)(rng() % (unsigned)sw), n = 1 + (int)(rng() % 3);
            for (int yy = y; yy < y + n && yy < sh; yy++) {
                size_t at = (size_t)(sy + yy) * stride + (size_t)(sx + x) * 4 + (size_t)(rng() % 4);
                after[at] = (uint8_t)(before[at] ^ 0x5A);
                want0 = std::min(want0, yy);
                want1 = std::max(want1, yy);
            }
        }
        // Pixels outside the source rectangle change too and never count.
        if (sx > 0) after[(size_t)sy * stride] ^= 0xFF;
        int first = -7, last = -7;
        bool changed = gameChangedRows(kept.data(), after.data(), stride, sx, sy, sw, sh, &first, &last);
        ASSERT_EQ(changed, want1 >= 0) << "round " << round;
        if (!changed) continue;
        EXPECT_EQ(first, want0) << "round " << round;
        EXPECT_EQ(last, want1) << "round " << round;
        gamePrescaleRows(after.data(), stride, sx, sy, sw, kx, ky, first, last, out.data(), kept.data());
        std::vector<uint8_t> whole(out.size());
        gamePrescale(after.data(), stride, sx, sy, sw, sh, kx, ky, whole.data());
        ASSERT_EQ(out, whole) << "round " << round;
        for (int y = 0; y < sh; y++)
            ASSERT_EQ(memcmp(&kept[(size_t)y * sw * 4], &after[(size_t)(sy + y) * stride + (size_t)sx * 4],
                             (size_t)sw * 4),
                      0)
                << "kept row " << y << " in round " << round;
    }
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

// The fit on a window: asked once per picture size; the compositor's own
// rounding is not the player's resize, a larger change after 1 s is, and
// then the window is never fitted again.
TEST(GameWindowFit, OnTheWindowUntilThePlayerResizes) {
    uitest::Harness h(800, 600);
    GameWindowOn on(h.ctx);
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

    g_prefs.gameHeight = savedHeight;
}

// The window draws a frame for a new picture only: no frame while the
// capture brings nothing, none for a frame that repeats the shown picture,
// and one for a change in a band of rows, whose picture is the one a window
// drawing that frame afresh shows.
TEST(GameWindowPicture, OnlyANewPictureIsDrawnAndItsRowsMatchAFreshDrawing) {
    uitest::Harness h(640, 480);
    GameWindowOn on(h.ctx);
    std::vector<uint8_t> frame;
    runWithRandomCapture(&frame, 99);
    Renderer* r = contextRenderer(h.ctx);
    auto passes = [&] { gamePasses(h); };
    auto shown = [] {
        int w = 0, hh = 0, presents = 0;
        const uint32_t* p = testPlatformShownFrame(&w, &hh, &presents);
        return p ? std::vector<uint32_t>(p, p + (size_t)w * hh) : std::vector<uint32_t>();
    };
    passes();
    ASSERT_EQ(g_gameWindow.lastUploaded, 1u);
    ASSERT_TRUE(g_gameWindow.scaledValid) << "the picture is drawn pre-scaled";
    uint64_t began = r->frameNumber;
    passes();
    EXPECT_EQ(r->frameNumber, began) << "no new picture, no frame";

    g_play.frameCounter = 2;  // the game drew the same screen again
    passes();
    EXPECT_EQ(g_gameWindow.lastUploaded, 2u);
    EXPECT_EQ(r->frameNumber, began) << "the same picture again, no frame";

    // A band of rows inside the crop (which starts at row 140) changes.
    for (int y = 150; y < 163; y++)
        for (int x = 200; x < 260; x++) frame[((size_t)y * PLAY_FRAME_WIDTH + x) * 4] ^= 0x3C;
    g_play.frameCounter = 3;
    passes();
    EXPECT_GT(r->frameNumber, began) << "a new picture is drawn";
    EXPECT_EQ(g_gameWindow.lastScaled, 3u);
    std::vector<uint32_t> banded = shown();
    ASSERT_FALSE(banded.empty());

    // Another picture in between, then the banded one drawn from nothing.
    std::vector<uint8_t> banding = frame;
    for (size_t i = 0; i < frame.size(); i += 4) frame[i] ^= 0xFF;
    g_play.frameCounter = 4;
    passes();
    ASSERT_NE(shown(), banded);
    frame = banding;
    g_play.frame = frame.data();
    gameWindowPictureFree(&g_gameWindow);
    g_play.frameCounter = 5;
    passes();
    EXPECT_EQ(g_gameWindow.lastScaled, 5u);
    EXPECT_EQ(shown(), banded) << "the rows' update shows what a fresh drawing does";
}

TEST(GameWindowPicture, ABoxCoversTheViewOnlyWithNothingAround) {
    float box[4];
    gameBox43(640, 480, box);
    EXPECT_TRUE(gameBoxCoversView(box, 640, 480));
    gameBox43(800, 480, box);
    EXPECT_FALSE(gameBoxCoversView(box, 800, 480)) << "bars at the sides";
    gameBoxNative(640, 500, 640, 480, box);
    EXPECT_FALSE(gameBoxCoversView(box, 640, 500)) << "bars above and below";
    gameBoxNative(1280, 960, 640, 480, box);
    EXPECT_TRUE(gameBoxCoversView(box, 1280, 960));
}

// A picture over the whole view is drawn with no black under it: what the
// window shows is what the picture drawn over black shows.
TEST(GameWindowPicture, APictureOverTheWholeViewShowsWhatItDoesOverBlack) {
    uitest::Harness h(640, 480);
    GameWindowOn on(h.ctx);
    std::vector<uint8_t> frame;
    runWithRandomCapture(&frame, 7);
    gamePasses(h);
    ASSERT_TRUE(g_gameWindow.scaledValid);
    int w = 0, hh = 0, presents = 0;
    const uint32_t* p = testPlatformShownFrame(&w, &hh, &presents);
    ASSERT_NE(p, nullptr);
    std::vector<uint32_t> drawn(p, p + (size_t)w * hh);
    const int before = presents;

    h.frame([&](UiContext* ctx) {
        const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
        Renderer* r = contextRenderer(ctx);
        rendererFillRect(r, black, 0, 0, 640, 480);
        rendererDrawTexture(r, g_gameWindow.scaledTexture, white, 0, 0, 640, 480, 0, 0, 1, 1);
    });
    p = testPlatformShownFrame(&w, &hh, &presents);
    ASSERT_GT(presents, before) << "the picture over black was presented";
    EXPECT_EQ(std::vector<uint32_t>(p, p + (size_t)w * hh), drawn);
}

// The main window behind the game window draws nothing while the game
// runs; the game's end, or a joined session's failure, wakes it (its frame
// ends the session).
TEST(GameWindowEnd, TheMainWindowIsWokenByTheEndNotDrawnMeanwhile) {
    uitest::Harness main(640, 480);
    WindowDesc d = {};
    d.title = "game";
    d.width = 640;
    d.height = 480;
    UiContext* game = contextInitWindow(createWindowImpl(&d), 640, 480, nullptr);
    ASSERT_NE(game, nullptr);
    std::unique_ptr<UiContext, void (*)(UiContext*)> gameOwned(game, contextFree);
    GameWindowOn on(game);  // its textures go before the window's renderer
    g_launcher.main = main.ctx;
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    g_play.state = PLAY_RUNNING;
    g_play.isWindows = 0;
    g_play.firstPid = child;
    for (int i = 0; i < 8; i++) main.pass();
    ASSERT_EQ(main.pass(), 0) << "the main window settled";
    gamePasses(main);
    EXPECT_EQ(main.pass(), 0) << "a running game leaves the main window idle";

    kill(child, SIGKILL);
    siginfo_t info = {};
    ASSERT_EQ(waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT), 0);  // ended, left for the game's check
    gamePasses(main);
    EXPECT_EQ(g_play.firstPid, 0) << "the end was seen";
    EXPECT_EQ(main.pass(), 1) << "the ended game wakes the main window";

    g_play.state = PLAY_IDLE;
    for (int i = 0; i < 8; i++) main.pass();
    ASSERT_EQ(main.pass(), 0);
    g_session.state.store(NET_STATE_FAILED);
    gamePasses(main);
    EXPECT_EQ(main.pass(), 1) << "a failed join wakes the main window";

    g_session.state.store(0);
    g_launcher.main = nullptr;
    g_play.firstPid = 0;
}

}  // namespace
