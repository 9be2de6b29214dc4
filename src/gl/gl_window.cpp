// The OpenGL backend's side of a window: the window a renderer presents
// into, and the frame end that copies the picture there and swaps.
#include "core/platform.h"
#include "core/platform_linux_glx.h"
#include "gl/gl_gpu.h"
#include "gpu/renderer.h"

int32_t vkSwapAttach(Renderer* r, PlatformWindow* window) {
    if (r && r->gpu) r->gpu->window = window;
    return 1;
}

void gpuDetachWindow(Renderer*) {}

void vkSwapPresent(Renderer* r) {
    if (!r || !r->gpu || !r->gpu->window) return;
    PlatformWindow* window = r->gpu->window;
    int w = 0, h = 0;
    windowFramebufferSize(window, &w, &h);
    windowMakeCurrent(window);
    gpuPresent(r, w, h);
    windowSwapBuffers(window);
}

void gpuIdle(Renderer* r) { (void)r; }

void gpuPresentFrame(Renderer* r) {
    if (r && !r->unchanged) vkSwapPresent(r);
}
