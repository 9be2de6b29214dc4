// Window manager, message boxes, popups, deferred draws, tooltips, size
// classes, the form-factor preview and frame statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ui/window_mgr.h"
#include "test_util.h"
#include "core/string_util.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "platform_test.h"
#include "ui_harness.h"

using uitest::Harness;

// The app's window table holds 16 slots and the main window takes the first. The test checks that
// a freed slot is reused, that count follows the highest used slot, and that a quit request and
// closing the windows are separate steps.
TEST(WindowMgr, SlotsFillReuseAndShrink) {
    App app = {};
    appOpen(&app, "main", 320, 200);
    ASSERT_EQ(app.count, 1);
    UiContext* kids[16] = {};
    // Fifteen children join the main window in slot 0 and fill slots 1 to 15, so each index in
    // kids matches its index in app.windows.
    for (int i = 1; i < 16; i++) {
        kids[i] = windowOpenChild(&app, app.windows[0], "kid", 100, 100);
        ASSERT_NE(kids[i], nullptr) << i;
    }
    EXPECT_EQ(app.count, 16);
    // With all 16 slots taken, opening returns null, so callers must check the result.
    EXPECT_EQ(windowOpenChild(&app, app.windows[0], "one too many", 100, 100), nullptr);
    // Closing a child in the middle only empties its slot. The next open fills that gap, so a slot
    // index does not name the same window for good.
    windowCloseChild(&app, kids[7]);
    EXPECT_EQ(app.windows[7], nullptr);
    UiContext* again = windowOpenChild(&app, app.windows[0], "again", 100, 100);
    EXPECT_EQ(app.windows[7], again);
    // Closing the highest child shrinks count past free slots below it.
    for (int i = 10; i < 15; i++) windowCloseChild(&app, app.windows[i]);
    windowCloseChild(&app, app.windows[15]);
    // Slots 0 to 9 are still in use, so count lands one past the highest of them. Dropping only
    // the last slot would leave 15.
    EXPECT_EQ(app.count, 10);
    EXPECT_EQ(appRunning(&app), 1);
    // A quit request ends appRunning while ten windows are still open; appCloseAll is what empties
    // the table.
    appRequestQuit(&app);
    EXPECT_EQ(appRunning(&app), 0);
    appCloseAll(&app);
    EXPECT_EQ(app.count, 0);
    EXPECT_EQ(appRunning(&app), 0);
}

TEST(WindowMgr, MainWindowAloneClosesToEmpty) {
    App app = {};
    appOpen(&app, "main", 200, 100);
    windowCloseChild(&app, app.windows[0]);
    // With its last window gone the app stops running, although nobody asked it to quit.
    EXPECT_EQ(app.count, 0);
    EXPECT_EQ(appRunning(&app), 0);
    int other = 0;
    // The pointer really addresses an int, so the call may compare it with the table but must not
    // read a context through it.
    windowCloseChild(&app, (UiContext*)&other);  // not in the table: left alone
}

// The fake clock counts nanoseconds: advance(17) adds 17,000,000 to it.
static void advance(double ms) { uitest::g_now += (uint64_t)(ms * 1e6); }

TEST(MessageBox, SizeLabelsAndAnswers) {
    uitest::g_now = 1000000000ull;
    clockSetOverride(uitest::fakeNow);
    struct Case {
        float scale;
        // The box is 440 by 160 at scale 1, so a parent scale of 1.5 gives 660 by 240. A scale of
        // 0 must fall back to the plain size and not make an empty window.
        int w, h;
    } sizes[] = {{1.5f, 660, 240}, {0, 440, 160}};
    for (const Case& c : sizes) {
        App app = {};
        appOpen(&app, "main", 800, 600);
        contextSetScale(app.windows[0], 1);
        app.windows[0]->uiScale = c.scale;  // as a parent whose scale is not yet known
        MessageBox box = {};
        MessageBoxDesc d = {};
        d.app = &app;
        d.parent = app.windows[0];
        d.title = "Poista";
        d.text = "Poistetaanko peli?";
        ASSERT_EQ(messageBoxOpen(&box, &d), 1);
        EXPECT_EQ(contextPixelWidth(box.context), c.w);
        EXPECT_EQ(contextPixelHeight(box.context), c.h);
        // The description gives no labels, so the box supplies OK and Cancel itself and leaves the
        // middle label empty.
        EXPECT_STREQ(box.okLabel, "OK");
        EXPECT_STREQ(box.cancelLabel, "Cancel");
        EXPECT_STREQ(box.middleLabel, "");
        EXPECT_EQ(messageBoxOpen(&box, &d), 1);  // already open
        messageBoxClose(&box);
        appCloseAll(&app);
    }
    // Answers: Return wins over a click, Escape cancels, a desktop close cancels.
    struct Answer {
        uint32_t key;
        bool close;
        // The expected value is what messageBoxFrame returns: 1 for accepting, 2 for cancelling.
        int32_t expect;
    } answers[] = {{KEY_RETURN, false, 1}, {KEY_ESCAPE, false, 2}, {0, true, 2}};
    for (const Answer& a : answers) {
        App app = {};
        appOpen(&app, "main", 800, 600);
        MessageBox box = {};
        MessageBoxDesc d = {};
        d.app = &app;
        d.parent = app.windows[0];
        ASSERT_EQ(messageBoxOpen(&box, &d), 1);
        // The window is fetched before the frame runs, because an answer clears box.context. The
        // event goes into the box's own queue, not the parent's.
        PlatformWindow* w = contextWindow(box.context);
        PlatformEvent e = {};
        if (a.close) {
            e.type = PLATFORM_EVENT_CLOSE;
        } else {
            e.type = PLATFORM_EVENT_KEY_DOWN;
            e.key = a.key;
        }
        queuePushEvent(w, &e);
        advance(17);
        int32_t got = messageBoxFrame(&box);
        EXPECT_EQ(got, a.expect);
        // An answer closes the box within the same call, so the context is gone and only the main
        // window is counted. No messageBoxClose is needed afterwards.
        EXPECT_EQ(box.context, nullptr);
        EXPECT_EQ(app.count, 1);
        appCloseAll(&app);
    }
    clockSetOverride(nullptr);
}

TEST(MessageBox, NeedsAppAndParent) {
    MessageBox box = {};
    MessageBoxDesc d = {};
    d.title = "x";
    StderrCapture cap;
    EXPECT_EQ(messageBoxOpen(&box, &d), 0);
    EXPECT_NE(cap.take().find("messageBoxOpen: 'x' needs a host App and a parent context"), std::string::npos);
    // The failed open left the box without a context, and a frame on it gives 0, which is neither
    // answer.
    EXPECT_EQ(messageBoxFrame(&box), 0);
}

// The cases fit class limits of 600 and 840 dp with a margin of 8 dp on either side. Coming from
// class 0, 607 stays and 608 moves up; coming from class 1, 593 stays and 591 moves down. A
// previous class of -1 means there is none, so the plain limits apply, and 0 to 2000 dp skips a
// class in one step.
TEST(SizeClass, Hysteresis) {
    struct Case {
        int32_t previous;
        float dp;
        int32_t expect;
    } cases[] = {{0, 607, 0}, {0, 608, 1}, {1, 593, 1}, {1, 591, 0}, {-1, 700, 1},
                 {-1, 599, 0}, {-1, 840, 2}, {2, 833, 2}, {2, 831, 1}, {0, 2000, 2}};
    for (const Case& c : cases) EXPECT_EQ(windowSizeClass(c.previous, c.dp), c.expect) << c.previous << " " << c.dp;
}

TEST(FormFactor, ParsesOncePerProcess) {
    struct Case {
        const char* value;
        // Each side may be 100 to 8000 dp, both ends included. A known name with extra characters
        // or a missing height is refused as a whole.
        int on, w, h;
    } cases[] = {{"phone", 1, 412, 915}, {"tablet", 1, 800, 1280}, {"100x100", 1, 100, 100},
                 {"8000x8000", 1, 8000, 8000}, {"99x500", 0, 0, 0}, {"8001x100", 0, 0, 0},
                 {"phone2", 0, 0, 0}, {"12x", 0, 0, 0}};
    for (const Case& c : cases) {
        // The variable is read once per process, so without this reset every case would see the
        // result of the first.
        formFactorReset();
        setenv("TLV_FORM_FACTOR", c.value, 1);
        StderrCapture cap;
        formFactorLoad();
        std::string err = cap.take();
        int32_t w = 0, h = 0;
        EXPECT_EQ(formFactorActive(&w, &h), c.on) << c.value;
        if (c.on) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        } else {
            EXPECT_NE(err.find("is not phone, tablet or WIDTHxHEIGHT in dp, preview is off"), std::string::npos);
        }
    }
    // Read once: a changed variable is not seen again.
    setenv("TLV_FORM_FACTOR", "phone", 1);
    formFactorLoad();
    // The last case, "12x", left the preview off and "phone" would turn it on, so 0 proves that
    // the second load read nothing. Null is accepted for sizes the caller does not want.
    EXPECT_EQ(formFactorActive(nullptr, nullptr), 0);
    unsetenv("TLV_FORM_FACTOR");
    // Puts the shared state back, so that later tests do not start with a preview.
    formFactorReset();
}

TEST(FormFactor, InsetsPortraitAndLandscape) {
    Harness h(824, 1830, 2.0f);
    int32_t in[5];
    h.ctx->contentScale = 2;
    contextPreviewInsets(h.ctx, in);
    // Insets are in pixels: at scale 2, 116 is 58 dp and 96 is 48 dp.
    EXPECT_EQ(in[1], 116);
    EXPECT_EQ(in[3], 96);
    // Only the pixel size is swapped on the same context, so the insets must be worked out from
    // the current shape on each call.
    h.ctx->pixelWidth = 1830;
    h.ctx->pixelHeight = 824;
    contextPreviewInsets(h.ctx, in);
    EXPECT_EQ(in[1], 60);
    EXPECT_EQ(in[3], 48);
}

TEST(Perf, ReportOnlyAfterResizeSettles) {
    Harness h;
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    EXPECT_EQ(perfReport(h.ctx, out), 0);  // before any resize
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_RESIZE;
    e.width = 640;
    e.height = 480;
    h.push(e);
    h.frame();
    EXPECT_EQ(contextPerfActive(h.ctx), 1);
    EXPECT_EQ(perfReport(h.ctx, out), 0);  // settling
    // The frame that took the resize does not end the settling; these two more do.
    h.frame();
    h.frame();
    EXPECT_EQ(contextResizeSettling(h.ctx), 0);
    EXPECT_EQ(perfReport(h.ctx, out), 1);
    // A resize is reported once: the call before used it up.
    EXPECT_EQ(perfReport(h.ctx, out), 0);
    // The stream's buf and len are only reliable after a flush or close, so closing comes before
    // reading. The buffer then belongs to the caller and must be freed.
    fclose(out);
    std::string text(buf, len);
    free(buf);
    EXPECT_EQ(text.rfind("[PERF] resize ", 0), 0u) << text;
    EXPECT_NE(text.find("  q "), std::string::npos);
}

namespace {
// Shared by the draw callbacks, which each append a letter, so the string records the order of the
// calls.
std::string g_order;
void drawB(UiContext*, void*) { g_order += "B"; }
void drawA(UiContext* ctx, void*) {
    g_order += "A";
    addDeferredDraw(ctx, 1, drawB, nullptr);  // added while the list runs
}
void drawC(UiContext*, void*) { g_order += "C"; }
}  // namespace

TEST(Deferred, RunInOrderIncludingLateAdds) {
    Harness h;
    g_order.clear();
    h.frame([](UiContext* ctx) {
        addDeferredDraw(ctx, 2, drawA, nullptr);
        addDeferredDraw(ctx, 9, drawC, nullptr);  // a layer out of range counts as 0
        contextMeasureBegin(ctx);
        addDeferredDraw(ctx, 0, drawC, nullptr);  // ignored while measuring
        contextMeasureEnd(ctx, nullptr, nullptr);
    });
    // Callbacks run in the order they were added, not sorted by layer: A in layer 2 comes before C
    // in layer 0. B is added by A during the run, so it goes to the end but still runs in this
    // frame. The single C shows that the add made while measuring was dropped.
    EXPECT_EQ(g_order, "ACB");
    h.frame();
    EXPECT_EQ(g_order, "ACB");  // run once
}

TEST(Tooltip, DelayInFrameTime) {
    Harness h;
    h.ctx->globals->tooltip_delay = 0;
    h.ctx->globals->hit_slop = 0;
    int drawnFrames = 0;
    h.motion(10, 10);
    for (int i = 0; i < 6; i++) {
        contextRequestRedraw(h.ctx);
        h.frame([&](UiContext* ctx) {
            controlHit(ctx, 77, 0, 0, 50, 50);
            tooltipSet(ctx, "vihje");
            // A shown tooltip is a deferred draw, and nothing else here adds one, so the count
            // tells whether it is shown in this frame.
            if (ctx->deferredCount) drawnFrames++;
        });
    }
    // 17 ms frames: shown once 0.05 s of frame time were summed.
    EXPECT_GE(drawnFrames, 1);
    // Three frames of 17 ms make 51 ms, so even with a delay setting of 0 the first frames must go
    // without the tooltip.
    EXPECT_LE(drawnFrames, 3);
    // A touch pointer never shows one.
    int touchDrawn = 0;
    for (int i = 0; i < 6; i++) {
        h.frame([&](UiContext* ctx) {
            ctx->pointerKind = 3;
            controlHit(ctx, 77, 0, 0, 50, 50);
            tooltipSet(ctx, "vihje");
            // Summed over all six frames, so a tooltip in any one of them fails the test.
            touchDrawn += ctx->deferredCount;
        });
    }
    EXPECT_EQ(touchDrawn, 0);
}

// A hovered control's tooltip asks for frames only until it is shown: then
// it stays on screen and the window goes idle, pointer resting or not.
TEST(Tooltip, ShownTooltipLetsTheWindowIdle) {
    Harness h;
    h.ctx->globals->tooltip_delay = 0.2f;
    h.ctx->globals->hit_slop = 0;
    int built = 0, shown = 0, lastShown = 0;
    auto body = [&](UiContext* ctx) {
        built++;
        controlHit(ctx, 77, 0, 0, 50, 50);
        tooltipSet(ctx, "vihje");
        // Overwritten on each build, so it ends up describing the last frame built, which is the
        // one left on screen when the window idles.
        lastShown = ctx->deferredCount > 0;
        shown += lastShown;
    };
    h.motion(10, 10);
    int due = 0;
    for (int i = 0; i < 200; i++) due += h.pass(body);
    // 0.2 s of 17 ms frames, the frame that shows it and the settle frames.
    EXPECT_GE(shown, 1);
    EXPECT_EQ(lastShown, 1);  // what stays on screen has the tooltip
    // The delay takes about 12 frames (0.2 s / 17 ms), and the rest of the 40 is room for
    // settling. A tooltip that kept asking for frames would come near 200.
    EXPECT_LT(due, 40);
    // The body runs exactly once in a pass that was due and not at all in an idle one.
    EXPECT_EQ(due, built);
    for (int i = 0; i < 100; i++) EXPECT_EQ(h.pass(body), 0) << i;
}

// The popup's frames run inside its parent's: what reaches the popup's
// surface makes the parent's frame due although the parent itself is idle.
TEST(Popup, EventsOfAnOpenPopupWakeItsIdleParent) {
    Harness h;
    PopupWindow* p = popupWindowGet(h.ctx);
    ASSERT_NE(p, nullptr);
    int popupFrames = 0;
    float popupX = -1;
    // The lambda captures nothing, so its results travel through the data pointer. The pair and
    // both variables must outlive the popup's drawing.
    PopupDrawFn draw = [](UiContext* pc, void* data) {
        auto* seen = (std::pair<int*, float*>*)data;
        (*seen->first)++;
        *seen->second = contextPointerX(pc);
    };
    std::pair<int*, float*> seen(&popupFrames, &popupX);
    popupWindowPlace(p, 10, 10, 100, 20, 120, 200);
    popupWindowSetDraw(p, draw, &seen);
    ASSERT_NE(p->popupContext, nullptr);
    // Runs off the frames that opening causes, stopping at the first idle pass, so that later
    // passes measure one cause at a time.
    for (int i = 0; i < 10 && h.pass(); i++) {
    }
    int before = popupFrames;
    for (int i = 0; i < 20; i++) EXPECT_EQ(h.pass(), 0) << i;
    EXPECT_EQ(popupFrames, before);
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_MOTION;
    e.x = 30;
    e.y = 12;
    // The event is queued on the popup's surface and the parent's queue stays empty. Its position
    // is in the popup's own coordinates, so 30 arrives as 30 although the popup is placed at 10.
    queuePushEvent(p->surface, &e);
    EXPECT_EQ(h.pass(), 1);
    EXPECT_GT(popupFrames, before);
    EXPECT_FLOAT_EQ(popupX, 30);
    // A redraw the popup asked for in its frame is a frame of the parent's.
    contextRequestRedraw(p->popupContext);
    // Lets this request and whatever the motion left behind run out, so that the next one is
    // counted from rest.
    for (int i = 0; i < 10 && h.pass(); i++) {
    }
    before = popupFrames;
    contextRequestRedraw(p->popupContext);
    EXPECT_EQ(h.pass(), 1);
    EXPECT_EQ(popupFrames, before + 1);
    popupWindowClose(p);
}

TEST(Popup, SamePlacementKeepsSurface) {
    Harness h;
    PopupWindow* p = popupWindowGet(h.ctx);
    ASSERT_NE(p, nullptr);
    // A context has one popup, and asking again returns the same object.
    EXPECT_EQ(popupWindowGet(h.ctx), p);
    int owner = 0;
    popupWindowSetDraw(p, nullptr, &owner);
    popupWindowPlace(p, 10, 10, 100, 20, 120, 200);
    ASSERT_EQ(p->shown, 1);
    PlatformWindow* first = p->surface;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(popupWindowOwnedBy(p, &owner), 0);  // a new placement clears the owner
    // The owner is the data pointer given here. Since a new placement clears it, the draw must be
    // set after placing, not before.
    popupWindowSetDraw(p, nullptr, &owner);
    EXPECT_EQ(popupWindowOwnedBy(p, &owner), 1);
    h.frame();
    popupWindowPlace(p, 10, 10, 100, 20, 120, 200);
    EXPECT_EQ(p->surface, first);
    EXPECT_EQ(popupWindowOwnedBy(p, &owner), 1);  // an equal placement keeps it
    // Half a unit more in one value already makes a new placement: the popup stays shown, but its
    // owner has to claim it again.
    popupWindowPlace(p, 10, 10, 100, 20, 120, 200.5f);
    EXPECT_EQ(p->shown, 1);
    EXPECT_EQ(popupWindowOwnedBy(p, &owner), 0);
    h.frame();  // runs the popup's own frame
    popupWindowClose(p);
    // Closing drops the surface but not the PopupWindow itself, which can still be asked whether
    // it was dismissed.
    EXPECT_EQ(p->shown, 0);
    EXPECT_EQ(p->surface, nullptr);
    EXPECT_EQ(popupWindowDismissed(p), 1);
}

TEST(ThemeWatch, RewrittenTwiceReloadsOnce) {
    TempDir dir;
    std::string path = dir.path + "/theme.toml";
    std::string text = readFile(std::string(RUVVA_FIXTURE_DIR) + "/theme/minimal.toml");
    ASSERT_TRUE(writeFile(path, text));
    // Must be set before the harness is made, since its context is expected to be watching the
    // file from the start.
    setenv("TLV_THEME", path.c_str(), 1);
    {
        Harness h;
        ASSERT_NE(h.ctx, nullptr);
        EXPECT_EQ(h.ctx->themeWatch, 1);
        h.frame();  // first poll: unchanged
        ASSERT_TRUE(writeFile(path, text + "\n"));
        // Both writes fall between two polls, so the watcher can only meet the final text and has
        // one change to report.
        ASSERT_TRUE(writeFile(path, text + "\n\n"));
        StderrCapture cap;
        h.advanceMs(400);
        h.frame();  // less than a second since the last poll
        // 400 ms was too soon for a poll; with 700 ms more, over a second has passed and the next
        // frame polls.
        h.advanceMs(700);
        h.frame();
        // Further frames give a wrongly repeated reload the chance to show up in the log.
        for (int i = 0; i < 5; i++) h.frame();
        std::string err = cap.take();
        size_t at = err.find("reloaded");
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find("reloaded", at + 1), std::string::npos);
    }
    unsetenv("TLV_THEME");
}

// The window whose frame runs is the one copies are offered through; a
// freed context leaves no binding behind.
TEST(Clipboard, FrameBeginBindsItsWindow) {
    {
        Harness h;
        ASSERT_NE(h.ctx, nullptr);
        h.advanceMs(20);
        // Beginning the frame is enough to bind the window; the frame need not be ended.
        contextBegin(h.ctx);
        EXPECT_EQ(clipWindow(), h.win);
        // The counter may already hold offers from earlier tests, so only the difference is
        // compared.
        int offers = testPlatformClipboardOffers();
        clipCopy("kopio", 5);
        EXPECT_EQ(testPlatformClipboardOffers(), offers + 1);
        EXPECT_STREQ(testPlatformClipboardText(), "kopio");
    }
    // The harness went out of scope with the block above, so its context is freed by now.
    EXPECT_EQ(clipWindow(), nullptr);
    clipInternalFree();
}
