// The parts of a sync reply turned into the launcher's records: the ISO
// dates, the thread rows of the two boards, the own profile, and the quoted
// address lists the sync request carries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/date.h"
#include "base/json.h"
#include "core/arena.h"
#include "forum/forum.h"
#include "net/stun.h"
#include "sync/sync.h"
#include "account/profile.h"

namespace {

// Feeds small JSON texts, dates and address lists to the functions that turn a sync reply into
// records, and compares the fields they fill. Doc parses JSON into an arena, and the values it
// returns stay valid until that Doc ends, so one Doc serves many parses in a test. The tests for
// boards and the profile apply several replies in a row to one record, so their later checks
// depend on what the earlier replies left there.
struct Doc {
    Arena* arena = arenaCreate(1 << 16);
    ~Doc() { arenaFree(arena); }
    const JsonValue* parse(const std::string& text) {
        // Read only when the check below fails, as GoogleTest evaluates the streamed message just
        // then.
        char error[JSON_ERROR_MAX];
        const JsonValue* v = jsonParse(arena, text.data(), text.size(), error);
        EXPECT_NE(v, nullptr) << error << " in " << text.substr(0, 80);
        return v;
    }
};

// Builds an array of n threads that have nothing but an id, counting up from firstId: threads(2,
// 50) gives the ids 50 and 51.
std::string threads(int n, int firstId = 1) {
    std::string out = "[";
    for (int i = 0; i < n; i++) out += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(firstId + i) + "}";
    return out + "]";
}

}  // namespace

TEST(DateParseIso, Table) {
    // The result 0 means both the epoch and a text that cannot be read. Months outside 1 to 12 and
    // days outside 1 to 31 give 0, but the day is not checked against its month: 31 February 2024
    // is two days past the 29th and becomes 2 March. An hour of 25 likewise runs on to 01:00 the
    // next day. Times before 1970 are negative.
    struct Case {
        const char* text;
        int64_t seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00", 0},
        {"2000-03-01T12:34:56", 951914096},
        {"2024-02-29T23:59:59Z", 1709251199},
        {"2024-02-29T23:59:59.250+03:00", 1709251199},  // no zone is applied
        {"2024-02-31T00:00:00", 1709337600},            // 2 March 2024
        {"1969-12-31T23:59:59", -1},
        {"1900-03-01T00:00:00", -2203891200},           // a century year that is no leap year
        {"2024-01-01T25:00:00", 1704157200},            // hours are not checked
        {"2024-13-01T00:00:00", 0},
        {"2024-00-10T00:00:00", 0},
        {"2024-01-32T00:00:00", 0},
        {"2024-01-00T00:00:00", 0},
        {"2024-01-01T00:00", 0},                        // five numbers
        {"2024-01-01 00:00:00", 0},
        {"no digits", 0},
        {"", 0},
        {"99999999999999999999-01-01T00:00:00", 31556889801244800},  // a year that big stops growing
    };
    for (const Case& c : cases) EXPECT_EQ(dateParseIso(c.text), c.seconds) << c.text;
    EXPECT_EQ(dateParseIso(nullptr), 0);
}

TEST(ForumThreadsRead, RowsFromTheArray) {
    Doc doc;
    ForumThreadRow rows[FORUM_BOARD_THREADS_MAX];
    // 250 threads fill the 200 rows; the rest is not read.
    EXPECT_EQ(forumThreadsRead(rows, FORUM_BOARD_THREADS_MAX, doc.parse(threads(250))), FORUM_BOARD_THREADS_MAX);
    // Ids start at 1, so row 199 holding 200 shows that no thread was skipped.
    EXPECT_EQ(rows[199].id, 200);

    // Elements without an id of 1 or more take no row.
    std::string mixed = R"([{"id":0},{"id":-5},{"id":"7"},{"title":"no id"},3,null,{"id":-2147483649},)"
                        R"({"id":5,"game_id":12.9,"messages":3e10,"locked":1,"pinned":true,"title":7,)"
                        R"("author":"A","last_author":"B","last_date":"2024-02-29T23:59:59Z"},)"
                        R"({"id":6,"locked":true,"last_date":17}])";
    // Fills the rows with a non-zero pattern, so that a field the reader fails to set shows up in
    // the checks below.
    memset(rows, 0x55, sizeof rows);
    ASSERT_EQ(forumThreadsRead(rows, FORUM_BOARD_THREADS_MAX, doc.parse(mixed)), 2);
    EXPECT_EQ(rows[0].id, 5);
    // Fractions are cut off, not rounded: 12.9 becomes 12.
    EXPECT_EQ(rows[0].gameId, 12);
    // 3e10 does not fit in 32 bits and is held at the largest int.
    EXPECT_EQ(rows[0].messages, 2147483647);
    EXPECT_EQ(rows[0].locked, 0) << "the number 1 is not true";
    EXPECT_EQ(rows[0].pinned, 1);
    EXPECT_STREQ(rows[0].title, "") << "a number is no text";
    EXPECT_STREQ(rows[0].author, "A");
    EXPECT_STREQ(rows[0].lastAuthor, "B");
    EXPECT_EQ(rows[0].lastDate, 1709251199);
    EXPECT_EQ(rows[1].id, 6);
    EXPECT_EQ(rows[1].locked, 1);
    EXPECT_EQ(rows[1].pinned, 0);
    EXPECT_STREQ(rows[1].author, "") << "nothing stale from the row's old bytes";
    // A date must be text; the number 17 is not taken as seconds.
    EXPECT_EQ(rows[1].lastDate, 0);

    std::string title(1500, 't');
    ASSERT_EQ(forumThreadsRead(rows, 1, doc.parse(R"([{"id":1,"title":")" + title + R"("},{"id":2}])")), 1);
    // The title is cut one short of the buffer to leave room for the ending NUL. The capacity of 1
    // also keeps the second thread out.
    EXPECT_EQ(strlen(rows[0].title), FORUM_TITLE_MAX - 1);
    // An object in place of the array gives no rows, even though it has an id itself.
    EXPECT_EQ(forumThreadsRead(rows, FORUM_BOARD_THREADS_MAX, doc.parse(R"({"id":1})")), 0);
}

TEST(ForumBoardsApply, EachBoardFromItsKey) {
    Doc doc;
    auto forum = std::make_unique<ForumState>();
    forumBoardsApply(forum.get(), doc.parse(R"({"pelit":{"threads":)" + threads(3) + R"(},"ruvva":{"threads":)" +
                                            threads(2, 50) + "}}"));
    EXPECT_EQ(forum->boards[0].count, 3);
    EXPECT_EQ(forum->boards[0].state, FORUM_LOADED);
    EXPECT_EQ(forum->boards[1].count, 2);
    EXPECT_EQ(forum->boards[1].rows[0].id, 50);
    // Kept for comparison: a board's revision must move only when a reply brings a list for that
    // board.
    int revision0 = forum->boards[0].revision, revision1 = forum->boards[1].revision;

    // Only "ruvva": the games board keeps its list.
    strcpy(forum->boards[1].error, "old");
    forumBoardsApply(forum.get(), doc.parse(R"({"ruvva":{"threads":[{"id":9}]}})"));
    EXPECT_EQ(forum->boards[0].count, 3);
    EXPECT_EQ(forum->boards[0].revision, revision0);
    EXPECT_EQ(forum->boards[1].count, 1);
    EXPECT_EQ(forum->boards[1].revision, revision1 + 1);
    EXPECT_STREQ(forum->boards[1].error, "");

    // Missing objects and arrays keep what was there.
    for (const char* text : {R"([{"pelit":{"threads":[]}}])", R"({"pelit":[],"ruvva":{"threads":{}}})",
                             R"({"pelit":{"list":[]},"ruvva":7})"}) {
        forumBoardsApply(forum.get(), doc.parse(text));
        EXPECT_EQ(forum->boards[0].count, 3) << text;
        EXPECT_EQ(forum->boards[1].count, 1) << text;
    }
    // An empty array is a real answer and empties the board, unlike the missing or mistyped lists
    // above, which leave it alone.
    forumBoardsApply(forum.get(), doc.parse(R"({"pelit":{"threads":[]}})"));
    EXPECT_EQ(forum->boards[0].count, 0);
    // Releases what the record holds; the record itself belongs to the unique_ptr.
    forumFree(forum.get());
}

TEST(ProfileApply, TakesOnlyAProfileForAUser) {
    Doc doc;
    auto view = std::make_unique<ProfileView>();
    profileViewInit(view.get(), "/tmp/cache-of-test");
    // No "level", or no user: nothing changes.
    profileApply(view.get(), 5, doc.parse(R"({"name":"Ei tasoa"})"));
    profileApply(view.get(), 0, doc.parse(R"({"name":"Nolla","level":2})"));
    profileApply(view.get(), 5, doc.parse(R"([{"level":2}])"));
    EXPECT_EQ(view->userId, 0);
    EXPECT_EQ(view->state, PROFILE_NONE);
    EXPECT_STREQ(view->name, "");

    // The key "level" only has to be present; its value may be null.
    profileApply(view.get(), 5, doc.parse(R"({"name":"Maija","level":null,"comments":[{"id":1}]})"));
    EXPECT_EQ(view->userId, 5);
    EXPECT_EQ(view->state, PROFILE_LOADED);
    EXPECT_STREQ(view->name, "Maija");
    EXPECT_EQ(view->commentCount, 1);
    EXPECT_NE(view->fetchedAt, 0u);

    // Another user: the record starts over, keeping its cache folder.
    strcpy(view->removeError, "old");
    profileApply(view.get(), 6, doc.parse(R"({"level":3})"));
    EXPECT_EQ(view->userId, 6);
    EXPECT_STREQ(view->name, "");
    EXPECT_EQ(view->commentCount, 0);
    EXPECT_EQ(view->level, 3);
    EXPECT_STREQ(view->removeError, "");
    EXPECT_STREQ(view->cacheFolder, "/tmp/cache-of-test");

    // A failed sync fails only a record that waits for it.
    profileSyncFailed(view.get(), "HTTP 500");
    EXPECT_EQ(view->state, PROFILE_LOADED);
    // Set by hand, as no request is made here. In this state a failed sync does reach the record,
    // whereas a loaded profile stayed as it was.
    view->state = PROFILE_LOADING;
    profileSyncFailed(view.get(), "HTTP 500");
    EXPECT_EQ(view->state, PROFILE_FAILED);
    EXPECT_STREQ(view->error, "HTTP 500");
    profileViewFree(view.get());
}

TEST(JsonQuoteList, Table) {
    struct Case {
        const char* list;
        size_t size;
        const char* quoted;
    };
    // Must outlive the table, which keeps only a pointer to its characters.
    const std::string many = "10.0.0.1:1000,10.0.0.2:2000,10.0.0.3:3000,10.0.0.4:4000";
    // An entry is written only while more than 48 bytes are left. The first quoted address of the
    // long list takes 15: from 60 bytes that leaves 45, so writing stops after one. From 70 it
    // leaves 55, so a comma and the second address follow, leaving 39. Entries that are not a
    // dotted IPv4 address with a port from 1 to 65535 are skipped, and the ones after them are
    // still read.
    const Case cases[] = {
        {"203.0.113.5:47800,,10.0.0.9:47800", 256, R"("203.0.113.5:47800","10.0.0.9:47800")"},
        {"203.0.113.5:47800", 256, R"("203.0.113.5:47800")"},
        {"", 256, ""},
        {",,", 256, ""},
        {"203.0.113.5:47800", 48, ""},  // a buffer of 48 bytes or less
        {"203.0.113.5:47800", 49, R"("203.0.113.5:47800")"},
        // Only addresses with ports: nothing that could end the string.
        {"1.2.3.4:5\",\"evil\":\"x,10.0.0.9:47800", 256, R"("10.0.0.9:47800")"},
        {"1.2.3.4:5\\,host.example:80,1.2.3.4,1.2.3.4:0,1.2.3.4:65536,::1:80,1.2.3.4:80", 256, R"("1.2.3.4:80")"},
        // Writing stops once at most 48 bytes are left.
        {many.c_str(), 60, R"("10.0.0.1:1000")"},
        {many.c_str(), 70, R"("10.0.0.1:1000","10.0.0.2:2000")"},
    };
    for (const Case& c : cases) {
        // The buffer is 8 bytes longer than the function is told, so an overrun changes a '#' and
        // stays inside memory the test owns.
        std::string out(c.size + 8, '#');
        size_t n = netAddressListQuote(out.data(), c.size, c.list);
        EXPECT_STREQ(out.c_str(), c.quoted) << c.list << " in " << c.size;
        // The returned length does not count the ending NUL.
        EXPECT_EQ(n, strlen(c.quoted)) << c.list;
        EXPECT_EQ(out[c.size], '#') << "nothing written past the buffer";
    }
    char one = 'x';
    // With a size of 0 there is no room even for the NUL, so the byte must stay untouched.
    EXPECT_EQ(netAddressListQuote(&one, 0, "1.2.3.4:5"), 0u);
    EXPECT_EQ(one, 'x');
}
