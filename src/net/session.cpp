// The run's one session record.
#include "net/session.h"

NetSession g_session;
