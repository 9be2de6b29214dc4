// The home page's content: the Finnish date, the rows built from the play
// history, the daily pick and the search ranking.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <tuple>
#include <cstring>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "core/string_util.h"
#include "forum/forum.h"
#include "views/app.h"
#include "views/browse.h"
#include "views/home_rows.h"

using catalogtest::Game;

namespace {

// Takes calendar values as people write them and shifts them to what struct tm wants: years since
// 1900 and months from 0. timegm reads the fields as UTC whatever the machine's TZ is, where
// mktime would apply the local zone. utc(2024, 1, 15, 22, 0, 0) gives 1705356000.
int64_t utc(int y, int mo, int d, int h, int mi, int s) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return (int64_t)timegm(&t);
}

// Most cases come in pairs, the last second of a Finnish day and the first of the next. Finland is
// two hours ahead of UTC in winter and three in summer, so midnight falls at 22:00 or 21:00 UTC.
// 27 October at 21:30 UTC tells the two apart: summer time would already make it 00:30 on the
// 28th, winter time makes it 23:30 on the 27th.
TEST(HomeDate, FinnishMidnightAroundBothSummerTimeSundays) {
    // 2024: summer time from Sunday 31 March 01:00 UTC to Sunday 27 October 01:00 UTC.
    const struct {
        int64_t now;
        const char* date;
    } cases[] = {
        {utc(2024, 1, 15, 21, 59, 59), "2024-01-15"},  // winter: midnight at 22:00 UTC
        {utc(2024, 1, 15, 22, 0, 0), "2024-01-16"},
        {utc(2024, 3, 30, 21, 59, 59), "2024-03-30"},  // the Saturday before: still winter
        {utc(2024, 3, 30, 22, 0, 0), "2024-03-31"},
        {utc(2024, 3, 31, 20, 59, 59), "2024-03-31"},  // the Sunday itself: summer after 01:00
        {utc(2024, 3, 31, 21, 0, 0), "2024-04-01"},
        {utc(2024, 6, 15, 20, 59, 59), "2024-06-15"},
        {utc(2024, 6, 15, 21, 0, 0), "2024-06-16"},
        {utc(2024, 10, 26, 20, 59, 59), "2024-10-26"},  // the Saturday before: still summer
        {utc(2024, 10, 26, 21, 0, 0), "2024-10-27"},
        {utc(2024, 10, 27, 21, 30, 0), "2024-10-27"},  // the Sunday: winter again
        {utc(2024, 10, 27, 22, 0, 0), "2024-10-28"},
        {utc(2023, 3, 26, 21, 0, 0), "2023-03-27"},  // 2023's last March Sunday is the 26th
        {utc(2023, 3, 25, 21, 0, 0), "2023-03-25"},
        {utc(2023, 12, 31, 22, 0, 0), "2024-01-01"},
    };
    for (const auto& c : cases) {
        char date[HOME_DATE_SIZE];
        homeFinnishDate(c.now, date);
        EXPECT_STREQ(date, c.date) << c.now;
    }
}

// The day number counts whole days from 1970-01-01, so 2024-02-29 is 19782. A date before that, a
// month or day out of range and text that is no date all read as 0 rather than as a negative or an
// error, which makes 0 the same answer as the first day itself.
TEST(HomeDate, DayNumber) {
    const struct {
        const char* date;
        int32_t day;
    } cases[] = {
        {"1970-01-01", 0},
        {"1970-01-02", 1},
        {"2000-03-01", (int32_t)(utc(2000, 3, 1, 0, 0, 0) / 86400)},
        {"2024-02-29", (int32_t)(utc(2024, 2, 29, 0, 0, 0) / 86400)},
        {"2024-10-27", (int32_t)(utc(2024, 10, 27, 0, 0, 0) / 86400)},
        {"1969-12-31", 0},
        {"2024-13-01", 0},
        {"2024-00-10", 0},
        {"2024-05-00", 0},
        {"päivä", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(homeDayNumber(c.date), c.day) << c.date;
}

// FNV-1a over the id's four bytes with the launcher's basis, then the salt.
uint64_t expectedKey(int32_t id) {
    // The id is taken apart low byte first by shifts, so the key does not depend on the machine's
    // byte order. The top byte goes through uint32_t so that no sign bits are shifted in.
    unsigned char bytes[4] = {(unsigned char)(id & 0xff), (unsigned char)((id >> 8) & 0xff),
                              (unsigned char)((id >> 16) & 0xff), (unsigned char)((uint32_t)id >> 24)};
    uint64_t h = 0x14650fb0739d0383ull;
    // FNV-1a XORs first and multiplies after; the other order would give a different hash. The
    // unsigned product wraps at 64 bits, which the algorithm relies on.
    for (unsigned char b : bytes) h = (h ^ b) * 0x100000001b3ull;
    // The salt goes in as one whole value in a single extra round, not byte by byte, so the
    // expected order holds only if it is mixed in exactly this way.
    return (h ^ 0x5a17) * 0x100000001b3ull;
}

// GoogleTest builds a new fixture for each test, so catalogue, home state and board start zeroed
// and nothing carries over between tests. Inside a test they do persist, and the tests that loop
// over cases have to reset the home state, and the board where they fill it, themselves.
struct HomeFixture : ::testing::Test {
    GameCatalog catalog = {};
    HomeState home = {};
    ForumBoard board = {};
    void SetUp() override { homeStateFree(&home); }
    void TearDown() override {
        homeStateFree(&home);
        catalogFree(&catalog);
    }
    // Appends one history entry: game id, number of starts, last start, total seconds. The last
    // start is the same for all entries, so the tests vary only the play time and which games were
    // played. playsVersion goes up together with the entry, so the history never changes under an
    // old version number.
    void play(int32_t id, int64_t seconds, int32_t count = 1) {
        home.plays[home.playCount++] = {id, count, 1700000000, seconds};
        home.playsVersion++;
    }
    // Gives the first row of a kind, or null when the page has none, which is how the tests see
    // that a row was left out. The pointer leads into home.rows, so fetch it again after a rebuild
    // check instead of keeping it.
    const HomeRow* row(int32_t kind) const {
        for (int32_t i = 0; i < home.rowCount; i++)
            if (home.rows[i].kind == kind) return &home.rows[i];
        return nullptr;
    }
    // A row holds indices into catalog.live.games, not ids. Turning them into ids lets the tests
    // state what they expect without knowing the order the catalogue keeps its games in. The row
    // must not be null.
    std::vector<int> ids(const HomeRow* r) const {
        std::vector<int> out;
        for (int32_t i = 0; i < r->count; i++) out.push_back(catalog.live.games[r->games[i]].id);
        return out;
    }
};

// This is 15:00 in Finland, well away from midnight, so NOON and NOON + 86400 fall on two
// consecutive Finnish dates.
constexpr int64_t NOON = 1717243200;  // 2024-06-01 12:00 UTC

TEST_F(HomeFixture, DailyPickTakesSixFromTheDaysPlaceInKeyOrder) {
    std::vector<Game> games;
    for (int i = 0; i < 20; i++) games.push_back({100 + i * 7, "Peli " + std::to_string(i)});
    // Three games fall out for their own properties: 121 is for adults, 128 has the default cover
    // and 135 has none. With the played game 142 that makes four, and 16 of the 20 are left.
    games[3].adult = true;                             // not for the daily pick
    games[4].cover = "https://img.example/default-boxart.png";
    games[5].cover = "";
    catalogtest::load(&catalog, catalogtest::document(games, {}));
    play(100 + 6 * 7, 30);  // played: no longer a candidate
    homeRebuildCheck(&home, &catalog, &board, NOON);
    const HomeRow* daily = row(HOME_ROW_DAILY);
    ASSERT_NE(daily, nullptr);
    EXPECT_TRUE(daily->wide);
    std::vector<int> candidates;
    for (int i = 0; i < 20; i++)
        if (i < 3 || i > 6) candidates.push_back(100 + i * 7);
    std::sort(candidates.begin(), candidates.end(), [](int a, int b) { return expectedKey(a) < expectedKey(b); });
    char date[HOME_DATE_SIZE];
    homeFinnishDate(NOON, date);
    int n = (int)candidates.size();  // 16: more than 11, so the window moves six a day
    // Works out the window by hand: 2024-06-01 is day 19875, times 6 is 119250, and modulo 16
    // leaves 2. The pick is then places 2 to 7 in key order. The product is taken in 64 bits
    // before the modulo.
    int start = (int)((int64_t)homeDayNumber(date) * 6 % n);
    std::vector<int> expected;
    // The modulo also wraps a window that runs past the last candidate back to the first.
    for (int k = 0; k < 6; k++) expected.push_back(candidates[(start + k) % n]);
    EXPECT_EQ(ids(daily), expected);
    // The next Finnish day moves the window.
    homeRebuildCheck(&home, &catalog, &board, NOON + 86400);
    std::vector<int> tomorrow;
    // One day more adds 6 to the start, so the window moves from places 2 to 7 on to places 8 to
    // 13 and the two days share no game.
    for (int k = 0; k < 6; k++) tomorrow.push_back(candidates[(start + 6 + k) % n]);
    EXPECT_EQ(ids(row(HOME_ROW_DAILY)), tomorrow);
}

// All five games share a genre, so it is the empty history that keeps the taste rows away. The
// daily pick fails for another reason: five candidates are fewer than the six it shows.
TEST_F(HomeFixture, NoHistoryGivesNoTasteRowsAndFiveCandidatesNoDailyPick) {
    std::vector<Game> games;
    for (int i = 0; i < 5; i++) games.push_back({10 + i, "Peli " + std::to_string(i), 1990, {"Pulma"}});
    catalogtest::load(&catalog, catalogtest::document(games, {}));
    homeRebuildCheck(&home, &catalog, &board, NOON);
    for (int32_t kind : {HOME_ROW_FAVOURITE_GENRE, HOME_ROW_GENRE_THEME, HOME_ROW_THREE_HITS, HOME_ROW_RARE_TAG,
                         HOME_ROW_DAILY, HOME_ROW_DEVELOPER_MORE})
        EXPECT_EQ(row(kind), nullptr) << kind;
}

// Both conditions are tried on their own. Three games of 200 seconds make exactly 600 and pass,
// one second less fails, and 800 seconds over only two games fail as well.
TEST_F(HomeFixture, FavouriteGenreNeedsTenMinutesOverThreePlayedGames) {
    const struct {
        int64_t seconds[3];
        int played;
        bool row;
    } cases[] = {
        {{200, 200, 200}, 3, true},
        {{200, 200, 199}, 3, false},  // 599 seconds
        {{400, 400, 0}, 2, false},    // two played games only
    };
    for (const auto& c : cases) {
        // Drops the plays of the case before; play() appends, so they would otherwise count
        // towards this case's seconds and games.
        homeStateFree(&home);
        std::vector<Game> games;
        for (int i = 0; i < 3; i++) games.push_back({1 + i, "Pelattu " + std::to_string(i), 1990, {"Seikkailu"}});
        // Eight unplayed games of the same genre give the row something to offer. Their ids start
        // at 50, which is how the loop at the end tells them from the played ones.
        for (int i = 0; i < 8; i++) games.push_back({50 + i, "Uusi " + std::to_string(i), 1990, {"Seikkailu"}});
        catalogtest::load(&catalog, catalogtest::document(games, {}));
        for (int i = 0; i < c.played; i++) play(1 + i, c.seconds[i]);
        homeRebuildCheck(&home, &catalog, &board, NOON);
        const HomeRow* more = row(HOME_ROW_FAVOURITE_GENRE);
        EXPECT_EQ(more != nullptr, c.row) << c.seconds[2] << " " << c.played;
        // In the cases that expect no row there is nothing further to look at, and the checks
        // below would read through a null pointer.
        if (!more) continue;
        EXPECT_EQ(more->kindA, CATALOG_FACET_GENRES);
        EXPECT_EQ(more->entryA, catalogtest::facetOf(&catalog, CATALOG_FACET_GENRES, "Seikkailu"));
        for (int id : ids(more)) EXPECT_GE(id, 50);  // never a played game
    }
}

TEST_F(HomeFixture, GenreRowsNeedTwelveGames) {
    std::vector<Game> games;
    for (int i = 0; i < 12; i++) games.push_back({1 + i, "A" + std::to_string(i), 1990, {"Pulma"}});
    for (int i = 0; i < 11; i++) games.push_back({100 + i, "B" + std::to_string(i), 1990, {"Urheilu"}});
    catalogtest::load(&catalog, catalogtest::document(games, {}));
    homeRebuildCheck(&home, &catalog, &board, NOON);
    // Collects every genre row instead of asking row(), which stops at the first. A single entry
    // then shows both that 12 games are enough and that the 11 of the other genre are not.
    std::vector<int32_t> entries;
    for (int32_t i = 0; i < home.rowCount; i++)
        if (home.rows[i].kind == HOME_ROW_GENRE) entries.push_back(home.rows[i].entryA);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], catalogtest::facetOf(&catalog, CATALOG_FACET_GENRES, "Pulma"));
}

TEST_F(HomeFixture, MostDiscussedNeedsSixGames) {
    for (int games = 5; games <= 6; games++) {
        homeStateFree(&home);
        std::vector<Game> list;
        for (int i = 0; i < 8; i++) list.push_back({1 + i, "P" + std::to_string(i)});
        catalogtest::load(&catalog, catalogtest::document(list, {}));
        // The board is filled by appending, so it has to be emptied first or the second round
        // would start with the threads of the first.
        board = {};
        board.state = FORUM_LOADED;
        for (int i = 0; i < games; i++) board.rows[board.count++] = {100 + i, 1 + i, 2 + i, 0, 0, {}, {}, {}, {}};
        // This thread makes the first round sharp: the board then has six threads but only five
        // with replies. If it counted, the row would appear one game too early.
        board.rows[board.count++] = {200, 8, 1, 0, 0, {}, {}, {}, {}};  // no replies yet
        homeRebuildCheck(&home, &catalog, &board, NOON);
        const HomeRow* popular = row(HOME_ROW_DISCUSSED);
        if (games < 6) {
            EXPECT_EQ(popular, nullptr);
            continue;
        }
        ASSERT_NE(popular, nullptr);
        // The thread of game i + 1 has the number 2 + i, so game 6 leads with 7 and game 1 comes
        // last with 2. Game 7 has no thread and game 8 no replies, and neither is listed.
        EXPECT_EQ(ids(popular), (std::vector<int>{6, 5, 4, 3, 2, 1}));
    }
}

TEST_F(HomeFixture, SearchRanksTitlesBeforeCategoriesAndLettersLast) {
    // Each title is made for one kind of match. "Pelaa ulkona ma" holds p, u, l, m, a only
    // scattered and in that order, and "Muu" does not match at all, so seven of the eight games
    // are found.
    std::vector<Game> games = {
        {1, "Iso pulma"}, {2, "Pulmapeli"}, {3, "Pulma"}, {4, "Apulmat"},
        {5, "Pelaa ulkona ma"}, {6, "Zeta", 1990, {"Pulma"}}, {7, "Aaa", 1990, {}, {"Pulmailu"}},
        {8, "Muu"},
    };
    catalogtest::load(&catalog, catalogtest::document(games, {}));
    homeRebuildCheck(&home, &catalog, &board, NOON);
    snprintf(home.searchText, sizeof home.searchText, "pulma");
    homeSearchRun(&home, &catalog);
    std::vector<int> order, ranks;
    for (int32_t i = 0; i < home.resultCount; i++) {
        order.push_back(catalog.live.games[home.results[i].index].id);
        ranks.push_back(home.results[i].rank);
    }
    // Equal title, prefix, word start, inside, category prefix (both the
    // genre equal and the theme prefix), the letters in order.
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 4, 7, 6, 5}));
    EXPECT_EQ(ranks, (std::vector<int>{0, 1, 2, 3, 4, 4, 6}));
    EXPECT_EQ(home.resultRow.kind, HOME_ROW_SEARCH);
    EXPECT_EQ(home.resultRow.count, 7);
    // An empty text must give no results, not the whole catalogue, although every title begins
    // with an empty string.
    home.searchText[0] = 0;
    homeSearchRun(&home, &catalog);
    EXPECT_EQ(home.resultCount, 0);
}

// The search as written out plainly: every title and name upper-cased at
// the keystroke, every match sorted, the first eight kept.
std::vector<HomeResult> plainSearch(const GameCatalog* catalog, const char* text) {
    char term[HOME_SEARCH_SIZE];
    // The text goes through the same folding as the names below, so plain byte comparisons are
    // enough to ignore case.
    strFoldUpper(text, term, sizeof term);
    uint32_t n = catalog->live.gameCount;
    std::vector<int32_t> rank(n);
    // A negative rank means no match. The title is ranked first, and the categories can only
    // improve on that.
    for (uint32_t i = 0; i < n; i++) rank[i] = titleMatchRank(catalog->live.games[i].title, term);
    for (int kind : {CATALOG_FACET_GENRES, CATALOG_FACET_THEMES, CATALOG_FACET_DEVELOPERS, CATALOG_FACET_TAGS,
                     CATALOG_FACET_PUBLISHERS}) {
        const CatalogFacetTable* table = &catalog->live.facets[kind];
        for (uint32_t e = 0; e < table->count; e++) {
            char name[160];
            strFoldUpper(table->items[e].name ? table->items[e].name : "", name, sizeof name);
            // For the term PULMA, PULMAILU begins with it and gets 4, APULMAT has it inside and
            // gets 5. An equal name counts as a prefix.
            int32_t value = strncmp(name, term, strlen(term)) == 0 ? 4 : strstr(name, term) ? 5 : -1;
            if (value < 0) continue;
            for (uint32_t k = 0; k < table->items[e].gameCount; k++) {
                int32_t g = table->items[e].games[k];
                // A category only ever lowers the number. It lifts a game with rank 6, or with
                // none, to 4 or 5, but a title match of 0 to 3 stays as it is.
                if (rank[g] < 0 || rank[g] > value) rank[g] = value;
            }
        }
    }
    std::vector<int32_t> found;
    for (uint32_t i = 0; i < n; i++)
        if (rank[i] >= 0) found.push_back((int32_t)i);
    // Results are ordered by rank, then title length in bytes, then folded title, then id. The
    // folded title is cut at 255 bytes, so long titles that differ only after that are told apart
    // by id. The string is copied into the tuple because the buffer ends with the call.
    auto key = [&](int32_t g) {
        const char* title = catalog->live.games[g].title ? catalog->live.games[g].title : "";
        char folded[256];
        strFoldUpper(title, folded, sizeof folded);
        return std::make_tuple(rank[g], strlen(title), std::string(folded), catalog->live.games[g].id);
    };
    // Ids are drawn at random and can repeat, so two records may agree in the whole key. The
    // stable sort then leaves them in catalogue order, which makes the expected list unambiguous.
    std::stable_sort(found.begin(), found.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
    std::vector<HomeResult> out;
    for (size_t i = 0; i < found.size() && i < (size_t)HOME_RESULTS_MAX; i++) out.push_back({found[i], rank[found[i]]});
    return out;
}

TEST_F(HomeFixture, SearchMatchesThePlainSearchOnRandomCatalogues) {
    // Letters that fold (a-z, the Latin-1 ones), letters that do not, and
    // separators; some titles longer than the folded 255 bytes.
    const char* const PIECES[] = {"a", "b", "s", "t", "ä", "Ä", "å", "Å", "ö", "é", "É", "ß", "÷", " ", "-", ":",
                                  "1", "X", "Star", "star", "Pulma", "ö ö"};
    constexpr int PIECE_COUNT = (int)(sizeof PIECES / sizeof PIECES[0]);
    // A fixed seed makes each run produce the same catalogues and texts, so a failing round can be
    // repeated. The arithmetic wraps at 32 bits, and next() drops the low eight bits, which vary
    // least in such a generator.
    uint32_t seed = 12345;
    auto next = [&](uint32_t bound) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    auto words = [&](int most) {
        std::string out;
        int pieces = 1 + (int)next((uint32_t)most);
        for (int p = 0; p < pieces; p++) out += PIECES[next(PIECE_COUNT)];
        return out;
    };
    for (int round = 0; round < 12; round++) {
        std::vector<Game> games;
        int count = 1 + (int)next(300);
        for (int i = 0; i < count; i++) {
            // About one title in ten may have up to 120 pieces and so pass the folded 255 bytes;
            // the others have at most six.
            Game g = {1 + (int)next(500), words(next(10) == 0 ? 120 : 6)};
            if (next(3) == 0) g.genres = {words(3)};
            if (next(4) == 0) g.themes = {words(3)};
            if (next(4) == 0) g.developers = {words(4)};
            if (next(5) == 0) g.tags = {words(2), words(2)};
            games.push_back(g);
        }
        // The same state goes on from round to round, as the catalogue is
        // refreshed: what it keeps of the last one must not answer for this.
        std::string text = catalogtest::document(games, {});
        setenv("RUVVA_FILES_ORIGIN", "https://files.example", 1);
        // Parsing and swapping come before the rebuild check, so that catalog.live holds this
        // round's games when the home state and the search read it.
        ASSERT_TRUE(catalogParseDocument(&catalog, text.data(), text.size())) << catalog.error;
        catalogSwap(&catalog);
        homeRebuildCheck(&home, &catalog, &board, NOON);
        for (int typed = 0; typed < 25; typed++) {
            std::string text;
            if (typed % 3 == 0) {
                // A piece of a title as typed so far.
                const char* title = catalog.live.games[next(catalog.live.gameCount)].title;
                // The start may be the very end of the title and the length may be 0, so empty
                // texts occur too. Both count bytes, so a cut can fall inside a two-byte letter
                // such as ä, and the searches have to agree on that as well.
                size_t length = strlen(title), from = next((uint32_t)length + 1);
                text.assign(title + from, std::min(length - from, (size_t)next(6)));
            } else {
                text = words(3);
            }
            snprintf(home.searchText, sizeof home.searchText, "%s", text.c_str());
            homeSearchRun(&home, &catalog);
            // plainSearch would match every game on an empty text, while the search proper returns
            // none, so that case is answered here.
            std::vector<HomeResult> want = text.empty() ? std::vector<HomeResult>{} : plainSearch(&catalog, text.c_str());
            // The sizes must agree before the loop below may index the results by the expected
            // list, hence an ASSERT.
            ASSERT_EQ(home.resultCount, (int32_t)want.size()) << "round " << round << " text '" << text << "'";
            for (size_t i = 0; i < want.size(); i++) {
                EXPECT_EQ(home.results[i].index, want[i].index) << "round " << round << " text '" << text << "' " << i;
                EXPECT_EQ(home.results[i].rank, want[i].rank) << "round " << round << " text '" << text << "' " << i;
                EXPECT_EQ(home.resultRow.games[i], want[i].index);
            }
        }
    }
}

TEST_F(HomeFixture, TomorrowsSlideTakesOverWithoutARebuild) {
    std::vector<Game> games;
    // The last value is the one the changed row sorts by: 1000 for game 10 up to 1003 for game 13,
    // so the highest id comes first.
    for (int i = 0; i < 4; i++) games.push_back({10 + i, "P" + std::to_string(i), 1990, {}, {}, {}, {}, false, false,
                                                 1000 + i});
    std::string front =
        "{\"switch_at\":2000,\"today\":{\"id\":13,\"shots\":[\"https://img.example/a.png\"]},"
        "\"tomorrow\":{\"id\":12,\"shots\":[\"https://img.example/d.png\"]},\"slides\":[{\"id\":11,\"shots\":[\"https://img.example/b.png\"]},{\"id\":13,\"shots\":[\"https://img.example/c.png\"]}]}";
    catalogtest::load(&catalog, catalogtest::document(games, {}, front));
    homeRebuildCheck(&home, &catalog, &board, 1000);
    // Before the switch at 2000 the slides are today's game 13 and then 11. The second 13 in the
    // list is a repeat and adds no slide.
    ASSERT_EQ(home.featuredCount, 2);
    EXPECT_EQ(catalog.live.games[home.featured[0].index].id, 13);
    EXPECT_EQ(home.gameOfDay, home.featured[0].index);
    const HomeRow* changed = row(HOME_ROW_CHANGED);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(ids(changed), (std::vector<int>{12, 10}));  // featured games left out
    home.rows[0].first = 1;
    homeRebuildCheck(&home, &catalog, &board, 2001);
    // After the switch game 12 leads and 11 and 13 follow from the slide list, three in all. Only
    // the time given to the check has changed; catalogue and history are the same.
    ASSERT_EQ(home.featuredCount, 3);
    EXPECT_EQ(catalog.live.games[home.featured[0].index].id, 12);
    EXPECT_EQ(home.featured[0].slide, HOME_SLIDE_TOMORROW);
    // Game 12 was in this row a moment ago and leaves it now that it is featured, so the row has
    // to follow the slides and not just the catalogue.
    EXPECT_EQ(ids(row(HOME_ROW_CHANGED)), (std::vector<int>{10}));
}

}  // namespace
