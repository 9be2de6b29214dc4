// Panels, tabs, modal dialog and inspector rows.
#include "controls/panel.h"

#include <cstring>

#include "core/boottrace.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Builds the containers and rows that other controls sit in: panels, tab bars, clipped regions,
// modal dialogs, list and history rows, and inspector headings. The begin functions push clip and
// layout state that the matching end functions pop in reverse order, so calls must nest; open
// panels also share one process-wide stack. Controls take their input first and then draw,
// skipping the drawing in a measuring pass or without a renderer. Where a skin is supported, plain
// shapes are the fallback when it draws nothing. modalDialog may run its body twice in one frame,
// once to measure it and once for real.
constexpr int CUT_BUFFER = 256;
constexpr int SHEET_RECORDS = 16;  // one per window of the process
constexpr float HISTORY_INSET = 4.0f;

// Outer rectangle of an open panel, header included in totalHeight. panelEnd places what follows
// from this record, not from how far the content reached.
struct PanelFrame {
    float x, y, width, totalHeight;
};

// Shared by every window of the process; balanced within a frame.
struct PanelStack {
    PanelFrame items[PANEL_STACK_MAX];
    int32_t count;
};

PanelStack g_panels;

// What a window remembers of the sheet it showed last, to know when the
// slide-in starts over.
struct SheetRecord {
    // The lookup key of the record; null marks a free slot.
    const UiContext* ctx;
    ModalBodyFn body;
    // The value of framesPresented when the sheet was last shown.
    int32_t frame;
    int64_t start;
};

SheetRecord g_sheets[SHEET_RECORDS];

float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}
float padX(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[0] : 8.0f; }
float padY(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[1] : 8.0f; }
float gapX(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[0] : 4.0f; }
float gapY(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[1] : 4.0f; }
bool drawing(UiContext* ctx) { return !ctx->measuring && ctx->renderer; }

// False tells the caller to draw its own shapes. Empty and NaN sizes return false without asking
// the skin.
bool skin(UiContext* ctx, const char* name, float x, float y, float w, float h, int32_t state) {
    if (!(w > 0) || !(h > 0)) return false;
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.state = state;
    return contextSkinDraw(ctx, name, &p);
}

void fill(UiContext* ctx, const char* colour, float x, float y, float w, float h) {
    float c[4];
    controlColor(ctx, colour, c);
    rendererFillRect(ctx->renderer, c, x, y, w, h);
}

// The text cut to a width and drawn vertically centred in (y, h).
void cutText(UiContext* ctx, const char* text, const char* colour, float x, float y, float h, float room) {
    if (!ctx->font || !text || !text[0] || !(room > 0)) return;
    char cut[CUT_BUFFER];
    textTruncate(ctx->font, text, cut, sizeof cut, 1.0f, room);
    float c[4];
    controlColor(ctx, colour, c);
    textDrawStr(ctx->renderer, ctx->font, cut, c, x, textCenterY(ctx->font, y, h));
}

// Turns a release into a click if this control held the pointer, the pointer is still over it and
// it did not travel past the slop, so a drag does not count. The hold is dropped even when the
// answer is false, so a second call for the same release returns false.
bool releasedWithoutTravel(UiContext* ctx, ControlId id, int32_t over) {
    if (ctx->activeId != id || !(ctx->released & 1u)) return false;
    ctx->activeId = 0;
    return over && !ctx->movedPastSlop;
}

SheetRecord* sheetRecord(const UiContext* ctx) {
    SheetRecord* spare = nullptr;
    for (SheetRecord& s : g_sheets) {
        if (s.ctx == ctx) return &s;
        if (!spare && !s.ctx) spare = &s;
    }
    // A full table reuses the oldest slot; the worst case is a slide that
    // starts over.
    if (!spare) spare = &g_sheets[0];
    memset(spare, 0, sizeof *spare);
    spare->ctx = ctx;
    // With framesPresented at 0, modalDialog treats -1 and 0 as recently shown; -2 matches
    // neither, so a new record starts its slide.
    spare->frame = -2;
    return spare;
}

// Draws a line above a heading unless it is the first in the panel. With the panel at 100 and a
// padding of 8, a heading at 108 gets no line and one at 140 does.
void separatorRule(UiContext* ctx, float panelX, float panelY, float panelWidth) {
    float cy = contextCursorY(ctx);
    if (!(cy > panelY + padY(ctx)) || !drawing(ctx)) return;
    float bw = metric(ctx, &ThemeGlobals::border_width, 1);
    fill(ctx, "inspector.border", panelX, cy, panelWidth, bw);
}

}  // namespace

int32_t panelDepth() { return g_panels.count; }

int32_t listRow(UiContext* ctx, const ListRowDesc* d) {
    if (!ctx || !d) return 0;
    ControlId id = contextHashId(ctx, d->label);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    float w = d->width > 0 ? d->width : containerWidth(ctx);
    // Written as a negated test so that a NaN width also becomes 1.
    if (!(w >= 1)) w = 1;
    float h = contextRowHeight(ctx);
    ControlInteraction in = {};
    if (d->label && d->label[0]) contextDebugLabel(ctx, d->label);
    int32_t click = controlBehavior(ctx, id, ControlRect{x, y, w, h}, !d->disabled, d->selected,
                                    CONTROL_CLICK_ON_RELEASE, &in);
    if (drawing(ctx)) {
        float px = padX(ctx);
        // The highlight starts one padding left of the content, which covers the inset that
        // panelBegin gives its content.
        if (d->selected) fill(ctx, "listbox.row_selected", x - px, y, w + px, h);
        else if (in.hot || in.pressed) fill(ctx, "listbox.row_hover", x - px, y, w + px, h);
        // A level of indent is two paddings wide: level 2 with a padding of 8 moves the label by
        // 32.
        float labelX = x + 2 * (float)d->indent * px;
        float right = x + w - px;
        float reserve = 0;
        if (d->rightText && d->rightText[0]) {
            // A given rightWidth reserves the same column in rows that share it, so their labels
            // are cut at the same place; otherwise the text's own width is reserved.
            float rw = d->rightWidth > 0 ? d->rightWidth : (ctx->font ? textWidthStr(ctx->font, d->rightText) : 0);
            char cut[CUT_BUFFER];
            if (ctx->font && rw > 0) {
                float drawnW = textTruncate(ctx->font, d->rightText, cut, sizeof cut, 1.0f, rw);
                // The text is already cut to fit. The extra unit of room keeps cutText from
                // shortening it again over a rounding difference.
                cutText(ctx, cut, "listbox.text", right - drawnW, y, h, drawnW + 1);
            }
            reserve = rw + gapX(ctx);
        }
        // The label gets what the right text leaves: a row 200 wide with padding 8, a right text
        // of 40 and a gap of 4 leaves 192 - 44 = 148 without indent.
        cutText(ctx, d->label, d->dim ? "label.caption" : "listbox.text", labelX, y, h, right - reserve - labelX);
    }
    controlAdvance(ctx, w, h);
    return click;
}

void panelBegin(UiContext* ctx, const char* title, float width, float height) {
    if (!ctx || g_panels.count >= PANEL_STACK_MAX) return;
    float hh = fontLineHeight(ctx->font) + padY(ctx);
    ControlId id = contextHashId(ctx, title);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    bool titled = title && title[0];
    if (drawing(ctx)) {
        // The header skin is tried after the panel skin has drawn, so skinned and plain parts do
        // not mix. An untitled panel without a skin paints nothing, though its header height is
        // still reserved.
        bool skinned = skin(ctx, "panel", x, y, width, hh + height, 0);
        if (skinned && titled) skin(ctx, "panel_header", x, y, width, hh, 0);
        if (!skinned && titled) {
            fill(ctx, "panel.bg", x, y, width, hh + height);
            fill(ctx, "panel.header_bg", x, y, width, hh);
            float c[4];
            controlColor(ctx, "button.border", c);
            rendererStrokeRect(ctx->renderer, c, x, y, width, hh + height);
        }
        if (titled) cutText(ctx, title, "window.title_text", x + padX(ctx), y, hh, width - 2 * padX(ctx));
    }
    g_panels.items[g_panels.count++] = PanelFrame{x, y, width, hh + height};
    // Ids made inside the panel depend on its title, so equal labels in differently titled panels
    // stay apart.
    contextPushId(ctx, id);
    // The clip starts below the header, which is why the title is drawn before it. panelEnd pops
    // it under the same renderer test, and the two conditions must stay alike.
    if (ctx->renderer) rendererClipPush(ctx->renderer, x, y + hh, width, height > 0 ? height : 0);
    contextSetCursorX(ctx, x + padX(ctx));
    contextSetCursorY(ctx, y + hh + padY(ctx) / 2);
    layoutPush(ctx);
    float inner = width - 2 * padX(ctx);
    // The content area ends one padding before the panel's right edge: a width of 200 with padding
    // 8 gives 184. A panel narrower than its padding gives 0 instead of a negative width.
    ctx->layout.x1 = ctx->layout.x0 + (inner > 0 ? inner : 0);
}

void panelEnd(UiContext* ctx) {
    if (!ctx || g_panels.count <= 0) return;
    PanelFrame p = g_panels.items[--g_panels.count];
    layoutPop(ctx);
    if (ctx->renderer) rendererClipPop(ctx->renderer);
    contextPopId(ctx);
    float bottom = p.y + p.totalHeight;
    contextSetCursorX(ctx, p.x);
    contextSetCursorY(ctx, bottom + gapY(ctx));
    // After layoutPop these bounds belong to the parent. The panel does not go through
    // layoutAdvance, so it has to widen them, and the measured size, itself; otherwise a parent
    // sized by its content could come out too small.
    if (ctx->layout.x1 < p.x + p.width) ctx->layout.x1 = p.x + p.width;
    if (ctx->layout.y1 < bottom) ctx->layout.y1 = bottom;
    if (ctx->measuring) {
        if (ctx->measuredWidth < p.x + p.width) ctx->measuredWidth = p.x + p.width;
        if (ctx->measuredHeight < bottom) ctx->measuredHeight = bottom;
    }
}

int32_t tabBar(UiContext* ctx, int32_t* selected, const char* const* labels, int32_t count) {
    if (!ctx || !selected || !labels || count <= 0) return 0;
    float lineH = fontLineHeight(ctx->font);
    float th = metric(ctx, &ThemeGlobals::tab_header_height, 20);
    // The theme height is a minimum that grows with the font: a line of 20 and a padding of 8 need
    // 24, more than the fallback of 20.
    if (lineH + padX(ctx) / 2 > th) th = lineH + padX(ctx) / 2;
    float hpad = metric(ctx, &ThemeGlobals::tab_hpad, 10);
    bool touch = ctx->pointerKind == 3;
    int32_t changed = 0;
    for (int32_t i = 0; i < count; i++) {
        const char* label = labels[i] ? labels[i] : "";
        ControlId id = contextHashId(ctx, label);
        float x = contextCursorX(ctx), y = contextCursorY(ctx);
        float w = (ctx->font ? textWidthStr(ctx->font, label) : 0) + 2 * hpad;
        int32_t over = 0, click = 0;
        if (!ctx->measuring) {
            contextDebugLabel(ctx, label);
            over = controlHit(ctx, id, x, y, w, th);
            bool holds = ctx->activeId == id;
            // Other pointers switch tabs on the press, touch on the release without travel, so a
            // finger can start a drag on a tab without selecting it.
            if (!touch && holds && (ctx->pressed & 1u) && over) click = 1;
            if (holds && (ctx->released & 1u)) {
                ctx->activeId = 0;
                if (touch && over && !ctx->movedPastSlop) click = 1;
            }
        }
        // Selecting the tab that is already active reports no change. The index is stored before
        // the drawing below, so a new tab shows as active in the same frame.
        if (click && *selected != i) {
            *selected = i;
            changed = 1;
        }
        if (drawing(ctx)) {
            bool hot = ctx->hoveredId == id;
            const char* bg = "tab.bg";
            const char* fg = "tab.text";
            int32_t state = 0;
            if (*selected == i) {
                bg = "tab.active_bg";
                fg = "tab.active_text";
                state = SKIN_STATE_SELECTED | (hot ? SKIN_STATE_HOVER : 0);
            } else if (hot) {
                bg = "tab.hover_bg";
                fg = "tab.hover_text";
                state = SKIN_STATE_HOVER;
            }
            if (!skin(ctx, "tab", x, y, w, th, state)) {
                float c[4];
                float r = metric(ctx, &ThemeGlobals::rounding, 4);
                controlColor(ctx, bg, c);
                rendererFillRoundRect(ctx->renderer, c, x, y, w, th, r);
                controlColor(ctx, "button.border", c);
                rendererStrokeRoundRect(ctx->renderer, c, x, y, w, th, r, 1);
            }
            if (ctx->font && label[0]) {
                float c[4];
                controlColor(ctx, fg, c);
                float tw = textWidthStr(ctx->font, label);
                textDrawStr(ctx->renderer, ctx->font, label, c, x + (w - tw) / 2, textCenterY(ctx->font, y, th));
            }
        }
        layoutAdvance(ctx, w, th, gapX(ctx) / 2);
    }
    return changed;
}

void regionBegin(UiContext* ctx, float x, float y, float w, float h) {
    if (!ctx) return;
    // Unlike a panel, the region clips to its full rectangle; the padding moves just the content.
    if (ctx->renderer) rendererClipPush(ctx->renderer, x, y, w, h);
    contextSetCursorX(ctx, x + padX(ctx));
    contextSetCursorY(ctx, y + padY(ctx));
    layoutPush(ctx);
    ctx->layout.row = 0;
    float inner = w - 2 * padX(ctx);
    ctx->layout.x1 = ctx->layout.x0 + (inner > 0 ? inner : 0);
}

void regionEnd(UiContext* ctx) {
    if (!ctx) return;
    layoutPop(ctx);
    // The pop comes first so that the gap lands in the caller's layout, along its direction:
    // sideways in a row, downwards otherwise.
    if (ctx->layout.row) ctx->layout.cursorX += gapX(ctx);
    else ctx->layout.cursorY += gapY(ctx);
    if (ctx->renderer) rendererClipPop(ctx->renderer);
}

ControlRect modalDialog(UiContext* ctx, const char* title, ModalBodyFn body, void* user, int32_t flags, float x,
                        float y, float w, float h, float wantedW, float wantedH) {
    ControlRect d = {x, y, w, h};
    if (!ctx) return d;
    float px = padX(ctx), py = padY(ctx);
    bool titled = title && title[0];
    float titleH = titled ? fontLineHeight(ctx->font) + py : 0;
    // The compact size class turns the dialog into a sheet that fills the given area, unless a
    // flag forbids it. A measuring pass takes the other branch and leaves the sheet record
    // untouched.
    bool sheet = contextSizeClass(ctx) == 0 && !(flags & MODAL_NO_SHEET) && !ctx->measuring;
    if (sheet) {
        float s = ctx->uiScale > 0 ? ctx->uiScale : 1;
        float sx0 = (float)ctx->insets[0] / s, sy0 = (float)ctx->insets[1] / s;
        float sx1 = contextViewWidth(ctx) - (float)ctx->insets[2] / s;
        float sy1 = contextViewHeight(ctx) - (float)ctx->insets[3] / s;
        // The sheet is the overlap of the given area and the safe area, at least 1 by 1: an area
        // 800 high from 0 with a top inset of 40 gives y 40 and height 760.
        float x0 = x > sx0 ? x : sx0, y0 = y > sy0 ? y : sy0;
        float x1 = x + w < sx1 ? x + w : sx1, y1 = y + h < sy1 ? y + h : sy1;
        d = ControlRect{x0, y0, x1 - x0 >= 1 ? x1 - x0 : 1, y1 - y0 >= 1 ? y1 - y0 : 1};
        SheetRecord* rec = sheetRecord(ctx);
        int64_t now = (int64_t)clockNowNs();
        // A sheet recorded at frame 10 still counts as shown at 10, for a repeated pass before
        // presenting, and at 11. At 12 it was away for a frame and the slide starts over, as it
        // does for a different body.
        bool shownLately = rec->frame == ctx->framesPresented - 1 || rec->frame == ctx->framesPresented;
        if (rec->body != body || !shownLately) rec->start = now;
        rec->body = body;
        rec->frame = ctx->framesPresented;
        if (ctx->pointerKind == 3) {
            double t = (double)(now - rec->start) / (double)MODAL_SHEET_SLIDE_NS;
            if (t < 1) {
                double u = 1 - t;
                double e = 1 - u * u * u;
                // Cubic ease-out from below: halfway through the time e is 0.875, so a sheet 800
                // high still sits 100 too low. Redraws are requested until the slide ends.
                d.y += (float)((1 - e) * d.h);
                contextRequestRedraw(ctx);
            }
        }
    } else {
        float W = w, H = h;
        if (flags & MODAL_WANTED_SIZE) {
            W = wantedW;
            H = wantedH;
        } else if (body && !ctx->measuring) {
            float mw = 0, mh = 0;
            // The body runs here just to find its size and runs again below for real, so it must
            // tolerate two calls in one frame. MODAL_WANTED_SIZE avoids the extra call.
            contextMeasureBegin(ctx);
            body(ctx, user);
            contextMeasureEnd(ctx, &mw, &mh);
            W = mw + 2 * px;
            H = mh + titleH + 2 * py;
        }
        float tw = titled && ctx->font ? textWidthStr(ctx->font, title) + 2 * px : 0;
        if (tw > W) W = tw;
        // The size is limited to the area and then centred: 300 wide in an area of 400 leaves 50
        // on both sides.
        d.w = W < w ? W : w;
        d.h = H < h ? H : h;
        d.x = x + (w - d.w) / 2;
        d.y = y + (h - d.h) / 2;
    }
    if (!ctx->measuring) inputLayerPush(ctx);
    if (drawing(ctx)) {
        // The dimming covers the whole area passed in, not just the dialog, and has to be drawn
        // before the box.
        if (!(flags & MODAL_NO_DIM) && !skin(ctx, "dialog_dim", x, y, w, h, 0)) fill(ctx, "dialog.dim_bg", x, y, w, h);
        if (!skin(ctx, "dialog", d.x, d.y, d.w, d.h, 0)) {
            float c[4];
            float r = metric(ctx, &ThemeGlobals::rounding, 4);
            controlColor(ctx, "dialog.bg", c);
            rendererFillRoundRect(ctx->renderer, c, d.x, d.y, d.w, d.h, r);
            controlColor(ctx, "button.border", c);
            rendererStrokeRoundRect(ctx->renderer, c, d.x, d.y, d.w, d.h, r, 1);
        }
        if (titled && ctx->font) {
            char cut[CUT_BUFFER];
            textTruncate(ctx->font, title, cut, sizeof cut, 1.0f, d.w - 2 * px);
            float c[4];
            controlColor(ctx, "label.text", c);
            textDrawStr(ctx->renderer, ctx->font, cut, c, d.x + px, d.y + py);
        }
    }
    // The dialog floats over the page: the caller's layout is left as it was.
    LayoutFrame saved = ctx->layout;
    contextSetCursorX(ctx, d.x + px);
    contextSetCursorY(ctx, d.y + py + titleH);
    // The body's address is the key of the focus trap, so the same dialog gives the same key from
    // frame to frame.
    focusTrapBegin(ctx, reinterpret_cast<const void*>(body));
    layoutPush(ctx);
    ctx->layout.row = 0;
    float inner = d.w - 2 * px;
    ctx->layout.x1 = ctx->layout.x0 + (inner > 0 ? inner : 0);
    if (body) body(ctx, user);
    layoutPop(ctx);
    focusTrapEnd(ctx);
    if (!ctx->measuring) inputLayerPop(ctx);
    // Restoring the whole frame undoes the cursor moves above as well as what layoutPop passed up
    // from the body.
    ctx->layout = saved;
    return d;
}

int32_t historyList(UiContext* ctx, ScrollBarState* bar, int32_t count, int32_t current, HistoryTextFn text,
                    void* user, float x, float y, float w, float h) {
    if (!ctx || !bar) return -1;
    float sbw = metric(ctx, &ThemeGlobals::scrollbar_width, 10);
    ControlRect list = {x, y + HISTORY_INSET, w - sbw, h - 2 * HISTORY_INSET};
    int32_t n = count > 0 ? count : 0;
    float content = (float)n * HISTORY_ROW_HEIGHT, view = list.h;
    float hostX = x + w - sbw;
    scrollbarInput(ctx, bar, 0, &list, hostX, list.y, sbw, list.h, content, view);
    // Runs after the scroll bar input, so the current row is pulled back into view even if the
    // user scrolled it away. If rows were 20 high and the view 100, row 7 would end at 160 and the
    // offset would be at least 60.
    if (current >= 0 && current < n) {
        float top = (float)current * HISTORY_ROW_HEIGHT;
        if (top < bar->offset) bar->offset = top;
        if (top + HISTORY_ROW_HEIGHT > bar->offset + view) bar->offset = top + HISTORY_ROW_HEIGHT - view;
    }
    // Content shorter than the view gives a maximum of 0, so the list stays at its top.
    float maxOffset = content - view > 0 ? content - view : 0;
    if (bar->offset > maxOffset) bar->offset = maxOffset;
    if (bar->offset < 0) bar->offset = 0;
    if (ctx->measuring || !(list.w > 0) || !(list.h > 0)) return -1;
    int32_t result = -1;
    if (ctx->renderer) rendererClipPush(ctx->renderer, list.x, list.y, list.w, list.h);
    for (int32_t i = 0; i < n; i++) {
        float ry = list.y + (float)i * HISTORY_ROW_HEIGHT - bar->offset;
        // Rows above the view are skipped and the first one below it ends the loop, so hidden rows
        // take no input and their text is not requested.
        if (ry + HISTORY_ROW_HEIGHT <= list.y) continue;
        if (ry >= list.y + list.h) break;
        // The rows share one name, so the index has to make their ids differ; adding 1 keeps the
        // first row from pushing 0.
        contextPushId(ctx, (uint32_t)i + 1);
        ControlId id = contextHashId(ctx, "history row");
        contextPopId(ctx);
        int32_t over = controlHit(ctx, id, list.x, ry, list.w, HISTORY_ROW_HEIGHT);
        // The release test comes first so that the hold is dropped on the current row too,
        // although choosing that row is not reported.
        if (releasedWithoutTravel(ctx, id, over) && i != current) result = i;
        if (drawing(ctx)) {
            if (i == current) fill(ctx, "history.row_current", list.x, ry, list.w, HISTORY_ROW_HEIGHT);
            else if (ctx->hoveredId == id) fill(ctx, "history.row_hover", list.x, ry, list.w, HISTORY_ROW_HEIGHT);
            const char* t = text ? text(i, user) : nullptr;
            cutText(ctx, t, i > current ? "history.text_future" : "label.text", x + HISTORY_INSET, ry,
                    HISTORY_ROW_HEIGHT, list.w - 2 * HISTORY_INSET);
        }
    }
    // The scroll bar lies right of the clipped list, so the clip must go before it is drawn.
    if (ctx->renderer) rendererClipPop(ctx->renderer);
    scrollbarDraw(ctx, bar, 0, hostX, list.y, sbw, list.h, content, view);
    return result;
}

int32_t collapsingHeader(UiContext* ctx, const char* label, int32_t* collapsed, float panelX, float panelY,
                         float panelWidth) {
    if (!ctx || !collapsed) return 0;
    float rowH = contextRowHeight(ctx), lineH = fontLineHeight(ctx->font);
    float px = padX(ctx);
    float y = contextCursorY(ctx);
    separatorRule(ctx, panelX, panelY, panelWidth);
    ControlId id = contextHashId(ctx, label);
    if (!ctx->measuring) {
        if (label && label[0]) contextDebugLabel(ctx, label);
        int32_t over = controlHit(ctx, id, panelX, y, panelWidth, rowH);
        if (releasedWithoutTravel(ctx, id, over)) {
            *collapsed = *collapsed ? 0 : 1;
            contextRequestRedraw(ctx);
        }
    }
    if (drawing(ctx)) {
        float c[4];
        controlColor(ctx, "inspector.text", c);
        if (ctx->font)
            textDrawCodepoint(ctx->renderer, ctx->font, *collapsed ? INSPECTOR_ICON_COLLAPSED : INSPECTOR_ICON_EXPANDED,
                              c, panelX + px + lineH / 2, y + rowH / 2, lineH);
        float lx = panelX + px + lineH + gapX(ctx);
        cutText(ctx, label, "inspector.text", lx, y, rowH, panelX + panelWidth - px - lx);
    }
    int32_t expanded = *collapsed ? 0 : 1;
    contextSetCursorX(ctx, panelX + px);
    // The gap separates the heading from its content; collapsed headings follow one another
    // without it.
    contextSetCursorY(ctx, y + rowH + (expanded ? gapY(ctx) : 0));
    return expanded;
}

// A heading without a toggle, placed like an expanded collapsingHeader: the same line above it,
// and the cursor left one row and one gap lower for the content.
void inspectorSection(UiContext* ctx, const char* label, float panelX, float panelY, float panelWidth) {
    if (!ctx) return;
    float rowH = contextRowHeight(ctx), px = padX(ctx);
    float y = contextCursorY(ctx);
    separatorRule(ctx, panelX, panelY, panelWidth);
    if (drawing(ctx)) cutText(ctx, label, "inspector.text", panelX + px, y, rowH, panelWidth - 2 * px);
    contextSetCursorX(ctx, panelX + px);
    contextSetCursorY(ctx, y + rowH + gapY(ctx));
}
