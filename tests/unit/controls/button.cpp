// Buttons, the segmented control and the tooltip: sizes, clicks, disabled
// forms, keyboard activation, selection on press and tooltip timing.
#include <gtest/gtest.h>

#include "controls/behavior.h"
#include "controls/button.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Presses buttons, segmented controls and tooltips through simulated frames and checks sizes,
// clicks and timing. A test queues an event with this helper and then runs a frame with the same
// body, and the body stores the result of that frame, so a value is read before the next frame
// replaces it. The helper also keeps the window's mask of held buttons in step with the press and
// release events. Touch is chosen with kind 3, which moves a segment's selection from the press to
// the release.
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

}  // namespace

// Width and height 0 ask for the default size: 80 wide, even in a 400 wide column, and one row
// high.
TEST(ControlsButton, ButtonExDefaultSizeAndClick) {
    Harness h;
    float w = 0, hh = 0, bw = 0;
    auto body = [&](UiContext* ctx, int32_t* click) {
        columnBegin(ctx);
        containerSetWidth(ctx, 400);
        float y = contextCursorY(ctx);
        *click = buttonEx(ctx, "OK", 0, 1, nullptr, 0, 0);
        w = ctx->layout.x1 - ctx->layout.x0;
        // Reads the width from the last registered hit area, which belongs to the button just
        // drawn.
        bw = ctx->hitCur.count ? ctx->hitCur.items[ctx->hitCur.count - 1].drawn[2] : 0;
        // The cursor has moved by the button's height plus the gap below it, so the gap is taken
        // off.
        hh = contextCursorY(ctx) - y - ctx->globals->spacing[1];
        columnEnd(ctx);
    };
    int32_t click = 0;
    pointer(h, PLATFORM_EVENT_MOTION, 20, 10);
    h.frame([&](UiContext* ctx) { body(ctx, &click); });
    EXPECT_FLOAT_EQ(w, 400);
    EXPECT_FLOAT_EQ(bw, 80);
    EXPECT_FLOAT_EQ(hh, contextRowHeight(h.ctx));
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 20, 10);
    h.frame([&](UiContext* ctx) { body(ctx, &click); });
    EXPECT_EQ(click, 0);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 20, 10);
    h.frame([&](UiContext* ctx) { body(ctx, &click); });
    EXPECT_EQ(click, 1);
}

TEST(ControlsButton, DisabledFormsNeverClick) {
    Harness h;
    pointer(h, PLATFORM_EVENT_MOTION, 10, 10);
    int clicks = 0;
    auto body = [&](UiContext* ctx) {
        clicks += buttonTextEnabled(ctx, "Poista", 0);
        // Moves back to the top so that all three controls lie under the pointer at (10, 10) and
        // one press tries each of them.
        contextSetCursorY(ctx, 0);
        clicks += buttonEx(ctx, "Asenna", 0, 0, nullptr, 60, 20);
        contextSetCursorY(ctx, 0);
        clicks += toggleButtonEx(ctx, "Tila", 0, 1, 0, nullptr, 60, 20);
    };
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 10, 10);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 10, 10);
    h.frame(body);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(h.ctx->activeId, 0u);
}

TEST(ControlsButton, ReturnClicksTheFocusedButton) {
    Harness h;
    ControlId id = 0;
    h.frame([&](UiContext* ctx) {
        buttonText(ctx, "Jatka");
        // The id comes from the label, so laying out the same text in the next frame gives the
        // control that holds the focus. Activating it with the key does not take the focus away.
        id = ctx->lastId;
        focusSet(ctx, id);
    });
    ASSERT_NE(id, 0u);
    h.key(PLATFORM_EVENT_KEY_DOWN, KEY_RETURN);
    int32_t click = 0;
    h.frame([&](UiContext* ctx) { click = buttonText(ctx, "Jatka"); });
    EXPECT_EQ(click, 1);
    EXPECT_TRUE(focusIs(h.ctx, id));
}

// The toggle only reports the click; the value belongs to the caller, who has to flip it and pass
// the new one in the next frame.
TEST(ControlsButton, ToggleReportsButDoesNotFlip) {
    Harness h;
    int32_t on = 1, click = 0;
    auto body = [&](UiContext* ctx) { click = toggleButton(ctx, "Mykistä", 0, on, 50, 20); };
    pointer(h, PLATFORM_EVENT_MOTION, 5, 5);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 5, 5);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 5, 5);
    h.frame(body);
    EXPECT_EQ(click, 1);
    EXPECT_EQ(on, 1);
}

// The segments are 60 wide, so x 30 falls in segment 0, 90 in segment 1 and 150 in segment 2. The
// result is 1 only in the frame that changes the selection: a mouse changes it at the press, a
// touch at the release, and pressing the segment already selected gives 0.
TEST(ControlsButton, SegmentedSelectionTable) {
    Segment segs[3] = {{"Kirjaudu", 0, 60}, {"Luo tili", 0, 60}, {"Ohje", 0, 60}};
    struct Case {
        const char* name;
        uint32_t kind;
        int pressX;
        int afterPress;    // selection after the press frame
        int afterRelease;  // after the release frame
        int results[2];    // segmentedSelect's result per frame
    } cases[] = {
        {"mouse on another segment stores at the press", 0, 90, 1, 1, {1, 0}},
        {"mouse on the selected segment does nothing", 0, 30, 0, 0, {0, 0}},
        {"touch stores on the release", 3, 150, 0, 2, {0, 1}},
    };
    for (const Case& c : cases) {
        Harness h;
        int32_t sel = 0, r = 0;
        auto body = [&](UiContext* ctx) { r = segmentedSelect(ctx, segs, 3, &sel, 24); };
        pointer(h, PLATFORM_EVENT_MOTION, c.pressX, 10, c.kind);
        h.frame(body);
        pointer(h, PLATFORM_EVENT_BUTTON_DOWN, c.pressX, 10, c.kind);
        h.frame(body);
        EXPECT_EQ(r, c.results[0]) << c.name;
        EXPECT_EQ(sel, c.afterPress) << c.name;
        pointer(h, PLATFORM_EVENT_BUTTON_UP, c.pressX, 10, c.kind);
        h.frame(body);
        EXPECT_EQ(r, c.results[1]) << c.name;
        EXPECT_EQ(sel, c.afterRelease) << c.name;
    }
    // With nowhere to store the selection the call returns 0 and does nothing else of note.
    int32_t* none = nullptr;
    Harness h;
    h.frame([&](UiContext* ctx) { EXPECT_EQ(segmentedSelect(ctx, segs, 3, none, 24), 0); });
}

TEST(ControlsButton, SegmentedWidthsAndCap) {
    Harness h;
    Segment nine[9];
    // Nine segments of 10 would take 90, but the control stops at eight and so advances by 80.
    for (int i = 0; i < 9; i++) nine[i] = {"", 0, 10};
    // Width 0 sizes a segment by its content: an icon alone becomes a square as wide as the
    // height, here 20, and a text gets its own width plus the padding on both sides.
    Segment square[2] = {{"", 0xF001, 0}, {"Teksti", 0, 0}};
    float w9 = 0, wsq = 0;
    h.frame([&](UiContext* ctx) {
        rowBegin(ctx);
        float x = contextCursorX(ctx);
        segmentedButtons(ctx, nine, 9, 20);
        w9 = contextCursorX(ctx) - x - ctx->globals->spacing[1];
        rowEnd(ctx);
        contextSetCursorX(ctx, 0);
        rowBegin(ctx);
        x = contextCursorX(ctx);
        segmentedButtons(ctx, square, 2, 20);
        wsq = contextCursorX(ctx) - x - ctx->globals->spacing[1];
        rowEnd(ctx);
    });
    EXPECT_FLOAT_EQ(w9, 80) << "nine segments behave as eight";
    EXPECT_NEAR(wsq, 20 + textWidthStr(h.ctx->font, "Teksti") + 2 * h.ctx->globals->padding[0], 1e-3);
    // Clicking the ninth segment's place does nothing.
    int32_t r = -1;
    auto body = [&](UiContext* ctx) { r = segmentedButtons(ctx, nine, 9, 20); };
    // The ninth segment would span 80 to 90, so 85 lies just past the control. The click at 75
    // further down hits the eighth, spanning 70 to 80, and gives 7 + 1 = 8, which leaves 0 free to
    // mean no click.
    pointer(h, PLATFORM_EVENT_MOTION, 85, 5);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 85, 5);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 85, 5);
    h.frame(body);
    EXPECT_EQ(r, 0);
    pointer(h, PLATFORM_EVENT_MOTION, 75, 5);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 75, 5);
    h.frame(body);
    pointer(h, PLATFORM_EVENT_BUTTON_UP, 75, 5);
    h.frame(body);
    EXPECT_EQ(r, 8) << "the eighth segment reports index + 1";
}

// The box is 100 by 30 in an 800 by 600 window and normally sits 14 right of and 20 below the
// pointer. At x 780 it would end at 894, so it flips to 780 - 100 - 6 = 674; at y 590 it would end
// at 640, so it goes to 590 - 30 - 6 = 554.
TEST(ControlsButton, TooltipPlacementTable) {
    struct Case {
        float px, py, x, y;
    } cases[] = {
        {100, 100, 114, 120},   // below right of the pointer
        {780, 100, 674, 120},   // right edge: left of the pointer, 6 clear
        {100, 590, 114, 554},   // bottom edge: above it
        {50, 20, 64, 40},
        {60, 25, 74, 45},
    };
    for (const Case& c : cases) {
        float x, y;
        tooltipPlace(c.px, c.py, 100, 30, 800, 600, &x, &y);
        EXPECT_FLOAT_EQ(x, c.x) << c.px << "," << c.py;
        EXPECT_FLOAT_EQ(y, c.y) << c.px << "," << c.py;
    }
    float x, y;
    // Too large for either side: flipping gives 50 - 900 - 6 = -856 and 50 - 700 - 6 = -656, and
    // both are raised to 0.
    tooltipPlace(50, 50, 900, 700, 800, 600, &x, &y);
    EXPECT_FLOAT_EQ(x, 0) << "negative positions become 0";
    EXPECT_FLOAT_EQ(y, 0);
}

TEST(ControlsButton, TooltipAppearsAfterTheDelay) {
    Harness h;
    h.ctx->globals->tooltip_delay = 0.5f;
    pointer(h, PLATFORM_EVENT_MOTION, 10, 10);
    int firstFrame = -1;
    // Sixty frames of 17 ms are about one second, twice the delay, so the loop ends even if the
    // tooltip never comes.
    for (int i = 0; i < 60 && firstFrame < 0; i++) {
        h.frame([&](UiContext* ctx) {
            buttonTextTip(ctx, "Asetukset", "Avaa asetukset");
            // The tooltip is not drawn in place but queued as a deferred callback, so its presence
            // is found by looking for tooltipDraw in the queue.
            for (int32_t k = 0; k < ctx->deferredCount; k++)
                if (ctx->deferred[k].callback == tooltipDraw) firstFrame = i;
        });
    }
    // 17 ms frames: the hover wait of 0.5 s ends after about 30 frames.
    EXPECT_GE(firstFrame, 25);
    EXPECT_LE(firstFrame, 35);
    EXPECT_STREQ(h.ctx->tooltipText, "Avaa asetukset");
    // Pressing the button resets the wait.
    pointer(h, PLATFORM_EVENT_BUTTON_DOWN, 10, 10);
    bool shown = false;
    // The pointer has not moved and the wait was already over, so the press alone is what keeps
    // the tooltip out of this frame.
    h.frame([&](UiContext* ctx) {
        buttonTextTip(ctx, "Asetukset", "Avaa asetukset");
        for (int32_t k = 0; k < ctx->deferredCount; k++)
            if (ctx->deferred[k].callback == tooltipDraw) shown = true;
    });
    EXPECT_FALSE(shown);
}
