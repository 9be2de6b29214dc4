// Clock seam and boot marks: the fixed table, the dump and concurrent marks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/boottrace.h"
#include "core/log.h"
#include "test_util.h"

namespace {

// Nanoseconds, read through fakeClock. It is atomic because marks come from eight threads at once
// in the concurrent test.
std::atomic<uint64_t> g_fakeNow{0};
uint64_t fakeClock() { return g_fakeNow.load(); }

struct BootTraceTest : ::testing::Test {
    void SetUp() override {
        // The override goes in before the dump, so each test begins on the fake clock. The dump
        // empties the table that earlier tests share, and the capture around it keeps their
        // leftover marks out of the test output.
        clockSetOverride(fakeClock);
        StderrCapture quiet;
        bootTraceDump(0);  // start from an empty table
    }
    void TearDown() override { clockSetOverride(nullptr); }
};

TEST(Clock, RawMonotonicNeverGoesBack) {
    uint64_t a = clockNowNs();
    uint64_t b = clockNowNs();
    EXPECT_GT(a, 0u);
    EXPECT_GE(b, a);
}

TEST_F(BootTraceTest, LapBeforeStartStaysZeroThenMeasures) {
    // Nothing in this program has started the trace before this test.
    g_fakeNow = 1'000'000'000ull;
    bootTraceLap();
    EXPECT_EQ(bootTraceLastMs(), 0.0);
    g_fakeNow = 5'000'000'000ull;
    EXPECT_EQ(bootTraceStart(), 5'000'000'000ull);
    // 16,500,000 ns after the start read at 5 s gives a lap of exactly 16.5 ms.
    g_fakeNow += 16'500'000;
    bootTraceLap();
    EXPECT_DOUBLE_EQ(bootTraceLastMs(), 16.5);
}

// Marks are 1 ms apart. Indexes 0 to 127 fill the table, so 128 and 129 are refused rather than
// replacing older ones; index 127 prints as (1,127,000,000 - 1,000,000,000) ns = 127.0 ms.
TEST_F(BootTraceTest, TableKeeps128MarksAndDumpPrintsThem) {
    for (int i = 0; i < 130; i++) {
        g_fakeNow = 1'000'000'000ull + (uint64_t)i * 1'000'000;
        bootTraceMark(i == 128 ? "late:dropped" : "s:c");
    }
    EXPECT_EQ(bootTraceCount(), BOOT_TRACE_MARKS);
    StderrCapture capture;
    bootTraceDump(1'000'000'000ull);
    std::string err = capture.take();
    EXPECT_NE(err.find("boottrace s:c=0.0 s:c=1.0 "), std::string::npos) << err;
    EXPECT_NE(err.find("s:c=127.0 "), std::string::npos);
    EXPECT_EQ(err.find("late:dropped"), std::string::npos);
    EXPECT_NE(err.find("bootTraceDump"), std::string::npos);
    EXPECT_EQ(bootTraceCount(), 0);
}

TEST_F(BootTraceTest, DumpStopsAt1984BytesAndMarksBeforeStartAreNegative) {
    // Static storage keeps the pointer given to bootTraceMark valid after the test body ends.
    static const std::string longName = "area:" + std::string(60, 'n');
    g_fakeNow = 500'000'000ull;
    bootTraceMark("early:mark");
    for (int i = 0; i < 127; i++) bootTraceMark(longName.c_str());
    StderrCapture capture;
    bootTraceDump(1'000'000'000ull);
    std::string err = capture.take();
    // 10 is the length of "boottrace "; the -1 below drops the line feed that ends the log line.
    size_t start = err.find("boottrace ") + 10;
    std::string text = err.substr(start, err.size() - start - 1);
    EXPECT_EQ(text.rfind("early:mark=-500.0 ", 0), 0u) << text.substr(0, 40);
    // Pairs stop being added once the text has reached 1,984 bytes.
    EXPECT_GE(text.size(), (size_t)BOOT_TRACE_TEXT_STOP);
    // The limit is checked before a pair is added, so the last one may overshoot. The early pair
    // takes 18 bytes and each long pair 73: 26 long pairs give 1,916, still under the limit, and
    // the 27th brings the text to 1,989.
    EXPECT_LT(text.size(), (size_t)BOOT_TRACE_TEXT_STOP + longName.size() + 16);
    EXPECT_EQ(bootTraceCount(), 0);
    bootTraceMark("again:after-dump");
    EXPECT_EQ(bootTraceCount(), 1);
}

// 800 marks compete for 128 slots. Both the count and the printed pairs are checked, so a slot
// claimed twice or left unprinted would show.
TEST_F(BootTraceTest, ConcurrentMarksNeverPassTheTable) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 100; i++) bootTraceMark("t:m");
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bootTraceCount(), BOOT_TRACE_MARKS);
    StderrCapture capture;
    bootTraceDump(0);
    std::string err = capture.take();
    size_t count = 0;
    for (size_t p = err.find("t:m="); p != std::string::npos; p = err.find("t:m=", p + 1)) count++;
    EXPECT_EQ(count, (size_t)BOOT_TRACE_MARKS);
}

}  // namespace
