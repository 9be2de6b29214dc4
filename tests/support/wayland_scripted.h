#pragma once
// A client of the scripted test compositor (wayland_test_compositor.h) for
// the display tests: starts the server, opens windows through the Wayland
// layer, collects their events and reads the server's log of what the client
// asked for.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "test_util.h"
#include "wayland_test_compositor.h"

struct Scripted {
    TempDir dir;
    TestCompositor tc;
    std::vector<PlatformEvent> events;
    std::vector<PlatformWindow*> windows;

    bool start(const TcOptions& o) {
        unsetenv("TLV_CSD");
        unsetenv("TLV_DPI_SCALE");
        return tcStart(&tc, dir.path, o);
    }
    // Windows opened through the fixture are destroyed before the server
    // stops, even when a test fails half-way, so no later test inherits the
    // session.
    PlatformWindow* open(const char* title, int width, int height) {
        PlatformWindow* w = windowCreateScaled(title, width, height);
        if (w) windows.push_back(w);
        return w;
    }
    void close(PlatformWindow* w) {
        for (size_t i = 0; i < windows.size(); i++)
            if (windows[i] == w) windows.erase(windows.begin() + (long)i);
        windowDestroy(w);
    }
    ~Scripted() {
        for (size_t i = windows.size(); i-- > 0;) windowDestroy(windows[i]);
        tcStop(&tc);
    }

    void run(const std::function<void(TcServer*)>& fn) { tcRun(&tc, fn); }
    std::string dump() {
        std::string out;
        run([&](TcServer* s) {
            for (const std::string& l : tcLog(s)) out += l + "\n";
        });
        return out;
    }

    // Pumps the window and collects its events until pred holds on the
    // server (bounded, scaled for the build).
    bool pumpUntil(PlatformWindow* w, const std::function<bool(TcServer*)>& pred) {
        return waitFor(
            20000,
            [&] {
                PlatformEvent e;
                while (queuePopEvent(w, &e)) events.push_back(e);
                bool done = false;
                run([&](TcServer* s) { done = pred(s); });
                return done;
            },
            10);
    }
    // Pumps a while so the client takes in what the server sent.
    void pump(PlatformWindow* w, int rounds = 5) {
        for (int i = 0; i < rounds; i++) {
            PlatformEvent e;
            while (queuePopEvent(w, &e)) events.push_back(e);
            poll(nullptr, 0, 5);
        }
    }
    // Takes the input events collected so far, after a few more pumps
    // (redraws from frame callbacks come whenever they like).
    std::vector<PlatformEvent> take(PlatformWindow* w) {
        pump(w);
        std::vector<PlatformEvent> out;
        for (const PlatformEvent& e : events)
            if (e.type != PLATFORM_EVENT_REDRAW) out.push_back(e);
        events.clear();
        return out;
    }
    bool hasEvent(uint32_t type) {
        for (const PlatformEvent& e : events)
            if (e.type == type) return true;
        return false;
    }

    bool logged(const std::string& line) {
        bool found = false;
        run([&](TcServer* s) {
            for (const std::string& l : tcLog(s))
                if (l == line) found = true;
        });
        return found;
    }
    // Waits until the log holds the line exactly.
    bool waitLogged(PlatformWindow* w, const std::string& line) {
        if (pumpUntil(w, [&](TcServer* s) {
                for (const std::string& l : tcLog(s))
                    if (l == line) return true;
                return false;
            }))
            return true;
        ADD_FAILURE() << "not logged: " << line << "\nlog:\n" << dump();
        return false;
    }
    // Waits until the log holds a line that begins with prefix.
    bool waitPrefix(PlatformWindow* w, const std::string& prefix) {
        if (pumpUntil(w, [&](TcServer* s) {
                for (const std::string& l : tcLog(s))
                    if (l.compare(0, prefix.size(), prefix) == 0) return true;
                return false;
            }))
            return true;
        ADD_FAILURE() << "not logged: " << prefix << "...\nlog:\n" << dump();
        return false;
    }
    int countPrefix(const std::string& prefix) {
        int n = 0;
        run([&](TcServer* s) {
            for (const std::string& l : tcLog(s))
                if (l.compare(0, prefix.size(), prefix) == 0) n++;
        });
        return n;
    }
    void clearLog() {
        run([](TcServer* s) { tcLogClear(s); });
    }
};
