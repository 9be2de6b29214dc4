// The play session's shared parts: its runtime folder, the start of a DOS
// game's private server, the event counters and the X error filter.
#include "play/session.h"

#include <X11/Xlib.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"

static const char* const kXvfbMissingDos =
    "Xvfb is missing: sharing a game needs the Xvfb package (xorg-server-xvfb, xorg-x11-server-Xvfb or xvfb)";
static const char* const kXvfbSilentDos =
    "Xvfb did not report a display (it needs xkbcomp and the keyboard data: xorg-x11-xkb-utils and xkeyboard-config)";

void runtimeDir(char out[PLAY_RUNTIME_DIR_BYTES]) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    // An empty variable counts as unset. This folder is returned as it is, without a subfolder and
    // without being created; the two fallbacks below add their own subfolder and create it.
    if (runtime && runtime[0]) {
        snprintf(out, PLAY_RUNTIME_DIR_BYTES, "%s", runtime);
        return;
    }
    const char* state = getenv("XDG_STATE_HOME");
    if (state && state[0]) {
        snprintf(out, PLAY_RUNTIME_DIR_BYTES, "%s/vnt-ruvva", state);
    } else {
        const char* home = getenv("HOME");
        snprintf(out, PLAY_RUNTIME_DIR_BYTES, "%s/.local/state/vnt-ruvva", home ? home : ".");
    }
    dirMakeAll(out);
}

bool xvfbLaunch(PlaySession* session, const char* program, const char* screen, char* const* environment,
                const char* logPath, const char* timeoutText) {
    XServer server;
    XServerRequest request = {program, screen, environment, logPath, session->xauthPath, timeoutText};
    bool up = xserverStart(&server, &request);
    // Stored before the result is looked at, so that a server still running after a failed start
    // can be ended through the session.
    session->xvfbPid = server.pid;
    if (up) session->display = server.display;
    else snprintf(session->error, sizeof session->error, "%s", server.error);
    return up;
}

bool xvfbStart(PlaySession* session, const char* exeFolder) {
    char program[XSERVER_PATH_BYTES];
    if (!xvfbFindOwnFirst(exeFolder, program)) {
        snprintf(session->error, sizeof session->error, "%s", kXvfbMissingDos);
        return false;
    }
    return xvfbLaunch(session, program, "720x480x24", nullptr, nullptr, kXvfbSilentDos);
}

bool playEventOpen(PlayEvent* event) {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // If eventfd fails, both fields become -1, which turns playEventClose and wakeSignal into
    // no-ops.
    event->readFd = fd;
    event->writeFd = fd;
    return fd >= 0;
}

void playEventClose(PlayEvent* event) {
    // Both fields name one descriptor, so it is closed once; setting them to -1 makes a second
    // call harmless.
    if (event->readFd >= 0) close(event->readFd);
    event->readFd = -1;
    event->writeFd = -1;
}

void wakeSignal(PlayEvent* event) {
    if (event->writeFd < 0) return;
    // An eventfd takes writes of exactly eight bytes and adds the value to its counter, so several
    // signals before a read merge into one wake-up.
    uint64_t one = 1;
    ssize_t w;
    do w = write(event->writeFd, &one, sizeof one);
    while (w < 0 && errno == EINTR);
    if (w != (ssize_t)sizeof one) logWrite(LOG_WARN, __FILE__, __LINE__, "wakeSignal", "plat: the wake-up signal failed");
}

// Until a display is installed, -1 yields the name ":-1", which matches no real server.
static std::atomic<int> gPrivateDisplay{-1};
static XErrorHandler gPreviousHandler = nullptr;

// Compares the whole name, so private display 5 matches ":5" but not ":50". With no earlier
// handler the error is dropped.
int playXErrorFilter(Display* display, XErrorEvent* error) {
    char name[32];
    snprintf(name, sizeof name, ":%d", gPrivateDisplay.load());
    const char* actual = display ? DisplayString(display) : nullptr;
    if (actual && strcmp(actual, name) == 0) return 0;
    if (gPreviousHandler) return gPreviousHandler(display, error);
    return 0;
}

void playXErrorFilterInstall(int privateDisplay) {
    gPrivateDisplay.store(privateDisplay);
    XErrorHandler previous = XSetErrorHandler(playXErrorFilter);
    // On a second install Xlib hands back this filter itself. Saving it would make the filter call
    // itself without end.
    if (previous != playXErrorFilter) gPreviousHandler = previous;
}
