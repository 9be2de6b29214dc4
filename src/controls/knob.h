#pragma once
// A rotary knob over a caller-owned float, dragged vertically, its range
// swept over 270 degrees from the lower left through the top to the lower
// right; optional skewed scale, double-click reset, value tooltip and a
// modulation ring. Drawn through the knob skin, else with drawn arcs.
// Main thread only.
#include <cstdint>

#include "controls/behavior.h"
#include "ui/context.h"

// Caller-owned; all zero means the defaults.
struct KnobOptions {
    int32_t showLabel;
    int32_t decimals;
    int32_t hasDefault;
    float defaultValue;
    float skew;  // shown fraction = linear fraction ^ (1 / skew); 1 when not positive
    float size;  // knob_size when not positive
    const char* suffix;
    float modDepth;  // 0..1; 0.001 or less hides the ring
    float modPosition;
};

constexpr float KNOB_START_ANGLE = 2.35619449f;  // 3 pi / 4, lower left
constexpr float KNOB_SWEEP = 4.71238898f;        // 3 pi / 2
constexpr int KNOB_TOOLTIP_MAX = 47;
constexpr int KNOB_ARC_SEGMENTS = 40;
constexpr float KNOB_DRAG_PIXELS = 200.0f;  // pixels over the whole range

// Behaviour core: registers the rectangle, drags, wheel and double-click
// reset; 1 when the value changed. Fills out (when given).
int32_t knobBehavior(UiContext* ctx, ControlId id, ControlRect rect, float* value, const KnobOptions* options,
                     int32_t enabled, float min, float max, ControlInteraction* out);
int32_t knobEx(UiContext* ctx, const char* label, float* value, const KnobOptions* options, int32_t enabled,
               float min, float max);
int32_t knobExEntry(UiContext* ctx, const char* label, float* value, const KnobOptions* options, int32_t enabled,
                    float min, float max);
int32_t knobOptions(UiContext* ctx, const char* label, float* value, const KnobOptions* options, float min,
                    float max);
int32_t knob(UiContext* ctx, const char* label, float* value, float min, float max);

// The shown fraction of value in [min, max] with the options' skew.
float knobFraction(float value, const KnobOptions* options, float min, float max);
// The tooltip: the value with its decimals and suffix, then " (label)";
// cut at KNOB_TOOLTIP_MAX bytes.
void knobTooltipText(char* out, int32_t size, float value, const KnobOptions* options, const char* label);
