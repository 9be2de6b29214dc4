#pragma once
// The context menu: one pop-up list of commands per UI context, opened for
// an owner (any stable pointer) and rebuilt by that owner every frame while
// it stays open:
//   on a right click: contextMenuOpenAt(ctx, owner, x, y);
//   every frame: if (contextMenuBegin(ctx, owner)) { contextMenuItem(...);
//   ...; if (contextMenuEnd(ctx, owner, &command)) act on command; }
// Drawn after the main pass (or in the OS popup window when it does not fit
// its window); holds the pointer capture while open. Main thread only.
#include <cstdint>

#include "controls/popup_list.h"
#include "ui/context.h"

constexpr int32_t CONTEXT_MENU_ROWS_FIRST = 16;
constexpr int32_t CONTEXT_MENU_TEXT_FIRST = 256;
constexpr float CONTEXT_MENU_MIN_WIDTH = 220.0f;
constexpr float CONTEXT_MENU_GAP = 4.0f;

enum ContextMenuFlags : int32_t {
    CONTEXT_MENU_ENABLED = 1,
    CONTEXT_MENU_CHECKED = 2,
    CONTEXT_MENU_CHECK_COLUMN = 4,
};

struct ContextMenuRow {
    int32_t command;
    int32_t flags;  // ContextMenuFlags
    int32_t textOffset;
    int32_t shortcutOffset;
    int32_t separator;
};

struct ContextMenuState {
    const void* owner;
    int32_t open;
    int32_t opening;
    int32_t keptAlive;
    int32_t accepting;
    int32_t failed;
    float x, y;
    int32_t hovered;
    int32_t pressed;
    int32_t inPopupWindow;
    PopupFrame frame;
    ContextMenuRow* rows;
    int32_t rowCount, rowCapacity;
    char* text;
    int32_t textLength, textCapacity;
    int32_t endedFrame;  // framesPresented of the last frame-end check, so it runs once a frame
};

struct ContextMenuLayout {
    float padX, padY, checkWidth, gap, shortcutWidth;
    float rowHeight;
    float separatorHeight;
    float width, height;
    float minWidth;
    int32_t rowCount;
};

int32_t contextMenuOpenAt(UiContext* ctx, const void* owner, float x, float y);
int32_t contextMenuOpenAtPointer(UiContext* ctx, const void* owner);
int32_t contextMenuIsOpen(UiContext* ctx, const void* owner);
void contextMenuClose(UiContext* ctx, const void* owner);
int32_t contextMenuBegin(UiContext* ctx, const void* owner);
int32_t contextMenuItem(UiContext* ctx, int32_t command, const char* text, const char* shortcut, int32_t flags);
int32_t contextMenuSeparator(UiContext* ctx);
int32_t contextMenuAppend(ContextMenuState* menu, int32_t command, const char* text, const char* shortcut,
                          int32_t flags, int32_t separator);
int32_t contextMenuStore(ContextMenuState* menu, const char* text);
// 1 with the command in the frame a row is chosen.
int32_t contextMenuEnd(UiContext* ctx, const void* owner, int32_t* chosen);
void contextMenuReset(UiContext* ctx, ContextMenuState* menu);
void contextMenuLayout(UiContext* ctx, const ContextMenuState* menu, ContextMenuLayout* out);
void contextMenuDrawIn(UiContext* ctx, ContextMenuState* menu, const PopupFrame* frame);
void contextMenuDrawDeferred(UiContext* ctx, void* data);
void contextMenuDrawPopup(UiContext* popupCtx, void* data);
// The frame end's check: an open menu that was not kept alive closes.
void contextMenuFrameEnd(UiContext* ctx);
// The context's menu state, or null before the first open.
ContextMenuState* contextMenuState(UiContext* ctx);
