// Text measuring, wrapping, truncation and drawing, with a golden picture of
// Finnish text drawn through the software path (its raster workers are
// threads).
#include <gtest/gtest.h>
#include <stb/stb_truetype.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/arena.h"
#include "font_render.h"
#include "gpu/renderer.h"
#include "test_util.h"
#include "ui/font.h"
#include "ui/text.h"

namespace {

const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// The golden pictures hold this font's outlines, so another Inter file at this path can change the
// pixels; the measuring tests use DejaVu.
const char* INTER = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
const char* GREETING = "Hyv\xC3\xA4\xC3\xA4 p\xC3\xA4iv\xC3\xA4\xC3\xA4, \xC3\xA4\xC3\xB6\xC3\xA5\xC3\x84\xC3\x96\xC3\x85";

// A font with what it was built from. The pixel size is in device pixels, so a caller with a UI
// scale multiplies it in first: 16 * 1.5f goes with uiScale 1.5.
struct Loaded {
    FixedArena* arena = fixedArenaCreate(16u << 20);
    UiFont* font = fontNew();
    std::string bytes;
    Loaded(Renderer* r, const char* path, float pixel, float uiScale = 1) {
        // The bytes are a member, not a local, because fontBuild is given a raw pointer into them;
        // they last until the destructor body has freed the font.
        bytes = readFile(path);
        EXPECT_TRUE(fontBuild(r, arena, font, (const uint8_t*)bytes.data(), bytes.size(), nullptr, pixel, 0)) << path;
        fontSetUiScale(font, uiScale);
    }
    ~Loaded() {
        // The font goes before the arena it was built with.
        fontFree(font);
        fixedArenaFree(arena);
    }
};

// Advances straight from the font tables, as the measuring must sum them.
float referenceWidth(const char* path, float em, const std::vector<int>& cps) {
    std::string b = readFile(path);
    stbtt_fontinfo info;
    // A font that cannot be parsed gives -1, which no sum of advances comes near, so the
    // comparison fails.
    if (!stbtt_InitFont(&info, (const uint8_t*)b.data(), 0)) return -1;
    // The em size in font units is a big-endian 16-bit value at offset 18 of the head table. The
    // casts keep bytes above 127 from turning negative. Bytes 08 00 give 2048, so at 16 pixels an
    // advance of 1024 units becomes 8.
    float scale = em / (float)((uint8_t)b[info.head + 18] << 8 | (uint8_t)b[info.head + 19]);
    float w = 0;
    int asc, desc, gap;
    stbtt_GetFontVMetrics(&info, &asc, &desc, &gap);
    for (int cp : cps) {
        int adv, lsb;
        // Advances are summed with no kerning between pairs, so measuring that kerned would miss
        // the expected widths.
        stbtt_GetCodepointHMetrics(&info, cp, &adv, &lsb);
        // No glyph (control characters): half the ascent.
        w += stbtt_FindGlyphIndex(&info, cp) ? adv * scale : asc * scale * 0.5f;
    }
    return w;
}

TEST(Text, MeasuringTable) {
    Loaded f(nullptr, DEJAVU, 16);
    // The code points are written by hand, so the expected widths do not lean on the decoder under
    // test. Literals are split where a hex digit follows an escape: in "\x94b" the b would become
    // part of the number.
    const struct {
        const char* text;
        std::vector<int> cps;
    } rows[] = {
        {"", {}},
        {"A", {'A'}},
        {"Hyv\xC3\xA4\xC3\xA4", {'H', 'y', 'v', 0xE4, 0xE4}},
        {"\xC3\x84\xC3\x96\xC3\x85", {0xC4, 0xD6, 0xC5}},
        {"\xCE\xB1\xCE\xB2", {0x3B1, 0x3B2}},           // Greek, rasterised on demand
        {"a\xE2\x80\x94" "b", {'a', 0x2014, 'b'}},       // em dash from the punctuation range
        {"\xC3(", {0xC3, '('}},                           // cut sequence: the lead byte's Latin-1 value
        {"\xE2\x82", {0xE2, 0x82}},                       // ends inside a sequence
        {"\xFF\x80", {0xFF, 0x80}},                       // never a lead byte, stray continuation
    };
    for (const auto& row : rows) {
        float want = referenceWidth(DEJAVU, 16, row.cps);
        EXPECT_NEAR(textWidthStr(f.font, row.text), want, 0.01f) << row.text;
    }
    // Zoom, spacing, and the UI scale's factor.
    float a = textWidthStr(f.font, "Aa");
    EXPECT_NEAR(textWidthAt(f.font, "Aa", 2), referenceWidth(DEJAVU, 32, {'A', 'a'}), 0.01f);
    // Spacing goes between characters, not after the last and not per byte: three characters have
    // two gaps, 2 * 3 = 6, though the text is four bytes long.
    EXPECT_NEAR(textWidthSpaced(f.font, "Aa\xC3\xA4", 1, 3), textWidthStr(f.font, "Aa\xC3\xA4") + 6, 0.001f);
    EXPECT_NEAR(textWidthSpaced(f.font, "A", 1, 3), textWidthStr(f.font, "A"), 0.001f);
    EXPECT_EQ(textWidthSpaced(f.font, "", 1, 3), 0);
    EXPECT_EQ(textWidthSpaced(nullptr, "A", 1, 3), 0);
    // The font stays at this UI scale for the rest of the test. Widths and line heights come out
    // in UI units and so halve, while the ascent, descent and line gap fields stay in device
    // pixels, hence the division below.
    fontSetUiScale(f.font, 2);
    EXPECT_NEAR(textWidthStr(f.font, "Aa"), a / 2, 0.001f);
    EXPECT_NEAR(fontLineHeight(f.font), (f.font->ascent - f.font->descent + f.font->lineGap) / 2, 1e-4);
    fontSetLineScale(f.font, 1.5f);
    EXPECT_NEAR(textLineHeight(f.font), fontLineHeight(f.font) * 1.5f, 1e-4);
    // A line scale below 1 does not shrink the line: 0.5 gives the plain font height.
    fontSetLineScale(f.font, 0.5f);
    EXPECT_NEAR(textLineHeight(f.font), fontLineHeight(f.font), 1e-4);
    EXPECT_EQ(textWidthStr(nullptr, "x"), 0);
    EXPECT_EQ(fontLineHeight(nullptr), 0);
}

TEST(Text, Wrapping) {
    Loaded f(nullptr, DEJAVU, 16);
    float sp = textWidthStr(f.font, " ");
    float ab = textWidthStr(f.font, "ab"), cd = textWidthStr(f.font, "cd");
    // A maxWidth of 0 leaves only newlines as breaks. A line exactly as wide as the limit still
    // fits; 0.01 less sends "cd" to the next one. Blank paragraphs give no line at all.
    const struct {
        const char* text;
        float maxWidth;
        std::vector<std::string> lines;
    } cases[] = {
        {"ab  cd", 1000, {"ab  cd"}},
        {"ab\n\ncd", 1000, {"ab", "cd"}},
        {"ab cd ab cd", 0, {"ab cd ab cd"}},
        {"ab cd\nab", 0, {"ab cd", "ab"}},
        {"ab cd", ab + sp + cd - 0.01f, {"ab", "cd"}},
        {"ab cd", ab + sp + cd, {"ab cd"}},
        {"  ab cd  ", 1000, {"  ab cd"}},  // leading blanks of a paragraph stay, trailing go
        {"ab\t cd", ab + 1, {"ab", "cd"}},
        {"abcdefghij", 5, {"abcdefghij"}},  // too wide: alone, not broken
        {"\n\n \n", 100, {}},
        {"ab\r cd", 1000, {"ab\r cd"}},
    };
    for (const auto& c : cases) {
        // textWrap is not told the array's size, so it needs room for the full TEXT_WRAP_LINES.
        TextLine lines[TEXT_WRAP_LINES];
        int n = textWrap(f.font, c.text, lines, c.maxWidth);
        // This must stop the test on a mismatch, since the loop below indexes c.lines by n.
        ASSERT_EQ(n, (int)c.lines.size()) << c.text;
        for (int i = 0; i < n; i++) EXPECT_EQ(std::string(lines[i].start, (size_t)lines[i].length), c.lines[i]) << c.text;
    }
    TextLine one[TEXT_WRAP_LINES];
    // The slice keeps both blanks but its width counts one, so a line's width can differ from
    // measuring its text again.
    ASSERT_EQ(textWrap(f.font, "ab  cd", one, 1000), 1);
    EXPECT_NEAR(one[0].width, ab + sp + cd, 1e-4) << "a run of blanks counts as one space";
    ASSERT_EQ(textWrap(f.font, "  ab", one, 1000), 1);
    EXPECT_NEAR(one[0].width, ab, 1e-4) << "the width counts from the first word";
    // At most 128 lines.
    std::string many;
    for (int i = 0; i < 200; i++) many += "w\n";
    EXPECT_EQ(textWrap(f.font, many.c_str(), one, 100), TEXT_WRAP_LINES);
    float w = 0, h = 0;
    // The width is that of the widest line, here the first of two.
    textWrapMeasure(f.font, "ab cd\nab", &w, &h, 0);
    EXPECT_NEAR(w, ab + sp + cd, 1e-4);
    EXPECT_NEAR(h, 2 * textLineHeight(f.font), 1e-4);
    // Both outputs hold non-zero values from the call above, so the zeros show that they are
    // written even without a font.
    textWrapMeasure(nullptr, "ab", &w, &h, 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST(Text, Truncation) {
    Loaded f(nullptr, DEJAVU, 16);
    char out[64];
    float dots = textWidthStr(f.font, "\xE2\x80\xA6");
    float full = textWidthStr(f.font, GREETING);
    EXPECT_NEAR(textTruncate(f.font, GREETING, out, sizeof out, 1, full), full, 1e-4);
    EXPECT_STREQ(out, GREETING);
    float hy = textWidthStr(f.font, "Hyv");
    // The limit has to cover the ellipsis too: "Hyv" and the dots fit with 0.01 to spare, which is
    // too little for another letter. The result is the width with the dots included.
    float got = textTruncate(f.font, GREETING, out, sizeof out, 1, hy + dots + 0.01f);
    EXPECT_STREQ(out, "Hyv\xE2\x80\xA6");
    EXPECT_NEAR(got, hy + dots, 1e-4);
    // A two-byte letter is never cut in half.
    float hyva = textWidthStr(f.font, "Hyv\xC3\xA4");
    textTruncate(f.font, GREETING, out, sizeof out, 1, hyva + dots + 0.01f);
    EXPECT_STREQ(out, "Hyv\xC3\xA4\xE2\x80\xA6");
    // outSize 3: no room for the ellipsis.
    EXPECT_EQ(textTruncate(f.font, GREETING, out, 3, 1, 20), 0);
    // The ellipsis is three bytes and needs a terminator after it; the output still ends up as a
    // valid empty string.
    EXPECT_STREQ(out, "");
    // Fits the width but is as long as outSize: truncated to what fits the buffer.
    EXPECT_GT(textTruncate(f.font, "abcdefgh", out, 8, 1, 1000), 0);
    // Four letters, three bytes of ellipsis and the terminator fill the 8 bytes exactly; the width
    // of 1000 plays no part.
    EXPECT_STREQ(out, "abcd\xE2\x80\xA6");
    EXPECT_EQ(textTruncate(f.font, GREETING, out, sizeof out, 1, dots / 2), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(textTruncate(f.font, GREETING, out, sizeof out, 1, 0), 0);
    EXPECT_EQ(textTruncate(nullptr, GREETING, out, sizeof out, 1, 100), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(textTruncate(f.font, GREETING, nullptr, 10, 1, 100), 0);
}

TEST(Text, BaselineAndGlyphEdgesSnapToDevicePixels) {
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    {
        Loaded f(r, DEJAVU, 16 * 1.5f, 1.5f);
        const float clear[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
        rendererBeginFrame(r, 200, 60, clear, 1.5f);
        int before = r->texCount;
        textDrawStr(r, f.font, "Hyv\xC3\xA4 \xCE\xB1", white, 3.3f, 10.2f);
        // texCount counts vertices, four to a quad.
        int quads = (r->texCount - before) / 4;
        EXPECT_EQ(quads, 5) << "the space draws no quad";
        float k = f.font->factor;
        // Into device pixels, round, and back to UI units: 20.3 becomes 30.45, then 30, then 20.
        float baseline = std::round((10.2f + f.font->ascent * k) * 1.5f) / 1.5f;
        for (int q = 0; q < quads; q++) {
            const TexVertex& v = r->texVerts[before + 4 * q];
            float left = v.x * 1.5f;
            EXPECT_NEAR(left, std::round(left), 1e-3) << q;
            EXPECT_EQ(v.r, 1);
            EXPECT_EQ(v.a, 1);
        }
        const GlyphSlot* H = fontBaseGlyph(f.font, 'H');
        // Only the baseline is rounded; the top edge is the bearing above it and may fall between
        // pixels.
        EXPECT_NEAR(r->texVerts[before].y, baseline - H->bearingY * k, 1e-3);
        rendererEndFrame(r);
    }
    // The inner block has already freed the font, which was built with this renderer.
    rendererDestroy(r);
}

// Coordinates are UI units on a 320 by 240 sheet, so one layout serves both scales. Any change
// here changes both golden pictures.
void drawSheet(Renderer* r, UiFont* font) {
    const float ink[4] = {0.95f, 0.95f, 0.92f, 1}, accent[4] = {1, 0.75f, 0.3f, 1}, dim[4] = {0.6f, 0.7f, 0.9f, 0.8f};
    const float frame[4] = {1, 1, 1, 0.25f};
    textDrawStr(r, font, GREETING, ink, 8, 6);
    textDrawAt(r, font, GREETING, accent, 8, 28, 1.6f);
    // Wrapped in three alignments, with the frame shown.
    const char* para = "Hyv\xC3\xA4\xC3\xA4 p\xC3\xA4iv\xC3\xA4\xC3\xA4! T\xC3\xA4m\xC3\xA4 teksti "
                       "rivitet\xC3\xA4\xC3\xA4n kapeaan laatikkoon, \xC3\xA4\xC3\xB6\xC3\xA5\xC3\x84\xC3\x96\xC3\x85.";
    for (int a = 0; a < 3; a++) {
        // Boxes start at 8, 112 and 216; the last ends at 312, inside the sheet.
        float x = 8 + 104.0f * a;
        rendererStrokeRect(r, frame, x, 64, 96, 110);
        textDrawWrapped(r, font, para, a == 0 ? 0 : (a == 1 ? 1 : 2), a, ink, x, 64, 96, 110);
    }
    char cut[64];
    float widths[3] = {150, 90, 40};
    for (int i = 0; i < 3; i++) {
        textTruncate(font, GREETING, cut, sizeof cut, 1, widths[i]);
        // The frame marks the width allowed, so text that runs past it shows in the picture.
        rendererStrokeRect(r, frame, 8, 182 + 18.0f * i, widths[i], 16);
        textDrawStr(r, font, cut, dim, 8, 182 + 18.0f * i);
    }
    textDrawSpaced(r, font, "\xC3\x84\xC3\x96\xC3\x85 KATSO", accent, 180, 182, 1, 3);
    textDrawStr(r, font, "\xCE\xB1\xCE\xB2\xCE\xB3 \xE2\x80\x94 \xE2\x94\x82\xE2\x96\x88", ink, 180, 204);
}

TEST(Text, FinnishTextMatchesGolden) {
    for (float scale : {1.0f, 2.0f}) {
        int w = (int)(320 * scale), h = (int)(240 * scale);
        FixedArena* arena = fixedArenaCreate(16u << 20);
        UiFont* font = fontNew();
        std::string bytes = readFile(INTER);
        ASSERT_FALSE(bytes.empty());
        // The font is built and freed in callbacks that receive the scene's renderer; the arena is
        // released only after the whole call.
        std::vector<uint8_t> rgba = fontRenderScene(
            w, h, scale,
            [&](Renderer* r) {
                ASSERT_TRUE(
                    fontBuild(r, arena, font, (const uint8_t*)bytes.data(), bytes.size(), nullptr, 14 * scale, 0));
                fontSetUiScale(font, scale);
            },
            [&](Renderer* r) { drawSheet(r, font); }, [&](Renderer*) { fontFree(font); });
        fixedArenaFree(arena);
        // The name keeps only the whole part of the scale, so 1.5 would share the picture of 1.
        std::string path = std::string(RUVVA_FIXTURE_DIR) + "/text/finnish_scale" + std::to_string((int)scale) + ".png";
        std::string problem = fontGoldenCompare(path, rgba, w, h);
        EXPECT_EQ(problem, "");
    }
}

}  // namespace
