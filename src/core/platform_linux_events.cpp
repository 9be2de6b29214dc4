// X11 layer: the event stream of a display session turned into the windows'
// event rings, the per-window state the events carry, and waiting.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/sync.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_linux_internal.h"
#include "core/platform_posix.h"

namespace {

// Turns the X events of a session into PlatformEvent records on the windows' rings, updating
// modifiers, pointer buttons, focus, size and visibility on the window record along the way.
// x11Pump reads the connection and passes events to x11HandleEvent, which sends XInput 2 cookies
// to handleXInput, offers the rest to the clipboard code, then finds the window and dispatches.
// Some state bridges two events: an auto-repeat release leaves repeatKey and repeatTime for the
// press behind it, and a sync request waits in syncPending until a frame has been presented.
void push(X11Window* w, PlatformEvent* e) { queuePushEvent(&w->base, e); }

// X numbers the middle button 2 and the right one 3, while the mask gives right the value 2 and
// middle 4. Wheel buttons give 0, so setting or clearing them leaves pointerButtons alone.
uint32_t buttonBit(unsigned int button) {
    switch (button) {
    case 1: return 1;
    case 3: return 2;
    case 2: return 4;
    default: return 0;
    }
}

// The value of valuator n in XInput 2's packed value list; false when the
// mask does not carry it.
bool valuatorValue(const XIValuatorState* v, int n, const double* values, double* out) {
    // The range test must come before XIMaskIsSet, which indexes the mask bytes: with mask_len 1,
    // only n from 0 to 7 may be looked up.
    if (!v || v->mask_len < 1 || n >= v->mask_len * 8 || !XIMaskIsSet(v->mask, n)) return false;
    // The list holds values for set bits only, so the position is the number of set bits below n.
    // With bits 0, 1 and 3 set, valuator 3 is values[2].
    int index = 0;
    for (int i = 0; i < n; i++)
        if (XIMaskIsSet(v->mask, i)) index++;
    *out = values[index];
    return true;
}

const PenDevice* findPen(PlatformSession* s, int id) {
    for (int i = 0; i < s->penCount; i++)
        if (s->pens[i].deviceId == id) return &s->pens[i];
    return nullptr;
}

// Raw motion feeds the locked pointer; the other events count only when they come from a listed
// pen. The cookie's data must already be fetched, and the caller frees it, so the early returns
// here leak nothing.
void handleXInput(PlatformSession* s, XGenericEventCookie* cookie) {
    int type = cookie->evtype;
    if (type == XI_RawMotion) {
        // Raw events name no window, so the movement goes to the grabbing window, and only while
        // it holds the pointer lock. The deltas add up across events.
        X11Window* g = s->grabbingWindow;
        XIRawEvent* raw = (XIRawEvent*)cookie->data;
        if (!g || !g->base.pointerLocked || raw->valuators.mask_len < 1) return;
        double v = 0;
        if (valuatorValue(&raw->valuators, 0, raw->valuators.values, &v)) g->base.relativeDx += (float)v;
        if (valuatorValue(&raw->valuators, 1, raw->valuators.values, &v)) g->base.relativeDy += (float)v;
        return;
    }
    // Relies on XInput 2 numbering button press, button release, motion, enter and leave
    // consecutively.
    if (type < XI_ButtonPress || type > XI_Leave) return;
    if (type == XI_Enter || type == XI_Leave) {
        XIEnterEvent* ev = (XIEnterEvent*)cookie->data;
        X11Window* w = x11FindWindow(s, ev->event);
        if (!w || !findPen(s, ev->sourceid)) return;
        PlatformEvent e = {};
        if (type == XI_Leave) {
            e.type = PLATFORM_EVENT_PEN_LEAVE;
        } else {
            e.type = PLATFORM_EVENT_PEN_ENTER;
            e.x = (int32_t)ev->event_x;
            e.y = (int32_t)ev->event_y;
            e.deviceKind = 1;
        }
        push(w, &e);
        return;
    }
    // Only button press, button release and motion get this far, and all three use the
    // XIDeviceEvent layout.
    XIDeviceEvent* ev = (XIDeviceEvent*)cookie->data;
    X11Window* w = x11FindWindow(s, ev->event);
    // Matching on the source device, not the master pointer it drives, is what tells a pen from a
    // mouse. Events from other devices stop here.
    const PenDevice* pen = w ? findPen(s, ev->sourceid) : nullptr;
    if (!pen) return;
    PlatformEvent e = {};
    e.type = type == XI_ButtonPress     ? PLATFORM_EVENT_BUTTON_DOWN
             : type == XI_ButtonRelease ? PLATFORM_EVENT_BUTTON_UP
                                        : PLATFORM_EVENT_MOTION;
    // A button number outside 1 to 3 is reported as 1; motion keeps the 0 from the initialiser.
    if (type != XI_Motion) e.button = ev->detail >= 1 && ev->detail <= 3 ? (uint32_t)ev->detail : 1;
    e.x = (int32_t)ev->event_x;
    e.y = (int32_t)ev->event_y;
    e.deviceKind = 1;
    double v = 0;
    if (pen->hasPressure) {
        double raw = valuatorValue(&ev->valuators, 2, ev->valuators.values, &v) ? v : 0;
        double range = pen->pressureMax - pen->pressureMin;
        // Maps the device's range onto 0 to 1: with limits 0 and 1000, a raw 250 gives 0.25. An
        // empty range gives 0 instead of dividing by zero, and the next line clamps readings
        // beyond the limits.
        double p = range > 0 ? (raw - pen->pressureMin) / range : 0;
        e.pressure = (float)(p < 0 ? 0 : p > 1 ? 1 : p);
    } else {
        // A pen without a pressure axis reports full pressure, not 0.
        e.pressure = 1.0f;
    }
    const double* values = ev->valuators.values;
    // Tilt is passed on in the device's own units, unlike pressure. If the axis is absent, has an
    // empty range or is not in this event, it stays 0.
    if (pen->hasTiltX && pen->tiltXMax - pen->tiltXMin > 0 && valuatorValue(&ev->valuators, 3, values, &v))
        e.tiltX = (float)v;
    if (pen->hasTiltY && pen->tiltYMax - pen->tiltYMin > 0 && valuatorValue(&ev->valuators, 4, values, &v))
        e.tiltY = (float)v;
    push(w, &e);
}

// The modifier state changes before the event is built, so pressing Shift already carries the
// Shift bit and releasing it no longer does. A press may post a text event after its key event.
void handleKey(X11Window* w, XKeyEvent* key, bool press) {
    // Index 0 is the unshifted symbol, so a key keeps the same identity whether or not Shift is
    // held.
    KeySym sym = XLookupKeysym(key, 0);
    uint32_t bit = x11ModifierBit(sym);
    if (press) w->modifiers |= bit;
    else w->modifiers &= ~bit;
    PlatformEvent e = {};
    e.type = press ? PLATFORM_EVENT_KEY_DOWN : PLATFORM_EVENT_KEY_UP;
    e.key = keysymToKey((uint32_t)sym);
    e.modifiers = w->modifiers;
    // X keycodes are evdev codes plus 8: keycode 38 is evdev 30. Codes below 8 would turn
    // negative, so they get usage 0.
    int hid = key->keycode >= 8 ? keyEvdevToHid((int)key->keycode - 8) : 0;
    e.hidUsage = hid > 0 ? (uint32_t)hid : 0;
    e.time = (uint32_t)key->time;
    if (press) {
        // A press is a repeat only if both keycode and time match what x11Pump noted from the
        // dropped release. The note is then cleared, so it serves one press.
        e.repeat = w->repeatKey == (int32_t)key->keycode && w->repeatTime == (uint32_t)key->time ? 1 : 0;
        w->repeatKey = 0;
        w->repeatTime = 0;
    }
    push(w, &e);
    // Control combinations produce key events only, no text.
    if (!press || (key->state & ControlMask)) return;
    char buffer[8] = {0};
    KeySym ignored = 0;
    int n = XLookupString(key, buffer, (int)sizeof buffer, &ignored, nullptr);
    if (n < 1) return;
    PlatformEvent t = {};
    t.type = PLATFORM_EVENT_TEXT;
    // Control characters such as Return or Backspace convert to length 0, so those keys send no
    // text event.
    if (x11TextFromLatin1((unsigned char)buffer[0], t.text) > 0) push(w, &t);
}

void handleButton(X11Window* w, XButtonEvent* b, bool press) {
    unsigned int button = b->button;
    // While the pointer is locked, clicks must not touch the grab: x11ReleaseGrab is also how
    // FocusOut ends a lock.
    if (button >= 1 && button <= 3 && !w->base.pointerLocked) {
        if (press) {
            x11GrabPointer(w);
            // An embedded window asks for keyboard focus itself on a click; the flush sends the
            // request at once.
            if (w->embedded) {
                XSetInputFocus(w->base.session->display, w->xwindow, RevertToParent, CurrentTime);
                XFlush(w->base.session->display);
            }
        } else {
            x11ReleaseGrab(w->base.session);
        }
    }
    if (press) w->base.pointerButtons |= buttonBit(button);
    else w->base.pointerButtons &= ~buttonBit(button);
    PlatformEvent e = {};
    e.x = b->x;
    e.y = b->y;
    e.modifiers = w->modifiers;
    // X reports a wheel step as a press and a release of buttons 4 to 7. Dropping the release
    // makes one step one scroll event.
    if (button >= 4 && button <= 7) {
        if (!press) return;
        e.type = PLATFORM_EVENT_SCROLL;
        if (button == 4) e.scrollY = 1;
        else if (button == 5) e.scrollY = -1;
        else if (button == 6) e.scrollX = -1;
        else e.scrollX = 1;
        push(w, &e);
        return;
    }
    e.type = press ? PLATFORM_EVENT_BUTTON_DOWN : PLATFORM_EVENT_BUTTON_UP;
    e.button = button;
    push(w, &e);
}

// For these structure events the generic window field can name the window the event was selected
// on, such as a parent, so the affected window is read from the event's own member.
X11Window* eventWindow(PlatformSession* s, XEvent* ev) {
    switch (ev->type) {
    case DestroyNotify: return x11FindWindow(s, ev->xdestroywindow.window);
    case UnmapNotify: return x11FindWindow(s, ev->xunmap.window);
    case MapNotify: return x11FindWindow(s, ev->xmap.window);
    case ConfigureNotify: return x11FindWindow(s, ev->xconfigure.window);
    case ConfigureRequest: return x11FindWindow(s, ev->xconfigurerequest.window);
    default: return x11FindWindow(s, ev->xany.window);
    }
}

}  // namespace

// Other keys give 0, which makes the set and clear in handleKey do nothing.
uint32_t x11ModifierBit(unsigned long keysym) {
    switch (keysym) {
    case XK_Shift_L: case XK_Shift_R: return PLATFORM_MOD_SHIFT;
    case XK_Control_L: case XK_Control_R: return PLATFORM_MOD_CONTROL;
    case XK_Alt_L: case XK_Alt_R: return PLATFORM_MOD_ALT;
    case XK_Super_L: case XK_Super_R: return PLATFORM_MOD_SUPER;
    default: return 0;
    }
}

// Writes the character as zero-terminated UTF-8 and returns its length without the terminator, or
// 0 for bytes that yield no text.
int x11TextFromLatin1(unsigned char byte, char out[3]) {
    out[0] = 0;
    if (byte >= 0x20 && byte <= 0x7E) {
        out[0] = (char)byte;
        out[1] = 0;
        return 1;
    }
    // Two-byte form: 0xE9 becomes 0xC3 0xA9, from its top two bits and its low six.
    if (byte >= 0xA0 && byte <= 0xFE) {
        out[0] = (char)(0xC0 | byte >> 6);
        out[1] = (char)(0x80 | (byte & 0x3F));
        out[2] = 0;
        return 2;
    }
    return 0;
}

X11Window* x11FindWindow(PlatformSession* s, Window xwindow) {
    if (!s || !xwindow) return nullptr;
    for (X11Window* w = s->windows; w; w = w->next)
        if (w->xwindow == xwindow) return w;
    return nullptr;
}

void refreshFrameExtents(X11Window* w) {
    if (!x11Live(w)) return;
    Display* d = w->base.session->display;
    // With only-if-exists set, the atom is None when nobody has interned the name, and then no
    // window can carry the property.
    Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", True);
    if (extents == None) return;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w->xwindow, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) != Success)
        return;
    // Xlib returns format 32 items as an array of long, even where long is 64 bits. The order is
    // left, right, top, bottom, so the top is item 2.
    if (data && format == 32 && items >= 4) {
        const long* v = (const long*)data;
        w->frameLeft = (int32_t)v[0];
        w->frameTop = (int32_t)v[2];
        if (!w->extentsLogged) {
            w->extentsLogged = 1;
            LOGF(LOG_INFO, "platform: frame extents l=%d t=%d r=%ld b=%ld\n", w->frameLeft, w->frameTop, v[1], v[3]);
        }
    }
    if (data) XFree(data);
}

// Tells the window manager, through the sync counter, that the frame it was waiting for is drawn.
// It must run after the frame is sent; the pending flag is cleared first, so a request is answered
// once.
void x11AnswerSync(X11Window* w) {
    if (!x11Live(w) || !w->syncPending) return;
    w->syncPending = 0;
    if (!w->syncCounter) return;
    XSyncValue value;
    XSyncIntsToValue(&value, (unsigned int)w->syncLow, w->syncHigh);
    XSyncSetCounter(w->base.session->display, (XSyncCounter)w->syncCounter, value);
    XFlush(w->base.session->display);
}

void x11HandleEvent(PlatformSession* s, XEvent* ev) {
    if (!s || !ev) return;
    // Must come before eventWindow: a generic event has no window field where other events keep
    // theirs.
    if (ev->type == GenericEvent) {
        if (!s->xiOpcode) return;
        XGenericEventCookie* cookie = &ev->xcookie;
        if (cookie->extension != s->xiOpcode) return;
        // The payload is fetched separately and must be freed again, so both calls sit around
        // handleXInput.
        if (!XGetEventData(s->display, cookie)) return;
        handleXInput(s, cookie);
        XFreeEventData(s->display, cookie);
        return;
    }
    // A true result means the clipboard code consumed the event, and the window code must not see
    // it.
    if (x11ClipboardEvent(s, ev)) return;
    X11Window* w = eventWindow(s, ev);
    if (!w) return;
    PlatformEvent e = {};
    switch (ev->type) {
    case KeyPress: handleKey(w, &ev->xkey, true); break;
    case KeyRelease: handleKey(w, &ev->xkey, false); break;
    case ButtonPress: handleButton(w, &ev->xbutton, true); break;
    case ButtonRelease: handleButton(w, &ev->xbutton, false); break;
    case MotionNotify:
        // A locked pointer moves through the raw motion deltas instead.
        if (w->base.pointerLocked) break;
        e.type = PLATFORM_EVENT_MOTION;
        e.x = ev->xmotion.x;
        e.y = ev->xmotion.y;
        e.modifiers = w->modifiers;
        push(w, &e);
        break;
    case LeaveNotify:
        // A grab starting, or the pointer entering a child window, also produces a leave event;
        // neither means the pointer has left.
        if (ev->xcrossing.mode == NotifyGrab || ev->xcrossing.detail == NotifyInferior) break;
        e.type = PLATFORM_EVENT_POINTER_LEFT;
        push(w, &e);
        break;
    case FocusIn: {
        w->base.hasFocus = 1;
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        // Keys pressed or released while another window had focus were not reported here, so the
        // modifiers are rebuilt from the server's mask. If the query fails they stay as they were.
        if (x11Live(w) && XQueryPointer(s->display, w->xwindow, &root, &child, &rx, &ry, &wx, &wy, &mask)) {
            w->modifiers = 0;
            if (mask & ShiftMask) w->modifiers |= PLATFORM_MOD_SHIFT;
            if (mask & ControlMask) w->modifiers |= PLATFORM_MOD_CONTROL;
            if (mask & Mod1Mask) w->modifiers |= PLATFORM_MOD_ALT;
            if (mask & Mod4Mask) w->modifiers |= PLATFORM_MOD_SUPER;
        }
        break;
    }
    case FocusOut:
        w->base.hasFocus = 0;
        // Later key releases go to another window, so a modifier held now would otherwise stay
        // set.
        w->modifiers = 0;
        if (w->base.pointerLocked && s->grabbingWindow == w) x11ReleaseGrab(s);
        break;
    case Expose:
        // The count says how many expose events still follow, so a series posts one redraw,
        // carrying the last rectangle.
        if (ev->xexpose.count != 0) break;
        e.type = PLATFORM_EVENT_REDRAW;
        e.x = ev->xexpose.x;
        e.y = ev->xexpose.y;
        e.width = ev->xexpose.width;
        e.height = ev->xexpose.height;
        push(w, &e);
        break;
    case DestroyNotify:
        w->base.destroyed = 1;
        w->base.closeRequested = 1;
        w->visible = 0;
        w->base.shown = 0;
        // Without this, raw motion would keep being credited to a window that no longer exists.
        if (s->grabbingWindow == w) {
            x11EndLock(s);
            s->grabbingWindow = nullptr;
        }
        e.type = PLATFORM_EVENT_CLOSE;
        push(w, &e);
        break;
    case UnmapNotify:
        w->visible = 0;
        w->base.shown = 0;
        break;
    case MapNotify:
        w->visible = 1;
        w->base.shown = 1;
        break;
    case ConfigureNotify: {
        int cw = ev->xconfigure.width, ch = ev->xconfigure.height;
        w->pixelWidth = w->logicalWidth = w->base.width = cw;
        w->pixelHeight = w->logicalHeight = w->base.height = ch;
        // Moves also arrive as ConfigureNotify; comparing with the last announced size keeps them
        // from posting a resize.
        if (cw != w->configuredWidth || ch != w->configuredHeight) {
            w->configuredWidth = cw;
            w->configuredHeight = ch;
            e.type = PLATFORM_EVENT_RESIZE;
            e.width = cw;
            e.height = ch;
            push(w, &e);
        }
        break;
    }
    case ConfigureRequest: {
        XConfigureRequestEvent* r = &ev->xconfigurerequest;
        XWindowChanges changes = {};
        changes.x = r->x;
        changes.y = r->y;
        changes.width = r->width;
        changes.height = r->height;
        changes.border_width = 0;
        changes.sibling = r->above;
        changes.stack_mode = r->detail;
        if (x11Live(w)) {
            // The value mask makes the server apply only the fields that were requested, so
            // filling in the others is harmless.
            XConfigureWindow(s->display, w->xwindow, (unsigned)r->value_mask, &changes);
            XFlush(s->display);
        }
        // configuredWidth and configuredHeight are left alone, so the ConfigureNotify that follows
        // still posts the resize.
        if (r->value_mask & (CWWidth | CWHeight)) {
            w->pixelWidth = w->logicalWidth = w->base.width = r->width;
            w->pixelHeight = w->logicalHeight = w->base.height = r->height;
        }
        break;
    }
    case PropertyNotify: {
        Atom extents = XInternAtom(s->display, "_NET_FRAME_EXTENTS", True);
        if (extents != None && ev->xproperty.atom == extents) refreshFrameExtents(w);
        break;
    }
    case ClientMessage: {
        Atom first = (Atom)ev->xclient.data.l[0];
        // The check for a nonzero atom keeps an unset one from matching a message whose first word
        // is 0.
        if (w->deleteAtom && first == w->deleteAtom) {
            w->base.closeRequested = 1;
            e.type = PLATFORM_EVENT_CLOSE;
            push(w, &e);
        } else if (w->syncRequestAtom && first == w->syncRequestAtom) {
            w->syncLow = (int32_t)(uint32_t)ev->xclient.data.l[2];
            w->syncHigh = (int32_t)ev->xclient.data.l[3];
            // The low half passes through uint32_t so its sign bit cannot spill into the high
            // half. High 1 and low 5 give 4294967301.
            w->syncValue = (int64_t)((uint64_t)(uint32_t)w->syncHigh << 32 | (uint32_t)ev->xclient.data.l[2]);
            w->syncPending = 1;
        }
        break;
    }
    default: break;
    }
}

// The pumping window receives the repeat note when the release's own window is not found.
void x11Pump(PlatformSession* s, X11Window* pumping) {
    if (!s || !s->display) return;
    Display* d = s->display;
    // Runs on each pump, so clipboard deadlines pass even without X traffic.
    x11ClipboardExpire(s, (int64_t)clockNowNs());
    // Bounded: a client that floods the connection still lets the frame run.
    for (int i = 0; i < 65536 && XPending(d); i++) {
        XEvent ev;
        XNextEvent(d, &ev);
        // Auto-repeat sends a release and a press with equal keycode and time. Dropping the
        // release makes a held key a run of presses. XPending guards XPeekEvent, which would block
        // on an empty queue.
        if (ev.type == KeyRelease && XPending(d)) {
            XEvent next;
            XPeekEvent(d, &next);
            if (next.type == KeyPress && next.xkey.keycode == ev.xkey.keycode && next.xkey.time == ev.xkey.time) {
                // An auto-repeat pair: the press that follows is marked as a repeat.
                X11Window* target = x11FindWindow(s, ev.xkey.window);
                if (!target) target = pumping;
                if (target) {
                    target->repeatKey = (int32_t)ev.xkey.keycode;
                    target->repeatTime = (uint32_t)ev.xkey.time;
                }
                continue;
            }
        }
        x11HandleEvent(s, &ev);
    }
}

void windowPumpEvents(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    if (!w || !w->base.session) return;
    x11Pump(w->base.session, w);
}

void windowWaitEvents(PlatformWindow* window, int timeoutMs) {
    // poll takes a negative timeout as endless, and the sleep below would turn it into a huge
    // unsigned number.
    if (timeoutMs < 0) timeoutMs = 0;
    X11Window* w = x11Win(window);
    PlatformSession* s = w ? w->base.session : nullptr;
    // Sleeping the full time keeps a caller's loop from spinning when there is no display.
    if (!s || !s->display) {
        sleepNs((uint64_t)timeoutMs * 1000000ull);
        return;
    }
    // Xlib may already hold events it has read, which poll on the socket would not notice, so the
    // queue is drained before waiting.
    x11Pump(s, w);
    if (w->base.eventWrite > w->base.eventRead) return;
    XFlush(s->display);
    if (!XPending(s->display)) {
        pollfd p = {ConnectionNumber(s->display), POLLIN, 0};
        poll(&p, 1, timeoutMs);
    }
    // Collects whatever ended the wait.
    x11Pump(s, w);
}

// X11 has no frame callbacks: frames are paced by the UI core's own clock.
void windowWaitFrame(PlatformWindow*) {}
void windowRequestFrame(PlatformWindow*) {}

// The Vulkan X11 build calls this after each present.
void x11WindowPresented(PlatformWindow* window) { x11AnswerSync(x11Win(window)); }
