#pragma once
// Number fields: a label and the sliders' numeric value box, with wheel
// stepping over the box. The caller owns the text box state, the text buffer
// and the value; the field keeps nothing else. Main thread only.
#include <cstdint>

#include "ui/context.h"

struct TextBoxState;

constexpr float NUMBER_FIELD_LABEL_GAP = 6.0f;
constexpr float NUMBER_FIELD_MIN_WIDTH = 40.0f;
constexpr float NUMBER_FIELD_FREE_WIDTH = 80.0f;  // box width without a container

// 1 when the value changed this frame.
int32_t numberInput(UiContext* ctx, const char* label, TextBoxState* state, char* buffer, int32_t size, float* value,
                    float min, float max, float step, float width, int32_t decimals);
int32_t numberInputFloat(UiContext* ctx, const char* label, TextBoxState* state, char* buffer, int32_t size,
                         float* value, float min, float max, float step, int32_t decimals);
int32_t numberInputIntEx(UiContext* ctx, const char* label, TextBoxState* state, char* buffer, int32_t size,
                         int32_t* value, float width, int32_t min, int32_t max);
int32_t numberInputInt(UiContext* ctx, const char* label, TextBoxState* state, char* buffer, int32_t size,
                       int32_t* value, int32_t min, int32_t max);
