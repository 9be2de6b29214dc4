#pragma once
// The bake cache of a material library and the process-wide pool of bake
// workers that fill it, tile by tile.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "surface/compiler.h"

struct Renderer;
struct Texture;
struct SurfaceLibrary;

constexpr int SURFACE_BAKE_ERROR = 256;
constexpr int SURFACE_CACHE_INITIAL = 16;
constexpr uint64_t SURFACE_DEFAULT_BUDGET = 536870912ull;  // 512 MiB
constexpr uint64_t SURFACE_KEEP_NS = 999999999ull;        // textures used this recently stay
constexpr int32_t SURFACE_BAKE_NO_RENDERER_LIMIT = 4096;
constexpr int SURFACE_SRGB_TABLE = 4097;

struct BakeRequest {
    int32_t material;
    int32_t node;  // negative: the material's output node
    float width, height;  // unscaled pixels
    float scale;          // not above 0 means 1
    uint32_t seed;
};

struct BakeResult {
    Texture* texture;
    const char* error;
    float time;  // milliseconds
    float min[3], max[3];
    int32_t pending;
    int32_t stale;
    uint8_t encoding;
};

struct BakeJob {
    SurfaceProgram* program;  // owned
    float* image;             // width x height x channels, interleaved
    uint8_t* pixels;          // RGBA8
    int32_t width, height;
    int32_t across, tiles;
    std::atomic<int32_t> next;      // next tile to hand out
    std::atomic<int32_t> done;      // tiles completed
    std::atomic<int32_t> cancelled; // set by the caller's thread
    std::atomic<int32_t> finished;  // set last by the worker that finished it
    int64_t start;
    float time;
    float min[3], max[3];
    BakeJob* link;   // queue, guarded by the queue mutex
    int32_t queued;  // guarded by the queue mutex
    int32_t ownsPixels;
};

struct BakeEntry {
    uint64_t hash;
    uint32_t materialHash, nodeHash;
    uint32_t seed;
    int32_t width, height;
    int32_t generation, version, material, node;
    float scale;
    Texture* texture;
    BakeJob* job;
    uint64_t lastUse;
    uint64_t bytes;
    float time;
    float min[3], max[3];
    uint8_t encoding, channels;
    uint8_t failed;
    char error[SURFACE_BAKE_ERROR];
};

// 0 with a texture (possibly stale) or none yet while pending; -1 with error.
int surfaceBake(SurfaceLibrary* library, Renderer* renderer, const BakeRequest* request, BakeResult* result);
// Bakes on the calling thread into width x height x 4 bytes; no cache.
int surfaceBakeInto(SurfaceLibrary* library, const BakeRequest* request, int32_t width, int32_t height,
                    uint8_t* pixels, BakeResult* result);
int surfaceBusy(const SurfaceLibrary* library);
void surfaceSetBudget(SurfaceLibrary* library, uint64_t bytes);
void surfaceCollect(SurfaceLibrary* library);
void surfaceOrphan(SurfaceLibrary* library, int32_t entry);
void surfaceEvict(SurfaceLibrary* library, uint64_t now);

BakeJob* surfacePoolStart(SurfaceProgram* program, int32_t width, int32_t height, char* error);
void surfaceRunTile(BakeJob* job, int32_t tile, void** scratch, size_t* scratchSize);
void surfaceFinish(BakeJob* job);
void surfaceJobFree(BakeJob* job);

void surfaceSrgbInit();
// Linear 0..1 to sRGB through the table.
float surfaceSrgbEncode(float v);
uint32_t surfaceNameHash(const char* text);
