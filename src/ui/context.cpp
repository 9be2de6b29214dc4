#include "ui/context.h"

#include <atomic>

namespace {
std::atomic<int> g_debugHitRects{0};
}

int contextDebugHitRects(int on) {
    g_debugHitRects.store(on ? 1 : 0);
    return on ? 1 : 0;
}
