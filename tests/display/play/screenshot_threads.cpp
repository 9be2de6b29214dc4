// Screenshots of a real captured picture: the test X client paints known
// colours on a private Xvfb, the DOS capture thread copies them, and the
// writer thread's files are read back.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <X11/Xlib.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "core/files.h"
#include "play/capture.h"
#include "play/screenshot.h"
#include "play/session.h"
#include "play/stop.h"
#include "play_support.h"
#include "test_util.h"

// Drives gameScreenshot end to end and checks the PNG files it leaves, then tests the folder and
// scaling helpers on their own with plain numbers. The constructor hands the arguments to
// playClientMaybeRun before main, so before any test runs. ShotFixture brings up the server, the
// painting client and the capture thread in that order, and its start returns once the client's
// box has reached the shared frame. From there a shot is requested, waited for through
// playShotBusy, and its files are decoded and compared with the painted colours. The frame and the
// crop are shared with the capture thread and are read here under frameMutex.
__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

static time_t fixedTime() { return 1798000000; }  // one second for every name of the test
// Uses local time, so the expected file names hold only if the code under test formats its stamp
// in the same zone.
static std::string stampOf(time_t t) {
    struct tm local;
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Provokes a capture by changing the screen. A display that cannot be opened is passed over
// silently; the caller then notices through its own timeout.
static void touchScreen(const std::string& name, int x, int y) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    XSetWindowAttributes a;
    // Override-redirect maps the window directly, without a window manager having a say in it.
    a.override_redirect = True;
    a.background_pixel = 0x00FF00;
    Window w = XCreateWindow(display, DefaultRootWindow(display), x, y, 2, 2, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(display, w);
    // Without the sync the map request could still sit in the client's buffer during the sleep.
    XSync(display, False);
    // Mapped a moment, then gone: both are damage; the callers wait for
    // what the capture makes of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Closing the connection makes the server destroy the window.
    XCloseDisplay(display);
}

struct Decoded {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // Packs a pixel as 0xRRGGBB and drops alpha, so results compare directly with the colours
    // given to the client.
    unsigned rgb(int x, int y) const {
        const uint8_t* p = &rgba[((size_t)y * w + x) * 4];
        return ((unsigned)p[0] << 16) | ((unsigned)p[1] << 8) | p[2];
    }
};
static bool decode(const std::string& path, Decoded* d) {
    int c = 0;
    // The 4 forces RGBA whatever the file holds, which the stride in rgb() relies on; c receives
    // the file's own channel count.
    uint8_t* p = stbi_load(path.c_str(), &d->w, &d->h, &c, 4);
    if (!p) return false;
    d->rgba.assign(p, p + (size_t)d->w * d->h * 4);
    stbi_image_free(p);
    return true;
}

// Owns the session and the client process. The destructor also cleans up after a failed ASSERT,
// since that merely returns from the test body.
struct ShotFixture {
    TempDir tmp;
    EnvGuard env;
    PlaySession* s = new PlaySession();
    pid_t client = -1;
    std::string dir;
    ShotFixture() {
        // Descriptor 0 is a valid one, so -1 marks the events as not open.
        s->pictureEvent = {-1, -1};
        s->soundEvent = {-1, -1};
        env.set("XDG_DATA_HOME", tmp.file("data").c_str());
        dir = tmp.file("data") + "/vnt-ruvva/screenshots/42";
        screenshotSetTimeOverride(fixedTime);
    }
    // The client fills the screen with its background and one box.
    bool start(const std::string& dosboxLog = "") {
        // Zeroed, so the pixel test at the end of start() cannot match before a picture has been
        // copied in.
        s->frame = (uint8_t*)calloc(1, PLAY_FRAME_BYTES);
        if (!playTestXvfbStart(s, tmp.path.c_str())) return false;
        if (!dosboxLog.empty()) {
            std::string log = tmp.file("dosbox.log");
            writeFile(log, dosboxLog);
            snprintf(s->dosboxLogPath, sizeof s->dosboxLogPath, "%s", log.c_str());
        }
        PlayClientLook look;
        look.background = 0x204060;
        look.box = 0xE0A010;
        look.boxX = 300, look.boxY = 200, look.boxWidth = 60, look.boxHeight = 40;
        std::string record = tmp.file("client");
        client = playClientStart(s->display, s->xauthPath, record, look);
        // Capture starts after the client reports ready, so the box is there to be copied.
        if (client <= 0 || !playWaitForText(record, "ready", 10000)) return false;
        s->captureThread = std::thread(playCapture, s);
        s->captureRunning = 1;
        s->state = PLAY_RUNNING;
        s->launched = 1;
        // The client has already painted by now; this fresh damage gives the capture a reason to
        // copy the screen.
        touchScreen(":" + std::to_string(s->display), 0, 0);
        return waitFor(8000, [&] {
            std::lock_guard<std::mutex> lock(s->frameMutex);
            // Pixel (330, 220) lies inside the box, which spans x 300..359 and y 200..239. The
            // frame stores red, green, blue in that byte order.
            const uint8_t* p = s->frame + ((size_t)220 * PLAY_FRAME_WIDTH + 330) * 4;
            return p[0] == 0xE0 && p[1] == 0xA0 && p[2] == 0x10;
        }, 10);
    }
    ~ShotFixture() {
        pid_t pid = client;
        // Must come before the delete: the capture thread works on this session, and destroying a
        // std::thread that is still joinable ends the process.
        playStop(s);
        playClientStop(pid);
        screenshotSetTimeOverride(nullptr);
        delete s;
    }
};

TEST(PlayScreenshot, DosFrameGivesNativeAndScaledFilesNeverOverwriting) {
    ShotFixture f;
    ASSERT_TRUE(f.start()) << f.s->error;
    const std::string stamp = stampOf(fixedTime());
    StderrCapture err;
    gameScreenshot(f.s, 42);
    ASSERT_TRUE(waitFor(8000, [] { return !playShotBusy(); }, 10));
    // Something is already there under the third name: it is kept.
    const std::string kept = f.dir + "/" + stamp + "-3-1600x1200.png";
    // Just the scaled name is occupied, yet the whole number 3 must be skipped: the native
    // "-3.png" may not appear either, and the third shot becomes "-4".
    ASSERT_TRUE(writeFile(kept, "keep"));
    gameScreenshot(f.s, 42);  // joins the finished writer and starts the next
    ASSERT_TRUE(waitFor(8000, [] { return !playShotBusy(); }, 10));
    gameScreenshot(f.s, 42);
    ASSERT_TRUE(waitFor(8000, [] { return !playShotBusy(); }, 10));
    // Joined before the captured text is taken, so the last writer's messages are in it.
    playShotJoin();
    std::string out = err.take();

    EXPECT_EQ(fileMode(f.dir), 0700);
    EXPECT_EQ(readFile(kept), "keep");
    EXPECT_FALSE(pathExists(f.dir + "/" + stamp + "-3.png"));
    for (const std::string suffix : {"", "-2", "-4"}) {
        std::string native = f.dir + "/" + stamp + suffix + ".png";
        std::string scaled = f.dir + "/" + stamp + suffix + "-1600x1200.png";
        Decoded n, sc;
        ASSERT_TRUE(decode(native, &n)) << native;
        ASSERT_TRUE(decode(scaled, &sc)) << scaled;
        EXPECT_EQ(n.w, 720);
        EXPECT_EQ(n.h, 480);
        EXPECT_EQ(n.rgb(330, 220), 0xE0A010u);
        EXPECT_EQ(n.rgb(100, 400), 0x204060u);
        EXPECT_EQ(sc.w, 1600);
        EXPECT_EQ(sc.h, 1200);
        // The box at (300..360, 200..240) lands at x 667..800, y 500..600.
        EXPECT_EQ(sc.rgb(730, 550), 0xE0A010u);
        // Maps back to (200 * 720 / 1600, 1000 * 480 / 1200) = (90, 400), which is background.
        EXPECT_EQ(sc.rgb(200, 1000), 0x204060u);
        EXPECT_NE(out.find("shot: 720x480 saved to " + native), std::string::npos) << out;
        EXPECT_NE(out.find("shot: 1600x1200 saved to " + scaled), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("no screenshot was taken"), std::string::npos) << out;
}

TEST(PlayScreenshot, DosCropGives640x400) {
    ShotFixture f;
    ASSERT_TRUE(f.start("RENDER: scaled to 640x400\n")) << f.s->error;
    ASSERT_TRUE(waitFor(8000, [&] {
        // Each try makes new damage, before the lock is taken so the capture is not held up. The
        // window at (10, 10) lies in the 40 px margin and stays out of the cropped picture.
        touchScreen(":" + std::to_string(f.s->display), 10, 10);
        std::lock_guard<std::mutex> lock(f.s->frameMutex);
        return f.s->cropValid && f.s->cropWidth == 640 && f.s->cropHeight == 400;
    }, 10));
    gameScreenshot(f.s, 42);
    ASSERT_TRUE(waitFor(8000, [] { return !playShotBusy(); }, 10));
    const std::string stamp = stampOf(fixedTime());
    Decoded n, sc;
    ASSERT_TRUE(decode(f.dir + "/" + stamp + ".png", &n));
    ASSERT_TRUE(decode(f.dir + "/" + stamp + "-1600x1200.png", &sc));
    EXPECT_EQ(n.w, 640);
    EXPECT_EQ(n.h, 400);
    EXPECT_EQ(n.rgb(330 - 40, 220 - 40), 0xE0A010u);  // the crop is centred: 40 px off each side
    // 640x400 is stretched by 2.5 across and 3 down to fill the 4:3 size.
    EXPECT_EQ(sc.w, 1600);
    EXPECT_EQ(sc.h, 1200);
}

TEST(PlayScreenshot, NoGameMakesOnlyTheFolder) {
    ShotFixture f;
    StderrCapture err;
    // start() was not called, so there is no picture; the message is expected by the time the call
    // returns, without waiting for a writer.
    gameScreenshot(f.s, 42);
    std::string out = err.take();
    EXPECT_NE(out.find("shot: no screenshot was taken"), std::string::npos) << out;
    EXPECT_TRUE(pathExists(f.dir));
    int entries = 0;
    dirWalk(f.dir.c_str(), [](const char*, int, void* n) { ++*(int*)n; }, &entries);
    EXPECT_EQ(entries, 0);
}

TEST(PlayScreenshot, FolderFollowsTheDataFolder) {
    EnvGuard env;
    char out[SCREENSHOT_DIR_BYTES];
    env.set("XDG_DATA_HOME", "/x/data");
    screenshotDir(7, out);
    EXPECT_STREQ(out, "/x/data/vnt-ruvva/screenshots/7");
    // An empty variable counts as unset, so the path falls back to HOME.
    env.set("XDG_DATA_HOME", "");
    env.set("HOME", "/home/p");
    screenshotDir(7, out);
    EXPECT_STREQ(out, "/home/p/.local/share/vnt-ruvva/screenshots/7");
}

// With native set, the longer side becomes 1280 and the other keeps the ratio: 600x800 gives 600 *
// 1280 / 800 = 960 across, and 1000x1 gives 1.28, cut to 1. Otherwise the result is 1600x1200
// whatever the input.
TEST(PlayScreenshot, ScaledSizes) {
    struct Case {
        int w, h;
        bool native;
        int W, H;
    } cases[] = {{800, 600, true, 1280, 960}, {1024, 768, true, 1280, 960}, {640, 480, true, 1280, 960},
                 {600, 800, true, 960, 1280},  {1000, 1, true, 1280, 1},     {640, 400, false, 1600, 1200},
                 {720, 480, false, 1600, 1200}};
    for (const Case& c : cases) {
        int W = 0, H = 0;
        screenshotScaledSize(c.w, c.h, c.native, &W, &H);
        EXPECT_EQ(W, c.W) << c.w << "x" << c.h;
        EXPECT_EQ(H, c.H) << c.w << "x" << c.h;
    }
}

TEST(PlayScreenshot, ScalingSharpAndBox) {
    // Enlarging keeps pixels sharp and blends only their edges.
    const uint8_t two[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    // The source has 4 bytes per pixel, the output 3.
    uint8_t out[5 * 3];
    screenshotScale(two, 2, 1, out, 5, 1);
    // Each output pixel covers 0.4 of a source pixel. The middle one spans 0.8 to 1.2, half black
    // and half white: 127.5, rounded to 128.
    const uint8_t expect[5] = {0, 0, 128, 255, 255};
    for (int x = 0; x < 5; x++) EXPECT_EQ(out[x * 3 + 1], expect[x]) << x;
    uint8_t six[6 * 3];
    screenshotScale(two, 2, 1, six, 6, 1);
    // Six is a multiple of two, so no output pixel straddles the edge and nothing is blended.
    const uint8_t exact[6] = {0, 0, 0, 255, 255, 255};
    for (int x = 0; x < 6; x++) EXPECT_EQ(six[x * 3], exact[x]) << x;
    // Shrinking averages each box, rounded.
    const uint8_t four[4 * 2 * 4] = {0, 0, 0, 255,   1, 10, 0, 255,   100, 0, 0, 255,  200, 0, 0, 255,
                                     0, 0, 0, 255,   2, 11, 0, 255,   100, 0, 0, 255,  201, 0, 0, 255};
    uint8_t half[2 * 3];
    screenshotScale(four, 4, 2, half, 2, 1);
    EXPECT_EQ(half[0], 1);   // (0+1+0+2+2)/4
    EXPECT_EQ(half[1], 5);   // (10+11+2)/4
    EXPECT_EQ(half[3], 150);  // (100+200+100+201+2)/4
}
