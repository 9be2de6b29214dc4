// XTest injection of keys and relative mouse input into the private display.
#include "play/input.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <cmath>

#include "core/boottrace.h"
#include "core/platform_posix.h"
#include "play/capture.h"

// Turns key changes and relative mouse input into XTest events on an X display. Keys are sent at
// once and mirrored in the session's keysDown and modifierBits, while mouse motion gathers in an
// accumulator until it is due. Letting go of everything relies on both records, so events sent
// around these functions would not be released. Each path ends in a flush, since Xlib otherwise
// holds requests back in its buffer.
static constexpr int X_KEYCODE_OFFSET = 8;  // X key codes are Linux input codes + 8

static void modifierTrack(PlaySession* session, int usage, bool pressed) {
    // Usages 224 to 231 map to bits 0 to 7, so 225 sets bit 1.
    if (usage < PLAY_MODIFIER_FIRST || usage > PLAY_MODIFIER_LAST) return;
    const int32_t bit = 1 << (usage - PLAY_MODIFIER_FIRST);
    if (pressed) session->modifierBits.fetch_or(bit);
    else session->modifierBits.fetch_and(~bit);
}

void playKeyInject(PlaySession* session, int usage, bool pressed) {
    if (!playDisplayAlive(session->inputDisplay) || usage < 1 || usage >= PLAY_KEY_COUNT) return;
    // Drops repeats, and also a release whose press was never sent.
    if (session->keysDown[usage] == (pressed ? 1 : 0)) return;
    const int code = keyHidToEvdev(usage);
    // Leaves before anything is recorded, so keysDown lists only keys that have a key code.
    if (code <= 0) return;
    session->keysDown[usage] = pressed ? 1 : 0;
    modifierTrack(session, usage, pressed);
    XTestFakeKeyEvent(session->inputDisplay, (unsigned)(code + X_KEYCODE_OFFSET), pressed ? True : False, CurrentTime);
    XFlush(session->inputDisplay);
}

void mouseInject(PlaySession* session, Display* connection, MouseAccumulator* accumulator, MouseInput input) {
    // Added before the check for what is due, so motion held back by the interval is sent later:
    // steps of 3 and 2 go out as 5.
    accumulator->pendingDx += input.dx;
    accumulator->pendingDy += input.dy;
    const uint32_t buttons = input.buttons & MOUSE_BUTTON_MASK;
    const uint64_t now = clockNowNs();
    const int interval = session ? session->mouseIntervalMs : 0;
    // Button changes and wheel steps do not wait, and they take the pending motion with them. With
    // an interval of 0 nothing waits.
    if (buttons == accumulator->lastButtons && input.wheel == 0 &&
        now - accumulator->lastSentNs < (uint64_t)(interval > 0 ? interval : 0) * 1000000ull)
        return;
    int dx = accumulator->pendingDx, dy = accumulator->pendingDy;
    accumulator->pendingDx = 0;
    accumulator->pendingDy = 0;
    accumulator->lastSentNs = now;
    // The motion is already cleared here, so it is not replayed later. lastButtons is still the
    // old value, so a button change is noticed again on a live connection.
    if (!playDisplayAlive(connection)) return;
    // Going from left (1) to left and right (3) leaves 2: only the right button is sent.
    const uint32_t changedButtons = buttons ^ accumulator->lastButtons;
    accumulator->lastButtons = buttons;
    int wheel = input.wheel;
    if (wheel > PLAY_WHEEL_MAX) wheel = PLAY_WHEEL_MAX;
    if (wheel < -PLAY_WHEEL_MAX) wheel = -PLAY_WHEEL_MAX;
    const bool motion = dx != 0 || dy != 0;
    if (!motion && changedButtons == 0 && wheel == 0) return;
    if (motion) {
        const float scale = wineMouseScale.load();
        if (scale > 0.0f) {
            dx = (int)lroundf((float)dx * scale);
            dy = (int)lroundf((float)dy * scale);
        }
        // Sent ahead of the buttons, so that a click lands where the pointer has moved to.
        XTestFakeRelativeMotionEvent(connection, dx, dy, CurrentTime);
    }
    // X numbers the middle button 2 and the right one 3, unlike the order of the bits.
    static const struct {
        uint32_t bit;
        unsigned xButton;
    } kButtons[] = {{MOUSE_LEFT, 1}, {MOUSE_RIGHT, 3}, {MOUSE_MIDDLE, 2}};
    for (const auto& b : kButtons)
        if (changedButtons & b.bit)
            XTestFakeButtonEvent(connection, b.xButton, (buttons & b.bit) ? True : False, CurrentTime);
    // X reports the wheel as buttons 4 (up) and 5 (down), with one press and release for each
    // step.
    const unsigned wheelButton = wheel > 0 ? 4 : 5;
    for (int i = 0; i < (wheel > 0 ? wheel : -wheel); i++) {
        XTestFakeButtonEvent(connection, wheelButton, True, CurrentTime);
        XTestFakeButtonEvent(connection, wheelButton, False, CurrentTime);
    }
    XFlush(connection);
}

void localKeysRelease(PlaySession* session) {
    for (int usage = 1; usage < PLAY_KEY_COUNT && playDisplayAlive(session->inputDisplay); usage++) {
        if (!session->keysDown[usage]) continue;
        const int code = keyHidToEvdev(usage);
        if (code <= 0) continue;
        session->keysDown[usage] = 0;
        modifierTrack(session, usage, false);
        XTestFakeKeyEvent(session->inputDisplay, (unsigned)(code + X_KEYCODE_OFFSET), False, CurrentTime);
        XFlush(session->inputDisplay);
    }
    // No buttons set means that every button still held in lastButtons counts as changed and is
    // released.
    mouseInject(session, session->inputDisplay, &session->mouse, MouseInput{0, 0, 0, 0});
}
