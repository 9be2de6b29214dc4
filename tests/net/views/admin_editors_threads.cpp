// The administrator's editors of the game page against the stand-in service
// over loopback HTTP, driven on a scripted window and finished by the real
// service pump: the exact bodies the service receives for the start files,
// the documents, the default version and the player count, the rows built
// again from the stored array (and checked against what was sent), the
// refusal of a token that is not an administrator's, and the other save
// buttons waiting while one save runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "chat/pump.h"
#include "core/boottrace.h"
#include "forum/forum.h"
#include "install/install.h"
#include "../../unit/views/kit_probe.h"
#include "library/library.h"
#include "core/platform_posix.h"
#include "main/service_pump.h"
#include "base/status.h"
#include "standin.h"
#include "sync/sync.h"
#include "test_util.h"
#include "ui/text.h"
#include "ui_harness.h"
#include "views/admin_editors.h"
#include "views/app.h"
#include "views/kit.h"
#include "views/requests.h"

namespace {

// The service gets both tokens as known logins, but only kAdmin is also passed with --admin. A
// request with kPlayer is therefore refused for lack of rights, not for an unknown login.
const char* const kAdmin = "y11apito-avain-5";
const char* const kPlayer = "pelaaja-avain-6";
// Set as RUVVA_FILES_ORIGIN and used as the start of the archive URLs. The catalogue document and
// the expected body of the default version save spell the same origin out, so they must change
// with it.
const char* const kFiles = "https://tiedostot.example";

// Joins the values without JSON escaping, so they must hold no quotes or backslashes. extra goes
// in just before the closing brace and has to bring its own leading comma, as in ,"menu":"none".
std::string entry(const std::string& role, const std::string& name, const std::string& version, int order,
                  const std::string& extra = "") {
    return "{\"type\":\"file\",\"role\":\"" + role + "\",\"name\":\"" + name + "\",\"version\":\"" + version +
           "\",\"order\":" + std::to_string(order) + extra + "}";
}
std::string archive(const std::string& name, const std::string& version, int order) {
    return entry("archive", name, version, order,
                 ",\"url\":\"" + std::string(kFiles) + "/VNT/DOS/7/" + name +
                     "\",\"status\":\"ready\",\"ready_on\":[\"linux-wayland\",\"linux-x11\"]");
}

// The game's stored array: two versions, a game entry each, documents and
// an installer of version 1.0.
std::string filesArray() {
    // TOOL.EXE is missing here while SetUp writes it to the game folder, so its row in the start
    // files editor can only come from the disk. Of the two documents only OHJE.TXT has a label.
    return "[" + entry("game", "GAME.EXE", "1.0", 1) + "," + entry("installer", "SETUP.EXE", "1.0", 2) + "," +
           entry("manual", "OHJE.TXT", "1.0", 1, ",\"label\":\"Ohje\"") + "," + entry("readme", "LUE.TXT", "1.0", 2) +
           "," + entry("game", "GAME.EXE", "2.0", 1) + "," + archive("luola-1.zip", "1.0", 1) + "," +
           archive("luola-2.zip", "2.0", 2) + "]";
}

// Game 7 carries no player count, so playersMinSet starts at 0; the player count tests rely on
// that to tell a stored count from a refused one.
std::string catalogueDocument() {
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[7],\"windows\":[]},"
           "\"terms\":[],\"data\":[{\"id\":7,\"title\":\"Luolasto\",\"changed\":1700000007,"
           "\"download_links\":[{\"url\":\"https://tiedostot.example/VNT/DOS/7/\"}]}]}";
}

// The launcher keeps its state in globals that outlive a test, so SetUp clears or reloads them and
// TearDown frees them again. A global that a new test touches needs the same treatment in both
// places.
class AdminNet : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir.path while the fixture is constructed, so dir must stay declared above it.
    std::string cache = dir.path + "/data/vnt-ruvva/cache";
    std::string folder;
    Standin service;
    EnvGuard env;
    uitest::Harness* harness = nullptr;
    UiContext* ctx = nullptr;
    // The pointer libraryEntryPut returned for game 7; the documents and start files editors are
    // drawn with it.
    LibraryEntry* owned = nullptr;
    // x and w are fixed, while the other measures stay 0 until draw fills them. A test must draw a
    // frame before it works out a click position.
    float x = 20, w = 1000, sy = 0, sx = 0, row = 0, showWidth = 0;

    // The service starts first because its origin is known only then and goes into the
    // environment. The launcher's state is set up after the environment, the sign-in comes before
    // the sync state is loaded, and the pump runs last.
    void SetUp() override {
        std::string document = dir.file("catalogue.json");
        ASSERT_TRUE(writeFile(document, catalogueDocument()));
        ASSERT_TRUE(service.start({"--sync", "--sync-catalog", document, "--account", std::string(kAdmin) + "=5",
                                   "--account", std::string(kPlayer) + "=6", "--admin", kAdmin}));
        env.set("HOME", dir.path.c_str());
        env.set("XDG_CONFIG_HOME", (dir.path + "/config").c_str());
        env.set("XDG_DATA_HOME", (dir.path + "/data").c_str());
        env.set("XDG_STATE_HOME", (dir.path + "/state").c_str());
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        env.set("RUVVA_FILES_ORIGIN", kFiles);
        env.set("RUVVA_STUN_SERVERS", "127.0.0.1:9,127.0.0.1:9");
        harness = new uitest::Harness(1200, 900);
        ctx = harness->ctx;
        ASSERT_NE(ctx, nullptr);

        launcherAppInit(&g_launcher);
        // Rows, edits and saving flags left by an earlier test would otherwise show up in the
        // first frame of this one.
        adminEditorsFree();
        documentListFree(&g_documentList);
        memset(&g_startFileRows, 0, sizeof g_startFileRows);
        libraryOpenFrom(dir.path.c_str());
        catalogCacheLoad(&g_catalog, cache.c_str());
        g_chatLinks.account = &g_account;
        chatInit();
        snprintf(g_forum.cacheDir, sizeof g_forum.cacheDir, "%s", cache.c_str());
        installQueueInit(&g_installQueue, (dir.path + "/data/vnt-ruvva").c_str());
        signIn(kAdmin, 5);
        syncStateLoad(cache.c_str(), &g_account, &g_library, &g_forum);
        // draw takes the address of live.games[0], so no editor may be drawn before the live
        // catalogue has arrived with its one game.
        ASSERT_TRUE(pumpUntil([] { return g_catalog.state == CATALOG_STATE_LIVE; }));
        ASSERT_EQ(g_catalog.live.gameCount, 1u);

        // Game 7 installed with three programs; its array both here and on the service.
        folder = dir.path + "/data/vnt-ruvva/games/7";
        runProgram({"/usr/bin/mkdir", "-p", folder});
        for (const char* f : {"GAME.EXE", "SETUP.EXE", "TOOL.EXE", "OHJE.TXT", "LUE.TXT"})
            ASSERT_TRUE(writeFile(folder + "/" + f, "x"));
        LibraryEntry e = {};
        e.id = 7;
        snprintf(e.title, sizeof e.title, "Luolasto");
        snprintf(e.folder, sizeof e.folder, "%s", folder.c_str());
        snprintf(e.version, sizeof e.version, "1.0");
        owned = libraryEntryPut(&g_library, &e);
        ASSERT_NE(owned, nullptr);
        // One text feeds both sides: it is posted to the service and parsed into g_pageFiles
        // below. The editors therefore start from the very array the service will change.
        std::string stored = "{\"data\":{\"description\":\"Luolia.\",\"files\":" + filesArray() + "}}";
        post("/test/pelit?id=7", stored);
        filesFree(&g_pageFiles);
        g_pageFiles.gameId = 7;
        ASSERT_TRUE(filesApplyReply(&g_pageFiles, stored.data(), stored.size()));
        ASSERT_EQ(g_pageFiles.versionCount, 2u);
        // The array was applied directly and not fetched, so the state is set by hand to what a
        // finished load would leave.
        g_pageFiles.state = FILES_STATE_LOADED;
        statusLine()->text[0] = 0;
    }
    // Requests and editors go before the catalogue, account and library, and the service stops
    // last. gtest runs this after a failed SetUp too, when harness may still be null, which delete
    // accepts.
    void TearDown() override {
        serviceRequestsFree(&g_requests);
        adminEditorsFree();
        documentListFree(&g_documentList);
        filesFree(&g_pageFiles);
        installQueueShutdown(&g_installQueue);
        // Each job is a heap block of its own, and so is the array that points to them. The jobs
        // go first, while count is still valid; the memset then leaves no stale pointers for the
        // next test.
        for (uint32_t i = 0; i < g_installQueue.count; i++) free(g_installQueue.jobs[i]);
        free(g_installQueue.jobs);
        memset(&g_installQueue, 0, sizeof g_installQueue);
        syncFree();
        chatFree(&g_chat);
        forumFree(&g_forum);
        catalogFree(&g_catalog);
        accountFree(&g_account);
        libraryFree();
        fontSetFreeAll();
        launcherAppFree(&g_launcher);
        delete harness;
        service.stop();
    }

    // The saved login of a user whose local record says administrator.
    void signIn(const char* token, int user) {
        // Writes the administrator flag as 1 for every token, kPlayer included, so the launcher
        // lets the save through and the service has to decide. The old account is freed first,
        // which lets a test sign in again as another user.
        char config[1100];
        configDir(config, sizeof config);
        runProgram({"/usr/bin/mkdir", "-p", std::string(config) + "/vnt-ruvva"});
        ASSERT_TRUE(writeFile(std::string(config) + "/vnt-ruvva/account",
                              std::string(token) + "\n" + std::to_string(user) + "\n0\nYlläpito\n\n1\n"));
        accountFree(&g_account);
        accountInit(&g_account);
        ASSERT_EQ(g_account.loggedIn, 1);
        ASSERT_EQ(g_account.admin, 1);
    }
    void post(const std::string& path, const std::string& body) { ASSERT_EQ(service.post(path, body), 200) << path; }
    // Each try runs the service pump once and then asks cond, so cond sees the state that pass
    // left. A test that needs a request to make progress has to wait through here.
    template <typename F>
    bool pumpUntil(F cond) {
        return waitFor(30000, [&] {
            servicePump(ctx);
            return cond();
        }, 5);
    }
    // The pump until the save's outcome is on the status line.
    bool finishSave() {
        // Needs both request and done empty, not just one of them. It also holds when no save was
        // ever started, so a test that must know its click began one checks request first.
        return pumpUntil([] { return !g_requests.files.request && !g_requests.files.done; });
    }
    std::string status() const { return statusLine()->text; }
    // What the editors sent to the endpoint below the API base: POSTs only.
    std::vector<StandinRequest> seen(const std::string& endpoint) {
        std::vector<StandinRequest> sent = service.requests(std::string(API_PATH) + endpoint);
        for (const StandinRequest& r : sent) EXPECT_EQ(r.method, "POST") << r.path;
        return sent;
    }

    // One editor drawn alone from y 0, with the geometry the tests click by.
    enum Which { PLAYERS, DEFAULT_VERSION, DOCUMENTS, START_FILES };
    // Takes the measures anew from the context at each draw, so the position helpers below agree
    // with the layout just drawn. Theme and font are set before the text width is measured.
    void draw(UiContext* c, Which which) {
        themeColorsGet(c);
        fontSetFor(c);
        sy = spaceY(c);
        sx = spaceX(c);
        row = contextRowHeight(c);
        showWidth = textWidthStr(contextFont(c), "Näytä") + 44;
        const CatalogGame* game = &g_catalog.live.games[0];
        switch (which) {
        case PLAYERS: playerCountEditor(c, game, x, 0, w); break;
        case DEFAULT_VERSION: defaultVersionEditor(c, game, x, 0, w); break;
        case DOCUMENTS: documentsEditor(c, game, owned, x, 0, w); break;
        case START_FILES: startFilesEditor(c, 0, owned, x, 0, w); break;
        }
    }
    void frame(Which which) {
        harness->frame([&](UiContext* c) { draw(c, which); });
    }
    // The click's frames draw the same editor as which names; a position is only meaningful for
    // that editor, since each is drawn alone from y 0.
    void click(Which which, float px, float py) {
        kittest::clickAt(*harness, (int)px, (int)py, [&](UiContext* c) { draw(c, which); });
    }
    // The click puts the focus in the field, and the last frame lets the editor take the text in.
    // Without that frame the row would still hold its old value.
    void type(Which which, float px, float py, const char* text) {
        click(which, px, py);
        harness->text(text);
        frame(which);
    }
    // Rows of the start files editor and the documents editor.
    float startRowY(int i) const { return 8 * sy + 38 + 34 + 44 * i; }
    // The button sits below the last row, so its place depends on the row count. With sy 10 and
    // three rows it is 80 + 38 + 34 + 132 = 284, then 25 more: 309.
    float startSaveY() const { return startRowY(g_startFileRows.count) + 6 + 19; }
    // A point 20 inside the label field. With x 20 and w 1000 that is 20 + 200 + 8 + 130 + 8 + 20
    // = 386.
    float startLabelX() const { return x + 0.2f * w + 8 + 0.13f * w + 8 + 20; }
    // The rows begin 10 higher than those of the start files editor (28 against 38) but have the
    // same step of 44. With sy 10, row 1 starts at 80 + 28 + 34 + 44 = 186.
    float docRowY(int i) const { return 8 * sy + 28 + 34 + 44 * i; }
    float docSaveY() const { return docRowY(g_documentList.count) + 6 + 19; }
    // The label field takes the width that is left, at least 120. With w 1000 it is 628 -
    // showWidth, so showWidth cancels out and the point is x 993 whatever the font, as long as the
    // minimum does not apply.
    float docDownX() const {
        float labelW = fmaxf(120, w - 0.26f * w - showWidth - 112);
        return x + 0.26f * w + 8 + labelW + 8 + showWidth + 8 + 42 + 19;
    }
};

}  // namespace

// Checks the save twice: first the exact body the service received, then the rows the next frame
// builds from the array it stored.
TEST_F(AdminNet, StartFilesSaveSendsTheRowsAndTheStoredListMatches) {
    frame(START_FILES);
    ASSERT_EQ(g_startFileRows.count, 3);  // GAME.EXE, SETUP.EXE from the array, TOOL.EXE from the folder
    ASSERT_STREQ(g_startFileRows.rows[2].name, "TOOL.EXE");
    // The program from the folder goes to the gear menu with a label typed with spaces around it.
    startPlaceChoose(2, START_PLACE_GEAR);
    // The row keeps the spaces as typed; they are cut only from what is sent, as the body below
    // shows.
    type(START_FILES, startLabelX(), startRowY(2) + 19, "  Työkalu ");
    ASSERT_STREQ(g_startFileRows.rows[2].label, "  Työkalu ");
    click(START_FILES, x + 70, startSaveY());
    // No pump has run since the click, so the request must have been created by the click's own
    // frames.
    ASSERT_NE(g_requests.files.request, nullptr) << status();
    EXPECT_EQ(g_adminEditors.startFiles.saving, 1);
    ASSERT_TRUE(finishSave());
    EXPECT_EQ(status(), "Tallennettu tietokantaan: Luolasto");

    std::vector<StandinRequest> bodies = seen("game/7/files/startup");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].header("content-type"), "application/json");
    // The body carries each row of the editor in its order, not only the changed one. The
    // documents, the archives and version 2.0 stay out of it.
    EXPECT_EQ(bodies[0].body,
              "{\"version\":\"1.0\",\"files\":["
              "{\"name\":\"GAME.EXE\",\"arguments\":\"\",\"label\":\"\",\"place\":\"main\"},"
              "{\"name\":\"SETUP.EXE\",\"arguments\":\"\",\"label\":\"\",\"place\":\"none\"},"
              "{\"name\":\"TOOL.EXE\",\"arguments\":\"\",\"label\":\"Työkalu\",\"place\":\"gear\"}],\"ripple\":false}");

    // The next frame builds the rows from the stored array and finds them as sent.
    frame(START_FILES);
    // The frame that compares the rows also clears verify. The success text still standing on the
    // status line means that no difference was found.
    EXPECT_EQ(g_adminEditors.startFiles.verify, 0);
    EXPECT_EQ(status(), "Tallennettu tietokantaan: Luolasto");
    ASSERT_EQ(g_startFileRows.count, 3);
    EXPECT_EQ(g_startFileRows.rows[2].fromFiles, 1) << "TOOL.EXE is in the array now";
    EXPECT_STREQ(g_startFileRows.rows[2].label, "Työkalu");
    EXPECT_EQ(g_startFileRows.rows[2].place, START_PLACE_GEAR);
    // The stored rows are the new baseline, so the editor has nothing left to save.
    EXPECT_EQ(startFilesChanged(), 0);
}

// The answer has code 200, so the save itself succeeds. The error can only come from comparing the
// returned rows with the sent ones: TOOL.EXE went out as gear and came back as play.
TEST_F(AdminNet, AStoredListOtherThanTheOneSentIsReported) {
    // The service answers with TOOL.EXE in the Play menu.
    std::string reply = "{\"files\":[" + entry("game", "GAME.EXE", "1.0", 1) + "," +
                        entry("installer", "SETUP.EXE", "1.0", 2, ",\"menu\":\"none\"") + "," +
                        entry("utility", "TOOL.EXE", "1.0", 3, ",\"menu\":\"play\"") + "]}";
    // Has to be posted before the click, because it replaces the service's answer to the next call
    // of that endpoint.
    post("/test/next?endpoint=game/7/files/startup&code=200", reply);
    frame(START_FILES);
    startPlaceChoose(2, START_PLACE_GEAR);
    click(START_FILES, x + 70, startSaveY());
    ASSERT_TRUE(finishSave());
    // The comparison happens while the editor is drawn, so the mismatch text appears only after
    // this frame.
    frame(START_FILES);
    EXPECT_EQ(status(), "Tallennettu lista ei vastaa lähetettyä: TOOL.EXE");
}

TEST_F(AdminNet, DocumentsSaveSendsNamesVisibilityAndOrder) {
    frame(DOCUMENTS);
    ASSERT_EQ(g_documentList.count, 2);
    ASSERT_STREQ(g_documentList.rows[0].name, "OHJE.TXT");
    // OHJE.TXT down below LUE.TXT, which gets a name.
    click(DOCUMENTS, docDownX(), docRowY(0) + 19);
    ASSERT_STREQ(g_documentList.rows[0].name, "LUE.TXT");
    // Row 0 is LUE.TXT after the move, so the name goes to that document. The x is 20 + 260 + 8 +
    // 20 = 308, inside the label field.
    type(DOCUMENTS, x + 0.26f * w + 8 + 20, docRowY(0) + 19, " Lue minut  ");
    click(DOCUMENTS, x + 70, docSaveY());
    ASSERT_NE(g_requests.files.request, nullptr) << status();
    EXPECT_EQ(g_documentList.saving, 1);
    ASSERT_TRUE(finishSave());
    EXPECT_EQ(status(), "Tallennettu tietokantaan: Luolasto");
    std::vector<StandinRequest> bodies = seen("game/7/files/documents");
    ASSERT_EQ(bodies.size(), 1u);
    // The order of the list carries the new order, with no number sent for it. LUE.TXT goes out
    // with its label trimmed, and OHJE.TXT keeps the label it had in the array.
    EXPECT_EQ(bodies[0].body,
              "{\"version\":\"1.0\",\"files\":[{\"name\":\"LUE.TXT\",\"label\":\"Lue minut\",\"visible\":true},"
              "{\"name\":\"OHJE.TXT\",\"label\":\"Ohje\",\"visible\":true}],\"ripple\":false}");
    // The rows come from the stored array now, in its new order.
    frame(DOCUMENTS);
    EXPECT_EQ(g_documentList.saving, 0);
    ASSERT_EQ(g_documentList.count, 2);
    EXPECT_STREQ(g_documentList.rows[0].name, "LUE.TXT");
    EXPECT_STREQ(g_documentList.rows[0].label, "Lue minut");
    EXPECT_EQ(g_documentList.snapshotCount, 2);
}

TEST_F(AdminNet, PlayerCountSaveSendsTheRangeAndRefillsTheEditor) {
    frame(PLAYERS);
    // Clicks the field of the smaller count and types into it. The larger one is left empty, which
    // the body must show as null and not as 0.
    type(PLAYERS, x + 80 + 30, 8 * sy + 38 + 32 + row / 2, "2");
    click(PLAYERS, x + 60, 8 * sy + 38 + 32 + row + sy + row / 2);
    ASSERT_NE(g_requests.players.request, nullptr) << status();
    // The player count has a request slot of its own that finishSave does not watch. The line is
    // emptied so that the next text on it is the outcome of this save.
    statusLine()->text[0] = 0;
    ASSERT_TRUE(pumpUntil([] { return statusLine()->text[0] != 0; }));
    EXPECT_EQ(status(), "Tallennettu tietokantaan: Luolasto");
    std::vector<StandinRequest> bodies = seen("game/7/pelaajalkm");
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].body, "{\"min\":2,\"max\":null}");
    EXPECT_EQ(g_catalog.live.games[0].playersMinSet, 1u);
    EXPECT_EQ(g_catalog.live.games[0].playersMin, 2);
    frame(PLAYERS);
    // The fields are filled again from the catalogue's game: the stored 2, and an empty text for
    // the count that is not set.
    EXPECT_STREQ(g_adminEditors.players.minText, "2");
    EXPECT_STREQ(g_adminEditors.players.maxText, "");
}

TEST_F(AdminNet, AnotherTokenIsRefusedAndTheEditsStay) {
    signIn(kPlayer, 6);
    frame(START_FILES);
    startPlaceChoose(2, START_PLACE_GEAR);
    click(START_FILES, x + 70, startSaveY());
    ASSERT_NE(g_requests.files.request, nullptr);
    ASSERT_TRUE(finishSave());
    EXPECT_EQ(status(), "Tallennus epäonnistui: Not allowed");
    // A refusal must clear saving too, or the editor would go on treating the save as running.
    EXPECT_EQ(g_adminEditors.startFiles.saving, 0);
    frame(START_FILES);
    EXPECT_EQ(startFilesChanged(), 1) << "a failed save keeps the edited rows";
    EXPECT_EQ(g_startFileRows.rows[2].place, START_PLACE_GEAR);

    frame(PLAYERS);
    type(PLAYERS, x + 80 + 30, 8 * sy + 38 + 32 + row / 2, "3");
    click(PLAYERS, x + 60, 8 * sy + 38 + 32 + row + sy + row / 2);
    ASSERT_NE(g_requests.players.request, nullptr);
    statusLine()->text[0] = 0;
    ASSERT_TRUE(pumpUntil([] { return statusLine()->text[0] != 0; }));
    EXPECT_EQ(status(), "Tallennus epäonnistui: Not allowed");
    // A refused count must not reach the catalogue in memory either.
    EXPECT_EQ(g_catalog.live.games[0].playersMinSet, 0u);
}

TEST_F(AdminNet, WhileADefaultVersionSaveRunsTheOtherSavesWait) {
    // The service holds the answer back and drops the connection; the
    // client's second try is refused.
    post("/test/next?endpoint=game/7/files&action=stall&seconds=2", "");
    // Queued behind the stalled answer and used up by the second try, so its error text is the one
    // that ends on the status line.
    post("/test/next?endpoint=game/7/files&code=500", "{\"error\":\"Palvelin on kiireinen\"}");
    frame(DEFAULT_VERSION);
    // Version 1.0 is the default; 2.0's row (the second) has the button.
    float buttonY = 8 * sy + 38 + 34 + 40 + 17;
    click(DEFAULT_VERSION, x + w - 100, buttonY);
    ASSERT_NE(g_requests.files.request, nullptr) << status();
    // Kept to compare with later: a second save would put another transfer in the slot.
    HttpTransfer* running = g_requests.files.request;

    frame(DOCUMENTS);
    // Moves a document so that there is something to save. Without an edit, a save that does not
    // start would prove nothing about the waiting.
    click(DOCUMENTS, docDownX(), docRowY(0) + 19);
    click(DOCUMENTS, x + 70, docSaveY());
    frame(START_FILES);
    startPlaceChoose(2, START_PLACE_GEAR);
    click(START_FILES, x + 70, startSaveY());
    EXPECT_EQ(g_requests.files.request, running) << "no second save starts";
    EXPECT_EQ(g_documentList.saving, 0);
    EXPECT_EQ(g_adminEditors.startFiles.saving, 0);

    ASSERT_TRUE(finishSave());
    EXPECT_EQ(status(), "Tallennus epäonnistui: Palvelin on kiireinen");
    std::vector<StandinRequest> bodies = seen("game/7/files");
    // The loop below would pass on an empty list. There may be more than one body because of the
    // second try, and each must be the same.
    ASSERT_FALSE(bodies.empty());
    for (const StandinRequest& b : bodies)
        EXPECT_EQ(b.body, "{\"version\":\"2.0\",\"name\":\"luola-2.zip\",\"type\":\"file\",\"role\":\"archive\","
                          "\"url\":\"https://tiedostot.example/VNT/DOS/7/luola-2.zip\",\"default\":true}");
    // Nothing arrived at the other endpoints even after the first save ended, so the blocked
    // clicks were not kept to be sent later.
    EXPECT_TRUE(seen("game/7/files/documents").empty());
    EXPECT_TRUE(seen("game/7/files/startup").empty());
}
