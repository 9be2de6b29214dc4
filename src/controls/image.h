#pragma once
// Picture files and encoded bytes into 8-bit RGBA pixel buffers (rows top to
// bottom, no padding, colour not premultiplied), square WebP thumbnails, and
// textures straight from encoded bytes. Keeps no state: everything but the
// texture makers is safe on any thread at once.
#include <cstddef>
#include <cstdint>

struct Renderer;
struct Texture;

// Larger pictures are refused before any pixel memory is taken.
constexpr int64_t IMAGE_DECODE_MAX_PIXELS = 4194304;  // 4 Mi pixels
// Thumbnails are squares of 1 to this many pixels a side (64 MiB of RGBA).
constexpr int32_t IMAGE_THUMBNAIL_SIDE_MAX = 4096;
constexpr float IMAGE_THUMBNAIL_QUALITY_DEFAULT = 80.0f;

// WebP ("RIFF" at 0, "WEBP" at 8) or any stb_image format, as RGBA rows top
// to bottom; null on failure (logged). Free the result with imageFree.
uint8_t* imageDecodeMemory(const uint8_t* bytes, size_t length, int32_t* width, int32_t* height);
// Releases pixels of imageDecodeMemory, imageLoadRgba, svgRasterizeRgba and
// imageThumbnailWebp; null allowed.
void imageFree(void* pixels);

// Any stb_image format from a file or from memory, always as RGBA; channels
// gets the file's own channel count. Null when the data cannot be read or
// decoded. No size limit: for the program's own files, not for downloads.
uint8_t* imageLoadRgba(const char* path, int32_t* width, int32_t* height, int32_t* channels);
uint8_t* imageLoadRgbaMemory(const uint8_t* bytes, int32_t length, int32_t* width, int32_t* height,
                             int32_t* channels);
// Releases pixels of imageLoadRgbaMemory; null allowed.
void imageFreeMemory(void* pixels);

// A side x side WebP of the centre square of the decoded picture, resampled
// with alpha weighting (bilinear when enlarging, area average when
// shrinking). Quality 0 or less means IMAGE_THUMBNAIL_QUALITY_DEFAULT.
// The bytes go to imageFree; null (and *outSize 0) on failure, logged.
uint8_t* imageThumbnailWebp(const uint8_t* bytes, size_t length, int32_t side, size_t* outSize, float quality);

// imageDecodeMemory into a linearly filtered texture; main thread only.
Texture* textureLoadWebp(Renderer* renderer, const uint8_t* bytes, size_t length);
