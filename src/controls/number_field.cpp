// Number fields over the sliders' value box.
#include "controls/number_field.h"

#include <cmath>

#include "controls/behavior.h"
#include "controls/slider.h"
#include "controls/textbox.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Puts a label beside a numeric text box, steps the value with the wheel and leaves typed editing
// to sliderValueBox. numberInput does the shared work on a float: it places the box, applies the
// wheel before the text box runs, then restores the cursor and advances the layout. The integer
// variants pass it a float copy and round the result back. A range whose max is below its min
// counts as unlimited for the wheel.
float clampRange(float v, float min, float max) {
    if (max < min) return v;
    return v < min ? min : (v > max ? max : v);
}

// Halves go away from zero on both sides: 2.5 becomes 3 and -2.5 becomes -3, where a plain floor(v
// + 0.5) would give -2.
double roundAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

}  // namespace

int32_t numberInput(UiContext* ctx, const char* label, TextBoxState* state, char* buffer, int32_t size, float* value,
                    float min, float max, float step, float width, int32_t decimals) {
    if (!ctx || !state || !buffer || size <= 0 || !value) return 0;
    float lineH = ctx->font ? fontLineHeight(ctx->font) : 0;
    float B = lineH + 2 * (ctx->globals ? ctx->globals->textbox_pad_y : 4.0f);
    float lw = ctx->font && label && label[0] ? textWidthAt(ctx->font, label, 1.0f) : 0;
    float cx = contextCursorX(ctx), cy = contextCursorY(ctx);
    float left = containerLeft(ctx);
    float cw = containerWidth(ctx);
    float right = left + cw;
    float W, bx, labelX;
    if (width > 0) {
        W = width;
        // A fixed-width box is right-aligned, but does not start left of the container: with left
        // 10, container width 200 and W 80 it begins at 130.
        bx = cw > 0 ? (right - W > left ? right - W : left) : cx;
        labelX = bx - NUMBER_FIELD_LABEL_GAP - lw;
    } else {
        float lp = lw > 0 ? lw + NUMBER_FIELD_LABEL_GAP : 0;
        // The label and its gap come out of the container width: 200 with a label of 50 leaves 144
        // for the box.
        W = (cw > 0 ? cw : lw + NUMBER_FIELD_LABEL_GAP + NUMBER_FIELD_FREE_WIDTH) - lp;
        if (W < NUMBER_FIELD_MIN_WIDTH) W = NUMBER_FIELD_MIN_WIDTH;
        bx = cx + lp;
        labelX = cx;
    }
    int32_t wheelChanged = 0;
    if (!ctx->measuring) {
        ControlId id = idFromPointer(state);
        controlHit(ctx, id, bx, cy, W, B);
        float wheel = ctx->wheelY;
        if (ctx->hoveredId == id && wheel != 0) {
            float s = step > 0 ? step : 1.0f;
            uint32_t mods = contextModifiers(ctx);
            // Both modifiers may apply and then cancel out. With a step of 0.5, Shift makes one
            // wheel unit worth 5 and Control 0.05.
            if (mods & PLATFORM_MOD_SHIFT) s *= 10;
            if (mods & PLATFORM_MOD_CONTROL) s *= 0.1f;
            float nv = clampRange(*value + wheel * s, min, max);
            // At a limit the clamped value is unchanged, so wheelY stays set for code that reads
            // it later in the frame.
            if (nv != *value) {
                *value = nv;
                ctx->wheelY = 0;
                wheelChanged = 1;
            }
        }
    }
    if (lw > 0 && !ctx->measuring && ctx->renderer) {
        float c[4];
        controlColor(ctx, "label.text", c);
        textDrawStr(ctx->renderer, ctx->font, label, c, labelX,
                    cy + (B - (fontAscent(ctx->font) - fontDescent(ctx->font))) * 0.5f);
    }
    contextSetCursorX(ctx, bx);
    contextSetCursorY(ctx, cy);
    int32_t committed = sliderValueBox(ctx, state, buffer, size, value, decimals, W, min, max, step, wheelChanged);
    contextSetCursorX(ctx, cx);
    contextSetCursorY(ctx, cy);
    layoutAdvance(ctx, W, B, ctx->globals ? ctx->globals->spacing[1] : 4.0f);
    return wheelChanged || committed ? 1 : 0;
}

int32_t numberInputFloat(UiContext* ctx, const char* label, TextBoxState* state, char* buffer, int32_t size,
                         float* value, float min, float max, float step, int32_t decimals) {
    return numberInput(ctx, label, state, buffer, size, value, min, max, step, 0, decimals);
}

int32_t numberInputIntEx(UiContext* ctx, const char* label, TextBoxState* state, char* buffer, int32_t size,
                         int32_t* value, float width, int32_t min, int32_t max) {
    if (!value) return 0;
    float v = (float)*value;
    int32_t r = numberInput(ctx, label, state, buffer, size, &v, (float)min, (float)max, 1, width, 0);
    double n = roundAway((double)v);
    if (n < min) n = min;
    if (n > max) n = max;
    // Written as a negated test so that NaN fails it too; converting NaN or an out-of-range double
    // to int32_t is undefined.
    if (!(n >= -2147483648.0 && n <= 2147483647.0)) return r;
    if ((int32_t)n != *value) {
        *value = (int32_t)n;
        return 1;
    }
    return r;
}

int32_t numberInputInt(UiContext* ctx, const char* label, TextBoxState* state, char* buffer, int32_t size,
                       int32_t* value, int32_t min, int32_t max) {
    return numberInputIntEx(ctx, label, state, buffer, size, value, 0, min, max);
}
