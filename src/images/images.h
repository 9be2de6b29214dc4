#pragma once
// The image cache: pictures that views ask for by address every frame,
// downloaded into a disk cache, decoded and scaled by three workers
// (image_workers.h) and uploaded as textures at most 6 per frame. Everything
// but the workers runs on the main thread.
#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct HttpTransfer;
struct JsonValue;
struct Texture;
struct UiContext;

constexpr int32_t IMAGE_SLOTS_MAX = 1024;
constexpr int32_t IMAGE_QUEUE_MAX = 96;  // request and result queues each
constexpr int32_t IMAGE_WORKERS = 3;
constexpr int32_t IMAGE_DOWNLOADS_MAX = 8;
constexpr int32_t IMAGE_UPLOADS_PER_PASS = 6;
constexpr int32_t IMAGE_PREFETCH_MAX = 600;
constexpr int32_t IMAGE_PREFETCH_WALK = 240;   // entries looked at per pass
constexpr int32_t IMAGE_PREFETCH_LARGE = 48;   // of which large ones
constexpr int32_t IMAGE_PREFETCH_NEW = 6;      // pictures on their way, per pass
constexpr int32_t IMAGE_PREFETCH_URL_MAX = 1024;
constexpr uint64_t IMAGE_EVICT_FRAMES = 300;
constexpr uint64_t IMAGE_IDLE_FRAMES = 5;  // unused this long: reusable, its download and finished picture dropped
constexpr uint64_t IMAGE_DROP_FRAMES = 4;     // queued work for slots unused longer is dropped
constexpr int32_t IMAGE_RETRIES = 3;          // waits of 30, 60 and 120 frames
constexpr uint64_t IMAGE_RETRY_FRAMES = 30;
constexpr size_t IMAGE_BODY_MAX = 8388608;    // largest download kept
constexpr uint64_t IMAGE_CACHE_LIMIT = 536870912;  // both cache folders together
constexpr size_t IMAGE_DIR_MAX = 1200;
constexpr size_t IMAGE_PATH_MAX = 1300;
constexpr size_t IMAGE_HOST_MAX = 256;  // a host name, with its NUL
constexpr uint64_t IMAGE_HASH_START = 0x14650fb0739d0383ull;
constexpr uint64_t IMAGE_HASH_PRIME = 0x100000001b3ull;

enum ImageKind : int32_t {
    IMAGE_PLAIN = 0,    // 128 on the long side
    IMAGE_LARGE = 1,    // 1280
    IMAGE_PREVIEW = 2,  // 384
    IMAGE_AVATAR = 3,   // 128 x 128, round
};

enum ImageState : int32_t {
    IMAGE_WANTED = 0,       // to be given to the workers
    IMAGE_QUEUED = 1,       // queued for, or being worked on by, a worker
    IMAGE_MISSING = 2,      // the downloaded file is missing
    IMAGE_DOWNLOADING = 3,
    IMAGE_READY = 4,        // texture is set
    IMAGE_EVICTED = 5,      // texture freed after a long time unused
    IMAGE_RETRY_WAIT = 6,   // until retryAt
    IMAGE_FAILED = 7,       // for good, until the slot is reused
};

// Main thread only.
struct ImageSlot {
    uint64_t key;  // FNV-1a 64 of the address from IMAGE_HASH_START ^ kind
    int32_t kind;
    int32_t state;
    int32_t local;  // a file of the user's own screenshots
    char* address;
    HttpTransfer* request;
    Texture* texture;
    uint64_t lastUse;  // pump frame when last asked for
    int32_t useOrder;  // position among the requests of that frame
    int32_t attempts;
    uint64_t retryAt;
};

// One job for a worker.
struct ImageRequest {
    int32_t slot;
    int32_t kind;
    int32_t maxSide;
    int32_t local;
    char sourcePath[IMAGE_PATH_MAX];
    char texturePath[IMAGE_PATH_MAX];  // empty for local pictures
};

enum ImageResultStatus : int32_t {
    IMAGE_RESULT_OK = 0,
    IMAGE_RESULT_MISSING = 1,  // the download has to be fetched
    IMAGE_RESULT_FAILED = 2,
};

struct ImageResult {
    int32_t slot;
    int32_t status;
    uint8_t* pixels;  // width x height x 4; the pump frees them
    int32_t width, height;
};

// The one record of the process (g_imageCache).
struct ImageCache {
    // main thread
    ImageSlot* slots;
    int32_t slotCount, slotCapacity;
    uint64_t frame;
    int32_t frameUses;
    char imagesDir[IMAGE_DIR_MAX];
    char texturesDir[IMAGE_DIR_MAX];
    char localPrefix[IMAGE_DIR_MAX];
    uint64_t cacheBytes;
    // under lock: the queues, the started count and the stop flag
    pthread_mutex_t lock;
    pthread_cond_t work;  // requests waiting
    pthread_cond_t room;  // space in the result queue
    ImageRequest requests[IMAGE_QUEUE_MAX];
    int32_t requestCount;
    ImageResult results[IMAGE_QUEUE_MAX];
    int32_t resultCount;
    pthread_t workers[IMAGE_WORKERS];
    int32_t started;
    int32_t stop;
    // main thread
    int32_t wantRedraw;  // a view asked for a picture still on its way
    int32_t valid;       // set up, lock and conditions made
    uint64_t loopPass;   // window loop pass given by imagesLoopPass, 0 none
    uint64_t pumpedPass; // the pass the pump last ran in
    int32_t lastBusy;
};

extern ImageCache g_imageCache;

// The ready texture of the address, or null; never blocks. The texture
// stays the cache's and is valid for the frame it was returned in.
Texture* imageGetAt(ImageCache* cache, const char* address, int32_t kind, int32_t local);
// Whether the cache holds the address and gave up on it (no request made).
bool imageFailedAt(const ImageCache* cache, const char* address, int32_t kind, int32_t local);
// Once per window loop pass, uploading with the context's renderer; true
// while work goes on.
bool imagesPump(UiContext* ctx);
// The window loop tells the cache a new pass began, so that a second pump
// in the same pass does nothing. Without it every pump call runs.
void imagesLoopPass(ImageCache* cache, uint64_t pass);
// Replaces the prefetch list with the sync reply's "downloads" array.
void imagePrefetchApply(const JsonValue* value);
void imagePrefetchFree();
// qsort order of slot pointers by useOrder.
int imageSlotCompare(const void* a, const void* b);

// FNV-1a 64 of the address bytes from IMAGE_HASH_START ^ start.
uint64_t imageAddressHash(const char* address, uint64_t start);
// The thumbnail host of the video service (configuration).
const char* imageVideoThumbOrigin();
// Whether an address may be fetched or read at all.
bool imageAddressAllowed(const ImageCache* cache, const char* address, int32_t local);
// Largest side of a kind.
int32_t imageMaxSide(int32_t kind);
