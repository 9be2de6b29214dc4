// The game page's lists: documents of a version (with an administrator's
// edits kept across refreshes), Play and gear menu entries, start file
// candidates and the case-blind required file lookup.
#include "views/file_lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "catalog/game_files.h"
#include "core/files.h"
#include "test_util.h"
#include "views_world.h"

using viewtest::array;
using viewtest::fileEntry;

namespace {

// The lists under test are globals, so the fixture clears them before each test. The catalog gets
// two games, so that a test can turn the page to game 8 while the file array is still that of game
// 7.
struct FileLists : ::testing::Test {
    viewtest::World world;
    void SetUp() override {
        documentListFree(&g_documentList);
        memset(&g_startFileRows, 0, sizeof g_startFileRows);
        ASSERT_TRUE(world.catalog({{7, "Luolasto"}, {8, "Toinen"}}));
    }
    void TearDown() override {
        // Disarms an injected allocation failure that a test left behind, so that it cannot strike
        // in the next one.
        fileListsTestFailAlloc(0);
        documentListFree(&g_documentList);
    }
    const CatalogGame* game() { return world.game(7); }
};

// Puts the rows into one string, "name=label" joined by commas, so that a single comparison checks
// their number, order and labels. A row without a label ends in a bare "=".
std::string names() {
    std::string out;
    for (int32_t i = 0; i < g_documentList.count; i++)
        out += std::string(i ? "," : "") + g_documentList.rows[i].name + "=" + g_documentList.rows[i].label;
    return out;
}

// Four of the six entries become rows: OTHER.TXT belongs to version 2.0 and GAME.EXE is no
// document. The orders 2, 2 and 5 then decide the sequence of the rest.
TEST_F(FileLists, DocumentsOfTheVersionByOrderWithThePackageDescriptionLast) {
    LibraryEntry* entry = world.own(7, "", "1.0");
    ASSERT_TRUE(world.files(7, array({
                                   fileEntry("manual", "docs/FILE_ID.DIZ", "1.0", 1, ",\"label\":\"kuvaus\""),
                                   fileEntry("manual", "MANUAL.TXT", "1.0", 5, ",\"label\":\"Ohje\""),
                                   fileEntry("readme", "README.TXT", "1.0", 2, ",\"label\":\"Lue\""),
                                   fileEntry("hints", "VINKIT.TXT", "1.0", 2, ",\"label\":\"Vinkit\""),
                                   fileEntry("manual", "OTHER.TXT", "2.0", 0),
                                   fileEntry("game", "GAME.EXE", "1.0", 0),
                               })));
    documentsBuild(game(), entry, 0);
    // Equal orders keep the array's order; FILE_ID.DIZ goes last whatever its order.
    EXPECT_EQ(names(), "README.TXT=Lue,VINKIT.TXT=Vinkit,MANUAL.TXT=Ohje,docs/FILE_ID.DIZ=Purkkikuvaus");
    // The given order 1 is replaced in the row itself, not just passed over while sorting. The
    // given label "kuvaus" gives way to a fixed one in the same manner.
    EXPECT_EQ(g_documentList.rows[3].order, DOC_ORDER_LAST);
    EXPECT_EQ(g_documentList.snapshotCount, 4);
}

TEST_F(FileLists, NoArrayOfTheGameEmptiesTheRows) {
    LibraryEntry* entry = world.own(7, "", "1.0");
    ASSERT_TRUE(world.files(7, array({fileEntry("manual", "A.TXT", "1.0", 1)})));
    documentsBuild(game(), entry, 0);
    ASSERT_EQ(g_documentList.count, 1);
    // The page's array belongs to another game now.
    documentsBuild(world.game(8), nullptr, 0);
    EXPECT_EQ(g_documentList.count, 0);
    // The key is 0 and not 8: without an array for the game nothing counts as built for it. The
    // next test shows the other empty case, where the array is there and the key is the game's id.
    EXPECT_EQ(g_documentList.keyGame, 0);
}

TEST_F(FileLists, AGameWithoutDocumentsOnAFreshListHasNoRows) {
    LibraryEntry* entry = world.own(7, "", "1.0");
    ASSERT_TRUE(world.files(7, array({fileEntry("game", "GAME.COM", "1.0", 1)})));
    documentsBuild(game(), entry, 0);
    EXPECT_EQ(g_documentList.count, 0);
    EXPECT_EQ(g_documentList.snapshotCount, 0);
    EXPECT_EQ(g_documentList.keyGame, 7);
}

// Only A.TXT is written to the entry's folder, so the two rows differ once the disk is looked at.
TEST_F(FileLists, OnDiskIsCheckedOnlyWhenAsked) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("A.TXT"), "ohje"));
    LibraryEntry* entry = world.own(7, dir.path, "1.0");
    ASSERT_TRUE(world.files(7, array({fileEntry("manual", "A.TXT", "1.0", 1), fileEntry("manual", "B.TXT", "1.0", 2)})));
    documentsBuild(game(), entry, 0);
    ASSERT_EQ(g_documentList.count, 2);
    // The file does exist; 0 here means that nobody looked, not that it is missing.
    EXPECT_EQ(g_documentList.rows[0].onDisk, 0);
    // A changed check-disk flag rebuilds unedited rows.
    documentsBuild(game(), entry, 1);
    EXPECT_EQ(g_documentList.rows[0].onDisk, 1);
    EXPECT_EQ(g_documentList.rows[1].onDisk, 0);
}

TEST_F(FileLists, EditsSurviveARefreshUntilASaveOrAnotherVersion) {
    LibraryEntry* entry = world.own(7, "", "1.0");
    const std::string first = array({fileEntry("manual", "A.TXT", "1.0", 1, ",\"label\":\"Vanha\"")});
    const std::string saved = array({fileEntry("manual", "A.TXT", "1.0", 1, ",\"label\":\"Uusi\"")});
    ASSERT_TRUE(world.files(7, first));
    documentsBuild(game(), entry, 0);
    // Writes into the row as an edit would. No flag is set beside it, so the build has to notice
    // the edit from the row's own contents.
    snprintf(g_documentList.rows[0].label, DOC_ROW_LABEL_SIZE, "Muokattu");

    // The same frame again and a refreshed array: the edit stays.
    documentsBuild(game(), entry, 0);
    ASSERT_TRUE(world.files(7, first));
    documentsBuild(game(), entry, 0);
    EXPECT_STREQ(g_documentList.rows[0].label, "Muokattu");

    // A refresh while the save is in flight replaces the rows.
    g_documentList.saving = 1;
    ASSERT_TRUE(world.files(7, saved));
    documentsBuild(game(), entry, 0);
    EXPECT_STREQ(g_documentList.rows[0].label, "Uusi");
    // The rebuild that takes in the saved rows also clears the mark. Were it left at 1, the next
    // refresh would replace new edits too.
    EXPECT_EQ(g_documentList.saving, 0);

    // Another version rebuilds even over edits.
    snprintf(g_documentList.rows[0].label, DOC_ROW_LABEL_SIZE, "Muokattu");
    ASSERT_TRUE(world.files(7, array({fileEntry("manual", "A.TXT", "1.0", 1), fileEntry("manual", "B.TXT", "2.0", 1)})));
    // The version is changed in place on the same entry. The array holds a document of each
    // version, so the expected "B.TXT=" shows both that the edited row is gone and that the new
    // version was selected.
    snprintf(entry->version, sizeof entry->version, "2.0");
    documentsBuild(game(), entry, 0);
    EXPECT_EQ(names(), "B.TXT=");
}

TEST_F(FileLists, RowsThatCannotGrowWarnAndAreTriedAgainForANewKey) {
    LibraryEntry* entry = world.own(7, "", "1.0");
    ASSERT_TRUE(world.files(7, array({fileEntry("manual", "A.TXT", "1.0", 1)})));
    // Fails the first, second and third allocation in turn; each has to end in the same warning
    // and an empty list, with no half-built rows.
    for (int nth = 1; nth <= 3; nth++) {
        // Starts each round without storage, so that the build has to allocate again and the
        // chosen failure is reached.
        documentListFree(&g_documentList);
        fileListsTestFailAlloc(nth);
        StderrCapture err;
        documentsBuild(game(), entry, 0);
        EXPECT_NE(err.take().find("documents: the row list could not be allocated"), std::string::npos) << nth;
        EXPECT_EQ(g_documentList.count, 0) << nth;
        // Identical calls stop at the stored key; a changed key tries again.
        documentsBuild(game(), entry, 1);
        // The failure was used up by the first build, so this one gets its memory without being
        // disarmed.
        EXPECT_EQ(g_documentList.count, 1) << nth;
    }
}

// A menu given in the entry decides, and "none" wins over a label. Without one, a configurator
// with a label goes to Play, while an installer's label does nothing. The game file stays out even
// when it asks for Play.
TEST_F(FileLists, MenuEntriesTable) {
    ASSERT_TRUE(world.files(
        7, array({
               fileEntry("configurator", "SETUP.EXE", "1.0", 3),                            // no label: no menu
               fileEntry("configurator", "SOUND.EXE", "1.0", 2, ",\"label\":\"Ääni\""),    // play by its label
               fileEntry("utility", "b.exe", "1.0", 1, ",\"menu\":\"play\""),
               fileEntry("utility", "A.EXE", "1.0", 1, ",\"menu\":\"play\""),
               fileEntry("installer", "INSTALL.EXE", "1.0", 0, ",\"label\":\"Asenna\""),  // installer: none
               fileEntry("editor", "EDIT.EXE", "1.0", 0, ",\"menu\":\"gear\""),
               fileEntry("editor", "EDIT2.EXE", "2.0", 0, ",\"menu\":\"gear\""),          // other version
               fileEntry("game", "GAME.EXE", "1.0", 0, ",\"menu\":\"play\""),              // the game itself
               fileEntry("utility", "NONE.EXE", "1.0", 0, ",\"menu\":\"none\",\"label\":\"x\""),
           })));
    const FileEntry* out[32];
    int n = startEntriesForPlace("1.0", FILES_MENU_PLAY, out, 32);
    std::string got;
    for (int i = 0; i < n; i++) got += std::string(i ? "," : "") + out[i]->name;
    // A.EXE and b.exe share order 1 and stand the other way round in the array, so equal orders
    // are settled by name here, unlike in the document list. SOUND.EXE follows with order 2.
    EXPECT_EQ(got, "A.EXE,b.exe,SOUND.EXE");
    n = startEntriesForPlace("1.0", FILES_MENU_GEAR, out, 8);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(out[0]->name, "EDIT.EXE");
}

TEST_F(FileLists, MenuCapacityLeavesOutTheNinth) {
    std::vector<std::string> entries;
    // The names run downwards, T8.EXE first and T0.EXE ninth, so that array order and sorted order
    // disagree. Sorting before cutting would give T0 to T7; cutting first gives T1 to T8.
    for (int i = 0; i < 9; i++)
        entries.push_back(fileEntry("utility", "T" + std::to_string(8 - i) + ".EXE", "1.0", 0, ",\"menu\":\"gear\""));
    ASSERT_TRUE(world.files(7, array(entries)));
    const FileEntry* out[8];
    ASSERT_EQ(startEntriesForPlace("1.0", FILES_MENU_GEAR, out, 8), 8);
    // The first eight of the array, sorted: T0.EXE (the ninth) is not among them.
    EXPECT_STREQ(out[0]->name, "T1.EXE");
    EXPECT_STREQ(out[7]->name, "T8.EXE");
}

TEST_F(FileLists, StartFileCandidatesShallowFirstThreeLevelsNoLinks) {
    TempDir dir;
    TempDir outside;
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("sub/deep").c_str(), 0700), 0);
    // A fourth level, depth 3 counted from the folder's 0, which is one deeper than the search
    // goes; FAR.EXE in it must not be listed.
    ASSERT_EQ(mkdir(dir.file("sub/deep/deeper").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(dir.file("SETUP.EXE"), "x"));
    ASSERT_TRUE(writeFile(dir.file("readme.txt"), "x"));
    ASSERT_TRUE(writeFile(dir.file("sub/GAME.EXE"), "x"));
    ASSERT_TRUE(writeFile(dir.file("sub/alpha.bat"), "x"));
    ASSERT_TRUE(writeFile(dir.file("sub/deep/TOOL.COM"), "x"));
    ASSERT_TRUE(writeFile(dir.file("sub/deep/deeper/FAR.EXE"), "x"));
    ASSERT_TRUE(writeFile(outside.file("ELSEWHERE.EXE"), "x"));
    // The link leads to a folder that does hold an EXE file, so following it would add a visible
    // entry.
    ASSERT_EQ(symlink(outside.path.c_str(), dir.file("link").c_str()), 0);
    StartGuessFile out[64];
    int n = startFileCandidates(dir.path.c_str(), out, 64);
    std::string got;
    for (int i = 0; i < n; i++) got += std::string(i ? "," : "") + out[i].path + ":" + std::to_string(out[i].depth);
    // Depth comes before name. Within a depth the names compare without case: by bytes "GAME.EXE"
    // would precede "alpha.bat".
    EXPECT_EQ(got, "SETUP.EXE:0,sub/alpha.bat:1,sub/GAME.EXE:1,sub/deep/TOOL.COM:2");
    // A full array ends the list, and the return value is the number stored, not the four that
    // exist.
    EXPECT_EQ(startFileCandidates(dir.path.c_str(), out, 2), 2);
    EXPECT_EQ(startFileCandidates(dir.file("missing").c_str(), out, 64), 0);
}

TEST_F(FileLists, RequiredFileFoundWithoutCase) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("Game.Dat"), "x"));
    ASSERT_EQ(mkdir(dir.file("SAVES").c_str(), 0700), 0);
    struct Case {
        const char* wanted;
        // "saves" matches a name without case but is a folder, and "GAME.DA" is only the beginning
        // of a name; neither counts as found.
        int found;
    } cases[] = {{"GAME.DAT", 1}, {"game.dat", 1}, {"saves", 0}, {"GAME.DA", 0}};
    for (const Case& c : cases) {
        FileNameMatch match = {c.wanted, 0};
        dirWalk(dir.path.c_str(), fileNameMatchVisit, &match);
        EXPECT_EQ(match.found, c.found) << c.wanted;
    }
}

TEST_F(FileLists, StartFilesChangedTable) {
    StartFileRows& s = g_startFileRows;
    // Builds the unchanged state: two rows and an identical snapshot. Each case starts from it and
    // alters one thing, so a comparison that misses a field cannot be hidden by an earlier change.
    auto reset = [&] {
        memset(&s, 0, sizeof s);
        s.count = s.snapshotCount = 2;
        snprintf(s.rows[0].name, sizeof s.rows[0].name, "GAME.EXE");
        snprintf(s.rows[1].name, sizeof s.rows[1].name, "SETUP.EXE");
        s.rows[1].place = 2;
        // Must come after the rows are filled in, or the snapshot would differ from them at the
        // start.
        memcpy(s.snapshot, s.rows, sizeof s.rows);
    };
    reset();
    EXPECT_EQ(startFilesChanged(), 0);
    reset();
    // The row itself stays in memory, so only the count tells that it was removed.
    s.count = 1;
    EXPECT_EQ(startFilesChanged(), 1);
    reset();
    s.rows[1].place = 1;
    EXPECT_EQ(startFilesChanged(), 1);
    reset();
    snprintf(s.rows[0].arguments, sizeof s.rows[0].arguments, "-nosound");
    EXPECT_EQ(startFilesChanged(), 1);
    reset();
    snprintf(s.rows[0].label, sizeof s.rows[0].label, "Peli");
    EXPECT_EQ(startFilesChanged(), 1);
    reset();
    snprintf(s.rows[0].name, sizeof s.rows[0].name, "game.exe");  // byte-exact
    EXPECT_EQ(startFilesChanged(), 1);
}

}  // namespace
