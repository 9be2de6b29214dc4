// Check boxes and radio buttons: toggling by pointer and keys, the press
// that travels, ids from the integer's address, the row layout and the bare
// behaviour cores.
#include <gtest/gtest.h>

#include "controls/behavior.h"
#include "controls/checkbox.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Only queues the event and updates the held-button bit. The caller must run a frame afterwards
// for a control to see either.
void pointer(Harness& h, uint32_t type, int x, int y, uint32_t kind = 0) {
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 1;
    e.deviceKind = kind;
    h.push(e);
    if (type == PLATFORM_EVENT_BUTTON_DOWN) h.win->pointerButtons |= 1u;
    if (type == PLATFORM_EVENT_BUTTON_UP) h.win->pointerButtons &= ~1u;
}

// Press at one point, release at another (with a motion frame between).
template <typename F>
void gesture(Harness& h, F body, int x0, int y0, int x1, int y1, uint32_t kind = 0) {
    // Each event is followed by one frame: hover, press, drag, release. The body runs four times
    // and captures its counters by reference, so a caller's count covers the whole gesture and
    // would show a change reported twice.
    pointer(h, PLATFORM_EVENT_MOTION, x0, y0, kind);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, x0, y0, kind);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_MOTION, x1, y1, kind);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, x1, y1, kind);
    h.frame(body);
}

}  // namespace

TEST(ControlsCheckbox, PointerTogglesTable) {
    // The row: box 16 at (0, 0..), label from 20. The label is "Ääni".
    struct Case {
        const char* name;
        uint32_t kind;
        // The touch drag goes from x 2 to 14, which is still inside the 16 wide box, so only the
        // 12 pixels travelled can cancel it. The tap moves 2 pixels and still counts.
        int x0, y0, x1, y1;
        int32_t start, end;
        int changes;
    } cases[] = {
        {"click on the box", 0, 8, 8, 8, 8, 0, 1, 1},
        {"press and release on the label", 0, 26, 8, 28, 8, 0, 1, 1},
        {"dragged off and released outside", 0, 8, 8, 300, 200, 0, 0, 0},
        {"touch drag past the slop, released over the box", 3, 2, 8, 14, 8, 0, 0, 0},
        {"touch tap within the slop", 3, 8, 8, 10, 8, 1, 0, 1},
        {"a flag holding 5 is on and toggles to 0", 0, 8, 8, 8, 8, 5, 0, 1},
    };
    for (const Case& c : cases) {
        Harness h;
        int32_t flag = c.start;
        int changes = 0;
        auto body = [&](UiContext* ctx) { changes += checkboxToggle(ctx, "\xc3\x84\xc3\xa4ni", &flag); };
        gesture(h, body, c.x0, c.y0, c.x1, c.y1, c.kind);
        EXPECT_EQ(flag, c.end) << c.name;
        EXPECT_EQ(changes, c.changes) << c.name;
        // The press must be let go in each case, including those where the release toggles
        // nothing.
        EXPECT_EQ(h.ctx->activeId, 0u) << c.name;
    }
    // 5 -> 0 -> 1: the control writes 0 or 1 only.
    Harness h;
    int32_t flag = 5;
    auto body = [&](UiContext* ctx) { checkboxToggle(ctx, "Ääni", &flag); };
    gesture(h, body, 8, 8, 8, 8);
    EXPECT_EQ(flag, 0);
    gesture(h, body, 8, 8, 8, 8);
    EXPECT_EQ(flag, 1);
}

TEST(ControlsCheckbox, KeysToggleTheFocusedBoxOnceAndAreConsumed) {
    // 32 is the space character; Return has to act in the same way.
    for (uint32_t key : {32u, (uint32_t)KEY_RETURN}) {
        Harness h;
        int32_t flag = 0, other = 0;
        int changes = 0;
        // Starts at -1, so the 0 expected later shows that the key was really asked for and found
        // used up.
        int32_t seenLater = -1;
        h.frame([&](UiContext* ctx) {
            checkboxToggle(ctx, "Ensimmäinen", &flag);
            // The box takes its id from the flag's address, so the test can focus it without being
            // given an id. The box is placed in this frame before the key arrives in the next.
            focusSet(ctx, idFromPointer(&flag));
        });
        h.key(PLATFORM_EVENT_KEY_DOWN, key);
        h.frame([&](UiContext* ctx) {
            changes += checkboxToggle(ctx, "Ensimmäinen", &flag);
            // The order matters: the focused box runs first and consumes the key, so this query
            // and the second box after it find nothing.
            seenLater = contextKeyPressed(ctx, key);
            checkboxToggle(ctx, "Toinen", &other);
        });
        EXPECT_EQ(flag, 1) << key;
        EXPECT_EQ(changes, 1) << key;
        EXPECT_EQ(seenLater, 0) << key;
        EXPECT_EQ(other, 0) << key;
        // Without focus the key does nothing.
        h.frame([&](UiContext* ctx) { focusClear(ctx); });
        // The release and an empty frame end the first press, so the next key down is a new press
        // and only the missing focus can stop it.
        h.key(PLATFORM_EVENT_KEY_UP, key);
        h.frame();
        h.key(PLATFORM_EVENT_KEY_DOWN, key);
        h.frame([&](UiContext* ctx) { changes += checkboxToggle(ctx, "Ensimmäinen", &flag); });
        EXPECT_EQ(flag, 1) << key;
    }
}

TEST(ControlsCheckbox, RowLayoutAndAdvance) {
    Harness h;
    ThemeGlobals* G = h.ctx->globals;
    int32_t flag = 0, sel = 0;
    float wantW = 0, wantH = 0, y1 = 0, y2 = 0, x1 = 0;
    h.frame([&](UiContext* ctx) {
        columnBegin(ctx);
        containerSetWidth(ctx, 0);  // grows with what is placed in it
        float lineH = fontLineHeight(ctx->font);
        wantW = G->checkbox_size + G->spacing[0] + textWidthStr(ctx->font, "Valinta");
        // The row is as high as the taller of the box and the text line, so the expectation holds
        // for any font size.
        wantH = G->checkbox_size > lineH ? G->checkbox_size : lineH;
        float y0 = contextCursorY(ctx);
        checkboxToggle(ctx, "Valinta", &flag);
        // The container began with width 0, so its extent is now the width of the one row placed
        // in it.
        x1 = ctx->layout.x1 - ctx->layout.x0;
        y1 = contextCursorY(ctx) - y0;
        radioButton(ctx, "Valinta", &sel, 1);
        y2 = contextCursorY(ctx) - y0;
        columnEnd(ctx);
    });
    EXPECT_FLOAT_EQ(x1, wantW);
    EXPECT_FLOAT_EQ(y1, wantH + G->spacing[1]);
    // The radio button has the same label and uses the same row height, so the cursor has moved by
    // two equal steps.
    EXPECT_FLOAT_EQ(y2, 2 * (wantH + G->spacing[1]));
    // A null label is an empty one: the row is the box alone plus the gap.
    float w = 0;
    h.frame([&](UiContext* ctx) {
        rowBegin(ctx);
        float x0 = contextCursorX(ctx);
        checkboxToggle(ctx, nullptr, &flag);
        // In a row the cursor moves sideways, by the control's width and then by the item gap
        // spacing[1]. The label gap spacing[0] stays even when the text is empty.
        w = contextCursorX(ctx) - x0;
        rowEnd(ctx);
    });
    EXPECT_FLOAT_EQ(w, G->checkbox_size + G->spacing[0] + G->spacing[1]);
}

TEST(ControlsCheckbox, MeasurePassRegistersNothing) {
    Harness h;
    int32_t flag = 1;
    int32_t focusCount = -1, hitCount = -1;
    h.frame([&](UiContext* ctx) {
        contextMeasureBegin(ctx);
        // The counts are taken after measuring has begun, so the differences below belong to the
        // check box alone. The width checked at the end shows that it was still laid out.
        int32_t f0 = ctx->focusCur.count, h0 = ctx->hitCur.count;
        checkboxToggle(ctx, "Mitta", &flag);
        focusCount = ctx->focusCur.count - f0;
        hitCount = ctx->hitCur.count - h0;
        float w, hh;
        contextMeasureEnd(ctx, &w, &hh);
        EXPECT_GT(w, 0);
    });
    EXPECT_EQ(focusCount, 0);
    EXPECT_EQ(hitCount, 0);
    EXPECT_EQ(flag, 1);
}

TEST(ControlsRadio, GroupSelectsOneTable) {
    struct Case {
        const char* name;
        int clickRow;  // 0..2, rows are 24 apart
        int32_t start, end;
        // Choosing the option that is already selected changes nothing, so it counts 0.
        int changes;
    } cases[] = {
        {"another option", 1, 0, 1, 1},
        {"the last option", 2, 0, 2, 1},
        {"the selected option reports nothing", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Harness h;
        ThemeGlobals* G = h.ctx->globals;
        G->spacing[1] = 8;  // rows at 0, 24, 48 with a 16 box and a short line
        int32_t sel = c.start;
        int changes = 0;
        float rowStep = 0;
        auto body = [&](UiContext* ctx) {
            columnBegin(ctx);
            float y0 = contextCursorY(ctx);
            changes += radioButton(ctx, "Pieni", &sel, 0);
            rowStep = contextCursorY(ctx) - y0;
            changes += radioButton(ctx, "Keski", &sel, 1);
            changes += radioButton(ctx, "Suuri", &sel, 2);
            columnEnd(ctx);
        };
        // This frame fills in rowStep, which the click position needs. With a step of 24 the third
        // row is clicked at 2 * 24 + 6 = 54, inside its 16 high box.
        h.frame(body);
        int y = (int)(rowStep * (float)c.clickRow + 6);
        gesture(h, body, 6, y, 6, y);
        EXPECT_EQ(sel, c.end) << c.name;
        EXPECT_EQ(changes, c.changes) << c.name;
    }
}

TEST(ControlsRadio, ButtonsOfOneGroupHaveTheirOwnIdsAndHover) {
    int32_t sel = 0;
    // The buttons of a group share one integer, so its address alone would give them all the same
    // id. The option's value is mixed in to tell them apart.
    ControlId a = radioId(&sel, 0), b = radioId(&sel, 1), c = radioId(&sel, -1);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    EXPECT_EQ(c, idFromPointer(&sel));  // (-1 + 1) mixes in nothing
    // Option 0 gives (0 + 1), so the constant goes in once.
    EXPECT_EQ(a, idFromPointer(&sel) ^ 0x9E3779B9u);
    Harness h;
    ControlId hovered = 0;
    auto body = [&](UiContext* ctx) {
        rowBegin(ctx);
        containerSetWidth(ctx, 400);
        radioButton(ctx, "A", &sel, 0);
        radioButton(ctx, "B", &sel, 1);
        hovered = ctx->hoveredId;
        rowEnd(ctx);
    };
    pointer(h, PLATFORM_EVENT_MOTION, 4, 6);
    // Two frames, so that the buttons have been placed once before the hover is read.
    h.frame(body);
    h.frame(body);
    EXPECT_EQ(hovered, a);
    float second = 0;
    h.frame([&](UiContext* ctx) {
        rowBegin(ctx);
        containerSetWidth(ctx, 400);
        radioButton(ctx, "A", &sel, 0);
        // The cursor after the first button is where the second one starts. Measuring it keeps the
        // test independent of the label's width, and 4 more pixels land inside the second box.
        second = contextCursorX(ctx);
        radioButton(ctx, "B", &sel, 1);
        rowEnd(ctx);
    });
    pointer(h, PLATFORM_EVENT_MOTION, (int)second + 4, 6);
    h.frame(body);
    h.frame(body);
    EXPECT_EQ(hovered, b);
}

TEST(ControlsCheckbox, BehaviourCoresReport) {
    Harness h;
    int32_t flag = 0, sel = 3;
    ControlInteraction ci = {}, ri = {};
    int toggles = 0, selects = 0;
    // The areas span x 10..30 and 40..60, so the point 15, 15 meets only the first and 45, 15 only
    // the second.
    ControlRect box = {10, 10, 20, 20}, dot = {40, 10, 20, 20};
    auto body = [&](UiContext* ctx) {
        toggles += checkboxBehavior(ctx, 101, box, &flag, &ci);
        selects += radioBehavior(ctx, 102, dot, &sel, 7, &ri);
    };
    pointer(h, PLATFORM_EVENT_MOTION, 15, 15);
    h.frame(body);
    h.frame(body);
    EXPECT_EQ(ci.state, SKIN_STATE_HOVER);
    EXPECT_EQ(ci.hit, 1);
    EXPECT_EQ(ci.hot, 1);
    EXPECT_EQ(ci.pressed, 0);
    EXPECT_EQ(ri.hit, 0);
    EXPECT_EQ(ri.state, 0);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 15, 15);
    h.frame(body);
    // The states are bits that add up: a pressed control under the pointer is both hovered and
    // active.
    EXPECT_EQ(ci.state, SKIN_STATE_HOVER | SKIN_STATE_ACTIVE);
    EXPECT_EQ(ci.pressed, 1);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 15, 15);
    h.frame(body);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(flag, 1);
    // The new value shows in the same frame as the release. The mask leaves out the hover bit,
    // which may be set as well.
    EXPECT_EQ(ci.state & SKIN_STATE_SELECTED, SKIN_STATE_SELECTED);
    EXPECT_FLOAT_EQ(ci.onAmount, 1.0f);
    // The whole gesture moves to the second area and changes sel from 3 to the option's value 7.
    gesture(h, body, 45, 15, 45, 15);
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(sel, 7);
    EXPECT_FLOAT_EQ(ri.onAmount, 1.0f);
    gesture(h, body, 45, 15, 45, 15);
    EXPECT_EQ(selects, 1);  // already selected
    // Without an integer there is nothing to change, so the controls and the check box core must
    // return 0 and not write through the pointer.
    int32_t* none = nullptr;
    h.frame([&](UiContext* ctx) {
        EXPECT_EQ(checkboxToggle(ctx, "x", none), 0);
        EXPECT_EQ(radioButton(ctx, "x", none, 1), 0);
        EXPECT_EQ(checkboxBehavior(ctx, 5, box, none, &ci), 0);
    });
}
