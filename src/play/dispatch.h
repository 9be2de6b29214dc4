#pragma once
// What a Play button, a library row or a resumed Windows start calls: the
// installed game found in the library, the DOS or the Windows start chosen,
// and after a successful start the play recorded, the session host started
// for a shared game and the game window opened; and the end of such a game.
// Main thread only.
#include <cstdint>

struct CatalogGame;
struct FirstRunMarker;

constexpr int START_STATUS_NOT_INSTALLED = 92;  // "Peliä ei ole asennettu tälle koneelle: %s"
constexpr int START_STATUS_FAILED = 93;         // "Pelin käynnistys epäonnistui: %s"
constexpr int START_STATUS_SHARE_FAILED = 105;  // "Pelin jakaminen epäonnistui: %s"

// True when the game of the catalogue index runs. override: a start
// command in place of the listed one, or null; record: count the play.
bool gameStart(int32_t catalogIndex, bool share, const char* override, bool record);
// The bookkeeping after a successful start.
void gameStarted(const CatalogGame* game, bool share, bool record);

// The end of a game the player started (not one of the play table's runs),
// seen once a main window frame finds its session no longer alive: a
// first-run step the start was marked for is recorded, then the session
// and any shared one end.
void playSessionEndCheck();
// Records the marked first-run step when it is a configurator that ran to
// its end (not cut short by the game window's close), then clears the
// marker; true when the library entry holds the step afterwards.
bool firstRunRecord(FirstRunMarker* marker);

// Provided by the session module: ends a shared session, adds the last
// game's play time, closes the game window, releases held keys and stops
// the play session; and starts the session host for a shared game (false
// with the reason).
void netStop();
bool netHost(int32_t players, char* reason, unsigned long reasonSize);
