#pragma once
// A backend's read-back frame beside the processor's picture of the same
// draw calls: the per-pixel comparison, the tolerance both GPU backends are
// held to and the texture pixels their comparison scenes draw with.
#include <cstdint>

// Pixels may differ by this much per channel: 8-bit texture filtering and
// float rounding differ between the two paths.
constexpr int32_t READBACK_CHANNEL_LIMIT = 3;
// Share of pixels allowed beyond it (0.2 %, 38 of 19,200 at 160x120):
// triangle edge centres that the two rasterisers assign differently.
constexpr double READBACK_EDGE_SHARE = 0.002;

struct PixelDiff {
    int32_t maxDiff;    // largest channel difference of any pixel
    int64_t overLimit;  // pixels with a channel differing by more than the limit
    int64_t pixels;
};

// GPU bytes are RGBA rows bottom first; processor words are 0xAARRGGBB rows
// top first. Only colour is compared.
PixelDiff comparePictures(const uint8_t* gpu, const uint32_t* soft, int32_t w, int32_t h, int32_t limit);

// The two comparison textures: a 4x4 pattern (made linear) and a 2x2 one
// (made nearest), RGBA.
void readbackTexturePixels(uint8_t pattern[4 * 4 * 4], uint8_t small[2 * 2 * 4]);

// Expects no more than share of the pixels beyond READBACK_CHANNEL_LIMIT, and
// the processor's picture to hold more than its first pixel's colour (a scene
// that drew nothing compares equal and proves nothing). name labels failures.
void expectReadbackMatches(const char* name, const uint8_t* gpu, const uint32_t* soft, int32_t w, int32_t h,
                           double share);
