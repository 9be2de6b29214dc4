#pragma once
// Display-only charts from caller-owned descriptions: the line chart (a
// sparkline of evenly spaced values with fill, glow, dots, one highlighted
// point and x labels) and the scatter chart (x, y pairs with an optional
// least-squares trend line), with their shared min/max axis labels. No
// input, no state. Main thread only.
#include <cstdint>

#include "ui/context.h"

struct LineChartData {
    float width, height;
    const float* values;
    int32_t count;
    float min, max;  // used when min < max, else from the data
    int32_t gridLines;
    int32_t fill;
    int32_t showPoints;
    int32_t highlight;  // none when out of range
    int32_t showAxisLabels;
    int32_t glow;
    const char* const* xLabels;
    int32_t xLabelCount;
};

struct ScatterChartData {
    float width, height;
    const float* xs;
    const float* ys;
    int32_t count;
    float xMin, xMax;  // used when xMin < xMax, else from the data
    float yMin, yMax;
    int32_t gridLines;
    int32_t trend;
    int32_t highlight;
    int32_t showAxisLabels;
};

constexpr float CHART_SPAN_MIN = 1e-6f;  // a closer range is widened by 1 each side
constexpr float CHART_LABEL_INSET = 6.0f;

void lineChart(UiContext* ctx, const LineChartData* data);
void scatterChart(UiContext* ctx, const ScatterChartData* data);
// The maximum at the top left of rect and the minimum above its bottom margin.
void chartAxisLabels(UiContext* ctx, const float rect[4], float min, float max, float bottomMargin);

// The range the charts draw over: the given one when lo < hi, else the data's
// smallest and largest value, widened by 1 each side when closer than 1e-6.
void chartRange(const float* values, int32_t count, float givenLo, float givenHi, float* lo, float* hi);
// The line chart's plot area inside its rectangle: top and height.
void lineChartPlotArea(UiContext* ctx, const LineChartData* data, float* top, float* height);
// Least-squares line through the points: false when the x values do not vary.
bool chartTrend(const float* xs, const float* ys, int32_t count, float* slope, float* meanX, float* meanY);
