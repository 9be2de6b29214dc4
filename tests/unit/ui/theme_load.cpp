// Theme loading with the built-in skins, the writer and export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "test_util.h"
#include "ui/skin.h"
#include "ui/theme.h"
#include "ui/theme_io.h"

namespace {

// Loads whole themes, changes them, writes them out and checks the result, mostly against files in
// the fixture folder or a temporary one. Each test works on zeroed themes held by OwnedTheme,
// which releases what the theme owns before the struct itself. Loading through
// themeValidateRegions also merges in the built-in skins, while themeParseFile reads only what the
// file says, so the tests choose between them by skin count. Saved themes are read back and
// compared field by field with themeEqual and themeCompare. The allocation failure counter belongs
// to no theme, so a test that sets it must put it back to 0 before going on.
struct OwnedTheme {
    Theme* t = (Theme*)calloc(1, sizeof(Theme));
    ~OwnedTheme() {
        themeFree(t);
        free(t);
    }
};

std::string fixturePath(const char* name) { return std::string(RUVVA_FIXTURE_DIR) + "/theme/" + name; }

// The position matters: BuiltinSkinsInOrder compares this table with the skin registry index by
// index. A new built-in skin needs its name here at the same place, and the counts of 26 in the
// tests have to grow with it.
const char* const kBuiltinOrder[] = {"knob",          "button",          "progress",        "checkbox",
                                     "radiobox",      "slider_track",    "slider_thumb",    "panel",
                                     "panel_header",  "tab",             "textbox",         "combobox",
                                     "scrollbar_track", "scrollbar_thumb", "toolbar",       "toolbar_item",
                                     "app_bar",       "page_bar",        "page_bar_item",   "dialog_dim",
                                     "dialog",        "listbox",         "listbox_frame",   "listbox_row",
                                     "progress_ring", "fab"};

TEST(ThemeLoad, BuiltinSkinsInOrder) {
    OwnedTheme d;
    StderrCapture err;
    themeLoadBuiltinSkins(d.t);
    std::string log = err.take();
    EXPECT_EQ(log.find("builtin skins refused"), std::string::npos) << log;
    // This has to stop the test, because the loop below reads 26 registry entries and would
    // compare names that were never filled in.
    ASSERT_EQ(d.t->skinCount, 26);
    for (int i = 0; i < 26; i++) EXPECT_STREQ(d.t->skins[i].name, kBuiltinOrder[i]);
    EXPECT_STREQ(d.t->name, "Default");
    EXPECT_EQ(d.t->paletteVarCount, 0);
    EXPECT_TRUE(themeSkinFind(d.t, "knob")->hasText);
    EXPECT_FALSE(themeSkinFind(d.t, "button")->hasText);
    EXPECT_EQ(themeSkinFind(d.t, "button")->rootCount, 5);
    // Every colour of the built-in skins follows the palette, but the shadow.
    int literal = 0;
    for (int i = 0; i < d.t->layerCount; i++) {
        const SkinLayer& l = d.t->layers[i];
        if (l.fill.colorSet) {
            EXPECT_EQ(l.fill.kind, SKIN_PAINT_SOLID);
            // References to palette entries are numbered from COLOR_REF_ENTRY_BASE downwards, so
            // one comparison covers every entry and every brightness factor. A literal colour here
            // would not change when the palette does.
            EXPECT_LE(l.fill.color.ref, COLOR_REF_ENTRY_BASE);
        }
        if (l.stroke.colorSet) {
            EXPECT_LE(l.stroke.color.ref, COLOR_REF_ENTRY_BASE);
        }
        if (l.effectColorSet && l.effectColor.ref == COLOR_REF_LITERAL) literal++;
    }
    // The count is exact on purpose: a second literal effect colour fails the test, and so does a
    // shadow that starts to follow the palette.
    EXPECT_EQ(literal, 1);
}

TEST(ThemeLoad, EmptyFileGivesDefaultsAndAllBuiltins) {
    OwnedTheme t;
    ASSERT_EQ(themeValidateRegions(t.t, fixturePath("empty.toml").c_str()), 0);
    // All 26 skins come from the merge, since the file names none. The merge takes over skins
    // only: the theme's name stays empty below instead of becoming "Default".
    EXPECT_EQ(t.t->skinCount, 26);
    EXPECT_EQ(t.t->paletteVarCount, 0);
    EXPECT_EQ(t.t->globals.rounding, 4);
    EXPECT_EQ(t.t->globals.flow_column_width, 66);
    EXPECT_EQ(t.t->palette[0].ref, COLOR_REF_LITERAL);
    EXPECT_EQ(t.t->palette[0].r, 0.24f);
    EXPECT_STREQ(t.t->name, "");
    // The folder is kept without the file name and without a slash at the end.
    EXPECT_EQ(std::string(t.t->dir), std::string(RUVVA_FIXTURE_DIR) + "/theme");
    for (const char* name : kBuiltinOrder) EXPECT_NE(themeSkinFind(t.t, name), nullptr) << name;
}

// A skin in the file replaces the built-in of the same name as a whole, not layer by layer. The
// built-in button has 5 root layers and the file gives one circle, so one layer is left and the
// total stays at 26 skins.
TEST(ThemeLoad, OwnSkinKeptOthersMerged) {
    TempDir dir;
    writeFile(dir.file("theme.toml"), "[[skin.button]]\ntype = \"circle\"\ncolor = \"#FF0000\"\n");
    OwnedTheme t;
    ASSERT_EQ(themeValidateRegions(t.t, dir.file("theme.toml").c_str()), 0);
    EXPECT_EQ(t.t->skinCount, 26);
    ThemeSkin* b = themeSkinFind(t.t, "button");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->rootCount, 1);
    EXPECT_EQ(b->layerCount, 1);
    EXPECT_EQ(t.t->layers[b->firstRoot].type, SKIN_LAYER_CIRCLE);
    // The merged knob keeps its own nesting.
    ThemeSkin* k = themeSkinFind(t.t, "knob");
    const Theme* builtin = themeBuiltin();
    EXPECT_EQ(k->layerCount, themeSkinFind(builtin, "knob")->layerCount);
    // The two trees lie at different places in two layer pools, so their indexes cannot be
    // compared directly; the walk compares the layers and their nesting from each first root.
    EXPECT_TRUE(skinLayerTreeEqual(t.t, k->firstRoot, builtin, themeSkinFind(builtin, "knob")->firstRoot, 0));
}

// A palette variable is bound to the entries whose part after the dot has the same name: "bg"
// reaches window.bg, checkbox.bg and the others listed, but not button.bg, which the file colours
// itself.
TEST(ThemeLoad, VariablesBindUnsetEntriesByName) {
    OwnedTheme t;
    ASSERT_EQ(themeValidateRegions(t.t, fixturePath("vars_only.toml").c_str()), 0);
    int var = themePaletteVarFind(t.t, "bg");
    // The variable's index is also the value stored in a bound entry's ref, so the checks for 0 in
    // the loop rely on this one.
    ASSERT_EQ(var, 0);
    for (const char* name : {"window.bg", "checkbox.bg", "tooltip.bg", "override.bg"}) {
        const PaletteEntry& e = t.t->palette[themePaletteIndex(name)];
        EXPECT_EQ(e.ref, 0) << name;
        // The entry holds the resolved colour next to the reference: 0x33 / 255 is 0.2.
        EXPECT_NEAR(e.r, 0x33 / 255.0f, 1e-6) << name;
    }
    const PaletteEntry& own = t.t->palette[themePaletteIndex("button.bg")];
    EXPECT_EQ(own.ref, COLOR_REF_LITERAL);
    EXPECT_EQ(own.r, 1.0f);
    EXPECT_EQ(t.t->palette[themePaletteIndex("label.text")].ref, 1);
    EXPECT_EQ(t.t->palette[themePaletteIndex("button.border")].ref, COLOR_REF_LITERAL);
    // Unset entries are not marked, so a save leaves them to the variables.
    EXPECT_FALSE(themePaletteIsSet(t.t, themePaletteIndex("window.bg")));
}

// Lacking the centre part is no reason to refuse the file. The load returns 0, says so on stderr
// and only takes the region flag from the skin.
TEST(ThemeLoad, RegionSkinNeedsCenterPart) {
    OwnedTheme a, b;
    StderrCapture err;
    ASSERT_EQ(themeValidateRegions(a.t, fixturePath("region_missing.toml").c_str()), 0);
    std::string log = err.take();
    EXPECT_NE(log.find("region skin 'frame' kept on compiled path: no 'frame_center' part"), std::string::npos) << log;
    EXPECT_FALSE(themeSkinFind(a.t, "frame")->isRegion);
    ASSERT_EQ(themeValidateRegions(b.t, fixturePath("full.toml").c_str()), 0);
    EXPECT_TRUE(themeSkinFind(b.t, "frame")->isRegion);
}

// A refusal halfway through leaves a theme that can still be used: the skins, layers and instances
// are gone, but globals already read stay, such as the rounding of 9, and no palette entry is left
// unset.
TEST(ThemeLoad, RefusedFileClearsSkinsAndKeepsValues) {
    OwnedTheme t;
    StderrCapture err;
    std::string path = fixturePath("bad_key.toml");
    EXPECT_EQ(themeValidateRegions(t.t, path.c_str()), -1);
    std::string log = err.take();
    EXPECT_NE(log.find("loadTheme refused " + path + ": skin 'button': unknown key 'colour'"), std::string::npos)
        << log;
    EXPECT_EQ(t.t->skinCount, 0);
    EXPECT_EQ(t.t->layerCount, 0);
    EXPECT_EQ(t.t->instanceCount, 0);
    EXPECT_EQ(t.t->globals.rounding, 9);
    for (int i = 0; i < THEME_PALETTE_COUNT; i++) EXPECT_NE(t.t->palette[i].ref, COLOR_REF_UNSET);
    // A missing file changes nothing and says nothing here.
    OwnedTheme m;
    // The built-in skins go in first so that there is something to lose; a load that cleared the
    // theme before opening the file would show up as a count of 0.
    themeLoadBuiltinSkins(m.t);
    EXPECT_EQ(themeValidateRegions(m.t, "/nonexistent/theme.toml"), -1);
    EXPECT_EQ(m.t->skinCount, 26);
    EXPECT_STREQ(m.t->name, "Default");
}

TEST(ThemeLoad, ForeignChildrenRefused) {
    OwnedTheme t;
    StderrCapture err;
    // Parsing alone is enough here, since the nesting is refused while the tables are read, before
    // any merging.
    EXPECT_EQ(themeParseFile(t.t, fixturePath("foreign_children.toml").c_str()), -1);
    EXPECT_NE(err.take().find("no open parent for 'skin.alpha.children'"), std::string::npos);
}

// A colour such as "@knob.arc_fill*1.3" is stored as the entry plus a percentage, here 130, while
// 0 means no factor. The factor scales red, green and blue but not alpha: 0x80 / 255 is about
// 0.502 and becomes about 0.653, while alpha stays at 0xCC / 255, which is 0.8.
TEST(ThemeLoad, KnobArcFollowsPalette) {
    TempDir dir;
    writeFile(dir.file("t.toml"), "[knob]\narc_fill = \"#808080CC\"\n");
    OwnedTheme t;
    ASSERT_EQ(themeValidateRegions(t.t, dir.file("t.toml").c_str()), 0);
    int entry = themePaletteIndex("knob.arc_fill");
    // The layers are found by their reference, not by position, so the built-in knob may gain or
    // move layers. With several matches the last one is used.
    int plain = -1, bright = -1;
    for (int i = 0; i < t.t->layerCount; i++) {
        const ColorSlot& c = t.t->layers[i].fill.color;
        if (c.ref == colorRefEntry(entry, 0)) plain = i;
        if (c.ref == colorRefEntry(entry, 130)) bright = i;
    }
    ASSERT_GE(plain, 0);
    ASSERT_GE(bright, 0);
    float g = 0x80 / 255.0f;
    EXPECT_FLOAT_EQ(t.t->layers[plain].fill.color.r, g);
    EXPECT_FLOAT_EQ(t.t->layers[bright].fill.color.r, g * 1.3f);
    EXPECT_FLOAT_EQ(t.t->layers[bright].fill.color.a, 0xCC / 255.0f);
    // Changing the entry must reach layers that are already loaded, with no separate resolve call:
    // 0.5 * 1.3 gives the 0.65 checked below.
    themePaletteSetColor(t.t, entry, {0.5f, 0.5f, 0.5f, 0.8f});
    EXPECT_FLOAT_EQ(t.t->layers[plain].fill.color.g, 0.5f);
    EXPECT_FLOAT_EQ(t.t->layers[bright].fill.color.g, 0.65f);
    EXPECT_FLOAT_EQ(t.t->layers[bright].fill.color.a, 0.8f);
}

// ---- writer ----

TEST(ThemeWrite, SaveLoadEqualForEveryFixture) {
    TempDir dir;
    for (const char* name : {"full.toml", "minimal.toml", "vars_only.toml", "empty.toml", "region_missing.toml"}) {
        OwnedTheme a, b;
        ASSERT_EQ(themeParseFile(a.t, fixturePath(name).c_str()), 0) << name;
        std::string out = dir.file(std::string("saved_") + name);
        ASSERT_EQ(themeSave(a.t, out.c_str()), 0) << name;
        // Saving writes to the path with ".tmp" added and renames it afterwards, so a leftover
        // here means the last step did not finish.
        EXPECT_FALSE(pathExists(out + ".tmp"));
        ASSERT_EQ(themeParseFile(b.t, out.c_str()), 0) << name << "\n" << readFile(out);
        // The copy was read from the temporary folder, so its folder differs by nature. It is
        // overwritten to leave only the contents to compare.
        memcpy(b.t->dir, a.t->dir, sizeof b.t->dir);
        EXPECT_TRUE(themeEqual(a.t, b.t)) << name << "\n" << readFile(out);
        // Without a callback themeCompare only counts the differences.
        int diffs = themeCompare(a.t, b.t, nullptr, nullptr);
        EXPECT_EQ(diffs, 0) << name;
        // With the built-ins merged the round trip holds too (a region skin
        // that validation demoted loses its region table on save).
        if (strcmp(name, "region_missing.toml") == 0) continue;
        OwnedTheme c, e;
        ASSERT_EQ(themeValidateRegions(c.t, fixturePath(name).c_str()), 0);
        // This replaces the file saved above, so the save is also tried over an existing file.
        ASSERT_EQ(themeSave(c.t, out.c_str()), 0);
        ASSERT_EQ(themeValidateRegions(e.t, out.c_str()), 0);
        memcpy(e.t->dir, c.t->dir, sizeof e.t->dir);
        EXPECT_TRUE(themeEqual(c.t, e.t)) << name;
        // The count is not needed here: each difference reported through the callback becomes a
        // test failure with its own text.
        themeCompare(c.t, e.t, [](void*, const char* m) { ADD_FAILURE() << m; }, nullptr);
    }
}

TEST(ThemeWrite, FormsOfValues) {
    OwnedTheme t;
    // A zeroed struct is not yet a default theme, so the reset has to come before anything is
    // added.
    themeReset(t.t);
    int fill = themePaletteVarAdd(t.t, "fill", {1, 0, 0, 1});
    themePaletteBindVar(t.t, themePaletteIndex("button.bg"), fill);
    // Alpha is written only when the colour is not opaque: 0.5 * 255 is 127.5, rounded to 128,
    // which gives the "80" at the end of "#FFFFFF80", while the opaque red stays "#FF0000".
    themePaletteSetColor(t.t, themePaletteIndex("button.text"), {1, 1, 1, 0.5f});
    snprintf(t.t->name, sizeof t.t->name, "%s", "Tab\tand \"quote\" \x01");
    ThemeTextOut out;
    ASSERT_EQ(themeSerialize(t.t, &out), 0);
    std::string text(out.data, out.length);
    // The caller owns the buffer that themeSerialize fills, so the text is copied into a string
    // before it is freed.
    free(out.data);
    EXPECT_NE(text.find("name = \"Tab\\tand \\\"quote\\\" \\u0001\"\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[palette]\nfill = \"#FF0000\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n[button]\nbg = \"$fill\"\ntext = \"#FFFFFF80\"\n"), std::string::npos) << text;
    // Entries bound to a removed variable keep its last colour as a literal. Without that the next
    // save would write "$fill" with no such variable in the palette.
    themePaletteVarRemove(t.t, fill);
    ASSERT_EQ(themeSerialize(t.t, &out), 0);
    text.assign(out.data, out.length);
    free(out.data);
    EXPECT_NE(text.find("bg = \"#FF0000\""), std::string::npos) << text;
}

// The text is the shortest that reads back as the same float. 0.1f is not exactly 0.1, yet "0.1"
// is enough to find it again, while 16777216 needs all eight digits. Very large and very small
// values switch to an exponent of at least two digits.
TEST(ThemeWrite, ShortestFloats) {
    struct {
        float v;
        const char* text;
    } cases[] = {{0.1f, "0.1"},           {1e-7f, "1e-07"}, {16777216.0f, "16777216"}, {3e9f, "3e+09"},
                 {1, "1"},                {0.85f, "0.85"},  {1.3f, "1.3"},             {-2, "-2"},
                 {0.66f, "0.66"}};
    for (const auto& c : cases) {
        char buf[36];
        // The longest text has to fit in the buffer with its terminator, as the size passed in is
        // the full 36 bytes.
        floatFormatShortest(c.v, buf, sizeof buf);
        EXPECT_STREQ(buf, c.text);
    }
}

// Covers values that a writer could easily drop as defaults: an x of 0 that was set by hand, and a
// factor of exactly 1, which is kept apart from a reference without a factor.
TEST(ThemeWrite, LayerDetails) {
    TempDir dir;
    writeFile(dir.file("in.toml"),
              "[[skin.a]]\ntype = \"circle\"\nx = 0\ncolor = \"@knob.arc_fill*1.3\"\nname = \"q\\\"n\"\n"
              "[[skin.a]]\ntype = \"circle\"\ncolor = \"@knob.arc_fill*1\"\n"
              "[[skin.empty]]\ntype = \"circle\"\n");
    OwnedTheme t, back;
    ASSERT_EQ(themeParseFile(t.t, dir.file("in.toml").c_str()), 0);
    ThemeSkin* empty = themeSkinFind(t.t, "empty");
    // Removing the only root leaves the skin with no layers, though its name is still in the
    // registry of this theme.
    ASSERT_EQ(skinLayerRemove(t.t, empty->firstRoot), 0);
    ThemeTextOut out;
    ASSERT_EQ(themeSerialize(t.t, &out), 0);
    std::string text(out.data, out.length);
    free(out.data);
    EXPECT_NE(text.find("type = \"circle\"\nx = 0\nname = \"q\\\"n\"\npaint = \"solid\"\n"
                        "color = \"@knob.arc_fill*1.3\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("color = \"@knob.arc_fill*1\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("name = \"q\\\"n\"\n"), std::string::npos) << text;
    // A skin without layers has no table to stand for it, so nothing about it reaches the file.
    EXPECT_EQ(text.find("skin.empty"), std::string::npos) << text;
    ASSERT_EQ(themeSave(t.t, dir.file("out.toml").c_str()), 0);
    ASSERT_EQ(themeParseFile(back.t, dir.file("out.toml").c_str()), 0);
    EXPECT_STREQ(back.t->layers[back.t->skins[0].firstRoot].name, "q\"n");
    // The removed skin's entry stays registered but empty: it is not written.
    EXPECT_EQ(themeSkinFind(back.t, "empty"), nullptr);
}

TEST(ThemeWrite, Failures) {
    TempDir dir;
    OwnedTheme t;
    themeLoadBuiltinSkins(t.t);
    StderrCapture err;
    EXPECT_EQ(themeSave(t.t, ""), -1);
    EXPECT_EQ(themeSave(nullptr, "x"), -1);
    std::string longPath = dir.path + "/";
    // The padding depends on the temporary folder's length, so that the whole path always comes to
    // 4196 bytes.
    longPath += std::string(4196 - longPath.size(), 'a');
    ASSERT_EQ(longPath.size(), 4196u);
    EXPECT_EQ(themeSave(t.t, longPath.c_str()), -1);
    EXPECT_EQ(themeSave(t.t, (dir.path + "/missing/theme.toml").c_str()), -1);
    // The old file stays when the rename cannot happen.
    mkdir(dir.file("taken").c_str(), 0755);
    // The file inside keeps the folder from being empty, so a plain file cannot be renamed over
    // it. Writing "taken.tmp" works and only the last step fails.
    writeFile(dir.file("taken/x"), "x");
    EXPECT_EQ(themeSave(t.t, dir.file("taken").c_str()), -1);
    // A failed rename must also remove the temporary file.
    EXPECT_FALSE(pathExists(dir.file("taken.tmp")));
    std::string log = err.take();
    EXPECT_NE(log.find("themeSave refused: missing theme or path"), std::string::npos);
    EXPECT_NE(log.find("themeSave failed to open"), std::string::npos);
    EXPECT_NE(log.find("themeSave failed renaming"), std::string::npos);
    // The text buffer failing: nothing reaches the disk.
    themeSetAllocFailAt(1);
    EXPECT_EQ(themeSave(t.t, dir.file("oom.toml").c_str()), -1);
    themeSetAllocFailAt(0);
    EXPECT_FALSE(pathExists(dir.file("oom.toml")));
}

// Every allocation of a load failing in turn: never a crash, always a
// usable theme or a refusal.
TEST(ThemeLoad, AllocationFailures) {
    for (int n = 1; n < 40; n++) {
        OwnedTheme t;
        StderrCapture err;
        themeSetAllocFailAt(n);
        int rc = themeValidateRegions(t.t, fixturePath("full.toml").c_str());
        // Switched off before the checks and the destructors run, so that the failure hits only
        // the load.
        themeSetAllocFailAt(0);
        err.take();
        // Success must mean complete: a load that returns 0 after a failed allocation still has to
        // hold the skin from the file.
        if (rc == 0) {
            EXPECT_NE(themeSkinFind(t.t, "frame"), nullptr) << n;
        }
        for (int i = 0; i < t.t->skinCount; i++) {
            const ThemeSkin& s = t.t->skins[i];
            // A skin must not point beyond the layers that were really stored. A negative first
            // root, a skin with no layers, passes as well.
            EXPECT_TRUE(s.firstRoot < t.t->layerCount) << n;
        }
    }
}

TEST(ThemeExport, FolderFontsAndText) {
    TempDir dir;
    writeFile(dir.file("Sans.ttf"), "font bytes");
    OwnedTheme t;
    themeLoadBuiltinSkins(t.t);
    // The folder name is made from the theme's name: lower case, spaces as underscores and the "!"
    // left out, which gives "my_theme_2".
    snprintf(t.t->name, sizeof t.t->name, "%s", "My Theme 2!");
    snprintf(t.t->fontDefault, sizeof t.t->fontDefault, "%s", dir.file("Sans.ttf").c_str());
    // The bit marks the default font as set; the path alone does not say so.
    t.t->fontSet |= THEME_FONT_SET_DEFAULT;
    char message[256];
    ASSERT_EQ(themeExport(t.t, dir.path.c_str(), message, sizeof message), 0) << message;
    EXPECT_EQ(readFile(dir.file("themes/my_theme_2/fonts/Sans.ttf")), "font bytes");
    std::string text = readFile(dir.file("themes/my_theme_2/theme.toml"));
    // The exported file names the copied font from the export folder on, not the absolute path it
    // was copied from.
    EXPECT_NE(text.find("default = \"themes/my_theme_2/fonts/Sans.ttf\""), std::string::npos) << text;
    EXPECT_EQ(std::string(t.t->fontDefault), dir.file("Sans.ttf"));  // the source is untouched

    // With no name to build from, the folder falls back to "theme".
    t.t->name[0] = 0;
    snprintf(t.t->fontBold, sizeof t.t->fontBold, "%s", "/nonexistent/Bold.ttf");
    t.t->fontSet |= THEME_FONT_SET_FACES;
    EXPECT_EQ(themeExport(t.t, dir.path.c_str(), message, sizeof message), -1);
    EXPECT_STREQ(message, "font file /nonexistent/Bold.ttf was not found");
    // The default font is copied before the missing bold one is noticed, and a failed export does
    // not take back what it has already written.
    EXPECT_TRUE(pathExists(dir.file("themes/theme/fonts/Sans.ttf")));
    EXPECT_EQ(themeExport(t.t, "", message, sizeof message), -1);
    // A plain file stands where the export folder should be. The bold font is still missing at
    // this point, so the message below also shows that the folder is created before the fonts are
    // looked at.
    writeFile(dir.file("blocker"), "");
    EXPECT_EQ(themeExport(t.t, dir.file("blocker").c_str(), message, sizeof message), -1);
    EXPECT_EQ(std::string(message), "cannot create " + dir.file("blocker") + "/themes/theme");
}

// Differences come out by section, from fonts and palette through globals, colours and skins to
// the scene, whatever the order of the changes made here.
TEST(ThemeCompare, ReportsInOrder) {
    OwnedTheme a, b;
    themeLoadBuiltinSkins(a.t);
    themeLoadBuiltinSkins(b.t);
    snprintf(a.t->fontMono, sizeof a.t->fontMono, "%s", "a.ttf");
    themePaletteVarAdd(a.t, "ink", {1, 0, 0, 1});
    themePaletteVarAdd(b.t, "ink", {0, 1, 0, 1});
    themePaletteVarAdd(b.t, "extra", {0, 0, 0, 1});
    // Sets the second of the two spacing values, hence "4, 9" against "4, 4" in the report.
    themeGlobalSet(a.t, 2, 1, 9);
    // Entry 0 is button.bg. Its default of 0.24 gives 61.2 out of 255, written as 3D. The built-in
    // button skin takes its colours from that entry, so it is reported too, although both sides
    // still have 5 layers.
    themePaletteSetColor(b.t, 0, {1, 1, 1, 1});
    skinLayerRemove(a.t, themeSkinFind(a.t, "fab")->firstRoot);
    themeInstanceAdd(b.t);
    std::vector<std::string> got;
    int n = themeCompare(a.t, b.t,
                         [](void* user, const char* m) { ((std::vector<std::string>*)user)->push_back(m); }, &got);
    std::vector<std::string> want = {"fonts.mono: a.ttf, other ",
                                     "palette: $ink is #FF0000FF, other #00FF00FF",
                                     "palette: $extra is only in the other theme",
                                     "globals.spacing: 4, 9, other 4, 4",
                                     "color button.bg: #3D3D3DFF, other #FFFFFFFF",
                                     "skin button: 5 layers, other 5 layers",
                                     "skin fab: 0 layers, other 1 layers",
                                     "scene: 0 instances, other 1"};
    EXPECT_EQ(got, want);
    // The return value counts the same differences that the callback was given.
    EXPECT_EQ(n, (int)want.size());
    EXPECT_FALSE(themeEqual(a.t, b.t));
    // Two missing themes count as equal, one missing theme does not.
    EXPECT_TRUE(themeEqual(nullptr, nullptr));
    EXPECT_FALSE(themeEqual(a.t, nullptr));
}

}  // namespace

namespace {

// Custom keys whose table part would read back as another kind of table
// are still saved in a form the reader takes back.
TEST(ThemeWrite, CustomKeysThatLookLikeTables) {
    TempDir dir;
    writeFile(dir.file("in.toml"),
              "skin.a.b = 5\ninstance.x = \"s\"\ninstancefoo.y = 1.5\n"
              "[[[odd]]\nkey = 2\n[plain]\nk = 3\n");
    OwnedTheme a, b;
    ASSERT_EQ(themeParseFile(a.t, dir.file("in.toml").c_str()), 0);
    // Three dotted keys stand before any table and two more sit in tables of their own, and none
    // of them may be taken for a skin or an instance.
    ASSERT_EQ(a.t->customCount, 5);
    ASSERT_EQ(themeSave(a.t, dir.file("out.toml").c_str()), 0);
    ASSERT_EQ(themeParseFile(b.t, dir.file("out.toml").c_str()), 0) << readFile(dir.file("out.toml"));
    memcpy(b.t->dir, a.t->dir, sizeof b.t->dir);
    EXPECT_TRUE(themeEqual(a.t, b.t)) << readFile(dir.file("out.toml"));
    // Only the outer pair of brackets belongs to the header "[[[odd]]", so the third one stays in
    // the table name, and the key is stored as table, dot and key.
    EXPECT_STREQ(b.t->custom[3].key, "[odd.key");
}

}  // namespace
