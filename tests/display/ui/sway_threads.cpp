// The UI core on a real headless sway: keys and clicks that come through the
// compositor's seat reach the controls they hit, a message box answers the
// keyboard, a popup surface opens beside its parent and closes.
#include <gtest/gtest.h>

#include <poll.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "gpu/renderer.h"
#include "ui/window_mgr.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"
#include "wayland_drag_source.h"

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

// The output's size in sway.conf; virtual pointer positions are fractions of it.
constexpr uint32_t OUTPUT_W = 1280, OUTPUT_H = 720;
// Evdev codes.
constexpr uint32_t EV_ESC = 1, EV_TAB = 15, EV_RETURN = 28, EV_A = 30, EV_LEFTSHIFT = 42, BTN_LEFT_CODE = 272;

void sleepMs(int ms) { poll(nullptr, 0, ms); }

// Whether the loop below asks for every frame; when not, the window draws
// only what its input and its own requests make due, as an application's.
bool g_askEveryFrame = true;

// Frames of ctx for up to ms milliseconds (scaled), ending early once
// done() holds.
template <typename Build, typename Done>
bool runUntil(UiContext* ctx, int ms, Build build, Done done) {
    return waitFor(
        ms,
        [&] {
            if (!contextBegin(ctx)) {
                if (done()) return true;
                if (g_askEveryFrame) sleepMs(1);
                return false;
            }
            build(ctx);
            if (g_askEveryFrame) contextRequestRedraw(ctx);
            contextFrameEnd(ctx);
            return (bool)done();
        },
        0);
}
template <typename Build>
void runFor(UiContext* ctx, int ms, Build build) {
    runUntil(ctx, ms, build, [] { return false; });
}

const char* const kLabels[] = {"Pelaa", "Asenna", "Poista", "Valikko"};
constexpr int BUTTONS = 4;

// What the buttons saw, by control id.
struct Panel {
    ControlId ids[BUTTONS] = {};
    float rects[BUTTONS][4] = {};
    ControlId lastPressed = 0, lastClicked = 0, lastActivated = 0;
    int clicks = 0;
    std::string typed;
};

void buttonsBuild(UiContext* ctx, Panel* p) {
    Renderer* r = contextRenderer(ctx);
    for (int i = 0; i < BUTTONS; i++) {
        ControlId id = contextHashId(ctx, kLabels[i]);
        float x = 40, y = 40 + 60.0f * (float)i, w = 200, h = 40;
        p->ids[i] = id;
        p->rects[i][0] = x;
        p->rects[i][1] = y;
        p->rects[i][2] = w;
        p->rects[i][3] = h;
        contextFocusRegister(ctx, id);
        int hot = controlHit(ctx, id, x, y, w, h);
        if (controlPressed(ctx, id) & 1u) {
            p->lastPressed = id;
            focusSet(ctx, id);
        }
        if ((controlReleased(ctx, id) & 1u) && hot) {
            p->lastClicked = id;
            p->clicks++;
        }
        if (focusIs(ctx, id)) {
            if (contextKeyPressed(ctx, KEY_RETURN)) p->lastActivated = id;
            char text[64];
            if (contextTypedText(ctx, text, sizeof text) > 0) p->typed += text;
        }
        // Focus orange, hover light, else grey: the screenshot tells them apart.
        const float focused[4] = {1.0f, 0.5f, 0.0f, 1.0f}, hover[4] = {0.8f, 0.8f, 0.8f, 1.0f},
                    plain[4] = {0.3f, 0.3f, 0.3f, 1.0f};
        rendererFillRect(r, focusIs(ctx, id) ? focused : (hot ? hover : plain), x, y, w, h);
    }
}

// Buttons in a row opened outside every container, the way a window lays
// out its toolbar: they take their width from the window.
struct RowPanel {
    static constexpr int COUNT = 3;
    ControlId ids[COUNT] = {};
    float rects[COUNT][4] = {};
    int clicks[COUNT] = {};
    ControlId hovered = 0;
};

void rowBuild(UiContext* ctx, RowPanel* p) {
    const char* const labels[RowPanel::COUNT] = {"Rivi 1", "Rivi 2", "Rivi 3"};
    contextSetCursorX(ctx, 40);
    contextSetCursorY(ctx, 300);
    rowBegin(ctx);
    for (int i = 0; i < RowPanel::COUNT; i++) {
        ControlId id = contextHashId(ctx, labels[i]);
        float x = contextCursorX(ctx), y = contextCursorY(ctx), w = 120, h = 40;
        p->ids[i] = id;
        p->rects[i][0] = x;
        p->rects[i][1] = y;
        p->rects[i][2] = w;
        p->rects[i][3] = h;
        int hot = controlHit(ctx, id, x, y, w, h);
        if (hot) p->hovered = id;
        if ((controlReleased(ctx, id) & 1u) && hot) p->clicks[i]++;
        const float lit[4] = {0.8f, 0.8f, 0.8f, 1.0f}, plain[4] = {0.3f, 0.3f, 0.3f, 1.0f};
        rendererFillRect(contextRenderer(ctx), hot ? lit : plain, x, y, w, h);
        layoutAdvance(ctx, w, h, 8);
    }
    rowEnd(ctx);
}

// A UI window tiled by sway, with the virtual devices and the offset from
// window (logical) to output coordinates found by pointing at it.
struct UiSway : ::testing::Test {
    TestInputClient input;
    UiContext* ctx = nullptr;
    Panel panel;
    float offX = 0, offY = 0;
    float scale = 1;

    void SetUp() override {
        ASSERT_TRUE(testInputOpen(&input));
        ctx = contextOpenWindow("ui sway", 640, 480);
        ASSERT_NE(ctx, nullptr);
        // Mapped, tiled, focused and drawn at its final size.
        runFor(ctx, 600, [&](UiContext* c) { buttonsBuild(c, &panel); });
        // The keyboard comes once sway has mapped it, later on a loaded machine.
        runUntil(ctx, 20000, [&](UiContext* c) { buttonsBuild(c, &panel); },
                 [&] { return contextWindowFocused(ctx) != 0; });
        ASSERT_TRUE(contextWindowFocused(ctx));
        // Two points, so that a position left from before cannot pass for one.
        const uint32_t at[2][2] = {{OUTPUT_W / 2, OUTPUT_H / 2}, {OUTPUT_W / 2 + 50, OUTPUT_H / 2 + 40}};
        float seen[2][2] = {};
        for (int k = 0; k < 2; k++) {
            int samples = 0;
            testInputMoveTo(&input, at[k][0], at[k][1], OUTPUT_W, OUTPUT_H);
            ASSERT_TRUE(runUntil(ctx, 20000, [&](UiContext* c) { buttonsBuild(c, &panel); },
                                 [&] { return (samples += contextPointerSampleCount(ctx)) > 0; }));
            frames(100);
            seen[k][0] = contextPointerX(ctx);
            seen[k][1] = contextPointerY(ctx);
        }
        ASSERT_GT(seen[1][0] - seen[0][0], 0.0f);
        scale = 50.0f / (seen[1][0] - seen[0][0]);
        EXPECT_NEAR(scale, 40.0f / (seen[1][1] - seen[0][1]), 0.05f);
        offX = (float)at[0][0] - seen[0][0] * scale;
        offY = (float)at[0][1] - seen[0][1] * scale;
    }
    void TearDown() override {
        contextFree(ctx);
        testInputClose(&input);
    }
    RowPanel* row = nullptr;  // drawn too when set
    void build(UiContext* c) {
        buttonsBuild(c, &panel);
        if (row) rowBuild(c, row);
    }
    void frames(int ms) {
        runFor(ctx, ms, [&](UiContext* c) { build(c); });
    }
    // The pointer to window position (x, y) in logical units.
    void pointAt(float x, float y) {
        testInputMoveTo(&input, (uint32_t)(offX + x * scale), (uint32_t)(offY + y * scale), OUTPUT_W, OUTPUT_H);
        runUntil(ctx, 2000, [&](UiContext* c) { build(c); },
                 [&] { return (int)contextPointerX(ctx) == (int)x && (int)contextPointerY(ctx) == (int)y; });
    }
    // Each step waits (bounded) until the context saw it, then a few frames
    // more, so that a slow machine takes longer rather than failing.
    void press(bool down) {
        testInputButton(&input, BTN_LEFT_CODE, down ? 1 : 0);
        runUntil(ctx, 20000, [&](UiContext* c) { build(c); },
                 [&] { return ((contextButtonsHeld(ctx) & 1u) != 0) == down; });
        frames(50);
    }
    void clickAt(float x, float y) {
        pointAt(x, y);
        press(true);
        press(false);
    }
    void clickButton(int i) { clickAt(panel.rects[i][0] + 20, panel.rects[i][1] + 10); }
    // An evdev key and the framework key it gives.
    void tap(uint32_t code, uint32_t key) {
        testInputKey(&input, code, 1);
        testInputKey(&input, code, 0);
        runUntil(ctx, 3000, [&](UiContext* c) { build(c); }, [&] { return contextKeyReleased(ctx, key) != 0; });
        frames(50);
    }
};

TEST_F(UiSway, ClicksReachTheControlUnderThePointer) {
    ASSERT_NE(panel.ids[0], 0u);
    for (int i : {2, 0, 1}) {
        int before = panel.clicks;
        clickButton(i);
        EXPECT_EQ(panel.lastPressed, panel.ids[i]) << kLabels[i];
        EXPECT_EQ(panel.lastClicked, panel.ids[i]) << kLabels[i];
        EXPECT_EQ(panel.clicks, before + 1) << kLabels[i];
        EXPECT_EQ(ctx->focusId, panel.ids[i]) << kLabels[i];
        EXPECT_EQ(contextActiveId(ctx), 0u);
        EXPECT_EQ(contextButtonsHeld(ctx) & 1u, 0u);
    }
    // Pressed on one control and released over another: no click at all,
    // and the other control does not light up while the press is held.
    int before = panel.clicks;
    pointAt(panel.rects[0][0] + 20, panel.rects[0][1] + 10);
    press(true);
    EXPECT_EQ(contextActiveId(ctx), panel.ids[0]);
    pointAt(panel.rects[1][0] + 20, panel.rects[1][1] + 10);
    EXPECT_EQ(contextActiveId(ctx), panel.ids[0]);
    press(false);
    EXPECT_EQ(panel.clicks, before);
    // A click on empty space takes the focus away.
    clickAt(400, 30);
    EXPECT_EQ(ctx->focusId, 0u);
}

TEST_F(UiSway, ButtonsInATopLevelRowTakeClicks) {
    RowPanel buttons;
    row = &buttons;
    frames(100);
    // The loop asks for nothing: each step reaches a window that idles.
    g_askEveryFrame = false;
    for (int i : {1, 0, 2}) {
        float x = buttons.rects[i][0] + 60, y = buttons.rects[i][1] + 20;
        pointAt(x, y);
        frames(50);
        EXPECT_EQ(buttons.hovered, buttons.ids[i]) << i;
        clickAt(x, y);
        for (int k = 0; k < RowPanel::COUNT; k++) EXPECT_EQ(buttons.clicks[k], k == i ? 1 : 0) << i << " " << k;
        buttons.clicks[i] = 0;
    }
    // Each button's hit area is its whole rectangle, next to the others.
    EXPECT_FLOAT_EQ(buttons.rects[1][0], buttons.rects[0][0] + 128);
    int registered = 0;
    for (int32_t k = 0; k < ctx->hitPrev.count; k++)
        for (int i = 0; i < RowPanel::COUNT; i++)
            if (ctx->hitPrev.items[k].id == buttons.ids[i]) {
                registered++;
                EXPECT_GE(ctx->hitPrev.items[k].hit[2], 120.0f) << i;
            }
    EXPECT_EQ(registered, RowPanel::COUNT);
    g_askEveryFrame = true;
    row = nullptr;
}

TEST_F(UiSway, KeysGoToTheFocusedControlAndTabMovesFocus) {
    clickButton(0);
    ASSERT_EQ(ctx->focusId, panel.ids[0]);
    tap(EV_A, 'a');
    EXPECT_EQ(panel.typed, "a");
    tap(EV_RETURN, KEY_RETURN);
    EXPECT_EQ(panel.lastActivated, panel.ids[0]);
    // Tab walks the controls in the order they were registered and wraps.
    for (int expect : {1, 2, 3, 0}) {
        tap(EV_TAB, KEY_TAB);
        EXPECT_EQ(ctx->focusId, panel.ids[expect]) << expect;
    }
    // Shift+Tab walks back.
    testInputKey(&input, EV_LEFTSHIFT, 1);
    testInputModifiers(&input, 1);
    testInputKey(&input, EV_TAB, 1);
    testInputKey(&input, EV_TAB, 0);
    testInputKey(&input, EV_LEFTSHIFT, 0);
    testInputModifiers(&input, 0);
    runUntil(ctx, 3000, [&](UiContext* c) { build(c); }, [&] { return contextKeyReleased(ctx, KEY_TAB) != 0; });
    frames(50);
    EXPECT_EQ(ctx->focusId, panel.ids[3]);
    tap(EV_TAB, KEY_TAB);
    tap(EV_TAB, KEY_TAB);
    EXPECT_EQ(ctx->focusId, panel.ids[1]);
    tap(EV_RETURN, KEY_RETURN);
    EXPECT_EQ(panel.lastActivated, panel.ids[1]);
    // Typed text reaches the control that has the focus now.
    tap(EV_A, 'a');
    EXPECT_EQ(panel.typed, "aa");

    // What the window shows: the focused control orange, the one under the
    // pointer light, the others grey.
    pointAt(panel.rects[0][0] + 20, panel.rects[0][1] + 10);
    frames(200);
    TempDir dir;
    std::string png = dir.file("controls.png");
    RunResult r = runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30);
    ASSERT_EQ(r.status, 0) << r.err;
    if (getenv("TALVO_KEEP_SHOT")) runProgram({"/bin/cp", png, getenv("TALVO_KEEP_SHOT")});
    int w = 0, h = 0, n = 0;
    unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(data, nullptr);
    auto pixel = [&](int i) {
        int x = (int)(offX + (panel.rects[i][0] + panel.rects[i][2] - 10) * scale);
        int y = (int)(offY + (panel.rects[i][1] + panel.rects[i][3] / 2) * scale);
        const unsigned char* p = data + ((size_t)y * (size_t)w + (size_t)x) * 3;
        return ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
    };
    uint32_t hovered = pixel(0), focused = pixel(1), other = pixel(2);
    stbi_image_free(data);
    EXPECT_GT((focused >> 16) & 0xFF, 0xE0u) << std::hex << focused;
    EXPECT_LT(focused & 0xFF, 0x20u) << std::hex << focused;
    EXPECT_EQ((other >> 16) & 0xFF, (other >> 8) & 0xFF) << std::hex << other;
    EXPECT_LT((other >> 16) & 0xFF, 0x80u) << std::hex << other;
    EXPECT_GT(hovered & 0xFF, 0xB0u) << std::hex << hovered;  // under the pointer
}

// Popup items, drawn in the popup's own context.
struct PopupPanel {
    ControlId item = 0;
    int itemClicks = 0;
    float rect[4] = {10, 10, 140, 30};
};

void popupDraw(UiContext* pc, void* data) {
    PopupPanel* p = (PopupPanel*)data;
    p->item = contextHashId(pc, "Kohta");
    int hot = controlHit(pc, p->item, p->rect[0], p->rect[1], p->rect[2], p->rect[3]);
    if ((controlReleased(pc, p->item) & 1u) && hot) p->itemClicks++;
    const float c[4] = {0.1f, 0.7f, 0.2f, 1.0f};
    rendererFillRect(contextRenderer(pc), c, p->rect[0], p->rect[1], p->rect[2], p->rect[3]);
}

TEST_F(UiSway, PopupOpensBesideItsParentAndCloses) {
    PopupWindow* pw = popupWindowGet(ctx);
    ASSERT_NE(pw, nullptr);
    PopupPanel items;
    popupWindowSetDraw(pw, popupDraw, &items);
    bool open = false;
    const float* anchor = panel.rects[3];
    // The Valikko button opens the popup under itself; its item closes it.
    auto build = [&](UiContext* c) {
        buttonsBuild(c, &panel);
        if (panel.lastClicked == panel.ids[3]) {
            open = true;
            panel.lastClicked = 0;
        }
        if (items.itemClicks > 0) open = false;
        if (open) popupWindowPlace(pw, anchor[0], anchor[1], anchor[2], anchor[3], 160, 50);
        else if (popupWindowVisible(pw)) popupWindowClose(pw);
    };
    auto framesWith = [&](int ms) { runFor(ctx, ms, build); };
    pointAt(anchor[0] + 20, anchor[1] + 10);
    testInputButton(&input, BTN_LEFT_CODE, 1);
    runUntil(ctx, 20000, build, [&] { return (contextButtonsHeld(ctx) & 1u) != 0; });
    framesWith(50);
    testInputButton(&input, BTN_LEFT_CODE, 0);
    int32_t x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(runUntil(ctx, 20000, build, [&] { return popupWindowConfigured(pw, &x, &y, &w, &h) == 1; }));
    framesWith(300);
    EXPECT_TRUE(open);
    EXPECT_EQ(popupWindowVisible(pw), 1);
    ASSERT_NE(pw->surface, nullptr);
    EXPECT_EQ(pw->surface->parent, contextWindow(ctx));
    // Beside the anchor: its left edge lines up and it starts where the
    // anchor ends, inside the output.
    EXPECT_NEAR(x, anchor[0], 1);
    EXPECT_NEAR(y, anchor[1] + anchor[3], 1);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 50);

    // A click on the popup's item reaches the popup's context, not the parent's.
    int parentClicks = panel.clicks;
    float ix = (float)x + items.rect[0] + 20, iy = (float)y + items.rect[1] + 10;
    testInputMoveTo(&input, (uint32_t)(offX + ix * scale), (uint32_t)(offY + iy * scale), OUTPUT_W, OUTPUT_H);
    framesWith(200);
    testInputButton(&input, BTN_LEFT_CODE, 1);
    runUntil(ctx, 3000, build, [&] { return pw->popupContext && (contextButtonsHeld(pw->popupContext) & 1u) != 0; });
    framesWith(50);
    testInputButton(&input, BTN_LEFT_CODE, 0);
    ASSERT_TRUE(runUntil(ctx, 3000, build, [&] { return !popupWindowVisible(pw); }));
    EXPECT_EQ(items.itemClicks, 1);
    EXPECT_EQ(panel.clicks, parentClicks);
    EXPECT_FALSE(open);
    EXPECT_EQ(pw->surface, nullptr);
    // The parent still takes clicks afterwards.
    framesWith(200);
    clickButton(0);
    EXPECT_EQ(panel.lastClicked, panel.ids[0]);
}

// A button held in one window of the process: the display session names
// that window, and another window's context lets go of its pointer.
TEST_F(UiSway, ButtonHeldInAnotherWindowResetsThePointerHere) {
    UiContext* other = contextOpenWindow("other", 320, 240);
    ASSERT_NE(other, nullptr);
    Panel otherPanel;
    // Frames of both windows until done holds (bounded, scaled).
    auto both = [&](int ms, const std::function<bool()>& done) {
        waitFor(
            ms,
            [&] {
                int ran = 0;
                for (UiContext* c : {ctx, other}) {
                    if (!contextBegin(c)) continue;
                    ran = 1;
                    buttonsBuild(c, c == ctx ? &panel : &otherPanel);
                    contextRequestRedraw(c);
                    contextFrameEnd(c);
                }
                if (done()) return true;
                if (!ran) sleepMs(1);
                return false;
            },
            0);
    };
    // Sway tiles the two side by side: each drawn at half the output's width.
    both(20000, [&] {
        for (UiContext* c : {ctx, other})
            if (contextPixelWidth(c) <= 0 || contextPixelWidth(c) > (int)OUTPUT_W / 2 || contextDrawCount(c) < 3)
                return false;
        return true;
    });
    // A press in the first one, once the pointer is in it.
    testInputMoveTo(&input, 60, 90, OUTPUT_W, OUTPUT_H);
    both(20000, [&] { return contextPointerX(ctx) > -1000.0f; });
    EXPECT_EQ(windowButtonHolder(contextWindow(other)), nullptr);
    testInputButton(&input, BTN_LEFT_CODE, 1);
    both(20000, [&] {
        return windowButtonHolder(contextWindow(other)) == contextWindow(ctx) &&
               windowButtonHolder(contextWindow(ctx)) == contextWindow(ctx) && (contextButtonsHeld(ctx) & 1u) != 0;
    });
    EXPECT_EQ(windowButtonHolder(contextWindow(other)), contextWindow(ctx));
    EXPECT_EQ(windowButtonHolder(contextWindow(ctx)), contextWindow(ctx));
    EXPECT_NE(contextButtonsHeld(ctx) & 1u, 0u);
    // A position injected into the other context, with no leave to follow:
    // the button held elsewhere resets it at the next frame.
    contextInjectPointer(other, PLATFORM_EVENT_MOTION, 30, 30, 0);
    EXPECT_FLOAT_EQ(contextPointerX(other), 30.0f / (other->uiScale > 0 ? other->uiScale : 1));
    contextRequestRedraw(other);
    both(20000, [&] { return contextPointerX(other) < -1000.0f; });
    EXPECT_LT(contextPointerX(other), -1000.0f);
    EXPECT_GT(contextPointerX(ctx), -1000.0f);
    testInputButton(&input, BTN_LEFT_CODE, 0);
    both(20000, [&] { return windowButtonHolder(contextWindow(other)) == nullptr; });
    EXPECT_EQ(windowButtonHolder(contextWindow(other)), nullptr);
    contextFree(other);
}

// A drag from another program over the window: what it carries and the
// action the desktop chose, while it hovers; nothing once it is dropped.
TEST_F(UiSway, DragOfferCarriesKindsAndTheChosenAction) {
    TestDragSource source;
    source.types = {"text/uri-list", "text/html"};
    source.bytes = "file:///tmp/peli.zip\r\n";
    ASSERT_TRUE(dragSourceStart(&source));
    ASSERT_TRUE(runUntil(ctx, 20000, [&](UiContext* c) { build(c); }, [&] { return source.mapped.load() != 0; }));
    frames(300);
    uint32_t value = 99;
    EXPECT_EQ(contextDragOffer(ctx, &value), 0);
    EXPECT_EQ(value, 0u);
    // Sway tiled the source on the right: press there, drag onto ours.
    testInputMoveTo(&input, 960, 400, OUTPUT_W, OUTPUT_H);
    frames(100);
    testInputButton(&input, BTN_LEFT_CODE, 1);
    ASSERT_TRUE(runUntil(ctx, 3000, [&](UiContext* c) { build(c); }, [&] { return source.dragStarted.load() != 0; }));
    for (uint32_t x = 900; x >= 300; x -= 60) {
        testInputMoveTo(&input, x, 400, OUTPUT_W, OUTPUT_H);
        frames(20);
    }
    int32_t bits = 0, kind = 0, ox = 0, oy = 0;
    runUntil(ctx, 2000, [&](UiContext* c) { build(c); }, [&] { return (bits = contextDragOffer(ctx, &value)) != 0; });
    EXPECT_EQ(bits, CLIP_FILES | CLIP_HTML);
    EXPECT_EQ(value, 1u);  // the copy both sides asked for
    ASSERT_EQ(contextDragOver(ctx, &ox, &oy, &kind), 1);
    EXPECT_EQ(kind, 1);
    EXPECT_NEAR((float)ox, 300 - offX, 2);
    EXPECT_NEAR((float)oy, 400 - offY, 2);
    testInputButton(&input, BTN_LEFT_CODE, 0);
    char path[64];
    int got = 0;
    runUntil(ctx, 4000, [&](UiContext* c) { build(c); },
             [&] { return (got = contextDropPop(ctx, path, sizeof path, nullptr, nullptr)) != 0; });
    EXPECT_EQ(got, 1);
    EXPECT_EQ(contextDragOffer(ctx, &value), 0);
    EXPECT_EQ(value, 0u);
    dragSourceStop(&source);
}

TEST(UiSwayMessageBox, AnswersReturnAndEscape) {
    TestInputClient input;
    ASSERT_TRUE(testInputOpen(&input));
    App app = {};
    appOpen(&app, "main", 640, 480);
    ASSERT_EQ(app.count, 1);
    Panel panel;
    runFor(app.windows[0], 500, [&](UiContext* c) { buttonsBuild(c, &panel); });
    struct Case {
        uint32_t code;
        int32_t answer;
    } cases[] = {{EV_RETURN, MESSAGE_OK}, {EV_ESC, MESSAGE_CANCEL}};
    for (const Case& c : cases) {
        MessageBox box = {};
        MessageBoxDesc d = {};
        d.app = &app;
        d.parent = app.windows[0];
        d.title = "Vahvista";
        d.text = "Poistetaanko peli?";
        d.cancelLabel = "Peruuta";
        ASSERT_EQ(messageBoxOpen(&box, &d), 1);
        EXPECT_EQ(app.count, 2);
        int answer = 0;
        bool typed = false;
        waitFor(
            10000,
            [&] {
                if (answer) return true;
                // The key goes through the compositor once the box has the focus.
                if (!typed && box.context && contextWindowFocused(box.context)) {
                    testInputKey(&input, c.code, 1);
                    testInputKey(&input, c.code, 0);
                    typed = true;
                }
                if (box.context) contextRequestRedraw(box.context);
                answer = messageBoxFrame(&box);
                return answer != 0;
            },
            1);
        EXPECT_TRUE(typed) << c.code;
        EXPECT_EQ(answer, c.answer) << c.code;
        EXPECT_EQ(box.context, nullptr);
        EXPECT_EQ(app.count, 1);
        // The main window keeps working after the box is gone.
        runFor(app.windows[0], 300, [&](UiContext* ctx) { buttonsBuild(ctx, &panel); });
    }
    appCloseAll(&app);
    testInputClose(&input);
}

}  // namespace
