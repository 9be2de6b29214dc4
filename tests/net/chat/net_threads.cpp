// Two chat peers in one process over real UDP on loopback: messages and
// acknowledgements, and the datagrams that must be refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "chat/addresses.h"
#include "chat/net.h"
#include "core/boottrace.h"
#include "base/hash.h"
#include "base/seal.h"
#include "test_util.h"

namespace {

std::atomic<uint64_t> g_now{5000000000ull};
uint64_t testClock() { return g_now.load(); }

using Datagram = std::vector<uint8_t>;

struct Side {
    ChatState* chat = nullptr;
    sockaddr_in address = {};
};

// Everything that arrives within timeoutMs of the last datagram (at most 64).
std::vector<std::pair<Datagram, sockaddr_in>> drain(const Side& side, int timeoutMs = 300) {
    std::vector<std::pair<Datagram, sockaddr_in>> got;
    for (int i = 0; i < 64; i++) {
        pollfd p = {side.chat->socket, POLLIN, 0};
        if (poll(&p, 1, scaledMs(timeoutMs)) != 1) break;
        uint8_t buffer[1264];
        sockaddr_in from;
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(side.chat->socket, buffer, sizeof buffer, 0, (sockaddr*)&from, &length);
        if (n < 0) break;
        got.emplace_back(Datagram(buffer, buffer + n), from);
        timeoutMs = 50;
    }
    return got;
}

// Feeds what arrived to the side's intake; returns the datagrams.
std::vector<std::pair<Datagram, sockaddr_in>> deliver(Side& side, int timeoutMs = 300) {
    auto got = drain(side, timeoutMs);
    for (auto& [d, from] : got) chatDatagramRead(side.chat, d.data(), d.size(), &from);
    return got;
}

void makeKeys(ChatState* chat) {
    randombytes_buf(chat->ownSecret, sizeof chat->ownSecret);
    crypto_scalarmult_base(chat->ownPublic, chat->ownSecret);
}

void listPeer(ChatState* chat, int32_t id, const uint8_t key[32], const char* name, const sockaddr_in& at) {
    ChatKeyEntry* e = &chat->keys[chat->keyCount++];
    memset(e, 0, sizeof *e);
    e->userId = id;
    memcpy(e->publicKey, key, 32);
    snprintf(e->name, sizeof e->name, "%s", name);
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &at.sin_addr, ip, sizeof ip);
    snprintf(e->addresses, sizeof e->addresses, "%s:%d", ip, ntohs(at.sin_port));
}

// An own message as the chat window queues it: a line in state sending and
// a pending entry with the next counter.
ChatPending* queue(ChatPeer* peer, const char* text) {
    uint64_t counter = ++peer->lastSent;
    chatLineAdd(peer, 1, text, counter, CHAT_LINE_SENDING);
    if (peer->pendingCount == peer->pendingCapacity) {
        int capacity = peer->pendingCapacity ? peer->pendingCapacity * 2 : 4;
        peer->pending = (ChatPending*)realloc(peer->pending, sizeof(ChatPending) * (size_t)capacity);
        peer->pendingCapacity = capacity;
    }
    ChatPending* p = &peer->pending[peer->pendingCount++];
    memset(p, 0, sizeof *p);
    p->counter = counter;
    p->tries = 1;
    snprintf(p->text, sizeof p->text, "%s", text);
    return p;
}

class ChatPair : public ::testing::Test {
protected:
    Side a, b, c;  // a is user 7, b user 12, c an outsider (user 99)

    void SetUp() override {
        clockSetOverride(testClock);
        chatTestAllowLoopback(1);  // the peers publish their loopback addresses
        for (Side* s : {&a, &b, &c}) {
            s->chat = (ChatState*)calloc(1, sizeof(ChatState));
            s->chat->socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(s->chat->socket, 0);
            s->address.sin_family = AF_INET;
            s->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(bind(s->chat->socket, (sockaddr*)&s->address, sizeof s->address), 0);
            socklen_t size = sizeof s->address;
            getsockname(s->chat->socket, (sockaddr*)&s->address, &size);
            s->chat->port = ntohs(s->address.sin_port);
            makeKeys(s->chat);
        }
        a.chat->ownUserId = 7;
        b.chat->ownUserId = 12;
        c.chat->ownUserId = 99;
        listPeer(a.chat, 12, b.chat->ownPublic, "Bea", b.address);
        listPeer(b.chat, 7, a.chat->ownPublic, "Aki", a.address);
        // The outsider knows both but is listed by neither.
        listPeer(c.chat, 7, a.chat->ownPublic, "Aki", a.address);
        listPeer(c.chat, 12, b.chat->ownPublic, "Bea", b.address);
    }
    void TearDown() override {
        for (Side* s : {&a, &b, &c}) {
            for (int i = 0; i < s->chat->peerCount; i++) chatPeerFree(&s->chat->peers[i]);
            close(s->chat->socket);
            chatStateWipe(s->chat);
            free(s->chat);
        }
        chatTestFailGrowths(0);
        chatTestAllowLoopback(0);
        clockSetOverride(nullptr);
    }

    // a sends text to b; returns the datagram b got (not yet read).
    Datagram sendAToB(const char* text) {
        ChatPeer* toB = chatPeerGet(a.chat, 12, nullptr, nullptr);
        EXPECT_NE(toB, nullptr);
        ChatPending* p = queue(toB, text);
        chatPacketSend(a.chat, toB, p);
        auto got = drain(b);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? Datagram() : got[0].first;
    }
    ChatPeer* bPeer() { return chatPeerGet(b.chat, 7, nullptr, nullptr); }
    int readAtB(const Datagram& d) { return chatDatagramRead(b.chat, d.data(), d.size(), &a.address); }
};

TEST_F(ChatPair, MessageAndAcknowledgementRoundTrip) {
    ChatPeer* toB = chatPeerGet(a.chat, 12, nullptr, nullptr);
    ASSERT_NE(toB, nullptr);
    EXPECT_EQ(toB->keyKnown, 1);
    EXPECT_STREQ(toB->name, "");
    ChatPending* p = queue(toB, "Hei Bea!");
    chatPacketSend(a.chat, toB, p);
    auto got = deliver(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first.size(), CHAT_OVERHEAD + 8);

    ChatPeer* fromA = chatPeerGet(b.chat, 7, nullptr, nullptr);
    ASSERT_NE(fromA, nullptr);
    EXPECT_STREQ(fromA->name, "Aki");
    ASSERT_EQ(fromA->lineCount, 1);
    EXPECT_STREQ(fromA->lines[0].text, "Hei Bea!");
    EXPECT_EQ(fromA->lines[0].own, 0);
    EXPECT_EQ(fromA->lines[0].counter, 1u);
    EXPECT_EQ(fromA->unread, 1);
    EXPECT_EQ(fromA->tabOpen, 1);
    EXPECT_EQ(fromA->direct, 1);
    EXPECT_EQ(fromA->lastHeardNs, g_now.load());

    // b's acknowledgement reaches a and settles the line and the pending entry.
    auto acks = deliver(a);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].first.size(), CHAT_ACK_SIZE);
    EXPECT_EQ(toB->lines[0].state, CHAT_LINE_DELIVERED);
    EXPECT_EQ(toB->pendingCount, 0);
    EXPECT_EQ(toB->highestAcked, 1u);
    EXPECT_EQ(toB->direct, 1);

    // The reply goes back to the last-heard address.
    ChatPending* r = queue(fromA, "Moi Aki");
    chatPacketSend(b.chat, fromA, r);
    deliver(a);
    ASSERT_EQ(toB->lineCount, 2);
    EXPECT_STREQ(toB->lines[1].text, "Moi Aki");
    deliver(b);
    EXPECT_EQ(fromA->lines[1].state, CHAT_LINE_DELIVERED);
}

TEST_F(ChatPair, ReplayIsStoredOnceAndAcknowledgedAgain) {
    Datagram d = sendAToB("kahdesti");
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(readAtB(d), 1);
    EXPECT_EQ(readAtB(d), 0);
    EXPECT_EQ(bPeer()->lineCount, 1);
    EXPECT_EQ(drain(a).size(), 2u);  // two acknowledgements

    // 64 or more behind the highest: acknowledged, not stored.
    ChatPeer* toB = chatPeerGet(a.chat, 12, nullptr, nullptr);
    toB->lastSent = 99;
    Datagram high = sendAToB("sata");
    EXPECT_EQ(readAtB(high), 1);
    toB->lastSent = 35;
    Datagram old = sendAToB("vanha");
    EXPECT_EQ(readAtB(old), 0);
    EXPECT_EQ(bPeer()->lineCount, 2);
    EXPECT_EQ(drain(a).size(), 2u);
    // 63 below is still inside the window, once.
    toB->lastSent = 36;
    Datagram edge = sendAToB("reuna");
    EXPECT_EQ(readAtB(edge), 1);
    EXPECT_EQ(readAtB(edge), 0);
    EXPECT_EQ(bPeer()->lineCount, 3);
}

// Replays of one captured message from other addresses: they spend none
// of the sender's rate, so its next genuine message is stored, and nothing
// is sent to where they came from. A replay from where the sender was last
// heard is still acknowledged, as its resend after a lost acknowledgement.
TEST_F(ChatPair, ReplaysFromElsewhereNeitherSilenceTheSenderNorGetAnswered) {
    Datagram d = sendAToB("kaapattu");
    ASSERT_FALSE(d.empty());
    ASSERT_EQ(readAtB(d), 1);
    ASSERT_EQ(drain(a).size(), 1u);
    int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(other, 0);
    sockaddr_in otherAddress = {};
    otherAddress.sin_family = AF_INET;
    otherAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, (sockaddr*)&otherAddress, sizeof otherAddress), 0);
    socklen_t size = sizeof otherAddress;
    getsockname(other, (sockaddr*)&otherAddress, &size);
    const sockaddr_in* sources[] = {&c.address, &otherAddress};
    for (int i = 0; i < 25; i++) EXPECT_EQ(chatDatagramRead(b.chat, d.data(), d.size(), sources[i % 2]), 0) << i;
    EXPECT_EQ(drain(c, 100).size(), 0u);
    pollfd p = {other, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, scaledMs(100)), 0);  // a quiet while: nothing is forwarded
    close(other);
    EXPECT_EQ(drain(a, 100).size(), 0u);
    EXPECT_EQ(bPeer()->lineCount, 1);
    // The sender's next message, in the same rate window.
    Datagram next = sendAToB("seuraava");
    EXPECT_EQ(readAtB(next), 1);
    EXPECT_EQ(bPeer()->lineCount, 2);
    EXPECT_EQ(drain(a).size(), 1u);
    // The direct address stayed where the sender is.
    EXPECT_EQ(bPeer()->lastHeardAddress.sin_port, a.address.sin_port);
    EXPECT_EQ(readAtB(d), 0);
    EXPECT_EQ(drain(a).size(), 1u);
}

TEST_F(ChatPair, DamagedAndMisaddressedDatagramsAreDropped) {
    Datagram d = sendAToB("tarkista");
    ASSERT_EQ(d.size(), CHAT_OVERHEAD + 8);
    struct Case {
        const char* name;
        size_t offset;  // byte flipped
    };
    const Case flips[] = {
        {"magic", 0},     {"version", 4},        {"kind", 5},      {"sender", 8},   {"recipient", 12},
        {"counter", 16},  {"public key", 30},    {"ciphertext", 60}, {"tag", CHAT_OVERHEAD + 7},
        // The clear header is sealed with the text: even its zero bytes.
        {"zero byte 6", 6}, {"zero byte 7", 7},  {"zero byte 24", 24}, {"zero byte 25", 25},
    };
    for (const Case& f : flips) {
        Datagram bad = d;
        bad[f.offset] ^= 0x01;
        EXPECT_EQ(readAtB(bad), 0) << f.name;
    }
    Datagram truncated(d.begin(), d.end() - 1);
    EXPECT_EQ(readAtB(truncated), 0);
    Datagram shortest(d.begin(), d.begin() + 73);
    EXPECT_EQ(readAtB(shortest), 0);
    Datagram longest(1201, 0);
    memcpy(longest.data(), d.data(), d.size());
    EXPECT_EQ(readAtB(longest), 0);
    // Nothing was stored or acknowledged, and the window is untouched.
    ChatPeer* fromA = bPeer();
    EXPECT_EQ(fromA->lineCount, 0);
    EXPECT_EQ(fromA->highestReceived, 0u);
    EXPECT_EQ(drain(a, 100).size(), 0u);
    // The intact datagram still goes in.
    EXPECT_EQ(readAtB(d), 1);
}

TEST_F(ChatPair, UnlistedOrChangedKeysAreRefused) {
    // The outsider seals correctly with its own key while claiming to be 7.
    c.chat->ownUserId = 7;
    ChatPeer* toB = chatPeerGet(c.chat, 12, nullptr, nullptr);
    ChatPending* p = queue(toB, "olen Aki");
    chatPacketSend(c.chat, toB, p);
    auto got = drain(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(chatDatagramRead(b.chat, got[0].first.data(), got[0].first.size(), &c.address), 0);
    // The same with a's listed key copied into the header: the tag fails.
    Datagram forged = got[0].first;
    memcpy(forged.data() + 26, a.chat->ownPublic, 32);
    EXPECT_EQ(chatDatagramRead(b.chat, forged.data(), forged.size(), &c.address), 0);

    // a's genuine datagram while the service lists another key for 7: refused
    // although its tag verifies; with the right listing it goes in.
    Datagram genuine = sendAToB("oikea");
    memcpy(b.chat->keys[0].publicKey, c.chat->ownPublic, 32);
    EXPECT_EQ(readAtB(genuine), 0);
    memcpy(b.chat->keys[0].publicKey, a.chat->ownPublic, 32);
    EXPECT_EQ(readAtB(genuine), 1);

    // A sender that is not listed at all.
    b.chat->keyCount = 0;
    Datagram more = sendAToB("lista");
    EXPECT_EQ(readAtB(more), 0);

    // A datagram for someone else.
    b.chat->keyCount = 1;
    b.chat->ownUserId = 13;
    Datagram other = sendAToB("väärä");
    EXPECT_EQ(readAtB(other), 0);
    b.chat->ownUserId = 12;
    EXPECT_EQ(bPeer()->lineCount, 1);

    // Equal sender and recipient ids are refused even when listed and sealed
    // right.
    c.chat->ownUserId = 12;
    listPeer(b.chat, 12, c.chat->ownPublic, "Peili", c.address);
    c.chat->peerCount = 0;
    chatPeerFree(toB);
    ChatPeer* mirror = chatPeerGet(c.chat, 12, nullptr, nullptr);
    chatPacketSend(c.chat, mirror, queue(mirror, "minä itse"));
    auto self = drain(b);
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(chatDatagramRead(b.chat, self[0].first.data(), self[0].first.size(), &c.address), 0);
    EXPECT_EQ(chatPeerGet(b.chat, 12, nullptr, nullptr)->lineCount, 0);
}

TEST_F(ChatPair, AcknowledgementChecks) {
    Datagram d = sendAToB("kuittaa");
    EXPECT_EQ(readAtB(d), 1);
    auto acks = drain(a);
    ASSERT_EQ(acks.size(), 1u);
    ChatPeer* toB = chatPeerGet(a.chat, 12, nullptr, nullptr);
    Datagram ack = acks[0].first;
    Datagram longer = ack;
    longer.push_back(0);
    EXPECT_EQ(chatDatagramRead(a.chat, longer.data(), longer.size(), &b.address), 0);
    Datagram tampered = ack;
    tampered[CHAT_HEADER] ^= 1;
    chatDatagramRead(a.chat, tampered.data(), tampered.size(), &b.address);
    EXPECT_EQ(toB->pendingCount, 1);
    EXPECT_EQ(toB->lines[0].state, CHAT_LINE_SENDING);

    // An acknowledgement of a counter never sent is ignored.
    ChatPeer* fromA = bPeer();
    chatAckSend(b.chat, fromA, 5, &a.address);
    deliver(a);
    EXPECT_EQ(toB->pendingCount, 1);
    EXPECT_EQ(toB->highestAcked, 0u);

    // The genuine one settles the line, which the views must show: it
    // counts as a change, so the chat window is drawn again.
    EXPECT_EQ(chatDatagramRead(a.chat, ack.data(), ack.size(), &b.address), 1);
    EXPECT_EQ(toB->pendingCount, 0);
    EXPECT_EQ(toB->lines[0].state, CHAT_LINE_DELIVERED);
}

// A listed user whose sender id is put on another user's datagram gets
// nothing: the ids are part of the key and the header is sealed with the
// text. 10 and 7 both sit below 12, so the nonce alone would not tell.
TEST_F(ChatPair, RelabelledSenderIsRefused) {
    listPeer(b.chat, 10, a.chat->ownPublic, "Ilkka", c.address);
    Datagram d = sendAToB("minulta");
    ASSERT_FALSE(d.empty());
    Datagram relabelled = d;
    relabelled[8] = 10;
    EXPECT_EQ(chatDatagramRead(b.chat, relabelled.data(), relabelled.size(), &c.address), 0);
    ChatPeer* impostor = chatPeerGet(b.chat, 10, nullptr, nullptr);
    ASSERT_NE(impostor, nullptr);
    EXPECT_EQ(impostor->lineCount, 0);
    EXPECT_EQ(drain(c, 100).size(), 0u);
    // The genuine datagram is still taken, as from 7.
    EXPECT_EQ(readAtB(d), 1);
    EXPECT_EQ(bPeer()->lineCount, 1);
}

// Datagrams that carry a listed sender's id and key but a tag that does not
// verify cost that sender nothing: no conversation, no rate budget.
TEST_F(ChatPair, ForgedTagsSpendNoBudget) {
    ChatPeer* toB = chatPeerGet(a.chat, 12, nullptr, nullptr);
    toB->lastSent = 100;
    Datagram template_ = sendAToB("pohja");
    ASSERT_FALSE(template_.empty());
    for (int i = 0; i < 2 * CHAT_RATE_MAX; i++) {
        Datagram forged = template_;
        forged[16] = (uint8_t)(i + 1);  // counters 1..40
        forged[forged.size() - 1] ^= 0x55;
        EXPECT_EQ(chatDatagramRead(b.chat, forged.data(), forged.size(), &c.address), 0);
    }
    EXPECT_EQ(b.chat->peerCount, 0);
    // The genuine message gets in and is acknowledged.
    toB->lastSent = 0;
    Datagram genuine = sendAToB("oikea viesti");
    EXPECT_EQ(readAtB(genuine), 1);
    ASSERT_EQ(bPeer()->lineCount, 1);
    EXPECT_STREQ(bPeer()->lines[0].text, "oikea viesti");
    EXPECT_EQ(drain(a).size(), 1u);
}

// Before any cryptography each source host has a small budget: a flood
// from one host (whatever its ports) is cut off there, and other hosts and
// the next window are unaffected.
TEST_F(ChatPair, SourceBudgetBeforeAnyCryptography) {
    Datagram genuine = sendAToB("tulvan alta");
    ASSERT_FALSE(genuine.empty());
    Datagram forged = genuine;
    forged.back() ^= 0x01;
    sockaddr_in flooder = a.address;
    flooder.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2, where nobody listens
    for (int i = 0; i < CHAT_SOURCE_BUDGET; i++) {
        flooder.sin_port = htons((uint16_t)(20000 + i));
        EXPECT_EQ(chatDatagramRead(b.chat, forged.data(), forged.size(), &flooder), 0);
    }
    // Spent: even the genuine datagram from that host is not looked at.
    EXPECT_EQ(chatDatagramRead(b.chat, genuine.data(), genuine.size(), &flooder), 0);
    EXPECT_EQ(b.chat->peerCount, 0);
    // Datagrams that fail the plain checks cost nothing.
    Datagram unlisted = genuine;
    unlisted[8] = 55;
    g_now += CHAT_SOURCE_WINDOW_NS;
    for (int i = 0; i < 2 * CHAT_SOURCE_BUDGET; i++)
        EXPECT_EQ(chatDatagramRead(b.chat, unlisted.data(), unlisted.size(), &flooder), 0);
    // A new window: taken from the flooded host, and from another host.
    EXPECT_EQ(chatDatagramRead(b.chat, genuine.data(), genuine.size(), &flooder), 1);
    Datagram second = sendAToB("toinen");
    EXPECT_EQ(readAtB(second), 1);
    EXPECT_EQ(bPeer()->lineCount, 2);
    // More hosts than the table holds: the oldest window gives way, and
    // every host still gets its budget.
    for (int host = 0; host < 2 * CHAT_SOURCES_MAX; host++) {
        sockaddr_in other = flooder;
        other.sin_addr.s_addr = htonl(0x7F000100u + (uint32_t)host);
        EXPECT_EQ(chatDatagramRead(b.chat, forged.data(), forged.size(), &other), 0);
    }
    Datagram third = sendAToB("kolmas");
    EXPECT_EQ(readAtB(third), 1);
}

// An acknowledgement replayed from elsewhere changes nothing; a fresh one
// from a new address (the peer's mapping moved) moves the direct address.
TEST_F(ChatPair, ReplayedAcknowledgementIsIgnored) {
    Datagram d = sendAToB("kuittaa kerran");
    EXPECT_EQ(readAtB(d), 1);
    auto acks = drain(a);
    ASSERT_EQ(acks.size(), 1u);
    Datagram ack = acks[0].first;
    ChatPeer* toB = chatPeerGet(a.chat, 12, nullptr, nullptr);
    EXPECT_EQ(chatDatagramRead(a.chat, ack.data(), ack.size(), &b.address), 1);  // the line is delivered
    ASSERT_EQ(toB->direct, 1);
    EXPECT_EQ(toB->lastHeardAddress.sin_port, b.address.sin_port);
    const uint64_t heard = toB->lastHeardNs;

    g_now += 1000000000ull;
    EXPECT_EQ(chatDatagramRead(a.chat, ack.data(), ack.size(), &c.address), 0);
    EXPECT_EQ(toB->lastHeardAddress.sin_port, b.address.sin_port);
    EXPECT_EQ(toB->lastHeardNs, heard);

    // b acknowledges again (a lost acknowledgement): fresh, so it counts
    // wherever it comes from.
    chatAckSend(b.chat, bPeer(), 1, &a.address);
    auto fresh = drain(a);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(chatDatagramRead(a.chat, fresh[0].first.data(), fresh[0].first.size(), &c.address), 0);
    EXPECT_EQ(toB->lastHeardAddress.sin_port, c.address.sin_port);
    EXPECT_EQ(toB->lastHeardNs, g_now.load());
    // And its replay from b's old address does not move it back.
    EXPECT_EQ(chatDatagramRead(a.chat, fresh[0].first.data(), fresh[0].first.size(), &b.address), 0);
    EXPECT_EQ(toB->lastHeardAddress.sin_port, c.address.sin_port);
}

TEST_F(ChatPair, RateLimitPerWindow) {
    ChatPeer* toB = chatPeerGet(a.chat, 12, nullptr, nullptr);
    std::vector<Datagram> sent;
    for (int i = 0; i < 22; i++) {
        ChatPending* p = queue(toB, ("viesti " + std::to_string(i)).c_str());
        chatPacketSend(a.chat, toB, p);
        auto got = drain(b);
        ASSERT_EQ(got.size(), 1u);
        sent.push_back(got[0].first);
    }
    int stored = 0;
    for (int i = 0; i < 21; i++) stored += readAtB(sent[i]);
    EXPECT_EQ(stored, 20);
    EXPECT_EQ(bPeer()->lineCount, 20);
    // Just inside the window: still dropped. After it: a new window.
    g_now += 9999999999ull;
    EXPECT_EQ(readAtB(sent[20]), 0);
    g_now += 1;
    EXPECT_EQ(readAtB(sent[20]), 1);
    EXPECT_EQ(readAtB(sent[21]), 1);
}

TEST_F(ChatPair, LineThatCannotBeKeptIsRetriedNotLost) {
    Datagram d = sendAToB("muisti");
    chatTestFailGrowths(1);
    EXPECT_EQ(readAtB(d), 0);
    EXPECT_EQ(drain(a, 100).size(), 0u);  // not acknowledged
    EXPECT_EQ(bPeer()->direct, 0);        // nor taken as heard from
    // The sender's retry is stored and acknowledged.
    EXPECT_EQ(readAtB(d), 1);
    EXPECT_EQ(bPeer()->lineCount, 1);
    EXPECT_EQ(drain(a).size(), 1u);
}

TEST_F(ChatPair, KeysNoncesAndLimits) {
    uint8_t ab[32], ba[32];
    chatKeyDerive(a.chat, b.chat->ownPublic, 12, ab);
    chatKeyDerive(b.chat, a.chat->ownPublic, 7, ba);
    EXPECT_EQ(memcmp(ab, ba, 32), 0);
    uint8_t ac[32];
    chatKeyDerive(a.chat, c.chat->ownPublic, 12, ac);
    EXPECT_NE(memcmp(ab, ac, 32), 0);
    // The same two keys under another user id give another key.
    uint8_t renamed[32];
    chatKeyDerive(a.chat, b.chat->ownPublic, 10, renamed);
    EXPECT_NE(memcmp(ab, renamed, 32), 0);

    // By hand: SHA-256 of the label, the agreement, the two public keys and
    // the two ids (4 bytes little-endian), each pair the smaller first.
    uint8_t shared[32];
    ASSERT_EQ(crypto_scalarmult(shared, a.chat->ownSecret, b.chat->ownPublic), 0);
    bool aFirst = memcmp(a.chat->ownPublic, b.chat->ownPublic, 32) <= 0;
    const uint8_t label[12] = {'r', 'u', 'v', 'v', 'a', '-', 'c', 'h', 'a', 't', '-', '1'};
    const uint8_t ids[8] = {7, 0, 0, 0, 12, 0, 0, 0};
    Sha256State hash;
    sha256Init(&hash);
    sha256Update(&hash, label, sizeof label);
    sha256Update(&hash, shared, sizeof shared);
    sha256Update(&hash, aFirst ? a.chat->ownPublic : b.chat->ownPublic, 32);
    sha256Update(&hash, aFirst ? b.chat->ownPublic : a.chat->ownPublic, 32);
    sha256Update(&hash, ids, sizeof ids);
    uint8_t expected[32];
    sha256Final(&hash, expected);
    EXPECT_EQ(memcmp(ab, expected, 32), 0);

    // A small-order key gives no key, and nothing is sent.
    uint8_t zero[32] = {};
    uint8_t out[32];
    chatKeyDerive(a.chat, zero, 12, out);
    EXPECT_EQ(sodium_is_zero(out, 32), 1);
    ChatPeer* toB = chatPeerGet(a.chat, 12, nullptr, nullptr);
    memset(toB->publicKey, 0, 32);
    chatPacketSend(a.chat, toB, queue(toB, "ei"));
    EXPECT_EQ(drain(b, 100).size(), 0u);

    struct NonceCase {
        int32_t from, to;
        int ack;
        uint8_t byte0, byte1;
    };
    const NonceCase nonces[] = {{7, 12, 0, 0, 0}, {12, 7, 0, 1, 0}, {7, 12, 1, 0, 1}, {12, 7, 1, 1, 1}};
    for (const NonceCase& n : nonces) {
        uint8_t nonce[12];
        chatNonce(n.from, n.to, n.ack, 0x0102030405060708ull, nonce);
        EXPECT_EQ(nonce[0], n.byte0);
        EXPECT_EQ(nonce[1], n.byte1);
        EXPECT_EQ(nonce[2] | nonce[3], 0);
        EXPECT_EQ(nonce[4], 0x08);
        EXPECT_EQ(nonce[11], 0x01);
    }

    // The 65th conversation is refused with the status.
    for (int id = 1000; a.chat->peerCount < CHAT_PEERS_MAX; id++) ASSERT_NE(chatPeerGet(a.chat, id, "x", ""), nullptr);
    EXPECT_EQ(chatPeerGet(a.chat, 5000, "x", ""), nullptr);
    EXPECT_EQ(a.chat->status, CHAT_STATUS_FULL);
    EXPECT_NE(chatPeerGet(a.chat, 1000, "uusi nimi", nullptr), nullptr);
    EXPECT_STREQ(chatPeerGet(a.chat, 1000, nullptr, nullptr)->name, "uusi nimi");

    // The 401st line pushes out the oldest.
    ChatPeer* p = chatPeerGet(a.chat, 1001, nullptr, nullptr);
    for (int i = 0; i < 401; i++) ASSERT_NE(chatLineAdd(p, 0, std::to_string(i).c_str(), (uint64_t)i, 0), nullptr);
    EXPECT_EQ(p->lineCount, CHAT_LINES_MAX);
    EXPECT_STREQ(p->lines[0].text, "1");
    EXPECT_STREQ(p->lines[399].text, "400");
}

// The wire format fixed by hand: header fields, little-endian counter, the
// nonce and the ChaCha20-Poly1305 of the text with the 58-byte header as
// associated data.
TEST_F(ChatPair, WireLayout) {
    ChatPeer* toB = chatPeerGet(a.chat, 12, nullptr, nullptr);
    toB->lastSent = 0x0102030404030201ull - 1;
    Datagram d = sendAToB("abc");
    ASSERT_EQ(d.size(), 77u);
    const uint8_t head[] = {'V', 'N', 'C', '1', 3, 1, 0, 0, 7, 0, 0, 0, 12, 0, 0, 0,
                            0x01, 0x02, 0x03, 0x04, 0x04, 0x03, 0x02, 0x01, 0, 0};
    EXPECT_EQ(memcmp(d.data(), head, sizeof head), 0);
    EXPECT_EQ(memcmp(d.data() + 26, a.chat->ownPublic, 32), 0);
    uint8_t key[32];
    chatKeyDerive(b.chat, a.chat->ownPublic, 7, key);
    uint8_t nonce[12] = {0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x04, 0x03, 0x02, 0x01};
    uint8_t plain[3];
    unsigned long long n = 0;
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(plain, &n, nullptr, d.data() + 58, 19, d.data(), 58, nonce,
                                                        key),
              0);
    EXPECT_EQ(memcmp(plain, "abc", 3), 0);
    // Without the header it does not open.
    EXPECT_NE(crypto_aead_chacha20poly1305_ietf_decrypt(plain, &n, nullptr, d.data() + 58, 19, nullptr, 0, nonce, key),
              0);

    // The punch datagram is too short for the intake.
    const uint8_t punch[8] = {'V', 'N', 'C', '1', 3, 0, 0, 0};
    EXPECT_EQ(chatDatagramRead(b.chat, punch, sizeof punch, &a.address), 0);
}

}  // namespace
