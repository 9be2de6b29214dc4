// The real vnt-ruvva-gl on a private Xvfb against the stand-in service:
// signed in through a saved login, its main window opens drawn by OpenGL,
// Ctrl+2 and Ctrl+3 switch pages, and the window manager's delete request
// ends it with status 0 after one "bye".
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "launcher_run.h"
#include "standin.h"
#include "test_util.h"
#include "xvfb_server.h"

namespace {

XvfbServer g_x;

class XvfbEnv : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_TRUE(g_x.start("1600x1000x24")); }
    void TearDown() override { g_x.stop(); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnv);

// The whole screen read with XGetImage (the GLX windows' colormaps are
// freed once the windows hold them, which xwd cannot dump), kept as a PPM.
bool screenshot(Display* d, const std::string& ppm, Picture* out) {
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, root, &a)) return false;
    XImage* image = XGetImage(d, root, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
    if (!image) return false;
    out->w = a.width;
    out->h = a.height;
    out->rgb.resize((size_t)a.width * a.height * 3);
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) {
            unsigned long p = XGetPixel(image, x, y);
            unsigned char* o = &out->rgb[((size_t)y * a.width + x) * 3];
            o[0] = (unsigned char)(p >> 16), o[1] = (unsigned char)(p >> 8), o[2] = (unsigned char)p;
        }
    XDestroyImage(image);
    std::string header = "P6\n" + std::to_string(a.width) + " " + std::to_string(a.height) + "\n255\n";
    return writeFile(ppm, header + std::string(out->rgb.begin(), out->rgb.end()));
}

struct LauncherGl : ::testing::Test {
    LauncherInstall inst;
    Standin service;
    BackgroundProgram program;
    Display* d = nullptr;

    void SetUp() override {
        ASSERT_TRUE(inst.make());
        // Under the launcher's own name, so it keeps the same configuration folder.
        ASSERT_EQ(runProgram({"/bin/cp", RUVVA_EXE_GL, inst.bin() + "/vnt-ruvva"}).status, 0);
        ASSERT_TRUE(service.start({"--account", "gltoken=7", "--sync"})) << "stand-in";
        inst.signIn("gltoken", 7, "Testaaja");
        d = XOpenDisplay(g_x.name.c_str());
        ASSERT_TRUE(d);
    }
    void TearDown() override {
        if (program.pid > 0 && backgroundPoll(&program) == 0) backgroundKill(&program);
        service.stop();
        if (d) XCloseDisplay(d);
    }
    std::vector<std::string> env() {
        std::vector<std::string> e = inst.envX11(g_x.name, service.origin);
        e.push_back("WAYLAND_DISPLAY");  // removed: a plain X desktop
        return e;
    }
    Window mainWindow() { return x11ProgramWindow(d, program.pid); }
    bool key(const char* keys) {
        return runProgram({"/usr/bin/xdotool", "key", keys}, {"DISPLAY=" + g_x.name}, 20).status == 0;
    }
    int closeAndWait(Window w) { return x11CloseAndWait(d, w, &program); }
    // Waits until more than `least` pixels of the band differ from `from`
    // and the screen has settled (two shots alike).
    bool changed(const std::string& png, const Picture& from, int x, int y, int w, int h, int least, Picture* out) {
        auto shoot = [&](Picture* now) { return screenshot(d, png, now); };
        return waitForChangedPicture(shoot, from, x, y, w, h, least, out);
    }
};

TEST_F(LauncherGl, OpensSwitchesPagesAndClosesWithStatusZero) {
    ASSERT_TRUE(backgroundStart(&program, {inst.bin() + "/vnt-ruvva"}, env(), inst.root.file("stdout.txt")));
    struct Keep {
        const std::string& from;
        ~Keep() {
            if (const char* keep = getenv("RUVVA_KEEP_SHOTS")) runProgram({"/bin/cp", "-r", from, keep});
        }
    } keep{inst.root.path};
    ASSERT_TRUE(inst.waitForLog("main: started", 30000)) << readFile(inst.log());
    Window w = mainWindow();
    ASSERT_TRUE(w) << readFile(inst.log());
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    int wx = 0, wy = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(d, w, &a));

    // The first frames: the window's picture stands out of the black root.
    Picture black;
    ASSERT_TRUE(screenshot(d, inst.root.file("black.ppm"), &black));
    black.rgb.assign(black.rgb.size(), 0);
    Picture home;
    ASSERT_TRUE(changed(inst.root.file("home.ppm"), black, wx, wy, a.width, a.height, 10000, &home))
        << readFile(inst.log());
    ASSERT_TRUE(inst.waitForLog("renderer: OpenGL frame", 30000)) << readFile(inst.log());
    std::string log = readFile(inst.log());
    EXPECT_NE(log.find("renderer: OpenGL on "), std::string::npos) << log;
    EXPECT_NE(log.find("verdict: the window is drawn"), std::string::npos) << log;
    // The signed-in top bar is drawn across the window's top.
    double bar[3];
    home.mean(wx + 100, wy + 10, 600, 40, bar);
    EXPECT_GT(bar[0] + bar[1] + bar[2], 20.0);

    // Ctrl+2 (browse) and Ctrl+3 (library): the marked tab moves along the
    // tabs' band.
    Picture browse, library;
    ASSERT_TRUE(key("ctrl+2"));
    EXPECT_TRUE(changed(inst.root.file("browse.ppm"), home, wx, wy, a.width / 2, 64, 50, &browse))
        << readFile(inst.log());
    ASSERT_TRUE(key("ctrl+3"));
    EXPECT_TRUE(changed(inst.root.file("library.ppm"), browse, wx, wy, a.width / 2, 64, 50, &library))
        << readFile(inst.log());
    EXPECT_GT(home.changedPixels(library, wx, wy, a.width / 2, 64), 50);

    EXPECT_EQ(closeAndWait(w), 0) << readFile(inst.log()) << readFile(inst.root.file("stdout.txt"));
    log = readFile(inst.log());
    EXPECT_NE(log.find("main: shut down"), std::string::npos) << log;
    EXPECT_EQ(log.find("GL error"), std::string::npos) << log;
    EXPECT_EQ(log.find("X11 error"), std::string::npos) << log;
    EXPECT_EQ(countOf(runProgram({"/usr/bin/curl", "-s", service.origin + "/test/log"}, {}, 20).out, "bye"), 1);
}

}  // namespace
