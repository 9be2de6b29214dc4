#pragma once
// A private Xvfb for one test program: it picks its own display number
// (-displayfd), so tests running side by side never share a server.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "test_util.h"

struct XvfbServer {
    pid_t pid = 0;
    std::string name;  // ":N"

    bool start(const char* screen = "1280x1024x24") {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            std::string fd = std::to_string(fds[1]);
            // -noreset: without it the server resets whenever its last client
            // leaves, and refuses the next one for a moment.
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                  "-noreset", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char text[32] = {};
        size_t used = 0;
        pollfd p = {fds[0], POLLIN, 0};
        while (used < sizeof text - 1 && poll(&p, 1, scaledMs(20000)) > 0) {
            ssize_t n = read(fds[0], text + used, sizeof text - 1 - used);
            if (n <= 0) break;
            used += (size_t)n;
            if (memchr(text, '\n', used)) break;
        }
        close(fds[0]);
        if (used == 0) return false;
        name = ":" + std::to_string(atoi(text));
        return true;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = 0;
    }
    ~XvfbServer() { stop(); }
};
