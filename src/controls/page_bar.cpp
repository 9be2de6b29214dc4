// Page bar: bottom bar or rail, its items and the page slide.
#include "controls/page_bar.h"

#include <cstring>

#include "controls/button.h"
#include "core/boottrace.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Lays out one item per page inside the window's safe area, keeps the selected page in the
// caller's PageBarState and returns the rectangle for that page's content. pageBar chooses a
// bottom bar or a left rail by size class, and builds the items with pageBarItem when icons are
// given or with toggleButtonEx otherwise. A switch is recorded after the items have run, and under
// touch it shifts the returned rectangle for a short time, so the caller has to place the page
// from it again in the next frames.
constexpr int32_t POINTER_TOUCH = 3;

float maxf(float a, float b) { return a > b ? a : b; }

float globalOr(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

void fillBar(UiContext* ctx, float x, float y, float w, float h) {
    // The negated comparisons reject NaN sizes as well as zero and negative ones.
    if (ctx->measuring || !ctx->renderer || !(w > 0) || !(h > 0)) return;
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    if (contextSkinDraw(ctx, "page_bar", &p)) return;
    float c[4];
    controlColor(ctx, "page_bar.bg", c);
    rendererFillRect(ctx->renderer, c, x, y, w, h);
}

}  // namespace

ControlRect barSafeArea(UiContext* ctx, int32_t withBottom) {
    if (!ctx) return ControlRect{0, 0, 0, 0};
    // Insets and window size are in pixels and are divided by the scale to give logical units:
    // 1080 pixels at scale 2, with insets of 30 left and right, give a width of 540 - 15 - 15 =
    // 510.
    float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
    float l = (float)ctx->insets[0] / s, t = (float)ctx->insets[1] / s, r = (float)ctx->insets[2] / s;
    float b = withBottom ? (float)ctx->insets[3] / s : 0;
    ControlRect a;
    a.x = l;
    a.y = t;
    a.w = maxf(0, (float)contextPixelWidth(ctx) / s - l - r);
    a.h = maxf(0, (float)contextPixelHeight(ctx) / s - t - b);
    return a;
}

int32_t pageBarItem(UiContext* ctx, const char* label, uint32_t icon, int32_t selected, float x, float y, float width,
                    float height) {
    if (!ctx) return 0;
    ControlId id = contextHashId(ctx, label);
    if (label && label[0]) contextDebugLabel(ctx, label);
    ControlInteraction in = {};
    int32_t click =
        controlBehavior(ctx, id, ControlRect{x, y, width, height}, 1, selected, CONTROL_CLICK_ON_RELEASE, &in);
    if (ctx->measuring || !ctx->renderer) return click;
    float pw = globalOr(ctx, &ThemeGlobals::page_bar_pill_width, 64);
    float ph = globalOr(ctx, &ThemeGlobals::page_bar_pill_height, 32);
    // The pill is centred across the item: a width of 100 and a pill of 64 put it 18 in from the
    // left.
    float px = x + (width - pw) / 2, py = y + PAGE_BAR_PILL_TOP;
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = px;
    p.y = py;
    p.w = pw;
    p.h = ph;
    p.state = in.state;
    // The order of the tests matters: the skin is offered unselected items too, while the plain
    // pill is drawn just for the selected item when no skin was drawn.
    if (pw > 0 && ph > 0 && !contextSkinDraw(ctx, "page_bar_item", &p) && selected) {
        float c[4];
        controlColor(ctx, "page_bar.indicator", c);
        rendererFillRoundRect(ctx->renderer, c, px, py, pw, ph, ph / 2);
    }
    if (!ctx->font) return click;
    float c[4];
    controlColor(ctx, selected ? "page_bar.active_text" : "page_bar.text", c);
    float is = globalOr(ctx, &ThemeGlobals::page_bar_icon_size, 24);
    if (icon) textDrawCodepoint(ctx->renderer, ctx->font, (int32_t)icon, c, px + pw / 2, py + ph / 2, is);
    if (label && label[0]) {
        float zoom = globalOr(ctx, &ThemeGlobals::page_bar_label_scale, 1);
        if (!(zoom > 0)) zoom = 1;
        float tw = textWidthAt(ctx->font, label, zoom);
        textDrawAt(ctx->renderer, ctx->font, label, c, x + (width - tw) / 2, py + ph + PAGE_BAR_LABEL_GAP, zoom);
    }
    return click;
}

ControlRect pageBarLabels(UiContext* ctx, PageBarState* state, const char* const* labels, int32_t count) {
    return pageBar(ctx, state, labels, nullptr, count);
}

ControlRect pageBar(UiContext* ctx, PageBarState* st, const char* const* labels, const uint32_t* icons,
                    int32_t count) {
    // Runs before the null check because barSafeArea accepts a null context, and bad arguments
    // still return the full safe area.
    ControlRect safe = barSafeArea(ctx, 1);
    if (!ctx || !st || !labels || count < 1) return safe;
    float sx = safe.x, sy = safe.y, sw = safe.w, sh = safe.h;
    // Repairs indices left over from a longer page list: current 4 with count 3 becomes 0, and a
    // bad previous becomes current, which means no slide direction is pending.
    if (st->current < 0 || st->current >= count) st->current = 0;
    if (st->previous < 0 || st->previous >= count) st->previous = st->current;
    float gapX = ctx->globals ? ctx->globals->spacing[0] : 4.0f;
    float top = maxf(contextCursorY(ctx), sy);
    float h = icons ? globalOr(ctx, &ThemeGlobals::page_bar_height, 72)
                    : maxf(globalOr(ctx, &ThemeGlobals::touch_target, 48), PAGE_BAR_MIN_HEIGHT);
    float cx = contextCursorX(ctx), cy = contextCursorY(ctx);
    layoutPush(ctx);
    int32_t activated = -1;
    ControlRect content;
    if (contextSizeClass(ctx) == 0) {
        float barY = sy + sh - h;
        fillBar(ctx, sx, barY, sw, h);
        // The gaps come off before dividing: 400 wide with 4 items and a gap of 4 gives (400 - 12)
        // / 4 = 97.
        float iw = maxf(1, (sw - (float)(count - 1) * gapX) / (float)count);
        contextSetCursorX(ctx, sx);
        contextSetCursorY(ctx, barY);
        // toggleButtonEx is given no position, so it depends on the cursor and the row flag set
        // here; pageBarItem gets its rectangle directly.
        ctx->layout.row = 1;
        for (int32_t i = 0; i < count; i++) {
            const char* label = labels[i] ? labels[i] : "";
            int32_t on = i == st->current;
            int32_t hit = icons ? pageBarItem(ctx, label, icons[i], on, sx + (float)i * (iw + gapX), barY, iw, h)
                                : toggleButtonEx(ctx, label, 0, on, 1, nullptr, iw, h);
            if (hit) activated = i;
        }
        content = ControlRect{sx, top, sw, barY - top};
    } else {
        fillBar(ctx, sx, top, PAGE_BAR_RAIL_WIDTH, sy + sh - top);
        contextSetCursorX(ctx, sx);
        contextSetCursorY(ctx, top);
        ctx->layout.row = 0;
        for (int32_t i = 0; i < count; i++) {
            const char* label = labels[i] ? labels[i] : "";
            int32_t on = i == st->current;
            int32_t hit = icons ? pageBarItem(ctx, label, icons[i], on, sx, top + (float)i * h, PAGE_BAR_RAIL_WIDTH, h)
                                : toggleButtonEx(ctx, label, 0, on, 1, nullptr, PAGE_BAR_RAIL_WIDTH, h);
            if (hit) activated = i;
        }
        content = ControlRect{sx + PAGE_BAR_RAIL_WIDTH + gapX, top, sw - PAGE_BAR_RAIL_WIDTH - gapX, sy + sh - top};
    }
    layoutPop(ctx);
    contextSetCursorX(ctx, cx);
    contextSetCursorY(ctx, cy);
    // Done after the loop, so the items of this frame share one selection and the new one shows in
    // the next frame. Activating the current page does not restart the slide.
    if (activated >= 0 && activated != st->current) {
        st->previous = st->current;
        st->current = activated;
        st->switchTime = (int64_t)clockNowNs();
    }

    float progress = 1;
    if (ctx->pointerKind == POINTER_TOUCH && st->switchTime != 0) {
        float t = (float)((double)((int64_t)clockNowNs() - st->switchTime) / 1e6);
        if (t < PAGE_BAR_SLIDE_MS) {
            // Cubic ease-out: after 100 of 200 ms u is 0.5 and progress 0.875, which leaves a
            // shift of 5 out of 40.
            float u = 1 - t / PAGE_BAR_SLIDE_MS;
            progress = t <= 0 ? 0 : 1 - u * u * u;
            contextRequestRedraw(ctx);
        }
    }
    float shift = (1 - progress) * PAGE_BAR_SLIDE_DISTANCE;
    // A page with a higher index comes in from the right, one with a lower index from the left.
    content.x += st->current < st->previous ? -shift : shift;
    if (content.w < 1) content.w = 1;
    if (content.h < 1) content.h = 1;
    contextSetCursorX(ctx, content.x);
    contextSetCursorY(ctx, content.y);
    return content;
}
