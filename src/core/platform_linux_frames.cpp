// X11 layer: software frames through an XImage, cursor shapes, and the
// answers of the operations X11 does not offer (drops, panel tear-off, popup
// and layer surfaces).
#include <X11/Xutil.h>
#include <X11/cursorfont.h>

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/platform_linux_internal.h"

namespace {

// Keeps one XImage per window as the software frame and copies it to the server on present, caches
// cursors per window, and gives fixed empty answers for what X11 lacks. softBufferAcquire sizes
// the image through softBuffersEnsure, the caller draws into the returned pixels, and
// softBufferPresent sends them and then answers a pending sync request. Cursor changes go through
// defineCursor, which remembers the last defined shape so that repeats send nothing.
constexpr unsigned int kCursorGlyphs[X11_CURSOR_SHAPES] = {
    XC_left_ptr, 0, XC_crosshair, XC_sb_h_double_arrow, XC_sb_v_double_arrow, XC_bottom_right_corner,
    XC_bottom_left_corner, XC_fleur, XC_hand1, XC_hand2, XC_xterm,
};

}  // namespace

// Software frames ------------------------------------------------------------

int softBuffersEnsure(PlatformWindow* window, int width, int height) {
    X11Window* w = x11Win(window);
    if (!x11Live(w) || width <= 0 || height <= 0) return 0;
    // An unchanged size keeps the same memory, so earlier pixels and pointers remain valid. A new
    // size gives fresh, uninitialised pixels.
    if (w->image && w->image->width == width && w->image->height == height) return 1;
    Display* d = w->base.session->display;
    // Pixels go to the server unconverted as 0xRRGGBB words, so only a 24-bit visual with exactly
    // these masks will do; any other returns 0.
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w->xwindow, &a) || a.depth != 24 || !a.visual || a.visual->red_mask != 0xFF0000 ||
        a.visual->green_mask != 0x00FF00 || a.visual->blue_mask != 0x0000FF)
        return 0;
    if (!w->gc) {
        w->gc = XCreateGC(d, w->xwindow, 0, nullptr);
        if (!w->gc) return 0;
    }
    size_t bytes = (size_t)width * (size_t)height * 4;
    char* pixels = (char*)malloc(bytes);
    if (!pixels) {
        LOGF(LOG_ERROR, "x11: out of memory for a %dx%d software frame", width, height);
        return 0;
    }
    // Depth is 24 but each pixel takes 32 bits, so a row of 100 pixels is 400 bytes. On success
    // the image owns the pixels; on failure they are still ours to free.
    XImage* image = XCreateImage(d, a.visual, 24, ZPixmap, 0, pixels, (unsigned)width, (unsigned)height, 32, width * 4);
    if (!image) {
        free(pixels);
        return 0;
    }
    // XDestroyImage frees the pixel memory too. Doing it only now means a failure above leaves the
    // previous frame intact.
    if (w->image) XDestroyImage(w->image);
    w->image = image;
    return 1;
}

void softBuffersCreate(PlatformWindow* window, int width, int height) {
    if (x11Live(x11Win(window))) softBuffersEnsure(window, width, height);
}

// The pointer belongs to the window's image: it holds until a call with another size or until the
// image is freed, so it must not be kept or freed by the caller.
uint32_t* softBufferAcquire(PlatformWindow* window, int width, int height) {
    X11Window* w = x11Win(window);
    if (!x11Live(w) || !softBuffersEnsure(window, width, height)) return nullptr;
    return (uint32_t*)w->image->data;
}

void softBuffersFree(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    if (!w || !w->image) return;
    XDestroyImage(w->image);
    w->image = nullptr;
}

// One image, put to the server by copy: nothing to give back.
void softBuffersIdle(PlatformWindow*) {}

// Returns 0 if no frame was acquired before. The pixels are copied during the call, so drawing may
// resume at once.
int softBufferPresent(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    if (!x11Live(w) || !w->image || !w->gc) return 0;
    Display* d = w->base.session->display;
    XPutImage(d, w->xwindow, w->gc, w->image, 0, 0, 0, 0, (unsigned)w->image->width, (unsigned)w->image->height);
    XFlush(d);
    // Follows the put, so the server handles the new contents before it sees the counter change.
    x11AnswerSync(w);
    return 1;
}

// The image is client memory and goes in any case; the graphics context and cursors live in the
// server and need a display. Clearing the fields makes a second call harmless.
void x11FramesFree(X11Window* w) {
    Display* d = w->base.session ? w->base.session->display : nullptr;
    if (w->image) XDestroyImage(w->image);
    w->image = nullptr;
    if (d && w->gc) XFreeGC(d, w->gc);
    w->gc = nullptr;
    for (int i = 0; i < X11_CURSOR_SHAPES; i++) {
        if (d && w->cursors[i]) XFreeCursor(d, w->cursors[i]);
        w->cursors[i] = 0;
    }
}

// Cursors --------------------------------------------------------------------

Cursor x11CursorForShape(X11Window* w, int shape) {
    if (!w || !w->base.session || !w->base.session->display) return 0;
    // An unknown shape falls back to the arrow.
    if (shape < 0 || shape >= X11_CURSOR_SHAPES) shape = 0;
    if (w->cursors[shape]) return w->cursors[shape];
    Display* d = w->base.session->display;
    // Shape 1 is the hidden cursor, hence the 0 in its glyph slot: an empty 1x1 bitmap serves as
    // image and mask, so no pixel shows. The pixmap can go once the cursor exists.
    if (shape == 1) {
        static const char bits[1] = {0};
        Pixmap pixmap = XCreateBitmapFromData(d, w->xwindow, bits, 1, 1);
        XColor black = {};
        w->cursors[1] = XCreatePixmapCursor(d, pixmap, pixmap, &black, &black, 0, 0);
        XFreePixmap(d, pixmap);
    } else {
        w->cursors[shape] = XCreateFontCursor(d, kCursorGlyphs[shape]);
    }
    return w->cursors[shape];
}

static void defineCursor(X11Window* w, int shape) {
    if (!x11Live(w)) return;
    Display* d = w->base.session->display;
    // Undefining makes the window show its parent's cursor, so shape 0 here is not the cached
    // arrow.
    if (shape == 0) XUndefineCursor(d, w->xwindow);
    else XDefineCursor(d, w->xwindow, x11CursorForShape(w, shape));
    w->cursorDefined = shape;
    XFlush(d);
}

void windowSetCursor(PlatformWindow* window, int shape) {
    X11Window* w = x11Win(window);
    if (!w || shape < 0 || shape > 10 || shape == w->cursorDefined) return;
    defineCursor(w, shape);
    w->base.cursorShape = shape;
}

// The UI core writes the shape into the record first.
void windowCursorApply(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    // Compares with cursorDefined, since cursorShape already holds the new value and cannot reveal
    // a change.
    if (!w || w->base.cursorShape < 0 || w->base.cursorShape > 10 || w->base.cursorShape == w->cursorDefined) return;
    defineCursor(w, w->base.cursorShape);
}

// What X11 does not offer ----------------------------------------------------

PlatformWindow* windowCreateLayer(const char*, const LayerDesc*) {
    LOGF(LOG_ERROR, "x11: layer shell surfaces are a Wayland feature");
    return nullptr;
}

// Outputs are cleared even though the answer is no, so a caller that ignores the result reads an
// empty name and zero positions.
int windowPopDroppedFile(PlatformWindow*, char* buffer, int size, int* x, int* y) {
    if (buffer && size > 0) buffer[0] = 0;
    if (x) *x = 0;
    if (y) *y = 0;
    return 0;
}

// Clears the data pointer and length; the two position outputs are left untouched.
int windowPopDroppedImage(PlatformWindow*, uint8_t** bytes, int* length, int*, int*) {
    if (bytes) *bytes = nullptr;
    if (length) *length = 0;
    return 0;
}

int windowPopDroppedHtml(PlatformWindow*, uint8_t** bytes, int* length, int*, int*) {
    if (bytes) *bytes = nullptr;
    if (length) *length = 0;
    return 0;
}

int windowDropHover(PlatformWindow*, int*, int*, int*) { return 0; }

int windowDragOffer(PlatformWindow*, uint32_t* action) {
    if (action) *action = 0;
    return 0;
}

int windowToplevelDragSupported() { return 0; }
int windowToplevelDragStart(PlatformWindow*, PlatformWindow*, int, int) { return 0; }

int windowToplevelDragPoll(PlatformWindow** window, int* x, int* y) {
    if (window) *window = nullptr;
    if (x) *x = 0;
    if (y) *y = 0;
    return 0;
}

// No popup surfaces: drop-down lists draw inside their own window.
PlatformWindow* windowCreatePopup(PlatformWindow*, int, int) { return nullptr; }
void windowPopupPlace(PlatformWindow*, int, int, float, float, float, float) {}
// Reports a popup as already dismissed, so a caller polling for its end gets it at once.
int windowPopupDismissed(PlatformWindow*) { return 1; }

int windowPopupGeometry(PlatformWindow*, float* x, float* y, float* width, float* height) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
