// Software frame path: frames drawn by the processor into the window's
// shared-memory buffers, and the software texture table.
#include "gpu/soft_frame.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"

int32_t gpuLiveCount = 0;

namespace {

uint32_t clearWord(const float c[4]) {
    uint32_t ch[4];
    for (int i = 0; i < 4; i++) {
        float v = c[i];
        v = v > 0 ? (v < 1 ? v : 1) : 0;
        ch[i] = (uint32_t)(v * 255.0f + 0.5f);
    }
    return ch[3] << 24 | ch[0] << 16 | ch[1] << 8 | ch[2];
}

// Points the target at the window's back buffer, or at a private buffer of
// the frame's size; false when there is nowhere to draw.
bool targetPixels(GpuSoft* soft) {
    SoftTarget* t = soft->softTarget;
    bootTraceMark("soft:resize");
    t->width = soft->width;
    t->height = soft->height;
    soft->toWindow = 0;
    if (t->width <= 0 || t->height <= 0) {
        t->pixels = nullptr;
        return false;
    }
    uint32_t* shared = soft->window ? softBufferAcquire(soft->window, t->width, t->height) : nullptr;
    if (shared) {
        t->pixels = shared;
        free(t->ownPixels);
        t->ownPixels = nullptr;
        t->ownWidth = t->ownHeight = 0;
        soft->toWindow = 1;
    } else {
        if (!t->ownPixels || t->ownWidth != t->width || t->ownHeight != t->height) {
            free(t->ownPixels);
            t->ownPixels = (uint32_t*)malloc((size_t)t->width * (size_t)t->height * 4);
            t->ownWidth = t->ownPixels ? t->width : 0;
            t->ownHeight = t->ownPixels ? t->height : 0;
            if (!t->ownPixels) {
                LOGF(LOG_ERROR, "software: cannot allocate a %dx%d frame", t->width, t->height);
                t->pixels = nullptr;
                return false;
            }
        }
        t->pixels = t->ownPixels;
    }
    rasterRowBuffersEnsure(t, t->width);
    return true;
}

// A slot's contents or sampling changed: what was kept from it is stale.
void textureTouched(SoftTarget* t, SoftTexture& e) { e.generation = ++t->textureGeneration; }

// Decides how the marked background of a clear-and-draw job is drawn: taken
// from the kept pixels when everything they depend on is as it was, else
// drawn and kept. Without a mark, or without memory for the buffer, the
// frame is drawn whole as always.
void backgroundPrepare(GpuSoft* soft, SoftTarget* t, const Renderer* r) {
    t->backgroundSpans = 0;
    t->backgroundReuse = 0;
    const int32_t spans = r->backgroundSpans;
    if (spans <= 0 || spans > r->spanCount) {
        t->keptValid = 0;
        return;
    }
    uint64_t h = rendererBackgroundHash(r);
    h = (h ^ clearWord(soft->clear)) * 0x9e3779b97f4a7c15ull;
    for (int32_t i = 0; i < spans; i++) {
        const DrawSpan& s = r->spans[i];
        if (s.stream != 1 || s.textureSlot < 1 || s.textureSlot >= GPU_TEXTURE_SLOTS) continue;
        h = (h ^ (uint64_t)s.textureSlot) * 0x9e3779b97f4a7c15ull;
        h = (h ^ t->textures[s.textureSlot].generation) * 0x9e3779b97f4a7c15ull;
        h ^= h >> 29;
    }
    if (t->keptPixels && t->keptValid && t->keptWidth == t->width && t->keptHeight == t->height &&
        t->keptHash == h) {
        t->backgroundSpans = spans;
        t->backgroundReuse = 1;
        return;
    }
    t->keptValid = 0;
    if (!t->keptPixels || t->keptWidth != t->width || t->keptHeight != t->height) {
        if (t->keptFailed && t->keptWidth == t->width && t->keptHeight == t->height) return;
        free(t->keptPixels);
        t->keptPixels = (uint32_t*)malloc((size_t)t->width * (size_t)t->height * 4);
        t->keptWidth = t->width;
        t->keptHeight = t->height;
        t->keptFailed = t->keptPixels ? 0 : 1;
        if (!t->keptPixels) {
            LOGF(LOG_WARN, "software: cannot keep a %dx%d background; drawing it every frame", t->width,
                 t->height);
            return;
        }
    }
    t->keptHash = h;
    t->backgroundSpans = spans;
}

// After the job: a background drawn now is the one kept.
void backgroundFinish(SoftTarget* t) {
    if (t->backgroundSpans > 0) {
        if (t->backgroundReuse) t->backgroundHits++;
        else t->keptValid = 1;
    }
    t->backgroundSpans = 0;
    t->backgroundReuse = 0;
}

Texture* registerTexture(GpuSoft* soft, Renderer* r, int32_t width, int32_t height, int32_t filter) {
    if (soft->freeCount <= 0) {
        LOGF(LOG_ERROR, "software: texture table full (%d slots)", GPU_TEXTURE_SLOTS);
        return nullptr;
    }
    Texture* t = (Texture*)calloc(1, sizeof(Texture));
    if (!t) return nullptr;
    t->renderer = r;
    t->width = width;
    t->height = height;
    t->filter = filter;
    t->slot = soft->freeSlots[--soft->freeCount];
    t->id = ++soft->nextTextureId;
    soft->textures[t->slot] = t;
    SoftTexture& e = soft->softTarget->textures[t->slot];
    e.filter = filter;
    e.wrap = 0;
    textureTouched(soft->softTarget, e);
    return t;
}

}  // namespace

bool softGpuInit(GpuSoft* soft) {
    soft->softTarget = softTargetCreate();
    if (!soft->softTarget) {
        LOGF(LOG_ERROR, "software: cannot allocate the software target");
        return false;
    }
    soft->freeCount = 0;
    for (int32_t slot = GPU_TEXTURE_SLOTS - 1; slot >= 1; slot--) soft->freeSlots[soft->freeCount++] = slot;
    return true;
}

void softGpuFree(GpuSoft* soft) {
    softTargetFree(soft->softTarget);
    soft->softTarget = nullptr;
    soft->window = nullptr;
}

void softBeginFrame(GpuSoft* soft, int32_t width, int32_t height, const float clear[4]) {
    soft->width = width;
    soft->height = height;
    for (int i = 0; i < 4; i++) soft->clear[i] = clear ? clear[i] : 0.0f;
    soft->frameBegun = 1;
    soft->clearedThisFrame = 0;
}

void softSubmit(GpuSoft* soft, Renderer* r) {
    SoftTarget* t = soft->softTarget;
    bootTraceMark("gpu:softBegin");
    // Later batches of the same frame (stream overflow flushes) draw over the
    // first one instead of starting a new buffer.
    bool ready = soft->clearedThisFrame && t->pixels && t->width == soft->width && t->height == soft->height;
    if (!ready && targetPixels(soft)) {
        RasterPool* pool = rasterPoolGet(t);
        bootTraceMark("soft:clearStart");
        if (t->firstDrawNs == 0) t->firstDrawNs = (int64_t)clockNowNs();
        uint32_t word = clearWord(soft->clear);
        // A target taken back after another backend drew the window keeps
        // nothing from before: its textures may have moved on meanwhile.
        if (!t->drawn) t->keptValid = 0;
        t->drawn = 1;
        t->scale = r->scale > 0.01f ? r->scale : 1.0f;
        if (pool) {
            // Each worker clears its own rows and draws them at once: the
            // bands do not overlap, so the picture is the same as a clear
            // of the whole frame before the drawing, with one hand-off.
            backgroundPrepare(soft, t, r);
            rasterPoolRun(pool, t, r, RASTER_JOB_CLEAR_DRAW, word);
            backgroundFinish(t);
        } else {
            t->keptValid = 0;
            rasterClearRows(t, 0, t->height, word);
            rasterDrawRows(t, r, 0, t->height, 0);
        }
        bootTraceMark("soft:clearEnd");
        bootTraceMark("gpu:softCleared");
        bootTraceMark("soft:drawEnd");
        soft->clearedThisFrame = 1;
    } else if (ready) {
        t->drawn = 1;
        t->scale = r->scale > 0.01f ? r->scale : 1.0f;
        bootTraceMark("soft:drawStart");
        RasterPool* pool = rasterPoolGet(t);
        if (pool) rasterPoolRun(pool, t, r, RASTER_JOB_DRAW, 0);
        else rasterDrawRows(t, r, 0, t->height, 0);
        bootTraceMark("soft:drawEnd");
    }
    r->texCount = r->shapeCount = r->spanCount = 0;
    r->backgroundSpans = 0;
}

Texture* softTexCreate(GpuSoft* soft, Renderer* r, int32_t width, int32_t height, const uint8_t* pixels,
                       int32_t filter) {
    Texture* t = registerTexture(soft, r, width, height, filter);
    if (!t) return nullptr;
    SoftTexture& e = soft->softTarget->textures[t->slot];
    if (width > 0 && height > 0) {
        size_t bytes = (size_t)width * (size_t)height * 4;
        if (!e.pixels || e.width != width || e.height != height) {
            free(e.pixels);
            // Zeroed, so a texture made without pixels samples as transparent.
            e.pixels = (uint8_t*)calloc(1, bytes);
            e.width = e.pixels ? width : 0;
            e.height = e.pixels ? height : 0;
            if (!e.pixels) LOGF(LOG_ERROR, "software: cannot allocate %dx%d texture pixels", width, height);
        }
        if (e.pixels) {
            if (pixels) memcpy(e.pixels, pixels, bytes);
            else memset(e.pixels, 0, bytes);
        }
    }
    return t;
}

Texture* softTexCreateOwned(GpuSoft* soft, Renderer* r, int32_t width, int32_t height, uint8_t* pixels,
                            int32_t filter) {
    Texture* t = registerTexture(soft, r, width, height, filter);
    if (!t) {
        free(pixels);
        return nullptr;
    }
    SoftTexture& e = soft->softTarget->textures[t->slot];
    free(e.pixels);
    e.pixels = pixels;
    e.width = width;
    e.height = height;
    return t;
}

void softTexUpdate(GpuSoft* soft, Texture* t, int32_t x, int32_t y, int32_t width, int32_t height,
                   const uint8_t* pixels, int32_t rowBytes) {
    if (!t || !pixels || t->slot < 1 || t->slot >= GPU_TEXTURE_SLOTS) return;
    SoftTexture& e = soft->softTarget->textures[t->slot];
    if (!e.pixels || x < 0 || y < 0 || width <= 0 || height <= 0) return;
    if ((int64_t)x + width > e.width || (int64_t)y + height > e.height) return;
    textureTouched(soft->softTarget, e);
    int64_t stride = rowBytes > 0 ? rowBytes : (int64_t)width * 4;
    for (int32_t row = 0; row < height; row++)
        memcpy(e.pixels + ((size_t)(y + row) * e.width + x) * 4, pixels + (size_t)row * stride, (size_t)width * 4);
}

void softTexDestroy(GpuSoft* soft, Texture* t) {
    if (!t) return;
    if (t->slot >= 1 && t->slot < GPU_TEXTURE_SLOTS) {
        SoftTexture& e = soft->softTarget->textures[t->slot];
        free(e.pixels);
        e = SoftTexture{nullptr, 0, 0, 0, 1, 0};
        textureTouched(soft->softTarget, e);
        if (soft->textures[t->slot] == t) soft->textures[t->slot] = nullptr;
        if (soft->freeCount < GPU_TEXTURE_SLOTS - 1) soft->freeSlots[soft->freeCount++] = t->slot;
    }
    free(t);
}

void softTexSetFilter(GpuSoft* soft, Texture* t, int32_t filter) {
    if (!t || t->slot < 1 || t->slot >= GPU_TEXTURE_SLOTS) return;
    t->filter = filter;
    SoftTexture& e = soft->softTarget->textures[t->slot];
    if (e.filter != filter) {
        e.filter = filter;
        textureTouched(soft->softTarget, e);
    }
}

void softTexSetWrap(GpuSoft* soft, Texture* t, int32_t wrap) {
    if (!t || t->slot < 1 || t->slot >= GPU_TEXTURE_SLOTS) return;
    t->wrap = wrap;
    SoftTexture& e = soft->softTarget->textures[t->slot];
    if (e.wrap != wrap) {
        e.wrap = wrap;
        textureTouched(soft->softTarget, e);
    }
}

int32_t softSwapAttach(GpuSoft* soft, PlatformWindow* window) {
    soft->window = window;
    return 1;
}

int32_t softSwapPresent(GpuSoft* soft) {
    SoftTarget* t = soft->softTarget;
    soft->frameBegun = 0;
    // A frame that went into the private buffer has nothing to show.
    if (!t || !t->drawn || !soft->window || !soft->toWindow) return 0;
    if (!softBufferPresent(soft->window)) return 0;
    soft->toWindow = 0;
    t->shown = 1;
    return 1;
}

void softDetachWindow(GpuSoft* soft) { soft->window = nullptr; }

void softIdle(GpuSoft* soft) {
    SoftTarget* t = soft ? soft->softTarget : nullptr;
    // Drawing is synchronous: between frames nothing reads the copy.
    if (!t) return;
    free(t->keptPixels);
    t->keptPixels = nullptr;
    t->keptValid = 0;
    t->keptFailed = 0;
    t->keptWidth = t->keptHeight = 0;
    // The window's spare buffer goes too; what the tiles knew of it goes with
    // it, as a new one may be mapped where it was.
    if (soft->window) {
        for (RasterTileRecord& rec : t->tileRecords) rec.pixels = nullptr;
        softBuffersIdle(soft->window);
    }
}
