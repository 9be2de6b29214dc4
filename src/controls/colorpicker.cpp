// Colour button with its popup.
#include "controls/colorpicker.h"

#include <cstdlib>
#include <cstring>

#include "controls/behavior.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/context_controls.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Draws a colour swatch with an optional hex field and runs the one picker popup that the
// context's buttons share. colorButton decides which button owns the popup, lays it out, feeds
// input to the picker, writes changes straight to the caller's colour and queues one of the two
// draw callbacks. The popup record outlives the call, so a callback can read it later. While its
// popup is open a button has to be called every frame: that marks the record as seen, and
// popupFrameEnd closes an unmarked one.
int32_t g_failNextAlloc = 0;

bool inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

bool sameColor(const ColorRgba& a, const ColorRgba& b) { return memcmp(&a, &b, sizeof a) == 0; }

void rgba4(ColorRgba c, float out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

bool ownsWindow(UiContext* ctx, const ColorPopup* p) {
    return ctx->popupWindow && popupWindowOwnedBy(ctx->popupWindow, p);
}

// Closes the shared window only if this popup holds it. A null state skips the rest, which is how
// the frame end closes a popup without touching its button.
void popupClose(UiContext* ctx, ColorPopup* p, ColorButtonState* state) {
    p->owner = nullptr;
    p->picker.dragPart = 0;
    if (ownsWindow(ctx, p)) popupWindowClose(ctx->popupWindow);
    if (!state) return;
    state->open = 0;
    // Let go of the pointer now, so that the press that closed the popup
    // can still reach the control it landed on (another swatch).
    if (ctx->captureId == idFromPointer(state)) ctx->captureId = 0;
}

// A popup whose button was not called this frame closes.
void popupFrameEnd(UiContext* ctx) {
    auto* p = (ColorPopup*)ctx->colorPopup;
    if (!p) return;
    // Null, because the button was not called and its state may no longer exist; colorButton works
    // out the open flag from the owner on its next call.
    if (p->owner && !p->seen) popupClose(ctx, p, nullptr);
    p->seen = 0;
}

void popupFree(void* record) { free(record); }

}  // namespace

void colorPopupFailNextAlloc(int32_t on) { g_failNextAlloc = on ? 1 : 0; }

ColorPopup* colorPopupFor(UiContext* ctx) {
    if (!ctx) return nullptr;
    if (ctx->colorPopup || ctx->measuring) return (ColorPopup*)ctx->colorPopup;
    ColorPopup* p = nullptr;
    // One-shot: this attempt uses up the flag, so the next call allocates as usual.
    if (g_failNextAlloc) g_failNextAlloc = 0;
    else p = (ColorPopup*)calloc(1, sizeof(ColorPopup));
    if (!p) {
        LOGF(LOG_ERROR, "colorButton: popup allocation failed");
        return nullptr;
    }
    ctx->colorPopup = p;
    contextControlsSetColorHooks(popupFrameEnd, popupFree);
    return p;
}

void colorPopupDrawWindow(UiContext* popupCtx, void* data) {
    auto* p = (ColorPopup*)data;
    if (!popupCtx || !p || popupCtx->measuring) return;
    float border[4];
    controlColor(popupCtx, "combo.border", border);
    rendererStrokeRect(popupCtx->renderer, border, 0, 0, p->w, p->h);
    colorPickerDraw(popupCtx, &p->picker, &p->layout, 0, 0);
}

// Draws the same popup-relative layout as the window version, moved to p->x, p->y in the owning
// window.
void colorPopupDrawOverlay(UiContext* ctx, void* data) {
    auto* p = (ColorPopup*)data;
    if (!ctx || !p || ctx->measuring || !(p->w > 0 && p->h > 0)) return;
    float bg[4], border[4];
    controlColor(ctx, "combo.dropdown", bg);
    controlColor(ctx, "combo.border", border);
    rendererFillRect(ctx->renderer, bg, p->x, p->y, p->w, p->h);
    rendererStrokeRect(ctx->renderer, border, p->x, p->y, p->w, p->h);
    colorPickerDraw(ctx, &p->picker, &p->layout, p->x, p->y);
}

int32_t colorButton(UiContext* ctx, ColorButtonState* state, ColorRgba* color, uint32_t flags, float width) {
    if (!ctx || !state || !color) return 0;
    const ThemeGlobals* g = ctx->globals;
    float padY = g ? g->textbox_pad_y : 4, padX = g ? g->padding[0] : 8;
    float sx = g ? g->spacing[0] : 4, strip = g ? g->color_strip_width : 14;
    float s = 2 * padY + fontLineHeight(ctx->font);
    float W = width > 0 ? width : ((flags & COLOR_PICKER_HEX) ? (g ? g->textbox_width : 200) : s);
    float total = s > W ? s : W;
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    ControlId id = idFromPointer(state);
    int32_t result = 0;

    ColorPopup* p = ctx->measuring ? nullptr : colorPopupFor(ctx);
    int32_t hovered = ctx->measuring ? 0 : controlHit(ctx, id, x, y, s, s);

    // A click counts on release over the swatch that holds the press, if the pointer stayed within
    // the slop. It closes this button's own popup, or else takes the popup over from another
    // button.
    if (p && hovered && ctx->activeId == id && (ctx->released & 1u) && !ctx->movedPastSlop) {
        if (p->owner == state) {
            p->owner = nullptr;
            state->open = 0;
            if (ownsWindow(ctx, p)) popupWindowClose(ctx->popupWindow);
        } else {
            p->owner = state;
            p->opening = *color;
            memset(&p->picker, 0, sizeof p->picker);
            colorPickerSetRgba(&p->picker, *color);
        }
    }
    // Derived from the shared record on each call, so a button whose popup was taken over reads as
    // closed without being told.
    state->open = p && p->owner == state ? 1 : 0;

    if (state->open) {
        uint32_t P = COLOR_PICKER_AREA | (flags & (COLOR_PICKER_RING | COLOR_PICKER_HSL | COLOR_PICKER_ALPHA));
        // Content width: with the default strip 14 and spacing 4, a square with its hue strip
        // needs 176 + 18 = 194, and alpha makes it 212. A ring needs no strip beside it.
        float K = (flags & COLOR_PICKER_RING) ? COLOR_POPUP_AREA : COLOR_POPUP_AREA + strip + sx;
        if (flags & COLOR_PICKER_ALPHA) K += strip + sx;
        // Measured from the popup's own corner, for its height and for drawing; pointer input uses
        // the second layout below, in window coordinates.
        p->layout = colorPickerLayout(ctx, &p->picker, P, padX, padX, K, 0);
        float pw = 2 * padX + K, ph = 2 * padX + p->layout.height;
        PopupWindow* win = popupWindowGet(ctx);
        if (win) popupWindowPlace(win, x, y, s, s, pw, ph);
        bool osPopup = win && win->shown && win->surface && !popupWindowDismissed(win);
        p->x = x;
        p->y = y + s + COLOR_POPUP_GAP;
        p->w = pw;
        p->h = ph;
        int32_t gx = 0, gy = 0, gw = 0, gh = 0;
        if (osPopup) {
            // A size of 0 is one the platform did not report.
            if (popupWindowConfigured(win, &gx, &gy, &gw, &gh)) {
                p->x = (float)gx;
                p->y = (float)gy;
                if (gw > 0) p->w = (float)gw;
                if (gh > 0) p->h = (float)gh;
            }
        } else {
            float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
            if (p->x > vw - pw) p->x = vw - pw > 0 ? vw - pw : 0;
            // Moves above the swatch when it would pass the bottom edge: with vh 600, y 500, s 24
            // and ph 200, 526 exceeds 400, so y becomes 500 - 200 - 2 = 298. Too little room above
            // gives 0.
            if (p->y > vh - ph) p->y = y - ph - COLOR_POPUP_GAP > 0 ? y - ph - COLOR_POPUP_GAP : 0;
        }
        ColorPickerLayout input = colorPickerLayout(ctx, &p->picker, P, p->x + padX, p->y + padX, K, 0);
        // Reseeds the picker only when the caller's colour differs from the cached one, so an
        // outside change shows up and the picker otherwise keeps its own state.
        if (!p->picker.initialised || !sameColor(p->picker.cached, *color)) colorPickerSetRgba(&p->picker, *color);
        if (colorPickerInteract(ctx, &p->picker, &input, 1, id)) result |= colorPickerToRgba(&p->picker, color);
        float px = ctx->pointerX, py = ctx->pointerY;
        // A press on the swatch is not outside. Its release reaches the click test above, which
        // closes the popup; closing on the press would let that release open it again.
        bool outsidePress = (ctx->pressed & 1u) && !(p->w > 0 && inside(px, py, p->x, p->y, p->w, p->h)) &&
                            !(s > 0 && inside(px, py, x, y, s, s));
        // *color has followed the drag live, so cancelling has to write the opening colour back
        // and report a change.
        if (contextKeyPressed(ctx, KEY_ESCAPE)) {
            contextKeyConsume(ctx, KEY_ESCAPE);
            if (!sameColor(*color, p->opening)) {
                *color = p->opening;
                result = 1;
            }
            p->seen = 1;
            popupClose(ctx, p, state);
        } else {
            p->seen = 1;
            bool enter = contextKeyPressed(ctx, KEY_RETURN) != 0;
            if (enter) contextKeyConsume(ctx, KEY_RETURN);
            if (enter || outsidePress) {
                // Nothing to write on commit, since *color already holds the picked value.
                popupClose(ctx, p, state);
            } else {
                contextCapture(ctx, state);
                contextOverlayAdd(ctx, p->x, p->y, p->w, p->h);
                if (osPopup) {
                    popupWindowSetDraw(win, colorPopupDrawWindow, p);
                } else {
                    if (ownsWindow(ctx, p)) popupWindowClose(ctx->popupWindow);
                    addDeferredDraw(ctx, 2, colorPopupDrawOverlay, p);
                }
            }
        }
    }

    if (!ctx->measuring) {
        Renderer* r = ctx->renderer;
        float line[4], fill[4];
        controlColor(ctx, state->open ? "palette.swatch_selected" : hovered ? "palette.swatch_hover" : "textbox.border",
                     line);
        if (color->a < 1) {
            float light[4], dark[4];
            controlColor(ctx, "canvas.checker_light", light);
            controlColor(ctx, "canvas.checker_dark", dark);
            float cell = strip / 2;
            rendererChecker(r, light, dark, x, y, s, s, cell < 0.5f ? 0.5f : cell);
        }
        rgba4(*color, fill);
        if (s > 0) rendererFillRect(r, fill, x, y, s, s);
        rendererStrokeRoundRect(r, line, x, y, s, s, (g ? g->rounding : 4) / 2, g ? g->border_width : 1);
    }

    if ((flags & COLOR_PICKER_HEX) && total > s + sx + COLOR_BUTTON_HEX_MIN) {
        // Rewritten only while the field lacks focus, or typing would be overwritten each frame.
        if (!focusIs(ctx, id))
            colorFormatHex(state->hexText, COLOR_HEX_TEXT, *color, (flags & COLOR_PICKER_ALPHA) != 0);
        contextSetCursorX(ctx, x + s + sx);
        contextSetCursorY(ctx, y);
        int32_t held = textboxEdit(ctx, &state->hexBox, state->hexText, COLOR_HEX_TEXT, total - s - sx);
        ColorRgba parsed;
        if (held && colorParseHex(state->hexText, &parsed)) {
            // Without the alpha flag the caller's alpha stays, whatever the parser put there.
            if (!(flags & COLOR_PICKER_ALPHA)) parsed.a = color->a;
            if (!sameColor(parsed, *color)) {
                *color = parsed;
                result = 1;
            }
        }
    }
    // The hex field was placed by moving the cursor, so it is put back before advancing over
    // swatch and field as one block.
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    controlAdvance(ctx, total, s);
    return result;
}
