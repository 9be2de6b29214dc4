// The sync exchange against the stand-in service over loopback HTTP: the
// first sync with the whole catalogue and the delta merges after it, the
// request on the wire, the parts and file arrays a reply carries, a lost
// session, the periodic and brought-forward timing through the test clock,
// replies dropped for an edit or a change of user, failures with their
// texts, and the last "bye".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

#include "account/account.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "catalog/catalog.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/files.h"
#include "base/folders.h"
#include "forum/forum.h"
#include "base/json.h"
#include "library/library.h"
#include "standin.h"
#include "sync/sync.h"
#include "test_http.h"
#include "test_util.h"

namespace {

// Drives syncTick against a test service on loopback and checks what goes out, what a reply
// changes and when the next request leaves. The SyncNet fixture owns the catalogue, account, forum
// and library that a tick works on. A test edits the service's data or queues a raw reply, moves
// g_clock, and then calls sync, or sendsAfter followed by finish. The request in flight is
// g_sync.request, and its reply is applied by a later tick. Send times follow the test clock,
// while waiting for an answer takes real time. The last test hands parsed JSON to the user list
// reader without a service.
constexpr uint64_t kSecond = 1000000000ull;
// Serves both as the start of the download links in record and as RUVVA_FILES_ORIGIN, so the two
// agree.
const char* const kHost = "https://tiedostot.example";
// The service knows this token as user 7. Tests search request bodies and logs for it, because it
// must appear in neither.
const char* const kToken = "5ec2e7-token-of-maija-0123456789abcdef";
// The "now" of the catalogue document. The client keeps it and sends it back as "since" in its
// next request.
const long long kNow = 1766318400;

std::atomic<uint64_t> g_clock{0};
uint64_t testClock() { return g_clock.load(); }

// "changed" is 1700000000 plus the id, so game 2 gets 1700000002. The title is put in unescaped
// and must not hold a quote or a backslash.
std::string record(int id, const std::string& title, const char* base = "DOS") {
    return "{\"id\":" + std::to_string(id) + ",\"title\":\"" + title + "\",\"changed\":" +
           std::to_string(1700000000 + id) + ",\"download_links\":[{\"url\":\"" + kHost + "/VNT/" + base + "/" +
           std::to_string(id) + "/\"}]}";
}

// The id groups have to agree with the records: games 1 and 2 have DOS links and game 3 a Windows
// link.
std::string catalogueDocument() {
    return "{\"success\":true,\"now\":" + std::to_string(kNow) +
           ",\"list_version\":3,\"ids\":{\"dos\":[1,2],\"windows\":[3]},"
           "\"terms\":[{\"type\":\"genres\",\"id\":9,\"name\":\"Pulma\",\"image\":\"\"}],"
           "\"front\":{\"today\":{\"id\":1,\"shots\":[\"s1.png\"]}},\"data\":[" +
           record(1, "Ensimmäinen") + "," + record(2, "Toinen") + "," + record(3, "Kolmas", "Windows") + "]}";
}

// Each test starts signed out, with an empty library, an empty cache folder and a first sync that
// is due at once.
class SyncNet : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir.path, so it has to stay declared after dir: members are initialised in the
    // order they are declared.
    std::string cache = dir.path + "/cache";
    Standin service;
    EnvGuard env;
    // The unique_ptr owns the record itself and the raw pointer beside it is for the calls.
    // catalogFree in TearDown gives back what the record holds while the record still exists.
    std::unique_ptr<GameCatalog> catalogRecord{new GameCatalog()};
    GameCatalog* catalog = catalogRecord.get();
    std::unique_ptr<ForumState> forumRecord{new ForumState()};
    ForumState* forum = forumRecord.get();
    Account account = {};
    Library library = {};
    // Storage behind library.entries, which merely points into it. Change it through setLibrary,
    // or the pointer and the count go stale.
    std::vector<LibraryEntry> entries;
    Arena* arena = nullptr;

    void SetUp() override {
        std::string document = dir.file("catalogue.json");
        ASSERT_TRUE(writeFile(document, catalogueDocument()));
        // Two tokens are known from the start, for users 7 and 8, so signIn can change the user
        // without a login exchange. The user with a password is there for the test that logs in.
        ASSERT_TRUE(service.start({"--sync", "--sync-catalog", document, "--account", std::string(kToken) + "=7",
                                   "--account", "other-token-8=8",
                                   "--user",
                                   R"({"username":"maija","password":"oikea-sana","user_id":7,"display_name":"Maija"})"}));
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        env.set("RUVVA_FILES_ORIGIN", kHost);
        g_clock = 1000 * kSecond;
        // Set before the caches are loaded, so that no time kept from then on comes from the real
        // clock.
        clockSetOverride(testClock);
        arena = arenaCreate(0);
        strcpy(account.path, dir.file("account").c_str());
        catalogCacheLoad(catalog, cache.c_str());
        syncStateLoad(cache.c_str(), &account, &library, forum);
    }
    void TearDown() override {
        // Goes first, while the catalogue, account and forum that a running sync works on are
        // still there. The service is stopped last, after its client is gone.
        syncFree();
        catalogFree(catalog);
        accountFree(&account);
        forumFree(forum);
        clockSetOverride(nullptr);
        arenaFree(arena);
        service.stop();
    }

    // A saved login of user id with a token the stand-in knows.
    void signIn(const char* token = kToken, int id = 7) {
        // The saved login has one field per line: token, user id, a 0, display name, avatar and
        // another 0.
        std::string text = std::string(token) + "\n" + std::to_string(id) + "\n0\nMaija\nhttps://kuvat.example/old.png\n0\n";
        ASSERT_TRUE(writeFile(account.path, text));
        accountLoad(&account, account.path);
        // A failed ASSERT leaves this helper and not the test that called it, so the test goes on,
        // marked as failed.
        ASSERT_EQ(account.loggedIn, 1);
    }
    void setLibrary(const std::vector<int>& ids) {
        // May move the storage, which is why the pointer is set again below even when the count
        // stays the same.
        entries.assign(ids.size(), LibraryEntry{});
        for (size_t i = 0; i < ids.size(); i++) entries[i].id = ids[i];
        library.entries = entries.data();
        library.count = (int32_t)entries.size();
    }

    int tick(int focused = 0) { return syncTick(catalog, &account, forum, &library, focused); }
    // Ticks until the sync in flight is answered and applied (at most 30 s).
    int finish(int focused = 0) {
        int result = 0;
        waitFor(30000, [&] {
            // Ticks only while a request is out, as one tick more could start the next sync and
            // upset the timing a test is about to check. The bits are joined because the change is
            // reported by whichever tick applies the reply.
            if (g_sync.request) result |= tick(focused);
            return !g_sync.request;
        }, 10);
        EXPECT_EQ(g_sync.request, nullptr) << "the sync was not answered";
        return result;
    }
    // One whole exchange that must leave on this tick.
    int sync(int focused = 0) {
        // One body more at the end shows that a request left and that applying its reply did not
        // send another.
        size_t before = syncBodies().size();
        int result = tick(focused);
        EXPECT_NE(g_sync.request, nullptr) << "no sync left";
        result |= finish(focused);
        EXPECT_EQ(syncBodies().size(), before + 1);
        return result;
    }

    // The bodies of every sync request the stand-in saw, oldest first.
    std::vector<std::string> syncBodies() {
        std::vector<std::string> out;
        for (const StandinRequest& r : service.requests(std::string(API_PATH) + "sync")) out.push_back(r.body);
        return out;
    }
    std::string lastBody() {
        std::vector<std::string> bodies = syncBodies();
        // With no request seen this is an empty text, so a search in it fails instead of reading
        // past the end of the list.
        return bodies.empty() ? "" : bodies.back();
    }
    void edit(const std::string& commands) {
        // The answer to an edit the service took holds "now", so a refused command stops here and
        // not as a puzzling failure later.
        ASSERT_NE(httpFetch(service.origin + "/test/sync", commands, true).body.find("\"now\""), std::string::npos);
    }
    void queue(int code, const std::string& body, const std::string& type = "application/json") {
        // Takes the place of the service's own reply to the next sync. The type goes into the URL
        // as it is, so it must not hold characters with a meaning there.
        std::string url = service.origin + "/test/next?endpoint=sync&code=" + std::to_string(code) + "&type=" + type;
        ASSERT_NE(httpFetch(url, body, true).body.find("queued"), std::string::npos);
    }
    const CatalogGame* game(int id) const {
        // The result points into the live catalogue, so tests look a game up again after each sync
        // and do not keep the pointer across a merge.
        for (uint32_t i = 0; i < catalog->live.gameCount; i++)
            if (catalog->live.games[i].id == id) return &catalog->live.games[i];
        return nullptr;
    }
    // Advances the clock and tells whether a sync left on that tick.
    bool sendsAfter(uint64_t ns, int focused = 0) {
        g_clock += ns;
        tick(focused);
        // Also true when an earlier request is still out, so finish has to run between two calls
        // that expect a send. On true the new request is left in flight for the caller.
        return g_sync.request != nullptr;
    }
};

TEST_F(SyncNet, FirstSyncTakesTheWholeCatalogueThenDeltasMerge) {
    EXPECT_EQ(catalog->state, (uint32_t)CATALOG_STATE_WAITING);
    StderrCapture capture;
    EXPECT_EQ(sync(), SYNC_CATALOG_CHANGED);
    std::string log = capture.take();
    // A "since" of 0 and empty hashes say that nothing is held, which brings the whole catalogue.
    // Signed out, the body has no presence at all.
    EXPECT_EQ(lastBody(),
              R"({"since":0,"terms":"","ids":"","front":"","window":"background","online":"","boards":"",)"
              R"("profile":"","downloads":"","library":[]})");
    ASSERT_EQ(catalog->state, (uint32_t)CATALOG_STATE_LIVE);
    EXPECT_EQ(catalog->live.gameCount, 3u);
    EXPECT_EQ(catalog->header.now, kNow);
    EXPECT_NE(log.find("catalog: 3 games from 127.0.0.1"), std::string::npos) << log;
    EXPECT_TRUE(pathExists(cache + "/games.json"));
    ASSERT_NE(game(2), nullptr);
    EXPECT_STREQ(game(2)->title, "Toinen");

    // Nothing changed: the next sync names what it holds and gets no catalogue.
    uint32_t generation = catalog->generation;
    // The usual gap is 60 s from the last send, and reaching it exactly is enough.
    EXPECT_FALSE(sendsAfter(59 * kSecond));
    EXPECT_TRUE(sendsAfter(kSecond));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(lastBody(), "{\"since\":" + std::to_string(kNow) + ",\"terms\":\"" + catalog->header.termsHash +
                              "\",\"ids\":\"" + catalog->header.idsHash + "\",\"front\":\"" +
                              catalog->header.frontHash +
                              R"(","window":"background","online":"","boards":"","profile":"","downloads":"",)"
                              R"("library":[]})");
    // An unchanged generation shows that a reply with nothing new did not replace the live
    // catalogue.
    EXPECT_EQ(catalog->generation, generation);

    // The service changes a game and adds one: the delta merges with the cache.
    edit("{\"games\":[" + record(2, "Toinen, korjattu") + "," + record(4, "Neljäs") + "]}");
    g_clock += 60 * kSecond;
    EXPECT_EQ(sync(), SYNC_CATALOG_CHANGED);
    // Game 2 is replaced, game 4 is added, and games 1 and 3 come from what was already held: four
    // in all.
    EXPECT_EQ(catalog->live.gameCount, 4u);
    ASSERT_NE(game(2), nullptr);
    EXPECT_STREQ(game(2)->title, "Toinen, korjattu");
    ASSERT_NE(game(1), nullptr);
    EXPECT_STREQ(game(1)->title, "Ensimmäinen");
    EXPECT_NE(game(4), nullptr);
    // The new "now" has been taken from the reply, so the following request asks for changes after
    // 1766318402 and not again from the first point.
    EXPECT_EQ(catalog->header.now, kNow + 2);
    EXPECT_GT(catalog->generation, generation);
}

TEST_F(SyncNet, SignedInRequestCarriesThePresence) {
    signIn();
    ASSERT_EQ(accountSetPresence(&account, ACCOUNT_HIDDEN), 1);
    // What the pump publishes for a hosted session and the chat's endpoint.
    account.hosting = 1;
    account.hostGameId = 12;
    account.hostPort = 47800;
    account.hostPlayers = 2;
    account.hostMaxPlayers = 4;
    strcpy(account.hostKey, std::string(64, 'a').c_str());
    // At 48 digits this is too long for a candidate, and the list below also has an empty entry
    // before it. Both drop out and the two good addresses keep their order.
    std::string longItem(48, '9');
    strcpy(account.hostAddresses, ("203.0.113.5:47800,," + longItem + ",127.0.0.1:47800").c_str());
    account.chatPort = 47830;
    strcpy(account.chatKey, std::string(64, 'b').c_str());
    strcpy(account.chatAddresses, "192.168.1.4:47830");
    sync(1);
    std::string body = lastBody();
    EXPECT_NE(body.find(R"("window":"front")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("presence":{"hidden":true,"status":"","game_id":12,"session":{"port":47800,"public_key":")" +
                        std::string(64, 'a') +
                        R"(","players":2,"max_players":4,"candidates":["203.0.113.5:47800","127.0.0.1:47800"]},)"
                        R"("chat":{"port":47830,"public_key":")" +
                        std::string(64, 'b') + R"(","candidates":["192.168.1.4:47830"]}}})"),
              std::string::npos)
        << body;
    // The token goes in its header only.
    EXPECT_EQ(body.find(kToken), std::string::npos);
    // Sending the presence takes the mark down. If it stayed up, the same change would bring the
    // next sync forward again.
    EXPECT_EQ(account.presenceChanged, 0);

    // Busy, not hosting, no chat key: the short form.
    ASSERT_EQ(accountSetPresence(&account, ACCOUNT_BUSY), 1);
    account.hosting = 0;
    // The empty key alone takes the "chat" part out: port and addresses are still set. In the same
    // way hostGameId is still 12, but without hosting the body says 0.
    account.chatKey[0] = 0;
    EXPECT_TRUE(sendsAfter(2 * kSecond));
    finish();
    body = lastBody();
    EXPECT_NE(body.find(R"("presence":{"hidden":false,"status":"busy","game_id":0}})"), std::string::npos) << body;
}

TEST_F(SyncNet, ReplyNextSetsTheNextSync) {
    struct Case {
        const char* next;
        uint64_t wait;  // seconds
    } cases[] = {
        {"1", 2}, {"5000", 900}, {"\"x\"", 60}, {"2.9", 2}, {"3.7", 3}, {"-4", 2}, {"null", 60}, {"120", 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        edit(std::string("{\"next\":") + c.next + "}");
        // Longer than the longest wait of 900 s, so this sync is due whatever the row before it
        // set.
        g_clock += 1000 * kSecond;
        sync();
        // One nanosecond short of the wait must hold the sync back, and the next nanosecond must
        // release it.
        EXPECT_FALSE(sendsAfter(c.wait * kSecond - 1));
        EXPECT_TRUE(sendsAfter(1));
        finish();
    }
}

TEST_F(SyncNet, ForcedAndFocusedSyncsComeEarly) {
    signIn();
    // Puts the ordinary sync 900 s away, so an earlier one has to come from the rule being tested.
    edit("{\"next\":900}");
    sync();

    // A presence change brings the next sync forward, but not within 2 s.
    ASSERT_EQ(accountSetPresence(&account, ACCOUNT_AWAY), 1);
    EXPECT_FALSE(sendsAfter(2 * kSecond - 1));
    EXPECT_TRUE(sendsAfter(1));
    finish();
    EXPECT_NE(lastBody().find(R"("status":"away")"), std::string::npos);

    // In the background only "next" counts; in front a sync leaves after 60 s.
    EXPECT_FALSE(sendsAfter(60 * kSecond, 0));
    // At exactly 60 s a window in front still waits and sends one nanosecond later, unlike "next",
    // which is met when its time is reached.
    EXPECT_FALSE(sendsAfter(0, 1));
    EXPECT_TRUE(sendsAfter(1, 1));
    finish(1);

    // A change of the library's size counts as a presence change.
    setLibrary({1});
    EXPECT_FALSE(sendsAfter(kSecond));
    EXPECT_TRUE(sendsAfter(kSecond));
    finish();

    // Signed out, a presence mark alone forces nothing.
    accountSignOut(&account, nullptr);
    EXPECT_FALSE(sendsAfter(0));  // the change of user is noticed here
    // Nothing has been sent for a signed-in user since the mark went up, so it stays. It has to be
    // ignored while signed out, or each tick past the 2 s would send.
    EXPECT_EQ(account.presenceChanged, 1);
    EXPECT_FALSE(sendsAfter(10 * kSecond));
}

TEST_F(SyncNet, ReplyRacingACatalogueEditIsDroppedAndAskedAgain) {
    sync();
    edit("{\"games\":[" + record(2, "Toinen, uusi") + "]}");
    EXPECT_TRUE(sendsAfter(60 * kSecond));
    // An administrator's in-place edit while the sync is in flight.
    catalog->edits++;
    catalog->generation++;
    // The reply does hold the new title, but it answers a request made before the edit and could
    // overwrite it. It is dropped whole, and checkWanted asks for another round.
    EXPECT_EQ(finish(), 0);
    EXPECT_STREQ(game(2)->title, "Toinen");
    EXPECT_EQ(catalog->checkWanted, 1u);

    // The check is asked for again 2 s after the send, and then applies.
    EXPECT_FALSE(sendsAfter(2 * kSecond - 1));
    EXPECT_TRUE(sendsAfter(1));
    // The dropped reply did not move "since" either, so the repeated request brings the same
    // change of game 2 again.
    EXPECT_EQ(finish(), SYNC_CATALOG_CHANGED);
    EXPECT_STREQ(game(2)->title, "Toinen, uusi");
}

TEST_F(SyncNet, ReplyForAnotherUserIsDropped) {
    signIn();
    edit(R"({"online":[{"user_id":7,"name":"Maija"},{"user_id":9,"name":"Pekka"}]})");
    sync();
    ASSERT_EQ(account.onlineCount, 2u);

    // Signed out and in as someone else while a sync is in flight.
    EXPECT_TRUE(sendsAfter(60 * kSecond));
    // No tick runs between the sign-out and the new login, so the change of user is first met when
    // the reply to user 7's request is handled.
    accountSignOut(&account, nullptr);
    signIn("other-token-8", 8);
    EXPECT_EQ(finish(), 0);
    // The list fetched for user 7 is gone and the dropped reply has not filled it again.
    EXPECT_EQ(account.onlineCount, 0u);
    EXPECT_EQ(g_sync.userKey, 8);
    EXPECT_EQ(catalog->checkWanted, 1u);
    // The new user's sync leaves 2 s after the dropped one and is applied.
    EXPECT_TRUE(sendsAfter(2 * kSecond));
    finish();
    EXPECT_EQ(account.onlineCount, 2u);
    // Entry 0 is user 7, who was marked as self before. The mark follows whoever is signed in now.
    EXPECT_EQ(account.online[0].self, 0);
}

TEST_F(SyncNet, AuthFalseEndsTheSession) {
    signIn();
    edit(R"({"online":[{"user_id":7,"name":"Maija"}],"profiles":{"7":{"level":1}},"boards":{"ruvva":{"threads":[]}}})");
    StderrCapture capture;
    sync();
    ASSERT_EQ(account.onlineCount, 1u);
    ASSERT_NE(g_sync.profileText, nullptr);
    EXPECT_NE(readFile(cache + "/sync.json").find("\"profile\":"), std::string::npos);
    EXPECT_NE(lastBody().find("\"presence\":"), std::string::npos);

    // From here the service no longer accepts the token, and the next sync is how the client
    // learns of it.
    edit(std::string("{\"revoke\":\"") + kToken + "\"}");
    EXPECT_TRUE(sendsAfter(60 * kSecond));
    EXPECT_EQ(finish() & SYNC_PARTS_CHANGED, SYNC_PARTS_CHANGED);
    EXPECT_EQ(account.loggedIn, 0);
    EXPECT_EQ(account.userId, 0);
    EXPECT_STREQ(account.token, "");
    EXPECT_EQ(account.onlineCount, 0u);
    // The file has to go as well, or the next start would load the dead token and appear signed
    // in.
    EXPECT_FALSE(pathExists(account.path));

    // The next tick sees the change of user: the cache is rewritten for
    // nobody, and the next sync says nothing of a presence.
    tick();
    std::string cached = readFile(cache + "/sync.json");
    // User 0 means nobody. The boards stay in the cache because they do not depend on the user,
    // while the profile does and is dropped.
    EXPECT_EQ(cached.rfind("{\"user\":0,\"boards_hash\":", 0), 0u) << cached;
    EXPECT_EQ(cached.find("profile"), std::string::npos) << cached;
    EXPECT_EQ(g_sync.profileText, nullptr);
    // Losing the session forces no early sync: the next one leaves at the usual 60 s.
    EXPECT_TRUE(sendsAfter(60 * kSecond));
    finish();
    std::string body = lastBody();
    EXPECT_EQ(body.find("presence"), std::string::npos) << body;
    // An empty hash says that no list is held, since the one from the signed-in time was cleared.
    EXPECT_NE(body.find(R"("online":"")"), std::string::npos) << body;

    // "auth": false while signed out changes nothing.
    queue(200, R"({"success":true,"auth":false})");
    EXPECT_TRUE(sendsAfter(60 * kSecond));
    EXPECT_EQ(finish(), 0);

    std::string log = capture.take();
    EXPECT_NE(log.find("account: the saved login is no longer valid"), std::string::npos) << log;
    EXPECT_EQ(log.find(kToken), std::string::npos);
}

// Each row breaks the exchange at a different point. A reply with status 200 that is not a JSON
// object with a true "success" still gives "HTTP 200" as its reason, and the service's own error
// text is not shown.
TEST_F(SyncNet, FailuresFailTheCheckWithTheirReasons) {
    struct Case {
        const char* name;
        int code;  // 0: no service answers
        const char* body;
        const char* type;
        const char* reason;
    } cases[] = {
        {"no connection", 0, "", "", "no connection"},
        {"server error", 500, R"({"message":"kaatui"})", "application/json", "HTTP 500"},
        {"not found as text", 404, "no such route", "text/plain", "HTTP 404"},
        {"not JSON", 200, "<html>huolto</html>", "text/html", "HTTP 200"},
        {"success false", 200, R"({"success":false,"error":"huolto"})", "application/json", "HTTP 200"},
        {"not an object", 200, "[true]", "application/json", "HTTP 200"},
        {"success a string", 200, R"({"success":"true"})", "application/json", "HTTP 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache folder holds no catalogue yet, so this puts the state back to waiting and each
        // row fails a first check.
        catalogCacheLoad(catalog, cache.c_str());
        // A board waiting for the reply has to be told that none will come, or it would show as
        // loading until a later sync. The loaded board below must be left as it is.
        forum->boards[0].state = FORUM_LOADING;  // a board list waiting for the sync
        forum->boards[1].state = FORUM_LOADED;
        g_clock += 1000 * kSecond;
        if (c.code == 0) {
            // The origin changes while the fixture is running, so it has to be looked up for each
            // request. Port 1 on loopback has no listener and the connection fails.
            env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:1");
        } else {
            env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
            queue(c.code, c.body, c.type);
        }
        StderrCapture capture;
        EXPECT_TRUE(sendsAfter(0));
        // A failure reports the catalogue as changed, because its state and error text are new
        // even though no game is.
        EXPECT_EQ(finish(), SYNC_CATALOG_CHANGED);
        std::string log = capture.take();
        EXPECT_EQ(catalog->state, (uint32_t)CATALOG_STATE_FAILED);
        EXPECT_STREQ(catalog->error, c.reason);
        EXPECT_NE(log.find(std::string("sync: the check failed: ") + c.reason), std::string::npos) << log;
        EXPECT_NE(log.find(std::string("catalog: the check failed: ") + c.reason), std::string::npos) << log;
        EXPECT_EQ(forum->boards[0].state, FORUM_FAILED);
        EXPECT_STREQ(forum->boards[0].error, c.reason);
        EXPECT_EQ(forum->boards[1].state, FORUM_LOADED);
        // No part of the reply is applied, and the ordinary timing holds.
        EXPECT_EQ(catalog->live.gameCount, 0u);
        EXPECT_FALSE(sendsAfter(59 * kSecond));
    }

    // With a catalogue live, a failure keeps it live.
    env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
    g_clock += 1000 * kSecond;
    EXPECT_TRUE(sendsAfter(0));
    finish();
    ASSERT_EQ(catalog->state, (uint32_t)CATALOG_STATE_LIVE);
    queue(503, "");
    EXPECT_TRUE(sendsAfter(60 * kSecond));
    EXPECT_EQ(finish(), SYNC_CATALOG_CHANGED);
    EXPECT_EQ(catalog->state, (uint32_t)CATALOG_STATE_LIVE);
    EXPECT_STREQ(catalog->error, "HTTP 503");
    EXPECT_EQ(catalog->live.gameCount, 3u);
}

TEST_F(SyncNet, ReplyWithoutACatalogueFailsUntilOneIsLoaded) {
    // A well-formed reply that simply has no "catalog" part. With a catalogue loaded that means
    // nothing has changed, but with none loaded the check has failed.
    queue(200, R"({"success":true})");
    StderrCapture capture;
    EXPECT_EQ(sync(), SYNC_CATALOG_CHANGED);
    EXPECT_NE(capture.take().find("catalog: the check failed: the reply holds no game list"), std::string::npos);
    EXPECT_EQ(catalog->state, (uint32_t)CATALOG_STATE_FAILED);
    // A damaged catalogue part fails the merge, and the other parts still apply.
    g_clock += 60 * kSecond;
    queue(200, R"({"success":true,"catalog":{"success":true,"now":5},"boards":{"pelit":{"threads":[{"id":4}]}},)"
               R"("boards_hash":"abc"})");
    // Both bits are set: the catalogue for its new error text, the parts for the board list that
    // was applied from the same reply.
    EXPECT_EQ(sync(), SYNC_CATALOG_CHANGED | SYNC_PARTS_CHANGED);
    EXPECT_STREQ(catalog->error, "unexpected answer");
    EXPECT_EQ(forum->boards[0].count, 1);
    EXPECT_STREQ(g_sync.boardsHash, "abc");
}

TEST_F(SyncNet, BodyThatCannotBeBuiltCountsAsNotStarted) {
    // The hook makes JSON allocations fail, so the body cannot be built. It has to be removed
    // before the later sync, which builds a body and parses a reply.
    jsonSetAllocHook([] { return true; });
    StderrCapture capture;
    // Calls tick and not sync, since sync expects a request to leave and none can here.
    EXPECT_EQ(tick(), SYNC_CATALOG_CHANGED);
    jsonSetAllocHook(nullptr);
    EXPECT_NE(capture.take().find("catalog: the check failed: the request could not start"), std::string::npos);
    EXPECT_EQ(g_sync.request, nullptr);
    EXPECT_EQ(catalog->state, (uint32_t)CATALOG_STATE_FAILED);
    EXPECT_TRUE(syncBodies().empty());
    // It counts as a send for the timing.
    EXPECT_FALSE(sendsAfter(59 * kSecond));
    EXPECT_TRUE(sendsAfter(kSecond));
    finish();
    EXPECT_EQ(catalog->state, (uint32_t)CATALOG_STATE_LIVE);
}

TEST_F(SyncNet, DetailsStoreFileArraysAndTheirStamps) {
    setLibrary({1, 2, 3});
    dirMakeAll((cache + "/files").c_str());
    // The stamp sent for a game is the "changed" of its cached file. This one gives 77, while the
    // unreadable file of game 3 and the missing one of game 1 count as 0.
    ASSERT_TRUE(writeFile(cache + "/files/2.json", R"({"data":{"id":2,"changed":77,"files":[]}})"));
    ASSERT_TRUE(writeFile(cache + "/files/3.json", "{ei json"));
    const std::string one = R"({"data":{"id":1,"changed":555,"platforms_files":1,"files":[{"role":"archive"}]}})";
    // Game 1 has "platforms_files" 1 and is stored word for word. Game 2 has 0, so its list is not
    // kept and its older file is removed.
    edit("{\"details\":[" + one + R"(,{"data":{"id":2,"changed":88,"platforms_files":0,"files":[]}}]})");
    StderrCapture capture;
    EXPECT_EQ(sync() & SYNC_FILES_STORED, SYNC_FILES_STORED);
    std::string log = capture.take();
    EXPECT_NE(lastBody().find(R"("library":[[1,0],[2,77],[3,0]])"), std::string::npos) << lastBody();
    EXPECT_EQ(readFile(cache + "/files/1.json"), one);
    EXPECT_FALSE(pathExists(cache + "/files/2.json"));
    EXPECT_FALSE(pathExists(cache + "/files/1.json.tmp"));
    // Goes up once for the reply, although two lists came in it.
    EXPECT_EQ(catalog->filesGeneration, 1u);
    const char* warning = "sync: game 2: the file list may lack the Windows files and is not kept";
    size_t at = log.find(warning);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos);

    // The stamps taken are sent, and the service has nothing newer.
    EXPECT_TRUE(sendsAfter(60 * kSecond));
    EXPECT_EQ(finish() & SYNC_FILES_STORED, 0);
    // Game 2 is sent as 88 although no file is kept for it. Without that stamp the service would
    // send the same list again at each sync.
    EXPECT_NE(lastBody().find(R"("library":[[1,555],[2,88],[3,0]])"), std::string::npos) << lastBody();
    EXPECT_EQ(catalog->filesGeneration, 1u);

    // Hostile ids name no file.
    queue(200, R"({"success":true,"details":[{"data":{"id":1.5,"platforms_files":1}},)"
               R"({"data":{"id":-3,"platforms_files":1}},{"data":{"id":"4","platforms_files":1}},)"
               R"({"data":{"id":1e12,"platforms_files":1}},{"data":{"id":0,"platforms_files":1}},5,{"data":[]},)"
               R"({"data":{"id":"../../x","platforms_files":1}}]})");
    // The ids are a fraction, negative, text, far too large or zero, and two entries have no data
    // object. An id becomes part of a file name, so it must be a positive whole number in range
    // before any path is made from it.
    EXPECT_TRUE(sendsAfter(60 * kSecond));
    EXPECT_EQ(finish() & SYNC_FILES_STORED, 0);
    std::vector<std::string> names;
    dirWalk((cache + "/files").c_str(), [](const char* name, int, void* user) {
        ((std::vector<std::string>*)user)->push_back(name);
    }, &names);
    // A folder walk promises no order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({"1.json", "3.json"}));
}

TEST_F(SyncNet, LibraryListIsCappedByCountAndStampTable) {
    std::vector<int> ids;
    // More games than a request may name: the list ends at game 500 and the other hundred are left
    // out.
    for (int i = 1; i <= 600; i++) ids.push_back(i);
    setLibrary(ids);
    sync();
    std::string body = lastBody();
    EXPECT_NE(body.find("[500,0]]"), std::string::npos) << body.substr(body.size() - 40);
    EXPECT_EQ(body.find("[501,0]"), std::string::npos);
    EXPECT_EQ(g_sync.stampCount, SYNC_STAMPS_MAX);

    // The table is full: the list stops at the first game not in it.
    setLibrary({3, 601, 4});
    EXPECT_TRUE(sendsAfter(60 * kSecond));
    finish();
    EXPECT_NE(lastBody().find(R"("library":[[3,0]])"), std::string::npos) << lastBody();
    EXPECT_EQ(filesCacheRead(601), nullptr);
}

TEST_F(SyncNet, PartsAreHeldCachedAndNotSentAgain) {
    signIn();
    std::string online = "[";
    // Nearly all of the 600 users are a bare id. Entries 3, 4 and 6 are the signed-in user, a full
    // record with oversized parts, and a bad key, all placed below the cut at 512.
    for (int i = 0; i < 600; i++) {
        if (i) online += ",";
        if (i == 3) {
            // In a raw string the \n stays two characters, so it travels as a JSON escape and
            // becomes a line break when the reply is parsed.
            online += R"({"user_id":7,"name":"Maija","avatar_url":"https://kuvat.example/7.png\nrivi","status":"away"})";
        } else if (i == 4) {
            online += R"({"user_id":9,"name":")" + std::string(300, 'n') +
                      R"(","status":"busy","game_id":12,"game_title":"Peli","session":{"port":47800,)"
                      R"("players":2,"max_players":4,"address":"203.0.113.9:47800","public_key":")" +
                      std::string(64, 'c') + R"(","candidates":["203.0.113.9:47800",5,"10.0.0.9:47800"]},)"
                      R"("chat":{"port":47830,"public_key":")" + std::string(64, 'd') +
                      R"(","candidates":["10.0.0.9:47830"]}})";
        } else if (i == 6) {
            // A key one digit too long.
            online += R"({"user_id":11,"chat":{"port":47830,"public_key":")" + std::string(65, 'e') + R"("}})";
        } else {
            online += "{\"user_id\":" + std::to_string(1000 + i) + "}";
        }
    }
    online += "]";
    edit(R"({"boards":{"pelit":{"threads":[{"id":5,"title":"Hei","author":"a","messages":2}]},"ruvva":{"threads":[]}},)"
         R"("downloads":[{"url":"https://kuvat.example/1.png","show":"large"}],)"
         R"("profiles":{"7":{"level":3,"name":"Maija"}},"online":)" +
         online + "}");
    StderrCapture capture;
    EXPECT_EQ(sync(), SYNC_CATALOG_CHANGED | SYNC_PARTS_CHANGED);
    std::string log = capture.take();
    EXPECT_NE(log.find("account: the presence list of 600 users is cut at 512"), std::string::npos) << log;
    ASSERT_EQ(account.onlineCount, 512u);
    const OnlineUser& self = account.online[3];
    EXPECT_EQ(self.self, 1);
    EXPECT_EQ(self.presence, ACCOUNT_AWAY);
    // The avatar is cut at its line end before it reaches the saved login.
    EXPECT_STREQ(account.avatar, "https://kuvat.example/7.png");
    // The login file is one field per line, so a line break inside the avatar would push the last
    // field out of its place when it is read back.
    EXPECT_EQ(readFile(account.path), std::string(kToken) + "\n7\n0\nMaija\nhttps://kuvat.example/7.png\n0\n");
    const OnlineUser& other = account.online[4];
    // The name of 300 characters is cut to what its field holds, 95 and the closing zero.
    EXPECT_EQ(strlen(other.name), 95u);
    EXPECT_EQ(other.presence, ACCOUNT_BUSY);
    EXPECT_EQ(other.sessionOffered, 1);
    EXPECT_EQ(other.sessionPort, 47800);
    EXPECT_EQ(other.maxPlayers, 4);
    // The number 5 in the middle of the candidates is passed over and leaves no empty entry
    // behind.
    EXPECT_STREQ(other.sessionAddresses, "203.0.113.9:47800,10.0.0.9:47800");
    EXPECT_STREQ(other.chatAddresses, "10.0.0.9:47830");
    // A key one digit too long stays a published key that is not valid: never
    // cut into another key, never taken for no key.
    EXPECT_STREQ(account.online[6].chatKey, std::string(63, 'e').c_str());
    EXPECT_EQ(other.chatPort, 47830);
    EXPECT_EQ(account.online[5].userId, 1005);
    EXPECT_EQ(forum->boards[0].state, FORUM_LOADED);
    EXPECT_EQ(forum->boards[0].count, 1);
    EXPECT_EQ(forum->boards[0].revision, 1);
    EXPECT_EQ(forum->boards[1].state, FORUM_LOADED);
    EXPECT_EQ(forum->boards[1].count, 0);
    ASSERT_NE(g_sync.profileText, nullptr);
    // Only the signed-in user's profile is kept, as JSON text, so it can be written to the cache
    // again as it stands.
    EXPECT_STREQ(g_sync.profileText, R"({"level":3,"name":"Maija"})");
    std::string cached = readFile(cache + "/sync.json");
    // The cache begins with its user's id, so that a profile saved for one user is not taken up
    // for another.
    EXPECT_EQ(cached.rfind(std::string("{\"user\":7,\"boards_hash\":\"") + g_sync.boardsHash + "\",\"boards\":{", 0),
              0u)
        << cached;
    EXPECT_NE(cached.find(std::string("\"profile_hash\":\"") + g_sync.profileHash + "\",\"profile\":{\"level\":3"),
              std::string::npos);
    EXPECT_NE(cached.find("\"downloads\":[{\"url\":\"https://kuvat.example/1.png\""), std::string::npos);

    // The next sync names all four hashes, and nothing comes back.
    std::string hashes = std::string("\"online\":\"") + g_sync.onlineHash + "\",\"boards\":\"" + g_sync.boardsHash +
                         "\",\"profile\":\"" + g_sync.profileHash + "\",\"downloads\":\"" + g_sync.downloadsHash + "\"";
    EXPECT_TRUE(sendsAfter(60 * kSecond));
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(lastBody().find(hashes), std::string::npos) << lastBody();
    // A part missing from a reply means "as before", so the held list has to survive it and must
    // not be emptied.
    EXPECT_EQ(account.onlineCount, 512u);

    // After a restart the cached parts are held again; the players online are not.
    syncStateLoad(cache.c_str(), &account, &library, forum);
    // Loading the state again forgets the last send, so a sync leaves with the clock standing
    // still.
    EXPECT_TRUE(sendsAfter(0));
    finish();
    std::string body = lastBody();
    EXPECT_NE(body.find(std::string("\"online\":\"\",\"boards\":\"") + g_sync.boardsHash + "\",\"profile\":\"" +
                        g_sync.profileHash + "\""),
              std::string::npos)
        << body;
}

TEST_F(SyncNet, SigningInForcesASyncWithEmptyUserParts) {
    signIn("other-token-8", 8);
    edit(R"({"profiles":{"8":{"level":1},"7":{"level":2}},"downloads":[],"boards":{"pelit":{"threads":[]}}})");
    sync();
    ASSERT_NE(g_sync.profileText, nullptr);
    // Copied, because g_sync will be changed by the syncs below and this value is needed for the
    // comparison at the end.
    std::string boardsHash = g_sync.boardsHash;

    accountSignOut(&account, nullptr);
    LoginForm form = {};
    strcpy(form.username, "maija");
    strcpy(form.password, "oikea-sana");
    // Signs in through the service with a password, unlike signIn, so the new user comes from a
    // real login reply.
    ASSERT_EQ(accountLoginSubmit(&account, &form), 1);
    waitFor(30000, [&] { return accountPoll(&account, arena) != 0; }, 10);
    ASSERT_EQ(account.loggedIn, 1);

    // One nanosecond after the last send. The new user is noticed and the old profile dropped at
    // once, but the 2 s gap still holds the request back.
    g_clock += 1;
    tick();  // the new user is noticed
    EXPECT_EQ(g_sync.profileText, nullptr);
    EXPECT_EQ(g_sync.request, nullptr);
    EXPECT_TRUE(sendsAfter(2 * kSecond));
    finish();
    std::string body = lastBody();
    // The boards are the same for everyone and keep their hash. The other three are sent empty, so
    // the new user gets each of them in full.
    EXPECT_NE(body.find("\"online\":\"\",\"boards\":\"" + boardsHash + "\",\"profile\":\"\",\"downloads\":\"\""),
              std::string::npos)
        << body;
    ASSERT_NE(g_sync.profileText, nullptr);
    // Level 2 belongs to user 7, the id of the account that logged in. Level 1 here would be the
    // profile of user 8.
    EXPECT_STREQ(g_sync.profileText, R"({"level":2})");
}

TEST_F(SyncNet, ByeIsSentOnlyWhenSignedIn) {
    // Signed out, this must send nothing, which the count of one body below proves.
    syncBye(&account);
    signIn();
    syncBye(&account);
    // Read with no wait in between, so syncBye must not return before the service has had the
    // request.
    std::vector<std::string> bodies = syncBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], "{\"bye\":true}");
    EXPECT_NE(httpFetch(service.origin + "/test/sync").body.find("\"byes\": 1"), std::string::npos);
}

// Hostile "online" values read straight into the account's table.
TEST(SyncUsers, HostileOnlineListsStayInBounds) {
    Account account = {};
    TempDir dir;
    strcpy(account.path, dir.file("account").c_str());
    Arena* arena = arenaCreate(0);
    struct Case {
        const char* json;
        uint32_t count;
    } cases[] = {
        {"null", 0},
        {"\"kaikki\"", 0},
        {"{\"user_id\":1}", 0},
        {"[]", 0},
        {"[1,\"x\",null,[]]", 4},
        {R"([{"user_id":"7","self":1,"status":5,"name":7,"session":[],"chat":"x"}])", 1},
        {R"([{"user_id":1e30,"game_id":-1e30,"session":{"candidates":"1.2.3.4:5","public_key":"k"}}])", 1},
    };
    // Anything but an array gives no users. In an array each entry takes a place even if it is no
    // object, so [1,"x",null,[]] gives four blank users.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        char error[JSON_ERROR_MAX];
        JsonValue* value = jsonParse(arena, c.json, strlen(c.json), error);
        ASSERT_NE(value, nullptr) << error;
        // A leftover count, so the rows that expect 0 pass only if the reader sets it even when it
        // reads nothing.
        account.onlineCount = 99;
        accountReadUsers(&account, value);
        EXPECT_EQ(account.onlineCount, c.count);
        for (uint32_t i = 0; i < account.onlineCount; i++) {
            // One row sends "self" as 1 and still reads as 0: the mark comes from comparing ids
            // with the signed-in user, not from the reply.
            EXPECT_EQ(account.online[i].self, 0);
            EXPECT_EQ(account.online[i].presence, 0u);
            EXPECT_STREQ(account.online[i].sessionAddresses, "");
        }
        // The parsed value lives in the arena, so the reset waits until the row has been checked.
        arenaReset(arena);
    }
    // Candidate lists stop before 254 bytes; other texts are cut to their fields.
    std::string item(40, '1');
    std::string list = "[";
    // Ten items of 40 digits make 409 bytes with their commas, more than a candidate field takes.
    for (int i = 0; i < 10; i++) list += std::string(i ? "," : "") + "\"" + item + "\"";
    list += "]";
    std::string json = R"([{"user_id":3,"avatar_url":")" + std::string(900, 'a') + R"(","session":{"address":")" +
                       std::string(100, 'b') + R"(","public_key":")" + std::string(100, 'c') +
                       R"(","candidates":)" + list + R"(},"chat":{"candidates":)" + list + "}}]";
    char error[JSON_ERROR_MAX];
    JsonValue* value = jsonParse(arena, json.data(), json.size(), error);
    ASSERT_NE(value, nullptr) << error;
    accountReadUsers(&account, value);
    ASSERT_EQ(account.onlineCount, 1u);
    const OnlineUser& user = account.online[0];
    EXPECT_EQ(strlen(user.avatar), 511u);
    EXPECT_EQ(strlen(user.sessionAddress), 63u);
    EXPECT_EQ(strlen(user.sessionKey), 63u) << "an over-long key is kept short of a key, not cut into another";
    // Six items and five commas are 245 bytes, and a seventh would make 286. Items are dropped
    // whole, since a cut one would read as a different address.
    EXPECT_EQ(strlen(user.sessionAddresses), 6 * 40 + 5u);
    EXPECT_STREQ(user.sessionAddresses, user.chatAddresses);
    // Not the signed-in user's entry: the saved login is left alone.
    EXPECT_FALSE(pathExists(account.path));
    accountFree(&account);
    arenaFree(arena);
}

}  // namespace
