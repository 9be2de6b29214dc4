// The UI demo against a real headless weston: once its first frames are on
// screen and nothing happens, its window presents nothing more however many
// passes its loop runs; with a focused text field it presents only at the
// caret's toggles; and at the launcher's log level nothing below INFO is
// written.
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
    long long ms;  // the demo's clock
};

// The "ui_demo: passes P frames F ms T" lines written so far.
std::vector<Report> reports(const std::string& out) {
    std::vector<Report> list;
    size_t at = 0;
    while ((at = out.find("ui_demo: passes ", at)) != std::string::npos) {
        Report r = {};
        if (sscanf(out.c_str() + at, "ui_demo: passes %ld frames %d ms %lld", &r.passes, &r.frames, &r.ms) == 3)
            list.push_back(r);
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
    for (long long end = testNowMs() + scaledMs(60000); still < IDLE_REPORTS && testNowMs() < end;) {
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

// A focused text field blinks its caret every half second: the window
// presents a frame at each toggle and its settle frames, about six a second,
// never one a pass. Counted between report lines that the demo stamps with
// its own clock; the span is 3 s of that clock once start-up (first frames,
// the background GPU start, the card check) is 2 s behind.
TEST(UiDemo, FocusedTextFieldPresentsOnlyAtCaretToggles) {
    constexpr long long SETTLE_MS = 2000, SPAN_MS = 3000;
    constexpr int MAX_FRAMES_PER_SECOND = 10;
    TempDir dir;
    std::string outPath = dir.file("demo.out");
    BackgroundProgram demo;
    ASSERT_TRUE(backgroundStart(&demo, {demoPath(), "--text-field", "--report", std::to_string(REPORT_PASSES)},
                                demoEnv(), outPath));
    std::vector<Report> seen;
    const Report* from = nullptr;
    const Report* to = nullptr;
    for (long long end = testNowMs() + scaledMs(60000); !to && testNowMs() < end;) {
        if (backgroundPoll(&demo)) break;
        seen = reports(readFile(outPath));
        from = to = nullptr;
        for (const Report& r : seen) {
            if (!from && r.frames > 0 && r.ms >= seen.front().ms + SETTLE_MS) from = &r;
            else if (from && r.ms >= from->ms + SPAN_MS) {
                to = &r;
                break;
            }
        }
        sleepMs(50);
    }
    std::string out = readFile(outPath);
    ASSERT_TRUE(from && to) << "the demo reported " << seen.size() << " lines\n"
                            << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    int frames = to->frames - from->frames;
    double seconds = (double)(to->ms - from->ms) / 1000.0;
    // The caret kept blinking: frames came, and a handful per second.
    EXPECT_GE(frames, 3) << frames << " frames in " << seconds << " s";
    EXPECT_LT((double)frames, MAX_FRAMES_PER_SECOND * seconds)
        << frames << " frames in " << seconds << " s over " << to->passes - from->passes << " passes";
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
