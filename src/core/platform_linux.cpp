// X11 layer: display sessions, window creation, geometry, display scale and
// refresh rate. Event translation, clipboard, pointer and software frames
// live in the platform_linux_*.cpp files beside this one.
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/sync.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/platform_linux_internal.h"

namespace {

// Head of the list of open display sessions, newest first. A window without a parent opens its own
// session; windows made with a parent share the parent's.
PlatformSession* g_sessions;
// Xlib keeps one error handler for the whole process, so it is installed with the first session
// only.
bool g_errorHandlerSet;

// The core events both creation paths select. Client messages, such as the close request, arrive
// without a mask bit.
constexpr unsigned long kWindowEventMask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                                           LeaveWindowMask | PointerMotionMask | ButtonMotionMask | ExposureMask |
                                           StructureNotifyMask | FocusChangeMask | PropertyChangeMask;
// Red 31, green 31, blue 36. glxWindowAttributes builds the same colour from these three numbers,
// so a change here must be repeated there.
constexpr unsigned long kBackgroundPixel = 0x1F1F24;
constexpr int kChildOffset = 50;

// Logs the failed request and the current call stack, then returns, which keeps the process
// running; Xlib's default handler would end it. Requests are buffered, so the stack shows where
// the error was received, which may be well after the call that caused it. The serial helps to
// find that call.
int x11ErrorHandler(Display* display, XErrorEvent* error) {
    char text[256] = {0};
    XGetErrorText(display, error->error_code, text, (int)sizeof text);
    LOGF(LOG_ERROR, "X11 error: %s (code=%d, op=%d/%d, res=%lu, serial=%lu)", text, (int)error->error_code,
         (int)error->request_code, (int)error->minor_code, (unsigned long)error->resourceid,
         (unsigned long)error->serial);
    void* frames[X11_STACK_FRAMES];
    int n = backtrace(frames, X11_STACK_FRAMES);
    char** names = backtrace_symbols(frames, n);
    for (int i = 0; i < n; i++) LOGF(LOG_ERROR, "  #%d %s", i, names ? names[i] : "?");
    // backtrace_symbols hands out one block for all the strings, so a single free releases them;
    // it may also be null, which the loop above allows for.
    free(names);
    return 0;
}

// Fills the pen table from the input devices. Each candidate is written into the slot at penCount,
// and the count moves on only if the device has a pressure axis, so a mouse's entry is simply
// overwritten by the next candidate.
void recordPens(PlatformSession* s) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(s->display, XIAllDevices, &count);
    if (!devices) return;
    for (int i = 0; i < count && s->penCount < X11_PEN_CAPACITY; i++) {
        XIDeviceInfo* d = &devices[i];
        // Only physical pointer devices, attached or floating, are looked at; master devices merge
        // the input of several and are passed over.
        if (d->use != XISlavePointer && d->use != XIFloatingSlave) continue;
        PenDevice* pen = &s->pens[s->penCount];
        memset(pen, 0, sizeof *pen);
        pen->deviceId = d->deviceid;
        for (int c = 0; c < d->num_classes; c++) {
            if (d->classes[c]->type != XIValuatorClass) continue;
            XIValuatorClassInfo* v = (XIValuatorClassInfo*)d->classes[c];
            // An axis whose ends are equal has no range to scale a reading by, so it counts as
            // absent.
            if (v->min == v->max) continue;
            if (v->number == 2) {
                pen->hasPressure = 1;
                pen->pressureMin = v->min;
                pen->pressureMax = v->max;
            } else if (v->number == 3) {
                pen->hasTiltX = 1;
                pen->tiltXMin = v->min;
                pen->tiltXMax = v->max;
            } else if (v->number == 4) {
                pen->hasTiltY = 1;
                pen->tiltYMin = v->min;
                pen->tiltYMax = v->max;
            }
        }
        if (pen->hasPressure) s->penCount++;
    }
    XIFreeDeviceInfo(devices);
}

// Builds the value byte by byte, so neither the alignment of p nor the byte order of this machine
// matters. The caller must have checked that four bytes are there.
uint32_t readU32(const uint8_t* p, bool msbFirst) {
    return msbFirst ? ((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3])
                    : ((uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0]);
}

uint32_t readU16(const uint8_t* p, bool msbFirst) {
    return msbFirst ? ((uint32_t)p[0] << 8 | p[1]) : ((uint32_t)p[1] << 8 | p[0]);
}

// XSETTINGS live on the window that owns _XSETTINGS_S<screen>, not on the root.
float xsettingsScale(Display* display) {
    char name[32];
    snprintf(name, sizeof name, "_XSETTINGS_S%d", DefaultScreen(display));
    // True asks for existing atoms only. If no client ever created these names there can be no
    // settings owner, and the result is 0, meaning no answer, so calcDpi tries its next source.
    Atom selection = XInternAtom(display, name, True);
    Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", True);
    if (selection == None || settings == None) return 0;
    Window owner = XGetSelectionOwner(display, selection);
    if (owner == None) return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, owner, settings, 0, X11_XSETTINGS_LONGS_MAX, False, settings, &type, &format,
                           &items, &after, &data) != Success)
        return 0;
    float scale = 0;
    int dpi = 0;
    // XSETTINGS data is a byte stream, hence format 8, where the item count equals the length in
    // bytes. Any other type or format leaves the scale at 0.
    if (data && type == settings && format == 8) scale = xsettingsDpiScale(data, (long)items, &dpi);
    if (data) XFree(data);
    if (scale > 0) LOGF(LOG_INFO, "dpiScale: %.2f (XSETTINGS: %d)", scale, dpi);
    return scale;
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Xlib takes format 32 data as an array of long, even where long has 64 bits, so value must be a
// long and not an int.
void setCardinal(Display* d, Window w, const char* name, long value) {
    XChangeProperty(d, w, atom(d, name), XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&value, 1);
}

void setAtoms(Display* d, Window w, const char* name, const Atom* atoms, int count) {
    XChangeProperty(d, w, atom(d, name), XA_ATOM, 32, PropModeReplace, (const unsigned char*)atoms, count);
}

// Asks for XInput2 events from the recorded pens alone; other pointers stay with the core events
// of kWindowEventMask. Without the extension or a pen it does nothing.
void selectPenEvents(PlatformSession* s, Window w) {
    if (!s->xiOpcode || s->penCount <= 0) return;
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(mask, XI_ButtonPress);
    XISetMask(mask, XI_ButtonRelease);
    XISetMask(mask, XI_Motion);
    XISetMask(mask, XI_Enter);
    XISetMask(mask, XI_Leave);
    for (int i = 0; i < s->penCount; i++) {
        XIEventMask em;
        em.deviceid = s->pens[i].deviceId;
        em.mask_len = 5;
        em.mask = mask;
        XISelectEvents(s->display, w, &em, 1);
    }
}

#if TALVO_GLX
// The GLX visual's own colormap, and the background colour in its channel
// masks. A border pixel too: the default border would have to match the
// root's depth, which the visual need not have.
void glxWindowAttributes(Display* d, Window root, Visual* visual, XSetWindowAttributes* attrs, unsigned long* mask) {
    attrs->colormap = XCreateColormap(d, root, visual, AllocNone);
    // Scales each channel within its mask: with red mask 0xFF0000, 0xFF0000 * 31 / 255 is
    // 0x1F0000. The final AND drops fraction bits that would fall into the channel below.
    attrs->background_pixel = ((visual->red_mask * 31 / 255) & visual->red_mask) |
                              ((visual->green_mask * 31 / 255) & visual->green_mask) |
                              ((visual->blue_mask * 36 / 255) & visual->blue_mask);
    attrs->border_pixel = 0;
    *mask |= CWColormap | CWBorderPixel;
}
#endif

// The parent's top-left in root coordinates.
void rootPosition(X11Window* w, int* x, int* y) {
    *x = 0;
    *y = 0;
    // A window that is not live leaves the position at 0,0. Otherwise the server translates the
    // window's own origin, so the result is that of the content, without the manager's frame.
    if (!x11Live(w)) return;
    Display* d = w->base.session->display;
    Window child = 0;
    XTranslateCoordinates(d, w->xwindow, DefaultRootWindow(d), 0, 0, x, y, &child);
}

// Common path of all windows except embedded ones: pick the session, settle size and position,
// create the X window, set the properties the window manager reads, map it, then make the record.
// Properties come before the map so that the manager finds them when it first handles the window.
// A null result leaves a parent's session as it was.
X11Window* createWindow(const char* title, int width, int height, PlatformWindow* parentWindow, int x, int y,
                        int undecorated, int scaleByDpi) {
    X11Window* parent = x11Win(parentWindow);
    PlatformSession* s = nullptr;
    // Remembers whether the session was opened here. Only then may a failure close it, since a
    // parent's session still serves other windows.
    bool opened = false;
    if (parent) {
        s = parent->base.session;
        if (!s || !s->display) return nullptr;
    } else {
        s = sessionCreate();
        if (!s) return nullptr;
        opened = true;
    }
    Display* d = s->display;
    if (scaleByDpi) {
        // A child takes its parent's scale, so both agree even if the desktop setting has changed
        // since the parent was made.
        float sc = parent ? parent->base.scale : calcDpi(d);
        if (sc < 0.01f) sc = 1.0f;
        // Rounds to the nearest pixel: 333 at scale 1.5 is 499.5 and becomes 500.
        width = (int)((float)width * sc + 0.5f);
        height = (int)((float)height * sc + 0.5f);
    }
    // The X protocol refuses a window with a zero side, and a negative one would turn into a huge
    // unsigned size.
    if (width <= 0) width = 1;
    if (height <= 0) height = 1;
    // A first window never opens larger than the room the desktop leaves for
    // windows: a scaled size can exceed a small screen.
    int ax = 0, ay = 0, aw = 0, ah = 0;
    const bool area = !parent && x11WorkArea(d, &ax, &ay, &aw, &ah);
    // The sides are limited separately, so the proportions may change: 3000x900 in a 1920x1040
    // area becomes 1920x900.
    if (area && (width > aw || height > ah)) {
        int w = width < aw ? width : aw, h = height < ah ? height : ah;
        LOGF(LOG_INFO, "x11: first window size %dx%d lowered to %dx%d to fit the work area %dx%d", width, height, w,
             h, aw, ah);
        width = w;
        height = h;
    }
    // The position 0,0 means that the caller has no wish. A child then opens 50 pixels right of
    // and below its parent's content, and a first window is centred in the work area.
    if (x == 0 && y == 0) {
        if (parent) {
            rootPosition(parent, &x, &y);
            x += kChildOffset;
            y += kChildOffset;
        } else if (area) {
            // An 800x600 window in a 1920x1040 area that starts at 0,40 lands at 560,260.
            x = ax + (aw - width) / 2;
            y = ay + (ah - height) / 2;
            if (x < 0) x = 0;
            if (y < 0) y = 0;
        }
    }
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    Visual* visual = DefaultVisual(d, screen);
    int depth = DefaultDepth(d, screen);
    XSetWindowAttributes attrs = {};
    attrs.background_pixel = kBackgroundPixel;
    attrs.event_mask = kWindowEventMask;
    unsigned long valueMask = CWBackPixel | CWEventMask;
#if TALVO_GLX
    GLXContext context = nullptr;
    if (!glxWindowSetup(s, parent, &visual, &depth, &context)) {
        if (opened) sessionDestroy(s);
        return nullptr;
    }
    glxWindowAttributes(d, root, visual, &attrs, &valueMask);
#endif
    Window xw = XCreateWindow(d, root, x, y, (unsigned)width, (unsigned)height, 0, depth, InputOutput, visual,
                              valueMask, &attrs);
#if TALVO_GLX
    XFreeColormap(d, attrs.colormap);
#endif
    if (!xw) {
        LOGF(LOG_ERROR, "x11: the window could not be made");
#if TALVO_GLX
        if (context) glXDestroyContext(d, context);
#endif
        if (opened) sessionDestroy(s);
        return nullptr;
    }
    selectPenEvents(s, xw);
    // With WM_DELETE_WINDOW the close button sends a message instead of cutting the connection.
    // The order matters: the record takes its close atom from slot 0 and its sync atom from slot
    // 1.
    Atom protocols[2] = {atom(d, "WM_DELETE_WINDOW"), atom(d, "_NET_WM_SYNC_REQUEST")};
    XSetWMProtocols(d, xw, protocols, 2);
    XSyncValue zero;
    XSyncIntToValue(&zero, 0);
    int syncEvent = 0, syncError = 0;
    // Stays 0 when the server lacks the sync extension; then no counter property is set and there
    // is nothing to destroy later.
    XSyncCounter counter = 0;
    if (XSyncQueryExtension(d, &syncEvent, &syncError)) {
        int major = 0, minor = 0;
        if (XSyncInitialize(d, &major, &minor)) counter = XSyncCreateCounter(d, zero);
    }
    if (counter) setCardinal(d, xw, "_NET_WM_SYNC_REQUEST_COUNTER", (long)counter);
    XStoreName(d, xw, title ? title : "");
    XSizeHints hints = {};
    // USPosition marks the position as chosen by the user, asking the manager to keep it rather
    // than place the window itself.
    hints.flags = USPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(d, xw, &hints);
    XClassHint cls;
    cls.res_name = (char*)(title ? title : "");
    cls.res_class = (char*)(title ? title : "");
    XSetClassHint(d, xw, &cls);
    setCardinal(d, xw, "_NET_WM_PID", (long)getpid());
    Atom motif = atom(d, "_MOTIF_WM_HINTS");
    if (parent) {
        // Ties the child to its parent for the window manager, which commonly keeps such a window
        // above the parent.
        XSetTransientForHint(d, xw, parent->xwindow);
        Atom type = atom(d, "_NET_WM_WINDOW_TYPE_UTILITY");
        setAtoms(d, xw, "_NET_WM_WINDOW_TYPE", &type, 1);
        if (undecorated) {
            // The first word says which fields count: 2 means decorations only, and the zero in
            // the third word asks for none. The first window below uses 3, functions and
            // decorations, with 1 for all of each.
            long mh[5] = {2, 0, 0, 0, 0};
            XChangeProperty(d, xw, motif, motif, 32, PropModeReplace, (unsigned char*)mh, 5);
        }
    } else {
        Atom actions[4] = {atom(d, "_NET_WM_ACTION_RESIZE"), atom(d, "_NET_WM_ACTION_MOVE"),
                           atom(d, "_NET_WM_ACTION_MAXIMIZE_HORZ"), atom(d, "_NET_WM_ACTION_MAXIMIZE_VERT")};
        setAtoms(d, xw, "_NET_WM_ALLOWED_ACTIONS", actions, 4);
        Atom type = atom(d, "_NET_WM_WINDOW_TYPE_NORMAL");
        setAtoms(d, xw, "_NET_WM_WINDOW_TYPE", &type, 1);
        long mh[5] = {3, 1, 1, 0, 0};
        XChangeProperty(d, xw, motif, motif, 32, PropModeReplace, (unsigned char*)mh, 5);
    }
    XMoveWindow(d, xw, x, y);
    XMapWindow(d, xw);
    // Xlib only queues requests; the flush sends the creation, the properties and the map without
    // waiting for the next event read.
    XFlush(d);
#if TALVO_GLX
    X11Window* w = glxWindowRecordCreate(s, xw, context, width, height, 0);
#else
    X11Window* w = windowRecordCreate(s, xw, width, height, 0);
#endif
    if (!w) {
        // The counter belongs to no record yet, so it is released here, and before the session
        // because that needs the open connection.
        if (counter) XSyncDestroyCounter(d, counter);
        if (opened) sessionDestroy(s);
        return nullptr;
    }
    // Holds the position asked for, not one read back; windowApplyMinSize later repeats it in the
    // size hints.
    w->posX = x;
    w->posY = y;
    w->frameLeft = w->frameTop = 0;
    w->deleteAtom = protocols[0];
    w->syncRequestAtom = protocols[1];
    w->syncCounter = counter;
    w->visible = 1;
    w->base.shown = 1;
    w->base.configured = 1;
    if (parent) {
        // Replaces the scale the new record worked out for itself, so that parent and child match.
        w->base.scale = parent->base.scale;
        w->base.parent = parentWindow;
    }
    return w;
}

}  // namespace

PlatformSession* x11Sessions() { return g_sessions; }

// Session --------------------------------------------------------------------

PlatformSession* sessionCreate() {
    // Opens a connection and puts it at the head of the session list. The zeroed record means no
    // windows, no pens and no XInput2 until each is found. The caller must attach a window or call
    // sessionDestroy, because otherwise only the removal of the last window closes a session.
    PlatformSession* s = (PlatformSession*)calloc(1, sizeof(PlatformSession));
    if (!s) return nullptr;
    // Null makes Xlib take the display name from the DISPLAY variable.
    s->display = XOpenDisplay(nullptr);
    if (!s->display) {
        LOGF(LOG_ERROR, "x11: cannot open the display %s", getenv("DISPLAY") ? getenv("DISPLAY") : "(unset)");
        free(s);
        return nullptr;
    }
    if (!g_errorHandlerSet) {
        g_errorHandlerSet = true;
        XSetErrorHandler(x11ErrorHandler);
    }
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(s->display, "XInputExtension", &opcode, &event, &error)) {
        int major = 2, minor = 0;
        // XInput2 wants the client's version announced before its other requests, so this precedes
        // recordPens. A failure leaves xiOpcode at 0, which switches pen selection off.
        if (XIQueryVersion(s->display, &major, &minor) == Success) {
            s->xiOpcode = opcode;
            recordPens(s);
        }
    }
    s->next = g_sessions;
    g_sessions = s;
    LOGF(LOG_INFO, "display session opened (%p)", (void*)s->display);
    return s;
}

// Closes the connection, takes the session out of the list and frees it. It frees no window
// records; windowDestroy unlinks the last one before calling this.
void sessionDestroy(PlatformSession* s) {
    if (!s || !s->display) return;
    // Runs while the connection is still open; after XCloseDisplay the session has no display to
    // work with.
    x11ClipboardFree(s);
    XCloseDisplay(s->display);
    s->display = nullptr;
    for (PlatformSession** p = &g_sessions; *p; p = &(*p)->next)
        if (*p == s) {
            *p = s->next;
            break;
        }
    free(s);
    LOGF(LOG_INFO, "display session closed");
}

// Display scale --------------------------------------------------------------

float dpiScaleFromEnv(const char* text) {
    if (!text || !text[0]) return 0;
    char* end = nullptr;
    double v = strtod(text, &end);
    // Without a leading number, or with zero, a negative or NaN, the answer is 0, no override.
    // Text after the number is ignored: "1.5x" gives 1.5.
    if (end == text || !(v > 0)) return 0;
    return (float)v;
}

// Walks the settings one by one until it meets Xft/DPI and returns that as a scale, 1.0 being 96
// dpi. Entries vary in size, so each must be measured to find the next, and each read is preceded
// by a length check. Data that is cut short gives 0, and dpiOut is then 0 too.
float xsettingsDpiScale(const uint8_t* data, long length, int* dpiOut) {
    if (dpiOut) *dpiOut = 0;
    if (!data || length < 16) return 0;
    // The first byte names the byte order of the writer, which need not be that of this machine.
    // The setting count sits at offset 8 and the first setting at 12.
    bool msb = data[0] != 0;
    uint32_t count = readU32(data + 8, msb);
    if (count == 0) return 0;
    long at = 12;
    for (uint32_t i = 0; i < count; i++) {
        if (at + 4 > length) return 0;
        uint8_t type = data[at];
        uint32_t nameLength = readU16(data + at + 2, msb);
        // Names are padded to a multiple of four: the 7 bytes of "Xft/DPI" take 8, and 9 would
        // take 12.
        long namePadded = ((long)nameLength + 3) & ~3L;
        long nameAt = at + 4;
        if (nameAt + namePadded + 4 > length) return 0;
        long valueAt = nameAt + namePadded + 4;  // past the serial
        if (type == 0) {
            if (valueAt + 4 > length) return 0;
            uint32_t value = readU32(data + valueAt, msb);
            if (nameLength == 7 && memcmp(data + nameAt, "Xft/DPI", 7) == 0) {
                // The value counts 1024ths of a dpi. Below 512 it would round to 0 dpi; the signed
                // comparison turns negative values away as well.
                if ((int32_t)value < 512) return 0;
                // Adding 512 rounds to the nearest: 147456 gives 144 dpi, a scale of 1.5. The sum
                // is made in 64 bits because the largest 32-bit value plus 512 would overflow.
                int dpi = (int)(((int64_t)(int32_t)value + 512) / 1024);  // the largest value too
                if (dpiOut) *dpiOut = dpi;
                return (float)dpi / 96.0f;
            }
            at = valueAt + 4;
        } else if (type == 1) {
            if (valueAt + 4 > length) return 0;
            uint32_t n = readU32(data + valueAt, msb);
            // A string is its length, then its bytes padded like a name: 5 bytes take 4 + 8 in
            // all.
            long padded = ((long)n + 3) & ~3L;
            if (n > (uint32_t)length || valueAt + 4 + padded > length) return 0;
            at = valueAt + 4 + padded;
        } else if (type == 2) {
            if (valueAt + 8 > length) return 0;
            at = valueAt + 8;
        } else {
            // The size of an unknown type cannot be told, so the next setting cannot be found and
            // the walk ends.
            return 0;
        }
    }
    return 0;
}

// Asks the sources in turn and takes the first positive answer: the environment variable,
// XSETTINGS, the Xft.dpi resource, the screen's physical size, and finally 1. The variable wins
// even without a display. The sources must keep this order, since the physical size is nearly
// always present and would hide any placed after it.
float calcDpi(Display* display) {
    float env = dpiScaleFromEnv(getenv("TLV_DPI_SCALE"));
    if (env > 0) {
        LOGF(LOG_INFO, "dpiScale: %.2f (env)", env);
        return env;
    }
    if (!display) return 1.0f;
    float xs = xsettingsScale(display);
    if (xs > 0) return xs;
    // Xlib keeps this string from the moment the connection was opened, so a later change shows
    // only in a new session. It belongs to Xlib and is not freed.
    if (const char* rms = XResourceManagerString(display)) {
        XrmInitialize();
        XrmDatabase db = XrmGetStringDatabase(rms);
        if (db) {
            char* type = nullptr;
            XrmValue value = {};
            double dpi = 0;
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
                dpi = strtod(value.addr, nullptr);
            // The value found points into the database, so it has to be converted before this
            // call.
            XrmDestroyDatabase(db);
            if (dpi > 0) {
                float scale = (float)(dpi / 96.0);
                LOGF(LOG_INFO, "dpiScale: %.2f (Xft.dpi: %.0f)", scale, dpi);
                return scale;
            }
        }
    }
    int screen = DefaultScreen(display);
    int width = DisplayWidth(display, screen), mm = DisplayWidthMM(display, screen);
    if (width > 0 && mm > 0) {
        // 25.4 mm make an inch: 3840 pixels across 508 mm are 20 inches, so 192 dpi and a scale of
        // 2.
        double dpi = width / (mm / 25.4);
        float scale = (float)(dpi / 96.0);
        if (scale > 0) {
            LOGF(LOG_INFO, "dpiScale: %.2f (physical: %.0f)", scale, dpi);
            return scale;
        }
    }
    LOGF(LOG_INFO, "dpiScale: 1.00 (fallback)");
    return 1.0f;
}

// Monitors -------------------------------------------------------------------

int queryMonitorRefreshRate(Display* display) {
    // 60 is both the answer when nothing can be read and the sign to go on searching. The loop
    // therefore passes a 60 Hz monitor, and the first one with another rate decides: 60 then 144
    // gives 144.
    int rate = 60;
    if (!display) return rate;
    int event = 0, error = 0;
    if (!XRRQueryExtension(display, &event, &error)) return rate;
    // The Current variant returns what the server already knows, without the slow probing of
    // outputs that the plain call may start.
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (!res) return rate;
    for (int c = 0; c < res->ncrtc && rate == 60; c++) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, res, res->crtcs[c]);
        if (!crtc) continue;
        if (crtc->mode != None) {
            for (int m = 0; m < res->nmode; m++) {
                XRRModeInfo* mode = &res->modes[m];
                if (mode->id != crtc->mode) continue;
                uint32_t total = (uint32_t)mode->hTotal * (uint32_t)mode->vTotal;
                if (total > 0) {
                    // Pixels per second over pixels per frame, blanking included: 148500000 /
                    // (2200 * 1125) is 60. Rates below 20 are taken as unusable and replaced by
                    // 60.
                    int r = (int)((double)mode->dotClock / (double)total + 0.5);
                    rate = r < 20 ? 60 : r;
                }
                break;
            }
        }
        XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(res);
    LOGF(LOG_INFO, "monitor refresh rate: %d Hz", rate);
    return rate;
}

// Gives the part of the chosen monitor that panels leave free, in root coordinates. It starts with
// the whole monitor, or the whole screen without RandR data, and narrows that only if the window
// manager publishes a usable work area. The four pointers must not be null.
int x11WorkArea(Display* display, int* x, int* y, int* width, int* height) {
    *x = *y = *width = *height = 0;
    if (!display) return 0;
    int mx = 0, my = 0, mw = 0, mh = 0;
    if (!x11MonitorGeometry(display, &mx, &my, &mw, &mh)) {
        int screen = DefaultScreen(display);
        mw = DisplayWidth(display, screen);
        mh = DisplayHeight(display, screen);
        if (mw <= 0 || mh <= 0) return 0;
    }
    // The window manager's work area of the current desktop (the screen less
    // its panels), on the monitor the window opens on.
    Window root = DefaultRootWindow(display);
    // Desktop 0 is used when the manager does not say which one is current.
    long desktop = 0;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Atom current = XInternAtom(display, "_NET_CURRENT_DESKTOP", True);
    if (current && XGetWindowProperty(display, root, current, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                      &after, &data) == Success) {
        // Format 32 items come back as long, whatever its size, hence the cast here and for the
        // work area.
        if (data && format == 32 && items == 1) desktop = ((long*)data)[0];
        if (data) XFree(data);
    }
    data = nullptr;
    Atom workarea = XInternAtom(display, "_NET_WORKAREA", True);
    if (workarea && desktop >= 0 && desktop < X11_DESKTOPS_MAX &&
        XGetWindowProperty(display, root, workarea, 0, 4 * X11_DESKTOPS_MAX, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success) {
        // Each desktop has four values, x, y, width and height. Desktop 2 needs at least 12 items
        // and starts at index 8.
        if (data && format == 32 && items >= (unsigned long)(desktop + 1) * 4) {
            const long* r = (const long*)data + desktop * 4;
            // The published area can span several monitors, so it is cut to this one. A 1920x1080
            // monitor at 0,0 and an area of 1920x1040 at 0,40 give 1920x1040 at 0,40.
            int left = (int)r[0] > mx ? (int)r[0] : mx, top = (int)r[1] > my ? (int)r[1] : my;
            int right = (int)(r[0] + r[2]) < mx + mw ? (int)(r[0] + r[2]) : mx + mw;
            int bottom = (int)(r[1] + r[3]) < my + mh ? (int)(r[1] + r[3]) : my + mh;
            // When the two do not overlap, the whole monitor stays the answer.
            if (right > left && bottom > top) {
                mx = left;
                my = top;
                mw = right - left;
                mh = bottom - top;
            }
        }
        if (data) XFree(data);
    }
    *x = mx;
    *y = my;
    *width = mw;
    *height = mh;
    return 1;
}

// Picks one monitor: the primary output if it is connected and lit, else the one under the
// pointer, else the first active one. Returns 0 with zeroed results when RandR offers none. Each
// result pointer may be null.
int x11MonitorGeometry(Display* display, int* x, int* y, int* width, int* height) {
    if (x) *x = 0;
    if (y) *y = 0;
    if (width) *width = 0;
    if (height) *height = 0;
    if (!display) return 0;
    int event = 0, error = 0;
    if (!XRRQueryExtension(display, &event, &error)) return 0;
    Window root = DefaultRootWindow(display);
    int px = 0, py = 0;
    {
        Window r = 0, c = 0;
        int wx = 0, wy = 0;
        unsigned int mask = 0;
        // The query fails when the pointer is on another screen; the origin then stands in for it.
        if (!XQueryPointer(display, root, &r, &c, &px, &py, &wx, &wy, &mask)) px = py = 0;
    }
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, root);
    if (!res) return 0;
    int rx = 0, ry = 0, rw = 0, rh = 0;
    bool found = false;
    RROutput primary = XRRGetOutputPrimary(display, root);
    if (primary) {
        XRROutputInfo* out = XRRGetOutputInfo(display, res, primary);
        if (out) {
            if (out->crtc && out->connection == RR_Connected) {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, res, out->crtc);
                if (crtc) {
                    if (crtc->width && crtc->height) {
                        rx = crtc->x, ry = crtc->y, rw = (int)crtc->width, rh = (int)crtc->height;
                        found = true;
                    }
                    XRRFreeCrtcInfo(crtc);
                }
            }
            XRRFreeOutputInfo(out);
        }
    }
    if (!found) {
        bool fallback = false;
        for (int c = 0; c < res->ncrtc; c++) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, res, res->crtcs[c]);
            if (!crtc) continue;
            if (crtc->width && crtc->height) {
                int cx = crtc->x, cy = crtc->y, cw = (int)crtc->width, ch = (int)crtc->height;
                if (!fallback) {
                    fallback = true;
                    rx = cx, ry = cy, rw = cw, rh = ch;
                }
                // The right and bottom edges are excluded, so neighbours do not both match: with
                // monitors at 0 and 1920, the pointer at 1920 belongs to the second.
                if (cx <= px && px < cx + cw && cy <= py && py < cy + ch) {
                    rx = cx, ry = cy, rw = cw, rh = ch;
                    // The break skips the release at the end of the loop body, so this path needs
                    // its own.
                    XRRFreeCrtcInfo(crtc);
                    break;
                }
            }
            XRRFreeCrtcInfo(crtc);
        }
    }
    XRRFreeScreenResources(res);
    if (rw <= 0 || rh <= 0) return 0;
    if (x) *x = rx;
    if (y) *y = ry;
    if (width) *width = rw;
    if (height) *height = rh;
    return 1;
}

// Windows --------------------------------------------------------------------

X11Window* windowRecordCreate(PlatformSession* s, Window xwindow, int width, int height, int embedded) {
    // Takes over xwindow: if the record cannot be made, the window is destroyed here and the
    // caller must not touch it again. On success the record joins the session's list, and
    // windowDestroy undoes both.
    X11Window* w = (X11Window*)calloc(1, sizeof(X11Window));
    if (!w) {
        LOGF(LOG_ERROR, "x11: out of memory for a window record");
        XDestroyWindow(s->display, xwindow);
        XFlush(s->display);
        return nullptr;
    }
    w->base.session = s;
    w->xwindow = xwindow;
    w->embedded = embedded;
    // Pixel, logical and configured sizes start equal because this layer does not scale window
    // sizes.
    w->pixelWidth = w->logicalWidth = w->configuredWidth = width;
    w->pixelHeight = w->logicalHeight = w->configuredHeight = height;
    w->base.width = width;
    w->base.height = height;
    w->base.scale = calcDpi(s->display);
    w->base.refreshRate = queryMonitorRefreshRate(s->display);
    w->base.nativeDisplay = s->display;
    w->base.nativeSurface = (void*)(uintptr_t)xwindow;
    w->next = s->windows;
    s->windows = w;
    // windowDestroy closes the connection when this count returns to zero, so it must change
    // together with the list.
    s->windowCount++;
    return w;
}

PlatformWindow* createWindowImpl(const WindowDesc* desc) {
    if (!desc) return nullptr;
    // The zero position leaves placement to createWindow. Utility has an effect only with a
    // parent, and the layer fields are not read here.
    X11Window* w = createWindow(desc->title, desc->width, desc->height, desc->parent, 0, 0,
                                desc->parent && desc->utility, desc->sizeInLogicalUnits);
    return w ? &w->base : nullptr;
}

PlatformWindow* windowCreate(const char* title, int width, int height) {
    X11Window* w = createWindow(title, width, height, nullptr, 0, 0, 0, 0);
    return w ? &w->base : nullptr;
}

PlatformWindow* windowCreateScaled(const char* title, int width, int height) {
    // Treats the size as logical: 800x600 on a desktop at scale 1.5 opens at 1200x900, if the work
    // area has room.
    X11Window* w = createWindow(title, width, height, nullptr, 0, 0, 0, 1);
    return w ? &w->base : nullptr;
}

PlatformWindow* windowCreateUtility(const char* title, int width, int height) {
    X11Window* w = createWindow(title, width, height, nullptr, 0, 0, 0, 1);
    return w ? &w->base : nullptr;
}

PlatformWindow* windowCreateChild(const char* title, int width, int height, PlatformWindow* parent, int x, int y) {
    if (!parent) return nullptr;
    // Width and height are pixels and are not scaled. A position of exactly 0,0 is replaced by the
    // offset from the parent.
    X11Window* w = createWindow(title, width, height, parent, x, y, 0, 0);
    return w ? &w->base : nullptr;
}

PlatformWindow* windowCreateUtilityChild(const char* title, int width, int height, PlatformWindow* parent, int x,
                                         int y) {
    if (!parent) return nullptr;
    X11Window* w = createWindow(title, width, height, parent, x, y, 1, 0);
    return w ? &w->base : nullptr;
}

// Makes a window inside one that another program owns, given by its X id. It opens a session of
// its own. Since the window is no direct child of the root, no window manager handles it, so the
// title and manager properties are left out. It is not mapped here, unlike in createWindow.
PlatformWindow* windowCreateEmbedded(const char*, int width, int height, unsigned long foreignParent) {
    PlatformSession* s = sessionCreate();
    if (!s) return nullptr;
    Display* d = s->display;
    if (width <= 0) width = 1;
    if (height <= 0) height = 1;
    int screen = DefaultScreen(d);
    Visual* visual = DefaultVisual(d, screen);
    int depth = DefaultDepth(d, screen);
    XSetWindowAttributes attrs = {};
    attrs.background_pixel = kBackgroundPixel;
    attrs.event_mask = kWindowEventMask;
    unsigned long valueMask = CWBackPixel | CWEventMask;
#if TALVO_GLX
    GLXContext context = nullptr;
    if (!glxWindowSetup(s, nullptr, &visual, &depth, &context)) {
        sessionDestroy(s);
        return nullptr;
    }
    glxWindowAttributes(d, RootWindow(d, screen), visual, &attrs, &valueMask);
#endif
    Window xw = XCreateWindow(d, (Window)foreignParent, 0, 0, (unsigned)width, (unsigned)height, 0, depth,
                              InputOutput, visual, valueMask, &attrs);
#if TALVO_GLX
    XFreeColormap(d, attrs.colormap);
#endif
    if (!xw) {
#if TALVO_GLX
        if (context) glXDestroyContext(d, context);
#endif
        sessionDestroy(s);
        return nullptr;
    }
    selectPenEvents(s, xw);
#if TALVO_GLX
    X11Window* w = glxWindowRecordCreate(s, xw, context, width, height, 1);
#else
    X11Window* w = windowRecordCreate(s, xw, width, height, 1);
#endif
    if (!w) {
        sessionDestroy(s);
        return nullptr;
    }
    return &w->base;
}

// Undoes creation in reverse: pointer grab, frames and GL state, sync counter, X window, list
// entry, then the session if this was its last window. Everything that talks to the server must
// come before the session is closed. The pointer is invalid afterwards.
void windowDestroy(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    if (!w) return;
    PlatformSession* s = w->base.session;
    // A grab left behind would make the session point at freed memory.
    if (s && s->grabbingWindow == w) {
        if (s->display) XUngrabPointer(s->display, CurrentTime);
        x11EndLock(s);
        s->grabbingWindow = nullptr;
    }
    if (s && s->display) {
        x11FramesFree(w);
#if TALVO_GLX
        glxWindowRelease(w);
#endif
        if (w->syncCounter) XSyncDestroyCounter(s->display, (XSyncCounter)w->syncCounter);
        // With destroyed set the X window is not destroyed again; a second request for the same id
        // would be an X error.
        if (w->xwindow && !w->base.destroyed) XDestroyWindow(s->display, w->xwindow);
        XFlush(s->display);
    }
    if (s) {
        // Walks the links themselves rather than the records, so removing the first window needs
        // no special case.
        for (X11Window** p = &s->windows; *p; p = &(*p)->next)
            if (*p == w) {
                *p = w->next;
                break;
            }
        s->windowCount--;
        if (s->windowCount <= 0) sessionDestroy(s);
    }
    for (int i = 0; i < w->base.droppedFilesCount; i++) free(w->base.droppedFiles[i].path);
    free(w->base.droppedFiles);
    free(w->base.droppedData);
    free(w);
}

void windowMap(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    // Mapping twice is harmless: a visible window returns at once, and visible and shown change
    // together.
    if (!x11Live(w) || w->visible) return;
    XMapWindow(w->base.session->display, w->xwindow);
    XFlush(w->base.session->display);
    w->visible = 1;
    w->base.shown = 1;
}

void windowHide(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    if (!x11Live(w) || !w->visible) return;
    XUnmapWindow(w->base.session->display, w->xwindow);
    XFlush(w->base.session->display);
    w->visible = 0;
    w->base.shown = 0;
}

void windowUnmap(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    if (!x11Live(w) || !w->xwindow) return;
    XUnmapWindow(w->base.session->display, w->xwindow);
    XFlush(w->base.session->display);
}

#if !TALVO_GLX
// Built only without GLX, where a window has no context to make current.
void windowMakeCurrent(PlatformWindow*) {}
#endif

// Queries --------------------------------------------------------------------

int windowShouldClose(PlatformWindow* window) { return !window || window->closeRequested ? 1 : 0; }

// Turns a close request down: windowShouldClose answers 0 again until the next request.
void windowCancelClose(PlatformWindow* window) {
    if (window) window->closeRequested = 0;
}

int windowIsSuspended(PlatformWindow* window) { return window ? window->suspended : 0; }
int windowIsShown(PlatformWindow* window) { return window ? x11Win(window)->visible : 0; }
int windowHasFocus(PlatformWindow* window) { return window ? window->hasFocus : 0; }
float windowScale(PlatformWindow* window) { return window ? window->scale : 1.0f; }
// The null answer of 60 matches the default of queryMonitorRefreshRate.
int windowRefreshRate(PlatformWindow* window) { return window ? window->refreshRate : 60; }

int windowNativeHandles(PlatformWindow* window, void** display, void** surface) {
    X11Window* w = x11Win(window);
    if (!w || !w->base.session) return 0;
    if (display) *display = w->base.session->display;
    // This is the X window id carried in a pointer, not an address; the receiver must cast it back
    // and never follow it.
    if (surface) *surface = (void*)(uintptr_t)w->xwindow;
    return 1;
}

// Xlib ends the process when the connection breaks, so a live record always
// has its connection.
int windowSessionLost(PlatformWindow* window) { return !window || !window->session || !window->session->display; }

// Geometry -------------------------------------------------------------------

void windowFramebufferSize(PlatformWindow* window, int* width, int* height) {
    // Reports the stored size without asking the server; windowPollFramebufferSize refreshes it
    // first.
    if (width) *width = window ? window->width : 0;
    if (height) *height = window ? window->height : 0;
}

// The frame's size straight from the server, so a resize that has not been
// pumped yet is drawn at the new size.
void windowPollFramebufferSize(PlatformWindow* window, int* width, int* height) {
    X11Window* w = x11Win(window);
    if (x11Live(w)) {
        XWindowAttributes a;
        // This waits for the server's reply. If it fails, the stored size stays and is what the
        // caller gets.
        if (XGetWindowAttributes(w->base.session->display, w->xwindow, &a) && a.width > 0 && a.height > 0) {
            w->pixelWidth = w->logicalWidth = w->base.width = a.width;
            w->pixelHeight = w->logicalHeight = w->base.height = a.height;
        }
    }
    windowFramebufferSize(window, width, height);
}

void windowLogicalSize(PlatformWindow* window, int* width, int* height) {
    X11Window* w = x11Win(window);
    if (width) *width = w ? w->logicalWidth : 0;
    if (height) *height = w ? w->logicalHeight : 0;
}

// Nothing to apply: the X11 layer does not scale sizes.
void windowApplyLogicalSize(PlatformWindow*) {}

void windowSetSize(PlatformWindow* window, int width, int height) {
    X11Window* w = x11Win(window);
    if (!x11Live(w) || width < 1 || height < 1) return;
    // Only a request: the window manager may choose another size, so the stored one is left alone
    // here.
    XResizeWindow(w->base.session->display, w->xwindow, (unsigned)width, (unsigned)height);
    XFlush(w->base.session->display);
}

void windowSetMinSize(PlatformWindow* window, int width, int height) {
    X11Window* w = x11Win(window);
    if (!w) return;
    // Stored before the check for a live window, so the limits are kept even when they cannot be
    // applied now.
    w->base.minWidth = width;
    w->base.minHeight = height;
    windowApplyMinSize(window);
}

void windowApplyMinSize(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    if (!x11Live(w)) return;
    XSizeHints hints = {};
    // Setting the hints replaces the whole property, so the position flag from creation is
    // repeated or it would be lost.
    hints.flags = USPosition | PMinSize;
    hints.x = w->posX;
    hints.y = w->posY;
    hints.min_width = w->base.minWidth;
    hints.min_height = w->base.minHeight;
    XSetWMNormalHints(w->base.session->display, w->xwindow, &hints);
}

int windowScreenBounds(PlatformWindow* window, int* width, int* height) {
    X11Window* w = x11Win(window);
    int x = 0, y = 0, mw = 0, mh = 0;
    // These are the bounds of the monitor x11MonitorGeometry picks, which need not be the one
    // showing this window. On failure both are 0.
    int ok = w && w->base.session ? x11MonitorGeometry(w->base.session->display, &x, &y, &mw, &mh) : 0;
    if (width) *width = mw;
    if (height) *height = mh;
    return ok;
}

// Moves the content's top-left corner to x,y. If the window manager lists _NET_MOVERESIZE_WINDOW
// as supported it is asked by message, otherwise the window is moved directly. The caller must
// have checked that the window is live, and updates posX and posY itself.
void x11MoveWindow(X11Window* w, int x, int y) {
    Display* d = w->base.session->display;
    Window root = DefaultRootWindow(d);
    Atom moveResize = atom(d, "_NET_MOVERESIZE_WINDOW");
    Atom supported = atom(d, "_NET_SUPPORTED");
    bool viaManager = false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, supported, 0, X11_PROPERTY_ATOMS_MAX, False, XA_ATOM, &type, &format, &items,
                           &after, &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            const Atom* atoms = (const Atom*)data;
            for (unsigned long i = 0; i < items; i++)
                if (atoms[i] == moveResize) viaManager = true;
        }
        XFree(data);
    }
    if (viaManager) {
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w->xwindow;
        e.xclient.message_type = moveResize;
        e.xclient.format = 32;
        // The low byte 0x0A is static gravity, so x and y mean the content and not the frame; bits
        // 8 and 9 say that x and y are given, leaving the size alone.
        e.xclient.data.l[0] = 0x30A;
        e.xclient.data.l[1] = x;
        e.xclient.data.l[2] = y;
        // The message goes to the root window with the substructure masks, because that is where
        // the window manager listens.
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        XMoveWindow(d, w->xwindow, x, y);
    }
    XFlush(d);
}

int windowSetPosition(PlatformWindow* window, int x, int y) {
    X11Window* w = x11Win(window);
    if (!x11Live(w) || !w->xwindow) return 0;
    x11MoveWindow(w, x, y);
    w->posX = x;
    w->posY = y;
    return 1;
}

// The position of the window's frame: the content moves by the decoration.
int windowSetContentPosition(PlatformWindow* window, int x, int y) {
    X11Window* w = x11Win(window);
    if (!x11Live(w) || !w->xwindow) return 0;
    // The frame sizes start at 0 in createWindow, so they are refreshed before use. With a frame
    // of 4 left and 28 on top, a request for 100,100 puts the content at 104,128.
    refreshFrameExtents(w);
    x11MoveWindow(w, x + w->frameLeft, y + w->frameTop);
    w->posX = x + w->frameLeft;
    w->posY = y + w->frameTop;
    return 1;
}

void windowPosition(PlatformWindow* window, int* x, int* y) {
    if (x) *x = 0;
    if (y) *y = 0;
    X11Window* w = x11Win(window);
    if (!x11Live(w)) return;
    int rx = 0, ry = 0;
    // Asks the server instead of using posX and posY, so a move made by the user is seen.
    rootPosition(w, &rx, &ry);
    if (x) *x = rx;
    if (y) *y = ry;
}

// X11 places windows where asked; nothing to report.
void windowLogPlacementUnsupported() {}

void windowSetTitle(PlatformWindow* window, const char* title) {
    X11Window* w = x11Win(window);
    if (!x11Live(w)) return;
    // Changes the title only; the class hint keeps the title given at creation.
    XStoreName(w->base.session->display, w->xwindow, title ? title : "");
}

// The window manager draws the title bar.
void windowSetTitleFont(PlatformWindow*, const uint8_t*, int) {}
void csdBarDraw(PlatformWindow*) {}
int windowHasClientTitleBar(PlatformWindow*) { return 0; }
