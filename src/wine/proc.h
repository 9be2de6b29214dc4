#pragma once
// Running Wine programs: every Wine tool starts in a process group of its
// own with a controlled environment, and is either waited for with a time
// limit (then stopped through childStop) or polled by its caller. The
// processes of a Wine folder are found by the WINEPREFIX in their
// environment.
#include <cstdint>
#include <sys/types.h>

constexpr const char* WINE_DEBUG_VALUE = "err+all,fixme-all";
constexpr const char* WINE_DEFAULT_OVERRIDES = "mshtml=";
constexpr const char* WINE_FULL_BIN = "/wine-11.22-full/bin/";
constexpr int WINE_ENV_ROOM = 20;             // entries added beyond inherited and extra ones
constexpr int WINE_FD_CLOSE_END = 1024;       // descriptors 3 up to this are closed in the child
constexpr int WINE_WAIT_POLL_MS = 50;         // wineRunWait's poll interval
constexpr int WINE_TIMEOUT_STOP_MS = 1000;    // SIGKILL wait after a time-out
constexpr size_t WINE_ENVIRON_READ_MAX = 65535;   // bytes of /proc/<pid>/environ looked at
constexpr size_t PROC_STAT_READ_MAX = 1023;       // bytes of /proc/<pid>/stat looked at

// All texts are borrowed from the caller and must outlive the call.
struct WineCommand {
    const char* const* argv;   // program path and its arguments, ended by nullptr
    const char* workdir;       // nullptr or "": the launcher's own
    const char* prefix;        // WINEPREFIX; nullptr leaves it unset
    const char* display;       // X display name, or nullptr
    const char* xauthority;    // X authority file, or nullptr
    const char* dllOverrides;  // nullptr: "mshtml="; "winemenubuilder.exe=d" is always added
    const char* logPath;       // receives standard output and error; nullptr: "/dev/null"
    int32_t timeLimit;         // seconds, for wineRunWait; 0 or less: none
};

// Starts the command with its Wine environment plus the extra "NAME=value"
// texts; the child's pid, or -1 when the environment or the fork failed.
pid_t wineSpawn(const WineCommand* command, const char* const* extra, int extraCount);

// Starts the command and waits for it: its exit status 0 to 255, or -1 when
// it did not start, ended by a signal, could not be waited for, or ran past
// its limit (its whole process group is then killed).
int wineRunWait(const WineCommand* command);

// The program's environment: a new nullptr-ended list of new texts, or
// nullptr when memory ran out. Free it with wineEnvironmentFree.
char** wineEnvironment(const WineCommand* command, const char* const* extra, int extraCount);
void wineEnvironmentFree(char** environment);

// How many processes other than this one run with exactly
// WINEPREFIX=<prefix>, and the sum of their processor ticks (ticks may be
// nullptr). Main thread only: it reads into one shared buffer.
int wineProcessCount(const char* prefix, unsigned long long* ticks);

// User plus system time in clock ticks of "/proc/<pid>/stat" (pid as text,
// or "self"); 0 when it cannot be read.
unsigned long long procCpuTicks(const char* pid);
