/*
 * Runs a test body in a forked child, where limits and user ids can change without touching the
 * test process, and prints parsed TOML documents as text. Both tomlRun functions hand runChild a
 * step to run ahead of the body; if it fails, the child exits with 99.
 */
#include "toml_support.h"

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "asset/toml.h"

// Forks; the child runs prepare then body with stderr on a pipe, and the
// parent collects that text and the exit status.
static int runChild(const std::function<bool()>& prepare, const std::function<int()>& body, std::string* err) {
    // Otherwise the child would inherit unwritten text and print it a second time.
    fflush(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        close(fds[1]);
        if (!prepare()) _exit(99);
        int result = body();
        fflush(nullptr);
        _exit(result & 0xff);
    }
    // While the parent held this end open, read would never see the end of the pipe.
    close(fds[1]);
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = read(fds[0], block, sizeof block)) > 0) text.append(block, (size_t)n);
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (err) *err = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int tomlRunWithFileSizeLimit(long limitBytes, const std::function<int()>& body, std::string* err) {
    return runChild(
        [limitBytes]() {
            // The signal's default action would kill the child before the write could return its
            // error.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {(rlim_t)limitBytes, (rlim_t)limitBytes};
            return setrlimit(RLIMIT_FSIZE, &limit) == 0;
        },
        body, err);
}

int tomlRunUnprivileged(const std::function<int()>& body, std::string* err) {
    // The group goes first, because after setuid the process may no longer change it.
    return runChild([]() { return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0); }, body, err);
}

std::string tomlDump(const TomlDoc& doc) {
    std::string out;
    for (int i = 0; i < doc.count; i++) {
        const TomlEntry& e = doc.entries[i];
        char head[200];
        snprintf(head, sizeof head, "[%s]%d %s:%d=", e.table, e.occurrence, e.key, (int)e.type);
        out += head;
        if (e.type == TOML_ARRAY) {
            out += "{";
            for (int k = 0; k < e.itemCount; k++) out += std::string(k ? "|" : "") + e.items[k];
            out += "}";
        } else {
            out += e.value ? e.value : "(null)";
        }
        out += "\n";
    }
    return out;
}
