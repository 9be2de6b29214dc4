// The render demo against a real headless weston: the scene it draws on the
// software path into its window is, pixel for pixel, the scene it writes
// with --offscreen, and both equal the checked-in golden picture.
// RUVVA_UPDATE_GOLDENS=1 rewrites the golden from the offscreen render.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <stb/stb_image.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "wayland_compositor.h"

namespace {

constexpr int DEMO_WIDTH = 320;  // the demo's window at scale 1
constexpr int DEMO_HEIGHT = 200;
constexpr int TITLE_BAR = 36;  // weston offers no server-side decorations
constexpr uint32_t SCREEN_BACKGROUND = 0x000000;

WaylandCompositor g_weston;

class WestonEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(compositorStartWeston(&g_weston, "talvo-test-demo")) << readFile(g_weston.logPath);
        unsetenv("TLV_CSD");
        unsetenv("TLV_DPI_SCALE");
    }
    void TearDown() override { compositorStop(&g_weston); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WestonEnv);

// The demo is built beside the launcher.
std::string demoPath() {
    std::string exe = RUVVA_EXE;
    return exe.substr(0, exe.rfind('/') + 1) + "render_demo";
}

std::string goldenPath() { return std::string(RUVVA_FIXTURE_DIR) + "/renderer/demo.png"; }

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    uint32_t at(int x, int y) const { return rgb[(size_t)y * (size_t)width + (size_t)x]; }
};

// RGB only: the compositor ignores the top byte of a frame's pixels.
bool loadPng(const std::string& path, Picture* picture) {
    int w, h, n;
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    picture->width = w;
    picture->height = h;
    picture->rgb.resize((size_t)w * (size_t)h);
    for (size_t i = 0; i < picture->rgb.size(); i++)
        picture->rgb[i] = ((uint32_t)data[i * 3] << 16) | ((uint32_t)data[i * 3 + 1] << 8) | data[i * 3 + 2];
    stbi_image_free(data);
    return true;
}

bool screenshot(Picture* picture) {
    TempDir dir;
    RunResult r = runProgram({"/usr/bin/weston-screenshooter"}, compositorEnv(&g_weston), 30, dir.path);
    if (r.status != 0) return false;
    std::string png;
    if (DIR* d = opendir(dir.path.c_str())) {
        while (dirent* e = readdir(d))
            if (strstr(e->d_name, ".png")) png = dir.file(e->d_name);
        closedir(d);
    }
    if (png.empty()) return false;
    if (getenv("TALVO_KEEP_SHOT")) runProgram({"/bin/cp", png, getenv("TALVO_KEEP_SHOT")});
    return loadPng(png, picture);
}

// How a region of `whole` at (x, y) differs from `part`.
struct Difference {
    int pixels = 0;   // pixels with any channel different
    int largest = 0;  // largest difference of one channel
};

Difference compareAt(const Picture& whole, int x0, int y0, const Picture& part) {
    Difference d;
    for (int y = 0; y < part.height; y++)
        for (int x = 0; x < part.width; x++) {
            int wx = x0 + x, wy = y0 + y;
            uint32_t a = wx >= 0 && wy >= 0 && wx < whole.width && wy < whole.height ? whole.at(wx, wy) : 0xFF000000u;
            uint32_t b = part.at(x, y);
            if (a == b) continue;
            d.pixels++;
            for (int shift = 0; shift <= 16; shift += 8) {
                int diff = abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF));
                if (a >> 24) diff = 255;
                if (diff > d.largest) d.largest = diff;
            }
        }
    return d;
}

// Bounding box of everything that is not the desktop's background.
bool windowBox(const Picture& p, int* x0, int* y0, int* x1, int* y1) {
    *x0 = *y0 = 1 << 30;
    *x1 = *y1 = -1;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (p.at(x, y) != SCREEN_BACKGROUND) {
                if (x < *x0) *x0 = x;
                if (y < *y0) *y0 = y;
                if (x > *x1) *x1 = x;
                if (y > *y1) *y1 = y;
            }
    return *x1 >= 0;
}

int distinctColours(const Picture& p) {
    std::vector<uint32_t> seen = p.rgb;
    std::sort(seen.begin(), seen.end());
    return (int)(std::unique(seen.begin(), seen.end()) - seen.begin());
}

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The demo's --offscreen render, loaded.
void renderOffscreen(const TempDir& dir, Picture* picture) {
    ASSERT_TRUE(fileExists(demoPath())) << demoPath() << " is missing: build the render_demo target";
    std::string path = dir.file("offscreen.png");
    RunResult r = runProgram({demoPath(), "--offscreen", path}, {}, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(loadPng(path, picture));
    ASSERT_EQ(picture->width, DEMO_WIDTH);
    ASSERT_EQ(picture->height, DEMO_HEIGHT);
    const char* update = getenv("RUVVA_UPDATE_GOLDENS");
    if (update && !strcmp(update, "1")) {
        runProgram({"/bin/mkdir", "-p", std::string(RUVVA_FIXTURE_DIR) + "/renderer"});
        ASSERT_EQ(runProgram({"/bin/cp", path, goldenPath()}).status, 0);
    }
}

// Waits (20 s scaled) until the demo says its frame is on screen.
bool waitForLine(BackgroundProgram* p, const std::string& outPath, const char* line) {
    // Done once the line is there or the demo ended without it.
    waitFor(
        20000,
        [&] { return readFile(outPath).find(line) != std::string::npos || backgroundPoll(p) != 0; },
        50);
    return readFile(outPath).find(line) != std::string::npos;
}

TEST(RenderDemo, OffscreenRenderEqualsGolden) {
    TempDir dir;
    Picture off;
    ASSERT_NO_FATAL_FAILURE(renderOffscreen(dir, &off));
    // A scene of panels, gradients, a texture and shapes, not a flat fill.
    EXPECT_GT(distinctColours(off), 200);
    Picture golden;
    ASSERT_TRUE(loadPng(goldenPath(), &golden)) << goldenPath();
    ASSERT_EQ(golden.width, DEMO_WIDTH);
    ASSERT_EQ(golden.height, DEMO_HEIGHT);
    Difference d = compareAt(golden, 0, 0, off);
    EXPECT_EQ(d.pixels, 0) << "largest channel difference " << d.largest;

    // Two renders are the same picture: nothing depends on timing or on how
    // the rows were shared out among the raster workers.
    TempDir again;
    Picture second;
    ASSERT_NO_FATAL_FAILURE(renderOffscreen(again, &second));
    EXPECT_EQ(compareAt(second, 0, 0, off).pixels, 0);
}

TEST(RenderDemo, WindowShowsTheOffscreenSceneExactly) {
    TempDir dir;
    Picture off;
    ASSERT_NO_FATAL_FAILURE(renderOffscreen(dir, &off));
    Picture golden;
    ASSERT_TRUE(loadPng(goldenPath(), &golden)) << goldenPath();

    std::string outPath = dir.file("demo.out");
    BackgroundProgram demo;
    ASSERT_TRUE(backgroundStart(&demo, {demoPath(), "--seconds", "120"}, compositorEnv(&g_weston), outPath));
    ASSERT_TRUE(waitForLine(&demo, outPath, "demo: frame on screen 320x200 scale 1.00")) << readFile(outPath);

    // The window is its title bar with the content below it; a frame that is
    // late to reach the output gets a few more chances.
    Difference toOffscreen, toGolden;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool shotFailed = false, noWindow = false;
    waitFor(
        20000,
        [&] {
            Picture shot;
            if (!screenshot(&shot)) return shotFailed = true;
            if (!windowBox(shot, &x0, &y0, &x1, &y1)) return noWindow = true;
            toOffscreen = compareAt(shot, x0, y0 + TITLE_BAR, off);
            toGolden = compareAt(shot, x0, y0 + TITLE_BAR, golden);
            return toOffscreen.pixels == 0;
        },
        200);
    ASSERT_FALSE(shotFailed);
    ASSERT_FALSE(noWindow);
    EXPECT_EQ(x1 - x0 + 1, DEMO_WIDTH);
    EXPECT_EQ(y1 - y0 + 1, TITLE_BAR + DEMO_HEIGHT);
    EXPECT_EQ(toOffscreen.pixels, 0) << "window at " << x0 << "," << y0 + TITLE_BAR << ", largest channel difference "
                                     << toOffscreen.largest;
    EXPECT_EQ(toGolden.pixels, 0) << "largest channel difference " << toGolden.largest;

    // A termination request ends the window loop and the program cleanly.
    backgroundKill(&demo);
    EXPECT_EQ(demo.status, 0) << readFile(outPath);
}

TEST(RenderDemo, FrameLimitEndsTheProgram) {
    RunResult r = runProgram({demoPath(), "--frames", "6"}, compositorEnv(&g_weston), 60);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("demo: frame on screen"), std::string::npos) << r.out << r.err;
}

TEST(RenderDemo, RefusesBadArgumentsAndReportsFailures) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--frames", "many"}, {}, 2, "usage: render_demo"},
        {{"--seconds", "-1"}, {}, 2, "usage: render_demo"},
        {{"--offscreen"}, {}, 2, "usage: render_demo"},
        {{"--size", "3"}, {}, 2, "usage: render_demo"},
        {{"--offscreen", dir.file("missing/demo.png")}, {}, 1, "demo: cannot write"},
        {{"--frames", "3"}, {"XDG_RUNTIME_DIR=" + dir.path, "WAYLAND_DISPLAY=talvo-none"}, 1, "demo: no window"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {demoPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = runProgram(argv, c.env, 60);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << " " << r.err;
    }
}

}  // namespace
