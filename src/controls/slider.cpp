// Slider core, the float and integer sliders, the numeric value box and the
// track painter.
#include "controls/slider.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/textbox.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Turns pointer, wheel and double-click input into a clamped float and paints the track and thumb
// that show it. The float entry points choose a block layout, label above the track, or an inline
// one, label beside it; both run the same behaviour function, then draw and advance the layout.
// Integer sliders pass a float copy through that path and round the result. The block layout can
// add a text box on the same value, and it handles the drag first so the box knows whether to
// replace its text. Drag state lives in the context, not in the slider.
std::atomic<int> g_boxWarned{0};

// The theme is optional; each caller supplies the size to use without one.
float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

float spacingY(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[1] : 4.0f; }

float lineHeight(UiContext* ctx) { return ctx->font ? fontLineHeight(ctx->font) : 0.0f; }

// An inverted range has no bounds to keep.
float clampRange(float v, float min, float max) {
    if (max < min) return v;
    if (v < min) return min;
    if (v > max) return max;
    return v;
}

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

double roundAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// The stretch the thumb's centre can cover: the rectangle less half a thumb at each end. Usable is
// at least 1 because it is a divisor.
struct Track {
    float left, usable;
};

Track trackOf(UiContext* ctx, ControlRect r) {
    float half = metric(ctx, &ThemeGlobals::slider_thumb_half_base, 6);
    Track t;
    t.left = r.x + half;
    t.usable = r.w - 2 * half;
    if (t.usable < 1) t.usable = 1;
    return t;
}

// With a 212 wide rectangle at 0 and half a thumb of 6, x 56 gives (56 - 6) / 200 = 0.25: 25 in a
// range of 0 to 100, or -25 in a centred range of -50 to 50. A centre away from the middle of the
// range can push the result past a limit, hence the final clamp.
float valueAtX(UiContext* ctx, ControlRect r, float x, int32_t centered, float min, float max, float center) {
    Track t = trackOf(ctx, r);
    float f = clamp01((x - t.left) / t.usable);
    float v = centered ? (f - 0.5f) * (max - min) + center : f * (max - min) + min;
    return clampRange(v, min, max);
}

// Inverse of valueAtX, pinned to 0..1 for values outside the range. An empty or inverted range
// gives 0 instead of dividing by zero.
float fractionOf(float v, int32_t centered, float min, float max, float center) {
    float span = max - min;
    if (!(span > 0)) return 0;
    return centered ? clamp01((v - center) / span + 0.5f) : clamp01((v - min) / span);
}

// Reports only real changes, and callers turn that into their changed result and into consuming
// the wheel.
bool store(float* value, float v) {
    if (v == *value) return false;
    *value = v;
    return true;
}

// An explicit default comes first, then the centre, then 0, each clamped. This is the reset
// button's target.
float resetValueOf(const SliderOptions* o, float min, float max) {
    float v = 0;
    if (o && o->hasDefault) v = o->defaultValue;
    else if (o && o->centered) v = o->center;
    return clampRange(v, min, max);
}

// The double-click reset never uses the default value.
bool doubleClickReset(UiContext* ctx, float* value, const SliderOptions* o, float min, float max) {
    float v = clampRange(o && o->centered ? o->center : 0.0f, min, max);
    // Without dropping the hold, the second press would go on as a drag and move the value off the
    // reset point.
    ctx->activeId = 0;
    return store(value, v);
}

void drawLabel(UiContext* ctx, const char* label, float x, float y, float w, float h) {
    if (ctx->measuring || !ctx->font || !ctx->renderer || !label || !label[0] || !(w > 0)) return;
    char cut[SLIDER_LABEL_MAX + 1];
    textTruncate(ctx->font, label, cut, (int)sizeof cut, 1.0f, w);
    float c[4];
    controlColor(ctx, "label.text", c);
    textDrawStr(ctx->renderer, ctx->font, cut, c, x, textCenterY(ctx->font, y, h));
}

// A value text as the parser of typed numbers reads it: a comma is a
// decimal point; anything that is not one whole finite number is refused.
bool parseNumber(const char* text, float* out) {
    char tmp[64];
    size_t n = strlen(text);
    // The limit leaves room for the terminator, which the loop below copies too.
    if (n == 0 || n >= sizeof tmp) return false;
    for (size_t i = 0; i <= n; i++) tmp[i] = text[i] == ',' ? '.' : text[i];
    char* end = nullptr;
    double d = strtod(tmp, &end);
    // Trailing characters cause refusal, so "12px" fails. "1,5" reads as 1.5, but "1,000" reads as
    // 1, not a thousand.
    if (end == tmp || *end != 0 || !std::isfinite(d)) return false;
    *out = (float)d;
    return true;
}

// The top row holds the label, the reset button and the value box; the track lies below. Drag,
// label double-click, reset button and box each may change the value in that order, and the track
// is painted after them.
int32_t blockLayout(UiContext* ctx, const char* label, float* value, const SliderOptions* o, float min, float max) {
    ControlId id = contextHashId(ctx, label);
    float reset = resetValueOf(o, min, max);
    float lineH = lineHeight(ctx);
    float boxRowH = lineH + 2 * metric(ctx, &ThemeGlobals::textbox_pad_y, 4);
    // The box needs both its state and a buffer from the caller; otherwise the slider works
    // without it.
    bool hasBox = o && o->showValueBox && o->tbState && o->tbBuf && o->tbBufSize > 0;
    // The exchange lets one warning through per process until sliderWarnReset, rather than one per
    // frame.
    if (o && o->showValueBox && !hasBox && !g_boxWarned.exchange(1))
        LOGF(LOG_WARN, "slider '%s': showValueBox set without tbState/tbBuf; drawing without the box\n",
             label ? label : "");
    float boxW = hasBox ? (o->valueBoxWidth > 0 ? o->valueBoxWidth : SLIDER_VALUE_BOX_WIDTH) : 0;
    bool showLabel = !o || o->showLabel;
    float labelW = showLabel && ctx->font && label ? textWidthStr(ctx->font, label) : 0;
    float cw = containerWidth(ctx);
    float W;
    if (o && o->width > 0) {
        W = o->width;
        if (hasBox && W < boxW + 8) W = boxW + 8;
    } else {
        W = cw > 0 ? cw : labelW + (hasBox ? boxW + 8 : 0);
        if (hasBox && W < boxW + 8) W = boxW + 8;
        // An automatic width stays inside the container even if the box wants more; an explicit
        // width is not capped.
        if (cw > 0 && W > cw) W = cw;
    }
    float topH = hasBox ? boxRowH : lineH + 4;
    float sp = spacingY(ctx);
    float thumbH = metric(ctx, &ThemeGlobals::slider_thumb_height, 9);
    float cx = contextCursorX(ctx), cy = contextCursorY(ctx);
    ControlRect track = {cx, cy + topH + sp / 2, W, sp / 2 + thumbH};
    float rs = hasBox && !o->noReset ? boxRowH : 0;
    float gap = rs > 0 ? 4.0f : 0.0f;
    // What the label may cover. With W 300, a box of 60 and a row height of 24, it is 300 - 60 - 8
    // - 24 - 4 = 204, which is where the reset button begins.
    float labelArea = hasBox ? W - boxW - 8 - rs - gap : W;
    // A press that began on the label drags relative to the old value, since its position has no
    // meaning on the track.
    int32_t relative = showLabel && ctx->pressY < cy + topH && ctx->pressX < cx + labelW;
    ControlInteraction ia = {};
    SliderResult core = sliderBehaviorEx(ctx, id, track, value, relative, o ? o->centered : 0, min, max,
                                         o ? o->center : 0, o ? &o->steps : nullptr, &ia);
    int32_t changed = core.changed;
    float strip = labelArea < labelW ? labelArea : labelW;
    if (showLabel && !ctx->measuring && strip > 0) {
        // The label shares the slider's id, so it works as a second handle. Its strip ends at the
        // shorter of text and label area, clear of the reset button and the box.
        float r[4] = {cx, cy, strip, topH};
        bool over = controlHitEx(ctx, id, r, r, 0, 0) != 0;
        if (over && controlDoubleClicked(ctx, id) && doubleClickReset(ctx, value, o, min, max)) changed = 1;
    }
    // Taken before the reset button, so it covers drag, wheel and double-click only.
    int32_t changedByDrag = changed;
    // The button exists only while the value differs from the reset value, so it disappears after
    // use.
    if (rs > 0 && *value != reset) {
        // A separate id derived from the slider's, stable between frames, keeps the button's hover
        // and press apart from the track's.
        ControlId rid = id ^ SLIDER_RESET_ID_XOR;
        ControlRect rr = {cx + W - boxW - 8 - 4 - rs, cy, rs, rs};
        ControlInteraction bi = {};
        if (controlBehavior(ctx, rid, rr, 1, 0, CONTROL_CLICK_ON_RELEASE, &bi) && store(value, reset)) changed = 1;
        bool lit = ctx->hotId == rid || ctx->activeId == rid;
        if (!ctx->measuring && ctx->renderer) {
            float c[4];
            if (lit) {
                controlColor(ctx, "button.hover_bg", c);
                rendererFillRoundRect(ctx->renderer, c, rr.x, rr.y, rr.w, rr.h,
                                      metric(ctx, &ThemeGlobals::rounding, 4));
            }
            controlColor(ctx, lit ? "button.text" : "statusbar.dim_text", c);
            textDrawCodepoint(ctx->renderer, ctx->font, SLIDER_RESET_GLYPH, c, rr.x + rr.w / 2, rr.y + rr.h / 2,
                              0.6f * boxRowH);
        }
        if (ctx->hotId == rid) tooltipSet(ctx, label && label[0] ? "Reset to default" : "Reset");
    }
    if (showLabel) drawLabel(ctx, label, cx, cy, labelArea, topH);
    if (hasBox) {
        // The box draws at the layout cursor, so the cursor moves to the right end of the row and
        // is put back afterwards. The whole block then advances the layout from its own corner.
        contextSetCursorX(ctx, cx + W - boxW);
        contextSetCursorY(ctx, cy);
        if (sliderValueBox(ctx, o->tbState, o->tbBuf, o->tbBufSize, value, o->decimals, boxW, min, max,
                           o->valueBoxStep, changedByDrag))
            changed = 1;
        contextSetCursorX(ctx, cx);
        contextSetCursorY(ctx, cy);
    }
    // Painted last so the thumb shows a value set by the reset button or the box in this same
    // frame.
    if (!ctx->measuring)
        sliderDraw(ctx, o ? o->showFill : 0, ia.hot, ia.pressed, o ? o->centered : 0, o ? o->trackPainter : nullptr,
                   track, fractionOf(*value, o ? o->centered : 0, min, max, o ? o->center : 0),
                   o ? o->trackPainterUser : nullptr);
    layoutAdvance(ctx, W, topH + sp + thumbH, sp);
    return changed;
}

// Reads the options without a null check; sliderFloatEx comes here only when they exist.
int32_t inlineLayout(UiContext* ctx, const char* label, float* value, const SliderOptions* o, float min, float max) {
    ControlId id = contextHashId(ctx, label);
    bool showLabel = o->showLabel != 0;
    float labelW = showLabel && ctx->font && label ? textWidthStr(ctx->font, label) : 0;
    float cw = containerWidth(ctx);
    float SW;
    if (o->width > 0) {
        SW = o->width;
    } else if (cw > 0) {
        SW = cw - (showLabel ? labelW + 8 : 0);
        if (SW < SLIDER_INLINE_MIN) {
            if (showLabel) {
                // When the track would be too short, the label shrinks to half the room beyond the
                // minimum. With a container of 200 and, say, a minimum of 100, the label gets 50
                // and the track 200 - 58 = 142. With no room to spare, the label goes and the
                // track takes the full width.
                float narrow = (cw - SLIDER_INLINE_MIN) / 2;
                labelW = labelW < narrow ? labelW : narrow;
                if (labelW < 0) labelW = 0;
            } else {
                labelW = 0;
            }
            SW = cw - (labelW > 0 ? labelW + 8 : 0);
        }
    } else {
        SW = SLIDER_INLINE_WIDTH;
    }
    float sp = spacingY(ctx);
    float thumbH = metric(ctx, &ThemeGlobals::slider_thumb_height, 9);
    float cx = contextCursorX(ctx), cy = contextCursorY(ctx);
    float offset = labelW > 0 ? labelW + 8 : 0;
    ControlRect track = {cx + offset, cy, SW, sp / 2 + thumbH};
    // Label and track share one row, so the horizontal position of the press is enough.
    int32_t relative = showLabel && labelW > 0 && ctx->pressX < cx + labelW;
    ControlInteraction ia = {};
    SliderResult core =
        sliderBehaviorEx(ctx, id, track, value, relative, o->centered, min, max, o->center, &o->steps, &ia);
    int32_t changed = core.changed;
    if (showLabel && labelW > 0 && !ctx->measuring) {
        float r[4] = {cx, cy, labelW, track.h};
        bool over = controlHitEx(ctx, id, r, r, 0, 0) != 0;
        if (over && controlDoubleClicked(ctx, id) && doubleClickReset(ctx, value, o, min, max)) changed = 1;
    }
    if (!ctx->measuring) {
        sliderDraw(ctx, o->showFill, ia.hot, ia.pressed, o->centered, o->trackPainter, track,
                   fractionOf(*value, o->centered, min, max, o->center), o->trackPainterUser);
        if (showLabel) drawLabel(ctx, label, cx, cy, labelW, track.h);
    }
    layoutAdvance(ctx, offset + SW, track.h, sp);
    return changed;
}

}  // namespace

// Lets the warning about a missing box state or buffer appear once more.
void sliderWarnReset() { g_boxWarned.store(0); }

// Runs hit test, double-click, wheel, drag and release in that order. A measuring pass skips all
// of these and only fills in the fraction and the interaction record. The record is optional, and
// changed is set if any step stored a new value.
SliderResult sliderBehaviorEx(UiContext* ctx, ControlId id, ControlRect R, float* value, int32_t relative,
                              int32_t centered, float min, float max, float center, const SliderSteps* steps,
                              ControlInteraction* out) {
    SliderResult res = {0, 0};
    if (!ctx || !value) return res;
    float trackH = metric(ctx, &ThemeGlobals::slider_track_height, 4);
    float thumbH = metric(ctx, &ThemeGlobals::slider_thumb_height, 9);
    // Taller than the track so that the thumb can be grabbed. With track 4, thumb 9 and a height
    // of 11, it starts 5.5 above the rectangle and is 17 high.
    float hitR[4] = {R.x, R.y + (R.h - trackH) / 2 - thumbH, R.w, trackH + thumbH + 4};
    int32_t over = 0;
    if (!ctx->measuring) {
        over = controlHitEx(ctx, id, hitR, hitR, 0, 0);
        if (ctx->activeId == id) ctx->hotId = id;
        if (over && controlDoubleClicked(ctx, id)) {
            if (store(value, clampRange(centered ? center : 0.0f, min, max))) res.changed = 1;
            ctx->activeId = 0;
        }
        float wheel = contextScrollY(ctx);
        if (ctx->activeId != id && ctx->hotId == id && wheel != 0) {
            // One wheel unit is 5% of the range, at least 0.001. The wheel is consumed only if the
            // value moved, so at a limit it is left for an enclosing scroll area.
            float unit = 0.05f * (max - min);
            if (unit < 0.001f) unit = 0.001f;
            if (store(value, clampRange(*value + wheel * unit, min, max))) {
                res.changed = 1;
                ctx->wheelY = 0;
            }
        }
        // A new press clears the owner, so each gesture decides afresh whether it belongs to a
        // slider.
        if (ctx->pressed & 1u) ctx->touchDragOwner = 0;
        bool active = ctx->activeId == id;
        bool down = (ctx->buttons & 1u) != 0;
        bool drag = false;
        // For this pointer kind a press alone does not drag: the slider must first win the gesture
        // once the pointer has moved past the slop distance.
        if (active && ctx->pointerKind == 3) {
            bool owner = ctx->touchDragOwner == id;
            if (down && !owner && ctx->movedPastSlop) {
                int32_t dx = (int32_t)ctx->pointerX - ctx->pressX, dy = (int32_t)ctx->pointerY - ctx->pressY;
                // Ties go to the slider: 12 across and 9 down starts a drag, 5 across and 9 down
                // lets go. Once owned, the direction is not checked again.
                if (abs(dx) >= abs(dy)) {
                    ctx->touchDragOwner = id;
                    owner = true;
                } else {
                    // More vertical than horizontal: the gesture is a scroll.
                    ctx->activeId = 0;
                    active = false;
                }
            }
            // A tap that stayed within the slop never became a drag, so the value jumps to the
            // pointer on release.
            if (active && (ctx->released & 1u) && !owner && !ctx->movedPastSlop &&
                store(value, valueAtX(ctx, R, ctx->pointerX, centered, min, max, center)))
                res.changed = 1;
            drag = active && down && owner;
        } else if (active) {
            drag = down;
        }
        if (drag) {
            ctx->dragInProgress = 1;
            // The starting value is captured once; both relative movement and Shift snapping count
            // from it.
            if (!ctx->dragStarted) {
                ctx->dragStarted = 1;
                ctx->dragStart[0] = *value;
            }
            float start = ctx->dragStart[0];
            uint32_t mods = contextModifiers(ctx);
            bool shift = (mods & PLATFORM_MOD_SHIFT) != 0, ctrl = (mods & PLATFORM_MOD_CONTROL) != 0;
            if (relative || ctrl) {
                // The full range takes 200 pixels, ten times as many with Control: for 0 to 100
                // that is 0.5 or 0.05 per pixel.
                float perPixel = (max > min ? (max - min) / 200.0f : 1.0f) * (ctrl ? 0.1f : 1.0f);
                float nv = clampRange(start + (ctx->pointerX - (float)ctx->pressX) * perPixel, min, max);
                // Differences below half a pixel's worth are ignored as rounding noise, except at
                // a limit, which must be reached exactly.
                if (nv != *value && (std::fabs(nv - *value) >= perPixel / 2 || nv == min || nv == max)) {
                    *value = nv;
                    res.changed = 1;
                }
            } else if (store(value, valueAtX(ctx, R, ctx->pointerX, centered, min, max, center))) {
                res.changed = 1;
            }
            // Snaps to a grid anchored at the starting value, not at min or zero. Starting from 3
            // with a coarse step of 10, a raw 17 gives k = 1 and stores 13. The clamp comes last,
            // so a limit can be reached even when it is off the grid.
            if (shift) {
                float base = steps && steps->step > 0 ? steps->step : 1.0f;
                float grid;
                if (ctrl) grid = steps && steps->fineStep > 0 ? steps->fineStep : 0.1f * base;
                else grid = steps && steps->coarseStep > 0 ? steps->coarseStep : 10.0f * base;
                double k = roundAway(((double)*value - start) / grid);
                if (store(value, clampRange((float)(start + grid * k), min, max))) res.changed = 1;
            }
        }
        // Comes after the drag step, so the movement of the release frame is not lost.
        if ((ctx->released & 1u) && ctx->activeId == id) ctx->activeId = 0;
        if (ctx->activeId == id || over) contextSetControlCursor(ctx, SLIDER_CURSOR_SHAPE);
    }
    res.fraction = fractionOf(*value, centered, min, max, center);
    if (out) {
        bool hot = !ctx->measuring && ctx->hotId == id;
        // Read after the release, so pressed is already 0 in the frame that lets go.
        bool act = !ctx->measuring && ctx->activeId == id;
        out->state = (uint8_t)((hot ? SKIN_STATE_HOVER : 0) | (act ? SKIN_STATE_ACTIVE : 0));
        out->hit = (uint8_t)(over ? 1 : 0);
        out->hot = (uint8_t)(hot ? 1 : 0);
        out->pressed = (uint8_t)(act ? 1 : 0);
        out->onAmount = res.fraction;
    }
    return res;
}

SliderResult sliderBehavior(UiContext* ctx, ControlId id, ControlRect track, float* value, int32_t relative,
                            float min, float max, const SliderSteps* steps, ControlInteraction* out) {
    return sliderBehaviorEx(ctx, id, track, value, relative, 0, min, max, 0, steps, out);
}

int32_t sliderFloatEx(UiContext* ctx, const char* label, float* value, const SliderOptions* options, float min,
                      float max) {
    if (!ctx || !value) return 0;
    if (options && options->inlineLayout) return inlineLayout(ctx, label, value, options, min, max);
    return blockLayout(ctx, label, value, options, min, max);
}

int32_t sliderFloat(UiContext* ctx, const char* label, float* value, float min, float max) {
    return sliderFloatEx(ctx, label, value, nullptr, min, max);
}

// The float copy is made afresh from the integer on each call. A slow drag still adds up, because
// the behaviour measures from the drag's stored start. Movement that rounds to the same integer
// returns 0.
int32_t sliderIntEx(UiContext* ctx, const char* label, int32_t* value, int32_t min, int32_t max,
                    const SliderOptions* options) {
    if (!ctx || !value) return 0;
    float v = (float)*value;
    int32_t changed = sliderFloatEx(ctx, label, &v, options, (float)min, (float)max);
    double r = roundAway((double)v);
    // An inverted range skips the clamp, as it does for float sliders.
    if (max >= min) {
        if (r < min) r = min;
        if (r > max) r = max;
    }
    // Converting a value outside the 32-bit range, or one that is not a number, is undefined, so
    // it is refused first.
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return 0;
    int32_t n = (int32_t)r;
    if (n == *value) return 0;
    *value = n;
    return changed;
}

int32_t sliderInt(UiContext* ctx, const char* label, int32_t* value, int32_t min, int32_t max) {
    return sliderIntEx(ctx, label, value, min, max, nullptr);
}

// Finds the fewest decimals that show v to within 0.0005. For 0.25, none gives 0 and one gives
// 0.3, so the answer is 2. The tolerance also hides float error, so 0.1f needs just 1. The search
// stops at 3, or at minDecimals if that is 4 or more.
int32_t sliderDecimalsFor(float v, int32_t minDecimals) {
    int32_t lo = minDecimals < 0 ? 0 : minDecimals;
    int32_t hi = lo >= 4 ? lo : 3;
    for (int32_t n = lo; n < hi; n++) {
        double p = std::pow(10.0, n);
        if (std::fabs(roundAway((double)v * p) / p - (double)v) < 0.0005) return n;
    }
    return hi;
}

void sliderFormatValue(char* buffer, int32_t size, float v, int32_t minDecimals) {
    if (!buffer || size <= 0) return;
    snprintf(buffer, (size_t)size, "%.*f", (int)sliderDecimalsFor(v, minDecimals), (double)v);
}

// Copies the value into the text while the box is idle, runs the editor, then takes the text back
// once the edit is finished. The id comes from the state's address, so the state must stay in
// place while focused.
int32_t sliderValueBox(UiContext* ctx, TextBoxState* state, char* buffer, int32_t size, float* value,
                       int32_t decimals, float width, float min, float max, float step, int32_t changedByDrag) {
    if (!ctx || !state || !buffer || size <= 0 || !value) return 0;
    state->kind = TEXTBOX_NUMERIC;
    ControlId id = idFromPointer(state);
    // Drops a pending edit, so old typed text cannot overwrite the value just dragged.
    if (changedByDrag) state->changed = state->submitted = state->cancelled = 0;
    // A focused box keeps what is being typed, and an unsettled change or cancel keeps its text
    // until it is dealt with below.
    if (changedByDrag || (!focusIs(ctx, id) && !state->changed && !state->cancelled))
        sliderFormatValue(buffer, size, *value, decimals);
    float parsed = 0;
    // Half-typed or unreadable text leaves the editor working from the current value.
    state->value = parseNumber(buffer, &parsed) ? parsed : *value;
    state->minValue = min;
    state->maxValue = max;
    state->step = step > 0 ? step : 1.0f;
    state->decimals = decimals;
    textboxEdit(ctx, state, buffer, size, width);
    // Asked again because the edit may have gained or lost focus.
    bool focused = focusIs(ctx, id) != 0;
    // Leaving an edited box counts as submitting it.
    bool commit = state->submitted || (state->changed && !focused);
    int32_t result = 0;
    if (commit || state->cancelled) {
        // Cancel beats commit, and empty or unreadable text stores nothing. A typed 150 in a range
        // of 0 to 100 stores 100.
        if (commit && !state->cancelled && buffer[0] && parseNumber(buffer, &parsed) &&
            store(value, clampRange(parsed, min, max)))
            result = 1;
        state->changed = state->submitted = state->cancelled = 0;
        // The text is rewritten even when nothing was stored, so refused, cancelled or clamped
        // input gives way to the real value.
        sliderFormatValue(buffer, size, *value, decimals);
        state->value = *value;
    }
    return result;
}

// Paints track, custom painter, fill and thumb in that order, so the painter's work lies over the
// track and under the thumb.
void sliderDraw(UiContext* ctx, int32_t showFill, int32_t hovered, int32_t active, int32_t centered,
                SliderTrackPainter painter, ControlRect R, float fraction, void* painterUser) {
    if (!ctx || ctx->measuring) return;
    float half = metric(ctx, &ThemeGlobals::slider_thumb_half_base, 6);
    float trackH = metric(ctx, &ThemeGlobals::slider_track_height, 4);
    float thumbH = metric(ctx, &ThemeGlobals::slider_thumb_height, 9);
    float radius = metric(ctx, &ThemeGlobals::rounding, 4) / 2;
    // The same insets as trackOf, so the thumb is drawn where a pointer would produce that value.
    float tx = R.x + half, ty = R.y + (R.h - trackH) / 2;
    float tw = R.w - 2 * half;
    if (tw < 1) tw = 1;
    int32_t state = (hovered ? SKIN_STATE_HOVER : 0) | (active ? SKIN_STATE_ACTIVE : 0);
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = tx;
    p.y = ty;
    p.w = tw;
    p.h = trackH;
    p.value = fraction;
    // A skinned track gets the fill request through this flag, since the fill further down is
    // skipped when a skin drew the track.
    p.state = state | (showFill && !centered ? SKIN_STATE_SELECTED : 0);
    bool trackSkin = contextSkinDraw(ctx, "slider_track", &p);
    float c[4];
    if (!trackSkin && ctx->renderer) {
        controlColor(ctx, "slider.track_bg", c);
        rendererFillRoundRect(ctx->renderer, c, tx, ty, tw, trackH, radius);
    }
    if (painter) painter(ctx, painterUser, hovered, active, tx, ty, tw, trackH, fraction);
    float valueX = tx + fraction * tw;
    if (!trackSkin && showFill && ctx->renderer) {
        // A centred fill grows from the middle, where fractionOf puts the centre value. With tw
        // 200 and fraction 0.25 it covers tx + 50 to tx + 100.
        float anchor = centered ? tx + tw / 2 : tx;
        float a = anchor < valueX ? anchor : valueX, b = anchor < valueX ? valueX : anchor;
        controlColor(ctx, "slider.thumb_bg", c);
        if (b > a) rendererFillRoundRect(ctx->renderer, c, a, ty, b - a, trackH, radius);
    }
    float cy = ty + trackH / 2;
    memset(&p, 0, sizeof p);
    p.x = valueX - half;
    p.y = cy - thumbH / 2;
    p.w = 2 * half;
    p.h = thumbH;
    p.value = fraction;
    p.state = state;
    if (contextSkinDraw(ctx, "slider_thumb", &p) || !ctx->renderer) return;
    controlColor(ctx, "slider.thumb_bg", c);
    if (active) {
        for (int i = 0; i < 3; i++) c[i] *= 1.3f;
    } else if (hovered) {
        // The added constant lightens even a black thumb, which scaling alone would leave
        // unchanged.
        for (int i = 0; i < 3; i++) c[i] = c[i] * 1.1f + 0.05f;
    }
    // Brightening can push a channel past 1, so each is capped before use.
    for (int i = 0; i < 3; i++) c[i] = c[i] > 1 ? 1 : c[i];
    float top = cy - thumbH / 2, bottom = cy + thumbH / 2;
    // The tip is at the top, exactly over the value's position on the track.
    float pts[6] = {valueX, top, valueX + half, bottom, valueX - half, bottom};
    rendererFillFan(ctx->renderer, pts, 3, c);
}
