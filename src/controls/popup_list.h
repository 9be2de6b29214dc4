#pragma once
// The shared parts of every pop-up list: placement of a drop-down, a side
// list or a bottom sheet, wheel and touch scrolling, scrolling a row into
// view, and drawing of the frame and of one row. Plain and stateless: the
// caller owns the PopupFrame and everything it passes. Main thread only.
#include <cstdint>

#include "ui/context.h"

// Caller-owned, zeroed before first use.
struct PopupFrame {
    float x, y, w, h;
    float viewTop;     // y after placement (0 inside the OS popup window)
    float viewHeight;  // h after placement
    float contentHeight;
    float scroll;  // kept in [0, max(0, contentHeight - viewHeight)]
    int32_t sheet;
    int64_t openNs;      // when the sheet started sliding in
    uint64_t lastFrame;  // the context's frame counter when last placed as a sheet
    int32_t touchTracking;
    int32_t touchMoved;
    float touchStartY;
    float touchStartScroll;
};

struct PopupRequest {
    float anchorX, anchorY, anchorW, anchorH;
    float width;
    float contentHeight;
    float minWidth;  // when positive
    float maxWidth;  // when positive
    float rowHeight;
    float padTop, padBottom;
    int32_t visibleRows;  // not positive: the theme's menu_max_visible
    int32_t mode;         // 0 drop-down below (or above), 1 beside the anchor
};

struct PopupRowLayout {
    float padX, padY;
    float checkWidth;  // 0 for no check column
    float gap;         // after the check column
    float shortcutWidth;
};

struct PopupRowItem {
    const char* text;
    const char* shortcut;
    const char* secondary;
    int32_t checkColumn, checked, disabled, selected, highlighted;
};

// Null entries are not drawn.
struct PopupColors {
    const float* background;
    const float* border;
    const float* shadow;
    const float* text;
    const float* disabledText;
    const float* hoverFill;
    const float* selectedFill;
    const float* shortcut;
    const float* checkFill;
    const float* checkOutline;
    const float* checkMark;
};

struct OverlayRect {
    float x, y, w, h;
};

constexpr float POPUP_SHEET_SLIDE_MS = 220.0f;
// Room a drop-down keeps from the window's right edge when it is pushed
// back inside, so that its border and shadow stay in the window.
constexpr float POPUP_EDGE_MARGIN = 8.0f;
constexpr float POPUP_SHEET_SHARE = 0.6f;
constexpr int32_t POPUP_CHECK_GLYPH = 0xE182;

void popupPlace(UiContext* ctx, const PopupRequest* request, PopupFrame* frame);
void popupFrameDraw(UiContext* ctx, const PopupFrame* frame, const PopupColors* colors);
void popupRowDraw(UiContext* ctx, const PopupRowLayout* layout, const PopupRowItem* item, const PopupColors* colors,
                  float x, float y, float w, float h);
int32_t popupTouchScroll(UiContext* ctx, PopupFrame* frame);
void popupScrollToRow(PopupFrame* frame, float rowTop, float rowHeight);

float popupRowHeight(UiContext* ctx);
int32_t popupRectContains(const OverlayRect* rect, float x, float y);
void popupScrollClamp(PopupFrame* frame);
float popupListHeight(UiContext* ctx, int32_t rows, float rowHeight, float padTop, float padBottom);
void popupScrollWheel(PopupFrame* frame, float delta, float rowHeight);
void popupClipPush(UiContext* ctx, const OverlayRect* rect);
void popupClipPop(UiContext* ctx);
int32_t popupRowVisible(const PopupFrame* frame, float top, float height);
