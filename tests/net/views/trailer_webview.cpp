// The trailer viewer with the desktop's web view library on a private X
// server: the window loads the privacy-mode player from the stand-in
// service (its request arrives with the id and the query), a second click
// replaces the window, and leaving the game page closes it. Skipped where
// the library is not installed.
#include "views/trailer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "standin.h"
#include "test_util.h"
#include "ui_harness.h"
#include "views/app.h"
#include "../../unit/views/views_world.h"

namespace {

// Xvfb on a display number it picks itself.
struct PrivateX {
    pid_t pid = 0;
    std::string display;
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            // The viewer's process may end without its destructors (a
            // sanitizer stops it); the server must not outlive it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
                  "tcp", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        char text[32] = {};
        size_t used = 0;
        pollfd p = {fds[0], POLLIN, 0};
        while (used < sizeof text - 1 && poll(&p, 1, scaledMs(20000)) > 0) {
            ssize_t n = read(fds[0], text + used, sizeof text - 1 - used);
            if (n <= 0) break;
            used += (size_t)n;
            if (memchr(text, '\n', used)) break;
        }
        close(fds[0]);
        int number = atoi(text);
        if (used == 0) return false;
        display = ":" + std::to_string(number);
        return true;
    }
    ~PrivateX() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string standinLog(const Standin& s) { return runProgram({"/usr/bin/curl", "-s", s.origin + "/test/log"}, {}, 20).out; }

bool webViewInstalled() {
    void* lib = dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (lib) return true;
    return access("/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0", R_OK) == 0;
}

void viewerRun() {
    PrivateX x;
    ASSERT_TRUE(x.start());
    Standin service;
    ASSERT_TRUE(service.start());
    EnvGuard env;
    env.set("DISPLAY", x.display.c_str());
    env.set("GDK_BACKEND", "x11");
    env.set("WAYLAND_DISPLAY", nullptr);
    env.set("RUVVA_VIDEO_EMBED_ORIGIN", service.origin.c_str());
    env.set("RUVVA_SERVICE_ORIGIN", service.origin.c_str());
    // The web process's sandbox needs namespaces a test machine may not give.
    env.set("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    uitest::Harness ui;
    viewtest::World world;
    launcherAppInit(&g_launcher);
    ASSERT_TRUE(world.catalog({{5, "Luolapeli"}, {6, "Toinen"}}));
    g_launcher.page = PAGE_LIBRARY;
    g_launcher.selectedGame = world.index(5);

    trailerOpen(&g_launcher, "dQw4w9WgXcQ");
    TrailerViewerState* viewer = &g_launcher.trailer;
    ASSERT_EQ(viewer->toolkit, 1);
    EXPECT_EQ(viewer->toolkit4, 0);
    ASSERT_EQ(viewer->state, 2);
    ASSERT_NE(viewer->window, nullptr);
    EXPECT_EQ(viewer->gameId, 5);
    const std::string wanted = "/embed/dQw4w9WgXcQ?autoplay=1&rel=0";
    std::string log;
    int frames = 0;
    waitFor(30000, [&] {
        ui.frame([&](UiContext* ctx) { trailerFramePass(ctx, &g_launcher); });
        if (frames++ % 10 == 0) log = standinLog(service);
        return log.find(wanted) != std::string::npos;
    }, 20);
    EXPECT_NE(log.find(wanted), std::string::npos) << log;
    EXPECT_EQ(viewer->state, 2);

    // A second click: the first window goes, a new one comes.
    trailerOpen(&g_launcher, "abcdefghijk");
    EXPECT_EQ(viewer->state, 2);
    EXPECT_NE(viewer->window, nullptr);
    EXPECT_STREQ(viewer->videoId, "abcdefghijk");

    // Another game on the page closes the viewer.
    g_launcher.selectedGame = world.index(6);
    ui.frame([&](UiContext* ctx) { trailerFramePass(ctx, &g_launcher); });
    EXPECT_EQ(viewer->state, 0);
    EXPECT_EQ(viewer->window, nullptr);
    for (int i = 0; i < 20; i++) ui.frame([&](UiContext* ctx) { trailerFramePass(ctx, &g_launcher); });
    launcherAppFree(&g_launcher);
    service.stop();
}

TEST(TrailerWebView, LoadsThePlayerReplacesAndCloses) {
    if (!webViewInstalled()) GTEST_SKIP() << "no web view library here";
    // In a child that ends without the exit handlers: the toolkit's threads
    // outlive the test, and the leak checker's pass at exit cannot cope
    // with them.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        viewerRun();
        fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the child's failures above";
}

}  // namespace
