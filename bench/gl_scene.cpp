// Frame time of the launcher-like scene of support/scene.h drawn by the
// OpenGL backend into a 1280 x 800 window, beside the same scene on the
// processor's path. Uses DISPLAY, else a private Xvfb.
#include <benchmark/benchmark.h>

// Has to come before GL/gl.h, since the macro decides whether the extension header declares its
// functions as prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glx.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gl/gl_gpu.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_frame.h"
#include "support/scene.h"
#include "xvfb_server.h"

namespace {

// A window with a 3.3 core context, made current.
struct GlWindow {
    // The destructor's body runs before the members are destroyed, so the display connection is
    // closed before the server object goes away.
    XvfbServer server;
    Display* display = nullptr;
    Window window = 0;
    GLXContext context = nullptr;
    // Stops at the first step that fails and leaves what it has acquired in the members, where the
    // destructor finds it. If context creation fails, for instance, context is null and window is
    // 0, so just the display is closed.
    bool open() {
        const char* name = getenv("DISPLAY");
        // An empty DISPLAY counts as unset, and a private server is started in its place.
        if (!name || !name[0]) {
            if (!server.start("1280x800x24")) return false;
            name = server.name.c_str();
        }
        display = XOpenDisplay(name);
        if (!display) return false;
        const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                                  GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                                  GLX_ALPHA_SIZE, 8, None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
        if (!configs || count == 0) return false;
        // GLX sorts the matches best first. The config is a handle, so the copy stays valid after
        // the array is freed.
        GLXFBConfig config = configs[0];
        XFree(configs);
        // Context creation with a chosen version and profile is an extension, so its entry point
        // is looked up at run time and tested before use.
        auto create = (GLXContext(*)(Display*, GLXFBConfig, GLXContext, Bool, const int*))glXGetProcAddress(
            (const GLubyte*)"glXCreateContextAttribsARB");
        const int core[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                            GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
        if (!create || !(context = create(display, config, nullptr, True, core))) return false;
        XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
        if (!visual) return false;
        Window root = RootWindow(display, DefaultScreen(display));
        XSetWindowAttributes a = {};
        // The chosen visual may differ from the root window's. X then refuses to create the window
        // unless it is given a colormap made for that visual.
        a.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
        window = XCreateWindow(display, root, 0, 0, SCENE_WIDTH, SCENE_HEIGHT, 0, visual->depth, InputOutput,
                               visual->visual, CWColormap, &a);
        XFree(visual);
        XMapWindow(display, window);
        XSync(display, False);
        return glXMakeCurrent(display, window, context);
    }
    ~GlWindow() {
        if (!display) return;
        // A context that is still current is not destroyed at once, so it is released first.
        glXMakeCurrent(display, None, nullptr);
        if (context) glXDestroyContext(display, context);
        if (window) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

void BM_OpenGLFrame(benchmark::State& state) {
    GlWindow win;
    Renderer* r = win.open() ? rendererCreate() : nullptr;
    // r is null when the window could not be opened, so this one test covers the window, the
    // renderer and the attaching. The context is already current by now, because open() ends by
    // making it so.
    if (!r || !gpuAttachVulkan(r)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        // After SkipWithError the loop runs no iterations, and control goes straight on to the
        // cleanup.
        for (auto _ : state) {
        }
        rendererDestroy(r);
        return;
    }
    std::vector<uint8_t> pixels = sceneCoverPixels();
    Texture* cover = textureCreate(r, SCENE_COVER, SCENE_COVER, pixels.data(), 1);
    // Takes its 16 x 16 pixels from the start of the cover's buffer, so that buffer must hold at
    // least 256 pixels.
    Texture* glyphs = textureCreate(r, 16, 16, pixels.data(), 1);
    const float clear[4] = {0, 0, 0, 1};
    for (auto _ : state) {
        rendererBeginFrame(r, SCENE_WIDTH, SCENE_HEIGHT, clear, 1);
        sceneDraw(r, cover, glyphs);
        rendererEndFrame(r);
        gpuPresent(r, SCENE_WIDTH, SCENE_HEIGHT);
        glXSwapBuffers(win.display, win.window);
        glFinish();  // the frame is on screen before the next starts
    }
    textureDestroy(cover);
    textureDestroy(glyphs);
    // The textures go first, then the renderer, all while win still keeps the context current; win
    // is destroyed when the function returns.
    rendererDestroy(r);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// The same frames on the processor: a renderer without a backend whose
// batches go to a software target.
void BM_SoftwareFrame(benchmark::State& state) {
    Renderer* r = rendererCreate();
    GpuSoft* soft = (GpuSoft*)calloc(1, sizeof(GpuSoft));
    if (!r || !soft || !softGpuInit(soft)) {
        state.SkipWithError("no software target");
        for (auto _ : state) {
        }
        // soft may be null here, which free accepts.
        free(soft);
        rendererDestroy(r);
        return;
    }
    std::vector<uint8_t> pixels = sceneCoverPixels();
    Texture* cover = softTexCreate(soft, r, SCENE_COVER, SCENE_COVER, pixels.data(), 1);
    Texture* glyphs = softTexCreate(soft, r, 16, 16, pixels.data(), 1);
    const float clear[4] = {0, 0, 0, 1};
    for (auto _ : state) {
        rendererBeginFrame(r, SCENE_WIDTH, SCENE_HEIGHT, clear, 1);
        softBeginFrame(soft, SCENE_WIDTH, SCENE_HEIGHT, clear);
        sceneDraw(r, cover, glyphs);
        // This loop has no rendererEndFrame, so it does the closing steps itself: the spans are
        // sorted first, and then the batches go to the software target.
        rendererSortSpans(r);
        softSubmit(soft, r);
    }
    softTexDestroy(soft, cover);
    softTexDestroy(soft, glyphs);
    // Releases what the target holds but not the struct itself, which came from calloc and is
    // freed on the next line.
    softGpuFree(soft);
    free(soft);
    rendererDestroy(r);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// Time spent waiting for the GPU in the swap or in glFinish need not show up as CPU time of this
// thread, so the frame is timed by the wall clock. The software frame below is timed the same way
// to keep the two comparable.
BENCHMARK(BM_OpenGLFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoftwareFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
