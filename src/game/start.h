#pragma once
// What a Play button, a library row or a resumed Windows start calls: the
// installed game found in the library, the DOS or the Windows start chosen,
// and after a successful start the play recorded, the session host started
// for a shared game and the game window opened. Main thread only.
#include <cstdint>

struct CatalogGame;

constexpr int START_STATUS_NOT_INSTALLED = 92;  // "Peliä ei ole asennettu tälle koneelle: %s"
constexpr int START_STATUS_FAILED = 93;         // "Pelin käynnistys epäonnistui: %s"
constexpr int START_STATUS_SHARE_FAILED = 105;  // "Pelin jakaminen epäonnistui: %s"

// True when the game of the catalogue index runs. override: a start
// command in place of the listed one, or null; record: count the play.
bool gameStart(int32_t catalogIndex, bool share, const char* override, bool record);
// The bookkeeping after a successful start.
void gameStarted(const CatalogGame* game, bool share, bool record);
// What a start that has run says: a failure logged and shown with the
// session's error (false), else the bookkeeping of gameStarted (true).
bool gameStartEnded(bool started, const CatalogGame* game, bool share, bool record);
