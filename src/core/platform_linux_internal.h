#pragma once
// The X11 layer's own records, shared by its files (session and windows,
// event translation, clipboard, pointer, software frames, GLX). Nothing
// outside src/core/platform_linux*.cpp includes this.
#include <X11/Xlib.h>

#include <cstdint>

#include "core/platform.h"

#if TALVO_GLX
#include <GL/glx.h>
#endif

constexpr int X11_PEN_CAPACITY = 4;
constexpr int X11_CURSOR_SHAPES = 11;
// Limits of the clipboard.
constexpr int X11_CLIP_FETCH_LIMIT = 4 * 1024 * 1024;
constexpr int X11_CLIP_INCR_THRESHOLD = 128 * 1024;
constexpr int X11_CLIP_INCR_CHUNK = 64 * 1024;
constexpr int X11_CLIP_WAIT_MS = 1000;
constexpr int X11_CLIP_POLL_MS = 20;
// An outgoing INCR transfer whose reader stops taking chunks is closed after
// this long, so later large copies are not refused for ever.
constexpr int X11_CLIP_OUT_TIMEOUT_MS = 5000;
constexpr int X11_PROPERTY_ATOMS_MAX = 1024;
constexpr int X11_XSETTINGS_LONGS_MAX = 8192;
constexpr int X11_DESKTOPS_MAX = 64;  // work-area rectangles read, one per desktop
constexpr int X11_STACK_FRAMES = 32;

struct PenDevice {
    int32_t deviceId;
    int32_t hasPressure;
    double pressureMin, pressureMax;
    int32_t hasTiltX;
    double tiltXMin, tiltXMax;
    int32_t hasTiltY;
    double tiltYMin, tiltYMax;
};

// The clipboard of one display session.
struct X11Clipboard {
    Window owner;  // hidden InputOnly window, 0 until made
    Atom clipboard, targets, utf8String, text, incr, textPlainUtf8, string, transfer;
    char* ownText;
    int32_t ownLength;
    // The open outgoing INCR transfer.
    uint8_t* outData;
    int32_t outLength, outSent, outOpen;
    Window outRequestor;
    Atom outProperty, outType;
    int64_t outLastNs;  // when the reader last took a chunk
    int32_t offerRefusalLogged;
};

struct X11Window;

struct PlatformSession {
    Display* display;
    int32_t windowCount;
    int32_t xiOpcode;  // 0 without XInput 2.0
    PenDevice pens[X11_PEN_CAPACITY];
    int32_t penCount;
    X11Window* windows;         // newest first
    X11Window* grabbingWindow;  // holds the pointer grab or lock
    X11Clipboard clip;
    PlatformSession* next;      // process-wide list, newest first
};

// The X11 window record; starts with the record every layer shares, whose
// fields (size, scale, refresh rate, focus, close request, lock, relative
// motion, cursor shape, event ring) it uses for what they mean there.
struct X11Window {
    PlatformWindow base;
    Window xwindow;
#if TALVO_GLX
    GLXContext glxContext;
#endif
    int32_t pixelWidth, pixelHeight;
    int32_t logicalWidth, logicalHeight;
    int32_t posX, posY;
    int32_t frameLeft, frameTop;
    int32_t extentsLogged;
    Atom deleteAtom;
    Atom syncRequestAtom;
    unsigned long syncCounter;  // XSyncCounter, 0 when none
    int64_t syncValue;
    int32_t syncPending;
    int32_t syncLow, syncHigh;  // the same value as XSync takes it
    int32_t embedded;
    int32_t visible;
    uint32_t modifiers;
    int32_t repeatKey;
    uint32_t repeatTime;
    int32_t configuredWidth, configuredHeight;
    XImage* image;
    GC gc;
    Cursor cursors[X11_CURSOR_SHAPES];
    int32_t cursorDefined;  // shape currently defined on the X window
    X11Window* next;
};

// Process-wide list of sessions.
PlatformSession* x11Sessions();

// Event translation: one X event into the windows' rings (also called by the
// clipboard while it waits for an answer).
void x11HandleEvent(PlatformSession* session, XEvent* event);
X11Window* x11FindWindow(PlatformSession* session, Window xwindow);

#if TALVO_GLX
// The OpenGL build's window steps (platform_linux_glx.cpp).
int glxWindowSetup(PlatformSession* session, X11Window* parent, Visual** visual, int* depth, GLXContext* context);
X11Window* glxWindowRecordCreate(PlatformSession* session, Window xwindow, GLXContext context, int width, int height,
                                 int embedded);
void glxWindowRelease(X11Window* window);
#endif

// Session and windows (platform_linux.cpp).
PlatformSession* sessionCreate();
void sessionDestroy(PlatformSession* session);
X11Window* windowRecordCreate(PlatformSession* session, Window xwindow, int width, int height, int embedded);
float calcDpi(Display* display);
// The display scale from XSETTINGS bytes: 0 when the blob holds no usable
// Xft/DPI (or is malformed); never reads past length.
float xsettingsDpiScale(const uint8_t* data, long length, int* dpiOut);
// The display scale from TLV_DPI_SCALE's text: 0 when it gives none.
float dpiScaleFromEnv(const char* text);
int x11MonitorGeometry(Display* display, int* x, int* y, int* width, int* height);
// The room for windows on that monitor: the window manager's work area of
// the current desktop within it, else the monitor, else the whole screen.
// 0 when nothing is known.
int x11WorkArea(Display* display, int* x, int* y, int* width, int* height);
int queryMonitorRefreshRate(Display* display);
void x11MoveWindow(X11Window* window, int x, int y);
inline X11Window* x11Win(PlatformWindow* window) { return (X11Window*)window; }
// A window the X server still has.
inline bool x11Live(X11Window* w) { return w && w->base.session && w->base.session->display && !w->base.destroyed; }

// Events (platform_linux_events.cpp).
void x11Pump(PlatformSession* session, X11Window* pumping);
void refreshFrameExtents(X11Window* window);
// UTF-8 of the first byte XLookupString gave; 0 bytes when it gives no text.
int x11TextFromLatin1(unsigned char byte, char out[3]);
uint32_t x11ModifierBit(unsigned long keysym);
// Sets the window's sync counter to the last request's value once a frame
// reached the screen.
void x11AnswerSync(X11Window* window);
// The same for the Vulkan X11 build, called after each present.
void x11WindowPresented(PlatformWindow* window);

// Pointer (platform_linux_pointer.cpp).
void x11GrabPointer(X11Window* window);
void x11ReleaseGrab(PlatformSession* session);
void x11EndLock(PlatformSession* session);

// Cursors (platform_linux_frames.cpp).
Cursor x11CursorForShape(X11Window* window, int shape);
void x11FramesFree(X11Window* window);

// Clipboard (platform_linux_clipboard.cpp).
// Latin-1 form of UTF-8 text (malloc'd, NUL-terminated), or null when a
// character lies outside Latin-1.
char* utf8ToLatin1(const char* text, int length, int* outLength);
// Fetches the CLIPBOARD text through the session's owner window (malloc'd).
char* platClipConvert(PlatformSession* session, int* length);
// Closes an outgoing transfer whose reader stopped.
void x11ClipboardExpire(PlatformSession* session, int64_t nowNs);
int platClipInit(PlatformSession* session);
// Serves a SelectionRequest, SelectionClear or an INCR PropertyNotify of the
// owner window; 1 when the event was the clipboard's.
int x11ClipboardEvent(PlatformSession* session, XEvent* event);
void x11ClipboardFree(PlatformSession* session);
