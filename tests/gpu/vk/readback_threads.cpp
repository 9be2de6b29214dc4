// Offscreen GPU frames read back and compared with the processor's picture
// of the same draw calls: every shape kind, paint mode, blend mode, textures
// with both filters and wraps, clips and layers.
#include <cmath>
#include <cstring>
#include <functional>

#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "readback_compare.h"
#include "vk/vk_gpu.h"
#include "vk_test.h"

namespace {

// Both pictures are W by H pixels at every scale. The scale goes to rendererBeginFrame alone and
// never changes a buffer size, so at scale 2 a scene has only 80 by 60 units to draw in.
constexpr int W = 160, H = 120;

using Scene = std::function<void(Renderer*, Texture* const*)>;

// The card's picture is four bytes per pixel, the processor's one 32-bit word per pixel. A
// renderer that could not be created leaves its vector empty, which expectSame detects by size.
struct Pictures {
    std::vector<uint8_t> gpu;
    std::vector<uint32_t> soft;
};

// Two textures per renderer: a 4x4 pattern and a 2x2 one, same pixels.
void makeTextures(Renderer* r, Texture** out) {
    uint8_t a[4 * 4 * 4], b[2 * 2 * 4];
    readbackTexturePixels(a, b);
    // The last argument picks the filter: 1 makes tex[0] linear, 0 makes tex[1] nearest. Scenes
    // rely on this order.
    out[0] = textureCreate(r, 4, 4, a, 1);
    out[1] = textureCreate(r, 2, 2, b, 0);
}

// Runs the scene twice, once per renderer, each with textures of its own. A scene must therefore
// draw the same thing on every call and keep no state between calls.
Pictures render(const Scene& scene, float scale, bool multisample) {
    Pictures p;
    const float clear[4] = {0.1f, 0.15f, 0.2f, 1};
    // The processor does not smooth edges; single sampling compares like
    // with like.
    if (!multisample) setenv("TLV_MSAA", "0", 1);
    Renderer* g = gpuCreateVulkan();
    // The environment belongs to the whole process, so the variable is removed as soon as the
    // renderer exists. Left set, it would also switch off smoothing for later tests.
    unsetenv("TLV_MSAA");
    EXPECT_NE(g, nullptr);
    if (!g) return p;
    Texture* gt[2];
    makeTextures(g, gt);
    rendererBeginFrame(g, W, H, clear, scale);
    scene(g, gt);
    rendererEndFrame(g);
    p.gpu.resize((size_t)W * H * 4);
    // This call submits the recorded frame as well as copying it out, so the textures may only be
    // destroyed after it.
    EXPECT_EQ(gpuFinishRecording(g, p.gpu.data(), (int32_t)p.gpu.size()), (int32_t)p.gpu.size());
    textureDestroy(gt[0]);
    textureDestroy(gt[1]);
    rendererDestroy(g);

    Renderer* s = rendererCreateDeferred();
    EXPECT_NE(s, nullptr);
    if (!s) return p;
    Texture* st[2];
    makeTextures(s, st);
    rendererBeginFrame(s, W, H, clear, scale);
    scene(s, st);
    rendererEndFrame(s);
    SoftTarget* t = gpuSoftTarget(s->gpu);
    // The target is reached through the renderer, so its pixels are copied out before
    // rendererDestroy.
    p.soft.assign(t->pixels, t->pixels + (size_t)W * H);
    textureDestroy(st[0]);
    textureDestroy(st[1]);
    rendererDestroy(s);
    return p;
}

// A failed ASSERT returns from this helper only; the calling test goes on, so a loop over several
// scenes still tries the rest.
void expectSame(const char* name, const Scene& scene, float scale = 1.0f, bool multisample = false,
                double share = READBACK_EDGE_SHARE) {
    Pictures p = render(scene, scale, multisample);
    // The sizes are checked first because the comparison gets bare pointers and would read past an
    // empty vector.
    ASSERT_EQ(p.gpu.size(), (size_t)W * H * 4) << name;
    ASSERT_EQ(p.soft.size(), (size_t)W * H) << name;
    expectReadbackMatches(name, p.gpu.data(), p.soft.data(), W, H, share);
}

const float RED[4] = {0.9f, 0.1f, 0.1f, 1}, GREEN[4] = {0.1f, 0.8f, 0.2f, 1}, BLUE[4] = {0.2f, 0.3f, 0.9f, 1};
const float HALF_WHITE[4] = {1, 1, 1, 0.5f}, AMBER[4] = {0.95f, 0.7f, 0.1f, 0.8f};

class VkReadback : public VkTest {};

TEST_F(VkReadback, FlatShapesOfEveryTessellatedKind) {
    expectSame("flat", [](Renderer* r, Texture* const*) {
        rendererFillRect(r, RED, 5, 5, 40, 30);
        rendererFillRoundRect(r, GREEN, 50, 5, 50, 30, 8);
        rendererStrokeRoundRect(r, BLUE, 105, 5, 50, 30, 6, 2);
        rendererFillCircle(r, AMBER, 25, 60, 18);
        rendererFillRing(r, GREEN, 70, 60, 10, 18);
        drawArc(r, RED, 115, 60, 10, 18, 0.3f, 2.5f);
        rendererStar(r, 5, BLUE, 25, 100, 16, 7);
        rendererLineRound(r, HALF_WHITE, 50, 90, 100, 110, 5);
        rendererFillPie(r, AMBER, 130, 100, 16, 0.5f, 3.5f);
        rendererStrokeRect(r, HALF_WHITE, 2, 2, 156, 116);
    });
}

TEST_F(VkReadback, PaintModes) {
    expectSame("paint", [](Renderer* r, Texture* const*) {
        // The gradient runs from corner to corner of its rectangle: 5 + 70 = 75 and 5 + 50 = 55.
        rendererGradientRect(r, RED, BLUE, 5, 5, 70, 50, 5, 5, 75, 55);
        rendererRadialGradient(r, AMBER, GREEN, 115, 30, 5, 28);
        rendererGrain(r, 5, 60, 70, 55, 0.8f, 1, 7);
        rendererGrain(r, 85, 60, 70, 55, 0.6f, 3, 0);
    });
}

TEST_F(VkReadback, EffectsOfEveryShapeKind) {
    expectSame("effects", [](Renderer* r, Texture* const*) {
        const float shadow[4] = {0, 0, 0, 0.7f}, glow[4] = {1, 0.8f, 0.2f, 0.9f};
        ShapeEffect e{};
        // The first two geometry values are placeholders, overwritten with x and y in the loop.
        struct K {
            int kind;
            float geometry[6];
            float x, y;
        } kinds[] = {
            {SHAPE_CIRCLE, {0, 0, 12, 0, 0, 0}, 22, 22},
            {SHAPE_RING, {0, 0, 6, 13, 0, 0}, 60, 22},
            {SHAPE_ARC, {0, 0, 7, 14, 0.4f, 2.2f}, 100, 22},
            {SHAPE_CAPSULE, {0, 0, 20, 10, 5, 0}, 130, 15},
            {SHAPE_ROUNDED_BOX, {0, 0, 14, 9, 4, 0.3f}, 25, 70},
            {SHAPE_STAR, {0, 0, 5, 14, 6, 0}, 65, 70},
            {SHAPE_TAPERED_CAPSULE, {0, 0, 8, 4, 10, 0.5f}, 105, 70},
        };
        // The index varies the effect: i % 3 gives plain shadow, glow or inner, and odd i adds
        // spread. The first six kinds meet each pairing once; the ring (i = 1) glows with spread
        // 1, the arc (i = 2) is inner with spread 0.
        int i = 0;
        for (const K& k : kinds) {
            // Starting from zero each turn keeps one kind's settings from leaking into the next.
            e = ShapeEffect{};
            e.kind = k.kind;
            memcpy(e.geometry, k.geometry, sizeof e.geometry);
            e.geometry[0] = k.x;
            e.geometry[1] = k.y;
            // A capsule stores a second point in values 2 and 3, so that one moves too: 20,10
            // becomes 150,25 beside the first point at 130,15.
            if (k.kind == SHAPE_CAPSULE) e.geometry[2] += k.x, e.geometry[3] += k.y;
            e.colour = (i % 3 == 1) ? glow : shadow;
            e.glow = i % 3 == 1;
            e.inner = i % 3 == 2;
            e.blur = 2.5f;
            e.spread = i % 2 ? 1.0f : 0.0f;
            e.offsetX = 1.5f;
            e.offsetY = 2.0f;
            rendererFillRect(r, GREEN, k.x - 4, k.y - 4, 8, 8);
            rendererEffect(r, &e);
            i++;
        }
    });
}

TEST_F(VkReadback, EveryBlendModeOverAColourfulBackground) {
    for (uint32_t mode = 0; mode < 7; mode++) {
        std::string name = "blend " + std::to_string(mode);
        expectSame(name.c_str(), [mode](Renderer* r, Texture* const* tex) {
            rendererGradientRect(r, RED, BLUE, 0, 0, W, H, 0, 0, W, H);
            rendererFillRect(r, GREEN, 20, 20, 40, 80);
            // Set after the background, so only the three draws that follow use the mode under
            // test.
            rendererSetBlend(r, mode);
            rendererFillRect(r, AMBER, 10, 10, 80, 40);
            rendererFillCircle(r, HALF_WHITE, 110, 60, 30);
            const float tint[4] = {1, 1, 1, 0.75f};
            rendererDrawTexture(r, tex[1], tint, 30, 70, 40, 40, 0, 0, 1, 1);
            rendererSetBlend(r, 0);
        });
    }
}

TEST_F(VkReadback, TexturesFiltersWrapsTintsClipsAndLayers) {
    expectSame("textures", [](Renderer* r, Texture* const* tex) {
        const float white[4] = {1, 1, 1, 1}, tint[4] = {0.6f, 1, 0.8f, 0.9f};
        rendererDrawTexture(r, tex[0], white, 4, 4, 48, 48, 0, 0, 1, 1);      // linear
        rendererDrawTexture(r, tex[1], tint, 56, 4, 48, 48, 0, 0, 1, 1);      // nearest
        textureSetWrap(tex[1], 1);
        // Texture coordinates span 2 in both directions, so 48 pixels show two copies of 24 pixels
        // each way.
        rendererDrawTexture(r, tex[1], white, 108, 4, 48, 48, -0.5f, 0, 1.5f, 2);  // repeat
        rendererClipPush(r, 10, 60, 50, 30);
        // The circle spans 0 to 60 across and 45 to 105 down, while the clip keeps 10 to 60 and 60
        // to 90, so it is cut at the left, top and bottom.
        rendererFillCircle(r, RED, 30, 75, 30);  // cut by the clip
        drawLayerBegin(r, 2, 0, 0, W, H);
        rendererFillRect(r, BLUE, 40, 70, 60, 40);  // layer 2: over what follows
        drawLayerEnd(r);
        rendererClipPop(r);
        rendererFillRect(r, GREEN, 70, 60, 60, 30);
        rendererDrawTextureOriented(r, tex[0], white, 1, 110, 70, 40, 40);
    });
}

TEST_F(VkReadback, ScaledFrame) {
    expectSame("scale 2", [](Renderer* r, Texture* const* tex) {
        const float white[4] = {1, 1, 1, 1};
        // Scale 2 doubles the coordinates: this box covers pixels 8 to 68 across and 8 to 48 down.
        rendererFillRoundRect(r, RED, 4, 4, 30, 20, 5);
        rendererRadialGradient(r, AMBER, BLUE, 55, 30, 2, 20);
        rendererGrain(r, 4, 30, 30, 25, 0.7f, 1, 3);
        rendererDrawTexture(r, tex[0], white, 40, 5, 30, 20, 0, 0, 1, 1);
    }, 2.0f);
}

// With 4x smoothing only the edge pixels differ: large areas stay exact.
TEST_F(VkReadback, SmoothedFrameDiffersOnlyAtEdges) {
    expectSame("4x", [](Renderer* r, Texture* const*) {
        rendererFillRect(r, RED, 10, 10, 60, 50);
        // The processor's rim is hard while the card's is blended, hence a share of its own here;
        // the rim is about 220 pixels long (2 x pi x 35).
        rendererFillCircle(r, GREEN, 110, 60, 35);
    }, 1.0f, true, 0.06);
}

TEST_F(VkReadback, ReadbackSizeQueryAndEmptyFrames) {
    Renderer* r = gpuCreateVulkan();
    ASSERT_NE(r, nullptr);
    const float clear[4] = {0, 0, 0, 1};
    uint8_t one[4];
    // Nothing drawn yet: no target to read.
    EXPECT_EQ(gpuFinishRecording(r, one, 4), -1);
    rendererBeginFrame(r, 100, 80, clear, 1);
    // A capacity of 0 returns the 32000 bytes needed and leaves the four-byte buffer alone.
    EXPECT_EQ(gpuFinishRecording(r, one, 0), 100 * 80 * 4);  // size query submits nothing
    EXPECT_EQ(r->gpu->submitCount, 0u);
    rendererEndFrame(r);
    std::vector<uint8_t> px(100 * 80 * 4);
    EXPECT_EQ(gpuFinishRecording(r, px.data(), (int32_t)px.size()), (int32_t)px.size());
    // The one submit comes from the readback, not from rendererEndFrame.
    EXPECT_EQ(r->gpu->submitCount, 1u);
    // A frame of no size records nothing and keeps the frame slot.
    int32_t index = r->gpu->frameIndex;
    rendererBeginFrame(r, 0, 0, clear, 1);
    EXPECT_EQ(r->gpu->frameIndex, index);
    // The frame was never begun, yet rendererEndFrame is still called and has to accept that.
    EXPECT_EQ(r->gpu->frameBegun, 0);
    rendererEndFrame(r);
    rendererDestroy(r);
}

TEST_F(VkReadback, ScissorOfAClipIsFlippedToTheBottomFirstImage) {
    Renderer* r = gpuCreateVulkan();
    ASSERT_NE(r, nullptr);
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, 100, 80, clear, 2);
    int32_t rect[4];
    ClipRect c{0, 0, 10, 10};
    // Scale 2 turns the 10 by 10 clip into 20 by 20 pixels. Counted from the bottom of an 80 pixel
    // high image, its lower edge lies at 80 - 20 = 60.
    ASSERT_EQ(vkSpanScissor(r->gpu, r, &c, rect), 1);
    EXPECT_EQ(rect[0], 0);
    EXPECT_EQ(rect[1], 60);
    EXPECT_EQ(rect[2], 20);
    EXPECT_EQ(rect[3], 20);
    ClipRect outside{200, 0, 10, 10};
    // This clip starts at pixel 400 of a 100 pixel wide frame. Nothing is left to draw, which the
    // 0 reports, so rect is not checked.
    EXPECT_EQ(vkSpanScissor(r->gpu, r, &outside, rect), 0);
    rendererEndFrame(r);
    rendererDestroy(r);
}

}  // namespace
