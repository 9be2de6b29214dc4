// The Windows start: its preparation from the library and the file array,
// and the start of the private server, Wine and their helpers.
#include "play/start_wine.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/catalog.h"
#include "catalog/game_files.h"
#include "core/boottrace.h"
#include "core/files.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "install/install.h"
#include "library/library.h"
#include "base/folders.h"
#include "base/status.h"
#include "play/capture.h"
#include "play/current.h"
#include "play/sound_capture.h"
#include "play/start.h"
#include "play/stop.h"
#include "base/text.h"
#include "wine/prefix.h"
#include "wine/proc.h"
#include "wine/registry.h"
#include "wine/runtime.h"
#include "xserver/child.h"
#include "xserver/xauth.h"
#include "xserver/xserver.h"

static const char* const kXvfbMissingWine =
    "Xvfb is missing: Windows games need the Xvfb package (xorg-server-xvfb, xorg-x11-server-Xvfb or xvfb)";
static const char* const kXvfbSilentWine = "Xvfb did not report a display";

// Works on a copy cut to 1023 bytes, so a longer address is judged by its shortened text. Trailing
// slashes go first and the last component is decoded once: "x/a%20b.exe/" gives "a b.exe".
// Whenever the result is false, out is the empty string.
bool urlFileName(const char* address, char out[URL_FILE_NAME_BYTES]) {
    out[0] = 0;
    if (!address) return false;
    char copy[URL_COPY_MAX + 1];
    snprintf(copy, sizeof copy, "%s", address);
    size_t n = strlen(copy);
    while (n > 0 && copy[n - 1] == '/') copy[--n] = 0;
    const char* slash = strrchr(copy, '/');
    const char* last = slash ? slash + 1 : copy;
    // A text with no slash left has no file-name part here: "setup.exe" alone is refused, and so
    // is "setup/" once its trailing slash has gone.
    if (!slash || !last[0]) return false;
    size_t o = 0;
    for (const char* p = last; *p && o < URL_FILE_NAME_BYTES - 1; p++) {
        // p[2] is looked at only after p[1] proved to be a hex digit, so a percent sign at the end
        // does not lead past the terminator. "%41" gives 4 * 16 + 1 = 65, an "A"; an incomplete or
        // non-hex escape is copied as it stands.
        int hi = p[0] == '%' ? hexDigitValue(p[1]) : -1;
        int lo = hi >= 0 ? hexDigitValue(p[2]) : -1;
        if (hi >= 0 && lo >= 0) {
            out[o++] = (char)(hi * 16 + lo);
            p += 2;
        } else {
            out[o++] = *p;
        }
    }
    out[o] = 0;
    bool bad = o == 0 || strcmp(out, ".") == 0 || strcmp(out, "..") == 0;
    // A decoded NUL shortens the text: that too is no usable name.
    if (strlen(out) != o) bad = true;
    // The test runs on the decoded text, so a separator written as "%2F" or "%5C" is caught as
    // well. The bytes are read unsigned: those of UTF-8 letters are 128 and up and must not count
    // as below 32.
    for (const unsigned char* p = (const unsigned char*)out; !bad && *p; p++)
        if (*p == '/' || *p == ':' || *p == '\\' || *p < 32 || *p == 127) bad = true;
    if (bad) out[0] = 0;
    return !bad;
}

// n must be the length of text. A bare ".exe" passes here; the minimum of 5 characters in
// wineProgramAcceptable is what demands a name before the extension.
static bool endsWithProgram(const char* text, size_t n) {
    if (n < 4) return false;
    const char* ext = text + n - 4;
    return strncasecmp(ext, ".exe", 4) == 0 || strncasecmp(ext, ".com", 4) == 0 || strncasecmp(ext, ".bat", 4) == 0;
}

// A ".." component between separators or at either end.
static bool hasDotDotComponent(const char* path) {
    // Components are compared whole, so "a..b" and "..." pass while "a\..\b" and a closing "/.."
    // are found. Both separators count, because the program text may use either.
    const char* p = path;
    while (*p) {
        size_t n = strcspn(p, "/\\");
        if (n == 2 && p[0] == '.' && p[1] == '.') return true;
        p += n;
        if (*p) p++;
    }
    return false;
}

// The text is judged first, then the file system. Backslashes are turned into slashes only in the
// local path; the caller's program text stays as it was.
bool wineProgramAcceptable(const char* installedFolder, const char* program) {
    size_t n = strlen(program);
    if (n < WINE_PROGRAM_MIN || n > WINE_PROGRAM_MAX) return false;
    if (program[0] == '/' || program[0] == '\\') return false;
    // The | 32 folds ASCII upper case: 'C' is 67 and becomes 99, 'c'. "C:run.exe" without a
    // separator is refused too, since Windows takes it as relative to that drive's current folder.
    if (((program[0] | 32) >= 'a' && (program[0] | 32) <= 'z') && program[1] == ':') return false;
    for (const unsigned char* p = (const unsigned char*)program; *p; p++)
        if (*p == '"' || *p < 32 || *p == 127) return false;
    if (hasDotDotComponent(program) || !endsWithProgram(program, n)) return false;
    char path[FILE_TREE_PATH_MAX];
    int w = snprintf(path, sizeof path, "%s/%s", installedFolder, program);
    if (w < 0 || (size_t)w >= sizeof path) return false;
    for (char* p = path; *p; p++)
        if (*p == '\\') *p = '/';
    // The program must be a file inside the game folder once every link is
    // resolved: a link in the game's files must not lead Wine elsewhere.
    char real[PATH_MAX], root[PATH_MAX];
    // realpath fails for a path that does not exist, so a missing program or game folder ends
    // here. The root is resolved as well, because the game folder itself may be reached through a
    // link and the prefixes would then differ.
    if (!realpath(path, real) || !realpath(installedFolder, root)) return false;
    size_t r = strlen(root);
    // The separator after the prefix matters: with the root "/g/one", the file "/g/one2/a.exe"
    // agrees in all 6 characters, but has '2' instead of '/' at index 6 and is refused.
    if (strncmp(real, root, r) != 0 || real[r] != '/') return false;
    // A folder named "data.exe" passes every test of the text; only S_ISREG turns it away.
    struct stat st;
    return stat(real, &st) == 0 && S_ISREG(st.st_mode) && access(real, R_OK) == 0;
}

// args needs room for 24 rows, the program and 23 arguments. For the text -a "b c" d the rows
// after the program are -a, b c and d, and count is 4. If the argument text is too long, the
// result is false although the program already stands in args[0] and count is 1.
bool wineCommandSplit(const char* program, const char* arguments, char args[][WINE_START_ARG_SIZE], int* count) {
    *count = 0;
    // A program that would not fit its row is refused rather than cut, since a shortened path
    // would name another file.
    if (strlen(program) >= WINE_START_ARG_SIZE) return false;
    snprintf(args[(*count)++], WINE_START_ARG_SIZE, "%s", program);
    if (!arguments) return true;
    if (strlen(arguments) > WINE_GAME_ARG_TEXT_MAX) return false;
    const char* p = arguments;
    while (*p) {
        while (*p == ' ') p++;
        if (!*p) break;
        const char* start = p;
        size_t n;
        // A quotation mark counts only where an argument begins: -x"a b" splits at the blank into
        // -x"a and b". A closing mark ends the argument even without a blank after it, an empty
        // pair gives an empty argument, and a mark that is never closed takes the rest of the
        // text.
        if (*p == '"') {
            start = ++p;
            const char* close = strchr(p, '"');
            n = close ? (size_t)(close - p) : strlen(p);
            p = close ? close + 1 : p + n;
        } else {
            n = strcspn(p, " ");
            p += n;
        }
        // count includes the program, so the last argument is stored when count is 23 and raises
        // it to 24. Further arguments are still scanned but dropped, and the result stays true.
        if (*count <= WINE_GAME_ARGS_MAX) {
            snprintf(args[*count], WINE_START_ARG_SIZE, "%.*s", (int)n, start);
            (*count)++;
        }
    }
    return true;
}

// ---- the start ----

static bool wineFail(PlaySession* session, const char* format, const char* arg = nullptr) {
    // A null format leaves session->error untouched; the failed xvfbLaunch is reported that way.
    // Otherwise the text is written before playStop takes the session apart.
    if (format) snprintf(session->error, sizeof session->error, format, arg);
    // playStartWineIn resets the pids and event descriptors before its first step that can fail,
    // so playStop finds only what this start has made, however far it came.
    playStop(session);
    session->state = PLAY_FAILED;
    return false;
}

static bool readable(const char* path) { return path && path[0] && access(path, R_OK) == 0; }

// When a signal interrupts the sleep, nanosleep writes the remaining time back into t, and the
// loop sleeps just that rest. 100 ms becomes 0 s and 100000000 ns.
static void sleepMs(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The launcher is the private server's window manager: it redirects the
// root's children and names itself through a check window.
static void becomeWindowManager(Display* display) {
    // The code below picks atoms by their position in this list, atoms[3] being _NET_WM_NAME for
    // example, so a change of order here needs the same change there.
    const char* names[] = {"WM_STATE",   "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME",
                           "UTF8_STRING", "_NET_WM_STATE",  "_NET_WM_STATE_FULLSCREEN", "_NET_ACTIVE_WINDOW"};
    Atom atoms[8];
    XInternAtoms(display, (char**)names, 8, False, atoms);
    Window root = DefaultRootWindow(display);
    // With the redirect, a request of another client to map or resize a child of the root arrives
    // here as an event instead of taking effect. X grants this mask to one client per window.
    XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
    Window check = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
    playWineCheckWindowSet(check);
    // The check window's id goes on the root and on the window itself; clients compare the two to
    // tell a living window manager from a stale property. Xlib expects items of format 32 as
    // longs, which Window and Atom are, so their addresses can be passed directly.
    XChangeProperty(display, root, atoms[2], XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
    XChangeProperty(display, check, atoms[2], XA_WINDOW, 32, PropModeReplace, (unsigned char*)&check, 1);
    const char* name = "VNT Ruvva";
    XChangeProperty(display, check, atoms[3], atoms[4], 8, PropModeReplace, (const unsigned char*)name,
                    (int)strlen(name));
    Atom supported[3] = {atoms[5], atoms[6], atoms[7]};
    XChangeProperty(display, root, atoms[1], XA_ATOM, 32, PropModeReplace, (unsigned char*)supported, 3);
    // XSync returns once the server has handled the requests, so the redirect and the properties
    // are in place before the caller goes on to start the game.
    XSync(display, False);
}

static void reportOpenGl(Display* display, const char* xvfbPath, const char* logPath) {
    int opcode = 0, event = 0, error = 0;
    const char* gl = XQueryExtension(display, "GLX", &opcode, &event, &error) ? "available" : "missing";
    LOGF(LOG_INFO, "play: display server %s, OpenGL %s", xvfbPath, gl);
    if (!logPath || !logPath[0]) return;
    // The same log path is handed to xvfbLaunch and to the game's command, so the line is appended
    // and nothing already written is lost.
    int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[PLAY_XVFB_PATH_BYTES + 64];
    int n = snprintf(line, sizeof line, "vnt: display server %s, OpenGL %s\n", xvfbPath, gl);
    if (n > 0 && write(fd, line, (size_t)n) != n) LOGF(LOG_WARN, "play: %s could not be written", logPath);
    close(fd);
}

// Music is optional: each way out of this method leaves the start running, at most with a warning,
// and midiPid stays 0 unless the synthesiser was spawned.
static void midiStart(PlaySession* session, const WineStartRequest* request, const char* exeFolder,
                      const char* soundfont, const char* sessionTag) {
    if (!request->midi || !readable(soundfont)) return;
    char program[PLAY_XVFB_PATH_BYTES];
    snprintf(program, sizeof program, "%s/fluidsynth", exeFolder ? exeFolder : ".");
    // A fluidsynth beside the launcher is preferred; the system's is tried only when that one
    // cannot be executed.
    if (!fileIsExecutable(program)) snprintf(program, sizeof program, "/usr/bin/fluidsynth");
    if (!fileIsExecutable(program)) {
        LOGF(LOG_WARN, "play: FluidSynth is missing, the game's music is not played");
        return;
    }
    // -i and -s together keep FluidSynth running as a server without a command shell, and
    // midi.autoconnect=0 keeps it from connecting its port by itself.
    const char* argv[] = {program, "-q", "-i", "-s", "-a", "pulseaudio", "-m", "alsa_seq", "-p",
                          "VNT Ruvva MIDI", "-o", "midi.autoconnect=0", soundfont, nullptr};
    WineCommand command = {};
    command.argv = argv;
    command.prefix = request->prefix;
    const char* extra[] = {sessionTag};
    pid_t pid = wineSpawn(&command, extra, 1);
    if (pid > 0) {
        session->midiPid = pid;
        LOGF(LOG_INFO, "play: FluidSynth plays the game's MIDI music");
    }
}

// The guard is a forked child that sleeps until the launcher dies and then ends the synthesiser,
// the first program and the rest of the prefix. It copies midiPid and firstPid at the fork, so
// both must be set before the call. If it cannot be made, guardPid is 0 and the game goes on
// without it.
void wineGuardStart(PlaySession* session, const WineStartRequest* request) {
    session->guardPid = 0;
    char server[PLAY_WINESERVER_BYTES];
    snprintf(server, sizeof server, "%s/bin/wineserver", request->wineBuild);
    const char* argv[] = {server, "-k", nullptr};
    WineCommand command = {};
    command.argv = argv;
    command.prefix = request->prefix;
    char** env = wineEnvironment(&command, nullptr, 0);
    if (!env) return;
    const pid_t launcher = getpid();
    const pid_t midi = session->midiPid, first = session->firstPid;
    // Made before the fork: the child of a threaded process may only make
    // async-signal-safe calls.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        // SIGTERM is blocked before the kernel is asked to send it at the parent's death. Left
        // unblocked, it would end the guard at once instead of waiting for sigwait.
        sigprocmask(SIG_BLOCK, &term, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // Inherited copies of the launcher's sockets and pipe ends would otherwise stay open as
        // long as the guard lives, and their other ends would not see them close.
        for (int fd = 3; fd < CHILD_FD_END; fd++) close(fd);
        // If the launcher died between the fork and prctl, no signal will come. The parent is then
        // another process, and the guard goes straight to the clean-up.
        if (getppid() == launcher) {
            int sig = 0;
            sigwait(&term, &sig);
        }
        // The negative number addresses the synthesiser's whole process group, while the first
        // program is signalled alone. The guard then turns into "wineserver -k", which ends what
        // is left in the prefix.
        if (midi > 0) kill(-midi, SIGTERM);
        if (first > 0) kill(first, SIGTERM);
        execve(server, (char* const*)argv, env);
        _exit(0);
    }
    wineEnvironmentFree(env);
    session->guardPid = pid > 0 ? pid : 0;
}

// The session must have been stopped before: the buffer pointers are overwritten without being
// freed, and the display loop opens only connections that are null. Once the buffers are there,
// the order is event counters, cookie, X server, window manager, Wine server, music, game, then
// the capture thread, guard and sound.
bool playStartWineIn(PlaySession* session, const WineStartRequest* request, const char* exeFolder) {
    session->launched = 1;
    session->modifierBits.store(0);
    memset(&session->mouse, 0, sizeof session->mouse);
    session->mouseIntervalMs = 0;
    session->error[0] = 0;
    // The state stays PLAY_FAILED until the last step, so playAlive answers false for a session
    // that is still starting.
    session->state = PLAY_FAILED;
    session->stopFlag.store(0);
    session->isWindows = 1;
    session->cropValid = 0;
    session->dosboxLog = nullptr;
    session->dosboxLogPath[0] = 0;
    session->lastLogPollNs = 0;
    session->firstPid = session->xvfbPid = 0;
    session->watcherPid = session->guardPid = session->midiPid = 0;
    session->fifoPath[0] = session->mapPath[0] = session->xauthPath[0] = session->shotsDir[0] = 0;
    session->pictureEvent = {-1, -1};
    session->soundEvent = {-1, -1};
    session->startNs = 0;
    session->sampleState = 0;
    session->endReason = nullptr;
    session->lastWindowSeenNs.store(0);
    session->windowCount.store(0);
    session->copyCount.store(0);
    session->copyNsTotal.store(0);
    session->copyNsMax.store(0);
    session->wineserverKillNs = 0;
    // Both texts are copied because playAlive and playStop run wineserver for this prefix without
    // having the request.
    snprintf(session->winePrefix, sizeof session->winePrefix, "%s", request->prefix);
    snprintf(session->wineserverPath, sizeof session->wineserverPath, "%s/bin/wineserver", request->wineBuild);
    session->frame = (uint8_t*)calloc(1, PLAY_FRAME_BYTES);
    session->native = (uint8_t*)calloc(1, PLAY_NATIVE_BYTES);
    session->nativeWidth = session->nativeHeight = 0;
    session->shareRing = (uint8_t*)calloc(1, PLAY_SHARE_RING_BYTES);
    session->shareWritten = 0;
    if (!session->frame || !session->native || !session->shareRing) return wineFail(session, "out of memory");
    if (!playEventOpen(&session->pictureEvent) || !playEventOpen(&session->soundEvent))
        return wineFail(session, "out of memory");

    char runtime[PLAY_RUNTIME_DIR_BYTES];
    runtimeDir(runtime);
    uint8_t cookie[XAUTH_COOKIE_BYTES];
    if (!xauthWrite(runtime, session->xauthPath, cookie))
        return wineFail(session, "the display cookie could not be made");
    xauthUse(cookie);

    char xvfb[PLAY_XVFB_PATH_BYTES];
    if (!xvfbFind(exeFolder, xvfb)) return wineFail(session, kXvfbMissingWine);
    char** xvfbEnv = xvfbEnvironment(exeFolder, xvfb);
    bool up = xvfbLaunch(session, xvfb, "1024x768x24", xvfbEnv, request->logPath, kXvfbSilentWine);
    free(xvfbEnv);
    if (!up) return wineFail(session, nullptr);
    playXErrorFilterInstall(session->display);

    char wine[WINE_START_PATH_SIZE + 16], desktop[96];
    snprintf(wine, sizeof wine, "%s/bin/wine", request->wineBuild);
    const char* argv[WINE_START_ARGS_MAX + 1];
    int argc = 0;
    argv[argc++] = wine;
    // With a desktop name the command becomes "wine explorer /desktop=NAME program arguments", and
    // the game's windows open inside that virtual desktop.
    if (request->desktop[0]) {
        snprintf(desktop, sizeof desktop, "/desktop=%s", request->desktop);
        argv[argc++] = "explorer";
        argv[argc++] = desktop;
    }
    for (int i = 0; i < request->argCount && argc < WINE_START_ARGS_MAX; i++) argv[argc++] = request->args[i];
    argv[argc] = nullptr;
    for (int i = 0; i < argc; i++) LOGF(LOG_INFO, "play: wine argument %d: %s", i, argv[i]);

    char displayName[32];
    snprintf(displayName, sizeof displayName, ":%d", session->display);
    // At most 30 rounds with 29 pauses of 100 ms, about 2.9 s of waiting. A connection that has
    // opened is kept, and later rounds try only the other one.
    for (int round = 0; round < WINE_DISPLAY_OPEN_ROUNDS; round++) {
        if (!session->wmDisplay) session->wmDisplay = playDisplayOpen(displayName, &session->inputLost);
        if (!session->inputDisplay) session->inputDisplay = playDisplayOpen(displayName, &session->inputLost);
        if (session->wmDisplay && session->inputDisplay) break;
        if (round + 1 < WINE_DISPLAY_OPEN_ROUNDS) sleepMs(WINE_DISPLAY_OPEN_GAP_MS);
    }
    if (!session->wmDisplay || !session->inputDisplay)
        return wineFail(session, "cannot open display %s", displayName);
    // This has to come before the game is spawned; windows mapped earlier would not pass through
    // the redirect.
    becomeWindowManager(session->wmDisplay);
    reportOpenGl(session->wmDisplay, xvfb, request->logPath);

    // Without its linger time the Wine server ends with the game's last
    // program, so the watcher sees the end at once.
    const char* lingerArgv[] = {session->wineserverPath, "-p0", nullptr};
    WineCommand linger = {};
    linger.argv = lingerArgv;
    linger.prefix = request->prefix;
    linger.timeLimit = WINE_SERVER_LINGER_LIMIT_S;
    // A failure is not fatal: the server then keeps its usual linger time and the end of the game
    // is noticed later.
    if (wineRunWait(&linger) != 0) LOGF(LOG_WARN, "play: the Wine server could not be started without its linger time");

    char tag[64], soundfont[WINE_START_PATH_SIZE + 40];
    // The synthesiser and the game both get this variable, so their PulseAudio streams carry the
    // same vnt.session property with the launcher's pid.
    snprintf(tag, sizeof tag, "PULSE_PROP_OVERRIDE=vnt.session=%d", (int)getpid());
    snprintf(soundfont, sizeof soundfont, "%s%s", request->packFolder, WINE_SOUNDFONT);
    midiStart(session, request, exeFolder, soundfont, tag);

    WineCommand game = {};
    game.argv = argv;
    game.workdir = request->workdir;
    game.prefix = request->prefix;
    game.display = displayName;
    game.xauthority = session->xauthPath;
    game.dllOverrides = request->dllOverrides[0] ? request->dllOverrides : nullptr;
    game.logPath = request->logPath;
    const char* extra[] = {tag};
    pid_t pid = wineSpawn(&game, extra, 1);
    if (pid <= 0) return wineFail(session, "Wine could not start");
    session->firstPid = pid;

    session->captureThread = std::thread(playWineCapture, session);
    session->captureRunning = 1;
    wineGuardStart(session, request);
    playWineSoundStart(session);

    // From here playAlive follows the game, and startNs, no longer 0, sets the clock for
    // playWineSample and for the playing time that playStop logs.
    session->state = PLAY_RUNNING;
    session->startNs = clockNowNs();
    session->sampleState = 0;
    session->endReason = nullptr;
    LOGF(LOG_INFO, "play: Wine runs on display %s for %s", displayName, request->prefix);
    return true;
}

bool playStartWine(PlaySession* session, const WineStartRequest* request) {
    char exe[FOLDER_PATH_MAX];
    exeDir(exe, sizeof exe);
    return playStartWineIn(session, request, exe);
}

// The program of an override ends with the first ".exe ", ".com " or
// ".bat "; what follows its blank are the arguments.
void wineOverrideSplit(const char* override, char* program, size_t size, const char** arguments) {
    *arguments = nullptr;
    // The extension, not the first blank, ends the program, so "My Game/run.exe -w" gives "My
    // Game/run.exe" and "-w". A match needs the blank after the extension: "run.exe" alone is
    // copied whole with null arguments, while "run.exe " gives an empty argument text.
    size_t n = strlen(override);
    for (size_t i = 0; i + 5 <= n; i++) {
        if (override[i] != '.' || override[i + 4] != ' ') continue;
        const char* ext = override + i;
        if (strncasecmp(ext, ".exe", 4) == 0 || strncasecmp(ext, ".com", 4) == 0 || strncasecmp(ext, ".bat", 4) == 0) {
            snprintf(program, size, "%.*s", (int)(i + 4), override);
            *arguments = override + i + 5;
            return;
        }
    }
    snprintf(program, size, "%s", override);
}
