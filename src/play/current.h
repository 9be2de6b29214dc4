#pragma once
// The launcher's one play session: the game that runs in the private X
// server now, or the idle record between games. Main thread only, apart
// from the fields the session's own threads own.
#include "play/session.h"

extern PlaySession g_play;
