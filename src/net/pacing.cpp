// Token bucket and rate control of the session host.
#include "net/pacing.h"

#include <algorithm>

// The stream follows the guest whose link carries the most; with no guest
// in, it keeps the rate it had.
static void streamRateUpdate(NetRateControl* rc) {
    double best = 0;
    for (const NetRateGuest& g : rc->guests)
        if (g.active) best = std::max(best, g.rate);
    if (best > 0) rc->rate = best;
}

void netRateCap(NetRateControl* rc, int guests) {
    // No guests counts as one, so the cap does not drop to 0. A streamRate of 200,000 with 3
    // guests gives 600,000.
    rc->cap = rc->streamRate * (double)std::max(guests, 1);
}

void netRateInit(NetRateControl* rc, double streamRate, int guests, uint64_t now) {
    *rc = {};
    rc->streamRate = streamRate;
    // A streamRate of 500,000 starts at 375,000 and has to climb from there through pongs.
    rc->rate = std::min(streamRate, NET_RATE_START_MAX);
    netRateCap(rc, guests);
    rc->lastRefillNs = now;
    rc->picturePending = 1;
}

void netRateRefill(NetRateControl* rc, uint64_t now) {
    if (now > rc->lastRefillNs) rc->tokens += (double)(now - rc->lastRefillNs) * rc->rate / 1e9;
    // At 200,000 bytes/s the bucket holds at most 10,000 bytes, so a long pause does not save up a
    // large burst.
    rc->tokens = std::min(rc->tokens, rc->rate * (double)NET_BUCKET_MS / 1000.0);
    rc->lastRefillNs = now;
}

int netRatePollTimeout(NetRateControl* rc, uint64_t now, int guests, bool mousePending, bool* idle) {
    int ms;
    *idle = false;
    if (!rc->picturePending) {
        ms = NET_POLL_IDLE_MS;
        *idle = true;
    } else if (guests <= 0) {
        ms = NET_POLL_IDLE_MS;
    } else {
        netRateRefill(rc, now);
        if (rc->tokens > 0) {
            ms = 0;
        } else {
            // Time until the debt is paid: -2,000 tokens at 200,000 bytes/s is 10,000,000 ns,
            // which gives a quotient of 10 and a sleep of 11 ms. The extra millisecond matters
            // because sending needs more than 0 tokens.
            uint64_t wait = (uint64_t)(-rc->tokens / rc->rate * 1e9);
            uint64_t quotient = (wait + 1) / 1000000ull;
            ms = quotient > 98 ? NET_POLL_IDLE_MS : (int)quotient + 1;
        }
    }
    if (mousePending) ms = std::min(ms, NET_POLL_MOUSE_MS);
    return ms;
}

// Any positive balance lets a whole picture go; netRateCharge may then push the balance below 0,
// which delays the next one. A refusal marks the active guests limited, which is what allows
// netRatePong to raise their rates.
bool netRateMaySend(NetRateControl* rc, uint64_t now) {
    netRateRefill(rc, now);
    if (rc->tokens > 0) return true;
    rc->picturePending = 1;
    rc->limited = 1;
    for (NetRateGuest& g : rc->guests)
        if (g.active) g.limited = 1;
    return false;
}

void netRateCharge(NetRateControl* rc, size_t bytes) { rc->tokens -= (double)bytes; }

void netRatePingSent(NetRateControl* rc, uint64_t sentNs) {
    rc->pings[rc->pingNext] = sentNs;
    rc->pingNext = (rc->pingNext + 1) % NET_PINGS_KEPT;
}

void netRateGuestJoin(NetRateControl* rc, int guest) {
    if (guest < 0 || guest >= NET_RATE_GUESTS) return;
    NetRateGuest* g = &rc->guests[guest];
    *g = {};
    g->active = 1;
    // Starting at the current rate means the newcomer does not move the stream's rate.
    g->rate = rc->rate;
}

void netRateGuestLeave(NetRateControl* rc, int guest) {
    if (guest < 0 || guest >= NET_RATE_GUESTS) return;
    rc->guests[guest] = {};
    streamRateUpdate(rc);
}

static bool pingKnown(const NetRateControl* rc, uint64_t echoed) {
    // Unused ping entries are 0, so an echo of 0 would otherwise match one.
    if (echoed == 0) return false;
    for (uint64_t sent : rc->pings)
        if (sent == echoed) return true;
    return false;
}

bool netRatePong(NetRateControl* rc, uint64_t now, uint64_t echoed, int guest, uint64_t highest, uint64_t received) {
    if (echoed > now || guest < 0 || guest >= NET_RATE_GUESTS) return false;
    NetRateGuest* g = &rc->guests[guest];
    // Only a ping this host sent lately, and each once: an echo of an old
    // time would pass for a long queue and slow the stream down.
    if (!g->active || now - echoed > NET_PONG_MAX_AGE_NS || echoed <= g->lastEchoNs || !pingKnown(rc, echoed))
        return false;
    g->lastEchoNs = echoed;
    uint64_t rtt = now - echoed;
    g->baseRttNs = g->baseRttNs ? std::min(g->baseRttNs, rtt) : rtt;
    g->windowMinNs = g->windowMinNs ? std::min(g->windowMinNs, rtt) : rtt;
    // After each window the base becomes that window's minimum, so it can also rise: a path that
    // went from 20 ms to 60 ms stops counting as queueing.
    if (now - g->windowStartNs > NET_RTT_WINDOW_NS) {
        g->baseRttNs = g->windowMinNs;
        g->windowMinNs = rtt;
        g->windowStartNs = now;
    }
    uint64_t sent = highest >= g->highest ? highest - g->highest : 0;
    uint64_t got = received >= g->received ? received - g->received : 0;
    // Losing means more than 5% missing: of 100 packets, 95 received is still fine, 94 is not.
    g->losing = sent >= NET_LOSS_MIN_PACKETS && sent > got && (sent - got) * 20 > sent;
    if (g->losing || rtt > g->baseRttNs + NET_RTT_SLACK_NS) {
        g->limited = 0;
        if (now >= g->nextBackoffNs) {
            g->rate = std::max(g->rate * NET_RATE_FALL, NET_RATE_MIN);
            // At least 200 ms pass between two cuts, so one congested spell is not punished on
            // every pong.
            g->nextBackoffNs = now + 2 * std::max(rtt, NET_BACKOFF_MIN_RTT_NS);
        }
    } else if (g->limited) {
        // Grows only if a picture had to wait: 200,000 becomes 210,000, up to the cap.
        g->rate = std::min(g->rate * NET_RATE_RISE, rc->cap);
        g->limited = 0;
    }
    g->highest = highest;
    g->received = received;
    g->lastRttNs = rtt;
    rc->limited = 0;
    for (const NetRateGuest& other : rc->guests)
        if (other.active && other.limited) rc->limited = 1;
    rc->lastRttNs = rtt;
    rc->baseRttNs = g->baseRttNs;
    rc->losing = g->losing;
    streamRateUpdate(rc);
    return true;
}
