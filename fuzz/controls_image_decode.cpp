// The picture decoder on arbitrary bytes: a result is exactly the size it
// claims and within the pixel limit. Pictures that decode also go through
// the thumbnail maker at a small side taken from the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "controls/image.h"
#include "core/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    logSetLevel(LOG_FATAL);  // every refused picture logs an error
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = imageDecodeMemory(data, size, &w, &h);
    if (!pixels) return 0;
    if (w <= 0 || h <= 0 || (int64_t)w * h > IMAGE_DECODE_MAX_PIXELS) abort();
    // Touch the last byte: the buffer must hold every row.
    volatile uint8_t last = pixels[(size_t)w * (size_t)h * 4 - 1];
    (void)last;
    imageFree(pixels);
    // Both resampling paths: sides below and above the picture's own.
    int32_t side = 1 + data[size - 1] % 48;
    size_t thumbSize = 0;
    uint8_t* thumb = imageThumbnailWebp(data, size, side, &thumbSize, (float)(data[0] % 101));
    // What decoded once must make a thumbnail.
    if (!thumb || thumbSize == 0) abort();
    volatile uint8_t end = thumb[thumbSize - 1];
    (void)end;
    imageFree(thumb);
    return 0;
}
