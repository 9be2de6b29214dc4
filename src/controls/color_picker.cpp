// Colour picker area: geometry, pointer drags and drawing.
#include "controls/color_picker.h"

#include <cmath>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Places the picker area and the rows around it, turns pointer drags into channel values and draws
// the result. colorPickerLayout produces the rectangles that colorPickerInteract hit-tests and
// colorPickerDraw paints, so both must be given a layout computed from the same options and state.
// A part that is absent stays a zero rectangle, which neither hits nor draws. A drag lives across
// frames in the state's dragPart, and its changes go to the state, not to the caller's colour.
constexpr float TWO_PI = 6.28318530718f;
// Half the side of a square inscribed in a circle of radius 1.
constexpr float HALF_SQRT2 = 0.70710677f;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
float maxf(float a, float b) { return a > b ? a : b; }
float minf(float a, float b) { return a < b ? a : b; }

// Left and top edges inside, right and bottom outside; no width, no hit.
bool rectHit(const ColorRect& r, float px, float py) {
    return r.w > 0 && r.h > 0 && px >= r.x && px < r.x + r.w && py >= r.y && py < r.y + r.h;
}

struct Metrics {
    float sx, sy, padX, padY, strip;
};

// Accepts a null context or missing theme and then uses fixed distances.
Metrics metrics(UiContext* ctx) {
    const ThemeGlobals* g = ctx ? ctx->globals : nullptr;
    if (!g) return {4, 4, 6, 4, 14};
    return {g->spacing[0], g->spacing[1], g->textbox_pad_x, g->textbox_pad_y, g->color_strip_width};
}

// Leaves 6 units between track and number field: rows 200 wide with a label column of 20 and a
// value column of 40 give a track of 134.
float trackWidth(const ColorPickerLayout* L) { return L->rows.w - L->labelWidth - L->valueWidth - 6; }

// In rows too narrow for a usable track none is shown, even when the option is set.
bool tracksShown(const ColorPickerLayout* L) {
    return (L->flags & COLOR_PICKER_TRACKS) && L->rowCount > 0 && trackWidth(L) >= COLOR_PICKER_TRACK_MIN;
}

ColorRgba stateColor(const ColorPickerState* s) {
    ColorRgba c = colorHsvToRgb(s->hue, s->saturation, s->value);
    c.a = s->alpha;
    return c;
}

void rgba4(ColorRgba c, float out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

void pureHue(float hue, float out[4]) { rgba4(colorHsvToRgb(hue, 1, 1), out); }

// The two-ring marker of the square and the ring.
void ringMarker(UiContext* ctx, float x, float y, float m) {
    // The dark ring is wider than the light one and drawn first, so it edges it on both sides: for
    // m = 6 the shadow spans radii 4 to 7 and the handle 4.5 to 6. The lower bound of 0 keeps
    // small markers from getting a negative inner radius.
    float shadow[4], handle[4];
    controlColor(ctx, "colorpicker.handle_shadow", shadow);
    controlColor(ctx, "colorpicker.handle", handle);
    if (m + 1 > 0) drawArc(ctx->renderer, shadow, x, y, maxf(m - 2, 0), m + 1, 0, TWO_PI);
    if (m > 0) drawArc(ctx->renderer, handle, x, y, maxf(m - 1.5f, 0), m, 0, TWO_PI);
}

void outline(UiContext* ctx, const char* name, float x, float y, float w, float h) {
    float c[4];
    controlColor(ctx, name, c);
    rendererStrokeRect(ctx->renderer, c, x, y, w, h);
}

void checker(UiContext* ctx, float x, float y, float w, float h, float strip) {
    float light[4], dark[4];
    controlColor(ctx, "canvas.checker_light", light);
    controlColor(ctx, "canvas.checker_dark", dark);
    // Two cells fit across a strip, and the floor of 0.5 keeps the cell size above zero.
    float cell = strip / 2;
    rendererChecker(ctx->renderer, light, dark, x, y, w, h, cell < 0.5f ? 0.5f : cell);
}

}  // namespace

// Returns the channel as 0..1, the same scale colorPickerSetChannel takes. A channel outside the
// listed ones yields the alpha.
float colorPickerChannelValue(const ColorPickerState* s, int32_t channel, int32_t hslMode) {
    if (!s) return 0;
    bool hsl = hslMode != 0;
    ColorRgba c = stateColor(s);
    switch (channel) {
    case COLOR_CHANNEL_RED: return c.r;
    case COLOR_CHANNEL_GREEN: return c.g;
    case COLOR_CHANNEL_BLUE: return c.b;
    case COLOR_CHANNEL_HUE: return s->hue;
    case COLOR_CHANNEL_SATURATION: return hsl ? s->hslSaturation : s->saturation;
    case COLOR_CHANNEL_VALUE: return hsl ? s->lightness : s->value;
    default: return s->alpha;
    }
}

// An empty rectangle stands for a row out of range or hidden tracks, so callers need no separate
// check before a hit test. The track is half as high as its row and centred: a row of 24 gives a
// track of 12 that starts 6 down.
ColorRect colorPickerTrack(const ColorPickerLayout* L, int32_t row) {
    ColorRect r = {0, 0, 0, 0};
    if (!L || row < 0 || row >= L->rowCount || !tracksShown(L)) return r;
    float top = L->rows.y + (float)row * L->rowPitch;
    r.x = L->rows.x + L->labelWidth;
    r.y = top + L->rowHeight / 4;
    r.w = trackWidth(L);
    r.h = L->rowHeight / 2;
    return r;
}

ColorPickerLayout colorPickerLayout(UiContext* ctx, const ColorPickerState* state, uint32_t flags, float x, float y,
                                    float width, float heightLimit) {
    // Zeroed first: the later steps fill in only the parts that exist, and the rest rely on zero
    // meaning absent.
    ColorPickerLayout L = {};
    L.flags = flags;
    Metrics m = metrics(ctx);
    UiFont* font = ctx ? ctx->font : nullptr;
    float gap = m.sx;
    L.rowHeight = 2 * m.padY + fontLineHeight(font);
    L.rowPitch = L.rowHeight + m.sy;
    // Measures all the captions, shown or not, so the label column keeps its width when the
    // options or the model change.
    static const char* const labels[] = {"R", "G", "B", "H", "S", "V", "L", "A", "Hex"};
    float widest = 0;
    if (font)
        for (const char* t : labels) widest = maxf(widest, textWidthStr(font, t));
    L.labelWidth = 2 * m.sx + widest;
    L.valueWidth = maxf(40, 2 * m.padX + (font ? textWidthStr(font, "0000") : 0));

    // With the More option a null state counts as collapsed, which drops the channel and hex rows
    // but not the bottom row.
    bool collapsed = (flags & COLOR_PICKER_MORE) && !(state && state->expanded);
    if (!collapsed) {
        // The rows come out in channel order, at most 3 + 3 + 1 = 7 of them.
        if (flags & COLOR_PICKER_RGB_ROWS)
            for (int32_t c = COLOR_CHANNEL_RED; c <= COLOR_CHANNEL_BLUE; c++) L.rowKinds[L.rowCount++] = c;
        if (flags & COLOR_PICKER_HSV_ROWS)
            for (int32_t c = COLOR_CHANNEL_HUE; c <= COLOR_CHANNEL_VALUE; c++) L.rowKinds[L.rowCount++] = c;
        // Alpha gets a row only alongside other channel rows; on its own it is left to the strip.
        if ((flags & COLOR_PICKER_ALPHA) && L.rowCount > 0) L.rowKinds[L.rowCount++] = COLOR_CHANNEL_ALPHA;
        L.hexRow = (flags & COLOR_PICKER_HEX) ? 1 : 0;
    }
    int32_t n = L.rowCount + L.hexRow;
    // Each row brings its own spacing below it, so this height ends with one extra gap, as the
    // other blocks do. The surplus is taken off at the end.
    float rowsH = (float)n * L.rowPitch;
    bool bottomRow = (flags & (COLOR_PICKER_PREVIEW | COLOR_PICKER_MORE | COLOR_PICKER_PICK)) != 0;
    float bottomH = bottomRow ? L.rowHeight + m.sy : 0;
    bool ring = (flags & COLOR_PICKER_RING) != 0, alpha = (flags & COLOR_PICKER_ALPHA) != 0;

    float nextY = y;
    if (flags & COLOR_PICKER_AREA) {
        float stripSpace = m.strip + gap;
        // The largest side the width allows. The ring holds the hue itself and so needs no hue
        // strip: at width 260, with strip 14 and gap 4, the square with an alpha strip gets 260 -
        // 18 - 18 = 224, the ring 242.
        float B = width - (ring ? 0 : stripSpace) - (alpha ? stripSpace : 0);
        if (B >= COLOR_PICKER_SIDE_MIN) {
            L.hasArea = 1;
            // The narrowest column that can still hold the rows, with room for a minimal track if
            // tracks are wanted.
            float M = L.valueWidth + L.labelWidth + ((flags & COLOR_PICKER_TRACKS) ? gap + COLOR_PICKER_TRACK_MIN : 0);
            // The side left when the rows stand to the right; they get at least 42 percent of the
            // width. At width 260 and B = 224 that is 224 - 109.2 - 4 = 110.8, provided M is not
            // larger.
            float T = B - maxf(0.42f * width, M) - gap;
            float Tl = T, Bl = B, D = 0;
            bool limited = heightLimit > 0;
            if (limited) {
                // The bottom row is reserved first. Rows beside the area share the remaining
                // height with it, while rows below are subtracted from it.
                D = heightLimit - bottomH;
                Tl = minf(T, D);
                Bl = minf(B, D - rowsH - (n > 0 ? m.sy : 0));
            }
            // The minimum side wins over the height limit, so a very low limit can still give a
            // taller panel.
            float G = clampf(Tl, COLOR_PICKER_SIDE_MIN, COLOR_PICKER_SIDE_MAX);
            float I = clampf(Bl, COLOR_PICKER_SIDE_MIN, COLOR_PICKER_SIDE_MAX);
            bool beside = false;
            if (n > 0 && T >= COLOR_PICKER_SIDE_MIN) {
                if (!limited) {
                    // Without a limit the rows go beside the area only when they are no taller
                    // than the side it could have there.
                    beside = rowsH <= T;
                } else {
                    float room = D + 0.5f;
                    // The half unit of slack absorbs rounding in the heights.
                    float besideH = maxf(rowsH, G + m.sy);
                    float belowH = rowsH + (n > 0 ? m.sy : 0) + I;
                    // When the beside arrangement fits, it is taken if it gives the larger area or
                    // if the other does not fit. When it does not fit, it is taken only if the
                    // other does not fit either and is taller still.
                    if (besideH <= room) beside = I < G || belowH > room;
                    else beside = besideH < belowH && belowH > room;
                }
            }
            L.rowsBeside = beside ? 1 : 0;
            float A = beside ? G : I;
            float nextX;
            if (ring) {
                // Setting ringOuter above 0 is what later code tests to tell the ring from the hue
                // strip.
                L.ringOuter = A / 2;
                L.ringInner = A / 2 - m.strip;
                L.ringX = x + A / 2;
                L.ringY = y + A / 2;
                // The square's corners stay one gap inside the ring. With A = 200, strip 14 and
                // gap 4 the inner radius is 86 and h is 82 * 0.7071, a side of about 116.
                float h = (L.ringInner - gap) * HALF_SQRT2;
                L.square = {L.ringX - h, L.ringY - h, 2 * h, 2 * h};
                nextX = x + A + gap;
            } else {
                L.square = {x, y, A, A};
                L.hueStrip = {x + A + gap, y, m.strip, A};
                nextX = x + A + gap + m.strip + gap;
            }
            if (alpha) {
                L.alphaStrip = {nextX, y, m.strip, A};
                nextX += m.strip + gap;
            }
            if (beside) {
                L.rows = {nextX, y, x + width - nextX, rowsH};
                // Whatever follows starts below the taller of the two columns.
                nextY = y + maxf(rowsH, A + m.sy);
            } else {
                nextY = y + A + m.sy;
                if (n > 0) {
                    L.rows = {x, nextY, width, rowsH};
                    nextY += rowsH;
                }
            }
        }
    }
    // Too narrow for an area, or none wanted: the rows take the full width from the top.
    if (!L.hasArea) {
        if (n > 0) {
            L.rows = {x, y, width, rowsH};
            nextY = y + rowsH;
        } else {
            nextY = y;
        }
    }
    if (bottomRow) {
        L.bottom = {x, nextY, width, L.rowHeight};
        nextY += L.rowHeight + m.sy;
    }
    // Takes off the spacing after the last block, so a panel with just a bottom row is exactly one
    // row high. An empty panel stays at 0.
    float h = nextY - y;
    if (h > 0) h -= m.sy;
    L.height = h > 0 ? h : 0;
    return L;
}

int32_t colorPickerInteract(UiContext* ctx, ColorPickerState* s, const ColorPickerLayout* L, int32_t allowInput,
                            ControlId id) {
    // Returns 1 for each frame of a drag, including its release, whether or not the colour moved.
    // The caller learns of a real change from colorPickerToRgba.
    if (!ctx || !s || !L || ctx->measuring) return 0;
    float px = ctx->pointerX, py = ctx->pointerY;
    bool hsl = (L->flags & COLOR_PICKER_HSL) != 0;
    if (allowInput && (ctx->pressed & 1u)) {
        // A press that hits nothing also stores 0, which clears a part left over from an earlier
        // drag.
        int32_t part = 0;
        if (L->hasArea) {
            if (rectHit(L->square, px, py)) part = 1;
            else if (rectHit(L->hueStrip, px, py)) part = 2;
            else if (L->ringOuter > 0) {
                float dx = px - L->ringX, dy = py - L->ringY, d = sqrtf(dx * dx + dy * dy);
                // The ring accepts 2 units more on either side, which makes the thin band easier
                // to grab. The square is tested before it and so keeps its own points.
                if (d >= L->ringInner - 2 && d <= L->ringOuter + 2) part = 2;
            }
            if (!part && rectHit(L->alphaStrip, px, py)) part = 3;
        }
        // Hidden tracks give empty rectangles, so this loop finds nothing for them.
        for (int32_t i = 0; !part && i < L->rowCount; i++) {
            ColorRect t = colorPickerTrack(L, i);
            if (rectHit(t, px, py)) part = 4 + i;
        }
        s->dragPart = part;
        if (part) ctx->activeId = id;
    }
    if (!s->dragPart) return 0;
    // The button is up but no release arrived in this frame, so the drag ends without applying the
    // pointer's position.
    if (!(ctx->buttons & 1u) && !(ctx->released & 1u)) {
        s->dragPart = 0;
        return 0;
    }
    int32_t part = s->dragPart;
    if (part == 1) {
        const ColorRect& q = L->square;
        // Clamped, so a drag that leaves the square sticks to its edge. The vertical axis is
        // turned over: with the top at 10 and height 100, a pointer at 35 gives 0.75.
        float sv = q.w > 0 ? clampf((px - q.x) / q.w, 0, 1) : 0;
        float vv = q.h > 0 ? clampf(1 - (py - q.y) / q.h, 0, 1) : 0;
        colorPickerSetChannel(s, hsl, COLOR_CHANNEL_SATURATION, sv);
        colorPickerSetChannel(s, hsl, COLOR_CHANNEL_VALUE, vv);
    } else if (part == 2) {
        if (L->ringOuter > 0) {
            // The swapped arguments put 0 at the top and run clockwise, as the ring is drawn. A
            // pointer straight to the right gives a quarter turn, hue 0.25.
            float a = atan2f(px - L->ringX, L->ringY - py);
            if (a < 0) a += TWO_PI;
            s->hue = a / TWO_PI;
        } else if (L->hueStrip.h > 0) {
            // The top of the strip is hue 1 and the bottom hue 0, matching the gradient's
            // direction.
            s->hue = clampf(1 - (py - L->hueStrip.y) / L->hueStrip.h, 0, 1);
        }
    } else if (part == 3) {
        if (L->alphaStrip.h > 0) s->alpha = clampf(1 - (py - L->alphaStrip.y) / L->alphaStrip.h, 0, 1);
    } else if (part - 4 < L->rowCount) {
        int32_t row = part - 4;
        ColorRect t = colorPickerTrack(L, row);
        // No clamp is needed here, as colorPickerSetChannel limits the value to 0..1.
        if (t.w > 0) colorPickerSetChannel(s, hsl, L->rowKinds[row], (px - t.x) / t.w);
    }
    // Handled after the position is applied, so the point of release counts as the final value.
    // activeId is cleared only if it is still this control's.
    if (ctx->released & 1u) {
        s->dragPart = 0;
        if (ctx->activeId == id) ctx->activeId = 0;
    }
    return 1;
}

// The offset moves the drawing alone; hit testing uses the layout's own coordinates.
void colorPickerDraw(UiContext* ctx, const ColorPickerState* s, const ColorPickerLayout* L, float ox, float oy) {
    if (!ctx || !s || !L || ctx->measuring || !ctx->renderer) return;
    Renderer* r = ctx->renderer;
    Metrics m = metrics(ctx);
    bool hsl = (L->flags & COLOR_PICKER_HSL) != 0;
    if (L->hasArea && L->ringOuter > 0) {
        float cx = L->ringX + ox, cy = L->ringY + oy, ri = L->ringInner, ro = L->ringOuter;
        // Approximates the ring with flat quads. The corners run inner and outer at the start
        // angle, then outer and inner at the end angle, and the colours below have to follow that
        // order.
        for (int32_t k = 1; k <= COLOR_RING_SEGMENTS; k++) {
            float a0 = (float)(k - 1) / COLOR_RING_SEGMENTS, a1 = (float)k / COLOR_RING_SEGMENTS;
            float s0 = sinf(TWO_PI * a0), c0 = cosf(TWO_PI * a0), s1 = sinf(TWO_PI * a1), c1 = cosf(TWO_PI * a1);
            float pts[8] = {cx + s0 * ri, cy - c0 * ri, cx + s0 * ro, cy - c0 * ro,
                            cx + s1 * ro, cy - c1 * ro, cx + s1 * ri, cy - c1 * ri};
            float h0[4], h1[4];
            pureHue(a0, h0);
            pureHue(a1, h1);
            float cols[16];
            for (int i = 0; i < 4; i++) {
                cols[i] = h0[i];
                cols[4 + i] = h0[i];
                cols[8 + i] = h1[i];
                cols[12 + i] = h1[i];
            }
            rendererQuadColors(r, pts, cols);
        }
        // The marker rides the middle of the band, with a radius of 0.4 of its thickness: 5.6 for
        // a strip of 14.
        float mid = (ri + ro) / 2;
        ringMarker(ctx, cx + sinf(TWO_PI * s->hue) * mid, cy - cosf(TWO_PI * s->hue) * mid, 0.4f * (ro - ri));
    }
    if (L->hasArea) {
        ColorRect q = {L->square.x + ox, L->square.y + oy, L->square.w, L->square.h};
        float hue[4];
        pureHue(s->hue, hue);
        if (!hsl) {
            // Two layers give the HSV square: white to the pure hue from left to right, then
            // transparent to black downwards, which scales the colour by its value.
            float white[4] = {1, 1, 1, 1}, clear[4] = {0, 0, 0, 0}, black[4] = {0, 0, 0, 1};
            rendererGradientRect(r, white, hue, q.x, q.y, q.w, q.h, q.x, q.y, q.x + q.w, q.y);
            rendererGradientRect(r, clear, black, q.x, q.y, q.w, q.h, q.x, q.y, q.x, q.y + q.h);
        } else {
            // The HSL square starts from lightness 0.5, grey to pure hue. White fades out over the
            // upper half and black fades in over the lower. The transparent end of the white layer
            // keeps its colour at 1 so that only its alpha changes.
            float grey[4] = {0.5f, 0.5f, 0.5f, 1}, white[4] = {1, 1, 1, 1}, clearW[4] = {1, 1, 1, 0};
            float clearB[4] = {0, 0, 0, 0}, black[4] = {0, 0, 0, 1};
            float half = q.h / 2;
            rendererGradientRect(r, grey, hue, q.x, q.y, q.w, q.h, q.x, q.y, q.x + q.w, q.y);
            rendererGradientRect(r, white, clearW, q.x, q.y, q.w, half, q.x, q.y, q.x, q.y + half);
            rendererGradientRect(r, clearB, black, q.x, q.y + half, q.w, q.h - half, q.x, q.y + half, q.x, q.y + q.h);
        }
        outline(ctx, "textbox.border", q.x, q.y, q.w, q.h);
        // The marker reads the same pair that a drag in the square writes, so it stays under the
        // pointer.
        float sv = hsl ? s->hslSaturation : s->saturation, vv = hsl ? s->lightness : s->value;
        ringMarker(ctx, q.x + sv * q.w, q.y + (1 - vv) * q.h, 0.4f * m.strip);
    }
    float shadow[4], handle[4];
    controlColor(ctx, "colorpicker.handle_shadow", shadow);
    controlColor(ctx, "colorpicker.handle", handle);
    auto stripMarker = [&](const ColorRect& q, float v) {
        // Both outlines are centred on the value's height, the handle 1 unit inside the shadow.
        float my = q.y + (1 - v) * q.h;
        rendererStrokeRect(r, shadow, q.x - 3, my - 3, q.w + 6, 6);
        rendererStrokeRect(r, handle, q.x - 2, my - 2, q.w + 4, 4);
    };
    if (L->hasArea && L->hueStrip.w > 0) {
        ColorRect q = {L->hueStrip.x + ox, L->hueStrip.y + oy, L->hueStrip.w, L->hueStrip.h};
        float seg = q.h / 6;
        // Between neighbouring sixths of the hue circle just one RGB component changes, and it
        // does so linearly. Six plain gradients therefore reproduce the hues exactly.
        for (int32_t k = 0; k < 6; k++) {
            float a[4], b[4];
            pureHue((float)(6 - k) / 6, a);
            pureHue((float)(5 - k) / 6, b);
            float y0 = q.y + seg * (float)k;
            rendererGradientRect(r, a, b, q.x, y0, q.w, seg, q.x, y0, q.x, y0 + seg);
        }
        outline(ctx, "textbox.border", q.x, q.y, q.w, q.h);
        stripMarker(q, s->hue);
    }
    if (L->hasArea && L->alphaStrip.w > 0) {
        ColorRect q = {L->alphaStrip.x + ox, L->alphaStrip.y + oy, L->alphaStrip.w, L->alphaStrip.h};
        checker(ctx, q.x, q.y, q.w, q.h, m.strip);
        float top[4], bottom[4];
        rgba4(stateColor(s), top);
        // Both ends share the current colour and differ in alpha, opaque at the top, over the
        // checkerboard drawn before.
        top[3] = 1;
        rgba4(stateColor(s), bottom);
        bottom[3] = 0;
        rendererGradientRect(r, top, bottom, q.x, q.y, q.w, q.h, q.x, q.y, q.x, q.y + q.h);
        outline(ctx, "textbox.border", q.x, q.y, q.w, q.h);
        stripMarker(q, s->alpha);
    }
    if (tracksShown(L)) {
        for (int32_t i = 0; i < L->rowCount; i++) {
            ColorRect t = colorPickerTrack(L, i);
            t.x += ox;
            t.y += oy;
            int32_t channel = L->rowKinds[i];
            bool alphaRow = channel == COLOR_CHANNEL_ALPHA;
            // The number of colour stops the channel needs: hue bends at each sixth, HSL lightness
            // at the middle, and the others run straight from end to end.
            int32_t k = channel == COLOR_CHANNEL_HUE ? 7 : (hsl && channel == COLOR_CHANNEL_VALUE ? 3 : 2);
            float stops[7][4];
            for (int32_t j = 0; j < k; j++) {
                // Works on a copy, so the real state is untouched. Each stop is the colour a drag
                // to that point would give with the other channels as they are; for a grey the hue
                // track is grey too.
                ColorPickerState copy = *s;
                colorPickerSetChannel(&copy, hsl, channel, (float)j / (float)(k - 1));
                rgba4(stateColor(&copy), stops[j]);
                // Apart from the alpha row the tracks are drawn opaque, or a transparent colour
                // would make them vanish.
                if (!alphaRow) stops[j][3] = 1;
            }
            if (alphaRow) checker(ctx, t.x, t.y, t.w, t.h, m.strip);
            // There are at least two stops, so the division is by 1 or more.
            float seg = t.w / (float)(k - 1);
            for (int32_t j = 0; j + 1 < k; j++) {
                float x0 = t.x + seg * (float)j;
                rendererGradientRect(r, stops[j], stops[j + 1], x0, t.y, seg, t.h, x0, t.y, x0 + seg, t.y);
            }
            outline(ctx, "textbox.border", t.x, t.y, t.w, t.h);
            // Uses the same scale as the drag, so the marker sits where the pointer set the value.
            float mx = t.x + colorPickerChannelValue(s, channel, hsl ? 1 : 0) * t.w;
            rendererStrokeRect(r, shadow, mx - 3, t.y - 3, 6, t.h + 6);
            rendererStrokeRect(r, handle, mx - 2, t.y - 2, 4, t.h + 4);
        }
    }
}
