#pragma once
// The picker area: a saturation/value square with a hue strip beside it or
// a hue ring around it, an optional alpha strip and optional channel rows
// with gradient tracks. Layout, interaction and drawing are separate so
// that hosts (the colour button's popup, the picker panel) place the same
// geometry in their own coordinates. Main thread, inside a frame.
#include <cstdint>

#include "controls/color_model.h"
#include "ui/context.h"

enum ColorPickerFlags : uint32_t {
    COLOR_PICKER_AREA = 0x1,
    COLOR_PICKER_RING = 0x2,
    COLOR_PICKER_HSL = 0x4,
    COLOR_PICKER_ALPHA = 0x8,
    COLOR_PICKER_PREVIEW = 0x10,
    COLOR_PICKER_TRACKS = 0x20,
    COLOR_PICKER_RGB_ROWS = 0x40,
    COLOR_PICKER_HSV_ROWS = 0x80,
    COLOR_PICKER_HEX = 0x100,
    COLOR_PICKER_MORE = 0x200,
    COLOR_PICKER_PICK = 0x400,
};
constexpr uint32_t COLOR_PICKER_PANEL_DEFAULT = 0x1F9;
constexpr float COLOR_PICKER_SIDE_MIN = 72;
constexpr float COLOR_PICKER_SIDE_MAX = 360;
constexpr float COLOR_PICKER_TRACK_MIN = 48;
constexpr int COLOR_RING_SEGMENTS = 96;

struct ColorRect {
    float x, y, w, h;
};

struct ColorPickerLayout {
    uint32_t flags;
    int32_t hasArea, rowsBeside;
    ColorRect square, hueStrip, alphaStrip;
    float ringX, ringY, ringInner, ringOuter;
    ColorRect rows;
    int32_t rowKinds[COLOR_CHANNELS];
    int32_t rowCount;
    int32_t hexRow;
    float rowPitch, rowHeight, labelWidth, valueWidth;
    ColorRect bottom;
    float height;
};

ColorPickerLayout colorPickerLayout(UiContext* ctx, const ColorPickerState* state, uint32_t flags, float x, float y,
                                    float width, float heightLimit);
// 1 when a drag changed the state this frame; the layout is in the
// context's own coordinates.
int32_t colorPickerInteract(UiContext* ctx, ColorPickerState* state, const ColorPickerLayout* layout,
                            int32_t allowInput, ControlId id);
void colorPickerDraw(UiContext* ctx, const ColorPickerState* state, const ColorPickerLayout* layout, float offsetX,
                     float offsetY);
// A channel's value 0..1 as the rows show it (HSL saturation and lightness
// in HSL mode).
float colorPickerChannelValue(const ColorPickerState* state, int32_t channel, int32_t hslMode);
// The track rectangle of row i (empty when the rows have no room for one).
ColorRect colorPickerTrack(const ColorPickerLayout* layout, int32_t row);
