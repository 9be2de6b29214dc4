// The record of the game the launcher runs.
#include "game/run.h"

#include "play/current.h"

PlayRun g_playRun;

int32_t playRunningGameId() { return g_play.state == PLAY_RUNNING ? g_playRun.currentGame : 0; }
