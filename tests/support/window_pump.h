#pragma once
// Pumping a window of the platform layer in the display tests: its queued
// events are taken (and kept, when events is given) while the test waits.
#include <poll.h>

#include <functional>
#include <vector>

#include "core/platform.h"
#include "test_util.h"

inline void windowPumpEvents(PlatformWindow* w, std::vector<PlatformEvent>* events) {
    PlatformEvent e;
    while (queuePopEvent(w, &e))
        if (events) events->push_back(e);
}

// Pumps for ms, as long as that and no longer: for what must NOT happen, or
// for a fixed window of events.
inline void pumpFor(PlatformWindow* w, int ms, std::vector<PlatformEvent>* events) {
    for (int i = 0; i < ms / 5; i++) {
        windowPumpEvents(w, events);
        poll(nullptr, 0, 5);
    }
}

// Pumps until done holds, at most ms scaled for the build.
inline bool pumpUntil(PlatformWindow* w, int ms, std::vector<PlatformEvent>* events,
                      const std::function<bool()>& done) {
    return waitFor(
        ms,
        [&] {
            windowPumpEvents(w, events);
            return done();
        },
        5);
}
