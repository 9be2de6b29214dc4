// Check box and radio buttons.
#include "controls/checkbox.h"

#include <cstring>

#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Turns pointer releases, and for the check box Space or Return, into changes of integers the
// caller owns. The drawn controls lay out a row at the layout cursor, take input, apply the
// change, draw from the new value and then advance the layout. The behaviour variants share the
// press step but neither draw nor advance. A press spans frames through the context's activeId,
// which this code compares and clears but does not set. In a measuring pass the drawn controls
// skip input and drawing, yet still advance by the same size.
constexpr uint32_t KEY_SPACE = 32;

// The member pointer names the theme field, so one helper covers the no-theme case for different
// sizes.
float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

// Where the box and the label of a labelled row lie.
struct RowGeom {
    // The height is the larger of box and text line, and the width includes the gap even without a
    // label.
    float x, y, w, h;  // the whole row: the hit rectangle
    float box, boxY;
    float textX;
};

// Reads the cursor without moving it. With a box of 16, a line height of 20 and a gap of 4, the
// row is 20 high, the box starts 2 below the row's top and the text 20 right of its left edge.
// Without a font or label the text width counts as 0.
RowGeom rowGeom(UiContext* ctx, const char* label) {
    RowGeom g;
    g.box = metric(ctx, &ThemeGlobals::checkbox_size, 16);
    float gap = ctx->globals ? ctx->globals->spacing[0] : 4.0f;
    float lineH = fontLineHeight(ctx->font);
    float textW = ctx->font && label ? textWidthStr(ctx->font, label) : 0;
    g.x = contextCursorX(ctx);
    g.y = contextCursorY(ctx);
    g.h = g.box > lineH ? g.box : lineH;
    g.w = g.box + gap + textW;
    g.boxY = g.y + (g.h - g.box) / 2;
    g.textX = g.x + g.box + gap;
    return g;
}

// The label is centred on the row's height, not on the box, so both stay aligned when the text
// line is the taller one.
void drawLabel(UiContext* ctx, const RowGeom& g, const char* label) {
    if (ctx->measuring || !ctx->font || !label || !label[0]) return;
    float c[4];
    controlColor(ctx, "checkbox.text", c);
    textDrawStr(ctx->renderer, ctx->font, label, c, g.textX, textCenterY(ctx->font, g.y, g.h));
}

// False tells the caller to draw the plain fallback shape. The negated comparison also turns away
// a side that is not a number, and the memset zeroes the parameters not set here.
bool skin(UiContext* ctx, const char* name, float x, float y, float side, int32_t state) {
    if (!(side > 0)) return false;
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = side;
    p.h = side;
    p.state = state;
    return contextSkinDraw(ctx, name, &p);
}

// The press part shared by all four: over and active on the release frame
// is a toggle unless the press travelled; 1 for a qualifying release.
int32_t pressStep(UiContext* ctx, ControlId id, int32_t over, int32_t* state) {
    if (!over) {
        // Released elsewhere: nothing toggles, and the press ends now rather
        // than at the next frame begin.
        if (ctx->activeId == id && (ctx->released & 1u)) ctx->activeId = 0;
        return 0;
    }
    if (ctx->activeId == id) {
        if (ctx->released & 1u) {
            // Cleared before the travel test, so a press that moved too far ends here as well; it
            // just does not count as a toggle. The release frame shows hover without active.
            ctx->activeId = 0;
            *state |= SKIN_STATE_HOVER;
            return ctx->movedPastSlop ? 0 : 1;
        }
        *state |= SKIN_STATE_HOVER | SKIN_STATE_ACTIVE;
        return 0;
    }
    *state |= SKIN_STATE_HOVER;
    return 0;
}

int32_t behaviorCore(UiContext* ctx, ControlId id, ControlRect rect, int32_t* value, int32_t radio, int32_t option,
                     ControlInteraction* out) {
    int32_t over = 0, state = 0, changed = 0;
    if (!ctx->measuring) over = controlHit(ctx, id, rect.x, rect.y, rect.w, rect.h);
    // Taken before pressStep, which clears activeId on release. The release frame therefore still
    // reports pressed as 1.
    int32_t pressedNow = over && ctx->activeId == id;
    if (pressStep(ctx, id, over, &state)) {
        // For a check box any nonzero value counts as on, so 7 becomes 0. For a radio button,
        // releasing on the option already chosen reports no change.
        if (!radio) {
            *value = *value ? 0 : 1;
            changed = 1;
        } else if (*value != option) {
            *value = option;
            changed = 1;
        }
    }
    // Evaluated after the change, so the selected flag and onAmount describe the new value in the
    // same call.
    int32_t on = radio ? *value == option : *value != 0;
    if (on) state |= SKIN_STATE_SELECTED;
    if (out) {
        out->state = (uint8_t)state;
        out->hit = (uint8_t)(over ? 1 : 0);
        out->hot = (uint8_t)(ctx->hoveredId == id ? 1 : 0);
        out->pressed = (uint8_t)(pressedNow ? 1 : 0);
        out->onAmount = on ? 1.0f : 0.0f;
    }
    return changed;
}

// Active wins over hover for the fill, and focus wins over both for the outline. Active and hover
// share one border colour.
void fallbackColours(UiContext* ctx, int32_t state, int32_t focused, float fillC[4], float lineC[4]) {
    bool active = state & SKIN_STATE_ACTIVE, over = state & SKIN_STATE_HOVER;
    controlColor(ctx, active ? "checkbox.active_bg" : over ? "checkbox.hover_bg" : "checkbox.bg", fillC);
    controlColor(ctx, focused ? "textbox.cursor" : (over || active) ? "checkbox.hover_border" : "checkbox.border",
                 lineC);
}

}  // namespace

// Gives the buttons of one group separate ids although they share one integer. The multiplier is
// odd, so different options give different 32-bit products: option 0 mixes in 0x9E3779B9, option 1
// the wrapped 0x3C6EF372. Option -1 mixes in 0 and leaves the plain pointer id.
ControlId radioId(const int32_t* selection, int32_t option) {
    uint32_t mix = ((uint32_t)option + 1u) * 0x9E3779B9u;
    return idFromPointer(selection) ^ mix;
}

// The id is the address of value, so the integer has to stay in place between frames for a press
// to complete. A null context or value returns before any layout advance.
int32_t checkboxToggle(UiContext* ctx, const char* label, int32_t* value) {
    if (!ctx || !value) return 0;
    ControlId id = idFromPointer(value);
    RowGeom g = rowGeom(ctx, label);
    int32_t changed = 0;
    if (!ctx->measuring) contextFocusRegister(ctx, id);
    int32_t focused = !ctx->measuring && focusIs(ctx, id);
    // Either key gives one toggle, and both are consumed whichever was pressed. This runs before
    // the pointer step and before drawing, so the box shows the new value at once.
    if (focused && (contextKeyPressed(ctx, KEY_SPACE) || contextKeyPressed(ctx, KEY_RETURN))) {
        *value = *value ? 0 : 1;
        contextKeyConsume(ctx, KEY_SPACE);
        contextKeyConsume(ctx, KEY_RETURN);
        changed = 1;
    }
    int32_t state = 0;
    if (!ctx->measuring) {
        contextDebugLabel(ctx, label ? label : "");
        int32_t over = controlHit(ctx, id, g.x, g.y, g.w, g.h);
        if (pressStep(ctx, id, over, &state)) {
            *value = *value ? 0 : 1;
            changed = 1;
        }
    }
    if (*value) state |= SKIN_STATE_SELECTED;
    if (focused) state |= SKIN_STATE_FOCUSED;
    if (!ctx->measuring && ctx->renderer) {
        // The skin gets the square and the state flags. Only when it reports false are the fill,
        // outline and mark drawn here.
        if (!skin(ctx, "checkbox", g.x, g.boxY, g.box, state)) {
            float r = metric(ctx, &ThemeGlobals::rounding, 4) / 2;
            float bw = metric(ctx, &ThemeGlobals::border_width, 1);
            float fc[4], lc[4];
            fallbackColours(ctx, state, focused, fc, lc);
            rendererFillRoundRect(ctx->renderer, fc, g.x, g.boxY, g.box, g.box, r);
            rendererStrokeRoundRect(ctx->renderer, lc, g.x, g.boxY, g.box, g.box, r, bw);
            if (*value && ctx->font) {
                float mc[4];
                controlColor(ctx, "checkbox.check", mc);
                // Passes the centre of the box and nine tenths of its side as the size: 14.4 for a
                // box of 16.
                textDrawCodepoint(ctx->renderer, ctx->font, CHECKBOX_MARK_ICON, mc, g.x + g.box / 2,
                                  g.boxY + g.box / 2, 0.9f * g.box);
            }
        }
    }
    drawLabel(ctx, g, label);
    // Runs in the measuring pass too, so that pass and the drawing pass reserve the same space.
    layoutAdvance(ctx, g.w, g.h, ctx->globals ? ctx->globals->spacing[1] : 4.0f);
    return changed;
}

// Unlike the check box it does not register for focus or read keys; the selection changes by
// pointer alone.
int32_t radioButton(UiContext* ctx, const char* label, int32_t* selection, int32_t option) {
    if (!ctx || !selection) return 0;
    ControlId id = radioId(selection, option);
    RowGeom g = rowGeom(ctx, label);
    int32_t changed = 0, state = 0;
    if (!ctx->measuring) {
        int32_t over = controlHit(ctx, id, g.x, g.y, g.w, g.h);
        // pressStep has to stay on the left of the test. It sets the hover and active flags and
        // ends the press, which must also happen when this option is already selected.
        if (pressStep(ctx, id, over, &state) && *selection != option) {
            *selection = option;
            changed = 1;
        }
    }
    if (*selection == option) state |= SKIN_STATE_SELECTED;
    if (!ctx->measuring && ctx->renderer) {
        if (!skin(ctx, "radiobox", g.x, g.boxY, g.box, state)) {
            float bw = metric(ctx, &ThemeGlobals::border_width, 1);
            float fc[4], lc[4];
            fallbackColours(ctx, state, 0, fc, lc);
            // A radius of half the side turns the square into a circle.
            rendererFillRoundRect(ctx->renderer, fc, g.x, g.boxY, g.box, g.box, g.box / 2);
            rendererStrokeRoundRect(ctx->renderer, lc, g.x, g.boxY, g.box, g.box, g.box / 2, bw);
            if (*selection == option) {
                float mc[4];
                controlColor(ctx, "checkbox.check", mc);
                // The dot is half as wide as the box and centred: for a box of 16 it starts 4 in,
                // is 8 wide and has a radius of 4.
                rendererFillRoundRect(ctx->renderer, mc, g.x + g.box / 4, g.boxY + g.box / 4, g.box / 2, g.box / 2,
                                      g.box / 4);
            }
        }
    }
    drawLabel(ctx, g, label);
    layoutAdvance(ctx, g.w, g.h, ctx->globals ? ctx->globals->spacing[1] : 4.0f);
    return changed;
}

// With a null context or value, out is left unwritten, so a caller that reads it should fill it
// beforehand.
int32_t checkboxBehavior(UiContext* ctx, ControlId id, ControlRect rect, int32_t* value, ControlInteraction* out) {
    if (!ctx || !value) return 0;
    return behaviorCore(ctx, id, rect, value, 0, 0, out);
}

int32_t radioBehavior(UiContext* ctx, ControlId id, ControlRect rect, int32_t* selection, int32_t option,
                      ControlInteraction* out) {
    if (!ctx || !selection) return 0;
    return behaviorCore(ctx, id, rect, selection, 1, option, out);
}
