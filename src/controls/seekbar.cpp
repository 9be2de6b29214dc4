// Seek bar and scale picker.
#include "controls/seekbar.h"

#include <cmath>
#include <cstdio>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// One picker at a time flings; a drag on any picker takes the record over.
struct ScaleFling {
    // Stays set after a fling ends, so a running fling needs both this id and active to match.
    ControlId owner;
    int32_t active;
    // Position is the unrounded tape position; velocity is positive while the pointer moves left,
    // which raises the value.
    float position, velocity;  // steps, steps per second
    float lastX;
};

ScaleFling g_fling;

float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

float clampRange(float v, float min, float max) { return v < min ? min : (v > max ? max : v); }
float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3, where a plain floor(v + 0.5) would give
// -2.
double roundAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }
float lineHeight(UiContext* ctx) { return ctx->font ? fontLineHeight(ctx->font) : 0; }

// Brightens the colour channels up to 1 and leaves alpha alone.
void scaled(float c[4], float k) {
    for (int i = 0; i < 3; i++) c[i] = fminf(1, c[i] * k);
}

}  // namespace

// Pointer position maps directly to value, so a press anywhere on the bar jumps there. An empty or
// inverted range is refused before layout, because max - min is a divisor below. Returns 1 only
// when the stored value changed.
int32_t seekbar(UiContext* ctx, float* value, SeekbarOptions* o, float min, float max) {
    if (!ctx || !value || !(min < max)) return 0;
    float th = o && o->height > 0 ? o->height : metric(ctx, &ThemeGlobals::seekbar_height, 6);
    float t = fmaxf(2, metric(ctx, &ThemeGlobals::seekbar_thumb_width, 14));
    float H = fmaxf(th, t);
    float w;
    if (o && o->width > 0) w = o->width;
    else if (containerWidth(ctx) > 0) w = containerWidth(ctx);
    else w = metric(ctx, &ThemeGlobals::textbox_width, 200);
    // The thumb's centre runs from x + r to x + w - r, keeping the thumb inside the bar. With w
    // 200 and a 14 pixel thumb, usable is 186, and a pointer at x + 100 gives 93 / 186 = 0.5.
    float r = t / 2, usable = fmaxf(1, w - t);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    float ty = y + (H - th) / 2;
    ControlId id = contextHashId(ctx, o && o->idLabel ? o->idLabel : "seekbar");
    bool disabled = o && o->disabled;
    bool over = false;
    int32_t changed = 0;
    if (!ctx->measuring && !disabled) {
        float rect[4] = {x, y, w, H};
        over = controlHitEx(ctx, id, rect, rect, 0, 0) != 0;
    }
    if (!ctx->measuring) {
        if (disabled) {
            // A bar disabled in the middle of a drag lets go here, or it would go on blocking
            // other controls.
            if (ctx->activeId == id) ctx->activeId = 0;
        } else if (ctx->activeId == id) {
            ctx->hotId = id;
            if (ctx->buttons & 1u) {
                ctx->dragInProgress = 1;
                float v = min + (max - min) * clamp01((ctx->pointerX - (x + r)) / usable);
                if (v != *value) {
                    *value = v;
                    changed = 1;
                }
                contextSetControlCursor(ctx, SEEKBAR_CURSOR_SHAPE);
            }
            if (ctx->released & 1u) ctx->activeId = 0;
        } else if (ctx->hotId == id && ctx->wheelY != 0) {
            // One wheel unit moves 5% of the range, but at least 0.001: 0.5 for a range of 0 to
            // 10.
            float v = clampRange(*value + ctx->wheelY * fmaxf(0.001f, 0.05f * (max - min)), min, max);
            if (v != *value) {
                *value = v;
                changed = 1;
                // The wheel is consumed only when the value moved, so at either end it stays
                // available to others, such as a scroll area around the bar.
                ctx->wheelY = 0;
            }
        }
        if (over && ctx->activeId != id && !disabled) contextSetControlCursor(ctx, SEEKBAR_CURSOR_SHAPE);
    }
    bool live = !ctx->measuring && !disabled;
    // Measuring and disabled calls write zeros here as well, so a preview must read these after
    // the real pass.
    if (o) {
        o->hovered = live && over ? 1 : 0;
        o->hoverFraction = live && over ? clamp01((ctx->pointerX - (x + r)) / usable) : 0;
    }
    if (!ctx->measuring && ctx->renderer) {
        float c[4];
        if (disabled) {
            controlColor(ctx, "seekbar.disabled_track_bg", c);
            rendererFillRoundRect(ctx->renderer, c, x, ty, w, th, th / 2);
        } else {
            controlColor(ctx, "seekbar.track_bg", c);
            rendererFillRoundRect(ctx->renderer, c, x, ty, w, th, th / 2);
            // A value outside the range is drawn at the nearest end but is not corrected.
            float f = clamp01((*value - min) / (max - min));
            float fw = r + f * usable;
            controlColor(ctx, "seekbar.fill_bg", c);
            if (fw > 0) rendererFillRoundRect(ctx->renderer, c, x, ty, fw, th, th / 2);
            controlColor(ctx, "seekbar.thumb_bg", c);
            if (ctx->activeId == id) scaled(c, 1.15f);
            else if (ctx->hotId == id) scaled(c, 1.05f);
            rendererFillCircle(ctx->renderer, c, x + r + f * usable, ty + th / 2, r);
        }
    }
    // Measuring passes advance by the same size, so measured and drawn layouts agree.
    layoutAdvance(ctx, w, H, 0);
    return changed;
}

float scalePickerHeight(UiContext* ctx) {
    if (!ctx) return 0;
    return fmaxf(3.6f * lineHeight(ctx), 1.5f * metric(ctx, &ThemeGlobals::touch_target, 48));
}

int32_t scalePickerFlinging(ControlId id) { return g_fling.active && g_fling.owner == id; }

void scalePickerReset() { g_fling = ScaleFling{}; }

// Works in steps, one line height of tape per step. A drag or a running fling sets u; otherwise
// the wheel may change the value. The tape is then drawn around u, which stays fractional while
// moving so that it glides although the stored value is snapped.
int32_t scalePicker(UiContext* ctx, const char* label, float* value, float min, float max, float step) {
    if (!ctx || !value) return 0;
    if (!(step > 0)) step = 1;
    float lineH = lineHeight(ctx);
    float W = containerWidth(ctx) > 0 ? containerWidth(ctx) : 12 * lineH;
    float H = scalePickerHeight(ctx);
    float gap = ctx->globals ? ctx->globals->spacing[1] : 4.0f;
    ControlId id = contextHashId(ctx, label);
    // Without a usable line height only the space is taken, since lineH divides below.
    if (ctx->measuring || !(lineH > 0)) {
        layoutAdvance(ctx, W, H, gap);
        return 0;
    }
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    float u = *value / step, umin = min / step, umax = max / step;
    float dt = ctx->dt > 0 ? ctx->dt : SCALE_DEFAULT_DT;
    bool over = controlHit(ctx, id, x, y, W, H) != 0;
    bool moved = false;
    int32_t changed = 0;
    if (ctx->activeId == id && (ctx->buttons & 1u)) {
        ctx->hotId = id;
        ctx->dragInProgress = 1;
        // The first drag frame records the starting position and replaces the shared record, which
        // also stops a fling on any other picker.
        if (!ctx->dragStarted) {
            ctx->dragStarted = 1;
            ctx->dragStart[0] = u;
            g_fling = ScaleFling{id, 0, u, 0, ctx->pointerX};
        }
        // Measured from the press, so rounding does not build up. At line height 20, moving from
        // 300 to 240 adds 3 steps.
        u = ctx->dragStart[0] + ((float)ctx->pressX - ctx->pointerX) / lineH;
        // Blends 60% old speed with 40% new to smooth jitter. From rest, 10 pixels at line height
        // 20 in 0.016 s is 31.25 steps per second, of which 12.5 is kept.
        g_fling.velocity = 0.6f * g_fling.velocity + 0.4f * ((g_fling.lastX - ctx->pointerX) / lineH) / dt;
        g_fling.lastX = ctx->pointerX;
        g_fling.position = u;
        moved = true;
        contextRequestRedraw(ctx);
    }
    if (ctx->activeId == id && (ctx->released & 1u)) {
        ctx->activeId = 0;
        ctx->dragStarted = 0;
        // A slower release leaves the value at the last snapped step. A faster one starts moving
        // on the next call.
        if (g_fling.owner == id && fabsf(g_fling.velocity) > SCALE_FLING_START) g_fling.active = 1;
    } else if (ctx->activeId != id && g_fling.owner == id && g_fling.active) {
        // Exponential decay depends on elapsed time rather than frame count. At 12.5 steps per
        // second and 0.016 s, the speed falls to about 12.07 and the tape moves about 0.19 steps.
        g_fling.velocity *= expf(-SCALE_FLING_DECAY * dt);
        u = g_fling.position + g_fling.velocity * dt;
        g_fling.position = u;
        if (u < umin || u > umax || fabsf(g_fling.velocity) < SCALE_FLING_STOP) g_fling.active = 0;
        moved = true;
        contextRequestRedraw(ctx);
    }
    if (moved) {
        u = clampRange(u, umin, umax);
        // Multiples of step are counted from zero, not from min: u 7.4 with step 0.5 stores 3.5.
        float v = (float)(roundAway(u) * step);
        if (v != *value) {
            *value = v;
            changed = 1;
        }
    } else if (ctx->activeId != id && !scalePickerFlinging(id) && ctx->hotId == id && ctx->wheelY != 0) {
        float v = clampRange(*value + ctx->wheelY * step, min, max);
        if (v != *value) {
            *value = v;
            changed = 1;
            ctx->wheelY = 0;
        }
        // Taken again so that the tape drawn below already shows the wheel's change.
        u = *value / step;
    }
    if (ctx->activeId == id || over) contextSetControlCursor(ctx, SEEKBAR_CURSOR_SHAPE);
    if (ctx->renderer) {
        Renderer* r = ctx->renderer;
        rendererClipPush(r, x, y, W, H);
        float tickW = metric(ctx, &ThemeGlobals::slider_track_height, 4) / 2;
        float dim[4], text[4], marker[4];
        controlColor(ctx, "statusbar.dim_text", dim);
        controlColor(ctx, "label.text", text);
        controlColor(ctx, "slider.thumb_bg", marker);
        double K = std::ceil((W / 2) / lineH);
        // The tolerance keeps the tick at a limit when the division lands just short: 9.9999 still
        // counts as 10.
        double lo = std::ceil(umin - 0.001), hi = std::floor(umax + 0.001);
        double base = std::floor(u);
        // K steps reach from the centre to the edge; two more on each side let ticks and number
        // labels slide in under the clip instead of popping up.
        for (double i = base - K - 2; i <= base + K + 2; i++) {
            if (i < lo || i > hi) continue;
            float tx = x + W / 2 + (float)(i - u) * lineH;
            bool ten = std::fmod(i, 10.0) == 0, five = std::fmod(i, 5.0) == 0;
            float len = (ten ? 1.0f : (five ? 0.7f : 0.45f)) * H / 2;
            if (tickW > 0) rendererFillRect(r, dim, tx - tickW / 2, y, tickW, len);
            if (ten && ctx->font) {
                char num[32];
                snprintf(num, sizeof num, "%g", i * (double)step);
                float nw = textWidthStr(ctx->font, num);
                textDrawStr(r, ctx->font, num, text, tx - nw / 2, textCenterY(ctx->font, y + H / 2, H / 2));
            }
        }
        float mw = metric(ctx, &ThemeGlobals::slider_track_height, 4);
        rendererFillRect(r, marker, x + W / 2 - mw / 2, y, mw, H / 2 + 0.3f * lineH);
        rendererClipPop(r);
    }
    layoutAdvance(ctx, W, H, gap);
    return changed;
}
