#pragma once
// The one behaviour routine of every clickable control: hover, press, click
// and keyboard activation, reported as skin state bits and flags. Also the
// default row height, focus by state record, a hot test by label and the
// layout step the simple controls share. Main thread, inside a frame.
#include <cstdint>

#include "ui/context.h"

struct ControlRect {
    float x, y, w, h;
};

struct ControlInteraction {
    uint8_t state;  // SkinStateBits: hover 2, active 4, disabled 8, selected 32
    uint8_t hit;
    uint8_t hot;
    uint8_t pressed;
    float onAmount;
};

enum ControlPressMode : int32_t {
    CONTROL_CLICK_ON_RELEASE = 0,
    CONTROL_CLICK_ON_PRESS = 1,
};

constexpr uint64_t CONTROL_TOUCH_FEEDBACK_NS = 150000000ull;

// 1 when the control was clicked or keyboard-activated in this call.
int32_t controlBehavior(UiContext* ctx, ControlId id, ControlRect rect, int32_t enabled, int32_t on,
                        int32_t pressMode, ControlInteraction* out);
int32_t controlInteract(UiContext* ctx, ControlId id, ControlRect rect, int32_t enabled, int32_t on,
                        ControlInteraction* out);
int32_t controlInteractPress(UiContext* ctx, ControlId id, ControlRect rect, int32_t enabled, int32_t on,
                             ControlInteraction* out);

// Line height of the current font plus twice textbox_pad_y.
float contextRowHeight(UiContext* ctx);
int32_t focusHasState(UiContext* ctx, const void* state);
int32_t controlHotByLabel(UiContext* ctx, const char* label);

// The simple controls' layout step: layoutAdvance with spacing[1] as the gap.
void controlAdvance(UiContext* ctx, float w, float h);
// Palette colour by full name; a grey when the theme lacks it.
void controlColor(UiContext* ctx, const char* name, float out[4]);
