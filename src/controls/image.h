#pragma once
// Decoding of pictures held in memory into 8-bit RGBA pixel buffers.
// Keeps no state: safe on any thread at once.
#include <cstddef>
#include <cstdint>

// Larger pictures are refused before any pixel memory is taken.
constexpr int64_t IMAGE_DECODE_MAX_PIXELS = 4194304;  // 4 Mi pixels

// WebP ("RIFF" at 0, "WEBP" at 8) or any stb_image format, as RGBA rows top
// to bottom; null on failure (logged). Free the result with imageFree.
uint8_t* imageDecodeMemory(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height);
// Releases decoded pixels; null allowed.
void imageFree(void* pixels);
