// Shape tessellation: every figure becomes triangles of ShapeVertex, or one
// textured quad. Curves keep their chord error within a quarter pixel.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/renderer.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double PI = 3.141592653589793;
// Caps a full circle at 128 segments. At scale 1 the quarter-pixel bound therefore holds up to a
// radius of about 830; larger circles get longer chords instead of more vertices.
constexpr int32_t SEGMENTS_MAX = 128;

// NaN compares false with everything, so a test such as w <= 0 would let it through; this check
// has to stand beside the range tests.
bool fin(float v) { return std::isfinite(v); }

// A null colour becomes four zeros, transparent black. The 16 bytes are the four floats.
void setColour(float out[4], const float* c) {
    if (c) memcpy(out, c, 16);
    else memset(out, 0, 16);
}

// Writes position and colA and nothing else. Mode, params and colB keep the zeros of the
// reservation, so these vertices get the same mode 0 as a plain rectangle.
void vert(ShapeVertex* v, float x, float y, const float* colour) {
    v->pos[0] = x;
    v->pos[1] = y;
    setColour(v->colA, colour);
}

// Takes n zeroed vertices in the current blend mode; the caller fills them
// and commits.
ShapeVertex* reserve(Renderer* r, int32_t n) { return shapeReserveBlended(r, n, r->blendMode); }

// Advances the counters once the vertices are written, so n must match the reserved count.
// Primitives are counted in the caller's own unit: a ring segment of six vertices counts as one,
// and so does a single fan triangle.
void commit(Renderer* r, int32_t n, int32_t primitives) {
    r->shapeCount += n;
    r->primitives += primitives;
}

// Six vertices of an axis-aligned quad.
void quadVerts(ShapeVertex* v, float x, float y, float w, float h) {
    // The corners run top left, top right, bottom right, then top left, bottom right, bottom left,
    // so both triangles share one diagonal.
    float xs[6] = {x, x + w, x + w, x, x + w, x};
    float ys[6] = {y, y, y + h, y, y + h, y + h};
    for (int i = 0; i < 6; i++) {
        v[i].pos[0] = xs[i];
        v[i].pos[1] = ys[i];
    }
}

// Splits the band between two radii into n segments of two triangles. The extent is divided by n,
// so n must be positive. With inner at 0 the second triangle of a segment collapses to no area. If
// the reservation fails, nothing is committed.
void arcRing(Renderer* r, const float* colour, float cx, float cy, float inner, float outer, double start,
             double extent, int32_t n) {
    ShapeVertex* v = reserve(r, 6 * n);
    if (!v) return;
    double step = extent / n;
    for (int32_t i = 0; i < n; i++) {
        // Both angles come from the index instead of a running sum, so the end of one segment is
        // computed exactly like the start of the next and no crack opens between them.
        double a = start + step * i, b = start + step * (i + 1);
        float ca = (float)cos(a), sa = (float)sin(a), cb = (float)cos(b), sb = (float)sin(b);
        float ia[2] = {cx + inner * ca, cy + inner * sa}, oa[2] = {cx + outer * ca, cy + outer * sa};
        float ob[2] = {cx + outer * cb, cy + outer * sb}, ib[2] = {cx + inner * cb, cy + inner * sb};
        ShapeVertex* t = v + 6 * i;
        vert(t + 0, ia[0], ia[1], colour);
        vert(t + 1, oa[0], oa[1], colour);
        vert(t + 2, ob[0], ob[1], colour);
        vert(t + 3, ia[0], ia[1], colour);
        vert(t + 4, ob[0], ob[1], colour);
        vert(t + 5, ib[0], ib[1], colour);
    }
    commit(r, 6 * n, n);
}

// Fan of n triangles around the centre from angle a0 in steps of `step`.
ShapeVertex* fan(Renderer* r, const float* colour, float cx, float cy, float radius, double a0, double step,
                 int32_t n) {
    ShapeVertex* v = reserve(r, 3 * n);
    if (!v) return nullptr;
    for (int32_t i = 0; i < n; i++) {
        double a = a0 + step * i, b = a0 + step * (i + 1);
        ShapeVertex* t = v + 3 * i;
        vert(t + 0, cx, cy, colour);
        vert(t + 1, cx + radius * (float)cos(a), cy + radius * (float)sin(a), colour);
        vert(t + 2, cx + radius * (float)cos(b), cy + radius * (float)sin(b), colour);
    }
    commit(r, 3 * n, n);
    // The radial gradient tests this pointer for null to learn whether the fan was drawn; the
    // other callers ignore it.
    return v;
}

}  // namespace

// A chord spanning angle t on radius R strays from the arc by R * (1 - cos(t / 2)). Setting that
// to 0.25 pixel and solving for t gives the widest step allowed. Radius 50 at scale 1 gives
// acos(0.995) * 2, about 0.2 radians, so a full circle needs 31.4 steps, rounded up to 32.
int32_t rendererSegments(float radius, double extent, float scale, int32_t minimum) {
    // A scale below 0.01, or NaN, counts as 1.
    double s = scale >= 0.01f ? scale : 1.0;
    double rpx = std::fabs((double)radius) * s;
    // Below an eighth of a pixel the acos argument would drop under -1 and yield NaN, so tiny
    // radii leave early. A minimum of 1 becomes 3 here, which keeps a tiny circle a triangle with
    // some area. The negated test also catches NaN.
    if (!(rpx > 0.25)) return minimum > 1 ? minimum : 3;
    double angle = 2.0 * acos(1.0 - 0.25 / rpx);
    double e = std::min(TWO_PI, std::fabs(extent));
    double n = std::ceil(e / angle);
    // Written as a negation so that a NaN count also ends at the minimum instead of reaching the
    // integer cast.
    if (!(n >= minimum)) return minimum;
    if (n > SEGMENTS_MAX) return SEGMENTS_MAX;
    return (int32_t)n;
}

// Common path for the untextured rectangles here, flat or with a paint mode. Null params stay zero
// from the reservation. Empty, negative or non-finite sizes draw nothing, and colB is left for the
// caller to patch in afterwards.
void rendererQuad(Renderer* r, const float colA[4], const float params[4], float x, float y, float w, float h,
                  float mode) {
    if (rendererBlocked(r)) return;
    if (!fin(x) || !fin(y) || !fin(w) || !fin(h) || !fin(mode) || w <= 0 || h <= 0) return;
    ShapeVertex* v = reserve(r, 6);
    if (!v) return;
    quadVerts(v, x, y, w, h);
    for (int i = 0; i < 6; i++) {
        setColour(v[i].colA, colA);
        if (params) memcpy(v[i].params, params, 16);
        v[i].mode = mode;
    }
    commit(r, 6, 1);
}

void rendererFillRect(Renderer* r, const float colour[4], float x, float y, float w, float h) {
    if (!(w > 0) || !(h > 0)) return;
    rendererQuad(r, colour, nullptr, x, y, w, h, 0.0f);
}

// Draws a frame one unit thick that lies inside the rectangle. The sides start one unit below the
// top and are h - 2 long, so they don't cover the corners a second time, which would show with a
// translucent colour. For h = 10 they run from y + 1 to y + 9.
void rendererStrokeRect(Renderer* r, const float colour[4], float x, float y, float w, float h) {
    if (rendererBlocked(r) || !fin(x) || !fin(y) || !fin(w) || !fin(h) || w <= 0 || h <= 0) return;
    rendererQuad(r, colour, nullptr, x, y, w, 1, 0);
    rendererQuad(r, colour, nullptr, x, y + h - 1, w, 1, 0);
    // At a height of 2 or less there is no gap between the top and bottom rows for the sides to
    // fill.
    if (h - 2 > 0) {
        rendererQuad(r, colour, nullptr, x, y + 1, 1, h - 2, 0);
        rendererQuad(r, colour, nullptr, x + w - 1, y + 1, 1, h - 2, 0);
    }
}

// Appends one textured quad as four vertices. The uv pairs go top left, top right, bottom right,
// bottom left, matching xs and ys below.
void addQuadUv(Renderer* r, const float uv[8], int32_t textureSlot, float x, float y, float w, float h, float cr,
               float cg, float cb, float ca) {
    if (rendererBlocked(r) || !uv) return;
    if (!fin(x) || !fin(y) || !fin(w) || !fin(h)) return;
    for (int i = 0; i < 8; i++)
        if (!fin(uv[i])) return;
    // Flushes when fewer than four vertices are left. The second test handles a flush that made no
    // room: the quad is reported and dropped instead of being written past the buffer.
    if (r->texCount > RENDERER_TEX_VERTICES - 4) {
        rendererFlush(r);
        if (r->texCount > RENDERER_TEX_VERTICES - 4) {
            fprintf(stderr, "TALVO BOUNDS: %s (index=%d count=%d %s:%d %s)\n", "renderer vertex buffer full",
                    r->texCount, RENDERER_TEX_VERTICES, __FILE__, __LINE__, "addQuadUv");
            return;
        }
    }
    // Must follow the flush, because both positions derive from texCount. The last argument counts
    // six for every four vertices, two triangles a quad: texCount 8 gives 12. That needs texCount
    // to stay a multiple of four.
    DrawSpan* span = rendererSpan(r, 1, textureSlot, r->blendMode, r->texCount, r->texCount / 4 * 6);
    if (!span) return;
    span->count += 4;
    TexVertex* v = r->texVerts + r->texCount;
    float xs[4] = {x, x + w, x + w, x}, ys[4] = {y, y, y + h, y + h};
    for (int i = 0; i < 4; i++) v[i] = TexVertex{xs[i], ys[i], uv[2 * i], uv[2 * i + 1], cr, cg, cb, ca};
    r->texCount += 4;
    r->primitives++;
}

// Lends the caller the free tail of the texture vertices, so many quads can be written without a
// call for each. Room is counted in quads of four vertices and is 0 whenever null is returned. The
// caller fills the vertices, then passes the number of quads to rendererTexCommit; no other
// drawing may come between the two calls.
TexVertex* rendererTexRun(Renderer* r, int32_t textureSlot, int32_t* room) {
    *room = 0;
    if (rendererBlocked(r)) return nullptr;
    if (r->texCount > RENDERER_TEX_VERTICES - 4) {
        rendererFlush(r);
        if (r->texCount > RENDERER_TEX_VERTICES - 4) {
            fprintf(stderr, "TALVO BOUNDS: %s (index=%d count=%d %s:%d %s)\n", "renderer vertex buffer full",
                    r->texCount, RENDERER_TEX_VERTICES, __FILE__, __LINE__, "rendererTexRun");
            return nullptr;
        }
    }
    // The span is taken with no vertices added to it yet; rendererTexCommit adds them once the
    // caller knows how many quads it wrote.
    DrawSpan* span = rendererSpan(r, 1, textureSlot, r->blendMode, r->texCount, r->texCount / 4 * 6);
    if (!span) return nullptr;
    *room = (RENDERER_TEX_VERTICES - r->texCount) / 4;
    return r->texVerts + r->texCount;
}

// The quads must not exceed the room that rendererTexRun returned. Zero or fewer leaves the
// counters as they were, so a run that turned out empty may still be committed.
void rendererTexCommit(Renderer* r, int32_t quads) {
    // The run's span is still the last one: nothing drew since it was taken.
    if (!r || quads <= 0 || r->spanCount <= 0) return;
    r->spans[r->spanCount - 1].count += 4 * quads;
    r->texCount += 4 * quads;
    r->primitives += quads;
}

void rendererDrawTexture(Renderer* r, const Texture* texture, const float tint[4], float x, float y, float w, float h,
                         float ua, float va, float ub, float vb) {
    // The pair (ua, va) lands on the top left corner and (ub, vb) on the bottom right, so swapping
    // ua with ub mirrors the image.
    float uv[8] = {ua, va, ub, va, ub, vb, ua, vb};
    float c[4];
    setColour(c, tint);
    addQuadUv(r, uv, texture ? texture->slot : 0, x, y, w, h, c[0], c[1], c[2], c[3]);
}

// The size is that of the finished picture on screen. Orientations 5 to 8 exchange the image axes,
// so for those the caller passes width and height already exchanged.
void rendererDrawTextureOriented(Renderer* r, const Texture* texture, const float tint[4], uint32_t orientation,
                                 float x, float y, float w, float h) {
    // One row of corner uvs per orientation, in the EXIF numbering from 1 to 8. In row 6 the top
    // left of the screen samples (0, 1), the bottom left of the image, which is a quarter turn
    // clockwise.
    static const float corners[8][8] = {
        {0, 0, 1, 0, 1, 1, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1}, {1, 1, 0, 1, 0, 0, 1, 0}, {0, 1, 1, 1, 1, 0, 0, 0},
        {0, 0, 0, 1, 1, 1, 1, 0}, {0, 1, 0, 0, 1, 0, 1, 1}, {1, 1, 1, 0, 0, 0, 0, 1}, {1, 0, 1, 1, 0, 1, 0, 0},
    };
    // An unknown value, 0 included, draws the image upright and keeps the table index in range.
    if (orientation < 1 || orientation > 8) orientation = 1;
    float c[4];
    setColour(c, tint);
    addQuadUv(r, corners[orientation - 1], texture ? texture->slot : 0, x, y, w, h, c[0], c[1], c[2], c[3]);
}

// Angles are in radians. A negative inner radius is raised to 0, which turns the ring into a full
// disc; rendererStrokeCircle relies on this when the stroke is wider than the radius.
void drawArc(Renderer* r, const float colour[4], float cx, float cy, float inner, float outer, float start,
             float sweep) {
    if (rendererBlocked(r)) return;
    if (!fin(cx) || !fin(cy) || !fin(inner) || !fin(outer) || !fin(start) || !fin(sweep)) return;
    inner = std::max(inner, 0.0f);
    outer = std::max(outer, 0.0f);
    // A zero sweep covers nothing.
    if (inner >= outer || outer <= 0 || sweep == 0) return;
    int32_t n = rendererSegments(outer, sweep, r->scale, 1);
    double extent = std::min(TWO_PI, std::fabs((double)sweep));
    // A negative sweep is turned round: the arc begins at start + sweep and runs forward. Start 1
    // with sweep -0.5 covers 0.5 to 1.
    arcRing(r, colour, cx, cy, inner, outer, (double)start + std::min((double)sweep, 0.0), extent, n);
}

// TWO_PI rounded to float is slightly more than a full turn; drawArc trims it back to the double
// value, so the ring closes without overlap.
void rendererFillRing(Renderer* r, const float colour[4], float cx, float cy, float inner, float outer) {
    drawArc(r, colour, cx, cy, inner, outer, 0.0f, (float)TWO_PI);
}

void rendererFillCircle(Renderer* r, const float colour[4], float cx, float cy, float radius) {
    if (rendererBlocked(r) || !fin(cx) || !fin(cy) || !fin(radius) || radius <= 0) return;
    int32_t n = rendererSegments(radius, TWO_PI, r->scale, 1);
    fan(r, colour, cx, cy, radius, 0.0, TWO_PI / n, n);
}

// The stroke grows inward from the radius, so the circle's outer size doesn't change with the
// width. A width of zero or less becomes 1.
void rendererStrokeCircle(Renderer* r, const float colour[4], float cx, float cy, float radius, float width) {
    if (!fin(cx) || !fin(cy) || !fin(radius) || !fin(width) || radius <= 0) return;
    if (width <= 0) width = 1;
    drawArc(r, colour, cx, cy, radius - width, radius, 0.0f, (float)TWO_PI);
}

// Draws the shape in colA first, then goes back over its vertices to add colB, the centre, the
// radii and the mode, which the fan and ring helpers don't write. The disc inside a positive inner
// radius stays undrawn.
void rendererRadialGradient(Renderer* r, const float colA[4], const float colB[4], float cx, float cy, float inner,
                            float outer) {
    if (rendererBlocked(r) || !fin(cx) || !fin(cy) || !fin(inner) || !fin(outer)) return;
    inner = std::max(inner, 0.0f);
    outer = std::max(outer, 0.0f);
    if (inner >= outer || outer <= 0) return;
    int32_t n = rendererSegments(outer, TWO_PI, r->scale, 1);
    int32_t first = r->shapeCount;
    int32_t count;
    // With no hole a fan does the job with 3 * n vertices; a ring would spend 6 * n, half of them
    // on collapsed triangles.
    if (inner <= 0) {
        if (!fan(r, colA, cx, cy, outer, 0.0, TWO_PI / n, n)) return;
        count = 3 * n;
    } else {
        // arcRing returns nothing, so an unchanged shapeCount is the sign that the reservation
        // failed and there are no vertices to patch.
        int32_t before = r->shapeCount;
        arcRing(r, colA, cx, cy, inner, outer, 0.0, TWO_PI, n);
        if (r->shapeCount == before) return;
        count = 6 * n;
    }
    // A flush inside the reservation moves the run to the start of the stream.
    first = r->shapeCount - count;
    float params[4] = {cx, cy, inner, outer};
    for (int32_t i = first; i < first + count; i++) {
        ShapeVertex* v = r->shapeVerts + i;
        setColour(v->colB, colB);
        memcpy(v->params, params, 16);
        v->mode = (float)PAINT_RADIAL;
    }
}

// The params hold the two ends of the gradient axis, in the same coordinates as the rectangle.
// rendererQuad doesn't take a second colour, so colB goes into the last six vertices afterwards.
void rendererGradientRect(Renderer* r, const float colA[4], const float colB[4], float x, float y, float w, float h,
                          float ax0, float ay0, float ax1, float ay1) {
    if (rendererBlocked(r)) return;
    float all[8] = {x, y, w, h, ax0, ay0, ax1, ay1};
    for (float f : all)
        if (!fin(f)) return;
    if (w <= 0 || h <= 0) return;
    float params[4] = {ax0, ay0, ax1, ay1};
    int32_t before = r->shapeCount;
    rendererQuad(r, colA, params, x, y, w, h, (float)PAINT_LINEAR);
    if (r->shapeCount == before) return;
    // Counting back from the end finds the quad even if a flush inside the reservation moved it to
    // the start of the stream.
    for (int32_t i = r->shapeCount - 6; i < r->shapeCount; i++) setColour(r->shapeVerts[i].colB, colB);
}

void rendererGrain(Renderer* r, float x, float y, float w, float h, float strength, float cell, float seed) {
    if (rendererBlocked(r)) return;
    if (!fin(x) || !fin(y) || !fin(w) || !fin(h) || !fin(strength) || !fin(cell) || !fin(seed)) return;
    if (w <= 0 || h <= 0 || strength <= 0) return;
    // Strength travels as the alpha of white and is capped at 1.
    float colour[4] = {1, 1, 1, std::min(strength, 1.0f)};
    // The cell size is converted to whole device pixels: 1.5 at scale 2 gives 3. A cell of zero or
    // less counts as 1 before scaling.
    float cellPx = std::round((cell > 0 ? cell : 1.0f) * r->scale);
    float params[4] = {seed, cellPx, 0, 0};
    rendererQuad(r, colour, params, x, y, w, h, (float)PAINT_GRAIN);
}

// The corners must go round the outline, since the triangles 0-1-2 and 0-2-3 share the diagonal
// from 0 to 2. Corner k starts at float 2 * k in pts and 4 * k in colours. Colours are blended
// within each triangle, so the result depends on which corner comes first.
void rendererQuadColors(Renderer* r, const float pts[8], const float colours[16]) {
    if (rendererBlocked(r) || !pts) return;
    for (int i = 0; i < 8; i++)
        if (!fin(pts[i])) return;
    ShapeVertex* v = reserve(r, 6);
    if (!v) return;
    static const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++) {
        int k = order[i];
        vert(v + i, pts[2 * k], pts[2 * k + 1], colours ? colours + 4 * k : nullptr);
    }
    commit(r, 6, 2);
}

// Fills the whole rectangle with colA, then lays colB over the cells whose row and column are both
// even or both odd. A translucent colB therefore shows colA through it.
void rendererChecker(Renderer* r, const float colA[4], const float colB[4], float x, float y, float w, float h,
                     float cell) {
    if (rendererBlocked(r) || !fin(x) || !fin(y) || !fin(w) || !fin(h) || !fin(cell) || w <= 0 || h <= 0) return;
    cell = std::max(cell, 0.5f);
    rendererQuad(r, colA, nullptr, x, y, w, h, 0.0f);
    double rows = std::ceil((double)h / cell), cols = std::ceil((double)w / cell);
    // Cells outside the clip would draw nothing; skipping them keeps a huge
    // checkerboard from running for ages.
    const ClipRect& c = r->currentClip;
    // Turns the clip into a range of rows and columns, with floor and ceil keeping cells that are
    // partly visible. With y = 20, cell 16 and a clip from 100 to 150, rows 5 to 8 are drawn.
    double i0 = std::max(0.0, std::floor(((double)c.y - y) / cell));
    double i1 = std::max(0.0, std::min(rows, std::ceil(((double)c.y + c.h - y) / cell)));
    double j0 = std::max(0.0, std::floor(((double)c.x - x) / cell));
    double j1 = std::max(0.0, std::min(cols, std::ceil(((double)c.x + c.w - x) / cell)));
    // Beyond 2^53 the cell positions mean nothing any more.
    if (i0 >= i1 || j0 >= j1 || i1 > 9e15 || j1 > 9e15) return;
    for (int64_t i = (int64_t)i0; i < (int64_t)i1; i++) {
        float cy = y + (float)i * cell;
        // The last row and column are cut at the rectangle's edge: width 10 with cell 4 gives 4, 4
        // and 2. Float rounding can leave nothing of the last one, hence the test that follows.
        float ch = std::min(cell, y + h - cy);
        if (ch <= 0) continue;
        int64_t j = (int64_t)j0;
        // Moves to the first visible column of the row's parity, after which steps of two keep it.
        // Row 5 with j0 = 2 starts at column 3.
        if ((j & 1) != (i & 1)) j++;
        for (; j < (int64_t)j1; j += 2) {
            float cx = x + (float)j * cell;
            float cw = std::min(cell, x + w - cx);
            if (cw <= 0) continue;
            rendererQuad(r, colB, nullptr, cx, cy, cw, ch, 0.0f);
        }
    }
}

// The first point is the hub and the others form the rim, which is closed back to point 1. Five
// points give four triangles: 1-2, 2-3, 3-4 and 4-1, each with the hub. Three points are a single
// triangle.
void rendererFillFan(Renderer* r, const float* pts, int32_t n, const float colour[4]) {
    if (rendererBlocked(r) || !pts || n <= 2) return;
    // Computed in 64 bits because three times a large n would overflow int32_t before the size
    // test could reject it.
    int64_t tris = n == 3 ? 1 : (int64_t)n - 1;
    // Too many for the stream: the reservation writes the bounds report.
    if (3 * tris > RENDERER_SHAPE_VERTICES) {
        reserve(r, (int32_t)std::min<int64_t>(3 * tris, INT32_MAX));
        return;
    }
    // Runs after the size test, so an oversized n doesn't lead to a long scan. One bad coordinate
    // drops the whole figure.
    for (int32_t i = 0; i < 2 * n; i++)
        if (!fin(pts[i])) return;
    ShapeVertex* v = reserve(r, (int32_t)(3 * tris));
    if (!v) return;
    for (int32_t k = 1; k <= tris; k++) {
        int32_t a = k, b = k + 1 < n ? k + 1 : 1;
        if (n == 3) a = 1, b = 2;
        ShapeVertex* t = v + 3 * (k - 1);
        vert(t + 0, pts[0], pts[1], colour);
        vert(t + 1, pts[2 * a], pts[2 * a + 1], colour);
        vert(t + 2, pts[2 * b], pts[2 * b + 1], colour);
    }
    commit(r, (int32_t)(3 * tris), (int32_t)tris);
}

// Builds a fan over 2 * p rim points that alternate between outer and inner radius, starting with
// a tip at cy - outer. Points are held between 3 and 64, so a star takes at most 384 vertices.
void rendererStar(Renderer* r, uint32_t points, const float colour[4], float cx, float cy, float outer, float inner) {
    if (rendererBlocked(r) || !fin(cx) || !fin(cy) || !fin(outer) || !fin(inner)) return;
    outer = std::max(outer, 0.0f);
    inner = std::max(inner, 0.0f);
    // Without an inner radius smaller than the outer one there are no tips left, so a disc is
    // drawn; if both are 0 that draws nothing.
    if (inner >= outer) {
        rendererFillCircle(r, colour, cx, cy, outer);
        return;
    }
    int32_t p = (int32_t)std::min<uint32_t>(std::max<uint32_t>(points, 3), 64);
    int32_t rim = 2 * p;
    ShapeVertex* v = reserve(r, 3 * rim);
    if (!v) return;
    for (int32_t k = 0; k < rim; k++) {
        // Wrapping the index makes the last triangle end at the very angle the first one began
        // with, so the outline closes exactly.
        int32_t k1 = (k + 1) % rim;
        double a = TWO_PI * k / rim - PI / 2, b = TWO_PI * k1 / rim - PI / 2;
        float ra = (k % 2) ? inner : outer, rb = (k1 % 2) ? inner : outer;
        ShapeVertex* t = v + 3 * k;
        vert(t + 0, cx, cy, colour);
        vert(t + 1, cx + ra * (float)cos(a), cy + ra * (float)sin(a), colour);
        vert(t + 2, cx + rb * (float)cos(b), cy + rb * (float)sin(b), colour);
    }
    commit(r, 3 * rim, rim);
}

// Widens the segment by half the width on both sides along its normal; the ends are cut flat at
// the given points. From (0, 0) to (10, 0) with width 2 the normal is (0, 1), giving corners at y
// = 1 and y = -1.
void rendererLine(Renderer* r, const float colour[4], float x0, float y0, float x1, float y1, float width) {
    if (rendererBlocked(r) || !fin(x0) || !fin(y0) || !fin(x1) || !fin(y1) || !fin(width)) return;
    float dx = x1 - x0, dy = y1 - y0;
    float len = std::sqrt(dx * dx + dy * dy);
    float half = width / 2;
    // The normal is divided by the length, so a segment with almost none has no usable direction
    // and is dropped.
    if (!(len >= 0.001f) || half <= 0) return;
    float nx = half * -dy / len, ny = half * dx / len;
    ShapeVertex* v = reserve(r, 6);
    if (!v) return;
    vert(v + 0, x0 + nx, y0 + ny, colour);
    vert(v + 1, x1 + nx, y1 + ny, colour);
    vert(v + 2, x1 - nx, y1 - ny, colour);
    vert(v + 3, x0 + nx, y0 + ny, colour);
    vert(v + 4, x1 - nx, y1 - ny, colour);
    vert(v + 5, x0 - nx, y0 - ny, colour);
    commit(r, 6, 1);
}

void rendererLineRound(Renderer* r, const float colour[4], float x0, float y0, float x1, float y1, float width) {
    if (rendererBlocked(r) || !fin(x0) || !fin(y0) || !fin(x1) || !fin(y1) || !fin(width)) return;
    float dx = x1 - x0, dy = y1 - y0;
    float len = std::sqrt(dx * dx + dy * dy);
    float half = width / 2;
    if (half <= 0) return;
    // rendererLine would drop so short a segment, so a dot as wide as the line stands in for it.
    if (len < 0.001f) {
        rendererFillCircle(r, colour, x0, y0, half);
        return;
    }
    rendererLine(r, colour, x0, y0, x1, y1, width);
    double theta = atan2((double)dy, (double)dx);
    int32_t n = rendererSegments(half, PI, r->scale, 1);
    // Half discs close the ends. This one turns from theta - PI / 2 through the line's own
    // direction, the next through the opposite one. Both meet the body at its flat end without
    // overlapping it, so translucent lines keep an even tone.
    fan(r, colour, x1, y1, half, theta - PI / 2, PI / n, n);
    fan(r, colour, x0, y0, half, theta + PI / 2, PI / n, n);
}

// The slice runs from a0 to a1 in either direction: a negative extent gives a negative step. At
// least four segments are used, which keeps small corners round.
void rendererFillPie(Renderer* r, const float colour[4], float cx, float cy, float radius, float a0, float a1) {
    // Bad input draws nothing rather than feeding NaN into the segment count.
    if (rendererBlocked(r) || !fin(cx) || !fin(cy) || !fin(radius) || !fin(a0) || !fin(a1)) return;
    if (radius <= 0 || a1 == a0) return;
    double extent = (double)a1 - (double)a0;
    int32_t n = rendererSegments(radius, extent, r->scale, 4);
    fan(r, colour, cx, cy, radius, a0, extent / n, n);
}

// Assembled from a centre, four edge strips and four quarter pies that touch but don't overlap, so
// a translucent colour is blended once. A radius up to half a unit is drawn as a plain rectangle.
void rendererFillRoundRect(Renderer* r, const float colour[4], float x, float y, float w, float h, float radius) {
    if (rendererBlocked(r) || !fin(x) || !fin(y) || !fin(w) || !fin(h) || !fin(radius) || w <= 0 || h <= 0) return;
    if (radius <= 0.5f) {
        rendererQuad(r, colour, nullptr, x, y, w, h, 0.0f);
        return;
    }
    // The radius can't exceed half the shorter side. For 100 by 40 with radius 30, m is 20, iw 60
    // and ih 0: the centre and side strips vanish, and the top and bottom strips meet.
    float m = std::min(std::min(w, h) / 2, radius);
    float iw = w - 2 * m, ih = h - 2 * m;
    if (iw > 0 && ih > 0) rendererQuad(r, colour, nullptr, x + m, y + m, iw, ih, 0.0f);
    if (iw > 0) {
        rendererQuad(r, colour, nullptr, x + m, y, iw, m, 0.0f);
        rendererQuad(r, colour, nullptr, x + m, y + h - m, iw, m, 0.0f);
    }
    if (ih > 0) {
        rendererQuad(r, colour, nullptr, x, y + m, m, ih, 0.0f);
        rendererQuad(r, colour, nullptr, x + w - m, y + m, m, ih, 0.0f);
    }
    // With y growing downward, PI to 3 * PI / 2 is the top left quarter; the other three follow
    // clockwise.
    rendererFillPie(r, colour, x + m, y + m, m, (float)PI, (float)(3 * PI / 2));
    rendererFillPie(r, colour, x + w - m, y + m, m, (float)(3 * PI / 2), (float)TWO_PI);
    rendererFillPie(r, colour, x + w - m, y + h - m, m, 0.0f, (float)(PI / 2));
    rendererFillPie(r, colour, x + m, y + h - m, m, (float)(PI / 2), (float)PI);
}

void rendererStrokeRoundRect(Renderer* r, const float colour[4], float x, float y, float w, float h, float radius,
                             float width) {
    if (rendererBlocked(r) || !fin(x) || !fin(y) || !fin(w) || !fin(h) || !fin(radius) || !fin(width) || w <= 0 ||
        h <= 0)
        return;
    if (radius <= 0.5f) {
        rendererStrokeRect(r, colour, x, y, w, h);
        return;
    }
    float m = std::min(std::min(w, h) / 2, radius);
    float lw = width > 0 ? width : 1.0f;
    float iw = w - 2 * m, ih = h - 2 * m;
    if (iw > 0) {
        rendererQuad(r, colour, nullptr, x + m, y, iw, lw, 0.0f);
        rendererQuad(r, colour, nullptr, x + m, y + h - lw, iw, lw, 0.0f);
    }
    if (ih > 0) {
        rendererQuad(r, colour, nullptr, x, y + m, lw, ih, 0.0f);
        rendererQuad(r, colour, nullptr, x + w - lw, y + m, lw, ih, 0.0f);
    }
    // The corner rings share the line width of the straight strips. A line wider than the corner
    // radius leaves no hole, and the corner becomes a full quarter disc.
    float in = std::max(m - lw, 0.0f);
    const float centres[4][2] = {{x + m, y + m}, {x + w - m, y + m}, {x + w - m, y + h - m}, {x + m, y + h - m}};
    const double starts[4] = {PI, 3 * PI / 2, 0, PI / 2};
    int32_t n = rendererSegments(m, PI / 2, r->scale, 4);
    for (int c = 0; c < 4; c++) arcRing(r, colour, centres[c][0], centres[c][1], in, m, starts[c], PI / 2, n);
}

// Draws one quad large enough for the shape and its soft edge, and stores the shape's geometry in
// the vertices instead of tessellating it. The geometry floats mean something different for each
// kind, as the cases below show.
void rendererEffect(Renderer* r, const ShapeEffect* e) {
    if (rendererBlocked(r) || !e || !e->colour || !(e->colour[3] > 0)) return;
    // Must come before the table lookup, which uses kind as its index.
    if (e->kind < 0 || e->kind > 6) return;
    for (int i = 0; i < 4; i++)
        if (!fin(e->colour[i])) return;
    if (!fin(e->blur) || !fin(e->spread) || !fin(e->offsetX) || !fin(e->offsetY)) return;
    static const int used[7] = {3, 4, 6, 5, 6, 6, 6};  // geometry floats per kind
    const float* g = e->geometry;
    for (int i = 0; i < used[e->kind]; i++)
        if (!fin(g[i])) return;
    float blur = std::max(e->blur, 0.0f), spread = e->spread;
    // Margin around the shape on every side. Spread 2 and blur 4 give 15, so a circle of radius 10
    // gets a quad reaching 25 from its centre.
    float ext = spread + 3 * blur + 1;
    float cx = g[0] + e->offsetX, cy = g[1] + e->offsetY;
    // colB carries no colour here: the last two floats are spread and blur, and the first two are
    // free for the kind's own values. The offset is already part of the centre.
    float colB[4] = {0, 0, spread, blur}, params[4] = {cx, cy, 0, 0};
    float qx0, qy0, qx1, qy1;
    switch (e->kind) {
    case SHAPE_CIRCLE:
        if (g[2] <= 0) return;
        params[2] = g[2];
        qx0 = cx - (ext + g[2]), qx1 = cx + (ext + g[2]), qy0 = cy - (ext + g[2]), qy1 = cy + (ext + g[2]);
        break;
    case SHAPE_RING:
        if (g[2] >= g[3] || g[3] <= 0) return;
        params[2] = g[2], params[3] = g[3];
        qx0 = cx - (ext + g[3]), qx1 = cx + (ext + g[3]), qy0 = cy - (ext + g[3]), qy1 = cy + (ext + g[3]);
        break;
    case SHAPE_ARC: {
        if (g[2] >= g[3] || g[3] <= 0) return;
        // The arc is stored as its middle angle and half its sweep, whichever way it runs: start 1
        // with sweep -0.5 gives 0.75 and 0.25. The radii likewise become middle and half
        // thickness, 10 and 14 giving 12 and 2. The quad covers the whole circle, not just the
        // arc.
        float half = (float)(std::min(TWO_PI, (double)std::fabs(g[5])) / 2);
        colB[0] = g[4] + std::min(g[5], 0.0f) + half;
        colB[1] = half;
        params[2] = (g[2] + g[3]) / 2, params[3] = (g[3] - g[2]) / 2;
        qx0 = cx - (ext + g[3]), qx1 = cx + (ext + g[3]), qy0 = cy - (ext + g[3]), qy1 = cy + (ext + g[3]);
        break;
    }
    case SHAPE_CAPSULE: {
        if (g[4] <= 0) return;
        // The far end is a position of its own, not a distance from the first, so it needs the
        // offset too.
        float x0 = cx, y0 = cy, x1 = g[2] + e->offsetX, y1 = g[3] + e->offsetY;
        colB[0] = g[4];
        params[0] = x0, params[1] = y0, params[2] = x1, params[3] = y1;
        float grow = ext + g[4];
        qx0 = std::min(x0, x1) - grow, qx1 = std::max(x0, x1) + grow;
        qy0 = std::min(y0, y1) - grow, qy1 = std::max(y0, y1) + grow;
        break;
    }
    case SHAPE_ROUNDED_BOX: {
        if (g[2] <= 0 || g[3] <= 0) return;
        // The corner radius is limited to the smaller half size, as g[2] and g[3] are measured
        // from the centre.
        colB[0] = std::min(std::min(g[2], g[3]), g[4]);
        colB[1] = g[5];
        params[2] = g[2], params[3] = g[3];
        // Bounds of the rotated box: half sizes 10 and 4 turned by a quarter give 4 across and 10
        // down, plus the margin.
        float c = std::fabs(std::cos(g[5])), s = std::fabs(std::sin(g[5]));
        float hx = ext + g[2] * c + g[3] * s, hy = ext + g[2] * s + g[3] * c;
        qx0 = cx - hx, qx1 = cx + hx, qy0 = cy - hy, qy1 = cy + hy;
        break;
    }
    case SHAPE_STAR:
        if (g[3] <= 0 || g[4] >= g[3]) return;
        // Same limits as in rendererStar, and the quarter turn below likewise puts the first tip
        // at the top when g[5] is 0.
        colB[0] = std::min(std::max(g[2], 3.0f), 64.0f);
        colB[1] = g[5] - (float)(PI / 2);
        params[2] = g[3], params[3] = g[4];
        qx0 = cx - (ext + g[3]), qx1 = cx + (ext + g[3]), qy0 = cy - (ext + g[3]), qy1 = cy + (ext + g[3]);
        break;
    default: {  // tapered capsule
        if (g[3] < 0 || g[2] <= 0 || g[4] <= 0) return;
        colB[0] = g[4];
        colB[1] = g[5];
        params[2] = g[2], params[3] = g[3];
        float rr = std::max(g[2], g[3]);
        // Half the side of a square around the centre: the margin plus the diagonal of g[4] and
        // the larger of g[2] and g[3]. Values 4 and 3 add 5 to the margin.
        float reach = ext + std::sqrt(rr * rr + g[4] * g[4]);
        qx0 = cx - reach, qx1 = cx + reach, qy0 = cy - reach, qy1 = cy + reach;
        break;
    }
    }
    // The blend mode follows from the effect and not from the renderer's current mode, which is
    // why the reservation is made directly. An inner effect stays normal even when glow is set.
    int32_t blend = (e->glow && !e->inner) ? BLEND_ADDITIVE : BLEND_NORMAL;
    ShapeVertex* v = shapeReserveBlended(r, 6, blend);
    if (!v) return;
    quadVerts(v, qx0, qy0, qx1 - qx0, qy1 - qy0);
    // The six vertices carry identical data, so interpolation across the quad leaves these values
    // constant and only the position varies.
    for (int i = 0; i < 6; i++) {
        memcpy(v[i].colA, e->colour, 16);
        memcpy(v[i].colB, colB, 16);
        memcpy(v[i].params, params, 16);
        v[i].mode = e->inner ? (float)PAINT_INNER_SHADOW : (float)PAINT_SHADOW;
        v[i].kind = (float)e->kind;
    }
    commit(r, 6, 1);
}
