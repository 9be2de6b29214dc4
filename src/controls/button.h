#pragma once
// Push buttons, toggle buttons, the segmented control, a button's content
// (icon glyph and label) and the tooltip box. Each returns 1 in the frame it
// was clicked or keyboard-activated.
#include <cstdint>

#include "ui/context.h"

constexpr int SEGMENTS_MAX = 8;
constexpr float BUTTON_DEFAULT_WIDTH = 80.0f;

struct Segment {
    const char* label;  // may be null
    int32_t icon;       // code point of the icon font, 0 for none
    float width;        // measured when not positive
};

int32_t buttonText(UiContext* ctx, const char* label);
int32_t buttonTextTip(UiContext* ctx, const char* label, const char* tooltip);
int32_t buttonTextEnabled(UiContext* ctx, const char* label, int32_t enabled);
int32_t buttonEx(UiContext* ctx, const char* label, int32_t icon, int32_t enabled, const char* tooltip, float width,
                 float height);
int32_t buttonIcon(UiContext* ctx, const char* label, int32_t icon, float width, float height);
int32_t buttonIconEnabled(UiContext* ctx, const char* label, int32_t icon, int32_t enabled, float width, float height);
int32_t buttonIconTip(UiContext* ctx, const char* label, int32_t icon, const char* tooltip, float width, float height);
int32_t toggleButtonEx(UiContext* ctx, const char* label, int32_t icon, int32_t on, int32_t enabled,
                       const char* tooltip, float width, float height);
int32_t toggleButton(UiContext* ctx, const char* label, int32_t icon, int32_t on, float width, float height);
int32_t toggleButtonTip(UiContext* ctx, const char* label, int32_t icon, int32_t on, const char* tooltip, float width,
                        float height);
// The clicked segment's index + 1, or 0.
int32_t segmentedCore(UiContext* ctx, const Segment* segments, int32_t count, int32_t* selection, float height);
int32_t segmentedButtons(UiContext* ctx, const Segment* segments, int32_t count, float height);
int32_t segmentedSelect(UiContext* ctx, const Segment* segments, int32_t count, int32_t* selection, float height);
void buttonContent(UiContext* ctx, const char* label, int32_t icon, int32_t enabled, float x, float y, float w,
                   float h);
// Deferred draw of the stored tooltip text near the pointer.
void tooltipDraw(UiContext* ctx, void* data);
// Where tooltipDraw puts a box of size (w, h) for the pointer and the view.
void tooltipPlace(float px, float py, float w, float h, float viewW, float viewH, float* x, float* y);
