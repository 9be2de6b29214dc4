#pragma once
// The app bar: a title bar across the top of the window's safe area with a
// leading button, a title and trailing action buttons; and the same bar
// with a back button and a menu button that opens a popup menu. Main
// thread only.
#include <cstdint>

#include "controls/menu.h"

constexpr float APP_BAR_MIN_HEIGHT = 56;
constexpr float APP_BAR_INSET = 4;
constexpr uint32_t APP_BAR_BACK_ICON = 0xE058;
constexpr uint32_t APP_BAR_MENU_ICON = 0xE1FE;

// -1 when nothing was clicked, 0 the leading button, i + 1 action i. The
// owner (not null) keys the buttons' ids; it is not read.
int32_t appBar(UiContext* ctx, const void* owner, const char* title, uint32_t leadingIcon, const uint32_t* actions,
               int32_t actionCount);
// 1 when the back button was clicked. The caller gives the menu's items
// with menuPopupBegin and menuPopupEnd.
int32_t appBarMenu(UiContext* ctx, MenuDef* menu, const char* title, int32_t showBack, int32_t showMenu);
