#pragma once
// Swatch grids: colours as a wrapping grid of small squares. swatchGrid
// (and swatchGridMarked, with per-swatch mark bits) picks one colour into
// the caller's on a press; swatchGridSelect is a palette editor grid with a
// multiple selection (click, Shift range, Ctrl toggle, drag painting,
// marquee, arrow keys), activation and dragging the selection to a new
// place. Main thread only; only swatchGridSelect allocates (its saved
// selection, freed with swatchSelectStateFree).
#include <cstdint>

#include "ui/color.h"
#include "ui/context.h"

constexpr float SWATCH_SIZE_DEFAULT = 18;
constexpr float SWATCH_MATCH = 0.5f / 255.0f;
constexpr float SWATCH_DRAG_THRESHOLD = 3;
constexpr float SWATCH_SCROLL_EDGE = 14;
constexpr float SWATCH_SCROLL_SPEED = 12;

enum SwatchMarkBits : uint8_t {
    SWATCH_MARK_DIM = 0x1,
    SWATCH_MARK_NEW = 0x2,
    SWATCH_MARK_MISSING = 0x4,
    SWATCH_MARK_RAMP = 0x8,
    SWATCH_MARK_RAMP_NEXT = 0x10,
};
typedef uint8_t SwatchMarks;

enum SwatchSelectMode : int32_t {
    SWATCH_IDLE = 0,
    SWATCH_RANGE_DRAG = 1,
    SWATCH_TOGGLE_DRAG = 2,
    SWATCH_PRESSED_SELECTED = 3,
    SWATCH_MARQUEE = 4,
};

enum SwatchSelectResult : int32_t {
    SWATCH_SELECTION_CHANGED = 1,
    SWATCH_ACTIVATED = 2,
    SWATCH_MOVE = 4,
};

// Caller-owned, zero-filled, kept across frames.
struct SwatchSelectState {
    int32_t anchor;  // negative for none
    int32_t cursor;  // negative for none
    int32_t mode;    // SwatchSelectMode
    int32_t pressItem;
    int32_t toggleValue;
    int32_t dragging;
    int32_t toggleMode;  // set by the caller: every click toggles, no arrow keys
    int32_t lastDragItem;
    int32_t dropIndex;  // insertion point 0..n of a move, -1 none
    float pressX, pressY;
    uint8_t* saved;  // the selection at the press
    int32_t savedCapacity;
    int32_t savedCount;  // entries the press copied (0 when growing failed)
};

struct SwatchSelectOut {
    int32_t activated;   // -1 none
    int32_t moveTarget;  // -1 none
    int32_t focused;
    float scroll;  // units this frame, negative up; 0 none
};

struct SwatchGeometry {
    float side, gap, pitch;
    int32_t columns;
};

SwatchGeometry swatchGeometry(UiContext* ctx, int32_t n, float width);
float swatchGridHeight(UiContext* ctx, int32_t n, float width);
// The row of item index; *rowY (may be null) gets row x pitch.
int32_t swatchGridRowOf(UiContext* ctx, int32_t index, int32_t n, float width, float* rowY);
// 1 when a press picked a different colour into *selected. Width 0 or less:
// the width left in the layout.
int32_t swatchGrid(UiContext* ctx, const ColorRgba* colors, int32_t n, ColorRgba* selected, float width);
int32_t swatchGridMarked(UiContext* ctx, const ColorRgba* colors, const SwatchMarks* marks, int32_t n,
                         ColorRgba* selected, float width);
// SwatchSelectResult bits. marks, current and out may be null.
int32_t swatchGridSelect(UiContext* ctx, SwatchSelectState* state, const ColorRgba* colors, const SwatchMarks* marks,
                         uint8_t* selection, int32_t n, float width, float minHeight, const ColorRgba* current,
                         SwatchSelectOut* out);
void swatchMarksDraw(UiContext* ctx, uint8_t marks, int32_t index, float x, float y, float side, float gap,
                     int32_t columns);
void swatchMarqueeSelect(uint8_t* selection, int32_t n, int32_t columns, uint8_t value, float originX, float originY,
                         float pitch, float side, float rectX, float rectY, float rectW, float rectH);
// 1 when every channel differs by at most 0.5 / 255.
int32_t swatchColorsMatch(ColorRgba a, ColorRgba b);
void swatchSelectStateFree(SwatchSelectState* state);
// Test seam: the next growth of a saved selection fails when on.
void swatchSelectFailNextGrow(int32_t on);
