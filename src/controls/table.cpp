// Table view, floating action button and image item.
#include "controls/table.h"

#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Draws a proportional text table, a round floating button and a textured layout item, each
// preferring theme values and falling back to constants when there are no globals. The table sums
// its column weights once, passes the sum to the row drawing, and advances the layout after the
// last row. Table rows and the button try a skin first and paint flat shapes if none was drawn.
// The button takes its place from the caller and leaves the layout cursor alone.
constexpr uint32_t FNV_PRIME = 16777619u;
constexpr uint32_t FNV_BASIS = 2166136261u;

float gapOf(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[1] : 4.0f; }

// Missing weights count as 1 per column, the same value the width calculations use, so the shares
// still add up to the full width.
float weightSum(const TableData* t) {
    if (!t->columnWeights) return (float)t->columnCount;
    float s = 0;
    for (int32_t i = 0; i < t->columnCount; i++) s += t->columnWeights[i];
    return s;
}

float rowHeightOf(UiContext* ctx, const TableData* t) {
    if (t->rowHeight > 0) return t->rowHeight;
    float pad = ctx->globals ? ctx->globals->padding[1] : 8.0f;
    return (ctx->font ? fontLineHeight(ctx->font) : 0) + 2 * pad;
}

// Returns false for an empty area as well as for a skin that was not drawn; callers take either as
// the signal to try the next look.
bool skinRow(UiContext* ctx, const char* skin, int32_t state, float x, float y, float w, float h) {
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.state = state;
    return w > 0 && h > 0 && contextSkinDraw(ctx, skin, &p);
}

}  // namespace

float tableColumnWidth(const TableData* t, int32_t column) {
    if (!t || t->columnCount < 1 || column < 0 || column >= t->columnCount) return 0;
    float s = weightSum(t);
    if (!(s > 0)) return 0;
    // A column gets its weight's share: weights 1 and 3 with a width of 200 give 50 and 150.
    return (t->columnWeights ? t->columnWeights[column] : 1.0f) / s * t->width;
}

// sum must be the total of this table's own weights, or the columns will not fill the width. The x
// position comes from the layout cursor, so the cursor must not move between rows.
void tableRowDraw(UiContext* ctx, const TableData* t, const char* const* texts, const char* skin, int32_t selected,
                  int32_t alternate, float sum, float y, float h, const float textColour[4]) {
    if (!ctx || !t || ctx->measuring || !ctx->renderer || !(sum > 0)) return;
    Renderer* r = ctx->renderer;
    float x = contextCursorX(ctx), w = t->width;
    int32_t state = selected ? SKIN_STATE_SELECTED : 0;
    bool skinned = false;
    // Alternate rows try their own skin, then the plain row skin, and only then the flat colours.
    // A null skin skips the middle step.
    if (alternate) skinned = skinRow(ctx, "table_row_alt", state, x, y, w, h);
    if (!skinned && skin) skinned = skinRow(ctx, alternate ? "table_row" : skin, state, x, y, w, h);
    if (!skinned) {
        bool header = skin && strcmp(skin, "table_header") == 0;
        float c[4];
        controlColor(ctx, header ? "table.header_bg" : (selected ? "table.row_selected" : (alternate ? "table.alt_bg" : "table.bg")), c);
        rendererFillRect(r, c, x, y, w, h);
        float border = ctx->globals ? ctx->globals->border_width : 1.0f;
        if (border > 0) {
            controlColor(ctx, "table.line", c);
            // The line lies inside the row's height, so rows stack without extra spacing.
            rendererFillRect(r, c, x, y + h - border, w, border);
        }
    }
    if (!ctx->font || !texts) return;
    float inset = ctx->globals ? ctx->globals->padding[0] : 8.0f;
    float cx = x;
    for (int32_t i = 0; i < t->columnCount; i++) {
        float cw = (t->columnWeights ? t->columnWeights[i] : 1.0f) / sum * w;
        const char* text = texts[i] ? texts[i] : "";
        if (cw > 0 && text[0]) {
            // Clipping to the cell stops long text from running into the next column. The push and
            // pop must stay paired.
            rendererClipPush(r, cx, y, cw, h);
            textDrawStr(r, ctx->font, text, textColour, cx + inset, textCenterY(ctx->font, y, h));
            rendererClipPop(r);
        }
        // Moves on even when a cell is empty or has no width, which keeps later columns aligned
        // with the header.
        cx += cw;
    }
}

void tableView(UiContext* ctx, const TableData* t) {
    if (!ctx || !t || !(t->width > 0) || t->columnCount < 1) return;
    float sum = weightSum(t);
    if (!(sum > 0)) return;
    float h = rowHeightOf(ctx, t);
    float y = contextCursorY(ctx), total = 0;
    float headerText[4], text[4];
    controlColor(ctx, "table.header_text", headerText);
    controlColor(ctx, "table.text", text);
    if (t->headers) {
        tableRowDraw(ctx, t, t->headers, "table_header", 0, 0, sum, y, h, headerText);
        total += h;
    }
    // Heights are added while measuring too, so both passes reserve the same space.
    for (int32_t i = 0; t->cells && i < t->rowCount; i++) {
        if (!ctx->measuring)
            tableRowDraw(ctx, t, t->cells + (size_t)i * t->columnCount, "table_row", i == t->selectedRow, i % 2 == 1,
                         sum, y + total, h, text);
        total += h;
    }
    // Comes after all rows because it moves the cursor they take their x from.
    layoutAdvance(ctx, t->width, total, gapOf(ctx));
}

ControlId fabId(UiContext* ctx, int32_t icon) {
    if (!ctx) return 0;
    uint32_t parent = ctx->idCount > 0 ? ctx->idStack[ctx->idCount - 1] : FNV_BASIS;
    // Mixes the enclosing id with a tag and then the icon, so the same icon under different
    // parents normally gets different ids. Two buttons with the same icon under one parent share
    // an id.
    return (ControlId)icon ^ ((parent ^ FAB_ID_TAG) * FNV_PRIME);
}

int32_t fab(UiContext* ctx, int32_t icon, float cx, float cy) {
    if (!ctx) return 0;
    ControlRect rect = {cx - FAB_SIZE / 2, cy - FAB_SIZE / 2, FAB_SIZE, FAB_SIZE};
    ControlInteraction ia = {};
    // Runs before the measuring check, so the behaviour code sees the button in every pass. The
    // rectangle is centred: cx = 100 covers 72 to 128.
    int32_t clicked = controlBehavior(ctx, fabId(ctx, icon), rect, 1, 0, CONTROL_CLICK_ON_RELEASE, &ia);
    if (ctx->measuring || !ctx->renderer) return clicked;
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = rect.x;
    p.y = rect.y;
    p.w = rect.w;
    p.h = rect.h;
    p.state = ia.state;
    float c[4];
    if (!contextSkinDraw(ctx, "fab", &p)) {
        controlColor(ctx, "fab.glow", c);
        ShapeEffect e;
        memset(&e, 0, sizeof e);
        // e.colour points at c rather than copying it, so c must keep the glow colour until
        // rendererEffect has been called.
        e.colour = c;
        e.blur = FAB_GLOW_BLUR;
        e.kind = SHAPE_CIRCLE;
        e.glow = 1;
        e.geometry[0] = cx;
        e.geometry[1] = cy;
        e.geometry[2] = FAB_SIZE / 2;
        rendererEffect(ctx->renderer, &e);
        controlColor(ctx, "fab.bg", c);
        rendererFillCircle(ctx->renderer, c, cx, cy, FAB_SIZE / 2);
    }
    // The icon is drawn last, over either the skin or the flat disc.
    controlColor(ctx, "fab.icon", c);
    if (ctx->font) textDrawCodepoint(ctx->renderer, ctx->font, icon, c, cx, cy, FAB_ICON_SIZE);
    return clicked;
}

void imageItem(UiContext* ctx, const Texture* texture, float width, float height) {
    if (!ctx) return;
    if (!ctx->measuring && ctx->renderer) {
        static const float white[4] = {1, 1, 1, 1};
        static const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        // Slot 0 is never a texture: a missing one draws as the renderer's blank.
        addQuadUv(ctx->renderer, uv, texture ? textureSlot(texture) : 0, contextCursorX(ctx), contextCursorY(ctx),
                  width, height, white[0], white[1], white[2], white[3]);
    }
    // Advances even when nothing was drawn, so a missing renderer or texture does not shift the
    // items after it.
    layoutAdvance(ctx, width, height, gapOf(ctx));
}
