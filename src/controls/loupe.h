#pragma once
// The loupe: a pixel magnifier in a corner of an image view, showing the
// source pixels around the pointer enlarged (optionally with a pixel grid)
// above everything else in the window. The view hands the pixels over
// through a reader; the loupe keeps one small texture and reads a new patch
// only when the patch origin moves. Main thread only.
#include <cstdint>

#include "ui/context.h"

struct Texture;

constexpr int32_t LOUPE_MIN_CELLS = 3;
constexpr float LOUPE_MARGIN = 12;
constexpr float LOUPE_GRID_MIN_CELL = 6;  // device pixels per cell before a grid shows
constexpr uint32_t LOUPE_LAYER = 1;

// Caller-owned, zero-filled, kept across frames.
struct LoupeState {
    Texture* texture;
    int32_t n;                  // source pixels per side of the patch
    int32_t originX, originY;   // last patch origin; -1 after the texture is made
    int32_t orientation;        // of the last patch
};

struct LoupeParams {
    int32_t boxSize;  // logical units
    int32_t zoom;     // logical units per source pixel
    int32_t grid;
};

// Filled by the image view every frame.
struct LoupeView {
    float x, y, width, height;  // the view, logical units (height unused)
    float pointerX, pointerY;
    int32_t pixelX, pixelY;            // source pixel under the pointer
    int32_t imageWidth, imageHeight;   // 0 or less when not given
    float viewZoom;                    // logical units per source pixel
};

// Filled by the reader.
struct LoupePatch {
    const uint8_t* pixels;  // RGBA, n rows of n pixels
    int32_t stride;         // bytes; 0 or less means 4 n
    int32_t orientation;    // EXIF 1..8, others count as 1
};

struct LoupeInfo {
    float x, y, width, height;
    float cell;  // logical units per source pixel
    int32_t originX, originY, n;
};

// Non-zero on success; the pixels need to stay valid only until it returns.
typedef int32_t (*LoupeReader)(void* user, int32_t originX, int32_t originY, int32_t n, LoupePatch* patch);
// Runs inside the loupe's clip after the patch and grid, before the border.
typedef void (*LoupeOverlay)(UiContext* ctx, const LoupeInfo* info, void* user);

void loupeDraw(UiContext* ctx, LoupeState* state, const LoupeParams* params, const LoupeView* view,
               LoupeReader reader, LoupeOverlay overlay, void* user);
// Destroys the texture and zero-fills the state (null is fine).
void loupeRelease(LoupeState* state);
// Test seam: the next patch buffer allocation fails when on.
void loupeFailNextAlloc(int32_t on);
