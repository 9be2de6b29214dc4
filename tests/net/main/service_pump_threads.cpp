// The service pump against the stand-in service over loopback HTTP, with the
// launcher's own records: the catalogue comes by the real sync, and the
// administration replies, the problem report and the screenshot upload are
// applied to it, to the game page's file array and to the status line. Also
// the carousel through the test clock, the library list after a catalogue
// change, the login form's focus mark, and the redraw request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

#include "account/account.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "chat/pump.h"
#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "forum/forum.h"
#include "install/install.h"
#include "library/library.h"
#include "main/service_pump.h"
#include "base/status.h"
#include "prefs/prefs.h"
#include "standin.h"
#include "sync/sync.h"
#include "test_util.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/profile.h"
#include "views/requests.h"

namespace {

// Drives servicePump by hand, one call per pass, and checks what each outcome leaves in the
// launcher's global records. SetUp starts the service, points the environment at it, opens the
// records and pumps until the first sync has made the catalogue live. A test then scripts the
// coming replies, puts work into a slot of g_requests or edits the sync data, and pumps until the
// status line or a record changes. The records are globals shared between tests, so TearDown has
// to empty them again. Syncs and carousel deadlines follow g_clock, which stands still until a
// test moves it.
constexpr uint64_t kSecond = 1000000000ull;
const char* const kToken = "a1d2m3i4n5-token-of-the-administrator";

// Nanoseconds that testClock reports as the current time. Nothing advances it on its own, so a
// deadline passes only when a test adds to it: 61 s brings the next sync about. It is atomic so
// that another thread may read it while the test moves it.
std::atomic<uint64_t> g_clock{0};
uint64_t testClock() { return g_clock.load(); }

// Builds one game object of the catalogue by plain concatenation, without escaping, so title must
// already be valid inside a JSON string. extra is raw JSON members without a leading comma; the
// comma is added only when extra is not empty. Id 3 gets changed 1700000003 and a link ending in
// /3/.
std::string record(int id, const std::string& title, const std::string& extra = "") {
    return "{\"id\":" + std::to_string(id) + ",\"title\":\"" + title + "\",\"changed\":" +
           std::to_string(1700000000 + id) + ",\"download_links\":[{\"url\":\"https://tiedostot.example/VNT/DOS/" +
           std::to_string(id) + "/\"}]" + (extra.empty() ? "" : "," + extra) + "}";
}

// The tests count on these contents. The id order 1, 2, 3 gives the catalogue indexes 0, 1, 2;
// term 9 is the "Pulma" that the category tests queue; game 2 starts with 2 to 4 players; and the
// three slides set where the carousel wraps. A change here moves expected values further down.
std::string catalogueDocument() {
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[1,2,3],\"windows\":[]},"
           "\"terms\":[{\"type\":\"genres\",\"id\":9,\"name\":\"Pulma\",\"image\":\"\"}],"
           "\"front\":{\"today\":{\"id\":1,\"shots\":[\"s1.png\"]},\"slides\":[{\"id\":1,\"shots\":[\"a.png\"]},"
           "{\"id\":2,\"shots\":[\"b.png\"]},{\"id\":3,\"shots\":[\"c.png\"]}]},\"data\":[" +
           record(1, "Ensimmäinen", R"("genres":["Toiminta"],"tags":["Vanha"])") + "," +
           record(2, "Toinen", R"("genres":["Pulma"],"pelaajalkm":{"min":2,"max":4})") + "," +
           record(3, "Kolmas") + "]}";
}

class ServicePump : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir.path, so dir has to stay declared above it. It also lies below the directory
    // that SetUp names in XDG_DATA_HOME.
    std::string cache = dir.path + "/data/vnt-ruvva/cache";
    Standin service;
    EnvGuard env;
    uitest::Harness* harness = nullptr;
    UiContext* ctx = nullptr;
    // Copied when the fixture is constructed, before SetUp and the test body run. TearDown writes
    // it back, so the slideSeconds set by the carousel test does not reach later tests.
    PrefValues savedPrefs = g_prefs;

    void SetUp() override {
        std::string document = dir.file("catalogue.json");
        ASSERT_TRUE(writeFile(document, catalogueDocument()));
        // The same token is registered here as account 7 and as administrator, and is written to
        // the saved account file below, so service and launcher agree on who is signed in. The
        // user maija is there for the login test.
        ASSERT_TRUE(service.start({"--sync", "--sync-catalog", document, "--account", std::string(kToken) + "=7",
                                   "--admin", kToken,
                                   "--user",
                                   R"({"username":"maija","password":"oikea-sana","user_id":8,"display_name":"Maija"})"}));
        env.set("HOME", dir.path.c_str());
        env.set("XDG_CONFIG_HOME", (dir.path + "/config").c_str());
        env.set("XDG_DATA_HOME", (dir.path + "/data").c_str());
        env.set("XDG_STATE_HOME", (dir.path + "/state").c_str());
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        env.set("RUVVA_FILES_ORIGIN", "https://tiedostot.example");
        env.set("RUVVA_STUN_SERVERS", "127.0.0.1:9,127.0.0.1:9");
        harness = new uitest::Harness();
        ctx = harness->ctx;
        ASSERT_NE(ctx, nullptr);
        // Given its value before testClock is installed, so the first reading through the override
        // is already 1000 s and not zero.
        g_clock = 1000 * kSecond;
        clockSetOverride(testClock);

        // The records the pump works on, set up as start-up does.
        launcherAppInit(&g_launcher);
        libraryOpenFrom(dir.path.c_str());
        catalogCacheLoad(&g_catalog, cache.c_str());
        char config[1100];
        configDir(config, sizeof config);
        // The directory comes first, since opening a file for writing does not create missing
        // parent directories.
        runProgram({"/usr/bin/mkdir", "-p", std::string(config) + "/vnt-ruvva"});
        // The saved login must be on disk before accountInit reads it. The two assertions after
        // that call confirm that it was taken as signed in and as administrator; without that, the
        // category queue would stay unsent.
        ASSERT_TRUE(writeFile(std::string(config) + "/vnt-ruvva/account",
                              std::string(kToken) + "\n7\n0\nYlläpito\n\n1\n"));
        accountInit(&g_account);
        ASSERT_EQ(g_account.loggedIn, 1);
        ASSERT_EQ(g_account.admin, 1);
        g_chatLinks.account = &g_account;
        chatInit();
        snprintf(g_forum.cacheDir, sizeof g_forum.cacheDir, "%s", cache.c_str());
        // This takes the account, the library and the forum, so it follows the calls that set
        // those up and the line that gives the forum its cache directory.
        syncStateLoad(cache.c_str(), &g_account, &g_library, &g_forum);
        installQueueInit(&g_installQueue, (dir.path + "/data/vnt-ruvva").c_str());
        // Start-up may have written a message. Clearing it lets a test later read an empty status
        // line as proof that its own steps reported nothing.
        statusLine()->text[0] = 0;

        // The first sync brings the catalogue.
        ASSERT_TRUE(pumpUntil([] { return g_catalog.state == CATALOG_STATE_LIVE; }));
        ASSERT_EQ(g_catalog.live.gameCount, 3u);
    }
    // Pending requests are released first, while the records and the service still exist, and the
    // service stops last. GoogleTest runs this even after a failed assertion in SetUp, when
    // harness may still be null; deleting a null pointer does nothing.
    void TearDown() override {
        serviceRequestsFree(&g_requests);
        filesFree(&g_pageFiles);
        pageGalleryFree(&g_pageGallery);
        memset(signInForm(), 0, sizeof *signInForm());
        installQueueShutdown(&g_installQueue);
        // The jobs are separate allocations, so each is freed before the array that points to
        // them. The memset that follows leaves a count of 0 and no stale pointers for the next
        // test.
        for (uint32_t i = 0; i < g_installQueue.count; i++) free(g_installQueue.jobs[i]);
        free(g_installQueue.jobs);
        memset(&g_installQueue, 0, sizeof g_installQueue);
        syncFree();
        chatFree(&g_chat);
        forumFree(&g_forum);
        catalogFree(&g_catalog);
        accountFree(&g_account);
        libraryFree();
        launcherAppFree(&g_launcher);
        g_prefs = savedPrefs;
        delete harness;  // its clock goes with it
        service.stop();
    }

    // Pump calls until cond holds; false after 20 s.
    template <typename F>
    bool pumpUntil(F cond) {
        // Each look at cond comes straight after a pump call, so a test sees the state left by the
        // very call that made cond true. Several tests rely on this to check what has not happened
        // yet.
        return waitFor(30000, [&] {
            servicePump(ctx);
            return cond();
        }, 5);
    }
    // The text is cleared first, so the same message written twice in a row still counts as new.
    // It suits only outcomes that write a message: an accepted category change or problem report
    // leaves the line empty and needs another condition.
    bool pumpUntilStatus() {
        statusLine()->text[0] = 0;
        return pumpUntil([] { return statusLine()->text[0] != 0; });
    }
    std::string status() const { return statusLine()->text; }

    // The next reply of an endpoint below the API base.
    void reply(const std::string& endpoint, int code, const std::string& body,
               const std::string& type = "application/json") {
        // Replies for one endpoint queue up and are served in the order they were posted, which
        // the upload and new-topic tests use. Endpoint and type go into the query unescaped. A
        // failed assertion here returns from this helper only, not from the calling test.
        ASSERT_EQ(service.post("/test/next?endpoint=" + endpoint + "&code=" + std::to_string(code) + "&type=" + type,
                               body),
                  200);
    }
    void syncEdit(const std::string& commands) { ASSERT_EQ(service.post("/test/sync", commands), 200); }
    // What a view does to fill a slot: a POST of its own.
    HttpTransfer* post(const std::string& endpoint, const std::string& body) {
        // The call record only points into endpoint and body, so both strings must outlive
        // apiRequest. The returned transfer is meant for a slot's request field; the pump sets
        // that field back to null once it has handled the outcome.
        ApiCall call = {};
        call.method = 1;
        call.endpoint = endpoint.c_str();
        call.contentType = "application/json";
        call.body = body.data();
        call.bodyLength = body.size();
        call.timeoutSeconds = 15;
        return apiRequest(&g_account, &call);
    }
    // The requests the stand-in saw of the endpoint below the API base.
    std::vector<StandinRequest> seen(const std::string& endpoint) {
        return service.requests(std::string(API_PATH) + endpoint);
    }
    // An index holds only until the next catalogue change, as a sync may reorder or remove games.
    // Tests therefore keep the id and ask again. A game that is not listed gives -1.
    int indexOf(int id) const {
        for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
            if (g_catalog.live.games[i].id == id) return (int)i;
        return -1;
    }
    // Points into the live array, so it should be fetched again after a sync. Null when the id is
    // not in the catalogue.
    const CatalogGame* game(int id) const {
        int at = indexOf(id);
        return at < 0 ? nullptr : &g_catalog.live.games[at];
    }
    // Appends behind what is already waiting; the pump sends from the front. List 0 goes out as
    // "genres" and 3 as "tags", add 1 as "add" and 0 as "remove". The assertion keeps the write
    // inside the fixed array.
    void queueTerm(int game, int list, int term, int add) {
        TermSlot* t = &g_requests.terms;
        ASSERT_LT(t->count, TERM_QUEUE_MAX);
        t->queue[t->count++] = {game, list, term, add};
    }
};

// One refusal gives up the whole queue. Of four changes the first is sent and refused, and the
// other three make up the 3 at the end of the status text. The dropped counter is back at 0 once
// the message is written, so the next failure does not count them again.
TEST_F(ServicePump, CategoryFailureDropsTheQueuedChanges) {
    reply("game/1/terms", 403, R"({"code":"rest_forbidden","error":"Sinulla ei ole oikeutta"})");
    queueTerm(1, 0, 9, 1);
    queueTerm(1, 3, 12, 0);
    queueTerm(1, 1, 13, 1);
    queueTerm(1, 4, 14, 1);
    // Remembered to show that a refusal does not count as an edit of the catalogue.
    uint32_t edits = g_catalog.edits;
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Luokan tallennus epäonnistui: Sinulla ei ole oikeutta | muutoksia jäi tallentamatta: 3");
    EXPECT_EQ(g_requests.terms.count, 0);
    EXPECT_EQ(g_requests.terms.dropped, 0);
    EXPECT_EQ(g_catalog.edits, edits);
    // Only the first change went out, with its body; later calls send nothing.
    for (int i = 0; i < 20; i++) servicePump(ctx);
    std::vector<StandinRequest> sent = seen("game/1/terms");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].body, R"({"list":"genres","term":9,"action":"add"})");

    // A failure with nothing else queued names no dropped changes.
    reply("game/1/terms", 500, R"({"message":"Palvelinvirhe"})");
    queueTerm(1, 3, 12, 0);
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Luokan tallennus epäonnistui: Palvelinvirhe");
    EXPECT_EQ(seen("game/1/terms").back().body, R"({"list":"tags","term":12,"action":"remove"})");
}

TEST_F(ServicePump, CategoryChangeSetsTheCatalogueThenSendsTheNext) {
    reply("game/1/terms", 200,
          R"({"terms":{"genres":[{"name":"Pulma"},{"name":"Strategia"}],"themes":[],"tags":[{"name":"Vanha"}],)"
          R"("languages":[{"name":"suomi"}]}})");
    reply("game/2/terms", 200, R"({"terms":{"genres":[],"themes":[],"tags":[],"languages":[]}})");
    queueTerm(1, 0, 9, 1);
    queueTerm(2, 0, 9, 0);
    uint32_t edits = g_catalog.edits, generation = g_catalog.generation;
    // Waits for exactly one edit. The pump returns between applying the first reply and sending
    // the second change, and that gap is what the check on game 2 looks at.
    ASSERT_TRUE(pumpUntil([&] { return g_catalog.edits == edits + 1; }));
    EXPECT_EQ(g_catalog.generation, generation + 1);
    EXPECT_STREQ(game(1)->genres, "Pulma, Strategia");
    // The reply lists all of the game's terms, and they are all taken over: the request named only
    // a genre, yet the languages change too.
    EXPECT_STREQ(game(1)->languages, "suomi");
    const CatalogFacetTable* genres = &g_catalog.live.facets[CATALOG_FACET_GENRES];
    // The look-up ignores case: "pulma" finds the entry named "Pulma".
    int32_t pulma = catalogFacetFind(genres, "pulma");
    ASSERT_GE(pulma, 0);
    // Game 2 had this genre from the start and game 1 has just gained it, so 1 becomes 2.
    // "Toiminta" belonged to game 1 alone and falls to 0, but its entry stays in the table. After
    // the second change game 2 leaves "Pulma", and 2 becomes 1.
    EXPECT_EQ(genres->items[pulma].gameCount, 2u);
    int32_t action = catalogFacetFind(genres, "Toiminta");
    ASSERT_GE(action, 0);
    EXPECT_EQ(genres->items[action].gameCount, 0u);
    // The second change leaves only after the first outcome was applied.
    EXPECT_EQ(seen("game/2/terms").size(), 0u);
    ASSERT_TRUE(pumpUntil([&] { return g_catalog.edits == edits + 2; }));
    EXPECT_STREQ(game(2)->genres, "");
    EXPECT_EQ(genres->items[pulma].gameCount, 1u);
    EXPECT_EQ(seen("game/2/terms")[0].body, R"({"list":"genres","term":9,"action":"remove"})");
    EXPECT_EQ(status(), "");

    // Nobody signed in: the queue waits.
    accountSignOut(&g_account, nullptr);
    queueTerm(3, 0, 9, 1);
    for (int i = 0; i < 20; i++) servicePump(ctx);
    EXPECT_EQ(g_requests.terms.count, 1);
    EXPECT_EQ(seen("game/3/terms").size(), 0u);
}

TEST_F(ServicePump, PlayerCountRepliesStoreWhatIsKnown) {
    // The numbers are stored as they came; the set flags tell whether they count. 4 to 2 is upside
    // down, and 0 and 65 lie just beyond 1 and 64, so those flags are 0. The pair 1 and 64 is
    // accepted with both flags at 1.
    struct Case {
        const char* reply;
        int32_t min, minSet, max, maxSet;
    } cases[] = {
        {R"({"pelaajalkm":{"min":4,"max":2}})", 4, 0, 2, 0},
        {R"({"pelaajalkm":{"min":0,"max":65}})", 0, 0, 65, 0},
        {R"({"pelaajalkm":{"min":1,"max":64}})", 1, 1, 64, 1},
    };
    for (const Case& c : cases) {
        reply("game/2/pelaajalkm", 200, c.reply);
        // Cleared in each round, so that the 1 expected below comes from this reply and not from
        // an earlier one.
        g_catalog.checkWanted = 0;
        PlayerCountSlot* slot = &g_requests.players;
        // The body is the same in all rounds. What the record ends up with comes from the
        // service's reply, not from the numbers sent.
        slot->request = post("game/2/pelaajalkm", R"({"min":4,"max":2})");
        ASSERT_NE(slot->request, nullptr);
        slot->gameId = 2;
        ASSERT_TRUE(pumpUntilStatus()) << c.reply;
        EXPECT_EQ(status(), "Tallennettu tietokantaan: Toinen") << c.reply;
        const CatalogGame* g = game(2);
        EXPECT_EQ(g->playersMin, c.min) << c.reply;
        EXPECT_EQ(g->playersMinSet, (uint32_t)c.minSet) << c.reply;
        EXPECT_EQ(g->playersMax, c.max) << c.reply;
        EXPECT_EQ(g->playersMaxSet, (uint32_t)c.maxSet) << c.reply;
        EXPECT_EQ(g_catalog.checkWanted, 1u) << c.reply;
        EXPECT_EQ(slot->request, nullptr);
        EXPECT_EQ(slot->done, 0);
    }
    // A refusal leaves the record as it was.
    reply("game/2/pelaajalkm", 403, R"({"code":"rest_forbidden"})");
    g_requests.players.request = post("game/2/pelaajalkm", "{}");
    ASSERT_TRUE(pumpUntilStatus());
    // The reply holds a code but neither an "error" nor a "message" text, so a general wording for
    // the failure is shown. The 64 checked next is left over from the last accepted case.
    EXPECT_EQ(status(), "Tallennus epäonnistui: Not allowed");
    EXPECT_EQ(game(2)->playersMax, 64);
    EXPECT_EQ(game(2)->playersMaxSet, 1u);
}

TEST_F(ServicePump, RepliesThatAreNotJsonAreFailures) {
    const std::string page = "<html><body>502 Bad Gateway</body></html>";
    const std::string known = "{\"data\":{\"screenshots\":[\"one.png\"],\"files\":[]}}";
    // Gives the page one known screenshot, so that a wrongly applied reply would show as a changed
    // count. The status code of the replies below is 200: the body alone makes them failures.
    g_pageFiles.gameId = 1;
    ASSERT_TRUE(filesApplyReply(&g_pageFiles, known.data(), known.size()));

    reply("game/1/files", 200, page, "text/html");
    g_requests.files.request = post("game/1/files", "{\"files\":[]}");
    g_requests.files.gameId = 1;
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Tallennus epäonnistui: HTTP error");
    EXPECT_EQ(g_requests.files.body, nullptr);
    EXPECT_EQ(g_pageFiles.screenshotCount, 1u);

    reply("game/2/pelaajalkm", 200, page, "text/html");
    g_requests.players.request = post("game/2/pelaajalkm", "{}");
    g_requests.players.gameId = 2;
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Tallennus epäonnistui: HTTP error");
    EXPECT_EQ(game(2)->playersMinSet, 1u);  // the catalogue's 2 to 4 stay
    EXPECT_EQ(game(2)->playersMax, 4);

    reply("game/1/terms", 200, page, "text/html");
    queueTerm(1, 0, 9, 1);
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Luokan tallennus epäonnistui: HTTP error");
    EXPECT_STREQ(game(1)->genres, "Toiminta");
}

TEST_F(ServicePump, SavedFileArrayRefillsThePageAndItsCache) {
    // The page shows another game first: it is reset for the saved one.
    const std::string other = "{\"data\":{\"screenshots\":[\"other.png\"],\"files\":[]}}";
    g_pageFiles.gameId = 3;
    ASSERT_TRUE(filesApplyReply(&g_pageFiles, other.data(), other.size()));
    // Here "files" stands beside "data", while the reply above has it inside. Both shapes are
    // read, as the single entry checked below shows.
    const std::string saved =
        "{\"success\":true,\"data\":{\"screenshots\":[\"new1.png\",\"new2.png\"]},\"files\":[{\"type\":\"file\","
        "\"role\":\"game\",\"name\":\"PELI.EXE\",\"version\":\"1.0\"}]}";
    reply("game/1/files/startup", 200, saved);
    g_requests.files.request = post("game/1/files/startup", "{\"start\":\"PELI.EXE\"}");
    g_requests.files.gameId = 1;
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Tallennettu tietokantaan: Ensimmäinen");
    EXPECT_EQ(g_pageFiles.gameId, 1);
    EXPECT_EQ(g_pageFiles.state, (uint32_t)FILES_STATE_LOADED);
    ASSERT_EQ(g_pageFiles.entryCount, 1u);
    EXPECT_STREQ(g_pageFiles.entries[0].name, "PELI.EXE");
    // The cache keeps the reply byte for byte, under the game's id.
    EXPECT_EQ(readFile(cache + "/files/1.json"), saved);
    EXPECT_EQ(g_requests.files.body, nullptr);

    // Saved for a game this catalogue does not hold: a success all the
    // same, and the page's array is left alone.
    reply("game/99/files", 200, saved);
    g_requests.files.request = post("game/99/files", "{\"files\":[]}");
    g_requests.files.gameId = 99;
    ASSERT_TRUE(pumpUntilStatus());
    // The title comes from the catalogue. Game 99 is not there, so the message ends after the
    // colon.
    EXPECT_EQ(status(), "Tallennettu tietokantaan: ");
    EXPECT_EQ(g_pageFiles.gameId, 1);
    EXPECT_FALSE(pathExists(cache + "/files/99.json"));
    reply("game/99/pelaajalkm", 200, R"({"pelaajalkm":{"min":1,"max":2}})");
    g_requests.players.request = post("game/99/pelaajalkm", "{}");
    g_requests.players.gameId = 99;
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Tallennettu tietokantaan: ");

    // The service's own words for a refusal.
    g_requests.files.gameId = 1;
    // When a refusal carries both texts, "error" is shown and "message" is passed over.
    reply("game/1/files", 409, R"({"error":"Tiedostolista on lukittu","message":"ei tämä"})");
    g_requests.files.request = post("game/1/files", "{\"files\":[]}");
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Tallennus epäonnistui: Tiedostolista on lukittu");
    EXPECT_EQ(g_pageFiles.entryCount, 1u);
}

TEST_F(ServicePump, ScreenshotUploadsGoOneAfterAnother) {
    const std::string known = "{\"data\":{\"screenshots\":[\"one.png\",\"two.png\"],\"files\":[]}}";
    g_pageFiles.gameId = 1;
    ASSERT_TRUE(filesApplyReply(&g_pageFiles, known.data(), known.size()));
    // Allocated with calloc and strdup because the gallery owns its array and strings and releases
    // them itself.
    g_pageGallery.paths = (char**)calloc(1, sizeof(char*));
    g_pageGallery.paths[0] = strdup("own.png");
    g_pageGallery.count = 1;
    g_pageGallery.position = 1;
    UploadSlot* upload = &g_requests.upload;
    for (int i = 0; i < 3; i++) {
        std::string path = dir.file("shot" + std::to_string(i) + ".png");
        ASSERT_TRUE(writeFile(path, "PNG picture " + std::to_string(i)));
        snprintf(upload->paths[i], sizeof upload->paths[i], "%s", path.c_str());
    }
    upload->count = 3;
    // An empty list with 200 is an upload that went well: the page lists nothing.
    reply("game/1/screenshots", 200, R"({"screenshots":[]})");
    // Only two replies are scripted for three files, as the third must never be sent. This one
    // fails and still carries a screenshot list, and the page takes that list over.
    reply("game/1/screenshots", 500, R"({"error":"Levy täynnä","screenshots":["x.png"]})");
    // Sends the first path only. Its entry leaves the queue when the reply is applied: count is 3
    // now and 2 after the first outcome.
    screenshotUpload(1);
    ASSERT_NE(upload->request, nullptr);
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Kuvakaappaus lähetetty: Ensimmäinen");
    EXPECT_EQ(g_pageFiles.screenshotCount, 0u);
    // The gallery was built from the old screenshot list, so it is emptied and its position
    // returns to 0 when a new list arrives.
    EXPECT_EQ(g_pageGallery.count, 0);
    EXPECT_EQ(g_pageGallery.position, 0);
    EXPECT_EQ(g_catalog.checkWanted, 1u);
    EXPECT_EQ(upload->count, 2);
    ASSERT_NE(upload->request, nullptr);  // the next file is on its way

    // The second fails: the third is dropped, never sent.
    ASSERT_TRUE(pumpUntilStatus());
    EXPECT_EQ(status(), "Kuvakaappauksen lähetys epäonnistui: Levy täynnä");
    EXPECT_EQ(upload->count, 0);
    EXPECT_EQ(upload->request, nullptr);
    ASSERT_EQ(g_pageFiles.screenshotCount, 1u);  // the array the reply carried
    EXPECT_STREQ(g_pageFiles.screenshots[0], "x.png");
    for (int i = 0; i < 10; i++) servicePump(ctx);
    std::vector<StandinRequest> sent = seen("game/1/screenshots");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("content-type"), "image/png");
    EXPECT_EQ(sent[0].body, "PNG picture 0");
    EXPECT_EQ(sent[1].body, "PNG picture 1");

    // A file that cannot be read empties the queue at once.
    snprintf(upload->paths[0], sizeof upload->paths[0], "%s", dir.file("missing.png").c_str());
    upload->count = 1;
    screenshotUpload(1);
    // No pump call is needed here: the file is read inside screenshotUpload, which reports the
    // failure before it returns.
    EXPECT_EQ(status(), "Kuvakaappauksen lähetys epäonnistui: file");
    EXPECT_EQ(upload->count, 0);
}

TEST_F(ServicePump, ProblemReportMarksTheJobsAndThePage) {
    const CatalogGame* g = game(2);
    ASSERT_NE(g, nullptr);
    InstallJob* job = installQueueAdd(&g_installQueue, g, "", nullptr);
    ASSERT_NE(job, nullptr);
    // The failure runs first and the success second on the same job, so a report that failed can
    // be sent again and then ends as sent.
    struct Case {
        int code;
        uint32_t after;
        const char* text;
    } cases[] = {{500, REPORT_FAILED, "Ilmoitusta ei voitu lähettää."}, {200, REPORT_SENT, ""}};
    for (const Case& c : cases) {
        job->reportState = REPORT_SENDING;  // what the downloads view's report button leaves
        g_requests.reportMark = {2, REPORT_SENDING};
        reply("report", c.code, R"({"success":true})");
        ReportSlot* report = &g_requests.report;
        report->request = post("report", R"({"game_id":2,"code":"no-start"})");
        report->gameId = 2;
        snprintf(report->code, sizeof report->code, "no-start");
        statusLine()->text[0] = 0;
        // Waits on the job's state and not on the status line, because a report that succeeds
        // leaves that line empty.
        ASSERT_TRUE(pumpUntil([&] { return job->reportState != REPORT_SENDING; }));
        EXPECT_EQ(job->reportState, c.after);
        EXPECT_EQ(g_requests.reportMark.state, (int32_t)c.after);
        EXPECT_EQ(status(), c.text);
    }
}

TEST_F(ServicePump, CarouselDoesNotJumpAfterAStall) {
    ASSERT_EQ(g_catalog.front.slideCount, 3u);
    g_prefs.slideSeconds = 8;
    g_launcher.page = PAGE_HOME;
    HomeState* home = &g_launcher.home;
    servicePump(ctx);
    // With the clock at 1000 s the deadline is now 1008 s. The next step lands exactly on it, and
    // that is enough to turn the slide.
    EXPECT_EQ(home->carouselNextNs, g_clock + 8 * kSecond);
    EXPECT_EQ(home->carouselPosition, 0);
    g_clock += 8 * kSecond;
    ctx->redraw = 0;
    servicePump(ctx);
    EXPECT_EQ(home->carouselPosition, 1);
    EXPECT_EQ(ctx->redraw, 1);
    // Busy for 40 s: the deadline moves, the slide stays.
    g_clock += 40 * kSecond;
    // The clock is at 1048 s and the deadline was 1016 s. A deadline missed by 32 s turns no
    // slide, not even one; it is set anew to 1056 s.
    servicePump(ctx);
    EXPECT_EQ(home->carouselPosition, 1);
    EXPECT_EQ(home->carouselNextNs, g_clock + 8 * kSecond);
    g_clock += 8 * kSecond;
    servicePump(ctx);
    EXPECT_EQ(home->carouselPosition, 2);
    g_clock += 8 * kSecond;
    servicePump(ctx);
    // Three slides have positions 0 to 2, so the step after 2 wraps to 0.
    EXPECT_EQ(home->carouselPosition, 0);

    // Paused, or another page: the deadline keeps moving, the slide stays.
    home->carouselPaused = 1;
    g_clock += 20 * kSecond;
    servicePump(ctx);
    EXPECT_EQ(home->carouselPosition, 0);
    home->carouselPaused = 0;
    g_clock += 7 * kSecond;
    // The paused call at 1084 s moved the deadline to 1092 s. It is now 1091 s, one second short,
    // so ending the pause does not turn the slide at once.
    servicePump(ctx);
    EXPECT_EQ(home->carouselPosition, 0);
    g_launcher.page = PAGE_LIBRARY;
    g_clock += 5 * kSecond;
    // At 1096 s the deadline of 1092 s has passed, yet the slide stays because the home page is
    // not the one shown.
    servicePump(ctx);
    EXPECT_EQ(home->carouselPosition, 0);
}

TEST_F(ServicePump, LibraryListFollowsTheSelectedGameById) {
    for (int id : {1, 3}) {
        LibraryEntry entry = {};
        entry.id = id;
        snprintf(entry.title, sizeof entry.title, "Peli %d", id);
        ASSERT_NE(libraryEntryPut(&g_library, &entry), nullptr);
    }
    // Both selections are catalogue indexes, not ids. The new order moves game 3 from index 2 to
    // 0, so the pump has to translate them or they would point at game 1.
    g_launcher.selectedGame = indexOf(3);
    g_launcher.keptGame = g_launcher.selectedGame;
    ASSERT_EQ(g_launcher.selectedGame, 2);

    // The service lists the games in another order.
    syncEdit(R"({"ids":{"dos":[3,2,1],"windows":[]}})");
    uint32_t generation = g_catalog.generation;
    g_clock += 61 * kSecond;
    ASSERT_TRUE(pumpUntil([&] { return g_catalog.generation != generation; }));
    ASSERT_EQ(indexOf(3), 0);
    EXPECT_EQ(g_launcher.selectedGame, 0);
    EXPECT_EQ(g_launcher.keptGame, 0);
    // Sorted by title: "Ensimmäinen" (1), then "Kolmas" (3).
    ASSERT_EQ(g_launcher.libraryCount, 2);
    // The list also holds catalogue indexes. In the order 3, 2, 1 the expected entries are 2 and
    // then 0.
    EXPECT_EQ(g_launcher.libraryList[0], indexOf(1));
    EXPECT_EQ(g_launcher.libraryList[1], indexOf(3));

    // The selected game leaves the catalogue: the selection becomes the
    // list's first entry and the second selection, which was the same, none.
    g_launcher.selectedGame = indexOf(2);
    g_launcher.keptGame = indexOf(2);
    syncEdit(R"({"remove":[2]})");
    generation = g_catalog.generation;
    g_clock += 61 * kSecond;
    ASSERT_TRUE(pumpUntil([&] { return g_catalog.generation != generation; }));
    ASSERT_EQ(g_catalog.live.gameCount, 2u);
    EXPECT_EQ(g_launcher.selectedGame, indexOf(1));
    EXPECT_EQ(g_launcher.keptGame, -1);
}

TEST_F(ServicePump, RedrawOnlyWhenAStepReportedAChange) {
    // Quiet calls ask for nothing.
    for (int i = 0; i < 10; i++) {
        ctx->redraw = 0;
        servicePump(ctx);
        EXPECT_EQ(ctx->redraw, 0) << i;
    }
    // A reply applied asks for a frame on the call that applied it.
    reply("game/3/pelaajalkm", 200, R"({"pelaajalkm":{"min":1,"max":2}})");
    g_requests.players.request = post("game/3/pelaajalkm", "{}");
    g_requests.players.gameId = 3;
    int pass = 0;
    // Uses waitFor directly, since redraw must be cleared before each pump call. A value left from
    // an earlier pass would hide which call asked for the frame.
    bool applied = waitFor(30000, [&] {
        ctx->redraw = 0;
        servicePump(ctx);
        bool done = g_requests.players.request == nullptr;
        EXPECT_EQ(ctx->redraw, done ? 1 : 0) << pass++;
        return done;
    }, 5);
    ASSERT_TRUE(applied);
    EXPECT_EQ(game(3)->playersMax, 2);
    ctx->redraw = 0;
    servicePump(ctx);
    EXPECT_EQ(ctx->redraw, 0);
}

TEST_F(ServicePump, LoginOutcomeClearsTheFormsFocusMark) {
    accountSignOut(&g_account, signInForm());
    snprintf(signInForm()->username, sizeof signInForm()->username, "maija");
    snprintf(signInForm()->password, sizeof signInForm()->password, "väärä-sana");
    signInForm()->focusPlaced = 1;
    ASSERT_EQ(accountLoginSubmit(&g_account, signInForm()), 1);
    // The login field holds the running attempt and is null again once the pump has taken its
    // outcome. Until then the form keeps its focus mark.
    ASSERT_TRUE(pumpUntil([] { return g_account.login == nullptr; }));
    EXPECT_EQ(signInForm()->focusPlaced, 0);
    EXPECT_NE(g_account.loginError[0], 0);
    EXPECT_EQ(g_account.loggedIn, 0);
}

// A sync the service answers 403 (it no longer knows the token): the
// player is told on the sign-in form that follows, the saved login goes,
// and the catalogue is asked for again at once without the token.
TEST_F(ServicePump, ARefusedSignInLeadsBackToTheForm) {
    char config[1100];
    configDir(config, sizeof config);
    std::string saved = std::string(config) + "/vnt-ruvva/account";
    ASSERT_TRUE(pathExists(saved));
    // SetUp has already synced, so later counts are taken relative to this one.
    size_t syncsBefore = seen("sync").size();
    reply("sync", 403, R"({"code":"bad_token","message":"Unknown session"})");
    g_clock += 61 * kSecond;
    ASSERT_TRUE(pumpUntil([] { return g_account.loggedIn == 0; })) << "the refusal signs the launcher out";
    EXPECT_NE(std::string(g_account.loginError).find("Kirjaudu sisään uudelleen"), std::string::npos)
        << g_account.loginError;
    EXPECT_FALSE(pathExists(saved));
    EXPECT_EQ(g_catalog.state, (uint32_t)CATALOG_STATE_LIVE) << "the games stay";
    g_clock += 3 * kSecond;
    // Two more than before: the refused sync and the one that follows it. The null request means
    // the second has finished too. Its 3 s step is far below the 61 s used for a regular sync.
    ASSERT_TRUE(pumpUntil([&] { return seen("sync").size() >= syncsBefore + 2 && g_sync.request == nullptr; }));
    std::vector<StandinRequest> syncs = seen("sync");
    EXPECT_EQ(syncs.back().body.find("\"presence\""), std::string::npos) << "signed out: " << syncs.back().body;
}

// The reply to a new topic asks for both board lists at once: the new
// thread is listed without waiting for a sync.
TEST_F(ServicePump, ANewTopicsReplyRefreshesTheBoardLists) {
    // The first reply answers the POST that creates the topic, the second the GET that lists the
    // same board. Both share one path, so their order matters.
    reply("forum/vnt-ruvva/threads", 201, R"({"id":55})");
    reply("forum/vnt-ruvva/threads", 200, R"({"threads":[{"id":55,"title":"Uusi aihe","messages":1}]})");
    reply("forum/pelit/threads", 200, R"({"threads":[]})");
    snprintf(g_forum.topic.title, sizeof g_forum.topic.title, "Uusi aihe");
    ASSERT_EQ(forumThreadCreate(&g_forum, &g_account, 1, 0, "Ensimmäinen viesti"), 1);
    ASSERT_TRUE(pumpUntil([] {
        const ForumBoard& b = g_forum.boards[1];
        return b.state == FORUM_LOADED && b.count == 1 && !b.request;
    })) << "the feedback board lists the new thread";
    EXPECT_EQ(g_forum.boards[1].rows[0].id, 55);
    // The list requests carry a query string and are not counted here. The search below goes
    // through the whole log and matches a prefix that ends in the question mark.
    EXPECT_EQ(seen("forum/vnt-ruvva/threads").size(), 1u) << "the topic itself";
    std::vector<StandinRequest> log = service.requests();
    for (const char* board : {"forum/vnt-ruvva/threads?", "forum/pelit/threads?"}) {
        std::string want = std::string(API_PATH) + board;
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const StandinRequest& r) {
            return r.method == "GET" && r.path.compare(0, want.size(), want) == 0;
        })) << "the list of " << board;
    }
}

// The own profile never waits for good: a sync reply without it ends the
// wait of a page that waits, and of one that begins to wait after it; the
// profile, once the service sends it, replaces the failure.
TEST_F(ServicePump, TheOwnProfilePageEndsItsWaitWithTheSync) {
    profileViewInit(&g_profilePage, cache.c_str());
    // 7 is the id of the signed-in account, whose profile arrives with a sync. That is why the
    // page's state changes only after the clock is moved.
    profileRequest(&g_profilePage, 7, 0);
    EXPECT_EQ(g_profilePage.state, PROFILE_LOADING);
    g_clock += 61 * kSecond;
    ASSERT_TRUE(pumpUntil([] { return g_profilePage.state == PROFILE_FAILED; })) << "the next sync holds none";
    EXPECT_STREQ(g_profilePage.error, "the service sent no profile");

    // Pointed at another user and back: the page waits again, and fails at
    // once, for that reply has come.
    profileRequest(&g_profilePage, 8, 0);
    profileRequest(&g_profilePage, 7, 0);
    EXPECT_EQ(g_profilePage.state, PROFILE_FAILED);

    syncEdit(R"({"profiles":{"7":{"name":"Ylläpito","level":3}}})");
    g_clock += 61 * kSecond;
    ASSERT_TRUE(pumpUntil([] { return g_profilePage.state == PROFILE_LOADED; }));
    EXPECT_STREQ(g_profilePage.name, "Ylläpito");
    // TearDown does not release the profile page, so the test that set it up does.
    profileViewFree(&g_profilePage);
}

}  // namespace
