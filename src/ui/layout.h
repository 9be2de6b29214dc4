#pragma once
// Layout: a cursor moving through nested containers. A row places items to
// the right, a column downwards; each container grows to enclose what was
// placed in it. Logical units. A measure pass lays out without drawing or
// input to learn a content size. Grids place up to 32 cells.
#include <cstdint>

struct UiContext;
struct SkinContext;
struct SkinDrawParams;

constexpr int GRID_COLUMNS_MAX = 8;
constexpr int GRID_ROWS_MAX = 16;
constexpr int GRID_CELLS_MAX = 32;

enum AlignFlags : uint32_t {
    ALIGN_RIGHT = 0x2,
    ALIGN_BOTTOM = 0x8,
    ALIGN_CENTER_X = 0x10,
    ALIGN_CENTER_Y = 0x20,
    ALIGN_FILL_W = 0x40,
    ALIGN_FILL_H = 0x80,
};

struct GridCellDesc {
    int32_t column, row, columnSpan, rowSpan;
    int32_t alignX, alignY;  // 0 start, 1 centre, 2 end
    float padding;
};

typedef void (*GridCellFn)(UiContext* ctx, void* data);

void layoutPush(UiContext* ctx);
int32_t layoutPop(UiContext* ctx);
void layoutAdvance(UiContext* ctx, float w, float h, float gap);
void rowBegin(UiContext* ctx);
void rowEnd(UiContext* ctx);
void columnBegin(UiContext* ctx);
void columnEnd(UiContext* ctx);
float layoutSpace(UiContext* ctx, float amount);
void containerSetWidth(UiContext* ctx, float w);
void containerSetHeight(UiContext* ctx, float h);
void alignedBox(UiContext* ctx, uint32_t flags, float w, float h);
void alignedBoxEnd(UiContext* ctx);
int32_t layoutWrap(UiContext* ctx, float lineWidth, float itemWidth);
void layoutSeparator(UiContext* ctx);
float contextCursorX(UiContext* ctx);
float contextCursorY(UiContext* ctx);
void contextSetCursorX(UiContext* ctx, float x);
void contextSetCursorY(UiContext* ctx, float y);
float containerLeft(UiContext* ctx);
float containerTop(UiContext* ctx);
float containerWidth(UiContext* ctx);
float containerHeight(UiContext* ctx);
int32_t layoutDepth(UiContext* ctx);

void contextMeasureBegin(UiContext* ctx);
void contextMeasureEnd(UiContext* ctx, float* w, float* h);
void contextMeasured(UiContext* ctx, float* w, float* h);
int32_t contextMeasuring(UiContext* ctx);

void beginGrid(UiContext* ctx, const float* columnWidths, int32_t columns, int32_t rows);
void gridCell(const GridCellDesc* cell, GridCellFn callback, void* data);
void endGrid(UiContext* ctx);
// The grid's column x positions and widths and row heights (tests, tools).
int32_t gridColumn(int32_t index, float* x, float* width);

// Skin drawing with this context's renderer, skin theme, font and hooks.
void contextSkinContext(UiContext* ctx, SkinContext* out);
bool contextSkinDraw(UiContext* ctx, const char* name, const SkinDrawParams* params);
