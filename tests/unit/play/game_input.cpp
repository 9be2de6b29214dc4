// The game window's input rules: which keys reach the game, what releases
// the pointer, the lock taken by a click on the picture (that click kept out
// of the game), slow motion kept in the remainder, and the guest's packets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "app/state.h"
#include "core/log.h"
#include "base/store.h"
#include "platform_test.h"
#include "net/guest_input.h"
#include "views/game_input.h"
#include "views/game_window.h"
#include "prefs/prefs.h"
#include "test_util.h"
#include "ui_harness.h"

namespace {

constexpr int32_t CTRL = PREF_BINDING_CTRL, SHIFT = PREF_BINDING_SHIFT;
constexpr uint32_t MOD_SHIFT = 1, MOD_CTRL = 2;

TEST(GameInputKeys, RouteTable) {
    const int32_t shot = 0x45, release = CTRL | 0x43;  // F12, Control + F10
    struct Case {
        int32_t usage;
        uint32_t modifiers;
        bool own, locked;
        GameKeyRoute route;
    } cases[] = {
        {0x45, 0, true, false, GAME_KEY_SCREENSHOT},
        {0x45, 0, false, false, GAME_KEY_PASS},       // a guest has no own game to shoot
        {0x45, MOD_SHIFT, true, false, GAME_KEY_PASS},  // other modifiers: not the binding
        {0x43, MOD_CTRL, true, true, GAME_KEY_RELEASE},
        {0x43, MOD_CTRL, true, false, GAME_KEY_PASS},   // nothing to release
        {0x43, 0, true, true, GAME_KEY_PASS},
        {0x43, MOD_CTRL | 16, true, true, GAME_KEY_RELEASE},  // only four modifier bits count
        {0, 0, true, false, GAME_KEY_DROP},
        {256, 0, true, false, GAME_KEY_DROP},
        {255, 0, true, false, GAME_KEY_PASS},
        {4, 0, false, true, GAME_KEY_PASS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gameKeyRoute(c.usage, c.modifiers, c.own, c.locked, shot, release), c.route)
            << "usage " << c.usage << " mods " << c.modifiers;
    EXPECT_FALSE(bindingMatches(0, 0, 0));  // unbound matches nothing
}

TEST(GameInputKeys, MouseReleaseTable) {
    struct Case {
        int32_t binding;
        bool releaseMiddle;
        uint32_t modifiers;
        bool middle, back, forward;
        bool releases;
    } cases[] = {
        {CTRL | 0x43, true, 0, true, false, false, true},    // middle click with the middle rule
        {CTRL | 0x43, false, 0, true, false, false, false},  // a key binding alone
        {258, false, 0, false, true, false, true},           // back button
        {258, false, MOD_SHIFT, false, true, false, false},  // modifiers must match
        {SHIFT | 259, false, MOD_SHIFT, false, false, true, true},
        {259, false, 0, false, true, false, false},          // the other side button
        {257, false, 0, true, false, false, true},
        {0, false, 0, true, true, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gameMouseReleases(c.binding, c.releaseMiddle, c.modifiers, c.middle, c.back, c.forward), c.releases)
            << "binding " << c.binding;
}

TEST(GameInputMotion, SlowMotionAccumulatesAndScalesToTheGameFrame) {
    // A 4:3 box 640 wide: 320 / 640 = half a unit per pixel.
    EXPECT_FLOAT_EQ(gameMotionScale(640, 0, 0, 0), 0.5f);
    // A Windows picture 640 wide in a 1280 box: 320 * 640 / (1280 * 720).
    EXPECT_FLOAT_EQ(gameMotionScale(1280, 640, 480, 640), 320.0f * 640 / (1280.0f * 720));
    float rx = 0, ry = 0;
    int ix = 9, iy = 9, sentX = 0;
    for (int frame = 0; frame < 3; frame++) {
        gameMotionStep(&rx, &ry, 0.6f, -0.6f, 1.0f, &ix, &iy);
        sentX += ix;
        if (frame == 0) EXPECT_EQ(ix, 0) << "less than a unit waits";
    }
    EXPECT_EQ(sentX, 1);
    EXPECT_EQ(iy, 0);  // -1.8 truncates toward zero to -1 on the second frame, -0.8 stays
    EXPECT_NEAR(rx, 0.8f, 1e-5);
    EXPECT_NEAR(ry, -0.8f, 1e-5);
}

TEST(GameInputHint, TextFromTheBinding) {
    char text[GAME_HINT_TEXT_MAX];
    ASSERT_TRUE(gameHintText(CTRL | 0x43, true, text, sizeof text));
    EXPECT_STREQ(text, "Keskipainike vapauttaa hiiren");
    ASSERT_TRUE(gameHintText(257, false, text, sizeof text));
    EXPECT_STREQ(text, "Keskipainike vapauttaa hiiren");
    ASSERT_TRUE(gameHintText(CTRL | 0x43, false, text, sizeof text));
    EXPECT_NE(strstr(text, "vapauttaa hiiren"), nullptr);
    EXPECT_NE(strstr(text, "F10"), nullptr) << text;
    EXPECT_FALSE(gameHintText(0, false, text, sizeof text));
}

// ---- the guest's packets ----

struct Sent {
    std::vector<std::vector<uint8_t>> packets;
};

void record(void* user, const uint8_t* packet, size_t length) {
    static_cast<Sent*>(user)->packets.emplace_back(packet, packet + length);
}

uint32_t sequenceOf(const std::vector<uint8_t>& p) {
    return (uint32_t)p[1] | (uint32_t)p[2] << 8 | (uint32_t)p[3] << 16 | (uint32_t)p[4] << 24;
}

struct GuestFixture {
    std::mutex lock;
    Sent sent;
    GuestInput guest = {};
    GuestFixture() {
        guest.lock = &lock;
        guest.state = GUEST_CONNECTED;
        guest.send = record;
        guest.user = &sent;
    }
};

TEST(GameInputGuest, KeyPressSendsTwoStatesWithConsecutiveSequences) {
    GuestFixture f;
    guestKeySend(&f.guest, 0x04, true);  // A
    ASSERT_EQ(f.sent.packets.size(), 2u);
    for (const auto& p : f.sent.packets) {
        ASSERT_EQ(p.size(), GUEST_KEY_PACKET);
        EXPECT_EQ(p[0], GUEST_KIND_KEYS);
        EXPECT_EQ(p[5 + 0], 1u << 4);  // usage 4: byte 0, bit 4
    }
    EXPECT_EQ(sequenceOf(f.sent.packets[1]), sequenceOf(f.sent.packets[0]) + 1);
    guestKeySend(&f.guest, 0x04, true);  // no change: nothing sent
    EXPECT_EQ(f.sent.packets.size(), 2u);
    guestKeySend(&f.guest, 0x04, false);
    ASSERT_EQ(f.sent.packets.size(), 4u);
    EXPECT_EQ(f.sent.packets[3][5], 0);
    EXPECT_EQ(sequenceOf(f.sent.packets[2]), sequenceOf(f.sent.packets[1]) + 1);
}

TEST(GameInputGuest, MouseChangeSendsTwoIdenticalPacketsWithTheWheelClamped) {
    GuestFixture f;
    guestMouseSend(&f.guest, 3, -2, 1, 20);
    ASSERT_EQ(f.sent.packets.size(), 2u);
    EXPECT_EQ(f.sent.packets[0], f.sent.packets[1]);
    const auto& p = f.sent.packets[0];
    ASSERT_EQ(p.size(), GUEST_MOUSE_PACKET);
    EXPECT_EQ(p[0], GUEST_KIND_MOUSE);
    EXPECT_EQ((int16_t)(p[5] | p[6] << 8), 3);
    EXPECT_EQ((int16_t)(p[7] | p[8] << 8), -2);
    EXPECT_EQ(p[9], 1);
    EXPECT_EQ((int8_t)p[10], 8);
    guestMouseSend(&f.guest, 0, 0, 1, -30);
    EXPECT_EQ((int8_t)f.sent.packets.back()[10], -8);
    EXPECT_EQ((int16_t)(f.sent.packets.back()[5] | f.sent.packets.back()[6] << 8), 3) << "totals run on";
    size_t before = f.sent.packets.size();
    guestMouseSend(&f.guest, 0, 0, 1, 0);  // nothing changed
    EXPECT_EQ(f.sent.packets.size(), before);
    guestMouseRelease(&f.guest);  // buttons let go once
    ASSERT_EQ(f.sent.packets.size(), before + 2);
    EXPECT_EQ(f.sent.packets.back()[9], 0);
    guestMouseRelease(&f.guest);
    EXPECT_EQ(f.sent.packets.size(), before + 2);
}

TEST(GameInputGuest, TotalsWrapAtSixteenBits) {
    GuestFixture f;
    f.guest.totalX = 65535;
    guestMouseSend(&f.guest, 2, 0, 0, 0);
    const auto& p = f.sent.packets.back();
    EXPECT_EQ(p[5] | p[6] << 8, 1);
}

// ---- the pass on a window: lock, suppressed click, release ----

struct InputWindow {
    uitest::Harness h{800, 600};
    GuestFixture f;
    InputWindow() {
        memset(&g_gameWindow, 0, sizeof g_gameWindow);
        g_gameWindow.window = h.ctx;
        g_gameWindow.guestInput = &f.guest;
        g_prefs.releaseBinding = CTRL | 0x43;
        g_prefs.shotBinding = 0x45;
        g_prefs.releaseMiddle = 1;
    }
    ~InputWindow() {
        memset(&g_gameWindow, 0, sizeof g_gameWindow);
        testPlatformSetLockMode(TEST_LOCK_GRANT);
    }
    void pass() {
        h.frame([](UiContext* ctx) { playInput(ctx); });
    }
    uint8_t lastButtons() { return f.sent.packets.empty() ? 0 : f.sent.packets.back()[9]; }
    int16_t totalX() {
        if (f.sent.packets.empty()) return 0;
        const auto& p = f.sent.packets.back();
        return (int16_t)(p[5] | p[6] << 8);
    }
};

// The log of one test, written to its own state folder.
struct LogRecord {
    TempDir dir;
    LogRecord() { logOpen(dir.path.c_str(), LOG_INFO); }
    ~LogRecord() { logClose(); }
    int count(const std::string& text) {
        std::string log = readFile(dir.file("bin/log.txt"));
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }
};

TEST(GameInputLock, TheLockingClickStaysOutOfTheGameUntilReleased) {
    InputWindow w;
    // 800 x 600: the 4:3 box is the whole view. A click outside: none here,
    // so press in the middle.
    w.h.motion(400, 300);
    w.h.button(PLATFORM_EVENT_BUTTON_DOWN, 1);
    w.pass();
    ASSERT_EQ(g_gameWindow.locked, 1);
    EXPECT_EQ(g_gameWindow.suppressed, 1u);
    EXPECT_EQ(w.lastButtons(), 0) << "the locking click reached the game";
    w.h.win->relativeDx = 10;
    w.pass();
    EXPECT_EQ(w.lastButtons(), 0);
    w.h.button(PLATFORM_EVENT_BUTTON_UP, 1);
    w.pass();
    EXPECT_EQ(g_gameWindow.suppressed, 0u);
    w.h.button(PLATFORM_EVENT_BUTTON_DOWN, 1);
    w.pass();
    EXPECT_EQ(w.lastButtons(), 1) << "a later click goes to the game";
}

// The desktop takes the request and grants it later (or never): until it
// does, nothing is logged as locked, and the game follows the pointer over
// the picture as it does without a lock.
TEST(GameInputLock, ALockCountsOnlyOnceTheWindowSystemGrantsIt) {
    LogRecord log;
    InputWindow w;
    testPlatformSetLockMode(TEST_LOCK_WAIT);
    // 800 x 600: the 4:3 box is the whole view, 320 / 800 = 0.4 units a pixel.
    w.h.motion(400, 300);
    w.pass();
    w.h.button(PLATFORM_EVENT_BUTTON_DOWN, 1);
    w.pass();
    EXPECT_EQ(g_gameWindow.locked, 1) << "the request was taken";
    EXPECT_EQ(log.count("pointer is locked"), 0) << "logged as locked before the window system said so";
    w.h.button(PLATFORM_EVENT_BUTTON_UP, 1);
    w.pass();
    w.h.win->relativeDx = 50;  // not the game's while the lock is not there
    w.h.motion(500, 300);
    w.pass();
    EXPECT_EQ(w.totalX(), 40) << "the game got no pointer while the lock was pending";
    EXPECT_EQ(w.lastButtons(), 0) << "the locking click reached the game";
    EXPECT_EQ(log.count("pointer is locked"), 0);

    testPlatformGrantLock(w.h.win);
    w.pass();
    EXPECT_EQ(log.count("play: the pointer is locked to the game window"), 1);
    EXPECT_NE(g_gameWindow.hintDeadlineNs, 0u);
    w.h.win->relativeDx = 10;
    w.pass();
    EXPECT_EQ(w.totalX(), 44) << "relative motion once locked";
    w.h.motion(700, 300);  // the pointer's own position no longer counts
    w.pass();
    w.pass();
    EXPECT_EQ(w.totalX(), 44);
    EXPECT_EQ(log.count("play: the pointer is locked to the game window"), 1);
}

// A refused lock warns once for the click, not once a frame while the button
// is held, and the pointer still reaches the game.
TEST(GameInputLock, ARefusedLockWarnsOncePerClickAndThePointerStillMoves) {
    LogRecord log;
    InputWindow w;
    testPlatformSetLockMode(TEST_LOCK_REFUSE);
    w.h.motion(400, 300);
    w.pass();
    w.h.button(PLATFORM_EVENT_BUTTON_DOWN, 1);
    for (int frame = 0; frame < 3; frame++) w.pass();
    EXPECT_EQ(g_gameWindow.locked, 0);
    EXPECT_EQ(log.count("could not be locked"), 1);
    w.h.button(PLATFORM_EVENT_BUTTON_UP, 1);
    w.pass();
    w.h.motion(420, 310);
    w.pass();
    EXPECT_EQ(w.totalX(), 8);
    EXPECT_EQ(w.lastButtons(), 0);
    // Off the picture and back: the way back in is not a jump.
    w.h.motion(900, 310);
    w.pass();
    w.h.motion(410, 310);
    w.pass();
    EXPECT_EQ(w.totalX(), 8);
    w.h.button(PLATFORM_EVENT_BUTTON_DOWN, 1);
    w.pass();
    EXPECT_EQ(log.count("could not be locked"), 2);
    EXPECT_EQ(log.count("pointer is locked"), 0);
}

TEST(GameInputLock, MiddleClickReleasesAndIsNotPassedOn) {
    InputWindow w;
    w.h.motion(400, 300);
    w.h.button(PLATFORM_EVENT_BUTTON_DOWN, 1);
    w.pass();
    w.h.button(PLATFORM_EVENT_BUTTON_UP, 1);
    w.pass();
    ASSERT_EQ(g_gameWindow.locked, 1);
    size_t before = w.f.sent.packets.size();
    w.h.button(PLATFORM_EVENT_BUTTON_DOWN, 2);
    w.pass();
    EXPECT_EQ(g_gameWindow.locked, 0);
    for (size_t i = before; i < w.f.sent.packets.size(); i++)
        EXPECT_EQ(w.f.sent.packets[i][9] & 4, 0) << "the releasing middle click reached the game";
}

TEST(GameInputLock, ReleaseKeyOnlyWhileLockedAndNeverPassedOn) {
    InputWindow w;
    w.h.motion(400, 300);
    w.h.button(PLATFORM_EVENT_BUTTON_DOWN, 1);
    w.pass();
    w.h.button(PLATFORM_EVENT_BUTTON_UP, 1);
    w.pass();
    ASSERT_EQ(g_gameWindow.locked, 1);
    size_t before = w.f.sent.packets.size();
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_KEY_DOWN;
    e.key = KEY_F1 + 9;
    e.hidUsage = 0x43;
    e.modifiers = MOD_CTRL;
    w.h.push(e);
    w.pass();
    EXPECT_EQ(g_gameWindow.locked, 0);
    for (size_t i = before; i < w.f.sent.packets.size(); i++)
        EXPECT_NE(w.f.sent.packets[i][0], GUEST_KIND_KEYS) << "the release key reached the game";
}

// The player's state store, opened in a folder of the test's own.
struct ReleaseCount {
    TempDir dir;
    StateStore* store = nullptr;
    ReleaseCount() {
        store = stateOpenAt(64, dir.file("state.toml").c_str());
        g_stateStore = store;
    }
    ~ReleaseCount() {
        g_stateStore = nullptr;
        if (store) stateClose(store);
    }
    int releases() { return store ? stateGetInt(store, "play.releases", 0) : -1; }
};

// A lock the window system took the request for but never granted holds no
// pointer: the release binding and the middle click withdraw the request,
// and nothing is logged or counted as released. A granted lock is.
TEST(GameInputLock, OnlyAGrantedLockIsReleasedLoggedAndCounted) {
    LogRecord log;
    ReleaseCount count;
    ASSERT_NE(count.store, nullptr);
    InputWindow w;
    testPlatformSetLockMode(TEST_LOCK_WAIT);
    auto ask = [&] {
        w.h.motion(400, 300);
        w.h.button(PLATFORM_EVENT_BUTTON_DOWN, 1);
        w.pass();
        w.h.button(PLATFORM_EVENT_BUTTON_UP, 1);
        w.pass();
    };
    auto releaseKey = [&] {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_KEY_DOWN;
        e.key = KEY_F1 + 9;
        e.hidUsage = 0x43;
        e.modifiers = MOD_CTRL;
        w.h.push(e);
        w.pass();
        e.type = PLATFORM_EVENT_KEY_UP;
        w.h.push(e);
        w.pass();
    };
    auto middleClick = [&] {
        w.h.button(PLATFORM_EVENT_BUTTON_DOWN, 2);
        w.pass();
        w.h.button(PLATFORM_EVENT_BUTTON_UP, 2);
        w.pass();
    };
    struct Way {
        const char* what;
        std::function<void()> release;
    } ways[] = {{"release key", releaseKey}, {"middle click", middleClick}};
    for (const Way& way : ways) {
        ask();
        ASSERT_EQ(g_gameWindow.locked, 1) << way.what;
        ASSERT_EQ(g_gameWindow.lockActive, 0) << way.what;
        way.release();
        EXPECT_EQ(g_gameWindow.locked, 0) << way.what << ": the request stays";
        EXPECT_EQ(log.count("pointer is released"), 0) << way.what << ": a pointer never held was released";
        EXPECT_EQ(count.releases(), 0) << way.what;
    }
    for (const Way& way : ways) {
        ask();
        testPlatformGrantLock(w.h.win);
        w.pass();
        ASSERT_EQ(g_gameWindow.lockActive, 1) << way.what;
        way.release();
        EXPECT_EQ(g_gameWindow.locked, 0) << way.what;
        EXPECT_EQ(g_gameWindow.lockActive, 0) << way.what;
        EXPECT_EQ(w.h.win->pointerLocked, 0) << way.what;
    }
    EXPECT_EQ(log.count("play: the pointer is released"), 2);
    EXPECT_EQ(count.releases(), 2);
}

}  // namespace
