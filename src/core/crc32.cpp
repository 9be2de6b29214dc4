#include "core/crc32.h"

#include <cstring>

namespace {

// Eight tables: the CRC of a byte followed by 0..7 zero bytes, so eight
// input bytes are folded in per step instead of one.
struct Crc32Tables {
    uint32_t t[8][256];
};

constexpr Crc32Tables crc32TablesMake() {
    Crc32Tables tables{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables.t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; i++)
        for (int s = 1; s < 8; s++) tables.t[s][i] = (tables.t[s - 1][i] >> 8) ^ tables.t[0][tables.t[s - 1][i] & 0xFF];
    return tables;
}

constexpr Crc32Tables kCrc = crc32TablesMake();

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t count) {
    const unsigned char* p = (const unsigned char*)data;
    uint32_t c = ~crc;
    while (count >= 8) {
        uint32_t lo, hi;
        memcpy(&lo, p, 4);
        memcpy(&hi, p + 4, 4);
        lo ^= c;
        c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^ kCrc.t[4][lo >> 24] ^
            kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^ kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
        p += 8;
        count -= 8;
    }
    while (count--) c = kCrc.t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}
