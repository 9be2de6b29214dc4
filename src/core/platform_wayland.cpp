// Wayland window-system layer of the main build.
#include "core/platform.h"

int windowClipboardSetText(PlatformWindow* window, const char* text, int length) {
    (void)text;
    (void)length;
    // No window can exist before the display session does.
    if (!window) return 0;
    return 0;
}
