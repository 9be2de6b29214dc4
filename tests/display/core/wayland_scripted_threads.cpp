// The Wayland layer against the scripted test compositor (a server thread in
// this process): the paths that headless weston and sway never drive, such as
// compositor bounds, fractional scale with the viewport, cursor shapes, the
// title bar's clicks and resize edges, a clipboard offer that never arrives,
// activation, seat capabilities going away and toplevel drags.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "core/platform.h"
#include "test_util.h"
#include "wayland_scripted.h"

namespace {

// Evdev button codes as the pointer events carry them. The application sees its own numbering
// instead: a press with kLeft comes out as button 1 in the seat test below.
constexpr uint32_t kLeft = 0x110, kRight = 0x111;

// Fake time in nanoseconds, read by the code under test once a ClockOverride is in place. Tests
// only add to it, so time never runs backwards from one test to the next. It is atomic so that a
// read from another thread stays well defined.
std::atomic<uint64_t> g_now{1000000000ull};
uint64_t testClock() {
    return g_now.load();
}

// Installs the fake clock for one scope. Declare it before the fixture: locals are destroyed in
// reverse order, so the windows then go away while the fake clock still holds and the real one
// returns last.
struct ClockOverride {
    ClockOverride() { clockSetOverride(testClock); }
    ~ClockOverride() { clockSetOverride(nullptr); }
};

// ---- first size, bounds, configure -------------------------------------------

TEST(ScriptedSize, FirstSizeStaysBelowTheCompositorBounds) {
    Scripted t;
    TcOptions o;
    o.boundsWidth = 1920;
    o.boundsHeight = 1080;
    ASSERT_TRUE(t.start(o));
    // The lowering is reported on stderr while the window opens, so the capture has to start
    // before open and is taken right after it.
    StderrCapture err;
    PlatformWindow* w = t.open("bounds", 1440, 900);
    ASSERT_NE(w, nullptr);
    std::string log = err.take();
    // The numbers below count on the 36-unit bar drawn by the client. Without it the height limit
    // would be another one, so the test stops here.
    ASSERT_TRUE(windowHasClientTitleBar(w));
    int lw = 0, lh = 0;
    windowLogicalSize(w, &lw, &lh);
    // 70 % of the work area less the client's bar: 1344 x 720, f = 0.8.
    EXPECT_EQ(lw, 1152);
    // The height decides: 1080 x 0.7 = 756, less the bar's 36 is 720, and 720 / 900 = 0.8 is
    // smaller than 1344 / 1440 = 0.93. Both sides take the smaller factor, which keeps the shape:
    // 1440 x 0.8 = 1152.
    EXPECT_EQ(lh, 720);
    EXPECT_NE(log.find("wayland: first window size 1440x900 lowered to 1152x720 to stay below the compositor's own "
                       "full screen size (work area 1920x1080)"),
              std::string::npos)
        << log;
    int bw = 0, bh = 0;
    EXPECT_EQ(windowScreenBounds(w, &bw, &bh), 1);
    EXPECT_EQ(bw, 1920);
    EXPECT_EQ(bh, 1080);
    // The bar is part of the window geometry.
    ASSERT_TRUE(t.pumpUntil(w, [](TcServer* s) {
        TcSurface* top = tcToplevel(s, 0);
        // The content keeps its origin at 0,0 and the bar sits above it, so the geometry starts at
        // -36 and is 720 + 36 = 756 high.
        return top && top->geometryWidth == 1152 && top->geometryHeight == 756 && top->geometryY == -36;
    }));

    // A size from the compositor wins over the lowered one, and a second
    // bounds-carrying configure lowers nothing again.
    t.run([](TcServer* s) { tcConfigure(s, tcToplevel(s, 0), 1000, 736, {4}, 1920, 1080); });
    // Both conditions are needed: the ack alone does not show that the new geometry was committed,
    // and the width alone does not show which configure was answered.
    ASSERT_TRUE(t.pumpUntil(w, [](TcServer* s) {
        TcSurface* top = tcToplevel(s, 0);
        return top && top->ackedSerial == top->lastConfigureSerial && top->geometryWidth == 1000;
    }));
    t.pump(w);
    windowLogicalSize(w, &lw, &lh);
    EXPECT_EQ(lw, 1000);
    // Sizes from the compositor include the bar, so 736 leaves 736 - 36 = 700 for the content.
    EXPECT_EQ(lh, 700);
    t.close(w);
}

TEST(ScriptedSize, FirstSizeWithinBoundsOrSizedByTheCompositorIsKept) {
    struct Case {
        // Size in the compositor's first configure, bar included. Zero leaves the choice to the
        // client; 636 means a content height of 600.
        int32_t firstW, firstH;
        int askW, askH;
        int wantW, wantH;
    } cases[] = {
        {0, 0, 800, 500, 800, 500},      // fits in 1344 x 720
        {900, 636, 1440, 900, 900, 600}, // the compositor chose a size
    };
    for (const Case& c : cases) {
        // The first size is settled while a window opens, so each case needs its own compositor
        // and a new window.
        Scripted t;
        TcOptions o;
        o.boundsWidth = 1920;
        o.boundsHeight = 1080;
        o.firstWidth = c.firstW;
        o.firstHeight = c.firstH;
        ASSERT_TRUE(t.start(o));
        StderrCapture err;
        PlatformWindow* w = t.open("bounds", c.askW, c.askH);
        ASSERT_NE(w, nullptr);
        std::string log = err.take();
        int lw = 0, lh = 0;
        windowLogicalSize(w, &lw, &lh);
        EXPECT_EQ(lw, c.wantW) << c.askW;
        EXPECT_EQ(lh, c.wantH) << c.askW;
        // The size alone could match by chance in the first case, so the missing message is
        // checked as well.
        EXPECT_EQ(log.find("first window size"), std::string::npos) << log;
        t.close(w);
    }
}

TEST(ScriptedSize, ChildWindowsKeepTheirFirstSize) {
    Scripted t;
    TcOptions o;
    o.boundsWidth = 1920;
    o.boundsHeight = 1080;
    ASSERT_TRUE(t.start(o));
    PlatformWindow* parent = t.open("parent", 400, 300);
    ASSERT_NE(parent, nullptr);
    // 1440x900 is the size that was lowered for a top window under the same bounds. Coming back
    // unchanged shows that the limit is not applied to a child.
    PlatformWindow* child = windowCreateChild("child", 1440, 900, parent, 0, 0);
    ASSERT_NE(child, nullptr);
    // The child was not made through t.open, so it is entered in the harness's window list by
    // hand.
    t.windows.push_back(child);
    int lw = 0, lh = 0;
    windowLogicalSize(child, &lw, &lh);
    EXPECT_EQ(lw, 1440);
    EXPECT_EQ(lh, 900);
}

// ---- fractional scale and the viewport ----------------------------------------

TEST(ScriptedScale, FractionalScaleSizesTheBufferAndTheViewport) {
    Scripted t;
    TcOptions o;
    o.fractionalScale = true;
    // Both content sides are odd on purpose: at scale 1.5 they end in half a pixel, which makes
    // the rounding visible.
    o.firstWidth = 801;
    o.firstHeight = 637;  // the content is 601 under the 36-unit bar
    ASSERT_TRUE(t.start(o));
    PlatformWindow* w = t.open("frac", 801, 601);
    ASSERT_NE(w, nullptr);
    // Drops the events from opening, so that a resize found below can only come from the change of
    // scale.
    t.events.clear();
    t.run([](TcServer* s) { tcFractionalScale(s, tcToplevel(s, 0), 180); });
    t.pump(w, 10);
    // The protocol sends the scale in 120ths: 180 / 120 = 1.5.
    EXPECT_FLOAT_EQ(windowScale(w), 1.5f);
    int pw = 0, ph = 0;
    windowFramebufferSize(w, &pw, &ph);
    EXPECT_EQ(pw, 1202);  // 801 x 1.5 = 1201.5 rounds up
    // 601 x 1.5 = 901.5, rounded up like the width.
    EXPECT_EQ(ph, 902);
    bool resized = false;
    // The resize event carries buffer pixels, not logical units, so it is matched against
    // 1202x902.
    for (const PlatformEvent& e : t.events)
        if (e.type == PLATFORM_EVENT_RESIZE && e.width == 1202 && e.height == 902) resized = true;
    EXPECT_TRUE(resized);

    uint32_t* px = softBufferAcquire(w, pw, ph);
    ASSERT_NE(px, nullptr);
    px[0] = 0xFF00FF00u;
    // Presenting only hands over the frame. The commit is brought about by the frame request that
    // follows, so the order of the two calls matters.
    ASSERT_EQ(softBufferPresent(w), 1);
    windowRequestFrame(w);  // commits the attached frame
    // The surface record read next is filled by this commit. Reading it earlier could show the
    // state from before the scale change.
    ASSERT_TRUE(t.waitLogged(w, "commit 1202x902"));
    t.run([](TcServer* s) {
        TcSurface* top = tcToplevel(s, 0);
        ASSERT_NE(top, nullptr);
        // The viewport alone maps 1202 pixels onto 801 units. A buffer scale other than 1 would
        // scale the window a second time.
        EXPECT_EQ(top->bufferScale, 1);
        EXPECT_EQ(top->viewportWidth, 801);
        EXPECT_EQ(top->viewportHeight, 601);
        // The bar is painted at 1.5 through its own viewport: 54 pixels.
        TcSurface* bar = tcChild(s, top);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->bufferHeight, 54);
        EXPECT_EQ(bar->bufferWidth, 1202);
        EXPECT_EQ(bar->viewportWidth, 801);
        EXPECT_EQ(bar->viewportHeight, 36);
    });

    // The minimum size is sent in logical units with the bar added.
    windowSetMinSize(w, 620, 420);
    // The call takes pixels: 620 / 1.5 = 413.3 is rounded up to 414, so the minimum is not
    // undercut, and 420 / 1.5 = 280 plus the bar's 36 gives 316.
    ASSERT_TRUE(t.pumpUntil(w, [](TcServer* s) {
        TcSurface* top = tcToplevel(s, 0);
        return top && top->minWidth == 414 && top->minHeight == 316;
    }));

    // Back to 1x: the viewport keeps the logical size, the buffer shrinks.
    t.run([](TcServer* s) { tcFractionalScale(s, tcToplevel(s, 0), 120); });
    // 120 / 120 is scale 1, so pixels and logical units are the same again.
    t.pump(w, 10);
    windowFramebufferSize(w, &pw, &ph);
    EXPECT_EQ(pw, 801);
    EXPECT_EQ(ph, 601);
    t.close(w);
}

TEST(ScriptedScale, TheBarIsPaintedAtTheWholeScaleWithoutAViewport) {
    struct Case {
        bool viewporter;
        // Expected bar buffer at scale 150 / 120 = 1.25. With a viewport it is 300 x 1.25 = 375 by
        // 36 x 1.25 = 45. Without one a buffer can only have a whole scale, here 1, so it stays at
        // 300x36.
        int barWidth, barHeight, bufferScale;
    } cases[] = {{true, 375, 45, 1}, {false, 300, 36, 1}};
    for (const Case& c : cases) {
        Scripted t;
        TcOptions o;
        o.fractionalScale = true;
        o.viewporter = c.viewporter;
        o.firstWidth = 300;
        o.firstHeight = 236;
        ASSERT_TRUE(t.start(o));
        PlatformWindow* w = t.open("bar", 300, 200);
        ASSERT_NE(w, nullptr);
        t.run([](TcServer* s) { tcFractionalScale(s, tcToplevel(s, 0), 150); });
        // The bar is repainted some time after the scale event, so the test pumps until the buffer
        // has the expected size instead of looking once.
        EXPECT_TRUE(t.pumpUntil(w, [&](TcServer* s) {
            TcSurface* bar = tcChild(s, tcToplevel(s, 0));
            return bar && bar->bufferWidth == c.barWidth && bar->bufferHeight == c.barHeight &&
                   bar->bufferScale == c.bufferScale;
        })) << "viewporter " << c.viewporter;
    }
}

TEST(ScriptedScale, DpiScaleOverridesTheFractionalScale) {
    Scripted t;
    TcOptions o;
    o.fractionalScale = true;
    ASSERT_TRUE(t.start(o));
    // Set before the window opens, so that the override is in force from its first size on.
    setenv("TLV_DPI_SCALE", "2", 1);
    PlatformWindow* w = t.open("dpi", 400, 300);
    ASSERT_NE(w, nullptr);
    t.run([](TcServer* s) { tcFractionalScale(s, tcToplevel(s, 0), 150); });
    t.pump(w, 10);
    // The compositor's 150 would mean 1.25 and a 500x375 buffer. Scale 2 and 800x600 show that the
    // variable wins even over a scale event that comes later.
    EXPECT_FLOAT_EQ(windowScale(w), 2.0f);
    int pw = 0, ph = 0;
    windowFramebufferSize(w, &pw, &ph);
    EXPECT_EQ(pw, 800);
    EXPECT_EQ(ph, 600);
    t.close(w);
    unsetenv("TLV_DPI_SCALE");
}

// ---- cursor shapes -----------------------------------------------------------------

TEST(ScriptedCursor, ShapesGoThroughTheCursorShapeDevice) {
    Scripted t;
    TcOptions o;
    o.cursorShape = true;
    // Seat capabilities are bits: 1 is the pointer, 2 the keyboard, so 3 is both.
    o.seatCapabilities = 1;
    o.firstWidth = 300;
    o.firstHeight = 236;
    ASSERT_TRUE(t.start(o));
    PlatformWindow* w = t.open("cursor", 300, 200);
    ASSERT_NE(w, nullptr);
    // The pointer must not enter before the shape device exists, or the cursor sent on enter could
    // not go through it.
    ASSERT_TRUE(t.pumpUntil(w, [](TcServer* s) {
        for (const std::string& l : tcLog(s))
            if (l == "shape_device") return true;
        return false;
    }));
    uint32_t serial = 0;
    // A cursor request has to name the serial of the latest enter. That is why every line expected
    // below ends in this one serial.
    t.run([&](TcServer* s) { serial = tcPointerEnter(s, tcToplevel(s, 0), 100, 100); });
    std::string sfx = " serial " + std::to_string(serial);
    EXPECT_TRUE(t.waitLogged(w, "shape 1" + sfx));  // default arrow on enter
    // Two numberings meet here: windowSetCursor takes the platform layer's own cursor numbers,
    // while the log shows the values of the cursor shape protocol, so 10 becomes 9 and 7 becomes
    // 13.
    windowSetCursor(w, 10);
    EXPECT_TRUE(t.waitLogged(w, "shape 9" + sfx));  // text
    windowSetCursor(w, 7);
    EXPECT_TRUE(t.waitLogged(w, "shape 13" + sfx));  // move
    // Hidden goes through the pointer even with the shape device.
    windowSetCursor(w, 1);
    EXPECT_TRUE(t.waitLogged(w, "set_cursor none" + sfx + " hotspot 0 0"));
    windowSetCursor(w, 0);
    t.clearLog();
    // The content's resize edges show resize cursors.
    struct Edge {
        // Points in the 300x200 content. 26 and 27 are the horizontal and vertical resize shapes,
        // 28 and 29 the two diagonals. The last point lies in the middle and shows that the arrow
        // comes back after an edge.
        double x, y;
        const char* line;
    } edges[] = {{298, 100, "shape 26"}, {298, 198, "shape 29"}, {2, 198, "shape 28"}, {150, 198, "shape 27"},
                 {150, 100, "shape 1"}};
    for (const Edge& e : edges) {
        t.run([&](TcServer* s) { tcPointerMotion(s, e.x, e.y); });
        EXPECT_TRUE(t.waitLogged(w, e.line + sfx)) << e.x << "," << e.y;
        // Without this, a line from an earlier step could satisfy a later wait, since the serial
        // is the same for all the points.
        t.clearLog();
    }
    t.close(w);
}

// ---- the client-drawn title bar --------------------------------------------------

struct BarFixture {
    Scripted t;
    PlatformWindow* w = nullptr;
    TcSurface* bar = nullptr;  // server thread record, used only inside run

    // Opens a 300x200 content under the 36-unit bar, hence the 236. It returns true only once the
    // bar has a buffer of full width, so a test can send pointer events to it at once. Call it
    // before the other helpers: they use w and bar.
    bool open(bool shapes) {
        TcOptions o;
        o.cursorShape = shapes;
        o.seatCapabilities = 1;
        o.firstWidth = 300;
        o.firstHeight = 236;
        if (!t.start(o)) return false;
        w = t.open("bar", 300, 200);
        if (!w || !windowHasClientTitleBar(w)) return false;
        return t.pumpUntil(w, [&](TcServer* s) {
            // Fetched anew at each try, because the bar's surface may not exist yet when the first
            // one runs.
            bar = tcChild(s, tcToplevel(s, 0));
            return bar && bar->bufferWidth == 300;
        });
    }
    // Coordinates are relative to the bar, not to the content. The serial returned is the one that
    // cursor requests must name until the next enter.
    uint32_t enterBar(double x, double y) {
        uint32_t serial = 0;
        t.run([&](TcServer* s) { serial = tcPointerEnter(s, bar, x, y); });
        t.pump(w);
        return serial;
    }
    // Moves within the surface entered last, so an enter has to come first.
    void move(double x, double y) {
        t.run([&](TcServer* s) { tcPointerMotion(s, x, y); });
        t.pump(w);
    }
    // Sends one half of a click, either the press or the release. The serial of a press is what
    // move, resize and window menu requests have to carry, so tests keep it to tell which press
    // led to a request.
    uint32_t click(uint32_t button, bool press) {
        uint32_t serial = 0;
        t.run([&](TcServer* s) { serial = tcPointerButton(s, button, press); });
        t.pump(w);
        return serial;
    }
};

TEST(ScriptedTitleBar, DoubleClickMaximizesAndSlowClicksMove) {
    ClockOverride clock;
    BarFixture f;
    ASSERT_TRUE(f.open(false));
    f.enterBar(100, 20);
    uint32_t s1 = f.click(kLeft, true);
    f.click(kLeft, false);
    // The move starts with the press and does not wait to see whether a second click follows.
    EXPECT_TRUE(f.t.logged("move serial " + std::to_string(s1)));
    // 390 ms still counts as a double click and the 410 ms further down does not, so the two steps
    // enclose the limit.
    g_now += 390000000ull;
    f.click(kLeft, true);
    f.click(kLeft, false);
    EXPECT_TRUE(f.t.logged("set_maximized"));
    // Still one: the second press maximizes in place of starting another move.
    EXPECT_EQ(f.t.countPrefix("move"), 1);

    // Maximized by the compositor: a double click restores.
    f.t.run([](TcServer* s) { tcConfigure(s, tcToplevel(s, 0), 300, 236, {1, 4}); });
    // States 1 and 4 are maximized and activated. The client has to take them in before the
    // clicks, as they decide whether a double click maximizes or restores.
    f.t.pump(f.w);
    f.t.clearLog();
    // A full second separates this pair from the clicks before. Otherwise its first press could
    // count as the second half of an earlier double click.
    g_now += 1000000000ull;
    f.click(kLeft, true);
    f.click(kLeft, false);
    g_now += 100000000ull;
    f.click(kLeft, true);
    f.click(kLeft, false);
    EXPECT_TRUE(f.t.logged("unset_maximized"));

    // 410 ms apart: two moves and no maximize.
    f.t.clearLog();
    g_now += 1000000000ull;
    f.click(kLeft, true);
    f.click(kLeft, false);
    g_now += 410000000ull;
    f.click(kLeft, true);
    f.click(kLeft, false);
    EXPECT_EQ(f.t.countPrefix("move"), 2);
    EXPECT_EQ(f.t.countPrefix("set_maximized") + f.t.countPrefix("unset_maximized"), 0);
}

TEST(ScriptedTitleBar, BarEdgesResizeAndShowResizeCursors) {
    BarFixture f;
    ASSERT_TRUE(f.open(true));
    struct Case {
        double x, y;
        // Edges are bits: 1 top, 2 bottom, 4 left, 8 right. A corner is the sum of two, so
        // top-left is 1 + 4 = 5 and top-right 1 + 8 = 9.
        uint32_t edge;
        uint32_t shape;
    } cases[] = {
        {2, 2, 5, 29},    // top-left corner
        {10, 3, 5, 29},   // the corner zone is 14 wide along the top
        {2, 20, 4, 26},   // left
        {150, 2, 1, 27},  // top
        {290, 2, 9, 28},  // top-right corner
        {297, 20, 8, 26}, // right
        {294, 5.5, 9, 28},  // from width - 6 on the edge is right
        {286, 5.5, 9, 28},  // and from width - 14 along the top
        {285.5, 5.5, 1, 27},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the count of moves below covers this press alone.
        f.t.clearLog();
        uint32_t enter = f.enterBar(c.x, c.y);
        EXPECT_TRUE(f.t.waitLogged(f.w, "shape " + std::to_string(c.shape) + " serial " + std::to_string(enter)))
            << c.x << "," << c.y;
        uint32_t press = f.click(kLeft, true);
        f.click(kLeft, false);
        EXPECT_TRUE(f.t.logged("resize " + std::to_string(c.edge) + " serial " + std::to_string(press)))
            << c.x << "," << c.y;
        EXPECT_EQ(f.t.countPrefix("move"), 0);
        // Leaving makes the next case start with a new enter and a new serial, so its cursor has
        // to be sent again even where the shape is the same as before.
        f.t.run([&](TcServer* s) { tcPointerLeave(s, f.bar); });
        f.t.pump(f.w);
    }
    // Inside the bar, away from the edges: the arrow again, and a move.
    f.t.clearLog();
    uint32_t enter = f.enterBar(100, 20);
    EXPECT_TRUE(f.t.waitLogged(f.w, "shape 1 serial " + std::to_string(enter)));
    f.click(kLeft, true);
    EXPECT_EQ(f.t.countPrefix("move"), 1);
    EXPECT_EQ(f.t.countPrefix("resize"), 0);
}

TEST(ScriptedTitleBar, MaximizedBarHasNoResizeEdges) {
    BarFixture f;
    ASSERT_TRUE(f.open(false));
    f.t.run([](TcServer* s) { tcConfigure(s, tcToplevel(s, 0), 300, 236, {1, 4}); });
    f.t.pump(f.w);
    // In a window that is not maximized this point is the top-left corner and the press would
    // start resize 5. Here it has to be an ordinary move.
    f.enterBar(2, 2);
    f.click(kLeft, true);
    EXPECT_EQ(f.t.countPrefix("resize"), 0);
    EXPECT_EQ(f.t.countPrefix("move"), 1);
}

TEST(ScriptedTitleBar, ButtonsActOnReleaseOverThemselves) {
    BarFixture f;
    ASSERT_TRUE(f.open(false));
    // Close pressed, released over minimize: nothing.
    f.enterBar(280, 18);
    // With the bar 300 wide, x = 280 is on close, 240 on maximize and 200 on minimize.
    f.click(kLeft, true);
    f.move(200, 18);
    f.click(kLeft, false);
    // Neither button may act: close was left before the release, and minimize did not get the
    // press.
    EXPECT_EQ(windowShouldClose(f.w), 0);
    EXPECT_EQ(f.t.countPrefix("set_minimized"), 0);
    // Minimize.
    f.click(kLeft, true);
    f.click(kLeft, false);
    EXPECT_TRUE(f.t.logged("set_minimized"));
    // Maximize.
    f.move(240, 18);
    f.click(kLeft, true);
    f.click(kLeft, false);
    EXPECT_TRUE(f.t.logged("set_maximized"));
    // A right press on the title opens the window menu; over a button not.
    uint32_t serial = f.click(kRight, true);
    EXPECT_EQ(f.t.countPrefix("window_menu"), 0);
    f.move(100, 20);
    serial = f.click(kRight, true);
    // The menu position counts from the window geometry, which begins at the bar's top-left
    // corner, so the bar's coordinates go out unchanged.
    EXPECT_TRUE(f.t.logged("window_menu 100 20 serial " + std::to_string(serial)));
    // Close.
    f.t.events.clear();
    f.move(280, 18);
    f.click(kLeft, true);
    f.click(kLeft, false);
    EXPECT_EQ(windowShouldClose(f.w), 1);
    EXPECT_TRUE(f.t.hasEvent(PLATFORM_EVENT_CLOSE));
}

TEST(ScriptedTitleBar, ContentMarginsStartResizes) {
    BarFixture f;
    ASSERT_TRUE(f.open(false));
    struct Case {
        // The margin is 6 units wide in a 300x200 content: left below 6, right from 294, bottom
        // from 194. The corners add their edge bits: 8 + 2 = 10 and 4 + 2 = 6.
        double x, y;
        uint32_t edge;
    } cases[] = {{294, 100, 8}, {5.5, 100, 4}, {150, 194, 2}, {294, 194, 10}, {1, 199, 6}};
    uint32_t enter = 0;
    // Enters in the middle of the content, away from the margins. The motions that follow then go
    // to this surface and not to the bar.
    f.t.run([&](TcServer* s) { enter = tcPointerEnter(s, tcToplevel(s, 0), 150, 100); });
    (void)enter;
    f.t.pump(f.w);
    for (const Case& c : cases) {
        f.t.events.clear();
        f.move(c.x, c.y);
        uint32_t press = f.click(kLeft, true);
        f.click(kLeft, false);
        // The log is not cleared between these cases. The serial of the press is what ties the
        // line to this one.
        EXPECT_TRUE(f.t.logged("resize " + std::to_string(c.edge) + " serial " + std::to_string(press))) << c.x;
        // The press that starts a resize reaches the app as no button.
        EXPECT_FALSE(f.t.hasEvent(PLATFORM_EVENT_BUTTON_DOWN)) << c.x;
    }
    // Just inside the margins, the content takes an ordinary click.
    for (double x : {6.0, 293.5}) {
        f.t.events.clear();
        f.t.clearLog();
        // The nearest points that are no longer margin: x = 6.0 is past the left one, 293.5 short
        // of 294, and y = 193.5 short of 194.
        f.move(x, 193.5);
        f.click(kLeft, true);
        f.click(kLeft, false);
        EXPECT_EQ(f.t.countPrefix("resize"), 0) << x;
        EXPECT_TRUE(f.t.hasEvent(PLATFORM_EVENT_BUTTON_DOWN)) << x;
    }
}

// ---- clipboard -------------------------------------------------------------------------

TEST(ScriptedClipboard, AnOfferThatNeverWritesTimesOut) {
    Scripted t;
    TcOptions o;
    o.seatCapabilities = 2;
    ASSERT_TRUE(t.start(o));
    PlatformWindow* w = t.open("clip", 300, 200);
    ASSERT_NE(w, nullptr);
    uint32_t gen0 = 0, gen1 = 0;
    // Takes the generation before the offer as a baseline, so the test depends on the step of one
    // and not on where the count starts.
    windowClipboardOffer(w, &gen0);
    t.run([](TcServer* s) { tcSelectionOffer(s, {"text/plain;charset=utf-8", "text/html"}); });
    t.pump(w, 10);
    // Plain text is on offer too, but with HTML present the kind reported is CLIP_HTML alone.
    EXPECT_EQ(windowClipboardOffer(w, &gen1), CLIP_HTML);
    EXPECT_EQ(gen1, gen0 + 1);
    StderrCapture err;
    // Starts at -1 so that the 0 checked below proves that the call wrote the length even though
    // it failed.
    int length = -1;
    // The server logs the request but writes no data, so this call blocks until its own time limit
    // ends the read.
    char* text = windowClipboardText(w, &length);
    std::string log = err.take();
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_NE(log.find("wayland: reading text/plain;charset=utf-8 from the data offer timed out"), std::string::npos)
        << log;
    EXPECT_TRUE(t.logged("offer_receive text/plain;charset=utf-8"));
    // EXPECT does not end the test, so a text that came back against expectation is still released
    // here.
    platformFree(text);
    // The window still works after the wait.
    t.run([](TcServer* s) { tcConfigure(s, tcToplevel(s, 0), 320, 236, {4}); });
    // An acked configure after the failed read shows that the connection and its event handling go
    // on.
    ASSERT_TRUE(t.pumpUntil(w, [](TcServer* s) {
        TcSurface* top = tcToplevel(s, 0);
        return top && top->ackedSerial == top->lastConfigureSerial;
    }));
    t.close(w);
}

TEST(ScriptedClipboard, ADropThatNeverArrivesQueuesNothing) {
    Scripted t;
    TcOptions o;
    o.seatCapabilities = 1;
    ASSERT_TRUE(t.start(o));
    PlatformWindow* w = t.open("drop", 300, 200);
    ASSERT_NE(w, nullptr);
    t.run([](TcServer* s) { tcDragEnter(s, tcToplevel(s, 0), 40, 30, {"text/plain", "text/uri-list"}); });
    // Both types could be read, but the file list is preferred to the plain text.
    ASSERT_TRUE(t.waitLogged(w, "offer_accept text/uri-list"));
    // Supported and preferred action are both 1, which is copy. The panel drags below use 2, which
    // is move.
    EXPECT_TRUE(t.logged("offer_actions 1 1"));
    int x = 0, y = 0, kind = 0;
    EXPECT_EQ(windowDropHover(w, &x, &y, &kind), 1);
    EXPECT_EQ(kind, CLIP_FILES);
    // The data is read while the drop is handled, inside the wait below, so the capture begins
    // before the drop is sent.
    StderrCapture err;
    t.run([](TcServer* s) { tcDragDrop(s); });
    // The offer is finished even though its data did not arrive, which lets the drag source end
    // the drag.
    ASSERT_TRUE(t.waitLogged(w, "offer_finish"));
    std::string log = err.take();
    EXPECT_NE(log.find("wayland: reading text/uri-list from the data offer timed out"), std::string::npos) << log;
    char path[256];
    EXPECT_EQ(windowPopDroppedFile(w, path, sizeof path, &x, &y), 0);
    // The drop also ends the hover, so no target stays marked in the window.
    EXPECT_EQ(windowDropHover(w, &x, &y, &kind), 0);
}

// ---- activation -------------------------------------------------------------------------

TEST(ScriptedActivation, ANewWindowAsksToBeActivatedWithTheFocusedOnesToken) {
    Scripted t;
    TcOptions o;
    o.activation = true;
    o.seatCapabilities = 2;
    ASSERT_TRUE(t.start(o));
    PlatformWindow* a = t.open("first", 300, 200);
    ASSERT_NE(a, nullptr);
    // No keyboard focus yet: no token for the first window.
    EXPECT_EQ(t.countPrefix("token"), 0);
    uint32_t serial = 0;
    // The serial of this focus event is what the second window's token request has to carry.
    t.run([&](TcServer* s) { serial = tcKeyboardEnter(s, tcToplevel(s, 0)); });
    t.pump(a, 10);
    ASSERT_EQ(windowHasFocus(a), 1);
    PlatformWindow* b = t.open("second", 300, 200);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(t.waitLogged(b, "token token-1 serial " + std::to_string(serial) + " surface 1"));
    // The second window is activated with the token that was granted for the first one's surface.
    // Toplevels count from 0, so 1 is the second.
    EXPECT_TRUE(t.waitLogged(b, "activate token-1 toplevel 1"));
    t.close(b);
    t.close(a);
}

// ---- seat capabilities ----------------------------------------------------------------------

TEST(ScriptedSeat, CapabilitiesComeAndGo) {
    Scripted t;
    TcOptions o;
    o.cursorShape = true;
    o.seatCapabilities = 3;
    ASSERT_TRUE(t.start(o));
    PlatformWindow* w = t.open("seat", 300, 200);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(t.waitLogged(w, "shape_device"));
    t.run([](TcServer* s) {
        // Key 30 in evdev codes. The application gets it as HID usage 4, which is what the release
        // is matched on further down.
        tcKeyboardEnter(s, tcToplevel(s, 0), {30});  // the A key held
        tcPointerEnter(s, tcToplevel(s, 0), 50, 50);
        tcPointerButton(s, kLeft, true);
    });
    t.pump(w, 10);
    ASSERT_EQ(windowHasFocus(w), 1);
    // The held button gives the window the pointer capture, and losing the pointer has to end it.
    ASSERT_EQ(windowHasPointerCapture(w), 1);
    uint32_t bits = 0;
    EXPECT_EQ(windowQueryGlobalButtons(&bits), 1u);

    // The pointer goes: the shape device and the pointer are released and
    // the window no longer holds the pointer: the held button is let go.
    t.clearLog();
    // Emptied here so that the events checked by index are the ones caused by the capability
    // change.
    t.events.clear();
    t.run([](TcServer* s) { tcSeatCapabilities(s, 2); });
    ASSERT_TRUE(t.waitLogged(w, "shape_device destroyed"));
    t.pump(w, 5);
    // Guards the indexing below. The order matters too: the button is let go before the pointer is
    // reported as gone.
    ASSERT_GE(t.events.size(), 2u);
    EXPECT_EQ(t.events[0].type, PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(t.events[0].button, 1u);
    EXPECT_EQ(t.events[1].type, PLATFORM_EVENT_POINTER_LEFT);
    EXPECT_EQ(w->pointerButtons, 0u);
    EXPECT_EQ(windowHasPointerCapture(w), 0);
    EXPECT_EQ(windowQueryGlobalButtons(&bits), 0u);
    // The keyboard is still there, so losing the pointer must not cost the window its focus.
    EXPECT_EQ(windowHasFocus(w), 1);
    windowSetCursor(w, 10);  // no pointer: nothing to send, nothing breaks
    t.pump(w, 5);
    // The blank after the word matters: without it the prefix would also match the shape_device
    // lines in this log.
    EXPECT_EQ(t.countPrefix("shape "), 0);

    // The keyboard goes: focus is gone and the held key is let go (no
    // repeat goes on without a keyboard).
    t.events.clear();
    t.run([](TcServer* s) { tcSeatCapabilities(s, 0); });
    t.pump(w, 10);
    EXPECT_EQ(windowHasFocus(w), 0);
    int ups = 0, downs = 0;
    for (const PlatformEvent& e : t.events) {
        if (e.type == PLATFORM_EVENT_KEY_UP && e.hidUsage == 4) ups++;
        if (e.type == PLATFORM_EVENT_KEY_DOWN) downs++;
    }
    EXPECT_EQ(ups, 1);
    // A key repeat would show up as further key-down events.
    EXPECT_EQ(downs, 0);

    // Both come back: a new pointer, keyboard and shape device.
    t.clearLog();
    t.run([](TcServer* s) { tcSeatCapabilities(s, 3); });
    EXPECT_TRUE(t.waitLogged(w, "get_pointer"));
    EXPECT_TRUE(t.waitLogged(w, "get_keyboard"));
    EXPECT_TRUE(t.waitLogged(w, "shape_device"));
    uint32_t serial = 0;
    t.run([&](TcServer* s) { serial = tcPointerEnter(s, tcToplevel(s, 0), 50, 50); });
    // Cursor 10 was set while there was no pointer. It was kept, and the new pointer gets it on
    // its first enter, as shape 9.
    EXPECT_TRUE(t.waitLogged(w, "shape 9 serial " + std::to_string(serial)));
    t.close(w);
}

TEST(ScriptedSeat, LosingThePointerReleasesTheLock) {
    Scripted t;
    TcOptions o;
    o.pointerConstraints = true;
    o.seatCapabilities = 1;
    ASSERT_TRUE(t.start(o));
    PlatformWindow* w = t.open("lock", 300, 200);
    ASSERT_NE(w, nullptr);
    t.run([](TcServer* s) { tcPointerEnter(s, tcToplevel(s, 0), 50, 50); });
    t.pump(w, 5);
    // A result of 1 only says that the lock was asked for. The window counts as locked once the
    // compositor reports it, which comes later in this test.
    ASSERT_EQ(windowSetPointerLock(w, 1), 1);
    ASSERT_TRUE(t.waitLogged(w, "lock_pointer lifetime 2"));  // persistent
    ASSERT_TRUE(t.waitLogged(w, "relative_pointer"));
    EXPECT_EQ(windowPointerLocked(w), 0) << "a request is not a lock";
    t.run([](TcServer* s) {
        tcRelativeMotion(s, 9, 9);  // before the compositor holds the pointer: not ours
        tcPointerLockActive(s, true);
        tcRelativeMotion(s, 3.5, -2);
        tcRelativeMotion(s, 1, 1);
    });
    t.pump(w, 10);
    EXPECT_EQ(windowPointerLocked(w), 1);
    float dx = 0, dy = 0;
    windowTakeRelativeMotion(w, &dx, &dy);
    // 3.5 + 1 = 4.5 and -2 + 1 = -1. The 9,9 sent before the lock became active is missing from
    // the sum.
    EXPECT_FLOAT_EQ(dx, 4.5f);
    EXPECT_FLOAT_EQ(dy, -1.0f);
    windowTakeRelativeMotion(w, &dx, &dy);
    // Taking the motion empties the sum, so no movement is handed out twice.
    EXPECT_FLOAT_EQ(dx, 0.0f);

    t.run([](TcServer* s) { tcSeatCapabilities(s, 0); });
    ASSERT_TRUE(t.waitLogged(w, "locked_pointer destroyed"));
    ASSERT_TRUE(t.waitLogged(w, "relative_pointer destroyed"));
    EXPECT_EQ(windowPointerLocked(w), 0);
    // No pointer: a lock cannot be had.
    EXPECT_EQ(windowSetPointerLock(w, 1), 0);
}

// ---- toplevel drags ----------------------------------------------------------------------------

struct DragFixture {
    Scripted t;
    PlatformWindow* origin = nullptr;
    PlatformWindow* panel = nullptr;
    // Serial of the left press on the origin window. The drag request has to carry it, and the
    // button is not released by the fixture.
    uint32_t press = 0;
    // Read by open, so a test that needs it sets it before that call.
    bool fractional = false;

    // Opens the origin first and the panel second, which makes them toplevels 0 and 1 on the
    // server. It then presses the left button over the origin, since a drag can only start from a
    // held press.
    bool open(bool manager) {
        TcOptions o;
        o.fractionalScale = fractional;
        o.toplevelDrag = manager;
        o.seatCapabilities = 1;
        o.firstWidth = 400;
        o.firstHeight = 336;
        if (!t.start(o)) return false;
        origin = t.open("origin", 400, 300);
        panel = t.open("panel", 200, 150);
        if (!origin || !panel) return false;
        t.run([&](TcServer* s) {
            tcPointerEnter(s, tcToplevel(s, 0), 30, 40);
            press = tcPointerButton(s, kLeft, true);
        });
        t.pump(origin, 10);
        return true;
    }
};

TEST(ScriptedDrag, PanelDroppedOnALauncherWindow) {
    DragFixture f;
    ASSERT_TRUE(f.open(true));
    ASSERT_EQ(windowToplevelDragSupported(), 1);
    ASSERT_EQ(windowToplevelDragStart(f.origin, f.panel, 20, 10), 1);
    ASSERT_TRUE(f.t.waitLogged(f.origin, "start_drag origin 0 icon 0 serial " + std::to_string(f.press)));
    EXPECT_TRUE(f.t.logged("source_offer application/x-talvo-panel"));
    // 2 is the move action: the panel changes its place and is not copied.
    EXPECT_TRUE(f.t.logged("source_actions 2"));
    EXPECT_TRUE(f.t.logged("drag_attach toplevel 1 offset 20 10"));

    // A second drag while this one runs is refused.
    StderrCapture err;
    // The refusal must leave the running drag alone, which the polls that follow confirm.
    EXPECT_EQ(windowToplevelDragStart(f.origin, f.panel, 0, 0), 0);
    EXPECT_NE(err.take().find("wayland: a toplevel drag is still running, the new one is refused"),
              std::string::npos);

    PlatformWindow* over = nullptr;
    int x = -1, y = -1;
    // Poll results seen in these tests: 0 no drag, 1 still running, 2 dropped on a window, 3 ended
    // without one.
    EXPECT_EQ(windowToplevelDragPoll(&over, &x, &y), 1);
    EXPECT_EQ(over, nullptr);  // not over any window yet

    f.t.run([](TcServer* s) { tcDragEnter(s, tcToplevel(s, 0), 50, 60, {"application/x-talvo-panel"}); });
    ASSERT_TRUE(f.t.waitLogged(f.origin, "offer_accept application/x-talvo-panel"));
    EXPECT_TRUE(f.t.logged("offer_actions 2 2"));
    EXPECT_EQ(windowToplevelDragPoll(&over, &x, &y), 1);
    // The target may be the very window the drag began in.
    EXPECT_EQ(over, f.origin);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 60);
    f.t.run([](TcServer* s) { tcDragMotion(s, 70, 80); });
    f.t.pump(f.origin);
    EXPECT_EQ(windowToplevelDragPoll(&over, &x, &y), 1);
    EXPECT_EQ(x, 70);
    EXPECT_EQ(y, 80);

    f.t.run([](TcServer* s) {
        tcDragDrop(s);
        // True ends the drag as done, false as cancelled. The drop is sent first, so the target is
        // settled when the end arrives.
        tcDragSourceEnd(s, true);
    });
    ASSERT_TRUE(f.t.waitLogged(f.origin, "offer_finish"));
    f.t.pump(f.origin);
    EXPECT_EQ(windowToplevelDragPoll(&over, &x, &y), 2);
    EXPECT_EQ(over, f.origin);
    // The result keeps the last motion's position, 70,80, and not the 50,60 of the enter.
    EXPECT_EQ(x, 70);
    EXPECT_EQ(y, 80);
    // Reported once; then a new drag may start.
    EXPECT_EQ(windowToplevelDragPoll(&over, &x, &y), 0);
    EXPECT_EQ(over, nullptr);
    EXPECT_EQ(windowToplevelDragStart(f.origin, f.panel, 5, 5), 1);
}

TEST(ScriptedDrag, PanelCancelledOutsideReportsNoWindow) {
    DragFixture f;
    ASSERT_TRUE(f.open(true));
    ASSERT_EQ(windowToplevelDragStart(f.origin, f.panel, 20, 10), 1);
    ASSERT_TRUE(f.t.waitLogged(f.origin, "start_drag origin 0 icon 0 serial " + std::to_string(f.press)));
    f.t.run([](TcServer* s) { tcDragEnter(s, tcToplevel(s, 0), 50, 60, {"application/x-talvo-panel"}); });
    f.t.pump(f.origin, 10);
    f.t.run([](TcServer* s) {
        // The leave comes before the end, so no window is under the panel when the drag is
        // cancelled.
        tcDragLeave(s);
        tcDragSourceEnd(s, false);
    });
    f.t.pump(f.origin, 10);
    // Starts out pointing at a real window, so the null checked below proves that the poll cleared
    // it.
    PlatformWindow* over = f.origin;
    int x = -1, y = -1;
    EXPECT_EQ(windowToplevelDragPoll(&over, &x, &y), 3);
    EXPECT_EQ(over, nullptr);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(windowToplevelDragPoll(&over, &x, &y), 0);
}

TEST(ScriptedDrag, TheGrabPointIsInThePanelsLogicalUnits) {
    DragFixture f;
    // Has to come before open, which copies it into the compositor's options.
    f.fractional = true;
    ASSERT_TRUE(f.open(true));
    f.t.run([](TcServer* s) { tcFractionalScale(s, tcToplevel(s, 1), 240); });
    f.t.pump(f.panel, 10);
    // Only the panel gets scale 240 / 120 = 2. The grab point is given in its pixels: 21 / 2 =
    // 10.5 becomes 11, and 10 / 2 = 5.
    ASSERT_FLOAT_EQ(windowScale(f.panel), 2.0f);
    ASSERT_EQ(windowToplevelDragStart(f.origin, f.panel, 21, 10), 1);
    EXPECT_TRUE(f.t.waitLogged(f.origin, "drag_attach toplevel 1 offset 11 5"));  // 10.5 rounds up
}

TEST(ScriptedDrag, WithoutTheManagerNoDragStarts) {
    DragFixture f;
    ASSERT_TRUE(f.open(false));
    EXPECT_EQ(windowToplevelDragSupported(), 0);
    EXPECT_EQ(windowToplevelDragStart(f.origin, f.panel, 20, 10), 0);
    // Gives a request sent by mistake time to reach the server's log, so that the count of zero
    // means something.
    f.t.pump(f.origin, 5);
    EXPECT_EQ(f.t.countPrefix("start_drag"), 0);
}

}  // namespace
