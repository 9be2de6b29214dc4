#pragma once
// The stop of a game and of its shared session. Main thread only.

// Ends any shared session and the running game: adds the last game's play
// time, ends the session's threads, closes the game window, releases the
// keys the player holds in the game and stops the play session. Safe in
// every state. Called at shutdown, when the game window closes, before a
// join starts and before a new game starts.
void netStop();
