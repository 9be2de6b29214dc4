#pragma once
// The colour button: a swatch of the caller's colour, optionally followed by
// a hex text field; a click on the swatch opens the context's one colour
// popup with the picker area (an OS popup window when the platform gives
// one, else a deferred draw on top of the window). Escape cancels, Return
// or a press outside commits, a second click on the swatch closes.
// Main thread only.
#include <cstdint>

#include "controls/color_picker.h"

// Caller-owned, zero-filled before first use; its address is the id of the
// swatch and of the hex field (the text box state comes first).
struct ColorButtonState {
    TextBoxState hexBox;
    char hexText[COLOR_HEX_TEXT];
    int32_t open;  // 1 while the context's popup belongs to this button
};

// One per UI context, made on first use and kept as long as the context.
struct ColorPopup {
    ColorButtonState* owner;
    ColorPickerState picker;
    ColorPickerLayout layout;  // origin (padding x, padding x) of the popup
    ColorRgba opening;
    float x, y, w, h;  // owning window's logical units
    int32_t seen;
};

constexpr float COLOR_POPUP_AREA = 176;
constexpr float COLOR_POPUP_GAP = 2;
constexpr float COLOR_BUTTON_HEX_MIN = 24;

// The context's popup, made zero-filled outside a measure pass; null when
// that fails (logged) or in a measure pass without one.
ColorPopup* colorPopupFor(UiContext* ctx);
// 1 when it changed *color in this call. Flags: ColorPickerFlags, of which
// ring, HSL, alpha and hex field are used; width 0 or less for the default.
int32_t colorButton(UiContext* ctx, ColorButtonState* state, ColorRgba* color, uint32_t flags, float width);
// The popup window's draw callback and the in-window deferred draw; data is
// the ColorPopup.
void colorPopupDrawWindow(UiContext* popupCtx, void* popup);
void colorPopupDrawOverlay(UiContext* ctx, void* popup);
// Test seam: the next popup allocation fails when on.
void colorPopupFailNextAlloc(int32_t on);
