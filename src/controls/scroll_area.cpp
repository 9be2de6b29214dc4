// Scroll areas.
#include "controls/scroll_area.h"

#include <cmath>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace {

// Runs a vertically scrolling viewport between a begin and an end call. Begin saves the caller's
// layout, applies scrollbar, wheel, touch, fling and keyboard input to the offset, then clips and
// shifts the content by it. End measures the content, handles reveal requests, draws the edge glow
// and scrollbar, and restores the layout. The caller's ScrollState carries offset and content
// height between frames, so begin works with the height the last non-measuring end stored. Calls
// with a valid context and state must be paired, since begin pushes an id, a layout and a clip
// that end pops.
constexpr int64_t SAMPLE_STALE_NS = 40000000;
constexpr int64_t SAMPLE_WINDOW_NS = 100000000;
constexpr float FLING_MAX = 8000.0f;
constexpr float FLING_MIN = 50.0f;
constexpr int64_t GLOW_NS = 250000000;
constexpr int GLOW_BANDS = 8;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
float maxf(float a, float b) { return a > b ? a : b; }

bool inside(float x, float y, float w, float h, float px, float py) {
    return x <= px && px < x + w && y <= py && py < y + h;
}

void stopFling(ScrollState* s) {
    s->flingVelocity = 0;
    s->flinging = 0;
}

void clearTouch(ScrollState* s) {
    s->touchDown = 0;
    s->touchDragging = 0;
    s->touchAxis = 0;
}

// Callers use this only when clamping changed raw, so a value not above maxScroll must be below 0.
// The stored time starts the glow that endScrollArea fades out.
void setPull(ScrollState* s, float raw, float maxScroll, int64_t now) {
    s->pullDirection = raw > maxScroll ? 1 : -1;
    s->pullTime = now;
}

// Turns the release speed into a fixed distance and duration. At 1000 px/s, l is about -0.80,
// which gives roughly 194 px over 0.56 s.
void flingStart(ScrollState* s, int64_t now) {
    float v = scrollAreaFlingVelocity(s, now);
    if (fabsf(v) < FLING_MIN) return;
    double l = log(0.35 * fabs((double)v) / 778.35);
    double distance = 778.35 * exp(1.7362677 * l);
    double duration = exp(l / 1.3582017);
    if (!(distance > 0) || !(duration > 0)) return;
    s->flingDistance = (float)(v < 0 ? -distance : distance);
    s->flingDuration = (float)duration;
    // This exponent makes the curve 1 - (1 - t)^e start at exactly the release speed, so the
    // content doesn't jerk when the finger lifts. For 1000 px/s it is about 2.86.
    s->flingExponent = (float)(duration * fabs((double)v) / distance);
    s->flingStartOffset = s->offset;
    s->flingStartTime = now;
    s->flingVelocity = v;
    s->flinging = 1;
}

void flingStep(UiContext* ctx, ScrollState* s, float maxScroll, int64_t now) {
    // Progress comes from the time since the start, not from a per-frame step, so uneven frame
    // times don't change where the fling ends.
    double t = s->flingDuration > 0 ? (double)(now - s->flingStartTime) / 1e9 / s->flingDuration : 1.0;
    double f = t < 1 ? 1 - pow(1 - t, (double)s->flingExponent) : 1;
    float raw = s->flingStartOffset + (float)f * s->flingDistance;
    float v = clampf(raw, 0, maxScroll);
    s->offset = v;
    // Hitting an edge ends the fling early and triggers the glow there.
    if (v != raw) {
        setPull(s, raw, maxScroll, now);
        stopFling(s);
        return;
    }
    if (t >= 1) stopFling(s);
    else contextRequestRedraw(ctx);
}

void touchInput(UiContext* ctx, ScrollState* s, ControlId id, const float in[4], float maxScroll, int64_t now) {
    // Once a long press has fired, the touch is dropped and can't become a drag until a new press.
    if (ctx->longPressFired) {
        clearTouch(s);
        return;
    }
    if ((ctx->pressed & 1u) && inside(in[0], in[1], in[2], in[3], ctx->pointerX, ctx->pointerY)) {
        s->touchDown = 1;
        s->touchDragging = 0;
        s->touchAxis = 0;
        s->touchStartOffset = s->offset;
        stopFling(s);
        // The samples restart with each press, so movement from an earlier touch can't enter this
        // one's velocity.
        s->sampleCount = 0;
        s->sampleHead = 0;
    }
    bool released = (ctx->released & 1u) != 0;
    bool tracked = ctx->pointerDown != 0;
    // The release frame is let in as well, because the fling is started there.
    if (s->touchDown && (tracked || released)) {
        float dx = ctx->pointerX - (float)ctx->pressX, dy = ctx->pointerY - (float)ctx->pressY;
        float slop = ctx->globals ? ctx->globals->touch_slop : 8;
        if (!s->touchDragging && s->touchAxis == 0 && (fabsf(dx) > slop || fabsf(dy) > slop)) {
            // The first move past the slop fixes the axis for the whole touch, and a tie counts as
            // vertical. Axis 2 never scrolls, even if the finger later turns vertical.
            s->touchAxis = fabsf(dy) >= fabsf(dx) ? 1 : 2;
            if (s->touchAxis == 1) {
                s->touchDragging = 1;
                // Overwrites any control that held the press, so the drag belongs to this area
                // from here on.
                ctx->activeId = id;
            }
        }
        if (s->touchDragging) {
            ctx->hoveredId = id;
            // The offset is measured from the press, not from the last frame: starting at 100, a
            // finger 30 px higher gives 130.
            float raw = s->touchStartOffset - dy;
            float v = clampf(raw, 0, maxScroll);
            if (v != raw) setPull(s, raw, maxScroll, now);
            s->offset = v;
        }
        // Must come before flingStart, which reads the velocity from these samples.
        scrollSamplePush(s, s->offset);
        if (released && s->touchDragging) {
            flingStart(s, now);
            if (ctx->activeId == id) ctx->activeId = 0;
        }
    }
    if (!tracked) clearTouch(s);
}

// Keys go to the area recorded as the last scroll target, or, if there is none, to one with
// keyboardDefault set. Focus, capture, touch, Control and Alt all turn this off.
void keyboardInput(UiContext* ctx, ScrollState* s, ControlId id, float viewH, float maxScroll) {
    if (ctx->pointerKind == 3 || focusAny(ctx) || ctx->captureId) return;
    if (ctx->modifiers & (PLATFORM_MOD_CONTROL | PLATFORM_MOD_ALT)) return;
    bool target = ctx->scrollTargetLast ? ctx->scrollTargetLast == id : s->keyboardDefault != 0;
    if (!target) return;
    float step = ctx->globals ? ctx->globals->scroll_step : 120;
    float v = s->offset;
    bool any = false;
    struct {
        uint32_t key;
        int kind;  // 0 add, 1 set
        float amount;
    } keys[] = {{KEY_PAGE_DOWN, 0, 0.875f * viewH}, {KEY_PAGE_UP, 0, -0.875f * viewH},
                {KEY_DOWN, 0, step / 3},           {KEY_UP, 0, -step / 3},
                {KEY_HOME, 1, 0},                  {KEY_END, 1, maxScroll}};
    // Keys apply in table order, so Home or End overrides any step pressed in the same frame. A
    // page step on a 400 px view is 350 px, leaving 50 px of context.
    for (const auto& k : keys) {
        if (!contextKeyPressed(ctx, k.key)) continue;
        contextKeyConsume(ctx, k.key);
        v = k.kind ? k.amount : v + k.amount;
        any = true;
    }
    if (!any) return;
    v = clampf(v, 0, maxScroll);
    if (v != s->offset) {
        s->offset = v;
        stopFling(s);
        contextRequestRedraw(ctx);
    }
}

}  // namespace

// Estimates the offset's speed in px/s at the newest sample. Returns 0 with fewer than two usable
// samples or when the newest is over 40 ms old, as when the finger rested before lifting.
float scrollAreaFlingVelocity(const ScrollState* s, int64_t now) {
    if (!s || s->sampleCount < 2) return 0;
    int32_t count = s->sampleCount > SCROLL_SAMPLES ? SCROLL_SAMPLES : s->sampleCount;
    // sampleHead is the next slot to write, so the newest sample sits one before it; adding
    // SCROLL_SAMPLES keeps the index from going negative.
    int32_t newest = (s->sampleHead + SCROLL_SAMPLES - 1) % SCROLL_SAMPLES;
    int64_t t0 = s->sampleTimes[newest];
    if (now - t0 > SAMPLE_STALE_NS) return 0;
    double ts[SCROLL_SAMPLES], vs[SCROLL_SAMPLES];
    int32_t n = 0;
    int64_t prev = t0;
    for (int32_t i = 0; i < count; i++) {
        int32_t k = (newest - i + SCROLL_SAMPLES) % SCROLL_SAMPLES;
        int64_t t = s->sampleTimes[k];
        // Walks back in time and stops at the first sample over 100 ms old or behind a gap of more
        // than 40 ms, so only the last continuous movement counts.
        if (t0 - t > SAMPLE_WINDOW_NS || prev - t > SAMPLE_STALE_NS) break;
        // Times are relative to the newest sample, so they are 0 or negative and the fit's b is
        // the speed at that newest moment.
        ts[n] = (double)(t - t0) / 1e9;
        vs[n] = s->sampleValues[k];
        n++;
        prev = t;
    }
    double v = 0;
    if (n < 2) return 0;
    double slope = ts[n - 1] != ts[0] ? (vs[0] - vs[n - 1]) / (ts[0] - ts[n - 1]) : 0;
    if (n == 2) {
        v = slope;
    } else {
        // Least squares of offset(t) = a + b t + c t^2; the velocity is b.
        double S[5] = {0, 0, 0, 0, 0}, R[3] = {0, 0, 0};
        for (int32_t i = 0; i < n; i++) {
            double p = 1;
            for (int e = 0; e < 5; e++) {
                S[e] += p;
                if (e < 3) R[e] += p * vs[i];
                p *= ts[i];
            }
        }
        double m[3][3] = {{S[0], S[1], S[2]}, {S[1], S[2], S[3]}, {S[2], S[3], S[4]}};
        auto det3 = [](double a[3][3]) {
            return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                   a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
        };
        double d = det3(m);
        // A nearly singular system, for instance from repeated timestamps, falls back to the slope
        // between the oldest and newest sample.
        if (fabs(d) < 1e-18) {
            v = slope;
        } else {
            double mb[3][3];
            memcpy(mb, m, sizeof mb);
            // Cramer's rule: replacing the middle column with R and dividing the determinants
            // yields b alone.
            for (int r = 0; r < 3; r++) mb[r][1] = R[r];
            v = det3(mb) / d;
        }
    }
    if (!std::isfinite(v)) return 0;
    return clampf((float)v, -FLING_MAX, FLING_MAX);
}

// Returns the distance for this step at the old speed, then decays the speed. With velocity 100
// and dt 0.1 it returns 10 and leaves about 75.6.
float scrollDecay(float* velocity, float dt) {
    if (!velocity) return 0;
    float moved = *velocity * dt;
    *velocity *= expf(-2.8f * dt);
    return moved;
}

ScrollArea* beginScrollArea(ScrollArea* area, UiContext* ctx, const char* name, ScrollState* state, float width,
                            float height) {
    return beginScrollAreaEx(area, ctx, name, state, 1, width, height, 0, 0);
}

// paddingInset points to two floats, the content padding and then the scrollbar inset; null means
// 0 for both.
ScrollArea* beginScrollAreaPadded(ScrollArea* area, UiContext* ctx, const char* name, ScrollState* state,
                                  const float* paddingInset, float width, float height) {
    float pad = paddingInset ? paddingInset[0] : 0, inset = paddingInset ? paddingInset[1] : 0;
    return beginScrollAreaEx(area, ctx, name, state, 0, width, height, pad, inset);
}

ScrollArea* beginScrollAreaEx(ScrollArea* a, UiContext* ctx, const char* name, ScrollState* s, int32_t reserveBar,
                              float w, float h, float padding, float barInset) {
    if (!a) return a;
    memset(a, 0, sizeof *a);
    // Nothing has been pushed yet at this point, and endScrollArea returns early on the same
    // nulls, so the pair stays balanced.
    if (!ctx || !s) return a;
    a->id = contextHashId(ctx, name);
    contextPushId(ctx, a->id);
    const LayoutFrame& L = ctx->layout;
    float x = L.cursorX, y = L.cursorY;
    a->savedCursorX = x;
    a->savedCursorY = y;
    a->savedX0 = L.x0;
    a->savedY0 = L.y0;
    a->savedX1 = L.x1;
    a->savedY1 = L.y1;
    a->savedRow = L.row;
    a->enclosingAreaId = ctx->scrollAreaId;
    ctx->scrollAreaId = a->id;

    const ThemeGlobals* G = ctx->globals;
    float barW = G ? G->scrollbar_width : 10;
    float pad = reserveBar ? 0 : padding, inset = reserveBar ? 0 : barInset;
    a->viewX = x + pad;
    a->viewY = y;
    a->viewH = maxf(1, h);
    // The bar's width is taken off only if the stored content height overflows, so the view
    // narrows one frame after the content outgrows it.
    if (reserveBar) a->viewW = s->contentHeight > h ? maxf(1, w - barW) : maxf(1, w);
    else a->viewW = maxf(1, w - 2 * pad);
    a->barY = y + inset;
    a->barH = maxf(1, h - 2 * inset);
    a->barRectW = x + w - inset - a->viewX;
    a->outerH = h;
    a->areaPadding = pad;
    float in[4] = {a->viewX, y, a->viewW, a->viewH};
    // Without a reserved bar, clipping and hit testing cover the full width, including the side
    // padding.
    if (!reserveBar) {
        in[0] = x;
        in[2] = w;
    }

    float maxScroll = s->contentHeight - a->viewH;
    bool overflow = s->contentHeight > a->viewH;
    // Content that fits has nothing to scroll, so leftover drag, fling and offset are cleared.
    if (!overflow) {
        clearTouch(s);
        stopFling(s);
        s->offset = 0;
    } else if (!ctx->measuring) {
        int64_t now = (int64_t)clockNowNs();
        bool touch = ctx->pointerKind == 3;
        bool blocked = controlInputBlocked(ctx, a->id) != 0;
        // Gates only the wheel. Touch checks just blocked, so a drag that begins on a child
        // control can still take over.
        bool allowed = !blocked && !(ctx->activeId != 0 && ctx->activeId != a->id);
        if (!touch) {
            ScrollBarGeometry g;
            scrollbarGeometry(ctx, 0, x, y + inset, w - inset, maxf(1, h - 2 * inset), s->contentHeight, a->viewH,
                              s->offset, &g);
            contextDebugLabel(ctx, name);
            scrollbarPointerInput(ctx, a->id, &g, a->viewH, &s->offset, &s->barDragging, &s->barGrab);
        }
        bool pointerIn = inside(in[0], in[1], in[2], in[3], ctx->pointerX, ctx->pointerY);
        if ((s->barDragging && ctx->activeId == a->id) || (allowed && pointerIn)) {
            float step = G ? G->scroll_step : 120;
            float factor = s->wheelFactor > 0 ? s->wheelFactor : 1;
            s->offset -= ctx->wheelY * step * factor;
            // Zeroed so that an area begun later in the frame doesn't scroll by the same wheel
            // movement.
            ctx->wheelY = 0;
            if (pointerIn && !touch) ctx->scrollTarget = a->id;
        }
        if (touch && !blocked) touchInput(ctx, s, a->id, in, maxScroll, now);
        // Runs after touch input, so a new press has already stopped the old fling, and a release
        // takes its first step in this frame.
        if (s->flinging) flingStep(ctx, s, maxScroll, now);
        if (!blocked) keyboardInput(ctx, s, a->id, a->viewH, maxScroll);
    }
    // The wheel changes the offset without a limit, and the content may have shrunk since the last
    // frame, so the range is enforced here.
    s->offset = clampf(s->offset, 0, maxScroll > 0 ? maxScroll : 0);

    if (ctx->renderer) rendererClipPush(ctx->renderer, in[0], in[1], in[2], in[3]);
    LayoutFrame& F = ctx->layout;
    F.row = 0;
    F.cursorX = a->viewX;
    // Scrolling is done by starting the content higher by the offset.
    F.cursorY = y + pad - s->offset;
    F.x0 = a->viewX;
    F.y0 = y;
    F.x1 = F.cursorX;
    F.y1 = F.cursorY;
    layoutPush(ctx);
    containerSetWidth(ctx, maxf(0, a->viewW));
    return a;
}

void endScrollArea(UiContext* ctx, ScrollState* s, ScrollArea* a) {
    if (!ctx || !s || !a) return;
    // C refers to the live layout, so the extents must be read before layoutPop.
    const LayoutFrame& C = ctx->layout;
    float contentW = C.x1 - C.x0, contentH = C.y1 - C.y0;
    layoutPop(ctx);
    if (ctx->renderer) rendererClipPop(ctx->renderer);

    if (!s->overflowWarned && contentW > a->viewW + 0.5f) {
        s->overflowWarned = 1;
        LOGF(LOG_WARN, "endScrollArea: content %.1f px wide exceeds the area's %.1f px; the overflow is clipped",
             (double)contentW, (double)a->viewW);
    }
    if (!ctx->measuring) s->contentHeight = contentH + a->areaPadding;
    float maxScroll = s->contentHeight - a->viewH;

    const ThemeGlobals* G = ctx->globals;
    // Scrolls just far enough to bring the requested rectangle inside the padding. With a view
    // from 0 to 400, padding 8 and a bottom at 450, the offset grows by 58. This frame's content
    // is already placed, so the move shows in the next one.
    if (!ctx->measuring && ctx->revealFrames > 0 && ctx->revealOwner == a->id) {
        float pad = G ? G->padding[1] : 8;
        float top = ctx->revealRect[1], bottom = ctx->revealRect[1] + ctx->revealRect[3];
        if (bottom > a->viewY + a->viewH - pad) s->offset += bottom - (a->viewY + a->viewH - pad);
        else if (top < a->viewY + pad) s->offset -= (a->viewY + pad) - top;
    }
    s->offset = clampf(s->offset, 0, maxf(0, maxScroll));

    if (s->pullDirection != 0) {
        int64_t elapsed = (int64_t)clockNowNs() - s->pullTime;
        if (!ctx->measuring && s->pullTime != 0 && ctx->pointerKind == 3 && elapsed < GLOW_NS) {
            // The fade depends on time, so it needs new frames even when no input arrives.
            contextRequestRedraw(ctx);
            float t = (float)elapsed / (float)GLOW_NS;
            if (a->viewW > 0 && ctx->renderer) {
                float c[4];
                controlColor(ctx, "textbox.cursor", c);
                for (int i = 0; i < GLOW_BANDS; i++) {
                    // Fades with time and with distance from the edge: at half time the outermost
                    // band has alpha 0.175, and the eight bands span 32 px.
                    c[3] = 0.35f * (1 - t) * (1 - (float)i / GLOW_BANDS);
                    float by = s->pullDirection > 0 ? a->viewY + a->viewH - 4.0f * (float)(i + 1) : a->viewY + 4.0f * i;
                    rendererFillRect(ctx->renderer, c, a->viewX, by, a->viewW, 4);
                }
            }
        } else {
            s->pullDirection = 0;
        }
    }

    ScrollBarState bar = {s->offset, s->barDragging, s->barGrab};
    // Drawn after the clip is popped and the offset is final, so the bar lies over the content.
    scrollbarDraw(ctx, &bar, 0, a->viewX, a->barY, a->barRectW, a->barH, s->contentHeight, a->viewH);

    LayoutFrame& F = ctx->layout;
    F.cursorX = a->savedCursorX;
    F.cursorY = a->savedCursorY;
    F.x0 = a->savedX0;
    F.y0 = a->savedY0;
    F.x1 = a->savedX1;
    F.y1 = a->savedY1;
    F.row = a->savedRow;
    ctx->scrollAreaId = a->enclosingAreaId;
    // The caller's layout moves on by the outer height, however tall the content was.
    layoutAdvance(ctx, a->barRectW, a->outerH, 0);
    contextPopId(ctx);

    // Claims hover only if nothing inside did, and includes the scrollbar strip.
    if (!ctx->measuring && ctx->hoveredId == 0 &&
        inside(a->viewX, a->viewY, a->barRectW, a->viewH, ctx->pointerX, ctx->pointerY))
        ctx->hoveredId = a->id;
}
