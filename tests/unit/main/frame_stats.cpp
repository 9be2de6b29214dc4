// The main window's slow-frame statistics: what is counted, when a line is
// written and what it says.
#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "main/launcher.h"
#include "test_util.h"

namespace {

constexpr uint64_t MS = 1000000ull;
constexpr uint64_t S = 1000000000ull;

TEST(FrameStats, FastFramesAreNotCounted) {
    FrameStats stats = {};
    EXPECT_EQ(frameStatsRecord(&stats, 60 * MS + 999999, 10 * S), 0);
    EXPECT_EQ(stats.slowCount, 0u);
    EXPECT_EQ(stats.lastReportNs, 0u);
}

// A slow first frame writes its own line; one 2 s later writes nothing; a
// third 6 s after the first writes a summary that counts all three.
TEST(FrameStats, FirstLineThenSummariesAtMostEveryFiveSeconds) {
    FrameStats stats = {};
    StderrCapture capture;
    EXPECT_EQ(frameStatsRecord(&stats, 61 * MS, 100 * S), 1);
    EXPECT_EQ(frameStatsRecord(&stats, 80 * MS, 102 * S), 0);
    EXPECT_EQ(frameStatsRecord(&stats, 70 * MS, 106 * S), 1);
    std::string text = capture.take();
    EXPECT_NE(text.find("main: a frame took 61 ms"), std::string::npos) << text;
    EXPECT_NE(text.find("main: 3 slow frames in 5 s, worst 80 ms"), std::string::npos) << text;
    EXPECT_EQ(stats.slowCount, 0u);
    EXPECT_EQ(stats.worstMs, 0u);
    EXPECT_EQ(stats.lastReportNs, 106 * S);
}

TEST(FrameStats, SummaryNeedsMoreThanFiveSeconds) {
    FrameStats stats = {};
    frameStatsRecord(&stats, 100 * MS, 10 * S);
    // Exactly 5 s after the report is not yet "more than 5 s".
    EXPECT_EQ(frameStatsRecord(&stats, 100 * MS, 15 * S), 0);
    EXPECT_EQ(frameStatsRecord(&stats, 100 * MS, 15 * S + 1), 1);
}

}  // namespace
