#pragma once
// The update window lives in views/update_window.h; this name stays only
// until the window loop includes that one.
#include "views/update_window.h"
