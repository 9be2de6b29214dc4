#pragma once
// The launcher's secondary windows opened from the views: the remove-game
// confirmation (a child window the window loop runs in place of the main
// window while it is open). Main thread only.
#include <cstdint>

struct UiContext;

constexpr float REMOVE_WINDOW_W = 460.0f;
constexpr float REMOVE_WINDOW_H = 250.0f;

// Opens the confirmation for a library game; nothing when one is open, the
// game is not in the library or is the built-in game.
void removeOpen(int32_t gameId);
// One frame of the confirmation: its text, the check box and the buttons.
// "Poista asennus" removes the game; the window closes after the frame.
void removeConfirm(UiContext* ctx);
// Closes the confirmation window; harmless when it is closed.
void removeWindowClose();
// The window loop's pass for the confirmation window while it is open.
void removeWindowPass();
