// Catalogue cache and merge: "games.json" at start-up (missing, good,
// damaged), earlier versions' files, the sync delta merge with its four
// outcomes, the save -> load round trip and failures of memory and disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/catalog.h"
#include "core/arena.h"
#include "base/folders.h"
#include "base/json.h"
#include "test_util.h"

namespace {

// Builds service replies as JSON text, feeds them to a catalogue record and checks both the record
// and the files in a temporary cache folder. This origin goes into the download links made by
// record() and, through SetUp, into RUVVA_FILES_ORIGIN, so that the links fall under the base the
// catalogue compares them with. Most tests run in the same order: catalogCacheLoad names the
// folder, sent() notes the since value of the request, and applyText() merges the reply. A delta
// is merged with the records in "games.json", so a test that changes that file between two replies
// changes the outcome of the second.
const char* const kHost = "https://tiedostot.example";

// Owns one catalogue record for the length of a test. The parentheses in new GameCatalog() zero
// it, which ARecordWithoutCacheFolderTouchesNoFiles relies on. The destructor body runs before the
// members go, so catalogFree still sees a live record, and unique_ptr deletes it afterwards. The
// order of the members matters too, because c is initialised from record.
struct Catalog {
    std::unique_ptr<GameCatalog> record{new GameCatalog()};
    GameCatalog* c = record.get();
    ~Catalog() { catalogFree(c); }
    // Scans the live half by id, not by position. The pointer leads into the live array, so the
    // tests look the game up again after a merge rather than keep it.
    const CatalogGame* game(int id) const {
        for (uint32_t i = 0; i < c->live.gameCount; i++) {
            if (c->live.games[i].id == id) return &c->live.games[i];
        }
        // Null is an expected answer here: the delta test uses it to prove that game 3 has left
        // the list.
        return nullptr;
    }
};

// Gives each test its own folder and the origin of the files. The cache path is only named here,
// not created: a test that plants files before the load must call dirMakeAll first, and the others
// leave it to catalogCacheLoad.
class CatalogCacheTest : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir.path, so it has to be declared after dir: members are initialised in the
    // order of their declaration.
    std::string cache = dir.path + "/data/vnt-ruvva/cache";
    void SetUp() override { setenv("RUVVA_FILES_ORIGIN", kHost, 1); }
    // The environment belongs to the whole process, so the variable is taken away again before
    // another test can inherit it.
    void TearDown() override { unsetenv("RUVVA_FILES_ORIGIN"); }
    std::string cacheFile(const char* name) const { return cache + "/" + name; }
};

// Makes one element of "data". The title goes in unescaped, so it must hold no quote or backslash,
// and extra is raw JSON members without a leading comma. The base picks the platform: record(4,
// "Neljäs", "Windows") links to the path /VNT/Windows/4/ and is read as a Windows game.
std::string record(int id, const char* title, const char* base = "DOS", const std::string& extra = "") {
    return "{\"id\":" + std::to_string(id) + ",\"title\":\"" + title + "\",\"download_links\":[{\"url\":\"" + kHost +
           "/VNT/" + base + "/" + std::to_string(id) + "/\"}]" + (extra.empty() ? "" : "," + extra) + "}";
}

// Wraps records in a successful reply. The parts are raw members such as "ids" or "terms". When
// they are empty nothing stands in for them, and that is how a test says that a block has not
// changed. With both texts empty the result is a reply with an empty "data" array, the empty
// delta.
std::string delta(const std::string& data, const std::string& parts, int listVersion = 5, long long now = 1766318400) {
    return "{\"success\":true,\"now\":" + std::to_string(now) + ",\"list_version\":" + std::to_string(listVersion) +
           (parts.empty() ? "" : "," + parts) + ",\"data\":[" + data + "]}";
}

// The whole list, as the service answers a request with since 0.
std::string wholeList(int listVersion = 5) {
    return delta(record(1, "Ensimmäinen", "DOS", "\"genres\":[\"Seikkailu\"]") + "," +
                     record(2, "Toinen", "DOS", "\"genres\":[\"seikkailu\",\"Pulma\"]") + "," +
                     record(3, "Kolmas", "Windows", "\"description\":\"<p>Ikkunoissa.</p>\""),
                 "\"ids_hash\":\"aa11\",\"ids\":{\"dos\":[1,2],\"windows\":[3]},"
                 "\"terms_hash\":\"bb22\",\"terms\":[{\"type\":\"genres\",\"id\":9,\"name\":\"Pulma\",\"image\":\"p.svg\"}],"
                 "\"front_hash\":\"cc33\",\"front\":{\"switch_at\":1766361600,\"today\":{\"id\":1,\"shots\":[\"s1.png\"]},"
                 "\"slides\":[{\"id\":2,\"shots\":[\"s2.png\"],\"thumbs\":[\"t2.png\"]}]}",
                 listVersion);
}

// Parses a reply's "catalog" text and hands it to catalogApply.
CatalogOutcome applyText(GameCatalog* c, const std::string& text) {
    // The reply lives in this arena, which is freed as soon as catalogApply returns. The tests
    // read titles and hashes afterwards, so the catalogue must not keep pointers into the reply.
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    JsonValue* value = jsonParse(arena, text.data(), text.size(), error);
    EXPECT_NE(value, nullptr) << error;
    // A text that does not parse counts as a failed outcome without reaching catalogApply. The
    // expectation above has already reported it with the reader's message.
    CatalogOutcome outcome = value ? catalogApply(c, value) : CATALOG_FAILED;
    arenaFree(arena);
    return outcome;
}

// What a sync request does with the record before it goes out.
void sent(GameCatalog* c) { catalogRequestSent(c, catalogSince(c)); }

// Counts the elements of "data" in a saved file, to check what was written apart from what is
// live.
int dataCount(const std::string& text) {
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    JsonValue* root = jsonParse(arena, text.data(), text.size(), error);
    JsonValue* data = jsonMember(root, "data");
    // -1 tells a missing or wrong "data" from an empty array, which gives 0.
    int n = data && data->type == JSON_ARRAY ? (int)data->count : -1;
    arenaFree(arena);
    return n;
}

// With nothing on disk the load makes the folder itself and leaves the record waiting for the
// service. The generation stays 0 because no half has been swapped in.
TEST_F(CatalogCacheTest, FirstStartWithoutCache) {
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    // The folder is for its owner alone.
    EXPECT_EQ(fileMode(cache), 0700);
    EXPECT_STREQ(cat.c->cacheDir, cache.c_str());
    EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_WAITING);
    EXPECT_EQ(cat.c->checkWanted, 1u);
    // 0 asks the service for the whole list, the one request that can be answered without a cache.
    EXPECT_EQ(catalogSince(cat.c), 0);
    EXPECT_EQ(cat.c->live.gameCount, 0u);
    EXPECT_EQ(cat.c->generation, 0u);
}

// The load clears out the numbered page files and "meta.json". "games-windows.json" stays at this
// point: it goes once a new list has been saved, as FirstSyncSavesAndTheSaveLoadsBack shows.
TEST_F(CatalogCacheTest, EarlierVersionsFilesAreRemoved) {
    dirMakeAll(cache.c_str());
    // Pages 1 and 20 are the two ends of the range that is removed, and 7 lies inside it.
    const char* gone[] = {"dos-1.json", "dos-7.json", "dos-20.json", "meta.json"};
    // Pages 0 and 21 lie just outside the range, so an off-by-one in either direction shows up
    // here.
    const char* kept[] = {"dos-0.json", "dos-21.json", "games-windows.json", "files"};
    for (const char* name : gone) ASSERT_TRUE(writeFile(cacheFile(name), "{}"));
    for (const char* name : kept) ASSERT_TRUE(writeFile(cacheFile(name), "{}"));
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    for (const char* name : gone) EXPECT_FALSE(pathExists(cacheFile(name))) << name;
    for (const char* name : kept) EXPECT_TRUE(pathExists(cacheFile(name))) << name;
}

// A usable file makes the catalogue live before any reply has come, and its own "now" becomes the
// next since value. The service then has to send no more than what changed after that moment.
TEST_F(CatalogCacheTest, CachedListLoadsAtStart) {
    dirMakeAll(cache.c_str());
    ASSERT_TRUE(writeFile(cacheFile("games.json"), readFile(std::string(RUVVA_FIXTURE_DIR) + "/catalog/full.json")));
    Catalog cat;
    // Constructed before the load, so that the line logged during it is caught.
    StderrCapture log;
    catalogCacheLoad(cat.c, cache.c_str());
    std::string text = log.take();
    EXPECT_NE(text.find("[INFO] src/catalog/catalog.cpp"), std::string::npos) << text;
    EXPECT_NE(text.find("catalog: 3 games from the cache"), std::string::npos) << text;
    EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_LIVE);
    EXPECT_EQ(cat.c->generation, 1u);
    EXPECT_EQ(cat.c->checkWanted, 1u);  // the service is still asked for changes
    // This is the "now" of the fixture, not the time of the load.
    EXPECT_EQ(catalogSince(cat.c), 1766318400);
    EXPECT_EQ(cat.c->live.gameCount, 3u);

    // Loading again in the same process starts from a clean record.
    catalogCacheLoad(cat.c, cache.c_str());
    // The count is 1 again, not 2: the second load does not go on from the first one's generation.
    EXPECT_EQ(cat.c->generation, 1u);
    EXPECT_EQ(cat.c->live.gameCount, 3u);
}

// Each text fails at a different depth: the reader, the service's own refusal, the header values,
// and last the download links. The result is the same as with no file at all, apart from the log
// line that gives the reason.
TEST_F(CatalogCacheTest, DamagedCacheFileIsOnlyLogged) {
    dirMakeAll(cache.c_str());
    struct Case {
        std::string text;
        const char* reason;
    };
    // The zero bytes need their explicit length, since a string built from the bare literal would
    // end at the first of them and be empty. The last two cases parse well and have good headers,
    // but leave no game to show, and that too makes the file unusable.
    const Case cases[] = {
        {readFile(std::string(RUVVA_FIXTURE_DIR) + "/catalog/damaged.json"), "(JSON: "},
        {"{\"success\":false,\"error\":\"vanha\"}", "(vanha)"},
        {"{\"success\":true,\"now\":0,\"list_version\":1,\"data\":[]}", "(unexpected answer)"},
        {std::string("\0\0\0\0", 4), "(JSON: unexpected character at byte 0)"},
        // Written while the files came from another host (a service that
        // moved to another port): nothing of it can be installed from here.
        {delta("{\"id\":4,\"title\":\"Muualla\",\"download_links\":[{\"url\":"
               "\"https://127.0.0.1:1/files/VNT/DOS/4/\"}]}",
               "\"ids\":{\"dos\":[4],\"windows\":[]}"),
         "(no game on the download host)"},
        {delta("", "\"ids\":{\"dos\":[],\"windows\":[]}"), "(no game on the download host)"},
    };
    for (const Case& c : cases) {
        // Stops the test if a case has lost its text, because an empty file would fail for another
        // reason than the one listed.
        ASSERT_FALSE(c.text.empty());
        ASSERT_TRUE(writeFile(cacheFile("games.json"), c.text));
        // A new record for each case, so that no state of the case before can make this one pass.
        Catalog cat;
        StderrCapture log;
        catalogCacheLoad(cat.c, cache.c_str());
        std::string text = log.take();
        EXPECT_NE(text.find(std::string("catalog: the cached list cannot be used ") + c.reason), std::string::npos)
            << text;
        EXPECT_NE(text.find(", the whole list is fetched"), std::string::npos) << text;
        EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_WAITING);
        EXPECT_EQ(cat.c->checkWanted, 1u);
        EXPECT_EQ(catalogSince(cat.c), 0);
        EXPECT_EQ(cat.c->live.gameCount, 0u);
        // The half that was being filled has been let go, not left half built for the next parse.
        EXPECT_EQ(cat.c->next.arena, nullptr);
    }
}

// Follows one list all the way: reply, live half, file, and a second record loaded from that file.
// Whatever the save leaves out shows up as a difference between the two records.
TEST_F(CatalogCacheTest, FirstSyncSavesAndTheSaveLoadsBack) {
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    // Written after the load, so that its removal below can be put down to the save.
    ASSERT_TRUE(writeFile(cacheFile("games-windows.json"), "[]"));
    sent(cat.c);
    EXPECT_EQ(cat.c->sinceSent, 0);
    // The merge reads the clock somewhere between these two readings. The offset is therefore at
    // most 1766318400 less before and at least 1766318400 less after, and a second that ticks over
    // during the merge does no harm.
    long long before = (long long)time(nullptr);
    ASSERT_EQ(applyText(cat.c, wholeList()), CATALOG_MERGED) << cat.c->error;
    long long after = (long long)time(nullptr);
    EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_LIVE);
    EXPECT_EQ(cat.c->generation, 1u);
    ASSERT_EQ(cat.c->live.gameCount, 3u);
    // The third game is id 3, as the ids of "dos" come before those of "windows".
    EXPECT_EQ(cat.c->live.games[2].platform, CATALOG_PLATFORM_WINDOWS);
    EXPECT_STREQ(cat.c->header.idsHash, "aa11");
    EXPECT_STREQ(cat.c->header.termsHash, "bb22");
    EXPECT_STREQ(cat.c->header.frontHash, "cc33");
    EXPECT_EQ(cat.c->header.listVersion, 5);
    // The offset is the service's clock less ours.
    EXPECT_LE(cat.c->header.clockOffset, 1766318400 - before);
    EXPECT_GE(cat.c->header.clockOffset, 1766318400 - after);
    std::string saved = readFile(cacheFile("games.json"));
    ASSERT_FALSE(saved.empty());
    // A match at position 0 is a test of the beginning. Here "list_version" stands before "now"
    // and is followed by "clock_offset", so the file is written anew and is not a copy of the
    // reply.
    EXPECT_EQ(saved.rfind("{\"success\":true,\"list_version\":5,\"now\":1766318400,\"clock_offset\":", 0), 0u) << saved;
    EXPECT_FALSE(pathExists(cacheFile("games-windows.json")));
    // The list is first written under this name, so its absence shows that the write was carried
    // to its end.
    EXPECT_FALSE(pathExists(cacheFile("games.json.tmp")));

    Catalog again;
    catalogCacheLoad(again.c, cache.c_str());
    ASSERT_EQ(again.c->state, (uint32_t)CATALOG_STATE_LIVE);
    ASSERT_EQ(again.c->live.gameCount, cat.c->live.gameCount);
    for (uint32_t i = 0; i < cat.c->live.gameCount; i++) {
        const CatalogGame& a = cat.c->live.games[i];
        const CatalogGame& b = again.c->live.games[i];
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.platform, b.platform);
        EXPECT_STREQ(a.title, b.title);
        EXPECT_STREQ(a.description, b.description);
        EXPECT_STREQ(a.downloadAddress, b.downloadAddress);
        EXPECT_STREQ(a.genres, b.genres);
    }
    // The tags of "<p>Ikkunoissa.</p>" are gone after the round trip as well.
    EXPECT_STREQ(again.c->live.games[2].description, "Ikkunoissa.");
    // Compares every byte, including those behind the end of each hash text and any padding, so
    // both headers must have been filled from zeroed memory.
    EXPECT_EQ(memcmp(&again.c->header, &cat.c->header, sizeof(CatalogHeader)), 0);
    EXPECT_EQ(again.c->front.today.id, 1);
    EXPECT_EQ(again.c->front.slideCount, 1u);
    EXPECT_STREQ(again.c->front.slides[0].thumbs[0], "t2.png");
    // The search ignores case: "pulma" finds the facet "Pulma". A negative index means not found,
    // so it is checked before it is used below.
    int32_t puzzle = catalogFacetFind(&again.c->live.facets[CATALOG_FACET_GENRES], "pulma");
    ASSERT_GE(puzzle, 0);
    // Id 9 comes from the saved terms, while the count of 1 comes from the games: game 2 alone
    // names this genre.
    EXPECT_EQ(again.c->live.facets[CATALOG_FACET_GENRES].items[puzzle].termId, 9);
    EXPECT_EQ(again.c->live.facets[CATALOG_FACET_GENRES].items[puzzle].gameCount, 1u);
}

// Starts from games 1, 2 and 3 and applies a reply that carries just 2 and 4. The ids decide what
// is in the result and in which order; a record is taken from the reply if it is there and
// otherwise from the cached file.
TEST_F(CatalogCacheTest, DeltaMergesWithTheCachedList) {
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    sent(cat.c);
    ASSERT_EQ(applyText(cat.c, wholeList()), CATALOG_MERGED);
    uint32_t generation = cat.c->generation;

    // Game 2 changed, game 4 is new, game 3 left the list; terms and front
    // are not in the delta and come from the cache with their hashes.
    sent(cat.c);
    EXPECT_EQ(cat.c->sinceSent, 1766318400);
    std::string change = delta(record(2, "Toinen, korjattu") + "," + record(4, "Neljäs", "Windows"),
                               "\"ids_hash\":\"dd44\",\"ids\":{\"dos\":[2,1],\"windows\":[4]}", 5, 1766318500);
    ASSERT_EQ(applyText(cat.c, change), CATALOG_MERGED) << cat.c->error;
    EXPECT_EQ(cat.c->generation, generation + 1);
    ASSERT_EQ(cat.c->live.gameCount, 3u);
    EXPECT_EQ(cat.c->live.games[0].id, 2);  // the order of the id lists
    EXPECT_EQ(cat.c->live.games[1].id, 1);
    EXPECT_STREQ(cat.game(2)->title, "Toinen, korjattu");
    EXPECT_STREQ(cat.game(1)->title, "Ensimmäinen");
    EXPECT_EQ(cat.game(3), nullptr);
    EXPECT_EQ(cat.game(4)->platform, CATALOG_PLATFORM_WINDOWS);
    // The reply's own time replaces the old one, so the next request starts 100 seconds later than
    // the last.
    EXPECT_EQ(cat.c->header.now, 1766318500);
    EXPECT_STREQ(cat.c->header.idsHash, "dd44");
    EXPECT_STREQ(cat.c->header.termsHash, "bb22");
    EXPECT_STREQ(cat.c->header.frontHash, "cc33");
    EXPECT_EQ(cat.c->live.termCount, 1u);
    EXPECT_EQ(cat.c->front.today.id, 1);
    // The file now holds 2, 1 and 4, the merged list and not merely the two records of the reply.
    EXPECT_EQ(dataCount(readFile(cacheFile("games.json"))), 3);
}

// Id 1 is listed three times and id 2 turns up in both lists, once more as 2.0. The entries 0, -4,
// 2147483647 and "3" add nothing, since the reply carries records for 1 and 2 alone. As the
// request went out with since 0, a listed id without a record does not call for another fetch.
TEST_F(CatalogCacheTest, AnIdListedTwiceIsWrittenOnce) {
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    sent(cat.c);
    std::string text = delta(record(1, "Yksi") + "," + record(2, "Kaksi", "Windows", "\"platforms\":[\"Windows\"]"),
                             "\"ids\":{\"dos\":[1,2,1],\"windows\":[2,1,0,-4,2147483647,\"3\",2.0]}");
    ASSERT_EQ(applyText(cat.c, text), CATALOG_MERGED) << cat.c->error;
    EXPECT_EQ(dataCount(readFile(cacheFile("games.json"))), 2);
    ASSERT_EQ(cat.c->live.gameCount, 2u);
    // Listed under "dos" first but found only under the Windows base.
    EXPECT_EQ(cat.game(2)->platform, CATALOG_PLATFORM_WINDOWS);
}

TEST_F(CatalogCacheTest, HigherListVersionWantsTheWholeList) {
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    sent(cat.c);
    ASSERT_EQ(applyText(cat.c, wholeList(5)), CATALOG_MERGED);
    std::string saved = readFile(cacheFile("games.json"));
    sent(cat.c);
    StderrCapture log;
    // The delta is empty, yet the outcome is not "unchanged": a new list version outweighs the
    // lack of changes.
    EXPECT_EQ(applyText(cat.c, delta("", "", 6)), CATALOG_WHOLE_WANTED);
    EXPECT_NE(log.take().find("catalog: the whole list is fetched, list version 6"), std::string::npos);
    EXPECT_EQ(cat.c->header.now, 0);
    EXPECT_EQ(cat.c->checkWanted, 1u);
    EXPECT_EQ(catalogSince(cat.c), 0);  // the next sync asks with since 0
    EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_LIVE);
    EXPECT_EQ(cat.c->live.gameCount, 3u);
    // The old file stays as it was until a whole list replaces it.
    EXPECT_EQ(readFile(cacheFile("games.json")), saved);

    // The next reply, the whole list of version 6, needs no cache.
    sent(cat.c);
    EXPECT_EQ(cat.c->sinceSent, 0);
    EXPECT_EQ(applyText(cat.c, wholeList(6)), CATALOG_MERGED);
    EXPECT_EQ(cat.c->header.listVersion, 6);
}

// The live half holds three games throughout, but a merge takes its records from the file. Without
// a readable one the delta cannot be completed, and the since value falls to 0.
TEST_F(CatalogCacheTest, MissingOrUnreadableCacheWantsTheWholeList) {
    // The empty text stands for a deleted file. The others are cut short, not an object, and an
    // object without "data".
    const std::string damaged[] = {"", "{\"success\":tr", "[1,2]", "{\"list_version\":4}"};
    for (const std::string& text : damaged) {
        Catalog cat;
        // From the third round on, this load meets the damaged file of the round before. It is
        // then rejected, and the whole list below writes a good one.
        catalogCacheLoad(cat.c, cache.c_str());
        sent(cat.c);
        ASSERT_EQ(applyText(cat.c, wholeList()), CATALOG_MERGED);
        if (text.empty()) {
            unlink(cacheFile("games.json").c_str());
        } else {
            ASSERT_TRUE(writeFile(cacheFile("games.json"), text));
        }
        sent(cat.c);
        EXPECT_EQ(applyText(cat.c, delta(record(2, "Toinen"), "")), CATALOG_WHOLE_WANTED) << text;
        EXPECT_EQ(cat.c->live.gameCount, 3u);
        EXPECT_EQ(catalogSince(cat.c), 0);
    }
}

// Ids 77 and 78 are neither in the reply nor in the file. A merge would silently lose them, so
// nothing is swapped or saved, and the time is cleared to bring on a full fetch.
TEST_F(CatalogCacheTest, ListedGameMissingEverywhereWantsTheWholeList) {
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    sent(cat.c);
    ASSERT_EQ(applyText(cat.c, wholeList()), CATALOG_MERGED);
    std::string saved = readFile(cacheFile("games.json"));
    uint32_t generation = cat.c->generation;
    sent(cat.c);
    StderrCapture log;
    EXPECT_EQ(applyText(cat.c, delta("", "\"ids\":{\"dos\":[1,2,77,78],\"windows\":[3]}")), CATALOG_WHOLE_WANTED);
    std::string text = log.take();
    EXPECT_NE(text.find("[WARN]"), std::string::npos);
    EXPECT_NE(text.find("catalog: 2 listed games are not in the cache, the whole list is fetched"), std::string::npos)
        << text;
    EXPECT_EQ(cat.c->generation, generation);
    EXPECT_EQ(cat.c->live.gameCount, 3u);
    EXPECT_EQ(cat.c->header.now, 0);
    EXPECT_EQ(readFile(cacheFile("games.json")), saved);

    // With since 0 a missing record is only left out.
    Catalog fresh;
    // Another folder, so that this record does not find the list saved above and really starts
    // with since 0.
    catalogCacheLoad(fresh.c, (cache + "2").c_str());
    sent(fresh.c);
    EXPECT_EQ(applyText(fresh.c, delta(record(1, "Yksi"), "\"ids\":{\"dos\":[1,77]}")), CATALOG_MERGED);
    EXPECT_EQ(fresh.c->live.gameCount, 1u);
}

// Even the newer "now" of the reply is not taken over. The next request repeats the old since
// value, which is harmless because nothing has changed in between.
TEST_F(CatalogCacheTest, EmptyDeltaChangesNothing) {
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    sent(cat.c);
    ASSERT_EQ(applyText(cat.c, wholeList()), CATALOG_MERGED);
    struct stat before;
    ASSERT_EQ(stat(cacheFile("games.json").c_str(), &before), 0);
    std::string saved = readFile(cacheFile("games.json"));
    ASSERT_EQ(chmod(cacheFile("games.json").c_str(), 0400), 0);  // a write would replace the mode
    uint32_t generation = cat.c->generation;
    sent(cat.c);
    EXPECT_EQ(applyText(cat.c, delta("", "", 5, 1766318999)), CATALOG_UNCHANGED);
    EXPECT_EQ(cat.c->generation, generation);
    EXPECT_EQ(cat.c->header.now, 1766318400);
    EXPECT_EQ(readFile(cacheFile("games.json")), saved);
    // A file written anew would have come with its own mode, so 0400 shows that not even the same
    // content was written again.
    EXPECT_EQ(fileMode(cacheFile("games.json")), 0400);
}

// Runs the same bad replies twice, first with nothing live and then over a good catalogue. The
// reason is recorded both times, but the state turns to failed only when there is nothing to show.
TEST_F(CatalogCacheTest, FailuresKeepTheLiveCatalogue) {
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    sent(cat.c);
    struct Case {
        std::string text;
        const char* reason;
    };
    // The last two carry a usable record but ids that name no game. The ids decide what is listed,
    // so the record alone does not save the reply.
    const Case cases[] = {
        {"{\"success\":false,\"error\":\"Palvelin on kiireinen\"}", "Palvelin on kiireinen"},
        {"{\"success\":true,\"now\":1,\"list_version\":1}", "unexpected answer"},
        {"[]", "unexpected answer"},
        {delta(record(1, "Yksi"), "\"ids\":{\"dos\":[],\"windows\":[0]}"), "the reply lists no games"},
        {delta(record(1, "Yksi"), "\"ids\":[1]"), "the reply lists no games"},
    };
    // No catalogue yet: each failure is state 3.
    for (const Case& c : cases) {
        StderrCapture log;
        EXPECT_EQ(applyText(cat.c, c.text), CATALOG_FAILED) << c.text;
        EXPECT_NE(log.take().find(std::string("[ERROR]") ), std::string::npos);
        EXPECT_STREQ(cat.c->error, c.reason) << c.text;
        EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_FAILED);
    }
    EXPECT_FALSE(pathExists(cacheFile("games.json")));

    // The request noted at the top still counts with since 0, so a good reply recovers from the
    // failed state and clears the error.
    ASSERT_EQ(applyText(cat.c, wholeList()), CATALOG_MERGED);
    EXPECT_STREQ(cat.c->error, "");
    std::string saved = readFile(cacheFile("games.json"));
    for (const Case& c : cases) {
        sent(cat.c);
        StderrCapture log;
        EXPECT_EQ(applyText(cat.c, c.text), CATALOG_FAILED) << c.text;
        EXPECT_NE(log.take().find(std::string("catalog: the check failed: ") + c.reason), std::string::npos);
        EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_LIVE);
        EXPECT_EQ(cat.c->live.gameCount, 3u);
        EXPECT_EQ(readFile(cacheFile("games.json")), saved);
    }
    // No reply at all is handled as a failure too.
    EXPECT_EQ(catalogApply(cat.c, nullptr), CATALOG_FAILED);
    EXPECT_EQ(cat.c->live.gameCount, 3u);
}

// The disk copy is a convenience: when it cannot be written, the merged list still goes live.
TEST_F(CatalogCacheTest, FailedCacheWriteStillMerges) {
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    ASSERT_TRUE(writeFile(cacheFile("games-windows.json"), "[]"));
    // A folder where the temporary file goes makes the write fail.
    ASSERT_EQ(mkdir(cacheFile("games.json.tmp").c_str(), 0700), 0);
    sent(cat.c);
    StderrCapture log;
    EXPECT_EQ(applyText(cat.c, wholeList()), CATALOG_MERGED);
    log.take();
    EXPECT_EQ(cat.c->live.gameCount, 3u);
    EXPECT_FALSE(pathExists(cacheFile("games.json")));
    // The earlier file is removed after a successful save. Here there was none, so it stays.
    EXPECT_TRUE(pathExists(cacheFile("games-windows.json")));
}

TEST_F(CatalogCacheTest, ARecordWithoutCacheFolderTouchesNoFiles) {
    Catalog cat;  // zeroed, never loaded: no cache folder
    sent(cat.c);
    ASSERT_EQ(applyText(cat.c, wholeList()), CATALOG_MERGED);
    EXPECT_EQ(cat.c->live.gameCount, 3u);
    // With an empty folder name the joined path would be this one, in the root of the file system.
    EXPECT_FALSE(pathExists("/games.json"));
    sent(cat.c);
    // A delta needs the cached list, which this record cannot have, so it asks for the whole list.
    EXPECT_EQ(applyText(cat.c, delta(record(2, "Toinen"), "")), CATALOG_WHOLE_WANTED);
}

// The hook takes no arguments, so its counters have to be globals. With g_failAt at 3, calls 1 and
// 2 go through, the third fails and the fourth goes through again; 0 matches no call, as counting
// starts at 1.
int g_failAt = 0;
int g_calls = 0;
bool failNth() { return ++g_calls == g_failAt; }

// Repeats one merge and fails its first allocation, then its second, and so on, until a round ends
// with none left to fail. After every failed round the record must still be live with a reason
// that speaks of memory.
TEST_F(CatalogCacheTest, EachAllocationFailureOfAMergeIsHandled) {
    Catalog cat;
    catalogCacheLoad(cat.c, cache.c_str());
    sent(cat.c);
    ASSERT_EQ(applyText(cat.c, wholeList()), CATALOG_MERGED);
    std::string change = delta(record(2, "Toinen, korjattu") + "," + record(4, "Neljäs", "Windows"),
                               "\"ids\":{\"dos\":[2,1],\"windows\":[4,3]}");
    // Parsed once, before the hooks are set, so that only the allocations of the merge are
    // counted. The arena has to outlive the loop, as every round applies the same value.
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    JsonValue* value = jsonParse(arena, change.data(), change.size(), error);
    ASSERT_NE(value, nullptr);
    std::string whole = readFile(cacheFile("games.json"));
    int failures = 0;
    for (g_failAt = 1; g_failAt < 3000; g_failAt++) {
        // A merged round leaves four games and a round that wanted the whole list leaves since at
        // 0. Either would make the next round take another path, so the starting point of three
        // games is built again.
        if (catalogSince(cat.c) == 0 || cat.c->live.gameCount != 3) {  // the last round wanted the whole list or merged
            ASSERT_TRUE(writeFile(cacheFile("games.json"), whole));
            sent(cat.c);
            ASSERT_EQ(applyText(cat.c, wholeList()), CATALOG_MERGED);
        }
        // Every round starts from the same cached text, whatever the round before saved.
        ASSERT_TRUE(writeFile(cacheFile("games.json"), whole));
        sent(cat.c);
        // Set to zero directly before the merge, so that call 1 is the first allocation of
        // catalogApply.
        g_calls = 0;
        catalogSetAllocHook(failNth);
        jsonSetAllocHook(failNth);
        StderrCapture log;
        CatalogOutcome outcome = catalogApply(cat.c, value);
        // Both hooks are taken off before anything else runs, or the repair at the start of the
        // next round would fail as well.
        catalogSetAllocHook(nullptr);
        jsonSetAllocHook(nullptr);
        log.take();
        // Fewer calls than the chosen number means that no allocation failed in this round, so it
        // has to be a plain success and the search is complete.
        if (g_calls < g_failAt) {
            EXPECT_EQ(outcome, CATALOG_MERGED);
            break;
        }
        ASSERT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_LIVE);
        if (outcome == CATALOG_FAILED) {
            failures++;
            std::string reason = cat.c->error;
            EXPECT_TRUE(reason == "out of memory" || reason.rfind("JSON: out of memory at byte ", 0) == 0) << reason;
            EXPECT_EQ(cat.c->live.gameCount, 3u);
        } else {
            // A cached list unreadable for want of memory wants the whole list.
            EXPECT_TRUE(outcome == CATALOG_MERGED || outcome == CATALOG_WHOLE_WANTED) << outcome;
        }
    }
    arenaFree(arena);
    // Shows that the loop ended at the break and did not run into its upper bound.
    EXPECT_LT(g_failAt, 3000);
    // Without this the test would also pass if the hooks were not reached.
    EXPECT_GT(failures, 5);
}

}  // namespace
