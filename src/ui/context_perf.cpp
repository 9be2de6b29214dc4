// Form-factor preview, window size classes and the frame phase timers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/text.h"

namespace {

// One process-wide record, all zero until formFactorLoad runs. loaded means the environment has
// been looked at, on means a usable size was found, so a rejected value leaves loaded at 1 and on
// at 0.
struct FormFactor {
    int32_t loaded, on, widthDp, heightDp;
};
FormFactor g_form;

// Writes w and h only after the whole text has passed, so a failed parse leaves both as they were.
// "412x915" gives 412 and 915; "412x" fails because the second strtol consumes nothing, and
// "412x915dp" fails on the trailing text. Each side must lie in 100 to 8000.
bool parseSize(const char* v, int32_t* w, int32_t* h) {
    char* end = nullptr;
    long a = strtol(v, &end, 10);
    if (end == v || *end != 'x') return false;
    const char* second = end + 1;
    long b = strtol(second, &end, 10);
    if (end == second || *end != 0) return false;
    if (a < 100 || a > 8000 || b < 100 || b > 8000) return false;
    *w = (int32_t)a;
    *h = (int32_t)b;
    return true;
}

}  // namespace

void formFactorLoad() {
    if (g_form.loaded) return;
    // Set before the value is examined, so a bad value is logged once and not on each later call.
    g_form.loaded = 1;
    const char* v = getenv("TLV_FORM_FACTOR");
    if (!v || !v[0]) return;
    int32_t w = 0, h = 0;
    if (strcmp(v, "phone") == 0) {
        w = 412;
        h = 915;
    } else if (strcmp(v, "tablet") == 0) {
        w = 800;
        h = 1280;
    } else if (!parseSize(v, &w, &h)) {
        LOGF(LOG_ERROR, "TLV_FORM_FACTOR=%s is not phone, tablet or WIDTHxHEIGHT in dp, preview is off", v);
        return;
    }
    g_form.on = 1;
    g_form.widthDp = w;
    g_form.heightDp = h;
    LOGF(LOG_INFO,
         "form factor preview on: %dx%d dp, touch emulation, simulated system bars and keyboard, Ctrl+Alt+R rotates",
         w, h);
}

// Clearing loaded as well makes the next formFactorLoad read the environment again.
void formFactorReset() { memset(&g_form, 0, sizeof g_form); }

// The sizes are written even when the preview is off, and are then 0; test the return value before
// using them.
int32_t formFactorActive(int32_t* widthDp, int32_t* heightDp) {
    if (widthDp) *widthDp = g_form.widthDp;
    if (heightDp) *heightDp = g_form.heightDp;
    return g_form.on;
}

// Classes are 0 below 600 dp, 1 below 840 and 2 from there on. With a valid previous class the
// limits shift by 8 dp against a change: class 0 holds at 605 and becomes 1 at 608, and class 1
// falls back only below 592. This keeps a window resized around a limit from flickering between
// layouts.
int32_t windowSizeClass(int32_t previous, float widthDp) {
    const float t[2] = {600, 840};
    const float hysteresis = 8;
    if (previous < 0 || previous > 2) return widthDp < t[0] ? 0 : (widthDp < t[1] ? 1 : 2);
    // The loops can cross both limits in one call: from class 0, a width of 900 passes 608 and 848
    // and ends at 2.
    int32_t c = previous;
    while (c < 2 && widthDp >= t[c] + hysteresis) c++;
    while (c > 0 && widthDp < t[c - 1] - hysteresis) c--;
    return c;
}

// Fills out[1] with the top inset, out[3] with the bottom one and out[4] with the keyboard height,
// in pixels; the other entries stay 0. A portrait window at content scale 2 gets 116 and 96.
void contextPreviewInsets(UiContext* ctx, int32_t out[5]) {
    memset(out, 0, sizeof(int32_t) * 5);
    if (!ctx) return;
    bool landscape = ctx->pixelWidth > ctx->pixelHeight;
    float s = ctx->contentScale;
    out[1] = (int32_t)(s * (landscape ? 30.0f : 58.0f));
    out[3] = (int32_t)(s * (landscape ? 24.0f : 48.0f));
    if (ctx->keyboardShown) out[4] = (int32_t)((float)ctx->pixelHeight * (landscape ? 0.45f : 0.33f));
}

void contextPreviewChrome(UiContext* ctx) {
    if (!ctx || !ctx->renderer) return;
    // Insets are in pixels while drawing uses view units, hence the division by the scale; a scale
    // of 0 or less counts as 1.
    float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    float top = (float)ctx->insets[1] / s, bottom = (float)ctx->insets[3] / s;
    const float white[4] = {1, 1, 1, 0.9f};
    if (vw > 0 && top > 0) {
        const float bar[4] = {0, 0, 0, 0.35f};
        rendererFillRect(ctx->renderer, bar, 0, 0, vw, top);
        if (ctx->font) textDrawAt(ctx->renderer, ctx->font, "9:41", white, 16, (top - fontLineHeight(ctx->font)) / 2, 1);
    }
    float kh = contextKeyboardHeight(ctx);
    if (ctx->keyboardShown && kh > 0) {
        const float board[4] = {0.12f, 0.12f, 0.14f, 1};
        rendererFillRect(ctx->renderer, board, 0, vh - kh, vw, kh);
        if (ctx->font) textDrawAt(ctx->renderer, ctx->font, "keyboard (preview)", white, 16, vh - kh + 12, 1);
    }
    const float home[4] = {1, 1, 1, 0.7f};
    // Drawn after the keyboard so it stays visible on top of it. The bar is 4 high and centred in
    // the bottom inset: with an inset of 48 it spans vh - 26 to vh - 22.
    rendererFillRoundRect(ctx->renderer, home, (vw - 108) / 2, vh - bottom / 2 - 2, 108, 4, 2);
}

void perfPhaseBegin(UiContext* ctx, int32_t phase) {
    if (!ctx || phase < 0 || phase >= CONTEXT_PHASES) return;
    ctx->phases[phase].start = (int64_t)clockNowNs();
}

void perfPhaseEnd(UiContext* ctx, int32_t phase) {
    if (!ctx || phase < 0 || phase >= CONTEXT_PHASES) return;
    PhaseTimer& p = ctx->phases[phase];
    int64_t d = (int64_t)clockNowNs() - p.start;
    // A negative difference counts as 0; cast straight to unsigned it would become a huge value
    // and spoil sum and max.
    uint64_t u = d > 0 ? (uint64_t)d : 0;
    p.sum += u;
    p.count++;
    // A min of 0 stands for "no sample yet", so the first sample replaces it.
    if (p.min == 0 || u < p.min) p.min = u;
    if (u > p.max) p.max = u;
}

// Returns 1 when a measurement was closed and its counters cleared, even if nothing was printed
// because out is null or no frame was counted. While resizeSettle is above 0 it returns 0 and
// leaves the timers running.
int32_t perfReport(UiContext* ctx, FILE* out) {
    if (!ctx || !ctx->perfActive || ctx->resizeSettle > 0) return 0;
    if (ctx->perfFrames > 0 && out) {
        double total = 0, mean[CONTEXT_PHASES], mx[CONTEXT_PHASES];
        for (int i = 0; i < CONTEXT_PHASES; i++) {
            const PhaseTimer& p = ctx->phases[i];
            total += (double)p.sum / 1e6;
            // Nanoseconds to milliseconds: a sum of 30,000,000 over 4 samples gives 7.5. A phase
            // that did not run has count 0 and reports 0 instead of dividing by it.
            mean[i] = p.count ? (double)p.sum / p.count / 1e6 : 0;
            mx[i] = (double)p.max / 1e6;
        }
        Renderer* r = ctx->renderer;
        fprintf(out,
                "[PERF] resize %.0fms %df  drain %.1f/%.1f  btn %.1f/%.1f  live %.1f/%.1f  fbo %.1f/%.1f (%dr)  "
                "lay %.1f/%.1f  ren %.1f/%.1f  flsh %.1f/%.1f  blt %.1f/%.1f  swp %.1f/%.1f  q %d  d %d\n",
                total, ctx->perfFrames, mean[0], mx[0], mean[1], mx[1], mean[2], mx[2], mean[3], mx[3],
                r ? r->targetReallocations : 0, mean[4], mx[4], mean[5], mx[5], mean[6], mx[6], mean[7], mx[7],
                mean[8], mx[8], r ? r->primitives : 0, r ? r->drawCalls : 0);
    }
    // This clears the start times too, so a phase has to begin again before its next perfPhaseEnd.
    memset(ctx->phases, 0, sizeof ctx->phases);
    ctx->perfActive = 0;
    ctx->perfFrames = 0;
    if (ctx->renderer) ctx->renderer->targetReallocations = 0;
    return 1;
}
