#pragma once
// What the game page calls in views that are being drawn by their own
// modules at the same time (the category widgets, the browse page's
// category list, the new-thread form). Each is drawn by its own
// view once it lands; pending_gamepage.cpp holds the temporary definitions
// until then.
#include <cstddef>
#include <cstdint>

struct UiContext;
struct UiFont;

// A removable chip; true when its cross was clicked.
struct FilterChip {
    uint32_t id;
    const char* text;
    float x, y, w, h;
};
bool filterChipDraw(UiContext* ctx, UiFont* face, const FilterChip* chip);
// The category picker's field in add mode for the game.
void categoryPickerField(UiContext* ctx, int32_t mode, const void* owner, float x, float y, float w);
// Opens a category's game list in the browse page.
void browseCategoryOpen(UiContext* ctx, int32_t kind, int32_t entry);
// Turns on the discussion page's new-thread form for the game and shows it.
void newTopicOpen(UiContext* ctx, int32_t gameId);
