// The Wayland layer against the scripted test compositor (a server thread in
// this process), for input that headless weston and sway never give: pen
// tablets with pressure, tilt and stylus buttons, pointers of the versions
// before frame events, and the title bar's hover highlight as painted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "test_util.h"
#include "wayland_scripted.h"

namespace {

constexpr uint32_t kLeft = 0x110, kRight = 0x111;
constexpr uint32_t kToolPen = 0x140, kToolEraser = 0x141;
constexpr uint32_t kBtnStylus = 0x14B, kBtnStylus2 = 0x14C;

std::string describe(const std::vector<PlatformEvent>& events) {
    std::string out;
    for (const PlatformEvent& e : events)
        out += "type " + std::to_string(e.type) + " button " + std::to_string(e.button) + " at " +
               std::to_string(e.x) + "," + std::to_string(e.y) + " kind " + std::to_string(e.deviceKind) +
               " pressure " + std::to_string(e.pressure) + "\n";
    return out;
}

// ---- tablets -------------------------------------------------------------------------

struct TabletFixture {
    Scripted t;
    PlatformWindow* w = nullptr;
    int tool = -1;
    std::string log;  // stderr while the tablet and the tool were announced

    bool open(uint32_t type, bool pressure, bool shapes, bool fractional = false) {
        TcOptions o;
        o.tablet = true;
        o.cursorShape = shapes;
        o.fractionalScale = fractional;
        o.seatCapabilities = 1;
        o.firstWidth = 300;
        o.firstHeight = 236;
        if (!t.start(o)) return false;
        w = t.open("pen", 300, 200);
        if (!w || !t.waitLogged(w, "tablet_seat")) return false;
        StderrCapture err;
        t.run([&](TcServer* s) {
            tcTabletAdd(s, "Scripted Pad 9");
            tool = tcToolAdd(s, type, pressure);
        });
        t.pump(w, 10);
        log = err.take();
        if (shapes && !t.waitLogged(w, "tool_shape_device")) return false;
        t.events.clear();
        return tool >= 0;
    }
    uint32_t enter() {
        uint32_t serial = 0;
        t.run([&](TcServer* s) { serial = tcToolProximityIn(s, tool, tcToplevel(s, 0)); });
        return serial;
    }
    void send(const std::function<void(TcServer*, int)>& fn) {
        t.run([&](TcServer* s) {
            fn(s, tool);
            tcToolFrame(s, tool);
        });
    }
};

TEST(ScriptedTablet, PenWithPressureStrokesThroughTheRing) {
    TabletFixture f;
    ASSERT_TRUE(f.open(kToolPen, true, true));
    EXPECT_NE(f.log.find("wayland: tablet Scripted Pad 9"), std::string::npos) << f.log;
    EXPECT_NE(f.log.find("wayland: tablet tool pen ready (pressure yes)"), std::string::npos) << f.log;
    // The pad's group is of no use here and goes back at once.
    EXPECT_TRUE(f.t.waitLogged(f.w, "pad_group destroyed"));

    uint32_t serial = f.enter();
    ASSERT_NE(serial, 0u);
    std::string sfx = " serial " + std::to_string(serial);
    // The tool gets the window's cursor through its own shape device.
    EXPECT_TRUE(f.t.waitLogged(f.w, "tool_shape 1" + sfx));
    std::vector<PlatformEvent> ev = f.t.take(f.w);
    ASSERT_EQ(ev.size(), 1u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_PEN_ENTER);
    EXPECT_EQ(ev[0].deviceKind, 1u);
    EXPECT_FLOAT_EQ(ev[0].pressure, 0.0f);  // a pressure tool starts at none

    // Hovering: motion with the measured pressure and tilt.
    f.send([](TcServer* s, int tool) {
        tcToolMotion(s, tool, 10.25, 20.5);
        tcToolPressure(s, tool, 6553);
        tcToolTilt(s, tool, 12.5, -30);
    });
    ev = f.t.take(f.w);
    ASSERT_EQ(ev.size(), 1u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_MOTION);
    EXPECT_EQ(ev[0].x, 10);
    EXPECT_EQ(ev[0].y, 21);  // halves round away from zero
    EXPECT_EQ(ev[0].deviceKind, 1u);
    EXPECT_NEAR(ev[0].pressure, 0.1f, 1e-4);
    EXPECT_FLOAT_EQ(ev[0].tiltX, 12.5f);
    EXPECT_FLOAT_EQ(ev[0].tiltY, -30.0f);

    // Down, move and up in one frame: motion, then the tip down and up, all
    // at the new position.
    f.send([](TcServer* s, int tool) {
        tcToolDown(s, tool);
        tcToolMotion(s, tool, 40, 50);
        tcToolPressure(s, tool, 65535);
        tcToolUp(s, tool);
    });
    ev = f.t.take(f.w);
    ASSERT_EQ(ev.size(), 3u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_MOTION);
    EXPECT_EQ(ev[1].type, PLATFORM_EVENT_BUTTON_DOWN);
    EXPECT_EQ(ev[1].button, 1u);
    EXPECT_EQ(ev[2].type, PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(ev[2].button, 1u);
    for (const PlatformEvent& e : ev) {
        EXPECT_EQ(e.x, 40);
        EXPECT_EQ(e.y, 50);
        EXPECT_FLOAT_EQ(e.pressure, 1.0f);
        EXPECT_FLOAT_EQ(e.tiltX, 12.5f);  // tilt stays until the next tilt event
    }

    // Both stylus buttons; unknown buttons are ignored. The pen's buttons
    // hold the pointer like a mouse's.
    f.send([](TcServer* s, int tool) {
        tcToolButton(s, tool, kBtnStylus, true);
        tcToolButton(s, tool, kBtnStylus2, true);
        tcToolButton(s, tool, 0x14D, true);
    });
    ev = f.t.take(f.w);
    ASSERT_EQ(ev.size(), 2u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_BUTTON_DOWN);
    EXPECT_EQ(ev[0].button, 2u);
    EXPECT_EQ(ev[1].type, PLATFORM_EVENT_BUTTON_DOWN);
    EXPECT_EQ(ev[1].button, 3u);
    EXPECT_EQ(f.w->penButtons, 6u);
    uint32_t bits = 0;
    windowQueryGlobalButtons(&bits);
    EXPECT_EQ(bits, 6u);
    EXPECT_EQ(windowHasPointerCapture(f.w), 1);

    // A press of a held button and a release of a free one are skipped.
    f.send([](TcServer* s, int tool) {
        tcToolButton(s, tool, kBtnStylus2, false);
        tcToolButton(s, tool, kBtnStylus2, false);
        tcToolUp(s, tool);
        tcToolButton(s, tool, kBtnStylus, true);
    });
    ev = f.t.take(f.w);
    ASSERT_EQ(ev.size(), 1u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(ev[0].button, 3u);
    EXPECT_EQ(f.w->penButtons, 4u);

    // The window's cursor follows onto the tool; hidden goes through the
    // tool itself.
    f.t.clearLog();
    windowSetCursor(f.w, 10);
    EXPECT_TRUE(f.t.waitLogged(f.w, "tool_shape 9" + sfx));
    windowSetCursor(f.w, 1);
    EXPECT_TRUE(f.t.waitLogged(f.w, "tool_set_cursor none" + sfx + " hotspot 0 0"));
    windowSetCursor(f.w, 0);
    EXPECT_TRUE(f.t.waitLogged(f.w, "tool_shape 1" + sfx));

    // Out of range with the stylus button held: its release, then pen left.
    f.t.run([](TcServer* s) { tcToolProximityOut(s, 0); });
    ev = f.t.take(f.w);
    ASSERT_EQ(ev.size(), 2u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(ev[0].button, 2u);
    EXPECT_EQ(ev[0].x, 40);
    EXPECT_EQ(ev[1].type, PLATFORM_EVENT_PEN_LEAVE);
    EXPECT_EQ(ev[1].deviceKind, 1u);
    EXPECT_EQ(f.w->penButtons, 0u);
    windowQueryGlobalButtons(&bits);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(windowHasPointerCapture(f.w), 0);

    // Away from the window the tool's events reach no ring and its cursor
    // is left alone.
    f.t.clearLog();
    f.send([](TcServer* s, int tool) {
        tcToolMotion(s, tool, 5, 5);
        tcToolDown(s, tool);
    });
    windowSetCursor(f.w, 10);
    ev = f.t.take(f.w);
    EXPECT_TRUE(ev.empty()) << describe(ev);
    EXPECT_EQ(f.t.countPrefix("tool_shape "), 0);

    // Back in range: the buttons start from none again.
    uint32_t again = f.enter();
    EXPECT_TRUE(f.t.waitLogged(f.w, "tool_shape 9 serial " + std::to_string(again)));
    f.send([](TcServer* s, int tool) { tcToolDown(s, tool); });
    ev = f.t.take(f.w);
    ASSERT_EQ(ev.size(), 2u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_PEN_ENTER);
    EXPECT_EQ(ev[1].type, PLATFORM_EVENT_BUTTON_DOWN);
    EXPECT_EQ(ev[1].button, 1u);
    EXPECT_FLOAT_EQ(ev[1].pressure, 0.0f);  // reset on proximity in
}

TEST(ScriptedTablet, EraserWithoutPressureAtAFractionalScale) {
    TabletFixture f;
    ASSERT_TRUE(f.open(kToolEraser, false, false, true));
    EXPECT_NE(f.log.find("wayland: tablet tool eraser ready (pressure no)"), std::string::npos) << f.log;
    f.t.run([](TcServer* s) { tcFractionalScale(s, tcToplevel(s, 0), 180); });
    f.t.pump(f.w, 10);
    ASSERT_FLOAT_EQ(windowScale(f.w), 1.5f);
    f.t.events.clear();

    uint32_t serial = f.enter();
    // No shape device: the themed cursor goes on the tool's own surface.
    EXPECT_TRUE(f.t.waitPrefix(f.w, "tool_set_cursor surface serial " + std::to_string(serial) + " hotspot"));
    f.send([](TcServer* s, int tool) {
        tcToolMotion(s, tool, 10, 21);
        tcToolDown(s, tool);
    });
    std::vector<PlatformEvent> ev = f.t.take(f.w);
    ASSERT_EQ(ev.size(), 3u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_PEN_ENTER);
    EXPECT_FLOAT_EQ(ev[0].pressure, 1.0f);
    EXPECT_EQ(ev[1].type, PLATFORM_EVENT_MOTION);
    EXPECT_EQ(ev[1].x, 15);
    EXPECT_EQ(ev[1].y, 32);  // 31.5 rounds up
    EXPECT_EQ(ev[2].type, PLATFORM_EVENT_BUTTON_DOWN);
    for (const PlatformEvent& e : ev) {
        EXPECT_EQ(e.deviceKind, 2u);
        EXPECT_FLOAT_EQ(e.pressure, 1.0f);
    }

    // Removed while down: the tip is let go, the eraser leaves and the
    // client gives the tool object back.
    f.t.run([](TcServer* s) { tcToolRemoved(s, 0); });
    ASSERT_TRUE(f.t.waitLogged(f.w, "tool destroyed"));
    ev = f.t.take(f.w);
    ASSERT_EQ(ev.size(), 2u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(ev[0].button, 1u);
    EXPECT_EQ(ev[0].deviceKind, 2u);
    EXPECT_EQ(ev[1].type, PLATFORM_EVENT_PEN_LEAVE);
    EXPECT_EQ(ev[1].deviceKind, 2u);
    EXPECT_EQ(f.w->penButtons, 0u);
    // The window's cursor no longer reaches the gone tool.
    f.t.clearLog();
    windowSetCursor(f.w, 10);
    f.t.pump(f.w);
    EXPECT_EQ(f.t.countPrefix("tool_set_cursor"), 0);

    // The tablet and its pad go too: the client gives both objects back.
    f.t.run([](TcServer* s) { tcTabletRemoveAll(s); });
    EXPECT_TRUE(f.t.waitLogged(f.w, "tablet destroyed"));
    EXPECT_TRUE(f.t.waitLogged(f.w, "pad destroyed"));
}

TEST(ScriptedTablet, ANinthButtonChangeFlushesTheFirstEight) {
    TabletFixture f;
    ASSERT_TRUE(f.open(kToolPen, false, false));
    f.enter();
    f.t.pump(f.w);
    f.t.events.clear();
    // Nine changes in one frame, press and release in turn: none is lost.
    f.send([](TcServer* s, int tool) {
        for (int i = 0; i < 9; i++) tcToolButton(s, tool, kBtnStylus, i % 2 == 0);
    });
    std::vector<PlatformEvent> ev = f.t.take(f.w);
    ASSERT_EQ(ev.size(), 9u) << describe(ev);
    for (size_t i = 0; i < ev.size(); i++) {
        EXPECT_EQ(ev[i].type, i % 2 == 0 ? PLATFORM_EVENT_BUTTON_DOWN : PLATFORM_EVENT_BUTTON_UP) << i;
        EXPECT_EQ(ev[i].button, 2u) << i;
    }
    EXPECT_EQ(f.w->penButtons, 4u);
}

TEST(ScriptedTablet, DestroyingTheWindowUnderThePenForgetsIt) {
    TabletFixture f;
    ASSERT_TRUE(f.open(kToolPen, true, true));
    PlatformWindow* other = f.t.open("other", 200, 150);
    ASSERT_NE(other, nullptr);
    f.enter();
    f.send([](TcServer* s, int tool) {
        tcToolMotion(s, tool, 30, 30);
        tcToolDown(s, tool);
    });
    f.t.pump(f.w);
    ASSERT_EQ(f.w->penButtons, 1u);
    f.t.close(f.w);
    f.w = nullptr;
    uint32_t bits = 7;
    windowQueryGlobalButtons(&bits);
    EXPECT_EQ(bits, 0u);
    f.t.events.clear();
    // Events of the tool that was over it go nowhere, and nothing breaks.
    f.send([](TcServer* s, int tool) {
        tcToolMotion(s, tool, 31, 31);
        tcToolUp(s, tool);
    });
    f.t.run([](TcServer* s) { tcToolProximityOut(s, 0); });
    std::vector<PlatformEvent> ev = f.t.take(other);
    for (const PlatformEvent& e : ev) {
        EXPECT_NE(e.type, PLATFORM_EVENT_PEN_LEAVE) << describe(ev);
        EXPECT_NE(e.type, PLATFORM_EVENT_BUTTON_UP) << describe(ev);
        EXPECT_NE(e.type, PLATFORM_EVENT_MOTION) << describe(ev);
    }
    // The other window takes the pen as usual.
    f.t.run([&](TcServer* s) { tcToolProximityIn(s, 0, tcToplevel(s, 1)); });
    ev = f.t.take(other);
    ASSERT_EQ(ev.size(), 1u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_PEN_ENTER);
}

// ---- pointers before frame events ------------------------------------------------------

TEST(ScriptedOldPointer, EventsReachTheRingWithoutFrames) {
    Scripted t;
    TcOptions o;
    o.seatVersion = 4;
    o.seatCapabilities = 1;
    o.firstWidth = 300;
    o.firstHeight = 236;
    o.fractionalScale = true;
    ASSERT_TRUE(t.start(o));
    PlatformWindow* w = t.open("old", 300, 200);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(t.waitLogged(w, "get_pointer"));
    int version = 0;
    t.run([&](TcServer* s) { version = tcPointerVersion(s); });
    ASSERT_EQ(version, 4);
    t.run([](TcServer* s) { tcFractionalScale(s, tcToplevel(s, 0), 180); });
    t.pump(w, 10);
    ASSERT_FLOAT_EQ(windowScale(w), 1.5f);
    t.events.clear();

    struct Step {
        std::function<void(TcServer*)> send;
        uint32_t type, button;
        int x, y;
        float scrollX, scrollY;
    } steps[] = {
        {[](TcServer* s) { tcPointerEnter(s, tcToplevel(s, 0), 100.5, 21); }, PLATFORM_EVENT_MOTION, 0, 151, 32, 0, 0},
        {[](TcServer* s) { tcPointerMotion(s, 40, 60); }, PLATFORM_EVENT_MOTION, 0, 60, 90, 0, 0},
        {[](TcServer* s) { tcPointerButton(s, kLeft, true); }, PLATFORM_EVENT_BUTTON_DOWN, 1, 60, 90, 0, 0},
        {[](TcServer* s) { tcPointerButton(s, kLeft, false); }, PLATFORM_EVENT_BUTTON_UP, 1, 60, 90, 0, 0},
        {[](TcServer* s) { tcPointerButton(s, 0x113, true); }, PLATFORM_EVENT_BUTTON_DOWN, 8, 60, 90, 0, 0},
        // No axis source before version 5: the wheel's divisor of 10.
        {[](TcServer* s) { tcPointerAxis(s, 0, 10); }, PLATFORM_EVENT_SCROLL, 0, 60, 90, 0, -1},
        {[](TcServer* s) { tcPointerAxis(s, 1, -25); }, PLATFORM_EVENT_SCROLL, 0, 60, 90, -2.5f, 0},
        {[](TcServer* s) { tcPointerAxis(s, 0, -1000); }, PLATFORM_EVENT_SCROLL, 0, 60, 90, 0, 50},
    };
    for (const Step& st : steps) {
        t.run(st.send);
        std::vector<PlatformEvent> ev = t.take(w);
        ASSERT_EQ(ev.size(), 1u) << st.type << "\n" << describe(ev);
        EXPECT_EQ(ev[0].type, st.type);
        EXPECT_EQ(ev[0].button, st.button) << st.type;
        EXPECT_EQ(ev[0].x, st.x) << st.type;
        EXPECT_EQ(ev[0].y, st.y) << st.type;
        EXPECT_FLOAT_EQ(ev[0].scrollX, st.scrollX) << st.type;
        EXPECT_FLOAT_EQ(ev[0].scrollY, st.scrollY) << st.type;
    }

    // A held button still goes up on leave, and the right button maps to 3.
    t.run([](TcServer* s) { tcPointerButton(s, kRight, true); });
    t.pump(w);
    EXPECT_EQ(w->pointerButtons, 2u);
    t.events.clear();
    t.run([](TcServer* s) { tcPointerLeave(s, tcToplevel(s, 0)); });
    std::vector<PlatformEvent> ev = t.take(w);
    ASSERT_EQ(ev.size(), 2u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(ev[0].button, 3u);
    EXPECT_EQ(ev[1].type, PLATFORM_EVENT_POINTER_LEFT);

    // The pointer of an old seat is released and made again.
    t.clearLog();
    t.run([](TcServer* s) { tcSeatCapabilities(s, 0); });
    t.pump(w, 5);
    t.run([](TcServer* s) { tcSeatCapabilities(s, 1); });
    ASSERT_TRUE(t.waitLogged(w, "get_pointer"));
    t.run([](TcServer* s) { tcPointerEnter(s, tcToplevel(s, 0), 10, 10); });
    ev = t.take(w);
    ASSERT_EQ(ev.size(), 1u) << describe(ev);
    EXPECT_EQ(ev[0].type, PLATFORM_EVENT_MOTION);
    EXPECT_EQ(ev[0].x, 15);
    t.close(w);
}

// ---- the title bar's hover highlight, in pixels ---------------------------------------

constexpr uint32_t kBackInactive = 0x26262A, kBackActive = 0x2E2E33, kBottomLine = 0x1A1A1D;
constexpr uint32_t kHover = 0x45454C, kCloseHover = 0xC42B1C;

struct HoverFixture {
    Scripted t;
    PlatformWindow* w = nullptr;

    bool open() {
        TcOptions o;
        o.keepPixels = true;
        o.cursorShape = true;
        o.seatCapabilities = 1;
        o.firstWidth = 300;
        o.firstHeight = 236;
        if (!t.start(o)) return false;
        w = t.open("hover", 300, 200);
        if (!w || !windowHasClientTitleBar(w)) return false;
        return waitBar([](const TcSurface* bar) { return bar->bufferWidth == 300; });
    }
    // Waits until the bar's committed picture passes the check.
    bool waitBar(const std::function<bool(const TcSurface*)>& check) {
        return t.pumpUntil(w, [&](TcServer* s) {
            TcSurface* bar = tcChild(s, tcToplevel(s, 0));
            return bar && bar->bufferWidth == 300 && bar->bufferHeight == 36 && bar->pixels.size() == 300u * 36u &&
                   check(bar);
        });
    }
    static uint32_t at(const TcSurface* bar, int x, int y) {
        return bar->pixels[(size_t)y * (size_t)bar->bufferWidth + (size_t)x] & 0xFFFFFFu;
    }
    int barCommits() {
        int n = 0;
        t.run([&](TcServer* s) {
            TcSurface* bar = tcChild(s, tcToplevel(s, 0));
            n = bar ? bar->commits : -1;
        });
        return n;
    }
    void pointer(const std::function<void(TcServer*, TcSurface*)>& fn) {
        t.run([&](TcServer* s) { fn(s, tcChild(s, tcToplevel(s, 0))); });
    }
};

// The button fills over the three button spans at row 2 (clear of glyphs),
// as the background or the hover colour for each of minimize, maximize and
// close.
bool spansAre(const TcSurface* bar, uint32_t back, int hovered) {
    struct Span {
        int from, to, button;
        uint32_t hover;
    } spans[] = {{162, 208, 1, kHover}, {208, 254, 2, kHover}, {254, 300, 3, kCloseHover}};
    for (const Span& sp : spans)
        for (int x = sp.from; x < sp.to; x++) {
            uint32_t want = sp.button == hovered ? sp.hover : back;
            if (HoverFixture::at(bar, x, 2) != want || HoverFixture::at(bar, x, 34) != want) return false;
            if (HoverFixture::at(bar, x, 35) != kBottomLine) return false;
        }
    // The title area keeps the background.
    return HoverFixture::at(bar, 161, 2) == back && HoverFixture::at(bar, 5, 30) == back;
}

TEST(ScriptedTitleBarPixels, HoverHighlightFollowsThePointer) {
    HoverFixture f;
    ASSERT_TRUE(f.open());
    ASSERT_TRUE(f.waitBar([](const TcSurface* bar) { return spansAre(bar, kBackInactive, 0); }));

    f.pointer([](TcServer* s, TcSurface* bar) { tcPointerEnter(s, bar, 100, 20); });
    f.t.pump(f.w);
    struct Case {
        double x, y;
        int hovered;
    } cases[] = {{280, 18, 3}, {240, 18, 2}, {170, 18, 1}, {100, 20, 0}, {254.5, 30, 3}, {253.5, 30, 2}};
    for (const Case& c : cases) {
        f.pointer([&](TcServer* s, TcSurface*) { tcPointerMotion(s, c.x, c.y); });
        EXPECT_TRUE(f.waitBar([&](const TcSurface* bar) { return spansAre(bar, kBackInactive, c.hovered); }))
            << c.x << "," << c.y;
    }

    // The hovered close button's glyph turns white: the strokes blend toward
    // it (every channel above the red fill's green and blue).
    f.pointer([](TcServer* s, TcSurface*) { tcPointerMotion(s, 280, 18); });
    ASSERT_TRUE(f.waitBar([](const TcSurface* bar) {
        int light = 0;
        for (int y = 10; y < 26; y++)
            for (int x = 268; x < 287; x++) {
                uint32_t p = HoverFixture::at(bar, x, y);
                if (((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) > 0xA0 && (p >> 16) > 0xE0) light++;
            }
        return spansAre(bar, kBackInactive, 3) && light > 10;
    }));
    // Motion that keeps the hovered button repaints nothing.
    f.t.pump(f.w);
    int commits = f.barCommits();
    f.pointer([](TcServer* s, TcSurface*) { tcPointerMotion(s, 290, 25); });
    f.t.pump(f.w, 10);
    EXPECT_EQ(f.barCommits(), commits);

    // Leaving the bar clears the highlight.
    f.pointer([](TcServer* s, TcSurface* bar) { tcPointerLeave(s, bar); });
    EXPECT_TRUE(f.waitBar([](const TcSurface* bar) { return spansAre(bar, kBackInactive, 0); }));

    // An activated window has the lighter background; the hover colours
    // stay.
    f.t.run([](TcServer* s) { tcConfigure(s, tcToplevel(s, 0), 300, 236, {4}); });
    EXPECT_TRUE(f.waitBar([](const TcSurface* bar) { return spansAre(bar, kBackActive, 0); }));
    f.pointer([](TcServer* s, TcSurface* bar) { tcPointerEnter(s, bar, 230, 18); });
    EXPECT_TRUE(f.waitBar([](const TcSurface* bar) { return spansAre(bar, kBackActive, 2); }));
}

TEST(ScriptedTitleBarPixels, LosingThePointerClearsTheHighlight) {
    HoverFixture f;
    ASSERT_TRUE(f.open());
    f.pointer([](TcServer* s, TcSurface* bar) { tcPointerEnter(s, bar, 280, 18); });
    ASSERT_TRUE(f.waitBar([](const TcSurface* bar) { return spansAre(bar, kBackInactive, 3); }));
    // The pointer goes while over the close button: no leave comes, the
    // highlight goes all the same.
    f.t.run([](TcServer* s) { tcSeatCapabilities(s, 0); });
    EXPECT_TRUE(f.waitBar([](const TcSurface* bar) { return spansAre(bar, kBackInactive, 0); }));
    // A new pointer highlights again.
    f.t.clearLog();
    f.t.run([](TcServer* s) { tcSeatCapabilities(s, 1); });
    ASSERT_TRUE(f.t.waitLogged(f.w, "get_pointer"));
    f.pointer([](TcServer* s, TcSurface* bar) { tcPointerEnter(s, bar, 240, 18); });
    EXPECT_TRUE(f.waitBar([](const TcSurface* bar) { return spansAre(bar, kBackInactive, 2); }));
    EXPECT_EQ(windowShouldClose(f.w), 0);
}

}  // namespace
