/*
 * Gives tests scaled waits, scratch files and child processes. testTimeScale feeds scaledMs and
 * through it the deadlines of waitFor and runProgram, measured on the monotonic clock so that
 * setting the wall clock cannot move them. runProgram sends a child's output to temporary files
 * and reads them once the child has ended; TempDir's clean-up goes through it too.
 */
#include "test_util.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RUVVA_TEST_TSAN 1
#endif
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define RUVVA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define RUVVA_TEST_TSAN 1
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RUVVA_TEST_ASAN 1
#endif

// Worked out once, at the first call, so changing the variable later in the same process has no
// effect. A ThreadSanitizer build with the variable at 2 gives 5 * 2 = 10.
double testTimeScale() {
    static double scale = [] {
#if defined(RUVVA_TEST_TSAN)
        double build = 5;
#elif defined(RUVVA_TEST_ASAN)
        double build = 2;
#else
        double build = 1;
#endif
        const char* extra = getenv("RUVVA_TEST_TIME_SCALE");
        double factor = extra ? atof(extra) : 1;
        // Written as a negation so that NaN falls back to 1 as well, like text atof reads as 0.
        if (!(factor >= 1)) factor = 1;
        if (factor > 100) factor = 100;
        return build * factor;
    }();
    return scale;
}

int scaledMs(int ms) {
    double v = ms * testTimeScale();
    // Capped below the largest int, since converting a double out of range is undefined.
    return v > 2000000000.0 ? 2000000000 : (int)v;
}

long long testNowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

bool waitFor(int ms, const std::function<bool()>& done, int stepMs) {
    long long end = testNowMs() + scaledMs(ms);
    while (testNowMs() < end) {
        if (done()) return true;
        struct timespec pause = {stepMs / 1000, (long)(stepMs % 1000) * 1000000L};
        nanosleep(&pause, nullptr);
    }
    // One last look catches a condition that came true during the final sleep, and gives a wait of
    // 0 ms its one check.
    return done();
}

// Rounds up to whole seconds: 1 second at scale 1.5 is 1500 ms, and (1500 + 999) / 1000 gives 2.
// The clamp keeps seconds * 1000 within an int.
int scaledSeconds(int seconds) { return (scaledMs(seconds > 2000000 ? 2000000 : seconds * 1000) + 999) / 1000; }

static void removeTree(const std::string& path) {
    std::vector<std::string> argv = {"/bin/rm", "-rf", path};
    // chmod first so read-only test folders go too
    RunResult r = runProgram({"/bin/chmod", "-R", "u+rwx", path}, {}, 30);
    (void)r;
    runProgram(argv, {}, 30);
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/ruvva-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (mkdtemp(buffer.data())) path = buffer.data();
}

TempDir::~TempDir() {
    // An empty path means mkdtemp failed, so there is nothing to remove.
    if (!path.empty()) removeTree(path);
}

StderrCapture::StderrCapture() {
    fflush(stderr);
    char name[] = "/tmp/ruvva-stderr-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return;
    tmpPath = name;
    saved = dup(2);
    dup2(fd, 2);
    close(fd);
}

// saved doubles as the "still capturing" flag: a second call, such as the destructor's, returns an
// empty string. The flush must come before dup2, or buffered text would go to the restored stderr.
std::string StderrCapture::take() {
    if (saved < 0) return std::string();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    saved = -1;
    std::string text = readFile(tmpPath);
    unlink(tmpPath.c_str());
    return text;
}

StderrCapture::~StderrCapture() { take(); }

std::string readFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return std::string();
    std::string text;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
    fclose(f);
    return text;
}

bool writeFile(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // Buffered data may reach the disk only in fclose, so its result counts too; calling it first
    // closes the file even after a short write.
    return fclose(f) == 0 && ok;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int fileMode(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return -1;
    return (int)(st.st_mode & 07777);
}

static std::string drain(int fd) {
    std::string text;
    char block[4096];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) text.append(block, (size_t)n);
    return text;
}

RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutSeconds,
                     const std::string& cwd) {
    RunResult result;
    if (argv.empty()) return result;
    std::vector<std::string> envStore;
    for (char** e = environ; *e; e++) envStore.push_back(*e);
    for (const std::string& change : env) {
        size_t eq = change.find('=');
        std::string key = change.substr(0, eq);
        for (size_t i = 0; i < envStore.size(); i++) {
            // Comparing with the "=" included keeps a change to PATH from also removing PATHS=x.
            if (envStore[i].compare(0, key.size() + 1, key + "=") == 0) {
                envStore.erase(envStore.begin() + (long)i);
                i--;
            }
        }
        if (eq != std::string::npos) envStore.push_back(change);
    }
    std::vector<char*> envp;
    // Pointers are taken only once envStore has stopped growing, as growth could move the strings.
    for (std::string& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = argv;
    std::vector<char*> args;
    for (std::string& s : argStore) args.push_back(s.data());
    args.push_back(nullptr);

    char outName[] = "/tmp/ruvva-out-XXXXXX";
    char errName[] = "/tmp/ruvva-err-XXXXXX";
    // Files rather than pipes: the parent does not read while it waits, and a full pipe would
    // block the child.
    int outFd = mkstemp(outName);
    int errFd = mkstemp(errName);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // execve does not search PATH, so argv[0] has to be a path. A failure shows as status 127,
        // a failed chdir as 126.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    bool done = false;
    long long end = testNowMs() + (long long)scaledSeconds(timeoutSeconds) * 1000;
    while (pid > 0) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            done = true;
            break;
        }
        if (testNowMs() >= end) break;
        struct timespec wait = {0, 10 * 1000 * 1000};
        nanosleep(&wait, nullptr);
    }
    if (pid > 0 && !done) {
        // A program that ran out of time is killed and reaped, so its status reads 128 + 9 = 137.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (pid > 0) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The child's copies share the file offset, which now stands after its output; without
    // rewinding, drain would read nothing.
    lseek(outFd, 0, SEEK_SET);
    lseek(errFd, 0, SEEK_SET);
    result.out = drain(outFd);
    result.err = drain(errFd);
    close(outFd);
    close(errFd);
    unlink(outName);
    unlink(errName);
    return result;
}
