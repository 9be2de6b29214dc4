/*
 * Encodes bits with LZMA's range coder, holding bytes back until no later carry can change them.
 * Bits narrow the range, and finish() comes last to push out what is held.
 */
#include "sevenzip_bits.h"

static void shiftLow(SevenZipBitEncoder& e) {
    // cacheSize counts the held byte plus the 0xFF bytes after it; a carry raises the first by 1
    // and turns the others into 0x00.
    if ((uint32_t)e.low < 0xFF000000u || (e.low >> 32) != 0) {
        uint8_t carry = (uint8_t)(e.low >> 32);
        uint8_t temp = e.cache;
        do {
            e.out.push_back((uint8_t)(temp + carry));
            temp = 0xFF;
        } while (--e.cacheSize != 0);
        e.cache = (uint8_t)(e.low >> 24);
    }
    e.cacheSize++;
    e.low = (e.low & 0x00FFFFFFu) << 8;
}

static void normalise(SevenZipBitEncoder& e) {
    while (e.range < (1u << 24)) {
        e.range <<= 8;
        shiftLow(e);
    }
}

void SevenZipBitEncoder::bit(int b) {
    uint32_t bound = (range >> 11) * 1024;
    if (b == 0) {
        range = bound;
    } else {
        low += bound;
        range -= bound;
    }
    normalise(*this);
}

void SevenZipBitEncoder::bits(const char* pattern) {
    for (const char* p = pattern; *p; p++) bit(*p == '1');
}

void SevenZipBitEncoder::direct(int b) {
    range >>= 1;
    if (b) low += range;
    normalise(*this);
}

std::vector<uint8_t> SevenZipBitEncoder::finish() {
    // Five shifts empty the held byte and the four bytes of low.
    for (int i = 0; i < 5; i++) shiftLow(*this);
    return out;
}
