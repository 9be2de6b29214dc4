// Offscreen OpenGL frames read back and compared with the processor's
// picture of the same draw calls: every shape kind, paint mode and effect,
// every blend mode, textures with both filters, clips, layers and scale 2.
#include <functional>

#include "gl/gl_gpu.h"
#include "gl_test.h"
#include "readback_compare.h"

namespace {

// Runs each scene callback twice, first on a renderer attached to the GL backend and then on a
// software reference, and compares the two pictures pixel by pixel. The tests supply only the draw
// calls; the fixture's expectSame owns the renderers, the textures and the frame. Scenes therefore
// have to draw the same thing on both runs and reach textures only through the array they are
// handed. That array holds a 4x4 linearly filtered texture at index 0 and a 2x2 nearest one at
// index 1.
constexpr int W = 160, H = 120;

using Scene = std::function<void(Renderer*, Texture* const*)>;

class GlReadback : public ::testing::Test {
  protected:
    // The window may be smaller than the 160x120 frame because the picture is read from the
    // offscreen target; the window is there to keep a GL context current.
    void SetUp() override {
        ASSERT_TRUE(window.open(64, 64));
        // One worker: the comparison needs no raster threads.
        rasterSetThreadsOverride(1);
    }
    void TearDown() override { rasterSetThreadsOverride(0); }

    // Fatal assertions return from this helper only, so a calling test carries on with its next
    // statement; in the blend loop the remaining modes still run. The scale changes how many units
    // fit the frame, while the target stays W by H pixels.
    void expectSame(const char* name, const Scene& scene, float scale = 1.0f, double share = READBACK_EDGE_SHARE) {
        const float clear[4] = {0.1f, 0.15f, 0.2f, 1};
        uint8_t a[64], b[16];
        readbackTexturePixels(a, b);
        // The processor does not smooth edges: single sampling compares
        // like with like.
        setenv("TLV_MSAA", "0", 1);
        Renderer* g = rendererCreate();
        ASSERT_TRUE(g);
        ASSERT_TRUE(gpuAttachVulkan(g)) << name;
        Texture* gt[2] = {textureCreate(g, 4, 4, a, 1), textureCreate(g, 2, 2, b, 0)};
        ASSERT_TRUE(gt[0] && gt[1]);
        // The switch stays set from before the renderer's creation until its first frame has
        // begun; the samples check further down confirms that it took effect.
        rendererBeginFrame(g, W, H, clear, scale);
        unsetenv("TLV_MSAA");
        scene(g, gt);
        rendererEndFrame(g);
        std::vector<uint8_t> gpu((size_t)W * H * 4);
        EXPECT_EQ(gpuFinishRecording(g, gpu.data(), (int32_t)gpu.size()), (int32_t)gpu.size());
        EXPECT_EQ(g->gpu->samples, 0);
        textureDestroy(gt[0]);
        textureDestroy(gt[1]);
        rendererDestroy(g);
        // Checked after the renderer is destroyed, so GL errors raised during teardown count too.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

        SoftReference s;
        ASSERT_TRUE(s.soft);
        Texture* st[2] = {s.texture(4, 4, a, 1), s.texture(2, 2, b, 0)};
        s.begin(W, H, clear, scale);
        scene(s.r, st);
        // This points into the software target's own pixels, so the comparison has to happen
        // before s goes out of scope. These rows are top first as 0xAARRGGBB, the GL ones bottom
        // first as RGBA bytes, and both are passed on unconverted.
        const uint32_t* soft = s.end();
        expectReadbackMatches(name, gpu.data(), soft, W, H, share);
        softTexDestroy(s.soft, st[0]);
        softTexDestroy(s.soft, st[1]);
    }

    GlTestWindow window;
};

const float RED[4] = {0.9f, 0.1f, 0.1f, 1}, GREEN[4] = {0.1f, 0.8f, 0.2f, 1}, BLUE[4] = {0.2f, 0.3f, 0.9f, 1};
const float HALF_WHITE[4] = {1, 1, 1, 0.5f}, AMBER[4] = {0.95f, 0.7f, 0.1f, 0.8f};

TEST_F(GlReadback, FlatShapesOfEveryTessellatedKind) {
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

TEST_F(GlReadback, PaintModes) {
    expectSame("paint", [](Renderer* r, Texture* const*) {
        // The gradient line runs from corner (5, 5) to the opposite corner (75, 55), so both end
        // colours are reached inside the rectangle.
        rendererGradientRect(r, RED, BLUE, 5, 5, 70, 50, 5, 5, 75, 55);
        rendererGradientRect(r, RED, BLUE, 85, 5, 30, 20, 90, 10, 90, 10);  // equal ends: colour A
        rendererRadialGradient(r, AMBER, GREEN, 135, 30, 5, 20);
        rendererGrain(r, 5, 60, 70, 55, 0.8f, 1, 7);
        rendererGrain(r, 85, 60, 70, 55, 0.6f, 3, 0);
    });
}

TEST_F(GlReadback, EffectsOfEveryShapeKind) {
    expectSame("effects", [](Renderer* r, Texture* const*) {
        const float shadow[4] = {0, 0, 0, 0.7f}, glow[4] = {1, 0.8f, 0.2f, 0.9f};
        struct K {
            int kind;
            // The first two values are placeholders, overwritten by x and y below.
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
        int i = 0;
        for (const K& k : kinds) {
            ShapeEffect e{};
            e.kind = k.kind;
            memcpy(e.geometry, k.geometry, sizeof e.geometry);
            e.geometry[0] = k.x;
            e.geometry[1] = k.y;
            // A capsule's values 2 and 3 are its second end point, stored here relative to the
            // first: (20, 10) becomes (150, 25) for the start (130, 15).
            if (k.kind == SHAPE_CAPSULE) e.geometry[2] += k.x, e.geometry[3] += k.y;
            // The index cycles through plain shadow (0, 3, 6), glow (1, 4) and inner shadow (2,
            // 5). The colour is held as a pointer, so both arrays have to outlive the
            // rendererEffect call.
            e.colour = (i % 3 == 1) ? glow : shadow;
            e.glow = i % 3 == 1;
            e.inner = i % 3 == 2;
            e.blur = i == 3 ? 0.0f : 2.5f;  // blur 0 still gives a smooth edge
            e.spread = i % 2 ? 1.0f : 0.0f;
            e.offsetX = 1.5f;
            e.offsetY = 2.0f;
            // Drawn before the effect, so that it blends over green as well as over the clear
            // colour.
            rendererFillRect(r, GREEN, k.x - 4, k.y - 4, 8, 8);
            rendererEffect(r, &e);
            i++;
        }
    });
}

TEST_F(GlReadback, EveryBlendModeOverAColourfulBackground) {
    for (uint32_t mode = 0; mode < 7; mode++) {
        std::string name = "blend " + std::to_string(mode);
        expectSame(name.c_str(), [mode](Renderer* r, Texture* const* tex) {
            rendererGradientRect(r, RED, BLUE, 0, 0, W, H, 0, 0, W, H);
            rendererFillRect(r, GREEN, 20, 20, 40, 80);
            rendererSetBlend(r, mode);
            // Spans x 10 to 90 and y 10 to 50, so it blends over both the gradient and the green
            // block. The circle after it overlaps its right end, which blends over an already
            // blended result.
            rendererFillRect(r, AMBER, 10, 10, 80, 40);
            rendererFillCircle(r, HALF_WHITE, 110, 60, 30);
            const float tint[4] = {1, 1, 1, 0.75f};
            rendererDrawTexture(r, tex[1], tint, 30, 70, 40, 40, 0, 0, 1, 1);
            rendererSetBlend(r, 0);
        });
    }
}

TEST_F(GlReadback, TexturesFiltersTintsClipsAndLayers) {
    expectSame("textures", [](Renderer* r, Texture* const* tex) {
        const float white[4] = {1, 1, 1, 1}, tint[4] = {0.6f, 1, 0.8f, 0.9f};
        rendererDrawTexture(r, tex[0], white, 4, 4, 48, 48, 0, 0, 1, 1);  // linear
        rendererDrawTexture(r, tex[1], tint, 56, 4, 48, 48, 0, 0, 1, 1);  // nearest
        // Samples the middle half of the 2x2 texture; the border between texels, at 0.5, falls on
        // x = 132.
        rendererDrawTexture(r, tex[1], white, 108, 4, 48, 48, 0.25f, 0.25f, 0.75f, 0.75f);
        rendererClipPush(r, 10, 60, 50, 30);
        rendererFillCircle(r, RED, 30, 75, 30);  // cut by the clip
        // Opened while the clip is still pushed and closed before the pop, so both renderers have
        // to treat a layer nested in a clip alike.
        drawLayerBegin(r, 2, 0, 0, W, H);
        rendererFillRect(r, BLUE, 40, 70, 60, 40);  // layer 2: over what follows
        drawLayerEnd(r);
        rendererClipPop(r);
        rendererFillRect(r, GREEN, 70, 60, 60, 30);
        rendererDrawTextureOriented(r, tex[0], white, 1, 110, 70, 40, 40);
    });
}

TEST_F(GlReadback, ScaledFrameWithAFractionalClip) {
    expectSame("scale 2", [](Renderer* r, Texture* const* tex) {
        const float white[4] = {1, 1, 1, 1};
        rendererFillRoundRect(r, RED, 4, 4, 30, 20, 5);
        rendererRadialGradient(r, AMBER, BLUE, 55, 30, 2, 20);
        rendererGrain(r, 4, 30, 30, 25, 0.7f, 1, 3);
        rendererDrawTexture(r, tex[0], white, 40, 5, 30, 20, 0, 0, 1, 1);
        // At scale 2 the 160x120 frame is 80x60 units, and this clip covers pixels 21 to 101
        // across and 80 to 110 down. The fill below spans the whole frame, so the clip alone
        // decides where green appears.
        rendererClipPush(r, 10.5f, 40, 40, 15);
        rendererFillRect(r, GREEN, 0, 0, 80, 60);
        rendererClipPop(r);
    }, 2.0f);
}

}  // namespace
