#pragma once
// The host's pacing: a token bucket that gates pictures and bounds the host
// loop's sleep, a rate that falls on loss or queueing delay and rises while
// pictures wait for budget. Host thread only; no locks.
//
// Each guest's pace is judged from its own pongs alone: it has its own round
// trip base, loss counters, back-off timer and rate. The one stream goes at
// the best of those rates, so a guest whose link (or whose pongs) say "slower"
// lowers its own figure and nobody else's; congestion at the host shows on
// every guest and lowers them all.
#include <cstddef>
#include <cstdint>

constexpr double NET_RATE_START_MAX = 375000.0;  // bytes/s a hosting starts with at most
constexpr double NET_RATE_MIN = 40000.0;
constexpr double NET_RATE_FALL = 0.8;
constexpr double NET_RATE_RISE = 1.05;
constexpr uint64_t NET_BUCKET_MS = 50;           // the bucket holds this much of the rate
constexpr int NET_POLL_IDLE_MS = 100;
constexpr int NET_POLL_MOUSE_MS = 5;
constexpr uint64_t NET_RTT_WINDOW_NS = 10ull * 1000000000ull;
constexpr uint64_t NET_RTT_SLACK_NS = 25ull * 1000000ull;
constexpr uint64_t NET_BACKOFF_MIN_RTT_NS = 100ull * 1000000ull;
constexpr uint64_t NET_LOSS_MIN_PACKETS = 10;
constexpr size_t NET_CHARGE_TILES = 61;          // on top of the LZ4 block
constexpr size_t NET_CHARGE_PALETTE = 57;        // on top of 3 x colours
constexpr size_t NET_CHARGE_SOUND = 320;
constexpr int NET_RATE_GUESTS = 3;               // one per guest slot
// Pings the host remembers: a pong must echo one of them. Pings go out every
// 100 ms and a guest silent for 2 s is gone, so older echoes mean nothing.
constexpr int NET_PINGS_KEPT = 20;
constexpr uint64_t NET_PONG_MAX_AGE_NS = 2ull * 1000000000ull;

// One guest's view of the link, from its own pongs.
struct NetRateGuest {
    int32_t active;               // a guest is in the slot
    uint64_t highest, received;   // its counters at its last pong
    double rate;                  // bytes/s of the stream this guest's link carries
    int32_t limited;              // a picture waited for tokens since its last pong
    int32_t losing;
    uint64_t nextBackoffNs;
    uint64_t baseRttNs, windowMinNs, windowStartNs;  // 0: none
    uint64_t lastRttNs;
    uint64_t lastEchoNs;          // the newest ping time it echoed; each counts once
};

struct NetRateControl {
    double streamRate;  // per guest
    double rate;        // bytes/s of the whole stream: the best guest's, kept while none is in
    double cap;
    double tokens;      // may go negative
    uint64_t lastRefillNs;
    int32_t picturePending;
    int32_t limited;    // a picture waited for tokens (any guest)
    uint64_t baseRttNs, lastRttNs;  // of the last pong taken, for the statistics
    int32_t losing;                 // the same
    uint64_t pings[NET_PINGS_KEPT]; // ping times sent, 0: none
    int32_t pingNext;
    NetRateGuest guests[NET_RATE_GUESTS];
};

void netRateInit(NetRateControl* rc, double streamRate, int guests, uint64_t now);
void netRateRefill(NetRateControl* rc, uint64_t now);
// Milliseconds the host loop may sleep; idle set when no picture waits.
int netRatePollTimeout(NetRateControl* rc, uint64_t now, int guests, bool mousePending, bool* idle);
// True when a picture may be sent now; else it stays pending and limited.
bool netRateMaySend(NetRateControl* rc, uint64_t now);
void netRateCharge(NetRateControl* rc, size_t bytes);
// A ping carrying this time went out.
void netRatePingSent(NetRateControl* rc, uint64_t sentNs);
// A pong of the guest in slot guest (0 to 2). False when it was dropped: the
// echoed time is not one of the recent pings, or not newer than the last
// this guest echoed.
bool netRatePong(NetRateControl* rc, uint64_t now, uint64_t echoed, int guest, uint64_t highest, uint64_t received);
// A guest took the slot: its view starts from the stream's rate, counters 0.
void netRateGuestJoin(NetRateControl* rc, int guest);
// The slot's guest left: its view no longer counts.
void netRateGuestLeave(NetRateControl* rc, int guest);
// The cap after the guest count changed.
void netRateCap(NetRateControl* rc, int guests);
