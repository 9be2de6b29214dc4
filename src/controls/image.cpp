#include "controls/image.h"

#include <cstdlib>
#include <cstring>

#include <stb/stb_image.h>
#include <webp/decode.h>

#include "core/log.h"

static uint8_t* decodeWebp(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes, length, &w, &h) || w <= 0 || h <= 0) {
        LOGF(LOG_ERROR, "image: the WebP header is damaged or the file is not a still WebP image");
        return nullptr;
    }
    if ((int64_t)w * h > IMAGE_DECODE_MAX_PIXELS) {
        LOGF(LOG_ERROR, "image: WebP of %d by %d exceeds the limit of %d Mi pixels", w, h, 4);
        return nullptr;
    }
    int dw = 0, dh = 0;
    uint8_t* decoded = WebPDecodeRGBA(bytes, length, &dw, &dh);
    if (!decoded || dw != w || dh != h) {
        if (decoded) WebPFree(decoded);
        LOGF(LOG_ERROR, "image: WebP decode failed for a %d by %d image", w, h);
        return nullptr;
    }
    size_t size = (size_t)w * (size_t)h * 4;
    uint8_t* pixels = (uint8_t*)malloc(size);
    if (!pixels) {
        WebPFree(decoded);
        LOGF(LOG_ERROR, "image: out of memory for %d by %d pixels", w, h);
        return nullptr;
    }
    memcpy(pixels, decoded, size);
    WebPFree(decoded);
    *width = w;
    *height = h;
    return pixels;
}

uint8_t* imageDecodeMemory(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height) {
    if (!bytes || length == 0 || length > 2147483647u) {
        LOGF(LOG_ERROR, "image: no data to decode");
        return nullptr;
    }
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    if (length >= 12 && !memcmp(bytes, "RIFF", 4) && !memcmp(bytes + 8, "WEBP", 4)) {
        pixels = decodeWebp(bytes, length, &w, &h);
    } else {
        int iw = 0, ih = 0, channels = 0;
        if (!stbi_info_from_memory(bytes, (int)length, &iw, &ih, &channels)) {
            LOGF(LOG_ERROR, "image: the data is neither WebP, JPEG nor PNG: %s", stbi_failure_reason());
            return nullptr;
        }
        if (iw <= 0 || ih <= 0 || (int64_t)iw * ih > IMAGE_DECODE_MAX_PIXELS) {
            LOGF(LOG_ERROR, "image: %d by %d exceeds the limit of %d Mi pixels", iw, ih, 4);
            return nullptr;
        }
        int dw = 0, dh = 0;
        pixels = stbi_load_from_memory(bytes, (int)length, &dw, &dh, &channels, 4);
        if (!pixels) {
            LOGF(LOG_ERROR, "image: decode failed: %s", stbi_failure_reason());
            return nullptr;
        }
        // The header read and the full decode must agree, or the buffer is
        // not the size the caller will take it for.
        if (dw != iw || dh != ih) {
            stbi_image_free(pixels);
            LOGF(LOG_ERROR, "image: decode failed: %s", "size changed while decoding");
            return nullptr;
        }
        w = dw;
        h = dh;
    }
    if (!pixels) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

// Both decoders allocate from the system heap.
void imageFree(void* pixels) { free(pixels); }
