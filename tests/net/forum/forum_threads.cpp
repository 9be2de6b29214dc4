// Discussion requests against the stand-in service over loopback HTTP:
// posting replies and topics, the failure texts of every request, time-outs,
// replies that arrive after the view moved on, and hostile reply texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <time.h>
#include <vector>

#include "account/account.h"
#include "app/http_curl.h"
#include "core/arena.h"
#include "forum/forum.h"
#include "base/json.h"
#include "standin.h"
#include "test_http.h"
#include "test_util.h"

namespace {

const char* kToken = "tok-forum-secret-5150";

// One service process serves all tests of the suite and nothing here resets it, so topics and
// logged requests from an earlier test are still there in a later one. The temporary folder, the
// account and the ForumState are made anew for each test.
class ForumNet : public ::testing::Test {
protected:
    static Standin service;
    TempDir dir;
    Account account = {};
    ForumState* f = nullptr;
    StderrCapture* capture = nullptr;
    std::string logged;  // everything written to stderr so far

    static void SetUpTestSuite() {
        // With three messages to a page, five messages make two pages, which PostingAReply depends
        // on. The account argument ties the token to user 7, the same id that SetUp puts in the
        // account.
        ASSERT_TRUE(service.start({"--forum", "--forum-page-size", "3", "--account", std::string(kToken) + "=7"}));
    }
    static void TearDownTestSuite() { service.stop(); }
    void SetUp() override {
        setenv("RUVVA_SERVICE_ORIGIN", service.origin.c_str(), 1);
        account.loggedIn = 1;
        account.userId = 7;
        strcpy(account.token, kToken);
        // Zeroed memory is the starting state: no request in flight, no rows, no drafts. The block
        // comes from calloc, so TearDown releases it with free after forumFree has dropped what it
        // holds.
        f = (ForumState*)calloc(1, sizeof(ForumState));
        strcpy(f->cacheDir, dir.path.c_str());
        capture = new StderrCapture();
    }
    void TearDown() override {
        log();
        delete capture;
        capture = nullptr;
        EXPECT_EQ(logged.find(kToken), std::string::npos) << "the session token was logged";
        forumFree(f);
        free(f);
    }
    // What was logged since the last call.
    std::string log() {
        // A capture is taken once and then replaced, so a second call returns only newer lines.
        // The text is also added to logged, or lines that a test has already read would escape the
        // token check in TearDown.
        std::string s = capture->take();
        delete capture;
        capture = new StderrCapture();
        logged += s;
        return s;
    }

    // Runs the pump's discussion step until every slot is empty (at most 30 s).
    bool settle() {
        return waitFor(30000, [&] {
            // Polling comes before the slots are looked at. A finished reply starts a fetch of the
            // thread's last page, and that new request has to be seen as pending, or settle would
            // return too early.
            forumPoll(f, &account);
            return !f->game.request && !f->boards[0].request && !f->boards[1].request && !f->thread.request &&
                   !f->reply.request && !f->topic.request;
        }, 10);
    }
    void queue(const std::string& endpoint, int code, const std::string& body, const std::string& extra = "") {
        std::string url = service.origin + "/test/next?endpoint=" + endpoint + "&code=" + std::to_string(code) + extra;
        ASSERT_NE(httpFetch(url, body, true).body.find("queued"), std::string::npos);
    }
    int createTopic(int feedback, int gameId, const char* title, const char* text) {
        strcpy(f->topic.title, title);
        // With this flag the id of the new topic arrives in openId. It is taken out and set back
        // to 0 below, so that it cannot be mistaken for the id of a later topic.
        f->topic.openWhenCreated = 1;
        // Zero stands for a refused request, a time-out or a failed post, so callers check for an
        // id above 0. A feedback value of 1 posts to the vnt-ruvva board and 0 to pelit, as the
        // request paths in NewTopicBodiesAreTrimmedAndEscaped show.
        if (!forumThreadCreate(f, &account, feedback, gameId, text)) return 0;
        if (!settle()) return 0;
        int id = f->topic.openId;
        f->topic.openId = 0;
        return id;
    }
    void compose(int thread, int replyTo, const char* text) {
        f->composer.thread = thread;
        f->composer.replyTo = replyTo;
        strcpy(f->composer.replyAuthor, "user 7");
        forumEditorSet(&f->composer.editor, text);
    }
};
Standin ForumNet::service;

TEST_F(ForumNet, PostingAReply) {
    int id = createTopic(0, 12, "Ääniongelma", "Ei kuulu mitään.");
    ASSERT_GT(id, 0);
    EXPECT_STREQ(f->topic.title, "") << "a created topic clears its draft";
    EXPECT_STREQ(f->topic.error, "");

    ASSERT_TRUE(forumBoardsFetch(f, &account, 1));
    ASSERT_TRUE(forumGameThreadsFetch(f, &account, 12));
    ASSERT_TRUE(settle());
    ASSERT_EQ(f->boards[0].count, 1);
    EXPECT_EQ(f->boards[0].state, FORUM_LOADED);
    EXPECT_EQ(f->boards[0].revision, 1);
    EXPECT_STREQ(f->boards[0].rows[0].title, "Ääniongelma");
    EXPECT_EQ(f->boards[1].count, 0);
    EXPECT_EQ(f->boards[1].state, FORUM_LOADED);
    ASSERT_EQ(f->game.count, 1);
    EXPECT_EQ(f->game.rows[0].id, id);
    EXPECT_EQ(f->game.rows[0].gameId, 12);
    EXPECT_NE(f->game.fetchedNs, 0u);
    EXPECT_NE(readFile(dir.file("forum/game-12-0.json")).find("\"id\": " + std::to_string(id)), std::string::npos)
        << "the raw reply is cached";

    ASSERT_TRUE(forumThreadRequest(f, &account, id, 1));
    ASSERT_TRUE(settle());
    ASSERT_EQ(f->thread.state, FORUM_LOADED);
    ASSERT_EQ(f->thread.messageCount, 1);
    EXPECT_STREQ(f->thread.title, "Ääniongelma");
    EXPECT_STREQ(f->thread.forum, "pelit");
    EXPECT_EQ(f->thread.gameId, 12);
    EXPECT_STREQ(f->thread.messages[0].content, "Ei kuulu mitään.");
    EXPECT_TRUE(pathExists(dir.file("forum/thread-" + std::to_string(id) + "-1.json")));

    // Four replies: the thread grows past its first page of three.
    const int first = f->thread.messages[0].id;
    // The opening message and four replies make five. The page shown after a send is therefore
    // page 1 for the first two replies and page 2 for the last two, and the newest message is its
    // last row.
    for (int i = 0; i < 4; i++) {
        std::string text = "Vastaus " + std::to_string(i) + "\n\"lainaus\" ä";
        compose(id, first, text.c_str());
        ASSERT_TRUE(forumReplySend(f, &account));
        EXPECT_FALSE(forumReplySend(f, &account)) << "one reply in flight";
        ASSERT_TRUE(settle());
        EXPECT_STREQ(f->reply.error, "");
        EXPECT_EQ(f->composer.editor.text, nullptr) << "the composer is emptied";
        EXPECT_EQ(f->composer.replyTo, 0);
        EXPECT_EQ(f->composer.thread, id);
        EXPECT_EQ(f->game.fetchedNs, 0u) << "the game's list is due again";
        EXPECT_EQ(f->thread.scroll.offset, 1000000000.0f) << "the last page opens scrolled to its end";
        EXPECT_EQ(f->thread.scrollToEnd, 0);
        EXPECT_EQ(f->thread.requestPage, FORUM_LAST_PAGE);
        ASSERT_EQ(f->thread.state, FORUM_LOADED);
        ASSERT_GT(f->thread.messageCount, 0);
        EXPECT_EQ(std::string(f->thread.messages[f->thread.messageCount - 1].content), text);
    }
    // Five messages at three to a page give two pages, with messages four and five on the last
    // one. Row 1 is thus the fourth reply, and its quote carries the author and text of the
    // opening message.
    EXPECT_EQ(f->thread.page, 2);
    EXPECT_EQ(f->thread.pages, 2);
    EXPECT_EQ(f->thread.total, 5);
    EXPECT_STREQ(f->thread.messages[1].quoteAuthor, "user 7");
    EXPECT_STREQ(f->thread.messages[1].excerpt, "Ei kuulu mitään.");

    // On the wire: the token header and the reply's JSON body.
    std::string wire = httpFetch(service.origin + "/test/log").body;
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    JsonValue* all = jsonParse(arena, wire.data(), wire.size(), error);
    ASSERT_NE(all, nullptr) << error;
    int replies = 0;
    for (uint32_t i = 0; i < all->count; i++) {
        const JsonValue* e = all->values[i];
        std::string path = jsonMemberText(e, "path");
        if (path != "/wp-json/vnt/v1/launcher/thread/" + std::to_string(id) + "/reply") continue;
        replies++;
        EXPECT_STREQ(jsonMemberText(e, "method"), "POST");
        EXPECT_STREQ(jsonMemberText(jsonMember(e, "headers"), "x-vnt-token"), kToken);
        EXPECT_STREQ(jsonMemberText(jsonMember(e, "headers"), "content-type"), "application/json");
        const char* body = jsonMemberText(e, "body");
        JsonValue* sent = jsonParse(arena, body, strlen(body), error);
        ASSERT_NE(sent, nullptr) << body;
        EXPECT_EQ(jsonMemberInt(sent, "reply_to"), first);
        EXPECT_EQ(std::string(jsonMemberText(sent, "content")).rfind("Vastaus ", 0), 0u);
    }
    // The loop called forumReplySend eight times, and the four calls made with a reply in flight
    // sent nothing.
    EXPECT_EQ(replies, 4);
    arenaFree(arena);

    // The cached page stands in while the thread is asked for again.
    forumThreadRequest(f, &account, id + 1000, 1);  // another thread resets the view
    ASSERT_TRUE(settle());
    EXPECT_EQ(f->thread.state, FORUM_FAILED);
    EXPECT_STREQ(f->thread.error, "No such thread");
    ASSERT_TRUE(forumThreadRequest(f, &account, id, 1));
    EXPECT_EQ(f->thread.state, FORUM_LOADED) << "the cached first page is shown at once";
    // The first page was cached when the thread had only its opening message, hence one row before
    // the network answers. The fresh first page then has three.
    EXPECT_EQ(f->thread.messageCount, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(f->thread.messageCount, 3);

    // A locked thread refuses the reply; the words stay in the composer.
    ASSERT_NE(httpFetch(service.origin + "/test/forum?lock=" + std::to_string(id), "", true).body.find("true"),
              std::string::npos);
    compose(id, 0, "too late");
    ASSERT_TRUE(forumReplySend(f, &account));
    ASSERT_TRUE(settle());
    EXPECT_STREQ(f->reply.error, "The thread is locked");
    EXPECT_STREQ(f->composer.editor.text, "too late");
    EXPECT_NE(log().find("forum: the reply failed with status 403: The thread is locked"), std::string::npos);
}

enum Kind { REPLY, TOPIC, GAME_LIST, BOARD, THREAD };

struct FailureCase {
    const char* name;
    Kind kind;
    int code;
    std::string body;
    std::string extra;  // "&action=break", "&type=text/plain"
    bool ok;
    const char* error;
    // Null when the case leaves the log text unchecked; successful cases are held to having no
    // WARN line instead.
    const char* logLine;
};

TEST_F(ForumNet, FailureReplyTexts) {
    // The rows pin down which text the user gets. In a refusal an error or message member of the
    // body is shown; without one, replies, lists and threads show "HTTP error" and topics "HTTP"
    // with the code. A broken connection is status 0. A topic needs a numeric id of at least 1,
    // and even then 202 fails where 200 and 201 pass. An error member beside a valid list is
    // ignored.
    const FailureCase cases[] = {
        {"reply refused with an error", REPLY, 403, R"({"error":"Ketju on lukittu"})", "", false, "Ketju on lukittu",
         "forum: the reply failed with status 403: Ketju on lukittu"},
        {"reply without a message member", REPLY, 200, R"({"ok":true})", "", false, "HTTP error",
         "forum: the reply failed with status 200: HTTP error"},
        {"reply 500 with a message", REPLY, 500, R"({"message":"Sisäinen virhe"})", "", false, "Sisäinen virhe",
         "forum: the reply failed with status 500: Sisäinen virhe"},
        {"reply 502 not JSON", REPLY, 502, "Bad gateway", "&type=text/plain", false, "HTTP error",
         "forum: the reply failed with status 502: HTTP error"},
        {"reply 403 without a text", REPLY, 403, "", "", false, "HTTP error",
         "forum: the reply failed with status 403: HTTP error"},
        {"reply connection broken", REPLY, 200, "", "&action=break", false, "no connection",
         "forum: the reply failed with status 0: no connection"},
        {"reply with a message", REPLY, 200, R"({"message":{"id":5}})", "", true, "", nullptr},
        {"topic 201 with an id", TOPIC, 201, R"({"id":77})", "", true, "", nullptr},
        {"topic id past 32 bits", TOPIC, 200, R"({"id":1e12})", "", true, "", nullptr},
        {"topic id 0", TOPIC, 200, R"({"id":0})", "", false, "HTTP 200",
         "forum: the new topic failed with status 200: HTTP 200"},
        {"topic id as text", TOPIC, 201, R"({"id":"5"})", "", false, "HTTP 201",
         "forum: the new topic failed with status 201: HTTP 201"},
        {"topic 202 with an id", TOPIC, 202, R"({"id":5})", "", false, "HTTP 202", nullptr},
        {"topic refused", TOPIC, 400, R"({"error":"Otsikko puuttuu"})", "", false, "Otsikko puuttuu",
         "forum: the new topic failed with status 400: Otsikko puuttuu"},
        {"topic broken", TOPIC, 200, "", "&action=break", false, "no connection", nullptr},
        {"game list not an array", GAME_LIST, 200, R"({"threads":{}})", "", false, "HTTP error",
         "forum: the thread list failed with status 200: HTTP error"},
        {"game list 404", GAME_LIST, 404, R"({"message":"Ei peliä"})", "", false, "Ei peliä",
         "forum: the thread list failed with status 404: Ei peliä"},
        {"board list text", BOARD, 200, R"({"threads":"ei"})", "", false, "HTTP error",
         "forum: the forum list failed with status 200: HTTP error"},
        {"board error with 200", BOARD, 200, R"({"error":"Huolto","threads":[]})", "", true, "", nullptr},
        {"thread without messages", THREAD, 200, R"({"title":"x"})", "", false, "HTTP error",
         "forum: the thread failed with status 200: HTTP error"},
        {"thread 500 empty", THREAD, 500, "", "", false, "HTTP error",
         "forum: the thread failed with status 500: HTTP error"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const char* endpoint = c.kind == REPLY       ? "thread/5/reply"
                               : c.kind == TOPIC     ? "forum/pelit/threads"
                               : c.kind == GAME_LIST ? "game/3/threads"
                               : c.kind == BOARD     ? "forum/vnt-ruvva/threads"
                                                     : "thread/5";
        queue(endpoint, c.code, c.body, c.extra);
        log();
        switch (c.kind) {
        case REPLY:
            compose(5, 9, "unsent words");
            ASSERT_TRUE(forumReplySend(f, &account));
            break;
        case TOPIC:
            strcpy(f->topic.title, "Otsikko");
            // topic.text needs memory from the heap, since the state owns it and clears the
            // pointer itself when the topic is created.
            f->topic.text = strdup("teksti");
            f->topic.openWhenCreated = 1;
            f->game.fetchedNs = f->boards[0].fetchedNs = f->boards[1].fetchedNs = 99;
            ASSERT_TRUE(forumThreadCreate(f, &account, 0, 3, "teksti"));
            break;
        case GAME_LIST:
            ASSERT_TRUE(forumGameThreadsFetch(f, &account, 3));
            break;
        case BOARD:
            f->boards[0].fetchedNs = 1;  // only the second board is due
            ASSERT_TRUE(forumBoardsFetch(f, &account, 0));
            break;
        case THREAD:
            ASSERT_TRUE(forumThreadRequest(f, &account, 5, 1));
            break;
        }
        ASSERT_TRUE(settle());
        std::string lines = log();
        if (c.logLine) {
            EXPECT_NE(lines.find(c.logLine), std::string::npos) << lines;
        }
        if (c.ok) {
            EXPECT_EQ(lines.find("WARN"), std::string::npos) << lines;
        }
        switch (c.kind) {
        case REPLY:
            EXPECT_STREQ(f->reply.error, c.error);
            if (c.ok) {
                EXPECT_EQ(f->composer.editor.text, nullptr);
            } else {
                EXPECT_STREQ(f->composer.editor.text, "unsent words") << "a failed reply keeps its text";
            }
            break;
        case TOPIC:
            EXPECT_STREQ(f->topic.error, c.error);
            // One sum checks three times at once, and it does so for failed topics too: the lists
            // become due again whether or not the post succeeded.
            EXPECT_EQ(f->game.fetchedNs + f->boards[0].fetchedNs + f->boards[1].fetchedNs, 0u);
            if (c.ok) {
                // Just two topic cases succeed. The one with code 201 sends id 77; the one with
                // 200 sends 1e12, which is held at the largest 32-bit signed value, 2147483647.
                EXPECT_EQ(f->topic.openId, c.code == 201 ? 77 : 2147483647);
                EXPECT_STREQ(f->topic.title, "");
                EXPECT_EQ(f->topic.text, nullptr);
            } else {
                EXPECT_STREQ(f->topic.title, "Otsikko") << "a failed topic keeps its draft";
                EXPECT_STREQ(f->topic.text, "teksti");
                EXPECT_EQ(f->topic.openId, 0);
            }
            break;
        case GAME_LIST:
            EXPECT_EQ(f->game.state, c.ok ? FORUM_LOADED : FORUM_FAILED);
            EXPECT_STREQ(f->game.error, c.error);
            EXPECT_EQ(f->game.count, 0);
            // Both game list cases fail, so this shows that a failed fetch is stamped with a time
            // as well and is not left marked as due.
            EXPECT_NE(f->game.fetchedNs, 0u);
            break;
        case BOARD:
            EXPECT_EQ(f->boards[1].state, c.ok ? FORUM_LOADED : FORUM_FAILED);
            EXPECT_STREQ(f->boards[1].error, c.error);
            EXPECT_EQ(f->boards[1].revision, c.ok ? 1 : 0);
            break;
        case THREAD:
            EXPECT_EQ(f->thread.state, c.ok ? FORUM_LOADED : FORUM_FAILED);
            EXPECT_STREQ(f->thread.error, c.error);
            break;
        }
        // The next case starts from a released state, so this one's errors, drafts and counters do
        // not carry over; the cache folder has to be set again because of it. TearDown calls
        // forumFree once more on the same state.
        forumFree(f);
        strcpy(f->cacheDir, dir.path.c_str());
    }
}

// The reply's own limit stands in for a slow service: status 0, and the
// composer's text stays.
TEST_F(ForumNet, TimeOut) {
    f->requestSeconds = 1;
    queue("thread/5/reply", 200, "", "&action=stall&seconds=4");
    queue("thread/5", 200, "", "&action=stall&seconds=4");
    // The view already shows thread 5, so the request below reloads it. Moving to a different
    // thread would turn the composer's text into a draft, as the next test shows.
    f->thread.open = 1;
    f->thread.id = 5;
    compose(5, 0, "slow words");
    ASSERT_TRUE(forumReplySend(f, &account));
    ASSERT_TRUE(forumThreadRequest(f, &account, 5, 1));
    ASSERT_TRUE(settle());
    EXPECT_STREQ(f->reply.error, "no connection");
    EXPECT_STREQ(f->composer.editor.text, "slow words");
    EXPECT_EQ(f->thread.state, FORUM_FAILED);
    EXPECT_STREQ(f->thread.error, "no connection");
    EXPECT_NE(log().find("forum: the thread failed with status 0: no connection"), std::string::npos);
}

// A reply that arrives after the user opened another thread.
TEST_F(ForumNet, ReplyForAThreadNoLongerShown) {
    int a = createTopic(1, 0, "Ketju A", "alku A");
    int b = createTopic(1, 0, "Ketju B", "alku B");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    for (bool good : {true, false}) {
        SCOPED_TRACE(good ? "sent" : "refused");
        ASSERT_TRUE(forumThreadRequest(f, &account, a, 1));
        ASSERT_TRUE(settle());
        if (!good) queue("thread/" + std::to_string(a) + "/reply", 403, R"({"error":"Lukittu"})");
        compose(a, 0, "to thread A");
        ASSERT_TRUE(forumReplySend(f, &account));
        // The user moves on before the reply is in: the text becomes A's draft.
        ASSERT_TRUE(forumThreadRequest(f, &account, b, 1));
        EXPECT_EQ(f->composer.thread, 0);
        ASSERT_EQ(f->draftCount, 1);
        EXPECT_EQ(f->drafts[0].thread, a);
        EXPECT_STREQ(f->drafts[0].title, "Ketju A");
        ASSERT_TRUE(settle());
        EXPECT_EQ(f->thread.id, b);
        EXPECT_STREQ(f->thread.title, "Ketju B");
        // Success for thread A must not start a jump to the last page in B. requestPage staying at
        // 1 shows that no such fetch replaced the one the user asked for.
        EXPECT_EQ(f->thread.scrollToEnd, 0) << "B is not A";
        EXPECT_EQ(f->thread.requestPage, 1);
        if (good) {
            EXPECT_EQ(f->draftCount, 0) << "the sent draft is gone";
            EXPECT_STREQ(f->reply.error, "");
        } else {
            ASSERT_EQ(f->draftCount, 1) << "a refused reply keeps its draft";
            EXPECT_STREQ(f->drafts[0].text, "to thread A");
            EXPECT_STREQ(f->reply.error, "Lukittu");
        }
        forumDraftsClear(f);
    }
    // The game page moved to another game while its list was asked for: the
    // rows are not shown as the new game's, and the list is due again.
    int g = createTopic(0, 40, "Peli 40", "x");
    ASSERT_GT(g, 0);
    ASSERT_TRUE(forumGameThreadsFetch(f, &account, 40));
    // Changes the field while the request for game 40 is in flight, as turning to another game
    // page would. When the answer comes, the game it was asked for no longer matches.
    f->game.gameId = 41;
    ASSERT_TRUE(settle());
    EXPECT_EQ(f->game.count, 0);
    EXPECT_EQ(f->game.fetchedNs, 0u);
    EXPECT_NE(f->game.state, FORUM_LOADED);
    EXPECT_NE(readFile(dir.file("forum/game-40-0.json")).find("Peli 40"), std::string::npos);
}

// Reply texts are outside input: cut to their fields on character
// boundaries, control bytes made spaces, wrong kinds read as absent.
TEST_F(ForumNet, HostileReplyTexts) {
    std::string longTitle;
    for (int i = 0; i < 1500; i++) longTitle += "ä";
    // Elements without a numeric id of 1 or more take no row.
    std::string rows = R"({"threads":[7,"x",{"id":"5","title":"text id"},{"id":0},)";
    // Inside the raw string these are still JSON escapes. They become control bytes only when
    // parsed, and each is then stored as one space, which gives "a b c d". The title is a number
    // and so reads as absent.
    rows += R"({"id":5,"title":5,"author":"a\u0001b\nc\u007fd","locked":true},)";
    rows += R"({"id":9,"game_id":1e40,"title":")" + longTitle + R"(","last_author":")" + std::string(300, 'n') + R"("})";
    for (int i = 0; i < 60; i++) rows += R"(,{"id":)" + std::to_string(100 + i) + "}";
    rows += "]}";
    queue("game/3/threads", 200, rows);
    ASSERT_TRUE(forumGameThreadsFetch(f, &account, 3));
    ASSERT_TRUE(settle());
    ASSERT_EQ(f->game.state, FORUM_LOADED);
    EXPECT_EQ(f->game.count, FORUM_GAME_THREADS_MAX);
    // The four elements before it, a number, a text, a text id and id 0, are skipped without
    // leaving gaps, so id 5 lands in row 0.
    EXPECT_EQ(f->game.rows[0].id, 5) << "a text is no id";
    EXPECT_STREQ(f->game.rows[0].title, "");
    EXPECT_STREQ(f->game.rows[0].author, "a b c d");
    EXPECT_EQ(f->game.rows[0].locked, 1);
    EXPECT_EQ(f->game.rows[1].id, 9);
    EXPECT_EQ(f->game.rows[1].gameId, 2147483647);
    // 1022 bytes are 511 whole letters. Cutting after an odd number of bytes would leave half a
    // letter at the end, which is not valid UTF-8.
    EXPECT_EQ(strlen(f->game.rows[1].title), 1022u) << "cut between two-byte letters";
    EXPECT_EQ(strlen(f->game.rows[1].lastAuthor), FORUM_AUTHOR_MAX - 1);
    // Rows 0 and 1 are ids 5 and 9, so row 2 is id 100 and row 49 is 100 + 47.
    EXPECT_EQ(f->game.rows[49].id, 147);

    std::string page = R"({"title":"T\r\nitle","page":1,"messages":[)";
    for (int i = 0; i < 150; i++) {
        if (i) page += ",";
        // Message text keeps newlines and tabs, unlike titles and names; the bell and escape bytes
        // become spaces, so "[2J" is left as plain characters. The quote is a number where an
        // object belongs, which leaves both quote fields empty.
        page += R"({"id":)" + std::to_string(i + 1) + R"(,"author":"x","content":"rivi 1\nrivi\t2\u0007\u001b[2J","quote":7})";
    }
    page += "]}";
    queue("thread/8", 200, page);
    ASSERT_TRUE(forumThreadRequest(f, &account, 8, 1));
    ASSERT_TRUE(settle());
    ASSERT_EQ(f->thread.state, FORUM_LOADED);
    EXPECT_STREQ(f->thread.title, "T  itle");
    EXPECT_EQ(f->thread.messageCount, FORUM_PAGE_MESSAGES_MAX);
    EXPECT_STREQ(f->thread.messages[0].content, "rivi 1\nrivi\t2  [2J");
    EXPECT_STREQ(f->thread.messages[0].quoteAuthor, "");
    EXPECT_STREQ(f->thread.messages[0].excerpt, "");

    // An error text: cut to 159 bytes, one line in the log.
    std::string longError = std::string(100, 'e') + "\\n" + "FAKE [ERROR] line" + std::string(300, 'f');
    queue("thread/9/reply", 400, R"({"error":")" + longError + R"("})");
    compose(9, 0, "x");
    log();
    ASSERT_TRUE(forumReplySend(f, &account));
    ASSERT_TRUE(settle());
    EXPECT_EQ(strlen(f->reply.error), FORUM_ERROR_MAX - 1);
    EXPECT_EQ(f->reply.error[100], ' ');
    std::string lines = log();
    // With the newline kept, the rest of the text would start a log line of its own and look like
    // an entry of the program.
    EXPECT_EQ(lines.find("\nFAKE"), std::string::npos) << lines;
}

}  // namespace

namespace {

// The bodies the stand-in received on one path, oldest first.
std::vector<std::string> bodiesOn(const std::string& origin, const std::string& path) {
    std::string wire = httpFetch(origin + "/test/log").body;
    std::vector<std::string> out;
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    JsonValue* all = jsonParse(arena, wire.data(), wire.size(), error);
    // A log that does not parse gives an empty list. The texts are copied into strings here,
    // before arenaFree releases the memory they point to.
    for (uint32_t i = 0; all && i < all->count; i++)
        if (path == jsonMemberText(all->values[i], "path")) out.push_back(jsonMemberText(all->values[i], "body"));
    arenaFree(arena);
    return out;
}

}  // namespace

TEST_F(ForumNet, NewTopicBodiesAreTrimmedAndEscaped) {
    const std::string base = "/wp-json/vnt/v1/launcher/forum/";
    size_t before = bodiesOn(service.origin, base + "pelit/threads").size();
    ASSERT_GT(createTopic(0, 12, "  Sana  ", " \"a\"\tb\nc \n"), 0);
    std::vector<std::string> games = bodiesOn(service.origin, base + "pelit/threads");
    ASSERT_EQ(games.size(), before + 1);
    EXPECT_EQ(games.back(), R"({"title":"Sana","content":"\"a\"\u0009b\u000ac","game_id":12})");

    before = bodiesOn(service.origin, base + "vnt-ruvva/threads").size();
    ASSERT_GT(createTopic(1, 12, "Palaute", "Hyvä"), 0);
    std::vector<std::string> own = bodiesOn(service.origin, base + "vnt-ruvva/threads");
    ASSERT_EQ(own.size(), before + 1);
    EXPECT_EQ(own.back(), R"({"title":"Palaute","content":"Hyvä"})") << "the feedback board's topic has no game";

    // Refused locally: signed out, or a game topic without a game.
    strcpy(f->topic.title, "x");
    EXPECT_FALSE(forumThreadCreate(f, &account, 0, 0, "y"));
    Account out = {};
    EXPECT_FALSE(forumThreadCreate(f, &out, 1, 0, "y"));
}

TEST_F(ForumNet, TextTypedWhileAReplyIsSentStays) {
    int id = createTopic(1, 0, "Ketju", "Alku");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(forumThreadRequest(f, &account, id, 1));
    ASSERT_TRUE(settle());
    compose(id, 0, "ensimmäinen");
    ASSERT_TRUE(forumReplySend(f, &account));
    // Replaces the text after the old one has been sent off. When the reply succeeds, the composer
    // may be emptied only if it still holds what was sent.
    forumEditorSet(&f->composer.editor, "toinen, kirjoitettu lähetyksen aikana");
    ASSERT_TRUE(settle());
    EXPECT_STREQ(f->reply.error, "");
    EXPECT_STREQ(f->composer.editor.text, "toinen, kirjoitettu lähetyksen aikana");

    // Unchanged since the send: emptied.
    ASSERT_TRUE(forumReplySend(f, &account));
    ASSERT_TRUE(settle());
    EXPECT_EQ(f->composer.editor.text, nullptr);
}
