// Progress bar, progress ring and level meter.
#include "controls/progress.h"

#include <cmath>
#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/theme.h"

namespace {

// Draws read-only indicators at the layout cursor. The bar and ring clamp their fraction to 0..1,
// offer the drawing to a skin and paint a track plus fill themselves if no skin took it; the level
// meter paints directly, with its marks. Painting is skipped while measuring or without a
// renderer, but the layout advance still runs, so both passes reserve the same space.
constexpr float PI = 3.14159265358979f;
constexpr float RING_INNER = 0.76f;
constexpr float LIMIT_TICK_WIDTH = 2.0f;

float clamp01(float v) {
    if (!(v > 0)) return 0;  // NaN counts as empty
    return v < 1 ? v : 1;
}

float barHeight(UiContext* ctx) { return ctx->globals ? ctx->globals->progress_bar_height : 12.0f; }
float radius(UiContext* ctx) { return (ctx->globals ? ctx->globals->rounding : 4.0f) / 2; }
float gapY(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[1] : 4.0f; }
bool drawing(UiContext* ctx) { return !ctx->measuring && ctx->renderer; }

// Returns true when the skin did the drawing, which tells the caller to skip its own. An empty or
// NaN size returns false before any lookup.
bool skin(UiContext* ctx, const char* name, float x, float y, float w, float h, float value) {
    if (!(w > 0) || !(h > 0)) return false;
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.value = value;
    return contextSkinDraw(ctx, name, &p);
}

void roundFill(UiContext* ctx, const char* colour, float x, float y, float w, float h) {
    float c[4];
    controlColor(ctx, colour, c);
    rendererFillRoundRect(ctx->renderer, c, x, y, w, h, radius(ctx));
}

bool markOn(float v) { return v > 0 && v < 1; }

}  // namespace

void progressBarEx(UiContext* ctx, float fraction, float width) {
    if (!ctx) return;
    float f = clamp01(fraction);
    float x = contextCursorX(ctx), y = contextCursorY(ctx), h = barHeight(ctx);
    if (drawing(ctx) && !skin(ctx, "progress", x, y, width, h, f)) {
        roundFill(ctx, "progress.track_bg", x, y, width, h);
        if (width * f > 0) roundFill(ctx, "progress.fill_bg", x, y, width * f, h);
    }
    layoutAdvance(ctx, width, h, gapY(ctx));
}

void progressBar(UiContext* ctx, float fraction) { progressBarEx(ctx, fraction, PROGRESS_DEFAULT_WIDTH); }

void progressBarFill(UiContext* ctx, float fraction) {
    if (!ctx) return;
    float w = containerWidth(ctx);
    progressBarEx(ctx, fraction, w > 1 ? w : 1);
}

void progressRing(UiContext* ctx, float fraction, float diameter) {
    if (!ctx) return;
    // A NaN diameter fails the comparison and also ends up as the minimum.
    float d = diameter > PROGRESS_RING_MIN ? diameter : PROGRESS_RING_MIN;
    float f = clamp01(fraction);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    if (drawing(ctx) && !skin(ctx, "progress_ring", x, y, d, d, f)) {
        float r = d / 2, cx = x + r, cy = y + r;
        float c[4];
        controlColor(ctx, "progress.track_bg", c);
        // The band runs from 0.76 of the radius to the radius: a diameter of 100 gives radii 38
        // and 50.
        drawArc(ctx->renderer, c, cx, cy, RING_INNER * r, r, 0, 2 * PI);
        if (f > 0) {
            controlColor(ctx, "progress.fill_bg", c);
            // The fill starts a quarter turn before angle 0, and its extent is a share of the full
            // circle: 0.25 gives PI / 2.
            drawArc(ctx->renderer, c, cx, cy, RING_INNER * r, r, -PI / 2, f * 2 * PI);
        }
    }
    layoutAdvance(ctx, d, d, gapY(ctx));
}

// Danger is tested first, so a fraction past both marks gets the danger colour. The tests are
// strict: with marks 0.5 and 0.75, exactly 0.75 is still the warn colour.
const char* levelMeterFillColour(const MeterThresholds* t, float fraction) {
    MeterThresholds off = {2, 2, -1};
    if (!t) t = &off;
    if (fraction > t->danger) return "progress.fill_danger";
    if (fraction > t->warn) return "progress.fill_warn";
    return "progress.fill_bg";
}

// Paint order matters here: track, danger zone, fill, then limit tick, so the fill covers the zone
// and the tick stays visible over the fill.
void levelMeter(UiContext* ctx, const MeterThresholds* thresholds, float fraction) {
    if (!ctx) return;
    MeterThresholds off = {2, 2, -1};
    const MeterThresholds* t = thresholds ? thresholds : &off;
    float w = PROGRESS_DEFAULT_WIDTH, h = barHeight(ctx);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    if (drawing(ctx)) {
        roundFill(ctx, "progress.track_bg", x, y, w, h);
        float c[4];
        if (markOn(t->danger) && h > 0) {
            controlColor(ctx, "progress.zone_danger", c);
            // The zone reaches from the mark to the right end: danger 0.75 on a 200 wide meter
            // starts at 150 and is 50 wide.
            rendererFillRect(ctx->renderer, c, x + t->danger * w, y, w - t->danger * w, h);
        }
        float fw = clamp01(fraction) * w;
        if (fw > 0) roundFill(ctx, levelMeterFillColour(t, fraction), x, y, fw, h);
        if (markOn(t->limit) && h > 0) {
            controlColor(ctx, "progress.limit_tick", c);
            rendererFillRect(ctx->renderer, c, x + t->limit * w, y, LIMIT_TICK_WIDTH, h);
        }
    }
    layoutAdvance(ctx, w, h, gapY(ctx));
}
