// Session datagrams: sealing and opening over loopback, the replay window,
// the key schedule and the handshake datagrams.
#include "net/session_packets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/hash.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives two peers against each other over UDP sockets on loopback. The Link fixture gives each
// test two bound sockets, fresh key pairs and one session text, from which both ends derive
// matching keys. A payload goes through hostSends, which seals it with toGuest and collects it at
// guestSocket, and guestOpens then hands it to toHost. That peer keeps the replay window, so what
// a test has opened so far decides what opens next. The knock and the invitation are passed as
// plain buffers, without a socket.
int loopbackSocket(sockaddr_in* bound) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    memset(bound, 0, sizeof *bound);
    bound->sin_family = AF_INET;
    bound->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (sockaddr*)bound, sizeof *bound) != 0) return -1;
    socklen_t size = sizeof *bound;
    // The port was 0 at the bind, so the kernel picked a free one; this writes it back into bound,
    // the address the other peer aims at.
    getsockname(fd, (sockaddr*)bound, &size);
    return fd;
}

// Gives an empty result on a timeout, a receive error or a datagram without bytes. The buffer
// exceeds the 1400 bytes of the longest session datagram.
Bytes receive(int fd, int timeoutMs = 10000) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, scaledMs(timeoutMs)) != 1) return {};
    uint8_t buffer[2048];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes();
}

// A host and a guest with derived keys, each peer aimed at the other.
struct Link : ::testing::Test {
    sockaddr_in hostAddress, guestAddress;
    int hostSocket = -1, guestSocket = -1;
    uint8_t hostSecret[32], hostPublic[32], guestSecret[32], guestPublic[32];
    uint8_t sessionId[16];
    char sessionText[NET_SESSION_TEXT];
    NetPeer toGuest, toHost;  // the host's and the guest's

    void SetUp() override {
        hostSocket = loopbackSocket(&hostAddress);
        guestSocket = loopbackSocket(&guestAddress);
        ASSERT_GE(hostSocket, 0);
        ASSERT_GE(guestSocket, 0);
        ASSERT_TRUE(netKeyPairMake(hostSecret, hostPublic));
        ASSERT_TRUE(netKeyPairMake(guestSecret, guestPublic));
        randombytes_buf(sessionId, sizeof sessionId);
        netSessionText(sessionId, hostPublic, sessionText);
        uint8_t keys[64];
        // Both calls pass the public keys in the order host, guest, because the order goes into
        // the hash. The last argument, 1 for the host and 0 for the guest, decides which key is
        // for sending.
        ASSERT_TRUE(netSessionKeys(keys, hostSecret, guestPublic, hostPublic, guestPublic, sessionText, 1));
        aim(&toGuest, hostSocket, guestAddress, keys);
        ASSERT_TRUE(netSessionKeys(keys, guestSecret, hostPublic, hostPublic, guestPublic, sessionText, 0));
        aim(&toHost, guestSocket, hostAddress, keys);
    }
    void TearDown() override {
        close(hostSocket);
        close(guestSocket);
    }
    // The first 32 bytes of keys become the send key. A peer whose active is 0 refuses to send, so
    // it is set here for both sides.
    static void aim(NetPeer* peer, int fd, const sockaddr_in& to, const uint8_t keys[64]) {
        peer->socket = fd;
        peer->address = to;
        peer->active = 1;
        netPeerKeysSet(peer, keys);
    }
    // One sealed datagram from host to guest, as it arrived.
    Bytes hostSends(const Bytes& payload) {
        EXPECT_TRUE(netPacketSend(&toGuest, payload.data(), payload.size()));
        return receive(guestSocket);
    }
    // A successful call marks the counter in toHost as seen, so the same datagram opens once. The
    // payload is handed out only on success.
    bool guestOpens(const Bytes& d, Bytes* payload = nullptr) {
        uint8_t out[NET_PAYLOAD_MAX];
        size_t n = 0;
        bool ok = netPacketOpen(&toHost, d.data(), d.size(), out, &n);
        if (ok && payload) payload->assign(out, out + n);
        return ok;
    }
    // A datagram with a chosen counter, sealed with the host's send key.
    Bytes sealedWithCounter(uint64_t counter, const Bytes& payload) {
        // Sending raises sendCounter before using it: for counter 10 it is set to 9 and the
        // datagram carries 10. A later plain hostSends goes on from there. A counter of 0 would
        // wrap round here.
        toGuest.sendCounter = counter - 1;
        return hostSends(payload);
    }
};

TEST_F(Link, RoundTripBothWays) {
    Bytes ping = {NET_PACKET_PING, 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes d = hostSends(ping);
    ASSERT_EQ(d.size(), ping.size() + NET_SEALED_OVERHEAD);
    Bytes got;
    ASSERT_TRUE(guestOpens(d, &got));
    EXPECT_EQ(got, ping);
    EXPECT_EQ(toHost.highestReceived, 1u);

    Bytes pong(NET_PONG_SIZE, 0x55);
    pong[0] = NET_PACKET_PONG;
    ASSERT_TRUE(netPacketSend(&toHost, pong.data(), pong.size()));
    Bytes back = receive(hostSocket);
    uint8_t out[NET_PAYLOAD_MAX];
    size_t n = 0;
    ASSERT_TRUE(netPacketOpen(&toGuest, back.data(), back.size(), out, &n));
    EXPECT_EQ(Bytes(out, out + n), pong);

    // A key of the wrong direction does not open.
    Bytes own = hostSends(ping);
    // own was sealed with the host's send key, while toGuest opens with the guest-to-host key, so
    // the tag does not match.
    EXPECT_FALSE(netPacketOpen(&toGuest, own.data(), own.size(), out, &n));
}

TEST_F(Link, WireLayoutAndSizes) {
    Bytes payload(NET_PAYLOAD_MAX, 0xA5);
    // Eight different bytes show the byte order: the lowest, 0x88, has to come first on the wire.
    Bytes d = sealedWithCounter(0x1122334455667788ull, payload);
    ASSERT_EQ(d.size(), NET_DATAGRAM_MAX);
    EXPECT_EQ(d[0], 0);
    const uint8_t counter[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(memcmp(d.data() + 1, counter, 8), 0);
    // The nonce is four zero bytes and the counter as it stands.
    uint8_t nonce[12] = {0, 0, 0, 0};
    memcpy(nonce + 4, counter, 8);
    uint8_t plain[NET_PAYLOAD_MAX];
    unsigned long long n = 0;
    // Opens with libsodium directly, so a layout error shared by netPacketSend and netPacketOpen
    // would still show. The ciphertext starts at byte 9, after the kind and the counter.
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(plain, &n, nullptr, d.data() + 9, d.size() - 9, nullptr, 0,
                                                        nonce, toHost.receiveKey),
              0);
    EXPECT_EQ(Bytes(plain, plain + n), payload);

    // 1376 bytes are refused, and an inactive peer sends nothing.
    Bytes tooLong(NET_PAYLOAD_MAX + 1, 0);
    uint64_t before = toGuest.sendCounter;
    EXPECT_FALSE(netPacketSend(&toGuest, tooLong.data(), tooLong.size()));
    toGuest.active = 0;
    EXPECT_FALSE(netPacketSend(&toGuest, payload.data(), 1));
    EXPECT_EQ(toGuest.sendCounter, before);
    EXPECT_TRUE(receive(guestSocket, 100).empty());
}

TEST_F(Link, RefusedWithoutTouchingTheWindow) {
    Bytes d = hostSends({NET_PACKET_WELCOME});
    ASSERT_TRUE(guestOpens(d));
    // Carries counter 2 and stays unopened, so each refusal below comes from the change made to
    // its copy.
    Bytes next = hostSends({NET_PACKET_BYE});
    uint64_t highest = toHost.highestReceived, bitmap = toHost.replayBitmap;
    std::vector<std::pair<const char*, Bytes>> bad;
    // One byte short of the 25 that the kind, the counter and the 16-byte tag take with an empty
    // payload.
    bad.push_back({"24 bytes", Bytes(next.begin(), next.begin() + 24)});
    Bytes long1401 = next;
    long1401.resize(1401);
    bad.push_back({"1401 bytes", long1401});
    Bytes kind = next;
    kind[0] = 1;
    bad.push_back({"byte 0 not 0", kind});
    Bytes zero = next;
    memset(zero.data() + 1, 0, 8);
    bad.push_back({"counter 0", zero});
    // Byte 0 has its own case above. Flips in bytes 1 to 8 alter the counter, as in 2 becoming 130
    // at byte 1, which would push the window ahead if it moved before the tag was checked.
    for (size_t at = 1; at < next.size(); at++) {
        Bytes flipped = next;
        flipped[at] ^= 0x80;
        bad.push_back({"changed byte", flipped});
    }
    for (auto& [name, datagram] : bad) {
        EXPECT_FALSE(guestOpens(datagram)) << name;
        EXPECT_EQ(toHost.highestReceived, highest) << name;
        EXPECT_EQ(toHost.replayBitmap, bitmap) << name;
    }
    EXPECT_TRUE(guestOpens(next));
}

TEST_F(Link, ReplayWindow) {
    Bytes payload = {NET_PACKET_KEYS};
    Bytes c10 = sealedWithCounter(10, payload);
    Bytes c8 = sealedWithCounter(8, payload);
    Bytes c9 = sealedWithCounter(9, payload);
    EXPECT_TRUE(guestOpens(c10));
    EXPECT_TRUE(guestOpens(c8));
    EXPECT_FALSE(guestOpens(c8));
    EXPECT_TRUE(guestOpens(c9));
    EXPECT_FALSE(guestOpens(c9));
    EXPECT_FALSE(guestOpens(c10));

    // With 100 as the highest, the 64-bit window reaches down to 100 - 63 = 37, and 36 has no bit
    // left.
    Bytes c100 = sealedWithCounter(100, payload);
    Bytes c37 = sealedWithCounter(37, payload);
    Bytes c36 = sealedWithCounter(36, payload);
    EXPECT_TRUE(guestOpens(c100));
    EXPECT_FALSE(guestOpens(c36));  // 64 below: too old
    EXPECT_TRUE(guestOpens(c37));   // 63 below: once
    EXPECT_FALSE(guestOpens(c37));

    // A jump of more than 63 keeps only the new counter.
    Bytes c200 = sealedWithCounter(200, payload);
    Bytes c199 = sealedWithCounter(199, payload);
    EXPECT_TRUE(guestOpens(c200));
    // Bit 0 stands for the highest counter. The older bits are gone after the step from 100 to
    // 200.
    EXPECT_EQ(toHost.replayBitmap, 1u);
    EXPECT_EQ(toHost.highestReceived, 200u);
    EXPECT_TRUE(guestOpens(c199));
    // 199 is 1 below the highest and sets bit 1, so the map is 1 + 2 = 3.
    EXPECT_EQ(toHost.replayBitmap, 3u);
}

// The key schedule written out with the hash alone.
TEST_F(Link, KeySchedule) {
    // Each side's send key is the other's receive key. The two directions must differ, because
    // both count from 1 and would otherwise repeat a nonce under one key.
    EXPECT_EQ(memcmp(toGuest.sendKey, toHost.receiveKey, 32), 0);
    EXPECT_EQ(memcmp(toGuest.receiveKey, toHost.sendKey, 32), 0);
    EXPECT_NE(memcmp(toGuest.sendKey, toGuest.receiveKey, 32), 0);
    EXPECT_EQ(strlen(sessionText), 96u);

    uint8_t shared[32];
    ASSERT_EQ(crypto_scalarmult(shared, hostSecret, guestPublic), 0);
    std::string upper = sessionText;
    // The hash takes the text in capitals, which is why the letter case it arrives in does not
    // matter.
    for (char& ch : upper) ch = (char)toupper((unsigned char)ch);
    uint8_t k[32];
    Sha256State s;
    sha256Init(&s);
    // k is SHA-256 over the shared secret, the text, the host's public key and the guest's, in
    // that order; another order gives another key.
    sha256Update(&s, shared, 32);
    sha256Update(&s, upper.data(), upper.size());
    sha256Update(&s, hostPublic, 32);
    sha256Update(&s, guestPublic, 32);
    sha256Final(&s, k);
    uint8_t hg[32];
    sha256Init(&s);
    sha256Update(&s, k, 32);
    sha256Update(&s, "HG", 2);
    sha256Final(&s, hg);
    EXPECT_EQ(memcmp(hg, toGuest.sendKey, 32), 0);

    // The session text may arrive in any letter case.
    uint8_t keys[64];
    ASSERT_TRUE(netSessionKeys(keys, guestSecret, hostPublic, hostPublic, guestPublic, upper.c_str(), 0));
    EXPECT_EQ(memcmp(keys, toHost.sendKey, 32), 0);
    // Another session text gives other keys.
    std::string other = upper;
    other[0] = other[0] == 'A' ? 'B' : 'A';
    ASSERT_TRUE(netSessionKeys(keys, guestSecret, hostPublic, hostPublic, guestPublic, other.c_str(), 0));
    EXPECT_NE(memcmp(keys, toHost.sendKey, 32), 0);

    // A small-order public key writes nothing.
    uint8_t zero[32] = {};
    memset(keys, 0x5A, sizeof keys);
    EXPECT_FALSE(netSessionKeys(keys, guestSecret, zero, hostPublic, zero, sessionText, 0));
    for (uint8_t b : keys) ASSERT_EQ(b, 0x5A);
    uint8_t invite[32];
    EXPECT_FALSE(netInvitationKey(invite, hostSecret, zero, "0123456789abcdef0123456789abcdef"));
}

// Tries each start position in turn. Adding n to at, instead of subtracting it from length, keeps
// a length below n from wrapping round.
bool contains(const uint8_t* data, size_t length, const uint8_t* what, size_t n) {
    for (size_t at = 0; at + n <= length; at++)
        if (memcmp(data + at, what, n) == 0) return true;
    return false;
}

TEST_F(Link, KnockProvesTheTicketWithoutCarryingIt) {
    const char* ticket = "00112233445566778899aabbccddeeff";
    uint8_t knock[NET_KNOCK_SIZE];
    ASSERT_TRUE(netKnockBuild(knock, guestSecret, guestPublic, hostPublic, ticket));
    ASSERT_LE(sizeof knock, NET_DATAGRAM_MAX);
    EXPECT_EQ(knock[0], NET_DATAGRAM_KNOCK);
    // The guest's key travels in the clear at bytes 1 to 32, because the host needs it besides its
    // own secret to work out the agreement.
    EXPECT_EQ(memcmp(knock + 1, guestPublic, 32), 0);
    uint8_t seenKey[32];
    char seenTicket[NET_TICKET_TEXT + 1];
    ASSERT_TRUE(netKnockOpen(knock, sizeof knock, hostSecret, seenKey, seenTicket));
    EXPECT_STREQ(seenTicket, ticket);
    EXPECT_EQ(memcmp(seenKey, guestPublic, 32), 0);

    // Neither the ticket text nor its 16 bytes, nor any 8 characters of
    // the text, stand anywhere in the datagram.
    const uint8_t raw[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_FALSE(contains(knock, sizeof knock, raw, 8));
    EXPECT_FALSE(contains(knock, sizeof knock, raw + 8, 8));
    // 32 characters give 25 stretches of 8, starting at 0 to 24.
    for (size_t at = 0; at + 8 <= NET_TICKET_TEXT; at++)
        ASSERT_FALSE(contains(knock, sizeof knock, (const uint8_t*)ticket + at, 8)) << "ticket text at " << at;

    // A fresh nonce each time: two knocks of the same ticket differ.
    uint8_t again[NET_KNOCK_SIZE];
    ASSERT_TRUE(netKnockBuild(again, guestSecret, guestPublic, hostPublic, ticket));
    // The first 33 bytes, kind and guest key, are the same in both, so only the rest is compared.
    EXPECT_NE(memcmp(again + 33, knock + 33, sizeof knock - 33), 0);
    ASSERT_TRUE(netKnockOpen(again, sizeof again, hostSecret, seenKey, seenTicket));
    EXPECT_STREQ(seenTicket, ticket);

    // Any changed byte refuses it, the guest key included (it would seal
    // for another agreement), and nothing is written then.
    for (size_t at = 0; at < sizeof knock; at++) {
        uint8_t copy[NET_KNOCK_SIZE];
        memcpy(copy, knock, sizeof knock);
        // 0x10 leaves the top bit of the key's last byte alone, a bit X25519 ignores, so the flip
        // at byte 32 changes one that counts.
        copy[at] ^= 0x10;
        memset(seenTicket, 'x', sizeof seenTicket);
        ASSERT_FALSE(netKnockOpen(copy, sizeof copy, hostSecret, seenKey, seenTicket)) << "byte " << at;
        ASSERT_EQ(seenTicket[0], 'x') << "byte " << at;
    }
    // Sealed for another host: that host cannot open it, and the other
    // host's own knock does not open here.
    uint8_t otherSecret[32], otherPublic[32];
    ASSERT_TRUE(netKeyPairMake(otherSecret, otherPublic));
    EXPECT_FALSE(netKnockOpen(knock, sizeof knock, otherSecret, seenKey, seenTicket));
    uint8_t forOther[NET_KNOCK_SIZE];
    ASSERT_TRUE(netKnockBuild(forOther, guestSecret, guestPublic, otherPublic, ticket));
    EXPECT_FALSE(netKnockOpen(forOther, sizeof forOther, hostSecret, seenKey, seenTicket));
    EXPECT_TRUE(netKnockOpen(forOther, sizeof forOther, otherSecret, seenKey, seenTicket));

    // Wrong lengths and kinds; a sealed text that is no ticket.
    uint8_t longer[NET_KNOCK_SIZE + 1] = {};
    memcpy(longer, knock, sizeof knock);
    EXPECT_FALSE(netKnockOpen(longer, sizeof longer, hostSecret, seenKey, seenTicket));
    EXPECT_FALSE(netKnockOpen(knock, sizeof knock - 1, hostSecret, seenKey, seenTicket));
    EXPECT_FALSE(netKnockOpen(knock, 65, hostSecret, seenKey, seenTicket));  // the old plain form's length
    uint8_t kind[NET_KNOCK_SIZE];
    memcpy(kind, knock, sizeof knock);
    kind[0] = NET_DATAGRAM_HELLO;
    EXPECT_FALSE(netKnockOpen(kind, sizeof kind, hostSecret, seenKey, seenTicket));
    // Capitals, a g as the last character, and a zero byte. The escape ends before the 8, which is
    // no octal digit, so that text still has 32 characters.
    const char* notHex[] = {"00112233445566778899AABBCCDDEEFF", "00112233445566778899aabbccddeeg0",
                            "0011223344556677\0899aabbccddeeff"};
    for (const char* text : notHex) {
        uint8_t bad[NET_KNOCK_SIZE];
        // Building does not check the text, so the refusal has to come on opening, where the seal
        // itself is valid.
        ASSERT_TRUE(netKnockBuild(bad, guestSecret, guestPublic, hostPublic, text));
        EXPECT_FALSE(netKnockOpen(bad, sizeof bad, hostSecret, seenKey, seenTicket)) << text;
    }
    // A small-order host key makes no knock; a knock from a small-order
    // guest key does not open.
    uint8_t zero[32] = {};
    EXPECT_FALSE(netKnockBuild(again, guestSecret, guestPublic, zero, ticket));
    memcpy(again, knock, sizeof knock);
    memset(again + 1, 0, 32);
    EXPECT_FALSE(netKnockOpen(again, sizeof again, hostSecret, seenKey, seenTicket));
}

TEST_F(Link, InvitationHello) {
    const char* ticket = "00112233445566778899aabbccddeeff";

    // Invitation: entries of 22 characters or more are skipped.
    uint8_t invitation[NET_INVITE_MAX];
    // The entries have 17, 22 and 21 characters, so the middle one is left out and two address
    // fields follow the fixed part.
    size_t length = netInvitationBuild(invitation, hostSecret, guestPublic, ticket, sessionId,
                                       "192.168.1.5:47800,123.123.123.123:123456,255.255.255.255:47800");
    ASSERT_EQ(length, NET_INVITE_MIN + 2 * NET_INVITE_FIELD);
    EXPECT_EQ(invitation[0], 4);
    uint8_t id[16];
    char addresses[NET_INVITE_ADDRESSES][NET_INVITE_FIELD];
    // The result is the number of addresses, so 0 is a success and a refusal has to be -1.
    ASSERT_EQ(netInvitationOpen(invitation, length, guestSecret, guestPublic, hostPublic, ticket, id, addresses), 2);
    EXPECT_EQ(memcmp(id, sessionId, 16), 0);
    EXPECT_STREQ(addresses[0], "192.168.1.5:47800");
    EXPECT_STREQ(addresses[1], "255.255.255.255:47800");  // 21 characters fit
    EXPECT_EQ(netInvitationOpen(invitation, length, guestSecret, guestPublic, hostPublic,
                                "ffffffffffffffffffffffffffffffff", id, addresses),
              -1);
    for (size_t at = 33; at < length; at++) {
        uint8_t copy[NET_INVITE_MAX];
        memcpy(copy, invitation, length);
        copy[at] ^= 1;
        ASSERT_EQ(netInvitationOpen(copy, length, guestSecret, guestPublic, hostPublic, ticket, id, addresses), -1);
    }
    EXPECT_EQ(netInvitationOpen(invitation, length - 1, guestSecret, guestPublic, hostPublic, ticket, id, addresses),
              -1);
    size_t none = netInvitationBuild(invitation, hostSecret, guestPublic, ticket, sessionId, "");
    EXPECT_EQ(none, NET_INVITE_MIN);
    EXPECT_EQ(netInvitationOpen(invitation, none, guestSecret, guestPublic, hostPublic, ticket, id, addresses), 0);

    // Hello with the guest-to-host key and the guest's send counter.
    uint8_t hello[NET_HELLO_MIN + NET_HELLO_NAME_MAX];
    uint64_t before = toHost.sendCounter;
    // Sends through toHost's socket, so the hello arrives at hostSocket, and returns its length,
    // to which the name adds 13 bytes.
    size_t sent = netHelloBuild(&toHost, guestPublic, "Vieras Veikko", hello);
    ASSERT_EQ(sent, NET_HELLO_MIN + 13);
    // The hello takes its counter from the same sequence as sealed packets, since both use the
    // guest's send key and a counter must not repeat under it.
    EXPECT_EQ(toHost.sendCounter, before + 1);
    Bytes arrived = receive(hostSocket);
    ASSERT_EQ(arrived.size(), sent);
    uint8_t key[32];
    // Peeking needs no key: it reads out the guest's public key, from which the host can derive
    // the key for opening.
    ASSERT_TRUE(netHelloPeek(arrived.data(), arrived.size(), key));
    EXPECT_EQ(memcmp(key, guestPublic, 32), 0);
    uint64_t counter = 0;
    char name[NET_HELLO_NAME_MAX + 1];
    ASSERT_TRUE(netHelloOpen(arrived.data(), arrived.size(), toGuest.receiveKey, &counter, name));
    EXPECT_STREQ(name, "Vieras Veikko");
    EXPECT_EQ(counter, before + 1);
    Bytes bent = arrived;
    bent[45] ^= 1;
    EXPECT_FALSE(netHelloOpen(bent.data(), bent.size(), toGuest.receiveKey, &counter, name));

    // An empty name is sent as "Pelaaja"; a long one is cut to 63 bytes.
    ASSERT_EQ(netHelloBuild(&toHost, guestPublic, "", hello), NET_HELLO_MIN + 7);
    arrived = receive(hostSocket);
    ASSERT_TRUE(netHelloOpen(arrived.data(), arrived.size(), toGuest.receiveKey, &counter, name));
    EXPECT_STREQ(name, "Pelaaja");
    std::string longName(80, 'n');
    ASSERT_EQ(netHelloBuild(&toHost, guestPublic, longName.c_str(), hello), NET_HELLO_MIN + 63);
    arrived = receive(hostSocket);
    ASSERT_TRUE(netHelloOpen(arrived.data(), arrived.size(), toGuest.receiveKey, &counter, name));
    EXPECT_EQ(strlen(name), 63u);

    uint8_t punch[NET_PUNCH_SIZE];
    netPunchBuild(punch);
    // The escape ends before the R, which is no hex digit, so the four bytes are 2, R, V and L.
    EXPECT_EQ(memcmp(punch, "\x02RVL", 4), 0);
}

}  // namespace
