// Token bucket and rate control of the session host.
#include "net/pacing.h"

#include <algorithm>

void netRateCap(NetRateControl* rc, int guests) { rc->cap = rc->streamRate * (double)std::max(guests, 1); }

void netRateInit(NetRateControl* rc, double streamRate, int guests, uint64_t now) {
    *rc = {};
    rc->streamRate = streamRate;
    rc->rate = std::min(streamRate, NET_RATE_START_MAX);
    netRateCap(rc, guests);
    rc->lastRefillNs = now;
    rc->picturePending = 1;
}

void netRateRefill(NetRateControl* rc, uint64_t now) {
    if (now > rc->lastRefillNs) rc->tokens += (double)(now - rc->lastRefillNs) * rc->rate / 1e9;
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
            uint64_t wait = (uint64_t)(-rc->tokens / rc->rate * 1e9);
            uint64_t quotient = (wait + 1) / 1000000ull;
            ms = quotient > 98 ? NET_POLL_IDLE_MS : (int)quotient + 1;
        }
    }
    if (mousePending) ms = std::min(ms, NET_POLL_MOUSE_MS);
    return ms;
}

bool netRateMaySend(NetRateControl* rc, uint64_t now) {
    netRateRefill(rc, now);
    if (rc->tokens > 0) return true;
    rc->picturePending = 1;
    rc->limited = 1;
    return false;
}

void netRateCharge(NetRateControl* rc, size_t bytes) { rc->tokens -= (double)bytes; }

void netRateGuestReset(NetRateControl* rc, int guest) {
    if (guest >= 0 && guest < NET_RATE_GUESTS) rc->previous[guest] = {};
}

void netRatePong(NetRateControl* rc, uint64_t now, uint64_t echoed, int guest, uint64_t highest, uint64_t received) {
    if (echoed > now || guest < 0 || guest >= NET_RATE_GUESTS) return;
    NetRateGuest* previous = &rc->previous[guest];
    uint64_t rtt = now - echoed;
    rc->baseRttNs = rc->baseRttNs ? std::min(rc->baseRttNs, rtt) : rtt;
    rc->windowMinNs = rc->windowMinNs ? std::min(rc->windowMinNs, rtt) : rtt;
    if (now - rc->windowStartNs > NET_RTT_WINDOW_NS) {
        rc->baseRttNs = rc->windowMinNs;
        rc->windowMinNs = rtt;
        rc->windowStartNs = now;
    }
    uint64_t sent = highest >= previous->highest ? highest - previous->highest : 0;
    uint64_t got = received >= previous->received ? received - previous->received : 0;
    rc->losing = sent >= NET_LOSS_MIN_PACKETS && sent > got && (sent - got) * 20 > sent;
    if (rc->losing || rtt > rc->baseRttNs + NET_RTT_SLACK_NS) {
        rc->limited = 0;
        if (now >= rc->nextBackoffNs) {
            rc->rate = std::max(rc->rate * NET_RATE_FALL, NET_RATE_MIN);
            rc->nextBackoffNs = now + 2 * std::max(rtt, NET_BACKOFF_MIN_RTT_NS);
        }
    } else if (rc->limited) {
        rc->rate = std::min(rc->rate * NET_RATE_RISE, rc->cap);
        rc->limited = 0;
    }
    previous->highest = highest;
    previous->received = received;
    rc->lastRttNs = rtt;
}
