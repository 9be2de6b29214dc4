#pragma once
// The player's keys and mouse, and the guests', reach the game as XTest
// events on the private X server. Keys come as USB HID usages; the mouse as
// relative motion, three buttons and wheel steps.
#include <cstdint>

#include "play/session.h"

constexpr int PLAY_WHEEL_MAX = 8;   // wheel steps sent by one call, either way
constexpr int PLAY_MODIFIER_FIRST = 224;
constexpr int PLAY_MODIFIER_LAST = 231;
constexpr int PLAY_KEY_STATE_BYTES = 32;

enum MouseButtonBits : uint32_t {
    MOUSE_LEFT = 1u << 0,
    MOUSE_RIGHT = 1u << 1,
    MOUSE_MIDDLE = 1u << 2,
    MOUSE_BUTTON_MASK = 7u,
};

struct MouseInput {
    int32_t dx;
    int32_t dy;
    uint32_t buttons;  // MouseButtonBits; other bits are ignored
    int32_t wheel;     // steps, positive up
};

// Pressed keys by HID usage: usage u is bit (u & 7) of byte u / 8.
struct KeyState {
    uint8_t bits[PLAY_KEY_STATE_BYTES];
};

// The local player's key: records it in keysDown and modifierBits and sends
// it over inputDisplay. Nothing when that key already is in that state, the
// usage has no key code or there is no inputDisplay.
void playKeyInject(PlaySession* session, int usage, bool pressed);
// Adds the motion to the accumulator and sends what is due over the
// connection (null: the due motion is dropped). session supplies the mouse
// interval and may be null (no interval).
void mouseInject(PlaySession* session, _XDisplay* connection, MouseAccumulator* accumulator, MouseInput input);
// Releases every key and mouse button the launcher holds for the local
// player on the game display.
void localKeysRelease(PlaySession* session);
