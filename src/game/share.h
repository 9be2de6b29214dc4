#pragma once
// Sharing the running game: the session host over the launcher's play
// session. Main thread only.
#include <cstddef>
#include <cstdint>

// Starts the session host for the running game with room for players (2 to
// 4) at the stream rate of the preferences; false with the reason.
bool netHost(int32_t players, char* reason, size_t reasonSize);
