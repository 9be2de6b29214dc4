#pragma once
// A measurement plot with axes: series of (x, y) points as smooth lines,
// dashed lines or dots over a labelled y grid, dashed reference lines,
// labelled markers along the bottom, an optional gradient fill and a
// vertical cursor the user drags or taps into place. The only state it
// writes is the caller's cursor. Main thread only.
#include <cstdint>

#include "ui/context.h"

enum PlotSeriesKind : int32_t {
    PLOT_SOLID = 0,
    PLOT_DASHED = 1,
    PLOT_DOTS = 2,
};

// A y that is NaN is a gap: the point is skipped and a line breaks there.
struct PlotSeries {
    int32_t kind;
    const float* xs;
    const float* ys;
    int32_t count;
};

struct PlotMarker {
    float x;
    const char* label;
};

// The plot sets active when the user places the cursor; the caller clears it.
struct PlotCursor {
    float x;
    int32_t active;
};

struct PlotData {
    float width, height;
    const PlotSeries* series;
    int32_t seriesCount;
    float xMin, xMax;  // used when xMax > xMin, else automatic
    float yMin, yMax;  // used when yMin < yMax, else automatic and widened to whole ticks
    const float* refLines;
    int32_t refLineCount;
    const PlotMarker* markers;
    int32_t markerCount;
    int32_t yTicks;  // wanted y intervals; 4 when below 2
    int32_t includeZero;
    int32_t fill;
    int32_t showLast;
    PlotCursor* cursor;  // no interaction without it
    float cursorSnap;    // no snapping when not positive
};

constexpr int32_t PLOT_RUN_MAX = 512;  // points per drawn run, and the decimation target
constexpr uint32_t PLOT_ID_TAG = 0xD24F7294u;
constexpr int32_t PLOT_SUBSEGMENTS_MAX = 24;

void plotChart(UiContext* ctx, const PlotData* data);

// The y tick step for a range and a wanted count of intervals, and the
// decimals its labels need.
float plotTickStep(float yMin, float yMax, int32_t ticks, int32_t* decimals);
// The ranges the plot draws over (automatic ones from the data).
void plotRanges(const PlotData* data, float* xMin, float* xMax, float* yMin, float* yMax, float* tickStep,
                int32_t* decimals);
// Every k-th point of a series of count points is drawn.
int32_t plotDecimation(int32_t count);
