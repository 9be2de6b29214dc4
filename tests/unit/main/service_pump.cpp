// The service pump's pure pieces: the carousel's timed move, the readers of
// the administration replies (file array save, categories, player counts,
// screenshots) with their texts and limits, the merge of a game's new
// categories into a parsed catalogue, and the page's screenshot list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "core/arena.h"
#include "main/service_pump.h"
#include "test_util.h"
#include "views/app.h"
#include "views/home.h"
#include "views/requests.h"

namespace {

constexpr uint64_t kSecond = 1000000000ull;
// The period is passed to homeCarouselStep, so a deadline that is renewed at 100 s is expected at
// 108 s.
constexpr uint64_t kPeriod = 8 * kSecond;

// Parsed values live in the arena and go with it, so a result must not be used after its Parsed
// object is gone. Several calls on one object share the arena.
struct Parsed {
    Arena* arena = arenaCreate(0);
    ~Parsed() { arenaFree(arena); }
    const JsonValue* operator()(const std::string& text) {
        char error[JSON_ERROR_MAX];
        return jsonParse(arena, text.data(), text.size(), error);
    }
};

// The slide moves only when the deadline has been reached, by at most one period, with two or more
// slides and neither pause nor hover. At 100 s a deadline of 92 s is exactly 8 s late and still
// moves, while 91 s is 9 s late and does not. In every row except the one before its deadline, the
// next deadline becomes now plus a period, moved or not.
TEST(ServicePumpCarousel, TimedMoveTable) {
    struct Case {
        const char* what;
        int32_t slides, paused, hovered, position;
        uint64_t next, now;
        int moved;
        int32_t positionAfter;
        uint64_t nextAfter;
    } cases[] = {
        {"no deadline yet", 3, 0, 0, 0, 0, 100 * kSecond, 0, 0, 108 * kSecond},
        {"before the deadline", 3, 0, 0, 1, 105 * kSecond, 100 * kSecond, 0, 1, 105 * kSecond},
        {"at the deadline", 3, 0, 0, 1, 100 * kSecond, 100 * kSecond, 1, 2, 108 * kSecond},
        {"wraps to the first", 3, 0, 0, 2, 99 * kSecond, 100 * kSecond, 1, 0, 108 * kSecond},
        {"one period late still moves", 3, 0, 0, 0, 92 * kSecond, 100 * kSecond, 1, 1, 108 * kSecond},
        {"stalled past a period", 3, 0, 0, 1, 91 * kSecond, 100 * kSecond, 0, 1, 108 * kSecond},
        {"a long stall", 3, 0, 0, 1, 10 * kSecond, 500 * kSecond, 0, 1, 508 * kSecond},
        {"one slide", 1, 0, 0, 0, 90 * kSecond, 100 * kSecond, 0, 0, 108 * kSecond},
        {"no slides", 0, 0, 0, 0, 90 * kSecond, 100 * kSecond, 0, 0, 108 * kSecond},
        {"paused", 3, 1, 0, 0, 99 * kSecond, 100 * kSecond, 0, 0, 108 * kSecond},
        {"hovered", 3, 0, 1, 0, 99 * kSecond, 100 * kSecond, 0, 0, 108 * kSecond},
    };
    for (const Case& c : cases) {
        HomeState home = {};
        home.carouselPaused = c.paused;
        home.carouselHovered = c.hovered;
        home.carouselPosition = c.position;
        home.carouselNextNs = c.next;
        EXPECT_EQ(homeCarouselStep(&home, c.slides, c.now, kPeriod), c.moved) << c.what;
        EXPECT_EQ(home.carouselPosition, c.positionAfter) << c.what;
        EXPECT_EQ(home.carouselNextNs, c.nextAfter) << c.what;
    }
}

// One state is carried through all calls. The first call only sets the deadline to 18 s, and the
// move at 18 s sets it to 26 s.
TEST(ServicePumpCarousel, AStallMovesTheDeadlineThenTheSlideFollowsAPeriodLater) {
    HomeState home = {};
    EXPECT_EQ(homeCarouselStep(&home, 4, 10 * kSecond, kPeriod), 0);
    EXPECT_EQ(homeCarouselStep(&home, 4, 18 * kSecond, kPeriod), 1);
    EXPECT_EQ(home.carouselPosition, 1);
    // Busy for 30 s: no jump over the slides missed.
    EXPECT_EQ(homeCarouselStep(&home, 4, 56 * kSecond, kPeriod), 0);
    EXPECT_EQ(home.carouselPosition, 1);
    // The call at 56 s came 30 s late and set the deadline to 64 s, so 63 s is still too early and
    // 64 s moves one slide.
    EXPECT_EQ(homeCarouselStep(&home, 4, 63 * kSecond, kPeriod), 0);
    EXPECT_EQ(homeCarouselStep(&home, 4, 64 * kSecond, kPeriod), 1);
    EXPECT_EQ(home.carouselPosition, 2);
}

// A count is known only from 1 to 64, so 0 and 65 keep their value but are marked unknown. A
// minimum above the maximum makes both unknown, as with 4 and 2. Fractions are dropped before that
// comparison: 2.7 becomes 2, which is not above 2, so both stay known.
TEST(ServicePumpReplies, PlayerCountTable) {
    struct Case {
        const char* reply;
        int status;
        const char* error;
        int ok;
        int32_t min, minKnown, max, maxKnown;
        const char* text;
    } cases[] = {
        {R"({"pelaajalkm":{"min":4,"max":2}})", 200, "", 1, 4, 0, 2, 0, "OK"},
        {R"({"pelaajalkm":{"min":0,"max":65}})", 200, "", 1, 0, 0, 65, 0, "OK"},
        {R"({"pelaajalkm":{"min":1,"max":64}})", 200, "", 1, 1, 1, 64, 1, "OK"},
        {R"({"pelaajalkm":{"min":null,"max":8}})", 200, "", 1, 0, 0, 8, 1, "OK"},
        {R"({"pelaajalkm":{"min":2.7,"max":2}})", 200, "", 1, 2, 1, 2, 1, "OK"},
        {R"({"pelaajalkm":{}})", 200, "", 1, 0, 0, 0, 0, "OK"},
        {R"({"pelaajalkm":"4-2"})", 200, "", 0, 0, 0, 0, 0, "HTTP error"},
        {R"({"pelaajalkm":[1,2],"error":"Bad range"})", 200, "Bad range", 0, 0, 0, 0, 0, "Bad range"},
        {R"({"pelaajalkm":{"min":1,"max":4}})", 500, "", 0, 0, 0, 0, 0, "HTTP error"},
        {R"({"pelaajalkm":{"min":1,"max":4}})", 403, "", 0, 0, 0, 0, 0, "Not allowed"},
        {R"({"code":"forbidden"})", 403, "", 0, 0, 0, 0, 0, "Not allowed"},
        {R"({"message":"Kielletty"})", 403, "Kielletty", 0, 0, 0, 0, 0, "Kielletty"},
        {"", 0, "no connection", 0, 0, 0, 0, 0, "no connection"},
    };
    for (const Case& c : cases) {
        Parsed parse;
        PlayerCountSlot slot = {};
        slot.min = slot.max = slot.minKnown = slot.maxKnown = 9;  // an earlier reply's
        // An empty reply is passed as a null value, as when no body came. The error text wins if
        // there is one, then 403 gives "Not allowed" and other failures "HTTP error". A failed
        // reply must also clear all four numbers, which start at 9 here.
        pumpPlayerCountRead(&slot, c.status, c.reply[0] ? parse(c.reply) : nullptr, c.error);
        EXPECT_EQ(slot.ok, c.ok) << c.reply;
        EXPECT_EQ(slot.min, c.min) << c.reply;
        EXPECT_EQ(slot.minKnown, c.minKnown) << c.reply;
        EXPECT_EQ(slot.max, c.max) << c.reply;
        EXPECT_EQ(slot.maxKnown, c.maxKnown) << c.reply;
        EXPECT_STREQ(slot.text, c.text) << c.reply;
    }
}

// The same slot takes every reply in turn, so each read has to replace the list, the flags and the
// error of the one before.
TEST(ServicePumpReplies, ScreenshotListJoinsCutsAndStops) {
    Parsed parse;
    UploadSlot slot = {};
    // The 7 and the null are not strings. They are passed over without leaving an empty line in
    // the list.
    pumpScreenshotsRead(&slot, 200, parse(R"({"screenshots":["a.png",7,"b.png",null,"c.png"]})"), "");
    EXPECT_EQ(slot.ok, 1);
    // "listed" says that the array came, "ok" that it came with status 200. The cases below take
    // the two apart.
    EXPECT_EQ(slot.listed, 1);
    EXPECT_STREQ(slot.list, "a.png\nb.png\nc.png");

    // An empty array with 200 is an upload that went well and lists nothing.
    pumpScreenshotsRead(&slot, 200, parse(R"({"screenshots":[]})"), "");
    EXPECT_EQ(slot.ok, 1);
    EXPECT_EQ(slot.listed, 1);
    EXPECT_STREQ(slot.list, "");

    // The array with another status: listed, but not ok.
    pumpScreenshotsRead(&slot, 500, parse(R"({"screenshots":["a.png"],"error":"Levy täynnä"})"), "Levy täynnä");
    EXPECT_EQ(slot.ok, 0);
    EXPECT_EQ(slot.listed, 1);
    EXPECT_STREQ(slot.error, "Levy täynnä");
    // A string in place of the array counts as no list at all, even with status 200.
    pumpScreenshotsRead(&slot, 200, parse(R"({"screenshots":"a.png"})"), "");
    EXPECT_EQ(slot.ok, 0);
    EXPECT_EQ(slot.listed, 0);
    EXPECT_STREQ(slot.error, "HTTP error");
    pumpScreenshotsRead(&slot, 403, nullptr, "");
    EXPECT_STREQ(slot.error, "Not allowed");

    // Entries that do not fit are cut; joining stops when fewer than 8 bytes are left.
    std::string big(4000, 'x'), tail(3000, 'y');
    std::string reply = "{\"screenshots\":[\"" + big + "\",\"" + tail + "\",\"z.png\"]}";
    pumpScreenshotsRead(&slot, 200, parse(reply), "");
    std::string list = slot.list;
    // The second name is cut so that the text fills the buffer up to its terminating zero. No room
    // is left, so the third name is not started.
    EXPECT_EQ(list.size(), UPLOAD_LIST_SIZE - 1);
    EXPECT_EQ(list.substr(0, 4001), big + "\n");
    EXPECT_EQ(list.find('z'), std::string::npos);
    // With 7 bytes left, a newline, "k.png" and the terminating zero would just fit (1 + 5 + 1),
    // yet joining stops: the limit of 8 decides, not the length of the name. With 8 left the name
    // goes in.
    std::string seven(UPLOAD_LIST_SIZE - 7, 'w'), eight(UPLOAD_LIST_SIZE - 8, 'v');
    pumpScreenshotsRead(&slot, 200, parse("{\"screenshots\":[\"" + seven + "\",\"k.png\"]}"), "");
    EXPECT_EQ(std::string(slot.list), seven);
    pumpScreenshotsRead(&slot, 200, parse("{\"screenshots\":[\"" + eight + "\",\"k.png\"]}"), "");
    EXPECT_EQ(std::string(slot.list), eight + "\nk.png");
}

// Success needs both status 200 and a "files" array. Otherwise the text is a non-empty "error"
// from the body, then "Not allowed" for 403, then "HTTP error". A "message" is not used here, as
// the 500 row shows.
TEST(ServicePumpReplies, FilesSaveKeepsTheBodyOnlyWhenTheArrayCame) {
    struct Case {
        const char* body;
        int status;
        int ok;
        const char* text;
    } cases[] = {
        {R"({"files":[{"name":"PELI.EXE"}]})", 200, 1, "OK"},
        {R"({"files":[]})", 200, 1, "OK"},
        {R"({"files":{}})", 200, 0, "HTTP error"},
        {R"({"error":"Lukittu","files":[]})", 409, 0, "Lukittu"},
        {R"({"error":""})", 403, 0, "Not allowed"},
        {R"({"message":"Palvelinvirhe"})", 500, 0, "HTTP error"},
        {"<html>502</html>", 200, 0, "HTTP error"},
        {"", 0, 0, "HTTP error"},
    };
    for (const Case& c : cases) {
        Arena* scratch = arenaCreate(0);
        FilesSaveSlot slot = {};
        size_t length = strlen(c.body);
        pumpFilesSaveRead(&slot, c.status, length ? c.body : nullptr, length, scratch);
        EXPECT_EQ(slot.ok, c.ok) << c.body;
        EXPECT_STREQ(slot.text, c.text) << c.body;
        if (c.ok) {
            ASSERT_NE(slot.body, nullptr);
            // The body is kept byte for byte as it came, not rebuilt from the parsed values.
            EXPECT_EQ(std::string(slot.body, slot.bodyLength), c.body);
        } else {
            EXPECT_EQ(slot.body, nullptr);
        }
        // The slot owns its body as a heap block of its own, apart from the literal passed in, and
        // whoever empties the slot must free it. After a failure it is null, which free accepts.
        free(slot.body);
        arenaFree(scratch);
    }
}

// Names are stored by list number, one per line: genres at 0 and tags at 3. Entries with an empty
// or missing name are skipped, and the names under "developers" and "publishers" turn up in none
// of the six lists checked.
TEST(ServicePumpReplies, CategoryNamesPerListAndTheDropOnFailure) {
    Parsed parse;
    TermSlot slot = {};
    pumpTermsRead(&slot, 200,
                  parse(R"({"terms":{"genres":[{"name":"Pulma"},{"name":""},{"id":4},{"name":"Seikkailu"}],)"
                        R"("themes":[],"developers":[{"name":"Ei lista"}],"tags":[{"name":"Klassikko"}],)"
                        R"("languages":"fi","publishers":[{"name":"Ei"}]}})"),
                  "");
    EXPECT_EQ(slot.ok, 1);
    EXPECT_STREQ(slot.names[0], "Pulma\nSeikkailu");
    EXPECT_STREQ(slot.names[1], "");
    EXPECT_STREQ(slot.names[2], "");
    EXPECT_STREQ(slot.names[3], "Klassikko");
    EXPECT_STREQ(slot.names[4], "");
    EXPECT_STREQ(slot.names[5], "");

    // A name goes in only while the text stays at most 1,534 bytes.
    std::string first(1500, 'a'), fits(33, 'b'), over(35, 'c');
    pumpTermsRead(&slot, 200,
                  parse("{\"terms\":{\"genres\":[{\"name\":\"" + first + "\"},{\"name\":\"" + over +
                        "\"},{\"name\":\"" + fits + "\"}]}}"),
                  "");
    EXPECT_EQ(std::string(slot.names[0]), first + "\n" + fits);

    // A failure drops what is queued and remembers how many.
    slot.queue[0] = {5, 0, 9, 1};
    slot.queue[1] = {5, 1, 10, 0};
    slot.queue[2] = {6, 3, 11, 1};
    slot.count = 3;
    // A failed read also empties the name lists, so the long genre text from the call before must
    // be gone.
    pumpTermsRead(&slot, 403, parse(R"({"code":"rest_forbidden"})"), "");
    EXPECT_EQ(slot.ok, 0);
    EXPECT_STREQ(slot.error, "Not allowed");
    EXPECT_EQ(slot.count, 0);
    EXPECT_EQ(slot.dropped, 3);
    EXPECT_STREQ(slot.names[0], "");
    // "terms" has to be an object. An empty array fails even with status 200.
    pumpTermsRead(&slot, 200, parse(R"({"terms":[]})"), "");
    EXPECT_EQ(slot.ok, 0);
    EXPECT_STREQ(slot.error, "HTTP error");
    pumpTermsRead(&slot, 200, parse(R"({"terms":null,"error":"Tuntematon termi"})"), "Tuntematon termi");
    EXPECT_STREQ(slot.error, "Tuntematon termi");
}

// ---- the merge into a catalogue ----

const char* const kHost = "https://tiedostot.example";

// The extra text is put in after a comma as bare JSON members, so it must not be empty and needs
// no braces of its own.
std::string record(int id, const std::string& extra) {
    return "{\"id\":" + std::to_string(id) + ",\"title\":\"Peli " + std::to_string(id) +
           "\",\"download_links\":[{\"url\":\"" + kHost + "/VNT/DOS/" + std::to_string(id) + "/\"}]," + extra + "}";
}

// Every test starts from a catalogue of three games with ids 1 to 3 at indexes 0 to 2. Among the
// genres, "Toiminta" holds games 0 and 1, and "Pulma" holds 0 and 2, because "pulma" in the third
// record falls into the same facet.
class TermsMerge : public ::testing::Test {
protected:
    EnvGuard env;
    std::unique_ptr<GameCatalog> record_{new GameCatalog()};
    // This is initialised from record_, so it has to be declared after it.
    GameCatalog* catalog = record_.get();
    char names[TERM_LISTS][TERM_NAMES_SIZE] = {};

    void SetUp() override {
        // The records' links start with this host, so the origin is set before the document is
        // parsed.
        env.set("RUVVA_FILES_ORIGIN", kHost);
        std::string doc = "{\"success\":true,\"now\":1766318400,\"list_version\":3,"
                          "\"terms\":[{\"type\":\"genres\",\"id\":9,\"name\":\"Pulma\",\"image\":\"p.png\"}],\"data\":[" +
                          record(1, R"("genres":["Toiminta","Pulma"],"tags":["Vanha"])") + "," +
                          record(2, R"("genres":["Toiminta"],"themes":["Avaruus"])") + "," +
                          record(3, R"("genres":["pulma"])") + "]}";
        ASSERT_TRUE(catalogParseDocument(catalog, doc.data(), doc.size())) << catalog->error;
        // The tests read catalog->live, so the parsed document has to be swapped in first.
        catalogSwap(catalog);
        ASSERT_EQ(catalog->live.gameCount, 3u);
    }
    // This releases what the catalogue holds. The structure itself belongs to record_ and goes
    // later, with the fixture.
    void TearDown() override { catalogFree(catalog); }

    const CatalogFacet* facet(int list, const char* name) {
        int32_t at = catalogFacetFind(&catalog->live.facets[list], name);
        return at < 0 ? nullptr : &catalog->live.facets[list].items[at];
    }
    // The result is empty both for a facet without games and for one that does not exist, so an
    // empty result does not say whether the facet is still there.
    std::vector<int32_t> games(int list, const char* name) {
        const CatalogFacet* f = facet(list, name);
        return f ? std::vector<int32_t>(f->games, f->games + f->gameCount) : std::vector<int32_t>{};
    }
};

// The names given replace all of the game's categories: a list left empty takes the game out of
// its facets there, as "Avaruus" shows for themes.
TEST_F(TermsMerge, NamesAddFacetsAndMoveTheGame) {
    uint32_t edits = catalog->edits, generation = catalog->generation;
    uint32_t genreCount = catalog->live.facets[0].count;
    // Game 2 (index 1) leaves "Toiminta" and joins "PULMA" (the existing
    // facet, whatever the case) and a new "Strategia".
    snprintf(names[0], sizeof names[0], "PULMA\nStrategia");
    snprintf(names[1], sizeof names[1], "%s", "");
    snprintf(names[3], sizeof names[3], "Moninpeli");
    ASSERT_TRUE(pumpTermsApply(catalog, 2, names));
    // One merge counts as one edit and one new generation, however many lists it changes.
    EXPECT_EQ(catalog->edits, edits + 1);
    EXPECT_EQ(catalog->generation, generation + 1);

    // Only "Strategia" is new. "PULMA" joins the existing facet, which keeps its image and term
    // id.
    EXPECT_EQ(catalog->live.facets[0].count, genreCount + 1);
    EXPECT_EQ(games(0, "Toiminta"), (std::vector<int32_t>{0}));
    EXPECT_EQ(games(0, "Pulma"), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(games(0, "Strategia"), (std::vector<int32_t>{1}));
    EXPECT_STREQ(facet(0, "Pulma")->image, "p.png");
    EXPECT_EQ(facet(0, "Pulma")->termId, 9);
    EXPECT_TRUE(games(1, "Avaruus").empty());
    EXPECT_EQ(games(3, "Moninpeli"), (std::vector<int32_t>{1}));
    EXPECT_EQ(games(3, "Vanha"), (std::vector<int32_t>{0}));
    const CatalogGame& g = catalog->live.games[1];
    // The game's own text takes the spelling it was given, "PULMA", although the facet is found as
    // "Pulma".
    EXPECT_STREQ(g.genres, "PULMA, Strategia");
    EXPECT_STREQ(g.themes, "");
    EXPECT_STREQ(g.tags, "Moninpeli");
    EXPECT_STREQ(g.languages, "");
    // The other games' texts stay.
    EXPECT_STREQ(catalog->live.games[0].tags, "Vanha");

    // Game 3 (index 2) names the same names again: nothing doubles.
    memset(names, 0, sizeof names);
    // "Strategia" and "strategia" differ only in case, so they are one facet and index 2 is listed
    // there once. The game was in "Pulma" already and must not appear there twice.
    snprintf(names[0], sizeof names[0], "pulma\nStrategia\nstrategia");
    ASSERT_TRUE(pumpTermsApply(catalog, 3, names));
    EXPECT_EQ(catalog->live.facets[0].count, genreCount + 1);
    EXPECT_EQ(games(0, "Strategia"), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(games(0, "Pulma"), (std::vector<int32_t>{0, 1, 2}));
}

// The id is looked up before anything is changed: neither counter moves and "Uusi" is not left
// behind as a facet without games.
TEST_F(TermsMerge, UnknownGameChangesNothing) {
    uint32_t edits = catalog->edits, generation = catalog->generation;
    snprintf(names[0], sizeof names[0], "Uusi");
    EXPECT_FALSE(pumpTermsApply(catalog, 99, names));
    EXPECT_EQ(catalog->edits, edits);
    EXPECT_EQ(catalog->generation, generation);
    EXPECT_EQ(facet(0, "Uusi"), nullptr);
}

// The name is one byte over the limit. It is passed over alone: the merge still succeeds, "Lyhyt"
// is added, and game 1 leaves "Toiminta", which keeps only index 1.
TEST_F(TermsMerge, OverlongNamesAreNotFacets) {
    std::string longName(CATALOG_TERM_NAME_MAX + 1, 'n');
    snprintf(names[0], sizeof names[0], "%s\nLyhyt", longName.c_str());
    ASSERT_TRUE(pumpTermsApply(catalog, 1, names));
    EXPECT_EQ(facet(0, longName.c_str()), nullptr);
    EXPECT_EQ(games(0, "Lyhyt"), (std::vector<int32_t>{0}));
    EXPECT_EQ(games(0, "Toiminta"), (std::vector<int32_t>{1}));
}

TEST(ServicePumpScreenshots, FirstUsableLinesReplaceTheList) {
    GameFiles files = {};
    const std::string text = "{\"data\":{\"screenshots\":[\"old1.png\",\"old2.png\"],\"files\":[]}}";
    ASSERT_TRUE(filesApplyReply(&files, text.data(), text.size()));
    ASSERT_EQ(files.screenshotCount, 2u);
    std::string overlong(FILES_SCREENSHOT_MAX + 1, 'o');
    // The blank line and the overlong name are skipped and take up no place. The four places then
    // go to a, b, c and d, and "e.png" is left out.
    std::string list = "a.png\n\nb.png\n" + overlong + "\nc.png\nd.png\ne.png";
    pumpScreenshotsReplace(&files, list.c_str());
    ASSERT_EQ(files.screenshotCount, 4u);
    EXPECT_STREQ(files.screenshots[0], "a.png");
    EXPECT_STREQ(files.screenshots[1], "b.png");
    EXPECT_STREQ(files.screenshots[2], "c.png");
    EXPECT_STREQ(files.screenshots[3], "d.png");
    pumpScreenshotsReplace(&files, "");
    EXPECT_EQ(files.screenshotCount, 0u);
    // An empty list clears the old entries too, so no pointer to an earlier name remains in the
    // first place.
    EXPECT_EQ(files.screenshots[0], nullptr);
    filesFree(&files);
}

}  // namespace
