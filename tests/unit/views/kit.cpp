// The launcher's drawing kit: font set faces, sizes, slots and rebuilds, the
// launcher colours from a theme, and what the drawing operations put into
// the renderer (badges, covers, initial tiles, row buttons, user rows, the
// band and the column message), with clicks driven through whole frames.
#include "views/kit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/string_util.h"
#include "gpu/renderer.h"
#include "kit_probe.h"
#include "ui/font.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui_harness.h"

using kittest::Box;
using kittest::Probe;
using kittest::ThemeFile;

namespace {

// The value is used directly as an index into a face's glyph slots, and none of the text drawn in
// these tests contains it. A set flag can therefore come from markFaces alone.
constexpr int32_t MARK_GLYPH = 0xDF;  // not in a font's first atlas until drawn

// A window whose font set goes before the window does.
struct Window : uitest::Harness {
    explicit Window(int w = 800, int h = 600) : Harness(w, h) {}
    // The body of a derived destructor runs before the base class is torn down, so ctx and the
    // renderer behind it still exist while the faces are released.
    ~Window() { fontSetFreeFor(ctx); }
};

// Draws the mark glyph into every face, so a rebuilt face shows as one
// without it.
int markFaces(FontSet* set) {
    // The result is the baseline for a later markedFaces call. Null faces are skipped, so the
    // count follows the faces that really loaded.
    int n = 0;
    for (UiFont* f : set->faces)
        if (f && fontBaseGlyph(f, MARK_GLYPH)) n++;
    return n;
}

// Reads the slot flag and does not call fontBaseGlyph, because that call would itself draw the
// mark. A count equal to markFaces' result means no face was remade, and 0 means all of them were.
int markedFaces(const FontSet* set) {
    int n = 0;
    for (const UiFont* f : set->faces)
        if (f && f->slots[MARK_GLYPH].present) n++;
    return n;
}

// Rounds to the nearest whole pixel with halves going up, then holds the result at 4 or more:
// 16.74 gives 17, while 2.3 rounds to 2 and comes out as 4.
float expectedEm(float pixels) {
    float em = std::floor(pixels + 0.5f);
    return em < 4 ? 4 : em;
}

// The ASSERT macros need a function returning void. Call this before fontSetFor or themeColorsGet
// in a test, as both are expected to reflect the loaded theme.
void loadTheme(uitest::Harness& h, const ThemeFile& theme) {
    ASSERT_FALSE(theme.path.empty());
    ASSERT_EQ(themeReload(h.ctx, theme.path.c_str()), 1);
}

// A file that can't be read gives -1. Cast to size_t that becomes the largest possible value, so a
// comparison with a loaded font's size fails instead of passing by accident.
long fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// The glyph's place in the font's first atlas, to tell which letter a quad is.
float glyphU(UiFont* font, int32_t cp) {
    // Asking for the glyph also puts it into the atlas if it was not there yet. The -1 for a
    // missing glyph lies outside the 0 to 1 texture range, so it can't equal the edge of a drawn
    // quad.
    const GlyphSlot* g = fontBaseGlyph(font, cp);
    return g ? g->uvLeft : -1;
}

}  // namespace

TEST(ViewsKit, FontSetFacesFollowTheBaseSizeAndScale) {
    Window h;
    ThemeFile theme(
        "name = \"Faces\"\n[fonts]\n"
        "bold = \"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf\"\n"
        "mono = \"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf\"\n");
    loadTheme(h, theme);
    // Each factor multiplies the scaled line height of the context's font. With a line height of
    // 16 at scale 1.25 the base is 20, so the hero face is 2.79 * 20 = 55.8, rounded to 56, and
    // the tiny face 14.8, rounded to 15.
    struct Face {
        int32_t index;
        float factor;
    } faces[] = {{FACE_HERO, 2.79f},      {FACE_TITLE, 1.3f}, {FACE_SUBTITLE, 0.95f}, {FACE_CAPTION, 1.25f},
                 {FACE_BOLD, 1.0f},       {FACE_BOLD_LARGE, 1.75f}, {FACE_SMALL, 0.86f}, {FACE_TINY, 0.74f},
                 {FACE_BODY, 1.07f}};
    // One window goes through all three scales, so the second and third passes check sets rebuilt
    // in place and not just a first build.
    for (float scale : {1.0f, 1.25f, 2.0f}) {
        contextSetScale(h.ctx, scale);
        FontSet* set = fontSetFor(h.ctx);
        ASSERT_NE(set, nullptr);
        float line = fontLineHeight(contextFont(h.ctx));
        // Read back from the context, so the expected sizes follow the scale the context really
        // holds and not the number passed in.
        float s = contextScale(h.ctx);
        ASSERT_GT(line, 0);
        EXPECT_EQ(set->baseLineHeight, line) << scale;
        EXPECT_EQ(set->scale, s) << scale;
        float e = line * s;
        for (const Face& f : faces) {
            ASSERT_NE(set->faces[f.index], nullptr) << f.index;
            // Exact comparison works here because the expected sizes are whole numbers after
            // rounding.
            EXPECT_EQ(set->faces[f.index]->em, expectedEm(f.factor * e)) << "face " << f.index << " at " << scale;
            EXPECT_EQ(fontSetFace(h.ctx, f.index), set->faces[f.index]);
        }
        ASSERT_NE(set->faces[FACE_MONO], nullptr);
        // Mono stands outside the table because 2 pixels come off before the scale is applied.
        // With a line height of 16 at scale 1.25 that is (17.12 - 2) * 1.25 = 18.9, rounded to 19.
        EXPECT_EQ(set->faces[FACE_MONO]->em, expectedEm((1.07f * line - 2.0f) * s)) << scale;
    }
    // Bold and mono are the theme's own faces, the others the default text font.
    FontSet* set = fontSetFor(h.ctx);
    // The byte count of the loaded font data serves as the file's fingerprint, which tells the
    // theme's fonts from the default without comparing names or glyphs.
    EXPECT_EQ(set->faces[FACE_BOLD]->text.size,
              (size_t)fileSize("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    EXPECT_EQ(set->faces[FACE_MONO]->text.size,
              (size_t)fileSize("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    EXPECT_EQ(set->faces[FACE_SMALL]->text.size, contextFont(h.ctx)->text.size);
}

TEST(ViewsKit, DisplayFacesAreTheThemeFontsBesideTheProgram) {
    // The program finds "themes/velvet2/..." beside itself in bin/.
    std::string bin = RUVVA_EXE;
    // Cuts the program's path at its last slash, leaving the directory that holds it.
    bin = bin.substr(0, bin.rfind('/'));
    char previous[PATH_MAX];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The working directory belongs to the whole process, so the old one is kept in previous and
    // put back at the end for the tests that follow.
    ASSERT_EQ(chdir(bin.c_str()), 0);
    std::string fonts = bin + "/themes/velvet2/fonts/";
    long boldSize = fileSize(fonts + "Oswald-Bold.ttf"), mediumSize = fileSize(fonts + "Oswald-Medium.ttf"),
         semiSize = fileSize(fonts + "Oswald-SemiBold.ttf");
    {
        // Made after the change of directory, so a relative font path is looked up in bin/. The
        // inner scope closes the window and frees its faces before the directory changes back.
        Window h;
        FontSet* set = fontSetFor(h.ctx);
        ASSERT_NE(set, nullptr);
        // A missing file would give -1 here, so these checks separate an absent font file from a
        // face that loaded the wrong one.
        ASSERT_GT(boldSize, 0);
        ASSERT_GT(mediumSize, 0);
        ASSERT_GT(semiSize, 0);
        ASSERT_NE(set->faces[FACE_HERO], nullptr);
        ASSERT_NE(set->faces[FACE_TITLE], nullptr);
        ASSERT_NE(set->faces[FACE_SUBTITLE], nullptr);
        ASSERT_NE(set->faces[FACE_CAPTION], nullptr);
        EXPECT_EQ((long)set->faces[FACE_HERO]->text.size, boldSize);
        // Title and subtitle come from the same medium file and differ in pixel size alone, so
        // equal byte counts are right for these two.
        EXPECT_EQ((long)set->faces[FACE_TITLE]->text.size, mediumSize);
        EXPECT_EQ((long)set->faces[FACE_SUBTITLE]->text.size, mediumSize);
        EXPECT_EQ((long)set->faces[FACE_CAPTION]->text.size, semiSize);
    }
    ASSERT_EQ(chdir(previous), 0);
}

TEST(ViewsKit, MissingFaceFallsBackToTheBaseFont) {
    Window h;
    ThemeFile theme("name = \"Missing\"\n[fonts]\nbold = \"/nonexistent/kit/Bold.ttf\"\n");
    loadTheme(h, theme);
    FontSet* set = fontSetFor(h.ctx);
    ASSERT_NE(set, nullptr);
    // The set keeps a null for a face that would not load, and fontSetFace puts the context's font
    // in its place. Code that reads faces directly has to check for null itself.
    EXPECT_EQ(set->faces[FACE_BOLD], nullptr);
    EXPECT_EQ(set->faces[FACE_BOLD_LARGE], nullptr);
    EXPECT_EQ(fontSetFace(h.ctx, FACE_BOLD), contextFont(h.ctx));
    EXPECT_EQ(fontSetFace(h.ctx, FACE_BOLD_LARGE), contextFont(h.ctx));
    EXPECT_NE(fontSetFace(h.ctx, FACE_HERO), contextFont(h.ctx)) << "a face that loaded is used";
    // FONT_SET_FACES is one past the last valid index and -1 is one before the first, so the two
    // calls cover both ends of the range check.
    EXPECT_EQ(fontSetFace(h.ctx, FONT_SET_FACES), contextFont(h.ctx)) << "no such face";
    EXPECT_EQ(fontSetFace(h.ctx, -1), contextFont(h.ctx));
    // A face that is missing never counts as a reason to rebuild.
    int marked = markFaces(set);
    // With no marks at all, the comparison after the second fontSetFor would be 0 against 0 and
    // prove nothing.
    ASSERT_GT(marked, 0);
    fontSetFor(h.ctx);
    EXPECT_EQ(markedFaces(set), marked);
}

TEST(ViewsKit, FontSetRebuildsOnceWhenTheScaleChanges) {
    Window h;
    FontSet* set = fontSetFor(h.ctx);
    ASSERT_NE(set, nullptr);
    int loaded = 0;
    // Counted at run time, since which faces load depends on the font files found on the machine.
    for (UiFont* f : set->faces) loaded += f ? 1 : 0;
    // Every loaded face has to take the mark. Otherwise the counts compared below could not show
    // that all of them were kept.
    ASSERT_EQ(markFaces(set), loaded);
    // Later frames with the same size and scale keep every face.
    for (int i = 0; i < 3; i++)
        h.frame([&](UiContext* ctx) { EXPECT_EQ(fontSetFor(ctx), set); });
    EXPECT_EQ(markedFaces(set), loaded);

    contextSetScale(h.ctx, 1.25f);
    // The set is rebuilt in its own slot, so a FontSet pointer stays good across a scale change. A
    // UiFont pointer taken from it earlier does not, because the faces are replaced.
    EXPECT_EQ(fontSetFor(h.ctx), set);
    EXPECT_EQ(markedFaces(set), 0) << "all faces were made again";
    EXPECT_EQ(set->scale, 1.25f);
    // The new faces start without the mark, so they are marked again before the check that the
    // following frame leaves them alone.
    ASSERT_EQ(markFaces(set), loaded);
    h.frame([&](UiContext* ctx) { fontSetFace(ctx, FACE_BODY); });
    fontSetFor(h.ctx);
    EXPECT_EQ(markedFaces(set), loaded) << "the next frame rebuilds nothing";

    // Freeing empties the slot but leaves it readable, which is why set can still be inspected.
    // The zeroed line height and scale match no real font, and the window's destructor later calls
    // fontSetFreeFor on this emptied state.
    fontSetFree(set);
    for (UiFont* f : set->faces) EXPECT_EQ(f, nullptr);
    EXPECT_EQ(set->baseLineHeight, 0);
    EXPECT_EQ(set->scale, 0);
}

TEST(ViewsKit, NinthWindowSharesTheFirstSlotWithoutRebuilding) {
    std::vector<std::unique_ptr<Window>> windows;
    // The windows are held by pointer, so they stay at the same address while the vector grows.
    for (int i = 0; i < FONT_SET_SLOTS + 1; i++) windows.push_back(std::make_unique<Window>(160, 120));
    for (auto& w : windows) ASSERT_NE(w->ctx, nullptr);
    UiContext* ninth = windows[FONT_SET_SLOTS]->ctx;
    // Set before the ninth window asks for fonts, so a set built for it would show scale 2 and a
    // borrowed one still shows 1.
    contextSetScale(ninth, 2.0f);

    FontSet* sets[FONT_SET_SLOTS];
    for (int i = 0; i < FONT_SET_SLOTS; i++) {
        sets[i] = fontSetFor(windows[i]->ctx);
        ASSERT_NE(sets[i], nullptr);
        // No two windows may be handed the same slot while free ones remain.
        for (int j = 0; j < i; j++) EXPECT_NE(sets[i], sets[j]);
        EXPECT_EQ(fontSetFor(windows[i]->ctx), sets[i]) << "found again";
    }
    int firstMarks = markFaces(sets[0]);
    ASSERT_GT(firstMarks, 0);

    // With every slot taken, the extra window borrows slot 0 as it stands. Its scale of 2 differs
    // from the set's 1, which would normally trigger a rebuild, and that would replace the faces
    // the first window is using.
    FontSet* shared = fontSetFor(ninth);
    EXPECT_EQ(shared, sets[0]);
    EXPECT_EQ(shared->scale, 1.0f) << "built for the first window and left so";
    EXPECT_EQ(markedFaces(sets[0]), firstMarks);
    EXPECT_EQ(fontSetFace(ninth, FACE_HERO), sets[0]->faces[FACE_HERO]);

    // Closing the first window moves the last slot into its place, fonts and all.
    UiFont* lastHero = sets[FONT_SET_SLOTS - 1]->faces[FACE_HERO];
    int lastMarks = markFaces(sets[FONT_SET_SLOTS - 1]);
    fontSetFreeFor(windows[0]->ctx);
    // The set has to be fetched again, because after the move the old pointer for the last window
    // no longer names that window's set.
    FontSet* moved = fontSetFor(windows[FONT_SET_SLOTS - 1]->ctx);
    EXPECT_EQ(moved->faces[FACE_HERO], lastHero);
    EXPECT_EQ(markedFaces(moved), lastMarks);
    FontSet* own = fontSetFor(ninth);
    EXPECT_NE(own, moved);
    EXPECT_EQ(own->scale, 2.0f) << "a free slot gives the ninth window its own set";
    // The windows are still open here. The pointers in sets refer to the slots themselves, so the
    // loop sees each slot emptied, including the one the ninth window had just been given.
    fontSetFreeAll();
    for (int i = 0; i < FONT_SET_SLOTS; i++) {
        for (UiFont* f : sets[i]->faces) EXPECT_EQ(f, nullptr);
    }
}

TEST(ViewsKit, ThemeColoursFromPaletteVariablesElseDefaults) {
    // These values are repeated here by hand, so a change to the kit's built-in colours has to be
    // made in this test as well.
    const float accentDefault[4] = {0.48f, 0.76f, 0.31f, 1};
    const float surfaceDefault[4] = {0.03f, 0.03f, 0.04f, 1};
    {
        Window h;
        // Fills the global g_themeColors from this window's theme. The global is shared by all
        // tests, so each one calls this before reading it, or it would see the colours left by the
        // test before.
        themeColorsGet(h.ctx);
        float text[4], caption[4];
        ASSERT_TRUE(contextPaletteColor(h.ctx, "label.text", text));
        ASSERT_TRUE(contextPaletteColor(h.ctx, "label.caption", caption));
        EXPECT_TRUE(kittest::sameColour(g_themeColors.accent, accentDefault));
        EXPECT_TRUE(kittest::sameColour(g_themeColors.highlight, accentDefault));
        EXPECT_TRUE(kittest::sameColour(g_themeColors.text, text));
        EXPECT_TRUE(kittest::sameColour(g_themeColors.textDim, caption));
        EXPECT_TRUE(kittest::sameColour(g_themeColors.surface, surfaceDefault));
    }
    {
        Window h;
        // accent_dark stands before accent, so a lookup that matched by prefix would find black
        // first. There is no plain text entry in the palette, which leaves the label's text colour
        // to be used.
        ThemeFile theme(
            "name = \"Colours\"\n[palette]\n"
            "accent_dark = \"#000000\"\n"
            "accent = \"#FF0000\"\n"
            "text_dim = \"#00FF0080\"\n"
            "[label]\ntext = \"#3366FF\"\n");
        loadTheme(h, theme);
        themeColorsGet(h.ctx);
        const float red[4] = {1, 0, 0, 1};
        // The last two hex digits are the alpha: 0x80 is 128, and 128 / 255 is about 0.502.
        const float green[4] = {0, 1, 0, 128.0f / 255.0f};
        // 0x33 is 51 and 0x66 is 102, which over 255 give 0.2 and 0.4.
        const float blue[4] = {0.2f, 0.4f, 1, 1};
        for (int i = 0; i < 4; i++) {
            EXPECT_NEAR(g_themeColors.accent[i], red[i], 1e-3) << "exact name, not accent_dark";
            EXPECT_NEAR(g_themeColors.textDim[i], green[i], 1e-3);
            EXPECT_NEAR(g_themeColors.text[i], blue[i], 1e-3) << "the label colour stands in";
        }
        // Highlight does not follow accent. With accent set to red and no highlight given, it
        // stays at the built-in green.
        EXPECT_TRUE(kittest::sameColour(g_themeColors.highlight, accentDefault));
        EXPECT_TRUE(kittest::sameColour(g_themeColors.surface, surfaceDefault));
    }
}

TEST(ViewsKit, TextInABandEndsWhereTheTextEnds) {
    Window h;
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        UiFont* base = contextFont(ctx);
        Probe p(ctx);
        // The null font stands for the context's own font, which is why the returned end is
        // checked against the width measured with base.
        float end = uiTextDraw(ctx, nullptr, "Peli", g_themeColors.text, 30, 100, 40);
        EXPECT_FLOAT_EQ(end, 30 + textWidthStr(base, "Peli"));
        EXPECT_EQ(p.quadsOf(g_themeColors.text), 4);
        Box b = p.quadBox(g_themeColors.text);
        float mid = (b.y0 + b.y1) / 2;
        // The band runs from 100 to 140, so its middle is 120. The letters have no descenders and
        // their box does not sit exactly on the middle of the line, hence the tolerance of half a
        // line.
        EXPECT_NEAR(mid, 120, fontLineHeight(base) / 2) << "centred in the band";
        // Empty text returns the start position, so a caller can chain further text from the
        // result without a special case.
        EXPECT_FLOAT_EQ(uiTextDraw(ctx, base, "", g_themeColors.text, 30, 100, 40), 30);
    });
}

TEST(ViewsKit, BadgeTextsAndPillWidths) {
    // The last case has a rectangle narrower than the text. The pill is then held at 10 pixels,
    // yet all three characters are still drawn.
    struct Case {
        int32_t count;
        const char* text;  // null: nothing drawn
        float width;       // rectangle width
    } cases[] = {
        {0, nullptr, 40},  {-3, nullptr, 40}, {7, "7", 40},    {99, "99", 40},
        {100, "99+", 40},  {5000, "99+", 40}, {100, "99+", 10},
    };
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    for (const Case& c : cases) {
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            const float rect[4] = {100, 50, c.width, 30};
            Probe p(ctx);
            uiBadgeDraw(ctx, c.count, rect);
            if (!c.text) {
                EXPECT_EQ(p.shapes(), 0) << c.count;
                EXPECT_EQ(p.quads(), 0) << c.count;
                // Leaves the lambda for this frame, and the loop goes on with the next count.
                return;
            }
            float tw = textWidthStr(fontSetFace(ctx, FACE_SMALL), c.text);
            // The pill is the text plus 12 pixels, but no wider than the rectangle. It is set
            // against the right edge, so for a width of 40 it ends at 140 whatever the text.
            float pill = std::fmin(c.width, tw + 12);
            Box b = p.shapeBox(g_themeColors.accent);
            EXPECT_NEAR(b.x1, 100 + c.width, 1e-3) << c.count;
            EXPECT_NEAR(b.w(), pill, 1e-3) << c.count;
            // A pill 20 high in a rectangle 30 high leaves 5 above and 5 below.
            EXPECT_NEAR(b.y0, 50 + 5, 1e-3) << c.count;
            EXPECT_NEAR(b.h(), 20, 1e-3) << c.count;
            EXPECT_EQ(p.quadsOf(g_themeColors.surface), (int)strlen(c.text)) << c.count;
        });
    }
}

TEST(ViewsKit, CoverCropsTheTextureAtItsCentre) {
    // The texture is scaled to fill the rectangle and the overhang is cut equally from both sides.
    // For 1920x1080 in a square, 1080 / 1920 = 0.5625 of the width shows, so 0.21875 goes on each
    // side. For 100x400 in 200x100, 100 / 800 = 0.125 of the height shows, from 0.4375 to 0.5625.
    struct Case {
        int tw, th;
        float rect[4];
        float u0, v0, u1, v1;
    } cases[] = {
        {1920, 1080, {10, 20, 100, 100}, 0.21875f, 0, 0.78125f, 1},
        {100, 400, {0, 0, 200, 100}, 0, 0.4375f, 1, 0.5625f},
        {64, 64, {5, 5, 64, 64}, 0, 0, 1, 1},
    };
    Window h;
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels((size_t)c.tw * c.th * 4, 200);
        Texture* t = textureCreate(h.ctx->renderer, c.tw, c.th, pixels.data(), 1);
        ASSERT_NE(t, nullptr);
        h.frame([&](UiContext* ctx) {
            Probe p(ctx);
            coverDraw(ctx->renderer, t, c.rect, 0.5f);
            ASSERT_EQ(p.quads(), 1);
            // Vertex 0 is the top left corner and vertex 2 the bottom right, so these two are
            // enough to fix both the rectangle and the crop.
            const TexVertex* v = p.quad(0);
            EXPECT_NEAR(v[0].u, c.u0, 1e-5) << c.tw << "x" << c.th;
            EXPECT_NEAR(v[0].v, c.v0, 1e-5) << c.tw << "x" << c.th;
            EXPECT_NEAR(v[2].u, c.u1, 1e-5) << c.tw << "x" << c.th;
            EXPECT_NEAR(v[2].v, c.v1, 1e-5) << c.tw << "x" << c.th;
            EXPECT_FLOAT_EQ(v[0].x, c.rect[0]);
            EXPECT_FLOAT_EQ(v[2].x, c.rect[0] + c.rect[2]);
            EXPECT_FLOAT_EQ(v[2].y, c.rect[1] + c.rect[3]);
            EXPECT_FLOAT_EQ(v[0].a, 0.5f);
            // Nothing without a texture or a rectangle to fill.
            const float empty[4] = {0, 0, 0, 10};
            coverDraw(ctx->renderer, nullptr, c.rect, 1);
            coverDraw(ctx->renderer, t, empty, 1);
            EXPECT_EQ(p.quads(), 1);
        });
        // Destroyed after the frame has ended, since the quad recorded in the frame refers to the
        // texture.
        textureDestroy(t);
    }
}

TEST(ViewsKit, InitialTileUpperCasesAOneByteLetterOnly) {
    // The third name starts with a two-byte UTF-8 letter. Like an empty or null name it gets the
    // bare tile, while a digit passes through unchanged.
    struct Case {
        const char* name;
        int32_t letter;  // 0: none
    } cases[] = {{"nimi", 'N'}, {"Olli", 'O'}, {"\xc3\xa4iti", 0}, {"", 0}, {nullptr, 0}, {"7up", '7'}};
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    for (const Case& c : cases) {
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            const float rect[4] = {20, 30, 40, 40};
            const float tile[4] = {1, 1, 1, 0.08f};
            Probe p(ctx);
            uiLabelCentered(ctx, c.name, rect);
            // The tile is checked before the letter, because it is drawn in every case, even for a
            // null name.
            Box b = p.shapeBox(tile);
            EXPECT_FLOAT_EQ(b.x0, 20);
            EXPECT_FLOAT_EQ(b.y1, 70);
            if (!c.letter) {
                EXPECT_EQ(p.quads(), 0) << (c.name ? c.name : "(null)");
                return;
            }
            ASSERT_EQ(p.quadsOf(g_themeColors.highlight), 1) << c.name;
            // Comparing the left texture edge tells which glyph was drawn, so "nimi" has to show
            // the capital N and not just some letter.
            EXPECT_FLOAT_EQ(p.quad(0)->u, glyphU(fontSetFace(ctx, FACE_CAPTION), c.letter)) << c.name;
            Box g = p.quadBox(g_themeColors.highlight);
            EXPECT_NEAR((g.x0 + g.x1) / 2, 40, 3) << "centred";
        });
    }
}

TEST(ViewsKit, RowButtonClickThroughTheBehaviourCoreReportsOnce) {
    Window h;
    std::vector<int> clicks;
    const float rect[4] = {20, 20, 120, 30};
    auto body = [&](UiContext* ctx) {
        themeColorsGet(ctx);
        // One entry per frame, zeros included, so the vector shows in which frame the click came
        // and that it did not repeat.
        clicks.push_back(uiRowButton(ctx, nullptr, "rv_button", "Asenna", g_themeColors.text, true, rect, false));
    };
    kittest::clickAt(h, 60, 35, body);
    h.frame(body);
    // Four of the entries come from the frames clickAt runs and the fifth from the extra frame,
    // which would catch a click reported again after the release.
    EXPECT_EQ(clicks, (std::vector<int>{0, 0, 1, 0, 0})) << "on the release, once";
    // A press that leaves the button before the release is no click.
    clicks.clear();
    kittest::pointerEvent(h, PLATFORM_EVENT_BUTTON_DOWN, 60, 35);
    h.frame(body);
    // The motion and the release arrive in the same frame, so the button has to judge the release
    // by where the pointer is then and not by where it was pressed.
    kittest::pointerEvent(h, PLATFORM_EVENT_MOTION, 400, 300);
    kittest::pointerEvent(h, PLATFORM_EVENT_BUTTON_UP, 400, 300);
    h.frame(body);
    EXPECT_EQ(clicks, (std::vector<int>{0, 0}));
}

TEST(ViewsKit, DisabledRowButtonNeverClicksAndDrawsDim) {
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    int clicks = 0;
    const float rect[4] = {20, 20, 120, 30};
    // The results live outside the body so that they can be checked after clickAt. They hold what
    // the last frame drew.
    float dim[4] = {}, disabledBg[4] = {};
    // Starting at -1 makes the checks fail if the body did not run.
    int dimQuads = -1, givenQuads = -1;
    Box disabledBox;
    auto body = [&](UiContext* ctx) {
        themeColorsGet(ctx);
        memcpy(dim, g_themeColors.textDim, sizeof dim);
        // The expected label colour is text_dim with its alpha halved. The button is passed accent
        // as its colour, so a glyph in accent would mean the disabled state was ignored.
        dim[3] *= 0.5f;
        contextPaletteColor(ctx, "button.disabled_bg", disabledBg);
        Probe p(ctx);
        clicks += uiRowButton(ctx, nullptr, "rv_button", "Poista", g_themeColors.accent, false, rect, false);
        dimQuads = p.quadsOf(dim);
        givenQuads = p.quadsOf(g_themeColors.accent);
        disabledBox = p.shapeBox(disabledBg);
    };
    kittest::clickAt(h, 60, 35, body);
    EXPECT_EQ(clicks, 0);
    // An active id of 0 means the press did not capture the button, which a missing click alone
    // would not show.
    EXPECT_EQ(h.ctx->activeId, 0u);
    EXPECT_EQ(dimQuads, 6) << "text_dim at half its alpha";
    EXPECT_EQ(givenQuads, 0);
    EXPECT_NEAR(disabledBox.w(), 120, 1e-3) << "the disabled look over the button";
}

TEST(ViewsKit, RowButtonCapsLabelOrShortenedLabelWithTooltip) {
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    const float wide[4] = {20, 20, 200, 30};
    const float narrow[4] = {20, 80, 70, 30};
    const char* longLabel = "K\xc3\xa4ynnist\xc3\xa4 uudelleen";
    std::string tooltip;
    // The point lies inside the narrow button, which covers 20 to 90 across and 80 to 110 down,
    // and outside the wide one. So just the shortened label can set the tooltip.
    kittest::pointerEvent(h, PLATFORM_EVENT_MOTION, 50, 95);
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        Probe p(ctx);
        uiRowButton(ctx, nullptr, "rv_play", "Liity", g_themeColors.surface, true, wide, true);
        ASSERT_EQ(p.quadsOf(g_themeColors.surface), 5);
        UiFont* caption = fontSetFace(ctx, FACE_CAPTION);
        EXPECT_FLOAT_EQ(p.quad(0)->u, glyphU(caption, 'L')) << "upper-cased in the caption face";
        Box b = p.quadBox(g_themeColors.surface);
        EXPECT_NEAR((b.x0 + b.x1) / 2, 120, 3) << "centred";
        EXPECT_STREQ(ctx->tooltipText, "") << "a label that fits has no tooltip";

        // A new probe counts from the moment it is made, which keeps the first button's glyphs out
        // of these numbers.
        Probe q(ctx);
        uiRowButton(ctx, nullptr, "rv_play", longLabel, g_themeColors.text, true, narrow, true);
        int n = q.quadsOf(g_themeColors.text);
        ASSERT_GT(n, 1);
        UiFont* bold = fontSetFace(ctx, FACE_BOLD);
        EXPECT_FLOAT_EQ(q.quad(0)->u, glyphU(bold, 'K')) << "the label as given, in bold";
        // Glyphs are recorded in text order, so the last quad is the end of the shortened label.
        const TexVertex* last = q.quad(n - 1);
        FontView view;
        fontViewBase(bold, &view);
        const GlyphSlot* dots = fontGlyph(bold, &view, 0x2026);
        ASSERT_NE(dots, nullptr);
        EXPECT_FLOAT_EQ(last->u, dots->uvLeft) << "cut with an ellipsis";
        // The label may use the button's 70 pixels less 16 kept clear, 54 in all. The extra pixel
        // allows for glyph edges.
        EXPECT_LE(q.quadBox(g_themeColors.text).w(), 70 - 16 + 1);
        tooltip = ctx->tooltipText;
    });
    EXPECT_EQ(tooltip, longLabel) << "hovering the shortened label shows it whole";
}

TEST(ViewsKit, SessionRowReportsTheJoinButtonFaceAndRowApart) {
    // The row covers 10 to 410 across and 10 to 70 down, and the three points differ in x alone.
    // Each click must report one target, with the row itself silent when a part inside it was hit.
    struct Case {
        const char* where;
        int x, y;
        SessionRowResult expected;
    } cases[] = {
        {"join button", 368, 40, {0, 1, 0}},
        {"picture", 30, 40, {0, 0, 1}},
        {"row", 200, 40, {1, 0, 0}},
    };
    const float rect[4] = {10, 10, 400, 60};
    for (const Case& c : cases) {
        // A fresh window for each case, so no press or hover from the case before carries over.
        Window h;
        SessionRowResult seen = {0, 0, 0};
        auto body = [&](UiContext* ctx) {
            themeColorsGet(ctx);
            SessionRow row = {};
            row.id = 42;
            row.name = "Aino";
            row.status = "Pelaa: Lumikki";
            row.canJoin = 1;
            SessionRowResult r = sessionRowDraw(ctx, &row, rect);
            // Summed over the frames of the click, so a result reported twice would show as 2 and
            // fail.
            seen.rowClicked += r.rowClicked;
            seen.joinClicked += r.joinClicked;
            seen.faceClicked += r.faceClicked;
        };
        kittest::clickAt(h, c.x, c.y, body);
        EXPECT_EQ(seen.rowClicked, c.expected.rowClicked) << c.where;
        EXPECT_EQ(seen.joinClicked, c.expected.joinClicked) << c.where;
        EXPECT_EQ(seen.faceClicked, c.expected.faceClicked) << c.where;
    }
}

TEST(ViewsKit, SessionRowStatusColourAndTooltip) {
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    const float own[4] = {0.9f, 0.1f, 0.7f, 1};
    // A given status colour wins over everything. Without one the status turns accent if it
    // follows the badge and the count is above zero, and otherwise stays dim. A badge on a row
    // that does not follow it changes nothing.
    struct Case {
        const char* name;
        const float* statusColour;
        int32_t followsBadge, badge;
        int which;  // 0 given, 1 accent, 2 text_dim
    } cases[] = {
        {"given colour", own, 1, 3, 0},
        {"follows a badge", nullptr, 1, 3, 1},
        {"follows no badge", nullptr, 1, 0, 2},
        {"badge alone", nullptr, 0, 3, 2},
    };
    const float rect[4] = {0, 0, 400, 60};
    for (const Case& c : cases) {
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            const float* expected = c.which == 0 ? own : c.which == 1 ? g_themeColors.accent : g_themeColors.textDim;
            SessionRow row = {};
            row.id = 7;
            row.name = "Aino";
            row.status = "Paikalla";
            row.statusColour = c.statusColour;
            row.statusFollowsBadge = c.followsBadge;
            row.badgeCount = c.badge;
            Probe p(ctx);
            sessionRowDraw(ctx, &row, rect);
            // The status has 8 letters and the name 4. Text is counted as quads and the badge's
            // pill as a shape, so the two stay apart even when both are in accent.
            EXPECT_EQ(p.quadsOf(expected), 8) << c.name;
            EXPECT_EQ(p.quadsOf(g_themeColors.text), 4) << c.name << ": the name";
            // The badge sits at the right end.
            Box pill = p.shapeBox(g_themeColors.accent);
            if (c.badge > 0) {
                EXPECT_NEAR(pill.x1, 400, 1e-3) << c.name;
            }
        });
    }
    // A status cut to the room shows whole as the hovered row's tooltip.
    const char* longStatus = "Pelaa: Avaruusseikkailu kolmannen planeetan takana ja viel\xc3\xa4 kauempana";
    const float narrow[4] = {0, 100, 220, 60};
    std::string tooltip;
    auto body = [&](UiContext* ctx) {
        themeColorsGet(ctx);
        SessionRow row = {};
        row.id = 8;
        row.name = "Eero";
        row.status = longStatus;
        sessionRowDraw(ctx, &row, narrow);
        tooltip = ctx->tooltipText;
    };
    // The point lies inside the narrow row, which covers 0 to 220 across and 100 to 160 down.
    kittest::pointerEvent(h, PLATFORM_EVENT_MOTION, 120, 130);
    h.frame(body);
    EXPECT_EQ(tooltip, longStatus);
}

TEST(ViewsKit, PersonRowOutputsAndTooltip) {
    const float rect[4] = {0, 0, 300, 50};
    struct Case {
        const char* where;
        int x, y;
        // At x = 280 the point is near the right end of the row. With no remove button there, the
        // click has to count for the row.
        bool interactive, removable;
        bool row, remove;  // outputs after the click; both start true when not written
    } cases[] = {
        {"remove button", 264, 25, true, true, false, true},
        {"row", 100, 25, true, true, true, false},
        {"row without remove", 280, 25, true, false, true, true},
        {"not interactive", 100, 25, false, false, true, true},
    };
    for (const Case& c : cases) {
        Window h;
        bool anyRow = false, anyRemove = false;
        bool rowOut = true, removeOut = true;
        auto body = [&](UiContext* ctx) {
            themeColorsGet(ctx);
            // Each output the row should write is cleared before the call. One it should leave
            // alone keeps the true it started with, so any write of false to it shows.
            if (c.interactive) rowOut = false;
            if (c.removable) removeOut = false;
            personRowDraw(ctx, 5, "Ville", "Vieras", false, 0, rect, c.interactive, c.removable, &rowOut,
                          &removeOut);
            // Gathered over the frames, because the output is cleared again in the next frame and
            // the click would be lost by the time of the checks.
            if (c.interactive) anyRow |= rowOut;
            if (c.removable) anyRemove |= removeOut;
        };
        kittest::clickAt(h, c.x, c.y, body);
        if (c.interactive) {
            EXPECT_EQ(anyRow, c.row) << c.where;
        } else {
            EXPECT_TRUE(rowOut) << c.where << ": left as it was";
            EXPECT_EQ(h.ctx->activeId, 0u) << c.where << ": never pressed";
        }
        if (c.removable) {
            EXPECT_EQ(anyRemove, c.remove) << c.where;
        } else {
            EXPECT_TRUE(removeOut) << c.where << ": left as it was";
        }
    }
    Window h;
    const float narrow[4] = {0, 0, 120, 50};
    const char* longName = "Maija-Liisa Virtanen-Korhonen";
    std::string tooltip;
    kittest::pointerEvent(h, PLATFORM_EVENT_MOTION, 60, 25);
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        bool row = false, remove = false;
        personRowDraw(ctx, 9, longName, "Isäntä", false, 2, narrow, true, false, &row, &remove);
        tooltip = ctx->tooltipText;
    });
    EXPECT_EQ(tooltip, longName);
}

TEST(ViewsKit, SectionBandCaptionUpperCased) {
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        Probe p(ctx);
        sectionBandDraw(ctx, "Ei ladattu", 0, 64, 300);
        Box band = p.shapeBox(g_themeColors.surface);
        EXPECT_FLOAT_EQ(band.x0, 0);
        EXPECT_FLOAT_EQ(band.y0, 64);
        EXPECT_FLOAT_EQ(band.w(), 300);
        EXPECT_FLOAT_EQ(band.h(), 20);
        // "Ei ladattu" has ten characters, one of them a blank, which leaves nine quads.
        EXPECT_EQ(p.quadsOf(g_themeColors.textDim), 9) << "the letters, the blank drawing nothing";
        EXPECT_FLOAT_EQ(p.quad(0)->u, glyphU(fontSetFace(ctx, FACE_TINY), 'E'));
        // The second letter is the real proof of the upper-casing, as the first is a capital
        // already.
        EXPECT_FLOAT_EQ(p.quad(1)->u, glyphU(fontSetFace(ctx, FACE_TINY), 'I'));
        Box text = p.quadBox(g_themeColors.textDim);
        EXPECT_GE(text.y0, 64);
        EXPECT_LE(text.y1, 84);
        Probe none(ctx);
        // A width of 0 draws neither the band nor its caption.
        sectionBandDraw(ctx, "Pelaajat", 500, 64, 0);
        EXPECT_EQ(none.shapes(), 0);
        EXPECT_EQ(none.quads(), 0);
    });
}

TEST(ViewsKit, ColumnMessageWithTheDetailBelow) {
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        const float rect[4] = {0, 64, 300, 500};
        Probe p(ctx);
        columnMessageDraw(ctx, "Pelilistaa ei saatu haettua.", "HTTP 503", rect);
        Box message = p.quadBox(g_themeColors.text);
        Box detail = p.quadBox(g_themeColors.textDim);
        // Without any quads the boxes would hold no real positions, and the comparisons below
        // would mean nothing.
        ASSERT_GT(message.count, 0);
        ASSERT_GT(detail.count, 0);
        EXPECT_GT(message.y0, 64);
        EXPECT_LT(message.y1, 64 + 120) << "near the column top";
        EXPECT_GE(detail.y0, message.y1) << "the detail below the message";
        EXPECT_GE(message.x0, 0);
        // Together with the left edge this shows the message is kept inside the column's 300
        // pixels.
        EXPECT_LE(message.x1, 300);
        Probe alone(ctx);
        columnMessageDraw(ctx, "Haetaan pelej\xc3\xa4\xe2\x80\xa6", nullptr, rect);
        EXPECT_GT(alone.quadsOf(g_themeColors.text), 0);
        // A null detail leaves the message on its own, with nothing drawn in the dim colour.
        EXPECT_EQ(alone.quadsOf(g_themeColors.textDim), 0);
    });
}
