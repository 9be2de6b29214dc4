// The home page's rows: featured list, discovery rows from the play history,
// the daily pick, most discussed, changed, developer, multiplayer and
// category rows, and the search ranking. Runs only when a rebuild key moves.
#include "views/home_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "catalog/catalog.h"
#include "core/log.h"
#include "core/string_util.h"
#include "forum/forum.h"
#include "views/browse.h"
#include "base/text.h"

// Sizes of the stack buffers for folded text, terminator included. The search index measures its
// one memory block with the same limits, so counting and folding must keep using the same constant
// for the same kind of text.
constexpr size_t FOLD_NAME = 160;
constexpr size_t FOLD_TITLE = 256;
// The three constants below fix the order of the daily row's games; changing one of them
// reshuffles that row for every player.
constexpr uint64_t FNV64_BASIS = 0x14650fb0739d0383ull;
constexpr uint64_t FNV64_PRIME = 0x100000001b3ull;
constexpr uint64_t DAILY_SALT = 0x5a17;

// Null means the system clock. With a function set here, date and slide logic can run at a chosen
// moment.
static int64_t (*g_wallNow)() = nullptr;

void homeWallClockSet(int64_t (*now)()) { g_wallNow = now; }
int64_t homeWallNow() { return g_wallNow ? g_wallNow() : (int64_t)time(nullptr); }

// ---- the Finnish date ----

static int monthDays(int year, int month) {
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is 1 to 12 and indexes the table unchecked. The century rule matters: 2000 gives
    // February 29 days, 1900 gives 28.
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

// Works out the Finnish offset by rule from the UTC date, so the result does not depend on the
// time zone set on the machine. The offset is 2 hours in winter and 3 in summer; only March and
// October need the exact switch moment.
void homeFinnishDate(int64_t now, char out[HOME_DATE_SIZE]) {
    time_t t = (time_t)now;
    struct tm utc;
    gmtime_r(&t, &utc);
    int month = utc.tm_mon + 1;
    int days = monthDays(utc.tm_year + 1900, month);
    // Moves the weekday forward from today to the month's last day, with Sunday as 0. On Tuesday
    // 10 October 2023 this is (2 + 21) % 7 = 2, so the 31st is a Tuesday and the last Sunday is 31
    // - 2 = 29.
    int lastWeekday = (utc.tm_wday + (days - utc.tm_mday)) % 7;
    int lastSunday = days - lastWeekday;
    int64_t offset = 2;
    if (month >= 4 && month <= 9) offset = 3;
    // Summer time starts and ends at 01:00 UTC on the last Sundays of March and October.
    if (month == 3 && (utc.tm_mday > lastSunday || (utc.tm_mday == lastSunday && utc.tm_hour >= 1))) offset = 3;
    // October runs the March test backwards: summer time holds until 01:00 UTC on the last Sunday.
    // From that hour the default of 2 stays.
    if (month == 10 && (utc.tm_mday < lastSunday || (utc.tm_mday == lastSunday && utc.tm_hour < 1))) offset = 3;
    // The offset is added to the timestamp and the sum is split as if it were UTC, which yields
    // local calendar fields. At 22:30 UTC on 31 December the date is already 1 January.
    time_t local = (time_t)(now + offset * 3600);
    struct tm day;
    gmtime_r(&local, &day);
    // The remainder keeps the year at four digits, so the text has a fixed width that
    // homeDayNumber can read back.
    snprintf(out, HOME_DATE_SIZE, "%04d-%02d-%02d", (day.tm_year + 1900) % 10000, day.tm_mon + 1, day.tm_mday);
}

// Turns a date text into days since 1970-01-01, giving consecutive numbers over month and year
// ends, which the daily rotation needs. A null, unreadable or out of range date gives 0, the same
// as 1970-01-01 itself. The result is never negative, and callers take remainders of it to index
// lists.
int32_t homeDayNumber(const char* date) {
    int y = 0, m = 0, d = 0;
    if (!date || sscanf(date, "%4d-%2d-%2d", &y, &m, &d) != 3) return 0;
    if (y < 1970 || m < 1 || m > 12 || d < 1) return 0;
    // Days from civil, proleptic Gregorian.
    int64_t yy = m <= 2 ? y - 1 : y;
    // The calendar repeats every 400 years, or 146097 days. The year is positive here, so plain
    // division needs no correction for negative values.
    int64_t era = yy / 400;
    int64_t yoe = yy - era * 400;
    // Counts months from March as 0, so that the leap day comes last in the shifted year and does
    // not move the days before it. January and February belong to the year before, which is why yy
    // was lowered for them.
    int64_t mp = (m + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant subtracted is the day count of 1970-01-01 on this scale. For 2024-03-01: era 5,
    // yoe 24, doy 0, doe 8760 + 6 - 0 = 8766, and 730485 + 8766 - 719468 = 19783.
    return (int32_t)(era * 146097 + doe - 719468);
}

// Hashes only the game id, so a game keeps its key from day to day and from catalogue to
// catalogue. The daily change comes from pickStart, not from here.
uint64_t homeDailyKey(int32_t gameId) {
    uint32_t id = (uint32_t)gameId;
    uint64_t h = FNV64_BASIS;
    for (int i = 0; i < 4; i++) {
        // Takes the id byte by byte, lowest first, so the key is the same whatever the machine's
        // byte order.
        h ^= (id >> (8 * i)) & 0xff;
        h *= FNV64_PRIME;
    }
    h ^= DAILY_SALT;
    h *= FNV64_PRIME;
    return h;
}

// ---- helpers ----

static int foldCompare(const char* a, const char* b) {
    char fa[FOLD_TITLE], fb[FOLD_TITLE];
    strFoldUpper(a ? a : "", fa, sizeof fa);
    strFoldUpper(b ? b : "", fb, sizeof fb);
    return strcmp(fa, fb);
}

// The first catalogue game with the id, -1 none.
static int32_t indexOfId(const GameCatalog* catalog, int32_t id) {
    // Zero stands for no game, which is also what homeDaySlide returns when the front page has
    // none.
    if (id == 0) return -1;
    for (uint32_t i = 0; i < catalog->live.gameCount; i++)
        if (catalog->live.games[i].id == id) return (int32_t)i;
    return -1;
}

// Rows and rules use -1 for an unset kind or entry; both are accepted here and give null, so
// callers can pass them straight in. The pointer goes into the live catalogue and is good only as
// long as that table is.
static const CatalogFacet* facetAt(const GameCatalog* catalog, int32_t kind, int32_t entry) {
    if (kind < 0 || kind >= CATALOG_FACET_TABLES || entry < 0) return nullptr;
    const CatalogFacetTable* table = &catalog->live.facets[kind];
    return (uint32_t)entry < table->count ? &table->items[entry] : nullptr;
}

// Prepares the next free slot but does not count it. The caller raises rowCount once the row has
// games; a slot left uncounted is simply cleared and used again by the next append. Null means the
// page is full.
static HomeRow* rowAppend(HomeState* home, int32_t kind) {
    if (home->rowCount >= HOME_ROWS_MAX) return nullptr;
    HomeRow* row = &home->rows[home->rowCount];
    memset(row, 0, sizeof *row);
    row->kind = kind;
    // After the clearing, 0 would name a real facet table and entry, so unset has to be written as
    // -1.
    row->kindA = row->entryA = row->kindB = row->entryB = -1;
    return row;
}

static bool featuredHas(const HomeState* home, int32_t index) {
    for (int32_t i = 0; i < home->featuredCount; i++)
        if (home->featured[i].index == index) return true;
    return false;
}

// ---- featured list ----

int32_t homeDaySlide(const GameCatalog* catalog, int64_t now, int32_t* slide) {
    const CatalogFront* front = &catalog->front;
    if (front->tomorrow.id != 0 && front->switchAt > 0 && now + catalog->header.clockOffset >= front->switchAt) {
        if (slide) *slide = HOME_SLIDE_TOMORROW;
        return front->tomorrow.id;
    }
    if (front->today.id != 0) {
        if (slide) *slide = HOME_SLIDE_TODAY;
        return front->today.id;
    }
    return 0;
}

void homeFeaturedBuild(HomeState* home, const GameCatalog* catalog, int64_t now) {
    home->featuredCount = 0;
    home->gameOfDay = -1;
    int32_t slide = 0;
    // Stored even when the catalogue lacks the game. homeRebuildCheck compares against this id to
    // notice the switch, and storing it stops the list being rebuilt on every check.
    home->slideGameId = homeDaySlide(catalog, now, &slide);
    int32_t dayIndex = indexOfId(catalog, home->slideGameId);
    // The game of the day goes in first, so the duplicate test below drops it from the website's
    // slides rather than the other way round.
    if (dayIndex >= 0) {
        home->featured[home->featuredCount++] = {dayIndex, slide};
        home->gameOfDay = dayIndex;
    }
    const CatalogFront* front = &catalog->front;
    for (uint32_t i = 0; i < front->slideCount && i < CATALOG_SLIDES_MAX && home->featuredCount < HOME_FEATURED_MAX;
         i++) {
        int32_t index = indexOfId(catalog, front->slides[i].id);
        // A slide whose game is not in the live catalogue is passed over, and a game sent twice
        // keeps its first place.
        if (index < 0 || featuredHas(home, index)) continue;
        home->featured[home->featuredCount++] = {index, (int32_t)i};
    }
    if (home->featuredCount == 0) LOGF(LOG_WARN, "home: the website sent no front page slide");
    // The position survives a rebuild so the carousel does not jump; it returns to the start only
    // when the new list is too short for it.
    if (home->carouselPosition >= home->featuredCount) home->carouselPosition = 0;
}

// ---- changed, developer and multiplayer rows ----

void homeChangedRowFill(HomeState* home, const GameCatalog* catalog, HomeRow* row) {
    row->kind = HOME_ROW_CHANGED;
    row->kindA = row->entryA = row->kindB = row->entryB = -1;
    row->wide = 1;
    row->count = 0;
    const CatalogGame* games = catalog->live.games;
    auto before = [&](int32_t a, int32_t b) {
        if (games[a].changed != games[b].changed) return games[a].changed > games[b].changed;
        int c = foldCompare(games[a].title, games[b].title);
        if (c) return c < 0;
        return games[a].id < games[b].id;
    };
    int32_t list[HOME_LIST_MAX];
    int32_t n = 0;
    for (uint32_t i = 0; i < catalog->live.gameCount; i++) {
        if (games[i].changed <= 0 || featuredHas(home, (int32_t)i)) continue;
        // Insertion into the best 16.
        int32_t at = n;
        while (at > 0 && before((int32_t)i, list[at - 1])) at--;
        // The place reaches HOME_LIST_MAX only when the list is full and the game ranks behind all
        // of it.
        if (at >= HOME_LIST_MAX) continue;
        // The count grows before the shift, so the move covers just the entries that stay. In a
        // full list of 16 with place 3, 16 - 1 - 3 = 12 entries move down one and the last is
        // overwritten; in a list grown from 5 to 6, two move.
        if (n < HOME_LIST_MAX) n++;
        memmove(list + at + 1, list + at, sizeof(int32_t) * (size_t)(n - 1 - at));
        list[at] = (int32_t)i;
    }
    memcpy(row->games, list, sizeof(int32_t) * (size_t)n);
    memset(row->affinity, 0, sizeof row->affinity);
    row->count = n;
    // A refill keeps the row's first unless it now lies past the count.
    if (row->first > 0 && row->first > n) row->first = 0;
}

// The developer entry of the last played game, -1 none; its game in *played.
static int32_t developerOfLastPlay(const HomeState* home, const GameCatalog* catalog, int32_t* played) {
    for (int32_t i = 0; i < home->playCount; i++) {
        int32_t index = indexOfId(catalog, home->plays[i].gameId);
        if (index < 0) continue;
        *played = index;
        const char* developers = catalog->live.games[index].developers;
        char name[FOLD_NAME];
        // The field can hold several developers separated by commas; only the first one counts.
        // "Alpha , Beta" gives "Alpha" once the blanks at the end are cut.
        size_t n = strcspn(developers ? developers : "", ",");
        if (n > FOLD_NAME - 1) n = FOLD_NAME - 1;
        memcpy(name, developers, n);
        name[n] = 0;
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = 0;
        // A game without a developer ends the search: an earlier play is not tried instead.
        if (!name[0]) return -1;
        const CatalogFacetTable* table = &catalog->live.facets[CATALOG_FACET_DEVELOPERS];
        for (uint32_t e = 0; e < table->count; e++)
            if (foldCompare(table->items[e].name, name) == 0) return (int32_t)e;
        return -1;
    }
    return -1;
}

// Adds more games by the developer of the last played game and returns that developer's entry. The
// entry comes back even when no row was added, so that homeTagRows can leave the developer out; -1
// excludes nothing.
static int32_t developerRow(HomeState* home, const GameCatalog* catalog) {
    int32_t played = -1;
    int32_t entry = developerOfLastPlay(home, catalog, &played);
    const CatalogFacet* facet = facetAt(catalog, CATALOG_FACET_DEVELOPERS, entry);
    if (!facet) return -1;
    HomeRow* row = rowAppend(home, HOME_ROW_DEVELOPER_MORE);
    if (!row) return entry;
    row->kindA = CATALOG_FACET_DEVELOPERS;
    row->entryA = entry;
    row->wide = 1;
    for (uint32_t i = 0; i < facet->gameCount && row->count < HOME_ROW_GAMES; i++)
        if (facet->games[i] != played) row->games[row->count++] = facet->games[i];
    // A developer whose only game is the one just played leaves the row empty, and the slot stays
    // uncounted.
    if (row->count > 0) home->rowCount++;
    return entry;
}

static void multiplayerRow(HomeState* home, const GameCatalog* catalog) {
    HomeRow* row = rowAppend(home, HOME_ROW_MULTIPLAYER);
    if (!row) return;
    // Fills in catalogue order and stops at a full row, so the games at the front of the catalogue
    // win.
    for (uint32_t i = 0; i < catalog->live.gameCount && row->count < HOME_ROW_GAMES; i++)
        if (catalog->live.games[i].multiplayer) row->games[row->count++] = (int32_t)i;
    if (row->count > 0) home->rowCount++;
}

// Adds a row for each of the largest entries of one facet table. Each round scans for the biggest
// entry not yet taken, ties by name, and stops when none has the minimum. With a minimum of 12 and
// sizes 20, 11 and 15, the rows are those of 20 and 15.
void homeTagRows(HomeState* home, const GameCatalog* catalog, int32_t kind, int32_t rowKind, int32_t minimum,
                 int32_t excluded) {
    const CatalogFacetTable* table = &catalog->live.facets[kind];
    // Asks for at least one byte, since calloc may return null for zero and an empty table would
    // then look like a memory failure.
    uint8_t* taken = (uint8_t*)calloc(table->count ? table->count : 1, 1);
    if (!taken) {
        LOGF(LOG_WARN, "home: the tag rows ran out of memory");
        return;
    }
    for (int32_t round = 0; round < HOME_TAG_ROWS_MAX && home->rowCount < HOME_ROWS_MAX; round++) {
        int32_t best = -1;
        for (uint32_t e = 0; e < table->count; e++) {
            const CatalogFacet* f = &table->items[e];
            if (taken[e] || f->gameCount < (uint32_t)minimum) continue;
            if (best < 0 || f->gameCount > table->items[best].gameCount ||
                (f->gameCount == table->items[best].gameCount && foldCompare(f->name, table->items[best].name) < 0))
                best = (int32_t)e;
        }
        if (best < 0) break;
        taken[best] = 1;
        // The excluded entry is marked as taken and uses up its round, so the table then yields
        // one row fewer at most.
        if (best == excluded) continue;
        // The loop condition has already made sure of a free slot, so the append cannot return
        // null.
        HomeRow* row = rowAppend(home, rowKind);
        row->kindA = kind;
        row->entryA = best;
        const CatalogFacet* f = &table->items[best];
        for (uint32_t i = 0; i < f->gameCount && row->count < HOME_ROW_GAMES; i++)
            row->games[row->count++] = f->games[i];
        home->rowCount++;
    }
    free(taken);
}

// ---- most discussed ----

static void popularRow(HomeState* home, const GameCatalog* catalog, const ForumBoard* board) {
    if (home->rowCount >= HOME_ROWS_MAX || !board || board->state != FORUM_LOADED || board->count <= 0 ||
        catalog->live.gameCount == 0)
        return;
    uint32_t n = catalog->live.gameCount;
    int32_t* counts = (int32_t*)malloc(sizeof(int32_t) * n);
    // The counts live in a block of one number per game, indexed like the catalogue.
    if (!counts) {
        LOGF(LOG_WARN, "home: the popular row ran out of memory");
        return;
    }
    gameDiscussionCounts(catalog, board, counts);
    const CatalogGame* games = catalog->live.games;
    auto before = [&](int32_t a, int32_t b) {
        if (counts[a] != counts[b]) return counts[a] > counts[b];
        int c = foldCompare(games[a].title, games[b].title);
        if (c) return c < 0;
        return games[a].id < games[b].id;
    };
    int32_t list[HOME_LIST_MAX];
    int32_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (counts[i] <= 0) continue;
        int32_t at = count;
        while (at > 0 && before((int32_t)i, list[at - 1])) at--;
        if (at >= HOME_LIST_MAX) continue;
        if (count < HOME_LIST_MAX) count++;
        memmove(list + at + 1, list + at, sizeof(int32_t) * (size_t)(count - 1 - at));
        list[at] = (int32_t)i;
    }
    // The ordering function reads counts through a reference, so it must not be called after this
    // point. The list holds only game indexes and stays usable.
    free(counts);
    // Too few discussed games give no row at all rather than a short one.
    if (count < HOME_PICK_MIN) return;
    HomeRow* row = rowAppend(home, HOME_ROW_DISCUSSED);
    row->wide = 1;
    memcpy(row->games, list, sizeof(int32_t) * (size_t)count);
    row->count = count;
    home->rowCount++;
}

// ---- discovery ----

struct DiscoveryScratch {
    uint32_t games;
    int64_t* seconds;
    int32_t* plays;
    // 1 when the game may be offered in a discovery row.
    uint8_t* candidate;
    // How many of the player's strongest categories the game belongs to, capped at
    // HOME_AFFINITY_MAX.
    uint8_t* affinity;
    // 1 for the games of the favourite genre; all zero while there is none.
    uint8_t* favourite;
    // The two member maps are shared by all rules and marked afresh for each one that needs them.
    uint8_t* memberA;
    uint8_t* memberB;
    // Play time per entry, and below it the number of games played. Only genres, themes and tags
    // get arrays; the other tables stay null.
    int64_t* sums[CATALOG_FACET_TABLES];
    int32_t* played[CATALOG_FACET_TABLES];
    int32_t day;
};

// Conditions a candidate must meet to enter one discovery row. A kind of -1 sets no condition,
// while a kind with entry -1 lets no game through. The rules are written as plain value lists, so
// the order of the fields must not change.
struct DiscoveryRule {
    int32_t kind, kindA, entryA, kindB, entryB;
    int32_t minAffinity;
    int32_t onlyFavourite, withoutFavourite;
};

static void scratchFree(DiscoveryScratch* s) {
    free(s->seconds);
    free(s->plays);
    free(s->candidate);
    free(s->affinity);
    free(s->favourite);
    free(s->memberA);
    free(s->memberB);
    for (int k = 0; k < CATALOG_FACET_TABLES; k++) {
        free(s->sums[k]);
        free(s->played[k]);
    }
    memset(s, 0, sizeof *s);
}

// Clears the whole map before marking, because maps are used again from rule to rule. An unknown
// entry leaves it empty, and game indexes outside the catalogue are skipped.
static void memberMark(const GameCatalog* catalog, uint8_t* map, int32_t kind, int32_t entry) {
    memset(map, 0, catalog->live.gameCount ? catalog->live.gameCount : 1);
    const CatalogFacet* f = facetAt(catalog, kind, entry);
    if (!f) return;
    for (uint32_t i = 0; i < f->gameCount; i++)
        if (f->games[i] >= 0 && (uint32_t)f->games[i] < catalog->live.gameCount) map[f->games[i]] = 1;
}

// The start of a day's window over n sorted games.
static int32_t pickStart(int32_t day, int32_t n) {
    // Moves the window six games a day in a list of 12 or more, one game in a shorter one. With 20
    // games, day 3 starts at 18 and day 4 at 24 % 20 = 4. The day must not be negative and n must
    // be above 0, or the result cannot index the list.
    int64_t step = n > 11 ? 6 : 1;
    return (int32_t)(((int64_t)day * step) % n);
}

// Filters the candidates through one rule, sorts them by affinity and shows the day's window of
// them. Games are not struck off afterwards, so the same game can turn up in several discovery
// rows.
static void discoveryRow(HomeState* home, const GameCatalog* catalog, DiscoveryScratch* s, const DiscoveryRule* rule) {
    if (home->rowCount >= HOME_ROWS_MAX) return;
    bool useA = rule->kindA >= 0 && rule->entryA >= 0, useB = rule->kindB >= 0 && rule->entryB >= 0;
    if (useA) memberMark(catalog, s->memberA, rule->kindA, rule->entryA);
    if (useB) memberMark(catalog, s->memberB, rule->kindB, rule->entryB);
    int32_t* list = (int32_t*)malloc(sizeof(int32_t) * (s->games ? s->games : 1));
    if (!list) {
        LOGF(LOG_WARN, "home: the discovery rows ran out of memory");
        return;
    }
    int32_t n = 0;
    for (uint32_t i = 0; i < s->games; i++) {
        if (!s->candidate[i]) continue;
        if (rule->kindA >= 0 && (!useA || !s->memberA[i])) continue;
        if (rule->kindB >= 0 && (!useB || !s->memberB[i])) continue;
        if (s->affinity[i] < rule->minAffinity) continue;
        if (rule->onlyFavourite && !s->favourite[i]) continue;
        if (rule->withoutFavourite && s->favourite[i]) continue;
        list[n++] = (int32_t)i;
    }
    if (n >= HOME_PICK_MIN) {
        // The catalogue index settles ties, so the order stays the same between rebuilds and the
        // window alone brings the change.
        std::stable_sort(list, list + n, [&](int32_t a, int32_t b) {
            if (s->affinity[a] != s->affinity[b]) return s->affinity[a] > s->affinity[b];
            return a < b;
        });
        int32_t start = pickStart(s->day, n);
        HomeRow* row = rowAppend(home, rule->kind);
        row->kindA = rule->kindA;
        row->entryA = rule->entryA;
        row->kindB = rule->kindB;
        row->entryB = rule->entryB;
        row->wide = 1;
        for (int32_t k = 0; k < HOME_PICK_GAMES; k++) {
            // The window wraps from the end of the list to its start: with 20 games and start 18
            // it takes 18, 19, 0, 1 and on. HOME_PICK_MIN must not be set below HOME_PICK_GAMES,
            // or the wrap would show a game twice.
            int32_t g = list[(start + k) % n];
            row->games[k] = g;
            row->affinity[k] = s->affinity[g];
        }
        row->count = HOME_PICK_GAMES;
        home->rowCount++;
    }
    free(list);
}

// Offers candidates in the order of their hashed ids, which mixes the catalogue but stays fixed,
// while pickStart moves the window each day. It uses no affinity, so it works without any play
// history.
static void dailyRow(HomeState* home, const GameCatalog* catalog, DiscoveryScratch* s) {
    if (home->rowCount >= HOME_ROWS_MAX) return;
    struct Keyed {
        uint64_t key;
        int32_t index;
    };
    Keyed* list = (Keyed*)malloc(sizeof(Keyed) * (s->games ? s->games : 1));
    if (!list) {
        LOGF(LOG_WARN, "home: the discovery rows ran out of memory");
        return;
    }
    int32_t n = 0;
    for (uint32_t i = 0; i < s->games; i++)
        if (s->candidate[i]) list[n++] = {homeDailyKey(catalog->live.games[i].id), (int32_t)i};
    if (n >= HOME_PICK_MIN) {
        std::sort(list, list + n, [](const Keyed& a, const Keyed& b) {
            // Equal keys fall back to the catalogue index, which keeps the order definite.
            if (a.key != b.key) return a.key < b.key;
            return a.index < b.index;
        });
        int32_t start = pickStart(s->day, n);
        HomeRow* row = rowAppend(home, HOME_ROW_DAILY);
        row->wide = 1;
        for (int32_t k = 0; k < HOME_PICK_GAMES; k++) row->games[k] = list[(start + k) % n].index;
        row->count = HOME_PICK_GAMES;
        home->rowCount++;
    }
    free(list);
}

// One category with the play time spent in its games.
struct Taste {
    int32_t kind, entry;
    int64_t sum;
};

static bool tasteBefore(const GameCatalog* catalog, const Taste& a, const Taste& b) {
    if (a.sum != b.sum) return a.sum > b.sum;
    // Both entries are used without a null test, so only entries found in the live tables may be
    // compared.
    int c = foldCompare(facetAt(catalog, a.kind, a.entry)->name, facetAt(catalog, b.kind, b.entry)->name);
    if (c) return c < 0;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.entry < b.entry;
}

// The favourite entry of a kind: the largest sum among those with enough
// time and played games; ties to more played games, then the name.
static int32_t favouriteOf(const GameCatalog* catalog, const DiscoveryScratch* s, int32_t kind, int32_t minPlayed) {
    const CatalogFacetTable* table = &catalog->live.facets[kind];
    int32_t best = -1;
    for (uint32_t e = 0; e < table->count; e++) {
        int64_t sum = s->sums[kind][e];
        int32_t played = s->played[kind][e];
        // Both limits must be met, so a single long-played game does not make a favourite when
        // minPlayed is above 1.
        if (sum < HOME_FAVOURITE_SECONDS || played < minPlayed) continue;
        if (best < 0) {
            best = (int32_t)e;
            continue;
        }
        int64_t bs = s->sums[kind][best];
        int32_t bp = s->played[kind][best];
        if (sum > bs || (sum == bs && played > bp) ||
            (sum == bs && played == bp && foldCompare(table->items[e].name, table->items[best].name) < 0))
            best = (int32_t)e;
    }
    return best;
}

// Builds the rows drawn from the play history in fixed steps: play data per game, candidates, sums
// per category, affinity, then the rows. Each step reads what the one before filled in. Without
// memory it adds no rows, and the rest of the page is still built.
static void discoveryRows(HomeState* home, const GameCatalog* catalog, int32_t day) {
    DiscoveryScratch s = {};
    uint32_t n = catalog->live.gameCount;
    // At least one cell is requested, so that null always means failure.
    size_t cells = n ? n : 1;
    s.games = n;
    s.day = day;
    s.seconds = (int64_t*)calloc(cells, sizeof(int64_t));
    s.plays = (int32_t*)calloc(cells, sizeof(int32_t));
    s.candidate = (uint8_t*)calloc(cells, 1);
    s.affinity = (uint8_t*)calloc(cells, 1);
    s.favourite = (uint8_t*)calloc(cells, 1);
    s.memberA = (uint8_t*)calloc(cells, 1);
    s.memberB = (uint8_t*)calloc(cells, 1);
    bool ok = s.seconds && s.plays && s.candidate && s.affinity && s.favourite && s.memberA && s.memberB;
    static const int32_t SUMMED[] = {CATALOG_FACET_GENRES, CATALOG_FACET_THEMES, CATALOG_FACET_TAGS};
    for (int32_t kind : SUMMED) {
        size_t entries = catalog->live.facets[kind].count ? catalog->live.facets[kind].count : 1;
        s.sums[kind] = (int64_t*)calloc(entries, sizeof(int64_t));
        s.played[kind] = (int32_t*)calloc(entries, sizeof(int32_t));
        ok = ok && s.sums[kind] && s.played[kind];
    }
    if (!ok) {
        LOGF(LOG_WARN, "home: the discovery rows ran out of memory");
        scratchFree(&s);
        return;
    }
    const CatalogGame* games = catalog->live.games;
    for (int32_t i = 0; i < home->playCount; i++) {
        int32_t index = indexOfId(catalog, home->plays[i].gameId);
        // Plays of games no longer in the catalogue are ignored and count towards no category.
        if (index < 0) continue;
        if (home->plays[i].totalSeconds > 0) s.seconds[index] = home->plays[i].totalSeconds;
        if (home->plays[i].starts > 0) s.plays[index] = home->plays[i].starts;
    }
    for (uint32_t i = 0; i < n; i++) {
        const char* cover = games[i].coverImage ? games[i].coverImage : "";
        // Offers only games never started, not marked adult and with a cover of their own. The
        // test goes by starts, not by play time.
        s.candidate[i] = s.plays[i] == 0 && !games[i].adult && cover[0] && !strstr(cover, "default-boxart");
    }
    Taste taste[HOME_TASTE_MAX];
    int32_t tasteCount = 0;
    for (int32_t kind : SUMMED) {
        const CatalogFacetTable* table = &catalog->live.facets[kind];
        for (uint32_t e = 0; e < table->count; e++) {
            const CatalogFacet* f = &table->items[e];
            int64_t sum = 0;
            int32_t played = 0;
            for (uint32_t k = 0; k < f->gameCount; k++) {
                int32_t g = f->games[k];
                if (g < 0 || (uint32_t)g >= n) continue;
                sum += s.seconds[g];
                if (s.seconds[g] > 0) played++;
            }
            // Stored before the test below, since favouriteOf and the rare tags read the sums
            // later.
            s.sums[kind][e] = sum;
            s.played[kind][e] = played;
            if (sum <= 0) continue;
            Taste t = {kind, (int32_t)e, sum};
            int32_t at = tasteCount;
            while (at > 0 && tasteBefore(catalog, t, taste[at - 1])) at--;
            // The three kinds compete for the same few places, so the list may hold mostly tags or
            // mostly genres.
            if (at >= HOME_TASTE_MAX) continue;
            if (tasteCount < HOME_TASTE_MAX) tasteCount++;
            memmove(taste + at + 1, taste + at, sizeof(Taste) * (size_t)(tasteCount - 1 - at));
            taste[at] = t;
        }
    }
    for (int32_t t = 0; t < tasteCount; t++) {
        const CatalogFacet* f = facetAt(catalog, taste[t].kind, taste[t].entry);
        for (uint32_t k = 0; k < f->gameCount; k++) {
            int32_t g = f->games[k];
            // A game gains one point for each listed category it is in: one genre and two tags
            // there give 3, as far as the cap allows.
            if (g >= 0 && (uint32_t)g < n && s.affinity[g] < HOME_AFFINITY_MAX) s.affinity[g]++;
        }
    }
    // A favourite genre needs three played games and a theme two, besides the play time asked for
    // in favouriteOf.
    int32_t genre = favouriteOf(catalog, &s, CATALOG_FACET_GENRES, 3);
    int32_t theme = favouriteOf(catalog, &s, CATALOG_FACET_THEMES, 2);
    if (genre >= 0) {
        // Must come before the rule for games outside the favourite genre, which reads this map.
        memberMark(catalog, s.favourite, CATALOG_FACET_GENRES, genre);
        DiscoveryRule more = {HOME_ROW_FAVOURITE_GENRE, CATALOG_FACET_GENRES, genre, -1, -1, 0, 0, 0};
        discoveryRow(home, catalog, &s, &more);
        if (theme >= 0) {
            DiscoveryRule both = {HOME_ROW_GENRE_THEME, CATALOG_FACET_GENRES, genre, CATALOG_FACET_THEMES, theme,
                                  0, 0, 0};
            discoveryRow(home, catalog, &s, &both);
        }
        // Asks for an affinity of at least 3 outside the favourite genre, so this row brings games
        // the first one cannot contain.
        DiscoveryRule three = {HOME_ROW_THREE_HITS, -1, -1, -1, -1, 3, 0, 1};
        discoveryRow(home, catalog, &s, &three);
    }
    // The rare tag of the day: among the five best small tags of the player.
    const CatalogFacetTable* tags = &catalog->live.facets[CATALOG_FACET_TAGS];
    int32_t rare[HOME_RARE_TAGS];
    int32_t rareCount = 0;
    for (uint32_t e = 0; e < tags->count; e++) {
        // Only tags with some play time and fewer than HOME_RARE_TAG_GAMES games take part.
        if (s.sums[CATALOG_FACET_TAGS][e] <= 0 || tags->items[e].gameCount >= (uint32_t)HOME_RARE_TAG_GAMES) continue;
        auto before = [&](int32_t a, int32_t b) {
            int64_t sa = s.sums[CATALOG_FACET_TAGS][a], sb = s.sums[CATALOG_FACET_TAGS][b];
            if (sa != sb) return sa > sb;
            return foldCompare(tags->items[a].name, tags->items[b].name) < 0;
        };
        int32_t at = rareCount;
        while (at > 0 && before((int32_t)e, rare[at - 1])) at--;
        if (at >= HOME_RARE_TAGS) continue;
        if (rareCount < HOME_RARE_TAGS) rareCount++;
        memmove(rare + at + 1, rare + at, sizeof(int32_t) * (size_t)(rareCount - 1 - at));
        rare[at] = (int32_t)e;
    }
    if (rareCount > 0) {
        // The day chooses among the tags kept: with five of them, day 19783 takes number 3 and the
        // next day number 4.
        DiscoveryRule tag = {HOME_ROW_RARE_TAG, CATALOG_FACET_TAGS, rare[day % rareCount], -1, -1, 0, 0, 0};
        discoveryRow(home, catalog, &s, &tag);
    }
    dailyRow(home, catalog, &s);
    scratchFree(&s);
}

// ---- search ----

static const int32_t SEARCH_KINDS[] = {CATALOG_FACET_GENRES, CATALOG_FACET_THEMES, CATALOG_FACET_DEVELOPERS,
                                       CATALOG_FACET_TAGS, CATALOG_FACET_PUBLISHERS};
// The search arrays are indexed by position in SEARCH_KINDS, not by the facet kind itself.
constexpr int32_t SEARCH_KIND_COUNT = (int32_t)(sizeof SEARCH_KINDS / sizeof SEARCH_KINDS[0]);

// Every title and category name upper-cased once per live catalogue, so a
// keystroke only compares.
struct HomeSearchIndex {
    const CatalogGame* games;  // the live catalogue it was made of
    uint32_t gameCount;
    // Copies of the catalogue's counters; a difference in any one makes the index stale.
    uint32_t generation, changes, edits;
    uint32_t facetCount[SEARCH_KIND_COUNT];
    uint32_t* titleAt;      // per game: offset of the folded title in folds
    uint32_t* titleLength;  // per game: length of the title as it stands
    uint32_t* facetAt[SEARCH_KIND_COUNT];  // per entry: offset of the folded name
    char* folds;
};

// Also clears up a half-made index: it is allocated zeroed, so arrays not yet made are null and
// free ignores them.
void homeSearchIndexFree(HomeState* home) {
    HomeSearchIndex* index = home->searchIndex;
    if (!index) return;
    free(index->titleAt);
    free(index->titleLength);
    for (int32_t k = 0; k < SEARCH_KIND_COUNT; k++) free(index->facetAt[k]);
    free(index->folds);
    free(index);
    home->searchIndex = nullptr;
}

static bool searchIndexCurrent(const HomeSearchIndex* index, const GameCatalog* catalog) {
    // The pointer alone would not do, since a new catalogue could land at the same address or be
    // altered in place.
    if (!index || index->games != catalog->live.games || index->gameCount != catalog->live.gameCount ||
        index->generation != catalog->generation || index->changes != catalog->changes ||
        index->edits != catalog->edits)
        return false;
    for (int32_t k = 0; k < SEARCH_KIND_COUNT; k++)
        if (index->facetCount[k] != catalog->live.facets[SEARCH_KINDS[k]].count) return false;
    return true;
}

// Folds into the index at *at; the fold never grows a text, so the size
// counted from the lengths is enough.
static uint32_t foldInto(char* folds, size_t* at, const char* text, size_t size) {
    // Returns where the text begins and moves *at past its closing zero, to where the next text
    // goes.
    uint32_t offset = (uint32_t)*at;
    *at += (size_t)strFoldUpper(text ? text : "", folds + *at, (int)size) + 1;
    return offset;
}

// The index of the live catalogue, made when missing or stale; null when
// memory ran out (the search then folds as it goes).
static const HomeSearchIndex* searchIndexGet(HomeState* home, const GameCatalog* catalog) {
    if (searchIndexCurrent(home->searchIndex, catalog)) return home->searchIndex;
    homeSearchIndexFree(home);
    uint32_t n = catalog->live.gameCount;
    const CatalogGame* games = catalog->live.games;
    // Starts at 1 so that the block is never of size zero. The lengths are cut to the fold limits
    // exactly as the folding further down cuts them.
    size_t bytes = 1;
    for (uint32_t i = 0; i < n; i++) bytes += std::min(strlen(games[i].title ? games[i].title : ""), FOLD_TITLE - 1) + 1;
    for (int32_t k = 0; k < SEARCH_KIND_COUNT; k++) {
        const CatalogFacetTable* table = &catalog->live.facets[SEARCH_KINDS[k]];
        for (uint32_t e = 0; e < table->count; e++)
            bytes += std::min(strlen(table->items[e].name ? table->items[e].name : ""), FOLD_NAME - 1) + 1;
    }
    HomeSearchIndex* index = (HomeSearchIndex*)calloc(1, sizeof *index);
    if (!index) return nullptr;
    // Handed to home before it is filled, so that the failure path can release it through
    // homeSearchIndexFree.
    home->searchIndex = index;
    index->titleAt = (uint32_t*)malloc(sizeof(uint32_t) * (n ? n : 1));
    index->titleLength = (uint32_t*)malloc(sizeof(uint32_t) * (n ? n : 1));
    // Offsets are 32 bits wide, so a larger block is refused and treated like a lack of memory.
    index->folds = bytes <= UINT32_MAX ? (char*)malloc(bytes) : nullptr;
    bool made = index->titleAt && index->titleLength && index->folds;
    for (int32_t k = 0; k < SEARCH_KIND_COUNT && made; k++) {
        uint32_t count = catalog->live.facets[SEARCH_KINDS[k]].count;
        index->facetAt[k] = (uint32_t*)malloc(sizeof(uint32_t) * (count ? count : 1));
        made = index->facetAt[k] != nullptr;
    }
    if (!made) {
        homeSearchIndexFree(home);
        return nullptr;
    }
    size_t at = 0;
    for (uint32_t i = 0; i < n; i++) {
        index->titleAt[i] = foldInto(index->folds, &at, games[i].title, FOLD_TITLE);
        // The length of the unfolded title, the same measure the search takes when it has no
        // index, so both ways sort alike.
        index->titleLength[i] = (uint32_t)strlen(games[i].title ? games[i].title : "");
    }
    for (int32_t k = 0; k < SEARCH_KIND_COUNT; k++) {
        const CatalogFacetTable* table = &catalog->live.facets[SEARCH_KINDS[k]];
        for (uint32_t e = 0; e < table->count; e++)
            index->facetAt[k][e] = foldInto(index->folds, &at, table->items[e].name, FOLD_NAME);
        index->facetCount[k] = table->count;
    }
    index->games = games;
    index->gameCount = n;
    index->generation = catalog->generation;
    index->changes = catalog->changes;
    index->edits = catalog->edits;
    return index;
}

// Ranks every game against the search text, lower being better and negative meaning no match.
// Titles are ranked first, then category names can add or improve matches, and the best
// HOME_RESULTS_MAX are kept. Old results are cleared before any early return.
void homeSearchRun(HomeState* home, const GameCatalog* catalog) {
    HomeRow* row = &home->resultRow;
    memset(row, 0, sizeof *row);
    row->kind = HOME_ROW_SEARCH;
    row->kindA = row->entryA = row->kindB = row->entryB = -1;
    home->resultCount = 0;
    uint32_t n = catalog->live.gameCount;
    // The ranks array must already cover the whole catalogue; homeRebuildCheck grows it.
    if (!home->searchText[0] || n == 0 || !home->ranks || (uint32_t)home->rankCapacity < n) return;
    char term[HOME_SEARCH_SIZE];
    strFoldUpper(home->searchText, term, sizeof term);
    size_t termLength = strlen(term);
    const CatalogGame* games = catalog->live.games;
    const HomeSearchIndex* index = searchIndexGet(home, catalog);
    if (index) {
        for (uint32_t i = 0; i < n; i++)
            home->ranks[i] = titleMatchRankFolded(index->folds + index->titleAt[i], term);
    } else {
        for (uint32_t i = 0; i < n; i++) home->ranks[i] = titleMatchRank(games[i].title, term);
    }
    for (int32_t k = 0; k < SEARCH_KIND_COUNT; k++) {
        const CatalogFacetTable* table = &catalog->live.facets[SEARCH_KINDS[k]];
        for (uint32_t e = 0; e < table->count; e++) {
            char buffer[FOLD_NAME];
            const char* name = buffer;
            if (index) name = index->folds + index->facetAt[k][e];
            else strFoldUpper(table->items[e].name ? table->items[e].name : "", buffer, sizeof buffer);
            int32_t value;
            // A category whose name begins with the term gives its games 4, one that merely
            // contains it 5.
            if (strncmp(name, term, termLength) == 0) value = 4;
            else if (strstr(name, term)) value = 5;
            else continue;
            const CatalogFacet* f = &table->items[e];
            for (uint32_t k2 = 0; k2 < f->gameCount; k2++) {
                int32_t g = f->games[k2];
                if (g < 0 || (uint32_t)g >= n) continue;
                // A rank only ever improves. A game at -1 takes 5 from a tag and then 4 from a
                // developer, while a title match of 2 stays at 2.
                if (home->ranks[g] < 0 || home->ranks[g] > value) home->ranks[g] = value;
            }
        }
    }
    auto before = [&](int32_t a, int32_t b) {
        if (home->ranks[a] != home->ranks[b]) return home->ranks[a] < home->ranks[b];
        size_t la, lb;
        if (index) {
            la = index->titleLength[a];
            lb = index->titleLength[b];
        } else {
            la = strlen(games[a].title ? games[a].title : "");
            lb = strlen(games[b].title ? games[b].title : "");
        }
        // Among equal ranks the shorter title goes first, as the term makes up more of it.
        if (la != lb) return la < lb;
        int c = index ? strcmp(index->folds + index->titleAt[a], index->folds + index->titleAt[b])
                      : foldCompare(games[a].title, games[b].title);
        if (c) return c < 0;
        return games[a].id < games[b].id;
    };
    int32_t best[HOME_RESULTS_MAX];
    int32_t count = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (home->ranks[i] < 0) continue;
        int32_t at = count;
        while (at > 0 && before((int32_t)i, best[at - 1])) at--;
        if (at >= HOME_RESULTS_MAX) continue;
        if (count < HOME_RESULTS_MAX) count++;
        memmove(best + at + 1, best + at, sizeof(int32_t) * (size_t)(count - 1 - at));
        best[at] = (int32_t)i;
    }
    for (int32_t i = 0; i < count; i++) {
        // The results keep the rank beside the game, while the result row holds the same games in
        // the same order for drawing as a card row.
        home->results[i] = {best[i], home->ranks[best[i]]};
        row->games[i] = best[i];
    }
    home->resultCount = count;
    row->count = count;
}

// ---- the rebuild ----

static bool ranksGrow(HomeState* home, uint32_t n) {
    if ((uint32_t)home->rankCapacity >= n) return true;
    // On failure realloc leaves the old block in place, so ranks and rankCapacity still agree. The
    // array never shrinks.
    int32_t* grown = (int32_t*)realloc(home->ranks, sizeof(int32_t) * n);
    if (!grown) return false;
    home->ranks = grown;
    home->rankCapacity = (int32_t)n;
    return true;
}

// Compares four keys (catalogue generation, board revision, plays version and Finnish day) with
// those of the last build and rebuilds everything when one differs. With the keys unchanged, the
// cost is little more than the comparison.
void homeRebuildCheck(HomeState* home, const GameCatalog* catalog, const ForumBoard* board, int64_t now) {
    homeFinnishDate(now, home->date);
    int64_t day = homeDayNumber(home->date);
    int64_t boards = board ? board->revision : 0;
    bool loaded = catalog->state == CATALOG_STATE_LIVE && catalog->live.gameCount > 0;
    if (home->keyCatalog == (int64_t)catalog->generation && home->keyBoards == boards &&
        home->keyPlays == home->playsVersion && home->keyDay == day) {
        if (catalog->state != CATALOG_STATE_LIVE) return;
        // The switch to tomorrow's game happens at a set time and moves no key, so it is looked
        // for separately.
        if (homeDaySlide(catalog, now, nullptr) == home->slideGameId || !loaded) return;
        // Only the featured list and the changed row are renewed here, the latter because it
        // leaves out featured games. The other rows stay as they are.
        homeFeaturedBuild(home, catalog, now);
        for (int32_t i = 0; i < home->rowCount; i++)
            if (home->rows[i].kind == HOME_ROW_CHANGED) homeChangedRowFill(home, catalog, &home->rows[i]);
        return;
    }
    // Stored before the catalogue is checked, so a page without games is emptied once and then
    // waits for a key to move.
    home->keyCatalog = catalog->generation;
    home->keyBoards = boards;
    home->keyPlays = home->playsVersion;
    home->keyDay = day;
    // The lists hold indexes into the catalogue, which may now mean other games, so they are
    // emptied even when nothing can be built.
    home->rowCount = 0;
    home->featuredCount = 0;
    home->resultCount = 0;
    home->resultRow.count = 0;
    home->gameOfDay = -1;
    if (!loaded) return;
    if (!ranksGrow(home, catalog->live.gameCount)) {
        // The keys stay stored: the next attempt waits for a key to change.
        LOGF(LOG_WARN, "home: the search index ran out of memory");
        return;
    }
    // The folded keys are made here, with the rest, so that the first
    // keystroke only compares (without memory the search folds as it goes).
    searchIndexGet(home, catalog);
    // From here the order of calls is the order of rows on the page. Space is limited to
    // HOME_ROWS_MAX, so the later rows are the ones dropped when it fills up.
    homeFeaturedBuild(home, catalog, now);
    discoveryRows(home, catalog, (int32_t)day);
    popularRow(home, catalog, board);
    if (home->rowCount < HOME_ROWS_MAX) {
        HomeRow* changed = rowAppend(home, HOME_ROW_CHANGED);
        homeChangedRowFill(home, catalog, changed);
        if (changed->count > 0) home->rowCount++;
    }
    int32_t developer = developerRow(home, catalog);
    multiplayerRow(home, catalog);
    // The least number of games for a row is 12 for a genre, 8 for a theme and 5 for a developer.
    // The developer already shown above is passed on to be left out.
    homeTagRows(home, catalog, CATALOG_FACET_GENRES, HOME_ROW_GENRE, 12, -1);
    homeTagRows(home, catalog, CATALOG_FACET_THEMES, HOME_ROW_THEME, 8, -1);
    homeTagRows(home, catalog, CATALOG_FACET_DEVELOPERS, HOME_ROW_DEVELOPER, 5, developer);
    // Runs the current search again, because the earlier results pointed into the old catalogue.
    homeSearchRun(home, catalog);
}

// ---- titles ----

void homeRowTitle(const HomeRow* row, const GameCatalog* catalog, char* out, size_t size) {
    // Text numbers indexed by row kind, so their order must follow the HOME_ROW constants. A new
    // kind needs its entry here, with HOME_ROW_SEARCH remaining the last.
    static const int32_t TITLE_TEXT[] = {277, 278, 279, 280, 281, 282, 283, 284, 285, 286, 287, 288, 274};
    const CatalogFacet* a = facetAt(catalog, row->kindA, row->entryA);
    const CatalogFacet* b = facetAt(catalog, row->kindB, row->entryB);
    const char* nameA = a && a->name ? a->name : "";
    const char* nameB = b && b->name ? b->name : "";
    if (row->kind < 0 || row->kind > HOME_ROW_SEARCH) {
        out[0] = 0;
        return;
    }
    // The text itself is the format, so a translation may hold at most two string places, the
    // first for nameA. A missing name prints as nothing.
    const char* format = uiText(TITLE_TEXT[row->kind]);
    // Every title takes at most two names, in this order.
    snprintf(out, size, format, nameA, nameB);
}
