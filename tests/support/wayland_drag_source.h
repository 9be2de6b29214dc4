/*
 * Plays the source side of a drag in a client with its own connection and thread. dragSourceStart
 * binds the globals, creates the window and starts the thread, which dispatches events to the
 * listeners below; the first configure draws the window, and the first button press starts the
 * drag. Each listener gets the TestDragSource as its data pointer, so that struct holds all the
 * state. The test follows progress through the atomics only, and dragSourceStop joins the thread
 * before it frees the Wayland objects.
 */
#pragma once
// A second Wayland client for drag-and-drop tests: a plain window that
// starts a drag with the given types and bytes as soon as a pointer button is
// pressed on it. It runs on its own thread and connection, so the window
// under test can block reading the drop while this one writes it.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

// Must stay at the same address from start to stop, since the thread and the listeners hold a raw
// pointer to it. Once started it has to go through dragSourceStop, because destroying a joinable
// std::thread ends the process. One object serves one start and stop: stop stays 1 afterwards.
struct TestDragSource {
    // Set before start, read only by the thread afterwards.
    std::vector<std::string> types;
    // Sent unchanged for each request, whichever of the types the receiver asked for.
    std::string bytes;
    // Thread-side state.
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_data_device_manager* manager = nullptr;
    wl_data_device* device = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    // Set by the first press and kept until stop, which limits each object to one drag.
    wl_data_source* source = nullptr;
    // Kept only so that stop can destroy them; their contents are not read.
    std::vector<wl_data_offer*> offers;
    // Last size the compositor asked for. 0 leaves the choice to the client, and dragBuffer then
    // uses 100.
    int width = 0, height = 0;
    // Shared with the test thread.
    std::atomic<int> mapped{0};
    // Becomes 1 once the start request was flushed; it doesn't mean that the compositor accepted
    // the drag.
    std::atomic<int> dragStarted{0};
    // Counts answered send requests, raised after the descriptor was closed. A write that broke
    // off early counts as well.
    std::atomic<int> sends{0};
    // 0 while the outcome is open, 1 when the receiver finished the drop, 2 when the source was
    // cancelled.
    std::atomic<int> finished{0};
    std::atomic<int> stop{0};
    std::thread thread;
};

inline void dragSourceSend(void* data, wl_data_source*, const char*, int32_t fd) {
    TestDragSource* d = (TestDragSource*)data;
    size_t done = 0;
    // write may take only part of the data: if it accepts 4096 of 10000 bytes, the next round
    // starts at offset 4096 with 5904 left.
    while (done < d->bytes.size()) {
        ssize_t n = write(fd, d->bytes.data() + done, d->bytes.size() - done);
        if (n <= 0) break;
        done += (size_t)n;
    }
    // The receiver reads until end of file, so it would wait forever if this end stayed open.
    close(fd);
    d->sends++;
}
inline void dragSourceTarget(void*, wl_data_source*, const char*) {}
inline void dragSourceCancelled(void* data, wl_data_source*) { ((TestDragSource*)data)->finished = 2; }
inline void dragSourceDropped(void*, wl_data_source*) {}
inline void dragSourceFinished(void* data, wl_data_source*) { ((TestDragSource*)data)->finished = 1; }
inline void dragSourceAction(void*, wl_data_source*, uint32_t) {}
// Filled by position, so the order must be that of the events in the protocol. The empty handlers
// are needed too, since libwayland aborts on an event whose listener entry is null.
inline const wl_data_source_listener kDragSourceListener = {dragSourceTarget,  dragSourceSend,     dragSourceCancelled,
                                                            dragSourceDropped, dragSourceFinished, dragSourceAction};

inline void dragPointerEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t) {}
inline void dragPointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
inline void dragPointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
inline void dragPointerButton(void* data, wl_pointer*, uint32_t serial, uint32_t, uint32_t, uint32_t state) {
    TestDragSource* d = (TestDragSource*)data;
    // Releases and later presses are ignored. The device check covers the time in dragSourceStart
    // when the pointer may already exist but the data device doesn't.
    if (state != WL_POINTER_BUTTON_STATE_PRESSED || d->source || !d->device) return;
    d->source = wl_data_device_manager_create_data_source(d->manager);
    wl_data_source_add_listener(d->source, &kDragSourceListener, d);
    // Types and actions have to be set before start_drag, as the protocol doesn't allow changing
    // the actions afterwards.
    for (const std::string& t : d->types) wl_data_source_offer(d->source, t.c_str());
    wl_data_source_set_actions(d->source, WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY);
    // The serial must be the one from this press, because the compositor uses it to match the drag
    // to the pointer's grab. The null argument means no drag icon.
    wl_data_device_start_drag(d->device, d->source, d->surface, nullptr, serial);
    wl_display_flush(d->display);
    d->dragStarted = 1;
}
inline void dragPointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
inline void dragPointerFrame(void*, wl_pointer*) {}
inline void dragPointerAxisSource(void*, wl_pointer*, uint32_t) {}
inline void dragPointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
inline void dragPointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
inline void dragPointerValue120(void*, wl_pointer*, uint32_t, int32_t) {}
// The last entry exists only when the installed header declares that event. The seat is bound at
// version 5, below the version that introduced it, so there it merely fills the struct.
inline const wl_pointer_listener kDragPointerListener = {
    dragPointerEnter, dragPointerLeave,      dragPointerMotion,   dragPointerButton,      dragPointerAxis,
    dragPointerFrame, dragPointerAxisSource, dragPointerAxisStop, dragPointerAxisDiscrete,
#ifdef WL_POINTER_AXIS_VALUE120_SINCE_VERSION
    dragPointerValue120,
#endif
};

inline void dragSeatCaps(void* data, wl_seat* seat, uint32_t caps) {
    TestDragSource* d = (TestDragSource*)data;
    // Capabilities can be announced more than once; the second check keeps a repeat from creating
    // another pointer.
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !d->pointer) {
        d->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(d->pointer, &kDragPointerListener, d);
    }
}
inline void dragSeatName(void*, wl_seat*, const char*) {}
inline const wl_seat_listener kDragSeatListener = {dragSeatCaps, dragSeatName};

// A client that doesn't answer pings may be treated as hung by the compositor.
inline void dragWmPing(void*, xdg_wm_base* b, uint32_t serial) { xdg_wm_base_pong(b, serial); }
inline const xdg_wm_base_listener kDragWmListener = {dragWmPing};

// Called for each global the compositor announces, during the first roundtrip in dragSourceStart.
// Only the first seat is taken. Apart from the data device manager, versions are fixed, so the
// compositor has to offer at least version 4 of wl_compositor and 5 of wl_seat.
inline void dragGlobal(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t version) {
    TestDragSource* d = (TestDragSource*)data;
    if (!strcmp(iface, wl_compositor_interface.name))
        d->compositor = (wl_compositor*)wl_registry_bind(r, name, &wl_compositor_interface, 4);
    else if (!strcmp(iface, wl_shm_interface.name))
        d->shm = (wl_shm*)wl_registry_bind(r, name, &wl_shm_interface, 1);
    else if (!strcmp(iface, wl_seat_interface.name) && !d->seat) {
        d->seat = (wl_seat*)wl_registry_bind(r, name, &wl_seat_interface, 5);
        wl_seat_add_listener(d->seat, &kDragSeatListener, d);
    } else if (!strcmp(iface, wl_data_device_manager_interface.name))
        d->manager = (wl_data_device_manager*)wl_registry_bind(r, name, &wl_data_device_manager_interface,
                                                                version < 3 ? version : 3);
    else if (!strcmp(iface, xdg_wm_base_interface.name)) {
        d->wmBase = (xdg_wm_base*)wl_registry_bind(r, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(d->wmBase, &kDragWmListener, d);
    }
}
inline void dragGlobalRemove(void*, wl_registry*, uint32_t) {}
inline const wl_registry_listener kDragRegistry = {dragGlobal, dragGlobalRemove};

// Gives the surface a new buffer of one colour at the configured size. The result stays pending
// until the caller commits the surface.
inline void dragBuffer(TestDragSource* d) {
    int w = d->width > 0 ? d->width : 100, h = d->height > 0 ? d->height : 100;
    // Four bytes per pixel: the 100 by 100 default needs 40000 bytes, with a stride of 400.
    size_t length = (size_t)w * (size_t)h * 4;
    int fd = memfd_create("drag-source", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)length) != 0) return;
    void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
        for (size_t i = 0; i < length / 4; i++) ((uint32_t*)map)[i] = 0xFF806040u;
        // The pixels live in the memfd, so they outlast this mapping.
        munmap(map, length);
    }
    wl_shm_pool* pool = wl_shm_create_pool(d->shm, fd, (int32_t)length);
    if (d->buffer) wl_buffer_destroy(d->buffer);
    d->buffer = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when the
    // request was queued, so both can be released here.
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_surface_attach(d->surface, d->buffer, 0, 0);
    wl_surface_damage(d->surface, 0, 0, w, h);
}

// Only records the size. The xdg_surface configure that closes the sequence does the drawing, so
// width and height are up to date by then.
inline void dragToplevelConfigure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
    TestDragSource* d = (TestDragSource*)data;
    d->width = w;
    d->height = h;
}
inline void dragToplevelClose(void*, xdg_toplevel*) {}
inline void dragToplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
inline void dragToplevelCaps(void*, xdg_toplevel*, wl_array*) {}
// The optional entries follow the installed header. As xdg_wm_base is bound at version 1, those
// newer events are not sent to this client.
inline const xdg_toplevel_listener kDragToplevelListener = {dragToplevelConfigure, dragToplevelClose,
#ifdef XDG_TOPLEVEL_CONFIGURE_BOUNDS_SINCE_VERSION
                                                            dragToplevelBounds,
#endif
#ifdef XDG_TOPLEVEL_WM_CAPABILITIES_SINCE_VERSION
                                                            dragToplevelCaps,
#endif
};

// Offers the compositor hands this client (its own drag passing over it).
inline void dragDeviceOffer(void* data, wl_data_device*, wl_data_offer* offer) {
    ((TestDragSource*)data)->offers.push_back(offer);
}
inline void dragDeviceEnter(void*, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t, wl_data_offer*) {}
inline void dragDeviceLeave(void*, wl_data_device*) {}
inline void dragDeviceMotion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
inline void dragDeviceDrop(void*, wl_data_device*) {}
inline void dragDeviceSelection(void*, wl_data_device*, wl_data_offer*) {}
inline const wl_data_device_listener kDragDeviceListener = {dragDeviceOffer,  dragDeviceEnter, dragDeviceLeave,
                                                            dragDeviceMotion, dragDeviceDrop,  dragDeviceSelection};

// Runs on the thread, for the first configure and each later one. The acknowledgement must come
// before the commit that answers it, and the protocol forbids attaching a buffer before the first
// configure.
inline void dragXdgConfigure(void* data, xdg_surface* s, uint32_t serial) {
    TestDragSource* d = (TestDragSource*)data;
    xdg_surface_ack_configure(s, serial);
    dragBuffer(d);
    wl_surface_commit(d->surface);
    d->mapped = 1;
}
inline const xdg_surface_listener kDragXdgListener = {dragXdgConfigure};

inline void dragSourceThread(TestDragSource* d) {
    while (!d->stop) {
        // Handles events that are already queued, since poll watches only the socket and wouldn't
        // wake for them.
        wl_display_dispatch_pending(d->display);
        // Sends replies such as pongs and commits before sleeping; otherwise the compositor could
        // be waiting for them while this side waits for it.
        wl_display_flush(d->display);
        pollfd p = {wl_display_get_fd(d->display), POLLIN, 0};
        // The 10 ms limit makes the loop look at stop again even when no events arrive.
        if (poll(&p, 1, 10) > 0) {
            if (wl_display_dispatch(d->display) < 0) break;
        }
    }
}

// Connects, maps the window and starts its thread; false when the
// compositor lacks what it needs.
inline bool dragSourceStart(TestDragSource* d) {
    // A null name makes libwayland use the environment, which compositorExport can point at the
    // compositor under test.
    d->display = wl_display_connect(nullptr);
    if (!d->display) return false;
    d->registry = wl_display_get_registry(d->display);
    wl_registry_add_listener(d->registry, &kDragRegistry, d);
    // The first roundtrip brings the globals, which dragGlobal binds. The second brings the events
    // those bindings cause, such as the seat capabilities that lead to the pointer.
    wl_display_roundtrip(d->display);
    wl_display_roundtrip(d->display);
    // After a false return here dragSourceStop can still be called: no thread is joinable, and it
    // destroys just the objects that exist.
    if (!d->compositor || !d->shm || !d->seat || !d->manager || !d->wmBase) return false;
    d->device = wl_data_device_manager_get_data_device(d->manager, d->seat);
    wl_data_device_add_listener(d->device, &kDragDeviceListener, d);
    d->surface = wl_compositor_create_surface(d->compositor);
    d->xdgSurface = xdg_wm_base_get_xdg_surface(d->wmBase, d->surface);
    xdg_surface_add_listener(d->xdgSurface, &kDragXdgListener, d);
    d->toplevel = xdg_surface_get_toplevel(d->xdgSurface);
    xdg_toplevel_add_listener(d->toplevel, &kDragToplevelListener, d);
    xdg_toplevel_set_title(d->toplevel, "drag source");
    // This commit carries no buffer on purpose: it asks for the first configure, and
    // dragXdgConfigure then attaches one.
    wl_surface_commit(d->surface);
    wl_display_flush(d->display);
    // From here until the join in dragSourceStop, the Wayland objects belong to the thread.
    d->thread = std::thread(dragSourceThread, d);
    return true;
}

inline void dragSourceStop(TestDragSource* d) {
    d->stop = 1;
    // Nothing may be destroyed while the thread could still dispatch to it. The join waits for a
    // running handler, so a send blocked on a full pipe delays it.
    if (d->thread.joinable()) d->thread.join();
    if (!d->display) return;
    if (d->source) wl_data_source_destroy(d->source);
    for (wl_data_offer* o : d->offers) wl_data_offer_destroy(o);
    if (d->buffer) wl_buffer_destroy(d->buffer);
    // The protocol requires the toplevel to go before its xdg_surface, that one before the
    // wl_surface, and all of them before xdg_wm_base.
    if (d->toplevel) xdg_toplevel_destroy(d->toplevel);
    if (d->xdgSurface) xdg_surface_destroy(d->xdgSurface);
    if (d->surface) wl_surface_destroy(d->surface);
    if (d->pointer) wl_pointer_destroy(d->pointer);
    if (d->device) wl_data_device_destroy(d->device);
    if (d->manager) wl_data_device_manager_destroy(d->manager);
    if (d->seat) wl_seat_destroy(d->seat);
    if (d->wmBase) xdg_wm_base_destroy(d->wmBase);
    if (d->shm) wl_shm_destroy(d->shm);
    if (d->compositor) wl_compositor_destroy(d->compositor);
    wl_registry_destroy(d->registry);
    // Makes sure the compositor has handled the destroy requests before the connection closes.
    wl_display_roundtrip(d->display);
    wl_display_disconnect(d->display);
    // Makes a second stop return early instead of destroying the objects again.
    d->display = nullptr;
}
