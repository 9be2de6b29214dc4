// The launcher's theme file, read by the real theme loader: it loads without
// a word in the log, holds every skin and colour the views name, names only
// fonts the build places, and keeps its text readable.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "test_util.h"
#include "ui/theme.h"
#include "ui/theme_io.h"

namespace {

const std::string kThemePath = std::string(RUVVA_SOURCE_DIR) + "/themes/velvet2/theme.toml";

struct OwnedTheme {
    Theme* t = themeNewDefault();
    ~OwnedTheme() {
        if (!t) return;
        themeFree(t);
        free(t);
    }
};

// Loads the file the way the launcher's window does, and the way the
// TLV_THEME override does (with the built-in skins merged in).
void loadBothWays(OwnedTheme* launcher, OwnedTheme* overridden, std::string* log) {
    StderrCapture err;
    ASSERT_NE(launcher->t, nullptr);
    ASSERT_NE(overridden->t, nullptr);
    EXPECT_EQ(themeLoadFile(launcher->t, kThemePath.c_str()), 0);
    EXPECT_EQ(themeValidateRegions(overridden->t, kThemePath.c_str()), 0);
    *log = err.take();
}

TEST(ThemeVelvet2, LoadsWithoutAWord) {
    OwnedTheme a, b;
    std::string log;
    loadBothWays(&a, &b, &log);
    EXPECT_EQ(log, "");
    EXPECT_STREQ(a.t->name, "Velvet 2");
    EXPECT_EQ(a.t->instanceCount, 0);
}

// A key the reader does not know is skipped without a word, or kept as a
// custom value nobody reads: every key of the file must land somewhere.
TEST(ThemeVelvet2, EveryKeyIsOneTheReaderUses) {
    std::istringstream in(readFile(kThemePath));
    ASSERT_FALSE(in.str().empty());
    const std::set<std::string> fontKeys = {"default", "icons", "bold", "italic", "bold_italic", "mono", "size"};
    std::string line, section;
    bool inSkin = false;
    int keys = 0;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        if (line[start] == '[') {
            size_t open = line.find_first_not_of('[', start), close = line.find(']', open);
            ASSERT_NE(close, std::string::npos) << line;
            section = line.substr(open, close - open);
            inSkin = section.rfind("skin.", 0) == 0;
            continue;
        }
        size_t eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        std::string key = line.substr(start, line.find_last_not_of(" \t", eq - 1) + 1 - start);
        keys++;
        // Skin tables are checked by the reader itself: it refuses the file.
        if (inSkin || section == "palette") continue;
        if (section.empty()) {
            EXPECT_EQ(key, "name");
        } else if (section == "fonts") {
            EXPECT_TRUE(fontKeys.count(key)) << key;
        } else if (section == "globals") {
            EXPECT_GE(themeGlobalIndex(key.c_str()), 0) << key;
        } else {
            EXPECT_GE(themePaletteIndex((section + "." + key).c_str()), 0) << section << "." << key;
        }
    }
    EXPECT_GT(keys, 100);
    OwnedTheme t;
    ASSERT_EQ(themeLoadFile(t.t, kThemePath.c_str()), 0);
    EXPECT_EQ(themeCustomCount(t.t), 0);
    EXPECT_EQ(t.t->globals.rounding, 6);
    EXPECT_EQ(t.t->globals.padding[0], 10);
    EXPECT_EQ(t.t->fontSize, 14);
}

// Each skin the views draw, with the state bits they draw it with: every
// state must show at least one layer, or the control vanishes in it.
TEST(ThemeVelvet2, ViewSkinsDrawInEveryStateTheViewsUse) {
    const struct {
        const char* name;
        uint8_t states;
    } kSkins[] = {
        {"rv_backdrop", SKIN_STATE_NORMAL},
        {"rv_topbar", SKIN_STATE_NORMAL},
        {"rv_nav", SKIN_STATE_HOVER | SKIN_STATE_ACTIVE | SKIN_STATE_SELECTED},
        {"rv_row", SKIN_STATE_HOVER | SKIN_STATE_ACTIVE | SKIN_STATE_SELECTED},
        {"rv_button", SKIN_STATE_NORMAL | SKIN_STATE_HOVER | SKIN_STATE_ACTIVE | SKIN_STATE_DISABLED},
        {"rv_play", SKIN_STATE_NORMAL | SKIN_STATE_HOVER | SKIN_STATE_ACTIVE | SKIN_STATE_DISABLED},
        {"rv_toast", SKIN_STATE_NORMAL},
        {"rv_glass", SKIN_STATE_NORMAL},
        {"rv_hero", SKIN_STATE_NORMAL},
        {"rv_avatar", SKIN_STATE_NORMAL},
        {"rv_avatar_hidden", SKIN_STATE_NORMAL},
        {"rv_avatar_away", SKIN_STATE_NORMAL},
        {"rv_avatar_busy", SKIN_STATE_NORMAL},
        {"rv_avatar_dot", SKIN_STATE_NORMAL},
        {"rv_avatar_dot_hidden", SKIN_STATE_NORMAL},
        {"rv_avatar_dot_away", SKIN_STATE_NORMAL},
        {"rv_avatar_dot_busy", SKIN_STATE_NORMAL},
    };
    OwnedTheme t;
    ASSERT_EQ(themeLoadFile(t.t, kThemePath.c_str()), 0);
    for (const auto& s : kSkins) {
        const ThemeSkin* skin = themeSkinFind(t.t, s.name);
        ASSERT_NE(skin, nullptr) << s.name;
        EXPECT_FALSE(skin->isRegion) << s.name;
        ASSERT_GT(skin->rootCount, 0) << s.name;
        for (int bit = 0; bit < SKIN_STATE_COUNT; bit++) {
            uint8_t state = (uint8_t)(1u << bit);
            if (!(s.states & state)) continue;
            bool shown = false;
            for (int i = skin->firstRoot; i >= 0; i = t.t->layers[i].nextSibling) {
                const SkinLayer& l = t.t->layers[i];
                if (l.visible && (l.fill.set || l.stroke.set) && (!l.states || (l.states & state))) shown = true;
            }
            EXPECT_TRUE(shown) << s.name << " in state " << skinStateName(bit);
        }
    }
}

// The build copies fonts only to the places cmake/fonts.cmake names.
TEST(ThemeVelvet2, FontsAreOnesTheBuildPlaces) {
    std::string table = readFile(std::string(RUVVA_SOURCE_DIR) + "/cmake/fonts.cmake");
    std::set<std::string> placed;
    for (size_t at = table.find("themes/"); at != std::string::npos; at = table.find("themes/", at + 1)) {
        size_t end = table.find_first_of("\"|) \n", at);
        placed.insert(table.substr(at, end - at));
    }
    ASSERT_TRUE(placed.count("themes/default/fonts/Inter-Regular.ttf"));
    OwnedTheme t;
    ASSERT_EQ(themeLoadFile(t.t, kThemePath.c_str()), 0);
    EXPECT_STRNE(t.t->fontDefault, "");
    EXPECT_STRNE(t.t->fontIcons, "");
    for (const char* font : {t.t->fontDefault, t.t->fontIcons, t.t->fontBold, t.t->fontItalic, t.t->fontBoldItalic,
                             t.t->fontMono}) {
        if (font[0]) {
            EXPECT_TRUE(placed.count(font)) << font;
        }
    }
}

double channel(float c) { return c <= 0.04045f ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(const ColorRgba& c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b); }
double contrast(const ColorRgba& a, const ColorRgba& b) {
    double la = luminance(a), lb = luminance(b);
    return (std::fmax(la, lb) + 0.05) / (std::fmin(la, lb) + 0.05);
}

TEST(ThemeVelvet2, LauncherColoursExistAndTextStaysReadable) {
    OwnedTheme t;
    ASSERT_EQ(themeLoadFile(t.t, kThemePath.c_str()), 0);
    ColorRgba c[5];
    const char* names[5] = {"accent", "highlight", "text", "text_dim", "surface"};
    for (int i = 0; i < 5; i++) {
        int v = themePaletteVarFind(t.t, names[i]);
        ASSERT_GE(v, 0) << names[i];
        c[i] = *themePaletteVarColor(t.t, v);
        EXPECT_EQ(c[i].a, 1.0f) << names[i];
    }
    // The pairs the views draw: text and hints on the surface, labels and
    // badge counts in the surface colour on accent faces.
    const struct {
        int fore, back;
    } kPairs[] = {{2, 4}, {3, 4}, {4, 0}, {4, 1}};
    for (const auto& p : kPairs)
        EXPECT_GE(contrast(c[p.fore], c[p.back]), 4.5) << names[p.fore] << " on " << names[p.back];
    // The framework's own text follows the same two colours.
    EXPECT_EQ(t.t->palette[THEME_PAL_LABEL_TEXT].ref, themePaletteVarFind(t.t, "text"));
    EXPECT_EQ(t.t->palette[THEME_PAL_LABEL_CAPTION].ref, themePaletteVarFind(t.t, "text_dim"));
    EXPECT_EQ(t.t->palette[THEME_PAL_WINDOW_CLEAR].ref, themePaletteVarFind(t.t, "surface"));
}

}  // namespace
