#pragma once
// What the game page calls in the discussion views that are being built
// beside it (the new-thread form). It is drawn by its own view once it lands;
// pending_gamepage.cpp holds the temporary definition until then.
#include <cstdint>

struct UiContext;

// Turns on the discussion page's new-thread form for the game and shows it.
void newTopicOpen(UiContext* ctx, int32_t gameId);
