// The bookkeeping around a game start: a counted start moves the game to
// the front of the one play history, stores it and changes the history's
// version for the home page; a start clears the first-run marker of the
// start before it once the game is found installed; and the end of a game
// records a first-run configurator only when it ran to its end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>

#include "../views/views_world.h"
#include "app/state.h"
#include "library/library.h"
#include "base/store.h"
#include "game/end.h"
#include "game/run.h"
#include "game/start.h"
#include "play/history.h"
#include "test_util.h"
#include "views/app.h"

namespace {

// A state store and a library whose files go to a temporary data folder.
struct Bookkeeping {
    TempDir dir;
    EnvGuard env;
    viewtest::World world;
    StateStore* store = nullptr;
    Bookkeeping() {
        env.set("XDG_DATA_HOME", dir.path.c_str());
        // A start asks for the game's file array: nothing answers there.
        env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
        mkdir(dir.file("exe").c_str(), 0700);
        libraryOpenFrom(dir.file("exe").c_str());
        store = stateOpenAt(64, dir.file("state.toml").c_str());
        g_stateStore = store;
        g_stateRoot = store ? stateRootDocument(store) : nullptr;
        homeStateLoad(&g_launcher.home, g_stateRoot);
        memset(&g_launcher.gamePage.firstRun, 0, sizeof g_launcher.gamePage.firstRun);
    }
    ~Bookkeeping() {
        g_stateStore = nullptr;
        g_stateRoot = nullptr;
        if (store) stateClose(store);
        homeStateLoad(&g_launcher.home, nullptr);
        memset(&g_launcher.gamePage.firstRun, 0, sizeof g_launcher.gamePage.firstRun);
    }
    std::string stored() {
        int count = 0;
        char** list = stateGetList(store, PLAY_HISTORY_KEY, &count);
        std::string out;
        for (int i = 0; i < count; i++) out += std::string(i ? "," : "") + list[i];
        return out;
    }
};

FirstRunMarker marker(int32_t gameId, const char* name, int32_t configurator, int32_t exitState) {
    FirstRunMarker m = {};
    m.active = 1;
    m.gameId = gameId;
    m.configurator = configurator;
    m.exitState = exitState;
    snprintf(m.name, sizeof m.name, "%s", name);
    return m;
}

}  // namespace

TEST(GameStarted, ACountedStartGoesToTheFrontOfTheHistoryAndChangesItsVersion) {
    Bookkeeping b;
    ASSERT_NE(b.store, nullptr);
    ASSERT_TRUE(b.world.catalog({{7, "Seitsemän"}, {8, "Kahdeksan"}}));
    const char* before[] = {"8:120:1600000000:3"};
    stateSetList(b.store, PLAY_HISTORY_KEY, before, 1);
    homeStateLoad(&g_launcher.home, g_stateRoot);
    HomeState* home = &g_launcher.home;
    ASSERT_EQ(home->playCount, 1);
    int32_t version = home->playsVersion;

    int64_t t0 = (int64_t)time(nullptr);
    gameStarted(b.world.game(7), false, true);
    EXPECT_EQ(g_playRun.currentGame, 7);
    ASSERT_EQ(home->playCount, 2);
    EXPECT_EQ(home->plays[0].gameId, 7);
    EXPECT_EQ(home->plays[0].starts, 1);
    EXPECT_GE(home->plays[0].lastStart, t0);
    EXPECT_NE(home->playsVersion, version);
    version = home->playsVersion;

    // The game already listed moves to the front; its seconds stay.
    gameStarted(b.world.game(8), false, true);
    ASSERT_EQ(home->playCount, 2);
    EXPECT_EQ(home->plays[0].gameId, 8);
    EXPECT_EQ(home->plays[0].starts, 4);
    EXPECT_EQ(home->plays[0].totalSeconds, 120);
    EXPECT_EQ(home->plays[1].gameId, 7);
    EXPECT_NE(home->playsVersion, version);
    std::string stored = b.stored();
    EXPECT_EQ(stored.rfind("8:120:", 0), 0u) << stored;
    EXPECT_NE(stored.find(",7:0:"), std::string::npos) << stored;
    EXPECT_EQ(stored.substr(stored.size() - 2), ":1") << stored;

    // A start that does not count (a Play-menu or gear entry) leaves the
    // history and its version alone.
    version = home->playsVersion;
    gameStarted(b.world.game(7), false, false);
    EXPECT_EQ(home->plays[0].gameId, 8);
    EXPECT_EQ(home->playsVersion, version);
    EXPECT_EQ(b.stored(), stored);
    EXPECT_EQ(g_playRun.currentGame, 7);
}

TEST(GameStart, ClearsTheFirstRunMarkerOnceTheGameIsFoundInstalled) {
    Bookkeeping b;
    ASSERT_TRUE(b.world.catalog({{7, "Asennettu"}, {8, "Ei asennettu"}}));
    // Installed, but with nothing to start: the start fails after the check.
    mkdir(b.dir.file("peli").c_str(), 0700);
    b.world.own(7, b.dir.file("peli"));
    b.world.own(8);
    struct Case {
        int id;
        bool cleared;
    } cases[] = {{8, false}, {7, true}};
    for (const Case& c : cases) {
        g_launcher.gamePage.firstRun = marker(7, "SETUP.EXE", 1, FIRST_RUN_RUNS);
        EXPECT_FALSE(gameStart(b.world.index(c.id), true, nullptr, true)) << c.id;
        EXPECT_EQ(g_launcher.gamePage.firstRun.active == 0, c.cleared) << c.id;
    }
    EXPECT_EQ(g_launcher.home.playCount, 0) << "a failed start is not a play";
}

TEST(FirstRunRecord, OnlyAConfiguratorThatRanToItsEndIsRecorded) {
    Bookkeeping b;
    struct Case {
        const char* what;
        FirstRunMarker m;
        bool recorded;
    } cases[] = {
        {"configurator ended", marker(7, "SETSOUND.EXE", 1, FIRST_RUN_RUNS), true},
        {"window closed", marker(7, "SETUP.EXE", 1, FIRST_RUN_CUT_SHORT), false},
        {"not a configurator", marker(7, "EDITOR.EXE", 0, FIRST_RUN_RUNS), false},
        {"no name", marker(7, "", 1, FIRST_RUN_RUNS), false},
        {"not in the library", marker(9, "SETUP.EXE", 1, FIRST_RUN_RUNS), false},
        {"the same step again, other case", marker(7, "setsound.exe", 1, FIRST_RUN_RUNS), true},
    };
    b.world.own(7, b.dir.file("peli"));
    for (Case& c : cases) {
        EXPECT_EQ(firstRunRecord(&c.m), c.recorded) << c.what;
        EXPECT_EQ(c.m.active, 0) << c.what << ": the marker is cleared in every case";
        EXPECT_EQ(c.m.name[0], 0) << c.what;
    }
    const LibraryEntry* e = libraryFind(&g_library, 7);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->firstRun, "SETSOUND.EXE");
    // The library file holds it too: the next start of the launcher reads it.
    std::string file = readFile(b.dir.file("vnt-ruvva/library/7.toml"));
    EXPECT_NE(file.find("SETSOUND.EXE"), std::string::npos) << file;
    // A marker that was never set records nothing.
    FirstRunMarker none = {};
    EXPECT_FALSE(firstRunRecord(&none));
}

TEST(PlaySessionEndCheck, AnIdleSessionEndsNothing) {
    Bookkeeping b;
    b.world.own(7, b.dir.file("peli"));
    g_launcher.gamePage.firstRun = marker(7, "SETUP.EXE", 1, FIRST_RUN_RUNS);
    playSessionEndCheck();
    // The marked start may still be on its way: the marker waits for its end.
    EXPECT_EQ(g_launcher.gamePage.firstRun.active, 1);
    EXPECT_STREQ(libraryFind(&g_library, 7)->firstRun, "");
}
