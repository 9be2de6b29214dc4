#pragma once
// Join signalling through the service: the host publishes its session in
// its presence and polls for join requests sent to it; a guest sends its
// join signal (ticket and candidate addresses) addressed to the host. The
// host enters each request in its session's join table and starts hole
// punching toward the guest. Main thread only; the session's shared fields
// are touched under its lock.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct Account;
struct Arena;
struct JsonValue;

constexpr int NET_JOIN_TABLE = 8;
constexpr int NET_JOIN_NAME = 96;
constexpr int NET_JOIN_ADDRESSES = 256;
constexpr int NET_JOIN_TICKET = 33;       // 32 lower-case hexadecimal digits
constexpr int NET_PUNCH_MAX = 8;
constexpr int NET_SESSION_ADDRESSES = 256;

// Session states the signalling looks at.
constexpr int32_t NET_STATE_IDLE = 0;
constexpr int32_t NET_STATE_HOSTING = 1;
constexpr int32_t NET_STATE_HOSTING_GUESTS = 2;
constexpr int32_t NET_STATE_JOINING = 3;

constexpr uint64_t JOIN_SIGNAL_EVERY_NS = 4ull * 1000000000ull;
constexpr uint64_t JOIN_POLL_EVERY_NS = 1ull * 1000000000ull;
constexpr uint64_t JOIN_POLL_SLOW_NS = 3ull * 1000000000ull;
constexpr uint64_t JOIN_ENTRY_LIFE_NS = 45ull * 1000000000ull;
constexpr uint64_t JOIN_PUNCH_NS = 1ull * 1000000000ull;
constexpr uint64_t JOIN_REFUSAL_QUIET_NS = 1ull * 1000000000ull;
constexpr int JOIN_REQUEST_SECONDS = 15;
constexpr size_t JOIN_SIGNAL_BODY_MAX = 640;
constexpr size_t JOIN_QUOTED_MAX = 512;
constexpr size_t JOIN_CANDIDATES_ROOM = 253;  // candidate text a poll entry may build

// One guest that asked to join, matched by the host thread against knocks.
struct NetJoinEntry {
    int32_t inUse;
    int32_t userId;
    char name[NET_JOIN_NAME];
    char addresses[NET_JOIN_ADDRESSES];
    char ticket[NET_JOIN_TICKET];
    uint64_t expiresNs;
};

// Where the host thread sends its punch datagrams, until a knock or the
// deadline.
struct NetPunch {
    sockaddr_in addresses[NET_PUNCH_MAX];
    int32_t count;
    int32_t running;
    uint64_t deadlineNs;
    char ticket[NET_JOIN_TICKET];
};

// The fields of the network session that the signalling reads and writes.
struct NetSession {
    std::atomic<int32_t> state;
    std::atomic<int32_t> addressesReady;  // guest: STUN wait over, own addresses published
    int32_t port;
    int32_t guestCount;
    int32_t maxPlayers;
    uint8_t publicKey[32];
    std::mutex lock;  // guards the lists, the join table and the punch record
    char ownAddresses[NET_SESSION_ADDRESSES];  // the published list
    char localList[NET_SESSION_ADDRESSES];
    int32_t hostUserId;                        // guest: whom it joins
    char ticket[NET_JOIN_TICKET];              // guest: its join ticket
    NetJoinEntry joins[NET_JOIN_TABLE];
    NetPunch punch;
};

// Rewrites the hosting publication from the session; a change that others
// should see soon marks the presence changed. playRunning: a game runs.
void joinPublish(Account* account, NetSession* session, int playRunning, int gameId);
// Hands every held join request to the session, then holds none.
void joinHandOver(Account* account, NetSession* session);
// Guest: sends the join signal when one is due.
void joinSignalSend(Account* account, NetSession* session);
// Guest: 1 when the signal request finished on this call (logged, released).
int joinSignalPoll(Account* account, Arena* arena);
// Host: sends the join request poll when one is due.
void joinPollSend(Account* account);
// Host: 1 when the poll finished on this call; its requests are held.
int joinPollReply(Account* account, Arena* arena);

// Holds the well-formed requests of a poll reply, after those already held.
// Returns how many it added.
int joinRequestsRead(Account* account, const JsonValue* reply);
// True for an address no peer can be reached at: port 0, unspecified,
// broadcast, loopback, multicast or link-local. Private ranges are usable
// (play on a LAN).
bool netAddressUnusable(const sockaddr_in& a);
// The candidate addresses of text that a punch may go to: at most
// NET_PUNCH_MAX, none that is unusable, the session's own or repeated.
// Reads the session's lists under its lock.
int joinPunchTargets(NetSession* session, const char* text, sockaddr_in out[NET_PUNCH_MAX]);
// Ends what is in flight.
void joinFree(Account* account);
