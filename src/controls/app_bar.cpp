// App bar: the bar, its icon buttons and the title; the menu form.
#include "controls/app_bar.h"

#include <cstring>

#include "controls/behavior.h"
#include "controls/button.h"
#include "controls/page_bar.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {


// Draws an app bar for an immediate-mode interface and reports which of its buttons was clicked in
// this pass. Both public forms take the same path: barBegin fixes the bar's rectangle, paints it
// and opens a layout, the buttons go to computed positions and narrow the span left between them,
// the title is drawn into that span, and barEnd closes the layout and moves the cursor below the
// bar. Every barBegin needs its barEnd. The menu form also keeps its open state in the caller's
// MenuDef between passes.
struct Bar {
    float x, y, w, h, s;
};

float maxf(float a, float b) { return a > b ? a : b; }
float padX(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[0] : 8.0f; }

Bar barBegin(UiContext* ctx) {
    ControlRect a = barSafeArea(ctx, 0);
    float target = ctx->globals ? ctx->globals->touch_target : 48.0f;
    Bar b = {a.x, a.y, a.w, maxf(target, APP_BAR_MIN_HEIGHT), 0};
    // Side of the square buttons: the height less an inset above and below, so a bar 48 high with
    // an inset of 4 gives 40.
    b.s = b.h - 2 * APP_BAR_INSET;
    // Only painting is skipped while measuring. The layout push below happens regardless, because
    // barEnd always pops.
    if (!ctx->measuring && ctx->renderer && b.w > 0) {
        SkinDrawParams p;
        memset(&p, 0, sizeof p);
        p.x = b.x;
        p.y = b.y;
        p.w = b.w;
        p.h = b.h;
        // A skin replaces the whole background. Without one, a flat fill is drawn with a border
        // one unit high inside the bottom edge.
        if (!contextSkinDraw(ctx, "app_bar", &p)) {
            float c[4];
            controlColor(ctx, "app_bar.bg", c);
            rendererFillRect(ctx->renderer, c, b.x, b.y, b.w, b.h);
            controlColor(ctx, "app_bar.border", c);
            rendererFillRect(ctx->renderer, c, b.x, b.y + b.h - 1, b.w, 1);
        }
    }
    layoutPush(ctx);
    ctx->layout.row = 1;
    return b;
}

// An icon button in an id scope of its own: its empty label takes the id
// after the scope's seed, so the buttons of one bar never share an id.
int32_t iconButton(UiContext* ctx, uint32_t scope, uint32_t icon, float x, float y, float s) {
    contextPushId(ctx, scope);
    contextHashId(ctx, "app_bar_button");
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    int32_t click = buttonEx(ctx, "", (int32_t)icon, 1, nullptr, s, s);
    contextPopId(ctx);
    return click;
}

void title(UiContext* ctx, const Bar& b, const char* text, float start, float end) {
    // Written as a negated comparison so that a NaN span is rejected too, along with spans of 1 or
    // less.
    if (!text || !text[0] || !(end - start > 1) || ctx->measuring || !ctx->renderer || !ctx->font) return;
    float tw = textWidthStr(ctx->font, text);
    float x = start;
    // Centres on the whole bar, not on the free span: a text 100 wide in a bar 400 wide starts at
    // 150. maxf keeps a long title from starting under the leading button, and the clip below cuts
    // it at the right.
    if (ctx->globals && ctx->globals->app_bar_center_title > 0) x = maxf(start, b.x + (b.w - tw) / 2);
    float c[4];
    controlColor(ctx, "app_bar.text", c);
    rendererClipPush(ctx->renderer, start, b.y, end - start, b.h);
    textDrawStr(ctx->renderer, ctx->font, text, c, x, textCenterY(ctx->font, b.y, b.h));
    rendererClipPop(ctx->renderer);
}

void barEnd(UiContext* ctx, const Bar& b) {
    layoutPop(ctx);
    contextSetCursorX(ctx, b.x);
    contextSetCursorY(ctx, b.y + b.h + (ctx->globals ? ctx->globals->spacing[1] : 4.0f));
}

}  // namespace

// Returns -1 for no click, 0 for the leading button and i + 1 for action i.
int32_t appBar(UiContext* ctx, const void* owner, const char* text, uint32_t leadingIcon, const uint32_t* actions,
               int32_t actionCount) {
    if (!ctx || !owner) return -1;
    if (!actions || actionCount < 0) actionCount = 0;
    Bar b = barBegin(ctx);
    uint32_t base = idFromPointer(owner);
    int32_t result = -1;
    float start = b.x + padX(ctx);
    if (leadingIcon) {
        if (iconButton(ctx, base, leadingIcon, b.x + APP_BAR_INSET, b.y + APP_BAR_INSET, b.s)) result = 0;
        start = b.x + APP_BAR_INSET + b.s + padX(ctx);
    }
    float end = b.x + b.w - padX(ctx);
    for (int32_t i = 0; i < actionCount; i++) {
        // Actions are packed against the right edge in order. With width 400, inset 4, side 40 and
        // two actions, they start at 312 and 356, and the last ends at 396.
        float x = b.x + b.w - APP_BAR_INSET - (float)(actionCount - i) * (b.s + APP_BAR_INSET) + APP_BAR_INSET;
        if (i == 0) end = x - padX(ctx);
        // Starts from i + 1 because 0 would give the leading button's scope. The odd multiplier
        // keeps the scopes of different actions distinct after the cut to 32 bits.
        uint32_t scope = base ^ (uint32_t)((uint64_t)(i + 1) * 2654435761ull);
        if (iconButton(ctx, scope, actions[i], x, b.y + APP_BAR_INSET, b.s)) result = i + 1;
    }
    title(ctx, b, text, start, end);
    barEnd(ctx, b);
    return result;
}

int32_t appBarMenu(UiContext* ctx, MenuDef* menu, const char* text, int32_t showBack, int32_t showMenu) {
    if (!ctx || !menu) return 0;
    // An index of 0 or more counts as an open menu, so a zeroed MenuDef would start with its first
    // menu open. This runs once per MenuDef.
    if (!menu->appBarReady) {
        menu->openMenu = -1;
        menu->chosen = -1;
        menu->appBarReady = 1;
    }
    Bar b = barBegin(ctx);
    uint32_t base = idFromPointer(menu);
    int32_t result = 0;
    float start = b.x + padX(ctx), end = b.x + b.w - padX(ctx);
    if (showBack) {
        if (iconButton(ctx, base, APP_BAR_BACK_ICON, b.x + APP_BAR_INSET, b.y + APP_BAR_INSET, b.s)) result = 1;
        start = b.x + APP_BAR_INSET + b.s + padX(ctx);
    }
    if (showMenu) {
        float x = b.x + b.w - b.s - APP_BAR_INSET, y = b.y + APP_BAR_INSET;
        // The open menu holds the pointer capture, so the button beneath
        // it never sees the second click: a press on it closes the menu
        // here, and the capture is gone before the release.
        bool open = menu->openMenu >= 0;
        float px = ctx->pointerX, py = ctx->pointerY;
        if (open && !ctx->measuring && (ctx->pressed & 1u) && px >= x && px < x + b.s && py >= y && py < y + b.s)
            menuPopupOpen(menu, x, y, b.s, b.s);
        // open was read before the press test, so a click in a pass that began with the menu open
        // cannot open it again.
        if (iconButton(ctx, base ^ 0x9E3779B9u, APP_BAR_MENU_ICON, x, y, b.s) && !open)
            menuPopupOpen(menu, x, y, b.s, b.s);
        // The padding is already taken off: with width 400, padding 8, side 40 and inset 4, end
        // goes from 392 to 348, 8 short of the button at 356.
        end -= b.s + APP_BAR_INSET;
    }
    title(ctx, b, text, start, end);
    barEnd(ctx, b);
    return result;
}
