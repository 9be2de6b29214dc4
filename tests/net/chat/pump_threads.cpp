// Chat pumps side by side in one process over real UDP on loopback, with a
// real STUN server where the public address matters: start-up, the key
// table, STUN, punching, messages and acknowledgements, the resend
// schedule on the test clock, peers that go quiet or away, sign-out and a
// change of user.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "account/account.h"
#include "chat/addresses.h"
#include "chat/net.h"
#include "chat/pump.h"
#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "net/stun.h"
#include "stun_server.h"
#include "test_util.h"

extern char** environ;

namespace {

using stuntest::StunServerProcess;
using stuntest::loopback;
using stuntest::receiveOne;
using stuntest::udpSocket;

constexpr uint64_t kSecond = 1000000000ull;
std::atomic<uint64_t> g_now{100 * kSecond};
uint64_t testClock() { return g_now.load(); }

using Datagram = std::vector<uint8_t>;

// Everything queued on fd within timeoutMs of the last datagram (at most 256).
std::vector<Datagram> drain(int fd, int timeoutMs = 100) {
    std::vector<Datagram> got;
    for (int i = 0; i < 256; i++) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, scaledMs(timeoutMs)) != 1) break;
        uint8_t buffer[1500];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) break;
        got.emplace_back(buffer, buffer + n);
        timeoutMs = 20;
    }
    return got;
}

// Points the resolver at the given servers and waits for it.
bool stunUse(EnvGuard* env, const std::string& servers) {
    env->set("RUVVA_STUN_SERVERS", servers.c_str());
    stunResolveReset();
    stunResolveStart();
    return waitFor(30000, [] { return stunResolveDone() != 0; }, 10);
}

// One launcher's chat: its record, account, notices and hooks.
struct Pump {
    ChatState* chat = nullptr;
    Account account = {};
    ChatNotices notices = {};
    ChatLinks links = {};
    std::vector<OnlineUser> online;
    int chatOpen = 1, gameOpen = 1;
    int closes = 0, chatRedraws = 0, gameRedraws = 0;

    explicit Pump(int32_t userId, const char* name, int port = 0) {
        chat = (ChatState*)calloc(1, sizeof(ChatState));
        account.loggedIn = userId ? 1 : 0;
        account.userId = userId;
        snprintf(account.name, sizeof account.name, "%s", name);
        links.account = &account;
        links.notices = &notices;
        links.user = this;
        links.chatWindowClose = [](void* u) { ((Pump*)u)->closes++; };
        links.chatWindowIsOpen = [](void* u) { return ((Pump*)u)->chatOpen; };
        links.chatWindowRedraw = [](void* u) { ((Pump*)u)->chatRedraws++; };
        links.gameWindowExists = [](void* u) { return ((Pump*)u)->gameOpen; };
        links.gameWindowRedraw = [](void* u) { ((Pump*)u)->gameRedraws++; };
        chatInitFor(chat, &links, port);
    }
    ~Pump() {
        chatFree(chat);
        free(chat);
    }
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;

    int pass() { return chatPumpFor(chat, &links); }

    // The service's players online: these others, each with the loopback
    // entries of its published list (or the given list).
    void see(const std::vector<Pump*>& others) {
        online.clear();
        for (Pump* o : others) online.push_back(entryOf(*o));
        commit();
    }
    void commit() {
        account.online = online.data();
        account.onlineCount = (uint32_t)online.size();
    }
    static OnlineUser entryOf(const Pump& o) {
        OnlineUser u = {};
        u.userId = o.account.userId;
        snprintf(u.name, sizeof u.name, "%s", o.account.name);
        u.chatPort = o.account.chatPort;
        snprintf(u.chatKey, sizeof u.chatKey, "%s", o.account.chatKey);
        std::string list = o.account.chatAddresses, kept;
        size_t at = 0;
        while (at <= list.size()) {
            size_t end = list.find(',', at);
            if (end == std::string::npos) end = list.size();
            std::string entry = list.substr(at, end - at);
            if (entry.rfind("127.", 0) == 0) kept += (kept.empty() ? "" : ",") + entry;
            at = end + 1;
        }
        snprintf(u.chatAddresses, sizeof u.chatAddresses, "%s", kept.c_str());
        return u;
    }

    ChatPeer* peer(int32_t userId) {
        for (int i = 0; i < chat->peerCount; i++)
            if (chat->peers[i].userId == userId) return &chat->peers[i];
        return nullptr;
    }

    // An own line as the chat window sends it: line in state sending, a
    // pending entry, the first send now and the next try in 0.5 s.
    bool send(int32_t userId, const char* text) {
        ChatPeer* p = chatPeerGet(chat, userId, nullptr, nullptr);
        if (!p) return false;
        uint64_t counter = ++p->lastSent;
        if (!chatLineAdd(p, 1, text, counter, CHAT_LINE_SENDING)) return false;
        if (p->pendingCount == p->pendingCapacity) {
            int capacity = p->pendingCapacity ? p->pendingCapacity * 2 : 4;
            p->pending = (ChatPending*)realloc(p->pending, sizeof(ChatPending) * (size_t)capacity);
            p->pendingCapacity = capacity;
        }
        ChatPending* pending = &p->pending[p->pendingCount++];
        memset(pending, 0, sizeof *pending);
        pending->counter = counter;
        pending->firstSendNs = clockNowNs();
        snprintf(pending->text, sizeof pending->text, "%s", text);
        chatPacketSend(chat, p, pending);
        pending->tries = 1;
        pending->nextTryNs = clockNowNs() + 500000000ull;
        return true;
    }
};

// Passes of every pump, without moving the clock, until done() holds
// (bounded in real time).
template <typename F>
bool settle(const std::vector<Pump*>& pumps, F done) {
    return waitFor(30000, [&] {
        for (Pump* p : pumps) p->pass();
        return (bool)done();
    }, 10);
}

std::string hex(const uint8_t* data, size_t n) {
    char text[2 * 64 + 1];
    sodium_bin2hex(text, sizeof text, data, n);
    return text;
}

class ChatPumpTest : public ::testing::Test {
protected:
    EnvGuard env;
    uint16_t deadPort = 0;
    int dead = -1;  // a loopback socket that plays a STUN server that never answers

    void SetUp() override {
        clockSetOverride(testClock);
        chatTestAllowLoopback(1);  // the pumps publish their loopback addresses
        g_now = 100 * kSecond;
        dead = udpSocket(&deadPort);
        ASSERT_GE(dead, 0);
        std::string d = "127.0.0.1:" + std::to_string(deadPort);
        ASSERT_TRUE(stunUse(&env, d + "," + d));
    }
    void TearDown() override {
        close(dead);
        chatTestAllowLoopback(0);
        clockSetOverride(nullptr);
    }
};

}  // namespace

TEST_F(ChatPumpTest, StartUpPublishesTheEndpoint) {
    // Port 47830 held elsewhere: the chat takes any port.
    int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(CHAT_PORT);
    bool held = bind(holder, (sockaddr*)&any, sizeof any) == 0;
    StderrCapture capture;
    Pump a(7, "Aki", CHAT_PORT);
    std::string log = capture.take();
    close(holder);
    ASSERT_GE(a.chat->socket, 0);
    if (held) {
        EXPECT_NE(a.chat->port, CHAT_PORT);
    }
    EXPECT_GT(a.chat->port, 0);
    EXPECT_EQ(a.chat->status, CHAT_STATUS_NONE);
    EXPECT_NE(log.find("chat: listening on port " + std::to_string(a.chat->port)), std::string::npos) << log;

    EXPECT_EQ(a.account.chatPort, a.chat->port);
    EXPECT_EQ(std::string(a.account.chatKey), hex(a.chat->ownPublic, 32));
    EXPECT_EQ(strlen(a.account.chatKey), 64u);
    uint8_t derived[32];
    crypto_scalarmult_base(derived, a.chat->ownSecret);
    EXPECT_EQ(memcmp(derived, a.chat->ownPublic, 32), 0);
    std::string own = "127.0.0.1:" + std::to_string(a.chat->port);
    EXPECT_NE(std::string(a.account.chatAddresses).find(own), std::string::npos) << a.account.chatAddresses;
    // The secret never reaches the log.
    EXPECT_EQ(log.find(hex(a.chat->ownSecret, 32)), std::string::npos);

    // Failures: the socket, then the keys. Either way the chat is off, said
    // once, and nothing usable is published.
    struct Case {
        int step;
        int32_t status;
        const char* warning;
    };
    const Case cases[] = {{1, CHAT_STATUS_NO_SOCKET, "chat: the socket could not be opened"},
                          {2, CHAT_STATUS_NO_KEYS, "chat: the keys could not be made"}};
    for (const Case& c : cases) {
        StderrCapture failing;
        chatTestFailInit(c.step);
        Pump b(12, "Bea");
        std::string text = failing.take();
        EXPECT_EQ(b.chat->socket, -1) << c.step;
        EXPECT_EQ(b.chat->status, c.status) << c.step;
        EXPECT_NE(text.find(c.warning), std::string::npos) << text;
        EXPECT_EQ(b.account.chatKey[0], 0) << c.step;
        b.see({&a});
        EXPECT_EQ(b.pass(), 0);
        EXPECT_EQ(b.chat->keyCount, 1);  // who is online is still known
        EXPECT_EQ(b.chat->lastPunchNs, 0u);  // but nothing is sent
        EXPECT_EQ(b.chat->stunSent, 0);
    }
}

TEST_F(ChatPumpTest, StartUpOverAWrittenRecordKeepsNothingOfIt) {
    // A record that held a session (every byte written, one page of it zero
    // as one never written would be) starts as a fresh one.
    ChatState* chat = (ChatState*)malloc(sizeof(ChatState));
    ASSERT_NE(chat, nullptr);
    memset(chat, 0x5A, sizeof *chat);
    memset((uint8_t*)chat + 2 * 4096, 0, 4096);
    Account account = {};
    ChatLinks links = {};
    links.account = &account;
    chatInitFor(chat, &links, 0);
    auto zero = [](const void* p, size_t n) {
        const uint8_t* b = (const uint8_t*)p;
        for (size_t i = 0; i < n; i++)
            if (b[i]) return false;
        return true;
    };
    EXPECT_TRUE(zero(chat->peers, sizeof chat->peers));
    EXPECT_TRUE(zero(chat->keys, sizeof chat->keys));
    EXPECT_TRUE(zero(chat->sources, sizeof chat->sources));
    EXPECT_EQ(chat->peerCount, 0);
    EXPECT_EQ(chat->keyCount, 0);
    EXPECT_GE(chat->socket, 0);
    EXPECT_EQ(chat->status, CHAT_STATUS_NONE);
    chatFree(chat);
    free(chat);
}

TEST_F(ChatPumpTest, KeyTableFromThePlayersOnline) {
    Pump a(7, "Aki");
    std::string key(64, 'a');
    std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    struct Row {
        int32_t id;
        int self;
        int port;
        std::string key;
        bool listed;
    };
    const std::vector<Row> rows = {
        {20, 0, 5000, key, true},
        {21, 1, 5000, key, false},                         // the user's own entry
        {22, 0, 0, key, false},                            // no chat
        {23, 0, 5000, "", false},                          // no key
        {24, 0, 5000, key.substr(0, 63), false},           // 63 digits
        {26, 0, 5000, key.substr(0, 63) + "g", false},     // not hex
        {27, 0, 5000, upper, true},                        // either case
    };
    for (const Row& r : rows) {
        OnlineUser u = {};
        u.userId = r.id;
        u.self = r.self;
        u.chatPort = r.port;
        snprintf(u.chatKey, sizeof u.chatKey, "%s", r.key.c_str());
        snprintf(u.name, sizeof u.name, "user %d", r.id);
        snprintf(u.chatAddresses, sizeof u.chatAddresses, "127.0.0.1:9");
        a.online.push_back(u);
    }
    a.commit();
    a.pass();
    for (const Row& r : rows) EXPECT_EQ(chatKeyFind(a.chat, r.id) != nullptr, r.listed) << r.id;
    const ChatKeyEntry* e = chatKeyFind(a.chat, 27);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->publicKey[0], 0xAB);
    EXPECT_EQ(e->publicKey[31], 0x89);
    EXPECT_STREQ(e->name, "user 27");
    EXPECT_STREQ(e->addresses, "127.0.0.1:9");

    // A conversation follows the table: online while listed, with the
    // listed name and addresses.
    ChatPeer* p = chatPeerGet(a.chat, 20, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    a.online[0].chatAddresses[0] = 0;
    snprintf(a.online[0].chatAddresses, sizeof a.online[0].chatAddresses, "127.0.0.1:10");
    snprintf(a.online[0].name, sizeof a.online[0].name, "renamed");
    a.pass();
    p = a.peer(20);
    EXPECT_EQ(p->online, 1);
    EXPECT_STREQ(p->addresses, "127.0.0.1:10");
    EXPECT_STREQ(p->name, "renamed");
    a.online.erase(a.online.begin());
    a.commit();
    a.pass();
    EXPECT_EQ(a.peer(20)->online, 0);
    EXPECT_STREQ(a.peer(20)->name, "renamed");

    // More than 512 able to chat: the first 512 picks, counted before the
    // key check, are all that can chat.
    a.online.clear();
    for (int i = 0; i < 600; i++) {
        OnlineUser u = {};
        u.userId = 1000 + i;
        u.chatPort = 5000;
        char own[65];
        snprintf(own, sizeof own, "%s%08x", key.substr(0, 56).c_str(), (unsigned)i);  // one key per user
        snprintf(u.chatKey, sizeof u.chatKey, "%s", i == 3 ? "bad" : own);
        a.online.push_back(u);
    }
    a.commit();
    a.pass();
    EXPECT_EQ(a.chat->keyCount, 511);
    EXPECT_NE(chatKeyFind(a.chat, 1000 + 511), nullptr);
    EXPECT_EQ(chatKeyFind(a.chat, 1000 + 512), nullptr);
    a.online.clear();
    a.commit();
}

// One key under two users is kept for both, wherever the two sit in the
// list: the conversation key holds both user ids, so a copy of another's key
// takes nothing from its owner. The owner's chat goes on both ways, and what
// the owner sends cannot pass for the copier's.
TEST_F(ChatPumpTest, OneKeyUnderTwoUsersHarmsNeither) {
    Pump a(7, "Aki"), b(12, "Bea");
    auto user = [](int32_t id, const std::string& key) {
        OnlineUser u = {};
        u.userId = id;
        u.chatPort = 5000;
        snprintf(u.chatKey, sizeof u.chatKey, "%s", key.c_str());
        snprintf(u.chatAddresses, sizeof u.chatAddresses, "10.0.0.%d:5000", id);
        return u;
    };
    std::string one(64, '1'), three(64, '3');
    struct Case {
        const char* name;
        std::vector<OnlineUser> online;
        std::vector<int32_t> listed;
    };
    const Case cases[] = {
        {"copied after", {user(12, one), user(20, one), user(30, three)}, {12, 20, 30}},
        {"copied before", {user(20, one), user(12, one), user(30, three)}, {12, 20, 30}},
        {"three copies", {user(12, one), user(30, three), user(20, one), user(21, one)}, {12, 20, 21, 30}},
        {"listed twice", {user(12, one), user(12, one)}, {12}},
    };
    for (const Case& c : cases) {
        a.online = c.online;
        a.commit();
        a.pass();
        for (int32_t id : c.listed) EXPECT_NE(chatKeyFind(a.chat, id), nullptr) << c.name << " " << id;
        const ChatKeyEntry* first = chatKeyFind(a.chat, 12);
        ASSERT_NE(first, nullptr);
        EXPECT_STREQ(first->addresses, "10.0.0.12:5000") << c.name;
    }

    // User 20 publishes Bea's key as its own, beside Bea.
    OnlineUser copier = Pump::entryOf(b);
    copier.userId = 20;
    snprintf(copier.name, sizeof copier.name, "Kopioija");
    a.online = {Pump::entryOf(b), copier};
    a.commit();
    b.see({&a});
    a.pass();
    b.pass();
    ASSERT_TRUE(a.send(12, "vain Bealle"));
    ASSERT_TRUE(settle({&a, &b}, [&] { return b.peer(7) && b.peer(7)->lineCount == 1 && a.peer(12)->pendingCount == 0; }));
    EXPECT_STREQ(b.peer(7)->lines[0].text, "vain Bealle");
    EXPECT_EQ(a.peer(12)->lines[0].state, CHAT_LINE_DELIVERED);
    ASSERT_TRUE(b.send(7, "vastaus"));
    ASSERT_TRUE(settle({&a, &b}, [&] { return a.peer(12)->lineCount == 2 && b.peer(7)->pendingCount == 0; }));
    EXPECT_STREQ(a.peer(12)->lines[1].text, "vastaus");
    EXPECT_EQ(a.peer(20), nullptr);

    // Bea's next message with its sender id changed to the copier's is
    // nobody's.
    uint16_t port = 0;
    int tap = udpSocket(&port);
    ASSERT_GE(tap, 0);
    ChatPeer* toA = b.peer(7);
    toA->direct = 1;
    toA->lastHeardAddress = loopback(port);
    ASSERT_TRUE(b.send(7, "väärällä nimellä"));
    auto got = drain(tap);
    close(tap);
    ASSERT_EQ(got.size(), 1u);
    Datagram relabelled = got[0];
    relabelled[8] = 20;
    sockaddr_in from = loopback((uint16_t)b.chat->port);
    EXPECT_EQ(chatDatagramRead(a.chat, relabelled.data(), relabelled.size(), &from), 0);
    EXPECT_EQ(a.peer(20), nullptr);
    EXPECT_EQ(a.peer(12)->lineCount, 2);
    a.online.clear();
    a.commit();
    b.online.clear();
    b.commit();
}

// Addresses that others publish are sent to only when they can be a peer:
// with no test seam, loopback is refused like the rest of the filter.
TEST_F(ChatPumpTest, UnusableListedAddressesAreNotSentTo) {
    Pump a(7, "Aki"), b(12, "Bea");
    uint16_t port = 0;
    int r = udpSocket(&port);
    ASSERT_GE(r, 0);
    OnlineUser u = Pump::entryOf(b);
    snprintf(u.chatAddresses, sizeof u.chatAddresses, "127.0.0.1:%d,0.0.0.0:%d,224.0.0.1:%d,255.255.255.255:%d",
             port, port, port, port);
    a.online = {u};
    a.commit();
    chatTestAllowLoopback(0);
    a.pass();  // the punch
    ASSERT_TRUE(a.send(12, "ei minnekään"));  // the message fallback
    EXPECT_TRUE(drain(r, 100).empty());
    // The same with loopback let through for tests: only the loopback entry
    // gets the next punch, the resend and a new message.
    chatTestAllowLoopback(1);
    g_now += 11 * kSecond;
    a.pass();
    ASSERT_TRUE(a.send(12, "testille"));
    auto got = drain(r);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size(), CHAT_PUNCH_SIZE);
    EXPECT_EQ(got[1].size(), CHAT_OVERHEAD + strlen("ei minnekään"));
    EXPECT_EQ(got[2].size(), CHAT_OVERHEAD + strlen("testille"));
    close(r);
    a.online.clear();
    a.commit();
}

TEST_F(ChatPumpTest, StunFindsThePublicAddress) {
    StunServerProcess server;
    if (!server.start()) GTEST_SKIP() << "turnserver could not be started";
    ASSERT_TRUE(stunUse(&env, "127.0.0.1:" + std::to_string(server.port) + ",127.0.0.1:" + std::to_string(deadPort)));
    Pump a(7, "Aki");
    a.account.presenceChanged = 0;
    StderrCapture capture;
    ASSERT_TRUE(settle({&a}, [&] { return a.chat->publicFound != 0; }));
    std::string log = capture.take();
    std::string own = "127.0.0.1:" + std::to_string(a.chat->port);
    EXPECT_NE(log.find("chat: public address " + own + " is published"), std::string::npos) << log;
    // The public entry leads the list, and the change goes out with the next sync.
    EXPECT_EQ(std::string(a.account.chatAddresses).rfind(own + "," + own, 0), 0u) << a.account.chatAddresses;
    EXPECT_EQ(a.account.presenceChanged, 1);
    EXPECT_EQ(a.chat->stun.server[0].reported, 1);

    // Found: no warning later, and the same answer changes nothing.
    a.account.presenceChanged = 0;
    StderrCapture later;
    g_now += 31 * kSecond;
    a.pass();
    drain(dead, 50);
    // A quiet while of passes: the warning must not come back.
    for (int i = 0; i < 20; i++) {
        a.pass();
        sleepNs((uint64_t)scaledMs(10) * 1000000ull);
    }
    log = later.take();
    EXPECT_EQ(log.find("no public address"), std::string::npos) << log;
    EXPECT_EQ(a.account.presenceChanged, 0);
}

TEST_F(ChatPumpTest, StunRoundsAndTheWarning) {
    Pump a(7, "Aki");
    StderrCapture capture;
    a.pass();  // the resolver is done: the first round
    EXPECT_EQ(a.chat->stunSent, 1);
    // Both configured servers are this one socket.
    auto requests = drain(dead);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].size(), STUN_HEADER);
    g_now += 4 * kSecond;
    a.pass();
    EXPECT_EQ(capture.take().find("no public address"), std::string::npos);
    StderrCapture warned;
    g_now += 1 * kSecond;
    a.pass();
    g_now += 1 * kSecond;
    a.pass();
    std::string log = warned.take();
    size_t first = log.find("chat: no public address was found; only local addresses are published");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("no public address", first + 30), std::string::npos) << log;
    EXPECT_TRUE(drain(dead, 20).empty());
    // The next round 30 s after the last one, not before.
    g_now += 23 * kSecond;  // 29 s since the round
    a.pass();
    EXPECT_TRUE(drain(dead, 20).empty());
    g_now += 1 * kSecond;
    a.pass();
    EXPECT_EQ(drain(dead).size(), 2u);
}

TEST_F(ChatPumpTest, PunchingEveryTenSeconds) {
    Pump a(7, "Aki");
    uint16_t port1 = 0, port2 = 0;
    int r1 = udpSocket(&port1), r2 = udpSocket(&port2);
    ASSERT_GE(r1, 0);
    ASSERT_GE(r2, 0);
    // Nobody listed: nothing is punched.
    a.pass();
    EXPECT_TRUE(drain(r1, 20).empty());
    OnlineUser u = {};
    u.userId = 40;
    u.chatPort = port1;
    snprintf(u.chatKey, sizeof u.chatKey, "%s", std::string(64, '1').c_str());
    snprintf(u.chatAddresses, sizeof u.chatAddresses, "127.0.0.1:%d,127.0.0.1:%d", port1, port2);
    a.online.push_back(u);
    a.commit();
    a.pass();
    const Datagram punch = {'V', 'N', 'C', '1', 3, 0, 0, 0};
    for (int fd : {r1, r2}) {
        auto got = drain(fd);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], punch);
    }
    g_now += 9 * kSecond;
    a.pass();
    EXPECT_TRUE(drain(r1, 20).empty());
    g_now += 1 * kSecond;  // 10 s: more than 9,999,999,999 ns
    a.pass();
    EXPECT_EQ(drain(r1).size(), 1u);
    EXPECT_EQ(drain(r2).size(), 1u);
    close(r1);
    close(r2);
    a.online.clear();
    a.commit();
}

TEST_F(ChatPumpTest, MessagesDeliveredAndAcknowledged) {
    Pump a(7, "Aki"), b(12, "Bea");
    a.see({&b});
    b.see({&a});
    a.pass();
    b.pass();
    ASSERT_TRUE(a.send(12, "hei Bea"));
    b.chatRedraws = 0;
    ASSERT_TRUE(settle({&b}, [&] { return b.peer(7) && b.peer(7)->lineCount == 1; }));
    ChatPeer* atB = b.peer(7);
    EXPECT_STREQ(atB->name, "Aki");
    EXPECT_STREQ(atB->lines[0].text, "hei Bea");
    EXPECT_EQ(atB->lines[0].own, 0);
    EXPECT_EQ(atB->unread, 1);
    EXPECT_EQ(atB->tabOpen, 1);
    EXPECT_GE(b.chatRedraws, 1);
    // A notice over the game picture, once.
    ASSERT_EQ(b.notices.count, 1);
    EXPECT_STREQ(b.notices.lines[0].name, "Aki");
    EXPECT_STREQ(b.notices.lines[0].text, "hei Bea");
    EXPECT_EQ(b.notices.lines[0].expiryNs, g_now.load() + 5 * kSecond);
    EXPECT_EQ(b.gameRedraws, 1);
    b.pass();
    EXPECT_EQ(b.notices.count, 1);

    ASSERT_TRUE(settle({&a}, [&] { return a.peer(12)->pendingCount == 0; }));
    ChatPeer* atA = a.peer(12);
    EXPECT_EQ(atA->lines[0].state, CHAT_LINE_DELIVERED);
    EXPECT_EQ(atA->highestAcked, 1u);
    EXPECT_EQ(atA->direct, 1);
    EXPECT_EQ(ntohs(atA->lastHeardAddress.sin_port), b.chat->port);

    // The reply, and no resend of what was acknowledged.
    ASSERT_TRUE(b.send(7, "moi"));
    ASSERT_TRUE(settle({&a, &b}, [&] { return a.peer(12)->lineCount == 2 && b.peer(7)->pendingCount == 0; }));
    EXPECT_STREQ(a.peer(12)->lines[1].text, "moi");
    EXPECT_EQ(b.peer(7)->lines[1].state, CHAT_LINE_DELIVERED);
    g_now += 1 * kSecond;
    a.pass();
    b.pass();
    EXPECT_EQ(a.peer(12)->lineCount, 2);
    EXPECT_EQ(b.peer(7)->lineCount, 2);

    // Without the game window no notice is made, but the mark moves on.
    b.gameOpen = 0;
    ASSERT_TRUE(a.send(12, "ilman ikkunaa"));
    ASSERT_TRUE(settle({&b}, [&] { return b.peer(7)->lineCount == 3; }));
    EXPECT_EQ(b.notices.count, 1);
    b.gameOpen = 1;
    b.pass();
    EXPECT_EQ(b.notices.count, 1);
}

TEST_F(ChatPumpTest, ThreeWayAndTheReceiveBound) {
    Pump a(7, "Aki"), b(12, "Bea"), c(30, "Cai");
    a.see({&b, &c});
    b.see({&a, &c});
    c.see({&a, &b});
    for (Pump* p : {&a, &b, &c}) p->pass();
    ASSERT_TRUE(b.send(7, "to a"));
    ASSERT_TRUE(c.send(7, "also to a"));
    ASSERT_TRUE(settle({&a, &b, &c}, [&] {
        return a.chat->peerCount == 2 && b.peer(7)->pendingCount == 0 && c.peer(7)->pendingCount == 0;
    }));
    EXPECT_STREQ(a.peer(12)->lines[0].text, "to a");
    EXPECT_STREQ(a.peer(30)->lines[0].text, "also to a");
    EXPECT_EQ(b.peer(30), nullptr);

    // A flood: one pass reads 32 datagrams and leaves the rest for the next.
    uint16_t port = 0;
    int flood = udpSocket(&port);
    sockaddr_in to = loopback((uint16_t)a.chat->port);
    uint8_t junk[100] = {};
    // A busy machine may hand loopback datagrams over after sendto returns:
    // wait until the receive queue holds all 40 (each takes as much as the first).
    auto queuedBytes = [&] {
        uint32_t info[SK_MEMINFO_VARS] = {};
        socklen_t size = sizeof info;
        if (getsockopt(a.chat->socket, SOL_SOCKET, SO_MEMINFO, info, &size) != 0) return 0u;
        return info[SK_MEMINFO_RMEM_ALLOC];
    };
    uint32_t before = queuedBytes();
    sendto(flood, junk, sizeof junk, 0, (sockaddr*)&to, sizeof to);
    waitFor(10000, [&] { return queuedBytes() > before; }, 1);
    uint32_t each = queuedBytes() - before;
    for (int i = 1; i < 40; i++) sendto(flood, junk, sizeof junk, 0, (sockaddr*)&to, sizeof to);
    waitFor(10000, [&] { return queuedBytes() >= before + 40 * each; }, 1);
    a.pass();
    int left = 0;
    uint8_t buffer[200];
    while (recv(a.chat->socket, buffer, sizeof buffer, MSG_DONTWAIT) > 0 && left < 100) left++;
    EXPECT_EQ(left, 8);
    close(flood);
}

TEST_F(ChatPumpTest, ResendScheduleAndGivingUp) {
    Pump a(7, "Aki"), b(12, "Bea");
    a.see({&b});
    b.see({&a});
    a.pass();
    b.pass();
    drain(b.chat->socket, 20);  // the punch
    const uint64_t start = g_now.load();
    ASSERT_TRUE(a.send(12, "kuuletko"));
    // b never runs: count the message datagrams reaching its socket.
    std::vector<uint64_t> sentAt;
    auto messages = [&] {
        int n = 0;
        for (auto& d : drain(b.chat->socket, 30))
            if (d.size() >= CHAT_OVERHEAD && d[5] == CHAT_KIND_MESSAGE) n++;
        return n;
    };
    EXPECT_EQ(messages(), 1);  // the first send
    int gaveUpAt = -1;
    for (uint64_t t = 250; t <= 17000; t += 250) {
        g_now = start + t * 1000000ull;
        int changed = a.pass();
        int n = messages();
        for (int i = 0; i < n; i++) sentAt.push_back(t);
        if (changed && gaveUpAt < 0) gaveUpAt = (int)t;
    }
    const std::vector<uint64_t> schedule = {500, 1000, 1500, 2000, 2500, 4500, 6500, 8500, 10500, 12500, 14500};
    EXPECT_EQ(sentAt, schedule);
    EXPECT_EQ(gaveUpAt, 16500);
    ChatPeer* p = a.peer(12);
    EXPECT_EQ(p->pendingCount, 0);
    EXPECT_EQ(p->lines[0].state, CHAT_LINE_FAILED);
    EXPECT_EQ(p->sendStatus, CHAT_STATUS_NEVER_REACHED);

    // Once the peer has acknowledged something, a lost message reads as
    // not delivered.
    ASSERT_TRUE(a.send(12, "nyt"));
    ASSERT_TRUE(settle({&a, &b}, [&] { return a.peer(12)->pendingCount == 0; }));
    EXPECT_EQ(a.peer(12)->sendStatus, CHAT_STATUS_NONE);
    ASSERT_TRUE(a.send(12, "entä nyt"));
    const uint64_t second = g_now.load();
    for (uint64_t t = 500; t <= 17000; t += 500) {
        g_now = second + t * 1000000ull;
        a.pass();
    }
    p = a.peer(12);
    EXPECT_EQ(p->lines[p->lineCount - 1].state, CHAT_LINE_FAILED);
    EXPECT_EQ(p->lines[p->lineCount - 2].state, CHAT_LINE_DELIVERED);
    EXPECT_EQ(p->sendStatus, CHAT_STATUS_NOT_DELIVERED);
}

TEST_F(ChatPumpTest, QuietPeerIsReachedThroughItsListAgain) {
    Pump a(7, "Aki"), b(12, "Bea");
    a.see({&b});
    b.see({&a});
    // a lists b at a second address of b's (a socket the test reads), so it
    // is plain where a sends.
    uint16_t listedPort = 0;
    int listed = udpSocket(&listedPort);
    snprintf(a.online[0].chatAddresses, sizeof a.online[0].chatAddresses, "127.0.0.1:%d", listedPort);
    a.pass();
    b.pass();
    drain(listed, 20);
    ASSERT_TRUE(b.send(7, "hei"));
    ASSERT_TRUE(settle({&a, &b}, [&] { return a.peer(12) && b.peer(7)->pendingCount == 0; }));
    ASSERT_EQ(a.peer(12)->direct, 1);

    // Heard 20 s ago: still direct.
    g_now += 20 * kSecond;
    a.pass();
    drain(listed, 20);
    ASSERT_TRUE(a.send(12, "suoraan"));
    ASSERT_TRUE(settle({&a, &b}, [&] { return a.peer(12)->pendingCount == 0; }));
    EXPECT_TRUE(drain(listed, 20).empty());

    // Silent for more than 20 s: back to the listed addresses.
    g_now += 20 * kSecond + 1;
    a.pass();
    EXPECT_EQ(a.peer(12)->direct, 0);
    EXPECT_EQ(a.peer(12)->lastHeardNs, 0u);
    drain(listed, 20);
    ASSERT_TRUE(a.send(12, "listalle"));
    auto got = drain(listed);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), CHAT_OVERHEAD + strlen("listalle"));
    close(listed);
}

TEST_F(ChatPumpTest, PeerThatGoesAway) {
    auto a = std::make_unique<Pump>(7, "Aki");
    auto b = std::make_unique<Pump>(12, "Bea");
    a->see({b.get()});
    b->see({a.get()});
    a->pass();
    b->pass();
    ASSERT_TRUE(a->send(12, "eka"));
    ASSERT_TRUE(settle({a.get(), b.get()}, [&] { return a->peer(12)->pendingCount == 0; }));
    // b quits: its socket closes and the service stops listing it.
    b.reset();
    a->online.clear();
    a->commit();
    a->pass();
    ChatPeer* p = a->peer(12);
    EXPECT_EQ(p->online, 0);
    // The conversation stays; what is sent now fails after 15 s.
    ASSERT_TRUE(a->send(12, "oletko siellä"));
    const uint64_t start = g_now.load();
    for (uint64_t t = 500; t <= 21000; t += 500) {
        g_now = start + t * 1000000ull;
        a->pass();
    }
    p = a->peer(12);
    EXPECT_EQ(p->lineCount, 2);
    EXPECT_EQ(p->lines[1].state, CHAT_LINE_FAILED);
    EXPECT_EQ(p->sendStatus, CHAT_STATUS_NOT_DELIVERED);
    EXPECT_EQ(p->direct, 0);
    EXPECT_EQ(a->chat->keyCount, 0);
}

TEST_F(ChatPumpTest, SignOutAndAnotherUser) {
    Pump a(7, "Aki"), b(12, "Bea");
    a.see({&b});
    b.see({&a});
    a.pass();
    b.pass();
    ASSERT_TRUE(a.send(12, "hei"));
    ASSERT_TRUE(settle({&a, &b}, [&] { return a.peer(12)->pendingCount == 0 && b.peer(7); }));
    ASSERT_TRUE(b.send(7, "vastaus"));
    ASSERT_TRUE(settle({&a, &b}, [&] { return b.peer(7)->pendingCount == 0; }));
    ASSERT_EQ(a.peer(12)->highestReceived, 1u);
    ASSERT_EQ(b.notices.count, 1);
    std::string oldKey = b.account.chatKey;
    uint8_t oldSecret[32];
    memcpy(oldSecret, b.chat->ownSecret, 32);

    // b signs out: every conversation and listed key goes, wiped, and the
    // key pair they were reached under is replaced.
    b.account.loggedIn = 0;
    b.account.userId = 0;
    b.account.onlineCount = 0;
    b.account.presenceChanged = 0;
    b.closes = 0;
    EXPECT_EQ(b.pass(), 1);
    EXPECT_EQ(b.chat->peerCount, 0);
    EXPECT_EQ(b.chat->keyCount, 0);
    EXPECT_EQ(b.chat->ownUserId, 0);
    EXPECT_EQ(b.chat->lastPunchNs, 0u);
    EXPECT_EQ(b.chat->peers[0].userId, 0);
    EXPECT_EQ(b.chat->peers[0].lines, nullptr);
    EXPECT_TRUE(sodium_is_zero(b.chat->keys[0].publicKey, 32));
    EXPECT_EQ(b.closes, 0);  // signing out leaves the chat window to the views
    EXPECT_NE(std::string(b.account.chatKey), oldKey);
    EXPECT_EQ(std::string(b.account.chatKey), hex(b.chat->ownPublic, 32));
    EXPECT_NE(memcmp(oldSecret, b.chat->ownSecret, 32), 0);
    EXPECT_EQ(b.account.presenceChanged, 1);
    // The notices of the old conversations go too.
    EXPECT_EQ(b.notices.count, 0);
    EXPECT_EQ(b.notices.marks[0], 0u);
    // Signed out, nothing is taken in.
    ASSERT_TRUE(a.send(12, "kuka siellä"));
    b.pass();
    EXPECT_EQ(b.chat->peerCount, 0);

    // The same user signs in again: a's next list carries the new key, and
    // b's new counters (from 1 again) are stored, not taken for replays.
    b.account.loggedIn = 1;
    b.account.userId = 12;
    b.see({&a});
    a.see({&b});
    a.pass();
    b.pass();
    ASSERT_TRUE(b.send(7, "taas täällä"));
    ASSERT_TRUE(settle({&a, &b}, [&] { return b.peer(7)->pendingCount == 0; }));
    ChatPeer* atA = a.peer(12);
    ASSERT_GE(atA->lineCount, 3);
    EXPECT_STREQ(atA->lines[atA->lineCount - 1].text, "taas täällä");
    EXPECT_EQ(atA->lines[atA->lineCount - 1].own, 0);
    EXPECT_EQ(atA->highestReceived, 1u);

    // Another user signs in on a: a's conversations go and the chat window closes.
    a.account.userId = 8;
    a.closes = 0;
    a.pass();
    EXPECT_EQ(a.closes, 1);
    EXPECT_EQ(a.chat->peerCount, 0);
    EXPECT_EQ(a.chat->ownUserId, 8);
    EXPECT_EQ(a.chat->keyCount, 1);  // the list as it stands now
}
