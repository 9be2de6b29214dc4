/*
 * Turns rows of 8-bit pixels into a PNG, in a file or in memory, without compressing them. The
 * rows get their filter bytes, are wrapped as a zlib stream of stored blocks, and go out as one
 * IDAT chunk between IHDR and IEND. The file path writes chunks straight to a FILE, while the
 * memory path appends them to a growing buffer. The resolution variants encode a plain picture
 * first and then copy it with a pHYs chunk inserted. Failures give 0, false or null, and a
 * returned buffer comes from malloc and belongs to the caller.
 */
#include "controls/png_write.h"

#include <cstdlib>
#include <cstring>

#include "core/crc32.h"

static const uint8_t kPngSignature[PNG_SIGNATURE_BYTES] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
static const uint32_t kAdlerModulus = 65521;
// Adler sums stay below 2^32 for this many bytes between reductions.
static const size_t kAdlerRun = 5552;

// PNG numbers and the zlib checksum are stored high byte first, whatever the machine's own order.
static void putBig32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static uint32_t adler32(const uint8_t* p, size_t n) {
    // Starting at 1 makes the sum of empty input 1. A single byte 97 gives a = 98 and b = 98, so
    // 0x00620062.
    uint32_t a = 1, b = 0;
    while (n > 0) {
        size_t run = n < kAdlerRun ? n : kAdlerRun;
        n -= run;
        for (size_t i = 0; i < run; i++) {
            a += p[i];
            b += a;
        }
        p += run;
        a %= kAdlerModulus;
        b %= kAdlerModulus;
    }
    return (b << 16) | a;
}

static bool argumentsValid(int width, int height, int channels, const void* pixels) {
    return pixels && channels >= 1 && channels <= 4 && width > 0 && height > 0;
}

// PNG colour type by channel count: grey, grey with alpha, RGB, RGBA. Entry 0 only fills the slot,
// as argumentsValid refuses 0 channels.
static const uint8_t kColourTypes[5] = {0, 0, 4, 2, 6};

static void headerMake(uint8_t ihdr[13], int width, int height, int channels) {
    putBig32(ihdr, (uint32_t)width);
    putBig32(ihdr + 4, (uint32_t)height);
    // Eight bits per channel; the three zeros below are the standard compression and filter
    // methods and no interlacing.
    ihdr[8] = 8;
    ihdr[9] = kColourTypes[channels];
    ihdr[10] = 0;
    ihdr[11] = 0;
    ihdr[12] = 0;
}

uint8_t* zlibStore(const void* data, size_t length, size_t* outLength) {
    if (outLength) *outLength = 0;
    if (!data && length > 0) return nullptr;
    size_t blocks = length / PNG_STORED_BLOCK_MAX;
    // Checked before the sum below, which could otherwise wrap and allocate too little.
    if (length > SIZE_MAX - 11 - blocks * 5) return nullptr;
    // The 11 covers 2 header bytes, 4 checksum bytes and 5 for the last block's header. 100 bytes
    // take exactly 111; a length that fills its blocks exactly leaves 5 spare.
    size_t capacity = length + blocks * 5 + 11;
    uint8_t* out = (uint8_t*)malloc(capacity);
    if (!out) return nullptr;
    const uint8_t* src = (const uint8_t*)data;
    size_t at = 0;
    // The zlib header. Read as one 16-bit number the two bytes must be a multiple of 31, and
    // 0x7801 is 31 * 991.
    out[at++] = 0x78;
    out[at++] = 0x01;
    size_t left = length;
    // Runs at least once, so empty input still gets the final block that a valid stream needs.
    do {
        size_t n = left < PNG_STORED_BLOCK_MAX ? left : PNG_STORED_BLOCK_MAX;
        left -= n;
        // Bit 0 marks the last block; the zero bits above it mean stored, not compressed.
        out[at++] = left == 0 ? 1 : 0;
        // Deflate wants the length low byte first, followed by its complement, unlike the
        // big-endian numbers around it. The block limit must therefore fit in 16 bits.
        out[at++] = (uint8_t)n;
        out[at++] = (uint8_t)(n >> 8);
        out[at++] = (uint8_t)~n;
        out[at++] = (uint8_t)(~n >> 8);
        if (n) memcpy(out + at, src, n);
        at += n;
        src += n;
    } while (left > 0);
    putBig32(out + at, adler32((const uint8_t*)data, length));
    at += 4;
    *outLength = at;
    return out;
}

static uint32_t chunkCrc(const char type[4], const void* data, size_t length) {
    // The checksum covers the type and the data but not the length field.
    uint32_t crc = crc32Update(0, type, 4);
    return length ? crc32Update(crc, data, length) : crc;
}

int pngChunkWrite(FILE* file, const char type[4], const void* data, size_t length) {
    // PNG limits a chunk's length to 31 bits.
    if (!file || length > 0x7FFFFFFFu) return 0;
    uint8_t head[8], tail[4];
    putBig32(head, (uint32_t)length);
    memcpy(head + 4, type, 4);
    putBig32(tail, chunkCrc(type, data, length));
    if (fwrite(head, 1, 8, file) != 8) return 0;
    if (length && fwrite(data, 1, length, file) != length) return 0;
    return fwrite(tail, 1, 4, file) == 4;
}

// Makes room for more bytes by doubling, without changing the length. PNG_BUFFER_START must not be
// zero, or the doubling would never end.
static bool bufferReserve(PngBuffer* buffer, size_t more) {
    if (more > SIZE_MAX - buffer->length) return false;
    size_t need = buffer->length + more;
    if (need <= buffer->capacity) return true;
    size_t capacity = buffer->capacity ? buffer->capacity : PNG_BUFFER_START;
    while (capacity < need) {
        if (capacity > SIZE_MAX / 2) return false;
        capacity *= 2;
    }
    // Kept in a separate pointer because a failed realloc leaves the old block alive; the buffer
    // still owns it and its owner must free it.
    uint8_t* grown = (uint8_t*)realloc(buffer->data, capacity);
    if (!grown) return false;
    buffer->data = grown;
    buffer->capacity = capacity;
    return true;
}

int pngChunkAppend(PngBuffer* buffer, const char type[4], const void* data, size_t length) {
    // The 12 extra bytes are length, type and checksum at 4 each. Space is reserved before
    // anything is written, so a failure leaves the buffer's contents unchanged.
    if (!buffer || length > 0x7FFFFFFFu || !bufferReserve(buffer, length + 12)) return 0;
    uint8_t* p = buffer->data + buffer->length;
    putBig32(p, (uint32_t)length);
    memcpy(p + 4, type, 4);
    if (length) memcpy(p + 8, data, length);
    putBig32(p + 8 + length, chunkCrc(type, data, length));
    buffer->length += length + 12;
    return 1;
}

// The filtered image data (a 0 byte before each row) wrapped in zlib.
static uint8_t* imageStream(const void* pixels, int stride, int width, int height, int channels,
                            size_t* streamLength) {
    size_t rowBytes = (size_t)width * (size_t)channels;
    // Zero or negative means tightly packed rows. A row too long for an int becomes 0 here and is
    // refused on the next line, as is a stride shorter than a row.
    if (stride <= 0) stride = (int)(rowBytes > (size_t)0x7FFFFFFF ? 0 : rowBytes);
    if (stride <= 0 || (size_t)stride < rowBytes) return nullptr;
    if (rowBytes + 1 > SIZE_MAX / (size_t)height) return nullptr;
    size_t total = (rowBytes + 1) * (size_t)height;
    uint8_t* raw = (uint8_t*)malloc(total);
    if (!raw) return nullptr;
    const uint8_t* src = (const uint8_t*)pixels;
    uint8_t* dst = raw;
    for (int y = 0; y < height; y++) {
        *dst++ = 0;
        // Only the pixels are copied and the padding is stepped over: 5 RGB pixels with stride 16
        // copy 15 bytes and move on 16.
        memcpy(dst, src, rowBytes);
        dst += rowBytes;
        src += stride;
    }
    uint8_t* stream = zlibStore(raw, total, streamLength);
    free(raw);
    return stream;
}

int pngWriteFile(const char* path, int width, int height, int channels, const void* pixels, int stride) {
    if (!path || !argumentsValid(width, height, channels, pixels)) return 0;
    size_t streamLength = 0;
    uint8_t* stream = imageStream(pixels, stride, width, height, channels, &streamLength);
    if (!stream) return 0;
    // Opened only once the stream exists, so bad arguments or a lack of memory do not wipe an
    // existing file.
    FILE* file = fopen(path, "wb");
    if (!file) {
        free(stream);
        return 0;
    }
    uint8_t ihdr[13];
    headerMake(ihdr, width, height, channels);
    // A full disk must not pass for a saved picture.
    bool ok = fwrite(kPngSignature, 1, sizeof kPngSignature, file) == sizeof kPngSignature;
    ok = ok && pngChunkWrite(file, "IHDR", ihdr, sizeof ihdr);
    ok = ok && pngChunkWrite(file, "IDAT", stream, streamLength);
    ok = ok && pngChunkWrite(file, "IEND", nullptr, 0);
    free(stream);
    // Buffered data may only reach the disk here, so a failed close counts as a failed write.
    if (fclose(file) != 0) ok = false;
    return ok ? 1 : 0;
}

int pngWrite(const char* path, int width, int height, int channels, const void* pixels) {
    return pngWriteFile(path, width, height, channels, pixels, 0);
}

uint8_t* pngEncodeMemory(const void* pixels, int stride, int width, int height, int channels, size_t* outSize) {
    if (outSize) *outSize = 0;
    // The size is required, since the caller could not use the bytes without it.
    if (!outSize || !argumentsValid(width, height, channels, pixels)) return nullptr;
    size_t streamLength = 0;
    uint8_t* stream = imageStream(pixels, stride, width, height, channels, &streamLength);
    if (!stream) return nullptr;
    PngBuffer buffer = {};
    uint8_t ihdr[13];
    headerMake(ihdr, width, height, channels);
    bool ok = bufferReserve(&buffer, PNG_SIGNATURE_BYTES);
    if (ok) {
        memcpy(buffer.data, kPngSignature, PNG_SIGNATURE_BYTES);
        buffer.length = PNG_SIGNATURE_BYTES;
    }
    ok = ok && pngChunkAppend(&buffer, "IHDR", ihdr, sizeof ihdr);
    ok = ok && pngChunkAppend(&buffer, "IDAT", stream, streamLength);
    ok = ok && pngChunkAppend(&buffer, "IEND", nullptr, 0);
    free(stream);
    if (!ok) {
        // Frees whatever was built so far; data is null if the first reservation failed, which
        // free accepts.
        free(buffer.data);
        return nullptr;
    }
    *outSize = buffer.length;
    return buffer.data;
}

uint8_t* pngEncode(const void* pixels, int width, int height, int channels, size_t* outSize) {
    return pngEncodeMemory(pixels, 0, width, height, channels, outSize);
}

uint8_t* pngEncodeStride(const void* pixels, int stride, int width, int height, int channels, size_t* outSize) {
    return pngEncodeMemory(pixels, stride, width, height, channels, outSize);
}

uint8_t* pngEncodeChecked(int width, int height, int channels, const void* pixels, size_t* outSize) {
    return pngEncodeMemory(pixels, 0, width, height, channels, outSize);
}

// The stride comes before the channels here, unlike in pngEncodeMemory, so the arguments are
// reordered.
uint8_t* pngEncodeStrideChecked(int width, int height, int stride, int channels, const void* pixels,
                                size_t* outSize) {
    return pngEncodeMemory(pixels, stride > 0 ? stride : 0, width, height, channels, outSize);
}

static uint32_t readBig32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Walks the chunks to the first IDAT and puts pHYs before it, where PNG requires it. With a dpi
// that is not positive, or no IDAT found, the result is a plain copy, so the caller gets a new
// buffer either way.
uint8_t* pngInsertPhys(const uint8_t* png, size_t length, double dpi, size_t* outLength) {
    if (outLength) *outLength = 0;
    if (png && length > 32 && dpi > 0) {
        size_t at = 8;
        while (at + 8 <= length) {
            if (memcmp(png + at + 4, "IDAT", 4) == 0) {
                uint8_t* out = (uint8_t*)malloc(length + PNG_PHYS_CHUNK_BYTES);
                if (!out) return nullptr;
                // Dots per inch to dots per metre, rounded: 300 gives 11811 and 72 gives 2835.
                double perMetre = dpi / 0.0254 + 0.5;
                // Capped before the cast, because converting a double too large for the type is
                // undefined.
                uint32_t ppm = perMetre >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)perMetre;
                uint8_t* p = out + at;
                memcpy(out, png, at);
                putBig32(p, 9);
                memcpy(p + 4, "pHYs", 4);
                putBig32(p + 8, ppm);
                putBig32(p + 12, ppm);
                p[16] = 1;
                // Covers 4 type bytes and 9 data bytes. The chunk ends 4 bytes after this
                // position, 21 in all.
                putBig32(p + 17, crc32Update(0, p + 4, 13));
                memcpy(p + PNG_PHYS_CHUNK_BYTES, png + at, length - at);
                if (outLength) *outLength = length + PNG_PHYS_CHUNK_BYTES;
                return out;
            }
            size_t chunk = (size_t)readBig32(png + at) + 12;
            // A chunk that claims more than is left ends the walk, which keeps at within the
            // input.
            if (chunk > length - at) break;
            at += chunk;
        }
    }
    if (!png) return nullptr;
    // At least one byte is requested, so a null result means a lack of memory and not an empty
    // input.
    uint8_t* copy = (uint8_t*)malloc(length ? length : 1);
    if (!copy) return nullptr;
    if (length) memcpy(copy, png, length);
    if (outLength) *outLength = length;
    return copy;
}

uint8_t* pngEncodeDpi(int width, int height, int channels, const void* pixels, double dpi, size_t* outSize) {
    if (outSize) *outSize = 0;
    size_t plainSize = 0;
    // Encoded into a local size, so outSize may be null here although pngEncodeMemory insists on
    // one.
    uint8_t* plain = pngEncodeChecked(width, height, channels, pixels, &plainSize);
    if (!plain) return nullptr;
    size_t size = 0;
    uint8_t* withPhys = pngInsertPhys(plain, plainSize, dpi, &size);
    free(plain);
    if (!withPhys) return nullptr;
    if (outSize) *outSize = size;
    return withPhys;
}

bool pngWriteDpi(const char* path, int width, int height, int channels, const void* pixels, double dpi) {
    if (!path) return false;
    size_t size = 0;
    // The whole picture is built before the file is opened, so a failed encode leaves an existing
    // file untouched.
    uint8_t* png = pngEncodeDpi(width, height, channels, pixels, dpi, &size);
    if (!png) return false;
    FILE* file = fopen(path, "wb");
    if (!file) {
        free(png);
        return false;
    }
    bool ok = fwrite(png, 1, size, file) == size;
    if (fclose(file) != 0) ok = false;
    free(png);
    return ok;
}
