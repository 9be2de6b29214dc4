// GLX windows of the OpenGL build through the real X11 layer: the 3.3 core
// context and the fallback without glXCreateContextAttribsARB, sharing with
// the parent, the current window across child windows, the swap interval,
// and the sync counter a swap sets.
#include "gl_server.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xatom.h>
#include <X11/extensions/sync.h>

#include "core/platform.h"
#include "core/platform_linux_glx.h"
#include "gl/gl_gpu.h"
#include "gpu/renderer.h"
#include "test_util.h"

namespace {

Display* displayOf(PlatformWindow* w) {
    void* d = nullptr;
    windowNativeHandles(w, &d, nullptr);
    return (Display*)d;
}

Window xwindowOf(PlatformWindow* w) {
    void* s = nullptr;
    windowNativeHandles(w, nullptr, &s);
    return (Window)(uintptr_t)s;
}

struct Closer {
    PlatformWindow* w;
    ~Closer() { windowDestroy(w); }
};

TEST(GlxWindow, CoreContextAndTheFallbackDrawAlike) {
    for (int legacy = 0; legacy < 2; legacy++) {
        glxTestLegacyContext(legacy);
        StderrCapture err;
        PlatformWindow* w = windowCreate("glx", 200, 150);
        glxTestLegacyContext(0);
        ASSERT_NE(w, nullptr) << err.take();
        Closer close{w};
        ASSERT_NE(glXGetCurrentContext(), nullptr);
        EXPECT_EQ(glXGetCurrentDrawable(), xwindowOf(w));
        GLint major = 0, minor = 0, profile = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
        EXPECT_GE(major * 10 + minor, 33) << legacy;
        if (!legacy) EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
        else EXPECT_FALSE(profile & GL_CONTEXT_CORE_PROFILE_BIT);  // the driver's default context
        // The backend starts on either and draws the same picture.
        Renderer* r = rendererCreate();
        ASSERT_TRUE(r && gpuAttachVulkan(r));
        ASSERT_EQ(vkSwapAttach(r, w), 1);
        const float clear[4] = {0, 0, 0, 1}, teal[4] = {0, 0.5f, 0.5f, 1};
        rendererBeginFrame(r, 200, 150, clear, 1);
        rendererFillCircle(r, teal, 100, 75, 40);
        rendererEndFrame(r);
        std::vector<uint8_t> px(200 * 150 * 4);
        ASSERT_EQ(gpuFinishRecording(r, px.data(), (int32_t)px.size()), (int32_t)px.size());
        EXPECT_EQ(px[(75 * 200 + 100) * 4 + 1], 128) << legacy;
        rendererDestroy(r);
        std::string log = err.take();
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    }
}

TEST(GlxWindow, ClosingTheCurrentChildLeavesNoneCurrent) {
    PlatformWindow* main = windowCreate("main", 160, 120);
    ASSERT_NE(main, nullptr);
    Closer closeMain{main};
    GLXContext mainContext = glXGetCurrentContext();
    ASSERT_NE(mainContext, nullptr);
    GLuint shared = 0;
    glGenTextures(1, &shared);
    glBindTexture(GL_TEXTURE_2D, shared);
    glBindTexture(GL_TEXTURE_2D, 0);
    PlatformWindow* child = windowCreateChild("child", 80, 60, main, 10, 10);
    ASSERT_NE(child, nullptr);
    // The child is current and shares its parent's objects.
    EXPECT_NE(glXGetCurrentContext(), mainContext);
    EXPECT_EQ(glXGetCurrentDrawable(), xwindowOf(child));
    EXPECT_TRUE(glIsTexture(shared));
    // Releasing another window leaves the current one.
    windowReleaseIfCurrent(main);
    EXPECT_EQ(glXGetCurrentDrawable(), xwindowOf(child));
    windowDestroy(child);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    windowMakeCurrent(main);
    EXPECT_EQ(glXGetCurrentContext(), mainContext);
    EXPECT_EQ(glXGetCurrentDrawable(), xwindowOf(main));
    glDeleteTextures(1, &shared);
    windowReleaseCurrent();
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    EXPECT_EQ(windowMakeCurrentChecked(main), 1);
    EXPECT_EQ(glXGetCurrentContext(), mainContext);
    windowReleaseIfCurrent(main);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

// Two windows each drawn by its own renderer, with no one making the next
// window current in between: each picture reaches its own window.
TEST(GlxWindow, EachRendererDrawsIntoItsOwnWindow) {
    PlatformWindow* main = windowCreate("main", 120, 90);
    ASSERT_NE(main, nullptr);
    Closer closeMain{main};
    Renderer* mainR = rendererCreate();
    ASSERT_TRUE(mainR && gpuAttachVulkan(mainR));
    vkSwapAttach(mainR, main);
    PlatformWindow* child = windowCreateChild("child", 120, 90, main, 0, 0);
    ASSERT_NE(child, nullptr);
    Renderer* childR = rendererCreate();
    ASSERT_TRUE(childR && gpuAttachVulkan(childR));
    vkSwapAttach(childR, child);
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    StderrCapture err;
    for (int frame = 0; frame < 3; frame++) {
        for (auto [r, w, colour] : {std::tuple{childR, child, blue}, std::tuple{mainR, main, red}}) {
            int pw = 0, ph = 0;
            windowFramebufferSize(w, &pw, &ph);
            rendererBeginFrame(r, pw, ph, colour, 1);
            rendererFillRect(r, colour, 0, 0, (float)pw, (float)ph);
            rendererEndFrame(r);
            vkSwapPresent(r);
        }
    }
    for (auto [r, w, channel] : {std::tuple{childR, child, 2}, std::tuple{mainR, main, 0}}) {
        windowMakeCurrent(w);
        int pw = 0, ph = 0;
        windowFramebufferSize(w, &pw, &ph);
        std::vector<uint8_t> px((size_t)pw * ph * 4);
        ASSERT_EQ(gpuFinishRecording(r, px.data(), (int32_t)px.size()), (int32_t)px.size());
        EXPECT_EQ(px[((size_t)(ph / 2) * pw + pw / 2) * 4 + channel], 255) << channel;
        // What the window shows: the front buffer after the swap.
        XImage* image = XGetImage(displayOf(w), xwindowOf(w), 0, 0, (unsigned)pw, (unsigned)ph, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        unsigned long pixel = XGetPixel(image, pw / 2, ph / 2);
        XDestroyImage(image);
        EXPECT_EQ(pixel & 0xFFFFFF, channel == 0 ? 0xFF0000ul : 0x0000FFul);
    }
    std::string log = err.take();
    EXPECT_EQ(log.find("GL error"), std::string::npos) << log;
    rendererDestroy(childR);
    windowDestroy(child);
    rendererDestroy(mainR);
}

TEST(GlxWindow, SwapIntervalFollowsWaylandDisplay) {
    // An X server inside a Wayland desktop: synchronised to its display.
    EnvGuard env;
    for (int wayland = 0; wayland < 2; wayland++) {
        env.set("WAYLAND_DISPLAY", wayland ? "wayland-9" : nullptr);
        PlatformWindow* w = windowCreate("interval", 64, 64);
        ASSERT_NE(w, nullptr);
        Closer close{w};
        // Asked of the driver; the software one here shows every frame at
        // once whatever it is told, and reports 0.
        EXPECT_EQ(glxTestSwapInterval(), wayland);
    }
}

int64_t counterValue(Display* d, XSyncCounter counter) {
    XSyncValue v;
    if (!XSyncQueryCounter(d, counter, &v)) return -1;
    return (int64_t)((uint64_t)(uint32_t)XSyncValueHigh32(v) << 32 | (uint32_t)XSyncValueLow32(v));
}

// The window manager's sync request, as it sends it.
void sendSyncRequest(Display* d, Window xw, uint64_t value) {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = xw;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "_NET_WM_SYNC_REQUEST", False);
    e.xclient.data.l[1] = CurrentTime;
    e.xclient.data.l[2] = (long)(value & 0xFFFFFFFFu);
    e.xclient.data.l[3] = (long)(value >> 32);
    XSendEvent(d, xw, False, NoEventMask, &e);
    XSync(d, False);
}

TEST(GlxWindow, SwapSetsTheSyncCounterWhole) {
    PlatformWindow* w = windowCreate("sync", 64, 64);
    ASSERT_NE(w, nullptr);
    Closer close{w};
    Display* d = displayOf(w);
    Window xw = xwindowOf(w);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(d, xw, XInternAtom(d, "_NET_WM_SYNC_REQUEST_COUNTER", False), 0, 1, False,
                                 XA_CARDINAL, &type, &format, &count, &after, &data),
              Success);
    ASSERT_EQ(count, 1u);
    XSyncCounter counter = (XSyncCounter) * (unsigned long*)data;
    XFree(data);
    const uint64_t value = (5ull << 32) | 7;  // high word non-zero
    // Hidden: a swap does nothing and the request stays pending.
    windowHide(w);
    sendSyncRequest(d, xw, value);
    for (int i = 0; i < 10; i++) windowPumpEvents(w);
    windowSwapBuffers(w);
    EXPECT_EQ(counterValue(d, counter), 0);
    windowMap(w);
    windowSwapBuffers(w);
    EXPECT_EQ(counterValue(d, counter), (int64_t)value);
    // Answered once: a later swap leaves a counter set elsewhere alone.
    XSyncValue zero;
    XSyncIntToValue(&zero, 0);
    XSyncSetCounter(d, counter, zero);
    XSync(d, False);
    windowSwapBuffers(w);
    EXPECT_EQ(counterValue(d, counter), 0);
    // The unchecked form swaps and answers also while hidden.
    windowHide(w);
    sendSyncRequest(d, xw, 42);
    for (int i = 0; i < 10; i++) windowPumpEvents(w);
    windowSwapBuffersUnchecked(w);
    EXPECT_EQ(counterValue(d, counter), 42);
}

}  // namespace
