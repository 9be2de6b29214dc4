// Atlas textures that hold only the rows their glyphs reach: where a page
// starts, and pages that grow compared with full-height ones on random glyph
// sets, texel by texel and in the drawn picture (the software path's raster
// workers are threads).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "font_render.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "test_util.h"
#include "ui/font.h"
#include "ui/text.h"

namespace {

// Builds one font twice, with pages that may grow and with pages at full height, gives both the
// same requests in the same order, and demands equal slots, texels and drawn pixels. The page mode
// is a switch that names no font, so it is turned on just around the call that makes an atlas and
// off again straight after. Texels are read from the software target behind the renderer, so these
// tests need that path. Other tests check how many rows a fresh atlas starts with and when an
// outgrown texture is let go.
const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr size_t ARENA_BYTES = 32u << 20;

// Owns the font and the arena it is built from, but not the renderer, which the tests keep alive
// until after this object is gone.
struct Built {
    FixedArena* arena = fixedArenaCreate(ARENA_BYTES);
    UiFont* font = fontNew();
    Built(Renderer* r, const std::string& bytes, float em, bool full) {
        // Must come before the build, which makes the base atlas; setting it later would leave
        // that atlas in the other mode.
        fontSetFullPages(full ? 1 : 0);
        EXPECT_TRUE(fontBuild(r, arena, font, (const uint8_t*)bytes.data(), bytes.size(), nullptr, em, 0));
        fontSetUiScale(font, 1);
        fontSetFullPages(0);
    }
    ~Built() {
        fontFree(font);
        fixedArenaFree(arena);
    }
};

// A view of the font at zoom, its atlas made with full pages or not.
void viewAt(UiFont* font, FontView* v, float zoom, bool full) {
    // fontViewAt may create the atlas for this zoom, so the mode has to be in force during that
    // call.
    fontSetFullPages(full ? 1 : 0);
    fontViewAt(font, v, zoom);
    fontSetFullPages(0);
}

// Copies the texels, four bytes each. Without a software target, a texture or live pixels the
// result is empty, which the size checks in expectSameAtlas turn into a failure.
std::vector<uint8_t> texelsOf(Renderer* r, const Texture* t) {
    SoftTarget* target = gpuSoftTarget(r->gpu);
    if (!target || !t) return {};
    const SoftTexture& e = target->textures[textureSlot(t)];
    if (!e.pixels) return {};
    return std::vector<uint8_t>(e.pixels, e.pixels + (size_t)e.width * e.height * 4);
}

// Code points from every range an atlas holds beyond its pack.
std::vector<int32_t> randomCodepoints(std::mt19937& rng, int count) {
    const int32_t ranges[][2] = {{0xA1, 0xFF}, {0x0391, 0x03C9}, {0x2500, 0x259F}, {0x2010, 0x205E}};
    std::vector<int32_t> out;
    for (int i = 0; i < count; i++) {
        // Both ends of a range are included, hence the + 1: 0xA1 to 0xFF gives 95 values. A code
        // point may be drawn more than once.
        const auto& r = ranges[rng() % 4];
        out.push_back(r[0] + (int32_t)(rng() % (uint32_t)(r[1] - r[0] + 1)));
    }
    return out;
}

// Encodes in one to three bytes, so code points must not exceed U+FFFF. U+2593 becomes E2 96 93.
std::string utf8(const std::vector<int32_t>& cps) {
    std::string s;
    for (int32_t cp : cps) {
        if (cp < 0x80) {
            s += (char)cp;
        } else if (cp < 0x800) {
            s += (char)(0xC0 | (cp >> 6));
            s += (char)(0x80 | (cp & 0x3F));
        } else {
            s += (char)(0xE0 | (cp >> 12));
            s += (char)(0x80 | ((cp >> 6) & 0x3F));
            s += (char)(0x80 | (cp & 0x3F));
        }
    }
    return s;
}

// Every slot of the grown atlas at the place the full-height one gave it,
// its texels the same and the full atlas clear below the grown one's rows.
void expectSameAtlas(Renderer* r, const FontView& grown, const FontView& full, const char* what) {
    // height is the full size an atlas may reach, rows what its texture holds now. The full one
    // must already have them equal, or it is no reference.
    ASSERT_EQ(grown.height, full.height) << what;
    ASSERT_EQ(full.rows, full.height) << what;
    EXPECT_EQ(textureHeight(grown.texture), grown.rows) << what;
    EXPECT_EQ(full.height % grown.rows, 0) << what;
    int placed = 0;
    for (int i = 0; i < FONT_SLOTS; i++) {
        const GlyphSlot& a = grown.slots[i];
        const GlyphSlot& b = full.slots[i];
        ASSERT_EQ(a.present, b.present) << what << " slot " << i;
        if (!a.present) continue;
        // Both atlases have the same width, so u compares directly. v is a fraction of differing
        // row counts: row 64 is 0.25 of 256 rows but 0.0625 of 1024, and both multiply back to 64.
        EXPECT_EQ(a.uvLeft, b.uvLeft) << what << " slot " << i;
        EXPECT_EQ(a.uvRight, b.uvRight) << what << " slot " << i;
        // The sampler multiplies by the height: the products must agree to the bit.
        EXPECT_EQ(a.uvTop * (float)grown.rows, b.uvTop * (float)full.rows) << what << " slot " << i;
        EXPECT_EQ(a.uvBottom * (float)grown.rows, b.uvBottom * (float)full.rows) << what << " slot " << i;
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.advance, b.advance);
        EXPECT_EQ(a.offsetX, b.offsetX);
        EXPECT_EQ(a.bearingY, b.bearingY);
        if (a.width > 0) placed++;
    }
    // Slots without a bitmap, such as a space, do not count; without this check a set of empty
    // slots would pass.
    EXPECT_GT(placed, 0) << what;
    std::vector<uint8_t> ta = texelsOf(r, grown.texture), tb = texelsOf(r, full.texture);
    size_t rowBytes = (size_t)grown.width * 4;
    // These sizes must hold before memcmp, which reads as many bytes from the full copy as the
    // grown one has.
    ASSERT_EQ(ta.size(), rowBytes * grown.rows) << what;
    ASSERT_EQ(tb.size(), rowBytes * full.rows) << what;
    EXPECT_EQ(memcmp(ta.data(), tb.data(), ta.size()), 0) << what << ": the grown rows differ";
    bool clear = true;
    for (size_t i = ta.size(); i < tb.size() && clear; i++) clear = tb[i] == 0;
    EXPECT_TRUE(clear) << what << ": the full atlas has texels below the grown one's rows";
}

TEST(FontPages, AnAtlasStartsAtTheRowsItsPackReaches) {
    std::string bytes = readFile(DEJAVU);
    ASSERT_FALSE(bytes.empty());
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    for (float em : {9.0f, 13.0f, 40.0f, 90.0f}) {
        Built b(r, bytes, em, false);
        const int rows = b.font->page.rows;
        // Four rows past the shelf cursor, capped at the atlas size.
        const int reach = b.font->shelfY + 4 < FONT_ATLAS_SIZE ? b.font->shelfY + 4 : FONT_ATLAS_SIZE;
        EXPECT_GE(rows, reach) << em;
        EXPECT_GE(rows, FONT_PAGE_MIN_ROWS) << em;
        // The start must be the smallest that fits: halving it would miss the reach or go under
        // the minimum. With a reach of 100, 128 rows pass because 64 is too few; 256 would pass
        // only if 128 were below the minimum.
        EXPECT_TRUE(rows / 2 < reach || rows / 2 < FONT_PAGE_MIN_ROWS) << em << ": " << rows << " rows";
        EXPECT_EQ(FONT_ATLAS_SIZE % rows, 0) << em;
        EXPECT_EQ(textureHeight(b.font->texture), rows) << em;
        EXPECT_EQ(textureWidth(b.font->texture), FONT_ATLAS_SIZE) << em;
        if (em <= 13) EXPECT_LE(rows, 128) << "a UI size needs a few shelves, not the whole atlas";
        // Another em size: its own atlas starts as small as it may.
        FontView v;
        fontViewAt(b.font, &v, 1.5f);
        ASSERT_NE(v.alt, nullptr) << em;
        EXPECT_EQ(textureHeight(v.texture), v.rows) << em;
        EXPECT_EQ(v.height % v.rows, 0) << em;
        // Starting at full height is accepted only where half the rows would fall below the
        // minimum.
        EXPECT_TRUE(v.rows < v.height || v.rows < 2 * FONT_PAGE_MIN_ROWS) << em;
    }
    rendererDestroy(r);
}

TEST(FontPages, GrownAtlasesMatchFullOnesOnRandomGlyphSets) {
    std::string bytes = readFile(DEJAVU);
    ASSERT_FALSE(bytes.empty());
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    const struct {
        uint32_t seed;
        float em, zoom;
        int count;
    } cases[] = {{1, 24, 1.5f, 260}, {2, 40, 0.75f, 200}, {3, 60, 1.25f, 140}, {4, 13, 3.0f, 400}};
    for (const auto& c : cases) {
        std::string what = "seed " + std::to_string(c.seed);
        Built grown(r, bytes, c.em, false), full(r, bytes, c.em, true);
        FontView ga, fa;
        viewAt(grown.font, &ga, c.zoom, false);
        viewAt(full.font, &fa, c.zoom, true);
        ASSERT_NE(ga.alt, nullptr);
        ASSERT_NE(fa.alt, nullptr);
        const int baseRows = grown.font->page.rows, altRows = ga.rows;
        // Seeded afresh for each case, so a failing set does not depend on the cases before it.
        std::mt19937 rng(c.seed);
        for (int32_t cp : randomCodepoints(rng, c.count)) {
            // Both fonts get each request in the same order, since expectSameAtlas compares slot
            // by slot. A miss must also happen in both: growing may not refuse a glyph that the
            // full page takes.
            const GlyphSlot* a = fontBaseGlyph(grown.font, cp);
            const GlyphSlot* b = fontBaseGlyph(full.font, cp);
            ASSERT_EQ(a == nullptr, b == nullptr) << what << " U+" << std::hex << cp;
            a = fontGlyph(grown.font, &ga, cp);
            b = fontGlyph(full.font, &fa, cp);
            ASSERT_EQ(a == nullptr, b == nullptr) << what << " zoomed U+" << std::hex << cp;
        }
        // Without growth the comparison below would prove nothing. ga.rows is read before any
        // refresh, so fontGlyph itself has to update the view it is given.
        EXPECT_GT(grown.font->page.rows, baseRows) << what << ": the base atlas never grew";
        EXPECT_GT(ga.rows, altRows) << what << ": the zoomed atlas never grew";
        FontView gb, fb;
        // Taken after the loop, so the views describe the base atlases as they ended up.
        fontViewBase(grown.font, &gb);
        fontViewBase(full.font, &fb);
        expectSameAtlas(r, gb, fb, (what + " base").c_str());
        fontViewRefresh(grown.font, &ga);
        expectSameAtlas(r, ga, fa, (what + " zoomed").c_str());
    }
    rendererDestroy(r);
}

// Text whose glyphs make the atlases grow in the middle of a frame, drawn
// once with growing atlases and once with full ones: the same picture.
TEST(FontPages, GrowingInsideAFrameDrawsTheSamePicture) {
    std::string bytes = readFile(DEJAVU);
    ASSERT_FALSE(bytes.empty());
    constexpr int W = 640, H = 480;
    std::mt19937 rng(7);
    std::vector<std::string> lines;
    // Made once, before either run, so both pictures show the same text.
    for (int i = 0; i < 12; i++) lines.push_back(utf8(randomCodepoints(rng, 30)));
    int grewBase = 0, grewAlt = 0;
    // The font is made in the first callback and deleted in the last, while the renderer passed to
    // them still exists; a local object in one callback would be gone before the drawing.
    auto draw = [&](bool full) {
        Built* b = nullptr;
        int startRows = 0;
        return fontRenderScene(
            W, H, 1,
            [&](Renderer* r) {
                b = new Built(r, bytes, 20, full);
                startRows = b->font->page.rows;
            },
            [&](Renderer* r) {
                const float ink[4] = {0.95f, 0.9f, 0.8f, 1}, soft[4] = {0.3f, 0.8f, 1.0f, 0.7f};
                textDrawStr(r, b->font, "Hyvää päivää", ink, 4, 2);
                FontView probe;
                // Makes the 1.4 atlas in the wanted mode before any text needs it. Otherwise the
                // first textDrawAt below would create it with the switch off, and the full run
                // would use a growing atlas.
                fontSetFullPages(full ? 1 : 0);
                fontViewAt(b->font, &probe, 1.4f);
                fontSetFullPages(0);
                const int altStart = probe.rows;
                for (size_t i = 0; i < lines.size(); i++) {
                    // The last of the 12 lines starts at 26 + 11 * 37 = 433, inside the 480 rows.
                    // Every third line uses the zoomed atlas, so growth of both atlases is mixed
                    // within one frame.
                    float y = 26 + (float)i * 37;
                    if (i % 3 == 2) textDrawAt(r, b->font, lines[i].c_str(), soft, 3.25f, y, 1.4f);
                    else textDrawStr(r, b->font, lines[i].c_str(), ink, 2.5f + (float)i * 0.25f, y);
                }
                textDrawCodepoint(r, b->font, 0x2593, ink, 600, 20, 33);
                // The drawing grew the atlas without going through probe, so its row count is
                // brought up to date before the comparison.
                fontViewRefresh(b->font, &probe);
                if (!full) {
                    grewBase = b->font->page.rows > startRows;
                    grewAlt = probe.rows > altStart;
                }
            },
            [&](Renderer*) { delete b; });
    };
    std::vector<uint8_t> grown = draw(false), plain = draw(true);
    ASSERT_EQ(grown.size(), (size_t)W * H * 4);
    ASSERT_EQ(plain.size(), grown.size());
    EXPECT_TRUE(grewBase) << "the base atlas never grew inside the frame";
    EXPECT_TRUE(grewAlt) << "the zoomed atlas never grew inside the frame";
    size_t differ = 0;
    for (size_t i = 0; i < grown.size(); i++) differ += grown[i] != plain[i];
    EXPECT_EQ(differ, 0u) << "bytes differ between growing and full atlases";
    // Looks at the first byte of each pixel, so that two equally blank pictures cannot pass.
    int inked = 0;
    for (size_t i = 0; i < grown.size(); i += 4) inked += grown[i] > 100;
    EXPECT_GT(inked, 2000) << "the text was drawn";
}

// A page grown out of its texture keeps the old one to the end of the frame
// that drew with it, and lets it go after.
TEST(FontPages, ReplacedTextureGoesAfterItsFrame) {
    std::string bytes = readFile(DEJAVU);
    ASSERT_FALSE(bytes.empty());
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    const float clear[4] = {0, 0, 0, 1}, ink[4] = {1, 1, 1, 1};
    {
        // The inner scope frees the font before rendererDestroy.
        Built b(r, bytes, 40, false);
        rendererBeginFrame(r, 64, 64, clear, 1);
        const Texture* first = b.font->texture;
        // The slot number is kept because the texture behind the pointer is due to be released;
        // later checks look the slot up in the target instead.
        const int firstSlot = textureSlot(first);
        std::mt19937 rng(11);
        std::string text = utf8(randomCodepoints(rng, 200));
        textDrawStr(r, b.font, text.c_str(), ink, 0, 0);
        ASSERT_NE(b.font->texture, first) << "the atlas grew";
        SoftTarget* target = gpuSoftTarget(r->gpu);
        ASSERT_NE(target, nullptr);
        EXPECT_NE(target->textures[firstSlot].pixels, nullptr) << "kept while its frame draws";
        rendererEndFrame(r);
        rendererBeginFrame(r, 64, 64, clear, 1);
        // A letter from the base pack needs no new room, so this second frame retires nothing more
        // and the count below can reach zero.
        textDrawStr(r, b.font, "A", ink, 0, 0);
        rendererEndFrame(r);
        EXPECT_EQ(target->textures[firstSlot].pixels, nullptr) << "freed once its frame is over";
        EXPECT_EQ(b.font->retiredCount, 0);
    }
    rendererDestroy(r);
}

}  // namespace
