#pragma once
// Titled group frames, the list box, and the parts of a small dialog window:
// its body rectangle and a bottom row of text buttons. Groups and list boxes
// place themselves at the layout cursor. Main thread, inside a frame.
#include <cstdint>

#include "controls/behavior.h"
#include "controls/scrollbar.h"

constexpr int GROUP_STACK_MAX = 16;

// Caller-owned, zeroed before first use. The selection may be out of range;
// listBox corrects it.
struct ListBoxState {
    int32_t selected;
    ScrollBarState bar;
};

// The title must live until the matching groupEnd.
void groupBegin(UiContext* ctx, const char* title);
void groupEnd(UiContext* ctx);
// 1 when the selection changed this frame (pointer or keys).
int32_t listBox(UiContext* ctx, ListBoxState* state, const char* const* items, int32_t count, float width,
                float height);
// The window in logical units, less the button row when asked.
ControlRect dialogRect(UiContext* ctx, int32_t withButtonRow);
ControlRect dialogBodyRect(UiContext* ctx);
// Index of the clicked button, or -1. The last label sits rightmost.
int32_t dialogButtonRow(UiContext* ctx, const char* const* labels, int32_t count);
float buttonTextWidth(UiContext* ctx, const char* label);

// Open groups and pending refused begins (tests, frame-end checks).
int32_t groupDepth();
int32_t groupRefusedPending();
