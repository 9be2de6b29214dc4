// Material noise: seeded lattice gradient noise eight points at a time, its
// fractal sums, cellular noise and per-pixel white noise.
#include "surface/noise.h"

#include <cmath>
#include <cstring>

namespace {

// Turns seeded hashes of integer cells into repeatable noise, so the same seed, coordinates and
// settings give the same values. kernelPerlin and kernelRidge gather coordinates eight at a time
// and pass them to surfaceFractal, which sums octaves of surfaceNoise; kernelCells and kernelHash
// use the hashes directly. Output channels lie one after another in the node's buffer, perChannel
// floats apart. surfaceNoiseInit measures raw surfaceNoise and stores the factor that
// surfaceFractal multiplies in, so it has to run before the fractal kernels; until then the factor
// is 1.
float g_scale = 1;  // written once before any bake exists

// Added to the coordinates before the frequency is applied, so the three perlin channels sample
// different places. The first row is zero, which makes a one-channel result equal to channel 0 of
// a three-channel one.
const float CHANNEL_OFFSET[3][3] = {{0, 0, 0}, {5.2f, 1.3f, 2.8f}, {1.7f, 9.2f, 4.1f}};
// The rows are unit length and at right angles, so this turns a point without stretching it. Only
// lacunarity changes the scale between octaves, while the turn keeps their lattices from lining
// up.
const float ROTATION[3][3] = {{0, 0.8f, 0.6f}, {-0.8f, 0.36f, -0.48f}, {-0.6f, -0.48f, 0.64f}};

// Xor-shifts and odd multipliers are both reversible, so two different inputs never give the same
// hash.
inline uint32_t mix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// The casts to unsigned let the products wrap; the same products in signed ints could overflow,
// which is undefined.
inline uint32_t lattice(int32_t i, int32_t j, int32_t k, uint32_t seed) {
    return mix32(((uint32_t)i * 0x8DA6B343u) ^ ((uint32_t)j * 0xD8163841u) ^ ((uint32_t)k * 0xCB1AB31Fu) ^ seed);
}

// Dot product of the offset with one of twelve edge directions picked by the low four bits. For g
// = 5 it is -dx + dz. Values 12 to 15 repeat four of the directions, so sixteen codes need no
// modulo.
inline float grad(uint32_t h, float dx, float dy, float dz) {
    uint32_t g = h & 15;
    float u = g < 8 ? dx : dy;
    float v = g < 4 ? dy : (g == 12 || g == 14) ? dx : dz;
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// Runs from 0 to 1 with zero slope and curvature at both ends, so neighbouring cells join without
// a visible crease; fade(0.5) is 0.5.
inline float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }

// Equals the top 24 bits of mix32 divided by 2^24. A float holds 24 bits exactly, so the result
// can be 0 but never rounds up to 1.
inline float r24(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    return (float)((v >> 24) ^ (v >> 8)) / 16777216.0f;
}

// A lattice cell index; coordinates far outside the int range saturate.
inline int32_t cellOf(float v) {
    float f = floorf(v);
    // Written as a negated test so that NaN also lands here; converting NaN or an out-of-range
    // float to int is undefined.
    if (!(f > -2147483520.0f)) return INT32_MIN;
    // One below the maximum, so the cell at +1 still fits.
    if (!(f < 2147483520.0f)) return INT32_MAX - 1;
    return (int32_t)f;
}

}  // namespace

void surfaceNoise(uint32_t seed, const float x[8], const float y[8], const float z[8], float out[8]) {
    int32_t I[8], J[8], K[8];
    float fx[8], fy[8], fz[8];
    for (int l = 0; l < 8; l++) {
        I[l] = cellOf(x[l]);
        J[l] = cellOf(y[l]);
        K[l] = cellOf(z[l]);
        // Taken from floorf and not from the cell index, so the fraction stays within 0 to 1 even
        // where the index has saturated.
        fx[l] = x[l] - floorf(x[l]);
        fy[l] = y[l] - floorf(y[l]);
        fz[l] = z[l] - floorf(z[l]);
    }
    float corner[8][8];
    for (int c = 0; c < 8; c++) {
        // The bits of c pick the corner: c = 5 gives a = 1, b = 0, d = 1.
        int a = c & 1, b = (c >> 1) & 1, d = (c >> 2) & 1;
        for (int l = 0; l < 8; l++) {
            uint32_t h = lattice((int32_t)((uint32_t)I[l] + (uint32_t)a), (int32_t)((uint32_t)J[l] + (uint32_t)b),
                                 (int32_t)((uint32_t)K[l] + (uint32_t)d), seed);
            // Each gradient is measured from its own corner, so its contribution is zero there.
            // That is why the noise is 0 at every lattice point.
            corner[c][l] = grad(h, fx[l] - (float)a, fy[l] - (float)b, fz[l] - (float)d);
        }
    }
    // Corners whose numbers differ in bit 0 are blended along x first, then the results along y
    // and z, matching the bit order used above.
    for (int l = 0; l < 8; l++) {
        float u = fade(fx[l]), v = fade(fy[l]), w = fade(fz[l]);
        float x00 = corner[0][l] + (corner[1][l] - corner[0][l]) * u;
        float x10 = corner[2][l] + (corner[3][l] - corner[2][l]) * u;
        float x01 = corner[4][l] + (corner[5][l] - corner[4][l]) * u;
        float x11 = corner[6][l] + (corner[7][l] - corner[6][l]) * u;
        float y0 = x00 + (x10 - x00) * v;
        float y1 = x01 + (x11 - x01) * v;
        out[l] = y0 + (y1 - y0) * w;
    }
}

// Measures the root mean square of raw noise over 64 * 64 * 64 = 262144 points and derives the
// factor that brings it to 0.4; an rms of 0.25 would give 1.6. Raw noise does not use the factor,
// so a second run gives the same answer. The point count must stay a multiple of eight, as a
// partly filled last batch would not be summed.
void surfaceNoiseInit() {
    double sum = 0;
    float x[8], y[8], z[8], v[8];
    int lane = 0;
    const int n = SURFACE_NOISE_NORM_SIDE;
    for (int a = 0; a < n; a++)
        for (int b = 0; b < n; b++)
            for (int c = 0; c < n; c++) {
                // Fractional steps spread the samples over many positions inside the cells; whole
                // steps would repeat the same fraction.
                x[lane] = 0.31f + 0.173f * (float)a;
                y[lane] = 0.57f + 0.191f * (float)b;
                z[lane] = 0.83f + 0.137f * (float)c;
                if (++lane == 8) {
                    surfaceNoise(SURFACE_NOISE_NORM_SEED, x, y, z, v);
                    for (int l = 0; l < 8; l++) sum += (double)v[l] * (double)v[l];
                    lane = 0;
                }
            }
    double rms = sqrt(sum / (double)(n * n * n));
    g_scale = rms > 0 ? (float)(0.4 / rms) : 1.0f;
}

float surfaceNoiseScale() { return g_scale; }

void surfaceFractal(uint32_t seed, const float x[8], const float y[8], const float z[8], float frequency,
                    float octaves, float lacunarity, float gain, float footprint, float out[8]) {
    // Cleared first because octaves are accumulated, and because a count below one returns
    // straight away with zeros.
    for (int l = 0; l < 8; l++) out[l] = 0;
    // Counts far beyond what any picture can show are cut instead of looping for ever.
    float whole = octaves < 64 ? octaves : 64;
    // Fractions are dropped, so 4.7 octaves run as 4. A NaN count fails the comparison above and
    // runs as 64.
    int n = whole >= 1 ? (int)whole : 0;
    if (n < 1) return;
    float px[8], py[8], pz[8], v[8];
    for (int l = 0; l < 8; l++) {
        px[l] = frequency * x[l];
        py[l] = frequency * y[l];
        pz[l] = frequency * z[l];
    }
    float f = frequency * footprint, a = 0.5f, total = 0;
    for (int o = 0; o < n; o++) {
        // Fades an octave out as its frequency nears half a cycle per footprint: f = 0.25 gives 1,
        // 0.375 gives 0.5, and 0.5 or more gives 0 and skips the noise call.
        float w = (0.5f - f) * 4;
        w = w < 0 ? 0 : w > 1 ? 1 : w;
        if (w > 0) {
            surfaceNoise(seed, px, py, pz, v);
            for (int l = 0; l < 8; l++) out[l] += a * w * g_scale * v[l];
        }
        // Faded octaves still count here, so losing detail lowers the contrast instead of boosting
        // the octaves that remain.
        total += a;
        f *= lacunarity;
        a *= gain;
        for (int l = 0; l < 8; l++) {
            // All three rotated values are computed before px, py and pz are overwritten, since
            // each needs the old three.
            float rx = ROTATION[0][0] * px[l] + ROTATION[0][1] * py[l] + ROTATION[0][2] * pz[l];
            float ry = ROTATION[1][0] * px[l] + ROTATION[1][1] * py[l] + ROTATION[1][2] * pz[l];
            float rz = ROTATION[2][0] * px[l] + ROTATION[2][1] * py[l] + ROTATION[2][2] * pz[l];
            px[l] = lacunarity * rx;
            py[l] = lacunarity * ry;
            pz[l] = lacunarity * rz;
        }
        // Gives each octave its own gradients. It advances for skipped octaves too, so an octave's
        // pattern does not depend on the footprint.
        seed += 0x9E3779B9u;
    }
    // A negative gain can cancel the total, as 0.5 - 0.5 does for gain -1 and two octaves; the sum
    // then stays undivided.
    if (total > 0)
        for (int l = 0; l < 8; l++) out[l] /= total;
}

void kernelPerlin(const ProgNode* s, const KernelContext* k) {
    int channels = s->numbers[4] > 1.5f ? 3 : 1;
    for (int c = 0; c < channels; c++) {
        float* o = k->buffers[s->out] + (size_t)c * k->perChannel;
        uint32_t seed = s->seed + (uint32_t)c * 0x85EBCA6Bu;
        // Each step reads and writes eight values, so perChannel has to be a multiple of eight.
        for (int32_t i = 0; i < k->perChannel; i += 8) {
            float x[8], y[8], z[8];
            for (int l = 0; l < 8; l++) {
                x[l] = surfaceInput(k, s->inputs[0], 0, i + l) + CHANNEL_OFFSET[c][0];
                y[l] = surfaceInput(k, s->inputs[0], 1, i + l) + CHANNEL_OFFSET[c][1];
                z[l] = surfaceInput(k, s->inputs[0], 2, i + l) + CHANNEL_OFFSET[c][2];
            }
            surfaceFractal(seed, x, y, z, s->numbers[0], s->numbers[1], s->numbers[2], s->numbers[3], s->footprint,
                           o + i);
        }
    }
}

void kernelRidge(const ProgNode* s, const KernelContext* k) {
    // The floor keeps the division below from meeting a zero or negative width.
    float wd = s->numbers[4] > 0.00001f ? s->numbers[4] : 0.00001f;
    float* o = k->buffers[s->out];
    for (int32_t i = 0; i < k->perChannel; i += 8) {
        float x[8], y[8], z[8], v[8];
        for (int l = 0; l < 8; l++) {
            x[l] = surfaceInput(k, s->inputs[0], 0, i + l);
            y[l] = surfaceInput(k, s->inputs[0], 1, i + l);
            z[l] = surfaceInput(k, s->inputs[0], 2, i + l);
        }
        surfaceFractal(s->seed, x, y, z, s->numbers[0], s->numbers[1], s->numbers[2], s->numbers[3], s->footprint, v);
        for (int l = 0; l < 8; l++) {
            // Peaks at 1 where the noise crosses zero and falls linearly to 0 at a distance of wd:
            // with wd = 0.2, a value of -0.05 gives 0.75.
            float r = 1 - fabsf(v[l]) / wd;
            o[i + l] = r < 0 ? 0 : r > 1 ? 1 : r;
        }
    }
}

// Places one jittered point in each cell, searches the 27 cells around the sample and keeps the
// two nearest points with their hashes. Distances are squared and in cell units until the outputs
// are written.
void kernelCells(const ProgNode* s, const KernelContext* k) {
    const float frequency = s->numbers[0], jitter = s->numbers[1];
    float* o[5];
    for (int c = 0; c < 5; c++) o[c] = k->buffers[s->out] + (size_t)c * k->perChannel;
    for (int32_t i = 0; i < k->perChannel; i++) {
        float p[3] = {frequency * surfaceInput(k, s->inputs[0], 0, i), frequency * surfaceInput(k, s->inputs[0], 1, i),
                      frequency * surfaceInput(k, s->inputs[0], 2, i)};
        int32_t ci = cellOf(p[0]), cj = cellOf(p[1]), ck = cellOf(p[2]);
        float F1 = 1e9f, F2 = 1e9f;
        float P1[3] = {0, 0, 0}, P2[3] = {0, 0, 0};
        uint32_t h1 = 0, h2 = 0;
        for (int dz = -1; dz <= 1; dz++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    int32_t x = (int32_t)((uint32_t)ci + (uint32_t)dx), y = (int32_t)((uint32_t)cj + (uint32_t)dy),
                            z = (int32_t)((uint32_t)ck + (uint32_t)dz);
                    uint32_t h = lattice(x, y, z, s->seed);
                    // Three separate ten-bit slices of one hash place the point. Jitter 0 leaves
                    // it at the cell centre; jitter 1 with u0 = 0.75 puts it 0.75 of the way
                    // across.
                    float u0 = (float)(h & 1023) / 1024.0f, u1 = (float)((h >> 10) & 1023) / 1024.0f,
                          u2 = (float)((h >> 20) & 1023) / 1024.0f;
                    float f[3] = {(float)ci + (float)dx + 0.5f + jitter * (u0 - 0.5f),
                                  (float)cj + (float)dy + 0.5f + jitter * (u1 - 0.5f),
                                  (float)ck + (float)dz + 0.5f + jitter * (u2 - 0.5f)};
                    float ex = f[0] - p[0], ey = f[1] - p[1], ez = f[2] - p[2];
                    float d = ex * ex + ey * ey + ez * ez;
                    // The old nearest point must move to second place before it is overwritten, or
                    // the runner-up would be lost.
                    if (d < F1) {
                        F2 = F1;
                        memcpy(P2, P1, sizeof P2);
                        h2 = h1;
                        F1 = d;
                        memcpy(P1, f, sizeof P1);
                        h1 = h;
                    } else if (d < F2) {
                        F2 = d;
                        memcpy(P2, f, sizeof P2);
                        h2 = h;
                    }
                }
        float ddx = P2[0] - P1[0], ddy = P2[1] - P1[1], ddz = P2[2] - P1[2];
        float len = sqrtf(ddx * ddx + ddy * ddy + ddz * ddz);
        // Distance to the plane halfway between the two points. With points at 0 and 2 on a line
        // and the sample at 0.5, (2.25 - 0.25) / (2 * 2) = 0.5, which reaches the midpoint at 1.
        // The floor covers coinciding points.
        float e = (F2 - F1) / (2 * (len > 0.000001f ? len : 0.000001f));
        // The two hashes swap roles across a border, so the sign differs between its sides and the
        // distance passes through zero there.
        if (h1 >= h2) e = -e;
        // Dividing by frequency turns cell units back into the units of the input coordinates.
        o[0][i] = e / frequency;
        o[1][i] = sqrtf(F1) / frequency;
        o[2][i] = sqrtf(F2) / frequency;
        o[3][i] = r24(h1);
        // Xor ignores order, so both sides of a border between two cells get the same value.
        o[4][i] = r24(h1 ^ h2);
    }
}

void kernelHash(const ProgNode* s, const KernelContext* k) {
    float* o = k->buffers[s->out];
    for (int32_t row = 0; row < k->rows; row++)
        for (int32_t col = 0; col < k->stride; col++) {
            // Hashes the position offset by the origin and not the buffer index, so a pixel gets
            // the same value whichever origin its buffer starts from.
            uint32_t x = (uint32_t)(k->originX + col), y = (uint32_t)(k->originY + row);
            uint32_t h = (x * 0x8DA6B343u) ^ ((y * 0xD8163841u) ^ s->seed);
            // Centred on zero, from -0.5 up to but not including 0.5.
            o[row * k->stride + col] = r24(h) - 0.5f;
        }
}
