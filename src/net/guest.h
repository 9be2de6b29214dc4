#pragma once
// The session guest: finds its public address, knocks until the host's
// sealed invitation comes, says hello until welcomed, then rebuilds the
// host's picture and sound, answers pings and keeps the host informed of
// its keys and mouse. A second thread plays the received sound.
#include "net/session.h"

constexpr uint64_t NET_JOIN_PHASE_NS = 45ull * 1000000000ull;
constexpr int NET_JOIN_PHASE_S = 45;
constexpr uint64_t NET_KNOCK_EVERY_NS = 200ull * 1000000ull;
constexpr uint64_t NET_HELLO_EVERY_NS = 100ull * 1000000ull;
constexpr uint64_t NET_GUEST_SILENCE_NS = 2ull * 1000000000ull;
constexpr uint64_t NET_INPUT_REPEAT_NS = 100ull * 1000000ull;
constexpr int NET_GUEST_POLL_MS = 50;
constexpr size_t NET_RECEIVE_BUFFER_GUEST = 1464;
constexpr int NET_SOUND_TARGET_START = 1764;
constexpr int NET_SOUND_TARGET_STEP = 441;
constexpr int NET_SOUND_TARGET_MAX = 8819;
constexpr int NET_SOUND_TARGET_LOWER = 220;
constexpr int NET_SOUND_TARGET_FLOOR = 1324;
constexpr uint64_t NET_SOUND_TARGET_HOLD_NS = 10ull * 1000000000ull;

void netGuestThread(NetSession* session);
void netGuestAudio(NetSession* session);
