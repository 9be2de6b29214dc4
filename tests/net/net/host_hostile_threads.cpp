// The session host against hostile traffic, in a network namespace of the
// test's own with only loopback. A flood of knocks from a thousand loopback
// addresses (replays of a guest's real knock among forgeries) costs the host
// a bounded number of key agreements and earns the flooding addresses a
// bounded number of invitations, while a real guest joins and receives its
// stream through it. Under such a flood, with a join request that lists some
// of the flooding addresses, a guest whose address its request lists and one
// whose address it does not are both welcomed within moments. A guest
// refused as "full" and later welcomed never sees a sealed counter twice
// under its keys.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/account.h"
#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "net/guest.h"
#include "net/host.h"
#include "net/join_signal.h"
#include "net/lifecycle.h"
#include "net/session.h"
#include "play/current.h"
#include "play/dos.h"
#include "play/stop.h"
#include "play_support.h"
#include "test_util.h"

__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

namespace {

constexpr const char* kGamePicture = "0,0,720,480,204080,260,190,200,100,ff0000,0";
constexpr int kFloodSources = 1024;
constexpr int kReplyMs = 10000;

// A network namespace with loopback up and nothing else, once per process:
// every thread and program started after it lives there.
bool ownNetwork(std::string* why) {
    static int done = 0;
    static std::string reason;
    if (done) {
        *why = reason;
        return done > 0;
    }
    done = -1;
    if (unshare(CLONE_NEWNET) != 0) {
        reason = std::string("unshare: ") + strerror(errno);
        *why = reason;
        return false;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) close(fd);
    if (!up) reason = std::string("loopback: ") + strerror(errno);
    *why = reason;
    done = up ? 1 : -1;
    return up;
}

std::string hex(const uint8_t* key) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; i++) out += digits[key[i] >> 4], out += digits[key[i] & 15];
    return out;
}

int udpOn(uint32_t address) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    if (fd < 0 || bind(fd, (const sockaddr*)&a, sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

sockaddr_in loopbackPort(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

struct Game {
    TempDir tmp;
    std::string record;
    Game() {
        setenv("RUVVA_STUN_SERVERS", "127.0.0.1:9,127.0.0.1:9", 1);
        playStandInLayout(tmp.path, kGamePicture, "720x480");
        record = tmp.file("record.txt.client");
        g_play.pictureEvent = {-1, -1};
        g_play.soundEvent = {-1, -1};
    }
    ~Game() { playStop(&g_play); }
    bool start() {
        if (!playStartIn(&g_play, tmp.file("game").c_str(), nullptr, tmp.file("bin").c_str())) return false;
        return playWaitForText(record, "ready", 15000);
    }
};

// The service's join request of a guest, handed to the host as the service
// pump does.
void requestJoin(NetSession* host, int userId, const char* ticket, const std::string& candidates) {
    std::unique_ptr<Account> account(new Account());
    AccountJoinHeld* held = &account->joinHeld[0];
    held->userId = userId;
    snprintf(held->ticket, sizeof held->ticket, "%s", ticket);
    snprintf(held->addresses, sizeof held->addresses, "%s", candidates.c_str());
    account->joinHeldCount = 1;
    joinHandOver(account.get(), host);
}

// Knocks from many loopback addresses, until told to stop: the same few
// datagrams over and over, round the sources.
struct Flood {
    std::vector<int> sockets;
    std::vector<std::vector<uint8_t>> knocks;
    // With freshFrom above 0: knocks of a key never sent before, from the
    // first freshFrom sources in turn, beside the others.
    std::vector<uint8_t> fresh;
    size_t freshFrom = 0;
    sockaddr_in to{};
    std::atomic<int> stop{0};
    std::atomic<uint64_t> sent{0}, invitations{0};
    std::thread thread;

    bool open(int port) {
        to = loopbackPort(port);
        for (int i = 0; i < kFloodSources; i++) {
            int fd = udpOn(0x7F010000u + (uint32_t)i + 1);  // 127.1.x.y
            if (fd < 0) return false;
            sockets.push_back(fd);
        }
        return true;
    }
    void start() {
        thread = std::thread([this] { run(); });
    }
    void run() {
        size_t next = 0;
        uint8_t buffer[1500];
        while (!stop.load()) {
            for (int i = 0; i < 256; i++, next++) {
                const std::vector<uint8_t>& k = knocks[next % knocks.size()];
                if (sendto(sockets[next % sockets.size()], k.data(), k.size(), 0, (const sockaddr*)&to, sizeof to) ==
                    (ssize_t)k.size())
                    sent.fetch_add(1);
            }
            for (size_t i = 0; freshFrom && i < 32; i++) {
                uint64_t n = next + i;
                memcpy(fresh.data() + 1, &n, sizeof n);  // a new key each time
                if (sendto(sockets[n % freshFrom], fresh.data(), fresh.size(), 0, (const sockaddr*)&to, sizeof to) ==
                    (ssize_t)fresh.size())
                    sent.fetch_add(1);
            }
            // What the host answers to flooding addresses.
            // A 64th of the sources each round, so that reading costs
            // little beside the sending; the rest wait in their buffers.
            for (size_t fd = (next / 256) % 64; fd < sockets.size(); fd += 64)
                while (recv(sockets[fd], buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                    if (buffer[0] == NET_DATAGRAM_INVITATION) invitations.fetch_add(1);
            sleepNs(2000000ull);  // paced, so that loopback itself is not what drops
        }
    }
    // What is still waiting once the flood stopped.
    void drainAll() {
        uint8_t buffer[1500];
        for (int fd : sockets)
            while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                if (buffer[0] == NET_DATAGRAM_INVITATION) invitations.fetch_add(1);
    }
    ~Flood() {
        stop.store(1);
        if (thread.joinable()) thread.join();
        for (int fd : sockets) close(fd);
    }
};

TEST(HostHostile, KnockFloodFromManyAddressesCostsBoundedWorkAndTheGuestStillStreams) {
    std::string why;
    if (!ownNetwork(&why)) GTEST_SKIP() << "no network namespace of our own (" << why << "); needs root";
    Game game;
    ASSERT_TRUE(game.start()) << g_play.error;
    std::unique_ptr<NetSession> host{new NetSession()}, guest{new NetSession()};
    char reason[256] = "";
    ASSERT_TRUE(netHostStart(host.get(), &g_play, 2, 250000.0, reason, sizeof reason)) << reason;
    ASSERT_TRUE(netJoinStart(guest.get(), 1, "Isäntä", "Tulva", ("127.0.0.1:" + std::to_string(host->port)).c_str(),
                             hex(host->publicKey).c_str(), reason, sizeof reason))
        << reason;

    // The flood: the guest's own knock played back from every address,
    // and knocks of made-up keys and tickets.
    Flood flood;
    ASSERT_TRUE(flood.open(host->port));
    uint8_t knock[NET_KNOCK_SIZE];
    ASSERT_TRUE(netKnockBuild(knock, guest->secretKey, guest->publicKey, host->publicKey, guest->ticket));
    flood.knocks.emplace_back(knock, knock + sizeof knock);
    for (int i = 0; i < 7; i++) {
        uint8_t secret[NET_KEY], publicKey[NET_KEY];
        char ticket[NET_TICKET_TEXT + 1];
        netKeyPairMake(secret, publicKey);
        for (size_t j = 0; j < NET_TICKET_TEXT; j++) ticket[j] = "0123456789abcdef"[randombytes_uniform(16)];
        ticket[NET_TICKET_TEXT] = 0;
        ASSERT_TRUE(netKnockBuild(knock, secret, publicKey, host->publicKey, ticket));
        flood.knocks.emplace_back(knock, knock + sizeof knock);
    }
    const uint64_t floodStart = clockNowNs();
    flood.start();
    ASSERT_TRUE(waitFor(10000, [&] { return flood.sent.load() > 20000; }, 5));

    // The guest's request arrives while the flood runs; it joins through it.
    requestJoin(host.get(), 77, guest->ticket, "127.0.0.1:" + std::to_string(guest->port));
    ASSERT_TRUE(waitFor(30000, [&] { return guest->state.load() == NET_STATE_CONNECTED; }, 5))
        << "state " << guest->state.load() << ": " << guest->error;
    EXPECT_EQ(host->guestCount.load(), 1);
    auto received = [&] {
        std::lock_guard<std::mutex> hold(guest->lock);
        return guest->picture.received;
    };
    uint64_t before = received();
    uint64_t sentBefore = flood.sent.load();
    // The stream goes on under the flood: dozens of picture packets while
    // tens of thousands of knocks more arrive.
    EXPECT_TRUE(waitFor(
        60000, [&] { return received() >= before + 40 && flood.sent.load() >= sentBefore + 20000; }, 5))
        << received() - before << " packets, " << flood.sent.load() - sentBefore << " knocks";
    EXPECT_EQ(guest->state.load(), NET_STATE_CONNECTED);
    flood.stop.store(1);
    flood.thread.join();
    flood.drainAll();
    const double seconds = (double)(clockNowNs() - floodStart) / 1e9;

    // However many knocks and sources: the key work and the answers to the
    // flooding addresses stay within the overall budget (a burst and a
    // steady share a second of each bucket), far below what was sent.
    const double bound = 2.0 * NET_KEY_WORK_BURST + 2.0 * NET_KEY_WORK_PER_S * (seconds + 1.0);
    EXPECT_LE((double)host->keyWork.load(), bound) << flood.sent.load() << " knocks in " << seconds << " s";
    EXPECT_LE((double)flood.invitations.load(), bound);
    EXPECT_GT((double)flood.sent.load(), 20.0 * bound);

    netSessionStop(guest.get());
    netSessionStop(host.get());
    EXPECT_FALSE(host->thread.joinable());
    EXPECT_FALSE(guest->thread.joinable());
}

// A guest made by hand for the refusal: its own socket, keys and ticket, and
// every sealed datagram the host sent it.
struct HandGuest {
    int fd = -1;
    uint8_t secret[NET_KEY], publicKey[NET_KEY];
    char ticket[NET_TICKET_TEXT + 1];
    sockaddr_in host{};
    NetPeer peer{-1, {}, 0, {}, {}, 0, 0, 0, {}};
    std::vector<uint64_t> counters;  // of every sealed datagram received

    explicit HandGuest(int hostPort, uint32_t own = INADDR_LOOPBACK) {
        fd = udpOn(own);
        host = loopbackPort(hostPort);
        netKeyPairMake(secret, publicKey);
        for (size_t i = 0; i < NET_TICKET_TEXT; i++) ticket[i] = "0123456789abcdef"[randombytes_uniform(16)];
        ticket[NET_TICKET_TEXT] = 0;
        peer.socket = fd;
        peer.address = host;
        peer.active = 1;
    }
    ~HandGuest() {
        netPeerWipe(&peer);
        if (fd >= 0) close(fd);
    }
    size_t receive(uint8_t* buffer, size_t size, int ms) {
        size_t got = 0;
        // The poll inside is the pause between looks.
        waitFor(ms, [&] {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) return false;
            ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
            if (n > 0) got = (size_t)n;
            return got > 0;
        }, 0);
        return got;
    }
    // Knock, invitation, keys; then the hello.
    bool join() {
        uint8_t out[NET_KNOCK_SIZE];
        if (!netKnockBuild(out, secret, publicKey, hostKey, ticket)) return false;
        sendto(fd, out, sizeof out, 0, (const sockaddr*)&host, sizeof host);
        uint8_t buffer[1500], sessionId[NET_SESSION_ID];
        char fields[NET_INVITE_ADDRESSES][NET_INVITE_FIELD];
        size_t n = receive(buffer, sizeof buffer, kReplyMs);
        if (!n || netInvitationOpen(buffer, n, secret, publicKey, hostKey, ticket, sessionId, fields) < 0) return false;
        char text[NET_SESSION_TEXT];
        netSessionText(sessionId, hostKey, text);
        uint8_t keys[2 * NET_KEY];
        if (!netSessionKeys(keys, secret, hostKey, hostKey, publicKey, text, 0)) return false;
        netPeerKeysSet(&peer, keys);
        return hello();
    }
    bool hello() {
        uint8_t out[NET_HELLO_MIN + NET_HELLO_NAME_MAX];
        return netHelloBuild(&peer, publicKey, "Vieras", out) > 0;
    }
    // Waits for a sealed packet of this kind, skipping pings; every sealed
    // datagram's counter is kept, opened or not.
    bool await(int kind) {
        uint8_t buffer[1500], payload[NET_PAYLOAD_MAX];
        return waitFor(kReplyMs, [&] {
            size_t n = receive(buffer, sizeof buffer, 200);
            if (n < NET_SEALED_OVERHEAD || buffer[0] != NET_DATAGRAM_SEALED) return false;
            uint64_t c = 0;
            for (int i = 8; i >= 1; i--) c = c << 8 | buffer[i];
            counters.push_back(c);
            size_t got = 0;
            return netPacketOpen(&peer, buffer, n, payload, &got) && got >= 1 && payload[0] == kind;
        }, 0);
    }
    uint8_t hostKey[NET_KEY] = {};
};

TEST(HostHostile, ARefusedGuestLaterWelcomedNeverSeesACounterTwice) {
    std::string why;
    if (!ownNetwork(&why)) GTEST_SKIP() << "no network namespace of our own (" << why << "); needs root";
    Game game;
    ASSERT_TRUE(game.start()) << g_play.error;
    std::unique_ptr<NetSession> host{new NetSession()};
    char reason[256] = "";
    ASSERT_TRUE(netHostStart(host.get(), &g_play, 2, 250000.0, reason, sizeof reason)) << reason;
    HandGuest first(host->port), second(host->port);
    memcpy(first.hostKey, host->publicKey, NET_KEY);
    memcpy(second.hostKey, host->publicKey, NET_KEY);
    requestJoin(host.get(), 61, first.ticket, "127.0.0.1:9");
    requestJoin(host.get(), 62, second.ticket, "127.0.0.1:9");
    ASSERT_TRUE(first.join());
    ASSERT_TRUE(first.await(NET_PACKET_WELCOME));
    // The session is full: the second hears so, twice.
    for (int i = 0; i < 2; i++) {
        if (i) ASSERT_TRUE(second.hello());
        else ASSERT_TRUE(second.join());
        ASSERT_TRUE(second.await(NET_PACKET_FULL)) << i;
    }
    EXPECT_TRUE(waitFor(30000, [&] { return host->refusedFull.load() >= 2; }, 5));
    // The first leaves; the second's next hello is welcomed.
    uint8_t bye = NET_PACKET_BYE;
    netPacketSend(&first.peer, &bye, 1);
    ASSERT_TRUE(waitFor(10000, [&] { return host->guestCount.load() == 0; }, 5));
    ASSERT_TRUE(second.hello());
    EXPECT_TRUE(second.await(NET_PACKET_WELCOME));
    EXPECT_EQ(host->guestCount.load(), 1);
    // Under one key every counter is new: no nonce used twice.
    std::set<uint64_t> seen(second.counters.begin(), second.counters.end());
    EXPECT_EQ(seen.size(), second.counters.size());
    EXPECT_GE(second.counters.size(), 3u);
    netSessionStop(host.get());
}

// A guest made by hand that acts on the wire as the launcher's guest does:
// one knock datagram sent again every 200 ms until its invitation opens,
// then a hello every 100 ms until it is welcomed.
struct Joiner {
    HandGuest guest;
    std::atomic<int> stop{0}, welcomed{0};
    std::thread thread;

    Joiner(int hostPort, uint32_t own, const uint8_t hostKey[NET_KEY]) : guest(hostPort, own) {
        memcpy(guest.hostKey, hostKey, NET_KEY);
    }
    ~Joiner() {
        stop.store(1);
        if (thread.joinable()) thread.join();
    }
    void start() {
        thread = std::thread([this] { run(); });
    }
    void run() {
        uint8_t knock[NET_KNOCK_SIZE];
        if (!netKnockBuild(knock, guest.secret, guest.publicKey, guest.hostKey, guest.ticket)) return;
        bool invited = false;
        uint64_t next = 0;
        uint8_t buffer[1500], payload[NET_PAYLOAD_MAX];
        while (!stop.load() && !welcomed.load()) {
            uint64_t now = clockNowNs();
            if (now >= next) {
                next = now + (invited ? NET_HELLO_EVERY_NS : NET_KNOCK_EVERY_NS);
                if (invited) guest.hello();
                else sendto(guest.fd, knock, sizeof knock, 0, (const sockaddr*)&guest.host, sizeof guest.host);
            }
            pollfd p{guest.fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            ssize_t n;
            while ((n = recv(guest.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                if (!invited) {
                    uint8_t sessionId[NET_SESSION_ID], keys[2 * NET_KEY];
                    char fields[NET_INVITE_ADDRESSES][NET_INVITE_FIELD], text[NET_SESSION_TEXT];
                    if (netInvitationOpen(buffer, (size_t)n, guest.secret, guest.publicKey, guest.hostKey, guest.ticket,
                                          sessionId, fields) < 0)
                        continue;
                    netSessionText(sessionId, guest.hostKey, text);
                    if (!netSessionKeys(keys, guest.secret, guest.hostKey, guest.hostKey, guest.publicKey, text, 0))
                        continue;
                    netPeerKeysSet(&guest.peer, keys);
                    invited = true;
                    next = 0;
                    continue;
                }
                size_t got = 0;
                if (netPacketOpen(&guest.peer, buffer, (size_t)n, payload, &got) && got >= 1 &&
                    payload[0] == NET_PACKET_WELCOME)
                    welcomed.store(1);
            }
        }
    }
};

std::string listOf(const std::vector<uint32_t>& addresses, int port) {
    std::string out;
    for (uint32_t a : addresses) {
        in_addr in{htonl(a)};
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in, ip, sizeof ip);
        out += std::string(out.empty() ? "" : ",") + ip + ":" + std::to_string(port);
    }
    return out;
}

void randomTicket(char ticket[NET_TICKET_TEXT + 1]) {
    for (size_t j = 0; j < NET_TICKET_TEXT; j++) ticket[j] = "0123456789abcdef"[randombytes_uniform(16)];
    ticket[NET_TICKET_TEXT] = 0;
}

// Hostings under a flood from 1,024 addresses with a join request of the
// flooder's own that lists eight of them: knocks with made-up keys and
// tickets and, from the listed eight, a new key every time; ten times with
// the flooder's request left waiting for a key, ten with it taken by a
// knock of the flooder's ticket (one of two keys that knock with it). Two
// guests join through it: one knocks from the address its request lists,
// the other from one its request does not list (as behind a mapping other
// than the published one). Both are welcomed within the short wait, every
// time.
TEST(HostHostile, ListedAndUnlistedGuestsAreWelcomedPromptlyUnderAFlood) {
    std::string why;
    if (!ownNetwork(&why)) GTEST_SKIP() << "no network namespace of our own (" << why << "); needs root";
    Game game;
    ASSERT_TRUE(game.start()) << g_play.error;
    Flood flood;
    ASSERT_TRUE(flood.open(NET_SESSION_PORT));
    std::vector<uint32_t> listed;
    for (int i = 0; i < NET_PUNCH_MAX; i++) listed.push_back(0x7F010000u + (uint32_t)i + 1);  // the first sources
    const uint32_t listedGuest = INADDR_LOOPBACK, unlistedGuest = 0x7F000002;             // 127.0.0.2
    for (int run = 0; run < 20; run++) {
        const bool flooderKnocks = run >= 10;
        std::unique_ptr<NetSession> host{new NetSession()};
        char reason[256] = "";
        ASSERT_TRUE(netHostStart(host.get(), &g_play, 3, 250000.0, reason, sizeof reason)) << reason;
        char flooderTicket[NET_TICKET_TEXT + 1];
        randomTicket(flooderTicket);
        requestJoin(host.get(), 90, flooderTicket, listOf(listed, 40000));

        flood.to = loopbackPort(host->port);
        flood.knocks.clear();
        flood.stop.store(0);
        flood.sent.store(0);
        for (int i = 0; i < 8; i++) {
            uint8_t secret[NET_KEY], publicKey[NET_KEY], knock[NET_KNOCK_SIZE];
            char ticket[NET_TICKET_TEXT + 1];
            netKeyPairMake(secret, publicKey);
            randomTicket(ticket);
            ASSERT_TRUE(netKnockBuild(knock, secret, publicKey, host->publicKey,
                                      i < 2 && flooderKnocks ? flooderTicket : ticket));
            flood.knocks.emplace_back(knock, knock + sizeof knock);
            if (i == 7) flood.fresh.assign(knock, knock + sizeof knock);
        }
        flood.freshFrom = listed.size();
        flood.start();
        ASSERT_TRUE(waitFor(10000, [&] { return flood.sent.load() > 20000; }, 5));

        Joiner listedJoiner(host->port, listedGuest, host->publicKey);
        Joiner unlistedJoiner(host->port, unlistedGuest, host->publicKey);
        requestJoin(host.get(), 71, listedJoiner.guest.ticket, listOf({listedGuest}, 40001));
        requestJoin(host.get(), 72, unlistedJoiner.guest.ticket, listOf({0xC0A84D02}, 40002));  // 192.168.77.2
        const uint64_t sentBefore = flood.sent.load();
        listedJoiner.start();
        unlistedJoiner.start();
        EXPECT_TRUE(waitFor(2000, [&] { return listedJoiner.welcomed.load() && unlistedJoiner.welcomed.load(); }, 5))
            << "run " << run << ": listed " << listedJoiner.welcomed.load() << ", unlisted "
            << unlistedJoiner.welcomed.load() << ", " << flood.sent.load() - sentBefore << " knocks meanwhile";
        EXPECT_EQ(host->guestCount.load(), 2) << run;
        flood.stop.store(1);
        flood.thread.join();
        flood.drainAll();
        listedJoiner.stop.store(1);
        unlistedJoiner.stop.store(1);
        netSessionStop(host.get());
    }
}

}  // namespace
