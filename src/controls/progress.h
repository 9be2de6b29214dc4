#pragma once
// Display-only indicators of a fraction 0..1 at the layout cursor: the
// progress bar in three widths, the progress ring and the level meter.
// No input, no state.
#include <cstdint>

#include "ui/context.h"

constexpr float PROGRESS_DEFAULT_WIDTH = 200.0f;
constexpr float PROGRESS_RING_MIN = 8.0f;

// A mark outside (0, 1) is off.
struct MeterThresholds {
    float warn, danger, limit;
};

void progressBar(UiContext* ctx, float fraction);
void progressBarEx(UiContext* ctx, float fraction, float width);
void progressBarFill(UiContext* ctx, float fraction);
void progressRing(UiContext* ctx, float fraction, float diameter);
void levelMeter(UiContext* ctx, const MeterThresholds* thresholds, float fraction);
// The palette name the level meter fills a fraction with.
const char* levelMeterFillColour(const MeterThresholds* thresholds, float fraction);
