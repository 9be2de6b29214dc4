#pragma once
// The digit wheel: an integer shown as a vertical wheel of three rows (the
// value before, the value, the value after) in a given rectangle. Drag,
// tap above or below the middle, the mouse wheel or Up and Down with focus;
// it snaps to a whole value on release, animated on touch. Draws in its
// rectangle and does not advance the layout.
#include <cstdint>

#include "ui/context.h"

constexpr int64_t DIGIT_WHEEL_SNAP_NS = 180000000;

// Caller-owned, zeroed before first use.
struct DigitWheelState {
    float value;  // the shown, possibly fractional, position
    float valueAtPress;
    float animFrom, animTo;
    int64_t animStart;  // monotonic raw ns, 0 for none
    int32_t pressed;    // holds a press that began on it
    int32_t dragging;   // that press moved past touch_slop
    int32_t tapStep;    // -1, 0 or +1 from where the press began
    int32_t animating;
};

struct DigitWheelOptions {
    int32_t count;  // values 0 .. count - 1, at least 1
    int32_t wrap;
    int32_t width;  // zero-padded digits; 0 or less: none
};

// 1 when the integer was changed in this call.
int32_t digitWheel(UiContext* ctx, DigitWheelState* state, int32_t* value, const DigitWheelOptions* options, float x,
                   float y, float w, float h);
void digitWheelAnimateTo(DigitWheelState* state, float target);
// The text of row n: wrapped into [0, count) when wrapping, zero-padded to
// the option's width. Returns the bytes written.
int32_t digitWheelFormat(const DigitWheelOptions* options, int64_t n, char* out, int32_t size);
