#pragma once
// Small pieces the install tests share: a loopback port nothing listens on,
// the SHA-256 a file array names, and bytes that do not compress.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "base/hash.h"

// A loopback port that was free a moment ago and now has no listener.
inline int closedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(fd, (struct sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (struct sockaddr*)&a, &n) == 0) {
        port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
}

inline std::string sha256Hex(const std::string& data) {
    Sha256State s;
    uint8_t d[SHA256_DIGEST];
    sha256Init(&s);
    sha256Update(&s, data.data(), data.size());
    sha256Final(&s, d);
    char hex[65];
    for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

// Bytes that do not compress, so an archive is about as large as its files.
inline std::string noise(size_t n, uint32_t seed) {
    std::string out(n, 0);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = (char)(seed >> 24);
    }
    return out;
}
