#pragma once
// The GPU backend contract. Each backend (Vulkan, OpenGL, the software-only
// one) defines these same names; the build links exactly one of them. Every
// operation first asks whether the Gpu draws through a SoftTarget and, when
// it does, runs the software path (soft_frame.h) and nothing else.
#include <cstdint>

struct Renderer;
struct Gpu;
struct SoftTarget;
struct PlatformWindow;

constexpr int GPU_TEXTURE_SLOTS = 2048;  // slot 0 is never handed out
constexpr int GPU_SOFT_MAX_TEXTURE = 16384;
constexpr int GPU_DEFAULT_MAX_TEXTURE = 2048;

// Made by the backend, owned by the caller until textureDestroy.
struct Texture {
    Renderer* renderer;
    int32_t width, height;
    int32_t slot;    // 1..2047
    int32_t filter;  // 0 nearest, 1 linear
    int32_t wrap;    // 0 clamp to edge, 1 repeat
    uint64_t id;
    void* backend;  // the backend's own record, if any
};

// ---- start and teardown ----
bool gpuDeferWanted();
bool gpuSoftwareOnly();
bool gpuCreateDeferred(Renderer* r);
bool gpuAttachVulkan(Renderer* r);
bool gpuSoftStart(Renderer* r);
void gpuSoftPoll(Renderer* r, PlatformWindow* window);
bool gpuVerifyPending(Renderer* r);
void gpuDestroy(Renderer* r);
// The Gpu's software target while it draws on the processor, else null.
SoftTarget* gpuSoftTarget(const Gpu* gpu);
int32_t gpuLost(const Renderer* r);
int32_t rendererLost(const Renderer* r);
int32_t gpuMaxTextureSize(const Renderer* r);

// ---- frames ----
void gpuBeginFrame(Renderer* r, int32_t width, int32_t height, const float clear[4]);
// Draws the current batch and resets texCount, shapeCount and spanCount.
void gpuSubmit(Renderer* r);
int32_t vkFinishRecording(Renderer* r, void* destination, int32_t capacity);
int32_t vkSwapAttach(Renderer* r, PlatformWindow* window);
void vkSwapPresent(Renderer* r);
void gpuPresentFrame(Renderer* r);
void gpuDetachWindow(Renderer* r);
// Nothing has been drawn for a while: what only drawing needs (a scratch
// target every frame clears, upload space) may go until the next frame.
void gpuIdle(Renderer* r);

// ---- textures ----
Texture* gpuTexCreate(Renderer* r, int32_t width, int32_t height, const uint8_t* pixels, int32_t filter);
Texture* gpuTexCreateOwned(Renderer* r, int32_t width, int32_t height, uint8_t* pixels, int32_t filter);
void gpuTexUpdate(Texture* t, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t* pixels,
                  int32_t rowBytes);
void gpuTexDestroy(Texture* t);
void gpuTexSetFilter(Texture* t, int32_t filter);
void gpuTexSetWrap(Texture* t, int32_t wrap);
