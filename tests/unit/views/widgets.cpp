// The launcher's widget kit: the text formatters, the progress button's
// fill and tab split, the chevron, arrow and icon buttons' clicks and
// glyphs, the texture fitter and the fact caption.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "gpu/renderer.h"
#include "kit_probe.h"
#include "ui/font.h"
#include "ui/text.h"
#include "ui_harness.h"
#include "views/kit.h"

using kittest::Box;
using kittest::Probe;
using kittest::ThemeFile;

namespace {

// The derived destructor runs before the Harness one, so ctx still exists when its fonts are
// freed.
struct Window : uitest::Harness {
    Window() : Harness(800, 600) {}
    ~Window() { fontSetFreeFor(ctx); }
};

// A failed ASSERT here returns from this helper only; the calling test goes on with whatever theme
// the context had.
void loadTheme(uitest::Harness& h, const ThemeFile& theme) {
    ASSERT_FALSE(theme.path.empty());
    ASSERT_EQ(themeReload(h.ctx, theme.path.c_str()), 1);
}

// Looks the character up in the font's base view. The slot's atlas corner is what glyphQuads()
// compares, so callers must pass the same face that the widget draws with.
const GlyphSlot* glyph(UiFont* font, int32_t cp) {
    FontView view;
    fontViewBase(font, &view);
    const GlyphSlot* g = fontGlyph(font, &view, cp);
    return g;
}

// How many quads show the glyph cp.
int glyphQuads(const Probe& p, UiFont* font, int32_t cp) {
    const GlyphSlot* g = glyph(font, cp);
    // With no slot the answer is -1, which fails a check for 0 as well as one for 1, so a missing
    // glyph can't pass as "not drawn".
    if (!g) return -1;
    int n = 0;
    // A quad counts when its first vertex has the glyph's top left atlas corner. Position and
    // colour play no part, so the same glyph drawn by another widget after the probe began would
    // count too.
    for (int i = 0; i < p.quads(); i++)
        if (p.quad(i)->u == g->uvLeft && p.quad(i)->v == g->uvTop) n++;
    return n;
}

// Mean position of the glyph's vertices within 2 units of a line through
// its centre: the apex of a chevron lies there.
float apexAlong(const Probe& p, const float* colour, bool horizontal, float centre) {
    float sum = 0;
    int n = 0;
    // Starting at shape0 leaves out the shapes recorded before the probe was made.
    for (int i = p.shape0; i < p.r->shapeCount; i++) {
        const ShapeVertex& v = p.r->shapeVerts[i];
        if (!kittest::sameColour(v.colA, colour)) continue;
        float across = horizontal ? v.pos[1] : v.pos[0];
        if (std::fabs(across - centre) > 2) continue;
        sum += horizontal ? v.pos[0] : v.pos[1];
        n++;
    }
    // No matching vertex gives NAN. Comparisons with NAN are false, so the greater, less and near
    // checks on the result all fail when nothing was drawn.
    return n ? sum / (float)n : NAN;
}

}  // namespace

// The unit is chosen after rounding, so "1024 KB" does not appear: 1048063 bytes is just under
// 1023.5 KB and rounds down to 1023, while 1048064 is exactly 1023.5 and moves on to 1.0 MB.
// Megabytes do the same at one decimal, where 1073689395 bytes is just under 1023.95 MB. Gigabytes
// are the last unit, so the largest value simply gets a long number.
TEST(ViewsWidgets, SizeTextUnitBoundaries) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1048063, "1023 KB"},
        {1048064, "1.0 MB"},
        {1048575, "1.0 MB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1073689395, "1023.9 MB"},
        {1073741823, "1.0 GB"},
        {1073741824, "1.0 GB"},
        {5368709120ull, "5.0 GB"},
        {UINT64_MAX, "17179869184.0 GB"},
    };
    for (const Case& c : cases) {
        char out[32];
        sizeText(c.bytes, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.bytes;
    }
    // Four bytes hold three characters and the terminator, so "1.0 MB" ends after its first three.
    char small[4];
    sizeText(1048576, small, sizeof small);
    EXPECT_STREQ(small, "1.0") << "cut to the buffer";
}

// The Set flags tell a missing count from a zero. A missing minimum counts as 1 when a maximum is
// given, so a maximum of 6 reads 1–6; equal ends collapse to one number, and 1 takes the singular
// word. The single-player mark decides only when neither count is set, which is why a minimum of 4
// wins over it.
TEST(ViewsWidgets, PlayerCountTextRules) {
    struct Case {
        const char* name;
        int32_t min, minSet, max, maxSet, singleOnly;
        const char* text;
    } cases[] = {
        {"no counts, single-player only", 0, 0, 0, 0, 1, "1 pelaaja"},
        {"no counts", 0, 0, 0, 0, 0, "1–2 pelaajaa"},
        {"one to one", 1, 1, 1, 1, 0, "1 pelaaja"},
        {"one to four", 1, 1, 4, 1, 0, "1–4 pelaajaa"},
        {"two to two", 2, 1, 2, 1, 0, "2 pelaajaa"},
        {"two to eight", 2, 1, 8, 1, 0, "2–8 pelaajaa"},
        {"four, no maximum", 4, 1, 0, 0, 0, "4 pelaajaa"},
        {"four, single-player only mark", 4, 1, 0, 0, 1, "4 pelaajaa"},
        {"maximum only", 0, 0, 6, 1, 0, "1–6 pelaajaa"},
        {"maximum one", 0, 0, 1, 1, 0, "1 pelaaja"},
    };
    for (const Case& c : cases) {
        CatalogGame game = {};
        game.playersMin = c.min;
        game.playersMinSet = (uint32_t)c.minSet;
        game.playersMax = c.max;
        game.playersMaxSet = (uint32_t)c.maxSet;
        game.singlePlayerOnly = (uint32_t)c.singleOnly;
        char out[64];
        playerCountText(&game, out);
        EXPECT_STREQ(out, c.text) << c.name;
    }
}

// The size includes the terminator. "peli" in 3 bytes leaves room for two letters, while a
// two-byte ä needs 3 bytes in all, so in 2 bytes the result is empty.
TEST(ViewsWidgets, TextCapitalizeFirstCharacter) {
    struct Case {
        const char* text;
        size_t size;
        const char* out;
    } cases[] = {
        {"\xc3\xa4iti", 32, "\xc3\x84iti"},        // ä (two bytes) to Ä
        {"\xc3\xb6ljy", 32, "\xc3\x96ljy"},        // ö to Ö
        {"abc", 32, "Abc"},
        {"Abc", 32, "Abc"},
        {"1abc", 32, "1abc"},
        {"\xc3\xbf" "x", 32, "\xc3\xbf" "x"},      // ÿ has no upper case of the same length here
        {"\xe2\x82\xac" "5", 32, "\xe2\x82\xac" "5"},  // three bytes, left alone
        {"", 32, ""},
        {nullptr, 32, ""},
        {"peli", 3, "Pe"},                         // cut to the buffer
        {"\xc3\xa4x", 2, ""},                      // never half a character
        {"\xc3\xa4x", 3, "\xc3\x84"},
        {"a", 1, ""},
    };
    for (const Case& c : cases) {
        char out[32];
        // Filling the buffer first makes a missing terminator or an untouched output show up as
        // stray z characters.
        memset(out, 'z', sizeof out);
        textCapitalize(c.text, out, c.size);
        EXPECT_STREQ(out, c.out) << (c.text ? c.text : "(null)") << " in " << c.size;
    }
    textCapitalize("abc", nullptr, 8);  // no buffer: nothing happens
}

TEST(ViewsWidgets, LanguageNames) {
    EXPECT_STREQ(languageName("EN"), "englanti");
    EXPECT_STREQ(languageName("fi"), "suomi");
    EXPECT_STREQ(languageName("Ru"), "venäjä");
    EXPECT_STREQ(languageName("pl"), "puola");
    const char* unknown = "xx";
    // This compares addresses, not text: the function hands back the caller's own pointer, so the
    // result lasts only as long as the argument does.
    EXPECT_EQ(languageName(unknown), unknown) << "an unlisted code comes back as it is";
    EXPECT_STREQ(languageName(""), "");
    EXPECT_STREQ(languageName(nullptr), "");
    // The whole code has to match, not just its start: "eng" is not taken for "EN".
    EXPECT_STREQ(languageName("eng"), "eng");
}

// The fill is the button's width times the progress held between 0 and 1. On a button 200 wide,
// 0.5 gives 100 and 1.7 still gives 200; zero, negative and NAN draw no fill.
TEST(ViewsWidgets, ButtonProgressFillIsClamped) {
    struct Case {
        float progress;
        float fill;  // width of the accent fill, 0 none
    } cases[] = {{1.7f, 200}, {1.0f, 200}, {0.5f, 100}, {0.0f, 0}, {-0.5f, 0}, {NAN, 0}};
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    for (const Case& c : cases) {
        h.frame([&](UiContext* ctx) {
            // Runs before g_themeColors is read, so the expected colours are those of this
            // context's theme.
            themeColorsGet(ctx);
            float fill[4];
            memcpy(fill, g_themeColors.accent, sizeof fill);
            // The fill is the accent colour at 0.4 alpha. The probe finds shapes by exact colour,
            // so a change of that alpha in the button must be made here too.
            fill[3] = 0.4f;
            // The probe must exist before the draw call, since it sees only what is recorded after
            // it.
            Probe p(ctx);
            buttonDraw(ctx, nullptr, "Asenna", 40, 30, 200, 36, c.progress);
            Box b = p.shapeBox(fill);
            if (c.fill == 0) {
                EXPECT_EQ(b.count, 0) << c.progress;
                // Leaves the frame's lambda only; the loop goes on with the next case.
                return;
            }
            EXPECT_FLOAT_EQ(b.x0, 40) << c.progress;
            EXPECT_NEAR(b.w(), c.fill, 1e-3) << c.progress;
            EXPECT_FLOAT_EQ(b.h(), 36) << c.progress;
            // One quad for each of the six letters of "Asenna".
            EXPECT_EQ(p.quadsOf(g_themeColors.text), 6) << "the text over the fill";
        });
    }
}

TEST(ViewsWidgets, ButtonTabKeepsTheRightPartWhole) {
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        UiFont* small = fontSetFace(ctx, FACE_SMALL);
        // The tab splits the label: what stands before it may be shortened, what follows is kept
        // whole.
        const char* text = "Ladataan pelin tiedostoja\t42 %";
        // Narrow: the left part is cut, the percentage stays.
        Probe p(ctx);
        buttonDraw(ctx, nullptr, text, 0, 0, 110, 36, 0.42f);
        EXPECT_EQ(glyphQuads(p, small, '%'), 1);
        EXPECT_EQ(glyphQuads(p, small, '4'), 1);
        EXPECT_EQ(glyphQuads(p, small, '2'), 1);
        EXPECT_EQ(glyphQuads(p, small, 0x2026), 1) << "the left part cut with an ellipsis";
        Box narrow = p.quadBox(g_themeColors.text);
        EXPECT_GE(narrow.x0, 0);
        EXPECT_LE(narrow.x1, 110);
        // Wide: both parts whole, the group centred.
        Probe q(ctx);
        buttonDraw(ctx, nullptr, text, 0, 100, 400, 36, 0);
        EXPECT_EQ(glyphQuads(q, small, 0x2026), 0);
        EXPECT_EQ(glyphQuads(q, small, '%'), 1);
        // The tab is drawn as the width of one space, so the centred group is the left part, that
        // space and the right part.
        float whole = textWidthStr(small, "Ladataan pelin tiedostoja") + textWidthStr(small, " ") +
                      textWidthStr(small, "42 %");
        EXPECT_NEAR(q.quadBox(g_themeColors.text).x0, (400 - whole) / 2, 2);
        // No tab: one part, no blank.
        Probe r(ctx);
        buttonDraw(ctx, nullptr, "Pelaa", 0, 200, 400, 36, 0);
        EXPECT_NEAR(r.quadBox(g_themeColors.text).x0, (400 - textWidthStr(small, "Pelaa")) / 2, 2);
        // A left part past its 159 bytes is cut on a character boundary.
        std::string longLeft;
        // 80 two-byte letters make 160 bytes, one more than fits. Cutting at 159 would split the
        // last letter, so 79 whole ones remain. The button is 2000 wide so that the byte limit
        // does the cutting and not the width.
        for (int i = 0; i < 80; i++) longLeft += "\xc3\xa4";
        longLeft += "\t1";
        Probe s(ctx);
        buttonDraw(ctx, nullptr, longLeft.c_str(), 0, 300, 2000, 36, 0);
        EXPECT_EQ(glyphQuads(s, small, 0xE4), 79);
        EXPECT_EQ(glyphQuads(s, small, '1'), 1);
    });
}

TEST(ViewsWidgets, ChevronClicksOnceAndNeverWhenDisabled) {
    for (bool enabled : {true, false}) {
        // A new window for each case keeps the pointer and active widget of the enabled run out of
        // the disabled one.
        Window h;
        ThemeFile theme(kittest::COLOUR_THEME);
        loadTheme(h, theme);
        std::vector<int> clicks;
        float faint[4] = {};
        Box chevron;
        auto body = [&](UiContext* ctx) {
            themeColorsGet(ctx);
            memcpy(faint, g_themeColors.text, sizeof faint);
            // The disabled colour is the text colour at 0.18 of its alpha. It is worked out inside
            // the frame because the theme colours are read there.
            faint[3] *= 0.18f;
            Probe p(ctx);
            clicks.push_back(chevronButton(ctx, "next", 1, enabled, 100, 100, 40, 72));
            chevron = p.shapeBox(faint);
        };
        // The point is the middle of the 40 by 72 button at 100, 100. The body runs once per
        // frame, so clicks holds four results and a single click shows as one 1, in the third.
        kittest::clickAt(h, 120, 136, body);
        if (enabled) {
            EXPECT_EQ(clicks, (std::vector<int>{0, 0, 1, 0}));
            EXPECT_EQ(chevron.count, 0);
        } else {
            EXPECT_EQ(clicks, (std::vector<int>{0, 0, 0, 0}));
            EXPECT_GT(chevron.count, 0) << "still drawn, faint";
            // Pressing a disabled button must not leave it as the active widget.
            EXPECT_EQ(h.ctx->activeId, 0u);
        }
    }
}

TEST(ViewsWidgets, ChevronScalesWithItsHeight) {
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    struct Case {
        float w, hgt;
        int32_t direction;
    } cases[] = {{40, 72, 1}, {40, 72, -1}, {34, 34, -1}, {34, 34, 1}};
    for (const Case& c : cases) {
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            Probe p(ctx);
            chevronButton(ctx, "c", c.direction, true, 10, 10, c.w, c.hgt);
            Box b = p.shapeBox(g_themeColors.text);
            // Both half sizes come from the height alone. At 72 high they are 15.84 and 4.36, so
            // the drawn box should be about 34.7 by 11.7; at 34 high it is about 18 by 7.1.
            float hh = 0.22f * c.hgt, hw = 0.275f * hh;
            EXPECT_NEAR(b.h(), 2 * hh + 3, 0.5) << c.hgt;
            EXPECT_NEAR(b.w(), 2 * hw + 3, 0.5) << c.hgt;
            float cx = 10 + c.w / 2, cy = 10 + c.hgt / 2;
            EXPECT_NEAR((b.x0 + b.x1) / 2, cx, 0.5);
            // The box around a chevron is the same whichever way it points, so the direction is
            // read from where its tip lies on the centre line.
            float apex = apexAlong(p, g_themeColors.text, true, cy);
            if (c.direction > 0) {
                EXPECT_GT(apex, cx) << "points right";
            } else {
                EXPECT_LT(apex, cx) << "points left";
            }
        });
    }
}

TEST(ViewsWidgets, ArrowGlyphPointsItsWay) {
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    struct Case {
        int32_t direction;
        bool horizontal;  // apex on the horizontal centre line
        // Coordinates grow to the right and downwards, so 1 and 2 (right and down) put the tip
        // beyond the centre, and -1 and -2 before it.
        int sign;         // apex beyond the centre (+) or before it (-)
    } cases[] = {{1, true, 1}, {-1, true, -1}, {2, false, 1}, {-2, false, -1}};
    for (const Case& c : cases) {
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            Probe p(ctx);
            arrowButton(ctx, "a", c.direction, true, 100, 100, 40, 40);
            // One centre serves both axes because the button is square and starts at 100 on each.
            float centre = 120;
            float apex = apexAlong(p, g_themeColors.text, c.horizontal, centre);
            // m is 6.4 for a side of 40, so the tip is expected 3.2 from the centre: near 123.2 or
            // 116.8.
            float m = 0.16f * 40;
            EXPECT_NEAR(apex, centre + c.sign * m / 2, 1.5) << c.direction;
        });
    }
    // Disabled: text_dim at half alpha and no click.
    std::vector<int> clicks;
    float dim[4] = {};
    int dimShapes = 0;
    auto body = [&](UiContext* ctx) {
        themeColorsGet(ctx);
        memcpy(dim, g_themeColors.textDim, sizeof dim);
        dim[3] *= 0.5f;
        Probe p(ctx);
        clicks.push_back(arrowButton(ctx, "up", -2, false, 200, 200, 30, 30));
        dimShapes = p.shapeBox(dim).count;
    };
    kittest::clickAt(h, 215, 215, body);
    EXPECT_EQ(clicks, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_GT(dimShapes, 0);
}

TEST(ViewsWidgets, IconButtonClickAndTooltip) {
    Window h;
    std::vector<int> clicks;
    std::string tooltip;
    auto body = [&](UiContext* ctx) {
        themeColorsGet(ctx);
        clicks.push_back(iconButton(ctx, nullptr, "report", 1, "Ilmoita ongelmasta", true, 50, 50, 30, 30));
        // Copied in every frame, so the check after the click sees the text left by the last one.
        tooltip = ctx->tooltipText;
    };
    kittest::clickAt(h, 65, 65, body);
    EXPECT_EQ(clicks, (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(tooltip, "Ilmoita ongelmasta");
    // The disabled button stands at the same spot, so it gets its own window, free of the first
    // one's input state. It also has no tooltip text.
    Window d;
    clicks.clear();
    auto disabled = [&](UiContext* ctx) {
        themeColorsGet(ctx);
        clicks.push_back(iconButton(ctx, nullptr, "retry", 0, nullptr, false, 50, 50, 30, 30));
    };
    kittest::clickAt(d, 65, 65, disabled);
    EXPECT_EQ(clicks, (std::vector<int>{0, 0, 0, 0}));
}

TEST(ViewsWidgets, IconGlyphsStayInTheirSquare) {
    Window h;
    const float ink[4] = {0.2f, 0.9f, 0.4f, 1};
    const float red[4] = {0.86f, 0.27f, 0.23f, 1};
    h.frame([&](UiContext* ctx) {
        for (int32_t g : {0, 1, 2}) {
            Probe p(ctx);
            iconGlyphDraw(ctx->renderer, g, ink, 100, 100, 40);
            Box b = p.shapeBox(ink);
            ASSERT_GT(b.count, 0) << g;
            // Comparing with the count of all shapes shows that no part of the glyph uses another
            // colour.
            EXPECT_EQ(b.count, p.shapes()) << g << ": drawn in the given colour";
            // The glyph is centred on 100, 100 with a side of 40, so it spans 80 to 120; 3 more
            // units are allowed on each side.
            EXPECT_GE(b.x0, 100 - 20 - 3) << g;
            EXPECT_LE(b.x1, 100 + 20 + 3) << g;
            EXPECT_GE(b.y0, 100 - 20 - 3) << g;
            EXPECT_LE(b.y1, 100 + 20 + 3) << g;
        }
        // A fresh probe leaves out the three glyphs drawn earlier in the same frame.
        Probe p(ctx);
        iconGlyphDraw(ctx->renderer, 9, ink, 100, 100, 40);
        EXPECT_EQ(p.shapeBox(ink).count, 0) << "the warning keeps its own colours";
        Box disc = p.shapeBox(red);
        EXPECT_NEAR(disc.w(), 40, 0.5);
        EXPECT_NEAR(disc.h(), 40, 0.5);
    });
}

// q is the texture's width to height ratio divided by the box's. For 110 by 100 in a square it is
// 1.1, so 1 - 1/1.1 = 0.0909 of the width is cropped, half of it from each side. For 40 by 100 in
// 40 by 50 it is 0.5: the full height of 50 gives a width of 20, leaving 10 on each side.
TEST(ViewsWidgets, TextureFittedCropsNearSquareElseLetterboxes) {
    struct Case {
        int tw, th;
        float w, hgt;
        float x, y, dw, dh;  // drawn rectangle
        float u0, v0, u1, v1;
    } cases[] = {
        // q = 1.1: cropped to fill the box.
        {110, 100, 40, 40, 0, 0, 40, 40, 0.0454545f, 0, 0.9545455f, 1},
        // q = 0.5: whole, centred.
        {40, 100, 40, 50, 10, 0, 20, 50, 0, 0, 1, 1},
        // q = 2: whole, centred.
        {400, 100, 100, 50, 0, 12.5f, 100, 25, 0, 0, 1, 1},
    };
    Window h;
    for (const Case& c : cases) {
        // Four bytes to a pixel.
        std::vector<uint8_t> pixels((size_t)c.tw * c.th * 4, 90);
        Texture* t = textureCreate(h.ctx->renderer, c.tw, c.th, pixels.data(), 1);
        ASSERT_NE(t, nullptr);
        h.frame([&](UiContext* ctx) {
            Probe p(ctx);
            textureDrawFitted(ctx->renderer, t, 0, 0, c.w, c.hgt);
            ASSERT_EQ(p.quads(), 1);
            const TexVertex* v = p.quad(0);
            // Vertex 0 is the top left corner and vertex 2 the bottom right, so their differences
            // give the drawn size.
            EXPECT_NEAR(v[0].x, c.x, 1e-3) << c.tw << "x" << c.th;
            EXPECT_NEAR(v[0].y, c.y, 1e-3);
            EXPECT_NEAR(v[2].x - v[0].x, c.dw, 1e-3);
            EXPECT_NEAR(v[2].y - v[0].y, c.dh, 1e-3);
            EXPECT_NEAR(v[0].u, c.u0, 1e-5);
            EXPECT_NEAR(v[0].v, c.v0, 1e-5);
            EXPECT_NEAR(v[2].u, c.u1, 1e-5);
            EXPECT_NEAR(v[2].v, c.v1, 1e-5);
            EXPECT_FLOAT_EQ(v[0].a, 1);
            textureDrawFitted(ctx->renderer, t, 0, 0, 0, 10);
            textureDrawFitted(ctx->renderer, nullptr, 0, 0, 10, 10);
            EXPECT_EQ(p.quads(), 1) << "nothing for an empty box or no texture";
        });
        // Freed only after the frame that draws it has returned. A failed ASSERT in the lambda
        // leaves just the lambda, so this line still runs.
        textureDestroy(t);
    }
}

TEST(ViewsWidgets, CaptionAboveItsValue) {
    Window h;
    ThemeFile theme(kittest::COLOUR_THEME);
    loadTheme(h, theme);
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        Probe p(ctx);
        float end = captionDraw(ctx, "Peliaika", "12 h", 30, 200, 40);
        // The returned end is measured from the value in the context font; the caption's width
        // does not enter into it.
        EXPECT_FLOAT_EQ(end, 30 + textWidthStr(contextFont(ctx), "12 h"));
        Box caption = p.quadBox(g_themeColors.textDim);
        Box value = p.quadBox(g_themeColors.text);
        // One quad for each letter of "Peliaika".
        EXPECT_EQ(p.quadsOf(g_themeColors.textDim), 8);
        EXPECT_EQ(p.quadsOf(g_themeColors.text), 3) << "the value, its blank drawing nothing";
        EXPECT_EQ(glyphQuads(p, fontSetFace(ctx, FACE_SMALL), 'P'), 1);
        // The small face has no "e" drawn because the caption is turned to capitals first, while
        // the "P" looks the same either way.
        EXPECT_EQ(glyphQuads(p, fontSetFace(ctx, FACE_SMALL), 'e'), 0) << "upper-cased";
        // The area starts at 200 and is 40 high, so 220 is its middle.
        EXPECT_LT((caption.y0 + caption.y1) / 2, 220) << "upper half";
        EXPECT_GT((value.y0 + value.y1) / 2, 220) << "lower half";
        // Spaced by 1.4 a letter.
        float plain = textWidthStr(fontSetFace(ctx, FACE_SMALL), "PELIAIKA");
        EXPECT_GT(caption.w(), plain - 2);
    });
}
