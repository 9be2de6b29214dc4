// Frames asked for by time: a window that only waits for a time (a focused
// text box's caret) draws one frame at that time and its settle frames, and
// its idle passes wait in the event wait no longer than until then. Counted
// in frames and passes on a simulated clock, never timed.
#include <gtest/gtest.h>

#include <vector>

#include "controls/textbox.h"
#include "platform_test.h"
#include "ui/context.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

constexpr uint64_t MS = 1000000ull;
constexpr int FRAME_MS = 17;
constexpr int MAX_PASSES = 100000;

struct Wait {
    uint64_t at;  // simulated clock when the wait began
    int ms;       // its time limit
};
std::vector<Wait> g_waits;

// A wait that nothing ends early: the simulated clock moves by its limit.
void waitRunsOut(int ms) {
    g_waits.push_back({uitest::g_now, ms});
    uitest::g_now += (uint64_t)ms * MS;
}

// A window loop on the simulated clock: a frame takes FRAME_MS, a pass
// without one takes as long as its event wait was allowed to.
struct SimLoop : Harness {
    std::vector<uint64_t> frames;  // clock of each frame drawn
    int passes = 0;
    SimLoop() {
        g_waits.clear();
        testPlatformOnEventWait(waitRunsOut);
    }
    ~SimLoop() {
        testPlatformOnEventWait(nullptr);
        contextControlsFree(ctx);
    }
    template <typename F>
    void runUntil(uint64_t end, F body) {
        for (int i = 0; i < MAX_PASSES && uitest::g_now < end; i++) {
            passes++;
            uint64_t before = uitest::g_now;
            if (contextBegin(ctx)) {
                frames.push_back(uitest::g_now);
                body(ctx);
                contextFrameEnd(ctx);
                advanceMs(FRAME_MS);
            }
            // A pass that neither drew nor waited would spin: never here.
            ASSERT_GT(uitest::g_now, before) << "pass " << passes;
        }
        ASSERT_GE(uitest::g_now, end) << "the loop did not reach the end in " << MAX_PASSES << " passes";
    }
    void runUntil(uint64_t end) {
        runUntil(end, [](UiContext*) {});
    }
    // Frames drawn at or after t.
    std::vector<uint64_t> framesFrom(uint64_t t) const {
        std::vector<uint64_t> out;
        for (uint64_t f : frames)
            if (f >= t) out.push_back(f);
        return out;
    }
};

// The frame at t and its settle frames, one frame time apart.
void expectFrameAndSettle(std::vector<uint64_t>* want, uint64_t t) {
    for (int k = 0; k <= CONTEXT_SETTLE_FRAMES; k++) want->push_back(t + (uint64_t)k * FRAME_MS * MS);
}

}  // namespace

// Over N simulated seconds a focused, blinking text box draws exactly one
// frame at each caret toggle (with its settle frames) and nothing else; the
// caret is shown and hidden in turn; no event wait runs past a toggle, and
// the pass before each toggle waits exactly until it.
TEST(UiRedrawAt, FocusedTextBoxDrawsOneFramePerCaretToggle) {
    constexpr int SECONDS = 4;
    constexpr uint64_t PERIOD = 500 * MS;
    SimLoop h;
    h.ctx->globals->caret_blink_rate = 0.5f;
    TextBoxState box = {};
    char buf[64] = "salasana";
    bool focus = true;
    std::vector<int32_t> draws;
    auto body = [&](UiContext* c) {
        if (focus) focusSetState(c, &box);
        focus = false;
        contextSetCursorX(c, 10);
        contextSetCursorY(c, 10);
        textboxEdit(c, &box, buf, sizeof buf, 200);
        draws.push_back(contextDrawCount(c));
    };
    // The first frames and the focus settle within one period.
    uint64_t start = uitest::g_now;
    h.runUntil(start + PERIOD / 2, body);
    ASSERT_TRUE(focusIs(h.ctx, idFromPointer(&box)));
    uint64_t edit = (uint64_t)box.lastEditNs;
    ASSERT_GE(edit, start);
    ASSERT_LT(edit, start + PERIOD / 2);
    size_t before = h.frames.size();
    uint64_t end = edit + SECONDS * 1000 * MS + PERIOD / 2;
    h.runUntil(end, body);

    std::vector<uint64_t> want, toggles;
    for (uint64_t t = edit + PERIOD; t < end; t += PERIOD) {
        toggles.push_back(t);
        expectFrameAndSettle(&want, t);
    }
    ASSERT_EQ(toggles.size(), (size_t)2 * SECONDS);
    EXPECT_EQ(h.framesFrom(edit + PERIOD), want);
    // Nothing between the focus frames and the first toggle.
    EXPECT_EQ(h.frames.size() - before, want.size());
    // Shown and hidden in turn: the toggle frames alternate in what they
    // draw, and the settle frames draw what their toggle frame drew.
    std::vector<int32_t> tail(draws.end() - (long)want.size(), draws.end());
    for (size_t k = 0; k < toggles.size(); k++) {
        size_t at = k * (1 + CONTEXT_SETTLE_FRAMES);
        for (int s = 1; s <= CONTEXT_SETTLE_FRAMES; s++) EXPECT_EQ(tail[at + s], tail[at]) << k;
        if (k > 0) {
            EXPECT_NE(tail[at], tail[at - 1 - CONTEXT_SETTLE_FRAMES]) << k;
        }
    }
    // No wait ran past a toggle; the last one before each ended on it.
    for (const Wait& w : g_waits) {
        if (w.at < edit) continue;
        uint64_t next = edit + ((w.at - edit) / PERIOD + 1) * PERIOD;
        EXPECT_LE(w.at + (uint64_t)w.ms * MS, next) << "wait at " << (w.at - edit) / MS << " ms";
    }
    for (uint64_t t : toggles) {
        bool endedOnIt = false;
        for (const Wait& w : g_waits)
            if (w.at < t && w.at + (uint64_t)w.ms * MS == t) endedOnIt = true;
        EXPECT_TRUE(endedOnIt) << "toggle at " << (t - edit) / MS << " ms";
    }
}

// The event wait of an idle window is asked to last until the next wake
// time when that comes before its usual limit, and the frame is drawn when
// the wait runs out; a wake time further away leaves the limit alone.
TEST(UiRedrawAt, IdleWaitEndsAtTheWakeTime) {
    SimLoop h;
    h.runUntil(uitest::g_now + 1000 * MS);  // first frames, then quiet
    int usual = testPlatformLastWaitMs();
    ASSERT_GT(usual, 5);
    uint64_t wake = uitest::g_now + 5 * MS;
    contextRequestRedrawAt(h.ctx, wake);
    ASSERT_EQ(contextBegin(h.ctx), 1);
    contextFrameEnd(h.ctx);
    EXPECT_EQ(testPlatformLastWaitMs(), 5);
    EXPECT_EQ(uitest::g_now, wake);
    EXPECT_EQ(h.ctx->wakeNs, 0u);
    h.runUntil(uitest::g_now + 1000 * MS);
    contextRequestRedrawAt(h.ctx, uitest::g_now + 400 * MS);
    testPlatformOnEventWait(nullptr);
    EXPECT_EQ(contextBegin(h.ctx), 0);
    EXPECT_EQ(testPlatformLastWaitMs(), usual);
}

// Of two requests the earlier wins, whichever came first; a time already
// passed gives one frame and its settle frames.
TEST(UiRedrawAt, EarliestRequestWinsAndPastTimesDrawOnce) {
    struct Case {
        const char* name;
        int64_t firstMs, secondMs;  // relative to the request's now
        int64_t frameMs;            // when the frame comes, relative to now
    } cases[] = {
        {"earlier after later", 300, 100, 100},
        {"later after earlier", 100, 300, 100},
        {"the same twice", 200, 200, 200},
        {"one in the past", 300, -1000, 0},
        {"now", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SimLoop h;
        h.runUntil(uitest::g_now + 1000 * MS);
        size_t idle = h.frames.size();
        uint64_t now = uitest::g_now;
        contextRequestRedrawAt(h.ctx, (uint64_t)((int64_t)now + c.firstMs * (int64_t)MS));
        contextRequestRedrawAt(h.ctx, (uint64_t)((int64_t)now + c.secondMs * (int64_t)MS));
        h.runUntil(now + 2000 * MS);
        std::vector<uint64_t> want;
        expectFrameAndSettle(&want, now + (uint64_t)c.frameMs * MS);
        EXPECT_EQ(std::vector<uint64_t>(h.frames.begin() + (long)idle, h.frames.end()), want) << c.name;
        EXPECT_EQ(h.ctx->wakeNs, 0u) << c.name;
    }
    // A time at the clock's very start is as past as any.
    SimLoop h;
    h.runUntil(uitest::g_now + 1000 * MS);
    contextRequestRedrawAt(h.ctx, 0);
    EXPECT_EQ(h.pass(), 1);
    contextRequestRedrawAt(nullptr, 1);
}

// Every window's wake time bounds another window's idle wait; a time that
// another window let pass does not, so a window that this loop does not run
// (a modal one runs alone) never makes the other spin.
TEST(UiRedrawAt, WaitsHonourOtherWindowsWakeTimes) {
    Harness a;
    Harness b;
    Harness* c = new Harness;
    for (int i = 0; i < 10; i++) {
        a.pass();
        b.pass();
        c->pass();
    }
    a.advanceMs(1000);
    ASSERT_EQ(contextBegin(a.ctx), 0);
    int usual = testPlatformLastWaitMs();
    ASSERT_GT(usual, 4);
    contextRequestRedrawAt(b.ctx, uitest::g_now + 4 * MS);
    EXPECT_EQ(contextBegin(a.ctx), 0);
    EXPECT_EQ(testPlatformLastWaitMs(), 4);
    a.advanceMs(10);
    EXPECT_EQ(contextBegin(a.ctx), 0);
    EXPECT_EQ(testPlatformLastWaitMs(), usual);
    // The window it belongs to draws for it.
    EXPECT_EQ(contextBegin(b.ctx), 1);
    contextFrameEnd(b.ctx);
    // A freed window no longer counts.
    a.advanceMs(1000);
    contextRequestRedrawAt(c->ctx, uitest::g_now + 3 * MS);
    EXPECT_EQ(contextBegin(a.ctx), 0);
    EXPECT_EQ(testPlatformLastWaitMs(), 3);
    delete c;
    clockSetOverride(uitest::fakeNow);
    EXPECT_EQ(contextBegin(a.ctx), 0);
    EXPECT_EQ(testPlatformLastWaitMs(), usual);
}
