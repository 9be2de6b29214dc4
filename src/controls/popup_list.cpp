// Popup list kit: placement, scrolling and drawing shared by the context
// menu, the combo box list and the drop-down menus.
#include "controls/popup_list.h"

#include <cmath>
#include <cstring>

#include "core/boottrace.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Reads any float field of the theme through a member pointer. The fallback is used only without a
// context or theme; a theme value of 0 is returned as it is.
float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx && ctx->globals ? ctx->globals->*m : fallback;
}

float maxf(float a, float b) { return a > b ? a : b; }
float minf(float a, float b) { return a < b ? a : b; }

bool skinOver(UiContext* ctx, const char* name, float x, float y, float w, float h, uint8_t state) {
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.state = state;
    return contextSkinDraw(ctx, name, &p);
}

// A null font or a factor of 0 or less gives 1, so callers can multiply without a test.
float fontFactor(const UiFont* f) { return f && f->factor > 0 ? f->factor : 1.0f; }

// Measures the text first so that it ends at right. Empty text, a missing colour or a missing font
// draws nothing; ctx itself must not be null.
void drawRight(UiContext* ctx, const char* text, const float* colour, float right, float y) {
    if (!text || !text[0] || !colour || !ctx->font) return;
    float w = textWidthStr(ctx->font, text);
    textDrawStr(ctx->renderer, ctx->font, text, colour, right - w, y);
}

// The check mark glyph from the atlas, its larger side 0.7 of the box.
// Without an icon font holding it, two strokes of the same extent.
void drawCheckGlyph(UiContext* ctx, const float* colour, float bx, float by, float b) {
    UiFont* font = ctx->font;
    if (!font) return;
    FontView v;
    fontViewBase(font, &v);
    const GlyphSlot* g = fontGlyph(font, &v, POPUP_CHECK_GLYPH);
    // Glyphs half a pixel or less in either direction also take the stroke path, which keeps the
    // division by side below away from zero.
    if (!g || !v.texture || g->width <= 0.5f || g->height <= 0.5f) {
        float x0 = bx + 0.15f * b, y0 = by + 0.52f * b, xm = bx + 0.4f * b, ym = by + 0.75f * b;
        float x1 = bx + 0.85f * b, y1 = by + 0.27f * b, stroke = maxf(1.5f, 0.1f * b);
        rendererLine(ctx->renderer, colour, x0, y0, xm, ym, stroke);
        rendererLine(ctx->renderer, colour, xm, ym, x1, y1, stroke);
        return;
    }
    float side = maxf(g->width, g->height);
    // One factor for both sides keeps the glyph's proportions. A 20 x 10 glyph in a box of 16 gets
    // k = 0.56 and is drawn 11.2 x 5.6, centred with 2.4 left and right and 5.2 above and below.
    float k = 0.7f * b / side;
    float w = g->width * k, h = g->height * k;
    float uv[8] = {g->uvLeft, g->uvTop, g->uvRight, g->uvTop, g->uvRight, g->uvBottom, g->uvLeft, g->uvBottom};
    addQuadUv(ctx->renderer, uv, textureSlot(v.texture), bx + (b - w) * 0.5f, by + (b - h) * 0.5f, w, h, colour[0],
              colour[1], colour[2], colour[3]);
}

}  // namespace

// Must run after each change of scroll, contentHeight or viewHeight. With content 500 and view 200
// a scroll of 350 becomes 300; content that fits gives a limit of 0, so the list returns to its
// top.
void popupScrollClamp(PopupFrame* f) {
    if (!f) return;
    float most = maxf(0, f->contentHeight - f->viewHeight);
    if (!(f->scroll > 0)) f->scroll = 0;  // also NaN
    if (f->scroll > most) f->scroll = most;
}

// One wheel step moves three rows, and a positive delta moves towards the top: delta 1 with rows
// of 20 subtracts 60 from scroll before the clamp.
void popupScrollWheel(PopupFrame* f, float delta, float rowHeight) {
    if (!f) return;
    f->scroll += delta * rowHeight * -3.0f;
    popupScrollClamp(f);
}

// Sets position, size and view range for this frame, then applies the wheel. The same frame record
// must be passed again in later frames, because the scroll position and the slide's start time
// live in it. Call it before popupFrameDraw and popupRowVisible, which read its results.
void popupPlace(UiContext* ctx, const PopupRequest* q, PopupFrame* f) {
    if (!ctx || !q || !f) return;
    float scale = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
    bool touch = ctx->pointerKind == 3;
    // Only a drop-down in size class 0 under pointer kind 3 becomes a bottom sheet; a list beside
    // its anchor keeps its place there.
    if (q->mode == 0 && ctx->sizeClassValid && contextSizeClass(ctx) == 0 && touch) {
        const int32_t* in = ctx->insets;
        // The larger of the two insets is taken, not their sum.
        float bottom = (float)(in[3] > in[4] ? in[3] : in[4]);
        float availW = ((float)ctx->pixelWidth - (float)in[0] - (float)in[2]) / scale;
        float availH = ((float)ctx->pixelHeight - (float)in[1] - bottom) / scale;
        // The content's height up to 0.6 of the available height, but at least one row with its
        // padding and never more than is available. With 800 available, content of 1000 gives 480
        // and content of 300 gives 300.
        float s = minf(availH, maxf(q->rowHeight + q->padTop + q->padBottom,
                                    minf(q->contentHeight, POPUP_SHEET_SHARE * availH)));
        uint64_t counter = (uint64_t)ctx->framesPresented;
        int64_t now = (int64_t)clockNowNs();
        // A counter that is neither the same nor one further means that the sheet was not placed
        // in the previous frame, so it is opening again and the slide restarts. The equal case
        // allows several placements in one frame.
        if (counter != f->lastFrame && counter != f->lastFrame + 1) f->openNs = now;
        f->lastFrame = counter;
        float t = 1;
        if (f->openNs != 0) {
            double e = (double)(now - f->openNs) / 1e6;
            if (e < POPUP_SHEET_SLIDE_MS) {
                // The position depends on the clock and not on input, so each frame of the slide
                // asks for a redraw.
                ctx->redraw = 1;
                if (e <= 0) {
                    t = 0;
                } else {
                    // Cubic ease-out: after 110 of the 220 ms u is 0.5 and t is 0.875, so the
                    // sheet starts fast and settles slowly.
                    float u = 1.0f - (float)(e / POPUP_SHEET_SLIDE_MS);
                    t = 1.0f - u * u * u;
                }
            }
        }
        f->sheet = 1;
        f->x = (float)in[0] / scale;
        f->w = availW;
        f->h = s;
        // At t = 1 the sheet rests on the bottom of the available area; at t = 0 it lies its own
        // height plus 16 lower. With a top inset of 0, 800 available, s = 480 and t = 0.875, y is
        // 320 + 62 = 382.
        f->y = (float)in[1] / scale + availH - s + (s + 16) * (1 - t);
    } else {
        float W = contextViewWidth(ctx), H = contextViewHeight(ctx);
        float w = q->width;
        // The order decides conflicts: the maximum wins over the minimum, and the window's width
        // wins over both.
        if (q->minWidth > 0 && w < q->minWidth) w = q->minWidth;
        if (q->maxWidth > 0 && w > q->maxWidth) w = q->maxWidth;
        if (w > W) w = W;
        // The negated test also turns NaN into 1.
        if (!(w >= 1)) w = 1;
        int32_t n = q->visibleRows > 0 ? q->visibleRows : (int32_t)metric(ctx, &ThemeGlobals::menu_max_visible, 10);
        if (n < 1) n = 1;
        float h = minf(q->contentHeight, q->padTop + (float)n * q->rowHeight + q->padBottom);
        float x, y;
        if (q->mode == 0) {
            // Opens below when the list fits there, else above when it fits there. In a window 600
            // high with an anchor at 400, 30 high, and a list of 248, only 170 is left below, so
            // the list goes above at y = 152.
            float below = q->anchorY + q->anchorH, space = H - below, limit = h;
            bool above = false;
            if (space < h) {
                if (h <= q->anchorY) {
                    above = true;
                } else {
                    // Neither side fits: the larger one is used and the list is cut to it. Equal
                    // room goes below.
                    above = !(q->anchorY <= space);
                    limit = maxf(q->anchorY, space);
                }
            }
            // At least one padded row stays even if the chosen side is smaller; the later limits
            // on y then move the list back into the window.
            h = minf(h, maxf(q->rowHeight + q->padTop + q->padBottom, limit));
            if (h > H) h = H;
            y = above ? q->anchorY - h : below;
            x = q->anchorX;
            // The margin shrinks for a list nearly as wide as the window: 400 against 390 leaves 5
            // instead of 8.
            float margin = minf(POPUP_EDGE_MARGIN, maxf(0, (W - w) / 2));
            if (x + w > W - margin) x = W - margin - w;
            if (y + h > H) y = H - h;
        } else {
            if (h > H) h = H;
            // A side list flips to the anchor's left when the right has no room, and moves up when
            // it would pass the bottom edge.
            x = W < q->anchorX + q->anchorW + w ? q->anchorX - w : q->anchorX + q->anchorW;
            y = q->anchorY + h > H ? H - h : q->anchorY;
        }
        if (x < 0) x = 0;
        if (y < 0) y = 0;
        f->sheet = 0;
        f->x = x;
        f->y = y;
        f->w = w;
        f->h = h;
    }
    f->viewTop = f->y;
    f->viewHeight = f->h;
    f->contentHeight = q->contentHeight;
    // The content or the view may have shrunk since the last frame, so the old scroll is limited
    // before the wheel adds to it.
    popupScrollClamp(f);
    float wheel = ctx->wheelY;
    if (wheel != 0 && !ctx->measuring) {
        OverlayRect r = {f->x, f->y, f->w, f->h};
        if (popupRectContains(&r, ctx->pointerX, ctx->pointerY)) {
            popupScrollWheel(f, wheel, q->rowHeight);
            // Clearing the wheel keeps controls that read it later in the frame from scrolling
            // too. A measuring pass must leave it for the real one.
            ctx->wheelY = 0;
        }
    }
}

// Returns whether the current or last touch became a drag. touchMoved outlives the release until
// the next press inside the list, so the release frame can still tell a drag from a tap.
int32_t popupTouchScroll(UiContext* ctx, PopupFrame* f) {
    if (!ctx || !f || ctx->pointerKind != 3) return 0;
    OverlayRect r = {f->x, f->y, f->w, f->h};
    if ((ctx->pressed & 1u) && popupRectContains(&r, ctx->pointerX, ctx->pointerY)) {
        f->touchTracking = 1;
        f->touchMoved = 0;
        f->touchStartY = ctx->pointerY;
        f->touchStartScroll = f->scroll;
    }
    if (f->touchTracking && (ctx->buttons & 1u)) {
        float dy = ctx->pointerY - f->touchStartY;
        if (!f->touchMoved && std::fabs(dy) > metric(ctx, &ThemeGlobals::touch_slop, 8)) f->touchMoved = 1;
        if (f->touchMoved) {
            // Computed from the press position and not step by step, so the content follows the
            // finger: a start scroll of 100 and a finger 30 higher give 130.
            f->scroll = f->touchStartScroll - dy;
            popupScrollClamp(f);
        }
    }
    if (!(ctx->buttons & 1u)) f->touchTracking = 0;
    return f->touchMoved;
}

// t is the row's top on screen with the current scroll applied. For a view from 100 to 300, a row
// at 290 of height 24 ends at 314 and adds 14 to scroll; a row already in view changes nothing.
void popupScrollToRow(PopupFrame* f, float t, float rh) {
    if (!f) return;
    if (t < f->viewTop) f->scroll -= f->viewTop - t;
    else if (t + rh > f->viewTop + f->viewHeight) f->scroll += t + rh - (f->viewTop + f->viewHeight);
    popupScrollClamp(f);
}

void popupFrameDraw(UiContext* ctx, const PopupFrame* f, const PopupColors* c) {
    if (!ctx || !f) return;
    Renderer* r = ctx->renderer;
    if (f->sheet) {
        float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
        if (vw > 0 && vh > 0) {
            float dim[4];
            contextPaletteColor(ctx, "dialog.dim_bg", dim);
            rendererQuad(r, dim, nullptr, 0, 0, vw, vh, PAINT_FLAT);
        }
    }
    if (ctx->measuring) return;
    // A skin that draws the frame replaces the shadow, background and border together.
    if (skinOver(ctx, "popup", f->x, f->y, f->w, f->h, SKIN_STATE_NORMAL)) return;
    if (!c) return;
    float rounding = metric(ctx, &ThemeGlobals::rounding, 4);
    // Drawn before the background so that the fill covers the shadow's inner part.
    if (c->shadow && metric(ctx, &ThemeGlobals::menu_drop_shadow, 1) > 0.5f) {
        ShapeEffect e;
        memset(&e, 0, sizeof e);
        e.colour = c->shadow;
        e.blur = 8;
        e.spread = 0;
        e.offsetX = 0;
        e.offsetY = 2;
        e.kind = SHAPE_ROUNDED_BOX;
        // The box is given as centre, half sizes and corner radius: x = 10 and w = 100 become 60
        // and 50.
        e.geometry[0] = f->x + f->w / 2;
        e.geometry[1] = f->y + f->h / 2;
        e.geometry[2] = f->w / 2;
        e.geometry[3] = f->h / 2;
        e.geometry[4] = rounding;
        rendererEffect(r, &e);
    }
    if (c->background) rendererFillRoundRect(r, c->background, f->x, f->y, f->w, f->h, rounding);
    if (c->border)
        rendererStrokeRoundRect(r, c->border, f->x, f->y, f->w, f->h, rounding,
                                metric(ctx, &ThemeGlobals::border_width, 1));
}

void popupRowDraw(UiContext* ctx, const PopupRowLayout* L, const PopupRowItem* I, const PopupColors* S, float rx,
                  float ry, float rw, float rh) {
    if (!ctx || !L || !I || !S || ctx->measuring) return;
    Renderer* r = ctx->renderer;
    uint8_t state = 0;
    if (I->selected) state |= SKIN_STATE_SELECTED;
    if (I->highlighted) state |= SKIN_STATE_HOVER;
    if (!skinOver(ctx, "popup_row", rx, ry, rw, rh, state) && rw > 0 && rh > 0) {
        if (I->selected && S->selectedFill) rendererFillRect(r, S->selectedFill, rx, ry, rw, rh);
        // Painted after the selection fill, so a row in both states shows the hover colour on top.
        if (I->highlighted && S->hoverFill) rendererFillRect(r, S->hoverFill, rx, ry, rw, rh);
    }
    UiFont* font = ctx->font;
    float k = fontFactor(font);
    float textY = ry, b = 0;
    if (font) {
        // Centres the text, but a font taller than the row starts at the row's top instead of
        // above it.
        textY = maxf(ry, ry + (rh - k * (font->ascent - font->descent)) * 0.5f);
        b = k * (font->ascent - font->descent + font->lineGap) * 1.04f;
    }
    float x = rx + L->padX;
    if (L->checkWidth > 0) {
        if (I->checkColumn) {
            // Centres the box in the space before the text: padX 8, checkWidth 20, gap 4 and a box
            // of 16 put it 8 from the row's left edge.
            float bx = rx + (L->padX + L->checkWidth + L->gap - b) * 0.5f, by = ry + (rh - b) * 0.5f;
            float rounding = metric(ctx, &ThemeGlobals::rounding, 4) * 0.5f;
            if (S->checkFill) rendererFillRoundRect(r, S->checkFill, bx, by, b, b, rounding);
            if (S->checkOutline)
                rendererStrokeRoundRect(r, S->checkOutline, bx, by, b, b, rounding,
                                        metric(ctx, &ThemeGlobals::border_width, 1));
            if (I->checked && S->checkMark) drawCheckGlyph(ctx, S->checkMark, bx, by, b);
        }
        // The shift applies even to a row without its own box, so the texts of a list line up.
        x += L->checkWidth + L->gap;
    }
    float right = rx + rw - L->padX - L->shortcutWidth;
    drawRight(ctx, I->shortcut, S->shortcut, right + L->shortcutWidth, textY);
    drawRight(ctx, I->secondary, S->text, right + L->shortcutWidth, textY);
    // A disabled row without a colour of its own falls back to the normal text colour.
    const float* colour = I->disabled && S->disabledText ? S->disabledText : S->text;
    if (font && colour && I->text) textDrawStr(r, font, I->text, colour, x, textY);
}

float popupRowHeight(UiContext* ctx) {
    if (!ctx) return 0;
    float h = fontLineHeight(ctx->font) + 2 * metric(ctx, &ThemeGlobals::textbox_pad_y, 4);
    if (ctx->pointerKind == 3) h = maxf(h, metric(ctx, &ThemeGlobals::touch_target, 48));
    return h;
}

// Left and top edges are inside, right and bottom edges are not, so a point on the border of two
// adjoining rectangles belongs to one of them only.
int32_t popupRectContains(const OverlayRect* r, float x, float y) {
    return r && x >= r->x && x < r->x + r->w && y >= r->y && y < r->y + r->h;
}

// Uses the same row count rule as popupPlace, so both agree on the height: 10 rows of 24 with 4
// above and below give 248.
float popupListHeight(UiContext* ctx, int32_t rows, float rowHeight, float padTop, float padBottom) {
    int32_t n = rows > 0 ? rows : (int32_t)metric(ctx, &ThemeGlobals::menu_max_visible, 10);
    if (n < 1) n = 1;
    return (float)n * rowHeight + padTop + padBottom;
}

void popupClipPush(UiContext* ctx, const OverlayRect* r) {
    if (ctx && r) rendererClipPush(ctx->renderer, r->x, r->y, r->w, r->h);
}

// Must pair with a push that took effect; popupClipPush with a null rectangle pushes nothing.
void popupClipPop(UiContext* ctx) {
    if (ctx) rendererClipPop(ctx->renderer);
}

// top is on screen with the scroll applied. A row that only touches the view's edge counts as
// hidden.
int32_t popupRowVisible(const PopupFrame* f, float top, float height) {
    return f && f->viewTop < top + height && top < f->viewTop + f->viewHeight;
}
