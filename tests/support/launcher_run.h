#pragma once
// The real launcher binary in a portable installation of its own (bin/ with
// the themes, res/), with its home and XDG folders in the same temporary
// folder, started against a compositor and the stand-in service, and the
// small helpers its end-to-end tests share: the compositors as a test
// environment, bounded waits, screenshots, window places from sway's tree.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "standin.h"
#include "test_util.h"
#include "wayland_compositor.h"

struct LauncherInstall {
    TempDir root;
    std::string bin() const { return root.path + "/bin"; }
    std::string log() const { return root.path + "/bin/log.txt"; }
    // Copies the built program, its themes and resources.
    bool make();
    // A saved login: token, user id, presence, name, avatar, admin flag.
    void signIn(const std::string& token, int userId, const std::string& name);
    // The environment for a start against the service at origin.
    std::vector<std::string> env(const WaylandCompositor* compositor, const std::string& origin) const;
    // The environment for an X11 start on display against origin: no
    // Wayland display, a runtime folder of its own.
    std::vector<std::string> envX11(const std::string& display, const std::string& origin) const;
    // Waits until the log holds text, at most ms (scaled for the build).
    bool waitForLog(const std::string& text, int ms) const;
    // Waits until the launcher has settled which renderer draws its window
    // (the card's verdict, or the processor for good). Until then the
    // processor draws it and the card's first frames may follow, so a
    // picture taken earlier is not one to compare later pictures with.
    bool waitForRenderer(int ms = 60000) const;
    // Copies the pictures (*.png) and the log into the folder to, made when
    // missing, for a person to look at after the run.
    void keepShots(const std::string& to) const;
    // The installed program in the background against the service at
    // origin on compositor c, its output in the installation's stdout.txt.
    bool start(BackgroundProgram* program, const WaylandCompositor* c, const std::string& origin) const;
    // wtype holding a virtual keyboard on c's seat for the test's length
    // (its output in keyboard.txt).
    bool startKeyboard(BackgroundProgram* keyboard, const WaylandCompositor* c) const;
};

// An RGB picture, rows top first.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    // Mean colour of a region.
    void mean(int x, int y, int rw, int rh, double out[3]) const;
    bool load(const std::string& png);
    // Pixels of a region that differ from other's by more than a faint
    // overlay could make them; the whole region when the sizes differ.
    int changedPixels(const Picture& other, int x, int y, int rw, int rh) const;
};

// Shoots the compositor's output (every 150 ms, for at most 30 s scaled)
// until two pictures in a row are alike; the last in out.
bool compositorSettledPicture(const WaylandCompositor* c, const std::string& png, Picture* out);
// Shoots (every 100 ms, for at most 30 s scaled) until more than least
// pixels of a region differ from from and the screen has settled (two
// shots alike).
bool waitForChangedPicture(const std::function<bool(Picture*)>& shoot, const Picture& from, int x, int y, int w, int h,
                           int least, Picture* out);

// Starts one headless sway per compositor for the whole test program (the
// first exported to this process when asked, for its own virtual devices)
// and stops them in reverse order.
class SwayEnvironment : public ::testing::Environment {
public:
    SwayEnvironment(std::initializer_list<WaylandCompositor*> compositors, bool exportFirst = false)
        : compositors_(compositors), exportFirst_(exportFirst) {}
    void SetUp() override;
    void TearDown() override;

private:
    std::vector<WaylandCompositor*> compositors_;
    bool exportFirst_;
};

// How often what occurs in text (overlapping occurrences count).
int countOf(const std::string& text, const std::string& what);
// Does act, then waits up to roundMs for done, and again until done holds
// or ms have passed (both scaled): for an input a loaded machine may let go
// by before the window takes it, where doing it twice does no harm.
bool retryUntil(int ms, int roundMs, const std::function<void()>& act, const std::function<bool()>& done);
// The stand-in's record of the requests it answered.
std::string standinLogText(const Standin& s);

// The compositor's whole output through grim into png, loaded into out.
bool compositorScreenshot(const WaylandCompositor* c, const std::string& png, Picture* out);
// The X display's root window through xwd, converted to png and loaded.
bool xwdScreenshot(const std::string& display, const std::string& png, Picture* out);

// Where sway shows the content of the first window whose title starts with
// prefix: x, y, width, height on the output.
bool swayWindowRect(const WaylandCompositor* sway, const std::string& prefix, int out[4]);
// The same once sway has kept it in one place for ten looks in a row
// (at most 30 s scaled).
bool swayStableRect(const WaylandCompositor* sway, const std::string& prefix, int out[4]);

// The X11 program's mapped top-level window, found by its _NET_WM_PID (and
// its title when one is given) within 30 s scaled; 0 when none.
unsigned long x11ProgramWindow(struct _XDisplay* d, pid_t pid, const char* title = nullptr);
// The window manager's close button (WM_DELETE_WINDOW), then up to 30 s for
// the program to end (30 s scaled): its exit status, -1 when it did not end.
int x11CloseAndWait(struct _XDisplay* d, unsigned long window, BackgroundProgram* program);
