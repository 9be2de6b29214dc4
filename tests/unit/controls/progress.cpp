// Progress bar, ring and level meter: clamping, sizes and what the fallback
// shapes paint, read back from the presented software frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "controls/progress.h"
#include "platform_test.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

using uitest::Harness;

namespace {

// The name is both the palette key that gets overridden and the string Bench::at returns, so a
// test compares a pixel with a theme key directly. Each channel is 0 or 1, which keeps the entries
// far apart compared with the 0.05 tolerance in at.
struct Paint {
    const char* name;
    float r, g, b;
};

// Pure, distinct colours so a pixel names what painted it.
const Paint kPaints[] = {
    {"progress.track_bg", 0, 0, 1},    {"progress.fill_bg", 0, 1, 0},     {"progress.fill_warn", 1, 1, 0},
    {"progress.fill_danger", 1, 0, 0}, {"progress.zone_danger", 1, 0, 1}, {"progress.limit_tick", 0, 1, 1},
};

// A harness whose skin theme is empty (the fallback shapes draw) and whose
// progress colours are the paints above, on a black clear colour.
struct Bench {
    // Declared before bare and used by the constructor body, so the context exists before it is
    // given a theme. Members are destroyed after the destructor body, so the context is also still
    // there when the theme is detached.
    Harness h{320, 120};
    // Zeroed memory is the empty theme; Bench owns it and frees it in the destructor.
    Theme* bare = (Theme*)calloc(1, sizeof(Theme));
    Bench() {
        contextSetSkinTheme(h.ctx, bare);
        for (const Paint& p : kPaints) {
            int i = themePaletteIndex(p.name);
            EXPECT_GE(i, 0) << p.name;
            // A missing name has already failed the expectation; skipping it keeps a negative
            // index from writing outside the palette.
            if (i < 0) continue;
            h.ctx->palette[i] = PaletteEntry{COLOR_REF_LITERAL, p.r, p.g, p.b, 1};
        }
        // Black is not among the paints, so an untouched pixel cannot be mistaken for one of them.
        h.ctx->clearColor[0] = h.ctx->clearColor[1] = h.ctx->clearColor[2] = 0;
        h.ctx->clearColor[3] = 1;
        h.ctx->globals->rounding = 0;  // square corners: the probes are exact
    }
    // The context must let go of the theme before the memory is freed, because h is destroyed only
    // after this body has run.
    ~Bench() {
        contextSetSkinTheme(h.ctx, nullptr);
        free(bare);
    }
    // The paint at a pixel, "clear" for the background, "?" for a blend.
    const char* at(int x, int y) {
        // Returns "none" when no frame was presented or the pixel lies outside it, so a bad probe
        // differs from an unpainted pixel, which is "clear".
        int w = 0, hh = 0, n = 0;
        const uint32_t* px = testPlatformShownFrame(&w, &hh, &n);
        if (!px || x < 0 || y < 0 || x >= w || y >= hh) return "none";
        // Rows are w pixels apart, with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
        uint32_t v = px[(size_t)y * w + x];
        float r = (float)((v >> 16) & 255) / 255, g = (float)((v >> 8) & 255) / 255, b = (float)(v & 255) / 255;
        if (r < 0.05f && g < 0.05f && b < 0.05f) return "clear";
        for (const Paint& p : kPaints)
            if (std::fabs(r - p.r) < 0.05f && std::fabs(g - p.g) < 0.05f && std::fabs(b - p.b) < 0.05f) return p.name;
        return "?";
    }
};

}  // namespace

// The fill ends at fraction times 200: 0.25 gives 50, so only x 2 is filled, and 0.75 gives 150,
// so x 100 is filled but x 197 is not. Values above 1 fill the bar, while negative values and NaN
// leave it empty.
TEST(ControlsProgress, BarClampsTheFraction) {
    struct Case {
        float fraction;
        const char* left;   // at x 2
        const char* mid;    // at x 100 (half of 200)
        const char* right;  // at x 197
    } cases[] = {
        {1.5f, "progress.fill_bg", "progress.fill_bg", "progress.fill_bg"},
        {-1.0f, "progress.track_bg", "progress.track_bg", "progress.track_bg"},
        {0.25f, "progress.fill_bg", "progress.track_bg", "progress.track_bg"},
        {0.75f, "progress.fill_bg", "progress.fill_bg", "progress.track_bg"},
        {NAN, "progress.track_bg", "progress.track_bg", "progress.track_bg"},
    };
    for (const Case& c : cases) {
        // A new bench for each case keeps the pixels and control state of one fraction out of the
        // next.
        Bench b;
        b.h.frame([&](UiContext* ctx) { progressBar(ctx, c.fraction); });
        EXPECT_STREQ(b.at(2, 6), c.left) << c.fraction;
        EXPECT_STREQ(b.at(100, 6), c.mid) << c.fraction;
        EXPECT_STREQ(b.at(197, 6), c.right) << c.fraction;
        EXPECT_STREQ(b.at(203, 6), "clear") << c.fraction;  // 200 wide
        EXPECT_STREQ(b.at(100, 13), "clear") << c.fraction;  // 12 high
    }
}

// Checks the space each control takes in the layout, not its pixels. The bar height is set to 10
// so that a bar or meter that ignored the theme value would show.
TEST(ControlsProgress, SizesAndAdvance) {
    Harness h;
    ThemeGlobals* G = h.ctx->globals;
    G->progress_bar_height = 10;
    struct Got {
        float w, h;
    } bar{}, ex{}, fillW{}, fillNone{}, ring{}, ringBig{}, meter{};
    // Draws one control alone in a row and takes its width from how far the cursor moved. The move
    // includes the gap after the item, so spacing[1] is subtracted. The row's extent must be read
    // before rowEnd closes it.
    auto measure = [&](UiContext* ctx, Got* out, auto draw) {
        rowBegin(ctx);
        // With no container width, progressBarFill has nothing to fill, which is the case fillNone
        // records.
        containerSetWidth(ctx, 0);
        float x0 = contextCursorX(ctx);
        draw(ctx);
        out->w = contextCursorX(ctx) - x0 - G->spacing[1];
        out->h = ctx->layout.y1 - ctx->layout.y0;
        rowEnd(ctx);
    };
    h.frame([&](UiContext* ctx) {
        measure(ctx, &bar, [](UiContext* c) { progressBar(c, 0.5f); });
        measure(ctx, &ex, [](UiContext* c) { progressBarEx(c, 0.5f, 77); });
        measure(ctx, &ring, [](UiContext* c) { progressRing(c, 0.5f, 4); });
        measure(ctx, &ringBig, [](UiContext* c) { progressRing(c, 0.5f, 30); });
        measure(ctx, &meter, [](UiContext* c) { levelMeter(c, nullptr, 0.5f); });
        measure(ctx, &fillNone, [](UiContext* c) { progressBarFill(c, 0.5f); });
        // In a column the cursor moves down, so here the height comes from the cursor and the
        // width from the layout's extent.
        columnBegin(ctx);
        containerSetWidth(ctx, 150);
        float y0 = contextCursorY(ctx);
        progressBarFill(ctx, 0.5f);
        fillW.w = ctx->layout.x1 - ctx->layout.x0;
        fillW.h = contextCursorY(ctx) - y0 - G->spacing[1];
        columnEnd(ctx);
    });
    EXPECT_FLOAT_EQ(bar.w, 200);
    EXPECT_FLOAT_EQ(bar.h, 10);
    EXPECT_FLOAT_EQ(ex.w, 77);
    EXPECT_FLOAT_EQ(ring.w, 8);  // a ring is never below 8
    EXPECT_FLOAT_EQ(ring.h, 8);
    EXPECT_FLOAT_EQ(ringBig.w, 30);
    EXPECT_FLOAT_EQ(meter.w, 200);
    EXPECT_FLOAT_EQ(meter.h, 10);
    EXPECT_FLOAT_EQ(fillNone.w, 1);  // a container without width still gives 1
    EXPECT_FLOAT_EQ(fillW.w, 150);
    EXPECT_FLOAT_EQ(fillW.h, 10);
}

// On a 200 wide meter the danger zone starts at 0.9 * 200 = 180 and a limit of 0.5 puts the tick
// at 100. A fraction of 0.95 fills to 190, so x 195 still shows the zone; 3.0 is clamped to 200
// and covers it. A limit of 1.0 draws no tick.
TEST(ControlsProgress, LevelMeterMarks) {
    MeterThresholds t = {0.6f, 0.9f, 0.5f};
    MeterThresholds noLimit = {0.6f, 0.9f, 1.0f};
    struct Case {
        const char* name;
        const MeterThresholds* thresholds;
        float fraction;
        const char* fillAt20;
        const char* at195;  // inside the last tenth
        const char* at101;  // the limit tick at 100..102
    } cases[] = {
        {"danger over the tinted zone", &noLimit, 0.95f, "progress.fill_danger", "progress.zone_danger",
         "progress.fill_danger"},
        {"exactly at danger is a warning", &noLimit, 0.9f, "progress.fill_warn", "progress.zone_danger",
         "progress.fill_warn"},
        {"full and over: clamped fill, danger colour", &noLimit, 3.0f, "progress.fill_danger",
         "progress.fill_danger", "progress.fill_danger"},
        {"below warn", &t, 0.3f, "progress.fill_bg", "progress.zone_danger", "progress.limit_tick"},
        {"no thresholds: plain fill, no zone, no tick", nullptr, 0.99f, "progress.fill_bg", "progress.fill_bg",
         "progress.fill_bg"},
        {"no thresholds, empty", nullptr, 0.0f, "progress.track_bg", "progress.track_bg", "progress.track_bg"},
    };
    for (const Case& c : cases) {
        Bench b;
        b.h.frame([&](UiContext* ctx) { levelMeter(ctx, c.thresholds, c.fraction); });
        EXPECT_STREQ(b.at(20, 6), c.fillAt20) << c.name;
        EXPECT_STREQ(b.at(195, 6), c.at195) << c.name;
        EXPECT_STREQ(b.at(101, 6), c.at101) << c.name;
    }
    // The colour changes only above a threshold: 0.61 is a warning, exactly 0.6 is not. Without
    // thresholds even 1.5 keeps the plain colour.
    EXPECT_STREQ(levelMeterFillColour(&t, 0.61f), "progress.fill_warn");
    EXPECT_STREQ(levelMeterFillColour(&t, 0.6f), "progress.fill_bg");
    EXPECT_STREQ(levelMeterFillColour(nullptr, 1.5f), "progress.fill_bg");
}

// A quarter runs from the top to the point at the right. The probes sit 6 pixels either side of
// those two ends, about 45 from the centre and so inside the ring, which pins both the start and
// the direction.
TEST(ControlsProgress, RingFillsClockwiseFromTheTop) {
    Bench b;
    // Diameter 100 at (0, 0): the ring is radius 38..50 around (50, 50).
    b.h.frame([&](UiContext* ctx) { progressRing(ctx, 0.25f, 100); });
    EXPECT_STREQ(b.at(56, 5), "progress.fill_bg");    // just right of the top
    EXPECT_STREQ(b.at(95, 44), "progress.fill_bg");   // right, just above the middle
    EXPECT_STREQ(b.at(95, 56), "progress.track_bg");  // right, just below
    EXPECT_STREQ(b.at(5, 50), "progress.track_bg");   // left
    EXPECT_STREQ(b.at(44, 5), "progress.track_bg");   // just left of the top
    EXPECT_STREQ(b.at(50, 50), "clear");              // the hole
    // A fraction of -2 is clamped to 0, so the whole ring is track.
    Bench e;
    e.h.frame([&](UiContext* ctx) { progressRing(ctx, -2, 100); });
    EXPECT_STREQ(e.at(56, 5), "progress.track_bg");
    EXPECT_STREQ(e.at(5, 50), "progress.track_bg");
}

TEST(ControlsProgress, SkinsDrawTheFraction) {
    // The built-in skins: the bar's fill follows the value.
    Harness h(320, 60);
    // Returns 0 when there is no frame. All four samples would then be equal and the last
    // expectation would fail, so a missing frame cannot pass.
    auto pixel = [&](int x, int y) {
        int w = 0, hh = 0, n = 0;
        const uint32_t* px = testPlatformShownFrame(&w, &hh, &n);
        return px ? px[(size_t)y * w + x] : 0u;
    };
    h.frame([&](UiContext* ctx) { progressBar(ctx, 0.0f); });
    uint32_t emptyLeft = pixel(20, 6), emptyRight = pixel(180, 6);
    h.frame([&](UiContext* ctx) { progressBar(ctx, 1.0f); });
    uint32_t fullLeft = pixel(20, 6), fullRight = pixel(180, 6);
    // Only equality is checked, so the skin's colours may change: an empty and a full bar must
    // each look the same at both probes, yet differ from one another.
    EXPECT_EQ(emptyLeft, emptyRight);
    EXPECT_EQ(fullLeft, fullRight);
    EXPECT_NE(emptyLeft, fullLeft);
}
