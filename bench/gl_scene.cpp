// Frame time of the launcher-like scene of vk_gpu.cpp (gradient
// background, shadowed cards with cover pictures, rows of text-sized quads)
// drawn by the OpenGL backend into a 1280 x 800 window, beside the same
// scene on the processor's path. Uses DISPLAY, else a private Xvfb.
#include <benchmark/benchmark.h>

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
#include "xvfb_server.h"

namespace {

constexpr int W = 1280, H = 800;
constexpr int CARDS = 18, GLYPHS = 600, COVER = 128;

std::vector<uint8_t> coverPixels() {
    std::vector<uint8_t> p((size_t)COVER * COVER * 4);
    for (int y = 0; y < COVER; y++)
        for (int x = 0; x < COVER; x++) {
            uint8_t* o = &p[((size_t)y * COVER + x) * 4];
            o[0] = (uint8_t)(x * 2), o[1] = (uint8_t)(y * 2), o[2] = (uint8_t)((x ^ y) * 2), o[3] = 255;
        }
    return p;
}

void scene(Renderer* r, Texture* cover, Texture* glyphs) {
    const float top[4] = {0.08f, 0.1f, 0.16f, 1}, bottom[4] = {0.02f, 0.02f, 0.05f, 1};
    rendererGradientRect(r, top, bottom, 0, 0, W, H, 0, 0, 0, H);
    const float shadow[4] = {0, 0, 0, 0.6f}, card[4] = {0.16f, 0.18f, 0.24f, 1}, white[4] = {1, 1, 1, 1};
    for (int i = 0; i < CARDS; i++) {
        float x = 40 + (i % 6) * 200.0f, y = 80 + (i / 6) * 230.0f;
        ShapeEffect e{};
        e.colour = shadow;
        e.blur = 8;
        e.offsetY = 4;
        e.kind = SHAPE_ROUNDED_BOX;
        e.geometry[0] = x + 90, e.geometry[1] = y + 105, e.geometry[2] = 90, e.geometry[3] = 105, e.geometry[4] = 10;
        rendererEffect(r, &e);
        rendererFillRoundRect(r, card, x, y, 180, 210, 10);
        rendererDrawTexture(r, cover, white, x + 10, y + 10, 160, 150, 0, 0, 1, 1);
    }
    const float text[4] = {0.9f, 0.9f, 0.95f, 1};
    for (int i = 0; i < GLYPHS; i++) {
        float x = 40 + (i % 100) * 12.0f, y = 20 + (i / 100) * 4.0f;
        rendererDrawTexture(r, glyphs, text, x, y, 8, 12, 0, 0, 1, 1);
    }
}

// A window with a 3.3 core context, made current.
struct GlWindow {
    XvfbServer server;
    Display* display = nullptr;
    Window window = 0;
    GLXContext context = nullptr;
    bool open() {
        const char* name = getenv("DISPLAY");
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
        GLXFBConfig config = configs[0];
        XFree(configs);
        auto create = (GLXContext(*)(Display*, GLXFBConfig, GLXContext, Bool, const int*))glXGetProcAddress(
            (const GLubyte*)"glXCreateContextAttribsARB");
        const int core[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                            GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
        if (!create || !(context = create(display, config, nullptr, True, core))) return false;
        XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
        if (!visual) return false;
        Window root = RootWindow(display, DefaultScreen(display));
        XSetWindowAttributes a = {};
        a.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
        window = XCreateWindow(display, root, 0, 0, W, H, 0, visual->depth, InputOutput, visual->visual, CWColormap,
                               &a);
        XFree(visual);
        XMapWindow(display, window);
        XSync(display, False);
        return glXMakeCurrent(display, window, context);
    }
    ~GlWindow() {
        if (!display) return;
        glXMakeCurrent(display, None, nullptr);
        if (context) glXDestroyContext(display, context);
        if (window) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

void BM_OpenGLFrame(benchmark::State& state) {
    GlWindow win;
    Renderer* r = win.open() ? rendererCreate() : nullptr;
    if (!r || !gpuAttachVulkan(r)) {
        state.SkipWithError("no OpenGL 3.3 core context");
        for (auto _ : state) {
        }
        rendererDestroy(r);
        return;
    }
    std::vector<uint8_t> pixels = coverPixels();
    Texture* cover = textureCreate(r, COVER, COVER, pixels.data(), 1);
    Texture* glyphs = textureCreate(r, 16, 16, pixels.data(), 1);
    const float clear[4] = {0, 0, 0, 1};
    for (auto _ : state) {
        rendererBeginFrame(r, W, H, clear, 1);
        scene(r, cover, glyphs);
        rendererEndFrame(r);
        gpuPresent(r, W, H);
        glXSwapBuffers(win.display, win.window);
        glFinish();  // the frame is on screen before the next starts
    }
    textureDestroy(cover);
    textureDestroy(glyphs);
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
        free(soft);
        rendererDestroy(r);
        return;
    }
    std::vector<uint8_t> pixels = coverPixels();
    Texture* cover = softTexCreate(soft, r, COVER, COVER, pixels.data(), 1);
    Texture* glyphs = softTexCreate(soft, r, 16, 16, pixels.data(), 1);
    const float clear[4] = {0, 0, 0, 1};
    for (auto _ : state) {
        rendererBeginFrame(r, W, H, clear, 1);
        softBeginFrame(soft, W, H, clear);
        scene(r, cover, glyphs);
        rendererSortSpans(r);
        softSubmit(soft, r);
    }
    softTexDestroy(soft, cover);
    softTexDestroy(soft, glyphs);
    softGpuFree(soft);
    free(soft);
    rendererDestroy(r);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_OpenGLFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoftwareFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
