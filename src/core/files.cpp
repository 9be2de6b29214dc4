/*
 * Wraps the system's file, folder and process calls into helpers that report success as 1 and
 * failure as 0 or null. Whole-file writes that must survive a crash go through one routine that
 * fills a temporary beside the target and renames it; the other writes work in place. The tree
 * helpers call themselves for each entry and carry on after a failed one, so a 0 from them can
 * mean a partly finished job. The process helpers start a program and later ask whether its id
 * still exists.
 */
#include "core/files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/log.h"

extern char** environ;

namespace {
// Shared by the whole process and read without a lock, so it should be set while no write is
// running.
void (*g_beforeRename)(const char*) = nullptr;
}

void fileWriteSetHook(void (*beforeRename)(const char*)) { g_beforeRename = beforeRename; }

// The temporary is made fresh with mode, flushed to disk and renamed over
// path. Only quiet == false logs.
static int writeReplacing(const char* path, const void* data, size_t length, mode_t mode, bool quiet) {
    if (!path || (!data && length)) return 0;
    char tmp[FILE_TMP_PATH_MAX];
    // The longest path accepted is 1195 bytes, which with ".tmp" and the NUL fills the buffer
    // exactly. A longer one is refused, since a cut name would point at another file.
    if ((size_t)snprintf(tmp, sizeof tmp, "%s.tmp", path) >= sizeof tmp) {
        if (!quiet) LOGF(LOG_ERROR, "cache: cannot write %s", path);
        return 0;
    }
    // Whatever was left at the temporary's name (a link included) is
    // removed, never written through.
    unlink(tmp);
    // O_EXCL makes the open fail if something reappears at the name after the unlink. The umask
    // still narrows mode.
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        if (!quiet) LOGF(LOG_ERROR, "cache: cannot write %s", tmp);
        return 0;
    }
    bool ok = length == 0 || fwrite(data, 1, length, file) == length;
    // On disk before the rename, so a crash leaves the old file or the new
    // one, never a cut one.
    ok = fflush(file) == 0 && ok;
    // In these three steps the call stands before "&& ok", so it runs even after an earlier
    // failure. fclose in particular must run, or the descriptor leaks.
    ok = fsync(fileno(file)) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    if (ok && g_beforeRename) g_beforeRename(tmp);
    if (ok) ok = rename(tmp, path) == 0;
    if (!ok) {
        // Saved first because logging and remove can overwrite errno.
        int error = errno;
        if (!quiet) LOGF(LOG_ERROR, "cache: writing %s failed", path);
        remove(tmp);
        errno = error;  // the caller may name it
        return 0;
    }
    return 1;
}

int fileWrite(const char* path, const void* data, size_t length) {
    return writeReplacing(path, data, length, 0666, false);
}

int fileWriteAtomicPrivate(const char* path, const void* data, size_t length) {
    return writeReplacing(path, data, length, 0600, true);
}

int fileWritePrivate(const char* path, const void* data, size_t length) {
    if (!path || (!data && length)) return 0;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const char* p = (const char*)data;
    size_t left = length;
    bool ok = true;
    while (left > 0) {
        // write may take only part of the data, so the loop moves on by what was accepted. A
        // signal that arrives before anything is written is no failure, and the same piece is
        // tried again.
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= (size_t)n;
    }
    if (close(fd) != 0) ok = false;
    return ok ? 1 : 0;
}

// The caller releases the result with free. *length is set only on success, and the NUL is not
// counted in it.
char* fileReadAll(const char* path, size_t* length) {
    if (!path) return nullptr;
    FILE* file = fopen(path, "rb");
    if (!file) return nullptr;
    char* buffer = nullptr;
    long size = -1;
    // A folder opens too, and seeks to a nonsense length: regular files only.
    struct stat st;
    // size stays -1 unless all three checks pass, and then nothing is read.
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && fseek(file, 0, SEEK_END) == 0) size = ftell(file);
    if (size > 0 && fseek(file, 0, SEEK_SET) == 0) {
        buffer = (char*)malloc((size_t)size + 1);
        if (buffer && fread(buffer, 1, (size_t)size, file) != (size_t)size) {
            free(buffer);
            buffer = nullptr;
        }
    }
    fclose(file);
    if (!buffer) return nullptr;
    buffer[size] = 0;
    if (length) *length = (size_t)size;
    return buffer;
}

int fileCopy(const char* source, const char* target) {
    if (!source || !target) return 0;
    FILE* in = fopen(source, "rb");
    if (!in) return 0;
    FILE* out = fopen(target, "wb");
    if (!out) {
        fclose(in);
        return 0;
    }
    std::vector<char> block(FILE_COPY_BLOCK);
    bool ok = true;
    while (ok) {
        size_t n = fread(block.data(), 1, block.size(), in);
        if (n > 0 && fwrite(block.data(), 1, n, out) != n) ok = false;
        // A short read means the end or an error, and ferror tells which. A file of 100000 bytes
        // takes reads of 65536 and 34464; one of exactly 65536 needs a second, empty read to stop.
        if (n < block.size()) {
            if (ferror(in)) ok = false;
            break;
        }
    }
    fclose(in);
    // Buffered bytes may reach the disk only here, so a full disk can first show up in this
    // result.
    if (fclose(out) != 0) ok = false;
    if (!ok) remove(target);
    return ok ? 1 : 0;
}

int treeCopy(const char* source, const char* target) {
    struct stat st;
    // stat follows links, so a link is copied as the file or folder it points to.
    if (!source || !target || stat(source, &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return fileCopy(source, target);
    // The result is ignored because the folder may already exist; the copy is then merged into it.
    mkdir(target, 0700);
    DIR* dir = opendir(source);
    if (!dir) return 0;
    int ok = 1;
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        char from[FILE_TREE_PATH_MAX];
        char to[FILE_TREE_PATH_MAX];
        snprintf(from, sizeof from, "%s/%s", source, entry->d_name);
        snprintf(to, sizeof to, "%s/%s", target, entry->d_name);
        if (!treeCopy(from, to)) ok = 0;
    }
    closedir(dir);
    return ok;
}

int pathRemoveTree(const char* path) {
    struct stat st;
    // lstat does not follow links: a link to a folder is removed itself, and the folder's contents
    // stay.
    if (!path || lstat(path, &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return remove(path) == 0 ? 1 : 0;
    DIR* dir = opendir(path);
    if (!dir) return 0;
    int ok = 1;
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        char child[FILE_TREE_PATH_MAX];
        snprintf(child, sizeof child, "%s/%s", path, entry->d_name);
        if (!pathRemoveTree(child)) ok = 0;
    }
    closedir(dir);
    // rmdir takes only an empty folder, so the children go first, and one that could not be
    // removed makes this fail too.
    if (rmdir(path) != 0) ok = 0;
    return ok;
}

void pathRemoveIfPresent(const char* path) {
    if (path && path[0] && access(path, R_OK) == 0) pathRemoveTree(path);
}

int pathRenameOver(const char* source, const char* target) {
    if (!source || !target) return 0;
    // rename cannot replace a folder that has contents, so the old target is cleared first.
    if (target[0] && access(target, R_OK) == 0) pathRemoveTree(target);
    return rename(source, target) == 0 ? 1 : 0;
}

// Visits one level only, in the order the system lists it, and counts a link to a folder as a
// folder. The name belongs to the directory stream, so a visitor that keeps it must copy it.
int dirWalk(const char* folder, DirVisitor visitor, void* user) {
    if (!folder) return 0;
    DIR* dir = opendir(folder);
    if (!dir) return 0;
    while (struct dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        char path[FILE_TREE_PATH_MAX];
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        struct stat st;
        int isFolder = stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
        if (visitor) visitor(entry->d_name, isFolder, user);
    }
    closedir(dir);
    return 1;
}

pid_t processSpawnDetached(const char* program, const char* workingFolder, int pending) {
    if (!program) return 0;
    // The child's environment is built before the fork: after it only
    // system calls are safe.
    std::vector<std::string> env;
    // An inherited marker is dropped, so the child sees it only when pending asks for it. 19 is
    // the length of the prefix with its equals sign.
    for (char** e = environ; e && *e; e++)
        if (strncmp(*e, "VNT_UPDATE_PENDING=", 19) != 0) env.push_back(*e);
    if (pending) env.push_back("VNT_UPDATE_PENDING=1");
    std::vector<char*> envp;
    // Pointers are taken only once env is complete: growing the vector could move the strings and
    // leave them dangling.
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string programCopy = program;
    char* argv[] = {programCopy.data(), nullptr};
    const char* folder = workingFolder && workingFolder[0] ? workingFolder : nullptr;

    pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        // In a group of its own, the child is not hit by signals sent to the parent's group, such
        // as Ctrl+C in a terminal.
        setpgid(0, 0);
        // _exit skips the exit handlers and stdio buffers copied from the parent. The parent
        // already has a pid by now, so a failed chdir or execve shows only as exit status 126 or
        // 127.
        if (folder && chdir(folder) != 0) _exit(126);
        for (int fd = 3; fd < 1024; fd++) close(fd);
        execve(programCopy.c_str(), argv, envp.data());
        _exit(127);
    }
    return pid;
}

int processAlive(pid_t pid) {
    // 0 and negative ids name process groups, never one process.
    if (pid <= 0) return 0;
    errno = 0;
    // Signal 0 delivers nothing and only tests the id. EPERM means that the process exists but
    // belongs to someone else. A child that has ended but was not waited for still counts as
    // alive.
    if (kill(pid, 0) == 0) return 1;
    return errno == EPERM ? 1 : 0;
}

void helperLogAppend(const char* logPath, const char* text) {
    if (!logPath || !logPath[0]) return;
    FILE* file = fopen(logPath, "a");
    if (!file) return;
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    fprintf(file, "%04d-%02d-%02d %02d:%02d:%02d %s\n", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour, local.tm_min, local.tm_sec, text ? text : "");
    fclose(file);
    chmod(logPath, 0600);
}

int fileIsExecutable(const char* path) {
    struct stat st;
    // The regular-file test is needed because on a folder the execute bit means permission to
    // enter it.
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0 ? 1 : 0;
}

void dirMakeAll(const char* path) {
    if (!path || !path[0]) return;
    char buffer[DIR_MAKE_PATH_MAX];
    snprintf(buffer, sizeof buffer, "%s", path);
    // Starts after the first character so that a leading slash is not cut to an empty path.
    // "/a/b/c" makes "/a" and "/a/b" here, and the call after the loop makes the last folder.
    for (char* p = buffer + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(buffer, 0700);
        *p = '/';
    }
    mkdir(buffer, 0700);
}
