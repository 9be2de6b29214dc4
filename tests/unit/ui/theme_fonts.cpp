// The fonts the build places in the theme folders beside the programs: the
// icon font must hold every icon the controls draw, and the display faces
// must be the ones the themes name (not the stand-ins used when the fetch
// failed).
#include <gtest/gtest.h>
#include <stb/stb_truetype.h>

#include <string>

#include "controls/checkbox.h"
#include "controls/combo.h"
#include "controls/popup_list.h"
#include "controls/slider.h"
#include "test_util.h"

namespace {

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
    EXPECT_EQ(familyName(font), "Phosphor");
    struct Icon {
        const char* use;
        int codepoint;
    } icons[] = {
        {"check box mark", CHECKBOX_MARK_ICON},
        {"popup list check", POPUP_CHECK_GLYPH},
        {"combo box arrow", COMBO_ARROW_GLYPH},
        {"slider reset", SLIDER_RESET_GLYPH},
    };
    for (const Icon& icon : icons)
        EXPECT_GT(stbtt_FindGlyphIndex(&font.info, icon.codepoint), 0) << icon.use << " U+" << std::hex << icon.codepoint;
}

TEST(ThemeFonts, DisplayFacesAreOswald) {
    for (const char* weight : {"Medium", "SemiBold", "Bold"}) {
        LoadedFont font;
        ASSERT_NO_FATAL_FAILURE(loadFont(binFolder() + "/themes/velvet2/fonts/Oswald-" + weight + ".ttf", &font));
        EXPECT_EQ(familyName(font).rfind("Oswald", 0), 0u) << weight << ": " << familyName(font);
        EXPECT_GT(stbtt_FindGlyphIndex(&font.info, 'A'), 0) << weight;
    }
}

}  // namespace
