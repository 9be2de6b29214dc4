#pragma once
// Removing an installed game: its game folder, its Wine folder and its
// library entry go; unless asked otherwise what the player made is kept
// first in a time-stamped snapshot under "<data>/saves/<id>": the files
// that differ from the install manifest (the whole folder without one) and,
// for a Windows game, the Wine folder's users folder and user registry.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr size_t REMOVE_PATH_SIZE = 1400;

enum RemoveResult : int32_t {
    REMOVE_DONE = 0,
    REMOVE_NOT_NOW = 1,      // no entry, the built-in game, or the running game
    REMOVE_NOT_A_GAME = 2,   // the folder is not under "<data>/games/"
    REMOVE_KEEP_FAILED = 3,  // the player's files could not be kept: nothing deleted
    REMOVE_DELETE_FAILED = 4,
    REMOVE_FORGET_FAILED = 5,
};

struct RemoveRequest {
    int32_t gameId;
    int32_t removeAll;    // delete saves and changed files too
    int32_t runningGame;  // the game the play operations report alive, 0 none
    time_t now;           // names the snapshot
};

// Carries out the removal; the snapshot folder made (or "") in snapshot.
RemoveResult gameRemove(const RemoveRequest* request, char snapshot[REMOVE_PATH_SIZE]);
// Whether "<data>/library/<id>.manifest" reads as an install manifest.
bool removeHasManifest(int32_t gameId);
