#include "core/crc32.h"

#include <cstring>

#include <immintrin.h>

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

// The running (complemented) register over bytes, eight at a time.
uint32_t crcTables(uint32_t c, const unsigned char* p, size_t count) {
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
    return c;
}

// Folding with carry-less multiplication: four 128-bit lanes are each
// multiplied forward by x^(512±32) mod P and added to the next 64 bytes,
// then folded into one lane, narrowed to 64 and 32 bits and reduced
// (Barrett). The constants are those powers of x in the bit-reflected form,
// each with its implicit 33rd bit.
constexpr uint64_t FOLD_512_LO = 0x154442bd4ull;  // x^(4*128+32) mod P
constexpr uint64_t FOLD_512_HI = 0x1c6e41596ull;  // x^(4*128-32) mod P
constexpr uint64_t FOLD_128_LO = 0x1751997d0ull;  // x^(128+32) mod P
constexpr uint64_t FOLD_128_HI = 0x0ccaa009eull;  // x^(128-32) mod P
constexpr uint64_t FOLD_64 = 0x163cd6124ull;      // x^64 mod P
constexpr uint64_t POLY_REFLECTED = 0x1db710641ull;
constexpr uint64_t BARRETT_MU = 0x1f7011641ull;  // floor(x^64 / P), reflected

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
    __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// count is a multiple of 16, at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t crcFold(uint32_t c, const unsigned char* p, size_t count) {
    __m128i x1 = _mm_loadu_si128((const __m128i*)p);
    __m128i x2 = _mm_loadu_si128((const __m128i*)(p + 16));
    __m128i x3 = _mm_loadu_si128((const __m128i*)(p + 32));
    __m128i x4 = _mm_loadu_si128((const __m128i*)(p + 48));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)c));
    p += 64;
    count -= 64;
    __m128i k = _mm_set_epi64x((long long)FOLD_512_HI, (long long)FOLD_512_LO);
    while (count >= 64) {
        x1 = fold(x1, k, _mm_loadu_si128((const __m128i*)p));
        x2 = fold(x2, k, _mm_loadu_si128((const __m128i*)(p + 16)));
        x3 = fold(x3, k, _mm_loadu_si128((const __m128i*)(p + 32)));
        x4 = fold(x4, k, _mm_loadu_si128((const __m128i*)(p + 48)));
        p += 64;
        count -= 64;
    }
    k = _mm_set_epi64x((long long)FOLD_128_HI, (long long)FOLD_128_LO);
    x1 = fold(x1, k, x2);
    x1 = fold(x1, k, x3);
    x1 = fold(x1, k, x4);
    while (count >= 16) {
        x1 = fold(x1, k, _mm_loadu_si128((const __m128i*)p));
        p += 16;
        count -= 16;
    }
    // 128 to 64 bits: the low half moves forward by x^(128-32) (times x^32,
    // which the narrowing below takes back) onto the high half.
    __m128i t = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    // 64 to 32 bits.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i k64 = _mm_set_epi64x(0, (long long)FOLD_64);
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k64, 0x00);
    x1 = _mm_xor_si128(x1, t);
    // Barrett reduction to the 32-bit remainder.
    __m128i poly = _mm_set_epi64x((long long)BARRETT_MU, (long long)POLY_REFLECTED);
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return (uint32_t)_mm_extract_epi32(x1, 1);
}

bool foldAvailable() {
    static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return available;
}

int g_plainOnly = 0;

}  // namespace

uint32_t crc32Update(uint32_t crc, const void* data, size_t count) {
    const unsigned char* p = (const unsigned char*)data;
    uint32_t c = ~crc;
    if (count >= 64 && !g_plainOnly && foldAvailable()) {
        size_t bulk = count & ~(size_t)15;
        c = crcFold(c, p, bulk);
        p += bulk;
        count -= bulk;
    }
    return ~crcTables(c, p, count);
}

void crc32SetPlainPath(int32_t on) { g_plainOnly = on ? 1 : 0; }
