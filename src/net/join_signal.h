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
constexpr int JOIN_PER_USER = 2;              // live join requests one user may hold

#include "net/session.h"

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
