// Fonts and glyph atlases: builds from real font files of the system, the
// range layout, on-demand rasterisation, alternate atlases under the budget,
// and damaged font files.
#include <gtest/gtest.h>
#include <stb/stb_truetype.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "gpu/renderer.h"
#include "test_util.h"
#include "ui/font.h"
#include "ui/text.h"

namespace {

const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* INTER = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";
const char* AWESOME = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";
constexpr size_t ARENA_BYTES = 64u << 20;

std::vector<uint8_t> bytesOf(const char* path) {
    std::string s = readFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct Fixture {
    FixedArena* arena = fixedArenaCreate(ARENA_BYTES);
    Renderer* r = rendererCreateDeferred();
    UiFont* font = fontNew();
    ~Fixture() {
        fontFree(font);
        rendererDestroy(r);
        fixedArenaFree(arena);
    }
    void frame() {
        const float clear[4] = {0, 0, 0, 1};
        rendererBeginFrame(r, 64, 64, clear, 1);
        rendererEndFrame(r);
    }
};

TEST(Font, EmSizeRoundsAndIsAtLeastFour) {
    std::vector<uint8_t> data = bytesOf(DEJAVU);
    ASSERT_FALSE(data.empty());
    Fixture f;
    const struct {
        float pixel, em;
    } cases[] = {{2.4f, 4}, {13.5f, 14}, {13.49f, 13}, {0, 4}, {-5, 4}};
    for (const auto& c : cases) {
        ASSERT_TRUE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), nullptr, c.pixel, 0)) << c.pixel;
        EXPECT_EQ(f.font->em, c.em) << c.pixel;
        EXPECT_EQ(f.font->factor, 0.0f);  // the owner sets it after the build
        EXPECT_EQ(fixedArenaMark(f.arena), 0u) << "the arena is released";
    }
}

TEST(Font, BasePackHoldsAsciiAndFinnishLetters) {
    std::vector<uint8_t> data = bytesOf(INTER);  // CFF outlines
    ASSERT_FALSE(data.empty());
    Fixture f;
    ASSERT_TRUE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), nullptr, 16, 0));
    EXPECT_NE(f.font->texture, nullptr);
    for (int cp : {0x41, 0x7A, 0x7E, 0x20, 0xE4, 0xF6, 0xC4, 0xD6, 0xE5, 0xC5}) {
        EXPECT_EQ(f.font->slots[cp].present, 1) << cp;
        EXPECT_EQ(f.font->slots[cp].codepoint, cp);
    }
    EXPECT_EQ(f.font->slots[0xE9].present, 0) << "é is rasterised on demand";
    EXPECT_EQ(f.font->slots[0x20].width, 0);
    EXPECT_GT(f.font->slots[0x20].advance, 0);
    EXPECT_GT(f.font->shelfY, 0);
    int shelf = f.font->shelfY;
    const GlyphSlot* e = fontBaseGlyph(f.font, 0xE9);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->present, 1);
    EXPECT_GT(e->width, 0);
    EXPECT_GE(e->uvTop, (shelf + 1) / 1024.0f) << "on-demand glyphs go below the pack";
    EXPECT_GT(f.font->shelfX, 0);
}

TEST(Font, RangeLayoutWithAndWithoutIconFont) {
    std::vector<uint8_t> data = bytesOf(DEJAVU), icons = bytesOf(AWESOME);
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(icons.empty());
    Fixture f;
    ASSERT_TRUE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), nullptr, 13, 0));
    const int plain[][3] = {{32, 224, 0}, {0x2000, 112, 256}, {0x2500, 160, 368}, {0x0391, 63, 528}};
    ASSERT_EQ(f.font->rangeCount, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(f.font->ranges[i].first, plain[i][0]);
        EXPECT_EQ(f.font->ranges[i].count, plain[i][1]);
        EXPECT_EQ(f.font->ranges[i].firstSlot, plain[i][2]);
    }
    EXPECT_EQ(f.font->nextSlot, 591);
    ASSERT_TRUE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), icons.data(), 13, icons.size()));
    const int withIcons[][3] = {{32, 224, 0}, {0xE000, 4096, 256}, {0x2000, 112, 4352}, {0x2500, 160, 4464},
                                {0x0391, 63, 4624}};
    ASSERT_EQ(f.font->rangeCount, 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(f.font->ranges[i].first, withIcons[i][0]);
        EXPECT_EQ(f.font->ranges[i].firstSlot, withIcons[i][2]);
    }
    EXPECT_EQ(f.font->ranges[1].source, 1);
    EXPECT_EQ(f.font->nextSlot, 4687);
    EXPECT_EQ(f.font->icon.present, 1);
    // Greek and box drawing come from the text font, at their range's slot.
    const GlyphSlot* alpha = fontBaseGlyph(f.font, 0x03B1);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha, &f.font->slots[4624 + (0x03B1 - 0x0391)]);
    EXPECT_NE(fontBaseGlyph(f.font, 0x2502), nullptr);
}

TEST(Font, MissIsLoggedOncePerFont) {
    std::vector<uint8_t> data = bytesOf(DEJAVU);
    Fixture f;
    ASSERT_TRUE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), nullptr, 13, 0));
    StderrCapture cap;
    EXPECT_EQ(fontBaseGlyph(f.font, 0x4E00), nullptr);   // in no range
    EXPECT_EQ(fontBaseGlyph(f.font, 0x1F600), nullptr);  // above U+FFFF
    EXPECT_EQ(fontBaseGlyph(f.font, 0xE010), nullptr);   // icon block without an icon font
    std::string log = cap.take();
    EXPECT_NE(log.find("font: U+4E00 has no glyph and no room to rasterize one"), std::string::npos) << log;
    EXPECT_EQ(log.find("U+1F600"), std::string::npos) << log;
    // A missing glyph measures as half the ascent.
    float w = textWidthStr(f.font, "\xE4\xB8\x80");  // U+4E00
    EXPECT_FLOAT_EQ(w, f.font->ascent * 0.5f * 1);
}

TEST(Font, ReadFileLimits) {
    TempDir dir;
    FixedArena* arena = fixedArenaCreate(1 << 20);
    size_t size = 99;
    ASSERT_TRUE(writeFile(dir.file("small"), "0123456789a"));  // 11 bytes
    EXPECT_EQ(fontReadFile(arena, dir.file("small").c_str(), &size), nullptr);
    EXPECT_EQ(size, 0u);
    ASSERT_TRUE(writeFile(dir.file("twelve"), "0123456789ab"));
    uint8_t* p = fontReadFile(arena, dir.file("twelve").c_str(), &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(memcmp(p, "0123456789ab", 12), 0);
    // Over 50 MiB: a sparse file, never read.
    std::string big = dir.file("big");
    FILE* fp = fopen(big.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(ftruncate(fileno(fp), (off_t)FONT_FILE_MAX + 1), 0);
    fclose(fp);
    EXPECT_EQ(fontReadFile(arena, big.c_str(), &size), nullptr);
    EXPECT_EQ(fontReadFile(nullptr, dir.file("twelve").c_str(), &size), nullptr);
    EXPECT_EQ(fontReadFile(arena, dir.file("absent").c_str(), &size), nullptr);
    // Larger than the arena: not read either.
    std::string mid(2 << 20, 'x');
    ASSERT_TRUE(writeFile(dir.file("mid"), mid));
    EXPECT_EQ(fontReadFile(arena, dir.file("mid").c_str(), &size), nullptr);
    fixedArenaFree(arena);
}

TEST(Font, LoadFilesAndResourceSearch) {
    Fixture f;
    EXPECT_FALSE(fontLoadFiles(f.r, f.arena, f.font, "/nonexistent/font.ttf", "", 13));
    EXPECT_TRUE(fontLoadFiles(f.r, f.arena, f.font, DEJAVU, AWESOME, 13));
    EXPECT_EQ(f.font->icon.present, 1);
    EXPECT_EQ(fixedArenaMark(f.arena), 0u);
    char out[512];
    EXPECT_TRUE(resourcePathFind(DEJAVU, out, sizeof out));
    EXPECT_STREQ(out, DEJAVU);
    EXPECT_FALSE(resourcePathFind("no/such/resource.png", out, sizeof out));
    EXPECT_STREQ(out, "");
    // The default search ends at the system's DejaVu Sans here.
    EXPECT_TRUE(fontLoadDefault(f.r, f.arena, f.font, "", 13));
    EXPECT_EQ(f.font->em, 13);
}

// A font planted under the working folder's relative path never replaces the
// one beside the executable; it is found only when there is none there.
TEST(Font, ResourceSearchPrefersTheExecutablesFolder) {
    char self[1024];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string folder = std::string(self).substr(0, std::string(self).rfind('/'));
    TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    const char* name = "ruvva-font-search-test.ttf";
    std::string installed = folder + "/" + name;
    ASSERT_TRUE(writeFile(installed, "installed"));
    ASSERT_TRUE(writeFile(dir.file(name), "planted"));
    char out[1024];
    ASSERT_TRUE(resourcePathFind(name, out, sizeof out));
    EXPECT_EQ(std::string(out), installed);
    unlink(installed.c_str());
    ASSERT_TRUE(resourcePathFind(name, out, sizeof out));
    EXPECT_STREQ(out, name);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(Font, ViewChoiceAndAlternateAtlas) {
    std::vector<uint8_t> data = bytesOf(DEJAVU);
    Fixture f;
    ASSERT_TRUE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), nullptr, 13, 0));
    FontView v;
    EXPECT_EQ(fontViewAt(f.font, &v, 1.0004f), 1.0f);
    EXPECT_EQ(v.alt, nullptr);
    EXPECT_EQ(fontViewAt(f.font, &v, 0), 1.0f);
    EXPECT_EQ(v.alt, nullptr);
    EXPECT_EQ(fontViewAt(f.font, &v, 2), 1.0f);
    ASSERT_NE(v.alt, nullptr);
    EXPECT_EQ(v.em, 26);
    EXPECT_EQ(v.width, 512);
    EXPECT_EQ(v.height, 512);
    EXPECT_EQ(v.alt->cost, 512u * 512 * 4 + 360608);
    // The space has no bitmap: an empty slot with its advance.
    const GlyphSlot* sp = fontGlyph(f.font, &v, ' ');
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->width, 0);
    EXPECT_NEAR(sp->advance, f.font->slots[0x20].advance * 2, 1.0f);
    const GlyphSlot* a = fontGlyph(f.font, &v, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->height, f.font->slots[0x41].height * 1.5f);
    EXPECT_GT(f.font->alts[0].shelfX, 0) << "the cursor goes back to the atlas";
    // The same size again reuses the atlas.
    FontView again;
    fontViewAt(f.font, &again, 2.01f);
    EXPECT_EQ(again.alt, v.alt);
    EXPECT_EQ(f.font->altCount, 1);
    EXPECT_EQ(fontGlyph(f.font, &again, 'A'), a);
}

// Fonts made from the same file keep one copy of it between them; the last
// one freed frees it, and glyphs outside the base pack still rasterise from
// it while any font lives.
TEST(Font, SameFileKeptOnceAcrossFonts) {
    std::vector<uint8_t> data = bytesOf(DEJAVU), other = bytesOf(INTER), icons = bytesOf(AWESOME);
    Fixture f;
    UiFont* second = fontNew();
    UiFont* third = fontNew();
    ASSERT_TRUE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), icons.data(), 13, icons.size()));
    // A copy in another buffer with the same bytes counts as the same file.
    std::vector<uint8_t> same = data;
    ASSERT_TRUE(fontBuild(f.r, f.arena, second, same.data(), same.size(), icons.data(), 20, icons.size()));
    ASSERT_TRUE(fontBuild(f.r, f.arena, third, other.data(), other.size(), nullptr, 13, 0));
    EXPECT_EQ(f.font->text.data, second->text.data);
    EXPECT_EQ(f.font->icon.data, second->icon.data);
    EXPECT_NE(f.font->text.data, third->text.data);
    EXPECT_NE(f.font->text.data, data.data()) << "the font keeps its own copy, not the caller's bytes";
    FontView v;
    fontViewAt(second, &v, 1);
    const GlyphSlot* before = fontGlyph(second, &v, 0x03A6);  // Greek Phi: outside the base pack
    fontFree(f.font);
    f.font = fontNew();
    // The survivor still reads the kept bytes (a freed copy would fault here
    // under the address sanitizer).
    const GlyphSlot* after = fontGlyph(second, &v, 0x03A9);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_GT(after->width, 0);
    EXPECT_GT(fontCodepointAdvance(second, 0x03A9, 20), 0);
    fontFree(second);
    fontFree(third);
    // With every user gone the next build makes a fresh copy that works.
    ASSERT_TRUE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), nullptr, 13, 0));
    EXPECT_GT(fontCodepointAdvance(f.font, 'A', 13), 0);
}

TEST(Font, AlternateAtlasBudget) {
    std::vector<uint8_t> data = bytesOf(DEJAVU);
    Fixture f;
    ASSERT_TRUE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), nullptr, 13, 0));
    f.frame();
    FontView v;
    // em 300: 2048 x 1920 (15.7 MB); em 200: 2048 x 896 (7.3 MB).
    EXPECT_EQ(fontViewAt(f.font, &v, 300 / 13.0f), 1.0f);
    ASSERT_NE(v.alt, nullptr);
    EXPECT_EQ(v.width, 2048);
    EXPECT_EQ(v.height, 1920);
    EXPECT_EQ(fontViewAt(f.font, &v, 200 / 13.0f), 1.0f);
    ASSERT_NE(v.alt, nullptr);
    EXPECT_EQ(v.height, 896);
    StderrCapture cap;
    // em 250 (11 MB) does not fit while both others are in use this frame.
    float z = 250 / 13.0f;
    EXPECT_FLOAT_EQ(fontViewAt(f.font, &v, z), z);
    EXPECT_EQ(v.alt, nullptr);
    EXPECT_FLOAT_EQ(fontViewAt(f.font, &v, z), z);
    // Over the whole budget on its own: refused at once.
    EXPECT_FLOAT_EQ(fontViewAt(f.font, &v, 400 / 13.0f), 400 / 13.0f);
    std::string log = cap.take();
    size_t first = log.find("font: no room for an em 250.0 atlas");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("font: no room", first + 1), std::string::npos) << "logged once per font";
    // Next frame the least recently used one goes.
    f.frame();
    EXPECT_EQ(fontViewAt(f.font, &v, z), 1.0f);
    ASSERT_NE(v.alt, nullptr);
    EXPECT_EQ(v.em, 250);
    uint64_t live = 0;
    int count = 0;
    for (int i = 0; i < f.font->altCount; i++)
        if (f.font->alts[i].slots) live += f.font->alts[i].cost, count++;
    EXPECT_EQ(count, 2);
    EXPECT_LE(live, FONT_ALT_BUDGET);
    EXPECT_EQ(f.font->alts[0].em, 250) << "the freed entry is reused";
}

TEST(Font, BaseAtlasFillsUpAndThenMisses) {
    std::vector<uint8_t> data = bytesOf(DEJAVU);
    Fixture f;
    ASSERT_TRUE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), nullptr, 90, 0));
    int placed = 0, missing = 0, lastShelf = f.font->shelfY;
    bool grew = false;
    StderrCapture cap;
    std::vector<int> cps;
    for (int cp = 0x2500; cp < 0x25A0; cp++) cps.push_back(cp);
    for (int cp = 0x0391; cp < 0x03CF; cp++) cps.push_back(cp);
    for (int cp = 0xA1; cp < 0x100; cp++) cps.push_back(cp);
    for (int cp : cps) {
        const GlyphSlot* g = fontBaseGlyph(f.font, cp);
        if (g) {
            placed++;
            EXPECT_LE(g->uvBottom, 1.0f);
            EXPECT_LE(g->uvRight, 1.0f);
        } else {
            missing++;
        }
        if (f.font->shelfY > lastShelf) grew = true;
    }
    std::string log = cap.take();
    EXPECT_GT(placed, 20);
    EXPECT_TRUE(grew) << "glyphs wrap onto new shelves";
    EXPECT_GT(missing, 0) << "a full atlas misses";
    EXPECT_LE(f.font->shelfY, 1024);
    size_t n = 0;
    for (size_t at = log.find("no room to rasterize"); at != std::string::npos;
         at = log.find("no room to rasterize", at + 1))
        n++;
    EXPECT_EQ(n, 1u) << "one report per font";
}

// Damaged font files build to false or to a usable font; never a crash.
void exercise(const std::vector<uint8_t>& bytes, Fixture& f) {
    if (fontBuild(f.r, f.arena, f.font, bytes.data(), bytes.size(), bytes.data(), 14, bytes.size())) {
        textWidthStr(f.font, "Hyv\xC3\xA4\xC3\xA4 p\xC3\xA4iv\xC3\xA4\xC3\xA4 \xCE\xB1\xE2\x94\x82\xC3\xA9");
        FontView v;
        fontViewAt(f.font, &v, 1.5f);
        textWidth(f.font, &v, "Ab\xC3\xA9", nullptr, 1);
        fontBaseGlyph(f.font, 0xE001);
    }
}

TEST(Font, TruncatedAndCorruptedFilesAreRefusedOrSafe) {
    for (const char* path : {DEJAVU, INTER}) {
        std::vector<uint8_t> good = bytesOf(path);
        ASSERT_FALSE(good.empty());
        Fixture f;
        StderrCapture quiet;
        int refused = 0;
        // Cuts at many lengths, denser at the start where the tables are.
        std::vector<size_t> cuts;
        for (size_t n = 0; n < 4096 && n < good.size(); n += 37) cuts.push_back(n);
        for (size_t n = 4096; n < good.size(); n += good.size() / 97) cuts.push_back(n);
        for (size_t n : cuts) {
            std::vector<uint8_t> cut(good.begin(), good.begin() + (long)n);
            if (!fontBuild(f.r, f.arena, f.font, cut.data(), cut.size(), nullptr, 14, 0)) refused++;
            exercise(cut, f);
        }
        EXPECT_GT(refused, (int)cuts.size() / 2) << path;
        std::mt19937 rng(12345);
        for (int round = 0; round < 300; round++) {
            std::vector<uint8_t> bad = good;
            int flips = 1 + (int)(rng() % 16);
            for (int k = 0; k < flips; k++) {
                // Mostly the directory and the first tables, where offsets live.
                size_t span = (rng() & 1) ? std::min<size_t>(bad.size(), 2048) : bad.size();
                bad[rng() % span] = (uint8_t)rng();
            }
            exercise(bad, f);
        }
        quiet.take();
        // Still builds from good bytes afterwards.
        EXPECT_TRUE(fontBuild(f.r, f.arena, f.font, good.data(), good.size(), nullptr, 14, 0)) << path;
    }
}

TEST(Font, SelfReferencingCompoundGlyphIsRefused) {
    // A glyph that names itself as its own component must not recurse.
    std::vector<uint8_t> data = bytesOf(DEJAVU);
    ASSERT_FALSE(data.empty());
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, data.data(), 0));
    int g = stbtt_FindGlyphIndex(&info, 'A');
    auto rd16 = [&](size_t at) { return (uint32_t)data[at] << 8 | data[at + 1]; };
    auto rd32 = [&](size_t at) { return rd16(at) << 16 | rd16(at + 2); };
    size_t start = info.indexToLocFormat ? rd32((size_t)info.loca + 4 * (size_t)g)
                                         : 2 * rd16((size_t)info.loca + 2 * (size_t)g);
    size_t at = (size_t)info.glyf + start;
    // numberOfContours -1, then one component: flags 0 (byte args), glyph g.
    data[at] = 0xFF, data[at + 1] = 0xFF;
    data[at + 10] = 0, data[at + 11] = 0;
    data[at + 12] = (uint8_t)(g >> 8), data[at + 13] = (uint8_t)g;
    data[at + 14] = 0, data[at + 15] = 0;
    Fixture f;
    EXPECT_FALSE(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), nullptr, 14, 0));
}

TEST(Font, ContourStartingOffCurveAtTheLastPointIsRefused) {
    // The rasteriser looks one point past a contour that starts off the curve;
    // when that contour is the glyph's last point the look-ahead leaves the
    // outline, so such a glyph is refused. The same shapes on the curve build.
    const struct {
        const char* name;
        std::vector<uint8_t> endPts;
        std::vector<uint8_t> flags;  // x and y "same" bits set: no coordinate bytes
        bool builds;
    } cases[] = {
        {"one off-curve point", {0, 0}, {0x30}, false},
        {"one on-curve point", {0, 0}, {0x31}, true},
        {"last contour a lone off-curve point", {0, 0, 0, 1}, {0x31, 0x30}, false},
        {"last contour a lone on-curve point", {0, 0, 0, 1}, {0x31, 0x31}, true},
        {"off-curve start with a point after it", {0, 1}, {0x30, 0x31}, true},
    };
    const std::vector<uint8_t> original = bytesOf(DEJAVU);
    ASSERT_FALSE(original.empty());
    stbtt_fontinfo info;
    ASSERT_TRUE(stbtt_InitFont(&info, original.data(), 0));
    int g = stbtt_FindGlyphIndex(&info, 'x');  // no packed glyph uses it as a part
    auto rd16 = [&](size_t at) { return (uint32_t)original[at] << 8 | original[at + 1]; };
    auto rd32 = [&](size_t at) { return rd16(at) << 16 | rd16(at + 2); };
    size_t start = info.indexToLocFormat ? rd32((size_t)info.loca + 4 * (size_t)g)
                                         : 2 * rd16((size_t)info.loca + 2 * (size_t)g);
    for (const auto& c : cases) {
        std::vector<uint8_t> data = original;
        size_t at = (size_t)info.glyf + start;
        data[at] = 0, data[at + 1] = (uint8_t)(c.endPts.size() / 2);
        for (int i = 2; i < 10; i++) data[at + i] = 0;  // box 0,0,0,0 holds every point
        at += 10;
        for (uint8_t b : c.endPts) data[at++] = b;
        data[at++] = 0, data[at++] = 0;  // no instructions
        for (uint8_t b : c.flags) data[at++] = b;
        Fixture f;
        EXPECT_EQ(fontBuild(f.r, f.arena, f.font, data.data(), data.size(), nullptr, 14, 0), c.builds) << c.name;
    }
}

}  // namespace

namespace {

TEST(Font, TinyMadeFontWithCompoundGlyph) {
    TempDir dir;
    std::string path = dir.file("tiny.ttf");
    RunResult made = runProgram({"/usr/bin/python3", std::string(RUVVA_SUPPORT_DIR) + "/font_make_tiny.py", path});
    ASSERT_EQ(made.status, 0);
    Fixture f;
    ASSERT_TRUE(fontLoadFiles(f.r, f.arena, f.font, path.c_str(), "", 20));
    const GlyphSlot* a = fontBaseGlyph(f.font, 'A');
    const GlyphSlot* c = fontBaseGlyph(f.font, 'C');
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR(a->advance, 14, 0.01f);  // 700 units at 20 px per 1000
    EXPECT_NEAR(c->advance, 22, 0.01f);
    EXPECT_GT(c->width, a->width) << "the compound holds both parts";
    // The pack keeps unmapped ASCII as .notdef (500 units); outside the
    // pack an unmapped letter is a miss, half the ascent wide.
    EXPECT_NEAR(textWidthStr(f.font, "Z"), 10, 1e-4);
    EXPECT_NEAR(textWidthStr(f.font, "\xC3\xA9"), f.font->ascent * 0.5f, 1e-4);
    FontView v;
    fontViewAt(f.font, &v, 3);
    ASSERT_NE(v.alt, nullptr);
    const GlyphSlot* big = fontGlyph(f.font, &v, 'C');
    ASSERT_NE(big, nullptr);
    EXPECT_NEAR(big->advance, 66, 0.01f);
}

}  // namespace
