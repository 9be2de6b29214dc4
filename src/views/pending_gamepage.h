#pragma once
// What the game page calls in views that are being drawn by their own
// modules at the same time (the gallery strip, the category widgets, the
// browse page's category list). Each is drawn by its own view once it lands;
// pending_gamepage.cpp holds the temporary definitions until then.
#include <cstddef>
#include <cstdint>

struct UiContext;
struct UiFont;

// The gallery strip of pictures (service addresses or local files).
struct GalleryState {
    int32_t selected;
    float scroll;
};
struct GalleryArgs {
    const char* const* urls;
    int32_t count;
    int32_t localFiles;
    const char* videoId;  // null or empty: no trailer
    GalleryState* state;
    int32_t* picked;      // upload selection flags, or null
    int32_t* pickedCount;
    int32_t pickMax;      // 0: no selection
};
float galleryDraw(UiContext* ctx, const GalleryArgs* gallery, float x, float y, float width);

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
