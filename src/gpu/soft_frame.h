#pragma once
// The software frame path of a Gpu: frames drawn by the processor into the
// window's shared-memory buffers (or a private buffer), and the software
// texture table. Each backend embeds a GpuSoft in its Gpu and calls these
// while the Gpu draws through its SoftTarget.
#include <cstdint>

#include "gpu/gpu.h"

struct Renderer;
struct SoftTarget;
struct PlatformWindow;

struct GpuSoft {
    SoftTarget* softTarget;  // non-null while the window is drawn by the processor
    PlatformWindow* window;  // attached window, for presenting
    int32_t frameBegun;
    int32_t clearedThisFrame;  // later batches of a frame draw over the first
    int32_t toWindow;          // this frame went into the window's buffer
    int32_t width, height;     // draw target, device pixels
    float clear[4];
    Texture* textures[GPU_TEXTURE_SLOTS];
    int32_t freeSlots[GPU_TEXTURE_SLOTS - 1];  // stack, slot 1 on top after init
    int32_t freeCount;
    uint64_t nextTextureId;
};

// Number of live Gpu records of the process (every backend counts here).
extern int32_t gpuLiveCount;

// Fills a zeroed GpuSoft: free-slot stack and a new SoftTarget; false when
// the target cannot be made (nothing is left allocated).
bool softGpuInit(GpuSoft* soft);
// Frees the target and every software texture copy.
void softGpuFree(GpuSoft* soft);
void softBeginFrame(GpuSoft* soft, int32_t width, int32_t height, const float clear[4]);
void softSubmit(GpuSoft* soft, Renderer* r);
Texture* softTexCreate(GpuSoft* soft, Renderer* r, int32_t width, int32_t height, const uint8_t* pixels,
                       int32_t filter);
Texture* softTexCreateOwned(GpuSoft* soft, Renderer* r, int32_t width, int32_t height, uint8_t* pixels,
                            int32_t filter);
void softTexUpdate(GpuSoft* soft, Texture* t, int32_t x, int32_t y, int32_t width, int32_t height,
                   const uint8_t* pixels, int32_t rowBytes);
void softTexDestroy(GpuSoft* soft, Texture* t);
void softTexSetFilter(GpuSoft* soft, Texture* t, int32_t filter);
void softTexSetWrap(GpuSoft* soft, Texture* t, int32_t wrap);
int32_t softSwapAttach(GpuSoft* soft, PlatformWindow* window);
// 1 when a frame was shown.
int32_t softSwapPresent(GpuSoft* soft);
void softDetachWindow(GpuSoft* soft);
// Idle: the kept background goes; the next frame draws it whole and keeps
// it again, so the picture is the same.
void softIdle(GpuSoft* soft);
