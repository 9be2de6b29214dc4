// Bake cache and workers: previews answer at once from the cache (or with an
// older picture of the same node) while a process-wide pool bakes tiles.
#include "surface/bake.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <condition_variable>
#include <new>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "surface/kernels.h"
#include "surface/library.h"

namespace {

float g_srgb[SURFACE_SRGB_TABLE];  // written once before any bake exists

// The bake queue. Workers touch only jobs and this record.
struct BakeQueue {
    // Guards the list and the worker count. The tile counters inside a job are atomics, which
    // workers advance without this lock once they hold a tile.
    std::mutex lock;
    std::condition_variable wake;
    // Jobs are chained through their link field, oldest first, so free workers help the oldest
    // unfinished job before a newer one.
    BakeJob* head;  // guarded by lock
    BakeJob* tail;  // guarded by lock
    int32_t workers;  // guarded by lock
};

// Never destroyed: detached workers wait on it until the process ends.
BakeQueue& g_queue = *new BakeQueue();

// Sync bakes share no buffer between threads.
thread_local char t_syncError[SURFACE_BAKE_ERROR];

// A NaN passes through unchanged because both comparisons are false, so callers have to handle it.
inline float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Takes a first tile from the oldest job that has one left, then keeps claiming tiles of that job
// until none remain. The worker whose tile completes the count also finishes the job and removes
// it from the queue.
void* workerMain(void*) {
    // Kept from tile to tile and from job to job, growing when a program needs more, so most tiles
    // need no allocation.
    void* scratch = nullptr;
    size_t scratchSize = 0;
    for (;;) {
        BakeJob* job = nullptr;
        int32_t t = 0;
        {
            // The first tile is claimed under the lock: a job whose tiles are all
            // out could otherwise finish and be freed before this thread claims.
            std::unique_lock<std::mutex> hold(g_queue.lock);
            for (;;) {
                for (BakeJob* j = g_queue.head; j; j = j->link) {
                    // A job stays in the list after its last tile was handed out, until that work
                    // is done. Such jobs are passed over without raising the counter further.
                    if (j->next.load() >= j->tiles) continue;
                    int32_t claimed = j->next.fetch_add(1);
                    // Must be tested again, because workers inside the job claim tiles without the
                    // lock and may have taken the last one since the check above.
                    if (claimed < j->tiles) {
                        job = j;
                        t = claimed;
                        break;
                    }
                }
                if (job) break;
                // Waiting releases the lock, and the list is scanned again after each wake-up.
                // Since the scan and the start of the wait share one hold of the lock, a job added
                // in between cannot be missed.
                g_queue.wake.wait(hold);
            }
        }
        // Read before any tile is counted done: once this thread's last
        // count is in, another thread may finish the job and it may be freed.
        const int32_t tiles = job->tiles;
        for (;;) {
            // Tiles of a cancelled job are skipped but still counted below. Without that the count
            // would never be complete and the job could not be freed.
            if (!job->cancelled.load()) surfaceRunTile(job, t, &scratch, &scratchSize);
            // Claim the next tile before counting this one done, so the job
            // cannot be finished while this thread still reads it.
            int32_t following = job->next.fetch_add(1);
            int32_t d = job->done.fetch_add(1);
            if (following < tiles) {
                t = following;
                continue;
            }
            // fetch_add returns the count before the addition, so exactly one thread gets here.
            // With 4 tiles it is the one that reads 3.
            if (d + 1 == tiles) {
                if (!job->cancelled.load()) surfaceFinish(job);
                {
                    // The job leaves the list before it is reported finished. The owner may free
                    // it right after that, and a scanning worker would otherwise follow a dangling
                    // pointer.
                    std::lock_guard<std::mutex> hold(g_queue.lock);
                    BakeJob* prev = nullptr;
                    for (BakeJob* j = g_queue.head; j; prev = j, j = j->link)
                        if (j == job) {
                            if (prev) prev->link = j->link;
                            else g_queue.head = j->link;
                            if (g_queue.tail == j) g_queue.tail = prev;
                            break;
                        }
                    job->link = nullptr;
                    job->queued = 0;
                }
                // The last access to the job in this thread. From here on surfaceCollect may free
                // it.
                job->finished.exchange(1);
            }
            break;
        }
    }
    return nullptr;
}

// Starts the pool once; 0 when no worker runs. Called with the queue lock held.
int32_t poolEnsure() {
    // If not a single thread could be started, the count stays 0 and the next request tries again.
    if (g_queue.workers > 0) return g_queue.workers;
    int cpus = cpuCount();
    if (cpus < 1) cpus = 1;
    // Leaves one processor for the rest of the program but starts at least one worker: 1 or 2
    // processors give 1, 8 give 7.
    int32_t n = (cpus > 2 ? cpus : 2) - 1;
    for (int32_t i = 0; i < n; i++) {
        pthread_t thread;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Nobody joins the workers, so they are detached and the system reclaims them by itself.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        int rc = pthread_create(&thread, &attr, workerMain, nullptr);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            LOGF(LOG_ERROR, "surface bake: could not start worker %d of %d", i + 1, n);
            // A smaller pool is kept as it is. Later calls see a count above 0 and do not try to
            // complete it.
            break;
        }
        g_queue.workers++;
    }
    return g_queue.workers;
}

// Grows by doubling, so repeated appends stay cheap. The list may move, so pointers to its items
// are invalid after a successful call; on failure the old list and its capacity are untouched.
bool growList(void** items, int32_t* capacity, int32_t needed, size_t itemSize) {
    if (needed <= *capacity) return true;
    int32_t next = *capacity ? *capacity : SURFACE_CACHE_INITIAL;
    while (next < needed) next *= 2;
    void* p = realloc(*items, (size_t)next * itemSize);
    if (!p) return false;
    *items = p;
    *capacity = next;
    return true;
}

int32_t sizeFor(float requested, float scale, int32_t limit) {
    float v = scale * requested + 0.5f;
    // The negated test also sends NaN to 1, and large values are caught before the conversion,
    // which would be undefined for a float that does not fit.
    int32_t n = !(v >= 1) ? 1 : v >= (float)limit ? limit : (int32_t)v;
    return n < 1 ? 1 : n > limit ? limit : n;
}

// The entry stays in the cache with its message, so repeating the same request reports the error
// without compiling again.
void markFailed(BakeEntry* e, const char* text) {
    e->failed = 1;
    snprintf(e->error, sizeof e->error, "%s", text);
}

}  // namespace

// FNV-1a over the bytes of the text; a null pointer hashes like an empty string.
uint32_t surfaceNameHash(const char* text) {
    uint32_t h = 0x811C9DC5u;
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; p++) h = (h ^ *p) * 16777619u;
    return h;
}

// Fills the table with the sRGB curve in steps of 1/4096, linear near black and a power curve
// above. It has to run before the first colour bake, as the table is then read from several
// threads without a lock.
void surfaceSrgbInit() {
    for (int i = 0; i < SURFACE_SRGB_TABLE; i++) {
        float v = (float)i / 4096.0f;
        g_srgb[i] = v <= 0.0031308f ? 12.92f * v : 1.055f * powf(v, 0.41666666f) - 0.055f;
    }
}

// Interpolates between the two nearest table entries, which avoids a powf for each channel. An
// input of 0.0001 gives f = 0.4096, so the result lies about 41 % of the way from entry 0 to entry
// 1.
float surfaceSrgbEncode(float v) {
    // Written as a negation so that NaN ends here as 0 and does not reach the conversion to an
    // index.
    if (!(v > 0)) return 0;
    if (v >= 1) return 1;
    float f = v * 4096.0f;
    int i = (int)f;
    // The interpolation reads entry i + 1, so the last index must not get past this point.
    if (i >= SURFACE_SRGB_TABLE - 1) return g_srgb[SURFACE_SRGB_TABLE - 1];
    return g_srgb[i] + (g_srgb[i + 1] - g_srgb[i]) * (f - (float)i);
}

// Releases the job with the program it owns. A queued job may be passed here once its finished
// flag is set, since workers use it until then.
void surfaceJobFree(BakeJob* job) {
    if (!job) return;
    surfaceProgramFree(job->program);
    free(job->image);
    if (job->ownsPixels) free(job->pixels);
    // The job was built in calloc memory with placement new, so its destructor is called by hand
    // before free.
    job->~BakeJob();
    free(job);
}

// On success the job takes over the program; on failure the caller still owns it. Pixels passed in
// stay the caller's, while a null pointer makes the job allocate its own.
static BakeJob* jobCreate(SurfaceProgram* program, int32_t width, int32_t height, uint8_t* pixels) {
    void* memory = calloc(1, sizeof(BakeJob));
    if (!memory) return nullptr;
    BakeJob* job = new (memory) BakeJob();
    job->program = program;
    job->width = width;
    job->height = height;
    // Rounded up, so a width one pixel over a tile still gets a second tile.
    job->across = (width + SURFACE_TILE - 1) / SURFACE_TILE;
    job->tiles = job->across * ((height + SURFACE_TILE - 1) / SURFACE_TILE);
    // Cleared, so a tile skipped for want of scratch reads as 0.
    job->image = (float*)calloc((size_t)width * (size_t)height * program->channels, sizeof(float));
    job->pixels = pixels;
    if (!pixels) {
        job->pixels = (uint8_t*)malloc((size_t)width * (size_t)height * 4);
        job->ownsPixels = 1;
    }
    if (!job->image || !job->pixels) {
        // Detached first, because surfaceJobFree would otherwise release a program that the caller
        // frees too.
        job->program = nullptr;
        surfaceJobFree(job);
        return nullptr;
    }
    job->start = (int64_t)clockNowNs();
    return job;
}

// On failure the message is written to error and the program remains with the caller. On success
// it belongs to the job.
BakeJob* surfacePoolStart(SurfaceProgram* program, int32_t width, int32_t height, char* error) {
    {
        std::lock_guard<std::mutex> hold(g_queue.lock);
        if (poolEnsure() == 0) {
            snprintf(error, SURFACE_BAKE_ERROR, "no bake worker could be started");
            return nullptr;
        }
    }
    // Allocated between the two locked sections, so clearing a large image does not hold up the
    // workers.
    BakeJob* job = jobCreate(program, width, height, nullptr);
    if (!job) {
        snprintf(error, SURFACE_BAKE_ERROR, "out of memory for a %d by %d bake", width, height);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(g_queue.lock);
    job->queued = 1;
    if (g_queue.tail) g_queue.tail->link = job;
    else g_queue.head = job;
    g_queue.tail = job;
    // Wakes all workers, since one job usually has tiles for several of them.
    g_queue.wake.notify_all();
    return job;
}

// Runs the whole program for one tile plus a margin on each side, then copies the inner part to
// the image. Tiles write separate rectangles, so threads can work on one job without a lock.
void surfaceRunTile(BakeJob* job, int32_t tile, void** scratch, size_t* scratchSize) {
    const SurfaceProgram* p = job->program;
    const int32_t x0 = (tile % job->across) * SURFACE_TILE, y0 = (tile / job->across) * SURFACE_TILE;
    const int32_t m = p->margin;
    const int32_t rows = 2 * m + SURFACE_TILE, stride = surfaceStride(m);
    const size_t perChannel = (size_t)stride * (size_t)rows;
    size_t floats = 0;
    for (int32_t b = 0; b < p->bufCount; b++) floats += p->bufChannels[b] * perChannel;
    // The scratch block holds the pointer table followed by the buffers. Each float takes 4 bytes
    // and each pointer 8, and the rest covers the up to 31 bytes lost to alignment.
    size_t need = 4 * floats + 8 * (size_t)p->bufCount + 72;
    if (*scratchSize < need) {
        // The old content is not needed, so freeing first avoids holding both blocks at once.
        free(*scratch);
        *scratch = malloc(need);
        *scratchSize = *scratch ? need : 0;
        if (!*scratch) {
            LOGF(LOG_ERROR, "surface bake: out of memory for a %zu byte tile", need);
            // The tile keeps the zeros it was created with. The caller still counts it, so the job
            // ends normally.
            return;
        }
    }
    float** table = (float**)*scratch;
    // Rounds up to the next multiple of 32: a table ending at address 1000 gives 1031, which is
    // masked down to 1024.
    uintptr_t base = ((uintptr_t)(table + p->bufCount) + 31) & ~(uintptr_t)31;
    float* cursor = (float*)base;
    for (int32_t b = 0; b < p->bufCount; b++) {
        table[b] = cursor;
        cursor += p->bufChannels[b] * perChannel;
    }
    // The origin lies one margin before the tile, so it is negative for tiles at the left or top
    // edge when there is a margin.
    KernelContext k{p, table, stride, rows, (int32_t)perChannel, x0 - m, y0 - m};
    // Nodes run in list order over shared buffers, so a node can use just what earlier ones have
    // written.
    for (int32_t i = 0; i < p->count; i++) SURFACE_OPS[p->nodes[i].op].kernel(&p->nodes[i], &k);
    const int32_t channels = p->channels;
    // Tiles at the right and bottom edge may reach beyond the image, so the copy is cut off there.
    for (int32_t i = 0; i < SURFACE_TILE && y0 + i < job->height; i++)
        for (int32_t j = 0; j < SURFACE_TILE && x0 + j < job->width; j++) {
            // Skips the margin: the first pixel of the tile is at m * stride + m.
            int32_t e = (m + i) * stride + (m + j);
            float* out = job->image + ((size_t)(y0 + i) * job->width + x0 + j) * channels;
            for (int32_t c = 0; c < channels; c++) out[c] = surfaceInput(&k, p->output, c, e);
        }
}

// Turns the float image into 8-bit RGBA. It needs the complete image, because values that are not
// colours are stretched over the range found across all tiles.
void surfaceFinish(BakeJob* job) {
    const SurfaceProgram* p = job->program;
    const int32_t channels = p->channels;
    const size_t count = (size_t)job->width * job->height;
    for (int c = 0; c < 3; c++) {
        // Starts reversed so that the first real value replaces both. Channels the program lacks
        // keep these numbers.
        job->min[c] = 1e30f;
        job->max[c] = -1e30f;
    }
    for (size_t i = 0; i < count; i++)
        for (int32_t c = 0; c < channels; c++) {
            float v = job->image[i * channels + c];
            // Comparisons with NaN are false, so such pixels do not disturb the range.
            if (v < job->min[c]) job->min[c] = v;
            if (v > job->max[c]) job->max[c] = v;
        }
    for (size_t i = 0; i < count; i++) {
        // Mixes the pixel index into a pseudo-random offset of at most half an 8-bit step, which
        // hides banding in smooth gradients. It depends on nothing but the index, so repeated
        // bakes give the same bytes.
        uint32_t u = (uint32_t)i * 0x9E3779B9u;
        uint32_t g = ((u ^ 0x7F4A7C15u) >> 16) ^ (u ^ 0x7F4A7C15u);
        g *= 0x7FEB352Du;
        g = (g >> 15) ^ g;
        g *= 0x846CA68Bu;
        float d = ((float)((g & 0xFFFF) ^ (g >> 16)) / 65536.0f - 0.5f) / 255.0f;
        uint8_t* px = job->pixels + i * 4;
        for (int c = 0; c < 3; c++) {
            // A single channel is repeated in red, green and blue and so appears grey.
            int32_t src = channels == 1 ? 0 : c;
            float v = job->image[i * channels + src];
            float value;
            if (p->encoding == ENCODING_COLOR) {
                value = surfaceSrgbEncode(v);
            } else {
                float range = job->max[src] - job->min[src];
                // A flat image has no range to divide by and becomes mid-grey: 0.5 * 255 + 0.5 =
                // 128, or 127 with a negative offset.
                value = range > 1e-12f ? (v - job->min[src]) / range : 0.5f;
            }
            float b = clamp01(value + d) * 255.0f + 0.5f;
            // Converting NaN to an integer is undefined, so it becomes 0 here.
            px[c] = std::isnan(value) ? 0 : (uint8_t)b;
        }
        px[3] = 255;
    }
    // Milliseconds since the job was created, so time spent waiting in the queue is included.
    job->time = (float)((double)((int64_t)clockNowNs() - job->start) / 1000000.0);
}

// Cancelled bakes in the orphan list do not count as busy.
int surfaceBusy(const SurfaceLibrary* lib) {
    if (!lib) return 0;
    for (int32_t i = 0; i < lib->entryCount; i++)
        if (lib->entries[i].job) return 1;
    return 0;
}

void surfaceSetBudget(SurfaceLibrary* lib, uint64_t bytes) {
    // Nothing is released here; the new limit applies at the next surfaceEvict.
    if (lib) lib->budget = bytes;
}

// Removes an entry by moving the last one into its place. The index then names a different entry,
// so a loop that calls this must look at the same index again.
void surfaceOrphan(SurfaceLibrary* lib, int32_t index) {
    if (!lib || index < 0 || index >= lib->entryCount) return;
    BakeEntry* e = &lib->entries[index];
    if (e->job) {
        BakeJob* job = e->job;
        // Workers read this before each tile, so a tile already running is still completed. The
        // job cannot be freed yet and moves to the orphan list until it is finished.
        job->cancelled.exchange(1);
        if (growList((void**)&lib->orphans, &lib->orphanCapacity, lib->orphanCount + 1, sizeof(BakeJob*))) {
            lib->orphans[lib->orphanCount++] = job;
        } else {
            // Without a place to remember the job, waiting is the way to free it without pulling
            // it from under a worker.
            LOGF(LOG_ERROR, "surface bake: out of memory tracking a cancelled bake, waiting for it instead");
            while (!job->finished.load()) sleepNs(1000000);
            surfaceJobFree(job);
        }
        e->job = nullptr;
    }
    if (e->texture) {
        textureDestroy(e->texture);
        lib->bytesHeld -= e->bytes;
    }
    lib->entries[index] = lib->entries[lib->entryCount - 1];
    lib->entryCount--;
}

// Frees finished orphans and turns finished bakes into textures. Texture creation happens here, on
// the calling thread, so the workers never touch the renderer.
void surfaceCollect(SurfaceLibrary* lib) {
    if (!lib) return;
    for (int32_t i = 0; i < lib->orphanCount;) {
        if (lib->orphans[i]->finished.load()) {
            surfaceJobFree(lib->orphans[i]);
            // The last orphan fills the gap, so the index stays where it is to examine that one
            // too.
            lib->orphans[i] = lib->orphans[--lib->orphanCount];
        } else {
            i++;
        }
    }
    for (int32_t i = 0; i < lib->entryCount; i++) {
        BakeEntry* e = &lib->entries[i];
        BakeJob* job = e->job;
        if (!job || !job->finished.load()) continue;
        Texture* t = nullptr;
        if (lib->renderer && job->width > 0 && job->height > 0)
            t = textureCreate(lib->renderer, job->width, job->height, job->pixels, 1);
        if (t) {
            // The old texture is released after its replacement exists, and its size leaves the
            // total before e->bytes is overwritten.
            if (e->texture) {
                textureDestroy(e->texture);
                lib->bytesHeld -= e->bytes;
            }
            e->texture = t;
            e->bytes = (uint64_t)job->width * job->height * 4;
            lib->bytesHeld += e->bytes;
        } else {
            char text[SURFACE_BAKE_ERROR];
            snprintf(text, sizeof text, "the renderer refused a %d by %d texture", job->width, job->height);
            // A bake without a renderer ends here as well, as no texture can be made for it.
            markFailed(e, text);
        }
        e->time = job->time;
        memcpy(e->min, job->min, sizeof e->min);
        memcpy(e->max, job->max, sizeof e->max);
        surfaceJobFree(job);
        e->job = nullptr;
    }
}

// Drops the least recently used textures until the total fits the budget. Each pass removes one
// entry, so the loop ends.
void surfaceEvict(SurfaceLibrary* lib, uint64_t now) {
    if (!lib) return;
    while (lib->bytesHeld > lib->budget && lib->entryCount > 0) {
        int32_t pick = -1;
        for (int32_t i = 0; i < lib->entryCount; i++) {
            const BakeEntry* e = &lib->entries[i];
            // The first comparison protects the unsigned subtraction, which would wrap to a huge
            // age if lastUse were not before now.
            if (!e->texture || !(now > e->lastUse && now - e->lastUse > SURFACE_KEEP_NS)) continue;
            if (pick < 0 || e->lastUse < lib->entries[pick].lastUse) pick = i;
        }
        // Everything left was used recently, so the total may stay above the budget for a while.
        if (pick < 0) return;
        surfaceOrphan(lib, pick);
    }
}

// Returns at once: 0 with a texture, an older one marked stale, or none yet while pending is set,
// and -1 with a message. A caller repeats the request until pending is 0. The texture and the
// message still belong to the library.
int surfaceBake(SurfaceLibrary* lib, Renderer* renderer, const BakeRequest* req, BakeResult* result) {
    if (!result) return -1;
    memset(result, 0, sizeof *result);
    if (!lib || !req) {
        result->error = "no such material";
        return -1;
    }
    if (!lib->renderer) lib->renderer = renderer;
    else if (renderer != lib->renderer) {
        result->error = "a surface library serves one renderer";
        return -1;
    }
    // Done before the lookup, so a bake that has just finished is delivered by this very call.
    surfaceCollect(lib);
    if (req->material < 0 || req->material >= lib->materialCount) {
        result->error = "no such material";
        return -1;
    }
    const SurfaceMaterial* mat = &lib->materials[req->material];
    int32_t node = req->node < 0 ? mat->output : req->node;
    if (mat->error[0]) {
        result->error = mat->error;
        return -1;
    }
    if (node < 0 || node >= mat->nodeCount) {
        result->error = "no such node";
        return -1;
    }
    const float scale = req->scale > 0 ? req->scale : 1;
    const int32_t limit = lib->renderer ? gpuMaxTextureSize(lib->renderer) : SURFACE_BAKE_NO_RENDERER_LIMIT;
    const int32_t w = sizeFor(req->width, scale, limit), h = sizeFor(req->height, scale, limit);
    const uint32_t materialHash = surfaceNameHash(mat->name), nodeHash = surfaceNameHash(mat->nodes[node].name);
    const uint64_t now = clockNowNs();
    int32_t found = -1;
    for (int32_t i = 0; i < lib->entryCount && found < 0; i++) {
        const BakeEntry* e = &lib->entries[i];
        // The cheap lookup, which needs no compilation. A changed version or generation makes it
        // miss.
        if (e->generation == lib->generation && e->material == req->material && e->version == mat->version &&
            e->node == node && e->seed == req->seed && e->width == w && e->height == h && e->scale == scale)
            found = i;
    }
    if (found < 0) {
        char error[SURFACE_COMPILE_ERROR];
        SurfaceProgram* program = surfaceCompile(mat, node, req->seed, error, scale);
        uint64_t hash = program ? surfaceProgramHash(program) : 0;
        // An edit may leave the program of this node as it was. Comparing program hashes then
        // finds the existing picture and saves a bake.
        if (program)
            for (int32_t i = 0; i < lib->entryCount && found < 0; i++) {
                const BakeEntry* e = &lib->entries[i];
                if (!e->failed && e->hash == hash && e->width == w && e->height == h) found = i;
            }
        if (found >= 0) {
            surfaceProgramFree(program);
        } else {
            // A running bake of the same node, seed and size is outdated by the new request, so it
            // is cancelled to free the workers.
            for (int32_t i = 0; i < lib->entryCount;) {
                const BakeEntry* e = &lib->entries[i];
                if (e->job && e->materialHash == materialHash && e->nodeHash == nodeHash && e->seed == req->seed &&
                    e->width == w && e->height == h)
                    surfaceOrphan(lib, i);
                else
                    i++;
            }
            if (!growList((void**)&lib->entries, &lib->entryCapacity, lib->entryCount + 1, sizeof(BakeEntry))) {
                surfaceProgramFree(program);
                result->error = "out of memory";
                return -1;
            }
            found = lib->entryCount++;
            BakeEntry* e = &lib->entries[found];
            memset(e, 0, sizeof *e);
            e->hash = hash;
            e->materialHash = materialHash;
            e->nodeHash = nodeHash;
            if (!program) {
                // A failed compilation gets an entry too, so the cheap lookup answers the next
                // identical request.
                markFailed(e, error);
            } else {
                e->encoding = program->encoding;
                e->channels = program->channels;
                char startError[SURFACE_BAKE_ERROR];
                e->job = surfacePoolStart(program, w, h, startError);
                if (!e->job) {
                    markFailed(e, startError);
                    // No job took the program over, so it is released here.
                    surfaceProgramFree(program);
                }
            }
        }
        // Written for a match by hash as well, so the next identical request succeeds in the cheap
        // lookup.
        BakeEntry* e = &lib->entries[found];
        e->generation = lib->generation;
        e->version = mat->version;
        e->material = req->material;
        e->node = node;
        e->seed = req->seed;
        e->width = w;
        e->height = h;
        e->scale = scale;
    }
    BakeEntry* e = &lib->entries[found];
    // Stamped before eviction, which spares entries whose last use is not older than now.
    e->lastUse = now;
    if (e->failed) {
        result->error = e->error;
        return -1;
    }
    result->pending = e->job ? 1 : 0;
    result->texture = e->texture;
    result->encoding = e->encoding;
    result->time = e->time;
    memcpy(result->min, e->min, sizeof result->min);
    memcpy(result->max, e->max, sizeof result->max);
    // Looks for the most recently used picture of the same node and seed, whatever its size or
    // version. After a resize from 256 to 512, the 256 picture is shown until the new one is
    // ready.
    if (!e->texture) {
        int32_t best = -1;
        for (int32_t i = 0; i < lib->entryCount; i++) {
            const BakeEntry* o = &lib->entries[i];
            if (!o->texture || o->materialHash != e->materialHash || o->nodeHash != e->nodeHash || o->seed != e->seed)
                continue;
            if (best < 0 || o->lastUse > lib->entries[best].lastUse) best = i;
        }
        if (best >= 0) {
            // Also stamped, so the eviction below cannot destroy the texture just handed out.
            lib->entries[best].lastUse = now;
            result->texture = lib->entries[best].texture;
            result->stale = 1;
        }
    }
    surfaceEvict(lib, now);
    return 0;
}

// Bakes on the calling thread straight into the caller's buffer, 4 bytes for each pixel, using
// neither the pool nor the cache.
int surfaceBakeInto(SurfaceLibrary* lib, const BakeRequest* req, int32_t width, int32_t height, uint8_t* pixels,
                    BakeResult* result) {
    if (!result) return -1;
    memset(result, 0, sizeof *result);
    if (!lib || !req || req->material < 0 || req->material >= lib->materialCount) {
        result->error = "no such material";
        return -1;
    }
    if (!pixels || width < 1 || height < 1) {
        result->error = "out of memory";
        return -1;
    }
    const SurfaceMaterial* mat = &lib->materials[req->material];
    int32_t node = req->node < 0 ? mat->output : req->node;
    SurfaceProgram* program = surfaceCompile(mat, node, req->seed, t_syncError, req->scale);
    if (!program) {
        // The text lives in this thread's own buffer, so it holds until the same thread compiles
        // here again.
        result->error = t_syncError;
        return -1;
    }
    BakeJob* job = jobCreate(program, width, height, pixels);
    if (!job) {
        surfaceProgramFree(program);
        result->error = "out of memory";
        return -1;
    }
    void* scratch = nullptr;
    size_t scratchSize = 0;
    for (int32_t t = 0; t < job->tiles; t++) surfaceRunTile(job, t, &scratch, &scratchSize);
    free(scratch);
    surfaceFinish(job);
    // Read before surfaceJobFree, which also releases the program.
    result->encoding = program->encoding;
    result->time = job->time;
    memcpy(result->min, job->min, sizeof result->min);
    memcpy(result->max, job->max, sizeof result->max);
    // The pixels survive this because the job does not own them.
    surfaceJobFree(job);
    return 0;
}
