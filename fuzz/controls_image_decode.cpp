// The picture decoder on arbitrary bytes: a result is exactly the size it
// claims and within the pixel limit.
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
    if (pixels) {
        if (w <= 0 || h <= 0 || (int64_t)w * h > IMAGE_DECODE_MAX_PIXELS) abort();
        // Touch the last byte: the buffer must hold every row.
        volatile uint8_t last = pixels[(size_t)w * (size_t)h * 4 - 1];
        (void)last;
        imageFree(pixels);
    }
    return 0;
}
