// Tooltips, deferred draws, the popup window, drops and the clipboard.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/boottrace.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Shared by all contexts and kept non-null, since contextSetTooltipDraw replaces null with the
// default; tooltipSet can queue it unchecked.
DeferredDrawFn g_tooltipDraw = tooltipDrawDefault;

// Divisor that turns window pixels into view units. Scales below 0.01 count as 1, which keeps the
// division away from zero.
float dropScale(UiContext* ctx) { return ctx->uiScale >= 0.01f ? ctx->uiScale : 1.0f; }

// Releases the surface exactly once, through the context when there is one and directly otherwise.
// Both pointers are then nulled, so a repeated call does nothing.
void destroyPopupSurface(PopupWindow* p) {
    if (p->popupContext) {
        contextFree(p->popupContext);  // it owns the surface
    } else if (p->surface) {
        windowDestroy(p->surface);
    }
    p->popupContext = nullptr;
    p->surface = nullptr;
}

}  // namespace

// ---- tooltips ----
void contextSetTooltipDraw(DeferredDrawFn fn) { g_tooltipDraw = fn ? fn : tooltipDrawDefault; }

void tooltipDrawDefault(UiContext* ctx, void*) {
    if (!ctx || !ctx->font || !ctx->tooltipText[0]) return;
    float pad = ctx->globals ? ctx->globals->padding[0] : 8.0f;
    float tw = textWidthStr(ctx->font, ctx->tooltipText) + 2 * pad;
    float th = fontLineHeight(ctx->font) + pad;
    float x = ctx->pointerX + 12, y = ctx->pointerY + 18;
    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    // Past the right edge the box slides left, but past the bottom it flips above the pointer so
    // that the pointer does not cover it. With pointerY 590, a view height of 600 and a box height
    // of 24, y goes from 608 to 562. The clamps to 0 come last, so a box larger than the view
    // still shows its top left corner.
    if (x + tw > vw) x = vw - tw;
    if (y + th > vh) y = ctx->pointerY - th - 4;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
    float bg[4], fg[4];
    contextPaletteColor(ctx, "tooltip.bg", bg);
    contextPaletteColor(ctx, "tooltip.text", fg);
    rendererFillRoundRect(ctx->renderer, bg, x, y, tw, th, 4);
    textDrawStr(ctx->renderer, ctx->font, ctx->tooltipText, fg, x + pad, y + pad / 2);
}

void tooltipSet(UiContext* ctx, const char* text) {
    if (!ctx || !text || !text[0] || ctx->measuring) return;
    if (ctx->hoveredId == 0 || ctx->pointerKind == 3) return;
    // A held primary bit restarts the delay, so the tooltip stays away during a press and for a
    // full delay after it.
    if (ctx->buttons & 1u) {
        ctx->tooltipTime = 0;
        return;
    }
    // Moving to another widget starts the delay afresh; staying on the same one lets tooltipTime
    // add up from frame to frame.
    if (ctx->hoveredId != ctx->tooltipId) {
        ctx->tooltipId = ctx->hoveredId;
        ctx->tooltipTime = 0;
    }
    ctx->tooltipKept = 1;
    // The text is copied into the context because the draw runs later, from contextRunDeferred,
    // when the caller's string may be gone. Text longer than the buffer is cut.
    snprintf(ctx->tooltipText, sizeof ctx->tooltipText, "%s", text);
    float delay = ctx->globals ? ctx->globals->tooltip_delay : 0.5f;
    // Written as a negated comparison so that a NaN from the theme also ends up at the minimum.
    if (!(delay > 0.05f)) delay = 0.05f;
    if (ctx->tooltipTime >= delay) {
        addDeferredDraw(ctx, 3, g_tooltipDraw, nullptr);
    } else {
        // Frames keep coming until the delay has passed; a shown tooltip
        // stays on screen without them.
        ctx->tooltipTime += ctx->dt;
        ctx->redraw = 1;
    }
}

// ---- deferred draws ----
void addDeferredDraw(UiContext* ctx, int32_t layer, DeferredDrawFn callback, void* data) {
    // A measuring pass queues nothing.
    if (!ctx || !callback || ctx->measuring) return;
    if (ctx->deferredCount >= ctx->deferredCapacity) {
        int32_t cap = ctx->deferredCapacity ? ctx->deferredCapacity * 2 : DEFERRED_FIRST;
        // The result goes to a separate pointer first: when realloc fails the old list is still
        // valid and stays in use, and only this draw is lost.
        void* grown = realloc(ctx->deferred, (size_t)cap * sizeof(DeferredDraw));
        if (!grown) {
            LOGF(LOG_ERROR, "deferred draw: cannot grow the list to %d entries", cap);
            return;
        }
        ctx->deferred = (DeferredDraw*)grown;
        ctx->deferredCapacity = cap;
    }
    DeferredDraw* d = &ctx->deferred[ctx->deferredCount++];
    d->callback = callback;
    // Only the pointer is kept, so data must stay valid until contextRunDeferred has called the
    // callback.
    d->data = data;
    d->layer = layer;
}

// Runs the queue in the order it was filled, including draws added by the callbacks themselves.
// The limit of 4096 ends the loop if a callback keeps queueing itself; entries beyond it are
// discarded when the count is reset.
void contextRunDeferred(UiContext* ctx) {
    if (!ctx) return;
    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    // A draw may add further draws (and move the list): index, not pointer.
    for (int32_t i = 0; i < ctx->deferredCount && i < 4096; i++) {
        DeferredDraw d = ctx->deferred[i];
        // A layer outside 0 to 3 is drawn in layer 0, so 7 becomes 0.
        uint32_t layer = d.layer >= 0 && d.layer <= 3 ? (uint32_t)d.layer : 0;
        drawLayerBegin(ctx->renderer, layer, 0, 0, vw, vh);
        d.callback(ctx, d.data);
        drawLayerEnd(ctx->renderer);
    }
    // Only the count is reset; the allocation is kept for the next frame.
    ctx->deferredCount = 0;
}

// ---- popup window ----
PopupWindow* popupWindowGet(UiContext* ctx) {
    if (!ctx) return nullptr;
    if (!ctx->popupWindow) {
        // Created on first use, with calloc so that it starts hidden and without a surface. After
        // a failed allocation the field stays null and the next call tries again.
        ctx->popupWindow = (PopupWindow*)calloc(1, sizeof(PopupWindow));
        if (ctx->popupWindow) ctx->popupWindow->parent = ctx;
    }
    return ctx->popupWindow;
}

// data serves both as the callback's argument and as the owner token that popupWindowOwnedBy
// compares. popupWindowPlace clears the owner when it rebuilds the surface, so call this after it.
void popupWindowSetDraw(PopupWindow* popup, PopupDrawFn callback, void* data) {
    if (!popup) return;
    popup->drawCallback = callback;
    popup->drawData = data;
    popup->owner = data;
}

// Compares identity only; a popup without an owner matches a null owner.
int32_t popupWindowOwnedBy(PopupWindow* popup, const void* owner) { return popup && popup->owner == owner; }

// Rebuilds the popup's surface and context for a new anchor or size. Calling it each frame with
// the same values is cheap, because a shown popup with identical geometry returns early; the
// comparison is exact, so even a tiny change rebuilds.
void popupWindowPlace(PopupWindow* p, float ax, float ay, float aw, float ah, float w, float h) {
    if (!p || !p->parent || !p->parent->window) return;
    if (p->shown && p->anchor[0] == ax && p->anchor[1] == ay && p->anchor[2] == aw && p->anchor[3] == ah &&
        p->size[0] == w && p->size[1] == h)
        return;
    destroyPopupSurface(p);
    // Cleared before the new surface is attempted. If creation fails below, shown stays 0 and the
    // next call with the same geometry tries again instead of returning early.
    p->shown = 0;
    p->owner = nullptr;
    int pw = (int)lrintf(w), ph = (int)lrintf(h);
    PlatformWindow* surface = windowCreatePopup(p->parent->window, pw, ph);
    if (!surface) return;
    int sw = 0, sh = 0;
    windowFramebufferSize(surface, &sw, &sh);
    UiContext* pc = contextInitWindow(surface, sw, sh, p->parent->themePath[0] ? p->parent->themePath : nullptr);
    if (!pc) {
        // No context took ownership of the surface, so it has to be destroyed here.
        windowDestroy(surface);
        return;
    }
    float c[4];
    contextPaletteColor(p->parent, "combo.dropdown", c);
    pc->clearColor[0] = c[0];
    pc->clearColor[1] = c[1];
    pc->clearColor[2] = c[2];
    // The dropdown colour's own alpha is ignored; the popup clears to an opaque background.
    pc->clearColor[3] = 1;
    // The popup's fields are filled only now that both the surface and the context exist, so a
    // shown popup has both.
    p->surface = surface;
    p->popupContext = pc;
    p->shown = 1;
    p->anchor[0] = ax;
    p->anchor[1] = ay;
    p->anchor[2] = aw;
    p->anchor[3] = ah;
    p->size[0] = w;
    p->size[1] = h;
    windowPopupPlace(surface, pw, ph, ax, ay, aw, ah);
}

void popupWindowClose(PopupWindow* p) {
    if (!p) return;
    destroyPopupSurface(p);
    p->owner = nullptr;
    p->shown = 0;
    memset(p->anchor, 0, sizeof p->anchor);
    memset(p->size, 0, sizeof p->size);
}

int32_t popupWindowVisible(PopupWindow* p) {
    return p && p->shown && p->surface && !windowPopupDismissed(p->surface);
}

// A popup with no surface counts as dismissed. Unlike popupWindowVisible, this does not look at
// shown.
int32_t popupWindowDismissed(PopupWindow* p) { return !p || !p->surface || windowPopupDismissed(p->surface); }

// The outputs are written only on success, and the casts drop the fraction: 10.9 becomes 10.
int32_t popupWindowConfigured(PopupWindow* p, int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    if (!p || !p->surface || !p->surface->popupConfigured) return 0;
    float fx = 0, fy = 0, fw = 0, fh = 0;
    if (!windowPopupGeometry(p->surface, &fx, &fy, &fw, &fh)) return 0;
    if (x) *x = (int32_t)fx;
    if (y) *y = (int32_t)fy;
    if (w) *w = (int32_t)fw;
    if (h) *h = (int32_t)fh;
    return 1;
}

void popupWindowRunFrame(PopupWindow* p) {
    if (!p || !p->shown || !p->popupContext) return;
    if (p->surface && !windowPopupDismissed(p->surface)) {
        UiContext* pc = p->popupContext;
        pc->redraw = 1;
        // When contextBegin refuses the frame, both the callback and contextFrameEnd are skipped.
        if (contextBegin(pc)) {
            if (p->drawCallback) p->drawCallback(pc, p->drawData);
            contextFrameEnd(pc);
        }
        return;
    }
    // Reached once the platform has dismissed the popup. The owner is kept here, unlike in
    // popupWindowClose, so popupWindowOwnedBy still recognises it afterwards.
    destroyPopupSurface(p);
    p->shown = 0;
    memset(p->anchor, 0, sizeof p->anchor);
    memset(p->size, 0, sizeof p->size);
}

int32_t popupWindowPending(PopupWindow* p) {
    if (!p || !p->shown || !p->popupContext) return 0;
    // A dismissed popup counts as pending so that one more frame runs, in which
    // popupWindowRunFrame tears it down.
    if (!p->surface || windowPopupDismissed(p->surface)) return 1;
    const UiContext* pc = p->popupContext;
    // Every frame of the parent runs one of the popup's with a redraw, so
    // only what the popup asked for during its last frame counts here: a
    // redraw, or a wake time that has come.
    if (p->surface->eventWrite > p->surface->eventRead || pc->heldCount > 0 || pc->redraw) return 1;
    if (pc->wakeNs != 0 && pc->wakeNs <= clockNowNs()) return 1;
    // A popup may have a popup of its own; the chain ends at a null or hidden one.
    return popupWindowPending(pc->popupWindow);
}

// Leaves the parent's popupWindow field alone, so the caller has to clear it if the parent lives
// on.
void popupWindowFree(PopupWindow* p) {
    if (!p) return;
    destroyPopupSurface(p);
    free(p);
}

// ---- drops and clipboard ----
int32_t contextDropPop(UiContext* ctx, char* buffer, int32_t capacity, int32_t* x, int32_t* y) {
    if (!ctx || !ctx->window) return 0;
    int px = 0, py = 0;
    if (!windowPopDroppedFile(ctx->window, buffer, capacity, &px, &py)) return 0;
    float s = dropScale(ctx);
    // Pixels to view units: 300 at a scale of 1.5 becomes 200.
    if (x) *x = (int32_t)((float)px / s);
    if (y) *y = (int32_t)((float)py / s);
    return 1;
}

// Takes one dropped image (kind 0) or HTML fragment from the window's queue. The bytes pass to the
// caller through data; a caller that gives no data pointer still consumes the drop, and the bytes
// are then freed here.
static int32_t dataDropPop(UiContext* ctx, int kind, void** data, int32_t* size, int32_t* x, int32_t* y) {
    if (!ctx || !ctx->window) return 0;
    uint8_t* bytes = nullptr;
    int length = 0, px = 0, py = 0;
    int ok = kind == 0 ? windowPopDroppedImage(ctx->window, &bytes, &length, &px, &py)
                       : windowPopDroppedHtml(ctx->window, &bytes, &length, &px, &py);
    if (!ok) return 0;
    float s = dropScale(ctx);
    if (data) *data = bytes;
    else platformFree(bytes);
    if (size) *size = length;
    if (x) *x = (int32_t)((float)px / s);
    if (y) *y = (int32_t)((float)py / s);
    return 1;
}

int32_t contextImageDropPop(UiContext* ctx, void** data, int32_t* size, int32_t* x, int32_t* y) {
    return dataDropPop(ctx, 0, data, size, x, y);
}
int32_t contextHtmlDropPop(UiContext* ctx, void** data, int32_t* size, int32_t* x, int32_t* y) {
    return dataDropPop(ctx, 1, data, size, x, y);
}

int32_t contextDragOver(UiContext* ctx, int32_t* x, int32_t* y, int32_t* kind) {
    if (!ctx || !ctx->window) return 0;
    int px = 0, py = 0, k = 0;
    if (!windowDropHover(ctx->window, &px, &py, &k) || !(k & (CLIP_FILES | CLIP_IMAGE | CLIP_HTML))) return 0;
    float s = dropScale(ctx);
    if (x) *x = (int32_t)((float)px / s);
    if (y) *y = (int32_t)((float)py / s);
    // One kind is reported even when several are offered. Files win over the rest, then images:
    // files with HTML give 1, an image with HTML gives 2, and HTML alone gives 4.
    if (kind) *kind = (k & CLIP_HTML) && (k & CLIP_FILES) ? 1 : (k & CLIP_FILES ? 1 : (k & CLIP_IMAGE ? 2 : 4));
    return 1;
}

// Returns the offered kinds as a bit mask limited to files, image and HTML. value is nonzero only
// if at least one of these is offered.
int32_t contextDragOffer(UiContext* ctx, uint32_t* value) {
    if (value) *value = 0;
    if (!ctx || !ctx->window) return 0;
    uint32_t action = 0;
    int bits = windowDragOffer(ctx->window, &action) & (CLIP_FILES | CLIP_IMAGE | CLIP_HTML);
    if (bits && value) *value = action;
    return bits;
}

// size is set to 0 first, so the early return for a missing window also reports an empty result.
char* contextClipboardRead(UiContext* ctx, int32_t kind, int32_t* size) {
    if (size) *size = 0;
    if (!ctx || !ctx->window) return nullptr;
    int n = 0;
    uint8_t* p = windowClipboardRead(ctx->window, kind, &n);
    if (size) *size = n;
    return (char*)p;
}
