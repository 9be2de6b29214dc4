#pragma once
// The status line as a short-lived toast above the bottom of the page area.
struct UiContext;

// Draws the toast in the area (x, y, w, h); asks for frames while it is
// shown or fading.
void statusToastDraw(UiContext* ctx, float x, float y, float w, float h);
