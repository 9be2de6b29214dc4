// The host's admission of hellos and knocks, per remote address, on a test
// clock: a burst of 400, then 200 a second; three joins lost to silence
// within two minutes refuse the address for a minute; the table keeps the
// most recently seen addresses.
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

TEST(Admission, FullTableForgetsTheLeastRecentlySeen) {
    std::unique_ptr<NetSession> s{new NetSession()};
    // Address 0 empties its bucket first; then 64 others fill the table,
    // the newest of them pushing out address 0, the least recently seen.
    sockaddr_in first = from(0x0A010000);
    EXPECT_EQ(allowedOf(s.get(), first, kStart, 400), 400);
    EXPECT_FALSE(netAdmitAllow(s.get(), &first, kStart));
    for (uint32_t i = 1; i < (uint32_t)NET_ADMISSIONS; i++) {
        sockaddr_in a = from(0x0A010000 + i);
        EXPECT_TRUE(netAdmitAllow(s.get(), &a, kStart + i * kMs));
    }
    // The table is full; one more address takes the place of the oldest.
    sockaddr_in extra = from(0x0A020000);
    EXPECT_TRUE(netAdmitAllow(s.get(), &extra, kStart + 100 * kMs));
    // Address 0 comes back as new: a full bucket again, and it in turn
    // pushes out address 1, so address 2 keeps its spent token.
    EXPECT_TRUE(netAdmitAllow(s.get(), &first, kStart + 101 * kMs));
    int found = 0;
    for (const NetAdmission& e : s->admissions) found += e.inUse && e.address.sin_addr.s_addr == htonl(0x0A010001);
    EXPECT_EQ(found, 0);
    int kept = 0;
    for (const NetAdmission& e : s->admissions)
        if (e.inUse && e.address.sin_addr.s_addr == htonl(0x0A010002)) kept = (int)e.tokens;
    EXPECT_EQ(kept, 399);
}

}  // namespace
