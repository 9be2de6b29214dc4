#pragma once
// The end of a game: the one test of whether the game or its shared session
// has ended, what a main window frame does when the player's own game has,
// and the first-run step that such an end records. Main thread only.
#include <cstddef>
#include <cstdint>

// A start from the Play menu whose end is to be recorded as a done first-run
// step: the game page sets it after the start, every game start clears it
// first, the game window's close cuts it short, and the end of the session
// records a configurator that ran to its end.
constexpr size_t FIRST_RUN_NAME_SIZE = 200;
constexpr int32_t FIRST_RUN_RUNS = 0;
constexpr int32_t FIRST_RUN_CUT_SHORT = 1;  // the player closed the game window
struct FirstRunMarker {
    int32_t active;     // pending
    int32_t exitState;  // FIRST_RUN_RUNS, FIRST_RUN_CUT_SHORT
    int32_t configurator;
    int32_t gameId;
    char name[FIRST_RUN_NAME_SIZE];
};

// What gameEnded looks for.
constexpr uint32_t GAME_ENDED_OWN = 1;      // the game the player started runs no longer
constexpr uint32_t GAME_ENDED_SESSION = 2;  // the shared session failed, and no own game is alive
// Of the asked ends, those that have come. The own game is one the player
// started, not a run of the play table (the install pump polls that itself).
// Each asked test that gets so far asks playAlive, which reaps and logs.
uint32_t gameEnded(uint32_t asked);

// The end of a game the player started (not one of the play table's runs),
// seen once a main window frame finds its session no longer alive: a
// first-run step the start was marked for is recorded, then the session
// and any shared one end.
void playSessionEndCheck();
// Records the marked first-run step when it is a configurator that ran to
// its end (not cut short by the game window's close), then clears the
// marker; true when the library entry holds the step afterwards.
bool firstRunRecord(FirstRunMarker* marker);
