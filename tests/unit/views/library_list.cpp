// The library list: groups and Finnish order, the selection after a
// rebuild, the list's keys on a scripted window and its group header.
#include "views/library_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "install/install.h"
#include "kit_probe.h"
#include "base/status.h"
#include "platform_test.h"
#include "ui/theme.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/kit.h"
#include "test_util.h"
#include "views_world.h"

namespace {

// The fixture works on process-wide state: g_launcher, the library and the catalogue. world fills
// the latter two. TearDown runs before the fixture's members are destroyed, so the launcher is
// freed while world still exists.
struct LibraryList : ::testing::Test {
    viewtest::World world;
    void SetUp() override {
        launcherAppInit(&g_launcher);
        // The status line outlives a test, and the Enter test compares its text with "", so a
        // message left by an earlier test has to go first.
        statusLine()->text[0] = 0;
    }
    void TearDown() override { launcherAppFree(&g_launcher); }
    // Writes the list as one string, with ids so that equal titles can be told apart. libraryList
    // holds indices into the live catalogue, so a refill must come between a catalogue change and
    // this call.
    std::string titles() {
        std::string out;
        for (int32_t i = 0; i < g_launcher.libraryCount; i++) {
            // The bar stands before the first game that is not installed. With 1 installed of 3 it
            // comes at i = 1: "Omega#2 | Alfa#3 Delta#1". With none installed i > 0 keeps it away,
            // and with all installed no i reaches the count.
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
    // Game 7 enters the library before game 5, yet Sama#5 is expected first: ties follow the
    // catalogue, not the order of owning. Game 8 is left out and must not be listed.
    for (int id : {7, 1, 2, 3, 4, 5, 6}) world.own(id);
    world.own(9, "/pelit/9");
    world.own(99, "/pelit/99");  // in the library, not in the catalogue: never listed
    libraryListRefill(&g_launcher);
    // "abc" before "Sama" shows that case is ignored. Å, Ä and Ö come after z in that order, which
    // plain UTF-8 byte order would not give, since Ä (C3 84) sorts before Å (C3 85).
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
    // The entry is changed as a copy, so the library sees nothing of the new folder until
    // libraryEntryPut stores it. A folder is what moves the game into the installed group.
    LibraryEntry installed = *libraryFind(&g_library, 2);
    snprintf(installed.folder, sizeof installed.folder, "%s", "/pelit/2");
    ASSERT_NE(libraryEntryPut(&g_library, &installed), nullptr);
    libraryListRefill(&g_launcher);
    EXPECT_EQ(titles(), "Omega#2 | Alfa#3 Delta#1");
}

// A whole catalogue document as the cache holds it.
std::string catalogueDocument(const std::vector<std::pair<int, std::string>>& games) {
    // Titles go into the JSON as they are, without escaping, so they must hold no quotes or
    // backslashes. The id also ends the download link: game 2 gets ".../VNT/DOS/2/".
    std::string data;
    for (const auto& g : games) {
        if (!data.empty()) data += ",";
        data += "{\"id\":" + std::to_string(g.first) + ",\"title\":\"" + g.second +
                "\",\"download_links\":[{\"url\":\"" + viewtest::kFilesHost + "/VNT/DOS/" + std::to_string(g.first) +
                "/\"}]}";
    }
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"data\":[" + data + "]}";
}

// The list is kept between frames while nothing it is made of changed: each
// writer of the library and each way a catalogue goes live, done between two
// frames, shows in the next one.
TEST_F(LibraryList, TheNextFrameFollowsEveryChangeOfTheLibraryAndTheCatalogue) {
    TempDir dir;
    EnvGuard env;
    env.set("XDG_DATA_HOME", dir.path.c_str());
    // Only exe and cache are made here. A later step makes games/1 with mkdir, which creates just
    // the last folder of a path, so games itself must exist by then.
    std::string exe = dir.path + "/bin", games = dir.path + "/vnt-ruvva/games", cache = dir.path + "/cache";
    ASSERT_EQ(mkdir(exe.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    libraryOpenFrom(exe.c_str());
    ASSERT_TRUE(world.catalog({{1, "Beta"}, {2, "Alfa"}, {3, "Gamma"}, {4, "Delta"}}));
    ASSERT_TRUE(libraryAddEntry(1, "Beta"));
    ASSERT_TRUE(libraryAddEntry(2, "Alfa"));
    libraryListRefill(&g_launcher);
    ASSERT_EQ(titles(), "Alfa#2 Beta#1");
    std::unique_ptr<InstallJob> job(new InstallJob());
    // Writes the list as games.json and loads it the way a cache is read. An ASSERT that fails
    // inside a lambda leaves only that lambda, so the loop below still goes on and compares
    // titles.
    auto cacheLoad = [&](const std::vector<std::pair<int, std::string>>& list) {
        ASSERT_TRUE(writeFile(cache + "/games.json", catalogueDocument(list)));
        catalogCacheLoad(&g_catalog, cache.c_str());
        // Without this check a load that was refused would show up only as a puzzling title
        // mismatch, with the earlier catalogue still live.
        ASSERT_EQ(g_catalog.live.gameCount, list.size());
    };
    // The steps build on each other: each starts from the library and catalogue that the one
    // before left. Moving, adding or dropping one changes what the later ones should expect.
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* expect;
    } steps[] = {
        {"added from the game page", [] { ASSERT_TRUE(libraryAddEntry(4, "Delta")); }, "Alfa#2 Beta#1 Delta#4"},
        {"installed",
         [&] {
             LibraryEntry entry = *libraryFind(&g_library, 4);
             snprintf(entry.folder, sizeof entry.folder, "%s/4", games.c_str());
             ASSERT_NE(libraryEntryPut(&g_library, &entry), nullptr);
         },
         "Delta#4 | Alfa#2 Beta#1"},
        {"an install over it failed after clearing the folder",
         [&] {
             job->gameId = 4;
             // The job names the same folder as the entry and says it was touched. The failure
             // must then take the game out of the installed group but keep it in the library.
             job->folderTouched = 1;
             snprintf(job->gameFolder, sizeof job->gameFolder, "%s/4", games.c_str());
             installFail(job.get(), INSTALL_FAIL_CANCELLED, "");
         },
         "Alfa#2 Beta#1 Delta#4"},
        {"removed", [] { ASSERT_TRUE(libraryForget(2)); }, "Beta#1 Delta#4"},
        {"read again from its files with one game installed",
         [&] {
             // The folder is made before the library is read, and that is what makes Beta
             // installed. Delta has no folder and stays below the bar, and Alfa, removed one step
             // earlier, must not come back from the files.
             ASSERT_EQ(mkdir((games + "/1").c_str(), 0700), 0);
             libraryOpenFrom(exe.c_str());
         },
         "Beta#1 | Delta#4"},
        {"emptied and filled with as many other games",
         [&] {
             libraryFree();
             world.own(3, games + "/3");
             world.own(2);
             world.own(4);
         },
         "Gamma#3 | Alfa#2 Delta#4"},
        {"a catalogue of the same size with other titles",
         [&] { ASSERT_TRUE(world.catalog({{1, "Beta"}, {2, "Omega"}, {3, "Eeta"}, {4, "Delta"}})); },
         "Eeta#3 | Delta#4 Omega#2"},
        {"the same games in other places",
         [&] { ASSERT_TRUE(world.catalog({{3, "Eeta"}, {4, "Delta"}, {2, "Omega"}, {1, "Beta"}})); },
         "Eeta#3 | Delta#4 Omega#2"},
        {"the catalogue loaded from its cache", [&] { cacheLoad({{2, "Kappa"}, {3, "Iota"}, {4, "Alfa"}, {6, "B"}}); },
         "Iota#3 | Alfa#4 Kappa#2"},
        {"loaded again from a cache of the same size",
         [&] { cacheLoad({{3, "Lambda"}, {4, "Alfa"}, {2, "Myy"}, {8, "B"}}); }, "Lambda#3 | Alfa#4 Myy#2"},
        {"no catalogue", [] { catalogFree(&g_catalog); }, ""},
    };
    for (const Step& step : steps) {
        step.change();
        libraryListRefill(&g_launcher);
        EXPECT_EQ(titles(), step.expect) << step.what;
        // A game that left the list leaves the selection too.
        if (g_launcher.libraryCount > 0) EXPECT_TRUE(libraryListHas(&g_launcher, g_launcher.selectedGame)) << step.what;
        else EXPECT_EQ(g_launcher.selectedGame, -1) << step.what;
    }
}

// The fold makes titles comparable byte by byte: letters become upper case, and Å and Ä trade
// codes. Å then has C3 84 and Ä C3 85, so Å sorts first, while Ö keeps C3 96 and stays last.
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

// Games 1 and 2 are owned, so the list is A#2, B#1, and "the first" means id 2. Game 3 is only in
// the catalogue and can stay selected only through keptGame.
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
        // The selection and the pin are catalogue indices, with -1 for none, so the ids of the
        // table are turned into indices first.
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
    // The key goes down for a frame that runs libraryListKeys and up in a frame that does not.
    // Without the release, a second press of the same key would look like one key held down.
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
    // The pinned game is not in the list and acts as a place above its first row: up has nowhere
    // to go, and down enters at the first game.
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
    // The refill also selects: with nothing selected it takes the first game, here the only one,
    // so the next Enter has something to act on.
    libraryListRefill(&g_launcher);
    press(KEY_RETURN);
    // The start itself tells a game in the library that is not installed.
    EXPECT_STREQ(statusLine()->text, "Peliä ei ole asennettu tälle koneelle: Peli");
}

// The column in a window too short for the list, scrolled anywhere, puts
// each game where the column in a window tall enough for all its rows has
// it: a click lands on the same game, and the measured height is the same.
TEST_F(LibraryList, AScrolledColumnPlacesTheRowsAsOneThatShowsThemAll) {
    std::vector<std::pair<int, std::string>> games;
    // Adding 100 gives each number three digits, so title order is id order; "Peli 10" would
    // otherwise sort before "Peli 2". Ids 1 to 9 are installed and 10 to 24 not, which gives the
    // column both groups.
    for (int id = 1; id <= 24; id++) games.push_back({id, "Peli " + std::to_string(100 + id)});
    ASSERT_TRUE(world.catalog(games));
    for (int id = 1; id <= 24; id++) world.own(id, id <= 9 ? "/pelit/" + std::to_string(id) : "");
    g_launcher.keptGame = -1;
    libraryListRefill(&g_launcher);
    ASSERT_EQ(g_launcher.libraryCount, 24);
    ASSERT_EQ(g_launcher.libraryInstalledCount, 9);
    const float width = 300;
    // The game a click at y selects with the list scrolled to offset; the
    // offset the area kept and the height it measured come back too.
    auto click = [&](uitest::Harness& h, float height, float offset, int y, float* kept, float* measured) {
        auto draw = [&](UiContext* ctx) {
            themeColorsGet(ctx);
            fontSetFor(ctx);
            libraryColumnDraw(ctx, &g_launcher, width, height);
        };
        h.advanceMs(2000);  // never a double click, which would start the game
        h.frame(draw);
        // The offset is set between frames, so the next draw takes it in and can limit it to the
        // end of the list. That is why the kept offset is read back at the end.
        g_launcher.libraryScroll.offset = offset;
        // -1 is no game's index, so a selection left by an earlier call cannot pass for this
        // click's result.
        g_launcher.selectedGame = -1;
        h.motion(100, y);
        h.frame(draw);
        h.button(PLATFORM_EVENT_BUTTON_DOWN);
        h.frame(draw);
        h.button(PLATFORM_EVENT_BUTTON_UP);
        h.frame(draw);
        if (kept) *kept = g_launcher.libraryScroll.offset;
        if (measured) *measured = g_launcher.libraryScroll.contentHeight;
        return g_launcher.selectedGame;
    };
    struct Place {
        float offset;
        int y;
    };
    // Offsets such as 58 * 3 + 17 = 191 are no whole number of rows, so a row is cut at the top
    // edge. 100000 lies far past the end and tests the last rows.
    std::vector<Place> places = {{0, 150}, {0, 330}, {58 * 3 + 17, 120}, {58 * 8 + 40, 200},
                                 {58 * 12 + 5, 140}, {58 * 15, 300}, {100000, 130}, {100000, 335}};
    std::vector<std::pair<float, int>> seen;  // (offset kept, y) in the short window
    std::vector<int32_t> got;
    float shortHeight = 0;
    {
        uitest::Harness h{800, 400};
        for (const Place& p : places) {
            float kept = -1;
            got.push_back(click(h, 400, p.offset, p.y, &kept, &shortHeight));
            seen.push_back({kept, p.y});
        }
        fontSetFreeAll();  // the fonts belong to this window's renderer
    }
    ASSERT_GT(seen.back().first, 58 * 15);  // the list did scroll to its end
    // The 24 rows take 24 * 58 = 1392 of the 1800, which leaves room for the headers, so this
    // column need not scroll.
    uitest::Harness tall{800, 1800};
    float tallHeight = 0, tallKept = -1;
    ASSERT_EQ(click(tall, 1800, 0, 150, &tallKept, &tallHeight), got[0]);
    EXPECT_EQ(tallKept, 0);
    EXPECT_FLOAT_EQ(tallHeight, shortHeight);
    for (size_t i = 0; i < places.size(); i++) {
        // Adding the kept offset turns a place in the short window into one in the unscrolled
        // column: y 200 at offset 504 becomes 704. The kept value is used because the one asked
        // for may have been limited.
        int y = seen[i].second + (int)std::lround(seen[i].first);
        EXPECT_EQ(got[i], click(tall, 1800, 0, y, nullptr, nullptr))
            << "offset " << seen[i].first << " y " << seen[i].second;
        // Two clicks that both miss would agree on -1 and pass the comparison above, so a hit is
        // required as well.
        EXPECT_GE(got[i], 0) << "offset " << seen[i].first << " y " << seen[i].second;
    }
    fontSetFreeAll();
}

TEST_F(LibraryList, SectionHeaderBandIsTwentyHighAndTheLabelIsCut) {
    uitest::Harness h{800, 600};
    h.frame([&](UiContext* ctx) {
        themeColorsGet(ctx);
        fontSetFor(ctx);
        // The probe finds the band by this colour, within 1e-6 a channel. If the header's colour
        // changes, this must follow, or the box stays empty and its edges keep their FLT_MAX start
        // values.
        const float band[4] = {0.06f, 0.06f, 0.08f, 0.96f};
        kittest::Probe probe(ctx);
        float end = listSectionHeader(ctx, "Ladattu", 10, 100, 300, 48);
        kittest::Box box = probe.shapeBox(band);
        EXPECT_FLOAT_EQ(box.y0, 100);
        EXPECT_FLOAT_EQ(box.y1, 120);
        EXPECT_FLOAT_EQ(box.x1, 310);
        // The label is inset by 1.6 paddings on each side. With the fallback of 8 that is 12.8, so
        // it starts at 22.8, and the narrow one must end by 57.2, with half a pixel allowed for
        // rounding.
        float pad = ctx->globals ? ctx->globals->padding[0] : 8.0f;
        EXPECT_GT(end, 10 + 1.6f * pad);
        EXPECT_GT(probe.quadsOf(g_themeColors.textDim), 0);
        // A narrow header cuts the label to its width.
        float narrow = listSectionHeader(ctx, "Hyvin pitkä otsikko joka ei mahdu", 10, 200, 60, 20);
        EXPECT_LE(narrow, 10 + 60 - 1.6f * pad + 0.5f);
    });
    fontSetFreeAll();
}

// Without a live catalogue (still waiting, or its check failed) the column
// says so, and the installed games are still listed under the message by
// their library titles; games not installed are not.
TEST_F(LibraryList, InstalledGamesStayListedWithoutACatalogue) {
    TempDir dir;
    world.own(5, "");
    world.own(6, "/pelit/6");
    LibraryEntry* installed = libraryFind(&g_library, 6);
    ASSERT_NE(installed, nullptr);
    snprintf(installed->title, sizeof installed->title, "Asennettu");
    for (bool failed : {false, true}) {
        // The folder is empty, so there is no cached catalogue to go live. The first pass leaves
        // it waiting, and the second marks it failed on top of the same state.
        catalogCacheLoad(&g_catalog, dir.path.c_str());
        if (failed) catalogFailed(&g_catalog, "no connection");
        libraryListRefill(&g_launcher);
        // Draws the column once in a window of its own and counts the glyphs in the text colour.
        // Only game 6's folder differs between the two calls, so the message cancels out and the
        // difference is that game's row.
        auto textQuads = [&](bool withInstalled) {
            LibraryEntry* e = libraryFind(&g_library, 6);
            snprintf(e->folder, sizeof e->folder, "%s", withInstalled ? "/pelit/6" : "");
            uitest::Harness h{800, 600};
            int n = 0;
            h.frame([&](UiContext* ctx) {
                themeColorsGet(ctx);
                fontSetFor(ctx);
                kittest::Probe probe(ctx);
                libraryColumnDraw(ctx, &g_launcher, 300, 600);
                n = probe.quadsOf(g_themeColors.text);
            });
            fontSetFreeAll();
            return n;
        };
        int without = textQuads(false), with = textQuads(true);
        EXPECT_GT(without, 0) << "the column's message";
        // Game 5 has no folder in either call. If games not installed were listed too, game 6
        // would be drawn both times and the difference would be 0 instead of 9.
        EXPECT_EQ(with - without, 9) << "one quad per letter of \"Asennettu\" (failed " << failed << ")";
    }
}

}  // namespace
