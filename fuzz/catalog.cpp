// Catalogue document parser on arbitrary bytes. A parse either fails with a
// reason and leaves the next half empty and the live half as it was, or
// yields a catalogue that keeps every stated bound; then it is swapped in.
// The same bytes, when they are JSON, also go through the merge of a sync
// delta (a record with no cache folder, so nothing touches the disk).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "core/arena.h"
#include "core/log.h"
#include "base/json.h"

// Kept from one input to the next, so each parse runs against the live half and generation that
// the last successful swap left behind.
static GameCatalog g_fuzzCatalog;
// Separate from the catalogue above, so that a merge cannot disturb the live half the parse checks
// compare against.
static GameCatalog g_merged;

static void check(bool ok) {
    if (!ok) abort();
}

// Accepts any length below CATALOG_HASH_SIZE and both letter cases. An empty text passes because
// the loop has nothing to refuse.
static bool hexOrEmpty(const char* text) {
    size_t n = strlen(text);
    if (n >= CATALOG_HASH_SIZE) return false;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

static void checkMedia(const CatalogMedia& media) {
    check(media.shotCount <= CATALOG_SHOTS_MAX);
    // A zero id and an empty shot list go together: neither may occur without the other.
    check((media.id == 0) == (media.shotCount == 0));
    for (uint32_t i = 0; i < media.shotCount; i++) {
        size_t shot = strlen(media.shots[i]);
        size_t thumb = strlen(media.thumbs[i]);
        // Shots and thumbs are parallel: one index gives both addresses of a picture, and neither
        // may be empty.
        check(shot >= 1 && shot <= CATALOG_ADDRESS_MAX && thumb >= 1 && thumb <= CATALOG_ADDRESS_MAX);
    }
}

// Line breaks are bare newlines, with none at either end and no blanks at the end. One empty line
// between paragraphs is the limit: two newlines in a row pass, three do not. An empty description
// passes.
static void checkDescription(const char* text) {
    size_t n = strlen(text);
    check(!strchr(text, '\r'));
    check(n == 0 || (text[0] != '\n' && text[n - 1] != '\n' && text[n - 1] != ' ' && text[n - 1] != '\t'));
    check(!strstr(text, "\n\n\n"));
}

// Has to run between a successful parse and the swap, while the result is still in the next half.
static void checkNext(const GameCatalog* catalog) {
    const CatalogHalf& next = catalog->next;
    check(next.gameCount <= CATALOG_GAMES_MAX && next.gameCount <= next.gameCapacity);
    check(next.termCount <= CATALOG_TERMS_MAX);
    char bases[CATALOG_DOWNLOAD_BASES][CATALOG_ADDRESS_MAX + 1];
    // One row for each download base, picked below by the game's platform value.
    for (int row = 0; row < CATALOG_DOWNLOAD_BASES; row++) catalogBaseAddress(row, bases[row], sizeof bases[row]);
    for (uint32_t i = 0; i < next.gameCount; i++) {
        const CatalogGame& g = next.games[i];
        // Checked first because the platform is used as an index into bases a few lines down.
        check(g.platform == CATALOG_PLATFORM_DOS || g.platform == CATALOG_PLATFORM_WINDOWS);
        // Games are grouped by platform in ascending order; the platform may stay the same or rise
        // from one game to the next, but not fall.
        if (i > 0) check(g.platform >= next.games[i - 1].platform);
        check(strlen(g.title) <= CATALOG_TITLE_MAX && strlen(g.coverImage) <= CATALOG_ADDRESS_MAX);
        check(strlen(g.downloadAddress) <= CATALOG_ADDRESS_MAX);
        check(strncmp(g.downloadAddress, bases[g.platform], strlen(bases[g.platform])) == 0);
        check(g.requiredFileCount <= CATALOG_REQUIRED_FILES_MAX);
        for (uint32_t f = 0; f < g.requiredFileCount; f++) {
            size_t n = strlen(g.requiredFiles[f]);
            check(n >= 1 && n <= CATALOG_REQUIRED_FILE_MAX);
        }
        check(g.videoId[CATALOG_VIDEO_ID_SIZE - 1] == 0);
        check(g.videoId[0] == 0 || catalogVideoIdValid(g.videoId));
        // The upper end is excluded, so 1.0 fails. A NaN fails as well, since both comparisons are
        // then false.
        check(g.placeholderHue >= 0.0f && g.placeholderHue < 1.0f);
        check(g.singlePlayerOnly == (g.singlePlayer && !g.multiplayer));
        // The order of the two bounds means something only when both were given.
        if (g.playersMinSet && g.playersMaxSet) check(g.playersMin <= g.playersMax);
        checkDescription(g.description);
        const char* texts[] = {g.developers, g.platforms, g.multiplayerModes, g.status, g.publishers, g.genres,
                               g.themes, g.tags, g.languages, g.licenses, g.locations};
        // Absent texts must be empty strings rather than null, so that readers can use them
        // without a test.
        for (const char* text : texts) check(text != nullptr);
        check(g.platforms[0] != 0);
        if (g.platform == CATALOG_PLATFORM_WINDOWS) {
            // A Windows game's id must differ from that of every game before it, those of the
            // other platform included. Repeated ids among DOS games are not refused here.
            for (uint32_t j = 0; j < i; j++) check(next.games[j].id != g.id);
        }
    }
    for (int t = 0; t < CATALOG_FACET_TABLES; t++) {
        const CatalogFacetTable& table = next.facets[t];
        for (uint32_t f = 0; f < table.count; f++) {
            const CatalogFacet& facet = table.items[f];
            check(facet.name[0] != 0);
            // Looking a facet up by its own name must lead back to its own index. Two facets found
            // under the same name would fail, as the lookup can return only one of them.
            check(catalogFacetFind(&table, facet.name) == (int32_t)f);
            for (uint32_t k = 0; k < facet.gameCount; k++) {
                check(facet.games[k] >= 0 && (uint32_t)facet.games[k] < next.gameCount);
                // Strictly ascending game indexes also rule out repeats: 3, 5, 5 fails at the
                // third.
                if (k > 0) check(facet.games[k] > facet.games[k - 1]);
            }
        }
    }
    for (uint32_t i = 0; i < next.termCount; i++) {
        const CatalogTerm& term = next.terms[i];
        check(term.id >= 1 && term.name[0] && strlen(term.name) <= CATALOG_TERM_NAME_MAX);
        // The type later picks a facet table after the swap, so a value outside this set must not
        // get through.
        check(term.type == 0 || term.type == 1 || term.type == 3 || term.type == 4);
    }
    const CatalogHeader& h = catalog->nextHeader;
    check(h.now >= 1 && h.listVersion >= 1);
    check(hexOrEmpty(h.termsHash) && hexOrEmpty(h.idsHash) && hexOrEmpty(h.frontHash));
    const CatalogFront& front = catalog->nextFront;
    check(front.slideCount <= CATALOG_SLIDES_MAX);
    checkMedia(front.today);
    checkMedia(front.tomorrow);
    for (uint32_t i = 0; i < front.slideCount; i++) {
        checkMedia(front.slides[i]);
        // Today and tomorrow may be empty, but a slide may not. Together with checkMedia this
        // means that each slide has at least one shot.
        check(front.slides[i].id != 0);
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("RUVVA_FILES_ORIGIN", "https://tiedostot.example", 1);
    logSetLevel(LOG_FATAL);  // failed checks log at ERROR on every run
    return 0;
}

// Merges into g_merged, which keeps the result of earlier merges, so a delta can also meet a
// catalogue that is already filled. Input that is not JSON is passed over.
static void mergeDelta(const uint8_t* data, size_t size) {
    Arena* arena = arenaCreate(4096);
    char error[JSON_ERROR_MAX];
    JsonValue* delta = jsonParse(arena, (const char*)data, size, error);
    if (delta) {
        GameCatalog* catalog = &g_merged;
        catalogRequestSent(catalog, 0);
        // Noted before the merge, to show afterwards whether a failure left the live games and the
        // generation alone.
        const CatalogGame* liveGames = catalog->live.games;
        uint32_t generation = catalog->generation;
        CatalogOutcome outcome = catalogApply(catalog, delta);
        check(outcome == CATALOG_MERGED || outcome == CATALOG_FAILED);  // since 0: no cache to want or match
        if (outcome == CATALOG_FAILED) {
            check(catalog->error[0] != 0);
            check(catalog->live.games == liveGames && catalog->generation == generation);
        } else {
            check(catalog->generation == generation + 1 && catalog->live.gameCount <= CATALOG_GAMES_MAX);
        }
        // Holds for both outcomes: a merge must not leave a half-built next half behind.
        check(catalog->next.arena == nullptr);
    }
    // The parsed delta lives in this arena, so it can be released only after the merge has read
    // it.
    arenaFree(arena);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    mergeDelta(data, size);
    GameCatalog* catalog = &g_fuzzCatalog;
    const CatalogGame* liveGames = catalog->live.games;
    uint32_t liveCount = catalog->live.gameCount;
    uint32_t generation = catalog->generation;
    // On failure the live half is compared by pointer and count with the values noted above, and
    // the input ends here without a swap.
    if (!catalogParseDocument(catalog, (const char*)data, size)) {
        check(catalog->error[0] != 0 && strlen(catalog->error) < CATALOG_ERROR_SIZE);
        check(catalog->next.arena == nullptr && catalog->next.games == nullptr && catalog->next.gameCount == 0);
        check(catalog->live.games == liveGames && catalog->live.gameCount == liveCount);
        check(catalog->generation == generation);
        return 0;
    }
    // Even a successful parse fills only the next half; the live half changes at the swap.
    check(catalog->live.games == liveGames && catalog->live.gameCount == liveCount);
    checkNext(catalog);
    // Makes the checked next half live and raises the generation by exactly one.
    catalogSwap(catalog);
    check(catalog->generation == generation + 1 && catalog->state == CATALOG_STATE_LIVE);
    // Every term now has its facet.
    for (uint32_t i = 0; i < catalog->live.termCount; i++) {
        const CatalogTerm& term = catalog->live.terms[i];
        // Indexing by type is within bounds because checkNext limited the types before the swap.
        int32_t at = catalogFacetFind(&catalog->live.facets[term.type], term.name);
        check(at >= 0);
    }
    return 0;
}
