// Clip stack, layer scopes, blend mode and occluders of a renderer.
#include <algorithm>

#include "core/log.h"
#include "gpu/renderer.h"

namespace {

// The negated comparisons make a NaN size count as empty, which a plain w <= 0 test would miss.
bool clipIsEmpty(const ClipRect& c) { return !(c.w > 0) || !(c.h > 0); }

// Strict comparisons: rectangles that only share an edge do not overlap, so x 0 with width 10
// misses one starting at x 10.
bool rectsOverlap(const ClipRect& a, float x, float y, float w, float h) {
    return x + w > a.x && a.x + a.w > x && y + h > a.y && a.y + a.h > y;
}

ClipRect rectUnion(const ClipRect& a, const ClipRect& b) {
    float x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    float x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return ClipRect{x0, y0, x1 - x0, y1 - y0};
}

void clipPopOne(Renderer* r) {
    // Pushes beyond the stack's depth stored nothing, so their pops are used up first; otherwise
    // they would remove clips that outer scopes still need.
    if (r->clipOverflow > 0) {
        r->clipOverflow--;
        return;
    }
    if (r->clipDepth <= 0) return;
    r->clipDepth--;
    r->currentClip = r->clipDepth > 0 ? r->clipStack[r->clipDepth - 1] : r->frameClip;
    r->clipEmpty = clipIsEmpty(r->currentClip) ? 1 : 0;
}

}  // namespace

void rendererClipPush(Renderer* r, float x, float y, float w, float h) {
    if (!r) return;
    if (r->clipDepth >= RENDERER_CLIP_DEPTH) {
        // Only the first refused push logs. The clip in force stays that of the deepest stored
        // entry.
        if (r->clipOverflow++ == 0) LOGF(LOG_ERROR, "renderer: clip stack deeper than %d", RENDERER_CLIP_DEPTH);
        return;
    }
    // The first clip of a layer is cut to the frame, not to the clip around the layer. With a base
    // of 2, a push at depth 2 uses frameClip and the next, at depth 3, uses clipStack[2].
    const ClipRect& parent = r->clipDepth <= r->layerClipBase ? r->frameClip : r->clipStack[r->clipDepth - 1];
    float x0 = std::max(x, parent.x), y0 = std::max(y, parent.y);
    float x1 = std::min(x + w, parent.x + parent.w), y1 = std::min(y + h, parent.y + parent.h);
    // A non-finite rectangle fails both comparisons and clips everything.
    ClipRect c = (x1 > x0 && y1 > y0) ? ClipRect{x0, y0, x1 - x0, y1 - y0} : ClipRect{0, 0, 0, 0};
    r->clipStack[r->clipDepth++] = c;
    r->currentClip = c;
    r->clipEmpty = clipIsEmpty(c) ? 1 : 0;
}

void rendererClipPop(Renderer* r) {
    if (r) clipPopOne(r);
}

void drawLayerBegin(Renderer* r, uint32_t layer, float x, float y, float w, float h) {
    if (!r) return;
    if (r->layerDepth >= RENDERER_LAYER_DEPTH) {
        if (r->layerOverflow++ == 0) LOGF(LOG_ERROR, "renderer: layer scopes deeper than %d", RENDERER_LAYER_DEPTH);
        return;
    }
    r->layerStack[r->layerDepth] = LayerScope{r->currentLayer, r->layerClipBase};
    r->layerDepth++;
    r->currentLayer = layer < (uint32_t)RENDERER_LAYERS ? (int32_t)layer : 0;
    // Must be set before the push below, which compares it with clipDepth to choose the parent.
    r->layerClipBase = r->clipDepth;
    rendererClipPush(r, x, y, w, h);
}

void drawLayerEnd(Renderer* r) {
    if (!r) return;
    if (r->layerOverflow > 0) {
        r->layerOverflow--;
        return;
    }
    if (r->layerDepth <= 0) return;
    // Removes one clip only, the one drawLayerBegin pushed, so clips pushed inside the layer must
    // already be popped.
    clipPopOne(r);
    r->layerDepth--;
    r->currentLayer = r->layerStack[r->layerDepth].layer;
    r->layerClipBase = r->layerStack[r->layerDepth].clipBase;
}

// Returns the mode it replaces so a caller can restore it; an out-of-range mode becomes 0.
uint32_t rendererSetBlend(Renderer* r, uint32_t mode) {
    if (!r) return 0;
    uint32_t previous = (uint32_t)r->blendMode;
    r->blendMode = mode < (uint32_t)RENDERER_BLEND_MODES ? (int32_t)mode : 0;
    return previous;
}

void rendererOccludeRect(Renderer* r, float x, float y, float w, float h) {
    if (!r) return;
    ClipRect add{x, y, w, h};
    for (int i = 0; i < r->occluderCount; i++) {
        if (rectsOverlap(r->occluders[i], x, y, w, h)) {
            // The bounding box may also cover area that was in neither rectangle.
            r->occluders[i] = rectUnion(r->occluders[i], add);
            return;
        }
    }
    if (r->occluderCount < RENDERER_OCCLUDERS) {
        r->occluders[r->occluderCount++] = add;
        return;
    }
    // With the table full, everything collapses into one bounding box: occlusion may be reported
    // too widely, but no occluder is lost.
    ClipRect all = add;
    for (int i = 0; i < r->occluderCount; i++) all = rectUnion(all, r->occluders[i]);
    r->occluders[0] = all;
    r->occluderCount = 1;
}

bool rendererOccluded(const Renderer* r, float x, float y, float w, float h) {
    if (!r) return false;
    for (int i = 0; i < r->occluderCount; i++)
        if (rectsOverlap(r->occluders[i], x, y, w, h)) return true;
    return false;
}
