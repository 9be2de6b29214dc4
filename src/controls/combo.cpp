// The combo box and its drop-down list.
#include "controls/combo.h"

#include <cstdlib>
#include <cstring>

#include "controls/behavior.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/context_controls.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Runs a combo box in one call per frame: comboboxCore lays out the box, takes input, updates the
// selection, draws the box and queues the open list to be drawn on top. The list's geometry sits
// in s->frame, which placement fills and which hit tests, scrolling and both draw callbacks read.
// One record per context names the box whose list is open; keepList has to renew it every frame,
// or dropdownEndFrame drops it and the box closes its list on its next call. The list goes into
// the shared popup window when that is visible, otherwise into the owning window.
constexpr uint32_t KEY_SPACE = 32;
const char* const ARROW_TEXT = "\xEE\x84\xB6";  // U+E136

// The context's one open list: which box kept it alive this frame. The
// frame end closes a list whose box was not drawn; the state itself is
// never touched from there, as its owner may have dropped it.
struct DropdownRecord {
    const void* owner;
    // Set by keepList and cleared at the frame end, so it vouches for one frame only.
    int32_t touched;
};

float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}

float boxHeight(UiContext* ctx) { return contextRowHeight(ctx); }

void dropdownEndFrame(UiContext* ctx) {
    DropdownRecord* d = (DropdownRecord*)ctx->dropdownList;
    if (!d || !d->owner) return;
    if (!d->touched) {
        // Capture and press are dropped only if this box still holds them; another control may
        // have taken them since.
        if (ctx->captureId == idFromPointer(d->owner)) ctx->captureId = 0;
        if (ctx->activeId == idFromPointer(d->owner)) ctx->activeId = 0;
        if (ctx->popupWindow && popupWindowOwnedBy(ctx->popupWindow, d->owner)) popupWindowClose(ctx->popupWindow);
        d->owner = nullptr;
    }
    d->touched = 0;
}

void dropdownFree(void* record) { free(record); }

// Made on first use. When that fails, keepList records no owner, and comboboxCore then closes the
// list on the box's next call.
DropdownRecord* dropdownRecord(UiContext* ctx) {
    if (!ctx->dropdownList) {
        ctx->dropdownList = calloc(1, sizeof(DropdownRecord));
        if (!ctx->dropdownList) {
            LOGF(LOG_ERROR, "combobox: cannot allocate the drop-down record");
            return nullptr;
        }
        contextControlsSetDropdownHooks(dropdownEndFrame, dropdownFree);
    }
    return (DropdownRecord*)ctx->dropdownList;
}

// Resets the list and gives up capture and press, but leaves selection and highlight alone. The
// popup window is not closed here: comboboxCore does that near its end, once open is 0.
void closeList(UiContext* ctx, ComboBoxState* s) {
    s->open = 0;
    s->pressed = -1;
    s->frame.scroll = 0;
    s->typeaheadLength = 0;
    s->inPopupWindow = 0;
    ctx->captureId = 0;
    ctx->activeId = 0;
    contextSetPopupActive(ctx);
    DropdownRecord* d = (DropdownRecord*)ctx->dropdownList;
    if (d && d->owner == s) d->owner = nullptr;
}

// The highlight starts at the selection, and focus is taken because the list answers keys only
// while the box has it. Capture comes later, from keepList.
void openList(UiContext* ctx, ComboBoxState* s, ControlId id) {
    s->open = 1;
    s->pressed = -1;
    s->frame.scroll = 0;
    s->highlighted = s->selected;
    s->typeaheadLength = 0;
    s->typeaheadNs = 0;
    focusSet(ctx, id);
}

// What keeps an open list for the next frame: focus, the press and the
// pointer capture, renewed every frame it is drawn.
void keepList(UiContext* ctx, ComboBoxState* s, ControlId id) {
    focusSet(ctx, id);
    ctx->activeId = id;
    contextCapture(ctx, s);
    DropdownRecord* d = dropdownRecord(ctx);
    if (d) {
        // Taking over the record ends another box's open list: that box finds a different owner on
        // its next call and closes.
        d->owner = s;
        d->touched = 1;
    }
}

// Tries the popup window first and falls back to the owning window. inPopupWindow records the
// outcome, which later picks the draw callback and how wheel and touch are handled.
void placeList(UiContext* ctx, ComboBoxState* s, PopupWindow* pw, float x, float y, float w, float h) {
    if (pw && comboboxPlaceWindow(ctx, s, pw, x, y, w, h)) {
        s->inPopupWindow = 1;
        return;
    }
    s->inPopupWindow = 0;
    comboboxPlace(ctx, s, x, y, w, h);
}

// Fits the widest item plus padding but is never narrower than the box: text 150 wide with padding
// 6 gives 162, which a box 200 wide raises to 200. Without a font only the padding counts.
float listWidth(UiContext* ctx, const ComboBoxState* s, float boxW) {
    float widest = 0;
    if (ctx->font) {
        for (int32_t i = 0; i < s->count; i++) {
            float tw = textWidthStr(ctx->font, s->items[i]);
            if (tw > widest) widest = tw;
        }
    }
    float w = widest + 2 * metric(ctx, &ThemeGlobals::textbox_pad_x, 6);
    return w < boxW ? boxW : w;
}

float contentHeight(UiContext* ctx, const ComboBoxState* s) {
    return (float)s->count * popupRowHeight(ctx) + 2 * metric(ctx, &ThemeGlobals::popup_pad_y, 4);
}

// Where row 0 starts after scrolling, which may be above the view: viewTop 100, scroll 30 and
// padding 4 give 74.
float rowsTop(UiContext* ctx, const PopupFrame* f) {
    return f->viewTop - f->scroll + metric(ctx, &ThemeGlobals::popup_pad_y, 4);
}

// With rows starting at 74 and 20 high, py 120 gives 46 / 20, so row 2. A point below the last row
// yields an index of count or more and so -1.
int32_t rowAt(UiContext* ctx, const ComboBoxState* s, float py) {
    float rh = popupRowHeight(ctx);
    if (!(rh > 0)) return -1;
    float d = py - rowsTop(ctx, &s->frame);
    // Tested before the cast, which cuts toward zero and would turn -0.5 into row 0.
    if (d < 0) return -1;
    int32_t i = (int32_t)(d / rh);
    return i < s->count ? i : -1;
}

// Folds A to Z only; bytes of multi-byte UTF-8 characters must match exactly.
bool asciiEqualNoCase(unsigned char a, unsigned char b) {
    if (a >= 'A' && a <= 'Z') a = (unsigned char)(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = (unsigned char)(b - 'A' + 'a');
    return a == b;
}

// Bytes past COMBO_TYPEAHEAD_MAX are dropped. The terminator may land at that index, so the buffer
// needs one byte more than the limit.
void appendTyped(ComboBoxState* s, const char* typed, int32_t n) {
    for (int32_t i = 0; i < n && s->typeaheadLength < COMBO_TYPEAHEAD_MAX; i++)
        s->typeahead[s->typeaheadLength++] = typed[i];
    s->typeahead[s->typeaheadLength] = 0;
}

void drawBox(UiContext* ctx, const ComboBoxState* s, int32_t enabled, int32_t hovered, int32_t focused, float x,
             float y, float W, float B) {
    if (ctx->measuring || !ctx->renderer) return;
    bool active = ctx->activeId == idFromPointer(s);
    float bg[4], text[4];
    controlColor(ctx,
                 !enabled  ? "combo.disabled_bg"
                 : hovered ? (active ? "combo.active_bg" : "combo.hover_bg")
                           : "combo.bg",
                 bg);
    controlColor(ctx, enabled ? "combo.text" : "combo.disabled_text", text);
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = W;
    p.h = B;
    int32_t st = 0;
    if (!enabled) st |= SKIN_STATE_DISABLED;
    if (hovered) st |= SKIN_STATE_HOVER;
    if (hovered && active) st |= SKIN_STATE_ACTIVE;
    if (focused) st |= SKIN_STATE_FOCUSED;
    p.state = st;
    // A skin that draws replaces only the box's frame; text and arrow below are drawn either way.
    if (!contextSkinDraw(ctx, "combobox", &p)) {
        float radius = metric(ctx, &ThemeGlobals::rounding, 4);
        float line[4];
        controlColor(ctx, focused ? "textbox.cursor" : "combo.border", line);
        rendererFillRoundRect(ctx->renderer, bg, x, y, W, B, radius);
        rendererStrokeRoundRect(ctx->renderer, line, x, y, W, B, radius, metric(ctx, &ThemeGlobals::border_width, 1));
    }
    if (!ctx->font) return;
    float padX = ctx->globals ? ctx->globals->padding[0] : 6.0f;
    const char* chosen = s->selected >= 0 && s->selected < s->count ? s->items[s->selected] : "";
    textDrawStr(ctx->renderer, ctx->font, chosen, text, x + padX, y + metric(ctx, &ThemeGlobals::textbox_pad_y, 4));
    float aw = textWidthStr(ctx->font, ARROW_TEXT);
    float ah = fontAscent(ctx->font) - fontDescent(ctx->font);
    textDrawStr(ctx->renderer, ctx->font, ARROW_TEXT, text, x + W - padX - aw, y + (B - ah) / 2);
}

}  // namespace

void comboboxPlace(UiContext* ctx, ComboBoxState* s, float x, float y, float w, float h) {
    if (!ctx || !s) return;
    float padY = metric(ctx, &ThemeGlobals::popup_pad_y, 4);
    PopupRequest q;
    memset(&q, 0, sizeof q);
    q.anchorX = x;
    q.anchorY = y;
    q.anchorW = w;
    q.anchorH = h;
    q.width = listWidth(ctx, s, w);
    q.contentHeight = contentHeight(ctx, s);
    q.minWidth = w;
    q.rowHeight = popupRowHeight(ctx);
    q.padTop = q.padBottom = padY;
    q.visibleRows = 0;
    q.mode = 0;
    popupPlace(ctx, &q, &s->frame);
}

// Returns 0 while the window is not visible or has been dismissed, before s->frame is touched, so
// that placeList can use comboboxPlace instead.
int32_t comboboxPlaceWindow(UiContext* ctx, ComboBoxState* s, PopupWindow* pw, float x, float y, float w, float h) {
    if (!ctx || !s || !pw) return 0;
    float padY = metric(ctx, &ThemeGlobals::popup_pad_y, 4);
    float lw = listWidth(ctx, s, w);
    float content = contentHeight(ctx, s);
    float visible = metric(ctx, &ThemeGlobals::menu_max_visible, 10);
    // Keeps at least one row. The cast below also cuts a fraction, so 7.5 shows 7 rows.
    if (visible < 1) visible = 1;
    float lh = padY + (float)(int32_t)visible * popupRowHeight(ctx) + padY;
    if (content < lh) lh = content;
    popupWindowPlace(pw, x, y, w, h, lw, lh);
    if (!popupWindowVisible(pw) || popupWindowDismissed(pw)) return 0;
    PopupFrame* f = &s->frame;
    int32_t gx = 0, gy = 0, gw = 0, gh = 0;
    if (popupWindowConfigured(pw, &gx, &gy, &gw, &gh)) {
        f->x = (float)gx;
        f->y = (float)gy;
        f->w = gw > 0 ? (float)gw : lw;
        f->h = gh > 0 ? (float)gh : lh;
    } else {
        f->x = x;
        f->y = y + h;
        f->w = lw;
        f->h = lh;
    }
    f->viewTop = f->y;
    f->viewHeight = f->h;
    f->contentHeight = content;
    f->sheet = 0;
    // The view may have grown or the items become fewer since the last frame, so an old scroll
    // offset may no longer fit.
    popupScrollClamp(f);
    return 1;
}

void comboboxScrollToHighlight(UiContext* ctx, ComboBoxState* s) {
    if (!ctx || !s || s->highlighted < 0) return;
    float rh = popupRowHeight(ctx);
    popupScrollToRow(&s->frame, rowsTop(ctx, &s->frame) + (float)s->highlighted * rh, rh);
}

// Adds this frame's typed text to the search and returns 1 when there is something to look for. A
// pause longer than COMBO_TYPEAHEAD_NS since the last typed text starts a new search.
int32_t comboboxTypeahead(UiContext* ctx, ComboBoxState* s) {
    if (!ctx || !s) return 0;
    if (ctx->typedLength <= 0) return 0;
    int64_t now = (int64_t)clockNowNs();
    if (s->typeaheadLength > 0 && now - s->typeaheadNs > COMBO_TYPEAHEAD_NS) s->typeaheadLength = 0;
    char typed[CONTEXT_TYPED_MAX];
    int32_t n = contextTypedText(ctx, typed, (int32_t)sizeof typed);
    appendTyped(s, typed, n);
    s->typeaheadNs = now;
    return s->typeaheadLength > 0;
}

// One letter, or the same one repeated, steps through the items: with Bath, Berlin, Bonn and start
// 0, "bb" looks for b from item 1 on and finds Berlin. Different letters form a prefix and the
// search begins at start itself, so "be" stays on Berlin if it is already there. Both ways wrap
// around the end, and no match gives -1.
int32_t comboboxFindTyped(const ComboBoxState* s, int32_t start) {
    if (!s || s->count <= 0) return -1;
    int32_t n = s->typeaheadLength;
    if (n <= 0) return -1;
    bool same = true;
    for (int32_t i = 1; i < n; i++)
        if (s->typeahead[i] != s->typeahead[0]) same = false;
    int32_t m = (n < 2 || same) ? 1 : n;
    int32_t from = start < 0 ? 0 : start;
    for (int32_t i = 0; i < s->count; i++) {
        int32_t k = (from + (m == 1 ? 1 : 0) + i) % s->count;
        const char* item = s->items[k];
        bool match = true;
        for (int32_t j = 0; j < m; j++) {
            if (!item[j] || !asciiEqualNoCase((unsigned char)item[j], (unsigned char)s->typeahead[j])) {
                match = false;
                break;
            }
        }
        if (match) return k;
    }
    return -1;
}

// Returns 1 when a row was chosen. In the open list Return, Space and a click count even on the
// row already selected; Tab, the wheel and the keys of the closed box count only on a change. The
// item pointers are kept, not the text, so strings and state must live until the list has been
// drawn.
int32_t comboboxCore(UiContext* ctx, ComboBoxState* s, const char* const* items, int32_t count, int32_t enabled,
                     float width) {
    if (!ctx || !s) return 0;
    // 1. the box
    float B = boxHeight(ctx);
    float cx = contextCursorX(ctx), cy = contextCursorY(ctx);
    float W, x;
    if (width <= 0) {
        W = metric(ctx, &ThemeGlobals::textbox_width, 200);
        x = cx;
    } else {
        W = width;
        float cw = containerWidth(ctx), left = containerLeft(ctx);
        // A given width aligns the box to the container's right edge: left 10, container width 300
        // and W 120 give x 190. A box wider than the container starts at its left edge.
        x = cw > 0 ? (left + cw - W > left ? left + cw - W : left) : cx;
    }
    float y = cy;
    // 2. items
    if (count < 0 || !items) count = 0;
    if (count > COMBO_ITEMS_MAX) {
        if (!s->warned) {
            LOGF(LOG_WARN, "combobox: %d items truncated to %d", count, COMBO_ITEMS_MAX);
            s->warned = 1;
        }
        count = COMBO_ITEMS_MAX;
    }
    s->count = count;
    for (int32_t i = 0; i < count; i++) s->items[i] = items[i] ? items[i] : "";
    ControlId id = idFromPointer(s);
    int32_t result = 0;
    // A list that was not drawn in some frame since its box last ran is
    // gone: the frame end released it.
    if (s->open && !ctx->measuring) {
        DropdownRecord* d = (DropdownRecord*)ctx->dropdownList;
        if (!d || d->owner != s) closeList(ctx, s);
    }
    // 3. focus
    if (enabled && count > 0 && !ctx->measuring) contextFocusRegister(ctx, id);
    if (!enabled && s->open && !ctx->measuring) closeList(ctx, s);
    // 4. selection kept in range
    if (s->selected < 0) s->selected = 0;
    // With no items this gives -1, so it has to follow the raise to 0; the other order would leave
    // 0 pointing at nothing.
    if (s->selected > count - 1) s->selected = count - 1;
    if (s->highlighted < 0 || s->highlighted >= count) s->highlighted = s->selected;
    // 5. hover
    int32_t hovered = enabled && count > 0 ? controlHit(ctx, id, x, y, W, B) : 0;
    int32_t focused = !ctx->measuring && count > 0 && focusIs(ctx, id);
    PopupWindow* pw = nullptr;
    if (count > 0 && !ctx->measuring) {
        // 7. the popup window record
        pw = popupWindowGet(ctx);
        if (enabled) {
            // Taken before the input steps: a list opened in this call ignores keys until the next
            // frame, and a key or click that closes one cannot open it again below.
            const int32_t wasOpen = s->open;
            bool keysClosed = false;
            // 8.1 a dismissed popup window
            if (s->open && s->inPopupWindow && (!pw || !pw->shown || !pw->surface || popupWindowDismissed(pw)))
                closeList(ctx, s);
            // 8.2 click on the box
            bool touchDrag = ctx->pointerKind == 3 && ctx->movedPastSlop;
            // A click counts on release. keepList holds activeId while the list is open, so a
            // release over the box then closes it.
            if (hovered && ctx->activeId == id && (ctx->released & 1u) && !touchDrag) {
                if (!s->open) openList(ctx, s, id);
                else closeList(ctx, s);
            }
            // 8.3 wheel on the closed, focused box
            if (hovered && !s->open && focusIs(ctx, id) && ctx->wheelY != 0) {
                int32_t to = ctx->wheelY < 0 ? s->selected + 1 : s->selected - 1;
                if (to >= 0 && to < count && to != s->selected) {
                    s->selected = s->highlighted = to;
                    result = 1;
                }
                // Used up even at the first or last item, so that nothing else scrolls with the
                // leftover step.
                ctx->wheelY = 0;
            }
            // 8.4 the open list
            bool openedNow = s->open && !wasOpen;
            if (s->open) {
                placeList(ctx, s, pw, x, y, W, B);
                PopupFrame* f = &s->frame;
                if (s->inPopupWindow && ctx->wheelY != 0) {
                    OverlayRect r = {f->x, f->y, f->w, f->h};
                    if (popupRectContains(&r, ctx->pointerX, ctx->pointerY)) {
                        popupScrollWheel(f, ctx->wheelY, popupRowHeight(ctx));
                        ctx->wheelY = 0;
                    }
                }
                if (wasOpen && focusIs(ctx, id)) {
                    bool moved = false;
                    int32_t h0 = s->highlighted;
                    float rh = popupRowHeight(ctx);
                    int32_t page = rh > 0 ? (int32_t)(f->viewHeight / rh) : 1;
                    if (page < 1) page = 1;
                    if (contextKeyPressed(ctx, KEY_HOME)) s->highlighted = 0;
                    if (contextKeyPressed(ctx, KEY_END)) s->highlighted = count - 1;
                    if (contextKeyPressed(ctx, KEY_DOWN) && s->highlighted < count - 1) s->highlighted++;
                    if (contextKeyPressed(ctx, KEY_UP) && s->highlighted > 0) s->highlighted--;
                    if (contextKeyPressed(ctx, KEY_PAGE_DOWN)) s->highlighted += page;
                    if (contextKeyPressed(ctx, KEY_PAGE_UP)) s->highlighted -= page;
                    // Page steps may overshoot: from 8 with a page of 10 in 12 items, 18 comes
                    // back to 11.
                    if (s->highlighted > count - 1) s->highlighted = count - 1;
                    if (s->highlighted < 0) s->highlighted = 0;
                    moved = s->highlighted != h0;
                    bool valid = s->highlighted >= 0 && s->highlighted < count;
                    if (contextKeyPressed(ctx, KEY_TAB)) {
                        if (valid && s->highlighted != s->selected) {
                            s->selected = s->highlighted;
                            result = 1;
                        }
                        closeList(ctx, s);
                        // focusCycle makes the move here, so the pending one is cleared; otherwise
                        // Tab could move the focus twice.
                        ctx->pendingTab = 0;
                        focusCycle(ctx, (contextModifiers(ctx) & PLATFORM_MOD_SHIFT) ? -1 : 1);
                        contextKeyConsume(ctx, KEY_TAB);
                        keysClosed = true;
                    } else if (contextKeyPressed(ctx, KEY_RETURN) || contextKeyPressed(ctx, KEY_SPACE)) {
                        if (valid) {
                            s->selected = s->highlighted;
                            result = 1;
                        }
                        contextKeyConsume(ctx, KEY_RETURN);
                        contextKeyConsume(ctx, KEY_SPACE);
                        closeList(ctx, s);
                        keysClosed = true;
                    } else if (contextKeyPressed(ctx, KEY_ESCAPE)) {
                        contextKeyConsume(ctx, KEY_ESCAPE);
                        // The highlight is given up, not the selection; openList starts from the
                        // selection again.
                        closeList(ctx, s);
                        keysClosed = true;
                    } else if (ctx->typedLength > 0) {
                        if (comboboxTypeahead(ctx, s)) {
                            int32_t k = comboboxFindTyped(s, s->highlighted);
                            if (k >= 0 && k != s->highlighted) {
                                s->highlighted = k;
                                moved = true;
                            }
                        }
                    }
                    if (!keysClosed && moved) comboboxScrollToHighlight(ctx, s);
                }
                if (!keysClosed) {
                    if (!s->inPopupWindow) popupTouchScroll(ctx, f);
                    OverlayRect r = {f->x, f->y, f->w, f->h};
                    bool inList = popupRectContains(&r, ctx->pointerX, ctx->pointerY) != 0;
                    int32_t hit = inList ? rowAt(ctx, s, ctx->pointerY) : -1;
                    // Only a moving pointer takes the highlight, or one resting over the list
                    // would undo each arrow key.
                    if (hit >= 0 && (ctx->motionX != 0 || ctx->motionY != 0)) {
                        s->highlighted = hit;
                        comboboxScrollToHighlight(ctx, s);
                    }
                    if ((ctx->buttons & 1u) && hit >= 0) {
                        bool touchMoved = ctx->pointerKind == 3 && (f->touchMoved || ctx->movedPastSlop);
                        if (touchMoved) {
                            // A touch that moved is scrolling, so its release must not choose a
                            // row.
                            s->pressed = -1;
                        } else {
                            // Follows the held button from row to row; the release below chooses a
                            // row only if it is still over the last one.
                            s->pressed = hit;
                            s->highlighted = hit;
                        }
                    }
                    // The click that opened the list has no pressed row, so its release does not
                    // close it.
                    if ((ctx->released & 1u) && s->pressed >= 0) {
                        if (hit == s->pressed) {
                            s->selected = hit;
                            result = 1;
                        }
                        closeList(ctx, s);
                    }
                    // 8.5 keeping the list
                    if (s->open) {
                        OverlayRect box = {x, y, W, B};
                        bool inBox = popupRectContains(&box, ctx->pointerX, ctx->pointerY) != 0;
                        // Only a fresh press outside both list and box closes the list here. A
                        // press on the box is left to the click test, which acts on the release.
                        if (inList || inBox || !(ctx->pressed & 1u)) {
                            // Done once on opening; doing it every frame would undo scrolling by
                            // wheel or touch.
                            if (openedNow) comboboxScrollToHighlight(ctx, s);
                            keepList(ctx, s, id);
                        } else {
                            closeList(ctx, s);
                        }
                    }
                }
            }
            // 9. the closed, focused box
            if (!wasOpen && !s->open && !keysClosed && focusIs(ctx, id)) {
                bool openKeys = contextKeyPressed(ctx, KEY_SPACE) || contextKeyPressed(ctx, KEY_RETURN);
                if (openKeys) {
                    contextKeyConsume(ctx, KEY_SPACE);
                    contextKeyConsume(ctx, KEY_RETURN);
                    openList(ctx, s, id);
                    // 10. placed at once and kept
                    placeList(ctx, s, pw, x, y, W, B);
                    comboboxScrollToHighlight(ctx, s);
                    keepList(ctx, s, id);
                } else if (!(contextModifiers(ctx) & PLATFORM_MOD_ALT)) {
                    // -1 stands for no key, and Up on the first item also gives -1. The range
                    // check below drops both, as it drops count from Down on the last item.
                    int32_t to = -1;
                    if (contextKeyPressed(ctx, KEY_DOWN)) to = s->selected + 1;
                    else if (contextKeyPressed(ctx, KEY_UP)) to = s->selected - 1;
                    else if (contextKeyPressed(ctx, KEY_HOME)) to = 0;
                    else if (contextKeyPressed(ctx, KEY_END)) to = count - 1;
                    else if (comboboxTypeahead(ctx, s)) to = comboboxFindTyped(s, s->selected);
                    if (to >= 0 && to < count && to != s->selected) {
                        s->selected = s->highlighted = to;
                        result = 1;
                    }
                    if (contextKeyPressed(ctx, KEY_ESCAPE)) {
                        focusClear(ctx);
                        contextKeyConsume(ctx, KEY_ESCAPE);
                    }
                }
            }
        }
        // 11. a release ends the box's hold on the press
        if ((ctx->released & 1u) && ctx->activeId == id) ctx->activeId = 0;
    }
    // Read again, since opening, Tab or Escape above may have moved the focus.
    focused = !ctx->measuring && count > 0 && focusIs(ctx, id);
    // 12. the box
    drawBox(ctx, s, enabled, hovered, focused, x, y, W, B);
    // 13. the list
    if (s->open && count > 0 && !ctx->measuring) {
        PopupFrame* f = &s->frame;
        contextOverlayAdd(ctx, f->x, f->y, f->w, f->h);
        if (s->inPopupWindow && pw) {
            popupWindowSetDraw(pw, comboboxDrawPopup, s);
        } else {
            // The list has fallen back to the owning window, so a popup window it still holds is
            // closed.
            if (pw && popupWindowOwnedBy(pw, s)) popupWindowClose(pw);
            addDeferredDraw(ctx, 2, comboboxDrawDeferred, s);
        }
    } else if (!ctx->measuring) {
        // A list closed above loses its window here, since closeList only resets state.
        if (ctx->popupWindow && popupWindowOwnedBy(ctx->popupWindow, s) && ctx->popupWindow->shown)
            popupWindowClose(ctx->popupWindow);
    }
    // 14. layout
    layoutAdvance(ctx, W, B, ctx->globals ? ctx->globals->spacing[1] : 4.0f);
    return result;
}

int32_t comboboxDefault(UiContext* ctx, ComboBoxState* s, const char* const* items, int32_t count) {
    return comboboxCore(ctx, s, items, count, 1, 0);
}

int32_t comboboxSized(UiContext* ctx, ComboBoxState* s, const char* const* items, int32_t count, float width) {
    return comboboxCore(ctx, s, items, count, 1, width);
}

int32_t comboboxEx(UiContext* ctx, ComboBoxState* s, const char* const* items, int32_t count, int32_t enabled,
                   float width) {
    return comboboxCore(ctx, s, items, count, enabled, width);
}

// Takes the frame apart from the state, so one routine draws in the owning window and, with a
// shifted copy, in the popup window.
void comboboxDrawIn(UiContext* ctx, ComboBoxState* s, const PopupFrame* f) {
    if (!ctx || !s || !f || ctx->measuring) return;
    PopupRowLayout L = {};
    L.padX = metric(ctx, &ThemeGlobals::textbox_pad_x, 6);
    L.padY = metric(ctx, &ThemeGlobals::popup_pad_y, 4);
    float bg[4], border[4], shadow[4], text[4], hover[4], selected[4];
    controlColor(ctx, "combo.dropdown", bg);
    controlColor(ctx, "combo.border", border);
    controlColor(ctx, "combo.shadow", shadow);
    controlColor(ctx, "combo.text", text);
    controlColor(ctx, "combo.hover_bg", hover);
    controlColor(ctx, "combo.selected_bg", selected);
    PopupColors C = {};
    C.background = bg;
    C.border = border;
    C.shadow = shadow;
    C.text = text;
    C.hoverFill = hover;
    C.selectedFill = selected;
    C.checkFill = bg;
    C.checkOutline = border;
    C.checkMark = text;
    popupFrameDraw(ctx, f, &C);
    OverlayRect clip = {f->x, f->y, f->w, f->h};
    popupClipPush(ctx, &clip);
    float rh = popupRowHeight(ctx);
    // Has to agree with rowsTop, or the row drawn under the pointer would differ from the one
    // rowAt picks.
    float top = f->viewTop - f->scroll + L.padY;
    for (int32_t i = 0; i < s->count; i++, top += rh) {
        if (!popupRowVisible(f, top, rh)) continue;
        PopupRowItem item = {};
        item.text = s->items[i];
        item.selected = i == s->selected;
        item.highlighted = i == s->highlighted;
        popupRowDraw(ctx, &L, &item, &C, f->x, top, f->w, rh);
    }
    popupClipPop(ctx);
}

// Runs after comboboxCore has queued it, so it checks again that the list is still open and has
// items.
void comboboxDrawDeferred(UiContext* ctx, void* data) {
    ComboBoxState* s = (ComboBoxState*)data;
    if (!ctx || !s || !s->open || s->count <= 0) return;
    comboboxDrawIn(ctx, s, &s->frame);
}

void comboboxDrawPopup(UiContext* popupCtx, void* data) {
    ComboBoxState* s = (ComboBoxState*)data;
    if (!popupCtx || !s || !s->open || s->count <= 0) return;
    // A copy, because the state's frame stays in the owning window's coordinates for hit tests.
    // Scroll and sizes carry over; only the origin becomes 0.
    PopupFrame f = s->frame;
    f.x = f.y = f.viewTop = 0;
    comboboxDrawIn(popupCtx, s, &f);
}
