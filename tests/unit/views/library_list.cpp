// The library list: groups and Finnish order, the selection after a
// rebuild, the list's keys on a scripted window and its group header.
#include "views/library_list.h"

#include <gtest/gtest.h>

#include <string>

#include "kit_probe.h"
#include "main/status.h"
#include "platform_test.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/kit.h"
#include "views_world.h"

namespace {

struct LibraryList : ::testing::Test {
    viewtest::World world;
    void SetUp() override {
        launcherAppInit(&g_launcher);
        statusLine()->text[0] = 0;
    }
    void TearDown() override { launcherAppFree(&g_launcher); }
    std::string titles() {
        std::string out;
        for (int32_t i = 0; i < g_launcher.libraryCount; i++) {
            if (i == g_launcher.libraryInstalledCount && i > 0) out += " |";
            const CatalogGame* g = &g_catalog.live.games[g_launcher.libraryList[i]];
            out += std::string(i ? " " : "") + g->title + "#" + std::to_string(g->id);
        }
        return out;
    }
};

TEST_F(LibraryList, InstalledFirstThenFinnishOrderEqualTitlesInCatalogueOrder) {
    ASSERT_TRUE(world.catalog({{1, "Öljy"}, {2, "Ärrä"}, {3, "Åke"}, {4, "zorro"}, {5, "Sama"}, {6, "abc"},
                               {7, "Sama"}, {8, "Ei kirjastossa"}, {9, "Asennettu"}}));
    for (int id : {7, 1, 2, 3, 4, 5, 6}) world.own(id);
    world.own(9, "/pelit/9");
    world.own(99, "/pelit/99");  // in the library, not in the catalogue: never listed
    libraryListRefill(&g_launcher);
    EXPECT_EQ(titles(), "Asennettu#9 | abc#6 Sama#5 Sama#7 zorro#4 Åke#3 Ärrä#2 Öljy#1");
}

TEST_F(LibraryList, ANewCatalogueAndANewInstallReorderTheList) {
    ASSERT_TRUE(world.catalog({{1, "Beta"}, {2, "Alfa"}, {3, "Gamma"}}));
    for (int id : {1, 2, 3}) world.own(id);
    libraryListRefill(&g_launcher);
    EXPECT_EQ(titles(), "Alfa#2 Beta#1 Gamma#3");
    // The same ids and count under new titles: the order follows them.
    ASSERT_TRUE(world.catalog({{1, "Delta"}, {2, "Omega"}, {3, "Alfa"}}));
    libraryListRefill(&g_launcher);
    EXPECT_EQ(titles(), "Alfa#3 Delta#1 Omega#2");
    snprintf(libraryFind(&g_library, 2)->folder, sizeof(LibraryEntry::folder), "%s", "/pelit/2");
    libraryListRefill(&g_launcher);
    EXPECT_EQ(titles(), "Omega#2 | Alfa#3 Delta#1");
}

TEST_F(LibraryList, TitleFoldSwapsOnlyTheTwoLetters) {
    struct Case {
        const char* title;
        const char* folded;
    } cases[] = {
        {"åke", "\xC3\x84KE"}, {"Ärrä", "\xC3\x85RR\xC3\x85"}, {"öljy", "\xC3\x96LJY"}, {"zz", "ZZ"}, {"", ""},
    };
    for (const Case& c : cases) {
        char out[LIST_TITLE_FOLD_SIZE];
        libraryTitleFold(c.title, out);
        EXPECT_STREQ(out, c.folded) << c.title;
    }
}

TEST_F(LibraryList, SelectionAfterARebuild) {
    ASSERT_TRUE(world.catalog({{1, "B"}, {2, "A"}, {3, "C"}}));
    world.own(1);
    world.own(2);
    struct Case {
        const char* what;
        int selectedId, keptId, expectId;
    } cases[] = {
        {"a listed game stays", 1, 0, 1},
        {"an unlisted game gives the first", 3, 0, 2},
        {"the pinned game stays", 3, 3, 3},
        {"none gives the first", 0, 0, 2},
    };
    for (const Case& c : cases) {
        g_launcher.selectedGame = c.selectedId ? world.index(c.selectedId) : -1;
        g_launcher.keptGame = c.keptId ? world.index(c.keptId) : -1;
        libraryListRefill(&g_launcher);
        EXPECT_EQ(g_launcher.selectedGame, world.index(c.expectId)) << c.what;
    }
    libraryFree();
    g_launcher.keptGame = -1;
    libraryListRefill(&g_launcher);
    EXPECT_EQ(g_launcher.libraryCount, 0);
    EXPECT_EQ(g_launcher.selectedGame, -1);
}

struct Keys : LibraryList {
    uitest::Harness h{800, 600};
    void press(uint32_t key, bool arrows = true) {
        h.key(PLATFORM_EVENT_KEY_DOWN, key);
        h.frame([&](UiContext* ctx) { libraryListKeys(ctx, &g_launcher, arrows); });
        h.key(PLATFORM_EVENT_KEY_UP, key);
        h.frame();
    }
};

TEST_F(Keys, ArrowsMoveWithinTheListAndFromThePinnedGame) {
    ASSERT_TRUE(world.catalog({{1, "A"}, {2, "B"}, {3, "Pinned"}}));
    world.own(1);
    world.own(2);
    int32_t pinned = world.index(3);
    g_launcher.selectedGame = g_launcher.keptGame = pinned;
    libraryListRefill(&g_launcher);
    ASSERT_EQ(g_launcher.selectedGame, pinned);
    press(KEY_UP);
    EXPECT_EQ(g_launcher.selectedGame, pinned);
    press(KEY_DOWN);
    EXPECT_EQ(g_launcher.selectedGame, world.index(1));
    press(KEY_DOWN);
    EXPECT_EQ(g_launcher.selectedGame, world.index(2));
    press(KEY_DOWN);  // the last stays
    EXPECT_EQ(g_launcher.selectedGame, world.index(2));
    press(KEY_UP, false);  // the pointer is elsewhere: arrows are not the list's
    EXPECT_EQ(g_launcher.selectedGame, world.index(2));
    press(KEY_UP);
    EXPECT_EQ(g_launcher.selectedGame, world.index(1));
}

TEST_F(Keys, EnterActsOnTheSelectionOnly) {
    ASSERT_TRUE(world.catalog({{1, "Peli"}}));
    g_launcher.selectedGame = -1;
    press(KEY_RETURN);
    EXPECT_STREQ(statusLine()->text, "");
    world.own(1);
    libraryListRefill(&g_launcher);
    press(KEY_RETURN);
    // The start itself tells a game in the library that is not installed.
    EXPECT_STREQ(statusLine()->text, "Peliä ei ole asennettu tälle koneelle: Peli");
}

TEST_F(LibraryList, SectionHeaderBandIsTwentyHighAndTheLabelIsCut) {
    uitest::Harness h{800, 600};
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        fontSetFor(ctx);
        const float band[4] = {0.06f, 0.06f, 0.08f, 0.96f};
        kittest::Probe probe(ctx);
        float end = listSectionHeader(ctx, "Ladattu", 10, 100, 300, 48);
        kittest::Box box = probe.shapeBox(band);
        EXPECT_FLOAT_EQ(box.y0, 100);
        EXPECT_FLOAT_EQ(box.y1, 120);
        EXPECT_FLOAT_EQ(box.x1, 310);
        float pad = ctx->globals ? ctx->globals->padding[0] : 8.0f;
        EXPECT_GT(end, 10 + 1.6f * pad);
        EXPECT_GT(probe.quadsOf(g_themeColors.textDim), 0);
        // A narrow header cuts the label to its width.
        float narrow = listSectionHeader(ctx, "Hyvin pitkä otsikko joka ei mahdu", 10, 200, 60, 20);
        EXPECT_LE(narrow, 10 + 60 - 1.6f * pad + 0.5f);
    });
    fontSetFreeAll();
}

}  // namespace
