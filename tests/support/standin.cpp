/*
 * Runs a Python HTTP service as a child process for tests and makes the certificates it can serve
 * HTTPS with. start() learns the port from the child's standard output and builds origin from it,
 * so post() and requests() work only after it has succeeded. requests() reads back the service's
 * own log of what reached it, and stop() ends the child and reaps it.
 */
#include "standin.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/json.h"
#include "core/arena.h"
#include "test_http.h"
#include "test_util.h"

bool Standin::start(const std::vector<std::string>& extra, const std::string& cert, const std::string& key) {
    int out[2];
    if (pipe(out) != 0) return false;
    std::vector<std::string> args = {"python3", std::string(RUVVA_SUPPORT_DIR) + "/standin_service.py"};
    if (!cert.empty()) {
        args.insert(args.end(), {"--cert", cert, "--key", key});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until execvp.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        // A test that dies does not leave its service behind (holding the
        // suite runner's output open).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execvp("python3", argv.data());
        // _exit skips the exit handlers and the stdio buffers that the child copied from the test
        // program.
        _exit(127);
    }
    // With the parent's write end closed, a child that dies before printing its port gives end of
    // file, and the loop below stops at once instead of waiting for the deadline.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        pid = 0;
        return false;
    }
    // Wait (at most 20 s scaled) for the "PORT n" line.
    std::string line;
    char c;
    long long end = testNowMs() + scaledMs(20000);
    while (line.find('\n') == std::string::npos) {
        if (testNowMs() >= end) break;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(out[0], &set);
        // Waiting in slices of 10 ms lets the loop check the deadline even when the service prints
        // nothing.
        struct timeval wait = {0, 10000};
        if (select(out[0] + 1, &set, nullptr, nullptr, &wait) > 0) {
            if (read(out[0], &c, 1) != 1) break;
            line += c;
        }
    }
    close(out[0]);
    // A timeout, an early end of file and an unexpected line all end up here, and the child is
    // stopped before start() reports failure.
    if (sscanf(line.c_str(), "PORT %d", &port) != 1) {
        stop();
        return false;
    }
    origin = (cert.empty() ? "http://127.0.0.1:" : "https://localhost:") + std::to_string(port);
    return true;
}

void Standin::stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        // The child gets about 3 s (300 rounds of 10 ms) to end after SIGTERM; then SIGKILL makes
        // the blocking waitpid certain to return.
        for (int i = 0; i < 300; i++) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = 0;
                return;
            }
            struct timespec wait = {0, 10 * 1000 * 1000};
            nanosleep(&wait, nullptr);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = 0;
}

// The paths are set before anything is created, so after a false return they may name files that
// do not exist.
bool TestCerts::make(const std::string& folder) {
    caFile = folder + "/ca.pem";
    std::string caKey = folder + "/ca.key";
    certFile = folder + "/server.pem";
    keyFile = folder + "/server.key";
    untrustedCert = folder + "/other.pem";
    untrustedKey = folder + "/other.key";
    std::string csr = folder + "/server.csr";
    std::string ext = folder + "/ext.cnf";
    if (!writeFile(ext, "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")) return false;
    // The order matters: the third command signs the second's request with the first's CA key. The
    // last certificate is self-signed but carries the same host names, so a client that trusts
    // only caFile has just the issuer to reject.
    const std::vector<std::vector<std::string>> steps = {
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", caFile, "-days",
         "2", "-subj", "/CN=Ruvva Test CA"},
        {"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", keyFile, "-out", csr, "-subj",
         "/CN=localhost"},
        {"/usr/bin/openssl", "x509", "-req", "-in", csr, "-CA", caFile, "-CAkey", caKey, "-CAcreateserial", "-out",
         certFile, "-days", "2", "-extfile", ext},
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", untrustedKey, "-out",
         untrustedCert, "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
    };
    for (const auto& step : steps)
        if (runProgram(step, {}, 60).status != 0) return false;
    return true;
}

int Standin::post(const std::string& path, const std::string& body) const {
    return httpFetch(origin + path, body, true).status;
}

std::vector<StandinRequest> Standin::requests(const std::string& path) const {
    HttpReply log = httpFetch(origin + "/test/log");
    std::vector<StandinRequest> out;
    Arena* arena = arenaCreate(0);
    char error[JSON_ERROR_MAX];
    const JsonValue* entries = jsonParse(arena, log.body.data(), log.body.size(), error);
    // A reply that does not parse, or is not an array, gives an empty list, which looks the same
    // as a log without matching requests.
    for (uint32_t i = 0; entries && entries->type == JSON_ARRAY && i < entries->count; i++) {
        const JsonValue* e = entries->values[i];
        if (!path.empty() && path != jsonMemberText(e, "path")) continue;
        StandinRequest r = {jsonMemberText(e, "method"), jsonMemberText(e, "path"), jsonMemberText(e, "body"), {}};
        const JsonValue* headers = jsonMember(e, "headers");
        // Keys and values are parallel arrays; values that are not strings are skipped, and a name
        // that occurs twice keeps its last value.
        for (uint32_t h = 0; headers && h < headers->count; h++)
            if (headers->values[h]->type == JSON_STRING) r.headers[headers->keys[h]] = headers->values[h]->text;
        out.push_back(std::move(r));
    }
    arenaFree(arena);
    return out;
}
