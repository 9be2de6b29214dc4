// Wayland windows: creation, lifetime, the configure handshake, sizes and
// scale, and popups.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/platform_wayland_internal.h"

namespace {

// Limits the wait for a first configure, so a compositor that answers but never configures can't
// hold up creation for good.
constexpr int kConfigureRoundTrips = 20;
// A size change within 250 ms of the previous one is logged at trace level, so dragging an edge
// does not flood the log.
constexpr uint64_t kFbLogQuietNs = 250000001ull;

// Guards divisions: a zero, tiny or negative scale counts as 1.
float usableScale(float scale) { return scale < 0.01f ? 1.0f : scale; }

// Logical height by which the content sits below the top of the window. Popups need it, as their
// positions are counted from that top.
int barHeight(WaylandWindow* w) { return (w->barOn && !w->fullscreen) ? PLATFORM_TITLE_BAR_HEIGHT : 0; }

void pushRedraw(WaylandWindow* w) {
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_REDRAW;
    windowPush(w, &e);
}

// Takes the highest rate among the outputs the window is on: 144 for one spanning 60 and 144 Hz.
// When none of them has told a rate the session's is used, and if that is unknown too the old
// value stays.
void refreshFromOutputs(WaylandWindow* w) {
    PlatformSession* s = w->pub.session;
    int best = 0;
    for (int i = 0; i < w->outputCount; i++)
        for (WlOutput* o = s->outputs; o; o = o->next)
            if (o->output == w->outputs[i] && o->refresh > best) best = o->refresh;
    if (best <= 0) best = s->refresh;
    if (best > 0) w->pub.refreshRate = best;
}

void surfaceEnter(void* data, wl_surface*, wl_output* output) {
    WaylandWindow* w = (WaylandWindow*)data;
    bootTraceMark("ev:enter");
    bool known = false;
    for (int i = 0; i < w->outputCount; i++)
        if (w->outputs[i] == output) known = true;
    // An output entered twice is listed once, and one that finds the list full is ignored.
    if (!known && w->outputCount < WL_WINDOW_OUTPUTS) w->outputs[w->outputCount++] = output;
    refreshFromOutputs(w);
}

void surfaceLeave(void* data, wl_surface*, wl_output* output) {
    WaylandWindow* w = (WaylandWindow*)data;
    for (int i = 0; i < w->outputCount; i++)
        if (w->outputs[i] == output) {
            // The last entry moves into the gap; when the leaving output is itself last, this
            // copies it onto itself and the count drops it.
            w->outputs[i] = w->outputs[w->outputCount - 1];
            w->outputCount--;
            break;
        }
    refreshFromOutputs(w);
}

#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
void surfacePreferredScale(void* data, wl_surface*, int32_t factor) {
    WaylandWindow* w = (WaylandWindow*)data;
    if (w->fractional) return;
    windowApplyScale120(w, factor <= 0 ? 120 : 120 * factor);
}
void surfacePreferredTransform(void*, wl_surface*, uint32_t) {}
#endif

void fractionalPreferred(void* data, wp_fractional_scale_v1*, uint32_t scale) {
    bootTraceMark("ev:frac");
    windowApplyScale120((WaylandWindow*)data, (int)scale);
}

// Sends the minimum size in logical units, rounded up so the content does not fall below the
// pixels asked for: 401 pixels at scale 2 give 200.5 plus 0.99, so 201. It has to run again
// whenever the scale, the title bar or fullscreen changes.
void applyMinSize(WaylandWindow* w) {
    if (!w->toplevel || !windowLive(w)) return;
    float scale = usableScale(w->pub.scale);
    int mw = (int)floorf((float)w->pub.minWidth / scale + 0.99f);
    int mh = (int)floorf((float)w->pub.minHeight / scale + 0.99f);
    // The compositor's limit covers the whole window, so the bar is added to the content's
    // minimum.
    if (w->barOn && !w->fullscreen) mh += PLATFORM_TITLE_BAR_HEIGHT;
    if (mw < 0) mw = 0;
    if (mh < 0) mh = 0;
    xdg_toplevel_set_min_size(w->toplevel, mw, mh);
    // Zero means no maximum.
    xdg_toplevel_set_max_size(w->toplevel, 0, 0);
}

// Only records the new state; the xdg_surface configure that closes the group applies it in
// xdgSurfaceConfigure.
void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array* states) {
    WaylandWindow* w = (WaylandWindow*)data;
    bootTraceMark("ev:toplevel");
    // A configure carries the complete set of states, so one that is missing from the array has
    // ended.
    w->maximized = w->fullscreen = w->activated = 0;
    int suspended = 0;
    size_t count = states->size / sizeof(uint32_t);
    for (size_t i = 0; i < count; i++) {
        const uint32_t* state = (const uint32_t*)states->data + i;
        if (*state == 1) w->maximized = 1;
        else if (*state == 2) w->fullscreen = 1;
        else if (*state == 4) w->activated = 1;
        else if (*state == 9) suspended = 1;
    }
    w->pendingW = width;
    w->pendingH = height;
    // The compositor counts the title bar in, while the stored sizes are for the content alone. A
    // height under 38 becomes 1, not zero or less, because zero would read as free choice. This
    // relies on the fullscreen flag set just above.
    if (height > 0 && w->barOn && !w->fullscreen) w->pendingH = height < 38 ? 1 : height - PLATFORM_TITLE_BAR_HEIGHT;
    LOGF(LOG_TRACE, "DBG toplevel_configure: %dx%d states=%zu", width, height, count);
    if (suspended != w->pub.suspended) {
        w->pub.suspended = suspended;
        LOGF(LOG_INFO, "wayland: surface %s", suspended ? "suspended" : "resumed");
    }
}

void toplevelClose(void* data, xdg_toplevel*) { windowRequestClose((WaylandWindow*)data); }

void toplevelBounds(void* data, xdg_toplevel*, int32_t width, int32_t height) {
    WaylandWindow* w = (WaylandWindow*)data;
    w->boundsW = width;
    w->boundsH = height;
}

void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}

const xdg_toplevel_listener kToplevelListener = {toplevelConfigure, toplevelClose,
#ifdef XDG_TOPLEVEL_CONFIGURE_BOUNDS_SINCE_VERSION
                                                 toplevelBounds,
#endif
#ifdef XDG_TOPLEVEL_WM_CAPABILITIES_SINCE_VERSION
                                                 toplevelCapabilities,
#endif
};

// The smallest output's size in logical units (its current mode over its
// scale): where a compositor tells no bounds, the room a first window may
// need to fit on. 0 when no output has told its mode.
static bool outputRoom(PlatformSession* s, int* width, int* height) {
    *width = *height = 0;
    for (WlOutput* o = s ? s->outputs : nullptr; o; o = o->next) {
        if (o->modeWidth <= 0 || o->modeHeight <= 0) continue;
        // An output that has not told its scale counts as 1, so 3840x2160 stays as it is, while
        // scale 2 makes it 1920x1080.
        int f = o->scale > 0 ? o->scale : 1;
        int ow = o->modeWidth / f, oh = o->modeHeight / f;
        // The area is compared in 64 bits, so large modes can't overflow.
        if (*width == 0 || (int64_t)ow * oh < (int64_t)*width * *height) {
            *width = ow;
            *height = oh;
        }
    }
    return *width > 0 && *height > 0;
}

// Applies a whole configure group. It acknowledges the serial, may shrink a first size of our own
// choosing, takes over the compositor's size if there is one, and lets windowApplyLogicalSize work
// out pixels and events. The redraw at the end comes even when the size is the same, since the
// compositor waits for a new frame.
void xdgSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    WaylandWindow* w = (WaylandWindow*)data;
    bootTraceMark("ev:configure");
    // The acknowledgement has to come before the commit that answers this configure.
    xdg_surface_ack_configure(surface, serial);
    w->pub.configured = 1;
    // The compositor's bounds keep a first window well below full screen;
    // without them the output itself is the limit, so that the window at
    // least fits on it.
    int roomW = w->boundsW, roomH = w->boundsH, share = 70;
    if (!w->firstSizeDone && (roomW <= 0 || roomH <= 0)) {
        outputRoom(w->pub.session, &roomW, &roomH);
        share = 100;
    }
    // Runs once, and only for a parentless window whose width the compositor left open. If no room
    // is known yet, firstSizeDone stays 0 and a later configure tries again.
    if (!w->firstSizeDone && !w->hasParent && !w->isPopup && w->pendingW <= 0 && roomW > 0 && roomH > 0) {
        w->firstSizeDone = 1;
        int maxW = roomW * share / 100;
        int maxH = roomH * share / 100;
        if (w->barOn && !w->fullscreen) maxH -= PLATFORM_TITLE_BAR_HEIGHT;
        // A bar taller than the allowed height leaves maxH at zero or less, and the size is then
        // left alone.
        if (maxW >= 1 && maxH > 0 && (w->reqLogicalW > maxW || w->reqLogicalH > maxH)) {
            // The smaller ratio keeps the proportions. With bounds of 2000x1000 and no bar the
            // limit is 1400x700; a request of 1600x1400 gives ratios 0.875 and 0.5, so it becomes
            // 800x700.
            float f = fminf((float)maxW / (float)w->reqLogicalW, (float)maxH / (float)w->reqLogicalH);
            int nw = (int)(f * (float)w->reqLogicalW), nh = (int)(f * (float)w->reqLogicalH);
            if (share < 100)
                LOGF(LOG_INFO,
                     "wayland: first window size %dx%d lowered to %dx%d to stay below the compositor's own full "
                     "screen size (work area %dx%d)",
                     w->reqLogicalW, w->reqLogicalH, nw, nh, roomW, roomH);
            else
                LOGF(LOG_INFO, "wayland: first window size %dx%d lowered to %dx%d to fit the output (%dx%d)",
                     w->reqLogicalW, w->reqLogicalH, nw, nh, roomW, roomH);
            w->reqLogicalW = w->logicalW = nw;
            w->reqLogicalH = w->logicalH = nh;
            w->reqW = wlRound(nw * w->pub.scale);
            w->reqH = wlRound(nh * w->pub.scale);
        }
    }
    // Both sides have to be given; with one of them zero the request made by the program stands.
    if (w->pendingW > 0 && w->pendingH > 0) {
        w->sizeFromCompositor = 1;
        applyMinSize(w);
        // A size equal to the one wanted leaves sizeRequested set, so the program's request keeps
        // ruling on later scale changes. A different size ends that, and from then on the logical
        // size is what is kept.
        if (w->pendingW != w->reqLogicalW || w->pendingH != w->reqLogicalH) {
            w->sizeRequested = 0;
            w->reqLogicalW = w->pendingW;
            w->reqLogicalH = w->pendingH;
            w->reqW = wlRound(w->pendingW * w->pub.scale);
            w->reqH = wlRound(w->pendingH * w->pub.scale);
        }
    }
    // Must run before the pending size is cleared, since it reads it.
    windowApplyLogicalSize(&w->pub);
    w->pendingW = w->pendingH = 0;
    pushRedraw(w);
}

// Layer counterpart of toplevelConfigure and xdgSurfaceConfigure in one, as layer surfaces get
// size and serial together. A zero on either axis falls back to the size we asked for.
void layerConfigure(void* data, zwlr_layer_surface_v1* surface, uint32_t serial, uint32_t width, uint32_t height) {
    WaylandWindow* w = (WaylandWindow*)data;
    zwlr_layer_surface_v1_ack_configure(surface, serial);
    w->pendingW = width ? (int)width : w->reqLogicalW;
    w->pendingH = height ? (int)height : w->reqLogicalH;
    w->pub.configured = 1;
    w->sizeFromCompositor = 1;
    windowApplyLogicalSize(&w->pub);
    w->pendingW = w->pendingH = 0;
    pushRedraw(w);
}

void layerClosed(void* data, zwlr_layer_surface_v1*) { windowRequestClose((WaylandWindow*)data); }

const zwlr_layer_surface_v1_listener kLayerListener = {layerConfigure, layerClosed};

// The compositor has granted a token: it is spent on the waiting surface, if that still exists,
// and then destroyed, as a token object serves one request.
void activationDone(void* data, xdg_activation_token_v1* token, const char* text) {
    PlatformSession* s = (PlatformSession*)data;
    // windowDestroy clears activationSurface, so a window closed in the meantime is not activated.
    if (s->activationSurface && s->activation) xdg_activation_v1_activate(s->activation, text, s->activationSurface);
    xdg_activation_token_v1_destroy(token);
    if (s->activationToken == token) s->activationToken = nullptr;
    s->activationSurface = nullptr;
}

const xdg_activation_token_v1_listener kActivationListener = {activationDone};

bool g_placementLogged = false;

}  // namespace

const struct wl_surface_listener kSurfaceListener = {surfaceEnter, surfaceLeave,
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
                                                     surfacePreferredScale, surfacePreferredTransform,
#endif
};
const struct xdg_surface_listener kXdgSurfaceListener = {xdgSurfaceConfigure};
const struct wp_fractional_scale_v1_listener kFractionalListener = {fractionalPreferred};

// Several calls can end up here repeatedly; the flag keeps it to one line per run.
void windowLogPlacementUnsupported() {
    if (g_placementLogged) return;
    g_placementLogged = true;
    LOGF(LOG_INFO, "wayland: absolute window placement unsupported; requested positions are ignored by the compositor");
}

// Creation and lifetime ------------------------------------------------------

static void windowFreeRecord(WaylandWindow* w) { delete w; }

// Common path of the windowCreate calls except popups and embedding. It takes a session reference,
// builds the surface and its role, links the record, commits without a buffer to ask for a
// configure, and waits for the answer. Null comes back when the description, session, memory or
// role is missing, or when a layer surface gets no configure.
PlatformWindow* createWindowImpl(const WindowDesc* desc) {
    if (!desc) return nullptr;
    bootTraceMark("win:enter");
    PlatformSession* s;
    WaylandWindow* parent = wlWin(desc->parent);
    if (parent) {
        s = parent->pub.session;
        if (!s || s->dead) return nullptr;
        // Stands in for the reference sessionAcquire gives a parentless window, so both branches
        // owe exactly one release from here on.
        s->refs++;
    } else {
        bootTraceMark("sess:enter");
        s = sessionAcquire();
        if (!s) return nullptr;
    }
    // A best guess, as the true scale is only told once the surface exists; windowApplyScale120
    // corrects the sizes when it arrives.
    float scale = usableScale(parent ? parent->pub.scale : s->scale);
    int width = desc->width, height = desc->height;
    // From here on width and height are pixels. 800 logical at scale 1.5 becomes 1200 and is
    // divided back to 800 below.
    if (desc->sizeInLogicalUnits) {
        width = wlRound(width * scale);
        height = wlRound(height * scale);
    }
    // The parentheses zero the whole record, which fail and windowDestroy rely on when they test
    // pointers for null.
    WaylandWindow* w = new (std::nothrow) WaylandWindow();
    if (!w) {
        sessionRelease(s);
        return nullptr;
    }
    w->pub.session = s;
    w->pub.shown = 1;
    w->pub.scale = scale;
    w->scale120 = wlRound(scale * 120);
    w->pub.refreshRate = s->refresh < 1 ? 60 : s->refresh;
    w->sizeRequested = 1;
    w->requestLogical = desc->sizeInLogicalUnits ? 1 : 0;
    w->reqW = width < 1 ? 1 : width;
    w->reqH = height < 1 ? 1 : height;
    w->logicalW = w->reqLogicalW = wlRound(w->reqW / scale);
    w->logicalH = w->reqLogicalH = wlRound(w->reqH / scale);
    w->pub.width = w->logicalW;
    w->pub.height = w->logicalH;
    w->soft.onScreen = -1;
    w->pub.nativeDisplay = s->display;

    // Undoes a creation that breaks off before the window is linked. Role objects go before the
    // surface they sit on, and the single reference held so far is returned.
    auto fail = [&]() -> PlatformWindow* {
        if (w->layerSurface) zwlr_layer_surface_v1_destroy(w->layerSurface);
        if (w->toplevel) xdg_toplevel_destroy(w->toplevel);
        if (w->xdgSurface) xdg_surface_destroy(w->xdgSurface);
        if (w->viewport) wp_viewport_destroy(w->viewport);
        if (w->surface) wl_surface_destroy(w->surface);
        windowFreeRecord(w);
        sessionRelease(s);
        return nullptr;
    };

    w->surface = wl_compositor_create_surface(s->compositor);
    if (!w->surface) {
        LOGF(LOG_ERROR, "wayland: surface creation failed");
        return fail();
    }
    wl_surface_add_listener(w->surface, &kSurfaceListener, w);
    w->pub.nativeSurface = w->surface;
    // The viewport shrinks a pixel-sized buffer to the logical size, which whole-number buffer
    // scales can't do for 1.25 or 1.5.
    if (s->viewporter) {
        w->viewport = wp_viewporter_get_viewport(s->viewporter, w->surface);
        if (!w->viewport) LOGF(LOG_WARN, "wayland: viewport creation failed, fractional scale will misframe");
    }
    if (desc->layer) {
        w->layer = 1;
        if (!s->layerShell) {
            LOGF(LOG_ERROR, "wayland: the compositor does not offer zwlr_layer_shell_v1");
            return fail();
        }
        wl_output* output = nullptr;
        if (desc->outputName && desc->outputName[0]) {
            // A name that matches nothing leaves output null, which lets the compositor pick.
            for (WlOutput* o = s->outputs; o; o = o->next)
                if (!strcmp(o->name, desc->outputName)) output = o->output;
            if (!output)
                LOGF(LOG_WARN, "wayland: output %s is not present, the compositor chooses the layer output",
                     desc->outputName);
        }
        const char* ns = desc->title && desc->title[0] ? desc->title : "talvo-overlay";
        w->layerSurface = zwlr_layer_shell_v1_get_layer_surface(s->layerShell, w->surface, output, 3, ns);
        if (!w->layerSurface) {
            LOGF(LOG_ERROR, "wayland: layer surface creation failed");
            return fail();
        }
        zwlr_layer_surface_v1_add_listener(w->layerSurface, &kLayerListener, w);
        // The caller's bits are ordered differently from the protocol's: 1, 2, 4 and 8 become 4,
        // 8, 1 and 2. So 6, which is 2 and 4, turns into 8 and 1, together 9.
        uint32_t anchor = 0;
        if (desc->anchor & 1) anchor |= 4;
        if (desc->anchor & 2) anchor |= 8;
        if (desc->anchor & 4) anchor |= 1;
        if (desc->anchor & 8) anchor |= 2;
        zwlr_layer_surface_v1_set_anchor(w->layerSurface, anchor);
        zwlr_layer_surface_v1_set_size(w->layerSurface, (uint32_t)w->logicalW, (uint32_t)w->logicalH);
        zwlr_layer_surface_v1_set_exclusive_zone(w->layerSurface, 0);
        zwlr_layer_surface_v1_set_keyboard_interactivity(w->layerSurface, 0);
        // A region with nothing added to it is empty, so clicks and touches pass through to
        // whatever lies below. The surface keeps its own copy, and the region can go at once.
        if (wl_region* region = wl_compositor_create_region(s->compositor)) {
            wl_surface_set_input_region(w->surface, region);
            wl_region_destroy(region);
        }
        snprintf(w->title, sizeof w->title, "%s", desc->title ? desc->title : "");
    } else {
        w->createdNs = clockNowNs();
        w->xdgSurface = xdg_wm_base_get_xdg_surface(s->wmBase, w->surface);
        if (!w->xdgSurface) {
            LOGF(LOG_ERROR, "wayland: xdg surface creation failed");
            return fail();
        }
        xdg_surface_add_listener(w->xdgSurface, &kXdgSurfaceListener, w);
        w->toplevel = xdg_surface_get_toplevel(w->xdgSurface);
        if (!w->toplevel) return fail();
        xdg_toplevel_add_listener(w->toplevel, &kToplevelListener, w);
        const char* title = desc->title && desc->title[0] ? desc->title : "talvo";
        xdg_toplevel_set_title(w->toplevel, title);
        char appId[128];
        exeName(appId, sizeof appId);
        xdg_toplevel_set_app_id(w->toplevel, appId);
        // A parent without a toplevel, such as a layer window, lends its session and scale but is
        // not recorded as parent.
        if (parent && parent->toplevel) {
            xdg_toplevel_set_parent(w->toplevel, parent->toplevel);
            w->hasParent = 1;
            w->pub.parent = &parent->pub;
        }
        snprintf(w->title, sizeof w->title, "%s", title);
        WaylandWindow* focus = s->keyboardFocus;
        // Asks for the new window to be brought to the front. The compositor is shown the last
        // input serial and the surface with keyboard focus; without both there is nothing to
        // justify the request.
        if (s->activation && s->seat && s->lastInputSerial && focus && focus->surface) {
            // A token still on its way belongs to an earlier window; destroying it also ends its
            // callback, so it can't activate the surface set below.
            if (s->activationToken) xdg_activation_token_v1_destroy(s->activationToken);
            s->activationToken = xdg_activation_v1_get_activation_token(s->activation);
            if (s->activationToken) {
                s->activationSurface = w->surface;
                xdg_activation_token_v1_add_listener(s->activationToken, &kActivationListener, s);
                xdg_activation_token_v1_set_serial(s->activationToken, s->lastInputSerial, s->seat);
                xdg_activation_token_v1_set_surface(s->activationToken, focus->surface);
                xdg_activation_token_v1_commit(s->activationToken);
            }
        }
    }
    if (s->fractionalManager) {
        w->fractional = wp_fractional_scale_manager_v1_get_fractional_scale(s->fractionalManager, w->surface);
        if (w->fractional) wp_fractional_scale_v1_add_listener(w->fractional, &kFractionalListener, w);
    }
    // Utility windows get neither a drawn bar nor a decoration request. For the others TLV_CSD
    // forces our own bar, which is also used when the compositor has no decoration manager.
    if (w->toplevel && !desc->utility) {
        if (getenv("TLV_CSD") || !s->decorationManager) {
            csdSetup(w);
        } else {
            w->decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(s->decorationManager, w->toplevel);
            if (w->decoration) decorationListen(w);
        }
    }
    // Linked before the first round trip, because events arriving during it look windows up in
    // this list.
    w->next = s->windows;
    s->windows = w;
    // Second reference, held for the place in the list. From here on cleanup goes through
    // windowDestroy, which releases two, and no longer through fail.
    s->refs++;
    applyMinSize(w);
    // The first commit has no buffer: a role surface may draw only after it has been configured.
    wl_surface_commit(w->surface);
    bootTraceMark("win:commit");
    // A round trip dispatches events, so the configure listeners run inside this loop and set
    // configured. A failed one means the connection is gone.
    for (int i = 0; i < kConfigureRoundTrips && !w->pub.configured; i++)
        if (wl_display_roundtrip(s->display) < 0) {
            markSessionDead(s);
            break;
        }
    bootTraceMark("win:configured");
    // The compositor left the size to us, so no configured size brings the limits along; this
    // commit makes the minimum and any viewport change take effect.
    if (w->pub.configured && !w->sizeFromCompositor) {
        applyMinSize(w);
        wl_surface_commit(w->surface);
        wl_display_flush(s->display);
    }
    bootTraceMark("win:sized");
    if (!w->pub.configured) {
        // Drawing on an unconfigured layer surface is a protocol error that would end the whole
        // connection, so the window is given up. A toplevel is kept, with a warning.
        if (w->layer) {
            LOGF(LOG_ERROR, "wayland: no initial configure for the layer surface, it is destroyed instead of drawn");
            windowDestroy(&w->pub);
            return nullptr;
        }
        LOGF(LOG_WARN, "wayland: no initial configure before the first frame");
    } else if (!w->sizeFromCompositor) {
        LOGF(LOG_WARN, "wayland: compositor left the initial size to the client");
    }
    LOGF(LOG_INFO, "wayland: window %dx%d logical %dx%d scale %.2f refresh %d Hz", w->pub.width, w->pub.height,
         w->logicalW, w->logicalH, w->pub.scale, w->pub.refreshRate);
    return &w->pub;
}

// Size in pixels; at scale 2 a width of 800 covers 400 logical units.
PlatformWindow* windowCreate(const char* title, int width, int height) {
    WindowDesc d = {};
    d.title = title;
    d.width = width;
    d.height = height;
    return createWindowImpl(&d);
}

// Size in logical units, so the pixel size follows the scale and the window keeps its apparent
// size.
PlatformWindow* windowCreateScaled(const char* title, int width, int height) {
    WindowDesc d = {};
    d.title = title;
    d.width = width;
    d.height = height;
    d.sizeInLogicalUnits = 1;
    return createWindowImpl(&d);
}

// Logical size and no title bar of any kind.
PlatformWindow* windowCreateUtility(const char* title, int width, int height) {
    WindowDesc d = {};
    d.title = title;
    d.width = width;
    d.height = height;
    d.sizeInLogicalUnits = 1;
    d.utility = 1;
    return createWindowImpl(&d);
}

// The two position arguments are ignored. Size is in pixels, taken at the parent's scale.
PlatformWindow* windowCreateChild(const char* title, int width, int height, PlatformWindow* parent, int, int) {
    windowLogPlacementUnsupported();
    WindowDesc d = {};
    d.title = title;
    d.width = width;
    d.height = height;
    d.parent = parent;
    return createWindowImpl(&d);
}

PlatformWindow* windowCreateUtilityChild(const char* title, int width, int height, PlatformWindow* parent, int, int) {
    windowLogPlacementUnsupported();
    WindowDesc d = {};
    d.title = title;
    d.width = width;
    d.height = height;
    d.parent = parent;
    d.utility = 1;
    return createWindowImpl(&d);
}

// Checks the size here, where a value below 1 is refused; the shared path would raise it to 1
// instead. Marked as utility so that no bar is made.
PlatformWindow* windowCreateLayer(const char* title, const LayerDesc* layer) {
    if (!layer || layer->width < 1 || layer->height < 1) return nullptr;
    WindowDesc d = {};
    d.title = title;
    d.width = layer->width;
    d.height = layer->height;
    d.utility = 1;
    d.sizeInLogicalUnits = 1;
    d.layer = 1;
    d.anchor = layer->anchor;
    d.outputName = layer->outputName;
    return createWindowImpl(&d);
}

PlatformWindow* windowCreateEmbedded(const char*, int, int, unsigned long) {
    LOGF(LOG_ERROR, "wayland: windowCreateEmbedded unsupported (foreign parent windows are X11-only)");
    return nullptr;
}

// Shows a window again after windowHide. Committing without a buffer asks the compositor for a
// configure; the picture itself comes with the next frame drawn.
void windowMap(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || w->pub.destroyed || w->pub.shown || !windowLive(w)) return;
    PlatformSession* s = w->pub.session;
    w->pub.shown = 1;
    wl_surface_commit(w->surface);
    wl_display_flush(s->display);
    if (w->layer) {
        // A layer surface lost its configured state when it was hidden and may not draw until it
        // has a new one, so this waits as creation does.
        for (int i = 0; i < kConfigureRoundTrips && !w->pub.configured && !s->dead; i++)
            if (wl_display_roundtrip(s->display) < 0) {
                markSessionDead(s);
                break;
            }
        if (!w->pub.configured && !s->dead) LOGF(LOG_WARN, "wayland: no configure after the layer surface was shown again");
    }
}

// Takes the picture away by attaching no buffer. The window, its size and its role objects stay,
// so windowMap can bring it back.
void windowHide(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || !w->pub.shown || !windowLive(w)) return;
    w->pub.shown = 0;
    wl_surface_attach(w->surface, nullptr, 0, 0);
    wl_surface_commit(w->surface);
    wl_display_flush(w->pub.session->display);
    // No buffer is on screen any more, so the soft frame must not go on treating one as shown.
    w->soft.onScreen = -1;
    if (w->layer) w->pub.configured = 0;
}

// Removes the picture but leaves shown set, unlike windowHide, so windowMap would return early
// after it.
void windowUnmap(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || !windowLive(w)) return;
    wl_surface_attach(w->surface, nullptr, 0, 0);
    wl_surface_commit(w->surface);
    wl_display_flush(w->pub.session->display);
    w->soft.onScreen = -1;
}

void windowMakeCurrent(PlatformWindow*) {}

// Takes a window apart in three steps: the session forgets it, the protocol objects are destroyed
// from the outside in, and then memory, list entry and references go. The pointer is dead
// afterwards. Null is accepted.
void windowDestroy(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w) return;
    PlatformSession* s = w->pub.session;
    // Destroyed first so that a late frame event can't run its callback on a freed record.
    if (w->frameCallback) wl_callback_destroy(w->frameCallback);
    w->frameCallback = nullptr;
    if (s->pointerFocus == w) s->pointerFocus = nullptr;
    windowReleasePointerLock(w);
    tabletWindowGone(s, w);
    if (s->keyboardFocus == w) s->keyboardFocus = nullptr;
    if (s->barHolder == w) s->barHolder = nullptr;
    // These borrowed surface pointers are compared while the surface still exists; afterwards a
    // token or drop could reach it.
    if (s->activationSurface == w->surface) s->activationSurface = nullptr;
    if (s->dragSurface && s->dragSurface == w->surface) s->dragSurface = nullptr;
    if (s->panelDropSurface && s->panelDropSurface == w->surface) s->panelDropSurface = nullptr;
    // The protocol wants the decoration gone before its toplevel.
    if (w->decoration) zxdg_toplevel_decoration_v1_destroy(w->decoration);
    csdDestroyBar(w);
    if (w->fractional) wp_fractional_scale_v1_destroy(w->fractional);
    if (w->viewport) wp_viewport_destroy(w->viewport);
    if (w->cursorSurface) wl_surface_destroy(w->cursorSurface);
    // Role objects come first, then the xdg_surface, then the wl_surface. Another order is a
    // protocol error.
    if (w->popup) xdg_popup_destroy(w->popup);
    if (w->layerSurface) zwlr_layer_surface_v1_destroy(w->layerSurface);
    if (w->toplevel) xdg_toplevel_destroy(w->toplevel);
    if (w->xdgSurface) xdg_surface_destroy(w->xdgSurface);
    if (w->surface) wl_surface_destroy(w->surface);
    softBuffersRelease(w);  // joins the prefault thread before unmapping
    if (!s->dead) wl_display_flush(s->display);
    w->pub.destroyed = 1;
    // Entries already read have been handed out, so only the rest is freed: with 5 files and 2
    // read, paths 2 to 4.
    for (int i = w->pub.droppedFilesRead; i < w->pub.droppedFilesCount; i++) free(w->pub.droppedFiles[i].path);
    free(w->pub.droppedFiles);
    for (int i = w->pub.droppedDataRead; i < w->pub.droppedDataCount; i++) free(w->pub.droppedData[i].bytes);
    free(w->pub.droppedData);
    for (WaylandWindow** link = &s->windows; *link; link = &(*link)->next)
        if (*link == w) {
            *link = w->next;
            break;
        }
    // Popups and children whose parent goes away keep no dangling pointer.
    for (WaylandWindow* it = s->windows; it; it = it->next)
        if (it->pub.parent == &w->pub) it->pub.parent = nullptr;
    windowFreeRecord(w);
    // One for the reference taken at the start of creation, one for the list. The second may end
    // the session, so s must not be used after it.
    sessionRelease(s);
    sessionRelease(s);
}

// Queries --------------------------------------------------------------------

int windowShouldClose(PlatformWindow* window) {
    // A missing window or a lost connection counts as a wish to close, so a main loop ends by
    // itself when the compositor goes away.
    if (!window) return 1;
    return window->closeRequested || (window->session && window->session->dead) ? 1 : 0;
}

// Clears only the request; with a lost session windowShouldClose still answers 1.
void windowCancelClose(PlatformWindow* window) {
    if (window) window->closeRequested = 0;
}

int windowIsSuspended(PlatformWindow* window) { return window ? window->suspended : 0; }
int windowIsShown(PlatformWindow* window) { return window ? window->shown : 0; }
int windowHasFocus(PlatformWindow* window) { return window && !window->destroyed ? window->hasFocus : 0; }
float windowScale(PlatformWindow* window) { return window ? window->scale : 1.0f; }
int windowRefreshRate(PlatformWindow* window) { return window ? window->refreshRate : 60; }

// Lends out the display and surface for use by a graphics library. The window keeps ownership, and
// both are invalid once it is destroyed.
int windowNativeHandles(PlatformWindow* window, void** display, void** surface) {
    WaylandWindow* w = wlWin(window);
    if (!w || !w->pub.session) return 0;
    if (display) *display = w->pub.session->display;
    if (surface) *surface = w->surface;
    return 1;
}

// No window and no session count as lost too.
int windowSessionLost(PlatformWindow* window) { return !window || !window->session || window->session->dead; }

// Size, scale and configure --------------------------------------------------

void windowFramebufferSize(PlatformWindow* window, int* width, int* height) {
    if (width) *width = window ? window->width : 0;
    if (height) *height = window ? window->height : 0;
}

// Pumps events first, so a configure that has just arrived is already in the answer.
void windowPollFramebufferSize(PlatformWindow* window, int* width, int* height) {
    windowPumpEvents(window);
    windowFramebufferSize(window, width, height);
}

void windowLogicalSize(PlatformWindow* window, int* width, int* height) {
    WaylandWindow* w = wlWin(window);
    if (width) *width = w ? w->logicalW : 0;
    if (height) *height = w ? w->logicalH : 0;
}

// Turns the logical size into pixels and tells everyone concerned. Configures, scale changes and
// size requests all end here. For each side it takes the pending size, else the current one, else
// the wanted one.
void windowApplyLogicalSize(PlatformWindow* window) {
    WaylandWindow* w = wlWin(window);
    if (!w || w->pub.destroyed) return;
    int tw = w->pendingW > 0 ? w->pendingW : w->logicalW;
    int th = w->pendingH > 0 ? w->pendingH : w->logicalH;
    if (tw <= 0) tw = w->reqLogicalW;
    if (th <= 0) th = w->reqLogicalH;
    float scale = w->pub.scale;
    int pw = wlRound(tw * scale), ph = wlRound(th * scale);
    // Buffers can't be empty, so a tiny window at a small scale still gets one pixel.
    if (pw < 1) pw = 1;
    if (ph < 1) ph = 1;
    // Sent only on a change, and it takes effect with the next commit of the surface. The buffer
    // scale stays 1 because the viewport does all the scaling: 1000 pixels at 1.25 are shown 800
    // units wide.
    if (w->viewport && (tw != w->viewportW || th != w->viewportH) && windowLive(w)) {
        wl_surface_set_buffer_scale(w->surface, 1);
        wp_viewport_set_destination(w->viewport, tw, th);
        w->viewportW = tw;
        w->viewportH = th;
    }
    w->logicalW = tw;
    w->logicalH = th;
    csdBarDraw(&w->pub);
    // A move to another scale can leave the pixels as they were, for instance when a pixel-sized
    // request is kept. The logical size is then updated above without a resize event.
    if (pw == w->pub.width && ph == w->pub.height) return;
    uint64_t now = clockNowNs();
    bool quiet = w->lastFbLogNs && now - w->lastFbLogNs < kFbLogQuietNs;
    LOGF(quiet ? LOG_TRACE : LOG_INFO, "wayland: fb %dx%d -> %dx%d (logical %dx%d, scale %.3f)", w->pub.width,
         w->pub.height, pw, ph, tw, th, scale);
    // Updated on quiet changes too, so a long drag stays quiet until it pauses for more than 250
    // ms.
    w->lastFbLogNs = now;
    w->pub.width = pw;
    w->pub.height = ph;
    PlatformEvent e = {};
    e.type = PLATFORM_EVENT_RESIZE;
    e.width = pw;
    e.height = ph;
    windowPush(w, &e);
}

// Size in pixels. The request takes effect at once without asking the compositor and is kept in
// pixels over later scale changes. Values below 1 are ignored.
void windowSetSize(PlatformWindow* window, int width, int height) {
    WaylandWindow* w = wlWin(window);
    if (!w || width < 1 || height < 1 || !windowLive(w)) return;
    float scale = usableScale(w->pub.scale);
    w->reqW = width;
    w->reqH = height;
    w->sizeRequested = 1;
    w->requestLogical = 0;
    int lw = wlRound(width / scale), lh = wlRound(height / scale);
    w->logicalW = w->reqLogicalW = lw < 1 ? 1 : lw;
    w->logicalH = w->reqLogicalH = lh < 1 ? 1 : lh;
    // A size still pending from the compositor would otherwise win in windowApplyLogicalSize.
    w->pendingW = w->pendingH = 0;
    applyMinSize(w);
    windowApplyLogicalSize(window);
    wl_display_flush(w->pub.session->display);
}

// The minimum is stored in pixels and converted when sent, so it can be worked out afresh for each
// scale.
void windowSetMinSize(PlatformWindow* window, int width, int height) {
    if (!window) return;
    window->minWidth = width;
    window->minHeight = height;
    windowApplyMinSize(window);
}

void windowApplyMinSize(PlatformWindow* window) {
    if (window) applyMinSize(wlWin(window));
}

// Gives the compositor's suggested bounds in pixels. Returns 0 and leaves the outputs untouched if
// none were told.
int windowScreenBounds(PlatformWindow* window, int* width, int* height) {
    WaylandWindow* w = wlWin(window);
    if (!w || w->boundsW <= 0 || w->boundsH <= 0) return 0;
    if (width) *width = wlRound(w->boundsW * w->pub.scale);
    if (height) *height = wlRound(w->boundsH * w->pub.scale);
    return 1;
}

int windowSetPosition(PlatformWindow*, int, int) {
    windowLogPlacementUnsupported();
    return 0;
}

int windowSetContentPosition(PlatformWindow*, int, int) {
    windowLogPlacementUnsupported();
    return 0;
}

// A Wayland client is not told where its window is, so the answer is the origin.
void windowPosition(PlatformWindow*, int* x, int* y) {
    if (x) *x = 0;
    if (y) *y = 0;
}

// Takes a new scale in 120ths and brings the sizes in line with it. The value is held between 30
// and 960, that is 0.25 and 8.0, and 0 counts as 1.0.
void windowApplyScale120(WaylandWindow* w, int value) {
    if (value == 0) value = 120;
    if (value < 30) value = 30;
    if (value > 960) value = 960;
    // TLV_DPI_SCALE overrides the compositor, after the limits above: 1.5 gives 180. Text that is
    // no number reads as 0 and changes nothing.
    if (const char* dpi = getenv("TLV_DPI_SCALE")) {
        double forced = strtod(dpi, nullptr);
        if (forced > 0) value = wlRound(forced * 120);
    }
    // Comparing whole 120ths avoids doubtful float comparisons and spares a repeat the work below.
    if (value == w->scale120) return;
    w->scale120 = value;
    w->pub.scale = (float)value / 120.0f;
    w->pub.session->scale = w->pub.scale;
    // While the program's request stands, its own unit is kept. At scale 1.5 a logical 800 becomes
    // 1200 pixels, whereas a request for 1200 pixels becomes 800 logical units. Without a standing
    // request the logical size stays and only the pixels follow.
    if (w->sizeRequested) {
        if (w->requestLogical && w->reqLogicalW > 0 && w->reqLogicalH > 0) {
            w->reqW = wlRound(w->reqLogicalW * w->pub.scale);
            w->reqH = wlRound(w->reqLogicalH * w->pub.scale);
            w->logicalW = w->reqLogicalW;
            w->logicalH = w->reqLogicalH;
        } else if (w->reqW > 0) {
            int lw = wlRound(w->reqW / w->pub.scale), lh = wlRound(w->reqH / w->pub.scale);
            w->logicalW = w->reqLogicalW = lw < 1 ? 1 : lw;
            w->logicalH = w->reqLogicalH = lh < 1 ? 1 : lh;
        }
    }
    applyMinSize(w);
    windowApplyLogicalSize(&w->pub);
}

// Popups ---------------------------------------------------------------------

namespace {

// Popup positions are exchanged with the compositor from the top of the parent window, but callers
// count from the content below the bar. This is the difference.
int popupParentBar(WaylandWindow* w) {
    WaylandWindow* parent = wlWin(w->pub.parent);
    return parent ? barHeight(parent) : 0;
}

// The compositor's final place and size, which may differ from what was asked near a screen edge.
// With a bar of height b, content y 100 was sent as 100 + b, and the subtraction here brings back
// 100.
void popupConfigure(void* data, xdg_popup*, int32_t x, int32_t y, int32_t width, int32_t height) {
    WaylandWindow* w = (WaylandWindow*)data;
    w->pub.popupX = (float)x;
    w->pub.popupY = (float)(y - popupParentBar(w));
    w->pub.popupWidth = (float)width;
    w->pub.popupHeight = (float)height;
    w->pub.popupConfigured = 1;
    // Applied here and the pending size cleared again, so the xdg_surface configure that follows
    // finds the size in place and only acknowledges and redraws.
    if (width > 0 && height > 0 && (width != w->logicalW || height != w->logicalH)) {
        w->logicalW = w->pendingW = width;
        w->logicalH = w->pendingH = height;
        windowApplyLogicalSize(&w->pub);
        w->pendingW = w->pendingH = 0;
    }
    LOGF(LOG_INFO, "wayland: popup at %d,%d %dx%d (logical, parent relative)", x, y, width, height);
}

// The compositor has closed the popup, for example after a click elsewhere. Only a flag is set;
// the owner sees it through windowPopupDismissed and destroys the window.
void popupDone(void* data, xdg_popup*) {
    WaylandWindow* w = (WaylandWindow*)data;
    w->pub.popupDismissed = 1;
    pushRedraw(w);
}

void popupRepositioned(void*, xdg_popup*, uint32_t) {}

const xdg_popup_listener kPopupListener = {popupConfigure, popupDone,
#ifdef XDG_POPUP_REPOSITIONED_SINCE_VERSION
                                           popupRepositioned,
#endif
};

}  // namespace

// Prepares a popup without showing it: surface, scale and size exist, but the popup role comes
// with windowPopupPlace, once the anchor is known. Size is in logical units, and values below 1
// become 1. The parent needs an xdg_surface, so a layer window can't have popups this way.
PlatformWindow* windowCreatePopup(PlatformWindow* parentWindow, int width, int height) {
    WaylandWindow* parent = wlWin(parentWindow);
    if (!parent || parent->pub.destroyed || !windowLive(parent) || !parent->xdgSurface) return nullptr;
    PlatformSession* s = parent->pub.session;
    if (!s->wmBase || !s->compositor) return nullptr;
    // Same count as in createWindowImpl: one here and one when linked, so windowDestroy serves
    // popups too.
    s->refs++;
    WaylandWindow* w = new (std::nothrow) WaylandWindow();
    if (!w) {
        sessionRelease(s);
        return nullptr;
    }
    w->pub.session = s;
    w->pub.parent = &parent->pub;
    w->isPopup = 1;
    w->pub.shown = 1;
    // Copied from the parent, as a popup opens on the same output and would otherwise be drawn
    // once at the wrong scale.
    w->pub.scale = parent->pub.scale;
    w->scale120 = parent->scale120;
    w->pub.refreshRate = parent->pub.refreshRate;
    w->logicalW = w->reqLogicalW = width < 1 ? 1 : width;
    w->logicalH = w->reqLogicalH = height < 1 ? 1 : height;
    w->soft.onScreen = -1;
    w->pub.nativeDisplay = s->display;
    w->surface = wl_compositor_create_surface(s->compositor);
    if (!w->surface) {
        windowFreeRecord(w);
        sessionRelease(s);
        return nullptr;
    }
    w->pub.nativeSurface = w->surface;
    wl_surface_add_listener(w->surface, &kSurfaceListener, w);
    wl_surface_set_buffer_scale(w->surface, 1);
    if (s->fractionalManager) {
        w->fractional = wp_fractional_scale_manager_v1_get_fractional_scale(s->fractionalManager, w->surface);
        if (w->fractional) wp_fractional_scale_v1_add_listener(w->fractional, &kFractionalListener, w);
    }
    if (s->viewporter) {
        w->viewport = wp_viewporter_get_viewport(s->viewporter, w->surface);
        if (w->viewport) {
            wp_viewport_set_destination(w->viewport, w->logicalW, w->logicalH);
            w->viewportW = w->logicalW;
            w->viewportH = w->logicalH;
        }
    }
    w->xdgSurface = xdg_wm_base_get_xdg_surface(s->wmBase, w->surface);
    if (!w->xdgSurface) {
        // The window is not linked yet, so its objects are destroyed by hand, those attached to
        // the surface before the surface.
        if (w->fractional) wp_fractional_scale_v1_destroy(w->fractional);
        if (w->viewport) wp_viewport_destroy(w->viewport);
        wl_surface_destroy(w->surface);
        windowFreeRecord(w);
        sessionRelease(s);
        return nullptr;
    }
    xdg_surface_add_listener(w->xdgSurface, &kXdgSurfaceListener, w);
    w->next = s->windows;
    s->windows = w;
    s->refs++;
    // Zero differs from any real size, so the call below works out the pixels and pushes the first
    // resize event.
    w->pub.width = 0;
    w->pub.height = 0;
    windowApplyLogicalSize(&w->pub);
    LOGF(LOG_INFO, "wayland: popup surface %dx%d opened on parent %p", w->logicalW, w->logicalH, (void*)parentWindow);
    return &w->pub;
}

// Gives the popup its role and place. The anchor rectangle is in logical units from the top left
// of the parent's content. Failure shows only in the log or not at all, and popupConfigured stays
// unset until the compositor answers.
void windowPopupPlace(PlatformWindow* popup, int width, int height, float ax, float ay, float aw, float ah) {
    WaylandWindow* w = wlWin(popup);
    if (!w || w->pub.destroyed || !w->pub.parent || !w->xdgSurface || !windowLive(w)) return;
    WaylandWindow* parent = wlWin(w->pub.parent);
    if (!parent->xdgSurface) return;
    PlatformSession* s = w->pub.session;
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // Sizes have to agree before the positioner is filled, or the compositor would place a
    // rectangle other than the one drawn.
    if (width != w->logicalW || height != w->logicalH) {
        w->logicalW = w->reqLogicalW = width;
        w->logicalH = w->reqLogicalH = height;
        windowApplyLogicalSize(popup);
    }
    int bar = barHeight(parent);
    xdg_positioner* positioner = xdg_wm_base_create_positioner(s->wmBase);
    if (!positioner) return;
    xdg_positioner_set_size(positioner, width, height);
    // The bar is added to get from content to window coordinates, and an anchor with no extent,
    // such as a caret, is widened to 1.
    xdg_positioner_set_anchor_rect(positioner, (int)ax, (int)ay + bar, (int)fmaxf(aw, 1), (int)fmaxf(ah, 1));
    // Anchor and gravity together make a drop-down: the popup's top left corner hangs on the lower
    // left corner of the rectangle and it grows right and down.
    xdg_positioner_set_anchor(positioner, XDG_POSITIONER_ANCHOR_BOTTOM_LEFT);
    xdg_positioner_set_gravity(positioner, XDG_POSITIONER_GRAVITY_BOTTOM_RIGHT);
    xdg_positioner_set_constraint_adjustment(positioner, 11);
    w->popup = xdg_surface_get_popup(w->xdgSurface, parent->xdgSurface, positioner);
    // The popup request has already copied the rules, so the positioner is not needed beyond it.
    xdg_positioner_destroy(positioner);
    if (!w->popup) {
        LOGF(LOG_ERROR, "wayland: popup role refused");
        return;
    }
    xdg_popup_add_listener(w->popup, &kPopupListener, w);
    w->pub.popupDismissed = 0;
    // As with a toplevel, a commit without a buffer asks for the first configure; drawing waits
    // for that.
    wl_surface_commit(w->surface);
    wl_display_flush(s->display);
}

// A null popup counts as dismissed, so a caller stops waiting for it.
int windowPopupDismissed(PlatformWindow* popup) { return popup ? popup->popupDismissed : 1; }

// Returns 0 without touching the outputs until the first configure. Values are logical and
// relative to the parent's content.
int windowPopupGeometry(PlatformWindow* popup, float* x, float* y, float* width, float* height) {
    if (!popup || !popup->popupConfigured) return 0;
    if (x) *x = popup->popupX;
    if (y) *y = popup->popupY;
    if (width) *width = popup->popupWidth;
    if (height) *height = popup->popupHeight;
    return 1;
}
