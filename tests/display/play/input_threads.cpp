// Key and mouse injection into a real private Xvfb: a client window
// records every event it receives, and the test checks it got exactly the
// events sent.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "play/capture.h"
#include "play/input.h"
#include "play/session.h"
#include "play_support.h"
#include "test_util.h"

// The tests send input with playKeyInject and mouseInject, and the client process writes each
// event it receives to a record file. newEvents waits for the last expected line and returns the
// lines added since the previous call, so a missing, extra or reordered event fails the
// comparison. SetUp must start the server, then the client, then the injecting connection, and
// puts the pointer at 360, 240, from which the expected positions are counted. Time for the mouse
// interval comes from a fake clock that moves only through advanceMs. The constructor passes the
// command line to playClientMaybeRun before main.
__attribute__((constructor)) static void playClientEntry(int argc, char** argv) { playClientMaybeRun(argc, argv); }

// In nanoseconds, so advanceMs(2) adds 2,000,000. It is not reset between tests; they rely only on
// differences.
static std::atomic<uint64_t> gNow{1000000000000ull};
static uint64_t fakeClock() { return gNow.load(); }
static void advanceMs(int ms) { gNow.fetch_add((uint64_t)ms * 1000000ull); }

struct InputFixture : ::testing::Test {
    TempDir tmp;
    PlaySession* session = new PlaySession();
    pid_t client = -1;
    std::string record;
    size_t seen = 0;  // record lines already looked at

    void SetUp() override {
        ASSERT_TRUE(playTestXvfbStart(session, tmp.path.c_str())) << session->error;
        record = tmp.file("events");
        PlayClientLook look;  // the whole 720 x 480 screen
        client = playClientStart(session->display, session->xauthPath, record, look);
        ASSERT_GT(client, 0);
        ASSERT_TRUE(playWaitForText(record, "ready", 10000));
        std::string name = ":" + std::to_string(session->display);
        session->inputDisplay = XOpenDisplay(name.c_str());
        ASSERT_NE(session->inputDisplay, nullptr);
        XWarpPointer(session->inputDisplay, None, DefaultRootWindow(session->inputDisplay), 0, 0, 0, 0, 360, 240);
        XSync(session->inputDisplay, False);
        ASSERT_TRUE(playWaitForText(record, "motion 360 240", 5000));
        // Counted after the warp has arrived, so that its motion line is not returned as a new
        // event.
        seen = lines().size();
        clockSetOverride(fakeClock);  // the mouse interval reads it
    }
    void TearDown() override {
        // Closed while the server still runs, because Xlib's default handler ends the process when
        // a connection breaks. The pointer is null if SetUp failed early, as TearDown runs even
        // then.
        if (session->inputDisplay) XCloseDisplay(session->inputDisplay);
        playClientStop(client);
        EXPECT_TRUE(playTestXvfbStop(session));
        clockSetOverride(nullptr);
        // The scale and the clock override are global, so both are reset or they would carry over
        // into the next test.
        wineMouseScale.store(0.0f);
        delete session;
    }
    // Keeps only key, button and motion lines; others, such as "ready", would upset the
    // comparisons and the count in seen.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        std::istringstream in(readFile(record));
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("key", 0) == 0 || line.rfind("button", 0) == 0 || line.rfind("motion", 0) == 0)
                out.push_back(line);
        return out;
    }
    // The events since the last call, once the last expected one arrived.
    std::vector<std::string> newEvents(const std::string& last) {
        // The result is not checked: if the line never comes, the comparison in the caller fails
        // and shows what did arrive.
        playWaitForText(record, last, 20000);
        // A round trip through the server lets anything sent after it land too.
        XSync(session->inputDisplay, False);
        std::vector<std::string> all = lines();
        std::vector<std::string> fresh(all.begin() + (long)std::min(seen, all.size()), all.end());
        seen = all.size();
        return fresh;
    }
    // X key codes are the evdev codes plus 8. Usage 4, the A key, is evdev 30 and so gives "key
    // press 38".
    static std::string keyLine(const char* what, int usage) {
        return std::string("key ") + what + " " + std::to_string(keyHidToEvdev(usage) + 8);
    }
};

TEST_F(InputFixture, KeysArriveOnceWithTheirCodes) {
    const int a = 4, leftShift = 225;
    playKeyInject(session, a, true);
    playKeyInject(session, a, true);  // already down: nothing
    playKeyInject(session, leftShift, true);
    // Modifier bits count from usage 224, so left Shift, 225, is bit 1.
    EXPECT_EQ(session->modifierBits.load(), 1 << 1);
    playKeyInject(session, 3, true);  // usage 3 has no key code
    EXPECT_EQ(session->keysDown[3], 0);
    playKeyInject(session, a, false);
    playKeyInject(session, a, false);
    playKeyInject(session, leftShift, false);
    EXPECT_EQ(session->modifierBits.load(), 0);
    EXPECT_EQ(keyLine("press", a), "key press 38");
    std::vector<std::string> expect = {keyLine("press", a), keyLine("press", leftShift), keyLine("release", a),
                                       keyLine("release", leftShift)};
    EXPECT_EQ(newEvents(expect.back()), expect);
}

TEST_F(InputFixture, MotionWaitsForTheIntervalButButtonsDoNot) {
    session->mouseIntervalMs = 50;
    MouseAccumulator* m = &session->mouse;
    mouseInject(session, session->inputDisplay, m, {0, 0, 0, 0});  // a send just happened
    for (int i = 0; i < 10; i++) {
        advanceMs(2);
        mouseInject(session, session->inputDisplay, m, {1, 0, 0, 0});
    }
    XSync(session->inputDisplay, False);
    // Ten steps of 2 ms make 20 ms, still inside the 50 ms interval, so the motion is held back
    // and summed.
    EXPECT_EQ(m->pendingDx, 10);
    advanceMs(35);  // 55 ms since the last send
    mouseInject(session, session->inputDisplay, m, {0, 0, 0, 0});
    EXPECT_EQ(newEvents("motion 370 240"), std::vector<std::string>{"motion 370 240"});

    // Inside the interval: a button change goes out at once with the motion so far.
    advanceMs(5);
    mouseInject(session, session->inputDisplay, m, {3, -2, 0, 0});
    advanceMs(5);
    // The held 3, -2 and this 2, 0 add up to 5, -2, which takes the pointer from 370, 240 to 375,
    // 238. The motion must go first so that the click lands at the new position.
    mouseInject(session, session->inputDisplay, m, {2, 0, MOUSE_LEFT, 0});
    EXPECT_EQ(newEvents("button press 1"), (std::vector<std::string>{"motion 375 238", "button press 1"}));
    // Right and middle together: right first, and the left release.
    mouseInject(session, session->inputDisplay, m, {0, 0, MOUSE_RIGHT | MOUSE_MIDDLE | 0x100, 0});
    EXPECT_EQ(newEvents("button press 2"),
              (std::vector<std::string>{"button release 1", "button press 3", "button press 2"}));
    EXPECT_EQ(m->lastButtons, (uint32_t)(MOUSE_RIGHT | MOUSE_MIDDLE));
}

TEST_F(InputFixture, WheelStepsAreClampedToEight) {
    MouseAccumulator* m = &session->mouse;
    // X reports the wheel as button clicks, 4 for up and 5 for down. The 20 steps become 8 press
    // and release pairs, and the rest is not carried into the next call.
    mouseInject(session, session->inputDisplay, m, {0, 0, 0, 20});
    std::vector<std::string> up;
    for (int i = 0; i < 8; i++) {
        up.push_back("button press 4");
        up.push_back("button release 4");
    }
    mouseInject(session, session->inputDisplay, m, {0, 0, 0, -2});
    up.insert(up.end(), {"button press 5", "button release 5", "button press 5", "button release 5"});
    // Wait for the last of them: count the lines.
    waitFor(20000, [&] { return lines().size() >= seen + up.size(); }, 10);
    EXPECT_EQ(newEvents("button release 5"), up);
}

TEST_F(InputFixture, WindowsScaleMultipliesMotion) {
    wineMouseScale.store(3.6f);
    // 10 * 3.6 is 36 and -5 * 3.6 is -18, so the pointer goes from 360, 240 to 396, 222.
    mouseInject(session, session->inputDisplay, &session->mouse, {10, -5, 0, 0});
    EXPECT_EQ(newEvents("motion 396 222"), std::vector<std::string>{"motion 396 222"});
}

TEST_F(InputFixture, NoConnectionDropsTheMotion) {
    MouseAccumulator* m = &session->mouse;
    mouseInject(session, nullptr, m, {7, 7, 0, 0});
    EXPECT_EQ(m->pendingDx, 0);
    EXPECT_EQ(m->pendingDy, 0);
    // Had the 7, 7 been kept, this step would end at 368, 247 instead of 361, 240.
    mouseInject(session, session->inputDisplay, m, {1, 0, 0, 0});
    EXPECT_EQ(newEvents("motion 361 240"), std::vector<std::string>{"motion 361 240"});
}

TEST_F(InputFixture, ReleaseLetsGoOfEverything) {
    playKeyInject(session, 4, true);
    playKeyInject(session, 224, true);  // left Control
    mouseInject(session, session->inputDisplay, &session->mouse, {0, 0, MOUSE_LEFT, 0});
    // Called only to move seen past the presses, so that the next call returns just the releases.
    newEvents("button press 1");
    localKeysRelease(session);
    std::vector<std::string> got = newEvents("button release 1");
    EXPECT_EQ(got, (std::vector<std::string>{keyLine("release", 4), keyLine("release", 224), "button release 1"}));
    for (int u = 0; u < PLAY_KEY_COUNT; u++) EXPECT_EQ(session->keysDown[u], 0) << u;
    EXPECT_EQ(session->modifierBits.load(), 0);
    EXPECT_EQ(session->mouse.lastButtons, 0u);
    // Nothing is held any more: a second release sends nothing.
    localKeysRelease(session);
    // A marker event: anything the second release had sent would stand before this motion in the
    // record.
    mouseInject(session, session->inputDisplay, &session->mouse, {1, 0, 0, 0});
    EXPECT_EQ(newEvents("motion 361 240"), std::vector<std::string>{"motion 361 240"});
}
