// The children of a private display: how each is started and stopped.
#include "xserver/child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files.h"
#include "core/log.h"
#include "core/platform_posix.h"

extern char** environ;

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
        for (int fd = 3; fd < CHILD_FD_END; fd++)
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

// 1 ended (and reaped when it was ours), 0 still running. A process that is
// not our child cannot be reaped; it has ended once it no longer exists.
static int childEnded(pid_t pid) {
    for (;;) {
        pid_t got = waitpid(pid, nullptr, WNOHANG);
        if (got == pid) return 1;
        if (got == 0) return 0;
        if (errno == EINTR) continue;
        return processAlive(pid) ? 0 : 1;
    }
}

static void signalSend(pid_t pid, int group, int sig) {
    // A group that does not exist yet (the child has not reached its own
    // setpgid) must not lose the signal.
    if (group && kill(-pid, sig) == 0) return;
    kill(pid, sig);
}

static bool pollEnd(pid_t pid, int limitMs) {
    int rounds = limitMs > 0 ? (limitMs + CHILD_STOP_POLL_MS - 1) / CHILD_STOP_POLL_MS : 0;
    for (int i = 0;; i++) {
        if (childEnded(pid)) return true;
        if (i >= rounds) return false;
        sleepNs(static_cast<uint64_t>(CHILD_STOP_POLL_MS) * 1000000ull);
    }
}

void childStop(pid_t pid, int group, int sig, int limitMs, const char* name) {
    if (pid <= 0) return;
    if (limitMs < 0) limitMs = 0;
    if (!name) name = "a child";
    signalSend(pid, group, sig);
    if (pollEnd(pid, limitMs)) return;
    LOGF(LOG_WARN, "stop: %s (%d) still ran %d ms after signal %d and is killed", name, static_cast<int>(pid), limitMs,
         sig);
    signalSend(pid, group, SIGKILL);
    if (pollEnd(pid, CHILD_STOP_KILL_WAIT_MS)) return;
    LOGF(LOG_WARN, "stop: %s (%d) still runs after SIGKILL and is left", name, static_cast<int>(pid));
}
