// Join signalling against the stand-in service over loopback HTTP: a guest's
// join signal sent when due and delivered, the host's poll receiving it and
// handing it to the session's join table and hole punch, repeated and stale
// requests, the address refusals, failures with their texts, and the timing
// through the test clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

#include "account/account.h"
#include "account/api.h"
#include "app/http_curl.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "net/join_signal.h"
#include "base/json.h"
#include "standin.h"
#include "test_http.h"
#include "test_util.h"

namespace {

// Nanoseconds in a second. The test clock and the fields ending in Ns count in this unit, so half
// a second is written kSecond / 2.
constexpr uint64_t kSecond = 1000000000ull;
const char* const kGuestToken = "guest-token-0123456789abcdef";
const char* const kHostToken = "host-token-0123456789abcdef";
constexpr int kGuestId = 5;
constexpr int kHostId = 9;
// Exactly 32 lowercase hexadecimal digits, the form joinHandOver accepts. A ticket of another
// form, even one in uppercase, is dropped there and gets no entry.
const char* const kTicket = "0123456789abcdef0123456789abcdef";
const char* const kGuestList = "203.0.113.7:40000,127.0.0.1:40000,192.168.1.20:40000";
const char* const kHostList = "198.51.100.2:5000,127.0.0.1:5000,10.0.0.2:5000";

// Time stands still unless a test adds to this value, which is why due times, expiries and logged
// durations can be compared exactly however long the real HTTP exchange takes.
std::atomic<uint64_t> g_clock{0};
uint64_t testClock() { return g_clock.load(); }

// The port is stored in network byte order, so it goes through ntohs before printing; without
// that, the text would differ from the candidate strings on a little-endian machine.
std::string addressText(const sockaddr_in& a) {
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// The candidates text is pasted in unquoted, so the caller passes a whole JSON array with its
// brackets. That lets a test put numbers, null or empty strings among the addresses.
std::string request(int from, const std::string& ticket, const std::string& candidates) {
    return "{\"from\":" + std::to_string(from) + ",\"ticket\":\"" + ticket + "\",\"candidates\":" + candidates + "}";
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

class JoinSignal : public ::testing::Test {
protected:
    Standin service;
    EnvGuard env;
    Account guest = {};
    Account host = {};
    std::unique_ptr<NetSession> guestSession{new NetSession()};
    std::unique_ptr<NetSession> hostSession{new NetSession()};
    // Backs host.online, which points straight into this vector's storage; it must live as long as
    // the account uses that pointer.
    std::vector<OnlineUser> online;
    Arena* arena = nullptr;

    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs without its
        // service. The two --account arguments tie each token to a user id, which is how the
        // service can tell who sent a signal.
        ASSERT_TRUE(service.start({"--account", std::string(kGuestToken) + "=" + std::to_string(kGuestId), "--account",
                                   std::string(kHostToken) + "=" + std::to_string(kHostId)}));
        // Has to follow the start, since service.origin is only read once the service is up.
        env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
        // Starts well above zero so that the zeroed due times in the accounts already lie in the
        // past: the first signal and the first poll are due at once.
        g_clock = 1000 * kSecond;
        clockSetOverride(testClock);
        arena = arenaCreate(0);
        signIn(&guest, kGuestToken, kGuestId);
        signIn(&host, kHostToken, kHostId);

        NetSession* g = guestSession.get();
        g->state = NET_STATE_JOINING;
        g->hostUserId = kHostId;
        strcpy(g->ticket, kTicket);
        strcpy(g->ownAddresses, kGuestList);

        NetSession* h = hostSession.get();
        h->state = NET_STATE_HOSTING;
        h->port = 5000;
        h->maxPlayers = 4;
        // A recognisable pattern: the bytes run 1, 8, 15, 22 and so on up to 218, so the published
        // key must begin with 01080f16 in hexadecimal.
        for (int i = 0; i < 32; i++) h->publicKey[i] = (uint8_t)(i * 7 + 1);
        strcpy(h->ownAddresses, kHostList);
        strcpy(h->localList, "10.0.0.2:5000");
    }
    // The accounts are let go first, while the service they may have talked to is still up and the
    // arena still exists. The failure test stops the service itself, so stop() must bear a second
    // call.
    void TearDown() override {
        joinFree(&guest);
        joinFree(&host);
        clockSetOverride(nullptr);
        arenaFree(arena);
        service.stop();
    }
    static void signIn(Account* account, const char* token, int id) {
        account->loggedIn = 1;
        account->userId = id;
        strcpy(account->token, token);
    }
    // The pointer and count are set again on each call because push_back may move the vector's
    // storage, which would leave the pointer from an earlier call dangling.
    void listOnline(int id, const char* name) {
        OnlineUser user = {};
        user.userId = id;
        strcpy(user.name, name);
        online.push_back(user);
        host.online = online.data();
        host.onlineCount = (uint32_t)online.size();
    }

    // Polls the guest's signal until it is answered (at most 20 s, scaled).
    void deliver() {
        // An ASSERT in a helper leaves only the helper, not the calling test, so a test goes on
        // after a failure here. Any answer counts as done, including a refusal or a failed
        // connection; what went wrong shows only in the log. The wait does not move g_clock, so
        // the logged delivery time is what the test added between send and delivery.
        ASSERT_NE(guest.signal, nullptr);
        int done = 0;
        waitFor(20000, [&] { return (done = joinSignalPoll(&guest, arena)) != 0; }, 10);
        ASSERT_EQ(done, 1) << "the join signal was not answered";
        EXPECT_EQ(guest.signal, nullptr);
    }
    // The host's counterpart of deliver(). Afterwards the requests from the answer lie in
    // host.joinHeld until joinHandOver moves them to the session.
    void pollReply() {
        ASSERT_NE(host.signalPoll, nullptr);
        int done = 0;
        waitFor(20000, [&] { return (done = joinPollReply(&host, arena)) != 0; }, 10);
        ASSERT_EQ(done, 1) << "the poll was not answered";
        EXPECT_EQ(host.signalPoll, nullptr);
    }
    // One poll of the host, sent and answered.
    void poll() {
        // Publishing must come first: joinPollSend sends nothing until the account is marked as
        // hosting. The clock must also have moved at least a second since the previous poll, or no
        // transfer starts and pollReply() fails on its first check.
        joinPublish(&host, hostSession.get(), 1, 42);
        joinPollSend(&host);
        pollReply();
    }
    // The host's polls use the same endpoint as the guest's signals, so the method is what
    // separates them: only POST bodies are signals.
    std::vector<std::string> signalBodies() {
        std::vector<std::string> out;
        for (const StandinRequest& r : service.requests(std::string(API_PATH) + "signal"))
            if (r.method == "POST") out.push_back(r.body);
        return out;
    }
    // Puts requests at the service without a guest, so a test can offer forms that the guest code
    // would not send. The next poll by that user collects them.
    void queueRequests(int to, const std::string& array) {
        ASSERT_EQ(service.post("/test/signal?to=" + std::to_string(to), array), 200);
    }
    // Writes a held request directly, as if a poll had delivered it, and so skips the checks made
    // while reading a reply. The count only grows: rewriting slot 1 of four leaves four, while
    // after a hand-over, which empties the list, hold(0, ...) makes it one.
    void hold(int index, int from, const char* addresses, const char* ticket) {
        AccountJoinHeld* h = &host.joinHeld[index];
        h->userId = from;
        strcpy(h->addresses, addresses);
        strcpy(h->ticket, ticket);
        if (host.joinHeldCount < index + 1) host.joinHeldCount = index + 1;
    }
    // Keeps the order of the session's punch list, so comparisons check the order of the targets
    // as well as the set.
    std::vector<std::string> punchTargets() {
        std::vector<std::string> out;
        for (int i = 0; i < hostSession->punch.count; i++) out.push_back(addressText(hostSession->punch.addresses[i]));
        return out;
    }
};

TEST_F(JoinSignal, GuestSignalReachesTheHostAndStartsAPunch) {
    StderrCapture capture;
    // Not before the guest's addresses are ready.
    joinSignalSend(&guest, guestSession.get());
    EXPECT_EQ(guest.signal, nullptr);
    guestSession->addressesReady = 1;
    joinSignalSend(&guest, guestSession.get());
    ASSERT_NE(guest.signal, nullptr);
    // The next due time is counted from the sending, not from the answer, so a slow reply does not
    // stretch the four-second rhythm.
    EXPECT_EQ(guest.signalNextNs, g_clock.load() + 4 * kSecond);
    // Moved while the transfer is open; this is the 0.5 s that the log line below must show.
    g_clock += kSecond / 2;
    deliver();

    std::vector<std::string> bodies = signalBodies();
    ASSERT_EQ(bodies.size(), 1u);
    // The user_id in the body is the receiver, host 9. The sender is not in the body, yet the host
    // later sees the request as coming from user 5. The comma-separated list has become a JSON
    // array, loopback address included.
    EXPECT_EQ(bodies[0], std::string("{\"user_id\":9,\"ticket\":\"") + kTicket +
                             "\",\"candidates\":[\"203.0.113.7:40000\",\"127.0.0.1:40000\",\"192.168.1.20:40000\"]}");

    // The host's poll hands it over.
    listOnline(kGuestId, "Ville");
    poll();
    ASSERT_EQ(host.joinHeldCount, 1);
    EXPECT_EQ(host.joinHeld[0].userId, kGuestId);
    EXPECT_STREQ(host.joinHeld[0].ticket, kTicket);
    EXPECT_STREQ(host.joinHeld[0].addresses, kGuestList);
    // Empties the held list and does two things with the request: records it in the join table for
    // 45 seconds and, as the session has no guests yet, starts a one-second punch toward its
    // addresses.
    joinHandOver(&host, hostSession.get());
    EXPECT_EQ(host.joinHeldCount, 0);
    const NetJoinEntry& e = hostSession->joins[0];
    EXPECT_EQ(e.inUse, 1);
    EXPECT_EQ(e.userId, kGuestId);
    EXPECT_STREQ(e.name, "Ville");
    EXPECT_STREQ(e.ticket, kTicket);
    EXPECT_EQ(e.expiresNs, g_clock.load() + 45 * kSecond);
    EXPECT_EQ(hostSession->punch.running, 1);
    EXPECT_STREQ(hostSession->punch.ticket, kTicket);
    EXPECT_EQ(hostSession->punch.deadlineNs, g_clock.load() + kSecond);
    // Of the guest's three candidates the loopback one is gone, hence the 2 address(es) in the
    // log.
    EXPECT_EQ(punchTargets(), (std::vector<std::string>{"203.0.113.7:40000", "192.168.1.20:40000"}));

    std::string log = capture.take();
    EXPECT_NE(log.find("account: join signal delivered in 0.5 s"), std::string::npos) << log;
    EXPECT_NE(log.find("account: 1 join request(s) received"), std::string::npos) << log;
    EXPECT_NE(log.find("net: join request from Ville"), std::string::npos) << log;
    EXPECT_NE(log.find("net: punching toward 2 address(es) for 1000 ms"), std::string::npos) << log;
    EXPECT_EQ(log.find(kTicket), std::string::npos) << "the ticket is not logged";
    EXPECT_EQ(log.find(kHostToken), std::string::npos);

    // The requests were handed out once: the next poll holds none.
    g_clock += kSecond;
    poll();
    EXPECT_EQ(host.joinHeldCount, 0);
}

TEST_F(JoinSignal, GuestSignalsEveryFourSecondsOnlyWhileJoining) {
    guestSession->addressesReady = 1;
    joinSignalSend(&guest, guestSession.get());
    deliver();
    // Not due yet.
    g_clock += 3 * kSecond;
    joinSignalSend(&guest, guestSession.get());
    EXPECT_EQ(guest.signal, nullptr);
    g_clock += kSecond;
    joinSignalSend(&guest, guestSession.get());
    ASSERT_NE(guest.signal, nullptr);
    // Still in flight at the next tick: nothing new leaves, the tick moves on.
    g_clock += 4 * kSecond;
    // The pointer is kept to prove that the open transfer is neither replaced nor restarted. At
    // 1008 s the due time still moves to 1012 s, so a skipped tick is not made up for as soon as
    // the answer arrives.
    HttpTransfer* first = guest.signal;
    joinSignalSend(&guest, guestSession.get());
    EXPECT_EQ(guest.signal, first);
    EXPECT_EQ(guest.signalNextNs, g_clock.load() + 4 * kSecond);
    deliver();
    EXPECT_EQ(signalBodies().size(), 2u);

    // Repeated signals with the same ticket stay one request at the service.
    poll();
    EXPECT_EQ(host.joinHeldCount, 1);

    // Signed out, or no longer joining: nothing leaves.
    struct Case {
        int32_t state, loggedIn, hostId;
        const char* ticket;
    } cases[] = {{NET_STATE_JOINING, 0, kHostId, kTicket},
                 {NET_STATE_HOSTING, 1, kHostId, kTicket},
                 {NET_STATE_JOINING, 1, 0, kTicket},
                 {NET_STATE_JOINING, 1, kHostId, ""}};
    for (const Case& c : cases) {
        // Five seconds pass the due time in each round, so timing cannot be what holds the signal
        // back.
        g_clock += 5 * kSecond;
        guestSession->state = c.state;
        guest.loggedIn = c.loggedIn;
        guestSession->hostUserId = c.hostId;
        strcpy(guestSession->ticket, c.ticket);
        joinSignalSend(&guest, guestSession.get());
        EXPECT_EQ(guest.signal, nullptr) << c.state << " " << c.loggedIn << " " << c.hostId;
    }
}

TEST_F(JoinSignal, HostPollsOncePerSecondOnlyWhileHostingAndSignedIn) {
    joinPublish(&host, hostSession.get(), 0, 42);   // no game runs
    joinPollSend(&host);
    EXPECT_EQ(host.signalPoll, nullptr);
    joinPublish(&host, hostSession.get(), 1, 42);
    joinPollSend(&host);
    ASSERT_NE(host.signalPoll, nullptr);
    pollReply();
    g_clock += kSecond / 2;
    joinPollSend(&host);
    EXPECT_EQ(host.signalPoll, nullptr) << "the next poll is due a second after the last";
    g_clock += kSecond / 2;
    joinPollSend(&host);
    ASSERT_NE(host.signalPoll, nullptr);
    HttpTransfer* second = host.signalPoll;
    g_clock += 2 * kSecond;
    joinPollSend(&host);   // one in flight: no other
    EXPECT_EQ(host.signalPoll, second);
    pollReply();
    // Makes the poll due regardless of the clock, so being signed out is the only reason left for
    // not sending.
    host.pollNextNs = 0;
    host.loggedIn = 0;
    joinPollSend(&host);
    EXPECT_EQ(host.signalPoll, nullptr);
}

TEST_F(JoinSignal, PollHoldsTheFirstFourWellFormedRequests) {
    std::string long47(45, '1');
    std::string many;
    // Eight addresses of 14 bytes with seven commas make 119 bytes, so all of them must be kept.
    for (int i = 0; i < 8; i++) many += std::string(many.empty() ? "" : ",") + "\"10.1.1." + std::to_string(i) + ":30000\"";
    // Eight requests arrive, and the log counts all eight. Those from 12 and 13 are skipped for
    // want of a ticket or candidates, which leaves six; the first four fill the held list (11, the
    // one without a sender, 15, 16), and 17 and 18 find no room. In the first request the number,
    // the null and the empty string are passed over without losing the address beside them.
    std::string list = "[" + request(11, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "[\"1.2.3.4:5\",7,null,\"\"]") + "," +
                       request(12, "", "[\"1.2.3.4:6\"]") + "," +                      // no ticket
                       request(13, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "[]") + "," +   // no candidates
                       "{\"ticket\":\"cccccccccccccccccccccccccccccccccccc\",\"candidates\":[\"1.2.3.4:7\"]}," +
                       request(15, "dddddddddddddddddddddddddddddddd", "[" + many + "]") + "," +
                       request(16, "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", "[\"1.2.3.4:8\"]") + "," +
                       request(17, "ffffffffffffffffffffffffffffffff", "[\"1.2.3.4:9\"]") + "," +
                       request(18, "00000000000000000000000000000000", "[\"1.2.3.4:10\"]") + "]";
    queueRequests(kHostId, list);
    StderrCapture capture;
    poll();
    std::string log = capture.take();
    EXPECT_NE(log.find("account: 8 join request(s) received"), std::string::npos) << log;
    ASSERT_EQ(host.joinHeldCount, 4);
    EXPECT_EQ(host.joinHeld[0].userId, 11);
    EXPECT_STREQ(host.joinHeld[0].addresses, "1.2.3.4:5");
    // "from" absent is 0; the ticket is cut to 32 bytes.
    EXPECT_EQ(host.joinHeld[1].userId, 0);
    EXPECT_STREQ(host.joinHeld[1].ticket, "cccccccccccccccccccccccccccccccc");
    // Candidates stop short of 254 bytes.
    EXPECT_EQ(host.joinHeld[2].userId, 15);
    EXPECT_LE(strlen(host.joinHeld[2].addresses), 253u);
    EXPECT_EQ(host.joinHeld[2].addresses, std::string("10.1.1.0:30000,10.1.1.1:30000,10.1.1.2:30000,10.1.1.3:30000,"
                                                      "10.1.1.4:30000,10.1.1.5:30000,10.1.1.6:30000,10.1.1.7:30000"));
    EXPECT_EQ(host.joinHeld[3].userId, 16);

    // A request with no user or a ticket that is not 32 hexadecimal digits
    // names no guest: dropped at the hand-over.
    hold(1, 0, "1.2.3.4:7", "cccccccccccccccccccccccccccccccc");
    hold(3, 16, "1.2.3.4:8", "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE");
    joinHandOver(&host, hostSession.get());
    int used = 0;
    for (const NetJoinEntry& e : hostSession->joins) used += e.inUse;
    EXPECT_EQ(used, 2);
    EXPECT_EQ(hostSession->joins[0].userId, 11);
    // No one is listed as online in this test, so the name is made from the user id.
    EXPECT_STREQ(hostSession->joins[0].name, "Pelaaja 11");
    EXPECT_EQ(hostSession->joins[1].userId, 15);
}

TEST_F(JoinSignal, CandidateTextIsBoundedByLength) {
    // 4 x 60-byte strings: the fifth would pass 253 bytes and is skipped, a short one after it fits.
    std::string sixty(60, '9');
    std::string list = "[" + request(21, kTicket, "[\"" + sixty + "\",\"" + sixty + "\",\"" + sixty + "\",\"" +
                                                      sixty + "\",\"1.2.3.4:5\"]") + "]";
    // The reply is parsed and read here directly, without the service, so the test depends only on
    // how joinRequestsRead builds the address text.
    arenaReset(arena);
    char error[JSON_ERROR_MAX];
    std::string doc = "{\"requests\":" + list + "}";
    JsonValue* reply = jsonParse(arena, doc.data(), doc.size(), error);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(joinRequestsRead(&host, reply), 1);
    std::string expect = sixty + "," + sixty + "," + sixty + "," + sixty + ",1.2.3.4:5";
    EXPECT_EQ(expect.size(), 253u);
    EXPECT_EQ(host.joinHeld[0].addresses, expect);
}

TEST_F(JoinSignal, RepeatedAndStaleRequestsReuseTheirEntries) {
    hostSession->state = NET_STATE_HOSTING_GUESTS;   // no punches here
    hold(0, 31, "1.2.3.4:5", kTicket);
    joinHandOver(&host, hostSession.get());
    // Only 10 of the 45 seconds have gone, so the entry is still alive. Renewal counts from now:
    // it expires at 1055 s instead of 1045 s.
    g_clock += 10 * kSecond;
    // The same ticket while alive: the same entry, its life renewed.
    hold(0, 31, "1.2.3.4:6", kTicket);
    hold(1, 32, "1.2.3.4:7", "11111111111111111111111111111111");
    joinHandOver(&host, hostSession.get());
    EXPECT_STREQ(hostSession->joins[0].addresses, "1.2.3.4:6");
    EXPECT_EQ(hostSession->joins[0].expiresNs, g_clock.load() + 45 * kSecond);
    EXPECT_EQ(hostSession->joins[1].userId, 32);
    EXPECT_EQ(hostSession->joins[2].inUse, 0);
    EXPECT_EQ(hostSession->punch.running, 0) << "a session with a guest does not punch";

    // Once the first has expired, its ticket takes a free entry: entry 0 again.
    g_clock += 46 * kSecond;
    hold(0, 33, "1.2.3.4:8", "22222222222222222222222222222222");
    joinHandOver(&host, hostSession.get());
    EXPECT_EQ(hostSession->joins[0].userId, 33);

    // The free and expired entries fill; then the table is full of live
    // requests of others, and a newcomer is refused with a line in the log
    // while every live request stays as it was.
    for (int i = 0; i < NET_JOIN_TABLE - 1; i++) {
        // One digit repeated 32 times gives each user a valid ticket of their own. Users 40 to 46
        // fill entries 1 to 7, so user 42 sits in entry 3 with the ticket of sixes.
        std::string ticket(32, "456789a"[i]);
        hold(0, 40 + i, "1.2.3.4:9", ticket.c_str());
        joinHandOver(&host, hostSession.get());
    }
    EXPECT_EQ(hostSession->joins[1].userId, 40);
    EXPECT_EQ(hostSession->joins[7].userId, 46);
    // Lists the users by table position, with 0 for a free entry, so one comparison shows that
    // nobody was added, removed or moved.
    auto users = [&] {
        std::vector<int> out;
        for (const NetJoinEntry& e : hostSession->joins) out.push_back(e.inUse ? e.userId : 0);
        return out;
    };
    const std::vector<int> full = users();
    EXPECT_EQ(full, (std::vector<int>{33, 40, 41, 42, 43, 44, 45, 46}));
    StderrCapture log;
    for (int i = 0; i < 7; i++) {
        std::string ticket(32, "bcdef03"[i]);
        hold(0, 50 + i, "1.2.3.4:9", ticket.c_str());
        joinHandOver(&host, hostSession.get());
    }
    // Nor does another user's request with a live request's ticket take it.
    hold(0, 57, "5.6.7.8:9", "22222222222222222222222222222222");
    joinHandOver(&host, hostSession.get());
    EXPECT_STREQ(hostSession->joins[0].addresses, "1.2.3.4:8");
    EXPECT_EQ(users(), full);
    EXPECT_NE(log.take().find("refused: the table of join requests is full"), std::string::npos);
    for (const NetJoinEntry& e : hostSession->joins) EXPECT_GT(e.expiresNs, g_clock.load());

    // A requester already in the table gives way only to itself: its new
    // ticket takes the place of its oldest request.
    g_clock += 1 * kSecond;
    hold(0, 42, "1.2.3.4:10", "abababababababababababababababab");
    joinHandOver(&host, hostSession.get());
    EXPECT_EQ(hostSession->joins[3].userId, 42);
    EXPECT_STREQ(hostSession->joins[3].ticket, "abababababababababababababababab");
    EXPECT_EQ(users(), full);
    // Its old ticket is no longer waited for.
    for (const NetJoinEntry& e : hostSession->joins) EXPECT_NE(std::string(e.ticket), std::string(32, '6'));
}

// One user holds at most two live requests: eight tickets of one user,
// renewed or not, leave the rest of the table to others, and each further
// ticket takes the place of that user's oldest.
TEST_F(JoinSignal, OneUsersRequestsLeaveRoomForOthers) {
    hostSession->state = NET_STATE_HOSTING_GUESTS;  // no punches here
    // Gives only the live tickets of one user, in table order, which is not always the order of
    // arrival.
    auto tickets = [&](int user) {
        std::vector<std::string> out;
        for (const NetJoinEntry& e : hostSession->joins)
            if (e.inUse && e.expiresNs > g_clock.load() && e.userId == user) out.push_back(e.ticket);
        return out;
    };
    StderrCapture log;
    // The second round sends the same eight tickets again, to show that using them anew gains no
    // extra entries. Both rounds take 16 seconds, far below the 45-second life, so places come
    // free by replacement and not by expiry.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < NET_JOIN_TABLE; i++) {
            hold(0, 70, "1.2.3.4:5", std::string(32, "01234567"[i]).c_str());
            joinHandOver(&host, hostSession.get());
            // A second between requests gives each its own expiry, so which one is oldest is never
            // a tie. Tickets alternate between two entries: 2 replaces 0, 3 replaces 1, and at the
            // end 6 and 7 remain, in that order.
            g_clock += kSecond;
        }
        // The last two, as the user sent them.
        EXPECT_EQ(tickets(70), (std::vector<std::string>{std::string(32, '6'), std::string(32, '7')})) << round;
    }
    hold(0, 71, "5.6.7.8:9", kTicket);
    joinHandOver(&host, hostSession.get());
    EXPECT_EQ(tickets(71), (std::vector<std::string>{kTicket}));
    EXPECT_EQ(tickets(70).size(), 2u);
    EXPECT_EQ(log.take().find("the table of join requests is full"), std::string::npos);
}

TEST_F(JoinSignal, ARemovedUsersLaterRequestsGetNoEntry) {
    hostSession->state = NET_STATE_HOSTING_GUESTS;
    {
        // The lock's scope ends before joinHandOver is called. std::mutex is not recursive, so a
        // hand-over that locks it on this same thread could not go on while it is held here.
        std::lock_guard<std::mutex> lock(hostSession->lock);
        hostSession->kickedUsers[hostSession->kickedCount++] = 31;
    }
    StderrCapture log;
    // The removal is kept by user id, so a well-formed ticket does not bring user 31 back, and the
    // refusal does not stop the request of user 32 in the same hand-over.
    hold(0, 31, "1.2.3.4:5", kTicket);
    hold(1, 32, "1.2.3.4:7", "11111111111111111111111111111111");
    joinHandOver(&host, hostSession.get());
    std::string text = log.take();
    for (const NetJoinEntry& e : hostSession->joins) EXPECT_FALSE(e.inUse && e.userId == 31);
    bool other = false;
    for (const NetJoinEntry& e : hostSession->joins) other = other || (e.inUse && e.userId == 32);
    EXPECT_TRUE(other) << "another user still gets an entry";
    EXPECT_NE(text.find("refused: removed from this game"), std::string::npos) << text;
}

TEST_F(JoinSignal, PunchRefusalsAndTheirQuietLog) {
    struct Case {
        const char* candidates;
        std::vector<std::string> kept;
    } cases[] = {
        {"127.0.0.1:4000,169.254.3.3:4000,224.0.0.5:4000,255.255.255.255:4000,0.0.0.0:4000", {}},
        {"198.51.100.2:5000,198.51.100.2:5001", {"198.51.100.2:5001"}},   // own public address, another port
        {"10.0.0.2:5000,10.0.0.3:5000,10.0.0.3:5000", {"10.0.0.3:5000"}}, // own local, repeated
        {"bad,1.2.3.4:0,1.2.3.4:70000,5.6.7.8:9", {"5.6.7.8:9"}},
    };
    for (const Case& c : cases) {
        sockaddr_in out[NET_PUNCH_MAX];
        int n = joinPunchTargets(hostSession.get(), c.candidates, out);
        std::vector<std::string> kept;
        for (int i = 0; i < n; i++) kept.push_back(addressText(out[i]));
        EXPECT_EQ(kept, c.kept) << c.candidates;
    }

    // Starts only after the direct calls above, so the counted lines come from the hand-overs
    // alone.
    StderrCapture capture;
    const char* refused = "127.0.0.1:4000,169.254.3.3:4000";
    hold(0, 51, refused, "11111111111111111111111111111111");
    hold(1, 52, refused, "22222222222222222222222222222222");
    joinHandOver(&host, hostSession.get());
    // Refused addresses stop only the punch. The requests still get their entries in the join
    // table.
    EXPECT_EQ(hostSession->joins[0].inUse, 1);
    EXPECT_EQ(hostSession->joins[1].inUse, 1);
    EXPECT_EQ(hostSession->punch.running, 0);
    // The two refusals of the first hand-over share one log line; the one a second later adds
    // another, which makes the two counted below.
    g_clock += kSecond;
    hold(0, 53, refused, "33333333333333333333333333333333");
    joinHandOver(&host, hostSession.get());
    // A punch running: the next is ignored, and said so.
    hold(0, 54, "5.6.7.8:9", "44444444444444444444444444444444");
    joinHandOver(&host, hostSession.get());
    EXPECT_EQ(hostSession->punch.running, 1);
    // This reaches the punch's one-second deadline, but nothing in the test runs the punch, so it
    // is still marked as running. The hand-over does not end it, and user 55's address is ignored.
    g_clock += kSecond;
    hold(0, 55, "5.6.7.9:9", "55555555555555555555555555555555");
    joinHandOver(&host, hostSession.get());
    EXPECT_EQ(punchTargets(), (std::vector<std::string>{"5.6.7.8:9"}));
    std::string log = capture.take();
    EXPECT_EQ(countOf(log, "net: every address in a punch request was refused"), 2u) << log;
    EXPECT_EQ(countOf(log, "net: a punch request was ignored while another ran"), 1u) << log;
}

TEST_F(JoinSignal, NamesFromTheServiceAreLoggedOnOneLine) {
    // An empty name from the service is treated like a missing one and replaced with the name made
    // from the id.
    listOnline(61, "");
    listOnline(62, "Rivi\nERROR vale");
    StderrCapture capture;
    hold(0, 61, "5.6.7.8:9", "11111111111111111111111111111111");
    hold(1, 62, "5.6.7.8:9", "22222222222222222222222222222222");
    joinHandOver(&host, hostSession.get());
    std::string log = capture.take();
    EXPECT_STREQ(hostSession->joins[0].name, "Pelaaja 61");
    // The table keeps the name byte for byte; only the log line has the newline replaced with a
    // question mark. Printed raw, the name would put a line of its own into the log, here one that
    // reads like an error.
    EXPECT_STREQ(hostSession->joins[1].name, "Rivi\nERROR vale");
    EXPECT_NE(log.find("net: join request from Pelaaja 61"), std::string::npos) << log;
    EXPECT_NE(log.find("net: join request from Rivi?ERROR vale"), std::string::npos) << log;
}

TEST_F(JoinSignal, FailuresAreLoggedWithTheirTexts) {
    guestSession->addressesReady = 1;
    StderrCapture capture;
    // The service refuses the signal.
    ASSERT_EQ(service.post("/test/next?endpoint=signal&code=400", "{\"error\":\"Ei sellaista pelaajaa\"}"), 200);
    joinSignalSend(&guest, guestSession.get());
    deliver();
    // A token the service does not know.
    strcpy(guest.token, "vanha-token");
    g_clock += 4 * kSecond;
    joinSignalSend(&guest, guestSession.get());
    deliver();
    // A poll answered with 500 holds nothing even when it lists requests.
    ASSERT_EQ(service.post("/test/next?endpoint=signal&code=500",
                           "{\"requests\":[" + request(5, kTicket, "[\"1.2.3.4:5\"]") + "]}"),
              200);
    poll();
    EXPECT_EQ(host.joinHeldCount, 0);
    // A poll whose answer took long.
    g_clock += 2 * kSecond;
    joinPublish(&host, hostSession.get(), 1, 42);
    joinPollSend(&host);
    ASSERT_NE(host.signalPoll, nullptr);
    // The clock moves between sending and reading the answer, so the poll appears to have taken
    // 3.5 seconds without the test waiting that long.
    g_clock += 3 * kSecond + kSecond / 2;
    pollReply();
    // No service at all.
    service.stop();
    g_clock += 4 * kSecond;
    strcpy(guest.token, kGuestToken);
    joinSignalSend(&guest, guestSession.get());
    // A connection that cannot be made still ends the transfer: it is reported as status 0 and
    // frees guest.signal like any answer.
    deliver();
    std::string log = capture.take();
    EXPECT_NE(log.find("account: join signal failed with status 400: Ei sellaista pelaajaa"), std::string::npos) << log;
    EXPECT_NE(log.find("account: join signal failed with status 403: Unknown session"), std::string::npos) << log;
    EXPECT_NE(log.find("account: 1 join request(s) received"), std::string::npos) << log;
    EXPECT_NE(log.find("account: the join request poll took 3.5 s"), std::string::npos) << log;
    EXPECT_NE(log.find("account: join signal failed with status 0: no connection"), std::string::npos) << log;
    EXPECT_EQ(log.find("vanha-token"), std::string::npos);
}

TEST_F(JoinSignal, PublicationMarksChangesOthersShouldSee) {
    NetSession* h = hostSession.get();
    joinPublish(&host, h, 1, 42);
    EXPECT_EQ(host.hosting, 1);
    EXPECT_EQ(host.presenceChanged, 1);
    EXPECT_EQ(host.hostGameId, 42);
    EXPECT_EQ(host.hostPort, 5000);
    // The session has no guests, so the one player is the host itself.
    EXPECT_EQ(host.hostPlayers, 1);
    EXPECT_EQ(host.hostMaxPlayers, 4);
    EXPECT_STREQ(host.hostAddresses, kHostList);
    // The 32 key bytes are written as lowercase hexadecimal, two digits each, which gives the 64
    // characters checked next.
    EXPECT_EQ(std::string(host.hostKey).substr(0, 8), "01080f16");
    EXPECT_EQ(strlen(host.hostKey), 64u);
    // The flag is cleared by hand, since joinPublish only raises it; publishing the same data
    // again must leave it down.
    host.presenceChanged = 0;
    joinPublish(&host, h, 1, 42);
    EXPECT_EQ(host.presenceChanged, 0);

    // The steps build on each other: every change stays in the session for the steps after it. So
    // the later rows still carry the guest, the limit of 0 and the new port, and their order
    // matters.
    struct Step {
        void (*change)(NetSession*);
        int playRunning;
        int changed;
        int hosting;
    } steps[] = {
        {[](NetSession* s) { s->guestCount = 1; s->state = NET_STATE_HOSTING_GUESTS; }, 1, 1, 1},
        {[](NetSession* s) { s->maxPlayers = 0; }, 1, 1, 1},   // shown as 2
        {[](NetSession* s) { strcpy(s->ownAddresses, "198.51.100.2:5000"); }, 1, 1, 1},
        {[](NetSession* s) { s->port = 5001; }, 1, 0, 1},       // the port alone does not
        {[](NetSession*) {}, 0, 1, 0},                          // the game ended
        {[](NetSession* s) { s->guestCount = 3; }, 0, 0, 0},    // not hosting: no change counts
        {[](NetSession* s) { s->state = NET_STATE_JOINING; }, 1, 0, 0},
    };
    for (const Step& s : steps) {
        // Cleared before each step, so the flag tells of that step alone.
        host.presenceChanged = 0;
        s.change(h);
        joinPublish(&host, h, s.playRunning, 42);
        EXPECT_EQ(host.presenceChanged, s.changed) << &s - steps;
        EXPECT_EQ(host.hosting, s.hosting) << &s - steps;
    }
    // The session's limit is still 0, and the account still shows it as 2 after hosting has ended.
    EXPECT_EQ(host.hostMaxPlayers, 2);
}

}  // namespace
