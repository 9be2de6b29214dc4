// Buttons, segmented control and tooltip.
#include "controls/button.h"

#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Runs and draws buttons, toggles, the segmented strip and the tooltip directly from each frame's
// call. A button sizes itself at the layout cursor, asks controlBehavior for the click, draws
// through the skin or a plain fallback, and then advances the cursor. The public button functions
// feed textButton or sizedButton, and both segmented functions feed segmentedCore. While
// ctx->measuring is set these skip drawing but still advance, so a size must not depend on the
// pass. A button stores its tooltip text in the context, and tooltipDraw paints it later from
// there.
float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

// Returns contextSkinDraw's result; callers paint their own fallback when it is false. Parameters
// not set here stay zero.
bool skin(UiContext* ctx, const char* name, float x, float y, float w, float h, uint8_t state) {
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.state = state;
    return contextSkinDraw(ctx, name, &p);
}

// The button's fallback: a rounded fill with a border, the focus ring colour
// while the button has keyboard focus.
void fallbackBox(UiContext* ctx, ControlId id, const char* fill, float x, float y, float w, float h) {
    float r = metric(ctx, &ThemeGlobals::rounding, 4);
    float bw = metric(ctx, &ThemeGlobals::border_width, 1);
    float c[4];
    controlColor(ctx, fill, c);
    rendererFillRoundRect(ctx->renderer, c, x, y, w, h, r);
    controlColor(ctx, focusIs(ctx, id) ? "textbox.cursor" : "button.border", c);
    rendererStrokeRoundRect(ctx->renderer, c, x, y, w, h, r, bw);
}

// controlBehavior leaves hot at 0 while measuring and for disabled controls, so neither sets a
// tooltip. The draw callback is registered along with the text because the box is painted later,
// not in this call.
void showTooltip(UiContext* ctx, const char* tooltip, const ControlInteraction& in) {
    if (!tooltip || !tooltip[0] || !in.hot) return;
    contextSetTooltipDraw(tooltipDraw);
    tooltipSet(ctx, tooltip);
}

// A label wider than the box spills evenly on both sides: w = 80 and a text width of 100 start the
// text at x - 10.
void centredLabel(UiContext* ctx, const char* label, const char* colourName, float x, float y, float w, float h) {
    if (!ctx->font || !label || !label[0]) return;
    float c[4];
    controlColor(ctx, colourName, c);
    float tw = textWidthStr(ctx->font, label);
    textDrawStr(ctx->renderer, ctx->font, label, c, x + (w - tw) / 2, textCenterY(ctx->font, y, h));
}

// Text-sized button, enabled or not.
int32_t textButton(UiContext* ctx, const char* label, int32_t enabled, const char* tooltip) {
    // A null label returns without advancing the cursor. An empty one still gives a box made of
    // the padding and line height.
    if (!ctx || !label) return 0;
    ControlId id = contextHashId(ctx, label);
    float padX = metric(ctx, &ThemeGlobals::textbox_pad_x, 6), padY = metric(ctx, &ThemeGlobals::textbox_pad_y, 4);
    float w = (ctx->font ? textWidthStr(ctx->font, label) : 0) + 2 * padX;
    float h = fontLineHeight(ctx->font) + 2 * padY;
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    int32_t click = 0;
    ControlInteraction in = {};
    uint8_t state = 0;
    const char* fill = "button.bg";
    if (enabled) {
        contextDebugLabel(ctx, label);
        click = controlBehavior(ctx, id, ControlRect{x, y, w, h}, 1, 0, CONTROL_CLICK_ON_RELEASE, &in);
        showTooltip(ctx, tooltip, in);
        // The same flags choose both the skin state and the fallback fill, because fallbackBox
        // takes a colour name and never sees the state bits. A button held with the pointer moved
        // off it keeps ACTIVE without HOVER.
        if (in.pressed && in.hot) state = SKIN_STATE_ACTIVE | SKIN_STATE_HOVER;
        else if (in.pressed) state = SKIN_STATE_ACTIVE;
        else if (in.hot) state = SKIN_STATE_HOVER;
        fill = in.pressed ? "button.active_bg" : in.hot ? "button.hover_bg" : "button.bg";
    } else {
        // The disabled branch reports hover but bypasses controlBehavior, so the button is not
        // registered for focus and click stays 0.
        if (!ctx->measuring) controlHover(ctx, id, x, y, w, h);
        state = SKIN_STATE_DISABLED;
        fill = "button.disabled_bg";
    }
    if (!ctx->measuring) {
        if (!skin(ctx, "button", x, y, w, h, state)) fallbackBox(ctx, id, fill, x, y, w, h);
        centredLabel(ctx, label, enabled ? "button.text" : "button.disabled_text", x, y, w, h);
    }
    controlAdvance(ctx, w, h);
    return click;
}

// Shared by plain and toggle buttons. The id is hashed from the label, so two buttons with the
// same label need different pushed ids around them. A width that is not positive becomes 80, and
// such a height becomes the row height.
int32_t sizedButton(UiContext* ctx, const char* label, int32_t icon, int32_t on, int32_t enabled, const char* tooltip,
                    float width, float height, bool toggle) {
    if (!ctx) return 0;
    ControlId id = contextHashId(ctx, label);
    float w = width > 0 ? width : BUTTON_DEFAULT_WIDTH;
    float h = height > 0 ? height : contextRowHeight(ctx);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    if (label && label[0]) contextDebugLabel(ctx, label);
    ControlInteraction in = {};
    // A plain button passes 0 for on, so it cannot pick up the selected look. A toggle reports the
    // click but does not change on; the caller has to store the new value and pass it in the next
    // frame.
    int32_t click =
        controlBehavior(ctx, id, ControlRect{x, y, w, h}, enabled, toggle ? on : 0, CONTROL_CLICK_ON_RELEASE, &in);
    if (enabled) showTooltip(ctx, tooltip, in);
    uint8_t state = 0;
    if (in.hot) state |= SKIN_STATE_HOVER;
    if (in.pressed || (toggle && on)) state |= SKIN_STATE_ACTIVE;
    if (!enabled) state |= SKIN_STATE_DISABLED;
    if (toggle && on) state |= SKIN_STATE_SELECTED;
    if (!ctx->measuring) {
        const char* fill;
        if (toggle) fill = (on || in.pressed) ? "button.active_bg" : in.hot ? "button.hover_bg" : "button.bg";
        else if (!enabled) fill = "button.disabled_bg";
        else fill = in.pressed ? "button.active_bg" : in.hot ? "button.hover_bg" : "button.bg";
        if (!skin(ctx, "button", x, y, w, h, state)) fallbackBox(ctx, id, fill, x, y, w, h);
        buttonContent(ctx, label, icon, enabled, x, y, w, h);
    }
    controlAdvance(ctx, w, h);
    return click;
}

}  // namespace

int32_t buttonText(UiContext* ctx, const char* label) { return textButton(ctx, label, 1, nullptr); }
int32_t buttonTextTip(UiContext* ctx, const char* label, const char* tooltip) {
    return textButton(ctx, label, 1, tooltip);
}
int32_t buttonTextEnabled(UiContext* ctx, const char* label, int32_t enabled) {
    return textButton(ctx, label, enabled, nullptr);
}

int32_t buttonEx(UiContext* ctx, const char* label, int32_t icon, int32_t enabled, const char* tooltip, float width,
                 float height) {
    return sizedButton(ctx, label, icon, 0, enabled, tooltip, width, height, false);
}
int32_t buttonIcon(UiContext* ctx, const char* label, int32_t icon, float width, float height) {
    return buttonEx(ctx, label, icon, 1, nullptr, width, height);
}
int32_t buttonIconEnabled(UiContext* ctx, const char* label, int32_t icon, int32_t enabled, float width, float height) {
    return buttonEx(ctx, label, icon, enabled, nullptr, width, height);
}
int32_t buttonIconTip(UiContext* ctx, const char* label, int32_t icon, const char* tooltip, float width, float height) {
    return buttonEx(ctx, label, icon, 1, tooltip, width, height);
}

int32_t toggleButtonEx(UiContext* ctx, const char* label, int32_t icon, int32_t on, int32_t enabled,
                       const char* tooltip, float width, float height) {
    return sizedButton(ctx, label, icon, on, enabled, tooltip, width, height, true);
}
int32_t toggleButton(UiContext* ctx, const char* label, int32_t icon, int32_t on, float width, float height) {
    return toggleButtonEx(ctx, label, icon, on, 1, nullptr, width, height);
}
int32_t toggleButtonTip(UiContext* ctx, const char* label, int32_t icon, int32_t on, const char* tooltip, float width,
                        float height) {
    return toggleButtonEx(ctx, label, icon, on, 1, tooltip, width, height);
}

// Lays out three cases: a centred label, a centred icon, or an icon at the left with the label
// centred in the space that remains. It draws without touching the cursor or any id, so
// segmentedCore can reuse it for each segment.
void buttonContent(UiContext* ctx, const char* label, int32_t icon, int32_t enabled, float x, float y, float w,
                   float h) {
    if (!ctx || ctx->measuring || !ctx->font) return;
    float c[4];
    controlColor(ctx, enabled ? "button.text" : "button.disabled_text", c);
    bool hasLabel = label && label[0];
    float tw = hasLabel ? textWidthStr(ctx->font, label) : 0;
    float ty = textCenterY(ctx->font, y, h);
    if (!icon) {
        if (hasLabel) textDrawStr(ctx->renderer, ctx->font, label, c, x + (w - tw) / 2, ty);
        return;
    }
    float pad = (ctx->globals ? ctx->globals->padding[0] : 8.0f);
    // The icon is sized from the height alone, and x and y passed for it are its centre, hence the
    // s / 2 below.
    float s = 0.6f * h;
    float cy = y + h / 2;
    if (hasLabel) {
        textDrawCodepoint(ctx->renderer, ctx->font, icon, c, x + pad + s / 2, cy, s);
        // t is where the label's space begins, after the icon and half a padding. With x = 0, w =
        // 100, h = 30, pad = 8 and a text width of 40, s is 18 and t is 30; the label starts at 30
        // + (100 - 8 - 30 - 40) / 2 = 41 and ends at 81, 11 short of the right padding.
        float t = x + pad + s + pad / 2;
        textDrawStr(ctx->renderer, ctx->font, label, c, t + (w - pad - (t - x) - tw) / 2, ty);
    } else {
        textDrawCodepoint(ctx->renderer, ctx->font, icon, c, x + w / 2, cy, s);
    }
}

// Works in three steps: measure the segments, run the behaviour of each, then draw. With a
// selection it clicks on press and ignores the segment already selected; with null it acts as a
// row of push buttons that click on release. The selection is read but not written here.
int32_t segmentedCore(UiContext* ctx, const Segment* segments, int32_t count, int32_t* selection, float height) {
    if (!ctx || !segments || count <= 0) return 0;
    // The arrays below hold SEGMENTS_MAX entries, so segments past the eighth are neither shown
    // nor clickable.
    if (count > SEGMENTS_MAX) count = SEGMENTS_MAX;
    float h = height > 0 ? height : contextRowHeight(ctx);
    float pad = (ctx->globals ? ctx->globals->padding[0] : 8.0f);
    float x0 = contextCursorX(ctx), y = contextCursorY(ctx);
    float xs[SEGMENTS_MAX], ws[SEGMENTS_MAX];
    uint8_t states[SEGMENTS_MAX];
    float total = 0;
    for (int32_t j = 0; j < count; j++) {
        const Segment& s = segments[j];
        float w = s.width;
        // The negated test also catches a NaN width. A labelled segment takes its text width plus
        // padding on both sides; one without a label becomes a square of side h for its icon.
        if (!(w > 0)) w = (s.label && s.label[0] && ctx->font) ? textWidthStr(ctx->font, s.label) + 2 * pad
                          : (s.label && s.label[0]) ? 2 * pad : h;
        xs[j] = x0 + total;
        ws[j] = w;
        total += w;
    }
    ControlId group = contextHashId(ctx, "segmented");
    int32_t result = 0;
    for (int32_t j = 0; j < count; j++) {
        // Ids come from the index, not the label, so segments with equal or null labels stay
        // distinct. Using j + 1 keeps the first segment from xoring with 0, which would push the
        // bare group id. Each push is popped right after the hash, to leave the id stack as it
        // was.
        contextPushId(ctx, group ^ (uint32_t)((uint64_t)(j + 1) * 2654435761ull));
        ControlId id = contextHashId(ctx, "segment");
        contextPopId(ctx);
        ControlInteraction in = {};
        ControlRect r = {xs[j], y, ws[j], h};
        if (selection) {
            int32_t on = j == *selection;
            // controlBehavior stands first in the condition so that it also runs for the selected
            // segment, which needs its hover and press state for drawing.
            if (controlBehavior(ctx, id, r, 1, on, CONTROL_CLICK_ON_PRESS, &in) && !on) result = j + 1;
        } else {
            if (controlBehavior(ctx, id, r, 1, 0, CONTROL_CLICK_ON_RELEASE, &in)) result = j + 1;
        }
        // Kept for the draw loops, which start after all segments have been handled, so that the
        // strip's background goes under every segment.
        states[j] = in.state;
    }
    if (!ctx->measuring) {
        float rad = metric(ctx, &ThemeGlobals::rounding, 4);
        float bw = metric(ctx, &ThemeGlobals::border_width, 1);
        float c[4];
        if (!skin(ctx, "segmented", x0, y, total, h, 0)) {
            controlColor(ctx, "button.bg", c);
            rendererFillRoundRect(ctx->renderer, c, x0, y, total, h, rad);
            controlColor(ctx, "button.border", c);
            rendererStrokeRoundRect(ctx->renderer, c, x0, y, total, h, rad, bw);
        }
        for (int32_t j = 0; j < count; j++) {
            // State 0 means not hovered, pressed or selected, so the strip's background is already
            // right.
            if (!states[j]) continue;
            // The highlight is drawn at the size of the whole strip and clipped to one segment.
            // That way the end segments get the strip's rounded corners and the inner ones keep
            // straight sides.
            rendererClipPush(ctx->renderer, xs[j], y, ws[j], h);
            if (!skin(ctx, "segmented_segment", x0, y, total, h, states[j])) {
                controlColor(ctx, (states[j] & SKIN_STATE_ACTIVE) ? "button.active_bg" : "button.hover_bg", c);
                rendererFillRoundRect(ctx->renderer, c, x0, y, total, h, rad);
            }
            rendererClipPop(ctx->renderer);
        }
        // Starts at 1 because xs[j] is the left edge of segment j, and the strip's own left edge
        // needs no divider. Dividers come after the highlights so that these do not cover them.
        for (int32_t j = 1; j < count; j++) {
            if (!skin(ctx, "segmented_divider", xs[j], y, 1, h, 0) && h > 0 && bw > 0) {
                controlColor(ctx, "button.border", c);
                rendererFillRect(ctx->renderer, c, xs[j], y, bw, h);
            }
        }
        for (int32_t j = 0; j < count; j++)
            buttonContent(ctx, segments[j].label ? segments[j].label : "", segments[j].icon, 1, xs[j], y, ws[j], h);
    }
    controlAdvance(ctx, total, h);
    return result;
}

int32_t segmentedButtons(UiContext* ctx, const Segment* segments, int32_t count, float height) {
    return segmentedCore(ctx, segments, count, nullptr, height);
}

// Returns 1 only when the selection changes. With *selection at 0, pressing the third segment
// makes the core return 3, so *selection becomes 2. A null selection returns before anything is
// drawn or laid out.
int32_t segmentedSelect(UiContext* ctx, const Segment* segments, int32_t count, int32_t* selection, float height) {
    if (!selection) return 0;
    int32_t r = segmentedCore(ctx, segments, count, selection, height);
    if (r <= 0) return 0;
    *selection = r - 1;
    return 1;
}

// Puts the box below and to the right of the pointer, and flips each axis on its own when the box
// would leave the view. With px = 790, w = 100 and viewW = 800, 804 + 100 is too far, so x becomes
// 790 - 100 - 6 = 684. A flip that lands below 0 is clamped to 0, so a box too large for the view
// keeps its top left corner visible.
void tooltipPlace(float px, float py, float w, float h, float viewW, float viewH, float* x, float* y) {
    float ax = px + 14, ay = py + 20;
    if (ax + w > viewW) ax = px - w - 6;
    if (ay + h > viewH) ay = py - h - 6;
    *x = ax < 0 ? 0 : ax;
    *y = ay < 0 ? 0 : ay;
}

// Size and place are worked out at draw time, from the pointer position and the stored text as
// they are then.
void tooltipDraw(UiContext* ctx, void*) {
    if (!ctx || !ctx->font || !ctx->tooltipText[0] || !ctx->renderer) return;
    float padX = (ctx->globals ? ctx->globals->padding[0] : 8.0f), padY = (ctx->globals ? ctx->globals->padding[1] : 8.0f);
    float w = textWidthStr(ctx->font, ctx->tooltipText) + 2 * padX;
    // The height takes padY once, half above and half below the text, while the width takes padX
    // on each side.
    float h = fontLineHeight(ctx->font) + padY;
    float x, y;
    tooltipPlace(ctx->pointerX, ctx->pointerY, w, h, contextViewWidth(ctx), contextViewHeight(ctx), &x, &y);
    float rad = metric(ctx, &ThemeGlobals::rounding, 4);
    float bw = metric(ctx, &ThemeGlobals::border_width, 1);
    float c[4];
    controlColor(ctx, "tooltip.bg", c);
    rendererFillRoundRect(ctx->renderer, c, x, y, w, h, rad);
    controlColor(ctx, "tooltip.border", c);
    rendererStrokeRoundRect(ctx->renderer, c, x, y, w, h, rad, bw);
    controlColor(ctx, "tooltip.text", c);
    textDrawStr(ctx->renderer, ctx->font, ctx->tooltipText, c, x + padX, y + padY / 2);
}
