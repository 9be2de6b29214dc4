#pragma once
// The game page's picture strip: the trailer tile (when the game has a
// video) and the screenshots, scrolled sideways when they do not fit, with
// check boxes that pick the player's own shots for the upload. A click on a
// screenshot hands the list to the main window's screenshot viewer, a click
// on the trailer tile opens the trailer viewer (views/trailer.h). Also the
// player's own screenshot files (the scaled copies the screenshot writer
// keeps beside each shot) and their newest-first order. Main thread only.
#include <cstdint>

#include "controls/scrollbar.h"

struct ImageViewer;
struct UiContext;

constexpr float GALLERY_TILE_W = 198.4f;
constexpr float GALLERY_TILE_H = 124.0f;
constexpr float GALLERY_TILE_GAP = 8.0f;
constexpr float GALLERY_BAR_Y = 130.0f;  // the scroll bar's offset below the strip's top
constexpr uint32_t GALLERY_ID_BASE = 1;
constexpr uint32_t GALLERY_LOCAL_ID_BASE = 4097;

// What the page keeps of one strip between frames.
struct GalleryState {
    ScrollBarState scroll;
};

// One strip as the game page gives it for each call.
struct GalleryArgs {
    const char* const* paths;  // service addresses, or file paths when local
    int32_t count;
    int32_t local;
    const char* videoId;       // null or empty: no trailer tile
    GalleryState* state;
    int32_t* selected;         // one upload flag per path, or null
    int32_t* selectedCount;
    int32_t selectionLimit;
};

// Draws and scrolls the strip at (x, y); returns the height used: the
// tile height, or the bar's offset plus its width when the strip scrolls.
float galleryDraw(UiContext* ctx, const GalleryArgs* gallery, float x, float y, float width);
// The strip's content width for n tiles.
float galleryContentWidth(int32_t tiles);

// The list screenshotFileVisit appends to: owned texts, grown by doubling.
struct ScreenshotFiles {
    const char* folder;
    char** paths;
    int32_t count;
    int32_t capacity;
};

// dirWalk visitor; user is a ScreenshotFiles. Takes files named
// "<anything>-<W>x<H>.png" and nothing after ".png".
void screenshotFileVisit(const char* name, int isFolder, void* user);
// qsort order of char* paths: byte-wise, descending (newest stamps first).
int pathCompareDesc(const void* a, const void* b);
void screenshotFilesFree(ScreenshotFiles* files);
// Opens the viewer at index k with owned copies of the paths; false (with a
// warning, the viewer closed) when k is outside the list or memory ran out.
bool galleryViewerOpen(ImageViewer* viewer, const char* const* paths, int32_t count, int32_t local, int32_t k);
