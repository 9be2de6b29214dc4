// Skin drawing, the layer painter and the layer paints: a contact sheet of
// every built-in skin in every state at three values, drawn through the
// software path at scale 1 and 2 (its raster workers are threads), region
// skins, state masks, bindings, gradients and the noise cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/arena.h"
#include "font_render.h"
#include "gpu/renderer.h"
#include "test_util.h"
#include "ui/font.h"
#include "ui/paints.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui/theme_io.h"

namespace {

// Drives the skin drawing code in two ways: on deferred renderers whose shape counts, vertices and
// hook calls are checked as numbers, and as whole rendered pictures compared with stored ones.
// Theme text becomes a heap theme in themeFromText, skinDraw draws from it through a SkinContext
// that ties theme and renderer together, and themeDrop gives it back. Each deferred drawing must
// lie between rendererBeginFrame and rendererEndFrame. Noise textures stay cached per renderer
// after a frame, so the noise and contact sheet tests purge them before their renderer goes.
const char* INTER = "/usr/share/fonts/opentype/inter/Inter-Regular.otf";

struct Rect {
    float x, y, w, h;
};

// The hook reports a centre and half extents; a corner and full size are stored so that expected
// values read like layout. Centre 25, 22 with half extents 10 and 5 becomes x 15, y 17, w 20, h
// 10.
void recordShape(void* data, int32_t, float cx, float cy, float hw, float hh) {
    static_cast<std::vector<Rect>*>(data)->push_back({cx - hw, cy - hh, 2 * hw, 2 * hh});
}

// One entry is pushed per layer call, so the size of the vector tells how many layers passed their
// state mask.
void countLayer(void* data, int32_t layer, int32_t, float, float, float) {
    static_cast<std::vector<int>*>(data)->push_back(layer);
}

// Parses the text on top of a default theme. The caller owns the result and releases it with
// themeDrop; on a parse error the partly filled theme is released here and null comes back.
Theme* themeFromText(const std::string& text) {
    Theme* t = themeNewDefault();
    if (!t) return nullptr;
    if (themeParseText(t, text.data(), text.size(), "test") != 0) {
        themeFree(t);
        free(t);
        return nullptr;
    }
    return t;
}

// The struct must still be valid while themeFree gives back what it holds, so free comes last.
// Null is accepted.
void themeDrop(Theme* t) {
    if (!t) return;
    themeFree(t);
    free(t);
}

// frame has the same border on all sides, while tiles has only a top one, whose edge is repeated
// in cells. The layers of the parts are added by regionParts; without them there would be no
// shapes to record.
const char* REGION_THEME = R"(
[skin.frame.region]
corner_tl = 10
corner_tr = 10
corner_br = 10
corner_bl = 10
border_left = 10
border_top = 10
border_right = 10
border_bottom = 10

[skin.tiles.region]
border_top = 10
edge_top = "tile"
cell_width = 30
)";

// Each part is a skin of its own, found by suffix, such as frame_tl. With size = 1 the shape fills
// its part, so a recorded shape is the rectangle of the part itself.
std::string regionParts() {
    std::string s = REGION_THEME;
    for (const char* skin : {"frame", "tiles"})
        for (const char* part : {"_center", "_top", "_bottom", "_left", "_right", "_tl", "_tr", "_br", "_bl"}) {
            s += std::string("[[skin.") + skin + part + "]]\ntype = \"rounded_rect\"\nsize = 1\ncolor = \"#ffffff\"\n\n";
        }
    return s;
}

// Draws one skin in a frame of its own and returns its shapes in drawing order. The hook copies
// plain numbers into parts, so the result stays valid after the renderer is destroyed. The scale
// goes to the renderer only; the rectangle is passed on unscaled.
std::vector<Rect> drawRegion(Theme* t, const char* name, float x, float y, float w, float h, float scale) {
    std::vector<Rect> parts;
    Renderer* r = rendererCreateDeferred();
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, 400, 200, clear, scale);
    SkinContext ctx = {};
    ctx.renderer = r;
    ctx.theme = t;
    contextSetShapeHook(&ctx, recordShape, &parts);
    SkinDrawParams p = {};
    p.x = x, p.y = y, p.w = w, p.h = h;
    EXPECT_TRUE(skinDraw(&ctx, name, &p));
    rendererEndFrame(r);
    rendererDestroy(r);
    return parts;
}

TEST(SkinDraw, RegionSkinNineParts) {
    Theme* t = themeFromText(regionParts());
    ASSERT_NE(t, nullptr);
    for (float scale : {1.0f, 2.0f}) {
        // Borders are logical units at every scale.
        std::vector<Rect> parts = drawRegion(t, "frame", 5, 7, 40, 30, scale);
        // The order is centre, top, bottom, left, right, then the corners clockwise from the top
        // left. The centre starts at 5 + 10 = 15 and 7 + 10 = 17 and measures 40 - 20 = 20 by 30 -
        // 20 = 10. The count is asserted first because the loop below indexes nine parts.
        ASSERT_EQ(parts.size(), 9u) << scale;
        const Rect want[9] = {{15, 17, 20, 10}, {15, 7, 20, 10}, {15, 27, 20, 10}, {5, 17, 10, 10}, {35, 17, 10, 10},
                              {5, 7, 10, 10},   {35, 7, 10, 10}, {35, 27, 10, 10}, {5, 27, 10, 10}};
        for (int i = 0; i < 9; i++) {
            EXPECT_NEAR(parts[i].x, want[i].x, 1e-4) << i << " at " << scale;
            EXPECT_NEAR(parts[i].y, want[i].y, 1e-4) << i;
            EXPECT_NEAR(parts[i].w, want[i].w, 1e-4) << i;
            EXPECT_NEAR(parts[i].h, want[i].h, 1e-4) << i;
        }
    }
    // Width 20: no centre, no top or bottom edge.
    std::vector<Rect> narrow = drawRegion(t, "frame", 0, 0, 20, 30, 1);
    // The left and right borders use up 10 + 10 of the 20, which leaves the middle column no
    // width: 9 - 3 = 6 parts.
    EXPECT_EQ(narrow.size(), 6u);
    // A tiled top edge of span 100 with cells of 30: 3 parts of 33.3.
    std::vector<Rect> tiles = drawRegion(t, "tiles", 0, 0, 100, 40, 1);
    // 100 / 30 is 3.33, and three whole cells are stretched to fill the span instead of a fourth
    // being cut off. The test on y and height keeps the centre out, which starts below the border.
    // top is also the index for the expected x, so the cells must come from left to right.
    int top = 0;
    for (const Rect& r : tiles)
        if (r.y == 0 && r.h == 10) {
            EXPECT_NEAR(r.w, 100 / 3.0f, 1e-3);
            EXPECT_NEAR(r.x, top * 100 / 3.0f, 1e-3);
            top++;
        }
    EXPECT_EQ(top, 3);
    themeDrop(t);
}

// The result of skinDraw says whether the skin was found, not whether anything was drawn: an
// unusable rectangle or a measure pass still gives true, a missing name, theme or context gives
// false.
TEST(SkinDraw, LookupResultsAndUnusableRectangles) {
    const Theme* t = themeBuiltin();
    ASSERT_NE(t, nullptr);
    Renderer* r = rendererCreateDeferred();
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, 100, 100, clear, 1);
    SkinContext ctx = {};
    ctx.renderer = r;
    ctx.theme = t;
    SkinDrawParams p = {};
    p.w = p.h = 40;
    EXPECT_TRUE(skinDraw(&ctx, "button", &p));
    // The only draw that may add shapes. The count is compared again after the failed lookups, the
    // bad rectangles and the measure pass, so a shape from any of them would show.
    int drawn = r->shapeCount;
    EXPECT_GT(drawn, 0);
    EXPECT_FALSE(skinDraw(&ctx, "no_such_skin", &p));
    EXPECT_FALSE(skinDraw(&ctx, "", &p));
    // Starts with the name of a real skin, so a lookup that compared only the beginning would
    // wrongly find it.
    EXPECT_FALSE(skinDraw(&ctx, "button_with_a_long_name_x", &p));
    EXPECT_FALSE(skinDraw(nullptr, "button", &p));
    // Sizes of zero or less, and values that are not finite in the position as well as in the
    // size.
    const struct {
        float x, y, w, h;
    } bad[] = {{0, 0, 0, 10}, {0, 0, 10, -1}, {0, 0, NAN, 10}, {INFINITY, 0, 10, 10}, {0, NAN, 10, 10}};
    for (const auto& b : bad) {
        SkinDrawParams q = {};
        q.x = b.x, q.y = b.y, q.w = b.w, q.h = b.h;
        EXPECT_TRUE(skinDraw(&ctx, "button", &q));
    }
    ctx.measuring = 1;
    EXPECT_TRUE(skinDraw(&ctx, "button", &p));
    EXPECT_EQ(r->shapeCount, drawn) << "nothing drawn for unusable rectangles or a measure pass";
    ctx.theme = nullptr;
    EXPECT_FALSE(skinDraw(&ctx, "button", &p));
    rendererEndFrame(r);
    rendererDestroy(r);
}

TEST(SkinDraw, StateMasksBindingsAndDepth) {
    const char* text = R"(
[[skin.probe]]
type = "rounded_rect"
size = 1
color = "#ffffff"

[[skin.probe]]
type = "rounded_rect"
size = 0.5
color = "#ff0000"
states = ["hover"]

[[skin.probe]]
type = "rounded_rect"
size = 0.5
color = "#00ff00"
states = ["active"]

[[skin.shift]]
type = "rounded_rect"
size = 0.2
x = 0
color = "#ffffff"
binding.offset_x = "value"

[[skin.bar]]
type = "rounded_rect"
w = 1
h = 1
color = "#ffffff"
binding.fill_width = "value"
)";
    Theme* t = themeFromText(text);
    ASSERT_NE(t, nullptr);
    Renderer* r = rendererCreateDeferred();
    const float clear[4] = {0, 0, 0, 1};
    rendererBeginFrame(r, 200, 200, clear, 1);
    SkinContext ctx = {};
    ctx.renderer = r;
    ctx.theme = t;
    std::vector<int> layers;
    std::vector<Rect> shapes;
    // Both hooks stay set for the whole test, so each loop clears the vector it reads before it
    // draws.
    contextSetLayerHook(&ctx, countLayer, &layers);
    contextSetShapeHook(&ctx, recordShape, &shapes);
    // The first probe layer has no mask and counts in every state; bits 2 and 4 each bring in one
    // masked layer. So 6 gives 1 + 1 + 1 = 3, 8 matches no mask and gives 1, and 0x102 gives 2
    // because the higher bit does not hide bit 2.
    const struct {
        int state;
        size_t layers;
    } states[] = {{0, 1}, {1, 1}, {2, 2}, {4, 2}, {6, 3}, {8, 1}, {0x102, 2}};
    for (const auto& s : states) {
        layers.clear();
        SkinDrawParams p = {};
        p.w = p.h = 100;
        p.state = s.state;
        EXPECT_TRUE(skinDraw(&ctx, "probe", &p));
        EXPECT_EQ(layers.size(), s.layers) << "state " << s.state;
    }
    // Values are clamped; x = 0 given in the file anchors at the left edge.
    const struct {
        // The centre lands at the clamped value times the width of 100: 0.5 gives 50, 1.7 counts
        // as 1 and gives 100, -0.2 counts as 0. NaN counts as 0 too, so it cannot reach the
        // coordinates.
        float value, cx;
    } values[] = {{0.5f, 50}, {1.7f, 100}, {-0.2f, 0}, {NAN, 0}};
    for (const auto& v : values) {
        shapes.clear();
        SkinDrawParams p = {};
        p.w = p.h = 100;
        p.value = v.value;
        skinDraw(&ctx, "shift", &p);
        ASSERT_EQ(shapes.size(), 1u);
        EXPECT_NEAR(shapes[0].x + shapes[0].w / 2, v.cx, 1e-3) << v.value;
    }
    // fill_width at 0.25 keeps the left edge; at 0 nothing is drawn.
    SkinDrawParams p = {};
    p.x = 10, p.w = 100, p.h = 20;
    p.value = 0.25f;
    int before = r->shapeCount;
    skinDraw(&ctx, "bar", &p);
    float minX = 1e9f, maxX = -1e9f;
    // Only the entries added since before belong to the bar. It should cover 10 to 10 + 0.25 * 100
    // = 35.
    for (int i = before; i < r->shapeCount; i++) {
        minX = std::fmin(minX, r->shapeVerts[i].pos[0]);
        maxX = std::fmax(maxX, r->shapeVerts[i].pos[0]);
    }
    EXPECT_NEAR(minX, 10, 1.5f);
    EXPECT_NEAR(maxX, 35, 1.5f);
    before = r->shapeCount;
    p.value = 0;
    skinDraw(&ctx, "bar", &p);
    EXPECT_EQ(r->shapeCount, before);
    rendererEndFrame(r);
    rendererDestroy(r);
    themeDrop(t);
}

TEST(SkinPaints, GradientBands) {
    SkinLayer l;
    skinLayerInit(&l);
    l.fill.color = {COLOR_REF_LITERAL, 1, 0, 0, 1};
    l.fill.color2 = {COLOR_REF_LITERAL, 0, 0, 1, 1};
    l.fill.mid = {COLOR_REF_LITERAL, 0, 1, 0, 1};
    l.fill.mid2 = {COLOR_REF_LITERAL, 1, 1, 1, 1};
    l.fill.midCount = 1;
    l.fill.midAt = 0.3f;
    SkinDrawRecord rec = {};
    rec.w = rec.h = 100;
    GradientBand b[SKIN_GRADIENT_BANDS];
    const float horizontal[4] = {0, 50, 100, 50};
    // One middle stop at 0.3 cuts the axis of length 100 at x = 30. The first band ends there and
    // the second starts there, and the first reaches far back so that points before the start of
    // the axis are covered too.
    ASSERT_EQ(skinGradientBands(&l, &rec, nullptr, horizontal, b), 2);
    EXPECT_EQ(b[0].clipped, 1);
    EXPECT_FLOAT_EQ(b[0].clip[0], -1000000);
    EXPECT_NEAR(b[0].clip[0] + b[0].clip[2], 30, 1e-3);
    EXPECT_NEAR(b[1].clip[0], 30, 1e-3);
    EXPECT_NEAR(b[0].axis[2], 30, 1e-3);
    EXPECT_EQ(b[0].colB[1], 1);
    const float diagonal[4] = {0, 0, 100, 100};
    // On a slanted axis the middle stop is dropped: a single unclipped band runs from the red of
    // color to the blue of color2.
    ASSERT_EQ(skinGradientBands(&l, &rec, nullptr, diagonal, b), 1);
    EXPECT_EQ(b[0].clipped, 0);
    EXPECT_EQ(b[0].colA[0], 1);
    EXPECT_EQ(b[0].colB[2], 1);
    // mid2At below midAt is raised to it; a vertical axis clips in y.
    l.fill.midCount = 2;
    l.fill.mid2At = 0.1f;
    const float vertical[4] = {5, 100, 5, 0};  // reversed
    // Both stops count as 0.3, so the middle band has no height. The axis runs from y = 100 to 0,
    // which puts the stop at 100 - 30 = 70 and the start band below it.
    ASSERT_EQ(skinGradientBands(&l, &rec, nullptr, vertical, b), 3);
    EXPECT_NEAR(b[1].clip[3], 0, 1e-3) << "the middle band is empty";
    EXPECT_FLOAT_EQ(b[0].clip[1] + b[0].clip[3], 1000000) << "the start band reaches down past the start";
    // Opacity and broken colours.
    l.bindings[SKIN_BIND_OPACITY] = {SKIN_BINDING_VALUE, 1};
    rec.value = 0.5f;
    float c[4];
    skinPaintColor(&l, &l.fill.color, &rec, c);
    EXPECT_FLOAT_EQ(c[3], 0.5f);
    // One broken component spoils the whole colour: it turns transparent, and the valid ones are
    // not kept.
    ColorSlot broken = {COLOR_REF_LITERAL, NAN, 1, 1, 1};
    skinPaintColor(&l, &broken, &rec, c);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[3], 0);
}

// The two layers differ in size but not in noise settings, so they share a texture, while each
// renderer gets its own.
TEST(SkinPaints, NoiseCacheSharedAndPurgedWithRenderer) {
    const char* text = R"(
[[skin.grainy]]
type = "rounded_rect"
size = 1
paint = "noise"
color = "#808080"
noise_scale = 2
noise_seed = 7

[[skin.grainy]]
type = "rounded_rect"
size = 0.5
paint = "noise"
color = "#808080"
noise_scale = 2
noise_seed = 7
)";
    Theme* t = themeFromText(text);
    ASSERT_NE(t, nullptr);
    Renderer* a = rendererCreateDeferred();
    Renderer* b = rendererCreateDeferred();
    const float clear[4] = {0, 0, 0, 1};
    for (Renderer* r : {a, b}) {
        rendererBeginFrame(r, 100, 100, clear, 1);
        SkinContext ctx = {};
        ctx.renderer = r;
        ctx.theme = t;
        SkinDrawParams p = {};
        p.w = p.h = 80;
        skinDraw(&ctx, "grainy", &p);
        rendererEndFrame(r);
    }
    EXPECT_EQ(skinNoiseCached(a), 1) << "two layers, one texture";
    EXPECT_EQ(skinNoiseCached(b), 1);
    // Purging comes before rendererDestroy, while the renderer that holds the textures still
    // exists.
    skinNoisePurge(a);
    rendererDestroy(a);
    EXPECT_EQ(skinNoiseCached(a), 0);
    // Null counts over all renderers, so the texture of b is left. Entries that another test in
    // the same process left behind would break this count and the last one.
    EXPECT_EQ(skinNoiseCached(nullptr), 1);
    skinNoisePurge(b);
    rendererDestroy(b);
    EXPECT_EQ(skinNoiseCached(nullptr), 0);
    themeDrop(t);
}

// Every built-in skin in each state at values 0, 0.5 and 1.
constexpr float CELL_W = 44, CELL_H = 30, GAP = 4;
// The order here and in VALUES decides the columns of the sheet; changing it moves cells in the
// stored pictures.
constexpr int STATES[6] = {SKIN_STATE_NORMAL, SKIN_STATE_HOVER,   SKIN_STATE_ACTIVE,
                           SKIN_STATE_DISABLED, SKIN_STATE_FOCUSED, SKIN_STATE_SELECTED};
constexpr float VALUES[3] = {0, 0.5f, 1};

TEST(SkinDraw, BuiltinSkinsContactSheet) {
    const Theme* t = themeBuiltin();
    ASSERT_NE(t, nullptr);
    ASSERT_GT(t->skinCount, 0);
    std::string bytes = readFile(INTER);
    ASSERT_FALSE(bytes.empty());
    int cols = 6 * 3;
    for (float scale : {1.0f, 2.0f}) {
        // Layout is in logical units: 18 * 48 + 4 = 868 wide, which gives 1736 pixels at scale 2.
        // The height follows the number of skins, so a new built-in skin changes the picture size.
        float lw = cols * (CELL_W + GAP) + GAP, lh = t->skinCount * (CELL_H + GAP) + GAP;
        int w = (int)(lw * scale), h = (int)(lh * scale);
        FixedArena* arena = fixedArenaCreate(16u << 20);
        UiFont* font = fontNew();
        std::vector<uint8_t> rgba = fontRenderScene(
            w, h, scale,
            [&](Renderer* r) {
                // The glyphs are built at the scaled size and the font is then told the scale, so
                // that text covers the same logical space at both scales.
                ASSERT_TRUE(
                    fontBuild(r, arena, font, (const uint8_t*)bytes.data(), bytes.size(), nullptr, 11 * scale, 0));
                fontSetUiScale(font, scale);
            },
            [&](Renderer* r) {
                SkinContext ctx = {};
                ctx.renderer = r;
                ctx.theme = t;
                ctx.font = font;
                for (int s = 0; s < t->skinCount; s++) {
                    const ThemeSkin& skin = t->skins[s];
                    for (int c = 0; c < cols; c++) {
                        SkinDrawParams p = {};
                        p.x = GAP + c * (CELL_W + GAP);
                        p.y = GAP + s * (CELL_H + GAP);
                        p.w = CELL_W;
                        p.h = CELL_H;
                        // Values change fastest: column 7 has value index 7 % 3 = 1, so 0.5, and
                        // state index 7 / 3 = 2, the active one.
                        p.value = p.value2 = p.value3 = VALUES[c % 3];
                        p.state = STATES[c / 3];
                        p.text = "Ok";
                        EXPECT_TRUE(skinDraw(&ctx, skin.name, &p)) << skin.name;
                    }
                }
            },
            [&](Renderer* r) {
                // Released in the callback because both need the renderer's resources, which are
                // at hand here.
                fontFree(font);
                skinNoisePurge(r);
            });
        fixedArenaFree(arena);
        // Without the cast std::to_string would write the scale as 2.000000 into the file name.
        std::string path = std::string(RUVVA_FIXTURE_DIR) + "/skins/builtin_scale" + std::to_string((int)scale) + ".png";
        EXPECT_EQ(fontGoldenCompare(path, rgba, w, h), "");
    }
}

}  // namespace
