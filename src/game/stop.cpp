// The stop of a game and of its shared session, in the order that lets
// each part end before what it uses goes away: the play time first, then
// the session's threads, the window that shows their picture, and last the
// game itself.
#include "game/stop.h"

#include "base/store.h"
#include "core/boottrace.h"
#include "game/links.h"
#include "game/run.h"
#include "net/lifecycle.h"
#include "net/session.h"
#include "play/current.h"
#include "play/history.h"
#include "play/input.h"
#include "play/stop.h"

static void playTimeAdd() {
    int32_t game = g_playRun.currentGame;
    uint64_t started = g_playRun.playCountNs;
    g_playRun.playCountNs = 0;
    if (!started || game <= 0) return;
    uint64_t seconds = (clockNowNs() - started) / 1000000000ull;
    if (seconds < 1) return;
    const GameLinks* links = &g_gameLinks;
    if (!links->plays || !links->playCount || !links->playsVersion) return;
    for (int i = 0; i < *links->playCount; i++) {
        if (links->plays[i].gameId != game) continue;
        links->plays[i].totalSeconds += (int64_t)seconds;
        (*links->playsVersion)++;
        if (g_stateRoot) playHistorySave(links->plays, *links->playCount, g_stateRoot);
        return;
    }
}

void netStop() {
    playTimeAdd();
    netSessionStop(&g_session);
    if (g_gameLinks.sessionSidesDrop) g_gameLinks.sessionSidesDrop();
    if (g_gameLinks.windowClose) g_gameLinks.windowClose(g_gameLinks.context);
    localKeysRelease(&g_play);
    playStop(&g_play);
}
