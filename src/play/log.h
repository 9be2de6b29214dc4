#pragma once
// The size of the game's picture inside the DOS screen, as DOSBox writes it
// into its log ("... scaled to 640x400"). Read by the DOS capture thread.
#include <cstddef>
#include <cstdint>

#include "play/session.h"

constexpr uint64_t PLAY_LOG_POLL_NS = 200000000ull;

// The last "scaled to WxH" of the bytes (which may hold NULs); true when
// one is there with a width of 1 to 720 and a height of 1 to 480.
bool playLogScaledSize(const char* text, size_t length, int* width, int* height);
// At most every 200 ms: reads the log's tail and stores a new picture size
// as the session's crop. Capture thread only.
void playLogPoll(PlaySession* session);
