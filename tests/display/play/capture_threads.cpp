// Picture capture from a real private Xvfb: the DOS thread with its crop
// from the DOSBox log, and the Windows thread with its window manager
// duties, native size detection and fitting.
#include <gtest/gtest.h>
#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <functional>
#include <thread>
#include <csignal>
#include <unistd.h>

#include "core/boottrace.h"
#include "play/capture.h"
#include "play/input.h"
#include "play/log.h"
#include "play/session.h"
#include "play_support.h"
#include "test_util.h"
#include "xserver/child.h"

__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
static std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}
static Rgba opaque(unsigned rgb) { return {(int)(rgb >> 16) & 255, (int)(rgb >> 8) & 255, (int)rgb & 255, 255}; }
static const Rgba kZero = {0, 0, 0, 0};

static Rgba framePixel(PlaySession* s, int x, int y) {
    std::lock_guard<std::mutex> lock(s->frameMutex);
    const uint8_t* p = s->frame + ((size_t)y * PLAY_FRAME_WIDTH + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

static uint64_t frameCount(PlaySession* s) {
    std::lock_guard<std::mutex> lock(s->frameMutex);
    return s->frameCounter;
}

// One session with its server, a client and the capture thread; torn down
// in the stop's order.
struct CaptureFixture {
    TempDir tmp;
    PlaySession* session = new PlaySession();
    pid_t client = -1;
    bool wine = false;
    std::string record;

    bool startServer(bool windows, bool damage = true) {
        wine = windows;
        std::string exe = "/nonexistent";
        if (!damage) {
            exe = tmp.path;
            playTestXvfbWithoutDamage(exe);
        }
        session->frame = (uint8_t*)calloc(1, PLAY_FRAME_BYTES);
        if (windows) session->native = (uint8_t*)calloc(1, PLAY_NATIVE_BYTES);
        if (!playEventOpen(&session->pictureEvent)) return false;
        return windows ? playTestXvfbStartWine(session, tmp.path.c_str(), exe.c_str())
                       : playTestXvfbStart(session, tmp.path.c_str(), exe.c_str());
    }
    std::string displayName() const { return ":" + std::to_string(session->display); }
    bool startClient(const PlayClientLook& look, const char* name = "client") {
        record = tmp.file(name);
        client = playClientStart(session->display, session->xauthPath, record, look);
        return client > 0 && playWaitForText(record, "ready", 10000);
    }
    // What the Windows start does before it hands wmDisplay over.
    bool becomeWindowManager() {
        Display* display = XOpenDisplay(displayName().c_str());
        if (!display) return false;
        playXErrorFilterInstall(session->display);
        XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(display, False);
        session->wmDisplay = display;
        return true;
    }
    void startCapture() {
        session->captureThread = std::thread(wine ? playWineCapture : playCapture, session);
        session->captureRunning = 1;
    }
    ~CaptureFixture() {
        session->stopFlag.store(1);
        if (session->captureThread.joinable()) session->captureThread.join();
        if (session->wmDisplay) XCloseDisplay(session->wmDisplay);
        if (session->dosboxLog) fclose(session->dosboxLog);
        playClientStop(client);
        EXPECT_TRUE(playTestXvfbStop(session));
        playEventClose(&session->pictureEvent);
        free(session->frame);
        free(session->native);
        wineMouseScale.store(0.0f);
        delete session;
    }
};

// A small window of the test's own, so the screen changes.
static void touchScreen(const std::string& name, int x, int y) {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    XSetWindowAttributes a;
    a.override_redirect = True;
    a.background_pixel = 0x00FF00;
    Window w = XCreateWindow(display, DefaultRootWindow(display), x, y, 4, 4, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    XMapWindow(display, w);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XCloseDisplay(display);
}

TEST(PlayCaptureDos, CopiesTheScreenAndSignals) {
    CaptureFixture f;
    ASSERT_TRUE(f.startServer(false)) << f.session->error;
    PlayClientLook look;
    look.background = 0x102030;
    look.box = 0xC08040;
    look.boxX = 100, look.boxY = 50, look.boxWidth = 20, look.boxHeight = 10;
    ASSERT_TRUE(f.startClient(look));
    f.startCapture();
    PlaySession* s = f.session;
    // Damage from the client's first paint can come before the thread
    // watches; a change afterwards always counts.
    touchScreen(f.displayName(), 700, 470);
    ASSERT_TRUE(waitFor(10000, [&] { return framePixel(s, 105, 55) == opaque(0xC08040); }, 10));
    EXPECT_EQ(framePixel(s, 0, 0), opaque(0x102030));
    EXPECT_EQ(framePixel(s, 719, 0), opaque(0x102030));
    EXPECT_EQ(framePixel(s, 99, 55), opaque(0x102030));
    EXPECT_EQ(framePixel(s, 120, 55), opaque(0x102030));
    // The thread copies the picture first and signals after it.
    pollfd ready = {s->pictureEvent.readFd, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, scaledMs(10000)), 1);
    uint64_t signals = 0;
    ASSERT_EQ(read(s->pictureEvent.readFd, &signals, sizeof signals), (ssize_t)sizeof signals);
    EXPECT_GT(signals, 0u);
    EXPECT_LE(signals, frameCount(s));
    EXPECT_EQ(s->cropValid, 0);
}

TEST(PlayCaptureDos, CropFromTheDosboxLog) {
    CaptureFixture f;
    ASSERT_TRUE(f.startServer(false)) << f.session->error;
    PlaySession* s = f.session;
    std::string log = f.tmp.file("dosbox.log");
    // Long enough that only the tail is read; an earlier size is not used.
    std::string text = "scaled to 320x200\n" + std::string(3000, '.') + "\nRENDER: 640x400 scaled to 640x400\n";
    writeFile(log, text);
    snprintf(s->dosboxLogPath, sizeof s->dosboxLogPath, "%s", log.c_str());
    PlayClientLook look;
    look.background = 0x2060A0;
    look.box = 0xE0E0E0;
    look.boxX = 40, look.boxY = 40, look.boxWidth = 640, look.boxHeight = 400;
    ASSERT_TRUE(f.startClient(look));
    StderrCapture err;
    f.startCapture();
    touchScreen(f.displayName(), 300, 200);
    ASSERT_TRUE(waitFor(10000, [&] { return framePixel(s, 40, 40) == opaque(0xE0E0E0); }, 10));
    {
        std::lock_guard<std::mutex> lock(s->frameMutex);
        EXPECT_EQ(s->cropValid, 1);
        EXPECT_EQ(s->cropWidth, 640);
        EXPECT_EQ(s->cropHeight, 400);
    }
    // Outside the game's picture nothing is converted.
    EXPECT_EQ(framePixel(s, 39, 39), kZero);
    EXPECT_EQ(framePixel(s, 0, 479), kZero);
    EXPECT_EQ(framePixel(s, 679, 439), opaque(0xE0E0E0));
    EXPECT_EQ(framePixel(s, 680, 439), kZero);

    // A size larger than the screen is ignored.
    // It changes nothing to wait for: a pass reads the log again once the
    // poll interval has gone by since its last read, so past that interval
    // two frames counted in a row mean a whole pass that read the new line
    // (the first may have begun before).
    writeFile(log, text + "RENDER: scaled to 800x600\n");
    uint64_t written = clockNowNs();
    while (clockNowNs() - written <= PLAY_LOG_POLL_NS) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int pass = 0; pass < 2; pass++) {
        uint64_t before = frameCount(s);  // the touch may be copied before it returns
        touchScreen(f.displayName(), 310 + 10 * pass, 210 + 10 * pass);
        ASSERT_TRUE(waitFor(10000, [&] { return frameCount(s) > before; }, 10));
    }
    {
        std::lock_guard<std::mutex> lock(s->frameMutex);
        EXPECT_EQ(s->cropWidth, 640);
        EXPECT_EQ(s->cropHeight, 400);
    }
    s->stopFlag.store(1);
    s->captureThread.join();
    std::string out = err.take();
    EXPECT_NE(out.find("play: picture 640x400 at 40,40 in the 720x480 screen"), std::string::npos) << out;
    EXPECT_EQ(out.find("800x600"), std::string::npos) << out;
}

TEST(PlayCaptureGeometry, FitNeverEnlarges) {
    struct Case {
        int w, h, fw, fh;
    } cases[] = {{1024, 768, 640, 480}, {640, 480, 640, 480}, {320, 200, 320, 200}, {800, 600, 640, 480},
                 {2000, 100, 720, 36},  {100, 2000, 24, 480},  {1, 1, 1, 1},         {5000, 1, 720, 1}};
    for (const Case& c : cases) {
        int fw = 0, fh = 0;
        playFitSize(c.w, c.h, &fw, &fh);
        EXPECT_EQ(fw, c.fw) << c.w << "x" << c.h;
        EXPECT_EQ(fh, c.fh) << c.w << "x" << c.h;
    }
}

TEST(PlayCaptureGeometry, BoxFilterAveragesAndTruncates) {
    // 4 x 2 source into 2 x 1: each output pixel averages a 2 x 2 block.
    const uint8_t source[4 * 2 * 4] = {0, 10, 255, 0, 1, 10, 255, 0, 100, 0, 0, 0, 200, 0, 0, 0,
                                       1, 11, 254, 0, 1, 10, 254, 0, 0,   0, 0, 0, 1,   0, 0, 0};
    std::vector<uint8_t> frame(PLAY_FRAME_BYTES, 7);
    playBoxFilter(source, 4, 2, frame.data(), 3, 2, 2, 1);
    const uint8_t* p = frame.data() + ((size_t)2 * PLAY_FRAME_WIDTH + 3) * 4;
    EXPECT_EQ(p[0], 0);    // (0+1+1+1)/4
    EXPECT_EQ(p[1], 10);   // (10+10+11+10)/4
    EXPECT_EQ(p[2], 254);  // (255+255+254+254)/4
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(p[4], 75);   // (100+200+0+1)/4
    EXPECT_EQ(p[8], 7) << "nothing written past the rectangle";
}

// A black 1024 x 768 screen of B G R X pixels with a lit centred box.
static std::vector<uint8_t> screenWithBox(int w, int h, int extraTopRow = 0) {
    std::vector<uint8_t> screen((size_t)1024 * 768 * 4, 0);
    int left = (1024 - w) / 2, top = (768 - h) / 2;
    for (int y = top; y < top + h; y++)
        for (int x = left; x < left + w; x++) screen[((size_t)y * 1024 + x) * 4 + 1] = 200;
    if (extraTopRow) screen[4 * 10 + 2] = 50;  // one lit pixel in the top row
    return screen;
}

TEST(PlayCaptureGeometry, NativeSizeDetection) {
    int w = 0, h = 0;
    playNativeDetect(screenWithBox(640, 480).data(), &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // A smaller match keeps the known size.
    playNativeDetect(screenWithBox(320, 200).data(), &w, &h);
    EXPECT_EQ(w, 640);
    // All dark: nothing matches, the rows above are dark, the size stays.
    playNativeDetect(screenWithBox(0, 0).data(), &w, &h);
    EXPECT_EQ(w, 640);
    // Something lit above the picture drops it.
    playNativeDetect(screenWithBox(0, 0, 1).data(), &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    playNativeDetect(screenWithBox(320, 200).data(), &w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    // The first size whose border is dark decides: 700 x 500 lies inside 800 x 600.
    w = h = 0;
    playNativeDetect(screenWithBox(700, 500).data(), &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // Larger than every size: nothing matches.
    w = h = 0;
    playNativeDetect(screenWithBox(900, 700).data(), &w, &h);
    EXPECT_EQ(w, 0);
}

struct WineCase {
    const char* name;
    PlayClientLook look;
    int cropW, cropH;       // fitted size in the frame
    int nativeW, nativeH;   // the picture's own size
    float mouseScale;
    unsigned lit;           // the colour expected inside the picture
};

TEST(PlayCaptureWine, PicturePlacementAndScale) {
    PlayClientLook full;  // a 1024 x 768 game window
    full.x = 0, full.y = 0, full.width = 1024, full.height = 768;
    WineCase cases[4] = {};
    cases[0] = {"640x480 on black", full, 640, 480, 640, 480, 2.25f, 0x40C080};
    cases[0].look.background = 0, cases[0].look.box = 0x40C080;
    cases[0].look.boxX = 192, cases[0].look.boxY = 144, cases[0].look.boxWidth = 640, cases[0].look.boxHeight = 480;
    cases[1] = {"320x200 on black", full, 320, 200, 320, 200, 2.25f, 0xA0A020};
    cases[1].look.background = 0, cases[1].look.box = 0xA0A020;
    cases[1].look.boxX = 352, cases[1].look.boxY = 284, cases[1].look.boxWidth = 320, cases[1].look.boxHeight = 200;
    cases[2] = {"whole window", full, 640, 480, 1024, 768, 3.6f, 0x808080};
    cases[2].look.background = 0x808080;
    for (int i = 0; i < 3; i++) {
        const WineCase& c = cases[i];
        SCOPED_TRACE(c.name);
        CaptureFixture f;
        ASSERT_TRUE(f.startServer(true)) << f.session->error;
        ASSERT_TRUE(f.becomeWindowManager());
        f.startCapture();
        ASSERT_TRUE(f.startClient(c.look));
        PlaySession* s = f.session;
        const int left = (720 - c.cropW) / 2, top = (480 - c.cropH) / 2;
        ASSERT_TRUE(waitFor(10000, [&] {
            std::lock_guard<std::mutex> lock(s->frameMutex);
            return s->cropValid && s->cropWidth == c.cropW && s->cropHeight == c.cropH && s->nativeWidth == c.nativeW;
        }, 10)) << s->cropWidth << "x" << s->cropHeight << " native " << s->nativeWidth;
        // Corners of the picture (the cursor sits at its centre).
        EXPECT_EQ(framePixel(s, left + 2, top + 2), opaque(c.lit));
        EXPECT_EQ(framePixel(s, left + c.cropW - 3, top + c.cropH - 3), opaque(c.lit));
        if (left > 0) {
            EXPECT_EQ(framePixel(s, left - 1, top + 5), kZero);
        }
        if (top > 0) {
            EXPECT_EQ(framePixel(s, left + 5, top - 1), kZero);
        }
        if (i == 0) {
            // The pointer was warped to the window's middle, and the cursor
            // is part of the picture there.
            EXPECT_TRUE(waitFor(10000, [&] {
                for (int dy = -10; dy <= 10; dy++)
                    for (int dx = -10; dx <= 10; dx++)
                        if (!(framePixel(s, 360 + dx, 240 + dy) == opaque(c.lit))) return true;
                return false;
            }, 10)) << "no cursor drawn";
        }
        EXPECT_FLOAT_EQ(wineMouseScale.load(), c.mouseScale);
        {
            std::lock_guard<std::mutex> lock(s->frameMutex);
            EXPECT_EQ(s->nativeHeight, c.nativeH);
            EXPECT_EQ(s->native[0], (c.lit >> 16) & 255);
            EXPECT_EQ(s->native[1], (c.lit >> 8) & 255);
        }
        EXPECT_GE(s->windowCount.load(), 1);
        EXPECT_GT(s->lastWindowSeenNs.load(), 0u);
        // Counted just after the frame is stored, outside its lock.
        EXPECT_TRUE(waitFor(10000, [&] { return s->copyCount.load() > 0; }, 10));
    }
}

static std::vector<unsigned long> windowProperty(Display* d, Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 16, False, type, &actual, &format, &items, &after,
                           &data) == Success &&
        data) {
        for (unsigned long i = 0; i < items; i++) out.push_back(((unsigned long*)data)[i]);
        XFree(data);
    }
    return out;
}

// The capture's clock stands still until the test moves it.
static std::atomic<uint64_t> g_frozenNs{0};
static uint64_t frozenNow() { return g_frozenNs.load(); }
struct ClockFreeze {
    ClockFreeze() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        g_frozenNs.store((uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec);
        clockSetOverride(frozenNow);
    }
    ~ClockFreeze() { clockSetOverride(nullptr); }
    void add(uint64_t ns) { g_frozenNs.fetch_add(ns); }
};

// A game that switches to a larger picture between two re-checks and then
// stands still: nothing changes on the screen when the re-check is due.
TEST(PlayCaptureWine, AStillPictureIsCheckedAgain) {
    ClockFreeze clock;  // outlives the fixture and its thread
    CaptureFixture f;
    ASSERT_TRUE(f.startServer(true)) << f.session->error;
    ASSERT_TRUE(f.becomeWindowManager());
    PlaySession* s = f.session;
    Display* d = XOpenDisplay(f.displayName().c_str());
    ASSERT_NE(d, nullptr);
    f.startCapture();
    ASSERT_TRUE(waitFor(10000, [&] { return frameCount(s) > 0; }, 10));
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1024, 768, 0, 0, 0);
    XMapWindow(d, w);  // mapped by the capture thread as window manager
    ASSERT_TRUE(waitFor(10000, [&] {
        XWindowAttributes a;
        return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
    }, 10));
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, 0xA0A020);
    XFillRectangle(d, w, gc, 352, 284, 320, 200);
    XSync(d, False);
    // The window scan (and with it a due re-check) comes with the clock.
    clock.add(PLAY_WINE_SCAN_NS);
    ASSERT_TRUE(waitFor(10000, [&] {
        std::lock_guard<std::mutex> lock(s->frameMutex);
        return s->nativeWidth == 320 && s->nativeHeight == 200;
    }, 10)) << s->nativeWidth << "x" << s->nativeHeight;
    XSetForeground(d, gc, 0x40C080);
    XFillRectangle(d, w, gc, 192, 144, 640, 480);
    XSync(d, False);
    // Copied at once, inside the known size: the re-check is not due.
    ASSERT_TRUE(waitFor(10000, [&] { return framePixel(s, 200 + 2, 140 + 2) == opaque(0x40C080); }, 10));
    clock.add(PLAY_WINE_DETECT_NS);
    EXPECT_TRUE(waitFor(10000, [&] {
        std::lock_guard<std::mutex> lock(s->frameMutex);
        return s->nativeWidth == 640 && s->nativeHeight == 480 && s->cropWidth == 640 && s->cropHeight == 480;
    }, 10)) << s->nativeWidth << "x" << s->nativeHeight;
    EXPECT_EQ(framePixel(s, 40 + 2, 2), opaque(0x40C080));
    XFreeGC(d, gc);
    XCloseDisplay(d);
}

TEST(PlayCaptureWine, WindowManagerPlacesFocusesAndGoesFullScreen) {
    CaptureFixture f;
    ASSERT_TRUE(f.startServer(true)) << f.session->error;
    ASSERT_TRUE(f.becomeWindowManager());
    f.startCapture();
    PlaySession* s = f.session;
    PlayClientLook small;
    small.x = 10, small.y = 10, small.width = 300, small.height = 200, small.background = 0x3050F0;
    ASSERT_TRUE(f.startClient(small));
    // Centred on the screen, told so by a synthetic configure notification.
    EXPECT_TRUE(playWaitForText(f.record, "configure 362 284 300 200 synthetic", 20000)) << readFile(f.record);
    // The picture is the window itself, never enlarged.
    ASSERT_TRUE(waitFor(10000, [&] {
        std::lock_guard<std::mutex> lock(s->frameMutex);
        return s->cropWidth == 300 && s->cropHeight == 200 && s->nativeWidth == 300;
    }, 10));
    EXPECT_EQ(framePixel(s, 210 + 1, 140 + 1), opaque(0x3050F0));
    EXPECT_EQ(framePixel(s, 209, 141), kZero);
    Display* d = XOpenDisplay(f.displayName().c_str());
    ASSERT_NE(d, nullptr);
    std::vector<unsigned long> active = windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    ASSERT_EQ(active.size(), 1u);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    EXPECT_EQ(focus, active[0]);
    EXPECT_EQ(revert, RevertToPointerRoot);
    Atom wmState = XInternAtom(d, "WM_STATE", False);
    std::vector<unsigned long> state = windowProperty(d, active[0], "WM_STATE", wmState);
    ASSERT_EQ(state.size(), 2u);
    EXPECT_EQ(state[0], 1u);
    // The pointer was warped to the window's middle.
    Window r, c;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &mask);
    EXPECT_EQ(rx, 362 + 150);
    EXPECT_EQ(ry, 284 + 100);

    // A second client asks for full screen.
    PlayClientLook wide = small;
    wide.background = 0xF03050;
    wide.askFullscreen = true;
    pid_t first = f.client;
    ASSERT_TRUE(f.startClient(wide, "client2"));
    EXPECT_TRUE(playWaitForText(f.record, "configure 0 0 1024 768", 5000)) << readFile(f.record);
    std::vector<unsigned long> active2 = windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    ASSERT_EQ(active2.size(), 1u);
    // The state is set after the resize that the client has already seen.
    std::vector<unsigned long> netState;
    EXPECT_TRUE(waitFor(10000, [&] {
        netState = windowProperty(d, active2[0], "_NET_WM_STATE", XA_ATOM);
        return !netState.empty();
    }, 10));
    ASSERT_EQ(netState.size(), 1u);
    EXPECT_EQ(netState[0], XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    ASSERT_TRUE(waitFor(10000, [&] {
        std::lock_guard<std::mutex> lock(s->frameMutex);
        return s->cropWidth == 640 && s->cropHeight == 480;
    }, 10));

    // A client's own configure request is carried out as asked.
    std::string wideRecord = f.record;
    XMoveResizeWindow(d, active2[0], 100, 50, 400, 300);
    XFlush(d);
    EXPECT_TRUE(playWaitForText(wideRecord, "configure 100 50 400 300 synthetic", 5000)) << readFile(wideRecord);
    // Toggling full screen off removes the state.
    XEvent message;
    memset(&message, 0, sizeof message);
    message.xclient.type = ClientMessage;
    message.xclient.window = active2[0];
    message.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2;
    message.xclient.data.l[1] = (long)XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(d);
    EXPECT_TRUE(waitFor(10000, [&] { return windowProperty(d, active2[0], "_NET_WM_STATE", XA_ATOM).empty(); }, 10));
    // An activation request for the first window raises and focuses it.
    message.xclient.window = active[0];
    message.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    message.xclient.data.l[0] = 1;
    message.xclient.data.l[1] = 0;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(d);
    EXPECT_TRUE(waitFor(10000, [&] {
        std::vector<unsigned long> now = windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        Window focused = 0;
        int how = 0;
        XGetInputFocus(d, &focused, &how);
        return now.size() == 1 && now[0] == active[0] && focused == active[0];
    }, 10));
    XEvent raiseBack;
    memset(&raiseBack, 0, sizeof raiseBack);
    raiseBack = message;
    raiseBack.xclient.window = active2[0];
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &raiseBack);
    XFlush(d);
    EXPECT_TRUE(waitFor(10000, [&] {
        std::vector<unsigned long> now = windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return now.size() == 1 && now[0] == active2[0];
    }, 10));

    // The second window goes: the first one gets the focus back.
    playClientStop(f.client);
    f.client = first;
    ASSERT_TRUE(waitFor(10000, [&] {
        std::vector<unsigned long> now = windowProperty(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return now.size() == 1 && now[0] == active[0];
    }, 10));
    XCloseDisplay(d);
}

TEST(PlayCaptureWine, ABlankScreenKeepsTheLastPicture) {
    CaptureFixture f;
    ASSERT_TRUE(f.startServer(true)) << f.session->error;
    ASSERT_TRUE(f.becomeWindowManager());
    f.startCapture();
    PlaySession* s = f.session;
    PlayClientLook look;
    look.x = 0, look.y = 0, look.width = 1024, look.height = 768, look.background = 0x20C0C0;
    ASSERT_TRUE(f.startClient(look));
    ASSERT_TRUE(waitFor(10000, [&] {
        std::lock_guard<std::mutex> lock(s->frameMutex);
        return s->nativeWidth == 1024 && s->native[1] == 0xC0;
    }, 10));
    // The game window goes; the screen is black and no window is chosen.
    playClientStop(f.client);
    f.client = -1;
    ASSERT_TRUE(waitFor(10000, [&] { return s->windowCount.load() == 0; }, 10));
    uint64_t before = frameCount(s);
    touchScreen(f.displayName(), 5, 5);
    ASSERT_TRUE(waitFor(10000, [&] { return frameCount(s) > before; }, 10));
    std::lock_guard<std::mutex> lock(s->frameMutex);
    EXPECT_EQ(s->nativeWidth, 1024);
    EXPECT_EQ(s->nativeHeight, 768);
    EXPECT_EQ(s->native[0], 0x20);
    EXPECT_EQ(s->native[1], 0xC0);
}

TEST(PlayCaptureNoDamage, BothThreadsPollWithoutTheExtension) {
    for (bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "Windows" : "DOS");
        CaptureFixture f;
        ASSERT_TRUE(f.startServer(windows, false)) << f.session->error;
        Display* probe = XOpenDisplay(f.displayName().c_str());
        ASSERT_NE(probe, nullptr);
        int op, ev, er;
        EXPECT_FALSE(XQueryExtension(probe, "DAMAGE", &op, &ev, &er)) << "the stand-in left damage on";
        XCloseDisplay(probe);
        if (windows) {
            ASSERT_TRUE(f.becomeWindowManager());
        }
        StderrCapture err;
        f.startCapture();
        PlayClientLook look;
        look.width = windows ? 1024 : 720;
        look.height = windows ? 768 : 480;
        look.background = 0x5090D0;
        ASSERT_TRUE(f.startClient(look));
        PlaySession* s = f.session;
        ASSERT_TRUE(waitFor(10000, [&] { return framePixel(s, 360, 10) == opaque(0x5090D0); }, 10));
        // Without damage every pass copies.
        uint64_t before = frameCount(s);
        ASSERT_TRUE(waitFor(10000, [&] { return frameCount(s) > before + 3; }, 10));
        s->stopFlag.store(1);
        s->captureThread.join();
        std::string out = err.take();
        if (!windows) {
            EXPECT_NE(out.find("play: XDamage is missing, the picture is read every 4 ms"), std::string::npos) << out;
        }
    }
}

#if defined(__SANITIZE_THREAD__)
#define PLAY_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLAY_UNDER_TSAN 1
#endif
#endif

TEST(PlayCaptureDos, AServerThatDiesLeavesTheLauncherRunning) {
#ifdef PLAY_UNDER_TSAN
    // libX11 releases a display lock it no longer holds on its way out of a
    // lost connection; that is its own, and it trips ThreadSanitizer.
    GTEST_SKIP() << "libX11's lost-connection path is not clean under ThreadSanitizer";
#endif
    CaptureFixture f;
    ASSERT_TRUE(f.startServer(false)) << f.session->error;
    PlaySession* s = f.session;
    const PlayServerFiles server = playServerFilesOf(s);
    ASSERT_TRUE(server.socketKnown);
    f.startCapture();
    // The input connection, as a start opens it.
    s->inputDisplay = playDisplayOpen(f.displayName().c_str(), &s->inputLost);
    ASSERT_NE(s->inputDisplay, nullptr);
    touchScreen(f.displayName(), 10, 10);
    ASSERT_TRUE(waitFor(10000, [&] { return frameCount(s) > 0; }, 10));
    StderrCapture err;
    kill(s->xvfbPid, SIGKILL);
    touchScreen(f.displayName(), 20, 20);  // fails: the server is gone
    // Keys and motion sent to the dead server end nothing either.
    ASSERT_TRUE(waitFor(10000, [&] {
        playKeyInject(s, 4, true);
        playKeyInject(s, 4, false);
        return s->inputLost.load() == 1;
    }, 10));
    mouseInject(s, s->inputDisplay, &s->mouse, MouseInput{5, 5, MOUSE_LEFT, 1});
    // The capture thread has seen the server go, and runs on until the stop.
    EXPECT_TRUE(waitFor(10000, [&] { return readFile(err.tmpPath).find("play: the private display is gone") != std::string::npos; }, 10));
    s->stopFlag.store(1);
    s->captureThread.join();  // the thread ends at the stop, the process lives on
    playDisplayClose(s->inputDisplay);
    s->inputDisplay = nullptr;
    std::string out = err.take();
    EXPECT_NE(out.find("play: the private display is gone"), std::string::npos) << out;
    // A killed server cannot remove its socket and lock file; only its own
    // go, never those of a server that has taken the number since.
    childStop(s->xvfbPid, 0, SIGKILL, 1000, "Xvfb");
    s->xvfbPid = 0;
    playServerFilesRemove(server);
}
