/*
 * Writes and reads little-endian wire data byte by byte, so neither alignment nor the host's byte
 * order matters, and keeps one owned copy of an image with its position. The writers take a bare
 * pointer and return where the next field goes, so calls chain and the caller must provide the
 * room. A reader steps with collabFieldNext, then hands the value pointer to the getter that suits
 * the tag, and the getter checks the bounds again. The snapshot functions share one static record,
 * while the rectangle helpers touch only the caller's images.
 */
#include "app/collab_payload.h"

#include <cstdlib>
#include <cstring>

// Owns both buffers. All zeros is the empty state, so the static record needs no setup. Pointers
// given out by the accessors die at the next set or clear.
struct CollabSnapshot {
    int valid;
    int width, height;
    int x, y;
    uint8_t* pixels;  // width x height x 4
    uint8_t* mask;    // width x height, optional
};

static CollabSnapshot g_snapshot;

static void put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t get32(const uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more, shifted by 24 as an int,
    // would reach the sign bit.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void collabHeaderWrite(uint8_t* buffer, int kind, uint8_t flags, uint32_t value4, uint32_t value8,
                       uint16_t payloadLength) {
    // Only the low 4 bits of kind survive: kind 3 gives 0x23, and so does kind 19.
    buffer[0] = (uint8_t)((COLLAB_HEADER_VERSION << 4) | (kind & 0x0F));
    buffer[1] = flags;
    put16(buffer + 2, payloadLength);
    put32(buffer + 4, value4);
    put32(buffer + 8, value8);
}

int collabHeaderRead(const uint8_t* buffer, size_t available, int* kind, uint8_t* flags, uint32_t* value4,
                     uint32_t* value8, uint16_t* payloadLength) {
    // The version nibble is neither checked nor returned, so a caller that cares must look at byte
    // 0 itself. Null output pointers are skipped.
    if (!buffer || available < (size_t)COLLAB_HEADER_SIZE) return -1;
    if (kind) *kind = buffer[0] & 0x0F;
    if (flags) *flags = buffer[1];
    if (payloadLength) *payloadLength = get16(buffer + 2);
    if (value4) *value4 = get32(buffer + 4);
    if (value8) *value8 = get32(buffer + 8);
    return 0;
}

int collabHeaderSize(int payloadLength) { return payloadLength + COLLAB_HEADER_SIZE; }

uint8_t* collabPutU8(uint8_t* p, uint8_t value) {
    p[0] = COLLAB_TAG_U8;
    p[1] = value;
    return p + 2;
}

uint8_t* collabPutU16(uint8_t* p, uint16_t value) {
    p[0] = COLLAB_TAG_U16;
    put16(p + 1, value);
    return p + 3;
}

uint8_t* collabPutU32(uint8_t* p, uint32_t value) {
    p[0] = COLLAB_TAG_U32;
    put32(p + 1, value);
    return p + 5;
}

uint8_t* collabPutU32Alt(uint8_t* p, uint32_t value) {
    p[0] = COLLAB_TAG_U32_ALT;
    put32(p + 1, value);
    return p + 5;
}

uint8_t* collabPutF32(uint8_t* p, float value) {
    uint32_t bits;
    // The bit pattern is copied, not the number converted: 1.0f is 0x3F800000 and goes out as 00
    // 00 80 3F.
    memcpy(&bits, &value, sizeof bits);
    p[0] = COLLAB_TAG_F32;
    put32(p + 1, bits);
    return p + 5;
}

uint8_t* collabPutBytes16(uint8_t* p, const void* bytes, uint32_t length) {
    // Tested before anything is written, since the cast below would turn a length of 65,536 into
    // 0.
    if (length > COLLAB_BYTES16_MAX) return p;
    p[0] = COLLAB_TAG_BYTES16;
    put16(p + 1, (uint16_t)length);
    if (bytes && length) memcpy(p + 3, bytes, length);
    return p + 3 + length;
}

uint8_t* collabPutBytes32(uint8_t* p, const void* bytes, uint32_t length) {
    p[0] = COLLAB_TAG_BYTES32;
    put32(p + 1, length);
    // With null bytes the returned position still moves past length bytes, whose content is then
    // left for the caller to fill.
    if (bytes && length) memcpy(p + 5, bytes, length);
    return p + 5 + length;
}

const uint8_t* collabFieldNext(const uint8_t* p, const uint8_t* end, uint8_t* tag, const uint8_t** next) {
    if (!p || !end || p >= end) return nullptr;
    // Sizes are compared with what is left, so no sum can wrap.
    size_t left = (size_t)(end - p);
    uint8_t t = p[0];
    size_t size;
    switch (t) {
    case COLLAB_TAG_U8: size = 2; break;
    case COLLAB_TAG_U16: size = 3; break;
    case COLLAB_TAG_U32:
    case COLLAB_TAG_U32_ALT:
    case COLLAB_TAG_F32: size = 5; break;
    case COLLAB_TAG_U64: size = 9; break;
    case COLLAB_TAG_BYTES16:
        // The length must be present before it is read, and this also keeps left - 3 from
        // wrapping. With 12 bytes left a length of 10 is refused (10 > 9); with 13 left it gives
        // size 13.
        if (left < 3) return nullptr;
        if (get16(p + 1) > left - 3) return nullptr;
        size = 3 + (size_t)get16(p + 1);
        break;
    case COLLAB_TAG_BYTES32:
        if (left < 5) return nullptr;
        if (get32(p + 1) > left - 5) return nullptr;
        size = 5 + (size_t)get32(p + 1);
        break;
    default: size = 1; break;
    }
    // Catches the fixed sizes: a 32-bit field with only 4 bytes left needs 5 and is refused.
    if (size > left) return nullptr;
    if (tag) *tag = t;
    if (next) *next = p + size;
    return p + 1;
}

static bool fits(const uint8_t* value, const uint8_t* end, size_t size) {
    // value < end is tested first, so the difference is positive when it is cast to an unsigned
    // size.
    return value && end && value < end && (size_t)(end - value) >= size;
}

int collabGetU8(const uint8_t* value, const uint8_t* end, uint8_t* out) {
    if (!fits(value, end, 1)) return -1;
    *out = value[0];
    return 0;
}

int collabGetU16(const uint8_t* value, const uint8_t* end, uint16_t* out) {
    if (!fits(value, end, 2)) return -1;
    *out = get16(value);
    return 0;
}

int collabGetU32(const uint8_t* value, const uint8_t* end, uint32_t* out) {
    if (!fits(value, end, 4)) return -1;
    *out = get32(value);
    return 0;
}

int collabGetU32Alt(const uint8_t* value, const uint8_t* end, uint32_t* out) { return collabGetU32(value, end, out); }

int collabGetF32(const uint8_t* value, const uint8_t* end, float* out) {
    if (!fits(value, end, 4)) return -1;
    uint32_t bits = get32(value);
    memcpy(out, &bits, sizeof bits);
    return 0;
}

// Can be called repeatedly, because the pointers are zeroed after the free and free accepts null.
void collabSnapshotClear() {
    free(g_snapshot.pixels);
    free(g_snapshot.mask);
    memset(&g_snapshot, 0, sizeof g_snapshot);
}

void collabSnapshotSet(int width, int height, int x, int y, const uint8_t* pixels, const uint8_t* mask) {
    // The old snapshot goes even when the new arguments are refused below. The pixels and mask
    // passed in must therefore not be the snapshot's own buffers.
    collabSnapshotClear();
    if (width <= 0 || height <= 0 || !pixels) return;
    size_t area = (size_t)width * (size_t)height;
    // Keeps area * 4 from wrapping into an allocation that is too small.
    if (area > SIZE_MAX / 4) return;
    uint8_t* copy = (uint8_t*)malloc(area * 4);
    if (!copy) return;
    memcpy(copy, pixels, area * 4);
    g_snapshot.pixels = copy;
    if (mask) {
        // If this allocation fails the snapshot still becomes valid, just without a mask, so
        // readers must test the mask for null.
        g_snapshot.mask = (uint8_t*)malloc(area);
        if (g_snapshot.mask) memcpy(g_snapshot.mask, mask, area);
    }
    g_snapshot.width = width;
    g_snapshot.height = height;
    g_snapshot.x = x;
    g_snapshot.y = y;
    g_snapshot.valid = 1;
}

int collabSnapshotValid() { return g_snapshot.valid; }
int collabSnapshotWidth() { return g_snapshot.width; }
int collabSnapshotHeight() { return g_snapshot.height; }
int collabSnapshotX() { return g_snapshot.x; }
int collabSnapshotY() { return g_snapshot.y; }
const uint8_t* collabSnapshotPixels() { return g_snapshot.pixels; }
const uint8_t* collabSnapshotMask() { return g_snapshot.mask; }

void collabSnapshotSetPos(int x, int y) {
    g_snapshot.x = x;
    g_snapshot.y = y;
}

int collabDiffRect(const uint32_t* oldImage, const uint32_t* newImage, int width, int height, int* x, int* y,
                   int* w, int* h) {
    *x = *y = *w = *h = 0;
    if (!oldImage || !newImage || width <= 0 || height <= 0) return 0;
    size_t stride = (size_t)width;
    size_t rowBytes = stride * sizeof(uint32_t);
    int top = 0;
    while (top < height && memcmp(oldImage + (size_t)top * stride, newImage + (size_t)top * stride, rowBytes) == 0)
        top++;
    if (top == height) return 0;
    int bottom = height - 1;
    // Needs no test for running below zero: row top is known to differ, so the scan ends there at
    // the latest.
    while (bottom > top &&
           memcmp(oldImage + (size_t)bottom * stride, newImage + (size_t)bottom * stride, rowBytes) == 0)
        bottom--;
    int left = width, right = -1;
    for (int row = top; row <= bottom; row++) {
        const uint32_t* a = oldImage + (size_t)row * stride;
        const uint32_t* b = newImage + (size_t)row * stride;
        int first = 0;
        while (first < width && a[first] == b[first]) first++;
        // Rows between top and bottom may be equal and must not widen the rectangle.
        if (first == width) continue;
        // Pixel first differs, so the scan from the right stops there at the latest.
        int last = width - 1;
        while (a[last] == b[last]) last--;
        if (first < left) left = first;
        if (last > right) right = last;
    }
    *x = left;
    *y = top;
    *w = right - left + 1;
    *h = bottom - top + 1;
    // For example, changes at (1, 0) and (3, 2) give left 1, right 3, top 0, bottom 2, so the
    // result is x 1, y 0, w 3, h 3.
    return 1;
}

static bool rectInside(int imageWidth, int imageHeight, int x, int y, int w, int h) {
    if (imageWidth <= 0 || imageHeight <= 0 || w <= 0 || h <= 0 || x < 0 || y < 0) return false;
    // The sums are made in 64 bits, so a large x plus w cannot overflow int and appear to fit.
    return (int64_t)x + w <= imageWidth && (int64_t)y + h <= imageHeight;
}

int collabRectCopyOut(const uint32_t* image, int imageWidth, int imageHeight, int x, int y, int w, int h,
                      uint32_t* destination) {
    if (!image || !destination || !rectInside(imageWidth, imageHeight, x, y, w, h)) return -1;
    // Copies row by row because the two sides have different strides: at (2, 1) in an image 10
    // wide, w 3 reads from pixels 12, 22 and so on, and writes to 0, 3 and so on.
    for (int r = 0; r < h; r++)
        memcpy(destination + (size_t)r * (size_t)w, image + ((size_t)y + r) * (size_t)imageWidth + (size_t)x,
               (size_t)w * sizeof(uint32_t));
    return 0;
}

int collabRectCopyIn(uint32_t* image, int imageWidth, int imageHeight, const uint32_t* source, int x, int y, int w,
                     int h) {
    if (!image || !source || !rectInside(imageWidth, imageHeight, x, y, w, h)) return -1;
    for (int r = 0; r < h; r++)
        memcpy(image + ((size_t)y + r) * (size_t)imageWidth + (size_t)x, source + (size_t)r * (size_t)w,
               (size_t)w * sizeof(uint32_t));
    return 0;
}
