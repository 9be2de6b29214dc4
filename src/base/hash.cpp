// SHA-256 and SHA-512 of FIPS 180-4: the standard's round functions, one
// block at a time, and SHA-256 also on the processor's SHA instructions.
#include "base/hash.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

// Fractional bits of the square roots (initial values) and cube roots (round
// constants) of the first primes.
static const uint32_t SHA256_H0[8] = {
    0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

// Entry i is the constant of round i. The portable rounds read the table word by word, the
// hardware ones four words at a time from entry 4 * g, so the order must not change.
static const uint32_t SHA256_K[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u,
    0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u,
    0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu,
    0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u,
    0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u,
    0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u,
    0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u,
    0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

// The same square roots as SHA256_H0, taken to 64 bits, so the upper half of each entry is the
// SHA-256 value: 0x6a09e667f3bcc908 starts with 0x6a09e667.
static const uint64_t SHA512_H0[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull,
    0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
    0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

static const uint64_t SHA512_K[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull,
    0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull,
    0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull,
    0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull,
    0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull,
    0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull,
    0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull,
    0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull,
    0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull,
    0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull,
    0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull,
    0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull,
    0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull,
    0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull,
    0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull,
    0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull,
    0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull,
    0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull,
    0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull,
    0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull,
    0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

// n must lie between 1 and 31: at 0 or 32 one of the two shifts would be as wide as the word,
// which C++ leaves undefined. The callers pass constants in that range.
static inline uint32_t ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
static inline uint64_t ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

static inline uint32_t load32be(const uint8_t* p) {
    // The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24
    // would not fit. Reading byte by byte also works at any alignment and byte order: 01 02 03 04
    // gives 0x01020304.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static inline uint64_t load64be(const uint8_t* p) { return ((uint64_t)load32be(p) << 32) | load32be(p + 4); }

static inline void store32be(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static inline void store64be(uint8_t* p, uint64_t v) {
    store32be(p, (uint32_t)(v >> 32));
    store32be(p + 4, (uint32_t)v);
}

// The third term is a plain shift, not a rotation, so its low bits drop out. These two serve the
// message schedule only; the round has its own mixes with other amounts.
static inline uint32_t sigma0(uint32_t x) { return ror32(x, 7) ^ ror32(x, 18) ^ (x >> 3); }
static inline uint32_t sigma1(uint32_t x) { return ror32(x, 17) ^ ror32(x, 19) ^ (x >> 10); }

// One round. The caller rotates the roles of the eight words instead of
// moving them, so each pass of eight rounds leaves them where they began.
static inline void round256(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                            uint32_t& h, uint32_t kw) {
    // g ^ (e & (f ^ g)) picks the bit of f where e is 1 and the bit of g where e is 0, the same
    // choice as (e & f) ^ (~e & g) with one operation less.
    uint32_t t1 = h + (ror32(e, 6) ^ ror32(e, 11) ^ ror32(e, 25)) + (g ^ (e & (f ^ g))) + kw;
    uint32_t t2 = (ror32(a, 2) ^ ror32(a, 13) ^ ror32(a, 22)) + ((a & b) | (c & (a | b)));
    // Only d and h change. d becomes the next round's e and h its a, which is why the following
    // call passes the old h in the place of a.
    d += t1;
    h = t1 + t2;
}

// Each block is expanded to 64 schedule words, run through 64 rounds and added to the state. data
// must hold blocks * 64 readable bytes and needs no alignment; with blocks at 0 the state stays as
// it was.
static void sha256BlocksPortable(uint32_t st[8], const uint8_t* data, size_t blocks) {
    uint32_t w[64];
    for (; blocks; blocks--, data += SHA256_BLOCK) {
        for (int i = 0; i < 16; i++) w[i] = load32be(data + 4 * i);
        // Each word needs those 2, 7, 15 and 16 places before it, so the expansion starts at 16
        // and must run upwards.
        for (int i = 16; i < 64; i++) w[i] = w[i - 16] + sigma0(w[i - 15]) + w[i - 7] + sigma1(w[i - 2]);
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
        uint32_t e = st[4], f = st[5], g = st[6], h = st[7];
        for (int i = 0; i < 64; i += 8) {
            round256(a, b, c, d, e, f, g, h, SHA256_K[i] + w[i]);
            round256(h, a, b, c, d, e, f, g, SHA256_K[i + 1] + w[i + 1]);
            round256(g, h, a, b, c, d, e, f, SHA256_K[i + 2] + w[i + 2]);
            round256(f, g, h, a, b, c, d, e, SHA256_K[i + 3] + w[i + 3]);
            round256(e, f, g, h, a, b, c, d, SHA256_K[i + 4] + w[i + 4]);
            round256(d, e, f, g, h, a, b, c, SHA256_K[i + 5] + w[i + 5]);
            round256(c, d, e, f, g, h, a, b, SHA256_K[i + 6] + w[i + 6]);
            round256(b, c, d, e, f, g, h, a, SHA256_K[i + 7] + w[i + 7]);
        }
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
        st[5] += f;
        st[6] += g;
        st[7] += h;
    }
}

#if defined(__x86_64__)
// The same rounds on the processor's SHA instructions, several times faster
// on the large files of download checks. The state lives as ABEF and CDGH.
__attribute__((target("sha,sse4.1"))) static void sha256BlocksHardware(uint32_t st[8], const uint8_t* data,
                                                                        size_t blocks) {
    // Shuffle mask that reverses the four bytes within each 32-bit lane, as load32be does for one
    // word: bytes 01 02 03 04 become 0x01020304.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    __m128i t = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&st[0]), 0xB1);     // BADC
    __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&st[4]), 0x1B);    // HGFE
    // The round instruction wants the words split this way, not as a-d and e-h. From the lowest
    // lane up, s0 now holds f, e, b, a and the next line gives s1 h, g, d, c.
    __m128i s0 = _mm_alignr_epi8(t, s1, 8);                                            // ABEF
    s1 = _mm_blend_epi16(s1, t, 0xF0);                                                 // CDGH
    for (; blocks; blocks--, data += SHA256_BLOCK) {
        __m128i saved0 = s0, saved1 = s1;
        __m128i m[4];
#pragma GCC unroll 16
        // Sixteen groups of four rounds. m is a ring of the last four schedule vectors: groups 0
        // to 3 load the block, and later groups use vectors computed in place of the oldest.
        for (int g = 0; g < 16; g++) {
            if (g < 4) m[g] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(data + 16 * g)), swap);
            __m128i cur = m[g % 4];
            __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128((const __m128i*)&SHA256_K[4 * g]));
            // Two rounds with the low two lanes of msg. The result is the new ABEF, while the old
            // ABEF serves unchanged as the new CDGH; so s1 and s0 swap roles here, and the second
            // call below swaps them back.
            s1 = _mm_sha256rnds2_epu32(s1, s0, msg);
            if (g >= 3 && g <= 14) {
                // Completes the vector for group g + 1. Its slot already holds w[t-16] +
                // sigma0(w[t-15]); the alignr adds w[t-7] and msg2 adds sigma1(w[t-2]). At g = 3
                // the alignr yields w9 to w12, and slot 0 becomes w16 to w19. Groups 3 to 14 make
                // the twelve vectors up to w63.
                __m128i next = _mm_add_epi32(m[(g + 1) % 4], _mm_alignr_epi8(cur, m[(g + 3) % 4], 4));
                m[(g + 1) % 4] = _mm_sha256msg2_epu32(next, cur);
            }
            // 0x0E moves the upper two lanes of msg down, where the instruction looks for the
            // words of the third and fourth round.
            s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(msg, 0x0E));
            // Starts the vector for group g + 3 in the slot of group g - 1. This must follow the
            // alignr above, which still needs that slot's plain schedule words.
            if (g >= 1 && g <= 12) m[(g - 1) % 4] = _mm_sha256msg1_epu32(m[(g - 1) % 4], cur);
        }
        s0 = _mm_add_epi32(s0, saved0);
        s1 = _mm_add_epi32(s1, saved1);
    }
    // Undoes the split made on entry, so that st again holds a to h in order and either version of
    // the rounds can take the next block.
    t = _mm_shuffle_epi32(s0, 0x1B);                                                   // FEBA
    s1 = _mm_shuffle_epi32(s1, 0xB1);                                                  // DCHG
    _mm_storeu_si128((__m128i*)&st[0], _mm_blend_epi16(t, s1, 0xF0));                  // DCBA
    _mm_storeu_si128((__m128i*)&st[4], _mm_alignr_epi8(s1, t, 8));                     // HGFE
}

// The hardware rounds need three features: SSSE3 for the byte shuffle and alignr, SSE4.1 for the
// blend, and SHA itself. Running them without one would stop the program with an illegal
// instruction. __get_cpuid returns 0 when the processor lacks the leaf, which counts as absent.
static bool sha256HardwarePresent() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19)) || !(c & (1u << 9))) return false;  // SSE4.1, SSSE3
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 29)) != 0;  // SHA
}
#endif

static std::atomic<int> g_sha256Hardware{-1};  // -1 not probed yet

void sha256UseHardware(int on) {
#if defined(__x86_64__)
    // Asking for the hardware is not enough: the probe must agree too, so a nonzero argument on a
    // processor without the instructions still stores 0.
    g_sha256Hardware.store(on && sha256HardwarePresent() ? 1 : 0);
#else
    (void)on;
    g_sha256Hardware.store(0);
#endif
}

// Probes on first use and then answers from the stored value. Threads that meet at the first probe
// compute the same answer, and no other data hangs on the flag, so relaxed loads are enough.
int sha256Hardware() {
    int on = g_sha256Hardware.load(std::memory_order_relaxed);
    if (on < 0) {
        sha256UseHardware(1);
        on = g_sha256Hardware.load(std::memory_order_relaxed);
    }
    return on;
}

static void sha256Blocks(uint32_t st[8], const uint8_t* data, size_t blocks) {
#if defined(__x86_64__)
    if (sha256Hardware()) {
        sha256BlocksHardware(st, data, blocks);
        return;
    }
#endif
    sha256BlocksPortable(st, data, blocks);
}

// The SHA-256 scheme with 64-bit words, 128-byte blocks and 80 rounds. Here the words themselves
// move at the end of each round instead of the roles being rotated.
static void sha512Blocks(uint64_t st[8], const uint8_t* data, size_t blocks) {
    uint64_t w[80];
    for (; blocks; blocks--, data += SHA512_BLOCK) {
        for (int i = 0; i < 16; i++) w[i] = load64be(data + 8 * i);
        for (int i = 16; i < 80; i++) {
            uint64_t s0 = ror64(w[i - 15], 1) ^ ror64(w[i - 15], 8) ^ (w[i - 15] >> 7);
            uint64_t s1 = ror64(w[i - 2], 19) ^ ror64(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint64_t a = st[0], b = st[1], c = st[2], d = st[3];
        uint64_t e = st[4], f = st[5], g = st[6], h = st[7];
#pragma GCC unroll 80
        for (int i = 0; i < 80; i++) {
            uint64_t S1 = ror64(e, 14) ^ ror64(e, 18) ^ ror64(e, 41);
            uint64_t ch = (e & f) ^ (~e & g);
            uint64_t t1 = h + S1 + ch + SHA512_K[i] + w[i];
            uint64_t S0 = ror64(a, 28) ^ ror64(a, 34) ^ ror64(a, 39);
            uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
            uint64_t t2 = S0 + maj;
            // The order matters: each word takes its neighbour's old value, so the shift runs from
            // h back to a, and e must read d before d is overwritten.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
        st[5] += f;
        st[6] += g;
        st[7] += h;
    }
}

void sha256Init(Sha256State* s) {
    memcpy(s->state, SHA256_H0, sizeof s->state);
    s->total = 0;
    s->fill = 0;
}

// Fills up a partly filled block first, then hashes whole blocks straight from the input, then
// keeps the rest. With fill at 60 and 200 bytes coming, 4 complete the block, 192 go as three
// blocks and 4 are kept. On return fill is below 64, which sha256Final relies on.
void sha256Update(Sha256State* s, const void* bytes, size_t length) {
    const uint8_t* in = (const uint8_t*)bytes;
    if (!length) return;
    s->total += length;
    if (s->fill) {
        size_t n = SHA256_BLOCK - s->fill;
        if (n > length) n = length;
        memcpy(s->block + s->fill, in, n);
        s->fill += (uint32_t)n;
        in += n;
        length -= n;
        // Still short of a block means that n was the whole input, so nothing is left to process.
        if (s->fill < SHA256_BLOCK) return;
        sha256Blocks(s->state, s->block, 1);
        s->fill = 0;
    }
    size_t whole = length / SHA256_BLOCK;
    if (whole) sha256Blocks(s->state, in, whole);
    in += whole * SHA256_BLOCK;
    length -= whole * SHA256_BLOCK;
    if (length) memcpy(s->block, in, length);
    s->fill = (uint32_t)length;
}

// Pads with 0x80, zeros and the length in bits, then writes the digest big-endian. The state is
// not reset for a new message: sha256Init must run before the next one.
void sha256Final(Sha256State* s, uint8_t out[SHA256_DIGEST]) {
    uint64_t bits = s->total * 8;
    uint32_t fill = s->fill;
    s->block[fill++] = 0x80;
    // The last 8 bytes belong to the length. A tail of 55 bytes makes fill 56 and fits in one
    // block; a tail of 56 makes it 57, so this block is closed with zeros and the length goes into
    // a second one.
    if (fill > 56) {
        memset(s->block + fill, 0, SHA256_BLOCK - fill);
        sha256Blocks(s->state, s->block, 1);
        fill = 0;
    }
    memset(s->block + fill, 0, 56 - fill);
    store64be(s->block + 56, bits);
    sha256Blocks(s->state, s->block, 1);
    for (int i = 0; i < 8; i++) store32be(out + 4 * i, s->state[i]);
    s->fill = 0;
}

void sha512Init(Sha512State* s) {
    memcpy(s->state, SHA512_H0, sizeof s->state);
    s->total = 0;
    s->fill = 0;
}

// Works as sha256Update does, on 128-byte blocks: with fill at 100 and 300 bytes coming, 28
// complete the block, 256 go as two blocks and 16 are kept.
void sha512Update(Sha512State* s, const void* bytes, size_t length) {
    const uint8_t* in = (const uint8_t*)bytes;
    if (!length) return;
    s->total += length;
    if (s->fill) {
        size_t n = SHA512_BLOCK - s->fill;
        if (n > length) n = length;
        memcpy(s->block + s->fill, in, n);
        s->fill += (uint32_t)n;
        in += n;
        length -= n;
        if (s->fill < SHA512_BLOCK) return;
        sha512Blocks(s->state, s->block, 1);
        s->fill = 0;
    }
    size_t whole = length / SHA512_BLOCK;
    if (whole) sha512Blocks(s->state, in, whole);
    in += whole * SHA512_BLOCK;
    length -= whole * SHA512_BLOCK;
    if (length) memcpy(s->block, in, length);
    s->fill = (uint32_t)length;
}

void sha512Final(Sha512State* s, uint8_t out[SHA512_DIGEST]) {
    uint64_t bits = s->total * 8;  // below 2^64 bits; the high 64 stay zero
    uint32_t fill = s->fill;
    s->block[fill++] = 0x80;
    // The length field takes 16 bytes here, so the limit is 112: a tail of 111 bytes still fits in
    // one block, one of 112 needs a second.
    if (fill > 112) {
        memset(s->block + fill, 0, SHA512_BLOCK - fill);
        sha512Blocks(s->state, s->block, 1);
        fill = 0;
    }
    // Zeroing up to 120 rather than 112 also writes the upper 8 bytes of the length field.
    memset(s->block + fill, 0, 120 - fill);
    store64be(s->block + 120, bits);
    sha512Blocks(s->state, s->block, 1);
    for (int i = 0; i < 8; i++) store64be(out + 8 * i, s->state[i]);
    s->fill = 0;
}
