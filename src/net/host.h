#pragma once
// The session host's thread: admits guests, answers knocks with sealed
// invitations, turns hellos into guest slots, applies their keys and mouse
// to the game's display, pings, punches, removes silent or kicked guests
// and streams the picture and sound.
#include "net/session.h"

constexpr uint64_t NET_SILENCE_NS = 2ull * 1000000000ull;
constexpr uint64_t NET_PING_EVERY_NS = 100ull * 1000000ull;
constexpr uint64_t NET_PICTURE_EVERY_NS = 100ull * 1000000ull;
constexpr uint64_t NET_STATS_EVERY_NS = 10ull * 1000000000ull;
constexpr uint64_t NET_STUN_EVERY_NS = 10ull * 1000000000ull;
constexpr uint64_t NET_INVITATION_NS = 45ull * 1000000000ull;
constexpr uint32_t NET_ADMIT_BURST = 400;
constexpr uint32_t NET_ADMIT_PER_S = 200;
// A new entry's tokens: an address that takes the place of another starts
// low, so rotating over more addresses than the table holds earns no bursts.
constexpr uint32_t NET_ADMIT_START = 8;
constexpr int NET_LOST_JOINS_REFUSE = 3;
constexpr uint64_t NET_LOST_WINDOW_NS = 120ull * 1000000000ull;
constexpr uint64_t NET_REFUSE_NS = 60ull * 1000000000ull;
constexpr int NET_HELLOS_LOGGED = 5;
constexpr size_t NET_RECEIVE_BUFFER = 1464;

void netHostThread(NetSession* session);
void netHostServe(NetSession* session);
// Admission of a hello or knock from an address; false: drop it. A new
// address starts with NET_ADMIT_START tokens, refilled by whole tokens at
// NET_ADMIT_PER_S up to NET_ADMIT_BURST.
bool netAdmitAllow(NetSession* session, const sockaddr_in* from, uint64_t now);
// A join from this address was lost to silence.
void netAdmitFail(NetSession* session, const sockaddr_in* from, uint64_t now);
// Takes one key agreement from a bucket (refilled by whole tokens at
// NET_KEY_WORK_PER_S up to NET_KEY_WORK_BURST); false: drop the datagram.
bool netKeyWorkTake(NetSession* session, NetKeyWorkBucket* bucket, uint64_t now);
// The bucket that pays for a knock of this key from this source, before any
// key work is spent on it; null when no live join request can take it.
// ticket: what an earlier agreement found in the same datagram, or null
// when it is still sealed. A request pays from its work share for its own
// sources (candidates, where its invitation went) and from its elsewhere
// share for its ticket or key from any other; a sealed knock no request
// lists or is bound to is paid by the session's other bucket while some
// request waits for its first key. Under the record lock.
NetKeyWorkBucket* netKnockBudget(NetSession* session, const uint8_t key[NET_KEY], const char* ticket,
                                 const sockaddr_in* from, uint64_t now);
