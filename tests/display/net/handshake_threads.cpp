// The host's side of the join handshake, driven by hand-made guests on
// loopback: a knock with an unknown or expired ticket gets no reply, nor
// does a second key with a ticket another key used, a replayed hello makes
// no guest, and the guest past the last place of a
// four-player game gets a sealed "full" that opens with its own keys; a
// guest gone silent is removed with its keys let go.
// "No reply" is judged by order: the host handles one socket's datagrams in
// turn, so when the answer to a later, valid knock arrives first, the
// earlier datagram was dropped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "account/account.h"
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
constexpr int kReplyMs = 10000;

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

// A guest made by hand: its own socket, key pair and ticket.
struct HandGuest {
    int fd = -1;
    uint8_t secret[NET_KEY], publicKey[NET_KEY];
    char ticket[NET_TICKET_TEXT + 1];
    sockaddr_in host{};
    NetPeer peer{-1, {}, 0, {}, {}, 0, 0, 0, {}};
    uint8_t hello[NET_HELLO_MIN + NET_HELLO_NAME_MAX];
    size_t helloLength = 0;

    explicit HandGuest(int hostPort) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (const sockaddr*)&any, sizeof any);
        host.sin_family = AF_INET;
        host.sin_port = htons((uint16_t)hostPort);
        host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        netKeyPairMake(secret, publicKey);
        newTicket(ticket);
        peer.socket = fd;
        peer.address = host;
        peer.active = 1;
    }
    ~HandGuest() {
        netPeerWipe(&peer);
        if (fd >= 0) close(fd);
    }
    static void newTicket(char* out) {
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < NET_TICKET_TEXT; i++) out[i] = digits[rand() & 15];
        out[NET_TICKET_TEXT] = 0;
    }
    void knock(const uint8_t hostKey[NET_KEY], const char* withTicket) {
        uint8_t out[NET_KNOCK_SIZE];
        ASSERT_TRUE(netKnockBuild(out, secret, publicKey, hostKey, withTicket));
        sendto(fd, out, sizeof out, 0, (const sockaddr*)&host, sizeof host);
    }
    // The next datagram within the bound; its length, 0 for none.
    size_t receive(uint8_t* buffer, size_t size, int ms = kReplyMs) {
        uint64_t until = clockNowNs() + (uint64_t)scaledMs(ms) * 1000000ull;
        for (;;) {
            uint64_t now = clockNowNs();
            if (now >= until) return 0;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, (int)((until - now) / 1000000ull) + 1) <= 0) continue;
            ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
            if (n > 0) return (size_t)n;
        }
    }
    // Receives the invitation of withTicket; true when the first datagram
    // that arrives is exactly that (nothing else came before it).
    bool invitationFirst(const uint8_t hostKey[NET_KEY], const char* withTicket, uint8_t sessionId[NET_SESSION_ID]) {
        uint8_t buffer[1500];
        size_t n = receive(buffer, sizeof buffer);
        char fields[NET_INVITE_ADDRESSES][NET_INVITE_FIELD];
        return n > 0 && netInvitationOpen(buffer, n, secret, publicKey, hostKey, withTicket, sessionId, fields) >= 0;
    }
    // Knock, invitation, the session keys and the hello.
    bool sayHello(const uint8_t hostKey[NET_KEY], const char* name) {
        knock(hostKey, ticket);
        uint8_t sessionId[NET_SESSION_ID];
        if (!invitationFirst(hostKey, ticket, sessionId)) return false;
        char text[NET_SESSION_TEXT];
        netSessionText(sessionId, hostKey, text);
        uint8_t keys[2 * NET_KEY];
        if (!netSessionKeys(keys, secret, hostKey, hostKey, publicKey, text, 0)) return false;
        netPeerKeysSet(&peer, keys);
        helloLength = netHelloBuild(&peer, publicKey, name, hello);
        return helloLength > 0;
    }
    // The next sealed packet's kind from the host, -1 when none opened.
    int sealedKind(int ms = kReplyMs) {
        uint8_t buffer[1500], payload[NET_PAYLOAD_MAX];
        size_t got = 0;
        uint64_t until = clockNowNs() + (uint64_t)scaledMs(ms) * 1000000ull;
        while (clockNowNs() < until) {
            size_t n = receive(buffer, sizeof buffer, ms);
            if (n && netPacketOpen(&peer, buffer, n, payload, &got) && got >= 1) return payload[0];
        }
        return -1;
    }
    // Waits for a sealed packet of this kind, skipping pings.
    bool sealedAwait(int kind) {
        for (int i = 0; i < 64; i++) {
            int k = sealedKind();
            if (k == kind) return true;
            if (k != NET_PACKET_PING) return false;
        }
        return false;
    }
    void sealedSend(uint8_t kind) { netPacketSend(&peer, &kind, 1); }
};

void invite(NetSession* host, const char* ticket, int userId, uint64_t expiresNs) {
    std::lock_guard<std::mutex> hold(host->lock);
    for (NetJoinEntry& e : host->joins) {
        if (e.inUse) continue;
        e = {};
        e.inUse = 1;
        e.userId = userId;
        snprintf(e.name, sizeof e.name, "Vieras %d", userId);
        snprintf(e.ticket, sizeof e.ticket, "%s", ticket);
        e.expiresNs = expiresNs;
        return;
    }
}

uint64_t later() { return clockNowNs() + 45000000000ull; }

struct Hosting {
    Game game;
    std::unique_ptr<NetSession> host{new NetSession()};
    bool start(int players) {
        if (!game.start()) return false;
        char reason[256] = "";
        bool ok = netHostStart(host.get(), &g_play, players, 500000.0, reason, sizeof reason);
        EXPECT_TRUE(ok) << reason;
        return ok;
    }
    ~Hosting() {
        netSessionStop(host.get());
        EXPECT_LT(host->socket, 0);
        EXPECT_FALSE(host->thread.joinable());
    }
};

TEST(Handshake, UnknownOrExpiredTicketsGetNoReply) {
    Hosting h;
    ASSERT_TRUE(h.start(2)) << g_play.error;
    NetSession* host = h.host.get();
    HandGuest guest(host->port);
    char expired[NET_TICKET_TEXT + 1], stranger[NET_TICKET_TEXT + 1];
    HandGuest::newTicket(expired);
    HandGuest::newTicket(stranger);
    invite(host, expired, 41, clockNowNs() - 1);
    invite(host, guest.ticket, 42, later());
    uint8_t sessionId[NET_SESSION_ID];

    struct Case {
        const char* what;
        const char* ticket;
    } cases[] = {{"a ticket no invitation has", stranger}, {"the ticket of an expired invitation", expired}};
    for (const Case& c : cases) {
        guest.knock(host->publicKey, c.ticket);
        guest.knock(host->publicKey, guest.ticket);
        EXPECT_TRUE(guest.invitationFirst(host->publicKey, guest.ticket, sessionId)) << c.what << " got a reply";
    }
    EXPECT_EQ(host->guestCount.load(), 0);
}

// A ticket is answered for the first key that knocked with it only: a
// second key with the same live ticket gets nothing, while the first key's
// repeated knock (its invitation lost) is answered and its hello joins.
TEST(Handshake, TicketAnswersItsFirstKeyOnly) {
    Hosting h;
    ASSERT_TRUE(h.start(3)) << g_play.error;
    NetSession* host = h.host.get();
    HandGuest first(host->port), second(host->port);
    invite(host, first.ticket, 71, later());
    invite(host, second.ticket, 72, later());
    uint8_t sessionId[NET_SESSION_ID];
    first.knock(host->publicKey, first.ticket);
    ASSERT_TRUE(first.invitationFirst(host->publicKey, first.ticket, sessionId));
    // The guest's join request arrives again through the service, as it
    // does every few seconds while the guest joins: the ticket keeps its key.
    std::unique_ptr<Account> account(new Account());
    AccountJoinHeld* held = &account->joinHeld[0];
    held->userId = 71;
    snprintf(held->ticket, sizeof held->ticket, "%s", first.ticket);
    snprintf(held->addresses, sizeof held->addresses, "127.0.0.1:9");
    account->joinHeldCount = 1;
    joinHandOver(account.get(), host);

    // The second key with the used ticket, then with its own: the first
    // thing to arrive is the answer to its own, before and after the first
    // key joined.
    for (int round = 0; round < 2; round++) {
        second.knock(host->publicKey, first.ticket);
        second.knock(host->publicKey, second.ticket);
        EXPECT_TRUE(second.invitationFirst(host->publicKey, second.ticket, sessionId))
            << "a second key with a used ticket got a reply, round " << round;
        if (round == 0) {
            // The first key knocks again and is answered; its hello joins.
            ASSERT_TRUE(first.sayHello(host->publicKey, "Ensimmäinen"));
            ASSERT_TRUE(first.sealedAwait(NET_PACKET_WELCOME));
            EXPECT_EQ(host->guestCount.load(), 1);
        }
    }
    NetStatus status;
    ASSERT_TRUE(netSessionStatus(host, &status));
    ASSERT_EQ(status.count, 1);
    EXPECT_EQ(memcmp(status.entries[0].publicKey, first.publicKey, NET_KEY), 0);
}

TEST(Handshake, ReplayedHelloMakesNoGuest) {
    Hosting h;
    ASSERT_TRUE(h.start(2)) << g_play.error;
    NetSession* host = h.host.get();
    HandGuest guest(host->port);
    invite(host, guest.ticket, 51, later());
    ASSERT_TRUE(guest.sayHello(host->publicKey, "Toistaja"));
    ASSERT_TRUE(guest.sealedAwait(NET_PACKET_WELCOME));
    ASSERT_TRUE(guest.sealedAwait(NET_PACKET_WELCOME));
    EXPECT_EQ(host->guestCount.load(), 1);

    // While connected, the same hello again: still one guest.
    sendto(guest.fd, guest.hello, guest.helloLength, 0, (const sockaddr*)&guest.host, sizeof guest.host);
    guest.sealedSend(NET_PACKET_BYE);
    ASSERT_TRUE(waitFor(20000, [&] { return host->guestCount.load() == 0; }, 5));
    EXPECT_EQ(host->state.load(), NET_STATE_HOSTING);

    // Left, and its recorded hello is played back: no slot, no welcome.
    // The sentinel knock's invitation is the next thing that arrives.
    uint8_t buffer[1500], sessionId[NET_SESSION_ID];
    while (guest.receive(buffer, sizeof buffer, 200) > 0) {
    }
    sendto(guest.fd, guest.hello, guest.helloLength, 0, (const sockaddr*)&guest.host, sizeof guest.host);
    guest.knock(host->publicKey, guest.ticket);
    EXPECT_TRUE(guest.invitationFirst(host->publicKey, guest.ticket, sessionId));
    EXPECT_EQ(host->guestCount.load(), 0);
    EXPECT_EQ(host->state.load(), NET_STATE_HOSTING);
}

TEST(Handshake, FourthGuestOfAFourPlayerGameHearsFull) {
    Hosting h;
    ASSERT_TRUE(h.start(4)) << g_play.error;
    NetSession* host = h.host.get();
    std::vector<std::unique_ptr<HandGuest>> guests;
    for (int i = 0; i < 4; i++) {
        guests.emplace_back(new HandGuest(host->port));
        invite(host, guests.back()->ticket, 60 + i, later());
    }
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(guests[(size_t)i]->sayHello(host->publicKey, "Pelaaja")) << i;
        ASSERT_TRUE(guests[(size_t)i]->sealedAwait(NET_PACKET_WELCOME)) << i;
    }
    EXPECT_EQ(host->guestCount.load(), 3);
    // Keep the three heard (any sealed kind counts) while the fourth asks.
    for (int i = 0; i < 3; i++) guests[(size_t)i]->sealedSend(0xEE);
    ASSERT_TRUE(guests[3]->sayHello(host->publicKey, "Neljäs"));
    EXPECT_TRUE(guests[3]->sealedAwait(NET_PACKET_FULL));
    EXPECT_EQ(host->guestCount.load(), 3);
    EXPECT_TRUE(waitFor(20000, [&] { return host->refusedFull.load() >= 1; }, 5));  // counted after the send
    NetStatus status;
    ASSERT_TRUE(netSessionStatus(host, &status));
    EXPECT_EQ(status.count, 3);
    for (int i = 0; i < status.count; i++) EXPECT_NE(memcmp(status.entries[i].publicKey, guests[3]->publicKey, 32), 0);
}

// A guest that stops sending is removed 2 s after it was last heard, and
// what it held pressed in the game is let go.
TEST(Handshake, ASilentGuestIsRemovedAndItsKeysReleased) {
    Hosting h;
    ASSERT_TRUE(h.start(2)) << g_play.error;
    NetSession* host = h.host.get();
    HandGuest guest(host->port);
    invite(host, guest.ticket, 81, later());
    ASSERT_TRUE(guest.sayHello(host->publicKey, "Hiljainen"));
    ASSERT_TRUE(guest.sealedAwait(NET_PACKET_WELCOME));
    // A held: usage 4, X key code 38.
    uint8_t keys[NET_KEYS_SIZE] = {NET_PACKET_KEYS, 1, 0, 0, 0};
    keys[5 + 4 / 8] = (uint8_t)(1u << (4 % 8));
    // The guest's last packet: the host hears it no sooner than this.
    const uint64_t quiet = clockNowNs();
    ASSERT_TRUE(netPacketSend(&guest.peer, keys, sizeof keys));
    ASSERT_TRUE(playWaitForText(h.game.record, "key press 38", 10000));
    EXPECT_EQ(host->guestCount.load(), 1);
    // Silence from here on; the host gives up on the guest within a few
    // seconds (2 s of silence, then its next check).
    ASSERT_TRUE(waitFor(10000, [&] { return host->guestCount.load() == 0; }, 5));
    EXPECT_GE(clockNowNs() - quiet, NET_SILENCE_NS);
    EXPECT_TRUE(playWaitForText(h.game.record, "key release 38", 10000));
    EXPECT_EQ(host->state.load(), NET_STATE_HOSTING);
    NetStatus status;
    ASSERT_TRUE(netSessionStatus(host, &status));
    EXPECT_EQ(status.count, 0);
}

}  // namespace
