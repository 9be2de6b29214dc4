#pragma once
// What a game's start and end reach in the views above them: the game
// window's opening and closing, the shared session's sides leaving it, and
// where the home page keeps the play history and the game page its
// first-run marker. The views' own files fill it as the program starts,
// each part beside the record it serves, so a program that holds the record
// has its part filled; a null field does nothing. Main thread only.
#include <cstdint>

struct FirstRunMarker;
struct PlayHistoryEntry;

struct GameLinks {
    void* context;  // what the start and the stop hand the window hooks: the views' own record
    // Opens the game window with the title; nothing when it is open or the
    // context is null.
    void (*windowOpen)(void* context, const char* title);
    // Closes the game window and frees its pictures.
    void (*windowClose)(void* context);
    // The game window lets go of the shared session's picture and input.
    void (*sessionSidesDrop)();
    PlayHistoryEntry* plays;  // the play history in memory, most recent first
    int32_t* playCount;
    int32_t* playsVersion;     // changed with every change of the history
    FirstRunMarker* firstRun;  // the game page's marked start
};
extern GameLinks g_gameLinks;
