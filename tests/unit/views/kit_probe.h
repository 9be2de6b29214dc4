#pragma once
// What a kit operation added to the renderer's two vertex streams, a theme
// file written for one test, and pointer steps through whole frames.
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui_harness.h"

namespace kittest {

inline bool sameColour(const float* a, const float* b) {
    for (int i = 0; i < 4; i++)
        if (std::fabs(a[i] - b[i]) > 1e-6f) return false;
    return true;
}

struct Box {
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
    int count = 0;
    void add(float x, float y) {
        x0 = std::fmin(x0, x);
        y0 = std::fmin(y0, y);
        x1 = std::fmax(x1, x);
        y1 = std::fmax(y1, y);
        count++;
    }
    float w() const { return x1 - x0; }
    float h() const { return y1 - y0; }
};

// Marks where the streams stand; the queries look at what came after.
struct Probe {
    Renderer* r = nullptr;
    int shape0 = 0, tex0 = 0;
    explicit Probe(UiContext* ctx) : r(ctx->renderer), shape0(r->shapeCount), tex0(r->texCount) {}
    int shapes() const { return r->shapeCount - shape0; }
    int quads() const { return (r->texCount - tex0) / 4; }
    // Shape vertices of one colour (null: any).
    Box shapeBox(const float* colour = nullptr) const {
        Box b;
        for (int i = shape0; i < r->shapeCount; i++) {
            const ShapeVertex& v = r->shapeVerts[i];
            if (!colour || sameColour(v.colA, colour)) b.add(v.pos[0], v.pos[1]);
        }
        return b;
    }
    // Textured quads (glyphs, pictures) of one colour (null: any).
    int quadsOf(const float* colour) const {
        int n = 0;
        for (int i = tex0; i + 3 < r->texCount; i += 4)
            if (!colour || sameColour(&r->texVerts[i].r, colour)) n++;
        return n;
    }
    Box quadBox(const float* colour = nullptr) const {
        Box b;
        for (int i = tex0; i + 3 < r->texCount; i += 4) {
            if (colour && !sameColour(&r->texVerts[i].r, colour)) continue;
            b.add(r->texVerts[i].x, r->texVerts[i].y);
            b.add(r->texVerts[i + 2].x, r->texVerts[i + 2].y);
        }
        return b;
    }
    const TexVertex* quad(int n) const { return &r->texVerts[tex0 + 4 * n]; }
};

// A theme file in a folder of its own, removed with the record.
struct ThemeFile {
    std::string dir, path;
    explicit ThemeFile(const char* text) {
        char folder[] = "/tmp/kit-theme-XXXXXX";
        if (!mkdtemp(folder)) return;
        dir = folder;
        path = dir + "/theme.toml";
        FILE* f = fopen(path.c_str(), "w");
        if (!f) return;
        fputs(text, f);
        fclose(f);
    }
    ~ThemeFile() {
        if (!path.empty()) unlink(path.c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
};

// Five launcher colours that differ from each other and from the defaults.
constexpr const char* COLOUR_THEME =
    "name = \"Kit\"\n"
    "[palette]\n"
    "accent = \"#11AA22\"\n"
    "highlight = \"#2233CC\"\n"
    "text = \"#DDDDD0\"\n"
    "text_dim = \"#808070\"\n"
    "surface = \"#101418\"\n";

inline void pointerEvent(uitest::Harness& h, uint32_t type, int x, int y) {
    PlatformEvent e = {};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = 1;
    h.push(e);
    if (type == PLATFORM_EVENT_BUTTON_DOWN) h.win->pointerButtons |= 1u;
    if (type == PLATFORM_EVENT_BUTTON_UP) h.win->pointerButtons &= ~1u;
}

// Moves to (x, y), presses and releases, one frame each, then one idle frame;
// body runs in every frame.
template <typename F>
void clickAt(uitest::Harness& h, int x, int y, F body) {
    pointerEvent(h, PLATFORM_EVENT_MOTION, x, y);
    h.frame(body);
    pointerEvent(h, PLATFORM_EVENT_BUTTON_DOWN, x, y);
    h.frame(body);
    pointerEvent(h, PLATFORM_EVENT_BUTTON_UP, x, y);
    h.frame(body);
    h.frame(body);
}

}  // namespace kittest
