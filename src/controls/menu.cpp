// Menu bar, drop-down lists and popup menus.
#include "controls/menu.h"

#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Reads one theme value through a member pointer, so callers work with the same fallback whether
// the context is null or merely has no theme.
float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx && ctx->globals ? ctx->globals->*m : fallback;
}
float padX(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[0] : 8.0f; }
float padY(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[1] : 8.0f; }

bool touchPointer(UiContext* ctx) { return ctx->pointerKind == 3; }

// The id doubles as the "already set up" mark, so a MenuDef must start zero-filled. Index 0 is a
// real menu and a real item, which is why the "none" values have to be written as -1 before
// anything reads them.
void initOnce(MenuDef* m) {
    if (m->id) return;
    m->id = idFromPointer(m);
    m->chosen = m->highlight = m->pressedItem = m->chosenSubItem = m->currentSubmenu = -1;
    m->openSubmenu = -1;
    m->subItemCount = 0;
    m->openMenu = -1;
}

// Runs each frame before the caller declares the items again. Open state, highlight, scroll and
// choice are left alone because they must survive the rebuild. Labels need no clearing: itemCount
// bounds every read and addItem writes each slot it hands out.
void resetItems(MenuDef* m) {
    m->itemCount = 0;
    m->subItemCount = 0;
    m->currentSubmenu = -1;
    memset(m->shortcuts, 0, sizeof m->shortcuts);
    memset(m->hasSubmenu, 0, sizeof m->hasSubmenu);
    memset(m->checked, 0, sizeof m->checked);
    memset(m->checkable, 0, sizeof m->checkable);
    memset(m->separator, 0, sizeof m->separator);
    memset(m->disabled, 0, sizeof m->disabled);
}

// Leaves chosen and chosenSubItem in place, so a choice made just before closing can still be
// collected.
void closeMenu(MenuDef* m) {
    m->openMenu = -1;
    m->openSubmenu = -1;
    m->pressedItem = -1;
}

// Shared by all the main list's item calls. Returns 0 when the menu is closed or full, and 1 only
// means the item was added, not that it was chosen. The shortcut is stored as a pointer, null
// included, and read again in menuPopupDraw, so its text must live until the deferred pass.
int32_t addItem(MenuDef* m, const char* label, const char* shortcut, int32_t sep, int32_t checkable, int32_t checked,
                int32_t disabled) {
    if (!m || m->openMenu < 0 || m->itemCount >= MENU_ITEMS_MAX) return 0;
    int32_t i = m->itemCount++;
    m->labels[i] = sep ? "" : (label ? label : "");
    m->shortcuts[i] = shortcut;
    m->hasSubmenu[i] = 0;
    m->separator[i] = sep ? 1 : 0;
    m->checkable[i] = checkable ? 1 : 0;
    m->checked[i] = checked ? 1 : 0;
    m->disabled[i] = disabled ? 1 : 0;
    return 1;
}

float lineHeight(UiContext* ctx) { return ctx->font ? fontLineHeight(ctx->font) : 0; }

float rowHeight(UiContext* ctx) {
    float h = 2 * metric(ctx, &ThemeGlobals::textbox_pad_y, 4) + lineHeight(ctx);
    float t = metric(ctx, &ThemeGlobals::touch_target, 48);
    if (touchPointer(ctx) && h < t) h = t;
    return h;
}

// Drawing, hit testing and menuRowTop all take heights from here. The content height in
// menuPopupDraw is summed from the same two figures, so a change here must be made there too.
float itemHeight(UiContext* ctx, const MenuDef* m, int32_t i) {
    return m->separator[i] ? lineHeight(ctx) / 2 : rowHeight(ctx);
}

// The first non-separator item from i in direction d (wrapping), -1 none.
int32_t nextItem(const MenuDef* m, int32_t from, int32_t d) {
    int32_t n = m->itemCount;
    if (n <= 0) return -1;
    for (int32_t k = 1; k <= n; k++) {
        int32_t i = from + d * k;
        if (from < 0) i = d > 0 ? k - 1 : n - k;
        i = ((i % n) + n) % n;
        if (!m->separator[i]) return i;
    }
    return -1;
}

// Sub items of all parents share one flat array; this collects the flat indices of one parent's
// rows in order. The output needs room for MENU_SUB_ITEMS_MAX entries.
int32_t subCount(const MenuDef* m, int32_t parent, int32_t* indices) {
    int32_t c = 0;
    for (int32_t i = 0; i < m->subItemCount; i++)
        if (m->subParents[i] == parent) indices[c++] = i;
    return c;
}

// Half open, so a point on the edge between two touching rectangles belongs to only one of them.
bool inside(float px, float py, float x, float y, float w, float h) {
    return px >= x && px < x + w && py >= y && py < y + h;
}

// A width of 0 marks a list that is not on screen.
bool insideFrame(const PopupFrame& f, float px, float py) { return f.w > 0 && inside(px, py, f.x, f.y, f.w, f.h); }

void takeKey(UiContext* ctx, uint32_t key) { contextKeyConsume(ctx, key); }

const char kArrow[] = "\xee\x84\xba";  // U+E13A

// The popup member points into the arrays of this same struct, so it must stay in place while
// drawing; a copy would still refer to the original's arrays.
struct Colours {
    float bg[4], border[4], shadow[4], text[4], disabled[4], hover[4], shortcut[4], check[4];
    PopupColors popup;
};

void coloursOf(UiContext* ctx, Colours* c) {
    controlColor(ctx, "menubar.dropdown", c->bg);
    controlColor(ctx, "menubar.border", c->border);
    controlColor(ctx, "menubar.shadow", c->shadow);
    controlColor(ctx, "menubar.text", c->text);
    controlColor(ctx, "menubar.disabled_text", c->disabled);
    controlColor(ctx, "menubar.hover_bg", c->hover);
    controlColor(ctx, "menubar.shortcut", c->shortcut);
    controlColor(ctx, "menubar.check", c->check);
    c->popup = PopupColors{c->bg, c->border, c->shadow, c->text, c->disabled, c->hover, nullptr, c->shortcut, c->bg,
                           c->border, c->check};
}

// Drops items already declared this frame for the menu that was open before. The highlight of -1
// makes menuPopupDraw pick the first item that is not a separator.
void openBarMenu(MenuDef* m, int32_t index, float x, float y) {
    m->openMenu = index;
    resetItems(m);
    m->anchor[0] = x;
    m->anchor[1] = y;
    m->mainList.scroll = 0;
    m->highlight = m->pressedItem = -1;
    m->openSubmenu = -1;
}

// The pass runs later with this pointer, so the MenuDef must stay alive until the deferred draws
// are done. An open menu without items queues nothing.
void queuePass(UiContext* ctx, MenuDef* m) {
    if (ctx->measuring || m->openMenu < 0 || m->itemCount < 1) return;
    addDeferredDraw(ctx, MENU_DEFERRED_LAYER, menuPopupDraw, m);
}

}  // namespace

// Starts the bar at the window origin and lays the titles out in a row. The layout pushed here is
// popped by menuBarEnd, so the two must be paired, with the menuBarMenu calls and their items in
// between.
void menuBarBegin(UiContext* ctx, MenuDef* m) {
    if (!ctx || !m) return;
    initOnce(m);
    m->barHeight = 2 * padY(ctx) + lineHeight(ctx);
    float vw = contextViewWidth(ctx);
    if (!ctx->measuring && vw > 0 && m->barHeight > 0) {
        float c[4];
        controlColor(ctx, "menubar.bg", c);
        rendererFillRect(ctx->renderer, c, 0, 0, vw, m->barHeight);
    }
    contextSetCursorX(ctx, 0);
    contextSetCursorY(ctx, 0);
    layoutPush(ctx);
    ctx->layout.row = 1;
}

// Uses the bar height set by menuBarBegin. The result is read after the click handling, so a menu
// can get its items in the very frame it opens.
int32_t menuBarMenu(UiContext* ctx, const char* title, MenuDef* m, int32_t index) {
    if (!ctx || !m) return 0;
    initOnce(m);
    const char* t = title ? title : "";
    float bx = contextCursorX(ctx), by = contextCursorY(ctx);
    float bw = 2 * padX(ctx) + (ctx->font ? textWidthStr(ctx->font, t) : 0), bh = m->barHeight;
    // Taken before the click changes anything; it decides whether a press opens or closes, and it
    // also picks the title's colour, which therefore follows a click one frame later.
    int32_t openOnEntry = m->openMenu;
    bool hovered = !ctx->measuring && inside(ctx->pointerX, ctx->pointerY, bx, by, bw, bh);
    if (hovered) {
        if (ctx->pressed & 1u) {
            if (openOnEntry == index) closeMenu(m);
            else openBarMenu(m, index, bx, by + bh);
        } else if (m->openMenu >= 0 && m->openMenu != index) {
            // Moving along the bar switches menus.
            openBarMenu(m, index, bx, by + bh);
        }
    }
    // The open menu's list is rebuilt every frame, and its anchor follows the title if the layout
    // moves.
    if (m->openMenu == index) {
        resetItems(m);
        m->anchor[0] = bx;
        m->anchor[1] = by + bh;
    }
    if (!ctx->measuring && bh > 0 && bw > 0) {
        float c[4];
        controlColor(ctx, openOnEntry == index ? "menubar.active_bg" : hovered ? "menubar.hover_bg" : "menubar.bg", c);
        rendererFillRect(ctx->renderer, c, bx, by, bw, bh);
        if (ctx->font) {
            controlColor(ctx, "menubar.text", c);
            textDrawStr(ctx->renderer, ctx->font, t, c, bx + padX(ctx), textCenterY(ctx->font, by, bh));
        }
    }
    layoutAdvance(ctx, bw, bh, 0);
    return m->openMenu == index ? 1 : 0;
}

void menuBarEnd(UiContext* ctx, MenuDef* m) {
    if (!ctx || !m) return;
    layoutPop(ctx);
    float bw = metric(ctx, &ThemeGlobals::border_width, 1);
    if (!ctx->measuring && bw > 0) {
        float c[4];
        controlColor(ctx, "menubar.border", c);
        // Drawn inside the bar's height, so content placed below the bar is not shifted by the
        // border.
        rendererFillRect(ctx->renderer, c, 0, m->barHeight - bw, contextViewWidth(ctx), bw);
    }
    contextSetCursorX(ctx, 0);
    contextSetCursorY(ctx, m->barHeight);
    // Queued only now, when the open menu's items have been declared.
    queuePass(ctx, m);
}

void menuPopupOpen(MenuDef* m, float x, float y, float width, float height) {
    if (!m) return;
    // A second call while open closes the menu, so one button can toggle it. The id test matters
    // because a zero-filled MenuDef has openMenu 0, which would otherwise look open.
    if (m->id && m->openMenu >= 0) {
        m->openMenu = -1;
        m->openSubmenu = -1;
        return;
    }
    // Must come before openMenu is set, since the first call resets it to -1.
    initOnce(m);
    m->openMenu = 0;
    resetItems(m);
    m->anchor[0] = x;
    m->anchor[1] = y;
    m->anchor[2] = width;
    m->anchor[3] = height;
    // No bar region is exempt from the outside-press test in menuPopupDraw.
    m->barHeight = 0;
    m->mainList.scroll = 0;
    m->highlight = m->pressedItem = m->openSubmenu = -1;
}

int32_t menuPopupBegin(UiContext* ctx, MenuDef* m) {
    if (!ctx || !m) return 0;
    // An unused MenuDef still holds openMenu 0, so it is set up and reported closed instead of
    // being taken as open.
    if (!m->id) {
        initOnce(m);
        return 0;
    }
    if (m->openMenu < 0) return 0;
    resetItems(m);
    return 1;
}

void menuPopupEnd(UiContext* ctx, MenuDef* m) {
    if (ctx && m) queuePass(ctx, m);
}

int32_t menuItem(UiContext*, const char* label, MenuDef* m) { return addItem(m, label, nullptr, 0, 0, 0, 0); }
int32_t menuItemShortcut(UiContext*, const char* label, const char* shortcut, MenuDef* m) {
    return addItem(m, label, shortcut, 0, 0, 0, 0);
}
int32_t menuSeparator(UiContext*, MenuDef* m) { return addItem(m, "", nullptr, 1, 0, 0, 0); }
int32_t menuItemCheck(UiContext*, const char* label, MenuDef* m, int32_t checked) {
    return addItem(m, label, nullptr, 0, 1, checked, 0);
}
int32_t menuItemCheckShortcut(UiContext*, const char* label, const char* shortcut, MenuDef* m, int32_t checked) {
    return addItem(m, label, shortcut, 0, 1, checked, 0);
}
int32_t menuItemDisabled(UiContext*, const char* label, MenuDef* m, int32_t disabled) {
    return addItem(m, label, nullptr, 0, 0, 0, disabled);
}

// Later menuSubmenuItem calls attach to this item until the next menuSubmenu, even if plain items
// come between. When it returns 0 the previous parent stays current, so add the sub items only
// after a 1.
int32_t menuSubmenu(UiContext*, const char* label, MenuDef* m) {
    if (!addItem(m, label, nullptr, 0, 0, 0, 0)) return 0;
    m->hasSubmenu[m->itemCount - 1] = 1;
    m->currentSubmenu = m->itemCount - 1;
    return 1;
}

int32_t menuSubmenuItem(UiContext*, const char* label, MenuDef* m) {
    if (!m || m->openMenu < 0 || m->currentSubmenu < 0 || m->subItemCount >= MENU_SUB_ITEMS_MAX) return 0;
    m->subLabels[m->subItemCount] = label ? label : "";
    m->subParents[m->subItemCount] = m->currentSubmenu;
    m->subItemCount++;
    return 1;
}

// Reading clears the choice, so each one is reported once. The index counts separators too.
// chosenSubItem is not touched here.
int32_t menuTakeChoice(MenuDef* m) {
    if (!m) return -1;
    int32_t c = m->chosen;
    m->chosen = -1;
    return c;
}

float menuRowHeight(UiContext* ctx) { return ctx ? rowHeight(ctx) : 0; }

// Window position of a row after scrolling. With the view at 100, padding 4, rows of 28 and a
// separator of 10, item 2 after a row and a separator starts at 142.
float menuRowTop(UiContext* ctx, const MenuDef* m, int32_t item) {
    if (!ctx || !m) return 0;
    float y = m->mainList.viewTop - m->mainList.scroll + metric(ctx, &ThemeGlobals::popup_pad_y, 4);
    for (int32_t i = 0; i < item && i < m->itemCount; i++) y += itemHeight(ctx, m, i);
    return y;
}

// Draws the open menu and handles its input in one deferred pass, once all items are known. It
// measures and places the list, draws rows while finding the hovered one, then treats the submenu,
// the pointer and the keys. Whatever closes the menu returns at once, so later steps may rely on
// it being open.
void menuPopupDraw(UiContext* ctx, void* data) {
    auto* m = (MenuDef*)data;
    if (!ctx || !m || ctx->measuring || m->openMenu < 0 || m->itemCount < 1) return;
    Renderer* r = ctx->renderer;
    float line = lineHeight(ctx);
    float h = rowHeight(ctx), sepH = line / 2;
    float tpx = metric(ctx, &ThemeGlobals::textbox_pad_x, 6);
    float ppy = metric(ctx, &ThemeGlobals::popup_pad_y, 4);
    float bw = metric(ctx, &ThemeGlobals::border_width, 1);
    float minW = metric(ctx, &ThemeGlobals::menu_min_width, MENU_MIN_WIDTH);
    if (!(minW > 0)) minW = MENU_MIN_WIDTH;
    bool touch = touchPointer(ctx);
    float px = ctx->pointerX, py = ctx->pointerY;
    bool moved = ctx->motionX != 0 || ctx->motionY != 0;
    bool held = ctx->buttons & 1u;

    // Measure.
    float L = 0, S = 0;
    int32_t rows = 0, seps = 0;
    bool anySub = false;
    for (int32_t i = 0; i < m->itemCount; i++) {
        if (m->separator[i]) {
            seps++;
            continue;
        }
        rows++;
        if (ctx->font) {
            float w = textWidthStr(ctx->font, m->labels[i]);
            if (w > L) L = w;
            if (m->shortcuts[i]) {
                float s = textWidthStr(ctx->font, m->shortcuts[i]);
                if (s > S) S = s;
            }
        }
        if (m->hasSubmenu[i]) anySub = true;
    }
    // Submenu arrows are drawn in the shortcut column, so that column must be at least as wide as
    // the arrow.
    if (anySub && ctx->font) {
        float a = textWidthStr(ctx->font, kArrow);
        if (S < a) S = a;
    }
    PopupRequest q = {};
    q.anchorX = m->anchor[0];
    q.anchorY = m->anchor[1];
    q.anchorW = m->anchor[2];
    q.anchorH = m->anchor[3];
    q.width = 2 * tpx + L + line + MENU_GAP + (S > 0 ? S + MENU_GAP : 0);
    q.contentHeight = (float)rows * h + (float)seps * sepH + 2 * ppy;
    q.minWidth = minW;
    q.rowHeight = h;
    q.padTop = q.padBottom = ppy;
    q.visibleRows = m->itemCount;
    q.mode = 0;
    PopupFrame* f = &m->mainList;
    popupPlace(ctx, &q, f);
    popupTouchScroll(ctx, f);

    Colours C;
    coloursOf(ctx, &C);
    contextOverlayAdd(ctx, f->x, f->y, f->w, f->h);
    popupFrameDraw(ctx, f, &C.popup);
    OverlayRect clip = {f->x, f->y, f->w, f->h};
    popupClipPush(ctx, &clip);
    PopupRowLayout rl = {tpx, ppy, line, MENU_GAP, S};
    // Tested against the visible part of the list, so rows scrolled out of view cannot be hovered.
    bool inList = inside(px, py, f->x, f->viewTop, f->w, f->viewHeight);
    int32_t hover = -1;
    float y = f->viewTop - f->scroll + ppy;
    for (int32_t i = 0; i < m->itemCount; i++) {
        float ih = itemHeight(ctx, m, i);
        if (m->separator[i]) {
            if (popupRowVisible(f, y, ih) && bw > 0 && f->w > 10) {
                float c[4];
                controlColor(ctx, "menubar.separator", c);
                rendererFillRect(r, c, f->x + 5, y + (ih - bw) / 2, f->w - 10, bw);
            }
        } else {
            if (popupRowVisible(f, y, ih)) {
                PopupRowItem it = {};
                it.text = m->labels[i];
                it.shortcut = m->shortcuts[i];
                it.secondary = m->hasSubmenu[i] ? kArrow : nullptr;
                it.checkColumn = m->checkable[i];
                it.checked = m->checked[i];
                it.disabled = m->disabled[i];
                // Touch marks only the pressed row, while mouse and keyboard share one highlight.
                // That highlight is updated after the rows are drawn, so a change shows on the
                // next pass.
                it.highlighted = touch ? i == m->pressedItem : i == m->highlight;
                popupRowDraw(ctx, &rl, &it, &C.popup, f->x, y, f->w, ih);
            }
            // Separators never get here, so hover is always a real item, though possibly a
            // disabled one.
            if (inList && py >= y && py < y + ih) hover = i;
        }
        y += ih;
    }
    popupClipPop(ctx);
    if (m->highlight < 0) m->highlight = nextItem(m, -1, 1);
    // A resting pointer must not pull the highlight back after the arrow keys moved it.
    if (hover >= 0 && (moved || held)) m->highlight = hover;

    // Submenu.
    int32_t subIdx[MENU_SUB_ITEMS_MAX];
    if (m->highlight >= 0 && m->hasSubmenu[m->highlight] && m->highlight == hover) m->openSubmenu = m->highlight;
    // The submenu stays open while the pointer is on its parent row or in its frame, which still
    // holds the previous pass's placement here.
    if (m->openSubmenu >= 0 && !insideFrame(m->subList, px, py) && hover != m->openSubmenu) m->openSubmenu = -1;
    int32_t subN = 0;
    bool inSub = false;
    if (m->openSubmenu >= 0 && m->openSubmenu < m->itemCount) {
        subN = subCount(m, m->openSubmenu, subIdx);
        // A parent without sub items shows no empty box.
        if (subN == 0) m->openSubmenu = -1;
    } else {
        m->openSubmenu = -1;
    }
    if (m->openSubmenu >= 0) {
        // Computed after the main list was placed and scrolled, so the submenu lines up with the
        // parent row as drawn.
        float parentY = menuRowTop(ctx, m, m->openSubmenu);
        float widest = 0;
        for (int32_t k = 0; k < subN && ctx->font; k++) {
            float w = textWidthStr(ctx->font, m->subLabels[subIdx[k]]);
            if (w > widest) widest = w;
        }
        PopupRequest sq = {};
        sq.anchorX = f->x;
        sq.anchorY = parentY;
        sq.anchorW = f->w;
        sq.anchorH = h;
        sq.width = 2 * tpx + widest + line + MENU_GAP;
        sq.contentHeight = (float)subN * h + 2 * ppy;
        sq.minWidth = minW;
        sq.rowHeight = h;
        sq.padTop = sq.padBottom = ppy;
        sq.visibleRows = subN;
        sq.mode = 1;
        PopupFrame* sf = &m->subList;
        popupPlace(ctx, &sq, sf);
        contextOverlayAdd(ctx, sf->x, sf->y, sf->w, sf->h);
        popupFrameDraw(ctx, sf, &C.popup);
        // The index may be left over from another submenu with more rows.
        if (m->subHighlight < 0 || m->subHighlight >= subN) m->subHighlight = 0;
        inSub = inside(px, py, sf->x, sf->viewTop, sf->w, sf->viewHeight);
        float top = sf->viewTop - sf->scroll + ppy;
        int32_t subHover = inSub ? (int32_t)((py - top) / h) : -1;
        // The cast rounds towards zero, so a point just above the first row would count as row 0
        // without this test. With top 104 and rows of 28, a pointer at 165 gives 61 / 28, row 2.
        if (py < top || subHover >= subN) subHover = -1;
        if (subHover >= 0 && (moved || held)) m->subHighlight = subHover;
        popupScrollToRow(sf, top + (float)m->subHighlight * h, h);
        // Bringing the highlighted row into view may have changed the scroll, so the top is worked
        // out again before drawing.
        top = sf->viewTop - sf->scroll + ppy;
        OverlayRect sclip = {sf->x, sf->y, sf->w, sf->h};
        popupClipPush(ctx, &sclip);
        PopupRowLayout srl = {tpx, ppy, line, MENU_GAP, 0};
        for (int32_t k = 0; k < subN; k++) {
            float ry = top + (float)k * h;
            if (!popupRowVisible(sf, ry, h)) continue;
            PopupRowItem it = {};
            it.text = m->subLabels[subIdx[k]];
            it.highlighted = k == m->subHighlight;
            popupRowDraw(ctx, &srl, &it, &C.popup, sf->x, ry, sf->w, h);
        }
        popupClipPop(ctx);
        // A touch that moved past the slop is a drag, not a choice. The result is the flat index
        // over all sub items: with parents 0, 2, 2, the second row under parent 2 reports 2.
        if ((ctx->released & 1u) && subHover >= 0 && subHover == m->subHighlight && !(touch && ctx->movedPastSlop)) {
            m->chosenSubItem = subIdx[subHover];
            closeMenu(m);
            return;
        }
    } else {
        // Makes insideFrame fail for the hidden submenu, so its old rectangle neither keeps it
        // open nor absorbs presses.
        m->subList.w = 0;
    }

    // Pointer on the main list.
    bool choosable = hover >= 0 && !m->hasSubmenu[hover];
    if (touch) {
        if ((ctx->pressed & 1u) && choosable) m->pressedItem = hover;
        // Dragging or scrolling cancels the press, so lifting the finger after a scroll chooses
        // nothing.
        if (ctx->movedPastSlop || f->touchMoved) m->pressedItem = -1;
    } else if (held && choosable && m->pressedItem < 0) {
        // Only the item the press began on (or first reached) can be chosen.
        m->pressedItem = hover;
    }
    if (ctx->released & 1u) {
        int32_t p = m->pressedItem;
        // Cleared on every release, so a press that ends off its item cannot be completed by a
        // later one.
        m->pressedItem = -1;
        if (p >= 0 && p == hover && !m->disabled[p] && !m->hasSubmenu[p]) {
            m->chosen = p;
            closeMenu(m);
            return;
        }
    }
    if (ctx->pressed & 3u) {
        // The press that opened the menu is still visible in this pass. Presses on the bar or on
        // the popup's anchor are left to their own handlers; otherwise the menu would close in the
        // frame it opened.
        bool inAnchor = inside(px, py, m->anchor[0], m->anchor[1], m->anchor[2], m->anchor[3]);
        if (!insideFrame(*f, px, py) && !(m->openSubmenu >= 0 && insideFrame(m->subList, px, py)) &&
            py >= m->barHeight && !inAnchor) {
            closeMenu(m);
            return;
        }
    }

    // Keyboard.
    ctx->popupTookKeys = 1;
    if (contextKeyPressed(ctx, KEY_ESCAPE)) {
        takeKey(ctx, KEY_ESCAPE);
        // Escape, like Left below, steps back one level: first the submenu, then the whole menu.
        if (m->openSubmenu >= 0) {
            m->openSubmenu = -1;
        } else {
            closeMenu(m);
            return;
        }
    }
    bool up = contextKeyPressed(ctx, KEY_UP), down = contextKeyPressed(ctx, KEY_DOWN);
    if (up || down) {
        // Both keys are consumed even if only one was pressed; when both were, up wins.
        takeKey(ctx, KEY_UP);
        takeKey(ctx, KEY_DOWN);
        int32_t d = up ? -1 : 1;
        if (m->openSubmenu >= 0 && subN > 0) {
            // Wraps without going negative: with 4 rows, up from row 0 gives (-1 + 4) % 4 = 3.
            m->subHighlight = ((m->subHighlight + d) % subN + subN) % subN;
        } else {
            int32_t next = nextItem(m, m->highlight, d);
            if (next >= 0) m->highlight = next;
        }
    }
    if (contextKeyPressed(ctx, KEY_LEFT)) {
        takeKey(ctx, KEY_LEFT);
        if (m->openSubmenu >= 0) {
            m->openSubmenu = -1;
        } else {
            closeMenu(m);
            return;
        }
    }
    if (contextKeyPressed(ctx, KEY_RIGHT)) {
        takeKey(ctx, KEY_RIGHT);
        if (m->highlight >= 0 && m->hasSubmenu[m->highlight]) {
            m->openSubmenu = m->highlight;
            m->subHighlight = 0;
        } else {
            closeMenu(m);
            return;
        }
    }
    if (contextKeyPressed(ctx, KEY_RETURN) || contextKeyPressed(ctx, ' ')) {
        takeKey(ctx, KEY_RETURN);
        takeKey(ctx, ' ');
        if (m->openSubmenu >= 0) {
            // Counted again because Right may have opened a submenu since subIdx was last filled.
            int32_t n = subCount(m, m->openSubmenu, subIdx);
            if (n > 0) {
                int32_t k = m->subHighlight >= 0 && m->subHighlight < n ? m->subHighlight : 0;
                m->chosenSubItem = subIdx[k];
                closeMenu(m);
                return;
            }
        } else if (m->highlight >= 0 && !m->separator[m->highlight] && !m->disabled[m->highlight]) {
            if (m->hasSubmenu[m->highlight]) {
                m->openSubmenu = m->highlight;
                m->subHighlight = 0;
            } else {
                m->chosen = m->highlight;
                closeMenu(m);
                return;
            }
        }
    }
    // Jumps to the next item whose label starts with the typed character, ignoring ASCII case. The
    // search starts after the highlight and wraps, so repeating a letter cycles: in Open, Save,
    // Settings, "s" from Save goes to Settings and then back to Save. Space is left out because it
    // chooses the highlighted item.
    if (ctx->typedLength > 0) {
        char typed[CONTEXT_TYPED_MAX];
        int32_t n = contextTypedText(ctx, typed, (int32_t)sizeof typed);
        unsigned char c = n > 0 ? (unsigned char)typed[0] : 0;
        if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
        for (int32_t k = 1; c && c != ' ' && k <= m->itemCount; k++) {
            int32_t i = ((m->highlight < 0 ? -1 : m->highlight) + k) % m->itemCount;
            if (m->separator[i] || m->disabled[i]) continue;
            unsigned char l = (unsigned char)m->labels[i][0];
            if (l >= 'a' && l <= 'z') l = (unsigned char)(l - 32);
            if (l == c) {
                m->highlight = i;
                break;
            }
        }
    }
    // Reached only while the menu is still open, so a menu closed in this pass does not take the
    // capture again.
    if (m->openMenu >= 0) {
        contextCapture(ctx, m);
        contextSetPopupActive(ctx);
    }
}
