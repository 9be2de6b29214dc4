#pragma once
// The page bar: switches between top-level pages, as a bar along the bottom
// of the window in the compact size class and as a rail on the left
// otherwise, and returns the rectangle left for the page. Placed by the
// window's safe area, not by the layout cursor. Main thread only.
#include <cstdint>

#include "controls/behavior.h"

constexpr float PAGE_BAR_RAIL_WIDTH = 80;
constexpr float PAGE_BAR_MIN_HEIGHT = 56;
constexpr float PAGE_BAR_PILL_TOP = 8;
constexpr float PAGE_BAR_LABEL_GAP = 4;
constexpr float PAGE_BAR_SLIDE_MS = 200;
constexpr float PAGE_BAR_SLIDE_DISTANCE = 40;

// Caller-owned, zero-initialised.
struct PageBarState {
    int32_t current;
    int32_t previous;    // selected before the last switch
    int64_t switchTime;  // clockNowNs of the last switch; 0 = never
};

// The window in logical units less the safe-area insets; withBottom 0
// leaves the bottom inset out (the app bar's area).
ControlRect barSafeArea(UiContext* ctx, int32_t withBottom);

// The page content rectangle; the cursor is left at its top-left corner.
ControlRect pageBar(UiContext* ctx, PageBarState* state, const char* const* labels, const uint32_t* icons,
                    int32_t count);
ControlRect pageBarLabels(UiContext* ctx, PageBarState* state, const char* const* labels, int32_t count);
// One page item with an icon; non-zero when activated.
int32_t pageBarItem(UiContext* ctx, const char* label, uint32_t icon, int32_t selected, float x, float y, float width,
                    float height);
