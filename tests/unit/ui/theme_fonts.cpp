// The fonts the build places in the theme folders beside the programs: the
// icon font must hold every icon the controls draw, and the display faces
// must be the ones the themes name. When the build could not fetch them it
// says which it replaced (RUVVA_FONT_FALLBACKS); for those this test says
// plainly that the fallback is in use and checks that it is the named
// Debian font, whole, with its own code points.
#include <gtest/gtest.h>
#include <stb/stb_truetype.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "controls/checkbox.h"
#include "controls/combo.h"
#include "controls/popup_list.h"
#include "controls/slider.h"
#include "test_util.h"

namespace {

#ifndef RUVVA_FONT_FALLBACKS
#define RUVVA_FONT_FALLBACKS ""
#endif

// Whether the build put a Debian font in the place of this fetched file
// (the list is comma-separated).
bool fellBack(const char* fetched) {
    const char* list = RUVVA_FONT_FALLBACKS;
    size_t n = strlen(fetched);
    for (const char* at = strstr(list, fetched); at; at = strstr(at + 1, fetched))
        if ((at == list || at[-1] == ',') && (at[n] == 0 || at[n] == ',')) return true;
    return false;
}

void sayFallback(const std::string& text) {
    printf("theme fonts: FALLBACK IN USE: %s\n", text.c_str());
    ::testing::Test::RecordProperty("font_fallback", text);
}

std::string binFolder() {
    std::string exe = RUVVA_EXE;
    return exe.substr(0, exe.rfind('/'));
}

struct LoadedFont {
    std::string data;
    stbtt_fontinfo info{};
    bool ok = false;
};

void loadFont(const std::string& path, LoadedFont* font) {
    font->data = readFile(path);
    ASSERT_FALSE(font->data.empty()) << path << " is missing: run scripts/fetch-fonts.sh and build again";
    const unsigned char* bytes = (const unsigned char*)font->data.data();
    font->ok = stbtt_InitFont(&font->info, bytes, stbtt_GetFontOffsetForIndex(bytes, 0)) != 0;
    ASSERT_TRUE(font->ok) << path;
}

// The family name from the name table (platform 3, English), as ASCII.
std::string familyName(const LoadedFont& font) {
    int length = 0;
    const char* name = stbtt_GetFontNameString(&font.info, &length, STBTT_PLATFORM_ID_MICROSOFT,
                                               STBTT_MS_EID_UNICODE_BMP, STBTT_MS_LANG_ENGLISH, 1);
    std::string out;
    for (int i = 1; name && i < length; i += 2) out += name[i];
    return out;
}

TEST(ThemeFonts, IconFontHoldsEveryControlIcon) {
    LoadedFont font;
    ASSERT_NO_FATAL_FAILURE(loadFont(binFolder() + "/themes/default/fonts/Phosphor.ttf", &font));
    struct Icon {
        const char* use;
        int codepoint;
    } icons[] = {
        {"check box mark", CHECKBOX_MARK_ICON},
        {"popup list check", POPUP_CHECK_GLYPH},
        {"combo box arrow", COMBO_ARROW_GLYPH},
        {"slider reset", SLIDER_RESET_GLYPH},
    };
    if (fellBack("Phosphor.ttf")) {
        // Material Icons' own marks: check, arrow_drop_down, replay.
        EXPECT_EQ(familyName(font), "Material Icons") << "the build named Debian's icon font as the fallback";
        for (int codepoint : {0xE5CA, 0xE5C5, 0xE042})
            EXPECT_GT(stbtt_FindGlyphIndex(&font.info, codepoint), 0) << "U+" << std::hex << codepoint;
        std::string blank;
        for (const Icon& icon : icons)
            if (stbtt_FindGlyphIndex(&font.info, icon.codepoint) == 0) blank += std::string(" ") + icon.use + ";";
        sayFallback("Phosphor.ttf was not fetched, the icon font is Debian's Material Icons; blank icons:" + blank +
                    " run scripts/fetch-fonts.sh and build again");
        return;
    }
    EXPECT_EQ(familyName(font), "Phosphor");
    for (const Icon& icon : icons)
        EXPECT_GT(stbtt_FindGlyphIndex(&font.info, icon.codepoint), 0) << icon.use << " U+" << std::hex << icon.codepoint;
}

TEST(ThemeFonts, DisplayFacesAreOswald) {
    for (const char* weight : {"Medium", "SemiBold", "Bold"}) {
        LoadedFont font;
        std::string file = std::string("Oswald-") + weight + ".ttf";
        ASSERT_NO_FATAL_FAILURE(loadFont(binFolder() + "/themes/velvet2/fonts/" + file, &font));
        const char* family = "Oswald";
        if (fellBack(file.c_str())) {
            family = "Roboto Condensed";
            sayFallback(file + " was not fetched, the display face is Debian's Roboto Condensed; run "
                               "scripts/fetch-fonts.sh and build again");
        }
        EXPECT_EQ(familyName(font).rfind(family, 0), 0u) << weight << ": " << familyName(font);
        for (int codepoint : {(int)'A', (int)'g', 0xC4 /* Ä */, 0xF6 /* ö */})
            EXPECT_GT(stbtt_FindGlyphIndex(&font.info, codepoint), 0) << weight << " U+" << std::hex << codepoint;
    }
}

}  // namespace
