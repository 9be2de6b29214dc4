#pragma once
// Starting and stopping the children of a private display: the X server
// itself and every program drawn into it. A child leads a process group of
// its own and ends with the launcher.
#include <sys/types.h>

constexpr int CHILD_FD_END = 1024;  // descriptors 3 up to this are closed in a child
constexpr int CHILD_STOP_POLL_MS = 10;
constexpr int CHILD_STOP_KILL_WAIT_MS = 1000;

// Forks a child: its own process group, SIGTERM when the launcher dies (and
// exit 0 when it already has), then the work folder (exit 126 when it cannot
// be entered), the log as standard output and error, DISPLAY with the SDL
// video variables, XAUTHORITY, the SDL disk sound variables, every other
// descriptor but keepFd closed, and argv[0] executed (exit 127 when it
// cannot be). True with its pid. Everything after argv may be null, keepFd -1.
bool childSpawn(pid_t* pid, char* const* argv, char* const* environment, const char* displayName,
                const char* workFolder, const char* soundFile, const char* xauthPath, int keepFd,
                const char* logPath);

// Sends sig to pid (or its process group when group is set), reaps it,
// and falls back to SIGKILL after limitMs. Nothing for pid <= 0.
void childStop(pid_t pid, int group, int sig, int limitMs, const char* name);
