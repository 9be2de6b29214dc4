#pragma once
// The colour model that every colour picker keeps between frames: HSV and
// HSL side by side, so that a drag in either model stays stable and hue and
// saturation survive greys, black and white. Plain computation, no
// allocation, main thread.
#include <cstdint>

#include "controls/textbox.h"
#include "ui/color.h"

enum ColorChannel : int32_t {
    COLOR_CHANNEL_RED = 0,
    COLOR_CHANNEL_GREEN = 1,
    COLOR_CHANNEL_BLUE = 2,
    COLOR_CHANNEL_HUE = 3,
    COLOR_CHANNEL_SATURATION = 4,  // HSL saturation in HSL mode
    COLOR_CHANNEL_VALUE = 5,       // lightness in HSL mode
    COLOR_CHANNEL_ALPHA = 6,
};
constexpr int COLOR_CHANNELS = 7;
constexpr int COLOR_HEX_TEXT = 16;
constexpr int COLOR_NUMBER_TEXT = 8;

// Caller-owned, zero-filled before first use.
struct ColorPickerState {
    float hue, saturation, value;  // 0..1; hue 0 and 1 are both red
    float hslSaturation, lightness;
    float alpha;
    ColorRgba cached;  // what the state last took from or wrote to its caller
    int32_t initialised;
    int32_t dragPart;  // 0 none, 1 area, 2 hue, 3 alpha strip, 4 + i row i
    int32_t expanded;
    int32_t pickRequest;
    TextBoxState hexBox;
    char hexText[COLOR_HEX_TEXT];
    TextBoxState numberBoxes[COLOR_CHANNELS];
    char numberTexts[COLOR_CHANNELS][COLOR_NUMBER_TEXT];
};

// The row label of a channel ("R" .. "A"; "L" for channel 5 in HSL mode).
const char* colorChannelLabel(int32_t channel, int32_t hslMode);
// The integer range a row shows: 255, 359 or 100 (0 out of range).
int32_t colorChannelMax(int32_t channel);

// HSV (each 0..1) to an opaque colour.
ColorRgba colorHsvToRgb(float hue, float saturation, float value);
void colorPickerSetRgba(ColorPickerState* state, ColorRgba color);
// Writes the state's colour to *color and to the cached colour; 1 when the
// 16 bytes differ from what *color held.
int32_t colorPickerToRgba(ColorPickerState* state, ColorRgba* color);
void colorPickerSetChannel(ColorPickerState* state, int32_t hslMode, int32_t channel, float t);
