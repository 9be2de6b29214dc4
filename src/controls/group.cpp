// Groups, list boxes and dialog windows.
#include "controls/group.h"

#include <cstring>

#include "controls/button.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// What groupEnd needs to draw the border once the content's height is known. The title is kept as
// a pointer, so its string must stay alive until the matching groupEnd.
struct GroupFrame {
    float x, y, width;
    const char* title;
};

// Shared by every window of the process; groups are balanced within a frame.
struct GroupStack {
    GroupFrame items[GROUP_STACK_MAX];
    int32_t count;
    // Groups refused for depth whose groupEnd is still to come.
    int32_t refused;
};

GroupStack g_groups;

float metric(UiContext* ctx, float ThemeGlobals::*m, float fallback) {
    return ctx->globals ? ctx->globals->*m : fallback;
}
float padX(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[0] : 8.0f; }
float padY(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[1] : 8.0f; }
float gapX(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[0] : 4.0f; }

bool drawing(UiContext* ctx) { return !ctx->measuring && ctx->renderer; }

// False for an empty rectangle or when contextSkinDraw reports nothing drawn; listBox then falls
// back to plain colours.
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

}  // namespace

int32_t groupDepth() { return g_groups.count; }
int32_t groupRefusedPending() { return g_groups.refused; }

// Remembers the corner and width, then moves the cursor and right edge inwards for the content.
// The id and layout pushed here are popped by groupEnd, so each call needs its partner.
void groupBegin(UiContext* ctx, const char* title) {
    if (!ctx) return;
    if (g_groups.count >= GROUP_STACK_MAX) {
        // Logs only when the count leaves zero, so several refused levels in a row give one
        // message.
        if (g_groups.refused++ == 0) LOGF(LOG_ERROR, "groupBegin: nesting deeper than %d", GROUP_STACK_MAX);
        return;
    }
    GroupFrame& g = g_groups.items[g_groups.count++];
    g.x = contextCursorX(ctx);
    g.y = contextCursorY(ctx);
    g.width = ctx->layout.x1 - g.x;
    // With no room left up to the right edge, the group takes the text box width instead.
    if (!(g.width > 0)) g.width = metric(ctx, &ThemeGlobals::textbox_width, 200);
    g.title = title;
    contextPushId(ctx, contextHashId(ctx, title));
    contextSetCursorX(ctx, g.x + padX(ctx));
    // Content starts below the title line and one padding.
    contextSetCursorY(ctx, g.y + fontLineHeight(ctx->font) + padY(ctx));
    layoutPush(ctx);
    ctx->layout.row = 0;
    float inner = g.width - 2 * padX(ctx);
    // Set after layoutPush so that only the inner layout is narrowed. A width of 200 with padding
    // 8 leaves 184; a group narrower than its padding gets zero, not a negative width.
    ctx->layout.x1 = ctx->layout.x0 + (inner > 0 ? inner : 0);
}

void groupEnd(UiContext* ctx) {
    if (!ctx) return;
    // Refused groups are the innermost, so their ends arrive first. groupBegin pushed nothing for
    // them, so nothing may be popped here.
    if (g_groups.refused > 0) {
        g_groups.refused--;
        return;
    }
    if (g_groups.count <= 0) return;
    GroupFrame g = g_groups.items[--g_groups.count];
    // Must be read before layoutPop, which brings the outer layout back.
    float contentBottom = ctx->layout.y1;
    layoutPop(ctx);
    contextPopId(ctx);
    float lineH = fontLineHeight(ctx->font);
    float py = padY(ctx), px = padX(ctx), sx = gapX(ctx);
    // An empty group still holds its title line and both paddings. With a line of 16 and padding 8
    // that is 32; content ending 60 below the top makes it 68.
    float height = 2 * py + lineH;
    if (py + contentBottom - g.y > height) height = py + contentBottom - g.y;
    float bottom = g.y + height;
    if (drawing(ctx)) {
        float bw = metric(ctx, &ThemeGlobals::border_width, 1);
        if (!(bw > 0)) bw = 1;
        float c[4];
        controlColor(ctx, "group.border", c);
        // The top border runs through the middle of the title line and is split around the text,
        // leaving half a spacing free on each side.
        float top = g.y + lineH / 2;
        float tw = (ctx->font && g.title && g.title[0]) ? textWidthStr(ctx->font, g.title) : 0;
        if (tw > 0) {
            float t[4];
            controlColor(ctx, "group.title", t);
            textDrawStr(ctx->renderer, ctx->font, g.title, t, g.x + px, g.y);
            float leftEnd = g.x + px - sx / 2;
            float rightStart = g.x + px + tw + sx / 2;
            rendererFillRect(ctx->renderer, c, g.x, top, leftEnd - g.x, bw);
            rendererFillRect(ctx->renderer, c, rightStart, top, g.x + g.width - rightStart, bw);
        } else {
            rendererFillRect(ctx->renderer, c, g.x, top, g.width, bw);
        }
        rendererFillRect(ctx->renderer, c, g.x, top, bw, bottom - top);
        rendererFillRect(ctx->renderer, c, g.x + g.width - bw, top, bw, bottom - top);
        rendererFillRect(ctx->renderer, c, g.x, bottom, g.width, bw);
    }
    // Back to the group's corner, so that controlAdvance steps over the whole group as one
    // control.
    contextSetCursorX(ctx, g.x);
    contextSetCursorY(ctx, g.y);
    controlAdvance(ctx, g.width, height);
}

// Works in the order scroll bar, mouse, keys, scroll to selection, drawing. The state's address is
// the control's id, so it must stay put between frames.
int32_t listBox(UiContext* ctx, ListBoxState* state, const char* const* items, int32_t count, float width,
                float height) {
    if (!ctx || !state) return 0;
    ControlId id = idFromPointer(state);
    float x = contextCursorX(ctx), y = contextCursorY(ctx);
    float r = fontLineHeight(ctx->font) + 2 * padY(ctx);
    int32_t n = count > 0 ? count : 0;
    if (!items) n = 0;
    // Fits the selection to the current list: an empty list gives -1, any other always has a
    // selected row. This happens before the old value is noted, so the correction itself is not
    // reported as a change.
    if (state->selected >= n) state->selected = n - 1;
    if (state->selected < 0 && n > 0) state->selected = 0;

    float content = r * (float)n;
    // The bar takes width only when the rows overflow: ten rows of 24 need 240, so a height of 200
    // gets one.
    float b = content > height ? metric(ctx, &ThemeGlobals::scrollbar_width, 10) : 0;
    ControlRect wheel = {x, y, width, height};
    // Runs before the rows are hit-tested, so they use the offset as it stands after this frame's
    // scrolling.
    scrollbarInput(ctx, &state->bar, 0, &wheel, x + width - b, y, b, height, content, height);

    int32_t before = state->selected;
    int32_t hoverRow = -1;
    int32_t hit = 0;
    if (!ctx->measuring && width - b > 0 && height > 0) {
        hit = controlHit(ctx, id, x, y, width - b, height);
        if (hit && r > 0) {
            // Undoes the scrolling to find the row: 30 pixels below the top with offset 50 and
            // rows of 20 is 80 / 20, row 4. Space below the last row counts as no row.
            hoverRow = (int32_t)((ctx->pointerY - y + state->bar.offset) / r);
            if (hoverRow >= n || hoverRow < 0) hoverRow = -1;
            if (ctx->pressed & 1u) focusSet(ctx, id);
        }
        if (ctx->activeId == id && (ctx->released & 1u)) {
            // Selection happens on release over a row, and not after a drag past the slop.
            if (hit && hoverRow >= 0 && hoverRow != state->selected && !ctx->movedPastSlop)
                state->selected = hoverRow;
            ctx->activeId = 0;
        }
        if (focusIs(ctx, id) && n > 0) {
            // A page is the number of whole rows that fit, at least one so that the page keys
            // always move.
            int32_t page = r > 0 ? (int32_t)(height / r) : 1;
            if (page < 1) page = 1;
            int32_t sel = state->selected;
            if (contextKeyPressed(ctx, KEY_UP)) sel -= 1;
            if (contextKeyPressed(ctx, KEY_DOWN)) sel += 1;
            if (contextKeyPressed(ctx, KEY_PAGE_UP)) sel -= page;
            if (contextKeyPressed(ctx, KEY_PAGE_DOWN)) sel += page;
            if (contextKeyPressed(ctx, KEY_HOME)) sel = 0;
            if (contextKeyPressed(ctx, KEY_END)) sel = n - 1;
            if (sel < 0) sel = 0;
            if (sel > n - 1) sel = n - 1;
            state->selected = sel;
        }
    }
    int32_t changed = state->selected != before ? 1 : 0;
    // Scrolls only when the selection changed; otherwise the wheel could never move the selected
    // row out of view. The offset shifts just far enough: with rows of 20 and a height of 100,
    // choosing row 7 from offset 0 gives 160 - 100 = 60.
    if (changed) {
        float top = (float)state->selected * r;
        if (top < state->bar.offset) state->bar.offset = top;
        if (top + r > state->bar.offset + height) state->bar.offset = top + r - height;
        float maxOffset = content - height > 0 ? content - height : 0;
        if (state->bar.offset > maxOffset) state->bar.offset = maxOffset;
        if (state->bar.offset < 0) state->bar.offset = 0;
    }

    if (drawing(ctx) && width > 0 && height > 0) {
        if (!skin(ctx, "listbox", x, y, width, height, 0)) fill(ctx, "listbox.bg", x, y, width, height);
        float rowsW = width - b;
        // Keeps partly scrolled rows inside the box and off the scroll bar.
        rendererClipPush(ctx->renderer, x, y, rowsW, height);
        float textRoom = rowsW - 2 * padX(ctx);
        if (textRoom < 1) textRoom = 1;
        float tc[4];
        controlColor(ctx, "listbox.text", tc);
        // Starts at the first row still visible and stops below the box, so long lists cost no
        // more to draw. Offset 50 with rows of 20 starts at row 2, 10 pixels above the top.
        int32_t first = r > 0 ? (int32_t)(state->bar.offset / r) : 0;
        for (int32_t i = first; i < n && r > 0; i++) {
            float ry = y + (float)i * r - state->bar.offset;
            if (ry >= y + height) break;
            // Selected wins over hovered; a row that is neither gets no background of its own.
            int32_t st = i == state->selected ? SKIN_STATE_SELECTED : (i == hoverRow && hit ? SKIN_STATE_HOVER : 0);
            if (st && !skin(ctx, "listbox_row", x, ry, rowsW, r, st))
                fill(ctx, st == SKIN_STATE_SELECTED ? "listbox.row_selected" : "listbox.row_hover", x, ry, rowsW, r);
            // A null item leaves its row blank, but it can still be selected.
            if (ctx->font && items[i]) {
                char cut[256];
                textTruncate(ctx->font, items[i], cut, sizeof cut, 1.0f, textRoom);
                textDrawStr(ctx->renderer, ctx->font, cut, tc, x + padX(ctx), textCenterY(ctx->font, ry, r));
            }
        }
        rendererClipPop(ctx->renderer);
        scrollbarDraw(ctx, &state->bar, 0, x + width - b, y, b, height, content, height);
        // The frame comes last so that it lies over the rows and the bar.
        if (!skin(ctx, "listbox_frame", x, y, width, height, 0)) {
            float c[4];
            controlColor(ctx, "listbox.border", c);
            rendererStrokeRect(ctx->renderer, c, x, y, width, height);
        }
    }
    controlAdvance(ctx, width, height);
    return changed;
}

// The whole view, or the part above the button row. The height taken off is the same one
// dialogButtonRow uses for its top, so both must change together. A view too low for the row gives
// height 0.
ControlRect dialogRect(UiContext* ctx, int32_t withButtonRow) {
    ControlRect r = {0, 0, 0, 0};
    if (!ctx) return r;
    r.w = contextViewWidth(ctx);
    r.h = contextViewHeight(ctx);
    if (withButtonRow) r.h -= contextRowHeight(ctx) + 2 * padY(ctx);
    if (r.h < 0) r.h = 0;
    return r;
}

ControlRect dialogBodyRect(UiContext* ctx) { return dialogRect(ctx, 1); }

float buttonTextWidth(UiContext* ctx, const char* label) {
    if (!ctx || !label) return 0;
    float w = ctx->font ? textWidthStr(ctx->font, label) : 0;
    return w + 2 * metric(ctx, &ThemeGlobals::textbox_pad_x, 6);
}

// Lays the buttons along the bottom from right to left and returns the index of the one clicked,
// or -1.
int32_t dialogButtonRow(UiContext* ctx, const char* const* labels, int32_t count) {
    if (!ctx || !labels || count <= 0) return -1;
    float r = contextRowHeight(ctx);
    float top = contextViewHeight(ctx) - (r + 2 * padY(ctx));
    float W = contextViewWidth(ctx);
    float bw = metric(ctx, &ThemeGlobals::border_width, 1);
    if (drawing(ctx) && W > 0 && bw > 0) fill(ctx, "panel.edge", 0, top, W, bw);
    int32_t clicked = -1;
    float x = W - padX(ctx);
    // Goes backwards so that the last label ends at the right padding. In a view 400 wide with
    // padding 8 and gap 4, buttons 60 and 80 wide start at 248 and 312.
    for (int32_t i = count - 1; i >= 0; i--) {
        const char* label = labels[i] ? labels[i] : "";
        float w = buttonTextWidth(ctx, label);
        x -= w;
        contextSetCursorX(ctx, x);
        contextSetCursorY(ctx, top + padY(ctx));
        layoutPush(ctx);
        ctx->layout.row = 1;
        // The row spans the button, else a window's top level (no parent
        // width) would clip its hit rectangle away.
        ctx->layout.x1 = ctx->layout.x0 + w;
        // The loop goes on after a click, so the remaining buttons are still drawn in that frame.
        if (buttonEx(ctx, label, 0, 1, nullptr, w, r)) clicked = i;
        layoutPop(ctx);
        x -= gapX(ctx);
    }
    return clicked;
}
