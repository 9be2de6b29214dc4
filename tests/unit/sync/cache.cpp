// The sync cache "sync.json": the round trip of the held parts, which parts
// a start takes for which user, damaged files that must not break start-up,
// and writes that fail or are cut short leaving the old file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "account/account.h"
#include "core/files.h"
#include "forum/forum.h"
#include "base/json.h"
#include "sync/sync.h"
#include "test_util.h"

namespace {

// Writes a sync.json into a temporary folder, loads it through syncStateLoad and looks at what
// arrives in the global g_sync and in the forum's board lists, then often saves it again and
// compares bytes. cacheText builds the expected file, SyncCacheTest owns the folder, account and
// forum record, and signIn decides whose start is played. A load must come before a save, because
// it sets the cache folder and the user that the save uses. The hooks for allocations and file
// writes are global, so they are taken off after use and once more in TearDown.
const char* const kBoards =
    R"({"pelit":{"threads":[{"id":11,"game_id":3,"messages":4,"title":"Tallennus ei toimi","author":"a"},)"
    R"({"id":12,"title":"Toinen"}]},"ruvva":{"threads":[{"id":21,"title":"Palaute"}]}})";
const char* const kProfile = R"({"level":4,"name":"Viisi","comments":[]})";
const char* const kDownloads = R"([{"url":"https://kuvat.example/1.png","show":"large"}])";

// The order of keys and the lack of spaces matter, since saved files are compared with this text
// byte for byte. With profile false both the profile and its hash are left out, which is what a
// save writes when no profile is held.
std::string cacheText(int user, bool profile = true) {
    std::string text = "{\"user\":" + std::to_string(user) + ",\"boards_hash\":\"b0a4d5\",\"boards\":" + kBoards;
    if (profile) text += std::string(",\"profile_hash\":\"9f00\",\"profile\":") + kProfile;
    text += std::string(",\"downloads_hash\":\"DD01\",\"downloads\":") + kDownloads + "}";
    return text;
}

class SyncCacheTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members are initialized in the order they are declared, so dir must stay before cache, and
    // cache before file.
    std::string cache = dir.path + "/cache";
    std::string file = cache + "/sync.json";
    Account account = {};
    std::unique_ptr<ForumState> forumRecord{new ForumState()};
    ForumState* forum = forumRecord.get();

    void SetUp() override {
        ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
        strcpy(account.path, dir.file("account").c_str());
    }
    // g_sync and the hooks outlive the fixture. This runs even when an ASSERT ended the test
    // early, so a hook left in place there cannot reach the next test.
    void TearDown() override {
        syncFree();
        accountFree(&account);
        forumFree(forum);
        fileWriteSetHook(nullptr);
        jsonSetAllocHook(nullptr);
    }
    // Writes the account file and loads it, so the id goes through the ordinary reading path. A
    // failed ASSERT here leaves only this helper; the calling test goes on.
    void signIn(int id) {
        ASSERT_TRUE(writeFile(account.path, "token-" + std::to_string(id) + "\n" + std::to_string(id) + "\n0\nN\n\n0\n"));
        accountLoad(&account, account.path);
    }
    // The third argument is null in every load of these tests, so the profile is checked only as
    // the text held in g_sync.
    void load() { syncStateLoad(cache.c_str(), &account, nullptr, forum); }
};

TEST_F(SyncCacheTest, RoundTripKeepsEveryPartAsSent) {
    signIn(5);
    ASSERT_TRUE(writeFile(file, cacheText(5)));
    load();
    EXPECT_EQ(g_sync.userKey, 5);
    EXPECT_STREQ(g_sync.boardsHash, "b0a4d5");
    EXPECT_STREQ(g_sync.profileHash, "9f00");
    EXPECT_STREQ(g_sync.downloadsHash, "DD01");
    // The file has no such hash, so the field must be empty.
    EXPECT_STREQ(g_sync.onlineHash, "");
    ASSERT_NE(g_sync.boardsText, nullptr);
    EXPECT_STREQ(g_sync.boardsText, kBoards);
    ASSERT_NE(g_sync.profileText, nullptr);
    EXPECT_STREQ(g_sync.profileText, kProfile);
    ASSERT_NE(g_sync.downloadsText, nullptr);
    EXPECT_STREQ(g_sync.downloadsText, kDownloads);
    // The boards reach their lists as a reply would bring them.
    EXPECT_EQ(forum->boards[0].state, FORUM_LOADED);
    EXPECT_EQ(forum->boards[0].count, 2);
    EXPECT_EQ(forum->boards[0].rows[0].id, 11);
    EXPECT_STREQ(forum->boards[0].rows[0].title, "Tallennus ei toimi");
    // The revision counts the lists handed to a board, so one load makes it 1.
    EXPECT_EQ(forum->boards[0].revision, 1);
    EXPECT_EQ(forum->boards[1].count, 1);
    EXPECT_EQ(forum->boards[1].rows[0].id, 21);

    // Written back, the file is the same bytes.
    ASSERT_EQ(unlink(file.c_str()), 0);
    EXPECT_EQ(syncStateSave(), 1);
    EXPECT_EQ(readFile(file), cacheText(5));
    EXPECT_FALSE(pathExists(file + ".tmp"));
}

TEST_F(SyncCacheTest, ProfileIsTakenOnlyForItsOwnUser) {
    struct Case {
        const char* name;
        int signedInAs;  // 0: signed out
        bool profile;
    } cases[] = {
        {"signed out", 0, false},
        {"another user", 8, false},
        {"the same user", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the sign-in of the previous case, so that the first case and any later one start
        // signed out.
        accountSignOut(&account, nullptr);
        if (c.signedInAs) signIn(c.signedInAs);
        ASSERT_TRUE(writeFile(file, cacheText(5)));
        load();
        // The key follows the account and not the file: a file of user 5 opened by user 8 gives 8.
        EXPECT_EQ(g_sync.userKey, c.signedInAs);
        EXPECT_STREQ(g_sync.boardsHash, "b0a4d5");
        EXPECT_STREQ(g_sync.downloadsHash, "DD01");
        EXPECT_EQ(g_sync.profileText != nullptr, c.profile);
        EXPECT_STREQ(g_sync.profileHash, c.profile ? "9f00" : "");
        // The boards and the prefetch list are kept for whoever starts next.
        EXPECT_EQ(syncStateSave(), 1);
        // The saved file belongs to whoever is signed in now. For user 8 it names 8, keeps the
        // boards and downloads of user 5's file and has no profile.
        EXPECT_EQ(readFile(file), c.profile ? cacheText(5) : cacheText(c.signedInAs, false));
    }
}

TEST_F(SyncCacheTest, DamagedFilesLeaveThePartsEmpty) {
    signIn(5);
    // 200 nested arrays: well-formed JSON, refused for its depth.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    // Text that does not parse to its end gives nothing, even when it starts well: "cut short" has
    // a complete boards hash in its 60 characters, yet no hash is kept. In a readable file the
    // parts are judged one by one. A bad hash is dropped while its boards text stays, and a user
    // given as the string "5" does not match user 5. The binary case needs its explicit length of
    // 13 because it begins with a NUL.
    struct Case {
        const char* name;
        std::string text;
        const char* boardsText;  // null: not held
        const char* boardsHash;
        bool profile;
        int loaded;  // boards handed to the lists
    } cases[] = {
        {"empty", "", nullptr, "", false, 0},
        {"cut short", cacheText(5).substr(0, 60), nullptr, "", false, 0},
        {"not an object", "[1,2,3]", nullptr, "", false, 0},
        {"null", "null", nullptr, "", false, 0},
        {"binary", std::string("\x00\xff\xfe{\"user\":5}", 13), nullptr, "", false, 0},
        {"too deep", deep, nullptr, "", false, 0},
        {"text after", cacheText(5) + "x", nullptr, "", false, 0},
        {"boards a string", R"({"user":5,"boards_hash":"aa","boards":"teksti"})", "\"teksti\"", "aa", false, 0},
        {"hash outside the class", R"({"user":5,"boards_hash":"zz!","boards":{}})", "{}", "", false, 0},
        {"hash a number", R"({"user":5,"boards_hash":123,"boards":{}})", "{}", "", false, 0},
        {"hash too long", "{\"user\":5,\"boards_hash\":\"" + std::string(40, 'a') + "\",\"boards\":{}}", "{}", "",
         false, 0},
        {"user a string", R"({"user":"5","profile_hash":"aa","profile":{"level":1}})", nullptr, "", false, 0},
        {"threads not a list", R"({"boards":{"pelit":{"threads":{"id":1}},"ruvva":[]}})",
         R"({"pelit":{"threads":{"id":1}},"ruvva":[]})", "", false, 0},
        {"rows of the wrong kind", R"({"boards":{"pelit":{"threads":[1,"x",null,{"id":"7","title":5}]}}})",
         R"({"pelit":{"threads":[1,"x",null,{"id":"7","title":5}]}})", "", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forumFree(forum);
        ASSERT_TRUE(writeFile(file, c.text));
        load();
        EXPECT_EQ(g_sync.userKey, 5);
        if (c.boardsText) {
            ASSERT_NE(g_sync.boardsText, nullptr);
            EXPECT_STREQ(g_sync.boardsText, c.boardsText);
        } else {
            EXPECT_EQ(g_sync.boardsText, nullptr);
        }
        EXPECT_STREQ(g_sync.boardsHash, c.boardsHash);
        EXPECT_EQ(g_sync.profileText != nullptr, c.profile);
        EXPECT_EQ(g_sync.downloadsText, nullptr);
        // Held text and loaded lists are separate things: boards given as a string are held but
        // reach no list. An array of unusable rows still counts as a list, so the revision becomes
        // 1.
        EXPECT_EQ(forum->boards[0].revision, c.loaded);
        EXPECT_LE(forum->boards[0].count, FORUM_BOARD_THREADS_MAX);
    }
    // A missing file is an ordinary first start.
    ASSERT_EQ(unlink(file.c_str()), 0);
    load();
    EXPECT_EQ(g_sync.boardsText, nullptr);
    // With no file to read, the user still comes from the account.
    EXPECT_EQ(g_sync.userKey, 5);
}

TEST_F(SyncCacheTest, OverlongBoardListIsCutToItsCapacity) {
    std::string threads = "[";
    // Ids run from 1 to 300, so the id in a row is its index plus 1. The last kept row having the
    // capacity as its id shows that the first threads were kept, in order.
    for (int i = 0; i < 300; i++) threads += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i + 1) + "}";
    threads += "]";
    ASSERT_TRUE(writeFile(file, "{\"user\":0,\"boards\":{\"pelit\":{\"threads\":" + threads + "}}}"));
    load();
    EXPECT_EQ(forum->boards[0].count, FORUM_BOARD_THREADS_MAX);
    EXPECT_EQ(forum->boards[0].rows[FORUM_BOARD_THREADS_MAX - 1].id, FORUM_BOARD_THREADS_MAX);
}

int g_allocations = 0;
int g_failAt = 0;
// Returning true makes the allocation fail. The count goes on past g_failAt, so exactly one
// allocation fails in a load and the later ones succeed.
bool failNth() { return ++g_allocations == g_failAt; }

TEST_F(SyncCacheTest, LoadSurvivesEachFailedAllocation) {
    signIn(5);
    ASSERT_TRUE(writeFile(file, cacheText(5)));
    bool whole = false;
    // Moves the single failure one allocation further in each round. The bound of 500 must stay
    // above the number of allocations in a load, or the check of whole after the loop fails.
    for (int n = 1; n <= 500 && !whole; n++) {
        SCOPED_TRACE(n);
        // Sets the board revisions back to 0; without it they would add up over the rounds and the
        // comparison with 1 would fail.
        forumFree(forum);
        g_allocations = 0;
        g_failAt = n;
        jsonSetAllocHook(failNth);
        load();
        jsonSetAllocHook(nullptr);
        // If the hook failed an allocation, the count reached n. A smaller count means that the
        // load finished untouched: with 30 allocations, n = 31 is the first such round.
        whole = g_allocations < n;
        // Each part is held whole with its hash, or not at all.
        EXPECT_EQ(g_sync.boardsText != nullptr, g_sync.boardsHash[0] != 0);
        EXPECT_EQ(g_sync.profileText != nullptr, g_sync.profileHash[0] != 0);
        EXPECT_EQ(g_sync.downloadsText != nullptr, g_sync.downloadsHash[0] != 0);
        if (g_sync.boardsText) {
            EXPECT_STREQ(g_sync.boardsText, kBoards);
        }
        if (g_sync.profileText) {
            EXPECT_STREQ(g_sync.profileText, kProfile);
        }
        if (g_sync.downloadsText) {
            EXPECT_STREQ(g_sync.downloadsText, kDownloads);
        }
        EXPECT_EQ(forum->boards[0].revision, g_sync.boardsText ? 1 : 0);
    }
    EXPECT_TRUE(whole);
    EXPECT_STREQ(g_sync.profileText, kProfile);
}

std::string g_seenAtRename;
std::string g_renamePath;
// Runs when the temporary file is written but not yet renamed. Cutting the 4 characters of ".tmp"
// gives the real file, whose content at that moment is kept for the test.
void seeBeforeRename(const char* tmpPath) {
    g_renamePath = tmpPath;
    g_seenAtRename = readFile(std::string(tmpPath).substr(0, strlen(tmpPath) - 4));
}

TEST_F(SyncCacheTest, WritesAreAtomicAndFailuresKeepTheOldFile) {
    signIn(5);
    ASSERT_TRUE(writeFile(file, cacheText(5)));
    load();
    const std::string before = readFile(file);

    // Out of memory: nothing is written.
    jsonSetAllocHook([] { return true; });
    EXPECT_EQ(syncStateSave(), 0);
    jsonSetAllocHook(nullptr);
    EXPECT_EQ(readFile(file), before);
    EXPECT_FALSE(pathExists(file + ".tmp"));

    // The new text goes to "<file>.tmp" and replaces the old file whole.
    accountSignOut(&account, nullptr);
    syncFree();
    ASSERT_TRUE(writeFile(file, cacheText(5)));
    load();
    fileWriteSetHook(seeBeforeRename);
    EXPECT_EQ(syncStateSave(), 1);
    fileWriteSetHook(nullptr);
    EXPECT_EQ(g_renamePath, file + ".tmp");
    // Until the rename, a reader still finds the complete old text.
    EXPECT_EQ(g_seenAtRename, before);
    EXPECT_EQ(readFile(file), cacheText(0, false));

    // A cache folder that cannot be written: the save fails, nothing breaks.
    syncFree();
    // An ordinary file stands where the folder should be, so no file can be created under it, not
    // even by root, whom permission bits would not stop.
    std::string blocker = dir.file("not-a-folder");
    ASSERT_TRUE(writeFile(blocker, "x"));
    syncStateLoad(blocker.c_str(), &account, nullptr, forum);
    EXPECT_EQ(syncStateSave(), 0);

    // No cache folder at all touches nothing.
    syncStateLoad("", &account, nullptr, forum);
    EXPECT_EQ(syncStateSave(), 0);
    // A path too long for its buffer leaves cacheDir empty. A shortened path would name some other
    // folder.
    syncStateLoad(std::string(SYNC_CACHE_DIR_SIZE + 10, 'x').c_str(), &account, nullptr, forum);
    EXPECT_STREQ(g_sync.cacheDir, "");
    EXPECT_EQ(syncStateSave(), 0);
}

}  // namespace
