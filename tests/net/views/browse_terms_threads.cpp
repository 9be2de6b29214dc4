// A category edit from the browse and game page queue through the real
// service pump to the stand-in service over loopback HTTP: an
// administrator's toggles leave as one change, which the catalogue then
// shows; a user who is not an administrator on the service is refused with
// 403 and the service's text on the status line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <time.h>
#include <vector>

#include "account/account.h"
#include "account/api.h"
#include "catalog/catalog.h"
#include "chat/pump.h"
#include "core/platform_posix.h"
#include "forum/forum.h"
#include "install/install.h"
#include "library/library.h"
#include "main/service_pump.h"
#include "base/status.h"
#include "standin.h"
#include "sync/sync.h"
#include "test_util.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/browse.h"
#include "views/requests.h"

namespace {

// Both tokens are valid logins on the service, but only user 7 is registered there with is_admin.
// That record decides, not the flag in the saved session.
const char* const kAdminToken = "yllapito-token-7";
const char* const kPlayerToken = "pelaaja-token-8";

// genres is inserted as it is and must already be a JSON array. changed is derived from the id, so
// game 2 gets 1700000002 and no two games share a time.
std::string game(int id, const std::string& title, const std::string& genres) {
    return "{\"id\":" + std::to_string(id) + ",\"title\":\"" + title + "\",\"changed\":" +
           std::to_string(1700000000 + id) + ",\"genres\":" + genres +
           ",\"download_links\":[{\"url\":\"https://tiedostot.example/VNT/DOS/" + std::to_string(id) + "/\"}]}";
}

// The games name their genres by text, while a change is sent with the term's id: Pulma is 9 and
// Toiminta is 10. Each game starts with one genre, so adding the other is a real change.
std::string catalogue() {
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids\":{\"dos\":[1,2],\"windows\":[]},"
           "\"terms\":[{\"type\":\"genres\",\"id\":9,\"name\":\"Pulma\",\"image\":\"\"},"
           "{\"type\":\"genres\",\"id\":10,\"name\":\"Toiminta\",\"image\":\"\"}],\"data\":[" +
           game(1, "Palapeli", "[\"Pulma\"]") + "," + game(2, "Juoksija", "[\"Toiminta\"]") + "]}";
}

// The tests share the launcher's globals, so each one calls start itself, with the user it needs,
// and TearDown frees what start loaded.
class BrowseTerms : public ::testing::Test {
protected:
    TempDir dir;
    // Uses dir.path during construction, so dir has to stay declared before it.
    std::string cache = dir.path + "/data/vnt-ruvva/cache";
    Standin service;
    EnvGuard env;
    uitest::Harness* harness = nullptr;

    // admin only sets the flag in the saved session on disk and changes nothing on the service.
    // Passing true with the player's token gives a launcher that believes it may edit and a
    // service that refuses.
    void start(const char* token, int userId, bool admin) {
        std::string document = dir.file("catalogue.json");
        ASSERT_TRUE(writeFile(document, catalogue()));
        ASSERT_TRUE(service.start(
            {"--sync", "--sync-catalog", document, "--account", std::string(kAdminToken) + "=7", "--account",
             std::string(kPlayerToken) + "=8", "--user",
             R"({"username":"yllapito","password":"a","user_id":7,"display_name":"Ylläpito","is_admin":true})",
             "--user", R"({"username":"pelaaja","password":"b","user_id":8,"display_name":"Pelaaja"})"}));
        env.set("HOME", dir.path.c_str());
        env.set("XDG_CONFIG_HOME", (dir.path + "/config").c_str());
        env.set("XDG_DATA_HOME", (dir.path + "/data").c_str());
        env.set("XDG_STATE_HOME", (dir.path + "/state").c_str());
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        env.set("RUVVA_FILES_ORIGIN", "https://tiedostot.example");
        env.set("RUVVA_STUN_SERVERS", "127.0.0.1:9,127.0.0.1:9");
        harness = new uitest::Harness();
        ASSERT_NE(harness->ctx, nullptr);
        launcherAppInit(&g_launcher);
        libraryOpenFrom(dir.path.c_str());
        catalogCacheLoad(&g_catalog, cache.c_str());
        char config[1100];
        configDir(config, sizeof config);
        runProgram({"/usr/bin/mkdir", "-p", std::string(config) + "/vnt-ruvva"});
        // The saved session carries the admin flag the launcher last saw;
        // the service decides for itself.
        ASSERT_TRUE(writeFile(std::string(config) + "/vnt-ruvva/account", std::string(token) + "\n" +
                                                                               std::to_string(userId) + "\n0\nNimi\n\n" +
                                                                               (admin ? "1" : "0") + "\n"));
        accountInit(&g_account);
        ASSERT_EQ(g_account.loggedIn, 1);
        g_chatLinks.account = &g_account;
        chatInit();
        snprintf(g_forum.cacheDir, sizeof g_forum.cacheDir, "%s", cache.c_str());
        syncStateLoad(cache.c_str(), &g_account, &g_library, &g_forum);
        installQueueInit(&g_installQueue, (dir.path + "/data/vnt-ruvva").c_str());
        statusLine()->text[0] = 0;
        // The tests look up games and genres in the live catalogue, so start returns only once it
        // has arrived.
        ASSERT_TRUE(pumpUntil([] { return g_catalog.state == CATALOG_STATE_LIVE; }));
        ASSERT_EQ(g_catalog.live.gameCount, 2u);
    }
    void TearDown() override {
        serviceRequestsFree(&g_requests);
        installQueueShutdown(&g_installQueue);
        // The queue owns each job and the array of pointers, so the jobs are freed before the
        // array, and the zeroing leaves an empty queue for the next test.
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
        delete harness;
        service.stop();
    }
    // Runs the pump once before each look at cond. Queued changes leave, and their replies are
    // applied, only while a test pumps.
    template <typename F>
    bool pumpUntil(F cond) {
        return waitFor(30000, [&] {
            servicePump(harness->ctx);
            return cond();
        }, 5);
    }
    std::vector<StandinRequest> seen(const std::string& endpoint) {
        return service.requests(std::string(API_PATH) + endpoint);
    }
    // Gives the position in the genre list, not the term id: it indexes items, while
    // browseTermQueue takes the id 9. Look it up again after a reply, since the lists may have
    // been rebuilt.
    int32_t facet(const char* name) { return catalogFacetFind(&g_catalog.live.facets[CATALOG_FACET_GENRES], name); }
    // Finds a game's position by its id, so the tests do not depend on the order of the live list;
    // -1 if the id is not there.
    int32_t index(int id) {
        for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
            if (g_catalog.live.games[i].id == id) return (int32_t)i;
        return -1;
    }
};

TEST_F(BrowseTerms, AnAdministratorsTogglesLeaveAsOneChange) {
    start(kAdminToken, 7, true);
    int32_t pulma = facet("Pulma");
    ASSERT_GE(pulma, 0);
    int32_t runner = index(2);
    int32_t pending = 0;
    ASSERT_EQ(browseMemberState(&g_catalog, runner, CATALOG_FACET_GENRES, pulma, &pending), 0);
    // Add, remove and add again before the pump runs: one queued change.
    EXPECT_TRUE(browseTermQueue(2, CATALOG_FACET_GENRES, 9, 1));
    EXPECT_TRUE(browseTermQueue(2, CATALOG_FACET_GENRES, 9, 0));
    EXPECT_TRUE(browseTermQueue(2, CATALOG_FACET_GENRES, 9, 1));
    // Changes to the same game and term share one place in the queue, and the last toggle wins.
    // Add, remove, add therefore leaves a single add.
    EXPECT_EQ(g_requests.terms.count, 1);
    // The state already counts the queued add although nothing has been sent; pending is what
    // tells it apart from a stored one.
    EXPECT_EQ(browseMemberState(&g_catalog, runner, CATALOG_FACET_GENRES, pulma, &pending), 1);
    EXPECT_EQ(pending, 1) << "the card shows the change as being saved";

    // Read before the pump runs. The counter going up by one marks the reply as applied, which is
    // a firmer sign than the request having left.
    uint32_t edits = g_catalog.edits;
    ASSERT_TRUE(pumpUntil([&] { return g_catalog.edits == edits + 1; }));
    std::vector<StandinRequest> sent = seen("game/2/terms");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"list":"genres","term":9,"action":"add"})");
    EXPECT_STREQ(statusLine()->text, "");
    // The reply's lists are the game's categories now.
    EXPECT_EQ(browseMemberState(&g_catalog, index(2), CATALOG_FACET_GENRES, facet("Pulma"), &pending), 1);
    EXPECT_EQ(pending, 0);
    // Palapeli had Pulma from the start and Juoksija has just got it, which makes 2. The genre's
    // count must follow the edit without a new catalogue.
    EXPECT_EQ(g_catalog.live.facets[CATALOG_FACET_GENRES].items[facet("Pulma")].gameCount, 2u);
    EXPECT_STREQ(g_catalog.live.games[index(2)].genres, "Toiminta, Pulma");

    // The game page's picker in add mode queues an add the same way.
    g_launcher.picker.mode = PICKER_ADD;
    // Names the game the picker edits: the change must arrive at game/1/terms and show up in
    // Palapeli's genres.
    g_launcher.picker.ownerKey = 1;
    TermMatch toiminta = {CATALOG_FACET_GENRES, facet("Toiminta"), 4};
    selaaHideAdd(harness->ctx, &g_launcher, &toiminta);
    EXPECT_EQ(g_requests.terms.count, 1);
    edits = g_catalog.edits;
    ASSERT_TRUE(pumpUntil([&] { return g_catalog.edits == edits + 1; }));
    EXPECT_EQ(seen("game/1/terms").size(), 1u);
    EXPECT_STREQ(g_catalog.live.games[index(1)].genres, "Pulma, Toiminta");
}

TEST_F(BrowseTerms, ANonAdministratorIsRefusedWithTheServicesText) {
    // The saved session still says administrator; the service says no.
    start(kPlayerToken, 8, true);
    uint32_t edits = g_catalog.edits;
    // Two different games, so these stay two changes. The second one is there to show what happens
    // to the rest of the queue after a refusal.
    EXPECT_TRUE(browseTermQueue(2, CATALOG_FACET_GENRES, 9, 1));
    EXPECT_TRUE(browseTermQueue(1, CATALOG_FACET_GENRES, 9, 0));
    statusLine()->text[0] = 0;
    ASSERT_TRUE(pumpUntil([] { return statusLine()->text[0] != 0; }));
    // The number at the end counts the changes that were never sent: two were queued, the first
    // was refused, so 1 is left.
    EXPECT_STREQ(statusLine()->text,
                 "Luokan tallennus epäonnistui: Vain ylläpitäjä voi muuttaa luokkia | muutoksia jäi tallentamatta: 1");
    EXPECT_EQ(g_catalog.edits, edits);
    EXPECT_EQ(g_requests.terms.count, 0);
    // Gives a change still waiting somewhere a chance to go out, so that the count of 0 for game 1
    // below means something.
    for (int i = 0; i < 20; i++) servicePump(harness->ctx);
    EXPECT_EQ(seen("game/2/terms").size(), 1u);
    EXPECT_EQ(seen("game/1/terms").size(), 0u) << "the rest of the queue is dropped, not sent";
    int32_t pending = 0;
    // The refused add no longer shows as the game's category or as being saved; the card is back
    // to what the catalogue holds.
    EXPECT_EQ(browseMemberState(&g_catalog, index(2), CATALOG_FACET_GENRES, facet("Pulma"), &pending), 0);
    EXPECT_EQ(pending, 0);

}

}  // namespace
