/*
 * Launches turnserver as a child process and proves it is up by exchanging STUN messages with it
 * before a test relies on it. start() borrows a free port through udpSocket, spawns the server
 * there and lets waitAnswering poll it; a failed wait goes through stop() and a new attempt. They
 * share pid: above zero it names a child still to be reaped, -1 means there is none.
 */
#pragma once
// A real STUN server (the installed turnserver in STUN-only mode) on a
// loopback port of its own, and the loopback UDP helpers the network tests
// share. Header-only: the tests that use it link the launcher's STUN code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/stun.h"
#include "test_util.h"

extern char** environ;

namespace stuntest {

// Binding with port 0 lets the kernel pick a free port, which getsockname reads back. The caller
// owns the descriptor.
inline int udpSocket(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (sockaddr*)&address, sizeof address) != 0) return -1;
    socklen_t size = sizeof address;
    getsockname(fd, (sockaddr*)&address, &size);
    *port = ntohs(address.sin_port);
    return fd;
}

// Waits at most timeoutMs for one datagram.
inline ssize_t receiveOne(int fd, uint8_t* buffer, size_t size, sockaddr_in* from, int timeoutMs) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return -1;
    socklen_t length = sizeof *from;
    return recvfrom(fd, buffer, size, 0, (sockaddr*)from, &length);
}

inline sockaddr_in loopback(uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// One STUN server process on a loopback port of its own.
struct StunServerProcess {
    pid_t pid = -1;
    uint16_t port = 0;
    // Destroyed after the destructor's body has run, so the server is stopped before the folder
    // with its log goes.
    TempDir dir;

    // The port is free only between closing the probe and the server's own bind, and another
    // process may take it then; hence up to five attempts. With a child already running the loop
    // is skipped and the answer is true.
    bool start() {
        for (int attempt = 0; attempt < 5 && pid < 0; attempt++) {
            int probe = udpSocket(&port);
            if (probe < 0) return false;
            close(probe);
            std::string portText = std::to_string(port);
            std::string pidFile = dir.file("turn.pid");
            std::string logFile = dir.file("turn.log");
            std::vector<std::string> args = {"turnserver", "--stun-only", "-L", "127.0.0.1", "--listening-port",
                                             portText, "--no-cli", "--no-tls", "--no-dtls", "--pidfile", pidFile,
                                             "--log-file", logFile, "--no-stdout-log"};
            std::vector<char*> argv;
            // These pointers lead into args, which must stay unchanged until the spawn is done.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            pid_t child = -1;
            int rc = posix_spawnp(&child, "turnserver", &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (rc != 0) return false;
            pid = child;
            if (!waitAnswering()) stop();
        }
        return pid > 0;
    }

    // Binding requests every 100 ms for at most 10 s.
    bool waitAnswering() {
        uint16_t own = 0;
        int fd = udpSocket(&own);
        if (fd < 0) return false;
        sockaddr_in to = loopback(port);
        uint8_t id[STUN_TRANSACTION] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        uint8_t request[STUN_HEADER];
        stunRequestBuild(id, request);
        bool answered = false;
        for (int i = 0; i < 100 && !answered; i++) {
            sendto(fd, request, sizeof request, 0, (sockaddr*)&to, sizeof to);
            uint8_t reply[600];
            sockaddr_in from;
            ssize_t n = receiveOne(fd, reply, sizeof reply, &from, 100);
            // A datagram of at least header length counts as an answer; its content is not looked
            // at.
            answered = n >= (ssize_t)STUN_HEADER;
            int status = 0;
            // A server that exited early is reaped here, and pid is cleared so that stop() cannot
            // signal a number the system may have given to another process.
            if (!answered && waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
        }
        close(fd);
        return answered;
    }

    // Allows 200 looks 10 ms apart, about 2 seconds, for a clean exit before SIGKILL. A second
    // call finds pid at -1 and does nothing.
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
    }
    ~StunServerProcess() { stop(); }
};

}  // namespace stuntest
