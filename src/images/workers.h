#pragma once
// The image cache's three workers, its texture files and the disk side of
// the cache: the two folders, the 512 MiB limit, set-up and shutdown.
#include <cstddef>
#include <cstdint>

#include "images/images.h"

constexpr int32_t IMAGE_TEXTURE_SIDE_MAX = 1280;
constexpr size_t IMAGE_TEXTURE_HEADER = 12;  // "VNX1", width, height

// Set-up: folders made, stale ".png" files purged, the size summed (and
// trimmed above the limit), three workers started. False when the lock or
// its conditions cannot be made; a worker that cannot start only lowers
// the count.
bool imageCacheInit(ImageCache* cache, const char* cacheFolder, const char* dataFolder);
// Shutdown: workers stopped and joined, every slot, result and the
// prefetch list freed, the record zeroed. Accepts a record never set up.
void imageCacheFree(ImageCache* cache);

// Hands a slot to the workers when the queue has room and a worker runs.
void imageRequest(ImageCache* cache, int32_t slot);
void* imageWork(void* cache);

// Sum of the regular files in both folders; with remove set and the sum
// over the limit, the oldest files go until it is not.
uint64_t imageCacheScan(const ImageCache* cache, int remove);
void imageCacheScanVisit(const char* name, int isFolder, void* user);
int imageCacheAgeCompare(const void* a, const void* b);
void imageCachePurgePng(const char* name, int isFolder, void* user);

// "%s/%016llx" in imagesDir; "%s/%016llx-%d%s.vnx" in texturesDir.
void imageDownloadPath(const ImageCache* cache, const char* address, char out[IMAGE_PATH_MAX]);
void imageTexturePath(const ImageCache* cache, const char* address, int32_t kind, char out[IMAGE_PATH_MAX]);

// The pixels of a texture file's bytes, or null when any check fails.
uint8_t* imageTextureParse(const uint8_t* data, size_t length, int32_t* width, int32_t* height);
// The file's bytes for the pixels (header and one LZ4 block), or null; the
// caller frees them.
uint8_t* imageTextureEncode(const uint8_t* pixels, int32_t width, int32_t height, size_t* length);
// Scales decoded pixels for a request's kind: a box filter down to maxSide,
// or the round maxSide square of an avatar. Returns a new buffer or the
// one given (when it already fits); null when memory runs out.
uint8_t* imageScale(uint8_t* pixels, int32_t width, int32_t height, int32_t kind, int32_t maxSide, int32_t* outWidth,
                    int32_t* outHeight);

// Test seam: worker starts after the first n fail (n < 0: none fail).
void imageWorkersFailStartAfter(int32_t n);
