#pragma once
// The menu bar with drop-down menus, and the same drop-down list as a free
// popup menu anchored at any rectangle. The caller gives the open menu's
// items again every frame; the list is drawn and takes its pointer and key
// input in a deferred pass after the main pass, so it lies above everything.
// A chosen item is read later with menuTakeChoice. Main thread only.
//   menuBarBegin(ctx, &m);
//   if (menuBarMenu(ctx, "File", &m, 0)) { menuItem(ctx, "Open", &m); ... }
//   menuBarEnd(ctx, &m);
#include <cstdint>

#include "controls/popup_list.h"
#include "ui/context.h"

constexpr int MENU_ITEMS_MAX = 64;
constexpr int MENU_SUB_ITEMS_MAX = 64;
constexpr float MENU_MIN_WIDTH = 220;
constexpr float MENU_GAP = 4;
constexpr int32_t MENU_ARROW_GLYPH = 0xE13A;
constexpr int32_t MENU_DEFERRED_LAYER = 2;

// Caller-owned, zero-initialised.
struct MenuDef {
    int32_t openMenu;  // -1 none; a popup menu uses 0 while open
    PopupFrame mainList;
    PopupFrame subList;
    int32_t itemCount;
    const char* labels[MENU_ITEMS_MAX];
    const char* shortcuts[MENU_ITEMS_MAX];
    int32_t hasSubmenu[MENU_ITEMS_MAX];
    uint8_t checked[MENU_ITEMS_MAX], checkable[MENU_ITEMS_MAX], separator[MENU_ITEMS_MAX],
        disabled[MENU_ITEMS_MAX];
    int32_t chosen;
    int32_t highlight;
    int32_t pressedItem;
    int32_t subItemCount;
    const char* subLabels[MENU_SUB_ITEMS_MAX];
    int32_t subParents[MENU_SUB_ITEMS_MAX];
    int32_t currentSubmenu;
    int32_t openSubmenu;
    int32_t subHighlight;
    int32_t chosenSubItem;
    ControlId id;  // 0: not yet initialised
    float barHeight;
    float anchor[4];
    int32_t appBarReady;
};

void menuBarBegin(UiContext* ctx, MenuDef* menu);
// 1 when menu number index is open; the caller then adds its items.
int32_t menuBarMenu(UiContext* ctx, const char* title, MenuDef* menu, int32_t index);
void menuBarEnd(UiContext* ctx, MenuDef* menu);

// Opens the list at the anchor, or closes it when open.
void menuPopupOpen(MenuDef* menu, float x, float y, float width, float height);
int32_t menuPopupBegin(UiContext* ctx, MenuDef* menu);
void menuPopupEnd(UiContext* ctx, MenuDef* menu);

// Each 1 when the item was added.
int32_t menuItem(UiContext* ctx, const char* label, MenuDef* menu);
int32_t menuItemShortcut(UiContext* ctx, const char* label, const char* shortcut, MenuDef* menu);
int32_t menuSeparator(UiContext* ctx, MenuDef* menu);
int32_t menuItemCheck(UiContext* ctx, const char* label, MenuDef* menu, int32_t checked);
int32_t menuItemCheckShortcut(UiContext* ctx, const char* label, const char* shortcut, MenuDef* menu,
                              int32_t checked);
int32_t menuItemDisabled(UiContext* ctx, const char* label, MenuDef* menu, int32_t disabled);
int32_t menuSubmenu(UiContext* ctx, const char* label, MenuDef* menu);
int32_t menuSubmenuItem(UiContext* ctx, const char* label, MenuDef* menu);

// The chosen main-list item (-1 none), which is then forgotten.
int32_t menuTakeChoice(MenuDef* menu);
// The deferred pass (data: the MenuDef).
void menuPopupDraw(UiContext* ctx, void* menu);

// Geometry of the open list as the last pass drew it (tests): the top of
// item i, the row height and the separator height.
float menuRowTop(UiContext* ctx, const MenuDef* menu, int32_t item);
float menuRowHeight(UiContext* ctx);
