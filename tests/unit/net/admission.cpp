// The host's admission of hellos and knocks, per remote address, on a test
// clock: a burst of 400, then 200 a second; three joins lost to silence
// within two minutes refuse the address for a minute; the table keeps the
// addresses that hold a refusal or lost joins over new ones; key agreements
// are bounded over all sources.
#include <arpa/inet.h>
#include <gtest/gtest.h>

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

TEST(Admission, BurstThenRefillAtTwoHundredASecond) {
    std::unique_ptr<NetSession> s{new NetSession()};
    sockaddr_in a = from(0xC0A80005);
    EXPECT_EQ(allowedOf(s.get(), a, kStart, 1000), (int)NET_ADMIT_BURST);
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
    EXPECT_EQ(allowedOf(s.get(), from(0xC0A80006), kStart + 60 * kS, 1000), 400);
    EXPECT_FALSE(netAdmitAllow(s.get(), &a, kStart + 60 * kS));
    sockaddr_in samePortOther = from(0xC0A80005, 6000);
    EXPECT_FALSE(netAdmitAllow(s.get(), &samePortOther, kStart + 60 * kS));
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

// Key agreements for hellos and knocks over all sources: a burst, then a
// steady share a second, for expected sources and for the rest apart.
TEST(Admission, KeyWorkIsBoundedOverAllSources) {
    std::unique_ptr<NetSession> s{new NetSession()};
    auto taken = [&](bool expected, uint64_t now, int tries) {
        int n = 0;
        for (int i = 0; i < tries; i++) n += netKeyWorkAllow(s.get(), expected, now);
        return n;
    };
    EXPECT_EQ(taken(false, kStart, 1000), (int)NET_KEY_WORK_BURST);
    // The other bucket is untouched by that.
    EXPECT_EQ(taken(true, kStart, 1000), (int)NET_KEY_WORK_BURST);
    EXPECT_EQ(taken(false, kStart + kS / 2, 1000), (int)NET_KEY_WORK_PER_S / 2);
    // Parts of a token are kept: 10 steps of a tenth of a token are one.
    uint64_t step = kS / NET_KEY_WORK_PER_S / 10;
    int sum = 0;
    for (int i = 1; i <= 10; i++) sum += taken(false, kStart + kS / 2 + (uint64_t)i * step, 5);
    EXPECT_EQ(sum, 1);
    EXPECT_EQ(taken(false, kStart + 100 * kS, 1000), (int)NET_KEY_WORK_BURST);
    EXPECT_EQ(s->keyWork.load(), (uint64_t)(3 * NET_KEY_WORK_BURST + NET_KEY_WORK_PER_S / 2 + 1));
}

}  // namespace
