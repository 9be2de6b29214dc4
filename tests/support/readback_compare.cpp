/*
 * Compares a GPU frame with the software picture of the same scene by each pixel's worst colour
 * channel, and fails the running test when too many pixels are off or the software picture is one
 * flat colour. It also fills the textures for such scenes.
 */
#include "readback_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

PixelDiff comparePictures(const uint8_t* gpu, const uint32_t* soft, int32_t w, int32_t h, int32_t limit) {
    PixelDiff d{0, 0, (int64_t)w * h};
    for (int32_t y = 0; y < h; y++) {
        // GPU rows run bottom up, so row y of the software picture meets GPU row h - 1 - y.
        const uint8_t* row = gpu + (size_t)(h - 1 - y) * w * 4;
        for (int32_t x = 0; x < w; x++) {
            uint32_t s = soft[(size_t)y * w + x];
            int sc[3] = {(int)((s >> 16) & 255), (int)((s >> 8) & 255), (int)(s & 255)};
            int worst = 0;
            for (int c = 0; c < 3; c++) worst = std::max(worst, std::abs((int)row[x * 4 + c] - sc[c]));
            d.maxDiff = std::max(d.maxDiff, worst);
            if (worst > limit) d.overLimit++;
        }
    }
    return d;
}

void readbackTexturePixels(uint8_t pattern[4 * 4 * 4], uint8_t small[2 * 2 * 4]) {
    // Texel 4, for example, becomes 64, 207, 120, 128; the first texel of each row is the
    // half-transparent one.
    for (int i = 0; i < 16; i++) {
        pattern[i * 4 + 0] = (uint8_t)(i * 16);
        pattern[i * 4 + 1] = (uint8_t)(255 - i * 12);
        pattern[i * 4 + 2] = (uint8_t)((i % 3) * 120);
        pattern[i * 4 + 3] = (uint8_t)(i % 4 == 0 ? 128 : 255);
    }
    const uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    memcpy(small, pixels, sizeof pixels);
}

void expectReadbackMatches(const char* name, const uint8_t* gpu, const uint32_t* soft, int32_t w, int32_t h,
                           double share) {
    PixelDiff d = comparePictures(gpu, soft, w, h, READBACK_CHANNEL_LIMIT);
    EXPECT_LE((double)d.overLimit, share * (double)d.pixels)
        << name << ": " << d.overLimit << " pixels beyond " << READBACK_CHANNEL_LIMIT << ", worst " << d.maxDiff;
    int64_t notClear = 0;
    // An empty picture leaves the count at 0 and so fails too.
    for (int64_t i = 0; i < (int64_t)w * h; i++) notClear += soft[i] != soft[0];
    EXPECT_GT(notClear, 0) << name;
}
