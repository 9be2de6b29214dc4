/*
 * Locates the program, its resources, per-user folders and other executables, hands links and
 * paths to the desktop opener, translates key codes and runs the window event ring. The path
 * helpers start from the executable's own link: its folder leads the resource search and its file
 * name becomes the settings folder's name. Opening a target copies the environment, strips it,
 * searches the resulting PATH and then forks twice. In the ring, the read and write counters only
 * grow and are reduced modulo the capacity for indexing. No lock guards them, so pushes and pops
 * on one window belong on one thread.
 */
#include "core/platform_posix.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/platform.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace {

// A byte is enough for both sides: the highest usage in the table is 231, the highest code 127.
struct KeyPair {
    uint8_t usage;
    uint8_t code;
};

// USB HID keyboard page to Linux input codes, as the kernel's HID input layer
// maps them. Usage 50 (non-US hash) is left out: it shares code 43 with 49.
const KeyPair kKeyTable[KEY_TABLE_SIZE] = {
    {4, 30},    {5, 48},    {6, 46},    {7, 32},    {8, 18},    {9, 33},    {10, 34},   {11, 35},
    {12, 23},   {13, 36},   {14, 37},   {15, 38},   {16, 50},   {17, 49},   {18, 24},   {19, 25},
    {20, 16},   {21, 19},   {22, 31},   {23, 20},   {24, 22},   {25, 47},   {26, 17},   {27, 45},
    {28, 21},   {29, 44},   {30, 2},    {31, 3},    {32, 4},    {33, 5},    {34, 6},    {35, 7},
    {36, 8},    {37, 9},    {38, 10},   {39, 11},   {40, 28},   {41, 1},    {42, 14},   {43, 15},
    {44, 57},   {45, 12},   {46, 13},   {47, 26},   {48, 27},   {49, 43},   {51, 39},   {52, 40},
    {53, 41},   {54, 51},   {55, 52},   {56, 53},   {57, 58},   {58, 59},   {59, 60},   {60, 61},
    {61, 62},   {62, 63},   {63, 64},   {64, 65},   {65, 66},   {66, 67},   {67, 68},   {68, 87},
    {69, 88},   {70, 99},   {71, 70},   {72, 119},  {73, 110},  {74, 102},  {75, 104},  {76, 111},
    {77, 107},  {78, 109},  {79, 106},  {80, 105},  {81, 108},  {82, 103},  {83, 69},   {84, 98},
    {85, 55},   {86, 74},   {87, 78},   {88, 96},   {89, 79},   {90, 80},   {91, 81},   {92, 75},
    {93, 76},   {94, 77},   {95, 71},   {96, 72},   {97, 73},   {98, 82},   {99, 83},   {100, 86},
    {101, 127}, {224, 29},  {225, 42},  {226, 56},  {227, 125}, {228, 97},  {229, 54},  {230, 100},
    {231, 126},
};

// Reads /proc/self/exe; 0 when the link cannot be read or is too long.
int readExe(char* buffer, size_t size) {
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    // readlink neither terminates the text nor reports a cut, so a result that fills the whole
    // space counts as too long.
    if (n <= 0 || (size_t)n >= size - 1) return 0;
    buffer[n] = 0;
    return 1;
}

// Tests by opening, which asks the kernel about the actual permissions. A folder passes too, since
// it can be opened for reading.
bool canOpen(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
}

const char* envNonEmpty(const char* name) {
    const char* value = getenv(name);
    return value && value[0] ? value : nullptr;
}

// The element is a slice of a longer list, hence the length. The character after the match must be
// a slash: "/opt/app" covers "/opt/app/lib" but not "/opt/apple". The folder is expected without a
// trailing slash.
bool inFolder(const char* element, size_t length, const char* folder) {
    size_t f = strlen(folder);
    if (length < f || memcmp(element, folder, f) != 0) return false;
    return length == f || element[f] == '/';
}

// The first executable "name" on a colon list of folders, or the empty text.
// A joined path of limit bytes or more ends the walk with nothing found.
std::string searchPath(const char* list, const char* name, size_t limit) {
    if (!list) return std::string();
    const char* p = list;
    size_t nameLength = strlen(name);
    while (true) {
        const char* end = strchr(p, ':');
        size_t length = end ? (size_t)(end - p) : strlen(p);
        // Counts the slash, and >= leaves room for the terminator: "/usr/bin" with "ls" makes 11
        // bytes and needs a limit of 12. The test precedes the one for absolute folders, so an
        // overlong relative element ends the walk as well.
        if (length > 0 && length + 1 + nameLength >= limit) return std::string();
        // Only absolute folders: an empty or relative element would name the
        // working folder, where anyone may have left a program.
        if (length > 0 && p[0] == '/') {
            std::string candidate(p, length);
            candidate += '/';
            candidate += name;
            if (fileIsExecutable(candidate.c_str())) return candidate;
        }
        if (!end) break;
        p = end + 1;
    }
    return std::string();
}

}  // namespace

void exeDir(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    char path[4096];
    if (!readExe(path, sizeof path)) {
        snprintf(buffer, size, ".");
        return;
    }
    char* slash = strrchr(path, '/');
    if (!slash || slash == path) {
        snprintf(buffer, size, ".");
        return;
    }
    *slash = 0;
    size_t length = (size_t)(slash - path);
    // The length excludes the terminator, and one more byte is asked for: a folder of 8 bytes
    // needs a buffer of 10.
    if (size < 2 || length >= size - 1) {
        snprintf(buffer, size, ".");
        return;
    }
    memcpy(buffer, path, length + 1);
}

void exeName(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    char path[4096];
    if (!readExe(path, sizeof path)) {
        snprintf(buffer, size, "talvo");
        return;
    }
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    // The cut happens here rather than in the caller's buffer, so the name is the same for every
    // caller whose buffer has 128 bytes or more.
    char cut[128];
    snprintf(cut, sizeof cut, "%s", name);
    snprintf(buffer, size, "%s", cut);
}

// Returns the caller's buffer on success. On null the buffer may still hold the last path tried,
// so only the result tells whether something was found.
char* resourcePath(char* buffer, size_t size, const char* relative) {
    if (!buffer || size == 0 || !relative) return nullptr;
    // An absolute path names itself; a relative one is looked for beside the
    // executable first, so that a folder the program is started from cannot
    // stand in for the installed files. The working folder comes last: the
    // tools run from a source checkout find their files that way.
    if (relative[0] != '/') {
        char folder[1024];
        exeDir(folder, sizeof folder);
        if (strlen(folder) > 510) snprintf(folder, sizeof folder, ".");
        snprintf(buffer, size, "%s/%s", folder, relative);
        if (canOpen(buffer)) return buffer;
        snprintf(buffer, size, "%s/../%s", folder, relative);
        if (canOpen(buffer)) return buffer;
    }
    if (canOpen(relative)) {
        snprintf(buffer, size, "%s", relative);
        return buffer;
    }
    return nullptr;
}

// Only builds the text; the folder is not created. With HOME=/home/u and an executable named talvo
// it gives /home/u/.config/talvo. Renaming the executable therefore moves the settings folder.
void configDir(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    char name[128];
    exeName(name, sizeof name);
    if (const char* xdg = envNonEmpty("XDG_CONFIG_HOME")) {
        snprintf(buffer, size, "%s/%s", xdg, name);
    } else if (const char* home = envNonEmpty("HOME")) {
        snprintf(buffer, size, "%s/.config/%s", home, name);
    } else {
        snprintf(buffer, size, ".config/%s", name);
    }
}

// Consults the environment alone, and does not check that the folder exists.
void documentsDir(char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    if (const char* docs = envNonEmpty("XDG_DOCUMENTS_DIR")) {
        snprintf(buffer, size, "%s", docs);
    } else if (const char* home = envNonEmpty("HOME")) {
        snprintf(buffer, size, "%s/Documents", home);
    } else {
        snprintf(buffer, size, "Documents");
    }
}

int programSearch(const char* name, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (!name || !name[0]) return 0;
    // Without a PATH, the system's own search path, as the C library's
    // exec functions take it.
    const char* list = getenv("PATH");
    char system[256];
    // Only an unset PATH takes the default; one that is set but empty finds nothing.
    if (!list) {
        // confstr returns the size it needs, terminator included, so a value above the buffer's
        // size means the text was cut.
        size_t n = confstr(_CS_PATH, system, sizeof system);
        if (n == 0 || n > sizeof system) snprintf(system, sizeof system, "/bin:/usr/bin");
        list = system;
    }
    std::string found = searchPath(list, name, size);
    if (found.empty()) return 0;
    // Fits without a check, because the search was given size as its limit.
    memcpy(out, found.c_str(), found.size() + 1);
    return 1;
}

int openUrl(const char* address) {
    if (!address) return 0;
    // The comparison is case-sensitive and lets through web addresses only, so other schemes and
    // plain file paths never reach the opener from here.
    if (strncmp(address, "https://", 8) != 0 && strncmp(address, "http://", 7) != 0) return 0;
    return desktopOpen(address);
}

int openPath(const char* path) {
    if (!path || !path[0]) return 0;
    return desktopOpen(path);
}

// "/a:/app/lib:/b" with folder "/app" gives "/a:/b" and returns 5. A null list counts as empty and
// returns 0. On -1, out still holds the elements that fitted.
int envStripList(const char* list, const char* folder, char* out, size_t size) {
    if (!out || size == 0) return -1;
    size_t used = 0;
    out[0] = 0;
    const char* p = list ? list : "";
    while (true) {
        const char* end = strchr(p, ':');
        size_t length = end ? (size_t)(end - p) : strlen(p);
        if (length > 0 && !inFolder(p, length, folder)) {
            // The separator is counted only once something was kept, so the result never starts
            // with a colon, which in a PATH would name the working folder.
            size_t need = length + (used ? 1 : 0);
            if (used + need >= size) return -1;
            if (used) out[used++] = ':';
            memcpy(out + used, p, length);
            used += length;
            out[used] = 0;
        }
        if (!end) break;
        p = end + 1;
    }
    return (int)used;
}

void envStripPrefix(const char* name, const char* folder) {
    if (!name || !folder) return;
    const char* value = getenv(name);
    if (!value || !value[0]) return;
    // Stripping only shortens the text, so the value's own size is enough. The result is built
    // apart because setenv may replace the string that value points to.
    std::vector<char> out(strlen(value) + 1);
    int length = envStripList(value, folder, out.data(), out.size());
    if (length < 0) return;
    if (length == 0) {
        // Removed rather than set to an empty text, which readers of such lists can take as the
        // working folder.
        unsetenv(name);
    } else {
        setenv(name, out.data(), 1);
    }
}

int desktopOpen(const char* target) {
    if (!target) return 0;
    // Everything the grandchild needs is built here: after fork in a threaded
    // process only exec and _exit are safe.
    const char* appdir = envNonEmpty("APPDIR");
    std::vector<std::string> env;
    std::string pathList = getenv("PATH") ? getenv("PATH") : "";
    for (char** e = environ; e && *e; e++) {
        const char* entry = *e;
        // Under an APPDIR, the opener and what it starts should use the system's libraries and
        // programs, not the ones inside that folder. This process's own environment stays as it
        // is.
        if (appdir && (strncmp(entry, "LD_LIBRARY_PATH=", 16) == 0 || strncmp(entry, "PATH=", 5) == 0)) {
            const char* eq = strchr(entry, '=');
            std::string key(entry, (size_t)(eq - entry));
            const char* value = eq + 1;
            // An empty value is passed on unchanged; stripping it would return 0 and drop the
            // variable.
            if (!value[0]) {
                env.push_back(entry);
                continue;
            }
            std::vector<char> out(strlen(value) + 1);
            int length = envStripList(value, appdir, out.data(), out.size());
            if (length < 0) {
                env.push_back(entry);
            } else if (length > 0) {
                env.push_back(key + "=" + out.data());
                // Keeps the search below in step with the PATH the opener receives: with
                // APPDIR=/tmp/app, "/tmp/app/bin:/usr/bin" becomes "/usr/bin" in both.
                if (key == "PATH") pathList = out.data();
            } else if (key == "PATH") {
                // Every element lay inside the folder, so the search finds nothing and the call
                // returns 0.
                pathList.clear();
            }
            continue;
        }
        env.push_back(entry);
    }
    std::vector<char*> envp;
    // Points into the strings of env, which must not change from here on: growing the vector could
    // move their text.
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The result is a string of its own, so no buffer limits the path length.
    std::string program = searchPath(pathList.c_str(), "xdg-open", SIZE_MAX);
    if (program.empty()) {
        LOGF(LOG_WARN, "desktop: cannot start xdg-open: %s", strerror(ENOENT));
        return 0;
    }
    std::string targetCopy = target;
    char* argv[] = {(char*)"xdg-open", targetCopy.data(), nullptr};

    pid_t child = fork();
    if (child < 0) {
        LOGF(LOG_WARN, "desktop: cannot start xdg-open: %s", strerror(errno));
        return 0;
    }
    if (child == 0) {
        // A session of its own detaches the opener from the program's terminal and its signals.
        setsid();
        pid_t grandchild = fork();
        // The middle process leaves at once, so the grandchild is adopted by the system and never
        // becomes a zombie of this program.
        if (grandchild != 0) _exit(0);
        execve(program.c_str(), argv, envp.data());
        // _exit skips exit handlers and stdio buffers, which are copies of the parent's and would
        // otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    // Reaps the middle process, which ends quickly; a signal during the wait just repeats it.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Means the first fork worked. A failure to start the opener later on is not seen here.
    return 1;
}

// The nanosecond field must stay below one second or the call is refused: 1500000000 becomes 1 s
// and 500000000 ns. A signal handler can end the sleep early.
void sleepNs(uint64_t nanoseconds) {
    struct timespec span;
    span.tv_sec = (time_t)(nanoseconds / 1000000000ull);
    span.tv_nsec = (long)(nanoseconds % 1000000000ull);
    clock_nanosleep(CLOCK_MONOTONIC, 0, &span, nullptr);
}

int cpuCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the count is unknown; callers can rely on at least 1.
    return n < 1 ? 1 : (int)n;
}

// Mixes modification time and size, so a changed size shows even when the time was kept. The
// lowest bit is forced on to reserve 0 for a file that cannot be read. Meant for comparing for
// equality, not for order.
uint64_t fileStamp(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return 0;
    uint64_t time = (uint64_t)st.st_mtim.tv_sec * 1000000000ull + (uint64_t)st.st_mtim.tv_nsec;
    return (time ^ ((uint64_t)st.st_size * 0x9E3779B97F4A7C15ull)) | 1ull;
}

// 0 means no match, as neither column of the table contains it: usage 4 gives 30, usage 50 gives
// 0.
int keyHidToEvdev(int usage) {
    for (const KeyPair& k : kKeyTable)
        if (k.usage == usage) return k.code;
    return 0;
}

// Code 43 gives 49, the only usage listed for it.
int keyEvdevToHid(int code) {
    for (const KeyPair& k : kKeyTable)
        if (k.code == code) return k.usage;
    return 0;
}

// Event ring -----------------------------------------------------------------

namespace {

// The cast cuts toward zero, so half is added away from zero first: 2.5 gives 3 and -2.5 gives -3.
int roundHalfAway(double v) { return (int)(v < 0 ? v - 0.5 : v + 0.5); }

// The types whose x and y are moved when an embedded window hands its events to its parent. A new
// type that carries a position has to be added here.
bool eventIsPositional(uint32_t type) { return (type >= 4 && type <= 7) || (type >= 13 && type <= 15); }

// Called when the ring has run empty, so a burst ends in one line with its total instead of one
// line per lost event.
void queueReportBurst(PlatformWindow* window) {
    if (window->eventDropped > 0) {
        LOGF(LOG_WARN, "event queue overflow: %d events dropped in one burst", window->eventDropped);
        window->eventDropped = 0;
    }
}

}  // namespace

void queuePushEvent(PlatformWindow* window, const PlatformEvent* event) {
    if (!window || !event) return;
    PlatformEvent copy = *event;
    // Events of an embedded window go into the parent's ring, so they are popped from the parent.
    // One level only: the parent's own embedParent is not followed.
    if (PlatformWindow* parent = window->embedParent) {
        if (eventIsPositional(copy.type)) {
            // The embed offset is scaled before it is added: embedX 10 at scale 1.5 moves x by 15.
            // A scale near zero counts as 1.
            float scale = parent->scale <= 0.01f ? 1.0f : parent->scale;
            copy.x += roundHalfAway((double)window->embedX * scale);
            copy.y += roundHalfAway((double)window->embedY * scale);
        }
        window = parent;
    }
    if (window->eventWrite - window->eventRead >= PLATFORM_EVENT_CAPACITY) {
        if (window->eventDropped == 0)
            LOGF(LOG_WARN, "event queue overflow (capacity %d), dropping oldest events", PLATFORM_EVENT_CAPACITY);
        window->eventDropped++;
        // Moving the read counter past the oldest event frees the slot that the write below
        // reuses.
        window->eventRead++;
    }
    window->events[window->eventWrite % PLATFORM_EVENT_CAPACITY] = copy;
    window->eventWrite++;
}

int queuePopEvent(PlatformWindow* window, PlatformEvent* out) {
    if (!window || !out) return 0;
    // Cleared before pumping, so a caller that looks only at the type sees 0 when there is no
    // event.
    out->type = 0;
    // Pumps before every pop, so new window-system events join the ring behind those already
    // waiting, and a full ring can lose its oldest one here.
    windowPumpEvents(window);
    if (window->eventRead >= window->eventWrite) {
        queueReportBurst(window);
        return 0;
    }
    *out = window->events[window->eventRead % PLATFORM_EVENT_CAPACITY];
    window->eventRead++;
    return 1;
}

void queueFlushEvents(PlatformWindow* window) {
    if (!window) return;
    PlatformEvent event;
    // Bounded: the ring holds at most its capacity, and each pump adds a
    // bounded number of events.
    for (int i = 0; i < 64 * PLATFORM_EVENT_CAPACITY && queuePopEvent(window, &event); i++) {
    }
}

// Keysyms --------------------------------------------------------------------

uint32_t keysymToKey(uint32_t keysym) {
    // Keysyms of printable ASCII equal their characters, and case is kept: 0x61 stays 97, 0x41
    // stays 65.
    if (keysym >= 0x20 && keysym <= 0x7E) return keysym;
    // F1 to F12 map to consecutive codes: 0xFFBE - 0xFE9E is 288 and 0xFFC9 gives 299.
    if (keysym >= 0xFFBE && keysym <= 0xFFC9) return keysym - 0xFE9E;
    switch (keysym) {
    case 0xFF08: return 258;
    case 0xFF09: return 259;
    case 0xFF0D: return 256;
    case 0xFF1B: return 257;
    case 0xFF51: return 260;
    case 0xFF53: return 261;
    case 0xFF52: return 262;
    case 0xFF54: return 263;
    case 0xFF50: return 264;
    case 0xFF57: return 265;
    case 0xFF55: return 266;
    case 0xFF56: return 267;
    case 0xFFFF: return 268;
    case 0xFF63: return 269;
    // Left and right modifiers share a code from here on, so the result cannot tell the sides
    // apart.
    case 0xFFE1: case 0xFFE2: return 272;
    case 0xFFE3: case 0xFFE4: return 273;
    case 0xFFE9: case 0xFFEA: return 274;
    case 0xFFEB: case 0xFFEC: return 275;
    // 0 for keysyms without a key code here, such as the keypad digits.
    default: return 0;
    }
}
