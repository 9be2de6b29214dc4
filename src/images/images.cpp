/*
 * Keeps a table of picture slots and moves each one through its states, from wanted by way of
 * workers, download and texture upload to ready. imageGetAt finds or makes the slot for an address
 * and queues its job; imagesPump then carries the work on, taking worker results, polling
 * transfers and starting what still waits. Slots, textures and transfers belong to the main
 * thread, while the request and result queues are shared with the workers under the cache's lock.
 * Queue entries name a slot by index, so the table may move when it grows, but a slot must not be
 * reused while a job for it exists. The prefetch list feeds the same path by asking for its
 * addresses as a view would.
 */
#include "images/images.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include "app/http_curl.h"
#include "catalog/catalog.h"
#include "base/config.h"
#include "core/log.h"
#include "core/files.h"
#include "gpu/renderer.h"
#include "images/workers.h"
#include "base/json.h"
#include "ui/context.h"

// Static storage starts zeroed, so valid is 0 and lookups and the pump return at once until
// imageCacheInit has run.
ImageCache g_imageCache;

struct ImagePrefetchEntry {
    // Owned by the list: made with strdup in imagePrefetchApply and freed in imagePrefetchFree.
    char* address;
    int32_t kind;
};

// Replaced whole by each sync reply that carries "downloads".
struct ImagePrefetch {
    ImagePrefetchEntry entries[IMAGE_PREFETCH_MAX];
    int32_t count;
};

// Entries keep the order of the reply, and prefetchStep starts from the front on each pass, so
// earlier entries are fetched first.
static ImagePrefetch g_imagePrefetch;

// The start value is mixed into the seed, so one address gets a different slot key per kind, while
// start 0 gives the kind-free hash used in file names. A null address hashes like an empty one,
// and the multiplication is meant to wrap at 64 bits.
uint64_t imageAddressHash(const char* address, uint64_t start) {
    uint64_t h = IMAGE_HASH_START ^ start;
    for (const unsigned char* p = (const unsigned char*)address; p && *p; p++) {
        h ^= *p;
        h *= IMAGE_HASH_PRIME;
    }
    return h;
}

const char* imageVideoThumbOrigin() { return configVideoThumbOrigin(); }

// Kinds not named here, plain and avatar among them, get 128. The value also becomes part of the
// texture file name, so after a change of size the textures stored under the old size are no
// longer found.
int32_t imageMaxSide(int32_t kind) {
    if (kind == IMAGE_LARGE) return 1280;
    if (kind == IMAGE_PREVIEW) return 384;
    return 128;
}


// Accepts just the form origin, "/vi/", an id of the exact length, a slash and one of three file
// names.
static bool videoThumbAllowed(const char* address) {
    const char* origin = imageVideoThumbOrigin();
    size_t n = strlen(origin);
    // The second comparison reads at address + n only after the first n bytes matched, so it
    // cannot start beyond the end of a shorter address.
    if (strncmp(address, origin, n) != 0 || strncmp(address + n, "/vi/", 4) != 0) return false;
    const char* id = address + n + 4;
    const char* slash = strchr(id, '/');
    // The exact length has to be known before the fixed-size copy below.
    if (!slash || (size_t)(slash - id) != CATALOG_VIDEO_ID_LENGTH) return false;
    char text[CATALOG_VIDEO_ID_SIZE];
    memcpy(text, id, CATALOG_VIDEO_ID_LENGTH);
    text[CATALOG_VIDEO_ID_LENGTH] = 0;
    if (!catalogVideoIdValid(text)) return false;
    const char* name = slash + 1;
    // The whole remainder is compared, so a query string or a further path part after the file
    // name is refused.
    return !strcmp(name, "mqdefault.jpg") || !strcmp(name, "hqdefault.jpg") || !strcmp(name, "default.jpg");
}

// Whether the URL has the part at all; the part's text is not kept.
static bool urlHasPart(CURLU* u, CURLUPart what) {
    char* text = nullptr;
    CURLUcode code = curl_url_get(u, what, &text, 0);
    // On failure text is still null, which curl_free accepts.
    curl_free(text);
    return code == CURLUE_OK;
}

// The host of a URL as libcurl will connect to it, or false when the URL
// does not parse or has a scheme other than the one asked for (any when
// null). User information fails it too: "https://host:x@other/" goes to
// other, whatever a prefix check would see in it.
static bool urlHost(const char* url, const char* scheme, char* host, size_t size) {
    CURLU* u = curl_url();
    if (!u) return false;
    bool ok = curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK;
    if (ok && scheme) {
        char* text = nullptr;
        ok = curl_url_get(u, CURLUPART_SCHEME, &text, 0) == CURLUE_OK && !strcasecmp(text, scheme);
        curl_free(text);
    }
    ok = ok && !urlHasPart(u, CURLUPART_USER) && !urlHasPart(u, CURLUPART_PASSWORD) &&
         !urlHasPart(u, CURLUPART_OPTIONS);
    if (ok) {
        char* text = nullptr;
        // A host that does not fit with its NUL is refused and not cut, because a cut name could
        // equal a different host. With a 256 byte buffer the longest accepted host has 255
        // characters.
        ok = curl_url_get(u, CURLUPART_HOST, &text, 0) == CURLUE_OK && text[0] && strlen(text) < size;
        if (ok) memcpy(host, text, strlen(text) + 1);
        curl_free(text);
    }
    curl_url_cleanup(u);
    return ok;
}

// Pictures come only over HTTPS from the service's own host, or the same
// host under "www.".
static bool serviceHostAllowed(const char* address) {
    char host[IMAGE_HOST_MAX], service[IMAGE_HOST_MAX];
    if (!urlHost(address, "https", host, sizeof host)) return false;
    if (!urlHost(configServiceOrigin(), nullptr, service, sizeof service)) return false;
    if (!strcasecmp(host, service)) return true;
    return !strncasecmp(host, "www.", 4) && !strcasecmp(host + 4, service);
}

bool imageAddressAllowed(const ImageCache* cache, const char* address, int32_t local) {
    if (!address || !address[0]) return false;
    if (local) {
        size_t n = strlen(cache->localPrefix);
        // The prefix is empty until imageCacheInit fills it; without the n > 0 test a comparison
        // over zero bytes would let every path through. The "/../" test stops a path that starts
        // in the folder from climbing out of it.
        return n > 0 && !strncmp(address, cache->localPrefix, n) && !strstr(address, "/../");
    }
    return videoThumbAllowed(address) || serviceHostAllowed(address);
}

// Counts a failure and either plans another try or gives up. The first three failures find before
// at 0, 1 and 2 and wait; the fourth finds 3 and ends in IMAGE_FAILED.
static void imageFail(ImageCache* cache, ImageSlot* slot, const char* reason) {
    int32_t before = slot->attempts;
    slot->attempts++;
    if (before < IMAGE_RETRIES) {
        LOGF(LOG_WARN, "images: %s failed, retry %d: %s", slot->address, slot->attempts, reason);
        // The wait is counted in pump frames, not time: the shift is 0, 1, then 2, so a first
        // failure in frame 100 is tried again from frame 130 and a second one in frame 130 from
        // frame 190.
        slot->retryAt = cache->frame + (IMAGE_RETRY_FRAMES << (slot->attempts - 1));
        slot->state = IMAGE_RETRY_WAIT;
    } else {
        LOGF(LOG_WARN, "images: %s failed after %d attempts: %s", slot->address, before, reason);
        slot->state = IMAGE_FAILED;
    }
}

// A slot named by a queued request or a waiting result is never reused.
static bool slotInQueues(ImageCache* cache, int32_t index) {
    bool named = false;
    // Workers shift the requests and append results at any moment, so both arrays are read under
    // the lock. A job that a worker has already taken is in neither queue; slotNew covers that
    // case by passing over IMAGE_QUEUED slots.
    pthread_mutex_lock(&cache->lock);
    for (int32_t i = 0; i < cache->requestCount && !named; i++) named = cache->requests[i].slot == index;
    for (int32_t i = 0; i < cache->resultCount && !named; i++) named = cache->results[i].slot == index;
    pthread_mutex_unlock(&cache->lock);
    return named;
}

// Appends a slot while there are fewer than IMAGE_SLOTS_MAX and after that reuses the one idle for
// longest. Growing may move the whole array, so no ImageSlot pointer may be kept across this call.
// The slot comes back zeroed, with no key or address, for the caller to fill in; null means no
// slot could be had.
static ImageSlot* slotNew(ImageCache* cache, const char* address) {
    if (cache->slotCount < IMAGE_SLOTS_MAX) {
        if (cache->slotCount == cache->slotCapacity) {
            // Capacity runs 1, 2, 4 and so on up to 1024; the clamp matters only if the limit is
            // not a power of two.
            int32_t capacity = cache->slotCapacity ? cache->slotCapacity * 2 : 1;
            if (capacity > IMAGE_SLOTS_MAX) capacity = IMAGE_SLOTS_MAX;
            ImageSlot* grown = (ImageSlot*)realloc(cache->slots, sizeof(ImageSlot) * (size_t)capacity);
            if (!grown) {
                LOGF(LOG_WARN, "images: cannot grow the slot list to %d entries", capacity);
                return nullptr;
            }
            cache->slots = grown;
            cache->slotCapacity = capacity;
        }
        ImageSlot* slot = &cache->slots[cache->slotCount++];
        memset(slot, 0, sizeof *slot);
        return slot;
    }
    int32_t best = -1;
    for (int32_t i = 0; i < cache->slotCount; i++) {
        ImageSlot* s = &cache->slots[i];
        // lastUse is copied from frame and so never lies ahead of it, which keeps this unsigned
        // difference from wrapping. Slots used within the last few frames may still be on screen.
        if (cache->frame - s->lastUse < IMAGE_IDLE_FRAMES) continue;
        if (s->state == IMAGE_QUEUED || s->state == IMAGE_DOWNLOADING) continue;
        // Keeps the smallest lastUse; on a tie the lower index stays.
        if (best >= 0 && s->lastUse >= cache->slots[best].lastUse) continue;
        // Tested last because it takes the lock and walks both queues.
        if (slotInQueues(cache, i)) continue;
        best = i;
    }
    if (best < 0) {
        LOGF(LOG_WARN, "images: %d slots are in use, %s is left without a picture", IMAGE_SLOTS_MAX, address);
        return nullptr;
    }
    ImageSlot* slot = &cache->slots[best];
    // What the slot owns is given back before the memset, which would lose the pointers.
    if (slot->request) httpRelease(slot->request);
    if (slot->texture) textureDestroy(slot->texture);
    free(slot->address);
    memset(slot, 0, sizeof *slot);
    return slot;
}

// Each call marks the slot as used in this frame, and that mark is what protects it from reuse,
// dropping and eviction. The call that makes a slot returns null, since the texture can arrive
// only through a later pump.
Texture* imageGetAt(ImageCache* cache, const char* address, int32_t kind, int32_t local) {
    if (!cache || !cache->valid || !address || !address[0]) return nullptr;
    if (kind < IMAGE_PLAIN || kind > IMAGE_AVATAR) kind = IMAGE_PLAIN;
    uint64_t key = imageAddressHash(address, (uint64_t)kind);
    // A slot is only ever made for an allowed address, so the pictures of
    // every frame are found without parsing their addresses again.
    for (int32_t i = 0; i < cache->slotCount; i++) {
        ImageSlot* s = &cache->slots[i];
        // The stored flag is 0 or 1, so the caller's value is brought to the same form before
        // comparing.
        if (s->key != key || s->local != (local ? 1 : 0)) continue;
        s->lastUse = cache->frame;
        s->useOrder = cache->frameUses++;
        // The texture is gone but its file may still be on disk, so the slot goes back to the
        // workers and not to a download.
        if (s->state == IMAGE_EVICTED) s->state = IMAGE_WANTED;
        if (s->state == IMAGE_WANTED) imageRequest(cache, i);
        if (s->state == IMAGE_READY) return s->texture;
        if (s->state != IMAGE_FAILED) cache->wantRedraw = 1;
        return nullptr;
    }
    if (!imageAddressAllowed(cache, address, local)) return nullptr;
    ImageSlot* slot = slotNew(cache, address);
    if (!slot) return nullptr;
    slot->key = key;
    slot->kind = kind;
    slot->local = local ? 1 : 0;
    slot->address = strdup(address);
    slot->lastUse = cache->frame;
    slot->useOrder = cache->frameUses++;
    // A slot without an address must not reach the workers or the strcmp loops over waiting slots;
    // as IMAGE_FAILED it stays out of both.
    slot->state = slot->address ? IMAGE_WANTED : IMAGE_FAILED;
    if (slot->state == IMAGE_WANTED) imageRequest(cache, (int32_t)(slot - cache->slots));
    if (slot->state != IMAGE_READY && slot->state != IMAGE_FAILED) cache->wantRedraw = 1;
    return nullptr;
}

// Leaves lastUse alone, so asking this does not keep a slot from being reused.
bool imageFailedAt(const ImageCache* cache, const char* address, int32_t kind, int32_t local) {
    if (!cache || !cache->valid || !address || !address[0]) return false;
    // Must match the fallback in imageGetAt, or an unknown kind would give a different key here.
    if (kind < IMAGE_PLAIN || kind > IMAGE_AVATAR) kind = IMAGE_PLAIN;
    uint64_t key = imageAddressHash(address, (uint64_t)kind);
    for (int32_t i = 0; i < cache->slotCount; i++) {
        const ImageSlot* s = &cache->slots[i];
        if (s->key == key && s->local == (local ? 1 : 0)) return s->state == IMAGE_FAILED;
    }
    return false;
}

int imageSlotCompare(const void* a, const void* b) {
    // qsort hands over pointers to the array's elements, which are themselves slot pointers, hence
    // the double step. useOrder restarts each frame, so slots last used in different frames can
    // compare equal.
    const ImageSlot* x = *(const ImageSlot* const*)a;
    const ImageSlot* y = *(const ImageSlot* const*)b;
    return x->useOrder < y->useOrder ? -1 : (x->useOrder > y->useOrder ? 1 : 0);
}

void imagesLoopPass(ImageCache* cache, uint64_t pass) {
    if (cache) cache->loopPass = pass;
}

// Asks for entries from the front until IMAGE_PREFETCH_NEW of them are still on their way. Ready
// entries do not count: with the first 10 ready and the next 6 loading, the walk ends after entry
// 16 and moves on as those finish. Walked entries are marked as used, like pictures on screen.
static void prefetchStep(ImageCache* cache) {
    int32_t walk = g_imagePrefetch.count < IMAGE_PREFETCH_WALK ? g_imagePrefetch.count : IMAGE_PREFETCH_WALK;
    int32_t large = 0, pending = 0;
    for (int32_t i = 0; i < walk && pending < IMAGE_PREFETCH_NEW; i++) {
        const ImagePrefetchEntry* e = &g_imagePrefetch.entries[i];
        // The first 48 large entries count whether ready or not; later large ones are passed over
        // while smaller kinds go on.
        if (e->kind == IMAGE_LARGE && ++large > IMAGE_PREFETCH_LARGE) continue;
        if (imageGetAt(cache, e->address, e->kind, 0)) continue;
        uint64_t key = imageAddressHash(e->address, (uint64_t)e->kind);
        // Addresses that take no slot are not on their way either.
        for (int32_t s = 0; s < cache->slotCount; s++)
            if (cache->slots[s].key == key && cache->slots[s].state != IMAGE_FAILED) {
                pending++;
                break;
            }
    }
}

// Taken results, outside the lock.
struct TakenResults {
    // As long as the result queue, so taking everything at once still fits.
    ImageResult items[IMAGE_QUEUE_MAX];
    int32_t count;
};

// Thins out both queues in one locked stretch and copies the results to apply, so that textures
// are created later without making the workers wait for the lock.
static void takeResults(ImageCache* cache, TakenResults* taken) {
    taken->count = 0;
    pthread_mutex_lock(&cache->lock);
    // Queued work for slots that scrolled out of view is dropped.
    int32_t kept = 0;
    // Entries are packed in place. kept never exceeds i, so no unread request is overwritten and
    // the order stays.
    for (int32_t i = 0; i < cache->requestCount; i++) {
        ImageRequest* r = &cache->requests[i];
        ImageSlot* s = &cache->slots[r->slot];
        // A slot last used in frame 10 loses its request in frame 15. Back in IMAGE_WANTED, it is
        // queued again when a view next asks for it.
        if (cache->frame - s->lastUse > IMAGE_DROP_FRAMES) {
            s->state = IMAGE_WANTED;
            continue;
        }
        if (kept != i) cache->requests[kept] = *r;
        kept++;
    }
    cache->requestCount = kept;
    int32_t uploads = 0;
    kept = 0;
    int32_t dropped = 0;
    for (int32_t i = 0; i < cache->resultCount; i++) {
        ImageResult* r = &cache->results[i];
        ImageSlot* s = &cache->slots[r->slot];
        bool take = true;
        // Only finished pictures are limited or dropped; missing and failed results cost no upload
        // and are all taken.
        if (r->status == IMAGE_RESULT_OK) {
            if (cache->frame - s->lastUse >= IMAGE_IDLE_FRAMES) {
                // No one else holds these pixels once the result leaves the queue.
                free(r->pixels);
                s->state = IMAGE_WANTED;
                dropped++;
                continue;
            }
            take = uploads < IMAGE_UPLOADS_PER_PASS;
            if (take) uploads++;
        }
        if (take) taken->items[taken->count++] = *r;
        else cache->results[kept++] = *r;
    }
    bool tookAny = cache->resultCount != kept;
    cache->resultCount = kept;
    // Several places may have opened and more than one worker may be waiting, so all are woken.
    if (tookAny || dropped) pthread_cond_broadcast(&cache->room);
    pthread_mutex_unlock(&cache->lock);
}

// Ends the life of a result: its pixels are freed here whether or not a texture came of them.
static void applyResult(ImageCache* cache, Renderer* renderer, ImageResult* r) {
    ImageSlot* s = &cache->slots[r->slot];
    if (r->status == IMAGE_RESULT_MISSING) {
        // The pump's later loops in the same pass pick this state up and start the download.
        s->state = IMAGE_MISSING;
    } else if (r->status != IMAGE_RESULT_OK) {
        imageFail(cache, s, "decode");
    } else {
        // Set for plain pictures and for those over 800 wide or 600 high: a 1280 x 720 large
        // picture gets 1, a 384 x 216 preview 0.
        int32_t linear = (r->width > 800 || r->height > 600 || s->kind == IMAGE_PLAIN) ? 1 : 0;
        Texture* t = textureCreate(renderer, r->width, r->height, r->pixels, linear);
        if (t) {
            if (s->texture) textureDestroy(s->texture);
            s->texture = t;
            s->state = IMAGE_READY;
            // A later failure starts again with the shortest wait.
            s->attempts = 0;
        } else {
            imageFail(cache, s, "texture");
        }
    }
    free(r->pixels);
    r->pixels = nullptr;
}

// Stores the body as a file and hands the slot back to the workers, which read it from there. The
// caller releases the transfer only afterwards, because body comes from it.
static void downloadFinished(ImageCache* cache, ImageSlot* s, int status, const char* body, size_t length) {
    if (status == 200 && body && length > 0 && length <= IMAGE_BODY_MAX) {
        char path[IMAGE_PATH_MAX];
        imageDownloadPath(cache, s->address, path);
        if (fileWrite(path, body, length)) {
            cache->cacheBytes += length;
            // The running total grows only by downloads here; once it passes the limit, the scan
            // deletes old files and replaces it with the size measured on disk.
            if (cache->cacheBytes > IMAGE_CACHE_LIMIT) cache->cacheBytes = imageCacheScan(cache, 1);
            s->state = IMAGE_WANTED;
            // Other kinds of the same address share this file and were held back by
            // addressDownloading, so they can go to the workers now.
            for (int32_t i = 0; i < cache->slotCount; i++) {
                ImageSlot* o = &cache->slots[i];
                if (o->state == IMAGE_MISSING && !strcmp(o->address, s->address)) o->state = IMAGE_WANTED;
            }
        } else {
            s->state = IMAGE_FAILED;
        }
    } else if (status == 200 && length > IMAGE_BODY_MAX) {
        LOGF(LOG_WARN, "images: %s is %zu bytes, over the %u byte limit", s->address, length,
             (unsigned)IMAGE_BODY_MAX);
        s->state = IMAGE_FAILED;
    } else {
        // An empty reply with status 200 also ends here and is logged as "HTTP 200".
        char reason[32];
        snprintf(reason, sizeof reason, "HTTP %d", status);
        imageFail(cache, s, reason);
    }
}

// Download files are named without the kind, so a second transfer for the same address would write
// the same file.
static bool addressDownloading(const ImageCache* cache, const char* address) {
    for (int32_t i = 0; i < cache->slotCount; i++) {
        const ImageSlot* o = &cache->slots[i];
        if (o->state == IMAGE_DOWNLOADING && !strcmp(o->address, address)) return true;
    }
    return false;
}

// Moves a missing slot on. When it returns without a change of state, the slot stays IMAGE_MISSING
// and the next pass tries again while it is in view.
static void startDownload(ImageCache* cache, int32_t index, int32_t* downloads) {
    ImageSlot* s = &cache->slots[index];
    // A local picture has nothing to download, so after a failure and one wait it ends here for
    // good.
    if (s->local) {
        LOGF(LOG_WARN, "images: %s could not be read", s->address);
        s->state = IMAGE_FAILED;
        return;
    }
    if (*downloads >= IMAGE_DOWNLOADS_MAX) return;
    char path[IMAGE_PATH_MAX];
    imageDownloadPath(cache, s->address, path);
    // The file can be there already, fetched for another kind or kept after a failed texture
    // upload; then only the workers are needed.
    if (access(path, F_OK) == 0) {
        s->state = IMAGE_WANTED;
        imageRequest(cache, index);
        return;
    }
    if (addressDownloading(cache, s->address)) return;
    HttpRequest request = {};
    request.method = HTTP_GET;
    request.url = s->address;
    // Only the address itself was checked by imageAddressAllowed; the target of a redirect would
    // not have been.
    request.noRedirect = 1;
    request.replyLimit = IMAGE_BODY_MAX;
    s->request = httpRequest(&request);
    if (!s->request) {
        imageFail(cache, s, "request");
        return;
    }
    s->state = IMAGE_DOWNLOADING;
    (*downloads)++;
}

bool imagesPump(UiContext* ctx) {
    ImageCache* cache = &g_imageCache;
    if (!cache->valid) return false;
    // A further call in the same pass gets the first call's answer and does not advance the frame.
    if (cache->loopPass != 0 && cache->loopPass == cache->pumpedPass) return cache->lastBusy;
    cache->pumpedPass = cache->loopPass;

    // Runs before the frame counter moves, so prefetched pictures get use numbers after those the
    // views asked for and sort behind them.
    prefetchStep(cache);
    cache->frame++;
    cache->frameUses = 0;
    cache->wantRedraw = 0;

    static TakenResults taken;  // main thread only; too big for the stack
    takeResults(cache, &taken);
    Renderer* renderer = contextRenderer(ctx);
    for (int32_t i = 0; i < taken.count; i++) applyResult(cache, renderer, &taken.items[i]);

    bool busy = false;
    int32_t downloads = 0;
    for (int32_t i = 0; i < cache->slotCount; i++) {
        ImageSlot* s = &cache->slots[i];
        // The slot is by now idle too long for the loop below, so the download starts again only
        // after a view asks for it.
        if (s->state == IMAGE_DOWNLOADING && cache->frame - s->lastUse >= IMAGE_IDLE_FRAMES) {
            httpRelease(s->request);
            s->request = nullptr;
            s->state = IMAGE_MISSING;
        } else if (s->state == IMAGE_DOWNLOADING) {
            int status = 0;
            const char* body = nullptr;
            size_t length = 0;
            if (httpPoll(s->request, &status, &body, &length)) {
                downloadFinished(cache, s, status, body, length);
                httpRelease(s->request);
                s->request = nullptr;
            } else {
                downloads++;
            }
        } else if (s->state == IMAGE_READY && s->kind != IMAGE_PLAIN &&
                   cache->frame - s->lastUse > IMAGE_EVICT_FRAMES) {
            textureDestroy(s->texture);
            s->texture = nullptr;
            s->state = IMAGE_EVICTED;
        }
    }

    // Holds pointers into the slot array, which is sound because nothing after prefetchStep in
    // this function adds slots.
    static ImageSlot* collected[IMAGE_SLOTS_MAX];
    int32_t count = 0;
    for (int32_t i = 0; i < cache->slotCount; i++) {
        ImageSlot* s = &cache->slots[i];
        // Work in flight ends by itself; a wait for a picture out of view
        // would keep frames coming for nothing.
        if (s->state == IMAGE_QUEUED || s->state == IMAGE_DOWNLOADING) busy = true;
        if (cache->frame - s->lastUse > IMAGE_DROP_FRAMES) continue;
        // The retry goes through startDownload, which fetches the file if it is gone and otherwise
        // returns the slot to the workers.
        if (s->state == IMAGE_RETRY_WAIT && cache->frame >= s->retryAt) s->state = IMAGE_MISSING;
        if (s->state == IMAGE_WANTED || s->state == IMAGE_MISSING) collected[count++] = s;
        else if (s->state == IMAGE_RETRY_WAIT) busy = true;
    }
    // Queue places and downloads are limited, so those asked for first get them first.
    qsort(collected, (size_t)count, sizeof collected[0], imageSlotCompare);
    for (int32_t i = 0; i < count; i++) {
        ImageSlot* s = collected[i];
        int32_t index = (int32_t)(s - cache->slots);
        if (s->state == IMAGE_MISSING) startDownload(cache, index, &downloads);
        else if (s->state == IMAGE_WANTED) imageRequest(cache, index);
        // A slot still IMAGE_WANTED found the queue full or no worker running. A full queue has
        // already set busy through its queued slots; without workers, waiting would achieve
        // nothing.
        if (s->state == IMAGE_QUEUED || s->state == IMAGE_DOWNLOADING || s->state == IMAGE_MISSING ||
            s->state == IMAGE_RETRY_WAIT)
            busy = true;
    }
    pthread_mutex_lock(&cache->lock);
    if (cache->resultCount > 0) busy = true;
    pthread_mutex_unlock(&cache->lock);
    cache->lastBusy = busy ? 1 : 0;
    return busy;
}

void imagePrefetchFree() {
    for (int32_t i = 0; i < g_imagePrefetch.count; i++) free(g_imagePrefetch.entries[i].address);
    g_imagePrefetch.count = 0;
}

void imagePrefetchApply(const JsonValue* value) {
    // Happens before the checks, so a null, empty or wrongly typed value leaves the list empty.
    imagePrefetchFree();
    if (!value || value->type != JSON_ARRAY || value->count == 0) return;
    uint32_t n = value->count < (uint32_t)IMAGE_PREFETCH_MAX ? value->count : (uint32_t)IMAGE_PREFETCH_MAX;
    for (uint32_t i = 0; i < n; i++) {
        const JsonValue* item = value->values[i];
        const JsonValue* url = jsonMember(item, "url");
        // Unusable items are skipped and the rest packed together, so the count can end below n.
        if (!url || url->type != JSON_STRING) continue;
        size_t length = strlen(url->text);
        if (length < 1 || length > (size_t)IMAGE_PREFETCH_URL_MAX) continue;
        const char* show = jsonMemberText(item, "show");
        // A "show" text other than the three below leaves the picture plain.
        int32_t kind = IMAGE_PLAIN;
        if (!strcmp(show, "large")) kind = IMAGE_LARGE;
        else if (!strcmp(show, "preview")) kind = IMAGE_PREVIEW;
        else if (!strcmp(show, "avatar")) kind = IMAGE_AVATAR;
        char* copy = strdup(url->text);
        if (!copy) continue;
        g_imagePrefetch.entries[g_imagePrefetch.count].address = copy;
        g_imagePrefetch.entries[g_imagePrefetch.count].kind = kind;
        g_imagePrefetch.count++;
    }
}
