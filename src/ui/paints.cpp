// Layer paints and effects.
#include "ui/paints.h"

#include <cmath>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "ui/theme.h"

namespace {

constexpr float DEG = 0.017453292f;
// Stands in for an unbounded edge in gradient clips. A larger value would cost precision, since
// floats near a million are already 1/16 apart.
constexpr float FAR = 1000000.0f;

// A slot counts as filled while its texture is non-null. Slots are matched on renderer, scale,
// roughness, seed and octaves, and gNoiseNext picks the next one to replace.
NoiseTexture gNoise[SKIN_NOISE_CACHE];
int gNoiseNext;
// Shared scratch for one RGBA tile; each noiseGenerate call overwrites it, so it holds just the
// latest tile.
uint8_t gNoiseTexels[SKIN_NOISE_SIZE * SKIN_NOISE_SIZE * 4];


// Falls back to 1 when the opacity slot is unbound, or layer or record is null, so the paint keeps
// its own alpha.
float opacityOf(const SkinLayer* layer, const SkinDrawRecord* record) {
    float v;
    if (layer && record && skinBindingValue(layer, SKIN_BIND_OPACITY, record, &v)) return v;
    return 1;
}

// Scrambles a lattice corner's number into 0..1. Both 16-bit halves are at most 65535, so their
// xor divided by 65535 cannot leave that range; the multiply wraps on purpose.
float hashCorner(uint32_t v) {
    uint32_t h = (v ^ (v >> 13)) * 1274126177u;
    return (float)((h & 0xFFFF) ^ (h >> 16)) / 65535.0f;
}

float smooth(float t) { return t * t * (3 - 2 * t); }

// Fills gNoiseTexels with layered value noise. Each octave blends four hashed corners per texel,
// then doubles the frequency and scales the weight by roughness; dividing by the summed weights
// brings the result back to 0..1.
void noiseGenerate(float scale, float roughness, int32_t seed, int32_t octaves) {
    for (int i = 0; i < SKIN_NOISE_SIZE; i++)
        for (int j = 0; j < SKIN_NOISE_SIZE; j++) {
            uint32_t A = (uint32_t)seed * 2246822519u;
            // F is the number of cells across the tile: scale 1 starts with 8 cells of 16 texels
            // each.
            float F = scale * 8, amp = 1, sum = 0, total = 0;
            for (int o = 0; o < octaves; o++) {
                float lx = (float)j / SKIN_NOISE_SIZE * F, ly = (float)i / SKIN_NOISE_SIZE * F;
                float X = std::floor(lx), Y = std::floor(ly);
                float fx = lx - X, fy = ly - Y;
                // A step of one cell in X or Y adds a fixed constant, and c11 uses the sum of
                // both. Adjacent cells therefore hash the same shared corners, which keeps the
                // noise continuous. The int64 step lets floors beyond 32 bits wrap.
                uint32_t n = A + (uint32_t)(int64_t)X * 374761393u + (uint32_t)(int64_t)Y * 668265263u;
                float c00 = hashCorner(n), c10 = hashCorner(n + 374761393u), c01 = hashCorner(n + 668265263u),
                      c11 = hashCorner(n + 1043026656u);
                float sx = smooth(fx), sy = smooth(fy);
                float top = c00 + (c10 - c00) * sx, bottom = c01 + (c11 - c01) * sx;
                sum += amp * (top + (bottom - top) * sy);
                total += amp;
                // Moves to a different set of corners, so that octaves do not repeat one pattern
                // at different sizes.
                A -= 2018993435u;
                amp *= roughness;
                F *= 2;
            }
            float v = total > 0 ? sum / total : 0.5f;
            uint8_t* t = gNoiseTexels + 4 * (i * SKIN_NOISE_SIZE + j);
            // The tile darkens or lightens what lies beneath: the side of 0.5 picks black or
            // white, and the distance from it sets alpha. So 0.75 becomes white with alpha 76,
            // while 0.9 hits the 0.45 cap and gets 114.
            uint8_t c = v > 0.5f ? 255 : 0;
            t[0] = t[1] = t[2] = c;
            float a = std::fabs(v - 0.5f) * 1.2f;
            if (a > 0.45f) a = 0.45f;
            t[3] = (uint8_t)(int)(a * 255);
        }
}

}  // namespace

// On false, out is left unwritten, so callers must supply their own default, as opacityOf does.
bool skinBindingValue(const SkinLayer* layer, int slot, const SkinDrawRecord* record, float* out) {
    if (!layer || !record || slot < 0 || slot >= SKIN_BINDING_SLOTS) return false;
    const SkinBinding& b = layer->bindings[slot];
    float v;
    switch (b.kind) {
        case SKIN_BINDING_VALUE:
        case SKIN_BINDING_VALUE_ANGLE: v = record->value * b.scale; break;
        // The sign of the scale is dropped here: value 0.25 with scale -2 gives 1.5, which a
        // factor slot then clamps to 1.
        case SKIN_BINDING_INVERSE: v = (1 - record->value) * std::fabs(b.scale); break;
        case SKIN_BINDING_MOD_DEPTH: v = record->value2 * b.scale; break;
        case SKIN_BINDING_MOD_VALUE: v = record->value3 * b.scale; break;
        default: return false;
    }
    bool factor = slot == SKIN_BIND_SWEEP || slot == SKIN_BIND_FILL_HEIGHT || slot == SKIN_BIND_FILL_WIDTH ||
                  slot == SKIN_BIND_OPACITY;
    // Written as a negated test so that NaN also becomes 0. Infinity becomes 1 here, but 0 in the
    // other slots through the finite check below.
    if (factor) v = !(v > 0) ? 0 : (v > 1 ? 1 : v);
    if (!std::isfinite(v)) v = 0;
    *out = v;
    return true;
}

// Opacity scales alpha alone, so colours are not premultiplied: alpha 0.8 at opacity 0.5 gives
// 0.4. A null slot, or a non-finite red or alpha, yields transparent black.
void skinPaintColor(const SkinLayer* layer, const ColorSlot* slot, const SkinDrawRecord* record, float out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!slot || !std::isfinite(slot->r) || !std::isfinite(slot->a)) return;
    out[0] = slot->r;
    out[1] = slot->g;
    out[2] = slot->b;
    out[3] = slot->a * opacityOf(layer, record);
}

// Splits a gradient of up to four stops into two-colour bands and returns how many were written, 0
// when layer, axis or bands is null. A non-null first replaces the fill's starting colour and is
// used as is, without applying opacity again.
int skinGradientBands(const SkinLayer* layer, const SkinDrawRecord* record, const float first[4], const float axis[4],
                      GradientBand bands[SKIN_GRADIENT_BANDS]) {
    if (!layer || !axis || !bands) return 0;
    float cols[4][4];
    float pos[4];
    int stops = 0;
    if (first)
        memcpy(cols[0], first, sizeof(cols[0]));
    else
        skinPaintColor(layer, &layer->fill.color, record, cols[0]);
    pos[stops++] = 0;
    if (layer->fill.midCount >= 1) {
        skinPaintColor(layer, &layer->fill.mid, record, cols[stops]);
        // Positions may not run backwards: a mid at 0.6 followed by one at 0.4 puts both at 0.6,
        // leaving an empty band between them. fmax also discards a NaN position.
        pos[stops] = std::fmax(layer->fill.midAt, pos[stops - 1]);
        stops++;
        if (layer->fill.midCount >= 2) {
            skinPaintColor(layer, &layer->fill.mid2, record, cols[stops]);
            pos[stops] = std::fmax(layer->fill.mid2At, pos[stops - 1]);
            stops++;
        }
    }
    skinPaintColor(layer, &layer->fill.color2, record, cols[stops]);
    pos[stops] = std::fmax(1.0f, pos[stops - 1]);
    stops++;
    int count = stops - 1;
    float dx = axis[2] - axis[0], dy = axis[3] - axis[1];
    // Clips are upright rectangles, so bands can only be cut along an axis that is horizontal or
    // vertical to within one part in a thousand.
    bool horizontal = std::fabs(dx) * 0.001f >= std::fabs(dy);
    bool vertical = std::fabs(dx) <= std::fabs(dy) * 0.001f;
    // A slanted axis gets a single unclipped band from the first colour to the last, leaving out
    // the mid stops.
    if (count == 1 || (!horizontal && !vertical)) {
        GradientBand& b = bands[0];
        memcpy(b.colA, cols[0], sizeof(b.colA));
        memcpy(b.colB, cols[stops - 1], sizeof(b.colB));
        memcpy(b.axis, axis, sizeof(b.axis));
        memset(b.clip, 0, sizeof(b.clip));
        b.clipped = 0;
        return 1;
    }
    float s = horizontal ? axis[0] : axis[1];
    float o = horizontal ? dx : dy;
    for (int i = 0; i < count; i++) {
        GradientBand& b = bands[i];
        memcpy(b.colA, cols[i], sizeof(b.colA));
        memcpy(b.colB, cols[i + 1], sizeof(b.colB));
        float p0 = s + o * pos[i], p1 = s + o * pos[i + 1];
        b.axis[0] = axis[0] + dx * pos[i];
        b.axis[1] = axis[1] + dy * pos[i];
        b.axis[2] = axis[0] + dx * pos[i + 1];
        b.axis[3] = axis[1] + dy * pos[i + 1];
        // The axis may run right to left or upwards, so the ends are sorted. With a horizontal
        // axis from 100 to 0 and a stop at 0.3, the first band covers 70 and up, the second
        // everything below 70.
        float lo = o >= 0 ? p0 : p1, hi = o >= 0 ? p1 : p0;
        // The first band reaches out past the axis start, the last past its end.
        if (i == 0) (o >= 0 ? lo : hi) = o >= 0 ? -FAR : FAR;
        if (i == count - 1) (o >= 0 ? hi : lo) = o >= 0 ? FAR : -FAR;
        if (horizontal) {
            // Clip order is x, y, width, height; the direction across the gradient is left
            // effectively unbounded.
            b.clip[0] = lo, b.clip[1] = -FAR, b.clip[2] = hi - lo, b.clip[3] = 2 * FAR;
        } else {
            b.clip[0] = -FAR, b.clip[1] = lo, b.clip[2] = 2 * FAR, b.clip[3] = hi - lo;
        }
        b.clipped = 1;
    }
    return count;
}

// Angle 0 runs top to bottom and 90 left to right. L is the box's reach along that direction, so
// the end colours land on its extreme corners or edges: half sizes 50 by 20 give L 20 at angle 0
// and 50 at 90. Rotation is applied before the layer transform.
void skinGradientAxisBox(const SkinTransform& t, float axis[4], float x, float y, float halfW, float halfH,
                         float gradientAngle, float rotation) {
    float g = gradientAngle * DEG;
    float L = std::fabs(halfW * std::sin(g)) + std::fabs(halfH * std::cos(g));
    float ux = std::sin(g) * L, uy = std::cos(g) * L;
    float rr = rotation * DEG, c = std::cos(rr), s = std::sin(rr);
    float dx = ux * c - uy * s, dy = ux * s + uy * c;
    skinTransformApply(t, x - dx, y - dy, &axis[0], &axis[1]);
    skinTransformApply(t, x + dx, y + dy, &axis[2], &axis[3]);
}

void skinGradientAxisVertical(const SkinTransform& t, float axis[4], float x, float y, float r) {
    skinTransformApply(t, x, y - r, &axis[0], &axis[1]);
    skinTransformApply(t, x, y + r, &axis[2], &axis[3]);
}

// Draws a fan of triangles around (cx, cy), so every outline edge must be visible from that point.
// All coordinates are checked before vertices are reserved, so bad input leaves the batch
// untouched.
void skinFillPolygon(Renderer* r, const float* points, int count, const float colA[4], const float colB[4],
                     const float axis[4], float cx, float cy, int mode) {
    if (rendererBlocked(r) || !points || count < 3) return;
    for (int i = 0; i < 2 * count; i++)
        if (!std::isfinite(points[i])) return;
    if (!std::isfinite(cx) || !std::isfinite(cy)) return;
    ShapeVertex* v = shapeReserveBlended(r, 3 * count, r->blendMode);
    if (!v) return;
    const float zero[4] = {0, 0, 0, 0};
    const float* a = colA ? colA : zero;
    const float* b = colB ? colB : zero;
    const float* ax = axis ? axis : zero;
    for (int i = 0; i < count; i++) {
        // Wraps the last edge back to the first point; the caller must not repeat it.
        int j = (i + 1) % count;
        float xs[3] = {cx, points[2 * i], points[2 * j]}, ys[3] = {cy, points[2 * i + 1], points[2 * j + 1]};
        for (int k = 0; k < 3; k++) {
            ShapeVertex& s = v[3 * i + k];
            s.pos[0] = xs[k];
            s.pos[1] = ys[k];
            memcpy(s.colA, a, sizeof(s.colA));
            memcpy(s.colB, b, sizeof(s.colB));
            memcpy(s.params, ax, sizeof(s.params));
            s.mode = mode == 1 ? (float)PAINT_LINEAR : (float)PAINT_FLAT;
        }
    }
    // The counts move on only after the reserved vertices are fully written.
    r->shapeCount += 3 * count;
    r->primitives += count;
}

// Writes seven points per corner, 15 degrees apart, which makes exactly SKIN_ROUND_RECT_POINTS;
// changing the step count means changing that constant. The radius should not exceed either half
// side, or the arc centres cross over. Radius 0 yields seven coincident points per corner.
int skinRoundRectOutline(const SkinTransform& t, float points[2 * SKIN_ROUND_RECT_POINTS], float cx, float cy,
                         float halfW, float halfH, float radius, float rotation) {
    const float corners[4][3] = {{-1, -1, 180}, {1, -1, 270}, {1, 1, 0}, {-1, 1, 90}};
    float rr = rotation * DEG, c = std::cos(rr), s = std::sin(rr);
    int n = 0;
    for (const auto& k : corners) {
        float ox = k[0] * (halfW - radius), oy = k[1] * (halfH - radius);
        for (int j = 0; j <= 6; j++) {
            float a = (k[2] + (float)j * 90.0f / 6.0f) * DEG;
            float px = ox + radius * std::cos(a), py = oy + radius * std::sin(a);
            float qx = cx + px * c - py * s, qy = cy + px * s + py * c;
            skinTransformApply(t, qx, qy, &points[2 * n], &points[2 * n + 1]);
            n++;
        }
    }
    return n;
}

// Takes coordinates already in drawn space, unlike skinRoundRectOutline, and centres the stroke on
// the outline: four lines plus four quarter arcs.
void skinStrokeRoundRect(Renderer* r, const float paint[4], float cx, float cy, float halfW, float halfH,
                         float radius, float rotation, float width) {
    if (rendererBlocked(r) || !paint || !(width > 0)) return;
    float rr = rotation * DEG, c = std::cos(rr), s = std::sin(rr);
    auto turn = [&](float x, float y, float* ox, float* oy) {
        *ox = cx + x * c - y * s;
        *oy = cy + x * s + y * c;
    };
    float iw = halfW - radius, ih = halfH - radius;
    // Edges between the corner arcs: top, right, bottom, left.
    const float edges[4][4] = {{-iw, -halfH, iw, -halfH}, {halfW, -ih, halfW, ih}, {iw, halfH, -iw, halfH},
                               {-halfW, ih, -halfW, -ih}};
    for (const auto& e : edges) {
        float x0, y0, x1, y1;
        turn(e[0], e[1], &x0, &y0);
        turn(e[2], e[3], &x1, &y1);
        // Skips edges the corners have used up, as in a circle, where radius equals both half
        // sides.
        if (std::fabs(e[0] - e[2]) + std::fabs(e[1] - e[3]) > 0) rendererLine(r, paint, x0, y0, x1, y1, width);
    }
    if (radius <= 0) return;
    const float corners[4][3] = {{-1, -1, 180}, {1, -1, 270}, {1, 1, 0}, {-1, 1, 90}};
    // A stroke wider than the corner's diameter would give a negative inner radius: radius 3 with
    // width 10 becomes an arc from 0 to 8.
    float inner = radius - width / 2 > 0 ? radius - width / 2 : 0;
    for (const auto& k : corners) {
        float ox, oy;
        turn(k[0] * iw, k[1] * ih, &ox, &oy);
        // Turning the centre does not turn the arc itself, so the rotation is added to its start
        // angle too.
        drawArc(r, paint, ox, oy, inner, radius + width / 2, k[2] * DEG + rr, 1.5707964f);
    }
}

// Keeps the caller's shape geometry and overwrites the effect settings from the layer. The copy's
// colour points at a local array, so it is valid only until this function returns.
void skinLayerEffect(Renderer* r, const SkinLayer* layer, const SkinDrawRecord* record, const ShapeEffect* shape) {
    if (!layer || !record || !shape) return;
    float colour[4];
    skinPaintColor(layer, &layer->effectColor, record, colour);
    // Fitted layers scale blur, spread and offsets with the smaller side: 206 gives 0.5, turning a
    // blur of 8 into 4.
    float f = layer->fit ? std::fmin(record->w, record->h) / 412.0f : 1.0f;
    ShapeEffect e = *shape;
    e.colour = colour;
    e.blur = f * layer->effectBlur;
    e.spread = f * layer->effectSpread;
    if (layer->stroke.set) {
        float sw = layer->strokeWidth;
        if (layer->strokeRef == SKIN_REF_ROUNDING)
            sw = record->globals ? record->globals->rounding : 0;
        else if (layer->strokeRef == SKIN_REF_BORDER_WIDTH)
            sw = record->globals ? record->globals->border_width : 0;
        // Half of a centred stroke lies outside the shape, so a width of 4 pushes the effect out
        // by 2 to start at the stroke's outer edge.
        e.spread += sw / 2;
    }
    e.offsetX = f * layer->effectOffsetX;
    e.offsetY = f * layer->effectOffsetY;
    e.glow = layer->effect == SKIN_EFFECT_GLOW;
    e.inner = layer->effect == SKIN_EFFECT_INNER_SHADOW;
    rendererEffect(r, &e);
}

void skinNoiseFill(Renderer* r, const SkinLayer* layer, float x, float y, float w, float h, float radius) {
    if (rendererBlocked(r) || !layer) return;
    // 0.293 is about 1 - 1/sqrt(2), the inset at which a square corner touches the rounded one.
    // Radius 20 trims about 5.9 from each side, keeping the rectangular tile inside the outline.
    float inset = radius * 0.293f;
    float bx = x + inset, by = y + inset, bw = w - 2 * inset, bh = h - 2 * inset;
    if (!(bw > 0) || !(bh > 0)) return;
    const SkinPaint& p = layer->fill;
    if (p.kind == SKIN_PAINT_GRAIN) {
        rendererGrain(r, bx, by, bw, bh, p.color.a, p.noiseScale, (float)p.noiseSeed);
        return;
    }
    if (p.kind != SKIN_PAINT_NOISE) return;
    // Defaults are settled before the lookup, so settings that mean the same share one tile: scale
    // 0 and scale 1 match.
    float scale = p.noiseScale > 0 ? p.noiseScale : 1;
    float rough = p.noiseRoughness > 0 ? p.noiseRoughness : 0.5f;
    int32_t octaves = p.noiseOctaves > 1 ? p.noiseOctaves : 1;
    if (octaves > 16) octaves = 16;  // later octaves add nothing a 128-texel tile can show
    NoiseTexture* hit = nullptr;
    for (auto& n : gNoise)
        if (n.texture && n.renderer == r && n.scale == scale && n.roughness == rough && n.seed == p.noiseSeed &&
            n.octaves == octaves) {
            hit = &n;
            break;
        }
    if (!hit) {
        NoiseTexture& n = gNoise[gNoiseNext];
        // Replacement goes in turn, regardless of how recently a tile was used.
        gNoiseNext = (gNoiseNext + 1) % SKIN_NOISE_CACHE;
        if (n.texture) textureDestroy(n.texture);
        // Cleared before creation, so a failed texture leaves an empty slot and the next draw
        // tries again.
        memset(&n, 0, sizeof(n));
        noiseGenerate(scale, rough, p.noiseSeed, octaves);
        n.texture = textureCreate(r, SKIN_NOISE_SIZE, SKIN_NOISE_SIZE, gNoiseTexels, 1);
        if (!n.texture) return;
        n.renderer = r;
        n.scale = scale;
        n.roughness = rough;
        n.seed = p.noiseSeed;
        n.octaves = octaves;
        hit = &n;
    }
    const float white[4] = {1, 1, 1, 1};
    rendererDrawTexture(r, hit->texture, white, bx, by, bw, bh, 0, 0, 1, 1);
}

// Drops every tile made for this renderer. An entry left behind could match a later renderer
// allocated at the same address.
void skinNoisePurge(Renderer* r) {
    for (auto& n : gNoise)
        if (n.renderer == r) {
            if (n.texture) textureDestroy(n.texture);
            memset(&n, 0, sizeof(n));
        }
}

// A null renderer counts the filled slots of all renderers.
int skinNoiseCached(const Renderer* r) {
    int count = 0;
    for (auto& n : gNoise)
        if (n.texture && (!r || n.renderer == r)) count++;
    return count;
}
