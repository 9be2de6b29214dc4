// STUN against a real server on loopback, the reply reader on crafted
// replies, the resolver's retry rules, and the published address lists.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "chat/addresses.h"
#include "chat/net.h"
#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "net/stun.h"
#include "stun_server.h"
#include "test_util.h"

// Takes the STUN client from crafted bytes up to real sockets: hand-built datagrams go through
// stunReplyRead, hand-filled StunState records go through the two address list builders, and the
// last tests resolve, send, receive and publish over loopback. The resolver keeps its result for
// the whole process, so its tests call stunResolveReset before they start it, set
// RUVVA_STUN_SERVERS first, and wait for the done flag before they look at what was found. Retry
// timing runs on g_now, which stands still until a test adds to it.
extern char** environ;

namespace {

using stuntest::StunServerProcess;
using stuntest::loopback;
using stuntest::receiveOne;
using stuntest::udpSocket;

// Nanoseconds, starting at one second. Nothing sets it back between tests, so they move it by
// differences and do not count on its absolute value.
std::atomic<uint64_t> g_now{1000000000ull};
uint64_t testClock() { return g_now.load(); }

// True means that the attempt has ended, not that it worked: a failed resolve is done too, so
// callers check stunResolveFound separately.
bool waitResolved() {
    return waitFor(10000, [] { return stunResolveDone() != 0; }, 10);
}

// A reply built by hand: header, then attributes as given.
std::vector<uint8_t> reply(const uint8_t id[STUN_TRANSACTION], const std::vector<uint8_t>& attributes,
                           uint16_t type = STUN_BINDING_SUCCESS, int lengthDelta = 0) {
    // The STUN header is 20 bytes: type, length, cookie and the 12-byte transaction id. The
    // attributes follow from offset 20.
    std::vector<uint8_t> out(20);
    out[0] = type >> 8;
    out[1] = type & 0xff;
    // The length field counts the attributes without the header. lengthDelta makes it disagree
    // with the body: one 12-byte attribute with -4 claims 8 bytes, so the 8-byte value inside it
    // runs past the claimed end.
    uint16_t length = (uint16_t)(attributes.size() + lengthDelta);
    out[2] = length >> 8;
    out[3] = length & 0xff;
    out[4] = 0x21;
    out[5] = 0x12;
    out[6] = 0xA4;
    out[7] = 0x42;
    memcpy(out.data() + 8, id, STUN_TRANSACTION);
    out.insert(out.end(), attributes.begin(), attributes.end());
    return out;
}

// Gives one 12-byte attribute: type and value length, a zero byte, the family, then port and
// address in network order. When xored, the port is mixed with the upper half of the cookie and
// the address with all of it, so port 5000 (0x1388) is sent as 0x329A.
std::vector<uint8_t> addressAttribute(uint16_t type, uint8_t family, uint16_t port, uint32_t address, bool xored) {
    if (xored) {
        port ^= 0x2112;
        address ^= 0x2112A442u;
    }
    return {(uint8_t)(type >> 8), (uint8_t)type, 0, 8, 0, family, (uint8_t)(port >> 8), (uint8_t)port,
            (uint8_t)(address >> 24), (uint8_t)(address >> 16), (uint8_t)(address >> 8), (uint8_t)address};
}

std::string endpoint(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

// Reads one datagram per row against two known servers. The result has three meanings: the
// server's index plus one for a good reply, 0 for a source that is no configured server, and -1
// for a datagram from a server that is not a usable answer.
TEST(StunReply, CraftedReplies) {
    uint8_t id[STUN_TRANSACTION] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
    StunState state = {};
    state.server[0].address = loopback(3478);
    state.server[0].valid = 1;
    // Both servers have the same address and differ in the port alone, so the rows that expect 1
    // and 2 also prove that the port is compared.
    state.server[1].address = loopback(19302);
    state.server[1].valid = 1;
    sockaddr_in s0 = loopback(3478), s1 = loopback(19302), other = loopback(4000);
    const uint32_t ip = 0xC6336401;  // 198.51.100.1
    auto xorA = addressAttribute(STUN_ATTR_XOR_MAPPED, 1, 5000, ip, true);
    auto plain = addressAttribute(STUN_ATTR_MAPPED, 1, 6000, ip, false);
    auto ipv6 = addressAttribute(STUN_ATTR_XOR_MAPPED, 2, 5000, ip, true);
    std::vector<uint8_t> software = {0x80, 0x22, 0, 5, 'a', 'b', 'c', 'd', 'e', 0, 0, 0};  // padded to 8
    // The length field of software says 5 but the value takes 8 bytes, as STUN pads attributes to
    // a multiple of 4. A reader stepping by 5 would land in the padding and miss the address
    // behind it.
    std::vector<uint8_t> softwareThenXor = software;
    softwareThenXor.insert(softwareThenXor.end(), xorA.begin(), xorA.end());
    uint8_t otherId[STUN_TRANSACTION] = {};

    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        sockaddr_in source;
        int expect;
        const char* address;
    };
    std::vector<uint8_t> truncated = reply(id, xorA);
    // Leaves 31 bytes under a header that claims 12 bytes of attributes and so needs 32.
    truncated.pop_back();
    std::vector<uint8_t> headerOnly = reply(id, xorA);
    // One byte less than a header, so it has to be refused on size before the whole transaction id
    // is compared.
    headerOnly.resize(19);
    std::vector<Case> cases = {
        {"xor mapped from server 0", reply(id, xorA), s0, 1, "198.51.100.1:5000"},
        {"xor mapped from server 1", reply(id, xorA), s1, 2, "198.51.100.1:5000"},
        {"mapped address, not xored", reply(id, plain), s0, 1, "198.51.100.1:6000"},
        {"unknown attribute skipped with its padding", reply(id, softwareThenXor), s0, 1, "198.51.100.1:5000"},
        {"unknown source is not STUN", reply(id, xorA), other, 0, nullptr},
        {"IPv6 family", reply(id, ipv6), s0, -1, nullptr},
        {"stale transaction", reply(otherId, xorA), s0, -1, nullptr},
        {"request, not success", reply(id, xorA, STUN_BINDING_REQUEST), s0, -1, nullptr},
        {"datagram shorter than its length", truncated, s0, -1, nullptr},
        {"length under 4", reply(id, {}), s0, -1, nullptr},
        {"attribute past the end", reply(id, xorA, STUN_BINDING_SUCCESS, -4), s0, -1, nullptr},
        {"header only", headerOnly, s0, -1, nullptr},
    };
    for (const Case& c : cases) {
        sockaddr_in out = {};
        int result = stunReplyRead(&state, id, c.datagram.data(), c.datagram.size(), &c.source, &out);
        EXPECT_EQ(result, c.expect) << c.name;
        // The second condition keeps a row that has already failed from comparing an address that
        // was not filled in.
        if (c.address && result > 0) {
            EXPECT_EQ(endpoint(out), c.address) << c.name;
        }
    }

    // A source matching no valid server is left to the caller.
    StunState none = state;
    none.server[0].valid = 0;
    sockaddr_in out;
    auto good = reply(id, xorA);
    EXPECT_EQ(stunReplyRead(&none, id, good.data(), good.size(), &s0, &out), 0);
    // Bad cookie.
    good[4] = 0;
    // Server 0 is still valid in state, so the source is known and the broken cookie gives -1
    // instead of 0.
    EXPECT_EQ(stunReplyRead(&state, id, good.data(), good.size(), &s0, &out), -1);
}

// Checks the three texts and the flag that netAddressListBuild writes. The public address leads
// the full list, and with no report the public text falls back to the local list. The flag rises
// in the row where both servers answered with different ports, since a single report has nothing
// to differ from.
TEST(StunLists, SessionListTable) {
    const char locals[3][NET_LOCAL_TEXT] = {"192.168.1.5", "10.0.0.2", "172.16.0.9"};
    // Puts server i in the state it has after an answer, with port and address in network order as
    // a socket address holds them.
    auto reported = [](StunState* s, int i, const char* ip, int port) {
        s->server[i].reported = 1;
        s->server[i].reportedAddress.sin_family = AF_INET;
        s->server[i].reportedAddress.sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, ip, &s->server[i].reportedAddress.sin_addr);
    };
    struct Case {
        const char* name;
        int r0;       // which servers reported: bit 0 server 0, bit 1 server 1
        int port1;    // server 1's reported port
        int localCount;
        const char* full;
        const char* publicText;
        const char* local;
        int differs;
    };
    const Case cases[] = {
        {"both agree", 3, 40000, 2, "203.0.113.7:40000,192.168.1.5:47800,10.0.0.2:47800", "203.0.113.7:40000",
         "192.168.1.5:47800,10.0.0.2:47800", 0},
        {"ports differ", 3, 40001, 1, "203.0.113.7:40000,192.168.1.5:47800", "203.0.113.7:40000",
         "192.168.1.5:47800", 1},
        {"only server 1", 2, 40001, 1, "203.0.113.7:40001,192.168.1.5:47800", "203.0.113.7:40001",
         "192.168.1.5:47800", 0},
        {"no public address", 0, 0, 3, "192.168.1.5:47800,10.0.0.2:47800,172.16.0.9:47800",
         "192.168.1.5:47800,10.0.0.2:47800,172.16.0.9:47800", "192.168.1.5:47800,10.0.0.2:47800,172.16.0.9:47800", 0},
        {"nothing at all", 0, 0, 0, "", "", "", 0},
        {"public only", 1, 0, 0, "203.0.113.7:40000", "203.0.113.7:40000", "", 0},
    };
    for (const Case& c : cases) {
        StunState s = {};
        // Server 0 reports port 40000 whenever it reports, so a port1 of 40001 makes the mappings
        // differ if bit 0 is set too, as with r0 = 3.
        if (c.r0 & 1) reported(&s, 0, "203.0.113.7", 40000);
        if (c.r0 & 2) reported(&s, 1, "203.0.113.7", c.port1);
        char full[NET_ADDRESSES_MAX], pub[NET_ADDRESSES_MAX], local[NET_ADDRESSES_MAX];
        // Starts as neither 0 nor 1, so a row passes only if the builder writes the flag itself,
        // also when there is nothing to list.
        int32_t differs = -1;
        netAddressListBuild(&s, locals, c.localCount, 47800, full, pub, local, &differs);
        EXPECT_STREQ(full, c.full) << c.name;
        EXPECT_STREQ(pub, c.publicText) << c.name;
        EXPECT_STREQ(local, c.local) << c.name;
        EXPECT_EQ(differs, c.differs) << c.name;
    }

    // At most four local entries.
    const char many[6][NET_LOCAL_TEXT] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
    StunState s = {};
    char full[NET_ADDRESSES_MAX], pub[NET_ADDRESSES_MAX], local[NET_ADDRESSES_MAX];
    int32_t differs;
    netAddressListBuild(&s, many, 6, 1, full, pub, local, &differs);
    EXPECT_STREQ(local, "10.0.0.1:1,10.0.0.2:1,10.0.0.3:1,10.0.0.4:1");
}

// The chat's list differs from the session's in that it names loopback even with no interface and
// no report. The order is public address, loopback, interfaces.
TEST(StunLists, ChatListTable) {
    StunState withPublic = {};
    // Server 0 stays silent, so the builder has to look past it to find the public address.
    withPublic.server[1].reported = 1;
    withPublic.server[1].reportedAddress.sin_port = htons(51000);
    inet_pton(AF_INET, "203.0.113.9", &withPublic.server[1].reportedAddress.sin_addr);
    StunState none = {};
    const char one[1][NET_LOCAL_TEXT] = {"192.168.1.5"};
    const char six[6][NET_LOCAL_TEXT] = {"127.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
    struct Case {
        const char* name;
        const StunState* stun;
        const char (*locals)[NET_LOCAL_TEXT];
        // How many rows of locals may be read. The "neither" row passes a filled table with 0, and
        // its address must not appear.
        int count;
        const char* expect;
    };
    const Case cases[] = {
        {"public, loopback and one interface", &withPublic, one, 1,
         "203.0.113.9:51000,127.0.0.1:47830,192.168.1.5:47830"},
        {"neither", &none, one, 0, "127.0.0.1:47830"},
        {"interface, no public", &none, one, 1, "127.0.0.1:47830,192.168.1.5:47830"},
        // Four addresses are looked at; the loopback one among them is skipped.
        {"four looked at", &none, six, 6, "127.0.0.1:47830,10.0.0.2:47830,10.0.0.3:47830,10.0.0.4:47830"},
    };
    for (const Case& c : cases) {
        char out[CHAT_ADDRESSES_MAX];
        chatAddressListBuild(c.stun, c.locals, c.count, 47830, out);
        EXPECT_STREQ(out, c.expect) << c.name;
    }
}

// An entry is a numeric IPv4 address, a colon and a port from 1 to 65535, with nothing after it.
// Host names are refused here, while the server list of the resolver accepts localhost.
TEST(StunLists, EntryParsing) {
    struct Case {
        const char* entry;
        bool ok;
    };
    const Case cases[] = {
        {"127.0.0.1:47830", true}, {"10.1.2.3:1", true}, {"10.1.2.3:65535", true}, {"10.1.2.3:0", false},
        {"10.1.2.3:65536", false}, {"10.1.2.3", false},  {":5000", false},         {"host.example:5000", false},
        {"10.1.2.3:", false},      {"10.1.2.3:5x", false}, {"1.2.3.4:5:6", false},
        {"0000000000000000000000000000000000000000000000000000000000000001.2.3.4:80", false},
    };
    for (const Case& c : cases) {
        sockaddr_in out;
        EXPECT_EQ(stunAddressParse(c.entry, strlen(c.entry), &out), c.ok) << c.entry;
    }
    std::string longEntry(96, '1');
    sockaddr_in out;
    EXPECT_FALSE(stunAddressParse(longEntry.c_str(), longEntry.size(), &out));
}

// Bad entries must not end the walk: one without a port stands before the first receiver, and an
// empty one and a port of 0 stand before the second.
TEST(StunLists, SendListReachesEveryValidEntry) {
    uint16_t portA = 0, portB = 0, portChat = 0;
    int a = udpSocket(&portA), b = udpSocket(&portB);
    // Zeroed memory, so only the socket has to be set. Releasing it does not close the socket,
    // which is why close comes before free.
    ChatState* chat = (ChatState*)calloc(1, sizeof(ChatState));
    chat->socket = udpSocket(&portChat);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(chat->socket, 0);
    std::string list = "junk,127.0.0.1:" + std::to_string(portA) + ",,127.0.0.1:0,127.0.0.1:" + std::to_string(portB);
    chatTestAllowLoopback(1);  // the two receivers listen on loopback
    chatSendList(chat, list.c_str(), "ping", 4);
    // Switched off again at once, since the setting belongs to no single chat and would carry over
    // into later tests.
    chatTestAllowLoopback(0);
    uint8_t buffer[16];
    sockaddr_in from;
    EXPECT_EQ(receiveOne(a, buffer, sizeof buffer, &from, scaledMs(10000)), 4);
    EXPECT_EQ(receiveOne(b, buffer, sizeof buffer, &from, scaledMs(10000)), 4);
    close(a);
    close(b);
    close(chat->socket);
    free(chat);
}

// The resolver's schedule: a failed resolve is tried again at the next call
// and then at most every 10 s; after a success it never runs again.
TEST(StunResolver, RetryRules) {
    EnvGuard env;
    clockSetOverride(testClock);
    stunResolveReset();
    StderrCapture capture;
    // The first entry has no port and the one after the comma is empty, so this list yields no
    // server.
    env.set("RUVVA_STUN_SERVERS", "nocolon,");
    stunResolveStart();
    ASSERT_TRUE(waitResolved());
    EXPECT_FALSE(stunResolveFound());
    std::string log = capture.take();
    EXPECT_NE(log.find("stun: server nocolon could not be resolved"), std::string::npos) << log;

    env.set("RUVVA_STUN_SERVERS", "127.0.0.1:3478,localhost:19302");
    stunResolveStart();  // the first retry is at once
    ASSERT_TRUE(waitResolved());
    EXPECT_TRUE(stunResolveFound());
    StunState s;
    // The caller gets its own copy. The second server was given by name, and the checks show it
    // resolved to 127.0.0.1.
    stunResolvedCopy(&s);
    EXPECT_EQ(s.server[0].valid, 1);
    EXPECT_EQ(s.server[1].valid, 1);
    EXPECT_EQ(endpoint(s.server[0].address), "127.0.0.1:3478");
    EXPECT_EQ(endpoint(s.server[1].address), "127.0.0.1:19302");

    // Found: never again, whatever the clock.
    env.set("RUVVA_STUN_SERVERS", "nocolon,");
    // A minute is well past the retry gap, so only the earlier success can hold this start back.
    // If it did run, the broken list set above would cost server 0 its valid mark.
    g_now += 60ull * 1000000000ull;
    stunResolveStart();
    EXPECT_TRUE(stunResolveDone());
    stunResolvedCopy(&s);
    EXPECT_EQ(s.server[0].valid, 1);

    // Failed twice: the third try waits for the 10 s.
    stunResolveReset();
    // The list is still the broken one. This start and the next both fail, and the second is
    // accepted with the clock standing still.
    stunResolveStart();
    ASSERT_TRUE(waitResolved());
    stunResolveStart();
    ASSERT_TRUE(waitResolved());
    env.set("RUVVA_STUN_SERVERS", "127.0.0.1:3478,");
    // Five seconds after the second failure the start is refused although the list is now good, so
    // done stays set and found stays clear. Five more make exactly 10 s, which is enough.
    g_now += 5ull * 1000000000ull;
    stunResolveStart();
    EXPECT_TRUE(stunResolveDone());
    EXPECT_FALSE(stunResolveFound());
    g_now += 5ull * 1000000000ull;
    stunResolveStart();
    ASSERT_TRUE(waitResolved());
    EXPECT_TRUE(stunResolveFound());
    // Clears the success, which would otherwise stop later tests from resolving their own lists.
    stunResolveReset();
    clockSetOverride(nullptr);
}

// A server that cannot be resolved is told once, not at every retry of the
// session; a changed list is told again; no configured server is no warning.
TEST(StunResolver, AnUnresolvableServerWarnsOncePerList) {
    EnvGuard env;
    clockSetOverride(testClock);
    stunResolveReset();
    struct Step {
        const char* servers;
        int warnings;  // of "could not be resolved" at this step
    };
    // Two bad names give two warnings and repeats give none. Changing the second name warns for
    // that one alone. The empty list is silent but makes the resolver forget what it told, so the
    // pair after it counts 2 again.
    const Step steps[] = {
        {"nocolon,alsonone", 2}, {"nocolon,alsonone", 0}, {"nocolon,alsonone", 0},
        {"nocolon,other", 1},    {"nocolon,other", 0},    {"", 0},
        {"nocolon,other", 2},
    };
    for (const Step& step : steps) {
        env.set("RUVVA_STUN_SERVERS", step.servers);
        // A new capture in each step ties a warning to the step that printed it.
        StderrCapture capture;
        g_now += 11ull * 1000000000ull;  // past the retry gap
        stunResolveStart();
        ASSERT_TRUE(waitResolved());
        EXPECT_FALSE(stunResolveFound());
        std::string log = capture.take();
        int warnings = 0;
        for (size_t at = log.find("could not be resolved"); at != std::string::npos;
             at = log.find("could not be resolved", at + 1))
            warnings++;
        EXPECT_EQ(warnings, step.warnings) << "\"" << step.servers << "\"\n" << log;
    }
    stunResolveReset();
    clockSetOverride(nullptr);
}

// Both socket owners against two real servers on loopback.
TEST(StunServer, SessionAndChatLearnTheirAddress) {
    StunServerProcess first, second;
    ASSERT_TRUE(first.start()) << "turnserver did not answer";
    ASSERT_TRUE(second.start()) << "turnserver did not answer";
    EnvGuard env;
    // One server is given by number and one by name, so both ways of resolving lie on the tested
    // path.
    std::string servers =
        "127.0.0.1:" + std::to_string(first.port) + ",localhost:" + std::to_string(second.port);
    env.set("RUVVA_STUN_SERVERS", servers.c_str());
    stunResolveReset();

    uint16_t sessionPort = 0;
    // The session record keeps pointers to this lock and to stop, so both have to outlive it.
    std::mutex recordLock;
    std::atomic<int> stop{0};
    NetStunSession session = {};
    session.socket = udpSocket(&sessionPort);
    session.port = sessionPort;
    session.stop = &stop;
    session.lock = &recordLock;
    ASSERT_GE(session.socket, 0);
    stunResolveStart();
    // Must come before the send: it leaves the resolved servers in session.stun, as the checks
    // below show, and the send needs them.
    netStunWait(&session);
    ASSERT_TRUE(stunResolveDone());
    ASSERT_EQ(session.stun.server[0].valid, 1);
    ASSERT_EQ(session.stun.server[1].valid, 1);

    StderrCapture capture;
    netStunSend(&session);
    int answers = 0;
    // Until both servers have answered, for ten seconds scaled.
    // Each look waits up to a quarter second for a datagram.
    waitFor(10000, [&] {
        uint8_t buffer[1264];
        sockaddr_in from;
        // The waiting is done here, hence the poll gap of 0 below. A timeout gives a negative
        // count and the loop goes round again.
        ssize_t n = receiveOne(session.socket, buffer, sizeof buffer, &from, 250);
        if (n >= 0 && netStunRead(&session, buffer, (size_t)n, &from)) answers++;
        return answers >= 2;
    }, 0);
    std::string log = capture.take();
    ASSERT_EQ(answers, 2) << log;
    // Nothing translates ports on loopback, so the servers see the port the socket is bound to.
    std::string own = "127.0.0.1:" + std::to_string(sessionPort);
    EXPECT_NE(log.find("net: STUN server 0 reports " + own), std::string::npos) << log;
    EXPECT_NE(log.find("net: STUN server 1 reports " + own), std::string::npos) << log;
    {
        std::lock_guard<std::mutex> hold(recordLock);
        EXPECT_EQ(session.mappingDiffers, 0);
        EXPECT_STREQ(session.publicText, own.c_str());
        // Searching backwards from position 0 matches at the start alone. The interface addresses
        // that follow depend on the machine and are not compared.
        EXPECT_EQ(std::string(session.ownAddresses).rfind(own, 0), 0u) << session.ownAddresses;
    }
    // Datagrams from elsewhere are not STUN.
    uint8_t junk[20] = {};
    sockaddr_in elsewhere = loopback(1);
    EXPECT_FALSE(netStunRead(&session, junk, sizeof junk, &elsewhere));

    // The chat asks from its own socket with its own transaction id.
    uint16_t chatPort = 0;
    ChatState* chat = (ChatState*)calloc(1, sizeof(ChatState));
    chat->socket = udpSocket(&chatPort);
    chat->port = chatPort;
    // The second argument is the time of the send. An invented 77 shows that it is stored as given
    // and not read from the clock.
    chatStunSend(chat, 77);
    EXPECT_EQ(chat->lastStunSendNs, 77u);
    int chatAnswers = 0;
    waitFor(10000, [&] {
        uint8_t buffer[1264];
        sockaddr_in from, reported;
        ssize_t n = receiveOne(chat->socket, buffer, sizeof buffer, &from, 250);
        if (n < 0) return false;
        int server = stunReplyRead(&chat->stun, chat->stunTransaction, buffer, (size_t)n, &from, &reported);
        if (server <= 0) return false;
        chatAnswers++;
        EXPECT_EQ(endpoint(reported), "127.0.0.1:" + std::to_string(chatPort));
        // server is the index plus one, so 1 and 2 name slots 0 and 1. The answer has to be stored
        // here, as chatAddressList builds its text from the chat's own state.
        chat->stun.server[server - 1].reportedAddress = reported;
        chat->stun.server[server - 1].reported = 1;
        return chatAnswers >= 2;
    }, 0);
    EXPECT_EQ(chatAnswers, 2);
    chatAddressList(chat);
    // The same text is expected twice: once as the reported public address and once as the
    // loopback entry, which coincide here.
    std::string expectStart = "127.0.0.1:" + std::to_string(chatPort) + ",127.0.0.1:" + std::to_string(chatPort);
    EXPECT_EQ(std::string(chat->addresses).rfind(expectStart, 0), 0u) << chat->addresses;

    close(chat->socket);
    free(chat);
    close(session.socket);
    stunResolveReset();
}

// A lone comma is a list of two empty entries. The attempt still ends as done, and the chat is
// left with nobody to ask.
TEST(StunServer, NoServerWarnsOnce) {
    EnvGuard env;
    env.set("RUVVA_STUN_SERVERS", ",");
    stunResolveReset();
    stunResolveStart();
    ASSERT_TRUE(waitResolved());
    ChatState* chat = (ChatState*)calloc(1, sizeof(ChatState));
    // No socket is needed, as there is no server to send to.
    chat->socket = -1;
    StderrCapture capture;
    chatStunSend(chat, 1);
    chatStunSend(chat, 2);
    std::string log = capture.take();
    size_t first = log.find("chat: the public address could not be asked for");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("chat: the public address could not be asked for", first + 1), std::string::npos);
    free(chat);
    stunResolveReset();
}
