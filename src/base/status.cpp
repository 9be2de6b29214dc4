#include "base/status.h"

#include <cstdio>

#include "core/boottrace.h"
#include "core/log.h"

static StatusLine g_status;

void statusSetV(const char* format, va_list args) {
    if (!format) format = "";
    // vsnprintf cuts at the buffer and always terminates.
    vsnprintf(g_status.text, sizeof g_status.text, format, args);
    g_status.time = (int64_t)clockNowNs();
    // Named for the call the log reader knows, whichever entry point ran.
    logWrite(LOG_INFO, __FILE__, __LINE__, "statusSet", "launcher: %s", g_status.text);
}

void statusSet(const char* format, ...) {
    va_list args;
    va_start(args, format);
    statusSetV(format, args);
    va_end(args);
}

StatusLine* statusLine() { return &g_status; }
