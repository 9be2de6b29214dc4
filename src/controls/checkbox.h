#pragma once
// Check boxes and radio buttons over caller-owned integers, and their bare
// behaviour cores for toggles the caller draws itself. Ids come from the
// integer's address; each call returns 1 when it changed the integer.
#include <cstdint>

#include "controls/behavior.h"

constexpr int32_t CHECKBOX_MARK_ICON = 0xE182;

int32_t checkboxToggle(UiContext* ctx, const char* label, int32_t* value);
int32_t radioButton(UiContext* ctx, const char* label, int32_t* selection, int32_t option);
int32_t checkboxBehavior(UiContext* ctx, ControlId id, ControlRect rect, int32_t* value, ControlInteraction* out);
int32_t radioBehavior(UiContext* ctx, ControlId id, ControlRect rect, int32_t* selection, int32_t option,
                      ControlInteraction* out);
// The id of one radio button of the group over selection.
ControlId radioId(const int32_t* selection, int32_t option);
