// Digit wheel.
#include "controls/digit_wheel.h"

#include <cmath>
#include <cstdio>

#include "controls/behavior.h"
#include "core/boottrace.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Half away from zero.
float roundAway(float v) { return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

// The remainder takes the sign of n, so a negative one is lifted by count: -1 with count 10 gives
// 9. Count must be positive.
int32_t wrapInto(int64_t n, int32_t count) {
    int64_t m = n % count;
    return (int32_t)(m < 0 ? m + count : m);
}

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

// With wrap, count 60 and width 2, row -1 reads "59" and row 65 reads "05". Missing options or an
// empty range leave an empty string.
int32_t digitWheelFormat(const DigitWheelOptions* options, int64_t n, char* out, int32_t size) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    if (!options || options->count <= 0) return 0;
    int32_t v = options->wrap ? wrapInto(n, options->count) : (int32_t)n;
    // The pad is capped so a wild width cannot ask for more than the row shows.
    int32_t width = options->width > 16 ? 16 : options->width;
    int len = width > 0 ? snprintf(out, (size_t)size, "%0*d", width, v) : snprintf(out, (size_t)size, "%d", v);
    if (len < 0) return 0;
    // snprintf returns the length it wanted, so cut text reports what actually fits before the
    // terminator.
    return len < size ? len : size - 1;
}

// Only records the move; digitWheel advances it. It starts from the position shown now, so a new
// target in mid-flight continues without a jump.
void digitWheelAnimateTo(DigitWheelState* state, float target) {
    if (!state) return;
    state->animFrom = state->value;
    state->animTo = target;
    state->animStart = (int64_t)clockNowNs();
    state->animating = 1;
}

// Each call settles input into a fractional position, advances any animation, rounds the position
// into *value and then draws. *value therefore follows a drag or animation as it passes each half,
// and every such step returns 1.
int32_t digitWheel(UiContext* ctx, DigitWheelState* state, int32_t* value, const DigitWheelOptions* options, float x,
                   float y, float w, float h) {
    if (!ctx || !state || !value || !options || options->count <= 0 || ctx->measuring) return 0;
    if (!(w > 0) || !(h > 0)) return 0;
    const int32_t count = options->count;
    const float r = h / 3;
    const float top = (float)(count - 1);
    ControlId id = idFromPointer(state);
    int32_t over = controlHit(ctx, id, x, y, w, h);
    contextFocusRegister(ctx, id);
    bool holds = ctx->activeId == id;

    // The press was lost without a release seen here, so the wheel settles on the nearest whole
    // value.
    if (state->pressed && !holds) {
        state->pressed = state->dragging = 0;
        digitWheelAnimateTo(state, roundAway(state->value));
    }
    if (!state->pressed) {
        // At rest the position follows the caller's integer, so outside changes show at once. This
        // also brings a wrapped position back into range: after running from 9 to 10 with count
        // 10, *value is 0 and the next call starts from 0.
        if (!state->animating) state->value = (float)*value;
        if (holds) {
            state->pressed = 1;
            state->dragging = 0;
            state->animating = 0;
            state->valueAtPress = state->value;
            float py = ctx->pointerY;
            // The third of the wheel where the press began decides the tap: top -1, middle 0,
            // bottom +1.
            state->tapStep = py < y + r ? -1 : (py >= y + 2 * r ? 1 : 0);
        }
    }
    if (holds) {
        ctx->dragInProgress = 1;
        if (ctx->movedPastSlop) state->dragging = 1;
        // One row height of travel is one value, and upwards counts up: with rows of 30 pixels,
        // moving up 45 adds 1.5. Measuring from the press point avoids piling up rounding errors.
        if (state->dragging) state->value = state->valueAtPress + ((float)ctx->pressY - ctx->pointerY) / r;
        else state->value = state->valueAtPress;
        if (ctx->released & 1u) {
            ctx->activeId = 0;
            // A drag snaps to the nearest value; a press that stayed within the slop applies its
            // tap step instead.
            float target = roundAway(state->value) + (ctx->movedPastSlop ? 0 : (float)state->tapStep);
            state->pressed = state->dragging = 0;
            digitWheelAnimateTo(state, target);
        }
    }
    if (!state->pressed && !state->animating) {
        if (ctx->hoveredId == id && over && ctx->wheelY != 0) {
            float step = ctx->wheelY < 0 ? 1.0f : -1.0f;
            // Cleared so that code reading the wheel later in the frame does not scroll as well.
            ctx->wheelY = 0;
            digitWheelAnimateTo(state, roundAway(state->value) + step);
        } else if (focusIs(ctx, id)) {
            if (contextKeyPressed(ctx, KEY_UP)) digitWheelAnimateTo(state, roundAway(state->value) + 1);
            else if (contextKeyPressed(ctx, KEY_DOWN)) digitWheelAnimateTo(state, roundAway(state->value) - 1);
        }
    }
    // Limits the target before easing, so a step past the last value ends there instead of running
    // out and back.
    if (state->animating && !options->wrap) state->animTo = clampf(state->animTo, 0, top);
    if (state->animating) {
        float t = 1;
        // For other pointer kinds t stays 1, and the value lands within this same call.
        if (ctx->pointerKind == 3 && state->animStart != 0)
            t = (float)((double)((int64_t)clockNowNs() - state->animStart) / (double)DIGIT_WHEEL_SNAP_NS);
        if (t < 1) {
            // Cubic ease-out, fast at first: halfway through the time, 0.875 of the distance is
            // done.
            float e = 1 - (1 - t) * (1 - t) * (1 - t);
            state->value = state->animFrom + (state->animTo - state->animFrom) * e;
            // Without this request an idle window might draw no further frame to continue the
            // animation.
            contextRequestRedraw(ctx);
        } else {
            state->value = state->animTo;
            state->animating = 0;
        }
    }
    // A drag can pull the position beyond either end; this stops it there.
    if (!options->wrap) state->value = clampf(state->value, 0, top);

    int32_t shown;
    if (options->wrap) shown = wrapInto((int64_t)roundAway(state->value), count);
    else shown = (int32_t)roundAway(state->value);
    int32_t changed = 0;
    if (shown != *value) {
        *value = shown;
        changed = 1;
    }

    Renderer* R = ctx->renderer;
    if (!R) return changed;
    float c[4];
    bool lit = holds || state->pressed || state->animating;
    if (lit || over) {
        controlColor(ctx, lit ? "listbox.row_selected" : "listbox.row_hover", c);
        rendererFillRoundRect(R, c, x, y + r, w, r, ctx->globals ? ctx->globals->rounding : 4);
    }
    rendererClipPush(R, x, y, w, h);
    int64_t base = (int64_t)std::floor(state->value);
    int64_t current = (int64_t)roundAway(state->value);
    float text[4], caption[4];
    controlColor(ctx, "label.text", text);
    controlColor(ctx, "label.caption", caption);
    // Two rows either side of the base cover the three visible ones plus those partly scrolled in;
    // the tests below drop the rest.
    for (int64_t n = base - 2; n <= base + 2 && ctx->font; n++) {
        if (!options->wrap && (n < 0 || n >= count)) continue;
        // Row n sits in the middle when the position equals n. At 4.5, row 5 starts 1.5 rows below
        // the top.
        float ry = y + r * ((float)n + 1 - state->value);
        if (ry + r <= y || ry >= y + h) continue;
        char buf[32];
        digitWheelFormat(options, n, buf, sizeof buf);
        float tw = textWidthStr(ctx->font, buf);
        textDrawStr(R, ctx->font, buf, n == current ? text : caption, x + (w - tw) / 2,
                    textCenterY(ctx->font, ry, r));
    }
    rendererClipPop(R);
    float bw = ctx->globals ? ctx->globals->border_width : 1;
    if (bw > 0) {
        rendererFillRect(R, caption, x, y + r, w, bw);
        rendererFillRect(R, caption, x, y + 2 * r, w, bw);
    }
    return changed;
}
