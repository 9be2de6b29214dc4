#pragma once
// The service's game catalogue: one JSON document turned into game records,
// six facet indexes, the service's category terms, the front page block and
// the header values. A parse fills the "next" half of the one catalogue
// record and a swap makes it live, so views never see a half-built
// catalogue. The last good document is kept as "games.json" in the cache
// folder and merged with the changes that sync replies carry. Main thread
// only.
#include <cstddef>
#include <cstdint>

struct Arena;
struct JsonValue;

constexpr uint32_t CATALOG_GAMES_MAX = 4096;
constexpr uint32_t CATALOG_TERMS_MAX = 2048;
constexpr int CATALOG_REQUIRED_FILES_MAX = 8;
constexpr int CATALOG_SHOTS_MAX = 4;
constexpr int CATALOG_SLIDES_MAX = 8;
constexpr int CATALOG_FACET_TABLES = 6;
constexpr int CATALOG_DOWNLOAD_BASES = 2;
constexpr size_t CATALOG_TITLE_MAX = 256;          // bytes; longer titles become empty
constexpr size_t CATALOG_ADDRESS_MAX = 1024;       // cover, picture and download addresses
constexpr size_t CATALOG_REQUIRED_FILE_MAX = 200;  // one required file name
constexpr size_t CATALOG_TERM_NAME_MAX = 256;
constexpr size_t CATALOG_VIDEO_ID_LENGTH = 11;
constexpr size_t CATALOG_VIDEO_ID_SIZE = 12;  // the id and its NUL
constexpr size_t CATALOG_HASH_SIZE = 40;      // 1..39 hex digits and a NUL
constexpr size_t CATALOG_ERROR_SIZE = 160;
constexpr size_t CATALOG_CACHE_DIR_SIZE = 1100;
constexpr size_t CATALOG_ARENA_FIRST = 1024 * 1024;  // first block of a parse's arena

// Facet tables, and the term types that name the same lists.
enum CatalogFacetKind : int {
    CATALOG_FACET_GENRES = 0,
    CATALOG_FACET_THEMES = 1,
    CATALOG_FACET_DEVELOPERS = 2,
    CATALOG_FACET_TAGS = 3,
    CATALOG_FACET_LANGUAGES = 4,
    CATALOG_FACET_PUBLISHERS = 5,
};

// Download base rows; a game's platform is the row its folder was found under.
enum CatalogPlatform : int {
    CATALOG_PLATFORM_DOS = 0,
    CATALOG_PLATFORM_WINDOWS = 1,
};

// catalogState values.
enum CatalogState : uint32_t {
    CATALOG_STATE_NONE = 0,     // not set up
    CATALOG_STATE_WAITING = 1,  // waiting for the first catalogue
    CATALOG_STATE_LIVE = 2,     // a catalogue is live
    CATALOG_STATE_FAILED = 3,   // failed with no catalogue live
};

// What catalogApply did with a sync reply's catalogue changes.
enum CatalogOutcome : int {
    CATALOG_MERGED = 0,      // the merged catalogue is live
    CATALOG_UNCHANGED = 1,   // nothing to do
    CATALOG_WHOLE_WANTED = 2,  // the next sync asks for the whole list
    CATALOG_FAILED = 3,      // catalogFailed has run with the reason in error
};

// One downloadable game. Every text is non-null and points into the arena of
// the half it belongs to (or at a shared empty text).
struct CatalogGame {
    int32_t id;
    int32_t platform;  // CatalogPlatform
    int32_t year;
    uint32_t multiplayer;
    uint32_t singlePlayer;
    uint32_t singlePlayerOnly;
    uint32_t adult;
    int32_t playersMin;
    uint32_t playersMinSet;  // playersMin lies in 1..64 (and not above a set max)
    int32_t playersMax;
    uint32_t playersMaxSet;
    int32_t changed;  // the service's change stamp of the game
    char videoId[CATALOG_VIDEO_ID_SIZE];  // all zero unless valid
    float placeholderHue;                 // [0, 1), fixed per id
    const char* title;
    const char* description;
    const char* developers;
    const char* platforms;
    const char* multiplayerModes;
    const char* status;
    const char* publishers;
    const char* genres;
    const char* themes;
    const char* tags;
    const char* languages;
    const char* licenses;
    const char* locations;
    const char* coverImage;
    const char* downloadAddress;
    uint32_t requiredFileCount;
    const char* requiredFiles[CATALOG_REQUIRED_FILES_MAX];
};

// A category term of the service.
struct CatalogTerm {
    int32_t type;  // CatalogFacetKind: 0, 1, 3 or 4
    int32_t id;    // at least 1
    const char* name;
    const char* image;
};

// One value of a facet (one genre, one developer...) with the games under it.
struct CatalogFacet {
    const char* name;   // as the first game wrote it
    const char* image;  // the matching term's, else ""
    int32_t termId;     // the matching term's, else 0
    int32_t* games;     // positions in the game array, rising
    uint32_t gameCount;
    uint32_t gameCapacity;
};

// A facet table. slots is a hash index (facet position + 1, 0 empty) over the
// first slotCount facets; facets appended after them are found by a walk.
struct CatalogFacetTable {
    CatalogFacet* items;
    uint32_t count;
    uint32_t capacity;
    uint32_t* slots;
    uint32_t slotCapacity;  // a power of two, or 0
    uint32_t slotCount;
};

// A featured game with its pictures; id 0 means empty.
struct CatalogMedia {
    int32_t id;
    uint32_t shotCount;
    const char* shots[CATALOG_SHOTS_MAX];
    const char* thumbs[CATALOG_SHOTS_MAX];  // falls back to the shot
};

struct CatalogFront {
    CatalogMedia today;
    CatalogMedia tomorrow;
    CatalogMedia slides[CATALOG_SLIDES_MAX];
    uint32_t slideCount;
    int64_t switchAt;  // server time at which tomorrow becomes today
};

struct CatalogHeader {
    int64_t now;  // server time in seconds
    int64_t clockOffset;
    int32_t listVersion;
    char termsHash[CATALOG_HASH_SIZE];
    char idsHash[CATALOG_HASH_SIZE];
    char frontHash[CATALOG_HASH_SIZE];
};

// One half of the record: a parsed document and everything made from it.
struct CatalogHalf {
    Arena* arena;
    CatalogGame* games;
    uint32_t gameCount;
    uint32_t gameCapacity;
    CatalogFacetTable facets[CATALOG_FACET_TABLES];
    CatalogTerm* terms;
    uint32_t termCount;
};

// The process's one catalogue record. Views read live, front and header.
struct GameCatalog {
    CatalogHalf live;
    CatalogHalf next;  // filled by catalogParseDocument, empty between parses
    CatalogFront front;
    CatalogFront nextFront;
    CatalogHeader header;
    CatalogHeader nextHeader;
    int64_t sinceSent;        // "since" of the sync request in flight
    uint32_t editsAtRequest;  // edits when that request was made
    uint32_t checkWanted;     // ask the service for changes soon
    uint32_t edits;           // in-place changes of the live catalogue
    uint32_t generation;      // bumped whenever the live catalogue changes
    uint32_t changes;         // stamp of the live half's last change (catalogChanged); 0 never stamped
    uint32_t filesGeneration; // bumped when a sync reply stored fresh file arrays
    uint32_t state;           // CatalogState
    char cacheDir[CATALOG_CACHE_DIR_SIZE];
    char error[CATALOG_ERROR_SIZE];  // reason of the last failure
};

// Parses a whole catalogue document into the next half. False on failure,
// with the reason in catalog->error and the next half empty; the live half
// is never touched.
bool catalogParseDocument(GameCatalog* catalog, const char* text, size_t length);
// Empties the next half and gives it a new arena (first block 1 MiB). False
// when the arena cannot be made.
bool catalogReset(GameCatalog* catalog);
// Makes the next half live, joins the terms into the facets, bumps generation.
void catalogSwap(GameCatalog* catalog);
// Frees both halves (shutdown); the rest of the record stays.
void catalogFree(GameCatalog* catalog);
// Gives changes a stamp no record of this process had before: swap, free and
// load call it, and so does any writer of the live half.
void catalogChanged(GameCatalog* catalog);

// Start-up: zeroes the record (freeing what it held), makes the cache folder,
// removes earlier versions' files and loads "games.json" when it parses.
void catalogCacheLoad(GameCatalog* catalog, const char* cacheFolder);
// Merges a sync reply's "catalog" value with the cached "games.json". Carries
// the outcome out itself: on CATALOG_WHOLE_WANTED the live header's now is 0
// and checkWanted is set; on CATALOG_FAILED catalogFailed has already run.
// The caller logs a merge.
CatalogOutcome catalogApply(GameCatalog* catalog, const JsonValue* delta);
// Records a failure: error, an ERROR log line, state 3 unless a catalogue is live.
void catalogFailed(GameCatalog* catalog, const char* reason);

// The sync request's "since": the live header's now while a catalogue is
// live, else 0. The three hashes are sent only when it is at least 1.
int64_t catalogSince(const GameCatalog* catalog);
// The sync exchange sent a request with that since value.
void catalogRequestSent(GameCatalog* catalog, int64_t since);

// Download base row: HTTPS address on the configured file host ending in '/'.
const char* catalogBaseName(int row);  // "DOS", "Windows"
const char* catalogBaseKey(int row);   // "dos", "windows"
// Writes the base address of row into out; its length, or 0 for a bad row.
size_t catalogBaseAddress(int row, char* out, size_t size);

// The steps of a parse, public for the views and the file arrays.
void catalogMediaRead(const JsonValue* value, CatalogMedia* media);
// A description without tags, carriage returns, runs of more than one empty
// line and trailing blanks; "" when text is missing or the arena is full.
const char* catalogTextClean(Arena* arena, const char* text);
// The string elements of an array joined by ", "; "" for anything else.
const char* catalogListJoin(Arena* arena, const JsonValue* value);
// Exactly 11 of A-Z, a-z, 0-9, '_' and '-'.
bool catalogVideoIdValid(const char* text);
// Files gameIndex under every non-empty name of a string array (names match
// without regard to case). False only when memory runs out.
bool catalogFacetAdd(CatalogFacetTable* table, const JsonValue* names, int32_t gameIndex);
// Position of the facet named name (without regard to case), or -1.
int32_t catalogFacetFind(const CatalogFacetTable* table, const char* name);

// Test seam: when set, called before each allocation of this module (the
// JSON reader has its own); true makes it fail.
void catalogSetAllocHook(bool (*fail)());

// The live catalogue of this run (zeroed at start-up, freed at shutdown;
// main thread only).
extern GameCatalog g_catalog;
