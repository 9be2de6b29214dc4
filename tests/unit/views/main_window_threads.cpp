// Whole frames of the main window on a scripted window (its backdrop loader
// and the service pump run threads): the library page's caption bands and
// its empty state, the game page's hero before and after the game's files
// are known, the thread header's related game kept on the library page, the
// order and account menus under their buttons inside the window, and a
// failed join told on the status line with the session left idle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "account/account.h"
#include "base/json.h"
#include "core/arena.h"
#include "forum/forum.h"
#include "kit_probe.h"
#include "base/status.h"
#include "net/lifecycle.h"
#include "net/session.h"
#include "test_util.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/backdrop.h"
#include "views/discussion.h"
#include "views/game_page.h"
#include "views/browse.h"
#include "views/kit.h"
#include "views/nav.h"
#include "controls/context_menu.h"
#include "views_world.h"

namespace {

using kittest::sameColour;

const float kListBand[4] = {0.06f, 0.06f, 0.08f, 0.96f};  // the list header's own band
const float kHeroSkin[4] = {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 128 / 255.0f};
const std::string kTheme = std::string(kittest::COLOUR_THEME) +
                           "[[skin.rv_hero]]\ntype = \"rounded_rect\"\nw = 1\nh = 1\npaint = \"solid\"\n"
                           "color = \"#0A141E80\"\n";

// A loopback port that takes connections and never answers: a request to it
// stays in flight for as long as the test looks.
struct SilentPort {
    int fd = -1;
    int port = 0;
    SilentPort() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 16) != 0 ||
            getsockname(fd, (sockaddr*)&a, &n) != 0)
            return;
        port = ntohs(a.sin_port);
    }
    ~SilentPort() {
        if (fd >= 0) close(fd);
    }
};

struct MainWindow : ::testing::Test {
    uitest::Harness ui{1280, 720};
    kittest::ThemeFile theme{kTheme.c_str()};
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
        backdropMarkFree(&g_launcher.backdrop);  // the shutdown's step: joins the mark's loader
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


namespace {

// The hero before the game's file array is known: a faint box; with it known
// (and no picture), the game's colour. Over both the white glow and the
// theme's hero skin, across the whole hero.
TEST_F(MainWindow, HeroShowsAFaintBoxUntilTheFilesAreKnownThenGlowAndSkin) {
    SilentPort silent;
    ASSERT_GT(silent.port, 0);
    env.set("RUVVA_SERVICE_ORIGIN", ("http://127.0.0.1:" + std::to_string(silent.port)).c_str());
    ASSERT_TRUE(world.catalog({{1, "Alkupeli"}}));
    world.own(1, "/pelit/alku");
    pageSwitch(ui.ctx, &g_launcher, PAGE_LIBRARY);
    const float faint[4] = {1, 1, 1, 0.08f}, glowA[4] = {1, 1, 1, 0.1f}, glowB[4] = {1, 1, 1, 0};
    for (bool known : {false, true}) {
        if (known) ASSERT_TRUE(world.files(1, "[]"));
        frames([&](UiContext*, const kittest::Probe& p) {
            float lw = g_launcher.libraryColumnWidth;
            ASSERT_EQ(g_launcher.selectedGame, 0);
            if (!known) ASSERT_LT(g_pageFiles.state, FILES_STATE_LOADED);
            kittest::Box box = shapesIn(p, faint, lw, 64, 1280, 656);
            kittest::Box skin = shapesIn(p, kHeroSkin, lw, 64, 1280, 656);
            kittest::Box glow;
            for (int i = p.shape0; i < p.r->shapeCount; i++) {
                const ShapeVertex& v = p.r->shapeVerts[i];
                if (sameColour(v.colA, glowA) && sameColour(v.colB, glowB)) glow.add(v.pos[0], v.pos[1]);
            }
            ASSERT_GT(skin.count, 0) << known << ": no hero skin";
            EXPECT_GE(skin.x0, lw) << known;
            EXPECT_FLOAT_EQ(skin.h(), gameHeroHeight(skin.w())) << known;
            ASSERT_GT(glow.count, 0) << known << ": no glow";
            EXPECT_FLOAT_EQ(glow.x0, skin.x0) << known;
            EXPECT_FLOAT_EQ(glow.y0, skin.y0) << known;
            EXPECT_FLOAT_EQ(glow.x1, skin.x1) << known;
            EXPECT_FLOAT_EQ(glow.y1, skin.y1) << known;
            if (known) {
                EXPECT_EQ(box.count, 0) << "the faint box stays once the files are known";
            } else {
                ASSERT_GT(box.count, 0) << "no faint box";
                EXPECT_FLOAT_EQ(box.x0, skin.x0);
                EXPECT_FLOAT_EQ(box.y0, skin.y0);
                EXPECT_FLOAT_EQ(box.w(), skin.w());
                EXPECT_FLOAT_EQ(box.h(), skin.h());
            }
        });
    }
}

// The thread header's related game opens that game's page from its top, and
// a game outside the library stays shown there.
TEST_F(MainWindow, ThreadsRelatedGameStaysShownOnTheLibraryPage) {
    ASSERT_TRUE(world.catalog({{1, "Alkupeli"}, {2, "Toinen peli"}}));
    world.own(1, "/pelit/alku");
    std::string reply = R"({"title":"Sillat","game_id":2,"page":1,"pages":1,"total":1,)"
                        R"("messages":[{"id":5,"author_id":3,"author":"Aino","content":"Hei"}]})";
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    JsonValue* json = jsonParse(arena, reply.data(), reply.size(), error);
    ASSERT_NE(json, nullptr) << error;
    forumThreadPageRead(&g_forum.thread, json, jsonMember(json, "messages"));
    arenaFree(arena);
    pageSwitch(ui.ctx, &g_launcher, PAGE_DISCUSSION);
    g_launcher.gamePage.scroll.offset = 400;
    auto header = [](UiContext* ctx) {
        themeColorsGet(ctx);
        forumThreadHeader(ctx, 100, 100, 300);
    };
    kittest::clickAt(ui, 250, 150, header);
    EXPECT_EQ(g_launcher.page, PAGE_LIBRARY);
    EXPECT_EQ(g_launcher.selectedGame, 1);
    EXPECT_EQ(g_launcher.gamePage.scroll.offset, 0) << "the game page from its top";
    for (int i = 0; i < 3; i++) ui.frame([](UiContext* ctx) { mainWindowFrame(ctx); });
    EXPECT_EQ(g_launcher.selectedGame, 1) << "the game outside the library snapped back to the list";
    forumFree(&g_forum);
}

}  // namespace

namespace {

// The browse page's order menu opens under its button with its right edge
// on the button's, inside the window with room for its border and shadow;
// the account menu likewise under the avatar.
TEST_F(MainWindow, MenusOpenInsideTheWindowUnderTheirButtons) {
    std::string exe = RUVVA_EXE;
    std::string velvet = exe.substr(0, exe.rfind('/')) + "/themes/velvet2/theme.toml";
    ASSERT_EQ(themeReload(ui.ctx, velvet.c_str()), 1);
    ASSERT_TRUE(world.catalog({{1, "Alkupeli"}, {2, "Toinen peli"}}));
    NavEntry list = {};
    list.page = PAGE_BROWSE;
    list.browse[0] = BROWSE_LIST;
    navDocumentOpen(ui.ctx, &g_launcher, &list);
    ASSERT_EQ(g_launcher.browse.mode, BROWSE_LIST);
    auto body = [](UiContext* ctx) { mainWindowFrame(ctx); };
    for (int i = 0; i < 3; i++) ui.frame(body);
    float x = 0, W = 0;
    pageColumn(0, 1280, &x, &W);
    float buttonY = 64 + 2 * spaceY(ui.ctx) + 56;
    kittest::clickAt(ui, (int)(x + W - 12), (int)(buttonY + 18), body);
    ContextMenuState* m = contextMenuState(ui.ctx);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(contextMenuIsOpen(ui.ctx, &g_launcher.browse.order)) << "the order menu did not open";
    EXPECT_NEAR(m->frame.x + m->frame.w, x + W, 0.5f) << "right edge on the button's";
    EXPECT_NEAR(m->frame.y, buttonY + 36, 0.5f);
    contextMenuReset(ui.ctx, m);
    ui.frame(body);

    // The account menu under the avatar, ending where the avatar does.
    float avatarRight = 1280 - 2 * padX(ui.ctx);
    kittest::clickAt(ui, (int)(avatarRight - 20), 32, body);
    ASSERT_TRUE(contextMenuIsOpen(ui.ctx, &g_launcher.accountMenuOwner)) << "the account menu did not open";
    EXPECT_NEAR(m->frame.x + m->frame.w, avatarRight, 0.5f);
    EXPECT_LE(m->frame.x + m->frame.w, 1280 - POPUP_EDGE_MARGIN);
}

}  // namespace
