// Swatch grids: geometry, picking into the caller's colour, and the
// selection grid's clicks, ranges, toggles, marquee, moves and keys.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "controls/swatch.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Drives the colour grids with scripted pointer and key events and checks what they report. Grid
// holds the colours, flags and selection state that live across frames and draws them at a fixed
// place; GridHarness turns item numbers into window positions and runs a frame after each pointer
// event. A test sets up a start state, sends a gesture, then reads the flags, the mode and the
// reported bits. The start state has to be in place before the press, because the press already
// acts on it.
constexpr int N = 20;
// Columns start 20 pixels apart and five fit in 100, so the 20 items make four rows. The item
// numbers in the tests rest on this, and so do the 5 and 20 written into cx() and cy().
constexpr float OX = 10, OY = 10, GW = 100;  // 5 columns of 18 + 2

// The address of st is the grid's focus id in the key test, so a Grid has to stay where it is
// between frames.
struct Grid {
    ColorRgba colours[N];
    uint8_t sel[N] = {};
    SwatchSelectState st = {};
    SwatchSelectOut out = {};
    int32_t bits = 0, allBits = 0;
    int activated = -1;  // the last one reported
    Grid() {
        for (int i = 0; i < N; i++) colours[i] = {i / 20.0f, 0.5f, 1 - i / 20.0f, 1};
        // -1 stands for no item; the zeros of the initialiser would name item 0.
        st.anchor = st.cursor = -1;
    }
    ~Grid() { swatchSelectStateFree(&st); }
    void draw(UiContext* ctx) {
        contextSetCursorX(ctx, OX);
        contextSetCursorY(ctx, OY);
        bits = swatchGridSelect(ctx, &st, colours, nullptr, sel, N, GW, 0, nullptr, &out);
        // bits and out show the latest frame alone. A click spans several frames, so allBits and
        // activated gather what they reported until down() clears them.
        allBits |= bits;
        if (out.activated >= 0) activated = out.activated;
    }
    std::vector<int> selected() const {
        std::vector<int> v;
        for (int i = 0; i < N; i++)
            if (sel[i]) v.push_back(i);
        return v;
    }
};

struct GridHarness : Harness {
    Grid g;
    uint32_t mods = 0;  // held for every event the helpers send
    GridHarness() : Harness(300, 200) {}
    void step() {
        frame([&](UiContext* c) { g.draw(c); });
    }
    // The point is 9 pixels into the 18 pixel swatch, its middle. Item 7 gives x = 10 + 2 * 20 + 9
    // = 59, and cy() gives y = 10 + 20 + 9 = 39.
    float cx(int i) { return OX + (i % 5) * 20 + 9; }
    float cy(int i) { return OY + (i / 5) * 20 + 9; }
    void send(uint32_t type, float x, float y) {
        PlatformEvent e = {};
        e.type = type;
        e.x = (int)x;
        e.y = (int)y;
        e.button = 1;
        e.modifiers = mods;
        push(e);
        // The window's button state is kept apart from the event queue, so it is updated by hand
        // to agree with the event just pushed.
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1;
        if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
    }
    void move(float x, float y) {
        send(PLATFORM_EVENT_MOTION, x, y);
        step();
    }
    float lastX = 0, lastY = 0;
    // The pointer arrives in a frame of its own before the press. The gathered results are cleared
    // after that frame, so they cover this press and what follows it, not the hover or an earlier
    // click.
    void down(float x, float y) {
        move(x, y);
        lastX = x, lastY = y;
        g.allBits = 0;
        g.activated = -1;
        send(PLATFORM_EVENT_BUTTON_DOWN, x, y);
        step();
    }
    // The release carries the position stored by down(), also when move() has taken the pointer
    // elsewhere in between.
    void up() {
        send(PLATFORM_EVENT_BUTTON_UP, lastX, lastY);
        step();
    }
};

}  // namespace

TEST(Swatch, GeometryAndHeight) {
    Harness h;
    struct Case {
        int n;
        float w;
        int columns;
        float height;
    } cases[] = {
        {0, 100, 5, 0},    // nothing: no height
        {5, 160, 5, 18},   // fits 8, five items give five columns, one row
        {20, 100, 5, 78},  // 4 rows of 20 less the last gap
        {3, 10, 1, 58},    // narrower than one swatch: one column
    };
    for (const Case& c : cases) {
        SwatchGeometry g = swatchGeometry(h.ctx, c.n, c.w);
        EXPECT_EQ(g.columns, c.columns) << c.n << " in " << c.w;
        EXPECT_FLOAT_EQ(swatchGridHeight(h.ctx, c.n, c.w), c.height) << c.n << " in " << c.w;
    }
    float y = -1;
    // Item 12 lies in row 12 / 5 = 2, whose top is 2 * 20 = 40. The -1 in y shows that the
    // function wrote it.
    EXPECT_EQ(swatchGridRowOf(h.ctx, 12, 20, 100, &y), 2);
    EXPECT_FLOAT_EQ(y, 40);
}

TEST(Swatch, PressPicksAColourThatDoesNotMatch) {
    Harness h(300, 200);
    ColorRgba colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0.5f}};
    ColorRgba chosen = {0.0015f, 1, 0, 1};  // within half a step of green
    int32_t result = 0;
    float advanced = 0;
    auto body = [&](UiContext* ctx) {
        contextSetCursorX(ctx, 10);
        contextSetCursorY(ctx, 10);
        result = swatchGrid(ctx, colours, 3, &chosen, 100);
        advanced = contextCursorY(ctx);
    };
    // Green goes first, while the chosen colour still nearly equals it: 0.0015 is under half of
    // 1/255, about 0.00196. Red would overwrite that start value.
    for (int i : {1, 0}) {
        h.motion(10 + i * 20 + 9, 19);
        h.frame(body);
        h.frame(body);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.frame(body);
        // Saved at once, because the release frame overwrites result.
        int pressResult = result;
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame(body);
        if (i == 1) {
            EXPECT_EQ(pressResult, 0);  // matches already: unchanged
            EXPECT_FLOAT_EQ(chosen.r, 0.0015f);
        } else {
            EXPECT_EQ(pressResult, 1);  // the press alone picks
            // A byte comparison: the pick copies the caller's colour exactly, alpha included.
            EXPECT_EQ(memcmp(&chosen, &colours[0], sizeof chosen), 0);
        }
    }
    EXPECT_FLOAT_EQ(advanced, 10 + 18 + h.ctx->globals->spacing[1]);
    ColorRgba before = chosen;
    h.frame([&](UiContext* ctx) { result = swatchGrid(ctx, colours, 0, &chosen, 100); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(memcmp(&chosen, &before, sizeof chosen), 0);
}

TEST(Swatch, SelectionClicks) {
    struct Step {
        int item;  // -1: the gap right of item 0
        uint32_t mods;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> want;
        int32_t lastBits;
        int activated;
    } cases[] = {
        {"a click selects one and activates it", {{7, 0}}, {7}, 3, 7},
        {"shift extends from the anchor", {{2, 0}, {8, PLATFORM_MOD_SHIFT}}, {2, 3, 4, 5, 6, 7, 8}, 3, 2},
        {"ctrl toggles one in", {{2, 0}, {8, PLATFORM_MOD_CONTROL}}, {2, 8}, 3, 8},
        {"ctrl toggles one out", {{2, 0}, {8, PLATFORM_MOD_CONTROL}, {2, PLATFORM_MOD_CONTROL}}, {8}, 3, 2},
        {"a click on a selected one of many leaves it alone", {{2, 0}, {4, PLATFORM_MOD_SHIFT}, {3, 0}}, {3}, 3, 3},
        {"a click in the gap clears", {{2, 0}, {-1, 0}}, {}, 1, -1},
        {"a gap click with shift keeps", {{2, 0}, {-1, PLATFORM_MOD_SHIFT}}, {2}, 0, -1},
    };
    for (const Case& c : cases) {
        GridHarness h;
        for (const Step& s : c.steps) {
            // The modifier is held through the move, the press and the release of this step, and
            // dropped before the next.
            h.mods = s.mods;
            if (s.item >= 0) h.down(h.cx(s.item), h.cy(s.item));
            else h.down(OX + 19, OY + 5);
            h.up();
            h.mods = 0;
        }
        EXPECT_EQ(h.g.selected(), c.want) << c.name;
        // Two low bits are compared: 3 when a click changes the selection and activates an item, 1
        // when a gap click just clears, 0 when nothing happens. As down() resets them, they
        // describe the last step alone. A shift click reports the anchor as activated: 2 after the
        // range 2 to 8.
        EXPECT_EQ(h.g.allBits & 3, c.lastBits) << c.name;
        EXPECT_EQ(h.g.activated, c.activated) << c.name;
        EXPECT_EQ(h.g.st.mode, SWATCH_IDLE) << c.name;
    }
}

TEST(Swatch, DragsPaintMoveAndMarquee) {
    {  // dragging a selected item reports a move and keeps the selection
        GridHarness h;
        h.g.sel[1] = h.g.sel[2] = 1;
        h.down(h.cx(1), h.cy(1));
        EXPECT_EQ(h.g.st.mode, SWATCH_PRESSED_SELECTED);
        // x is 59 pixels into the grid, between column 2, which ends at 58, and column 3, which
        // starts at 60. In row 1 that gap comes before item 5 + 3 = 8.
        h.move(OX + 3 * 20 - 1, h.cy(6));  // the gap before item 8
        EXPECT_EQ(h.g.st.dropIndex, 8);
        h.up();
        // The move is reported in the release frame. The grid hands over the target and leaves the
        // flags as they were; reordering is left to the caller.
        EXPECT_EQ(h.g.bits, SWATCH_MOVE);
        EXPECT_EQ(h.g.out.moveTarget, 8);
        EXPECT_EQ(h.g.selected(), (std::vector<int>{1, 2}));
    }
    {  // a range drag from item 0 to item 6
        GridHarness h;
        h.down(h.cx(0), h.cy(0));
        // The drag selects by index, not by area: a rectangle over the same two items would give
        // 0, 1, 5 and 6.
        h.move(h.cx(6), h.cy(6));
        h.up();
        EXPECT_EQ(h.g.selected(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    }
    {  // a marquee from the gap over items 1, 2, 6, 7
        GridHarness h;
        // Selected beforehand to show that a marquee without modifiers replaces the old selection.
        h.g.sel[15] = 1;
        h.down(OX + 19, OY + 5);
        h.move(h.cx(7), h.cy(7));
        EXPECT_EQ(h.g.selected(), (std::vector<int>{1, 2, 6, 7}));
        h.up();
        EXPECT_EQ(h.g.selected(), (std::vector<int>{1, 2, 6, 7}));
    }
    {  // alt takes the touched items out of what was selected
        GridHarness h;
        for (int i = 0; i < N; i++) h.g.sel[i] = 1;
        h.mods = PLATFORM_MOD_ALT;
        h.down(OX + 19, OY + 5);
        h.move(h.cx(7), h.cy(7));
        h.up();
        h.mods = 0;
        std::vector<int> want;
        for (int i = 0; i < N; i++)
            if (i != 1 && i != 2 && i != 6 && i != 7) want.push_back(i);
        EXPECT_EQ(h.g.selected(), want);
    }
    {  // when the saved selection cannot grow, a toggle drag keeps what it painted
        GridHarness h;
        h.g.sel[10] = 1;
        // Armed before the press, since that is when the old selection is saved; savedCount stays
        // 0 below. Item 10 must survive all the same.
        swatchSelectFailNextGrow(1);
        h.mods = PLATFORM_MOD_CONTROL;
        h.down(h.cx(0), h.cy(0));
        EXPECT_EQ(h.g.st.savedCount, 0);
        h.move(h.cx(3), h.cy(3));
        h.up();
        h.mods = 0;
        EXPECT_EQ(h.g.selected(), (std::vector<int>{0, 1, 2, 3, 10}));
    }
}

TEST(Swatch, ArrowKeys) {
    struct Case {
        const char* name;
        int cursor;
        uint32_t key;
        uint32_t mods;
        bool toggleMode;
        std::vector<int> want;
        int cursorAfter;
    } cases[] = {
        {"right from none starts at 0", -1, KEY_RIGHT, 0, false, {0}, 0},
        {"down moves a row", 2, KEY_DOWN, 0, false, {7}, 7},
        {"down from the last row clamps to the last item", 17, KEY_DOWN, 0, false, {19}, 19},
        {"left from 0 stays", 0, KEY_LEFT, 0, false, {0}, 0},
        {"shift extends from the anchor", 2, KEY_RIGHT, PLATFORM_MOD_SHIFT, false, {2, 3}, 3},
        {"toggle mode ignores arrows", 2, KEY_RIGHT, 0, true, {}, 2},
    };
    for (const Case& c : cases) {
        GridHarness h;
        h.g.st.toggleMode = c.toggleMode;
        h.step();
        focusSet(h.ctx, idFromPointer(&h.g.st));
        // Cursor and anchor are set without touching the flags, so the selection starts empty and
        // whatever is selected afterwards came from the key. Down from 17 would reach 22 and is
        // held at 19.
        h.g.st.cursor = c.cursor;
        h.g.st.anchor = c.cursor;
        h.step();
        h.key(PLATFORM_EVENT_KEY_DOWN, c.key, c.mods);
        h.step();
        h.mods = 0;
        EXPECT_EQ(h.g.selected(), c.want) << c.name;
        EXPECT_EQ(h.g.st.cursor, c.cursorAfter) << c.name;
        EXPECT_EQ(h.g.out.focused, 1) << c.name;
    }
}
