// Whole frames of the main window on a scripted window: the library page's
// caption bands and its empty state, and a failed join told on the status
// line with the session left idle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "account/account.h"
#include "kit_probe.h"
#include "main/launcher.h"
#include "main/status.h"
#include "net/session.h"
#include "test_util.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/kit.h"
#include "views/nav.h"
#include "views_world.h"

namespace {

using kittest::sameColour;

const float kListBand[4] = {0.06f, 0.06f, 0.08f, 0.96f};  // the list header's own band

struct MainWindow : ::testing::Test {
    uitest::Harness ui{1280, 720};
    kittest::ThemeFile theme{kittest::COLOUR_THEME};
    viewtest::World world;
    EnvGuard env;
    void SetUp() override {
        env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
        ASSERT_EQ(themeReload(ui.ctx, theme.path.c_str()), 1);
        launcherAppInit(&g_launcher);
        memset(&g_account, 0, sizeof g_account);
        g_account.loggedIn = 1;
        snprintf(g_account.token, sizeof g_account.token, "%s", "token");
        statusLine()->text[0] = 0;
    }
    void TearDown() override {
        fontSetFreeAll();
        launcherAppFree(&g_launcher);
        memset(&g_account, 0, sizeof g_account);
    }
    // Frames until the backdrop is drawn, then one more through the probe.
    template <typename F>
    void frames(F look) {
        for (int i = 0; i < 3; i++) ui.frame([](UiContext* ctx) { mainWindowFrame(ctx); });
        ui.frame([&](UiContext* ctx) {
            kittest::Probe probe(ctx);
            mainWindowFrame(ctx);
            look(ctx, probe);
        });
    }
};

// The shape vertices of a colour inside a rectangle.
kittest::Box shapesIn(const kittest::Probe& p, const float* colour, float x, float y, float w, float h) {
    kittest::Box b;
    for (int i = p.shape0; i < p.r->shapeCount; i++) {
        const ShapeVertex& v = p.r->shapeVerts[i];
        if (!sameColour(v.colA, colour)) continue;
        if (v.pos[0] < x || v.pos[0] > x + w || v.pos[1] < y || v.pos[1] > y + h) continue;
        b.add(v.pos[0], v.pos[1]);
    }
    return b;
}

// Glyph quads (any colour) whose top left corner lies inside a rectangle.
int quadsIn(const kittest::Probe& p, const float* colour, float x, float y, float w, float h) {
    int n = 0;
    for (int i = 0; i < p.quads(); i++) {
        const TexVertex* q = p.quad(i);
        if (colour && !sameColour(&q->r, colour)) continue;
        if (q->x >= x && q->x <= x + w && q->y >= y && q->y <= y + h) n++;
    }
    return n;
}

// "Ladattu" over the list column and "Pelaajat" over the people column are
// the same section band, and so is "Ei ladattu" inside the list.
TEST_F(MainWindow, LibraryColumnsCaptionsAreSectionBands) {
    ASSERT_TRUE(world.catalog({{1, "Alkupeli"}, {2, "Toinen peli"}}));
    world.own(1, "/pelit/alku");
    world.own(2);
    pageSwitch(ui.ctx, &g_launcher, PAGE_LIBRARY);
    frames([&](UiContext* ctx, const kittest::Probe& p) {
        float w = 1280, lw = g_launcher.libraryColumnWidth, pw = g_launcher.peopleColumnWidth, wp = w - pw;
        kittest::Box library = shapesIn(p, g_themeColors.surface, 0, 64, lw, 20);
        kittest::Box people = shapesIn(p, g_themeColors.surface, wp, 64, pw, 20);
        EXPECT_FLOAT_EQ(library.x0, 0);
        EXPECT_FLOAT_EQ(library.x1, lw);
        EXPECT_FLOAT_EQ(library.y0, 64);
        EXPECT_FLOAT_EQ(library.y1, 84);
        EXPECT_FLOAT_EQ(people.x0, wp);
        EXPECT_FLOAT_EQ(people.x1, w);
        EXPECT_FLOAT_EQ(people.h(), library.h());
        // Every letter of both captions is written in the band.
        int ladattu = quadsIn(p, g_themeColors.textDim, 0, 60, lw, 24);
        int pelaajat = quadsIn(p, g_themeColors.textDim, wp, 60, pw, 24);
        EXPECT_EQ(ladattu, 7);
        EXPECT_EQ(pelaajat, 8);
        // The group band in the list: below the installed row, the width of
        // the list.
        kittest::Box group = shapesIn(p, g_themeColors.surface, 0, 90, lw, 600);
        EXPECT_GT(group.count, 0) << "no band before the games not downloaded";
        EXPECT_FLOAT_EQ(group.h(), 20);
        EXPECT_EQ(shapesIn(p, kListBand, 0, 0, w, 720).count, 0) << "a caption in the list header's own band";
        EXPECT_EQ(fontSetFace(ctx, FACE_TINY) != nullptr, true);
    });
}

// With nothing in the library, the page beside the list says so; the list
// column itself stays empty under its band.
TEST_F(MainWindow, AnEmptyLibraryIsToldOnce) {
    ASSERT_TRUE(world.catalog({{1, "Alkupeli"}}));
    pageSwitch(ui.ctx, &g_launcher, PAGE_LIBRARY);
    frames([&](UiContext* ctx, const kittest::Probe& p) {
        float lw = g_launcher.libraryColumnWidth, wp = 1280 - g_launcher.peopleColumnWidth;
        EXPECT_EQ(quadsIn(p, nullptr, 0, 86, lw - 4, 600), 0) << "the list column writes a message too";
        float px = padX(ctx), py = padY(ctx);
        EXPECT_GT(quadsIn(p, g_themeColors.textDim, lw + 4 * px - 1, 64 + 4 * py - 8, wp - lw, 40), 20)
            << "the game page does not say that the library is empty";
    });
}

// A join that failed (or a shared game that ended) while no game of this
// launcher runs: the reason on the status line, the session back to idle.
TEST_F(MainWindow, AFailedJoinIsToldAndTheSessionStopped) {
    ASSERT_TRUE(world.catalog({{1, "Alkupeli"}}));
    for (int32_t page : {PAGE_LIBRARY, PAGE_PROFILE}) {
        pageSwitch(ui.ctx, &g_launcher, page);
        statusLine()->text[0] = 0;
        netSessionFail(&g_session, "no data from the host for several seconds");
        ASSERT_EQ(g_session.state.load(), NET_STATE_FAILED);
        ui.frame([](UiContext* ctx) { mainWindowFrame(ctx); });
        EXPECT_STREQ(statusLine()->text, "Liittyminen epäonnistui: no data from the host for several seconds")
            << page;
        EXPECT_EQ(g_session.state.load(), NET_STATE_IDLE) << page;
        {
            std::lock_guard<std::mutex> hold(g_session.lock);
            EXPECT_STREQ(g_session.error, "") << page;
        }
        // Told once: the next frame finds the session idle.
        statusLine()->text[0] = 0;
        ui.frame([](UiContext* ctx) { mainWindowFrame(ctx); });
        EXPECT_STREQ(statusLine()->text, "") << page;
    }
}

}  // namespace
