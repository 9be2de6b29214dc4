// The log: line format, cut, threshold, colour rules, the file and its mode,
// and whole lines from many threads at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "test_util.h"

namespace {

// Line feeds are removed but empty lines are kept, so the size is the number of lines written.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The log is state shared by the whole process. TearDown closes it while dir still exists and puts
// the level back to LOG_TRACE, so that one test's threshold does not hide the next one's lines.
struct LogTest : ::testing::Test {
    TempDir dir;
    void TearDown() override {
        logClose();
        logSetLevel(LOG_TRACE);
    }
};

TEST_F(LogTest, LineFormatGoesToStderrAndFile) {
    logOpen(dir.path.c_str(), LOG_INFO);
    StderrCapture capture;
    logWrite(LOG_WARN, "src/app/http_curl.cpp", 42, "httpRequest", "http: request without a url %d", 7);
    std::string err = capture.take();
    std::string file = readFile(dir.file("bin/log.txt"));
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[WARN\] src/app/http_curl\.cpp:42 httpRequest  )"
                    R"(http: request without a url 7\n)");
    EXPECT_TRUE(std::regex_match(err, line)) << err;
    // The comparison includes the milliseconds, so both outputs must carry one and the same stamp.
    EXPECT_EQ(err, file);
    EXPECT_EQ(fileMode(dir.file("bin/log.txt")), 0600);
    EXPECT_EQ(fileMode(dir.file("bin")) & 0777, 0755);
}

// The limit covers the message alone, not the stamp and source fields before it, and the line feed
// is still added after the cut: 3,000 characters become 2,047 plus "\n".
TEST_F(LogTest, LongMessageIsCutAt2047Bytes) {
    logOpen(dir.path.c_str(), LOG_INFO);
    StderrCapture capture;
    std::string big(3000, 'x');
    LOGF(LOG_INFO, "%s", big.c_str());
    std::string err = capture.take();
    // Two spaces separate the function name from the message; the fields before it are split by
    // single ones.
    size_t start = err.find("  ") + 2;
    std::string message = err.substr(start);
    EXPECT_EQ(message, std::string(2047, 'x') + "\n");
}

TEST_F(LogTest, ThresholdDropsLowerLevels) {
    StderrCapture early;
    // Before logOpen everything reaches stderr.
    LOGF(LOG_TRACE, "test: before open");
    EXPECT_NE(early.take().find("test: before open"), std::string::npos);

    logOpen(dir.path.c_str(), LOG_INFO);
    StderrCapture capture;
    LOGF(LOG_DEBUG, "test: dropped");
    LOGF(LOG_INFO, "test: kept");
    // Numbers outside the named levels are dropped at both ends, 6 as well as -1, so a large
    // number does not pass as very severe.
    logWrite(6, "x", 1, "f", "test: level 6 dropped");
    logWrite(-1, "x", 1, "f", "test: level -1 dropped");
    logSetLevel(LOG_ERROR);
    EXPECT_EQ(logLevel(), LOG_ERROR);
    LOGF(LOG_WARN, "test: dropped too");
    LOGF(LOG_FATAL, "test: fatal kept");
    std::string err = capture.take();
    EXPECT_EQ(err.find("dropped"), std::string::npos) << err;
    EXPECT_NE(err.find("[INFO]"), std::string::npos);
    EXPECT_NE(err.find("[FATAL]"), std::string::npos);
    EXPECT_EQ(splitLines(err).size(), 2u);
}

// At INFO, what the frame and window code log at TRACE and DEBUG reaches
// neither output, whether the level came with the file or was set alone
// (as the tools do, which never open a file).
TEST_F(LogTest, TraceAndDebugAreNotWrittenAtInfo) {
    // The first round closes the file, so the second one runs with stderr alone. The file read
    // after the loop therefore holds only the first round's line.
    for (bool opened : {true, false}) {
        if (opened) logOpen(dir.path.c_str(), LOG_INFO);
        else logSetLevel(LOG_INFO);
        StderrCapture capture;
        LOGF(LOG_TRACE, "test: NAVLOG gpu present %.2f ms", 7.5);
        LOGF(LOG_DEBUG, "test: resize");
        LOGF(LOG_INFO, "test: shown");
        std::string err = capture.take();
        EXPECT_EQ(err.find("[TRACE]"), std::string::npos) << err;
        EXPECT_EQ(err.find("[DEBUG]"), std::string::npos) << err;
        EXPECT_EQ(splitLines(err).size(), 1u) << err;
        logClose();
    }
    std::string file = readFile(dir.file("bin/log.txt"));
    EXPECT_EQ(file.find("NAVLOG"), std::string::npos) << file;
    EXPECT_NE(file.find("test: shown"), std::string::npos) << file;
}

// The log adds its own line feed without looking for one in the message, so a caller that ends
// with "\n" gets an empty line. The captured stderr is not a terminal, hence no escape bytes in
// either output.
TEST_F(LogTest, OwnLineFeedGivesEmptyLineAndPlainNamesWithoutTerminal) {
    logOpen(dir.path.c_str(), LOG_INFO);
    StderrCapture capture;
    LOGF(LOG_ERROR, "test: ends with a line feed\n");
    std::string err = capture.take();
    EXPECT_EQ(err.substr(err.size() - 2), "\n\n");
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_EQ(readFile(dir.file("bin/log.txt")).find('\x1b'), std::string::npos);
}

TEST_F(LogTest, StateFolderWithTrailingSlashAndOverLongFolder) {
    logOpen((dir.path + "/").c_str(), LOG_INFO);
    LOGF(LOG_INFO, "test: slash");
    logClose();
    EXPECT_NE(readFile(dir.file("bin/log.txt")).find("test: slash"), std::string::npos);

    // length + 12 over 1,023: stderr only, and nothing made on disk.
    std::string longFolder = dir.path + "/" + std::string(1023 - 12 - dir.path.size(), 'a');
    // The folder is 1,012 characters long: dir.path, a slash and the padding. With the 12 of
    // "/bin/log.txt" that makes 1,024, one over the limit.
    logOpen(longFolder.c_str(), LOG_INFO);
    StderrCapture capture;
    LOGF(LOG_INFO, "test: long");
    EXPECT_NE(capture.take().find("test: long"), std::string::npos);
    EXPECT_FALSE(pathExists(longFolder));
}

// When the log's name is already a link, the file is not opened through it, and logging carries on
// with stderr only.
TEST_F(LogTest, PlantedLinkIsNotFollowed) {
    TempDir other;
    std::string victim = other.file("victim");
    ASSERT_TRUE(writeFile(victim, "untouched"));
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink(victim.c_str(), dir.file("bin/log.txt").c_str()), 0);
    logOpen(dir.path.c_str(), LOG_INFO);
    StderrCapture capture;
    LOGF(LOG_INFO, "test: not into the link");
    EXPECT_NE(capture.take().find("test: not into the link"), std::string::npos);
    EXPECT_EQ(readFile(victim), "untouched");
}

TEST_F(LogTest, ColouredNamesWhenStderrIsATerminal) {
    // A child with stderr on a pseudo terminal opens the log and writes.
    int master = -1;
    // forkpty gives the child the pseudo terminal as its stderr and leaves the parent's own stderr
    // and log untouched.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        logOpen(dir.path.c_str(), LOG_INFO);
        LOGF(LOG_WARN, "test: coloured");
        logClose();
        _exit(0);
    }
    std::string terminal;
    char block[512];
    // The output is read before waiting, so the child cannot block on a full terminal buffer. On
    // Linux the read fails once the child's side is closed, so a negative result is the normal end
    // here and not an error.
    ssize_t n;
    while ((n = read(master, block, sizeof block)) > 0) terminal.append(block, (size_t)n);
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_NE(terminal.find("[\x1b[33mWARN\x1b[0m]"), std::string::npos) << terminal;
    // The choice made for stderr applies to the file too, which gets the same escape bytes.
    EXPECT_NE(readFile(dir.file("bin/log.txt")).find("[\x1b[33mWARN\x1b[0m]"), std::string::npos);
}

// Lines from different threads may interleave in any order, but each line must be whole and each
// thread's own lines must stay in sequence.
TEST_F(LogTest, EightThreadsWriteWholeLines) {
    logOpen(dir.path.c_str(), LOG_INFO);
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    StderrCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            // Every thread has its own letter and length, from 100 times 'a' for thread 0 to 450
            // times 'h' for thread 7, so a torn or mixed line fails the pattern or the final
            // comparison.
            std::string pad(100 + t * 50, (char)('a' + t));
            for (int i = 0; i < kLines; i++) LOGF(LOG_INFO, "test: thread %d line %d %s", t, i, pad.c_str());
        });
    }
    for (std::thread& th : threads) th.join();
    std::string err = capture.take();
    logClose();
    std::string file = readFile(dir.file("bin/log.txt"));
    EXPECT_EQ(err, file);  // one order in both outputs
    std::vector<std::string> lines = splitLines(file);
    ASSERT_EQ(lines.size(), (size_t)(kThreads * kLines));
    std::regex whole(R"(.* \[INFO\] .* test: thread (\d) line (\d+) ([a-h]+))");
    // Holds the line number expected next from each thread. With the total of 3,200 lines checked
    // above, this leaves no room for a lost or repeated line.
    int next[kThreads] = {};
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        int t = std::stoi(m[1]);
        EXPECT_EQ(std::stoi(m[2]), next[t]++);
        EXPECT_EQ(m[3].str(), std::string(100 + t * 50, (char)('a' + t)));
    }
}

}  // namespace
