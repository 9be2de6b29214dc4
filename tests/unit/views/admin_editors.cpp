// The game page's administrator editors: the player count rules, the
// request bodies, the start file rows built from the file array and the
// installed folder, the one Play button, what a start files save sends and
// how the stored list is checked afterwards, and on a scripted window the
// save buttons that stay disabled and the editors nobody else sees.
#include "views/admin_editors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "account/account.h"
#include "controls/context_menu.h"
#include "gpu/renderer.h"
#include "kit_probe.h"
#include "base/status.h"
#include "platform_test.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/kit.h"
#include "views/requests.h"
#include "views_world.h"

using viewtest::array;
using viewtest::fileEntry;

namespace {

// An empty box parses as 0, meaning no bound given, while a typed number must lie in 1–64, so "0"
// is refused although "" gives 0. Signs, blanks and letters fail the parse, leading zeros pass
// ("007" gives 7), and when both bounds are given the minimum may equal but not exceed the
// maximum.
TEST(PlayerCounts, BoundsTable) {
    struct Case {
        const char* minimum;
        const char* maximum;
        bool ok;
        int32_t min, max;
    } cases[] = {
        {"", "", true, 0, 0},       {"0", "", false, 0, 0},     {"64", "", true, 64, 0},
        {"65", "", false, 0, 0},    {"", "8", true, 0, 8},      {"5", "3", false, 0, 0},
        {"3", "3", true, 3, 3},     {"+3", "", false, 0, 0},    {" 3", "", false, 0, 0},
        {"3 ", "", false, 0, 0},    {"-1", "", false, 0, 0},    {"007", "64", true, 7, 64},
        {"1", "999999", false, 0, 0}, {"", "0", false, 0, 0},  {"2", "x", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Both start at -1, a value that no case expects, so a parse that reports success without
        // writing its outputs fails the comparison below.
        int32_t min = -1, max = -1;
        bool ok = playerCountsParse(c.minimum, c.maximum, &min, &max);
        EXPECT_EQ(ok, c.ok) << "'" << c.minimum << "' '" << c.maximum << "'";
        // The numbers are compared after an accepted pair alone; what the outputs hold after a
        // refusal is left open.
        if (ok && c.ok) {
            EXPECT_EQ(min, c.min) << c.minimum;
            EXPECT_EQ(max, c.max) << c.maximum;
        }
    }
}

// Compares whole bodies as text, so key order, row order and escaping are all fixed here. A change
// to any of them in the body builders must be matched in these strings.
TEST(AdminBodies, EscapedInRowOrder) {
    char body[4096];
    ASSERT_TRUE(defaultVersionBody("1.0 \"CD\"", "peli.zip", "https://h/VNT/DOS/7/peli.zip", body, sizeof body));
    EXPECT_STREQ(body, "{\"version\":\"1.0 \\\"CD\\\"\",\"name\":\"peli.zip\",\"type\":\"file\",\"role\":\"archive\","
                       "\"url\":\"https://h/VNT/DOS/7/peli.zip\",\"default\":true}");

    // Zeroing the rows matters: the second document sets neither label nor visible, and is
    // expected to be sent as an empty label and false.
    DocumentRow docs[2] = {};
    snprintf(docs[0].name, sizeof docs[0].name, "OHJE.TXT");
    snprintf(docs[0].label, sizeof docs[0].label, "Ohje \\ \"A\"\t");
    docs[0].visible = 1;
    snprintf(docs[1].name, sizeof docs[1].name, "docs/LUE.TXT");
    size_t length = 0;
    // The caller owns the returned text and releases it with free. The comparison builds its
    // string from the returned length, so a wrong length fails even when the characters are right.
    char* text = documentsBody("1.0", docs, 2, 1, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length),
              "{\"version\":\"1.0\",\"files\":[{\"name\":\"OHJE.TXT\",\"label\":\"Ohje \\\\ \\\"A\\\"\\u0009\","
              "\"visible\":true},{\"name\":\"docs/LUE.TXT\",\"label\":\"\",\"visible\":false}],\"ripple\":true}");
    free(text);

    StartFileRow rows[3] = {};
    snprintf(rows[0].name, sizeof rows[0].name, "GAME.EXE");
    snprintf(rows[0].arguments, sizeof rows[0].arguments, "-nosound");
    rows[0].place = START_PLACE_MAIN;
    snprintf(rows[1].name, sizeof rows[1].name, "SETUP.EXE");
    snprintf(rows[1].label, sizeof rows[1].label, "Asetukset");
    rows[1].place = START_PLACE_GEAR;
    snprintf(rows[2].name, sizeof rows[2].name, "sub/TOOL.COM");
    rows[2].place = START_PLACE_PLAY;
    // One row for each of three places fixes the words that go on the wire: main, gear and play.
    // The fourth word, none, is covered by the limit test below.
    text = startFilesBody("2.0", rows, 3, 0, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length),
              "{\"version\":\"2.0\",\"files\":["
              "{\"name\":\"GAME.EXE\",\"arguments\":\"-nosound\",\"label\":\"\",\"place\":\"main\"},"
              "{\"name\":\"SETUP.EXE\",\"arguments\":\"\",\"label\":\"Asetukset\",\"place\":\"gear\"},"
              "{\"name\":\"sub/TOOL.COM\",\"arguments\":\"\",\"label\":\"\",\"place\":\"play\"}],\"ripple\":false}");
    free(text);
    // No rows still makes a whole body.
    text = startFilesBody("", rows, 0, 0, &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, length), "{\"version\":\"\",\"files\":[],\"ripple\":false}");
    free(text);
}

TEST(AdminBodies, EveryRowAtItsLimitFits) {
    // The longest texts the rows can hold, all quotes: each is cut within its
    // limit and the body stays whole JSON.
    std::vector<StartFileRow> rows(START_EDITOR_ROWS_MAX);
    // The vector zero-initialises its rows and each memset stops one byte short of its array, so
    // the last byte remains the terminator. Every quote doubles in length when escaped, which
    // makes this a demanding case for the body's size.
    for (StartFileRow& r : rows) {
        memset(r.name, '"', sizeof r.name - 1);
        memset(r.arguments, '"', sizeof r.arguments - 1);
        memset(r.label, '"', sizeof r.label - 1);
        r.place = START_PLACE_NONE;
    }
    size_t length = 0;
    char* text = startFilesBody(std::string(40, '"').c_str(), rows.data(), (int32_t)rows.size(), 1, &length);
    ASSERT_NE(text, nullptr);
    std::string body(text, length);
    free(text);
    // The expected tail is exactly 16 characters. A body cut off for lack of room would lose it.
    EXPECT_EQ(body.substr(body.size() - 16), "],\"ripple\":true}");
    size_t objects = 0;
    // Counts finished row objects by their closing text. The pattern cannot match inside a name or
    // label, because quotes there are preceded by a backslash in the body.
    for (size_t at = body.find("\"place\":\"none\"}"); at != std::string::npos; at = body.find("\"place\":\"none\"}", at + 1))
        objects++;
    EXPECT_EQ(objects, rows.size());
}

// Flattens the global rows to one comparable line: name, place, then ":f" for a row from the file
// array and ":d" for one found on disk. A listed and installed main program reads
// "GAME.EXE:main:f:d".
std::string rowsText() {
    std::string out;
    for (int32_t i = 0; i < g_startFileRows.count; i++) {
        const StartFileRow& r = g_startFileRows.rows[i];
        out += std::string(i ? "," : "") + r.name + ":" + startPlaceName(r.place) + (r.fromFiles ? ":f" : "") +
               (r.onDisk ? ":d" : "");
    }
    return out;
}

struct StartRows : ::testing::Test {
    viewtest::World world;
    TempDir folder;
    void SetUp() override {
        // The rows are a global shared by the tests in this program, so they are cleared before
        // each one.
        memset(&g_startFileRows, 0, sizeof g_startFileRows);
        adminEditorsFree();
        ASSERT_TRUE(world.catalog({{7, "Luolasto"}}));
        ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0700), 0);
        // The name game.exe is in lower case on purpose: the array spells it GAME.EXE, and the two
        // must meet in one row. The file readme.txt is there to be passed over as no program.
        for (const char* f : {"game.exe", "SETUP.EXE", "sub/TOOL.COM", "UNINST.EXE", "readme.txt"})
            ASSERT_TRUE(writeFile(folder.file(f), "x"));
        // The entries are deliberately out of order; the number after the version is the sort key.
        // SETUP.EXE shares key 2 with GAME.EXE and so must keep its position after it.
        ASSERT_TRUE(world.files(
            7, array({
                   fileEntry("utility", "SOUND.EXE", "1.0", 4, ",\"label\":\"Ääni\""),  // helper with label: play
                   fileEntry("game", "GAME.EXE", "1.0", 2),
                   fileEntry("installer", "SETUP.EXE", "1.0", 2),                         // stable after GAME.EXE
                   fileEntry("editor", "EDIT.EXE", "1.0", 1, ",\"menu\":\"gear\""),
                   fileEntry("configurator", "CONF.EXE", "1.0", 9),                      // no label: nowhere
                   fileEntry("utility", "NONE.EXE", "1.0", 0, ",\"menu\":\"none\",\"label\":\"x\""),
                   fileEntry("manual", "OHJE.TXT", "1.0", 0),                            // not a start file
                   fileEntry("game", "OTHER.EXE", "2.0", 0),                             // another version
                   "{\"type\":\"folder\",\"role\":\"utility\",\"name\":\"TOOLS\",\"version\":\"1.0\",\"order\":0}",
               })));
    }
    void TearDown() override { adminEditorsFree(); }
};

TEST_F(StartRows, BuiltFromTheArrayByOrderThenTheProgramsOnDisk) {
    startFilesRebuild(&g_pageFiles, "1.0", folder.path.c_str());
    // Version 1.0 sorts by key as 0 NONE, 1 EDIT, 2 GAME and SETUP, 4 SOUND, 9 CONF. Programs on
    // disk that matched no array row follow with place none. The manual, the folder entry and the
    // 2.0 file produce no row.
    EXPECT_EQ(rowsText(),
              "NONE.EXE:none:f,EDIT.EXE:gear:f,GAME.EXE:main:f:d,SETUP.EXE:none:f:d,SOUND.EXE:play:f,"
              "CONF.EXE:none:f,UNINST.EXE:none:d,sub/TOOL.COM:none:d");
    EXPECT_EQ(startFilesChanged(), 0) << "the saved copy is the new rows";
    // Without the array only the programs on disk; without a folder, only the array.
    startFilesRebuild(nullptr, "1.0", folder.path.c_str());
    // Disk names are ordered without regard to case, since game.exe precedes SETUP.EXE, and the
    // top folder's programs come before those in subfolders, since UNINST.EXE precedes
    // sub/TOOL.COM.
    EXPECT_EQ(rowsText(), "game.exe:none:d,SETUP.EXE:none:d,UNINST.EXE:none:d,sub/TOOL.COM:none:d");
    startFilesRebuild(&g_pageFiles, "2.0", nullptr);
    EXPECT_EQ(rowsText(), "OTHER.EXE:main:f");
}

TEST_F(StartRows, OnePlayButtonAndWhatASaveSends) {
    startFilesRebuild(&g_pageFiles, "1.0", folder.path.c_str());
    ASSERT_EQ(startPlayButtons(), 1);
    // The Play button row cannot go elsewhere by itself; another row takes it over.
    startPlaceChoose(2, START_PLACE_GEAR);
    // The refused choice leaves the row as it was. Otherwise the list could end with no Play
    // button at all.
    EXPECT_EQ(g_startFileRows.rows[2].place, START_PLACE_MAIN);
    // Row 7 is sub/TOOL.COM. Taking the Play button moves its former holder, row 2, to none within
    // the same call, so the count stays at one.
    startPlaceChoose(7, START_PLACE_MAIN);
    EXPECT_EQ(g_startFileRows.rows[2].place, START_PLACE_NONE);
    EXPECT_EQ(g_startFileRows.rows[7].place, START_PLACE_MAIN);
    EXPECT_EQ(startPlayButtons(), 1);
    EXPECT_EQ(startFilesChanged(), 1);
    startPlaceChoose(6, START_PLACE_GEAR);
    snprintf(g_startFileRows.rows[6].label, sizeof g_startFileRows.rows[6].label, "  Poista  ");
    snprintf(g_startFileRows.rows[7].arguments, sizeof g_startFileRows.rows[7].arguments, "  -x 1 ");
    // A label of blanks alone must be sent as an empty one, which the trimmed first entry below
    // shows.
    snprintf(g_startFileRows.rows[0].label, sizeof g_startFileRows.rows[0].label, "   ");

    // Eight are sent: the six array rows, plus UNINST.EXE and sub/TOOL.COM, which now have a
    // place. Without those two choices the count is six, as the next test shows.
    ASSERT_EQ(startFilesSendPrepare(), 8);
    const StartFilesEditor& s = g_adminEditors.startFiles;
    std::string sent;
    for (int32_t i = 0; i < s.sentCount; i++)
        sent += std::string(i ? "," : "") + s.sent[i].name + ":" + startPlaceName(s.sent[i].place) + ":" +
                s.sent[i].arguments + ":" + s.sent[i].label;
    // Every array row goes, trimmed; of the programs on disk only those given a place.
    EXPECT_EQ(sent,
              "NONE.EXE:none::,EDIT.EXE:gear::,GAME.EXE:none::,SETUP.EXE:none::,SOUND.EXE:play::Ääni,"
              "CONF.EXE:none::,UNINST.EXE:gear::Poista,sub/TOOL.COM:main:-x 1:");
    // The edited rows themselves keep what was typed.
    EXPECT_STREQ(g_startFileRows.rows[6].label, "  Poista  ");
}

TEST_F(StartRows, TheStoredListIsCheckedAgainstWhatWasSent) {
    startFilesRebuild(&g_pageFiles, "1.0", folder.path.c_str());
    // Fills the sent copy that each verify below compares with. Later changes to the rows, and
    // even a rebuild, do not touch it.
    ASSERT_EQ(startFilesSendPrepare(), 6);
    // Cleared first so that the empty text afterwards proves a matching list reports nothing.
    statusLine()->text[0] = 0;
    EXPECT_TRUE(startFilesVerify());
    EXPECT_STREQ(statusLine()->text, "");
    // Names are compared without case; arguments and places exactly.
    snprintf(g_startFileRows.rows[1].name, sizeof g_startFileRows.rows[1].name, "edit.exe");
    EXPECT_TRUE(startFilesVerify());
    // Row 3 is SETUP.EXE, sent with place none; the message names the row that differs.
    g_startFileRows.rows[3].place = START_PLACE_PLAY;
    EXPECT_FALSE(startFilesVerify());
    EXPECT_STREQ(statusLine()->text, "Tallennettu lista ei vastaa lähetettyä: SETUP.EXE");
    // Fewer rows than were sent: the first one missing is named.
    startFilesRebuild(&g_pageFiles, "2.0", nullptr);
    // The rows now hold just OTHER.EXE while six were sent, so the first sent name, NONE.EXE, is
    // the one reported.
    EXPECT_FALSE(startFilesVerify());
    EXPECT_STREQ(statusLine()->text, "Tallennettu lista ei vastaa lähetettyä: NONE.EXE");
}

TEST(AdminSaveOutcome, FlagsFollowThePumpsOutcome) {
    adminEditorsFree();
    StartFilesEditor* s = &g_adminEditors.startFiles;
    struct Case {
        bool ok;
        int32_t saving;
        int32_t game, verify, documentsSaving;
    } cases[] = {
        {true, 1, 0, 1, 1},   // rebuilt and checked; the documents follow their own rebuild
        {true, 0, 7, 0, 1},   // another editor's save leaves the start rows alone
        {false, 1, 7, 0, 0},  // a failure keeps the edited rows
    };
    for (const Case& c : cases) {
        // Every field is set again for each case because adminFilesSaveDone changes them. The 7
        // stands for loaded rows; a success of this editor's own save turns it to 0 and raises
        // verify.
        s->gameId = 7;
        s->verify = 0;
        s->saving = c.saving;
        g_documentList.saving = 1;
        adminFilesSaveDone(c.ok);
        EXPECT_EQ(s->saving, 0);
        EXPECT_EQ(s->gameId, c.game) << c.ok << c.saving;
        EXPECT_EQ(s->verify, c.verify) << c.ok << c.saving;
        EXPECT_EQ(g_documentList.saving, c.documentsSaving) << c.ok << c.saving;
    }
    // Both records are globals, so they are put back for the tests that follow.
    g_documentList.saving = 0;
    adminEditorsFree();
}

// ---- on a scripted window ----

// An install archive of a version, ready for this system.
std::string archive(const std::string& name, const std::string& version) {
    return fileEntry("archive", name, version, 1,
                     ",\"url\":\"" + std::string(viewtest::kFilesHost) + "/VNT/DOS/7/" + name +
                         "\",\"status\":\"ready\",\"ready_on\":[\"linux-wayland\",\"linux-x11\"]");
}

// Runs the editors as the window would, with a signed-in administrator who owns game 7, installed
// as version 1.0 in a folder holding two programs. Clicks go to positions worked out from the
// editors' layout.
struct Editors : ::testing::Test {
    viewtest::World world;
    TempDir dir, folder;
    EnvGuard env;
    uitest::Harness h{1200, 900};
    LibraryEntry* entry = nullptr;
    float sy = 0;  // the theme's vertical spacing
    float x = 20, w = 1000;

    void SetUp() override {
        // Nothing a test does may leave the machine.
        env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
        launcherAppInit(&g_launcher);
        adminEditorsFree();
        documentListFree(&g_documentList);
        memset(&g_startFileRows, 0, sizeof g_startFileRows);
        serviceRequestsFree(&g_requests);
        signIn(true);
        ASSERT_TRUE(world.catalog({{7, "Luolasto"}}));
        ASSERT_TRUE(writeFile(folder.file("GAME.EXE"), "x"));
        ASSERT_TRUE(writeFile(folder.file("SETUP.EXE"), "x"));
        entry = world.own(7, folder.path, "1.0");
        statusLine()->text[0] = 0;
    }
    void TearDown() override {
        serviceRequestsFree(&g_requests);
        adminEditorsFree();
        documentListFree(&g_documentList);
        accountFree(&g_account);
        fontSetFreeAll();
        launcherAppFree(&g_launcher);
    }
    // Replaces the account by writing an account file and loading it. The last line is the
    // administrator flag, and the old account is freed first because a test may sign in again
    // midway.
    void signIn(bool admin) {
        accountFree(&g_account);
        ASSERT_TRUE(writeFile(dir.file("account"), std::string("avain\n5\n0\nYlläpitäjä\n\n") + (admin ? "1" : "0") + "\n"));
        accountLoad(&g_account, dir.file("account").c_str());
        ASSERT_TRUE(g_account.loggedIn);
    }
    // One frame of the start files editor; its Save button's centre.
    float startFrame(float* saveX = nullptr, float* saveY = nullptr, int* accentGlyphs = nullptr) {
        float end = 0;
        // Theme colours and fonts are fetched before drawing, and the vertical spacing is kept
        // because the click positions are computed after the frame has ended.
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            fontSetFor(ctx);
            sy = spaceY(ctx);
            kittest::Probe probe(ctx);
            end = startFilesEditor(ctx, world.index(7), entry, x, 0, w);
            if (accentGlyphs) *accentGlyphs = probe.quadsOf(g_themeColors.accent);
        });
        // Mirrors the editor's layout from y 0 and must change along with it: each row takes 44.
        // Three rows put the top at 8 * sy + 210 and the click at 8 * sy + 229. The count is read
        // after the frame, which may have just built the rows.
        float top = 8 * sy + 38 + 34 + 44 * g_startFileRows.count + 6;
        if (saveX) *saveX = x + 70;
        if (saveY) *saveY = top + 19;
        return end;
    }
};

TEST_F(Editors, StartFilesSaveWaitsForExactlyOnePlayButton) {
    ASSERT_TRUE(writeFile(folder.file("TOOL.EXE"), "x"));
    auto draw = [&](UiContext* ctx) {
        themeColorsGet(ctx);
        fontSetFor(ctx);
        startFilesEditor(ctx, world.index(7), entry, x, 0, w);
    };
    struct Case {
        const char* what;
        std::string files;
    } cases[] = {
        {"two Play buttons",
         array({fileEntry("game", "GAME.EXE", "1.0", 1), fileEntry("game", "SETUP.EXE", "1.0", 2)})},
        {"no Play button", array({fileEntry("installer", "SETUP.EXE", "1.0", 1)})},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(world.files(7, c.files));
        int before = 0, accent = 0;
        // The first frame builds the rows, which must exist before a place can be chosen. Both
        // cases give three rows with TOOL.EXE last, as it is in neither array.
        startFrame(nullptr, nullptr, &before);
        ASSERT_EQ(g_startFileRows.count, 3) << c.what;
        ASSERT_STREQ(g_startFileRows.rows[2].name, "TOOL.EXE");
        // The program found on disk goes to the gear menu: the rows are edited.
        startPlaceChoose(2, START_PLACE_GEAR);
        float sx = 0, sy2 = 0;
        startFrame(&sx, &sy2, &accent);
        ASSERT_EQ(startFilesChanged(), 1);
        // The rows are changed, so the wrong number of Play buttons is what holds the save back:
        // the click starts no request and writes no message.
        kittest::clickAt(h, (int)sx, (int)sy2, draw);
        EXPECT_EQ(g_requests.files.request, nullptr) << c.what;
        EXPECT_STREQ(statusLine()->text, "") << c.what;
        // One row made the Play button: the accent hint goes.
        startPlaceChoose(0, START_PLACE_MAIN);
        int after = 0;
        startFrame(nullptr, nullptr, &after);
        EXPECT_EQ(startPlayButtons(), 1);
        EXPECT_GT(accent, after) << c.what << ": the hint asks for one Play button";
        // Another game's rows next time.
        g_adminEditors.startFiles.gameId = 0;
        memset(&g_startFileRows, 0, sizeof g_startFileRows);
    }
}

TEST_F(Editors, ThePlaceMenuOffersOnlyThePlayButtonToItsRow) {
    ASSERT_TRUE(world.files(7, array({fileEntry("game", "GAME.EXE", "1.0", 1)})));
    startFrame();
    ASSERT_EQ(g_startFileRows.count, 2);  // GAME.EXE and SETUP.EXE from the folder
    // The place button of each row opens its menu.
    struct Case {
        int32_t row;
        int32_t enabled[4];
        // The enabled flags and the checked number follow the menu's order. GAME.EXE holds the
        // Play button, so entry 1 is checked and alone enabled; SETUP.EXE has no place, so entry 4
        // is checked and all are enabled.
        int32_t checked;
    } cases[] = {{0, {1, 0, 0, 0}, 1}, {1, {1, 1, 1, 1}, 4}};
    for (const Case& c : cases) {
        // Follows the column widths across the row. With x 20 and w 1000 that is 20 + 208 + 138 +
        // 298, about 664, and the click lands 20 further in.
        float placeX = x + 0.2f * w + 8 + 0.13f * w + 8 + fmaxf(60, 0.5f * w - 210) + 8;
        float rowY = 8 * sy + 38 + 34 + 44 * c.row;
        kittest::clickAt(h, (int)(placeX + 20), (int)(rowY + 19), [&](UiContext* ctx) {
            themeColorsGet(ctx);
            fontSetFor(ctx);
            startFilesEditor(ctx, world.index(7), entry, x, 0, w);
        });
        ContextMenuState* menu = contextMenuState(h.ctx);
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(menu->open) << c.row;
        EXPECT_EQ(menu->owner, &g_startFileRows.rows[c.row]);
        ASSERT_EQ(menu->rowCount, 4);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(menu->rows[i].command, i + 1);
            EXPECT_EQ((menu->rows[i].flags & CONTEXT_MENU_ENABLED) != 0, c.enabled[i] != 0) << c.row << " " << i;
            EXPECT_EQ((menu->rows[i].flags & CONTEXT_MENU_CHECKED) != 0, i + 1 == c.checked) << c.row << " " << i;
        }
        // Closed before the next case, so that its click meets the row's button and not a menu
        // still open.
        contextMenuClose(h.ctx, menu->owner);
    }
}

TEST_F(Editors, WrongPlayerCountsAreRefusedOnTheStatusLine) {
    struct Case {
        const char* minimum;
        const char* maximum;
    } cases[] = {{"0", ""}, {"65", ""}, {"5", "3"}, {"+2", ""}};
    for (const Case& c : cases) {
        adminPlayerCountSaved();  // refilled from the catalogue on the next frame
        // The drawing function fills in row, and sy too, so one frame has to run before any
        // position below is computed.
        float row = 0, saveY = 0;
        auto body = [&](UiContext* ctx) {
            themeColorsGet(ctx);
            fontSetFor(ctx);
            sy = spaceY(ctx);
            row = contextRowHeight(ctx);
            playerCountEditor(ctx, world.game(7), x, 0, w);
        };
        h.frame(body);
        // Typed into each box after a click on it.
        float boxY = 8 * sy + 38 + 32 + row / 2;
        const char* texts[2] = {c.minimum, c.maximum};
        float boxX[2] = {x + 80 + 30, x + 150 + 3 * spaceX(h.ctx) + 80 + 30};
        for (int b = 0; b < 2; b++) {
            kittest::clickAt(h, (int)boxX[b], (int)boxY, body);
            // An empty text is not typed, yet its box is still clicked; the case relies on the
            // refilled box being empty.
            if (texts[b][0]) h.text(texts[b]);
            h.frame(body);
        }
        // Confirms that the typing reached the right boxes, so a refusal below is due to the
        // values and not to a missed click.
        EXPECT_STREQ(g_adminEditors.players.minText, c.minimum);
        EXPECT_STREQ(g_adminEditors.players.maxText, c.maximum);
        // The Save button sits one row height and one spacing below the boxes, and the click aims
        // at its middle.
        saveY = 8 * sy + 38 + 32 + row + sy + row / 2;
        statusLine()->text[0] = 0;
        kittest::clickAt(h, (int)(x + 60), (int)saveY, body);
        EXPECT_STREQ(statusLine()->text, "Tallennus epäonnistui: Anna 1–64 tai jätä tyhjäksi.") << c.minimum << c.maximum;
        EXPECT_EQ(g_requests.players.request, nullptr);
    }
}

TEST_F(Editors, NobodyButAnAdministratorSeesThem) {
    ASSERT_TRUE(world.files(
        7, array({fileEntry("game", "GAME.EXE", "1.0", 1), fileEntry("game", "GAME.EXE", "2.0", 1),
                  fileEntry("manual", "OHJE.TXT", "1.0", 1), fileEntry("save", "SAVE1.SAV", "1.0", 1),
                  archive("a.zip", "1.0"), archive("b.zip", "2.0")})));
    ASSERT_EQ(g_pageFiles.versionCount, 2u);
    // The administrator goes first on the same data, which shows that all five editors have
    // something to draw. The empty second pass is then due to the account alone.
    for (bool admin : {true, false}) {
        signIn(admin);
        int drawn = 0;
        float ends[5] = {};
        h.frame([&](UiContext* ctx) {
            themeColorsGet(ctx);
            fontSetFor(ctx);
            kittest::Probe probe(ctx);
            ends[0] = playerCountEditor(ctx, world.game(7), x, 100, w);
            ends[1] = defaultVersionEditor(ctx, world.game(7), x, 100, w);
            ends[2] = documentsEditor(ctx, world.game(7), entry, x, 100, w);
            ends[3] = startFilesEditor(ctx, world.index(7), entry, x, 100, w);
            ends[4] = savesLevelsList(ctx, world.game(7), entry, x, 100, w);
            drawn = probe.shapes() + probe.quads();
        });
        // Each editor returns the y where it ended. Starting from 100, a drawn one ends further
        // down, while a hidden one must not move the layout at all.
        for (int i = 0; i < 5; i++) EXPECT_EQ(ends[i] > 100, admin) << i << " admin " << admin;
        EXPECT_EQ(drawn > 0, admin);
    }
}

}  // namespace
