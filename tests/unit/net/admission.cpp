// The host's admission of hellos and knocks, per remote address, on a test
// clock: a new address starts with a few, refills by whole tokens at 200 a
// second up to 400, also while it sends faster than that; three joins lost
// to silence within two minutes refuse the address for a minute; the table
// keeps the addresses that hold a refusal or lost joins over new ones; key
// agreements are paid from buckets, each join request's own for its own
// sources, so that a flood from elsewhere cannot spend them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "net/host.h"

namespace {

constexpr uint64_t kMs = 1000000ull;
constexpr uint64_t kS = 1000000000ull;
constexpr uint64_t kStart = 1000 * kS;

sockaddr_in from(uint32_t address, uint16_t port = 5000) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

int allowedOf(NetSession* s, const sockaddr_in& a, uint64_t now, int tries) {
    int allowed = 0;
    for (int i = 0; i < tries; i++) allowed += netAdmitAllow(s, &a, now);
    return allowed;
}

TEST(Admission, ANewAddressStartsLowAndRefillsToTheBurst) {
    std::unique_ptr<NetSession> s{new NetSession()};
    sockaddr_in a = from(0xC0A80005);
    EXPECT_EQ(allowedOf(s.get(), a, kStart, 1000), (int)NET_ADMIT_START);
    struct Step {
        uint64_t after;  // since the start; each step waits from the one before
        int tries, allowed;
    } steps[] = {
        {4 * kMs, 5, 0},                 // under one token's time: still empty
        {9 * kMs, 5, 1},                 // 5 ms more is one token
        {109 * kMs, 50, 20},             // 100 ms more: 20
        {60 * kS, 1000, 400},            // a long pause fills only to the burst
    };
    for (const Step& st : steps) EXPECT_EQ(allowedOf(s.get(), a, kStart + st.after, st.tries), st.allowed) << st.after;
    // Another address has its own bucket, and the source port does not
    // make a new one.
    EXPECT_EQ(allowedOf(s.get(), from(0xC0A80006), kStart + 60 * kS, 1000), (int)NET_ADMIT_START);
    EXPECT_FALSE(netAdmitAllow(s.get(), &a, kStart + 60 * kS));
    sockaddr_in samePortOther = from(0xC0A80005, 6000);
    EXPECT_FALSE(netAdmitAllow(s.get(), &samePortOther, kStart + 60 * kS));
}

// A sender faster than one token's time (5 ms) earns the refill all the
// same: parts of a token carry over from one datagram to the next.
TEST(Admission, ASteadySenderFasterThanTheRefillStillEarnsIt) {
    const uint64_t gaps[] = {1 * kMs, 3 * kMs, 4 * kMs};
    for (uint64_t gap : gaps) {
        std::unique_ptr<NetSession> s{new NetSession()};
        sockaddr_in a = from(0x0A000009);
        int allowed = 0;
        const uint64_t span = 10 * kS;
        for (uint64_t t = 0; t <= span; t += gap) allowed += netAdmitAllow(s.get(), &a, kStart + t);
        uint64_t last = span / gap * gap;
        EXPECT_EQ(allowed, (int)(NET_ADMIT_START + last * NET_ADMIT_PER_S / kS)) << gap;
    }
}

// Addresses that take turns, more of them than the table holds, each
// sending a burst: every one starts from the few of a new entry, never
// from the full burst, however often its entry was given up.
TEST(Admission, RotatingAddressesEarnNoBursts) {
    std::unique_ptr<NetSession> s{new NetSession()};
    const uint32_t sources = 2 * NET_ADMISSIONS + 1;
    uint64_t now = kStart;
    for (int round = 0; round < 3; round++)
        for (uint32_t i = 0; i < sources; i++, now += 100000)  // 0.1 ms a turn: not one token's time
            EXPECT_EQ(allowedOf(s.get(), from(0x0E000000 + i), now, 500), (int)NET_ADMIT_START) << round << " " << i;
}

TEST(Admission, ThreeLostJoinsRefuseTheAddressForAMinute) {
    std::unique_ptr<NetSession> s{new NetSession()};
    sockaddr_in a = from(0x0A000002);
    netAdmitFail(s.get(), &a, kStart);
    netAdmitFail(s.get(), &a, kStart + 30 * kS);
    EXPECT_TRUE(netAdmitAllow(s.get(), &a, kStart + 31 * kS));
    netAdmitFail(s.get(), &a, kStart + 60 * kS);  // the third within 120 s
    EXPECT_FALSE(netAdmitAllow(s.get(), &a, kStart + 61 * kS));
    EXPECT_FALSE(netAdmitAllow(s.get(), &a, kStart + 119 * kS));  // refused until 60 s after the third
    EXPECT_FALSE(netAdmitAllow(s.get(), &a, kStart + 120 * kS - 1));
    EXPECT_TRUE(netAdmitAllow(s.get(), &a, kStart + 120 * kS));
    // Others are not refused with it.
    sockaddr_in b = from(0x0A000003);
    EXPECT_TRUE(netAdmitAllow(s.get(), &b, kStart + 61 * kS));

    // Losses spread over more than two minutes start a new count each time.
    std::unique_ptr<NetSession> t{new NetSession()};
    for (int i = 0; i < 6; i++) netAdmitFail(t.get(), &a, kStart + (uint64_t)i * 121 * kS);
    EXPECT_TRUE(netAdmitAllow(t.get(), &a, kStart + 6 * 121 * kS));
    // After a refusal the count starts again: two more are not enough.
    netAdmitFail(s.get(), &a, kStart + 130 * kS);
    netAdmitFail(s.get(), &a, kStart + 131 * kS);
    EXPECT_TRUE(netAdmitAllow(s.get(), &a, kStart + 132 * kS));
}

// The table makes room for new addresses from the least recently seen
// entries that hold nothing; an address refused after lost joins, or with
// lost joins counting, stays in however many others come.
TEST(Admission, NewAddressesNeverPushOutARefusal) {
    std::unique_ptr<NetSession> s{new NetSession()};
    sockaddr_in refused = from(0x0A010000), counting = from(0x0A010001);
    for (int i = 0; i < NET_LOST_JOINS_REFUSE; i++) netAdmitFail(s.get(), &refused, kStart + (uint64_t)i * kS);
    netAdmitFail(s.get(), &counting, kStart + 2 * kS);
    uint64_t now = kStart + 3 * kS;
    EXPECT_FALSE(netAdmitAllow(s.get(), &refused, now));
    // Many more addresses than the table holds, each once, rotating.
    for (uint32_t i = 0; i < 10 * (uint32_t)NET_ADMISSIONS; i++) {
        sockaddr_in a = from(0x0B000000 + i);
        EXPECT_TRUE(netAdmitAllow(s.get(), &a, now + i * kMs)) << i;
    }
    now += 10 * NET_ADMISSIONS * kMs;
    EXPECT_FALSE(netAdmitAllow(s.get(), &refused, now));
    // The lost join still counts: two more refuse the address.
    netAdmitFail(s.get(), &counting, now);
    netAdmitFail(s.get(), &counting, now);
    EXPECT_FALSE(netAdmitAllow(s.get(), &counting, now));
    // The refusal ends on time; the address is then as any other.
    EXPECT_TRUE(netAdmitAllow(s.get(), &refused, kStart + 2 * kS + NET_REFUSE_NS));

    // A table in which every entry holds a refusal takes no new address.
    std::unique_ptr<NetSession> t{new NetSession()};
    for (uint32_t i = 0; i < (uint32_t)NET_ADMISSIONS; i++) {
        sockaddr_in a = from(0x0C000000 + i);
        for (int k = 0; k < NET_LOST_JOINS_REFUSE; k++) netAdmitFail(t.get(), &a, kStart);
    }
    sockaddr_in newcomer = from(0x0D000001);
    EXPECT_FALSE(netAdmitAllow(t.get(), &newcomer, kStart + kS));
    EXPECT_TRUE(netAdmitAllow(t.get(), &newcomer, kStart + NET_REFUSE_NS + kS));
}

// Key agreements come from buckets: a burst, then a steady share a second;
// one bucket's spending leaves the others as they were.
TEST(Admission, KeyWorkIsBoundedPerBucket) {
    std::unique_ptr<NetSession> s{new NetSession()};
    NetKeyWorkBucket request = {NET_KEY_WORK_START, kStart};  // as a new join request starts
    auto taken = [&](NetKeyWorkBucket* b, uint64_t now, int tries) {
        int n = 0;
        for (int i = 0; i < tries; i++) n += netKeyWorkTake(s.get(), b, now);
        return n;
    };
    EXPECT_EQ(taken(&s->keyWorkOther, kStart, 1000), (int)NET_KEY_WORK_BURST);
    // The others are untouched by that.
    EXPECT_EQ(taken(&s->keyWorkExpected, kStart, 1000), (int)NET_KEY_WORK_BURST);
    EXPECT_EQ(taken(&request, kStart, 1000), (int)NET_KEY_WORK_START);
    EXPECT_EQ(taken(&s->keyWorkOther, kStart + kS / 2, 1000), (int)NET_KEY_WORK_PER_S / 2);
    // Parts of a token are kept: 10 steps of a tenth of a token are one.
    uint64_t step = kS / NET_KEY_WORK_PER_S / 10;
    int sum = 0;
    for (int i = 1; i <= 10; i++) sum += taken(&s->keyWorkOther, kStart + kS / 2 + (uint64_t)i * step, 5);
    EXPECT_EQ(sum, 1);
    EXPECT_EQ(taken(&s->keyWorkOther, kStart + 100 * kS, 1000), (int)NET_KEY_WORK_BURST);
    EXPECT_EQ(taken(&request, kStart + 100 * kS, 1000), (int)NET_KEY_WORK_BURST);
    EXPECT_EQ(s->keyWork.load(), (uint64_t)(4 * NET_KEY_WORK_BURST + NET_KEY_WORK_START + NET_KEY_WORK_PER_S / 2 + 1));
}

void keyOf(uint8_t key[NET_KEY], int n) {
    memset(key, 0, NET_KEY);
    key[0] = (uint8_t)n;
    key[1] = 0x5a;
}

NetJoinEntry* joinAt(NetSession* s, int index, int user, char letter, uint32_t candidate) {
    NetJoinEntry* e = &s->joins[index];
    *e = {};
    e->inUse = 1;
    e->userId = user;
    memset(e->ticket, letter, NET_TICKET_TEXT);
    e->expiresNs = kStart + 45 * kS;
    e->candidateHosts[0] = htonl(candidate);
    e->candidateCount = 1;
    e->work = e->elsewhere = NetKeyWorkBucket{NET_KEY_WORK_START, kStart};
    return e;
}

// Which bucket pays for a knock before any key work: the request whose
// source it comes from, the request its key or known ticket belongs to, or
// for sealed knocks from sources nobody lists, the session's last bucket;
// nothing while no live request could take the key.
TEST(Admission, AKnockIsPaidByTheRequestItComesFrom) {
    std::unique_ptr<NetSession> s{new NetSession()};
    NetJoinEntry* first = joinAt(s.get(), 0, 11, 'a', 0x0A000001);
    NetJoinEntry* second = joinAt(s.get(), 3, 12, 'b', 0x0A000002);
    const uint32_t invitedAt = 0x0A000003, stranger = 0x0A0000FF;
    uint8_t k1[NET_KEY], k2[NET_KEY], k9[NET_KEY];
    keyOf(k1, 1);
    keyOf(k2, 2);
    keyOf(k9, 9);
    const char ta[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", tb[] = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    const char tc[] = "cccccccccccccccccccccccccccccccc";
    const uint64_t now = kStart + kS;
    auto budget = [&](const uint8_t* key, const char* ticket, uint32_t source) {
        sockaddr_in a = from(source);
        return netKnockBudget(s.get(), key, ticket, &a, now);
    };
    struct Case {
        const char* what;
        const uint8_t* key;
        const char* ticket;
        uint32_t source;
        NetKeyWorkBucket* pays;
    };
    const Case waiting[] = {
        {"a sealed knock from the first's candidate", k9, nullptr, 0x0A000001, &first->work},
        {"a sealed knock from the second's candidate", k9, nullptr, 0x0A000002, &second->work},
        {"a sealed knock from a stranger", k9, nullptr, stranger, &s->keyWorkOther},
        {"the first's ticket, known, from its candidate", k9, ta, 0x0A000001, &first->work},
        {"the first's ticket, known, from a stranger", k9, ta, stranger, &first->elsewhere},
        {"a ticket no request has", k9, tc, 0x0A000001, nullptr},
    };
    for (const Case& c : waiting) EXPECT_EQ(budget(c.key, c.ticket, c.source), c.pays) << c.what;

    // The first takes key 1, whose invitation went to a third address.
    first->keyTaken = 1;
    memcpy(first->guestKey, k1, NET_KEY);
    memcpy(s->inviteLogKeys[0], k1, NET_KEY);
    s->inviteLogHosts[0] = htonl(invitedAt);
    s->inviteLogCount = 1;
    const Case firstBound[] = {
        {"its key from its candidate", k1, nullptr, 0x0A000001, &first->work},
        {"its key from where its invitation went", k1, nullptr, invitedAt, &first->work},
        {"its key from a stranger", k1, ta, stranger, &first->elsewhere},
        {"its key, sealed, from a stranger", k1, nullptr, stranger, &first->elsewhere},
        {"another key from its candidate", k9, nullptr, 0x0A000001, &first->elsewhere},
        {"another key with its ticket", k9, ta, 0x0A000001, nullptr},
        {"another key from a stranger, the second still waiting", k9, nullptr, stranger, &s->keyWorkOther},
    };
    for (const Case& c : firstBound) EXPECT_EQ(budget(c.key, c.ticket, c.source), c.pays) << c.what;

    // Both bound: only their own keys are worth any work.
    second->keyTaken = 1;
    memcpy(second->guestKey, k2, NET_KEY);
    const Case bothBound[] = {
        {"an unknown key from a candidate", k9, nullptr, 0x0A000002, nullptr},
        {"an unknown key from a stranger", k9, nullptr, stranger, nullptr},
        {"the second's key, known ticket", k2, tb, 0x0A000002, &second->work},
        {"the second's key with the first's ticket", k2, ta, 0x0A000002, nullptr},
    };
    for (const Case& c : bothBound) EXPECT_EQ(budget(c.key, c.ticket, c.source), c.pays) << c.what;

    // An expired request pays for nothing and takes nothing.
    first->expiresNs = now;
    EXPECT_EQ(budget(k1, nullptr, 0x0A000001), nullptr);
    EXPECT_EQ(budget(k1, ta, 0x0A000001), nullptr);

    // One request's bucket spent to nothing leaves the other's whole.
    sockaddr_in own = from(0x0A000002);
    int spent = 0;
    while (netKeyWorkTake(s.get(), &second->elsewhere, now)) spent++;
    EXPECT_EQ(spent, (int)NET_KEY_WORK_START + (int)NET_KEY_WORK_PER_S);
    EXPECT_EQ(netKnockBudget(s.get(), k2, nullptr, &own, now), &second->work);
    EXPECT_TRUE(netKeyWorkTake(s.get(), &second->work, now));
}

}  // namespace
