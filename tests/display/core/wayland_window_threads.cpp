// The Wayland layer against a real headless weston: windows, configure,
// shared-memory frames seen in a screenshot, the client-drawn title bar,
// popups placed through the positioner, and a lost connection.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "test_util.h"
#include "window_pump.h"
#include "wayland_compositor.h"

namespace {

// Opens, draws into and destroys real windows through the platform window calls, then checks them
// from three sides: return values, log text captured from stderr, and pixels in a screenshot.
// Drawing goes from a software buffer through a present and event pumping to the compositor; the
// picture comes back as a PNG that is decoded and measured by colour. The tests share one process
// and, but for the last, one compositor. Mapping and thread counts are process-wide, so a window
// left open by one test would upset the counts of the next. The last test points the environment
// at a compositor of its own, then back at the shared one.
WaylandCompositor g_weston;

// Runs once around the whole set of tests, not around each one, so whatever a test changes in the
// process environment stays changed for those after it.
class WestonEnv : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(compositorStartWeston(&g_weston, "talvo-test-0")) << readFile(g_weston.logPath);
        compositorExport(&g_weston);
        // Values inherited from the shell would change what is measured. TLV_DPI_SCALE sets the
        // window scale, and exact counts such as 400 * 300 pixels hold only at scale 1.
        unsetenv("TLV_CSD");
        unsetenv("TLV_DPI_SCALE");
    }
    void TearDown() override { compositorStop(&g_weston); }
};
// The variable exists only so that the registration runs during static initialisation, before the
// tests start. GoogleTest owns the environment object and deletes it, so nothing here may.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new WestonEnv);

// With no descriptors to watch, poll simply waits out its timeout; a signal can end it early.
void sleepMs(int ms) { poll(nullptr, 0, ms); }

bool hasEvent(const std::vector<PlatformEvent>& events, uint32_t type) {
    for (const PlatformEvent& e : events)
        if (e.type == type) return true;
    return false;
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    // Outside the picture the answer is 0xFFFFFFFF, which no stored pixel can equal because their
    // top byte is 0. An equality check off the edge therefore fails, while a count of pixels that
    // differ from a colour does include such points.
    uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
        return rgb[(size_t)y * (size_t)width + (size_t)x];
    }
};

// A screenshot of the whole output through weston's screenshooter. It keeps
// the unused top byte of a frame as alpha, so test frames set it to 0xFF.
bool screenshot(Picture* picture) {
    // An optional wait in milliseconds before the shot, for looking into timing; without the
    // variable there is none.
    if (getenv("TALVO_SHOT_DELAY")) sleepMs(atoi(getenv("TALVO_SHOT_DELAY")));
    TempDir dir;
    // The tool picks its own file name, so it gets a fresh directory and whatever PNG turns up
    // there is taken as the shot.
    RunResult r = runProgram({"/usr/bin/weston-screenshooter"}, compositorEnv(&g_weston), 30, dir.path);
    if (r.status != 0) return false;
    std::string png;
    if (DIR* d = opendir(dir.path.c_str())) {
        while (dirent* e = readdir(d))
            if (strstr(e->d_name, ".png")) png = dir.file(e->d_name);
        closedir(d);
    }
    if (png.empty()) return false;
    // The copy is made before decoding, so a file that fails to load can still be kept and looked
    // at.
    if (getenv("TALVO_KEEP_SHOT")) runProgram({"/bin/cp", png, getenv("TALVO_KEEP_SHOT")});
    int w, h, n;
    // Asking for 3 channels drops any alpha and fixes the step at three bytes a pixel, whatever
    // the PNG holds. The file's own channel count lands in n and is not needed.
    unsigned char* data = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!data) return false;
    picture->width = w;
    picture->height = h;
    picture->rgb.resize((size_t)w * (size_t)h);
    // Bytes 0x33, 0x66, 0xCC become 0x3366CC with a zero top byte, the form in which the tests
    // write their colours.
    for (size_t i = 0; i < picture->rgb.size(); i++)
        picture->rgb[i] = ((uint32_t)data[i * 3] << 16) | ((uint32_t)data[i * 3 + 1] << 8) | data[i * 3 + 2];
    stbi_image_free(data);
    return true;
}

// Matches exactly, with no tolerance, so it suits flat fills and not blended edges such as text.
int countColour(const Picture& p, uint32_t colour) {
    int n = 0;
    for (uint32_t c : p.rgb) n += (c & 0xFFFFFF) == colour;
    return n;
}

// Bounding box of one colour.
bool colourBox(const Picture& p, uint32_t colour, int* x0, int* y0, int* x1, int* y1) {
    *x0 = *y0 = 1 << 30;
    *x1 = *y1 = -1;
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            if (p.at(x, y) == colour) {
                // The start values lie beyond any real coordinate, so the first match sets all
                // four edges. The edges are inclusive: a width is x1 - x0 + 1.
                if (x < *x0) *x0 = x;
                if (y < *y0) *y0 = y;
                if (x > *x1) *x1 = x;
                if (y > *y1) *y1 = y;
            }
    // Without a match x1 is still -1 and the box is inside out, so callers check the result before
    // using the edges.
    return *x1 >= 0;
}

// Puts one solid frame on screen and pumps events a little longer, so that a screenshot taken next
// finds it. The buffer is sized from the current framebuffer and its rows follow each other
// without padding. A failed ASSERT here returns from this helper only; the calling test goes on.
void drawFrame(PlatformWindow* w, uint32_t colour) {
    int fw, fh;
    windowFramebufferSize(w, &fw, &fh);
    uint32_t* pixels = softBufferAcquire(w, fw, fh);
    ASSERT_NE(pixels, nullptr);
    for (int i = 0; i < fw * fh; i++) pixels[i] = 0xFF000000u | colour;
    ASSERT_EQ(softBufferPresent(w), 1);
    windowRequestFrame(w);
    windowWaitFrame(w);
    pumpFor(w, 100, nullptr);
}

// Linux lists one directory per thread here, named by its number; the test on the first character
// skips "." and "..". If the directory cannot be opened the count is 0.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A mapping keeps its name in the maps file even after the shared-memory name is unlinked, so this
// sees buffers that no longer have a file name.
bool softMappingsPresent() { return readFile("/proc/self/maps").find("talvo-soft") != std::string::npos; }

TEST(WaylandWindow, CreateResizeDrawTwoFramesAndDestroyCleanly) {
    // A sanitizer may add a helper thread of its own on the first thread
    // start; let that happen before counting.
    std::thread([] {}).join();
    int threadsBefore = threadCount();
    // Capture starts before the window is created because the log lines checked at the end include
    // the one from creation.
    StderrCapture capture;
    PlatformWindow* w = windowCreate("frames", 320, 240);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->configured);
    EXPECT_TRUE(windowIsShown(w));
    int fw, fh;
    windowFramebufferSize(w, &fw, &fh);
    EXPECT_EQ(fw, 320);
    EXPECT_EQ(fh, 240);

    // A new size: the resize event carries the new pixel size.
    std::vector<PlatformEvent> events;
    windowSetSize(w, 400, 300);
    pumpFor(w, 200, &events);
    bool resized = false;
    for (const PlatformEvent& e : events)
        if (e.type == PLATFORM_EVENT_RESIZE && e.width == 400 && e.height == 300) resized = true;
    EXPECT_TRUE(resized);
    windowFramebufferSize(w, &fw, &fh);
    EXPECT_EQ(fw, 400);
    EXPECT_EQ(fh, 300);

    softBuffersCreate(w, fw, fh);
    EXPECT_TRUE(softMappingsPresent());
    // Acquire twice without a present gives the same buffer; after a present
    // the other one.
    uint32_t* a = softBufferAcquire(w, fw, fh);
    uint32_t* b = softBufferAcquire(w, fw, fh);
    EXPECT_EQ(a, b);

    drawFrame(w, 0x3366CC);
    Picture first;
    ASSERT_TRUE(screenshot(&first));
    int x0, y0, x1, y1;
    ASSERT_TRUE(colourBox(first, 0x3366CC, &x0, &y0, &x1, &y1));
    EXPECT_EQ(x1 - x0 + 1, 400);
    EXPECT_EQ(y1 - y0 + 1, 300);
    // A count equal to the area of the box means the frame is solid, with no holes or stray pixels
    // elsewhere.
    EXPECT_EQ(countColour(first, 0x3366CC), 400 * 300);

    // drawFrame was handed the same unpresented buffer a and presented it, so this acquire must
    // turn to the other one.
    uint32_t* next = softBufferAcquire(w, fw, fh);
    EXPECT_NE(next, a);
    // The first 10 rows are red, 4000 pixels, and the other 290 green, 116000. Two bands show a
    // frame that is upside down or shifted, which one flat colour would hide.
    for (int i = 0; i < fw * fh; i++) next[i] = i < fw * 10 ? 0xFFFF0000u : 0xFF22AA44u;
    ASSERT_EQ(softBufferPresent(w), 1);
    windowRequestFrame(w);
    windowWaitFrame(w);
    pumpFor(w, 100, nullptr);
    Picture second;
    ASSERT_TRUE(screenshot(&second));
    EXPECT_EQ(countColour(second, 0x3366CC), 0);
    EXPECT_EQ(countColour(second, 0xFF0000), 400 * 10);
    EXPECT_EQ(countColour(second, 0x22AA44), 400 * 290);
    int r0, ry0, r1, ry1, g0, gy0, g1, gy1;
    ASSERT_TRUE(colourBox(second, 0xFF0000, &r0, &ry0, &r1, &ry1));
    ASSERT_TRUE(colourBox(second, 0x22AA44, &g0, &gy0, &g1, &gy1));
    EXPECT_EQ(ry1 + 1, gy0);  // the red rows are the top of the frame
    EXPECT_EQ(r0, g0);

    windowDestroy(w);
    // This was the only window, so destroying it must also end the display session: no buffer
    // stays mapped and no thread is left over.
    EXPECT_FALSE(softMappingsPresent());
    EXPECT_EQ(threadCount(), threadsBefore);
    std::string log = capture.take();
    EXPECT_NE(log.find("wayland: window 320x240 logical 320x240 scale 1.00 refresh"), std::string::npos) << log;
    EXPECT_NE(log.find("wayland: fb 320x240 -> 400x300"), std::string::npos) << log;
    EXPECT_NE(log.find("wayland: display session closed"), std::string::npos) << log;
}

// Counts each appearance of the name, one per mapping. Searching on from at + 1 keeps the same hit
// from being found again.
int softMappingCount() {
    std::string maps = readFile("/proc/self/maps");
    int n = 0;
    for (size_t at = maps.find("talvo-soft"); at != std::string::npos; at = maps.find("talvo-soft", at + 1)) n++;
    return n;
}

TEST(WaylandWindow, IdleGivesBackTheSpareBufferAndKeepsThePicture) {
    PlatformWindow* w = windowCreate("idle frames", 200, 150);
    ASSERT_NE(w, nullptr);
    int fw, fh;
    windowFramebufferSize(w, &fw, &fh);
    drawFrame(w, 0xCC2222);
    // A second frame is needed to bring the second buffer into use; only then is there a spare to
    // give back.
    drawFrame(w, 0x22AA44);
    EXPECT_EQ(softMappingCount(), 2);

    // The buffer on screen stays: the compositor still shows it.
    softBuffersIdle(w);
    EXPECT_EQ(softMappingCount(), 1);
    // Only the buffer on screen is left by now, so a repeated call must change nothing.
    softBuffersIdle(w);
    EXPECT_EQ(softMappingCount(), 1);
    Picture shown;
    ASSERT_TRUE(screenshot(&shown));
    EXPECT_EQ(countColour(shown, 0x22AA44), fw * fh);

    // The next frames take a new spare and then the kept one, in turn.
    uint32_t* spare = softBufferAcquire(w, fw, fh);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(softMappingCount(), 2);
    // Nothing was presented since the acquire above, so this frame is drawn into that same spare.
    drawFrame(w, 0x3366CC);
    Picture third;
    ASSERT_TRUE(screenshot(&third));
    EXPECT_EQ(countColour(third, 0x3366CC), fw * fh);
    // The spare is on screen now, and the turn falls to the buffer that survived the idle calls.
    uint32_t* kept = softBufferAcquire(w, fw, fh);
    EXPECT_NE(kept, spare);
    drawFrame(w, 0xCC2222);
    Picture fourth;
    ASSERT_TRUE(screenshot(&fourth));
    EXPECT_EQ(countColour(fourth, 0xCC2222), fw * fh);
    EXPECT_EQ(softMappingCount(), 2);

    windowDestroy(w);
    EXPECT_EQ(softMappingCount(), 0);
    softBuffersIdle(nullptr);
}

TEST(WaylandWindow, AbsentWindowIsTolerated) {
    // Starting from 7 shows that the call really writes zeros and does not just leave the outputs
    // alone.
    int w = 7, h = 7;
    windowFramebufferSize(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // A missing window reads as one that should close, which ends a loop that runs until then.
    EXPECT_EQ(windowShouldClose(nullptr), 1);
    EXPECT_FLOAT_EQ(windowScale(nullptr), 1.0f);
    EXPECT_EQ(windowRefreshRate(nullptr), 60);
    EXPECT_EQ(softBufferAcquire(nullptr, 10, 10), nullptr);
    EXPECT_EQ(softBufferPresent(nullptr), 0);
    EXPECT_EQ(windowClipboardSetText(nullptr, "x", 1), 0);
    EXPECT_EQ(windowPopupDismissed(nullptr), 1);
    LayerDesc zero = {0, 100, 0, nullptr};
    EXPECT_EQ(windowCreateLayer("none", &zero), nullptr);
    // These return nothing to compare; the check is that they come back without a crash.
    windowPumpEvents(nullptr);
    windowRequestFrame(nullptr);
    windowWaitFrame(nullptr);
    windowSetSize(nullptr, 10, 10);
    windowDestroy(nullptr);
}

TEST(WaylandWindow, HiddenWindowTakesNoFramesAndSessionReopens) {
    PlatformWindow* w = windowCreate("hidden", 200, 100);
    ASSERT_NE(w, nullptr);
    softBuffersCreate(w, 200, 100);
    windowHide(w);
    // A null buffer is a normal answer while the window is hidden, so drawing code has to test for
    // it.
    EXPECT_EQ(softBufferAcquire(w, 200, 100), nullptr);
    EXPECT_EQ(softBufferPresent(w), 0);
    windowMap(w);
    EXPECT_NE(softBufferAcquire(w, 200, 100), nullptr);
    // A new size re-makes both buffers; a present then puts one on screen.
    EXPECT_NE(softBufferAcquire(w, 100, 50), nullptr);
    EXPECT_EQ(softBufferPresent(w), 1);
    windowDestroy(w);
    // The last window is gone and its session with it, so this creation has to connect anew.
    PlatformWindow* again = windowCreate("again", 100, 100);
    ASSERT_NE(again, nullptr);
    windowDestroy(again);
}

TEST(WaylandWindow, TwoWindowsShareTheSession) {
    PlatformWindow* a = windowCreate("a", 120, 80);
    PlatformWindow* b = windowCreateChild("b", 120, 80, a, 10, 10);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->session, b->session);
    // One shared-memory name, unlinked at once: both windows get buffers.
    softBuffersCreate(a, 120, 80);
    softBuffersCreate(b, 120, 80);
    EXPECT_NE(softBufferAcquire(a, 120, 80), nullptr);
    EXPECT_NE(softBufferAcquire(b, 120, 80), nullptr);
    // The window that was created first goes first, so the session must not depend on its first
    // user.
    windowDestroy(a);
    // b still holds the session.
    pumpFor(b, 50, nullptr);
    EXPECT_FALSE(windowSessionLost(b));
    windowDestroy(b);
}

TEST(WaylandWindow, ClientTitleBarIsDrawnWithoutServerDecorations) {
    StderrCapture capture;
    PlatformWindow* w = windowCreate("Otsikko", 300, 200);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(windowHasClientTitleBar(w));
    std::string font = readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    windowSetTitleFont(w, (const uint8_t*)font.data(), 10);  // too short: ignored
    if (!font.empty()) windowSetTitleFont(w, (const uint8_t*)font.data(), (int)font.size());
    softBuffersCreate(w, 300, 200);
    drawFrame(w, 0x10C010);
    Picture p;
    ASSERT_TRUE(screenshot(&p));
    int x0, y0, x1, y1;
    ASSERT_TRUE(colourBox(p, 0x10C010, &x0, &y0, &x1, &y1));
    // The probes below reach 36 rows above the content and would fall off the picture if the
    // window sat higher.
    ASSERT_GE(y0, 36);
    // The bar: 36 rows above the content, the last one the bottom line.
    uint32_t back = p.at(x0 + 200, y0 - 20);
    EXPECT_TRUE(back == 0x2E2E33 || back == 0x26262A) << std::hex << back;
    EXPECT_EQ(p.at(x0 + 5, y0 - 1), 0x1A1A1Du);
    EXPECT_EQ(p.at(x0 + 5, y0 - 36), back);
    // The close glyph crosses the centre of the last button.
    int glyph = 0;
    // The last button is taken as the rightmost 46 columns, here x0 + 254 to x0 + 299.
    for (int y = y0 - 30; y < y0 - 6; y++)
        for (int x = x0 + 300 - 46; x < x0 + 300; x++) glyph += p.at(x, y) != back;
    EXPECT_GT(glyph, 10);
    if (!font.empty()) {
        int text = 0;
        // The scan stops before row y0 - 1. That bottom line has another colour and would alone
        // add 138 differing pixels, passing the check with no text at all.
        for (int y = y0 - 36; y < y0 - 1; y++)
            for (int x = x0 + 14; x < x0 + 152; x++) text += p.at(x, y) != back;
        EXPECT_GT(text, 20);
    }
    windowDestroy(w);
    std::string log = capture.take();
    EXPECT_NE(log.find("wayland: the window draws its own title bar"), std::string::npos);
}

TEST(WaylandWindow, UtilityWindowHasNoTitleBar) {
    PlatformWindow* w = windowCreateUtility("utility", 200, 100);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(windowHasClientTitleBar(w));
    windowDestroy(w);
}

TEST(WaylandWindow, PopupIsPlacedBelowItsAnchor) {
    PlatformWindow* parent = windowCreate("parent", 600, 400);
    ASSERT_NE(parent, nullptr);
    ASSERT_TRUE(windowHasClientTitleBar(parent));
    softBuffersCreate(parent, 600, 400);
    drawFrame(parent, 0x204060);
    PlatformWindow* popup = windowCreatePopup(parent, 150, 80);
    ASSERT_NE(popup, nullptr);
    float x = 0, y = 0, pw = 0, ph = 0;
    // Until the popup is placed and configured there is no geometry to report.
    EXPECT_EQ(windowPopupGeometry(popup, &x, &y, &pw, &ph), 0);
    // A 150 x 80 popup on an anchor at 100, 40 of size 200 x 24. It should open at the anchor's
    // left edge, 100, and just under it, at 40 + 24 = 64.
    windowPopupPlace(popup, 150, 80, 100, 40, 200, 24);
    std::vector<PlatformEvent> events;
    // The position is known only once the compositor answers. Running out of time is not checked
    // here but shows in the geometry assertion below.
    pumpUntil(popup, 20000, &events, [&] { return popup->popupConfigured != 0; });
    pumpFor(popup, 50, &events);
    ASSERT_EQ(windowPopupGeometry(popup, &x, &y, &pw, &ph), 1);
    EXPECT_FLOAT_EQ(x, 100);
    EXPECT_FLOAT_EQ(y, 64);  // below the anchor, in the parent's content coordinates
    EXPECT_FLOAT_EQ(pw, 150);
    EXPECT_FLOAT_EQ(ph, 80);
    EXPECT_TRUE(hasEvent(events, PLATFORM_EVENT_REDRAW));
    EXPECT_EQ(windowPopupDismissed(popup), 0);
    int fw, fh;
    windowFramebufferSize(popup, &fw, &fh);
    softBuffersCreate(popup, fw, fh);
    drawFrame(popup, 0xE0A020);
    Picture p;
    ASSERT_TRUE(screenshot(&p));
    int px0, py0, px1, py1, cx0, cy0, cx1, cy1;
    ASSERT_TRUE(colourBox(p, 0xE0A020, &px0, &py0, &px1, &py1));
    // The popup lies wholly inside the parent, so the parent's outer edges stay visible and its
    // box is still the full content. Measuring from that box cancels out where weston put the
    // window.
    ASSERT_TRUE(colourBox(p, 0x204060, &cx0, &cy0, &cx1, &cy1));
    EXPECT_EQ(px0 - cx0, 100);
    EXPECT_EQ(py0 - cy0, 64);
    EXPECT_EQ(px1 - px0 + 1, 150);
    windowDestroy(popup);
    windowDestroy(parent);
}

TEST(WaylandWindow, ZeroHeightAnchorIsSentAsOne) {
    PlatformWindow* parent = windowCreateUtility("parent", 400, 300);
    ASSERT_NE(parent, nullptr);
    PlatformWindow* popup = windowCreatePopup(parent, 50, 30);
    ASSERT_NE(popup, nullptr);
    // xdg-shell takes a positioner with an empty anchor rectangle as incomplete, and using one is
    // a protocol error. With the height raised to 1 the popup lands at 10 + 1 = 11.
    windowPopupPlace(popup, 50, 30, 20, 10, 0, 0);
    pumpUntil(popup, 20000, nullptr, [&] { return popup->popupConfigured != 0; });
    float x = 0, y = 0;
    ASSERT_EQ(windowPopupGeometry(popup, &x, &y, nullptr, nullptr), 1);
    EXPECT_FLOAT_EQ(x, 20);
    EXPECT_FLOAT_EQ(y, 11);
    windowDestroy(popup);
    windowDestroy(parent);
}

TEST(WaylandWindow, FirstSizeStaysBelowTheWorkArea) {
    StderrCapture capture;
    PlatformWindow* w = windowCreateScaled("big", 1440, 900);
    ASSERT_NE(w, nullptr);
    int bw = 0, bh = 0;
    int hasBounds = windowScreenBounds(w, &bw, &bh);
    int lw, lh;
    windowLogicalSize(w, &lw, &lh);
    std::string log = capture.take();
    // 70 % of the work area the compositor tells; without one (this weston
    // tells none) its one 1280 x 800 output, on which 1440 x 900 would not
    // fit. Less the title bar, keeping the aspect.
    int maxW = hasBounds ? bw * 70 / 100 : 1280, maxH = (hasBounds ? bh * 70 / 100 : 800) - 36;
    // The tighter side decides. Without bounds the limits are 1280 and 764, giving 0.889 and
    // 0.849, so the height wins and the width becomes 1222. The casts below cut off the fraction,
    // so code that rounds instead could differ by one.
    float f = std::min((float)maxW / 1440.0f, (float)maxH / 900.0f);
    EXPECT_EQ(lw, (int)(f * 1440));
    EXPECT_EQ(lh, (int)(f * 900));
    EXPECT_NE(log.find("wayland: first window size 1440x900 lowered to"), std::string::npos) << log;
    windowDestroy(w);
}

TEST(WaylandWindow, ScaleFromTheEnvironment) {
    setenv("TLV_DPI_SCALE", "1.5", 1);
    PlatformWindow* w = windowCreateScaled("scaled", 801, 601);
    // Cleared before the first assertion, so a failure cannot leave the scale set for later tests.
    // It also means the scale has to be read during creation.
    unsetenv("TLV_DPI_SCALE");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(windowScale(w), 1.5f);
    int fw, fh, lw, lh;
    windowFramebufferSize(w, &fw, &fh);
    windowLogicalSize(w, &lw, &lh);
    EXPECT_EQ(lw, 801);
    EXPECT_EQ(lh, 601);
    EXPECT_EQ(fw, 1202);  // 801 x 1.5 = 1201.5 rounds up
    EXPECT_EQ(fh, 902);
    windowDestroy(w);
}

// Last: this one kills its own compositor.
TEST(WaylandWindow, LostConnectionMakesEveryOperationANoOp) {
    WaylandCompositor own;
    ASSERT_TRUE(compositorStartWeston(&own, "talvo-test-lost"));
    compositorExport(&own);
    PlatformWindow* w = windowCreate("doomed", 200, 150);
    ASSERT_NE(w, nullptr);
    softBuffersCreate(w, 200, 150);
    drawFrame(w, 0x123456);
    compositorStop(&own);
    // Windows opened from here on must reach the shared compositor again; the doomed window keeps
    // its dead connection.
    compositorExport(&g_weston);
    StderrCapture capture;
    std::vector<PlatformEvent> events;
    // The loss is noticed while pumping, and the program hears of it as an ordinary close event.
    pumpFor(w, 200, &events);
    EXPECT_TRUE(hasEvent(events, PLATFORM_EVENT_CLOSE));
    EXPECT_EQ(windowShouldClose(w), 1);
    EXPECT_TRUE(windowSessionLost(w));
    EXPECT_EQ(softBufferAcquire(w, 200, 150), nullptr);
    EXPECT_EQ(softBufferPresent(w), 0);
    EXPECT_EQ(windowClipboardSetText(w, "abc", 3), 0);
    EXPECT_EQ(windowSetPointerLock(w, 1), 0);
    EXPECT_EQ(windowCreatePopup(w, 10, 10), nullptr);
    windowRequestFrame(w);
    // No compositor is left to answer, so this wait has to return by itself instead of blocking.
    windowWaitFrame(w);
    windowSetSize(w, 300, 300);
    windowSetTitle(w, "still");
    windowHide(w);
    windowMap(w);
    pumpFor(w, 50, nullptr);
    windowDestroy(w);
    std::string log = capture.take();
    size_t first = log.find("wayland: display connection lost");
    EXPECT_NE(first, std::string::npos) << log;
    // The loss is logged once, however many calls follow on the dead window.
    EXPECT_EQ(log.find("wayland: display connection lost", first + 1), std::string::npos);
    // A fresh window after that opens a new connection.
    PlatformWindow* fresh = windowCreate("fresh", 100, 100);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(windowSessionLost(fresh));
    windowDestroy(fresh);
}

}  // namespace
