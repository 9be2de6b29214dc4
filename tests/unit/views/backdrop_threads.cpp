// The backdrop mark's loader thread and its hand-over to the frame. The mark
// file is found beside the program ("<exe folder>/../res/vnt_vector.svg"),
// so each case runs this test program again from a copy in a folder tree of
// its own: bin/ with the program, res/ with whatever the case puts there.
// A named pipe in place of the file holds the loader inside its read until
// the case lets it go, so "while the loader runs" needs no timing.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/platform_posix.h"
#include "gpu/renderer.h"
#include "test_util.h"
#include "ui/context.h"
#include "ui_harness.h"
#include "views/app.h"
#include "views/backdrop.h"

namespace {

constexpr const char* IN_TREE = "RUVVA_BACKDROP_IN_TREE";
constexpr int WAIT_MS = 120000;
constexpr const char* WARNING = "images: the backdrop mark could not be rasterized";

// 2:1, so the raster is size x size / 2.
const char* MARK_SVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
    "<rect width=\"200\" height=\"100\" fill=\"#ffffff\"/></svg>";

std::string markPath() {
    char dir[PATH_MAX];
    exeDir(dir, sizeof dir);
    return std::string(dir) + "/../res/vnt_vector.svg";
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Writes the document into the pipe once a loader has it open for reading;
// false when none does in time.
bool feedPipe(const std::string& path, const std::string& doc) {
    bool ok = false;
    waitFor(WAIT_MS, [&] {
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno != ENXIO;  // no reader yet, or a failure that waiting will not mend
        ok = write(fd, doc.data(), doc.size()) == (ssize_t)doc.size();
        close(fd);
        return true;
    }, 1);
    return ok;
}

// The launcher record's mark over a UI context on the scripted window layer.
struct Backdrop {
    uitest::Harness ui{400, 300};
    BackdropMark* mark = &g_launcher.backdrop;
    std::string pipePath;  // a pipe the loader may still wait on
    Backdrop() { launcherAppInit(&g_launcher); }
    ~Backdrop() {
        // A case that failed early may leave a loader waiting on the pipe:
        // an empty write end gives it the end of the file.
        if (!pipePath.empty() && mark->running) {
            int fd = open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
        backdropMarkFree(mark);
        launcherAppFree(&g_launcher);
    }
    void frame() {
        ui.frame([&](UiContext* ctx) { backdropMarkDraw(ctx, mark, contextViewWidth(ctx), contextViewHeight(ctx)); });
    }
    // Frames until the condition holds; false when it does not in time.
    template <typename F>
    bool framesUntil(F done) {
        return waitFor(WAIT_MS, [&] {
            if (done()) return true;
            frame();
            return false;
        }, 1);
    }
};

bool inTree() { return getenv(IN_TREE) != nullptr; }

// Runs BackdropInTree.<name> from a copy of this program in a fresh tree
// (a hard link when the tree is on the same file system).
void runInTree(const char* name) {
    TempDir tree;
    ASSERT_FALSE(tree.path.empty());
    ASSERT_EQ(mkdir(tree.file("bin").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tree.file("res").c_str(), 0700), 0);
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string copy = tree.file("bin/backdrop_test");
    if (link(self, copy.c_str()) != 0) {
        ASSERT_EQ(fileCopy(self, copy.c_str()), 1);
        ASSERT_EQ(chmod(copy.c_str(), 0700), 0);
    }
    RunResult r = runProgram({copy, std::string("--gtest_filter=BackdropInTree.") + name}, {std::string(IN_TREE) + "=1"},
                             300);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The copy ran the case rather than skipping it.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

}  // namespace

TEST(BackdropMark, ScaleChangeWhileTheLoaderRuns) { runInTree("ScaleChangeWhileTheLoaderRuns"); }
TEST(BackdropMark, MissingFileWarnsOncePerSize) { runInTree("MissingFileWarnsOncePerSize"); }
TEST(BackdropMark, TextureFollowsThePixelSize) { runInTree("TextureFollowsThePixelSize"); }

// The loader started for one size finishes after the scale has changed: its
// raster is freed, not drawn, and a new loader starts for the new size.
TEST(BackdropInTree, ScaleChangeWhileTheLoaderRuns) {
    if (!inTree()) GTEST_SKIP() << "runs from the tree that BackdropMark makes";
    Backdrop b;
    std::string path = markPath();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << strerror(errno);
    b.pipePath = path;
    contextSetScale(b.ui.ctx, 0.05f);  // 51 pixels
    b.frame();
    ASSERT_EQ(b.mark->running, 1);
    EXPECT_EQ(b.mark->requestedPx, 51);
    EXPECT_EQ(std::string(b.mark->path), path);

    contextSetScale(b.ui.ctx, 0.1f);  // 102 pixels
    b.frame();
    EXPECT_EQ(b.mark->running, 1);  // still inside its read
    EXPECT_EQ(b.mark->requestedPx, 51);
    EXPECT_EQ(b.mark->texture, nullptr);

    ASSERT_TRUE(feedPipe(path, MARK_SVG));
    bool neverDrawnOld = true;
    ASSERT_TRUE(b.framesUntil([&] {
        if (b.mark->texture) neverDrawnOld = false;
        return b.mark->running && b.mark->requestedPx == 102;
    }));
    EXPECT_TRUE(neverDrawnOld);
    EXPECT_EQ(b.mark->texture, nullptr);
    EXPECT_EQ(b.mark->failedPx, 0);

    ASSERT_TRUE(feedPipe(path, MARK_SVG));
    ASSERT_TRUE(b.framesUntil([&] { return b.mark->texture != nullptr; }));
    EXPECT_EQ(textureWidth(b.mark->texture), 102);
    EXPECT_EQ(textureHeight(b.mark->texture), 51);
    EXPECT_EQ(b.mark->running, 0);
    // Drawn from now on; nothing more is loaded.
    Texture* kept = b.mark->texture;
    for (int i = 0; i < 5; i++) b.frame();
    EXPECT_EQ(b.mark->texture, kept);
    EXPECT_EQ(b.mark->running, 0);
}

TEST(BackdropInTree, MissingFileWarnsOncePerSize) {
    if (!inTree()) GTEST_SKIP() << "runs from the tree that BackdropMark makes";
    Backdrop b;
    ASSERT_FALSE(pathExists(markPath()));
    StderrCapture capture;
    contextSetScale(b.ui.ctx, 0.05f);
    bool ok51 = b.framesUntil([&] { return b.mark->failedPx == 51; });
    for (int i = 0; i < 20; i++) b.frame();
    bool idle51 = b.mark->running == 0;
    std::string first = capture.take();
    ASSERT_TRUE(ok51) << first;
    EXPECT_TRUE(idle51);  // no retry at that size
    EXPECT_EQ(count(first, WARNING), 1u) << first;
    EXPECT_NE(first.find(std::string("[WARN] src/views/backdrop.cpp")), std::string::npos) << first;

    StderrCapture again;
    contextSetScale(b.ui.ctx, 0.1f);
    bool ok102 = b.framesUntil([&] { return b.mark->failedPx == 102; });
    for (int i = 0; i < 20; i++) b.frame();
    bool idle102 = b.mark->running == 0;
    std::string second = again.take();
    ASSERT_TRUE(ok102) << second;
    EXPECT_TRUE(idle102);
    EXPECT_EQ(count(second, WARNING), 1u) << second;
    EXPECT_EQ(b.mark->texture, nullptr);
}

// A texture lives until the pixel size changes: then it goes at once and
// one of the new size follows.
TEST(BackdropInTree, TextureFollowsThePixelSize) {
    if (!inTree()) GTEST_SKIP() << "runs from the tree that BackdropMark makes";
    Backdrop b;
    ASSERT_TRUE(writeFile(markPath(), MARK_SVG));
    contextSetScale(b.ui.ctx, 0.05f);
    ASSERT_TRUE(b.framesUntil([&] { return b.mark->texture != nullptr; }));
    EXPECT_EQ(textureWidth(b.mark->texture), 51);
    EXPECT_EQ(textureHeight(b.mark->texture), 26);

    contextSetScale(b.ui.ctx, 0.125f);  // 128 pixels
    b.frame();
    EXPECT_EQ(b.mark->texture, nullptr);
    EXPECT_EQ(b.mark->running, 1);
    EXPECT_EQ(b.mark->requestedPx, 128);
    ASSERT_TRUE(b.framesUntil([&] { return b.mark->texture != nullptr; }));
    EXPECT_EQ(textureWidth(b.mark->texture), 128);
    EXPECT_EQ(textureHeight(b.mark->texture), 64);
    EXPECT_EQ(b.mark->failedPx, 0);
}
