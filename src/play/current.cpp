// The launcher's one play session record.
#include "play/current.h"

PlaySession g_play;
// Closed event counters are -1, never descriptor 0: a stop of the idle
// session must not close what the launcher has open.
[[maybe_unused]] static const bool s_playInit = [] {
    g_play.pictureEvent = {-1, -1};
    g_play.soundEvent = {-1, -1};
    return true;
}();
