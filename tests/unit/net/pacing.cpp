// The host's token bucket and rate control.
#include <gtest/gtest.h>

#include "net/pacing.h"

namespace {

constexpr uint64_t MS = 1000000ull;
constexpr uint64_t T0 = 1000000ull * MS;  // a clock well past any window

// A rate control with these guests in, as the host has it after their joins.
NetRateControl withGuests(double streamRate, int guests) {
    NetRateControl rc;
    netRateInit(&rc, streamRate, guests, T0);
    for (int g = 0; g < guests; g++) netRateGuestJoin(&rc, g);
    return rc;
}

// A ping sent at echoed and its pong from guest at now.
bool pong(NetRateControl* rc, uint64_t now, uint64_t echoed, int guest, uint64_t highest, uint64_t received) {
    netRatePingSent(rc, echoed);
    return netRatePong(rc, now, echoed, guest, highest, received);
}

TEST(Pacing, RateStartsCappedAndGrowsOnlyWhilePicturesWait) {
    NetRateControl rc = withGuests(500000.0, 2);
    EXPECT_DOUBLE_EQ(rc.rate, 375000.0);
    EXPECT_DOUBLE_EQ(rc.cap, 1000000.0);
    uint64_t now = T0;
    // A pong with nothing waiting leaves the rate.
    EXPECT_TRUE(pong(&rc, now + MS, now, 0, 100, 100));
    EXPECT_DOUBLE_EQ(rc.rate, 375000.0);
    // Pictures that waited: 5 % per pong, up to the cap.
    for (int i = 0; i < 200; i++) {
        now += 10 * MS;
        rc.tokens = -1;
        rc.lastRefillNs = now;
        EXPECT_FALSE(netRateMaySend(&rc, now));
        double before = rc.rate;
        pong(&rc, now + MS, now, 0, 100 + (uint64_t)i, 100 + (uint64_t)i);
        EXPECT_DOUBLE_EQ(rc.rate, std::min(before * 1.05, 1000000.0));
    }
    EXPECT_DOUBLE_EQ(rc.rate, 1000000.0);
}

TEST(Pacing, LossLowersAtMostOncePerTwoRoundTripsAndNotBelowTheFloor) {
    NetRateControl rc = withGuests(100000.0, 1);
    uint64_t now = T0, highest = 0, received = 0;
    int lowered = 0;
    double last = rc.rate;
    uint64_t lastLowered = 0;
    for (int i = 0; i < 300; i++) {
        now += 10 * MS;
        highest += 100;
        received += 50;  // half lost
        pong(&rc, now, now - 5 * MS, 0, highest, received);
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
        NetRateControl rc = withGuests(100000.0, 1);
        pong(&rc, T0, T0 - 5 * MS, 0, 1000, 1000);  // base round trip 5 ms
        double before = rc.rate;
        uint64_t now = T0 + 500 * MS;
        uint64_t echoed = c.future ? now + MS : now - c.echoedBack;
        EXPECT_EQ(pong(&rc, now, echoed, 0, 1000 + c.sent, 1000 + c.received), !c.future) << c.name;
        EXPECT_EQ(rc.losing != 0, c.losing) << c.name;
        EXPECT_EQ(rc.rate < before, c.lowered) << c.name;
        if (c.future) EXPECT_EQ(rc.guests[0].highest, 1000u) << c.name;
    }
}

// Only a ping the host sent lately, and each once per guest: echoes of old
// or made-up times are dropped before they are measured.
TEST(Pacing, PongsOfTimesNotSentOrLongAgoAreDropped) {
    NetRateControl rc = withGuests(100000.0, 2);
    uint64_t now = T0;
    for (int i = 0; i < 40; i++) {
        now += 100 * MS;
        netRatePingSent(&rc, now);
    }
    EXPECT_TRUE(netRatePong(&rc, now + 5 * MS, now, 0, 100, 100));
    struct Case {
        const char* name;
        uint64_t echoed;
        int guest;
        bool taken;
    } cases[] = {
        {"a time never sent", now - 50 * MS, 1, false},
        {"a ping pushed out of the kept ones", now - 25 * 100 * MS, 1, false},
        {"the newest ping again from the same guest", now, 0, false},
        {"an older ping after a newer one", now - 100 * MS, 0, false},
        {"the same ping from another guest", now, 1, true},
        {"a guest not in", now, 2, false},
        {"zero", 0, 1, false},
    };
    for (const Case& c : cases) {
        double rate = rc.rate;
        uint64_t highest = rc.guests[c.guest].highest;
        EXPECT_EQ(netRatePong(&rc, now + 5 * MS, c.echoed, c.guest, highest + 100, highest + 100), c.taken) << c.name;
        EXPECT_DOUBLE_EQ(rc.rate, rate) << c.name;
        if (!c.taken) EXPECT_EQ(rc.guests[c.guest].highest, highest) << c.name;
    }
    // A ping older than 2 s is dropped even while it is still kept.
    NetRateControl quiet = withGuests(100000.0, 1);
    netRatePingSent(&quiet, T0);
    EXPECT_FALSE(netRatePong(&quiet, T0 + 2001 * MS, T0, 0, 10, 10));
    EXPECT_TRUE(netRatePong(&quiet, T0 + 2000 * MS, T0, 0, 10, 10));
}

TEST(Pacing, PongsOfTwoGuestsWithDifferentCountersAreNoLoss) {
    NetRateControl rc = withGuests(100000.0, 2);
    uint64_t now = T0;
    for (int i = 0; i < 20; i++) {
        now += 50 * MS;
        // The guests joined at different times: their counters differ.
        uint64_t base = (i % 2) ? 5000 : 200;
        pong(&rc, now, now - 5 * MS, i % 2, base + 10 * (uint64_t)i, base + 10 * (uint64_t)i);
        EXPECT_FALSE(rc.losing) << i;
    }
    EXPECT_DOUBLE_EQ(rc.rate, 100000.0);
}

// Each guest's pace is its own: guest 0 loses half of what it is sent (or
// says so, or echoes pings late), guest 1 loses nothing. Guest 0's own rate
// falls to the floor; the stream keeps guest 1's.
TEST(Pacing, OneGuestsLossOrDelayLowersOnlyItsOwnRate) {
    struct Case {
        const char* name;
        bool late;  // guest 0 echoes its pings late instead of losing
    } cases[] = {{"loss", false}, {"delay", true}};
    for (const Case& c : cases) {
        NetRateControl rc = withGuests(100000.0, 2);
        uint64_t now = T0;
        int losing[2] = {0, 0};
        for (int i = 1; i <= 200; i++) {
            now += 50 * MS;
            int guest = i % 2;
            uint64_t highest = guest ? 90000 + 40 * (uint64_t)i : 40 * (uint64_t)i;
            uint64_t received = guest || c.late ? highest : 20 * (uint64_t)i;
            // Late: fresh at first, so its base is low, then 900 ms old.
            uint64_t back = guest == 0 && c.late && i > 20 ? 900 * MS : 5 * MS;
            netRatePingSent(&rc, now - back);
            netRatePong(&rc, now, now - back, guest, highest, received);
            losing[guest] += rc.losing;
        }
        EXPECT_EQ(losing[0], c.late ? 0 : 100) << c.name;
        EXPECT_EQ(losing[1], 0) << c.name;
        EXPECT_DOUBLE_EQ(rc.guests[0].rate, 40000.0) << c.name;
        EXPECT_DOUBLE_EQ(rc.guests[1].rate, 100000.0) << c.name;
        EXPECT_DOUBLE_EQ(rc.rate, 100000.0) << c.name;
        // Guest 1 leaves: the stream goes at what guest 0's link carries.
        netRateGuestLeave(&rc, 1);
        EXPECT_DOUBLE_EQ(rc.rate, 40000.0) << c.name;
    }

    // Congestion at the host shows on both: both back off, and the stream.
    NetRateControl rc = withGuests(100000.0, 2);
    uint64_t now = T0;
    for (int i = 1; i <= 40; i++) {
        now += 50 * MS;
        int guest = i % 2;
        pong(&rc, now, now - 5 * MS, guest, 40 * (uint64_t)i, 20 * (uint64_t)i);
    }
    EXPECT_LT(rc.rate, 100000.0 * 0.8 + 1);
}

TEST(Pacing, ANewGuestCountsFromItsOwnStart) {
    // A new guest in a slot counts from 0 again: its first pong is judged on
    // its own counters (a third lost), not against the higher ones of the
    // guest before it, which would hide that; and it starts at the stream's
    // rate.
    NetRateControl rc = withGuests(100000.0, 1);
    pong(&rc, T0 + 10 * MS, T0 + 5 * MS, 0, 90000, 90000);
    netRateGuestLeave(&rc, 0);
    EXPECT_DOUBLE_EQ(rc.rate, 100000.0);
    netRateGuestJoin(&rc, 0);
    EXPECT_DOUBLE_EQ(rc.guests[0].rate, 100000.0);
    EXPECT_TRUE(pong(&rc, T0 + 60 * MS, T0 + 55 * MS, 0, 30, 20));
    EXPECT_TRUE(rc.losing);
    EXPECT_EQ(rc.guests[0].highest, 30u);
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
