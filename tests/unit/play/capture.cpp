// The capture's picture scaling: the box filter with its shortcuts (whole
// rows copied, one source pixel per output pixel) gives exactly what the
// plain average of every box gives, for every kind of size on random
// pictures, and writes nothing outside its rectangle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "play/capture.h"

namespace {

// Every output pixel the average of its box, each box found anew.
void plainBoxFilter(const uint8_t* source, int w, int h, uint8_t* frame, int left, int top, int fw, int fh) {
    for (int y = 0; y < fh; y++) {
        int sy0 = (int)((long long)y * h / fh), sy1 = (int)((long long)(y + 1) * h / fh);
        if (sy1 <= sy0) sy1 = sy0 + 1;
        if (sy1 > h) sy1 = h;
        uint8_t* dst = frame + ((size_t)(top + y) * PLAY_FRAME_WIDTH + left) * 4;
        for (int x = 0; x < fw; x++, dst += 4) {
            int sx0 = (int)((long long)x * w / fw), sx1 = (int)((long long)(x + 1) * w / fw);
            if (sx1 <= sx0) sx1 = sx0 + 1;
            if (sx1 > w) sx1 = w;
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int sy = sy0; sy < sy1; sy++)
                for (int sx = sx0; sx < sx1; sx++) {
                    const uint8_t* p = source + ((size_t)sy * w + sx) * 4;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    n++;
                }
            dst[0] = (uint8_t)(r / n);
            dst[1] = (uint8_t)(g / n);
            dst[2] = (uint8_t)(b / n);
            dst[3] = 255;
        }
    }
}

TEST(PlayBoxFilter, SameAsThePlainAverageOnRandomPictures) {
    struct Case {
        int w, h, fw, fh;
    } cases[] = {
        {640, 480, 640, 480},   // a Windows program at its own size
        {320, 200, 640, 400},   // the packaged emulator's window, twice
        {320, 200, 720, 450},   // enlarged by a fraction
        {1024, 768, 640, 480},  // a full screen, shrunk
        {800, 600, 640, 480},
        {300, 200, 205, 480},   // boxes wider than a pixel across, one pixel high...
        {200, 700, 720, 300},   // ...and the other way round
        {1, 1, 720, 480},
        {720, 480, 1, 1},
        {7, 5, 13, 11},
    };
    std::mt19937 random(34);
    for (const Case& c : cases) {
        std::vector<uint8_t> source((size_t)c.w * c.h * 4);
        for (uint8_t& b : source) b = (uint8_t)random();
        // Runs of equal rows as well, which the shortcut copies.
        for (int y = 1; y < c.h; y += 3)
            memcpy(&source[(size_t)y * c.w * 4], &source[(size_t)(y - 1) * c.w * 4], (size_t)c.w * 4);
        const int left = (PLAY_FRAME_WIDTH - c.fw) / 2, top = (PLAY_FRAME_HEIGHT - c.fh) / 2;
        std::vector<uint8_t> ours(PLAY_FRAME_BYTES, 0x5A), plain(PLAY_FRAME_BYTES, 0x5A);
        playBoxFilter(source.data(), c.w, c.h, ours.data(), left, top, c.fw, c.fh);
        plainBoxFilter(source.data(), c.w, c.h, plain.data(), left, top, c.fw, c.fh);
        // The whole frame: the pattern around the rectangle stays in both.
        size_t first = 0;
        while (first < ours.size() && ours[first] == plain[first]) first++;
        EXPECT_EQ(first, ours.size()) << c.w << "x" << c.h << " into " << c.fw << "x" << c.fh
                                      << ": first difference at byte " << first;
    }
}

}  // namespace
