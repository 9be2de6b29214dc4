// Loupe: patch texture, patch origin, box placement and drawing.
#include "controls/loupe.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "controls/behavior.h"
#include "core/log.h"
#include "gpu/renderer.h"

namespace {

// One-shot switch shared by every loupe: the next patch allocation clears it, so a single test
// failure never carries over to later calls.
int32_t g_failNextAlloc;

// Rounded half away from zero to whole device pixels.
float snapDevice(float v, float k) { return roundf(v * k) / k; }

// 1 when the state holds a texture of n x n; a failure leaves none, so the
// next call tries again.
int32_t loupeEnsureTexture(Renderer* r, LoupeState* s, int32_t n) {
    if (s->texture && s->n == n) return 1;
    if (s->texture) {
        textureDestroy(s->texture);
        s->texture = nullptr;
        s->n = 0;
    }
    // Past the backend's limit the renderer reports it; checked before the
    // buffer so a huge box never asks for a huge allocation.
    if (n > textureMaxSize(r)) return textureCreate(r, n, n, nullptr, 0) != nullptr;
    // Zero-filled, so the texture starts out transparent until a patch is uploaded.
    uint8_t* buffer = nullptr;
    if (g_failNextAlloc) g_failNextAlloc = 0;
    else buffer = (uint8_t*)calloc((size_t)n * (size_t)n, 4);
    if (!buffer) {
        logWrite(LOG_ERROR, __FILE__, __LINE__, "loupeEnsureTexture", "loupe: cannot allocate a %dx%d patch",
                 n, n);
        return 0;
    }
    Texture* t = textureCreate(r, n, n, buffer, 0);
    free(buffer);
    if (!t) return 0;
    s->texture = t;
    s->n = n;
    // With a known image size clampOrigin never returns a negative value, so -1 makes loupeDraw
    // read a patch into the new texture.
    s->originX = s->originY = -1;
    return 1;
}

// Keeps the n-wide patch inside the image: with size 100 and n 15, 95 becomes 85 and -3 becomes 0.
// Without an image size the origin passes through unchanged.
int32_t clampOrigin(int32_t v, int32_t size, int32_t n) {
    if (size <= 0) return v;
    if (v > size - n) v = size - n;
    return v < 0 ? 0 : v;
}

}  // namespace

void loupeFailNextAlloc(int32_t on) { g_failNextAlloc = on ? 1 : 0; }

void loupeDraw(UiContext* ctx, LoupeState* s, const LoupeParams* p, const LoupeView* v, LoupeReader reader,
               LoupeOverlay overlay, void* user) {
    if (!ctx || !s || !p || !v || !reader || ctx->measuring || !ctx->renderer) return;
    Renderer* r = ctx->renderer;
    float k = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
    // Cells are whole device pixels, so every source pixel gets the same size. At scale 1.5, zoom
    // 8 and box 120, c is 12, n is 180 / 12 = 15 and the side is again 120 logical units.
    float c = floorf(k * (float)p->zoom);
    if (!(c >= 1)) c = 1;
    // The view already shows each pixel at least this large.
    if (k * v->viewZoom >= c) return;
    float nf = floorf(k * (float)p->boxSize / c + 0.5f);
    // Limited before the cast, because converting an out-of-range float to an integer is
    // undefined.
    int32_t n = nf > 65536.0f ? 65536 : (int32_t)nf;
    if (n < LOUPE_MIN_CELLS) n = LOUPE_MIN_CELLS;
    bool sized = v->imageWidth > 0 && v->imageHeight > 0;
    if (sized && (v->imageWidth < n || v->imageHeight < n)) return;
    if (!loupeEnsureTexture(r, s, n)) return;

    int32_t ox = clampOrigin(v->pixelX - n / 2, sized ? v->imageWidth : 0, n);
    int32_t oy = clampOrigin(v->pixelY - n / 2, sized ? v->imageHeight : 0, n);
    if (ox != s->originX || oy != s->originY) {
        LoupePatch patch = {};
        // A failed read draws nothing and leaves the stored origin alone, so the next frame asks
        // again.
        if (!reader(user, ox, oy, n, &patch) || !patch.pixels) return;
        textureUpdate(s->texture, 0, 0, n, n, patch.pixels, patch.stride > 0 ? patch.stride : 4 * n);
        s->orientation = patch.orientation >= 1 && patch.orientation <= 8 ? patch.orientation : 1;
        s->originX = ox;
        s->originY = oy;
    }

    float cell = c / k, side = cell * (float)n, m = LOUPE_MARGIN * k;
    float bx = v->x + m, by = v->y + m;
    // The box sits at the top left and moves to the right edge while the pointer is in or near
    // that corner.
    if (v->pointerX < bx + side + m && v->pointerY < by + side + m) bx = v->x + v->width - m - side;
    bx = snapDevice(bx, k);
    by = snapDevice(by, k);

    // One device pixel in logical units. The layer is larger by this on each side, so the border
    // lies around the patch and covers no cell.
    float px = 1.0f / k;
    drawLayerBegin(r, LOUPE_LAYER, bx - px, by - px, side + 2 * px, side + 2 * px);
    const float white[4] = {1, 1, 1, 1};
    rendererDrawTextureOriented(r, s->texture, white, (uint32_t)s->orientation, bx, by, side, side);
    if (p->grid && c >= LOUPE_GRID_MIN_CELL) {
        float g[4];
        controlColor(ctx, "loupe.grid", g);
        // Starts at 1 because the outer edges belong to the border.
        for (int32_t i = 1; i < n; i++) {
            rendererFillRect(r, g, bx + (float)i * cell, by, px, side);
            rendererFillRect(r, g, bx, by + (float)i * cell, side, px);
        }
    }
    if (overlay) {
        LoupeInfo info = {bx, by, side, side, cell, ox, oy, n};
        overlay(ctx, &info, user);
    }
    float b[4];
    controlColor(ctx, "loupe.border", b);
    rendererStrokeRect(r, b, bx - px, by - px, side + 2 * px, side + 2 * px);
    drawLayerEnd(r);
}

void loupeRelease(LoupeState* s) {
    if (!s) return;
    if (s->texture) textureDestroy(s->texture);
    // The zeroed state can be drawn with again; the next loupeDraw makes a new texture.
    memset(s, 0, sizeof *s);
}
