#pragma once
// The backend-neutral draw state of one window: two vertex streams, the draw
// spans that batch them, clip, layer and blend state, and the drawing calls.
// Main thread only.
#include <cstddef>
#include <cstdint>

struct Gpu;
struct Texture;
struct PlatformWindow;

constexpr int RENDERER_TEX_VERTICES = 65536;
constexpr int RENDERER_SHAPE_VERTICES = 98304;
constexpr int RENDERER_SPANS_INITIAL = 256;
constexpr int RENDERER_CLIP_DEPTH = 16;
constexpr int RENDERER_LAYER_DEPTH = 8;
constexpr int RENDERER_LAYERS = 4;
constexpr int RENDERER_OCCLUDERS = 16;
constexpr int RENDERER_BLEND_MODES = 7;

// Logical units, origin top-left; empty when w <= 0 or h <= 0.
struct ClipRect {
    float x, y, w, h;
};

// Textured stream vertex (32 bytes); four per quad, indexed 0,1,2 0,2,3.
struct TexVertex {
    float x, y;
    float u, v;
    float r, g, b, a;
};

// Shape stream vertex (72 bytes); every three form a triangle.
struct ShapeVertex {
    float pos[2];
    float colA[4];
    float colB[4];
    float params[4];
    float mode;  // PaintMode
    float kind;  // ShapeKind, effects only
    float reserved[2];
};

enum BlendMode : int32_t {
    BLEND_NORMAL = 0,
    BLEND_ADDITIVE = 1,
    BLEND_MULTIPLY = 2,
    BLEND_SCREEN = 3,
    BLEND_DARKEN = 4,
    BLEND_LIGHTEN = 5,
    BLEND_SUBTRACT = 6,
};

enum PaintMode : int32_t {
    PAINT_FLAT = 0,
    PAINT_LINEAR = 1,
    PAINT_RADIAL = 2,
    PAINT_SHADOW = 3,
    PAINT_INNER_SHADOW = 4,
    PAINT_GRAIN = 5,
};

enum ShapeKind : int32_t {
    SHAPE_CIRCLE = 0,
    SHAPE_RING = 1,
    SHAPE_ARC = 2,
    SHAPE_CAPSULE = 3,
    SHAPE_ROUNDED_BOX = 4,
    SHAPE_STAR = 5,
    SHAPE_TAPERED_CAPSULE = 6,
};

// One draw batch: count consecutive vertices of one stream with one texture,
// blend mode, layer and clip (44 bytes, hashed as they are).
struct DrawSpan {
    int32_t stream;  // 0 shape, 1 textured
    int32_t textureSlot;
    int32_t blend;
    int32_t firstVertex;
    int32_t count;
    int32_t firstIndex;
    int32_t layer;
    ClipRect clip;
};

struct LayerScope {
    int32_t layer;
    int32_t clipBase;
};

struct Renderer {
    TexVertex* texVerts;      // RENDERER_TEX_VERTICES, inside this block
    ShapeVertex* shapeVerts;  // RENDERER_SHAPE_VERTICES, inside this block
    int32_t texCount;
    int32_t shapeCount;
    DrawSpan* spans;
    DrawSpan* spanScratch;  // target of the layer sort
    int32_t spanCount;
    int32_t spanCapacity;
    float projection[16];  // column-major orthographic
    ClipRect clipStack[RENDERER_CLIP_DEPTH];
    int32_t clipDepth, layerClipBase, clipOverflow, clipEmpty;
    ClipRect currentClip;
    ClipRect frameClip;
    int32_t currentLayer, blendMode, layerDepth, layerOverflow;
    LayerScope layerStack[RENDERER_LAYER_DEPTH];
    ClipRect occluders[RENDERER_OCCLUDERS];
    int32_t occluderCount;
    float scale;  // device pixels per logical unit
    int32_t drawCalls;
    int32_t primitives;
    int32_t textureSwitches;
    int32_t targetReallocations;
    int32_t discard;
    uint64_t frameNumber;
    float clearColor[4];
    int32_t width, height;  // device pixels
    uint64_t frameHash;
    int32_t hashValid;
    int32_t unchanged;
    // Spans at the front of this batch that are the frame's unchanging
    // background (rendererBackgroundEnd); 0 when none is marked.
    int32_t backgroundSpans;
    Gpu* gpu;
};

// Raised by every flush inside a frame and every texture change; part of the
// frame hash, so a texture change always redraws.
extern uint64_t rendererChangeCounter;

// ---- core ----
Renderer* rendererCreate();
void rendererDestroy(Renderer* r);
Renderer* gpuCreateVulkan();
Renderer* rendererCreateDeferred();
void rendererBeginFrame(Renderer* r, int32_t width, int32_t height, const float clear[4], float scale);
void rendererFlush(Renderer* r);
void rendererEndFrame(Renderer* r);
int32_t rendererFrameUnchanged(const Renderer* r);
void rendererForceRedraw(Renderer* r);
void rendererSortSpans(Renderer* r);
DrawSpan* rendererSpan(Renderer* r, int32_t stream, int32_t textureSlot, int32_t blend, int32_t firstVertex,
                       int32_t firstIndex);
ShapeVertex* shapeReserveBlended(Renderer* r, int32_t n, int32_t blend);
void rendererSetDiscard(Renderer* r, int32_t on);
int32_t rendererDrawCalls(const Renderer* r);
int32_t rendererSoftShown(const Renderer* r);
int32_t rendererSoftPending(const Renderer* r);
int32_t gpuFinishRecording(Renderer* r, void* destination, int32_t capacity);
// The software frame hash of the current batch (sorted spans expected).
uint64_t rendererFrameHash(const Renderer* r);
// The mixing steps of that hash, for other keys of drawn content: one word
// into h, and a run of bytes (any length and alignment) into h.
uint64_t rendererHashMix(uint64_t h, uint64_t w);
uint64_t rendererHashBytes(uint64_t h, const void* data, size_t bytes);
// Marks everything drawn so far in the frame as its background: the software
// target keeps those pixels and starts the next frame from them while the
// background stays the same. Drawing after the mark never joins its spans.
// Taken only in the frame's first batch and only while the marked spans stay
// first once sorted by layer; the GPU backends ignore it.
void rendererBackgroundEnd(Renderer* r);
// Hash of what the marked spans' pixels depend on, textures aside: the spans,
// their vertices, projection, clear colour, size and scale.
uint64_t rendererBackgroundHash(const Renderer* r);
// True when drawing calls must add nothing now.
inline bool rendererBlocked(const Renderer* r) { return !r || r->discard || r->clipEmpty; }

// ---- clip, layer and blend ----
void rendererClipPush(Renderer* r, float x, float y, float w, float h);
void rendererClipPop(Renderer* r);
void drawLayerBegin(Renderer* r, uint32_t layer, float x, float y, float w, float h);
void drawLayerEnd(Renderer* r);
uint32_t rendererSetBlend(Renderer* r, uint32_t mode);
void rendererOccludeRect(Renderer* r, float x, float y, float w, float h);
bool rendererOccluded(const Renderer* r, float x, float y, float w, float h);

// ---- shapes ----
struct ShapeEffect {
    const float* colour;  // RGBA; null or alpha <= 0 draws nothing
    float blur;           // Gaussian sigma, logical units
    float spread;
    float offsetX, offsetY;
    int32_t kind;  // ShapeKind
    uint8_t glow;
    uint8_t inner;
    float geometry[6];
};

void rendererQuad(Renderer* r, const float colA[4], const float params[4], float x, float y, float w, float h,
                  float mode);
void rendererFillRect(Renderer* r, const float colour[4], float x, float y, float w, float h);
void rendererStrokeRect(Renderer* r, const float colour[4], float x, float y, float w, float h);
void addQuadUv(Renderer* r, const float uv[8], int32_t textureSlot, float x, float y, float w, float h, float cr,
               float cg, float cb, float ca);
// A run of textured quads in one texture written straight into the stream:
// the run takes the current span (flushing a full stream first), writes up
// to *room quads at the returned place, 4 vertices each in addQuadUv's
// corner order, and commits what it wrote before anything else draws. Null
// with *room 0 when nothing may be added now.
TexVertex* rendererTexRun(Renderer* r, int32_t textureSlot, int32_t* room);
void rendererTexCommit(Renderer* r, int32_t quads);
void rendererDrawTexture(Renderer* r, const Texture* texture, const float tint[4], float x, float y, float w, float h,
                         float ua, float va, float ub, float vb);
void rendererDrawTextureOriented(Renderer* r, const Texture* texture, const float tint[4], uint32_t orientation,
                                 float x, float y, float w, float h);
void drawArc(Renderer* r, const float colour[4], float cx, float cy, float inner, float outer, float start,
             float sweep);
void rendererFillRing(Renderer* r, const float colour[4], float cx, float cy, float inner, float outer);
void rendererFillCircle(Renderer* r, const float colour[4], float cx, float cy, float radius);
void rendererStrokeCircle(Renderer* r, const float colour[4], float cx, float cy, float radius, float width);
void rendererRadialGradient(Renderer* r, const float colA[4], const float colB[4], float cx, float cy, float inner,
                            float outer);
void rendererGradientRect(Renderer* r, const float colA[4], const float colB[4], float x, float y, float w, float h,
                          float ax0, float ay0, float ax1, float ay1);
void rendererGrain(Renderer* r, float x, float y, float w, float h, float strength, float cell, float seed);
void rendererQuadColors(Renderer* r, const float pts[8], const float colours[16]);
void rendererChecker(Renderer* r, const float colA[4], const float colB[4], float x, float y, float w, float h,
                     float cell);
void rendererFillFan(Renderer* r, const float* pts, int32_t n, const float colour[4]);
void rendererStar(Renderer* r, uint32_t points, const float colour[4], float cx, float cy, float outer, float inner);
void rendererLine(Renderer* r, const float colour[4], float x0, float y0, float x1, float y1, float width);
void rendererLineRound(Renderer* r, const float colour[4], float x0, float y0, float x1, float y1, float width);
void rendererFillPie(Renderer* r, const float colour[4], float cx, float cy, float radius, float a0, float a1);
void rendererFillRoundRect(Renderer* r, const float colour[4], float x, float y, float w, float h, float radius);
void rendererStrokeRoundRect(Renderer* r, const float colour[4], float x, float y, float w, float h, float radius,
                             float width);
void rendererEffect(Renderer* r, const ShapeEffect* effect);
// Segments of a curve of radius R over extent E so the chord error stays
// within a quarter device pixel; minimum 1 (curves) or 4 (pies, corners).
int32_t rendererSegments(float radius, double extent, float scale, int32_t minimum);

// ---- textures ----
Texture* textureCreate(Renderer* r, int32_t width, int32_t height, const uint8_t* rgba, int32_t linear);
Texture* textureCreateOwned(Renderer* r, int32_t width, int32_t height, uint8_t* rgba, int32_t linear);
void textureUpdate(Texture* t, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* rgba, int32_t strideBytes);
void textureSetFilter(Texture* t, uint32_t filter);
void textureSetWrap(Texture* t, int32_t wrap);
void textureDestroy(Texture* t);
int32_t textureWidth(const Texture* t);
int32_t textureHeight(const Texture* t);
int32_t textureSlot(const Texture* t);
int32_t textureMaxSize(const Renderer* r);
int32_t gpuTexWidth(const Texture* t);
int32_t gpuTexHeight(const Texture* t);
