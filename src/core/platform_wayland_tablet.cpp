// Pen tablets: tools become pointer-like events with kind, pressure and tilt.
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/platform_wayland_internal.h"

namespace {

// Barrel buttons arrive as Linux input event codes; these two become buttons 2 and 3.
constexpr uint32_t kBtnStylus = 0x14B;
constexpr uint32_t kBtnStylus2 = 0x14C;
constexpr uint32_t kToolEraser = 0x141;

// The bits do not follow the code order: code 1 gives bit 1, code 2 gives 4 and code 3 gives 2.
// Other codes would fall on bit 2 as well, so the queue is fed with 1 to 3 only.
uint32_t buttonBit(uint32_t code) { return code == 1 ? 1u : code == 2 ? 4u : 2u; }

// Fills in what motion and button events share. Needs a focus: positions are kept in surface units
// and the window's scale turns them into pixels, so x 100.5 at scale 2 becomes 201.
void toolFill(WlTool* t, PlatformEvent* e) {
    WaylandWindow* w = t->focus;
    e->x = wlRound(t->x * w->pub.scale);
    e->y = wlRound(t->y * w->pub.scale);
    e->modifiers = w->modifiers;
    e->deviceKind = t->kind;
    // A tool that never announced pressure counts as pressed fully, not as weightless.
    e->pressure = t->hasPressure ? t->pressure : 1.0f;
    e->tiltX = t->tiltX;
    e->tiltY = t->tiltY;
}

// Sends what has gathered since the last frame and empties the pending state. It also runs outside
// a frame, when the queue is full or the tool leaves a window.
void toolFlush(WlTool* t) {
    WaylandWindow* w = t->focus;
    // Without a window there is nobody to tell, and leftovers must not reach the next window the
    // tool enters.
    if (!w) {
        t->pendingCount = 0;
        t->motionPending = 0;
        return;
    }
    // Motion goes first, so the window knows the new position before it hears of a button change
    // from the same frame.
    if (t->motionPending) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_MOTION;
        toolFill(t, &e);
        windowPush(w, &e);
        t->motionPending = 0;
    }
    for (int i = 0; i < t->pendingCount; i++) {
        uint32_t change = t->pending[i];
        bool press = (change & 0x80000000u) != 0;
        uint32_t code = change & 0x7FFFFFFFu;
        uint32_t bit = buttonBit(code);
        // Skips a change that matches the state already held, such as a release after toolLeave
        // has released the button, so the window sees downs and ups in pairs.
        if (press == ((t->buttons & bit) != 0)) continue;
        if (press) t->buttons |= bit;
        else t->buttons &= ~bit;
        w->pub.penButtons = t->buttons;
        PlatformEvent e = {};
        e.type = press ? PLATFORM_EVENT_BUTTON_DOWN : PLATFORM_EVENT_BUTTON_UP;
        e.button = code;
        toolFill(t, &e);
        windowPush(w, &e);
    }
    t->pendingCount = 0;
}

// Holds a change back until the frame ends. Flushing a full queue, rather than dropping the
// change, keeps the order and loses no press.
void toolQueue(WlTool* t, uint32_t code, bool press) {
    if (t->pendingCount >= WL_TOOL_PENDING) toolFlush(t);
    t->pending[t->pendingCount++] = code | (press ? 0x80000000u : 0);
}

// Ends the tool's stay on its window. Gathered input goes out first, then a release for each
// button still down, then the leave event, so the window is not left with a stuck button.
void toolLeave(WlTool* t) {
    WaylandWindow* w = t->focus;
    if (!w) return;
    toolFlush(t);
    static const uint32_t kCodes[3] = {1, 2, 3};
    for (uint32_t code : kCodes) {
        uint32_t bit = buttonBit(code);
        if (!(t->buttons & bit)) continue;
        t->buttons &= ~bit;
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_BUTTON_UP;
        e.button = code;
        toolFill(t, &e);
        windowPush(w, &e);
    }
    w->pub.penButtons = 0;
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_PEN_LEAVE;
    e.deviceKind = t->kind;
    windowPush(w, &e);
    // Cleared last, because toolFlush and toolFill above read the focus.
    t->focus = nullptr;
}

// Takes the tool off the session list, destroys its protocol objects and frees it. It sends no
// events, so toolRemoved calls toolLeave beforehand. The pointer is dead afterwards.
void toolUnlink(WlTool* t) {
    PlatformSession* s = t->session;
    for (WlTool** link = &s->tools; *link; link = &(*link)->next)
        if (*link == t) {
            *link = t->next;
            break;
        }
    if (t->shapeDevice) wp_cursor_shape_device_v1_destroy(t->shapeDevice);
    if (t->cursorSurface) wl_surface_destroy(t->cursorSurface);
    zwp_tablet_tool_v2_destroy(t->tool);
    free(t);
}

// Two kinds are told apart: the eraser is 2, and brushes, pencils and the rest all count as pen.
void toolType(void* data, zwp_tablet_tool_v2*, uint32_t type) {
    ((WlTool*)data)->kind = type == kToolEraser ? 2 : 1;
}
void toolSerial(void*, zwp_tablet_tool_v2*, uint32_t, uint32_t) {}
void toolIdWacom(void*, zwp_tablet_tool_v2*, uint32_t, uint32_t) {}
// Capabilities come once each before the done event; hasPressure keeps its zero from calloc if
// this one never comes.
void toolCapability(void* data, zwp_tablet_tool_v2*, uint32_t capability) {
    if (capability == ZWP_TABLET_TOOL_V2_CAPABILITY_PRESSURE) ((WlTool*)data)->hasPressure = 1;
}
void toolDone(void* data, zwp_tablet_tool_v2*) {
    WlTool* t = (WlTool*)data;
    LOGF(LOG_INFO, "wayland: tablet tool %s ready (pressure %s)", t->kind == 2 ? "eraser" : "pen",
         t->hasPressure ? "yes" : "no");
}
void toolRemoved(void* data, zwp_tablet_tool_v2*) {
    WlTool* t = (WlTool*)data;
    toolLeave(t);
    toolUnlink(t);
}
// Starts a stay on a window. The surface may belong to no window in the list, in which case focus
// stays null and the input that follows is dropped at the frame.
void toolProximityIn(void* data, zwp_tablet_tool_v2*, uint32_t serial, zwp_tablet_v2*, wl_surface* surface) {
    WlTool* t = (WlTool*)data;
    // Closes an earlier stay while its focus is still known; this does nothing if there was none.
    toolLeave(t);
    t->focus = sessionWindowForSurface(t->session, surface);
    t->proximitySerial = serial;
    t->buttons = 0;
    t->pressure = 0;
    if (!t->focus) return;
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_PEN_ENTER;
    e.deviceKind = t->kind;
    // Zero until the first pressure reading, but 1 for a tool without pressure, in line with
    // toolFill.
    e.pressure = t->hasPressure ? 0.0f : 1.0f;
    windowPush(t->focus, &e);
    tabletToolCursor(t);
}
void toolProximityOut(void* data, zwp_tablet_tool_v2*) { toolLeave((WlTool*)data); }
void toolDown(void* data, zwp_tablet_tool_v2*, uint32_t serial) {
    WlTool* t = (WlTool*)data;
    // Remembered so that a window opened by this tap can ask for activation with it.
    t->session->lastInputSerial = serial;
    toolQueue(t, 1, true);
}
void toolUp(void* data, zwp_tablet_tool_v2*) { toolQueue((WlTool*)data, 1, false); }
void toolMotion(void* data, zwp_tablet_tool_v2*, wl_fixed_t x, wl_fixed_t y) {
    WlTool* t = (WlTool*)data;
    t->x = wl_fixed_to_double(x);
    t->y = wl_fixed_to_double(y);
    t->motionPending = 1;
}
// The protocol's range is 0 to 65535, so a full reading becomes 1.0. A change in pressure alone
// still has to be sent, and it travels as a motion event.
void toolPressure(void* data, zwp_tablet_tool_v2*, uint32_t pressure) {
    WlTool* t = (WlTool*)data;
    t->pressure = (float)pressure / 65535.0f;
    t->motionPending = 1;
}
void toolDistance(void*, zwp_tablet_tool_v2*, uint32_t) {}
void toolTilt(void* data, zwp_tablet_tool_v2*, wl_fixed_t x, wl_fixed_t y) {
    WlTool* t = (WlTool*)data;
    t->tiltX = (float)wl_fixed_to_double(x);
    t->tiltY = (float)wl_fixed_to_double(y);
    t->motionPending = 1;
}
void toolRotation(void*, zwp_tablet_tool_v2*, wl_fixed_t) {}
void toolSlider(void*, zwp_tablet_tool_v2*, int32_t) {}
void toolWheel(void*, zwp_tablet_tool_v2*, wl_fixed_t, int32_t) {}
// Buttons other than the two known ones are dropped, though their serial still counts as user
// input.
void toolButton(void* data, zwp_tablet_tool_v2*, uint32_t serial, uint32_t button, uint32_t state) {
    WlTool* t = (WlTool*)data;
    t->session->lastInputSerial = serial;
    bool press = state == ZWP_TABLET_TOOL_V2_BUTTON_STATE_PRESSED;
    if (button == kBtnStylus) toolQueue(t, 2, press);
    else if (button == kBtnStylus2) toolQueue(t, 3, press);
}
// The compositor's end-of-group mark: only now do the stored values form one consistent state.
void toolFrame(void* data, zwp_tablet_tool_v2*, uint32_t) { toolFlush((WlTool*)data); }

}  // namespace

// Entries are matched by position, so they must stay in the protocol's event order.
const zwp_tablet_tool_v2_listener kToolListener = {
    toolType,     toolSerial,       toolIdWacom, toolCapability, toolDone,     toolRemoved,   toolProximityIn,
    toolProximityOut, toolDown,     toolUp,      toolMotion,     toolPressure, toolDistance,  toolTilt,
    toolRotation, toolSlider,       toolWheel,   toolButton,     toolFrame,
};

namespace {

// Tablets and pads are only announced, but their objects are the client's
// to destroy: the ones still there when the session ends go with it.
struct WlTabletDevice {
    // The list is shared by all sessions; this tells tabletFreeAll which entries are its own.
    PlatformSession* session;
    zwp_tablet_v2* tablet;
    zwp_tablet_pad_v2* pad;
    WlTabletDevice* next;
};
WlTabletDevice* g_tabletDevices;

// Links a zeroed entry at the front. The caller fills in either the tablet or the pad, and on null
// still owns the protocol object and must destroy it.
WlTabletDevice* deviceAdd(PlatformSession* s) {
    WlTabletDevice* d = (WlTabletDevice*)calloc(1, sizeof(WlTabletDevice));
    if (!d) return nullptr;
    d->session = s;
    d->next = g_tabletDevices;
    g_tabletDevices = d;
    return d;
}

// Unlinks the entry and destroys whichever of the two objects it holds; the other is null.
void deviceFree(WlTabletDevice* d) {
    for (WlTabletDevice** link = &g_tabletDevices; *link; link = &(*link)->next)
        if (*link == d) {
            *link = d->next;
            break;
        }
    if (d->tablet) zwp_tablet_v2_destroy(d->tablet);
    if (d->pad) zwp_tablet_pad_v2_destroy(d->pad);
    free(d);
}

void tabletName(void*, zwp_tablet_v2*, const char* name) { LOGF(LOG_INFO, "wayland: tablet %s", name); }
void tabletId(void*, zwp_tablet_v2*, uint32_t, uint32_t) {}
void tabletPath(void*, zwp_tablet_v2*, const char*) {}
void tabletDone(void*, zwp_tablet_v2*) {}
void tabletRemoved(void* data, zwp_tablet_v2*) { deviceFree((WlTabletDevice*)data); }
const zwp_tablet_v2_listener kTabletListener = {tabletName, tabletId, tabletPath, tabletDone, tabletRemoved};

// Pad groups (and their rings and strips) go unused: given back at once.
void padGroup(void*, zwp_tablet_pad_v2*, zwp_tablet_pad_group_v2* group) { zwp_tablet_pad_group_v2_destroy(group); }
void padPath(void*, zwp_tablet_pad_v2*, const char*) {}
void padButtons(void*, zwp_tablet_pad_v2*, uint32_t) {}
void padDone(void*, zwp_tablet_pad_v2*) {}
void padButton(void*, zwp_tablet_pad_v2*, uint32_t, uint32_t, uint32_t) {}
void padEnter(void*, zwp_tablet_pad_v2*, uint32_t, zwp_tablet_v2*, wl_surface*) {}
void padLeave(void*, zwp_tablet_pad_v2*, uint32_t, wl_surface*) {}
void padRemoved(void* data, zwp_tablet_pad_v2*) { deviceFree((WlTabletDevice*)data); }
const zwp_tablet_pad_v2_listener kPadListener = {padGroup,  padPath,  padButtons, padDone,
                                                 padButton, padEnter, padLeave,   padRemoved};

void seatTabletAdded(void* data, zwp_tablet_seat_v2*, zwp_tablet_v2* tablet) {
    WlTabletDevice* d = deviceAdd((PlatformSession*)data);
    if (!d) {
        zwp_tablet_v2_destroy(tablet);
        return;
    }
    d->tablet = tablet;
    zwp_tablet_v2_add_listener(tablet, &kTabletListener, d);
}

// Makes the record for a new tool and puts it at the front of the session's list. If memory runs
// out the tool is destroyed and simply stays silent.
void seatToolAdded(void* data, zwp_tablet_seat_v2*, zwp_tablet_tool_v2* tool) {
    PlatformSession* s = (PlatformSession*)data;
    WlTool* t = (WlTool*)calloc(1, sizeof(WlTool));
    if (!t) {
        LOGF(LOG_ERROR, "wayland: tablet tool allocation failed, tool ignored");
        zwp_tablet_tool_v2_destroy(tool);
        return;
    }
    t->session = s;
    t->tool = tool;
    // Pen until the type event says otherwise.
    t->kind = 1;
    if (s->cursorShapeManager) t->shapeDevice = wp_cursor_shape_manager_v1_get_tablet_tool_v2(s->cursorShapeManager, tool);
    t->next = s->tools;
    s->tools = t;
    // Attached before control returns to the dispatcher, so the type and capability events that
    // follow are not missed.
    zwp_tablet_tool_v2_add_listener(tool, &kToolListener, t);
}

void seatPadAdded(void* data, zwp_tablet_seat_v2*, zwp_tablet_pad_v2* pad) {
    WlTabletDevice* d = deviceAdd((PlatformSession*)data);
    if (!d) {
        zwp_tablet_pad_v2_destroy(pad);
        return;
    }
    d->pad = pad;
    zwp_tablet_pad_v2_add_listener(pad, &kPadListener, d);
}

const zwp_tablet_seat_v2_listener kTabletSeatListener = {seatTabletAdded, seatToolAdded, seatPadAdded};

}  // namespace

// Needs both the manager and the seat and does nothing once the tablet seat exists, so it can be
// called again whenever one of them turns up.
void tabletSeatMake(PlatformSession* s) {
    if (s->tabletSeat || !s->tabletManager || !s->seat) return;
    s->tabletSeat = zwp_tablet_manager_v2_get_tablet_seat(s->tabletManager, s->seat);
    if (s->tabletSeat) zwp_tablet_seat_v2_add_listener(s->tabletSeat, &kTabletSeatListener, s);
}

// Drops the session's tools without leave events, then its tablets and pads. Entries of other
// sessions in the shared list are stepped over.
void tabletFreeAll(PlatformSession* s) {
    while (s->tools) toolUnlink(s->tools);
    for (WlTabletDevice** link = &g_tabletDevices; *link;) {
        WlTabletDevice* d = *link;
        if (d->session != s) {
            link = &d->next;
            continue;
        }
        deviceFree(d);  // unlinks d, so *link is the next one now
    }
}

// Called while the window is being destroyed: nothing is pushed to it, but a tool still over it
// must forget it, or the next frame would write to freed memory.
void tabletWindowGone(PlatformSession* s, WaylandWindow* w) {
    for (WlTool* t = s->tools; t; t = t->next)
        if (t->focus == w) {
            t->focus = nullptr;
            t->buttons = 0;
            t->pendingCount = 0;
            t->motionPending = 0;
        }
}

// Shows the window's cursor shape for this tool. It tries the cursor-shape protocol first and
// otherwise draws the theme's image on a surface of the tool's own. Without a live focus it does
// nothing.
void tabletToolCursor(WlTool* t) {
    WaylandWindow* w = t->focus;
    if (!w || !windowLive(w)) return;
    int shape = w->pub.cursorShape;
    // Shape 1 hides the cursor: a null surface means no image.
    if (shape == 1) {
        zwp_tablet_tool_v2_set_cursor(t->tool, t->proximitySerial, nullptr, 0, 0);
        return;
    }
    if (t->shapeDevice) {
        wp_cursor_shape_device_v1_set_shape(t->shapeDevice, t->proximitySerial, cursorShapeValue(shape));
        return;
    }
    PlatformSession* s = t->session;
    wl_cursor_image* image = themeCursorImage(s, shape, w->pub.scale);
    if (!image) return;
    wl_buffer* buffer = wl_cursor_image_get_buffer(image);
    if (!buffer) return;
    // Made on first use and kept for later shapes; toolUnlink destroys it.
    if (!t->cursorSurface) t->cursorSurface = wl_compositor_create_surface(s->compositor);
    if (!t->cursorSurface) return;
    // The image only takes effect with the commit, and the damage covers all of it because the
    // previous shape may have looked different throughout.
    wl_surface_attach(t->cursorSurface, buffer, 0, 0);
    wl_surface_damage(t->cursorSurface, 0, 0, (int32_t)image->width, (int32_t)image->height);
    wl_surface_commit(t->cursorSurface);
    zwp_tablet_tool_v2_set_cursor(t->tool, t->proximitySerial, t->cursorSurface, (int32_t)image->hotspot_x,
                                  (int32_t)image->hotspot_y);
}
