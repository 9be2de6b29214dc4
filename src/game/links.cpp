// The game's links to the views, empty until the views fill them.
#include "game/links.h"

GameLinks g_gameLinks;
