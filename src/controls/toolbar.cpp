// Toolbar: bar, items, separators, labels, groups.
#include "controls/toolbar.h"

#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// One stack for the process: bars nest inside one frame of one window.
struct ToolbarStack {
    ToolbarFrame frames[TOOLBAR_STACK_MAX];
    int32_t count;
    // Begins refused for depth; their ends must not close an enclosing bar.
    int32_t overflow;
};

// Static storage starts this zeroed, so no bar is open at first. count is also the index of the
// next free slot, which puts the innermost bar at count - 1.
ToolbarStack g_stack;

// The fallback applies when there is no globals block at all. A zero or negative theme value comes
// through unchanged, so callers test the result where it matters.
float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}
float padX(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[0] : 8.0f; }
float spaceX(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[0] : 4.0f; }
float spaceY(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[1] : 4.0f; }

// Null when no bar is open, which the item, separator, label and group functions take as a signal
// to do nothing.
ToolbarFrame* top() { return g_stack.count > 0 ? &g_stack.frames[g_stack.count - 1] : nullptr; }

// The result tells the caller whether to paint its own theme-coloured fallback. Clearing the
// struct first leaves every parameter not set here at zero.
bool skin(UiContext* ctx, const char* name, float x, float y, float w, float h, float value, int32_t state,
          const char* text) {
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.value = value;
    p.state = state;
    p.text = text;
    return contextSkinDraw(ctx, name, &p);
}

// Keeps a container from ending left of the cursor.
void containerWidthFrom(UiContext* ctx, float w) {
    // A bar 10 wide with padding 8 asks for 10 - 16 = -6, which becomes 0 here and is then raised
    // to the distance the cursor has already travelled.
    if (w < 0) w = 0;
    float minW = contextCursorX(ctx) - containerLeft(ctx);
    if (w < minW) w = minW;
    containerSetWidth(ctx, w);
}

}  // namespace

int32_t toolbarDepth() { return g_stack.count; }
const ToolbarFrame* toolbarCurrent() { return top(); }

// Opens the frame, the clip, the layout row and the id scope in that order; toolbarEnd has to undo
// each of them, so a new push here needs its pop there.
void toolbarBegin(UiContext* ctx, const char* name, const ToolbarSize* size) {
    if (!ctx) return;
    if (g_stack.count >= TOOLBAR_STACK_MAX) {
        g_stack.overflow++;
        return;
    }
    float def = metric(ctx, &ThemeGlobals::toolbar_button_size, TOOLBAR_ITEM_DEFAULT);
    // Written as a negated test so that NaN is replaced along with zero and negative sizes.
    if (!(def > 0)) def = TOOLBAR_ITEM_DEFAULT;
    float gw = size && size->itemWidth > 0 ? size->itemWidth : 0;
    float gh = size && size->itemHeight > 0 ? size->itemHeight : 0;
    // A missing side copies the given one: width 32 with no height makes 32 x 32 items. With
    // neither given, both sides take the theme size.
    float itemH = gh > 0 ? gh : (gw > 0 ? gw : def);
    float itemW = gw > 0 ? gw : (gh > 0 ? gh : def);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    float barW = 0;
    if (size && size->barWidth > 0) barW = size->barWidth;
    else if (layoutDepth(ctx) > 0 && containerWidth(ctx) > 0) barW = containerWidth(ctx);
    else barW = contextViewWidth(ctx);
    float barH = itemH + 2 * spaceY(ctx);

    ToolbarFrame& f = g_stack.frames[g_stack.count++];
    f.x = x;
    f.y = y;
    f.width = barW;
    f.height = barH;
    f.itemWidth = itemW;
    f.itemHeight = itemH;
    f.innerY = y + spaceY(ctx);
    // Remembers whether this call pushes a clip, so that toolbarEnd pops exactly what was pushed.
    f.clipped = ctx->measuring ? 0 : 1;
    // Hashed before layoutPush, while the enclosing scope is still visible, so the bar's id
    // depends on where it is nested.
    ControlId scope = contextHashId(ctx, name);

    if (!ctx->measuring) {
        if (!skin(ctx, "toolbar", x, y, barW, barH, 0, 0, nullptr)) {
            float c[4];
            controlColor(ctx, "toolbar.bg", c);
            rendererFillRect(ctx->renderer, c, x, y, barW, barH);
            float bw = metric(ctx, &ThemeGlobals::border_width, 1);
            if (bw > 0) {
                controlColor(ctx, "toolbar.border", c);
                rendererFillRect(ctx->renderer, c, x, y + barH - bw, barW, bw);
            }
        }
        rendererClipPush(ctx->renderer, x, y, barW, barH);
    }
    contextSetCursorX(ctx, x + padX(ctx));
    contextSetCursorY(ctx, f.innerY);
    layoutPush(ctx);
    ctx->layout.row = 1;
    containerWidthFrom(ctx, barW - 2 * padX(ctx));
    containerSetHeight(ctx, itemH);
    // Inside the frame: a layout frame hides the scope pushed before it.
    contextPushId(ctx, scope);
}

// Shared by the three button functions. Behaviour and layout run in the measuring pass too and
// only drawing is skipped, so both passes advance by the same size. Returns 0 when no bar is open.
int32_t toolbarItem(UiContext* ctx, uint32_t icon, const Texture* image, const char* label, const char* tooltip,
                    int32_t selected, int32_t enabled) {
    ToolbarFrame* f = ctx ? top() : nullptr;
    if (!f) return 0;
    bool hasLabel = label && label[0];
    bool hasGlyph = image || icon;
    float px = padX(ctx);
    float w = 0;
    // The label sets the width: 50 of text with padding 8 needs 58, and a glyph adds its own size
    // plus a gap of 4. The frame's item width stays the minimum, and the height never grows.
    if (hasLabel && ctx->font) {
        w = textWidthStr(ctx->font, label) + px;
        if (hasGlyph) w += TOOLBAR_ICON_SHARE * (f->itemWidth < f->itemHeight ? f->itemWidth : f->itemHeight) + px / 2;
    }
    float iw = w > f->itemWidth ? w : f->itemWidth, ih = f->itemHeight;
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    // The visible text is the identity, with the tooltip standing in for icon-only items. Two
    // items with the same text in one bar share an id, and changing the text changes the id.
    ControlId id = contextHashId(ctx, hasLabel ? label : tooltip);
    if (hasLabel) contextDebugLabel(ctx, label);
    else if (tooltip && tooltip[0]) contextDebugLabel(ctx, tooltip);
    ControlInteraction in = {};
    int32_t result = controlBehavior(ctx, id, ControlRect{x, y, iw, ih}, enabled, selected, CONTROL_CLICK_ON_RELEASE,
                                     &in);
    if (tooltip && tooltip[0] && in.hot) tooltipSet(ctx, tooltip);

    if (!ctx->measuring) {
        rendererClipPush(ctx->renderer, x, y, iw, ih);
        int32_t state = 0;
        if (in.hot && enabled) state |= SKIN_STATE_HOVER;
        if (in.pressed) state |= SKIN_STATE_ACTIVE;
        if (!enabled) state |= SKIN_STATE_DISABLED;
        if (selected) state |= SKIN_STATE_SELECTED;
        // The skin is tried first, so disabled items get it as well. The flat fill is for enabled
        // items, with pressed winning over selected and selected over hover. Icon and label are
        // drawn on top in either case.
        if (!skin(ctx, "toolbar_item", x, y, iw, ih, selected ? 1.0f : 0.0f, state, label) && enabled) {
            const char* fill = in.pressed ? "toolbar.item_active_bg"
                               : selected ? "toolbar.item_selected_bg"
                               : in.hot   ? "toolbar.item_hover_bg"
                                          : nullptr;
            if (fill) {
                float c[4];
                controlColor(ctx, fill, c);
                rendererFillRect(ctx->renderer, c, x, y, iw, ih);
            }
        }
        float ic[4], tc[4];
        controlColor(ctx, enabled ? "toolbar.item_icon" : "toolbar.item_disabled_icon", ic);
        controlColor(ctx, enabled ? "toolbar.item_text" : "toolbar.item_disabled_text", tc);
        float s = TOOLBAR_ICON_SHARE * (iw < ih ? iw : ih);
        float cy = y + ih / 2;
        // An image wins over an icon code point. The quad is placed by its corner, while the code
        // point is given the centre of the same box.
        auto glyph = [&](float gx) {  // the s x s box starting at gx
            if (image) {
                float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
                addQuadUv(ctx->renderer, uv, textureSlot(image), gx, cy - s / 2, s, s, ic[0], ic[1], ic[2], ic[3]);
            } else if (icon && ctx->font) {
                textDrawCodepoint(ctx->renderer, ctx->font, (int32_t)icon, ic, gx + s / 2, cy, s);
            }
        };
        if (hasLabel && ctx->font) {
            float tw = textWidthStr(ctx->font, label);
            // Centres glyph, gap and text as one block. With iw 100, text 40, s 20 and px 8 the
            // total is 64, so the glyph starts at x + 18 and the text at x + 42.
            float total = tw + (hasGlyph ? s + px / 2 : 0);
            float gx = x + (iw - total) / 2;
            if (hasGlyph) {
                glyph(gx);
                gx += s + px / 2;
            }
            textDrawStr(ctx->renderer, ctx->font, label, tc, gx, textCenterY(ctx->font, y, ih));
        } else if (hasGlyph) {
            glyph(x + (iw - s) / 2);
        }
        rendererClipPop(ctx->renderer);
    }
    layoutAdvance(ctx, iw, ih, 0);
    return result;
}

int32_t toolbarButton(UiContext* ctx, uint32_t icon, const char* label, const char* tooltip, int32_t selected,
                      int32_t enabled) {
    return toolbarItem(ctx, icon, nullptr, label, tooltip, selected, enabled);
}

int32_t toolbarImageButton(UiContext* ctx, const Texture* image, const char* label, const char* tooltip,
                           int32_t selected, int32_t enabled) {
    return toolbarItem(ctx, 0, image, label, tooltip, selected, enabled);
}

int32_t toolbarIconButton(UiContext* ctx, uint32_t icon, const char* tooltip, int32_t selected) {
    return toolbarItem(ctx, icon, nullptr, nullptr, tooltip, selected, 1);
}

// Takes a gap on both sides of the line: spacing 4 and border 1 move the cursor by 9. The move
// happens even when nothing is drawn, which keeps measuring and drawing in step.
void toolbarSeparator(UiContext* ctx) {
    ToolbarFrame* f = ctx ? top() : nullptr;
    if (!f) return;
    float bw = metric(ctx, &ThemeGlobals::border_width, 1);
    float sx = spaceX(ctx), sy = spaceY(ctx);
    float x = contextCursorX(ctx);
    if (!ctx->measuring && bw > 0) {
        float h = f->itemHeight - 2 * sy;
        if (h < 1) h = 1;
        float c[4];
        controlColor(ctx, "toolbar.separator", c);
        rendererFillRect(ctx->renderer, c, x + sx, f->innerY + sy, bw, h);
    }
    contextSetCursorX(ctx, x + 2 * sx + bw);
}

void toolbarLabel(UiContext* ctx, const char* text) {
    ToolbarFrame* f = ctx ? top() : nullptr;
    if (!f || !text) return;
    float px = padX(ctx);
    float x = contextCursorX(ctx);
    float tw = ctx->font ? textWidthStr(ctx->font, text) : 0;
    if (!ctx->measuring && ctx->font) {
        float c[4];
        controlColor(ctx, "label.text", c);
        textDrawStr(ctx->renderer, ctx->font, text, c, x + px / 2, textCenterY(ctx->font, f->innerY, f->itemHeight));
    }
    // Half the padding falls on each side of the text; without a font the label still takes the
    // padding.
    contextSetCursorX(ctx, x + tw + px);
}

void toolbarGroupBegin(UiContext* ctx, float width, float height) {
    ToolbarFrame* f = ctx ? top() : nullptr;
    if (!f) return;
    float h = height > 0 ? height : f->itemHeight;
    layoutPush(ctx);
    // Centres the group on the item row: height 20 in a row of 32 starts 6 lower, and height 40
    // starts 4 higher. The cursor moves after the push, so y0 has to be set again to match.
    contextSetCursorY(ctx, f->innerY + (f->itemHeight - h) / 2);
    ctx->layout.y0 = ctx->layout.cursorY;
    containerWidthFrom(ctx, width);
    containerSetHeight(ctx, h);
}

// Must run before the bar's toolbarEnd, which pops a single layout frame and would otherwise take
// the group's instead of the bar's.
void toolbarGroupEnd(UiContext* ctx) {
    if (!ctx || !top()) return;
    layoutPop(ctx);
}

// width is the total width of what the caller will place next. In a bar 400 wide at x 0 with
// padding 8, width 100 moves the cursor to 292; a cursor already past that stays put, so earlier
// items are not overlapped.
void toolbarAlignRight(UiContext* ctx, float width) {
    ToolbarFrame* f = ctx ? top() : nullptr;
    if (!f) return;
    float want = f->x + f->width - padX(ctx) - width;
    if (want > contextCursorX(ctx)) contextSetCursorX(ctx, want);
}

void toolbarEnd(UiContext* ctx) {
    if (!ctx) return;
    // Refused bars are the innermost ones, so their ends arrive first and are used up before any
    // real frame is popped.
    if (g_stack.overflow > 0) {
        g_stack.overflow--;
        return;
    }
    ToolbarFrame* f = top();
    if (!f) return;
    ToolbarFrame bar = *f;
    g_stack.count--;
    // The scope was pushed inside the bar's layout frame, so it has to go before that frame does.
    contextPopId(ctx);
    layoutPop(ctx);
    if (bar.clipped) rendererClipPop(ctx->renderer);
    // After the pop this is the enclosing frame. A 400 x 40 bar at the origin leaves the cursor at
    // (400, 0) in a row and at (0, 40) otherwise, however far its items reached.
    LayoutFrame& p = ctx->layout;
    if (p.row) {
        p.cursorX = bar.x + bar.width;
        p.cursorY = bar.y;
    } else {
        p.cursorX = bar.x;
        p.cursorY = bar.y + bar.height;
    }
    // Extents only grow, so a small bar cannot shrink what earlier content has claimed.
    if (bar.x + bar.width > p.x1) p.x1 = bar.x + bar.width;
    if (bar.y + bar.height > p.y1) p.y1 = bar.y + bar.height;
    if (ctx->measuring) {
        if (bar.x + bar.width > ctx->measuredWidth) ctx->measuredWidth = bar.x + bar.width;
        if (bar.y + bar.height > ctx->measuredHeight) ctx->measuredHeight = bar.y + bar.height;
    }
}
