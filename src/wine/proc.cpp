/*
 * Starts Wine programs as children in process groups of their own and measures what is running in
 * a Wine folder. wineSpawn gets its environment from wineEnvironment, forks, and frees the list
 * again in the parent; wineRunWait adds polling and a time limit on top of it. wineProcessCount
 * works from the other side: it walks /proc for environments holding the same WINEPREFIX text that
 * wineEnvironment writes, so the two must keep that format equal. It reads into one static buffer,
 * so its calls must not overlap.
 */
#include "wine/proc.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/files.h"
#include "xserver/child.h"

extern char** environ;

namespace {

// Inherited variables that would point a Wine program at another Wine,
// another display or another sound server than the one given.
const char* const kRemoved[] = {
    "WINEPREFIX=",      "WINEDEBUG=",        "WINEDLLOVERRIDES=", "WINEARCH=",
    "WINELOADER=",      "WINESERVER=",       "WAYLAND_DISPLAY=",  "LIBGL_ALWAYS_SOFTWARE=",
    "GALLIUM_DRIVER=",  "LD_LIBRARY_PATH=",  "DISPLAY=",          "XAUTHORITY=",
    "PULSE_SERVER=",    "PIPEWIRE_RUNTIME_DIR=", "PULSE_PROP_OVERRIDE=",
};

// The one environ buffer of wineProcessCount, kept for the whole program
// (main thread only).
char g_environBuffer[WINE_ENVIRON_READ_MAX + 1];

// The names in kRemoved include their "=", so "DISPLAY=:0" is dropped while a variable like
// "DISPLAY_MODE=1" stays.
bool envRemoved(const char* entry) {
    for (const char* name : kRemoved)
        if (strncmp(entry, name, strlen(name)) == 0) return true;
    return false;
}

char* textFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Measures the text with one vsnprintf and writes it with a second; the first uses up the argument
// list, so it is started again. The caller frees the result, which is null on a format error or
// when memory ran out.
char* textFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) return nullptr;
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!text) return nullptr;
    va_start(args, format);
    vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    return text;
}

// A descriptor above standard error, so the dup2 calls cannot overwrite it.
int fdAboveStd(int fd) {
    // open returns 0, 1 or 2 when the launcher itself runs with a standard stream closed. The copy
    // made by F_DUPFD has no close-on-exec flag, so the closing loop in wineSpawn is what keeps it
    // from the program.
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD, 3);
    return moved >= 0 ? moved : fd;
}

}  // namespace

char** wineEnvironment(const WineCommand* command, const char* const* extra, int extraCount) {
    // A negative count, or a count without a list, means no extra entries; the number also goes
    // into the list's size below.
    if (extraCount < 0 || (extraCount > 0 && !extra)) extraCount = 0;
    size_t inherited = 0;
    for (char** e = environ; e && *e; e++) inherited++;
    size_t room = inherited + static_cast<size_t>(extraCount) + WINE_ENV_ROOM + 1;
    // Zeroed memory keeps the list ended by nullptr at every moment, so wineEnvironmentFree can
    // take a half-filled one when a text could not be made. WINE_ENV_ROOM has to cover the entries
    // set below, at most eight.
    char** list = static_cast<char**>(calloc(room, sizeof(char*)));
    if (!list) return nullptr;
    size_t n = 0;
    bool ok = true;
    auto add = [&](char* text) {
        if (!text) ok = false;
        else list[n++] = text;
    };

    // Inherited entries are copied because wineEnvironmentFree frees each text of the list.
    for (char** e = environ; ok && e && *e; e++)
        if (!envRemoved(*e)) add(strdup(*e));

    if (command && command->prefix) add(textFormat("WINEPREFIX=%s", command->prefix));
    add(textFormat("WINEDEBUG=%s", WINE_DEBUG_VALUE));
    const char* overrides = command && command->dllOverrides ? command->dllOverrides : WINE_DEFAULT_OVERRIDES;
    // The default gives "mshtml=;winemenubuilder.exe=d"; an empty override text gives just
    // "winemenubuilder.exe=d", without a leading semicolon.
    add(textFormat("WINEDLLOVERRIDES=%s%swinemenubuilder.exe=d", overrides, overrides[0] ? ";" : ""));
    add(strdup("LIBGL_ALWAYS_SOFTWARE=1"));
    add(strdup("GALLIUM_DRIVER=llvmpipe"));
    // The full build's 32-bit programs need the build's own libraries.
    const char* program = command && command->argv ? command->argv[0] : nullptr;
    // For "/r/wine-11.22-full/bin/wine" the match starts after "/r", so the variable becomes
    // "/r/wine-11.22-full/lib32". A program outside that folder gets no LD_LIBRARY_PATH at all, as
    // the inherited one was dropped.
    const char* full = program ? strstr(program, WINE_FULL_BIN) : nullptr;
    if (full)
        add(textFormat("LD_LIBRARY_PATH=%.*s/wine-11.22-full/lib32", static_cast<int>(full - program), program));
    if (command && command->display) add(textFormat("DISPLAY=%s", command->display));
    if (command && command->xauthority) add(textFormat("XAUTHORITY=%s", command->xauthority));
    // Extra texts go last and are not compared with the names above: one that repeats a name
    // becomes a second entry and replaces nothing.
    for (int i = 0; ok && i < extraCount; i++)
        if (extra[i]) add(strdup(extra[i]));

    if (!ok) {
        wineEnvironmentFree(list);
        return nullptr;
    }
    list[n] = nullptr;
    return list;
}

void wineEnvironmentFree(char** environment) {
    if (!environment) return;
    for (char** e = environment; *e; e++) free(*e);
    free(environment);
}

pid_t wineSpawn(const WineCommand* command, const char* const* extra, int extraCount) {
    if (!command || !command->argv || !command->argv[0]) return -1;
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
    char** env = wineEnvironment(command, extra, extraCount);
    if (!env) return -1;
    const char* workdir = command->workdir && command->workdir[0] ? command->workdir : nullptr;
    const char* logPath = command->logPath && command->logPath[0] ? command->logPath : "/dev/null";
    char* const* argv = const_cast<char* const*>(command->argv);

    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // Signals blocked by the calling thread would survive the exec and
        // keep the stops from reaching the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The child can report trouble only through its exit status: 126 for the working folder,
        // 127 for the exec. wineRunWait passes these on as ordinary statuses, not as -1.
        if (workdir && chdir(workdir) != 0) _exit(126);
        // Appending lets several tools share one log without overwriting each other. A log that
        // cannot be opened does not stop the start; the output then goes to "/dev/null".
        int log = fdAboveStd(open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (log < 0) log = fdAboveStd(open("/dev/null", O_WRONLY | O_CLOEXEC));
        int input = fdAboveStd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (input >= 0) dup2(input, 0);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        // Must come after the dup2 calls, since it also closes log and input. It keeps the
        // launcher's other open files and sockets from the program.
        for (int fd = 3; fd < WINE_FD_CLOSE_END; fd++) close(fd);
        execve(argv[0], argv, env);
        _exit(127);
    }
    // Also from the parent, so a stop sent right after the start reaches
    // the whole group.
    if (pid > 0) setpgid(pid, pid);
    // The child has its own copy of the memory after the fork, so the list can be freed at once,
    // also when the fork failed.
    wineEnvironmentFree(env);
    return pid < 0 ? -1 : pid;
}

int wineRunWait(const WineCommand* command) {
    pid_t pid = wineSpawn(command, nullptr, 0);
    if (pid < 0) return -1;
    uint64_t start = clockNowNs();
    uint64_t limitNs = command->timeLimit > 0 ? static_cast<uint64_t>(command->timeLimit) * 1000000000ull : 0;
    for (;;) {
        int status = 0;
        // Asked before the time limit is checked, so a program that ended right at its limit still
        // gives its real status.
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return -1;
        } else if (got < 0 && errno != EINTR) {
            return -1;
        }
        if (limitNs && clockNowNs() - start >= limitNs) {
            const char* name = command->argv[1] ? command->argv[1] : command->argv[0];
            childStop(pid, 1, SIGKILL, WINE_TIMEOUT_STOP_MS, name);
            LOGF(LOG_WARN, "wine: %s ran past %d seconds and was stopped", name, static_cast<int>(command->timeLimit));
            return -1;
        }
        sleepNs(static_cast<uint64_t>(WINE_WAIT_POLL_MS) * 1000000ull);
    }
}

unsigned long long procCpuTicks(const char* pid) {
    if (!pid || !pid[0]) return 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/%s/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[PROC_STAT_READ_MAX + 1];
    size_t have = 0;
    while (have < PROC_STAT_READ_MAX) {
        ssize_t got = read(fd, text + have, PROC_STAT_READ_MAX - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    close(fd);
    text[have] = '\0';
    // The command name may itself hold ") ": the fields start after the last one.
    char* end = strrchr(text, ')');
    if (!end || !end[1]) return 0;
    unsigned long long user = 0, system = 0;
    // Skips the state and ten numbers after the name to reach the user and system times, fields 14
    // and 15 of the line. The check of end[1] above keeps end + 2 inside the text.
    if (sscanf(end + 2, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2) return 0;
    return user + system;
}

int wineProcessCount(const char* prefix, unsigned long long* ticks) {
    if (ticks) *ticks = 0;
    if (!prefix) return 0;
    char* wanted = textFormat("WINEPREFIX=%s", prefix);
    if (!wanted) return 0;
    size_t wantedLength = strlen(wanted);
    DIR* proc = opendir("/proc");
    if (!proc) {
        free(wanted);
        return 0;
    }
    char self[24];
    snprintf(self, sizeof self, "%d", static_cast<int>(getpid()));
    int count = 0;
    unsigned long long sum = 0;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (strcmp(entry->d_name, self) == 0) continue;
        char path[64];
        snprintf(path, sizeof path, "/proc/%s/environ", entry->d_name);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        // A process may have ended since readdir, or belong to another user; it is passed over.
        if (fd < 0) continue;
        size_t have = 0;
        bool whole = false;
        while (have < WINE_ENVIRON_READ_MAX) {
            ssize_t got = read(fd, g_environBuffer + have, WINE_ENVIRON_READ_MAX - have);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                whole = got == 0;
                break;
            }
            have += static_cast<size_t>(got);
        }
        close(fd);
        // Only entries read to their end count: one cut at the buffer's end
        // could be the start of a longer folder's path.
        bool found = false;
        size_t at = 0;
        // Walks the entries, which are separated by null bytes. Length and bytes must both match,
        // so "WINEPREFIX=/p/1" does not count a process of "/p/12".
        while (at < have && !found) {
            const char* item = g_environBuffer + at;
            const void* nul = memchr(item, '\0', have - at);
            size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - item) : have - at;
            if (!nul && !whole) break;
            found = length == wantedLength && memcmp(item, wanted, length) == 0;
            at += length + 1;
        }
        if (found) {
            count++;
            sum += procCpuTicks(entry->d_name);
        }
    }
    closedir(proc);
    free(wanted);
    if (ticks) *ticks = sum;
    return count;
}
