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
constexpr int NET_LOST_JOINS_REFUSE = 3;
constexpr uint64_t NET_LOST_WINDOW_NS = 120ull * 1000000000ull;
constexpr uint64_t NET_REFUSE_NS = 60ull * 1000000000ull;
constexpr int NET_HELLOS_LOGGED = 5;
constexpr size_t NET_RECEIVE_BUFFER = 1464;

void netHostThread(NetSession* session);
void netHostServe(NetSession* session);
// Admission of a hello or knock from an address; false: drop it.
bool netAdmitAllow(NetSession* session, const sockaddr_in* from, uint64_t now);
// A join from this address was lost to silence.
void netAdmitFail(NetSession* session, const sockaddr_in* from, uint64_t now);
// One key agreement for a hello or knock, from the overall budget of
// sources a pending join names (expected) or of all others; false: drop it.
bool netKeyWorkAllow(NetSession* session, bool expected, uint64_t now);
