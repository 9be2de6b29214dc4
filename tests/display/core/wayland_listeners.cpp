// The seat listeners of the Wayland layer driven directly with scripted
// event sequences that no real compositor here can produce on demand: key
// repeat timing (on the test clock), keymap refusal, pointer frame
// ordering and axis arithmetic, and pen tablets. The session is marked lost,
// so nothing is sent anywhere; events land in the window's ring.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/boottrace.h"
#include "core/platform_wayland_internal.h"
#include "test_util.h"

namespace {

// Calls the keyboard, pointer and tablet tool listeners as plain functions and checks which events
// they leave in one window's ring. The rig builds a session and a window by hand, links them and
// hands out a tagged address as the surface, so focus can be found without a server. Tests feed
// protocol calls in order, end pointer and pen input with a frame where one is needed, then drain
// the ring, which also clears it for the next step. Key repeat depends on this variable, which
// stands in for the clock and moves only when a test changes it.
uint64_t g_now = 0;
uint64_t testNow() { return g_now; }
// The test clock counts nanoseconds, so one millisecond is 1,000,000 units.
constexpr uint64_t kMs = 1000000ull;

struct Rig {
    PlatformSession* s = nullptr;
    WaylandWindow* w = nullptr;
    // Only the address matters: it gives the window and the listener calls the same surface
    // pointer to compare.
    int surfaceTag = 0;
    wl_surface* surface() { return (wl_surface*)&surfaceTag; }

    Rig() {
        // Zeroed memory leaves every field not set below null or 0, and the destructor relies on
        // that when it tests the keymap and state pointers.
        s = (PlatformSession*)calloc(1, sizeof(PlatformSession));
        s->dead = 1;  // nothing is sent
        s->xkbContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        // Version 7 is below 10, where wl_keyboard gained its repeated key state, so repeats must
        // be made on the client side. For the pointer, 7 is above 5, where frame events began.
        s->keyboardVersion = 7;
        s->pointerVersion = 7;
        w = new WaylandWindow();
        w->pub.session = s;
        w->pub.scale = 1.0f;
        w->surface = surface();
        s->windows = w;
        // Set again for each rig, since the global keeps whatever time the previous test reached.
        g_now = 1000 * kMs;
        clockSetOverride(testNow);
    }
    ~Rig() {
        // The override is global, so it is removed here or later tests in the process would go on
        // reading the frozen time.
        clockSetOverride(nullptr);
        if (s->xkbState) xkb_state_unref(s->xkbState);
        if (s->keymap) xkb_keymap_unref(s->keymap);
        xkb_context_unref(s->xkbContext);
        delete w;
        free(s);
    }
    // Empties the ring in push order. Tests also call it just to discard events, so that the next
    // check sees only what came after.
    std::vector<PlatformEvent> drain() {
        std::vector<PlatformEvent> out;
        PlatformEvent e;
        while (queuePopEvent(&w->pub, &e)) out.push_back(e);
        return out;
    }
    // Hands over the US keymap the way the compositor does, through a file.
    void keymap() {
        // Fatal assertions need a function returning void, so success shows in the session's
        // keymap and not in a result.
        xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
        xkb_keymap* km = xkb_keymap_new_from_names(s->xkbContext, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        ASSERT_NE(km, nullptr);
        char* text = xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1);
        // The size handed over includes the terminating NUL, as the text format of wl_keyboard
        // expects.
        size_t size = strlen(text) + 1;
        int fd = memfd_create("keymap", MFD_CLOEXEC);
        ASSERT_EQ(write(fd, text, size), (ssize_t)size);
        free(text);
        xkb_keymap_unref(km);
        // The descriptor passes to the listener with this call, so it is not closed here.
        kKeyboardListener.keymap(s, nullptr, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
        ASSERT_NE(s->keymap, nullptr);
    }
    void enter(std::vector<uint32_t> held = {}) {
        wl_array keys;
        wl_array_init(&keys);
        // wl_array_add grows the array and returns the new slot, which is filled in place. The
        // array lives only until the listener returns.
        for (uint32_t k : held) *(uint32_t*)wl_array_add(&keys, sizeof(uint32_t)) = k;
        kKeyboardListener.enter(s, nullptr, 5, surface(), &keys);
        wl_array_release(&keys);
    }
    // Codes are evdev numbers and state is 1 for pressed, 0 for released, 2 for repeated. The
    // fixed time 1234 lets a test tell real key events from synthesised ones, which carry 0.
    void key(uint32_t code, uint32_t state) { kKeyboardListener.key(s, nullptr, 6, 1234, code, state); }
    void mods(uint32_t depressed) { kKeyboardListener.modifiers(s, nullptr, 7, depressed, 0, 0, 0); }
};

std::vector<PlatformEvent> ofType(const std::vector<PlatformEvent>& events, uint32_t type) {
    std::vector<PlatformEvent> out;
    for (const PlatformEvent& e : events)
        if (e.type == type) out.push_back(e);
    return out;
}

TEST(WaylandKeyboard, RepeatFollowsRateAndDelayAndCatchesUpFourAPump) {
    Rig r;
    r.keymap();
    r.enter();
    // 25 repeats a second is one every 40 ms. The first is due one interval after the delay, at
    // 600 + 40 = 640 ms, hence the checks at 639 and 640.
    kKeyboardListener.repeat_info(r.s, nullptr, 25, 600);
    uint64_t press = g_now;
    r.key(30, 1);
    auto first = r.drain();
    ASSERT_EQ(ofType(first, PLATFORM_EVENT_KEY_DOWN).size(), 1u);
    EXPECT_EQ(ofType(first, PLATFORM_EVENT_KEY_DOWN)[0].time, 1234u);
    g_now = press + 639 * kMs;
    keyRepeatPump(r.s);
    EXPECT_TRUE(r.drain().empty());
    g_now = press + 640 * kMs;
    keyRepeatPump(r.s);
    auto one = r.drain();
    auto downs = ofType(one, PLATFORM_EVENT_KEY_DOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].repeat, 1u);
    EXPECT_EQ(downs[0].key, 97u);
    EXPECT_EQ(downs[0].hidUsage, 4u);
    EXPECT_EQ(downs[0].time, 0u);
    ASSERT_EQ(ofType(one, PLATFORM_EVENT_TEXT).size(), 1u);
    EXPECT_STREQ(ofType(one, PLATFORM_EVENT_TEXT)[0].text, "a");
    // 200 ms late: repeats due at 680, 720, 760, 800 and 840 ms; four now,
    // the fifth on the next pump.
    g_now = press + 840 * kMs;
    keyRepeatPump(r.s);
    EXPECT_EQ(ofType(r.drain(), PLATFORM_EVENT_KEY_DOWN).size(), 4u);
    keyRepeatPump(r.s);
    EXPECT_EQ(ofType(r.drain(), PLATFORM_EVENT_KEY_DOWN).size(), 1u);
    // The clock still stands at 840 ms and the next repeat is due at 880, so a third pump finds
    // nothing.
    keyRepeatPump(r.s);
    EXPECT_TRUE(r.drain().empty());
    // A close request stops repeating; so does the release.
    r.w->pub.closeRequested = 1;
    g_now = press + 2000 * kMs;
    keyRepeatPump(r.s);
    EXPECT_TRUE(r.drain().empty());
    // The flag is cleared so that the silence checked next can only come from the release.
    r.w->pub.closeRequested = 0;
    r.key(30, 0);
    r.drain();
    g_now = press + 3000 * kMs;
    keyRepeatPump(r.s);
    EXPECT_TRUE(r.drain().empty());
}

TEST(WaylandKeyboard, ControlRepeatsKeysButNoText) {
    Rig r;
    r.keymap();
    r.enter();
    kKeyboardListener.repeat_info(r.s, nullptr, 25, 600);
    r.key(29, 1);
    // Mask 4 is the Control bit of the keymap. Pressing key 29 does not send it; the compositor
    // reports modifiers in an event of their own.
    r.mods(4);
    r.key(30, 1);
    r.drain();
    // At 700 ms the repeats of 640 and 680 are due and that of 720 is not, which gives two.
    // Control is held as well but adds none.
    g_now += 700 * kMs;
    keyRepeatPump(r.s);
    auto events = r.drain();
    EXPECT_EQ(ofType(events, PLATFORM_EVENT_KEY_DOWN).size(), 2u);
    EXPECT_EQ(ofType(events, PLATFORM_EVENT_KEY_DOWN)[0].modifiers, PLATFORM_MOD_CONTROL);
    EXPECT_TRUE(ofType(events, PLATFORM_EVENT_TEXT).empty());
}

TEST(WaylandKeyboard, CompositorRepeatsAreMarkedAndNothingIsSynthesised) {
    Rig r;
    r.s->keyboardVersion = 10;
    r.keymap();
    r.enter();
    StderrCapture capture;
    kKeyboardListener.repeat_info(r.s, nullptr, 30, 500);
    EXPECT_NE(capture.take().find("keyboard repeat handled by the compositor (rate 30, delay 500)"),
              std::string::npos);
    r.key(30, 1);
    r.key(30, 2);
    auto downs = ofType(r.drain(), PLATFORM_EVENT_KEY_DOWN);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].repeat, 0u);
    EXPECT_EQ(downs[1].repeat, 1u);
    // Far past the 500 ms delay, so a client-side timer would have fired by now.
    g_now += 5000 * kMs;
    keyRepeatPump(r.s);
    EXPECT_TRUE(r.drain().empty());
}

TEST(WaylandKeyboard, LeaveReleasesHeldKeysAndEnterPushesNothing) {
    Rig r;
    r.keymap();
    r.enter({30, 300});  // already held; 300 is beyond the bitmap
    EXPECT_TRUE(r.drain().empty());
    EXPECT_TRUE(r.w->pub.hasFocus);
    r.key(48, 1);   // B
    r.key(400, 1);  // no bitmap bit, still an event
    r.key(42, 1);   // shift
    auto pressed = ofType(r.drain(), PLATFORM_EVENT_KEY_DOWN);
    ASSERT_EQ(pressed.size(), 3u);
    EXPECT_EQ(pressed[2].key, 272u);
    // No modifiers event was sent, so the shift bit here comes from the key press itself.
    EXPECT_EQ(pressed[2].modifiers, PLATFORM_MOD_SHIFT);
    // Releases are made from the bitmap of held keys. Key 400 has no bit there and gets none, so
    // three come out although four keys are down within range or beyond it, besides 300.
    kKeyboardListener.leave(r.s, nullptr, 8, r.surface());
    auto ups = ofType(r.drain(), PLATFORM_EVENT_KEY_UP);
    ASSERT_EQ(ups.size(), 3u);  // A (held at enter), B, then shift, by code
    EXPECT_EQ(ups[0].hidUsage, 4u);
    // The order is that of the evdev codes 30, 42, 48 and not of the presses, so left shift (usage
    // 225) comes before B (usage 5).
    EXPECT_EQ(ups[1].hidUsage, 225u);
    EXPECT_EQ(ups[2].hidUsage, 5u);
    for (const PlatformEvent& e : ups) {
        EXPECT_EQ(e.modifiers, 0u);
        EXPECT_EQ(e.time, 0u);
    }
    EXPECT_FALSE(r.w->pub.hasFocus);
    EXPECT_EQ(r.s->keyboardFocus, nullptr);
    // Keys without a focus window go nowhere.
    r.key(30, 1);
    EXPECT_TRUE(r.drain().empty());
}

TEST(WaylandKeyboard, KeymapInAnotherFormatIsRefusedAndItsDescriptorClosed) {
    Rig r;
    // A pipe gives a real open descriptor, so its closing can be observed. The listener takes the
    // read end and the test keeps the write end.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    StderrCapture capture;
    kKeyboardListener.keymap(r.s, nullptr, 0, fds[0], 10);
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    close(fds[1]);
    EXPECT_EQ(r.s->keymap, nullptr);
    EXPECT_NE(capture.take().find("wayland: keyboard keymap format 0 unsupported"), std::string::npos);
    // Without a keymap keys still arrive, with key code 0 and their usage.
    r.enter();
    r.key(30, 1);
    auto events = r.drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, 0u);
    EXPECT_EQ(events[0].hidUsage, 4u);
}

struct PointerRig : Rig {
    void enter(double x, double y) {
        kPointerListener.enter(s, nullptr, 9, surface(), wl_fixed_from_double(x), wl_fixed_from_double(y));
    }
    void frame() { kPointerListener.frame(s, nullptr); }
};

TEST(WaylandPointer, OneFramePushesMotionThenButtonsAtOnePlace) {
    PointerRig r;
    r.w->pub.scale = 2.0f;
    // Entering counts as motion. Position is scaled to pixels: 10.25 * 2 = 20.5 gives 21, and 4 *
    // 2 gives 8.
    r.enter(10.25, 4.0);
    kPointerListener.button(r.s, nullptr, 10, 0, 0x110, 1);
    kPointerListener.button(r.s, nullptr, 11, 0, 0x110, 0);
    r.frame();
    auto events = r.drain();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, PLATFORM_EVENT_MOTION);
    EXPECT_EQ(events[0].x, 21);  // 20.5 rounds away from zero
    EXPECT_EQ(events[0].y, 8);
    EXPECT_EQ(events[1].type, PLATFORM_EVENT_BUTTON_DOWN);
    EXPECT_EQ(events[2].type, PLATFORM_EVENT_BUTTON_UP);
    for (int i = 1; i < 3; i++) {
        EXPECT_EQ(events[i].button, 1u);
        EXPECT_EQ(events[i].x, 21);
        EXPECT_EQ(events[i].y, 8);
    }
    // The release with serial 11 leaves the press serial alone.
    EXPECT_EQ(r.s->lastPressSerial, 10u);
}

TEST(WaylandPointer, NinthButtonChangeOfAFrameIsLost) {
    PointerRig r;
    r.enter(1, 1);
    r.frame();
    r.drain();
    // Press and release alternate, so each call is a real change. A frame holds eight, and the
    // press at i = 8 is the one dropped.
    for (int i = 0; i < 9; i++) kPointerListener.button(r.s, nullptr, 20, 0, 0x111, i % 2 == 0 ? 1 : 0);
    r.frame();
    auto events = r.drain();
    EXPECT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0].button, 3u);
}

// Scroll is the negated axis value, divided by 10 for a wheel and 48 for a finger, and limited to
// 50: 1000 / 10 = 100 becomes -50. Discrete steps count as whole units and value120 is divided by
// 120, so -60 gives 0.5.
TEST(WaylandPointer, ScrollAmounts) {
    struct Case {
        uint32_t source;
        int kind;  // 0 continuous, 1 discrete, 2 value120
        double value;
        float expectY;
    } cases[] = {
        {WL_POINTER_AXIS_SOURCE_WHEEL, 0, 15.0, -1.5f},   {WL_POINTER_AXIS_SOURCE_WHEEL, 0, 1000.0, -50.0f},
        {WL_POINTER_AXIS_SOURCE_FINGER, 0, 96.0, -2.0f},  {WL_POINTER_AXIS_SOURCE_FINGER, 0, -96.0, 2.0f},
        {WL_POINTER_AXIS_SOURCE_WHEEL, 1, 1, -1.0f},
#ifdef WL_POINTER_AXIS_VALUE120_SINCE_VERSION
        {WL_POINTER_AXIS_SOURCE_WHEEL, 2, 120, -1.0f},   {WL_POINTER_AXIS_SOURCE_WHEEL, 2, -60, 0.5f},
#endif
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps scroll amounts from carrying over.
        PointerRig r;
        r.enter(5, 5);
        r.frame();
        r.drain();
        kPointerListener.axis_source(r.s, nullptr, c.source);
        if (c.kind == 1) {
            kPointerListener.axis_discrete(r.s, nullptr, 0, (int32_t)c.value);
            // The continuous value of 15 alone would give -1.5; the expected -1 shows that the
            // discrete step wins.
            kPointerListener.axis(r.s, nullptr, 0, 0, wl_fixed_from_double(c.value * 15));
        }
#ifdef WL_POINTER_AXIS_VALUE120_SINCE_VERSION
        if (c.kind == 2) kPointerListener.axis_value120(r.s, nullptr, 0, (int32_t)c.value);
#endif
        if (c.kind != 1) kPointerListener.axis(r.s, nullptr, 0, 0, wl_fixed_from_double(c.value));
        r.frame();
        auto scrolls = ofType(r.drain(), PLATFORM_EVENT_SCROLL);
        ASSERT_EQ(scrolls.size(), 1u) << c.value;
        EXPECT_FLOAT_EQ(scrolls[0].scrollY, c.expectY) << c.value;
        EXPECT_FLOAT_EQ(scrolls[0].scrollX, 0.0f);
    }
}

TEST(WaylandPointer, LeavingWithButtonsHeldReleasesThemFirst) {
    PointerRig r;
    r.enter(3, 3);
    kPointerListener.button(r.s, nullptr, 30, 0, 0x110, 1);
    kPointerListener.button(r.s, nullptr, 31, 0, 0x112, 1);
    r.frame();
    r.drain();
    // Bits do not follow button numbers: left is 1, right 2 and middle 4, while middle is button 2
    // and right is button 3. Left plus middle makes 5.
    EXPECT_EQ(r.w->pub.pointerButtons, 5u);
    EXPECT_EQ(windowHasPointerCapture(&r.w->pub), 1);
    // No frame follows: leaving pushes the releases and the left event at once.
    kPointerListener.leave(r.s, nullptr, 32, r.surface());
    auto events = r.drain();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(events[0].button, 1u);
    EXPECT_EQ(events[1].button, 2u);
    EXPECT_EQ(events[2].type, PLATFORM_EVENT_POINTER_LEFT);
    EXPECT_EQ(r.s->pointerFocus, nullptr);
    EXPECT_EQ(r.w->pub.pointerButtons, 0u);
}

struct TabletRig : Rig {
    WlTool tool = {};
    TabletRig() {
        tool.session = s;
        tool.kind = 1;
        s->tools = &tool;
    }
    // Runs before the tool member and the base rig go, so the session never points at a dead tool.
    ~TabletRig() { s->tools = nullptr; }
    void in() { kToolListener.proximity_in(&tool, nullptr, 40, nullptr, surface()); }
    void frame() { kToolListener.frame(&tool, nullptr, 0); }
};

TEST(WaylandTablet, PenWithoutPressureReportsOne) {
    TabletRig r;
    r.w->pub.scale = 2.0f;
    r.in();
    // Nothing announced a pressure capability, so every event reports full pressure. Tilt makes no
    // event of its own but travels with the motion.
    kToolListener.motion(&r.tool, nullptr, wl_fixed_from_double(5.0), wl_fixed_from_double(6.0));
    kToolListener.tilt(&r.tool, nullptr, wl_fixed_from_double(12.5), wl_fixed_from_double(-3.0));
    kToolListener.down(&r.tool, nullptr, 41);
    kToolListener.up(&r.tool, nullptr);
    r.frame();
    auto events = r.drain();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].type, PLATFORM_EVENT_PEN_ENTER);
    EXPECT_FLOAT_EQ(events[0].pressure, 1.0f);
    EXPECT_EQ(events[1].type, PLATFORM_EVENT_MOTION);
    EXPECT_EQ(events[1].x, 10);
    EXPECT_EQ(events[1].y, 12);
    EXPECT_FLOAT_EQ(events[1].tiltX, 12.5f);
    EXPECT_EQ(events[2].type, PLATFORM_EVENT_BUTTON_DOWN);
    EXPECT_EQ(events[3].type, PLATFORM_EVENT_BUTTON_UP);
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(events[i].deviceKind, 1u);
        EXPECT_FLOAT_EQ(events[i].pressure, 1.0f);
    }
    EXPECT_EQ(r.s->lastInputSerial, 41u);
}

TEST(WaylandTablet, PressureEraserAndLeavingWithAButtonHeld) {
    TabletRig r;
    // Type and capability come before proximity, as the enter event already depends on both: kind
    // 2 for the eraser and pressure starting at 0.
    kToolListener.type(&r.tool, nullptr, 0x141);
    kToolListener.capability(&r.tool, nullptr, ZWP_TABLET_TOOL_V2_CAPABILITY_PRESSURE);
    r.in();
    auto enter = r.drain();
    ASSERT_EQ(enter.size(), 1u);
    EXPECT_FLOAT_EQ(enter[0].pressure, 0.0f);
    EXPECT_EQ(enter[0].deviceKind, 2u);
    // Pressure runs to 65535, so 6553 is about 0.1. The change alone produces an event, placed
    // ahead of the button.
    kToolListener.pressure(&r.tool, nullptr, 6553);
    kToolListener.button(&r.tool, nullptr, 42, 0x14B, ZWP_TABLET_TOOL_V2_BUTTON_STATE_PRESSED);
    r.frame();
    auto pressed = r.drain();
    ASSERT_EQ(pressed.size(), 2u);
    EXPECT_NEAR(pressed[0].pressure, 0.1f, 0.001f);
    EXPECT_EQ(pressed[1].button, 2u);
    // The stylus button is button 2, which has bit 4, as with a mouse's middle button.
    EXPECT_EQ(r.w->pub.penButtons, 4u);
    EXPECT_EQ(windowQueryGlobalButtons(nullptr), 0u);  // no process session here
    kToolListener.proximity_out(&r.tool, nullptr);
    auto left = r.drain();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].type, PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(left[0].button, 2u);
    EXPECT_EQ(left[1].type, PLATFORM_EVENT_PEN_LEAVE);
    EXPECT_EQ(r.w->pub.penButtons, 0u);
    EXPECT_EQ(r.tool.focus, nullptr);
}

TEST(WaylandTablet, NinthChangeFlushesTheFirstEightAndWindowLossStopsEvents) {
    TabletRig r;
    r.in();
    r.drain();
    // Unlike the pointer, a full queue of eight is pushed out before the next change goes in. The
    // ninth is a press, so the tip stays down for the checks below.
    for (int i = 0; i < 9; i++) {
        if (i % 2 == 0) kToolListener.down(&r.tool, nullptr, 50);
        else kToolListener.up(&r.tool, nullptr);
    }
    EXPECT_EQ(r.drain().size(), 8u);  // flushed before the ninth was queued
    r.frame();
    EXPECT_EQ(r.drain().size(), 1u);
    // A press of a button already held is skipped.
    kToolListener.down(&r.tool, nullptr, 51);
    r.frame();
    EXPECT_TRUE(r.drain().empty());
    tabletWindowGone(r.s, r.w);
    kToolListener.motion(&r.tool, nullptr, wl_fixed_from_int(1), wl_fixed_from_int(1));
    // The tip was still held, so this would push a release if the tool had kept its window.
    kToolListener.up(&r.tool, nullptr);
    r.frame();
    EXPECT_TRUE(r.drain().empty());
}

}  // namespace
