// Catalogue document: every field kind of a game, facets joined with the
// service's terms, the front block, header values, the conversion and
// validity tables, platform filtering, limits, error texts and hostile
// documents. The live half must survive every failed parse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "core/arena.h"
#include "base/json.h"
#include "json_catalog.h"
#include "test_util.h"

namespace {

// Parses catalogue documents, from fixture files or put together here, and checks the record they
// produce. link(), game() and document() nest into each other to form a document; Catalog::parse
// fills the next half, and load goes on to swap it live. Links count only under this origin, which
// SetUp puts into the environment before the parse. Tests of failures call parse alone and check
// that the live half has stayed as it was.
const char* const kHost = "https://tiedostot.example";

// Owns a zeroed record and frees what it holds before the record itself is deleted. The split
// between parse and load lets a test look at the record in between, when the new half is ready but
// not yet shown.
struct Catalog {
    std::unique_ptr<GameCatalog> record{new GameCatalog()};
    GameCatalog* c = record.get();
    ~Catalog() { catalogFree(c); }
    bool parse(const std::string& text) { return catalogParseDocument(c, text.data(), text.size()); }
    // Swaps after a successful parse only. A swap after a failed one would put an empty catalogue
    // in place of the live one.
    bool load(const std::string& text) {
        if (!parse(text)) return false;
        catalogSwap(c);
        return true;
    }
    // Searches by id. With duplicate ids the first one in live order is returned.
    const CatalogGame* game(int id) const {
        for (uint32_t i = 0; i < c->live.gameCount; i++) {
            if (c->live.games[i].id == id) return &c->live.games[i];
        }
        return nullptr;
    }
    // Looks a name up in one facet table without regard to case. The negative index of a miss
    // becomes null, and a hit points into the live table, so it is good until the next swap.
    const CatalogFacet* facet(int table, const char* name) const {
        int32_t at = catalogFacetFind(&c->live.facets[table], name);
        return at < 0 ? nullptr : &c->live.facets[table].items[at];
    }
};

// The origin has to be set before a document is parsed, since the links are judged during the
// parse. A test may set another one, and TearDown removes whichever is there.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("RUVVA_FILES_ORIGIN", kHost, 1); }
    void TearDown() override { unsetenv("RUVVA_FILES_ORIGIN"); }
};

// The id is the last part of the path, so each game gets an address of its own under the base.
std::string link(const char* base, int id) {
    return std::string("{\"url\":\"") + kHost + "/VNT/" + base + "/" + std::to_string(id) + "/\"}";
}

// One game under the DOS base, with extra members.
std::string game(int id, const std::string& extra = "", const char* base = "DOS") {
    return "{\"id\":" + std::to_string(id) + ",\"download_links\":[" + link(base, id) + "]" +
           (extra.empty() ? "" : "," + extra) + "}";
}

// Puts the extra members behind "now" and "list_version" and in front of "data". A second "now" in
// top is therefore the later duplicate, which HeaderValues makes use of.
std::string document(const std::string& games, const std::string& top = "") {
    return "{\"success\":true,\"now\":1766318400,\"list_version\":3" + (top.empty() ? "" : "," + top) +
           ",\"data\":[" + games + "]}";
}

std::string fixture(const char* name) { return readFile(std::string(RUVVA_FIXTURE_DIR) + "/catalog/" + name); }

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Game 101 has the fields filled in well, 102 holds wrong kinds and contradictory values, and 103
// leaves most of them out. Together they show what is converted, what falls back and what reads as
// empty.
TEST_F(CatalogTest, FullDocumentFillsEveryFieldKind) {
    Catalog cat;
    ASSERT_TRUE(cat.load(fixture("full.json"))) << cat.c->error;
    const CatalogHalf& live = cat.c->live;
    // DOS games first in document order, then the Windows-only one; 103 has
    // both links and is listed once, as DOS; 104 and 105 have no usable link.
    ASSERT_EQ(live.gameCount, 3u);
    EXPECT_EQ(live.games[0].id, 101);
    EXPECT_EQ(live.games[1].id, 103);
    EXPECT_EQ(live.games[2].id, 102);
    EXPECT_EQ(live.games[1].platform, CATALOG_PLATFORM_DOS);
    EXPECT_EQ(live.games[2].platform, CATALOG_PLATFORM_WINDOWS);
    EXPECT_STREQ(live.games[1].downloadAddress, "https://tiedostot.example/VNT/DOS/103/");

    const CatalogGame* g = cat.game(101);
    EXPECT_EQ(g->year, 1994);
    EXPECT_STREQ(g->title, "Lohikäärmeen luola");
    EXPECT_STREQ(g->description, "Seikkaile syvällä luolissa.\n\nKeräile aarteita  vältä ansat.");
    EXPECT_STREQ(g->developers, "Pelipaja Oy, Nörttitiimi");
    // The entries keep the spelling of the document, although they are matched without regard to
    // case.
    EXPECT_STREQ(g->platforms, "dos, WINDOWS");
    EXPECT_STREQ(g->multiplayerModes, "yksinpeli, Lokaali");
    EXPECT_STREQ(g->status, "Julkaistu");
    EXPECT_STREQ(g->publishers, "Kustantamo");
    // The joined text repeats a genre named twice. The facet built from the same list counts the
    // game once.
    EXPECT_STREQ(g->genres, "Seikkailu, Toiminta, Seikkailu");
    EXPECT_STREQ(g->themes, "Fantasia");
    EXPECT_STREQ(g->tags, "pikselit, Luolat");
    EXPECT_STREQ(g->languages, "Suomi, Englanti");
    EXPECT_STREQ(g->licenses, "Ilmaisohjelma, Lähdekoodi");
    EXPECT_STREQ(g->locations, "");
    EXPECT_EQ(g->multiplayer, 1u);
    EXPECT_EQ(g->singlePlayer, 1u);
    // Playing alone is possible, but not the only mode, since the multiplayer flag is set too.
    EXPECT_EQ(g->singlePlayerOnly, 0u);
    EXPECT_EQ(g->adult, 1u);
    EXPECT_EQ(g->playersMin, 1);
    EXPECT_EQ(g->playersMax, 4);
    EXPECT_EQ(g->playersMinSet, 1u);
    EXPECT_EQ(g->playersMaxSet, 1u);
    EXPECT_EQ(g->changed, 1700000123);
    EXPECT_STREQ(g->videoId, "dQw4w9WgXcQ");
    EXPECT_STREQ(g->coverImage, "https://kuvat.example/kansi/101.jpg");
    // The first link under the base, not the foreign one before it.
    EXPECT_STREQ(g->downloadAddress, "https://tiedostot.example/VNT/DOS/101/");
    ASSERT_EQ(g->requiredFileCount, 2u);
    EXPECT_STREQ(g->requiredFiles[0], "ASETUS.EXE");
    EXPECT_STREQ(g->requiredFiles[1], "PELI.DAT");
    EXPECT_FLOAT_EQ(g->placeholderHue, 0.509f);

    const CatalogGame* w = cat.game(102);
    EXPECT_EQ(w->year, 0);  // a string where a number belongs
    EXPECT_STREQ(w->platforms, "Windows");  // no DOS or Windows entry: the base's name
    EXPECT_EQ(w->multiplayer, 1u);
    EXPECT_EQ(w->singlePlayer, 0u);
    EXPECT_EQ(w->adult, 0u);
    // The numbers 4 and 2 remain readable although both flags below are cleared, so code that uses
    // them has to look at the flags first.
    EXPECT_EQ(w->playersMin, 4);
    EXPECT_EQ(w->playersMax, 2);
    EXPECT_EQ(w->playersMinSet, 0u);  // max below min clears both
    EXPECT_EQ(w->playersMaxSet, 0u);
    EXPECT_EQ(w->videoId[0], 0);
    EXPECT_STREQ(w->coverImage, "");
    EXPECT_FLOAT_EQ(w->placeholderHue, 0.974f);

    const CatalogGame* both = cat.game(103);
    EXPECT_STREQ(both->platforms, "DOS");
    EXPECT_EQ(both->singlePlayer, 1u);
    EXPECT_EQ(both->multiplayer, 1u);
    EXPECT_EQ(both->singlePlayerOnly, 0u);
    EXPECT_EQ(both->playersMinSet, 0u);  // 0 is outside 1..64
    EXPECT_EQ(both->playersMaxSet, 1u);
    EXPECT_EQ(both->playersMax, 8);
    // Missing texts read as empty, never null.
    EXPECT_STREQ(both->description, "");
    EXPECT_STREQ(both->genres, "");
    EXPECT_STREQ(both->status, "");
    EXPECT_EQ(both->requiredFileCount, 0u);
    // A slot beyond the count reads as an empty text, so even an index past the end of the list
    // finds a string there.
    EXPECT_STREQ(both->requiredFiles[0], "");
}

// Facets come from two sources, the names in the games and the terms of the service. They are
// joined by the folded name, so an entry may have games, a term, or both.
TEST_F(CatalogTest, FacetsAreJoinedWithTermsAndIndexed) {
    Catalog cat;
    ASSERT_TRUE(cat.load(fixture("full.json"))) << cat.c->error;
    const CatalogHalf& live = cat.c->live;
    // Only the first "terms" key counts; no type, id 0 and an empty name drop a term.
    ASSERT_EQ(live.termCount, 5u);
    EXPECT_STREQ(live.terms[0].name, "Seikkailu");
    EXPECT_EQ(live.terms[2].type, CATALOG_FACET_THEMES);
    EXPECT_EQ(live.terms[3].type, CATALOG_FACET_TAGS);
    EXPECT_EQ(live.terms[4].type, CATALOG_FACET_LANGUAGES);
    EXPECT_STREQ(live.terms[3].image, "");

    // "Seikkailu" and "seikkailu" share one facet named as the first game wrote it;
    // a name twice in one game lists the game once.
    const CatalogFacet* adventure = cat.facet(CATALOG_FACET_GENRES, "SEIKKAILU");
    ASSERT_NE(adventure, nullptr);
    EXPECT_STREQ(adventure->name, "Seikkailu");
    ASSERT_EQ(adventure->gameCount, 2u);
    // These are positions in the live array, not ids: 0 is game 101 and 2 is game 102.
    EXPECT_EQ(adventure->games[0], 0);
    EXPECT_EQ(adventure->games[1], 2);
    EXPECT_EQ(adventure->termId, 11);
    EXPECT_STREQ(adventure->image, "https://kuvat.example/term/seikkailu.svg");
    const CatalogFacet* action = cat.facet(CATALOG_FACET_GENRES, "Toiminta");
    ASSERT_NE(action, nullptr);
    // A name without a term gets id 0 and an empty image, and remains usable as a facet.
    EXPECT_EQ(action->termId, 0);
    EXPECT_STREQ(action->image, "");
    // A term no game names still becomes a facet, with no games.
    const CatalogFacet* horror = cat.facet(CATALOG_FACET_GENRES, "kauhu");
    ASSERT_NE(horror, nullptr);
    EXPECT_EQ(horror->gameCount, 0u);
    EXPECT_EQ(horror->termId, 12);
    // Two names from the games, "Seikkailu" and "Toiminta", and one from the terms alone, "Kauhu".
    EXPECT_EQ(cat.c->live.facets[CATALOG_FACET_GENRES].count, 3u);

    const CatalogFacet* space = cat.facet(CATALOG_FACET_THEMES, "avaruus");
    ASSERT_NE(space, nullptr);
    EXPECT_STREQ(space->name, "Avaruus");
    EXPECT_EQ(space->termId, 21);
    EXPECT_EQ(space->games[0], 2);
    EXPECT_EQ(cat.facet(CATALOG_FACET_TAGS, "PIKSELIT")->termId, 31);
    EXPECT_EQ(cat.facet(CATALOG_FACET_LANGUAGES, "suomi")->termId, 41);
    EXPECT_EQ(cat.facet(CATALOG_FACET_LANGUAGES, "Englanti")->termId, 0);
    EXPECT_EQ(cat.c->live.facets[CATALOG_FACET_DEVELOPERS].count, 3u);
    EXPECT_EQ(cat.facet(CATALOG_FACET_DEVELOPERS, "Ei tyyppiä"), nullptr);
    EXPECT_EQ(cat.facet(CATALOG_FACET_PUBLISHERS, "kustantamo")->gameCount, 1u);
}

// Case folding has to reach Ä and Ö, which take two bytes in UTF-8, or the spellings of the two
// games would end up as separate facets.
TEST_F(CatalogTest, FacetNamesFoldFinnishLetters) {
    Catalog cat;
    ASSERT_TRUE(cat.load(document(game(1, "\"genres\":[\"ÄÄNISEIKKAILU\",\"Öinen\"]") + "," +
                                  game(2, "\"genres\":[\"ääniseikkailu\",\"ÖINEN\",\"öinen\"]"),
                                  "\"terms\":[{\"type\":\"genres\",\"id\":4,\"name\":\"Ääniseikkailu\"}]")));
    const CatalogFacetTable& genres = cat.c->live.facets[CATALOG_FACET_GENRES];
    ASSERT_EQ(genres.count, 2u);
    EXPECT_STREQ(genres.items[0].name, "ÄÄNISEIKKAILU");
    EXPECT_EQ(genres.items[0].gameCount, 2u);
    EXPECT_EQ(genres.items[0].termId, 4);
    // Game 2 writes this name in two ways and is still counted once, which makes two games and not
    // three.
    EXPECT_EQ(genres.items[1].gameCount, 2u);
    // Other letters are not folded: "×" (U+00D7) and "÷" (U+00F7) stay apart.
    Catalog signs;
    ASSERT_TRUE(signs.load(document(game(1, "\"tags\":[\"a×b\",\"a÷b\"]"))));
    // The two signs lie 0x20 apart, just like Ä and ä. Folding the whole range by adding 0x20
    // would turn U+00D7 into U+00F7 and merge these tags.
    EXPECT_EQ(signs.c->live.facets[CATALOG_FACET_TAGS].count, 2u);
}

// Shots that cannot be used are dropped and the rest move up, so an index below shotCount leads to
// a usable text. A block left without shots counts as absent.
TEST_F(CatalogTest, FrontPageAndSlidesWithThumbnailFallbacks) {
    Catalog cat;
    ASSERT_TRUE(cat.load(fixture("full.json"))) << cat.c->error;
    const CatalogFront& f = cat.c->front;
    EXPECT_EQ(f.switchAt, 1766361600);
    EXPECT_EQ(f.today.id, 101);
    ASSERT_EQ(f.today.shotCount, 2u);  // the empty and the non-string shots are skipped
    EXPECT_STREQ(f.today.shots[0], "https://kuvat.example/s/101-1.png");
    EXPECT_STREQ(f.today.thumbs[0], "https://kuvat.example/t/101-1.png");
    EXPECT_STREQ(f.today.shots[1], "https://kuvat.example/s/101-2.png");
    EXPECT_STREQ(f.today.thumbs[1], "https://kuvat.example/s/101-2.png");  // empty thumb: the shot
    EXPECT_EQ(f.tomorrow.id, 0);  // no shots at all
    EXPECT_EQ(f.tomorrow.shotCount, 0u);

    // Id 0, no shots and a non-object are not counted; the ninth is ignored.
    ASSERT_EQ(f.slideCount, 8u);
    // The first two slides share their ids with games of the list. The others do not, so a slide
    // is kept without a matching game.
    const int ids[8] = {101, 102, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 8; i++) EXPECT_EQ(f.slides[i].id, ids[i]) << i;
    EXPECT_EQ(f.slides[1].shotCount, 4u);  // at most four of five
    // The address is that of the shot: the fourth shot has no usable thumbnail of its own.
    EXPECT_STREQ(f.slides[1].thumbs[3], "https://kuvat.example/s/e.png");
}

// The hashes are kept as texts if they are hexadecimal and fit their buffer. One that does not
// qualify is emptied instead of being cut, since a shortened hash could not match anything.
TEST_F(CatalogTest, HeaderValues) {
    Catalog cat;
    ASSERT_TRUE(cat.load(fixture("full.json"))) << cat.c->error;
    const CatalogHeader& h = cat.c->header;
    EXPECT_EQ(h.now, 1766318400);
    // The document itself carries this value, as a saved list does. A parse does not work it out
    // from the clock.
    EXPECT_EQ(h.clockOffset, -42);
    EXPECT_EQ(h.listVersion, 7);
    EXPECT_STREQ(h.termsHash, "9f2c41d0");
    EXPECT_STREQ(h.idsHash, "A41BE7730C");
    EXPECT_STREQ(h.frontHash, "");  // not hexadecimal

    // Without a front object the front hash is cleared, so the next sync asks again.
    Catalog bare;
    ASSERT_TRUE(bare.load(document(game(1), "\"front_hash\":\"abc\",\"ids_hash\":\"" + repeat('a', 39) +
                                                "\",\"terms_hash\":\"" + repeat('b', 40) +
                                                "\",\"now\":1e30,\"clock_offset\":-1e30")));
    EXPECT_STREQ(bare.c->header.frontHash, "");
    // 39 digits are the longest hash that is kept. The one with 40 is dropped as a whole.
    EXPECT_EQ(strlen(bare.c->header.idsHash), 39u);
    EXPECT_STREQ(bare.c->header.termsHash, "");
    EXPECT_EQ(bare.c->front.slideCount, 0u);
    EXPECT_EQ(bare.c->front.today.id, 0);
    // A duplicate "now" reads the first; 64-bit values saturate.
    EXPECT_EQ(bare.c->header.now, 1766318400);
    // -1e30 is far outside 64 bits and ends at the lowest value, instead of going through a
    // conversion that C++ leaves undefined.
    EXPECT_EQ(bare.c->header.clockOffset, INT64_MIN);
}

// Runs every number through two fields. Fractions are cut towards zero, values outside 32 bits
// stop at the nearest limit, and anything but a number reads as 0.
TEST_F(CatalogTest, IntegerClampingTable) {
    struct Case {
        const char* json;
        int32_t want;
    };
    // -3.9 gives -3, where rounding down would give -4. 2147483648 is one more than fits and gives
    // 2147483647. The text "1995" is not converted, although it looks like a number.
    const Case cases[] = {
        {"1995", 1995},          {"3.9", 3},
        {"-3.9", -3},            {"0.99", 0},
        {"2147483647", 2147483647}, {"2147483648", 2147483647},
        {"1e12", 2147483647},    {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN}, {"-1e300", INT32_MIN},
        {"\"1995\"", 0},         {"true", 0},
        {"null", 0},             {"[1995]", 0},
    };
    for (const Case& c : cases) {
        Catalog cat;
        // A wrong kind in one field does not cost the game: the load succeeds for every row.
        ASSERT_TRUE(cat.load(document(game(7, std::string("\"year\":") + c.json + ",\"changed\":" + c.json))))
            << c.json;
        EXPECT_EQ(cat.c->live.games[0].year, c.want) << c.json;
        EXPECT_EQ(cat.c->live.games[0].changed, c.want) << c.json;
    }
}

// A valid id has exactly 11 bytes of letters, digits, "-" and "_". The table is checked twice,
// against the function itself and through a whole document.
TEST_F(CatalogTest, VideoIdValidityTable) {
    struct Case {
        const char* id;
        bool valid;
    };
    // The rows with 10 and 12 characters test the length. The one that ends in "ä" has 11 bytes in
    // UTF-8, so it is the character that is refused there and not the length.
    const Case cases[] = {
        {"dQw4w9WgXcQ", true},  {"abc_DEF-123", true}, {"___________", true},
        {"dQw4w9WgXc", false},  {"dQw4w9WgXcQQ", false}, {"dQw4w9WgX.Q", false},
        {"dQw4w9WgX Q", false}, {"dQw4w9WgXä", false},  {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalogVideoIdValid(c.id), c.valid) << c.id;
        Catalog cat;
        ASSERT_TRUE(cat.load(document(game(7, std::string("\"video_id\":\"") + c.id + "\""))));
        EXPECT_STREQ(cat.c->live.games[0].videoId, c.valid ? c.id : "") << c.id;
        if (!c.valid) {
            // The whole buffer is zero, not just its first byte, so no part of a refused id is
            // left behind.
            for (size_t i = 0; i < CATALOG_VIDEO_ID_SIZE; i++) EXPECT_EQ(cat.c->live.games[0].videoId[i], 0);
        }
    }
    EXPECT_FALSE(catalogVideoIdValid(nullptr));
}

// The cleaner removes tags and carriage returns, drops line breaks at the start, shortens a run of
// breaks to two and trims blanks and breaks at the end. The rows are chosen where these rules
// meet.
TEST(CatalogText, CleaningTable) {
    struct Case {
        const char* in;
        const char* out;
    };
    // In the first row the two leading breaks go, "A<b>x</b>" becomes "Ax", the four breaks before
    // "B" become two, and the blanks and the break after it are trimmed.
    const Case cases[] = {
        {"\n\nA<b>x</b>\r\n\n\n\nB  \n", "A" "x\n\nB"},  // the documented example
        {"plain", "plain"},
        {"a\nb", "a\nb"},
        {"a\n\nb", "a\n\nb"},
        {"a\n\n\n\n\nb", "a\n\nb"},
        {"a\n<br>\n<br>\nb", "a\n\nb"},        // tags do not end a run of breaks
        {"a\r\n\r\n\r\nb", "a\n\nb"},          // nor do carriage returns
        {"a\n \n \nb", "a\n \n \nb"},          // a blank does
        {"1 < 2 ja 3 > 2", "1  2"},            // a '<' before a '>' is a tag
        {"1 < 2", "1 < 2"},                    // with no '>' after it, it stays
        {"x > y < z", "x > y < z"},
        {"<<<", "<<<"},
        {"<p></p>", ""},
        {"\n\n\n", ""},
        {" \t\n", ""},
        {"  alku", "  alku"},                  // leading blanks stay
        {"loppu \t \r\n\n", "loppu"},
        {"ääkköset <i>ÖÖ</i>", "ääkköset ÖÖ"},
        {"", ""},
    };
    Arena* arena = arenaCreate(0);
    for (const Case& c : cases) EXPECT_STREQ(catalogTextClean(arena, c.in), c.out) << c.in;
    // A missing text gives an empty one, so the callers need no check for null.
    EXPECT_STREQ(catalogTextClean(arena, nullptr), "");
    EXPECT_STREQ(catalogTextClean(nullptr, "teksti"), "");  // no arena: nothing to copy into
    // A long text of lone '<' stays linear and whole.
    std::string many(16000, '<');
    // No ">" follows anywhere, so all 16,000 stay. Searching the rest of the text again from each
    // "<" would take some 128 million steps.
    EXPECT_EQ(strlen(catalogTextClean(arena, many.c_str())), many.size());
    arenaFree(arena);
}

// Joins the strings of an array and passes over other elements. The separator goes between texts
// that are kept, so "Suomi", 1, null, {} and "Ruotsi" give "Suomi, Ruotsi" without empty places.
TEST(CatalogText, ListJoin) {
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    struct Case {
        const char* json;
        const char* out;
    };
    const Case cases[] = {
        {"[\"Suomi\",\"Ruotsi\"]", "Suomi, Ruotsi"},
        {"[\"Suomi\",1,null,{},\"Ruotsi\"]", "Suomi, Ruotsi"},
        {"[]", ""},
        {"[1,2]", ""},
        {"\"Suomi\"", ""},
        {"{\"a\":\"b\"}", ""},
    };
    for (const Case& c : cases) {
        JsonValue* value = jsonParse(arena, c.json, strlen(c.json), error);
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(catalogListJoin(arena, value), c.out) << c.json;
    }
    // A member that is absent joins to an empty text, just like one of the wrong kind.
    EXPECT_STREQ(catalogListJoin(arena, nullptr), "");
    arenaFree(arena);
}

// The download links decide whether a game is listed and on which platform; the "platforms" member
// merely supplies the text that is shown. A list without a DOS or Windows entry is replaced by the
// name of the base.
TEST_F(CatalogTest, PlatformFiltering) {
    // Each letter of links adds one link: d and w are the two good bases, x is a foreign address,
    // h the DOS path on another host and p the same path in lower case.
    struct Case {
        const char* links;
        const char* platforms;
        int listed;  // -1 not listed, else the platform row
        const char* shown;
    };
    std::string dos = std::string(kHost) + "/VNT/DOS/";
    std::string win = std::string(kHost) + "/VNT/Windows/";
    const std::string lDos = "{\"url\":\"" + dos + "7/\"}";
    const std::string lWin = "{\"url\":\"" + win + "7/\"}";
    // In the row "wd" the Windows link stands first and the game is still DOS, since the DOS base
    // is tried before the other. In the second row the text names dos, but the one link makes it a
    // Windows game.
    const Case cases[] = {
        {"", "[\"DOS\"]", CATALOG_PLATFORM_DOS, "DOS"},
        {"w", "[\"Windows\",\"dos\"]", CATALOG_PLATFORM_WINDOWS, "Windows, dos"},
        {"wd", "[]", CATALOG_PLATFORM_DOS, "DOS"},
        {"x", "[\"DOS\"]", -1, ""},
        {"h", "[\"DOS\"]", -1, ""},   // the base path on another host
        {"p", "[\"DOS\"]", -1, ""},   // the bare base of another case
        {"d", "[\"Linux\",\"Mac\"]", CATALOG_PLATFORM_DOS, "DOS"},
        {"w", "[\"windows\",\"Amiga\",7]", CATALOG_PLATFORM_WINDOWS, "windows"},
        {"d", "\"DOS\"", CATALOG_PLATFORM_DOS, "DOS"},
    };
    for (const Case& c : cases) {
        std::string links;
        // An empty entry in the table stands for the plain case of one DOS link.
        std::string kinds = c.links[0] ? c.links : "d";
        for (char k : kinds) {
            if (!links.empty()) links += ",";
            if (k == 'd') links += lDos;
            if (k == 'w') links += lWin;
            if (k == 'x') links += "{\"url\":\"https://muualla.example/peli.zip\"}";
            if (k == 'h') links += "{\"url\":\"https://pahis.example/VNT/DOS/7/\"}";
            if (k == 'p') links += "{\"url\":\"" + std::string(kHost) + "/vnt/dos/7/\"}";
        }
        std::string element = "{\"id\":7,\"platforms\":" + std::string(c.platforms) + ",\"download_links\":[" + links + "]}";
        Catalog cat;
        ASSERT_TRUE(cat.load(document(element))) << element;
        // A game without a usable link is left out, and the document as a whole still loads.
        if (c.listed < 0) {
            EXPECT_EQ(cat.c->live.gameCount, 0u) << element;
            continue;
        }
        ASSERT_EQ(cat.c->live.gameCount, 1u) << element;
        EXPECT_EQ(cat.c->live.games[0].platform, c.listed) << element;
        EXPECT_STREQ(cat.c->live.games[0].platforms, c.shown) << element;
    }
    // The file host is configuration: the same document under another origin lists nothing.
    setenv("RUVVA_FILES_ORIGIN", "https://toinen.example/", 1);
    Catalog other;
    ASSERT_TRUE(other.load(document(game(7))));
    EXPECT_EQ(other.c->live.gameCount, 0u);
    char base[128];
    EXPECT_GT(catalogBaseAddress(CATALOG_PLATFORM_WINDOWS, base, sizeof base), 0u);
    // The origin was set with a slash at its end, and the address has a single one there.
    EXPECT_STREQ(base, "https://toinen.example/VNT/Windows/");
    // There are two rows, 0 and 1. A number outside them gives the length 0.
    EXPECT_EQ(catalogBaseAddress(2, base, sizeof base), 0u);
    // The name is spelled as in the path of the links, the key in lower case as in the id lists.
    EXPECT_STREQ(catalogBaseName(1), "Windows");
    EXPECT_STREQ(catalogBaseKey(0), "dos");
}

// Lists that are too long are cut and the rest of the document is used. None of these limits makes
// the parse fail.
TEST_F(CatalogTest, GameAndTermLimits) {
    // 5,000 elements: the first 4,096 are looked at.
    std::string games;
    for (int i = 1; i <= 5000; i++) games += (i > 1 ? "," : "") + game(i);
    Catalog cat;
    StderrCapture log;
    ASSERT_TRUE(cat.load(document(games))) << cat.c->error;
    std::string text = log.take();
    EXPECT_NE(text.find("catalog: 5000 games are cut at 4096"), std::string::npos) << text;
    EXPECT_NE(text.find("src/catalog/catalog.cpp"), std::string::npos);
    ASSERT_EQ(cat.c->live.gameCount, CATALOG_GAMES_MAX);
    // The games kept are the first ones, so the last position holds id 4096.
    EXPECT_EQ(cat.c->live.games[4095].id, 4096);

    std::string terms;
    for (int i = 1; i <= 3000; i++) {
        terms += std::string(i > 1 ? "," : "") + "{\"type\":\"tags\",\"id\":" + std::to_string(i) + ",\"name\":\"t" +
                 std::to_string(i) + "\"}";
    }
    Catalog many;
    ASSERT_TRUE(many.load(document(game(1), "\"terms\":[" + terms + "]")));
    EXPECT_EQ(many.c->live.termCount, CATALOG_TERMS_MAX);
    // Terms are kept from the front in document order, so position 2047 holds number 2048.
    EXPECT_STREQ(many.c->live.terms[2047].name, "t2048");
    // Every term became a tag facet.
    EXPECT_EQ(many.c->live.facets[CATALOG_FACET_TAGS].count, CATALOG_TERMS_MAX);
    // Finds the term in the other case, so the folded search works in a table of this size too.
    EXPECT_EQ(many.facet(CATALOG_FACET_TAGS, "T2000")->termId, 2000);

    std::string files = "\"required_files\":[";
    // Ten names for eight places: the last two, "OSA9.DAT" and "OSA10.DAT", are dropped.
    for (int i = 1; i <= 10; i++) files += std::string(i > 1 ? "," : "") + "\"OSA" + std::to_string(i) + ".DAT\"";
    Catalog req;
    ASSERT_TRUE(req.load(document(game(1, files + "]"))));
    ASSERT_EQ(req.c->live.games[0].requiredFileCount, 8u);
    EXPECT_STREQ(req.c->live.games[0].requiredFiles[7], "OSA8.DAT");
}

// Each length is tried exactly at its cap and one byte over it. A text that is too long is dropped
// rather than cut, and what takes its place depends on the field.
TEST_F(CatalogTest, TextLengthCaps) {
    auto str = [](const char* key, size_t n) { return std::string("\"") + key + "\":\"" + repeat('k', n) + "\""; };
    struct Case {
        size_t title, cover, file, term;
        bool kept;
    };
    // The first row holds the caps themselves, the second the same values plus one.
    const Case cases[] = {{256, 1024, 200, 256, true}, {257, 1025, 201, 257, false}};
    for (const Case& c : cases) {
        // The short name after the long one shows that a refused file does not end the list:
        // "B.EXE" moves up to the first place.
        std::string extra = str("title", c.title) + "," + str("cover_image", c.cover) + ",\"required_files\":[\"" +
                            repeat('f', c.file) + "\",\"B.EXE\"]";
        // In today the long shot has a short one behind it, and in tomorrow a short shot has a
        // long thumbnail. That keeps the two rules apart: skip the shot, or fall back to it.
        std::string top = "\"terms\":[{\"type\":\"genres\",\"id\":5,\"name\":\"" + repeat('n', c.term) +
                          "\"}],\"front\":{\"today\":{\"id\":3,\"shots\":[\"" + repeat('s', c.cover) + "\",\"x\"],"
                          "\"thumbs\":[\"" + repeat('t', c.cover) + "\"]},\"tomorrow\":{\"id\":4,\"shots\":[\"y\"],"
                          "\"thumbs\":[\"" + repeat('t', c.cover) + "\"]}}";
        Catalog cat;
        ASSERT_TRUE(cat.load(document(game(1, extra), top))) << cat.c->error;
        const CatalogGame& g = cat.c->live.games[0];
        EXPECT_EQ(strlen(g.title), c.kept ? c.title : 0);
        EXPECT_EQ(strlen(g.coverImage), c.kept ? c.cover : 0);
        ASSERT_EQ(g.requiredFileCount, c.kept ? 2u : 1u);
        // The last entry is "B.EXE" in both rows, at position 1 when the long name was kept and at
        // 0 when it was not.
        EXPECT_STREQ(g.requiredFiles[g.requiredFileCount - 1], "B.EXE");
        EXPECT_EQ(cat.c->live.termCount, c.kept ? 1u : 0u);
        // An over-long shot is skipped; an over-long thumb falls back to the shot.
        const CatalogMedia& today = cat.c->front.today;
        EXPECT_EQ(today.shotCount, c.kept ? 2u : 1u);
        EXPECT_STREQ(today.shots[0], c.kept ? repeat('s', c.cover).c_str() : "x");
        EXPECT_STREQ(cat.c->front.tomorrow.thumbs[0], c.kept ? repeat('t', c.cover).c_str() : "y");
    }
    // An over-long download address leaves the game out, with a warning.
    std::string longLink = "{\"id\":9,\"download_links\":[{\"url\":\"" + std::string(kHost) + "/VNT/DOS/" +
                           repeat('p', 1024) + "\"}]}";
    Catalog cut;
    StderrCapture log;
    ASSERT_TRUE(cut.load(document(longLink + "," + game(10))));
    std::string text = log.take();
    EXPECT_NE(text.find("catalog: game 9 left out for an over-long download address"), std::string::npos) << text;
    ASSERT_EQ(cut.c->live.gameCount, 1u);
    EXPECT_EQ(cut.c->live.games[0].id, 10);
    // 1,024 bytes exactly are kept.
    std::string edge = std::string(kHost) + "/VNT/DOS/";
    // Fills the path up so that the whole address, host included, has 1,024 bytes.
    edge += repeat('p', 1024 - edge.size());
    Catalog fits;
    ASSERT_TRUE(fits.load(document("{\"id\":9,\"download_links\":[{\"url\":\"" + edge + "\"}]}")));
    ASSERT_EQ(fits.c->live.gameCount, 1u);
    EXPECT_EQ(strlen(fits.c->live.games[0].downloadAddress), 1024u);
}

// Three sources give an error its text: the JSON reader with a byte position, the service with its
// own words, and a fixed text for documents that parse but do not have the expected members.
TEST_F(CatalogTest, ErrorsCarryTheirTexts) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Positions count from 0. The second text is 16 bytes long, so the missing key is reported at
    // 16. In the one with the trailing x the value fills bytes 0 to 50, a blank is at 51 and the x
    // at 52.
    const Case cases[] = {
        {"", "JSON: unexpected end at byte 0"},
        {"{\"success\":true,", "JSON: object key expected at byte 16"},
        {"<html>", "JSON: unexpected character at byte 0"},
        {"{\"success\":false,\"error\":\"Palvelu on huoltotilassa\"}", "Palvelu on huoltotilassa"},
        {"{\"success\":false,\"error\":\"\"}", "unexpected answer"},
        {"{\"success\":false,\"error\":7}", "unexpected answer"},
        {"{\"success\":true,\"now\":0,\"list_version\":1,\"data\":[]}", "unexpected answer"},
        {"{\"success\":true,\"now\":5,\"list_version\":0,\"data\":[]}", "unexpected answer"},
        {"{\"success\":1,\"now\":5,\"list_version\":1,\"data\":[]}", "unexpected answer"},
        {"{\"success\":true,\"now\":5,\"list_version\":1,\"data\":{}}", "unexpected answer"},
        {"{\"success\":true,\"now\":\"5\",\"list_version\":1,\"data\":[]}", "unexpected answer"},
        {"[{\"success\":true}]", "unexpected answer"},
        {"{\"success\":true,\"now\":5,\"list_version\":1,\"data\":[]} x", "JSON: text after the value at byte 52"},
        {std::string(40, '[') + std::string(40, ']'), "JSON: nesting too deep at byte 33"},
    };
    for (const Case& c : cases) {
        Catalog cat;
        EXPECT_FALSE(cat.parse(c.text)) << c.text;
        EXPECT_STREQ(cat.c->error, c.error) << c.text;
        // After a failure the next half is empty and its header cleared, whether the reader or the
        // check of the members refused the text.
        EXPECT_EQ(cat.c->next.arena, nullptr);
        EXPECT_EQ(cat.c->next.gameCount, 0u);
        EXPECT_EQ(cat.c->nextHeader.now, 0);
    }
    // A long error text is cut to the buffer, never inside a letter.
    std::string longError;
    while (longError.size() < 300) longError += "ä";
    Catalog cat;
    EXPECT_FALSE(cat.parse("{\"success\":false,\"error\":\"" + longError + "\"}"));
    // 158 bytes are 79 letters of two bytes each. An odd length would end on half a letter and
    // leave invalid UTF-8.
    EXPECT_EQ(strlen(cat.c->error), 158u);
    EXPECT_EQ(std::string(cat.c->error), longError.substr(0, 158));
}

// Keeps addresses from before the failures and compares them afterwards. Equal counts alone would
// also be found in a copy that had been built anew.
TEST_F(CatalogTest, FailedParseLeavesTheLiveHalfUntouched) {
    Catalog cat;
    ASSERT_TRUE(cat.load(fixture("full.json")));
    const CatalogGame* games = cat.c->live.games;
    const char* title = games[0].title;
    uint32_t generation = cat.c->generation;
    // One text ends after a complete game and one is a refusal without a reason. The last is cut
    // at 60 bytes, two bytes into its first game.
    const std::string bad[] = {
        "{\"success\":true,\"now\":1,\"list_version\":1,\"data\":[" + game(1) + ",",
        "{\"success\":false}",
        document(game(1)).substr(0, 60),
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(cat.parse(text));
        EXPECT_EQ(cat.c->live.games, games);
        EXPECT_EQ(cat.c->live.gameCount, 3u);
        EXPECT_STREQ(cat.c->live.games[0].title, title);
        // Reads through the old pointer, which holds only if the memory of the live half has not
        // been given back.
        EXPECT_STREQ(title, "Lohikäärmeen luola");
        EXPECT_EQ(cat.c->front.slideCount, 8u);
        EXPECT_EQ(cat.c->header.listVersion, 7);
        EXPECT_EQ(cat.c->generation, generation);
        EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_LIVE);
    }
    // A good parse does not touch the live half until the swap.
    ASSERT_TRUE(cat.parse(document(game(55))));
    EXPECT_EQ(cat.c->live.gameCount, 3u);
    EXPECT_EQ(cat.c->generation, generation);
    // The new game waits in the next half while the old list is still shown.
    EXPECT_EQ(cat.c->next.gameCount, 1u);
}

// Documents built to strain the parser: wrong kinds throughout, repeated ids, very long lists and
// texts, and deep nesting. The outcome is either a list with defaults or an error of the reader.
TEST_F(CatalogTest, HostileDocuments) {
    // Every member of the wrong kind: the game is read with zeros and empty texts.
    std::string wrong =
        "{\"id\":\"x\",\"year\":[],\"title\":5,\"description\":{},\"developers\":\"Pelipaja\",\"platforms\":null,"
        "\"multiplayer_modes\":\"Moninpeli\",\"status\":[1],\"genres\":{\"a\":\"b\"},\"tags\":[[\"x\"]],"
        "\"rating_adult\":true,\"pelaajalkm\":[1,2],\"changed\":\"5\",\"video_id\":12345678901,"
        "\"cover_image\":{},\"required_files\":\"A.EXE\",\"download_links\":[" + link("DOS", 1) + "]}";
    std::string wrongTop = "\"terms\":{\"type\":\"genres\"},\"front\":[1],\"terms_hash\":12";
    Catalog cat;
    // The other elements have no usable link, or are not objects, so they are passed over without
    // an error.
    ASSERT_TRUE(cat.load(document(wrong + ",{\"id\":2,\"download_links\":{\"url\":\"x\"}},{\"id\":3,"
                                          "\"download_links\":[{\"url\":5}]},[],7,null", wrongTop)))
        << cat.c->error;
    ASSERT_EQ(cat.c->live.gameCount, 1u);
    const CatalogGame& g = cat.c->live.games[0];
    // The text "x" reads as id 0. The game is listed all the same, because its link is good.
    EXPECT_EQ(g.id, 0);
    EXPECT_EQ(g.year, 0);
    EXPECT_STREQ(g.title, "");
    EXPECT_STREQ(g.description, "");
    EXPECT_STREQ(g.developers, "");
    EXPECT_STREQ(g.platforms, "DOS");
    EXPECT_EQ(g.multiplayer, 0u);
    EXPECT_EQ(g.adult, 0u);
    EXPECT_EQ(g.playersMinSet, 0u);
    EXPECT_EQ(g.requiredFileCount, 0u);
    EXPECT_EQ(g.videoId[0], 0);
    EXPECT_EQ(cat.c->live.termCount, 0u);
    // A plain text where a list belongs makes no facet, and neither does a list inside a list.
    for (int t = 0; t < CATALOG_FACET_TABLES; t++) EXPECT_EQ(cat.c->live.facets[t].count, 0u);

    // Duplicate ids: the DOS pass keeps both, the Windows pass skips a known id.
    Catalog dup;
    // The DOS pass takes both games with id 5. The Windows pass skips its own 5 and takes the
    // first 6, which makes its second 6 a known id. The result is 5, 5, 6.
    ASSERT_TRUE(dup.load(document(game(5) + "," + game(5) + "," + game(5, "", "Windows") + "," +
                                  game(6, "", "Windows") + "," + game(6, "", "Windows"))));
    ASSERT_EQ(dup.c->live.gameCount, 3u);
    EXPECT_EQ(dup.c->live.games[2].id, 6);

    // A huge array of genres in one game and a huge "data" of non-objects stay bounded.
    std::string names = "\"genres\":[";
    // The names repeat after 20,000, so each game holds every name twice.
    for (int i = 0; i < 40000; i++) names += std::string(i ? "," : "") + "\"g" + std::to_string(i % 20000) + "\"";
    Catalog wide;
    ASSERT_TRUE(wide.load(document(game(1, names + "]") + "," + game(2, names + "]")))) << wide.c->error;
    EXPECT_EQ(wide.c->live.facets[CATALOG_FACET_GENRES].count, 20000u);
    // Two games with the name twice each still count as 2.
    EXPECT_EQ(wide.facet(CATALOG_FACET_GENRES, "G19999")->gameCount, 2u);
    std::string zeros = "[";
    for (int i = 0; i < 300000; i++) zeros += i ? ",0" : "0";
    Catalog flood;
    // The catalogue does not use the member "x", but reading it costs memory as well, so it counts
    // towards the size of the document.
    EXPECT_FALSE(flood.parse(document(game(1), "\"x\":" + zeros + "]")));
    // Compares the text up to the position, which depends on how much of the document was read.
    EXPECT_EQ(strncmp(flood.c->error, "JSON: document too large at byte ", 33), 0) << flood.c->error;

    // Over-long strings and deep nesting are the reader's errors.
    Catalog longText;
    // One byte over the limit for a string, the counterpart to the 16,384 bytes that are kept
    // below.
    EXPECT_FALSE(longText.parse(document(game(1, "\"description\":\"" + repeat('d', 16385) + "\""))));
    EXPECT_EQ(strncmp(longText.c->error, "JSON: string over 16384 bytes at byte ", 38), 0) << longText.c->error;
    Catalog deep;
    EXPECT_FALSE(deep.parse(document(game(1, "\"x\":" + std::string(40, '[') + std::string(40, ']')))));
    EXPECT_EQ(strncmp(deep.c->error, "JSON: nesting too deep at byte ", 31), 0) << deep.c->error;
    // A 16,384-byte description is kept whole.
    Catalog edge;
    ASSERT_TRUE(edge.load(document(game(1, "\"description\":\"" + repeat('d', 16384) + "\""))));
    EXPECT_EQ(strlen(edge.c->live.games[0].description), 16384u);
}

// Follows one record through parse, swap, failure and request. The generation goes up by one with
// every swap and not with a parse or a failure, so a changed number means a new live half.
TEST_F(CatalogTest, SwapAndGenerationSemantics) {
    Catalog cat;
    EXPECT_EQ(cat.c->generation, 0u);
    EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_NONE);
    ASSERT_TRUE(cat.parse(document(game(1) + "," + game(2))));
    EXPECT_EQ(cat.c->generation, 0u);  // parsing alone changes nothing live
    catalogSwap(cat.c);
    EXPECT_EQ(cat.c->generation, 1u);
    EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_LIVE);
    EXPECT_EQ(cat.c->live.gameCount, 2u);
    EXPECT_EQ(cat.c->next.arena, nullptr);  // the next half is empty until the next reset
    EXPECT_EQ(cat.c->next.games, nullptr);

    // A failure while live keeps the catalogue and the state, and sets the reason.
    StderrCapture log;
    catalogFailed(cat.c, "HTTP 502");
    EXPECT_NE(log.take().find("catalog: the check failed: HTTP 502"), std::string::npos);
    EXPECT_EQ(cat.c->state, (uint32_t)CATALOG_STATE_LIVE);
    EXPECT_STREQ(cat.c->error, "HTTP 502");
    EXPECT_EQ(cat.c->live.gameCount, 2u);

    // The next swap clears the reason and bumps again.
    ASSERT_TRUE(cat.load(document(game(3))));
    EXPECT_EQ(cat.c->generation, 2u);
    EXPECT_STREQ(cat.c->error, "");
    EXPECT_EQ(cat.c->live.gameCount, 1u);
    EXPECT_EQ(cat.c->live.games[0].id, 3);
    // Swapping an empty next half makes an empty catalogue live.
    catalogSwap(cat.c);
    EXPECT_EQ(cat.c->generation, 3u);
    EXPECT_EQ(cat.c->live.gameCount, 0u);

    // With no catalogue live, a failure is state 3; since is 0 unless live.
    Catalog none;
    catalogFailed(none.c, "no connection");
    EXPECT_EQ(none.c->state, (uint32_t)CATALOG_STATE_FAILED);
    EXPECT_EQ(catalogSince(none.c), 0);
    // This half is live but has no games after the empty swap. The since value comes from the
    // header and the state and does not depend on the count.
    EXPECT_EQ(catalogSince(cat.c), 1766318400);
    cat.c->edits = 4;
    cat.c->checkWanted = 1;
    // Notes the since value and the present number of edits, and clears the wish for a check
    // because the request is now on its way.
    catalogRequestSent(cat.c, 1766318400);
    EXPECT_EQ(cat.c->sinceSent, 1766318400);
    EXPECT_EQ(cat.c->editsAtRequest, 4u);
    EXPECT_EQ(cat.c->checkWanted, 0u);
}

// Runs a document of the largest listed size through the reader, to show that a full catalogue
// fits within its limits.
TEST_F(CatalogTest, GeneratedCatalogueOf4096GamesFitsTheReader) {
    // Replaces the origin from SetUp before the parse, because the generated links are under this
    // host. With the other one no game would be listed.
    setenv("RUVVA_FILES_ORIGIN", "https://files.example", 1);
    std::string text = jsonCatalogDocument(4096, 7);
    Catalog cat;
    ASSERT_TRUE(cat.load(text)) << cat.c->error << " (" << text.size() << " bytes)";
    EXPECT_EQ(cat.c->live.gameCount, 4096u);
    EXPECT_EQ(cat.c->front.slideCount, 8u);
    EXPECT_GT(cat.c->live.facets[CATALOG_FACET_GENRES].count, 0u);
    uint32_t windows = 0;
    for (uint32_t i = 0; i < cat.c->live.gameCount; i++) {
        const CatalogGame& g = cat.c->live.games[i];
        if (g.platform == CATALOG_PLATFORM_WINDOWS) windows++;
        // The DOS row has the lower number, so the platform must not go down from one game to the
        // next.
        if (i > 0 && g.platform < cat.c->live.games[i - 1].platform) FAIL() << "DOS games come first";
    }
    // Without any Windows game the check of the order above would hold for no reason.
    EXPECT_GT(windows, 0u);
}

// The reader charges 48 bytes per node and every string byte to a budget of
// at most 16 MiB. 4,096 games whose descriptions average 4 KiB go over it:
// the parse fails with the reader's text and nothing goes live.
TEST_F(CatalogTest, CatalogueOverTheReaderBudgetFailsWhole) {
    std::string games;
    // 4,096 games of 4,096 bytes make 16 MiB from the descriptions alone, so the nodes and the
    // other texts push the total over the budget.
    std::string description = "\"description\":\"" + repeat('x', 4096) + "\"";
    for (int i = 1; i <= 4096; i++) games += (i > 1 ? "," : "") + game(i, description);
    Catalog cat;
    // A small catalogue goes live first, so that there is something the failed parse could have
    // damaged.
    ASSERT_TRUE(cat.load(document(game(1))));
    EXPECT_FALSE(cat.parse(document(games)));
    EXPECT_EQ(strncmp(cat.c->error, "JSON: document too large at byte ", 33), 0) << cat.c->error;
    EXPECT_EQ(cat.c->live.gameCount, 1u);
}

// Shared by the catalogue's hook and the reader's, so that the allocations of both are counted in
// one sequence. The number to fail is picked from that sequence.
int g_failAt = 0;
int g_calls = 0;
bool failNth() { return ++g_calls == g_failAt; }

// Every allocation of a parse fails in turn: the parse either succeeds (a
// joined text or description falls back to empty) or fails with a memory
// reason, never leaks (the sanitizer build checks), and never touches the
// live half.
TEST_F(CatalogTest, EachAllocationFailureIsHandled) {
    std::string text = fixture("full.json");
    Catalog cat;
    // The live list has a different id and count from the fixture, so even a partly swapped half
    // would be noticed.
    ASSERT_TRUE(cat.load(document(game(77))));
    int failures = 0;
    for (g_failAt = 1; g_failAt < 2000; g_failAt++) {
        // Counting starts anew for each round. Together with the same text this makes the chosen
        // number point one allocation further each time.
        g_calls = 0;
        catalogSetAllocHook(failNth);
        jsonSetAllocHook(failNth);
        bool ok = cat.parse(text);
        // Taken off straight after the parse, so that the checks below and the next steps of the
        // test run with normal memory.
        catalogSetAllocHook(nullptr);
        jsonSetAllocHook(nullptr);
        // The parse asked for memory fewer times than the number to fail, so nothing failed and it
        // has to succeed.
        if (g_calls < g_failAt) {
            EXPECT_TRUE(ok);
            break;  // no allocation was left to fail
        }
        if (!ok) {
            failures++;
            std::string error = cat.c->error;
            EXPECT_TRUE(error == "out of memory" || error.rfind("JSON: out of memory at byte ", 0) == 0) << error;
        }
        ASSERT_EQ(cat.c->live.gameCount, 1u);
        EXPECT_EQ(cat.c->live.games[0].id, 77);
    }
    // The loop ended at its break, so every allocation of the parse has had its turn.
    EXPECT_LT(g_failAt, 2000);
    // Makes sure that the hooks did cause failures and that the rounds were not all quiet
    // successes.
    EXPECT_GT(failures, 10);
    // After all those failures the same record still takes the whole document, so nothing from the
    // broken rounds stands in its way.
    ASSERT_TRUE(cat.load(text));
    EXPECT_EQ(cat.c->live.gameCount, 3u);
}

}  // namespace
