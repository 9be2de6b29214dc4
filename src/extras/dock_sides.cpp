// The three docks around a window's centre area: a left and a right column
// over the full height and a bottom row between them, with their bars.
#include <cstring>

#include "extras/dock.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/theme.h"

namespace {

// Room the side docks leave for the centre by giving up what they hold above their own minimum.
// Those minimums come first, so a small window can still push the centre below this.
constexpr float CENTRE_MIN = 100;
constexpr float SIDE_MIN_FALLBACK = 100;
// Thickness of the strip reported for an absent dock while a panel is being dragged.
constexpr float DROP_STRIP = 40;
constexpr int32_t CURSOR_RESIZE_H = 3;
constexpr int32_t CURSOR_RESIZE_V = 4;

// A dock without a root counts as absent: it gets no width, no gap, no bar and no splitter hit.
bool present(const Dock* dock) { return dock && dock->root; }

// A maximum of 0 or less means no upper limit. The minimum is 0 just for an absent dock.
struct SideSizes {
    float minimum, maximum;
};

// width picks the axis: true for the two columns, false for the bottom row. An absent dock returns
// before the fallback, so it isn't given 100 units of space it doesn't use.
SideSizes sideSizes(const Dock* dock, const ThemeGlobals* theme, bool width) {
    if (!present(dock)) return {0, 0};
    DockSizes s = dockMinSize(dock->root, theme);
    SideSizes out = {width ? s.minWidth : s.minHeight, width ? s.maxWidth : s.maxHeight};
    if (out.minimum <= 0) out.minimum = SIDE_MIN_FALLBACK;
    return out;
}

float minf(float a, float b) { return a < b ? a : b; }
float maxf(float a, float b) { return a > b ? a : b; }

// A null target is skipped, so a caller can ask for just the rectangles it needs.
void put(float* out, float x, float y, float w, float h) {
    if (!out) return;
    out[0] = x;
    out[1] = y;
    out[2] = w;
    out[3] = h;
}

// The size a bar drag asks for, kept between the minimum and the limit.
float barSize(float wanted, float minimum, float limit) { return wanted < minimum ? minimum : minf(limit, wanted); }

}  // namespace

// The sizes start at 0, which the layout reads as not yet chosen and replaces by a fraction of the
// free space. The docks are kept as pointers and must outlive sides.
void dockSidesInit(DockSides* sides, Dock* left, Dock* right, Dock* bottom) {
    if (!sides) return;
    memset(sides, 0, sizeof *sides);
    sides->left = left;
    sides->right = right;
    sides->bottom = bottom;
    sides->leftFraction = 0.2f;
    sides->rightFraction = 0.2f;
    sides->bottomFraction = 0.25f;
}

// Sizes the columns first, then the bottom row, and writes the rectangles last. A column goes
// through its stored width, its maximum, its minimum, the centre's needs and finally the space
// there is. The stored sizes aren't changed by this clamping, so a dock regains its width when the
// window grows again.
void dockSidesLayoutTheme(DockSides* sides, const ThemeGlobals* theme, float* outLeft, float* outCentre,
                          float* outRight, float* outBottom, float X, float Y, float W, float H) {
    if (!sides) return;
    float g = dockGap(theme);
    bool pl = present(sides->left), pr = present(sides->right), pb = present(sides->bottom);
    float gL = pl ? g : 0, gR = pr ? g : 0, gB = pb ? g : 0;
    SideSizes sl = sideSizes(sides->left, theme, true), sr = sideSizes(sides->right, theme, true);
    SideSizes sb = sideSizes(sides->bottom, theme, false);
    float A = maxf(0, W - gL - gR);
    // Runs while no width is stored and there is room. With A = 500 the left column gets 500 * 0.2
    // = 100. The result is stored, so later resizes keep the width rather than the share.
    if (sides->leftWidth <= 0 && A > 0) sides->leftWidth = A * sides->leftFraction;
    if (sides->rightWidth <= 0 && A > 0) sides->rightWidth = A * sides->rightFraction;
    float B = maxf(0, H - gB);
    if (sides->bottomHeight <= 0 && B > 0) sides->bottomHeight = B * sides->bottomFraction;
    float left = pl ? sides->leftWidth : 0, right = pr ? sides->rightWidth : 0;
    if (sl.maximum > 0 && sl.maximum < left) left = sl.maximum;
    if (sr.maximum > 0 && sr.maximum < right) right = sr.maximum;
    // The minimum is applied after the maximum and so wins if the two conflict.
    left = maxf(left, sl.minimum);
    right = maxf(right, sr.minimum);
    float centre = A - left - right;
    if (centre < CENTRE_MIN) {
        float missing = CENTRE_MIN - centre;
        float eL = left - sl.minimum, eR = right - sr.minimum;
        // With nothing to spare in either column the division would be by zero; the columns then
        // stay at their minimums and the centre gets less.
        if (eL + eR > 0) {
            // The shortfall is shared by what each column can spare. For A = 500, left 250, right
            // 200 and both minimums 100, the centre has 50 and lacks 50; the spare room is 150 and
            // 100, so left gives 30 and right 20, leaving 220, 180 and 100.
            float giveL = minf(eL, missing * eL / (eL + eR));
            float giveR = minf(eR, missing - giveL);
            left -= giveL;
            right -= giveR;
        }
    }
    // If even the minimums don't fit, the left column is served first: A = 150 with two minimums
    // of 100 gives left 100, right 50 and a centre of 0.
    left = minf(A, left);
    right = minf(A - left, right);
    float M = maxf(0, A - left - right);
    float bottom = pb ? sides->bottomHeight : 0;
    if (sb.maximum > 0 && sb.maximum < bottom) bottom = sb.maximum;
    // The centre's share is taken off before the minimum is applied, so the row's minimum wins.
    // With B = 150, a wanted 80 and a minimum of 60, the steps give 50, then 60. The last clamp
    // keeps the row within 0 and B.
    bottom = minf(B - CENTRE_MIN, bottom);
    bottom = maxf(bottom, sb.minimum);
    bottom = maxf(0, minf(B, bottom));
    put(outLeft, X, Y, left, H);
    put(outRight, X + W - right, Y, right, H);
    // B already excludes the gap, so the centre ends one gap above the bottom row.
    put(outCentre, X + left + gL, Y, M, maxf(0, B - bottom));
    put(outBottom, X + left + gL, Y + H - bottom, M, bottom);
    // In this drag state an absent dock, whose rectangle is otherwise empty, gets a strip along
    // its edge. The strips replace rectangles already written and lie over the centre, which isn't
    // made smaller.
    if (panelDragState() == 2) {
        float sw = minf(DROP_STRIP, W), sh = minf(DROP_STRIP, H);
        if (!pl) put(outLeft, X, Y, sw, H);
        if (!pr) put(outRight, X + W - sw, Y, sw, H);
        if (!pb) put(outBottom, X + left + gL, Y + H - sh, M, sh);
    }
}

void dockSidesLayout(DockSides* sides, UiContext* ctx, float* left, float* centre, float* right, float* bottom,
                     float x, float y, float w, float h) {
    if (!sides || !ctx) return;
    dockSidesLayoutTheme(sides, contextGlobals(ctx), left, centre, right, bottom, x, y, w, h);
}

// Tests the band between a dock and the centre, using the rectangles stored in the docks. Returns
// 1 for left, 2 for right, 3 for bottom, 0 for none. A left dock from 0 to 200 with a band of 6 is
// hit from x = 200 to 206, both ends included.
uint32_t dockSidesSplitterAt(const DockSides* sides, float x, float y, float band) {
    if (!sides) return 0;
    if (present(sides->left)) {
        const float* r = sides->left->rect;
        float edge = r[0] + r[2];
        if (x >= edge && x <= edge + band && y >= r[1] && y <= r[1] + r[3]) return 1;
    }
    if (present(sides->right)) {
        const float* r = sides->right->rect;
        if (x >= r[0] - band && x <= r[0] && y >= r[1] && y <= r[1] + r[3]) return 2;
    }
    if (present(sides->bottom)) {
        const float* r = sides->bottom->rect;
        if (y >= r[1] - band && y <= r[1] && x >= r[0] && x <= r[0] + r[2]) return 3;
    }
    return 0;
}

// draggedSide carries a drag from frame to frame. Once it is set the pointer may leave the band
// and the same bar still follows, until the primary button is no longer held. A blocked call
// returns without changing it.
void dockSidesSplitterInput(DockSides* sides, UiContext* ctx) {
    if (!sides || !ctx || panelDragActive() || controlInputBlocked(ctx, 0)) return;
    const ThemeGlobals* theme = contextGlobals(ctx);
    float band = dockGap(theme);
    float px = contextPointerX(ctx), py = contextPointerY(ctx);
    uint32_t side = sides->draggedSide;
    if (!side) {
        side = dockSidesSplitterAt(sides, px, py, band);
        if (!side) return;
        // Set before the press test, so the resize cursor shows on plain hovering as well.
        contextSetPanelCursor(ctx, side == 3 ? CURSOR_RESIZE_V : CURSOR_RESIZE_H);
        if (!(contextPointerPressed(ctx) & 1)) return;
        sides->draggedSide = side;
    } else {
        contextSetControlCursor(ctx, side == 3 ? CURSOR_RESIZE_V : CURSOR_RESIZE_H);
    }
    // The drag is measured from the edges of this area. The layout functions above don't fill it,
    // so it has to be current before this call.
    float AX = sides->area[0], AY = sides->area[1], AW = sides->area[2], AH = sides->area[3];
    float g = band;
    float gL = present(sides->left) ? g : 0, gR = present(sides->right) ? g : 0;
    SideSizes sl = sideSizes(sides->left, theme, true), sr = sideSizes(sides->right, theme, true);
    SideSizes sb = sideSizes(sides->bottom, theme, false);
    float minL = sl.minimum > 0 ? sl.minimum : SIDE_MIN_FALLBACK;
    float minR = sr.minimum > 0 ? sr.minimum : SIDE_MIN_FALLBACK;
    float minB = sb.minimum > 0 ? sb.minimum : SIDE_MIN_FALLBACK;
    float leftNow = sides->left ? sides->left->rect[2] : 0;
    float rightNow = sides->right ? sides->right->rect[2] : 0;
    float avail = AW - gL - gR;
    if (side == 1 && avail > 0) {
        // The limit leaves the other column its present width and the centre its minimum. With 800
        // available and a right column of 200 it is 500. Taking the larger of that and minL keeps
        // the limit from falling below the minimum.
        float limit = maxf(minL, avail - rightNow - CENTRE_MIN);
        // Half the band is taken off so that the middle of the gap stays under the pointer: 352
        // from the left edge with a band of 4 gives 350. The dock's maximum isn't applied here but
        // in the layout.
        sides->leftWidth = barSize(px - AX - band / 2, minL, limit);
    } else if (side == 2 && avail > 0) {
        float limit = maxf(minR, avail - leftNow - CENTRE_MIN);
        sides->rightWidth = barSize(AX + AW - px - band / 2, minR, limit);
    } else if (side == 3 && AH - band > 0) {
        float limit = maxf(minB, AH - band - CENTRE_MIN);
        // Measured upwards from the lower edge, since the row grows as the pointer rises.
        sides->bottomHeight = barSize(AY + AH - py - band / 2, minB, limit);
    }
    // Checked last, so the pointer position in the frame of release still counts.
    if (!(contextButtonsHeld(ctx) & 1)) sides->draggedSide = 0;
}

// Each bar is centred in its gap. A gap of 8 and a bar of 4 give an offset of 2, so a left dock
// ending at 200 has its bar from 202 to 206. While one bar is dragged, the others take the drag
// colour too.
void dockSidesDrawSplitters(DockSides* sides, UiContext* ctx) {
    if (!sides || !ctx) return;
    const ThemeGlobals* theme = contextGlobals(ctx);
    float g = dockGap(theme);
    float sw = theme ? theme->splitter_width : 4;
    float offset = (g - sw) / 2;
    float colour[4] = {0, 0, 0, 1};
    contextPaletteColor(ctx, sides->draggedSide ? "splitter.drag_bg" : "splitter.bg", colour);
    Renderer* r = contextRenderer(ctx);
    // Zeroed so that the entry of an absent dock has no size and the final loop skips it.
    float bars[3][4] = {};
    if (present(sides->left)) {
        const float* d = sides->left->rect;
        float b[4] = {d[0] + d[2] + offset, d[1], sw, d[3]};
        memcpy(bars[0], b, sizeof b);
    }
    if (present(sides->right)) {
        // The gap lies before this dock, so its width is taken off first: a dock at 600 with a gap
        // of 8 and an offset of 2 has its bar at 594.
        const float* d = sides->right->rect;
        float b[4] = {d[0] - g + offset, d[1], sw, d[3]};
        memcpy(bars[1], b, sizeof b);
    }
    if (present(sides->bottom)) {
        const float* d = sides->bottom->rect;
        float b[4] = {d[0], d[1] - g + offset, d[2], sw};
        memcpy(bars[2], b, sizeof b);
    }
    for (const auto& b : bars)
        if (b[2] > 0 && b[3] > 0) rendererFillRect(r, colour, b[0], b[1], b[2], b[3]);
}
