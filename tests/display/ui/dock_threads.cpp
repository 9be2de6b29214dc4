// Docking on a real headless sway: a window with two docks, a tab dragged
// out of one strip becomes a window of its own (through the toplevel drag
// where the desktop offers it, else the window follows by itself) and is
// dropped into the other dock's stack.
#include <gtest/gtest.h>

#include <poll.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/boottrace.h"
#include "core/platform.h"
#include "gpu/renderer.h"
#include "ui/window_mgr.h"
#include "test_util.h"
#include "extras/dock.h"
#include "ui/context.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_sway;

class SwayEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(compositorStartSway(&g_sway)) << readFile(g_sway.logPath);
        compositorExport(&g_sway);
        unsetenv("TLV_CSD");
        unsetenv("TLV_DPI_SCALE");
    }
    void TearDown() override { compositorStop(&g_sway); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnv);

constexpr uint32_t OUTPUT_W = 1280, OUTPUT_H = 720;
constexpr uint32_t BTN_LEFT_CODE = 272;
constexpr int TORN_MAX = 4;
const char* const TORN_TITLE = "Irrotettu";

// Each panel paints its body in a colour of its own, so that a screenshot
// shows which panel stands where.
struct Swatch {
    float colour[4];
};
void drawSwatch(UiContext* ctx, void* data, float x, float y, float w, float h) {
    const Swatch* s = (const Swatch*)data;
    rendererFillRect(contextRenderer(ctx), s->colour, x + 8, y + 8, w - 16, h - 16);
}
void freeSwatch(void* data) { delete (Swatch*)data; }

PanelDesc panelNamed(const char* name) {
    PanelDesc d = {};
    d.name = name;
    d.flags = PANEL_DRAGGABLE | PANEL_CLOSEABLE;
    d.draw = drawSwatch;
    d.freeData = freeSwatch;
    return d;
}
PanelDesc g_tools = panelNamed("tools"), g_log = panelNamed("log"), g_files = panelNamed("files");

// The host: torn-off windows are child windows of the app, each drawing its stack.
struct Torn {
    UiContext* ctx;
    TabStack* stack;
};
App g_app;
Torn g_torn[TORN_MAX];
int g_created = 0, g_closed = 0;

int32_t hostCreate(const char* title, int32_t w, int32_t h, TabStack* stack, int32_t, int32_t) {
    (void)title;
    for (int i = 0; i < TORN_MAX; i++) {
        if (g_torn[i].ctx) continue;
        UiContext* ctx = windowOpenChild(&g_app, g_app.windows[0], TORN_TITLE, w, h);
        if (!ctx) return -1;
        g_torn[i] = {ctx, stack};
        g_created++;
        return i;
    }
    return -1;
}
void* hostHandle(int32_t i) { return i >= 0 && i < TORN_MAX ? g_torn[i].ctx : nullptr; }
TabStack* hostStack(int32_t i) { return i >= 0 && i < TORN_MAX ? g_torn[i].stack : nullptr; }
void hostClose(int32_t i, uint64_t, uint64_t) {
    if (i < 0 || i >= TORN_MAX || !g_torn[i].ctx) return;
    windowCloseChild(&g_app, g_torn[i].ctx);
    g_torn[i] = {};  // its stack went into a dock
    g_closed++;
}
PlatformWindow* hostPlatform(UiContext* ctx, void* handle) {
    return contextWindow(ctx ? ctx : (UiContext*)handle);
}
void hostOrigin(int32_t* x, int32_t* y) { *x = *y = 0; }

TabStack* stackOf(const PanelDesc* a, const PanelDesc* b, const float ca[4], const float cb[4]) {
    TabStack* s = tabStackNew();
    tabStackAdd(s, a, new Swatch{{ca[0], ca[1], ca[2], ca[3]}}, a->name);
    if (b) tabStackAdd(s, b, new Swatch{{cb[0], cb[1], cb[2], cb[3]}}, b->name);
    return s;
}

struct DockSway : ::testing::Test {
    TestInputClient input;
    Dock left, right;
    float offX = 0, offY = 0, scale = 1;

    void SetUp() override {
        if (!panelFind("tools"))
            for (PanelDesc* d : {&g_tools, &g_log, &g_files}) panelRegister(d);
        // Torn-off windows float where sway puts them, so the main window keeps its size.
        std::string rule = std::string("for_window [title=\"") + TORN_TITLE + "\"] floating enable";
        RunResult r = runProgram({"/usr/bin/swaymsg", "-s", compositorSwaySocket(&g_sway), rule},
                                 compositorEnv(&g_sway), 10);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(testInputOpen(&input));
        appOpen(&g_app, "Telakka", 900, 560);
        ASSERT_NE(g_app.windows[0], nullptr);
        const float red[4] = {0.85f, 0.2f, 0.2f, 1}, green[4] = {0.2f, 0.75f, 0.3f, 1}, blue[4] = {0.2f, 0.4f, 0.9f, 1};
        dockInit(&left, 0);
        dockInit(&right, 0);
        dockSetRoot(&left, dockLeafNew(stackOf(&g_tools, &g_log, red, green)));
        dockSetRoot(&right, dockLeafNew(stackOf(&g_files, nullptr, blue, nullptr)));
        DockHost host = {hostCreate, hostClose,  hostHandle, hostStack, nullptr,
                         hostPlatform, nullptr,  hostOrigin, contextScale(g_app.windows[0])};
        dockHostSet(&host);
        UiContext* main = g_app.windows[0];
        pumpUntil(20000, [&] { return contextWindowFocused(main) != 0; });
        ASSERT_TRUE(contextWindowFocused(main));
        settledShot("dock-start.png");  // mapped, tiled and drawn at its final size
        host.scale = contextScale(main);
        dockHostSet(&host);
        // The offset and scale from window to output coordinates, from two points.
        const uint32_t at[2][2] = {{OUTPUT_W / 2, OUTPUT_H / 2}, {OUTPUT_W / 2 + 50, OUTPUT_H / 2 + 40}};
        float seen[2][2] = {};
        for (int k = 0; k < 2; k++) {
            int samples = 0;
            testInputMoveTo(&input, at[k][0], at[k][1], OUTPUT_W, OUTPUT_H);
            ASSERT_TRUE(pumpUntil(20000, [&] { return (samples += contextPointerSampleCount(main)) > 0; }));
            pumpFor(100);
            seen[k][0] = contextPointerX(main);
            seen[k][1] = contextPointerY(main);
        }
        ASSERT_GT(seen[1][0] - seen[0][0], 0.0f);
        scale = 50.0f / (seen[1][0] - seen[0][0]);
        offX = (float)at[0][0] - seen[0][0] * scale;
        offY = (float)at[0][1] - seen[0][1] * scale;
    }
    void TearDown() override {
        panelDragReset();
        for (Torn& t : g_torn) {
            tabStackFree(t.stack);
            t.stack = nullptr;
        }
        appCloseAll(&g_app);
        for (Torn& t : g_torn) t = {};
        dockClear(&left);
        dockClear(&right);
        dockHostSet(nullptr);
        testInputClose(&input);
    }

    void buildMain(UiContext* ctx) {
        float w = contextViewWidth(ctx), h = contextViewHeight(ctx);
        panelDragFrame(&g_app, &left, &right, nullptr);
        dockSplitterInput(&left, ctx);
        dockSplitterInput(&right, ctx);
        dockFrame(&left, ctx, 0, 0, w / 2 - 3, h);
        dockFrame(&right, ctx, w / 2 + 3, 0, w / 2 - 3, h);
        panelDropPreviewDraw(ctx);
    }
    // One pass over every window of the app; each draws when it is due.
    void pumpOnce() {
        bool drew = false;
        for (int i = 0; i < g_app.count; i++) {
            UiContext* ctx = g_app.windows[i];
            if (!ctx || !contextBegin(ctx)) continue;
            drew = true;
            if (i == 0) {
                buildMain(ctx);
            } else {
                for (Torn& t : g_torn)
                    if (t.ctx == ctx && t.stack)
                        tabStackDraw(t.stack, ctx, 0, 0, contextViewWidth(ctx), contextViewHeight(ctx));
            }
            contextRequestRedraw(ctx);
            contextFrameEnd(ctx);
        }
        if (!drew) poll(nullptr, 0, 1);
    }
    // Passes until done holds, at most ms scaled (a pass with nothing due
    // waits a little by itself).
    bool pumpUntil(int ms, const std::function<bool()>& done) {
        return waitFor(
            ms,
            [&] {
                pumpOnce();
                return done();
            },
            0);
    }
    void pumpFor(int ms) {
        pumpUntil(ms, [] { return false; });
    }
    void pointAt(float x, float y) {
        UiContext* main = g_app.windows[0];
        testInputMoveTo(&input, (uint32_t)(offX + x * scale), (uint32_t)(offY + y * scale), OUTPUT_W, OUTPUT_H);
        pumpUntil(2000, [&] { return (int)contextPointerX(main) == (int)x && (int)contextPointerY(main) == (int)y; });
    }
    // A screenshot once two in a row agree, the windows drawing between them.
    std::string settledShot(const char* name) {
        std::string png, last;
        bool settled = pumpUntil(20000, [&] {
            png = shot(name);
            std::string now = readFile(png);
            bool same = !last.empty() && now == last;
            last = now;
            return same;
        });
        EXPECT_TRUE(settled) << name;
        return png;
    }
    std::string shot(const char* name) {
        static TempDir dir;
        std::string png = dir.file(name);
        RunResult r = runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30);
        EXPECT_EQ(r.status, 0) << r.err;
        if (const char* keep = getenv("TALVO_KEEP_SHOT")) runProgram({"/bin/cp", png, std::string(keep) + "-" + name});
        return png;
    }
    // The colour at window position (x, y) in a screenshot.
    uint32_t pixelAt(const std::string& png, float x, float y) {
        int w = 0, h = 0, n = 0;
        unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
        if (!data) return 0;
        int px = (int)(offX + x * scale), py = (int)(offY + y * scale);
        uint32_t value = 0;
        if (px >= 0 && py >= 0 && px < w && py < h) {
            const unsigned char* p = data + ((size_t)py * (size_t)w + (size_t)px) * 3;
            value = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
        }
        stbi_image_free(data);
        return value;
    }
};

bool greenish(uint32_t c) { return ((c >> 8) & 0xFF) > 0x90 && ((c >> 16) & 0xFF) < 0x60; }
bool blueish(uint32_t c) { return (c & 0xFF) > 0xB0 && ((c >> 16) & 0xFF) < 0x60; }

int countPixels(const std::string& png, bool (*match)(uint32_t)) {
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!data) return 0;
    int count = 0;
    for (size_t i = 0; i < (size_t)w * (size_t)h; i++) {
        const unsigned char* p = data + i * 3;
        if (match(((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2])) count++;
    }
    stbi_image_free(data);
    return count;
}

TEST_F(DockSway, TabTornOffBecomesAWindowAndDocksIntoTheOtherStack) {
    UiContext* main = g_app.windows[0];
    pumpUntil(20000, [&] { return left.root->rect[2] > 0; });
    TabStack* source = left.root->stack;
    float tab[4];
    tabRect(source, main, 1, left.root->rect[0], left.root->rect[1], left.root->rect[2], left.root->rect[3], tab);
    ASSERT_GT(tab[2], 0.0f);
    // A press on the log tab makes it active and shows its green body.
    float px = tab[0] + tab[2] / 3, py = tab[1] + tab[3] / 2;
    pointAt(px, py);
    testInputButton(&input, BTN_LEFT_CODE, 1);
    ASSERT_TRUE(pumpUntil(20000, [&] { return panelDragState() == 1; }));
    EXPECT_EQ(source->active, 1);
    // Dragged away from the strip: a window of its own.
    for (int step = 1; step <= 4 && panelDragState() != 2; step++) {
        pointAt(px + 6.0f * (float)step, py + 6.0f * (float)step);
        pumpFor(50);
    }
    ASSERT_EQ(panelDragState(), 2);
    ASSERT_EQ(g_created, 1);
    ASSERT_NE(g_torn[0].ctx, nullptr);
    EXPECT_EQ(source->count, 1);
    EXPECT_STREQ(g_torn[0].stack->tabs[0].title, "log");
    printf("dock test: toplevel drag %s\n", windowToplevelDragSupported() ? "offered" : "not offered, window follows");
    // Held over the right dock: its whole leaf previews the drop.
    const float* target = right.root->rect;
    float tx = target[0] + target[2] / 2, ty = target[1] + target[3] / 2;
    pointAt(tx, ty);
    ASSERT_TRUE(pumpUntil(20000, [&] {
        float p[4];
        panelDragPreview(p);
        return p[2] > 0;
    }));
    // The torn-off window shows the log panel (green) once it has drawn.
    UiContext* torn = g_torn[0].ctx;
    pumpUntil(20000, [&] { return contextPixelWidth(torn) > 0 && contextDrawCount(torn) > 2; });
    std::string during = settledShot("dock-torn.png");
    // Released there: the log tab joins the files stack and the window closes.
    testInputButton(&input, BTN_LEFT_CODE, 0);
    ASSERT_TRUE(pumpUntil(20000, [&] { return panelDragState() == 0; }));
    EXPECT_EQ(g_closed, 1);
    EXPECT_EQ(g_torn[0].ctx, nullptr);
    TabStack* files = right.root->stack;
    ASSERT_EQ(files->count, 2);
    EXPECT_STREQ(files->tabs[1].title, "log");
    EXPECT_EQ(files->active, 1);
    ASSERT_EQ(left.root->stack->count, 1);
    EXPECT_STREQ(left.root->stack->tabs[0].title, "tools");
    std::string after = settledShot("dock-back.png");
    // During the drag the preview covered the right dock's leaf and the torn-off
    // window showed the log panel; after the drop the right dock shows it.
    float body = target[1] + target[3] * 0.75f;
    float preview[4] = {};
    ASSERT_TRUE(contextPaletteColor(main, "drag_preview.bg", preview));
    // sway centres the floating window; the right end of the leaf stays in view.
    uint32_t covered = pixelAt(during, target[0] + target[2] - 30, body);
    EXPECT_FALSE(blueish(covered)) << std::hex << covered;
    EXPECT_NEAR((double)((covered >> 8) & 0xFF), preview[1] * 255, 3) << std::hex << covered;
    EXPECT_GT(countPixels(during, greenish), 50000);
    EXPECT_TRUE(greenish(pixelAt(after, target[0] + 30, body))) << std::hex << pixelAt(after, target[0] + 30, body);
    // The left dock shows the tools panel (red) now.
    uint32_t leftBody = pixelAt(after, left.root->rect[0] + 30, body);
    EXPECT_GT((leftBody >> 16) & 0xFF, 0xB0u) << std::hex << leftBody;
}

}  // namespace
