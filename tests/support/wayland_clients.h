#pragma once
// Test-only Wayland clients: a virtual keyboard with the standard US map and
// a virtual pointer, each on its own connection, so keys and pointer events
// reach the window under test through the compositor like real devices.
// Included by display tests only (they link the Wayland layer and its
// generated protocol code).
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

struct TestInputClient {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
};

inline uint32_t testInputNowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

inline void testInputGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    TestInputClient* c = (TestInputClient*)data;
    if (!strcmp(interface, wl_seat_interface.name) && !c->seat)
        c->seat = (wl_seat*)wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (!strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
        c->keyboardManager = (zwp_virtual_keyboard_manager_v1*)wl_registry_bind(
            registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    else if (!strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name))
        c->pointerManager = (zwlr_virtual_pointer_manager_v1*)wl_registry_bind(
            registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}
inline void testInputGlobalRemove(void*, wl_registry*, uint32_t) {}
inline const wl_registry_listener kTestInputRegistry = {testInputGlobal, testInputGlobalRemove};

// Connects to WAYLAND_DISPLAY and makes both devices; false when the
// compositor offers neither.
inline bool testInputOpen(TestInputClient* c) {
    c->display = wl_display_connect(nullptr);
    if (!c->display) return false;
    c->registry = wl_display_get_registry(c->display);
    wl_registry_add_listener(c->registry, &kTestInputRegistry, c);
    wl_display_roundtrip(c->display);
    if (!c->seat || !c->keyboardManager || !c->pointerManager) return false;
    c->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c->keyboardManager, c->seat);
    c->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c->pointerManager, c->seat);
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return false;
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    size_t size = strlen(text) + 1;
    int fd = memfd_create("test-keymap", MFD_CLOEXEC);
    bool ok = fd >= 0 && write(fd, text, size) == (ssize_t)size;
    if (ok) zwp_virtual_keyboard_v1_keymap(c->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    if (fd >= 0) close(fd);
    free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(ctx);
    wl_display_roundtrip(c->display);
    return ok;
}

inline void testInputClose(TestInputClient* c) {
    if (!c->display) return;
    if (c->keyboard) zwp_virtual_keyboard_v1_destroy(c->keyboard);
    if (c->pointer) zwlr_virtual_pointer_v1_destroy(c->pointer);
    if (c->keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(c->keyboardManager);
    if (c->pointerManager) zwlr_virtual_pointer_manager_v1_destroy(c->pointerManager);
    if (c->seat) wl_seat_destroy(c->seat);
    wl_registry_destroy(c->registry);
    wl_display_roundtrip(c->display);
    wl_display_disconnect(c->display);
    *c = TestInputClient();
}

// The senders do nothing on a client whose devices were never made (a test
// whose set-up failed), rather than crash on a missing device.

// Evdev key codes; state 1 pressed, 0 released.
inline void testInputKey(TestInputClient* c, uint32_t code, uint32_t state) {
    if (!c->keyboard) return;
    zwp_virtual_keyboard_v1_key(c->keyboard, testInputNowMs(), code, state);
    wl_display_flush(c->display);
}

inline void testInputModifiers(TestInputClient* c, uint32_t depressed) {
    if (!c->keyboard) return;
    zwp_virtual_keyboard_v1_modifiers(c->keyboard, depressed, 0, 0, 0);
    wl_display_flush(c->display);
}

// Absolute position as a fraction of the whole layout.
inline void testInputMoveTo(TestInputClient* c, uint32_t x, uint32_t y, uint32_t extentX, uint32_t extentY) {
    if (!c->pointer) return;
    zwlr_virtual_pointer_v1_motion_absolute(c->pointer, testInputNowMs(), x, y, extentX, extentY);
    zwlr_virtual_pointer_v1_frame(c->pointer);
    wl_display_flush(c->display);
}

inline void testInputButton(TestInputClient* c, uint32_t button, uint32_t state, bool frame = true) {
    if (!c->pointer) return;
    zwlr_virtual_pointer_v1_button(c->pointer, testInputNowMs(), button, state);
    if (frame) zwlr_virtual_pointer_v1_frame(c->pointer);
    wl_display_flush(c->display);
}

inline void testInputFrame(TestInputClient* c) {
    if (!c->pointer) return;
    zwlr_virtual_pointer_v1_frame(c->pointer);
    wl_display_flush(c->display);
}

// One wheel notch: discrete steps along axis 0 (vertical) or 1.
inline void testInputWheel(TestInputClient* c, uint32_t axis, int steps) {
    if (!c->pointer) return;
    zwlr_virtual_pointer_v1_axis_source(c->pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(c->pointer, testInputNowMs(), axis, wl_fixed_from_int(15 * steps), steps);
    zwlr_virtual_pointer_v1_frame(c->pointer);
    wl_display_flush(c->display);
}

inline void testInputMotion(TestInputClient* c, double dx, double dy) {
    if (!c->pointer) return;
    zwlr_virtual_pointer_v1_motion(c->pointer, testInputNowMs(), wl_fixed_from_double(dx), wl_fixed_from_double(dy));
    zwlr_virtual_pointer_v1_frame(c->pointer);
    wl_display_flush(c->display);
}
