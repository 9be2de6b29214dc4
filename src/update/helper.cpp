// Update helper mode: a copy of the launcher that waits for the launcher to
// end, puts the checked new file in place of the running one and starts it,
// and puts the old file back when the new one never draws a frame. It opens
// no window, keeps out of the launcher's log and writes only "apply.log".
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/hash.h"
#include "core/boottrace.h"
#include "core/files.h"
#include "update/update.h"

constexpr int HELPER_ARGUMENTS = 13;  // the twelve of the hand-over and P.new's digest
constexpr int HELPER_PARENT_ROUNDS = 600;
constexpr long HELPER_PARENT_ROUND_MS = 100;
constexpr uint64_t HELPER_PARENT_WAIT_NS = 60ull * 1000 * 1000 * 1000;
constexpr long HELPER_SETTLE_MS = 300;
constexpr int HELPER_START_ROUNDS = 150;
constexpr long HELPER_START_ROUND_MS = 200;
constexpr uint64_t HELPER_START_WAIT_NS = 30ull * 1000 * 1000 * 1000;
constexpr int HELPER_REAP_ROUNDS = 100;
constexpr size_t HELPER_LOG_TEXT = 1500;
constexpr size_t HELPER_HASH_BLOCK = 65536;

static pid_t (*g_spawn)(const char*, const char*, int) = processSpawnDetached;

void updateHelperSetSpawn(pid_t (*spawn)(const char* program, const char* folder, int pending)) {
    g_spawn = spawn ? spawn : processSpawnDetached;
}

static void (*g_beforeSwap)(const char*) = nullptr;

void updateHelperSetBeforeSwap(void (*hook)(const char* newPath)) { g_beforeSwap = hook; }

struct Helper {
    pid_t parent;
    const char* go;
    const char* started;
    const char* failed;
    const char* log;
    const char* version;
    const char* kind;
    const char* running;  // P
    const char* newPath;
    const char* oldPath;
    const char* program;
    const char* self;
    const char* digest;  // SHA-256 of P.new as the launcher checked it
    char folder[UPDATE_PATH_MAX];
};

static void sleepMs(long ms) {
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

static void note(const Helper* h, const char* format, ...) __attribute__((format(printf, 2, 3)));
static void note(const Helper* h, const char* format, ...) {
    char text[HELPER_LOG_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    helperLogAppend(h->log, text);
}

static int exists(const char* path) { return path[0] && access(path, F_OK) == 0; }

static int formedEquals(const char* given, const char* format, const char* running) {
    char formed[UPDATE_PATH_MAX];
    int n = snprintf(formed, sizeof formed, format, running);
    if (n < 0 || (size_t)n >= sizeof formed) return 0;
    return strcmp(given, formed) == 0;
}

// Keeps path's file under keep while path still holds it, so the following
// rename over path replaces it in one step; a file system without hard links
// falls back to moving it. Nothing at path leaves keep alone: it may be the
// only copy there is.
static int keepAside(const char* path, const char* keep) {
    struct stat info;
    if (lstat(path, &info) != 0) return 0;
    // Whatever stands at keep goes as itself, a dangling link too.
    if (lstat(keep, &info) == 0) pathRemoveTree(keep);
    if (link(path, keep) == 0) return 1;
    return rename(path, keep) == 0;
}

// P's current file back to back, and keep (the other version) into P.
static void putBack(const Helper* h, const char* back) {
    keepAside(h->running, back);
    rename(h->oldPath, h->running);
}

static void writeFailed(const Helper* h) { fileWritePrivate(h->failed, h->version, strlen(h->version)); }

// The "failed" note goes first, so the old version finds it when it starts.
static int startOld(const Helper* h) {
    writeFailed(h);
    g_spawn(h->program, h->folder, 0);
    return 1;
}

// A child of ours that ended stays a zombie, which signal 0 still reaches.
static int childGone(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return 1;
    return !processAlive(pid);
}

static void killChild(pid_t pid) {
    kill(pid, SIGKILL);
    for (int i = 0; i < HELPER_REAP_ROUNDS; i++) {
        pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return;
        sleepMs(10);
    }
}

static int digestText(const char* text) {
    size_t i = 0;
    for (; text[i]; i++)
        if (i >= UPDATE_DIGEST_HEX || !((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return 0;
    return i == UPDATE_DIGEST_HEX;
}

// P.new may have sat beside P for as long as the launcher ran after its
// download was checked: it is hashed again right before it goes in. On a
// match the hashed file stays open in *kept, so that what the rename puts at
// P can be told to be that very file.
static int newFileMatches(const Helper* h, int* kept) {
    *kept = -1;
    int fd = open(h->newPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat info;
    int ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    Sha256State hash;
    sha256Init(&hash);
    static uint8_t block[HELPER_HASH_BLOCK];
    while (ok) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = 0;
        if (n <= 0) break;
        sha256Update(&hash, block, (size_t)n);
    }
    if (!ok) {
        close(fd);
        return 0;
    }
    uint8_t digest[SHA256_DIGEST];
    sha256Final(&hash, digest);
    static const char hex[] = "0123456789abcdef";
    char text[UPDATE_DIGEST_HEX + 1];
    for (size_t i = 0; i < SHA256_DIGEST; i++) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    text[UPDATE_DIGEST_HEX] = 0;
    if (strcmp(text, h->digest) != 0) {
        close(fd);
        return 0;
    }
    *kept = fd;
    return 1;
}

// The file now at path is the one open in fd (the same file, not a copy).
static int sameFile(int fd, const char* path) {
    struct stat held, at;
    if (fstat(fd, &held) != 0 || lstat(path, &at) != 0) return 0;
    return held.st_dev == at.st_dev && held.st_ino == at.st_ino;
}

static int checkArguments(Helper* h, char** argv) {
    char* end = nullptr;
    long parent = strtol(argv[2], &end, 10);
    h->parent = end != argv[2] && parent > 0 && parent <= 0x7fffffff ? (pid_t)parent : 0;
    h->go = argv[3];
    h->started = argv[4];
    h->failed = argv[5];
    h->log = argv[6];
    h->version = argv[7];
    h->kind = argv[8];
    h->running = argv[9];
    h->newPath = argv[10];
    h->oldPath = argv[11];
    h->program = argv[12];
    h->self = argv[13];
    h->digest = argv[14];
    if (strcmp(h->kind, "appimage") != 0) return 0;
    if (!formedEquals(h->newPath, "%s.new", h->running)) return 0;
    if (!formedEquals(h->oldPath, "%s.old", h->running)) return 0;
    if (!formedEquals(h->self, "%s.helper", h->running)) return 0;
    if (strcmp(h->program, h->running) != 0) return 0;
    if (!digestText(h->digest)) return 0;
    return 1;
}

int updateHelperMain(int argc, char** argv) {
    if (argc < 2 + HELPER_ARGUMENTS) return 1;
    Helper h = {};
    if (!checkArguments(&h, argv)) return 1;

    note(&h, "helper: waiting for parent %d", (int)h.parent);
    uint64_t since = clockNowNs();
    for (int round = 0; round < HELPER_PARENT_ROUNDS && !exists(h.go); round++) {
        if (!processAlive(h.parent)) break;
        if (clockNowNs() - since >= HELPER_PARENT_WAIT_NS) break;
        sleepMs(HELPER_PARENT_ROUND_MS);
    }
    if (h.go[0]) remove(h.go);
    sleepMs(HELPER_SETTLE_MS);
    // A marker from an earlier run must not count for this one.
    if (h.started[0]) remove(h.started);
    note(&h, "helper: applying %s (%s)", h.version, h.kind);

    const char* slash = strrchr(h.program, '/');
    size_t folderLength = slash ? (size_t)(slash - h.program) : 0;
    if (folderLength >= sizeof h.folder) folderLength = 0;  // the checks above keep P shorter
    memcpy(h.folder, h.program, folderLength);
    h.folder[folderLength] = 0;

    int hashed = -1;
    int matches = newFileMatches(&h, &hashed);
    if (g_beforeSwap) g_beforeSwap(h.newPath);
    if (!matches) note(&h, "helper: the new file is missing or does not match its digest");
    int swapped = matches && keepAside(h.running, h.oldPath) && rename(h.newPath, h.running) == 0;
    // Only the file that was hashed may become P: one put at P.new's name
    // after the hash is thrown out, and P.old (kept aside above) goes back.
    if (swapped && !sameFile(hashed, h.running)) {
        note(&h, "helper: the new file was replaced after its check");
        rename(h.oldPath, h.running);
        swapped = 0;
    }
    if (hashed >= 0) close(hashed);
    if (!swapped) {
        note(&h, "helper: the swap failed");
        if (access(h.running, R_OK) != 0 && access(h.oldPath, F_OK) == 0) rename(h.oldPath, h.running);
        startOld(&h);
        return 1;
    }

    pid_t child = g_spawn(h.program, h.folder, 1);
    if (child <= 0) {
        note(&h, "helper: the new version did not start");
        putBack(&h, h.newPath);
        startOld(&h);
        return 1;
    }

    since = clockNowNs();
    int gone = 0;
    for (int round = 0; round < HELPER_START_ROUNDS; round++) {
        // The marker is looked at once more after the process has gone: it
        // may have drawn its frame and ended within the last round.
        gone = !exists(h.started) && childGone(child);
        if (exists(h.started)) {
            note(&h, "helper: %s started", h.version);
            remove(h.started);
            pathRemoveIfPresent(h.oldPath);
            if (h.self[0]) pathRemoveIfPresent(h.self);
            return 0;
        }
        if (gone) break;
        if (clockNowNs() - since >= HELPER_START_WAIT_NS) break;
        sleepMs(HELPER_START_ROUND_MS);
    }

    note(&h, "helper: %s did not reach its first frame; rolling back", h.version);
    // A reaped id may already belong to another process.
    if (!gone) killChild(child);
    putBack(&h, h.newPath);
    startOld(&h);
    return 1;
}
