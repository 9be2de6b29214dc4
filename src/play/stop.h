#pragma once
// Whether the running game still lives, and the one way a session is taken
// down: every process, thread, file and buffer of the session, in a fixed
// order, safe on a half-made or idle session.
#include <cstdint>

#include "play/session.h"

constexpr uint64_t PLAY_NO_WINDOW_END_NS = 5000000000ull;  // Windows: no game window for this long
constexpr uint64_t PLAY_SAMPLE_FIRST_NS = 10000000000ull;  // CPU sample window after the start
constexpr uint64_t PLAY_SAMPLE_SECOND_NS = 20000000000ull;
constexpr int PLAY_WINESERVER_KILL_LIMIT_S = 15;
constexpr int PLAY_HELPER_STOP_MS = 1000;  // watcher, MIDI synthesiser, guard
constexpr int PLAY_FIRST_STOP_MS = 2000;

// True while the game runs. Never stops the session itself.
bool playAlive(PlaySession* session);
// Windows: the CPU use of the game, Xvfb and the launcher between 10 and
// 20 s after the start, logged once.
void playWineSample(PlaySession* session);
// Ends everything of the session; after it no thread touches the session.
void playStop(PlaySession* session);
