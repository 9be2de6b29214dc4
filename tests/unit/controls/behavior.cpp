// The control behaviour core: press, release, click, keyboard activation,
// disabled controls, touch feedback and focus by state record.
#include <gtest/gtest.h>

#include "controls/behavior.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Feeds pointer and key events to controlBehavior and controlInteract and checks the click, the
// state bits and the context's focus, hot and active ids. Events are queued first and take effect
// in the next frame, which lays the control out again with the same id; that id is what ties a
// press in one frame to its release in another. This rectangle covers x 100 to 180 and y 100 to
// 130, so (110, 110) is inside it and (400, 400) outside.
constexpr ControlRect kRect = {100, 100, 80, 30};

// Sends events of one device kind, where 0 acts as the mouse. Button events carry no position of
// their own, so the gesture relies on the last move().
struct Pointer {
    Harness& h;
    uint32_t kind = 0;  // 3 touch
    void move(int x, int y) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_MOTION;
        e.x = x;
        e.y = y;
        e.deviceKind = kind;
        h.push(e);
    }
    void button(uint32_t type) {
        PlatformEvent e = {};
        e.type = type;
        e.button = 1;
        e.deviceKind = kind;
        h.push(e);
        // The window's mask of held buttons has to agree with the events, since it is state kept
        // apart from the queue.
        if (type == PLATFORM_EVENT_BUTTON_DOWN) h.win->pointerButtons |= 1u;
        else h.win->pointerButtons &= ~1u;
    }
};

// One frame with the control laid out; returns its click and interaction.
int32_t step(Harness& h, ControlId id, int32_t mode, ControlInteraction* out, int32_t enabled = 1, int32_t on = 0) {
    int32_t click = 0;
    h.frame([&](UiContext* ctx) { click = controlBehavior(ctx, id, kRect, enabled, on, mode, out); });
    return click;
}

}  // namespace

// A scripted gesture, frame by frame: what happens before each frame, and
// whether that frame clicks.
TEST(ControlsBehavior, PointerGesturesTable) {
    // MOVE_FAR_IN goes to (170, 125), 60 right and 15 down from the start but still inside the
    // control. A touch that fails to click there was refused for the distance moved, not for
    // leaving the rectangle.
    enum Op { MOVE_IN, MOVE_OUT, DOWN, UP, MOVE_FAR_IN };
    struct Case {
        const char* name;
        uint32_t kind;
        int32_t mode;
        Op ops[4];
        int clicks[4];  // expected click per frame
        int n;
    } cases[] = {
        {"mouse release inside clicks", 0, 0, {MOVE_IN, DOWN, UP}, {0, 0, 1}, 3},
        {"mouse release outside does not", 0, 0, {MOVE_IN, DOWN, MOVE_OUT, UP}, {0, 0, 0, 0}, 4},
        {"mouse dragged back in clicks", 0, 0, {DOWN, MOVE_OUT, MOVE_IN, UP}, {0, 0, 0, 1}, 4},
        {"mouse press mode clicks on press", 0, 1, {MOVE_IN, DOWN, UP}, {0, 1, 0}, 3},
        {"touch release inside clicks", 3, 0, {MOVE_IN, DOWN, UP}, {0, 0, 1}, 3},
        {"touch past slop does not click", 3, 0, {MOVE_IN, DOWN, MOVE_FAR_IN, UP}, {0, 0, 0, 0}, 4},
        {"touch press mode clicks on release", 3, 1, {MOVE_IN, DOWN, UP}, {0, 0, 1}, 3},
        {"touch press mode past slop no click", 3, 1, {MOVE_IN, DOWN, MOVE_FAR_IN, UP}, {0, 0, 0, 0}, 4},
    };
    for (const Case& c : cases) {
        Harness h;
        Pointer p{h, c.kind};
        ControlId id = 77;
        // Puts the pointer on the control before the script starts, which the row that begins with
        // DOWN depends on.
        p.move(110, 110);
        h.frame();
        for (int i = 0; i < c.n; i++) {
            switch (c.ops[i]) {
                case MOVE_IN: p.move(110, 110); break;
                case MOVE_FAR_IN: p.move(170, 125); break;
                case MOVE_OUT: p.move(400, 400); break;
                case DOWN: p.button(PLATFORM_EVENT_BUTTON_DOWN); break;
                case UP: p.button(PLATFORM_EVENT_BUTTON_UP); break;
            }
            ControlInteraction in;
            EXPECT_EQ(step(h, id, c.mode, &in), c.clicks[i]) << c.name << " frame " << i;
        }
        // Whether or not it clicked, a finished gesture must give up the active id; a press left
        // behind would carry over to the next one.
        EXPECT_EQ(h.ctx->activeId, 0u) << c.name << ": the press is released";
    }
}

TEST(ControlsBehavior, StateBitsAndPressedWhileHeld) {
    Harness h;
    Pointer p{h};
    ControlInteraction in;
    p.move(110, 110);
    step(h, 5, 0, &in);
    EXPECT_TRUE(in.hit);
    EXPECT_TRUE(in.hot);
    EXPECT_FALSE(in.pressed);
    EXPECT_EQ(in.state, SKIN_STATE_HOVER);
    p.button(PLATFORM_EVENT_BUTTON_DOWN);
    step(h, 5, 0, &in);
    EXPECT_TRUE(in.pressed);
    EXPECT_EQ(in.state, SKIN_STATE_HOVER | SKIN_STATE_ACTIVE);
    // The on argument adds the selected bit to hover and active, and onAmount is already at its
    // full 1 in this frame.
    step(h, 5, 0, &in, 1, 1);
    EXPECT_EQ(in.state, SKIN_STATE_HOVER | SKIN_STATE_ACTIVE | SKIN_STATE_SELECTED);
    EXPECT_FLOAT_EQ(in.onAmount, 1.0f);
    // Leaving during a press drops hit and the hover bit but keeps pressed, which is what lets a
    // drag back inside still click.
    p.move(400, 400);
    step(h, 5, 0, &in);
    EXPECT_FALSE(in.hit);
    EXPECT_TRUE(in.pressed) << "the press stays with the control off it";
    EXPECT_EQ(in.state, SKIN_STATE_ACTIVE);
}

TEST(ControlsBehavior, DisabledNeverClicksButStillHovers) {
    Harness h;
    Pointer p{h};
    p.move(110, 110);
    ControlInteraction in;
    for (int on = 0; on < 2; on++) {
        step(h, 9, 0, &in, 0, on);
        p.button(PLATFORM_EVENT_BUTTON_DOWN);
        EXPECT_EQ(step(h, 9, 0, &in, 0, on), 0);
        EXPECT_EQ(h.ctx->activeId, 0u) << "a disabled control never takes the press";
        p.button(PLATFORM_EVENT_BUTTON_UP);
        EXPECT_EQ(step(h, 9, 0, &in, 0, on), 0);
        // A disabled control that is on shows the active bit too, so that bit does not by itself
        // mean a press; pressed is still false.
        EXPECT_EQ(in.state, on ? (SKIN_STATE_DISABLED | SKIN_STATE_ACTIVE | SKIN_STATE_SELECTED) : SKIN_STATE_DISABLED);
        EXPECT_FALSE(in.hit);
        EXPECT_FALSE(in.pressed);
    }
    // Hover picking still sees it: the previous frame's pick is its id.
    h.frame();
    // A disabled control is still registered for picking, so things that depend on hover can work
    // over it.
    EXPECT_EQ(h.ctx->hotId, 9u);
}

TEST(ControlsBehavior, KeyboardActivationConsumesBothKeys) {
    for (uint32_t key : {(uint32_t)KEY_RETURN, 32u}) {
        Harness h;
        ControlId id = 42;
        h.frame([&](UiContext* ctx) { focusSet(ctx, id); });
        h.key(PLATFORM_EVENT_KEY_DOWN, key);
        // laterSees starts at -1, so a frame body that never ran would fail the check below.
        int32_t clicks = 0, laterSees = -1;
        h.frame([&](UiContext* ctx) {
            ControlInteraction in;
            clicks += controlInteract(ctx, id, kRect, 1, 0, &in);
            // A second control, without focus, in the same frame: the total must stay 1. The key
            // queries after it return 0 because the focused control has used up the key for the
            // rest of the frame.
            clicks += controlInteract(ctx, 43, ControlRect{0, 0, 10, 10}, 1, 0, &in);
            laterSees = contextKeyPressed(ctx, KEY_RETURN) + contextKeyPressed(ctx, 32);
        });
        EXPECT_EQ(clicks, 1) << key;
        EXPECT_EQ(laterSees, 0) << key;
        // Not focused: no click.
        h.frame([&](UiContext* ctx) { focusClear(ctx); });
        h.key(PLATFORM_EVENT_KEY_DOWN, key);
        ControlInteraction in;
        EXPECT_EQ(step(h, id, 0, &in), 0);
    }
}

// After a tap the control keeps looking pressed for a while though the finger is up. Eight frames
// of 17 ms make 136 ms, still under 150, and the ninth reaches 153, so 8 of the 12 frames count.
// Each of them asks for a redraw, as no input would otherwise bring the next frame.
TEST(ControlsBehavior, TouchFeedbackLastsAbout150ms) {
    Harness h;
    Pointer p{h, 3};
    ControlInteraction in;
    p.move(110, 110);
    step(h, 11, 0, &in);
    p.button(PLATFORM_EVENT_BUTTON_DOWN);
    step(h, 11, 0, &in);
    p.button(PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(step(h, 11, 0, &in), 1);
    EXPECT_TRUE(in.pressed);
    // Frames 17 ms apart: pressed while under 150 ms since the tap, with
    // redraws asked for; then it ends on its own.
    int pressedFrames = 0;
    for (int i = 0; i < 12; i++) {
        h.frame([&](UiContext* ctx) {
            controlBehavior(ctx, 11, kRect, 1, 0, 0, &in);
            if (in.pressed) {
                pressedFrames++;
                EXPECT_TRUE(ctx->redraw);
            }
        });
    }
    EXPECT_EQ(pressedFrames, 8);  // 17 .. 136 ms
    EXPECT_FALSE(in.pressed);

    // A mouse click leaves no such memory.
    Harness m;
    Pointer q{m};
    q.move(110, 110);
    step(m, 11, 0, &in);
    q.button(PLATFORM_EVENT_BUTTON_DOWN);
    step(m, 11, 0, &in);
    q.button(PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(step(m, 11, 0, &in), 1);
    step(m, 11, 0, &in);
    EXPECT_FALSE(in.pressed);
}

// A measure pass lays controls out for their size alone. The state bits are still worked out from
// the arguments, but the focus and hit lists stay empty and the waiting press is not taken.
TEST(ControlsBehavior, MeasurePassRegistersNothing) {
    Harness h;
    Pointer p{h};
    p.move(110, 110);
    h.frame();
    p.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame([&](UiContext* ctx) {
        focusSet(ctx, 3);
        contextMeasureBegin(ctx);
        ControlInteraction in;
        EXPECT_EQ(controlBehavior(ctx, 3, kRect, 0, 1, 0, &in), 0);
        EXPECT_EQ(in.state, SKIN_STATE_DISABLED | SKIN_STATE_ACTIVE | SKIN_STATE_SELECTED);
        EXPECT_EQ(ctx->focusCur.count, 0);
        EXPECT_EQ(ctx->hitCur.count, 0);
        float w, hh;
        // Closes the pass opened above; the two calls must come in pairs.
        contextMeasureEnd(ctx, &w, &hh);
        EXPECT_EQ(ctx->activeId, 0u);
    });
}

TEST(ControlsBehavior, FocusByStateAndHotByLabel) {
    Harness h;
    int record = 0, other = 0;
    EXPECT_EQ(focusHasState(h.ctx, nullptr), 0);
    EXPECT_EQ(focusHasState(nullptr, &record), 0);
    h.frame([&](UiContext* ctx) {
        // A record's focus id is derived from its address, so the record must stay in place while
        // it has the focus. The call also leaves a request with that id for a text box to pick up.
        focusSetState(ctx, &record);
        EXPECT_EQ(focusHasState(ctx, &record), 1);
        EXPECT_EQ(focusHasState(ctx, &other), 0);
        EXPECT_EQ(ctx->focusRequestId, idFromPointer(&record)) << "a text box consumes the request";
        // A measure pass asks nothing of the focus.
        contextMeasureBegin(ctx);
        focusSetState(ctx, &other);
        float w, hh;
        contextMeasureEnd(ctx, &w, &hh);
        EXPECT_EQ(focusHasState(ctx, &record), 1);
        EXPECT_EQ(ctx->focusRequestId, idFromPointer(&record));
        // A null record leaves the current focus alone and does not clear it.
        focusSetState(ctx, nullptr);
        EXPECT_EQ(focusHasState(ctx, &record), 1) << "no record, no change";
    });
    Pointer p{h};
    p.move(110, 110);
    h.frame([&](UiContext* ctx) {
        ControlId id = contextHashId(ctx, "Play");
        ControlInteraction in;
        controlInteract(ctx, id, kRect, 1, 0, &in);
        // Clearing lastId shows that the lookup works from the label's hash and not from the
        // control laid out last.
        ctx->lastId = 0;
        EXPECT_EQ(controlHotByLabel(ctx, "Play"), 1);
        EXPECT_EQ(controlHotByLabel(ctx, "Stop"), 0);
        EXPECT_EQ(controlHotByLabel(ctx, ""), 0);
    });
}

TEST(ControlsBehavior, RowHeightIsLinePlusPadding) {
    Harness h;
    ASSERT_NE(h.ctx->font, nullptr);
    float line = fontLineHeight(h.ctx->font);
    EXPECT_GT(line, 0);
    EXPECT_FLOAT_EQ(contextRowHeight(h.ctx), line + 2 * h.ctx->globals->textbox_pad_y);
    UiFont* f = h.ctx->font;
    // Without a font the line counts as 0 high and just the padding remains. The font is put back
    // afterwards so that the harness ends with the context it set up.
    h.ctx->font = nullptr;
    EXPECT_FLOAT_EQ(contextRowHeight(h.ctx), 2 * h.ctx->globals->textbox_pad_y);
    h.ctx->font = f;
}
