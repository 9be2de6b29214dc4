// Processor rasteriser and its worker pool. The per-pixel maths here is the
// reference that the GPU shaders reproduce; keep the two in step.
#include "gpu/soft_raster.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <system_error>

#include "core/log.h"
#include "gpu/renderer.h"

namespace {

constexpr float PI_F = 3.14159265358979f;
constexpr float TWO_PI_F = 6.28318530717959f;

std::atomic<int32_t> g_threadsOverride{0};
std::atomic<int32_t> g_plainPath{0};
std::atomic<int32_t> g_narrowLanes{0};

int32_t processThreads() {
    // Fixed for the life of the process.
    static const int32_t count = rasterThreadsFor(sysconf(_SC_NPROCESSORS_ONLN));
    return count;
}

// count copies of a 32-bit word: the C library's wide-character fill is a
// 32-bit fill with the widest stores the processor has.
static_assert(sizeof(wchar_t) == sizeof(uint32_t), "wchar_t is 32 bits here");
inline void fillWords(uint32_t* out, size_t count, uint32_t word) {
    wchar_t w;
    memcpy(&w, &word, sizeof w);
    wmemset(reinterpret_cast<wchar_t*>(out), w, count);
}

// Device-pixel bound of a float coordinate, safe for any input.
int32_t pixelBound(double v, int32_t lo, int32_t hi) {
    if (!(v > lo)) return lo;  // NaN too
    if (v > hi) return hi;
    return (int32_t)v;
}

struct PixelRange {
    int32_t x0, x1, y0, y1;  // half-open
};

// A clip rectangle in device pixels of a target (width, height, scale),
// its rows cut to [firstRow, endRow).
PixelRange pixelClip(const ClipRect& c, float s, int32_t width, int32_t height, int32_t firstRow, int32_t endRow) {
    PixelRange clip;
    clip.x0 = pixelBound(std::floor(c.x * s), 0, width);
    clip.x1 = pixelBound(std::ceil((c.x + c.w) * s), 0, width);
    clip.y0 = std::max(pixelBound(std::floor(c.y * s), 0, height), firstRow);
    clip.y1 = std::min(pixelBound(std::ceil((c.y + c.h) * s), 0, height), endRow);
    return clip;
}

float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Byte to unit float, the same quotients the division gives, read from a
// table instead of divided per pixel.
struct UnitTable {
    float v[256];
    UnitTable() {
        for (int i = 0; i < 256; i++) v[i] = (float)i / 255.0f;
    }
};
const UnitTable g_unit;

inline void unpack(uint32_t w, float c[4]) {
    c[0] = g_unit.v[(w >> 16) & 255];
    c[1] = g_unit.v[(w >> 8) & 255];
    c[2] = g_unit.v[w & 255];
    c[3] = g_unit.v[w >> 24];
}

inline __attribute__((always_inline)) uint32_t packColor(const float c[4]) {
    uint32_t ch[4];
    for (int i = 0; i < 4; i++) {
        float v = c[i];
        v = v > 0 ? (v < 1 ? v : 1) : 0;  // NaN becomes 0
        ch[i] = (uint32_t)(v * 255.0f + 0.5f);
    }
    return ch[3] << 24 | ch[0] << 16 | ch[1] << 8 | ch[2];
}

// One axis of texture sampling: fraction and the two texel indices.
// Inlined: it runs for every column and row of every glyph.
inline __attribute__((always_inline)) void sampleAxis(float t, int32_t size, int32_t wrap, int32_t filter, float* frac, int32_t* i0, int32_t* i1) {
    float tx = t * (float)size - 0.5f;
    if (!std::isfinite(tx)) tx = 0;
    float fl = std::floor(tx);
    float f = tx - fl;
    double clamped = std::min(std::max((double)fl, -1e15), 1e15);
    int64_t c0 = (int64_t)clamped;
    if (filter == 0) {
        if (f >= 0.5f) c0 += 1;
        f = 0;
    }
    int64_t c1 = c0 + 1;
    if (wrap == 1) {
        c0 = ((c0 % size) + size) % size;
        c1 = ((c1 % size) + size) % size;
    } else {
        c0 = std::min<int64_t>(std::max<int64_t>(c0, 0), size - 1);
        c1 = std::min<int64_t>(std::max<int64_t>(c1, 0), size - 1);
    }
    *frac = f;
    *i0 = (int32_t)c0;
    *i1 = (int32_t)c1;
}

// Source over destination, one pixel's four channels in the lanes of one
// register: each lane does the scalar form's operations in its order
// (src * a + dst * (1 - a), clamp with NaN to 0, * 255 + 0.5, truncate), so
// the bytes are the scalar form's.
inline __attribute__((always_inline)) uint32_t blendNormal(uint32_t word, float r, float g, float b, float a) {
    // lanes b, g, r, a, each the quotient byte / 255 from the table
    __m128 dst = _mm_setr_ps(g_unit.v[word & 255], g_unit.v[(word >> 8) & 255], g_unit.v[(word >> 16) & 255],
                             g_unit.v[word >> 24]);
    __m128 src = _mm_mul_ps(_mm_setr_ps(b, g, r, 1.0f), _mm_set1_ps(a));
    __m128 out = _mm_add_ps(src, _mm_mul_ps(dst, _mm_set1_ps(1 - a)));
    out = _mm_min_ps(_mm_max_ps(out, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    __m128i ch = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(out, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    ch = _mm_packs_epi32(ch, ch);
    return (uint32_t)_mm_cvtsi128_si32(_mm_packus_epi16(ch, ch));
}

inline __attribute__((always_inline)) void blendInto(uint32_t* pixel, int32_t mode, bool textured, float r, float g,
                                                     float b, float a) {
    float dst[4], out[4];
    if (mode == BLEND_NORMAL && textured && a >= 0.999f) {
        // Opaque: the destination does not matter.
        out[0] = r * a, out[1] = g * a, out[2] = b * a, out[3] = a;
        *pixel = packColor(out);
        return;
    }
    if (mode == BLEND_NORMAL && a == 1.0f) {
        // Fully covering: dst * (1 - a) adds an exact zero, so the source
        // alone gives the same bytes.
        out[0] = r, out[1] = g, out[2] = b, out[3] = 1.0f;
        *pixel = packColor(out);
        return;
    }
    if (mode == BLEND_NORMAL) {
        *pixel = blendNormal(*pixel, r, g, b, a);
        return;
    }
    unpack(*pixel, dst);
    if (mode == BLEND_ADDITIVE) {
        out[0] = r * a + dst[0], out[1] = g * a + dst[1], out[2] = b * a + dst[2], out[3] = a + dst[3];
    } else {
        rasterBlend(mode, dst, out, r, g, b, a);
    }
    *pixel = packColor(out);
}

// Interpolation that gives a constant attribute back exactly, so seeds and
// modes do not drift across a triangle.
inline float lerp3(float a0, float a1, float a2, float l0, float l1, float l2) {
    if (a0 == a1 && a1 == a2) return a0;
    return l0 * a0 + l1 * a1 + l2 * a2;
}

void paint(float m, const float A[4], const float B[4], const float P[4], int32_t kind, float lx, float ly,
           uint32_t px, uint32_t py, float out[4]) {
    if (m > 4.5f) {
        float n = rasterGrainNoise(px, py, P[1], P[0]);
        float c = n > 0 ? 1.0f : 0.0f;
        out[0] = out[1] = out[2] = c;
        out[3] = A[3] * std::fabs(n) * 2.0f;
        return;
    }
    if (m < 0.5f) {
        memcpy(out, A, 16);
        return;
    }
    if (m < 1.5f) {
        float ax = P[2] - P[0], ay = P[3] - P[1];
        float len2 = ax * ax + ay * ay;
        float t = len2 > 0 ? clamp01(((lx - P[0]) * ax + (ly - P[1]) * ay) / len2) : 0.0f;
        for (int i = 0; i < 4; i++) out[i] = A[i] + (B[i] - A[i]) * t;
        return;
    }
    if (m < 2.5f) {
        float dx = lx - P[0], dy = ly - P[1];
        float t = clamp01((std::sqrt(dx * dx + dy * dy) - P[2]) / std::max(P[3] - P[2], 0.000001f));
        for (int i = 0; i < 4; i++) out[i] = A[i] + (B[i] - A[i]) * t;
        return;
    }
    float d = rasterShapeDistance(kind, lx, ly, B, P) - B[2];
    float sigma = std::max(B[3], 0.35f);
    float factor;
    if (m < 3.5f) factor = rasterGaussEdge(d, sigma);
    else factor = d <= 0 ? rasterGaussEdge(-d, sigma) : 0.0f;
    out[0] = A[0], out[1] = A[1], out[2] = A[2], out[3] = A[3] * factor;
}

// A quad's tint, each channel in all four lanes.
struct QuadTint {
    __m128 r, g, b, a;
    uint32_t bits[4];
};

QuadTint quadTint(const float tint[4]) {
    QuadTint k;
    k.r = _mm_set1_ps(tint[0]), k.g = _mm_set1_ps(tint[1]), k.b = _mm_set1_ps(tint[2]), k.a = _mm_set1_ps(tint[3]);
    memcpy(k.bits, tint, sizeof k.bits);
    return k;
}

// Bytes at shift of four words as floats divided by 255: the quotients the
// scalar forms divide out or read from the unit table.
inline __attribute__((always_inline)) __m128 byteUnits(__m128i words, int shift) {
    const __m128i byte = _mm_set1_epi32(255);
    return _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, shift), byte)), _mm_set1_ps(255.0f));
}

// Four texels (memory order r, g, b, a) tinted over four destination words
// under normal blending, a pixel in each lane: every lane does quadFinish's
// operations in its order, so the words are quadFinish's; lanes whose alpha
// is not above 0 keep their word. White texels (the glyph atlas) need no
// division for their colour: 255 / 255 is exactly 1 and the tint comes back.
// Four tinted colours (one register per channel, lanes the pixels) over
// four destination words under normal blending, each lane doing
// quadFinish's operations in its order.
inline __attribute__((always_inline)) __m128i quadOver4(__m128 cr, __m128 cg, __m128 cb, __m128 alpha, __m128i dst) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 k255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    const __m128 keep = _mm_sub_ps(one, alpha);
    const __m128 opaque = _mm_cmpge_ps(alpha, _mm_set1_ps(0.999f));
    // Destination lanes in the packed word's order: b, g, r, a.
    const __m128 src[4] = {_mm_mul_ps(cb, alpha), _mm_mul_ps(cg, alpha), _mm_mul_ps(cr, alpha), alpha};
    __m128i out = _mm_setzero_si128();
    for (int c = 0; c < 4; c++) {
        __m128 blended = _mm_add_ps(src[c], _mm_mul_ps(byteUnits(dst, c * 8), keep));
        __m128 v = _mm_or_ps(_mm_and_ps(opaque, src[c]), _mm_andnot_ps(opaque, blended));
        v = _mm_min_ps(_mm_max_ps(v, zero), one);  // NaN becomes 0
        __m128i ch = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, k255), half));
        out = _mm_or_si128(out, _mm_slli_epi32(ch, c * 8));
    }
    const __m128i skip = _mm_castps_si128(_mm_cmple_ps(alpha, zero));
    return _mm_or_si128(_mm_and_si128(skip, dst), _mm_andnot_si128(skip, out));
}

template <bool White>
inline __attribute__((always_inline)) __m128i quadFinish4(__m128i texels, __m128i dst, const QuadTint& k) {
    __m128 cr = k.r, cg = k.g, cb = k.b;
    if (!White) {
        cr = _mm_mul_ps(byteUnits(texels, 0), k.r);
        cg = _mm_mul_ps(byteUnits(texels, 8), k.g);
        cb = _mm_mul_ps(byteUnits(texels, 16), k.b);
    }
    return quadOver4(cr, cg, cb, _mm_mul_ps(byteUnits(texels, 24), k.a), dst);
}

constexpr int32_t QUAD_KEY_PIXELS = 64;  // uniform pixels under glyph texels before a table is made for them

// The words a white texel of every coverage gives over one destination
// word under one tint: text over a plain background meets that one word
// under most of its glyphs, and a word read from the table is then the
// whole per-pixel work. Made only once enough pixels asked for the same
// word, so a background that changes row by row never pays for tables.
struct QuadInk {
    uint32_t word[256];
    uint32_t key;  // destination word of the table
    bool valid;
    uint32_t tintBits[4];
    uint32_t candidate;  // the uniform word seen lately, and for how many pixels
    int32_t seen;
};

void quadInkTint(QuadInk& ink, const QuadTint& k) {
    if (memcmp(ink.tintBits, k.bits, sizeof k.bits) == 0) return;
    memcpy(ink.tintBits, k.bits, sizeof k.bits);
    ink.valid = false;
    ink.seen = 0;
}

void quadInkMake(QuadInk& ink, uint32_t key, const QuadTint& k) {
    const __m128i dst = _mm_set1_epi32((int)key), white = _mm_set1_epi32(0x00FFFFFF);
    for (int32_t c = 0; c < 256; c += 4) {
        const __m128i texels = _mm_or_si128(_mm_slli_epi32(_mm_setr_epi32(c, c + 1, c + 2, c + 3), 24), white);
        _mm_storeu_si128((__m128i*)(ink.word + c), quadFinish4<true>(texels, dst, k));
    }
    ink.key = key;
    ink.valid = true;
}

// One row of a quad whose columns and row all land on texel centres (the
// fraction of each axis exactly 0): the plain loop's four taps sum to the
// one texel, so each pixel is that texel tinted over its destination. The
// texels follow one another from run, or sit at row0 + left[i]. Four
// pixels at a time; glyph texels over the ink table's word come from the
// table, a group of clear texels is skipped unread.
inline __attribute__((always_inline)) void quadRowTexels(uint32_t* out, int32_t count, const uint8_t* run,
                                                        const uint8_t* row0, const int32_t* left, const QuadTint& k,
                                                        QuadInk& ink) {
    const __m128i opaqueBits = _mm_set1_epi32((int)0xFF000000u), ones = _mm_set1_epi32(-1);
    const __m128i zero = _mm_setzero_si128();
    __m128i key = _mm_set1_epi32((int)ink.key);
    for (int32_t i = 0; i < count; i += 4) {
        const int32_t n = std::min(count - i, 4);
        __m128i texels, dst;
        if (n == 4 && run) {
            texels = _mm_loadu_si128((const __m128i*)(run + (size_t)i * 4));
            dst = _mm_loadu_si128((const __m128i*)(out + i));
        } else {
            // Lanes gathered in registers (a vector loaded from words just
            // stored stalls); the lanes past the row are clear white texels
            // over the first word, so they neither break a plain background
            // nor draw.
            const uint32_t clearWhite = 0x00FFFFFFu;
            uint32_t w[4] = {0, clearWhite, clearWhite, clearWhite};
            for (int j = 0; j < 4; j++)
                if (j < n) memcpy(&w[j], run ? run + (size_t)(i + j) * 4 : row0 + left[i + j], 4);
            texels = _mm_setr_epi32((int)w[0], (int)w[1], (int)w[2], (int)w[3]);
            if (n == 4) {
                dst = _mm_loadu_si128((const __m128i*)(out + i));
            } else {
                const uint32_t d0 = out[i], d1 = n > 1 ? out[i + 1] : d0, d2 = n > 2 ? out[i + 2] : d0;
                dst = _mm_setr_epi32((int)d0, (int)d1, (int)d2, (int)d0);
            }
        }
        const __m128i white = _mm_cmpeq_epi32(_mm_or_si128(texels, opaqueBits), ones);
        bool fromTable = ink.valid && _mm_movemask_epi8(_mm_and_si128(white, _mm_cmpeq_epi32(dst, key))) == 0xFFFF;
        if (!fromTable) {
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(texels, 24), zero)) == 0xFFFF) continue;
            const uint32_t first = (uint32_t)_mm_cvtsi128_si32(dst);
            const bool allWhite = _mm_movemask_epi8(white) == 0xFFFF;
            if (allWhite &&
                _mm_movemask_epi8(_mm_cmpeq_epi32(dst, _mm_shuffle_epi32(dst, _MM_SHUFFLE(0, 0, 0, 0)))) == 0xFFFF) {
                // Glyph texels over a plain word: a table for that word
                // once enough pixels have asked for it.
                if (ink.candidate == first) {
                    ink.seen += n;
                } else {
                    ink.candidate = first;
                    ink.seen = n;
                }
                if (ink.seen >= QUAD_KEY_PIXELS) {
                    quadInkMake(ink, first, k);
                    key = _mm_set1_epi32((int)first);
                    fromTable = true;
                }
            }
            if (!fromTable) {
                __m128i words = allWhite ? quadFinish4<true>(texels, dst, k) : quadFinish4<false>(texels, dst, k);
                if (n == 4) {
                    _mm_storeu_si128((__m128i*)(out + i), words);
                } else {
                    uint32_t w[4];
                    _mm_storeu_si128((__m128i*)w, words);
                    memcpy(out + i, w, (size_t)n * 4);
                }
                continue;
            }
        }
        // Coverage bytes read from the texels themselves: reading them back
        // from the vector would wait on its store.
        if (run) {
            const uint8_t* texel = run + (size_t)i * 4 + 3;
            for (int j = 0; j < n; j++) out[i + j] = ink.word[texel[j * 4]];
        } else {
            for (int j = 0; j < n; j++) out[i + j] = ink.word[row0[left[i + j] + 3]];
        }
    }
}

// One texel over one destination word, as quadFinish4 does it in a lane.
inline uint32_t quadFinish1(uint32_t texel, uint32_t dst, const QuadTint& k, bool white) {
    const __m128i t = _mm_cvtsi32_si128((int)texel), d = _mm_cvtsi32_si128((int)dst);
    return (uint32_t)_mm_cvtsi128_si32(white ? quadFinish4<true>(t, d, k) : quadFinish4<false>(t, d, k));
}

// Four pixels of quadRowTexels whose texels follow one another. Over the
// ink table's word every pixel is a table read with no branch on its
// coverage (clear texels give the word back).
inline __attribute__((always_inline)) void quadGroupRun(uint32_t* out, const uint8_t* run, const QuadTint& k,
                                                       QuadInk& ink) {
    const __m128i opaqueBits = _mm_set1_epi32((int)0xFF000000u), ones = _mm_set1_epi32(-1);
    const __m128i texels = _mm_loadu_si128((const __m128i*)run);
    const __m128i dst = _mm_loadu_si128((const __m128i*)out);
    const __m128i white = _mm_cmpeq_epi32(_mm_or_si128(texels, opaqueBits), ones);
    const __m128i key = _mm_set1_epi32((int)ink.key);
    bool fromTable = ink.valid && _mm_movemask_epi8(_mm_and_si128(white, _mm_cmpeq_epi32(dst, key))) == 0xFFFF;
    if (!fromTable) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_srli_epi32(texels, 24), _mm_setzero_si128())) == 0xFFFF) return;
        const bool allWhite = _mm_movemask_epi8(white) == 0xFFFF;
        const uint32_t first = (uint32_t)_mm_cvtsi128_si32(dst);
        if (allWhite &&
            _mm_movemask_epi8(_mm_cmpeq_epi32(dst, _mm_shuffle_epi32(dst, _MM_SHUFFLE(0, 0, 0, 0)))) == 0xFFFF) {
            // Glyph texels over a plain word: a table for that word once
            // enough pixels have asked for it.
            if (ink.candidate == first) {
                ink.seen += 4;
            } else {
                ink.candidate = first;
                ink.seen = 4;
            }
            if (ink.seen >= QUAD_KEY_PIXELS) {
                quadInkMake(ink, first, k);
                fromTable = true;
            }
        }
        if (!fromTable) {
            _mm_storeu_si128((__m128i*)out,
                             allWhite ? quadFinish4<true>(texels, dst, k) : quadFinish4<false>(texels, dst, k));
            return;
        }
    }
    // Coverage bytes read from the texels themselves: reading them back
    // from the vector would wait on its store.
    for (int j = 0; j < 4; j++) out[j] = ink.word[run[j * 4 + 3]];
}

// One pixel of the same, for the few past the last group of a row: one at a
// time rather than gathered into a group lane by lane.
inline __attribute__((always_inline)) void quadPixelRun(uint32_t* out, const uint8_t* run, const QuadTint& k,
                                                       const QuadInk& ink) {
    uint32_t texel;
    memcpy(&texel, run, 4);
    const uint32_t dst = *out;
    const bool white = (texel | 0xFF000000u) == 0xFFFFFFFFu;
    if (white && ink.valid && dst == ink.key) *out = ink.word[texel >> 24];
    else if (texel >> 24) *out = quadFinish1(texel, dst, k, white);
}

// Rows of texels drawn one to one, each row's texels following one another.
void quadBlockTexels(uint32_t* out, size_t outPitch, int32_t rows, int32_t columns, const uint8_t* run,
                     size_t runPitch, const QuadTint& k, QuadInk& ink) {
    for (int32_t j = 0; j < rows; j++, out += outPitch, run += runPitch) {
        int32_t i = 0;
        for (; i + 4 <= columns; i += 4) quadGroupRun(out + i, run + (size_t)i * 4, k, ink);
        for (; i < columns; i++) quadPixelRun(out + i, run + (size_t)i * 4, k, ink);
    }
}

// The same for a width known when compiled: a glyph's rows then run with
// no loop over its columns, whose end the processor would mispredict on
// every row of a glyph narrower than a few groups.
template <int Groups, int Tail>
void quadBlockFixed(uint32_t* out, size_t outPitch, int32_t rows, int32_t, const uint8_t* run, size_t runPitch,
                    const QuadTint& k, QuadInk& ink) {
    for (int32_t j = 0; j < rows; j++, out += outPitch, run += runPitch) {
        for (int g = 0; g < Groups; g++) quadGroupRun(out + g * 4, run + g * 16, k, ink);
        for (int p = 0; p < Tail; p++) quadPixelRun(out + Groups * 4 + p, run + Groups * 16 + p * 4, k, ink);
    }
}

using QuadBlockFn = void (*)(uint32_t*, size_t, int32_t, int32_t, const uint8_t*, size_t, const QuadTint&, QuadInk&);
constexpr int32_t QUAD_FIXED_WIDTHS = 16;  // glyph widths below this have a row of their own
constexpr QuadBlockFn QUAD_BLOCK_FIXED[QUAD_FIXED_WIDTHS] = {
    quadBlockTexels,        quadBlockFixed<0, 1>, quadBlockFixed<0, 2>, quadBlockFixed<0, 3>,
    quadBlockFixed<1, 0>,   quadBlockFixed<1, 1>, quadBlockFixed<1, 2>, quadBlockFixed<1, 3>,
    quadBlockFixed<2, 0>,   quadBlockFixed<2, 1>, quadBlockFixed<2, 2>, quadBlockFixed<2, 3>,
    quadBlockFixed<3, 0>,   quadBlockFixed<3, 1>, quadBlockFixed<3, 2>, quadBlockFixed<3, 3>};

// Bytes at shift of four words as floats (not divided).
inline __attribute__((always_inline)) __m128 byteFloats(__m128i words, int shift) {
    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, shift), _mm_set1_epi32(255)));
}

// Four tinted colours whose alpha lanes are all opaque (at least 0.999):
// quadOver4 then takes the source alone in every lane, so the destination
// is neither read nor blended.
inline __attribute__((always_inline)) __m128i quadOpaque4(__m128 cr, __m128 cg, __m128 cb, __m128 alpha) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 k255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
    const __m128 src[4] = {_mm_mul_ps(cb, alpha), _mm_mul_ps(cg, alpha), _mm_mul_ps(cr, alpha), alpha};
    __m128i out = _mm_setzero_si128();
    for (int c = 0; c < 4; c++) {
        const __m128 v = _mm_min_ps(_mm_max_ps(src[c], zero), one);
        out = _mm_or_si128(out, _mm_slli_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, k255), half)), c * 8));
    }
    return out;
}

// One channel of the plain loop's bilinear sample before the tint:
// (top * (1 - g) + bottom * g) / 255 with its operations in its order.
inline __attribute__((always_inline)) __m128 quadBilinear4(__m128i A, __m128i B, __m128i C, __m128i D, int shift,
                                                          __m128 fv, __m128 fv1, __m128 gv, __m128 gv1) {
    const __m128 top = _mm_add_ps(_mm_mul_ps(byteFloats(A, shift), fv1), _mm_mul_ps(byteFloats(B, shift), fv));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(byteFloats(C, shift), fv1), _mm_mul_ps(byteFloats(D, shift), fv));
    return _mm_div_ps(_mm_add_ps(_mm_mul_ps(top, gv1), _mm_mul_ps(bottom, gv)), _mm_set1_ps(255.0f));
}

// The texels at row + at[0..3], one in each lane.
inline __attribute__((always_inline)) __m128i quadTexels4(const uint8_t* row, const int32_t* at) {
    uint32_t w[4];
    for (int j = 0; j < 4; j++) memcpy(&w[j], row + at[j], 4);
    const __m128i lo = _mm_unpacklo_epi32(_mm_cvtsi32_si128((int)w[0]), _mm_cvtsi32_si128((int)w[1]));
    const __m128i hi = _mm_unpacklo_epi32(_mm_cvtsi32_si128((int)w[2]), _mm_cvtsi32_si128((int)w[3]));
    return _mm_unpacklo_epi64(lo, hi);
}

// The texel at row + at[j] and the one after it for four lanes: the first
// of each pair in *first, the second in *second.
inline __attribute__((always_inline)) void quadPairs4(const uint8_t* row, const int32_t* at, __m128i* first,
                                                     __m128i* second) {
    const __m128i p0 = _mm_loadl_epi64((const __m128i*)(row + at[0]));
    const __m128i p1 = _mm_loadl_epi64((const __m128i*)(row + at[1]));
    const __m128i p2 = _mm_loadl_epi64((const __m128i*)(row + at[2]));
    const __m128i p3 = _mm_loadl_epi64((const __m128i*)(row + at[3]));
    const __m128i lo = _mm_unpacklo_epi32(p0, p1), hi = _mm_unpacklo_epi32(p2, p3);  // a0 a1 b0 b1, a2 a3 b2 b3
    *first = _mm_unpacklo_epi64(lo, hi);
    *second = _mm_unpackhi_epi64(lo, hi);
}

// One row of a textured quad under normal blending: the plain loop's
// bilinear sample, tint and source-over, four pixels at a time with each
// lane doing the plain loop's operations in its order, so the bytes are
// the plain loop's. A group whose taps are all clear is skipped unread, as
// the plain loop skips its zero alpha (the tint must be finite). Taps all
// white (glyph atlases) give one sample for the three colour channels, and
// a group that comes out opaque (pictures) never reads its destination.
void quadRowNormal(uint32_t* out, int32_t count, const RasterColumnTable& table, const uint8_t* row0,
                   const uint8_t* row1, float g, const QuadTint& k) {
    const __m128 gv = _mm_set1_ps(g), gv1 = _mm_set1_ps(1 - g);
    const __m128 one = _mm_set1_ps(1.0f), opaqueAlpha = _mm_set1_ps(0.999f);
    const __m128i clearBits = _mm_set1_epi32((int)0xFF000000u), colourBits = _mm_set1_epi32(0x00FFFFFF);
    const __m128i four = _mm_set1_epi32(4);
    for (int32_t i = 0; i < count; i += 4) {
        const int32_t n = std::min(count - i, 4);
        const int valid = (1 << n) - 1;
        __m128i A, B, C, D;
        __m128 fv;
        if (n == 4) {
            const __m128i l = _mm_loadu_si128((const __m128i*)(table.left + i));
            const __m128i rt = _mm_loadu_si128((const __m128i*)(table.right + i));
            fv = _mm_loadu_ps((const float*)(table.weight + i));
            const int32_t* lo = table.left + i;
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(rt, _mm_add_epi32(l, four))) == 0xFFFF) {
                // Each pixel's two taps side by side: one load brings both.
                quadPairs4(row0, lo, &A, &B);
                quadPairs4(row1, lo, &C, &D);
            } else {
                const int32_t* ro = table.right + i;
                A = quadTexels4(row0, lo), B = quadTexels4(row0, ro);
                C = quadTexels4(row1, lo), D = quadTexels4(row1, ro);
            }
        } else {
            // Lanes past the row: clear white taps with a zero weight, so
            // they skip and leave the group's taps white if the row's are.
            const uint32_t pad = 0x00FFFFFFu;
            uint32_t a[4] = {pad, pad, pad, pad}, b[4] = {pad, pad, pad, pad}, c[4] = {pad, pad, pad, pad},
                     d[4] = {pad, pad, pad, pad};
            float f[4] = {0, 0, 0, 0};
            for (int j = 0; j < n; j++) {
                memcpy(&f[j], &table.weight[i + j], 4);
                memcpy(&a[j], row0 + table.left[i + j], 4);
                memcpy(&b[j], row0 + table.right[i + j], 4);
                memcpy(&c[j], row1 + table.left[i + j], 4);
                memcpy(&d[j], row1 + table.right[i + j], 4);
            }
            A = _mm_setr_epi32((int)a[0], (int)a[1], (int)a[2], (int)a[3]);
            B = _mm_setr_epi32((int)b[0], (int)b[1], (int)b[2], (int)b[3]);
            C = _mm_setr_epi32((int)c[0], (int)c[1], (int)c[2], (int)c[3]);
            D = _mm_setr_epi32((int)d[0], (int)d[1], (int)d[2], (int)d[3]);
            fv = _mm_setr_ps(f[0], f[1], f[2], f[3]);
        }
        const __m128i any = _mm_and_si128(_mm_or_si128(_mm_or_si128(A, B), _mm_or_si128(C, D)), clearBits);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF) continue;
        const __m128 fv1 = _mm_sub_ps(one, fv);
        const __m128i every = _mm_and_si128(_mm_and_si128(A, B), _mm_and_si128(C, D));
        const bool white = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(every, colourBits), colourBits)) == 0xFFFF;
        __m128 col[4];
        col[3] = _mm_mul_ps(quadBilinear4(A, B, C, D, 24, fv, fv1, gv, gv1), k.a);
        if (white) {
            // Every colour byte is 255: the three channels' samples are one.
            const __m128 v = quadBilinear4(A, B, C, D, 0, fv, fv1, gv, gv1);
            col[0] = _mm_mul_ps(v, k.r), col[1] = _mm_mul_ps(v, k.g), col[2] = _mm_mul_ps(v, k.b);
        } else {
            col[0] = _mm_mul_ps(quadBilinear4(A, B, C, D, 0, fv, fv1, gv, gv1), k.r);
            col[1] = _mm_mul_ps(quadBilinear4(A, B, C, D, 8, fv, fv1, gv, gv1), k.g);
            col[2] = _mm_mul_ps(quadBilinear4(A, B, C, D, 16, fv, fv1, gv, gv1), k.b);
        }
        __m128i words;
        if ((_mm_movemask_ps(_mm_cmpge_ps(col[3], opaqueAlpha)) & valid) == valid) {
            words = quadOpaque4(col[0], col[1], col[2], col[3]);
        } else {
            __m128i dst;
            if (n == 4) {
                dst = _mm_loadu_si128((const __m128i*)(out + i));
            } else {
                const uint32_t d0 = out[i], d1 = n > 1 ? out[i + 1] : d0, d2 = n > 2 ? out[i + 2] : d0;
                dst = _mm_setr_epi32((int)d0, (int)d1, (int)d2, (int)d0);
            }
            words = quadOver4(col[0], col[1], col[2], col[3], dst);
        }
        if (n == 4) {
            _mm_storeu_si128((__m128i*)(out + i), words);
        } else {
            uint32_t w[4];
            _mm_storeu_si128((__m128i*)w, words);
            memcpy(out + i, w, (size_t)n * 4);
        }
    }
}

// Eight lanes where the processor has them: every lane does the four-lane
// forms' operations in their order (fused multiply-add is not enabled for
// these, so nothing is contracted), so the bytes are theirs at half the
// instructions.
#define RASTER_WIDE __attribute__((target("avx2")))

bool wideLanes() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && !g_narrowLanes.load(std::memory_order_relaxed);
}

// quadRowNormal eight pixels at a time on processors with 256-bit integer
// and float lanes.

RASTER_WIDE inline __attribute__((always_inline)) __m256 byteFloats8(__m256i words, int shift) {
    return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(words, shift), _mm256_set1_epi32(255)));
}

RASTER_WIDE inline __attribute__((always_inline)) __m256 quadBilinear8(__m256i A, __m256i B, __m256i C, __m256i D,
                                                                    int shift, __m256 fv, __m256 fv1, __m256 gv,
                                                                    __m256 gv1) {
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(byteFloats8(A, shift), fv1), _mm256_mul_ps(byteFloats8(B, shift), fv));
    const __m256 bottom =
        _mm256_add_ps(_mm256_mul_ps(byteFloats8(C, shift), fv1), _mm256_mul_ps(byteFloats8(D, shift), fv));
    return _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(top, gv1), _mm256_mul_ps(bottom, gv)), _mm256_set1_ps(255.0f));
}

// quadOver4 and quadOpaque4 in eight lanes; opaque lanes skip the blend.
RASTER_WIDE inline __attribute__((always_inline)) __m256i quadOver8(const __m256 col[4], __m256i dst, bool opaque) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    const __m256 alpha = col[3];
    const __m256 src[4] = {_mm256_mul_ps(col[2], alpha), _mm256_mul_ps(col[1], alpha), _mm256_mul_ps(col[0], alpha),
                           alpha};
    __m256i out = _mm256_setzero_si256();
    if (opaque) {
        for (int c = 0; c < 4; c++) {
            const __m256 v = _mm256_min_ps(_mm256_max_ps(src[c], zero), one);
            out = _mm256_or_si256(out, _mm256_slli_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, k255), half)), c * 8));
        }
        return out;
    }
    const __m256 keep = _mm256_sub_ps(one, alpha);
    const __m256 opaqueLanes = _mm256_cmp_ps(alpha, _mm256_set1_ps(0.999f), _CMP_GE_OQ);
    for (int c = 0; c < 4; c++) {
        const __m256 d = _mm256_div_ps(byteFloats8(dst, c * 8), _mm256_set1_ps(255.0f));
        const __m256 blended = _mm256_add_ps(src[c], _mm256_mul_ps(d, keep));
        __m256 v = _mm256_blendv_ps(blended, src[c], opaqueLanes);
        v = _mm256_min_ps(_mm256_max_ps(v, zero), one);  // NaN becomes 0
        out = _mm256_or_si256(out, _mm256_slli_epi32(_mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, k255), half)), c * 8));
    }
    const __m256i skip = _mm256_castps_si256(_mm256_cmp_ps(alpha, zero, _CMP_LE_OQ));
    return _mm256_blendv_epi8(out, dst, skip);
}

RASTER_WIDE void quadRowNormalWide(uint32_t* out, int32_t count, const RasterColumnTable& table, const uint8_t* row0,
                                 const uint8_t* row1, float g, const QuadTint& k) {
    const __m256 gv = _mm256_set1_ps(g), gv1 = _mm256_set1_ps(1 - g), one = _mm256_set1_ps(1.0f);
    const __m256 opaqueAlpha = _mm256_set1_ps(0.999f);
    const __m256 tr = _mm256_set1_ps(_mm_cvtss_f32(k.r)), tg = _mm256_set1_ps(_mm_cvtss_f32(k.g));
    const __m256 tb = _mm256_set1_ps(_mm_cvtss_f32(k.b)), ta = _mm256_set1_ps(_mm_cvtss_f32(k.a));
    const __m256i clearBits = _mm256_set1_epi32((int)0xFF000000u), colourBits = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i four = _mm256_set1_epi32(4);
    for (int32_t i = 0; i < count; i += 8) {
        const int32_t n = std::min(count - i, 8);
        __m256i A, B, C, D, lanes = _mm256_set1_epi32(-1);
        __m256 fv;
        if (n == 8) {
            const __m256i l = _mm256_loadu_si256((const __m256i*)(table.left + i));
            const __m256i rt = _mm256_loadu_si256((const __m256i*)(table.right + i));
            fv = _mm256_loadu_ps((const float*)(table.weight + i));
            const int32_t* lo = table.left + i;
            __m128i a[2], b[2], c[2], d[2];
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(rt, _mm256_add_epi32(l, four))) == -1) {
                for (int h = 0; h < 2; h++) {
                    quadPairs4(row0, lo + 4 * h, &a[h], &b[h]);
                    quadPairs4(row1, lo + 4 * h, &c[h], &d[h]);
                }
            } else {
                const int32_t* ro = table.right + i;
                for (int h = 0; h < 2; h++) {
                    a[h] = quadTexels4(row0, lo + 4 * h), b[h] = quadTexels4(row0, ro + 4 * h);
                    c[h] = quadTexels4(row1, lo + 4 * h), d[h] = quadTexels4(row1, ro + 4 * h);
                }
            }
            A = _mm256_set_m128i(a[1], a[0]), B = _mm256_set_m128i(b[1], b[0]);
            C = _mm256_set_m128i(c[1], c[0]), D = _mm256_set_m128i(d[1], d[0]);
        } else {
            // The last pixels: lanes past the row are clear white taps with
            // a zero weight, neither loaded nor stored.
            const uint32_t pad = 0x00FFFFFFu;
            alignas(32) uint32_t a[8], b[8], c[8], d[8];
            alignas(32) float f[8];
            for (int j = 0; j < 8; j++) a[j] = b[j] = c[j] = d[j] = pad, f[j] = 0;
            for (int j = 0; j < n; j++) {
                memcpy(&f[j], &table.weight[i + j], 4);
                memcpy(&a[j], row0 + table.left[i + j], 4);
                memcpy(&b[j], row0 + table.right[i + j], 4);
                memcpy(&c[j], row1 + table.left[i + j], 4);
                memcpy(&d[j], row1 + table.right[i + j], 4);
            }
            A = _mm256_load_si256((const __m256i*)a), B = _mm256_load_si256((const __m256i*)b);
            C = _mm256_load_si256((const __m256i*)c), D = _mm256_load_si256((const __m256i*)d);
            fv = _mm256_load_ps(f);
            lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        }
        const __m256i any = _mm256_and_si256(_mm256_or_si256(_mm256_or_si256(A, B), _mm256_or_si256(C, D)), clearBits);
        if (_mm256_testz_si256(any, any)) continue;
        const __m256 fv1 = _mm256_sub_ps(one, fv);
        const __m256i every = _mm256_and_si256(_mm256_and_si256(A, B), _mm256_and_si256(C, D));
        const bool white =
            _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(every, colourBits), colourBits)) == -1;
        __m256 col[4];
        col[3] = _mm256_mul_ps(quadBilinear8(A, B, C, D, 24, fv, fv1, gv, gv1), ta);
        if (white) {
            const __m256 v = quadBilinear8(A, B, C, D, 0, fv, fv1, gv, gv1);
            col[0] = _mm256_mul_ps(v, tr), col[1] = _mm256_mul_ps(v, tg), col[2] = _mm256_mul_ps(v, tb);
        } else {
            col[0] = _mm256_mul_ps(quadBilinear8(A, B, C, D, 0, fv, fv1, gv, gv1), tr);
            col[1] = _mm256_mul_ps(quadBilinear8(A, B, C, D, 8, fv, fv1, gv, gv1), tg);
            col[2] = _mm256_mul_ps(quadBilinear8(A, B, C, D, 16, fv, fv1, gv, gv1), tb);
        }
        const int valid = (1 << n) - 1;
        const bool opaque = (_mm256_movemask_ps(_mm256_cmp_ps(col[3], opaqueAlpha, _CMP_GE_OQ)) & valid) == valid;
        if (n == 8) {
            const __m256i dst = opaque ? _mm256_setzero_si256() : _mm256_loadu_si256((const __m256i*)(out + i));
            _mm256_storeu_si256((__m256i*)(out + i), quadOver8(col, dst, opaque));
        } else {
            const __m256i dst = opaque ? _mm256_setzero_si256() : _mm256_maskload_epi32((const int*)(out + i), lanes);
            _mm256_maskstore_epi32((int*)(out + i), lanes, quadOver8(col, dst, opaque));
        }
    }
}

}  // namespace

namespace {

// Four 32-bit lanes times a positive step (what fits 32 bits), as SSE2
// has no 32-bit product: the even and the odd lanes' 64-bit products.
inline __m128i timesStep(__m128i v, int32_t step) {
    if (step == 4) return _mm_slli_epi32(v, 2);
    const __m128i k = _mm_set1_epi32(step);
    const __m128i even = _mm_mul_epu32(v, k), odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), k);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Where a quad's pixels sample along one axis: pixel first + i sits at
// start + (first + i + 0.5 - lo) / (hi - lo) * along in texture units,
// then as sampleAxis gives fraction and texel indices (times step). A
// clamped axis goes four pixels at a time with sampleAxis's operations in
// each lane (the same results) while the coordinates suit a 32-bit floor;
// anything else (and the plain path) goes through sampleAxis itself. True
// when every fraction is exactly 0: each pixel then takes one texel whole.
// frac may be the column table's storage, so it is written by copies.
bool quadAxis(bool lanes, int32_t first, int32_t count, float lo, float hi, float start, float along, int32_t size,
              int32_t wrap, int32_t filter, int32_t step, void* frac, int32_t* off0, int32_t* off1) {
    const float span = hi - lo;
    int32_t centred = 1;
    const __m128 half = _mm_set1_ps(0.5f), lov = _mm_set1_ps(lo), spanv = _mm_set1_ps(span);
    const __m128 alongv = _mm_set1_ps(along), startv = _mm_set1_ps(start), sizev = _mm_set1_ps((float)size);
    const __m128 limit = _mm_set1_ps(1073741824.0f), magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128i last = _mm_set1_epi32(size - 1), zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
    for (int32_t i = 0; i < count; i += 4) {
        const int32_t n = std::min(count - i, 4);
        const int valid = (1 << n) - 1;
        const __m128i p = _mm_add_epi32(_mm_set1_epi32(first + i), _mm_setr_epi32(0, 1, 2, 3));
        const __m128 t = _mm_add_ps(
            startv, _mm_mul_ps(_mm_div_ps(_mm_sub_ps(_mm_add_ps(_mm_cvtepi32_ps(p), half), lov), spanv), alongv));
        const __m128 tx = _mm_sub_ps(_mm_mul_ps(t, sizev), half);
        if (lanes && wrap != 1 && (_mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(tx, magnitude), limit)) & valid) == valid) {
            __m128i c0 = _mm_cvttps_epi32(tx);
            c0 = _mm_add_epi32(c0, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(c0), tx)));  // floor
            __m128 f = _mm_sub_ps(tx, _mm_cvtepi32_ps(c0));
            if (filter == 0) {
                c0 = _mm_sub_epi32(c0, _mm_castps_si128(_mm_cmpge_ps(f, half)));
                f = _mm_setzero_ps();
            }
            __m128i c1 = _mm_add_epi32(c0, one);
            // Clamped to 0 .. size - 1.
            c0 = _mm_andnot_si128(_mm_cmplt_epi32(c0, zero), c0);
            c1 = _mm_andnot_si128(_mm_cmplt_epi32(c1, zero), c1);
            const __m128i over0 = _mm_cmpgt_epi32(c0, last), over1 = _mm_cmpgt_epi32(c1, last);
            c0 = timesStep(_mm_or_si128(_mm_and_si128(over0, last), _mm_andnot_si128(over0, c0)), step);
            c1 = timesStep(_mm_or_si128(_mm_and_si128(over1, last), _mm_andnot_si128(over1, c1)), step);
            if ((_mm_movemask_ps(_mm_cmpeq_ps(f, _mm_setzero_ps())) & valid) != valid) centred = 0;
            if (n == 4) {
                _mm_storeu_ps((float*)frac + i, f);
                _mm_storeu_si128((__m128i*)(off0 + i), c0);
                _mm_storeu_si128((__m128i*)(off1 + i), c1);
            } else {
                float fs[4];
                int32_t o0[4], o1[4];
                _mm_storeu_ps(fs, f);
                _mm_storeu_si128((__m128i*)o0, c0);
                _mm_storeu_si128((__m128i*)o1, c1);
                memcpy((float*)frac + i, fs, (size_t)n * 4);
                memcpy(off0 + i, o0, (size_t)n * 4);
                memcpy(off1 + i, o1, (size_t)n * 4);
            }
            continue;
        }
        for (int32_t j = i; j < i + n; j++) {
            float tj = start + ((float)(first + j) + 0.5f - lo) / span * along;
            float f;
            int32_t c0, c1;
            sampleAxis(tj, size, wrap, filter, &f, &c0, &c1);
            memcpy((float*)frac + j, &f, 4);
            if (f != 0) centred = 0;
            off0[j] = c0 * step;
            off1[j] = c1 * step;
        }
    }
    return centred != 0;
}

constexpr int32_t QUAD_ROW_BATCH = 16;  // rows whose sampling is worked out together
constexpr int32_t QUAD_AXIS_RUNS = 256;  // remembered axes per thread and direction
constexpr float QUAD_EXACT_PIXELS = 4194304.0f;  // below this, pixel + 0.5 - edge is exact

// An axis along which each pixel lands on the centre of the next texel, as
// glyphs drawn at their own size do: the sampling depends only on what the
// key holds once the quad's edge is a whole pixel (pixel + 0.5 - edge is
// then exact), so what was worked out for one glyph holds for every copy.
struct QuadAxisRun {
    uint32_t startBits, alongBits, spanBits;
    int32_t size, mode;  // filter + 2 * wrap
    int32_t offset;      // first pixel drawn, from the quad's edge
    int32_t count;       // pixels it holds for; 0 when unused
    int32_t first;       // texel of the first pixel
};

// Pure results of the arithmetic, so they never go stale.
thread_local QuadAxisRun t_axisRuns[2][QUAD_AXIS_RUNS];

struct QuadAxisKey {
    uint32_t startBits, alongBits, spanBits;
    int32_t size, mode, offset;
    uint32_t slot;
    bool usable;
};

inline __attribute__((always_inline)) QuadAxisKey quadAxisKey(float edge, float span, float start, float along, int32_t size, int32_t filter, int32_t wrap,
                        int32_t firstPixel, int32_t endPixel) {
    QuadAxisKey key;
    key.usable = std::fabs(edge) < QUAD_EXACT_PIXELS && (float)(int32_t)edge == edge && firstPixel >= 0 &&
                 (float)endPixel < QUAD_EXACT_PIXELS;
    memcpy(&key.startBits, &start, 4);
    memcpy(&key.alongBits, &along, 4);
    memcpy(&key.spanBits, &span, 4);
    key.size = size, key.mode = filter + 2 * wrap;
    key.offset = key.usable ? firstPixel - (int32_t)edge : 0;
    uint32_t h = key.startBits * 0x9E3779B1u ^ key.alongBits * 0x85EBCA77u ^ key.spanBits * 0xC2B2AE3Du ^
                 (uint32_t)key.size * 0x27D4EB2Fu ^ (uint32_t)key.offset * 0x165667B1u ^ (uint32_t)key.mode;
    key.slot = (h ^ (h >> 15)) * 0x2C1B3C6Du >> 24;
    return key;
}

// The first texel when the run remembered for key holds count pixels; -1 when none does.
inline __attribute__((always_inline)) int32_t quadAxisFind(int32_t axis, const QuadAxisKey& key, int32_t count) {
    const QuadAxisRun& e = t_axisRuns[axis][key.slot];
    if (!key.usable || e.count < count || e.startBits != key.startBits || e.alongBits != key.alongBits ||
        e.spanBits != key.spanBits || e.size != key.size || e.mode != key.mode || e.offset != key.offset)
        return -1;
    return e.first;
}

void quadAxisKeep(int32_t axis, const QuadAxisKey& key, int32_t count, int32_t first) {
    if (!key.usable) return;
    QuadAxisRun& e = t_axisRuns[axis][key.slot];
    e = QuadAxisRun{key.startBits, key.alongBits, key.spanBits, key.size, key.mode, key.offset, count, first};
}

constexpr int32_t QUAD_ROWS_KEPT = 64;  // remembered row samplings per thread

// The rows of a glyph whose pixel rows do not fall on texel rows: worked
// out once for its key and the texture's row step and kept with their
// fractions, as the runs keep rows that do. Only quads of one batch of rows
// are kept.
struct QuadRowsKept {
    uint32_t startBits, alongBits, spanBits;
    int32_t size, mode, offset, step;
    int32_t count;  // rows it holds; 0 when unused
    float frac[QUAD_ROW_BATCH];
    int32_t off0[QUAD_ROW_BATCH], off1[QUAD_ROW_BATCH];
};

thread_local QuadRowsKept t_rowsKept[QUAD_ROWS_KEPT];

// Fills the row sampling kept for key when it holds count rows; centred
// rows are never kept, so *centred is then false.
bool quadRowsFind(const QuadAxisKey& key, int32_t step, int32_t count, bool* centred, float* frac, int32_t* off0,
                  int32_t* off1) {
    const QuadRowsKept& e = t_rowsKept[key.slot % QUAD_ROWS_KEPT];
    if (e.count < count || e.startBits != key.startBits || e.alongBits != key.alongBits ||
        e.spanBits != key.spanBits || e.size != key.size || e.mode != key.mode || e.offset != key.offset ||
        e.step != step)
        return false;
    memcpy(frac, e.frac, (size_t)count * sizeof *frac);
    memcpy(off0, e.off0, (size_t)count * sizeof *off0);
    memcpy(off1, e.off1, (size_t)count * sizeof *off1);
    *centred = false;
    return true;
}

void quadRowsKeep(const QuadAxisKey& key, int32_t step, int32_t count, const float* frac, const int32_t* off0,
                  const int32_t* off1) {
    QuadRowsKept& e = t_rowsKept[key.slot % QUAD_ROWS_KEPT];
    e.startBits = key.startBits, e.alongBits = key.alongBits, e.spanBits = key.spanBits;
    e.size = key.size, e.mode = key.mode, e.offset = key.offset, e.step = step, e.count = count;
    memcpy(e.frac, frac, (size_t)count * sizeof *frac);
    memcpy(e.off0, off0, (size_t)count * sizeof *off0);
    memcpy(e.off1, off1, (size_t)count * sizeof *off1);
}

void drawQuads(SoftTarget* t, const Renderer* r, const DrawSpan& span, const PixelRange& clip, uint32_t worker) {
    if (span.textureSlot < 1 || span.textureSlot >= GPU_TEXTURE_SLOTS) return;
    const SoftTexture& tex = t->textures[span.textureSlot];
    if (!tex.pixels || tex.width <= 0 || tex.height <= 0) return;
    RasterColumnTable& table = t->columnTables[worker % RASTER_MAX_THREADS];
    const float s = t->scale;
    const int32_t stride = tex.width * 4;
    const bool plainPath = g_plainPath.load(std::memory_order_relaxed) != 0;
    const bool wide = wideLanes();
    QuadInk ink;
    ink.valid = false;
    ink.key = 0, ink.candidate = 0, ink.seen = 0;
    memset(ink.tintBits, 0, sizeof ink.tintBits);
    for (int32_t k = 0; k + 4 <= span.count; k += 4) {
        const TexVertex* q = r->texVerts + span.firstVertex + k;
        // Rows first: most quads a band is handed lie in other bands.
        float y0 = q[0].y * s, y1 = q[2].y * s;
        if (y1 <= (float)clip.y0 || y0 >= (float)clip.y1) continue;
        float x0 = q[0].x * s, x1 = q[1].x * s;
        if (!(x0 < x1) || !(y0 < y1)) continue;
        int32_t cs = std::max(pixelBound(std::floor(x0), clip.x0, clip.x1), clip.x0);
        int32_t ce = std::min(pixelBound(std::ceil(x1), clip.x0, clip.x1), clip.x1);
        int32_t rs = std::max(pixelBound(std::floor(y0), clip.y0, clip.y1), clip.y0);
        int32_t re = std::min(pixelBound(std::ceil(y1), clip.y0, clip.y1), clip.y1);
        if (cs >= ce || rs >= re) continue;
        if (table.capacity < ce - cs) continue;
        // Along x the picture's u runs from T1 to T2 and v from T1 to T4;
        // a quarter-turned orientation swaps the two axes.
        const bool turned = q[1].u == q[0].u && q[3].v == q[0].v && (q[1].v != q[0].v || q[3].u != q[0].u);
        const float alongX = turned ? q[1].v - q[0].v : q[1].u - q[0].u;
        const float alongY = turned ? q[3].u - q[0].u : q[3].v - q[0].v;
        const float startX = turned ? q[0].v : q[0].u, startY = turned ? q[0].u : q[0].v;
        const int32_t sizeX = turned ? tex.height : tex.width, sizeY = turned ? tex.width : tex.height;
        const int32_t stepX = turned ? stride : 4, stepY = turned ? 4 : stride;
        const int32_t columns = ce - cs;
        const float tint[4] = {q[0].r, q[0].g, q[0].b, q[0].a};
        const bool fast = span.blend == BLEND_NORMAL && std::isfinite(tint[0]) && std::isfinite(tint[1]) &&
                          std::isfinite(tint[2]) && std::isfinite(tint[3]) && !plainPath;
        const QuadTint ktint = quadTint(tint);
        if (fast) quadInkTint(ink, ktint);
        // Columns: one texel after another from a remembered run, else the
        // table worked out (the plain path always works it out).
        QuadAxisKey keyX{}, keyY{};
        int32_t runX = -1;
        if (fast && !turned) {
            keyX = quadAxisKey(x0, x1 - x0, startX, alongX, sizeX, tex.filter, tex.wrap, cs, ce);
            runX = quadAxisFind(0, keyX, columns);
        }
        bool tableReady = false, centredX = runX >= 0;
        auto fillTable = [&] {
            centredX = quadAxis(!plainPath, cs, columns, x0, x1, startX, alongX, sizeX, tex.wrap, tex.filter, stepX,
                                table.weight, table.left, table.right);
            tableReady = true;
        };
        if (runX < 0) {
            fillTable();
            bool following = centredX && stepX == 4;
            for (int32_t i = 1; following && i < columns; i++) following = table.left[i] == table.left[0] + 4 * i;
            if (following) {
                runX = table.left[0] / 4;
                if (fast && !turned) quadAxisKeep(0, keyX, columns, runX);
            }
        }
        const size_t runOffset = runX >= 0 ? (size_t)runX * 4 : 0;
        if (fast && centredX) {
            keyY = quadAxisKey(y0, y1 - y0, startY, alongY, sizeY, tex.filter, tex.wrap, rs, re);
            const int32_t runY = quadAxisFind(1, keyY, re - rs);
            if (runY >= 0 && runX >= 0) {
                const QuadBlockFn block = columns < QUAD_FIXED_WIDTHS ? QUAD_BLOCK_FIXED[columns] : quadBlockTexels;
                block(t->pixels + (size_t)rs * t->width + cs, (size_t)t->width, re - rs, columns,
                      tex.pixels + (size_t)runY * (size_t)stepY + runOffset, (size_t)stepY, ktint, ink);
                continue;
            }
            if (runY >= 0) {
                for (int32_t py = rs; py < re; py++) {
                    const uint8_t* row0 = tex.pixels + (size_t)(runY + (py - rs)) * (size_t)stepY;
                    quadRowTexels(t->pixels + (size_t)py * t->width + cs, columns, nullptr, row0, table.left, ktint,
                                  ink);
                }
                continue;
            }
        }
        float rowFrac[QUAD_ROW_BATCH];
        int32_t rowOff0[QUAD_ROW_BATCH], rowOff1[QUAD_ROW_BATCH];
        // Rows one texel row after another are remembered like columns.
        bool rowsFollow = fast && centredX && keyY.usable;
        int32_t rowStart = 0;
        for (int32_t batch = rs; batch < re; batch += QUAD_ROW_BATCH) {
            const int32_t rows = std::min(re - batch, QUAD_ROW_BATCH);
            bool centredY;
            if (!keyY.usable || re - rs > QUAD_ROW_BATCH ||
                !quadRowsFind(keyY, stepY, rows, &centredY, rowFrac, rowOff0, rowOff1)) {
                centredY = quadAxis(!plainPath, batch, rows, y0, y1, startY, alongY, sizeY, tex.wrap, tex.filter,
                                    stepY, rowFrac, rowOff0, rowOff1);
                if (!centredY && keyY.usable && re - rs <= QUAD_ROW_BATCH)
                    quadRowsKeep(keyY, stepY, rows, rowFrac, rowOff0, rowOff1);
            }
            if (rowsFollow && batch == rs) rowStart = rowOff0[0];
            for (int32_t j = 0; j < rows && rowsFollow; j++)
                rowsFollow = centredY && rowOff0[j] == rowStart + (batch - rs + j) * stepY;
            for (int32_t j = 0; j < rows; j++) {
                const int32_t py = batch + j;
                const float g = rowFrac[j];
                const uint8_t* row0 = tex.pixels + (size_t)(uint32_t)rowOff0[j];
                const uint8_t* row1 = tex.pixels + (size_t)(uint32_t)rowOff1[j];
                uint32_t* out = t->pixels + (size_t)py * t->width;
                if (fast && centredX && g == 0) {
                    quadRowTexels(out + cs, columns, runX >= 0 ? row0 + runOffset : nullptr, row0, table.left, ktint,
                                  ink);
                    continue;
                }
                if (!tableReady) fillTable();
                if (fast) {
                    if (wide) quadRowNormalWide(out + cs, columns, table, row0, row1, g, ktint);
                    else quadRowNormal(out + cs, columns, table, row0, row1, g, ktint);
                    continue;
                }
                for (int32_t px = cs; px < ce; px++) {
                    int32_t i = px - cs;
                    float f;
                    memcpy(&f, &table.weight[i], 4);
                    const uint8_t *a = row0 + table.left[i], *b = row0 + table.right[i];
                    const uint8_t *c = row1 + table.left[i], *d = row1 + table.right[i];
                    float col[4];
                    for (int ch = 0; ch < 4; ch++) {
                        float top = (float)a[ch] * (1 - f) + (float)b[ch] * f;
                        float bottom = (float)c[ch] * (1 - f) + (float)d[ch] * f;
                        col[ch] = (top * (1 - g) + bottom * g) / 255.0f * tint[ch];
                    }
                    if (col[3] <= 0 && span.blend == BLEND_NORMAL) continue;
                    blendInto(&out[px], span.blend, true, col[0], col[1], col[2], col[3]);
                }
            }
        }
        if (rowsFollow) quadAxisKeep(1, keyY, re - rs, rowStart / stepY);
    }
}

// Edge function of a -> b at c, positive inside a triangle wound as the
// rasteriser orders it; computed from the lower endpoint so that the two
// triangles of a shared edge get exact negatives of each other.
float edgeFn(const float* a, const float* b, const float* c) {
    bool swap = b[1] < a[1] || (b[1] == a[1] && b[0] < a[0]);
    const float* lo = swap ? b : a;
    const float* hi = swap ? a : b;
    float e = (hi[0] - lo[0]) * (c[1] - lo[1]) - (hi[1] - lo[1]) * (c[0] - lo[0]);
    return swap ? -e : e;
}

// Top and left edges keep the centres that lie exactly on them.
bool ownsEdge(const float* a, const float* b) {
    float dx = b[0] - a[0], dy = b[1] - a[1];
    return dy < 0 || (dy == 0 && dx > 0);
}

// One edge of a triangle as edgeFn evaluates it, split so that a row
// computes its constant part once.
struct RowEdge {
    float loX, loY, dx, dy;
    float slope;  // dx / dy: only guesses where the edge crosses a row
    bool negate, own;
    int32_t direction;  // +1 passing pixels form a row's suffix, -1 a prefix, 0 all or none
    // A vertical edge's row part is a zero on every row, so its boundary is
    // the same on all of them: found once over the triangle's columns.
    bool fixed;
    int32_t fixedAt;
};

RowEdge rowEdge(const float* a, const float* b, bool own) {
    bool swap = b[1] < a[1] || (b[1] == a[1] && b[0] < a[0]);
    const float* lo = swap ? b : a;
    const float* hi = swap ? a : b;
    RowEdge e;
    e.loX = lo[0], e.loY = lo[1];
    e.dx = hi[0] - lo[0], e.dy = hi[1] - lo[1];
    e.slope = e.dy != 0 ? e.dx / e.dy : 0.0f;
    e.negate = swap, e.own = own;
    // The value falls along x where dy > 0; a negated edge rises instead.
    int32_t falling = e.dy > 0 ? 1 : (e.dy < 0 ? -1 : 0);
    e.direction = swap ? falling : -falling;
    e.fixed = false, e.fixedAt = 0;
    return e;
}

// The same pass test as the per-pixel loop: NaN passes there too.
inline bool edgePasses(const RowEdge& e, float rowPart, int32_t px) {
    float v = rowPart - e.dy * (((float)px + 0.5f) - e.loX);
    if (e.negate) v = -v;
    return !(v < 0) && (v != 0 || e.own);
}

// First pixel in [lo, hi) where the edge's test gives side (hi when none):
// the test is monotonic along the row (every step rounds a monotonic
// function), so the pixel is unique. From where the edge crosses the row a
// step or two settles it; a binary search takes over when rounding put the
// guess further off.
inline __attribute__((always_inline)) int32_t edgeBoundary(const RowEdge& e, float rowPart, float centreY, int32_t lo,
                                                           int32_t hi, bool side) {
    const float cross = e.loX + (centreY - e.loY) * e.slope - 0.5f;
    int32_t a = lo, b = hi;
    if (cross > (float)lo && cross < (float)hi) {
        int32_t g = (int32_t)cross;  // lo <= g < hi
        if (edgePasses(e, rowPart, g) == side) {
            // g is on the side; the first such pixel is g or below it.
            for (int steps = 0; steps < 3; steps++, g--)
                if (g == lo || edgePasses(e, rowPart, g - 1) != side) return g;
            b = g;
        } else {
            // g is not; the first pixel on the side is above it.
            for (int steps = 0; steps < 3; steps++) {
                g++;
                if (g == hi || edgePasses(e, rowPart, g) == side) return g;
            }
            a = g + 1;
        }
    } else if (cross <= (float)lo) {
        // Crossing before the range: the whole range is likely on one side,
        // which one pixel settles.
        if (edgePasses(e, rowPart, lo) == side) return lo;
    } else if (cross >= (float)hi) {
        if (edgePasses(e, rowPart, hi - 1) != side) return hi;
    }
    while (a < b) {
        int32_t mid = a + (b - a) / 2;
        if (edgePasses(e, rowPart, mid) == side) b = mid;
        else a = mid + 1;
    }
    return a;
}

// Finds a vertical edge's boundary over [lo, hi) once.
void rowEdgeFix(RowEdge& e, int32_t lo, int32_t hi) {
    if (e.dx != 0 || e.direction == 0) return;
    e.fixedAt = edgeBoundary(e, e.dx * (e.loY - e.loY), e.loY, lo, hi, e.direction > 0);
    e.fixed = true;
}

// Narrows [*x0, *x1) to the pixels of the row whose centres pass all three
// edges: each edge's passing pixels are a prefix or a suffix of the row.
void rowSpan(const RowEdge* edges, float centreY, int32_t* x0, int32_t* x1) {
    int32_t lo = *x0, hi = *x1;
    for (int i = 0; i < 3 && lo < hi; i++) {
        const RowEdge& e = edges[i];
        const float rowPart = e.dx * (centreY - e.loY);
        if (e.direction == 0) {
            if (!edgePasses(e, rowPart, lo)) hi = lo;
            continue;
        }
        // A boundary found over wider columns, clamped, is the one in [lo, hi).
        const int32_t at = e.fixed ? std::min(std::max(e.fixedAt, lo), hi)
                                   : edgeBoundary(e, rowPart, centreY, lo, hi, e.direction > 0);
        if (e.direction > 0) lo = at;
        else hi = at;
    }
    *x0 = lo, *x1 = std::max(lo, hi);
}

// Device coordinates small enough that no edge product overflows, so the
// row spans above hold.
bool spanSafe(const float p[3][2]) {
    for (int i = 0; i < 3; i++)
        if (!(std::fabs(p[i][0]) < 16777216.0f) || !(std::fabs(p[i][1]) < 16777216.0f)) return false;
    return true;
}

bool attributesConstant(const ShapeVertex* v) {
    for (int i = 0; i < 4; i++) {
        if (v[0].colA[i] != v[1].colA[i] || v[0].colA[i] != v[2].colA[i]) return false;
        if (v[0].colB[i] != v[1].colB[i] || v[0].colB[i] != v[2].colB[i]) return false;
        if (v[0].params[i] != v[1].params[i] || v[0].params[i] != v[2].params[i]) return false;
    }
    return v[0].mode == v[1].mode && v[0].mode == v[2].mode;
}

// Colours finite and points within a million units: no sum or product of
// a gradient's arithmetic can overflow into a NaN that the rows would have
// to carry (the scalar form turns a NaN alpha into a transparent pixel).
bool gradientTame(const float A[4], const float B[4], const float P[4]) {
    for (int i = 0; i < 4; i++)
        if (!std::isfinite(A[i]) || !std::isfinite(B[i]) || !(std::fabs(P[i]) < 1e6f)) return false;
    return true;
}

// Runs from this long are filled by the library's wide fill; shorter ones
// cost less than its call.
constexpr int32_t SOLID_WIDE_FILL = 32;

// Four lanes of clamp01, NaN kept as the scalar form keeps it.
inline __m128 clamp01x4(__m128 v) { return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), v)); }

// Four pixels' source colours (one register per channel, lanes the pixels)
// over the destination words, each lane doing blendNormal's operations in
// its order; lanes of alpha <= 0 keep their pixel, as the scalar loop skips
// them.
inline __m128i blendNormal4(__m128i dst, __m128 r, __m128 g, __m128 b, __m128 a) {
    const __m128i byte = _mm_set1_epi32(255);
    const __m128 k255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 keep = _mm_sub_ps(one, a);
    __m128 src[4] = {_mm_mul_ps(r, a), _mm_mul_ps(g, a), _mm_mul_ps(b, a), _mm_mul_ps(one, a)};
    const int shifts[4] = {16, 8, 0, 24};
    __m128i out = _mm_setzero_si128();
    for (int c = 0; c < 4; c++) {
        __m128 d = _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(dst, shifts[c]), byte)), k255);
        __m128 v = _mm_add_ps(src[c], _mm_mul_ps(d, keep));
        v = _mm_min_ps(_mm_max_ps(v, zero), one);  // NaN becomes 0
        __m128i ch = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, k255), half));
        out = _mm_or_si128(out, _mm_slli_epi32(ch, shifts[c]));
    }
    __m128i skip = _mm_castps_si128(_mm_cmple_ps(a, zero));
    return _mm_or_si128(_mm_and_si128(skip, dst), _mm_andnot_si128(skip, out));
}

// Logical x of four pixel centres from px: a division by a scale of 1
// gives its dividend back exactly, so it is skipped there.
inline __m128 centresX4(int32_t px, __m128 scale, bool unitScale) {
    const __m128 c = _mm_add_ps(_mm_cvtepi32_ps(_mm_setr_epi32(px, px + 1, px + 2, px + 3)), _mm_set1_ps(0.5f));
    return unitScale ? c : _mm_div_ps(c, scale);
}

// Four lanes of the opaque store: clamp with NaN to 0, * 255 + 0.5,
// truncate, alpha 255.
inline __m128i packOpaque4(const __m128 c[3]) {
    const __m128 half = _mm_set1_ps(0.5f), k255 = _mm_set1_ps(255.0f), one = _mm_set1_ps(1.0f);
    __m128i ch[3];
    for (int i = 0; i < 3; i++) {
        __m128 v = _mm_min_ps(_mm_max_ps(c[i], _mm_setzero_ps()), one);  // NaN becomes 0
        ch[i] = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, k255), half));
    }
    return _mm_or_si128(_mm_or_si128(_mm_set1_epi32((int)0xFF000000u), _mm_slli_epi32(ch[0], 16)),
                        _mm_or_si128(_mm_slli_epi32(ch[1], 8), ch[2]));
}

RASTER_WIDE inline __m256 clamp01x8(__m256 v) {
    return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
}

RASTER_WIDE inline __m256i blendNormal8(__m256i dst, __m256 r, __m256 g, __m256 b, __m256 a) {
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256 k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 keep = _mm256_sub_ps(one, a);
    __m256 src[4] = {_mm256_mul_ps(r, a), _mm256_mul_ps(g, a), _mm256_mul_ps(b, a), _mm256_mul_ps(one, a)};
    const int shifts[4] = {16, 8, 0, 24};
    __m256i out = _mm256_setzero_si256();
    for (int c = 0; c < 4; c++) {
        __m256 d = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dst, shifts[c]), byte)), k255);
        __m256 v = _mm256_add_ps(src[c], _mm256_mul_ps(d, keep));
        v = _mm256_min_ps(_mm256_max_ps(v, zero), one);  // NaN becomes 0
        __m256i ch = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, k255), half));
        out = _mm256_or_si256(out, _mm256_slli_epi32(ch, shifts[c]));
    }
    __m256i skip = _mm256_castps_si256(_mm256_cmp_ps(a, zero, _CMP_LE_OS));
    return _mm256_or_si256(_mm256_and_si256(skip, dst), _mm256_andnot_si256(skip, out));
}

RASTER_WIDE inline __m256 centresX8(int32_t px, __m256 scale, bool unitScale) {
    const __m256i at = _mm256_add_epi32(_mm256_set1_epi32(px), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 c = _mm256_add_ps(_mm256_cvtepi32_ps(at), _mm256_set1_ps(0.5f));
    return unitScale ? c : _mm256_div_ps(c, scale);
}

RASTER_WIDE inline __m256i packOpaque8(const __m256 c[3]) {
    const __m256 half = _mm256_set1_ps(0.5f), k255 = _mm256_set1_ps(255.0f), one = _mm256_set1_ps(1.0f);
    __m256i ch[3];
    for (int i = 0; i < 3; i++) {
        __m256 v = _mm256_min_ps(_mm256_max_ps(c[i], _mm256_setzero_ps()), one);  // NaN becomes 0
        ch[i] = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(v, k255), half));
    }
    return _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32((int)0xFF000000u), _mm256_slli_epi32(ch[0], 16)),
                           _mm256_or_si256(_mm256_slli_epi32(ch[1], 8), ch[2]));
}

// paintRowConstant's translucent loop eight pixels a step.
RASTER_WIDE void blendRowConstant8(uint32_t* row, int32_t x0, int32_t x1, const float col[4]) {
    const __m256 r = _mm256_set1_ps(col[0]), g = _mm256_set1_ps(col[1]), b = _mm256_set1_ps(col[2]);
    const __m256 a = _mm256_set1_ps(col[3]);
    int32_t px = x0;
    for (; px + 8 <= x1; px += 8) {
        __m256i* at = (__m256i*)(row + px);
        _mm256_storeu_si256(at, blendNormal8(_mm256_loadu_si256(at), r, g, b, a));
    }
    if (px < x1) {
        alignas(32) uint32_t tail[8] = {};
        const size_t n = (size_t)(x1 - px);
        memcpy(tail, row + px, n * 4);
        _mm256_store_si256((__m256i*)tail, blendNormal8(_mm256_load_si256((const __m256i*)tail), r, g, b, a));
        memcpy(row + px, tail, n * 4);
    }
}

// paintRowNormal's linear (mode 1) and radial (mode 2) loop eight pixels a
// step.
RASTER_WIDE void paintRowGradient8(uint32_t* row, int32_t x0, int32_t x1, int32_t py, float s, int32_t mode,
                                   const float A[4], const float B[4], const float P[4], bool opaque) {
    const bool unitScale = s == 1.0f;
    const __m256 scale = _mm256_set1_ps(s);
    const __m256 ly = _mm256_set1_ps(((float)py + 0.5f) / s);
    const __m256 p0 = _mm256_set1_ps(P[0]), p1 = _mm256_set1_ps(P[1]);
    __m256 a[4], d[4];
    for (int i = 0; i < 4; i++) a[i] = _mm256_set1_ps(A[i]), d[i] = _mm256_set1_ps(B[i] - A[i]);
    const __m256 ax = _mm256_set1_ps(P[2] - P[0]), ay = _mm256_set1_ps(P[3] - P[1]);
    const float len2 = (P[2] - P[0]) * (P[2] - P[0]) + (P[3] - P[1]) * (P[3] - P[1]);
    const __m256 len2v = _mm256_set1_ps(len2);
    const __m256 inner = _mm256_set1_ps(P[2]), span = _mm256_set1_ps(std::max(P[3] - P[2], 0.000001f));
    for (int32_t px = x0; px < x1; px += 8) {
        __m256 c[4];
        const __m256 lx = centresX8(px, scale, unitScale);
        __m256 t;
        if (mode == 2) {
            __m256 dx = _mm256_sub_ps(lx, p0), dy = _mm256_sub_ps(ly, p1);
            __m256 len = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)));
            t = clamp01x8(_mm256_div_ps(_mm256_sub_ps(len, inner), span));
        } else {
            const __m256 dot = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(lx, p0), ax),
                                             _mm256_mul_ps(_mm256_sub_ps(ly, p1), ay));
            t = clamp01x8(_mm256_div_ps(dot, len2v));
        }
        for (int i = 0; i < 4; i++) c[i] = _mm256_add_ps(a[i], _mm256_mul_ps(d[i], t));
        if (px + 8 <= x1) {
            __m256i* at = (__m256i*)(row + px);
            if (opaque) _mm256_storeu_si256(at, packOpaque8(c));
            else _mm256_storeu_si256(at, blendNormal8(_mm256_loadu_si256(at), c[0], c[1], c[2], c[3]));
            continue;
        }
        alignas(32) uint32_t tail[8] = {};
        const size_t n = (size_t)(x1 - px);
        memcpy(tail, row + px, n * 4);
        __m256i* at = (__m256i*)tail;
        if (opaque) _mm256_store_si256(at, packOpaque8(c));
        else _mm256_store_si256(at, blendNormal8(_mm256_load_si256(at), c[0], c[1], c[2], c[3]));
        memcpy(row + px, tail, n * 4);
    }
}

// One row whose every pixel gets the same colour under normal blending:
// the word itself when it is opaque, else blendNormal4 with the colour's
// registers made once; the pixels past the last four take the scalar
// loop's steps with the same colour.
void paintRowConstant(uint32_t* row, int32_t x0, int32_t x1, const float col[4], bool opaque) {
    int32_t px = x0;
    if (opaque) {
        const __m128 c[3] = {_mm_set1_ps(col[0]), _mm_set1_ps(col[1]), _mm_set1_ps(col[2])};
        const uint32_t word = (uint32_t)_mm_cvtsi128_si32(packOpaque4(c));
        if (x1 - x0 >= SOLID_WIDE_FILL) fillWords(row + x0, (size_t)(x1 - x0), word);
        else
            for (; px < x1; px++) row[px] = word;
        return;
    }
    if (col[3] <= 0) return;  // every lane would keep its pixel
    if (wideLanes()) {
        blendRowConstant8(row, x0, x1, col);
        return;
    }
    const __m128 r = _mm_set1_ps(col[0]), g = _mm_set1_ps(col[1]), b = _mm_set1_ps(col[2]), a = _mm_set1_ps(col[3]);
    for (; px + 4 <= x1; px += 4) {
        __m128i* at = (__m128i*)(row + px);
        _mm_storeu_si128(at, blendNormal4(_mm_loadu_si128(at), r, g, b, a));
    }
    if (px < x1) {
        // The last one to three pixels through a buffer: the same lanes.
        alignas(16) uint32_t tail[4] = {};
        const size_t n = (size_t)(x1 - px);
        memcpy(tail, row + px, n * 4);
        _mm_store_si128((__m128i*)tail, blendNormal4(_mm_load_si128((const __m128i*)tail), r, g, b, a));
        memcpy(row + px, tail, n * 4);
    }
}

// A flat colour (m 0), linear (m 1) or radial (m 2) gradient with normal
// blending over [x0, x1) of one row, four pixels at a time: each lane does
// paint's operations in their order and then blendInto's, so the bytes are
// the scalar loop's. An opaque one (both alphas exactly 1, so every pixel's
// alpha is 1) replaces the pixels without reading them.
void paintRowNormal(uint32_t* row, int32_t x0, int32_t x1, int32_t py, float s, int32_t mode, const float A[4],
                    const float B[4], const float P[4]) {
    const bool opaque = A[3] == 1.0f && (mode == 0 || B[3] == 1.0f);
    const bool unitScale = s == 1.0f;
    const __m128 scale = _mm_set1_ps(s);
    const __m128 ly = _mm_set1_ps(((float)py + 0.5f) / s);
    const __m128 p0 = _mm_set1_ps(P[0]), p1 = _mm_set1_ps(P[1]);
    __m128 a[4], d[4];
    for (int i = 0; i < 4; i++) a[i] = _mm_set1_ps(A[i]), d[i] = _mm_set1_ps(B[i] - A[i]);
    const __m128 ax = _mm_set1_ps(P[2] - P[0]), ay = _mm_set1_ps(P[3] - P[1]);
    const float len2 = (P[2] - P[0]) * (P[2] - P[0]) + (P[3] - P[1]) * (P[3] - P[1]);
    const __m128 len2v = _mm_set1_ps(len2);
    const __m128 inner = _mm_set1_ps(P[2]), span = _mm_set1_ps(std::max(P[3] - P[2], 0.000001f));
    auto linearT = [&](__m128 lx) {
        const __m128 dot = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(lx, p0), ax), _mm_mul_ps(_mm_sub_ps(ly, p1), ay));
        return clamp01x4(_mm_div_ps(dot, len2v));
    };
    // A flat colour, or a linear gradient along y only: with finite points
    // (lx - P0) * 0 is a zero, and adding it changes at most the sign of a
    // zero sum, which no byte shows; so every pixel of the row gets the
    // colour of its first.
    if (mode == 0 || (mode == 1 && (!(len2 > 0) || P[2] - P[0] == 0))) {
        float col[4];
        if (mode == 0 || !(len2 > 0)) {
            memcpy(col, A, 16);
        } else {
            const __m128 t = linearT(centresX4(x0, scale, unitScale));
            for (int i = 0; i < 4; i++) col[i] = _mm_cvtss_f32(_mm_add_ps(a[i], _mm_mul_ps(d[i], t)));
        }
        paintRowConstant(row, x0, x1, col, opaque);
        return;
    }
    if (wideLanes()) {
        paintRowGradient8(row, x0, x1, py, s, mode, A, B, P, opaque);
        return;
    }
    // Whole fours in the row, then the last one to three pixels through a
    // buffer with the same lanes.
    for (int32_t px = x0; px < x1; px += 4) {
        __m128 c[4];
        const __m128 lx = centresX4(px, scale, unitScale);
        __m128 t;
        if (mode == 2) {
            __m128 dx = _mm_sub_ps(lx, p0), dy = _mm_sub_ps(ly, p1);
            __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
            t = clamp01x4(_mm_div_ps(_mm_sub_ps(len, inner), span));
        } else {
            t = linearT(lx);
        }
        for (int i = 0; i < 4; i++) c[i] = _mm_add_ps(a[i], _mm_mul_ps(d[i], t));
        if (px + 4 <= x1) {
            __m128i* at = (__m128i*)(row + px);
            if (opaque) _mm_storeu_si128(at, packOpaque4(c));
            else _mm_storeu_si128(at, blendNormal4(_mm_loadu_si128(at), c[0], c[1], c[2], c[3]));
            continue;
        }
        alignas(16) uint32_t tail[4] = {};
        const size_t n = (size_t)(x1 - px);
        memcpy(tail, row + px, n * 4);
        __m128i* at = (__m128i*)tail;
        if (opaque) _mm_store_si128(at, packOpaque4(c));
        else _mm_store_si128(at, blendNormal4(_mm_load_si128(at), c[0], c[1], c[2], c[3]));
        memcpy(row + px, tail, n * 4);
    }
}

bool solidTriangle(const ShapeVertex* v, int32_t blend) {
    if (blend != BLEND_NORMAL) return false;
    for (int i = 0; i < 3; i++)
        if (!(v[i].mode < 0.5f) || !(v[i].colA[3] >= 0.999f)) return false;
    for (int c = 0; c < 4; c++)
        if (v[0].colA[c] != v[1].colA[c] || v[0].colA[c] != v[2].colA[c]) return false;
    return true;
}

void fillSolid(SoftTarget* t, const ShapeVertex* v, const PixelRange& clip, const float p[3][2]) {
    // Order by y, then x, so any vertex order gives the same edges.
    int o[3] = {0, 1, 2};
    auto before = [&](int a, int b) { return p[a][1] < p[b][1] || (p[a][1] == p[b][1] && p[a][0] < p[b][0]); };
    if (before(o[1], o[0])) std::swap(o[0], o[1]);
    if (before(o[2], o[1])) std::swap(o[1], o[2]);
    if (before(o[1], o[0])) std::swap(o[0], o[1]);
    const float *a = p[o[0]], *b = p[o[1]], *c = p[o[2]];
    const uint32_t word = rasterPackColor(v[0].colA);
    int32_t ys = std::max(pixelBound(std::floor(a[1]), clip.y0, clip.y1), clip.y0);
    int32_t ye = std::min(pixelBound(std::ceil(c[1]), clip.y0, clip.y1), clip.y1);
    auto edgeX = [](const float* e0, const float* e1, float y) {
        float dy = e1[1] - e0[1];
        if (dy == 0) return e0[0];
        return e0[0] + (e1[0] - e0[0]) * (y - e0[1]) / dy;
    };
    for (int32_t py = ys; py < ye; py++) {
        float yc = (float)py + 0.5f;
        if (yc < a[1] || yc > c[1]) continue;
        float xl = edgeX(a, c, yc);
        float xr = yc < b[1] ? edgeX(a, b, yc) : edgeX(b, c, yc);
        if (xl > xr) std::swap(xl, xr);
        int32_t xs = std::max(pixelBound(std::ceil(xl - 0.5f), clip.x0, clip.x1), clip.x0);
        int32_t xe = std::min(pixelBound(std::floor(xr - 0.5f) + 1.0, clip.x0, clip.x1), clip.x1);
        uint32_t* row = t->pixels + (size_t)py * t->width;
        for (int32_t px = xs; px < xe; px++) row[px] = word;
    }
}

// rasterGaussEdge without the exponential where it cannot matter: from
// z * z > 110, exp(-z * z) is an exact zero in single precision, so the
// edge is exactly 0 outside and exactly 1 inside.
inline float gaussEdgeFar(float d, float sigma) {
    const float z = d / (sigma * 1.41421356237f);
    if (z * z > 110.0f) return z >= 0 ? 0.0f : 1.0f;
    return rasterGaussEdge(d, sigma);
}

// The rounded box and the tapered capsule in their own turned frame (c, s:
// the cosine and sine of minus the shape's turn).
inline float roundedBoxDistance(float qx, float qy, float c, float s, const float colB[4], const float P[4]) {
    float rr = std::min(colB[0], std::min(P[2], P[3]));
    float sx = c * qx - s * qy, sy = s * qx + c * qy;
    float dx = std::fabs(sx) - (P[2] - rr), dy = std::fabs(sy) - (P[3] - rr);
    float ox = std::max(dx, 0.0f), oy = std::max(dy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(dx, dy), 0.0f) - rr;
}

inline float taperedCapsuleDistance(float qx, float qy, float c, float s, const float colB[4], const float P[4]) {
    float sx = std::fabs(c * qx - s * qy), sy = s * qx + c * qy;
    float k1x = P[3], k1y = colB[0];
    float k2x = P[3] - P[2], k2y = 2 * colB[0];
    float cax = sx - std::min(sx, sy < 0 ? P[2] : P[3]), cay = std::fabs(sy) - colB[0];
    float kk = k2x * k2x + k2y * k2y;
    float h = std::min(std::max(((k1x - sx) * k2x + (k1y - sy) * k2y) / kk, 0.0f), 1.0f);
    if (!std::isfinite(h)) h = 0;
    float cbx = sx - k1x + k2x * h, cby = sy - k1y + k2y * h;
    float sign = (cbx < 0 && cay < 0) ? -1.0f : 1.0f;
    return sign * std::sqrt(std::min(cax * cax + cay * cay, cbx * cbx + cby * cby));
}

// A shape's distance with its turn's cosine and sine worked out once per
// triangle: the same operations as rasterShapeDistance on the same values.
struct ShapeTurn {
    float c, s;
};

inline float shapeDistanceTurned(int32_t kind, float px, float py, const float colB[4], const float P[4],
                                 const ShapeTurn& turn) {
    float qx = px - P[0], qy = py - P[1];
    const float c = turn.c, s = turn.s;
    // The length rasterShapeDistance takes first is unused by these two.
    if (kind == SHAPE_ROUNDED_BOX) return roundedBoxDistance(qx, qy, c, s, colB, P);
    if (kind == SHAPE_TAPERED_CAPSULE) return taperedCapsuleDistance(qx, qy, c, s, colB, P);
    return rasterShapeDistance(kind, px, py, colB, P);
}

// One row of a distance-shaded triangle (soft shadows, glows, inner
// shadows) whose corners carry the same attributes: paint's modes 3 and 4
// and blendInto per pixel, with the turn hoisted and the exponential
// skipped where it is an exact zero.
void paintRowDistance(uint32_t* row, int32_t x0, int32_t x1, int32_t py, float s, float m, int32_t kind,
                      const float A[4], const float B[4], const float P[4], int32_t blend) {
    const ShapeTurn turn = {std::cos(-B[1]), std::sin(-B[1])};
    const float sigma = std::max(B[3], 0.35f);
    const float ly = ((float)py + 0.5f) / s;
    const bool outer = m < 3.5f;
    int32_t px = x0;
    // Rounded boxes under normal blending, as panel and card shadows are
    // drawn: four pixels at a time, each lane doing the scalar operations
    // below in their order (only lanes near the edge take the exponential,
    // one by one), and blendNormal4 for blendInto. Tame inputs only, so no
    // lane carries a NaN the scalar form would treat otherwise.
    if (kind == SHAPE_ROUNDED_BOX && blend == BLEND_NORMAL && gradientTame(A, B, P)) {
        const __m128 zero = _mm_setzero_ps(), scale = _mm_set1_ps(s);
        const bool unitScale = s == 1.0f;
        const __m128 signBit = _mm_set1_ps(-0.0f);
        const __m128 c = _mm_set1_ps(turn.c), sn = _mm_set1_ps(turn.s);
        const float rr = std::min(B[0], std::min(P[2], P[3]));
        const __m128 rrv = _mm_set1_ps(rr), halfW = _mm_set1_ps(P[2] - rr), halfH = _mm_set1_ps(P[3] - rr);
        const __m128 qy = _mm_set1_ps(ly - P[1]), p0 = _mm_set1_ps(P[0]), grow = _mm_set1_ps(B[2]);
        const __m128 edgeScale = _mm_set1_ps(sigma * 1.41421356237f), far = _mm_set1_ps(110.0f);
        const __m128 r = _mm_set1_ps(A[0]), g = _mm_set1_ps(A[1]), b = _mm_set1_ps(A[2]), a = _mm_set1_ps(A[3]);
        for (; px + 4 <= x1; px += 4) {
            const __m128 qx = _mm_sub_ps(centresX4(px, scale, unitScale), p0);
            const __m128 sx = _mm_sub_ps(_mm_mul_ps(c, qx), _mm_mul_ps(sn, qy));
            const __m128 sy = _mm_add_ps(_mm_mul_ps(sn, qx), _mm_mul_ps(c, qy));
            const __m128 dx = _mm_sub_ps(_mm_andnot_ps(signBit, sx), halfW);
            const __m128 dy = _mm_sub_ps(_mm_andnot_ps(signBit, sy), halfH);
            // std::max(v, 0) is max_ps(0, v), std::min(v, 0) is min_ps(0, v),
            // std::max(dx, dy) is max_ps(dy, dx): the same picks, zeros too.
            const __m128 ox = _mm_max_ps(zero, dx), oy = _mm_max_ps(zero, dy);
            const __m128 inside = _mm_min_ps(zero, _mm_max_ps(dy, dx));
            const __m128 dist = _mm_sub_ps(
                _mm_add_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(ox, ox), _mm_mul_ps(oy, oy))), inside), rrv);
            __m128 d = _mm_sub_ps(dist, grow);
            if (!outer) d = _mm_xor_ps(d, signBit);  // the inner edge is taken at -d
            const __m128 z = _mm_div_ps(d, edgeScale);
            const __m128 isFar = _mm_cmpgt_ps(_mm_mul_ps(z, z), far);
            // Far lanes: 0 outside (z >= 0), 1 inside.
            __m128 factor = _mm_and_ps(_mm_cmplt_ps(z, zero), _mm_set1_ps(1.0f));
            const int farMask = _mm_movemask_ps(isFar);
            if (farMask != 15) {
                alignas(16) float ds[4], fs[4];
                _mm_store_ps(ds, d);
                _mm_store_ps(fs, factor);
                for (int i = 0; i < 4; i++)
                    if (!(farMask >> i & 1)) fs[i] = rasterGaussEdge(ds[i], sigma);
                factor = _mm_load_ps(fs);
            }
            // Inner: outside the shape (d > 0 before the turn of sign) it is 0.
            if (!outer) factor = _mm_andnot_ps(_mm_cmplt_ps(d, zero), factor);
            __m128i* at = (__m128i*)(row + px);
            _mm_storeu_si128(at, blendNormal4(_mm_loadu_si128(at), r, g, b, _mm_mul_ps(a, factor)));
        }
    }
    for (; px < x1; px++) {
        const float d = shapeDistanceTurned(kind, ((float)px + 0.5f) / s, ly, B, P, turn) - B[2];
        const float factor = outer ? gaussEdgeFar(d, sigma) : (d <= 0 ? gaussEdgeFar(-d, sigma) : 0.0f);
        const float alpha = A[3] * factor;
        if (alpha <= 0 && blend != BLEND_ADDITIVE) continue;
        blendInto(&row[px], blend, false, A[0], A[1], A[2], alpha);
    }
}

// pixelBound(std::ceil(v), lo, hi) for 0 <= lo <= hi < 2^24 without the
// double-precision rounding: ceil(v) > lo exactly when v > lo, and so on.
inline int32_t ceilBound(float v, int32_t lo, int32_t hi) {
    if (!(v > (float)lo)) return lo;  // NaN too
    if (v > (float)hi) return hi;
    const int32_t i = (int32_t)v;  // v > 0: truncation is the floor
    return i + ((float)i < v);
}

// pixelBound(std::floor(w) + 1.0, lo, hi) under the same conditions.
inline int32_t floorEndBound(float w, int32_t lo, int32_t hi) {
    if (!(w >= (float)lo)) return lo;
    if (w >= (float)hi) return hi;
    return (int32_t)w + 1;
}

// One edge of fillSolid's, with what every row of it shares worked out once.
struct SolidEdge {
    float x0, y0, dx, dy;
    bool vertical;  // dx == 0 with finite ends: x0 on every row
};

SolidEdge solidEdge(const float* e0, const float* e1, bool finite) {
    SolidEdge e{e0[0], e0[1], e1[0] - e0[0], e1[1] - e0[1], false};
    // 0 * (y - y0) / dy adds a zero to x0 when everything is finite.
    e.vertical = finite && e.dx == 0 && e.dy != 0;
    return e;
}

inline float solidEdgeX(const SolidEdge& e, float y) {
    if (e.dy == 0 || e.vertical) return e.x0;
    return e.x0 + e.dx * (y - e.y0) / e.dy;
}

// fillSolid with each row's bounds found without double rounding and
// without dividing along vertical edges: the same pixels.
void fillSolidFast(SoftTarget* t, const ShapeVertex* v, const PixelRange& clip, const float p[3][2]) {
    int o[3] = {0, 1, 2};
    auto before = [&](int a, int b) { return p[a][1] < p[b][1] || (p[a][1] == p[b][1] && p[a][0] < p[b][0]); };
    if (before(o[1], o[0])) std::swap(o[0], o[1]);
    if (before(o[2], o[1])) std::swap(o[1], o[2]);
    if (before(o[1], o[0])) std::swap(o[0], o[1]);
    const float *a = p[o[0]], *b = p[o[1]], *c = p[o[2]];
    const uint32_t word = rasterPackColor(v[0].colA);
    int32_t ys = std::max(pixelBound(std::floor(a[1]), clip.y0, clip.y1), clip.y0);
    int32_t ye = std::min(pixelBound(std::ceil(c[1]), clip.y0, clip.y1), clip.y1);
    bool finite = true;
    for (int i = 0; i < 3; i++) finite = finite && std::isfinite(p[i][0]) && std::isfinite(p[i][1]);
    const SolidEdge ac = solidEdge(a, c, finite), ab = solidEdge(a, b, finite), bc = solidEdge(b, c, finite);
    const int32_t width = t->width;
    uint32_t* const pixels = t->pixels;
    for (int32_t py = ys; py < ye; py++) {
        const float yc = (float)py + 0.5f;
        if (yc < a[1] || yc > c[1]) continue;
        float xl = solidEdgeX(ac, yc);
        float xr = yc < b[1] ? solidEdgeX(ab, yc) : solidEdgeX(bc, yc);
        if (xl > xr) std::swap(xl, xr);
        const int32_t xs = ceilBound(xl - 0.5f, clip.x0, clip.x1);
        const int32_t xe = floorEndBound(xr - 0.5f, clip.x0, clip.x1);
        uint32_t* row = pixels + (size_t)py * width;
        if (xe - xs >= SOLID_WIDE_FILL) {
            fillWords(row + xs, (size_t)(xe - xs), word);
            continue;
        }
        for (int32_t px = xs; px < xe; px++) row[px] = word;
    }
}

// Consecutive triangles with the same attributes (the wedges of a fan, the
// halves of a rectangle) drawn row by row: each one's span of a row is
// found as drawTriangles finds it, and spans that meet end to start are
// painted as one, so a wide area pays one row set-up rather than one per
// triangle. Every pixel's colour follows from its own position and
// destination alone, so grouping and order give the same bytes; spans that
// overlap are still painted once each.
constexpr int32_t RUN_TRIANGLES = 128;

struct RunTriangle {
    RowEdge edges[3];
    int32_t xs, xe, ys, ye;
};

struct RowPiece {
    int32_t x0, x1;
};

// Into order of start. A fan's wedges come round in either direction, so
// a row's pieces arrive in order or in reverse; others are nearly in order.
void rowPiecesSort(RowPiece* pieces, int32_t n) {
    bool rising = true, falling = true;
    for (int32_t i = 1; i < n; i++) {
        rising = rising && pieces[i - 1].x0 <= pieces[i].x0;
        falling = falling && pieces[i - 1].x0 >= pieces[i].x0;
    }
    if (rising) return;
    if (falling) {
        std::reverse(pieces, pieces + n);
        return;
    }
    for (int32_t i = 1; i < n; i++) {
        const RowPiece p = pieces[i];
        int32_t at = i;
        for (; at > 0 && pieces[at - 1].x0 > p.x0; at--) pieces[at] = pieces[at - 1];
        pieces[at] = p;
    }
}

// The attributes a run's triangles share, as bits: one triangle's
// arithmetic is then another's.
constexpr size_t RUN_ATTRIBUTE_BYTES = offsetof(ShapeVertex, reserved) - offsetof(ShapeVertex, colA);

enum RunSetup : int32_t { RUN_EMPTY, RUN_TAKEN, RUN_OTHER };

// drawTriangles' set-up of one triangle for the row spans: RUN_EMPTY when
// it draws nothing here, RUN_OTHER when it takes another path.
RunSetup runTriangleSetup(const ShapeVertex* tri, float s, const PixelRange& clip, int32_t blend, RunTriangle* out) {
    const float ya = tri[0].pos[1] * s, yb = tri[1].pos[1] * s, yc = tri[2].pos[1] * s;
    const float xa = tri[0].pos[0] * s, xb = tri[1].pos[0] * s, xc = tri[2].pos[0] * s;
    const float cy0 = (float)clip.y0, cy1 = (float)clip.y1, cx0 = (float)clip.x0, cx1 = (float)clip.x1;
    if ((ya <= cy0 && yb <= cy0 && yc <= cy0) || (ya >= cy1 && yb >= cy1 && yc >= cy1)) return RUN_EMPTY;
    if ((xa <= cx0 && xb <= cx0 && xc <= cx0) || (xa >= cx1 && xb >= cx1 && xc >= cx1)) return RUN_EMPTY;
    int first = 0;
    for (int i = 1; i < 3; i++) {
        const float* a = tri[i].pos;
        const float* b = tri[first].pos;
        if (a[1] < b[1] || (a[1] == b[1] && a[0] < b[0])) first = i;
    }
    const ShapeVertex* v[3] = {&tri[first], &tri[(first + 1) % 3], &tri[(first + 2) % 3]};
    float p[3][2];
    for (int i = 0; i < 3; i++) p[i][0] = v[i]->pos[0] * s, p[i][1] = v[i]->pos[1] * s;
    float area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
    if (!std::isfinite(area) || std::fabs(area) < 0.000001f) return RUN_EMPTY;
    if (area < 0) {
        std::swap(p[1][0], p[2][0]);
        std::swap(p[1][1], p[2][1]);
    }
    if (solidTriangle(tri, blend) || !spanSafe(p) || !attributesConstant(tri)) return RUN_OTHER;
    float minx = std::min({p[0][0], p[1][0], p[2][0]}), maxx = std::max({p[0][0], p[1][0], p[2][0]});
    float miny = std::min({p[0][1], p[1][1], p[2][1]}), maxy = std::max({p[0][1], p[1][1], p[2][1]});
    out->xs = std::max(pixelBound(std::floor(minx), clip.x0, clip.x1), clip.x0);
    out->xe = std::min(pixelBound(std::ceil(maxx), clip.x0, clip.x1), clip.x1);
    out->ys = std::max(pixelBound(std::floor(miny), clip.y0, clip.y1), clip.y0);
    out->ye = std::min(pixelBound(std::ceil(maxy), clip.y0, clip.y1), clip.y1);
    const bool own0 = ownsEdge(p[1], p[2]), own1 = ownsEdge(p[2], p[0]), own2 = ownsEdge(p[0], p[1]);
    out->edges[0] = rowEdge(p[1], p[2], own0);
    out->edges[1] = rowEdge(p[2], p[0], own1);
    out->edges[2] = rowEdge(p[0], p[1], own2);
    for (RowEdge& e : out->edges) rowEdgeFix(e, out->xs, out->xe);
    return RUN_TAKEN;
}

// Draws the run of triangles from vertex k when at least two take the row
// paths together; returns the vertices it drew, 0 when it drew none.
int32_t drawTriangleRun(SoftTarget* t, const Renderer* r, const DrawSpan& span, const PixelRange& clip, int32_t k) {
    const float s = t->scale;
    const ShapeVertex* lead = r->shapeVerts + span.firstVertex + k;
    const float m = lead[0].mode;
    if (!(m <= 4.5f)) return 0;  // grain and NaN modes keep the per-pixel loop
    const float *A = lead[0].colA, *B = lead[0].colB, *P = lead[0].params;
    const bool normalRows = span.blend == BLEND_NORMAL && m < 2.5f && gradientTame(A, B, P);
    if (!normalRows && !(m >= 2.5f)) return 0;
    // A lone triangle, or opaque flat ones that fill their own way: no run,
    // and no set-up spent finding that out.
    if (k + 6 > span.count || memcmp(lead[3].colA, lead[0].colA, RUN_ATTRIBUTE_BYTES) != 0) return 0;
    if (solidTriangle(lead, span.blend)) return 0;
    RunTriangle run[RUN_TRIANGLES];
    int32_t count = 0, end = k;
    for (; end + 3 <= span.count && count < RUN_TRIANGLES; end += 3) {
        const ShapeVertex* tri = lead + (end - k);
        if (end > k && memcmp(tri[0].colA, lead[0].colA, RUN_ATTRIBUTE_BYTES) != 0) break;
        const RunSetup setup = runTriangleSetup(tri, s, clip, span.blend, &run[count]);
        if (setup == RUN_OTHER) break;
        if (setup == RUN_TAKEN) count++;
        else if (end == k) return 0;
    }
    if (count < 2) return 0;
    const int32_t rowMode = m < 0.5f ? 0 : (m < 1.5f ? 1 : 2);
    const int32_t kind = (int32_t)(lead[0].kind + 0.5f);
    int32_t y0 = run[0].ys, y1 = run[0].ye;
    for (int32_t i = 1; i < count; i++) y0 = std::min(y0, run[i].ys), y1 = std::max(y1, run[i].ye);
    RowPiece pieces[RUN_TRIANGLES];
    for (int32_t py = y0; py < y1; py++) {
        const float centreY = (float)py + 0.5f;
        int32_t n = 0;
        for (int32_t i = 0; i < count; i++) {
            const RunTriangle& tr = run[i];
            if (py < tr.ys || py >= tr.ye) continue;
            int32_t sx = tr.xs, ex = tr.xe;
            rowSpan(tr.edges, centreY, &sx, &ex);
            if (sx >= ex) continue;
            pieces[n++] = {sx, ex};
        }
        rowPiecesSort(pieces, n);
        uint32_t* row = t->pixels + (size_t)py * t->width;
        for (int32_t i = 0; i < n;) {
            const int32_t from = pieces[i].x0;
            int32_t to = pieces[i].x1;
            for (i++; i < n && pieces[i].x0 == to; i++) to = pieces[i].x1;
            if (normalRows) paintRowNormal(row, from, to, py, s, rowMode, A, B, P);
            else paintRowDistance(row, from, to, py, s, m, kind, A, B, P, span.blend);
        }
    }
    return end - k;
}

void drawTriangles(SoftTarget* t, const Renderer* r, const DrawSpan& span, const PixelRange& clip) {
    const float s = t->scale;
    const bool plain = g_plainPath.load(std::memory_order_relaxed);
    for (int32_t k = 0; k + 3 <= span.count; k += 3) {
        if (!plain) {
            const int32_t drawn = drawTriangleRun(t, r, span, clip, k);
            if (drawn > 0) {
                k += drawn - 3;
                continue;
            }
        }
        const ShapeVertex* tri = r->shapeVerts + span.firstVertex + k;
        // Wholly above, below or beside this tile's clip: no pixel of it is
        // drawn here (the bounds below would come out empty; NaN never
        // rejects), so nothing is set up for it.
        if (!plain) {
            const float ya = tri[0].pos[1] * s, yb = tri[1].pos[1] * s, yc = tri[2].pos[1] * s;
            const float xa = tri[0].pos[0] * s, xb = tri[1].pos[0] * s, xc = tri[2].pos[0] * s;
            const float cy0 = (float)clip.y0, cy1 = (float)clip.y1, cx0 = (float)clip.x0, cx1 = (float)clip.x1;
            if ((ya <= cy0 && yb <= cy0 && yc <= cy0) || (ya >= cy1 && yb >= cy1 && yc >= cy1)) continue;
            if ((xa <= cx0 && xb <= cx0 && xc <= cx0) || (xa >= cx1 && xb >= cx1 && xc >= cx1)) continue;
        }
        // Start at the vertex with the smallest (y, x) and run counter-
        // clockwise, so every vertex order gives the same arithmetic.
        int first = 0;
        for (int i = 1; i < 3; i++) {
            const float* a = tri[i].pos;
            const float* b = tri[first].pos;
            if (a[1] < b[1] || (a[1] == b[1] && a[0] < b[0])) first = i;
        }
        const ShapeVertex* v[3] = {&tri[first], &tri[(first + 1) % 3], &tri[(first + 2) % 3]};
        float p[3][2];
        for (int i = 0; i < 3; i++) p[i][0] = v[i]->pos[0] * s, p[i][1] = v[i]->pos[1] * s;
        float area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
        if (!std::isfinite(area) || std::fabs(area) < 0.000001f) continue;
        if (area < 0) {
            std::swap(v[1], v[2]);
            std::swap(p[1][0], p[2][0]);
            std::swap(p[1][1], p[2][1]);
            area = -area;
        }
        if (solidTriangle(tri, span.blend)) {
            if (plain) fillSolid(t, tri, clip, p);
            else fillSolidFast(t, tri, clip, p);
            continue;
        }
        float minx = std::min({p[0][0], p[1][0], p[2][0]}), maxx = std::max({p[0][0], p[1][0], p[2][0]});
        float miny = std::min({p[0][1], p[1][1], p[2][1]}), maxy = std::max({p[0][1], p[1][1], p[2][1]});
        int32_t xs = std::max(pixelBound(std::floor(minx), clip.x0, clip.x1), clip.x0);
        int32_t xe = std::min(pixelBound(std::ceil(maxx), clip.x0, clip.x1), clip.x1);
        int32_t ys = std::max(pixelBound(std::floor(miny), clip.y0, clip.y1), clip.y0);
        int32_t ye = std::min(pixelBound(std::ceil(maxy), clip.y0, clip.y1), clip.y1);
        const float e1x = p[1][0] - p[0][0], e1y = p[1][1] - p[0][1];
        const float e2x = p[2][0] - p[0][0], e2y = p[2][1] - p[0][1];
        const int32_t kind = (int32_t)(tri[0].kind + 0.5f);
        const bool own0 = ownsEdge(p[1], p[2]), own1 = ownsEdge(p[2], p[0]), own2 = ownsEdge(p[0], p[1]);
        // The fast path walks only each row's covered span and, when every
        // vertex carries the same attributes (lerp3 would give them back
        // unchanged), skips the interpolation; the plain path is the reference.
        const bool spans = !plain && spanSafe(p);
        const bool constant = spans && attributesConstant(tri);
        RowEdge edges[3] = {rowEdge(p[1], p[2], own0), rowEdge(p[2], p[0], own1), rowEdge(p[0], p[1], own2)};
        if (spans)
            for (RowEdge& e : edges) rowEdgeFix(e, xs, xe);
        float A[4], B[4], P[4], m = 0;
        if (constant) {
            memcpy(A, tri[0].colA, 16);
            memcpy(B, tri[0].colB, 16);
            memcpy(P, tri[0].params, 16);
            m = tri[0].mode;
        }
        // The attributes by corner (in v's order), where each one's pixel
        // value goes, and which of them differ between the corners.
        float corners[13][3];
        float* slots[13];
        int32_t varying[13];
        int32_t varyingCount = 0;
        if (!constant) {
            for (int i = 0; i < 4; i++) {
                for (int c = 0; c < 3; c++) {
                    corners[i][c] = v[c]->colA[i];
                    corners[4 + i][c] = v[c]->colB[i];
                    corners[8 + i][c] = v[c]->params[i];
                }
                slots[i] = &A[i], slots[4 + i] = &B[i], slots[8 + i] = &P[i];
            }
            for (int c = 0; c < 3; c++) corners[12][c] = v[c]->mode;
            slots[12] = &m;
            for (int32_t j = 0; j < 13; j++) {
                if (corners[j][0] == corners[j][1] && corners[j][1] == corners[j][2]) *slots[j] = corners[j][0];
                else varying[varyingCount++] = j;
            }
        }
        // Flat colours and gradients, as backdrops and overlays lay them over
        // whole areas, four pixels at a time.
        const int32_t rowMode = m < 0.5f ? 0 : (m < 1.5f ? 1 : 2);
        const bool normalRows = constant && span.blend == BLEND_NORMAL && m < 2.5f && gradientTame(A, B, P);
        const bool distanceRows = constant && !normalRows && m >= 2.5f && m <= 4.5f;
        for (int32_t py = ys; py < ye; py++) {
            uint32_t* row = t->pixels + (size_t)py * t->width;
            const float centreY = (float)py + 0.5f;
            float cy = centreY - p[0][1];
            int32_t sx = xs, ex = xe;
            if (spans) rowSpan(edges, centreY, &sx, &ex);
            if (normalRows) {
                paintRowNormal(row, sx, ex, py, s, rowMode, A, B, P);
                continue;
            }
            if (distanceRows) {
                paintRowDistance(row, sx, ex, py, s, m, kind, A, B, P, span.blend);
                continue;
            }
            for (int32_t px = sx; px < ex; px++) {
                float pc[2] = {(float)px + 0.5f, centreY};
                if (!spans) {
                    // A centre on an edge that two triangles share belongs to
                    // one of them only, so translucent quads show no seam.
                    float w0 = edgeFn(p[1], p[2], pc), w1 = edgeFn(p[2], p[0], pc), w2 = edgeFn(p[0], p[1], pc);
                    if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                    if ((w0 == 0 && !own0) || (w1 == 0 && !own1) || (w2 == 0 && !own2)) continue;
                }
                if (!constant) {
                    float cx = pc[0] - p[0][0];
                    float l1 = (cx * e2y - cy * e2x) / area;
                    float l2 = (e1x * cy - e1y * cx) / area;
                    float l0 = 1 - l1 - l2;
                    // Only what differs between the corners is interpolated
                    // (lerp3's sum); the rest was set once for the triangle.
                    for (int32_t j = 0; j < varyingCount; j++) {
                        const float* c = corners[varying[j]];
                        *slots[varying[j]] = l0 * c[0] + l1 * c[1] + l2 * c[2];
                    }
                }
                float col[4];
                paint(m, A, B, P, kind, ((float)px + 0.5f) / s, ((float)py + 0.5f) / s, (uint32_t)px, (uint32_t)py,
                      col);
                if (col[3] <= 0 && span.blend != BLEND_ADDITIVE) continue;
                blendInto(&row[px], span.blend, false, col[0], col[1], col[2], col[3]);
            }
        }
    }
}

// Which device rows each run of vertices reaches, worked out once a frame
// before the tiles are handed out, so a tile skips whole runs of glyphs or
// shapes above or below it instead of setting up each one.
constexpr int ROW_BOUND_PRIMITIVES = 32;
constexpr int SHAPE_RUN = 3 * ROW_BOUND_PRIMITIVES;  // vertices
constexpr int TEX_RUN = 4 * ROW_BOUND_PRIMITIVES;
constexpr int SHAPE_RUNS = (RENDERER_SHAPE_VERTICES + SHAPE_RUN - 1) / SHAPE_RUN;
constexpr int TEX_RUNS = (RENDERER_TEX_VERTICES + TEX_RUN - 1) / TEX_RUN;

}  // namespace

struct RasterRowBounds {
    // Lowest and highest y * scale of the vertices of each run; a NaN is
    // left out (a primitive with one draws nothing).
    float shapeLo[SHAPE_RUNS], shapeHi[SHAPE_RUNS];
    float texLo[TEX_RUNS], texHi[TEX_RUNS];
    int32_t shapeCount, texCount;  // vertices covered
};

namespace {

void boundRuns(const float* y, size_t stride, int32_t count, int32_t run, float s, float* lo, float* hi) {
    for (int32_t g = 0; g * run < count; g++) {
        float l = INFINITY, h = -INFINITY;
        const int32_t end = std::min(count, (g + 1) * run);
        for (int32_t v = g * run; v < end; v++) {
            const float d = *(const float*)((const char*)y + (size_t)v * stride) * s;
            l = d < l ? d : l;
            h = d > h ? d : h;
        }
        lo[g] = l, hi[g] = h;
    }
}

void rowBoundsMake(RasterRowBounds* b, const Renderer* r, float s) {
    b->shapeCount = std::min(r->shapeCount, RENDERER_SHAPE_VERTICES);
    b->texCount = std::min(r->texCount, RENDERER_TEX_VERTICES);
    boundRuns(&r->shapeVerts[0].pos[1], sizeof(ShapeVertex), b->shapeCount, SHAPE_RUN, s, b->shapeLo, b->shapeHi);
    boundRuns(&r->texVerts[0].y, sizeof(TexVertex), b->texCount, TEX_RUN, s, b->texLo, b->texHi);
}

void drawSpan(SoftTarget* t, const Renderer* r, const DrawSpan& span, const PixelRange& clip, uint32_t worker) {
    if (span.stream == 1) drawQuads(t, r, span, clip, worker);
    else drawTriangles(t, r, span, clip);
}

// A span drawn as the runs of it that can reach the clip's rows, in order;
// a run wholly above or below draws nothing there (the primitives' own row
// bounds would come out empty), so the bytes are the whole span's.
void drawSpanBounded(SoftTarget* t, const Renderer* r, const DrawSpan& span, const PixelRange& clip, uint32_t worker,
                     const RasterRowBounds* b) {
    const bool tex = span.stream == 1;
    const int32_t run = tex ? TEX_RUN : SHAPE_RUN;
    const int32_t covered = tex ? b->texCount : b->shapeCount;
    if (span.firstVertex < 0 || span.count <= 0 || (int64_t)span.firstVertex + span.count > covered) {
        drawSpan(t, r, span, clip, worker);
        return;
    }
    const float* lo = tex ? b->texLo : b->shapeLo;
    const float* hi = tex ? b->texHi : b->shapeHi;
    const float top = (float)clip.y0, bottom = (float)clip.y1;
    int32_t from = -1;
    for (int32_t off = 0; off < span.count; off += run) {
        const int32_t v0 = span.firstVertex + off, v1 = std::min(v0 + run, span.firstVertex + span.count);
        const int32_t g0 = v0 / run, g1 = (v1 - 1) / run;
        const float l = std::min(lo[g0], lo[g1]), h = std::max(hi[g0], hi[g1]);
        if (!(h <= top || l >= bottom)) {
            if (from < 0) from = off;
            continue;
        }
        if (from >= 0) {
            DrawSpan part = span;
            part.firstVertex = span.firstVertex + from, part.count = off - from;
            drawSpan(t, r, part, clip, worker);
            from = -1;
        }
    }
    if (from >= 0) {
        DrawSpan part = span;
        part.firstVertex = span.firstVertex + from, part.count = span.count - from;
        drawSpan(t, r, part, clip, worker);
    }
}

// The rows [firstRow, endRow) of every span; with bounds, runs that miss
// those rows are skipped.
void drawRows(SoftTarget* target, const Renderer* r, int32_t firstRow, int32_t endRow, uint32_t workerIndex,
              const RasterRowBounds* bounds) {
    if (!target || !r || !target->pixels) return;
    const float s = target->scale;
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, target->height);
    if (firstRow >= endRow) return;
    for (int32_t i = 0; i < r->spanCount; i++) {
        const DrawSpan& span = r->spans[i];
        const PixelRange clip = pixelClip(span.clip, s, target->width, target->height, firstRow, endRow);
        if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) continue;
        if (bounds) drawSpanBounded(target, r, span, clip, workerIndex, bounds);
        else drawSpan(target, r, span, clip, workerIndex);
    }
}

// A spin bounded by time, the clock read every 64 rounds; once over, it
// stays over.
struct Spin {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    int64_t limitNs;
    int32_t rounds = 0;
    bool over = false;
    explicit Spin(int64_t ns) : limitNs(ns) {}
    bool more() {
        if (over) return false;
        if ((++rounds & 63) == 0)
            over = std::chrono::steady_clock::now() - start > std::chrono::nanoseconds(limitNs);
        return !over;
    }
};

// Takes the next tile of generation gen; false once the job has none left
// or a newer job has replaced it. Only a thread holding a tile reads the
// job's fields, so they are never read while the main thread rewrites them.
bool poolClaim(RasterPool* pool, uint32_t gen, int32_t* tile) {
    uint64_t c = pool->claim.load(std::memory_order_acquire);
    for (;;) {
        if ((uint32_t)(c >> 32) != gen) return false;
        const uint32_t next = (uint32_t)c & 0xFFFFu, count = ((uint32_t)c >> 16) & 0xFFFFu;
        if (next >= count) return false;
        if (pool->claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            *tile = (int32_t)next;
            return true;
        }
    }
}

// True when the frame's first draw, a run of like triangles painted opaque
// (every pixel replaced without being read), reaches every pixel of rows
// [firstRow, endRow): a backdrop over the whole window. The clear under it
// would be overwritten unseen.
bool firstDrawCovers(const SoftTarget* t, const Renderer* r, int32_t firstRow, int32_t endRow) {
    if (g_plainPath.load(std::memory_order_relaxed) || !r || r->spanCount < 1 || !t->pixels) return false;
    const DrawSpan& span = r->spans[0];
    if (span.stream != 0 || span.blend != BLEND_NORMAL || span.firstVertex < 0 || span.count < 6 ||
        (int64_t)span.firstVertex + span.count > std::min(r->shapeCount, RENDERER_SHAPE_VERTICES))
        return false;
    const float s = t->scale;
    const PixelRange clip = pixelClip(span.clip, s, t->width, t->height, firstRow, endRow);
    if (clip.x0 != 0 || clip.x1 != t->width || clip.y0 != firstRow || clip.y1 != endRow || firstRow >= endRow)
        return false;
    const ShapeVertex* lead = r->shapeVerts + span.firstVertex;
    const float m = lead[0].mode;
    const float *A = lead[0].colA, *B = lead[0].colB, *P = lead[0].params;
    if (!(m < 2.5f) || !gradientTame(A, B, P) || !(A[3] == 1.0f && (m < 0.5f || B[3] == 1.0f))) return false;
    RunTriangle run[RUN_TRIANGLES];
    int32_t count = 0;
    for (int32_t k = 0; k + 3 <= span.count && count < RUN_TRIANGLES; k += 3) {
        const ShapeVertex* tri = lead + k;
        if (k > 0 && memcmp(tri[0].colA, lead[0].colA, RUN_ATTRIBUTE_BYTES) != 0) break;
        const RunSetup setup = runTriangleSetup(tri, s, clip, span.blend, &run[count]);
        if (setup == RUN_OTHER) break;
        if (setup == RUN_TAKEN) count++;
    }
    if (count < 1) return false;
    RowPiece pieces[RUN_TRIANGLES];
    for (int32_t py = firstRow; py < endRow; py++) {
        int32_t n = 0;
        for (int32_t i = 0; i < count; i++) {
            const RunTriangle& tr = run[i];
            if (py < tr.ys || py >= tr.ye) continue;
            int32_t sx = tr.xs, ex = tr.xe;
            rowSpan(tr.edges, (float)py + 0.5f, &sx, &ex);
            if (sx >= ex) continue;
            pieces[n++] = {sx, ex};
        }
        rowPiecesSort(pieces, n);
        // Covered when the spans reach from 0 to the width with no gap.
        int32_t reach = 0;
        for (int32_t i = 0; i < n && pieces[i].x0 <= reach; i++) reach = std::max(reach, pieces[i].x1);
        if (reach < t->width) return false;
    }
    return true;
}

// The spans [firstSpan, endSpan) over rows [firstRow, endRow), as drawRows
// draws them all.
void drawSpanRows(SoftTarget* target, const Renderer* r, int32_t firstSpan, int32_t endSpan, int32_t firstRow,
                  int32_t endRow, uint32_t workerIndex, const RasterRowBounds* bounds) {
    if (!target || !r || !target->pixels) return;
    const float s = target->scale;
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, target->height);
    if (firstRow >= endRow) return;
    for (int32_t i = std::max(firstSpan, 0); i < std::min(endSpan, r->spanCount); i++) {
        const DrawSpan& span = r->spans[i];
        const PixelRange clip = pixelClip(span.clip, s, target->width, target->height, firstRow, endRow);
        if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) continue;
        if (bounds) drawSpanBounded(target, r, span, clip, workerIndex, bounds);
        else drawSpan(target, r, span, clip, workerIndex);
    }
}

// How many of the job's first spans are the kept background; 0 when the
// job keeps none.
int32_t keptSpans(const SoftTarget* t, const Renderer* r, int32_t mode) {
    if (mode != RASTER_JOB_CLEAR_DRAW || !r || !t->keptPixels || !t->pixels) return 0;
    if (t->keptWidth != t->width || t->keptHeight != t->height) return 0;
    return t->backgroundSpans > 0 && t->backgroundSpans <= r->spanCount ? t->backgroundSpans : 0;
}

// A tile's rows between the frame and the kept background.
void keptRowsCopy(SoftTarget* t, int32_t firstRow, int32_t endRow, bool keep) {
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, t->height);
    if (firstRow >= endRow) return;
    const size_t at = (size_t)firstRow * t->width, words = (size_t)(endRow - firstRow) * t->width;
    if (keep) memcpy(t->keptPixels + at, t->pixels + at, words * 4);
    else memcpy(t->pixels + at, t->keptPixels + at, words * 4);
}

// ---- tiles left as they were ----

// The primitives of vertices [first, first + count) of a stream that can
// reach rows [top, bottom): each one's own rows decide, as a run's do in
// drawSpanBounded (NaN never rejects), and only their bytes count, so a
// primitive added elsewhere in the span moves no key here.
uint64_t keyPrimitives(uint64_t h, const Renderer* r, int32_t stream, int32_t first, int32_t count, float s,
                       float top, float bottom) {
    const int32_t stored = stream == 1 ? std::min(r->texCount, RENDERER_TEX_VERTICES)
                                       : std::min(r->shapeCount, RENDERER_SHAPE_VERTICES);
    if (first < 0 || count <= 0 || (int64_t)first + count > stored) {
        // Out of the stored range: drawn as it is, so keyed as it is.
        return rendererHashMix(h, (uint64_t)(uint32_t)first << 32 | (uint32_t)count);
    }
    const int32_t per = stream == 1 ? 4 : 3;
    for (int32_t k = 0; k + per <= count; k += per) {
        const int32_t v = first + k;
        float lo, hi;
        const void* bytes;
        size_t size;
        if (stream == 1) {
            const TexVertex* q = r->texVerts + v;
            lo = std::min({q[0].y, q[1].y, q[2].y, q[3].y}) * s;
            hi = std::max({q[0].y, q[1].y, q[2].y, q[3].y}) * s;
            bytes = q, size = 4 * sizeof(TexVertex);
        } else {
            const ShapeVertex* tri = r->shapeVerts + v;
            lo = std::min({tri[0].pos[1], tri[1].pos[1], tri[2].pos[1]}) * s;
            hi = std::max({tri[0].pos[1], tri[1].pos[1], tri[2].pos[1]}) * s;
            bytes = tri, size = 3 * sizeof(ShapeVertex);
        }
        if (hi <= top || lo >= bottom) continue;
        h = rendererHashBytes(h, bytes, size);
    }
    return h;
}

// Everything the spans after the kept background draw into rows [firstRow,
// endRow), on top of what the kept background is: the spans that reach
// the rows with their state and sampled textures' generations, and the
// primitives of each that can reach them. Two frames with one key draw the
// same bytes into those rows (a primitive wholly above or below them draws
// nothing there, on the fast paths as on the plain ones).
uint64_t tileKey(const SoftTarget* t, const Renderer* r, int32_t kept, int32_t firstRow, int32_t endRow,
                 uint32_t fill, const RasterRowBounds* b) {
    uint32_t scaleBits;
    memcpy(&scaleBits, &t->scale, 4);
    uint64_t h = rendererHashMix(0x6a09e667f3bcc909ull, t->keptHash);
    h = rendererHashMix(h, (uint64_t)(uint32_t)kept << 32 | fill);
    h = rendererHashMix(h, (uint64_t)(uint32_t)t->width << 32 | (uint32_t)t->height);
    h = rendererHashMix(h, (uint64_t)scaleBits << 32 | (uint32_t)g_narrowLanes.load(std::memory_order_relaxed));
    h = rendererHashMix(h, (uint64_t)(uint32_t)firstRow << 32 | (uint32_t)endRow);
    const float s = t->scale;
    for (int32_t i = kept; i < r->spanCount; i++) {
        const DrawSpan& span = r->spans[i];
        const PixelRange clip = pixelClip(span.clip, s, t->width, t->height, firstRow, endRow);
        if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) continue;
        h = rendererHashMix(h, (uint64_t)(uint32_t)span.stream << 32 | (uint32_t)span.textureSlot);
        h = rendererHashMix(h, (uint64_t)(uint32_t)span.blend);
        if (span.textureSlot >= 1 && span.textureSlot < GPU_TEXTURE_SLOTS)
            h = rendererHashMix(h, t->textures[span.textureSlot].generation);
        h = rendererHashMix(h, (uint64_t)(uint32_t)clip.x0 << 32 | (uint32_t)clip.x1);
        h = rendererHashMix(h, (uint64_t)(uint32_t)clip.y0 << 32 | (uint32_t)clip.y1);
        const float top = (float)clip.y0, bottom = (float)clip.y1;
        const bool tex = span.stream == 1;
        const int32_t covered = b ? (tex ? b->texCount : b->shapeCount) : 0;
        if (!b || span.firstVertex < 0 || span.count <= 0 || (int64_t)span.firstVertex + span.count > covered) {
            h = keyPrimitives(h, r, span.stream, span.firstVertex, span.count, s, top, bottom);
            continue;
        }
        // The runs' bounds pass over whole runs that miss the rows.
        const int32_t run = tex ? TEX_RUN : SHAPE_RUN;
        const float* lo = tex ? b->texLo : b->shapeLo;
        const float* hi = tex ? b->texHi : b->shapeHi;
        for (int32_t off = 0; off < span.count; off += run) {
            const int32_t v0 = span.firstVertex + off, v1 = std::min(v0 + run, span.firstVertex + span.count);
            const int32_t g0 = v0 / run, g1 = (v1 - 1) / run;
            const float l = std::min(lo[g0], lo[g1]), hh = std::max(hi[g0], hi[g1]);
            if (hh <= top || l >= bottom) continue;
            h = keyPrimitives(h, r, span.stream, v0, v1 - v0, s, top, bottom);
        }
    }
    return h ? h : 1;
}

void tileRecordsForget(SoftTarget* t) {
    for (RasterTileRecord& rec : t->tileRecords) rec.pixels = nullptr;
}

// Before a job: the record of the buffer it draws into. Only a frame that
// starts from the kept background may leave tiles; any other one forgets
// every record first (the buffers may hold anything after it), and one
// that draws a kept background starts this buffer's record afresh.
void tileRecordsPrepare(SoftTarget* t, const Renderer* r, int32_t mode, int32_t tiles) {
    t->jobRecord = nullptr;
    t->jobLeaves = 0;
    const int32_t kept = keptSpans(t, r, mode);
    const bool plain = g_plainPath.load(std::memory_order_relaxed) != 0;
    const bool reuse = kept > 0 && t->backgroundReuse && !plain;
    if (!reuse) tileRecordsForget(t);
    // Frames that went to the private buffer meanwhile say the window's
    // buffers may have been made anew, perhaps where the old ones were.
    const int32_t own = t->pixels == t->ownPixels ? 1 : 0;
    if (own != t->tileRecordsOwn) {
        tileRecordsForget(t);
        t->tileRecordsOwn = own;
    }
    if (kept <= 0 || plain) return;
    RasterTileRecord* rec = nullptr;
    for (RasterTileRecord& e : t->tileRecords) {
        if (e.pixels != t->pixels) continue;
        if (e.width == t->width && e.height == t->height && e.tileCount == tiles) rec = &e;
        else e.pixels = nullptr;
    }
    if (!rec) {
        rec = &t->tileRecords[t->tileRecordNext];
        t->tileRecordNext = (t->tileRecordNext + 1) % RASTER_TILE_BUFFERS;
        rec->pixels = t->pixels;
        rec->width = t->width;
        rec->height = t->height;
        rec->tileCount = tiles;
        memset(rec->keys, 0, sizeof rec->keys);
    }
    memset(rec->skipped, 0, sizeof rec->skipped);
    t->jobRecord = rec;
    t->jobLeaves = reuse ? 1 : 0;
}

// After the job: what it left is counted; the record is the job's no more.
void tileRecordsFinish(SoftTarget* t) {
    if (RasterTileRecord* rec = t->jobRecord) {
        for (int32_t i = 0; i < rec->tileCount && i < RASTER_MAX_TILES; i++) t->tilesLeft += rec->skipped[i];
    }
    t->jobRecord = nullptr;
    t->jobLeaves = 0;
}

void poolDrawTile(RasterPool* pool, int32_t tile, uint32_t workerIndex) {
    const RasterBand band = pool->tiles[tile];
    const int32_t mode = pool->jobMode;
    SoftTarget* target = pool->jobTarget;
    const Renderer* r = pool->jobRenderer;
    const RasterRowBounds* bounds = pool->jobBounded ? pool->bounds : nullptr;
    RasterTileRecord* record = target->jobRecord;
    uint64_t key = 0;
    if (record && r) {
        key = tileKey(target, r, keptSpans(target, r, mode), band.first, band.end, pool->jobFill, bounds);
        if (target->jobLeaves && record->keys[tile] == key) {
            // The buffer shows these rows already.
            record->skipped[tile] = 1;
            if (pool->pending.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
                pool->mainSleeping.load(std::memory_order_seq_cst))
                pool->pending.notify_one();
            return;
        }
    }
    // With a kept background the tile starts from its pixels, or draws them
    // and keeps them before the rest.
    const int32_t kept = keptSpans(target, r, mode);
    if (kept > 0 && target->backgroundReuse) {
        keptRowsCopy(target, band.first, band.end, false);
    } else {
        const bool covered = mode == RASTER_JOB_CLEAR_DRAW && firstDrawCovers(target, r, band.first, band.end);
        if ((mode == RASTER_JOB_CLEAR || mode == RASTER_JOB_CLEAR_DRAW) && !covered)
            rasterClearRows(target, band.first, band.end, pool->jobFill);
        if (kept > 0) {
            drawSpanRows(target, r, 0, kept, band.first, band.end, workerIndex, bounds);
            keptRowsCopy(target, band.first, band.end, true);
        }
    }
    if (mode != RASTER_JOB_CLEAR && r) {
        if (kept > 0) drawSpanRows(target, r, kept, r->spanCount, band.first, band.end, workerIndex, bounds);
        else drawRows(target, r, band.first, band.end, workerIndex, bounds);
    }
    if (record) record->keys[tile] = key;
    if (pool->pending.fetch_sub(1, std::memory_order_seq_cst) == 1 && pool->mainSleeping.load(std::memory_order_seq_cst))
        pool->pending.notify_one();
}

void poolDrawTiles(RasterPool* pool, uint32_t gen, uint32_t workerIndex) {
    int32_t tile;
    while (poolClaim(pool, gen, &tile)) poolDrawTile(pool, tile, workerIndex);
}

void rasterWorkerMain(RasterWorker* worker) {
    RasterPool* pool = worker->pool;
    uint32_t served = 0;
    bool slept = true;
    for (;;) {
        uint32_t ticket = worker->ticket.load(std::memory_order_acquire);
        // Jobs far apart (a window redrawn at its refresh rate) find the
        // worker asleep anyway: after a sleep it spins only briefly.
        Spin spin(slept ? RASTER_SPIN_BRIEF_NS : RASTER_SPIN_NS);
        slept = false;
        while (ticket == served && !pool->stop.load(std::memory_order_relaxed)) {
            if (spin.more()) {
                _mm_pause();
            } else {
                slept = true;
                worker->sleeping.store(1, std::memory_order_seq_cst);
                if (worker->ticket.load(std::memory_order_seq_cst) == served && !pool->stop.load(std::memory_order_seq_cst))
                    worker->ticket.wait(served, std::memory_order_acquire);
                worker->sleeping.store(0, std::memory_order_relaxed);
            }
            ticket = worker->ticket.load(std::memory_order_acquire);
        }
        if (pool->stop.load(std::memory_order_acquire)) return;
        served = ticket;
        poolDrawTiles(pool, served, (uint32_t)worker->index);
    }
}

void poolWake(RasterWorker* w, uint32_t ticket) {
    w->ticket.store(ticket, std::memory_order_seq_cst);
    if (w->sleeping.load(std::memory_order_seq_cst)) w->ticket.notify_one();
}

void poolStopJoin(RasterPool* pool, int32_t started) {
    pool->stop.store(1, std::memory_order_seq_cst);
    for (int32_t i = 1; i <= started; i++)
        poolWake(&pool->workers[i], pool->workers[i].ticket.load(std::memory_order_relaxed) + 1);
    for (int32_t i = 1; i <= started; i++)
        if (pool->threads[i].joinable()) pool->threads[i].join();
}

}  // namespace

uint32_t rasterPackColor(const float c[4]) { return packColor(c); }

float rasterGaussEdge(float d, float sigma) {
    float z = d / (sigma * 1.41421356237f);
    float t = 1.0f / (1.0f + 0.3275911f * std::fabs(z));
    float e = ((((1.061405429f * t - 1.453152027f) * t + 1.421413741f) * t - 0.284496736f) * t + 0.254829592f) * t *
              std::exp(-z * z);
    return z >= 0 ? 0.5f * e : 1.0f - 0.5f * e;
}

float rasterGrainNoise(uint32_t px, uint32_t py, float cell, float seed) {
    float c = std::max(cell, 1.0f);
    uint32_t cx = (uint32_t)(int64_t)std::floor(((float)px + 0.5f) / c);
    uint32_t cy = (uint32_t)(int64_t)std::floor(((float)py + 0.5f) / c);
    // Truncated, wrapping modulo 2^32; seeds beyond any sane range count as 0.
    float st = std::trunc(seed);
    uint32_t sd = std::fabs(st) < 1e18f ? (uint32_t)(int64_t)st : 0u;
    uint32_t h = cx * 374761393u + cy * 668265263u + sd * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h = h ^ (h >> 16);
    return (float)(h & 0xFFFFu) / 65535.0f - 0.5f;
}

float rasterShapeDistance(int32_t kind, float px, float py, const float colB[4], const float P[4]) {
    float qx = px - P[0], qy = py - P[1];
    float len = std::sqrt(qx * qx + qy * qy);
    switch (kind) {
    case SHAPE_CIRCLE:
        return len - P[2];
    case SHAPE_RING:
        return std::max(len - P[3], P[2] - len);
    case SHAPE_ARC: {
        float a = std::atan2(qy, qx) - colB[0];
        float m = std::fmod(a + PI_F, TWO_PI_F);
        if (m < 0) m += TWO_PI_F;
        a = m - PI_F;
        if (std::fabs(a) <= colB[1]) return std::fabs(len - P[2]) - P[3];
        float best = 0;
        for (int side = 0; side < 2; side++) {
            float e = side == 0 ? colB[0] - colB[1] : colB[0] + colB[1];
            float dx = std::cos(e), dy = std::sin(e);
            float k = std::min(std::max(qx * dx + qy * dy, P[2] - P[3]), P[2] + P[3]);
            float ex = qx - dx * k, ey = qy - dy * k;
            float dist = std::sqrt(ex * ex + ey * ey);
            best = side == 0 ? dist : std::min(best, dist);
        }
        return best;
    }
    case SHAPE_CAPSULE: {
        float ax = P[0], ay = P[1], bx = P[2] - P[0], by = P[3] - P[1];
        float pax = px - ax, pay = py - ay;
        float bb = bx * bx + by * by;
        float h = std::min(std::max((pax * bx + pay * by) / bb, 0.0f), 1.0f);
        if (!std::isfinite(h)) h = 0;  // both ends in one place
        float dx = pax - bx * h, dy = pay - by * h;
        return std::sqrt(dx * dx + dy * dy) - colB[0];
    }
    case SHAPE_ROUNDED_BOX:
        return roundedBoxDistance(qx, qy, std::cos(-colB[1]), std::sin(-colB[1]), colB, P);
    case SHAPE_TAPERED_CAPSULE:
        return taperedCapsuleDistance(qx, qy, std::cos(-colB[1]), std::sin(-colB[1]), colB, P);
    default: {  // star
        float n = std::max(colB[0], 3.0f);
        float seg = TWO_PI_F / (2 * n);
        float a = std::fmod(std::atan2(qy, qx) - colB[1], 2 * seg);
        if (a < 0) a += 2 * seg;
        if (a > seg) a = 2 * seg - a;
        float apx = P[2], apy = 0;
        float vx = P[3] * std::cos(seg), vy = P[3] * std::sin(seg);
        float fx = len * std::cos(a), fy = len * std::sin(a);
        float pax = fx - apx, pay = fy - apy;
        float bax = vx - apx, bay = vy - apy;
        float h = std::min(std::max((pax * bax + pay * bay) / (bax * bax + bay * bay), 0.0f), 1.0f);
        if (!std::isfinite(h)) h = 0;
        float ux = pax - bax * h, uy = pay - bay * h;
        float u = std::sqrt(ux * ux + uy * uy);
        float o = bax * (-apy) - bay * (-apx);
        float sd = bax * pay - bay * pax;
        return sd * o > 0 ? -u : u;
    }
    }
}

void rasterBlend(int32_t mode, const float dst[4], float out[4], float r, float g, float b, float a) {
    const float src[3] = {r, g, b};
    for (int i = 0; i < 3; i++) {
        float s = src[i] * a, d = dst[i];
        float v;
        switch (mode) {
        case BLEND_MULTIPLY: v = d * (s + 1 - a); break;
        case BLEND_SCREEN: v = d + s * (1 - d); break;
        case BLEND_DARKEN: v = std::min(d, s + 1 - a); break;
        case BLEND_LIGHTEN: v = std::max(d, s); break;
        case BLEND_SUBTRACT: v = d - s; break;
        default: v = d; break;
        }
        out[i] = clamp01(v);
    }
    out[3] = dst[3];
}

int32_t rasterThreadsFor(long processors) {
    if (processors < 1) processors = 1;
    if (processors >= 2 && processors <= RASTER_MAX_THREADS) return (int32_t)processors;
    return RASTER_DEFAULT_THREADS;
}

void rasterSetPlainPath(int32_t on) { g_plainPath.store(on ? 1 : 0); }

void rasterSetNarrowLanes(int32_t on) { g_narrowLanes.store(on ? 1 : 0); }

void rasterSetThreadsOverride(int32_t threads) {
    g_threadsOverride.store(threads >= 1 && threads <= RASTER_MAX_THREADS ? threads : 0);
}

void rasterBands(int32_t height, int32_t count, RasterBand* bands) {
    if (count < 1) count = 1;
    int32_t h = std::max(height, 0);
    int32_t b = (h + count - 1) / count;
    for (int32_t i = 0; i < count; i++) {
        int32_t first = std::min((int64_t)i * b, (int64_t)h);
        int32_t end = std::min((int64_t)(i + 1) * b, (int64_t)h);
        bands[i] = RasterBand{first, end};
    }
}

int32_t rasterTileCount(int32_t height, int32_t threads) {
    if (threads <= 1 || height <= 0) return 1;
    int32_t n = std::min(threads * RASTER_TILES_PER_THREAD, height / RASTER_TILE_MIN_ROWS);
    return std::max(std::min(n, RASTER_MAX_TILES), 1);
}

SoftTarget* softTargetCreate() {
    SoftTarget* t = new (std::nothrow) SoftTarget();
    if (!t) return nullptr;
    for (SoftTexture& e : t->textures) e.filter = 1;
    return t;
}

void softTargetFree(SoftTarget* t) {
    if (!t) return;
    RasterPool* pool;
    {
        std::lock_guard<std::mutex> lock(t->lock);
        pool = t->pool;
        t->pool = nullptr;
    }
    rasterPoolFree(pool);
    for (SoftTexture& e : t->textures) free(e.pixels);
    for (RasterColumnTable& c : t->columnTables) {
        free(c.weight);
        free(c.left);
        free(c.right);
    }
    free(t->ownPixels);
    free(t->keptPixels);
    delete t;
}

RasterPool* rasterPoolGet(SoftTarget* target) {
    if (!target) return nullptr;
    std::lock_guard<std::mutex> lock(target->lock);
    if (target->pool) return target->pool;
    int32_t n = g_threadsOverride.load();
    if (n <= 0) n = processThreads();
    n = std::min(n, RASTER_MAX_THREADS);
    RasterPool* pool = new (std::nothrow) RasterPool();
    if (!pool) return nullptr;
    pool->threadCount = n;
    // Without the bounds every tile sets up every primitive: slower, same bytes.
    if (n > 1) pool->bounds = new (std::nothrow) RasterRowBounds;
    // The calling thread draws too, so one thread fewer is started.
    for (int32_t i = 1; i < n; i++) {
        pool->workers[i].pool = pool;
        pool->workers[i].index = i;
        try {
            pool->threads[i] = std::thread(rasterWorkerMain, &pool->workers[i]);
        } catch (const std::system_error&) {
            LOGF(LOG_WARN, "software: cannot start raster worker %d; drawing on the calling thread", i);
            poolStopJoin(pool, i - 1);
            delete pool->bounds;
            delete pool;
            return nullptr;
        }
    }
    target->pool = pool;
    return pool;
}

void rasterPoolRun(RasterPool* pool, SoftTarget* target, const Renderer* r, int32_t mode, uint32_t fillWord) {
    if (!pool || !target) return;
    // Every thread of the last job is past its reads: pending reached 0.
    const int32_t tiles = rasterTileCount(target->height, pool->threadCount);
    rasterBands(target->height, tiles, pool->tiles);
    pool->tileCount = tiles;
    pool->jobTarget = target;
    pool->jobRenderer = r;
    pool->jobMode = mode;
    pool->jobFill = fillWord;
    pool->jobBounded = tiles > 1 && r && mode != RASTER_JOB_CLEAR && pool->bounds;
    if (pool->jobBounded) rowBoundsMake(pool->bounds, r, target->scale);
    tileRecordsPrepare(target, r, mode, tiles);
    if (++pool->generation == 0) pool->generation = 1;
    const uint32_t gen = pool->generation;
    pool->pending.store(tiles, std::memory_order_relaxed);
    pool->claim.store((uint64_t)gen << 32 | (uint64_t)tiles << 16, std::memory_order_release);
    // Only as many workers as there are tiles beyond the caller's first.
    const int32_t helpers = std::min(pool->threadCount - 1, tiles - 1);
    for (int32_t i = 1; i <= helpers; i++) poolWake(&pool->workers[i], gen);
    poolDrawTiles(pool, gen, 0);
    // What is left are tiles other threads hold: spin a little, then sleep.
    Spin spin(RASTER_SPIN_NS);
    for (int32_t left; (left = pool->pending.load(std::memory_order_acquire)) != 0;) {
        if (spin.more()) {
            _mm_pause();
            continue;
        }
        pool->mainSleeping.store(1, std::memory_order_seq_cst);
        left = pool->pending.load(std::memory_order_seq_cst);
        if (left != 0) pool->pending.wait(left, std::memory_order_acquire);
        pool->mainSleeping.store(0, std::memory_order_relaxed);
    }
    tileRecordsFinish(target);
}

void rasterPoolFree(RasterPool* pool) {
    if (!pool) return;
    poolStopJoin(pool, pool->threadCount - 1);
    delete pool->bounds;
    delete pool;
}

void rasterRowBuffersEnsure(SoftTarget* target, int32_t width) {
    if (!target || width <= 0) return;
    for (RasterColumnTable& c : target->columnTables) {
        if (c.capacity >= width) continue;
        int32_t* w = (int32_t*)malloc((size_t)width * 4);
        int32_t* l = (int32_t*)malloc((size_t)width * 4);
        int32_t* rr = (int32_t*)malloc((size_t)width * 4);
        if (!w || !l || !rr) {
            free(w);
            free(l);
            free(rr);
            continue;
        }
        free(c.weight);
        free(c.left);
        free(c.right);
        c.weight = w, c.left = l, c.right = rr, c.capacity = width;
    }
}

void rasterClearRows(SoftTarget* target, int32_t firstRow, int32_t endRow, uint32_t word) {
    if (!target || !target->pixels) return;
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, target->height);
    if (firstRow >= endRow || target->width <= 0) return;
    // The rows lie end to end: one wide fill of the whole block.
    fillWords(target->pixels + (size_t)firstRow * target->width, (size_t)(endRow - firstRow) * target->width, word);
}

void rasterDrawRows(SoftTarget* target, const Renderer* r, int32_t firstRow, int32_t endRow, uint32_t workerIndex) {
    // Drawn outside a job: what the records say of the buffer no longer holds.
    if (target) tileRecordsForget(target);
    drawRows(target, r, firstRow, endRow, workerIndex, nullptr);
}
