// X11 layer: pointer grabs during drags, the pointer lock with raw motion,
// and the global pointer queries.
#include <X11/extensions/XInput2.h>

#include <cstring>

#include "core/log.h"
#include "core/platform_linux_internal.h"

namespace {

// Shared by the drag grab and the lock. Both grab with owner_events True, so the mask governs just
// what is reported to the grab window; events over the program's other windows follow those
// windows' own selection.
constexpr unsigned int kGrabMask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask;

// XI_RawMotion is 17, so its bit lies in byte 2 (17 / 8) and the mask needs three bytes. Selecting
// again replaces this client's earlier mask, so the all-zero mask turns raw motion off.
void selectRawMotion(PlatformSession* s, bool on) {
    if (!s->xiOpcode) return;
    unsigned char mask[3] = {0, 0, 0};
    if (on) XISetMask(mask, XI_RawMotion);
    XIEventMask em;
    em.deviceid = XIAllMasterDevices;
    em.mask_len = 3;
    em.mask = mask;
    // Raw events are delivered to root windows only, so selecting them on the program's own window
    // would bring nothing.
    XISelectEvents(s->display, DefaultRootWindow(s->display), &em, 1);
}

const char* grabFailureText(int result) {
    switch (result) {
    case AlreadyGrabbed: return "another program holds the pointer";
    case GrabInvalidTime: return "the time is invalid";
    case GrabNotViewable: return "the window is not viewable";
    case GrabFrozen: return "the pointer is frozen";
    default: return "unknown";
    }
}

// Made on first use and kept in slot 1 of the window's cursors. The single mask bit is 0, so no
// pixel is drawn; the pixmap may be freed at once because the cursor does not depend on it.
Cursor blankCursor(X11Window* w) {
    if (!w->cursors[1]) {
        Display* d = w->base.session->display;
        static const char bits[1] = {0};
        Pixmap pixmap = XCreateBitmapFromData(d, w->xwindow, bits, 1, 1);
        XColor black = {};
        w->cursors[1] = XCreatePixmapCursor(d, pixmap, pixmap, &black, &black, 0, 0);
        XFreePixmap(d, pixmap);
    }
    return w->cursors[1];
}

// Coordinates are relative to the root window. False also when the pointer is on another screen
// than the default one, in which case the callers try the next session.
bool queryPointer(PlatformSession* s, int* x, int* y, unsigned int* mask) {
    if (!s->display) return false;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    return XQueryPointer(s->display, DefaultRootWindow(s->display), &root, &child, x, y, &wx, &wy, mask) != 0;
}

}  // namespace

// Clears the lock flag and stops raw motion, but neither ungrabs nor forgets the window: the
// callers do that. It finds the locked window through grabbingWindow, so it must run before that
// field is cleared.
void x11EndLock(PlatformSession* s) {
    X11Window* g = s ? s->grabbingWindow : nullptr;
    if (!g || !g->base.pointerLocked) return;
    g->base.pointerLocked = 0;
    if (s->display) selectRawMotion(s, false);
}

void x11GrabPointer(X11Window* w) {
    if (!x11Live(w)) return;
    // No confining window and no cursor: during a drag the pointer may leave the window, and
    // motion is still reported.
    XGrabPointer(w->base.session->display, w->xwindow, True, kGrabMask, GrabModeAsync, GrabModeAsync, None, None,
                 CurrentTime);
    w->base.session->grabbingWindow = w;
}

void x11ReleaseGrab(PlatformSession* s) {
    if (!s || !s->display) return;
    XUngrabPointer(s->display, CurrentTime);
    x11EndLock(s);
    s->grabbingWindow = nullptr;
    // Sends the ungrab now; otherwise it could wait in Xlib's output buffer while other programs
    // stay without the pointer.
    XFlush(s->display);
}

void windowCapturePointer(PlatformWindow* window) { x11GrabPointer(x11Win(window)); }

void windowReleasePointer() {
    for (PlatformSession* s = x11Sessions(); s; s = s->next) x11ReleaseGrab(s);
}

// Three answers: 1 when this window holds the grab, 0 when another one does, -1 when no session
// has a grabbing window. The first session with one decides.
int windowHasPointerCapture(PlatformWindow* window) {
    for (PlatformSession* s = x11Sessions(); s; s = s->next)
        if (s->grabbingWindow) return window && &s->grabbingWindow->base == window ? 1 : 0;
    return -1;
}

// The grabbing window comes first, but only for pointer buttons; one with just pen buttons is
// found by the walk, where the newest window with something pressed wins.
PlatformWindow* windowButtonHolder(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    if (!w || !w->base.session) return nullptr;
    PlatformSession* s = w->base.session;
    if (s->grabbingWindow && s->grabbingWindow->base.pointerButtons) return &s->grabbingWindow->base;
    for (X11Window* it = s->windows; it; it = it->next)
        if (it->base.pointerButtons || it->base.penButtons) return &it->base;
    return nullptr;
}

void windowQueryGlobalPointer(int* x, int* y, int* leftButton) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (leftButton) *leftButton = 0;
    for (PlatformSession* s = x11Sessions(); s; s = s->next) {
        int px = 0, py = 0;
        unsigned int mask = 0;
        if (!queryPointer(s, &px, &py, &mask)) continue;
        if (x) *x = px;
        if (y) *y = py;
        if (leftButton) *leftButton = (mask & Button1Mask) ? 1 : 0;
        return;
    }
}

// X numbers the middle button 2 and the right one 3, while the result has right as 2 and middle as
// 4. Left and right held together give 1 | 2 = 3.
uint32_t windowQueryGlobalButtons(uint32_t* bits) {
    uint32_t result = 0;
    for (PlatformSession* s = x11Sessions(); s; s = s->next) {
        int px = 0, py = 0;
        unsigned int mask = 0;
        if (!queryPointer(s, &px, &py, &mask)) continue;
        if (mask & Button1Mask) result |= 1;
        if (mask & Button3Mask) result |= 2;
        if (mask & Button2Mask) result |= 4;
        break;
    }
    if (bits) *bits = result;
    return result;
}

int windowSetPointerLock(PlatformWindow* window, int on) {
    X11Window* w = x11Win(window);
    if (!w || !w->base.session) return 0;
    PlatformSession* s = w->base.session;
    if (!on) {
        if (w->base.pointerLocked && s->display) {
            XUngrabPointer(s->display, CurrentTime);
            if (s->grabbingWindow && s->grabbingWindow->base.pointerLocked) x11EndLock(s);
            s->grabbingWindow = nullptr;
            XFlush(s->display);
        }
        // Done even without a display, so that unlocking leaves no flag or leftover motion behind.
        w->base.pointerLocked = 0;
        w->base.relativeDx = w->base.relativeDy = 0;
        return 1;
    }
    // A repeated request keeps the running lock and the motion gathered so far.
    if (w->base.pointerLocked) return 1;
    if (!x11Live(w) || !w->visible) return 0;
    if (!s->xiOpcode) {
        LOGF(LOG_WARN, "platform: X11 pointer lock needs the XInput 2 extension, which the display lacks");
        return 0;
    }
    Cursor blank = blankCursor(w);
    // The window is also the confining window, so the pointer cannot leave it. The blank cursor
    // lasts as long as the grab, so unlocking has no cursor to restore.
    int result = XGrabPointer(s->display, w->xwindow, True, kGrabMask, GrabModeAsync, GrabModeAsync, w->xwindow, blank,
                              CurrentTime);
    if (result != GrabSuccess) {
        LOGF(LOG_WARN, "platform: X11 pointer grab failed: %s", grabFailureText(result));
        return 0;
    }
    s->grabbingWindow = w;
    w->base.pointerLocked = 1;
    w->base.relativeDx = w->base.relativeDy = 0;
    // Only after the grab succeeded: a refused lock leaves no raw motion selected and no state
    // changed.
    selectRawMotion(s, true);
    XFlush(s->display);
    return 1;
}

int windowPointerLocked(PlatformWindow* window) { return window ? window->pointerLocked : 0; }

void windowTakeRelativeMotion(PlatformWindow* window, float* dx, float* dy) {
    if (dx) *dx = 0;
    if (dy) *dy = 0;
    if (!window) return;
    float scale = window->scale > 0 ? window->scale : 1.0f;
    if (dx) *dx = window->relativeDx / scale;
    if (dy) *dy = window->relativeDy / scale;
    window->relativeDx = window->relativeDy = 0;
}
