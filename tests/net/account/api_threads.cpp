// Service API requests against the stand-in service: addresses, stamps,
// headers, redirects, limits and the reading of replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <time.h>

#include "account/account.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "core/arena.h"
#include "base/json.h"
#include "standin.h"
#include "test_util.h"

namespace {

// A null error means no answer yet, so a timed-out wait leaves it null. An empty error means the
// reply carried no error text, which says nothing about success: a bare 500 also gives "". Read
// error and status together.
struct Outcome {
    const char* error = nullptr;
    int status = -1;
    JsonValue* reply = nullptr;
};

// Asks apiReplyError every 10 ms for at most 30 s until it gives a non-null text; that same call
// fills in status and reply. The parsed reply is built in the arena, so it must not be used after
// the arena is freed.
Outcome finish(HttpTransfer* t, Arena* arena) {
    Outcome o;
    waitFor(30000, [&] { return (o.error = apiReplyError(t, &o.status, arena, &o.reply)) != nullptr; }, 10);
    return o;
}

class Api : public ::testing::Test {
protected:
    // One service process serves the whole suite; the arena and the account are new for each test.
    static Standin service;
    Arena* arena = nullptr;
    Account account = {};
    static void SetUpTestSuite() {
        // Binds the token tok-123 to user 42, the pair that the signed-in request below expects
        // back.
        ASSERT_TRUE(service.start({"--account", "tok-123=42"}));
        setenv("RUVVA_SERVICE_ORIGIN", service.origin.c_str(), 1);
    }
    static void TearDownTestSuite() { service.stop(); }
    void SetUp() override { arena = arenaCreate(0); }
    void TearDown() override { arenaFree(arena); }

    // Sends one request and waits for its outcome. Method 0 is a GET and 1 a POST. A limit of 0
    // leaves the default reply limit in force, and a null body is sent with length 0, since strlen
    // must not see a null pointer.
    Outcome call(int method, const char* endpoint, const char* body = nullptr, uint64_t limit = 0) {
        ApiCall c = {method, endpoint, "application/json", body, body ? strlen(body) : 0, 10, limit};
        HttpTransfer* t = apiRequest(&account, &c);
        EXPECT_NE(t, nullptr);
        Outcome o = finish(t, arena);
        // The reply's texts live in the arena, so the handle can go now.
        httpRelease(t);
        return o;
    }
};
Standin Api::service;

TEST_F(Api, AddressesStampsAndHeaders) {
    char base[API_URL_MAX];
    apiBase(base, sizeof base);
    EXPECT_EQ(std::string(base), service.origin + "/wp-json/vnt/v1/launcher/");

    Outcome o = call(0, "profile");
    // Fatal, because the checks below read through o.reply.
    ASSERT_STREQ(o.error, "");
    EXPECT_EQ(o.status, 200);
    EXPECT_STREQ(jsonMemberText(o.reply, "path"), "/wp-json/vnt/v1/launcher/profile");
    JsonValue* query = jsonMember(o.reply, "query");
    // The stamp "t" is the only query parameter when the endpoint brings none of its own.
    EXPECT_EQ(query->count, 1u);
    EXPECT_TRUE(std::regex_match(jsonMemberText(query, "t"), std::regex("[0-9]+")));
    JsonValue* headers = jsonMember(o.reply, "headers");
    EXPECT_STREQ(jsonMemberText(headers, "content-type"), "application/json");
    EXPECT_EQ(jsonMember(headers, "x-vnt-token"), nullptr);  // signed out: no token line
    EXPECT_EQ(jsonMemberInt(o.reply, "user"), 0);

    // An endpoint with its own query gets "&" before the stamp.
    o = call(0, "thread/5?page=2");
    query = jsonMember(o.reply, "query");
    EXPECT_STREQ(jsonMemberText(query, "page"), "2");
    EXPECT_NE(jsonMemberText(query, "t")[0], 0);
    EXPECT_STREQ(jsonMemberText(o.reply, "path"), "/wp-json/vnt/v1/launcher/thread/5");

    // A POST carries no stamp, and a signed-in user's token.
    strcpy(account.token, "tok-123");
    o = call(1, "sync", "{\"bye\":true}");
    EXPECT_STREQ(o.error, "");
    EXPECT_EQ(jsonMember(o.reply, "query")->count, 0u);
    EXPECT_STREQ(jsonMemberText(o.reply, "method"), "POST");
    EXPECT_STREQ(jsonMemberText(o.reply, "body"), "{\"bye\":true}");
    EXPECT_STREQ(jsonMemberText(jsonMember(o.reply, "headers"), "x-vnt-token"), "tok-123");
    EXPECT_EQ(jsonMemberInt(o.reply, "user"), 42);

    // Two GETs never share an address.
    Outcome a = call(0, "profile");
    Outcome b = call(0, "profile");
    EXPECT_STRNE(jsonMemberText(jsonMember(a.reply, "query"), "t"), jsonMemberText(jsonMember(b.reply, "query"), "t"));
}

TEST_F(Api, ReplyErrorTexts) {
    // Here error is the text taken from the reply and shown is what apiFailureText makes of it
    // with the status. A 500 with message "m" gives "m", while the number 7 as message gives ""
    // and so "HTTP error". An empty text with status 403 becomes "Not allowed".
    struct Case {
        const char* endpoint;
        int status;
        const char* error;
        const char* shown;
    } cases[] = {
        {"_reply?code=200&body={\"error\":\"x\"}", 200, "x", "x"},
        {"_reply?code=200&body={\"error\":\"\",\"message\":\"m\"}", 200, "", "HTTP error"},
        {"_reply?code=500&body={\"message\":\"m\"}", 500, "m", "m"},
        {"_reply?code=500&body={\"message\":7}", 500, "", "HTTP error"},
        {"_reply?code=500&body=oops", 500, "", "HTTP error"},
        {"_reply?code=403&body=", 403, "", "Not allowed"},
        {"_reply?code=200&body=[1,2]", 200, "", "HTTP error"},
    };
    for (const Case& c : cases) {
        Outcome o = call(0, c.endpoint);
        ASSERT_NE(o.error, nullptr) << c.endpoint;
        EXPECT_EQ(o.status, c.status) << c.endpoint;
        EXPECT_STREQ(o.error, c.error) << c.endpoint;
        EXPECT_STREQ(apiFailureText(o.error, o.status), c.shown) << c.endpoint;
    }
    // An unknown token is refused by the service with its message.
    strcpy(account.token, "stolen");
    Outcome o = call(0, "profile");
    EXPECT_EQ(o.status, 403);
    EXPECT_STREQ(o.error, "Unknown session");
}

TEST_F(Api, RedirectIsReturnedNotFollowed) {
    // The redirect points at the same service, so it could be followed; status 302 shows that the
    // redirect reply itself came back.
    std::string endpoint = "_reply?code=302&body={}&location=" + service.origin + "/test/echo";
    Outcome o = call(0, endpoint.c_str());
    EXPECT_EQ(o.status, 302);
    EXPECT_STREQ(o.error, "");
    EXPECT_STREQ(apiFailureText(o.error, o.status), "HTTP error");
}

TEST_F(Api, ReplyLimitAndNoConnection) {
    StderrCapture capture;
    // Over the 4 MiB default: the transfer fails and reads as no connection.
    Outcome o = call(0, "_bytes?n=4194304");
    EXPECT_EQ(o.status, 0);
    EXPECT_STREQ(o.error, "no connection");
    EXPECT_EQ(o.reply, nullptr);
    // 1000 bytes and the JSON around them fit in the caller's 2000.
    o = call(0, "_bytes?n=1000", nullptr, 2000);
    EXPECT_EQ(o.status, 200);
    ASSERT_NE(o.reply, nullptr);  // under a limit of the caller's own
    EXPECT_EQ(o.reply->type, JSON_OBJECT);
    EXPECT_STREQ(o.error, "");
    // Nothing listens there.
    setenv("RUVVA_SERVICE_ORIGIN", "http://127.0.0.1:1", 1);
    o = call(0, "profile");
    // The environment belongs to the whole process, so the origin is put back right after the
    // call, before the checks.
    setenv("RUVVA_SERVICE_ORIGIN", service.origin.c_str(), 1);
    EXPECT_EQ(o.status, 0);
    EXPECT_STREQ(o.error, "no connection");
    // The capture spans all three calls, so the line is searched for rather than compared with the
    // whole log.
    EXPECT_NE(capture.take().find("response exceeds 4194304 bytes"), std::string::npos);
}

}  // namespace
