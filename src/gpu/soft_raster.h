#pragma once
// The processor rasteriser: the one statement of the per-pixel maths (paint
// modes, distance functions, sampling, blending) that the GPU shaders match,
// and the worker pool that splits a frame's rows.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gpu/gpu.h"

struct Renderer;
struct RasterPool;
struct RasterRowBounds;

constexpr int RASTER_MAX_THREADS = 16;
constexpr int RASTER_DEFAULT_THREADS = 8;  // when the processor count is odd-looking

struct RasterColumnTable {
    int32_t* weight;  // float bits
    int32_t* left;    // texel byte offset
    int32_t* right;
    int32_t capacity;  // columns
};

struct SoftTexture {
    uint8_t* pixels;  // RGBA8, width * 4 bytes per row, owned
    int32_t width, height;
    int32_t wrap;    // 1 repeat, else clamp
    int32_t filter;  // 0 nearest, 1 linear
    // Changes with every create, update, filter, wrap or destroy in the
    // slot, never repeating in one target: a kept background that sampled
    // the slot is stale once it moves.
    uint64_t generation;
};

// Every tile sets up each primitive that reaches it again, so tiles are not
// made thinner than 32 rows: with many threads, thinner ones cost more
// processor time than their balance saves.
constexpr int RASTER_MAX_TILES = 64;
constexpr int RASTER_TILE_MIN_ROWS = 32;
constexpr int RASTER_TILES_PER_THREAD = 4;

// What each tile of one pixel buffer last showed, as a key over everything
// drawn into it; 0 unknown. The window alternates between its buffers, so a
// record is kept per buffer.
constexpr int RASTER_TILE_BUFFERS = 3;
struct RasterTileRecord {
    const uint32_t* pixels;  // the buffer; null for a free record
    int32_t width, height, tileCount;
    uint64_t keys[RASTER_MAX_TILES];  // each written only by its tile's thread
    uint8_t skipped[RASTER_MAX_TILES];
};

struct SoftTarget {
    uint32_t* pixels;     // the rows being drawn: a window buffer or ownPixels
    uint32_t* ownPixels;  // private buffer when no window buffer is available
    int32_t width, height;
    int32_t ownWidth, ownHeight;  // size of ownPixels
    float scale;
    std::atomic<int32_t> shown;  // written by the main thread, read by the start thread
    int32_t drawn;
    int64_t firstDrawNs;
    RasterPool* pool;  // guarded by lock while it is made
    std::mutex lock;
    // The kept background: the pixels of the last first batch's marked spans
    // over the clear, window sized (width * height * 4 bytes), made at the
    // first marked frame and remade on resize. The main thread owns the
    // fields; during a job each tile reads or writes only its own rows.
    uint32_t* keptPixels;
    int32_t keptWidth, keptHeight;
    uint64_t keptHash;
    int32_t keptValid;
    int32_t keptFailed;  // the buffer could not be made at this size
    // Read by the tiles of a clear-and-draw job: the spans drawn as the
    // background (0 none) and whether the tiles start from keptPixels.
    int32_t backgroundSpans;
    int32_t backgroundReuse;
    int32_t backgroundHits;  // frames started from the kept pixels
    // A tile whose key is the one its buffer already shows is left as it
    // is. Only frames that start from the kept background leave tiles (the
    // buffers then hold nothing but this target's own frames); any other
    // frame forgets every record. Main thread, but for the keys.
    RasterTileRecord tileRecords[RASTER_TILE_BUFFERS];
    RasterTileRecord* jobRecord;  // the running job's, null none
    int32_t jobLeaves;            // tiles of the running job may be left
    int32_t tileRecordNext;
    int32_t tileRecordsOwn;  // the records are of ownPixels, not of window buffers
    int64_t tilesLeft;  // tiles left as they were, over the target's life
    uint64_t textureGeneration;  // the last one handed out
    RasterColumnTable columnTables[RASTER_MAX_THREADS];
    SoftTexture textures[GPU_TEXTURE_SLOTS];
};

enum RasterJobMode : int32_t {
    RASTER_JOB_DRAW = 0,
    RASTER_JOB_CLEAR = 1,
    RASTER_JOB_CLEAR_DRAW = 2,  // each tile cleared, then drawn: one hand-off a frame
};

// Rows of a frame are cut into tiles that the calling thread and the
// workers claim one at a time, so nobody waits for a fixed share of a
// slower thread; small tiles keep a cleared tile in cache while it is drawn.
// How long a thread spins for the next job or the last tiles before it
// sleeps on a futex: batches and fast frames come back to back, and a
// wake-up costs more. A bound on a spin, not a timed behaviour: read from
// the steady clock, never from the clock tests set.
constexpr int64_t RASTER_SPIN_NS = 200000;
constexpr int64_t RASTER_SPIN_BRIEF_NS = 20000;  // after the last wait ended asleep

struct alignas(64) RasterWorker {
    RasterPool* pool;
    int32_t index;  // 1.. ; the calling thread draws as index 0
    // Written by the main thread: the generation to serve; waited on.
    std::atomic<uint32_t> ticket;
    // Written by the worker: 1 while it sleeps on ticket.
    std::atomic<int32_t> sleeping;
};

struct RasterBand {
    int32_t first, end;
};

struct RasterPool {
    std::thread threads[RASTER_MAX_THREADS];
    RasterWorker workers[RASTER_MAX_THREADS];
    int32_t threadCount;  // drawing threads, the calling one included
    std::atomic<int32_t> stop;
    // Written by the main thread before a job's generation is published,
    // read by a thread only once it holds one of the job's tiles.
    SoftTarget* jobTarget;
    const Renderer* jobRenderer;
    int32_t jobMode;
    uint32_t jobFill;
    int32_t tileCount;
    RasterBand tiles[RASTER_MAX_TILES];
    RasterRowBounds* bounds;  // owned; null when it could not be made
    int32_t jobBounded;       // bounds hold this job's rows
    uint32_t generation;  // main thread only
    // Generation in the high 32 bits, the job's tile count in the next 16,
    // the next tile to take in the low 16.
    alignas(64) std::atomic<uint64_t> claim;
    // Tiles of the job not finished yet; the main thread sleeps on it.
    alignas(64) std::atomic<int32_t> pending;
    std::atomic<int32_t> mainSleeping;
};

// A zeroed target with filter 1 in every texture entry; null when out of memory.
SoftTarget* softTargetCreate();
void softTargetFree(SoftTarget* target);

// The worker count for a processor count: 2..16 as it is, else 8.
int32_t rasterThreadsFor(long processors);
// Test seam: a count of 1..16 for pools made from now on; 0 restores the
// per-process count.
void rasterSetThreadsOverride(int32_t threads);
// Test seam: 1 draws with the plain per-pixel loops that the fast paths
// must match byte for byte; 0 restores the fast paths.
void rasterSetPlainPath(int32_t on);
// Test seam: 1 keeps the fast paths to four lanes on a processor that has
// eight, so both widths can be compared with the plain loops; 0 restores.
void rasterSetNarrowLanes(int32_t on);
// Row bands of a frame: ceil(height / count) rows each, empty at the end.
void rasterBands(int32_t height, int32_t count, RasterBand* bands);
// How many tiles a frame of this height is cut into for this many threads.
int32_t rasterTileCount(int32_t height, int32_t threads);

RasterPool* rasterPoolGet(SoftTarget* target);
void rasterPoolRun(RasterPool* pool, SoftTarget* target, const Renderer* r, int32_t mode, uint32_t fillWord);
void rasterPoolFree(RasterPool* pool);
void rasterRowBuffersEnsure(SoftTarget* target, int32_t width);
void rasterDrawRows(SoftTarget* target, const Renderer* r, int32_t firstRow, int32_t endRow, uint32_t workerIndex);
void rasterBlend(int32_t mode, const float dst[4], float out[4], float r, float g, float b, float a);
void rasterClearRows(SoftTarget* target, int32_t firstRow, int32_t endRow, uint32_t word);

// Per-pixel pieces shared with the tests.
uint32_t rasterPackColor(const float c[4]);
float rasterGaussEdge(float d, float sigma);
// Signed distance of a shape kind at logical point (px, py); negative inside.
float rasterShapeDistance(int32_t kind, float px, float py, const float colB[4], const float params[4]);
// Grain of one device pixel: n in -0.5..0.5.
float rasterGrainNoise(uint32_t px, uint32_t py, float cell, float seed);
