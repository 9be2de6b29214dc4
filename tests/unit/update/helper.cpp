// The update helper over a copy of a program in a temporary folder: the
// wait for the launcher, the swap, the start of the new version and every way
// back to the old one. The old and new "programs" are small shell scripts
// that note how they were started; the time limits run on the clock seam.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "base/hash.h"
#include "core/boottrace.h"
#include "core/files.h"
#include "test_util.h"
#include "update/update.h"

namespace {

std::atomic<uint64_t> g_fakeNow{0};
// Every reading of the clock moves it on by 7 s, so the 30 s and 60 s
// limits come within a handful of rounds.
uint64_t fastClock() { return g_fakeNow.fetch_add(7000000000ull) + 7000000000ull; }

std::string sha256Hex(const std::string& data) {
    Sha256State s;
    sha256Init(&s);
    sha256Update(&s, data.data(), data.size());
    uint8_t digest[SHA256_DIGEST];
    sha256Final(&s, digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

pid_t deadPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

class Helper : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard env;
    std::string app, p, update, go, started, failed, log, runlog;
    std::string version = "9.9.9";
    std::vector<pid_t> sleepers;

    void SetUp() override {
        app = dir.file("app");
        update = dir.file("update");
        mkdir(app.c_str(), 0755);
        mkdir(update.c_str(), 0700);
        p = app + "/" + UPDATE_SYSTEM_FILE;
        go = update + "/go";
        started = update + "/started";
        failed = update + "/failed";
        log = update + "/apply.log";
        runlog = dir.file("runs");
        env.set(UPDATE_PENDING_VARIABLE, nullptr);
        ASSERT_TRUE(writeScript(p, oldScript()));
        ASSERT_TRUE(writeScript(p + ".new", newScript("good")));
        ASSERT_TRUE(writeScript(p + ".helper", "#!/bin/sh\nexit 0\n"));
        clockSetOverride(fastClock);
    }
    void TearDown() override {
        clockSetOverride(nullptr);
        updateHelperSetSpawn(nullptr);
        updateHelperSetBeforeSwap(nullptr);
        for (pid_t pid : sleepers) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // Scripts the helper started (and any it killed) are reaped here.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    static bool writeScript(const std::string& path, const std::string& text) {
        return writeFile(path, text) && chmod(path.c_str(), 0755) == 0;
    }
    std::string oldScript() const {
        return "#!/bin/sh\necho \"old ${VNT_UPDATE_PENDING:-none} $(pwd)\" >> '" + runlog + "'\n";
    }
    // good: draws its "first frame"; exits: ends at once; hangs: never does.
    std::string newScript(const std::string& kind) const {
        std::string s = "#!/bin/sh\necho \"new ${VNT_UPDATE_PENDING:-none}\" >> '" + runlog + "'\n";
        if (kind == "good") s += "[ \"$VNT_UPDATE_PENDING\" = 1 ] && printf started > '" + started + "'\nexit 0\n";
        if (kind == "exits") s += "exit 3\n";
        if (kind == "hangs") s += "exec sleep 60\n";
        return s;
    }

    // The digest is that of P.new as it stands now, as the launcher checked it.
    std::vector<std::string> arguments(pid_t parent) const {
        return {"helper", "--apply-update", std::to_string(parent), go, started, failed, log, version, "appimage", p,
                p + ".new", p + ".old", p, p + ".helper", sha256Hex(readFile(p + ".new"))};
    }
    static int run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return updateHelperMain((int)args.size(), argv.data());
    }
    pid_t sleeper() {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sleep", "sleep", "60", (char*)nullptr);
            _exit(127);
        }
        sleepers.push_back(pid);
        return pid;
    }
    // The old version is started detached; wait (bounded) for its line.
    std::string waitForRun(const std::string& line) const {
        std::string runs;
        waitFor(30000, [&] {
            runs = readFile(runlog);
            return runs.find(line) != std::string::npos;
        }, 10);
        return runs;
    }
    void expectRolledBack(const std::string& newText) {
        EXPECT_EQ(readFile(p), oldScript());
        EXPECT_EQ(readFile(p + ".new"), newText);
        EXPECT_FALSE(pathExists(p + ".old"));
        EXPECT_EQ(readFile(failed), version);
        EXPECT_EQ(fileMode(failed), 0600);
        std::string runs = waitForRun("old none " + app);
        EXPECT_NE(runs.find("old none " + app + "\n"), std::string::npos) << runs;
    }
};

TEST_F(Helper, SwapsStartsTheNewVersionAndCleansUp) {
    ASSERT_TRUE(writeFile(go, "go"));
    ASSERT_TRUE(writeFile(p + ".old", "leftover of an earlier update"));
    EXPECT_EQ(run(arguments(getpid())), 0);
    EXPECT_EQ(readFile(p), newScript("good"));
    EXPECT_EQ(fileMode(p), 0755);
    for (const std::string& gone : {p + ".new", p + ".old", p + ".helper", go, started, failed})
        EXPECT_FALSE(pathExists(gone)) << gone;
    EXPECT_EQ(readFile(runlog), "new 1\n");
    std::string text = readFile(log);
    EXPECT_NE(text.find(" helper: waiting for parent " + std::to_string(getpid()) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" helper: applying 9.9.9 (appimage)\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" helper: 9.9.9 started\n"), std::string::npos) << text;
    EXPECT_EQ(fileMode(log), 0600);
    // "YYYY-MM-DD HH:MM:SS text" lines.
    ASSERT_GT(text.size(), 20u);
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], ' ');
    EXPECT_EQ(text[13], ':');
}

TEST_F(Helper, GoesOnWhenTheLauncherEndsOrTakesTooLong) {
    // The launcher is gone without writing "go" (a crash).
    EXPECT_EQ(run(arguments(deadPid())), 0);
    EXPECT_EQ(readFile(p), newScript("good"));

    // A launcher that never ends is waited for 60 s on the clock, no longer.
    ASSERT_TRUE(writeScript(p + ".new", newScript("good")));
    ASSERT_TRUE(writeScript(p + ".helper", "x"));
    pid_t stuck = sleeper();
    EXPECT_EQ(run(arguments(stuck)), 0);
    EXPECT_TRUE(processAlive(stuck));
    EXPECT_EQ(readFile(runlog), "new 1\nnew 1\n");
}

TEST_F(Helper, WrongArgumentsTouchNothing) {
    ASSERT_TRUE(writeFile(go, "go"));
    std::vector<std::vector<std::string>> cases;
    std::vector<std::string> full = arguments(deadPid());
    cases.push_back(std::vector<std::string>(full.begin(), full.end() - 2));  // eleven after the flag
    cases.push_back(std::vector<std::string>(full.begin(), full.end() - 1));  // no digest
    for (int position : {7, 8, 9, 10, 11, 12, 13}) {
        std::vector<std::string> bad = full;
        bad[position + 1] = position == 7 ? "deb" : bad[position + 1] + "x";
        cases.push_back(bad);
    }
    for (const std::string& digest : {std::string(64, 'A'), std::string(63, 'a'), std::string(63, 'a') + "g"}) {
        std::vector<std::string> bad = full;
        bad[14] = digest;
        cases.push_back(bad);
    }
    std::vector<std::string> elsewhere = full;
    elsewhere[10] = dir.file("elsewhere.new");  // a new file that is not beside P
    cases.push_back(elsewhere);
    std::vector<std::string> otherProgram = full;
    otherProgram[12] = "/bin/sh";
    cases.push_back(otherProgram);
    for (auto& args : cases) {
        EXPECT_EQ(run(args), 1) << args.size();
        EXPECT_EQ(readFile(p), oldScript());
        EXPECT_EQ(readFile(p + ".new"), newScript("good"));
        EXPECT_TRUE(pathExists(p + ".helper"));
        EXPECT_TRUE(pathExists(go));
        EXPECT_FALSE(pathExists(log));
        EXPECT_FALSE(pathExists(failed));
        EXPECT_FALSE(pathExists(runlog));
    }
}

TEST_F(Helper, RollsBackANewVersionThatNeverDrawsAFrame) {
    ASSERT_TRUE(writeScript(p + ".new", newScript("hangs")));
    // A marker from an earlier run does not count.
    ASSERT_TRUE(writeFile(started, "started"));
    EXPECT_EQ(run(arguments(deadPid())), 1);
    expectRolledBack(newScript("hangs"));
    EXPECT_TRUE(pathExists(p + ".helper"));  // kept for the next preparation to remove
    std::string text = readFile(log);
    EXPECT_NE(text.find(" helper: 9.9.9 did not reach its first frame; rolling back\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("9.9.9 started"), std::string::npos);
}

TEST_F(Helper, RollsBackANewVersionThatEndsOrCannotRun) {
    // Without the clock running ahead: the ended process must be seen at once.
    clockSetOverride(nullptr);
    ASSERT_TRUE(writeScript(p + ".new", newScript("exits")));
    EXPECT_EQ(run(arguments(deadPid())), 1);
    expectRolledBack(newScript("exits"));
    EXPECT_EQ(readFile(runlog).find("new 1\n"), 0u);

    // Not executable: the started process ends with 127 and is rolled back.
    ASSERT_EQ(remove(failed.c_str()), 0);
    ASSERT_EQ(remove(runlog.c_str()), 0);
    ASSERT_TRUE(writeFile(p + ".new", "not a program"));
    ASSERT_EQ(chmod((p + ".new").c_str(), 0644), 0);
    EXPECT_EQ(run(arguments(deadPid())), 1);
    expectRolledBack("not a program");
}

pid_t (*g_realSpawn)(const char*, const char*, int) = processSpawnDetached;
pid_t failPendingSpawn(const char* program, const char* folder, int pending) {
    return pending ? 0 : g_realSpawn(program, folder, pending);
}

TEST_F(Helper, StartFailureStartsTheOldVersion) {
    updateHelperSetSpawn(failPendingSpawn);
    EXPECT_EQ(run(arguments(deadPid())), 1);
    expectRolledBack(newScript("good"));
    EXPECT_NE(readFile(log).find(" helper: the new version did not start\n"), std::string::npos);
}

TEST_F(Helper, SwapFailureKeepsOrRestoresTheOldFile) {
    // No new file to move in.
    ASSERT_EQ(remove((p + ".new").c_str()), 0);
    EXPECT_EQ(run(arguments(deadPid())), 1);
    EXPECT_EQ(readFile(p), oldScript());
    EXPECT_EQ(readFile(failed), version);
    EXPECT_NE(readFile(log).find(" helper: the swap failed\n"), std::string::npos);
    std::string runs = waitForRun("old none " + app);
    EXPECT_EQ(runs, "old none " + app + "\n");

    // P itself is missing but an old copy is there: it is put back first.
    ASSERT_EQ(remove(p.c_str()), 0);
    ASSERT_EQ(remove(failed.c_str()), 0);
    ASSERT_EQ(remove(runlog.c_str()), 0);
    ASSERT_TRUE(writeScript(p + ".old", oldScript()));
    EXPECT_EQ(run(arguments(deadPid())), 1);
    EXPECT_EQ(readFile(p), oldScript());
    EXPECT_EQ(readFile(failed), version);
    runs = waitForRun("old none " + app);
    EXPECT_EQ(runs, "old none " + app + "\n");
}

TEST_F(Helper, ANewFileChangedSinceItsCheckIsNotSwappedIn) {
    std::vector<std::string> args = arguments(deadPid());
    // Replaced after the launcher checked it, with the same size even.
    std::string other = newScript("good");
    other[other.size() - 2] = 'X';
    ASSERT_TRUE(writeScript(p + ".new", other));
    EXPECT_EQ(run(args), 1);
    EXPECT_EQ(readFile(p), oldScript());
    EXPECT_FALSE(pathExists(p + ".old"));
    EXPECT_EQ(readFile(failed), version);
    std::string text = readFile(log);
    EXPECT_NE(text.find(" helper: the new file is missing or does not match its digest\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" helper: the swap failed\n"), std::string::npos) << text;
    std::string runs = waitForRun("old none " + app);
    EXPECT_EQ(runs, "old none " + app + "\n");  // never the changed file

    // A link in P.new's place is not followed to some file that matches.
    ASSERT_EQ(remove(failed.c_str()), 0);
    ASSERT_EQ(remove(runlog.c_str()), 0);
    std::string elsewhere = dir.file("elsewhere");
    ASSERT_TRUE(writeScript(elsewhere, newScript("good")));
    ASSERT_EQ(remove((p + ".new").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (p + ".new").c_str()), 0);
    EXPECT_EQ(run(args), 1);
    EXPECT_EQ(readFile(p), oldScript());
    EXPECT_EQ(readFile(failed), version);
    EXPECT_EQ(waitForRun("old none " + app), "old none " + app + "\n");
}

std::string g_swapIn;
void swapNewFile(const char* newPath) { rename(g_swapIn.c_str(), newPath); }

// The file that goes in is the file that was hashed: another put in P.new's
// place after the check (here between the hash and the swap) never becomes
// P and is never started, however well it would start.
TEST_F(Helper, AFileSwappedInAfterTheCheckNeverBecomesTheProgram) {
    std::vector<std::string> args = arguments(deadPid());
    g_swapIn = dir.file("swapped");
    ASSERT_TRUE(writeScript(g_swapIn, "#!/bin/sh\necho swapped >> '" + runlog + "'\n" +
                                          "[ \"$VNT_UPDATE_PENDING\" = 1 ] && printf started > '" + started + "'\n"));
    updateHelperSetBeforeSwap(swapNewFile);
    EXPECT_EQ(run(args), 1);
    EXPECT_EQ(readFile(p), oldScript());
    EXPECT_FALSE(pathExists(p + ".old"));
    EXPECT_EQ(readFile(failed), version);
    std::string text = readFile(log);
    EXPECT_NE(text.find(" helper: the swap failed\n"), std::string::npos) << text;
    std::string runs = waitForRun("old none " + app);
    EXPECT_EQ(runs, "old none " + app + "\n");
}

// The program's own helper mode: a copy of the built program placed as
// P.helper (never the build output itself) replaces P and deletes itself.
TEST_F(Helper, TheProgramCopyRunsAsTheHelper) {
    clockSetOverride(nullptr);
    RunResult copy = runProgram({"/bin/cp", RUVVA_EXE, p + ".helper"});
    ASSERT_EQ(copy.status, 0) << copy.err;
    std::vector<std::string> args = arguments(deadPid());
    args[0] = p + ".helper";

    // Wrong arguments first: status 1, nothing touched.
    std::vector<std::string> wrong = args;
    wrong[8] = "tarball";
    EXPECT_EQ(runProgram(wrong, {}, 30).status, 1);
    EXPECT_EQ(runProgram({args[0], "--apply-update", "1", "2"}, {}, 30).status, 1);
    EXPECT_EQ(readFile(p), oldScript());
    EXPECT_FALSE(pathExists(log));

    RunResult r = runProgram(args, {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(p), newScript("good"));
    for (const std::string& gone : {p + ".new", p + ".old", p + ".helper", started, failed})
        EXPECT_FALSE(pathExists(gone)) << gone;
    EXPECT_NE(readFile(log).find(" helper: 9.9.9 started\n"), std::string::npos);

    // A new version that ends at once is rolled back without waiting out
    // the 30 s: the helper reaps its own child.
    ASSERT_TRUE(writeScript(p, oldScript()));
    ASSERT_TRUE(writeScript(p + ".new", newScript("exits")));
    args[14] = sha256Hex(readFile(p + ".new"));
    ASSERT_EQ(runProgram({"/bin/cp", RUVVA_EXE, p + ".helper"}).status, 0);
    ASSERT_EQ(remove(runlog.c_str()), 0);
    // Waiting out the 30 s would pass the 20 s limit of the run.
    r = runProgram(args, {}, 20);
    EXPECT_EQ(r.status, 1) << r.err;
    expectRolledBack(newScript("exits"));
}

}  // namespace
