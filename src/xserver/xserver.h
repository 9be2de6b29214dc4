#pragma once
// The private X server (Xvfb) that games and Wine tools draw into: finding
// the program, choosing a display number no desktop uses, starting it with
// its display handshake, and stopping it again.
#include <cstddef>
#include <sys/types.h>

constexpr size_t XSERVER_PATH_BYTES = 1200;
constexpr size_t XSERVER_ERROR_BYTES = 256;
constexpr int XSERVER_WAIT_MS = 5000;       // for the display number
constexpr int XSERVER_ANSWER_MAX = 31;      // bytes of the number read
constexpr int XSERVER_STOP_MS = 2000;
// The private servers' display numbers. The desktop's own servers take the
// lowest free numbers from 0, and a session that starts after the game must
// still find them free; the usual fixed virtual display is 99.
constexpr int XSERVER_DISPLAY_FIRST = 100;
constexpr int XSERVER_DISPLAY_LAST = 999;
// Starts that may lose their number to a server starting beside them.
constexpr int XSERVER_TRIES = 16;

// One running server. A server that failed but still runs keeps its pid
// here, for its stop.
struct XServer {
    pid_t pid;    // 0 when none
    int display;  // the number it reported; the display name is ":%d"
    char error[XSERVER_ERROR_BYTES];  // the reason of a failed start
};

// How a server is started. Texts are borrowed for the call.
struct XServerRequest {
    const char* program;        // the Xvfb found
    const char* screen;         // "720x480x24", "1024x768x24"
    char* const* environment;   // null: the launcher's own
    const char* logPath;        // its standard output and error; null: the launcher's
    const char* xauthPath;      // the X authority file it checks clients against
    const char* timeoutText;    // error when no number comes
};

// The first executable of "/usr/bin/Xvfb", "/usr/local/bin/Xvfb",
// "/bin/Xvfb", else "<exeFolder>/Xvfb"; false (path empty) when none.
bool xvfbFind(const char* exeFolder, char path[XSERVER_PATH_BYTES]);
// The launcher's own "<exeFolder>/Xvfb" when it is executable, else
// xvfbFind: the order a DOS game's server is looked for in.
bool xvfbFindOwnFirst(const char* exeFolder, char path[XSERVER_PATH_BYTES]);
// null (inherit), or a copy of the environment for the launcher's own Xvfb
// with the system's driver folders; free the array only.
char** xvfbEnvironment(const char* exeFolder, const char* xvfbPath);

// A display number is taken while it has a socket (even a dead server's),
// a lock file, or a server listening on its abstract address.
bool xvfbDisplayTaken(int display);
// The first number from first to XSERVER_DISPLAY_LAST that is not taken;
// -1 when none is left.
int xvfbDisplayPick(int first);

// Spawns the program on the first free number from XSERVER_DISPLAY_FIRST
// and waits up to XSERVER_WAIT_MS for the number it reports; a server that
// lost its number to another one is stopped and the next number tried.
// False with error set ("pipe failed", "Xvfb could not start", the
// request's timeoutText, "Xvfb found no free display").
bool xserverStart(XServer* server, const XServerRequest* request);
// Stops the server (SIGTERM, SIGKILL after XSERVER_STOP_MS) and removes
// the socket and lock file it leaves when it is killed. Nothing for pid <= 0.
void xserverStop(pid_t pid, int display);
