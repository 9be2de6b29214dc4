// The status toast: the status line shown for a moment over the bottom of
// the page area.
#include "views/toast.h"

#include <cstring>

#include "base/status.h"
#include "controls/behavior.h"
#include "ui/color.h"
#include "core/boottrace.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

constexpr int64_t TOAST_SHOWN_NS = 3000000000ll;  // shown while at most this old
constexpr float TOAST_DEFAULT_PADDING = 8.0f;      // the theme default, for a context without globals

// The launcher's text colour: the theme's "text" variable, else its label
// text colour.
static void toastTextColour(UiContext* ctx, float out[4]) {
    Theme* theme = contextTheme(ctx);
    const ColorRgba* c = themePaletteVarColor(theme, themePaletteVarFind(theme, "text"));
    if (!c) {
        controlColor(ctx, "label.text", out);
        return;
    }
    out[0] = c->r;
    out[1] = c->g;
    out[2] = c->b;
    out[3] = c->a;
}

void statusToastDraw(UiContext* ctx, float x, float y, float w, float h) {
    StatusLine* line = statusLine();
    if (!ctx || !line->text[0]) return;
    // Asked for in both cases, so the toast goes away on time on an idle window.
    contextRequestRedraw(ctx);
    int64_t elapsed = (int64_t)clockNowNs() - line->time;
    if (elapsed > TOAST_SHOWN_NS) {
        line->text[0] = 0;
        return;
    }
    UiFont* font = contextFont(ctx);
    const ThemeGlobals* globals = contextGlobals(ctx);
    float padX = globals ? globals->padding[0] : TOAST_DEFAULT_PADDING;
    float padY = globals ? globals->padding[1] : TOAST_DEFAULT_PADDING;
    float textW = font ? textWidthStr(font, line->text) : 0;
    float boxW = 4 * padX + textW;
    float boxH = 2.4f * padY + fontLineHeight(font);
    float boxX = x + (w - boxW) / 2;
    float boxY = y + h - 3 * padY - boxH;

    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = boxX;
    p.y = boxY;
    p.w = boxW;
    p.h = boxH;
    contextSkinDraw(ctx, "rv_toast", &p);
    Renderer* renderer = contextRenderer(ctx);
    if (!font || !renderer || ctx->measuring) return;
    float colour[4];
    toastTextColour(ctx, colour);
    textDrawStr(renderer, font, line->text, colour, boxX + 2 * padX, textCenterY(font, boxY, boxH));
}
