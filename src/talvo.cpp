// Hit registration of the controls: the one place where a control's
// rectangle becomes a hit record and the press becomes the active id.
#include "talvo.h"

#include "core/log.h"

namespace {

constexpr int EMPTY_RECT_WARN_IDS = 32;
uint32_t g_warnedIds[EMPTY_RECT_WARN_IDS];
int32_t g_warnedCount = 0;

// Each id is logged once, because a control laid out every frame would otherwise repeat the line.
// When 32 ids are recorded the table is full and further ids stay silent.
void warnEmptyRect(ControlId id, float w, float h, const char* function) {
    for (int32_t i = 0; i < g_warnedCount; i++)
        if (g_warnedIds[i] == id) return;
    if (g_warnedCount >= EMPTY_RECT_WARN_IDS) return;
    g_warnedIds[g_warnedCount++] = id;
    logWrite(LOG_WARN, __FILE__, __LINE__, function, "control %u laid out with an empty rect %.1f x %.1f", id,
             (double)w, (double)h);
}

// Clips horizontally to the open container, then to the renderer's clip.
void clipRect(UiContext* ctx, float r[4]) {
    if (ctx->depth > 0) {
        float x0 = r[0] > ctx->layout.x0 ? r[0] : ctx->layout.x0;
        float x1e = r[0] + r[2], cx1 = ctx->layout.x1;
        float x1 = x1e < cx1 ? x1e : cx1;
        r[0] = x0;
        r[2] = x1 - x0;
    }
    if (ctx->renderer && ctx->renderer->clipDepth > 0) {
        const ClipRect& c = ctx->renderer->currentClip;
        float x0 = r[0] > c.x ? r[0] : c.x, y0 = r[1] > c.y ? r[1] : c.y;
        float x1 = r[0] + r[2] < c.x + c.w ? r[0] + r[2] : c.x + c.w;
        float y1 = r[1] + r[3] < c.y + c.h ? r[1] + r[3] : c.y + c.h;
        r[0] = x0;
        r[1] = y0;
        r[2] = x1 - x0;
        r[3] = y1 - y0;
    }
    // Rectangles that do not overlap the clip come out with a negative size. At zero size the
    // half-open test in registerControl can match no pointer position.
    if (r[2] < 0) r[2] = 0;
    if (r[3] < 0) r[3] = 0;
}

bool gated(UiContext* ctx, ControlId id) {
    // The bypass lifts the capture and overlay checks but not the layer floor, which
    // contextFrameEnd takes from the highest layer of the frame before.
    if (!ctx->overlayBypass) {
        if (ctx->captureId && ctx->captureId != id) return true;
        if (contextPointerInOverlay(ctx)) return true;
    }
    return ctx->currentLayer < ctx->inputFloor;
}

// kind: 0 controlHit, 1 controlHitEx, 2 controlHover.
int32_t registerControl(UiContext* ctx, ControlId id, const float drawnIn[4], const float hitIn[4], float keepX,
                        float keepY, int kind) {
    if (!ctx || ctx->measuring) return 0;
    if (kind == 0 && (drawnIn[2] <= 0 || drawnIn[3] <= 0)) warnEmptyRect(id, drawnIn[2], drawnIn[3], "controlHit");
    if (gated(ctx, id)) return 0;
    float drawn[4] = {drawnIn[0], drawnIn[1], drawnIn[2], drawnIn[3]};
    float hit[4];
    if (kind == 1) {
        for (int i = 0; i < 4; i++) hit[i] = hitIn[i];
    } else {
        // The margin is the smallest of half of either spacing value and hit_slop, so neighbours
        // one spacing apart do not overlap. With spacing 8 and 6 and hit_slop 4, g is 3 and a 100
        // x 20 control is hit in 106 x 26.
        float g = 0;
        if (ctx->globals) {
            g = ctx->globals->spacing[0] / 2;
            if (ctx->globals->spacing[1] / 2 < g) g = ctx->globals->spacing[1] / 2;
            if (ctx->globals->hit_slop < g) g = ctx->globals->hit_slop;
            if (!(g > 0)) g = 0;
        }
        hit[0] = drawn[0] - g;
        hit[1] = drawn[1] - g;
        hit[2] = drawn[2] + 2 * g;
        hit[3] = drawn[3] + 2 * g;
    }
    // Pointer kind 3 gets at least touch_target along each axis, grown about the centre: height 20
    // at y 100 with a target of 44 becomes 44 at y 88. Rectangles given to controlHitEx grow as
    // well.
    if (ctx->pointerKind == 3 && ctx->globals) {
        float t = ctx->globals->touch_target;
        for (int axis = 0; axis < 2; axis++) {
            if (hit[2 + axis] < t) {
                float c = hit[axis] + hit[2 + axis] / 2;
                hit[axis] = c - t / 2;
                hit[2 + axis] = t;
            }
        }
    }
    clipRect(ctx, drawn);
    clipRect(ctx, hit);
    // The record goes in before the pointer test, since the next frame picks its hot id from this
    // list and needs the controls away from the pointer too.
    hitListAppend(ctx, id, drawn, hit, kind == 1 ? keepX : 0, kind == 1 ? keepY : 0);
    float px = ctx->pointerX, py = ctx->pointerY;
    bool inside = hit[0] <= px && px < hit[0] + hit[2] && hit[1] <= py && py < hit[1] + hit[3];
    // The control that holds the press stays hovered under the pointer even when hotId names
    // another.
    bool hovered = inside && (ctx->hotId == 0 || ctx->hotId == id || ctx->activeId == id);
    // While another control holds the press nothing else lights up.
    if (!hovered || (ctx->activeId != 0 && ctx->activeId != id)) return 0;
    ctx->hoveredId = id;
    // controlHover (kind 2) reports the pointer but does not claim the press.
    if (kind != 2 && (ctx->pressed & 1u)) ctx->activeId = id;
    return 1;
}

}  // namespace

int32_t controlHit(UiContext* ctx, ControlId id, float x, float y, float w, float h) {
    float r[4] = {x, y, w, h};
    return registerControl(ctx, id, r, r, 0, 0, 0);
}

int32_t controlHitEx(UiContext* ctx, ControlId id, const float drawn[4], const float hit[4], float keepX, float keepY) {
    if (!drawn || !hit) return 0;
    return registerControl(ctx, id, drawn, hit, keepX, keepY, 1);
}

int32_t controlHitRects(UiContext* ctx, ControlId id, const float drawn[4], const float hit[4]) {
    return controlHitEx(ctx, id, drawn, hit, 0, 0);
}

int32_t controlHover(UiContext* ctx, ControlId id, float x, float y, float w, float h) {
    float r[4] = {x, y, w, h};
    return registerControl(ctx, id, r, r, 0, 0, 2);
}
