#pragma once
// The home page's content: the featured carousel list with the game of the
// day, the recommendation and category rows, and the search ranking. Built
// on the UI thread when one of the rebuild keys changes; nothing here draws.
#include <cstddef>
#include <cstdint>

#include "views/app.h"

struct GameCatalog;
struct ForumBoard;

constexpr int32_t HOME_TASTE_MAX = 10;
constexpr int32_t HOME_AFFINITY_MAX = 250;
constexpr int32_t HOME_PICK_GAMES = 6;      // cards of a discovery row
constexpr int32_t HOME_PICK_MIN = 6;        // a discovery row needs more than 5 games
constexpr int32_t HOME_LIST_MAX = 16;       // most discussed and changed rows
constexpr int32_t HOME_TAG_ROWS_MAX = 6;
constexpr int32_t HOME_RARE_TAGS = 5;
constexpr int32_t HOME_RARE_TAG_GAMES = 13;  // a rare tag has fewer games
constexpr int64_t HOME_FAVOURITE_SECONDS = 600;

// The Finnish calendar date of a Unix time (UTC+2, UTC+3 in summer time),
// "YYYY-MM-DD".
void homeFinnishDate(int64_t now, char out[HOME_DATE_SIZE]);
// Days since 1970-01-01 of a "YYYY-MM-DD" date; 0 for one that does not
// read or lies before 1970.
int32_t homeDayNumber(const char* date);

// The daily pick's sort key of a game id.
uint64_t homeDailyKey(int32_t gameId);

// The once-a-frame check: rebuilds everything when the catalogue, the games
// board, the play history or the Finnish day changed, else only the featured
// list (and the changed rows) when the day's slide switched. now is the wall
// clock in seconds.
void homeRebuildCheck(HomeState* home, const GameCatalog* catalog, const ForumBoard* board, int64_t now);
// The game id of the day's front slide at now (0 none) and which slide it is.
int32_t homeDaySlide(const GameCatalog* catalog, int64_t now, int32_t* slide);

void homeFeaturedBuild(HomeState* home, const GameCatalog* catalog, int64_t now);
void homeChangedRowFill(HomeState* home, const GameCatalog* catalog, HomeRow* row);
// Appends up to six rows for the facet entries with the most games.
void homeTagRows(HomeState* home, const GameCatalog* catalog, int32_t kind, int32_t rowKind, int32_t minimum,
                 int32_t excluded);
// The result row of the search text.
void homeSearchRun(HomeState* home, const GameCatalog* catalog);
// Frees the search's folded titles and names (made again when needed).
void homeSearchIndexFree(HomeState* home);

// Title of a row (kind table, with its categories' names) into out.
void homeRowTitle(const HomeRow* row, const GameCatalog* catalog, char* out, size_t size);

// Test seam: the wall clock the home page reads (null: the system clock).
void homeWallClockSet(int64_t (*now)());
int64_t homeWallNow();
