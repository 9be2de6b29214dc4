// Temporary definitions for what the top bar and the people column call in
// views still being drawn; each is drawn by its own view once it lands.
#include <cstring>

#include "core/log.h"
#include "ui/context.h"
#include "views/account_area.h"
#include "views/app.h"
#include "views/downloads.h"
#include "views/kit.h"
#include "views/people.h"

// Drawn by its own view once it lands: the profile window.
void profileWindowAsk(int32_t userId) {
    LOGF(LOG_INFO, "views: the profile window for user %d is not available yet", userId);
}
