#pragma once
// Starts the stand-in service (tests/support/standin_service.py) on a
// loopback port of its own choosing, and test certificates for HTTPS.
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// One request the stand-in saw: its path holds the query too.
struct StandinRequest {
    std::string method, path, body;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string header(const std::string& name) const {
        auto at = headers.find(name);
        return at == headers.end() ? "" : at->second;
    }
};

struct Standin {
    pid_t pid = 0;
    int port = 0;
    std::string origin;  // "http://127.0.0.1:N" or "https://localhost:N"
    // Extra arguments go to the script (--account T=U, --root DIR, ...).
    bool start(const std::vector<std::string>& extra = {}, const std::string& cert = "",
               const std::string& key = "");
    void stop();
    ~Standin() { stop(); }
    // A POST of body to origin + path (the test routes that set replies up);
    // the answer's status, -1 when none came.
    int post(const std::string& path, const std::string& body = "") const;
    // The requests the service has seen, oldest first (its own log); only
    // those whose path (query included) is path, when one is given.
    std::vector<StandinRequest> requests(const std::string& path = "") const;
};

// A test certificate authority and a server certificate it signed for
// localhost and 127.0.0.1, plus a self-signed one no one trusts, in folder.
struct TestCerts {
    std::string caFile, certFile, keyFile, untrustedCert, untrustedKey;
    bool make(const std::string& folder);
};
