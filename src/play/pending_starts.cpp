// Temporary definitions until their modules land: the session module's end
// of a running game and its host, and the game window's resets. Each is
// replaced by its module; nothing here is meant to stay.
#include <cstdio>

#include "play/backend.h"
#include "play/dispatch.h"
#include "play/input.h"
#include "play/stop.h"
#include "views/app.h"

// Until the session module: no shared session can run yet, so ending what
// ran is closing the game window, releasing the held keys and stopping the
// play session.
void netStop() {
    gameWindowClose(&g_launcher);
    localKeysRelease(&g_play);
    playStop(&g_play);
}

bool netHost(int32_t, char* reason, unsigned long reasonSize) {
    if (reason && reasonSize) snprintf(reason, reasonSize, "%s", "sharing is not available in this build");
    return false;
}

// Until the game window module: it keeps no state of its own yet.
void gameWindowFitReset(LauncherApp*) {}
void gameWindowStateReset(LauncherApp*) {}
void gameInputLockClear(LauncherApp*) {}
