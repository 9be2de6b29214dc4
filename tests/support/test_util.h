#pragma once
// Small helpers shared by the tests: temporary folders, captured standard
// error, whole-file reads and running a program to completion.
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Sends file descriptor 2 to a temporary file until take() or destruction.
struct StderrCapture {
    int saved = -1;
    std::string tmpPath;
    StderrCapture();
    ~StderrCapture();
    std::string take();  // restores stderr and returns what was written
};

// How many times longer than a plain build's a wait may last: the
// sanitizer builds run the program (and the test) several times slower,
// ThreadSanitizer most. RUVVA_TEST_TIME_SCALE (a number, 1 to 100)
// multiplies on top for a machine that is slower still. Every bound a test
// puts on waiting for the program goes through this; no test asserts time.
double testTimeScale();
// A bound of ms (or seconds) for this build.
int scaledMs(int ms);
int scaledSeconds(int seconds);
// Milliseconds of the monotonic clock, for deadlines.
long long testNowMs();
// Waits for done, looking every stepMs, at most ms scaled for the build;
// its last answer. The one way a test waits for the program.
bool waitFor(int ms, const std::function<bool()>& done, int stepMs = 100);

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& data);
bool pathExists(const std::string& path);
int fileMode(const std::string& path);  // permission bits, -1 when missing

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};
// Runs argv (no shell) with extra "NAME=value" entries (a "NAME" alone
// removes it) and waits at most timeoutSeconds (scaled for the build).
RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                     int timeoutSeconds = 60, const std::string& cwd = "");

// Sets or clears environment variables for one test and puts them back.
struct EnvGuard {
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset;
    void set(const char* name, const char* value) {
        remember(name);
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    void remember(const char* name) {
        for (auto& entry : saved)
            if (entry.first == name) return;  // the first value is the one to restore
        for (auto& entry : unset)
            if (entry == name) return;
        const char* old = getenv(name);
        if (old) saved.emplace_back(name, old);
        else unset.push_back(name);
    }
    ~EnvGuard() {
        for (auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
        for (auto& k : unset) unsetenv(k.c_str());
    }
};
