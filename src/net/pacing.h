#pragma once
// The host's pacing: a token bucket that gates pictures and bounds the host
// loop's sleep, a rate that falls on loss or queueing delay and rises while
// pictures wait for budget. Host thread only; no locks.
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

// A guest's counters at its last pong: each guest's loss is judged on its
// own, as guests that joined at different times count from different points.
struct NetRateGuest {
    uint64_t highest, received;
};

struct NetRateControl {
    double streamRate;  // per guest
    double rate;        // bytes/s of the whole stream
    double cap;
    double tokens;      // may go negative
    uint64_t lastRefillNs;
    int32_t picturePending;
    int32_t limited;    // a picture waited for tokens since the last pong
    uint64_t nextBackoffNs;
    uint64_t baseRttNs, windowMinNs, windowStartNs;  // 0: none
    uint64_t lastRttNs;
    NetRateGuest previous[NET_RATE_GUESTS];
    int32_t losing;
};

void netRateInit(NetRateControl* rc, double streamRate, int guests, uint64_t now);
void netRateRefill(NetRateControl* rc, uint64_t now);
// Milliseconds the host loop may sleep; idle set when no picture waits.
int netRatePollTimeout(NetRateControl* rc, uint64_t now, int guests, bool mousePending, bool* idle);
// True when a picture may be sent now; else it stays pending and limited.
bool netRateMaySend(NetRateControl* rc, uint64_t now);
void netRateCharge(NetRateControl* rc, size_t bytes);
// A pong of the guest in slot guest (0 to 2).
void netRatePong(NetRateControl* rc, uint64_t now, uint64_t echoed, int guest, uint64_t highest, uint64_t received);
// A slot's guest joined or left: the next one counts from 0.
void netRateGuestReset(NetRateControl* rc, int guest);
// The cap after the guest count changed.
void netRateCap(NetRateControl* rc, int guests);
