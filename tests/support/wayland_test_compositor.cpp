// The scripted test compositor. Just enough of each protocol for the
// launcher's window-system layer: surfaces with their committed buffer sizes,
// xdg toplevels and their interactive requests, subsurfaces, viewports,
// fractional scale, a seat whose capabilities the test changes, cursor
// shapes, activation, data offers, toplevel drags and a tablet seat with
// tools the test drives.
#include "wayland_test_compositor.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <sys/eventfd.h>

#include <wayland-server.h>

#include "cursor-shape-v1-server-protocol.h"
#include "fractional-scale-v1-server-protocol.h"
#include "pointer-constraints-unstable-v1-server-protocol.h"
#include "relative-pointer-unstable-v1-server-protocol.h"
#include "tablet-unstable-v2-server-protocol.h"
#include "viewporter-server-protocol.h"
#include "xdg-activation-v1-server-protocol.h"
#include "xdg-shell-server-protocol.h"
#include "xdg-toplevel-drag-v1-server-protocol.h"


// State shared by the whole compositor. One thread runs the Wayland event loop and owns nearly
// everything here, because libwayland-server objects must not be used from two threads at once.
// The test thread reaches this state by queueing a function with tcRun, which runs it between
// client requests on the server thread. Protocol handlers record what the client did in the
// surface records and the log, and the tc helpers send events back.
struct TcServer {
    TcOptions options;
    wl_display* display = nullptr;
    wl_event_loop* loop = nullptr;
    // An eventfd written by tcRun and tcStop to interrupt the event loop's poll. It is
    // non-blocking, so a read with nothing pending returns at once.
    int wakeFd = -1;
    wl_event_source* wakeSource = nullptr;
    std::thread thread;
    // Crossing threads: the queued calls and the stop flag.
    std::mutex mutex;
    // Serves two kinds of waiter: tcStart waiting for started, and tcRun waiting for callsDone.
    // Both wait with a predicate, so notify_all waking the wrong one does no harm.
    std::condition_variable cv;
    // The pointers refer to function objects on the stacks of the tcRun callers. They stay valid
    // because each caller blocks until its own call has been counted in callsDone.
    std::vector<std::function<void(TcServer*)>*> calls;
    // Running totals that are never reset. A caller's ticket is the value of callsQueued after its
    // push, and the call has finished once callsDone reaches that ticket.
    uint64_t callsDone = 0, callsQueued = 0;
    bool stop = false;
    // started is set once set-up is over, whether it worked or not, and startOk holds the result.
    // Two flags are needed so that tcStart also wakes up after a failure.
    bool started = false, startOk = false;
    // Server thread only from here on.
    std::vector<TcSurface*> surfaces;
    // Records whose wl_surface is gone. Role objects may still point at them, so they are kept
    // until tcStop deletes them.
    std::vector<TcSurface*> deadSurfaces;
    std::vector<struct TcGlobal*> globals;
    // One slot per xdg_toplevel in order of creation. A slot becomes null when its toplevel or
    // surface goes, and is not erased, so an index held by a test keeps its meaning.
    std::vector<TcSurface*> toplevels;
    std::vector<std::string> log;
    wl_global* seatGlobal = nullptr;
    // The last announced capability mask, kept so that a seat bound later hears the same value as
    // those already bound.
    uint32_t capabilities = 0;
    std::vector<wl_resource*> seats, pointers, keyboards, dataDevices, locks, relatives;
    // The surface that motion, button and axis events go to. Set by tcPointerEnter, and cleared by
    // the matching leave or when the surface is destroyed. While it is null those helpers send
    // nothing.
    wl_resource* pointerFocus = nullptr;  // surface resource
    wl_resource* dragSource = nullptr;
    wl_resource* dragOffer = nullptr;
    // The surface the scripted drag is over. dragDevice uses it to pick the client's data device,
    // so motion, leave and drop have no effect before tcDragEnter.
    wl_resource* dragFocus = nullptr;
    int dragStarted = 0;
    int tokens = 0;
    // Pipe ends received from offer_receive requests, owned here and closed in tcStop.
    std::vector<int> heldFds;
    std::vector<wl_resource*> tabletSeats, tablets, pads;
    std::vector<struct TcTool*> tools;  // indexes stay stable
};

// One announced tablet tool; the record outlives its object.
struct TcTool {
    TcServer* server;
    wl_resource* resource;
    wl_resource* focus;  // surface resource
};

static void logf(TcServer* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends one formatted line to the log that tests read through tcLog. The text is cut at 255
// characters, so a long title or MIME type is shortened rather than overflowing the buffer. Call
// it on the server thread only, as the log has no lock.
static void logf(TcServer* s, const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    s->log.emplace_back(line);
}

// Valid only for resources whose user data is the TcServer itself, such as surfaces, seats,
// pointers and the plain globals. Role objects carry a TcRole, tools a TcTool, tokens a TcToken
// and frame callbacks a TcSurface, and using this on one of them would misread the pointer.
static TcServer* serverOf(wl_resource* r) {
    return (TcServer*)wl_resource_get_user_data(r);
}

// Shared by the destroy and release requests. Destroying the resource runs its destructor
// callback, and that is where the bookkeeping sits, because the same callback also runs when a
// client disconnects without sending a destroy request.
static void destroyRequest(wl_client*, wl_resource* r) {
    wl_resource_destroy(r);
}

// Drops the first match and keeps the order of the rest. A resource that is not in the list is
// ignored. It returns straight after the erase, since a resource is added to its list only once.
static void removeResource(std::vector<wl_resource*>* list, wl_resource* r) {
    for (size_t i = 0; i < list->size(); i++)
        if ((*list)[i] == r) {
            list->erase(list->begin() + (long)i);
            return;
        }
}

// Looks among the live surfaces only. A record moved to deadSurfaces is not found, and a null
// resource gives null, because records in this list always have a resource.
static TcSurface* surfaceFind(TcServer* s, wl_resource* r) {
    for (TcSurface* t : s->surfaces)
        if (t->resource == r) return t;
    return nullptr;
}

// A surface's role objects keep the TcSurface as user data; the record
// outlives them and is freed with the surface.
struct TcRole {
    TcServer* server;
    TcSurface* surface;
};

// Gives null for a role object that was created without a surface record, so request handlers have
// to check the result before storing anything.
static TcSurface* roleSurface(wl_resource* r) {
    TcRole* role = (TcRole*)wl_resource_get_user_data(r);
    return role ? role->surface : nullptr;
}

// Destructor for all role objects. Each field is cleared only if it still names this very
// resource: if a client made a second viewport before dropping the first, freeing the first must
// not wipe the link to the second.
static void roleFree(wl_resource* r) {
    TcRole* role = (TcRole*)wl_resource_get_user_data(r);
    if (!role) return;
    TcSurface* t = role->surface;
    if (t) {
        if (t->xdgSurface == r) t->xdgSurface = nullptr;
        if (t->toplevel == r) {
            t->toplevel = nullptr;
            std::vector<TcSurface*>& v = role->server->toplevels;
            for (size_t i = 0; i < v.size(); i++)
                if (v[i] == t) v[i] = nullptr;  // indexes stay stable
        }
        if (t->fractional == r) t->fractional = nullptr;
        if (t->viewport == r) t->viewport = nullptr;
    }
    delete role;
}

// Creates a protocol object tied to a surface record, with a TcRole that roleFree deletes. The
// surface may be null; the object is still created, so the id chosen by the client is valid and
// its later requests have a handler. Null is returned if libwayland could not create the resource.
static wl_resource* roleCreate(TcServer* s, TcSurface* t, wl_client* client, const wl_interface* iface, int version,
                               uint32_t id, const void* impl) {
    wl_resource* r = wl_resource_create(client, iface, version, id);
    if (!r) return nullptr;
    wl_resource_set_implementation(r, impl, new TcRole{s, t}, roleFree);
    return r;
}

// ---- wl_region -------------------------------------------------------------

static void regionAdd(wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {}
// The entries of this and the other request tables are positional and must follow the order of
// requests in the protocol. add and subtract have the same signature, so one empty handler serves
// both.
static const struct wl_region_interface kRegion = {destroyRequest, regionAdd, regionAdd};

// ---- wl_surface ------------------------------------------------------------

static void surfaceAttach(wl_client*, wl_resource* r, wl_resource* buffer, int32_t, int32_t) {
    TcServer* s = serverOf(r);
    TcSurface* t = surfaceFind(s, r);
    if (!t) return;
    // Attach only fills the pending fields. surfaceCommit moves them to the current ones, so a
    // test sees the new size no earlier than the commit, as the double-buffered surface state of
    // Wayland requires.
    t->pendingAttached = 1;
    // The size falls back to zero for a null buffer and for a buffer that is not shared memory.
    // Committing a null buffer is therefore logged as "commit 0x0".
    t->pendingWidth = t->pendingHeight = 0;
    if (buffer) {
        wl_shm_buffer* shm = wl_shm_buffer_get(buffer);
        if (shm) {
            t->pendingWidth = wl_shm_buffer_get_width(shm);
            t->pendingHeight = wl_shm_buffer_get_height(shm);
            t->pendingPixels.clear();
            // Copying pixels costs time for each frame, so it is done only when the test asked for
            // it. The size check also keeps the index expressions below from running on an empty
            // vector.
            if (s->options.keepPixels && t->pendingWidth > 0 && t->pendingHeight > 0) {
                int32_t stride = wl_shm_buffer_get_stride(shm);
                t->pendingPixels.resize((size_t)t->pendingWidth * (size_t)t->pendingHeight);
                // The begin and end calls let libwayland catch the memory fault that reading would
                // cause if the client had shrunk the file behind its pool. All reads of the data
                // must stay between them.
                wl_shm_buffer_begin_access(shm);
                const uint8_t* data = (const uint8_t*)wl_shm_buffer_get_data(shm);
                // Rows are copied one at a time because the stride may be larger than the row, at
                // four bytes per pixel. With width 3 and stride 16, row 1 is read from byte 16 and
                // stored from element 3, and the 4 padding bytes of each row are left out, so the
                // result is tightly packed.
                for (int32_t y = 0; y < t->pendingHeight; y++)
                    memcpy(&t->pendingPixels[(size_t)y * (size_t)t->pendingWidth], data + (size_t)y * (size_t)stride,
                           (size_t)t->pendingWidth * 4);
                wl_shm_buffer_end_access(shm);
            }
        }
        // Shared-memory contents are copied at once here, so the buffer is
        // free again right away.
        wl_buffer_send_release(buffer);
    }
}

static void surfaceDamage(wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {}

// Runs when a frame callback is destroyed before it was answered, for example on disconnect, and
// takes it off its surface's list. surfaceCommit and surfaceFree set the user data to null first
// when they have already dealt with that list.
static void callbackFree(wl_resource* r) {
    TcSurface* t = (TcSurface*)wl_resource_get_user_data(r);
    if (t) removeResource(&t->frames, r);
}

// The callback waits in the surface's list until the next commit answers it. If no record is
// found, the object is still created so that the client's id exists, but it will not be answered.
static void surfaceFrame(wl_client* client, wl_resource* r, uint32_t id) {
    TcSurface* t = surfaceFind(serverOf(r), r);
    wl_resource* cb = wl_resource_create(client, &wl_callback_interface, 1, id);
    if (!cb) return;
    wl_resource_set_implementation(cb, nullptr, t, callbackFree);
    if (t) t->frames.push_back(cb);
}

static void surfaceRegion(wl_client*, wl_resource*, wl_resource*) {}

// Sends one complete configure sequence. xdg-shell treats xdg_surface.configure as the end of the
// sequence, so the bounds and the toplevel's size and states have to go out before it. Nothing is
// sent unless both the xdg_surface and the toplevel exist.
static void sendConfigure(TcServer* s, TcSurface* t, int32_t w, int32_t h, const std::vector<uint32_t>& states,
                          int32_t bw, int32_t bh) {
    if (!t->toplevel || !t->xdgSurface) return;
    // Bounds are optional: a zero or negative value in either direction leaves them out. The
    // version check matters because sending an event newer than the client's bound version is a
    // protocol violation.
    if (bw > 0 && bh > 0 && wl_resource_get_version(t->toplevel) >= XDG_TOPLEVEL_CONFIGURE_BOUNDS_SINCE_VERSION)
        xdg_toplevel_send_configure_bounds(t->toplevel, bw, bh);
    wl_array array;
    wl_array_init(&array);
    // States travel as a packed array of 32-bit values. An empty list gives an empty array, which
    // means a toplevel with no special state.
    for (uint32_t v : states) {
        uint32_t* slot = (uint32_t*)wl_array_add(&array, sizeof v);
        if (slot) *slot = v;
    }
    xdg_toplevel_send_configure(t->toplevel, w, h, &array);
    wl_array_release(&array);
    // Kept so that a test can compare it with ackedSerial and see whether the client has
    // acknowledged the latest configure.
    t->lastConfigureSerial = wl_display_next_serial(s->display);
    xdg_surface_send_configure(t->xdgSurface, t->lastConfigureSerial);
    t->configureSent++;
}

static void surfaceCommit(wl_client*, wl_resource* r) {
    TcServer* s = serverOf(r);
    TcSurface* t = surfaceFind(s, r);
    if (!t) return;
    t->commits++;
    // Buffer state changes only if attach was called since the last commit. A commit that carries
    // just a new scale or a frame request keeps the earlier size and pixels, and adds no "commit"
    // line to the log.
    if (t->pendingAttached) {
        t->bufferWidth = t->pendingWidth;
        t->bufferHeight = t->pendingHeight;
        // The swap hands the pixels over without copying. The clear then drops the previous
        // frame's pixels, which the swap left in the pending vector.
        t->pixels.swap(t->pendingPixels);
        t->pendingPixels.clear();
        t->pendingAttached = 0;
        logf(s, "commit %dx%d", t->bufferWidth, t->bufferHeight);
    }
    t->bufferScale = t->pendingScale;
    std::vector<wl_resource*> frames;
    // The list is moved to a local first, and each callback's user data is set to null, so that
    // callbackFree, run by wl_resource_destroy, does not erase from a list that is being walked.
    // The callbacks are answered at once with time 0, so a client that draws on frame callbacks is
    // not paced by any refresh rate.
    frames.swap(t->frames);
    for (wl_resource* cb : frames) {
        wl_resource_set_user_data(cb, nullptr);
        wl_callback_send_done(cb, 0);
        wl_resource_destroy(cb);
    }
    // The first commit of a toplevel is the client asking for its initial configure, and xdg-shell
    // forbids attaching a buffer before that has arrived. configureSent is also raised by
    // tcConfigure, so if a script configures the window earlier, this automatic one is skipped.
    if (t->toplevel && !t->configureSent)
        sendConfigure(s, t, s->options.firstWidth, s->options.firstHeight, {}, s->options.boundsWidth,
                      s->options.boundsHeight);
}

static void surfaceBufferTransform(wl_client*, wl_resource*, int32_t) {}

// Held as pending and applied by the next commit, whether or not a buffer is attached with it.
static void surfaceBufferScale(wl_client*, wl_resource* r, int32_t scale) {
    TcSurface* t = surfaceFind(serverOf(r), r);
    if (t) t->pendingScale = scale;
}

static void surfaceOffset(wl_client*, wl_resource*, int32_t, int32_t) {}

// Some handlers fill two slots because the signatures match: surfaceRegion takes the opaque and
// the input region, and surfaceDamage takes both damage and damage_buffer. The last slot, offset,
// belongs to version 5, the version at which serverMain announces wl_compositor.
static const struct wl_surface_interface kSurface = {
    destroyRequest, surfaceAttach,     surfaceDamage,          surfaceFrame,       surfaceRegion, surfaceRegion,
    surfaceCommit,  surfaceBufferTransform, surfaceBufferScale, surfaceDamage, surfaceOffset};

// Unhooks a surface from everything that could still name its resource: waiting callbacks, child
// surfaces, toplevel slots, pointer, drag and tool focus. Missing one would leave a later helper
// sending an event with a freed resource. The record itself only moves to deadSurfaces.
static void surfaceFree(wl_resource* r) {
    TcServer* s = serverOf(r);
    for (size_t i = 0; i < s->surfaces.size(); i++) {
        TcSurface* t = s->surfaces[i];
        if (t->resource != r) continue;
        // Role objects and frame callbacks may outlive the surface while a
        // client goes away, so the record stays until the server stops.
        for (wl_resource* cb : t->frames) wl_resource_set_user_data(cb, nullptr);
        t->frames.clear();
        for (TcSurface* other : s->surfaces)
            if (other->parent == t) other->parent = nullptr;
        for (TcSurface*& top : s->toplevels)
            if (top == t) top = nullptr;
        if (s->pointerFocus == r) s->pointerFocus = nullptr;
        if (s->dragFocus == r) s->dragFocus = nullptr;
        for (TcTool* tool : s->tools)
            if (tool->focus == r) tool->focus = nullptr;
        // The address may be reused for another resource, so the old value must not stay in the
        // record. tcToolProximityIn also relies on this null to refuse a surface that is gone.
        t->resource = nullptr;
        // The erase shifts the following elements, which is why the function returns right after
        // the move instead of continuing the loop.
        s->surfaces.erase(s->surfaces.begin() + (long)i);
        s->deadSurfaces.push_back(t);
        return;
    }
}

// ---- wl_compositor, wl_subcompositor ----------------------------------------

static void compositorCreateSurface(wl_client* client, wl_resource* r, uint32_t id) {
    TcServer* s = serverOf(r);
    wl_resource* res = wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(r), id);
    if (!res) return;
    // The record is created together with the resource and is deleted in tcStop, not when the
    // surface is destroyed. The surface takes the version of the compositor object it came from.
    TcSurface* t = new TcSurface;
    t->resource = res;
    s->surfaces.push_back(t);
    wl_resource_set_implementation(res, &kSurface, s, surfaceFree);
}

static void compositorCreateRegion(wl_client* client, wl_resource*, uint32_t id) {
    wl_resource* res = wl_resource_create(client, &wl_region_interface, 1, id);
    if (res) wl_resource_set_implementation(res, &kRegion, nullptr, nullptr);
}

static const struct wl_compositor_interface kCompositor = {compositorCreateSurface, compositorCreateRegion};

static void subsurfacePosition(wl_client*, wl_resource* r, int32_t x, int32_t y) {
    TcRole* role = (TcRole*)wl_resource_get_user_data(r);
    logf(role->server, "subsurface position %d %d", x, y);
}
static void subsurfacePlace(wl_client*, wl_resource*, wl_resource*) {}
static void subsurfaceSync(wl_client*, wl_resource*) {}
static const struct wl_subsurface_interface kSubsurface = {destroyRequest, subsurfacePosition, subsurfacePlace,
                                                           subsurfacePlace, subsurfaceSync, subsurfaceSync};

static void subcompositorGet(wl_client* client, wl_resource* r, uint32_t id, wl_resource* surface,
                             wl_resource* parent) {
    TcServer* s = serverOf(r);
    TcSurface* t = surfaceFind(s, surface);
    // This link is what tcChild searches. It is null if the parent has no live record, and
    // surfaceFree resets it when the parent surface goes away first.
    if (t) t->parent = surfaceFind(s, parent);
    roleCreate(s, t, client, &wl_subsurface_interface, 1, id, &kSubsurface);
}
static const struct wl_subcompositor_interface kSubcompositor = {destroyRequest, subcompositorGet};

// ---- xdg-shell ----------------------------------------------------------------

static void toplevelSetParent(wl_client*, wl_resource*, wl_resource*) {}
static void toplevelSetTitle(wl_client*, wl_resource* r, const char* title) {
    logf(((TcRole*)wl_resource_get_user_data(r))->server, "title %s", title);
}
static void toplevelSetAppId(wl_client*, wl_resource*, const char*) {}
static void toplevelMenu(wl_client*, wl_resource* r, wl_resource*, uint32_t serial, int32_t x, int32_t y) {
    logf(((TcRole*)wl_resource_get_user_data(r))->server, "window_menu %d %d serial %u", x, y, serial);
}
static void toplevelMove(wl_client*, wl_resource* r, wl_resource*, uint32_t serial) {
    logf(((TcRole*)wl_resource_get_user_data(r))->server, "move serial %u", serial);
}
static void toplevelResize(wl_client*, wl_resource* r, wl_resource*, uint32_t serial, uint32_t edges) {
    logf(((TcRole*)wl_resource_get_user_data(r))->server, "resize %u serial %u", edges, serial);
}
static void toplevelMaxSize(wl_client*, wl_resource*, int32_t, int32_t) {}
// Stored as soon as the request arrives, without waiting for a commit. Window geometry and
// viewport destination are handled the same way, so a test may see these values before the commit
// that would apply them in a real compositor.
static void toplevelMinSize(wl_client*, wl_resource* r, int32_t w, int32_t h) {
    TcSurface* t = roleSurface(r);
    if (t) t->minWidth = w, t->minHeight = h;
}
static void toplevelSetMaximized(wl_client*, wl_resource* r) {
    logf(((TcRole*)wl_resource_get_user_data(r))->server, "set_maximized");
}
static void toplevelUnsetMaximized(wl_client*, wl_resource* r) {
    logf(((TcRole*)wl_resource_get_user_data(r))->server, "unset_maximized");
}
static void toplevelSetFullscreen(wl_client*, wl_resource*, wl_resource*) {}
static void toplevelUnsetFullscreen(wl_client*, wl_resource*) {}
static void toplevelSetMinimized(wl_client*, wl_resource* r) {
    logf(((TcRole*)wl_resource_get_user_data(r))->server, "set_minimized");
}
// Fourteen slots in protocol order. Interactive requests such as move, resize and the window menu
// only write a log line with the serial, which a test can compare with the serial returned by
// tcPointerButton.
static const struct xdg_toplevel_interface kToplevel = {
    destroyRequest,         toplevelSetParent,     toplevelSetTitle,       toplevelSetAppId,
    toplevelMenu,           toplevelMove,          toplevelResize,         toplevelMaxSize,
    toplevelMinSize,        toplevelSetMaximized,  toplevelUnsetMaximized, toplevelSetFullscreen,
    toplevelUnsetFullscreen, toplevelSetMinimized};

static void positionerInt(wl_client*, wl_resource*, int32_t, int32_t) {}
static void positionerRect(wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {}
static void positionerUint(wl_client*, wl_resource*, uint32_t) {}
static void positionerVoid(wl_client*, wl_resource*) {}
// Positioner values are accepted and dropped, since popups get a fixed size and place. Handlers
// are shared by argument types: positionerInt serves the size, offset and parent size, and
// positionerUint the anchor, gravity, constraint adjustment and parent configure.
static const struct xdg_positioner_interface kPositioner = {
    destroyRequest, positionerInt,  positionerRect, positionerUint, positionerUint,
    positionerUint, positionerInt,  positionerVoid, positionerInt,  positionerUint};

static void popupGrab(wl_client*, wl_resource*, wl_resource*, uint32_t) {}
static void popupReposition(wl_client*, wl_resource*, wl_resource*, uint32_t) {}
static const struct xdg_popup_interface kPopup = {destroyRequest, popupGrab, popupReposition};

// Adds a new slot to toplevels, so the first toplevel created has index 0 in tcToplevel. The
// configure is not sent here but on the first commit, in surfaceCommit.
static void xdgSurfaceGetToplevel(wl_client* client, wl_resource* r, uint32_t id) {
    TcRole* role = (TcRole*)wl_resource_get_user_data(r);
    TcSurface* t = role->surface;
    wl_resource* res = roleCreate(role->server, t, client, &xdg_toplevel_interface, wl_resource_get_version(r), id,
                                  &kToplevel);
    if (!res || !t) return;
    t->toplevel = res;
    role->server->toplevels.push_back(t);
}
// The popup's role gets no surface record, so roleFree has nothing to unlink for it. The client is
// configured at once with a fixed 100 by 100 area at 0,0, and the xdg_surface event follows
// because it completes the sequence. This serial is not stored in lastConfigureSerial.
static void xdgSurfaceGetPopup(wl_client* client, wl_resource* r, uint32_t id, wl_resource*, wl_resource*) {
    TcRole* role = (TcRole*)wl_resource_get_user_data(r);
    wl_resource* res =
        roleCreate(role->server, nullptr, client, &xdg_popup_interface, wl_resource_get_version(r), id, &kPopup);
    if (!res || !role->surface) return;
    xdg_popup_send_configure(res, 0, 0, 100, 100);
    xdg_surface_send_configure(r, wl_display_next_serial(role->server->display));
}
static void xdgSurfaceGeometry(wl_client*, wl_resource* r, int32_t x, int32_t y, int32_t w, int32_t h) {
    TcSurface* t = roleSurface(r);
    if (t) t->geometryX = x, t->geometryY = y, t->geometryWidth = w, t->geometryHeight = h;
}
static void xdgSurfaceAck(wl_client*, wl_resource* r, uint32_t serial) {
    TcSurface* t = roleSurface(r);
    if (t) t->ackedSerial = serial;
}
static const struct xdg_surface_interface kXdgSurface = {destroyRequest, xdgSurfaceGetToplevel, xdgSurfaceGetPopup,
                                                         xdgSurfaceGeometry, xdgSurfaceAck};

static void wmCreatePositioner(wl_client* client, wl_resource* r, uint32_t id) {
    wl_resource* res = wl_resource_create(client, &xdg_positioner_interface, wl_resource_get_version(r), id);
    if (res) wl_resource_set_implementation(res, &kPositioner, nullptr, nullptr);
}
// Links the xdg_surface to its record. sendConfigure needs this link as well as the toplevel,
// because the closing event of a configure is sent on the xdg_surface.
static void wmGetXdgSurface(wl_client* client, wl_resource* r, uint32_t id, wl_resource* surface) {
    TcServer* s = serverOf(r);
    TcSurface* t = surfaceFind(s, surface);
    wl_resource* res = roleCreate(s, t, client, &xdg_surface_interface, wl_resource_get_version(r), id, &kXdgSurface);
    if (res && t) t->xdgSurface = res;
}
static void wmPong(wl_client*, wl_resource*, uint32_t) {}
static const struct xdg_wm_base_interface kWmBase = {destroyRequest, wmCreatePositioner, wmGetXdgSurface, wmPong};

// ---- viewporter, fractional scale ---------------------------------------------

static void viewportSource(wl_client*, wl_resource*, wl_fixed_t, wl_fixed_t, wl_fixed_t, wl_fixed_t) {}
static void viewportDestination(wl_client*, wl_resource* r, int32_t w, int32_t h) {
    TcSurface* t = roleSurface(r);
    if (t) t->viewportWidth = w, t->viewportHeight = h;
}
static const struct wp_viewport_interface kViewport = {destroyRequest, viewportSource, viewportDestination};
static void viewporterGet(wl_client* client, wl_resource* r, uint32_t id, wl_resource* surface) {
    TcServer* s = serverOf(r);
    TcSurface* t = surfaceFind(s, surface);
    wl_resource* res = roleCreate(s, t, client, &wp_viewport_interface, 1, id, &kViewport);
    if (res && t) t->viewport = res;
}
static const struct wp_viewporter_interface kViewporter = {destroyRequest, viewporterGet};

static const struct wp_fractional_scale_v1_interface kFractional = {destroyRequest};
// Only creates the object and remembers it. No scale is announced until the test calls
// tcFractionalScale.
static void fractionalGet(wl_client* client, wl_resource* r, uint32_t id, wl_resource* surface) {
    TcServer* s = serverOf(r);
    TcSurface* t = surfaceFind(s, surface);
    wl_resource* res = roleCreate(s, t, client, &wp_fractional_scale_v1_interface, 1, id, &kFractional);
    if (res && t) t->fractional = res;
}
static const struct wp_fractional_scale_manager_v1_interface kFractionalManager = {destroyRequest, fractionalGet};

// ---- seat, pointer, keyboard, cursor shapes -------------------------------------

static void pointerSetCursor(wl_client*, wl_resource* r, uint32_t serial, wl_resource* surface, int32_t x,
                             int32_t y) {
    logf(serverOf(r), "set_cursor %s serial %u hotspot %d %d", surface ? "surface" : "none", serial, x, y);
}
static void pointerFree(wl_resource* r) {
    removeResource(&serverOf(r)->pointers, r);
}
static void keyboardFree(wl_resource* r) {
    removeResource(&serverOf(r)->keyboards, r);
}
static const struct wl_pointer_interface kPointer = {pointerSetCursor, destroyRequest};
static const struct wl_keyboard_interface kKeyboard = {destroyRequest};

// The pointer inherits the seat's version, and the helpers read that version before sending newer
// events such as frame. The resource joins s->pointers, which each pointer helper walks, and
// pointerFree takes it out again.
static void seatGetPointer(wl_client* client, wl_resource* r, uint32_t id) {
    TcServer* s = serverOf(r);
    wl_resource* res = wl_resource_create(client, &wl_pointer_interface, wl_resource_get_version(r), id);
    if (!res) return;
    wl_resource_set_implementation(res, &kPointer, s, pointerFree);
    s->pointers.push_back(res);
    logf(s, "get_pointer");
}
static void seatGetKeyboard(wl_client* client, wl_resource* r, uint32_t id) {
    TcServer* s = serverOf(r);
    wl_resource* res = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(r), id);
    if (!res) return;
    wl_resource_set_implementation(res, &kKeyboard, s, keyboardFree);
    s->keyboards.push_back(res);
    logf(s, "get_keyboard");
}
// Touch is not offered, so asking for it ends the client with a protocol error, which a test
// notices as a lost connection.
static void seatGetTouch(wl_client*, wl_resource* r, uint32_t) {
    wl_resource_post_error(r, WL_SEAT_ERROR_MISSING_CAPABILITY, "no touch");
}
static const struct wl_seat_interface kSeat = {seatGetPointer, seatGetKeyboard, seatGetTouch, destroyRequest};
static void seatFree(wl_resource* r) {
    removeResource(&serverOf(r)->seats, r);
}
// The seat has its own bind function because, unlike the globals served by bindPlain, it must be
// tracked and must send events at once. A new seat gets the current mask straight away, and the
// name only if the client's version knows that event.
static void seatBind(wl_client* client, void* data, uint32_t version, uint32_t id) {
    TcServer* s = (TcServer*)data;
    wl_resource* r = wl_resource_create(client, &wl_seat_interface, (int)version, id);
    if (!r) return;
    wl_resource_set_implementation(r, &kSeat, s, seatFree);
    s->seats.push_back(r);
    wl_seat_send_capabilities(r, s->capabilities);
    if (version >= WL_SEAT_NAME_SINCE_VERSION) wl_seat_send_name(r, "seat0");
}

// Logs the raw shape number of the cursor-shape protocol together with the serial, so a test
// compares numbers rather than names.
static void shapeSet(wl_client*, wl_resource* r, uint32_t serial, uint32_t shape) {
    logf(serverOf(r), "shape %u serial %u", shape, serial);
}
static const struct wp_cursor_shape_device_v1_interface kShapeDevice = {destroyRequest, shapeSet};
static void shapeDeviceFree(wl_resource* r) {
    logf(serverOf(r), "shape_device destroyed");
}
static void shapeGetPointer(wl_client* client, wl_resource* r, uint32_t id, wl_resource*) {
    TcServer* s = serverOf(r);
    wl_resource* res = wl_resource_create(client, &wp_cursor_shape_device_v1_interface, wl_resource_get_version(r), id);
    if (!res) return;
    wl_resource_set_implementation(res, &kShapeDevice, s, shapeDeviceFree);
    logf(s, "shape_device");
}
// Tool cursor devices use the same interface as pointer ones. A separate table and destructor give
// them the "tool_shape" prefix, so that the log shows which kind of device the client used.
static void toolShapeSet(wl_client*, wl_resource* r, uint32_t serial, uint32_t shape) {
    logf(serverOf(r), "tool_shape %u serial %u", shape, serial);
}
static const struct wp_cursor_shape_device_v1_interface kToolShapeDevice = {destroyRequest, toolShapeSet};
static void toolShapeDeviceFree(wl_resource* r) {
    logf(serverOf(r), "tool_shape_device destroyed");
}
static void shapeGetTool(wl_client* client, wl_resource* r, uint32_t id, wl_resource*) {
    TcServer* s = serverOf(r);
    wl_resource* res = wl_resource_create(client, &wp_cursor_shape_device_v1_interface, wl_resource_get_version(r), id);
    if (!res) return;
    wl_resource_set_implementation(res, &kToolShapeDevice, s, toolShapeDeviceFree);
    logf(s, "tool_shape_device");
}
static const struct wp_cursor_shape_manager_v1_interface kShapeManager = {destroyRequest, shapeGetPointer,
                                                                          shapeGetTool};

// ---- tablets -----------------------------------------------------------------

static void tabletFree(wl_resource* r) {
    TcServer* s = serverOf(r);
    removeResource(&s->tablets, r);
    logf(s, "tablet destroyed");
}
static const struct zwp_tablet_v2_interface kTablet = {destroyRequest};
static void padFeedback(wl_client*, wl_resource*, uint32_t, const char*, uint32_t) {}
static const struct zwp_tablet_pad_v2_interface kPad = {padFeedback, destroyRequest};
static void padFree(wl_resource* r) {
    removeResource(&serverOf(r)->pads, r);
    logf(serverOf(r), "pad destroyed");
}
static const struct zwp_tablet_pad_group_v2_interface kPadGroup = {destroyRequest};
static void padGroupFree(wl_resource* r) {
    logf(serverOf(r), "pad_group destroyed");
}
// A tool's user data is its TcTool, so the server is reached through the record and not with
// serverOf.
static void toolSetCursor(wl_client*, wl_resource* r, uint32_t serial, wl_resource* surface, int32_t x, int32_t y) {
    TcTool* t = (TcTool*)wl_resource_get_user_data(r);
    logf(t->server, "tool_set_cursor %s serial %u hotspot %d %d", surface ? "surface" : "none", serial, x, y);
}
static const struct zwp_tablet_tool_v2_interface kTool = {toolSetCursor, destroyRequest};
// Only marks the record as dead. Deleting it here, or erasing it from s->tools, would shift the
// indexes that tests hold; the null resource makes toolAt refuse it from now on, and tcStop
// deletes it.
static void toolFree(wl_resource* r) {
    TcTool* t = (TcTool*)wl_resource_get_user_data(r);
    t->resource = nullptr;
    t->focus = nullptr;
    logf(t->server, "tool destroyed");
}
static const struct zwp_tablet_seat_v2_interface kTabletSeat = {destroyRequest};
static void tabletSeatFree(wl_resource* r) {
    removeResource(&serverOf(r)->tabletSeats, r);
}
// The new tablet seat is empty. Devices appear when the test calls tcTabletAdd and tcToolAdd, so
// the client must have made this request before those calls can reach it.
static void tabletManagerGetSeat(wl_client* client, wl_resource* r, uint32_t id, wl_resource*) {
    TcServer* s = serverOf(r);
    wl_resource* res = wl_resource_create(client, &zwp_tablet_seat_v2_interface, wl_resource_get_version(r), id);
    if (!res) return;
    wl_resource_set_implementation(res, &kTabletSeat, s, tabletSeatFree);
    s->tabletSeats.push_back(res);
    logf(s, "tablet_seat");
}
static const struct zwp_tablet_manager_v2_interface kTabletManager = {tabletManagerGetSeat, destroyRequest};

// ---- pointer constraints, relative pointer ------------------------------------

static void lockHint(wl_client*, wl_resource*, wl_fixed_t, wl_fixed_t) {}
static void lockRegion(wl_client*, wl_resource*, wl_resource*) {}
static const struct zwp_locked_pointer_v1_interface kLock = {destroyRequest, lockHint, lockRegion};
static const struct zwp_confined_pointer_v1_interface kConfine = {destroyRequest, lockRegion};
static void lockFree(wl_resource* r) {
    TcServer* s = serverOf(r);
    removeResource(&s->locks, r);
    logf(s, "locked_pointer destroyed");
}
// The lock is recorded but not activated: the client hears nothing until the test calls
// tcPointerLockActive. That lets a test look at the time between the request and the locked event.
static void constraintsLock(wl_client* client, wl_resource* r, uint32_t id, wl_resource*, wl_resource*, wl_resource*,
                            uint32_t lifetime) {
    TcServer* s = serverOf(r);
    wl_resource* res = wl_resource_create(client, &zwp_locked_pointer_v1_interface, 1, id);
    if (!res) return;
    wl_resource_set_implementation(res, &kLock, s, lockFree);
    s->locks.push_back(res);
    logf(s, "lock_pointer lifetime %u", lifetime);
}
// Confinement is accepted and otherwise ignored: it is not logged or listed, so no confined event
// is sent.
static void constraintsConfine(wl_client* client, wl_resource* r, uint32_t id, wl_resource*, wl_resource*,
                               wl_resource*, uint32_t) {
    wl_resource* res = wl_resource_create(client, &zwp_confined_pointer_v1_interface, 1, id);
    if (res) wl_resource_set_implementation(res, &kConfine, serverOf(r), nullptr);
}
static const struct zwp_pointer_constraints_v1_interface kConstraints = {destroyRequest, constraintsLock,
                                                                         constraintsConfine};

static const struct zwp_relative_pointer_v1_interface kRelative = {destroyRequest};
static void relativeFree(wl_resource* r) {
    TcServer* s = serverOf(r);
    removeResource(&s->relatives, r);
    logf(s, "relative_pointer destroyed");
}
static void relativeGet(wl_client* client, wl_resource* r, uint32_t id, wl_resource*) {
    TcServer* s = serverOf(r);
    wl_resource* res = wl_resource_create(client, &zwp_relative_pointer_v1_interface, 1, id);
    if (!res) return;
    wl_resource_set_implementation(res, &kRelative, s, relativeFree);
    s->relatives.push_back(res);
    logf(s, "relative_pointer");
}
static const struct zwp_relative_pointer_manager_v1_interface kRelativeManager = {destroyRequest, relativeGet};

// ---- activation ---------------------------------------------------------------

struct TcToken {
    TcServer* server;
    uint32_t serial;
    int hasSurface;
};
static void tokenSerial(wl_client*, wl_resource* r, uint32_t serial, wl_resource*) {
    ((TcToken*)wl_resource_get_user_data(r))->serial = serial;
}
static void tokenAppId(wl_client*, wl_resource*, const char*) {}
static void tokenSurface(wl_client*, wl_resource* r, wl_resource*) {
    ((TcToken*)wl_resource_get_user_data(r))->hasSurface = 1;
}
// Numbers the tokens across all clients, so the first is "token-1" and the next "token-2". The log
// line is written before the reply, and it shows which serial and surface the request carried.
static void tokenCommit(wl_client*, wl_resource* r) {
    TcToken* k = (TcToken*)wl_resource_get_user_data(r);
    TcServer* s = k->server;
    char text[32];
    snprintf(text, sizeof text, "token-%d", ++s->tokens);
    logf(s, "token %s serial %u surface %d", text, k->serial, k->hasSurface);
    xdg_activation_token_v1_send_done(r, text);
}
static const struct xdg_activation_token_v1_interface kToken = {tokenSerial, tokenAppId, tokenSurface, tokenCommit,
                                                                destroyRequest};
static void tokenFree(wl_resource* r) {
    delete (TcToken*)wl_resource_get_user_data(r);
}
static void activationGetToken(wl_client* client, wl_resource* r, uint32_t id) {
    wl_resource* res = wl_resource_create(client, &xdg_activation_token_v1_interface, 1, id);
    if (res) wl_resource_set_implementation(res, &kToken, new TcToken{serverOf(r), 0, 0}, tokenFree);
}
static void activationActivate(wl_client*, wl_resource* r, const char* token, wl_resource* surface) {
    TcServer* s = serverOf(r);
    // Maps the surface to the index used by tcToplevel, so the log can be compared with a script's
    // own numbering. It stays -1 if the surface is not a live toplevel. Emptied slots must be
    // skipped, as they are null.
    int index = -1;
    for (size_t i = 0; i < s->toplevels.size(); i++)
        if (s->toplevels[i] && s->toplevels[i]->resource == surface) index = (int)i;
    logf(s, "activate %s toplevel %d", token, index);
}
static const struct xdg_activation_v1_interface kActivation = {destroyRequest, activationGetToken,
                                                               activationActivate};

// ---- data device and toplevel drags --------------------------------------------

static void sourceOffer(wl_client*, wl_resource* r, const char* type) {
    logf(serverOf(r), "source_offer %s", type);
}
static void sourceActions(wl_client*, wl_resource* r, uint32_t actions) {
    logf(serverOf(r), "source_actions %u", actions);
}
static const struct wl_data_source_interface kSource = {sourceOffer, destroyRequest, sourceActions};
static void sourceFree(wl_resource* r) {
    TcServer* s = serverOf(r);
    // Clearing the pointer keeps tcDragSourceEnd from sending an event to a destroyed source. The
    // comparison is needed because a client may also own sources that have nothing to do with the
    // drag.
    if (s->dragSource == r) s->dragSource = nullptr;
}

static void offerAccept(wl_client*, wl_resource* r, uint32_t, const char* type) {
    logf(serverOf(r), "offer_accept %s", type ? type : "(none)");
}
// The received descriptor belongs to this process from here on. While it stays open the reader
// sees neither data nor end of file, so the client has to rely on its own time-out. tcStop closes
// it.
static void offerReceive(wl_client*, wl_resource* r, const char* type, int32_t fd) {
    TcServer* s = serverOf(r);
    logf(s, "offer_receive %s", type);
    s->heldFds.push_back(fd);  // never written: the reader must give up
}
static void offerFinish(wl_client*, wl_resource* r) {
    logf(serverOf(r), "offer_finish");
}
static void offerSetActions(wl_client*, wl_resource* r, uint32_t actions, uint32_t preferred) {
    logf(serverOf(r), "offer_actions %u %u", actions, preferred);
}
static const struct wl_data_offer_interface kOffer = {offerAccept, offerReceive, destroyRequest, offerFinish,
                                                      offerSetActions};
static void offerFree(wl_resource* r) {
    TcServer* s = serverOf(r);
    if (s->dragOffer == r) s->dragOffer = nullptr;
}

// Only records the request; no enter event follows by itself. The script moves the drag along with
// the tcDrag helpers. The source may be null, which the protocol allows for drags inside one
// client. dragStarted stays 1 afterwards, so it tells that a drag has happened at some time, not
// that one is running.
static void deviceStartDrag(wl_client*, wl_resource* r, wl_resource* source, wl_resource* origin, wl_resource* icon,
                            uint32_t serial) {
    TcServer* s = serverOf(r);
    s->dragSource = source;
    s->dragStarted = 1;
    int index = -1;
    for (size_t i = 0; i < s->toplevels.size(); i++)
        if (s->toplevels[i] && s->toplevels[i]->resource == origin) index = (int)i;
    logf(s, "start_drag origin %d icon %d serial %u", index, icon ? 1 : 0, serial);
}
static void deviceSetSelection(wl_client*, wl_resource* r, wl_resource*, uint32_t serial) {
    logf(serverOf(r), "set_selection serial %u", serial);
}
static const struct wl_data_device_interface kDevice = {deviceStartDrag, deviceSetSelection, destroyRequest};
static void deviceFree(wl_resource* r) {
    removeResource(&serverOf(r)->dataDevices, r);
}

static void managerCreateSource(wl_client* client, wl_resource* r, uint32_t id) {
    wl_resource* res = wl_resource_create(client, &wl_data_source_interface, wl_resource_get_version(r), id);
    if (res) wl_resource_set_implementation(res, &kSource, serverOf(r), sourceFree);
}
static void managerGetDevice(wl_client* client, wl_resource* r, uint32_t id, wl_resource*) {
    TcServer* s = serverOf(r);
    wl_resource* res = wl_resource_create(client, &wl_data_device_interface, wl_resource_get_version(r), id);
    if (!res) return;
    wl_resource_set_implementation(res, &kDevice, s, deviceFree);
    s->dataDevices.push_back(res);
}
static const struct wl_data_device_manager_interface kManager = {managerCreateSource, managerGetDevice};

// The request names an xdg_toplevel, not a wl_surface, so the search compares the toplevel field,
// unlike the two searches above. An index of -1 means it matched none of the live slots.
static void dragAttach(wl_client*, wl_resource* r, wl_resource* toplevel, int32_t x, int32_t y) {
    TcServer* s = serverOf(r);
    int index = -1;
    for (size_t i = 0; i < s->toplevels.size(); i++)
        if (s->toplevels[i] && s->toplevels[i]->toplevel == toplevel) index = (int)i;
    logf(s, "drag_attach toplevel %d offset %d %d", index, x, y);
}
static const struct xdg_toplevel_drag_v1_interface kToplevelDrag = {destroyRequest, dragAttach};
static void dragManagerGet(wl_client* client, wl_resource* r, uint32_t id, wl_resource*) {
    wl_resource* res = wl_resource_create(client, &xdg_toplevel_drag_v1_interface, 1, id);
    if (res) wl_resource_set_implementation(res, &kToplevelDrag, serverOf(r), nullptr);
}
static const struct xdg_toplevel_drag_manager_v1_interface kDragManager = {destroyRequest, dragManagerGet};

// ---- globals ----------------------------------------------------------------------

struct TcGlobal {
    TcServer* server;
    const wl_interface* iface;
    const void* impl;
};

// The resource gets the server as its user data, not the TcGlobal, which is what allows the
// handlers of these globals to call serverOf.
static void bindPlain(wl_client* client, void* data, uint32_t version, uint32_t id) {
    TcGlobal* g = (TcGlobal*)data;
    wl_resource* r = wl_resource_create(client, g->iface, (int)version, id);
    if (r) wl_resource_set_implementation(r, g->impl, g->server, nullptr);
}

static bool globalAdd(TcServer* s, const wl_interface* iface, int version, const void* impl) {
    TcGlobal* g = new TcGlobal{s, iface, impl};
    // The record is listed before wl_global_create is tried, so tcStop also frees it when that
    // call fails.
    s->globals.push_back(g);
    return wl_global_create(s->display, iface, version, g, bindPlain) != nullptr;
}

// Runs the queued calls on the server thread, from inside the event loop. Reading the eventfd
// resets its counter, so several writes may lead to a single run; this is fine because the whole
// queue is taken each time.
static int wakeRead(int fd, uint32_t, void* data) {
    TcServer* s = (TcServer*)data;
    uint64_t n;
    if (read(fd, &n, sizeof n) < 0) {
        // Spurious wake: the queue is checked below all the same.
    }
    std::vector<std::function<void(TcServer*)>*> calls;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // The queue is taken in one step and the lock released before any call runs. Other threads
        // can then queue more work while a script function is busy; such calls were announced by
        // their own write and are handled in the next round.
        calls.swap(s->calls);
    }
    for (auto* fn : calls) {
        (*fn)(s);
        // Events sent by the call are flushed before it is counted as done, so when tcRun returns
        // they have already been handed to the client's socket as far as it had room.
        wl_display_flush_clients(s->display);
        std::lock_guard<std::mutex> lock(s->mutex);
        s->callsDone++;
    }
    // Waiters are woken once for the whole batch. With callsDone at 3 and tickets 4 and 5 in the
    // queue, both calls run, the counter reaches 5, and then both callers find their condition
    // met.
    s->cv.notify_all();
    return 0;
}

// Body of the server thread: set up the globals the options ask for, report the result to tcStart,
// then serve until stop is set. After a first failure ok stays false and the remaining globalAdd
// calls are skipped. Options left off simply do not appear in the registry, so a test can see how
// the client copes without that protocol.
static void serverMain(TcServer* s, std::string socketName) {
    bool ok = wl_display_add_socket(s->display, socketName.c_str()) == 0 && wl_display_init_shm(s->display) == 0;
    const TcOptions& o = s->options;
    ok = ok && globalAdd(s, &wl_compositor_interface, 5, &kCompositor);
    if (o.subcompositor)
        ok = ok && globalAdd(s, &wl_subcompositor_interface, 1, &kSubcompositor);
    ok = ok && globalAdd(s, &xdg_wm_base_interface, 5, &kWmBase);
    if (o.viewporter)
        ok = ok && globalAdd(s, &wp_viewporter_interface, 1, &kViewporter);
    if (o.fractionalScale)
        ok = ok && globalAdd(s, &wp_fractional_scale_manager_v1_interface, 1, &kFractionalManager);
    if (o.cursorShape)
        ok = ok && globalAdd(s, &wp_cursor_shape_manager_v1_interface, 1, &kShapeManager);
    if (o.activation)
        ok = ok && globalAdd(s, &xdg_activation_v1_interface, 1, &kActivation);
    if (o.seat) {
        // Set before the loop runs, so the first client to bind the seat already gets the mask
        // from the options.
        s->capabilities = o.seatCapabilities;
        s->seatGlobal = wl_global_create(s->display, &wl_seat_interface, (int)o.seatVersion, s, seatBind);
        ok = ok && s->seatGlobal;
        ok = ok && globalAdd(s, &wl_data_device_manager_interface, 3, &kManager);
    }
    if (o.pointerConstraints) {
        ok = ok && globalAdd(s, &zwp_pointer_constraints_v1_interface, 1, &kConstraints);
        ok = ok && globalAdd(s, &zwp_relative_pointer_manager_v1_interface, 1, &kRelativeManager);
    }
    if (o.toplevelDrag)
        ok = ok && globalAdd(s, &xdg_toplevel_drag_manager_v1_interface, 1, &kDragManager);
    if (o.tablet)
        ok = ok && globalAdd(s, &zwp_tablet_manager_v2_interface, 1, &kTabletManager);
    // Added last and only if all went well, so wakeSource is still null after a failed start, and
    // tcStop checks for that.
    if (ok) s->wakeSource = wl_event_loop_add_fd(s->loop, s->wakeFd, WL_EVENT_READABLE, wakeRead, s);
    ok = ok && s->wakeSource;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        // Both flags change under the lock that tcStart waits with, so it cannot miss the
        // notification or read startOk too early.
        s->started = true;
        s->startOk = ok;
    }
    s->cv.notify_all();
    if (!ok) return;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            if (s->stop) break;
        }
        wl_display_flush_clients(s->display);
        // The 50 ms limit means the stop flag is looked at regularly even without a wake-up.
        // Flushing comes first because replies written by the previous round's handlers would
        // otherwise stay in the buffers during the wait.
        wl_event_loop_dispatch(s->loop, 50);
    }
    // The clients go with the display; their resources' destructors run
    // here, on this thread.
    wl_display_destroy_clients(s->display);
}

// Starts the server thread and returns once its globals exist, so a client may connect as soon as
// this returns true. On false nothing is left running and c needs no tcStop.
bool tcStart(TestCompositor* c, const std::string& runtimeDir, const TcOptions& options) {
    static int counter;
    c->runtimeDir = runtimeDir;
    char name[64];
    // The process id and a counter make the socket name unique among parallel test processes and
    // repeated starts: process 4242 gets "tc-4242-1" first and "tc-4242-2" next.
    snprintf(name, sizeof name, "tc-%d-%d", (int)getpid(), ++counter);
    c->socketName = name;
    // These must be set before the thread starts, because wl_display_add_socket places the socket
    // in XDG_RUNTIME_DIR. WAYLAND_DISPLAY is what a client uses to find it when it connects
    // without a name. Both change the environment of the whole process and stay set after tcStop.
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    setenv("WAYLAND_DISPLAY", name, 1);
    TcServer* s = new TcServer;
    s->options = options;
    s->display = wl_display_create();
    s->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!s->display || s->wakeFd < 0) {
        if (s->display) wl_display_destroy(s->display);
        if (s->wakeFd >= 0) close(s->wakeFd);
        delete s;
        return false;
    }
    s->loop = wl_display_get_event_loop(s->display);
    s->thread = std::thread(serverMain, s, c->socketName);
    bool ok;
    {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->cv.wait(lock, [s] { return s->started; });
        ok = s->startOk;
    }
    // Stored before the result is checked, since tcStop finds the server through c and would
    // otherwise return without joining the thread.
    c->server = s;
    if (!ok) {
        tcStop(c);
        return false;
    }
    return true;
}

// Stops the thread and frees everything. A second call does nothing, because server is null by
// then. The client's own connection should be expected to break here, as the server destroys its
// clients on the way out.
void tcStop(TestCompositor* c) {
    TcServer* s = c->server;
    if (!s) return;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->stop = true;
    }
    uint64_t one = 1;
    if (write(s->wakeFd, &one, sizeof one) < 0) {
        // The loop wakes within its own time-out anyway.
    }
    // Everything below relies on this join. The server thread has then run all resource
    // destructors, which still read the surface and tool records, so the records can be deleted
    // without a lock.
    s->thread.join();
    // The source belongs to the display's event loop and has to be removed before
    // wl_display_destroy frees that loop.
    if (s->wakeSource) wl_event_source_remove(s->wakeSource);
    for (int fd : s->heldFds) close(fd);
    for (TcSurface* t : s->surfaces) delete t;
    for (TcSurface* t : s->deadSurfaces) delete t;
    for (TcGlobal* g : s->globals) delete g;
    for (TcTool* t : s->tools) delete t;
    wl_display_destroy(s->display);
    close(s->wakeFd);
    delete s;
    c->server = nullptr;
}

// Runs fn on the server thread and returns when it has finished, so fn may safely capture the
// caller's locals by reference. Do not call it from inside such a function: the server thread
// would wait for a call that only it can run. Without a running server it returns at once and fn
// is not called.
void tcRun(TestCompositor* c, const std::function<void(TcServer*)>& fn) {
    TcServer* s = c->server;
    if (!s) return;
    std::function<void(TcServer*)> copy = fn;
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->calls.push_back(&copy);
        // Taken under the same lock as the push, so ticket numbers follow the order of the queue.
        // That is what makes callsDone >= ticket mean that this call has run.
        ticket = ++s->callsQueued;
    }
    uint64_t one = 1;
    if (write(s->wakeFd, &one, sizeof one) < 0) {
        // The loop wakes within its own time-out anyway.
    }
    std::unique_lock<std::mutex> lock(s->mutex);
    s->cv.wait(lock, [s, ticket] { return s->callsDone >= ticket; });
}

// ---- script helpers (server thread) -------------------------------------------------

const std::vector<std::string>& tcLog(TcServer* s) {
    return s->log;
}
void tcLogClear(TcServer* s) {
    s->log.clear();
}
// Null for an index out of range and also for a toplevel that has been destroyed, so a test can
// use it to check that a window is gone.
TcSurface* tcToplevel(TcServer* s, int index) {
    return index >= 0 && index < (int)s->toplevels.size() ? s->toplevels[(size_t)index] : nullptr;
}
// Counts slots, including emptied ones. After two windows were opened and one was closed it still
// gives 2, and tcToplevel shows which slot is empty.
int tcToplevelCount(TcServer* s) {
    return (int)s->toplevels.size();
}
TcSurface* tcChild(TcServer* s, TcSurface* parent) {
    // The first match in order of surface creation is returned. The check on parent is needed
    // because surfaces without a parent hold null, and a null argument would match them.
    for (TcSurface* t : s->surfaces)
        if (parent && t->parent == parent) return t;
    return nullptr;
}

void tcConfigure(TcServer* s, TcSurface* surface, int32_t width, int32_t height, const std::vector<uint32_t>& states,
                 int32_t boundsWidth, int32_t boundsHeight) {
    if (surface) sendConfigure(s, surface, width, height, states, boundsWidth, boundsHeight);
}

void tcFractionalScale(TcServer*, TcSurface* surface, uint32_t scale120) {
    if (surface && surface->fractional) wp_fractional_scale_v1_send_preferred_scale(surface->fractional, scale120);
}

// Stores the mask for later binds and tells the seats already bound. Pointers and keyboards that
// exist stay in their lists; it is up to the client to release them when a capability disappears.
void tcSeatCapabilities(TcServer* s, uint32_t capabilities) {
    s->capabilities = capabilities;
    for (wl_resource* r : s->seats) wl_seat_send_capabilities(r, capabilities);
}

// From version 5 on, clients collect pointer events until a frame closes the group, so the helpers
// call this after each event. Older clients do not know the event and must not get it.
static void pointerFrame(wl_resource* p) {
    if (wl_resource_get_version(p) >= WL_POINTER_FRAME_SINCE_VERSION) wl_pointer_send_frame(p);
}

// Event time in milliseconds from the monotonic clock: 12 s and 345678901 ns give 12345. The
// protocol's time field has 32 bits, so the value wraps after about 49.7 days, and only
// differences are meaningful.
static uint32_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint32_t)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// Makes the surface the target of the following motion, button and axis helpers. No leave is sent
// for an earlier focus, so a script calls tcPointerLeave first. The returned serial is the one the
// client should quote in set_cursor or shape requests; 0 means there was no surface.
uint32_t tcPointerEnter(TcServer* s, TcSurface* surface, double x, double y) {
    if (!surface) return 0;
    uint32_t serial = wl_display_next_serial(s->display);
    wl_client* client = wl_resource_get_client(surface->resource);
    s->pointerFocus = surface->resource;
    for (wl_resource* p : s->pointers) {
        if (wl_resource_get_client(p) != client) continue;
        // Coordinates are relative to the surface and sent as 24.8 fixed point, so 10.5 travels as
        // 2688. Only pointers of the surface's own client may get the event, since a resource
        // means nothing to another client.
        wl_pointer_send_enter(p, serial, surface->resource, wl_fixed_from_double(x), wl_fixed_from_double(y));
        pointerFrame(p);
    }
    return serial;
}

void tcPointerLeave(TcServer* s, TcSurface* surface) {
    if (!surface) return;
    uint32_t serial = wl_display_next_serial(s->display);
    wl_client* client = wl_resource_get_client(surface->resource);
    for (wl_resource* p : s->pointers) {
        if (wl_resource_get_client(p) != client) continue;
        wl_pointer_send_leave(p, serial, surface->resource);
        pointerFrame(p);
    }
    // The focus is dropped only if it is still this surface. A leave sent late, after an enter on
    // another surface, must not take the focus from that one.
    if (s->pointerFocus == surface->resource) s->pointerFocus = nullptr;
}

void tcPointerMotion(TcServer* s, double x, double y) {
    if (!s->pointerFocus) return;
    wl_client* client = wl_resource_get_client(s->pointerFocus);
    for (wl_resource* p : s->pointers) {
        if (wl_resource_get_client(p) != client) continue;
        wl_pointer_send_motion(p, nowMs(), wl_fixed_from_double(x), wl_fixed_from_double(y));
        pointerFrame(p);
    }
}

// Sends the state to the locks of all clients. Nothing is remembered, so the script decides the
// order of locked and unlocked events.
void tcPointerLockActive(TcServer* s, bool active) {
    for (wl_resource* l : s->locks) {
        if (active) zwp_locked_pointer_v1_send_locked(l);
        else zwp_locked_pointer_v1_send_unlocked(l);
    }
}

// Goes to each relative pointer without regard to focus, because a locked pointer does not move
// over surfaces. The accelerated and unaccelerated deltas are the same, so a test gets equal
// numbers whichever pair the client reads.
void tcRelativeMotion(TcServer* s, double dx, double dy) {
    for (wl_resource* r : s->relatives)
        zwp_relative_pointer_v1_send_relative_motion(r, 0, nowMs(), wl_fixed_from_double(dx),
                                                     wl_fixed_from_double(dy), wl_fixed_from_double(dx),
                                                     wl_fixed_from_double(dy));
}

// Returns the serial that the client should pass on in move, resize, menu or drag requests, so the
// test can look for it in the log. Without a focused surface nothing is sent and the result is 0.
uint32_t tcPointerButton(TcServer* s, uint32_t button, bool pressed) {
    if (!s->pointerFocus) return 0;
    uint32_t serial = wl_display_next_serial(s->display);
    wl_client* client = wl_resource_get_client(s->pointerFocus);
    for (wl_resource* p : s->pointers) {
        if (wl_resource_get_client(p) != client) continue;
        wl_pointer_send_button(p, serial, nowMs(), button,
                               pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        pointerFrame(p);
    }
    return serial;
}

// Held keys are those already down when the focus arrives; the client is told of them in the enter
// event instead of as new presses. The array is released after sending because libwayland has
// copied its content by then.
uint32_t tcKeyboardEnter(TcServer* s, TcSurface* surface, const std::vector<uint32_t>& held) {
    if (!surface) return 0;
    uint32_t serial = wl_display_next_serial(s->display);
    wl_client* client = wl_resource_get_client(surface->resource);
    wl_array keys;
    wl_array_init(&keys);
    for (uint32_t code : held) {
        uint32_t* slot = (uint32_t*)wl_array_add(&keys, sizeof code);
        if (slot) *slot = code;
    }
    for (wl_resource* k : s->keyboards)
        if (wl_resource_get_client(k) == client) wl_keyboard_send_enter(k, serial, surface->resource, &keys);
    wl_array_release(&keys);
    return serial;
}

// Introduces a new data offer on one device. Id 0 lets the server choose the object id. The
// data_offer event has to come first, because the MIME type events are sent on an object the
// client learns of only through it. Source actions, copy and move, follow only from version 3 on.
static wl_resource* offerSend(TcServer* s, wl_resource* device, const std::vector<std::string>& types) {
    wl_resource* offer = wl_resource_create(wl_resource_get_client(device), &wl_data_offer_interface,
                                            wl_resource_get_version(device), 0);
    if (!offer) return nullptr;
    wl_resource_set_implementation(offer, &kOffer, s, offerFree);
    wl_data_device_send_data_offer(device, offer);
    for (const std::string& t : types) wl_data_offer_send_offer(offer, t.c_str());
    if (wl_resource_get_version(offer) >= WL_DATA_OFFER_SOURCE_ACTIONS_SINCE_VERSION)
        wl_data_offer_send_source_actions(offer, WL_DATA_DEVICE_MANAGER_DND_ACTION_COPY |
                                                     WL_DATA_DEVICE_MANAGER_DND_ACTION_MOVE);
    return offer;
}

void tcSelectionOffer(TcServer* s, const std::vector<std::string>& types) {
    // Each data device gets an offer object of its own, since a resource belongs to one client.
    // Keyboard focus is not looked at, so the script chooses when a client sees the selection.
    for (wl_resource* d : s->dataDevices) {
        wl_resource* offer = offerSend(s, d, types);
        if (offer) wl_data_device_send_selection(d, offer);
    }
}

int tcDragStarted(TcServer* s) {
    return s->dragStarted;
}

// Starts a drag over the surface, on the first data device of that surface's client, and then
// returns. A client with several devices gets the events on that one only, and dragDevice finds
// the same one for the later steps. The offer is announced before the enter event that refers to
// it.
void tcDragEnter(TcServer* s, TcSurface* surface, double x, double y, const std::vector<std::string>& types) {
    if (!surface) return;
    wl_client* client = wl_resource_get_client(surface->resource);
    for (wl_resource* d : s->dataDevices) {
        if (wl_resource_get_client(d) != client) continue;
        wl_resource* offer = offerSend(s, d, types);
        if (!offer) continue;
        s->dragOffer = offer;
        s->dragFocus = surface->resource;
        wl_data_device_send_enter(d, wl_display_next_serial(s->display), surface->resource, wl_fixed_from_double(x),
                                  wl_fixed_from_double(y), offer);
        // The script always picks the move action, whatever the client asks for in set_actions,
        // which is only logged.
        if (wl_resource_get_version(offer) >= WL_DATA_OFFER_ACTION_SINCE_VERSION)
            wl_data_offer_send_action(offer, WL_DATA_DEVICE_MANAGER_DND_ACTION_MOVE);
        return;
    }
}

static wl_resource* dragDevice(TcServer* s) {
    if (!s->dragFocus) return nullptr;
    for (wl_resource* d : s->dataDevices)
        if (wl_resource_get_client(d) == wl_resource_get_client(s->dragFocus)) return d;
    return nullptr;
}

void tcDragMotion(TcServer* s, double x, double y) {
    wl_resource* d = dragDevice(s);
    if (d) wl_data_device_send_motion(d, nowMs(), wl_fixed_from_double(x), wl_fixed_from_double(y));
}

// The focus is cleared even if no device was found, so motion and drop afterwards do nothing until
// the next tcDragEnter.
void tcDragLeave(TcServer* s) {
    wl_resource* d = dragDevice(s);
    if (d) wl_data_device_send_leave(d);
    s->dragFocus = nullptr;
}

// Keeps dragFocus, so a tcDragLeave after the drop still reaches the same device.
void tcDragDrop(TcServer* s) {
    wl_resource* d = dragDevice(s);
    if (d) wl_data_device_send_drop(d);
}

// Plays the end of a drag as the source's client sees it: dnd_drop_performed if the drop happened,
// cancelled otherwise. The first exists only from version 3 on, so an older source hears nothing.
// Does nothing if the source was null or has been destroyed.
void tcDragSourceEnd(TcServer* s, bool performed) {
    if (!s->dragSource) return;
    if (performed) {
        if (wl_resource_get_version(s->dragSource) >= WL_DATA_SOURCE_DND_DROP_PERFORMED_SINCE_VERSION)
            wl_data_source_send_dnd_drop_performed(s->dragSource);
    } else {
        wl_data_source_send_cancelled(s->dragSource);
    }
}

void tcPointerAxis(TcServer* s, uint32_t axis, double value) {
    if (!s->pointerFocus) return;
    wl_client* client = wl_resource_get_client(s->pointerFocus);
    for (wl_resource* p : s->pointers) {
        if (wl_resource_get_client(p) != client) continue;
        // The axis source belongs to the same frame as the axis event, so it is sent before the
        // closing frame. It always reports a wheel, which clients may treat differently from a
        // touchpad.
        if (wl_resource_get_version(p) >= WL_POINTER_AXIS_SOURCE_SINCE_VERSION)
            wl_pointer_send_axis_source(p, WL_POINTER_AXIS_SOURCE_WHEEL);
        wl_pointer_send_axis(p, nowMs(), axis, wl_fixed_from_double(value));
        pointerFrame(p);
    }
}

// Reports the version of the pointer created last, or 0 if there is none, so a test can check what
// the client agreed on with the seat.
int tcPointerVersion(TcServer* s) {
    return s->pointers.empty() ? 0 : wl_resource_get_version(s->pointers.back());
}

// ---- tablets (server thread) ------------------------------------------------------

void tcTabletAdd(TcServer* s, const char* name) {
    for (wl_resource* seat : s->tabletSeats) {
        wl_client* client = wl_resource_get_client(seat);
        int version = wl_resource_get_version(seat);
        wl_resource* tablet = wl_resource_create(client, &zwp_tablet_v2_interface, version, 0);
        if (tablet) {
            wl_resource_set_implementation(tablet, &kTablet, s, tabletFree);
            s->tablets.push_back(tablet);
            zwp_tablet_seat_v2_send_tablet_added(seat, tablet);
            zwp_tablet_v2_send_name(tablet, name);
            zwp_tablet_v2_send_id(tablet, 0x56a, 0x357);
            zwp_tablet_v2_send_done(tablet);
        }
        wl_resource* pad = wl_resource_create(client, &zwp_tablet_pad_v2_interface, version, 0);
        if (pad) {
            wl_resource_set_implementation(pad, &kPad, s, padFree);
            s->pads.push_back(pad);
            zwp_tablet_seat_v2_send_pad_added(seat, pad);
            // The group has to be announced and finished before the pad's own done event, as it is
            // part of the pad's description. Groups are not listed anywhere; their destruction
            // shows only in the log.
            wl_resource* group = wl_resource_create(client, &zwp_tablet_pad_group_v2_interface, version, 0);
            if (group) {
                wl_resource_set_implementation(group, &kPadGroup, s, padGroupFree);
                zwp_tablet_pad_v2_send_group(pad, group);
                zwp_tablet_pad_group_v2_send_modes(group, 1);
                zwp_tablet_pad_group_v2_send_done(group);
            }
            zwp_tablet_pad_v2_send_buttons(pad, 4);
            zwp_tablet_pad_v2_send_done(pad);
        }
    }
}

// Only tells the client that the devices are gone. The lists shrink later, when the client's
// destroy requests reach tabletFree and padFree, so a test can look for their log lines as proof
// of a proper clean-up.
void tcTabletRemoveAll(TcServer* s) {
    for (wl_resource* r : s->tablets) zwp_tablet_v2_send_removed(r);
    for (wl_resource* r : s->pads) zwp_tablet_pad_v2_send_removed(r);
}

int tcTabletSeatCount(TcServer* s) {
    return (int)s->tabletSeats.size();
}

// Creates a tool on the first tablet seat and returns its index for the other tool helpers, or -1
// if there is no seat or the resource could not be made. Tilt is always announced; pressure is
// optional so that a test can cover tools without it.
int tcToolAdd(TcServer* s, uint32_t type, bool pressure) {
    if (s->tabletSeats.empty()) return -1;
    wl_resource* seat = s->tabletSeats[0];
    wl_resource* res = wl_resource_create(wl_resource_get_client(seat), &zwp_tablet_tool_v2_interface,
                                          wl_resource_get_version(seat), 0);
    if (!res) return -1;
    TcTool* t = new TcTool{s, res, nullptr};
    wl_resource_set_implementation(res, &kTool, t, toolFree);
    s->tools.push_back(t);
    zwp_tablet_seat_v2_send_tool_added(seat, res);
    zwp_tablet_tool_v2_send_type(res, type);
    // The number of records, this one included, gives each tool its own hardware serial: the first
    // tool has serial 1 and index 0. Records are not removed before tcStop, so neither is used
    // twice.
    zwp_tablet_tool_v2_send_hardware_serial(res, 0, (uint32_t)s->tools.size());
    zwp_tablet_tool_v2_send_capability(res, ZWP_TABLET_TOOL_V2_CAPABILITY_TILT);
    if (pressure) zwp_tablet_tool_v2_send_capability(res, ZWP_TABLET_TOOL_V2_CAPABILITY_PRESSURE);
    zwp_tablet_tool_v2_send_done(res);
    return (int)s->tools.size() - 1;
}

// Gate for the tool helpers: null for a bad index and for a tool whose object the client has
// destroyed. The helpers then skip the event instead of sending to a freed resource.
static TcTool* toolAt(TcServer* s, int index) {
    if (index < 0 || index >= (int)s->tools.size()) return nullptr;
    TcTool* t = s->tools[(size_t)index];
    return t->resource ? t : nullptr;
}

uint32_t tcToolProximityIn(TcServer* s, int tool, TcSurface* surface) {
    TcTool* t = toolAt(s, tool);
    if (!t || !surface || !surface->resource) return 0;
    wl_client* client = wl_resource_get_client(t->resource);
    // proximity_in must name a tablet, and it has to be one that belongs to the tool's client. If
    // there are several, the last one added is used. Without any tablet nothing is sent and the
    // result is 0, so tcTabletAdd has to come before this.
    wl_resource* tablet = nullptr;
    for (wl_resource* r : s->tablets)
        if (wl_resource_get_client(r) == client) tablet = r;
    if (!tablet) return 0;
    uint32_t serial = wl_display_next_serial(s->display);
    t->focus = surface->resource;
    zwp_tablet_tool_v2_send_proximity_in(t->resource, serial, tablet, surface->resource);
    return serial;
}

// Like the other tool events this sends no frame. Clients act on tool events when the frame
// arrives, so a script groups what belongs together and then calls tcToolFrame.
void tcToolProximityOut(TcServer* s, int tool) {
    TcTool* t = toolAt(s, tool);
    if (!t) return;
    zwp_tablet_tool_v2_send_proximity_out(t->resource);
    t->focus = nullptr;
}

void tcToolMotion(TcServer* s, int tool, double x, double y) {
    if (TcTool* t = toolAt(s, tool))
        zwp_tablet_tool_v2_send_motion(t->resource, wl_fixed_from_double(x), wl_fixed_from_double(y));
}

// The raw value goes out unchanged. The protocol's range is 0 to 65535, so 32768 stands for about
// half pressure.
void tcToolPressure(TcServer* s, int tool, uint32_t raw) {
    if (TcTool* t = toolAt(s, tool)) zwp_tablet_tool_v2_send_pressure(t->resource, raw);
}

void tcToolTilt(TcServer* s, int tool, double x, double y) {
    if (TcTool* t = toolAt(s, tool))
        zwp_tablet_tool_v2_send_tilt(t->resource, wl_fixed_from_double(x), wl_fixed_from_double(y));
}

// Gives the serial the client should quote when it starts a move or resize with the pen, or 0 if
// the tool is gone.
uint32_t tcToolDown(TcServer* s, int tool) {
    TcTool* t = toolAt(s, tool);
    if (!t) return 0;
    uint32_t serial = wl_display_next_serial(s->display);
    zwp_tablet_tool_v2_send_down(t->resource, serial);
    return serial;
}

void tcToolUp(TcServer* s, int tool) {
    if (TcTool* t = toolAt(s, tool)) zwp_tablet_tool_v2_send_up(t->resource);
}

uint32_t tcToolButton(TcServer* s, int tool, uint32_t button, bool pressed) {
    TcTool* t = toolAt(s, tool);
    if (!t) return 0;
    uint32_t serial = wl_display_next_serial(s->display);
    zwp_tablet_tool_v2_send_button(t->resource, serial, button,
                                   pressed ? ZWP_TABLET_TOOL_V2_BUTTON_STATE_PRESSED
                                           : ZWP_TABLET_TOOL_V2_BUTTON_STATE_RELEASED);
    return serial;
}

// Closes the group of tool events sent since the last frame. It is a separate call so that a test
// can put, say, motion, pressure and down into one frame.
void tcToolFrame(TcServer* s, int tool) {
    if (TcTool* t = toolAt(s, tool)) zwp_tablet_tool_v2_send_frame(t->resource, nowMs());
}

// Sends only the announcement. The record stays alive until the client destroys its object, and a
// test can wait for that with tcToolAlive.
void tcToolRemoved(TcServer* s, int tool) {
    if (TcTool* t = toolAt(s, tool)) zwp_tablet_tool_v2_send_removed(t->resource);
}

// Gives 1 until the client has destroyed the tool object, then 0. An index that was never given
// out also gives 0.
int tcToolAlive(TcServer* s, int tool) {
    return toolAt(s, tool) ? 1 : 0;
}
