// Theme value accessors, palette variable editing, references and lookup.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/color.h"
#include "test_util.h"
#include "ui/theme.h"
#include "ui/theme_io.h"

namespace {

// Holds a zeroed heap Theme and releases its contents before the struct. The unnamed namespace
// keeps this type apart from the one of the same name in the skin tests.
struct OwnedTheme {
    Theme* t = (Theme*)calloc(1, sizeof(Theme));
    ~OwnedTheme() {
        themeFree(t);
        free(t);
    }
};

void load(Theme* t, const char* text) { ASSERT_EQ(themeParseText(t, text, strlen(text), "test"), 0); }

// Short forms double each digit, so #1234 gives 0x11, 0x22, 0x33 and 0x44, which are 17, 34, 51
// and 68 out of 255. Without an alpha part the colour is opaque. The leading # is optional and
// blanks around the text are skipped, but blanks after the # or further text behind the digits are
// refused.
TEST(Color, ParseHex) {
    struct {
        const char* text;
        int ok;
        float r, g, b, a;
    } cases[] = {
        {"#fff", 1, 1, 1, 1, 1},
        {"  #1234\t", 1, 17 / 255.f, 34 / 255.f, 51 / 255.f, 68 / 255.f},
        {"FF8000", 1, 1, 128 / 255.f, 0, 1},
        {"#00000040", 1, 0, 0, 0, 64 / 255.f},
        {"#12345", 0, 0, 0, 0, 0},
        {"#1234567890", 0, 0, 0, 0, 0},
        {"#ggg", 0, 0, 0, 0, 0},
        {"# fff", 0, 0, 0, 0, 0},
        {"#fff x", 0, 0, 0, 0, 0},
        {"", 0, 0, 0, 0, 0},
        {"##fff", 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        ColorRgba out;
        ASSERT_EQ(colorParseHex(c.text, &out), c.ok) << c.text;
        // After a refusal the content of out is not checked; it was never initialised here.
        if (!c.ok) continue;
        EXPECT_FLOAT_EQ(out.r, c.r) << c.text;
        EXPECT_FLOAT_EQ(out.g, c.g) << c.text;
        EXPECT_FLOAT_EQ(out.b, c.b) << c.text;
        EXPECT_FLOAT_EQ(out.a, c.a) << c.text;
    }
}

TEST(ThemeModel, NameTables) {
    // Valid entries run from 0 to 289, and the name lookup answers one past the end with an empty
    // string, not null.
    EXPECT_EQ(themePaletteCount(), 290);
    EXPECT_STREQ(themePaletteName(0), "button.bg");
    EXPECT_STREQ(themePaletteName(289), "code.error");
    EXPECT_STREQ(themePaletteName(290), "");
    // The two names must stay neighbours in the table, so inserting an entry between them breaks
    // this test.
    EXPECT_EQ(themePaletteIndex("dialog.error_text"), themePaletteIndex("viewer.error_text") + 1);
    EXPECT_EQ(themeGlobalCount(), 65);
    // Metrics 2 and 3 have two components and the other 63 have one.
    for (int i = 0; i < 65; i++) EXPECT_EQ(themeGlobalArity(i), i == 2 || i == 3 ? 2 : 1);
    EXPECT_STREQ(themeGlobalName(64), "flow_column_width");
    EXPECT_STREQ(themeGlobalName(65), "");
    OwnedTheme t;
    // Fills the zeroed theme with the default values that the checks below read back.
    themeReset(t.t);
    EXPECT_EQ(themeGlobalGet(t.t, themeGlobalIndex("selection_ants_width"), 0), 1);
    EXPECT_EQ(t.t->globals.selection_ants_speed, 6);
    EXPECT_EQ(t.t->globals.flow_font_size, 12);
    EXPECT_EQ(t.t->globals.padding[1], 8);
    EXPECT_EQ(t.t->globals.key_repeat_rate, 0.05f);
    EXPECT_FLOAT_EQ(t.t->palette[themePaletteIndex("tooltip.bg")].a, 0.97f);
    // 18 is binary 10010, so bits 1 and 4 are the permitted ones.
    EXPECT_EQ(skinBindingLegalMask(1), 18);
    EXPECT_EQ(skinBindingLegalMask(7), 0);
    EXPECT_STREQ(skinStateName(5), "selected");
    EXPECT_STREQ(skinBindingKindName(6), "");
}

TEST(ThemeModel, ReferenceCodes) {
    OwnedTheme o;
    load(o.t,
         "[button]\nbg = \"#102030\"\nhover_bg = \"#808080\"\n"
         "[[skin.a]]\ntype = \"circle\"\ncolor = \"@button.bg\"\n"
         "[[skin.a]]\ntype = \"circle\"\ncolor = \"@button.hover_bg*0.01\"\n");
    Theme* t = o.t;
    const SkinLayer& a = t->layers[0];
    const SkinLayer& b = t->layers[1];
    // A palette reference is stored as -16 minus the entry index, minus 1024 for each step of the
    // factor. button.bg is entry 0 with no factor, which gives -16.
    EXPECT_EQ(a.fill.color.ref, -16);
    EXPECT_FLOAT_EQ(a.fill.color.r, 0x10 / 255.f);
    // hover_bg is entry 2 and a factor of 0.01 is one step, so the code is -16 - 2 - 1024 = -1042.
    // The layer also stores the resolved colour, already multiplied by the factor.
    EXPECT_EQ(b.fill.color.ref, -16 - 2 - 1024);
    EXPECT_FLOAT_EQ(b.fill.color.r, 0x80 / 255.f * 0.01f);
    EXPECT_EQ(colorRefEntry(0, 1), -1040);
    EXPECT_EQ(colorRefEntry(16, 1), -1056);
}

TEST(ThemeModel, LookupTableSizes) {
    // The sizes fit a power of two of at least twice the skin count: 31 and 32 skins need 64
    // slots, while 40 need 80 and get 128.
    for (int count : {31, 32, 40}) {
        OwnedTheme o;
        std::string text;
        for (int i = 0; i < count; i++) text += "[[skin.s" + std::to_string(i) + "]]\ntype = \"circle\"\n";
        load(o.t, text.c_str());
        EXPECT_EQ(o.t->lookupSlots, count <= 32 ? 64 : 128) << count;
        for (int i = 0; i < count; i++)
            EXPECT_EQ(themeSkinFind(o.t, ("s" + std::to_string(i)).c_str()), &o.t->skins[i]);
    }
    OwnedTheme o;
    // This name has 23 characters, the longest one tried. The lookup with 24 must fail and not
    // match on the first 23.
    load(o.t, "[[skin.abcdefghijklmnopqrstuvw]]\ntype = \"circle\"\n");
    EXPECT_NE(themeSkinFind(o.t, "abcdefghijklmnopqrstuvw"), nullptr);
    EXPECT_EQ(themeSkinFind(o.t, "abcdefghijklmnopqrstuvwx"), nullptr);
    EXPECT_EQ(themeSkinFind(o.t, ""), nullptr);
    EXPECT_EQ(themeSkinFind(o.t, nullptr), nullptr);
    // A failed table allocation disables lookups until the next rebuild.
    OwnedTheme big;
    std::string text;
    for (int i = 0; i < 40; i++) text += "[[skin.s" + std::to_string(i) + "]]\ntype = \"circle\"\n";
    load(big.t, text.c_str());
    StderrCapture err;
    // Twice 70 is 140, which rounds up to 256 slots. The current table has 128, so the rebuild is
    // forced to allocate and runs into the failure set below.
    big.t->skinCount = 70;  // needs a larger table
    themeSetAllocFailAt(1);
    themeRebuildSkinLookup(big.t);
    themeSetAllocFailAt(0);
    // Put back at once, because just 40 skins were loaded.
    big.t->skinCount = 40;
    EXPECT_NE(err.take().find("skin lookup allocation of 256 slots failed"), std::string::npos);
    // With no slots the lookup finds nothing, although the skins are still in the theme. The next
    // successful rebuild brings them back.
    EXPECT_EQ(big.t->lookupSlots, 0);
    EXPECT_EQ(themeSkinFind(big.t, "s1"), nullptr);
    themeRebuildSkinLookup(big.t);
    EXPECT_NE(themeSkinFind(big.t, "s1"), nullptr);
}

// Variables v0 to v3 have the indexes 0 to 3. v2 is used by button.border, the custom value
// app.tint and the layer's fill; v3 by button.hover_bg and the layer's stroke.
const char* kVarTheme =
    "[palette]\nv0 = \"#000000\"\nv1 = \"#111111\"\nv2 = \"#222222\"\nv3 = \"#333333\"\n"
    "[button]\nbg = \"$v0\"\ntext = \"$v1\"\nborder = \"$v2\"\nhover_bg = \"$v3\"\n"
    "[app]\ntint = \"$v2\"\n"
    "[[skin.a]]\ntype = \"circle\"\ncolor = \"$v2\"\nstroke = \"$v3\"\n";

TEST(PaletteVars, RemoveShiftsReferences) {
    OwnedTheme o;
    load(o.t, kVarTheme);
    Theme* t = o.t;
    EXPECT_EQ(themePaletteVarUseCount(t, 2), 3);
    // Users of the removed variable turn into literals that keep its colour, and references above
    // it drop by one, so v3 goes from 2 to 1 + 1 = 2 less one removed slot.
    ASSERT_EQ(themePaletteVarRemove(t, 2), 0);
    EXPECT_EQ(t->paletteVarCount, 3);
    EXPECT_EQ(t->palette[0].ref, 0);
    EXPECT_EQ(t->palette[1].ref, 1);
    // Entry 4 is button.border, which used v2 and keeps its 0x22 grey as a literal.
    EXPECT_EQ(t->palette[4].ref, COLOR_REF_LITERAL);
    EXPECT_FLOAT_EQ(t->palette[4].r, 0x22 / 255.f);
    EXPECT_EQ(t->palette[2].ref, 2);
    EXPECT_EQ(t->layers[0].fill.color.ref, COLOR_REF_LITERAL);
    EXPECT_EQ(t->layers[0].stroke.color.ref, 2);
    EXPECT_EQ(t->custom[0].colourRef, COLOR_REF_LITERAL);
    EXPECT_STREQ(themePaletteVarName(t, 2), "v3");
    // Three variables remain, so index 3 is now out of range.
    EXPECT_EQ(themePaletteVarRemove(t, 3), -1);
}

TEST(PaletteVars, MergeSetColorAndUseCount) {
    OwnedTheme a, b;
    load(a.t, kVarTheme);
    // Folds variable 3 into variable 1 and returns the index of the one that stays. Nothing below
    // 1 was removed, so that is still 1.
    EXPECT_EQ(themePaletteVarMerge(a.t, 3, 1), 1);
    EXPECT_EQ(a.t->palette[2].ref, 1);  // hover_bg followed v3 into v1
    EXPECT_FLOAT_EQ(a.t->palette[2].r, 0x11 / 255.f);
    EXPECT_EQ(a.t->layers[0].stroke.color.ref, 1);
    load(b.t, kVarTheme);
    // Here the removed variable lies below the surviving one, so v3 moves from 3 to 2 and the new
    // index is returned. Callers must use the result, not the index they passed in.
    EXPECT_EQ(themePaletteVarMerge(b.t, 1, 3), 2);
    EXPECT_EQ(themePaletteVarMerge(b.t, 1, 1), -1);
    EXPECT_EQ(themePaletteVarMerge(b.t, -1, 1), -1);

    Theme* t = a.t;
    // Users hold a resolved copy of the colour beside the reference, so a change has to be written
    // through to the palette entries and the layers.
    ASSERT_EQ(themePaletteVarSetColor(t, 1, {0.5f, 0.25f, 1, 1}), 0);
    EXPECT_EQ(t->palette[1].g, 0.25f);
    EXPECT_EQ(t->palette[2].g, 0.25f);
    EXPECT_EQ(t->layers[0].stroke.color.g, 0.25f);
    EXPECT_EQ(themePaletteVarSetColor(t, 9, {0, 0, 0, 0}), -1);
    // A slot whose flag is off is not a use even when its reference matches.
    t->layers[0].fill.color2.ref = 1;
    // Counted while color2Set is off, so the matching reference in color2 is ignored. Turning the
    // flag on adds exactly one use.
    int uses = themePaletteVarUseCount(t, 1);
    t->layers[0].fill.color2Set = 1;
    EXPECT_EQ(themePaletteVarUseCount(t, 1), uses + 1);
}

TEST(PaletteVars, AddAndRename) {
    OwnedTheme o;
    themeReset(o.t);
    Theme* t = o.t;
    ColorRgba c = {1, 0, 0, 1};
    // 23 characters are accepted as a name. One more, an empty name and a name already taken are
    // refused.
    EXPECT_EQ(themePaletteVarAdd(t, "abcdefghijklmnopqrstuvw", c), 0);
    EXPECT_EQ(themePaletteVarAdd(t, "abcdefghijklmnopqrstuvwx", c), -1);
    EXPECT_EQ(themePaletteVarAdd(t, "", c), -1);
    EXPECT_EQ(themePaletteVarAdd(t, "abcdefghijklmnopqrstuvw", c), -1);
    EXPECT_EQ(themePaletteVarAdd(t, "second", c), 1);
    // Renaming a variable to its present name succeeds, so the duplicate check must leave out the
    // variable itself.
    EXPECT_EQ(themePaletteVarRename(t, 1, "second"), 0);
    EXPECT_EQ(themePaletteVarRename(t, 1, "abcdefghijklmnopqrstuvw"), -1);
    EXPECT_EQ(themePaletteVarRename(t, 1, "renamed"), 0);
    EXPECT_STREQ(themePaletteVarName(t, 1), "renamed");
    EXPECT_EQ(themePaletteVarColor(t, 2), nullptr);
    // Two variables exist already, and this loop fills the indexes 2 to 63. That makes 64, the
    // limit, so the next add is refused.
    for (int i = 2; i < 64; i++) EXPECT_EQ(themePaletteVarAdd(t, ("v" + std::to_string(i)).c_str(), c), i);
    EXPECT_EQ(themePaletteVarAdd(t, "full", c), -1);
}

TEST(ThemeValues, PaletteAndMetrics) {
    OwnedTheme o;
    themeLoadBuiltinSkins(o.t);
    Theme* t = o.t;
    int i = themePaletteIndex("button.hover_bg");
    themePaletteSetColor(t, i, {1, 0, 0, 1});
    EXPECT_TRUE(themePaletteIsSet(t, i));
    int v = themePaletteVarAdd(t, "hot", {0, 1, 0, 1});
    // Binding stores the reference and also copies the variable's colour into the entry, so
    // readers of the entry need no lookup.
    themePaletteBindVar(t, i, v);
    EXPECT_EQ(t->palette[i].ref, v);
    EXPECT_EQ(t->palette[i].g, 1);
    themePaletteBindVar(t, i, 5);  // no such variable: ignored
    EXPECT_EQ(t->palette[i].ref, v);
    // A reset clears the set mark and brings back the default colour, dropping both the red set
    // above and the binding.
    themePaletteReset(t, i);
    EXPECT_FALSE(themePaletteIsSet(t, i));
    EXPECT_EQ(t->palette[i].r, 0.3f);
    EXPECT_EQ(themePaletteEntry(t, 290), nullptr);
    ColorRgba out;
    // An index out of range still writes to out, with red 0 and alpha 1, so the caller does not
    // read an uninitialised colour.
    paletteEntryGet(t->palette, 400, &out);
    EXPECT_EQ(out.a, 1);
    EXPECT_EQ(out.r, 0);
    themeGlobalSet(t, 3, 1, 11);
    EXPECT_EQ(t->globals.padding[1], 11);
    EXPECT_EQ(t->globals.padding[0], 8);
    // The component is ignored here. Using it as an offset would write into the neighbouring
    // border_width, which must stay 1.
    themeGlobalSet(t, 0, 1, 7);  // a single metric has no second component
    EXPECT_EQ(t->globals.rounding, 7);
    EXPECT_EQ(t->globals.border_width, 1);
    // One bit per metric marks what was set: bit 0 for rounding and bit 3 for padding give 1 + 8 =
    // 9.
    EXPECT_EQ(t->globalSet[0], 0x09);
    EXPECT_EQ(themeGlobalGet(nullptr, 0, 0), 0);
    // The built-in theme has 26 skins, so 25 is the last valid index.
    EXPECT_EQ(themeSkinAt(t, 26), nullptr);
    EXPECT_NE(themeSkinAt(t, 25), nullptr);
    EXPECT_EQ(themeLayerAt(t, -1), nullptr);
    EXPECT_EQ(themeSkinLayer(t, nullptr, 0), nullptr);
}

TEST(ThemeValues, CustomAndInstances) {
    OwnedTheme o;
    load(o.t, "[app]\ncount = 2\nratio = 0.5\ncol = \"#FF0000\"\nword = \"hello\"\n");
    Theme* t = o.t;
    EXPECT_EQ(themeCustomCount(t), 4);
    EXPECT_STREQ(themeCustomKey(t, 0), "app.count");
    EXPECT_STREQ(themeCustomKey(t, 9), "");
    EXPECT_EQ(themeCustomKind(t, 9), -1);
    float f;
    // count was written without a fraction and is stored as an integer, which this accessor does
    // not convert.
    EXPECT_EQ(themeCustomNumber(t, "app", "count", &f), -1);  // wrong kind
    // An integer entry stays an integer and rounds halves away from zero, so 2.5 becomes 3 and
    // -2.5 becomes -3.
    themeCustomSetNumber(t, 0, 2.5f);
    EXPECT_EQ(t->custom[0].integer, 3);
    themeCustomSetNumber(t, 0, -2.5f);
    EXPECT_EQ(t->custom[0].integer, -3);
    EXPECT_EQ(themeCustomNumberGet(t, 0), -3);
    themeCustomSetNumber(t, 1, 0.125f);
    EXPECT_EQ(themeCustomNumberGet(t, 1), 0.125f);
    themeCustomSetColor(t, 1, {1, 1, 1, 1});  // not a colour: unchanged
    EXPECT_EQ(t->custom[1].colour.r, 0);
    themeCustomSetColor(t, 2, {0, 0, 1, 1});
    EXPECT_EQ(themeCustomColorAt(t, 2)->b, 1);
    // Room for two characters and the terminator: hello is cut to he, and the call still reports
    // success.
    char small[3];
    EXPECT_EQ(themeCustomString(t, "app", "word", small, sizeof small), 0);
    EXPECT_STREQ(small, "he");

    // The group number serves as a tag, so the order can be read back after the moves.
    for (int i = 0; i < 5; i++) themeInstanceAdd(t)->group = (uint16_t)i;
    EXPECT_EQ(themeInstanceAt(t, 0)->value, 0.5f);
    // The instance is taken out and put back at its final position: 0 1 2 3 4 becomes 1 2 3 0 4.
    themeInstanceMove(t, 0, 3);
    int order[5];
    for (int i = 0; i < 5; i++) order[i] = themeInstanceAt(t, i)->group;
    EXPECT_EQ(std::vector<int>(order, order + 5), (std::vector<int>{1, 2, 3, 0, 4}));
    // Undoes the move above. Removing index 1 then leaves 0 2 3 4, so group 2 is found at index 1.
    themeInstanceMove(t, 3, 0);
    themeInstanceRemove(t, 1);
    EXPECT_EQ(themeInstanceCount(t), 4);
    EXPECT_EQ(themeInstanceAt(t, 1)->group, 2);
    // Ends when the add returns null, which happens once 256 instances exist.
    while (themeInstanceAdd(t)) {
    }
    EXPECT_EQ(themeInstanceCount(t), 256);
}

TEST(ThemeValues, PeekFile) {
    TempDir dir;
    writeFile(dir.file("t.toml"), "[fonts]\ndefault = \"a.ttf\"\nmono = \"m.ttf\"\nsize = 15\n[window]\nbg = \"#FF0000\"\n");
    // Must hold as many entries as themePaletteCount reports, which is 290.
    PaletteEntry palette[290];
    ThemeGlobals globals;
    char def[64], icons[64], faces[4][512];
    float size = 0;
    ASSERT_EQ(themePeekFile(dir.file("t.toml").c_str(), palette, &globals, def, sizeof def, icons, sizeof icons,
                            faces, &size),
              1);
    EXPECT_STREQ(def, "a.ttf");
    // The file names no icon font, and the buffer was not initialised, so the call itself has to
    // write the empty string.
    EXPECT_STREQ(icons, "");
    EXPECT_STREQ(faces[3], "m.ttf");
    EXPECT_EQ(size, 15);
    EXPECT_EQ(palette[themePaletteIndex("window.bg")].r, 1);
    // The file sets no metrics, so this is the default value and not one that was read.
    EXPECT_EQ(globals.rounding, 4);
    // A file that does not exist gives 0, and the outputs may be null with size 0.
    EXPECT_EQ(themePeekFile(dir.file("none.toml").c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr),
              0);
}

}  // namespace
