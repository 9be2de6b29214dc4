#pragma once
// Building and reading collaboration payloads: the 12-byte peer header, tagged
// fields, one process-wide image snapshot and rectangle helpers for 32-bit
// images. No connection state; the snapshot is not locked.
//
// Readers of received bytes always take the end of the buffer: a field that
// does not fit is refused, never read past.
#include <cstddef>
#include <cstdint>

constexpr int COLLAB_HEADER_SIZE = 12;
constexpr int COLLAB_HEADER_VERSION = 2;

constexpr uint8_t COLLAB_TAG_U8 = 16;
constexpr uint8_t COLLAB_TAG_U16 = 17;
constexpr uint8_t COLLAB_TAG_U32 = 18;
constexpr uint8_t COLLAB_TAG_U64 = 19;
constexpr uint8_t COLLAB_TAG_U32_ALT = 20;
constexpr uint8_t COLLAB_TAG_F32 = 32;
constexpr uint8_t COLLAB_TAG_BYTES16 = 48;
constexpr uint8_t COLLAB_TAG_BYTES32 = 49;
constexpr uint32_t COLLAB_BYTES16_MAX = 65535;

// Version 2 in the high nibble of byte 0, the low 4 bits of kind below it.
void collabHeaderWrite(uint8_t* buffer, int kind, uint8_t flags, uint32_t value4, uint32_t value8,
                       uint16_t payloadLength);
// 0, or -1 when fewer than 12 bytes are available (nothing is stored).
int collabHeaderRead(const uint8_t* buffer, size_t available, int* kind, uint8_t* flags, uint32_t* value4,
                     uint32_t* value8, uint16_t* payloadLength);
int collabHeaderSize(int payloadLength);

// Each writes the tag and the value and returns the position after the field.
uint8_t* collabPutU8(uint8_t* p, uint8_t value);
uint8_t* collabPutU16(uint8_t* p, uint16_t value);
uint8_t* collabPutU32(uint8_t* p, uint32_t value);
uint8_t* collabPutU32Alt(uint8_t* p, uint32_t value);
uint8_t* collabPutF32(uint8_t* p, float value);
// Tag 48 with a 16-bit length; a length above 65,535 writes nothing and
// returns p. The bytes are not copied when null or the length is 0.
uint8_t* collabPutBytes16(uint8_t* p, const void* bytes, uint32_t length);
// Tag 49 with a 32-bit length.
uint8_t* collabPutBytes32(uint8_t* p, const void* bytes, uint32_t length);

// The field at p, which must end by end: stores its tag and the position of
// the next field and returns the position of its value (p + 1). An unknown
// tag is one byte long. Null when p is at or past end, or the field's value
// runs past end (nothing is stored then).
const uint8_t* collabFieldNext(const uint8_t* p, const uint8_t* end, uint8_t* tag, const uint8_t** next);

// Read the value at value: 0, or -1 when it does not fit before end.
int collabGetU8(const uint8_t* value, const uint8_t* end, uint8_t* out);
int collabGetU16(const uint8_t* value, const uint8_t* end, uint16_t* out);
int collabGetU32(const uint8_t* value, const uint8_t* end, uint32_t* out);
int collabGetU32Alt(const uint8_t* value, const uint8_t* end, uint32_t* out);
int collabGetF32(const uint8_t* value, const uint8_t* end, float* out);

// Replaces the snapshot (pixels: width x height x 4 bytes; mask: width x
// height bytes or null). Null pixels or an empty size leave it invalid.
void collabSnapshotSet(int width, int height, int x, int y, const uint8_t* pixels, const uint8_t* mask);
void collabSnapshotClear();
int collabSnapshotValid();
int collabSnapshotWidth();
int collabSnapshotHeight();
int collabSnapshotX();
int collabSnapshotY();
const uint8_t* collabSnapshotPixels();
const uint8_t* collabSnapshotMask();
void collabSnapshotSetPos(int x, int y);

// 1 and the rectangle that holds every changed pixel, or 0 and four zeros.
int collabDiffRect(const uint32_t* oldImage, const uint32_t* newImage, int width, int height, int* x, int* y,
                   int* w, int* h);
// Copy a w x h rectangle at (x, y) out of, or into, an image of width x
// height pixels; the packed side holds w pixels a row. 0, or -1 with nothing
// copied when a pointer is null, the rectangle is empty or it leaves the image.
int collabRectCopyOut(const uint32_t* image, int imageWidth, int imageHeight, int x, int y, int w, int h,
                      uint32_t* destination);
int collabRectCopyIn(uint32_t* image, int imageWidth, int imageHeight, const uint32_t* source, int x, int y, int w,
                     int h);
