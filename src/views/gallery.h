#pragma once
// The game page's picture strip helpers: the player's own screenshot files
// (the scaled copies the screenshot writer keeps beside each shot), their
// newest-first order, and the hand-off of a strip's pictures to the main
// window's screenshot viewer. Main thread only.
#include <cstdint>

struct ImageViewer;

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
