#pragma once
// The toolbar: a horizontal bar of items (icon, image and/or label),
// separators, labels and groups of other controls, laid out at the cursor:
//   toolbarBegin(ctx, "name", nullptr); toolbarButton(...); ...; toolbarEnd(ctx);
// One stack of open bars for the process; main thread only.
#include <cstdint>

#include "ui/context.h"

struct Texture;

constexpr int TOOLBAR_STACK_MAX = 8;
constexpr float TOOLBAR_ITEM_DEFAULT = 32;
constexpr float TOOLBAR_ICON_SHARE = 0.6f;

// A value of 0 or less is not given.
struct ToolbarSize {
    float barWidth, itemWidth, itemHeight;
};

struct ToolbarFrame {
    float x, y;
    float width, height;
    float itemWidth;
    float itemHeight;
    float innerY;
    int32_t clipped;
};

void toolbarBegin(UiContext* ctx, const char* name, const ToolbarSize* size);
// Nonzero in the frame the item is activated.
int32_t toolbarItem(UiContext* ctx, uint32_t icon, const Texture* image, const char* label, const char* tooltip,
                    int32_t selected, int32_t enabled);
int32_t toolbarButton(UiContext* ctx, uint32_t icon, const char* label, const char* tooltip, int32_t selected,
                      int32_t enabled);
int32_t toolbarImageButton(UiContext* ctx, const Texture* image, const char* label, const char* tooltip,
                           int32_t selected, int32_t enabled);
int32_t toolbarIconButton(UiContext* ctx, uint32_t icon, const char* tooltip, int32_t selected);
void toolbarSeparator(UiContext* ctx);
void toolbarLabel(UiContext* ctx, const char* text);
void toolbarGroupBegin(UiContext* ctx, float width, float height);
void toolbarGroupEnd(UiContext* ctx);
void toolbarAlignRight(UiContext* ctx, float width);
void toolbarEnd(UiContext* ctx);

// Open bars, the innermost last (tests); null when none is open.
int32_t toolbarDepth();
const ToolbarFrame* toolbarCurrent();
