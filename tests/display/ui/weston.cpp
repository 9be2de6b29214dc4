// The frame protocol, a popup window and a message box window on a real
// headless weston: what the headless layer cannot show.
#include <gtest/gtest.h>

#include <ctime>

#include "core/boottrace.h"
#include "ui/window_mgr.h"
#include "test_util.h"
#include "ui/context.h"
#include "wayland_compositor.h"

namespace {

// Drives real UI windows through their frame loop against one compositor process shared by all the
// tests. The environment starts that compositor and exports it before the first test, and stops it
// after the last. Each test opens its own window, then repeats short non-blocking steps inside
// waitFor until a condition holds or 20 seconds pass. The assertions after the loop tell success
// from a timeout, since waitFor's own result is not used.
WaylandCompositor g_weston;

class WestonEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // A failed start returns here, before the export, and googletest then runs none of the
        // tests.
        ASSERT_TRUE(compositorStartWeston(&g_weston, "talvo-test-ui")) << readFile(g_weston.logPath);
        compositorExport(&g_weston);
    }
    void TearDown() override { compositorStop(&g_weston); }
};
// The initializer registers the environment before main runs; googletest takes ownership of the
// object and deletes it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WestonEnv);

}  // namespace

TEST(UiWeston, FramesArePresented) {
    UiContext* ctx = contextOpenWindow("ui test", 320, 200);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(contextPixelWidth(ctx), 320);
    int began = 0;
    waitFor(
        20000,
        [&] {
            // Stops at exactly 20, as a 21st frame would break the equality checks below.
            if (began >= 20) return true;
            // No frame was begun, so this pass is not counted and contextFrameEnd is skipped.
            if (!contextBegin(ctx)) return false;
            began++;
            contextRequestRedraw(ctx);
            contextFrameEnd(ctx);
            return began >= 20;
        },
        0);
    EXPECT_EQ(began, 20);
    EXPECT_EQ(ctx->framesPresented, 20);
    EXPECT_EQ(contextQuitRequested(ctx), 0);
    EXPECT_EQ(windowIsShown(contextWindow(ctx)), 1);
    contextFree(ctx);
}

TEST(UiWeston, PopupWindowIsPlacedByTheDesktop) {
    UiContext* ctx = contextOpenWindow("ui popup", 320, 240);
    ASSERT_NE(ctx, nullptr);
    PopupWindow* p = popupWindowGet(ctx);
    ASSERT_NE(p, nullptr);
    int owner = 0;
    popupWindowSetDraw(p, nullptr, &owner);
    int configured = 0;
    PlatformWindow* firstSurface = nullptr;
    int sameSurface = 1;
    waitFor(
        20000,
        [&] {
            if (configured) return true;
            if (!contextBegin(ctx)) return false;
            popupWindowPlace(p, 20, 40, 100, 24, 120, 80);
            if (!firstSurface) firstSurface = p->surface;
            // Placing the popup again on each frame must reuse its surface; one different pointer
            // clears the flag for good.
            if (p->surface != firstSurface) sameSurface = 0;
            contextRequestRedraw(ctx);
            contextFrameEnd(ctx);
            int32_t x, y, w, h;
            configured = popupWindowConfigured(p, &x, &y, &w, &h);
            return configured != 0;
        },
        0);
    EXPECT_NE(firstSurface, nullptr);
    EXPECT_EQ(sameSurface, 1);
    EXPECT_EQ(configured, 1);
    EXPECT_EQ(popupWindowVisible(p), 1);
    popupWindowClose(p);
    EXPECT_EQ(popupWindowVisible(p), 0);
    contextFree(ctx);
}

TEST(UiWeston, MessageBoxOpensAChildWindowAndAnswersEscape) {
    App app = {};
    appOpen(&app, "main", 400, 300);
    ASSERT_EQ(app.count, 1);
    MessageBox box = {};
    MessageBoxDesc d = {};
    d.app = &app;
    d.parent = app.windows[0];
    d.title = "Vahvista";
    d.text = "Poistetaanko peli?";
    ASSERT_EQ(messageBoxOpen(&box, &d), 1);
    EXPECT_EQ(app.count, 2);
    int answer = 0, frames = 0;
    waitFor(
        20000,
        [&] {
            if (answer) return true;
            // True on one pass only, after five box frames (0 to 4); the sixth call then finds
            // Escape queued.
            if (frames == 5) {
                PlatformEvent e = {};
                e.type = PLATFORM_EVENT_KEY_DOWN;
                e.key = KEY_ESCAPE;
                queuePushEvent(contextWindow(box.context), &e);
            }
            if (box.context) contextRequestRedraw(box.context);
            answer = messageBoxFrame(&box);
            frames++;
            return answer != 0;
        },
        0);
    // Zero means still open, so a timeout fails here too; Escape has to give 2.
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(box.context, nullptr);
    EXPECT_EQ(app.count, 1);
    appCloseAll(&app);
}
