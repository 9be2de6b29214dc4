// Thread pages and lists without a service: what a page reply reads into
// the view, and what the cache files show while a request is on its way
// (the requests go to a closed loopback port and are never answered).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "account/account.h"
#include "app/http_curl.h"
#include "base/date.h"
#include "base/json.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/files.h"
#include "forum/forum.h"
#include "test_util.h"

namespace {

std::string messages(int n, int firstId) {
    std::string out = "[";
    for (int i = 0; i < n; i++) {
        if (i) out += ",";
        out += R"({"id":)" + std::to_string(firstId + i) + R"(,"author":"a","content":"m)" + std::to_string(i) +
               R"(","date":"2024-03-31T10:05:00"})";
    }
    return out + "]";
}

uint64_t g_now = 1000000000ull;
uint64_t testNow() { return g_now; }

class ForumPages : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard env;
    Account account = {};
    ForumState* f = nullptr;
    void SetUp() override {
        env.set("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:9");
        account.loggedIn = 1;
        account.userId = 3;
        f = (ForumState*)calloc(1, sizeof(ForumState));
        strcpy(f->cacheDir, dir.path.c_str());
        clockSetOverride(testNow);
    }
    void TearDown() override {
        forumFree(f);
        free(f);
        clockSetOverride(nullptr);
    }
    void read(const std::string& json) {
        Arena* arena = arenaCreate(0);
        char error[JSON_ERROR_MAX];
        JsonValue* reply = jsonParse(arena, json.data(), json.size(), error);
        ASSERT_NE(reply, nullptr) << error;
        forumThreadPageRead(&f->thread, reply, jsonMember(reply, "messages"));
        arenaFree(arena);
    }
    void cache(const char* name, int id, int page, const std::string& body) {
        char path[FORUM_CACHE_PATH_MAX];
        forumCachePath(f, path, name, id, page);
        ASSERT_TRUE(path[0]);
        ASSERT_TRUE(fileWrite(path, body.data(), body.size()));
    }
    // The request in flight is dropped as the pump would after a failure.
    void drop(HttpTransfer** slot) {
        httpRelease(*slot);
        *slot = nullptr;
    }
};

TEST_F(ForumPages, PageReplyFields) {
    std::string page = R"({"title":"T","page":1e12,"pages":2,"total":45,"locked":true,"game_id":4,"messages":)" +
                       messages(45, 1) + "}";
    read(page);
    EXPECT_EQ(f->thread.messageCount, FORUM_PAGE_MESSAGES_MAX) << "a page keeps its first 30 messages";
    EXPECT_EQ(f->thread.page, 2147483647);
    EXPECT_EQ(f->thread.locked, 1);
    EXPECT_EQ(f->thread.gameId, 4);
    EXPECT_EQ(f->thread.messages[29].id, 30);
    EXPECT_EQ(f->thread.messages[0].date, dateParseIso("2024-03-31T10:05:00"));
    EXPECT_EQ(dateParseIso("1970-01-02T00:00:01"), 86401);
    EXPECT_EQ(dateParseIso("2024-13-01T00:00:00"), 0);

    read(R"({"messages":[{"id":1,"quote":null},{"id":2,"quote":{"author":"b","excerpt":"lainattu"}},7]})");
    ASSERT_EQ(f->thread.messageCount, 3);
    EXPECT_STREQ(f->thread.messages[0].quoteAuthor, "");
    EXPECT_STREQ(f->thread.messages[0].excerpt, "");
    EXPECT_STREQ(f->thread.messages[1].quoteAuthor, "b");
    EXPECT_STREQ(f->thread.messages[1].excerpt, "lainattu");
    EXPECT_EQ(f->thread.messages[2].id, 0) << "an element that is no object is an empty message";
    EXPECT_STREQ(f->thread.messages[2].content, "");
    EXPECT_STREQ(f->thread.title, "") << "members missing from the reply read as empty";
}

TEST_F(ForumPages, CachedPagesWhileTheRequestRuns) {
    // Nothing cached: loading.
    ASSERT_TRUE(forumThreadRequest(f, &account, 11, 1));
    EXPECT_EQ(f->thread.state, FORUM_LOADING);
    EXPECT_EQ(f->thread.messageCount, 0);
    EXPECT_FALSE(forumThreadRequest(f, &account, 11, 2)) << "one page request at a time";
    drop(&f->thread.request);

    // The cached first page shows at once.
    cache("thread", 11, 1, R"({"title":"Ketju","messages":)" + messages(2, 100) + "}");
    ASSERT_TRUE(forumThreadRequest(f, &account, 11, 1));
    EXPECT_EQ(f->thread.state, FORUM_LOADED);
    EXPECT_EQ(f->thread.messageCount, 2);
    drop(&f->thread.request);

    // The page on screen again: no cache read, still shown.
    unlink((dir.path + "/forum/thread-11-1.json").c_str());
    ASSERT_TRUE(forumThreadRequest(f, &account, 11, 1));
    EXPECT_EQ(f->thread.state, FORUM_LOADED);
    EXPECT_EQ(f->thread.messageCount, 2);
    drop(&f->thread.request);

    // Another page without a cache file: the current page stays on screen.
    ASSERT_TRUE(forumThreadRequest(f, &account, 11, 2));
    EXPECT_EQ(f->thread.state, FORUM_LOADING);
    EXPECT_EQ(f->thread.messageCount, 2);
    EXPECT_STREQ(f->thread.title, "Ketju") << "the thread's texts stay";
    drop(&f->thread.request);

    // The last page is stored and found under its asked-for number.
    cache("thread", 11, FORUM_LAST_PAGE, R"({"title":"Ketju","page":3,"messages":)" + messages(1, 300) + "}");
    ASSERT_TRUE(forumThreadRequest(f, &account, 11, FORUM_LAST_PAGE));
    EXPECT_EQ(f->thread.state, FORUM_LOADED);
    EXPECT_EQ(f->thread.messages[0].id, 300);
    drop(&f->thread.request);

    // Another thread empties the view before its own cache is looked at.
    ASSERT_TRUE(forumThreadRequest(f, &account, 12, 1));
    EXPECT_EQ(f->thread.messageCount, 0);
    EXPECT_STREQ(f->thread.title, "");
    EXPECT_EQ(f->thread.state, FORUM_LOADING);
    drop(&f->thread.request);
}

TEST_F(ForumPages, GameListsAndTheMinuteRule) {
    cache("game", 5, 0, R"({"threads":[{"id":1,"title":"Vanha"}]})");
    forumGameThreadsRequest(f, &account, 5, 0);
    ASSERT_NE(f->game.request, nullptr);
    EXPECT_EQ(f->game.state, FORUM_LOADED) << "the cached list shows while the request runs";
    EXPECT_EQ(f->game.count, 1);
    drop(&f->game.request);
    // Within a minute the same game is not asked again; after it, it is.
    g_now += 30ull * 1000000000ull;
    forumGameThreadsRequest(f, &account, 5, 0);
    EXPECT_EQ(f->game.request, nullptr);
    forumGameThreadsRequest(f, &account, 5, 1);
    ASSERT_NE(f->game.request, nullptr) << "forced";
    EXPECT_EQ(f->game.count, 1) << "a forced refresh keeps the rows";
    drop(&f->game.request);
    g_now += 61ull * 1000000000ull;
    forumGameThreadsRequest(f, &account, 5, 0);
    ASSERT_NE(f->game.request, nullptr);
    drop(&f->game.request);

    // Another game without a cache: never the previous game's threads.
    forumGameThreadsRequest(f, &account, 6, 0);
    EXPECT_EQ(f->game.count, 0);
    EXPECT_EQ(f->game.state, FORUM_LOADING);
    drop(&f->game.request);
}

}  // namespace
