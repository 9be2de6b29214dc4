// The X11 layer on a private Xvfb (1280x1024, 24 bits): window placement
// and sizes, display scale sources, session lifetime, event translation
// (from XTest input and from events put into the queue), the window
// manager's sync request, pointer lock with raw motion and software frames.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/sync.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "core/platform_linux_internal.h"
#include "test_util.h"
#include "ui/context.h"
#include "xvfb_server.h"

namespace {

// Tests the window layer from two sides: windows made through its own calls, and raw Xlib
// connections that play the window manager, the settings owner or a rival program. Input is either
// sent through the server with XTest, which also exercises delivery and focus, or pushed straight
// into the layer's Xlib queue, where times and fields can be chosen exactly. The checks then
// compare what the server holds (geometry, properties, pixels, counters, grabs) with what the
// layer reports. Most tests share this one server, so a property, grab or focus left behind
// reaches the next test. Waits pump the layer's events up to a deadline instead of sleeping for a
// fixed time.
XvfbServer g_x;

// Puts the server's name into the process environment because connections opened with a null
// display name read DISPLAY. This has to happen before a test body opens a connection.
class XvfbEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(g_x.start("1280x1024x24"));
        setenv("DISPLAY", g_x.name.c_str(), 1);
        // An inherited scale would change the sizes from windowCreateScaled and the divisor of raw
        // motion. Tests that need a scale set it themselves.
        unsetenv("TLV_DPI_SCALE");
    }
    void TearDown() override { g_x.stop(); }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment object, so nothing here deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnv);

// The test's own connection: the other program on the desktop.
struct Peer {
    // The server is picked when the Peer is constructed, from the DISPLAY value at that moment. A
    // test that switches servers must therefore set the variable before it declares its Peer. The
    // result is null when the connection fails, so tests assert d before using it.
    Display* d = XOpenDisplay(nullptr);
    ~Peer() {
        if (d) XCloseDisplay(d);
    }
};

// Owns one window, so that an ASSERT that returns early still destroys it. Locals are destroyed in
// reverse order, which makes a child declared after its parent go first. Helpers take a Win by
// reference because the destructor of a copy would destroy the same window again. x() and
// display() read through w, so they need a successful creation first.
struct Win {
    PlatformWindow* w;
    explicit Win(PlatformWindow* window) : w(window) {}
    ~Win() { windowDestroy(w); }
    X11Window* x() const { return x11Win(w); }
    Display* display() const { return w->session->display; }
};

// Pops events until want() accepts one or the time runs out.
using EventTest = std::function<bool(const PlatformEvent&)>;

// Consumes events up to and including the first one want() accepts, so the match is the last entry
// of seen and later events stay queued for the next call. On a timeout it returns false and the
// events popped so far are gone from the queue. seen may be null when the events passed over don't
// matter.
bool popUntil(PlatformWindow* w, std::vector<PlatformEvent>* seen, const EventTest& want, int ms = 20000) {
    // The cast comes before the multiplication because the product needs 64 bits: 20000 ms is
    // 20,000,000,000 ns, well past the 32-bit range.
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(ms) * 1000000ull;
    while (clockNowNs() < end) {
        PlatformEvent e;
        while (queuePopEvent(w, &e)) {
            if (seen) seen->push_back(e);
            if (want(e)) return true;
        }
        // Sleeps in short slices, so the deadline is looked at again about every 20 ms even when
        // no event arrives.
        windowWaitEvents(w, 20);
    }
    return false;
}

// Asks the server for the map state instead of relying on what the layer believes. IsViewable also
// requires the ancestors to be mapped, so an embedded window passes only once its host is mapped
// too.
bool waitVisible(Win& win) {
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
    XSync(win.display(), False);
    while (clockNowNs() < end) {
        windowPumpEvents(win.w);
        XWindowAttributes a;
        if (XGetWindowAttributes(win.display(), win.x()->xwindow, &a) && a.map_state == IsViewable) return true;
        windowWaitEvents(win.w, 20);
    }
    return false;
}

// The round trip comes first so that events the server has already generated are in the
// connection's queue before the flush. Without it a late one could turn up in the next collect()
// or pending().
void drain(PlatformWindow* w) {
    XSync(w->session->display, False);
    queueFlushEvents(w);
}

// XGetGeometry gives a position relative to the parent, so gx and gy are dropped and the window's
// own origin is translated to root coordinates instead. That keeps the result right for windows
// that aren't direct children of the root.
void geometry(Display* d, Window w, int* x, int* y, unsigned* width, unsigned* height) {
    Window root = 0, child = 0;
    int gx = 0, gy = 0;
    unsigned border = 0, depth = 0;
    XGetGeometry(d, w, &root, &gx, &gy, width, height, &border, &depth);
    XTranslateCoordinates(d, w, root, 0, 0, x, y, &child);
}

TEST(X11Windows, PlacedAndSizedOnTheMonitor) {
    // Placement is centred with integer division, after the size has been limited. 400x300 gives
    // (1280-400)/2 = 440 and (1024-300)/2 = 362. 1600 is first cut to 1280, leaving x = 0 and y =
    // (1024-1000)/2 = 12. A width of 0 becomes 1, so x = 1279/2 = 639.
    struct Case {
        int w, h;
        int x, y;           // expected root position
        int pw, ph;         // expected pixel size
    } cases[] = {
        {400, 300, 440, 362, 400, 300},
        {1600, 1000, 0, 12, 1280, 1000},  // wider than the monitor: cut to it
        {0, 50, 639, 487, 1, 50},         // no width gives one pixel
        {1280, 1024, 0, 0, 1280, 1024},
    };
    for (const Case& c : cases) {
        Win win(windowCreate("placed", c.w, c.h));
        ASSERT_TRUE(win.w);
        ASSERT_TRUE(waitVisible(win));
        int x = -1, y = -1;
        unsigned width = 0, height = 0;
        geometry(win.display(), win.x()->xwindow, &x, &y, &width, &height);
        EXPECT_EQ(x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(y, c.y) << c.w << "x" << c.h;
        EXPECT_EQ((int)width, c.pw);
        EXPECT_EQ((int)height, c.ph);
        int fw = 0, fh = 0;
        windowFramebufferSize(win.w, &fw, &fh);
        EXPECT_EQ(fw, c.pw);
        EXPECT_EQ(fh, c.ph);
        // The layer's own idea of the position is checked apart from the server's answer above,
        // since the two could drift apart.
        windowPosition(win.w, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(windowRefreshRate(win.w), 60);
        int bw = 0, bh = 0;
        EXPECT_EQ(windowScreenBounds(win.w, &bw, &bh), 1);
        EXPECT_EQ(bw, 1280);
        EXPECT_EQ(bh, 1024);
    }
}

// A first window, scaled by the display's scale, never opens larger than the
// room for windows: the monitor, or the window manager's work area on it.
TEST(X11Windows, AFirstWindowFitsTheWorkArea) {
    // Declared first and so destroyed last: the windows and the peer below are connected to this
    // server and have to go before it.
    XvfbServer small;
    ASSERT_TRUE(small.start("1280x800x24"));
    EnvGuard env;
    env.set("DISPLAY", small.name.c_str());
    env.set("TLV_DPI_SCALE", "1.04");
    // The scale is applied first, then the area limits each side, then the window is centred in
    // the area. For 1000x500 at 1.04 that is 1040x520, and in the area at 100,0 of 1180x800 it
    // lands at x = 100 + (1180-1040)/2 = 170 and y = (800-520)/2 = 140. For 400x1000 the width 416
    // stays while the height 1040 is cut to 700, each side on its own.
    struct Case {
        long area[4];  // _NET_WORKAREA of desktop 0; width 0: none
        int w, h;      // asked for, before the scale
        int x, y, pw, ph;
    } cases[] = {
        {{0, 0, 0, 0}, 1440, 900, 0, 0, 1280, 800},          // 1498 x 936 on a 1280 x 800 screen
        {{0, 30, 1280, 740}, 1440, 900, 0, 30, 1280, 740},   // a panel at the top
        {{100, 0, 1180, 800}, 1000, 500, 170, 140, 1040, 520},  // fits: only centred in the area
        {{0, 0, 1280, 700}, 400, 1000, 432, 0, 416, 700},    // too tall alone
    };
    Peer peer;
    ASSERT_TRUE(peer.d);
    Window root = DefaultRootWindow(peer.d);
    Atom workarea = XInternAtom(peer.d, "_NET_WORKAREA", False);
    for (const Case& c : cases) {
        // Xlib expects property data of format 32 as an array of long, even where long has 64
        // bits, which is why area is declared as long and passed as it is.
        if (c.area[2] > 0)
            XChangeProperty(peer.d, root, workarea, XA_CARDINAL, 32, PropModeReplace, (const unsigned char*)c.area, 4);
        else
            XDeleteProperty(peer.d, root, workarea);
        // The layer reads the property over a different connection, so the change must have
        // reached the server before the window is created.
        XSync(peer.d, False);
        Win win(windowCreateScaled("first", c.w, c.h));
        ASSERT_TRUE(win.w);
        ASSERT_TRUE(waitVisible(win));
        int x = -1, y = -1;
        unsigned width = 0, height = 0;
        geometry(win.display(), win.x()->xwindow, &x, &y, &width, &height);
        EXPECT_EQ((int)width, c.pw) << c.w << "x" << c.h << " in " << c.area[2] << "x" << c.area[3];
        EXPECT_EQ((int)height, c.ph) << c.w << "x" << c.h << " in " << c.area[2] << "x" << c.area[3];
        EXPECT_EQ(x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(y, c.y) << c.w << "x" << c.h;
        int fw = 0, fh = 0;
        windowFramebufferSize(win.w, &fw, &fh);
        EXPECT_EQ(fw, c.pw);
        EXPECT_EQ(fh, c.ph);
    }
    // Child windows keep the size they ask for.
    XDeleteProperty(peer.d, root, workarea);
    XSync(peer.d, False);
    // The scale of 1.04 is still set here. A scaled child would come out at 1456x936 and a fitted
    // one at no more than 1280x800, so 1400x900 shows that neither step is applied.
    Win parent(windowCreate("parent", 300, 200));
    ASSERT_TRUE(parent.w);
    Win child(windowCreateChild("child", 1400, 900, parent.w, 0, 0));
    ASSERT_TRUE(child.w);
    int fw = 0, fh = 0;
    windowFramebufferSize(child.w, &fw, &fh);
    EXPECT_EQ(fw, 1400);
    EXPECT_EQ(fh, 900);
}

TEST(X11Windows, ChildrenOpenBesideTheirParentAndShareItsConnection) {
    Win parent(windowCreate("parent", 300, 200));
    ASSERT_TRUE(parent.w);
    ASSERT_TRUE(waitVisible(parent));
    // Capturing starts after the parent has opened its session, so an "opened" line in the text
    // could come only from the children. The inner scope destroys both children before the text is
    // taken, which puts their closing under the same check.
    StderrCapture log;
    {
        Win child(windowCreateChild("child", 100, 80, parent.w, 0, 0));
        ASSERT_TRUE(child.w);
        EXPECT_EQ(child.w->session, parent.w->session);
        ASSERT_TRUE(waitVisible(child));
        int px = 0, py = 0, cx = 0, cy = 0;
        unsigned w = 0, h = 0;
        geometry(parent.display(), parent.x()->xwindow, &px, &py, &w, &h);
        geometry(parent.display(), child.x()->xwindow, &cx, &cy, &w, &h);
        // Position 0,0 stands for no wish and gives the parent's root position plus 50 in both
        // directions. The 17,23 given below is used as a root position, not as an offset from the
        // parent.
        EXPECT_EQ(cx, px + 50);
        EXPECT_EQ(cy, py + 50);
        Win placed(windowCreateUtilityChild("placed", 100, 80, parent.w, 17, 23));
        ASSERT_TRUE(placed.w);
        ASSERT_TRUE(waitVisible(placed));
        geometry(parent.display(), placed.x()->xwindow, &cx, &cy, &w, &h);
        EXPECT_EQ(cx, 17);
        EXPECT_EQ(cy, 23);
        Window transient = 0;
        EXPECT_TRUE(XGetTransientForHint(parent.display(), placed.x()->xwindow, &transient));
        EXPECT_EQ(transient, parent.x()->xwindow);
    }
    std::string text = log.take();
    EXPECT_EQ(text.find("display session closed"), std::string::npos) << text;
    EXPECT_EQ(text.find("display session opened"), std::string::npos) << text;
    // The parent's connection still works.
    windowSetTitle(parent.w, "still here");
    XSync(parent.display(), False);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(parent.display(), parent.x()->xwindow, &name));
    EXPECT_STREQ(name, "still here");
    XFree(name);
}

// The session pointer is kept to compare addresses only. After windowDestroy it must not be
// dereferenced, so the second walk looks for it in the list and reads nothing through it.
TEST(X11Windows, TheLastWindowClosesItsSession) {
    StderrCapture log;
    PlatformWindow* w = windowCreate("last", 50, 50);
    ASSERT_TRUE(w);
    PlatformSession* s = w->session;
    bool listed = false;
    for (PlatformSession* it = x11Sessions(); it; it = it->next) listed |= it == s;
    EXPECT_TRUE(listed);
    windowDestroy(w);
    for (PlatformSession* it = x11Sessions(); it; it = it->next) EXPECT_NE(it, s);
    std::string text = log.take();
    EXPECT_NE(text.find("display session opened"), std::string::npos) << text;
    EXPECT_NE(text.find("display session closed"), std::string::npos) << text;
}

TEST(X11Scale, EnvironmentValuesAndScaledSizes) {
    EnvGuard env;
    struct Case {
        const char* value;
        float scale;  // 0: the next source decides
    } cases[] = {{"1.5", 1.5f}, {"2", 2.0f}, {"0", 0}, {"-3", 0}, {"many", 0}};
    Peer peer;
    ASSERT_TRUE(peer.d);
    // The fallback must be measured without the variable. It is the value expected for "0", "-3"
    // and "many", which are all rejected so that the next source decides, whatever that yields on
    // this server.
    unsetenv("TLV_DPI_SCALE");
    float fallback = calcDpi(peer.d);
    for (const Case& c : cases) {
        env.set("TLV_DPI_SCALE", c.value);
        float want = c.scale > 0 ? c.scale : fallback;
        EXPECT_FLOAT_EQ(calcDpi(peer.d), want) << c.value;
        Win win(windowCreateScaled("scaled", 200, 100));
        ASSERT_TRUE(win.w);
        EXPECT_FLOAT_EQ(windowScale(win.w), want);
        int w = 0, h = 0;
        windowFramebufferSize(win.w, &w, &h);
        // Sizes round to the nearest pixel: at 1.5 the window is 300x150.
        EXPECT_EQ(w, (int)(200 * want + 0.5f)) << c.value;
        EXPECT_EQ(h, (int)(100 * want + 0.5f)) << c.value;
    }
    // A scale too small to use leaves the size alone.
    env.set("TLV_DPI_SCALE", "0.001");
    // 200 * 0.001 is 0.2, which rounds to 0 pixels. The layer then uses the size as asked for
    // instead of a window of no width.
    Win tiny(windowCreateScaled("tiny", 200, 100));
    ASSERT_TRUE(tiny.w);
    int w = 0, h = 0;
    windowFramebufferSize(tiny.w, &w, &h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
}

// Builds a settings block that holds the single integer Xft/DPI. The 7 in front of the name is its
// length and the one zero after it fills the name to 8 bytes, so a name of another length needs
// both changed. The value is written low byte first: 196608 (0x30000) becomes 0, 0, 3, 0.
std::vector<uint8_t> settingsBlob(uint32_t dpiValue) {
    std::vector<uint8_t> b = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    b.insert(b.end(), {0, 0, 7, 0});
    for (char ch : std::string("Xft/DPI")) b.push_back((uint8_t)ch);
    b.push_back(0);
    b.insert(b.end(), {0, 0, 0, 0});
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(dpiValue >> (8 * i)));
    return b;
}

TEST(X11Scale, SettingsComeFromTheSelectionOwner) {
    Peer peer;
    ASSERT_TRUE(peer.d);
    Atom settings = XInternAtom(peer.d, "_XSETTINGS_SETTINGS", False);
    Atom selection = XInternAtom(peer.d, "_XSETTINGS_S0", False);
    // A stale blob on the root window is not the settings.
    std::vector<uint8_t> stale = settingsBlob(3 * 98304);
    // Three times 98304 would read as a scale of 3.0 if the root window were consulted, so the
    // check below can tell a wrong source from the ordinary fallback. The property is deleted at
    // the end because later tests use the same root window.
    XChangeProperty(peer.d, DefaultRootWindow(peer.d), settings, settings, 8, PropModeReplace, stale.data(),
                    (int)stale.size());
    XSync(peer.d, False);
    float withoutOwner = calcDpi(peer.d);
    EXPECT_NE(withoutOwner, 3.0f);
    Window manager = XCreateSimpleWindow(peer.d, DefaultRootWindow(peer.d), 0, 0, 1, 1, 0, 0, 0);
    // The value counts 1024ths of a dot per inch: 196608 / 1024 = 192, and 192 / 96 gives the
    // scale 2.0 expected below.
    std::vector<uint8_t> blob = settingsBlob(196608);
    // The block is stored before the selection is claimed, so whoever finds the owner also finds
    // its settings. The window is never mapped; it just carries the property and the selection.
    XChangeProperty(peer.d, manager, settings, settings, 8, PropModeReplace, blob.data(), (int)blob.size());
    XSetSelectionOwner(peer.d, selection, manager, CurrentTime);
    XSync(peer.d, False);
    StderrCapture log;
    EXPECT_FLOAT_EQ(calcDpi(peer.d), 2.0f);
    std::string text = log.take();
    EXPECT_NE(text.find("dpiScale: 2.00 (XSETTINGS: 192)"), std::string::npos) << text;
    // A value under 512 is ignored and the next source decides.
    blob = settingsBlob(511);
    XChangeProperty(peer.d, manager, settings, settings, 8, PropModeReplace, blob.data(), (int)blob.size());
    XSync(peer.d, False);
    EXPECT_FLOAT_EQ(calcDpi(peer.d), withoutOwner);
    // The server clears a selection when its owner window is destroyed, so later tests find no
    // settings owner.
    XDestroyWindow(peer.d, manager);
    XDeleteProperty(peer.d, DefaultRootWindow(peer.d), settings);
    XSync(peer.d, False);
}

// Gives each test a viewable, focused 320x240 window and an empty event queue. XTest input goes in
// through peer and comes out on the window's own connection, while inject() bypasses the server
// and fills that connection's queue directly. TearDown destroys the window before the peer member
// closes its connection.
struct InputFixture : ::testing::Test {
    Peer peer;
    PlatformWindow* w = nullptr;
    X11Window* x = nullptr;
    void SetUp() override {
        ASSERT_TRUE(peer.d);
        w = windowCreate("input", 320, 240);
        ASSERT_TRUE(w);
        x = x11Win(w);
        uint64_t end = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
        bool viewable = false;
        while (!viewable && clockNowNs() < end) {
            windowPumpEvents(w);
            XWindowAttributes a;
            viewable = XGetWindowAttributes(peer.d, x->xwindow, &a) && a.map_state == IsViewable;
            if (!viewable) windowWaitEvents(w, 20);
        }
        ASSERT_TRUE(viewable);
        // Nothing on this server hands out the focus, so the test does. The server answers
        // BadMatch for a window that isn't viewable, hence the wait above.
        XSetInputFocus(peer.d, x->xwindow, RevertToParent, CurrentTime);
        XSync(peer.d, False);
        uint64_t focusEnd = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
        while (!windowHasFocus(w) && clockNowNs() < focusEnd) windowWaitEvents(w, 20);
        ASSERT_TRUE(windowHasFocus(w));
        // Mapping and focusing produce events of their own. Tests count events exactly, so these
        // are cleared before the body starts.
        drain(w);
    }
    void TearDown() override { windowDestroy(w); }
    // The key goes to whichever window has the focus, not to a named one. The sync makes the
    // server act on it before the caller continues.
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(peer.d, XKeysymToKeycode(peer.d, sym), down, CurrentTime);
        XSync(peer.d, False);
    }
    // Takes window coordinates and translates them, because XTest motion is given in root
    // coordinates.
    void moveTo(int px, int py) {
        int wx = 0, wy = 0;
        Window child = 0;
        XTranslateCoordinates(peer.d, x->xwindow, DefaultRootWindow(peer.d), px, py, &wx, &wy, &child);
        XTestFakeMotionEvent(peer.d, 0, wx, wy, CurrentTime);
        XSync(peer.d, False);
    }
    void button(unsigned b, bool down) {
        XTestFakeButtonEvent(peer.d, b, down, CurrentTime);
        XSync(peer.d, False);
    }
    // The event of the wanted type is the last one returned. On a timeout the vector holds
    // whatever came instead, so callers check its size or its last type before trusting it.
    std::vector<PlatformEvent> collect(uint32_t untilType, int ms = 20000) {
        std::vector<PlatformEvent> seen;
        popUntil(w, &seen, [&](const PlatformEvent& e) { return e.type == untilType; }, ms);
        return seen;
    }
    // Every event pending now, after a round trip.
    std::vector<PlatformEvent> pending() {
        // Unlike collect(), this doesn't wait for something to happen. The round trip brings in
        // what the server has already sent, so an empty result means that nothing was generated.
        XSync(w->session->display, False);
        std::vector<PlatformEvent> seen;
        PlatformEvent e;
        while (queuePopEvent(w, &e)) seen.push_back(e);
        return seen;
    }
    // An event handed to the layer as if the server had sent it.
    void inject(XEvent e) {
        e.xany.display = w->session->display;
        // XPutBackEvent puts the event at the head of the queue, so the last one injected is read
        // first. Sequences must be injected backwards.
        XPutBackEvent(w->session->display, &e);
    }
    XEvent keyEvent(int type, unsigned keycode, Time time) {
        XEvent e = {};
        e.xkey.type = type;
        e.xkey.window = x->xwindow;
        e.xkey.root = DefaultRootWindow(peer.d);
        e.xkey.keycode = keycode;
        e.xkey.time = time;
        e.xkey.same_screen = True;
        return e;
    }
};

TEST_F(InputFixture, KeysFromXTestReachTheRing) {
    key(XK_a, true);
    key(XK_a, false);
    std::vector<PlatformEvent> seen = collect(PLATFORM_EVENT_KEY_UP);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, (uint32_t)PLATFORM_EVENT_KEY_DOWN);
    EXPECT_EQ(seen[0].key, (uint32_t)'a');
    EXPECT_EQ(seen[0].hidUsage, 4u);  // the HID usage of A
    EXPECT_EQ(seen[0].repeat, 0u);
    EXPECT_EQ(seen[1].type, (uint32_t)PLATFORM_EVENT_TEXT);
    EXPECT_STREQ(seen[1].text, "a");
    EXPECT_EQ(seen[2].key, (uint32_t)'a');
    // Shift alone: its own key-down already carries the bit, the key-up none.
    key(XK_Shift_L, true);
    // The state field of an X key event describes the modifiers just before that event. A press of
    // Shift therefore arrives without the Shift bit and its release with it; the layer has to
    // correct both, as the next checks require.
    key(XK_Shift_L, false);
    seen = collect(PLATFORM_EVENT_KEY_UP);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].key, 272u);
    EXPECT_EQ(seen[0].modifiers, (uint32_t)PLATFORM_MOD_SHIFT);
    EXPECT_EQ(seen[1].modifiers, 0u);
    // Ctrl+A: modifiers 2 and no text.
    key(XK_Control_L, true);
    key(XK_a, true);
    key(XK_a, false);
    key(XK_Control_L, false);
    seen.clear();
    // Waits for the release of Control, the last of the four events sent, so that everything A
    // caused has been seen before the counts are checked. Stopping at the first key-up would leave
    // Control's release in the queue for the next part.
    ASSERT_TRUE(
        popUntil(w, &seen, [](const PlatformEvent& e) { return e.type == PLATFORM_EVENT_KEY_UP && e.key == 273; }));
    int texts = 0, aDown = 0;
    for (const PlatformEvent& e : seen) {
        if (e.type == PLATFORM_EVENT_TEXT) texts++;
        if (e.type == PLATFORM_EVENT_KEY_DOWN && e.key == 'a') {
            aDown++;
            EXPECT_EQ(e.modifiers, (uint32_t)PLATFORM_MOD_CONTROL);
        }
    }
    EXPECT_EQ(aDown, 1);
    EXPECT_EQ(texts, 0);
    // Return is a key with no text.
    key(XK_Return, true);
    key(XK_Return, false);
    seen = collect(PLATFORM_EVENT_KEY_UP);
    // Xlib's key lookup gives a carriage return for this key. Exactly two events means it was not
    // passed on as text.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].key, 256u);
}

TEST_F(InputFixture, ButtonsWheelAndMotionFromXTest) {
    moveTo(30, 40);
    std::vector<PlatformEvent> seen = collect(PLATFORM_EVENT_MOTION);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().x, 30);
    EXPECT_EQ(seen.back().y, 40);
    button(1, true);
    seen = collect(PLATFORM_EVENT_BUTTON_DOWN);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().button, 1u);
    EXPECT_EQ(seen.back().x, 30);
    // A press of button 1 holds the pointer for the window.
    EXPECT_EQ(windowHasPointerCapture(w), 1);
    EXPECT_EQ(windowButtonHolder(w), w);
    button(1, false);
    seen = collect(PLATFORM_EVENT_BUTTON_UP);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(windowHasPointerCapture(w), -1);
    // The wheel: one scroll per notch up, nothing for its release.
    button(4, true);
    button(4, false);
    button(5, true);
    button(5, false);
    button(6, true);
    button(6, false);
    button(7, true);
    button(7, false);
    // This motion marks the end. It reaches the queue after all the wheel events, so collect()
    // returns with each of them, including a stray button event if the layer had let one through.
    // The scrolls still report x = 30, the position before this move.
    moveTo(31, 40);
    seen = collect(PLATFORM_EVENT_MOTION);
    std::vector<float> scrolls;
    for (const PlatformEvent& e : seen) {
        EXPECT_NE(e.type, (uint32_t)PLATFORM_EVENT_BUTTON_UP);
        EXPECT_NE(e.type, (uint32_t)PLATFORM_EVENT_BUTTON_DOWN);
        if (e.type == PLATFORM_EVENT_SCROLL) {
            scrolls.push_back(e.scrollY);
            scrolls.push_back(e.scrollX);
            EXPECT_EQ(e.x, 30);
            EXPECT_EQ(e.button, 0u);
        }
    }
    // The pairs are scrollY, then scrollX. X delivers wheel notches as buttons 4 to 7, and here
    // they give up (1, 0), down (-1, 0), left (0, -1) and right (0, 1).
    EXPECT_EQ(scrolls, (std::vector<float>{1, 0, -1, 0, 0, -1, 0, 1}));
    // Back: down and up with button 8 and no grab.
    button(8, true);
    seen = collect(PLATFORM_EVENT_BUTTON_DOWN);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().button, 8u);
    EXPECT_EQ(windowHasPointerCapture(w), -1);
    button(8, false);
    seen = collect(PLATFORM_EVENT_BUTTON_UP);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().button, 8u);
    // Leaving the window.
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(peer.d, x->xwindow, DefaultRootWindow(peer.d), 0, 0, &rx, &ry, &child);
    // Picks a point outside the window on either side. Centred, the window starts at x =
    // (1280-320)/2 = 480, so the pointer goes to 475; near the left edge of the screen, +400 would
    // clear its 320 pixels instead.
    XTestFakeMotionEvent(peer.d, 0, rx > 10 ? rx - 5 : rx + 400, ry, CurrentTime);
    XSync(peer.d, False);
    seen = collect(PLATFORM_EVENT_POINTER_LEFT);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().type, (uint32_t)PLATFORM_EVENT_POINTER_LEFT);
}

TEST_F(InputFixture, AutoRepeatPairsFoldIntoRepeatedPresses) {
    unsigned code = XKeysymToKeycode(peer.d, XK_b);
    // The queue is read front first: the pair of equal times, then a pair of
    // different times, then the final release.
    inject(keyEvent(KeyRelease, code, 500));
    inject(keyEvent(KeyPress, code, 401));
    inject(keyEvent(KeyRelease, code, 400));
    inject(keyEvent(KeyPress, code, 300));
    inject(keyEvent(KeyPress, code, 300));
    inject(keyEvent(KeyRelease, code, 300));
    inject(keyEvent(KeyPress, code, 200));
    std::vector<PlatformEvent> keys;
    // The presses also yield text events, which are left out here because only the order of downs
    // and ups is compared.
    for (const PlatformEvent& e : pending())
        if (e.type == PLATFORM_EVENT_KEY_DOWN || e.type == PLATFORM_EVENT_KEY_UP) keys.push_back(e);
    // Seven X events become six. Only a release directly followed by a press with the same time
    // folds into one repeated press; 400 and 401 differ by a single millisecond and stay a real
    // release and a new press.
    struct Want {
        uint32_t type, repeat, time;
    } want[] = {
        {PLATFORM_EVENT_KEY_DOWN, 0, 200},  // the first press
        {PLATFORM_EVENT_KEY_DOWN, 1, 300},  // release and press at 300: a repeat
        {PLATFORM_EVENT_KEY_DOWN, 0, 300},  // a second press of the same time is no pair
        {PLATFORM_EVENT_KEY_UP, 0, 400},    // different times: a real release
        {PLATFORM_EVENT_KEY_DOWN, 0, 401},
        {PLATFORM_EVENT_KEY_UP, 0, 500},
    };
    ASSERT_EQ(keys.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(keys[i].type, want[i].type) << i;
        EXPECT_EQ(keys[i].repeat, want[i].repeat) << i;
        EXPECT_EQ(keys[i].time, want[i].time) << i;
        EXPECT_EQ(keys[i].key, (uint32_t)'b') << i;
    }
}

TEST_F(InputFixture, WindowEventsTranslate) {
    XEvent e = {};
    // Exposes with counts 2, 1, 0: one redraw, for the last rectangle.
    for (int count : {0, 1, 2}) {
        e = {};
        e.xexpose.type = Expose;
        e.xexpose.window = x->xwindow;
        // The position tells the rectangles apart. They are read in the order 2, 1, 0, so a redraw
        // at x = 0 must come from the one whose count says that no more follow.
        e.xexpose.x = 10 * count;
        e.xexpose.y = 5;
        e.xexpose.width = 20;
        e.xexpose.height = 30;
        e.xexpose.count = count;
        inject(e);
    }
    std::vector<PlatformEvent> seen = pending();
    int redraws = 0;
    for (const PlatformEvent& ev : seen)
        if (ev.type == PLATFORM_EVENT_REDRAW) {
            redraws++;
            EXPECT_EQ(ev.x, 0);
            EXPECT_EQ(ev.width, 20);
            EXPECT_EQ(ev.height, 30);
        }
    EXPECT_EQ(redraws, 1);
    // A move keeps the size: no resize. A new size: one.
    e = {};
    e.xconfigure.type = ConfigureNotify;
    e.xconfigure.window = x->xwindow;
    e.xconfigure.event = x->xwindow;
    e.xconfigure.x = 99;
    e.xconfigure.width = 320;
    e.xconfigure.height = 240;
    inject(e);
    // 320x240 is the size the window already has, so just the position differs. This call also
    // empties the queue, which the exact count of one event after the next injection depends on.
    for (const PlatformEvent& ev : pending()) EXPECT_NE(ev.type, (uint32_t)PLATFORM_EVENT_RESIZE);
    e.xconfigure.width = 330;
    e.xconfigure.height = 250;
    inject(e);
    seen = pending();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, (uint32_t)PLATFORM_EVENT_RESIZE);
    EXPECT_EQ(seen[0].width, 330);
    EXPECT_EQ(seen[0].height, 250);
    int fw = 0, fh = 0;
    // The window on the server is still 320 wide, since the event was made up here. The 330 shows
    // that the layer takes its size from the event rather than asking the server.
    windowFramebufferSize(w, &fw, &fh);
    EXPECT_EQ(fw, 330);
    // Another window's events are not this one's.
    e.xconfigure.window = x->xwindow + 12345;
    e.xconfigure.width = 1;
    inject(e);
    EXPECT_TRUE(pending().empty());
    // The window manager's close button.
    EXPECT_EQ(windowShouldClose(w), 0);
    e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = x->xwindow;
    // Atoms are numbered per server, not per connection, so those interned by the peer match the
    // ones the layer compares with.
    e.xclient.message_type = XInternAtom(peer.d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(peer.d, "WM_DELETE_WINDOW", False);
    inject(e);
    seen = pending();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, (uint32_t)PLATFORM_EVENT_CLOSE);
    EXPECT_EQ(windowShouldClose(w), 1);
    windowCancelClose(w);
    EXPECT_EQ(windowShouldClose(w), 0);
}

// With this protocol the window manager sends a 64-bit value, and the program sets its counter to
// it once it has drawn for the new size. The test reads the counter's id from the window's
// property and plays the window manager from the peer connection.
TEST_F(InputFixture, SyncRequestIsAnsweredAfterThePresentedFrame) {
    Atom counterAtom = XInternAtom(peer.d, "_NET_WM_SYNC_REQUEST_COUNTER", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(peer.d, x->xwindow, counterAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                 &after, &data),
              Success);
    ASSERT_EQ(items, 1u);
    // Xlib returns format 32 data as an array of long, whatever the size of long, so the id is
    // read through a long pointer rather than a 32-bit one.
    XSyncCounter counter = (XSyncCounter)((long*)data)[0];
    XFree(data);
    int ev = 0, er = 0, major = 0, minor = 0;
    ASSERT_TRUE(XSyncQueryExtension(peer.d, &ev, &er));
    ASSERT_TRUE(XSyncInitialize(peer.d, &major, &minor));
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = x->xwindow;
    e.xclient.message_type = XInternAtom(peer.d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(peer.d, "_NET_WM_SYNC_REQUEST", False);
    // Element 2 holds the low half and element 3 the high half: 3 * 2^32 + 77 = 12884901965. A
    // high half other than zero shows that both are carried over.
    e.xclient.data.l[2] = 77;
    e.xclient.data.l[3] = 3;
    inject(e);
    // Handling the request gives the program no event. Popping here also makes the layer read the
    // message, so the counter check below tests that the answer is held back, not that the message
    // is still unread.
    EXPECT_TRUE(pending().empty());
    XSyncValue value;
    ASSERT_TRUE(XSyncQueryCounter(peer.d, counter, &value));
    EXPECT_EQ(XSyncValueLow32(value), 0u);  // not before a frame
    uint32_t* pixels = softBufferAcquire(w, 320, 240);
    ASSERT_TRUE(pixels);
    for (int i = 0; i < 320 * 240; i++) pixels[i] = 0x00336699;
    ASSERT_EQ(softBufferPresent(w), 1);
    ASSERT_TRUE(XSyncQueryCounter(peer.d, counter, &value));
    EXPECT_EQ(XSyncValueLow32(value), 77u);
    EXPECT_EQ(XSyncValueHigh32(value), 3);
}

TEST_F(InputFixture, PointerLockGathersRawMotion) {
    // Not shown: refused without a log line.
    {
        StderrCapture log;
        Win hidden(windowCreate("hidden", 50, 50));
        ASSERT_TRUE(hidden.w);
        windowHide(hidden.w);
        EXPECT_EQ(windowSetPointerLock(hidden.w, 1), 0);
        EXPECT_EQ(log.take().find("pointer"), std::string::npos);
    }
    // Another program holds the pointer.
    ASSERT_EQ(XGrabPointer(peer.d, DefaultRootWindow(peer.d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              GrabSuccess);
    // The grab must be in force on the server before the layer asks for the pointer on its own
    // connection.
    XSync(peer.d, False);
    {
        StderrCapture log;
        EXPECT_EQ(windowSetPointerLock(w, 1), 0);
        std::string text = log.take();
        EXPECT_NE(text.find("platform: X11 pointer grab failed: another program holds the pointer"), std::string::npos)
            << text;
    }
    XUngrabPointer(peer.d, CurrentTime);
    XSync(peer.d, False);
    moveTo(100, 100);
    drain(w);
    ASSERT_EQ(windowSetPointerLock(w, 1), 1);
    // Asking again while locked succeeds and changes nothing.
    EXPECT_EQ(windowSetPointerLock(w, 1), 1);
    EXPECT_EQ(windowPointerLocked(w), 1);
    EXPECT_EQ(windowHasPointerCapture(w), 1);
    XTestFakeRelativeMotionEvent(peer.d, 3, -2, CurrentTime);
    XSync(peer.d, False);
    float scale = windowScale(w);
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
    float dx = 0, dy = 0;
    while (clockNowNs() < end) {
        windowWaitEvents(w, 20);
        PlatformEvent e;
        while (queuePopEvent(w, &e)) EXPECT_NE(e.type, (uint32_t)PLATFORM_EVENT_MOTION);
        // Raw motion adds up in the window's relative fields instead of arriving as motion events,
        // so the loop watches those fields while it empties the queue.
        if (w->relativeDx != 0 || w->relativeDy != 0) break;
    }
    windowTakeRelativeMotion(w, &dx, &dy);
    EXPECT_FLOAT_EQ(dx, 3 / scale);
    EXPECT_FLOAT_EQ(dy, -2 / scale);
    // Taking the motion resets it, so the same movement can't be counted twice.
    windowTakeRelativeMotion(w, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    // Losing focus ends the lock.
    Win other(windowCreate("other", 50, 50));
    ASSERT_TRUE(other.w);
    uint64_t mapEnd = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
    XWindowAttributes a = {};
    while (clockNowNs() < mapEnd &&
           !(XGetWindowAttributes(peer.d, other.x()->xwindow, &a) && a.map_state == IsViewable))
        windowWaitEvents(other.w, 20);
    // The second window must be viewable before it can be given the focus, which is why the loop
    // above waits for it. The lock then ends when w handles its loss of focus, so w's events have
    // to be pumped afterwards.
    XSetInputFocus(peer.d, other.x()->xwindow, RevertToParent, CurrentTime);
    XSync(peer.d, False);
    end = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
    while (windowPointerLocked(w) && clockNowNs() < end) windowWaitEvents(w, 20);
    EXPECT_EQ(windowPointerLocked(w), 0);
    EXPECT_EQ(windowHasPointerCapture(w), -1);
    // The pointer is free again: another client can grab it.
    EXPECT_EQ(XGrabPointer(peer.d, DefaultRootWindow(peer.d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                           None, None, CurrentTime),
              GrabSuccess);
    XUngrabPointer(peer.d, CurrentTime);
    XSync(peer.d, False);
}

// Uses a scale other than 1, where a missing or doubled division shows: 3 / 2 = 1.5 and -2 / 2 =
// -1. The variable is set before the window is created because the window has to start out with
// that scale.
TEST(X11PointerLock, RawMotionIsDividedByTheScale) {
    EnvGuard env;
    env.set("TLV_DPI_SCALE", "2");
    Peer peer;
    ASSERT_TRUE(peer.d);
    Win win(windowCreate("scaled lock", 200, 200));
    ASSERT_TRUE(win.w);
    ASSERT_TRUE(waitVisible(win));
    EXPECT_FLOAT_EQ(windowScale(win.w), 2.0f);
    ASSERT_EQ(windowSetPointerLock(win.w, 1), 1);
    XTestFakeRelativeMotionEvent(peer.d, 3, -2, CurrentTime);
    XSync(peer.d, False);
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
    while (win.w->relativeDx == 0 && clockNowNs() < end) windowWaitEvents(win.w, 20);
    float dx = 0, dy = 0;
    windowTakeRelativeMotion(win.w, &dx, &dy);
    EXPECT_FLOAT_EQ(dx, 1.5f);
    EXPECT_FLOAT_EQ(dy, -1.0f);
    windowTakeRelativeMotion(win.w, &dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    EXPECT_EQ(windowSetPointerLock(win.w, 0), 1);
    EXPECT_EQ(windowPointerLocked(win.w), 0);
}

TEST(X11SoftFrames, DrawnPixelsReadBackAndImagesAreKeptPerSize) {
    Win win(windowCreate("frames", 97, 61));
    ASSERT_TRUE(win.w);
    ASSERT_TRUE(waitVisible(win));
    uint32_t* pixels = softBufferAcquire(win.w, 97, 61);
    ASSERT_TRUE(pixels);
    // The pattern gives each colour channel its own slope, so swapped channels, a shifted row or a
    // wrong stride all change pixels. The channels stay within a byte: at most 192 for red, 240
    // for green and 156 for blue. Rows are packed, 97 pixels apart.
    for (int y = 0; y < 61; y++)
        for (int x = 0; x < 97; x++) pixels[y * 97 + x] = (uint32_t)((x * 2) << 16 | (y * 4) << 8 | ((x + y) & 0xFF));
    ASSERT_EQ(softBufferPresent(win.w), 1);
    XImage* image = XGetImage(win.display(), win.x()->xwindow, 0, 0, 97, 61, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    int wrong = 0;
    for (int y = 0; y < 61; y++)
        for (int x = 0; x < 97; x++) {
            uint32_t want = (uint32_t)((x * 2) << 16 | (y * 4) << 8 | ((x + y) & 0xFF));
            // The top byte is masked off because a 24-bit window has no defined content there.
            if ((XGetPixel(image, x, y) & 0xFFFFFF) != want) wrong++;
        }
    XDestroyImage(image);
    EXPECT_EQ(wrong, 0);
    XImage* first = win.x()->image;
    // Asking for the same size returns the same memory and image. A new size replaces the image,
    // so pixels must not be used after the 120x80 request until it is acquired again further down.
    EXPECT_EQ(softBufferAcquire(win.w, 97, 61), pixels);
    EXPECT_EQ(win.x()->image, first);
    ASSERT_TRUE(softBufferAcquire(win.w, 120, 80));
    EXPECT_EQ(win.x()->image->width, 120);
    EXPECT_EQ(softBufferAcquire(win.w, 0, 80), nullptr);
    EXPECT_EQ(softBufferPresent(nullptr), 0);
    // Freed frames (another path presents now) are made again when asked
    // for, and draw as before; freeing twice or with no window is harmless.
    softBuffersFree(win.w);
    EXPECT_EQ(win.x()->image, nullptr);
    // With the frames freed there is nothing to present, and the call reports 0 until a new
    // acquire has made an image.
    EXPECT_EQ(softBufferPresent(win.w), 0);
    softBuffersFree(win.w);
    softBuffersFree(nullptr);
    pixels = softBufferAcquire(win.w, 97, 61);
    ASSERT_TRUE(pixels);
    for (int i = 0; i < 97 * 61; i++) pixels[i] = 0x204060;
    ASSERT_EQ(softBufferPresent(win.w), 1);
    image = XGetImage(win.display(), win.x()->xwindow, 0, 0, 97, 61, AllPlanes, ZPixmap);
    ASSERT_TRUE(image);
    EXPECT_EQ(XGetPixel(image, 50, 30) & 0xFFFFFF, 0x204060u);
    XDestroyImage(image);
}

// Another client destroys the X window while the layer still holds its own record of it. The layer
// reports this as a close event, and from then on must not send requests that name the dead
// window, as each would come back as a protocol error.
TEST(X11SoftFrames, ADestroyedWindowTakesNoFrame) {
    Peer peer;
    ASSERT_TRUE(peer.d);
    Win win(windowCreate("gone", 40, 30));
    ASSERT_TRUE(win.w);
    ASSERT_TRUE(waitVisible(win));
    ASSERT_TRUE(softBufferAcquire(win.w, 40, 30));
    XDestroyWindow(peer.d, win.x()->xwindow);
    XSync(peer.d, False);
    std::vector<PlatformEvent> seen;
    ASSERT_TRUE(popUntil(win.w, &seen, [](const PlatformEvent& e) { return e.type == PLATFORM_EVENT_CLOSE; }));
    EXPECT_EQ(windowShouldClose(win.w), 1);
    StderrCapture log;
    EXPECT_EQ(softBufferPresent(win.w), 0);
    EXPECT_EQ(softBufferAcquire(win.w, 40, 30), nullptr);
    EXPECT_EQ(windowSetPointerLock(win.w, 1), 0);
    windowMap(win.w);
    // Errors arrive asynchronously. The round trip brings in any that the calls above caused, so
    // the captured text can be relied on to show them.
    XSync(win.display(), False);
    windowPumpEvents(win.w);
    EXPECT_EQ(log.take().find("X11 error"), std::string::npos);
}

// Frames are 32-bit pixels in the layout of a 24-bit screen. At 16 bits the layer declines to make
// an image, and callers have to cope with 0 and null while the window itself still works.
TEST(X11SoftFrames, A16BitScreenGetsNoFramesAndNoCrash) {
    XvfbServer shallow;
    ASSERT_TRUE(shallow.start("640x480x16"));
    EnvGuard env;
    env.set("DISPLAY", shallow.name.c_str());
    Win win(windowCreate("shallow", 64, 48));
    ASSERT_TRUE(win.w);
    ASSERT_TRUE(waitVisible(win));
    EXPECT_EQ(softBuffersEnsure(win.w, 64, 48), 0);
    EXPECT_EQ(softBufferAcquire(win.w, 64, 48), nullptr);
    EXPECT_EQ(softBufferPresent(win.w), 0);
}

TEST(X11Windows, EmbeddedWindowsLiveInAForeignParent) {
    Peer peer;
    ASSERT_TRUE(peer.d);
    Window host = XCreateSimpleWindow(peer.d, DefaultRootWindow(peer.d), 100, 100, 300, 200, 0, 0, 0);
    XMapWindow(peer.d, host);
    XSync(peer.d, False);
    auto sessions = [] {
        int n = 0;
        for (PlatformSession* s = x11Sessions(); s; s = s->next) n++;
        return n;
    };
    // An ordinary window is open first, so there is a session the embedded one could have joined.
    // The count going up by one shows that it opened its own.
    Win other(windowCreate("other", 40, 30));
    ASSERT_TRUE(other.w);
    int before = sessions();
    Win win(windowCreateEmbedded("embedded", 120, 80, host));
    ASSERT_TRUE(win.w);
    // Its own connection, not mapped until asked.
    EXPECT_EQ(sessions(), before + 1);
    EXPECT_NE(win.w->session, other.w->session);
    EXPECT_EQ(windowIsShown(win.w), 0);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(peer.d, win.x()->xwindow, &root, &parent, &children, &n));
    // XQueryTree sets the list to null when there are no children, and XFree is meant for a real
    // pointer. Otherwise the list belongs to the caller.
    if (children) XFree(children);
    EXPECT_EQ(parent, host);
    windowMap(win.w);
    ASSERT_TRUE(waitVisible(win));
    // A click gives it the keyboard: no window manager does that for it.
    int rx = 0, ry = 0;
    Window child = 0;
    XTranslateCoordinates(peer.d, win.x()->xwindow, DefaultRootWindow(peer.d), 10, 10, &rx, &ry, &child);
    // The three requests are queued and then sent by one sync. The server handles them in order,
    // so the pointer is over the window before the button goes down.
    XTestFakeMotionEvent(peer.d, 0, rx, ry, CurrentTime);
    XTestFakeButtonEvent(peer.d, 1, True, CurrentTime);
    XTestFakeButtonEvent(peer.d, 1, False, CurrentTime);
    XSync(peer.d, False);
    std::vector<PlatformEvent> seen;
    EXPECT_TRUE(popUntil(win.w, &seen, [](const PlatformEvent& e) { return e.type == PLATFORM_EVENT_BUTTON_UP; }));
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(20000) * 1000000ull;
    while (!windowHasFocus(win.w) && clockNowNs() < end) windowWaitEvents(win.w, 20);
    EXPECT_EQ(windowHasFocus(win.w), 1);
    // Destroying the host destroys the embedded window on the server as well, so the Win
    // destructor runs afterwards with its X window already gone.
    XDestroyWindow(peer.d, host);
    XSync(peer.d, False);
}

TEST(X11Windows, AContextOpensInsideAForeignParent) {
    Peer peer;
    ASSERT_TRUE(peer.d);
    Window host = XCreateSimpleWindow(peer.d, DefaultRootWindow(peer.d), 50, 50, 200, 150, 0, 0, 0);
    XMapWindow(peer.d, host);
    XSync(peer.d, False);
    UiContext* ctx = contextOpenEmbedded(host, 160, 90);
    ASSERT_NE(ctx, nullptr);
    X11Window* x = (X11Window*)contextWindow(ctx);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->embedded, 1);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(peer.d, x->xwindow, &root, &parent, &children, &n));
    if (children) XFree(children);
    EXPECT_EQ(parent, host);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(peer.d, x->xwindow, &a));
    EXPECT_EQ(a.width, 160);
    EXPECT_EQ(a.height, 90);
    // Here the context is freed while the host still exists, so it takes down its own window
    // before the parent goes.
    contextFree(ctx);
    XDestroyWindow(peer.d, host);
    XSync(peer.d, False);
}

TEST(X11Windows, ProtocolErrorsAreLoggedAndTheProgramGoesOn) {
    Win win(windowCreate("errors", 40, 30));
    ASSERT_TRUE(win.w);
    StderrCapture log;
    // Xlib's default error handler ends the process, so reaching the lines below already shows
    // that the layer installed its own. The request gets no reply, and the error is seen only
    // because of the sync that follows.
    XMapWindow(win.display(), 0x7FFFFFF);  // no such window
    XSync(win.display(), False);
    std::string text = log.take();
    EXPECT_NE(text.find("X11 error: BadWindow"), std::string::npos) << text;
    EXPECT_NE(text.find("  #0 "), std::string::npos) << text;
    windowSetTitle(win.w, "after");
    XSync(win.display(), False);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(win.display(), win.x()->xwindow, &name));
    EXPECT_STREQ(name, "after");
    XFree(name);
}

// Checks the answers of calls that have no X11 counterpart, which shared code may still make. A
// popup can't be created and counts as dismissed, so a caller waiting for it to close isn't left
// waiting.
TEST(X11Remaining, WhatX11DoesNotOffer) {
    Win win(windowCreate("rest", 40, 30));
    ASSERT_TRUE(win.w);
    EXPECT_EQ(windowCreatePopup(win.w, 100, 100), nullptr);
    EXPECT_EQ(windowPopupDismissed(win.w), 1);
    float a = 1, b = 1, c = 1, d = 1;
    EXPECT_EQ(windowPopupGeometry(win.w, &a, &b, &c, &d), 0);
    EXPECT_EQ(windowToplevelDragSupported(), 0);
    EXPECT_EQ(windowToplevelDragStart(win.w, win.w, 1, 1), 0);
    // The outputs start with values that could not pass for a result (a real window here, 9 for
    // action below), so the checks show that the calls clear them even when they report 0.
    PlatformWindow* where = win.w;
    int x = 5, y = 5;
    EXPECT_EQ(windowToplevelDragPoll(&where, &x, &y), 0);
    EXPECT_EQ(where, nullptr);
    char buffer[16] = "x";
    EXPECT_EQ(windowPopDroppedFile(win.w, buffer, (int)sizeof buffer, &x, &y), 0);
    uint32_t action = 9;
    EXPECT_EQ(windowDragOffer(win.w, &action), 0);
    EXPECT_EQ(action, 0u);
    StderrCapture log;
    LayerDesc layer = {100, 100, 0, nullptr};
    EXPECT_EQ(windowCreateLayer("layer", &layer), nullptr);
    EXPECT_NE(log.take().find("x11: layer shell surfaces are a Wayland feature"), std::string::npos);
    // Cursor shapes: the defined shape follows, shapes past 10 are ignored.
    windowSetCursor(win.w, 7);
    EXPECT_EQ(win.x()->cursorDefined, 7);
    Cursor fleur = win.x()->cursors[7];
    EXPECT_NE(fleur, 0u);
    // Choosing the same shape again must reuse the cursor made the first time, so switching back
    // and forth doesn't pile up cursors on the server.
    windowSetCursor(win.w, 7);
    EXPECT_EQ(win.x()->cursors[7], fleur);
    windowSetCursor(win.w, 11);
    EXPECT_EQ(win.x()->cursorDefined, 7);
    windowSetCursor(win.w, 0);
    EXPECT_EQ(win.x()->cursorDefined, 0);
}

}  // namespace
