// Transfer curve: the table, its monotone cubic evaluation and the editor.
#include "controls/curve.h"

#include <cmath>
#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace {

constexpr int32_t CURSOR_MOVE = 7;

// NaN fails both comparisons and comes back unchanged.
float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// A table read with a count past the arrays is read only up to them.
int32_t usableCount(const CurveTable* c) { return c->count > CURVE_POINTS_MAX ? CURVE_POINTS_MAX : c->count; }

// Slope of the segment from point k to k + 1, so k may be at most count - 2. A segment without
// width counts as flat instead of dividing by zero.
float secant(const CurveTable* c, int32_t k) {
    float dx = c->x[k + 1] - c->x[k];
    return dx > 0 ? (c->y[k + 1] - c->y[k]) / dx : 0.0f;
}

// Slope of the curve at point k. An end point takes the slope of its single segment; an inner one
// takes the harmonic mean of its two neighbours, which stays below twice the gentler slope and so
// keeps the cubic from overshooting. Slopes 1 and 3 give 2 * 1 * 3 / 4 = 1.5. Needs n of at least
// 2.
float tangent(const CurveTable* c, int32_t n, int32_t k) {
    if (k <= 0) return secant(c, 0);
    if (k >= n - 1) return secant(c, n - 2);
    float a = secant(c, k - 1), b = secant(c, k);
    // A peak, a valley or a flat side gets a level tangent. The test also keeps a + b below from
    // being zero.
    if (a * b <= 0) return 0;
    return 2 * a * b / (a + b);
}

// Closes the gap and zeroes the freed last slot, so unused slots stay zero. Callers check
// interior() first, because the table must keep both of its end points.
void removePoint(CurveTable* c, int32_t i) {
    int32_t n = usableCount(c);
    for (int32_t k = i; k + 1 < n; k++) {
        c->x[k] = c->x[k + 1];
        c->y[k] = c->y[k + 1];
    }
    c->x[n - 1] = c->y[n - 1] = 0;
    c->count = n - 1;
}

// The first and last points pin x to 0 and 1, so they are neither removed nor moved sideways. A
// selection of -1 is not interior either.
bool interior(const CurveTable* c, int32_t i) { return i > 0 && i < c->count - 1; }

}  // namespace

void curveReset(CurveTable* curve) {
    if (!curve) return;
    // Clearing everything also sets point 0 to (0, 0), which leaves just the second point to fill
    // in.
    memset(curve, 0, sizeof(*curve));
    curve->count = 2;
    curve->x[1] = 1;
    curve->y[1] = 1;
}

bool curveIsIdentity(const CurveTable* curve) {
    return curve && curve->count == 2 && curve->x[0] == 0 && curve->y[0] == 0 && curve->x[1] == 1 &&
           curve->y[1] == 1;
}

int32_t curveValidate(CurveTable* curve) {
    if (!curve) return 0;
    int32_t n = curve->count;
    // The range tests come first so that a bad count stops the expression before x[n - 1] is read.
    bool ok = n >= 2 && n <= CURVE_POINTS_MAX && curve->x[0] == 0 && curve->x[n - 1] == 1;
    for (int32_t i = 0; ok && i < n; i++) {
        // Written so that NaN fails every test.
        if (!(curve->y[i] >= 0 && curve->y[i] <= 1)) ok = false;
        // Equal x values are refused too, since a segment needs a width.
        if (i > 0 && !(curve->x[i] > curve->x[i - 1])) ok = false;
    }
    if (ok) return 1;
    curveReset(curve);
    return 0;
}

// Finds the segment holding x and blends its two end values and tangents with the cubic Hermite
// weights. Without a usable table x passes through unchanged, and beyond the ends the end value
// holds. On the identity at x = 0.25 the weighted terms are 0 + 0.140625 + 0.15625 - 0.046875 =
// 0.25.
float curveEval(const CurveTable* curve, float x) {
    if (!curve) return x;
    int32_t n = usableCount(curve);
    if (n < 2) return x;
    if (x <= curve->x[0]) return curve->y[0];
    if (x >= curve->x[n - 1]) return curve->y[n - 1];
    int32_t i = 0;
    while (i < n - 2 && !(curve->x[i] < x && x <= curve->x[i + 1])) i++;
    float h = curve->x[i + 1] - curve->x[i];
    float t = h > 0 ? (x - curve->x[i]) / h : 0;
    // These slopes are per unit of x while t runs 0 to 1 over the segment, hence the factor h
    // beside each of them below.
    float m0 = tangent(curve, n, i), m1 = tangent(curve, n, i + 1);
    float t2 = t * t, t3 = t2 * t;
    float v = (2 * t3 - 3 * t2 + 1) * curve->y[i] + (t3 - 2 * t2 + t) * h * m0 + (3 * t2 - 2 * t3) * curve->y[i + 1] +
              (t3 - t2) * h * m1;
    return clamp01(v);
}

// Input edits the table first, in the order press, drag, release, keys; the result is then drawn
// and the layout advanced by the square. A measuring pass takes no hits or keys and draws nothing,
// but still advances.
int32_t curveEditor(UiContext* ctx, int32_t* selected, CurveTable* curve, float side) {
    if (!ctx || !selected || !curve) return 0;
    int32_t changed = 0;
    // Fewer than two points cannot be edited; more than the arrays hold
    // would be read past them.
    if (curve->count < 2 || curve->count > CURVE_POINTS_MAX) {
        curveReset(curve);
        changed = 1;
    }
    // The caller may have swapped in a shorter table since the last frame; a selection that no
    // longer fits is dropped before it is used as an index.
    if (*selected >= curve->count || *selected < -1) *selected = -1;
    ControlId id = idFromPointer(selected);
    ThemeGlobals* g = ctx->globals;
    float ps = g ? g->curve_point_size : 8;
    float S = side;
    float cx = contextCursorX(ctx), cy = contextCursorY(ctx);
    float px = ctx->pointerX, py = ctx->pointerY;
    float fx = S > 0 ? clamp01((px - cx) / S) : 0;
    // Screen y grows downwards and curve y upwards, hence the flip: 25 pixels below the top of a
    // 100 pixel square is 0.75.
    float fy = S > 0 ? clamp01(1 - (py - cy) / S) : 0;
    // One pixel in table units, 0.005 for a side of 200. Inserting and dragging keep this distance
    // between neighbours so that x stays strictly increasing.
    float minGap = S > 0 ? 1 / S : 1;
    bool pressed = (ctx->pressed & 1u) != 0;
    // True from the second frame of a drag on. Hover is then skipped, so points passed on the way
    // do not light up.
    bool heldBefore = ctx->activeId == id && !pressed;
    // The hit area reaches half a point beyond the square, so points lying on its border can be
    // grabbed over their full size.
    int32_t over = ctx->measuring ? 0 : controlHit(ctx, id, cx - ps / 2, cy - ps / 2, S + ps, S + ps);

    int32_t hovered = -1;
    if (over && !heldBefore) {
        float best = 0;
        for (int32_t k = 0; k < curve->count; k++) {
            float dx = cx + curve->x[k] * S - px, dy = cy + (1 - curve->y[k]) * S - py;
            float d = sqrtf(dx * dx + dy * dy);
            // The nearest point within one point size wins; at equal distance the later one does.
            if (d <= ps && (hovered < 0 || d <= best)) {
                hovered = k;
                best = d;
            }
        }
    }

    if (over && pressed) {
        focusSet(ctx, id);
        *selected = hovered;
        // A press on empty space inserts a point. The search stays within 1 to count - 1, so the
        // new point lands between two existing ones and the ends keep their places.
        if (hovered < 0 && curve->count < CURVE_POINTS_MAX) {
            int32_t i = 1;
            while (i < curve->count - 1 && curve->x[i] < fx) i++;
            if (fx - curve->x[i - 1] >= minGap && curve->x[i] - fx >= minGap) {
                // Copies from the end down so that no point is overwritten before it has moved.
                for (int32_t k = curve->count; k > i; k--) {
                    curve->x[k] = curve->x[k - 1];
                    curve->y[k] = curve->y[k - 1];
                }
                curve->x[i] = fx;
                curve->y[i] = fy;
                curve->count++;
                *selected = i;
                changed = 1;
            }
        }
    }

    bool active = ctx->activeId == id;
    int32_t sel = *selected;
    if (active && sel >= 0 && (ctx->buttons & 1u)) {
        ctx->dragInProgress = 1;
        float nx = curve->x[sel];
        if (interior(curve, sel)) {
            // With neighbours at 0.2 and 0.6 and a side of 100, x may run from 0.21 to 0.59. End
            // points skip this and move only up and down.
            float lo = curve->x[sel - 1] + minGap, hi = curve->x[sel + 1] - minGap;
            nx = fx < lo ? lo : (fx < hi ? fx : hi);
        }
        if (nx != curve->x[sel] || fy != curve->y[sel]) {
            curve->x[sel] = nx;
            curve->y[sel] = fy;
            changed = 1;
        }
    }

    bool outside = px < cx - ps || px >= cx + S + ps || py < cy - ps || py >= cy + S + ps;
    // A point dragged well outside is only marked. It leaves the table on release, so dragging it
    // back in time keeps it.
    bool mark = active && interior(curve, sel) && outside;
    if (active && (ctx->released & 1u)) {
        ctx->activeId = 0;
        active = false;
        if (mark) {
            removePoint(curve, sel);
            *selected = -1;
            changed = 1;
        }
        mark = false;
    }

    // Keys wait until the drag is over, so the point being held cannot be deleted under the
    // pointer.
    if (!ctx->measuring && focusIs(ctx, id) && !active && interior(curve, *selected) &&
        (contextKeyPressed(ctx, KEY_DELETE) || contextKeyPressed(ctx, KEY_BACKSPACE))) {
        removePoint(curve, *selected);
        *selected = -1;
        changed = 1;
    }

    if (!ctx->measuring) {
        Renderer* r = ctx->renderer;
        if (hovered >= 0 || active) contextSetCursorShape(ctx, CURSOR_MOVE);
        // Drawing uses a copy from which a marked point is already gone, while the real table
        // keeps it until release.
        CurveTable shown = *curve;
        if (mark) removePoint(&shown, *selected);
        float bw = g ? g->border_width : 1;
        float bg[4], grid[4], line[4], point[4], pointActive[4], border[4];
        controlColor(ctx, "curve.bg", bg);
        controlColor(ctx, "curve.grid", grid);
        controlColor(ctx, "curve.line", line);
        controlColor(ctx, "curve.point", point);
        controlColor(ctx, "curve.point_active", pointActive);
        controlColor(ctx, "curve.border", border);
        rendererFillRect(r, bg, cx, cy, S, S);
        for (int32_t q = 1; q <= 3; q++) {
            float o = S * (float)q / 4;
            rendererLine(r, grid, cx + o, cy, cx + o, cy + S, bw);
            rendererLine(r, grid, cx, cy + o, cx + S, cy + o, bw);
        }
        rendererLine(r, grid, cx, cy + S, cx + S, cy, bw);
        // One line segment for every two pixels of width: a side of 200 gives 100.
        int32_t segments = (int32_t)floorf(S / 2);
        if (segments > 0) {
            float lx = cx, ly = cy + (1 - curveEval(&shown, 0)) * S;
            for (int32_t k = 1; k <= segments; k++) {
                float t = (float)k / (float)segments;
                float nx = cx + t * S, ny = cy + (1 - curveEval(&shown, t)) * S;
                rendererLine(r, line, lx, ly, nx, ny, bw);
                lx = nx;
                ly = ny;
            }
        }
        bool focused = focusIs(ctx, id) != 0;
        for (int32_t k = 0; k < shown.count; k++) {
            // Indices after a marked point have shifted in the copy, so the selection is compared
            // only when nothing is marked.
            bool hot = k == hovered || (!mark && k == *selected && focused);
            float sx = cx + shown.x[k] * S, sy = cy + (1 - shown.y[k]) * S;
            rendererFillRect(r, hot ? pointActive : point, sx - ps / 2, sy - ps / 2, ps, ps);
        }
        rendererStrokeRect(r, border, cx, cy, S, S);
    }
    controlAdvance(ctx, S, S);
    return changed;
}
