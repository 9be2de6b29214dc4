#pragma once
// Three small controls: a read-only table of text cells with a header row,
// alternate and selected rows and proportional columns; a floating action
// button, a round icon button placed at a point outside the layout; and an
// image item that puts a texture into the layout. Main thread only.
#include <cstdint>

#include "ui/context.h"

struct Texture;

struct TableData {
    float width;      // nothing is drawn or laid out when not positive
    float rowHeight;  // line height + 2 x the second padding value when not positive
    int32_t columnCount;
    int32_t rowCount;
    const float* columnWeights;  // equal columns when null
    const char* const* headers;  // one per column; no header row when null
    const char* const* cells;    // row after row; no rows when null
    int32_t selectedRow;
};

constexpr float FAB_SIZE = 56.0f;
constexpr float FAB_ICON_SIZE = 24.0f;
constexpr float FAB_GLOW_BLUR = 10.0f;
constexpr uint32_t FAB_ID_TAG = 0x6CAF4D23u;

void tableView(UiContext* ctx, const TableData* table);
// One row: texts has columnCount entries (null ones drawn empty).
void tableRowDraw(UiContext* ctx, const TableData* table, const char* const* texts, const char* skin, int32_t selected,
                  int32_t alternate, float weightSum, float y, float rowHeight, const float textColour[4]);
// The width of column i of the table; 0 when the weights do not sum above 0.
float tableColumnWidth(const TableData* table, int32_t column);
int32_t fab(UiContext* ctx, int32_t icon, float centerX, float centerY);
ControlId fabId(UiContext* ctx, int32_t icon);
void imageItem(UiContext* ctx, const Texture* texture, float width, float height);
