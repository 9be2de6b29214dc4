#pragma once
// SVG pictures rasterised to RGBA at a requested size with 4 x 4
// supersampling and alpha-weighted averaging, so icons and marks keep clean
// edges at any UI scale. svgRasterizeRgba keeps no state and runs on any
// thread; textureLoadSvg needs the renderer (main thread).
#include <cstdint>

struct Renderer;
struct Texture;

// Samples per output pixel along each axis.
constexpr int32_t SVG_SUPERSAMPLE = 4;
// Work pixels rendered in one pass along each axis: the image surfaces the
// rasteriser draws into are limited to 32,767 pixels a side.
constexpr int32_t SVG_TILE_MAX = 8192;
// Lengths and the document's size are read at this resolution.
constexpr double SVG_DPI = 96.0;

// The picture scaled so its longer side is size pixels (the other side keeps
// the aspect, at least 1). Null for a null path, size 0 or less, a file that
// cannot be read or parsed, or a picture under 1 pixel both ways. Either
// size pointer may be null; they are written only on success. The pixels
// go to imageFree or textureCreateOwned.
uint8_t* svgRasterizeRgba(const char* path, int32_t size, int32_t* width, int32_t* height);
// svgRasterizeRgba into a linearly filtered texture; null (logged) when the
// file cannot be rasterised or the renderer refuses the texture.
Texture* textureLoadSvg(Renderer* renderer, const char* path, int32_t size);
