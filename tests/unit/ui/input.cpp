// Event intake, pacing and the per-frame input state on the headless layer.
#include <gtest/gtest.h>

#include <string>

#include "platform_test.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

TEST(UiFrame, IntervalFollowsRefreshRate) {
    struct Case {
        int hz;
        int64_t interval;
    } cases[] = {{0, 16666666}, {15, 16666666}, {60, 16666666}, {144, 6944444}};
    for (const Case& c : cases) {
        uitest::g_now = 1;
        clockSetOverride(uitest::fakeNow);
        WindowDesc d = {};
        d.width = 100;
        d.height = 100;
        PlatformWindow* w = createWindowImpl(&d);
        w->refreshRate = c.hz;
        UiContext* ctx = contextInitWindow(w, 100, 100, nullptr);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->frameInterval, c.interval) << c.hz;
        contextFree(ctx);
        clockSetOverride(nullptr);
    }
}

TEST(UiFrame, DtIsClamped) {
    Harness h;
    ASSERT_NE(h.ctx, nullptr);
    h.advanceMs(5000);
    contextRequestRedraw(h.ctx);
    ASSERT_EQ(contextBegin(h.ctx), 1);
    EXPECT_FLOAT_EQ(contextDt(h.ctx), 0.1f);
    contextFrameEnd(h.ctx);
    // 0.2 ms later, with the deadline passed in the previous frame's base.
    h.advanceMs(0.2);
    h.ctx->deadlineBase -= 100000000;
    contextRequestRedraw(h.ctx);
    ASSERT_EQ(contextBegin(h.ctx), 1);
    EXPECT_FLOAT_EQ(contextDt(h.ctx), 0.001f);
    contextFrameEnd(h.ctx);
}

TEST(UiFrame, PacingBeforeTheDeadline) {
    Harness h;
    for (int i = 0; i < 10 && h.pass(); i++) {
    }
    contextRequestRedraw(h.ctx);
    ASSERT_EQ(h.pass(), 1);  // past the deadline: due, and the pacing base moves
    for (int i = 0; i < CONTEXT_SETTLE_FRAMES; i++) ASSERT_EQ(h.pass(), 1);
    h.advanceMs(1);
    EXPECT_EQ(contextBegin(h.ctx), 0);  // no activity, deadline not reached
    contextRequestRedraw(h.ctx);
    EXPECT_EQ(contextBegin(h.ctx), 1);  // activity: it waits for the deadline, then draws
    contextFrameEnd(h.ctx);
}

// Counted in passes of the loop, not in time: after the settle frames an
// idle window draws nothing however many passes go by, and each of those
// passes waits in the platform's event wait.
TEST(UiFrame, IdleWindowStopsDrawingAfterTheSettleFrames) {
    Harness h;
    int built = 0;
    auto body = [&](UiContext*) { built++; };
    EXPECT_EQ(h.pass(body), 1);  // the first frame
    for (int i = 0; i < CONTEXT_SETTLE_FRAMES; i++) EXPECT_EQ(h.pass(body), 1) << i;
    int presented = h.ctx->framesPresented;
    int waits = testPlatformEventWaits();
    for (int i = 0; i < 500; i++) ASSERT_EQ(h.pass(body), 0) << i;
    EXPECT_EQ(built, 1 + CONTEXT_SETTLE_FRAMES);
    EXPECT_EQ(h.ctx->framesPresented, presented);
    EXPECT_EQ(testPlatformEventWaits() - waits, 500);
    // A long stall changes nothing either.
    h.advanceMs(60000);
    EXPECT_EQ(h.pass(body), 0);
    EXPECT_EQ(h.ctx->framesPresented, presented);
}

// Whatever counts as activity gives one frame and the settle frames after
// it, then the window is idle again.
TEST(UiFrame, ActivityGivesAFrameAndItsSettleFrames) {
    const int settled = 1 + CONTEXT_SETTLE_FRAMES;
    struct Case {
        const char* name;
        void (*make)(Harness& h);
        int frames;
    } cases[] = {
        {"motion", [](Harness& h) { h.motion(40, 30); }, settled},
        {"press", [](Harness& h) { h.button(PLATFORM_EVENT_BUTTON_DOWN); }, settled},
        {"key", [](Harness& h) { h.key(PLATFORM_EVENT_KEY_DOWN, 'a'); }, settled},
        {"text", [](Harness& h) { h.text("a"); }, settled},
        {"scroll",
         [](Harness& h) {
             PlatformEvent e = {};
             e.type = PLATFORM_EVENT_SCROLL;
             e.scrollY = 1;
             h.push(e);
         },
         settled},
        {"redraw event",
         [](Harness& h) {
             PlatformEvent e = {};
             e.type = PLATFORM_EVENT_REDRAW;
             h.push(e);
         },
         settled},
        // A resize forces two frames of its own before the settle frames.
        {"resize",
         [](Harness& h) {
             PlatformEvent e = {};
             e.type = PLATFORM_EVENT_RESIZE;
             e.width = 640;
             e.height = 480;
             h.push(e);
         },
         2 + settled},
        {"size without an event",
         [](Harness& h) { softBuffersCreate(h.win, 700, 500); },
         settled},
        {"window scale", [](Harness& h) { h.win->scale = 2.0f; }, settled},
        {"scale override", [](Harness& h) { contextSetScale(h.ctx, 2.0f); }, settled},
        {"redraw request", [](Harness& h) { contextRequestRedraw(h.ctx); }, settled},
    };
    for (const Case& c : cases) {
        Harness h;
        for (int i = 0; i < 10 && h.pass(); i++) {
        }
        ASSERT_EQ(h.pass(), 0) << c.name;
        c.make(h);
        int frames = 0;
        for (int i = 0; i < 20; i++) frames += h.pass();
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

// A frame is due again when a window comes back from being suspended,
// however idle it was before.
TEST(UiFrame, SuspendedWindowDrawsOnceItIsShownAgain) {
    Harness h;
    for (int i = 0; i < 10 && h.pass(); i++) {
    }
    h.win->suspended = 1;
    contextRequestRedraw(h.ctx);
    for (int i = 0; i < 10; i++) EXPECT_EQ(h.pass(), 0) << i;
    h.win->suspended = 0;
    EXPECT_EQ(h.pass(), 1);
}

// Everything pending is discarded, and nothing of it is seen by the next
// frame: no press, no key, no text, no motion; keys held are let go.
TEST(UiInput, FlushInputDiscardsWhatIsPending) {
    Harness h;
    h.frame();
    h.key(PLATFORM_EVENT_KEY_DOWN, 'x');
    h.frame();
    ASSERT_EQ(contextKeyDown(h.ctx, 'x'), 1);
    h.motion(100, 80);
    h.button(PLATFORM_EVENT_BUTTON_DOWN, 3);
    h.key(PLATFORM_EVENT_KEY_UP, 'x');
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_TAB);
    h.text("moi");
    float x = contextPointerX(h.ctx);
    contextFlushInput(h.ctx);
    EXPECT_EQ(h.win->eventRead, h.win->eventWrite);
    EXPECT_EQ(contextKeyDown(h.ctx, 'x'), 0);
    h.win->pointerButtons = 0;  // the release went with the discarded events
    int began = h.frame([&](UiContext* ctx) {
        EXPECT_EQ(contextKeyPressed(ctx, KEY_TAB), 0);
        EXPECT_EQ(contextKeyLogCount(ctx), 0);
        EXPECT_EQ(contextTextOpCount(ctx), 0);
        EXPECT_EQ(ctx->typedLength, 0);
        EXPECT_EQ(contextPointerButtons(ctx), 0u);
        EXPECT_EQ(ctx->pressed, 0u);
        EXPECT_FLOAT_EQ(contextPointerX(ctx), x);
        EXPECT_EQ(contextPointerSampleCount(ctx), 0);
    });
    EXPECT_EQ(began, 1);
    // An event held over from a batch goes too: the release after a press.
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame();
    ASSERT_EQ(contextPointerButtons(h.ctx) & 1u, 1u);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.motion(5, 5);
    h.frame();  // the release is handled, the motion after it is held
    ASSERT_GT(h.ctx->heldCount, 0);
    contextFlushInput(h.ctx);
    EXPECT_EQ(h.ctx->heldCount, 0);
    h.frame([&](UiContext* ctx) { EXPECT_EQ(ctx->motionX, 0.0f); });
    contextFlushInput(nullptr);
}

TEST(UiInput, FlushInputReportsAnOverflowOnce) {
    Harness h;
    h.frame();
    StderrCapture cap;
    for (int i = 0; i < 300; i++) h.key(PLATFORM_EVENT_KEY_DOWN, 'a' + i % 20);
    contextFlushInput(h.ctx);
    contextFlushInput(h.ctx);
    std::string err = cap.take();
    const std::string burst = "event queue overflow: 44 events dropped in one burst";
    size_t at = err.find(burst);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find("dropped in one burst", at + burst.size()), std::string::npos) << err;
    EXPECT_EQ(h.win->eventRead, h.win->eventWrite);
    h.frame([&](UiContext* ctx) { EXPECT_EQ(contextKeyLogCount(ctx), 0); });
}

TEST(UiFrame, QuitOnNullAndOnClose) {
    EXPECT_EQ(contextQuitRequested(nullptr), 1);
    EXPECT_EQ(contextBegin(nullptr), 0);
    Harness h;
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_CLOSE;
    h.push(e);
    EXPECT_EQ(h.frame(), 0);
    EXPECT_EQ(contextQuitRequested(h.ctx), 1);
    EXPECT_EQ(h.frame(), 0);
}

TEST(UiFrame, CloseInterceptKeepsRunning) {
    Harness h;
    contextCloseIntercept(h.ctx, 1);
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_CLOSE;
    h.push(e);
    EXPECT_EQ(h.frame(), 1);
    EXPECT_EQ(contextCloseRequested(h.ctx), 1);
    EXPECT_EQ(contextCloseRequested(h.ctx), 0);
    EXPECT_EQ(contextQuitRequested(h.ctx), 0);
}

// Two left presses: (gap in ms, distance in logical units) -> double click.
TEST(UiInput, DoubleClickRules) {
    struct Case {
        double gapMs;
        int dx;
        int expect;
    } cases[] = {{299, 4, 1}, {300, 4, 0}, {299, 6, 0}, {100, 0, 1}};
    for (const Case& c : cases) {
        Harness h;
        h.motion(100, 100);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.frame();
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame();
        // the whole gap between the two presses is c.gapMs
        h.motion(100 + c.dx, 100);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.advanceMs(c.gapMs - 34);
        int dbl = -1;
        h.frame([&](UiContext* ctx) { dbl = ctx->doubleClick; });
        EXPECT_EQ(dbl, c.expect) << c.gapMs << " ms, " << c.dx << " units";
    }
}

TEST(UiInput, ThirdPressAfterDoubleClickStartsOver) {
    Harness h;
    int dbl[3] = {};
    for (int i = 0; i < 3; i++) {
        h.motion(50, 50);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.frame([&](UiContext* ctx) { dbl[i] = ctx->doubleClick; });
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame();
    }
    EXPECT_EQ(dbl[0], 0);
    EXPECT_EQ(dbl[1], 1);
    EXPECT_EQ(dbl[2], 0);
}

TEST(UiInput, DragBetweenPressesCancelsDoubleClick) {
    Harness h;
    h.ctx->globals->drag_threshold = 3;
    h.motion(50, 50);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame();
    h.motion(54, 50);  // 4 units while held
    h.frame();
    h.motion(50, 50);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame();
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    int dbl = -1;
    h.frame([&](UiContext* ctx) { dbl = ctx->doubleClick; });
    EXPECT_EQ(dbl, 0);
}

TEST(UiInput, PressAndReleaseInOneBatchTakeTwoFrames) {
    Harness h;
    h.motion(10, 10);
    h.frame();
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.motion(30, 30);
    uint32_t pressed = 0, held = 0, released = 0;
    float px = 0;
    h.frame([&](UiContext* ctx) {
        pressed = ctx->pressed;
        held = ctx->buttons;
        released = ctx->released;
        px = ctx->pointerX;
    });
    EXPECT_EQ(pressed & 1u, 1u);
    EXPECT_EQ(held & 1u, 1u);
    EXPECT_EQ(released, 0u);
    EXPECT_FLOAT_EQ(px, 10);  // the motion after the press waits as well
    h.frame([&](UiContext* ctx) {
        pressed = ctx->pressed;
        held = ctx->buttons;
        released = ctx->released;
        px = ctx->pointerX;
    });
    EXPECT_EQ(pressed, 0u);
    EXPECT_EQ(held & 1u, 0u);
    EXPECT_EQ(released & 1u, 1u);
    EXPECT_FLOAT_EQ(px, 10);  // the motion came after the release
    h.frame([&](UiContext* ctx) { px = ctx->pointerX; });
    EXPECT_FLOAT_EQ(px, 30);
}

TEST(UiInput, KeyPressAndReleaseInOneBatchOneFrame) {
    Harness h;
    h.key(PLATFORM_EVENT_KEY_DOWN, 'q');
    h.key(PLATFORM_EVENT_KEY_UP, 'q');
    int p = 0, r = 0, d = 1, logged = 0;
    h.frame([&](UiContext* ctx) {
        p = contextKeyPressed(ctx, 'q');
        r = contextKeyReleased(ctx, 'q');
        d = contextKeyDown(ctx, 'q');
        logged = contextKeyLogCount(ctx);
    });
    EXPECT_EQ(p, 1);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(logged, 2);
}

TEST(UiInput, TextOpOverflowWarnsOnce) {
    Harness h;
    std::string chunk(30, 'x');
    for (int i = 0; i < 40; i++) h.text(chunk.c_str());
    StderrCapture cap;
    int ops = 0, overflow = 0, fill = 0;
    h.frame([&](UiContext* ctx) {
        ops = contextTextOpCount(ctx);
        overflow = ctx->textOverflow;
        fill = ctx->textStoreFill;
    });
    std::string err = cap.take();
    // 31 bytes per op: 33 would fit the store, the 32-op limit stops at 32.
    EXPECT_EQ(ops, 32);
    EXPECT_EQ(overflow, 8);
    EXPECT_LE(fill, 1024);
    size_t first = err.find("text input overflow in one frame, dropping events");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(err.find("text input overflow", first + 1), std::string::npos);
}

TEST(UiInput, TypedTextKeepsWhatFits) {
    Harness h;
    std::string a(200, 'a'), b(100, 'b');
    contextBegin(h.ctx);
    contextPushTextOp(h.ctx, 12, a.c_str());
    contextPushTextOp(h.ctx, 12, b.c_str());
    // each op is cut to 63 bytes, so both fit the 255-byte typed text
    EXPECT_EQ(h.ctx->typedLength, 126);
    char out[300];
    EXPECT_EQ(contextTypedText(h.ctx, out, sizeof out), 126);
    EXPECT_EQ(contextTypedText(h.ctx, out, sizeof out), 0);
    contextFrameEnd(h.ctx);
}

TEST(UiInput, KeyLogDropsOldest) {
    Harness h;
    for (int i = 0; i < 70; i++) h.key(PLATFORM_EVENT_KEY_DOWN, 'a' + (i % 26));
    int count = 0, dropped = 0;
    uint32_t firstKey = 0;
    h.frame([&](UiContext* ctx) {
        count = contextKeyLogCount(ctx);
        dropped = contextKeyLogDropped(ctx);
        firstKey = contextKeyLogEntry(ctx, 0)->keyCode;
    });
    EXPECT_EQ(count, 64);
    EXPECT_EQ(dropped, 6);
    EXPECT_EQ(firstKey, (uint32_t)('a' + 6));
}

TEST(UiInput, ReleaseOutsideEveryWindowIsReleased) {
    Harness h;
    h.motion(5, 5);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame();
    uint32_t held = 1;
    // The release happened outside: no event, and the platform reports no
    // button held anywhere.
    h.win->pointerButtons = 0;
    contextRequestRedraw(h.ctx);
    h.frame([&](UiContext* ctx) { held = ctx->buttons; });
    EXPECT_EQ(held & 1u, 0u);
}

TEST(UiInput, ScrollSampleSameValueOnce) {
    ScrollState s = {};
    scrollSamplePush(&s, 3.0f);
    scrollSamplePush(&s, 3.0f);
    EXPECT_EQ(s.sampleCount, 1);
    scrollSamplePush(&s, 4.0f);
    EXPECT_EQ(s.sampleCount, 2);
    EXPECT_EQ(s.sampleHead, 2);
}

TEST(UiInput, EaseOutCubic) {
    EXPECT_EQ(easeOutCubic(-1), 0);
    EXPECT_EQ(easeOutCubic(2), 1);
    EXPECT_FLOAT_EQ(easeOutCubic(0.5f), 0.875f);
}

TEST(UiInput, ScaledPointerIsLogical) {
    Harness h(800, 600, 2.0f);
    h.motion(100, 60);
    float x = 0, y = 0;
    h.frame([&](UiContext* ctx) {
        x = contextPointerX(ctx);
        y = contextPointerY(ctx);
    });
    EXPECT_FLOAT_EQ(x, 50);
    EXPECT_FLOAT_EQ(y, 30);
}

// The form-factor preview plays a finger with the mouse.
TEST(UiPreview, TouchEmulation) {
    formFactorReset();
    setenv("TLV_FORM_FACTOR", "phone", 1);
    {
        Harness h(412, 915, 1.0f);
        ASSERT_EQ(contextFormFactorPreview(h.ctx), 1);
        h.ctx->globals->hit_slop = 0;
        int hovered = 1;
        auto build = [&](UiContext* ctx) { hovered = controlHit(ctx, 5, 0, 100, 400, 100); };
        h.motion(50, 150);  // no button: ignored
        h.frame(build);
        h.frame(build);
        EXPECT_EQ(hovered, 0);
        EXPECT_LT(contextPointerX(h.ctx), -1000);
        // a left press lands where it goes down, as a touch
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_BUTTON_DOWN;
        e.button = 1;
        e.x = 60;
        e.y = 160;
        h.push(e);
        h.win->pointerButtons = 1;
        h.frame(build);
        EXPECT_FLOAT_EQ(contextPointerX(h.ctx), 60 / contextScale(h.ctx));  // touch_scale applies
        EXPECT_EQ(contextIsTouch(h.ctx), 1);
        EXPECT_EQ(h.ctx->pressed & 1u, 1u);
        // a right click does nothing
        e.type = PLATFORM_EVENT_BUTTON_UP;
        h.push(e);
        h.win->pointerButtons = 0;
        h.frame(build);
        e.type = PLATFORM_EVENT_BUTTON_DOWN;
        e.button = 3;
        h.push(e);
        uint32_t pressed = 1;
        h.frame([&](UiContext* ctx) { pressed = ctx->pressed; });
        EXPECT_EQ(pressed, 0u);
    }
    unsetenv("TLV_FORM_FACTOR");
    formFactorReset();
}

TEST(UiInput, LongPressFiresOnceAndCancelsTheClick) {
    Harness h;
    h.ctx->globals->hit_slop = 0;
    int fired = 0, clicked = 0;
    auto build = [&](UiContext* ctx) {
        ctx->pointerKind = 3;
        int hov = controlHit(ctx, 9, 0, 0, 100, 100);
        fired += contextLongPress(ctx, 9);
        if (hov && contextActiveId(ctx) == 9 && (controlReleased(ctx, 9) & 1u)) clicked++;
    };
    h.motion(50, 50);
    h.frame(build);
    h.frame(build);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(build);
    for (int i = 0; i < 30; i++) h.frame(build);  // 510 ms held still
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(build);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clicked, 0);
}
