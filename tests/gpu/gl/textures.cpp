// OpenGL textures: the size limit, creation through the upload buffers,
// sub-rectangle updates with and without a stride and their refusals,
// filter and wrap state.
#include "gl/gl_gpu.h"
#include "gl_test.h"
#include "test_util.h"

namespace {

// Creates, updates and refuses textures through the renderer's calls, then reads the outcome back
// with plain GL queries on the texture's slot. The fixture opens its window before the renderer,
// so a GL context is there for both. Refused calls are judged by the captured stderr and by state
// that must not have moved. The size test also replaces the limit the driver reports, a setting
// outside the fixture that TearDown puts back.
class GlTextures : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(window.open(64, 64));
        r = rendererCreate();
        ASSERT_TRUE(r && gpuAttachVulkan(r));
    }
    void TearDown() override {
        rendererDestroy(r);
        // Googletest runs TearDown even after a failed assertion, so a faked limit does not leak
        // into later tests.
        glTestReportMaxTexture(0, 0);
    }
    // Reads level 0 as packed RGBA, so pixel x,y starts at byte (y * width + x) * 4, and leaves no
    // texture bound.
    static std::vector<uint8_t> contents(const Texture* t) {
        std::vector<uint8_t> px((size_t)t->width * t->height * 4);
        glBindTexture(GL_TEXTURE_2D, (GLuint)t->slot);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return px;
    }
    static GLint parameter(const Texture* t, GLenum name) {
        GLint v = 0;
        glBindTexture(GL_TEXTURE_2D, (GLuint)t->slot);
        glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
        glBindTexture(GL_TEXTURE_2D, 0);
        return v;
    }
    // Bytes step by 7 modulo 256, so a row read with the wrong stride shows: with seed 3 and
    // 80-byte rows, row 1 starts with 141, while byte 64 holds 29.
    static std::vector<uint8_t> pattern(int w, int h, int seed) {
        std::vector<uint8_t> px((size_t)w * h * 4);
        for (size_t i = 0; i < px.size(); i++) px[i] = (uint8_t)(i * 7 + seed * 31);
        return px;
    }
    GlTestWindow window;
    Renderer* r = nullptr;
};

TEST_F(GlTextures, SizeLimitAsTheDriverReportsIt) {
    GLint real = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &real);
    EXPECT_EQ(gpuMaxTextureSize(r), real);
    EXPECT_EQ(textureMaxSize(r), real);
    struct Case {
        int reported, limit;
    } cases[] = {{2048, 2048}, {0, 2048}, {-5, 2048}, {8192, 8192}};
    for (const Case& c : cases) {
        // Set before the renderer is created, because its start takes the limit. Reports of 0 and
        // -5 have to give 2048.
        glTestReportMaxTexture(1, c.reported);
        Renderer* fresh = rendererCreate();
        ASSERT_TRUE(fresh && gpuAttachVulkan(fresh));
        EXPECT_EQ(gpuTexLimit(fresh), c.limit) << c.reported;
        rendererDestroy(fresh);
    }
    glTestReportMaxTexture(1, 2048);
    Renderer* small = rendererCreate();
    ASSERT_TRUE(small && gpuAttachVulkan(small));
    StderrCapture err;
    EXPECT_EQ(textureCreate(small, 4096, 4096, nullptr, 0), nullptr);
    // Only 4 bytes for a 4096x1 texture that would need 16384: the refusal has to come before any
    // pixel is read.
    uint8_t* owned = (uint8_t*)malloc(4);
    // Refused, and the pixels are freed all the same (the leak checker
    // of the sanitizer build sees it otherwise).
    EXPECT_EQ(textureCreateOwned(small, 4096, 1, owned, 0), nullptr);
    std::string log = err.take();
    EXPECT_NE(log.find("textureCreate: 4096x4096 exceeds backend limit 2048"), std::string::npos) << log;
    EXPECT_NE(log.find("textureCreateOwned: 4096x1 exceeds backend limit 2048"), std::string::npos) << log;
    Texture* edge = textureCreate(small, 2048, 1, nullptr, 0);
    EXPECT_NE(edge, nullptr);
    textureDestroy(edge);
    rendererDestroy(small);
}

// Several creations in a row go through the three upload buffers in turn;
// each texture keeps its own pixels, and the slot is the GL name.
TEST_F(GlTextures, CreatedTexturesHoldTheirPixels) {
    std::vector<Texture*> made;
    std::vector<std::vector<uint8_t>> sources;
    // The sizes differ, 3x5, 4x4, 5x3, 6x5 and 7x4, and the fourth and fifth reuse buffers already
    // filled once.
    for (int i = 0; i < 5; i++) {
        int w = 3 + i, h = 5 - i % 3;
        sources.push_back(pattern(w, h, i));
        std::vector<uint8_t> copy = sources.back();
        // The last one goes through the owning call, which frees its pixels, so it needs a malloc
        // block and not the vector's storage.
        Texture* t = i == 4 ? textureCreateOwned(r, w, h, (uint8_t*)memcpy(malloc(copy.size()), copy.data(), copy.size()), 1)
                            : textureCreate(r, w, h, copy.data(), i % 2);
        ASSERT_NE(t, nullptr);
        std::fill(copy.begin(), copy.end(), 0);  // the caller's buffer is its own again
        made.push_back(t);
    }
    EXPECT_EQ(r->gpu->uploadMade, 1);
    // Five steps around three buffers end at index 2.
    EXPECT_EQ(r->gpu->uploadNext, 5 % GL_UPLOAD_BUFFERS);
    // Compared only after the last creation, so a reused buffer that spoiled an earlier texture
    // would show.
    for (size_t i = 0; i < made.size(); i++) {
        EXPECT_TRUE(glIsTexture((GLuint)made[i]->slot));
        EXPECT_EQ(textureSlot(made[i]), made[i]->slot);
        EXPECT_EQ(contents(made[i]), sources[i]) << i;
        GLint filter = (i % 2 || i == 4) ? GL_LINEAR : GL_NEAREST;
        EXPECT_EQ(parameter(made[i], GL_TEXTURE_MIN_FILTER), filter);
        EXPECT_EQ(parameter(made[i], GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    }
    GLuint name = (GLuint)made[0]->slot;
    for (Texture* t : made) textureDestroy(t);
    EXPECT_FALSE(glIsTexture(name));
}

TEST_F(GlTextures, UpdatesWithStridesAndTheirRefusals) {
    Texture* t = textureCreate(r, 16, 16, nullptr, 0);
    ASSERT_NE(t, nullptr);
    // 20 pixels a row in the source, 16 of them used.
    std::vector<uint8_t> wide = pattern(20, 16, 3);
    textureUpdate(t, 0, 0, 16, 16, wide.data(), 80);
    std::vector<uint8_t> got = contents(t);
    for (int y = 0; y < 16; y++)
        EXPECT_EQ(0, memcmp(&got[(size_t)y * 64], &wide[(size_t)y * 80], 64)) << "row " << y;
    // Starts at -1 so a failed query cannot pass as 0. The row length is context state: left at
    // 20, it would skew the next packed upload.
    GLint rowLength = -1;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    EXPECT_EQ(rowLength, 0);
    // A packed sub-rectangle.
    std::vector<uint8_t> patch = pattern(4, 2, 9);
    // Stride 0 means packed rows, here 4 * 4 = 16 bytes.
    textureUpdate(t, 10, 13, 4, 2, patch.data(), 0);
    got = contents(t);
    EXPECT_EQ(0, memcmp(&got[((size_t)13 * 16 + 10) * 4], patch.data(), 16));
    EXPECT_EQ(0, memcmp(&got[((size_t)14 * 16 + 10) * 4], patch.data() + 16, 16));
    const std::vector<uint8_t> before = contents(t);
    // One fault each: 62 is no multiple of 4, 32 is under 16 * 4, 10 + 8 passes column 16, 15 + 2
    // passes row 16, and x is negative.
    struct Refusal {
        int x, y, w, h, stride;
        const char* message;
    } refusals[] = {
        {0, 0, 16, 16, 62, "textureUpdate: stride 62 not RGBA aligned"},
        {0, 0, 16, 16, 32, "textureUpdate: stride 32 shorter than a row of 64 bytes"},
        {10, 0, 8, 4, 0, "textureUpdate: rect 10,0 8x4 outside texture 16x16"},
        {0, 15, 4, 2, 0, "textureUpdate: rect 0,15 4x2 outside texture 16x16"},
        {-1, 0, 4, 4, 0, "textureUpdate: invalid rect -1,0 4x4"},
    };
    for (const Refusal& c : refusals) {
        StderrCapture err;
        textureUpdate(t, c.x, c.y, c.w, c.h, wide.data(), c.stride);
        std::string log = err.take();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(contents(t), before) << c.message;
    }
    textureDestroy(t);
}

TEST_F(GlTextures, FilterAndWrap) {
    uint8_t px[16] = {0};
    Texture* t = textureCreate(r, 2, 2, px, 0);
    ASSERT_NE(t, nullptr);
    textureSetWrap(t, 1);
    EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_T), GL_REPEAT);
    textureSetWrap(t, 2);  // anything but 1 clamps
    EXPECT_EQ(t->wrap, 0);
    EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    textureSetFilter(t, 1);
    EXPECT_EQ(t->filter, 1);
    EXPECT_EQ(parameter(t, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(parameter(t, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    StderrCapture err;
    // A refused filter must not count as a change, so the counter is read just before the call.
    uint64_t changes = rendererChangeCounter;
    textureSetFilter(t, 2);
    EXPECT_NE(err.take().find("textureSetFilter: invalid filter 2"), std::string::npos);
    EXPECT_EQ(rendererChangeCounter, changes);
    EXPECT_EQ(t->filter, 1);
    EXPECT_EQ(parameter(t, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    textureDestroy(t);
    // GL keeps an error until it is asked for, so this covers the calls before it too.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
