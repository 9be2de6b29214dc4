// GLX windows and contexts of the OpenGL build: each window gets its own
// 3.3 core context (sharing its parent's objects), one window is current at
// a time, and a swap answers the window manager's pending sync request.
// UI thread only.
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/extensions/sync.h>

#include <cstdint>
#include <cstdlib>

#include "core/log.h"
#include "core/platform_linux_glx.h"
#include "core/platform_linux_internal.h"

namespace {

// The window whose context this layer made current last; null for none.
X11Window* g_current;
// When set, glxWindowSetup skips the versioned context call and takes its fallback.
int32_t g_legacyOnly;
// Stays -1 until setSwapInterval has run. It records the interval asked for, not whether the
// driver took it.
int32_t g_intervalAsked = -1;

// Attribute and value pairs ended by None. The sizes are minimums, so a chosen config may offer
// more.
const int FRAMEBUFFER_ATTRIBUTES[] = {
    GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True,
    GLX_RED_SIZE,      8,              GLX_GREEN_SIZE,  8,            GLX_BLUE_SIZE,    8,
    GLX_ALPHA_SIZE,    8,              GLX_DEPTH_SIZE,  24,           None,
};

const int CONTEXT_ATTRIBUTES[] = {
    GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3, GLX_CONTEXT_PROFILE_MASK_ARB,
    GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None,
};

Display* displayOf(X11Window* w) { return w && w->base.session ? w->base.session->display : nullptr; }

// g_current is cleared even if the window has no display left, so it cannot outlive the record it
// points to.
void releaseCurrent() {
    if (!g_current) return;
    Display* d = displayOf(g_current);
    if (d) glXMakeCurrent(d, None, nullptr);
    g_current = nullptr;
}

// Synchronised to the display only under a Wayland compositor's X server.
void setSwapInterval(Display* d, Window xwindow) {
    int interval = getenv("WAYLAND_DISPLAY") ? 1 : 0;
    g_intervalAsked = interval;
    auto ext = (PFNGLXSWAPINTERVALEXTPROC)glXGetProcAddress((const GLubyte*)"glXSwapIntervalEXT");
    if (ext) {
        ext(d, xwindow, interval);
        return;
    }
    // The SGI call names no drawable and acts on the current context, so the window must be made
    // current before setSwapInterval is called.
    auto sgi = (PFNGLXSWAPINTERVALSGIPROC)glXGetProcAddress((const GLubyte*)"glXSwapIntervalSGI");
    if (sgi) sgi(interval);
}

}  // namespace

void glxTestLegacyContext(int32_t on) { g_legacyOnly = on ? 1 : 0; }
int32_t glxTestSwapInterval() { return g_intervalAsked; }

// Runs before the X window exists, because the window has to be created with the visual and depth
// found here. The outputs are written only on success, and the caller then owns the context.
int glxWindowSetup(PlatformSession* session, X11Window* parent, Visual** visual, int* depth, GLXContext* context) {
    Display* d = session ? session->display : nullptr;
    int errorBase = 0, eventBase = 0;
    if (!d || !glXQueryExtension(d, &errorBase, &eventBase)) {
        LOGF(LOG_ERROR, "platform: glX extension unavailable");
        return 0;
    }
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), FRAMEBUFFER_ATTRIBUTES, &count);
    if (!configs || count <= 0) {
        if (configs) XFree(configs);
        LOGF(LOG_ERROR, "platform: no matching GLX framebuffer config");
        return 0;
    }
    GLXFBConfig config = configs[0];
    // Frees only the list; the config handle copied from it remains usable.
    XFree(configs);
    GLXContext share = parent ? parent->glxContext : nullptr;
    auto createAttribs = g_legacyOnly ? nullptr
                                      : (PFNGLXCREATECONTEXTATTRIBSARBPROC)glXGetProcAddress(
                                            (const GLubyte*)"glXCreateContextAttribsARB");
    GLXContext made = createAttribs ? createAttribs(d, config, share, True, CONTEXT_ATTRIBUTES) : nullptr;
    // Reached when the versioned call is absent, switched off or fails; the driver then picks the
    // context version.
    if (!made) made = glXCreateNewContext(d, config, GLX_RGBA_TYPE, share, True);
    if (!made) {
        LOGF(LOG_ERROR, "platform: GLX context creation failed");
        return 0;
    }
    XVisualInfo* info = glXGetVisualFromFBConfig(d, config);
    if (!info) {
        // The context was made first, so this failure has to give it back.
        glXDestroyContext(d, made);
        LOGF(LOG_ERROR, "platform: GLX visual unavailable for framebuffer config");
        return 0;
    }
    *visual = info->visual;
    *depth = info->depth;
    XFree(info);
    *context = made;
    return 1;
}

// Takes over the context: a failed record destroys it, otherwise glxWindowRelease does so later.
// The new window is left current.
X11Window* glxWindowRecordCreate(PlatformSession* session, Window xwindow, GLXContext context, int width, int height,
                                 int embedded) {
    X11Window* w = windowRecordCreate(session, xwindow, width, height, embedded);
    if (!w) {
        if (context && session && session->display) glXDestroyContext(session->display, context);
        return nullptr;
    }
    w->glxContext = context;
    Display* d = session->display;
    glXMakeCurrent(d, xwindow, context);
    g_current = w;
    setSwapInterval(d, xwindow);
    return w;
}

// The context is released before it is destroyed, since GLX delays destroying a context that is
// still current. The field is then cleared, so a second call finds nothing to destroy.
void glxWindowRelease(X11Window* window) {
    if (!window) return;
    if (g_current == window) releaseCurrent();
    Display* d = displayOf(window);
    if (window->glxContext && d) glXDestroyContext(d, window->glxContext);
    window->glxContext = nullptr;
}

void windowMakeCurrent(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    Display* d = displayOf(w);
    if (!d || !w->glxContext) return;
    glXMakeCurrent(d, w->xwindow, w->glxContext);
    g_current = w;
}

int32_t windowMakeCurrentChecked(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    Display* d = displayOf(w);
    if (!d) return 0;
    int32_t made = glXMakeCurrent(d, w->xwindow, w->glxContext) ? 1 : 0;
    g_current = w;
    return made;
}

void windowReleaseCurrent() { releaseCurrent(); }

// Leaves the binding alone when another window's context is the current one.
void windowReleaseIfCurrent(PlatformWindow* window) {
    if (window && x11Win(window) == g_current) releaseCurrent();
}

void windowSwapBuffersUnchecked(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    Display* d = displayOf(w);
    if (!d) return;
    glXSwapBuffers(d, w->xwindow);
    // Answered after the swap, so the window manager is told only once the new frame has been
    // submitted. Without a counter nothing is sent.
    if (w->syncPending && w->syncCounter) {
        XSyncValue value;
        uint64_t v = (uint64_t)w->syncValue;
        // Splits the 64-bit value back into halves: 4294967301 gives low 5 and high 1.
        XSyncIntsToValue(&value, (unsigned int)(v & 0xFFFFFFFFu), (int)(uint32_t)(v >> 32));
        XSyncSetCounter(d, (XSyncCounter)w->syncCounter, value);
        XSync(d, False);
        w->syncPending = 0;
    }
}

// Map, unmap and destroy events keep these flags up to date. A skipped swap also leaves a sync
// request pending, to be answered by a later one.
void windowSwapBuffers(PlatformWindow* window) {
    X11Window* w = x11Win(window);
    if (!w || !w->visible || w->base.destroyed) return;
    windowSwapBuffersUnchecked(window);
}
