// Texture cache files on arbitrary bytes (a user can damage them): a file
// that passes is exactly the pixels it names, and encodes back to pixels
// that parse the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "images/workers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = imageTextureParse(data, size, &w, &h);
    if (!pixels) return 0;
    if (w < 1 || w > IMAGE_TEXTURE_SIDE_MAX || h < 1 || h > IMAGE_TEXTURE_SIDE_MAX) abort();
    size_t length = 0;
    uint8_t* file = imageTextureEncode(pixels, w, h, &length);
    if (!file) abort();
    int32_t w2 = 0, h2 = 0;
    uint8_t* again = imageTextureParse(file, length, &w2, &h2);
    if (!again || w2 != w || h2 != h || memcmp(again, pixels, (size_t)w * (size_t)h * 4) != 0) abort();
    free(again);
    free(file);
    free(pixels);
    return 0;
}
