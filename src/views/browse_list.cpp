// The browse page's list: title matching, the rebuild of one category's
// games under the player filter, hide list and order, its paging, and the
// administrators' category changes. No drawing here.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "core/log.h"
#include "core/string_util.h"
#include "forum/forum.h"
#include "account/account.h"
#include "prefs/prefs.h"
#include "views/browse.h"
#include "views/requests.h"

// Turns a category entry of the live catalogue into browse->results, an array of game indices that
// selaaSync refills whenever the state is dirty or the catalogue or board revision moved. A
// rebuild refreshes the hide list, marks hidden games in a byte map, filters the candidates, sorts
// them and then clamps the page. The maps and arrays live in BrowseState and are reused between
// rebuilds. Results are positions, valid for one catalogue generation, while hides and queued
// changes are kept by term id. The membership functions at the end lay the request queue over the
// catalogue's own member lists.
constexpr size_t FOLD_TEXT = 256;
constexpr int32_t YEAR_UNKNOWN_OLDEST = 9999;
constexpr int32_t YEAR_UNKNOWN_NEWEST = -1;

// Folds the title on each call. The term is not folded here and must arrive upper-cased, or equal
// words in another case won't match.
int32_t titleMatchRank(const char* text, const char* term) {
    char folded[FOLD_TEXT];
    strFoldUpper(text ? text : "", folded, sizeof folded);
    return titleMatchRankFolded(folded, term);
}

// The tests run from best to worst, so the first hit decides. An empty term gives 0 for an empty
// title and 1 for any other, so it never rejects a title.
int32_t titleMatchRankFolded(const char* folded, const char* term) {
    if (!folded) folded = "";
    const char* t = term ? term : "";
    if (strcmp(folded, t) == 0) return 0;
    size_t n = strlen(t);
    if (strncmp(folded, t, n) == 0) return 1;
    bool inside = false;
    // From the second byte on: a match at the start is the prefix case (and an
    // empty title has no second byte).
    for (const char* at = folded[0] ? strstr(folded + 1, t) : nullptr; at; at = strstr(at + 1, t)) {
        // A match inside a word does not end the search, because a later one may start a word:
        // "ART" in "SMART ART" first hits after the M, then after the space, and ranks 2. Bytes
        // from 0x80 up count as part of a word, so a match after a multibyte letter is not taken
        // for a word start.
        unsigned char before = (unsigned char)at[-1];
        if (before < 0x80 && !isalnum(before)) return 2;
        inside = true;
    }
    if (inside) return 3;
    // Taking the earliest place for each letter is enough to find the term in order if it is there
    // at all: "HL" in "HALF-LIFE" takes the H, then the first L. Stepping past each hit makes a
    // doubled letter in the term need two in the title.
    const char* p = folded;
    for (size_t i = 0; i < n; i++) {
        p = strchr(p, t[i]);
        if (!p) return -1;
        p++;
    }
    return 6;
}

static int32_t firstIndexOf(const GameCatalog* catalog, int32_t id) {
    for (uint32_t i = 0; i < catalog->live.gameCount; i++)
        if (catalog->live.games[i].id == id) return (int32_t)i;
    return -1;
}

// Several threads about one game add up. The counts are cleared before the board is looked at, so
// a board that is absent or not loaded leaves zeros rather than the previous numbers.
void gameDiscussionCounts(const GameCatalog* catalog, const ForumBoard* board, int32_t* counts) {
    uint32_t n = catalog->live.gameCount;
    memset(counts, 0, sizeof(int32_t) * n);
    if (!board || board->state != FORUM_LOADED) return;
    for (int32_t r = 0; r < board->count && r < FORUM_BOARD_THREADS_MAX; r++) {
        const ForumThreadRow* row = &board->rows[r];
        // One message of each thread is not counted as a reply, so a thread with 5 messages adds 4
        // and one with a single message adds nothing.
        if (row->gameId <= 0 || row->messages <= 1) continue;
        int32_t index = firstIndexOf(catalog, row->gameId);
        if (index >= 0) counts[index] += row->messages - 1;
    }
}

// Makes room for need items and never shrinks. On failure the old block and its capacity stay as
// they were, so the buffer remains usable at its former size. Added space is not cleared; callers
// fill or zero it themselves.
static bool grow(void** data, int32_t* capacity, int32_t need, size_t item) {
    if (*capacity >= need) return true;
    void* grown = realloc(*data, item * (size_t)(need ? need : 1));
    if (!grown) return false;
    *data = grown;
    *capacity = need;
    return true;
}

// Bounds-checked lookup of a category by its position in the table of its kind; null for anything
// out of range, including the -1 that facetByTerm gives.
static const CatalogFacet* facetAt(const GameCatalog* catalog, int32_t kind, int32_t entry) {
    if (kind < 0 || kind >= CATALOG_FACET_TABLES || entry < 0) return nullptr;
    const CatalogFacetTable* table = &catalog->live.facets[kind];
    return (uint32_t)entry < table->count ? &table->items[entry] : nullptr;
}

// Finds the present position of a term id, which is how a stored hide entry is matched to a newly
// loaded catalogue.
static int32_t facetByTerm(const GameCatalog* catalog, int32_t kind, int32_t term) {
    if (kind < 0 || kind >= CATALOG_FACET_TABLES || term < 1) return -1;
    const CatalogFacetTable* table = &catalog->live.facets[kind];
    for (uint32_t e = 0; e < table->count; e++)
        if (table->items[e].termId == term) return (int32_t)e;
    return -1;
}

static int foldCompare(const char* a, const char* b) {
    char fa[FOLD_TEXT], fb[FOLD_TEXT];
    strFoldUpper(a ? a : "", fa, sizeof fa);
    strFoldUpper(b ? b : "", fb, sizeof fb);
    return strcmp(fa, fb);
}

// Refreshes names and drops entries whose category left the catalogue.
static void hideListRefresh(BrowseState* browse, const GameCatalog* catalog) {
    // Compacts in place: kept never runs ahead of i, so no entry is overwritten before it is read,
    // and the order stays. A kind beyond the facet tables has nothing to be checked against and is
    // kept unchanged.
    int32_t kept = 0;
    for (int32_t i = 0; i < browse->hideCount; i++) {
        HideEntry entry = browse->hideList[i];
        if (entry.kind < CATALOG_FACET_TABLES) {
            int32_t at = facetByTerm(catalog, entry.kind, entry.term);
            if (at < 0) continue;
            snprintf(entry.name, sizeof entry.name, "%s", catalog->live.facets[entry.kind].items[at].name);
        }
        browse->hideList[kept++] = entry;
    }
    browse->hideCount = kept;
}

// Marks each game that belongs to at least one hidden category, one byte per catalogue index. With
// no hides the old map is left stale, so selaaSync must test hideCount before reading it.
static void hiddenBuild(BrowseState* browse, const GameCatalog* catalog) {
    uint32_t n = catalog->live.gameCount;
    if (browse->hideCount == 0 || n == 0) return;
    // If this fails the capacity stays below the game count, which selaaSync checks; the list is
    // then shown with nothing hidden.
    if (!grow((void**)&browse->hiddenMap, &browse->hiddenCapacity, (int32_t)n, 1)) {
        LOGF(LOG_WARN, "selaa: the hide map ran out of memory");
        return;
    }
    memset(browse->hiddenMap, 0, n);
    for (int32_t i = 0; i < browse->hideCount; i++) {
        const CatalogFacet* f =
            facetAt(catalog, browse->hideList[i].kind, facetByTerm(catalog, browse->hideList[i].kind,
                                                                   browse->hideList[i].term));
        if (!f) continue;
        for (uint32_t k = 0; k < f->gameCount; k++)
            if (f->games[k] >= 0 && (uint32_t)f->games[k] < n) browse->hiddenMap[f->games[k]] = 1;
    }
}

// The two flags are independent, so a game with both passes either filter.
static bool playerFilterDrops(const BrowseState* browse, const CatalogGame* game) {
    if (browse->playerFilter == PLAYERS_SINGLE && !game->singlePlayer) return true;
    if (browse->playerFilter == PLAYERS_MULTI && !game->multiplayer) return true;
    return false;
}

// Games listed here stay in the editor's results whatever the member filter says, so a card need
// not vanish once its membership changes.
static bool touched(const BrowseState* browse, int32_t id) {
    for (int32_t i = 0; i < browse->touchedCount; i++)
        if (browse->touched[i] == id) return true;
    return false;
}

// Sorts by the chosen key, then by title without regard to case, then by id, so the order is the
// same on each rebuild. For ORDER_DISCUSSED the counts must already be filled for the whole
// catalogue.
static void listSort(BrowseState* browse, const GameCatalog* catalog, bool counted) {
    const CatalogGame* games = catalog->live.games;
    const int32_t* counts = browse->discussionCounts;
    int32_t order = browse->order;
    // Negative puts a first. The newest, discussed and changed orders swap the comparison to sort
    // downwards: with 7 and 3 replies the result is 0 - 1 = -1 and the busier game leads.
    auto key = [&](int32_t a, int32_t b) -> int {
        switch (order) {
        case ORDER_YEAR_OLDEST: {
            int32_t ya = games[a].year > 0 ? games[a].year : YEAR_UNKNOWN_OLDEST;
            int32_t yb = games[b].year > 0 ? games[b].year : YEAR_UNKNOWN_OLDEST;
            return (ya > yb) - (ya < yb);
        }
        case ORDER_YEAR_NEWEST: {
            int32_t ya = games[a].year > 0 ? games[a].year : YEAR_UNKNOWN_NEWEST;
            int32_t yb = games[b].year > 0 ? games[b].year : YEAR_UNKNOWN_NEWEST;
            return (ya < yb) - (ya > yb);
        }
        case ORDER_DISCUSSED: return counted ? (counts[a] < counts[b]) - (counts[a] > counts[b]) : 0;
        case ORDER_CHANGED: return (games[a].changed < games[b].changed) - (games[a].changed > games[b].changed);
        default: return 0;
        }
    };
    std::stable_sort(browse->results, browse->results + browse->resultCount, [&](int32_t a, int32_t b) {
        int c = key(a, b);
        if (c) return c < 0;
        c = foldCompare(games[a].title, games[b].title);
        if (c) return c < 0;
        return games[a].id < games[b].id;
    });
}

void selaaSync(BrowseState* browse, const GameCatalog* catalog, const ForumBoard* board) {
    if (browse->mode != BROWSE_LIST) return;
    int64_t boards = board ? board->revision : 0;
    if (!browse->dirty && browse->seenCatalogue == (int64_t)catalog->generation && browse->seenBoards == boards)
        return;
    // Must be taken before seenCatalogue is updated further down. The early returns in between
    // leave seenCatalogue alone, so a catalogue that is not live yet is tried again on later
    // calls.
    bool catalogueMoved = browse->seenCatalogue != (int64_t)catalog->generation;
    browse->dirty = 0;
    browse->seenBoards = boards;
    browse->resultCount = 0;
    browse->hiddenCount = 0;
    if (catalog->state != CATALOG_STATE_LIVE || browse->facetKind < 0 || browse->facetKind >= CATALOG_FACET_TABLES)
        return;
    const CatalogFacetTable* table = &catalog->live.facets[browse->facetKind];
    // A new catalogue may list its categories in another order, so the open one is found again by
    // name and not by its old index. If it is gone the page falls back to the grid. A category
    // just opened has an empty name and keeps the index it was given.
    if (catalogueMoved && browse->categoryName[0]) {
        int32_t found = -1;
        for (uint32_t e = 0; e < table->count; e++)
            if (foldCompare(table->items[e].name, browse->categoryName) == 0) found = (int32_t)e;
        if (found < 0) {
            browse->mode = BROWSE_GRID;
            browse->page = 0;
            browse->editing = 0;
            browse->dirty = 1;
            return;
        }
        browse->entryIndex = found;
    }
    if (browse->entryIndex < 0) return;
    browse->seenCatalogue = catalog->generation;
    if ((uint32_t)browse->entryIndex >= table->count) return;
    const CatalogFacet* entry = &table->items[browse->entryIndex];
    snprintf(browse->categoryName, sizeof browse->categoryName, "%s", entry->name ? entry->name : "");
    uint32_t n = catalog->live.gameCount;
    // Upper bound for the results: the editor walks the whole catalogue, the plain list just the
    // category's own games. The loops below append at most one result per candidate and so need no
    // bounds check.
    int32_t candidates = browse->editing ? (int32_t)n : (int32_t)entry->gameCount;
    if (!grow((void**)&browse->results, &browse->resultCapacity, candidates, sizeof(int32_t))) {
        LOGF(LOG_WARN, "selaa: the result list ran out of memory");
        return;
    }
    hideListRefresh(browse, catalog);
    hiddenBuild(browse, catalog);
    // Trusts the map only when there are hides and it covers the present game count, which also
    // rules out a map that could not be grown.
    bool hiding = browse->hideCount > 0 && n > 0 && browse->hiddenCapacity >= (int32_t)n && browse->hiddenMap;
    const CatalogGame* games = catalog->live.games;
    if (!browse->editing) {
        for (uint32_t k = 0; k < entry->gameCount; k++) {
            int32_t g = entry->games[k];
            // The player filter runs before the hide test, so hiddenCount leaves out games that
            // the filter would have dropped anyway.
            if (g < 0 || (uint32_t)g >= n || playerFilterDrops(browse, &games[g])) continue;
            if (hiding && browse->hiddenMap[g]) {
                browse->hiddenCount++;
                continue;
            }
            browse->results[browse->resultCount++] = g;
        }
    } else {
        if (!grow((void**)&browse->memberMap, &browse->memberCapacity, (int32_t)n, 1)) {
            LOGF(LOG_WARN, "selaa: the member list ran out of memory");
            return;
        }
        memset(browse->memberMap, 0, n ? n : 1);
        // A byte per game makes the membership test below a single lookup instead of a search
        // through the category's games for each catalogue entry.
        for (uint32_t k = 0; k < entry->gameCount; k++)
            if (entry->games[k] >= 0 && (uint32_t)entry->games[k] < n) browse->memberMap[entry->games[k]] = 1;
        char term[BROWSE_SEARCH_SIZE];
        strFoldUpper(browse->searchText, term, sizeof term);
        for (uint32_t g = 0; g < n; g++) {
            if (playerFilterDrops(browse, &games[g])) continue;
            if (hiding && browse->hiddenMap[g]) {
                browse->hiddenCount++;
                continue;
            }
            // The match rank only decides whether a game stays; the order still comes from
            // listSort.
            if (term[0] && titleMatchRank(games[g].title, term) < 0) continue;
            bool member = browse->memberMap[g] != 0;
            bool kept = touched(browse, games[g].id);
            if (browse->memberFilter == MEMBERS_IN && !member && !kept) continue;
            if (browse->memberFilter == MEMBERS_OUT && member && !kept) continue;
            browse->results[browse->resultCount++] = (int32_t)g;
        }
    }
    bool counted = true;
    if (browse->order == ORDER_DISCUSSED) {
        if (!grow((void**)&browse->discussionCounts, &browse->discussionCapacity, (int32_t)n, sizeof(int32_t))) {
            LOGF(LOG_WARN, "selaa: the discussion index ran out of memory");
            counted = false;
        } else {
            gameDiscussionCounts(catalog, board, browse->discussionCounts);
        }
    }
    if (counted) {
        listSort(browse, catalog, browse->order == ORDER_DISCUSSED);
        // Filters may have shortened the list, so the page is pulled back to the last one that
        // exists. The page count is at least 1, so an empty list ends on page 0.
        int32_t pages = selaaPageCount(browse, g_prefs.paging[0], g_prefs.paging[1]);
        if (browse->page >= pages) browse->page = pages - 1;
        if (browse->page < 0) browse->page = 0;
    }
}

// Full rows keep the last row of a page from having holes: a size of 50 with 7 columns becomes (50
// + 6) / 7 * 7 = 56. Without paging the size is the whole result count, giving one page. The
// result is at least 1, which selaaPageCount relies on when dividing.
int32_t selaaPageSize(const BrowseState* browse, int32_t paging, int32_t preferredSize) {
    int32_t size = browse->editing ? BROWSE_EDIT_PAGE : (paging ? preferredSize : browse->resultCount);
    if (size < 2) size = 1;
    int32_t columns = browse->columns > 0 ? browse->columns : 1;
    return (size + columns - 1) / columns * columns;
}

// Rounds up: at 56 per page, 112 results make 2 pages and 113 make 3. An empty list still counts
// as one page.
int32_t selaaPageCount(const BrowseState* browse, int32_t paging, int32_t preferredSize) {
    int32_t size = selaaPageSize(browse, paging, preferredSize);
    int32_t pages = (browse->resultCount + size - 1) / size;
    return pages < 1 ? 1 : pages;
}

int32_t selaaColumns(float width) {
    // The last card needs no gap after it, so one gap is added to the width before dividing: 1000
    // gives 1018 / 154, which is 6 columns. The result is held between 2 and 10.
    int32_t c = (int32_t)((width + BROWSE_GAP) / BROWSE_CARD_MIN);
    return c < 2 ? 2 : (c > 10 ? 10 : c);
}

void browseCategoryOpen(BrowseState* browse, int32_t kind, int32_t entry) {
    browse->mode = BROWSE_LIST;
    browse->facetKind = kind;
    browse->entryIndex = entry;
    // The empty name stops selaaSync from looking up the previous category when the catalogue has
    // moved too. The hide list is not touched and carries over from category to category.
    browse->categoryName[0] = 0;
    browse->playerFilter = PLAYERS_ALL;
    browse->order = ORDER_NAME;
    browse->page = 0;
    browse->editing = 0;
    browse->memberFilter = MEMBERS_ALL;
    browse->touchedCount = 0;
    browse->searchText[0] = 0;
    browse->listScroll.offset = 0;
    browse->dirty = 1;
}

void browseGridOpen(BrowseState* browse) {
    browse->mode = BROWSE_GRID;
    browse->page = 0;
    browse->editing = 0;
    // selaaSync returns at once in grid mode without clearing this, so the mark lasts until a list
    // is shown.
    browse->dirty = 1;
    browse->gridScroll.offset = 0;
    browse->listScroll.offset = 0;
}

// Answers with the state the game will have once waiting changes are done. The queue is asked
// first, then the change already sent, then the catalogue, so the latest wish wins: a queued
// remove hides an add that is still under way.
int32_t browseMemberState(const GameCatalog* catalog, int32_t gameIndex, int32_t kind, int32_t entry,
                          int32_t* pending) {
    *pending = 0;
    const CatalogFacet* f = facetAt(catalog, kind, entry);
    if (!f || gameIndex < 0 || (uint32_t)gameIndex >= catalog->live.gameCount) return 0;
    int32_t id = catalog->live.games[gameIndex].id;
    const TermSlot* slot = &g_requests.terms;
    for (int32_t i = 0; i < slot->count; i++) {
        const TermChange* c = &slot->queue[i];
        if (c->gameId == id && c->list == kind && c->term == f->termId && (c->add == 0 || c->add == 1)) {
            *pending = 1;
            return c->add;
        }
    }
    if (slot->request && slot->sent.gameId == id && slot->sent.list == kind && slot->sent.term == f->termId) {
        *pending = 1;
        return slot->sent.add;
    }
    for (uint32_t k = 0; k < f->gameCount; k++)
        if (f->games[k] == gameIndex) return 1;
    return 0;
}

bool browseTermQueue(int32_t gameId, int32_t kind, int32_t term, int32_t add) {
    if (!g_account.loggedIn || !g_account.admin || term < 1) return false;
    TermSlot* slot = &g_requests.terms;
    // At most one change waits for a game and category; a later one overwrites its direction. This
    // search comes before the full check, so a change already in the queue can still be reversed
    // when there is no room for another.
    for (int32_t i = 0; i < slot->count; i++) {
        TermChange* c = &slot->queue[i];
        if (c->gameId == gameId && c->list == kind && c->term == term) {
            c->add = add;
            return true;
        }
    }
    if (slot->count >= TERM_QUEUE_MAX) return false;
    slot->queue[slot->count++] = {gameId, kind, term, add};
    return true;
}
