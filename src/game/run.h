#pragma once
// What the launcher keeps of the game it runs, next to the play session:
// whether the play table runs a program, who ended it, which game it is and
// when its counted start was. Main thread only.
#include <cstdint>

struct PlayRun {
    int32_t backendRunning;  // a program started through the table runs
    int32_t closedByWindow;  // the player closed the game window while it ran
    int32_t currentGame;     // id of the game started last (its screenshots' folder), 0 none
    uint64_t playCountNs;    // clock of the last recorded start, for the play-time count
};
extern PlayRun g_playRun;

// The catalogue id of the game running now (its session runs), 0 when none.
int32_t playRunningGameId();
