// Renderer-level texture calls: size limits, change counting, and the
// hand-over to the backend.
#include <cstdlib>

#include "core/log.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"

// A null renderer gives 0, a limit no positive size meets. The software target is asked about
// before the backend, as it has its own limit.
int32_t textureMaxSize(const Renderer* r) {
    if (!r) return 0;
    if (!r->gpu) return GPU_DEFAULT_MAX_TEXTURE;
    if (gpuSoftTarget(r->gpu)) return GPU_SOFT_MAX_TEXTURE;
    return gpuMaxTextureSize(r);
}

Texture* textureCreate(Renderer* r, int32_t width, int32_t height, const uint8_t* rgba, int32_t linear) {
    if (!r || width <= 0 || height <= 0) return nullptr;
    int32_t limit = textureMaxSize(r);
    if (width > limit || height > limit) {
        LOGF(LOG_ERROR, "textureCreate: %dx%d exceeds backend limit %d", width, height, limit);
        return nullptr;
    }
    // Counted before the backend call, so the counter moves whatever that call returns.
    rendererChangeCounter++;
    return gpuTexCreate(r, width, height, rgba, linear ? 1 : 0);
}

// Owns rgba from the moment of the call: each rejection here frees it, so it must come from malloc
// and the caller must not free it after a null result. Unlike textureCreate, null pixels are
// refused.
Texture* textureCreateOwned(Renderer* r, int32_t width, int32_t height, uint8_t* rgba, int32_t linear) {
    if (!r || width <= 0 || height <= 0 || !rgba) {
        free(rgba);
        return nullptr;
    }
    int32_t limit = textureMaxSize(r);
    if (width > limit || height > limit) {
        LOGF(LOG_ERROR, "textureCreateOwned: %dx%d exceeds backend limit %d", width, height, limit);
        free(rgba);
        return nullptr;
    }
    rendererChangeCounter++;
    return gpuTexCreateOwned(r, width, height, rgba, linear ? 1 : 0);
}

void textureUpdate(Texture* t, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* rgba, int32_t strideBytes) {
    if (!t || !rgba) return;
    if (x < 0 || y < 0 || w <= 0 || h <= 0) {
        LOGF(LOG_ERROR, "textureUpdate: invalid rect %d,%d %dx%d", x, y, w, h);
        return;
    }
    rendererChangeCounter++;
    // A stride of 0 or less means tightly packed rows: w 16 gives 64 bytes. The product is taken
    // in 64 bits because w 600000000 gives 2400000000, which the next check turns away instead of
    // letting it wrap.
    int64_t stride = strideBytes > 0 ? strideBytes : (int64_t)w * 4;
    if (stride > INT32_MAX) return;
    gpuTexUpdate(t, x, y, w, h, rgba, (int32_t)stride);
}

void textureSetFilter(Texture* t, uint32_t filter) {
    if (!t) return;
    if (filter > 1) {
        LOGF(LOG_ERROR, "textureSetFilter: invalid filter %d", (int)filter);
        return;
    }
    rendererChangeCounter++;
    // The backend is called only for a real change, though the counter has moved either way.
    if ((int32_t)filter != t->filter) gpuTexSetFilter(t, (int32_t)filter);
}

void textureSetWrap(Texture* t, int32_t wrap) {
    if (!t) return;
    rendererChangeCounter++;
    // Any value other than 1 is passed on as 0.
    gpuTexSetWrap(t, wrap == 1 ? 1 : 0);
}

void textureDestroy(Texture* t) {
    if (!t) return;
    rendererChangeCounter++;
    gpuTexDestroy(t);
}

int32_t textureWidth(const Texture* t) { return t ? t->width : 0; }
int32_t textureHeight(const Texture* t) { return t ? t->height : 0; }
// Slot 0 stands for no texture: the software table hands out slots from 1, and its quad drawing
// skips anything lower.
int32_t textureSlot(const Texture* t) { return t ? t->slot : 0; }
int32_t gpuTexWidth(const Texture* t) { return textureWidth(t); }
int32_t gpuTexHeight(const Texture* t) { return textureHeight(t); }
