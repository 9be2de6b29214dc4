// Wayland window-system layer of the main build.
#include "core/platform.h"

int windowClipboardSetText(PlatformWindow* window, const char* text, int length) {
    (void)text;
    (void)length;
    // No window can exist before the display session does.
    if (!window) return 0;
    return 0;
}

void windowFramebufferSize(PlatformWindow* window, int* width, int* height) {
    (void)window;
    if (width) *width = 0;
    if (height) *height = 0;
}

void softBuffersCreate(PlatformWindow*, int, int) {}
int softBuffersEnsure(PlatformWindow*, int, int) { return 0; }
uint32_t* softBufferAcquire(PlatformWindow*, int, int) { return nullptr; }
int softBufferPresent(PlatformWindow*) { return 0; }
