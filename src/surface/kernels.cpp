// Material operation kernels other than noise. Each writes its output buffer
// over the whole work area; the elementwise ones run in groups of eight.
#include "surface/kernels.h"

#include <cmath>
#include <cstring>

#include "surface/expr.h"

namespace {

// Computes the steps of a compiled material program, one kernel call per step, over a work area of
// rows by stride elements. A kernel takes its settings from the ProgNode and reads its inputs as
// constants or as channels of buffers, so the steps that fill those buffers must have run before
// it. Results go to the step's own output buffer, whose channels lie perChannel floats apart.
// Loops in groups of eight touch whole groups, so the buffers must hold perChannel rounded up to a
// multiple of eight. Kernels that look at neighbours repeat the border elements of the work area.
constexpr float DEGREES = 0.017453292f;

// A NaN fails both comparisons and passes through unchanged.
inline float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

inline float* outChannel(const ProgNode* s, const KernelContext* k, int c) {
    return k->buffers[s->out] + (size_t)c * k->perChannel;
}

// Reads one component of an input over a group of eight elements.
inline void load8(const KernelContext* k, const InputRef& in, int comp, int32_t i, float v[8]) {
    // The high bit marks a constant, the same test as surfaceIsConstant; the value is then
    // repeated across the group.
    if (in.source & 0x8000) {
        for (int l = 0; l < 8; l++) v[l] = in.c[comp];
    } else {
        const float* src = k->buffers[in.source] + (size_t)(in.channel + comp) * k->perChannel + i;
        for (int l = 0; l < 8; l++) v[l] = src[l];
    }
}

inline int32_t clampIndex(int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// The per-pixel form of the math codes evaluated eight at a time; it differs
// from the folded form only for smoothstep with equal edges and clamp with
// lo above hi.
inline float mathLane(int code, float a, float b, float c) {
    // Power, sine and cosine have no case here and would give 0; kernelMath sends them to
    // surfaceMathEval instead.
    switch (code) {
    case MATH_ADD: return a + b;
    case MATH_SUB: return a - b;
    case MATH_MUL: return a * b;
    case MATH_DIV: return b == 0 ? 0 : a / b;
    case MATH_MIN: return a < b ? a : b;
    case MATH_MAX: return a > b ? a : b;
    case MATH_NEG: return -a;
    case MATH_ABS: return fabsf(a);
    case MATH_SQRT: return a > 0 ? sqrtf(a) : 0;
    case MATH_FLOOR: return floorf(a);
    case MATH_FRACT: return a - floorf(a);
    case MATH_SATURATE: return clamp01(a);
    case MATH_CLAMP: {
        // The upper bound is applied last and wins when the bounds are crossed: clamping 5 to 8..2
        // gives 2 here and 8 when folded.
        float v = a > b ? a : b;
        return v < c ? v : c;
    }
    case MATH_MIX: return a + (b - a) * c;
    case MATH_SMOOTHSTEP: {
        float d = b - a;
        // Equal edges become an extremely steep ramp, which is still 0 exactly at the edge, where
        // the folded form gives 1.
        if (d == 0) d = 1e-9f;
        float t = clamp01((c - a) / d);
        return t * t * (3 - 2 * t);
    }
    case MATH_STEP: return a <= b ? 1.0f : 0.0f;
    case MATH_SIGN: return a < 0 ? -1.0f : a > 0 ? 1.0f : 0.0f;
    default: return 0;
    }
}

// Builds a unit vector from an angle in degrees within the plane and a tilt out of it. Angle 0
// with tilt 1 gives about (0.707, 0, 0.707).
void direction(float angle, float tilt, float d[3]) {
    float a = angle * DEGREES;
    float n = 1.0f / sqrtf(1 + tilt * tilt);
    d[0] = cosf(a) * n;
    d[1] = sinf(a) * n;
    d[2] = tilt * n;
}

// One box pass of 2r + 1 samples along rows (step 1) or columns (step stride).
void boxPass(const float* src, float* dst, int32_t lines, int32_t length, int32_t lineStep, int32_t sampleStep,
             int32_t r) {
    const double w = 1.0 / (2 * r + 1);
    for (int32_t line = 0; line < lines; line++) {
        const float* in = src + (size_t)line * lineStep;
        float* out = dst + (size_t)line * lineStep;
        // The sum is updated by adding and subtracting along the whole line; double precision
        // keeps the rounding error from building up visibly.
        double sum = 0;
        // The first window is centred on element 0, with the first element standing in for those
        // before it: for r = 2 it sums elements 0, 0, 0, 1, 2.
        for (int32_t j = -r; j <= r; j++) sum += in[(size_t)clampIndex(j, length - 1) * sampleStep];
        for (int32_t x = 0; x < length; x++) {
            out[(size_t)x * sampleStep] = (float)(sum * w);
            sum += in[(size_t)clampIndex(x + r + 1, length - 1) * sampleStep];
            sum -= in[(size_t)clampIndex(x - r, length - 1) * sampleStep];
        }
    }
}

}  // namespace

void kernelCoord(const ProgNode* s, const KernelContext* k) {
    const SurfaceProgram* p = k->program;
    // The coordinate step per pixel. With numbers 8 and 512 and a scale of 2 it is 8 / 1024, so a
    // larger scale spreads the same pattern over more pixels. Neither the second number nor the
    // scale may be 0.
    float f = s->numbers[0] / (s->numbers[1] * p->scale);
    float ox = s->numbers[2] + p->offset[0], oy = s->numbers[3] + p->offset[1], z = s->numbers[4] + p->offset[2];
    float *X = outChannel(s, k, 0), *Y = outChannel(s, k, 1), *Z = outChannel(s, k, 2);
    for (int32_t row = 0; row < k->rows; row++) {
        // Half a pixel is added to sample at pixel centres. Counting from originY rather than from
        // the row alone gives a pixel the same coordinate in whichever work area it falls.
        float y = ((float)(k->originY + row) + 0.5f) * f + oy;
        for (int32_t col = 0; col < k->stride; col++) {
            int32_t i = row * k->stride + col;
            X[i] = ((float)(k->originX + col) + 0.5f) * f + ox;
            Y[i] = y;
            Z[i] = z;
        }
    }
}

void kernelStretch(const ProgNode* s, const KernelContext* k) {
    float d[3];
    direction(s->numbers[1], s->numbers[2], d);
    // The floor keeps the division below finite for a zero or negative factor.
    float factor = s->numbers[0] > 0.0001f ? s->numbers[0] : 0.0001f;
    float shrink = 1 - 1 / factor;
    float* o[3] = {outChannel(s, k, 0), outChannel(s, k, 1), outChannel(s, k, 2)};
    for (int32_t i = 0; i < k->perChannel; i += 8) {
        float x[8], y[8], z[8];
        load8(k, s->inputs[0], 0, i, x);
        load8(k, s->inputs[0], 1, i, y);
        load8(k, s->inputs[0], 2, i, z);
        for (int l = 0; l < 8; l++) {
            // Only the part of the point along d changes, and it ends up divided by factor: with
            // factor 4, shrink is 0.75 and a component of 2 becomes 0.5. Patterns read through
            // these coordinates therefore look four times longer in that direction.
            float v = -(x[l] * d[0] + y[l] * d[1] + z[l] * d[2]) * shrink;
            o[0][i + l] = x[l] + v * d[0];
            o[1][i + l] = y[l] + v * d[1];
            o[2][i + l] = z[l] + v * d[2];
        }
    }
}

// Turns x and y about the origin and leaves z alone; 90 degrees takes (1, 0) to (0, 1).
void kernelRotate(const ProgNode* s, const KernelContext* k) {
    float c = cosf(s->numbers[0] * DEGREES), sn = sinf(s->numbers[0] * DEGREES);
    float* o[3] = {outChannel(s, k, 0), outChannel(s, k, 1), outChannel(s, k, 2)};
    for (int32_t i = 0; i < k->perChannel; i += 8) {
        float x[8], y[8], z[8];
        load8(k, s->inputs[0], 0, i, x);
        load8(k, s->inputs[0], 1, i, y);
        load8(k, s->inputs[0], 2, i, z);
        for (int l = 0; l < 8; l++) {
            o[0][i + l] = x[l] * c - y[l] * sn;
            o[1][i + l] = x[l] * sn + y[l] * c;
            o[2][i + l] = z[l];
        }
    }
}

void kernelWarp(const ProgNode* s, const KernelContext* k) {
    for (int c = 0; c < 3; c++) {
        float* o = outChannel(s, k, c);
        for (int32_t i = 0; i < k->perChannel; i += 8) {
            float in[8], by[8], amount[8];
            load8(k, s->inputs[0], c, i, in);
            // The offset is itself a three-channel input, read component by component, while the
            // amount is one channel shared by all three.
            load8(k, s->inputs[1], c, i, by);
            load8(k, s->inputs[2], 0, i, amount);
            for (int l = 0; l < 8; l++) o[i + l] = in[l] + amount[l] * by[l];
        }
    }
}

void kernelDisplace(const ProgNode* s, const KernelContext* k) {
    for (int c = 0; c < 3; c++) {
        float* o = outChannel(s, k, c);
        for (int32_t i = 0; i < k->perChannel; i += 8) {
            float in[8], by[8], amount[8];
            load8(k, s->inputs[0], c, i, in);
            // Unlike in kernelWarp, each axis takes its offset from a separate one-channel input,
            // 1 to 3. The coordinate is also scaled first: 2 with number 3, amount 0.5 and offset
            // 4 gives 8.
            load8(k, s->inputs[1 + c], 0, i, by);
            load8(k, s->inputs[4], 0, i, amount);
            for (int l = 0; l < 8; l++) o[i + l] = in[l] * s->numbers[0] + amount[l] * by[l];
        }
    }
}

void kernelMix(const ProgNode* s, const KernelContext* k) {
    for (int c = 0; c < 3; c++) {
        float* o = outChannel(s, k, c);
        for (int32_t i = 0; i < k->perChannel; i += 8) {
            float a[8], b[8], t[8];
            load8(k, s->inputs[0], c, i, a);
            load8(k, s->inputs[1], c, i, b);
            load8(k, s->inputs[2], 0, i, t);
            // The weight is not clamped, so values outside 0..1 extrapolate: from 2 to 6 at 1.5
            // gives 8.
            for (int l = 0; l < 8; l++) o[i + l] = a[l] + (b[l] - a[l]) * t[l];
        }
    }
}

// Gives the signed position along a tilted direction plus a constant shift, so the value is
// constant on planes perpendicular to that direction.
void kernelPlanar(const ProgNode* s, const KernelContext* k) {
    float d[3];
    direction(s->numbers[0], s->numbers[2], d);
    float* o = outChannel(s, k, 0);
    for (int32_t i = 0; i < k->perChannel; i += 8) {
        float x[8], y[8], z[8];
        load8(k, s->inputs[0], 0, i, x);
        load8(k, s->inputs[0], 1, i, y);
        load8(k, s->inputs[0], 2, i, z);
        for (int l = 0; l < 8; l++) o[i + l] = x[l] * d[0] + y[l] * d[1] + z[l] * d[2] + s->numbers[1];
    }
}

void kernelPolar(const ProgNode* s, const KernelContext* k) {
    float* o[3] = {outChannel(s, k, 0), outChannel(s, k, 1), outChannel(s, k, 2)};
    for (int32_t i = 0; i < k->perChannel; i++) {
        float dx = surfaceInput(k, s->inputs[0], 0, i) - s->numbers[0];
        float dy = surfaceInput(k, s->inputs[0], 1, i) - s->numbers[1];
        // Scales the angle to one turn and shifts it into 0..1: straight along +x is 0.5 and along
        // +y is 0.75. The value jumps between 0 and 1 across the negative x axis.
        o[0][i] = atan2f(dy, dx) * 0.15915494f + 0.5f;
        o[1][i] = sqrtf(dx * dx + dy * dy);
        o[2][i] = surfaceInput(k, s->inputs[0], 2, i);
    }
}

void kernelPixelDistance(const ProgNode* s, const KernelContext* k) {
    float* dist = outChannel(s, k, 0);
    float* rate = outChannel(s, k, 1);
    const float scale = k->program->scale;
    for (int32_t row = 0; row < k->rows; row++)
        for (int32_t col = 0; col < k->stride; col++) {
            int32_t i = row * k->stride + col;
            float v = surfaceInput(k, s->inputs[0], 0, i);
            float right = surfaceInput(k, s->inputs[0], 0, row * k->stride + clampIndex(col + 1, k->stride - 1)) - v;
            float left = v - surfaceInput(k, s->inputs[0], 0, row * k->stride + clampIndex(col - 1, k->stride - 1));
            float down = surfaceInput(k, s->inputs[0], 0, clampIndex(row + 1, k->rows - 1) * k->stride + col) - v;
            float up = v - surfaceInput(k, s->inputs[0], 0, clampIndex(row - 1, k->rows - 1) * k->stride + col);
            // Taking the smaller one-sided difference ignores a jump on one side, such as the seam
            // in kernelPolar's angle. On the border of the work area the outer difference is 0 and
            // wins, so the slope on that axis reads as 0 there.
            float gx = fabsf(right) < fabsf(left) ? right : left;
            float gy = fabsf(down) < fabsf(up) ? down : up;
            float r = scale * sqrtf(gx * gx + gy * gy);
            // Written as a negated test so that a NaN slope is replaced too; a flat area would
            // otherwise divide by zero.
            if (!(r > 0.000000001f)) r = 0.000000001f;
            // Value over slope is a distance in pixels at scale 1. A value of 0.3 changing by 0.05
            // per pixel at scale 2 gives 0.3 / 0.1 = 3, which is 6 rendered pixels.
            dist[i] = v / r;
            rate[i] = r;
        }
}

void kernelMath(const ProgNode* s, const KernelContext* k) {
    float* o = outChannel(s, k, 0);
    const int code = s->mode;
    // These codes run one element at a time through the same function that folds constants, so
    // both paths agree for them.
    if (code == MATH_POW || code == MATH_SIN || code == MATH_COS) {
        for (int32_t i = 0; i < k->perChannel; i++)
            o[i] = surfaceMathEval(code, surfaceInput(k, s->inputs[0], 0, i), surfaceInput(k, s->inputs[1], 0, i),
                                   surfaceInput(k, s->inputs[2], 0, i));
        return;
    }
    for (int32_t i = 0; i < k->perChannel; i += 8) {
        float a[8], b[8], c[8];
        load8(k, s->inputs[0], 0, i, a);
        load8(k, s->inputs[1], 0, i, b);
        load8(k, s->inputs[2], 0, i, c);
        for (int l = 0; l < 8; l++) o[i + l] = mathLane(code, a[l], b[l], c[l]);
    }
}

void kernelLevels(const ProgNode* s, const KernelContext* k) {
    float lo = s->numbers[0], range = s->numbers[1] - s->numbers[0];
    // Equal input limits would divide by zero; the tiny range turns the ramp into a near step. A
    // high limit below the low one is allowed and inverts the result.
    if (range == 0) range = 0.000001f;
    float g = s->numbers[2] > 0.0001f ? s->numbers[2] : 0.0001f;
    float outLow = s->numbers[3], outRange = s->numbers[4] - s->numbers[3];
    float* o = outChannel(s, k, 0);
    for (int32_t i = 0; i < k->perChannel; i++) {
        float t = clamp01((surfaceInput(k, s->inputs[0], 0, i) - lo) / range);
        // The third number acts as a gamma: 2 lifts 0.25 to 0.5. The power is skipped at 1, where
        // it would change nothing.
        if (g != 1) t = powf(t, 1 / g);
        o[i] = outLow + t * outRange;
    }
}

void kernelEdge(const ProgNode* s, const KernelContext* k) {
    float* o = outChannel(s, k, 0);
    for (int32_t i = 0; i < k->perChannel; i += 8) {
        float in[8], soft[8];
        load8(k, s->inputs[0], 0, i, in);
        load8(k, s->inputs[1], 0, i, soft);
        // Negative input is the inside. The result falls from 1 to 0 over a band as wide as the
        // softness, centred on zero: with softness 4 an input of 1 gives 0.25. The floor makes
        // zero softness a near-hard edge.
        for (int l = 0; l < 8; l++) o[i + l] = clamp01(0.5f - in[l] / (soft[l] > 0.000001f ? soft[l] : 0.000001f));
    }
}

void kernelLine(const ProgNode* s, const KernelContext* k) {
    const float sc = k->program->scale;
    float* o = outChannel(s, k, 0);
    for (int32_t i = 0; i < k->perChannel; i += 8) {
        float dist[8], width[8], alpha[8];
        load8(k, s->inputs[0], 0, i, dist);
        load8(k, s->inputs[1], 0, i, width);
        load8(k, s->inputs[2], 0, i, alpha);
        for (int l = 0; l < 8; l++) {
            float h = sc * 0.5f * (width[l] > 0 ? width[l] : 0);
            // A line thinner than one rendered pixel keeps a one-pixel profile and fades instead:
            // width 0.5 at scale 1 has h = 0.25 and half the alpha. At h = 0.5 both cases agree,
            // so there is no jump.
            float a = h < 0.5f ? alpha[l] * 2 * h : alpha[l];
            // The extra half pixel puts half coverage on the line's nominal edge: width 4 at scale
            // 1 gives e = 2.5, so a distance of 2 yields 0.5.
            float e = h < 0.5f ? 1 : h + 0.5f;
            o[i + l] = a * clamp01(e - sc * fabsf(dist[l]));
        }
    }
}

void kernelBlur(const ProgNode* s, const KernelContext* k) {
    float* o = outChannel(s, k, 0);
    // Copying first means a radius below 1, or a step without a scratch buffer, passes the input
    // through unchanged.
    for (int32_t i = 0; i < k->perChannel; i++) o[i] = surfaceInput(k, s->inputs[0], 0, i);
    int32_t r = (int32_t)s->numbers[0];
    if (r < 1 || s->scratch < 0) return;
    float* tmp = k->buffers[s->scratch];
    // A round goes from o to tmp along rows and back along columns, so the result ends in o. Two
    // rounds give a triangular weighting, 1, 2, 3, 2, 1 over 9 for r = 1, and reach 2r elements to
    // each side.
    for (int pass = 0; pass < 2; pass++) {
        boxPass(o, tmp, k->rows, k->stride, k->stride, 1, r);
        boxPass(tmp, o, k->stride, k->rows, 1, k->stride, r);
    }
}

void kernelGradientMap(const ProgNode* s, const KernelContext* k) {
    const GradientStop* stops = k->program->stops + s->stopStart;
    float* o[3] = {outChannel(s, k, 0), outChannel(s, k, 1), outChannel(s, k, 2)};
    for (int32_t i = 0; i < k->perChannel; i++) {
        float v = surfaceInput(k, s->inputs[0], 0, i);
        float r = 0, g = 0, b = 0;
        // Values below the first stop keep its colour; without any stops the result is black.
        if (s->stopCount > 0) {
            r = stops[0].r;
            g = stops[0].g;
            b = stops[0].b;
        }
        for (int32_t j = 1; j < s->stopCount; j++) {
            float d = stops[j].position - stops[j - 1].position;
            // Segments already passed get weight 1 and those still ahead 0, so the stops must be
            // in ascending order. With stops at 0, 0.5 and 1, a value of 0.75 moves fully to the
            // second colour, then halfway to the third. Stops sharing a position make a hard
            // change.
            float w = d > 0 ? clamp01((v - stops[j - 1].position) / d) : (v >= stops[j].position ? 1.0f : 0.0f);
            r += (stops[j].r - r) * w;
            g += (stops[j].g - g) * w;
            b += (stops[j].b - b) * w;
        }
        o[0][i] = r;
        o[1][i] = g;
        o[2][i] = b;
    }
}

void kernelBlend(const ProgNode* s, const KernelContext* k) {
    const int mode = s->mode;
    for (int c = 0; c < 3; c++) {
        float* o = outChannel(s, k, c);
        for (int32_t i = 0; i < k->perChannel; i += 8) {
            float B[8], K[8], mask[8], opacity[8];
            load8(k, s->inputs[0], c, i, B);
            load8(k, s->inputs[1], c, i, K);
            load8(k, s->inputs[2], 0, i, mask);
            load8(k, s->inputs[3], 0, i, opacity);
            for (int l = 0; l < 8; l++) {
                float m = clamp01(mask[l] * opacity[l]);
                float b = B[l], x = K[l], v;
                switch (mode) {
                case 1: v = b * x; break;
                case 2: v = 1 - (1 - b) * (1 - x); break;
                // The base picks the branch: with a layer of 0.5, bases 0.25 and 0.75 both come
                // out unchanged.
                case 3: v = b < 0.5f ? 2 * b * x : 1 - 2 * (1 - b) * (1 - x); break;
                case 4: v = b + x; break;
                case 5: v = b < x ? b : x; break;
                case 6: v = b > x ? b : x; break;
                default: v = x; break;
                }
                // The mode's result is faded in by mask times opacity and not clamped afterwards,
                // so adding 0.5 to 0.8 can leave 1.3.
                o[i + l] = b + (v - b) * m;
            }
        }
    }
}

void kernelOutput(const ProgNode* s, const KernelContext* k) {
    float r = s->numbers[0] < 0.02f ? 0.02f : s->numbers[0] > 1 ? 1 : s->numbers[0];
    // Converts roughness to a highlight exponent: 0.5 gives 2 / 0.0625 - 2 = 30. The limits below
    // matter at both ends, since roughness 1 would give 0 and 0.02 would give millions.
    float n = 2 / (r * r * r * r) - 2;
    n = n < 1 ? 1 : n > 4096 ? 4096 : n;
    const float metal = s->numbers[1];
    // Height differences between neighbouring pixels shrink as the scale grows; multiplying by it
    // keeps the relief equally strong.
    const float bump = s->numbers[2] * k->program->scale;
    const float az = s->numbers[3] * DEGREES, el = s->numbers[4] * DEGREES;
    const float specular = s->numbers[5], ambient = s->numbers[6];
    // The y component is negated because rows run downwards.
    const float L[3] = {cosf(el) * cosf(az), -cosf(el) * sinf(az), sinf(el)};
    // The half vector between the light and a viewer looking straight down the z axis. Its length
    // is 0 only for a light exactly opposite the viewer, hence the guard.
    float H[3] = {L[0], L[1], L[2] + 1};
    float hl = sqrtf(H[0] * H[0] + H[1] * H[1] + H[2] * H[2]);
    if (hl > 0) {
        H[0] /= hl;
        H[1] /= hl;
        H[2] /= hl;
    }
    // The highlight a level surface would have. It is subtracted per pixel, so only relief that
    // catches more light than that adds a highlight.
    const float flat = powf(H[2] > 0 ? H[2] : 0, n);
    const float E = (n + 2) * specular * 0.125f;
    const float kd = 1 - 0.6f * metal;
    // The diffuse light on a level surface. Dividing by it makes such a surface come out at 1, so
    // with no metalness its base colour is kept as it is.
    const float q = (1 - ambient) * (sinf(el) > 0 ? sinf(el) : 0) + ambient;
    const InputRef& height = s->inputs[1];
    // A constant height has no slope, and its source is no valid buffer index, so the lookups
    // below must be skipped.
    const bool hasHeight = !(height.source & 0x8000);
    float* o[3] = {outChannel(s, k, 0), outChannel(s, k, 1), outChannel(s, k, 2)};
    for (int32_t row = 0; row < k->rows; row++)
        for (int32_t col = 0; col < k->stride; col++) {
            int32_t i = row * k->stride + col;
            float gx = 0, gy = 0;
            if (hasHeight) {
                const float* h = k->buffers[height.source] + (size_t)height.channel * k->perChannel;
                // The two samples are two pixels apart, hence the half; at the border one of them
                // is the pixel itself.
                gx = bump * (h[row * k->stride + clampIndex(col + 1, k->stride - 1)] -
                             h[row * k->stride + clampIndex(col - 1, k->stride - 1)]) * 0.5f;
                gy = bump * (h[clampIndex(row + 1, k->rows - 1) * k->stride + col] -
                             h[clampIndex(row - 1, k->rows - 1) * k->stride + col]) * 0.5f;
            }
            float inv = 1 / sqrtf(gx * gx + gy * gy + 1);
            float N[3] = {-gx * inv, -gy * inv, inv};
            float nh = N[0] * H[0] + N[1] * H[1] + N[2] * H[2];
            float highlight = 0;
            // powf of a negative base with a fractional exponent would give NaN, so normals facing
            // away from H get no highlight.
            if (nh > 0) {
                highlight = powf(nh, n) - flat;
                if (highlight < 0) highlight = 0;
            }
            float nl = N[0] * L[0] + N[1] * L[1] + N[2] * L[2];
            float diffuse = ((nl > 0 ? nl : 0) * (1 - ambient) + ambient) / q;
            for (int c = 0; c < 3; c++) {
                float K = surfaceInput(k, s->inputs[0], c, i);
                // Metalness moves the highlight tint from a neutral 0.04 towards the base colour:
                // 0.5 with a base of 0.84 gives 0.44. The sum is not clamped and can exceed 1.
                o[c][i] = kd * diffuse * K + highlight * E * (metal * (K - 0.04f) + 0.04f);
            }
        }
}
