// The theme file reader: lexical rules, every refusal message, clamps and
// the layer tree it builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_util.h"
#include "ui/theme.h"
#include "ui/theme_io.h"

namespace {

// Feeds theme texts to the reader and checks either the theme it builds or the exact message it
// refuses with. Most tests go through parse, which runs the reader's two passes over the same
// text, checks the last layer, and then resolves colours and the skin lookup; Parsed owns the
// theme and keeps the outcome after the reader's state is gone. The root helper then finds a
// skin's top-level layers by walking the sibling links. A few tests call the string reader or
// themeParseText directly, where a buffer size or a failing allocation is the point.
struct Parsed {
    Theme* theme;
    int failed;
    std::string message;
    Parsed() : theme((Theme*)calloc(1, sizeof(Theme))), failed(0) {}
    ~Parsed() {
        themeFree(theme);
        free(theme);
    }
};

// Both passes as loading runs them, without the built-in skins.
void parse(Parsed& p, const std::string& text) {
    // The defaults have to be in place first, as the reader only overwrites what the text
    // mentions.
    themeReset(p.theme);
    ThemeParseState* s = (ThemeParseState*)malloc(sizeof(ThemeParseState));
    themeParseBegin(s, text.data(), text.size());
    // Two passes let a skin use a palette variable that is defined further down, as TablesAndOrder
    // does with "$late".
    themeReadToml(s, p.theme, 1);
    // The first pass has used up the text, so the state must be set back to its start.
    themeParseBegin(s, text.data(), text.size());
    themeReadToml(s, p.theme, 2);
    // A layer is otherwise checked when the next table begins. The last one has none after it, so
    // without this call a single ring with inner above outer would be accepted.
    themeParseCheckLayer(p.theme, s);
    p.failed = s->failed;
    // The message lives in the state, which is freed on the next line, so it is copied out here.
    p.message = s->message;
    free(s);
    // Comes after both passes, when every variable and entry has its final colour; until then a
    // layer holds only the reference.
    themeResolveRefs(p.theme);
    themeRebuildSkinLookup(p.theme);
}

std::string fixture(const char* name) { return readFile(std::string(RUVVA_FIXTURE_DIR) + "/theme/" + name); }

// Gives the n-th top-level layer counted from 0, or null when the skin is unknown or has fewer
// layers. The links are indexes into the layer pool with a negative value at the end, and the
// pointer returned leads into that pool.
SkinLayer* root(Theme* t, const char* skin, int n = 0) {
    ThemeSkin* s = themeSkinFind(t, skin);
    if (!s) return nullptr;
    int at = s->firstRoot;
    for (int i = 0; i < n && at >= 0; i++) at = t->layers[at].nextSibling;
    return at >= 0 ? &t->layers[at] : nullptr;
}

TEST(ThemeReader, BomAndCrlfReadLikePlainText) {
    std::string text = fixture("full.toml");
    ASSERT_FALSE(text.empty());
    std::string crlf;
    // Puts a carriage return before every line feed, so the same fixture serves as a file with
    // Windows line ends.
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    Parsed plain, bom, dos;
    parse(plain, text);
    // The three bytes are the UTF-8 byte order mark, which must be skipped and not read as part of
    // the first line.
    parse(bom, "\xEF\xBB\xBF" + text);
    parse(dos, crlf);
    ASSERT_FALSE(plain.failed) << plain.message;
    EXPECT_FALSE(bom.failed) << bom.message;
    EXPECT_FALSE(dos.failed) << dos.message;
    EXPECT_TRUE(themeEqual(plain.theme, bom.theme));
    EXPECT_TRUE(themeEqual(plain.theme, dos.theme));
    EXPECT_STREQ(plain.theme->name, "Full Test");
}

TEST(ThemeReader, FullFixtureValues) {
    Parsed p;
    parse(p, fixture("full.toml"));
    ASSERT_FALSE(p.failed) << p.message;
    Theme* t = p.theme;
    ASSERT_EQ(t->paletteVarCount, 3);
    EXPECT_STREQ(t->paletteVars[1].name, "ink");
    EXPECT_NEAR(t->paletteVars[1].color.a, 0xCC / 255.0f, 1e-6);
    EXPECT_STREQ(t->fontDefault, "fonts/Sans.ttf");
    EXPECT_STREQ(t->fontMono, "fonts/Mono.ttf");
    EXPECT_EQ(t->fontSize, 14.5f);
    EXPECT_EQ(t->fontSet, THEME_FONT_SET_DEFAULT | THEME_FONT_SET_ICONS | THEME_FONT_SET_FACES | THEME_FONT_SET_SIZE);
    EXPECT_EQ(t->globals.rounding, 6);
    EXPECT_EQ(t->globals.spacing[0], 3);
    EXPECT_EQ(t->globals.spacing[1], 5);
    EXPECT_EQ(t->globals.flow_line_spacing, 1.4f);
    EXPECT_EQ(t->globals.selection_ants_speed, 8);
    int text = themePaletteIndex("button.text");
    // The value is the index of the variable "ink" in paletteVars. A bound entry counts as set
    // here because the file itself named the variable, unlike entries bound only by a matching
    // name.
    EXPECT_EQ(t->palette[text].ref, 1);
    EXPECT_TRUE(themePaletteIsSet(t, text));
    int border = themePaletteIndex("button.border");
    EXPECT_NEAR(t->palette[border].g, 0x22 / 255.0f, 1e-6);
    ColorRgba accent;
    EXPECT_EQ(themeCustomColor(t, "button", "accent", &accent), 0);
    EXPECT_NEAR(accent.g, 0x88 / 255.0f, 1e-6);
    char label[64];
    EXPECT_EQ(themeCustomString(t, "button", "label", label, sizeof label), 0);
    EXPECT_STREQ(label, "say \"hi\"\ttab");
    int steps = 0;
    EXPECT_EQ(themeCustomInt(t, "button", "steps", &steps), 0);
    EXPECT_EQ(steps, 12);
    float ratio = 0;
    EXPECT_EQ(themeCustomNumber(t, "button", "ratio", &ratio), 0);
    EXPECT_EQ(ratio, 0.75f);
    EXPECT_EQ(themeCustomString(t, "fonts", "vendor", label, sizeof label), 0);
    EXPECT_EQ(themeCustomInt(t, "", "accent_count", &steps), -1);  // bare key, not under a section

    ThemeSkin* button = themeSkinFind(t, "button");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->rootCount, 2);
    // All levels count: two roots, two children of the second root and one grandchild make 5.
    EXPECT_EQ(button->layerCount, 5);
    EXPECT_TRUE(button->hasText);
    SkinLayer* face = root(t, "button");
    EXPECT_EQ(face->fill.kind, SKIN_PAINT_LINEAR_GRADIENT);
    EXPECT_EQ(face->fill.color.ref, 2);
    // Entry 0 at 130 percent, the stored form of a reference with a factor of 1.3.
    EXPECT_EQ(face->fill.color2.ref, colorRefEntry(0, 130));
    EXPECT_EQ(face->fill.midCount, 1);
    EXPECT_EQ(face->fill.midAt, 0.3f);
    EXPECT_EQ(face->states, SKIN_STATE_NORMAL | SKIN_STATE_HOVER);
    EXPECT_STREQ(face->name, "face \"main\"");
    SkinLayer* group = root(t, "button", 1);
    // One bit each for x and y. Since x is 0 here, only the bits tell a value that was written
    // from one that was left out.
    EXPECT_EQ(group->xySet, 3);
    EXPECT_EQ(group->x, 0);
    EXPECT_EQ(group->bindings[SKIN_BIND_ROTATION].kind, SKIN_BINDING_VALUE_ANGLE);
    EXPECT_EQ(group->bindings[SKIN_BIND_ROTATION].scale, 270);
    ASSERT_EQ(group->childCount, 2);
    // Children hang on the first child and follow each other through nextSibling, so the ring is
    // reached from the star.
    SkinLayer* star = &t->layers[group->firstChild];
    EXPECT_EQ(star->type, SKIN_LAYER_STAR_POLYGON);
    ASSERT_EQ(star->childCount, 1);
    EXPECT_EQ(t->layers[star->firstChild].visible, 0);
    SkinLayer* ring = &t->layers[star->nextSibling];
    EXPECT_EQ(ring->fill.noiseOctaves, 3);
    EXPECT_EQ(ring->bindings[SKIN_BIND_SWEEP].scale, 0.5f);
    ThemeSkin* frame = themeSkinFind(t, "frame");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isRegion);
    EXPECT_EQ(frame->region.edge_top, 1);
    EXPECT_EQ(frame->region.border_top, 3);
    ASSERT_EQ(t->instanceCount, 2);
    EXPECT_EQ(t->instances[0].group, 7);
    EXPECT_EQ(t->instances[0].value, 0.25f);
    EXPECT_EQ(t->instances[1].visible, 0);
}

struct ErrorCase {
    const char* text;
    const char* message;
};

// Each text breaks one rule, and lines before the faulty one only set up what it needs. Some
// messages are less obvious: a value of the wrong type for a number key is reported as an unknown
// key, so size = "big" reads like radius = 3, and a control name of 24 letters is already refused
// as bad.
const ErrorCase kErrors[] = {
    {"[[skin.]]\ntype = \"circle\"\n", "bad control name in section 'skin.'"},
    {"[[skin.abcdefghijklmnopqrstuvwx]]\n", "bad control name in section 'skin.abcdefghijklmnopqrstuvwx'"},
    {"[skin.button]\n", "[skin.button] must be written [[skin.button]]"},
    {"[[skin.button.kids]]\n", "unknown skin section 'skin.button.kids'"},
    {"[[skin.a]]\ntype=\"group\"\n[skin.a.children.region]\n", "region must be [skin.a.region]"},
    {"[[skin.a.children]]\n", "'a' section before its [[skin.a]] table"},
    {"[[skin.a]]\ntype = \"group\"\n[[skin.a.children.children]]\n", "no open parent for 'skin.a.children.children'"},
    {"[[instances]]\n", "unknown instance section 'instances'"},
    {"[instance]\n", "[instance] must be written [[instance]]"},
    {"[[skin.a]]\nsize = 1\n[[skin.b]]\n", "skin 'a' layer missing type key"},
    {"[[skin.a]]\ntype = \"group\"\neffect = \"none\"\n",
     "skin 'a': effects on group layers are not supported, attach the effect to a leaf layer"},
    {"[[skin.a]]\ntype = \"ring\"\ninner = 0.9\nouter = 0.5\n", "skin 'a' layer has inner 0.9 above outer 0.5"},
    {"[[skin.a]]\ntype = \"hexagon\"\n", "skin 'a': unknown layer type 'hexagon'"},
    {"[[skin.a]]\ntype = \"circle\"\npaint = \"plaid\"\n", "skin 'a': unknown paint 'plaid'"},
    {"[[skin.a]]\ntype = \"circle\"\neffect = \"blur\"\n", "skin 'a': unknown effect 'blur'"},
    {"[[skin.a]]\ntype = \"text\"\nalign = \"top\"\n", "skin 'a' key 'align': unknown alignment 'top'"},
    {"[[skin.a]]\ntype = \"circle\"\nstroke_ref = \"padding\"\n", "skin 'a' key 'stroke_ref': unknown reference 'padding'"},
    {"[[skin.a]]\ntype = \"circle\"\nstates = \"hover\"\n", "skin 'a' key 'states': expected string list"},
    {"[[skin.a]]\ntype = \"circle\"\nstates = [\"hover\", \"pressed\"]\n", "skin 'a' key 'states': unknown state name"},
    {"[[skin.a]]\ntype = \"circle\"\npinned = 1\n", "skin 'a' key 'pinned': expected true or false"},
    {"[[skin.a]]\ntype = \"circle\"\nvisible = truex\n", "skin 'a' key 'visible': expected true or false"},
    {"[[skin.a]]\ntype = \"circle\"\nfit = yes\n", "skin 'a' key 'fit': expected true or false"},
    {"[[skin.a]]\ntype = \"circle\"\nradius = 3\n", "skin 'a': unknown key 'radius'"},
    {"[[skin.a]]\ntype = \"circle\"\nsize = \"big\"\n", "skin 'a': unknown key 'size'"},
    {"[[skin.a]]\ntype = 3\n", "skin 'a': unknown key 'type'"},
    {"[[skin.a]]\ntype = \"circle\"\n[skin.a.region]\nmargin = 2\n", "skin 'a' region: unknown key 'margin'"},
    {"[[skin.a]]\ntype = \"circle\"\n[skin.a.region]\nedge_top = 1\n", "skin 'a' region: unknown key 'edge_top'"},
    {"[[skin.a]]\ntype = \"circle\"\n[skin.a.region]\nedge_left = \"repeat\"\n",
     "skin 'a' edge_left: unknown mode 'repeat'"},
    {"[[skin.a]]\ntype = \"circle\"\ncolor = 12\n", "key 'color': bad color value"},
    {"[[skin.a]]\ntype = \"circle\"\ncolor = \"#0123456789012345678901234567890123456789012345678901234567890123\"\n",
     "key 'color': bad color value"},
    {"[[skin.a]]\ntype = \"circle\"\ncolor = \"#12345\"\n", "key 'color': unresolved palette reference"},
    {"[[skin.a]]\ntype = \"circle\"\nstroke = \"$nothing\"\n", "key 'stroke': unresolved palette reference"},
    {"[[skin.a]]\ntype = \"circle\"\ncolor = \"@button.nope\"\n", "key 'color': unresolved palette reference"},
    {"[[skin.a]]\ntype = \"circle\"\ncolor = \"@button.bg*4.5\"\n", "key 'color': unresolved palette reference"},
    {"[[skin.a]]\ntype = \"circle\"\neffect_color = \"red\"\n", "key 'effect_color': unresolved palette reference"},
    {"[[skin.a]]\ntype = \"circle\"\nbinding.sweep = \"none\"\n",
     "key 'binding.sweep': binding 'none' is not legal for slot 'sweep'"},
    {"[[skin.a]]\ntype = \"circle\"\nbinding.opacity = \"spin\"\n", "key 'binding.opacity': unknown binding 'spin'"},
    {"[[skin.a]]\ntype = \"circle\"\nbinding.wobble = \"value\"\n",
     "key 'binding.wobble': unknown binding slot 'wobble'"},
    {"[[skin.a]]\ntype = \"circle\"\nbinding.sweep = 1\n", "key 'binding.sweep': expected binding name string"},
    {"[[skin.a]]\ntype = \"circle\"\nbinding.sweep_scale = \"x\"\n", "key 'binding.sweep_scale': expected number"},
    {"[[skin.a]]\ntype = \"circle\"\nbinding.abcdefghijklmnopqrstuvwx_scale = 1\n",
     "key 'binding.abcdefghijklmnopqrstuvwx_scale': unknown binding slot"},
    {"[[skin.a]]\ntype = \"circle\"\nbinding.spin_scale = 2\n", "key 'binding.spin_scale': unknown binding slot 'spin'"},
    {"[[instance]]\ntype = 4\n", "instance type: expected quoted string"},
    {"[[instance]]\ntype = \"a\\u00zz\"\n", "instance type: bad string"},
    {"[[instance]]\nname = x\n", "instance name: expected quoted string"},
    {"[[instance]]\nvisible = maybe\n", "instance visible: expected true or false"},
    {"[[instance]]\nlocked = 0\n", "instance locked: expected true or false"},
    {"[[instance]]\ngroup = 70000\n", "instance group: expected a number from 0 to 65535"},
    {"[[instance]]\nx = nan\n", "instance key expects a finite number"},
    {"[[instance]]\nw = \"wide\"\n", "instance key expects a finite number"},
    {"[[instance]]\ncolour = 1\n", "unknown instance key"},
    // A children table of another skin than the latest top-level table.
    {"[[skin.alpha]]\ntype = \"group\"\n[[skin.beta]]\ntype = \"group\"\n[[skin.alpha.children]]\ntype = \"circle\"\n",
     "no open parent for 'skin.alpha.children'"},
    {"[[skin.a]]\ntype = \"group\"\n[[skin.a.children]]\ntype = \"circle\"\n[skin.b.region]\n[[skin.b.children]]\n",
     "no open parent for 'skin.b.children'"},
};

TEST(ThemeReader, EveryMessage) {
    for (const ErrorCase& c : kErrors) {
        Parsed p;
        parse(p, c.text);
        EXPECT_TRUE(p.failed) << c.text;
        // The whole message is compared, so a change of wording in the reader has to be made in
        // the table too.
        EXPECT_EQ(p.message, c.message) << c.text;
    }
}

// Table names hold 255 bytes, which bounds the nesting a file can reach.
TEST(ThemeReader, NestingBoundedByTableName) {
    // "skin.a" takes 6 bytes and every ".children" 9, so 27 levels make 249 bytes and still fit
    // into 255. A 28th would need 258.
    std::string text = "[[skin.a]]\ntype = \"group\"\n";
    std::string header = "[[skin.a";
    for (int d = 1; d <= 27; d++) {
        header += ".children";
        text += header + "]]\ntype = \"group\"\n";
    }
    Parsed ok;
    parse(ok, text);
    EXPECT_FALSE(ok.failed) << ok.message;
    // The top-level group and 27 nested ones.
    EXPECT_EQ(themeSkinFind(ok.theme, "a")->layerCount, 28);
    Parsed cut;
    // The name is cut at 255 bytes, so its last part loses three letters and is no longer
    // "children". The reader therefore meets an unknown section and not a deeper level.
    parse(cut, text + header + ".children]]\ntype = \"group\"\n");
    EXPECT_TRUE(cut.failed);
    // Only the beginning is compared, as the name in the message is a very long one.
    EXPECT_EQ(cut.message.rfind("unknown skin section 'skin.a.children", 0), 0u) << cut.message;
}

TEST(ThemeReader, InstancePoolFull) {
    std::string text;
    // One table more than the pool holds. The tables are empty because the header alone already
    // takes an instance.
    for (int i = 0; i < 257; i++) text += "[[instance]]\n";
    Parsed p;
    parse(p, text);
    EXPECT_EQ(p.message, "instance pool full (256)");
    // The 256 instances read before the refusal stay in the theme.
    EXPECT_EQ(p.theme->instanceCount, 256);
}

// Numbers out of range are pulled to the nearest allowed value and do not refuse the file.
TEST(ThemeReader, ClampsAndLimits) {
    Parsed p;
    parse(p,
          "[[skin.a]]\ntype = \"star_polygon\"\npoints = 2.4\nsize = -3\nsweep = -90\nnoise_octaves = 0\n"
          "mid_at = 1.5\neffect_blur = -2\neffect_spread = -2\ncodepoint = 65.9\nouter = 1\n"
          "[[skin.a]]\ntype = \"star_polygon\"\npoints = 100\nnoise_octaves = 20\nmid2_at = -1\nouter = 1\n"
          "[[skin.a]]\ntype = \"star_polygon\"\npoints = 4.5\nouter = 1\n"
          "[[instance]]\nx = 2000000\ny = -inf\nw = -5\nvalue = 3\ngroup = 65535.9\n");
    ASSERT_FALSE(p.failed) << p.message;
    SkinLayer* a = root(p.theme, "a");
    // 2.4 is rounded to 2 and then raised to the smallest allowed count of 3; the 100 in the
    // second layer comes down to 64.
    EXPECT_EQ(a->points, 3);
    EXPECT_EQ(a->size, 0);
    // A negative sweep is legal and stays, unlike a negative size, which becomes 0. The same split
    // holds for effect_spread and effect_blur below.
    EXPECT_EQ(a->sweep, -90);
    EXPECT_EQ(a->fill.noiseOctaves, 1);
    EXPECT_TRUE(a->fill.set);
    EXPECT_EQ(a->fill.midAt, 1);
    EXPECT_EQ(a->fill.midCount, 1);
    EXPECT_EQ(a->effectBlur, 0);
    EXPECT_EQ(a->effectSpread, -2);
    // Code points are cut, not rounded: 65.9 gives 65, while points rounds 4.5 up to 5.
    EXPECT_EQ(a->codepoint, 65);
    SkinLayer* b = root(p.theme, "a", 1);
    EXPECT_EQ(b->points, 64);
    EXPECT_EQ(b->fill.noiseOctaves, 8);
    EXPECT_EQ(b->fill.mid2At, 0);
    // Giving the second stop is enough to count two, even though this layer never mentions the
    // first.
    EXPECT_EQ(b->fill.midCount, 2);
    EXPECT_EQ(root(p.theme, "a", 2)->points, 5);  // half up
    const ThemeInstance& in = p.theme->instances[0];
    EXPECT_EQ(in.x, 1000000);
    // An infinite value is clamped like any large one, whereas nan has no nearest bound and is
    // refused, as the error table shows.
    EXPECT_EQ(in.y, -1000000);
    EXPECT_EQ(in.w, 0);
    EXPECT_EQ(in.value, 1);
    // The fraction is dropped, so 65535.9 still fits; the 70000 in the error table is refused and
    // not clamped.
    EXPECT_EQ(in.group, 65535);
}

TEST(ThemeReader, MidStopDefaults) {
    Parsed p;
    parse(p,
          "[[skin.a]]\ntype = \"circle\"\ncolor_mid = \"#FFF\"\n"
          "[[skin.a]]\ntype = \"circle\"\nmid_at = 0.2\ncolor_mid = \"#FFF\"\n"
          "[[skin.a]]\ntype = \"circle\"\ncolor_mid = \"#FFF\"\nmid_at = 0.2\n"
          "[[skin.a]]\ntype = \"circle\"\nmid_at = 0\ncolor_mid = \"#FFF\"\ncolor_mid2 = \"#000\"\n");
    ASSERT_FALSE(p.failed) << p.message;
    // A middle colour without a position is placed halfway.
    EXPECT_EQ(root(p.theme, "a", 0)->fill.midAt, 0.5f);
    EXPECT_EQ(root(p.theme, "a", 1)->fill.midAt, 0.2f);
    // The position may follow the colour: the default must not win over a value that is read
    // later.
    EXPECT_EQ(root(p.theme, "a", 2)->fill.midAt, 0.2f);
    // A position of 0 written before the colour counts as not given, so the default of 0.5
    // replaces it. The second stop gets 0.66 in the same way.
    EXPECT_EQ(root(p.theme, "a", 3)->fill.midAt, 0.5f);
    EXPECT_EQ(root(p.theme, "a", 3)->fill.mid2At, 0.66f);
    EXPECT_EQ(root(p.theme, "a", 3)->fill.midCount, 2);
}

TEST(ThemeReader, TablesAndOrder) {
    Parsed p;
    parse(p,
          "[[skin.button]]\ntype = \"circle\"\ncolor = \"$late\"\n"
          "[[skin.button]]\ntype = \"group\"\n"
          "[[skin.button.children]]\ntype = \"circle\"\ninner = 0.1\n"
          "[palette]\nlate = \"#112233\"\nlate = \"#FFFFFF\"\n");
    ASSERT_FALSE(p.failed) << p.message;
    ThemeSkin* s = themeSkinFind(p.theme, "button");
    EXPECT_EQ(s->rootCount, 2);
    SkinLayer* first = root(p.theme, "button", 0);
    // The variable is defined after the layer that uses it and still resolves to index 0.
    EXPECT_EQ(first->fill.color.ref, 0);
    EXPECT_NEAR(first->fill.color.r, 0x11 / 255.0f, 1e-6);  // the first definition wins
    SkinLayer* second = root(p.theme, "button", 1);
    // A children table belongs to the latest top-level layer of its skin, so the circle goes to
    // the group and the first layer stays without children.
    EXPECT_EQ(second->childCount, 1);
    // A parent is stored as an index, and the difference of the two pointers gives the index of
    // the group in the pool.
    EXPECT_EQ(p.theme->layers[second->firstChild].parent, (int)(second - p.theme->layers));
    EXPECT_EQ(first->childCount, 0);
}

// Outside skins and instances a value that does not fit its key is passed over and the file still
// loads. spacing wants a pair and rounding a single number, so both keep their default of 4.
TEST(ThemeReader, IgnoredValues) {
    Parsed p;
    parse(p,
          "[globals]\nspacing = 7\napp_bar_center_title = true\nnot_a_metric = 3\nrounding = [1, 2]\n"
          "[toolbar]\nbg = \"@button.bg\"\nborder = \"#zz\"\nitem_icon = \"$missing\"\n"
          "[palette]\n"
          "[window]\nbg = 12\n");
    ASSERT_FALSE(p.failed) << p.message;
    Theme* t = p.theme;
    EXPECT_EQ(t->globals.spacing[0], 4);
    EXPECT_EQ(t->globals.app_bar_center_title, 0);
    EXPECT_EQ(t->globals.rounding, 4);
    // A value that was passed over must not be marked as set either, or a save would write it as
    // the file's own choice.
    EXPECT_EQ(t->globalSet[0], 0);
    char text[64];
    // An "@" reference is not a colour for a palette entry, but the string is kept as a custom
    // value, and so is the number 12 for window.bg.
    EXPECT_EQ(themeCustomString(t, "toolbar", "bg", text, sizeof text), 0);
    EXPECT_STREQ(text, "@button.bg");
    EXPECT_FALSE(themePaletteIsSet(t, themePaletteIndex("toolbar.bg")));
    EXPECT_FALSE(themePaletteIsSet(t, themePaletteIndex("toolbar.border")));
    EXPECT_FALSE(themePaletteIsSet(t, themePaletteIndex("window.bg")));
    int twelve = 0;
    EXPECT_EQ(themeCustomInt(t, "window", "bg", &twelve), 0);
    EXPECT_EQ(twelve, 12);
    // Only those two are kept. The broken "#zz", the unknown "$missing" and the unfit globals
    // leave nothing behind.
    EXPECT_EQ(t->customCount, 2);
}

// Blanks around the parts of a table name are dropped, so "[ other . table ]" is found as
// "other.table", and words after the bracket are ignored. A line with only a key or only a value
// is skipped.
TEST(ThemeReader, LexicalDetails) {
    Parsed p;
    parse(p,
          "# comment\n"
          "   \t\n"
          "[ other . table ]   trailing words\n"
          "value = 0x10 # hex float text\n"
          "esc = \"a\\u00e4\\u20ac\\q\\n\"\n"
          "keyonly\n"
          "= 5\n"
          "[[skin.a]]\ntype = \"circle\"\nvisible = true# comment right after\n"
          "[[]]\ntype = \"ring\"\nouter = 1\n"
          "name = \"bad \\u12\"\n");
    ASSERT_FALSE(p.failed) << p.message;
    int v = 0;
    EXPECT_EQ(themeCustomInt(p.theme, "other.table", "value", &v), 0);
    // Numbers may be written in hexadecimal: 0x10 is 16.
    EXPECT_EQ(v, 16);
    char text[64];
    EXPECT_EQ(themeCustomString(p.theme, "other.table", "esc", text, sizeof text), 0);
    EXPECT_STREQ(text, "a\xC3\xA4\xE2\x82\xAC\n");
    EXPECT_EQ(p.theme->customCount, 2);
    // The empty header repeats the previous one: a second top-level layer.
    EXPECT_EQ(themeSkinFind(p.theme, "a")->rootCount, 2);
    // The broken escape leaves a layer's name empty without refusing the file; for the type of an
    // instance the same mistake is an error.
    EXPECT_STREQ(root(p.theme, "a", 1)->name, "");
}

TEST(ThemeReader, CustomValuesReplaceAndCap) {
    std::string text = "[app]\nv = 1\nv = 2.5\n";
    // With v that makes 71 different keys for 64 places, so the last seven are dropped.
    for (int i = 0; i < 70; i++) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    Parsed p;
    parse(p, text);
    EXPECT_EQ(p.theme->customCount, 64);
    float f = 0;
    EXPECT_EQ(themeCustomNumber(p.theme, "app", "v", &f), 0);
    // The second v replaces the first in its place, so it takes no further slot and is still at
    // index 0 below.
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(themeCustomKind(p.theme, 0), THEME_CUSTOM_NUMBER);
}

// The size includes the terminator. Plain text that is too long is cut and still counts as read,
// so "toolong" in 4 bytes gives "too". An escape is never split: "ab" and the two bytes of U+00E4
// would need 5 bytes, so that read fails.
TEST(ThemeReader, ReadStringRules) {
    struct Case {
        const char* in;
        size_t cap;
        int rc;
        const char* out;
    } cases[] = {
        {"\"plain\" rest", 64, 0, "plain"},
        {"\"toolong\"", 4, 0, "too"},
        {"\"ab\\u00e4\"", 4, -1, ""},  // no room for the two bytes
        {"noquote", 64, -1, ""},
        {"\"open", 64, -1, ""},
        {"\"\\x\\\\\"", 64, 0, "\\"},
    };
    for (const Case& c : cases) {
        ThemeParseState s;
        themeParseBegin(&s, c.in, strlen(c.in));
        char out[64] = "";
        EXPECT_EQ(themeReadString(&s, out, c.cap), c.rc) << c.in;
        // After a failure the buffer's contents are not promised, so they are not compared.
        if (c.rc == 0) {
            EXPECT_STREQ(out, c.out) << c.in;
        }
    }
}

}  // namespace

namespace {

// The first allocation of a parse is the skin registry and the second the layer pool, which is
// what the numbers in the table rely on. An extra allocation before them would shift both
// messages.
TEST(ThemeReader, GrowthFailureMessages) {
    const char* text = "[[skin.a]]\ntype = \"circle\"\n";
    struct {
        int failAt;
        const char* message;
    } cases[] = {{1, "loadTheme refused t: skin registry allocation failed"},
                 {2, "loadTheme refused t: layer pool allocation failed"}};
    for (const auto& c : cases) {
        Theme* t = (Theme*)calloc(1, sizeof(Theme));
        StderrCapture err;
        themeSetAllocFailAt(c.failAt);
        EXPECT_EQ(themeParseText(t, text, strlen(text), "t"), -1);
        themeSetAllocFailAt(0);
        std::string log = err.take();
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // A skin that was registered before the layer pool failed must be gone again after the
        // refusal.
        EXPECT_EQ(t->skinCount, 0);
        themeFree(t);
        free(t);
    }
}

}  // namespace

namespace {

// A palette name that is not a bare key could not be written back as one:
// the written theme would not read again.
TEST(ThemeReader, PaletteNamesAreBareKeys) {
    Parsed p;
    // The first palette line has an opening quote in its name and no closing one. It must be
    // passed over without refusing the file, and the next variable must still work.
    parse(p, "[palette]\n\"k = \"#112233\"\nink = \"#445566\"\n[button]\ntext = \"$ink\"\n");
    ASSERT_FALSE(p.failed) << p.message;
    for (int i = 0; i < themePaletteVarCount(p.theme); i++)
        EXPECT_EQ(strchr(themePaletteVarName(p.theme, i), '"'), nullptr) << themePaletteVarName(p.theme, i);
    EXPECT_GE(themePaletteVarFind(p.theme, "ink"), 0);
    ThemeTextOut out;
    ASSERT_EQ(themeSerialize(p.theme, &out), 0);
    // Reading the written text again is the real check: a name with a quote in it would only show
    // its damage here.
    Parsed again;
    parse(again, std::string(out.data, out.length));
    EXPECT_FALSE(again.failed) << again.message << "\n" << std::string(out.data, out.length);
    // The failure text above still reads this buffer, so it is freed last.
    free(out.data);
}

}  // namespace
