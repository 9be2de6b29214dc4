// Golden pictures of the software path: scenes drawn through the renderer and
// the raster workers, compared byte for byte with tests/fixtures/renderer.
// RUVVA_UPDATE_GOLDENS=1 rewrites the pictures (look at them before keeping).
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"

namespace {

constexpr float PI = 3.14159265358979f;

struct Scene {
    const char* name;
    int width, height;
    float scale;
    void (*draw)(Renderer* r, std::vector<Texture*>& textures);
};

const float BG[4] = {0.12f, 0.13f, 0.16f, 1};

void texturesScene(Renderer* r, std::vector<Texture*>& tex) {
    // 4 x 4 texels, one translucent, distinct colours in every cell.
    uint8_t grid[64];
    const uint8_t colours[4][4] = {{230, 60, 50, 255}, {60, 200, 80, 255}, {50, 90, 230, 255}, {250, 220, 60, 140}};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) memcpy(grid + (y * 4 + x) * 4, colours[(x + 2 * y) % 4], 4);
    const float white[4] = {1, 1, 1, 1};
    for (int i = 0; i < 4; i++) {
        Texture* t = textureCreate(r, 4, 4, grid, i & 1);
        textureSetWrap(t, i >= 2 ? 1 : 0);
        tex.push_back(t);
        // uv -0.5..1.5 shows what each wrap does outside the picture.
        rendererDrawTexture(r, t, white, 8 + 62.0f * i, 8, 56, 56, -0.5f, -0.5f, 1.5f, 1.5f);
    }
    // An asymmetric picture in the eight orientations.
    uint8_t l[3 * 2 * 4] = {255, 255, 255, 255, 200, 40, 40, 255, 40, 40, 200, 255,
                            40, 200, 40, 255, 0, 0, 0, 255, 120, 120, 120, 255};
    Texture* o = textureCreate(r, 3, 2, l, 0);
    tex.push_back(o);
    for (uint32_t k = 1; k <= 8; k++) rendererDrawTextureOriented(r, o, white, k, 8 + 30.0f * (k - 1), 72, 24, 24);
    // Tinted and translucent, magnified with the linear filter.
    const float tint[4] = {1, 0.6f, 0.3f, 0.7f};
    rendererDrawTexture(r, tex[1], tint, 8, 104, 120, 40, 0, 0, 1, 1);
    rendererDrawTexture(r, tex[0], white, 136, 104, 120, 40, 0.25f, 0.25f, 0.75f, 0.75f);
}

void blendScene(Renderer* r, std::vector<Texture*>& tex) {
    // Known destination: a grey ramp over colour bars.
    const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    rendererGradientRect(r, black, white, 0, 0, 256, 60, 0, 0, 256, 0);
    const float bars[4][4] = {{0.9f, 0.1f, 0.1f, 1}, {0.1f, 0.8f, 0.2f, 1}, {0.1f, 0.2f, 0.9f, 1}, {0.5f, 0.5f, 0.5f, 1}};
    for (int i = 0; i < 4; i++) rendererFillRect(r, bars[i], 64.0f * i, 60, 64, 40);
    const float paint[4] = {0.95f, 0.55f, 0.15f, 0.65f};
    for (uint32_t m = 0; m < RENDERER_BLEND_MODES; m++) {
        rendererSetBlend(r, m);
        rendererFillRect(r, paint, 4 + 36.0f * m, 10, 30, 84);
    }
    // Textured draws blend the same way.
    uint8_t px[4 * 4] = {255, 255, 255, 255, 255, 0, 0, 128, 0, 255, 0, 255, 0, 0, 0, 0};
    Texture* t = textureCreate(r, 2, 2, px, 0);
    tex.push_back(t);
    const float tint[4] = {1, 1, 1, 1};
    for (uint32_t m = 0; m < RENDERER_BLEND_MODES; m++) {
        rendererSetBlend(r, m);
        rendererDrawTexture(r, t, tint, 4 + 36.0f * m, 104, 30, 30, 0, 0, 1, 1);
    }
    rendererSetBlend(r, 0);
}

void arcsScene(Renderer* r, std::vector<Texture*>&) {
    const float a[4] = {0.95f, 0.6f, 0.2f, 1}, b[4] = {0.3f, 0.7f, 1, 0.8f}, c[4] = {0.9f, 0.3f, 0.6f, 1};
    drawArc(r, a, 30, 30, 14, 24, 0, PI * 1.5f);
    drawArc(r, b, 30, 30, 4, 10, -PI / 4, -PI);
    rendererFillRing(r, c, 90, 30, 16, 24);
    rendererStrokeCircle(r, a, 150, 30, 24, 2);
    rendererStrokeCircle(r, b, 150, 30, 12, 40);  // wider than the radius: a disc
    rendererFillPie(r, c, 200, 30, 24, 0.3f, 2.2f);
    rendererFillPie(r, a, 200, 30, 24, 4, 3.2f);
    rendererFillCircle(r, b, 30, 80, 20);
    rendererFillCircle(r, a, 70, 80, 0.2f);
    for (int i = 0; i < 6; i++) {
        float ang = i * PI / 6;
        rendererLine(r, a, 110, 80, 110 + 28 * std::cos(ang), 80 + 28 * std::sin(ang), 1.5f);
        rendererLineRound(r, c, 170, 80, 170 + 28 * std::cos(-ang), 80 + 28 * std::sin(-ang), 5);
    }
    drawArc(r, c, 220, 80, 0, 20, 0, 40);  // more than a turn stops at one
}

void shapesScene(Renderer* r, std::vector<Texture*>&) {
    const float a[4] = {0.25f, 0.55f, 0.95f, 1}, b[4] = {0.95f, 0.85f, 0.3f, 1}, c[4] = {1, 1, 1, 0.5f};
    rendererFillRoundRect(r, a, 6, 6, 70, 40, 12);
    rendererFillRoundRect(r, b, 84, 6, 40, 20, 1000);
    rendererFillRoundRect(r, c, 132, 6, 50, 40, 0.5f);
    rendererStrokeRoundRect(r, b, 190, 6, 60, 40, 10, 3);
    rendererStrokeRoundRect(r, a, 84, 30, 40, 16, 0, 3);
    rendererStar(r, 5, b, 30, 80, 24, 10);
    rendererStar(r, 2, a, 80, 80, 24, 12);
    rendererStar(r, 12, c, 130, 80, 24, 16);
    rendererStar(r, 6, a, 180, 80, 20, 24);  // inner above outer: a disc
    const float d[4] = {0.3f, 0.3f, 0.35f, 1};
    rendererChecker(r, c, d, 206, 60, 44, 40, 6);
    const float fan[12] = {30, 130, 50, 112, 58, 136, 40, 150, 14, 146, 10, 118};
    rendererFillFan(r, fan, 6, b);
    const float quad[8] = {80, 112, 140, 116, 130, 150, 76, 146};
    const float cols[16] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0.3f};
    rendererQuadColors(r, quad, cols);
    rendererStrokeRect(r, c, 150, 112, 40, 38);
    rendererFillRect(r, a, 200, 112, 50, 38);
}

void gradientsScene(Renderer* r, std::vector<Texture*>&) {
    const float a[4] = {0.9f, 0.2f, 0.3f, 1}, b[4] = {0.2f, 0.3f, 0.9f, 1}, clear[4] = {1, 1, 1, 0};
    rendererGradientRect(r, a, b, 6, 6, 120, 40, 6, 6, 126, 6);
    rendererGradientRect(r, a, clear, 134, 6, 116, 40, 134, 6, 250, 46);
    rendererGradientRect(r, b, a, 6, 52, 60, 40, 36, 72, 36, 72);  // empty axis: colour A
    rendererRadialGradient(r, b, clear, 110, 72, 0, 26);
    rendererRadialGradient(r, a, b, 180, 72, 10, 26);
    rendererFillRect(r, a, 6, 100, 244, 54);
    rendererGrain(r, 6, 100, 120, 54, 0.6f, 1, 0);
    rendererGrain(r, 130, 100, 120, 54, 2, 3, 12345);
}

void effectsScene(Renderer* r, std::vector<Texture*>&) {
    const float panel[4] = {0.85f, 0.86f, 0.9f, 1};
    rendererFillRect(r, panel, 0, 0, 256, 80);
    const float shadow[4] = {0, 0, 0, 0.6f}, glow[4] = {0.3f, 0.7f, 1, 0.9f}, inner[4] = {0.1f, 0.1f, 0.3f, 0.8f};
    const float geo[7][6] = {
        {0, 0, 12, 0, 0, 0},     {0, 0, 7, 13, 0, 0},      {0, 0, 7, 14, -0.5f, 2.5f}, {-8, -6, 8, 6, 5, 0},
        {0, 0, 14, 9, 4, 0.3f}, {0, 0, 5, 15, 7, 0.2f}, {0, 0, 7, 4, 8, 0.4f},
    };
    for (int k = 0; k < 7; k++) {
        float cx = 20 + 36.0f * k;
        ShapeEffect e = {};
        e.kind = k;
        memcpy(e.geometry, geo[k], sizeof(geo[k]));
        e.geometry[0] += cx, e.geometry[1] += 22;
        if (k == 3) e.geometry[2] += cx, e.geometry[3] += 22;
        e.colour = shadow;
        e.blur = 3;
        e.offsetX = 2, e.offsetY = 3;
        rendererEffect(r, &e);
        // Inner shadow of the same figure, lower down.
        e.geometry[1] += 34;
        if (k == 3) e.geometry[3] += 34;
        e.offsetX = e.offsetY = 0;
        e.colour = panel;
        e.blur = 0;
        e.spread = 0;
        rendererEffect(r, &e);  // a sharp silhouette, as a drop shadow without blur
        e.colour = inner;
        e.inner = 1;
        e.blur = 2;
        e.offsetY = 2;
        rendererEffect(r, &e);
        // Glow on the dark half.
        e.inner = 0;
        e.glow = 1;
        e.colour = glow;
        e.blur = 4;
        e.spread = -1;
        e.offsetY = 0;
        e.geometry[1] += 62;
        if (k == 3) e.geometry[3] += 62;
        rendererEffect(r, &e);
    }
}

void scopesScene(Renderer* r, std::vector<Texture*>&) {
    const float a[4] = {0.9f, 0.3f, 0.2f, 1}, b[4] = {0.2f, 0.6f, 0.9f, 1}, c[4] = {0.95f, 0.9f, 0.4f, 0.8f};
    const float d[4] = {0.4f, 0.9f, 0.5f, 1};
    rendererClipPush(r, 10, 10, 100, 60);
    rendererFillRect(r, a, 0, 0, 256, 160);
    rendererClipPush(r, 60, 30, 100, 100);  // nested: meets the parent in 60..110 x 30..70
    rendererFillCircle(r, b, 85, 50, 40);
    // A layer scope clips against the frame only, and layer 2 draws over
    // everything below it, whatever the call order.
    drawLayerBegin(r, 2, 150, 20, 90, 120);
    rendererFillRoundRect(r, c, 140, 40, 110, 60, 14);
    drawLayerEnd(r);
    rendererFillRect(r, d, 0, 0, 256, 160);  // back under the nested clip
    rendererClipPop(r);
    rendererClipPop(r);
    rendererFillRect(r, d, 170, 60, 80, 80);  // layer 0: under the layer-2 panel
    drawLayerBegin(r, 1, 0, 80, 120, 80);
    rendererClipPush(r, 20, 100, 60, 40);
    rendererStar(r, 5, c, 50, 120, 40, 16);
    rendererClipPop(r);
    drawLayerEnd(r);
    rendererFillRect(r, b, 0, 90, 30, 20);  // layer 0 again: below the star
}

const Scene SCENES[] = {
    {"textures", 256, 150, 1, texturesScene}, {"blend", 256, 140, 1, blendScene},
    {"arcs", 256, 110, 1, arcsScene},         {"arcs_scale2", 512, 220, 2, arcsScene},
    {"shapes", 256, 160, 1, shapesScene},     {"gradients", 256, 160, 1, gradientsScene},
    {"effects", 256, 150, 1, effectsScene},   {"scopes", 256, 160, 1, scopesScene},
};

// Draws a scene through a fresh software renderer with the given worker
// count; returns RGBA bytes.
std::vector<uint8_t> render(const Scene& s, int workers) {
    rasterSetThreadsOverride(workers);
    Renderer* r = rendererCreateDeferred();
    std::vector<uint8_t> rgba;
    if (!r) return rgba;
    std::vector<Texture*> textures;
    rendererBeginFrame(r, (int)(s.width), (int)(s.height), BG, s.scale);
    s.draw(r, textures);
    rendererEndFrame(r);
    SoftTarget* t = gpuSoftTarget(r->gpu);
    if (t && t->pixels && t->width == s.width && t->height == s.height) {
        RasterPool* pool = rasterPoolGet(t);
        EXPECT_NE(pool, nullptr);
        if (pool) {
            EXPECT_EQ(pool->threadCount, workers);
        }
        rgba.resize((size_t)s.width * s.height * 4);
        for (size_t i = 0; i < (size_t)s.width * s.height; i++) {
            uint32_t w = t->pixels[i];
            rgba[4 * i + 0] = (uint8_t)(w >> 16);
            rgba[4 * i + 1] = (uint8_t)(w >> 8);
            rgba[4 * i + 2] = (uint8_t)w;
            rgba[4 * i + 3] = (uint8_t)(w >> 24);
        }
    }
    for (Texture* tex : textures) textureDestroy(tex);
    rendererDestroy(r);
    rasterSetThreadsOverride(0);
    return rgba;
}

std::string goldenPath(const Scene& s) { return std::string(RUVVA_FIXTURE_DIR) + "/renderer/" + s.name + ".png"; }

bool updating() {
    const char* v = getenv("RUVVA_UPDATE_GOLDENS");
    return v && v[0] == '1';
}

TEST(SoftRasterGolden, ScenesMatchTheirPictures) {
    for (const Scene& s : SCENES) {
        std::vector<uint8_t> got = render(s, 6);
        ASSERT_EQ(got.size(), (size_t)s.width * s.height * 4) << s.name;
        std::string path = goldenPath(s);
        if (updating()) {
            ASSERT_TRUE(stbi_write_png(path.c_str(), s.width, s.height, 4, got.data(), s.width * 4)) << path;
            continue;
        }
        int w = 0, h = 0, n = 0;
        uint8_t* want = stbi_load(path.c_str(), &w, &h, &n, 4);
        ASSERT_NE(want, nullptr) << path << " missing; RUVVA_UPDATE_GOLDENS=1 makes it";
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(h, s.height);
        bool same = w == s.width && h == s.height && memcmp(want, got.data(), got.size()) == 0;
        stbi_image_free(want);
        if (!same) {
            std::string actual = std::string(::testing::TempDir()) + s.name + ".actual.png";
            stbi_write_png(actual.c_str(), s.width, s.height, 4, got.data(), s.width * 4);
            ADD_FAILURE() << s.name << " differs from " << path << "; drawn picture in " << actual;
        }
    }
}

TEST(SoftRasterGolden, WorkerCountDoesNotChangeBytes) {
    for (const Scene& s : SCENES) {
        std::vector<uint8_t> one = render(s, 1);
        ASSERT_FALSE(one.empty()) << s.name;
        EXPECT_EQ(render(s, 6), one) << s.name;
        EXPECT_EQ(render(s, 16), one) << s.name;
    }
}

}  // namespace
