// The OpenGL frame: blend modes against their formulas, the scissor of a
// clip, layer order, presentation into a window of another size and after a
// resize, multisampling and its switch, the start and first-frame logs.
#include <cmath>

#include "gl/gl_gpu.h"
#include "gl_test.h"
#include "test_util.h"

namespace {

class GlFrame : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(window.open(800, 600)); }
    Renderer* make(bool multisample = false) {
        if (!multisample) setenv("TLV_MSAA", "0", 1);
        else unsetenv("TLV_MSAA");
        Renderer* r = rendererCreate();
        EXPECT_TRUE(r && gpuAttachVulkan(r));
        return r;
    }
    void TearDown() override { unsetenv("TLV_MSAA"); }
    // The offscreen picture, bottom row first.
    static std::vector<uint8_t> capture(Renderer* r) {
        std::vector<uint8_t> px((size_t)r->gpu->frameWidth * r->gpu->frameHeight * 4);
        EXPECT_EQ(gpuFinishRecording(r, px.data(), (int32_t)px.size()), (int32_t)px.size());
        return px;
    }
    GlTestWindow window;
};

uint8_t byteOf(float v) { return (uint8_t)std::lround(std::min(std::max(v, 0.0f), 1.0f) * 255.0f); }

// Each blend mode over a known background, against its formula with the
// source colour s = c * a: what the other builds compute per channel.
TEST_F(GlFrame, EveryBlendModeMatchesItsFormula) {
    const float bg[4] = {0.6f, 0.3f, 0.8f, 1}, src[4] = {0.5f, 0.9f, 0.2f, 0.6f};
    struct Case {
        int mode;
        float (*f)(float d, float c, float a);
    } cases[] = {
        {BLEND_NORMAL, [](float d, float c, float a) { return c * a + d * (1 - a); }},
        {BLEND_ADDITIVE, [](float d, float c, float a) { return d + c * a; }},
        {BLEND_MULTIPLY, [](float d, float c, float a) { return d * (c * a + 1 - a); }},
        {BLEND_SCREEN, [](float d, float c, float a) { return d + c * a * (1 - d); }},
        {BLEND_DARKEN, [](float d, float c, float a) { return std::min(d, c * a + 1 - a); }},
        {BLEND_LIGHTEN, [](float d, float c, float a) { return std::max(d, c * a); }},
        {BLEND_SUBTRACT, [](float d, float c, float a) { return d - c * a; }},
    };
    Renderer* r = make();
    ASSERT_TRUE(r);
    const float clear[4] = {0, 0, 0, 1};
    for (const Case& c : cases) {
        rendererBeginFrame(r, 64, 32, clear, 1);
        rendererFillRect(r, bg, 0, 0, 64, 32);
        rendererSetBlend(r, (uint32_t)c.mode);
        rendererFillRect(r, src, 0, 0, 32, 32);  // a shape span
        const float tint[4] = {src[0], src[1], src[2], src[3]};
        uint8_t white[4] = {255, 255, 255, 255};
        Texture* t = textureCreate(r, 1, 1, white, 0);
        rendererDrawTexture(r, t, tint, 32, 0, 32, 32, 0, 0, 1, 1);  // a textured span
        rendererSetBlend(r, 0);
        rendererEndFrame(r);
        std::vector<uint8_t> px = capture(r);
        for (int x : {8, 48}) {
            const uint8_t* p = pixelAt(px, 64, 32, x, 16);
            for (int ch = 0; ch < 3; ch++) {
                int want = byteOf(c.f(bg[ch], src[ch], src[3]));
                EXPECT_NEAR((int)p[ch], want, 2) << "mode " << c.mode << " channel " << ch << " at x " << x;
            }
        }
        textureDestroy(t);
    }
    rendererDestroy(r);
}

TEST_F(GlFrame, ScissorOfAClipAtScale2) {
    Renderer* r = make();
    ASSERT_TRUE(r);
    const float clear[4] = {0, 0, 0, 1}, red[4] = {1, 0, 0, 1};
    rendererBeginFrame(r, 400, 600, clear, 2);
    rendererClipPush(r, 10.5f, 20, 100, 50);
    rendererFillRect(r, red, 0, 0, 200, 300);
    rendererClipPop(r);
    rendererEndFrame(r);
    GLint box[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_SCISSOR_BOX, box);
    EXPECT_EQ(box[0], 21);
    EXPECT_EQ(box[1], 460);
    EXPECT_EQ(box[2], 200);
    EXPECT_EQ(box[3], 100);
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    std::vector<uint8_t> px = capture(r);
    // Red exactly inside the box (rows from the bottom as GL counts them).
    auto redAt = [&](int x, int glY) { return px[((size_t)glY * 400 + x) * 4] > 128; };
    EXPECT_TRUE(redAt(21, 460));
    EXPECT_TRUE(redAt(220, 559));
    EXPECT_FALSE(redAt(20, 500));
    EXPECT_FALSE(redAt(221, 500));
    EXPECT_FALSE(redAt(100, 459));
    EXPECT_FALSE(redAt(100, 560));
    rendererDestroy(r);
}

// Spans drawn in layers 0, 2, 1 (with two spans in layer 1) come out in
// layer order, equal layers in the order they were drawn.
TEST_F(GlFrame, LayersInOrderWithTiesStable) {
    Renderer* r = make();
    ASSERT_TRUE(r);
    const float clear[4] = {0, 0, 0, 1};
    const float c0[4] = {1, 0, 0, 1}, c1[4] = {0, 1, 0, 1}, c2[4] = {0, 0, 1, 1}, c3[4] = {1, 1, 0, 1};
    rendererBeginFrame(r, 100, 100, clear, 1);
    rendererFillRect(r, c0, 0, 0, 100, 100);  // layer 0
    drawLayerBegin(r, 2, 0, 0, 100, 100);
    rendererFillRect(r, c2, 0, 0, 50, 100);  // layer 2: above all
    drawLayerEnd(r);
    drawLayerBegin(r, 1, 0, 0, 100, 100);
    rendererFillRect(r, c1, 0, 0, 100, 50);
    drawLayerEnd(r);
    drawLayerBegin(r, 1, 0, 0, 100, 100);
    rendererFillRect(r, c3, 25, 0, 75, 25);  // layer 1 again: over the first layer-1 span
    drawLayerEnd(r);
    rendererEndFrame(r);
    std::vector<uint8_t> px = capture(r);
    auto at = [&](int x, int y) {
        const uint8_t* p = pixelAt(px, 100, 100, x, y);
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(10, 10), 0x0000ffu);  // layer 2 over layer 1
    EXPECT_EQ(at(10, 80), 0x0000ffu);
    EXPECT_EQ(at(60, 10), 0xffff00u);  // the later layer-1 span over the earlier
    EXPECT_EQ(at(60, 40), 0x00ff00u);
    EXPECT_EQ(at(60, 80), 0xff0000u);
    rendererDestroy(r);
}

// The picture fills the window whatever the two sizes, also on the first
// frame after the frame size changes (the viewport is the frame's own).
TEST_F(GlFrame, SmallFrameIntoLargeWindowAndFirstFrameAfterResize) {
    Renderer* r = make();
    ASSERT_TRUE(r);
    const float clear[4] = {0, 0, 0, 1}, red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    auto frame = [&](int w, int h) {
        rendererBeginFrame(r, w, h, clear, 1);
        rendererFillRect(r, red, 0, 0, (float)w, (float)h);
        rendererFillRect(r, blue, (float)w - 10, (float)h - 10, 10, 10);  // bottom-right corner
        rendererEndFrame(r);
        gpuPresent(r, window.width, window.height);
    };
    auto checkWindow = [&](const char* what) {
        std::vector<uint8_t> px = window.readBack();
        int w = window.width, h = window.height;
        const uint8_t* topLeft = pixelAt(px, w, h, 0, 0);
        const uint8_t* middle = pixelAt(px, w, h, w / 2, h / 2);
        const uint8_t* corner = pixelAt(px, w, h, w - 1, h - 1);
        EXPECT_EQ(topLeft[0], 255) << what;
        EXPECT_EQ(middle[0], 255) << what;
        EXPECT_EQ(corner[2], 255) << what;
        EXPECT_EQ(corner[0], 0) << what;
    };
    frame(800, 600);
    checkWindow("800x600 frame");
    frame(400, 300);  // the last present left an 800x600 viewport
    std::vector<uint8_t> small = capture(r);
    EXPECT_EQ(pixelAt(small, 400, 300, 399, 299)[2], 255);
    EXPECT_EQ(pixelAt(small, 400, 300, 390, 290)[2], 255);
    EXPECT_EQ(pixelAt(small, 400, 300, 389, 289)[0], 255);
    checkWindow("400x300 frame into 800x600");
    // Scaled by two with nearest sampling: the blue square is 20 pixels.
    std::vector<uint8_t> px = window.readBack();
    EXPECT_EQ(pixelAt(px, 800, 600, 780, 580)[2], 255);
    EXPECT_EQ(pixelAt(px, 800, 600, 779, 579)[0], 255);
    window.resize(300, 200);
    frame(300, 200);
    checkWindow("first frame after a resize");
    EXPECT_EQ(r->targetReallocations, 3);
    rendererDestroy(r);
}

TEST_F(GlFrame, MultisampleSwitch) {
    struct Case {
        const char* value;  // nullptr: unset
        int samples;
    } cases[] = {{"0", 0}, {"00", 0}, {"1", 4}, {"4", 4}, {nullptr, 4}};
    const float clear[4] = {0, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    for (const Case& c : cases) {
        if (c.value) setenv("TLV_MSAA", c.value, 1);
        else unsetenv("TLV_MSAA");
        Renderer* r = rendererCreate();
        ASSERT_TRUE(r && gpuAttachVulkan(r));
        StderrCapture err;
        rendererBeginFrame(r, 64, 48, clear, 1);
        rendererFillCircle(r, green, 32, 24, 16);
        rendererEndFrame(r);
        std::string log = err.take();
        EXPECT_EQ(r->gpu->samples, c.samples) << (c.value ? c.value : "unset");
        EXPECT_EQ(log.find("falling back"), std::string::npos) << log;
        // Read between frames, the multisampled picture is resolved first.
        std::vector<uint8_t> px = capture(r);
        EXPECT_EQ(pixelAt(px, 64, 48, 32, 24)[1], 255) << (c.value ? c.value : "unset");
        EXPECT_EQ(pixelAt(px, 64, 48, 2, 2)[1], 0);
        rendererDestroy(r);
    }
}

TEST_F(GlFrame, StartAndFirstFrameLogs) {
    StderrCapture err;
    Renderer* r = make();
    ASSERT_TRUE(r);
    const float clear[4] = {0.2f, 0.2f, 0.2f, 1}, white[4] = {1, 1, 1, 1};
    rendererBeginFrame(r, 800, 600, clear, 1);
    rendererFillRect(r, white, 100, 100, 200, 100);
    rendererEndFrame(r);
    gpuPresent(r, 800, 600);
    rendererBeginFrame(r, 800, 600, clear, 1);
    rendererEndFrame(r);
    gpuPresent(r, 800, 600);
    std::string log = err.take();
    EXPECT_NE(log.find("renderer: OpenGL on llvmpipe"), std::string::npos) << log;
    EXPECT_NE(log.find("drawn by the processor"), std::string::npos) << log;
    EXPECT_NE(log.find("renderer: OpenGL frame 800x600: drawn picture"), std::string::npos) << log;
    EXPECT_NE(log.find("verdict: the window is drawn"), std::string::npos) << log;
    // Once per renderer.
    EXPECT_EQ(log.find("OpenGL frame"), log.rfind("OpenGL frame")) << log;
    EXPECT_EQ(log.find("GL error"), std::string::npos) << log;
    rendererDestroy(r);
}

// The falloff of the effects on the GPU: half on the edge, ½·erfc beyond it.
TEST_F(GlFrame, EffectFalloffOnTheEdgeAndBeyond) {
    Renderer* r = make();
    ASSERT_TRUE(r);
    const float clear[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    struct Case {
        float centreX, blur;
        uint8_t inner;
        int x;
        double alpha;  // at pixel x of row 40
    } cases[] = {
        {40.5f, 1, 0, 50, 0.5},       // on the edge
        {40.0f, 1, 0, 50, 0.3085},    // 0.5 outside, sigma 1
        {40.5f, 1, 0, 51, 0.1587},    // 1 outside
        {40.5f, 0, 0, 50, 0.5},       // no blur still has a soft edge
        {40.5f, 0, 0, 51, 0.0013},    // 3 sigmas of 0.35 outside
        {40.5f, 1, 1, 50, 0.5},       // inner shadow on the edge
        {40.5f, 1, 1, 52, 0.0},       // and nothing outside
        {40.5f, 1, 1, 49, 0.1587},    // 1 inside: it fades inwards
    };
    for (const Case& c : cases) {
        rendererBeginFrame(r, 80, 80, clear, 1);
        ShapeEffect e{};
        e.colour = white;
        e.kind = SHAPE_CIRCLE;
        e.blur = c.blur;
        e.inner = c.inner;
        e.geometry[0] = c.centreX, e.geometry[1] = 40.5f, e.geometry[2] = 10;
        rendererEffect(r, &e);
        rendererEndFrame(r);
        std::vector<uint8_t> px = capture(r);
        EXPECT_NEAR(pixelAt(px, 80, 80, c.x, 40)[0] / 255.0, c.alpha, 1.5 / 255)
            << c.centreX << " blur " << c.blur << " inner " << (int)c.inner << " x " << c.x;
    }
    rendererDestroy(r);
}

TEST(GlFrameStats, StatisticsAndVerdicts) {
    // Two pixels: the second differs by 30 in sum from the first.
    const uint8_t two[8] = {10, 20, 30, 255, 20, 30, 40, 255};
    GlPictureStats s = glPictureStats(two, 2, 1);
    EXPECT_EQ(s.mean, (10u + 20 + 30 + 20 + 30 + 40) / 2 / 3);
    EXPECT_EQ(s.max, 40u);
    EXPECT_EQ(s.varying, 1u);
    const uint8_t near[8] = {10, 20, 30, 255, 18, 28, 38, 255};  // 24 apart: not varying
    EXPECT_EQ(glPictureStats(near, 2, 1).varying, 0u);
    EXPECT_EQ(glPictureStats(nullptr, 0, 0).mean, 0u);
    GlPictureStats flat{10, 10, 0}, varied{10, 200, 5};
    EXPECT_STREQ(glFrameVerdict(varied, varied), "the window is drawn");
    EXPECT_STREQ(glFrameVerdict(varied, flat), "the picture is lost in the copy to the window");
    EXPECT_STREQ(glFrameVerdict(flat, flat), "OpenGL draws nothing");
}

}  // namespace
