#pragma once
// PNG output of 8-bit grey, grey-alpha, RGB and RGBA pixels without a
// compression library: the image data goes into stored deflate blocks, so
// a file is about as large as its raw pixels. Callable from any thread;
// returned blocks belong to the caller (free()).
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t PNG_SIGNATURE_BYTES = 8;
constexpr size_t PNG_BUFFER_START = 4096;
constexpr size_t PNG_STORED_BLOCK_MAX = 65535;
constexpr size_t PNG_PHYS_CHUNK_BYTES = 21;

// Growable output of the in-memory encoder; capacity doubles on demand.
struct PngBuffer {
    uint8_t* data;
    size_t length;
    size_t capacity;
};

// Packed rows (width x channels bytes each). 1 written, 0 otherwise.
int pngWrite(const char* path, int width, int height, int channels, const void* pixels);
// Rows stride bytes apart; a stride of 0 or less means packed.
int pngWriteFile(const char* path, int width, int height, int channels, const void* pixels, int stride);

// The whole PNG in a new block and its size, or null.
uint8_t* pngEncodeMemory(const void* pixels, int stride, int width, int height, int channels, size_t* outSize);
uint8_t* pngEncode(const void* pixels, int width, int height, int channels, size_t* outSize);
uint8_t* pngEncodeStride(const void* pixels, int stride, int width, int height, int channels, size_t* outSize);
uint8_t* pngEncodeChecked(int width, int height, int channels, const void* pixels, size_t* outSize);
uint8_t* pngEncodeStrideChecked(int width, int height, int stride, int channels, const void* pixels, size_t* outSize);

// With a physical resolution chunk (pixels per metre from dots per inch).
bool pngWriteDpi(const char* path, int width, int height, int channels, const void* pixels, double dpi);
uint8_t* pngEncodeDpi(int width, int height, int channels, const void* pixels, double dpi, size_t* outSize);
// A new block with a pHYs chunk before the first IDAT; a plain copy when
// there is no IDAT, the block is 32 bytes or less or dpi is not above 0.
uint8_t* pngInsertPhys(const uint8_t* png, size_t length, double dpi, size_t* outLength);

// A zlib stream of stored blocks around the bytes; null when out of memory.
uint8_t* zlibStore(const void* data, size_t length, size_t* outLength);
// One chunk: length, type, data, CRC-32 of type and data.
// pngChunkWrite returns 1 when every byte reached the file, 0 otherwise.
int pngChunkWrite(FILE* file, const char type[4], const void* data, size_t length);
int pngChunkAppend(PngBuffer* buffer, const char type[4], const void* data, size_t length);
