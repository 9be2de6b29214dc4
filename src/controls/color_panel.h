#pragma once
// The inline colour picker panel: the picker area with, around it, one row
// per channel (label, gradient track, number field), a hex row and a bottom
// row with a preview, a More/Less button and a pick-from-screen button. It
// edits the caller's colour through a caller-owned ColorPickerState and
// takes the width left in the current layout. Main thread only.
#include <cstdint>

#include "controls/color_picker.h"

constexpr uint32_t COLOR_PANEL_PICK_ICON = 0xE568;

// Optional; without them the panel uses COLOR_PICKER_PANEL_DEFAULT and no
// height limit.
struct ColorPickerOptions {
    uint32_t flags;     // ColorPickerFlags
    float heightLimit;  // 0 or less for none
};

// 1 when it changed *color in this call. Besides the colour, its pick button
// sets state->pickRequest, which the owner of the state clears.
int32_t colorPicker(UiContext* ctx, ColorPickerState* state, ColorRgba* color, const ColorPickerOptions* options);
// The panel's height at a width, without drawing or input.
float colorPickerHeight(UiContext* ctx, const ColorPickerState* state, const ColorPickerOptions* options, float width);
