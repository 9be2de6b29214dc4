#pragma once
// Stand-alone scroll bars (arrow buttons, track paging, thumb drag, wheel)
// over a caller-owned ScrollBarState, and the column splitter. The scroll
// area's own bar uses the same geometry and input core.
#include <cstdint>

#include "controls/behavior.h"

struct ScrollBarState {
    float offset;  // kept in [0, content - view]
    int32_t barDragging;
    float barGrab;  // pointer along the bar minus the thumb start at the grab
};

// Where a bar's parts lie for a host rectangle, content size and view size.
struct ScrollBarGeometry {
    int32_t present;  // 0: the content fits, no bar
    int32_t horizontal;
    float maxScroll, ratio;
    float thickness, buttonSize;
    float trackStart, trackLength, thumbStart, thumbLength;
    float bar[4];      // the whole bar: buttons and track
    float track[4];    // between the buttons
    float button1[4];  // up or left
    float button2[4];  // down or right
    float thumb[4];
    float hit[4];      // the bar grown by scrollbar_grab towards the content
};

void scrollbarGeometry(UiContext* ctx, int32_t horizontal, float x, float y, float w, float h, float content,
                       float view, float offset, ScrollBarGeometry* out);
// Press, page, drag and release for a bar of the given id; the wheel is the
// caller's. Returns whether input was allowed for the bar this frame.
int32_t scrollbarPointerInput(UiContext* ctx, ControlId id, const ScrollBarGeometry* g, float view, float* offset,
                              int32_t* dragging, float* grab);
// The bar's drawing for a geometry; the thumb's look follows dragging and hover.
void scrollbarDrawGeometry(UiContext* ctx, const ScrollBarGeometry* g, int32_t dragging);

float scrollbarInput(UiContext* ctx, ScrollBarState* state, int32_t horizontal, const ControlRect* wheel, float x,
                     float y, float w, float h, float content, float view);
void scrollbarDraw(UiContext* ctx, ScrollBarState* state, int32_t horizontal, float x, float y, float w, float h,
                   float content, float view);
// fromLeft > 0 measures from the window's left edge, else from its right edge.
float splitterDrag(UiContext* ctx, ControlId id, float x, float y, float h, float width, float fromLeft,
                   float minimum, float maximum);
