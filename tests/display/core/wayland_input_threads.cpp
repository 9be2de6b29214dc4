// The Wayland layer against a real headless sway: keys and pointer events
// that come through the compositor's seat, the clipboard with wl-copy and
// wl-paste, server-side decorations and a layer overlay.
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "test_util.h"
#include "window_pump.h"
#include "wayland_clients.h"
#include "wayland_compositor.h"
#include "wayland_drag_source.h"

namespace {

// The one compositor the tests here share. SwayEnv fills it before the first test, and child
// programs such as wl-copy, wl-paste and grim find it through compositorEnv.
WaylandCompositor g_sway;

// gtest runs SetUp once before the first test and TearDown once after the last, so a single sway
// session serves the whole run. A selection or pointer position left by one test can therefore
// still be there in the next, and tests compare against a starting state or wait for the state
// they need.
class SwayEnv : public ::testing::Environment {
public:
    void SetUp() override {
        // The compositor's log is the failure message. A fatal failure here also keeps gtest from
        // running the tests.
        ASSERT_TRUE(compositorStartSway(&g_sway)) << readFile(g_sway.logPath);
        compositorExport(&g_sway);
        // A value inherited from the shell would change the decorations or the scale in every
        // test. The tests that want a client title bar set TLV_CSD themselves, just around window
        // creation.
        unsetenv("TLV_CSD");
        unsetenv("TLV_DPI_SCALE");
    }
    void TearDown() override { compositorStop(&g_sway); }
};
// This initializer registers the environment before main runs. gtest takes ownership of the object
// and deletes it, so it must not be deleted here.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new SwayEnv);

// A mapped window of the whole output, with one frame drawn.
PlatformWindow* openMappedWindow(const char* title) {
    // Returns null when creation fails, which callers must check. Otherwise the caller owns the
    // window and ends it with windowDestroy.
    PlatformWindow* w = windowCreate(title, 640, 480);
    if (!w) return nullptr;
    pumpFor(w, 100, nullptr);
    // Drawn twice: the compositor's tiling resizes the window once mapped.
    for (int round = 0; round < 2; round++) {
        int fw, fh;
        // The size is read anew in each round, because the tiling may have changed it after the
        // first frame and the buffers must match it.
        windowFramebufferSize(w, &fw, &fh);
        softBuffersCreate(w, fw, fh);
        uint32_t* pixels = softBufferAcquire(w, fw, fh);
        // Without a buffer the round goes on unpainted. The title bar test finds the content in a
        // screenshot by this fill, as 0x406080 without the alpha byte, so both places must change
        // together.
        if (pixels)
            for (int i = 0; i < fw * fh; i++) pixels[i] = 0xFF406080u;
        softBufferPresent(w);
        windowRequestFrame(w);
        windowWaitFrame(w);
        pumpFor(w, 200, nullptr);
    }
    return w;
}

// Copies the matching events in arrival order, so index 0 is the earliest, and the result stays
// valid after the source vector is cleared.
std::vector<PlatformEvent> ofType(const std::vector<PlatformEvent>& events, uint32_t type) {
    std::vector<PlatformEvent> out;
    for (const PlatformEvent& e : events)
        if (e.type == type) out.push_back(e);
    return out;
}

// Gives each test a fresh window and its own virtual input client. Tests send input through the
// client and then pump the window; events are collected only while pumping, and only if a vector
// is passed.
struct InputFixture : ::testing::Test {
    // A failed assertion in SetUp skips the test body but TearDown still runs, so the pointer
    // needs a defined value from the start.
    PlatformWindow* window = nullptr;
    TestInputClient input;
    void SetUp() override {
        ASSERT_TRUE(testInputOpen(&input));
        window = openMappedWindow("input");
        ASSERT_NE(window, nullptr);
        // The new keyboard and pointer reach the focused window; the keyboard
        // comes once sway has mapped it, later on a loaded machine.
        pumpFor(window, 200, nullptr);
        // The wait ends as soon as focus arrives, and 20000 is only its upper limit. Its outcome
        // is not checked here; KeyCarriesKeyCodeUsageAndText asserts the focus itself.
        pumpUntil(window, 20000, nullptr, [&] { return windowHasFocus(window) != 0; });
    }
    void TearDown() override {
        windowDestroy(window);
        testInputClose(&input);
    }
    // Takes an evdev key code and returns whatever the press and release caused: key down, text
    // and key up. Waiting for the release also keeps it from landing among the events of the next
    // tap, which callers that count events rely on.
    std::vector<PlatformEvent> tap(uint32_t code) {
        std::vector<PlatformEvent> events;
        testInputKey(&input, code, 1);
        testInputKey(&input, code, 0);
        pumpFor(window, 150, &events);
        // The release ends the tap; it may come later on a loaded machine.
        pumpUntil(window, 20000, &events, [&] { return !ofType(events, PLATFORM_EVENT_KEY_UP).empty(); });
        return events;
    }
};

TEST_F(InputFixture, KeyCarriesKeyCodeUsageAndText) {
    EXPECT_TRUE(windowHasFocus(window));
    std::vector<PlatformEvent> events = tap(30);  // the A key
    auto downs = ofType(events, PLATFORM_EVENT_KEY_DOWN);
    auto ups = ofType(events, PLATFORM_EVENT_KEY_UP);
    auto texts = ofType(events, PLATFORM_EVENT_TEXT);
    ASSERT_EQ(downs.size(), 1u);
    ASSERT_EQ(ups.size(), 1u);
    ASSERT_EQ(texts.size(), 1u);
    // One key has three numbers: evdev code 30 goes in, 97 (ASCII a) comes out as the key, and 4
    // is its USB HID usage. The typed text comes as a separate event.
    EXPECT_EQ(downs[0].key, 97u);
    EXPECT_EQ(downs[0].hidUsage, 4u);
    EXPECT_EQ(downs[0].modifiers, 0u);
    EXPECT_EQ(downs[0].repeat, 0u);
    EXPECT_NE(downs[0].time, 0u);
    EXPECT_STREQ(texts[0].text, "a");
    EXPECT_EQ(ups[0].key, 97u);
    EXPECT_EQ(ups[0].hidUsage, 4u);

    // Return, Escape and F1 map to the framework's codes.
    struct Case {
        uint32_t code, key, usage;
    } cases[] = {{28, 256, 40}, {1, 257, 41}, {59, 288, 58}, {105, 260, 80}};
    // Keys without a printable character are expected at 256 and above, so they cannot collide
    // with ASCII values such as 97. Only key downs are compared; any text these keys may give is
    // not judged.
    for (const Case& c : cases) {
        auto more = ofType(tap(c.code), PLATFORM_EVENT_KEY_DOWN);
        ASSERT_EQ(more.size(), 1u) << c.code;
        EXPECT_EQ(more[0].key, c.key) << c.code;
        EXPECT_EQ(more[0].hidUsage, c.usage) << c.code;
    }
}

TEST_F(InputFixture, ShiftKeepsKeyCodeAndChangesText) {
    std::vector<PlatformEvent> events;
    testInputKey(&input, 42, 1);  // left shift
    // Wayland sends modifier state in a message separate from the key events, so the client has to
    // send it too, before A is pressed. Mask 1 is shift, and 0 clears it again below.
    testInputModifiers(&input, 1);
    testInputKey(&input, 30, 1);
    testInputKey(&input, 30, 0);
    testInputKey(&input, 42, 0);
    testInputModifiers(&input, 0);
    pumpFor(window, 200, &events);
    auto downs = ofType(events, PLATFORM_EVENT_KEY_DOWN);
    auto texts = ofType(events, PLATFORM_EVENT_TEXT);
    ASSERT_EQ(downs.size(), 2u);
    // The shift press is sent before the modifiers message, yet its own event must already report
    // the bit.
    EXPECT_EQ(downs[0].key, 272u);  // Shift, with its own bit already set
    EXPECT_EQ(downs[0].modifiers, PLATFORM_MOD_SHIFT);
    EXPECT_EQ(downs[0].hidUsage, 225u);
    // The key stays 97 and does not become 65 for a capital A. Shift shows only in the modifiers
    // and in the text, so a shortcut can match the same key code either way.
    EXPECT_EQ(downs[1].key, 97u);
    EXPECT_EQ(downs[1].modifiers, PLATFORM_MOD_SHIFT);
    // Two keys went down but only A gives text.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_STREQ(texts[0].text, "A");
}

TEST_F(InputFixture, ControlGivesNoText) {
    std::vector<PlatformEvent> events;
    testInputKey(&input, 29, 1);  // left control
    // Mask 4 is control, as 1 is shift in the test above.
    testInputModifiers(&input, 4);
    testInputKey(&input, 46, 1);  // C
    testInputKey(&input, 46, 0);
    testInputKey(&input, 29, 0);
    testInputModifiers(&input, 0);
    pumpFor(window, 200, &events);
    auto downs = ofType(events, PLATFORM_EVENT_KEY_DOWN);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[1].key, 99u);
    EXPECT_EQ(downs[1].modifiers, PLATFORM_MOD_CONTROL);
    // Control with C could be turned into the control character 3; it must not reach the window as
    // typed text.
    EXPECT_TRUE(ofType(events, PLATFORM_EVENT_TEXT).empty());
}

TEST_F(InputFixture, HeldKeyRepeatsWithText) {
    std::vector<PlatformEvent> events;
    testInputKey(&input, 48, 1);  // B, held past the repeat delay
    // Only one press is sent, so the further key downs must come from key repeat. The window has
    // to be pumped meanwhile for them to be collected.
    pumpFor(window, 1100, &events);
    testInputKey(&input, 48, 0);
    pumpFor(window, 200, &events);
    auto downs = ofType(events, PLATFORM_EVENT_KEY_DOWN);
    auto texts = ofType(events, PLATFORM_EVENT_TEXT);
    // The first press and at least three repeats. The exact number depends on timing, so only a
    // lower bound is checked.
    ASSERT_GE(downs.size(), 4u);
    EXPECT_EQ(downs[0].repeat, 0u);
    for (size_t i = 1; i < downs.size(); i++) {
        EXPECT_EQ(downs[i].repeat, 1u);
        EXPECT_EQ(downs[i].key, 98u);
        EXPECT_EQ(downs[i].hidUsage, 5u);
    }
    // Each repeat brings its own text event, so holding a key types the letter again and again.
    EXPECT_EQ(texts.size(), downs.size());
    for (const PlatformEvent& t : texts) EXPECT_STREQ(t.text, "b");
    // Nothing more after the release.
    std::vector<PlatformEvent> after;
    // Collected into a new vector so that the repeats from before the release do not count.
    pumpFor(window, 300, &after);
    EXPECT_TRUE(ofType(after, PLATFORM_EVENT_KEY_DOWN).empty());
}

TEST_F(InputFixture, PointerMotionButtonsAndScroll) {
    std::vector<PlatformEvent> events;
    // The position is a fraction of the output given by the last two arguments: 500 of 1000 is the
    // middle on both axes, whatever the output's size. The checks below therefore test bounds and
    // not exact pixels.
    testInputMoveTo(&input, 500, 500, 1000, 1000);
    pumpFor(window, 150, &events);
    auto motions = ofType(events, PLATFORM_EVENT_MOTION);
    ASSERT_FALSE(motions.empty());
    int fw, fh;
    windowFramebufferSize(window, &fw, &fh);
    PlatformEvent last = motions.back();
    EXPECT_GT(last.x, 0);
    EXPECT_LT(last.x, fw);
    EXPECT_GT(last.y, 0);
    EXPECT_LT(last.y, fh);

    // Press and release in one frame: motion, down, up, all at one place.
    events.clear();
    testInputMoveTo(&input, 510, 510, 1000, 1000);
    // The false keeps the pointer frame open, and the true on the release closes it, so press and
    // release arrive together. A layer that kept only the final button state of a frame would lose
    // the click.
    testInputButton(&input, 0x110, 1, false);
    testInputButton(&input, 0x110, 0, true);
    pumpFor(window, 150, &events);
    std::vector<PlatformEvent> pointerEvents;
    // This range test relies on the pointer event types being numbered consecutively from MOTION
    // to SCROLL.
    for (const PlatformEvent& e : events)
        if (e.type >= PLATFORM_EVENT_MOTION && e.type <= PLATFORM_EVENT_SCROLL) pointerEvents.push_back(e);
    ASSERT_GE(pointerEvents.size(), 3u);
    // Indexed from the end, since more than one motion may come before the press.
    size_t n = pointerEvents.size();
    EXPECT_EQ(pointerEvents[n - 2].type, PLATFORM_EVENT_BUTTON_DOWN);
    EXPECT_EQ(pointerEvents[n - 1].type, PLATFORM_EVENT_BUTTON_UP);
    EXPECT_EQ(pointerEvents[n - 2].button, 1u);
    EXPECT_EQ(pointerEvents[n - 2].x, pointerEvents[n - 1].x);
    EXPECT_EQ(pointerEvents[n - 2].y, pointerEvents[n - 1].y);
    // The window's record of held buttons must be empty again even though both changes came in one
    // frame.
    EXPECT_EQ(window->pointerButtons, 0u);

    // The evdev order is not kept: 0x111 becomes 3 and 0x112 becomes 2. The side buttons start at
    // 8, as in X11, where 4 to 7 stand for scrolling.
    struct Case {
        uint32_t evdev, button;
    } buttons[] = {{0x111, 3}, {0x112, 2}, {0x113, 8}, {0x114, 9}};
    for (const Case& c : buttons) {
        events.clear();
        testInputButton(&input, c.evdev, 1);
        testInputButton(&input, c.evdev, 0);
        pumpFor(window, 100, &events);
        auto downs = ofType(events, PLATFORM_EVENT_BUTTON_DOWN);
        ASSERT_EQ(downs.size(), 1u) << c.evdev;
        EXPECT_EQ(downs[0].button, c.button);
    }

    // A wheel notch down scrolls by -1, up by +1.
    events.clear();
    testInputWheel(&input, 0, 1);
    pumpFor(window, 100, &events);
    auto scrolls = ofType(events, PLATFORM_EVENT_SCROLL);
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_FLOAT_EQ(scrolls[0].scrollY, -1.0f);
    EXPECT_FLOAT_EQ(scrolls[0].scrollX, 0.0f);
    events.clear();
    // Two notches sent at once must arrive as one event with the value 2, not as two events. The
    // sign is the reverse of what the client sends.
    testInputWheel(&input, 0, -2);
    pumpFor(window, 100, &events);
    scrolls = ofType(events, PLATFORM_EVENT_SCROLL);
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_FLOAT_EQ(scrolls[0].scrollY, 2.0f);
}

TEST_F(InputFixture, PointerLockGivesRelativeMotion) {
    testInputMoveTo(&input, 500, 500, 1000, 1000);
    pumpFor(window, 100, nullptr);
    // A return of 1 means the request was accepted. The compositor grants the lock later, so the
    // window is pumped until windowPointerLocked reports it.
    ASSERT_EQ(windowSetPointerLock(window, 1), 1);
    EXPECT_EQ(windowSetPointerLock(window, 1), 1);  // already requested
    pumpUntil(window, 20000, nullptr, [&] { return windowPointerLocked(window) != 0; });
    EXPECT_EQ(windowPointerLocked(window), 1);
    float dx = 0, dy = 0;
    // Taking the motion also resets it, so this call drops whatever gathered before. The two
    // motions then add up to 7 + 2 = 9 and -3 - 1 = -4, and a further take gives zero.
    windowTakeRelativeMotion(window, &dx, &dy);
    testInputMotion(&input, 7, -3);
    testInputMotion(&input, 2, -1);
    pumpFor(window, 150, nullptr);
    windowTakeRelativeMotion(window, &dx, &dy);
    EXPECT_FLOAT_EQ(dx, 9.0f);
    EXPECT_FLOAT_EQ(dy, -4.0f);
    windowTakeRelativeMotion(window, &dx, &dy);
    EXPECT_FLOAT_EQ(dx, 0.0f);
    EXPECT_FLOAT_EQ(dy, 0.0f);
    // Unlike locking, releasing shows at once, with no pumping in between.
    EXPECT_EQ(windowSetPointerLock(window, 0), 1);
    EXPECT_EQ(windowPointerLocked(window), 0);
}

TEST_F(InputFixture, CopiedTextIsPastedByWlPaste) {
    tap(57);  // a fresh input serial for the selection
    // The clip functions work on the window set here. It is unset at the end of the test, before
    // TearDown destroys the window, so that no later call reaches a dead one.
    clipSetWindow(window);
    const std::string text = "kopioitu teksti äö";
    ASSERT_EQ(windowClipboardSetText(window, text.data(), (int)text.size()), 1);
    // Pasting inside the launcher needs no compositor round.
    int length = 0;
    // The caller owns the returned bytes and frees them with platformFree.
    char* own = clipPaste(&length);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own, (size_t)length), text);
    platformFree(own);

    TempDir dir;
    BackgroundProgram paste;
    ASSERT_TRUE(backgroundStart(&paste, {"wl-paste", "--no-newline"}, compositorEnv(&g_sway), dir.file("out")));
    // wl-paste gets its data from this window through the compositor, so the window must keep
    // handling events while the program runs. Simply waiting for it to exit would leave both sides
    // stuck.
    pumpUntil(window, 20000, nullptr, [&] { return backgroundPoll(&paste) != 0; });
    if (paste.pid > 0) backgroundKill(&paste);
    EXPECT_EQ(paste.status, 0);
    EXPECT_EQ(readFile(dir.file("out")), text);
    clipSetWindow(nullptr);
}

TEST_F(InputFixture, TextFromWlCopyIsPastedIntoTheWindow) {
    tap(57);
    // The generation changes when the clipboard's offer does. Remembering the old value lets the
    // test tell a new selection from one left by an earlier test.
    uint32_t before = 0;
    windowClipboardOffer(window, &before);
    TempDir dir;
    BackgroundProgram copy;
    // With --foreground wl-copy stays alive to serve the selection, so it must run in the
    // background and be killed at the end.
    ASSERT_TRUE(backgroundStart(&copy, {"wl-copy", "--foreground", "tekstiä muualta"}, compositorEnv(&g_sway),
                                dir.file("log")));
    uint32_t generation = before;
    pumpUntil(window, 20000, nullptr, [&] {
        windowClipboardOffer(window, &generation);
        return generation != before;
    });
    EXPECT_NE(generation, before);
    EXPECT_EQ(windowClipboardOffer(window, nullptr), 0);  // plain text only
    clipSetWindow(window);
    char buffer[64];
    int n = clipPasteInto(buffer, sizeof buffer);
    // The end of an earlier selection may have been the change seen first.
    pumpUntil(window, 20000, nullptr, [&] {
        if (strcmp(buffer, "tekstiä muualta") == 0) return true;
        n = clipPasteInto(buffer, sizeof buffer);
        return strcmp(buffer, "tekstiä muualta") == 0;
    });
    EXPECT_STREQ(buffer, "tekstiä muualta");
    // The count is in bytes without the terminator, so each ä counts as two.
    EXPECT_EQ(n, (int)strlen("tekstiä muualta"));
    char small[5];
    // Five bytes hold four characters and the terminator. The text is cut to fit, and the return
    // value is what was written, not the full length.
    EXPECT_EQ(clipPasteInto(small, sizeof small), 4);
    EXPECT_STREQ(small, "teks");
    clipSetWindow(nullptr);
    backgroundKill(&copy);
}

TEST_F(InputFixture, ClipboardKindsBesidesText) {
    tap(57);
    clipSetWindow(window);
    struct Case {
        const char* type;
        const char* data;
        int kind;
        const char* read;
    } cases[] = {
        {"text/html", "<b>hei</b>", CLIP_HTML, "<b>hei</b>"},
        {"text/uri-list", "file:///tmp/a%20b.txt", CLIP_FILES, "/tmp/a b.txt\n"},
    };
    for (const Case& c : cases) {
        uint32_t before = 0, generation = 0;
        windowClipboardOffer(window, &before);
        TempDir dir;
        BackgroundProgram copy;
        ASSERT_TRUE(backgroundStart(&copy, {"wl-copy", "--foreground", "--type", c.type, c.data},
                                    compositorEnv(&g_sway), dir.file("log")));
        // Wait for this selection; the end of an earlier one also counts as
        // a change.
        pumpUntil(window, 20000, nullptr, [&] { return windowClipboardOffer(window, &generation) == c.kind; });
        EXPECT_NE(generation, before);
        EXPECT_EQ(windowClipboardOffer(window, nullptr), c.kind) << c.type;
        int length = 0;
        // A file list comes back converted, not as offered: the file scheme is removed, %20
        // becomes a space and each path ends with a newline. HTML comes back unchanged.
        uint8_t* bytes = windowClipboardRead(window, c.kind, &length);
        ASSERT_NE(bytes, nullptr) << c.type;
        EXPECT_EQ(std::string((const char*)bytes, (size_t)length), c.read);
        platformFree(bytes);
        // Asking for a kind the selection does not offer gives null, even while another kind is
        // available.
        EXPECT_EQ(windowClipboardRead(window, CLIP_IMAGE, &length), nullptr);
        backgroundKill(&copy);
    }
    clipSetWindow(nullptr);
}

TEST_F(InputFixture, FilesDroppedFromAnotherProgramAreQueued) {
    TestDragSource source;
    source.types = {"text/plain", "text/uri-list"};
    source.bytes = "file:///tmp/a%20b.txt\r\nfile:///tmp/c.png\n# note\nfile:///tmp/d\n";
    // The source is a second client with its own window, opened after ours, so the tiling now
    // splits the output between the two.
    ASSERT_TRUE(dragSourceStart(&source));
    pumpUntil(window, 20000, nullptr, [&] { return source.mapped != 0; });
    ASSERT_TRUE(source.mapped);
    pumpFor(window, 300, nullptr);
    EXPECT_EQ(windowToplevelDragSupported(), 0);  // this compositor has no toplevel drags

    // The newer window is tiled on the right: press there, drag to ours.
    testInputMoveTo(&input, 750, 500, 1000, 1000);
    pumpFor(window, 100, nullptr);
    testInputButton(&input, 0x110, 1);
    pumpUntil(window, 20000, nullptr, [&] { return source.dragStarted != 0; });
    ASSERT_TRUE(source.dragStarted);
    std::vector<PlatformEvent> events;
    // Ten small moves, from 700 down to 250, carry the drag across into our window. Pumping after
    // each lets the window follow it as it would a real drag.
    for (int x = 700; x >= 250; x -= 50) {
        testInputMoveTo(&input, (uint32_t)x, 500, 1000, 1000);
        pumpFor(window, 20, &events);
    }
    pumpFor(window, 100, &events);
    int hx = -1, hy = -1, kind = 0;
    // Hovering is reported before the drop, with position and kind. The source lists plain text
    // first, but the uri list decides the kind.
    ASSERT_EQ(windowDropHover(window, &hx, &hy, &kind), 1);
    EXPECT_EQ(kind, CLIP_FILES);
    int fw, fh;
    windowFramebufferSize(window, &fw, &fh);
    EXPECT_GT(hx, 0);
    EXPECT_LT(hx, fw);
    EXPECT_TRUE(ofType(events, PLATFORM_EVENT_REDRAW).size() > 0);

    testInputButton(&input, 0x110, 0);
    char path[64];
    int x = -1, y = -1, got = 0;
    // A successful pop removes the file from the queue, so its result is kept in got; calling
    // again to check would take the next file.
    pumpUntil(window, 20000, nullptr, [&] { return (got = windowPopDroppedFile(window, path, sizeof path, &x, &y)) != 0; });
    ASSERT_EQ(got, 1);
    EXPECT_STREQ(path, "/tmp/a b.txt");
    EXPECT_EQ(x, hx);
    EXPECT_EQ(y, hy);
    int x2, y2;
    // The queue keeps the order of the list. The note line is skipped, so three paths come from
    // four lines, and all are placed where the drop happened.
    ASSERT_EQ(windowPopDroppedFile(window, path, sizeof path, &x2, &y2), 1);
    EXPECT_STREQ(path, "/tmp/c.png");
    EXPECT_EQ(x2, x);
    ASSERT_EQ(windowPopDroppedFile(window, path, 5, &x2, &y2), 1);
    EXPECT_STREQ(path, "/tmp");  // cut to the buffer
    // The shortened path was removed like the others, so it is not offered again with a larger
    // buffer.
    EXPECT_EQ(windowPopDroppedFile(window, path, sizeof path, &x2, &y2), 0);
    EXPECT_EQ(windowDropHover(window, &hx, &hy, &kind), 0);
    // The source counts its send after closing the pipe the window read.
    waitFor(20000, [&] { return source.sends.load() >= 1; }, 5);
    // Exactly one send: the window must not fetch the same drop twice.
    EXPECT_EQ(source.sends.load(), 1);
    dragSourceStop(&source);
}

TEST(WaylandSway, ServerSideDecorationsMeanNoClientTitleBar) {
    // The capture starts before the window exists, since the message it looks for would be written
    // while the window is being set up.
    StderrCapture capture;
    PlatformWindow* w = openMappedWindow("decorated");
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(windowHasClientTitleBar(w));
    windowDestroy(w);
    std::string log = capture.take();
    EXPECT_EQ(log.find("draws its own title bar"), std::string::npos);
}

// A screenshot of the output through grim, as 0xRRGGBB.
bool grimShot(std::vector<uint32_t>* rgb, int* width, int* height) {
    TempDir dir;
    // grim is a client of the same sway, so the shot shows what the compositor has really put on
    // the output, title bar included.
    RunResult r = runProgram({"/usr/bin/grim", dir.file("shot.png")}, compositorEnv(&g_sway), 30);
    if (getenv("TALVO_KEEP_SHOT")) runProgram({"/bin/cp", dir.file("shot.png"), getenv("TALVO_KEEP_SHOT")});
    if (r.status != 0) return false;
    int n;
    // Asking for three channels drops any alpha, so each pixel takes exactly three bytes in the
    // loop below.
    unsigned char* data = stbi_load(dir.file("shot.png").c_str(), width, height, &n, 3);
    if (!data) return false;
    rgb->resize((size_t)*width * (size_t)*height);
    for (size_t i = 0; i < rgb->size(); i++)
        (*rgb)[i] = ((uint32_t)data[i * 3] << 16) | ((uint32_t)data[i * 3 + 1] << 8) | data[i * 3 + 2];
    stbi_image_free(data);
    return true;
}

TEST(WaylandSway, ClientTitleBarCloseButtonClosesTheWindow) {
    TestInputClient input;
    ASSERT_TRUE(testInputOpen(&input));
    // The variable matters only while the window is being created; the bar stays after it is
    // unset.
    setenv("TLV_CSD", "1", 1);
    PlatformWindow* w = openMappedWindow("bar");
    unsetenv("TLV_CSD");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(windowHasClientTitleBar(w));
    std::vector<uint32_t> rgb;
    int sw = 0, sh = 0;
    ASSERT_TRUE(grimShot(&rgb, &sw, &sh));
    // The content's top-left corner, and the bar right above it.
    int cx = -1, cy = -1;
    // Scans row by row and stops at the first pixel of the fill colour, which is the topmost row's
    // leftmost one. If none is found, cy stays -1 and the check below fails.
    for (int i = 0; i < sw * sh && cx < 0; i++)
        if (rgb[(size_t)i] == 0x406080) {
            cx = i % sw;
            cy = i / sw;
        }
    // The bar needs 36 rows above the content. The pointer is later placed 18 rows up, in the
    // middle of them.
    ASSERT_GE(cy, 36);
    int fw, fh;
    windowFramebufferSize(w, &fw, &fh);
    uint32_t bar = rgb[(size_t)(cy - 20) * (size_t)sw + (size_t)(cx + fw / 2)];
    EXPECT_TRUE(bar == 0x2E2E33 || bar == 0x26262A) << std::hex << bar;

    // Pressing close and releasing over minimize does nothing.
    int closeX = cx + fw - 23, minimizeX = cx + fw - 115, barY = cy - 18;
    // Not cleared during this test, so the last checks cover the abandoned press as well as the
    // real click.
    std::vector<PlatformEvent> events;
    // With the screenshot's size as the extent, its pixel positions can be used directly. For
    // content at cx 0 and 1000 wide, close is at 977 and minimize at 885.
    testInputMoveTo(&input, (uint32_t)closeX, (uint32_t)barY, (uint32_t)sw, (uint32_t)sh);
    pumpFor(w, 100, &events);
    testInputButton(&input, 0x110, 1);
    testInputMoveTo(&input, (uint32_t)minimizeX, (uint32_t)barY, (uint32_t)sw, (uint32_t)sh);
    testInputButton(&input, 0x110, 0);
    pumpFor(w, 150, &events);
    EXPECT_EQ(windowShouldClose(w), 0);
    // Over close the button lights up; a click there asks to close.
    testInputMoveTo(&input, (uint32_t)closeX, (uint32_t)barY, (uint32_t)sw, (uint32_t)sh);
    pumpFor(w, 150, &events);
    ASSERT_TRUE(grimShot(&rgb, &sw, &sh));
    // Sampled 17 pixels left of the pointer and 12 above it, so the colour must fill the button
    // and not just the spot under the pointer.
    EXPECT_EQ(rgb[(size_t)(cy - 30) * (size_t)sw + (size_t)(cx + fw - 40)], 0xC42B1Cu);
    testInputButton(&input, 0x110, 1);
    testInputButton(&input, 0x110, 0);
    pumpFor(w, 150, &events);
    // Closing is only a request: the flag is set and an event is sent, but the window lives until
    // windowDestroy.
    EXPECT_EQ(windowShouldClose(w), 1);
    EXPECT_FALSE(ofType(events, PLATFORM_EVENT_CLOSE).empty());
    // Bar clicks are the bar's: the content saw no buttons.
    EXPECT_TRUE(ofType(events, PLATFORM_EVENT_BUTTON_DOWN).empty());
    windowDestroy(w);
    testInputClose(&input);
}

TEST(WaylandSway, ForcedClientTitleBar) {
    setenv("TLV_CSD", "1", 1);
    PlatformWindow* w = windowCreate("forced", 300, 200);
    unsetenv("TLV_CSD");
    ASSERT_NE(w, nullptr);
    // Known straight after creation, without pumping or drawing a frame.
    EXPECT_TRUE(windowHasClientTitleBar(w));
    windowDestroy(w);
}

TEST(WaylandSway, LayerOverlayIsConfigured) {
    // The first two values are the size the framebuffer must have. The name matches no output,
    // which must lead to a log line and not to a failed creation.
    LayerDesc layer = {200, 50, 4 | 2, "NO-SUCH-OUTPUT"};
    StderrCapture capture;
    PlatformWindow* w = windowCreateLayer("talvo-test-overlay", &layer);
    ASSERT_NE(w, nullptr);
    // Already true when windowCreateLayer returns, so the caller can draw without pumping first.
    EXPECT_TRUE(w->configured);
    int fw, fh;
    windowFramebufferSize(w, &fw, &fh);
    EXPECT_EQ(fw, 200);
    EXPECT_EQ(fh, 50);
    EXPECT_FALSE(windowHasClientTitleBar(w));
    windowHide(w);
    // Hiding discards the configured state, so the surface needs a new configure from the
    // compositor once windowMap shows it again.
    EXPECT_FALSE(w->configured);
    windowMap(w);
    // Saved here because w can no longer be read after windowDestroy.
    bool configured = w->configured;
    windowDestroy(w);
    std::string log = capture.take();
    // This sway does not configure a re-mapped layer surface; the layer says
    // so instead of waiting.
    EXPECT_TRUE(configured || log.find("wayland: no configure after the layer surface was shown again") !=
                                  std::string::npos);
    EXPECT_NE(log.find("wayland: output NO-SUCH-OUTPUT is not present"), std::string::npos);
}

}  // namespace
