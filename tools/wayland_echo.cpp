// Opens a window and writes every event it receives to the log: a quick way
// to see what the compositor sends. Runs until the window is closed, or for
// the number of seconds given as the first argument.
#include <cstdio>
#include <cstdlib>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform.h"

// The main loop empties the window's event queue into the log, one line per event, with eventName
// turning the type into a word. Resize, redraw and button-down events set a dirty flag, and
// drawFrame then paints the window once after the queue is empty, however many events asked for
// it. Each pass ends by requesting a frame and waiting on it.
static const char* eventName(uint32_t type) {
    switch (type) {
    case PLATFORM_EVENT_CLOSE: return "close";
    case PLATFORM_EVENT_KEY_DOWN: return "key-down";
    case PLATFORM_EVENT_KEY_UP: return "key-up";
    case PLATFORM_EVENT_MOTION: return "motion";
    case PLATFORM_EVENT_BUTTON_DOWN: return "button-down";
    case PLATFORM_EVENT_BUTTON_UP: return "button-up";
    case PLATFORM_EVENT_SCROLL: return "scroll";
    case PLATFORM_EVENT_RESIZE: return "resize";
    case PLATFORM_EVENT_REDRAW: return "redraw";
    case PLATFORM_EVENT_PEN_ENTER: return "pen-enter";
    case PLATFORM_EVENT_PEN_LEAVE: return "pen-leave";
    case PLATFORM_EVENT_TEXT: return "text";
    case PLATFORM_EVENT_POINTER_LEFT: return "pointer-left";
    default: return "other";
    }
}

static void drawFrame(PlatformWindow* window, uint32_t shade) {
    int width, height;
    windowFramebufferSize(window, &width, &height);
    uint32_t* pixels = softBufferAcquire(window, width, height);
    if (!pixels) return;
    // Red climbs from 0 at the left edge to 255 at the right: at width 640, x = 320 gives 81600 /
    // 639 = 127. A width of 1 divides by 1 instead of 0. The shade fills the low byte, blue, so it
    // must stay within 0 to 255 or it would spill into green.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            pixels[(size_t)y * (size_t)width + (size_t)x] =
                0xFF000000u | ((uint32_t)(x * 255 / (width > 1 ? width - 1 : 1)) << 16) | shade;
    softBufferPresent(window);
}

int main(int argc, char** argv) {
    // No argument, or text that atof cannot read, gives 0, which means no time limit.
    double seconds = argc > 1 ? atof(argv[1]) : 0;
    PlatformWindow* window = windowCreate("wayland echo", 640, 400);
    if (!window) {
        LOGF(LOG_ERROR, "echo: no window");
        return 1;
    }
    // This size serves only the first buffers; drawFrame asks again at each paint, so it follows a
    // resize.
    int width, height;
    windowFramebufferSize(window, &width, &height);
    softBuffersCreate(window, width, height);
    uint64_t start = clockNowNs();
    uint32_t shade = 0x40;
    // Starts true so that the first pass paints without waiting for an event.
    bool dirty = true;
    while (!windowShouldClose(window)) {
        if (seconds > 0 && (double)(clockNowNs() - start) / 1e9 > seconds) break;
        PlatformEvent e;
        while (queuePopEvent(window, &e)) {
            LOGF(LOG_INFO,
                 "echo: %s x=%d y=%d key=%u hid=%u mods=%u button=%u scroll=%.2f,%.2f size=%dx%d kind=%u "
                 "pressure=%.2f repeat=%u time=%u text=\"%s\"",
                 eventName(e.type), e.x, e.y, e.key, e.hidUsage, e.modifiers, e.button, e.scrollX, e.scrollY,
                 e.width, e.height, e.deviceKind, e.pressure, e.repeat, e.time, e.text);
            if (e.type == PLATFORM_EVENT_RESIZE || e.type == PLATFORM_EVENT_REDRAW) dirty = true;
            if (e.type == PLATFORM_EVENT_BUTTON_DOWN) {
                // Each press shifts the blue visibly, and the mask wraps it: 0x40, 0x70, 0xA0,
                // 0xD0, then 0x100 becomes 0x00.
                shade = (shade + 0x30) & 0xFF;
                dirty = true;
            }
        }
        if (dirty) {
            drawFrame(window, shade);
            dirty = false;
        }
        windowRequestFrame(window);
        windowWaitFrame(window);
    }
    windowDestroy(window);
    return 0;
}
