// Line chart, scatter chart and their axis labels.
#include "controls/chart.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Draws line and scatter charts from the caller's arrays in a single call, with no input handling
// and no kept state. A chart takes its rectangle at the layout cursor; frameBegin paints the
// background and grid and pushes a clip, chartRange gives the value range, and the marks and
// captions are then mapped into the rectangle. frameBegin returns true only with the clip pushed,
// so the pop must stay inside that branch. The layout step stays outside it, so the measure pass
// reserves the same space. A chart with no points or a missing array draws nothing and takes no
// space.
constexpr float LINE_WIDTH = 2.0f;
constexpr float GLOW_WIDTH = 7.0f;
constexpr float TREND_WIDTH = 1.5f;
constexpr float POINT_RADIUS = 3.0f;
constexpr float HIGHLIGHT_RADIUS = 4.0f;
constexpr float HIGHLIGHT_GLOW_RADIUS = 5.0f;
constexpr float HIGHLIGHT_GLOW_BLUR = 6.0f;
constexpr float MARGIN_FRACTION = 0.08f;
constexpr float SCATTER_INSET = 8.0f;

float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

// A scale that is not positive falls back to 1, which keeps captions at the font's own size.
float captionScale(UiContext* ctx) {
    float s = metric(ctx, &ThemeGlobals::caption_scale, 0.85f);
    return s > 0 ? s : 1;
}

float captionLineHeight(UiContext* ctx) { return ctx->font ? fontLineHeight(ctx->font) * captionScale(ctx) : 0; }

void caption(UiContext* ctx, const char* text, float x, float y) {
    if (!ctx->font || !text) return;
    float c[4];
    controlColor(ctx, "chart.axis_text", c);
    FontView view;
    float z = fontViewAt(ctx->font, &view, captionScale(ctx));
    textDraw(ctx->renderer, ctx->font, &view, text, nullptr, c, x, y, z);
}

// Uses the same view and scale as caption, so the width matches what is drawn; the right-aligned
// labels depend on that.
float captionWidth(UiContext* ctx, const char* text) {
    if (!ctx->font || !text) return 0;
    FontView view;
    float z = fontViewAt(ctx->font, &view, captionScale(ctx));
    return textWidth(ctx->font, &view, text, nullptr, z);
}

// Skin or rounded fill, the clip and the grid; false in the measure pass.
bool frameBegin(UiContext* ctx, const float R[4], int32_t gridLines) {
    if (ctx->measuring || !ctx->renderer) return false;
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = R[0];
    p.y = R[1];
    p.w = R[2];
    p.h = R[3];
    float c[4];
    // An empty rectangle never reaches the skin and goes to the plain fill instead.
    if (!(R[2] > 0 && R[3] > 0 && contextSkinDraw(ctx, "chart", &p))) {
        controlColor(ctx, "chart.bg", c);
        rendererFillRoundRect(ctx->renderer, c, R[0], R[1], R[2], R[3], metric(ctx, &ThemeGlobals::rounding, 4));
    }
    rendererClipPush(ctx->renderer, R[0], R[1], R[2], R[3]);
    float border = metric(ctx, &ThemeGlobals::border_width, 1);
    if (R[2] > 0 && border > 0) {
        controlColor(ctx, "chart.grid", c);
        // Dividing by gridLines + 1 spaces the lines evenly and puts none on the edges: 3 lines in
        // a height of 200 fall at 50, 100 and 150. Zero or fewer draws none.
        for (int32_t i = 1; i <= gridLines; i++)
            rendererFillRect(ctx->renderer, c, R[0], R[1] + R[3] * (float)i / (float)(gridLines + 1), R[2], border);
    }
    return true;
}

// The glow goes first so the solid dot lies over it. e.colour points at c, so c may take the point
// colour only after the effect has been drawn.
void highlightDot(UiContext* ctx, float x, float y) {
    float c[4];
    controlColor(ctx, "chart.glow", c);
    ShapeEffect e;
    memset(&e, 0, sizeof e);
    e.colour = c;
    e.blur = HIGHLIGHT_GLOW_BLUR;
    e.kind = SHAPE_CIRCLE;
    e.glow = 1;
    e.geometry[0] = x;
    e.geometry[1] = y;
    e.geometry[2] = HIGHLIGHT_GLOW_RADIUS;
    rendererEffect(ctx->renderer, &e);
    controlColor(ctx, "chart.point", c);
    rendererFillCircle(ctx->renderer, c, x, y, HIGHLIGHT_RADIUS);
}

float gapOf(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[1] : 4.0f; }

}  // namespace

// A given range wins only when its low end is below its high end; equal or reversed limits, such
// as 0 and 0, ask for a range taken from the data.
void chartRange(const float* values, int32_t count, float givenLo, float givenHi, float* lo, float* hi) {
    if (givenLo < givenHi) {
        *lo = givenLo;
        *hi = givenHi;
        return;
    }
    float a = 0, b = 0;
    bool any = false;
    for (int32_t i = 0; values && i < count; i++) {
        float v = values[i];
        // NaN and infinite values are left out, since one of them would spoil the scale for all
        // the others.
        if (!std::isfinite(v)) continue;
        if (!any || v < a) a = v;
        if (!any || v > b) b = v;
        any = true;
    }
    // Flat data is widened so the mapping does not divide by zero and the line sits mid-height:
    // all values at 5 give 4 to 6. With no finite value the range is -1 to 1.
    if (b - a < CHART_SPAN_MIN) {
        a -= 1;
        b += 1;
    }
    *lo = a;
    *hi = b;
}

void chartAxisLabels(UiContext* ctx, const float R[4], float min, float max, float margin) {
    if (!ctx || !R || ctx->measuring || !ctx->renderer) return;
    char text[32];
    // Four significant digits keep the text short whatever the size of the value: 12345.6 prints
    // as 1.235e+04.
    snprintf(text, sizeof text, "%.4g", (double)max);
    caption(ctx, text, R[0] + CHART_LABEL_INSET, R[1] + 3);
    snprintf(text, sizeof text, "%.4g", (double)min);
    caption(ctx, text, R[0] + CHART_LABEL_INSET, R[1] + R[3] - margin - captionLineHeight(ctx) - 2);
}

// The bottom margin grows to fit a caption row when there are x labels. Without them, a height of
// 200 gives 16 above and below and a plot height of 168.
void lineChartPlotArea(UiContext* ctx, const LineChartData* d, float* top, float* height) {
    float t = MARGIN_FRACTION * d->height;
    float b = d->xLabels && d->xLabelCount > 0 ? captionLineHeight(ctx) + 6 : MARGIN_FRACTION * d->height;
    *top = t;
    *height = d->height - t - b;
}

void lineChart(UiContext* ctx, const LineChartData* d) {
    if (!ctx || !d || d->count < 1 || !d->values) return;
    float R[4] = {contextCursorX(ctx), contextCursorY(ctx), d->width, d->height};
    if (frameBegin(ctx, R, d->gridLines)) {
        Renderer* r = ctx->renderer;
        float lo, hi;
        chartRange(d->values, d->count, d->min, d->max, &lo, &hi);
        float top, ph;
        lineChartPlotArea(ctx, d, &top, &ph);
        float bottomMargin = d->height - top - ph;
        // A single point has no spacing to divide by, so it lands on the left edge.
        float dx = d->count > 1 ? d->width / (float)(d->count - 1) : 0;
        auto X = [&](int32_t i) { return R[0] + (float)i * dx; };
        // Screen y grows downwards, so the fraction is turned over: hi maps to the top of the plot
        // area and lo to its bottom. With lo = 0, hi = 10, top = 16 and ph = 168, a value of 5
        // lands 100 below the chart's top.
        auto Y = [&](float v) { return R[1] + top + (1 - (v - lo) / (hi - lo)) * ph; };
        float line[4], glow[4], fillTop[4], fillBottom[4], point[4];
        controlColor(ctx, "chart.line", line);
        controlColor(ctx, "chart.glow", glow);
        controlColor(ctx, "chart.fill_top", fillTop);
        controlColor(ctx, "chart.fill_bottom", fillBottom);
        controlColor(ctx, "chart.point", point);
        float bottom = R[1] + R[3];
        for (int32_t i = 1; i < d->count; i++) {
            float x0 = X(i - 1), y0 = Y(d->values[i - 1]), x1 = X(i), y1 = Y(d->values[i]);
            if (d->fill) {
                // Corners run top left, top right, bottom right, bottom left, and the colours
                // below must keep that order for the fade to run downwards. The fill reaches the
                // chart's bottom edge, past the plot area.
                float pts[8] = {x0, y0, x1, y1, x1, bottom, x0, bottom};
                float cols[16];
                memcpy(cols, fillTop, sizeof fillTop);
                memcpy(cols + 4, fillTop, sizeof fillTop);
                memcpy(cols + 8, fillBottom, sizeof fillBottom);
                memcpy(cols + 12, fillBottom, sizeof fillBottom);
                rendererQuadColors(r, pts, cols);
            }
            if (d->glow) rendererLine(r, glow, x0, y0, x1, y1, GLOW_WIDTH);
            rendererLine(r, line, x0, y0, x1, y1, LINE_WIDTH);
        }
        // Points come after all the line segments so that no line covers them. The highlighted
        // point is drawn even with showPoints off, and an index outside the data, such as -1,
        // highlights nothing.
        for (int32_t i = 0; i < d->count; i++) {
            if (i == d->highlight) highlightDot(ctx, X(i), Y(d->values[i]));
            else if (d->showPoints) rendererFillCircle(r, point, X(i), Y(d->values[i]), POINT_RADIUS);
        }
        if (d->showAxisLabels) chartAxisLabels(ctx, R, lo, hi, bottomMargin);
        int32_t n = d->xLabels ? d->xLabelCount : 0;
        for (int32_t k = 0; k < n; k++) {
            const char* label = d->xLabels[k];
            if (!label) continue;
            // Labels are spread by their own count, not tied to points. t = 0 puts the first
            // label's left end at the inset and t = 1 puts the last one's right end at the
            // opposite inset, because the label's width is taken off the range. A lone label is
            // centred.
            float t = n > 1 ? (float)k / (float)(n - 1) : 0.5f;
            float w = captionWidth(ctx, label);
            caption(ctx, label, R[0] + CHART_LABEL_INSET + t * (R[2] - 2 * CHART_LABEL_INSET - w),
                    R[1] + R[3] - bottomMargin + 2);
        }
        rendererClipPop(r);
    }
    layoutAdvance(ctx, d->width, d->height, gapOf(ctx));
}

// Least squares fit, given as a slope and the mean point the line passes through. For (0, 1), (1,
// 3), (2, 5) the means are 1 and 3, sxy is 4 and sxx is 2, so the slope is 2. The outputs are
// written only when it returns true.
bool chartTrend(const float* xs, const float* ys, int32_t count, float* slope, float* meanX, float* meanY) {
    if (!xs || !ys || count < 2) return false;
    double mx = 0, my = 0;
    for (int32_t i = 0; i < count; i++) {
        mx += xs[i];
        my += ys[i];
    }
    mx /= count;
    my /= count;
    double sxy = 0, sxx = 0;
    for (int32_t i = 0; i < count; i++) {
        sxy += (xs[i] - mx) * (ys[i] - my);
        sxx += (xs[i] - mx) * (xs[i] - mx);
    }
    // When all x values are nearly equal the line would be vertical and has no slope. The negated
    // test also rejects NaN.
    if (!(sxx > 1e-9)) return false;
    *slope = (float)(sxy / sxx);
    *meanX = (float)mx;
    *meanY = (float)my;
    return true;
}

void scatterChart(UiContext* ctx, const ScatterChartData* d) {
    if (!ctx || !d || d->count < 1 || !d->xs || !d->ys) return;
    float R[4] = {contextCursorX(ctx), contextCursorY(ctx), d->width, d->height};
    if (frameBegin(ctx, R, d->gridLines)) {
        Renderer* r = ctx->renderer;
        float xMin, xMax, yMin, yMax;
        chartRange(d->xs, d->count, d->xMin, d->xMax, &xMin, &xMax);
        chartRange(d->ys, d->count, d->yMin, d->yMax, &yMin, &yMax);
        // The inset keeps an ordinary point at the very end of the range, with its radius of 3,
        // clear of the clip edge.
        float px = R[0] + SCATTER_INSET, py = R[1] + SCATTER_INSET;
        float pw = R[2] - 2 * SCATTER_INSET, ph = R[3] - 2 * SCATTER_INSET;
        auto X = [&](float x) { return px + (x - xMin) / (xMax - xMin) * pw; };
        auto Y = [&](float y) { return py + (1 - (y - yMin) / (yMax - yMin)) * ph; };
        float c[4];
        float slope, mx, my;
        if (d->trend && d->count > 1 && chartTrend(d->xs, d->ys, d->count, &slope, &mx, &my)) {
            controlColor(ctx, "chart.trend", c);
            // The line is evaluated at both ends of the x range, so it crosses the full plot
            // width. Its y values may leave the y range, and the clip then cuts it at the chart's
            // edge.
            rendererLine(r, c, X(xMin), Y(my + slope * (xMin - mx)), X(xMax), Y(my + slope * (xMax - mx)),
                         TREND_WIDTH);
        }
        controlColor(ctx, "chart.point", c);
        for (int32_t i = 0; i < d->count; i++) {
            if (i == d->highlight) highlightDot(ctx, X(d->xs[i]), Y(d->ys[i]));
            else rendererFillCircle(r, c, X(d->xs[i]), Y(d->ys[i]), POINT_RADIUS);
        }
        if (d->showAxisLabels) {
            chartAxisLabels(ctx, R, yMin, yMax, SCATTER_INSET);
            char text[32];
            float y = R[1] + R[3] - captionLineHeight(ctx) - 2;
            snprintf(text, sizeof text, "%.4g", (double)xMin);
            caption(ctx, text, R[0] + CHART_LABEL_INSET, y);
            snprintf(text, sizeof text, "%.4g", (double)xMax);
            // The width is subtracted so that the text ends at the right inset however long the
            // number is.
            caption(ctx, text, R[0] + R[2] - CHART_LABEL_INSET - captionWidth(ctx, text), y);
        }
        rendererClipPop(r);
    }
    layoutAdvance(ctx, d->width, d->height, gapOf(ctx));
}
