/*
 * Draws a test scene into the software target's memory and checks pictures against golden PNG
 * files. The first function turns the target's packed pixels into RGBA bytes; the second takes
 * such bytes and compares them exactly, or writes them as the new golden. An empty result from
 * drawing is the failure signal that the comparison reports as a message.
 */
#include "font_render.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"

std::vector<uint8_t> fontRenderScene(int width, int height, float scale, const std::function<void(Renderer*)>& setup,
                                     const std::function<void(Renderer*)>& draw,
                                     const std::function<void(Renderer*)>& teardown) {
    std::vector<uint8_t> rgba;
    Renderer* r = rendererCreateDeferred();
    if (!r) return rgba;
    if (setup) setup(r);
    const float bg[4] = {0.12f, 0.13f, 0.16f, 1};
    rendererBeginFrame(r, width, height, bg, scale);
    draw(r);
    rendererEndFrame(r);
    SoftTarget* t = gpuSoftTarget(r->gpu);
    if (t && t->pixels && t->width == width && t->height == height) {
        rgba.resize((size_t)width * height * 4);
        for (size_t i = 0; i < (size_t)width * height; i++) {
            uint32_t w = t->pixels[i];
            // A pixel word holds alpha in its top byte, then red, green and blue: 0xFF102030
            // becomes the bytes 10 20 30 FF.
            rgba[4 * i + 0] = (uint8_t)(w >> 16);
            rgba[4 * i + 1] = (uint8_t)(w >> 8);
            rgba[4 * i + 2] = (uint8_t)w;
            rgba[4 * i + 3] = (uint8_t)(w >> 24);
        }
    }
    // Runs even when no pixels were read, and before the renderer it receives is destroyed.
    if (teardown) teardown(r);
    rendererDestroy(r);
    return rgba;
}

std::string fontGoldenCompare(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
    if ((int64_t)rgba.size() != (int64_t)width * height * 4) return "no picture was drawn for " + path;
    const char* up = getenv("RUVVA_UPDATE_GOLDENS");
    if (up && up[0] == '1') {
        if (!stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4)) return "cannot write " + path;
        return "";
    }
    int w = 0, h = 0, n = 0;
    uint8_t* want = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!want) return path + " missing; RUVVA_UPDATE_GOLDENS=1 makes it";
    // The size checks must come first: they guarantee that memcmp stays inside the loaded picture.
    bool same = w == width && h == height && memcmp(want, rgba.data(), rgba.size()) == 0;
    stbi_image_free(want);
    if (same) return "";
    std::string base = path.substr(path.find_last_of('/') + 1);
    std::string actual = "/tmp/" + base + ".actual.png";
    stbi_write_png(actual.c_str(), width, height, 4, rgba.data(), width * 4);
    return path + " differs; drawn picture in " + actual;
}
