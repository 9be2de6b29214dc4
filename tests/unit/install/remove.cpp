// Game removal: what goes, what is kept in the snapshot (changed files by
// the manifest, the whole folder without one, the Windows saves), and the
// games that cannot be removed.
#include "install/remove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "library/library.h"
#include "library/manifest.h"
#include "test_util.h"

namespace {

constexpr time_t kNow = 1766318400;

struct Removal : ::testing::Test {
    TempDir dir;
    EnvGuard env;
    std::string data, game, prefix, snapshot;
    void SetUp() override {
        env.set("XDG_DATA_HOME", dir.path.c_str());
        data = dir.path + "/vnt-ruvva";
        std::string exe = dir.path + "/app/bin";
        for (const std::string& d : {dir.path + "/app", exe, data, data + "/library", data + "/games"})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        libraryOpenFrom(exe.c_str());
        game = data + "/games/7";
        ASSERT_EQ(mkdir(game.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((game + "/DATA").c_str(), 0700), 0);
        ASSERT_TRUE(writeFile(game + "/GAME.EXE", "MZ peli"));
        ASSERT_TRUE(writeFile(game + "/DATA/LEVELS.DAT", "tasot"));
        ASSERT_TRUE(writeFile(game + "/CONFIG.CFG", "sound=1"));
        put(7, game);
        prefix = dir.path + "/vnt-ruvva/prefixes/7";
        char stamp[32];
        time_t now = kNow;
        struct tm local;
        localtime_r(&now, &local);
        strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        snapshot = data + "/saves/7/" + stamp;
    }
    void TearDown() override { libraryFree(); }
    void put(int id, const std::string& folder, int builtIn = 0) {
        LibraryEntry e;
        memset(&e, 0, sizeof e);
        e.id = id;
        e.builtIn = builtIn;
        snprintf(e.title, sizeof e.title, "Peli %d", id);
        snprintf(e.folder, sizeof e.folder, "%s", folder.c_str());
        ASSERT_NE(libraryEntryPut(&g_library, &e), nullptr);
        ASSERT_TRUE(libraryEntrySave(&e));
    }
    void manifest() { ASSERT_TRUE(manifestWrite(game.c_str(), (data + "/library/7.manifest").c_str())); }
    void windowsSaves() {
        for (const std::string& d : {dir.path + "/vnt-ruvva/prefixes", prefix, prefix + "/drive_c",
                                     prefix + "/drive_c/users", prefix + "/drive_c/users/pelaaja"})
            mkdir(d.c_str(), 0700);
        ASSERT_TRUE(writeFile(prefix + "/drive_c/users/pelaaja/save.txt", "taso 3"));
        ASSERT_TRUE(writeFile(prefix + "/user.reg", "WINE REGISTRY"));
    }
    RemoveResult remove(int id, int all, int running = 0, std::string* log = nullptr) {
        RemoveRequest r = {id, all, running, kNow};
        char made[REMOVE_PATH_SIZE];
        StderrCapture capture;
        RemoveResult result = gameRemove(&r, made);
        std::string text = capture.take();
        if (log) *log = text;
        return result;
    }
    bool gone(int id) {
        return !libraryFind(&g_library, id) && !pathExists(data + "/library/" + std::to_string(id) + ".toml");
    }
};

TEST_F(Removal, EverythingGoesWhenAskedAndNothingIsKept) {
    manifest();
    windowsSaves();
    EXPECT_TRUE(removeHasManifest(7));
    ASSERT_EQ(remove(7, 1), REMOVE_DONE);
    EXPECT_FALSE(pathExists(game));
    EXPECT_FALSE(pathExists(prefix));
    EXPECT_TRUE(gone(7));
    EXPECT_FALSE(pathExists(data + "/saves"));
    EXPECT_FALSE(removeHasManifest(7));
}

TEST_F(Removal, WithAManifestOnlyChangedAndNewFilesAreKept) {
    manifest();
    windowsSaves();
    ASSERT_TRUE(writeFile(game + "/CONFIG.CFG", "sound=0"));       // changed content, same size
    ASSERT_TRUE(writeFile(game + "/DATA/SAVE1.SAV", "tallennus"));  // new
    std::string log;
    ASSERT_EQ(remove(7, 0, 0, &log), REMOVE_DONE);
    EXPECT_NE(log.find("remove: 2 changed files kept for"), std::string::npos) << log;
    EXPECT_EQ(readFile(snapshot + "/CONFIG.CFG"), "sound=0");
    EXPECT_EQ(readFile(snapshot + "/DATA/SAVE1.SAV"), "tallennus");
    EXPECT_FALSE(pathExists(snapshot + "/GAME.EXE"));
    EXPECT_FALSE(pathExists(snapshot + "/DATA/LEVELS.DAT"));
    EXPECT_EQ(readFile(snapshot + "/_wine/users/pelaaja/save.txt"), "taso 3");
    EXPECT_EQ(readFile(snapshot + "/_wine/user.reg"), "WINE REGISTRY");
    EXPECT_EQ(fileMode(snapshot) & 0077, 0);
    EXPECT_FALSE(pathExists(game));
    EXPECT_FALSE(pathExists(prefix));
    EXPECT_TRUE(gone(7));
}

TEST_F(Removal, WithoutAManifestTheWholeFolderIsKept) {
    EXPECT_FALSE(removeHasManifest(7));
    ASSERT_EQ(remove(7, 0), REMOVE_DONE);
    EXPECT_EQ(readFile(snapshot + "/GAME.EXE"), "MZ peli");
    EXPECT_EQ(readFile(snapshot + "/DATA/LEVELS.DAT"), "tasot");
    EXPECT_FALSE(pathExists(game));
    EXPECT_TRUE(gone(7));
}

TEST_F(Removal, AKeepThatFailsDeletesNothing) {
    ASSERT_EQ(mkdir((data + "/saves").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(data + "/saves/7", "not a folder"));
    std::string log;
    EXPECT_EQ(remove(7, 0, 0, &log), REMOVE_KEEP_FAILED);
    EXPECT_NE(log.find("could not be copied to"), std::string::npos) << log;
    EXPECT_TRUE(pathExists(game + "/GAME.EXE"));
    EXPECT_NE(libraryFind(&g_library, 7), nullptr);
}

TEST_F(Removal, GamesThatCannotBeRemovedNow) {
    put(LIBRARY_BUILTIN_ID, "", 1);
    struct Case {
        int id, running;
    } cases[] = {{7, 7}, {LIBRARY_BUILTIN_ID, 0}, {99, 0}};
    for (const Case& c : cases) {
        std::string log;
        EXPECT_EQ(remove(c.id, 1, c.running, &log), REMOVE_NOT_NOW) << c.id;
        EXPECT_NE(log.find("remove: game " + std::to_string(c.id) + " cannot be removed now"), std::string::npos);
    }
    EXPECT_TRUE(pathExists(game));
    // Another game running does not stop it.
    EXPECT_EQ(remove(7, 1, 8), REMOVE_DONE);
}

TEST_F(Removal, AFolderAlreadyGoneStillLosesItsWineFolderAndEntry) {
    windowsSaves();
    ASSERT_EQ(system(("rm -rf '" + game + "'").c_str()), 0);
    ASSERT_EQ(remove(7, 0), REMOVE_DONE);
    EXPECT_FALSE(pathExists(prefix));
    EXPECT_TRUE(gone(7));
}

}  // namespace
