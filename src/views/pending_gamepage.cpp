// A temporary definition of what the game page calls in the discussion views
// being built beside it; drawn by its own view once it lands, and this file
// goes then.
#include "views/pending_gamepage.h"

#include "views/app.h"

// Drawn by its own view once it lands (new discussion thread).
void newTopicOpen(UiContext* ctx, int32_t gameId) {
    (void)gameId;
    pageSwitch(ctx, &g_launcher, PAGE_DISCUSSION);
}
