#pragma once
// Headless pictures for the font, text and skin tests: a scene drawn through
// the renderer on the software path, and comparison with a golden PNG
// (RUVVA_UPDATE_GOLDENS=1 rewrites it; look at it before keeping it).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Renderer;

// Begins a frame of width x height device pixels at the scale, lets draw add
// to it, ends it and returns the RGBA bytes (empty on failure). The renderer
// lives for the call; setup runs before the frame (make fonts there) and
// teardown after it.
std::vector<uint8_t> fontRenderScene(int width, int height, float scale, const std::function<void(Renderer*)>& setup,
                                     const std::function<void(Renderer*)>& draw,
                                     const std::function<void(Renderer*)>& teardown);
// Empty string when rgba matches the golden file (or was written in update
// mode); otherwise a message naming the picture that was drawn.
std::string fontGoldenCompare(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height);
