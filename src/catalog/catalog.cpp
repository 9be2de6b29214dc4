// The catalogue: the service's document parsed into the next half of the
// one record (games, facets, terms, front block, header), the swap that
// makes it live, the "games.json" cache and the merge of sync deltas.
#include "catalog/catalog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/config.h"
#include "core/files.h"
#include "base/folders.h"
#include "core/arena.h"
#include "core/log.h"
#include "base/json.h"

// Starts zero-filled, and catalogCacheLoad relies on that: it frees both halves before it clears
// the record, so their pointers must be null or valid by then.
GameCatalog g_catalog;

// A true answer makes the allocation at hand act as if memory had run out. It covers the heap,
// arena and hash index allocations made here; the JSON code has its own hook.
static bool (*g_allocHook)() = nullptr;

void catalogSetAllocHook(bool (*fail)()) { g_allocHook = fail; }

static bool catalogAllocFails() { return g_allocHook && g_allocHook(); }

// A null memory asks for a fresh block. On failure the old block stays valid, so callers test the
// result before they replace their pointer and capacity.
static void* heapGrow(void* memory, size_t size) {
    if (catalogAllocFails()) return nullptr;
    return realloc(memory, size);
}

static void* arenaTake(Arena* arena, size_t size) {
    if (!arena || catalogAllocFails()) return nullptr;
    return arenaAlloc(arena, size);
}

// ---- small helpers ----

// Cuts at a UTF-8 boundary so a shown reason is never half a letter.
static void errorCopy(char out[CATALOG_ERROR_SIZE], const char* text) {
    // catalogApply hands the record's own error to catalogFailed, which ends up here with source
    // and target the same. The text is already in place.
    if (text == out) return;
    size_t length = strlen(text);
    // After the cut, length is the place of the first dropped byte. If that byte continues a
    // letter (bits 10xxxxxx), the walk goes back to the letter's lead byte and the NUL replaces
    // it, so the whole letter goes.
    if (length >= CATALOG_ERROR_SIZE) {
        length = CATALOG_ERROR_SIZE - 1;
        while (length > 0 && ((unsigned char)text[length] & 0xC0) == 0x80) length--;
    }
    memmove(out, text, length);
    out[length] = 0;
}

static void catalogErrorSet(GameCatalog* catalog, const char* text) { errorCopy(catalog->error, text); }

// Casting a double outside the int64 range is undefined in C++, so NaN and the extremes are
// settled first. The upper constant rounds to 2^63 as a double, which is one too many for an
// int64; hence the test is >= and not >.
static int64_t catalogToInt64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)value;
}

// jsonMemberInt saturates at 32 bits, so the time values of the document come through here. A
// missing member or one that is not a number gives 0.
static int64_t memberInt64(const JsonValue* value, const char* key) {
    const JsonValue* member = jsonMember(value, key);
    return member && member->type == JSON_NUMBER ? catalogToInt64(member->number) : 0;
}

// ASCII letters and the Latin-1 letters of UTF-8 (after a 0xC3 lead byte)
// fold to lower case, so "ÄÄNI" and "ääni" are one facet.
static unsigned char foldAt(const unsigned char* s, size_t i) {
    unsigned char c = s[i];
    if (c >= 'A' && c <= 'Z') return (unsigned char)(c + 32);
    // "Ä" is C3 84 and becomes C3 A4, "ä". C3 97 is the multiplication sign, not a letter, so it
    // stays as it is. Folding changes a byte in place and leaves the length alone, which lets
    // names be compared byte by byte.
    if (i > 0 && s[i - 1] == 0xC3 && c >= 0x80 && c <= 0x9E && c != 0x97) return (unsigned char)(c + 0x20);
    return c;
}

static bool catalogSameName(const char* a, const char* b) {
    const unsigned char* x = (const unsigned char*)a;
    const unsigned char* y = (const unsigned char*)b;
    size_t i = 0;
    for (; x[i] && y[i]; i++) {
        if (foldAt(x, i) != foldAt(y, i)) return false;
    }
    // The loop also ends when just one name runs out. The bytes are then equal only if both are at
    // their NUL, so "DOS" does not match "DOSBox".
    return x[i] == y[i];
}

// FNV-1a over the folded bytes. Names that catalogSameName calls equal must hash the same, or
// catalogFacetFind would miss them; both therefore go through foldAt, and a change of folding has
// to reach both.
static uint32_t nameHash(const char* name) {
    const unsigned char* s = (const unsigned char*)name;
    uint32_t h = 0x811c9dc5u;
    for (size_t i = 0; s[i]; i++) {
        h ^= foldAt(s, i);
        h *= 16777619u;
    }
    return h;
}

// ---- download bases ----

static const char* const kBaseNames[CATALOG_DOWNLOAD_BASES] = {"DOS", "Windows"};
// The three base tables share one row number: 0 is DOS, 1 is Windows. The row is also stored as a
// game's platform, so the order is part of the data.
static const char* const kBaseKeys[CATALOG_DOWNLOAD_BASES] = {"dos", "windows"};
// The closing slash matters, as links are matched by prefix: without it "/VNT/DOS" would also
// accept a folder named "/VNT/DOSX/".
static const char* const kBasePaths[CATALOG_DOWNLOAD_BASES] = {"/VNT/DOS/", "/VNT/Windows/"};

const char* catalogBaseName(int row) { return row >= 0 && row < CATALOG_DOWNLOAD_BASES ? kBaseNames[row] : ""; }

const char* catalogBaseKey(int row) { return row >= 0 && row < CATALOG_DOWNLOAD_BASES ? kBaseKeys[row] : ""; }

// Joins the configured origin and the row's path. Slashes at the end of the origin are trimmed
// first, so an origin with or without them gives the same address. The result is the length, or 0
// with out empty for an unknown row or a buffer too small.
size_t catalogBaseAddress(int row, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (row < 0 || row >= CATALOG_DOWNLOAD_BASES) return 0;
    const char* origin = configFilesOrigin();
    size_t length = strlen(origin);
    while (length > 0 && origin[length - 1] == '/') length--;
    int n = snprintf(out, size, "%.*s%s", (int)length, origin, kBasePaths[row]);
    // A cut address would be a shorter prefix and match wrong links, so it is emptied.
    // catalogParseDocument skips a row whose length is 0.
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return 0;
    }
    return (size_t)n;
}

// ---- texts ----

bool catalogVideoIdValid(const char* text) {
    if (!text) return false;
    size_t i = 0;
    for (; text[i]; i++) {
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        // The length test inside the loop stops at the first character too many, so a very long
        // text is not walked to its end. Acceptance means exactly CATALOG_VIDEO_ID_LENGTH
        // characters, which catalogGameAdd needs for its fixed-size copy.
        if (!ok || i >= CATALOG_VIDEO_ID_LENGTH) return false;
    }
    return i == CATALOG_VIDEO_ID_LENGTH;
}

// Drops carriage returns and tags, line breaks at the start, breaks beyond two in a row, and
// blanks at the end. "<p>a</p>", three newlines and "b " become "a", two newlines and "b". Output
// is never longer than input, so length + 1 bytes are enough. Null, empty input and lack of memory
// all give "".
const char* catalogTextClean(Arena* arena, const char* text) {
    if (!text || !text[0]) return "";
    size_t length = strlen(text);
    char* out = (char*)arenaTake(arena, length + 1);
    if (!out) return "";
    // A '<' is a tag only when a '>' follows somewhere; knowing the last one
    // keeps a text full of lone '<' linear.
    const char* lastClose = (const char*)memrchr(text, '>', length);
    size_t o = 0;
    int breaks = 0;
    bool started = false;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == '\r') continue;
        if (c == '<' && lastClose && text + i < lastClose) {
            // The test above proves that a '>' lies ahead, so memchr finds one. i lands on it and
            // the loop's own step moves past it.
            i = (size_t)((const char*)memchr(text + i, '>', length - i) - text);
            continue;
        }
        if (c == '\n') {
            if (started && breaks < 2) out[o++] = '\n';
            breaks++;
            continue;
        }
        // Any other byte counts as text, a space too. It resets breaks, so newlines with a space
        // between them are not folded together.
        out[o++] = c;
        started = true;
        breaks = 0;
    }
    while (o > 0 && (out[o - 1] == ' ' || out[o - 1] == '\t' || out[o - 1] == '\n')) o--;
    out[o] = 0;
    return out;
}

// Joins the strings of an array that keep() accepts; "" when none.
static const char* joinStrings(Arena* arena, const JsonValue* value, bool (*keep)(const char*)) {
    // Two passes: the first measures, the second copies. Both must skip the same items, or the
    // copy would not fit the block. For "a" and "bc" the total is 1 + 2 + 2 = 5, and 6 bytes hold
    // "a, bc" with its NUL.
    if (!value || value->type != JSON_ARRAY || value->count == 0) return "";
    size_t total = 0;
    uint32_t taken = 0;
    for (uint32_t i = 0; i < value->count; i++) {
        const JsonValue* item = value->values[i];
        if (item->type != JSON_STRING || (keep && !keep(item->text))) continue;
        total += strlen(item->text) + (taken ? 2 : 0);
        taken++;
    }
    if (taken == 0) return "";
    char* out = (char*)arenaTake(arena, total + 1);
    if (!out) return "";
    size_t o = 0;
    taken = 0;
    for (uint32_t i = 0; i < value->count; i++) {
        const JsonValue* item = value->values[i];
        if (item->type != JSON_STRING || (keep && !keep(item->text))) continue;
        if (taken++) {
            out[o++] = ',';
            out[o++] = ' ';
        }
        size_t n = strlen(item->text);
        memcpy(out + o, item->text, n);
        o += n;
    }
    out[o] = 0;
    return out;
}

const char* catalogListJoin(Arena* arena, const JsonValue* value) { return joinStrings(arena, value, nullptr); }

// The names match in any letter case, but joinStrings copies the service's own spelling.
static bool isPlatformName(const char* text) {
    return catalogSameName(text, "DOS") || catalogSameName(text, "Windows");
}

// A text member, or "" when it is longer than most bytes.
static const char* textAtMost(const JsonValue* value, const char* key, size_t most) {
    const char* text = jsonMemberText(value, key);
    // A text that is too long is dropped whole, since part of an address or name would be a
    // different one. The returned pointer is the tree's own text and lives as long as the parse's
    // arena.
    return strlen(text) <= most ? text : "";
}

// ---- facets ----

static void slotsPut(uint32_t* slots, uint32_t capacity, uint32_t hash, uint32_t position) {
    // The mask works as a modulo only because capacity is a power of two. The probe below ends at
    // an empty slot, so the table must have one left. A slot holds position + 1, because 0 marks
    // it empty.
    uint32_t mask = capacity - 1;
    uint32_t i = hash & mask;
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = position + 1;
}

// Keeps the hash index over every facet when it can. When it cannot grow,
// the facets after slotCount are found by a walk instead.
static void slotsAdd(CatalogFacetTable* table, uint32_t position) {
    // The index covers positions 0 to slotCount - 1 without a gap. If facet 40 could not be
    // indexed, slotCount stays 40 and facet 41 turns back here, so the walk in catalogFacetFind,
    // which begins at slotCount, meets both.
    if (table->slotCount != position) return;
    // Twice as many slots as facets keeps at least half of them empty, so probing ends. The ninth
    // facet (position 8) needs 18 slots, and the table goes from 16 to 32.
    uint32_t need = (position + 1) * 2;
    if (need > table->slotCapacity) {
        uint32_t capacity = table->slotCapacity ? table->slotCapacity : 16;
        while (capacity < need) {
            if (capacity > UINT32_MAX / 2) return;
            capacity *= 2;
        }
        uint32_t* slots = catalogAllocFails() ? nullptr : (uint32_t*)calloc(capacity, sizeof(uint32_t));
        if (!slots) return;
        // Places depend on the capacity, so each indexed name is hashed again into the new table.
        // The old table is freed only after that, and a failed calloc leaves it in use.
        for (uint32_t i = 0; i < table->slotCount; i++) slotsPut(slots, capacity, nameHash(table->items[i].name), i);
        free(table->slots);
        table->slots = slots;
        table->slotCapacity = capacity;
    }
    slotsPut(table->slots, table->slotCapacity, nameHash(table->items[position].name), position);
    table->slotCount = position + 1;
}

// Probes the hash index up to the first empty slot, then walks the facets that the index does not
// cover. The names are compared as well, since different names can share a slot or a hash. -1
// means no such facet, or a null argument.
int32_t catalogFacetFind(const CatalogFacetTable* table, const char* name) {
    if (!table || !name) return -1;
    if (table->slotCapacity) {
        uint32_t mask = table->slotCapacity - 1;
        for (uint32_t i = nameHash(name) & mask; table->slots[i]; i = (i + 1) & mask) {
            uint32_t position = table->slots[i] - 1;
            if (catalogSameName(table->items[position].name, name)) return (int32_t)position;
        }
    }
    for (uint32_t i = table->slotCount; i < table->count; i++) {
        if (catalogSameName(table->items[i].name, name)) return (int32_t)i;
    }
    return -1;
}

// Appends an empty facet; its position, or -1 when the table cannot grow.
static int32_t catalogFacetAppend(CatalogFacetTable* table, const char* name, const char* image, int32_t termId) {
    if (table->count == table->capacity) {
        if (table->capacity > INT32_MAX / 2) return -1;
        uint32_t capacity = table->capacity ? table->capacity * 2 : 1;
        // Growth may move items, so a CatalogFacet pointer taken before an append must not be used
        // after it. Positions stay good.
        CatalogFacet* items = (CatalogFacet*)heapGrow(table->items, capacity * sizeof(CatalogFacet));
        if (!items) return -1;
        table->items = items;
        table->capacity = capacity;
    }
    uint32_t position = table->count++;
    CatalogFacet* facet = &table->items[position];
    memset(facet, 0, sizeof *facet);
    // The name is kept by pointer, so it must live at least as long as the table. Here the names
    // come from the tree in the same half's arena.
    facet->name = name;
    facet->image = image ? image : "";
    facet->termId = termId;
    // Must follow the name, because slotsAdd hashes it from the table. A failure to index is not
    // an error here: the facet is still found by the walk.
    slotsAdd(table, position);
    return (int32_t)position;
}

static bool facetGameAdd(CatalogFacet* facet, int32_t gameIndex) {
    // Games arrive in rising order, so a repeat is the last one.
    if (facet->gameCount && facet->games[facet->gameCount - 1] >= gameIndex) {
        // Reached when gameIndex is not above the last entry. A game that lists one genre twice
        // meets its own index at the first step back and is not added again.
        for (uint32_t i = facet->gameCount; i-- > 0;) {
            if (facet->games[i] == gameIndex) return true;
        }
    }
    if (facet->gameCount == facet->gameCapacity) {
        if (facet->gameCapacity > INT32_MAX / 2) return false;
        uint32_t capacity = facet->gameCapacity ? facet->gameCapacity * 2 : 1;
        int32_t* games = (int32_t*)heapGrow(facet->games, capacity * sizeof(int32_t));
        if (!games) return false;
        facet->games = games;
        facet->gameCapacity = capacity;
    }
    facet->games[facet->gameCount++] = gameIndex;
    return true;
}

// Files one game under each name in the list and makes facets as they are first met. False means
// out of memory; a missing list or one of the wrong type is simply no names. Names differing only
// in letter case share a facet, which keeps the spelling met first.
bool catalogFacetAdd(CatalogFacetTable* table, const JsonValue* names, int32_t gameIndex) {
    if (!table || !names || names->type != JSON_ARRAY) return true;
    for (uint32_t i = 0; i < names->count; i++) {
        const JsonValue* item = names->values[i];
        if (item->type != JSON_STRING || !item->text[0]) continue;
        int32_t position = catalogFacetFind(table, item->text);
        if (position < 0) position = catalogFacetAppend(table, item->text, "", 0);
        // The facet's address is taken after the append, which may have moved the table.
        if (position < 0 || !facetGameAdd(&table->items[position], gameIndex)) return false;
    }
    return true;
}

// Names and images belong to the arena and are not freed here. Clearing the table lets a second
// call find nothing to free.
static void catalogFacetTableFree(CatalogFacetTable* table) {
    for (uint32_t i = 0; i < table->count; i++) free(table->items[i].games);
    free(table->items);
    free(table->slots);
    memset(table, 0, sizeof *table);
}

// ---- media ----

void catalogMediaRead(const JsonValue* value, CatalogMedia* media) {
    // Starts from an empty record whose text places are "" and not null, so callers can read a
    // place without a test. An id of 0 marks the record as holding no media; a null value, a bad
    // id and a lack of usable shots all end that way.
    memset(media, 0, sizeof *media);
    for (int i = 0; i < CATALOG_SHOTS_MAX; i++) media->shots[i] = media->thumbs[i] = "";
    const JsonValue* id = jsonMember(value, "id");
    if (!id || id->type != JSON_NUMBER || jsonMemberInt(value, "id") < 1) return;
    media->id = jsonMemberInt(value, "id");
    const JsonValue* shots = jsonMember(value, "shots");
    const JsonValue* thumbs = jsonMember(value, "thumbs");
    if (thumbs && thumbs->type != JSON_ARRAY) thumbs = nullptr;
    if (shots && shots->type == JSON_ARRAY) {
        // Thumbs pair with shots by their place i in the document, while the results are packed by
        // shotCount. With shots "", "b" and thumbs "x", "y", the first is skipped and "b" is
        // stored at 0 with "y".
        for (uint32_t i = 0; i < shots->count && media->shotCount < CATALOG_SHOTS_MAX; i++) {
            const JsonValue* shot = shots->values[i];
            if (shot->type != JSON_STRING) continue;
            size_t length = strlen(shot->text);
            if (length == 0 || length > CATALOG_ADDRESS_MAX) continue;
            // The shot stands in for its own thumb when that is missing, empty or too long.
            const char* thumb = shot->text;
            if (thumbs && i < thumbs->count && thumbs->values[i]->type == JSON_STRING) {
                size_t n = strlen(thumbs->values[i]->text);
                if (n >= 1 && n <= CATALOG_ADDRESS_MAX) thumb = thumbs->values[i]->text;
            }
            media->shots[media->shotCount] = shot->text;
            media->thumbs[media->shotCount] = thumb;
            media->shotCount++;
        }
    }
    // An id without a picture counts as no media; frontRead goes by this when it packs the slides.
    if (media->shotCount == 0) media->id = 0;
}

// ---- the document ----

// The header rules of a document and of a delta; false with the reason set.
static bool catalogHeaderAccept(const JsonValue* root, char* error, int64_t* now, int32_t* listVersion) {
    const JsonValue* success = jsonMember(root, "success");
    const JsonValue* data = jsonMember(root, "data");
    *now = memberInt64(root, "now");
    *listVersion = jsonMemberInt(root, "list_version");
    // An empty data array passes, as a delta may change no record. success must be a true boolean,
    // so a 1 or the text "true" is refused. Callers may use data as an array once this has
    // accepted the document.
    bool ok = success && success->type == JSON_BOOL && success->number != 0 && data && data->type == JSON_ARRAY &&
              *now >= 1 && *listVersion >= 1;
    if (ok) return true;
    // The service's own error text wins over the general one.
    const char* reason = jsonMemberText(root, "error");
    if (!reason[0]) reason = "unexpected answer";
    errorCopy(error, reason);
    return false;
}

// The games, terms and facets hold pointers into the arena, so the whole half goes at once.
// Clearing it afterwards makes it an empty half that can be freed again or filled.
static void catalogHalfFree(CatalogHalf* half) {
    arenaFree(half->arena);
    free(half->games);
    free(half->terms);
    for (int i = 0; i < CATALOG_FACET_TABLES; i++) catalogFacetTableFree(&half->facets[i]);
    memset(half, 0, sizeof *half);
}

// Ends a parse that failed: the reason, and nothing left in the next half.
static bool parseFail(GameCatalog* catalog, const char* reason) {
    // A null reason keeps the error that is already in the record, as catalogHeaderAccept or
    // catalogGameAdd wrote it. The live half is not touched, so a failed parse leaves the shown
    // catalogue alone.
    if (reason) catalogErrorSet(catalog, reason);
    catalogHalfFree(&catalog->next);
    memset(&catalog->nextFront, 0, sizeof catalog->nextFront);
    memset(&catalog->nextHeader, 0, sizeof catalog->nextHeader);
    return false;
}

static bool modeIsMultiplayer(const char* mode) {
    return catalogSameName(mode, "Moninpeli") || catalogSameName(mode, "Lokaali") || catalogSameName(mode, "Online") ||
           catalogSameName(mode, "LAN");
}

static void playerCounts(const JsonValue* element, CatalogGame* game) {
    const JsonValue* counts = jsonMember(element, "pelaajalkm");
    if (!counts || counts->type != JSON_OBJECT) return;
    // The numbers are stored as read, even when out of range; the two Set flags tell whether each
    // one counts. A minimum of 4 with a maximum of 2 contradicts itself, so both flags are
    // cleared.
    game->playersMin = jsonMemberInt(counts, "min");
    game->playersMax = jsonMemberInt(counts, "max");
    const JsonValue* min = jsonMember(counts, "min");
    const JsonValue* max = jsonMember(counts, "max");
    game->playersMinSet = min && min->type == JSON_NUMBER && game->playersMin >= 1 && game->playersMin <= 64;
    game->playersMaxSet = max && max->type == JSON_NUMBER && game->playersMax >= 1 && game->playersMax <= 64;
    if (game->playersMinSet && game->playersMaxSet && game->playersMax < game->playersMin) {
        game->playersMinSet = 0;
        game->playersMaxSet = 0;
    }
}

// The order must follow the CATALOG_FACET_ numbers that termType returns, because both index the
// same facets array.
static const char* const kFacetKeys[CATALOG_FACET_TABLES] = {"genres", "themes", "developers",
                                                             "tags",   "languages", "publishers"};

// Adds one element of "data" for one download base: 1 added, 0 skipped,
// -1 out of memory (the reason is set).
static int catalogGameAdd(GameCatalog* catalog, const JsonValue* element, int row, const char* base,
                          size_t baseLength) {
    CatalogHalf* next = &catalog->next;
    const JsonValue* links = jsonMember(element, "download_links");
    if (!links || links->type != JSON_ARRAY || links->count == 0) return 0;
    const char* address = nullptr;
    // The first link that begins with the base supplies the address and decides that the game
    // belongs to this row.
    for (uint32_t i = 0; i < links->count && !address; i++) {
        const JsonValue* link = links->values[i];
        if (link->type != JSON_OBJECT) continue;
        const char* url = jsonMemberText(link, "url");
        if (strncmp(url, base, baseLength) == 0) address = url;
    }
    if (!address) return 0;
    int32_t id = jsonMemberInt(element, "id");
    // A game with links under both bases is kept once, under DOS, because row 0 has been filled
    // before row 1 begins. The search is over the ids taken so far.
    if (row > 0) {
        for (uint32_t i = 0; i < next->gameCount; i++) {
            if (next->games[i].id == id) return 0;
        }
    }
    if (next->gameCount >= CATALOG_GAMES_MAX) {
        LOGF(LOG_WARN, "catalog: the catalogue is cut at %d games", (int)CATALOG_GAMES_MAX);
        return 0;
    }
    if (next->gameCount == next->gameCapacity) {
        uint32_t capacity = next->gameCapacity ? next->gameCapacity * 2 : 1;
        CatalogGame* games = (CatalogGame*)heapGrow(next->games, capacity * sizeof(CatalogGame));
        if (!games) {
            catalogErrorSet(catalog, "out of memory");
            return -1;
        }
        next->games = games;
        next->gameCapacity = capacity;
    }
    // The slot is prepared before gameCount goes up. A game turned away below leaves the count as
    // it was, and the next element uses the same slot.
    CatalogGame* game = &next->games[next->gameCount];
    memset(game, 0, sizeof *game);
    if (strlen(address) > CATALOG_ADDRESS_MAX) {
        LOGF(LOG_WARN, "catalog: game %d left out for an over-long download address", id);
        return 0;
    }
    // This position is what the facets store for the game. It is taken after the last reason to
    // skip, so no facet can refer to a skipped game, and it rises with each game, as facetGameAdd
    // expects.
    int32_t index = (int32_t)next->gameCount++;
    Arena* arena = next->arena;
    game->downloadAddress = address;

    // Unused places hold "" rather than null, up to the full size of the array.
    for (int i = 0; i < CATALOG_REQUIRED_FILES_MAX; i++) game->requiredFiles[i] = "";
    const JsonValue* required = jsonMember(element, "required_files");
    if (required && required->type == JSON_ARRAY) {
        for (uint32_t i = 0; i < required->count && game->requiredFileCount < CATALOG_REQUIRED_FILES_MAX; i++) {
            const JsonValue* file = required->values[i];
            if (file->type != JSON_STRING) continue;
            size_t length = strlen(file->text);
            if (length == 0 || length > CATALOG_REQUIRED_FILE_MAX) continue;
            game->requiredFiles[game->requiredFileCount++] = file->text;
        }
    }
    game->id = id;
    game->platform = row;
    game->year = jsonMemberInt(element, "year");
    game->title = textAtMost(element, "title", CATALOG_TITLE_MAX);
    game->description = catalogTextClean(arena, jsonMemberText(element, "description"));
    game->developers = catalogListJoin(arena, jsonMember(element, "developers"));
    game->platforms = joinStrings(arena, jsonMember(element, "platforms"), isPlatformName);
    // With no known platform named in the element, the row that matched its link supplies one.
    if (!game->platforms[0]) game->platforms = kBaseNames[row];
    const JsonValue* modes = jsonMember(element, "multiplayer_modes");
    game->multiplayerModes = catalogListJoin(arena, modes);
    game->status = jsonMemberText(element, "status");
    game->publishers = catalogListJoin(arena, jsonMember(element, "publishers"));
    game->genres = catalogListJoin(arena, jsonMember(element, "genres"));
    game->themes = catalogListJoin(arena, jsonMember(element, "themes"));
    game->tags = catalogListJoin(arena, jsonMember(element, "tags"));
    game->languages = catalogListJoin(arena, jsonMember(element, "languages"));
    game->licenses = catalogListJoin(arena, jsonMember(element, "licenses"));
    game->locations = catalogListJoin(arena, jsonMember(element, "locations"));
    if (modes && modes->type == JSON_ARRAY) {
        for (uint32_t i = 0; i < modes->count; i++) {
            const JsonValue* mode = modes->values[i];
            if (mode->type != JSON_STRING) continue;
            // The two flags are independent: a game that lists both kinds of mode gets both, and
            // singlePlayerOnly below is then 0.
            if (modeIsMultiplayer(mode->text)) game->multiplayer = 1;
            if (catalogSameName(mode->text, "Yksinpeli")) game->singlePlayer = 1;
        }
    }
    game->singlePlayerOnly = game->singlePlayer && !game->multiplayer;
    game->adult = catalogSameName(jsonMemberText(element, "rating_adult"), "yes");
    playerCounts(element, game);
    game->coverImage = textAtMost(element, "cover_image", CATALOG_ADDRESS_MAX);
    game->changed = jsonMemberInt(element, "changed");
    // Gives a hue from 0 to 0.999 that depends on the id alone, so a game keeps its colour between
    // runs. The product wraps at 32 bits. Id 1 gives 2654435761 % 1000 = 761, so 0.761; id 2 wraps
    // to 1013904226 and gives 0.226.
    game->placeholderHue = (float)(((uint32_t)id * 2654435761u) % 1000u) / 1000.0f;
    const char* video = jsonMemberText(element, "video_id");
    // The check has proved the exact length, so the extra byte copied is the NUL. For a refused id
    // videoId stays empty from the memset above.
    if (catalogVideoIdValid(video)) memcpy(game->videoId, video, CATALOG_VIDEO_ID_LENGTH + 1);

    for (int table = 0; table < CATALOG_FACET_TABLES; table++) {
        // The game is already counted when this fails. That does no harm, because -1 makes
        // catalogParseDocument throw the whole half away.
        if (!catalogFacetAdd(&next->facets[table], jsonMember(element, kFacetKeys[table]), index)) {
            catalogErrorSet(catalog, "out of memory");
            return -1;
        }
    }
    return 1;
}

static int termType(const char* text) {
    if (!strcmp(text, "genres")) return CATALOG_FACET_GENRES;
    if (!strcmp(text, "themes")) return CATALOG_FACET_THEMES;
    if (!strcmp(text, "tags")) return CATALOG_FACET_TAGS;
    if (!strcmp(text, "languages")) return CATALOG_FACET_LANGUAGES;
    // Covers developers and publishers too: they have facet tables but take no terms, so termsRead
    // skips such elements.
    return -1;
}

static bool termsRead(GameCatalog* catalog, const JsonValue* root) {
    const JsonValue* terms = jsonMember(root, "terms");
    if (!terms || terms->type != JSON_ARRAY || terms->count == 0) return true;
    uint32_t count = terms->count < CATALOG_TERMS_MAX ? terms->count : CATALOG_TERMS_MAX;
    CatalogTerm* slots = (CatalogTerm*)heapGrow(nullptr, count * sizeof(CatalogTerm));
    if (!slots) return false;
    // Stored before it is filled, so catalogHalfFree owns the block whatever happens later in the
    // parse.
    catalog->next.terms = slots;
    for (uint32_t i = 0; i < count; i++) {
        const JsonValue* element = terms->values[i];
        int type = termType(jsonMemberText(element, "type"));
        const char* name = textAtMost(element, "name", CATALOG_TERM_NAME_MAX);
        int32_t id = jsonMemberInt(element, "id");
        // termCount goes up only for a usable term, so the kept ones are packed without gaps. The
        // type test also protects catalogSwap, which uses type as an index into facets.
        if (type < 0 || !name[0] || id < 1) continue;
        CatalogTerm* term = &slots[catalog->next.termCount++];
        term->type = type;
        term->id = id;
        term->name = name;
        term->image = textAtMost(element, "image", CATALOG_ADDRESS_MAX);
    }
    return true;
}

static void frontRead(GameCatalog* catalog, const JsonValue* root) {
    CatalogFront* front = &catalog->nextFront;
    memset(front, 0, sizeof *front);
    const JsonValue* block = jsonMember(root, "front");
    if (!block || block->type != JSON_OBJECT) {
        // Asks the next sync for the front block again.
        catalog->nextHeader.frontHash[0] = 0;
        // Reading a null value is the way to set a media record to empty, with "" in its text
        // places.
        for (int i = 0; i < CATALOG_SLIDES_MAX; i++) catalogMediaRead(nullptr, &front->slides[i]);
        catalogMediaRead(nullptr, &front->today);
        catalogMediaRead(nullptr, &front->tomorrow);
        return;
    }
    catalogMediaRead(jsonMember(block, "today"), &front->today);
    catalogMediaRead(jsonMember(block, "tomorrow"), &front->tomorrow);
    front->switchAt = memberInt64(block, "switch_at");
    for (int i = 0; i < CATALOG_SLIDES_MAX; i++) catalogMediaRead(nullptr, &front->slides[i]);
    const JsonValue* slides = jsonMember(block, "slides");
    if (!slides || slides->type != JSON_ARRAY) return;
    for (uint32_t i = 0; i < slides->count && front->slideCount < CATALOG_SLIDES_MAX; i++) {
        // Each slide is read straight into the next free place. One without media leaves
        // slideCount alone, so the next slide overwrites it; a bad first slide and a good second
        // one give one slide at place 0.
        CatalogMedia* slide = &front->slides[front->slideCount];
        catalogMediaRead(slides->values[i], slide);
        if (slide->id != 0) front->slideCount++;
    }
}

// Fills the next half and its front and header; the live ones stay as they are until the caller
// runs catalogSwap. On failure the next half is empty and error holds the reason. The kept strings
// live in the arena, so text may be freed after the call.
bool catalogParseDocument(GameCatalog* catalog, const char* text, size_t length) {
    if (!catalog) return false;
    if (!catalogReset(catalog)) return parseFail(catalog, "out of memory");
    char jsonError[JSON_ERROR_MAX];
    JsonValue* root = jsonParse(catalog->next.arena, text ? text : "", text ? length : 0, jsonError);
    if (!root) {
        char reason[CATALOG_ERROR_SIZE];
        snprintf(reason, sizeof reason, "JSON: %s", jsonError);
        return parseFail(catalog, reason);
    }
    CatalogHeader* header = &catalog->nextHeader;
    if (!catalogHeaderAccept(root, catalog->error, &header->now, &header->listVersion)) return parseFail(catalog, nullptr);
    header->clockOffset = memberInt64(root, "clock_offset");
    // A hash that is not 1 to 39 hex digits becomes "".
    jsonMemberToken(root, "terms_hash", header->termsHash);
    jsonMemberToken(root, "ids_hash", header->idsHash);
    jsonMemberToken(root, "front_hash", header->frontHash);

    // Must come after the hashes are read, since without a front block it clears the front hash
    // again.
    frontRead(catalog, root);
    if (!termsRead(catalog, root)) return parseFail(catalog, "out of memory");

    const JsonValue* data = jsonMember(root, "data");
    uint32_t count = data->count;
    if (count > CATALOG_GAMES_MAX) {
        LOGF(LOG_WARN, "catalog: %u games are cut at %d", count, (int)CATALOG_GAMES_MAX);
        count = CATALOG_GAMES_MAX;
    }
    // The bases form the outer loop, so the DOS games all come before the Windows ones. The check
    // for repeated ids in catalogGameAdd depends on this order.
    for (int row = 0; row < CATALOG_DOWNLOAD_BASES; row++) {
        char base[CATALOG_ADDRESS_MAX + 1];
        size_t baseLength = catalogBaseAddress(row, base, sizeof base);
        if (baseLength == 0) continue;  // an origin too long to match anything
        for (uint32_t i = 0; i < count; i++) {
            const JsonValue* element = data->values[i];
            if (element->type != JSON_OBJECT) continue;
            if (catalogGameAdd(catalog, element, row, base, baseLength) < 0) return parseFail(catalog, nullptr);
        }
    }
    return true;
}

// ---- the record: halves, swap, cache and merge ----

// Stamps are unique in the process, so a record zeroed and filled again
// never repeats the stamp of what it held before.
static uint32_t s_changeStamp;

void catalogChanged(GameCatalog* catalog) {
    // The atomic add gives each caller its own number even across threads. Relaxed order is enough
    // because the stamp publishes no other data.
    if (catalog) catalog->changes = __atomic_add_fetch(&s_changeStamp, 1u, __ATOMIC_RELAXED);
}

// Empties the next half and gives it a new arena; catalogParseDocument starts with this. When the
// arena cannot be made, the next half is left empty and the live one is untouched.
bool catalogReset(GameCatalog* catalog) {
    catalogHalfFree(&catalog->next);
    memset(&catalog->nextFront, 0, sizeof catalog->nextFront);
    memset(&catalog->nextHeader, 0, sizeof catalog->nextHeader);
    catalog->next.arena = catalogAllocFails() ? nullptr : arenaCreate(CATALOG_ARENA_FIRST);
    return catalog->next.arena != nullptr;
}

// Frees the old live half, so pointers into its games, facets or texts end here. Call it only
// after catalogParseDocument has succeeded, as it takes the next half without a test.
void catalogSwap(GameCatalog* catalog) {
    catalogHalfFree(&catalog->live);
    catalog->live = catalog->next;
    // The struct copy moved the ownership of the memory. Without this clearing, the next
    // catalogReset would free the live half.
    memset(&catalog->next, 0, sizeof catalog->next);
    // The front block's texts lie in the arena that has just become live, so it has to change
    // together with the half.
    catalog->front = catalog->nextFront;
    catalog->header = catalog->nextHeader;
    CatalogHalf* live = &catalog->live;
    for (uint32_t i = 0; i < live->termCount; i++) {
        const CatalogTerm* term = &live->terms[i];
        CatalogFacetTable* table = &live->facets[term->type];
        int32_t position = catalogFacetFind(table, term->name);
        // A facet made from the games gets its id and picture from the term. A term that no game
        // uses gets a facet of its own with no games.
        if (position >= 0) {
            table->items[position].termId = term->id;
            table->items[position].image = term->image;
        } else {
            catalogFacetAppend(table, term->name, term->image, term->id);  // skipped when it cannot grow
        }
    }
    catalog->generation++;
    catalogChanged(catalog);
    catalog->state = CATALOG_STATE_LIVE;
    catalog->error[0] = 0;
}

void catalogFree(GameCatalog* catalog) {
    if (!catalog) return;
    catalogHalfFree(&catalog->live);
    catalogHalfFree(&catalog->next);
    // The new stamp tells a holder of the old one that the contents are gone. State, front and
    // header are left as they were; catalogCacheLoad clears them next.
    catalogChanged(catalog);
}

void catalogFailed(GameCatalog* catalog, const char* reason) {
    catalogErrorSet(catalog, reason ? reason : "");
    LOGF(LOG_ERROR, "catalog: the check failed: %s", catalog->error);
    // A catalogue that is already live stays live after a failed check, with the reason in error.
    if (catalog->state != CATALOG_STATE_LIVE) catalog->state = CATALOG_STATE_FAILED;
}

int64_t catalogSince(const GameCatalog* catalog) {
    // 0 asks for the whole list. That is the answer before a catalogue is live, and also after
    // catalogApply has set header.now to 0.
    return catalog->state == CATALOG_STATE_LIVE ? catalog->header.now : 0;
}

void catalogRequestSent(GameCatalog* catalog, int64_t since) {
    // catalogMerge reads this back: from 1 up the reply is taken as changes to the cached list,
    // while 0 means the reply must be complete in itself.
    catalog->sinceSent = since;
    catalog->editsAtRequest = catalog->edits;
    catalog->checkWanted = 0;
}

// "<cache folder>/<name>"; the folder is at most 1,099 bytes, so this fits.
// False for a record with no cache folder, which must not touch "/".
static bool cachePath(const GameCatalog* catalog, const char* name, char* out, size_t size) {
    out[0] = 0;
    if (!catalog->cacheDir[0]) return false;
    snprintf(out, size, "%s/%s", catalog->cacheDir, name);
    return true;
}

// The longest name used, "/games-windows.json", takes 19 characters and a NUL, so 32 bytes beyond
// the folder are enough.
constexpr size_t CATALOG_PATH_SIZE = CATALOG_CACHE_DIR_SIZE + 32;
constexpr int CATALOG_LEGACY_LISTS = 20;  // "dos-1.json" .. "dos-20.json"

// Starts the record afresh on a folder: old memory freed, files of earlier layouts removed, then
// "games.json" parsed and made live if it can be used. It ends live or waiting, and a bad cache is
// logged rather than reported as a failure.
void catalogCacheLoad(GameCatalog* catalog, const char* cacheFolder) {
    catalogFree(catalog);
    memset(catalog, 0, sizeof *catalog);
    // Has to follow the memset, which wiped the stamp that catalogFree had just set.
    catalogChanged(catalog);
    size_t length = strlen(cacheFolder ? cacheFolder : "");
    if (length >= sizeof catalog->cacheDir) length = sizeof catalog->cacheDir - 1;
    memcpy(catalog->cacheDir, cacheFolder ? cacheFolder : "", length);
    catalog->cacheDir[length] = 0;
    dirMakeAll(catalog->cacheDir);

    char path[CATALOG_PATH_SIZE];
    for (int i = 1; i <= CATALOG_LEGACY_LISTS; i++) {
        char name[32];
        snprintf(name, sizeof name, "dos-%d.json", i);
        if (cachePath(catalog, name, path, sizeof path)) pathRemoveIfPresent(path);
    }
    if (cachePath(catalog, "meta.json", path, sizeof path)) pathRemoveIfPresent(path);

    size_t size = 0;
    char* text = cachePath(catalog, "games.json", path, sizeof path) ? fileReadAll(path, &size) : nullptr;
    if (text) {
        if (!catalogParseDocument(catalog, text, size)) {
            LOGF(LOG_INFO, "catalog: the cached list cannot be used (%s), the whole list is fetched", catalog->error);
        } else if (catalog->next.gameCount == 0) {
            // A list with no game on today's download host (written for
            // another files origin, or empty) is no catalogue: taken as live
            // it would ask the service only for changes and never get the
            // games, and a failed check would never be shown.
            catalogErrorSet(catalog, "no game on the download host");
            // The parse succeeded, so its half is still filled and must be emptied here. The null
            // reason keeps the error set above for the log line.
            parseFail(catalog, nullptr);
            LOGF(LOG_INFO, "catalog: the cached list cannot be used (%s), the whole list is fetched", catalog->error);
        } else {
            catalogSwap(catalog);
            LOGF(LOG_INFO, "catalog: %d games from the cache", (int)catalog->live.gameCount);
        }
        free(text);
    }
    if (catalog->state != CATALOG_STATE_LIVE) catalog->state = CATALOG_STATE_WAITING;
    // A live cached list is checked too: catalogSince then gives its time, and the service is
    // asked for what changed after it.
    catalog->checkWanted = 1;
}

// A "data" record by its id, and its place in the document (ties keep the first).
struct CatalogRecordRef {
    int32_t id;
    uint32_t order;
    const JsonValue* record;
};

static int recordRefCompare(const void* a, const void* b) {
    const CatalogRecordRef* x = (const CatalogRecordRef*)a;
    const CatalogRecordRef* y = (const CatalogRecordRef*)b;
    if (x->id != y->id) return x->id < y->id ? -1 : 1;
    // qsort promises no order for equal items, so the place in the document breaks ties. That is
    // what makes "the first" of equal ids well defined. Comparing instead of subtracting avoids
    // overflow.
    return x->order < y->order ? -1 : x->order > y->order;
}

// Sorted (id, record) pairs of a document's "data"; false when out of memory.
static bool recordIndex(const JsonValue* root, CatalogRecordRef** out, uint32_t* count) {
    *out = nullptr;
    *count = 0;
    // A null root has no data member and gives an empty index with true. catalogMerge uses this
    // when there is no cached document.
    const JsonValue* data = jsonMember(root, "data");
    if (!data || data->type != JSON_ARRAY || data->count == 0) return true;
    CatalogRecordRef* refs = (CatalogRecordRef*)heapGrow(nullptr, data->count * sizeof(CatalogRecordRef));
    if (!refs) return false;
    uint32_t n = 0;
    for (uint32_t i = 0; i < data->count; i++) {
        const JsonValue* record = data->values[i];
        if (record->type != JSON_OBJECT) continue;
        int32_t id = jsonMemberInt(record, "id");
        if (id < 1) continue;
        refs[n++] = CatalogRecordRef{id, i, record};
    }
    // recordFind searches by halving and needs this order. The refs point into the JSON tree, so
    // they are good only while its arena lives.
    qsort(refs, n, sizeof *refs, recordRefCompare);
    *out = refs;
    *count = n;
    return true;
}

// Finds the lowest place whose id is not below the wanted one. For ids 3, 5, 5, 9 and a search for
// 5, high goes 4, 2, 1 and low goes to 1, the first 5. With a count of 0 refs is not read, so it
// may be null.
static const JsonValue* recordFind(const CatalogRecordRef* refs, uint32_t count, int32_t id) {
    uint32_t low = 0;
    uint32_t high = count;
    while (low < high) {  // the first of equal ids
        uint32_t middle = low + (high - low) / 2;
        if (refs[middle].id < id) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < count && refs[low].id == id ? refs[low].record : nullptr;
}

// Everything a merge holds until it ends.
struct CatalogMerge {
    char* deltaText;
    Arena* deltaArena;
    char* cacheText;
    Arena* cacheArena;
    CatalogRecordRef* deltaRecords;
    CatalogRecordRef* cacheRecords;
    CatalogRecordRef* ids;  // listed ids, order = place in the lists
    uint8_t* written;       // per listed id: the first listing of its id
    JsonBuffer out;
};

// Works on a merge filled to any point, since unused members are null. A successful merge calls it
// early and catalogApply calls it again; the clearing at the end makes that second call empty.
static void mergeRelease(CatalogMerge* merge) {
    free(merge->deltaText);
    arenaFree(merge->deltaArena);
    free(merge->cacheText);
    arenaFree(merge->cacheArena);
    free(merge->deltaRecords);
    free(merge->cacheRecords);
    free(merge->ids);
    free(merge->written);
    free(merge->out.data);
    memset(merge, 0, sizeof *merge);
}

// Sets the reason and the outcome but frees nothing; catalogApply releases the merge on every
// path.
static CatalogOutcome mergeFail(GameCatalog* catalog, const char* reason) {
    if (reason) catalogErrorSet(catalog, reason);
    return CATALOG_FAILED;
}

static bool listedId(const JsonValue* item, int32_t* id) {
    // Written as negated comparisons so that NaN is refused as well. The limits keep the cast
    // below within the int32 range.
    if (item->type != JSON_NUMBER || !(item->number > 0) || !(item->number < 2147483647.0)) return false;
    *id = (int32_t)item->number;
    return true;
}

// The listed ids of "dos" then "windows", each id kept once at its first place.
static bool idsCollect(const JsonValue* ids, CatalogMerge* merge, uint32_t* count) {
    *count = 0;
    const JsonValue* lists[2] = {jsonMember(ids, "dos"), jsonMember(ids, "windows")};
    uint64_t total = 0;
    for (const JsonValue* list : lists) {
        if (list && list->type == JSON_ARRAY) total += list->count;
    }
    // No ids is not a memory failure; catalogMerge sees the count of 0 and reports it with its own
    // reason.
    if (total == 0) return true;
    merge->ids = (CatalogRecordRef*)heapGrow(nullptr, (size_t)total * sizeof(CatalogRecordRef));
    merge->written = (uint8_t*)heapGrow(nullptr, (size_t)total);
    if (!merge->ids || !merge->written) return false;
    uint32_t n = 0;
    for (const JsonValue* list : lists) {
        if (!list || list->type != JSON_ARRAY) continue;
        for (uint32_t i = 0; i < list->count; i++) {
            int32_t id;
            if (listedId(list->values[i], &id)) {
                // The order runs on across both lists, so it names one place in the joined list.
                merge->ids[n] = CatalogRecordRef{id, n, nullptr};
                n++;
            }
        }
    }
    // Sorted by (id, place): the first of each run is the listing to write.
    qsort(merge->ids, n, sizeof *merge->ids, recordRefCompare);
    memset(merge->written, 0, n);
    for (uint32_t i = 0; i < n; i++) {
        // The flag is set by the id's place in the lists, not by its sorted position. For 7, 3, 7
        // the sorted pairs are (3,1), (7,0), (7,2), so places 1 and 0 are flagged and the second 7
        // at place 2 is not.
        if (i == 0 || merge->ids[i].id != merge->ids[i - 1].id) merge->written[merge->ids[i].order] = 1;
    }
    // Back into list order, keeping the flags by place.
    CatalogRecordRef* ordered = merge->ids;
    // Each swap puts one entry at its final place, so this takes fewer than n swaps and no extra
    // memory. In the example (3,1) at 0 trades with (7,0) at 1, and both are then in place.
    for (uint32_t i = 0; i < n;) {
        uint32_t place = ordered[i].order;
        if (place == i) {
            i++;
            continue;
        }
        CatalogRecordRef swap = ordered[place];
        ordered[place] = ordered[i];
        ordered[i] = swap;
    }
    *count = n;
    return true;
}

static void appendf(JsonBuffer* out, const char* format, long long a, long long b, long long c) {
    // Three 64-bit numbers take at most 60 characters and the header format used below adds 54, so
    // 160 bytes hold the text.
    char text[160];
    snprintf(text, sizeof text, format, a, b, c);
    jsonBufferAppend(out, text);
}

// Builds one complete document from the reply and the cached file, then parses it like any other
// document, so a merged list follows the same rules as a whole one. The live half changes only at
// the swap near the end. Memory is held in merge and released by the caller.
static CatalogOutcome catalogMerge(GameCatalog* catalog, const JsonValue* value, CatalogMerge* merge) {
    if (!value) return mergeFail(catalog, "unexpected answer");
    // A copy of its own, so the reply's arena may go while the merge runs.
    merge->deltaText = jsonText(value);
    if (!merge->deltaText) return mergeFail(catalog, "out of memory");
    merge->deltaArena = catalogAllocFails() ? nullptr : arenaCreate(CATALOG_ARENA_FIRST);
    if (!merge->deltaArena) return mergeFail(catalog, "out of memory");
    char jsonError[JSON_ERROR_MAX];
    const JsonValue* delta = jsonParse(merge->deltaArena, merge->deltaText, strlen(merge->deltaText), jsonError);
    if (!delta) {
        char reason[CATALOG_ERROR_SIZE];
        snprintf(reason, sizeof reason, "JSON: %s", jsonError);
        return mergeFail(catalog, reason);
    }
    int64_t now = 0;
    int32_t listVersion = 0;
    if (!catalogHeaderAccept(delta, catalog->error, &now, &listVersion)) return CATALOG_FAILED;

    const JsonValue* cached = nullptr;
    if (catalog->sinceSent >= 1) {
        char path[CATALOG_PATH_SIZE];
        size_t size = 0;
        if (cachePath(catalog, "games.json", path, sizeof path)) merge->cacheText = fileReadAll(path, &size);
        if (merge->cacheText) {
            merge->cacheArena = catalogAllocFails() ? nullptr : arenaCreate(CATALOG_ARENA_FIRST);
            if (!merge->cacheArena) return mergeFail(catalog, "out of memory");
            cached = jsonParse(merge->cacheArena, merge->cacheText, size, jsonError);
        }
        // Changes can only be applied to a base that can be read and is of at least the reply's
        // list version. Otherwise the reply is set aside and the whole list is asked for.
        if (!cached || jsonMemberInt(cached, "list_version") < listVersion) {
            LOGF(LOG_INFO, "catalog: the whole list is fetched, list version %d", listVersion);
            return CATALOG_WHOLE_WANTED;
        }
    }

    static const char* const kParts[3] = {"ids", "terms", "front"};
    static const char* const kHashes[3] = {"ids_hash", "terms_hash", "front_hash"};
    const JsonValue* parts[3];
    const char* hashes[3];
    bool deltaHasPart = false;
    for (int i = 0; i < 3; i++) {
        const JsonValue* own = jsonMember(delta, kParts[i]);
        // A part the reply carries replaces the cached one whole; otherwise the cached part is
        // carried over. Its hash is read from the same source, so hash and content belong
        // together, and a part found in neither gets "".
        const JsonValue* source = own ? delta : cached;
        deltaHasPart = deltaHasPart || own;
        parts[i] = jsonMember(source, kParts[i]);
        hashes[i] = parts[i] ? jsonMemberText(source, kHashes[i]) : "";
    }
    const JsonValue* deltaData = jsonMember(delta, "data");
    // Nothing is written or swapped here, and header.now stays at the old time.
    if (cached && deltaData->count == 0 && !deltaHasPart) return CATALOG_UNCHANGED;

    uint32_t idCount = 0;
    if (!idsCollect(parts[0], merge, &idCount)) return mergeFail(catalog, "out of memory");
    if (idCount == 0) return mergeFail(catalog, "the reply lists no games");
    uint32_t deltaCount = 0;
    uint32_t cacheCount = 0;
    if (!recordIndex(delta, &merge->deltaRecords, &deltaCount) ||
        !recordIndex(cached, &merge->cacheRecords, &cacheCount)) {
        return mergeFail(catalog, "out of memory");
    }

    JsonBuffer* out = &merge->out;
    // clock_offset is the service's time minus the local clock at this moment: 1,000 against a
    // local 940 gives 60. It is stored with the document, so a later load from the cache reads the
    // same value.
    appendf(out, "{\"success\":true,\"list_version\":%lld,\"now\":%lld,\"clock_offset\":%lld", listVersion, (long long)now,
            (long long)now - (long long)time(nullptr));
    for (int i = 0; i < 3; i++) {
        jsonBufferAppend(out, ",\"");
        jsonBufferAppend(out, kHashes[i]);
        jsonBufferAppend(out, "\":");
        jsonWriteString(out, hashes[i]);
        jsonBufferAppend(out, ",\"");
        jsonBufferAppend(out, kParts[i]);
        jsonBufferAppend(out, "\":");
        if (parts[i]) {
            jsonWrite(out, parts[i]);
        } else {
            jsonBufferAppend(out, "null");
        }
    }
    jsonBufferAppend(out, ",\"data\":[");
    int missing = 0;
    bool first = true;
    for (uint32_t i = 0; i < idCount; i++) {
        if (!merge->written[i]) continue;
        int32_t id = merge->ids[i].id;
        // The reply's record wins over the cached one. The id lists decide what is written and in
        // which order, so a cached game that is no longer listed drops out.
        const JsonValue* record = recordFind(merge->deltaRecords, deltaCount, id);
        if (!record) record = recordFind(merge->cacheRecords, cacheCount, id);
        if (!record) {
            missing++;
            continue;
        }
        if (!first) jsonBufferAppend(out, ",");
        first = false;
        jsonWrite(out, record);
    }
    jsonBufferAppend(out, "]}");
    // One test covers each append above because the buffer's failure sticks. It must come before
    // the text is taken, as a failed buffer holds only part of the document.
    if (out->failed) return mergeFail(catalog, "out of memory");
    // After a request for changes, a listed game found in neither source means the cache has gaps.
    // When the whole list was requested, such ids are left out and the merge goes on.
    if (missing && catalog->sinceSent >= 1) {
        LOGF(LOG_WARN, "catalog: %d listed games are not in the cache, the whole list is fetched", missing);
        return CATALOG_WHOLE_WANTED;
    }

    // The trees are written out; let them go before the parse makes its own.
    char* text = out->data;
    size_t length = (size_t)out->length;
    // Takes the text away from the merge, since mergeRelease frees out.data. From here on delta,
    // cached, parts and the records are gone.
    out->data = nullptr;
    mergeRelease(merge);
    bool parsed = catalogParseDocument(catalog, text, length);
    if (parsed) {
        char path[CATALOG_PATH_SIZE];
        // The file is written only after the text has parsed, so a document that cannot be read
        // does not replace the cache. A failed write does not stop the swap; it only leaves
        // "games-windows.json" in place.
        if (cachePath(catalog, "games.json", path, sizeof path) && fileWrite(path, text, length) &&
            cachePath(catalog, "games-windows.json", path, sizeof path)) {
            pathRemoveIfPresent(path);
        }
        catalogSwap(catalog);
    }
    free(text);
    // On failure catalogParseDocument has set the reason and emptied the next half, so the
    // catalogue shown before remains.
    return parsed ? CATALOG_MERGED : CATALOG_FAILED;
}

CatalogOutcome catalogApply(GameCatalog* catalog, const JsonValue* delta) {
    CatalogMerge merge;
    // All members must be null or zero, because catalogMerge may return before it has set most of
    // them and mergeRelease then frees them all.
    memset(&merge, 0, sizeof merge);
    CatalogOutcome outcome = catalogMerge(catalog, delta, &merge);
    mergeRelease(&merge);
    if (outcome == CATALOG_WHOLE_WANTED) {
        // With now at 0 catalogSince returns 0, so the next request asks for the whole list. The
        // live games stay in place until that reply is swapped in.
        catalog->header.now = 0;
        catalog->checkWanted = 1;
    } else if (outcome == CATALOG_FAILED) {
        catalogFailed(catalog, catalog->error);
    }
    return outcome;
}
