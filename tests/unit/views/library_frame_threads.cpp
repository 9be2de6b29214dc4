// The library page through the software path (raster workers are threads):
// while only the list beside it changes, the game page's hero comes from the
// kept background, and the picture is the one a full draw makes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "account/account.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "kit_probe.h"
#include "catalog/catalog.h"
#include "platform_test.h"
#include "test_util.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/backdrop.h"
#include "views/game_page.h"
#include "views/home.h"
#include "views/kit.h"
#include "views_world.h"

namespace {

constexpr int W = 960, H = 600;
constexpr int GAMES = 30;
constexpr int CASES = 10;
// Tries of a case; a reply landing between its two runs spoils one.
constexpr int ATTEMPTS = 20;
// The list's rows where the pointer goes.
constexpr int ROWS = 8, ROW_FIRST_Y = 130, ROW_STEP = 58;

// Two gradient layers over the hero, as the product's theme has, and a
// list row that shows the pointer over it.
const std::string kTheme = std::string(kittest::COLOUR_THEME) +
                           "[[skin.rv_row]]\ntype = \"rounded_rect\"\nw = 1\nh = 1\nstates = [\"hover\"]\n"
                           "paint = \"solid\"\ncolor = \"#FFFFFF24\"\n" +
                           "[[skin.rv_hero]]\ntype = \"rounded_rect\"\nw = 1\nh = 1\npaint = \"linear_gradient\"\n"
                           "color = \"#08080A00\"\ncolor_mid = \"#08080A40\"\nmid_at = 0.55\ncolor2 = \"#08080AF2\"\n"
                           "[[skin.rv_hero]]\ntype = \"rounded_rect\"\nw = 1\nh = 1\npaint = \"linear_gradient\"\n"
                           "gradient_angle = 90\ncolor = \"#08080AB3\"\ncolor_mid = \"#08080A00\"\nmid_at = 0.6\n"
                           "color2 = \"#08080A00\"\n";

struct Shot {
    std::vector<uint32_t> pixels;
    uint64_t hash = 0;     // the renderer's hash of the frame's draws
    int32_t marked = 0;    // spans of the kept background
    int32_t reused = 0;    // 1 when the frame started from the kept pixels
    bool unchanged = false;
};

struct LibraryFrame : ::testing::Test {
    uitest::Harness ui{W, H};
    kittest::ThemeFile theme{kTheme.c_str()};
    viewtest::World world;
    EnvGuard env;
    void SetUp() override {
        env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
        ASSERT_NE(ui.ctx, nullptr);
        ASSERT_EQ(themeReload(ui.ctx, theme.path.c_str()), 1);
        launcherAppInit(&g_launcher);
        memset(&g_account, 0, sizeof g_account);
        g_account.loggedIn = 1;
        snprintf(g_account.token, sizeof g_account.token, "%s", "token");
    }
    void TearDown() override {
        gamePageHeroKeptSet(true);
        fontSetFreeAll();
        backdropMarkFree(&g_launcher.backdrop);
        launcherAppFree(&g_launcher);
        memset(&g_account, 0, sizeof g_account);
    }
    int32_t hits() {
        SoftTarget* t = gpuSoftTarget(ui.ctx->renderer->gpu);
        return t ? t->backgroundHits : -1;
    }
    // One frame of the main window; forced draws it even when its draws are
    // the last frame's.
    Shot draw(bool forced) {
        Shot shot;
        Renderer* r = ui.ctx->renderer;
        if (forced) rendererForceRedraw(r);
        int32_t before = hits();
        ui.frame([&](UiContext* ctx) {
            mainWindowFrame(ctx);
            shot.marked = ctx->renderer->backgroundSpans;
        });
        shot.reused = hits() - before;
        shot.unchanged = rendererFrameUnchanged(r) != 0;
        shot.hash = r->frameHash;
        int w = 0, h = 0, presents = 0;
        const uint32_t* px = testPlatformShownFrame(&w, &h, &presents);
        if (px && w == W && h == H) shot.pixels.assign(px, px + (size_t)W * H);
        return shot;
    }
    // Frames until the shown game's file array has its answer (the hero
    // shows it) and the renderer finds a frame the same as the last: hover
    // fades done, other replies taken in. The first is drawn whatever it
    // holds, so the kept background is this state's.
    bool settle(uint64_t* hash) {
        draw(true);
        return waitFor(10000, [&] {
            Shot shot = draw(false);
            *hash = shot.hash;
            const int32_t shown = g_launcher.selectedGame;
            const bool answered = shown >= 0 && g_pageFiles.gameId == g_catalog.live.games[shown].id &&
                                  (g_pageFiles.state == FILES_STATE_LOADED || g_pageFiles.state == FILES_STATE_FAILED);
            return answered && shot.unchanged;
        }, 1);
    }
};

// The first pixel where two pictures differ, -1 none.
long firstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) return (long)i;
    return -1;
}

TEST_F(LibraryFrame, KeptHeroUnderAMovingListIsTheFullDrawsPicture) {
    std::vector<std::pair<int, std::string>> games;
    for (int i = 0; i < GAMES; i++) games.push_back({100 + i, "Peli " + std::to_string(i)});
    ASSERT_TRUE(world.catalog(games));
    for (int i = 0; i < GAMES; i++) world.own(100 + i, i % 4 == 0 ? "/pelit/" + std::to_string(i) : "");
    pageSwitch(ui.ctx, &g_launcher, PAGE_LIBRARY);
    // The backdrop mark's picture is taken in first: the kept background
    // starts with it.
    ASSERT_TRUE(waitFor(10000, [&] {
        draw(false);
        return g_launcher.backdrop.texture && !g_launcher.backdrop.running;
    }, 1));
    ASSERT_GT(g_launcher.libraryCount, 2);
    uint32_t seed = 99;
    auto next = [&](uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    const int columnX = (int)(g_launcher.libraryColumnWidth / 2);
    // The same change drawn twice from the same settled state: once with
    // the hero kept, once with it drawn in full.
    auto run = [&](bool heroKept, int32_t from, int32_t to, int y1, int y2, Shot* shot, uint64_t* before) {
        gamePageHeroKeptSet(heroKept);
        homeGameOpen(ui.ctx, &g_launcher, from);
        ui.motion(columnX, y1);
        bool settled = settle(before);
        ui.motion(columnX, y2);
        if (to != from) homeGameOpen(ui.ctx, &g_launcher, to);
        *shot = draw(true);
        gamePageHeroKeptSet(true);
        return settled;
    };
    for (int c = 0; c < CASES; c++) {
        const std::string label = "case " + std::to_string(c);
        const int32_t first = g_launcher.libraryList[next((uint32_t)g_launcher.libraryCount)];
        int32_t second = g_launcher.libraryList[next((uint32_t)g_launcher.libraryCount)];
        // Odd cases show another game in the frame the pointer moves: the
        // kept hero is stale then and must be drawn again.
        if (c % 2 == 0) second = first;
        const bool switched = second != first;
        // Two different rows of the list under the pointer.
        const int row1 = (int)next(ROWS), row2 = (row1 + 1 + (int)next(ROWS - 1)) % ROWS;
        const int y1 = ROW_FIRST_Y + row1 * ROW_STEP, y2 = ROW_FIRST_Y + row2 * ROW_STEP;
        bool compared = false;
        for (int attempt = 0; attempt < ATTEMPTS && !compared; attempt++) {
            Shot kept, full;
            uint64_t keptBefore = 0, fullBefore = 0;
            ASSERT_TRUE(run(true, first, second, y1, y2, &kept, &keptBefore)) << label;
            ASSERT_TRUE(run(false, first, second, y1, y2, &full, &fullBefore)) << label;
            ASSERT_FALSE(kept.pixels.empty()) << label;
            ASSERT_FALSE(full.pixels.empty()) << label;
            // A reply that came in one run and not the other, or glyphs
            // added to an atlas in the frame (its batch flushed, with the
            // mark), make the two frames unlike: the renderer's hashes and
            // marks say so, and the case is tried again.
            if (kept.hash != full.hash || full.marked == 0) continue;
            compared = true;
            EXPECT_NE(kept.hash, keptBefore) << label << ": the list did not move";
            // Not a test of nothing: the hero was in the kept background...
            EXPECT_GT(kept.marked, full.marked) << label;
            // ...taken from the kept pixels while it stood, drawn again when
            // it changed.
            EXPECT_EQ(kept.reused, switched ? 0 : 1) << label;
            EXPECT_EQ(full.reused, 1) << label << ": the backdrop alone is kept";
            long differs = firstDifference(kept.pixels, full.pixels);
            EXPECT_EQ(differs, -1) << label << ": pixel " << (differs < 0 ? 0 : differs % W) << ","
                                   << (differs < 0 ? 0 : differs / W);
        }
        EXPECT_TRUE(compared) << label << ": no attempt drew the same frame both ways";
    }
}

}  // namespace
