// Drawn by its own view once it lands: the profile window of a user that a
// click on an author asks for. Until the profile page is in, the request is
// only logged.
#include "core/log.h"
#include "views/discussion.h"

void profileWindowRequest(LauncherApp* launcher, int32_t userId) {
    (void)launcher;
    LOGF(LOG_INFO, "discussion: the profile of user %d opens with the profile page", (int)userId);
}
