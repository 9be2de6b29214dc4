// The host's token bucket and rate control.
#include <gtest/gtest.h>

#include "net/pacing.h"

namespace {

constexpr uint64_t MS = 1000000ull;
constexpr uint64_t T0 = 1000000ull * MS;  // a clock well past any window

TEST(Pacing, RateStartsCappedAndGrowsOnlyWhilePicturesWait) {
    NetRateControl rc;
    netRateInit(&rc, 500000.0, 2, T0);
    EXPECT_DOUBLE_EQ(rc.rate, 375000.0);
    EXPECT_DOUBLE_EQ(rc.cap, 1000000.0);
    uint64_t now = T0;
    // A pong with nothing waiting leaves the rate.
    netRatePong(&rc, now + MS, now, 0, 100, 100);
    EXPECT_DOUBLE_EQ(rc.rate, 375000.0);
    // Pictures that waited: 5 % per pong, up to the cap.
    for (int i = 0; i < 200; i++) {
        now += 10 * MS;
        rc.tokens = -1;
        rc.lastRefillNs = now;
        EXPECT_FALSE(netRateMaySend(&rc, now));
        double before = rc.rate;
        netRatePong(&rc, now + MS, now, 0, 100 + (uint64_t)i, 100 + (uint64_t)i);
        EXPECT_DOUBLE_EQ(rc.rate, std::min(before * 1.05, 1000000.0));
    }
    EXPECT_DOUBLE_EQ(rc.rate, 1000000.0);
}

TEST(Pacing, LossLowersAtMostOncePerTwoRoundTripsAndNotBelowTheFloor) {
    NetRateControl rc;
    netRateInit(&rc, 100000.0, 1, T0);
    uint64_t now = T0, highest = 0, received = 0;
    int lowered = 0;
    double last = rc.rate;
    uint64_t lastLowered = 0;
    for (int i = 0; i < 300; i++) {
        now += 10 * MS;
        highest += 100;
        received += 50;  // half lost
        netRatePong(&rc, now, now - 5 * MS, 0, highest, received);
        EXPECT_TRUE(rc.losing);
        if (rc.rate < last) {
            // A 5 ms round trip still waits the 200 ms least period.
            if (lowered++) EXPECT_GE(now - lastLowered, 200 * MS) << i;
            lastLowered = now;
        }
        last = rc.rate;
    }
    EXPECT_EQ(lowered, 5);  // 100,000 x 0.8^5 is below the floor
    EXPECT_DOUBLE_EQ(rc.rate, 40000.0);
}

TEST(Pacing, PongCases) {
    struct Case {
        const char* name;
        uint64_t echoedBack;  // now - echoed; 0 with future set
        bool future;
        uint64_t sent, received;
        bool losing, lowered;
    } cases[] = {
        {"few packets lost do not count", 5 * MS, false, 9, 0, false, false},
        {"loss of 5 % is not losing", 5 * MS, false, 100, 95, false, false},
        {"loss above 5 % is", 5 * MS, false, 100, 94, true, true},
        {"queueing delay lowers", 40 * MS, false, 100, 100, false, true},
        {"a future echo is ignored", 0, true, 100, 0, false, false},
    };
    for (const Case& c : cases) {
        NetRateControl rc;
        netRateInit(&rc, 100000.0, 1, T0);
        netRatePong(&rc, T0, T0 - 5 * MS, 0, 1000, 1000);  // base round trip 5 ms
        double before = rc.rate;
        uint64_t now = T0 + 500 * MS;
        uint64_t echoed = c.future ? now + MS : now - c.echoedBack;
        netRatePong(&rc, now, echoed, 0, 1000 + c.sent, 1000 + c.received);
        EXPECT_EQ(rc.losing != 0, c.losing) << c.name;
        EXPECT_EQ(rc.rate < before, c.lowered) << c.name;
        if (c.future) EXPECT_EQ(rc.previous[0].highest, 1000u) << c.name;
    }
}

TEST(Pacing, PongsOfTwoGuestsWithDifferentCountersAreNoLoss) {
    NetRateControl rc;
    netRateInit(&rc, 100000.0, 2, T0);
    uint64_t now = T0;
    for (int i = 0; i < 20; i++) {
        now += 50 * MS;
        // The guests joined at different times: their counters differ.
        uint64_t base = (i % 2) ? 5000 : 200;
        netRatePong(&rc, now, now - 5 * MS, i % 2, base + 10 * (uint64_t)i, base + 10 * (uint64_t)i);
        EXPECT_FALSE(rc.losing) << i;
    }
    EXPECT_DOUBLE_EQ(rc.rate, 100000.0);
}

TEST(Pacing, EachGuestsLossIsJudgedOnItsOwnCounters) {
    // Guest 0 loses half of what it is sent; guest 1, which joined later
    // and counts far higher, loses nothing. Mixed, the two hid guest 0's
    // loss: its pongs showed the counters going back, guest 1's none lost.
    NetRateControl rc;
    netRateInit(&rc, 100000.0, 2, T0);
    uint64_t now = T0;
    int losing[2] = {0, 0};
    for (int i = 1; i <= 20; i++) {
        now += 50 * MS;
        int guest = i % 2;
        uint64_t highest = guest ? 90000 + 40 * (uint64_t)i : 40 * (uint64_t)i;
        uint64_t received = guest ? highest : 20 * (uint64_t)i;
        netRatePong(&rc, now, now - 5 * MS, guest, highest, received);
        losing[guest] += rc.losing;
    }
    EXPECT_EQ(losing[0], 10);
    EXPECT_EQ(losing[1], 0);
    EXPECT_LT(rc.rate, 100000.0 * 0.8 + 1);

    // A new guest in a slot counts from 0 again: its first pong is judged on
    // its own counters (a third lost), not against the higher ones of the
    // guest before it, which would hide that.
    netRateGuestReset(&rc, 0);
    netRatePong(&rc, now + 50 * MS, now + 45 * MS, 0, 30, 20);
    EXPECT_TRUE(rc.losing);
    EXPECT_EQ(rc.previous[0].highest, 30u);
}

TEST(Pacing, PollTimeoutFollowsTheBucket) {
    NetRateControl rc;
    netRateInit(&rc, 100000.0, 1, T0);
    bool idle = false;
    // A picture pending, no guest: the idle period.
    EXPECT_EQ(netRatePollTimeout(&rc, T0, 0, false, &idle), 100);
    EXPECT_FALSE(idle);
    // Tokens below zero: the time until the bucket refills, plus one.
    rc.tokens = -1000;  // 10 ms at 100,000 bytes/s
    EXPECT_EQ(netRatePollTimeout(&rc, T0, 1, false, &idle), 11);
    EXPECT_EQ(netRatePollTimeout(&rc, T0, 1, true, &idle), 5);
    rc.tokens = -100000;  // a second: capped to the idle period
    EXPECT_EQ(netRatePollTimeout(&rc, T0, 1, false, &idle), 100);
    // Refilled: at once; the bucket holds at most 50 ms.
    netRateRefill(&rc, T0 + 10000 * MS);
    EXPECT_DOUBLE_EQ(rc.tokens, 5000.0);
    EXPECT_EQ(netRatePollTimeout(&rc, T0 + 10000 * MS, 1, false, &idle), 0);
    rc.picturePending = 0;
    EXPECT_EQ(netRatePollTimeout(&rc, T0 + 10000 * MS, 1, false, &idle), 100);
    EXPECT_TRUE(idle);
}

}  // namespace
