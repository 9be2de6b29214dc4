#pragma once
// Shared by the OpenGL backend tests: a private Xvfb for the test program
// (the server picks its display number), a GLX 3.3 core context on an X
// window made with raw Xlib and GLX, the processor's picture of the same
// draw calls, and the comparison of the two (readback_compare.h).
// gtest first: Xlib defines names (None, Bool) that gtest declares.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gpu/renderer.h"
#include "gpu/soft_frame.h"
#include "gpu/soft_raster.h"
#include "gl_server.h"
#include "readback_compare.h"

// llvmpipe's own threads are not built for the race detector.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libLLVM\nrace:libgallium\nrace:swrast_dri.so\nrace:libGLX_mesa.so\nrace:libglapi.so\n"
           "mutex:libgallium\nmutex:swrast_dri.so\n";
}

// A mapped X window with its own 3.3 core context, current while it lives.
struct GlTestWindow {
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0;
    GLXContext context = nullptr;
    GLXWindow drawable = 0;
    int width = 0, height = 0;

    bool open(int w, int h, GLXContext share = nullptr) {
        display = glTestServer().display;
        if (!display) return false;
        const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                                  GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                                  GLX_ALPHA_SIZE, 8, GLX_DEPTH_SIZE, 24, None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
        if (!configs || count == 0) return false;
        GLXFBConfig config = configs[0];
        XFree(configs);
        typedef GLXContext (*CreateFn)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
        CreateFn create = (CreateFn)glXGetProcAddress((const GLubyte*)"glXCreateContextAttribsARB");
        const int contextAttributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                         GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
        if (!create) return false;
        context = create(display, config, share, True, contextAttributes);
        if (!context) return false;
        XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
        if (!visual) return false;
        Window root = RootWindow(display, DefaultScreen(display));
        colormap = XCreateColormap(display, root, visual->visual, AllocNone);
        XSetWindowAttributes a = {};
        a.colormap = colormap;
        a.background_pixel = 0;
        window = XCreateWindow(display, root, 0, 0, (unsigned)w, (unsigned)h, 0, visual->depth, InputOutput,
                               visual->visual, CWColormap | CWBackPixel, &a);
        XFree(visual);
        XMapWindow(display, window);
        XSync(display, False);
        width = w;
        height = h;
        return glXMakeCurrent(display, window, context) == True;
    }
    void resize(int w, int h) {
        XResizeWindow(display, window, (unsigned)w, (unsigned)h);
        XSync(display, False);
        width = w;
        height = h;
    }
    // The window's back buffer, RGBA rows bottom first.
    std::vector<uint8_t> readBack() {
        std::vector<uint8_t> px((size_t)width * height * 4);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    ~GlTestWindow() {
        if (!display) return;
        glXMakeCurrent(display, None, nullptr);
        if (context) glXDestroyContext(display, context);
        if (window) XDestroyWindow(display, window);
        if (colormap) XFreeColormap(display, colormap);
        XSync(display, False);
    }
};

// The processor's picture of a scene: a renderer without a backend whose
// batches go straight to a software target. Textures come from the target.
struct SoftReference {
    Renderer* r = nullptr;
    GpuSoft* soft = nullptr;
    SoftReference() {
        r = rendererCreate();
        soft = (GpuSoft*)calloc(1, sizeof(GpuSoft));
        if (soft && !softGpuInit(soft)) {
            free(soft);
            soft = nullptr;
        }
    }
    ~SoftReference() {
        if (soft) {
            softGpuFree(soft);
            free(soft);
        }
        rendererDestroy(r);
    }
    Texture* texture(int w, int h, const uint8_t* px, int linear) { return softTexCreate(soft, r, w, h, px, linear); }
    void begin(int w, int h, const float clear[4], float scale) {
        rendererBeginFrame(r, w, h, clear, scale);
        softBeginFrame(soft, w, h, clear);
    }
    // Top row first, 0xAARRGGBB.
    const uint32_t* end() {
        rendererSortSpans(r);
        softSubmit(soft, r);
        return soft->softTarget->pixels;
    }
};

// The pixel at (x, y) counted from the top of a bottom-first RGBA picture.
inline const uint8_t* pixelAt(const std::vector<uint8_t>& px, int w, int h, int x, int y) {
    return &px[((size_t)(h - 1 - y) * w + x) * 4];
}
