#pragma once
// UI context: the frame protocol of one window.

// Turns the hit-area overlay on or off for every context of the process.
int contextDebugHitRects(int on);
