#pragma once
// The horizontal value slider: one behaviour core that turns pointer, wheel
// and touch input on a track into a value, the labelled float slider built
// around it (scrub label, value box, reset button, fill, centred mode, an
// inline row form), the integer sliders over it, the numeric value box the
// number fields share, and the track painter. No state of its own between
// frames beyond what the UI context keeps. Main thread only.
#include <cstdint>

#include "controls/behavior.h"
#include "ui/context.h"

struct TextBoxState;

// Snapping grids: coarse with Shift, fine with Shift+Ctrl.
struct SliderSteps {
    float step;        // base step; 1 when not positive
    float coarseStep;  // 10 x base step when not positive
    float fineStep;    // 0.1 x base step when not positive
};

typedef void (*SliderTrackPainter)(UiContext* ctx, void* user, int32_t hovered, int32_t active, float x, float y,
                                   float w, float h, float fraction);

// Caller-owned; all zero means the defaults.
struct SliderOptions {
    int32_t showLabel;
    int32_t showValueBox;  // block layout only
    float valueBoxWidth;   // 60 when not positive
    int32_t decimals;      // fewest decimals the value box shows
    int32_t showFill;
    float width;  // automatic when not positive
    int32_t inlineLayout;
    TextBoxState* tbState;
    char* tbBuf;
    int32_t tbBufSize;
    int32_t centered;
    float center;
    float valueBoxStep;  // 1 when not positive
    int32_t noReset;
    int32_t hasDefault;
    float defaultValue;
    SliderSteps steps;
    SliderTrackPainter trackPainter;
    void* trackPainterUser;
};

struct SliderResult {
    int32_t changed;
    float fraction;
};

constexpr float SLIDER_VALUE_BOX_WIDTH = 60.0f;
constexpr float SLIDER_INLINE_WIDTH = 120.0f;
constexpr float SLIDER_INLINE_MIN = 40.0f;
constexpr uint32_t SLIDER_RESET_ID_XOR = 0x52455354u;
constexpr int32_t SLIDER_RESET_GLYPH = 0xE038;
constexpr int SLIDER_LABEL_MAX = 191;
constexpr int32_t SLIDER_CURSOR_SHAPE = 3;  // horizontal resize

SliderResult sliderBehaviorEx(UiContext* ctx, ControlId id, ControlRect track, float* value, int32_t relative,
                              int32_t centered, float min, float max, float center, const SliderSteps* steps,
                              ControlInteraction* out);
SliderResult sliderBehavior(UiContext* ctx, ControlId id, ControlRect track, float* value, int32_t relative,
                            float min, float max, const SliderSteps* steps, ControlInteraction* out);

int32_t sliderFloatEx(UiContext* ctx, const char* label, float* value, const SliderOptions* options, float min,
                      float max);
int32_t sliderFloat(UiContext* ctx, const char* label, float* value, float min, float max);
int32_t sliderIntEx(UiContext* ctx, const char* label, int32_t* value, int32_t min, int32_t max,
                    const SliderOptions* options);
int32_t sliderInt(UiContext* ctx, const char* label, int32_t* value, int32_t min, int32_t max);

// 1 when it stored a new value.
int32_t sliderValueBox(UiContext* ctx, TextBoxState* state, char* buffer, int32_t size, float* value,
                       int32_t decimals, float width, float min, float max, float step, int32_t changedByDrag);
void sliderDraw(UiContext* ctx, int32_t showFill, int32_t hovered, int32_t active, int32_t centered,
                SliderTrackPainter painter, ControlRect rect, float fraction, void* painterUser);

// The decimals the value box shows v with: the fewest from minDecimals up
// that keep it within 0.0005, at most 3 (or minDecimals when that is 4+).
int32_t sliderDecimalsFor(float v, int32_t minDecimals);
// v formatted "%.*f" with sliderDecimalsFor's count.
void sliderFormatValue(char* buffer, int32_t size, float v, int32_t minDecimals);
// Resets the process-wide once-only warning (tests).
void sliderWarnReset();
