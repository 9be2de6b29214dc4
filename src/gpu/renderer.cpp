// Renderer core: the frame protocol, span batching and sorting, the vertex
// reservation and the software frame hash.
#include "gpu/renderer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/log.h"
#include "gpu/gpu.h"
#include "gpu/soft_raster.h"

// Collects a frame's vertices and spans in fixed streams, sorts the spans by layer and hands them
// to the backend through gpuSubmit. rendererBeginFrame resets the state, drawing calls reserve
// vertices and extend spans, and rendererEndFrame sorts, hashes and submits. When a stream fills
// up in mid-frame, flushBatch submits early and the frame goes on with an empty batch. With a
// software target, a frame whose hash equals the stored one is not submitted at all. This counter
// is part of that hash and is shared by all renderers, so raising it for one makes the others
// redraw once too.
uint64_t rendererChangeCounter = 0;

constexpr uint64_t RENDERER_HASH_K = 0x9e3779b97f4a7c15ull;

// The multiplication carries each input bit upwards and the shift folds the high bits back down.
// The result depends on the order in which words are mixed.
uint64_t rendererHashMix(uint64_t h, uint64_t w) {
    h = (h ^ w) * RENDERER_HASH_K;
    return h ^ (h >> 29);
}

static uint64_t hashClose(uint64_t h, uint64_t t) {
    h = (h ^ t) * RENDERER_HASH_K;
    return h ^ (h >> 32);
}

// Four independent lanes over 32 bytes a step, so the multiplications of a
// large batch overlap instead of waiting on each other; then the words left.
uint64_t rendererHashBytes(uint64_t h, const void* data, size_t bytes) {
    const uint8_t* p = (const uint8_t*)data;
    size_t i = 0;
    // For 100 bytes, three steps of 32 cover 96, no whole word is left, and the last 4 bytes go
    // into the closing word. Below 64 bytes the lanes are skipped.
    if (bytes >= 64) {
        uint64_t lane[4] = {h, h ^ 0x243f6a8885a308d3ull, h ^ 0x13198a2e03707344ull, h ^ 0xa4093822299f31d0ull};
        for (; i + 32 <= bytes; i += 32) {
            uint64_t w[4];
            memcpy(w, p + i, 32);
            for (int k = 0; k < 4; k++) lane[k] = rendererHashMix(lane[k], w[k]);
        }
        h = rendererHashMix(rendererHashMix(rendererHashMix(lane[0], lane[1]), lane[2]), lane[3]);
    }
    for (; i + 8 <= bytes; i += 8) {
        uint64_t w = 0;
        for (int k = 0; k < 8; k++) w |= (uint64_t)p[i + k] << (8 * k);
        h = rendererHashMix(h, w);
    }
    uint64_t t = 0;
    const size_t rest = bytes - i;  // 0..7
    for (size_t k = 0; k < rest; k++) t |= (uint64_t)p[i + k] << (8 * k);
    return hashClose(h, t);
}

namespace {

struct RendererBlock {
    Renderer header;
    alignas(16) TexVertex tex[RENDERER_TEX_VERTICES];
    alignas(16) ShapeVertex shape[RENDERER_SHAPE_VERTICES];
};

// What every pixel of a frame depends on beside its draws.
uint64_t hashTarget(uint64_t h, const Renderer* r) {
    h = rendererHashBytes(h, r->projection, sizeof(r->projection));
    h = rendererHashBytes(h, r->clearColor, sizeof(r->clearColor));
    uint32_t scaleBits;
    memcpy(&scaleBits, &r->scale, 4);
    h = hashClose(h, (uint64_t)(uint32_t)r->width);
    h = hashClose(h, (uint64_t)(uint32_t)r->height);
    return hashClose(h, (uint64_t)scaleBits);
}

// The frame hash sees only the batch left at the end of the frame. Raising the counter here keeps
// a frame with an early flush from matching an older hash, which would hide changes in the part
// already submitted. Sorting comes before the submit because gpuSubmit clears the counts, and
// before the mark is dropped because the sort checks it.
void flushBatch(Renderer* r) {
    rendererChangeCounter++;
    rendererSortSpans(r);
    gpuSubmit(r);
    // The mark belongs to the batch it was made in.
    r->backgroundSpans = 0;
}

// Keeps the mark only while its spans stay the first ones after the stable
// sort by layer: none of them on a layer above any later span.
void backgroundCheck(Renderer* r) {
    if (r->backgroundSpans <= 0) return;
    if (r->backgroundSpans > r->spanCount) {
        r->backgroundSpans = 0;
        return;
    }
    // With marked spans on layers 0 and 1 and a later one on layer 0, top is 1 and bottom is 0, so
    // the later span would sort in between and the mark is dropped. Equal layers are fine since
    // the sort is stable. With no later span, bottom stays at 4 and the mark holds.
    int32_t top = 0, bottom = RENDERER_LAYERS;
    for (int i = 0; i < r->backgroundSpans; i++) top = r->spans[i].layer > top ? r->spans[i].layer : top;
    for (int i = r->backgroundSpans; i < r->spanCount; i++)
        bottom = r->spans[i].layer < bottom ? r->spans[i].layer : bottom;
    if (top > bottom) r->backgroundSpans = 0;
}

}  // namespace

// The hashes read these structs as raw bytes. The exact sizes show that there is no padding, whose
// stray contents could make equal frames hash differently.
static_assert(sizeof(TexVertex) == 32, "textured vertex layout");
static_assert(sizeof(ShapeVertex) == 72, "shape vertex layout");
static_assert(sizeof(DrawSpan) == 44, "span layout");

Renderer* rendererCreate() {
    RendererBlock* block = (RendererBlock*)calloc(1, sizeof(RendererBlock));
    if (!block) {
        LOGF(LOG_ERROR, "renderer: cannot allocate the renderer block");
        return nullptr;
    }
    Renderer* r = &block->header;
    r->texVerts = block->tex;
    r->shapeVerts = block->shape;
    r->spans = (DrawSpan*)calloc(RENDERER_SPANS_INITIAL, sizeof(DrawSpan));
    r->spanScratch = (DrawSpan*)calloc(RENDERER_SPANS_INITIAL, sizeof(DrawSpan));
    if (!r->spans || !r->spanScratch) {
        LOGF(LOG_ERROR, "renderer: cannot allocate the span lists");
        // Either list may be null here; free accepts that.
        free(r->spans);
        free(r->spanScratch);
        free(block);
        return nullptr;
    }
    r->spanCapacity = RENDERER_SPANS_INITIAL;
    r->scale = 1.0f;
    return r;
}

void rendererDestroy(Renderer* r) {
    if (!r) return;
    // The backend goes first, while the renderer it reads is still whole.
    gpuDestroy(r);
    free(r->spans);
    free(r->spanScratch);
    // The header is the first member of its block.
    free(r);
}

Renderer* gpuCreateVulkan() {
    Renderer* r = rendererCreate();
    if (!r) return nullptr;
    if (!gpuAttachVulkan(r)) {
        rendererDestroy(r);
        return nullptr;
    }
    return r;
}

Renderer* rendererCreateDeferred() {
    Renderer* r = rendererCreate();
    if (!r) return nullptr;
    if (!gpuCreateDeferred(r)) {
        rendererDestroy(r);
        return nullptr;
    }
    return r;
}

// Starts a frame from a clean state: leftovers of an unfinished batch are dropped, and clip, layer
// and blend return to their defaults. The discard flag and the stored frame hash carry over. A
// null clear means transparent black.
void rendererBeginFrame(Renderer* r, int32_t width, int32_t height, const float clear[4], float scale) {
    if (!r) return;
    r->frameNumber++;
    r->unchanged = 0;
    for (int i = 0; i < 4; i++) r->clearColor[i] = clear ? clear[i] : 0.0f;
    r->width = width;
    r->height = height;
    r->texCount = r->shapeCount = 0;
    r->spanCount = 0;
    r->backgroundSpans = 0;
    // NaN fails the comparison and is taken as 1 too.
    r->scale = scale >= 0.01f ? scale : 1.0f;
    r->drawCalls = r->primitives = r->textureSwitches = 0;
    // Drawing uses logical units: 1600 by 1200 device pixels at scale 2 give 800 by 600.
    float W = (float)width / r->scale, H = (float)height / r->scale;
    r->frameClip = ClipRect{0, 0, W, H};
    r->clipDepth = r->layerClipBase = r->clipOverflow = 0;
    r->currentLayer = r->blendMode = r->layerDepth = r->layerOverflow = 0;
    r->currentClip = r->frameClip;
    // An empty frame blocks drawing through rendererBlocked.
    r->clipEmpty = (W <= 0 || H <= 0) ? 1 : 0;
    memset(r->projection, 0, sizeof(r->projection));
    // Maps x from 0..W to -1..1 and y from 0..H to 1..-1, so the origin is top left. At W = 800
    // the factor is 0.0025, and x = 400 lands on 0.
    r->projection[0] = 2.0f / W;
    r->projection[5] = -2.0f / H;
    r->projection[10] = -1.0f;
    r->projection[12] = -1.0f;
    r->projection[13] = 1.0f;
    r->projection[15] = 1.0f;
    gpuBeginFrame(r, width, height, r->clearColor);
}

void rendererFlush(Renderer* r) {
    if (!r) return;
    flushBatch(r);
}

uint64_t rendererFrameHash(const Renderer* r) {
    uint64_t h = 0xcbf29ce484222325ull;
    h = rendererHashBytes(h, r->texVerts, (size_t)r->texCount * sizeof(TexVertex));
    h = rendererHashBytes(h, r->shapeVerts, (size_t)r->shapeCount * sizeof(ShapeVertex));
    h = rendererHashBytes(h, r->spans, (size_t)r->spanCount * sizeof(DrawSpan));
    h = hashTarget(h, r);
    h = rendererHashMix(h, rendererChangeCounter);
    h *= RENDERER_HASH_K;
    h ^= h >> 32;
    return h;
}

void rendererEndFrame(Renderer* r) {
    if (!r) return;
    r->unchanged = 0;
    SoftTarget* target = r->gpu ? gpuSoftTarget(r->gpu) : nullptr;
    // The sort comes before the hash, which covers the spans in their final order.
    rendererSortSpans(r);
    if (target && target->shown) {
        uint64_t h = rendererFrameHash(r);
        if (r->hashValid && h == r->frameHash) {
            // The same content is already on the target, so the batch is thrown away unsubmitted
            // and gpuPresentFrame skips this frame as well.
            r->unchanged = 1;
            r->texCount = r->shapeCount = r->spanCount = 0;
            r->backgroundSpans = 0;
            return;
        }
        r->frameHash = h;
        r->hashValid = 1;
    }
    gpuSubmit(r);
    r->backgroundSpans = 0;
}

void rendererBackgroundEnd(Renderer* r) {
    if (r) r->backgroundSpans = r->spanCount;
}

uint64_t rendererBackgroundHash(const Renderer* r) {
    uint64_t h = 0x84222325cbf29ce4ull;
    if (!r) return h;
    // A mark that is out of range counts as no background; the target state is hashed even then.
    const int32_t n = r->backgroundSpans > 0 && r->backgroundSpans <= r->spanCount ? r->backgroundSpans : 0;
    h = hashClose(h, (uint64_t)(uint32_t)n);
    for (int32_t i = 0; i < n; i++) {
        const DrawSpan& s = r->spans[i];
        h = rendererHashBytes(h, &s, sizeof(DrawSpan));
        const int32_t stored = s.stream == 1 ? r->texCount : r->shapeCount;
        // The range is clamped to the stored vertices so that the hash never reads past them. With
        // 100 stored, a span starting at 90 with count 20 hashes only vertices 90 to 99. Comparing
        // count with stored - first avoids overflow in the sum.
        const int32_t first = s.firstVertex < 0 ? 0 : (s.firstVertex > stored ? stored : s.firstVertex);
        const int32_t end = s.count <= 0 ? first : (s.count > stored - first ? stored : first + s.count);
        if (s.stream == 1) h = rendererHashBytes(h, r->texVerts + first, (size_t)(end - first) * sizeof(TexVertex));
        else h = rendererHashBytes(h, r->shapeVerts + first, (size_t)(end - first) * sizeof(ShapeVertex));
    }
    h = hashTarget(h, r);
    h *= RENDERER_HASH_K;
    h ^= h >> 32;
    return h;
}

int32_t rendererFrameUnchanged(const Renderer* r) { return r && r->unchanged ? 1 : 0; }

void rendererForceRedraw(Renderer* r) {
    // Without a valid stored hash the next rendererEndFrame cannot match and has to submit.
    if (r) r->hashValid = 0;
}

// A stable counting sort by layer, so spans on one layer keep their drawing order. It swaps the
// two lists at the end, so a DrawSpan pointer taken earlier must not be used after it.
void rendererSortSpans(Renderer* r) {
    if (!r) return;
    backgroundCheck(r);
    if (r->spanCount < 2) return;
    bool ordered = true;
    for (int i = 1; i < r->spanCount; i++) {
        if (r->spans[i].layer < r->spans[i - 1].layer) {
            ordered = false;
            break;
        }
    }
    if (ordered) return;
    int32_t counts[RENDERER_LAYERS] = {0, 0, 0, 0};
    for (int i = 0; i < r->spanCount; i++) counts[r->spans[i].layer & (RENDERER_LAYERS - 1)]++;
    int32_t next[RENDERER_LAYERS];
    int32_t sum = 0;
    // Turns the counts into start positions: layers 2, 0, 2, 1 count as 1, 1, 2, 0 and start at 0,
    // 1, 2 and 4.
    for (int l = 0; l < RENDERER_LAYERS; l++) {
        next[l] = sum;
        sum += counts[l];
    }
    for (int i = 0; i < r->spanCount; i++) r->spanScratch[next[r->spans[i].layer & (RENDERER_LAYERS - 1)]++] = r->spans[i];
    DrawSpan* t = r->spans;
    r->spans = r->spanScratch;
    r->spanScratch = t;
}

// Returns the last span when all its state matches, otherwise appends one with count 0; the caller
// adds its vertices to count. Only the last span is tried, as an older one could not grow without
// changing the drawing order. The pointer holds until the list next grows or is sorted.
DrawSpan* rendererSpan(Renderer* r, int32_t stream, int32_t textureSlot, int32_t blend, int32_t firstVertex,
                       int32_t firstIndex) {
    if (!r) return nullptr;
    // A span that ends the background is never extended by what follows.
    if (r->spanCount > 0 && r->spanCount != r->backgroundSpans) {
        DrawSpan* last = &r->spans[r->spanCount - 1];
        if (last->stream == stream && last->textureSlot == textureSlot && last->blend == blend &&
            last->layer == r->currentLayer && memcmp(&last->clip, &r->currentClip, sizeof(ClipRect)) == 0) {
            return last;
        }
    }
    if (r->spanCount >= r->spanCapacity) {
        int32_t grown = r->spanCapacity * 2;
        DrawSpan* spans = (DrawSpan*)realloc(r->spans, (size_t)grown * sizeof(DrawSpan));
        if (!spans) {
            LOGF(LOG_ERROR, "renderer: cannot grow the span list to %d entries", grown);
            return nullptr;
        }
        // Stored at once, because realloc may have freed the old list. If the scratch list then
        // fails to grow, both pointers are still valid and spanCapacity keeps the old, smaller
        // size.
        r->spans = spans;
        DrawSpan* scratch = (DrawSpan*)realloc(r->spanScratch, (size_t)grown * sizeof(DrawSpan));
        if (!scratch) {
            LOGF(LOG_ERROR, "renderer: cannot grow the span scratch list to %d entries", grown);
            return nullptr;
        }
        r->spanScratch = scratch;
        r->spanCapacity = grown;
    }
    DrawSpan* s = &r->spans[r->spanCount++];
    s->stream = stream;
    s->textureSlot = textureSlot;
    s->blend = blend;
    s->firstVertex = firstVertex;
    s->count = 0;
    s->firstIndex = firstIndex;
    s->layer = r->currentLayer;
    s->clip = r->currentClip;
    return s;
}

// Returns room for n zeroed vertices, or null when drawing is blocked or no room can be made. The
// span already counts them, but shapeCount is not advanced here: until it is raised by n, the next
// reservation gets the same place.
ShapeVertex* shapeReserveBlended(Renderer* r, int32_t n, int32_t blend) {
    if (n <= 0 || rendererBlocked(r)) return nullptr;
    if (n > RENDERER_SHAPE_VERTICES) {
        fprintf(stderr, "TALVO BOUNDS: %s (index=%d count=%d %s:%d %s)\n", "shape vertex buffer too small for primitive",
                n, RENDERER_SHAPE_VERTICES, __FILE__, __LINE__, "shapeReserveBlended");
        return nullptr;
    }
    // At 98300 stored vertices, 6 more would pass 98304, so the batch is submitted and the new
    // ones start at 0. The span is taken only afterwards, since the flush empties the span list.
    if (r->shapeCount + n > RENDERER_SHAPE_VERTICES) flushBatch(r);
    if (r->shapeCount + n > RENDERER_SHAPE_VERTICES) return nullptr;
    DrawSpan* span = rendererSpan(r, 0, 0, blend, r->shapeCount, 0);
    if (!span) return nullptr;
    span->count += n;
    ShapeVertex* v = r->shapeVerts + r->shapeCount;
    // Clears what earlier batches left, since fields the caller does not write are hashed too.
    memset(v, 0, (size_t)n * sizeof(ShapeVertex));
    return v;
}

void rendererSetDiscard(Renderer* r, int32_t on) {
    // Stays set across frames until it is called again with 0.
    if (r) r->discard = on;
}

int32_t rendererDrawCalls(const Renderer* r) { return r ? r->drawCalls : -1; }

int32_t rendererSoftShown(const Renderer* r) {
    SoftTarget* t = r && r->gpu ? gpuSoftTarget(r->gpu) : nullptr;
    return t && t->shown ? 1 : 0;
}

// Not simply the opposite of rendererSoftShown: without a software target both answer 0.
int32_t rendererSoftPending(const Renderer* r) {
    SoftTarget* t = r && r->gpu ? gpuSoftTarget(r->gpu) : nullptr;
    return t && !t->shown ? 1 : 0;
}

int32_t gpuFinishRecording(Renderer* r, void* destination, int32_t capacity) {
    if (!r || !destination) return -1;
    return vkFinishRecording(r, destination, capacity);
}
