#pragma once
// Two horizontal value controls over a caller-owned float: the seek bar,
// where a press jumps the value to the pointer and the hovered position is
// reported for previews, and the scale picker, a tape of ticks dragged under
// a fixed centre marker that carries on after a throw and lands on whole
// steps. Main thread only.
#include <cstdint>

#include "ui/context.h"

// Caller-owned, optional.
struct SeekbarOptions {
    const char* idLabel;  // hashed for the id; "seekbar" when null
    float width;          // automatic when not positive
    float height;         // seekbar_height when not positive
    int32_t disabled;
    int32_t hovered;        // written: the pointer is over the bar
    float hoverFraction;    // written: 0..1 under the pointer, 0 when not hovered
};

constexpr float SCALE_FLING_START = 6.0f;  // steps per second a release needs to fling
constexpr float SCALE_FLING_STOP = 1.5f;
constexpr float SCALE_FLING_DECAY = 2.2f;  // per second
constexpr float SCALE_DEFAULT_DT = 0.016f;
constexpr int32_t SEEKBAR_CURSOR_SHAPE = 3;  // horizontal resize

int32_t seekbar(UiContext* ctx, float* value, SeekbarOptions* options, float min, float max);
int32_t scalePicker(UiContext* ctx, const char* label, float* value, float min, float max, float step);
float scalePickerHeight(UiContext* ctx);
// Whether the picker of this id owns a running fling; and a reset of the
// process-wide fling record (tests).
int32_t scalePickerFlinging(ControlId id);
void scalePickerReset();
