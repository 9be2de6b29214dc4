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
    int32_t embedded;
    int32_t visible;
    uint32_t modifiers;
    int32_t repeatKey;
    uint32_t repeatTime;
    int32_t configuredWidth, configuredHeight;
    XImage* image;
    GC gc;
    Cursor cursors[X11_CURSOR_SHAPES];
    int32_t cursorDefined;
    X11Window* next;
};

// Process-wide list of sessions.
PlatformSession* x11Sessions();

// Event translation: one X event into the windows' rings (also called by the
// clipboard while it waits for an answer).
void x11HandleEvent(PlatformSession* session, XEvent* event);
X11Window* x11FindWindow(PlatformSession* session, Window xwindow);

// Clipboard (platform_linux_clipboard.cpp).
int platClipInit(PlatformSession* session);
// Serves a SelectionRequest, SelectionClear or an INCR PropertyNotify of the
// owner window; 1 when the event was the clipboard's.
int x11ClipboardEvent(PlatformSession* session, XEvent* event);
void x11ClipboardFree(PlatformSession* session);
