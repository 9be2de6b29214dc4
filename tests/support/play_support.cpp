/*
 * Starts and stops private Xvfb servers for the play tests, together with a small X client that
 * runs as a second copy of the test program. playClientStart spawns that copy, playClientMaybeRun
 * recognises it by its arguments, and its event loop appends lines to a record file which
 * playWaitForText polls. Each successful server start notes the identity of its socket file in a
 * table shared under a mutex. playTestXvfbStop takes that note back, so that leftovers under /tmp
 * are told apart from files of another server which has since taken the same display number.
 */
#include "play_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_util.h"
#include "wine_runtime_fixtures.h"
#include "wine/proc.h"
#include "xserver/child.h"
#include "xserver/xauth.h"

extern char** environ;

// The format attribute stands on a separate declaration because GCC does not accept it after the
// declarator of a definition; it lets the compiler check the arguments.
static void recordLine(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Builds the line in a buffer and hands it over in a single write, so that a polling reader does
// not depend on a flush. Longer text is cut to 254 characters, which leaves room for the newline.
static void recordLine(int fd, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    ssize_t w = write(fd, line, (size_t)n);
    (void)w;
}

static void clientPaint(Display* display, Window window, GC gc, const PlayClientLook& look, int width, int height) {
    XSetForeground(display, gc, look.background);
    XFillRectangle(display, window, gc, 0, 0, (unsigned)width, (unsigned)height);
    if (look.boxWidth > 0 && look.boxHeight > 0) {
        XSetForeground(display, gc, look.box);
        XFillRectangle(display, window, gc, look.boxX, look.boxY, (unsigned)look.boxWidth, (unsigned)look.boxHeight);
    }
}

// The event loop has no exit of its own: the process ends by a signal, by the alarm, or when Xlib
// loses its connection. The values returned before the loop become the exit status, 2 without a
// record file and 3 without a display.
static int clientRun(const char* displayName, const char* recordPath, const PlayClientLook& look) {
    alarm(120);  // never outlives a broken test
    int fd = open(recordPath, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return 2;
    Display* display = XOpenDisplay(displayName);
    if (!display) {
        recordLine(fd, "no-display");
        return 3;
    }
    Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.background_pixel = look.background;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            ExposureMask | StructureNotifyMask;
    Window window = XCreateWindow(display, root, look.x, look.y, (unsigned)look.width, (unsigned)look.height, 0,
                                  CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    int width = look.width, height = look.height;
    bool ready = false, askedFullscreen = false;
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            clientPaint(display, window, gc, look, width, height);
            // Waits until the server has handled the painting, so a test that sees "ready" can
            // already read the colours from the screen.
            XSync(display, False);
            if (!ready) {
                ready = true;
                recordLine(fd, "ready");
            }
            // Asked once, after the first painting, since further Expose events may follow.
            if (look.askFullscreen && !askedFullscreen) {
                askedFullscreen = true;
                XEvent message;
                memset(&message, 0, sizeof message);
                message.xclient.type = ClientMessage;
                message.xclient.window = window;
                message.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
                message.xclient.format = 32;
                // In the _NET_WM_STATE message 1 means add the state. The request goes to the root
                // window with the substructure masks because that is where a window manager
                // listens.
                message.xclient.data.l[0] = 1;
                message.xclient.data.l[1] = (long)XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
                XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &message);
                XFlush(display);
            }
            break;
        case ConfigureNotify:
            // Kept for the next Expose, which then fills the window at its new size.
            width = event.xconfigure.width;
            height = event.xconfigure.height;
            recordLine(fd, "configure %d %d %d %d%s", event.xconfigure.x, event.xconfigure.y, width, height,
                       event.xconfigure.send_event ? " synthetic" : "");
            break;
        case KeyPress:
        case KeyRelease:
            recordLine(fd, "key %s %u", event.type == KeyPress ? "press" : "release", event.xkey.keycode);
            break;
        case ButtonPress:
        case ButtonRelease:
            recordLine(fd, "button %s %u", event.type == ButtonPress ? "press" : "release", event.xbutton.button);
            break;
        case MotionNotify:
            recordLine(fd, "motion %d %d", event.xmotion.x_root, event.xmotion.y_root);
            break;
        default:
            break;
        }
    }
}

// Leaves through _exit, so the exit handlers and static destructors of the test program do not run
// in the client. Without a fifth argument the default look is used.
void playClientMaybeRun(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[1], "--play-client") != 0) return;
    PlayClientLook look;
    if (argc >= 5) {
        int fullscreen = 0;
        // The order and the bases must match the text made in playClientStart; the two colours are
        // hexadecimal. A default look travels as "0,0,720,480,0,0,0,0,0,ffffff,0".
        sscanf(argv[4], "%d,%d,%d,%d,%x,%d,%d,%d,%d,%x,%d", &look.x, &look.y, &look.width, &look.height,
               &look.background, &look.boxX, &look.boxY, &look.boxWidth, &look.boxHeight, &look.box, &fullscreen);
        look.askFullscreen = fullscreen != 0;
    }
    _exit(clientRun(argv[2], argv[3], look));
}

pid_t playClientStart(int display, const char* xauthPath, const std::string& recordPath, const PlayClientLook& look) {
    char displayName[32], lookText[256], xauth[1200];
    snprintf(displayName, sizeof displayName, ":%d", display);
    snprintf(lookText, sizeof lookText, "%d,%d,%d,%d,%x,%d,%d,%d,%d,%x,%d", look.x, look.y, look.width, look.height,
             look.background, look.boxX, look.boxY, look.boxWidth, look.boxHeight, look.box, look.askFullscreen ? 1 : 0);
    snprintf(xauth, sizeof xauth, "XAUTHORITY=%s", xauthPath);
    std::vector<char*> env;
    // An inherited XAUTHORITY is left out, so the child finds just the one added below and not two
    // entries of the same name.
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "XAUTHORITY=", 11) != 0) env.push_back(*e);
    env.push_back(xauth);
    env.push_back(nullptr);
    const char* argv[] = {"/proc/self/exe", "--play-client", displayName, recordPath.c_str(), lookText, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, (char* const*)argv, env.data()) != 0) return -1;
    return pid;
}

// The -1 that playClientStart returns on failure is ignored here.
void playClientStop(pid_t pid) {
    if (pid > 0) childStop(pid, 0, SIGTERM, 2000, "the test client");
}

bool playWaitForText(const std::string& path, const std::string& text, int timeoutMs) {
    return waitFor(timeoutMs, [&] { return readFile(path).find(text) != std::string::npos; }, 10);
}

namespace {

constexpr int kNotedServers = 32;
// An entry is free while session is null. The session's address is the key, so the same record
// must be passed to start and stop.
struct NotedServer {
    const PlaySession* session;
    PlayServerFiles files;
};
// Guards gNoted.
std::mutex gNotedMutex;
NotedServer gNoted[kNotedServers];

// Prefers the entry the session already has, then the first free one. With all 32 taken nothing is
// noted, and serverTake falls back on the session record.
void serverNote(const PlaySession* session) {
    PlayServerFiles files = playServerFilesOf(session);
    std::lock_guard<std::mutex> lock(gNotedMutex);
    NotedServer* slot = nullptr;
    for (NotedServer& n : gNoted)
        if (n.session == session) slot = &n;  // a record used again: its last server counts
    for (NotedServer& n : gNoted)
        if (!slot && !n.session) slot = &n;
    if (slot) *slot = {session, files};
}

// The noted files of the session's server, forgotten; without a note only
// what the record says.
PlayServerFiles serverTake(const PlaySession* session) {
    {
        std::lock_guard<std::mutex> lock(gNotedMutex);
        for (NotedServer& n : gNoted)
            if (n.session == session) {
                PlayServerFiles files = n.files;
                n = {};
                // A note for another display number is stale: it is dropped, and the record's own
                // values are used instead.
                if (files.display == session->display) return files;
            }
    }
    // socketKnown stays false here, so playServerFilesLeft counts whatever socket lies at the
    // display's path, while playServerFilesRemove leaves it alone.
    PlayServerFiles files;
    files.display = session->display;
    files.pid = session->xvfbPid;
    return files;
}

void socketPathOf(int display, char* out, size_t size) { snprintf(out, size, "/tmp/.X11-unix/X%d", display); }
void lockPathOf(int display, char* out, size_t size) { snprintf(out, size, "/tmp/.X%d-lock", display); }

// Compares the change time as well as device and inode, because a file system may give a deleted
// file's inode number to a new file.
bool socketIsTheNoted(const PlayServerFiles& files, const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    if (!files.socketKnown) return true;  // nothing to tell it apart by: count it
    return st.st_dev == files.socketDevice && st.st_ino == files.socketInode &&
           st.st_ctim.tv_sec == files.socketChangedSec && st.st_ctim.tv_nsec == files.socketChangedNsec;
}

// The lock file holds the server's pid as text.
bool lockNamesPid(const char* path, pid_t pid) {
    if (!pathExists(path)) return false;
    // atoi skips the blanks that pad the number. A pid of 0 never matches, so text without a
    // number is not taken for a match.
    return pid > 0 && atoi(readFile(path).c_str()) == (int)pid;
}

}  // namespace

// The cookie is written and passed to xauthUse before the server is launched. The 720x480 screen
// goes through xvfbStart; other sizes launch an executable Xvfb from exeFolder, or else the one
// xvfbFind gives.
static bool startWith(PlaySession* session, const char* dir, const char* screen, const char* exeFolder) {
    uint8_t cookie[XAUTH_COOKIE_BYTES];
    char path[PLAY_FILE_PATH_BYTES];
    if (!xauthWrite(dir, path, cookie)) {
        snprintf(session->error, sizeof session->error, "the display cookie could not be made");
        return false;
    }
    snprintf(session->xauthPath, sizeof session->xauthPath, "%s", path);
    xauthUse(cookie);
    bool up;
    if (strcmp(screen, "720x480x24") == 0) {
        up = xvfbStart(session, exeFolder);
    } else {
        char program[PLAY_XVFB_PATH_BYTES];
        snprintf(program, sizeof program, "%s/Xvfb", exeFolder);
        if (access(program, X_OK) != 0 && !xvfbFind(exeFolder, program)) return false;
        up = xvfbLaunch(session, program, screen, nullptr, nullptr, "Xvfb did not report a display");
    }
    // Noted while the server is up, since its socket file must still exist to be identified.
    if (up) serverNote(session);
    return up;
}

bool playTestXvfbStart(PlaySession* session, const char* dir, const char* exeFolder) {
    return startWith(session, dir, "720x480x24", exeFolder);
}
bool playTestXvfbStartWine(PlaySession* session, const char* dir, const char* exeFolder) {
    return startWith(session, dir, "1024x768x24", exeFolder);
}

// exec replaces the shell with the real server under the same pid, so signals sent to the started
// process reach Xvfb itself. "$@" passes the launcher's arguments on unchanged.
void playTestXvfbWithoutDamage(const std::string& folder) {
    std::string script = folder + "/Xvfb";
    writeFile(script, "#!/bin/sh\nexec /usr/bin/Xvfb \"$@\" -extension DAMAGE\n");
    chmod(script.c_str(), 0755);
}

PlayServerFiles playServerFilesOf(const PlaySession* session) {
    PlayServerFiles files;
    files.display = session->display;
    files.pid = session->xvfbPid;
    char path[64];
    socketPathOf(session->display, path, sizeof path);
    struct stat st;
    // Without a running server or a readable socket entry, socketKnown stays false and the
    // identity fields stay 0.
    if (session->xvfbPid > 0 && lstat(path, &st) == 0) {
        files.socketKnown = true;
        files.socketDevice = st.st_dev;
        files.socketInode = st.st_ino;
        files.socketChangedSec = (long)st.st_ctim.tv_sec;
        files.socketChangedNsec = (long)st.st_ctim.tv_nsec;
    }
    return files;
}

bool playServerFilesLeft(const PlayServerFiles& files) {
    if (files.display < 0) return false;
    char socketPath[64], lockPath[64];
    socketPathOf(files.display, socketPath, sizeof socketPath);
    lockPathOf(files.display, lockPath, sizeof lockPath);
    // Both checks run before anything is printed, so a leftover lock is reported even when the
    // socket is left as well.
    bool socketLeft = socketIsTheNoted(files, socketPath);
    bool lockLeft = lockNamesPid(lockPath, files.pid);
    if (socketLeft) fprintf(stderr, "left: %s\n", socketPath);
    if (lockLeft) fprintf(stderr, "left: %s\n", lockPath);
    return socketLeft || lockLeft;
}

void playServerFilesRemove(const PlayServerFiles& files) {
    if (files.display < 0) return;
    char socketPath[64], lockPath[64];
    socketPathOf(files.display, socketPath, sizeof socketPath);
    lockPathOf(files.display, lockPath, sizeof lockPath);
    // Stricter than playServerFilesLeft: a socket without a known identity may belong to another
    // server and is not deleted.
    if (files.socketKnown && socketIsTheNoted(files, socketPath)) unlink(socketPath);
    if (lockNamesPid(lockPath, files.pid)) unlink(lockPath);
}

bool playTestXvfbStop(PlaySession* session) {
    // Must come before xvfbPid is cleared, because the fallback in serverTake copies the pid from
    // the session.
    const PlayServerFiles files = serverTake(session);
    const pid_t pid = session->xvfbPid;
    childStop(pid, 0, SIGTERM, 2000, "Xvfb");
    session->xvfbPid = 0;
    if (session->xauthPath[0]) unlink(session->xauthPath);
    // Signal 0 only tests whether the process exists. A child that has exited but was not reaped
    // still exists, so ESRCH also shows that it was waited for. A session without a pid counts as
    // gone.
    bool gone = pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH);
    bool clean = gone && !playServerFilesLeft(files) && (!session->xauthPath[0] || !pathExists(session->xauthPath));
    session->xauthPath[0] = 0;
    return clean;
}

// Parent folders come before their children in the list, as mkdir makes one level at a time; the
// empty entry is root itself. The settings go into this process's environment, where programs it
// starts later can inherit them, and they stay set after the call.
void playStandInLayout(const std::string& root, const char* look, const char* render) {
    for (const char* d : {"", "/bin", "/game", "/run", "/res", "/res/dosbox-staging", "/res/runtime"})
        mkdir((root + d).c_str(), 0700);
    std::string stub = root + "/res/dosbox-staging/dosbox";
    writeFile(stub, readFile(std::string(RUVVA_SUPPORT_DIR) + "/play_dos_dosbox.py"));
    chmod(stub.c_str(), 0700);
    writeFile(root + "/res/host.map", "key_esc \"key 41\"\n");
    writeFile(root + "/game/dosbox.conf", "[cpu]\ncpu_cycles = 3000\n");
    setenv("PLAY_DOS_RECORD", (root + "/record.txt").c_str(), 1);
    setenv("PLAY_DOS_MODE", "window", 1);
    setenv("PLAY_DOS_SPEC", look, 1);
    setenv("PLAY_DOS_RENDER", render, 1);
    char self[1200];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminator, so one byte was held back for it; on failure the path becomes
    // empty.
    self[n > 0 ? n : 0] = 0;
    setenv("PLAY_DOS_CLIENT", self, 1);
}

// Takes the folder from the running executable and not from the working directory: /b/tests/unit
// gives /b/tests/wine-packaged.
bool playPackagedWineRuntime(std::string* runtime, std::string* error) {
    char self[1200];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    std::string folder = self;
    return wineFixturePackagedRuntime(folder.substr(0, folder.rfind('/')) + "/wine-packaged", runtime, error);
}
