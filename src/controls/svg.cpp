/*
 * Turns an SVG file into RGBA pixels by reading it whole, drawing it four times too large on each
 * axis with librsvg and cairo, then averaging the result down. The drawing buffer holds
 * premultiplied ARGB words, while the output is R, G, B, A bytes with straight alpha, so the
 * averaging step also converts the format. The document's size must be settled first, because it
 * fixes the scale, both buffer sizes and the viewport. The texture loader is a thin layer that
 * hands the finished pixels to the renderer.
 */
#include "controls/svg.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/image.h"
#include "core/log.h"
#include "gpu/renderer.h"

constexpr size_t SVG_READ_BLOCK = 65536;

// The whole file in a new block, read to its end (pipes too); null when it
// cannot be opened or read, or is empty.
static uint8_t* readWhole(const char* path, size_t* length) {
    FILE* file = fopen(path, "rb");
    if (!file) return nullptr;
    uint8_t* data = nullptr;
    size_t used = 0, capacity = 0;
    bool ok = true;
    for (;;) {
        // Keeps at least one block free before each read, so fread is never asked for zero bytes
        // and a return of 0 means end or error. A 100-byte file leaves 65436 bytes free, so the
        // buffer doubles to 131072 before the read that finds the end.
        if (capacity - used < SVG_READ_BLOCK) {
            size_t grown = capacity ? capacity * 2 : SVG_READ_BLOCK;
            if (grown < capacity) {
                ok = false;
                break;
            }
            // A failed realloc leaves the old block allocated, so data keeps pointing at it and
            // the shared exit below frees it.
            uint8_t* bigger = (uint8_t*)realloc(data, grown);
            if (!bigger) {
                ok = false;
                break;
            }
            data = bigger;
            capacity = grown;
        }
        size_t n = fread(data + used, 1, capacity - used, file);
        used += n;
        if (n == 0) {
            ok = !ferror(file);
            break;
        }
    }
    fclose(file);
    if (!ok || used == 0) {
        free(data);
        return nullptr;
    }
    *length = used;
    return data;
}

// The document's size in pixels: its own width and height, else its view
// box. False when it states neither.
static bool documentSize(RsvgHandle* handle, double* w, double* h) {
    // Fails when width or height is a percentage, which has no pixel size by itself; the view box
    // then stands in.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle, w, h)) return true;
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength width, height;
    RsvgRectangle viewBox = {};
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);
    if (!hasViewBox) return false;
    *w = viewBox.width;
    *h = viewBox.height;
    return true;
}

// Draws the document into the premultiplied work buffer (stride bytes a
// row), tile by tile so no surface passes the rasteriser's side limit.
static bool renderWork(RsvgHandle* handle, uint8_t* work, int32_t workW, int32_t workH, int32_t stride,
                       double scale, double docW, double docH) {
    RsvgRectangle viewport = {0, 0, docW, docH};
    for (int32_t ty = 0; ty < workH; ty += SVG_TILE_MAX) {
        for (int32_t tx = 0; tx < workW; tx += SVG_TILE_MAX) {
            int32_t tw = workW - tx < SVG_TILE_MAX ? workW - tx : SVG_TILE_MAX;
            int32_t th = workH - ty < SVG_TILE_MAX ? workH - ty : SVG_TILE_MAX;
            // The surface draws straight into the shared buffer: it starts at the tile's first
            // pixel but keeps the full row stride. A work width of 10000 gives tiles 8192 and 1808
            // wide.
            cairo_surface_t* surface = cairo_image_surface_create_for_data(
                work + (size_t)ty * (size_t)stride + (size_t)tx * 4, CAIRO_FORMAT_ARGB32, tw, th, stride);
            cairo_t* cr = cairo_create(surface);
            // A surface that could not be created also shows up here, since cairo_create then
            // returns a context in an error state.
            bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
            if (ok) {
                // Translating before scaling keeps the offset in work pixels; in the other order
                // it would be multiplied by scale and the tiles would not join up.
                cairo_translate(cr, -tx, -ty);
                cairo_scale(cr, scale, scale);
                GError* error = nullptr;
                ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
                if (!ok) {
                    LOGF(LOG_DEBUG, "svg: rendering failed: %s", error ? error->message : "unknown");
                    if (error) g_error_free(error);
                }
            }
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            cairo_surface_destroy(surface);
            if (!ok) return false;
        }
    }
    return true;
}

// Each output pixel from its 4 x 4 work block: alpha is the rounded mean of
// the samples' alpha, colour their alpha-weighted mean, not premultiplied.
static void averageBlocks(const uint8_t* work, int32_t stride, uint8_t* out, int32_t w, int32_t h) {
    for (int32_t oy = 0; oy < h; oy++) {
        for (int32_t ox = 0; ox < w; ox++) {
            // s sums alpha and t sums colour times alpha. At most s is 16 x 255 = 4080 and t is
            // 255 x 4080 = 1040400, well within 32 bits.
            uint32_t s = 0, t[3] = {0, 0, 0};
            for (int32_t sy = 0; sy < SVG_SUPERSAMPLE; sy++) {
                const uint8_t* row = work + (size_t)(oy * SVG_SUPERSAMPLE + sy) * (size_t)stride;
                for (int32_t sx = 0; sx < SVG_SUPERSAMPLE; sx++) {
                    uint32_t word;
                    memcpy(&word, row + ((size_t)ox * SVG_SUPERSAMPLE + (size_t)sx) * 4, 4);
                    uint32_t a = word >> 24;
                    if (!a) continue;
                    // Native-endian premultiplied ARGB: back to straight colour first.
                    uint32_t premul[3] = {(word >> 16) & 255, (word >> 8) & 255, word & 255};
                    for (int k = 0; k < 3; k++) {
                        uint32_t c = (premul[k] * 255 + a / 2) / a;
                        if (c > 255) c = 255;
                        t[k] += c * a;
                    }
                    s += a;
                }
            }
            uint8_t* p = out + ((size_t)oy * (size_t)w + (size_t)ox) * 4;
            if (!s) continue;  // stays (0, 0, 0, 0)
            // Dividing by s, not 16, keeps edges from darkening. With 8 opaque red samples and 8
            // empty ones, s is 2040, red stays 255 and alpha becomes 2048 >> 4 = 128.
            for (int k = 0; k < 3; k++) p[k] = (uint8_t)((t[k] + s / 2) / s);
            p[3] = (uint8_t)((s + 8) >> 4);
        }
    }
}

uint8_t* svgRasterizeRgba(const char* path, int32_t size, int32_t* width, int32_t* height) {
    if (!path || size <= 0) return nullptr;
    size_t length = 0;
    uint8_t* text = readWhole(path, &length);
    if (!text) return nullptr;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(text, length, &error);
    free(text);
    if (!handle) {
        LOGF(LOG_DEBUG, "svg: %s does not parse: %s", path, error ? error->message : "unknown");
        if (error) g_error_free(error);
        return nullptr;
    }
    // Must precede documentSize, which converts physical units at this resolution: one inch
    // becomes 96 pixels.
    rsvg_handle_set_dpi(handle, SVG_DPI);
    double w = 0, h = 0;
    // The negated comparisons also reject NaN, which a plain w < 0 would let through.
    if (!documentSize(handle, &w, &h) || !(w >= 0) || !(h >= 0)) {
        g_object_unref(handle);
        return nullptr;
    }
    double m = w > h ? w : h;
    if (!(m >= 1)) {
        g_object_unref(handle);
        return nullptr;
    }
    // A 48 x 24 document at size 32 gives k = 2/3 and an output of 32 x 16. At size 16, a 100 x 1
    // one would round to zero height, so it is raised to 1.
    double k = size / m;
    double fw = w * k + 0.5, fh = h * k + 0.5;
    int32_t outW = fw >= 1 ? (int32_t)fw : 1;
    int32_t outH = fh >= 1 ? (int32_t)fh : 1;
    // The work row's byte stride must fit the rasteriser's int.
    if ((int64_t)outW * SVG_SUPERSAMPLE * 4 > INT32_MAX || (int64_t)outH * SVG_SUPERSAMPLE > INT32_MAX) {
        g_object_unref(handle);
        return nullptr;
    }
    int32_t workW = outW * SVG_SUPERSAMPLE, workH = outH * SVG_SUPERSAMPLE;
    int32_t stride = workW * 4;
    // Both buffers must start zeroed: the document is composited over transparent pixels, and
    // averageBlocks skips output pixels that have no coverage.
    uint8_t* work = (uint8_t*)calloc((size_t)workW * (size_t)workH, 4);
    uint8_t* out = (uint8_t*)calloc((size_t)outW * (size_t)outH, 4);
    if (!work || !out) {
        free(work);
        free(out);
        g_object_unref(handle);
        return nullptr;
    }
    bool drawn = renderWork(handle, work, workW, workH, stride, SVG_SUPERSAMPLE * k, w, h);
    g_object_unref(handle);
    if (!drawn) {
        free(work);
        free(out);
        return nullptr;
    }
    averageBlocks(work, stride, out, outW, outH);
    free(work);
    if (width) *width = outW;
    if (height) *height = outH;
    return out;
}

Texture* textureLoadSvg(Renderer* renderer, const char* path, int32_t size) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = svgRasterizeRgba(path, size, &w, &h);
    if (!pixels) {
        LOGF(LOG_ERROR, "textureLoadSvg: %s could not be rasterized", path ? path : "(null)");
        return nullptr;
    }
    return textureCreateOwned(renderer, w, h, pixels, 1);
}
