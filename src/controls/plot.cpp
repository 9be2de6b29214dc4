// Plot chart: ranges and ticks, grid, markers, cursor input, reference
// lines, monotone cubic series with fill, and the cursor readout.
#include "controls/plot.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

constexpr uint32_t FNV_PRIME = 16777619u;
constexpr uint32_t FNV_BASIS = 2166136261u;
constexpr float CLIP_GROW = 8.0f;
constexpr float OFFSCREEN_X = -1000.0f;
constexpr float DOT_RADIUS = 3.5f;
constexpr float LINE_WIDTH = 2.0f;
constexpr float REF_WIDTH = 1.5f;
constexpr float DASH_ON = 6.0f, DASH_PERIOD = 10.0f;
constexpr float CURSOR_WIDTH = 1.5f;

// Metrics fall back to the given number when the context has no theme globals, so the plot still
// draws without a theme.
float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

// Halves go away from zero on both sides: 2.5 gives 3 and -2.5 gives -3, so cursor snapping is
// symmetric around zero.
double roundAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

bool nearWhole(double v) { return std::fabs(v - std::round(v)) < 0.001; }

// Measures and draws the axis text at the theme's caption scale. Without a font every width and
// the line height are 0 and draw does nothing, so the layout sums in plotChart still work and only
// the text is absent.
struct Caption {
    UiContext* ctx;
    FontView view;
    float zoom, lineH;
    float colour[4];
    explicit Caption(UiContext* c) : ctx(c), zoom(1), lineH(0) {
        float s = metric(c, &ThemeGlobals::caption_scale, 0.85f);
        // Written as a negated test so that a NaN scale is replaced too, not just zero or a
        // negative one.
        if (!(s > 0)) s = 1;
        if (c->font) {
            zoom = fontViewAt(c->font, &view, s);
            lineH = fontLineHeight(c->font) * s;
        }
        controlColor(c, "chart.axis_text", colour);
    }
    float width(const char* t) { return ctx->font ? textWidth(ctx->font, &view, t, nullptr, zoom) : 0; }
    void draw(const char* t, float x, float y) {
        if (ctx->font && ctx->renderer) textDraw(ctx->renderer, ctx->font, &view, t, nullptr, colour, x, y, zoom);
    }
};

void glowDot(UiContext* ctx, float x, float y) {
    float c[4];
    controlColor(ctx, "chart.glow", c);
    ShapeEffect e;
    memset(&e, 0, sizeof e);
    // The effect holds a pointer to c, so it has to be submitted before c is reloaded with the
    // point colour below.
    e.colour = c;
    e.blur = 6;
    e.kind = SHAPE_CIRCLE;
    e.glow = 1;
    e.geometry[0] = x;
    e.geometry[1] = y;
    e.geometry[2] = 5;
    rendererEffect(ctx->renderer, &e);
    controlColor(ctx, "chart.point", c);
    rendererFillCircle(ctx->renderer, c, x, y, 4);
}

// Where the series are mapped to the screen.
struct Frame {
    float left, top, width, height;
    float xMin, xMax, yMin, yMax;
    // Both mappings divide by the range, so xMax must differ from xMin and yMax from yMin;
    // plotRanges prepares the values for that.
    float sx(float x) const { return left + (x - xMin) / (xMax - xMin) * width; }
    // Screen y grows downward, so the fraction is flipped. With top 10, height 100 and a range of
    // 0 to 4, y = 3 lands at 10 + 0.25 * 100 = 35.
    float sy(float y) const { return top + (1 - (y - yMin) / (yMax - yMin)) * height; }
};

// What the series pass finds for the cursor and the last point.
struct Readout {
    // In screen pixels, set by plotChart before the series pass; the other fields start at zero
    // and are filled while drawing.
    float cursorX;
    bool crossed;
    float crossY;
    bool anyPoint;
    float lastX, lastY;
};

// One run of screen points drawn as a monotone cubic.
void drawRun(UiContext* ctx, const PlotData* d, const Frame& f, const float* xs, const float* ys, int32_t n,
             int32_t kind, bool fillIt, bool readCursor, float* dashRun, Readout* out) {
    Renderer* r = ctx->renderer;
    // A lone point has no segment to draw. The caller still records it as the last point.
    if (n < 2) return;
    float slopes[PLOT_RUN_MAX], tangents[PLOT_RUN_MAX];
    for (int32_t i = 0; i + 1 < n; i++) {
        float dx = xs[i + 1] - xs[i];
        // Two points at the same x get slope 0 instead of a division by zero.
        slopes[i] = dx != 0 ? (ys[i + 1] - ys[i]) / dx : 0;
    }
    tangents[0] = slopes[0];
    tangents[n - 1] = slopes[n - 2];
    for (int32_t i = 1; i + 1 < n; i++) {
        float s0 = slopes[i - 1], s1 = slopes[i];
        // At a peak, a valley or a flat stretch the tangent is zero. This keeps the curve from
        // overshooting the data between two points.
        if (s0 == 0 || s1 == 0 || (s0 < 0) != (s1 < 0)) {
            tangents[i] = 0;
        } else {
            float h0 = xs[i] - xs[i - 1], h1 = xs[i + 1] - xs[i];
            // A weighted harmonic mean of the two slopes, which leans toward the flatter one. With
            // equal spacing and slopes 1 and 3 it gives 6 / (3 + 1) = 1.5, where a plain average
            // would give 2.
            tangents[i] = 3 * (h0 + h1) / ((2 * h1 + h0) / s0 + (h1 + 2 * h0) / s1);
        }
    }
    float line[4], fillTop[4], fillBottom[4];
    controlColor(ctx, kind == PLOT_DASHED ? "chart.trend" : "chart.line", line);
    controlColor(ctx, "chart.fill_top", fillTop);
    controlColor(ctx, "chart.fill_bottom", fillBottom);
    float bottom = f.top + f.height;
    for (int32_t i = 0; i + 1 < n; i++) {
        float x0 = xs[i], y0 = ys[i], x1 = xs[i + 1], y1 = ys[i + 1];
        float h = x1 - x0;
        // One straight piece for about every 3 pixels across: 30 pixels take 10 pieces, and 90
        // would take 30 but stop at the cap of 24. The lower bound of 1 keeps t from dividing by
        // zero.
        int32_t segs = (int32_t)std::ceil(std::fabs(h) / 3);
        segs = segs < 1 ? 1 : (segs > PLOT_SUBSEGMENTS_MAX ? PLOT_SUBSEGMENTS_MAX : segs);
        float px = x0, py = y0;
        for (int32_t k = 1; k <= segs; k++) {
            float t = (float)k / (float)segs, t2 = t * t, t3 = t2 * t;
            float qx = x0 + h * t;
            // Cubic Hermite form. The tangents are slopes per pixel of x, so they are multiplied
            // by h to match t, which runs from 0 to 1 over the segment.
            float qy = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * h * tangents[i] + (-2 * t3 + 3 * t2) * y1 +
                       (t3 - t2) * h * tangents[i + 1];
            if (fillIt) {
                // Corners run previous point, new point, then the two below them on the plot's
                // bottom edge. The colours in cols must keep the same order.
                float pts[8] = {px, py, qx, qy, qx, bottom, px, bottom};
                float cols[16];
                for (int c = 0; c < 2; c++) {
                    float yy = c == 0 ? py : qy;
                    // The blend follows the height within the whole plot, not within the curve: a
                    // point halfway up gets an even mix of the two colours, and only a point at
                    // the top gets the full top colour.
                    float a = f.height > 0 ? (bottom - yy) / f.height : 0;
                    a = a < 0 ? 0 : (a > 1 ? 1 : a);
                    for (int j = 0; j < 4; j++) cols[c * 4 + j] = fillBottom[j] + (fillTop[j] - fillBottom[j]) * a;
                }
                memcpy(cols + 8, fillBottom, sizeof fillBottom);
                memcpy(cols + 12, fillBottom, sizeof fillBottom);
                rendererQuadColors(r, pts, cols);
            }
            float len = std::hypot(qx - px, qy - py);
            if (kind == PLOT_DASHED) {
                // Each piece is drawn whole or not at all, judged by the distance at its start: 14
                // pixels in leaves 4 and is drawn, 17 leaves 7 and is skipped. The distance lives
                // with the caller, so the pattern carries on after a gap in the series.
                if (std::fmod(*dashRun, DASH_PERIOD) < DASH_ON) rendererLine(r, line, px, py, qx, qy, LINE_WIDTH);
            } else {
                rendererLine(r, line, px, py, qx, qy, LINE_WIDTH);
            }
            *dashRun += len;
            // The first piece that spans the cursor wins. The height is interpolated on the
            // straight piece just drawn, so the dot sits on the visible line, and qx > px keeps
            // the division valid.
            if (readCursor && !out->crossed && out->cursorX >= px && out->cursorX <= qx && qx > px) {
                out->crossed = true;
                out->crossY = py + (qy - py) * (out->cursorX - px) / (qx - px);
            }
            px = qx;
            py = qy;
        }
    }
    (void)d;
}

// Maps each series to screen points, collects them in runs and flushes a run at a NaN, at a full
// buffer and at the end. Later series are drawn over earlier ones.
void drawSeries(UiContext* ctx, const PlotData* d, const Frame& f, Readout* out) {
    float runX[PLOT_RUN_MAX], runY[PLOT_RUN_MAX];
    bool fillDone = false, cursorDone = false;
    float dot[4];
    controlColor(ctx, "chart.point", dot);
    for (int32_t s = 0; s < d->seriesCount; s++) {
        const PlotSeries& S = d->series[s];
        if (!S.xs || !S.ys || S.count < 1) continue;
        int32_t k = plotDecimation(S.count);
        bool solid = S.kind == PLOT_SOLID;
        // Only the first usable solid series is filled, so gradients do not stack. The flag is
        // fixed for the series here, and all its runs are filled.
        bool fillIt = d->fill && solid && !fillDone;
        bool readCursor = solid && !cursorDone;
        float first = f.sx(S.xs[0]), lastX = f.sx(S.xs[S.count - 1]);
        // The cursor is read from the first solid series whose ends enclose it; one that does not
        // reach it leaves the job to the next. Testing only the first and last x relies on points
        // sorted by x.
        if (readCursor && !(out->cursorX >= fminf(first, lastX) && out->cursorX <= fmaxf(first, lastX)))
            readCursor = false;
        if (fillIt) fillDone = true;
        if (readCursor) cursorDone = true;
        int32_t n = 0;
        float dashRun = 0;
        auto flush = [&]() {
            if (S.kind == PLOT_DOTS) {
                for (int32_t i = 0; i < n; i++) rendererFillCircle(ctx->renderer, dot, runX[i], runY[i], DOT_RADIUS);
            } else {
                drawRun(ctx, d, f, runX, runY, n, S.kind, fillIt, readCursor, &dashRun, out);
            }
            if (n > 0) {
                // Each flushed run overwrites this, dots included, so the values left at the end
                // belong to the last point drawn in the last series that had one.
                out->anyPoint = true;
                out->lastX = runX[n - 1];
                out->lastY = runY[n - 1];
            }
        };
        for (int32_t i = 0; i < S.count; i += k) {
            float y = S.ys[i];
            if (std::isnan(y)) {
                flush();
                n = 0;
                continue;
            }
            runX[n] = f.sx(S.xs[i]);
            runY[n] = f.sy(y);
            n++;
            // Keeps the stack buffers in bounds. The stride yields at most PLOT_RUN_MAX points, so
            // this can only trigger on the final one and does not cut a line in two; the flush
            // after the loop then finds n = 0 and does nothing.
            if (n == PLOT_RUN_MAX) {
                flush();
                n = 0;
            }
        }
        flush();
    }
}

}  // namespace

int32_t plotDecimation(int32_t count) {
    if (count <= PLOT_RUN_MAX) return 1;
    // Division rounded up, so the points kept never exceed PLOT_RUN_MAX: 513 points give 2 and
    // 1025 give 3. The sum is taken in 64 bits because a count near the int32 limit would
    // overflow.
    return (int32_t)(((int64_t)count + PLOT_RUN_MAX - 1) / PLOT_RUN_MAX);
}

// Takes the smallest of 1, 2, 2.5, 5 or 10 times a power of ten that is not below the raw step. A
// range of 0 to 90 in 4 intervals has a raw step of 22.5, which is 2.25 tens, so the result is 25.
float plotTickStep(float yMin, float yMax, int32_t ticks, int32_t* decimals) {
    int32_t n = ticks < 2 ? 4 : ticks;
    double raw = ((double)yMax - yMin) / n;
    // Stays 1 when the range is empty, reversed or not finite, where the logarithm would be
    // useless.
    double P = 1;
    if (raw > 0 && std::isfinite(raw)) {
        double m = std::pow(10.0, std::floor(std::log10(raw)));
        if (m * 10 <= raw) m *= 10;  // log10 rounding at exact powers
        if (m > raw) m /= 10;
        const double steps[] = {1, 2, 2.5, 5};
        // Used when the raw step is more than 5 times the power of ten: 7 becomes 10.
        P = 10 * m;
        // The small tolerance keeps a ratio that should equal a step, but came out a hair above
        // it, from jumping to the next one.
        for (double s : steps)
            if (s >= raw / m - 1e-9) {
                P = s * m;
                break;
            }
    }
    if (decimals) {
        // The fewest decimals that show the step exactly: 25 needs none, 2.5 needs one and 0.25
        // needs two.
        if (nearWhole(P)) *decimals = 0;
        else if (nearWhole(10 * P)) *decimals = 1;
        else if (nearWhole(100 * P)) *decimals = 2;
        else if (nearWhole(1000 * P)) *decimals = 3;
        else *decimals = 4;
    }
    return (float)P;
}

void plotRanges(const PlotData* d, float* xMin, float* xMax, float* yMin, float* yMax, float* tickStep,
                int32_t* decimals) {
    float ax = 0, bx = 0, ay = 0, by = 0;
    bool any = false;
    for (int32_t s = 0; s < d->seriesCount; s++) {
        const PlotSeries& S = d->series[s];
        if (!S.xs || !S.ys) continue;
        for (int32_t i = 0; i < S.count; i++) {
            float x = S.xs[i], y = S.ys[i];
            if (std::isnan(y) || !std::isfinite(x) || !std::isfinite(y)) continue;
            // The first finite point seeds both ranges; starting from the zeros would wrongly pull
            // 0 into them.
            if (!any) {
                ax = bx = x;
                ay = by = y;
                any = true;
            }
            ax = fminf(ax, x);
            bx = fmaxf(bx, x);
            ay = fminf(ay, y);
            by = fmaxf(by, y);
        }
    }
    // Reference lines stretch the y range so that they are visible, but say nothing about x. If
    // they are the only data, x stays at 0 and becomes 0 to 1 below.
    for (int32_t i = 0; d->refLines && i < d->refLineCount; i++) {
        float y = d->refLines[i];
        if (!std::isfinite(y)) continue;
        if (!any) {
            ay = by = y;
            any = true;
        }
        ay = fminf(ay, y);
        by = fmaxf(by, y);
    }
    if (d->xMax > d->xMin) {
        ax = d->xMin;
        bx = d->xMax;
    } else if (bx - ax < 1e-6f) {
        // A single x value would otherwise make the mapping divide by zero; x = 5 alone gives 5 to
        // 6.
        bx = ax + 1;
    }
    bool autoY = !(d->yMin < d->yMax);
    if (!autoY) {
        ay = d->yMin;
        by = d->yMax;
    } else {
        // Only the lower end moves: 3 to 8 becomes 0 to 8, while wholly negative data is left
        // alone.
        if (d->includeZero && ay > 0) ay = 0;
        // Flat data gets room on both sides, so a constant 5 is drawn mid-height between 4 and 6.
        if (by - ay < 1e-6f) {
            ay -= 1;
            by += 1;
        }
    }
    float P = plotTickStep(ay, by, d->yTicks, decimals);
    if (autoY) {
        // Done after the step is known, so both ends fall on ticks: data from 3 to 8 with step 2
        // becomes 2 to 8. A range given by the caller is kept as it is.
        ay = (float)(P * std::floor(ay / P));
        by = (float)(P * std::ceil(by / P));
    }
    *xMin = ax;
    *xMax = bx;
    *yMin = ay;
    *yMax = by;
    *tickStep = P;
}

void plotChart(UiContext* ctx, const PlotData* d) {
    if (!ctx || !d || !d->series || d->seriesCount < 1) return;
    float gap = ctx->globals ? ctx->globals->spacing[1] : 4.0f;
    if (ctx->measuring || !ctx->renderer) {
        // The measure pass reserves the same size as the drawing pass and handles no input, so the
        // cursor is not moved twice in a frame.
        layoutAdvance(ctx, d->width, d->height, gap);
        return;
    }
    Renderer* r = ctx->renderer;
    float R[4] = {contextCursorX(ctx), contextCursorY(ctx), d->width, d->height};
    SkinDrawParams sp;
    memset(&sp, 0, sizeof sp);
    sp.x = R[0];
    sp.y = R[1];
    sp.w = R[2];
    sp.h = R[3];
    float c[4];
    if (!(R[2] > 0 && R[3] > 0 && contextSkinDraw(ctx, "chart", &sp))) {
        controlColor(ctx, "chart.bg", c);
        rendererFillRoundRect(r, c, R[0], R[1], R[2], R[3], metric(ctx, &ThemeGlobals::rounding, 4));
    }
    rendererClipPush(r, R[0], R[1], R[2], R[3]);
    Frame f;
    float P;
    int32_t decimals = 0;
    plotRanges(d, &f.xMin, &f.xMax, &f.yMin, &f.yMax, &P, &decimals);
    Caption cap(ctx);
    char label[48];
    // First multiple of the step inside the range; a caller's range of 1 to 9 with step 2 starts
    // its ticks at 2.
    double firstTick = P * std::ceil(f.yMin / P);
    // Repeated adding of P drifts a little, and this slack keeps the top tick from being lost to
    // it.
    double lastTick = f.yMax + 0.001 * P;
    float widest = 0;
    // Labels are measured in a pass of their own because the left edge of the plot, and so every x
    // position, depends on the widest one.
    for (double v = firstTick; v <= lastTick; v += P) {
        snprintf(label, sizeof label, "%.*f", (int)decimals, v);
        widest = fmaxf(widest, cap.width(label));
    }
    f.left = R[0] + widest + 12;
    f.width = R[2] - (widest + 12) - 12;
    // Tick labels are centred on their lines, so half a line of text is kept free above the top
    // tick. The bottom margin grows to a full line only when there are markers.
    f.top = R[1] + cap.lineH / 2 + 6;
    f.height = R[3] - (cap.lineH / 2 + 6) - (d->markers && d->markerCount > 0 ? cap.lineH + 10 : 8);
    float border = metric(ctx, &ThemeGlobals::border_width, 1);
    controlColor(ctx, "chart.grid", c);
    for (double v = firstTick; v <= lastTick; v += P) {
        float y = f.sy((float)v);
        if (f.width > 0 && border > 0) rendererFillRect(r, c, f.left, y, f.width, border);
        snprintf(label, sizeof label, "%.*f", (int)decimals, v);
        cap.draw(label, f.left - 6 - cap.width(label), y - cap.lineH / 2);
    }
    for (int32_t i = 0; d->markers && i < d->markerCount; i++) {
        const char* t = d->markers[i].label ? d->markers[i].label : "";
        float w = cap.width(t);
        float x = f.sx(d->markers[i].x) - w / 2;
        // The right limit is applied first and the left one last, so a label too wide for the plot
        // starts at the left edge.
        x = fminf(x, f.left + f.width - 2 - w);
        x = fmaxf(x, f.left + 2);
        cap.draw(t, x, f.top + f.height + 6);
    }
    if (d->cursor) {
        uint32_t parent = ctx->idCount > 0 ? ctx->idStack[ctx->idCount - 1] : FNV_BASIS;
        // The id depends only on the parent scope, so two plots with cursors under the same parent
        // would share it; give each its own scope.
        ControlId id = (parent ^ PLOT_ID_TAG) * FNV_PRIME;
        controlHitEx(ctx, id, R, R, 0, 0);
        // A new press drops any owner left from an earlier drag, so the direction is decided
        // afresh.
        if (ctx->pressed & 1u) ctx->touchDragOwner = 0;
        bool active = ctx->activeId == id, down = (ctx->buttons & 1u) != 0;
        bool place = false;
        if (active && ctx->pointerKind == 3) {
            bool owner = ctx->touchDragOwner == id;
            if (down && !owner && ctx->movedPastSlop) {
                int32_t dx = (int32_t)ctx->pointerX - ctx->pressX, dy = (int32_t)ctx->pointerY - ctx->pressY;
                // Direction is judged once the pointer has left the slop, and a tie goes to the
                // plot: 12 across and 5 down moves the cursor.
                if (abs(dx) >= abs(dy)) {
                    ctx->touchDragOwner = id;
                    owner = true;
                } else {
                    // More vertical than horizontal: the page scrolls.
                    ctx->activeId = 0;
                    active = false;
                }
            }
            // A tap places the cursor on release, and only if the pointer stayed within the slop.
            // Placing it on press would move it at the start of every page scroll.
            if (active && (ctx->released & 1u) && !owner && !ctx->movedPastSlop) place = true;
            if (active && down && owner) place = true;
        } else if (active && down) {
            place = true;
        }
        if (place && f.width > 0) {
            ctx->dragInProgress = 1;
            // The inverse of Frame::sx. Snapping comes before the clamp, so the range wins: with
            // snap 0.5, 2.3 becomes 2.5, but a range ending at 2.4 holds it at 2.4.
            float x = f.xMin + (ctx->pointerX - f.left) / f.width * (f.xMax - f.xMin);
            if (d->cursorSnap > 0) x = (float)(d->cursorSnap * roundAway(x / d->cursorSnap));
            d->cursor->x = x < f.xMin ? f.xMin : (x > f.xMax ? f.xMax : x);
            d->cursor->active = 1;
        }
        if ((ctx->released & 1u) && ctx->activeId == id) ctx->activeId = 0;
    }
    Readout out = {};
    // Read after the input above, so a cursor placed in this frame is drawn in this frame.
    bool cursorOn = d->cursor && d->cursor->active;
    out.cursorX = cursorOn ? f.left + (d->cursor->x - f.xMin) * f.width / (f.xMax - f.xMin) : OFFSCREEN_X;
    // Slightly larger than the plot area, so lines and dots on its border are not cut in half.
    rendererClipPush(r, f.left - CLIP_GROW, f.top - CLIP_GROW, f.width + 2 * CLIP_GROW, f.height + 2 * CLIP_GROW);
    // This colour also serves the cursor bar further down, so c must not be reloaded in between.
    controlColor(ctx, "chart.trend", c);
    for (int32_t i = 0; d->refLines && i < d->refLineCount; i++) {
        float y = f.sy(d->refLines[i]);
        for (float x = 0; x < f.width; x += DASH_PERIOD)
            rendererLine(r, c, f.left + x, y, f.left + fminf(x + DASH_ON, f.width), y, REF_WIDTH);
    }
    drawSeries(ctx, d, f, &out);
    // The cursor takes the place of the last-point dot, even when it crosses no series.
    if (cursorOn && f.height > 0) {
        rendererFillRect(r, c, out.cursorX - CURSOR_WIDTH / 2, f.top, CURSOR_WIDTH, f.height);
        if (out.crossed) glowDot(ctx, out.cursorX, out.crossY);
    } else if (d->showLast && out.anyPoint) {
        glowDot(ctx, out.lastX, out.lastY);
    }
    // Two pops for the two pushes, the plot area first and then the whole panel.
    rendererClipPop(r);
    rendererClipPop(r);
    layoutAdvance(ctx, d->width, d->height, gap);
}
