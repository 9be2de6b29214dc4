// Colour picker panel: what the default and collapsed panels show, More and
// Less, typed channel values with their clamping, the hex row with and
// without alpha, a focused hex field that leaves the colour alone, a narrow
// panel without an area, the pick button, dragging the square, following
// the caller's colour, the height and the layout advance.
#include "controls/color_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "controls/behavior.h"
#include "controls/textbox.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// Panel origin, used by both run() and layout(). The two must agree, or the computed click targets
// miss the drawn controls.
constexpr float X = 10, Y = 20;

// Runs one picker with state that lives across frames. The input helpers queue an event and then
// run a frame, so a test reads as a sequence of user actions.
struct Panel : Harness {
    ColorPickerState st = {};
    ColorRgba colour = {1, 0, 0, 1};
    ColorPickerOptions opts = {COLOR_PICKER_PANEL_DEFAULT, 0};
    // While false, colorPicker gets a null options pointer and opts is ignored; layout() then
    // assumes the default flags and no height limit.
    bool useOptions = false;
    float width = 360;
    // Sum of colorPicker's results over the frames run so far, so a test can tell one change from
    // a change repeated on later frames.
    int changes = 0;
    float endY = 0;

    Panel() : Harness(640, 600) {}
    // Runs before the Harness destructor, so the context still exists when its control data is
    // freed.
    ~Panel() { contextControlsFree(ctx); }
    // The width is set after the push so that it belongs to the panel's own layout level, and the
    // cursor is read before the pop, while that level is still current.
    void run(UiContext* c) {
        contextSetCursorX(c, X);
        contextSetCursorY(c, Y);
        layoutPush(c);
        containerSetWidth(c, width);
        changes += colorPicker(c, &st, &colour, useOptions ? &opts : nullptr);
        endY = contextCursorY(c);
        layoutPop(c);
    }
    void step() {
        frame([&](UiContext* c) { run(c); });
    }
    // Recomputes the geometry from the same inputs that run() uses. It depends on the current
    // state, so a layout fetched before More or Less is clicked is stale afterwards.
    ColorPickerLayout layout() {
        return colorPickerLayout(ctx, &st, useOptions ? opts.flags : COLOR_PICKER_PANEL_DEFAULT, X, Y, width,
                                 useOptions ? opts.heightLimit : 0);
    }
    // Updates the window's held-button mask along with the event, so both agree when the frame
    // runs. Coordinates are cut to whole pixels, so targets should lie a little inside a control.
    void mouse(uint32_t type, float x, float y, uint32_t mods = 0) {
        PlatformEvent e = {};
        e.type = type;
        e.x = (int)x;
        e.y = (int)y;
        e.button = 1;
        e.modifiers = mods;
        push(e);
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= 1u;
        if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~1u;
        step();
    }
    // Moves first, so the pointer spends a frame over the control before the press arrives; press
    // and release get frames of their own too.
    void click(float x, float y) {
        mouse(PLATFORM_EVENT_MOTION, x, y);
        mouse(PLATFORM_EVENT_BUTTON_DOWN, x, y);
        mouse(PLATFORM_EVENT_BUTTON_UP, x, y);
    }
    // Down and up fall in separate frames, and the release carries no modifiers.
    void press(uint32_t k, uint32_t mods = 0) {
        key(PLATFORM_EVENT_KEY_DOWN, k, mods);
        step();
        key(PLATFORM_EVENT_KEY_UP, k, 0);
        step();
    }
    void type(const char* t) {
        text(t);
        step();
    }
    // Replaces the number in channel row `row` and commits it with Enter.
    void typeInRow(int32_t row, const char* t) {
        // The number box is at the right end of the row, so the click aims at the middle of its
        // width. The boxes are indexed by channel, not by row, hence the lookup through rowKinds.
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ColorPickerLayout L = layout();
        float top = L.rows.y + (float)row * L.rowPitch;
        click(L.rows.x + L.rows.w - L.valueWidth / 2, top + L.rowHeight / 2);
        ASSERT_TRUE(focusHasState(ctx, &st.numberBoxes[L.rowKinds[row]])) << "row " << row;
        press('a', PLATFORM_MOD_CONTROL);
        press(KEY_BACKSPACE);
        type(t);
        press(KEY_RETURN);
        step();
    }
};

// Gives -1 when the channel has no row, so check the result before using it as an index.
int32_t rowOf(const ColorPickerLayout& L, int32_t channel) {
    for (int32_t i = 0; i < L.rowCount; i++)
        if (L.rowKinds[i] == channel) return i;
    return -1;
}

}  // namespace

TEST(ColorPanel, DefaultPanelShowsAreaSevenRowsHexWithAlphaAndOnlyAPreview) {
    Panel p;
    p.colour = {0.2f, 0.4f, 0.6f, 0.5f};
    p.step();
    p.step();
    ColorPickerLayout L = p.layout();
    EXPECT_TRUE(L.hasArea);
    EXPECT_GT(L.hueStrip.w, 0);
    EXPECT_GT(L.alphaStrip.w, 0);
    ASSERT_EQ(L.rowCount, 7);
    const char* labels[7] = {"R", "G", "B", "H", "S", "V", "A"};
    // Hue is shown on a scale of 359: the colour's hue is 3.5 / 6 = 0.5833, which gives 209.4 and
    // so 209, not 210. Saturation is 0.4 / 0.6, shown as 67, and alpha 0.5 * 255 = 127.5 rounds to
    // 128.
    const char* numbers[7] = {"51", "102", "153", "209", "67", "60", "128"};
    for (int32_t i = 0; i < 7; i++) {
        EXPECT_STREQ(colorChannelLabel(L.rowKinds[i], 0), labels[i]);
        EXPECT_STREQ(p.st.numberTexts[L.rowKinds[i]], numbers[i]) << labels[i];
    }
    // The two literals join into "#33669980"; the last two digits are the alpha.
    EXPECT_STREQ(p.st.hexText, "#336699" "80");
    EXPECT_GT(colorPickerTrack(&L, 0).w, 0);  // tracks shown
    // The bottom row holds only the preview: no button was registered there.
    for (int32_t i = 0; i < p.ctx->hitPrev.count; i++) EXPECT_LT(p.ctx->hitPrev.items[i].drawn[1], L.bottom.y);
    // Showing rounded numbers must not write them back into the caller's colour.
    EXPECT_EQ(p.changes, 0);
    // The cursor moves past the panel by its height plus one vertical spacing, whereas the height
    // query below returns the bare height.
    EXPECT_FLOAT_EQ(p.endY, Y + L.height + p.ctx->globals->spacing[1]);
    EXPECT_FLOAT_EQ(colorPickerHeight(p.ctx, &p.st, nullptr, 360), L.height);
}

TEST(ColorPanel, MoreShowsTheRowsOnTheNextCallAndLessHidesThem) {
    Panel p;
    p.useOptions = true;
    p.opts.flags = COLOR_PICKER_PANEL_DEFAULT | COLOR_PICKER_MORE;
    p.step();
    ColorPickerLayout L = p.layout();
    EXPECT_EQ(L.rowCount, 0);
    EXPECT_EQ(L.hexRow, 0);
    // The hex text is filled only when its row is shown, so it is still empty in the collapsed
    // panel.
    EXPECT_STREQ(p.st.hexText, "");
    float bx = L.bottom.x + L.bottom.w - 10, by = L.bottom.y + L.rowHeight / 2;
    p.click(bx, by);
    EXPECT_EQ(p.st.expanded, 1);
    // The click only flips the flag; the rows and their texts appear on the following call, so one
    // more frame has to run.
    p.step();
    // The geometry is fetched again because the new rows change the layout, and the button has to
    // be located afresh.
    L = p.layout();
    EXPECT_EQ(L.rowCount, 7);
    EXPECT_EQ(L.hexRow, 1);
    EXPECT_STREQ(p.st.hexText, "#ff0000ff");
    // The button now reads Less: hovering it makes the "Less" label hot.
    bx = L.bottom.x + L.bottom.w - 10, by = L.bottom.y + L.rowHeight / 2;
    p.mouse(PLATFORM_EVENT_MOTION, bx, by);
    int32_t lessHot = 0;
    p.frame([&](UiContext* c) {
        p.run(c);
        // The label lookup depends on the current id scope. Pushing the id made from the state's
        // address reproduces the panel's own scope; without it "Less" would resolve to another id.
        contextPushId(c, idFromPointer(&p.st));
        lessHot = controlHotByLabel(c, "Less");
        contextPopId(c);
    });
    EXPECT_EQ(lessHot, 1);
    p.click(bx, by);
    EXPECT_EQ(p.st.expanded, 0);
    EXPECT_EQ(p.changes, 0);
}

TEST(ColorPanel, TypedChannelValuesAreRoundedAndClamped) {
    struct Case {
        const char* name;
        ColorRgba start;
        int32_t channel;
        const char* typed;
        float hue, red;  // hue < 0: not checked
        const char* shown;
        int changes;
    } cases[] = {
        {"360 in H clamps to 359, hue 1", {1, 0, 0, 1}, COLOR_CHANNEL_HUE, "360", 1, 1, "359", 0},
        {"128 in R of pure red keeps the hue", {1, 0, 0, 1}, COLOR_CHANNEL_RED, "128", 0, 128 / 255.0f, "128", 1},
        {"300 in S clamps to 100", {1, 0.5f, 0.5f, 1}, COLOR_CHANNEL_SATURATION, "300", -1, 1, "100", 1},
        {"a half rounds away from zero", {0, 0, 0, 1}, COLOR_CHANNEL_BLUE, "99.5", -1, 0, "100", 1},
    };
    // A new Panel for each case, so state, focus and the change counter start fresh.
    for (const Case& c : cases) {
        Panel p;
        p.colour = c.start;
        p.step();
        ColorPickerLayout L = p.layout();
        int32_t row = rowOf(L, c.channel);
        ASSERT_GE(row, 0) << c.name;
        p.typeInRow(row, c.typed);
        // 360 is cut to 359, the top of the scale, and 359 / 359 stores hue 1.
        if (c.hue >= 0) EXPECT_NEAR(p.st.hue, c.hue, 1e-6) << c.name;
        EXPECT_NEAR(p.colour.r, c.red, 1e-5) << c.name;
        EXPECT_STREQ(p.st.numberTexts[c.channel], c.shown) << c.name;
        // The count covers the whole edit, so emptying the box must not count as a change. In the
        // hue case red turns into red, the RGB bytes stay the same and the count remains 0.
        EXPECT_EQ(p.changes, c.changes) << c.name;  // hue 1 is red again
    }
    // The table checks only hue and red, and red is 1 both before and after the saturation case.
    // This repeats it to see the saturation itself rise from 0.5 to 1.
    Panel s;
    s.colour = {1, 0.5f, 0.5f, 1};
    s.step();
    s.typeInRow(rowOf(s.layout(), COLOR_CHANNEL_SATURATION), "300");
    EXPECT_NEAR(s.st.saturation, 1, 1e-6);
}

TEST(ColorPanel, HexRowFollowsTheAlphaFlagAndAFocusedFieldLeavesTheColourAlone) {
    Panel p;
    p.useOptions = true;
    p.opts.flags = COLOR_PICKER_AREA | COLOR_PICKER_RGB_ROWS | COLOR_PICKER_HEX;
    // Not on the 8-bit grid: only the digits the field shows may change it.
    p.colour = {0.8f, 0.3f, 0.2f, 0.7f};
    p.step();
    // 0.8 * 255 = 204 is cc, 0.3 * 255 = 76.5 rounds to 77 or 4d, and 0.2 gives 51 or 33. Writing
    // that text back would turn green into 77 / 255, about 0.302, which the checks below would
    // catch.
    EXPECT_STREQ(p.st.hexText, "#cc4d33");
    ColorPickerLayout L = p.layout();
    // The hex row follows directly after the last channel row, so its top is rowCount pitches
    // below the first.
    float top = L.rows.y + (float)L.rowCount * L.rowPitch;
    p.click(L.rows.x + L.labelWidth + 20, top + L.rowHeight / 2);
    ASSERT_TRUE(focusHasState(p.ctx, &p.st.hexBox));
    // Idle frames with the field focused: focus alone must not make the panel parse its text back
    // into the colour.
    p.step();
    p.step();
    EXPECT_EQ(p.changes, 0);
    EXPECT_FLOAT_EQ(p.colour.r, 0.8f);
    EXPECT_FLOAT_EQ(p.colour.g, 0.3f);
    // Typing a new colour sets it at once and keeps the alpha.
    p.press('a', PLATFORM_MOD_CONTROL);
    p.press(KEY_BACKSPACE);
    p.type("#00ff80");
    // One change for the whole edit: the empty text left by Backspace is no colour and is passed
    // over. The six digits carry no alpha, so 0.7 survives.
    EXPECT_EQ(p.changes, 1);
    EXPECT_FLOAT_EQ(p.colour.r, 0);
    EXPECT_FLOAT_EQ(p.colour.g, 1);
    EXPECT_NEAR(p.colour.b, 128 / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(p.colour.a, 0.7f);
    // Five digits are no colour: nothing changes.
    p.press(KEY_BACKSPACE);
    // The incomplete text stays as typed instead of being replaced by the current colour, so the
    // user can go on editing.
    EXPECT_STREQ(p.st.hexText, "#00ff8");
    EXPECT_EQ(p.changes, 1);
    EXPECT_FLOAT_EQ(p.colour.g, 1);
}

TEST(ColorPanel, HexWithAlphaSetsTheAlphaToo) {
    // No options are set, so the default flags apply and the hex field takes eight digits; 40 in
    // hex is 64, giving alpha 64 / 255.
    Panel p;
    p.step();
    ColorPickerLayout L = p.layout();
    float top = L.rows.y + (float)L.rowCount * L.rowPitch;
    p.click(L.rows.x + L.labelWidth + 20, top + L.rowHeight / 2);
    ASSERT_TRUE(focusHasState(p.ctx, &p.st.hexBox));
    p.press('a', PLATFORM_MOD_CONTROL);
    p.press(KEY_BACKSPACE);
    p.type("#0000ff40");
    EXPECT_FLOAT_EQ(p.colour.b, 1);
    EXPECT_NEAR(p.colour.a, 64 / 255.0f, 1e-6);
}

TEST(ColorPanel, NarrowPanelHasNoAreaAndShowsRowsOnly) {
    Panel p;
    p.width = 100;
    p.step();
    ColorPickerLayout L = p.layout();
    EXPECT_EQ(L.hasArea, 0);
    EXPECT_EQ(L.rowCount, 7);
    // With no square or strips above them, the rows start at the panel's own top edge.
    EXPECT_FLOAT_EQ(L.rows.y, Y);
    EXPECT_STREQ(p.st.numberTexts[COLOR_CHANNEL_RED], "255");
}

TEST(ColorPanel, PickButtonOnlySetsTheRequest) {
    Panel p;
    p.useOptions = true;
    p.opts.flags = COLOR_PICKER_PANEL_DEFAULT | COLOR_PICKER_PICK;
    p.step();
    ColorPickerLayout L = p.layout();
    // Aims half a row height in from the right end of the bottom row, where the pick button sits.
    float bx = L.bottom.x + L.bottom.w - L.rowHeight / 2, by = L.bottom.y + L.rowHeight / 2;
    p.click(bx, by);
    EXPECT_EQ(p.st.pickRequest, 1);
    // The request was not cleared in between, so a second click leaves it at 1; the button sets
    // the flag and does not toggle it.
    p.click(bx, by);
    EXPECT_EQ(p.st.pickRequest, 1);
    EXPECT_EQ(p.changes, 0);
    EXPECT_FLOAT_EQ(p.colour.r, 1);
}

TEST(ColorPanel, DraggingTheSquareAndFollowingTheCallersColour) {
    Panel p;
    p.step();
    ColorPickerLayout L = p.layout();
    // The square's left edge is saturation 0: white at the top.
    p.mouse(PLATFORM_EVENT_MOTION, L.square.x + 1, L.square.y + 1);
    // The press alone sets the colour, without any movement. One pixel inside the corner is almost
    // but not exactly white, hence the checks against 0.9 rather than 1.
    p.mouse(PLATFORM_EVENT_BUTTON_DOWN, L.square.x + 1, L.square.y + 1);
    EXPECT_EQ(p.changes, 1);
    EXPECT_GT(p.colour.g, 0.9f);
    EXPECT_GT(p.colour.b, 0.9f);
    p.mouse(PLATFORM_EVENT_BUTTON_UP, L.square.x + 1, L.square.y + 1);
    // The caller sets a colour of its own: the panel takes it.
    p.colour = {0, 0, 1, 1};
    p.step();
    // Blue lies at 240 of 360 degrees. The stored hue is a fraction of the full turn, unlike the
    // number row, which scales by 359.
    EXPECT_NEAR(p.st.hue, 240 / 360.0f, 1e-6);
    EXPECT_STREQ(p.st.hexText, "#0000ffff");
}

TEST(ColorPanel, TwoPanelsKeepTheirOwnButtons) {
    Harness h(900, 500);
    ColorPickerState a = {}, b = {};
    ColorRgba ca = {1, 0, 0, 1}, cb = {0, 1, 0, 1};
    ColorPickerOptions o = {COLOR_PICKER_PANEL_DEFAULT | COLOR_PICKER_MORE, 0};
    ColorPickerLayout la = {};
    // Both panels carry the same labels, so only their separate states can keep the two More
    // buttons apart. The second starts at 450, clear of the first one's width of 400.
    auto body = [&](UiContext* c) {
        contextSetCursorX(c, 0);
        contextSetCursorY(c, 0);
        layoutPush(c);
        containerSetWidth(c, 400);
        colorPicker(c, &a, &ca, &o);
        layoutPop(c);
        contextSetCursorX(c, 450);
        contextSetCursorY(c, 0);
        layoutPush(c);
        containerSetWidth(c, 400);
        colorPicker(c, &b, &cb, &o);
        layoutPop(c);
        la = colorPickerLayout(c, &a, o.flags, 0, 0, 400, 0);
    };
    h.frame(body);
    // Taken after the first frame, while the panel is still collapsed. The body goes on updating
    // the layout, but these coordinates stay fixed for the whole click.
    float x = la.bottom.x + la.bottom.w - 10, y = la.bottom.y + la.rowHeight / 2;
    // Unlike the Panel helpers, these calls only queue input, so a frame has to follow each of
    // them.
    h.motion((int)x, (int)y);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_DOWN);
    h.frame(body);
    h.button(PLATFORM_EVENT_BUTTON_UP);
    h.frame(body);
    EXPECT_EQ(a.expanded, 1);
    EXPECT_EQ(b.expanded, 0);
    contextControlsFree(h.ctx);
}

TEST(ColorPanel, PanelInATopLevelRowOrAloneTakesInput) {
    for (int mode = 0; mode < 2; mode++) {
        Harness h(500, 600);
        ColorPickerState st = {};
        ColorRgba colour = {1, 0, 0, 1};
        ColorPickerOptions o = {COLOR_PICKER_PANEL_DEFAULT | COLOR_PICKER_MORE, 0};
        float width = 0;
        // No container width is set here, so the panel has to find its own width from the window
        // or the row.
        auto body = [&](UiContext* c) {
            contextSetCursorX(c, X);
            contextSetCursorY(c, Y);
            if (mode == 1) rowBegin(c);
            colorPicker(c, &st, &colour, &o);
            width = contextCursorX(c) - X;
            if (mode == 1) rowEnd(c);
        };
        h.frame(body);
        // Alone: the window's width less the padding; in the row: to its end.
        float want = mode == 0 ? 500 - X - h.ctx->globals->padding[0] : 500 - X;
        ColorPickerLayout L = colorPickerLayout(h.ctx, &st, o.flags, X, Y, want, 0);
        ASSERT_GT(L.bottom.w, 0);
        h.motion((int)(L.bottom.x + L.bottom.w - 10), (int)(L.bottom.y + L.rowHeight / 2));
        h.frame(body);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.frame(body);
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame(body);
        EXPECT_EQ(st.expanded, 1) << mode;
        // Only inside a row does the cursor move sideways past the panel, by its width plus one
        // spacing.
        if (mode == 1) EXPECT_FLOAT_EQ(width, want + h.ctx->globals->spacing[1]) << mode;
        contextControlsFree(h.ctx);
    }
}

TEST(ColorPanel, MeasurePassGivesThePanelsSizeWithoutInput) {
    Panel p;
    p.step();
    ColorPickerLayout L = p.layout();
    // A press on the square inside a measure pass changes nothing.
    p.mouse(PLATFORM_EVENT_MOTION, L.square.x + 1, L.square.y + 1);
    // Only queued, with no frame run, so the measure pass below is the first to see the press.
    p.button(PLATFORM_EVENT_BUTTON_DOWN);
    float w = 0, hh = 0;
    int32_t changed = 0;
    p.frame([&](UiContext* c) {
        contextMeasureBegin(c);
        contextSetCursorX(c, 0);
        contextSetCursorY(c, 0);
        layoutPush(c);
        containerSetWidth(c, 360);
        // The result is kept apart from p.changes, because this call bypasses run().
        changed = colorPicker(c, &p.st, &p.colour, nullptr);
        layoutPop(c);
        contextMeasureEnd(c, &w, &hh);
    });
    p.button(PLATFORM_EVENT_BUTTON_UP);
    p.step();
    EXPECT_EQ(changed, 0);
    // A press handled at that spot would have turned the red nearly white and brought green close
    // to 1.
    EXPECT_FLOAT_EQ(p.colour.g, 0);
    EXPECT_FLOAT_EQ(w, 360);
    // The measured height is the panel alone, without the spacing that the cursor advance adds.
    EXPECT_FLOAT_EQ(hh, L.height);
}
