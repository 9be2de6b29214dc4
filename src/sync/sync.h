#pragma once
// The sync exchange: the launcher's one periodic conversation with the
// service. A request says by hashes and stamps what the launcher holds and
// how other players see the user; the reply brings only what changed
// (catalogue changes, board lists, the image prefetch list, the players
// online, the user's profile, fresh file arrays, the next poll interval and
// whether the session token still holds). The last boards, profile and
// prefetch parts are kept in "sync.json" in the cache folder so that a
// restart does not fetch them again. One record for the process; main
// thread only (the transfer runs on the HTTP client's worker).
#include <cstddef>
#include <cstdint>

struct Account;
struct ForumState;
struct GameCatalog;
struct HttpTransfer;
struct JsonValue;
struct Library;

constexpr size_t SYNC_HASH_SIZE = 40;          // 1..39 token characters and a NUL
constexpr int32_t SYNC_STAMPS_MAX = 500;       // cached file-array stamps held
constexpr int32_t SYNC_LIBRARY_MAX = 500;      // library pairs sent
constexpr size_t SYNC_CACHE_DIR_SIZE = 1100;
constexpr size_t SYNC_PATH_SIZE = 1200;        // "<cache>/files/<id>.json" and "<cache>/sync.json"
constexpr size_t SYNC_PRESENCE_MAX = 4096;     // the "presence" object
constexpr size_t SYNC_QUOTED_MAX = 1024;       // one quoted candidate list
constexpr size_t SYNC_REASON_MAX = 64;
constexpr uint64_t SYNC_REPLY_LIMIT = 8u << 20;
constexpr int32_t SYNC_FIRST_SECONDS = 90;     // time limit while no catalogue is loaded
constexpr int32_t SYNC_SECONDS = 30;
constexpr uint64_t SYNC_PERIOD_NS = 60ull * 1000000000ull;
constexpr uint64_t SYNC_FORCED_GAP_NS = 2ull * 1000000000ull;
constexpr int32_t SYNC_NEXT_MIN = 2;           // seconds, the reply's "next" is cut to these
constexpr int32_t SYNC_NEXT_MAX = 900;
constexpr size_t SYNC_REPLY_ARENA = 1u << 20;  // first block of a reply's parse
constexpr size_t SYNC_CACHE_ARENA = 256u << 10;
constexpr size_t SYNC_FILES_ARENA = 64u << 10;
constexpr int32_t SYNC_BYE_SECONDS = 2;
constexpr uint64_t SYNC_BYE_WAIT_NS = 1000000000ull;
constexpr int32_t SYNC_BYE_POLL_MS = 10;
constexpr int32_t SYNC_BYE_POLLS_MAX = 150;    // the wait also ends after this many polls

// syncTick and syncApply result bits; 0 means nothing to redraw.
constexpr int SYNC_CATALOG_CHANGED = 1;  // the catalogue changed or its check failed
constexpr int SYNC_FILES_STORED = 2;     // fresh file arrays were stored
constexpr int SYNC_PARTS_CHANGED = 4;    // online players, boards, prefetch list or profile, or the session was lost

// The "changed" stamp of a game's cached file array.
struct SyncStamp {
    int32_t gameId;
    int32_t changed;
};

struct SyncState {
    HttpTransfer* request;  // the sync in flight, or null
    uint64_t nextDueNs;     // clockNowNs values
    uint64_t lastSendNs;    // 0: never sent
    int32_t userAtSend;     // user key when the request in flight was sent
    int32_t userKey;        // 0 signed out, else the user id
    int32_t libraryCount;   // library games seen at the last check

    // Hashes of the parts held; empty when none.
    char onlineHash[SYNC_HASH_SIZE];
    char boardsHash[SYNC_HASH_SIZE];
    char profileHash[SYNC_HASH_SIZE];
    char downloadsHash[SYNC_HASH_SIZE];
    // The parts as the service sent them (compact JSON, heap), or null.
    char* boardsText;
    char* profileText;
    char* downloadsText;

    // Filled lazily, kept for the run; only sync replies change a stamp later.
    SyncStamp stamps[SYNC_STAMPS_MAX];
    int32_t stampCount;

    char cacheDir[SYNC_CACHE_DIR_SIZE];
};

// The process's one sync record.
extern SyncState g_sync;

// Start-up: zeroes the record, takes the cache folder, the user key of the
// saved login and the library's count, then reads "sync.json" and hands its
// boards to forum (may be null). A missing or damaged file leaves every part
// empty, so the first sync asks for all of them.
void syncStateLoad(const char* cacheDir, const Account* account, const Library* library, ForumState* forum);
// Writes "sync.json" atomically from the record. 0 when nothing was written
// (no cache folder, no memory, or the write failed); the old file then stays.
int syncStateSave();
// Shutdown: releases the request and the held parts; the record is zeroed.
void syncFree();

// One step of the service pump: notices a change of user or library, sends
// the sync when due and applies its reply when it came. Result bits above.
int syncTick(GameCatalog* catalog, Account* account, ForumState* forum, const Library* library, int focused);
// Applies one finished reply (status 0 without an answer; body may be null).
// The pump reaches it through syncTick; the record must hold the send's
// bookkeeping (user at send, the catalogue's edits at the request).
int syncApply(GameCatalog* catalog, Account* account, ForumState* forum, int status, const char* body,
              size_t length);

// The stamp entry of a game: found, else read from its cached file array and
// appended; null when the table is full and the game is not in it.
const SyncStamp* filesCacheRead(int32_t gameId);
// Reads a reply's "online" value into the account's table of players.
void accountReadUsers(Account* account, const JsonValue* online);
// The user key of an account: 0 when signed out, else the user id.
int32_t syncUserKey(const Account* account);

// At exit: a signed-in user's launcher says it leaves; waits at most 1 s.
void syncBye(const Account* account);
