// Where drawn text lands: the baseline and each glyph's left edge are the
// nearest whole device pixel, halves away from zero, bit for bit what the
// C library's rounding gives (a negative zero stays negative), at several
// display scales and for positions on both sides of the origin.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/arena.h"
#include "gpu/renderer.h"
#include "test_util.h"
#include "ui/font.h"
#include "ui/text.h"

namespace {

const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

uint32_t bits(float v) {
    uint32_t b;
    memcpy(&b, &v, 4);
    return b;
}

float reference(float v, float perUnit) { return std::round(v * perUnit) / perUnit; }

TEST(TextSnap, GlyphEdgesAndBaselineRoundAsTheLibraryDoes) {
    const float scales[] = {1.0f, 1.5f, 2.0f, 1.25f};
    // Halves on both sides, values just off them, near zero from below
    // (the negative zero), and positions where every float is whole.
    const float positions[] = {0.5f,      -0.5f,     2.5f,       -2.5f,        3.4999998f, -3.4999998f, 7.25f,
                               -0.3f,     -0.0f,     0.0f,       -1e-7f,       1234.5f,    -1234.5f,    4194304.5f,
                               9000000.0f, -9000000.0f, 3.3f,   -10.75f};
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    std::string bytes = readFile(DEJAVU);
    for (float scale : scales) {
        FixedArena* arena = fixedArenaCreate(16u << 20);
        UiFont* font = fontNew();
        ASSERT_TRUE(fontBuild(r, arena, font, (const uint8_t*)bytes.data(), bytes.size(), nullptr, 14 * scale, 0));
        fontSetUiScale(font, scale);
        const float k = font->factor, perUnit = 1.0f / font->factor;
        const GlyphSlot* H = fontBaseGlyph(font, 'H');
        const GlyphSlot* i = fontBaseGlyph(font, 'i');
        ASSERT_TRUE(H && i);
        const float white[4] = {1, 1, 1, 1}, clear[4] = {0, 0, 0, 1};
        // And positions whose edge or baseline falls just below zero.
        std::vector<float> xs(std::begin(positions), std::end(positions)), ys = xs;
        xs.push_back(-0.3f - H->offsetX * k);
        ys.push_back(-0.3f - font->ascent * k);
        ys.push_back(-0.2f / scale - font->ascent * k);
        for (float x : xs) {
            for (float y : ys) {
                rendererBeginFrame(r, 64, 64, clear, scale);
                textDrawStr(r, font, "Hi", white, x, y);
                ASSERT_EQ(r->texCount, 8) << "two glyphs";
                const float baseline = reference(y + font->ascent * k, perUnit);
                const float left0 = reference(x + H->offsetX * k, perUnit);
                const float left1 = reference(x + H->advance * k + i->offsetX * k, perUnit);
                EXPECT_EQ(bits(r->texVerts[0].x), bits(left0)) << "scale " << scale << " x " << x;
                EXPECT_EQ(bits(r->texVerts[4].x), bits(left1)) << "scale " << scale << " x " << x;
                EXPECT_EQ(bits(r->texVerts[0].y), bits(baseline - H->bearingY * k)) << "scale " << scale << " y " << y;
                rendererEndFrame(r);
            }
        }
        fontFree(font);
        fixedArenaFree(arena);
    }
    rendererDestroy(r);
}

}  // namespace
