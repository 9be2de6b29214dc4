// Knob: behaviour core, tooltip, skin or drawn arcs, label and layout.
#include "controls/knob.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

constexpr float ARC_WIDTH = 2.5f;
constexpr float POINTER_WIDTH = 2.0f;
// The radii are fractions of the knob's diameter. At 36 pixels the arc runs at 16.56 and, with
// half its width, ends at 17.81, just inside the 18 pixel half.
constexpr float ARC_RADIUS = 0.46f;
constexpr float BODY_RADIUS = 0.34f;
constexpr float MOD_DOT_RADIUS = 3.0f;
constexpr float LABEL_GAP = 2.0f;
// In radians, a little over half a degree; shorter arcs are not drawn.
constexpr float MIN_SWEEP = 0.01f;

// Used when the caller passes no options: label shown, two decimals, linear scale, no reset value
// and no modulation. Size 0 makes sizeOf fall back to the theme.
const KnobOptions kDefaults = {1, 2, 0, 0, 1, 0, nullptr, 0, 0};

float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

float clampRange(float v, float min, float max) {
    // A reversed range leaves the value unclamped.
    if (max < min) return v;
    return v < min ? min : (v > max ? max : v);
}

float sizeOf(UiContext* ctx, const KnobOptions* o) {
    return o->size > 0 ? o->size : metric(ctx, &ThemeGlobals::knob_size, 36);
}

float lineHeight(UiContext* ctx) { return ctx->font ? fontLineHeight(ctx->font) : 0; }

// An arc drawn as straight segments of one width along radius r.
void segmentArc(Renderer* r, const float c[4], float cx, float cy, float radius, float start, float sweep) {
    // Each step starts where the last one ended, so the outline has no gaps. The segment count is
    // fixed: a full sweep has 6.75 degrees per segment, and shorter sweeps have finer ones.
    float px = cx + radius * cosf(start), py = cy + radius * sinf(start);
    for (int i = 1; i <= KNOB_ARC_SEGMENTS; i++) {
        float a = start + sweep * (float)i / KNOB_ARC_SEGMENTS;
        float x = cx + radius * cosf(a), y = cy + radius * sinf(a);
        rendererLine(r, c, px, py, x, y, ARC_WIDTH);
        px = x;
        py = y;
    }
}

// The sweep is cut where the range ends; the dot still shows at its place.
void modulationRing(UiContext* ctx, const KnobOptions* o, float cx, float cy, float radius, float angle) {
    // Written as a negated comparison so that a NaN depth also draws nothing.
    if (!(o->modDepth > 0.001f)) return;
    float sweep = (o->modDepth < 1 ? o->modDepth : 1) * KNOB_SWEEP;
    float end = KNOB_START_ANGLE + KNOB_SWEEP;
    // At fraction 0.75 only 67.5 degrees remain, so a depth of 0.5, worth 135 degrees, is cut to
    // 67.5.
    if (angle + sweep > end) sweep = end - angle;
    if (sweep < 0) sweep = 0;
    float c[4];
    if (sweep > MIN_SWEEP) {
        controlColor(ctx, "knob.mod_ring", c);
        segmentArc(ctx->renderer, c, cx, cy, radius, angle, sweep);
    }
    // The position is a share of the cut sweep, so the dot cannot pass the end of the range. It is
    // drawn even when the ring itself is too short.
    float pos = o->modPosition < 0 ? 0 : (o->modPosition > 1 ? 1 : o->modPosition);
    float a = angle + pos * sweep;
    controlColor(ctx, "knob.mod_dot", c);
    rendererFillCircle(ctx->renderer, c, cx + radius * cosf(a), cy + radius * sinf(a), MOD_DOT_RADIUS);
}

void drawLabel(UiContext* ctx, const char* label, int32_t enabled, float x, float y, float d) {
    if (!label || !label[0] || !ctx->font) return;
    float c[4];
    controlColor(ctx, enabled ? "label.text" : "button.disabled_text", c);
    float w = textWidthStr(ctx->font, label);
    // Centred on the dial, using the same gap that knobEx adds to the height.
    textDrawStr(ctx->renderer, ctx->font, label, c, x + (d - w) / 2, y + d + LABEL_GAP);
}

// Paints back to front: track, value arc, modulation ring, body, border, pointer. The first three
// share one radius, so the order decides which stays visible.
void drawFallback(UiContext* ctx, const KnobOptions* o, int32_t enabled, int32_t pressed, float x, float y, float d,
                  float fraction) {
    Renderer* r = ctx->renderer;
    float cx = x + d / 2, cy = y + d / 2, R = ARC_RADIUS * d, B = BODY_RADIUS * d;
    // Angles grow clockwise because y points down. Fraction 0.5 gives 135 + 135 = 270 degrees,
    // straight up.
    float angle = KNOB_START_ANGLE + fraction * KNOB_SWEEP;
    float body[4], handle[4], arc[4], c[4];
    controlColor(ctx, enabled ? "knob.body_bg" : "knob.disabled_body", body);
    controlColor(ctx, enabled ? "knob.handle" : "knob.disabled_handle", handle);
    controlColor(ctx, enabled ? "knob.arc_fill" : "knob.disabled_arc", arc);
    if (pressed && enabled)
        for (int i = 0; i < 3; i++) arc[i] = fminf(1, arc[i] * 1.3f);
    controlColor(ctx, "knob.arc_track", c);
    segmentArc(r, c, cx, cy, R, KNOB_START_ANGLE, KNOB_SWEEP);
    if (angle - KNOB_START_ANGLE >= MIN_SWEEP) segmentArc(r, arc, cx, cy, R, KNOB_START_ANGLE, angle - KNOB_START_ANGLE);
    modulationRing(ctx, o, cx, cy, R, angle);
    rendererFillCircle(r, body, cx, cy, B);
    float border = metric(ctx, &ThemeGlobals::border_width, 1);
    if (border > 0 && std::isfinite(B - border) && std::isfinite(cx) && std::isfinite(cy)) {
        controlColor(ctx, "knob.border", c);
        // A border thicker than the body gives an inner radius of 0, filling the whole disc
        // instead of passing a negative radius.
        rendererFillRing(r, c, cx, cy, fmaxf(0, B - border), B);
    }
    float ca = cosf(angle), sa = sinf(angle);
    // The pointer runs from 20 to 85 percent of the body radius, clear of both the centre and the
    // border.
    rendererLine(r, handle, cx + 0.2f * B * ca, cy + 0.2f * B * sa, cx + 0.85f * B * ca, cy + 0.85f * B * sa,
                 POINTER_WIDTH);
}

}  // namespace

float knobFraction(float value, const KnobOptions* options, float min, float max) {
    // An empty, reversed or NaN range shows as 0, and the division below never sees a zero width.
    if (!(min < max)) return 0;
    float f = (value - min) / (max - min);
    f = f < 0 ? 0 : (f > 1 ? 1 : f);
    if (!(f >= 0)) f = 0;  // NaN
    float skew = options && options->skew > 0 ? options->skew : 1;
    // With skew 2, a value a quarter of the way up the range shows at 0.25 ^ 0.5 = 0.5. Only the
    // display is bent; dragging stays linear in the value.
    return skew == 1 ? f : powf(f, 1 / skew);
}

// Builds the whole text in a larger scratch buffer, cuts it at the limit, then copies what fits
// into out. The value 0.5 with two decimals, suffix "dB" and label "Gain" gives "0.50dB (Gain)".
void knobTooltipText(char* out, int32_t size, float value, const KnobOptions* options, const char* label) {
    if (!out || size <= 0) return;
    const KnobOptions* o = options ? options : &kDefaults;
    char text[KNOB_TOOLTIP_MAX + 1 + 64];
    int n = snprintf(text, sizeof text, "%.*f%s", (int)(o->decimals < 0 ? 0 : o->decimals), (double)value,
                     o->suffix ? o->suffix : "");
    // snprintf returns the length it wanted, not the length written, so n can exceed the buffer.
    // The label is then skipped, as text + n would lie outside it.
    if (label && label[0] && n >= 0 && (size_t)n < sizeof text) snprintf(text + n, sizeof text - (size_t)n, " (%s)", label);
    text[KNOB_TOOLTIP_MAX] = 0;
    snprintf(out, (size_t)size, "%s", text);
}

// Handles input in a fixed order: hit test, reset, drag, release, wheel. A measuring pass skips
// all of it and cannot change the value, but still fills out with the shown fraction.
int32_t knobBehavior(UiContext* ctx, ControlId id, ControlRect rect, float* value, const KnobOptions* options,
                     int32_t enabled, float min, float max, ControlInteraction* out) {
    if (!ctx || !value) return 0;
    int32_t changed = 0;
    bool over = false;
    if (!ctx->measuring) {
        // Taken before the release below can clear activeId, so the wheel is still ignored in the
        // frame that ends a drag.
        bool wasActive = ctx->activeId == id;
        over = (enabled ? controlHit(ctx, id, rect.x, rect.y, rect.w, rect.h)
                        : controlHover(ctx, id, rect.x, rect.y, rect.w, rect.h)) != 0;
        if (ctx->activeId == id) ctx->hotId = id;
        bool reset = false;
        if (enabled && over && options && options->hasDefault && ctx->doubleClick) {
            if (*value != options->defaultValue) {
                *value = options->defaultValue;
                changed = 1;
            }
            // Ends the press even when the value already was the default. Together with reset it
            // keeps the drag code from overwriting the default in this same frame.
            ctx->activeId = 0;
            reset = true;
        }
        if (!reset && ctx->activeId == id && (ctx->buttons & 1u)) {
            ctx->dragInProgress = 1;
            // The anchor is stored once per drag: the starting value and the height of the press,
            // so movement since the press counts.
            if (!ctx->dragStarted) {
                ctx->dragStarted = 1;
                ctx->dragStart[0] = *value;
                ctx->dragStart[1] = (float)ctx->pressY;
            }
            float fine = (contextModifiers(ctx) & PLATFORM_MOD_CONTROL) ? 0.1f : 1.0f;
            // Over a range of 0 to 100 a pixel is worth 0.5, so 40 pixels up add 20, or 2 with
            // Control held. A range that is not ascending uses one unit per pixel.
            float perPixel = (max > min ? (max - min) / KNOB_DRAG_PIXELS : 1.0f) * fine;
            // Computed from the anchor rather than the last frame, so rounding does not build up.
            // The difference is start minus pointer because y grows downwards.
            float v = clampRange(ctx->dragStart[0] + (ctx->dragStart[1] - ctx->pointerY) * perPixel, min, max);
            if (v != *value) {
                *value = v;
                changed = 1;
            }
        }
        if (ctx->activeId == id && (ctx->released & 1u)) {
            ctx->activeId = 0;
            ctx->dragStarted = 0;
        }
        float wheel = ctx->wheelY;
        if (enabled && !wasActive && ctx->hotId == id && wheel != 0) {
            // One wheel unit is 5 percent of the range, but at least 0.001: a range of 0 to 1
            // moves by 0.05, one of 0 to 0.01 by 0.001.
            float unit = fmaxf(0.001f, 0.05f * (max - min));
            float v = clampRange(*value + wheel * unit, min, max);
            if (v != *value) {
                *value = v;
                changed = 1;
                // The wheel is consumed only when the value moved. At the end of the range it
                // stays for whatever reads it later in the frame.
                ctx->wheelY = 0;
            }
        }
    }
    if (out) {
        bool hot = !ctx->measuring && ctx->hotId == id;
        bool active = !ctx->measuring && ctx->activeId == id;
        out->onAmount = knobFraction(*value, options, min, max);
        out->state = (uint8_t)((over || active ? SKIN_STATE_HOVER : 0) | (active ? SKIN_STATE_ACTIVE : 0) |
                               (enabled ? 0 : SKIN_STATE_DISABLED));
        out->hit = over ? 1 : 0;
        out->hot = hot ? 1 : 0;
        out->pressed = active ? 1 : 0;
    }
    return changed;
}

// Runs the behaviour first, so the drawing and tooltip show this frame's value. The layout
// advances in measuring passes too, by the same size as when drawing.
int32_t knobEx(UiContext* ctx, const char* label, float* value, const KnobOptions* options, int32_t enabled,
               float min, float max) {
    if (!ctx || !value) return 0;
    const KnobOptions* o = options ? options : &kDefaults;
    ControlId id = contextHashId(ctx, "");
    float d = sizeOf(ctx, o), lineH = lineHeight(ctx);
    bool showLabel = o->showLabel != 0 || !options;
    // The label row is reserved even when label is null, and the hit rectangle includes it.
    float h = d + (showLabel ? lineH + LABEL_GAP : 0);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    ControlInteraction ia = {};
    int32_t changed = knobBehavior(ctx, id, ControlRect{x, y, d, h}, value, options, enabled, min, max, &ia);
    if (!ctx->measuring && ctx->renderer) {
        // Testing pressed as well keeps the tooltip up while a drag leaves the knob.
        if (ia.hit || ia.pressed) {
            char tip[KNOB_TOOLTIP_MAX + 1];
            knobTooltipText(tip, sizeof tip, *value, o, label);
            tooltipSet(ctx, tip);
        }
        float fraction = ia.onAmount;
        SkinDrawParams p;
        memset(&p, 0, sizeof p);
        p.x = x;
        p.y = y;
        p.w = d;
        p.h = d;
        p.value = fraction;
        p.value2 = o->modDepth;
        p.value3 = o->modPosition;
        p.state = ia.state;
        p.text = showLabel ? label : nullptr;
        if (d > 0 && contextSkinDraw(ctx, "knob", &p)) {
            // The ring is drawn here over the skin with the same radius and angle as in
            // drawFallback.
            modulationRing(ctx, o, x + d / 2, y + d / 2, ARC_RADIUS * d, KNOB_START_ANGLE + fraction * KNOB_SWEEP);
            SkinContext sc;
            contextSkinContext(ctx, &sc);
            // The label is drawn here only if the skin has no text of its own, so it does not
            // appear twice.
            if (showLabel && !skinHasText(&sc, "knob")) drawLabel(ctx, label, enabled, x, y, d);
        } else {
            drawFallback(ctx, o, enabled, ia.pressed, x, y, d, fraction);
            if (showLabel) drawLabel(ctx, label, enabled, x, y, d);
        }
    }
    float w = d;
    // A label wider than the dial widens the space taken, keeping the next control off the text.
    if (showLabel && label && ctx->font) w = fmaxf(d, textWidthStr(ctx->font, label));
    layoutAdvance(ctx, w, h, ctx->globals ? ctx->globals->spacing[1] : 4.0f);
    return changed;
}

int32_t knobExEntry(UiContext* ctx, const char* label, float* value, const KnobOptions* options, int32_t enabled,
                    float min, float max) {
    return knobEx(ctx, label, value, options, enabled, min, max);
}

int32_t knobOptions(UiContext* ctx, const char* label, float* value, const KnobOptions* options, float min,
                    float max) {
    return knobEx(ctx, label, value, options, 1, min, max);
}

// Null options select kDefaults in knobEx, so this knob has no double-click reset.
int32_t knob(UiContext* ctx, const char* label, float* value, float min, float max) {
    return knobEx(ctx, label, value, nullptr, 1, min, max);
}
