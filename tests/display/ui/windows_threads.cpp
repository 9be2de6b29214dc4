// A full window table on a real headless weston: sixteen UI windows each
// present a frame, a seventeenth is refused without making a window, and
// closing them all leaves no buffer mapping and no thread behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>

#include <string>
#include <thread>

#include "core/boottrace.h"
#include "core/platform.h"
#include "gpu/renderer.h"
#include "ui/window_mgr.h"
#include "test_util.h"
#include "ui/context.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_weston;

class WestonEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(compositorStartWeston(&g_weston, "talvo-test-ui-windows")) << readFile(g_weston.logPath);
        compositorExport(&g_weston);
    }
    void TearDown() override { compositorStop(&g_weston); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WestonEnv);

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Shared-memory frame buffers of the Wayland layer, one mapping each.
int softMappings() {
    std::string maps = readFile("/proc/self/maps");
    int n = 0;
    for (size_t at = maps.find("talvo-soft"); at != std::string::npos; at = maps.find("talvo-soft", at + 1)) n++;
    return n;
}

// Frames of every window until each presented at least one more than it had.
bool presentEach(App* app, int seconds) {
    int64_t want[APP_WINDOWS_MAX];
    for (int i = 0; i < app->count; i++) want[i] = app->windows[i] ? app->windows[i]->framesPresented + 1 : 0;
    return waitFor(
        seconds * 1000,
        [&] {
            bool all = true;
            for (int i = 0; i < app->count; i++) {
                UiContext* ctx = app->windows[i];
                if (!ctx) continue;
                if (ctx->framesPresented < want[i]) all = false;
                if (!contextBegin(ctx)) continue;
                const float c[4] = {0.2f + 0.05f * (float)i, 0.3f, 0.4f, 1.0f};
                ControlId id = contextHashId(ctx, "Sulje");
                controlHit(ctx, id, 10, 10, 80, 24);
                rendererFillRect(contextRenderer(ctx), c, 10, 10, 80, 24);
                contextRequestRedraw(ctx);
                contextFrameEnd(ctx);
            }
            return all;
        },
        1);
}

}  // namespace

TEST(UiWindows, SixteenWindowsDrawAndCloseCleanlyTheSeventeenthIsRefused) {
    // A sanitizer may add a helper thread of its own on the first thread
    // start; let that happen before counting.
    std::thread([] {}).join();
    int threadsBefore = threadCount();
    ASSERT_EQ(softMappings(), 0);
    StderrCapture capture;

    App app = {};
    appOpen(&app, "Ruvva", 320, 200);
    ASSERT_EQ(app.count, 1);
    for (int i = 1; i < APP_WINDOWS_MAX; i++) {
        char title[32];
        snprintf(title, sizeof title, "ikkuna %d", i);
        UiContext* ctx = i % 2 ? appOpenWindow(&app, title, 200, 120) : windowOpenChild(&app, app.windows[0], title, 200, 120);
        ASSERT_NE(ctx, nullptr) << i;
        EXPECT_EQ(app.windows[i], ctx);
    }
    EXPECT_EQ(app.count, APP_WINDOWS_MAX);
    ASSERT_TRUE(presentEach(&app, 30));
    for (int i = 0; i < APP_WINDOWS_MAX; i++) {
        EXPECT_GE(app.windows[i]->framesPresented, 1) << i;
        EXPECT_EQ(windowIsShown(contextWindow(app.windows[i])), 1) << i;
    }
    int mappings = softMappings();
    EXPECT_GE(mappings, APP_WINDOWS_MAX);
    int threadsOpen = threadCount();

    // The seventeenth, either way, makes no window at all.
    EXPECT_EQ(appOpenWindow(&app, "liikaa", 200, 120), nullptr);
    EXPECT_EQ(windowOpenChild(&app, app.windows[0], "liikaa", 200, 120), nullptr);
    EXPECT_EQ(app.count, APP_WINDOWS_MAX);
    EXPECT_EQ(softMappings(), mappings);
    EXPECT_EQ(threadCount(), threadsOpen);

    // A closed slot is taken again by the next window, which draws too.
    UiContext* seventh = app.windows[7];
    windowCloseChild(&app, seventh);
    EXPECT_EQ(app.windows[7], nullptr);
    UiContext* again = windowOpenChild(&app, app.windows[0], "uudelleen", 200, 120);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(app.windows[7], again);
    ASSERT_TRUE(presentEach(&app, 30));

    appCloseAll(&app);
    EXPECT_EQ(app.count, 0);
    EXPECT_EQ(softMappings(), 0);
    EXPECT_EQ(threadCount(), threadsBefore);
    std::string log = capture.take();
    EXPECT_NE(log.find("wayland: display session closed"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}
