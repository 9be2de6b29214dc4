#pragma once
// The window-system contract. Each layer (Wayland, X11, the test layer)
// defines these same functions; the build links exactly one of them.
// Every operation runs on the main thread, accepts an absent window and does
// nothing once the display connection is lost.

struct PlatformWindow;

// Offers text on the system clipboard; 1 on success, 0 otherwise.
int windowClipboardSetText(PlatformWindow* window, const char* text, int length);
