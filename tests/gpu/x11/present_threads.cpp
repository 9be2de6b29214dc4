// The Vulkan backend of the X11 build on a private Xvfb with llvmpipe: an
// Xlib surface and swapchain, a presented frame read back from the window
// and compared with the processor's picture of the same draw calls, the
// processor's own frames through the window's image, and the deferred
// start that moves the window to the card.
// gtest first: Xlib's macros (None) would break its templates.
#include "vk_test.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/sync.h>
#include <poll.h>

#include <cmath>
#include <cstring>

#include "core/boottrace.h"
#include "core/platform_linux_internal.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_gpu.h"
#include "xvfb_server.h"

namespace {

// One X server is shared by the whole program. The environment below starts it before the first
// test and stops it after the last.
XvfbServer g_x;

class XvfbEnv : public ::testing::Environment {
public:
    // DISPLAY can only be set once the server is up and its name is known. A fatal failure here
    // makes gtest skip the tests, so none of them runs against some other display.
    void SetUp() override {
        ASSERT_TRUE(g_x.start("1280x1024x24"));
        setenv("DISPLAY", g_x.name.c_str(), 1);
        unsetenv("TLV_DPI_SCALE");
    }
    void TearDown() override { g_x.stop(); }
};
// The initialiser registers the environment before main runs the tests. gtest takes ownership and
// deletes the object, so nothing here may delete it.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnv);

constexpr int W = 160, H = 120;
constexpr int CHANNEL_LIMIT = 3;
// This is the share of pixels that may be off by more than CHANNEL_LIMIT: 0.002 * 160 * 120 =
// 38.4, so 38 differing pixels pass and 39 fail.
constexpr double EDGE_SHARE = 0.002;

class VkX11 : public VkTest {};

const float CLEAR[4] = {0.1f, 0.15f, 0.2f, 1};
const float RED[4] = {0.9f, 0.1f, 0.1f, 1}, GREEN[4] = {0.1f, 0.8f, 0.2f, 1};
const float AMBER[4] = {0.95f, 0.7f, 0.1f, 0.8f};

// Both renderers get exactly these calls, which is what makes their pictures comparable. The order
// matters: the amber rectangle has alpha 0.8 and lies partly over the red one, so blending is
// compared as well as filling.
void scene(Renderer* r) {
    rendererBeginFrame(r, W, H, CLEAR, 1);
    rendererFillRect(r, RED, 10, 10, 60, 40);
    rendererFillCircle(r, GREEN, 110, 70, 30);
    rendererFillRect(r, AMBER, 40, 30, 80, 60);
    rendererEndFrame(r);
}

// Mapping a window is asynchronous, and XGetImage on a window that is not viewable is an X error,
// so each test waits here before it draws. Gives up with false after the scaled five seconds.
bool waitViewable(PlatformWindow* w) {
    X11Window* x = x11Win(w);
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(5000) * 1000000ull;
    while (clockNowNs() < end) {
        windowPumpEvents(w);
        XWindowAttributes a;
        if (XGetWindowAttributes(w->session->display, x->xwindow, &a) && a.map_state == IsViewable) return true;
        windowWaitEvents(w, 20);
    }
    return false;
}

// XSync makes the server handle this connection's earlier requests before the pixels are read. The
// mask keeps only the three colour bytes, since the top byte of a pixel carries no colour. A
// failed read returns an empty vector.
std::vector<uint32_t> windowPixels(PlatformWindow* w) {
    std::vector<uint32_t> out;
    XSync(w->session->display, False);
    XImage* image = XGetImage(w->session->display, x11Win(w)->xwindow, 0, 0, W, H, AllPlanes, ZPixmap);
    if (!image) return out;
    out.resize((size_t)W * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) out[(size_t)y * W + x] = (uint32_t)XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
    return out;
}

// Draws the scene with a renderer that has not moved to the card, so its soft target holds the
// finished picture. The pixels are copied out as W * H consecutive values before rendererDestroy
// takes the renderer away.
std::vector<uint32_t> processorPicture() {
    Renderer* s = rendererCreateDeferred();
    EXPECT_NE(s, nullptr);
    if (!s) return {};
    scene(s);
    SoftTarget* t = gpuSoftTarget(s->gpu);
    std::vector<uint32_t> p(t->pixels, t->pixels + (size_t)W * H);
    rendererDestroy(s);
    return p;
}

struct Diff {
    int worst = 0;
    int64_t over = 0;
};

// Counts a pixel once, by its worst channel: 0x1A2633 against 0x1A2A33 differs by 4 in green,
// which is over the limit of 3. Only the common length is walked, so missing pixels do not count
// as differences and sizes have to be checked separately.
Diff compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    Diff d;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        int worst = 0;
        for (int shift : {16, 8, 0})
            worst = std::max(worst, std::abs((int)((a[i] >> shift) & 255) - (int)((b[i] >> shift) & 255)));
        d.worst = std::max(d.worst, worst);
        if (worst > CHANNEL_LIMIT) d.over++;
    }
    return d;
}

TEST_F(VkX11, PresentedFrameReadsBackLikeTheProcessorsPicture) {
    PlatformWindow* w = windowCreate("vk x11", W, H);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitViewable(w));
    StderrCapture cap;
    setenv("TLV_MSAA", "0", 1);
    // The FIFO row is the Wayland build's alone: here MAILBOX still wins.
    setenv("TLV_VK_FIFO", "1", 1);
    Renderer* r = gpuCreateVulkan();
    unsetenv("TLV_MSAA");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    unsetenv("TLV_VK_FIFO");
    for (int i = 0; i < 3; i++) {
        windowPumpEvents(w);
        scene(r);
        gpuPresentFrame(r);
    }
    std::string log = cap.take();
    size_t at = log.find("vulkan: libs X11=");
    ASSERT_NE(at, std::string::npos) << log;
    // If no line end follows, find gives npos and substr simply runs to the end of the log.
    std::string libs = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(libs.find("libX11.so"), std::string::npos) << libs;
    EXPECT_NE(libs.find("libxcb.so"), std::string::npos) << libs;
    EXPECT_NE(log.find("vulkan: frame presented 160x120"), std::string::npos) << log;
    EXPECT_NE(log.find("vulkan: present mode 1 (vsync off)"), std::string::npos) << log;
    EXPECT_EQ(log.find("surface creation failed"), std::string::npos) << log;
    std::vector<uint32_t> soft = processorPicture();
    ASSERT_EQ(soft.size(), (size_t)W * H);
    // The present is asynchronous: wait until the window shows a frame.
    std::vector<uint32_t> shown;
    Diff d;
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(10000) * 1000000ull;
    // Each round that still differs draws and presents the scene again. On a timeout the last
    // comparison stays in d for the message below.
    do {
        shown = windowPixels(w);
        ASSERT_EQ(shown.size(), (size_t)W * H);
        d = compare(shown, soft);
        if (d.over <= EDGE_SHARE * W * H) break;
        scene(r);
        gpuPresentFrame(r);
        windowWaitEvents(w, 20);
    } while (clockNowNs() < end);
    EXPECT_LE((double)d.over, EDGE_SHARE * W * H) << d.over << " pixels differ, worst " << d.worst;
    // Guards against two blank pictures that agree with each other. No shape touches the corner
    // pixel, so it has the clear colour, and the scene must leave over 1000 pixels unlike it.
    int64_t notClear = 0;
    for (uint32_t p : shown) notClear += p != shown[0];
    EXPECT_GT(notClear, 1000);
    gpuDetachWindow(r);
    rendererDestroy(r);
    windowDestroy(w);
}

TEST_F(VkX11, SyncRequestIsAnsweredAfterAVulkanPresent) {
    PlatformWindow* w = windowCreate("vk x11 sync", W, H);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitViewable(w));
    // A second connection plays the window manager, so it sees only what the window's own
    // connection has really sent to the server.
    Display* peer = XOpenDisplay(nullptr);
    ASSERT_TRUE(peer);
    Window xw = x11Win(w)->xwindow;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(peer, xw, XInternAtom(peer, "_NET_WM_SYNC_REQUEST_COUNTER", False), 0, 1, False,
                                 XA_CARDINAL, &type, &format, &items, &after, &data),
              Success);
    ASSERT_EQ(items, 1u);
    // Xlib hands out format 32 properties as an array of long, also where long has 64 bits, hence
    // the cast.
    XSyncCounter counter = (XSyncCounter)((long*)data)[0];
    XFree(data);
    int ev = 0, er = 0, major = 0, minor = 0;
    ASSERT_TRUE(XSyncQueryExtension(peer, &ev, &er));
    ASSERT_TRUE(XSyncInitialize(peer, &major, &minor));
    setenv("TLV_MSAA", "0", 1);
    Renderer* r = gpuCreateVulkan();
    unsetenv("TLV_MSAA");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    scene(r);
    gpuPresentFrame(r);
    // The window manager asks about the next frame.
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = xw;
    e.xclient.message_type = XInternAtom(peer, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(peer, "_NET_WM_SYNC_REQUEST", False);
    // The counter value travels in two halves, low in l[2] and high in l[3]: 2 * 2^32 + 41 =
    // 8589934633. A non-zero high half shows that both are carried over.
    e.xclient.data.l[2] = 41;
    e.xclient.data.l[3] = 2;
    XSendEvent(peer, xw, False, NoEventMask, &e);
    XSync(peer, False);
    uint64_t end = clockNowNs() + (uint64_t)scaledMs(5000) * 1000000ull;
    while (!x11Win(w)->syncPending && clockNowNs() < end) windowWaitEvents(w, 20);
    ASSERT_EQ(x11Win(w)->syncPending, 1);
    XSyncValue value;
    ASSERT_TRUE(XSyncQueryCounter(peer, counter, &value));
    // The request has been received but no frame has been presented since, so the counter must
    // still stand at zero.
    EXPECT_EQ(XSyncValueLow32(value), 0u);
    const float other[4] = {0.3f, 0.3f, 0.9f, 1};
    rendererBeginFrame(r, W, H, other, 1);
    rendererEndFrame(r);
    gpuPresentFrame(r);
    // There is no wait between the present and this query, so the new value must have reached the
    // server by the time gpuPresentFrame returns.
    ASSERT_TRUE(XSyncQueryCounter(peer, counter, &value));
    EXPECT_EQ(XSyncValueLow32(value), 41u);
    EXPECT_EQ(XSyncValueHigh32(value), 2);
    EXPECT_EQ(x11Win(w)->syncPending, 0);
    XCloseDisplay(peer);
    gpuDetachWindow(r);
    rendererDestroy(r);
    windowDestroy(w);
}

TEST_F(VkX11, ProcessorFramesThenTheCard) {
    ASSERT_TRUE(gpuDeferWanted());
    PlatformWindow* w = windowCreate("vk x11 deferred", W, H);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitViewable(w));
    StderrCapture cap;
    Renderer* r = rendererCreateDeferred();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    // The first frame is the processor's, put into the window whole.
    scene(r);
    gpuPresentFrame(r);
    ASSERT_NE(gpuSoftTarget(r->gpu), nullptr);
    std::vector<uint32_t> soft = processorPicture();
    Diff first = compare(windowPixels(w), soft);
    // Both pictures come from the processor's drawing, so no edge pixels are forgiven here.
    EXPECT_EQ(first.over, 0) << "worst " << first.worst;
    ASSERT_TRUE(gpuSoftStart(r));
    bool switched = false;
    // Runs for at most 1500 rounds of at least 5 ms, about 7.5 s. Losing the soft target marks the
    // switch, but the loop goes on while the check of the card's picture is pending, because the
    // verdict expected in the log may come after it.
    for (int i = 0; i < 1500 && (!switched || gpuVerifyPending(r)); i++) {
        queueFlushEvents(w);
        gpuSoftPoll(r, w);
        scene(r);
        if (!rendererFrameUnchanged(r)) gpuPresentFrame(r);
        if (!gpuSoftTarget(r->gpu)) switched = true;
        // With no descriptors to watch, poll is just a 5 ms sleep.
        poll(nullptr, 0, 5);
    }
    std::string log = cap.take();
    EXPECT_TRUE(switched) << log;
    EXPECT_NE(log.find("renderer: verdict: the graphics card draws the window"), std::string::npos) << log;
    rendererDestroy(r);
    windowDestroy(w);
}

}  // namespace
