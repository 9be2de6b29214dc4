// Layout frames, rows and columns, aligned boxes, wrapping, separators, the
// measure pass and the grid.
#include "ui/layout.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/skin_draw.h"
#include "ui/theme.h"

namespace {

struct GridCell {
    GridCellDesc cell;
    GridCellFn callback;
    void* data;
    float measuredW, measuredH;
};

// Grids do not nest, so one record serves the process.
struct GridState {
    int32_t open;
    int32_t columns, rows;
    float originX, originY, width;
    float gapX, gapY;
    float colW[GRID_COLUMNS_MAX], colX[GRID_COLUMNS_MAX];
    float rowH[GRID_ROWS_MAX], rowY[GRID_ROWS_MAX];
    GridCell cells[GRID_CELLS_MAX];
    int32_t cellCount;
};

GridState g_grid;
bool g_warnNested, g_warnNoWidth, g_warnMeasure;

float spacingX(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[0] : 4.0f; }
float spacingY(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[1] : 4.0f; }

void growFrames(UiContext* ctx) {
    if (ctx->depth < ctx->frameCapacity) return;
    int32_t cap = ctx->frameCapacity ? ctx->frameCapacity * 2 : LAYOUT_STACK_FIRST;
    void* grown = realloc(ctx->frames, (size_t)cap * sizeof(LayoutFrame));
    if (!grown) {
        logWrite(LOG_FATAL, __FILE__, __LINE__, "contextGrowStack",
                 "out of memory growing a layout stack to %d entries", cap);
        abort();
    }
    ctx->frames = (LayoutFrame*)grown;
    ctx->frameCapacity = cap;
}

// After a measure pass the snapshot comes back whole, except what lives on
// the heap: every list may have been moved by growth during the pass, and
// the owned objects may have been made or replaced. Those keep the live
// pointer and capacity; the counts come from the snapshot, so entries
// appended during the pass are forgotten.
void keepLiveStorage(UiContext* restored, const UiContext* live) {
    restored->window = live->window;
    restored->renderer = live->renderer;
    restored->popupWindow = live->popupWindow;
    restored->dropdownList = live->dropdownList;
    restored->contextMenu = live->contextMenu;
    restored->theme = live->theme;
    restored->palette = live->palette;
    restored->globals = live->globals;
    restored->skinTheme = live->skinTheme;
    restored->font = live->font;
    restored->arena = live->arena;
    restored->snapshot = live->snapshot;
    restored->samples = live->samples;
    restored->sampleCapacity = live->sampleCapacity;
    restored->held = live->held;
    restored->heldCapacity = live->heldCapacity;
    restored->shortcuts = live->shortcuts;
    restored->shortcutCount = live->shortcutCount;
    // Layout and id stacks are kept as they are now (balanced by the pass).
    restored->idStack = live->idStack;
    restored->idCapacity = live->idCapacity;
    restored->frames = live->frames;
    restored->frameCapacity = live->frameCapacity;
    restored->hitPrev.items = live->hitPrev.items;
    restored->hitPrev.capacity = live->hitPrev.capacity;
    restored->hitCur.items = live->hitCur.items;
    restored->hitCur.capacity = live->hitCur.capacity;
    restored->focusCur.items = live->focusCur.items;
    restored->focusCur.capacity = live->focusCur.capacity;
    restored->focusPrev.items = live->focusPrev.items;
    restored->focusPrev.capacity = live->focusPrev.capacity;
    restored->traps = live->traps;
    restored->trapCapacity = live->trapCapacity;
    restored->overlayActive.rects = live->overlayActive.rects;
    restored->overlayActive.capacity = live->overlayActive.capacity;
    restored->overlayCollect.rects = live->overlayCollect.rects;
    restored->overlayCollect.capacity = live->overlayCollect.capacity;
    restored->deferred = live->deferred;
    restored->deferredCapacity = live->deferredCapacity;
    // A count can only exceed the live capacity if the pass shrank a list,
    // which nothing does; clamp anyway so no read runs past the storage.
    if (restored->hitCur.count > restored->hitCur.capacity) restored->hitCur.count = restored->hitCur.capacity;
    if (restored->focusCur.count > restored->focusCur.capacity)
        restored->focusCur.count = restored->focusCur.capacity;
    if (restored->trapCount > restored->trapCapacity) restored->trapCount = restored->trapCapacity;
    if (restored->deferredCount > restored->deferredCapacity)
        restored->deferredCount = restored->deferredCapacity;
    if (restored->overlayCollect.count > restored->overlayCollect.capacity)
        restored->overlayCollect.count = restored->overlayCollect.capacity;
}

// Outside every container the area is the window's safe area: a top-level
// row or column reaches from the cursor to its right edge, so its controls
// get a hit area and it never ends past the window.
float topLevelWidth(UiContext* ctx) {
    float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
    return contextViewWidth(ctx) - (float)ctx->insets[2] / s - ctx->layout.cursorX;
}

float spanWidth(int32_t c0, int32_t span) {
    float w = 0;
    for (int32_t c = c0; c < c0 + span; c++) w += g_grid.colW[c];
    return w + (float)(span - 1) * g_grid.gapX;
}

float spanHeight(int32_t r0, int32_t span) {
    float h = 0;
    for (int32_t r = r0; r < r0 + span; r++) h += g_grid.rowH[r];
    return h + (float)(span - 1) * g_grid.gapY;
}

}  // namespace

void layoutPush(UiContext* ctx) {
    if (!ctx) return;
    growFrames(ctx);
    ctx->frames[ctx->depth] = ctx->layout;
    LayoutFrame& f = ctx->layout;
    float parentW = ctx->depth > 0 ? f.x1 - f.x0 : topLevelWidth(ctx);
    if (!(parentW >= 0)) parentW = 0;
    f.x0 = f.cursorX;
    f.y0 = f.cursorY;
    f.x1 = f.cursorX + parentW;
    f.y1 = f.cursorY;
    ctx->depth++;
    contextPushId(ctx, LAYOUT_ID_MARKER);
}

int32_t layoutPop(UiContext* ctx) {
    if (!ctx || ctx->depth <= 0) return 0;
    LayoutFrame child = ctx->layout;
    ctx->depth--;
    ctx->layout = ctx->frames[ctx->depth];
    LayoutFrame& p = ctx->layout;
    float ex = p.cursorX + (child.x1 - child.x0);
    float ey = p.cursorY + (child.y1 - child.y0);
    if (p.row) {
        p.cursorX = ex;
    } else {
        p.cursorY = ey;
        if (ex > p.x1) p.x1 = ex;
    }
    if (ey > p.y1) p.y1 = ey;
    contextPopId(ctx);
    return 1;
}

void layoutAdvance(UiContext* ctx, float w, float h, float gap) {
    if (!ctx) return;
    LayoutFrame& f = ctx->layout;
    float ex = f.cursorX + w, ey = f.cursorY + h;
    if (ctx->measuring) {
        if (ex > ctx->measuredWidth) ctx->measuredWidth = ex;
        if (ey > ctx->measuredHeight) ctx->measuredHeight = ey;
    }
    if (f.row) f.cursorX += w + gap;
    else f.cursorY += h + gap;
    if (ex > f.x1) f.x1 = ex;
    if (ey > f.y1) f.y1 = ey;
}

void rowBegin(UiContext* ctx) {
    if (!ctx) return;
    layoutPush(ctx);
    ctx->layout.row = 1;
}

void columnBegin(UiContext* ctx) {
    if (!ctx) return;
    layoutPush(ctx);
    ctx->layout.row = 0;
}

static void containerEnd(UiContext* ctx) {
    if (!ctx || ctx->depth <= 0) return;
    layoutPop(ctx);
    if (ctx->layout.row) ctx->layout.cursorX += spacingX(ctx);
    else ctx->layout.cursorY += spacingY(ctx);
}

void rowEnd(UiContext* ctx) { containerEnd(ctx); }
void columnEnd(UiContext* ctx) { containerEnd(ctx); }

float layoutSpace(UiContext* ctx, float amount) {
    if (!ctx) return 0;
    if (ctx->layout.row) return ctx->layout.cursorX += amount;
    return ctx->layout.cursorY += amount;
}

void containerSetWidth(UiContext* ctx, float w) {
    if (!ctx || ctx->depth <= 0) return;
    LayoutFrame& f = ctx->layout;
    f.x1 = f.x0 + (w > 0 ? w : 0);
    if (f.cursorY > f.y1) f.y1 = f.cursorY;
}

void containerSetHeight(UiContext* ctx, float h) {
    if (!ctx || ctx->depth <= 0) return;
    LayoutFrame& f = ctx->layout;
    f.y1 = f.y0 + (h > 0 ? h : 0);
    if (f.cursorX > f.x1) f.x1 = f.cursorX;
}

void alignedBox(UiContext* ctx, uint32_t flags, float w, float h) {
    if (!ctx) return;
    LayoutFrame& f = ctx->layout;
    float availW = f.x1 - f.x0 > 0 ? f.x1 - f.x0 : 0;
    float availH = f.y1 - f.y0 > 0 ? f.y1 - f.y0 : 0;
    float x = f.x0, y = f.y0;
    if (flags & ALIGN_RIGHT) x = f.x0 + availW - w;
    else if (flags & ALIGN_CENTER_X) x = f.x0 + (availW - w) / 2;
    if (flags & ALIGN_BOTTOM) y = f.y0 + availH - h;
    else if (flags & ALIGN_CENTER_Y) y = f.y0 + (availH - h) / 2;
    if (flags & ALIGN_FILL_W) w = availW;
    if (flags & ALIGN_FILL_H) h = availH;
    f.cursorX = x;
    f.cursorY = y;
    layoutPush(ctx);
    LayoutFrame& c = ctx->layout;
    c.x1 = c.x0 + (w > 0 ? w : 0);
    if (c.cursorY > c.y1) c.y1 = c.cursorY;
    if (h > 0) {
        c.y1 = c.y0 + h;
        if (c.cursorX > c.x1) c.x1 = c.cursorX;
    }
}

void alignedBoxEnd(UiContext* ctx) { layoutPop(ctx); }

int32_t layoutWrap(UiContext* ctx, float lineWidth, float itemWidth) {
    if (!ctx || !ctx->layout.row) return 0;
    LayoutFrame& f = ctx->layout;
    if (lineWidth <= 0) lineWidth = f.x1 - f.x0;
    if (lineWidth <= 0) return 0;
    if (f.cursorX <= f.x0) return 0;
    if (f.x0 + lineWidth >= f.cursorX + itemWidth) return 0;
    f.cursorX = f.x0;
    f.cursorY = f.y1 + spacingY(ctx);
    return 1;
}

void layoutSeparator(UiContext* ctx) {
    if (!ctx) return;
    LayoutFrame& f = ctx->layout;
    float shadow[4], light[4];
    contextPaletteColor(ctx, "separator.shadow", shadow);
    contextPaletteColor(ctx, "separator.highlight", light);
    if (f.row) {
        float h = f.y1 - f.y0 > 2 ? f.y1 - f.y0 : 2;
        rendererFillRect(ctx->renderer, shadow, f.cursorX, f.cursorY, 1, h);
        rendererFillRect(ctx->renderer, light, f.cursorX + 1, f.cursorY, 1, h);
        f.cursorX += spacingX(ctx) + 2;
    } else {
        float w = f.x1 - f.x0 > 2 ? f.x1 - f.x0 : 2;
        rendererFillRect(ctx->renderer, shadow, f.cursorX, f.cursorY, w, 1);
        rendererFillRect(ctx->renderer, light, f.cursorX, f.cursorY + 1, w, 1);
        f.cursorY += spacingY(ctx) + 2;
    }
}

float contextCursorX(UiContext* ctx) { return ctx ? ctx->layout.cursorX : 0; }
float contextCursorY(UiContext* ctx) { return ctx ? ctx->layout.cursorY : 0; }
void contextSetCursorX(UiContext* ctx, float x) {
    if (ctx) ctx->layout.cursorX = x;
}
void contextSetCursorY(UiContext* ctx, float y) {
    if (ctx) ctx->layout.cursorY = y;
}
float containerLeft(UiContext* ctx) { return ctx && ctx->depth > 0 ? ctx->layout.x0 : 0; }
float containerTop(UiContext* ctx) { return ctx && ctx->depth > 0 ? ctx->layout.y0 : 0; }
float containerWidth(UiContext* ctx) {
    if (!ctx || ctx->depth <= 0) return 0;
    float w = ctx->layout.x1 - ctx->layout.x0;
    return w > 0 ? w : 0;
}
float containerHeight(UiContext* ctx) {
    if (!ctx || ctx->depth <= 0) return 0;
    float h = ctx->layout.y1 - ctx->layout.y0;
    return h > 0 ? h : 0;
}
int32_t layoutDepth(UiContext* ctx) { return ctx ? ctx->depth : 0; }

// ---- measure pass ----
void contextMeasureBegin(UiContext* ctx) {
    if (!ctx) return;
    if (!ctx->snapshot) ctx->snapshot = (UiContext*)malloc(sizeof(UiContext));
    if (ctx->snapshot) {
        UiContext* keep = ctx->snapshot;
        memcpy(keep, ctx, sizeof(UiContext));
        keep->snapshot = keep;
    }
    ctx->measuring = 1;
    ctx->measuredWidth = ctx->measuredHeight = 0;
    ctx->layout.cursorX = ctx->layout.cursorY = 0;
    rendererSetDiscard(ctx->renderer, 1);
}

void contextMeasureEnd(UiContext* ctx, float* w, float* h) {
    if (!ctx) {
        if (w) *w = 0;
        if (h) *h = 0;
        return;
    }
    float mw = ctx->measuredWidth, mh = ctx->measuredHeight;
    if (ctx->snapshot) {
        // The live record is copied aside so the snapshot can be laid over
        // the context and the heap storage taken back from the copy.
        UiContext* live = (UiContext*)malloc(sizeof(UiContext));
        if (live) {
            memcpy(live, ctx, sizeof(UiContext));
            memcpy(ctx, ctx->snapshot, sizeof(UiContext));
            keepLiveStorage(ctx, live);
            free(live);
        }
    }
    ctx->measuring = 0;
    rendererSetDiscard(ctx->renderer, 0);
    ctx->measuredWidth = mw;
    ctx->measuredHeight = mh;
    if (w) *w = mw;
    if (h) *h = mh;
}

void contextMeasured(UiContext* ctx, float* w, float* h) {
    if (w) *w = ctx ? ctx->measuredWidth : 0;
    if (h) *h = ctx ? ctx->measuredHeight : 0;
}

int32_t contextMeasuring(UiContext* ctx) { return ctx ? ctx->measuring : 0; }

// ---- grid ----
void beginGrid(UiContext* ctx, const float* columnWidths, int32_t columns, int32_t rows) {
    if (!ctx) return;
    if (g_grid.open) {
        if (!g_warnNested) {
            g_warnNested = true;
            LOGF(LOG_WARN, "beginGrid: a grid is already open; grids do not nest\n");
        }
        return;
    }
    memset(&g_grid, 0, sizeof g_grid);
    g_grid.columns = columns < 1 ? 1 : (columns > GRID_COLUMNS_MAX ? GRID_COLUMNS_MAX : columns);
    g_grid.rows = rows < 1 ? 1 : (rows > GRID_ROWS_MAX ? GRID_ROWS_MAX : rows);
    LayoutFrame& f = ctx->layout;
    g_grid.originX = f.x0;
    g_grid.originY = f.cursorY;
    g_grid.width = f.x1 - f.x0 > 0 ? f.x1 - f.x0 : 0;
    g_grid.gapX = spacingX(ctx);
    g_grid.gapY = spacingY(ctx);
    float fixed = 0;
    int32_t flexible = 0;
    for (int32_t c = 0; c < g_grid.columns; c++) {
        g_grid.colW[c] = columnWidths ? columnWidths[c] : 0;
        if (g_grid.colW[c] > 0) fixed += g_grid.colW[c];
        else flexible++;
    }
    if (flexible > 0) {
        float share = g_grid.width - (float)(g_grid.columns - 1) * g_grid.gapX - fixed;
        if (share < 0) share = 0;
        share /= (float)flexible;
        for (int32_t c = 0; c < g_grid.columns; c++)
            if (!(g_grid.colW[c] > 0)) g_grid.colW[c] = share;
    }
    g_grid.colX[0] = g_grid.originX;
    for (int32_t c = 1; c < g_grid.columns; c++) g_grid.colX[c] = g_grid.colX[c - 1] + g_grid.colW[c - 1] + g_grid.gapX;
    if (g_grid.width == 0 && !g_warnNoWidth) {
        g_warnNoWidth = true;
        LOGF(LOG_WARN, "beginGrid: enclosing container has no width; call containerSetWidth first\n");
    }
    g_grid.open = 1;
}

void gridCell(const GridCellDesc* cell, GridCellFn callback, void* data) {
    if (!cell || !callback || !g_grid.open || g_grid.cellCount >= GRID_CELLS_MAX) return;
    GridCell* c = &g_grid.cells[g_grid.cellCount++];
    c->cell = *cell;
    GridCellDesc& s = c->cell;
    s.column = s.column < 0 ? 0 : (s.column >= g_grid.columns ? g_grid.columns - 1 : s.column);
    s.row = s.row < 0 ? 0 : (s.row >= g_grid.rows ? g_grid.rows - 1 : s.row);
    if (s.columnSpan < 1) s.columnSpan = 1;
    if (s.column + s.columnSpan > g_grid.columns) s.columnSpan = g_grid.columns - s.column;
    if (s.rowSpan < 1) s.rowSpan = 1;
    if (s.row + s.rowSpan > g_grid.rows) s.rowSpan = g_grid.rows - s.row;
    if (!(s.padding > 0)) s.padding = 0;
    c->callback = callback;
    c->data = data;
}

int32_t gridColumn(int32_t index, float* x, float* width) {
    if (index < 0 || index >= g_grid.columns) return 0;
    if (x) *x = g_grid.colX[index];
    if (width) *width = g_grid.colW[index];
    return 1;
}

void endGrid(UiContext* ctx) {
    if (!g_grid.open) return;
    g_grid.open = 0;
    if (!ctx) return;
    if (ctx->measuring) {
        if (!g_warnMeasure) {
            g_warnMeasure = true;
            LOGF(LOG_WARN, "endGrid: grid inside a measure pass; call endGrid outside contextMeasureBegin\n");
        }
        return;
    }
    // 1. Measure each cell with drawing and input off.
    LayoutFrame saved = ctx->layout;
    float savedMW = ctx->measuredWidth, savedMH = ctx->measuredHeight;
    ctx->measuring = 1;
    rendererSetDiscard(ctx->renderer, 1);
    for (int32_t i = 0; i < g_grid.cellCount; i++) {
        GridCell* c = &g_grid.cells[i];
        ctx->layout.cursorX = ctx->layout.cursorY = 0;
        ctx->measuredWidth = ctx->measuredHeight = 0;
        int32_t depth = ctx->depth;
        layoutPush(ctx);
        float cw = spanWidth(c->cell.column, c->cell.columnSpan) - 2 * c->cell.padding;
        containerSetWidth(ctx, cw > 0 ? cw : 0);
        c->callback(ctx, c->data);
        c->measuredW = ctx->measuredWidth;
        c->measuredH = ctx->measuredHeight;
        while (ctx->depth > depth) layoutPop(ctx);
    }
    ctx->measuring = 0;
    rendererSetDiscard(ctx->renderer, 0);
    ctx->measuredWidth = savedMW;
    ctx->measuredHeight = savedMH;
    ctx->layout = saved;
    // 2. Row heights: single-row cells first, then spans stretch the last row.
    for (int32_t i = 0; i < g_grid.cellCount; i++) {
        GridCell* c = &g_grid.cells[i];
        if (c->cell.rowSpan != 1) continue;
        float need = c->measuredH + 2 * c->cell.padding;
        if (need > g_grid.rowH[c->cell.row]) g_grid.rowH[c->cell.row] = need;
    }
    for (int32_t i = 0; i < g_grid.cellCount; i++) {
        GridCell* c = &g_grid.cells[i];
        if (c->cell.rowSpan <= 1) continue;
        float need = c->measuredH + 2 * c->cell.padding;
        float have = spanHeight(c->cell.row, c->cell.rowSpan);
        if (have < need) g_grid.rowH[c->cell.row + c->cell.rowSpan - 1] += need - have;
    }
    g_grid.rowY[0] = g_grid.originY;
    for (int32_t r = 1; r < g_grid.rows; r++) g_grid.rowY[r] = g_grid.rowY[r - 1] + g_grid.rowH[r - 1] + g_grid.gapY;
    // 4. Draw.
    for (int32_t i = 0; i < g_grid.cellCount; i++) {
        GridCell* c = &g_grid.cells[i];
        float x = g_grid.colX[c->cell.column], y = g_grid.rowY[c->cell.row];
        float sw = spanWidth(c->cell.column, c->cell.columnSpan), sh = spanHeight(c->cell.row, c->cell.rowSpan);
        SkinDrawParams p = {};
        p.x = x;
        p.y = y;
        p.w = sw;
        p.h = sh;
        if (sw > 0 && sh > 0) contextSkinDraw(ctx, "grid_cell", &p);
        float pad = c->cell.padding;
        float innerW = sw - 2 * pad > 0 ? sw - 2 * pad : 0;
        float cw = innerW < c->measuredW ? innerW : c->measuredW;
        float cx = x + pad;
        if (c->cell.alignX == 2) cx += innerW - cw;
        else if (c->cell.alignX == 1) cx += (innerW - cw) / 2;
        float innerH = sh - 2 * pad > 0 ? sh - 2 * pad : 0;
        float freeH = innerH - (innerH < c->measuredH ? innerH : c->measuredH);
        float cy = y + pad;
        if (c->cell.alignY == 2) cy += freeH;
        else if (c->cell.alignY == 1) cy += freeH / 2;
        ctx->layout.cursorX = cx;
        ctx->layout.cursorY = cy;
        int32_t depth = ctx->depth;
        layoutPush(ctx);
        containerSetWidth(ctx, cw);
        c->callback(ctx, c->data);
        while (ctx->depth > depth) layoutPop(ctx);
        ctx->layout = saved;
    }
    // 5. The container now spans the grid.
    float bottom = g_grid.rowY[g_grid.rows - 1] + g_grid.rowH[g_grid.rows - 1];
    ctx->layout = saved;
    ctx->layout.x0 = g_grid.originX;
    ctx->layout.x1 = g_grid.originX + g_grid.width;
    ctx->layout.cursorX = g_grid.originX;
    ctx->layout.cursorY = bottom;
    if (bottom > ctx->layout.y1) ctx->layout.y1 = bottom;
}

// ---- skins ----
void contextSkinContext(UiContext* ctx, SkinContext* out) {
    if (!out) return;
    memset(out, 0, sizeof *out);
    if (!ctx) return;
    out->renderer = ctx->renderer;
    out->theme = ctx->skinTheme ? ctx->skinTheme : ctx->theme;
    out->font = ctx->font;
    out->measuring = ctx->measuring;
    out->layerHook = (SkinLayerHook)ctx->layerHook;
    out->layerHookData = ctx->layerHookData;
    out->shapeHook = (SkinShapeHook)ctx->shapeHook;
    out->shapeHookData = ctx->shapeHookData;
}

bool contextSkinDraw(UiContext* ctx, const char* name, const SkinDrawParams* params) {
    if (!ctx || !params) return false;
    SkinContext sc;
    contextSkinContext(ctx, &sc);
    return skinDraw(&sc, name, params);
}
