// Wayland window-system layer of the main build: the display session and its
// globals, software frames, the event pump, keyboard, pointer, cursors, the
// clipboard and drag and drop. Everything runs on the main thread.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/platform_wayland_internal.h"
#include "core/string_util.h"

namespace {

// The one display session of the process, shared by reference count. sessionAcquire sets it after
// the connection and its required globals are ready, and sessionDestroy clears it. The queries
// that take no window, such as windowToplevelDragPoll and windowQueryGlobalButtons, read it and
// must accept null.
PlatformSession* g_session = nullptr;
// Longest silence accepted on a clipboard or drop pipe. It bounds each poll and not the whole
// transfer, so a slow peer that keeps moving bytes is not cut off.
constexpr uint32_t kClipReadWaitMs = 3000;
// Upper bound in bytes on what offerRead gathers from another client. It also keeps the byte count
// within an int, which the length results use.
constexpr int kClipReadMax = 268435456;

uint32_t minVersion(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

int wlRound(double v) { return (int)(v < 0 ? v - 0.5 : v + 0.5); }

// Gate for sending requests on behalf of a window. Once markSessionDead has set the session's dead
// flag this is false for all its windows at once, even though the window objects still exist.
bool windowLive(WaylandWindow* w) { return w && !w->pub.destroyed && w->pub.session && !w->pub.session->dead; }

// Queues on the window's own ring without asking whether the window is live, which is what lets
// markSessionDead still deliver close events after the connection is gone.
void windowPush(WaylandWindow* w, PlatformEvent* e) { queuePushEvent(&w->pub, e); }

// Both the flag and the event are needed: the event tells the application, while the flag at once
// stops key repeat and refuses new pointer locks, before the application has read its queue.
void windowRequestClose(WaylandWindow* w) {
    w->pub.closeRequested = 1;
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_CLOSE;
    windowPush(w, &e);
}

// Maps a surface from a compositor event back to its window. Null is an ordinary answer, for a
// null surface or for one that is not a window's content, such as a title bar, and the callers
// must handle it.
WaylandWindow* sessionWindowForSurface(PlatformSession* s, wl_surface* surface) {
    if (!s || !surface) return nullptr;
    for (WaylandWindow* w = s->windows; w; w = w->next)
        if (w->surface == surface) return w;
    return nullptr;
}

// Same search over the bar surfaces. The null test matters here, because a window without a bar
// has a null barSurface and would otherwise match a null surface.
WaylandWindow* sessionWindowForBar(PlatformSession* s, wl_surface* surface) {
    if (!s || !surface) return nullptr;
    for (WaylandWindow* w = s->windows; w; w = w->next)
        if (w->barSurface == surface) return w;
    return nullptr;
}

// Ends the use of the connection after a failed read, flush or dispatch. The early return makes
// repeated failures harmless, so each window gets one close event from here. Nothing is freed:
// that stays with sessionRelease and sessionDestroy.
void markSessionDead(PlatformSession* s) {
    if (!s || s->dead) return;
    s->dead = 1;
    LOGF(LOG_ERROR, "wayland: display connection lost");
    for (WaylandWindow* w = s->windows; w; w = w->next) windowRequestClose(w);
}

// Keyboard -------------------------------------------------------------------

namespace {

// Modifier bit for a modifier key itself, left and right variants sharing one bit; 0 for other
// keys, so callers can OR or mask the result without testing it.
uint32_t keysymModBit(xkb_keysym_t sym) {
    switch (sym) {
    case 0xFFE1: case 0xFFE2: return PLATFORM_MOD_SHIFT;
    case 0xFFE3: case 0xFFE4: return PLATFORM_MOD_CONTROL;
    case 0xFFE9: case 0xFFEA: return PLATFORM_MOD_ALT;
    case 0xFFEB: case 0xFFEC: return PLATFORM_MOD_SUPER;
    default: return 0;
    }
}

// Names a key by its symbol at shift level 0, so the same key is reported whether or not Shift is
// held: the key that types "A" with Shift still yields the symbol for "a". It follows the active
// layout, using layout 0 when the state reports none, and returns 0 without a keymap or a symbol.
xkb_keysym_t keyFirstSym(PlatformSession* s, uint32_t keycode) {
    if (!s->keymap || !s->xkbState) return 0;
    xkb_layout_index_t layout = xkb_state_key_get_layout(s->xkbState, keycode);
    if (layout == XKB_LAYOUT_INVALID) layout = 0;
    const xkb_keysym_t* syms = nullptr;
    int n = xkb_keymap_key_get_syms_by_level(s->keymap, keycode, layout, 0, &syms);
    return n > 0 ? syms[0] : 0;
}

// Pushes the text a key types, unless Control is held.
void keyPushText(PlatformSession* s, WaylandWindow* w, uint32_t keycode) {
    if (!s->xkbState) return;
    // Control combinations are shortcuts, so they produce a KEY_DOWN but no text.
    if (xkb_state_mod_name_is_active(s->xkbState, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0) return;
    char text[17] = {};
    xkb_state_key_get_utf8(s->xkbState, keycode, text, sizeof text);
    unsigned char first = (unsigned char)text[0];
    // Keys such as Enter, Tab, Backspace and Delete translate to control characters (below 32, or
    // 127). They reach the application as key events and must not be inserted as text. An empty
    // string means the key types nothing.
    if (!first || first < 32 || first == 127) return;
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_TEXT;
    // The text event carries at most seven bytes plus the terminating NUL. The local buffer starts
    // zeroed, so shorter text is already terminated inside the copied bytes.
    memcpy(e.text, text, 7);
    e.text[7] = 0;
    windowPush(w, &e);
}

// Takes ownership of fd, which has to be closed on each path. The new keymap and state are both
// built before the old pair is dropped, so a failure anywhere leaves the previous layout working.
void keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    PlatformSession* s = (PlatformSession*)data;
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        LOGF(LOG_ERROR, "wayland: keyboard keymap format %u unsupported", format);
        close(fd);
        return;
    }
    // The keymap file may be shared between clients, and the protocol asks for a private mapping
    // from version 7 on. The mapping stays valid after the descriptor is closed on the next line.
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        LOGF(LOG_ERROR, "wayland: keyboard keymap mmap failed");
        return;
    }
    // The text may or may not carry its NUL within size.
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(s->xkbContext, (const char*)map, strnlen((const char*)map, size),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(map, size);
    if (!keymap) {
        LOGF(LOG_ERROR, "wayland: xkb keymap compile failed");
        return;
    }
    xkb_state* state = xkb_state_new(keymap);
    if (!state) {
        LOGF(LOG_ERROR, "wayland: xkb state creation failed");
        xkb_keymap_unref(keymap);
        return;
    }
    if (s->xkbState) xkb_state_unref(s->xkbState);
    if (s->keymap) xkb_keymap_unref(s->keymap);
    s->keymap = keymap;
    s->xkbState = state;
}

// Gives the keyboard to a window and records the keys already held at that moment. No KEY_DOWN is
// sent for them, but they are set in keyBits, so keyboardFocusLost later reports them as released
// if they are still down. A surface that is not window content leaves the focus null.
void keyboardEnter(void* data, wl_keyboard*, uint32_t serial, wl_surface* surface, wl_array* keys) {
    PlatformSession* s = (PlatformSession*)data;
    s->lastInputSerial = serial;
    WaylandWindow* w = sessionWindowForSurface(s, surface);
    s->keyboardFocus = w;
    if (!w) return;
    w->pub.hasFocus = 1;
    memset(w->keyBits, 0, sizeof w->keyBits);
    // heldKey is the key that repeats, stored as an xkb keycode (evdev code + 8). Because of that
    // offset 0 can stand for no key. Keys held on entry do not start repeating.
    w->heldKey = 0;
    size_t count = keys->size / sizeof(uint32_t);
    for (size_t i = 0; i < count; i++) {
        uint32_t key = ((const uint32_t*)keys->data)[i];
        // One bit per evdev code: key 30 sets bit 6 of byte 3. Codes above 255 have no place in
        // the set and are skipped.
        if (key <= 255) w->keyBits[key / 8] |= (uint8_t)(1u << (key % 8));
    }
}

// The window loses the keyboard: by a leave, or when the seat's keyboard
// goes away while it has the focus (no leave comes then).
void keyboardFocusLost(PlatformSession* s, WaylandWindow* w) {
    if (s->keyboardFocus == w) s->keyboardFocus = nullptr;
    // The application sees no further events for these keys, so each one still down is released
    // here; otherwise it would consider them stuck. The symbols are looked up before any state is
    // cleared.
    for (uint32_t code = 0; code < 256; code++) {
        if (!(w->keyBits[code / 8] & (1u << (code % 8)))) continue;
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_KEY_UP;
        e.key = keysymToKey(keyFirstSym(s, code + 8));
        e.hidUsage = (uint32_t)keyEvdevToHid((int)code);
        windowPush(w, &e);
    }
    w->pub.hasFocus = 0;
    memset(w->keyBits, 0, sizeof w->keyBits);
    w->heldKey = 0;
    w->modifiers = 0;
}

void keyboardLeave(void* data, wl_keyboard*, uint32_t, wl_surface* surface) {
    PlatformSession* s = (PlatformSession*)data;
    WaylandWindow* w = sessionWindowForSurface(s, surface);
    if (w) keyboardFocusLost(s, w);
}

// Handles press (1), compositor repeat (2) and release. On a press the modifier set is updated
// before the event is pushed, so the KEY_DOWN of Shift already carries the Shift bit; on a release
// it is cleared first, so the KEY_UP no longer does. Without a focused window just the serial is
// kept.
void keyboardKey(void* data, wl_keyboard*, uint32_t serial, uint32_t time, uint32_t code, uint32_t state) {
    PlatformSession* s = (PlatformSession*)data;
    s->lastInputSerial = serial;
    WaylandWindow* w = s->keyboardFocus;
    if (!w) return;
    // xkb keycodes are evdev codes plus 8; keyBits and the HID lookup use the plain evdev code.
    uint32_t keycode = code + 8;
    xkb_keysym_t sym = keyFirstSym(s, keycode);
    PlatformEvent e = {};
    e.key = keysymToKey(sym);
    e.hidUsage = (uint32_t)keyEvdevToHid((int)code);
    e.time = time;
    if (state == 1 || state == 2) {
        if (s->xkbState) xkb_state_update_key(s->xkbState, keycode, XKB_KEY_DOWN);
        if (code < 256) w->keyBits[code / 8] |= (uint8_t)(1u << (code % 8));
        w->modifiers |= keysymModBit(sym);
        // A repeat event must not restart the timing, so the press time is taken on the real press
        // alone.
        if (state == 1) {
            w->keyPressNs = clockNowNs();
            w->keyRepeatNs = 0;
            // From keyboard version 10 the compositor may send repeats itself as state 2. Leaving
            // heldKey at 0 there keeps keyRepeatPump from adding a second set.
            w->heldKey = s->keyboardVersion < 10 ? keycode : 0;
        }
        e.type = PLATFORM_EVENT_KEY_DOWN;
        e.modifiers = w->modifiers;
        e.repeat = state == 2 ? 1 : 0;
        windowPush(w, &e);
        // Text follows its KEY_DOWN in the queue, so the application can treat the key as a
        // shortcut before it sees the characters.
        keyPushText(s, w, keycode);
    } else {
        if (s->xkbState) xkb_state_update_key(s->xkbState, keycode, XKB_KEY_UP);
        if (code < 256) w->keyBits[code / 8] &= (uint8_t)~(1u << (code % 8));
        // Releasing some other key must not stop the repeat of the one pressed last.
        if (w->heldKey == keycode) w->heldKey = 0;
        w->modifiers &= ~keysymModBit(sym);
        e.type = PLATFORM_EVENT_KEY_UP;
        e.modifiers = w->modifiers;
        windowPush(w, &e);
    }
}

// The compositor's modifier mask is authoritative. It replaces what keyboardKey worked out from
// single keys, which corrects cases such as one of two Shift keys being let go.
void keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                       uint32_t group) {
    PlatformSession* s = (PlatformSession*)data;
    if (s->xkbState) xkb_state_update_mask(s->xkbState, depressed, latched, locked, 0, 0, group);
    if (WaylandWindow* w = s->keyboardFocus) {
        // Built from the depressed mask alone, so latched and locked modifiers affect the typed
        // text through the xkb state but not the event bits. A mask of 5 has bits 0 and 2 set and
        // gives Shift plus Control.
        uint32_t bits = 0;
        if (depressed & (1u << 0)) bits |= PLATFORM_MOD_SHIFT;
        if (depressed & (1u << 2)) bits |= PLATFORM_MOD_CONTROL;
        if (depressed & (1u << 3)) bits |= PLATFORM_MOD_ALT;
        if (depressed & (1u << 6)) bits |= PLATFORM_MOD_SUPER;
        w->modifiers = bits;
    }
}

// Negative values become 0, and a rate of 0 switches the synthesised repeat off. The delay is in
// milliseconds and the rate in keys per second.
void keyboardRepeatInfo(void* data, wl_keyboard*, int32_t rate, int32_t delay) {
    PlatformSession* s = (PlatformSession*)data;
    s->repeatRate = rate < 0 ? 0 : rate;
    s->repeatDelay = delay < 0 ? 0 : delay;
    if (s->keyboardVersion >= 10)
        LOGF(LOG_INFO, "wayland: keyboard repeat handled by the compositor (rate %d, delay %d)", s->repeatRate,
             s->repeatDelay);
}

}  // namespace

// libwayland calls these handlers by position, so their order has to match the protocol's event
// order.
const wl_keyboard_listener kKeyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                                keyboardKey,    keyboardModifiers, keyboardRepeatInfo};

// Synthesised key repeat for keyboards that leave it to the client.
void keyRepeatPump(PlatformSession* s) {
    if (s->keyboardVersion >= 10 || s->repeatRate <= 0) return;
    WaylandWindow* w = s->keyboardFocus;
    // A window that has been asked to close gets no more repeats, even while the key is still
    // down.
    if (!w || !w->heldKey || w->pub.closeRequested) return;
    uint64_t first = w->keyPressNs + (uint64_t)s->repeatDelay * 1000000ull;
    uint64_t now = clockNowNs();
    if (now < first) return;
    // Nanoseconds between repeats: a rate of 25 gives 40,000,000. Rates above one per nanosecond
    // would divide to 0 anyway, and 0 is handled below by sending a single repeat per call.
    uint64_t interval = s->repeatRate > 1000000000 ? 0 : 1000000000ull / (uint64_t)s->repeatRate;
    // keyRepeatNs is the time of the last repeat, counted from the end of the delay. With a delay
    // of 600 ms and an interval of 40 ms the first repeat is therefore due 640 ms after the press.
    // keyRepeatDueMs uses the same sums and must be changed together with this.
    if (w->keyRepeatNs < first) w->keyRepeatNs = first;
    // At most four repeats are sent per call, so a stalled application does not get a long burst
    // at once. The time advances by whole intervals and not to now, which keeps the average rate
    // even when calls come late.
    for (int i = 0; i < 4 && w->keyRepeatNs + interval <= now; i++) {
        w->keyRepeatNs += interval;
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_KEY_DOWN;
        e.repeat = 1;
        e.modifiers = w->modifiers;
        e.key = keysymToKey(keyFirstSym(s, w->heldKey));
        // heldKey is an xkb keycode, so the 8 is taken off again for the evdev-based HID table.
        e.hidUsage = (uint32_t)keyEvdevToHid((int)w->heldKey - 8);
        windowPush(w, &e);
        keyPushText(s, w, w->heldKey);
        if (interval == 0) break;
    }
}

namespace {

// Pointer --------------------------------------------------------------------

void pointerClearFrame(PlatformSession* s) {
    s->motionPending = 0;
    s->pendingButtonCount = 0;
    s->axisSource = 0;
    for (int a = 0; a < 2; a++) {
        s->axisPresent[a] = s->value120Present[a] = s->value120Sum[a] = 0;
        s->discretePresent[a] = s->discreteSum[a] = 0;
        s->continuousSum[a] = 0;
    }
}

// Turns the gathered pointer state into events in a fixed order: motion, buttons, then one scroll
// event. Motion goes first because it updates pointerPxX and pointerPxY, which the button and
// scroll events report as their position.
void pointerFrameFlush(PlatformSession* s) {
    WaylandWindow* w = s->pointerFocus;
    if (!w) {
        pointerClearFrame(s);
        return;
    }
    if (s->motionPending) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_MOTION;
        // Wayland sends surface coordinates, while events carry pixels: x 100.4 at scale 1.5 is
        // 150.6 and becomes 151.
        e.x = wlRound(s->pointerX * w->pub.scale);
        e.y = wlRound(s->pointerY * w->pub.scale);
        e.modifiers = w->modifiers;
        w->pointerPxX = (float)e.x;
        w->pointerPxY = (float)e.y;
        windowPush(w, &e);
        s->motionPending = 0;
    }
    // Each entry holds the button code with the top bit set for a press, so several changes within
    // one frame keep their order.
    for (int i = 0; i < s->pendingButtonCount; i++) {
        PlatformEvent e = {};
        uint32_t change = s->pendingButtons[i];
        e.type = (change & 0x80000000u) ? PLATFORM_EVENT_BUTTON_DOWN : PLATFORM_EVENT_BUTTON_UP;
        e.button = change & 0x7FFFFFFFu;
        e.x = (int32_t)w->pointerPxX;
        e.y = (int32_t)w->pointerPxY;
        e.modifiers = w->modifiers;
        windowPush(w, &e);
    }
    s->pendingButtonCount = 0;
    float amount[2] = {0, 0};
    for (int a = 0; a < 2; a++) {
        if (!s->axisPresent[a]) continue;
        float v;
        // One turn of a wheel can be reported in several forms at once, so a single form is
        // chosen, the most precise first; adding them would count the turn twice. A value120 sum
        // of 60 gives 0.5 step.
        if (s->value120Present[a]) v = (float)s->value120Sum[a] / 120.0f;
        else if (s->discretePresent[a]) v = (float)s->discreteSum[a];
        else if (s->axisSource == WL_POINTER_AXIS_SOURCE_WHEEL || s->axisSource == 3) v = s->continuousSum[a] / 10.0f;
        else v = s->continuousSum[a] / 48.0f;
        // Limits one frame to 50 steps in either direction.
        if (v > 50) v = 50;
        if (v < -50) v = -50;
        amount[a] = v;
    }
    // Axis 0 is vertical, 1 horizontal.
    if (amount[0] != 0 || amount[1] != 0) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_SCROLL;
        e.scrollX = amount[1];
        // The vertical sign is turned: one step of positive axis value, which is downward in
        // Wayland, arrives as scrollY -1. The horizontal value keeps its sign.
        e.scrollY = -amount[0];
        e.x = (int32_t)w->pointerPxX;
        e.y = (int32_t)w->pointerPxY;
        e.modifiers = w->modifiers;
        windowPush(w, &e);
    }
    // The sums belong to one frame; carrying them over would repeat the scroll on the next flush.
    s->axisSource = 0;
    for (int a = 0; a < 2; a++) {
        s->axisPresent[a] = s->value120Present[a] = s->value120Sum[a] = 0;
        s->discretePresent[a] = s->discreteSum[a] = 0;
        s->continuousSum[a] = 0;
    }
}

// The frame event exists from pointer version 5 on. For older pointers each handler flushes by
// itself, so every event counts as a frame of its own; for newer ones this does nothing.
void pointerOldFlush(PlatformSession* s) {
    if (s->pointerVersion <= 4) pointerFrameFlush(s);
}

// Routes the pointer either to a title bar or to window content. While it is over a bar
// pointerFocus is null and barHolder is set, and the later motion and button events go to the csd
// functions instead of the event queue.
void pointerEnter(void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t fx, wl_fixed_t fy) {
    PlatformSession* s = (PlatformSession*)data;
    double x = wl_fixed_to_double(fx), y = wl_fixed_to_double(fy);
    if (WaylandWindow* bar = sessionWindowForBar(s, surface)) {
        s->pointerFocus = nullptr;
        s->barHolder = bar;
        s->lastInputSerial = serial;
        csdPointerEnter(bar, serial, x, y);
        return;
    }
    WaylandWindow* w = sessionWindowForSurface(s, surface);
    s->pointerFocus = w;
    if (!w) return;
    w->pointerInside = 1;
    // Cursor requests must quote the serial of the latest enter, so it is kept for
    // windowCursorApply, which does nothing for the pointer while this is 0.
    w->pointerEnterSerial = serial;
    s->lastInputSerial = serial;
    // Whatever was pressed before the entry is not this window's press; the set starts empty so
    // that no stray release is made up later.
    w->pub.pointerButtons = 0;
    // The entry position is reported as motion, because no separate motion event needs to follow
    // an enter.
    s->motionPending = 1;
    s->pointerX = x;
    s->pointerY = y;
    // The compositor does not remember a client's cursor across an enter, so the shape is sent
    // again each time, after pointerInside and the serial are set.
    windowCursorApply(&w->pub);
    pointerOldFlush(s);
}

void pointerFocusLost(PlatformSession* s, WaylandWindow* w);

// Leaving a bar ends the bar's routing; leaving content goes through pointerFocusLost. A surface
// that matches neither is ignored.
void pointerLeave(void* data, wl_pointer*, uint32_t, wl_surface* surface) {
    PlatformSession* s = (PlatformSession*)data;
    if (WaylandWindow* bar = sessionWindowForBar(s, surface)) {
        if (s->barHolder == bar) s->barHolder = nullptr;
        csdPointerLeave(bar);
        return;
    }
    WaylandWindow* w = sessionWindowForSurface(s, surface);
    if (w) pointerFocusLost(s, w);
}

// The window loses the pointer: by a leave, or when the seat's pointer goes
// away while it is inside (no leave comes then): held buttons are let go.
void pointerFocusLost(PlatformSession* s, WaylandWindow* w) {
    w->contentEdge = 0;
    static const uint32_t kBits[3] = {1, 2, 4};
    // Pairs with kBits by index and mirrors the mapping in pointerButton: bit 2 belongs to code 3
    // and bit 4 to code 2. The two tables have to stay in step.
    static const uint32_t kCodes[3] = {1, 3, 2};
    for (int i = 0; i < 3; i++) {
        // The releases come before POINTER_LEFT, so the application can finish a drag while it
        // still regards the pointer as inside.
        if (!(w->pub.pointerButtons & kBits[i])) continue;
        w->pub.pointerButtons &= ~kBits[i];
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_BUTTON_UP;
        e.button = kCodes[i];
        e.x = (int32_t)w->pointerPxX;
        e.y = (int32_t)w->pointerPxY;
        e.modifiers = w->modifiers;
        windowPush(w, &e);
    }
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_POINTER_LEFT;
    windowPush(w, &e);
    w->pointerInside = 0;
    if (s->pointerFocus == w) s->pointerFocus = nullptr;
    // Anything gathered but not yet flushed is dropped, since a later flush would deliver it to
    // another window.
    pointerClearFrame(s);
}

// Stores just the latest position. Several motions within one frame thus become a single MOTION
// event, and barHolder takes precedence over the content window.
void pointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t fx, wl_fixed_t fy) {
    PlatformSession* s = (PlatformSession*)data;
    double x = wl_fixed_to_double(fx), y = wl_fixed_to_double(fy);
    if (s->barHolder) {
        csdPointerMotion(s->barHolder, x, y);
        return;
    }
    WaylandWindow* w = s->pointerFocus;
    if (!w) return;
    s->motionPending = 1;
    s->pointerX = x;
    s->pointerY = y;
    if (csdContentEdge(w, x, y)) windowCursorApply(&w->pub);
    pointerOldFlush(s);
}

// Records a button change for the next flush and keeps pointerButtons current at once, so
// windowHasPointerCapture and windowButtonHolder are right before the event has been read.
void pointerButton(void* data, wl_pointer*, uint32_t serial, uint32_t time, uint32_t button, uint32_t state) {
    PlatformSession* s = (PlatformSession*)data;
    s->lastInputSerial = serial;
    if (s->barHolder) {
        csdPointerButton(s->barHolder, serial, button, state);
        return;
    }
    WaylandWindow* w = s->pointerFocus;
    if (!w) return;
    bool press = state == WL_POINTER_BUTTON_STATE_PRESSED;
    // A press on a resize edge is handed to the compositor as an interactive resize. The
    // application gets no BUTTON_DOWN and no bit is set, so it never waits for a release.
    if (press && button == 0x110 && w->contentEdge && w->toplevel && s->seat) {
        xdg_toplevel_resize(w->toplevel, s->seat, serial, (uint32_t)w->contentEdge);
        return;
    }
    // Button codes without a bit still produce events, but they do not count as held in
    // pointerButtons. Buttons outside the switch are ignored entirely.
    uint32_t code, bit = 0;
    switch (button) {
    case 0x110: code = 1; bit = 1; break;
    case 0x112: code = 2; bit = 4; break;
    case 0x111: code = 3; bit = 2; break;
    case 0x113: code = 8; break;
    case 0x114: code = 9; break;
    default: return;
    }
    // Kept apart from lastInputSerial because starting a drag must quote the serial of the press
    // that began it; see windowToplevelDragStart.
    if (press) s->lastPressSerial = serial;
    else {
        // Lets frameCallbackDone log how long after the last release a new window appeared.
        s->lastReleaseMs = time;
        s->hasRelease = 1;
    }
    // Event times are on the compositor's monotonic clock.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint32_t nowMs = (uint32_t)((uint64_t)ts.tv_sec * 1000ull + (uint64_t)ts.tv_nsec / 1000000ull);
    // Both times are 32-bit millisecond counters that wrap. Unsigned subtraction followed by the
    // signed cast survives this: now 10 and time 4294967290 give 16.
    int32_t delay = (int32_t)(nowMs - time);
    if (delay > 50) LOGF(LOG_INFO, "wayland: a button %s reached the app %d ms after it happened", press ? "press" : "release", delay);
    if (bit) {
        if (press) w->pub.pointerButtons |= bit;
        else w->pub.pointerButtons &= ~bit;
    }
    // Changes beyond WL_POINTER_PENDING in one frame are not queued, which keeps the write inside
    // the array.
    if (s->pendingButtonCount < WL_POINTER_PENDING)
        s->pendingButtons[s->pendingButtonCount++] = code | (press ? 0x80000000u : 0);
    pointerOldFlush(s);
}

// Adds to the frame's distance for axis 0 or 1; other axes would index past the two-element arrays
// and are refused. The stepped handlers below feed the same frame and take precedence in
// pointerFrameFlush.
void pointerAxis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
    PlatformSession* s = (PlatformSession*)data;
    if (axis > 1) return;
    s->continuousSum[axis] += (float)wl_fixed_to_double(value);
    s->axisPresent[axis] = 1;
    pointerOldFlush(s);
}

void pointerFrame(void* data, wl_pointer*) { pointerFrameFlush((PlatformSession*)data); }

void pointerAxisSource(void* data, wl_pointer*, uint32_t source) { ((PlatformSession*)data)->axisSource = source; }

void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}

void pointerAxisDiscrete(void* data, wl_pointer*, uint32_t axis, int32_t discrete) {
    PlatformSession* s = (PlatformSession*)data;
    if (axis > 1) return;
    s->discreteSum[axis] += discrete;
    s->discretePresent[axis] = 1;
    s->axisPresent[axis] = 1;
    pointerOldFlush(s);
}

#ifdef WL_POINTER_AXIS_VALUE120_SINCE_VERSION
void pointerAxisValue120(void* data, wl_pointer*, uint32_t axis, int32_t value) {
    PlatformSession* s = (PlatformSession*)data;
    if (axis > 1) return;
    s->value120Sum[axis] += value;
    s->value120Present[axis] = 1;
    s->axisPresent[axis] = 1;
    pointerOldFlush(s);
}
#endif

#ifdef WL_POINTER_AXIS_RELATIVE_DIRECTION_SINCE_VERSION
void pointerAxisRelativeDirection(void*, wl_pointer*, uint32_t, uint32_t) {}
#endif

}  // namespace

// Entries are matched by position. The last ones exist in the listener type only when the protocol
// headers are new enough, hence the conditional members here and the conditional handlers above.
const wl_pointer_listener kPointerListener = {
    pointerEnter,      pointerLeave,    pointerMotion,      pointerButton,
    pointerAxis,       pointerFrame,    pointerAxisSource,  pointerAxisStop,
    pointerAxisDiscrete,
#ifdef WL_POINTER_AXIS_VALUE120_SINCE_VERSION
    pointerAxisValue120,
#endif
#ifdef WL_POINTER_AXIS_RELATIVE_DIRECTION_SINCE_VERSION
    pointerAxisRelativeDirection,
#endif
};

namespace {

// Data device (clipboard and drops) -----------------------------------------

void offerFree(WlOffer* o) {
    if (!o) return;
    if (o->offer) wl_data_offer_destroy(o->offer);
    free(o);
}

// Called once per type a source announces, in whatever order it chooses. The record keeps the best
// type of each family, so the later choice of what to read needs no list of types.
void offerOffer(void* data, wl_data_offer*, const char* type) {
    WlOffer* o = (WlOffer*)data;
    uint8_t textPref = 0;
    if (!strcmp(type, "text/plain")) textPref = 1;
    else if (!strcmp(type, "UTF8_STRING")) textPref = 2;
    else if (!strcmp(type, "text/plain;charset=utf-8")) textPref = 3;
    // A higher rank wins regardless of order: after "text/plain" (1) and
    // "text/plain;charset=utf-8" (3), a late "UTF8_STRING" (2) changes nothing. The exact string
    // is stored because the request must name a type the source announced.
    if (textPref && textPref > o->textPref) {
        o->textPref = textPref;
        snprintf(o->textType, sizeof o->textType, "%s", type);
    }
    if (!strcmp(type, "application/x-talvo-panel")) o->panel = 1;
    else if (!strcmp(type, "text/uri-list")) o->uriList = 1;
    else if (!strcmp(type, "text/html;charset=utf-8")) {
        o->htmlKind = 2;
        snprintf(o->htmlType, sizeof o->htmlType, "%s", type);
    } else if (!strcmp(type, "text/html")) {
        // Plain "text/html" is taken only when no html type has been noted yet, so it cannot
        // displace the utf-8 variant, which overwrites unconditionally above.
        if (!o->htmlKind) {
            o->htmlKind = 1;
            snprintf(o->htmlType, sizeof o->htmlType, "%s", type);
        }
    } else if (!strcmp(type, "x-special/gnome-copied-files")) o->gnomeFiles = 1;
    // For drops the first of the two plain text types wins; UTF8_STRING is not considered here,
    // unlike for the clipboard.
    if (!o->dragTextKind) {
        if (!strcmp(type, "text/plain")) o->dragTextKind = 1;
        else if (!strcmp(type, "text/plain;charset=utf-8")) o->dragTextKind = 2;
    }
    int imagePref = 0;
    if (!strcmp(type, "image/gif")) imagePref = 1;
    else if (!strcmp(type, "image/jpeg")) imagePref = 2;
    else if (!strcmp(type, "image/bmp") || !strcmp(type, "image/x-bmp")) imagePref = 3;
    else if (!strcmp(type, "image/webp")) imagePref = 4;
    else if (!strcmp(type, "image/png")) imagePref = 5;
    // The length test keeps a type that would be cut short out of the record, because a truncated
    // name would ask the source for something it never offered.
    if (imagePref > o->imagePref && strlen(type) < sizeof o->imageType) {
        o->imagePref = imagePref;
        snprintf(o->imageType, sizeof o->imageType, "%s", type);
    }
}

void offerSourceActions(void*, wl_data_offer*, uint32_t) {}
void offerAction(void* data, wl_data_offer*, uint32_t action) { ((WlOffer*)data)->action = action; }

const wl_data_offer_listener kOfferListener = {offerOffer, offerSourceActions, offerAction};

// The record is the listener data set in dataDeviceOffer, so the proxy leads straight back to it.
WlOffer* offerRecord(wl_data_offer* offer) { return offer ? (WlOffer*)wl_data_offer_get_user_data(offer) : nullptr; }

// The compositor introduces an offer here, then lists its types, and after that names it in an
// enter or a selection event. The listener has to be attached at once to catch the types. Until
// one of those events stores the record in the session, no field owns it.
void dataDeviceOffer(void*, wl_data_device*, wl_data_offer* offer) {
    WlOffer* o = (WlOffer*)calloc(1, sizeof(WlOffer));
    if (!o) {
        LOGF(LOG_ERROR, "wayland: data offer dropped, out of memory");
        wl_data_offer_destroy(offer);
        return;
    }
    o->offer = offer;
    wl_data_offer_add_listener(offer, &kOfferListener, o);
}

// Wakes the window's loop with a redraw so that it can ask windowDropHover for the new drag state.
// Nothing is pushed for surfaces that are not window content.
void pushRedrawForSurface(PlatformSession* s, wl_surface* surface) {
    if (WaylandWindow* w = sessionWindowForSurface(s, surface)) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_REDRAW;
        windowPush(w, &e);
    }
}

// The type a drop takes from an offer; null for none.
const char* offerDropType(WlOffer* o) {
    // The order sets what a mixed offer becomes: files first, then html, plain text and last an
    // image. The html and image results point into the record and stop being valid when offerFree
    // runs.
    if (o->uriList) return "text/uri-list";
    if (o->htmlKind) return o->htmlType;
    if (o->dragTextKind == 2) return "text/plain;charset=utf-8";
    if (o->dragTextKind == 1) return "text/plain";
    if (o->imagePref) return o->imageType;
    return nullptr;
}

void dataDeviceEnter(void* data, wl_data_device*, uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y,
                     wl_data_offer* offer) {
    PlatformSession* s = (PlatformSession*)data;
    // Releases what an earlier drag may have left behind, since only one drag offer is held at a
    // time.
    offerFree(s->dragOffer);
    s->dragOffer = nullptr;
    s->dragSurface = surface;
    s->dragX = wl_fixed_to_double(x);
    s->dragY = wl_fixed_to_double(y);
    // A drag can come without an offer, when its source gave no data; there is nothing to accept
    // then.
    if (!offer) return;
    WlOffer* o = offerRecord(offer);
    s->dragOffer = o;
    if (o) {
        if (o->panel) {
            // Accepting the panel type marks this surface as a target for the application's own
            // panel drag. Actions exist from manager version 3 on, and panels are moved while
            // other content is copied.
            wl_data_offer_accept(offer, serial, "application/x-talvo-panel");
            if (s->dataDeviceManagerVersion >= 3)
                wl_data_offer_set_actions(offer, WL_DATA_DEVICE_MANAGER_DND_ACTION_MOVE,
                                          WL_DATA_DEVICE_MANAGER_DND_ACTION_MOVE);
        } else {
            const char* type = offerDropType(o);
            // A null type tells the source that nothing here can be taken, so the user sees a
            // refusal.
            wl_data_offer_accept(offer, serial, type);
            if (type && s->dataDeviceManagerVersion >= 3)
                wl_data_offer_set_actions(offer, WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY,
                                          WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY);
        }
    }
    pushRedrawForSurface(s, surface);
}

void dataDeviceLeave(void* data, wl_data_device*) {
    PlatformSession* s = (PlatformSession*)data;
    offerFree(s->dragOffer);
    s->dragOffer = nullptr;
    // Kept past the clearing, so that the window the drag has left is redrawn without its drop
    // marking.
    wl_surface* was = s->dragSurface;
    s->dragSurface = nullptr;
    pushRedrawForSurface(s, was);
}

void dataDeviceMotion(void* data, wl_data_device*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
    PlatformSession* s = (PlatformSession*)data;
    s->dragX = wl_fixed_to_double(x);
    s->dragY = wl_fixed_to_double(y);
    pushRedrawForSurface(s, s->dragSurface);
}

}  // namespace

// Reads one type of an offer through a pipe; heap bytes with a NUL after them.
static uint8_t* offerRead(PlatformSession* s, WlOffer* o, const char* type, int* lengthOut) {
    // Blocks the main thread until the source closes its end, fails, or stays silent for
    // kClipReadWaitMs. No Wayland events are dispatched meanwhile, so an offer made by this same
    // process could not be answered. An empty transfer gives null, like a failure, and the caller
    // frees the result.
    if (lengthOut) *lengthOut = 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    wl_data_offer_receive(o->offer, type, fds[1]);
    // The local copy of the write end must go, or the pipe would still have a writer after the
    // source closes its own and the read below would never report the end.
    close(fds[1]);
    // The request is still in the client's buffer; without a flush the source would not hear of it
    // and the wait would run into the time-out.
    wl_display_flush(s->display);
    size_t capacity = 8192, used = 0;
    uint8_t* buffer = (uint8_t*)malloc(capacity);
    if (!buffer) {
        close(fds[0]);
        return nullptr;
    }
    uint8_t chunk[65536];
    while (true) {
        pollfd p = {fds[0], POLLIN, 0};
        int r = poll(&p, 1, (int)kClipReadWaitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            LOGF(LOG_ERROR, "wayland: reading %s from the data offer timed out", type);
            free(buffer);
            close(fds[0]);
            return nullptr;
        }
        if (r < 0) {
            free(buffer);
            close(fds[0]);
            return nullptr;
        }
        ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            free(buffer);
            close(fds[0]);
            return nullptr;
        }
        if (n == 0) break;
        // Checked before growing or copying, so used never passes the limit and the later cast to
        // int cannot overflow.
        if (used + (size_t)n > (size_t)kClipReadMax) {
            LOGF(LOG_ERROR, "wayland: %s offer exceeds %d bytes", type, kClipReadMax);
            free(buffer);
            close(fds[0]);
            return nullptr;
        }
        // One byte is reserved for the final NUL. The capacity doubles until it exceeds the data:
        // 8192 with a first chunk of 65536 grows to 131072, since 65536 itself would leave no room
        // for the NUL.
        if (used + (size_t)n + 1 > capacity) {
            size_t grown = capacity;
            while (grown <= used + (size_t)n) grown *= 2;
            uint8_t* bigger = (uint8_t*)realloc(buffer, grown);
            if (!bigger) {
                free(buffer);
                close(fds[0]);
                return nullptr;
            }
            buffer = bigger;
            capacity = grown;
        }
        memcpy(buffer + used, chunk, (size_t)n);
        used += (size_t)n;
    }
    close(fds[0]);
    if (used == 0) {
        free(buffer);
        return nullptr;
    }
    buffer[used] = 0;
    if (lengthOut) *lengthOut = (int)used;
    return buffer;
}

// UTF-16 HTML with a byte-order mark becomes UTF-8; other bytes pass.
uint8_t* offerHtmlUtf8(uint8_t* bytes, int* length) {
    // Owns bytes from here on: they are either returned as they are or freed, also when memory
    // runs out. Callers must use the returned pointer and the updated length.
    int n = *length;
    if (n < 2) return bytes;
    bool le = bytes[0] == 0xFF && bytes[1] == 0xFE;
    bool be = bytes[0] == 0xFE && bytes[1] == 0xFF;
    if (!le && !be) return bytes;
    // Two bytes of mark are skipped, and an odd last byte is left out: 7 bytes hold 2 units.
    int units = (n - 2) / 2;
    // A unit needs at most three UTF-8 bytes, and a surrogate pair turns two units into four, so
    // three per unit plus the NUL is enough.
    uint8_t* out = (uint8_t*)malloc((size_t)units * 3 + 1);
    if (!out) {
        LOGF(LOG_ERROR, "wayland: out of memory converting UTF-16 html, the offer is dropped");
        free(bytes);
        return nullptr;
    }
    auto unit = [&](int i) -> uint32_t {
        const uint8_t* p = bytes + 2 + i * 2;
        return le ? (uint32_t)(p[0] | (p[1] << 8)) : (uint32_t)((p[0] << 8) | p[1]);
    };
    int o = 0;
    for (int i = 0; i < units; i++) {
        uint32_t u = unit(i);
        // A high surrogate counts as a pair only when a low one follows inside the text. D83D DE00
        // gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80, and the extra step of
        // i passes the second unit.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                out[o++] = (uint8_t)(0xF0 | (cp >> 18));
                out[o++] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
                out[o++] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
                out[o++] = (uint8_t)(0x80 | (cp & 0x3F));
                i++;
                continue;
            }
        }
        if (u < 0x80) {
            out[o++] = (uint8_t)u;
        } else if (u < 0x800) {
            out[o++] = (uint8_t)(0xC0 | (u >> 6));
            out[o++] = (uint8_t)(0x80 | (u & 0x3F));
        } else {
            out[o++] = (uint8_t)(0xE0 | (u >> 12));
            out[o++] = (uint8_t)(0x80 | ((u >> 6) & 0x3F));
            out[o++] = (uint8_t)(0x80 | (u & 0x3F));
        }
    }
    out[o] = 0;
    free(bytes);
    *length = o;
    return out;
}

// A uri list (or copied-files list) as paths, each followed by a newline.
char* uriListPaths(const char* text, int length, int* outLength) {
    // Accepts file URIs and absolute paths, one per line. Other lines are skipped, which is how
    // the leading operation word of a copied-files list drops out. The result is a new
    // NUL-terminated block, or null when no line gave a path.
    if (outLength) *outLength = 0;
    if (!text || length <= 0) return nullptr;
    char* out = (char*)malloc((size_t)length + 1);
    if (!out) return nullptr;
    int used = 0, count = 0;
    int pos = 0;
    char path[4096];
    while (pos < length) {
        int start = pos;
        while (pos < length && text[pos] != '\n') pos++;
        int end = pos;
        if (pos < length) pos++;
        while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\r')) end--;
        while (start < end && text[start] == ' ') start++;
        // In a uri list a line starting with "#" is a comment.
        if (start >= end || text[start] == '#') continue;
        const char* line = text + start;
        int lineLength = end - start;
        int from;
        if (lineLength >= 7 && !strncmp(line, "file://", 7)) {
            from = -1;
            for (int i = 7; i < lineLength; i++)
                if (line[i] == '/') {
                    from = i;
                    break;
                }
            if (from < 0) continue;
        } else if (line[0] == '/') {
            from = 0;
        } else {
            continue;
        }
        int p = 0;
        for (int i = from; i < lineLength && p < (int)sizeof path - 1; i++) {
            // Percent escapes need two valid hex digits within the line; anything else is copied
            // as it stands. "%20" becomes 2 * 16 + 0 = 32, a space.
            if (line[i] == '%' && i + 2 < lineLength && hexDigitValue(line[i + 1]) >= 0 &&
                hexDigitValue(line[i + 2]) >= 0) {
                path[p++] = (char)(hexDigitValue(line[i + 1]) * 16 + hexDigitValue(line[i + 2]));
                i += 2;
            } else {
                path[p++] = line[i];
            }
        }
        if (p == 0) continue;
        // The block holds length + 1 bytes. A path, its newline and the closing NUL need used + p
        // + 2 of them, so used + p may be at most length - 1; a line that does not fit is left
        // out.
        if (used + p >= length) continue;
        memcpy(out + used, path, (size_t)p);
        used += p;
        out[used++] = '\n';
        count++;
    }
    if (count == 0) {
        free(out);
        return nullptr;
    }
    out[used] = 0;
    if (outLength) *outLength = used;
    return out;
}

namespace {

// Adds a copy of one path with its drop position to the window's queue, which windowPopDroppedFile
// empties. False means out of memory, with the entries already queued unchanged.
bool dropFileQueue(WaylandWindow* w, const char* path, int length, int x, int y) {
    PlatformWindow* p = &w->pub;
    // When everything queued has been read, the indices restart at 0 and the array is reused. The
    // read entries have already had their paths freed, so nothing is lost by overwriting them.
    if (p->droppedFilesRead > 0 && p->droppedFilesRead == p->droppedFilesCount) {
        p->droppedFilesRead = p->droppedFilesCount = 0;
    }
    if (p->droppedFilesCount >= p->droppedFilesCapacity) {
        int capacity = p->droppedFilesCapacity ? p->droppedFilesCapacity * 2 : 4;
        DroppedFile* grown = (DroppedFile*)realloc(p->droppedFiles, sizeof(DroppedFile) * (size_t)capacity);
        if (!grown) return false;
        p->droppedFiles = grown;
        p->droppedFilesCapacity = capacity;
    }
    char* copy = (char*)malloc((size_t)length + 1);
    if (!copy) return false;
    memcpy(copy, path, (size_t)length);
    copy[length] = 0;
    p->droppedFiles[p->droppedFilesCount++] = {copy, x, y};
    return true;
}

// Takes ownership of bytes whatever the result: they go into the queue, or are freed when the
// queue cannot grow. kind is 0 for images and 1 for html, and popDroppedKind selects by it.
bool dropDataQueue(WaylandWindow* w, uint8_t* bytes, int length, int x, int y, int kind) {
    PlatformWindow* p = &w->pub;
    if (p->droppedDataCount >= p->droppedDataCapacity) {
        int capacity = p->droppedDataCapacity ? p->droppedDataCapacity * 2 : 2;
        DroppedData* grown = (DroppedData*)realloc(p->droppedData, sizeof(DroppedData) * (size_t)capacity);
        if (!grown) {
            LOGF(LOG_ERROR, "wayland: dropped image lost, out of memory");
            free(bytes);
            return false;
        }
        p->droppedData = grown;
        p->droppedDataCapacity = capacity;
    }
    p->droppedData[p->droppedDataCount++] = {bytes, length, x, y, kind};
    return true;
}

// Handles the drop itself, for all kinds of content. The data is read right here, before the offer
// is destroyed at the end, and is sorted into the file or data queue of the window under the
// pointer; the redraw at the end makes the application look at those queues.
void droppedImagePush(void* data, wl_data_device*) {
    PlatformSession* s = (PlatformSession*)data;
    WlOffer* o = s->dragOffer;
    wl_surface* surface = s->dragSurface;
    if (!o) {
        s->dragSurface = nullptr;
        pushRedrawForSurface(s, surface);
        return;
    }
    if (o->panel) {
        // The drag fields are cleared below, so the place of a panel drop is saved separately for
        // the next windowToplevelDragPoll.
        s->panelDropSurface = surface;
        s->panelDropX = s->dragX;
        s->panelDropY = s->dragY;
        s->panelDropped = 1;
        if (o->action && s->dataDeviceManagerVersion >= 3) wl_data_offer_finish(o->offer);
    } else if (surface) {
        const char* type = offerDropType(o);
        if (type) {
            int length = 0;
            uint8_t* bytes = offerRead(s, o, type, &length);
            WaylandWindow* w = sessionWindowForSurface(s, surface);
            if (bytes && w) {
                // Drag positions are in surface units, and the queues hold pixels like the other
                // events.
                int x = wlRound(s->dragX * w->pub.scale), y = wlRound(s->dragY * w->pub.scale);
                // Plain text goes through the same path parser as a uri list, so dropped text has
                // an effect only where its lines are file URIs or absolute paths.
                if (o->uriList || (!o->htmlKind && o->dragTextKind)) {
                    int pathsLength = 0;
                    char* paths = uriListPaths((const char*)bytes, length, &pathsLength);
                    free(bytes);
                    // uriListPaths may return null, and the loop then does not run. Each path is
                    // passed with an explicit length, because it ends in a newline and not in a
                    // NUL.
                    for (char* p = paths; p && *p;) {
                        char* nl = strchr(p, '\n');
                        int n = nl ? (int)(nl - p) : (int)strlen(p);
                        dropFileQueue(w, p, n, x, y);
                        p += n + (nl ? 1 : 0);
                    }
                    free(paths);
                } else if (o->htmlKind) {
                    // The conversion may free the bytes and return null, so the pointer is tested
                    // again before it is queued.
                    bytes = offerHtmlUtf8(bytes, &length);
                    if (bytes) dropDataQueue(w, bytes, length, x, y, 1);
                } else {
                    dropDataQueue(w, bytes, length, x, y, 0);
                }
            } else {
                free(bytes);
            }
            if (s->dataDeviceManagerVersion >= 3) wl_data_offer_finish(o->offer);
        }
    }
    offerFree(s->dragOffer);
    s->dragOffer = nullptr;
    s->dragSurface = nullptr;
    pushRedrawForSurface(s, surface);
}

// The clipboard owner changed, and a null offer means it is now empty. The old record is freed
// unless the same offer is announced again. Raising the generation lets callers of
// windowClipboardOffer notice a change without reading any data.
void dataDeviceSelection(void* data, wl_data_device*, wl_data_offer* offer) {
    PlatformSession* s = (PlatformSession*)data;
    if (s->selectionOffer && (!offer || s->selectionOffer->offer != offer)) offerFree(s->selectionOffer);
    s->selectionOffer = offerRecord(offer);
    s->selectionGeneration++;
}

const wl_data_device_listener kDataDeviceListener = {dataDeviceOffer,  dataDeviceEnter,     dataDeviceLeave,
                                                     dataDeviceMotion, droppedImagePush, dataDeviceSelection};

void copySourceTarget(void*, wl_data_source*, const char*) {}

// Another client wants the copied text. The requested type is not examined, because all three
// offered types carry the same bytes. A source that is no longer the current one gets an empty
// answer.
void copySourceSend(void* data, wl_data_source* source, const char*, int32_t fd) {
    PlatformSession* s = (PlatformSession*)data;
    if (s->copySource == source && s->copyText) {
        // With a blocking descriptor one large write could stall the main thread for as long as
        // the reader likes. Non-blocking writes with a poll before each limit a stall to
        // kClipReadWaitMs.
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int done = 0;
        while (done < s->copyLength) {
            pollfd p = {fd, POLLOUT, 0};
            int r = poll(&p, 1, (int)kClipReadWaitMs);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) {
                LOGF(LOG_ERROR, "wayland: the reader of the copied text stopped taking data");
                break;
            }
            if (r < 0) break;
            ssize_t n = write(fd, s->copyText + done, (size_t)(s->copyLength - done));
            // EAGAIN goes back to the poll, and a partial write advances done by what was taken.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            done += (int)n;
        }
    }
    // Closing is what tells the reader that the text is complete, so it happens also when nothing
    // was sent.
    close(fd);
}

// Comes when another selection replaces this one, including one set by this application. By then
// windowClipboardSetText has already stored the new source, so the comparison keeps the new text
// from being freed with the old source.
void copySourceCancelled(void* data, wl_data_source* source) {
    PlatformSession* s = (PlatformSession*)data;
    if (s->copySource == source) {
        s->copySource = nullptr;
        free(s->copyText);
        s->copyText = nullptr;
        s->copyLength = 0;
    }
    wl_data_source_destroy(source);
}

void copySourceIgnore(void*, wl_data_source*) {}
void copySourceAction(void*, wl_data_source*, uint32_t) {}

const wl_data_source_listener kCopySourceListener = {copySourceTarget,  copySourceSend,   copySourceCancelled,
                                                     copySourceIgnore,  copySourceIgnore, copySourceAction};

// Needs both the manager and the seat, which may be announced in either order. It is therefore
// called when either turns up and does nothing until both are there or once the device exists.
void dataDeviceMake(PlatformSession* s) {
    if (s->dataDevice || !s->dataDeviceManager || !s->seat) return;
    s->dataDevice = wl_data_device_manager_get_data_device(s->dataDeviceManager, s->seat);
    if (s->dataDevice) wl_data_device_add_listener(s->dataDevice, &kDataDeviceListener, s);
}

// Seat and registry ----------------------------------------------------------

void releasePointer(PlatformSession* s) {
    if (!s->pointer) return;
    if (s->pointerVersion >= 3) wl_pointer_release(s->pointer);
    else wl_pointer_destroy(s->pointer);
    s->pointer = nullptr;
}

void releaseKeyboard(PlatformSession* s) {
    if (!s->keyboard) return;
    if (s->keyboardVersion >= 3) wl_keyboard_release(s->keyboard);
    else wl_keyboard_destroy(s->keyboard);
    s->keyboard = nullptr;
}

// Same scheme as dataDeviceMake: called whenever the manager or the pointer appears, it acts once
// both exist.
void cursorShapeDeviceMake(PlatformSession* s) {
    if (s->cursorShapeManager && s->pointer && !s->cursorShapeDevice)
        s->cursorShapeDevice = wp_cursor_shape_manager_v1_get_pointer(s->cursorShapeManager, s->pointer);
}

// Creates or drops the input devices to match what the seat now has. It can run many times in a
// session, as devices are plugged in and removed, so each branch compares the capability with the
// object that exists.
void seatCapabilities(void* data, wl_seat* seat, uint32_t caps) {
    PlatformSession* s = (PlatformSession*)data;
    dataDeviceMake(s);
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !s->keyboard) {
        s->keyboardVersion = minVersion(s->seatVersion, 10);
        s->keyboard = wl_seat_get_keyboard(seat);
        if (s->keyboard) wl_keyboard_add_listener(s->keyboard, &kKeyboardListener, s);
    } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && s->keyboard) {
        releaseKeyboard(s);
        // No leave event follows when the device vanishes, so the focused window has its keys
        // released here.
        if (s->keyboardFocus) keyboardFocusLost(s, s->keyboardFocus);
    }
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !s->pointer) {
        s->pointerVersion = minVersion(s->seatVersion, 10);
        s->pointer = wl_seat_get_pointer(seat);
        if (s->pointer) wl_pointer_add_listener(s->pointer, &kPointerListener, s);
        cursorShapeDeviceMake(s);
    } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && s->pointer) {
        // The shape device and the pointer locks were made from the pointer and are given up
        // before it is released.
        if (s->cursorShapeDevice) wp_cursor_shape_device_v1_destroy(s->cursorShapeDevice);
        s->cursorShapeDevice = nullptr;
        for (WaylandWindow* w = s->windows; w; w = w->next) windowReleasePointerLock(w);
        releasePointer(s);
        // The bar loses the pointer without a leave event as well. barHolder is cleared first, so
        // nothing further is routed to that bar.
        if (WaylandWindow* bar = s->barHolder) {
            s->barHolder = nullptr;
            csdPointerLeave(bar);
        }
        if (s->pointerFocus) pointerFocusLost(s, s->pointerFocus);
    }
    s->hasKeyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) ? 1 : 0;
    s->hasPointer = (caps & WL_SEAT_CAPABILITY_POINTER) ? 1 : 0;
}

void seatName(void*, wl_seat*, const char* name) { LOGF(LOG_INFO, "wayland: seat %s", name); }

const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}

void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t mhz) {
    WlOutput* o = (WlOutput*)data;
    if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
    // The rate arrives in thousandths of a hertz and is rounded to whole hertz: 59940 gives 60440
    // / 1000 = 60. Values below 500 would round to 0 and are replaced by 60.
    o->refresh = mhz < 500 ? 60 : (mhz + 500) / 1000;
    o->modeWidth = width;
    o->modeHeight = height;
}

void outputDone(void* data, wl_output*) {
    WlOutput* o = (WlOutput*)data;
    LOGF(LOG_INFO, "wayland: output %s refresh %d Hz scale %d", o->name[0] ? o->name : "?", o->refresh, o->scale);
}

void outputScale(void* data, wl_output*, int32_t factor) { ((WlOutput*)data)->scale = factor; }

void outputName(void* data, wl_output*, const char* name) {
    WlOutput* o = (WlOutput*)data;
    snprintf(o->name, sizeof o->name, "%s", name);
}

void outputDescription(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {outputGeometry, outputMode,  outputDone,
                                            outputScale,    outputName,  outputDescription};

// The compositor checks in this way that the client still responds; without the answer it may
// treat the windows as hung.
void wmBasePing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {wmBasePing};

// Runs once per global the compositor has. They come in no fixed order, so objects that need two
// of them are attempted from both branches. The first global of a kind is kept, except outputs,
// which are all collected.
void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    PlatformSession* s = (PlatformSession*)data;
    // Each global at the lower of what we use, what the library knows and
    // what the compositor announces.
    auto bind = [&](const wl_interface* iface, uint32_t wanted) -> void* {
        uint32_t v = minVersion(minVersion(version, wanted), (uint32_t)iface->version);
        return wl_registry_bind(registry, name, iface, v);
    };
    auto boundVersion = [&](const wl_interface* iface, uint32_t wanted) {
        return minVersion(minVersion(version, wanted), (uint32_t)iface->version);
    };
    if (!strcmp(interface, wl_compositor_interface.name)) {
        if (!s->compositor) s->compositor = (wl_compositor*)bind(&wl_compositor_interface, 6);
    } else if (!strcmp(interface, wl_shm_interface.name)) {
        if (!s->shm) s->shm = (wl_shm*)bind(&wl_shm_interface, 1);
    } else if (!strcmp(interface, wl_seat_interface.name)) {
        if (s->seat) return;
        // The bound version is stored because it later decides which requests may be sent: the
        // seat, keyboard and pointer releases, and who repeats keys.
        s->seatVersion = boundVersion(&wl_seat_interface, 10);
        s->seat = (wl_seat*)bind(&wl_seat_interface, 10);
        wl_seat_add_listener(s->seat, &kSeatListener, s);
        dataDeviceMake(s);
        if (s->tabletManager && !s->tabletSeat) tabletSeatMake(s);
        cursorShapeDeviceMake(s);
    } else if (!strcmp(interface, wl_data_device_manager_interface.name)) {
        if (s->dataDeviceManager) return;
        s->dataDeviceManagerVersion = boundVersion(&wl_data_device_manager_interface, 3);
        s->dataDeviceManager = (wl_data_device_manager*)bind(&wl_data_device_manager_interface, 3);
        dataDeviceMake(s);
    } else if (!strcmp(interface, wl_output_interface.name)) {
        WlOutput* o = (WlOutput*)calloc(1, sizeof(WlOutput));
        if (!o) return;
        o->version = boundVersion(&wl_output_interface, 4);
        o->output = (wl_output*)bind(&wl_output_interface, 4);
        // Outputs of version 1 do not report a scale, so 1 stands until an event says otherwise.
        o->scale = 1;
        o->next = s->outputs;
        s->outputs = o;
        wl_output_add_listener(o->output, &kOutputListener, o);
    } else if (!strcmp(interface, xdg_wm_base_interface.name)) {
        if (s->wmBase) return;
        s->wmBase = (xdg_wm_base*)bind(&xdg_wm_base_interface, 6);
        xdg_wm_base_add_listener(s->wmBase, &kWmBaseListener, s);
    } else if (!strcmp(interface, wl_subcompositor_interface.name)) {
        if (!s->subcompositor) s->subcompositor = (wl_subcompositor*)bind(&wl_subcompositor_interface, 1);
    } else if (!strcmp(interface, zxdg_decoration_manager_v1_interface.name)) {
        if (!s->decorationManager)
            s->decorationManager = (zxdg_decoration_manager_v1*)bind(&zxdg_decoration_manager_v1_interface, 2);
    } else if (!strcmp(interface, wp_fractional_scale_manager_v1_interface.name)) {
        if (!s->fractionalManager)
            s->fractionalManager =
                (wp_fractional_scale_manager_v1*)bind(&wp_fractional_scale_manager_v1_interface, 1);
    } else if (!strcmp(interface, wp_viewporter_interface.name)) {
        if (!s->viewporter) s->viewporter = (wp_viewporter*)bind(&wp_viewporter_interface, 1);
    } else if (!strcmp(interface, wp_cursor_shape_manager_v1_interface.name)) {
        if (s->cursorShapeManager) return;
        s->cursorShapeManager = (wp_cursor_shape_manager_v1*)bind(&wp_cursor_shape_manager_v1_interface, 2);
        cursorShapeDeviceMake(s);
    } else if (!strcmp(interface, zwp_tablet_manager_v2_interface.name)) {
        if (s->tabletManager) return;
        s->tabletManager = (zwp_tablet_manager_v2*)bind(&zwp_tablet_manager_v2_interface, 2);
        if (s->seat && !s->tabletSeat) tabletSeatMake(s);
    } else if (!strcmp(interface, xdg_toplevel_drag_manager_v1_interface.name)) {
        if (!s->toplevelDragManager)
            s->toplevelDragManager =
                (xdg_toplevel_drag_manager_v1*)bind(&xdg_toplevel_drag_manager_v1_interface, 1);
    } else if (!strcmp(interface, zwlr_layer_shell_v1_interface.name)) {
        if (!s->layerShell) s->layerShell = (zwlr_layer_shell_v1*)bind(&zwlr_layer_shell_v1_interface, 4);
    } else if (!strcmp(interface, zwp_pointer_constraints_v1_interface.name)) {
        if (!s->pointerConstraints)
            s->pointerConstraints = (zwp_pointer_constraints_v1*)bind(&zwp_pointer_constraints_v1_interface, 1);
    } else if (!strcmp(interface, zwp_relative_pointer_manager_v1_interface.name)) {
        if (!s->relativePointerManager)
            s->relativePointerManager =
                (zwp_relative_pointer_manager_v1*)bind(&zwp_relative_pointer_manager_v1_interface, 1);
    } else if (!strcmp(interface, xdg_activation_v1_interface.name)) {
        if (!s->activation) s->activation = (xdg_activation_v1*)bind(&xdg_activation_v1_interface, 1);
    }
}

void registryGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {registryGlobal, registryGlobalRemove};

}  // namespace

// Session --------------------------------------------------------------------

PlatformSession* sessionAcquire() {
    if (g_session) {
        g_session->refs++;
        return g_session;
    }
    bootTraceMark("sess:enter");
    PlatformSession* s = (PlatformSession*)calloc(1, sizeof(PlatformSession));
    if (!s) return nullptr;
    s->scale = 1.0f;
    bootTraceMark("sess:connect");
    s->display = wl_display_connect(nullptr);
    bootTraceMark("sess:connected");
    if (!s->display) {
        LOGF(LOG_ERROR, "wayland: wl_display_connect failed (WAYLAND_DISPLAY unset or compositor unreachable)");
        free(s);
        return nullptr;
    }
    // Made before the registry is read, because the keymap event can arrive during the round trips
    // below and needs the context.
    s->xkbContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    bootTraceMark("sess:xkb");
    if (!s->xkbContext) {
        LOGF(LOG_ERROR, "wayland: xkb context creation failed");
        wl_display_disconnect(s->display);
        free(s);
        return nullptr;
    }
    s->registry = wl_display_get_registry(s->display);
    wl_registry_add_listener(s->registry, &kRegistryListener, s);
    bootTraceMark("sess:reg");
    // The first round trip brings the list of globals and binds them. The second waits for what
    // those new objects send in turn, such as seat capabilities, output modes and scales, which
    // the code below reads.
    int rt1 = wl_display_roundtrip(s->display);
    bootTraceMark("sess:rt1");
    int rt2 = rt1 < 0 ? -1 : wl_display_roundtrip(s->display);
    bootTraceMark("sess:registry");
    if (rt1 < 0 || rt2 < 0) {
        LOGF(LOG_ERROR, "wayland: registry roundtrip failed");
        sessionDestroy(s);
        return nullptr;
    }
    // No window can be made without the compositor and the window-manager base, so their absence
    // ends the attempt. The other globals are optional and are tested where they are used.
    if (!s->compositor) {
        LOGF(LOG_ERROR, "wayland: wl_compositor missing");
        sessionDestroy(s);
        return nullptr;
    }
    if (!s->wmBase) {
        LOGF(LOG_ERROR, "wayland: xdg_wm_base missing");
        sessionDestroy(s);
        return nullptr;
    }
    if (!s->shm) LOGF(LOG_WARN, "wayland: wl_shm missing, cursor theme fallback unavailable");
    s->refresh = 0;
    int outputScale = 1;
    // Takes the highest refresh rate and scale over all outputs, as it is not yet known where a
    // window will appear.
    for (WlOutput* o = s->outputs; o; o = o->next) {
        if (o->refresh > s->refresh) s->refresh = o->refresh;
        if (o->scale > outputScale) outputScale = o->scale;
    }
    if (s->refresh < 1) s->refresh = 60;
    const char* dpi = getenv("TLV_DPI_SCALE");
    double forced = dpi ? strtod(dpi, nullptr) : 0.0;
    // A positive number in the environment overrides the outputs. Text that is not a number gives
    // 0 from strtod and is ignored.
    if (forced > 0) s->scale = (float)forced;
    else if (outputScale > 1) s->scale = (float)outputScale;
    else s->scale = 1.0f;
    s->refs = 1;
    // Published last, so a failed attempt leaves g_session null.
    g_session = s;
    LOGF(LOG_INFO,
         "wayland: display session opened (fractional scale %s, viewporter %s, cursor shapes %s, decoration %s, "
         "tablets %s)",
         s->fractionalManager ? "yes" : "no", s->viewporter ? "yes" : "no", s->cursorShapeManager ? "yes" : "no",
         s->decorationManager ? "yes" : "no", s->tabletSeat ? "yes" : "no");
    return s;
}

// Gives back one reference; the last one closes the connection, after which s must not be used.
void sessionRelease(PlatformSession* s) {
    if (!s) return;
    s->refs--;
    if (s->refs <= 0) sessionDestroy(s);
}

// Takes down the session, including a half-built one from sessionAcquire, so each object is tested
// before it is destroyed. Objects go before the ones they were made from, and the connection goes
// last, since destroy requests still need it.
void sessionDestroy(PlatformSession* s) {
    if (!s) return;
    if (s->cursorShapeDevice) wp_cursor_shape_device_v1_destroy(s->cursorShapeDevice);
    tabletFreeAll(s);
    if (s->tabletSeat) zwp_tablet_seat_v2_destroy(s->tabletSeat);
    if (s->tabletManager) zwp_tablet_manager_v2_destroy(s->tabletManager);
    for (WaylandWindow* w = s->windows; w; w = w->next) windowReleasePointerLock(w);
    if (s->pointerConstraints) zwp_pointer_constraints_v1_destroy(s->pointerConstraints);
    if (s->relativePointerManager) zwp_relative_pointer_manager_v1_destroy(s->relativePointerManager);
    releasePointer(s);
    releaseKeyboard(s);
    if (s->cursorTheme) wl_cursor_theme_destroy(s->cursorTheme);
    while (WlOutput* o = s->outputs) {
        s->outputs = o->next;
        if (o->version >= 3) wl_output_release(o->output);
        else wl_output_destroy(o->output);
        free(o);
    }
    // If both fields hold the same record it must be freed once.
    if (s->dragOffer == s->selectionOffer) s->selectionOffer = nullptr;
    offerFree(s->dragOffer);
    offerFree(s->selectionOffer);
    if (s->dragState != 1) {
        if (s->toplevelDrag) xdg_toplevel_drag_v1_destroy(s->toplevelDrag);
        if (s->panelSource) wl_data_source_destroy(s->panelSource);
    } else {
        // Destroying a toplevel drag that is still running is a protocol
        // error, so nothing is sent; the proxies are only freed here.
        if (s->toplevelDrag) wl_proxy_destroy((wl_proxy*)s->toplevelDrag);
        if (s->panelSource) wl_proxy_destroy((wl_proxy*)s->panelSource);
    }
    s->toplevelDrag = nullptr;
    s->panelSource = nullptr;
    s->dragState = 0;
    if (s->copySource) wl_data_source_destroy(s->copySource);
    free(s->copyText);
    if (s->activationToken) xdg_activation_token_v1_destroy(s->activationToken);
    if (s->activation) xdg_activation_v1_destroy(s->activation);
    if (s->toplevelDragManager) xdg_toplevel_drag_manager_v1_destroy(s->toplevelDragManager);
    if (s->layerShell) {
        // The layer shell has a destroy request from version 3 on; sending it to an older one
        // would be a protocol error, so then just the proxy is freed.
        if (zwlr_layer_shell_v1_get_version(s->layerShell) >= 3) zwlr_layer_shell_v1_destroy(s->layerShell);
        else wl_proxy_destroy((wl_proxy*)s->layerShell);
    }
    if (s->dataDevice) {
        if (s->dataDeviceManagerVersion >= 2) wl_data_device_release(s->dataDevice);
        else wl_data_device_destroy(s->dataDevice);
    }
    if (s->dataDeviceManager) wl_data_device_manager_destroy(s->dataDeviceManager);
    if (s->seat) {
        if (s->seatVersion >= 5) wl_seat_release(s->seat);
        else wl_seat_destroy(s->seat);
    }
    if (s->cursorShapeManager) wp_cursor_shape_manager_v1_destroy(s->cursorShapeManager);
    if (s->fractionalManager) wp_fractional_scale_manager_v1_destroy(s->fractionalManager);
    if (s->viewporter) wp_viewporter_destroy(s->viewporter);
    if (s->decorationManager) zxdg_decoration_manager_v1_destroy(s->decorationManager);
    if (s->subcompositor) wl_subcompositor_destroy(s->subcompositor);
    if (s->wmBase) xdg_wm_base_destroy(s->wmBase);
    if (s->shm) wl_shm_destroy(s->shm);
    if (s->compositor) wl_compositor_destroy(s->compositor);
    csdSessionFree(s);
    if (s->xkbState) xkb_state_unref(s->xkbState);
    if (s->keymap) xkb_keymap_unref(s->keymap);
    if (s->xkbContext) xkb_context_unref(s->xkbContext);
    if (s->registry) wl_registry_destroy(s->registry);
    wl_display_disconnect(s->display);
    if (g_session == s) g_session = nullptr;
    free(s);
    LOGF(LOG_INFO, "wayland: display session closed");
}

// Software frames ------------------------------------------------------------

namespace {

// Hands the two buffers to the zeroing thread. The thread owns the job and deletes it, while the
// pixels stay the window's and must remain mapped until prefaultJoin has returned.
struct PrefaultJob {
    uint32_t* pixels[2];
    uint64_t length;
};

// Writes all pages of both buffers once, off the main thread, so that the kernel allocates them
// before the first frame is drawn instead of during it.
void shmPrefaultThread(PrefaultJob* job) {
    bootTraceMark("shm:prefaultA");
    memset(job->pixels[0], 0, job->length);
    bootTraceMark("shm:prefaultB");
    memset(job->pixels[1], 0, job->length);
    bootTraceMark("shm:prefaultDone");
    delete job;
}

// Waits for the zeroing thread once; later calls return directly. It has to run before pixels are
// drawn into or unmapped, because the thread writes to both buffers.
void prefaultJoin(WaylandWindow* w) {
    if (w->soft.prefaultStarted && !w->soft.prefaultJoined) {
        if (w->soft.prefault.joinable()) w->soft.prefault.join();
        w->soft.prefaultJoined = 1;
    }
}

bool softWindowUsable(WaylandWindow* w) {
    return windowLive(w) && !w->pub.suspended && w->pub.session->shm && w->surface;
}

// A shared-memory buffer of the window's size; its descriptor never outlives
// this call and its name is gone from the file system at once.
wl_buffer* shmBufferMake(PlatformSession* s, const char* name, int width, int height, uint32_t** pixelsOut,
                         uint64_t length) {
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return nullptr;
    // Unlinking right away also frees the name for the next call: softBuffersEnsure uses one name
    // for both buffers, and O_EXCL would refuse it if it still existed.
    shm_unlink(name);
    if (ftruncate(fd, (off_t)length) != 0) {
        close(fd);
        return nullptr;
    }
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    // The pool size is a signed 32-bit number in the protocol; softBuffersEnsure has already
    // refused lengths above that.
    wl_shm_pool* pool = wl_shm_create_pool(s->shm, fd, (int32_t)length);
    wl_buffer* buffer = pool ? wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888)
                             : nullptr;
    // The buffer keeps the pool's memory alive in the compositor, so the pool and the descriptor
    // can both go now.
    if (pool) wl_shm_pool_destroy(pool);
    close(fd);
    if (!buffer) {
        munmap(map, length);
        return nullptr;
    }
    *pixelsOut = (uint32_t*)map;
    return buffer;
}

}  // namespace

// Returns the window to having no buffers. The thread is joined first, because unmapping memory it
// still writes to would crash. onScreen becomes -1, meaning that neither buffer has been shown.
void softBuffersRelease(WaylandWindow* w) {
    prefaultJoin(w);
    for (int i = 0; i < 2; i++) {
        if (w->soft.buffers[i]) wl_buffer_destroy(w->soft.buffers[i]);
        w->soft.buffers[i] = nullptr;
        if (w->soft.pixels[i]) munmap(w->soft.pixels[i], w->soft.length);
        w->soft.pixels[i] = nullptr;
    }
    w->soft.length = 0;
    w->soft.onScreen = -1;
    w->soft.drawIndex = 0;
    w->soft.prefaultStarted = 0;
    w->soft.prefaultJoined = 0;
}

// Makes sure both buffers exist at this size and returns 1 if so. Being called with the same size
// is cheap, so softBufferAcquire does it for each frame.
int softBuffersEnsure(PlatformWindow* window, int width, int height) {
    WaylandWindow* w = wlWin(window);
    if (!w || width < 1 || height < 1 || !windowLive(w) || !w->pub.session->shm) return 0;
    // Four bytes per pixel, worked out in 64 bits: 1920 by 1080 gives 8,294,400. Multiplying as
    // int could overflow before the limit below is tested.
    uint64_t length = (uint64_t)width * (uint64_t)height * 4u;
    if (length > 0x7FFFFFFFull) return 0;
    // At the same size only the one given back while idle is made again;
    // otherwise both are made afresh.
    if ((!w->soft.buffers[0] && !w->soft.buffers[1]) || w->soft.length != length || w->soft.width != width ||
        w->soft.height != height)
        softBuffersRelease(w);
    char name[64] = "";
    for (int i = 0; i < 2; i++) {
        if (w->soft.buffers[i]) continue;
        if (!name[0]) snprintf(name, sizeof name, "/talvo-soft-%d", (int)getpid());
        w->soft.buffers[i] = shmBufferMake(w->pub.session, name, width, height, &w->soft.pixels[i], length);
        if (!w->soft.buffers[i]) {
            // What was made stays; the length lets a later release unmap it.
            w->soft.length = length;
            return 0;
        }
    }
    w->soft.length = length;
    w->soft.width = width;
    w->soft.height = height;
    return 1;
}

// Prepares the buffers ahead of the first frame and starts zeroing them in the background. The
// thread starts only for a first set; after a resize or an idle release the pages are touched by
// drawing itself.
void softBuffersCreate(PlatformWindow* window, int width, int height) {
    WaylandWindow* w = wlWin(window);
    if (!w || width < 1 || height < 1 || !softWindowUsable(w)) return;
    bool firstTime = !w->soft.buffers[0] && !w->soft.prefaultStarted;
    if (!softBuffersEnsure(window, width, height)) return;
    if (!firstTime || w->soft.prefaultStarted) return;
    // If the job cannot be allocated the buffers still work; just the advance zeroing is skipped.
    PrefaultJob* job = new (std::nothrow) PrefaultJob{{w->soft.pixels[0], w->soft.pixels[1]}, w->soft.length};
    if (!job) return;
    w->soft.prefault = std::thread(shmPrefaultThread, job);
    w->soft.prefaultStarted = 1;
    w->soft.prefaultJoined = 0;
}

// Returns the pixels for the next frame, or null when the window cannot show one now. Draw the
// full picture, then call softBufferPresent: the buffer holds an older frame or zeros, not the one
// last shown.
uint32_t* softBufferAcquire(PlatformWindow* window, int width, int height) {
    WaylandWindow* w = wlWin(window);
    if (!w || width < 1 || height < 1 || !softWindowUsable(w) || !w->pub.shown) return nullptr;
    if (!softBuffersEnsure(window, width, height)) return nullptr;
    // The first frame must not race the zeroing thread.
    prefaultJoin(w);
    // Takes the buffer that is not on screen, so the picture being displayed is not drawn over.
    // Before any frame was shown onScreen is -1 and index 0 is used.
    w->soft.drawIndex = w->soft.onScreen == 0 ? 1 : 0;
    return w->soft.pixels[w->soft.drawIndex];
}

void softBuffersFree(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (w && w->soft.length) softBuffersRelease(w);
}

void softBuffersIdle(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || !w->soft.length) return;
    // Only the buffer the compositor shows, or the one a frame would take
    // first, is kept; the other was released with the last commit.
    int spare = w->soft.onScreen == 1 ? 0 : 1;
    // The other buffer has been handed out for drawing and not yet presented, so its pixels must
    // stay mapped.
    if (spare == w->soft.drawIndex) return;
    if (!w->soft.buffers[spare]) return;
    // The thread may still be zeroing this buffer.
    prefaultJoin(w);
    wl_buffer_destroy(w->soft.buffers[spare]);
    w->soft.buffers[spare] = nullptr;
    munmap(w->soft.pixels[spare], w->soft.length);
    w->soft.pixels[spare] = nullptr;
}

// Attaches the drawn buffer and marks all of it as changed. Nothing appears until the surface is
// committed, which windowRequestFrame does along with asking for the frame callback.
int softBufferPresent(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || !windowLive(w) || !w->pub.shown || w->pub.suspended) return 0;
    int i = w->soft.drawIndex;
    if (i < 0 || i > 1 || !w->soft.buffers[i] || !w->soft.pixels[i]) return 0;
    wl_surface_attach(w->surface, w->soft.buffers[i], 0, 0);
    wl_surface_damage_buffer(w->surface, 0, 0, w->soft.width, w->soft.height);
    // From here the buffer counts as the compositor's, and the next softBufferAcquire picks the
    // other one.
    w->soft.onScreen = i;
    w->soft.attached = 1;
    return 1;
}

// Event pump and frames -------------------------------------------------------

namespace {

// Reads and dispatches what is readable within the time-out; false when the
// connection failed.
bool displayReadOnce(PlatformSession* s, int timeoutMs, bool* readable) {
    *readable = false;
    pollfd p = {wl_display_get_fd(s->display), POLLIN, 0};
    int r = poll(&p, 1, timeoutMs);
    // A signal during the wait is no failure; the caller sees nothing readable and goes on.
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    // A hang-up with data still waiting is not yet the end: the remaining events, possibly a
    // protocol error, are read first.
    if (p.revents & (POLLERR | POLLHUP) && !(p.revents & POLLIN)) return false;
    *readable = true;
    // prepare_read refuses while events are already queued. Those are then dispatched below, and
    // the socket is read on a later round.
    if (wl_display_prepare_read(s->display) == 0) {
        if (wl_display_read_events(s->display) < 0) return false;
    }
    return wl_display_dispatch_pending(s->display) >= 0;
}

bool displayFlush(PlatformSession* s) {
    // EAGAIN means the socket is full for now; the requests stay buffered and go out with a later
    // flush.
    if (wl_display_flush(s->display) < 0 && errno != EAGAIN) return false;
    return true;
}

}  // namespace

// Takes in what has arrived without waiting. The events of all windows of the session are
// dispatched, each to its own ring, so pumping any one window serves the others too.
void windowPumpEvents(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || !w->pub.session) return;
    PlatformSession* s = w->pub.session;
    if (s->dead) return;
    if (wl_display_dispatch_pending(s->display) < 0) {
        markSessionDead(s);
        return;
    }
    if (!displayFlush(s)) {
        markSessionDead(s);
        return;
    }
    // Rounds are limited so that a steady stream of input cannot keep the application from
    // drawing.
    for (int round = 0; round < 8; round++) {
        bool readable = false;
        if (!displayReadOnce(s, 0, &readable)) {
            markSessionDead(s);
            return;
        }
        if (!readable) break;
    }
    keyRepeatPump(s);
}

// Milliseconds until the next synthesised key repeat is due, -1 for none.
static int keyRepeatDueMs(PlatformSession* s) {
    if (s->keyboardVersion >= 10 || s->repeatRate <= 0) return -1;
    WaylandWindow* w = s->keyboardFocus;
    if (!w || !w->heldKey || w->pub.closeRequested) return -1;
    uint64_t first = w->keyPressNs + (uint64_t)s->repeatDelay * 1000000ull;
    uint64_t interval = s->repeatRate > 1000000000 ? 0 : 1000000000ull / (uint64_t)s->repeatRate;
    // Mirrors keyRepeatPump: the end of the delay or the last repeat, whichever is later, plus one
    // interval.
    uint64_t due = (w->keyRepeatNs < first ? first : w->keyRepeatNs) + interval;
    uint64_t now = clockNowNs();
    if (due <= now) return 0;
    // Rounded up to whole milliseconds. Rounding down would wake the loop just before the repeat
    // is due and make it spin with a wait of 0.
    uint64_t ms = (due - now + 999999ull) / 1000000ull;
    return ms > 1000000 ? 1000000 : (int)ms;
}

// Sleeps until something arrives, a key repeat is due or the time is over. Requests are flushed
// before the wait, as the compositor cannot react to what it has not received. Negative time-outs
// count as 0.
void windowWaitEvents(PlatformWindow* window, int timeoutMs) {
    if (timeoutMs < 0) timeoutMs = 0;
    WaylandWindow* w = wlWin(window);
    PlatformSession* s = w ? w->pub.session : nullptr;
    if (!s || s->dead || w->pub.destroyed) {
        // Nothing to wait on: still the caller's pause, never a busy loop.
        sleepNs((uint64_t)timeoutMs * 1000000ull);
        return;
    }
    if (wl_display_dispatch_pending(s->display) < 0 || !displayFlush(s)) {
        markSessionDead(s);
        return;
    }
    keyRepeatPump(s);
    // Only this window's ring: another window's may wait for a loop that
    // does not drain it now (a modal window runs alone), and would never
    // let this one sleep.
    if (w->pub.eventWrite > w->pub.eventRead) return;
    int repeat = keyRepeatDueMs(s);
    // The repeat has no event of its own to end the poll, so the wait is shortened to its due time
    // and keyRepeatPump runs afterwards.
    if (repeat >= 0 && repeat < timeoutMs) timeoutMs = repeat;
    bool readable = false;
    if (!displayReadOnce(s, timeoutMs, &readable)) {
        markSessionDead(s);
        return;
    }
    keyRepeatPump(s);
}

// Holds the caller until the compositor has asked for the next frame. It returns at once when no
// callback is outstanding, and events of other kinds are dispatched as usual during the wait.
void windowWaitFrame(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || w->pub.destroyed || w->pub.suspended || !w->frameCallback || !w->pub.session || w->pub.session->dead)
        return;
    PlatformSession* s = w->pub.session;
    int refresh = w->pub.refreshRate > 0 ? w->pub.refreshRate : 60;
    // Waits two refresh periods at most, about 33 ms at 60 Hz, because a compositor may hold back
    // callbacks for a window that is not visible.
    uint64_t deadline = clockNowNs() + 2ull * (1000000000ull / (uint64_t)refresh);
    while (w->frameCallback) {
        if (w->pub.destroyed || s->dead) break;
        uint64_t now = clockNowNs();
        if (now >= deadline) break;
        int64_t remainMs = (int64_t)((deadline - now) / 1000000ull);
        // At least 1 ms, so the last fraction before the deadline is slept through and not spent
        // in a busy loop.
        int timeout = remainMs >= 1 ? (int)remainMs : 1;
        if (timeout > 100) timeout = 100;
        if (wl_display_dispatch_pending(s->display) < 0 || !displayFlush(s)) {
            markSessionDead(s);
            break;
        }
        // The dispatch above may have delivered the callback already; polling now could wait for
        // nothing.
        if (!w->frameCallback) break;
        bool readable = false;
        if (!displayReadOnce(s, timeout, &readable)) {
            markSessionDead(s);
            break;
        }
    }
    w->frameDone = 0;
}

// The compositor is ready for another frame. Clearing frameCallback is what ends windowWaitFrame
// and lets windowRequestFrame ask again. The first call for a window also logs how long it took to
// appear.
static void frameCallbackDone(void* data, wl_callback* callback, uint32_t) {
    WaylandWindow* w = (WaylandWindow*)data;
    w->frameDone = 1;
    if (w->createdNs && !w->firstShownLogged) {
        w->firstShownLogged = 1;
        PlatformSession* s = w->pub.session;
        double ms = (double)(clockNowNs() - w->createdNs) / 1e6;
        // -1 in the log means that no mouse button has been released in this session yet.
        int sinceRelease = -1;
        if (s->hasRelease) {
            timespec ts;
            clock_gettime(CLOCK_MONOTONIC, &ts);
            uint32_t nowMs = (uint32_t)((uint64_t)ts.tv_sec * 1000ull + (uint64_t)ts.tv_nsec / 1000000ull);
            sinceRelease = (int)(uint32_t)(nowMs - s->lastReleaseMs);
        }
        LOGF(LOG_INFO, "wayland: window first shown %.1f ms after it was made, %d ms after the last mouse release", ms,
             sinceRelease);
    }
    wl_callback_destroy(callback);
    if (w->frameCallback == callback) w->frameCallback = nullptr;
}

static const wl_callback_listener kFrameListener = {frameCallbackDone};

void windowRequestFrame(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || !windowLive(w) || !w->pub.shown || w->pub.suspended) return;
    PlatformSession* s = w->pub.session;
    if (!displayFlush(s)) {
        markSessionDead(s);
        return;
    }
    // One callback is outstanding at a time, and a window that has not been configured yet must
    // not commit content.
    if (w->frameCallback || !w->pub.configured) return;
    w->frameDone = 0;
    // A frame request belongs to the commit that follows it, so it has to come before that commit,
    // which also shows the buffer attached by softBufferPresent.
    w->frameCallback = wl_surface_frame(w->surface);
    if (w->frameCallback) wl_callback_add_listener(w->frameCallback, &kFrameListener, w);
    wl_surface_commit(w->surface);
}

// Cursors and pointer lock ---------------------------------------------------

namespace {

// One row per application cursor shape: the value for the cursor-shape protocol, and the name to
// look up in a cursor theme when that protocol is not available.
struct CursorRow {
    uint32_t protocol;
    const char* themeName;
};

// Indexed by shape, so the order is fixed by the callers' numbers. Row 1 is the hidden cursor: it
// has no name, and windowCursorApply deals with it before either column is used.
const CursorRow kCursorRows[11] = {
    {1, "left_ptr"},  {0, nullptr},  {8, "crosshair"}, {26, "sb_h_double_arrow"}, {27, "sb_v_double_arrow"},
    {29, "bottom_right_corner"},     {28, "bottom_left_corner"},                   {13, "fleur"},
    {16, "hand1"},    {17, "hand2"}, {9, "xterm"},
};

}  // namespace

uint32_t cursorShapeValue(int shape) {
    if (shape < 0 || shape > 10 || shape == 1) return 1;
    return kCursorRows[shape].protocol;
}

// Edges are the bit values of xdg_toplevel resize edges, and corners are sums: 5 is 1 + 4 and 10
// is 2 + 8. Opposite sides share a cursor. Callers ask with a non-zero edge, as 0 would fall into
// the default.
uint32_t cursorEdgeValue(int edge) {
    switch (edge) {
    case 1: case 2: return 27;
    case 4: case 8: return 26;
    case 5: case 10: return 29;
    default: return 28;
    }
}

// Row of kCursorRows for a resize edge, chosen so that its protocol column equals what
// cursorEdgeValue returns: edge 4 gives row 3, whose value is 26. Both functions have to change
// together.
static int edgeShape(int edge) {
    switch (edge) {
    case 0: return 0;
    case 1: case 2: return 4;
    case 4: case 8: return 3;
    case 5: case 10: return 5;
    default: return 6;
    }
}

// Returns the first image of a shape from the cursor theme, or null. The image belongs to the
// theme and must not be kept by the caller, because a request at another size destroys the theme.
wl_cursor_image* themeCursorImage(PlatformSession* s, int shape, float scale) {
    if (!s->shm) return nullptr;
    const char* sizeText = getenv("XCURSOR_SIZE");
    int size = sizeText ? atoi(sizeText) : 0;
    if (size <= 0) size = 24;
    // The theme is loaded at the pixel size needed: 24 at scale 1.5 gives 36. Just one size is
    // cached, so windows of different scale cause a reload when the pointer moves between them.
    int pixels = (int)((float)size * scale + 0.5f);
    if (pixels < 8) pixels = 8;
    if (!s->cursorTheme || s->cursorThemeSize != pixels) {
        if (s->cursorTheme) wl_cursor_theme_destroy(s->cursorTheme);
        s->cursorTheme = wl_cursor_theme_load(getenv("XCURSOR_THEME"), pixels, s->shm);
        s->cursorThemeSize = s->cursorTheme ? pixels : 0;
        if (!s->cursorTheme) {
            LOGF(LOG_WARN, "wayland: cursor theme load failed, cursor shape changes disabled");
            return nullptr;
        }
    }
    const char* name = (shape >= 0 && shape <= 10 && kCursorRows[shape].themeName) ? kCursorRows[shape].themeName
                                                                                    : "left_ptr";
    wl_cursor* cursor = wl_cursor_theme_get_cursor(s->cursorTheme, name);
    if (!cursor || cursor->image_count < 1) return nullptr;
    return cursor->images[0];
}

// Remembers the shape even when the pointer is elsewhere; pointerEnter applies it later. An
// unchanged or out-of-range shape does nothing.
void windowSetCursor(PlatformWindow* window, int shape) {
    if (!window || shape < 0 || shape > 10 || shape == window->cursorShape) return;
    window->cursorShape = shape;
    windowCursorApply(window);
}

void windowCursorApply(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || !w->pub.session) return;
    PlatformSession* s = w->pub.session;
    // Tablet tools have cursors of their own and are updated even when the mouse pointer is not in
    // this window.
    for (WlTool* t = s->tools; t; t = t->next)
        if (t->focus == w) tabletToolCursor(t);
    if (!s->pointer || !w->pointerInside || !w->pointerEnterSerial || !windowLive(w)) return;
    int shape = w->pub.cursorShape;
    // Setting a null surface hides the pointer. This comes before the edge test, so a hidden
    // cursor stays hidden over a resize edge too.
    if (shape == 1) {
        wl_pointer_set_cursor(s->pointer, w->pointerEnterSerial, nullptr, 0, 0);
        return;
    }
    if (!s->cursorShapeDevice) {
        int themed = w->contentEdge ? edgeShape(w->contentEdge) : shape;
        wl_cursor_image* image = themeCursorImage(s, themed, w->pub.scale);
        if (!image) return;
        wl_buffer* buffer = wl_cursor_image_get_buffer(image);
        if (!buffer) return;
        // One surface per window is made on first use and then reused with new images.
        if (!w->cursorSurface) w->cursorSurface = wl_compositor_create_surface(s->compositor);
        if (!w->cursorSurface) return;
        wl_surface_attach(w->cursorSurface, buffer, 0, 0);
        wl_surface_damage(w->cursorSurface, 0, 0, (int32_t)image->width, (int32_t)image->height);
        wl_surface_commit(w->cursorSurface);
        wl_pointer_set_cursor(s->pointer, w->pointerEnterSerial, w->cursorSurface, (int32_t)image->hotspot_x,
                              (int32_t)image->hotspot_y);
        return;
    }
    // A resize edge overrides the shape the application chose, without changing cursorShape, so
    // the chosen one returns when the edge is left.
    uint32_t value = w->contentEdge ? cursorEdgeValue(w->contentEdge) : cursorShapeValue(shape);
    wp_cursor_shape_device_v1_set_shape(s->cursorShapeDevice, w->pointerEnterSerial, value);
}

// Ends a lock or a pending request for one and forgets the motion not yet taken. It can be called
// without a lock, as seatCapabilities does for all windows when the pointer disappears.
void windowReleasePointerLock(WaylandWindow* w) {
    if (w->lockedPointer) zwp_locked_pointer_v1_destroy(w->lockedPointer);
    if (w->relativePointer) zwp_relative_pointer_v1_destroy(w->relativePointer);
    w->lockedPointer = nullptr;
    w->relativePointer = nullptr;
    w->pub.pointerLocked = 0;
    w->pub.relativeDx = w->pub.relativeDy = 0;
}

// Comes when the compositor really holds the pointer, which can be some time after the request.
// This flag, and not the lockedPointer object, says whether the lock is in force.
static void lockedPointerLocked(void* data, zwp_locked_pointer_v1*) { ((WaylandWindow*)data)->pub.pointerLocked = 1; }
static void lockedPointerUnlocked(void* data, zwp_locked_pointer_v1*) {
    ((WaylandWindow*)data)->pub.pointerLocked = 0;
}
static const zwp_locked_pointer_v1_listener kLockedListener = {lockedPointerLocked, lockedPointerUnlocked};

static void relativeMotion(void* data, zwp_relative_pointer_v1*, uint32_t, uint32_t, wl_fixed_t dx, wl_fixed_t dy,
                           wl_fixed_t, wl_fixed_t) {
    WaylandWindow* w = (WaylandWindow*)data;
    // Motion counts only while the compositor holds the pointer for us: what
    // came while the lock was asked for, or deactivated, is the free
    // pointer's and must not jump the game's once the lock arrives.
    if (!w->pub.pointerLocked) return;
    w->pub.relativeDx += (float)wl_fixed_to_double(dx);
    w->pub.relativeDy += (float)wl_fixed_to_double(dy);
}
static const zwp_relative_pointer_v1_listener kRelativeListener = {relativeMotion};

// A result of 1 when switching on means the lock has been asked for; windowPointerLocked tells
// when it is active. 0 means it cannot be had now, for example without the two protocols or a
// pointer.
int windowSetPointerLock(PlatformWindow* window, int on) {
    WaylandWindow* w = wlWin(window);
    if (!w) return 0;
    if (!on) {
        windowReleasePointerLock(w);
        return 1;
    }
    if (w->lockedPointer) return 1;
    PlatformSession* s = w->pub.session;
    if (!windowLive(w) || !s->pointerConstraints || !s->relativePointerManager || !s->pointer || !w->surface ||
        w->pub.closeRequested)
        return 0;
    // With the persistent lifetime the compositor may suspend the lock, for instance on loss of
    // focus, and bring it back later without a new request.
    w->lockedPointer = zwp_pointer_constraints_v1_lock_pointer(s->pointerConstraints, w->surface, s->pointer, nullptr,
                                                               ZWP_POINTER_CONSTRAINTS_V1_LIFETIME_PERSISTENT);
    w->relativePointer = zwp_relative_pointer_manager_v1_get_relative_pointer(s->relativePointerManager, s->pointer);
    // The lock is of no use without relative motion, so both objects exist or neither does.
    if (!w->lockedPointer || !w->relativePointer) {
        windowReleasePointerLock(w);
        return 0;
    }
    zwp_locked_pointer_v1_add_listener(w->lockedPointer, &kLockedListener, w);
    zwp_relative_pointer_v1_add_listener(w->relativePointer, &kRelativeListener, w);
    displayFlush(s);
    return 1;
}

int windowPointerLocked(PlatformWindow* window) { return window ? window->pointerLocked : 0; }

// Hands over the motion summed since the last call and resets it, so each movement is counted
// once. Null outputs are skipped, but the sums are cleared all the same.
void windowTakeRelativeMotion(PlatformWindow* window, float* dx, float* dy) {
    if (dx) *dx = window ? window->relativeDx : 0;
    if (dy) *dy = window ? window->relativeDy : 0;
    if (window) window->relativeDx = window->relativeDy = 0;
}

// Wayland does not tell clients where the pointer is outside their own surfaces, so the results
// are zeros, and a note is logged the first time.
void windowQueryGlobalPointer(int* x, int* y, int* leftButton) {
    static bool logged = false;
    if (x) *x = 0;
    if (y) *y = 0;
    if (leftButton) *leftButton = 0;
    if (!logged) {
        logged = true;
        LOGF(LOG_INFO, "wayland: global pointer query unsupported; absolute placement and global drag polling are "
                       "unavailable");
    }
}

// Covers what the application can know: the mouse buttons held in the window with the pointer,
// joined with the pen buttons of all windows.
uint32_t windowQueryGlobalButtons(uint32_t* bits) {
    uint32_t result = 0;
    if (PlatformSession* s = g_session) {
        if (s->pointerFocus) result |= s->pointerFocus->pub.pointerButtons;
        for (WaylandWindow* w = s->windows; w; w = w->next) result |= w->pub.penButtons;
    }
    if (bits) *bits = result;
    return result;
}

// Works out the capture from held buttons, as a press keeps the pointer with its window until it
// is let go. The mouse is asked before the pens. A popup's capture also counts for its direct
// parent.
int windowHasPointerCapture(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || !w->pub.session) return 0;
    PlatformSession* s = w->pub.session;
    WaylandWindow* holder = nullptr;
    if (s->pointerFocus && s->pointerFocus->pub.pointerButtons) holder = s->pointerFocus;
    else
        for (WaylandWindow* it = s->windows; it && !holder; it = it->next)
            if (it->pub.penButtons) holder = it;
    if (!holder) return 0;
    return holder == w || (holder->isPopup && holder->pub.parent == &w->pub);
}

PlatformWindow* windowButtonHolder(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || !w->pub.session) return nullptr;
    PlatformSession* s = w->pub.session;
    if (s->pointerFocus && s->pointerFocus->pub.pointerButtons) return &s->pointerFocus->pub;
    for (WaylandWindow* it = s->windows; it; it = it->next)
        if (it->pub.penButtons) return &it->pub;
    return nullptr;
}

void windowCapturePointer(PlatformWindow*) {}
void windowReleasePointer() {}

// Clipboard ------------------------------------------------------------------

int windowClipboardSetText(PlatformWindow* window, const char* text, int length) {
    WaylandWindow* w = wlWin(window);
    if (!w || !text || length <= 0) return 0;
    if (!windowLive(w)) return 0;
    PlatformSession* s = w->pub.session;
    // The device is missing when the compositor has no data device manager or no seat.
    if (!s->dataDeviceManager || !s->dataDevice) {
        LOGF(LOG_ERROR, "wayland: the compositor offers no data device, copied text stays inside the application");
        return 0;
    }
    char* copy = (char*)malloc((size_t)length + 1);
    if (!copy) {
        LOGF(LOG_ERROR, "wayland: out of memory for %d bytes of copied text", length);
        return 0;
    }
    memcpy(copy, text, (size_t)length);
    copy[length] = 0;
    wl_data_source* source = wl_data_device_manager_create_data_source(s->dataDeviceManager);
    if (!source) {
        free(copy);
        return 0;
    }
    // The listener must be in place before the selection is set, because requests for the text can
    // follow at once. The three types cover readers that know only one of the names.
    wl_data_source_add_listener(source, &kCopySourceListener, s);
    wl_data_source_offer(source, "text/plain;charset=utf-8");
    wl_data_source_offer(source, "UTF8_STRING");
    wl_data_source_offer(source, "text/plain");
    // The previous source is not destroyed here: the compositor cancels it once the new selection
    // is set, and copySourceCancelled destroys it then.
    free(s->copyText);
    s->copyText = copy;
    s->copyLength = length;
    s->copySource = source;
    // The compositor accepts a selection only with the serial of a recent input event, which is
    // why the input handlers keep lastInputSerial up to date.
    wl_data_device_set_selection(s->dataDevice, source, s->lastInputSerial);
    displayFlush(s);
    return 1;
}

static char* sessionClipboardText(PlatformSession* s, int* length) {
    if (length) *length = 0;
    if (!s || s->dead) return nullptr;
    // While the application owns the selection its own copy is returned. Reading it back through
    // the pipe would block this thread in offerRead, the same thread that has to run
    // copySourceSend, and end in a time-out.
    if (s->copySource && s->copyText) {
        char* copy = (char*)malloc((size_t)s->copyLength + 1);
        if (!copy) return nullptr;
        // The extra byte is the NUL that windowClipboardSetText stored behind the text.
        memcpy(copy, s->copyText, (size_t)s->copyLength + 1);
        if (length) *length = s->copyLength;
        return copy;
    }
    WlOffer* o = s->selectionOffer;
    if (!o || !o->textPref) return nullptr;
    int n = 0;
    uint8_t* bytes = offerRead(s, o, o->textType, &n);
    if (!bytes || n <= 0) {
        free(bytes);
        return nullptr;
    }
    if (length) *length = n;
    return (char*)bytes;
}

char* windowClipboardText(PlatformWindow* window, int* length) {
    if (length) *length = 0;
    if (!window) return nullptr;
    return sessionClipboardText(window->session, length);
}

// Prefers the system clipboard and falls back to the text kept inside the application, which
// covers a missing window or a compositor without a clipboard. The caller frees the result; null
// means there is no text.
char* clipPaste(int* length) {
    if (length) *length = 0;
    PlatformWindow* window = clipWindow();
    if (window) {
        char* text = sessionClipboardText(window->session, length);
        if (text) return text;
    }
    int localLength = 0;
    const char* local = clipInternalText(&localLength);
    if (localLength > 0) {
        char* copy = (char*)malloc((size_t)localLength + 1);
        if (!copy) return nullptr;
        memcpy(copy, local, (size_t)localLength);
        copy[localLength] = 0;
        if (length) *length = localLength;
        return copy;
    }
    return nullptr;
}

int clipPasteInto(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    int length = 0;
    char* text = clipPaste(&length);
    if (!text) {
        buffer[0] = 0;
        return 0;
    }
    // Cuts the text to leave room for the NUL: with size 8 and 20 bytes of text, 7 are copied. The
    // return value is the count actually copied.
    int n = length < size - 1 ? length : size - 1;
    memcpy(buffer, text, (size_t)n);
    buffer[n] = 0;
    free(text);
    return n;
}

// Tells what the clipboard holds besides text, from the announced types alone and without a
// transfer, so it is cheap enough to ask often. Several bits can be set together.
int windowClipboardOffer(PlatformWindow* window, uint32_t* generation) {
    PlatformSession* s = window ? window->session : nullptr;
    if (generation) *generation = s ? s->selectionGeneration : 0;
    if (!s || !s->selectionOffer) return 0;
    WlOffer* o = s->selectionOffer;
    int kind = 0;
    if (o->uriList || o->gnomeFiles) kind |= CLIP_FILES;
    if (o->imagePref) kind |= CLIP_IMAGE;
    if (o->htmlKind) kind |= CLIP_HTML;
    return kind;
}

// Fetches one kind of content, with the blocking wait of offerRead. Html comes as UTF-8 when it
// was marked UTF-16, images as the encoded file, and any other kind as newline-separated paths.
// The caller frees the result with platformFree.
uint8_t* windowClipboardRead(PlatformWindow* window, int kind, int* length) {
    if (length) *length = 0;
    PlatformSession* s = window ? window->session : nullptr;
    if (!s || s->dead || !s->selectionOffer) return nullptr;
    WlOffer* o = s->selectionOffer;
    int n = 0;
    if (kind == CLIP_HTML) {
        if (!o->htmlKind) return nullptr;
        uint8_t* bytes = offerRead(s, o, o->htmlType, &n);
        if (!bytes) return nullptr;
        bytes = offerHtmlUtf8(bytes, &n);
        if (bytes && length) *length = n;
        return bytes;
    }
    if (kind == CLIP_IMAGE) {
        if (!o->imagePref) return nullptr;
        uint8_t* bytes = offerRead(s, o, o->imageType, &n);
        if (bytes && length) *length = n;
        return bytes;
    }
    // The desktop's copied-files list is preferred over the plain uri list when both are offered;
    // uriListPaths reads either.
    const char* type = o->gnomeFiles ? "x-special/gnome-copied-files" : o->uriList ? "text/uri-list" : nullptr;
    if (!type) return nullptr;
    uint8_t* raw = offerRead(s, o, type, &n);
    if (!raw) return nullptr;
    char* paths = uriListPaths((const char*)raw, n, length);
    free(raw);
    return (uint8_t*)paths;
}

// Releases blocks returned by this layer, so callers use the same allocator that made them.
void platformFree(void* memory) { free(memory); }

// Drag and drop --------------------------------------------------------------

int windowPopDroppedFile(PlatformWindow* window, char* buffer, int size, int* x, int* y) {
    if (!window || !buffer || size <= 0) return 0;
    if (window->droppedFilesRead >= window->droppedFilesCount) return 0;
    DroppedFile& f = window->droppedFiles[window->droppedFilesRead++];
    snprintf(buffer, (size_t)size, "%s", f.path);
    if (x) *x = f.x;
    if (y) *y = f.y;
    free(f.path);
    f.path = nullptr;
    // The last path also frees the array; the next drop allocates a new one.
    if (window->droppedFilesRead >= window->droppedFilesCount) {
        free(window->droppedFiles);
        window->droppedFiles = nullptr;
        window->droppedFilesRead = window->droppedFilesCount = window->droppedFilesCapacity = 0;
    }
    return 1;
}

// Takes the first entry of one kind and closes the gap, so entries of the other kind keep their
// order for their own caller.
static int popDroppedKind(PlatformWindow* window, int kind, uint8_t** bytes, int* length, int* x, int* y) {
    if (!window) return 0;
    for (int i = window->droppedDataRead; i < window->droppedDataCount; i++) {
        DroppedData d = window->droppedData[i];
        if (d.kind != kind) continue;
        memmove(&window->droppedData[i], &window->droppedData[i + 1],
                sizeof(DroppedData) * (size_t)(window->droppedDataCount - i - 1));
        window->droppedDataCount--;
        // The bytes now belong to the caller. If the caller passes no place for them they are
        // freed, since the queue has already let go of them.
        if (bytes) *bytes = d.bytes;
        else free(d.bytes);
        if (length) *length = d.length;
        if (x) *x = d.x;
        if (y) *y = d.y;
        return 1;
    }
    return 0;
}

int windowPopDroppedImage(PlatformWindow* window, uint8_t** bytes, int* length, int* x, int* y) {
    return popDroppedKind(window, 0, bytes, length, x, y);
}

int windowPopDroppedHtml(PlatformWindow* window, uint8_t** bytes, int* length, int* x, int* y) {
    return popDroppedKind(window, 1, bytes, length, x, y);
}

// Answers for the window the drag is over at this moment, so it can mark the target before the
// drop. The application's own panel drags are left out; windowToplevelDragPoll reports those.
int windowDropHover(PlatformWindow* window, int* x, int* y, int* kind) {
    WaylandWindow* w = wlWin(window);
    if (!w || !w->pub.session) return 0;
    PlatformSession* s = w->pub.session;
    if (!s->dragOffer || !s->dragSurface || s->dragSurface != w->surface || s->dragOffer->panel) return 0;
    WlOffer* o = s->dragOffer;
    int k = 0;
    if (o->uriList || o->dragTextKind) k = CLIP_FILES;
    else if (o->htmlKind) k = CLIP_HTML;
    else if (o->imagePref) k = CLIP_IMAGE;
    if (!k) return 0;
    if (x) *x = wlRound(s->dragX * w->pub.scale);
    if (y) *y = wlRound(s->dragY * w->pub.scale);
    if (kind) *kind = k;
    return 1;
}

// Lists all kinds the current drag offers, whichever window it is over. The action is the one the
// compositor last announced, and it is reported when there is something to take.
int windowDragOffer(PlatformWindow* window, uint32_t* action) {
    if (action) *action = 0;
    WaylandWindow* w = wlWin(window);
    if (!w || !w->pub.session) return 0;
    WlOffer* o = w->pub.session->dragOffer;
    if (!o || o->panel) return 0;
    int bits = 0;
    if (o->uriList || o->dragTextKind) bits |= CLIP_FILES;
    if (o->imagePref) bits |= CLIP_IMAGE;
    if (o->htmlKind) bits |= CLIP_HTML;
    if (bits && action) *action = o->action;
    return bits;
}

// Dragging a whole window needs its own protocol and also drag actions, which exist from data
// device manager version 3 on.
int windowToplevelDragSupported() {
    PlatformSession* s = g_session;
    return s && s->toplevelDragManager && s->dataDevice && s->dataDeviceManagerVersion >= 3;
}

static void panelPushRedrawAll(PlatformSession* s) {
    for (WaylandWindow* w = s->windows; w; w = w->next) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_REDRAW;
        windowPush(w, &e);
    }
}

static void panelTarget(void*, wl_data_source*, const char*) {}
// The panel type is a marker without content; closing the descriptor gives a reader an empty
// result and keeps it from leaking.
static void panelSend(void*, wl_data_source*, const char*, int32_t fd) { close(fd); }
// dragState is 0 for no drag, 1 while running, 2 after a drop and 3 after a cancel. A cancel that
// follows a drop does not change the result. The redraws make some window's loop call
// windowToplevelDragPoll.
static void panelCancelled(void* data, wl_data_source*) {
    PlatformSession* s = (PlatformSession*)data;
    if (s->dragState == 1) s->dragState = 3;
    panelPushRedrawAll(s);
}
static void panelDropPerformed(void* data, wl_data_source*) {
    PlatformSession* s = (PlatformSession*)data;
    if (s->dragState == 1) s->dragState = 2;
    panelPushRedrawAll(s);
}
static void panelFinished(void*, wl_data_source*) {}
static void panelAction(void*, wl_data_source*, uint32_t) {}
static const wl_data_source_listener kPanelListener = {panelTarget,   panelSend,   panelCancelled,
                                                       panelDropPerformed, panelFinished, panelAction};

// Clears a drag that has ended. Callers first make sure dragState is not 1, because the toplevel
// drag must not be destroyed while it runs. The drag goes before the source it was made from.
static void toplevelDragForget(PlatformSession* s) {
    if (s->toplevelDrag) xdg_toplevel_drag_v1_destroy(s->toplevelDrag);
    if (s->panelSource) wl_data_source_destroy(s->panelSource);
    s->toplevelDrag = nullptr;
    s->panelSource = nullptr;
    s->dragState = 0;
    s->panelDropped = 0;
    s->panelDropSurface = nullptr;
}

int windowToplevelDragStart(PlatformWindow* origin, PlatformWindow* panel, int x, int y) {
    WaylandWindow* o = wlWin(origin);
    WaylandWindow* p = wlWin(panel);
    if (!o || !p || !p->toplevel || !windowToplevelDragSupported() || !windowLive(o)) return 0;
    PlatformSession* s = o->pub.session;
    // What is left of a finished drag that was not polled is cleared now; a running one blocks the
    // new start.
    if (s->toplevelDrag || s->panelSource) {
        if (s->dragState == 1) {
            LOGF(LOG_WARN, "wayland: a toplevel drag is still running, the new one is refused");
            return 0;
        }
        toplevelDragForget(s);
    }
    wl_data_source* source = wl_data_device_manager_create_data_source(s->dataDeviceManager);
    if (!source) return 0;
    wl_data_source_add_listener(source, &kPanelListener, s);
    wl_data_source_offer(source, "application/x-talvo-panel");
    wl_data_source_set_actions(source, WL_DATA_DEVICE_MANAGER_DND_ACTION_MOVE);
    xdg_toplevel_drag_v1* drag = xdg_toplevel_drag_manager_v1_get_xdg_toplevel_drag(s->toplevelDragManager, source);
    if (!drag) {
        wl_data_source_destroy(source);
        return 0;
    }
    // The grab point is given in pixels of the panel and sent in surface units: 30 at scale 1.5
    // becomes 20. A scale near 0 would blow the result up, so 1 is used instead.
    float scale = p->pub.scale > 0.01f ? p->pub.scale : 1.0f;
    // The panel is attached before the drag starts, so that it follows the pointer from the
    // beginning.
    xdg_toplevel_drag_v1_attach(drag, p->toplevel, wlRound(x / scale), wlRound(y / scale));
    // The drag continues an existing press and must quote its serial; lastInputSerial could
    // already belong to a later event.
    wl_data_device_start_drag(s->dataDevice, source, o->surface, nullptr, s->lastPressSerial);
    displayFlush(s);
    s->panelSource = source;
    s->toplevelDrag = drag;
    s->dragState = 1;
    s->panelDropped = 0;
    return 1;
}

// Reports the panel drag as 1 running, 2 dropped or 3 cancelled, with the application's window
// under the pointer if there is one. A finished state is reported once: this call also clears it,
// so the next one returns 0.
int windowToplevelDragPoll(PlatformWindow** window, int* x, int* y) {
    if (window) *window = nullptr;
    if (x) *x = 0;
    if (y) *y = 0;
    PlatformSession* s = g_session;
    if (!s || !s->dragState) return 0;
    int state = s->dragState;
    wl_surface* surface = nullptr;
    double px = 0, py = 0;
    // After a drop the drag offer has been freed, so the place saved by the drop handler is used.
    // Otherwise the live position serves, and a cancelled drag has none.
    if (state == 2 && s->panelDropped) {
        surface = s->panelDropSurface;
        px = s->panelDropX;
        py = s->panelDropY;
    } else if (state != 3 && s->dragOffer && s->dragOffer->panel) {
        surface = s->dragSurface;
        px = s->dragX;
        py = s->dragY;
    }
    // A null surface, as when the panel is over the desktop or another application, leaves window
    // null and the position 0.
    if (WaylandWindow* w = sessionWindowForSurface(s, surface)) {
        if (window) *window = &w->pub;
        if (x) *x = wlRound(px * w->pub.scale);
        if (y) *y = wlRound(py * w->pub.scale);
    }
    if (state != 1) toplevelDragForget(s);
    return state;
}
