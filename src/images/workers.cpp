/*
 * Does the cache's work away from the main thread's slots: worker threads turn queued requests
 * into scaled pixels, and the disk functions name, measure and trim the cached files. imageRequest
 * copies what a job needs into the queue, imageWork takes the oldest job, imageProcess reads or
 * makes the picture, and the result waits in a second queue for the pump. Workers use these copies
 * and never read a slot. imageCacheInit has to come first, and imageCacheFree joins the workers
 * before it frees anything they could use.
 */
#include "images/workers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lz4.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/http_curl.h"
#include "controls/image.h"
#include "core/arena.h"
#include "core/log.h"
#include "core/files.h"
#include "base/folders.h"
#include "gpu/renderer.h"

// Negative means no limit; otherwise at most this many workers start, 0 giving none. It is read in
// imageCacheInit and has no effect on workers already running.
static int32_t g_failStartAfter = -1;

void imageWorkersFailStartAfter(int32_t n) { g_failStartAfter = n; }

// Hashes with start 0, so every kind of an address shares one downloaded file. The folder has at
// most 1199 characters, so with the slash, 16 digits and the NUL the path needs at most 1217
// bytes.
void imageDownloadPath(const ImageCache* cache, const char* address, char out[IMAGE_PATH_MAX]) {
    snprintf(out, IMAGE_PATH_MAX, "%s/%016llx", cache->imagesDir,
             (unsigned long long)imageAddressHash(address, 0));
}

// Size and suffix keep the kinds apart: plain and avatar are both 128, and only "-round" tells
// "<hash>-128.vnx" from "<hash>-128-round.vnx".
void imageTexturePath(const ImageCache* cache, const char* address, int32_t kind, char out[IMAGE_PATH_MAX]) {
    snprintf(out, IMAGE_PATH_MAX, "%s/%016llx-%d%s.vnx", cache->texturesDir,
             (unsigned long long)imageAddressHash(address, 0), imageMaxSide(kind),
             kind == IMAGE_AVATAR ? "-round" : "");
}

// Gives a slot's job to the workers if there is room. Otherwise the slot's state stays as it was,
// and imageGetAt or the pump asks again later.
void imageRequest(ImageCache* cache, int32_t index) {
    if (!cache || !cache->valid || index < 0 || index >= cache->slotCount) return;
    ImageSlot* slot = &cache->slots[index];
    // Built before the lock: nothing but the queue change happens under it.
    static ImageRequest request;  // main thread only
    memset(&request, 0, sizeof request);
    request.slot = index;
    request.kind = slot->kind;
    request.maxSide = imageMaxSide(slot->kind);
    request.local = slot->local;
    // For a local picture texturePath stays empty from the memset, which makes imageProcess
    // neither look for nor store a texture file.
    if (slot->local) {
        snprintf(request.sourcePath, sizeof request.sourcePath, "%s", slot->address);
    } else {
        imageDownloadPath(cache, slot->address, request.sourcePath);
        imageTexturePath(cache, slot->address, slot->kind, request.texturePath);
    }
    pthread_mutex_lock(&cache->lock);
    // With no worker started a queued slot would never leave IMAGE_QUEUED, so nothing is queued
    // then.
    if (cache->requestCount < IMAGE_QUEUE_MAX && cache->started > 0) {
        cache->requests[cache->requestCount++] = request;
        slot->state = IMAGE_QUEUED;
        pthread_cond_signal(&cache->work);
    }
    pthread_mutex_unlock(&cache->lock);
}

// Reads a stored texture: the mark "VNX1", width and height as 32-bit numbers with the low byte
// first, then one LZ4 block of four bytes per pixel. The caller frees the returned pixels; null
// means the file cannot be used.
uint8_t* imageTextureParse(const uint8_t* data, size_t length, int32_t* width, int32_t* height) {
    if (!data || length <= IMAGE_TEXTURE_HEADER || memcmp(data, "VNX1", 4) != 0) return nullptr;
    uint32_t w = (uint32_t)data[4] | (uint32_t)data[5] << 8 | (uint32_t)data[6] << 16 | (uint32_t)data[7] << 24;
    uint32_t h = (uint32_t)data[8] | (uint32_t)data[9] << 8 | (uint32_t)data[10] << 16 | (uint32_t)data[11] << 24;
    // The sides are limited before they are multiplied, which bounds the allocation whatever the
    // header says.
    if (w < 1 || w > (uint32_t)IMAGE_TEXTURE_SIDE_MAX || h < 1 || h > (uint32_t)IMAGE_TEXTURE_SIDE_MAX) return nullptr;
    size_t block = length - IMAGE_TEXTURE_HEADER;
    // The block length is cast to int below, so anything longer than the largest possible picture
    // could pack to is refused first.
    if (block > (size_t)LZ4_compressBound(IMAGE_TEXTURE_SIDE_MAX * IMAGE_TEXTURE_SIDE_MAX * 4)) return nullptr;
    int size = (int)(w * h * 4);
    uint8_t* pixels = (uint8_t*)malloc((size_t)size);
    if (!pixels) return nullptr;
    int got = LZ4_decompress_safe((const char*)data + IMAGE_TEXTURE_HEADER, (char*)pixels, (int)block, size);
    // A negative result means a broken block and a smaller one a short picture, whose remaining
    // pixels would be unset memory.
    if (got != size) {
        free(pixels);
        return nullptr;
    }
    *width = (int32_t)w;
    *height = (int32_t)h;
    return pixels;
}

// Writes the layout that imageTextureParse reads, into a buffer the caller frees. On failure it
// returns null with the length at 0.
uint8_t* imageTextureEncode(const uint8_t* pixels, int32_t width, int32_t height, size_t* length) {
    *length = 0;
    if (!pixels || width < 1 || width > IMAGE_TEXTURE_SIDE_MAX || height < 1 || height > IMAGE_TEXTURE_SIDE_MAX)
        return nullptr;
    int size = width * height * 4;
    // This is LZ4's worst case for the size, so even pixels that do not shrink have room.
    int bound = LZ4_compressBound(size);
    uint8_t* out = (uint8_t*)malloc(IMAGE_TEXTURE_HEADER + (size_t)bound);
    if (!out) return nullptr;
    int packed = LZ4_compress_default((const char*)pixels, (char*)out + IMAGE_TEXTURE_HEADER, size, bound);
    if (packed <= 0) {
        free(out);
        return nullptr;
    }
    memcpy(out, "VNX1", 4);
    for (int i = 0; i < 4; i++) {
        // Low byte first: a width of 384 is stored as 128, 1, 0, 0.
        out[4 + i] = (uint8_t)((uint32_t)width >> (8 * i));
        out[8 + i] = (uint8_t)((uint32_t)height >> (8 * i));
    }
    *length = IMAGE_TEXTURE_HEADER + (size_t)packed;
    return out;
}

// Block average of the crop (cx, cy, cw, ch) of a W-wide source into w x h:
// target (x, y) covers columns W'x/w up to W'(x+1)/w, at least one.
static uint8_t* boxScale(const uint8_t* src, int32_t W, int32_t cx, int32_t cy, int32_t cw, int32_t ch, int32_t w,
                         int32_t h) {
    uint8_t* out = (uint8_t*)malloc((size_t)w * (size_t)h * 4);
    if (!out) return nullptr;
    for (int32_t y = 0; y < h; y++) {
        // The products are 64-bit so that large sides do not overflow. Neighbouring blocks meet
        // without gap or overlap: 10 rows into 4 give 0-2, 2-5, 5-7 and 7-10, the end not
        // included.
        int64_t y0 = (int64_t)ch * y / h, y1 = (int64_t)ch * (y + 1) / h;
        // When enlarging, a block can be empty; it then takes one source row, so 2 rows into 4
        // give 0, 0, 1, 1. This also keeps the divisor n above zero.
        if (y1 <= y0) y1 = y0 + 1;
        for (int32_t x = 0; x < w; x++) {
            int64_t x0 = (int64_t)cw * x / w, x1 = (int64_t)cw * (x + 1) / w;
            if (x1 <= x0) x1 = x0 + 1;
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int64_t sy = y0; sy < y1; sy++) {
                const uint8_t* row = src + ((size_t)(cy + sy) * (size_t)W + (size_t)(cx + x0)) * 4;
                for (int64_t sx = x0; sx < x1; sx++, row += 4)
                    for (int c = 0; c < 4; c++) sum[c] += row[c];
            }
            uint64_t n = (uint64_t)((x1 - x0) * (y1 - y0));
            uint8_t* px = out + ((size_t)y * (size_t)w + (size_t)x) * 4;
            for (int c = 0; c < 4; c++) px[c] = (uint8_t)(sum[c] / n);
        }
    }
    return out;
}

// Fits a picture to its kind: avatars become a round square of maxSide, others shrink to it on the
// long side. The result may be the input buffer itself, so a caller must compare the pointers
// before freeing. On null the input still belongs to the caller.
uint8_t* imageScale(uint8_t* pixels, int32_t width, int32_t height, int32_t kind, int32_t maxSide, int32_t* outWidth,
                    int32_t* outHeight) {
    if (kind == IMAGE_AVATAR) {
        int32_t d = width < height ? width : height;
        int32_t n = maxSide;
        // Cuts the centred square: 300 x 200 gives d = 200 at column 50, row 0. Avatars always
        // come out at n x n, so a small source is enlarged.
        uint8_t* out = boxScale(pixels, width, (width - d) / 2, (height - d) / 2, d, d, n, n);
        if (!out) return nullptr;
        double half = n / 2.0;
        for (int32_t y = 0; y < n; y++)
            for (int32_t x = 0; x < n; x++) {
                double dx = x + 0.5 - half, dy = y + 0.5 - half;
                // Measured from the pixel's centre, this gives an edge about one pixel wide. For n
                // = 128, column 0 of row 64 lies 63.5 from the middle and keeps almost all of its
                // alpha, while the corner at 89.8 drops below 0 and is clamped.
                double cover = half - sqrt(dx * dx + dy * dy) + 0.5;
                if (cover < 0) cover = 0;
                if (cover > 1) cover = 1;
                uint8_t* a = out + ((size_t)y * (size_t)n + (size_t)x) * 4 + 3;
                *a = (uint8_t)(*a * cover);
            }
        *outWidth = *outHeight = n;
        return out;
    }
    int32_t longest = width > height ? width : height;
    double s = (double)maxSide / longest;
    // Pictures that already fit are not enlarged and keep their buffer.
    if (s >= 1) {
        *outWidth = width;
        *outHeight = height;
        return pixels;
    }
    // Rounds to the nearest pixel: 4000 x 3000 at 1280 gives a factor of 0.32 and 1280 x 960. A
    // 1000 x 1 strip at 384 rounds to height 0, which the clamp below raises to 1.
    int32_t w = (int32_t)floor(s * width + 0.5), h = (int32_t)floor(s * height + 0.5);
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    uint8_t* out = boxScale(pixels, width, 0, 0, width, height, w, h);
    if (!out) return nullptr;
    *outWidth = w;
    *outHeight = h;
    return out;
}

// Steps 2 to 6 of a request, outside the lock.
static void imageProcess(const ImageRequest* request, ImageResult* result) {
    // Zero is IMAGE_RESULT_OK with no pixels, so the successful paths only fill in the picture.
    memset(result, 0, sizeof *result);
    result->slot = request->slot;
    // A stored texture spares reading, decoding and scaling the source.
    if (request->texturePath[0]) {
        size_t length = 0;
        char* data = fileReadAll(request->texturePath, &length);
        if (data) {
            int32_t w = 0, h = 0;
            uint8_t* pixels = imageTextureParse((const uint8_t*)data, length, &w, &h);
            free(data);
            if (pixels) {
                result->pixels = pixels;
                result->width = w;
                result->height = h;
                return;
            }
            // The file was readable but not valid; it is removed and made anew from the source
            // below.
            unlink(request->texturePath);
        }
    }
    size_t length = 0;
    char* data = fileReadAll(request->sourcePath, &length);
    if (!data) {
        // Missing tells the pump to download the file, which makes no sense for a local picture.
        result->status = request->local ? IMAGE_RESULT_FAILED : IMAGE_RESULT_MISSING;
        return;
    }
    int32_t w = 0, h = 0;
    uint8_t* decoded = imageDecodeMemory((const uint8_t*)data, length, &w, &h);
    free(data);
    if (!decoded) {
        // Fetched again on the next try.
        if (!request->local) unlink(request->sourcePath);
        result->status = IMAGE_RESULT_FAILED;
        return;
    }
    int32_t sw = 0, sh = 0;
    uint8_t* scaled = imageScale(decoded, w, h, request->kind, request->maxSide, &sw, &sh);
    // imageScale may return the same buffer, which then goes on as the result. When scaling
    // failed, scaled is null and the decoded picture is freed here as well.
    if (scaled != decoded) imageFree(decoded);
    if (!scaled) {
        result->status = IMAGE_RESULT_FAILED;
        return;
    }
    // imageTextureParse refuses larger sides, so such a picture is not stored and is scaled again
    // next time. A failed store does not fail the request either.
    if (request->texturePath[0] && sw >= 1 && sw <= IMAGE_TEXTURE_SIDE_MAX && sh >= 1 &&
        sh <= IMAGE_TEXTURE_SIDE_MAX) {
        size_t fileLength = 0;
        uint8_t* file = imageTextureEncode(scaled, sw, sh, &fileLength);
        if (file) fileWrite(request->texturePath, file, fileLength);
        free(file);
    }
    result->pixels = scaled;
    result->width = sw;
    result->height = sh;
}

// Body of each worker thread. It holds the lock only to take a job or hand in a result, never
// while reading or decoding, and runs until stop is set.
void* imageWork(void* arg) {
    ImageCache* cache = (ImageCache*)arg;
    ImageRequest request;
    for (;;) {
        pthread_mutex_lock(&cache->lock);
        while (!cache->stop && cache->requestCount == 0) pthread_cond_wait(&cache->work, &cache->lock);
        // Checked before the queue, so requests still waiting at shutdown are not begun.
        if (cache->stop) {
            pthread_mutex_unlock(&cache->lock);
            return nullptr;
        }
        // Copied out because the queue's entries shift as soon as the lock is free.
        request = cache->requests[0];
        cache->requestCount--;
        // Moves the rest forward, so jobs are taken in the order they were queued.
        memmove(&cache->requests[0], &cache->requests[1], sizeof(ImageRequest) * (size_t)cache->requestCount);
        pthread_mutex_unlock(&cache->lock);

        ImageResult result;
        imageProcess(&request, &result);

        pthread_mutex_lock(&cache->lock);
        while (!cache->stop && cache->resultCount >= IMAGE_QUEUE_MAX) pthread_cond_wait(&cache->room, &cache->lock);
        // The result never reached the queue, where imageCacheFree would find it, so its pixels
        // are freed here.
        if (cache->stop) {
            pthread_mutex_unlock(&cache->lock);
            free(result.pixels);
            return nullptr;
        }
        cache->results[cache->resultCount++] = result;
        pthread_mutex_unlock(&cache->lock);
    }
}

// ---- the disk side ----

struct ImageCacheFile {
    char* path;
    struct timespec mtime;
    uint64_t size;
};

// One list serves both folder walks; folder is switched between them while files and sum carry on.
struct ImageCacheList {
    const char* folder;
    ImageCacheFile* files;
    size_t count, capacity;
    uint64_t sum;
};

// Called for each entry of a walk with the name inside the folder, and records regular files only.
void imageCacheScanVisit(const char* name, int isFolder, void* user) {
    ImageCacheList* list = (ImageCacheList*)user;
    if (isFolder) return;
    char path[FILE_TREE_PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", list->folder, name);
    struct stat st;
    // lstat does not follow links, so a symbolic link is neither counted nor listed for removal.
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Added before the list grows, so the total stays right even if memory runs out and the file
    // cannot be listed.
    list->sum += (uint64_t)st.st_size;
    if (list->count == list->capacity) {
        size_t capacity = list->capacity ? list->capacity * 2 : 64;
        ImageCacheFile* grown = (ImageCacheFile*)realloc(list->files, sizeof(ImageCacheFile) * capacity);
        if (!grown) {
            LOGF(LOG_WARN, "images: cannot grow the cache file list to %zu entries", capacity);
            return;
        }
        list->files = grown;
        list->capacity = capacity;
    }
    char* copy = strdup(path);
    if (!copy) return;
    list->files[list->count++] = ImageCacheFile{copy, st.st_mtim, (uint64_t)st.st_size};
}

// Sorts oldest first, down to the nanosecond, with the path deciding ties so that the order is
// fixed.
int imageCacheAgeCompare(const void* a, const void* b) {
    const ImageCacheFile* x = (const ImageCacheFile*)a;
    const ImageCacheFile* y = (const ImageCacheFile*)b;
    if (x->mtime.tv_sec != y->mtime.tv_sec) return x->mtime.tv_sec < y->mtime.tv_sec ? -1 : 1;
    if (x->mtime.tv_nsec != y->mtime.tv_nsec) return x->mtime.tv_nsec < y->mtime.tv_nsec ? -1 : 1;
    return strcmp(x->path, y->path);
}

// Measures both folders together and, when asked, deletes the oldest files of either until the sum
// is within the limit. Returns the size left. A download deleted before a worker has read it comes
// back as missing and is fetched again.
uint64_t imageCacheScan(const ImageCache* cache, int remove) {
    ImageCacheList list = {};
    list.folder = cache->imagesDir;
    dirWalk(cache->imagesDir, imageCacheScanVisit, &list);
    list.folder = cache->texturesDir;
    dirWalk(cache->texturesDir, imageCacheScanVisit, &list);
    uint64_t sum = list.sum;
    if (remove && sum > IMAGE_CACHE_LIMIT) {
        qsort(list.files, list.count, sizeof(ImageCacheFile), imageCacheAgeCompare);
        int removed = 0;
        for (size_t i = 0; i < list.count && sum > IMAGE_CACHE_LIMIT; i++) {
            // A file that cannot be removed stays in the sum, and the next oldest is tried.
            if (unlink(list.files[i].path) != 0) continue;
            sum -= list.files[i].size;
            removed++;
        }
        LOGF(LOG_INFO, "images: the cache was over %llu MB, %d old files removed",
             (unsigned long long)(IMAGE_CACHE_LIMIT >> 20), removed);
    }
    for (size_t i = 0; i < list.count; i++) free(list.files[i].path);
    free(list.files);
    return sum;
}

void imageCachePurgePng(const char* name, int isFolder, void* user) {
    const ImageCache* cache = (const ImageCache*)user;
    size_t n = strlen(name);
    // The length test keeps name + n - 4 from pointing before the start of a short name.
    if (isFolder || n < 4 || strcmp(name + n - 4, ".png") != 0) return;
    char path[FILE_TREE_PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", cache->texturesDir, name);
    unlink(path);
}

// Sets up folders, lock and workers. It returns false only when the lock or a condition cannot be
// made, after destroying those already made and with valid still 0.
bool imageCacheInit(ImageCache* cache, const char* cacheFolder, const char* dataFolder) {
    recordZeroWritten(cache, sizeof *cache);
    snprintf(cache->imagesDir, sizeof cache->imagesDir, "%s/images", cacheFolder);
    snprintf(cache->texturesDir, sizeof cache->texturesDir, "%s/thumbs", cacheFolder);
    snprintf(cache->localPrefix, sizeof cache->localPrefix, "%s/screenshots/", dataFolder);
    dirMakeAll(cache->imagesDir);
    dirMakeAll(cache->texturesDir);
    dirWalk(cache->texturesDir, imageCachePurgePng, cache);
    if (pthread_mutex_init(&cache->lock, nullptr) != 0) return false;
    if (pthread_cond_init(&cache->work, nullptr) != 0) {
        pthread_mutex_destroy(&cache->lock);
        return false;
    }
    if (pthread_cond_init(&cache->room, nullptr) != 0) {
        pthread_cond_destroy(&cache->work);
        pthread_mutex_destroy(&cache->lock);
        return false;
    }
    cache->valid = 1;
    // Measured before any worker starts, so no texture file is being written meanwhile.
    cache->cacheBytes = imageCacheScan(cache, 1);
    for (int32_t i = 0; i < IMAGE_WORKERS; i++) {
        if (g_failStartAfter >= 0 && i >= g_failStartAfter) break;
        pthread_t thread;
        // Fewer workers, or none, still count as success; started then holds just the threads that
        // imageCacheFree has to join.
        if (pthread_create(&thread, nullptr, imageWork, cache) != 0) break;
        pthread_mutex_lock(&cache->lock);
        cache->workers[cache->started++] = thread;
        pthread_mutex_unlock(&cache->lock);
    }
    return true;
}

// Stops the workers, then frees slots, waiting results and the prefetch list.
void imageCacheFree(ImageCache* cache) {
    if (!cache) return;
    if (cache->valid) {
        pthread_mutex_lock(&cache->lock);
        cache->stop = 1;
        // Workers may be waiting for a job or for room in the result queue, so both conditions are
        // woken.
        pthread_cond_broadcast(&cache->work);
        pthread_cond_broadcast(&cache->room);
        int32_t started = cache->started;
        // Unlocked before the joins, because a worker needs the lock to see stop and leave.
        pthread_mutex_unlock(&cache->lock);
        for (int32_t i = 0; i < started; i++) pthread_join(cache->workers[i], nullptr);
    }
    for (int32_t i = 0; i < cache->slotCount; i++) {
        ImageSlot* s = &cache->slots[i];
        if (s->request) httpRelease(s->request);
        if (s->texture) textureDestroy(s->texture);
        free(s->address);
    }
    // Results the pump has not taken still own their pixels.
    for (int32_t i = 0; i < cache->resultCount; i++) free(cache->results[i].pixels);
    free(cache->slots);
    imagePrefetchFree();
    // The lock and conditions exist only if setup succeeded.
    if (cache->valid) {
        pthread_cond_destroy(&cache->room);
        pthread_cond_destroy(&cache->work);
        pthread_mutex_destroy(&cache->lock);
    }
    // Leaves valid and the counts at 0, so a second call finds nothing to free.
    memset(cache, 0, sizeof *cache);
}
