#pragma once
// Scroll areas: a clipped, vertically scrolled region at the layout cursor.
// beginScrollArea opens it, the caller lays out its content as if unbounded,
// endScrollArea measures the content, keeps the offset in range and draws
// the bar. Wheel, bar, keyboard (pointer over the area) and touch drag with a
// kinetic fling and an edge glow. Main thread, inside a frame.
#include <cstdint>

#include "controls/scrollbar.h"
#include "ui/context.h"

// ScrollState (the caller-owned state, zeroed before first use, living as
// long as its page) is the UI core's, in ui/context.h.

// One frame's record of an open area, on the caller's stack.
struct ScrollArea {
    float viewX, viewY, viewW, viewH;
    float barRectW, outerH, barY, barH;
    float areaPadding;
    ControlId id;
    float savedCursorX, savedCursorY, savedX0, savedY0, savedX1, savedY1;
    int32_t savedRow;
    ControlId enclosingAreaId;
};

ScrollArea* beginScrollArea(ScrollArea* area, UiContext* ctx, const char* name, ScrollState* state, float width,
                            float height);
ScrollArea* beginScrollAreaEx(ScrollArea* area, UiContext* ctx, const char* name, ScrollState* state,
                              int32_t reserveBar, float width, float height, float padding, float barInset);
// paddingInset: {padding, barInset}, both 0 when null.
ScrollArea* beginScrollAreaPadded(ScrollArea* area, UiContext* ctx, const char* name, ScrollState* state,
                                  const float* paddingInset, float width, float height);
void endScrollArea(UiContext* ctx, ScrollState* state, ScrollArea* area);

// Returns velocity * dt, then decays the velocity by exp(-2.8 dt).
float scrollDecay(float* velocity, float dt);
// The release velocity (px/s) from the state's sample ring at time now.
float scrollAreaFlingVelocity(const ScrollState* state, int64_t now);
