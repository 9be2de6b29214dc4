// Swatch grids: geometry, the picking grid and the selection grid.
#include "controls/swatch.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace {

// Lays out colours as wrapping squares and runs two per-frame controls on them: one picks a single
// colour on a press, the other edits a multiple selection. Both take their columns and pitch from
// one geometry helper, so height, hit testing and drawing agree. The selecting grid keeps its
// gesture in caller-owned state between frames: a press saves the selection and chooses a mode,
// drag frames rebuild the selection from that copy or from the pressed item, and a release settles
// the result. It handles input before drawing, so a change shows in the same frame.
int32_t g_failNextGrow = 0;

struct Clip {
    bool set;
    float x, y, w, h;
};

// With no renderer or an empty clip stack, set stays false and the tests below let everything
// through.
Clip clipOf(UiContext* ctx) {
    Clip c = {};
    if (ctx->renderer && ctx->renderer->clipDepth > 0) {
        const ClipRect& r = ctx->renderer->currentClip;
        c = {true, r.x, r.y, r.w, r.h};
    }
    return c;
}

// Edges inclusive: a swatch lying on the clip's edge is still processed.
bool touchesClip(const Clip& c, float x, float y, float s) {
    if (!c.set) return true;
    return x <= c.x + c.w && x + s >= c.x && y <= c.y + c.h && y + s >= c.y;
}

// Half-open, unlike touchesClip: a pointer exactly on the right or bottom edge is already outside.
bool pointerInClip(UiContext* ctx, const Clip& c) {
    if (!c.set) return true;
    float px = ctx->pointerX, py = ctx->pointerY;
    return px >= c.x && px < c.x + c.w && py >= c.y && py < c.y + c.h;
}

bool insideSquare(float px, float py, float x, float y, float s) {
    return px >= x && px < x + s && py >= y && py < y + s;
}

// The width left in the layout when the caller gives none.
float resolveWidth(UiContext* ctx, float width) {
    // An explicit width wins. Otherwise the rest of the enclosing layout is used if more than 1
    // unit remains, then the rest of the view less the padding, then a fixed fallback. The negated
    // test on w also sends a NaN to the fallback.
    if (width > 0) return width;
    float x = contextCursorX(ctx);
    if (layoutDepth(ctx) > 0 && ctx->layout.x1 > x + 1) return ctx->layout.x1 - x;
    float w = contextViewWidth(ctx) - x - (ctx->globals ? ctx->globals->padding[0] : 8.0f);
    if (!(w > 1)) w = ctx->globals ? ctx->globals->textbox_width : 200.0f;
    return w;
}

void rgba4(ColorRgba c, float out[4]) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

void outline(UiContext* ctx, const char* name, float x, float y, float w, float h, float width) {
    float c[4];
    controlColor(ctx, name, c);
    float r = ctx->globals ? ctx->globals->rounding / 2 : 2.0f;
    rendererStrokeRoundRect(ctx->renderer, c, x, y, w, h, r, width);
}

void hexTooltip(UiContext* ctx, ColorRgba c) {
    char text[16];
    colorFormatHex(text, sizeof text, c, c.a < 1 ? 1 : 0);
    tooltipSet(ctx, text);
}

// Checkerboard under a translucent colour, the fill and the marks.
void swatchBody(UiContext* ctx, const ColorRgba& colour, uint8_t marks, int32_t i, float x, float y,
                const SwatchGeometry& g) {
    // The order matters: the checkerboard has to lie under a translucent fill to show through it,
    // and the marks go over the fill or it would cover them.
    Renderer* r = ctx->renderer;
    if (colour.a < 1) {
        float light[4], dark[4];
        controlColor(ctx, "canvas.checker_light", light);
        controlColor(ctx, "canvas.checker_dark", dark);
        float strip = ctx->globals ? ctx->globals->color_strip_width : 14.0f;
        rendererChecker(r, light, dark, x, y, g.side, g.side, strip / 2);
    }
    float c[4];
    rgba4(colour, c);
    rendererFillRect(r, c, x, y, g.side, g.side);
    if (marks) swatchMarksDraw(ctx, marks, i, x, y, g.side, g.gap, g.columns);
}

// Sets both ends and everything between, in either order: a = 5, b = 2 writes 2 to 5. Ends outside
// 0..n-1 are cut off, so a stale anchor beyond a shortened list cannot write past the array.
void selectRange(uint8_t* sel, int32_t n, int32_t a, int32_t b, uint8_t v) {
    int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    if (lo < 0) lo = 0;
    for (int32_t i = lo; i <= hi && i < n; i++) sel[i] = v;
}

// The list may have changed length since the press, so only the part both lengths share is copied;
// later entries keep their current values.
void restoreSaved(const SwatchSelectState* s, uint8_t* sel, int32_t n) {
    int32_t k = s->savedCount < n ? s->savedCount : n;
    if (k > 0 && s->saved) memcpy(sel, s->saved, (size_t)k);
}

// Grows the saved selection to n and copies the selection into it; a failed
// growth keeps the old buffer and copies nothing (restores then do nothing).
void savePress(SwatchSelectState* s, const uint8_t* sel, int32_t n) {
    // Cleared first so that every early return leaves a count of 0, which restoreSaved takes as
    // nothing to restore.
    s->savedCount = 0;
    if (n <= 0) return;
    if (s->savedCapacity < n) {
        // The result goes into a temporary because a failed realloc leaves the old block
        // allocated; assigning it straight to s->saved would lose that block.
        void* grown = nullptr;
        if (g_failNextGrow) g_failNextGrow = 0;
        else grown = realloc(s->saved, (size_t)n);
        if (!grown) return;
        s->saved = (uint8_t*)grown;
        s->savedCapacity = n;
    }
    memcpy(s->saved, sel, (size_t)n);
    s->savedCount = n;
}

}  // namespace

// Works once: the growth that fails clears the flag. A press that fits the existing capacity does
// not reach the check and leaves it set.
void swatchSelectFailNextGrow(int32_t on) { g_failNextGrow = on ? 1 : 0; }

// The tolerance is about 0.00196 per channel, alpha included: 0.500 matches 0.501 but not 0.502.
// Colours that went through 8-bit rounding therefore still match their source.
int32_t swatchColorsMatch(ColorRgba a, ColorRgba b) {
    return fabsf(a.r - b.r) <= SWATCH_MATCH && fabsf(a.g - b.g) <= SWATCH_MATCH && fabsf(a.b - b.b) <= SWATCH_MATCH &&
           fabsf(a.a - b.a) <= SWATCH_MATCH;
}

// Accepts a null ctx and then uses the defaults. The result has at least one column, which the
// divisions and modulos by columns elsewhere rely on.
SwatchGeometry swatchGeometry(UiContext* ctx, int32_t n, float width) {
    SwatchGeometry g;
    g.side = ctx && ctx->globals ? ctx->globals->swatch_size : SWATCH_SIZE_DEFAULT;
    float sx = ctx && ctx->globals ? ctx->globals->spacing[0] : 4.0f;
    g.gap = sx / 2 > 1 ? sx / 2 : 1;
    g.pitch = g.side + g.gap;
    // The last column needs no gap after it, so one gap is added to the width before dividing.
    // With side 18, gap 2 and width 98, (98 + 2) / 20 gives 5 columns; without it the fifth would
    // be lost although it fits exactly.
    int32_t cols = g.pitch > 0 ? (int32_t)floorf((width + g.gap) / g.pitch) : 1;
    if (cols < 1) cols = 1;
    // A list shorter than one row narrows the grid to its own length, so the space to its right
    // does not count as columns.
    if (n >= 1 && n < cols) cols = n;
    g.columns = cols;
    return g;
}

float swatchGridHeight(UiContext* ctx, int32_t n, float width) {
    if (n < 1) return 0;
    SwatchGeometry g = swatchGeometry(ctx, n, width);
    // Rounds up to whole rows, then drops the gap below the last one: 12 items in 5 columns with
    // pitch 20 and gap 2 make 3 rows and a height of 58.
    int32_t rows = (n + g.columns - 1) / g.columns;
    return (float)rows * g.pitch - g.gap;
}

int32_t swatchGridRowOf(UiContext* ctx, int32_t index, int32_t n, float width, float* rowY) {
    SwatchGeometry g = swatchGeometry(ctx, n, width);
    // A negative index, meaning no item, counts as row 0. The index is not compared with n.
    int32_t row = index >= 0 ? index / g.columns : 0;
    if (rowY) *rowY = (float)row * g.pitch;
    return row;
}

void swatchMarksDraw(UiContext* ctx, uint8_t marks, int32_t index, float x, float y, float side, float gap,
                     int32_t columns) {
    // Marks are layered in the order below, so the corner, frame and ramp bar stay visible over
    // the dimming.
    if (!ctx || ctx->measuring || !marks) return;
    Renderer* r = ctx->renderer;
    float c[4];
    if (marks & SWATCH_MARK_DIM) {
        controlColor(ctx, "palette.swatch_dim", c);
        rendererFillRect(r, c, x, y, side, side);
    }
    if (marks & SWATCH_MARK_NEW) {
        controlColor(ctx, "palette.swatch_new", c);
        rendererFillRect(r, c, x, y, 0.3f * side, 0.3f * side);
    }
    if (marks & SWATCH_MARK_MISSING) {
        controlColor(ctx, "palette.swatch_missing", c);
        rendererStrokeRoundRect(r, c, x, y, side, side, 0, 2);
    }
    if (marks & SWATCH_MARK_RAMP) {
        // A column count of 0 or less is treated as a row end, which also keeps the modulo from
        // dividing by zero.
        bool last = columns <= 0 || index % columns == columns - 1;
        // A ramp that continues widens its bar over the gap to meet the next swatch, e.g. 20
        // instead of 18 with a gap of 2. At the end of a row the next swatch is on another line,
        // so the bar stops at the side.
        float w = (marks & SWATCH_MARK_RAMP_NEXT) && !last ? side + gap : side;
        controlColor(ctx, "palette.swatch_ramp", c);
        rendererFillRect(r, c, x, y + side - 3, w, 3);
    }
}

// Writes value only into swatches the rectangle touches and leaves the rest alone, so a caller
// that redraws a moving marquee must restore the selection before each call. rectW and rectH must
// not be negative.
void swatchMarqueeSelect(uint8_t* selection, int32_t n, int32_t columns, uint8_t value, float originX, float originY,
                         float pitch, float side, float rectX, float rectY, float rectW, float rectH) {
    if (!selection || n <= 0 || columns <= 0 || !(pitch > 0)) return;
    float mx = rectX, my = rectY, Mx = rectX + rectW, My = rectY + rectH;
    // Dividing by the pitch narrows the search to candidate cells, but a cell includes its gap.
    // The exact tests in the loops drop swatches whose gap alone is touched: with pitch 20 and
    // side 18, a rectangle from x 19 to 19.5 finds column 0 and selects nothing.
    int32_t r0 = (int32_t)floorf((my - originY) / pitch), r1 = (int32_t)floorf((My - originY) / pitch);
    int32_t c0 = (int32_t)floorf((mx - originX) / pitch), c1 = (int32_t)floorf((Mx - originX) / pitch);
    if (r0 < 0) r0 = 0;
    if (c0 < 0) c0 = 0;
    if (c1 > columns - 1) c1 = columns - 1;
    for (int32_t row = r0; row <= r1; row++) {
        float cy = originY + (float)row * pitch;
        if (cy > My || cy + side < my) continue;
        for (int32_t col = c0; col <= c1; col++) {
            // Computed in 64 bits so a far-off row cannot overflow. The index rises with the
            // column, so the first one past the end finishes the row.
            int64_t i = (int64_t)row * columns + col;
            if (i >= n) break;
            float cx = originX + (float)col * pitch;
            if (cx <= Mx && cx + side >= mx) selection[i] = value;
        }
    }
}

int32_t swatchGrid(UiContext* ctx, const ColorRgba* colors, int32_t n, ColorRgba* selected, float width) {
    return swatchGridMarked(ctx, colors, nullptr, n, selected, width);
}

int32_t swatchGridMarked(UiContext* ctx, const ColorRgba* colors, const SwatchMarks* marks, int32_t n,
                         ColorRgba* selected, float width) {
    // Colours and the layout step are handled apart: while measuring, or with no colours, nothing
    // is hit or drawn but the cursor still advances by the same size.
    if (!ctx) return 0;
    float W = resolveWidth(ctx, width);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    float height = swatchGridHeight(ctx, n, W);
    int32_t result = 0;
    if (!ctx->measuring && colors && n > 0) {
        SwatchGeometry g = swatchGeometry(ctx, n, W);
        Clip clip = clipOf(ctx);
        bool pointerOk = pointerInClip(ctx, clip);
        for (int32_t i = 0; i < n; i++) {
            float sx = x + (float)(i % g.columns) * g.pitch, sy = y + (float)(i / g.columns) * g.pitch;
            if (!touchesClip(clip, sx, sy, g.side)) continue;
            // Each swatch takes its id from the address of its colour, so the array should stay in
            // place between frames. The clip test is separate because a partly visible swatch also
            // has a hidden part.
            int32_t hovered = controlHit(ctx, idFromPointer(&colors[i]), sx, sy, g.side, g.side) && pointerOk;
            bool match = selected && swatchColorsMatch(colors[i], *selected);
            // Pressing a swatch that already matches is not a change and leaves the result at 0.
            // Setting match here lets the new pick draw as selected in this frame.
            if (hovered && (ctx->pressed & 1u) && selected && !match) {
                *selected = colors[i];
                result = 1;
                match = true;
            }
            swatchBody(ctx, colors[i], marks ? marks[i] : 0, i, sx, sy, g);
            if (!match) {
                if (hovered) {
                    outline(ctx, "palette.swatch_hover", sx, sy, g.side, g.side, 1.5f);
                    hexTooltip(ctx, colors[i]);
                } else {
                    outline(ctx, "palette.swatch_border", sx, sy, g.side, g.side, 1);
                }
            } else {
                // Drawn one unit outside the square, into the gap, which is at least 1 wide, so
                // the frame hides less of the colour. Duplicate colours are all framed, since
                // matching goes by value.
                outline(ctx, "palette.swatch_selected", sx - 1, sy - 1, g.side + 2, g.side + 2, 2);
                if (hovered) hexTooltip(ctx, colors[i]);
            }
        }
    }
    // Returns the cursor to the grid's origin so that the advance is measured from there.
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    controlAdvance(ctx, W, height);
    return result;
}

// One frame runs press, drag, release, keyboard and drawing in that order, all driven by s->mode.
// The colours are never changed; a move is only reported, and the caller carries it out.
int32_t swatchGridSelect(UiContext* ctx, SwatchSelectState* s, const ColorRgba* colors, const SwatchMarks* marks,
                         uint8_t* sel, int32_t n, float width, float minHeight, const ColorRgba* current,
                         SwatchSelectOut* out) {
    // Filled before the early returns so the caller never reads stale values from them.
    if (out) *out = SwatchSelectOut{-1, -1, 0, 0};
    if (!ctx || !s) return 0;
    // Without a selection or colours the grid acts as empty but can still take presses and focus.
    if (!sel || !colors) n = 0;
    float W = resolveWidth(ctx, width);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    float height = swatchGridHeight(ctx, n, W);
    SwatchGeometry g = swatchGeometry(ctx, n, W);
    // The id comes from the address of the state, so moving the state during a gesture would
    // change the id and end the gesture.
    ControlId id = idFromPointer(s);
    int32_t result = 0;
    // Returns before any input is read, so a measuring pass cannot advance a gesture.
    if (ctx->measuring) {
        controlAdvance(ctx, W, height);
        return 0;
    }
    Clip clip = clipOf(ctx);
    bool pointerOk = pointerInClip(ctx, clip);
    // minHeight extends only the area that takes presses, so a marquee can start below the last
    // row. The layout still advances by the real height.
    float hitH = height > minHeight ? height : minHeight;
    float rect[4] = {x, y, W, hitH};
    contextFocusRegister(ctx, id);
    int32_t hovered = controlHitEx(ctx, id, rect, rect, 0, 0);
    float px = ctx->pointerX, py = ctx->pointerY;
    uint32_t mods = ctx->modifiers;
    bool shift = mods & PLATFORM_MOD_SHIFT, ctrl = mods & PLATFORM_MOD_CONTROL, alt = mods & PLATFORM_MOD_ALT;
    bool anyMod = shift || ctrl || alt;
    int32_t activated = -1, moveTarget = -1;
    float scroll = 0;

    // Press.
    if (hovered && pointerOk && (ctx->pressed & 1u) && n >= 0 && ctx->activeId == id) {
        int32_t h = -1;
        float ox = px - x, oy = py - y;
        if (ox >= 0 && oy >= 0 && g.pitch > 0) {
            int32_t col = (int32_t)floorf(ox / g.pitch), row = (int32_t)floorf(oy / g.pitch);
            // With pitch 20 and side 18, an offset of 39 falls in column 1 at 19, past its side,
            // so it is a gap press and starts a marquee.
            bool inGap = ox - (float)col * g.pitch > g.side || oy - (float)row * g.pitch > g.side;
            int64_t i = (int64_t)row * g.columns + col;
            // The column check matters: in a 5-column grid a press right of row 0 would give
            // column 5, and index 5 is the first swatch of the next row.
            if (col < g.columns && !inGap && i < n) h = (int32_t)i;
        }
        // Must come before any branch below changes sel, because toggle and marquee drags return
        // to this copy.
        savePress(s, sel, n);
        s->pressX = px;
        s->pressY = py;
        s->dragging = 0;
        s->pressItem = s->lastDragItem = h;
        s->dropIndex = -1;
        focusSet(ctx, id);
        if (h < 0) {
            s->mode = SWATCH_MARQUEE;
            // Without modifiers the marquee starts from nothing.
            if (!anyMod && !s->toggleMode && s->savedCount > 0) memset(s->saved, 0, (size_t)s->savedCount);
        } else if (s->toggleMode) {
            s->cursor = h;
            s->mode = SWATCH_TOGGLE_DRAG;
            if (shift && s->anchor >= 0) {
                s->toggleValue = 1;
                // The drag paints from pressItem, so making it the anchor lets a Shift drag keep
                // stretching the range from there. The anchor itself stays put.
                s->pressItem = s->anchor;
                selectRange(sel, n, s->anchor, h, 1);
            } else {
                // The first swatch decides the value for the whole drag: starting on a selected
                // one clears everything passed over, starting on an unselected one selects it.
                s->toggleValue = sel[h] ? 0 : 1;
                sel[h] = (uint8_t)s->toggleValue;
                s->anchor = h;
            }
            result |= SWATCH_SELECTION_CHANGED;
        } else {
            s->cursor = h;
            if (shift && s->anchor >= 0) {
                s->mode = SWATCH_RANGE_DRAG;
                s->pressItem = s->anchor;
                // Unlike toggle mode, Shift here replaces the old selection with the range.
                memset(sel, 0, (size_t)n);
                selectRange(sel, n, s->anchor, h, 1);
                result |= SWATCH_SELECTION_CHANGED;
            } else if (ctrl) {
                s->mode = SWATCH_TOGGLE_DRAG;
                s->toggleValue = sel[h] ? 0 : 1;
                sel[h] = (uint8_t)s->toggleValue;
                s->anchor = h;
                result |= SWATCH_SELECTION_CHANGED;
            } else if (sel[h]) {
                // The selection stays as it is, because this press may begin a move of all
                // selected swatches. Release decides between a move and a plain click.
                s->mode = SWATCH_PRESSED_SELECTED;
            } else {
                s->mode = SWATCH_RANGE_DRAG;
                memset(sel, 0, (size_t)n);
                sel[h] = 1;
                s->anchor = h;
                result |= SWATCH_SELECTION_CHANGED;
            }
        }
    }

    // Drag.
    bool held = ctx->buttons & 1u;
    bool active = ctx->activeId == id;
    if (s->mode != SWATCH_IDLE && held && active) {
        float dx = px - s->pressX, dy = py - s->pressY;
        float threshold = ctx->globals && ctx->globals->drag_threshold > 0 ? ctx->globals->drag_threshold
                                                                           : SWATCH_DRAG_THRESHOLD;
        // Stays set once the threshold is passed, even if the pointer comes back. With a threshold
        // of 3, a shift of (2, 2) gives 8 against 9 and is still a click; (3, 1) gives 10 and is a
        // drag.
        if (dx * dx + dy * dy > threshold * threshold) s->dragging = 1;
        float ox = px - x > 0 ? px - x : 0, oy = py - y > 0 ? py - y : 0;
        int32_t col = (int32_t)floorf(ox / g.pitch), row = (int32_t)floorf(oy / g.pitch);
        // Unlike a press, a drag always maps to an item: gaps belong to the swatch before them,
        // and positions outside are clamped. With 12 items in 5 columns, a pointer at row 2,
        // column 4 gives 14, cut to 11.
        int64_t under64 = (int64_t)row * g.columns + (col < g.columns - 1 ? col : g.columns - 1);
        int32_t under = (int32_t)(under64 < n - 1 ? under64 : n - 1);
        if (s->dragging && n > 0) {
            if (s->mode == SWATCH_RANGE_DRAG && under != s->lastDragItem) {
                memset(sel, 0, (size_t)n);
                selectRange(sel, n, s->pressItem, under, 1);
                result |= SWATCH_SELECTION_CHANGED;
            } else if (s->mode == SWATCH_TOGGLE_DRAG && under != s->lastDragItem) {
                // Restoring before painting gives back swatches the drag has left: from 2 out to 6
                // and back to 4, items 5 and 6 regain their state from before the press.
                restoreSaved(s, sel, n);
                selectRange(sel, n, s->pressItem, under, (uint8_t)s->toggleValue);
                result |= SWATCH_SELECTION_CHANGED;
            } else if (s->mode == SWATCH_PRESSED_SELECTED) {
                // Adding half a pitch rounds to the nearest boundary between swatches: with pitch
                // 20, offset 29 gives 1 and offset 30 gives 2. The value may equal the column
                // count, meaning after the row's last swatch.
                int32_t dc = (int32_t)floorf((px - x + g.pitch / 2) / g.pitch);
                if (dc < 0) dc = 0;
                if (dc > g.columns) dc = g.columns;
                int32_t dr = (int32_t)floorf((py - y) / g.pitch);
                if (dr < 0) dr = 0;
                int64_t d = (int64_t)dr * g.columns + dc;
                s->dropIndex = (int32_t)(d < n ? d : n);
            } else if (s->mode == SWATCH_MARQUEE) {
                // Rebuilt each frame from the saved copy, so a shrinking marquee releases
                // swatches. With Alt it removes from that copy instead of adding.
                restoreSaved(s, sel, n);
                float mx = px < s->pressX ? px : s->pressX, my = py < s->pressY ? py : s->pressY;
                swatchMarqueeSelect(sel, n, g.columns, alt ? 0 : 1, x, y, g.pitch, g.side, mx, my,
                                    fabsf(px - s->pressX), fabsf(py - s->pressY));
                result |= SWATCH_SELECTION_CHANGED;
            }
            s->lastDragItem = under;
        }
    }
    if (s->mode != SWATCH_IDLE && clip.set) {
        float top = clip.y, bottom = clip.y + clip.h;
        // Speed grows linearly with depth into the edge band and beyond it: with the clip's top at
        // 100, a pointer at 107 gives -6, at 100 gives -12 and at 86 gives -24. The grid only
        // reports this; the caller does the scrolling.
        if (py < top + SWATCH_SCROLL_EDGE) scroll = -SWATCH_SCROLL_SPEED * (top + SWATCH_SCROLL_EDGE - py) / SWATCH_SCROLL_EDGE;
        else if (py > bottom - SWATCH_SCROLL_EDGE)
            scroll = SWATCH_SCROLL_SPEED * (py - bottom + SWATCH_SCROLL_EDGE) / SWATCH_SCROLL_EDGE;
    }

    // Release.
    if (s->mode != SWATCH_IDLE && (!held || !active)) {
        if (s->mode == SWATCH_PRESSED_SELECTED) {
            if (!s->dragging) {
                // The list may have become shorter since the press, so the item is checked again
                // before it is written.
                if (s->pressItem >= 0 && s->pressItem < n) {
                    memset(sel, 0, (size_t)n);
                    sel[s->pressItem] = 1;
                    s->anchor = s->pressItem;
                    activated = s->pressItem;
                    result |= SWATCH_SELECTION_CHANGED | SWATCH_ACTIVATED;
                }
            } else if (s->dropIndex >= 0) {
                moveTarget = s->dropIndex;
                result |= SWATCH_MOVE;
            }
        } else if (!s->dragging) {
            if (s->pressItem >= 0) {
                activated = s->pressItem;
                result |= SWATCH_ACTIVATED;
            } else if (n > 0 && !anyMod && !s->toggleMode) {
                memset(sel, 0, (size_t)n);
                result |= SWATCH_SELECTION_CHANGED;
            }
        }
        // Set before the keyboard and drawing steps so that arrow keys and hover work again in
        // this frame.
        s->mode = SWATCH_IDLE;
        s->dropIndex = -1;
    }

    // Keyboard.
    if (s->mode == SWATCH_IDLE && focusIs(ctx, id)) {
        if (ctrl && contextKeyPressed(ctx, 'a')) {
            if (n > 0) memset(sel, 1, (size_t)n);
            result |= SWATCH_SELECTION_CHANGED;
        } else if (n > 0 && !s->toggleMode) {
            int32_t step = 0;
            if (contextKeyPressed(ctx, KEY_LEFT)) step = -1;
            else if (contextKeyPressed(ctx, KEY_RIGHT)) step = 1;
            else if (contextKeyPressed(ctx, KEY_UP)) step = -g.columns;
            else if (contextKeyPressed(ctx, KEY_DOWN)) step = g.columns;
            if (step) {
                // With no cursor the first arrow key lands on item 0. Otherwise the step is
                // clamped: down from 10 in a 12-item, 5-column grid gives 15, cut to 11.
                int32_t next = s->cursor < 0 ? 0 : s->cursor + step;
                if (next < 0) next = 0;
                if (next > n - 1) next = n - 1;
                memset(sel, 0, (size_t)n);
                if (shift) {
                    // Shift extends from a fixed anchor and does not activate. A plain arrow moves
                    // the anchor along and activates the new item.
                    if (s->anchor < 0) s->anchor = next;
                    selectRange(sel, n, s->anchor, next, 1);
                } else {
                    sel[next] = 1;
                    s->anchor = next;
                    activated = next;
                    result |= SWATCH_ACTIVATED;
                }
                s->cursor = next;
                result |= SWATCH_SELECTION_CHANGED;
            }
        }
    }

    // Drawing.
    for (int32_t i = 0; i < n; i++) {
        float sx = x + (float)(i % g.columns) * g.pitch, sy = y + (float)(i / g.columns) * g.pitch;
        if (!touchesClip(clip, sx, sy, g.side)) continue;
        // Hover is suppressed during a gesture, so tooltips and hover frames do not follow a drag.
        bool hov = s->mode == SWATCH_IDLE && g.side > 0 && pointerOk && hovered && insideSquare(px, py, sx, sy, g.side);
        swatchBody(ctx, colors[i], marks ? marks[i] : 0, i, sx, sy, g);
        if (sel[i]) {
            float c[4];
            controlColor(ctx, "browser.marquee", c);
            rendererFillRect(ctx->renderer, c, sx, sy, g.side, g.side);
            outline(ctx, "browser.marquee_border", sx, sy, g.side, g.side, 1.5f);
        }
        bool match = current && swatchColorsMatch(colors[i], *current);
        if (!match) {
            if (hov) {
                outline(ctx, "palette.swatch_hover", sx, sy, g.side, g.side, 1.5f);
                hexTooltip(ctx, colors[i]);
            } else if (!sel[i]) {
                outline(ctx, "palette.swatch_border", sx, sy, g.side, g.side, 1);
            }
        } else {
            outline(ctx, "palette.swatch_selected", sx - 1, sy - 1, g.side + 2, g.side + 2, 2);
            if (hov) hexTooltip(ctx, colors[i]);
        }
    }
    if (s->mode == SWATCH_MARQUEE && s->dragging) {
        float mx = px < s->pressX ? px : s->pressX, my = py < s->pressY ? py : s->pressY;
        float mw = fabsf(px - s->pressX), mh = fabsf(py - s->pressY);
        if (mw > 0 && mh > 0) {
            float c[4];
            controlColor(ctx, "browser.marquee", c);
            rendererFillRect(ctx->renderer, c, mx, my, mw, mh);
            controlColor(ctx, "browser.marquee_border", c);
            rendererStrokeRect(ctx->renderer, c, mx, my, mw, mh);
        }
    }
    if (s->mode == SWATCH_PRESSED_SELECTED && s->dragging && s->dropIndex >= 0 && n > 0) {
        // An insertion point of n has no swatch to stand before, so the bar goes after the last
        // one. With 12 items, pitch 20, side 18 and gap 2, it is centred at x + 39 in the last
        // row, in the middle of the gap.
        int32_t d = s->dropIndex < n ? s->dropIndex : n - 1;
        float bx = x + (float)(d % g.columns) * g.pitch, by = y + (float)(d / g.columns) * g.pitch;
        bx = s->dropIndex < n ? bx - g.gap / 2 : bx + g.side + g.gap / 2;
        float c[4];
        controlColor(ctx, "palette.swatch_selected", c);
        rendererFillRect(ctx->renderer, c, bx - 1, by, 2, g.side);
    }

    if (out) {
        out->activated = activated;
        out->moveTarget = moveTarget;
        out->focused = focusIs(ctx, id);
        out->scroll = scroll;
    }
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    controlAdvance(ctx, W, height);
    return result;
}

// Frees only the buffer, not the state. Resetting the capacity makes the next press allocate
// again, so the state can be reused and a second call does no harm.
void swatchSelectStateFree(SwatchSelectState* state) {
    if (!state) return;
    free(state->saved);
    state->saved = nullptr;
    state->savedCapacity = 0;
    state->savedCount = 0;
}
