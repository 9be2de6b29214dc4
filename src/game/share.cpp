// Sharing the running game: the launcher's session hosts its play session.
#include "game/share.h"

#include "net/lifecycle.h"
#include "net/session.h"
#include "play/current.h"
#include "prefs/prefs.h"

bool netHost(int32_t players, char* reason, size_t reasonSize) {
    return netHostStart(&g_session, &g_play, players, (double)g_prefs.streamKbit * 125.0, reason, reasonSize);
}
