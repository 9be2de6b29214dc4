// Colour picker panel: the picker area, channel rows, hex row and bottom row.
#include "controls/color_panel.h"

#include <cmath>
#include <cstring>

#include "controls/behavior.h"
#include "controls/button.h"
#include "controls/number_field.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Runs one inline colour panel per call: it takes in the caller's colour, lays the panel out,
// applies drags, then runs the number fields, hex field and buttons, and finally draws the picker
// area. ColorPickerState is the working copy, and the caller's colour is written through
// colorPickerToRgba after a drag or a field edit. Later rows read the state afresh, so they show
// what earlier ones changed in the same call. The layout is computed twice because the More button
// can change it midway.
ColorRgba stateColor(const ColorPickerState* s) {
    ColorRgba c = colorHsvToRgb(s->hue, s->saturation, s->value);
    c.a = s->alpha;
    return c;
}

// Two colours that write the same hex digits are one colour to the hex
// row: a focused field must not move the colour off what it shows.
bool sameBytes(ColorRgba a, ColorRgba b) {
    // Alpha is part of both texts, so two colours that differ only in alpha digits count as
    // different.
    char ta[COLOR_HEX_TEXT], tb[COLOR_HEX_TEXT];
    colorFormatHex(ta, sizeof ta, a, 1);
    colorFormatHex(tb, sizeof tb, b, 1);
    return strcmp(ta, tb) == 0;
}

void optionsOf(const ColorPickerOptions* o, uint32_t* flags, float* limit) {
    *flags = o ? o->flags : COLOR_PICKER_PANEL_DEFAULT;
    *limit = o ? o->heightLimit : 0;
}

// Inside a layout this is the distance to the container's right edge. If no more than 1 is left
// there, or outside a layout, the view width is used: a view of 800 with x at 100 and padding 8
// gives 692. If that is too small as well, the theme's text box width applies.
float panelWidth(UiContext* ctx, float x) {
    if (layoutDepth(ctx) > 0) {
        float right = containerLeft(ctx) + containerWidth(ctx);
        if (right > x + 1) return right - x;
    }
    const ThemeGlobals* g = ctx->globals;
    float w = contextViewWidth(ctx) - x - (g ? g->padding[0] : 8.0f);
    if (!(w > 1)) w = g ? g->textbox_width : 200.0f;
    return w;
}

void rowLabel(UiContext* ctx, const char* text, float x, float top, float rowH) {
    if (!ctx->font || ctx->measuring || !ctx->renderer) return;
    float c[4];
    controlColor(ctx, "label.text", c);
    textDrawStr(ctx->renderer, ctx->font, text, c, x, textCenterY(ctx->font, top, rowH));
}

// The channel rows; 1 when one of them set the state.
bool channelRows(UiContext* ctx, ColorPickerState* s, const ColorPickerLayout* L, bool tracks) {
    bool hsl = (L->flags & COLOR_PICKER_HSL) != 0;
    bool changed = false;
    for (int32_t i = 0; i < L->rowCount; i++) {
        int32_t k = L->rowKinds[i];
        float top = L->rows.y + (float)i * L->rowPitch;
        rowLabel(ctx, colorChannelLabel(k, hsl ? 1 : 0), L->rows.x, top, L->rowHeight);
        float bx, bw;
        // With tracks the number field is a fixed column at the right end; without them it takes
        // the whole width after the label.
        if (tracks) {
            bx = L->rows.x + L->rows.w - L->valueWidth;
            bw = L->valueWidth;
        } else {
            bx = L->rows.x + L->labelWidth;
            bw = L->rows.w - L->labelWidth;
        }
        int32_t max = colorChannelMax(k);
        // Rounds to the nearest integer of the channel's range: 0.5 of 255 is 127.5 and shows as
        // 128.
        int32_t shown = (int32_t)(colorPickerChannelValue(s, k, hsl ? 1 : 0) * (float)max + 0.5f);
        if (k == COLOR_CHANNEL_HUE && shown > 359) shown = 0;
        float value = (float)shown;
        contextSetCursorX(ctx, bx);
        contextSetCursorY(ctx, top);
        // The field's width is set inside a pushed layout that is popped right after, so it does
        // not carry over to the next row.
        layoutPush(ctx);
        containerSetWidth(ctx, bw > 0 ? bw : 0);
        int32_t edited = numberInput(ctx, nullptr, &s->numberBoxes[k], s->numberTexts[k], COLOR_NUMBER_TEXT, &value,
                                     0, (float)max, 1, bw, 0);
        layoutPop(ctx);
        float r = roundf(value);
        // The negated test also turns a value that is not a number into 0, before the conversion
        // to an integer.
        if (!(r >= 0)) r = 0;
        if (r > (float)max) r = (float)max;
        int32_t typed = (int32_t)r;
        // Guards the divisions below; the field itself has already run.
        if (max <= 0) continue;
        // Compares the rounded integers, not the floats. A saturation of 0.503 shows as 50, and an
        // untouched row must not pull it to 0.5.
        if (typed != shown) {
            colorPickerSetChannel(s, hsl ? 1 : 0, k, (float)typed / (float)max);
            // An edit that ends on the number already shown sets the state to exactly that number,
            // so here 0.503 does become 0.5.
            changed = true;
        } else if (edited) {
            colorPickerSetChannel(s, hsl ? 1 : 0, k, (float)shown / (float)max);
            changed = true;
        }
    }
    return changed;
}

// Placed one row pitch below the last channel row. Returns true when the typed text moved the
// state to another colour.
bool hexRow(UiContext* ctx, ColorPickerState* s, const ColorPickerLayout* L) {
    float top = L->rows.y + (float)L->rowCount * L->rowPitch;
    rowLabel(ctx, "Hex", L->rows.x, top, L->rowHeight);
    bool alpha = (L->flags & COLOR_PICKER_ALPHA) != 0;
    // The text is rewritten from the state only while the field lacks focus; otherwise a
    // half-typed code would be overwritten each frame.
    if (ctx->focusId != idFromPointer(&s->hexBox))
        colorFormatHex(s->hexText, COLOR_HEX_TEXT, stateColor(s), alpha ? 1 : 0);
    contextSetCursorX(ctx, L->rows.x + L->labelWidth);
    contextSetCursorY(ctx, top);
    int32_t focused = textboxEdit(ctx, &s->hexBox, s->hexText, COLOR_HEX_TEXT, L->rows.w - L->labelWidth);
    ColorRgba parsed;
    // Text that does not parse yet leaves the colour as it is.
    if (!focused || !colorParseHex(s->hexText, &parsed)) return false;
    ColorRgba current = stateColor(s);
    // Without the alpha option, alpha digits typed into the field are ignored and the current
    // alpha is kept.
    if (!alpha) parsed.a = current.a;
    if (sameBytes(parsed, current)) return false;
    colorPickerSetRgba(s, parsed);
    return true;
}

// Fills the row from right to left, with r as the right edge still free: pick button, More or Less
// button, then the preview in what remains. In a 200 wide row at x = 0 with height 22 and gap 4,
// the pick button starts at 178 and r becomes 174.
void bottomRow(UiContext* ctx, ColorPickerState* s, const ColorPickerLayout* L) {
    const ColorRect& b = L->bottom;
    if (!(b.w > 0)) return;
    const ThemeGlobals* g = ctx->globals;
    float gapX = g ? g->spacing[0] : 4.0f, padX = g ? g->padding[0] : 8.0f;
    float rowH = L->rowHeight;
    float r = b.x + b.w;
    if (L->flags & COLOR_PICKER_PICK) {
        contextSetCursorX(ctx, r - rowH);
        contextSetCursorY(ctx, b.y);
        if (buttonEx(ctx, "", (int32_t)COLOR_PANEL_PICK_ICON, 1, "Pick a color from the screen", rowH, rowH))
            s->pickRequest = 1;
        r = r - rowH - gapX;
    }
    if (L->flags & COLOR_PICKER_MORE) {
        // Measured from "Less" for both captions, so the button keeps its width and place when it
        // is toggled.
        float w = (ctx->font ? textWidthStr(ctx->font, "Less") : 0) + 4 * padX;
        contextSetCursorX(ctx, r - w);
        contextSetCursorY(ctx, b.y);
        if (buttonEx(ctx, s->expanded ? "Less" : "More", 0, 1, nullptr, w, rowH)) s->expanded = !s->expanded;
        r = r - w - gapX;
    }
    if ((L->flags & COLOR_PICKER_PREVIEW) && r > b.x + 1 && !ctx->measuring && ctx->renderer) {
        float w = r - b.x;
        float light[4], dark[4], c[4];
        controlColor(ctx, "canvas.checker_light", light);
        controlColor(ctx, "canvas.checker_dark", dark);
        float cell = (g ? g->color_strip_width : 14.0f) / 2;
        // The checkerboard goes down first so that it shows through a translucent colour.
        rendererChecker(ctx->renderer, light, dark, b.x, b.y, w, rowH, cell < 0.5f ? 0.5f : cell);
        ColorRgba col = stateColor(s);
        float fill[4] = {col.r, col.g, col.b, col.a};
        if (w > 0 && rowH > 0) rendererFillRect(ctx->renderer, fill, b.x, b.y, w, rowH);
        controlColor(ctx, "textbox.border", c);
        rendererStrokeRect(ctx->renderer, c, b.x, b.y, w, rowH);
    }
}

}  // namespace

// Lays out at the origin, which is enough because the height does not depend on the position.
float colorPickerHeight(UiContext* ctx, const ColorPickerState* state, const ColorPickerOptions* options, float width) {
    uint32_t flags;
    float limit;
    optionsOf(options, &flags, &limit);
    return colorPickerLayout(ctx, state, flags, 0, 0, width, limit).height;
}

int32_t colorPicker(UiContext* ctx, ColorPickerState* s, ColorRgba* color, const ColorPickerOptions* options) {
    if (!ctx || !s || !color) return 0;
    uint32_t flags;
    float limit;
    optionsOf(options, &flags, &limit);
    // Reloads only when the caller's bytes differ from those last exchanged. Reloading on each
    // call would rebuild HSV from RGB and disturb a drag in HSL.
    if (!s->initialised || memcmp(&s->cached, color, sizeof *color) != 0) colorPickerSetRgba(s, *color);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    float width = panelWidth(ctx, x);
    ColorPickerLayout L = colorPickerLayout(ctx, s, flags, x, y, width, limit);
    int32_t result = 0;
    ControlId id = idFromPointer(s);
    if (!ctx->measuring) {
        // Gates new presses only; a drag already running continues while input is blocked.
        int32_t allow = controlInputBlocked(ctx, id) ? 0 : 1;
        if (colorPickerInteract(ctx, s, &L, allow, id)) result |= colorPickerToRgba(s, color);
    }
    // The buttons' ids belong to this state, so two panels never share them.
    contextPushId(ctx, id);
    // The same test as tracksShown in the picker area code. The two must agree, or the number
    // fields would lie over the tracks or leave a hole beside the labels.
    bool tracks = (flags & COLOR_PICKER_TRACKS) && L.rowCount > 0 &&
                  L.rows.w - L.labelWidth - L.valueWidth - 6 >= COLOR_PICKER_TRACK_MIN;
    bool changed = channelRows(ctx, s, &L, tracks);
    if (L.hexRow && hexRow(ctx, s, &L)) changed = true;
    if (changed) result |= colorPickerToRgba(s, color);
    bottomRow(ctx, s, &L);
    contextPopId(ctx);
    // The More button may have flipped expanded since the first layout, so the drawing and the
    // reserved height use a fresh one.
    L = colorPickerLayout(ctx, s, flags, x, y, width, limit);
    if (!ctx->measuring) colorPickerDraw(ctx, s, &L, 0, 0);
    // The rows and buttons moved the cursor; it goes back to the panel's corner before the panel
    // advances as one block.
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    layoutAdvance(ctx, width, L.height, ctx->globals ? ctx->globals->spacing[1] : 4.0f);
    return result ? 1 : 0;
}
