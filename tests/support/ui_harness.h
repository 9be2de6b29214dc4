#pragma once
// A UI context on the headless window layer with a clock the test moves.
#include <cstring>

#include "core/boottrace.h"
#include "core/platform.h"
#include "ui/context.h"

namespace uitest {

inline uint64_t g_now = 1000000000ull;
inline uint64_t fakeNow() { return g_now; }

struct Harness {
    UiContext* ctx = nullptr;
    PlatformWindow* win = nullptr;

    explicit Harness(int w = 800, int h = 600, float scale = 1.0f) {
        g_now = 1000000000ull;
        clockSetOverride(fakeNow);
        WindowDesc d = {};
        d.title = "test";
        d.width = w;
        d.height = h;
        win = createWindowImpl(&d);
        if (win) win->scale = scale;
        ctx = contextInitWindow(win, w, h, nullptr);
    }
    ~Harness() {
        contextFree(ctx);
        clockSetOverride(nullptr);
    }
    void advanceMs(double ms) { g_now += (uint64_t)(ms * 1e6); }
    void push(const PlatformEvent& e) { queuePushEvent(win, &e); }
    void motion(int x, int y) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_MOTION;
        e.x = x;
        e.y = y;
        push(e);
    }
    void button(uint32_t type, uint32_t b = 1) {
        PlatformEvent e = {};
        e.type = type;
        e.button = b;
        push(e);
        // What the real layer keeps in the window record for the reconcile.
        uint32_t bit = b == 1 ? 1u : (b == 3 ? 2u : (b == 2 ? 4u : 0u));
        if (type == PLATFORM_EVENT_BUTTON_DOWN) win->pointerButtons |= bit;
        else if (type == PLATFORM_EVENT_BUTTON_UP) win->pointerButtons &= ~bit;
    }
    void key(uint32_t type, uint32_t k, uint32_t mods = 0, uint32_t repeat = 0) {
        PlatformEvent e = {};
        e.type = type;
        e.key = k;
        e.modifiers = mods;
        e.repeat = repeat;
        push(e);
    }
    void text(const char* t) {
        PlatformEvent e = {};
        e.type = PLATFORM_EVENT_TEXT;
        snprintf(e.text, sizeof e.text, "%s", t);
        push(e);
    }
    // One pass of a window loop 17 ms after the last: a frame only when one
    // is due; answers what contextBegin answered. With a body the frame is
    // built and ended.
    template <typename F>
    int pass(F body) {
        advanceMs(17);
        int began = contextBegin(ctx);
        if (began) {
            body(ctx);
            contextFrameEnd(ctx);
        }
        return began;
    }
    int pass() {
        return pass([](UiContext*) {});
    }
    // One frame the test asks for, as an application does when its own state
    // changed: the pass with a redraw requested.
    template <typename F>
    int frame(F body) {
        contextRequestRedraw(ctx);
        return pass(body);
    }
    int frame() {
        return frame([](UiContext*) {});
    }
};

}  // namespace uitest
