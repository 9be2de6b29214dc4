/*
 * Decodes encoded pictures into RGBA blocks and turns those into square thumbnails or textures.
 * The thumbnail and texture paths both start in imageDecodeMemory, which picks libwebp or
 * stb_image by the leading bytes and refuses an oversized picture from its header alone. A
 * thumbnail is then cropped, resampled through alpha-weighted sums and encoded as WebP. The two
 * plain stb_image loaders bypass that route, with no size limit and no logging. Ownership ties the
 * functions together: libwebp's buffers are copied into malloc blocks so that imageFree can
 * release them, while imageLoadRgbaMemory has its own release function.
 */
#include "controls/image.h"

#include <cstdlib>
#include <cstring>

#include <cmath>

#include <stb/stb_image.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "core/log.h"
#include "gpu/renderer.h"

// Reads the header, checks the limit, decodes, then copies the result into a malloc block. Width
// and height are written only on success, and the failure paths log their cause, so the caller
// need not.
static uint8_t* decodeWebp(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes, length, &w, &h) || w <= 0 || h <= 0) {
        LOGF(LOG_ERROR, "image: the WebP header is damaged or the file is not a still WebP image");
        return nullptr;
    }
    // The product is taken in 64 bits so that it cannot wrap before the comparison. 2048 by 2048
    // is exactly 4194304 and passes; 2049 by 2048 is refused.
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
    // libwebp's buffer belongs to WebPFree, but callers release pixels with imageFree, which is
    // plain free. Hence the copy.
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

// The signatures P5 (grey) and P6 (colour) mark the PNM kinds with raw samples, the ones that need
// the padded copy.
static bool binaryPnm(const uint8_t* bytes, size_t length) {
    return length >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6');
}

uint8_t* imageDecodeMemory(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height) {
    // stb_image takes the length as an int, so anything above the largest int is refused before
    // the casts below.
    if (!bytes || length == 0 || length > 2147483647u) {
        LOGF(LOG_ERROR, "image: no data to decode");
        return nullptr;
    }
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    // The length test must come first: the second comparison reads bytes 8 to 11.
    if (length >= 12 && !memcmp(bytes, "RIFF", 4) && !memcmp(bytes + 8, "WEBP", 4)) {
        pixels = decodeWebp(bytes, length, &w, &h);
    } else {
        int iw = 0, ih = 0, channels = 0;
        // Reads only the header, so the pixel limit applies before stb_image allocates the
        // picture.
        if (!stbi_info_from_memory(bytes, (int)length, &iw, &ih, &channels)) {
            LOGF(LOG_ERROR, "image: the data is neither WebP, JPEG nor PNG: %s", stbi_failure_reason());
            return nullptr;
        }
        if (iw <= 0 || ih <= 0 || (int64_t)iw * ih > IMAGE_DECODE_MAX_PIXELS) {
            LOGF(LOG_ERROR, "image: %d by %d exceeds the limit of %d Mi pixels", iw, ih, 4);
            return nullptr;
        }
        // The packaged decoder reads a binary PNM's pixels past the end of
        // data that is shorter than its header says. Data plainly too short is
        // refused; the rest is decoded from a copy with the pixels' size of
        // zeros behind it, so that no read can leave the buffer.
        uint8_t* padded = nullptr;
        const uint8_t* source = bytes;
        if (binaryPnm(bytes, length)) {
            // Its 16-bit PNM path is wrong twice over: asked for four channels
            // it widens the samples as bytes and then reads twice that buffer,
            // and the samples are taken in the machine's byte order, not the
            // format's. Such pictures are refused rather than misread.
            if (stbi_is_16_bit_from_memory(bytes, (int)length)) {
                LOGF(LOG_ERROR, "image: decode failed: %s", "16-bit PNM samples are not supported");
                return nullptr;
            }
            // With 16-bit samples refused above, each sample is one byte. A 100 by 100 colour
            // picture needs 30000 bytes, and data shorter than that in total cannot hold it.
            uint64_t need = (uint64_t)iw * (uint64_t)ih * (uint64_t)(channels > 0 ? channels : 1);
            if ((uint64_t)length < need) {
                LOGF(LOG_ERROR, "image: the picture data ends before its %d by %d pixels", iw, ih);
                return nullptr;
            }
            padded = (uint8_t*)calloc(1, length + need);
            if (!padded) {
                LOGF(LOG_ERROR, "image: out of memory");
                return nullptr;
            }
            memcpy(padded, bytes, length);
            source = padded;
        }
        int dw = 0, dh = 0;
        // The true length is passed, not the padded one, so the zeros only catch reads past the
        // end. The final 4 forces RGBA whatever the source's channel count.
        pixels = stbi_load_from_memory(source, (int)length, &dw, &dh, &channels, 4);
        // The decoded pixels are a block of their own, so the copy can go on success and failure
        // alike. For other formats padded is null and this does nothing.
        free(padded);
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
    // Either output pointer may be null, and both stay untouched on failure.
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

// Both decoders allocate from the system heap.
void imageFree(void* pixels) { free(pixels); }

// stb_image has no WebP decoder, so a WebP file gives null here. Failures are silent and leave the
// outputs as they were.
uint8_t* imageLoadRgba(const char* path, int32_t* width, int32_t* height, int32_t* channels) {
    if (!path) return nullptr;
    int w = 0, h = 0, c = 0;
    uint8_t* pixels = stbi_load(path, &w, &h, &c, 4);
    if (!pixels) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    // The file's own count, for example 3 for an opaque colour PNG, although the pixels always
    // have four channels.
    if (channels) *channels = c;
    return pixels;
}

uint8_t* imageLoadRgbaMemory(const uint8_t* bytes, int32_t length, int32_t* width, int32_t* height,
                             int32_t* channels) {
    if (!bytes || length <= 0) return nullptr;
    int w = 0, h = 0, c = 0;
    uint8_t* pixels = stbi_load_from_memory(bytes, length, &w, &h, &c, 4);
    if (!pixels) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    if (channels) *channels = c;
    return pixels;
}

// Counterpart of imageLoadRgbaMemory, going through stb_image's own release function.
void imageFreeMemory(void* pixels) { stbi_image_free(pixels); }

// Sums of one thumbnail pixel: alpha-weighted colour and the weight.
struct ThumbSum {
    double a;
    double c[3];
};

// Weighting colour by alpha keeps hidden colours from bleeding in. Opaque red and fully
// transparent green at weight 0.5 each give an alpha sum of 127.5 and colour sums of 127.5 * 255,
// 0, 0, which thumbStore turns into pure red with alpha 128.
static void thumbAdd(ThumbSum* sum, const uint8_t* p, double weight) {
    double wa = weight * p[3];
    sum->a += wa;
    for (int k = 0; k < 3; k++) sum->c[k] += wa * p[k];
}

// Dividing by the alpha sum undoes the weighting of thumbAdd. This needs weights that total 1, or
// else the alpha would come out scaled. Adding 0.5 before truncating rounds to nearest.
static void thumbStore(const ThumbSum* sum, uint8_t* out) {
    // Also avoids dividing zero by zero. The output must already be zeroed, which
    // imageThumbnailWebp ensures with calloc.
    if (!(sum->a > 0)) return;  // stays (0, 0, 0, 0)
    for (int k = 0; k < 3; k++) out[k] = (uint8_t)fmin(255.0, trunc(sum->c[k] / sum->a + 0.5));
    out[3] = (uint8_t)fmin(255.0, trunc(sum->a + 0.5));
}

// Bilinear sample position along one axis for thumbnail index k.
static void thumbAxis(double s, int32_t k, int32_t m, int32_t* p0, int32_t* p1, double* f) {
    // Aligns pixel centres rather than corners. For 2 source pixels into 4, s is 0.5 and the
    // positions are -0.25, 0.25, 0.75 and 1.25; the first is raised to 0. At the last one both
    // neighbours are pixel 1, so its weights still total 1.
    double c = fmax(0.0, s * (k + 0.5) - 0.5);
    int32_t p = (int32_t)c;
    if (p > m - 1) p = m - 1;
    *p0 = p;
    *p1 = p + 1 < m ? p + 1 : p;
    *f = c - p;
}

// The centre m x m square of src (w wide) at (x0, y0) into n x n pixels.
static void thumbResample(const uint8_t* src, int32_t w, int32_t x0, int32_t y0, int32_t m, uint8_t* out,
                          int32_t n) {
    // Source pixels per thumbnail pixel: 1 or less means enlarging or equal size, more means
    // shrinking.
    double s = (double)m / n;
    // Rows step by the full picture width w, not by the square's side m.
    auto at = [&](int32_t x, int32_t y) { return src + ((size_t)(y0 + y) * (size_t)w + (size_t)(x0 + x)) * 4; };
    for (int32_t j = 0; j < n; j++) {
        for (int32_t i = 0; i < n; i++) {
            ThumbSum sum = {};
            if (s <= 1) {
                int32_t px0, px1, py0, py1;
                double fx, fy;
                thumbAxis(s, i, m, &px0, &px1, &fx);
                thumbAxis(s, j, m, &py0, &py1, &fy);
                thumbAdd(&sum, at(px0, py0), (1 - fx) * (1 - fy));
                thumbAdd(&sum, at(px1, py0), fx * (1 - fy));
                thumbAdd(&sum, at(px0, py1), (1 - fx) * fy);
                thumbAdd(&sum, at(px1, py1), fx * fy);
            } else {
                // The source area covered by this output pixel. With m 3 and n 2, s is 1.5: the
                // first column spans 0 to 1.5, taking pixel 0 whole and half of pixel 1.
                double xs = s * i, xe = s * (i + 1), ys = s * j, ye = s * (j + 1);
                int32_t xa = (int32_t)xs, xb = (int32_t)xe, ya = (int32_t)ys, yb = (int32_t)ye;
                // The last span ends at m itself, so the y < m test keeps the loop inside the
                // square.
                for (int32_t y = ya; y <= yb && y < m; y++) {
                    double oy = fmin(y + 1.0, ye) - fmax((double)y, ys);
                    // The overlap is zero when a span ends exactly on a pixel edge, and that row
                    // adds nothing.
                    if (oy <= 0) continue;
                    for (int32_t x = xa; x <= xb && x < m; x++) {
                        double ox = fmin(x + 1.0, xe) - fmax((double)x, xs);
                        if (ox > 0) thumbAdd(&sum, at(x, y), ox * oy);
                    }
                }
                // The overlaps total s * s, so this brings the weights back to a total of 1 as
                // thumbStore expects.
                double area = s * s;
                sum.a /= area;
                for (int k = 0; k < 3; k++) sum.c[k] /= area;
            }
            thumbStore(&sum, out + ((size_t)j * (size_t)n + (size_t)i) * 4);
        }
    }
}

// The n x n RGBA picture as WebP in a new block; null on failure (logged).
static uint8_t* thumbEncode(const uint8_t* rgba, int32_t n, float quality, size_t* outSize) {
    WebPConfig config;
    WebPPicture picture;
    // Both calls fail when the library's ABI version differs from the headers. The early returns
    // here and below come before anything is allocated, so they need no cleanup.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f) || !WebPPictureInit(&picture)) {
        LOGF(LOG_ERROR, "image: the linked libwebp does not match its headers");
        return nullptr;
    }
    config.quality = quality > 0 ? quality : IMAGE_THUMBNAIL_QUALITY_DEFAULT;
    config.method = 4;
    // Catches a caller's quality above 100, which libwebp does not accept.
    if (!WebPValidateConfig(&config)) {
        LOGF(LOG_ERROR, "image: WebP quality %.1f is invalid", (double)config.quality);
        return nullptr;
    }
    picture.width = n;
    picture.height = n;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    uint8_t* result = nullptr;
    if (!WebPPictureImportRGBA(&picture, rgba, n * 4)) {
        LOGF(LOG_ERROR, "image: WebP picture import failed with code %d", (int)picture.error_code);
    } else if (!WebPEncode(&config, &picture)) {
        LOGF(LOG_ERROR, "image: WebP encode failed with code %d", (int)picture.error_code);
    } else {
        // The encoded bytes sit in the writer's own memory, which is cleared below. The caller
        // gets a malloc block that imageFree can release.
        result = (uint8_t*)malloc(writer.size ? writer.size : 1);
        if (!result) {
            LOGF(LOG_ERROR, "image: out of memory for %zu bytes of WebP", writer.size);
        } else {
            memcpy(result, writer.mem, writer.size);
            *outSize = writer.size;
        }
    }
    // Reached on success and on every failure after the import was tried, so picture and writer
    // are always released together.
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return result;
}

// The output size is zeroed first and set only by thumbEncode on success, so it stays 0 on each
// failure past the null check. The side is checked before the costlier decode.
uint8_t* imageThumbnailWebp(const uint8_t* bytes, size_t length, int32_t side, size_t* outSize, float quality) {
    if (!outSize) return nullptr;
    *outSize = 0;
    if (side < 1 || side > IMAGE_THUMBNAIL_SIDE_MAX) {
        LOGF(LOG_ERROR, "image: thumbnail side %d is outside 1 to 4096", side);
        return nullptr;
    }
    int32_t w = 0, h = 0;
    uint8_t* pixels = imageDecodeMemory(bytes, length, &w, &h);
    if (!pixels) return nullptr;
    uint8_t* thumb = (uint8_t*)calloc((size_t)side * (size_t)side, 4);
    if (!thumb) {
        LOGF(LOG_ERROR, "image: out of memory for a %d by %d thumbnail", side, side);
        imageFree(pixels);
        return nullptr;
    }
    // The shorter side gives the square. A 640 by 480 picture has m 480 and starts at x 80, y 0.
    int32_t m = w < h ? w : h;
    thumbResample(pixels, w, (w - m) / 2, (h - m) / 2, m, thumb, side);
    // The source is no longer needed, and releasing it now keeps it from adding to the encoder's
    // memory use.
    imageFree(pixels);
    uint8_t* webp = thumbEncode(thumb, side, quality, outSize);
    free(thumb);
    return webp;
}

Texture* textureLoadWebp(Renderer* renderer, const uint8_t* bytes, size_t length) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = imageDecodeMemory(bytes, length, &w, &h);
    // imageDecodeMemory has already logged the reason.
    if (!pixels) return nullptr;
    Texture* texture = textureCreateOwned(renderer, w, h, pixels, 1);
    if (!texture) LOGF(LOG_ERROR, "image: a %d by %d texture could not be created", w, h);
    return texture;
}
