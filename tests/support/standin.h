#pragma once
// Starts the stand-in service (tests/support/standin_service.py) on a
// loopback port of its own choosing, and test certificates for HTTPS.
#include <string>
#include <sys/types.h>
#include <vector>

struct Standin {
    pid_t pid = 0;
    int port = 0;
    std::string origin;  // "http://127.0.0.1:N" or "https://localhost:N"
    // Extra arguments go to the script (--account T=U, --root DIR, ...).
    bool start(const std::vector<std::string>& extra = {}, const std::string& cert = "",
               const std::string& key = "");
    void stop();
    ~Standin() { stop(); }
};

// A test certificate authority and a server certificate it signed for
// localhost and 127.0.0.1, plus a self-signed one no one trusts, in folder.
struct TestCerts {
    std::string caFile, certFile, keyFile, untrustedCert, untrustedKey;
    bool make(const std::string& folder);
};
