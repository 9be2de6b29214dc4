// The UI demo against a real headless weston: once its first frames are on
// screen and nothing happens, its window presents nothing more however many
// passes its loop runs; and at the launcher's log level nothing below INFO
// is written.
#include <gtest/gtest.h>

#include <poll.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_util.h"
#include "wayland_compositor.h"

namespace {

WaylandCompositor g_weston;

class WestonEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(compositorStartWeston(&g_weston, "talvo-test-ui-demo")) << readFile(g_weston.logPath);
        unsetenv("TLV_CSD");
        unsetenv("TLV_DPI_SCALE");
    }
    void TearDown() override { compositorStop(&g_weston); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WestonEnv);

// Passes of the demo's loop between two of its report lines.
constexpr int REPORT_PASSES = 50;
// Report lines with the same frame count that make "idle": 500 passes.
constexpr int IDLE_REPORTS = 10;

void sleepMs(int ms) { poll(nullptr, 0, ms); }

// The demo's environment. In a sanitizer build the Vulkan driver that the
// demo loads keeps a few allocations past exit, which are not ours to find.
std::vector<std::string> demoEnv() {
    std::vector<std::string> env = compositorEnv(&g_weston);
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
}

std::string demoPath() {
    std::string exe = RUVVA_EXE;
    return exe.substr(0, exe.rfind('/') + 1) + "ui_demo";
}

struct Report {
    long passes;
    int frames;
};

// The "ui_demo: passes P frames F" lines written so far.
std::vector<Report> reports(const std::string& out) {
    std::vector<Report> list;
    size_t at = 0;
    while ((at = out.find("ui_demo: passes ", at)) != std::string::npos) {
        Report r = {};
        if (sscanf(out.c_str() + at, "ui_demo: passes %ld frames %d", &r.passes, &r.frames) == 2) list.push_back(r);
        at++;
    }
    return list;
}

TEST(UiDemo, IdleWindowStopsPresenting) {
    TempDir dir;
    std::string outPath = dir.file("demo.out");
    BackgroundProgram demo;
    ASSERT_TRUE(backgroundStart(&demo, {demoPath(), "--report", std::to_string(REPORT_PASSES)}, demoEnv(), outPath));
    // Start-up draws a few frames (the first ones, the card check). Then the
    // count must hold still for IDLE_REPORTS reports in a row, that is for
    // IDLE_REPORTS * REPORT_PASSES passes of the loop. Bounded in reports
    // and in time, so that a window that never idles fails.
    int still = 0, settledAt = -1;
    std::vector<Report> seen;
    for (int i = 0; i < 1200 && still < IDLE_REPORTS; i++) {
        if (backgroundPoll(&demo)) break;
        seen = reports(readFile(outPath));
        still = 0;
        for (size_t k = seen.size(); k-- > 1 && seen[k].frames == seen[k - 1].frames && seen[k].frames > 0;) still++;
        if (still >= IDLE_REPORTS) settledAt = seen.back().frames;
        if (seen.size() > 4000) break;
        sleepMs(50);
    }
    std::string out = readFile(outPath);
    ASSERT_GE(still, IDLE_REPORTS) << "frames kept coming: " << (seen.empty() ? 0 : seen.back().frames)
                                   << " after " << (seen.empty() ? 0 : seen.back().passes) << " passes\n"
                                   << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    // The first frames were presented, and few of them.
    EXPECT_GT(settledAt, 0);
    EXPECT_LT(settledAt, 40);
    backgroundKill(&demo);
}

TEST(UiDemo, NothingBelowInfoIsWritten) {
    RunResult r = runProgram({demoPath(), "--frames", "20"}, demoEnv(), 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string all = r.out + r.err;
    // The log is live: the start-up lines are there.
    EXPECT_NE(all.find("[INFO]"), std::string::npos) << all;
    EXPECT_EQ(all.find("[TRACE]"), std::string::npos) << all;
    EXPECT_EQ(all.find("[DEBUG]"), std::string::npos) << all;
}

}  // namespace
