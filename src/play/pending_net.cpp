// Temporary definitions until the shared session module lands: its end of a
// running game, its host and its status. Nothing here is meant to stay.
#include <cstdio>
#include <cstring>

#include "play/backend.h"
#include "play/dispatch.h"
#include "play/game_window.h"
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

bool netStatusGet(NetStatus* status) {
    memset(status, 0, sizeof *status);
    return false;
}

void netRefreshRequest() {}

void netKickRequest(const uint8_t*) {}
