// Control ids, hit lists with their occluders and the hover pick, input
// gates, layers, overlays, capture and keyboard focus.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/theme.h"

namespace {

constexpr uint32_t FNV_BASIS = 0x811c9dc5u;
constexpr uint32_t FNV_PRIME = 16777619u;

bool pointIn(const float r[4], float px, float py) {
    return r[0] <= px && px < r[0] + r[2] && r[1] <= py && py < r[1] + r[3];
}

// Doubles an array of items of the given size; false when that fails.
bool growArray(void** items, int32_t* capacity, int32_t first, size_t itemSize) {
    int32_t cap = *capacity ? *capacity * 2 : first;
    void* grown = realloc(*items, (size_t)cap * itemSize);
    if (!grown) return false;
    *items = grown;
    *capacity = cap;
    return true;
}

bool contains(const float outer[4], const float inner[4]) {
    return outer[0] <= inner[0] && outer[1] <= inner[1] && inner[0] + inner[2] <= outer[0] + outer[2] &&
           inner[1] + inner[3] <= outer[1] + outer[3];
}

void addOccluder(HitRecord* r, float x, float y, float w, float h) {
    if (r->occluderCount >= HIT_OCCLUDERS) return;
    float* o = r->occluders[r->occluderCount++];
    o[0] = x;
    o[1] = y;
    o[2] = w;
    o[3] = h;
}

bool insideAnyOccluder(const HitRecord* r, const float I[4]) {
    for (int k = 0; k < r->occluderCount; k++)
        if (contains(r->occluders[k], I)) return true;
    return false;
}

// Whether two rectangles side by side (or one above the other) cover I:
// how a divided overlap comes out of the first pass, which the second pass
// must not divide again.
bool pairCovers(const float a[4], const float b[4], const float I[4]) {
    const float* lo = a[0] <= b[0] ? a : b;
    const float* hi = lo == a ? b : a;
    if (lo[1] <= I[1] && hi[1] <= I[1] && lo[1] + lo[3] >= I[1] + I[3] && hi[1] + hi[3] >= I[1] + I[3] &&
        lo[0] <= I[0] && hi[0] <= lo[0] + lo[2] && hi[0] + hi[2] >= I[0] + I[2])
        return true;
    lo = a[1] <= b[1] ? a : b;
    hi = lo == a ? b : a;
    return lo[0] <= I[0] && hi[0] <= I[0] && lo[0] + lo[2] >= I[0] + I[2] && hi[0] + hi[2] >= I[0] + I[2] &&
           lo[1] <= I[1] && hi[1] <= lo[1] + lo[3] && hi[1] + hi[3] >= I[1] + I[3];
}

bool dividedAlready(const HitRecord* a, const HitRecord* b, const float I[4]) {
    for (int i = 0; i < a->occluderCount; i++)
        for (int j = 0; j < b->occluderCount; j++)
            if (pairCovers(a->occluders[i], b->occluders[j], I)) return true;
    return false;
}

// floor(v / 2) as the split wants it for a positive v. Past the int64 range,
// and for NaN, the value a plain conversion gives on x86-64 (INT64_MIN), so
// that such records divide as they always have, without an undefined cast.
float halfDown(float v) {
    float h = v / 2;
    if (h >= -0x1p63f && h < 0x1p63f) return (float)(int64_t)h;
    return -0x1p63f;
}

// The intersection of two hit rectangles, and whether it has an area. NaN
// sides compare false, so a pair with a NaN is never skipped here.
bool hitOverlap(const float a[4], const float b[4], float I[4]) {
    float x0 = a[0] > b[0] ? a[0] : b[0];
    float y0 = a[1] > b[1] ? a[1] : b[1];
    float ax1 = a[0] + a[2], bx1 = b[0] + b[2];
    float ay1 = a[1] + a[3], by1 = b[1] + b[3];
    float x1 = ax1 < bx1 ? ax1 : bx1, y1 = ay1 < by1 ? ay1 : by1;
    I[0] = x0;
    I[1] = y0;
    I[2] = x1 - x0;
    I[3] = y1 - y0;
    return !(I[2] <= 0 || I[3] <= 0);
}

// One pair of one pass, a registered before b.
void occluderPair(HitRecord* a, HitRecord* b) {
    float I[4];
    if (!hitOverlap(a->hit, b->hit, I)) return;
    bool bHoldsA = contains(b->hit, a->hit), aHoldsB = contains(a->hit, b->hit);
    // A panel full of occluders meets every control it holds: when whatever
    // could take an occluder here is full, the pair changes nothing.
    bool aFull = a->occluderCount >= HIT_OCCLUDERS, bFull = b->occluderCount >= HIT_OCCLUDERS;
    if (bHoldsA != aHoldsB ? (bHoldsA ? bFull : aFull) : aFull && bFull) return;
    if (insideAnyOccluder(a, I) || insideAnyOccluder(b, I) || dividedAlready(a, b, I)) return;
    if (bHoldsA && !aHoldsB) {
        if (a->hit[2] > 0 && a->hit[3] > 0) addOccluder(b, a->hit[0], a->hit[1], a->hit[2], a->hit[3]);
        return;
    }
    if (aHoldsB && !bHoldsA) {
        if (b->hit[2] > 0 && b->hit[3] > 0) addOccluder(a, b->hit[0], b->hit[1], b->hit[2], b->hit[3]);
        return;
    }
    // A partial overlap (or equal areas) is divided down the middle,
    // each side keeping what it asked to keep.
    if (I[3] >= I[2]) {
        float ca = a->hit[0] + a->hit[2] / 2, cb = b->hit[0] + b->hit[2] / 2;
        HitRecord* left = cb < ca ? b : a;
        HitRecord* right = left == a ? b : a;
        float half = halfDown(I[2]);
        float s = left->keepX > half ? left->keepX : half;
        if (I[2] - s < right->keepX) s = I[2] - right->keepX;
        if (s < 0) s = 0;
        if (s > I[2]) s = I[2];
        if (I[2] - s > 0) addOccluder(left, I[0] + s, I[1], I[2] - s, I[3]);
        if (s > 0) addOccluder(right, I[0], I[1], s, I[3]);
    } else {
        float ca = a->hit[1] + a->hit[3] / 2, cb = b->hit[1] + b->hit[3] / 2;
        HitRecord* upper = cb < ca ? b : a;
        HitRecord* lower = upper == a ? b : a;
        float half = halfDown(I[3]);
        float s = upper->keepY > half ? upper->keepY : half;
        if (I[3] - s < lower->keepY) s = I[3] - lower->keepY;
        if (s < 0) s = 0;
        if (s > I[3]) s = I[3];
        if (I[3] - s > 0) addOccluder(upper, I[0], I[1] + s, I[2], I[3] - s);
        if (s > 0) addOccluder(lower, I[0], I[1], I[2], s);
    }
}

void occluderPassAll(HitRecord* list, int32_t count) {
    for (int32_t i = 0; i < count; i++)
        for (int32_t j = i + 1; j < count; j++) occluderPair(&list[i], &list[j]);
}

// The passes visit only pairs that can overlap, found once per frame through
// a uniform grid over the records' bounding box. Pairs that do not overlap
// change nothing, so visiting the rest in the same (i, j) order gives the
// same occluders. Records with a non-finite edge, and records covering a
// large share of the cells (panels), are "broad": paired with every later
// record, as before. Finite records without area overlap nothing finite and
// stay out of the grid.
constexpr int32_t OCCLUDER_GRID_MIN = 32;      // below this the plain loop is faster
constexpr int32_t OCCLUDER_BROAD_SHARE = 8;    // broad beyond 1/8 of the cells
constexpr int32_t OCCLUDER_PAIRS_PER_RECORD = 64;  // more: the plain loop, with no pair list
constexpr int32_t SPAN_EMPTY = -1, SPAN_BROAD = -2, SPAN_LIVE = -3;

// Grow-only scratch, one per thread: once a thread has seen its largest
// frame, the passes allocate nothing.
struct OccluderGrid {
    int32_t* perRecord;  // span (4 per record), stamp, broad, pairStart (+ 1)
    float (*rects)[4];   // the hit rectangles, packed for the overlap tests
    int32_t* cellStart;  // cells + 1 offsets into cellItems
    int32_t* cellItems;  // record indices by cell, ascending within a cell
    int32_t* pairs;      // for each record not broad, the later ones it overlaps, ascending
    int32_t perRecordCap, rectsCap, cellStartCap, cellItemsCap, pairsCap;
    int32_t* span;       // first column, first row, last column, last row; or SPAN_*
    int32_t* stamp;      // the last record i that listed this one
    int32_t* broad;
    int32_t* pairStart;
    int32_t broadCount, columns;
    ~OccluderGrid() {
        free(perRecord);
        free(rects);
        free(cellStart);
        free(cellItems);
        free(pairs);
    }
};
thread_local OccluderGrid t_grid;

bool reserve(void** items, int32_t* capacity, int64_t needed, size_t itemSize) {
    if (needed <= *capacity) return true;
    if (needed > INT32_MAX) return false;
    int64_t cap = (int64_t)*capacity * 2 > needed ? (int64_t)*capacity * 2 : needed;
    if (cap > INT32_MAX) cap = INT32_MAX;
    void* grown = realloc(*items, (size_t)cap * itemSize);
    if (!grown) return false;
    *items = grown;
    *capacity = (int32_t)cap;
    return true;
}

bool finite4(float a, float b, float c, float d) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Monotone in v, which is all the grid needs: two records that overlap
// share a cell whatever the rounding.
int32_t gridCell(float v, double origin, double scale, int32_t cells) {
    double c = ((double)v - origin) * scale;
    if (c < 0) c = 0;
    if (c > cells - 1) c = cells - 1;
    return (int32_t)c;
}

// Sorts the records into cells. False when the scratch cannot grow.
bool occluderGridCells(OccluderGrid* g, const HitRecord* list, int32_t count) {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    int32_t live = 0;
    for (int32_t i = 0; i < count; i++) {
        const float* h = list[i].hit;
        memcpy(g->rects[i], h, sizeof g->rects[i]);
        float x1 = h[0] + h[2], y1 = h[1] + h[3];
        int32_t* sp = &g->span[(size_t)i * 4];
        if (!finite4(h[0], h[1], x1, y1)) {
            sp[0] = SPAN_BROAD;
        } else if (!(x1 > h[0] && y1 > h[1])) {
            sp[0] = SPAN_EMPTY;
        } else {
            sp[0] = SPAN_LIVE;
            if (live == 0 || h[0] < minX) minX = h[0];
            if (live == 0 || h[1] < minY) minY = h[1];
            if (live == 0 || x1 > maxX) maxX = x1;
            if (live == 0 || y1 > maxY) maxY = y1;
            live++;
        }
    }
    int32_t columns = 1, rows = 1;
    double scaleX = 0, scaleY = 0;
    if (live > 0) {
        double w = (double)maxX - minX, h = (double)maxY - minY;
        double c = std::sqrt((double)live * w / h);
        columns = c < 1 ? 1 : c > live ? live : (int32_t)c;
        rows = live / columns;
        scaleX = columns / w;
        scaleY = rows / h;
    }
    int64_t cells = (int64_t)columns * rows, items = 0;
    int64_t broadLimit = cells / OCCLUDER_BROAD_SHARE > 4 ? cells / OCCLUDER_BROAD_SHARE : 4;
    if (!reserve((void**)&g->cellStart, &g->cellStartCap, cells + 1, sizeof(int32_t))) return false;
    memset(g->cellStart, 0, (size_t)(cells + 1) * sizeof(int32_t));
    g->broadCount = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t* sp = &g->span[(size_t)i * 4];
        if (sp[0] == SPAN_LIVE) {
            const float* h = list[i].hit;
            sp[0] = gridCell(h[0], minX, scaleX, columns);
            sp[1] = gridCell(h[1], minY, scaleY, rows);
            sp[2] = gridCell(h[0] + h[2], minX, scaleX, columns);
            sp[3] = gridCell(h[1] + h[3], minY, scaleY, rows);
            int64_t covered = (int64_t)(sp[2] - sp[0] + 1) * (sp[3] - sp[1] + 1);
            if (covered > broadLimit) sp[0] = SPAN_BROAD;
            else items += covered;
        }
        if (sp[0] == SPAN_BROAD) g->broad[g->broadCount++] = i;
        if (sp[0] < 0) continue;
        for (int32_t y = sp[1]; y <= sp[3]; y++)
            for (int32_t x = sp[0]; x <= sp[2]; x++) g->cellStart[(int64_t)y * columns + x + 1]++;
    }
    if (!reserve((void**)&g->cellItems, &g->cellItemsCap, items, sizeof(int32_t))) return false;
    for (int64_t c = 0; c < cells; c++) g->cellStart[c + 1] += g->cellStart[c];
    // Fill in record order, so that each cell lists its records ascending;
    // cellStart[c] serves as the cursor and is shifted back afterwards.
    for (int32_t i = 0; i < count; i++) {
        const int32_t* sp = &g->span[(size_t)i * 4];
        if (sp[0] < 0) continue;
        for (int32_t y = sp[1]; y <= sp[3]; y++)
            for (int32_t x = sp[0]; x <= sp[2]; x++) g->cellItems[g->cellStart[(int64_t)y * columns + x]++] = i;
    }
    for (int64_t c = cells; c > 0; c--) g->cellStart[c] = g->cellStart[c - 1];
    g->cellStart[0] = 0;
    g->columns = columns;
    return true;
}

// The pair lists of both passes: for each record not broad, the later
// records it overlaps and the later broad ones, ascending. False when they
// would pass the cap or the scratch cannot grow.
bool occluderGridPairs(OccluderGrid* g, int32_t count) {
    int64_t cap = (int64_t)count * OCCLUDER_PAIRS_PER_RECORD, n = 0;
    float I[4];
    for (int32_t i = 0; i < count; i++) g->stamp[i] = -1;
    for (int32_t i = 0; i < count; i++) {
        const int32_t* sp = &g->span[(size_t)i * 4];
        g->pairStart[i] = (int32_t)n;
        if (sp[0] == SPAN_BROAD) continue;
        int64_t room = n + (count - i);
        if (room > cap) room = cap;
        if (!reserve((void**)&g->pairs, &g->pairsCap, room, sizeof(int32_t))) return false;
        int64_t first = n;
        if (sp[0] >= 0) {
            for (int32_t y = sp[1]; y <= sp[3]; y++) {
                for (int32_t x = sp[0]; x <= sp[2]; x++) {
                    int64_t c = (int64_t)y * g->columns + x;
                    // cells list ascending: walk down to the first j <= i
                    for (int32_t k = g->cellStart[c + 1] - 1; k >= g->cellStart[c]; k--) {
                        int32_t j = g->cellItems[k];
                        if (j <= i) break;
                        if (g->stamp[j] == i) continue;
                        g->stamp[j] = i;
                        if (!hitOverlap(g->rects[i], g->rects[j], I)) continue;
                        if (n >= room) return false;
                        g->pairs[n++] = j;
                    }
                }
            }
        }
        // A later broad record only where it overlaps (a pair that does not
        // overlap changes nothing; a NaN edge always counts as overlapping).
        for (int32_t k = g->broadCount - 1; k >= 0 && g->broad[k] > i; k--) {
            if (!hitOverlap(g->rects[i], g->rects[g->broad[k]], I)) continue;
            if (n >= room) return false;
            g->pairs[n++] = g->broad[k];
        }
        std::sort(g->pairs + first, g->pairs + n);
    }
    g->pairStart[count] = (int32_t)n;
    return true;
}

bool occluderGridBuild(OccluderGrid* g, const HitRecord* list, int32_t count) {
    if (!reserve((void**)&g->perRecord, &g->perRecordCap, (int64_t)count * 7 + 1, sizeof(int32_t)) ||
        !reserve((void**)&g->rects, &g->rectsCap, count, sizeof(float[4])))
        return false;
    g->span = g->perRecord;
    g->stamp = g->span + (size_t)count * 4;
    g->broad = g->stamp + count;
    g->pairStart = g->broad + count;
    return occluderGridCells(g, list, count) && occluderGridPairs(g, count);
}

void occluderPassGrid(const OccluderGrid* g, HitRecord* list, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        if (g->span[(size_t)i * 4] == SPAN_BROAD) {
            for (int32_t j = i + 1; j < count; j++) occluderPair(&list[i], &list[j]);
            continue;
        }
        for (int32_t k = g->pairStart[i]; k < g->pairStart[i + 1]; k++) occluderPair(&list[i], &list[g->pairs[k]]);
    }
}

}  // namespace

void contextGrowStack(uint32_t** stack, int32_t* capacity, int32_t needed) {
    while (*capacity < needed) {
        int32_t cap = *capacity ? *capacity * 2 : ID_STACK_FIRST;
        void* grown = realloc(*stack, (size_t)cap * sizeof(uint32_t));
        if (!grown) {
            LOGF(LOG_FATAL, "out of memory growing a layout stack to %d entries", cap);
            abort();
        }
        *stack = (uint32_t*)grown;
        *capacity = cap;
    }
}

ControlId idFromPointer(const void* p) {
    uint64_t v = (uint64_t)(uintptr_t)p;
    uint32_t h = FNV_BASIS;
    for (int i = 0; i < 8; i++) {
        h ^= (uint32_t)(v & 0xFF);
        h *= FNV_PRIME;
        v >>= 8;
    }
    return h;
}

ControlId contextHashId(UiContext* ctx, const char* label) {
    if (!ctx) return 0;
    uint32_t parent = ctx->idCount > 0 ? ctx->idStack[ctx->idCount - 1] : FNV_BASIS;
    uint32_t h;
    if (!label || !label[0]) {
        h = ctx->lastId + 1;
    } else {
        h = FNV_BASIS;
        for (const unsigned char* p = (const unsigned char*)label; *p; p++) {
            h ^= *p;
            h *= FNV_PRIME;
        }
    }
    uint32_t id = (parent ^ h) * FNV_PRIME;
    ctx->lastId = id;
    return id;
}

int32_t contextPushId(UiContext* ctx, uint32_t id) {
    if (!ctx) return 0;
    contextGrowStack(&ctx->idStack, &ctx->idCapacity, ctx->idCount + 1);
    ctx->idStack[ctx->idCount++] = id;
    return ctx->idCount;
}

int32_t contextPopId(UiContext* ctx) {
    if (!ctx) return 0;
    if (ctx->idCount > 0) ctx->idCount--;
    return ctx->idCount;
}

void contextDebugLabel(UiContext* ctx, const char* label) {
    if (!ctx) return;
    snprintf(ctx->debugLabel, sizeof ctx->debugLabel, "%s", label ? label : "");
}

void hitListAppend(UiContext* ctx, ControlId id, const float drawn[4], const float hit[4], float keepX, float keepY) {
    if (!ctx) return;
    HitList* l = &ctx->hitCur;
    if (l->count >= l->capacity &&
        !growArray((void**)&l->items, &l->capacity, HIT_LIST_FIRST, sizeof(HitRecord))) {
        ctx->debugLabel[0] = 0;
        return;
    }
    HitRecord* r = &l->items[l->count];
    r->id = id;
    memcpy(r->drawn, drawn, sizeof r->drawn);
    memcpy(r->hit, hit, sizeof r->hit);
    if (r->hit[2] < 0) r->hit[2] = 0;
    if (r->hit[3] < 0) r->hit[3] = 0;
    r->occluderCount = 0;
    memcpy(r->label, ctx->debugLabel, sizeof r->label);
    ctx->debugLabel[0] = 0;
    r->keepX = keepX;
    r->keepY = keepY;
    r->sequence = l->count;
    l->count++;
}

void hitListOccluders(HitRecord* list, int32_t count) {
    if (!list) return;
    for (int32_t i = 0; i < count; i++) list[i].occluderCount = 0;
    bool grid = count >= OCCLUDER_GRID_MIN && occluderGridBuild(&t_grid, list, count);
    for (int pass = 0; pass < 2; pass++) {
        if (grid) occluderPassGrid(&t_grid, list, count);
        else occluderPassAll(list, count);
    }
}

void hitListOccludersFrom(HitRecord* list, int32_t count, const HitRecord* earlier, int32_t earlierCount) {
    if (!list) return;
    // The occluders depend on nothing but each record's hit rectangle, its
    // keep sizes and the order.
    bool same = earlier && earlierCount == count;
    for (int32_t i = 0; i < count && same; i++)
        same = !memcmp(list[i].hit, earlier[i].hit, sizeof list[i].hit) &&
               !memcmp(&list[i].keepX, &earlier[i].keepX, sizeof(float)) &&
               !memcmp(&list[i].keepY, &earlier[i].keepY, sizeof(float));
    if (!same) {
        hitListOccluders(list, count);
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        int32_t n = earlier[i].occluderCount;
        list[i].occluderCount = n;
        memcpy(list[i].occluders, earlier[i].occluders, sizeof(float[4]) * (size_t)n);
    }
}

ControlId hoverPick(UiContext*, const HitRecord* list, int32_t count, float px, float py) {
    const HitRecord* best = nullptr;
    bool bestInDrawn = false;
    float bestArea = 0, bestDist = 0;
    for (int32_t i = 0; i < count; i++) {
        const HitRecord* r = &list[i];
        if (!pointIn(r->hit, px, py)) continue;
        bool occluded = false;
        for (int k = 0; k < r->occluderCount && !occluded; k++) occluded = pointIn(r->occluders[k], px, py);
        if (occluded) continue;
        bool inDrawn = pointIn(r->drawn, px, py);
        float area = (r->drawn[2] > 0 && r->drawn[3] > 0) ? r->drawn[2] * r->drawn[3] : 0;
        float cx = r->drawn[0] + r->drawn[2] / 2 - px, cy = r->drawn[1] + r->drawn[3] / 2 - py;
        float dist = cx * cx + cy * cy;
        bool better;
        if (!best) better = true;
        else if (inDrawn != bestInDrawn) better = inDrawn;
        else if (area != bestArea) better = area < bestArea;
        else if (dist != bestDist) better = dist < bestDist;
        else better = r->sequence >= best->sequence;
        if (better) {
            best = r;
            bestInDrawn = inDrawn;
            bestArea = area;
            bestDist = dist;
        }
    }
    return best ? best->id : 0;
}

int32_t contextPointerInOverlay(UiContext* ctx) {
    if (!ctx) return 0;
    for (int32_t i = 0; i < ctx->overlayActive.count; i++)
        if (pointIn(ctx->overlayActive.rects[i], ctx->pointerX, ctx->pointerY)) return 1;
    return 0;
}

int32_t controlInputBlocked(UiContext* ctx, ControlId id) {
    if (!ctx || ctx->measuring) return 1;
    if (!ctx->overlayBypass) {
        if (ctx->captureId && ctx->captureId != id) return 1;
        if (contextPointerInOverlay(ctx)) return 1;
    }
    return ctx->currentLayer < ctx->inputFloor ? 1 : 0;
}

int32_t contextWindowInputBlocked(UiContext* ctx) {
    if (!ctx || ctx->measuring) return 1;
    if (!ctx->overlayBypass) {
        if (ctx->captureId) return 1;
        if (contextPointerInOverlay(ctx)) return 1;
    }
    return ctx->currentLayer < ctx->inputFloor ? 1 : 0;
}

int32_t contextPointInClip(UiContext* ctx, float x, float y) {
    if (!ctx || !ctx->renderer || ctx->renderer->clipDepth <= 0) return 1;
    const ClipRect& c = ctx->renderer->currentClip;
    return c.x <= x && x < c.x + c.w && c.y <= y && y < c.y + c.h;
}

ControlId contextHotId(UiContext* ctx) { return ctx ? ctx->hotId : 0; }
ControlId contextActiveId(UiContext* ctx) { return ctx ? ctx->activeId : 0; }
void contextSetActiveId(UiContext* ctx, ControlId id) {
    if (ctx) ctx->activeId = id;
}
int32_t contextActiveAny(UiContext* ctx) { return ctx && ctx->activeId != 0; }

// ---- layers, overlays, capture ----
int32_t inputLayerPush(UiContext* ctx) {
    if (!ctx) return 0;
    int32_t left = ctx->currentLayer;
    ctx->currentLayer++;
    if (ctx->highestLayer < left + 1) ctx->highestLayer = left + 1;
    if (left >= ctx->inputFloor && !(ctx->pressed & 1u)) ctx->activeId = 0;
    return left;
}

int32_t inputLayerPop(UiContext* ctx) {
    if (!ctx) return 0;
    int32_t left = ctx->currentLayer;
    if (ctx->currentLayer > 0) ctx->currentLayer--;
    return left;
}

void inputModalBegin(UiContext* ctx) {
    if (!ctx) return;
    if (ctx->inputFloor < 1) ctx->inputFloor = 1;
    if (ctx->highestLayer < 1) ctx->highestLayer = 1;
}

void modalDimBackground(UiContext* ctx) {
    if (!ctx) return;
    inputModalBegin(ctx);
    if (ctx->measuring) return;
    float w = contextViewWidth(ctx), h = contextViewHeight(ctx);
    if (w <= 0 || h <= 0) return;
    float c[4];
    contextPaletteColor(ctx, "dialog.dim_bg", c);
    rendererFillRect(ctx->renderer, c, 0, 0, w, h);
}

void contextOverlayAdd(UiContext* ctx, float x, float y, float w, float h) {
    if (!ctx || ctx->measuring) return;
    OverlayList* l = &ctx->overlayCollect;
    if (l->count >= l->capacity) {
        int32_t want = l->capacity ? l->capacity * 2 : OVERLAY_LIST_FIRST;
        if (!growArray((void**)&l->rects, &l->capacity, OVERLAY_LIST_FIRST, sizeof(float[4]))) {
            LOGF(LOG_ERROR, "overlay: cannot grow the popup rectangle list to %d entries", want);
            return;
        }
    }
    float* r = l->rects[l->count++];
    r[0] = x;
    r[1] = y;
    r[2] = w;
    r[3] = h;
}

void contextOverlaySwap(UiContext* ctx) {
    OverlayList t = ctx->overlayActive;
    ctx->overlayActive = ctx->overlayCollect;
    ctx->overlayCollect = t;
    ctx->overlayCollect.count = 0;
}

void contextOverlayInputBegin(UiContext* ctx) {
    if (ctx) ctx->overlayBypass = 1;
}
void contextOverlayInputEnd(UiContext* ctx) {
    if (ctx) ctx->overlayBypass = 0;
}

void contextCapture(UiContext* ctx, const void* owner) {
    if (!ctx || !owner) return;
    ctx->captureId = idFromPointer(owner);
    ctx->captureRenewed = 1;
}
void contextCaptureClear(UiContext* ctx) {
    if (ctx) ctx->captureId = 0;
}
int32_t contextCaptured(UiContext* ctx) { return ctx && ctx->captureId != 0; }
int32_t contextPopupActive(UiContext* ctx) { return ctx ? ctx->popupActive : 0; }
void contextSetPopupActive(UiContext* ctx) {
    if (ctx) ctx->popupActive = 1;
}

// ---- focus ----
void contextFocusRegister(UiContext* ctx, ControlId id) {
    if (!ctx) return;
    FocusList* l = &ctx->focusCur;
    if (l->count >= l->capacity) {
        int32_t want = l->capacity ? l->capacity * 2 : FOCUS_LIST_FIRST;
        if (!growArray((void**)&l->items, &l->capacity, FOCUS_LIST_FIRST, sizeof(FocusEntry))) {
            LOGF(LOG_ERROR, "focus: cannot grow the focus list to %d entries", want);
            return;
        }
    }
    l->items[l->count].id = id;
    l->items[l->count].trap = ctx->trapCount > 0 ? ctx->traps[ctx->trapCount - 1] : 0;
    l->count++;
}

void focusSet(UiContext* ctx, ControlId id) {
    if (!ctx) return;
    ctx->focusId = id;
    ctx->focusSetThisFrame = 1;
}
// A request by state record: the control that receives focus this way (a
// text box) consumes the request id.
void focusSetState(UiContext* ctx, const void* state) {
    if (!ctx || !state || ctx->measuring) return;
    focusSet(ctx, idFromPointer(state));
    ctx->focusRequestId = idFromPointer(state);
}
int32_t focusIs(UiContext* ctx, ControlId id) { return ctx && id != 0 && ctx->focusId == id; }
void focusClear(UiContext* ctx) {
    if (ctx) ctx->focusId = 0;
}
int32_t focusAny(UiContext* ctx) { return ctx && ctx->focusId != 0; }

void focusTrapBegin(UiContext* ctx, const void* key) {
    if (!ctx || ctx->measuring) return;
    if (ctx->trapCount >= ctx->trapCapacity) {
        int32_t want = ctx->trapCapacity ? ctx->trapCapacity * 2 : TRAP_STACK_FIRST;
        if (!growArray((void**)&ctx->traps, &ctx->trapCapacity, TRAP_STACK_FIRST, sizeof(uint32_t))) {
            LOGF(LOG_ERROR, "focus: cannot grow the trap stack to %d entries", want);
            return;
        }
    }
    uint32_t id = idFromPointer(key);
    ctx->traps[ctx->trapCount++] = id;
    ctx->trapId = id;
}

void focusTrapEnd(UiContext* ctx) {
    if (!ctx || ctx->measuring) return;
    if (ctx->trapCount > 0) ctx->trapCount--;
}

void focusTabEntry(UiContext* ctx, int32_t allow) {
    if (ctx) ctx->noTabFromNothing = allow ? 0 : 1;
}

void focusCycle(UiContext* ctx, int32_t n) {
    if (!ctx || n == 0) return;
    const FocusList* l = &ctx->focusPrev;
    int32_t count = 0, c = -1;
    for (int32_t i = 0; i < l->count; i++) {
        if (l->items[i].trap != ctx->trapIdLast) continue;
        if (l->items[i].id == ctx->focusId && c < 0) c = count;
        count++;
    }
    if (count == 0) return;
    if (c == -1 && ctx->noTabFromNothing && ctx->trapIdLast == 0) return;
    int32_t steps = n < 0 ? -n : n;
    for (int32_t k = 0; k < steps; k++) {
        if (c >= 0) c = n > 0 ? (c + 1) % count : (c - 1 + count) % count;
        else c = n > 0 ? 0 : count - 1;
    }
    int32_t seen = 0;
    for (int32_t i = 0; i < l->count; i++) {
        if (l->items[i].trap != ctx->trapIdLast) continue;
        if (seen++ == c) {
            ctx->focusId = l->items[i].id;
            ctx->focusMovedByTab = l->items[i].id;
            return;
        }
    }
}

void contextAddTabStep(UiContext* ctx, uint32_t modifiers) {
    if (!ctx || !ctx->focusId) return;
    if (modifiers & (PLATFORM_MOD_CONTROL | PLATFORM_MOD_ALT | PLATFORM_MOD_SUPER)) return;
    ctx->pendingTab += (modifiers & PLATFORM_MOD_SHIFT) ? -1 : 1;
}

void contextFocusFrameBegin(UiContext* ctx) {
    FocusList t = ctx->focusPrev;
    ctx->focusPrev = ctx->focusCur;
    ctx->focusCur = t;
    ctx->focusCur.count = 0;
    uint32_t a = ctx->trapIdLast;  // the trap of the frame before last
    uint32_t tr = ctx->trapId;     // the trap begun last in the last frame
    ctx->trapIdBeforeLast = a;
    ctx->trapIdLast = tr;
    ctx->trapId = 0;
    ctx->trapCount = 0;
    if (tr != 0 && a == 0) {
        ctx->savedFocus = ctx->focusId;
        ctx->focusId = 0;
    } else if (tr == 0 && a != 0) {
        for (int32_t i = 0; i < ctx->focusPrev.count; i++) {
            if (ctx->savedFocus && ctx->focusPrev.items[i].id == ctx->savedFocus) {
                ctx->focusId = ctx->savedFocus;
                break;
            }
        }
        ctx->savedFocus = 0;
    }
    bool kept = ctx->tabKeeper != 0 && ctx->tabKeeper == ctx->focusId;
    if (ctx->pendingTab != 0 && ctx->captureId == 0 && !kept) {
        focusCycle(ctx, ctx->pendingTab);
        contextKeyConsume(ctx, KEY_TAB);
    }
    ctx->pendingTab = 0;
    ctx->tabKeeper = 0;
}
