// The private X server of a game and the way every game child is started.
#include "play/session.h"

#include <X11/Xlib.h>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "wine/proc.h"

extern char** environ;

static const char* const kXvfbSystemPaths[] = {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb", "/bin/Xvfb"};
static const char* const kXvfbDriverPath =
    "LIBGL_DRIVERS_PATH=/usr/lib/x86_64-linux-gnu/dri:/usr/lib64/dri:/usr/lib/dri:/run/opengl-driver/lib/dri";
static const char* const kXauthName = "MIT-MAGIC-COOKIE-1";
static const char* const kXvfbMissingDos =
    "Xvfb is missing: sharing a game needs the Xvfb package (xorg-server-xvfb, xorg-x11-server-Xvfb or xvfb)";
static const char* const kXvfbSilentDos =
    "Xvfb did not report a display (it needs xkbcomp and the keyboard data: xorg-x11-xkb-utils and xkeyboard-config)";

static const char* const kXvfbNoDisplay = "Xvfb found no free display";

static bool isExecutable(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

static void makeFolderChain(const char* path) {
    char buffer[PLAY_RUNTIME_DIR_BYTES];
    snprintf(buffer, sizeof buffer, "%s", path);
    for (char* p = buffer + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(buffer, 0700);
        *p = '/';
    }
    mkdir(buffer, 0700);
}

void runtimeDir(char out[PLAY_RUNTIME_DIR_BYTES]) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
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
    makeFolderChain(out);
}

static bool randomFill(uint8_t* out, size_t size) {
    size_t have = 0;
    while (have < size) {
        ssize_t n = getrandom(out + have, size - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        have += (size_t)n;
    }
    return true;
}

static void putBig16(uint8_t* p, unsigned value) {
    p[0] = (uint8_t)(value >> 8);
    p[1] = (uint8_t)value;
}

bool xauthWrite(const char* dir, char path[PLAY_FILE_PATH_BYTES], uint8_t cookie[PLAY_COOKIE_BYTES]) {
    int n = snprintf(path, PLAY_FILE_PATH_BYTES, "%s/vnt-ruvva-%d.xauth", dir, (int)getpid());
    if (n < 0 || (size_t)n >= PLAY_FILE_PATH_BYTES) {
        // A cut name would be some other file.
        LOGF(LOG_WARN, "play: the display cookie path is too long");
        path[0] = 0;
        return false;
    }
    unlink(path);
    if (!randomFill(cookie, PLAY_COOKIE_BYTES)) {
        LOGF(LOG_WARN, "play: no secure random numbers for the display cookie: %s", strerror(errno));
        path[0] = 0;
        return false;
    }
    uint8_t entry[PLAY_XAUTH_BYTES];
    putBig16(entry + 0, 0xFFFF);  // any host
    putBig16(entry + 2, 0);
    putBig16(entry + 4, 0);       // any display
    putBig16(entry + 6, 18);
    memcpy(entry + 8, kXauthName, 18);
    putBig16(entry + 26, PLAY_COOKIE_BYTES);
    memcpy(entry + 28, cookie, PLAY_COOKIE_BYTES);

    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        LOGF(LOG_WARN, "play: cannot create %s: %s", path, strerror(errno));
        path[0] = 0;
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < sizeof entry) {
        ssize_t w = write(fd, entry + done, sizeof entry - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        done += (size_t)w;
    }
    if (close(fd) != 0) ok = false;
    if (!ok) {
        LOGF(LOG_WARN, "play: writing %s failed: %s", path, strerror(errno));
        unlink(path);
        path[0] = 0;
        return false;
    }
    return true;
}

void xauthUse(const uint8_t cookie[PLAY_COOKIE_BYTES]) {
    // Xlib keeps its own copy of both.
    static char name[] = "MIT-MAGIC-COOKIE-1";
    char data[PLAY_COOKIE_BYTES];
    memcpy(data, cookie, PLAY_COOKIE_BYTES);
    XSetAuthorization(name, (int)strlen(name), data, PLAY_COOKIE_BYTES);
}

bool xvfbFind(const char* exeFolder, char path[PLAY_XVFB_PATH_BYTES]) {
    for (const char* candidate : kXvfbSystemPaths) {
        if (isExecutable(candidate)) {
            snprintf(path, PLAY_XVFB_PATH_BYTES, "%s", candidate);
            return true;
        }
    }
    if (exeFolder && exeFolder[0]) {
        int n = snprintf(path, PLAY_XVFB_PATH_BYTES, "%s/Xvfb", exeFolder);
        if (n > 0 && (size_t)n < PLAY_XVFB_PATH_BYTES && isExecutable(path)) return true;
    }
    path[0] = 0;
    return false;
}

char** xvfbEnvironment(const char* exeFolder, const char* xvfbPath) {
    char own[PLAY_XVFB_PATH_BYTES];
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

// The child's environment, made before the fork: after it only
// async-signal-safe calls are allowed, and other threads may hold the
// allocator's lock. Texts are borrowed; the added ones live in storage.
struct ChildEnvironment {
    char** list;
    char* storage[6];
    int storageCount;
};

static bool envNameIs(const char* entry, const char* name) {
    size_t len = strlen(name);
    return strncmp(entry, name, len) == 0 && entry[len] == '=';
}

static char* envJoin(const char* name, const char* value) {
    size_t size = strlen(name) + strlen(value) + 2;
    char* text = (char*)malloc(size);
    if (text) snprintf(text, size, "%s=%s", name, value);
    return text;
}

static bool childEnvironmentMake(ChildEnvironment* env, char* const* base, const char* displayName,
                                 const char* xauthPath, const char* soundFile) {
    memset(env, 0, sizeof *env);
    if (!base) base = environ;
    size_t count = 0;
    while (base[count]) count++;
    env->list = (char**)calloc(count + 16, sizeof(char*));
    if (!env->list) return false;
    const bool display = displayName != nullptr, xauth = xauthPath != nullptr, sound = soundFile != nullptr;
    size_t out = 0;
    for (size_t i = 0; i < count; i++) {
        bool drop = false;
        // Only the variables this child gets anew are replaced.
        if (display && (envNameIs(base[i], "DISPLAY") || envNameIs(base[i], "SDL_VIDEODRIVER") ||
                        envNameIs(base[i], "SDL_RENDER_DRIVER") || envNameIs(base[i], "WAYLAND_DISPLAY")))
            drop = true;
        if (xauth && envNameIs(base[i], "XAUTHORITY")) drop = true;
        if (sound && (envNameIs(base[i], "SDL_AUDIODRIVER") || envNameIs(base[i], "SDL_DISKAUDIOFILE") ||
                      envNameIs(base[i], "SDL_DISKAUDIODELAY")))
            drop = true;
        if (!drop) env->list[out++] = base[i];
    }
    auto add = [&](const char* name, const char* value) {
        char* text = envJoin(name, value);
        if (!text) return false;
        env->storage[env->storageCount++] = text;
        env->list[out++] = text;
        return true;
    };
    bool ok = true;
    if (display) {
        ok = ok && add("DISPLAY", displayName);
        env->list[out++] = (char*)"SDL_VIDEODRIVER=x11";
        env->list[out++] = (char*)"SDL_RENDER_DRIVER=software";
    }
    if (xauth) ok = ok && add("XAUTHORITY", xauthPath);
    if (sound) {
        env->list[out++] = (char*)"SDL_AUDIODRIVER=disk";
        ok = ok && add("SDL_DISKAUDIOFILE", soundFile);
        env->list[out++] = (char*)"SDL_DISKAUDIODELAY=0";
    }
    env->list[out] = nullptr;
    return ok;
}

static void childEnvironmentFree(ChildEnvironment* env) {
    for (int i = 0; i < env->storageCount; i++) free(env->storage[i]);
    free(env->list);
    memset(env, 0, sizeof *env);
}

bool childSpawn(pid_t* pid, char* const* argv, char* const* environment, const char* displayName,
                const char* workFolder, const char* soundFile, const char* xauthPath, int keepFd,
                const char* logPath) {
    *pid = 0;
    if (!argv || !argv[0]) return false;
    ChildEnvironment env;
    if (!childEnvironmentMake(&env, environment, displayName, xauthPath, soundFile)) {
        childEnvironmentFree(&env);
        LOGF(LOG_WARN, "play: out of memory for the environment of %s", argv[0]);
        return false;
    }
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        LOGF(LOG_WARN, "play: cannot start %s: %s", argv[0], strerror(errno));
        childEnvironmentFree(&env);
        return false;
    }
    if (child == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(0);  // the launcher is already gone
        if (workFolder && chdir(workFolder) != 0) _exit(126);
        if (logPath) {
            int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
                if (fd > 2) close(fd);
            }
        }
        for (int fd = 3; fd < PLAY_CHILD_FD_END; fd++)
            if (fd != keepFd) close(fd);
        if (keepFd >= 0) {
            // The pipe is made close-on-exec so no other child inherits it.
            int flags = fcntl(keepFd, F_GETFD);
            if (flags >= 0) fcntl(keepFd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        execve(argv[0], argv, env.list);
        _exit(127);
    }
    childEnvironmentFree(&env);
    *pid = child;
    return true;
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
    for (int n = first < 0 ? 0 : first; n <= PLAY_DISPLAY_LAST; n++)
        if (!xvfbDisplayTaken(n)) return n;
    return -1;
}

enum XvfbTry {
    XVFB_UP,
    XVFB_FAILED,
    XVFB_LOST,  // another server took the number first
    XVFB_GONE,  // it ended without a number, and the number is free now
};

static XvfbTry xvfbTry(PlaySession* session, const char* program, int wanted, const char* screen,
                       char* const* environment, const char* logPath, const char* timeoutText) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        snprintf(session->error, sizeof session->error, "pipe failed");
        return XVFB_FAILED;
    }
    char displayText[16], fdText[16];
    snprintf(displayText, sizeof displayText, ":%d", wanted);
    snprintf(fdText, sizeof fdText, "%d", fds[1]);
    const char* argv[] = {program, displayText, "-displayfd", fdText, "-screen", "0", screen,
                          "-nolisten", "tcp", "-noreset", "-auth", session->xauthPath, nullptr};
    pid_t pid = 0;
    if (!childSpawn(&pid, (char* const*)argv, environment, nullptr, nullptr, nullptr, nullptr, fds[1], logPath)) {
        close(fds[0]);
        close(fds[1]);
        snprintf(session->error, sizeof session->error, "Xvfb could not start");
        return XVFB_FAILED;
    }
    session->xvfbPid = pid;
    close(fds[1]);

    // The server writes the number and its line feed in two writes and dies
    // when the second finds the pipe closed: read up to the line feed (or
    // its close of the pipe), not just the first bytes that arrive.
    char text[PLAY_DISPLAYFD_READ_MAX + 1];
    ssize_t got = 0;
    bool closed = false;
    const uint64_t deadline = clockNowNs() + (uint64_t)PLAY_XVFB_WAIT_MS * 1000000ull;
    while (got < PLAY_DISPLAYFD_READ_MAX && !memchr(text, '\n', (size_t)got)) {
        uint64_t now = clockNowNs();
        if (now >= deadline) break;
        struct pollfd pfd = {fds[0], POLLIN, 0};
        int left = (int)((deadline - now + 999999) / 1000000);
        int ready = poll(&pfd, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = read(fds[0], text + got, (size_t)(PLAY_DISPLAYFD_READ_MAX - got));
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
        session->display = number;
        return XVFB_UP;
    }
    // A server that closes the pipe without a number is on its way out;
    // when another one holds its number now, it lost a race for it.
    if (closed && got == 0) {
        childStop(pid, 0, SIGTERM, PLAY_XVFB_LOST_STOP_MS, "Xvfb");
        session->xvfbPid = 0;
        if (xvfbDisplayTaken(wanted)) return XVFB_LOST;
        // The winner of the number may have come and gone already.
        snprintf(session->error, sizeof session->error, "%s", timeoutText);
        return XVFB_GONE;
    }
    snprintf(session->error, sizeof session->error, "%s", timeoutText);
    return XVFB_FAILED;
}

bool xvfbLaunch(PlaySession* session, const char* program, const char* screen, char* const* environment,
                const char* logPath, const char* timeoutText) {
    int next = PLAY_DISPLAY_FIRST;
    int goneOnce = -1;
    for (int attempt = 0; attempt < PLAY_XVFB_TRIES; attempt++) {
        const int wanted = xvfbDisplayPick(next);
        if (wanted < 0) break;
        XvfbTry result = xvfbTry(session, program, wanted, screen, environment, logPath, timeoutText);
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
    LOGF(LOG_WARN, "play: no free display number from %d to %d", PLAY_DISPLAY_FIRST, PLAY_DISPLAY_LAST);
    snprintf(session->error, sizeof session->error, "%s", kXvfbNoDisplay);
    return false;
}

bool xvfbStart(PlaySession* session, const char* exeFolder) {
    char program[PLAY_XVFB_PATH_BYTES];
    int n = snprintf(program, sizeof program, "%s/Xvfb", exeFolder ? exeFolder : ".");
    bool own = n > 0 && (size_t)n < sizeof program && isExecutable(program);
    if (!own && !xvfbFind(exeFolder, program)) {
        snprintf(session->error, sizeof session->error, "%s", kXvfbMissingDos);
        return false;
    }
    return xvfbLaunch(session, program, "720x480x24", nullptr, nullptr, kXvfbSilentDos);
}

bool playEventOpen(PlayEvent* event) {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    event->readFd = fd;
    event->writeFd = fd;
    return fd >= 0;
}

void playEventClose(PlayEvent* event) {
    if (event->readFd >= 0) close(event->readFd);
    event->readFd = -1;
    event->writeFd = -1;
}

void wakeSignal(PlayEvent* event) {
    if (event->writeFd < 0) return;
    uint64_t one = 1;
    ssize_t w;
    do w = write(event->writeFd, &one, sizeof one);
    while (w < 0 && errno == EINTR);
    if (w != (ssize_t)sizeof one) logWrite(LOG_WARN, __FILE__, __LINE__, "wakeSignal", "plat: the wake-up signal failed");
}

static std::atomic<int> gPrivateDisplay{-1};
static XErrorHandler gPreviousHandler = nullptr;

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
    if (previous != playXErrorFilter) gPreviousHandler = previous;
}
