// The profile requests against the stand-in service over loopback HTTP:
// another user's profile at most once a minute (on the test's clock), a
// switch of user that shows the cached profile at once and asks for the new
// one, the cache file written byte for byte, the own profile fetched only
// when forced (after a comment was removed), and failures that keep a
// profile already shown.
#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <string>
#include <vector>

#include "account/account.h"
#include "account/api.h"
#include "base/json.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "standin.h"
#include "test_util.h"
#include "views/profile.h"

namespace {

// Nanoseconds, so the start is 5 s. The value is not put back between tests, it only moves
// forward, so a test must add to it and not count on a fixed time.
uint64_t g_clock = 5000000000ull;
uint64_t testClock() { return g_clock; }

// The cache test compares the file with this text byte for byte, so its spacing and member order
// matter as much as its values.
const char* const kOther42 =
    R"({"name":"Kalle","login":"kalle","level":3,"xp":10,"comments":[{"id":1,"author":"Maija","text":"Moi"}]})";
// The removal test needs this pair: 71 can be removed, 72 is refused, and what is left afterwards
// tells which one went.
const char* const kOwn =
    R"({"name":"Maija","level":2,"comments":[{"id":71,"user_id":42,"author":"Kalle","can_remove":true},)"
    R"({"id":72,"user_id":42,"author":"Kalle","can_remove":false}]})";

// The service and its request log live for the whole suite, while the folder, the view and the
// account are new for each test. Request counts are therefore compared with a count taken earlier
// in the same test.
class ProfileNet : public ::testing::Test {
protected:
    static Standin service;
    TempDir dir;
    EnvGuard env;
    std::unique_ptr<ProfileView> view = std::make_unique<ProfileView>();

    // The key and user number here must agree with the first two lines of the account file written
    // in SetUp, or the service would not know the signed-in user.
    static void SetUpTestSuite() { ASSERT_TRUE(service.start({"--account", "maijan-avain-9=9"})); }
    static void TearDownTestSuite() { service.stop(); }
    void SetUp() override {
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        clockSetOverride(testClock);
        // User 9 is signed in.
        ASSERT_TRUE(writeFile(dir.file("account"), "maijan-avain-9\n9\n0\nMaija\n\n0\n"));
        // g_account is global and may still hold what an earlier test loaded, so it is emptied
        // before the load.
        accountFree(&g_account);
        accountLoad(&g_account, dir.file("account").c_str());
        ASSERT_TRUE(g_account.loggedIn);
        profileViewInit(view.get(), dir.path.c_str());
        // Set again for each test because the service outlives them: the removal test takes
        // comment 71 out of user 9's profile there.
        setProfile(42, kOther42);
        setProfile(9, kOwn);
    }
    void TearDown() override {
        profileViewFree(view.get());
        accountFree(&g_account);
        clockSetOverride(nullptr);
    }

    // Blocks until curl has ended, so a profile or reply set through it is in place before the
    // test's next request goes out.
    std::string curl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/curl", "-s"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, {}, 20).out;
    }
    // --data-binary sends the body unchanged, which the byte for byte check of the cache file
    // depends on.
    void setProfile(int user, const std::string& body) {
        curl({"-X", "POST", "--data-binary", body, service.origin + "/test/profile?user=" + std::to_string(user)});
    }
    // The reply is meant for one request: the next to this endpoint. The endpoint is given without
    // API_PATH, for example "profile/42".
    void queueReply(const char* endpoint, int code, const std::string& body) {
        curl({"-X", "POST", "--data-binary", body,
              service.origin + "/test/next?endpoint=" + endpoint + "&code=" + std::to_string(code)});
    }
    // Requests to an endpoint (the query cut off) since the suite started.
    int requestsTo(const std::string& method, const std::string& endpoint) {
        // Counts by exact path after the query is cut, so "profile" does not count "profile/42". A
        // log that cannot be parsed gives 0. The parsed values live in the arena, which is why it
        // is freed after the loop.
        std::string log = curl({service.origin + "/test/log"});
        Arena* arena = arenaCreate(1 << 16);
        char error[JSON_ERROR_MAX];
        JsonValue* all = jsonParse(arena, log.data(), log.size(), error);
        std::string path = std::string(API_PATH) + endpoint;
        int n = 0;
        for (uint32_t i = 0; all && i < all->count; i++) {
            std::string p = jsonMemberText(all->values[i], "path");
            p = p.substr(0, p.find('?'));
            if (p == path && method == jsonMemberText(all->values[i], "method")) n++;
        }
        arenaFree(arena);
        return n;
    }
    // The pump's profile step until both requests are done (at most 30 s).
    bool settle() {
        // Waits for both pointers because a granted removal is followed by a fetch of the profile.
        // Waiting for the removal alone could return while the comment list is still the old one.
        return waitFor(30000, [&] {
            if (view->fetch || view->removal) profilePoll(view.get());
            return !view->fetch && !view->removal;
        }, 10);
    }
};

Standin ProfileNet::service;

}  // namespace

TEST_F(ProfileNet, AnotherUsersProfileAtMostOnceAMinute) {
    int before = requestsTo("GET", "profile/42");
    profileRequest(view.get(), 42, 1);
    ASSERT_NE(view->fetch, nullptr);
    EXPECT_EQ(view->state, PROFILE_LOADING);
    profileRequest(view.get(), 42, 0);  // in flight: nothing more
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->state, PROFILE_LOADED);
    EXPECT_STREQ(view->name, "Kalle");
    EXPECT_EQ(readFile(dir.file("profile-42.json")), kOther42) << "the reply kept byte for byte";

    // The test clock stood still while the request ran, so the reply is stamped with exactly the
    // present value. 59 s later is inside the minute, and one more second lands on 60 s, which
    // already counts as past it.
    g_clock += 59000000000ull;
    profileRequest(view.get(), 42, 0);
    EXPECT_EQ(view->fetch, nullptr) << "59 s after the reply";
    EXPECT_EQ(requestsTo("GET", "profile/42"), before + 1);

    g_clock += 1000000000ull;
    profileRequest(view.get(), 42, 0);
    EXPECT_NE(view->fetch, nullptr) << "60 s after the reply";
    ASSERT_TRUE(settle());
    EXPECT_EQ(requestsTo("GET", "profile/42"), before + 2);
}

TEST_F(ProfileNet, ASwitchShowsTheCachedProfileAndAsksAtOnce) {
    ASSERT_TRUE(writeFile(dir.file("profile-7.json"), R"({"name":"Välimuistista","level":1})"));
    setProfile(7, R"({"name":"Tuore","level":5})");
    profileRequest(view.get(), 42, 1);
    ASSERT_NE(view->fetch, nullptr);
    // Nothing has polled the view since the request for 42, so that fetch is still open when the
    // user changes below.
    int before = requestsTo("GET", "profile/7");

    profileRequest(view.get(), 7, 1);
    EXPECT_EQ(view->userId, 7);
    EXPECT_EQ(view->state, PROFILE_LOADED) << "the cached profile is shown at once";
    EXPECT_STREQ(view->name, "Välimuistista");
    ASSERT_NE(view->fetch, nullptr);
    ASSERT_TRUE(settle());
    EXPECT_STREQ(view->name, "Tuore") << "the reply for 42 was let go";
    EXPECT_EQ(requestsTo("GET", "profile/7"), before + 1);

    // A damaged cache file is passed over.
    ASSERT_TRUE(writeFile(dir.file("profile-8.json"), R"({"name":"Rikki")"));
    // The file lacks its closing brace. The empty name shows that nothing of it was used, not even
    // the part before the damage.
    profileRequest(view.get(), 8, 1);
    EXPECT_STREQ(view->name, "");
    EXPECT_EQ(view->state, PROFILE_LOADING);
    // Called with the request for 8 still open, and TearDown calls it once more, so freeing must
    // cope with both an open fetch and a view already freed.
    profileViewFree(view.get());
}

TEST_F(ProfileNet, FailuresKeepAProfileAlreadyShown) {
    // No profile for 13: the service's answer has no "level".
    profileRequest(view.get(), 13, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->state, PROFILE_FAILED);
    EXPECT_STREQ(view->error, "HTTP error");
    EXPECT_FALSE(pathExists(dir.file("profile-13.json")));

    profileRequest(view.get(), 42, 1);
    ASSERT_TRUE(settle());
    ASSERT_EQ(view->state, PROFILE_LOADED);
    // Used up by the forced request below. An unforced one would send nothing, since the clock has
    // not moved since the last reply, and the queued answer would be left for a later request.
    queueReply("profile/42", 500, R"({"error":"Huolto"})");
    profileRequest(view.get(), 42, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->state, PROFILE_LOADED);
    EXPECT_STREQ(view->name, "Kalle");
    EXPECT_STREQ(view->error, "");
    EXPECT_EQ(readFile(dir.file("profile-42.json")), kOther42) << "a failed reply leaves the cache file";

    // Status 200 and a "level" member that is there but null: the check has to look at the value,
    // not just at the member's presence.
    queueReply("profile/43", 200, R"({"level":null,"name":"Tyhjä"})");
    profileRequest(view.get(), 43, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(view->state, PROFILE_FAILED) << "a null level is no profile in a reply";
}

TEST_F(ProfileNet, TheOwnProfileOnlyWhenForcedAfterARemoval) {
    int before = requestsTo("GET", "profile");
    profileRequest(view.get(), 9, 0);
    EXPECT_EQ(view->state, PROFILE_LOADING) << "waits for the sync reply";
    // Three steps of 61 s, 183 s together. Another user's profile would have been asked for by
    // now, so the unchanged count shows that the own one follows a different rule.
    for (int i = 0; i < 3; i++) {
        g_clock += 61000000000ull;
        profileRequest(view.get(), 9, 0);
    }
    EXPECT_EQ(view->fetch, nullptr);
    // Not for good: past a request's time the page says it has none.
    EXPECT_EQ(view->state, PROFILE_FAILED);
    EXPECT_EQ(requestsTo("GET", "profile"), before);

    profileRequest(view.get(), 9, 1);
    ASSERT_TRUE(settle());
    ASSERT_EQ(view->commentCount, 2);

    // Refused: the text shows; the profile stays.
    ASSERT_TRUE(profileCommentRemove(view.get(), 72));
    // 71 could be removed, so the refusal here comes from the open removal of 72 and not from the
    // comment itself.
    EXPECT_FALSE(profileCommentRemove(view.get(), 71)) << "one removal at a time";
    ASSERT_TRUE(settle());
    EXPECT_STREQ(view->removeError, "Not allowed");
    EXPECT_EQ(view->commentCount, 2);

    // Counted once the refused removal has settled, so the one additional GET below belongs to the
    // removal of 71.
    int forced = requestsTo("GET", "profile");
    ASSERT_TRUE(profileCommentRemove(view.get(), 71));
    EXPECT_STREQ(view->removeError, "");
    ASSERT_TRUE(settle());
    EXPECT_EQ(requestsTo("POST", "profile/comment/71/remove"), 1);
    EXPECT_EQ(requestsTo("GET", "profile"), forced + 1) << "the profile again at once";
    ASSERT_EQ(view->commentCount, 1);
    EXPECT_EQ(view->comments[0].id, 72);

    // Only the own profile's comments, and only signed in.
    profileRequest(view.get(), 42, 1);
    EXPECT_FALSE(profileCommentRemove(view.get(), 1));
    accountSignOut(&g_account, nullptr);
    profileViewInit(view.get(), dir.path.c_str());
    profileRequest(view.get(), 42, 1);
    EXPECT_EQ(view->userId, 0) << "nothing while nobody is signed in";
    EXPECT_FALSE(profileCommentRemove(view.get(), 1));
}
