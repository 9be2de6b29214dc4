// Temporary definitions until their own modules land: the game start keeps
// the running game's record and id, the shared session's lifecycle, the
// pointer release of input injection and the profile window's request.
// Each is drawn by its own view or module once it lands; then this file goes.
#include <cstring>

#include "app/state.h"
#include "core/log.h"
#include "main/launcher.h"
#include "play/game_input.h"
#include "play/game_window.h"
#include "play/input.h"
#include "play/stop.h"
#include "ui/context.h"
#include "views/app.h"

PlaySession g_playSession;
int32_t g_playGameId;
PlayRunFlags g_playRun;

// No shared session exists yet: ending one ends the running game.
void netStop() {
    gameWindowClose(&g_launcher);
    localKeysRelease(&g_playSession);
    playStop(&g_playSession);
}

bool netStatusGet(NetStatus* status) {
    memset(status, 0, sizeof *status);
    return false;
}

void netRefreshRequest() {}

void netKickRequest(const uint8_t*) {}

void profileShowRequest(int32_t userId) { LOGF(LOG_INFO, "profile: user %d asked for", (int)userId); }

void playRelease(UiContext* ctx) {
    contextSetPointerLock(ctx, 0);
    g_gameWindow.locked = 0;
    if (g_stateStore) {
        int releases = stateGetInt(g_stateStore, "play.releases", 0);
        if (releases <= 2) stateSetInt(stateRootDocument(g_stateStore), "play.releases", releases + 1);
    }
    logWrite(LOG_INFO, "src/ui", __LINE__, "playRelease", "play: the pointer is released");
}
