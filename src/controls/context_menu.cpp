// Context menu: the one pop-up list of commands of a UI context.
#include "controls/context_menu.h"

#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/context_controls.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

constexpr uint32_t KEY_SPACE = 32;

// A missing context or missing globals give the fallback. A value that is present is returned as
// it is, even 0, so a caller that can't use 0 has to test for it, as the menu width does.
float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx && ctx->globals ? ctx->globals->*m : fallback;
}

// A row keeps offsets into the shared text, not pointers, because growing that text may move it.
// An offset of -1 or one past the stored text reads as an empty string, so the result is never
// null.
const char* rowText(const ContextMenuState* m, int32_t offset) {
    return offset >= 0 && m->text && offset < m->textLength ? m->text + offset : "";
}

// Both choosing by release and choosing by key go through this test. It checks the range first, so
// -1 or an index left from a longer list is simply not choosable.
bool rowChoosable(const ContextMenuState* m, int32_t i) {
    return i >= 0 && i < m->rowCount && !m->rows[i].separator && (m->rows[i].flags & CONTEXT_MENU_ENABLED);
}

// The state owns its row array and its text block, so both go before the state itself. Takes void*
// because it is registered as a hook.
void menuFree(void* record) {
    ContextMenuState* m = (ContextMenuState*)record;
    if (!m) return;
    free(m->rows);
    free(m->text);
    free(m);
}

// The top of row i in window coordinates.
float rowTop(const ContextMenuState* m, const ContextMenuLayout* L, const PopupFrame* f, int32_t i) {
    // Scrolling moves the content up, hence the minus. With viewTop 100, scroll 10, padY 4 and
    // rows 28 high, row 0 starts at 94 and row 1 at 122. rowAt and the drawing loop use the same
    // sum, so a change here must be made there too.
    float y = f->viewTop - f->scroll + L->padY;
    for (int32_t k = 0; k < i && k < m->rowCount; k++) y += m->rows[k].separator ? L->separatorHeight : L->rowHeight;
    return y;
}

// The item row under y, or -1.
int32_t rowAt(const ContextMenuState* m, const ContextMenuLayout* L, const PopupFrame* f, float py) {
    float y = f->viewTop - f->scroll + L->padY;
    for (int32_t i = 0; i < m->rowCount; i++) {
        float h = m->rows[i].separator ? L->separatorHeight : L->rowHeight;
        // The range is half open, so a y on the border of two rows belongs to the lower one. A
        // separator takes up height but is never hit.
        if (!m->rows[i].separator && py >= y && py < y + h) return i;
        y += h;
    }
    return -1;
}

// Steps from a row to the next one that is not a separator, wrapping at both ends. With item,
// separator, item, a step of 1 from row 0 gives row 2, and from row 2 it gives row 0. Disabled
// items are not skipped: they can be highlighted but not chosen. Gives -1 when there are only
// separators.
int32_t nextItem(const ContextMenuState* m, int32_t from, int32_t step) {
    int32_t n = m->rowCount;
    if (n <= 0) return -1;
    int32_t i = from;
    for (int32_t k = 0; k < n; k++) {
        // A negative start means no row yet, so the search enters at the end the step moves away
        // from. Home and End rely on this by passing -1.
        if (i < 0) i = step > 0 ? 0 : n - 1;
        else i = (i + step + n) % n;
        // The start row itself is reached last, after n steps, so a single item among separators
        // keeps the highlight.
        if (!m->rows[i].separator) return i;
    }
    return -1;
}

void placeInWindow(UiContext* ctx, ContextMenuState* m, PopupWindow* pw, const ContextMenuLayout* L) {
    popupWindowPlace(pw, m->x, m->y, 0, 0, L->width, L->height);
    // When the popup window does not show, the frame from popupPlace is left untouched and the
    // menu is drawn in the main window.
    if (!popupWindowVisible(pw)) {
        m->inPopupWindow = 0;
        return;
    }
    int32_t gx = 0, gy = 0, gw = 0, gh = 0;
    PopupFrame* f = &m->frame;
    // A configured size of 0 is a size the platform did not report.
    if (popupWindowConfigured(pw, &gx, &gy, &gw, &gh)) {
        f->x = (float)gx;
        f->y = (float)gy;
        f->w = gw > 0 ? (float)gw : L->width;
        f->h = gh > 0 ? (float)gh : L->height;
    } else {
        f->x = m->x;
        f->y = m->y;
        f->w = L->width;
        f->h = L->height;
    }
    // The whole frame is the view here, and the content height stays that of the layout. If the
    // platform gave less height than asked for, the rows scroll, and the old scroll offset is
    // clamped to the new range.
    f->viewTop = f->y;
    f->viewHeight = f->h;
    f->contentHeight = L->height;
    f->sheet = 0;
    popupScrollClamp(f);
    m->inPopupWindow = 1;
    (void)ctx;
}

}  // namespace

ContextMenuState* contextMenuState(UiContext* ctx) { return ctx ? (ContextMenuState*)ctx->contextMenu : nullptr; }

void contextMenuFrameEnd(UiContext* ctx) {
    ContextMenuState* m = contextMenuState(ctx);
    // Runs once for each presented frame. A second run in the same frame would find keptAlive
    // already cleared and close a menu that is still in use.
    if (!m || m->endedFrame == ctx->framesPresented) return;
    m->endedFrame = ctx->framesPresented;
    // An owner that stops calling contextMenuBegin and contextMenuEnd loses its menu here, at the
    // end of the first frame in which nothing set keptAlive.
    if (m->open && !m->keptAlive) contextMenuReset(ctx, m);
    m->keptAlive = 0;
}

int32_t contextMenuOpenAt(UiContext* ctx, const void* owner, float x, float y) {
    if (!ctx || !owner || ctx->measuring) return 0;
    ContextMenuState* m = contextMenuState(ctx);
    if (!m) {
        m = (ContextMenuState*)calloc(1, sizeof(ContextMenuState));
        if (!m) {
            LOGF(LOG_ERROR, "context menu: cannot allocate the menu state");
            return 0;
        }
        // No frame has been ended yet; 0 could equal the current frame number and make the first
        // frame end do nothing.
        m->endedFrame = -1;
        ctx->contextMenu = m;
        contextControlsSetMenuHooks(contextMenuFrameEnd, menuFree);
    }
    ControlId menuId = idFromPointer(m);
    // Another control holding the capture blocks the menu. The menu's own capture does not, so
    // opening again while open moves the menu to the new owner and position.
    if (ctx->captureId && ctx->captureId != menuId) return 0;
    m->owner = owner;
    // keptAlive starts at 1 so the menu outlives this frame even if its owner's turn has already
    // passed. opening makes the first contextMenuEnd ignore keys, releases and outside presses,
    // which may belong to the action that opened the menu.
    m->open = m->opening = m->keptAlive = 1;
    m->accepting = 0;
    m->x = x;
    m->y = y;
    m->hovered = m->pressed = -1;
    m->inPopupWindow = 0;
    m->frame.scroll = 0;
    // The row and text buffers keep their capacity and are reused; only the counts go back to 0.
    m->rowCount = 0;
    m->textLength = 0;
    m->failed = 0;
    contextCapture(ctx, m);
    return 1;
}

int32_t contextMenuOpenAtPointer(UiContext* ctx, const void* owner) {
    if (!ctx) return 0;
    return contextMenuOpenAt(ctx, owner, ctx->pointerX, ctx->pointerY);
}

int32_t contextMenuIsOpen(UiContext* ctx, const void* owner) {
    ContextMenuState* m = contextMenuState(ctx);
    return m && m->open && owner && m->owner == owner;
}

void contextMenuClose(UiContext* ctx, const void* owner) {
    if (contextMenuIsOpen(ctx, owner)) contextMenuReset(ctx, contextMenuState(ctx));
}

// Every way of closing ends here. The state and its buffers stay allocated for the next opening.
// Without a context only the state's own fields are cleared.
void contextMenuReset(UiContext* ctx, ContextMenuState* m) {
    if (!m) return;
    m->open = 0;
    m->owner = nullptr;
    m->accepting = 0;
    m->hovered = m->pressed = -1;
    m->inPopupWindow = 0;
    m->frame.scroll = 0;
    if (!ctx) return;
    // The popup window and the capture may by now belong to another control, so each is given up
    // only if this menu holds it.
    if (ctx->popupWindow && popupWindowOwnedBy(ctx->popupWindow, m)) popupWindowClose(ctx->popupWindow);
    if (ctx->captureId == idFromPointer(m)) ctx->captureId = 0;
    contextSetPopupActive(ctx);
}

// The rows are given anew in each frame: a result of 1 means the owner must add them and then call
// contextMenuEnd. The highlight and scroll carry over from the last frame, so they refer to rows
// by index.
int32_t contextMenuBegin(UiContext* ctx, const void* owner) {
    if (!ctx || ctx->measuring || !contextMenuIsOpen(ctx, owner)) return 0;
    ContextMenuState* m = contextMenuState(ctx);
    m->rowCount = 0;
    m->textLength = 0;
    m->accepting = 1;
    m->failed = 0;
    return 1;
}

// Appends the string with its terminator and returns its offset, or -1. From empty, "Cut" goes to
// 0 and "Copy" to 4, leaving textLength at 9.
int32_t contextMenuStore(ContextMenuState* m, const char* text) {
    if (!m || !text) return -1;
    int64_t len = (int64_t)strlen(text);
    int64_t need = (int64_t)m->textLength + len + 1;
    if (need > INT32_MAX) {
        LOGF(LOG_ERROR, "context menu: cannot grow the text to %lld bytes", (long long)need);
        return -1;
    }
    if (need > m->textCapacity) {
        int64_t cap = m->textCapacity > 0 ? m->textCapacity : CONTEXT_MENU_TEXT_FIRST;
        while (cap < need) cap *= 2;
        // Doubling in 64 bits can't overflow, and need was checked against INT32_MAX, so the
        // clamped capacity still holds it.
        if (cap > INT32_MAX) cap = INT32_MAX;
        // The result goes to a separate pointer because on failure the old block is still valid
        // and still owned by the state.
        char* grown = (char*)realloc(m->text, (size_t)cap);
        if (!grown) {
            LOGF(LOG_ERROR, "context menu: cannot grow the text to %d bytes", (int)cap);
            return -1;
        }
        m->text = grown;
        m->textCapacity = (int32_t)cap;
    }
    int32_t at = m->textLength;
    memcpy(m->text + at, text, (size_t)len + 1);
    m->textLength += (int32_t)len + 1;
    return at;
}

int32_t contextMenuAppend(ContextMenuState* m, int32_t command, const char* text, const char* shortcut,
                          int32_t flags, int32_t separator) {
    // After one failure the later rows are refused too, and contextMenuEnd then closes the menu
    // instead of showing an incomplete list.
    if (!m || m->failed) return 0;
    if (m->rowCount >= m->rowCapacity) {
        int32_t cap = m->rowCapacity > 0 ? m->rowCapacity * 2 : CONTEXT_MENU_ROWS_FIRST;
        void* grown = realloc(m->rows, (size_t)cap * sizeof(ContextMenuRow));
        if (!grown) {
            LOGF(LOG_ERROR, "context menu: cannot grow the rows to %d", cap);
            m->failed = 1;
            return 0;
        }
        m->rows = (ContextMenuRow*)grown;
        m->rowCapacity = cap;
    }
    ContextMenuRow* r = &m->rows[m->rowCount];
    r->command = command;
    r->flags = flags;
    r->textOffset = -1;
    r->shortcutOffset = -1;
    r->separator = separator ? 1 : 0;
    if (!separator) {
        r->textOffset = contextMenuStore(m, text ? text : "");
        if (r->textOffset < 0) {
            m->failed = 1;
            return 0;
        }
        if (shortcut && shortcut[0]) {
            r->shortcutOffset = contextMenuStore(m, shortcut);
            if (r->shortcutOffset < 0) {
                m->failed = 1;
                return 0;
            }
        }
    }
    // Counted only once its texts are stored, so a half-filled row is never seen by layout or
    // drawing.
    m->rowCount++;
    return 1;
}

int32_t contextMenuItem(UiContext* ctx, int32_t command, const char* text, const char* shortcut, int32_t flags) {
    ContextMenuState* m = contextMenuState(ctx);
    if (!m || !m->accepting) return 0;
    return contextMenuAppend(m, command, text, shortcut, flags, 0);
}

int32_t contextMenuSeparator(UiContext* ctx) {
    ContextMenuState* m = contextMenuState(ctx);
    if (!m || !m->accepting || m->failed) return 0;
    return contextMenuAppend(m, 0, nullptr, nullptr, 0, 1);
}

void contextMenuLayout(UiContext* ctx, const ContextMenuState* m, ContextMenuLayout* L) {
    memset(L, 0, sizeof *L);
    UiFont* font = ctx ? ctx->font : nullptr;
    float line = fontLineHeight(font);
    L->padX = metric(ctx, &ThemeGlobals::textbox_pad_x, 6);
    L->padY = metric(ctx, &ThemeGlobals::popup_pad_y, 4);
    // The check column is part of the width whether or not a row is checked, so the texts line up
    // and the menu keeps its width when a check changes.
    L->checkWidth = font ? line : 0;
    L->gap = CONTEXT_MENU_GAP;
    L->rowHeight = line + 2 * metric(ctx, &ThemeGlobals::textbox_pad_y, 4);
    if (ctx && ctx->pointerKind == 3) {
        // Touch rows are raised to the touch target height; separators are not, as they can't be
        // chosen.
        float t = metric(ctx, &ThemeGlobals::touch_target, 48);
        if (L->rowHeight < t) L->rowHeight = t;
    }
    L->separatorHeight = line * 0.5f;
    float mw = metric(ctx, &ThemeGlobals::menu_min_width, CONTEXT_MENU_MIN_WIDTH);
    L->minWidth = mw > 0 ? mw : CONTEXT_MENU_MIN_WIDTH;
    float widest = 0;
    int32_t items = 0, seps = 0;
    for (int32_t i = 0; m && i < m->rowCount; i++) {
        const ContextMenuRow* r = &m->rows[i];
        if (r->separator) {
            seps++;
            continue;
        }
        items++;
        if (font) {
            float w = textWidthStr(font, rowText(m, r->textOffset));
            if (w > widest) widest = w;
            if (r->shortcutOffset >= 0) {
                float s = textWidthStr(font, rowText(m, r->shortcutOffset));
                if (s > L->shortcutWidth) L->shortcutWidth = s;
            }
        }
    }
    // The widest text and the widest shortcut may come from different rows, since they form two
    // columns. With a check column of 20, padX 6, text 100 and shortcut 50, the width is 20 + 12 +
    // 100 + 4 + 54 = 190.
    float w = L->checkWidth + 2 * L->padX + widest + 4 + (L->shortcutWidth > 0 ? L->shortcutWidth + 4 : 0);
    L->width = w > L->minWidth ? w : L->minWidth;
    L->height = 2 * L->padY + L->rowHeight * (float)items + L->separatorHeight * (float)seps;
    L->rowCount = items + seps;
}

int32_t contextMenuEnd(UiContext* ctx, const void* owner, int32_t* chosen) {
    ContextMenuState* m = contextMenuState(ctx);
    // Without a contextMenuBegin that returned 1 for this owner in this pass, accepting is 0 and
    // nothing happens.
    if (!ctx || !m || !m->accepting || !m->open || m->owner != owner) return 0;
    m->accepting = 0;
    if (m->failed) {
        LOGF(LOG_ERROR, "context menu: closed, the rows could not be stored");
        contextMenuReset(ctx, m);
        return 0;
    }
    if (m->rowCount == 0) {
        LOGF(LOG_WARN, "context menu: closed, the owner gave no rows");
        contextMenuReset(ctx, m);
        return 0;
    }
    PopupWindow* pw = popupWindowGet(ctx);
    if (!pw && m->inPopupWindow) {
        contextMenuReset(ctx, m);
        return 0;
    }
    // A menu that was in the popup window closes when that window is hidden, has lost its surface
    // or was dismissed.
    if (pw && m->inPopupWindow && (!pw->shown || !pw->surface || popupWindowDismissed(pw))) {
        contextMenuReset(ctx, m);
        return 0;
    }
    ContextMenuLayout L;
    contextMenuLayout(ctx, m, &L);
    PopupRequest q;
    memset(&q, 0, sizeof q);
    q.anchorX = m->x;
    q.anchorY = m->y;
    q.width = L.width;
    q.contentHeight = L.height;
    q.minWidth = L.minWidth;
    q.rowHeight = L.rowHeight;
    q.padTop = q.padBottom = L.padY;
    q.visibleRows = L.rowCount;
    q.mode = 0;
    PopupFrame* f = &m->frame;
    popupPlace(ctx, &q, f);
    // Half a unit of slack keeps rounding from counting as an overflow.
    bool fits = L.height <= f->viewHeight + 0.5f && L.width <= f->w + 0.5f;
    // The popup window is used only when the list is cut off inside the main window and is not
    // shown as a sheet. The choice is made again each frame.
    if (pw && !f->sheet && !fits) placeInWindow(ctx, m, pw, &L);
    else m->inPopupWindow = 0;
    popupTouchScroll(ctx, f);
    bool opening = m->opening != 0;
    m->opening = 0;
    OverlayRect rect = {f->x, f->y, f->w, f->h};
    bool inside = popupRectContains(&rect, ctx->pointerX, ctx->pointerY) != 0;
    bool touch = ctx->pointerKind == 3;
    int32_t hit = inside ? rowAt(m, &L, f, ctx->pointerY) : -1;
    // A pointer at rest does not set the highlight, otherwise it would undo each arrow key in the
    // next frame.
    if (hit >= 0 && (ctx->motionX != 0 || ctx->motionY != 0 || ctx->buttons != 0)) m->hovered = hit;
    bool leftPressed = (ctx->pressed & 1u) != 0;
    if (touch) {
        // A touch picks its row when it goes down, and scrolling cancels it. With the other
        // pointers the pressed row follows the pointer while the left button is held, so one can
        // press, drag and release on another row.
        if (leftPressed && hit >= 0) m->pressed = hit;
        if (f->touchMoved) m->pressed = -1;
    } else if (hit >= 0 && ((ctx->buttons & 1u) || leftPressed)) {
        m->pressed = hit;
    }
    int32_t result = 0;
    if ((ctx->released & 1u) && !opening) {
        // The release must be over the pressed row. Releasing elsewhere, or on a disabled item,
        // leaves the menu open.
        if (m->pressed >= 0 && m->pressed == hit && rowChoosable(m, hit)) {
            if (chosen) *chosen = m->rows[hit].command;
            result = 1;
        }
        m->pressed = -1;
        if (result) {
            // The command is copied out before the reset, and the function returns at once because
            // the menu no longer has an owner or a capture.
            contextMenuReset(ctx, m);
            return 1;
        }
    }
    if (!opening) {
        ctx->popupTookKeys = 1;
        if (contextKeyPressed(ctx, KEY_ESCAPE)) {
            contextKeyConsume(ctx, KEY_ESCAPE);
            contextMenuReset(ctx, m);
            return 0;
        }
        if (contextKeyPressed(ctx, KEY_DOWN)) {
            contextKeyConsume(ctx, KEY_DOWN);
            m->hovered = nextItem(m, m->hovered, 1);
        }
        if (contextKeyPressed(ctx, KEY_UP)) {
            contextKeyConsume(ctx, KEY_UP);
            m->hovered = nextItem(m, m->hovered, -1);
        }
        if (contextKeyPressed(ctx, KEY_HOME)) {
            contextKeyConsume(ctx, KEY_HOME);
            m->hovered = nextItem(m, -1, 1);
        }
        if (contextKeyPressed(ctx, KEY_END)) {
            contextKeyConsume(ctx, KEY_END);
            m->hovered = nextItem(m, -1, -1);
        }
        bool enter = contextKeyPressed(ctx, KEY_RETURN) != 0, space = contextKeyPressed(ctx, KEY_SPACE) != 0;
        if (enter || space) {
            // Both keys are consumed even if the highlighted row can't be chosen; the menu then
            // stays open.
            contextKeyConsume(ctx, KEY_RETURN);
            contextKeyConsume(ctx, KEY_SPACE);
            if (rowChoosable(m, m->hovered)) {
                if (chosen) *chosen = m->rows[m->hovered].command;
                contextMenuReset(ctx, m);
                return 1;
            }
        }
        if ((ctx->pressed & 7u) && !inside) {
            contextMenuReset(ctx, m);
            return 0;
        }
    }
    // The owner may have given fewer rows than in the last frame, so a highlight past the end is
    // dropped before its position is used.
    if (m->hovered >= m->rowCount) m->hovered = -1;
    if (m->hovered >= 0) popupScrollToRow(f, rowTop(m, &L, f, m->hovered), L.rowHeight);
    contextOverlayAdd(ctx, f->x, f->y, f->w, f->h);
    // The overlay area, the capture and keptAlive are renewed in each frame the menu stays open;
    // the early returns above skip this because they have closed it.
    contextCapture(ctx, m);
    m->keptAlive = 1;
    if (m->inPopupWindow && pw) {
        popupWindowSetDraw(pw, contextMenuDrawPopup, m);
    } else {
        // The menu may have moved back from the popup window to the main one, and would otherwise
        // leave its window open.
        if (pw && popupWindowOwnedBy(pw, m)) popupWindowClose(pw);
        addDeferredDraw(ctx, 2, contextMenuDrawDeferred, m);
    }
    return 0;
}

// The layout is worked out again from the context passed in, which is the popup's own one when the
// menu is drawn there.
void contextMenuDrawIn(UiContext* ctx, ContextMenuState* m, const PopupFrame* f) {
    if (!ctx || !m || !f) return;
    ContextMenuLayout L;
    contextMenuLayout(ctx, m, &L);
    float bg[4], border[4], shadow[4], text[4], disabled[4], hover[4], shortcut[4], check[4], sep[4];
    contextPaletteColor(ctx, "menubar.dropdown", bg);
    contextPaletteColor(ctx, "menubar.border", border);
    contextPaletteColor(ctx, "menubar.shadow", shadow);
    contextPaletteColor(ctx, "menubar.text", text);
    contextPaletteColor(ctx, "menubar.disabled_text", disabled);
    contextPaletteColor(ctx, "menubar.hover_bg", hover);
    contextPaletteColor(ctx, "menubar.shortcut", shortcut);
    contextPaletteColor(ctx, "menubar.check", check);
    contextPaletteColor(ctx, "menubar.separator", sep);
    PopupColors colours = {bg, border, shadow, text, disabled, hover, nullptr, shortcut, bg, border, check};
    popupFrameDraw(ctx, f, &colours);
    rendererClipPush(ctx->renderer, f->x, f->y, f->w, f->h);
    PopupRowLayout rl = {L.padX, L.padY, L.checkWidth, L.gap, L.shortcutWidth};
    bool touch = ctx->pointerKind == 3;
    float y = f->viewTop - f->scroll + L.padY;
    float bw = metric(ctx, &ThemeGlobals::border_width, 1);
    for (int32_t i = 0; i < m->rowCount; i++) {
        const ContextMenuRow* r = &m->rows[i];
        float h = r->separator ? L.separatorHeight : L.rowHeight;
        // Rows wholly outside the view are skipped but still add their height below, so the later
        // rows keep their places.
        if (y + h > f->viewTop && y < f->viewTop + f->viewHeight) {
            if (r->separator) {
                // The line is centred in the row's height and inset by 5 on both sides, so a frame
                // of width 10 or less gets none.
                if (bw > 0 && f->w - 10 > 0) rendererFillRect(ctx->renderer, sep, f->x + 5, y + (h - bw) / 2, f->w - 10, bw);
            } else {
                PopupRowItem item;
                memset(&item, 0, sizeof item);
                item.text = rowText(m, r->textOffset);
                item.shortcut = r->shortcutOffset >= 0 ? rowText(m, r->shortcutOffset) : nullptr;
                item.checkColumn = (r->flags & (CONTEXT_MENU_CHECKED | CONTEXT_MENU_CHECK_COLUMN)) != 0;
                item.checked = (r->flags & CONTEXT_MENU_CHECKED) != 0;
                item.disabled = !(r->flags & CONTEXT_MENU_ENABLED);
                // With touch there is no hovering, so the row under the finger is marked instead.
                item.highlighted = touch ? m->pressed == i : m->hovered == i;
                popupRowDraw(ctx, &rl, &item, &colours, f->x, y, f->w, L.rowHeight);
            }
        }
        y += h;
    }
    rendererClipPop(ctx->renderer);
}

void contextMenuDrawDeferred(UiContext* ctx, void* data) {
    ContextMenuState* m = (ContextMenuState*)data;
    // The draw runs after contextMenuEnd, and the menu may have been closed in between.
    if (!m || !m->open || m->rowCount <= 0) return;
    contextMenuDrawIn(ctx, m, &m->frame);
}

void contextMenuDrawPopup(UiContext* popupCtx, void* data) {
    ContextMenuState* m = (ContextMenuState*)data;
    if (!m || !m->open || m->rowCount <= 0) return;
    // The popup window has its own origin, so a copy is moved to 0, 0. Changing the stored frame
    // would break hit testing, which uses main window coordinates.
    PopupFrame f = m->frame;
    f.x = f.y = f.viewTop = 0;
    contextMenuDrawIn(popupCtx, m, &f);
}
