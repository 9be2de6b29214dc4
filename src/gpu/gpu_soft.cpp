// The software-only backend: every Gpu draws on the processor and no
// graphics card is ever started. It defines the backend contract for builds
// and tests without a GPU backend; a build links it or a GPU backend.
#include <cstdlib>
#include <new>

#include "core/log.h"
#include "core/platform.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_frame.h"
#include "gpu/soft_raster.h"

// Forwards drawing, presenting and texture calls to the soft* functions, working on the GpuSoft
// record held inside each Gpu. softOf is the gate: it turns a renderer or texture into that
// record, or null when there is no software target, and the callers then do nothing or return an
// empty answer. gpuCreateDeferred has to succeed before anything is drawn, and gpuDestroy ends
// that state. Between them a frame goes through gpuBeginFrame, one or more gpuSubmit calls and
// gpuPresentFrame.
struct Gpu {
    GpuSoft soft;
};

namespace {

GpuSoft* softOf(const Renderer* r) { return r && r->gpu && r->gpu->soft.softTarget ? &r->gpu->soft : nullptr; }
GpuSoft* softOf(const Texture* t) { return t ? softOf(t->renderer) : nullptr; }

}  // namespace

bool gpuDeferWanted() { return false; }
bool gpuSoftwareOnly() { return true; }

// A renderer that already has a Gpu is refused, so an existing one is never overwritten and
// leaked. gpuLiveCount is raised before softGpuInit and taken back if that fails, which keeps it
// level with the Gpus that exist.
bool gpuCreateDeferred(Renderer* r) {
    if (!r || r->gpu) return false;
    Gpu* g = (Gpu*)calloc(1, sizeof(Gpu));
    if (!g) return false;
    gpuLiveCount++;
    if (!softGpuInit(&g->soft)) {
        gpuLiveCount--;
        free(g);
        return false;
    }
    r->gpu = g;
    return true;
}

bool gpuAttachVulkan(Renderer*) { return false; }
bool gpuSoftStart(Renderer*) { return false; }
bool gpuVerifyPending(Renderer*) { return false; }

void gpuSoftPoll(Renderer* r, PlatformWindow* window) {
    GpuSoft* soft = softOf(r);
    if (!soft) return;
    // A window is only adopted when none is set; an attached one is not replaced here.
    if (window && !soft->window) soft->window = window;
    SoftTarget* t = soft->softTarget;
    // Presents a frame that was drawn before there was a window to show it in.
    if (t->drawn && !t->shown && soft->window) softSwapPresent(soft);
}

void gpuDestroy(Renderer* r) {
    if (!r || !r->gpu) return;
    if (gpuLiveCount > 0) gpuLiveCount--;
    softGpuFree(&r->gpu->soft);
    free(r->gpu);
    // With gpu null, softOf answers null from here on, so later calls on this renderer or its
    // textures skip the freed target.
    r->gpu = nullptr;
}

SoftTarget* gpuSoftTarget(const Gpu* gpu) { return gpu ? gpu->soft.softTarget : nullptr; }
int32_t gpuLost(const Renderer*) { return 0; }
int32_t rendererLost(const Renderer* r) { return gpuLost(r); }

int32_t gpuMaxTextureSize(const Renderer* r) {
    if (!r) return 0;
    if (!r->gpu) return GPU_DEFAULT_MAX_TEXTURE;
    return GPU_SOFT_MAX_TEXTURE;
}

void gpuBeginFrame(Renderer* r, int32_t width, int32_t height, const float clear[4]) {
    if (GpuSoft* soft = softOf(r)) softBeginFrame(soft, width, height, clear);
}

void gpuSubmit(Renderer* r) {
    if (!r) return;
    if (GpuSoft* soft = softOf(r)) {
        softSubmit(soft, r);
        return;
    }
    // Nowhere to draw: the batch is dropped.
    r->texCount = r->shapeCount = r->spanCount = 0;
}

int32_t vkFinishRecording(Renderer*, void*, int32_t) { return -1; }

int32_t vkSwapAttach(Renderer* r, PlatformWindow* window) {
    GpuSoft* soft = softOf(r);
    if (!soft) return 0;
    softSwapAttach(soft, window);
    // Make the shared-memory pair now, so the first frame finds it ready.
    int w = 0, h = 0;
    windowFramebufferSize(window, &w, &h);
    if (window && w > 0 && h > 0) softBuffersCreate(window, w, h);
    return 1;
}

void vkSwapPresent(Renderer* r) {
    if (GpuSoft* soft = softOf(r)) softSwapPresent(soft);
}

void gpuIdle(Renderer* r) {
    if (GpuSoft* soft = softOf(r)) softIdle(soft);
}

void gpuPresentFrame(Renderer* r) {
    // An unchanged frame was never submitted, so there is nothing new to show.
    if (r && !r->unchanged) vkSwapPresent(r);
}

void gpuDetachWindow(Renderer* r) {
    if (GpuSoft* soft = softOf(r)) softDetachWindow(soft);
}

Texture* gpuTexCreate(Renderer* r, int32_t width, int32_t height, const uint8_t* pixels, int32_t filter) {
    GpuSoft* soft = softOf(r);
    return soft ? softTexCreate(soft, r, width, height, pixels, filter) : nullptr;
}

Texture* gpuTexCreateOwned(Renderer* r, int32_t width, int32_t height, uint8_t* pixels, int32_t filter) {
    GpuSoft* soft = softOf(r);
    if (!soft) {
        // Ownership of pixels passes in even on failure, so they must come from malloc and the
        // caller must not free them.
        free(pixels);
        return nullptr;
    }
    return softTexCreateOwned(soft, r, width, height, pixels, filter);
}

void gpuTexUpdate(Texture* t, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                  int32_t rowBytes) {
    if (GpuSoft* soft = softOf(t)) softTexUpdate(soft, t, x, y, width, height, pixels, rowBytes);
}

void gpuTexDestroy(Texture* t) {
    if (!t) return;
    if (GpuSoft* soft = softOf(t)) softTexDestroy(soft, t);
    else free(t);
}

void gpuTexSetFilter(Texture* t, int32_t filter) {
    if (GpuSoft* soft = softOf(t)) softTexSetFilter(soft, t, filter);
}

void gpuTexSetWrap(Texture* t, int32_t wrap) {
    if (GpuSoft* soft = softOf(t)) softTexSetWrap(soft, t, wrap);
}
