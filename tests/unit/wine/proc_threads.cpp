// Wine process control with real child processes: the environment and
// start-up of a Wine program, time-limited waits, stopping children and
// their groups, and finding a Wine folder's processes through /proc.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/boottrace.h"
#include "core/files.h"
#include "test_util.h"
#include "wine/proc.h"
#include "xserver/child.h"

extern char** environ;

namespace {

// An absolute path, because a program given by bare name is expected to fail with 127 in the
// status test below.
const char* kPython = "/usr/bin/python3";

std::string childScript() { return std::string(RUVVA_SUPPORT_DIR) + "/wine_proc_child.py"; }

// A WineCommand with its own argument texts.
struct Program {
    // Owns the texts that argv points into, so it must not change after construction; growing it
    // or editing a string could leave argv dangling.
    std::vector<std::string> args;
    std::vector<const char*> argv;
    // Zero-initialised, so a test sets just the fields it cares about. The text fields hold plain
    // pointers, and the strings behind them must outlive the call that uses the command.
    WineCommand command{};
    explicit Program(std::vector<std::string> items) : args(std::move(items)) {
        for (const std::string& a : args) argv.push_back(a.c_str());
        // The list must end in a null pointer, as exec expects. It is added before argv.data() is
        // taken, because a later push_back could move the array.
        argv.push_back(nullptr);
        command.argv = argv.data();
    }
    // A copy's command.argv would still point into the source object's array, so copying is ruled
    // out.
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
};

// The stand-in Wine program in one of its modes.
std::vector<std::string> child(std::vector<std::string> mode) {
    std::vector<std::string> args = {kPython, childScript()};
    args.insert(args.end(), mode.begin(), mode.end());
    return args;
}

// Checks that the path exists and says nothing about its contents.
bool waitForFile(const std::string& path, int limitMs = 20000) {
    return waitFor(limitMs, [&] { return access(path.c_str(), F_OK) == 0; }, 10);
}

// Reaps pid within limitMs; false when it has not ended by then.
bool reapWithin(pid_t pid, int limitMs, int* status) {
    bool ended = false, lost = false;
    // Polls with WNOHANG so a child that never ends cannot hang the test. An error from waitpid,
    // such as pid not being a child, ends the polling at once and gives false, so false does not
    // prove that the process still runs.
    waitFor(limitMs, [&] {
        pid_t got = waitpid(pid, status, WNOHANG);
        ended = got == pid;
        lost = got < 0;
        return ended || lost;
    }, 10);
    return ended;
}

// True when pid is no longer a child of this process, meaning somebody has already collected it.
// If pid is an uncollected zombie, this call itself reaps it and returns false, so a second call
// would give a different answer.
bool reaped(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// Orphaned grandchildren come to the test process, which can then reap them
// and see how they ended.
void becomeSubreaper() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

void killAndReap(pid_t pid) {
    // kill() treats 0 as the caller's own process group and -1 as every process it may signal, so
    // a failed start's -1 must not get through.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    reapWithin(pid, 30000, &status);
}

// Splits at spaces and newlines and drops empty pieces, so "12 34\n" gives {"12", "34"}.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of(" \n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Turns two hex digits into one byte, so "6162" becomes "ab". A lone digit at the end is ignored,
// and an empty text gives an empty string.
std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The stand-in's report: every key with its values in order.
std::map<std::string, std::vector<std::string>> parseReport(const std::string& text) {
    std::map<std::string, std::vector<std::string>> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without its newline counts as unfinished and is dropped.
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        // A key followed by a space and nothing else still adds one empty value. That keeps an
        // empty argument distinct from a missing one, which the comparison of argv relies on.
        out[line.substr(0, space)].push_back(unhex(line.substr(space + 1)));
    }
    return out;
}

// Builds the environment in this process and copies it into strings before freeing the array. A
// null result becomes an empty vector, which callers can test for. The pointers stay valid during
// the call because extra is taken by value.
std::vector<std::string> environmentOf(const WineCommand& command, std::vector<std::string> extra) {
    std::vector<const char*> ptrs;
    for (const std::string& e : extra) ptrs.push_back(e.c_str());
    char** env = wineEnvironment(&command, ptrs.data(), static_cast<int>(ptrs.size()));
    std::vector<std::string> out;
    if (!env) return out;
    for (char** e = env; *e; e++) out.push_back(*e);
    wineEnvironmentFree(env);
    return out;
}

// Names without their "=", matched in full by inheritedKept(). Some come back later with new
// values as part of the command's own settings.
const char* const kRemovedNames[] = {
    "WINEPREFIX",      "WINEDEBUG",       "WINEDLLOVERRIDES", "WINEARCH",     "WINELOADER",
    "WINESERVER",      "WAYLAND_DISPLAY", "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "LD_LIBRARY_PATH",
    "DISPLAY",         "XAUTHORITY",      "PULSE_SERVER",     "PIPEWIRE_RUNTIME_DIR", "PULSE_PROP_OVERRIDE",
};

// The launcher's variables that a Wine program must not inherit, each with
// a value that would be wrong for it, and neighbours of those names that
// must pass.
void setHostileInheritance(EnvGuard& guard) {
    // Each value carries its own name, so a variable that slips through shows up in a failed
    // comparison as, for example, "DISPLAY=inherited-DISPLAY".
    for (const char* name : kRemovedNames) guard.set(name, (std::string("inherited-") + name).c_str());
    guard.set("WINEPREFIXX", "keep-1");
    guard.set("XDISPLAY", "keep-2");
    guard.set("DISPLAY2", "keep-3");
}

// Lists the current environment without the removed names, in its original order. The "=" must
// follow directly after the name, so WINEPREFIX=... is dropped while WINEPREFIXX=keep-1 stays.
std::vector<std::string> inheritedKept() {
    std::vector<std::string> out;
    for (char** e = environ; *e; e++) {
        bool removed = false;
        for (const char* name : kRemovedNames)
            if (strncmp(*e, name, strlen(name)) == 0 && (*e)[strlen(name)] == '=') removed = true;
        if (!removed) out.push_back(*e);
    }
    return out;
}

TEST(WineEnvironment, WineVariablesReplaceTheInheritedOnes) {
    EnvGuard guard;
    setHostileInheritance(guard);
    // Must be taken after the hostile values are set, so that it holds the three neighbour names,
    // which is the least the next check asks for.
    std::vector<std::string> kept = inheritedKept();
    ASSERT_GE(kept.size(), 3u);

    const std::string kPrefix = "WINEPREFIX=/data/prefixes/7", kDebug = "WINEDEBUG=err+all,fixme-all",
                      kGl = "LIBGL_ALWAYS_SOFTWARE=1", kGallium = "GALLIUM_DRIVER=llvmpipe";
    // The tail holds what must follow the inherited variables, in exact order. Null overrides give
    // "mshtml=;winemenubuilder.exe=d", whereas an empty text gives just "winemenubuilder.exe=d",
    // so null and empty are different requests. A program in /r/wine-11.22-full/bin is also
    // expected to get LD_LIBRARY_PATH=/r/wine-11.22-full/lib32, while the wow64 paths get none.
    struct Case {
        const char* label;
        const char* program;
        const char* overrides;
        const char* display;
        const char* xauthority;
        std::vector<std::string> extra;
        std::vector<std::string> tail;
    } cases[] = {
        {"no overrides", "/rt/wine-11.22-wow64/bin/wine", nullptr, nullptr, nullptr, {},
         {kPrefix, kDebug, "WINEDLLOVERRIDES=mshtml=;winemenubuilder.exe=d", kGl, kGallium}},
        {"empty overrides", "/rt/wine-11.22-wow64/bin/wine", "", nullptr, nullptr, {},
         {kPrefix, kDebug, "WINEDLLOVERRIDES=winemenubuilder.exe=d", kGl, kGallium}},
        {"overrides, display and extra", "/rt/wine-11.22-wow64/bin/wine", "mscoree,mshtml=", ":7", "/run/x.auth",
         {"PULSE_PROP_OVERRIDE=vnt.session=42"},
         {kPrefix, kDebug, "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d", kGl, kGallium, "DISPLAY=:7",
          "XAUTHORITY=/run/x.auth", "PULSE_PROP_OVERRIDE=vnt.session=42"}},
        {"full build", "/home/u/data/runtime/wine-11.22-full/bin/wine", "d3d9=n", ":3", nullptr, {},
         {kPrefix, kDebug, "WINEDLLOVERRIDES=d3d9=n;winemenubuilder.exe=d", kGl, kGallium,
          "LD_LIBRARY_PATH=/home/u/data/runtime/wine-11.22-full/lib32", "DISPLAY=:3"}},
        {"full build's server", "/r/wine-11.22-full/bin/wineserver", nullptr, nullptr, nullptr, {},
         {kPrefix, kDebug, "WINEDLLOVERRIDES=mshtml=;winemenubuilder.exe=d", kGl, kGallium,
          "LD_LIBRARY_PATH=/r/wine-11.22-full/lib32"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Program p({c.program, "wineboot"});
        p.command.prefix = "/data/prefixes/7";
        p.command.dllOverrides = c.overrides;
        p.command.display = c.display;
        p.command.xauthority = c.xauthority;
        // Whole vectors are compared, so a duplicate, a leftover or a changed order fails as well
        // as a wrong value.
        std::vector<std::string> expected = kept;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(environmentOf(p.command, c.extra), expected);
    }
}

TEST(WineSpawn, ChildGetsItsEnvironmentFolderGroupAndLog) {
    TempDir dir;
    EnvGuard guard;
    setHostileInheritance(guard);
    std::string game = dir.file("Game Folder");
    ASSERT_EQ(mkdir(game.c_str(), 0700), 0);
    std::string log = dir.file("wine.log");
    std::string report = dir.file("report");
    // Tells the child where to write its report. It travels as an extra variable, so it also has
    // to appear in the expected environment.
    std::string reportVar = "WINE_PROC_REPORT=" + report;
    // Texts that a shell would act on must reach the program as they are.
    std::vector<std::string> tricky = {"report", "two words", "$(touch pwned)", "; touch pwned2", "'\"`\\", "",
                                       "*"};
    Program p(child(tricky));
    p.command.workdir = game.c_str();
    p.command.prefix = dir.path.c_str();
    p.command.display = ":42";
    p.command.xauthority = "/tmp/x.auth";
    p.command.dllOverrides = "mscoree,mshtml=";
    p.command.logPath = log.c_str();
    // Computed from the same command and the same inherited variables as the start below; changing
    // either in between would make the comparison with the child's report fail.
    std::vector<std::string> expectedEnv = environmentOf(p.command, {reportVar});
    ASSERT_FALSE(expectedEnv.empty());

    // A descriptor the launcher holds open must not reach the program.
    int stray = open("/dev/null", O_RDONLY);
    // At 3 or above the descriptor is not one of the standard streams. It is opened without
    // O_CLOEXEC, so exec alone would hand it on to the program.
    ASSERT_GE(stray, 3);
    const char* extra[] = {reportVar.c_str()};
    pid_t pid = wineSpawn(&p.command, extra, 1);
    // Closed only after the start, because the descriptor has to be open at that moment for the
    // check to mean anything.
    close(stray);
    ASSERT_GT(pid, 0);
    // The group exists as soon as the start returns, so a stop sent at once
    // reaches it.
    EXPECT_EQ(getpgid(pid), pid);
    int status = 0;
    ASSERT_TRUE(reapWithin(pid, 20000, &status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto r = parseReport(readFile(report));
    // The first element is the mode word itself, so the child reports all of its arguments
    // including that one.
    EXPECT_EQ(r["argv"], tricky);
    EXPECT_EQ(r["cwd"], std::vector<std::string>{game});
    EXPECT_EQ(r["pid"], std::vector<std::string>{std::to_string(pid)});
    EXPECT_EQ(r["pgid"], std::vector<std::string>{std::to_string(pid)});
    EXPECT_EQ(r["environ"], expectedEnv);
    EXPECT_EQ(r["stdin"], std::vector<std::string>{""});
    // The message is evaluated only when the check fails, so fd[0] is not read from an empty list.
    EXPECT_TRUE(r["fd"].empty()) << r["fd"].size() << " descriptors leaked, first " << r["fd"][0];
    EXPECT_EQ(r["target0"], std::vector<std::string>{"/dev/null"});
    EXPECT_EQ(r["target1"], std::vector<std::string>{log});
    EXPECT_EQ(r["target2"], std::vector<std::string>{log});
    // The child ran in the game folder, so a shell acting on either touch command would have left
    // its file here.
    EXPECT_FALSE(pathExists(game + "/pwned"));
    EXPECT_FALSE(pathExists(game + "/pwned2"));

    // Output and error land in the log, which is private and appended to.
    std::string first = readFile(log);
    // The child writes the same report to its output as to the report file, then one line to
    // stderr. Equality shows that both streams reach the log, in that order and with nothing else
    // mixed in.
    EXPECT_EQ(first, readFile(report) + "wine_proc_child: report on stderr\n");
    EXPECT_EQ(fileMode(log), 0600);
    pid = wineSpawn(&p.command, extra, 1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(reapWithin(pid, 20000, &status));
    std::string both = readFile(log);
    ASSERT_GT(both.size(), first.size());
    // The second report differs from the first, for instance in its pid, so only the old beginning
    // and the closing line are compared. That line is 34 bytes long with its newline.
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_EQ(both.substr(both.size() - 34), "wine_proc_child: report on stderr\n");

    // Without a log or folder: output to /dev/null, the launcher's folder.
    unlink(report.c_str());
    p.command.logPath = nullptr;
    p.command.workdir = nullptr;
    pid = wineSpawn(&p.command, extra, 1);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(reapWithin(pid, 20000, &status));
    r = parseReport(readFile(report));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(r["cwd"], std::vector<std::string>{cwd});
    EXPECT_EQ(r["target1"], std::vector<std::string>{"/dev/null"});
    EXPECT_EQ(r["target2"], std::vector<std::string>{"/dev/null"});
    // An unchanged log shows that the run without a log path wrote nothing to it.
    EXPECT_EQ(readFile(log), both);
}

TEST(WineRunWait, StatusesOfEndsAndFailedStarts) {
    TempDir dir;
    std::string plain = dir.file("not-a-program");
    ASSERT_TRUE(writeFile(plain, "#!/bin/sh\nexit 0\n"));
    // The script's text is valid, so the missing execute bit is what makes the start fail.
    chmod(plain.c_str(), 0644);
    // Exit codes come back unchanged up to 255, and an end by signal gives -1. An unusable working
    // folder gives 126 and a program that cannot be executed gives 127. The bare "python3" also
    // gives 127, which shows that PATH is not searched.
    struct Case {
        const char* label;
        std::vector<std::string> args;
        const char* workdir;
        int expected;
    } cases[] = {
        {"exit 0", child({"exit", "0"}), nullptr, 0},
        {"exit 3", child({"exit", "3"}), nullptr, 3},
        {"exit 255", child({"exit", "255"}), nullptr, 255},
        {"ended by SIGTERM", child({"signal", "15"}), nullptr, -1},
        {"ended by SIGKILL", child({"signal", "9"}), nullptr, -1},
        {"missing working folder", child({"exit", "0"}), "/nonexistent/folder", 126},
        {"missing program", {"/nonexistent/bin/wine", "wineboot"}, nullptr, 127},
        {"program not executable", {plain}, nullptr, 127},
        {"program by bare name", {"python3", childScript(), "exit", "0"}, nullptr, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Program p(c.args);
        p.command.prefix = dir.path.c_str();
        p.command.workdir = c.workdir;
        p.command.timeLimit = 60;
        EXPECT_EQ(wineRunWait(&p.command), c.expected);
    }
    // Covers both forms of having no program: a null argv, and an argv whose first entry is null.
    // Each must be refused with -1 rather than read.
    WineCommand empty{};
    EXPECT_EQ(wineRunWait(&empty), -1);
    EXPECT_EQ(wineSpawn(&empty, nullptr, 0), -1);
    EXPECT_EQ(wineSpawn(nullptr, nullptr, 0), -1);
    const char* noProgram[] = {nullptr};
    empty.argv = noProgram;
    EXPECT_EQ(wineRunWait(&empty), -1);
}

TEST(WineRunWait, ProgramPastItsLimitIsStoppedAndNamed) {
    TempDir dir;
    // No arguments: the log names the program itself.
    std::string script = dir.file("lingering");
    ASSERT_TRUE(writeFile(script, "#!/bin/sh\nexec sleep 30\n"));
    chmod(script.c_str(), 0755);
    Program p({script});
    p.command.prefix = dir.path.c_str();
    // One second of real time, far below the script's 30, so the limit ends the run.
    p.command.timeLimit = 1;
    StderrCapture capture;
    EXPECT_EQ(wineRunWait(&p.command), -1);
    std::string err = capture.take();
    EXPECT_NE(err.find("[WARN]"), std::string::npos) << err;
    EXPECT_NE(err.find("wine: " + script + " ran past 1 seconds and was stopped"), std::string::npos) << err;
    // "still ran" belongs to the message childStop() gives when a first signal was not enough; a
    // stop at the time limit must not produce it.
    EXPECT_EQ(err.find("still ran"), std::string::npos) << err;
}

// The clock override is a plain function pointer and cannot capture anything, so the watched path
// has to live here and be set before the override is installed.
std::string g_readyForClock;
std::atomic<uint64_t> g_clockReads{0};
// Real time until the watched file exists, then ten minutes later.
uint64_t clockAfterReady() {
    g_clockReads++;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
    // The jump of 600 seconds exceeds the test's limit of 300. If the wait begins at T and the
    // file appears at T+1, the next reading is about T+601, past T+300. The limit therefore cannot
    // expire before the grandchild is ready, and the test need not wait five minutes.
    if (access(g_readyForClock.c_str(), F_OK) == 0) ns += 600ull * 1000000000ull;
    return ns;
}

TEST(WineRunWait, TimeOutKillsTheWholeProcessGroup) {
    becomeSubreaper();
    TempDir dir;
    std::string ready = dir.file("ready");
    // The grandchild ignores SIGTERM; the limit's stop is SIGKILL anyway.
    Program p(child({"family", ready, "ignore-term"}));
    p.command.prefix = dir.path.c_str();
    p.command.timeLimit = 300;
    g_readyForClock = ready;
    clockSetOverride(clockAfterReady);
    StderrCapture capture;
    int result = wineRunWait(&p.command);
    // Put back before any check can leave the test, so later tests get the real clock.
    clockSetOverride(nullptr);
    std::string err = capture.take();
    EXPECT_EQ(result, -1);
    // Shows that the wait really read the replaced clock.
    EXPECT_GT(g_clockReads.load(), 0u);
    // With arguments present the log names the first one, here the script, instead of the Python
    // interpreter.
    EXPECT_NE(err.find("wine: " + childScript() + " ran past 300 seconds and was stopped"), std::string::npos) << err;

    std::vector<std::string> ids = words(readFile(ready));
    // The ready file holds the leader's id first and the grandchild's second.
    ASSERT_EQ(ids.size(), 2u);
    pid_t leader = std::stoi(ids[0]);
    pid_t grandchild = std::stoi(ids[1]);
    // wineRunWait() must have collected the leader itself, leaving no zombie behind.
    EXPECT_TRUE(reaped(leader));
    int status = 0;
    ASSERT_TRUE(reapWithin(grandchild, 30000, &status)) << "the grandchild outlived its group";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Returns only once the child has created its ready file. Without that wait a signal could arrive
// before the child has, say, begun to ignore SIGTERM, and would test the wrong thing. A child that
// never gets ready is killed and reported as -1.
pid_t spawnReady(std::vector<std::string> mode, const std::string& ready, const std::string& prefix) {
    Program p(child(std::move(mode)));
    p.command.prefix = prefix.c_str();
    pid_t pid = wineSpawn(&p.command, nullptr, 0);
    if (pid > 0 && !waitForFile(ready)) {
        killAndReap(pid);
        return -1;
    }
    return pid;
}

TEST(ChildStop, SignalThenKillWithTheLimitInTheLog) {
    becomeSubreaper();
    TempDir dir;

    // Ignores SIGTERM: killed after the limit, and the log says so.
    pid_t stubborn = spawnReady({"ignore-term", dir.file("r1")}, dir.file("r1"), dir.path);
    ASSERT_GT(stubborn, 0);
    StderrCapture capture;
    // The arguments are the process, whether to signal its whole group, the first signal, the
    // milliseconds to wait before SIGKILL, and the name used in the log.
    childStop(stubborn, 0, SIGTERM, 200, "the stubborn one");
    std::string err = capture.take();
    EXPECT_NE(err.find("stop: the stubborn one (" + std::to_string(stubborn) +
                       ") still ran 200 ms after signal 15 and is killed"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("is left"), std::string::npos) << err;
    EXPECT_TRUE(reaped(stubborn));

    // Ends on SIGTERM: reaped, nothing logged.
    pid_t willing = spawnReady({"sleep", "30", dir.file("r2")}, dir.file("r2"), dir.path);
    ASSERT_GT(willing, 0);
    StderrCapture quiet;
    childStop(willing, 0, SIGTERM, 5000, "the willing one");
    // Silence shows that SIGTERM was enough; a kill after the limit would have been logged.
    EXPECT_EQ(quiet.take(), "");
    EXPECT_TRUE(reaped(willing));
}

TEST(ChildStop, GroupFlagReachesGrandchildren) {
    becomeSubreaper();
    TempDir dir;
    // The two rounds differ only in the group flag, so the grandchild's different fate comes from
    // that flag alone.
    for (int group = 1; group >= 0; group--) {
        SCOPED_TRACE(group ? "whole group" : "leader alone");
        std::string ready = dir.file("ready" + std::to_string(group));
        pid_t leader = spawnReady({"family", ready}, ready, dir.path);
        ASSERT_GT(leader, 0);
        std::vector<std::string> ids = words(readFile(ready));
        ASSERT_EQ(ids.size(), 2u);
        pid_t grandchild = std::stoi(ids[1]);
        StderrCapture quiet;
        childStop(leader, group, SIGTERM, 5000, "the family");
        EXPECT_EQ(quiet.take(), "");
        EXPECT_TRUE(reaped(leader));
        int status = 0;
        if (group) {
            ASSERT_TRUE(reapWithin(grandchild, 30000, &status));
            // The signal must be SIGTERM itself, which shows that the group received the first
            // signal and not a later SIGKILL.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        } else {
            EXPECT_FALSE(reapWithin(grandchild, 100, &status));  // a quiet while: it must not end
            // reapWithin() also gives false when waitpid fails, so this separate check is what
            // shows that the grandchild is still alive.
            EXPECT_EQ(processAlive(grandchild), 1);
            killAndReap(grandchild);
        }
    }
}

TEST(ChildStop, ReachesAProgramStartedWhileSignalsWereBlocked) {
    TempDir dir;
    // A worker thread may block signals; its programs must still be stoppable.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // A blocked signal mask passes through fork and exec. Unless the start resets it, SIGTERM
    // would stay pending in the child and the stop would need SIGKILL.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    Program p(child({"sleep", "30", dir.file("ready")}));
    p.command.prefix = dir.path.c_str();
    pid_t pid = wineSpawn(&p.command, nullptr, 0);
    // Restored before the checks, so a failure does not leave the test thread with SIGTERM
    // blocked.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForFile(dir.file("ready")));
    StderrCapture quiet;
    childStop(pid, 1, SIGTERM, 5000, "the sleeper");
    // An unreset mask would show up here as the "still ran" message after 5000 ms.
    EXPECT_EQ(quiet.take(), "");
    EXPECT_TRUE(reaped(pid));
}

TEST(ChildStop, GivesUpOnWhatSigkillCannotEnd) {
    becomeSubreaper();
    TempDir dir;
    // A zombie of another parent stays until that parent reaps it.
    std::string ready = dir.file("ready");
    pid_t parent = spawnReady({"zombie", ready}, ready, dir.path);
    ASSERT_GT(parent, 0);
    // In this mode the ready file holds the id of the zombie, which is a child of the started
    // process and not of the test.
    pid_t zombie = std::stoi(readFile(ready));
    StderrCapture capture;
    // A zombie has already ended, so signals change nothing, and the test cannot reap it while its
    // real parent lives. Both stages of the stop therefore run out, and the call must still
    // return.
    childStop(zombie, 0, SIGTERM, 50, "the zombie");
    std::string err = capture.take();
    std::string id = std::to_string(zombie);
    EXPECT_NE(err.find("stop: the zombie (" + id + ") still ran 50 ms after signal 15 and is killed"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("stop: the zombie (" + id + ") still runs after SIGKILL and is left"), std::string::npos)
        << err;
    killAndReap(parent);
    int status = 0;
    EXPECT_TRUE(reapWithin(zombie, 30000, &status));  // came to the test when its parent died
}

// volatile sig_atomic_t is the type a signal handler may portably write while ordinary code reads
// it.
volatile sig_atomic_t g_usr1 = 0;
void onUsr1(int) { g_usr1 = 1; }

TEST(ChildStop, NoProcessIdDoesNothing) {
    // In a process group of its own, so a stray group signal hits only it.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setpgid(0, 0);
        signal(SIGUSR1, onUsr1);
        // Passed on to kill(), an id of 0 would signal the caller's whole process group. The
        // handler would then set the flag and the child would exit with 1.
        childStop(0, 1, SIGUSR1, 0, "nothing");
        childStop(0, 0, SIGUSR1, 0, "nothing");
        // _exit skips the exit handlers and stream buffers that the child copied from the test
        // process.
        _exit(g_usr1 ? 1 : 0);
    }
    int status = 0;
    ASSERT_TRUE(reapWithin(pid, 10000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Starts /bin/sleep with exactly this environment; posix_spawn returns once
// the exec has happened, so /proc shows it at once.
pid_t spawnWithEnvironment(const std::vector<std::string>& env) {
    std::vector<char*> envp;
    // posix_spawn takes non-const pointers but leaves the texts alone, so the cast is harmless;
    // env must outlive the call.
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleepPath, seconds, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, sleepPath, nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

TEST(WineProcessCount, FindsExactlyTheProcessesOfOneFolder) {
    TempDir dir;
    std::string a = dir.file("pfx");
    std::string longer = dir.file("pfx2");    // a's path is a prefix of it
    std::string slashed = dir.file("pfx/");  // names the same folder, but not the same text
    std::vector<pid_t> started;

    pid_t burner = spawnReady({"burn", "0.2", dir.file("r1"), "burner", "sleep"}, dir.file("r1"), a);
    pid_t sleeper = spawnReady({"sleep", "30", dir.file("r2")}, dir.file("r2"), a);
    pid_t other = spawnReady({"sleep", "30", dir.file("r3")}, dir.file("r3"), longer);
    pid_t slash = spawnReady({"sleep", "30", dir.file("r4")}, dir.file("r4"), slashed);
    started = {burner, sleeper, other, slash};
    // Found in a plain environment...
    pid_t plain = spawnWithEnvironment({"FILL=x", "WINEPREFIX=" + a, "LAST=1"});
    // ...but not past the bytes that are read, nor cut where the read ends.
    std::string fill(WINE_ENVIRON_READ_MAX + 100, 'x');
    // The fill alone is longer than the part that is read, so WINEPREFIX starts beyond it and this
    // process must not be counted.
    pid_t beyond = spawnWithEnvironment({"FILL=" + fill, "WINEPREFIX=" + a});
    std::string wanted = "WINEPREFIX=" + a;
    // Sized so that the read ends right after the wanted text. With wanted 30 bytes long, the fill
    // is MAX-36; "FILL=" adds 5 and the terminator 1, so WINEPREFIX starts at MAX-30. The bytes
    // read then end in exactly "WINEPREFIX=" plus a, with "-another-folder" cut off, and a missing
    // terminator is the only sign that the value goes on.
    std::string cutFill(WINE_ENVIRON_READ_MAX - wanted.size() - 1 - strlen("FILL="), 'x');
    pid_t cut = spawnWithEnvironment({"FILL=" + cutFill, wanted + "-another-folder"});
    started.insert(started.end(), {plain, beyond, cut});
    for (pid_t pid : started) ASSERT_GT(pid, 0);

    // Starts at 1, so a count that added to the caller's value instead of replacing it would come
    // out one too high.
    unsigned long long ticks = 1;
    // The three are burner, sleeper and plain. The ticks are summed again below, which matches
    // only if these processes use no more processor time in between.
    EXPECT_EQ(wineProcessCount(a.c_str(), &ticks), 3);
    unsigned long long expected = 0;
    for (pid_t pid : {burner, sleeper, plain}) expected += procCpuTicks(std::to_string(pid).c_str());
    EXPECT_GT(procCpuTicks(std::to_string(burner).c_str()), 0u);
    EXPECT_EQ(ticks, expected);

    EXPECT_EQ(wineProcessCount(longer.c_str(), &ticks), 1);
    // The trailing slash matters because folders are compared as text, and a null ticks pointer
    // means the sum is not wanted.
    EXPECT_EQ(wineProcessCount(slashed.c_str(), nullptr), 1);
    EXPECT_EQ(wineProcessCount((a + "-another-folder").c_str(), nullptr), 0);  // only ever seen cut
    EXPECT_EQ(wineProcessCount(dir.file("nobody").c_str(), &ticks), 0);
    // Finding no process must still overwrite the sum left by the earlier call.
    EXPECT_EQ(ticks, 0u);

    for (pid_t pid : started) childStop(pid, 0, SIGKILL, 2000, "a test process");
    EXPECT_EQ(wineProcessCount(a.c_str(), nullptr), 0);
}

TEST(ProcCpuTicks, ReadsPastACommandNameWithParentheses) {
    TempDir dir;
    // Stopped after using processor time, so its ticks stay put.
    Program p(child({"burn", "0.3", dir.file("ready"), "a) 1 2 (b", "stop"}));
    p.command.prefix = dir.path.c_str();
    pid_t pid = wineSpawn(&p.command, nullptr, 0);
    ASSERT_GT(pid, 0);
    int status = 0;
    bool stopped = waitFor(30000, [&] {
        // WUNTRACED makes waitpid report a stopped child as well as an ended one. The stop leaves
        // the process unreaped, so its /proc entry remains readable.
        pid_t got = waitpid(pid, &status, WNOHANG | WUNTRACED);
        return got == pid && WIFSTOPPED(status);
    }, 10);
    ASSERT_TRUE(stopped);
    std::string id = std::to_string(pid);
    std::string stat = readFile("/proc/" + id + "/stat");
    ASSERT_NE(stat.find("(a) 1 2 (b)"), std::string::npos) << stat;
    // Fields after the name: state, ppid, ..., utime at 11, stime at 12.
    std::vector<std::string> fields = words(stat.substr(stat.rfind(')') + 2));
    ASSERT_GT(fields.size(), 12u);
    unsigned long long expected = std::stoull(fields[11]) + std::stoull(fields[12]);
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(procCpuTicks(id.c_str()), expected);
    // SIGKILL also ends a stopped process, so it need not be continued first.
    childStop(pid, 1, SIGKILL, 2000, "the burner");
    EXPECT_TRUE(reaped(pid));

    EXPECT_EQ(procCpuTicks(id.c_str()), 0u);  // gone
    // An empty, null or non-numeric id counts as no processor time rather than an error.
    EXPECT_EQ(procCpuTicks(""), 0u);
    EXPECT_EQ(procCpuTicks(nullptr), 0u);
    EXPECT_EQ(procCpuTicks("not-a-pid"), 0u);
}

// The assembly and Wine folder workers wait for their programs at the same
// time; each must get its own program's status.
TEST(WineRunWaitThreads, ParallelWaitsEachGetTheirOwnStatus) {
    TempDir dir;
    constexpr int kThreads = 3;
    constexpr int kRounds = 4;
    // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
    // needed.
    int wrong[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it; wrong and dir may be
        // references because both outlive the joined threads.
        threads.emplace_back([t, &wrong, &dir] {
            for (int round = 0; round < kRounds; round++) {
                Program p(child({"exit", std::to_string(10 + t)}));
                p.command.prefix = dir.path.c_str();
                p.command.timeLimit = 60;
                // The threads expect 10, 11 and 12, so a status delivered to the wrong waiter is
                // noticed.
                if (wineRunWait(&p.command) != 10 + t) wrong[t]++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
