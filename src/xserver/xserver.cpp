// The private X server: the program, its display number, its start and its stop.
#include "xserver/xserver.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/boottrace.h"
#include "core/files.h"
#include "core/log.h"
#include "xserver/child.h"

extern char** environ;

static const char* const kXvfbSystemPaths[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb", "/bin/Xvfb"};
static const char* const kXvfbDriverPath =
    "LIBGL_DRIVERS_PATH=/usr/lib/x86_64-linux-gnu/dri:/usr/lib64/dri:/usr/lib/dri:/run/opengl-driver/lib/dri";
static const char* const kXvfbNoDisplay = "Xvfb found no free display";

bool xvfbFind(const char* exeFolder, char path[XSERVER_PATH_BYTES]) {
    for (const char* candidate : kXvfbSystemPaths) {
        if (fileIsExecutable(candidate)) {
            snprintf(path, XSERVER_PATH_BYTES, "%s", candidate);
            return true;
        }
    }
    if (exeFolder && exeFolder[0]) {
        int n = snprintf(path, XSERVER_PATH_BYTES, "%s/Xvfb", exeFolder);
        if (n > 0 && (size_t)n < XSERVER_PATH_BYTES && fileIsExecutable(path)) return true;
    }
    path[0] = 0;
    return false;
}

bool xvfbFindOwnFirst(const char* exeFolder, char path[XSERVER_PATH_BYTES]) {
    int n = snprintf(path, XSERVER_PATH_BYTES, "%s/Xvfb", exeFolder ? exeFolder : ".");
    if (n > 0 && (size_t)n < XSERVER_PATH_BYTES && fileIsExecutable(path)) return true;
    return xvfbFind(exeFolder, path);
}

char** xvfbEnvironment(const char* exeFolder, const char* xvfbPath) {
    char own[XSERVER_PATH_BYTES];
    snprintf(own, sizeof own, "%s/Xvfb", exeFolder ? exeFolder : ".");
    if (!xvfbPath || strcmp(own, xvfbPath) != 0 || getenv("LIBGL_DRIVERS_PATH")) return nullptr;
    size_t count = 0;
    while (environ[count]) count++;
    char** copy = (char**)calloc(count + 2, sizeof(char*));
    if (!copy) return nullptr;
    for (size_t i = 0; i < count; i++) copy[i] = environ[i];
    copy[count] = (char*)kXvfbDriverPath;
    return copy;
}

// Present, or not known to be absent.
static bool pathPresent(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 || errno != ENOENT;
}

bool xvfbDisplayTaken(int display) {
    char socketPath[64], lockPath[64];
    snprintf(socketPath, sizeof socketPath, "/tmp/.X11-unix/X%d", display);
    snprintf(lockPath, sizeof lockPath, "/tmp/.X%d-lock", display);
    // A dead server's socket stays taken until its owner clears it: taking
    // it over would let that owner's clean-up remove the new server's.
    if (pathPresent(socketPath) || pathPresent(lockPath)) return true;
    // A server whose socket file is gone, or one with a /tmp of its own,
    // still listens on the abstract name.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    int n = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "%s", socketPath);
    socklen_t size = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + (size_t)n);
    bool taken = connect(fd, (const sockaddr*)&address, size) == 0 || errno != ECONNREFUSED;
    close(fd);
    return taken;
}

int xvfbDisplayPick(int first) {
    for (int n = first < 0 ? 0 : first; n <= XSERVER_DISPLAY_LAST; n++)
        if (!xvfbDisplayTaken(n)) return n;
    return -1;
}

enum XvfbTry {
    XVFB_UP,
    XVFB_FAILED,
    XVFB_LOST,  // another server took the number first
    XVFB_GONE,  // it ended without a number, and the number is free now
};

static XvfbTry xvfbTry(XServer* server, const XServerRequest* request, int wanted) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        snprintf(server->error, sizeof server->error, "pipe failed");
        return XVFB_FAILED;
    }
    char displayText[16], fdText[16];
    snprintf(displayText, sizeof displayText, ":%d", wanted);
    snprintf(fdText, sizeof fdText, "%d", fds[1]);
    const char* argv[] = {request->program, displayText, "-displayfd", fdText, "-screen", "0", request->screen,
                          "-nolisten", "tcp", "-noreset", "-auth", request->xauthPath, nullptr};
    pid_t pid = 0;
    if (!childSpawn(&pid, (char* const*)argv, request->environment, nullptr, nullptr, nullptr, nullptr, fds[1],
                    request->logPath)) {
        close(fds[0]);
        close(fds[1]);
        snprintf(server->error, sizeof server->error, "Xvfb could not start");
        return XVFB_FAILED;
    }
    server->pid = pid;
    close(fds[1]);

    // The server writes the number and its line feed in two writes and dies
    // when the second finds the pipe closed: read up to the line feed (or
    // its close of the pipe), not just the first bytes that arrive.
    char text[XSERVER_ANSWER_MAX + 1];
    ssize_t got = 0;
    bool closed = false;
    const uint64_t deadline = clockNowNs() + (uint64_t)XSERVER_WAIT_MS * 1000000ull;
    while (got < XSERVER_ANSWER_MAX && !memchr(text, '\n', (size_t)got)) {
        uint64_t now = clockNowNs();
        if (now >= deadline) break;
        struct pollfd pfd = {fds[0], POLLIN, 0};
        int left = (int)((deadline - now + 999999) / 1000000);
        int ready = poll(&pfd, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = read(fds[0], text + got, (size_t)(XSERVER_ANSWER_MAX - got));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) closed = true;
        if (n <= 0) break;
        got += n;
    }
    close(fds[0]);
    int number = -1;
    if (got > 0) {
        text[got] = 0;
        char* end = nullptr;
        long value = strtol(text, &end, 10);
        if (end != text && value >= 0 && value < 65536) number = (int)value;
    }
    if (number >= 0) {
        server->display = number;
        return XVFB_UP;
    }
    // A server that closes the pipe without a number is on its way out;
    // when another one holds its number now, it lost a race for it.
    if (closed && got == 0) {
        childStop(pid, 0, SIGTERM, XSERVER_STOP_MS, "Xvfb");
        server->pid = 0;
        if (xvfbDisplayTaken(wanted)) return XVFB_LOST;
        // The winner of the number may have come and gone already.
        snprintf(server->error, sizeof server->error, "%s", request->timeoutText);
        return XVFB_GONE;
    }
    snprintf(server->error, sizeof server->error, "%s", request->timeoutText);
    return XVFB_FAILED;
}

bool xserverStart(XServer* server, const XServerRequest* request) {
    server->pid = 0;
    server->display = -1;
    server->error[0] = 0;
    int next = XSERVER_DISPLAY_FIRST;
    int goneOnce = -1;
    for (int attempt = 0; attempt < XSERVER_TRIES; attempt++) {
        const int wanted = xvfbDisplayPick(next);
        if (wanted < 0) break;
        XvfbTry result = xvfbTry(server, request, wanted);
        if (result == XVFB_UP) return true;
        if (result == XVFB_FAILED) return false;
        if (result == XVFB_GONE) {
            // A server that cannot start at all ends the same way again on a
            // free number; one that lost a race to a short-lived server
            // starts now.
            if (goneOnce == wanted) return false;
            goneOnce = wanted;
            LOGF(LOG_INFO, "play: Xvfb ended without a display on :%d, which is free again; trying it once more", wanted);
            next = wanted;
            continue;
        }
        LOGF(LOG_INFO, "play: display :%d was taken while Xvfb started; trying the next", wanted);
        next = wanted + 1;
    }
    LOGF(LOG_WARN, "play: no free display number from %d to %d", XSERVER_DISPLAY_FIRST, XSERVER_DISPLAY_LAST);
    snprintf(server->error, sizeof server->error, "%s", kXvfbNoDisplay);
    return false;
}

// A server that was killed (or died) leaves its socket, and maybe its lock,
// behind. The socket goes only when nothing answers on it any more; the
// lock only when it still names that server.
static void leftoversRemove(pid_t pid, int display) {
    if (pid <= 0 || display < 0) return;
    char lockPath[64], text[32] = {0};
    snprintf(lockPath, sizeof lockPath, "/tmp/.X%d-lock", display);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", display);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        if (connect(fd, (const sockaddr*)&address, sizeof address) != 0 && errno == ECONNREFUSED)
            unlink(address.sun_path);
        close(fd);
    }
    FILE* lock = fopen(lockPath, "re");
    if (!lock) return;
    size_t n = fread(text, 1, sizeof text - 1, lock);
    fclose(lock);
    text[n] = 0;
    if (atol(text) == (long)pid) unlink(lockPath);
}

void xserverStop(pid_t pid, int display) {
    if (pid <= 0) return;
    childStop(pid, 0, SIGTERM, XSERVER_STOP_MS, "Xvfb");
    leftoversRemove(pid, display);
}
