// Sync reply handling on arbitrary bytes, as a 200 reply to a signed-in
// launcher with a catalogue live. Whatever the reply holds, the records stay
// within their capacities, the held parts are JSON with token hashes, and
// nothing but "<id>.json" file arrays, "games.json" and "sync.json" appears
// in the cache folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account/account.h"
#include "catalog/catalog.h"
#include "core/arena.h"
#include "core/log.h"
#include "core/files.h"
#include "base/folders.h"
#include "forum/forum.h"
#include "fuzz_scratch.h"
#include "base/json.h"
#include "sync/sync.h"

// Each run writes a small catalogue to the scratch cache and loads it, signs an account in, marks
// a forum board as loading, and loads the sync state for them. Only then is the input applied as
// the reply. The records and the cache folder are checked afterwards, and the held parts are saved
// and loaded once more. These three records and g_sync outlive a run, so each is freed before its
// next use.
static GameCatalog g_fuzzCatalog;
static Account g_fuzzAccount;
static ForumState g_fuzzForum;

// Two games, both in the "dos" list, with download links under the files origin that
// LLVMFuzzerInitialize sets.
static const char kCatalogue[] =
    "{\"success\":true,\"now\":1766318400,\"list_version\":3,\"ids_hash\":\"a1\",\"ids\":{\"dos\":[1,2],"
    "\"windows\":[]},\"terms_hash\":\"b2\",\"terms\":[],\"front_hash\":\"c3\",\"front\":{},\"data\":["
    "{\"id\":1,\"title\":\"Yksi\",\"download_links\":[{\"url\":\"https://tiedostot.example/VNT/DOS/1/\"}]},"
    "{\"id\":2,\"title\":\"Kaksi\",\"download_links\":[{\"url\":\"https://tiedostot.example/VNT/DOS/2/\"}]}]}";

static void check(bool ok) {
    if (!ok) abort();
}

// Accepts the empty text and hex digits of either case, such as "a1" or "B2", and requires room
// for the terminator within SYNC_HASH_SIZE.
static bool tokenOrEmpty(const char* text) {
    size_t n = strlen(text);
    if (n >= SYNC_HASH_SIZE) return false;
    for (size_t i = 0; i < n; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Null means the part is not held and passes. The arena is made and freed per call, so nothing
// piles up over many inputs.
static void checkJson(const char* text) {
    if (!text) return;
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    check(jsonParse(arena, text, strlen(text), error) != nullptr);
    arenaFree(arena);
}

// An id starts with 1 to 9, so "12.json" passes while "0.json", "012.json" and ".json" do not.
static bool fileArrayName(const char* name) {
    if (strcmp(name, "games.json") == 0 || strcmp(name, "sync.json") == 0) return true;
    const char* p = name;
    if (*p < '1' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') p++;
    return strcmp(p, ".json") == 0;
}

// The one folder allowed in the cache is "files"; visitFiles checks the names inside it.
static void visitCache(const char* name, int isFolder, void*) {
    if (isFolder) {
        check(strcmp(name, "files") == 0);
        return;
    }
    check(fileArrayName(name));
}

// fileArrayName also accepts the two fixed names, which belong one level up, so they are ruled out
// here and just the id names remain.
static void visitFiles(const char* name, int isFolder, void*) {
    check(!isFolder);
    check(fileArrayName(name) && strcmp(name, "games.json") != 0 && strcmp(name, "sync.json") != 0);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("RUVVA_FILES_ORIGIN", "https://tiedostot.example", 1);
    // This origin is the machine itself, so a request made to it would not go out to the network.
    setenv("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:1", 1);
    logSetLevel(LOG_FATAL);  // failures log at ERROR on every run
    fuzzScratchInit("sync");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzScratchCheckAndClear();
    std::string cache = std::string(g_fuzzScratch.dest) + "/cache";
    dirMakeAll(cache.c_str());
    std::string games = cache + "/games.json";
    // The size leaves out the literal's terminating NUL, which is not part of the JSON.
    check(fileWrite(games.c_str(), kCatalogue, sizeof kCatalogue - 1) == 1);
    catalogCacheLoad(&g_fuzzCatalog, cache.c_str());
    check(g_fuzzCatalog.state == CATALOG_STATE_LIVE);

    accountFree(&g_fuzzAccount);
    std::string login = std::string(g_fuzzScratch.dest) + "/account";
    g_fuzzAccount.loggedIn = 1;
    g_fuzzAccount.userId = 7;
    strcpy(g_fuzzAccount.token, "fuzz-token");
    snprintf(g_fuzzAccount.path, sizeof g_fuzzAccount.path, "%s", login.c_str());
    forumFree(&g_fuzzForum);
    // Lets the reply meet a board that is still waiting for its threads.
    g_fuzzForum.boards[0].state = FORUM_LOADING;

    syncStateLoad(cache.c_str(), &g_fuzzAccount, nullptr, &g_fuzzForum);
    // As if the request had just been sent.
    catalogRequestSent(&g_fuzzCatalog, catalogSince(&g_fuzzCatalog));
    // Taken after syncStateLoad, so the user at send time equals the current one and the reply
    // does not look like one meant for somebody else.
    g_sync.userAtSend = g_sync.userKey;

    syncApply(&g_fuzzCatalog, &g_fuzzAccount, &g_fuzzForum, 200, (const char*)data, size);

    check(g_fuzzAccount.onlineCount <= (uint32_t)ACCOUNT_ONLINE_MAX);
    // The loop below indexes the array up to onlineCount, so the count must also fit what was
    // allocated, not just the fixed maximum.
    check(g_fuzzAccount.onlineCount <= g_fuzzAccount.onlineCapacity);
    for (uint32_t i = 0; i < g_fuzzAccount.onlineCount; i++) {
        const OnlineUser& u = g_fuzzAccount.online[i];
        check(u.presence == 0 || u.presence == ACCOUNT_AWAY || u.presence == ACCOUNT_BUSY);
        check(strlen(u.sessionAddresses) <= 254 && strlen(u.chatAddresses) <= 254);
    }
    check(!strpbrk(g_fuzzAccount.avatar, "\r\n"));
    check(tokenOrEmpty(g_sync.onlineHash) && tokenOrEmpty(g_sync.boardsHash) && tokenOrEmpty(g_sync.profileHash) &&
          tokenOrEmpty(g_sync.downloadsHash));
    checkJson(g_sync.boardsText);
    checkJson(g_sync.profileText);
    checkJson(g_sync.downloadsText);
    check(g_sync.stampCount >= 0 && g_sync.stampCount <= SYNC_STAMPS_MAX);
    for (int b = 0; b < FORUM_BOARDS; b++) check(g_fuzzForum.boards[b].count >= 0 && g_fuzzForum.boards[b].count <= FORUM_BOARD_THREADS_MAX);
    dirWalk(cache.c_str(), visitCache, nullptr);
    dirWalk((cache + "/files").c_str(), visitFiles, nullptr);

    // The held parts written and read back stay the same.
    if (g_sync.boardsText || g_sync.profileText || g_sync.downloadsText) {
        // Copied because the reload below replaces the held texts. A part not held is treated as
        // an empty text on both sides of the comparison.
        std::string boards = g_sync.boardsText ? g_sync.boardsText : "";
        std::string downloads = g_sync.downloadsText ? g_sync.downloadsText : "";
        int32_t reloadAs = syncUserKey(&g_fuzzAccount);
        // The profile belongs to one user, so it is expected back only if the account's key is at
        // least 1 and equals the key the state is held for. With keys 7 and 7 it must return; with
        // 7 and 9, or with 0, the reload must give none.
        bool keepsProfile = g_sync.profileText && reloadAs >= 1 && reloadAs == g_sync.userKey;
        std::string profile = keepsProfile ? g_sync.profileText : "";
        // A save that fails is no error here; the comparison is just skipped.
        if (syncStateSave()) {
            syncStateLoad(cache.c_str(), &g_fuzzAccount, nullptr, nullptr);
            check(boards == (g_sync.boardsText ? g_sync.boardsText : ""));
            check(downloads == (g_sync.downloadsText ? g_sync.downloadsText : ""));
            check(profile == (g_sync.profileText ? g_sync.profileText : ""));
        }
    }
    // The sync state and catalogue are released now, the account and forum at the start of the
    // next run.
    syncFree();
    catalogFree(&g_fuzzCatalog);
    return 0;
}
