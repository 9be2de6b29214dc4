// The end of a game: seen once by one test, whoever asks, and the
// bookkeeping of the player's own game when it has ended.
#include "game/end.h"

#include <cstring>

#include "game/links.h"
#include "game/run.h"
#include "game/stop.h"
#include "library/library.h"
#include "net/session.h"
#include "play/current.h"
#include "play/stop.h"

uint32_t gameEnded(uint32_t asked) {
    uint32_t ended = 0;
    if ((asked & GAME_ENDED_OWN) && g_play.state == PLAY_RUNNING && !g_playRun.backendRunning && !playAlive(&g_play))
        ended |= GAME_ENDED_OWN;
    if ((asked & GAME_ENDED_SESSION) && g_session.state.load() == NET_STATE_FAILED && !playAlive(&g_play))
        ended |= GAME_ENDED_SESSION;
    return ended;
}

bool firstRunRecord(FirstRunMarker* marker) {
    bool recorded = false;
    if (marker->active && marker->exitState == FIRST_RUN_RUNS && marker->configurator && marker->name[0] &&
        libraryFind(&g_library, marker->gameId))
        recorded = libraryFirstRunAdd(marker->gameId, marker->name);
    memset(marker, 0, sizeof *marker);
    return recorded;
}

void playSessionEndCheck() {
    // A run through the play table belongs to the install pump, which
    // polls it itself.
    if (!gameEnded(GAME_ENDED_OWN)) return;
    if (g_gameLinks.firstRun) firstRunRecord(g_gameLinks.firstRun);
    netStop();
}
