#pragma once
// A private Xvfb for one test program: the server picks its display number
// (-displayfd), so programs running side by side never share one. DISPLAY
// points at it for the program's whole run.
// gtest first: Xlib defines names (None, Bool) that gtest declares.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Mesa's software driver keeps a few allocations past its unloading, where
// they can no longer be named: keep it loaded so they can be suppressed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:libgallium\nleak:libGLX_mesa.so\nleak:libLLVM\n";
}

struct GlTestServer {
    pid_t pid = -1;
    std::string name;  // ":N"
    Display* display = nullptr;
};

inline GlTestServer& glTestServer() {
    static GlTestServer server;
    return server;
}

// Starts Xvfb with -displayfd and waits (at most 20 s) for its number.
inline bool glTestServerStart(GlTestServer* s) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        char fd[16];
        snprintf(fd, sizeof fd, "%d", fds[1]);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp", (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    s->pid = pid;
    char buffer[32] = {0};
    size_t got = 0;
    for (int waited = 0; waited < 200 && got < sizeof buffer - 1; waited++) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
        if (n <= 0) break;
        got += (size_t)n;
        if (memchr(buffer, '\n', got)) break;
    }
    close(fds[0]);
    if (!memchr(buffer, '\n', got)) return false;
    s->name = ":" + std::string(buffer, strcspn(buffer, "\n"));
    setenv("DISPLAY", s->name.c_str(), 1);
    s->display = XOpenDisplay(s->name.c_str());
    return s->display != nullptr;
}

inline void glTestServerStop(GlTestServer* s) {
    if (s->display) XCloseDisplay(s->display);
    s->display = nullptr;
    if (s->pid > 0) {
        kill(s->pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100; i++) {
            if (waitpid(s->pid, &status, WNOHANG) == s->pid) break;
            usleep(20000);
        }
        if (waitpid(s->pid, &status, WNOHANG) == 0) {
            kill(s->pid, SIGKILL);
            waitpid(s->pid, &status, 0);
        }
    }
    s->pid = -1;
}

class GlServerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        ASSERT_TRUE(glTestServerStart(&glTestServer())) << "Xvfb did not start";
    }
    void TearDown() override { glTestServerStop(&glTestServer()); }
};

static ::testing::Environment* const g_glServerEnv = ::testing::AddGlobalTestEnvironment(new GlServerEnvironment);

