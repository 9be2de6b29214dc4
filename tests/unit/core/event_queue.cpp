// The per-window event ring: capacity, overflow reporting, order, and the
// redirection of embedded windows' events into the parent's ring.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/platform.h"
#include "test_util.h"

namespace {

// The record is zeroed first, so fields a test does not set have known values.
PlatformEvent keyEvent(uint32_t key) {
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_KEY_DOWN;
    e.key = key;
    return e;
}

int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

// A pop from the empty ring returns 0 and also resets the type in the caller's record, so the last
// key's type does not linger in it.
TEST(EventQueue, DrainsInPushOrder) {
    auto w = std::make_unique<PlatformWindow>();
    for (uint32_t k = 1; k <= 10; k++) {
        PlatformEvent e = keyEvent(k);
        queuePushEvent(w.get(), &e);
    }
    PlatformEvent out;
    for (uint32_t k = 1; k <= 10; k++) {
        ASSERT_EQ(queuePopEvent(w.get(), &out), 1);
        EXPECT_EQ(out.key, k);
    }
    EXPECT_EQ(queuePopEvent(w.get(), &out), 0);
    EXPECT_EQ(out.type, 0u);
}

// 300 pushes into 256 slots lose the 44 oldest, keys 1 to 44, so draining starts at 45. A burst
// logs one line when it begins and one with its total, not one per lost event; the second pop from
// the empty ring must not repeat the total.
TEST(EventQueue, OverflowKeepsNewestAndReportsOncePerBurst) {
    auto w = std::make_unique<PlatformWindow>();
    StderrCapture capture;
    for (uint32_t k = 1; k <= 300; k++) {
        PlatformEvent e = keyEvent(k);
        queuePushEvent(w.get(), &e);
    }
    PlatformEvent out;
    for (uint32_t k = 45; k <= 300; k++) {
        ASSERT_EQ(queuePopEvent(w.get(), &out), 1);
        ASSERT_EQ(out.key, k);
    }
    EXPECT_EQ(queuePopEvent(w.get(), &out), 0);
    EXPECT_EQ(queuePopEvent(w.get(), &out), 0);
    std::string log = capture.take();
    EXPECT_EQ(countOf(log, "event queue overflow (capacity 256), dropping oldest events"), 1);
    EXPECT_EQ(countOf(log, "event queue overflow: 44 events dropped in one burst"), 1);
    // Both messages share this prefix, so a count of two rules out a third line.
    EXPECT_EQ(countOf(log, "event queue overflow"), 2);

    // A second burst is reported afresh.
    StderrCapture again;
    // One push over the capacity, so this burst must report 1 and not carry over the earlier 44.
    for (uint32_t k = 1; k <= 257; k++) {
        PlatformEvent e = keyEvent(k);
        queuePushEvent(w.get(), &e);
    }
    while (queuePopEvent(w.get(), &out)) {
    }
    std::string second = again.take();
    EXPECT_EQ(countOf(second, "dropping oldest events"), 1);
    EXPECT_EQ(countOf(second, "1 events dropped in one burst"), 1);
}

// At most three events wait at a time, so nothing is dropped although 1,000 pushes go round the
// 256 slots several times. At k = 6 the drain yields 4, 5 and 6 and leaves expect at 7, which is k
// + 1. Key 1000 is still queued at the end.
TEST(EventQueue, CountsWrapAroundTheSlots) {
    auto w = std::make_unique<PlatformWindow>();
    PlatformEvent out;
    for (uint32_t k = 1; k <= 1000; k++) {
        PlatformEvent e = keyEvent(k);
        queuePushEvent(w.get(), &e);
        if (k % 3 == 0) {
            // Drain fully every third push: order holds across slot reuse.
            uint32_t expect = k - 2;
            while (queuePopEvent(w.get(), &out)) EXPECT_EQ(out.key, expect++);
            EXPECT_EQ(expect, k + 1);
        }
    }
    EXPECT_EQ(w->eventDropped, 0);
}

// Only pointer events are moved into the parent's coordinates. The offset is the embed position
// times the parent's scale, 10 x 2 = 20 and 20 x 2 = 40, so (5, 7) arrives as (25, 47). The other
// types keep x and y, and width and text pass through unchanged for all six.
TEST(EventQueue, EmbeddedWindowEventsMoveToTheParent) {
    auto parent = std::make_unique<PlatformWindow>();
    auto child = std::make_unique<PlatformWindow>();
    parent->scale = 2.0f;
    child->embedParent = parent.get();
    child->embedX = 10;
    child->embedY = 20;
    struct Case {
        uint32_t type;
        int dx, dy;
    } cases[] = {
        {PLATFORM_EVENT_BUTTON_DOWN, 20, 40}, {PLATFORM_EVENT_MOTION, 20, 40}, {PLATFORM_EVENT_SCROLL, 20, 40},
        {PLATFORM_EVENT_KEY_DOWN, 0, 0},      {PLATFORM_EVENT_RESIZE, 0, 0},   {PLATFORM_EVENT_TEXT, 0, 0},
    };
    for (const Case& c : cases) {
        PlatformEvent e = {};
        e.type = c.type;
        e.x = 5;
        e.y = 7;
        e.width = 33;
        snprintf(e.text, sizeof e.text, "x");
        queuePushEvent(child.get(), &e);
    }
    PlatformEvent out;
    EXPECT_EQ(queuePopEvent(child.get(), &out), 0);  // the child has no ring of its own
    for (const Case& c : cases) {
        ASSERT_EQ(queuePopEvent(parent.get(), &out), 1);
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.x, 5 + c.dx);
        EXPECT_EQ(out.y, 7 + c.dy);
        EXPECT_EQ(out.width, 33);
        EXPECT_STREQ(out.text, "x");
    }
}

// Both events are queued before either is popped, yet each shows the scale in force when it was
// pushed, so the shift happens on push. The same record is pushed twice: had the first push
// altered the caller's copy, the second would give 8 instead of 5.
TEST(EventQueue, ParentScaleNearZeroCountsAsOneAndHalvesRoundAway) {
    auto parent = std::make_unique<PlatformWindow>();
    auto child = std::make_unique<PlatformWindow>();
    child->embedParent = parent.get();
    child->embedX = 3;
    child->embedY = -3;
    parent->scale = 0.0f;
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_MOTION;
    queuePushEvent(child.get(), &e);
    parent->scale = 1.5f;  // 3 x 1.5 = 4.5 -> 5, -4.5 -> -5
    queuePushEvent(child.get(), &e);
    PlatformEvent out;
    ASSERT_EQ(queuePopEvent(parent.get(), &out), 1);
    EXPECT_EQ(out.x, 3);
    EXPECT_EQ(out.y, -3);
    ASSERT_EQ(queuePopEvent(parent.get(), &out), 1);
    EXPECT_EQ(out.x, 5);
    EXPECT_EQ(out.y, -5);
}

TEST(EventQueue, AbsentWindowOrRecord) {
    PlatformEvent e = keyEvent(1);
    queuePushEvent(nullptr, &e);
    auto w = std::make_unique<PlatformWindow>();
    queuePushEvent(w.get(), nullptr);
    EXPECT_EQ(queuePopEvent(nullptr, &e), 0);
    EXPECT_EQ(queuePopEvent(w.get(), nullptr), 0);
    // The null record must not advance the write count, or a later pop would hand out a slot that
    // was never filled.
    EXPECT_EQ(w->eventWrite, 0);
}

// Printable ASCII maps to itself, with case kept. Some pairs share one key, such as 0xFFE1 and
// 0xFFE2 on 272. The ends 0xFFBE to 288 and 0xFFC9 to 299 are 11 apart on both sides. 0 means that
// the symbol has no key.
TEST(KeysymToKey, Table) {
    struct Case {
        uint32_t sym, key;
    } cases[] = {{'a', 97},       {'A', 65},       {' ', 32},       {'~', 126},      {0xFF08, 258}, {0xFF09, 259},
                 {0xFF0D, 256},   {0xFF1B, 257},   {0xFF51, 260},   {0xFF53, 261},   {0xFF52, 262}, {0xFF54, 263},
                 {0xFF50, 264},   {0xFF57, 265},   {0xFF55, 266},   {0xFF56, 267},   {0xFFFF, 268}, {0xFF63, 269},
                 {0xFFE1, 272},   {0xFFE2, 272},   {0xFFE3, 273},   {0xFFE4, 273},   {0xFFE9, 274}, {0xFFEA, 274},
                 {0xFFEB, 275},   {0xFFEC, 275},   {0xFFBE, 288},   {0xFFC9, 299},   {0x7F, 0},     {0xFFE5, 0},
                 {0x00E4, 0}};
    for (const Case& c : cases) EXPECT_EQ(keysymToKey(c.sym), c.key) << std::hex << c.sym;
}

}  // namespace
