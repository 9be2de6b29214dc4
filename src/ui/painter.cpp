// Layer painter.
#include "ui/painter.h"

#include <cmath>
#include <cstring>

#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/paints.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

constexpr float DEG = 0.017453292f;
constexpr float TURN = 6.2831853f;

// False for NaN, infinity, zero and negatives, so shapes with such sizes are skipped before they
// reach the renderer.
bool usable(float v) { return std::isfinite(v) && v > 0; }

// A zero x means centred unless bit 1 of xySet marks it as written: 0 without the bit gives 0.5, 0
// with it the left edge. anchorY does the same with bit 2.
float anchorX(const SkinLayer* l) { return (l->x == 0 && !(l->xySet & 1)) ? 0.5f : l->x; }
float anchorY(const SkinLayer* l) { return (l->y == 0 && !(l->xySet & 2)) ? 0.5f : l->y; }

float bindingOr(const SkinLayer* l, int slot, const SkinDrawRecord* rec, float fallback) {
    float v;
    return skinBindingValue(l, slot, rec, &v) ? v : fallback;
}

// An unset stroke has width 0 even when a width is given. The two references read the value in
// globals and come out as 0 without globals; they win over the layer's own width.
float strokeWidthOf(const SkinLayer* l, const SkinDrawRecord* rec) {
    if (!l->stroke.set) return 0;
    if (l->strokeRef == SKIN_REF_ROUNDING) return rec->globals ? rec->globals->rounding : 0;
    if (l->strokeRef == SKIN_REF_BORDER_WIDTH) return rec->globals ? rec->globals->border_width : 0;
    return l->strokeWidth;
}

float radiusGlobal(const SkinLayer* l, const SkinDrawRecord* rec) {
    if (!rec->globals) return 0;
    if (l->radiusRef == SKIN_REF_ROUNDING) return rec->globals->rounding;
    if (l->radiusRef == SKIN_REF_BORDER_WIDTH) return rec->globals->border_width;
    return 0;
}

// Fills a polygon flat or with each gradient band under its clip.
void polygonPaint(Renderer* r, const SkinLayer* l, const SkinDrawRecord* rec, const float* pts, int n,
                  const float fill[4], const float axis[4], float cx, float cy, bool gradient) {
    if (!gradient) {
        skinFillPolygon(r, pts, n, fill, nullptr, nullptr, cx, cy, 0);
        return;
    }
    GradientBand bands[SKIN_GRADIENT_BANDS];
    int count = skinGradientBands(l, rec, fill, axis, bands);
    for (int i = 0; i < count; i++) {
        // Push and pop test the same flag within one pass, so the clip stack is back to where it
        // was after each band.
        if (bands[i].clipped) rendererClipPush(r, bands[i].clip[0], bands[i].clip[1], bands[i].clip[2], bands[i].clip[3]);
        skinFillPolygon(r, pts, n, bands[i].colA, bands[i].colB, bands[i].axis, cx, cy, 1);
        if (bands[i].clipped) rendererClipPop(r);
    }
}

// The shapes that use this call it twice, around their fill and stroke: with before true only a
// shadow is drawn, with before false any other effect. A shadow therefore lies under the shape and
// the rest on top.
void effectOf(Renderer* r, const SkinLayer* l, const SkinDrawRecord* rec, int kind, const float* geo, int n,
              bool before) {
    if (!l->effectSet || l->effect == SKIN_EFFECT_NONE) return;
    bool shadow = l->effect == SKIN_EFFECT_SHADOW;
    if (shadow != before) return;
    ShapeEffect e = {};
    e.kind = kind;
    for (int i = 0; i < n && i < 6; i++) e.geometry[i] = geo[i];
    skinLayerEffect(r, l, rec, &e);
}

}  // namespace

// Places one layer in rec and paints it by type. The anchor is a fraction of the record's size
// plus its origin plus pixels: width 200, x 0.25, origin 10 and xPx 4 give 64, which then goes
// through T. index is used for the hooks only.
void skinLayerDraw(Renderer* r, const SkinLayer* l, const SkinTransform& T, const SkinDrawRecord* rec,
                   int32_t index) {
    if (!l || !rec) return;
    float W = rec->w, H = rec->h, m = std::fmin(W, H);
    float px = anchorX(l) * W + rec->x + l->xPx;
    float py = anchorY(l) * H + rec->y + l->yPx;
    // Binding offsets are fractions of the record's size and are added after the transform, so a
    // rotated group does not turn their direction.
    float dx = W * bindingOr(l, SKIN_BIND_OFFSET_X, rec, 0);
    float dy = H * bindingOr(l, SKIN_BIND_OFFSET_Y, rec, 0);
    float cx, cy;
    skinTransformApply(T, px, py, &cx, &cy);
    cx += dx;
    cy += dy;
    // The transform's own rotation in degrees, read from its a and b. theta adds the layer's
    // angles to it, so shapes drawn from cx, cy and theta need no further transform.
    float tAngle = std::atan2(T.b, T.a) / DEG;
    float theta = tAngle + l->startAngle + bindingOr(l, SKIN_BIND_ROTATION, rec, 0);
    float thetaRad = theta * DEG;
    int type = l->type;

    float sizeW = l->w > 0 ? l->w : l->size, sizeH = l->h > 0 ? l->h : l->size;
    // Called before the fill bindings and fit are applied, so the hook gets the half sizes of the
    // box without them.
    if (rec->shapeHook && type == SKIN_LAYER_ROUNDED_RECT)
        rec->shapeHook(rec->shapeHookData, index, cx, cy, (sizeW * W + l->wPx) / 2, (sizeH * H + l->hPx) / 2);
    // Runs before the validity checks and for groups too. extent is a reach from the centre that
    // leaves out the pixel sizes, 25 for a 30 by 40 box; types not listed report 0.
    if (rec->layerHook) {
        float extent = 0;
        switch (type) {
            case SKIN_LAYER_CIRCLE: extent = m * l->size / 2; break;
            case SKIN_LAYER_ROUNDED_RECT: extent = std::hypot(sizeW * W, sizeH * H) / 2; break;
            case SKIN_LAYER_RING:
            case SKIN_LAYER_ARC:
            case SKIN_LAYER_STAR_POLYGON: extent = m * std::fmax(l->outer, l->size) / 2; break;
            case SKIN_LAYER_CAPSULE: extent = (m * sizeH + m * l->w) / 2; break;
            default: break;
        }
        rec->layerHook(rec->layerHookData, index, type == SKIN_LAYER_GROUP, cx, cy, extent);
    }
    if (type == SKIN_LAYER_GROUP) return;

    float fill[4], stroke[4];
    skinPaintColor(l, &l->fill.color, rec, fill);
    skinPaintColor(l, &l->stroke.color, rec, stroke);
    bool hasFill = l->fill.set;
    int paint = l->fill.kind;
    float sw = strokeWidthOf(l, rec);
    bool hasStroke = l->stroke.set && sw > 0;
    // Points through the transform plus the unrotated offsets.
    SkinTransform Td = {T.a, T.b, T.tx + dx, T.ty + dy};

    switch (type) {
        case SKIN_LAYER_CIRCLE: {
            float rad = m * l->size / 2;
            if (!usable(rad) || !std::isfinite(cx) || !std::isfinite(cy)) return;
            float geo[3] = {cx, cy, rad};
            effectOf(r, l, rec, SHAPE_CIRCLE, geo, 3, true);
            if (hasFill) {
                if (paint == SKIN_PAINT_LINEAR_GRADIENT) {
                    float pts[2 * SKIN_CIRCLE_POINTS];
                    for (int i = 0; i < SKIN_CIRCLE_POINTS; i++) {
                        float a = TURN * (float)i / SKIN_CIRCLE_POINTS;
                        // Starts from px and py, not cx and cy, because Td applies the transform
                        // and the offsets; the centre would be moved twice.
                        skinTransformApply(Td, px + rad * std::cos(a), py + rad * std::sin(a), &pts[2 * i],
                                           &pts[2 * i + 1]);
                    }
                    float axis[4];
                    skinGradientAxisVertical(Td, axis, px, py, rad);
                    polygonPaint(r, l, rec, pts, SKIN_CIRCLE_POINTS, fill, axis, cx, cy, true);
                } else if (paint == SKIN_PAINT_RINGS) {
                    float c2[4];
                    skinPaintColor(l, &l->fill.color2, rec, c2);
                    rendererRadialGradient(r, fill, c2, cx, cy, 0, rad);
                } else {
                    rendererFillCircle(r, fill, cx, cy, rad);
                }
            }
            // The stroke straddles the edge: radius 10 and width 4 give a ring from 8 to 12. The
            // inner radius stops at 0 when half the stroke exceeds the radius.
            if (hasStroke) drawArc(r, stroke, cx, cy, std::fmax(rad - sw / 2, 0.0f), rad + sw / 2, 0, TURN);
            effectOf(r, l, rec, SHAPE_CIRCLE, geo, 3, false);
            return;
        }
        case SKIN_LAYER_ROUNDED_RECT: {
            float bw = W, bh = H;
            if (l->fit) bw = bh = m;
            float Wp = sizeW * bw + l->wPx, Hp = sizeH * bh + l->hPx;
            if (!usable(Wp) || !usable(Hp) || !std::isfinite(cx) || !std::isfinite(cy)) return;
            float bcx = cx, bcy = cy;
            float c = std::cos(thetaRad), s = std::sin(thetaRad);
            float fh;
            if (skinBindingValue(l, SKIN_BIND_FILL_HEIGHT, rec, &fh)) {
                // The box shrinks and its centre moves along its own turned vertical axis so that
                // one edge stays put. Height 100 with fh 0.4 leaves 40 and a shift of 30, and 30 +
                // 20 is the old lower edge at 50; an inverse binding keeps the upper edge.
                float nh = Hp * fh;
                float shift = (Hp - nh) / 2;
                if (l->bindings[SKIN_BIND_FILL_HEIGHT].kind == SKIN_BINDING_INVERSE) shift = -shift;
                bcx += -s * shift;
                bcy += c * shift;
                Hp = nh;
            }
            float fw;
            if (skinBindingValue(l, SKIN_BIND_FILL_WIDTH, rec, &fw)) {
                if (fw <= 0) return;
                // The same along the horizontal axis, with the sign reversed: width 200 with fw
                // 0.25 leaves 50 and moves the centre by -75, so the left edge stays at -100.
                float nw = Wp * fw;
                float shift = (Wp - nw) / 2;
                if (l->bindings[SKIN_BIND_FILL_WIDTH].kind != SKIN_BINDING_INVERSE) shift = -shift;
                bcx += c * shift;
                bcy += s * shift;
                Wp = nw;
            }
            if (!usable(Wp) || !usable(Hp)) return;
            float rs = l->radiusScale != 0 ? l->radiusScale : 1;
            // Three parts add up: a fraction of the shorter side, the referenced global times its
            // scale, where 0 stands for 1, and pixels. The next line caps the sum at half the
            // shorter side of the box.
            float want = (l->thickness > 0 ? m * l->thickness : 0) + radiusGlobal(l, rec) * rs + l->radiusPx;
            float radius = std::fmin(std::fmin(Wp / 2, Hp / 2), want);
            if (!(radius > 0)) radius = 0;
            float geo[6] = {bcx, bcy, Wp / 2, Hp / 2, radius, thetaRad};
            if (l->taper > 0) {
                // A tapered box is painted by its effect alone: fill and stroke are passed over,
                // and the effect is sent directly because the shadow order of effectOf has nothing
                // to sort here.
                float tg[6] = {bcx, bcy, Wp / 2, Wp / 2 * l->taper, Hp / 2, thetaRad};
                if (l->effectSet && l->effect != SKIN_EFFECT_NONE) {
                    ShapeEffect e = {};
                    e.kind = SHAPE_TAPERED_CAPSULE;
                    memcpy(e.geometry, tg, sizeof(tg));
                    skinLayerEffect(r, l, rec, &e);
                }
                return;
            }
            effectOf(r, l, rec, SHAPE_ROUNDED_BOX, geo, 6, true);
            float x0 = bcx - Wp / 2, y0 = bcy - Hp / 2;
            // Above 0.02 degrees the box is drawn as a turned polygon; below that the renderer's
            // upright calls are used.
            bool turned = std::fabs(theta) > 0.02f;
            if (hasFill) {
                float axis[4];
                // Identity, because bcx, bcy and theta already contain the transform.
                skinGradientAxisBox(SKIN_TRANSFORM_IDENTITY, axis, bcx, bcy, Wp / 2, Hp / 2, l->gradientAngle, theta);
                bool gradient = paint == SKIN_PAINT_LINEAR_GRADIENT;
                if (!turned) {
                    if (paint == SKIN_PAINT_SOLID || paint == SKIN_PAINT_NOISE) {
                        rendererFillRoundRect(r, fill, x0, y0, Wp, Hp, radius);
                        if (paint == SKIN_PAINT_NOISE) skinNoiseFill(r, l, x0, y0, Wp, Hp, radius);
                    } else if (paint == SKIN_PAINT_GRAIN) {
                        skinNoiseFill(r, l, x0, y0, Wp, Hp, radius);
                    } else if (paint == SKIN_PAINT_RINGS) {
                        float c2[4];
                        skinPaintColor(l, &l->fill.color2, rec, c2);
                        rendererRadialGradient(r, fill, c2, bcx, bcy, 0, std::fmin(Wp, Hp) / 2);
                    } else if (gradient && radius <= 0.5f) {
                        GradientBand bands[SKIN_GRADIENT_BANDS];
                        int n = skinGradientBands(l, rec, fill, axis, bands);
                        for (int i = 0; i < n; i++) {
                            if (bands[i].clipped)
                                rendererClipPush(r, bands[i].clip[0], bands[i].clip[1], bands[i].clip[2], bands[i].clip[3]);
                            rendererGradientRect(r, bands[i].colA, bands[i].colB, x0, y0, Wp, Hp, bands[i].axis[0],
                                                 bands[i].axis[1], bands[i].axis[2], bands[i].axis[3]);
                            if (bands[i].clipped) rendererClipPop(r);
                        }
                    } else if (gradient) {
                        float pts[2 * SKIN_ROUND_RECT_POINTS];
                        int n = skinRoundRectOutline(SKIN_TRANSFORM_IDENTITY, pts, bcx, bcy, Wp / 2, Hp / 2, radius, 0);
                        polygonPaint(r, l, rec, pts, n, fill, axis, bcx, bcy, true);
                    }
                } else {
                    float pts[2 * SKIN_ROUND_RECT_POINTS];
                    int n = skinRoundRectOutline(SKIN_TRANSFORM_IDENTITY, pts, bcx, bcy, Wp / 2, Hp / 2, radius, theta);
                    polygonPaint(r, l, rec, pts, n, fill, axis, bcx, bcy, gradient);
                }
            }
            if (hasStroke) {
                if (!turned)
                    rendererStrokeRoundRect(r, stroke, x0, y0, Wp, Hp, radius, sw);
                else
                    skinStrokeRoundRect(r, stroke, bcx, bcy, Wp / 2, Hp / 2, radius, theta, sw);
            }
            effectOf(r, l, rec, SHAPE_ROUNDED_BOX, geo, 6, false);
            return;
        }
        case SKIN_LAYER_RING:
        case SKIN_LAYER_ARC: {
            // inner and outer are diameters as fractions of the shorter side: 0.6 and 0.8 of 100
            // give radii 30 and 40. Without an outer both radii are equal and the check below
            // draws nothing.
            float ri = m * l->inner / 2, ro = m * (l->outer > 0 ? l->outer : l->inner) / 2;
            if (!std::isfinite(ri) || !usable(ro) || !(ro > ri) || !std::isfinite(cx) || !std::isfinite(cy)) return;
            if (type == SKIN_LAYER_RING) {
                float geo[4] = {cx, cy, ri, ro};
                effectOf(r, l, rec, SHAPE_RING, geo, 4, true);
                if (hasFill) {
                    if (paint == SKIN_PAINT_RINGS) {
                        float c2[4];
                        skinPaintColor(l, &l->fill.color2, rec, c2);
                        rendererRadialGradient(r, fill, c2, cx, cy, ri, ro);
                    } else {
                        drawArc(r, fill, cx, cy, ri, ro, 0, TURN);
                    }
                }
                effectOf(r, l, rec, SHAPE_RING, geo, 4, false);
            } else {
                // A sweep of 0 means a full turn, and the binding then scales it: 90 degrees at
                // 0.5 gives 45. A binding of 0 drops the fill, though the effects are still
                // called.
                float sweep = l->sweep != 0 ? l->sweep * DEG : TURN;
                float f;
                if (skinBindingValue(l, SKIN_BIND_SWEEP, rec, &f)) sweep *= f;
                float geo[6] = {cx, cy, ri, ro, thetaRad, sweep};
                effectOf(r, l, rec, SHAPE_ARC, geo, 6, true);
                if (hasFill && sweep != 0) drawArc(r, fill, cx, cy, ri, ro, thetaRad, sweep);
                effectOf(r, l, rec, SHAPE_ARC, geo, 6, false);
            }
            return;
        }
        case SKIN_LAYER_CAPSULE: {
            float L = m * sizeH, t = m * (l->w > 0 ? l->w : l->thickness) / 2;
            if (!usable(L) || !usable(t) || !std::isfinite(cx) || !std::isfinite(cy)) return;
            // Angle 0 points up, as y grows downwards: the ends then lie half of L above and below
            // the centre. At 90 degrees and L 40 they lie 20 to either side.
            float ex = L / 2 * std::sin(thetaRad), ey = -L / 2 * std::cos(thetaRad);
            float geo[5] = {cx - ex, cy - ey, cx + ex, cy + ey, t};
            effectOf(r, l, rec, SHAPE_CAPSULE, geo, 5, true);
            if (hasFill) rendererLineRound(r, fill, geo[0], geo[1], geo[2], geo[3], 2 * t);
            effectOf(r, l, rec, SHAPE_CAPSULE, geo, 5, false);
            return;
        }
        case SKIN_LAYER_STAR_POLYGON: {
            float R = m * (l->outer > 0 ? l->outer : l->size) / 2;
            float ri = l->inner != 0 ? m * l->inner / 2 : R / 2;
            if (!usable(R) || !std::isfinite(ri) || !(R > ri) || !std::isfinite(cx) || !std::isfinite(cy)) return;
            // A non-finite count becomes 3, and the limits keep 2 * n points inside pts below.
            int n = (int)std::lround(std::isfinite(l->points) ? l->points : 3);
            if (n < 3) n = 3;
            if (n > SKIN_STAR_POINTS_MAX) n = SKIN_STAR_POINTS_MAX;
            float geo[6] = {cx, cy, (float)n, R, ri, thetaRad};
            effectOf(r, l, rec, SHAPE_STAR, geo, 6, true);
            if (hasFill) {
                if (paint == SKIN_PAINT_RINGS) {
                    rendererStar(r, (uint32_t)n, fill, cx, cy, R, ri);
                } else {
                    float pts[4 * SKIN_STAR_POINTS_MAX];
                    for (int i = 0; i < 2 * n; i++) {
                        // The -90 puts the first tip straight up. Five points make 10 corners 36
                        // degrees apart, even ones on R and odd ones on ri.
                        float a = (theta - 90.0f) * DEG + (float)i * TURN / (float)(2 * n);
                        float rad = (i & 1) ? ri : R;
                        pts[2 * i] = cx + rad * std::cos(a);
                        pts[2 * i + 1] = cy + rad * std::sin(a);
                    }
                    float axis[4];
                    skinGradientAxisBox(SKIN_TRANSFORM_IDENTITY, axis, cx, cy, R, R, 0, tAngle);
                    polygonPaint(r, l, rec, pts, 2 * n, fill, axis, cx, cy, paint == SKIN_PAINT_LINEAR_GRADIENT);
                }
            }
            effectOf(r, l, rec, SHAPE_STAR, geo, 6, false);
            return;
        }
        case SKIN_LAYER_TEXT: {
            if (!rec->font || !rec->text || !rec->text[0] || !hasFill) return;
            float zoom = (rec->textScale > 0.0001f ? rec->textScale : 1) * (l->size > 0 ? l->size : 1);
            UiFont* font = rec->font;
            FontView v;
            // The view and scale from here go to both measuring and drawing, so the width used for
            // alignment fits the drawn text.
            float scale = fontViewAt(font, &v, zoom);
            float width = textWidth(font, &v, rec->text, nullptr, scale);
            float x = cx - width / 2;
            if (l->align == SKIN_ALIGN_LEFT)
                x = cx;
            else if (l->align == SKIN_ALIGN_RIGHT)
                x = cx - width;
            float factor = font->factor > 0 ? font->factor : 1;
            // Centres the line on cy: ascent 8 and descent -2 with factor 1 and zoom 2 are 20
            // high, so top is cy - 10.
            float top = cy - (font->ascent - font->descent) * factor * zoom / 2;
            textDraw(r, font, &v, rec->text, nullptr, fill, x, top, scale);
            return;
        }
        case SKIN_LAYER_GLYPH: {
            if (!rec->font || l->codepoint < 1 || !hasFill) return;
            float size = m * l->size + l->wPx;
            if (!usable(size)) return;
            textDrawCodepoint(r, rec->font, l->codepoint, fill, cx, cy, size);
            return;
        }
        case SKIN_LAYER_TRIANGLE: {
            float Wp = sizeW * W + l->wPx, Hp = sizeH * H + l->hPx;
            if (!usable(Wp) || !usable(Hp) || !hasFill) return;
            float pts[6];
            skinTransformApply(Td, px, py - Hp / 2, &pts[0], &pts[1]);
            skinTransformApply(Td, px - Wp / 2, py + Hp / 2, &pts[2], &pts[3]);
            skinTransformApply(Td, px + Wp / 2, py + Hp / 2, &pts[4], &pts[5]);
            rendererFillFan(r, pts, 3, fill);
            return;
        }
        default: return;
    }
}

// Draws a sibling list in order, each layer followed by its children, which thus lie over it. A
// layer that is hidden or not meant for the state takes its whole subtree with it.
void skinDrawLayers(Renderer* r, const Theme* theme, int32_t first, const SkinTransform& T,
                    const SkinDrawRecord* rec, int depth) {
    if (!theme || !theme->layers || !rec || first < 0) return;
    // A sibling list visits each layer of the pool at most once.
    int guard = theme->layerCount;
    for (int32_t i = first; i >= 0 && i < theme->layerCount && guard-- > 0; i = theme->layers[i].nextSibling) {
        const SkinLayer* l = &theme->layers[i];
        if (!l->visible) continue;
        if (l->states && !(l->states & rec->state)) continue;
        // A pinned layer ignores the transforms of the groups above it, and its children inherit
        // that.
        SkinTransform own = l->pinned ? SKIN_TRANSFORM_IDENTITY : T;
        skinLayerDraw(r, l, own, rec, i);
        // The cap also ends a chain of firstChild links that leads back to itself; a layer at the
        // cap is still drawn, its children are not.
        if (depth >= SKIN_DEPTH_CAP || l->firstChild < 0 || l->firstChild >= theme->layerCount) continue;
        SkinTransform child = own;
        if (l->type == SKIN_LAYER_GROUP && !l->pinned) {
            float px = (l->x == 0 ? 0.5f : l->x) * rec->w + rec->x;
            float py = (l->y == 0 ? 0.5f : l->y) * rec->h + rec->y;
            float angle = (l->startAngle + bindingOr(l, SKIN_BIND_ROTATION, rec, 0)) * DEG;
            float c = std::cos(angle), s = std::sin(angle);
            // The translation that keeps the pivot fixed while turning. For 90 degrees and pivot
            // (10, 0) it is (10, -10): the turn takes the pivot to (0, 10), and adding the two
            // gives (10, 0) again.
            float txR = (1 - c) * px + s * py, tyR = (1 - c) * py - s * px;
            child = {own.a * c - own.b * s, own.b * c + own.a * s, own.a * txR - own.b * tyR + own.tx,
                     own.b * txR + own.a * tyR + own.ty};
        }
        skinDrawLayers(r, theme, l->firstChild, child, rec, depth + 1);
    }
}
