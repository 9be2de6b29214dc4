#pragma once
// The window-system contract. Each layer (Wayland, X11, the test layer)
// defines these same functions; the build links exactly one of them.
// Every operation runs on the main thread, accepts an absent window and does
// nothing once the display connection is lost.
#include <cstdint>

struct PlatformWindow;

// Offers text on the system clipboard; 1 on success, 0 otherwise.
int windowClipboardSetText(PlatformWindow* window, const char* text, int length);

// The window's size in device pixels.
void windowFramebufferSize(PlatformWindow* window, int* width, int* height);

// Software frames: two shared-memory buffers of 0xAARRGGBB words per window.
void softBuffersCreate(PlatformWindow* window, int width, int height);
int softBuffersEnsure(PlatformWindow* window, int width, int height);
// The buffer not on screen, which becomes the back buffer; null when the
// window cannot take a frame of that size now.
uint32_t* softBufferAcquire(PlatformWindow* window, int width, int height);
int softBufferPresent(PlatformWindow* window);
