// The controls on a real headless sway, driven by one virtual keyboard and
// one virtual pointer through the compositor's seat: the text area (typing,
// pointer and key selection, undo and redo, several carets), a drop-down
// menu (open, arrows, choose, Escape), the knob and the seek bar (drag and
// wheel) and the colour picker panel with a swatch grid beside it (a pick
// from the area and from a swatch, read back from the panel's own rows).
#include <gtest/gtest.h>

#include <poll.h>
#include <stb/stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "controls/behavior.h"
#include "controls/color_panel.h"
#include "controls/knob.h"
#include "controls/menu.h"
#include "controls/seekbar.h"
#include "controls/swatch.h"
#include "controls/textarea_model.h"
#include "core/boottrace.h"
#include "gpu/renderer.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/textlayout.h"
#include "ui/theme.h"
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

// The output's size in the compositor's configuration.
constexpr uint32_t OUTPUT_W = 1280, OUTPUT_H = 720;
// Evdev codes of the US layout the virtual keyboard carries.
constexpr uint32_t EV_ESC = 1, EV_MINUS = 12, EV_Y = 21, EV_C = 46, EV_V = 47, EV_BACKSPACE = 14, EV_RETURN = 28, EV_LEFTCTRL = 29, EV_A = 30,
                   EV_LEFTSHIFT = 42, EV_Z = 44, EV_LEFTALT = 56, EV_SPACE = 57, EV_HOME = 102, EV_UP = 103,
                   EV_LEFT = 105, EV_END = 107, EV_DOWN = 108, BTN_LEFT_CODE = 272;
// Modifier masks of that keymap.
constexpr uint32_t XKB_SHIFT = 1, XKB_CTRL = 4, XKB_ALT = 8;

bool keyOf(char c, uint32_t* code) {
    static const char* const kRows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const uint32_t kFirst[] = {2, 16, 30, 44};
    for (int r = 0; r < 4; r++)
        for (int i = 0; kRows[r][i]; i++)
            if (kRows[r][i] == c) {
                *code = kFirst[r] + (uint32_t)i;
                return true;
            }
    if (c == ' ') *code = EV_SPACE;
    else if (c == '-') *code = EV_MINUS;
    else return false;
    return true;
}

// Where the controls stand in the window, in logical units.
constexpr float AREA_X = 20, AREA_Y = 50, AREA_W = 480, AREA_H = 170;
constexpr float SWATCH_X = 20, SWATCH_Y = 250, SWATCH_W = 200;
constexpr float KNOB_X = 20, KNOB_Y = 320, KNOB_SIZE = 60;
constexpr float SEEK_X = 120, SEEK_Y = 340, SEEK_W = 380;
constexpr float PANEL_X = 560, PANEL_Y = 50, PANEL_W = 380;
constexpr float KNOB_MIN = 0, KNOB_MAX = 100, SEEK_MIN = 0, SEEK_MAX = 200;
constexpr int SWATCHES = 6;
const ColorRgba kSwatches[SWATCHES] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},
                                       {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
enum MenuItems { ITEM_NEW, ITEM_OPEN, ITEM_SEPARATOR, ITEM_SAVE, ITEM_PRINT, ITEM_QUIT, ITEM_COUNT };

// What the window holds: one of each control, drawn every frame.
struct Controls {
    MenuDef menu = {};
    int32_t lastChoice = -1;
    int choices = 0;
    EditModel* edit = nullptr;
    float knobValue = 50;
    KnobOptions knobOpts = {1, 1, 0, 0, 1, KNOB_SIZE, nullptr, 0, 0};
    float seekValue = 0;
    SeekbarOptions seekOpts = {};
    ColorPickerState picker = {};
    ColorRgba colour = {1, 0, 0, 1};
    int colourChanges = 0, swatchPicks = 0;
};

void controlsBuild(UiContext* ctx, Controls* k) {
    menuBarBegin(ctx, &k->menu);
    if (menuBarMenu(ctx, "Tiedosto", &k->menu, 0)) {
        menuItem(ctx, "Uusi", &k->menu);
        menuItemShortcut(ctx, "Avaa", "Ctrl+O", &k->menu);
        menuSeparator(ctx, &k->menu);
        menuItem(ctx, "Tallenna", &k->menu);
        menuItemDisabled(ctx, "Tulosta", &k->menu, 1);
        menuItem(ctx, "Lopeta", &k->menu);
    }
    if (menuBarMenu(ctx, "Muokkaa", &k->menu, 1)) {
        menuItem(ctx, "Kumoa", &k->menu);
        menuItem(ctx, "Tee uudelleen", &k->menu);
    }
    menuBarEnd(ctx, &k->menu);
    int32_t choice = menuTakeChoice(&k->menu);
    if (choice >= 0) {
        k->lastChoice = choice;
        k->choices++;
    }

    contextSetCursorX(ctx, AREA_X);
    contextSetCursorY(ctx, AREA_Y);
    textAreaDraw(ctx, k->edit, AREA_W, AREA_H);

    contextSetCursorX(ctx, SWATCH_X);
    contextSetCursorY(ctx, SWATCH_Y);
    k->swatchPicks += swatchGrid(ctx, kSwatches, SWATCHES, &k->colour, SWATCH_W);

    contextSetCursorX(ctx, KNOB_X);
    contextSetCursorY(ctx, KNOB_Y);
    knobOptions(ctx, "Taso", &k->knobValue, &k->knobOpts, KNOB_MIN, KNOB_MAX);

    contextSetCursorX(ctx, SEEK_X);
    contextSetCursorY(ctx, SEEK_Y);
    k->seekOpts.idLabel = "kohta";
    k->seekOpts.width = SEEK_W;
    seekbar(ctx, &k->seekValue, &k->seekOpts, SEEK_MIN, SEEK_MAX);

    contextSetCursorX(ctx, PANEL_X);
    contextSetCursorY(ctx, PANEL_Y);
    layoutPush(ctx);
    containerSetWidth(ctx, PANEL_W);
    k->colourChanges += colorPicker(ctx, &k->picker, &k->colour, nullptr);
    layoutPop(ctx);
}

std::string textOf(EditModel* m) {
    char* t = editCopyText(m, nullptr);
    std::string out = t ? t : "";
    free(t);
    return out;
}

// The window, the virtual devices and the offset from window (logical) to
// output coordinates found by pointing at it.
struct ControlsDesktop : ::testing::Test {
    TestInputClient input;
    UiContext* ctx = nullptr;
    Controls k;
    float offX = 0, offY = 0, scale = 1;

    void SetUp() override {
        ASSERT_TRUE(testInputOpen(&input));
        ctx = contextOpenWindow("Ohjaimet", 1000, 700);
        ASSERT_NE(ctx, nullptr);
        k.edit = editCreate(ctx->font);
        ASSERT_NE(k.edit, nullptr);
        // The keyboard comes once sway has mapped the window, later on a loaded machine.
        ASSERT_TRUE(runUntil(10000, [&] { return contextWindowFocused(ctx) != 0; }));
        frames(300);
        // Two points, so that a position left from before cannot pass for one.
        const uint32_t at[2][2] = {{OUTPUT_W / 2, OUTPUT_H / 2}, {OUTPUT_W / 2 + 50, OUTPUT_H / 2 + 40}};
        float seen[2][2] = {};
        for (int i = 0; i < 2; i++) {
            int samples = 0;
            testInputMoveTo(&input, at[i][0], at[i][1], OUTPUT_W, OUTPUT_H);
            ASSERT_TRUE(runUntil(20000, [&] { return (samples += contextPointerSampleCount(ctx)) > 0; }));
            frames(100);
            seen[i][0] = contextPointerX(ctx);
            seen[i][1] = contextPointerY(ctx);
        }
        ASSERT_GT(seen[1][0] - seen[0][0], 0.0f);
        scale = 50.0f / (seen[1][0] - seen[0][0]);
        EXPECT_NEAR(scale, 40.0f / (seen[1][1] - seen[0][1]), 0.05f);
        offX = (float)at[0][0] - seen[0][0] * scale;
        offY = (float)at[0][1] - seen[0][1] * scale;
        // Everything the test points at lies inside the window.
        float panelH = colorPickerHeight(ctx, &k.picker, nullptr, PANEL_W);
        ASSERT_LT(PANEL_Y + panelH, contextViewHeight(ctx)) << panelH;
        ASSERT_LT(PANEL_X + PANEL_W, contextViewWidth(ctx));
    }
    void TearDown() override {
        editDestroy(k.edit);
        contextFree(ctx);
        testInputClose(&input);
    }

    // Frames for up to ms milliseconds (scaled), ending early once done() holds.
    bool runUntil(int ms, const std::function<bool()>& done) {
        return waitFor(
            ms,
            [&] {
                if (!contextBegin(ctx)) {
                    if (done()) return true;
                    poll(nullptr, 0, 1);
                    return false;
                }
                controlsBuild(ctx, &k);
                contextRequestRedraw(ctx);
                contextFrameEnd(ctx);
                return done();
            },
            0);
    }
    void frames(int ms) {
        runUntil(ms, [] { return false; });
    }
    // The pointer to window position (x, y) in logical units, whole units.
    bool pointAt(float x, float y) {
        testInputMoveTo(&input, (uint32_t)lroundf(offX + x * scale), (uint32_t)lroundf(offY + y * scale), OUTPUT_W,
                        OUTPUT_H);
        return runUntil(20000, [&] {
            return fabsf(contextPointerX(ctx) - x) < 1.0f && fabsf(contextPointerY(ctx) - y) < 1.0f;
        });
    }
    // Each step waits (bounded) until the context saw it, then a few frames
    // more, so that a slow machine takes longer rather than failing.
    void press(bool down) {
        testInputButton(&input, BTN_LEFT_CODE, down ? 1 : 0);
        ASSERT_TRUE(runUntil(20000, [&] { return ((contextButtonsHeld(ctx) & 1u) != 0) == down; }));
        frames(50);
    }
    void clickAt(float x, float y) {
        ASSERT_TRUE(pointAt(x, y));
        press(true);
        press(false);
    }
    void holdModifiers(uint32_t mask) {
        if (mask & XKB_SHIFT) testInputKey(&input, EV_LEFTSHIFT, 1);
        if (mask & XKB_CTRL) testInputKey(&input, EV_LEFTCTRL, 1);
        if (mask & XKB_ALT) testInputKey(&input, EV_LEFTALT, 1);
        testInputModifiers(&input, mask);
        ASSERT_TRUE(runUntil(20000, [&] { return contextModifiers(ctx) != 0; }));
    }
    void releaseModifiers() {
        testInputKey(&input, EV_LEFTSHIFT, 0);
        testInputKey(&input, EV_LEFTCTRL, 0);
        testInputKey(&input, EV_LEFTALT, 0);
        testInputModifiers(&input, 0);
        ASSERT_TRUE(runUntil(20000, [&] { return contextModifiers(ctx) == 0; }));
    }
    // One key, with modifiers held around it; waits until the context
    // released it, so that the next key lands in a frame of its own.
    void tap(uint32_t code, uint32_t key, uint32_t mods = 0) {
        if (mods) holdModifiers(mods);
        testInputKey(&input, code, 1);
        testInputKey(&input, code, 0);
        bool seen = runUntil(20000, [&] { return contextKeyReleased(ctx, key) != 0; });
        if (mods) releaseModifiers();
        ASSERT_TRUE(seen) << "key " << key;
        frames(30);
    }
    // A word's keys in one burst, as a quick typist makes them: one typing
    // step. Keys arrive in order, so the last one's release means all came.
    void type(const std::string& text) {
        for (char c : text) {
            uint32_t code = 0;
            ASSERT_TRUE(keyOf(c, &code)) << c;
            testInputKey(&input, code, 1);
            testInputKey(&input, code, 0);
        }
        ASSERT_TRUE(runUntil(20000, [&] { return contextKeyReleased(ctx, (uint32_t)text.back()) != 0; }))
            << "typed " << text << ", text " << textOf(k.edit);
        frames(30);
    }
    void wheel(int steps) {
        testInputWheel(&input, 0, steps);
    }
    // A point inside the text area's first rows, just right of byte `pos`
    // of a line starting at `lineStart`.
    void textPoint(uint32_t lineStart, uint32_t pos, uint32_t row, float* x, float* y) {
        EditModel* m = k.edit;
        *x = m->contentX + (pos > lineStart ? editEnsureMeasure(m, lineStart, pos - lineStart) : 0) + 0.5f;
        *y = m->contentY + m->layout->rowHeight * ((float)row + 0.5f);
    }
    std::string shot(const char* name) {
        static TempDir dir;
        std::string png = dir.file(name);
        RunResult r = runProgram({"/usr/bin/grim", png}, compositorEnv(&g_sway), 30);
        EXPECT_EQ(r.status, 0) << r.err;
        if (const char* keep = getenv("TALVO_KEEP_SHOT")) runProgram({"/bin/cp", png, std::string(keep) + "-" + name});
        return png;
    }
    // The colour at window position (x, y) in a screenshot, 0xRRGGBB.
    uint32_t pixelAt(const std::string& png, float x, float y) {
        int w = 0, h = 0, n = 0;
        unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
        if (!data) return 0xFFFFFFFFu;
        int px = (int)(offX + x * scale), py = (int)(offY + y * scale);
        uint32_t value = 0xFFFFFFFFu;
        if (px >= 0 && py >= 0 && px < w && py < h) {
            const unsigned char* p = data + ((size_t)py * (size_t)w + (size_t)px) * 3;
            value = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
        }
        stbi_image_free(data);
        return value;
    }
};

struct CaretSpan {
    uint32_t head, anchor;
};
void expectCarets(const EditModel* m, std::initializer_list<CaretSpan> want, const char* step) {
    ASSERT_EQ(m->caretCount, (uint32_t)want.size()) << step;
    uint32_t i = 0;
    for (const CaretSpan& c : want) {
        EXPECT_EQ(m->carets[i].head, c.head) << step << ", caret " << i;
        EXPECT_EQ(m->carets[i].anchor, c.anchor) << step << ", caret " << i;
        i++;
    }
}

TEST_F(ControlsDesktop, TextAreaTypesSelectsUndoesAndEditsWithSeveralCarets) {
    EditModel* m = k.edit;
    // A press inside takes the focus; typed keys reach the model.
    clickAt(AREA_X + 200, AREA_Y + 60);
    ASSERT_TRUE(editHasFocus(ctx, m));
    type("hei");
    tap(EV_SPACE, ' ');
    type("maailma");
    EXPECT_EQ(textOf(m), "hei maailma");
    expectCarets(m, {{11, 11}}, "after typing");

    // Shift with arrows selects from the caret.
    tap(EV_LEFT, KEY_LEFT, XKB_SHIFT);
    tap(EV_LEFT, KEY_LEFT, XKB_SHIFT);
    expectCarets(m, {{9, 11}}, "shift+left twice");
    tap(EV_HOME, KEY_HOME, XKB_SHIFT);
    expectCarets(m, {{0, 11}}, "shift+home");
    // A plain arrow collapses the selection.
    tap(EV_END, KEY_END);
    expectCarets(m, {{11, 11}}, "end");

    // A drag over "hei" selects it, and typing replaces the selection.
    float x0, y0, x1, y1;
    textPoint(0, 0, 0, &x0, &y0);
    textPoint(0, 3, 0, &x1, &y1);
    ASSERT_TRUE(pointAt(x0, y0));
    press(true);
    ASSERT_TRUE(pointAt((x0 + x1) / 2, y0));
    ASSERT_TRUE(pointAt(x1, y1));
    press(false);
    expectCarets(m, {{3, 0}}, "drag over the first word");
    EXPECT_FALSE(m->dragging);
    // The screen shows the selection behind the word, and not past it.
    frames(100);
    std::string selected = shot("text-selection.png");
    float selection[4], background[4];
    ASSERT_TRUE(contextPaletteColor(ctx, "flow.selection", selection));
    ASSERT_TRUE(contextPaletteColor(ctx, "flow.bg", background));
    // A colour laid over the area's background with its alpha.
    auto near = [&](uint32_t c, const float want[4]) {
        for (int i = 0; i < 3; i++) {
            double v = (double)((c >> (16 - 8 * i)) & 0xFF);
            double w = (want[i] * want[3] + background[i] * (1 - want[3])) * 255;
            if (fabs(v - w) > 3) return false;
        }
        return true;
    };
    uint32_t inside = pixelAt(selected, (x0 + x1) / 2, m->contentY + 1);
    uint32_t after = pixelAt(selected, x1 + 30, m->contentY + 1);
    EXPECT_TRUE(near(inside, selection)) << std::hex << inside;
    EXPECT_TRUE(near(after, background)) << std::hex << after;
    type("moi");
    EXPECT_EQ(textOf(m), "moi maailma");

    // Ctrl+Z undoes the replacement in one step, Ctrl+Shift+Z and Ctrl+Y redo.
    tap(EV_Z, 'z', XKB_CTRL);
    EXPECT_EQ(textOf(m), "hei maailma");
    tap(EV_Z, 'z', XKB_CTRL | XKB_SHIFT);
    EXPECT_EQ(textOf(m), "moi maailma");
    tap(EV_Z, 'z', XKB_CTRL);
    EXPECT_EQ(textOf(m), "hei maailma");
    tap(EV_Y, 'y', XKB_CTRL);
    EXPECT_EQ(textOf(m), "moi maailma");

    // A second line, then a caret on each line's start: one by a click, one
    // by Ctrl+click; typing goes to both.
    tap(EV_END, KEY_END, XKB_CTRL);
    tap(EV_RETURN, KEY_RETURN);
    type("toinen");
    ASSERT_EQ(textOf(m), "moi maailma\ntoinen");
    textPoint(0, 0, 0, &x0, &y0);
    clickAt(x0, y0);
    expectCarets(m, {{0, 0}}, "click on the first line's start");
    textPoint(12, 12, 1, &x1, &y1);
    holdModifiers(XKB_CTRL);
    clickAt(x1, y1);
    releaseModifiers();
    expectCarets(m, {{0, 0}, {12, 12}}, "ctrl+click on the second line");
    type("-");
    EXPECT_EQ(textOf(m), "-moi maailma\n-toinen");
    expectCarets(m, {{1, 1}, {14, 14}}, "typed at both carets");
    // A plain click leaves one caret; Ctrl+Alt+Down adds one a line below,
    // in the same column.
    textPoint(0, 1, 0, &x0, &y0);
    clickAt(x0, y0);
    expectCarets(m, {{1, 1}}, "click after the first dash");
    tap(EV_DOWN, KEY_DOWN, XKB_CTRL | XKB_ALT);
    expectCarets(m, {{1, 1}, {14, 14}}, "ctrl+alt+down");
    type("x");
    EXPECT_EQ(textOf(m), "-xmoi maailma\n-xtoinen");
    // One undo takes the typing back at both places.
    tap(EV_Z, 'z', XKB_CTRL);
    EXPECT_EQ(textOf(m), "-moi maailma\n-toinen");

    // Ctrl+A selects everything, Ctrl+C puts it on the desktop's clipboard
    // and Ctrl+V at the end pastes it back.
    tap(EV_A, 'a', XKB_CTRL);
    expectCarets(m, {{20, 0}}, "ctrl+a");
    tap(EV_C, 'c', XKB_CTRL);
    // Another program reads it while the window answers the compositor.
    TempDir dir;
    BackgroundProgram reader;
    ASSERT_TRUE(backgroundStart(&reader, {"/usr/bin/wl-paste", "-n"}, compositorEnv(&g_sway), dir.file("paste")));
    bool ended = runUntil(20000, [&] { return backgroundPoll(&reader) != 0; });
    if (!ended) backgroundKill(&reader);
    ASSERT_TRUE(ended) << "wl-paste got no answer";
    EXPECT_EQ(reader.status, 0);
    EXPECT_EQ(readFile(dir.file("paste")), "-moi maailma\n-toinen");
    tap(EV_END, KEY_END, XKB_CTRL);
    tap(EV_V, 'v', XKB_CTRL);
    ASSERT_TRUE(runUntil(20000, [&] { return textOf(m).size() > 20; })) << "nothing pasted";
    EXPECT_EQ(textOf(m), "-moi maailma\n-toinen-moi maailma\n-toinen");
    expectCarets(m, {{40, 40}}, "after the paste");
    tap(EV_Z, 'z', XKB_CTRL);
    EXPECT_EQ(textOf(m), "-moi maailma\n-toinen");

    // Shift+click moves the head and keeps the anchor.
    textPoint(0, 4, 0, &x0, &y0);
    clickAt(x0, y0);
    textPoint(13, 15, 1, &x1, &y1);
    holdModifiers(XKB_SHIFT);
    clickAt(x1, y1);
    releaseModifiers();
    expectCarets(m, {{15, 4}}, "shift+click on the second line");

    // Escape gives the focus up: later keys go nowhere.
    tap(EV_ESC, KEY_ESCAPE);
    EXPECT_FALSE(editHasFocus(ctx, m));
    testInputKey(&input, EV_A, 1);
    testInputKey(&input, EV_A, 0);
    ASSERT_TRUE(runUntil(20000, [&] { return contextKeyReleased(ctx, 'a') != 0; }));
    frames(50);
    EXPECT_EQ(textOf(m), "-moi maailma\n-toinen");
}

TEST_F(ControlsDesktop, TextAreaWheelScrollsTheWayItTurns) {
    EditModel* m = k.edit;
    editSetFollowEnd(m, true);
    std::string lines;
    for (int i = 0; i < 40; i++) lines += "rivi " + std::to_string(i) + "\n";
    editAppendText(m, lines.data(), (uint32_t)lines.size());
    frames(50);
    float rh = m->layout->rowHeight;
    ASSERT_GT(rh, 0.0f);
    auto top = [&] { return (float)m->topLine * rh + m->scrollOffset; };  // one row a line
    float atEnd = top();
    ASSERT_GT(atEnd, 0.0f) << "following the end scrolled the view down";
    float step = contextGlobals(ctx)->scroll_step;
    ASSERT_GT(step, 0.0f);
    ASSERT_TRUE(pointAt(AREA_X + 100, AREA_Y + 60));
    // A notch up shows earlier lines and stops following the end.
    wheel(-1);
    ASSERT_TRUE(runUntil(20000, [&] { return top() != atEnd; })) << "the wheel did nothing";
    EXPECT_NEAR(top(), atEnd - step, 0.01f);
    EXPECT_FALSE(m->followEnd);
    // A notch down goes back.
    wheel(1);
    ASSERT_TRUE(runUntil(20000, [&] { return fabsf(top() - atEnd) < 0.01f; })) << top() << " " << atEnd;
    // Text the program appends no longer moves the view.
    editAppendText(m, "loppu\n", 6);
    frames(50);
    EXPECT_NEAR(top(), atEnd, 0.01f);
}

TEST_F(ControlsDesktop, MenuOpensWalksWithArrowsChoosesAndClosesOnEscape) {
    MenuDef& menu = k.menu;
    ASSERT_GT(menu.barHeight, 0.0f);
    float titleX = 12, titleY = menu.barHeight / 2;
    // A click on the title opens the list with its first item lit.
    clickAt(titleX, titleY);
    ASSERT_EQ(menu.openMenu, 0);
    EXPECT_EQ(menu.itemCount, ITEM_COUNT);
    EXPECT_EQ(menu.highlight, ITEM_NEW);
    // The pointer goes to the bar's empty end, so that hovering lights nothing.
    ASSERT_TRUE(pointAt(contextViewWidth(ctx) - 20, titleY));
    // Arrows walk it, over the separator, past the disabled item and around.
    struct Step {
        uint32_t code, key;
        int32_t highlight;
    } const steps[] = {{EV_DOWN, KEY_DOWN, ITEM_OPEN},  {EV_DOWN, KEY_DOWN, ITEM_SAVE}, {EV_DOWN, KEY_DOWN, ITEM_PRINT},
                       {EV_DOWN, KEY_DOWN, ITEM_QUIT},  {EV_DOWN, KEY_DOWN, ITEM_NEW},  {EV_UP, KEY_UP, ITEM_QUIT},
                       {EV_UP, KEY_UP, ITEM_PRINT},     {EV_UP, KEY_UP, ITEM_SAVE}};
    for (const Step& s : steps) {
        tap(s.code, s.key);
        EXPECT_EQ(menu.highlight, s.highlight) << "after key " << s.key;
        EXPECT_EQ(menu.openMenu, 0);
    }
    std::string open = shot("menu-open.png");
    // Return on the disabled item chooses nothing; on Tallenna it chooses it.
    tap(EV_DOWN, KEY_DOWN);
    ASSERT_EQ(menu.highlight, ITEM_PRINT);
    tap(EV_RETURN, KEY_RETURN);
    EXPECT_EQ(menu.openMenu, 0);
    EXPECT_EQ(k.choices, 0);
    tap(EV_UP, KEY_UP);
    tap(EV_RETURN, KEY_RETURN);
    EXPECT_EQ(menu.openMenu, -1);
    EXPECT_EQ(k.choices, 1);
    EXPECT_EQ(k.lastChoice, ITEM_SAVE);

    // Opened again, Escape closes it and chooses nothing.
    clickAt(titleX, titleY);
    ASSERT_EQ(menu.openMenu, 0);
    ASSERT_TRUE(pointAt(contextViewWidth(ctx) - 20, titleY));
    tap(EV_DOWN, KEY_DOWN);
    tap(EV_ESC, KEY_ESCAPE);
    EXPECT_EQ(menu.openMenu, -1);
    EXPECT_EQ(k.choices, 1);

    // And the pointer chooses by a click on a row.
    clickAt(titleX, titleY);
    ASSERT_EQ(menu.openMenu, 0);
    frames(50);
    float rowY = menuRowTop(ctx, &menu, ITEM_QUIT) + menuRowHeight(ctx) / 2;
    clickAt(menu.mainList.x + 30, rowY);
    EXPECT_EQ(menu.openMenu, -1);
    EXPECT_EQ(k.choices, 2);
    EXPECT_EQ(k.lastChoice, ITEM_QUIT);

    // The open list lay over the text area: its rows in the drop-down colour.
    float dropdown[4];
    ASSERT_TRUE(contextPaletteColor(ctx, "menubar.dropdown", dropdown));
    float flowBg[4];
    ASSERT_TRUE(contextPaletteColor(ctx, "flow.bg", flowBg));
    uint32_t under = pixelAt(open, menu.mainList.x + menu.mainList.w - 6, rowY);
    EXPECT_NEAR((double)((under >> 16) & 0xFF), dropdown[0] * 255, 4) << std::hex << under;
    EXPECT_NEAR((double)(under & 0xFF), dropdown[2] * 255, 4) << std::hex << under;
}

TEST_F(ControlsDesktop, KnobAndSeekBarFollowDragsAndTheWheel) {
    // The knob: dragged up 40 units from its centre, a fifth of the 200 units
    // that sweep its range; down past its end it stops at the minimum.
    float cx = KNOB_X + KNOB_SIZE / 2, cy = KNOB_Y + KNOB_SIZE / 2;
    const float perUnit = (KNOB_MAX - KNOB_MIN) / KNOB_DRAG_PIXELS;
    ASSERT_TRUE(pointAt(cx, cy));
    press(true);
    float pressY = contextPointerY(ctx);
    EXPECT_FLOAT_EQ(k.knobValue, 50);
    ASSERT_TRUE(pointAt(cx, cy - 20));
    ASSERT_TRUE(pointAt(cx, cy - 40));
    EXPECT_NEAR(k.knobValue, 50 + (pressY - contextPointerY(ctx)) * perUnit, 0.01f);
    EXPECT_NEAR(k.knobValue, 70, 0.6f);
    // Sideways moves change nothing.
    float held = k.knobValue;
    ASSERT_TRUE(pointAt(cx + 30, cy - 40));
    EXPECT_FLOAT_EQ(k.knobValue, held);
    ASSERT_TRUE(pointAt(cx, cy + 150));
    EXPECT_FLOAT_EQ(k.knobValue, KNOB_MIN);
    press(false);
    // Released, the pointer moves without dragging it.
    ASSERT_TRUE(pointAt(cx, cy - 10));
    EXPECT_FLOAT_EQ(k.knobValue, KNOB_MIN);
    // The wheel: a notch up adds a twentieth of the range, one down takes it.
    for (int n = 1; n <= 3; n++) {
        wheel(-1);
        ASSERT_TRUE(runUntil(20000, [&] { return k.knobValue != KNOB_MIN + (float)(n - 1) * 5; })) << n;
        EXPECT_NEAR(k.knobValue, KNOB_MIN + (float)n * 5, 0.001f) << n;
    }
    wheel(1);
    ASSERT_TRUE(runUntil(20000, [&] { return fabsf(k.knobValue - 15) > 0.001f; }));
    EXPECT_NEAR(k.knobValue, 10, 0.001f);
    // With Ctrl held a drag moves it a tenth as far.
    ASSERT_TRUE(pointAt(cx, cy));
    holdModifiers(XKB_CTRL);
    press(true);
    pressY = contextPointerY(ctx);
    ASSERT_TRUE(pointAt(cx, cy - 40));
    EXPECT_NEAR(k.knobValue, 10 + (pressY - contextPointerY(ctx)) * perUnit / 10, 0.01f);
    EXPECT_NEAR(k.knobValue, 12, 0.06f);
    press(false);
    releaseModifiers();
    float knobAfter = k.knobValue;

    // The seek bar: a press jumps to the pointer, a drag follows it, and
    // past the end it stops at the maximum.
    const float r = 7, usable = SEEK_W - 14;  // the theme's 14-unit thumb
    float sy = SEEK_Y + 5;
    float px = SEEK_X + r + usable / 4;
    ASSERT_TRUE(pointAt(px, sy));
    EXPECT_EQ(k.seekOpts.hovered, 1);
    EXPECT_NEAR(k.seekOpts.hoverFraction, 0.25f, 0.01f);
    EXPECT_FLOAT_EQ(k.seekValue, 0);
    press(true);
    auto seekAt = [&](float x) { return SEEK_MIN + (SEEK_MAX - SEEK_MIN) * (x - (SEEK_X + r)) / usable; };
    EXPECT_NEAR(k.seekValue, seekAt(contextPointerX(ctx)), 0.01f);
    EXPECT_NEAR(k.seekValue, 50, 1.0f);
    ASSERT_TRUE(pointAt(SEEK_X + r + usable * 0.6f, sy + 30));
    EXPECT_NEAR(k.seekValue, seekAt(contextPointerX(ctx)), 0.01f);
    EXPECT_NEAR(k.seekValue, 120, 1.0f);
    ASSERT_TRUE(pointAt(SEEK_X + SEEK_W + 40, sy));
    EXPECT_FLOAT_EQ(k.seekValue, SEEK_MAX);
    press(false);
    ASSERT_TRUE(pointAt(SEEK_X + r + usable / 2, sy));
    EXPECT_FLOAT_EQ(k.seekValue, SEEK_MAX);
    // The wheel over it: down a twentieth of the range, up again.
    wheel(1);
    ASSERT_TRUE(runUntil(20000, [&] { return k.seekValue != SEEK_MAX; }));
    EXPECT_NEAR(k.seekValue, SEEK_MAX - 10, 0.001f);
    wheel(1);
    ASSERT_TRUE(runUntil(20000, [&] { return k.seekValue < SEEK_MAX - 15; }));
    EXPECT_NEAR(k.seekValue, SEEK_MAX - 20, 0.001f);
    wheel(-1);
    ASSERT_TRUE(runUntil(20000, [&] { return k.seekValue > SEEK_MAX - 15; }));
    EXPECT_NEAR(k.seekValue, SEEK_MAX - 10, 0.001f);
    // Neither took the other's input.
    EXPECT_FLOAT_EQ(k.knobValue, knobAfter);
}

TEST_F(ControlsDesktop, ColourPanelPicksFromItsAreaAndASwatchAndShowsTheValue) {
    ColorPickerLayout L = colorPickerLayout(ctx, &k.picker, COLOR_PICKER_PANEL_DEFAULT, PANEL_X, PANEL_Y, PANEL_W, 0);
    ASSERT_TRUE(L.hasArea);
    ASSERT_GT(L.square.w, 20.0f);
    // A swatch: blue goes into the caller's colour and the panel follows.
    SwatchGeometry g = swatchGeometry(ctx, SWATCHES, SWATCH_W);
    ASSERT_GE(g.columns, 3);
    clickAt(SWATCH_X + 2 * g.pitch + g.side / 2, SWATCH_Y + g.side / 2);
    EXPECT_EQ(k.swatchPicks, 1);
    EXPECT_FLOAT_EQ(k.colour.r, 0);
    EXPECT_FLOAT_EQ(k.colour.g, 0);
    EXPECT_FLOAT_EQ(k.colour.b, 1);
    frames(50);
    EXPECT_STREQ(k.picker.hexText, "#0000ffff");
    EXPECT_NEAR(k.picker.hue, 2.0f / 3.0f, 0.001f);

    // A press in the square at a quarter across and a quarter down: a
    // saturation of 1/4 and a value of 3/4 at blue's hue.
    float ax = L.square.x + L.square.w / 4, ay = L.square.y + L.square.h / 4;
    clickAt(ax, ay);
    float sat = (contextPointerX(ctx) - L.square.x) / L.square.w;
    float val = 1 - (contextPointerY(ctx) - L.square.y) / L.square.h;
    EXPECT_NEAR(k.picker.saturation, sat, 0.001f);
    EXPECT_NEAR(k.picker.value, val, 0.001f);
    EXPECT_NEAR(k.picker.hue, 2.0f / 3.0f, 0.001f);
    ColorRgba want = colorHsvToRgb(2.0f / 3.0f, sat, val);
    EXPECT_NEAR(k.colour.r, want.r, 0.002f);
    EXPECT_NEAR(k.colour.g, want.g, 0.002f);
    EXPECT_NEAR(k.colour.b, want.b, 0.002f);
    EXPECT_FLOAT_EQ(k.colour.a, 1);
    EXPECT_NEAR(k.colour.b, 0.75f, 0.02f);
    EXPECT_NEAR(k.colour.r, 0.75f * 0.75f, 0.02f);
    frames(50);
    // Read back from the panel: the hex row and the R, G, B number fields.
    char hex[16];
    auto byte = [](float v) { return (int)(v * 255 + 0.5f); };
    snprintf(hex, sizeof hex, "#%02x%02x%02xff", byte(want.r), byte(want.g), byte(want.b));
    EXPECT_STREQ(k.picker.hexText, hex);
    EXPECT_EQ(atoi(k.picker.numberTexts[0]), byte(want.r)) << k.picker.numberTexts[0];
    EXPECT_EQ(atoi(k.picker.numberTexts[2]), byte(want.b)) << k.picker.numberTexts[2];

    // The panel's preview and the screen show the picked colour.
    std::string png = shot("colour.png");
    ASSERT_GT(L.bottom.w, 0.0f);
    uint32_t preview = pixelAt(png, L.bottom.x + L.bottom.w / 2, L.bottom.y + L.rowHeight / 2);
    EXPECT_NEAR((double)((preview >> 16) & 0xFF), byte(want.r), 3) << std::hex << preview;
    EXPECT_NEAR((double)((preview >> 8) & 0xFF), byte(want.g), 3) << std::hex << preview;
    EXPECT_NEAR((double)(preview & 0xFF), byte(want.b), 3) << std::hex << preview;

    // Another swatch replaces the pick; the panel shows it again.
    clickAt(SWATCH_X + 3 * g.pitch + g.side / 2, SWATCH_Y + g.side / 2);
    EXPECT_EQ(k.swatchPicks, 2);
    frames(50);
    EXPECT_STREQ(k.picker.hexText, "#ffff00ff");

    // A number typed into the B row's field sets blue, and the hex row and
    // the caller's colour follow.
    L = colorPickerLayout(ctx, &k.picker, COLOR_PICKER_PANEL_DEFAULT, PANEL_X, PANEL_Y, PANEL_W, 0);
    int32_t blueRow = -1;
    for (int32_t i = 0; i < L.rowCount; i++)
        if (L.rowKinds[i] == 2) blueRow = i;
    ASSERT_GE(blueRow, 0);
    float rowTop = L.rows.y + (float)blueRow * L.rowPitch;
    clickAt(L.rows.x + L.rows.w - L.valueWidth / 2, rowTop + L.rowHeight / 2);
    ASSERT_TRUE(focusHasState(ctx, &k.picker.numberBoxes[2]));
    tap(EV_A, 'a', XKB_CTRL);
    tap(EV_BACKSPACE, KEY_BACKSPACE);
    type("128");
    tap(EV_RETURN, KEY_RETURN);
    frames(50);
    EXPECT_FLOAT_EQ(k.colour.r, 1);
    EXPECT_FLOAT_EQ(k.colour.g, 1);
    EXPECT_NEAR(k.colour.b, 128.0f / 255.0f, 0.001f);
    EXPECT_STREQ(k.picker.hexText, "#ffff80ff");
    EXPECT_STREQ(k.picker.numberTexts[2], "128");
}

}  // namespace
