#pragma once
// The game window's input: the player's keys and mouse into the own game's
// private display (XTest), or to the session host as key-state and mouse
// packets on a guest; the screenshot and pointer-release bindings, the
// pointer lock taken by a click on the picture, and the release hint.
// Main thread only.
#include <cstddef>
#include <cstdint>
#include <mutex>

struct KeyLogEntry;
struct UiContext;

constexpr int32_t BINDING_CODE_MASK = 0xFFFF;
constexpr int32_t BINDING_MODIFIER_SHIFT = 16;
constexpr int32_t BINDING_MIDDLE = 257;
constexpr int32_t BINDING_BACK = 258;
constexpr int32_t BINDING_FORWARD = 259;
constexpr int GAME_KEY_LOG_MAX = 64;
constexpr size_t GUEST_KEY_PACKET = 37;
constexpr size_t GUEST_MOUSE_PACKET = 11;
constexpr uint8_t GUEST_KIND_KEYS = 5;
constexpr uint8_t GUEST_KIND_MOUSE = 10;
constexpr int GUEST_WHEEL_MAX = 8;
constexpr int32_t GUEST_CONNECTED = 4;  // the session state of a connected guest

// A guest's input towards the host: every field under lock. The session
// guest owns the record and its send hook.
struct GuestInput {
    std::mutex* lock;
    int32_t state;            // the session state word
    uint8_t keys[32];         // bit u % 8 of byte u / 8: usage u held
    uint32_t keySequence;
    uint64_t keySentNs;
    uint16_t totalX, totalY;  // running motion totals, wrapping
    uint8_t lastButtons;
    int32_t wheel;            // accumulated steps not yet sent
    uint32_t mouseSequence;
    uint64_t mouseSentNs;
    void (*send)(void* user, const uint8_t* packet, size_t length);
    void* user;
};

// What a key-log entry does in the game window.
enum GameKeyRoute : int32_t {
    GAME_KEY_PASS = 0,        // to the game
    GAME_KEY_SCREENSHOT = 1,  // the screenshot binding (press: take one)
    GAME_KEY_RELEASE = 2,     // the release binding while locked (press: release)
    GAME_KEY_DROP = 3,        // no usage the game can take
};

// A key-log entry matches a binding: same usage, same four modifier bits.
bool bindingMatches(int32_t binding, int32_t usage, uint32_t modifiers);
// Where a (non-repeat) key-log entry goes.
GameKeyRoute gameKeyRoute(int32_t usage, uint32_t modifiers, bool ownGame, bool locked, int32_t shotBinding,
                          int32_t releaseBinding);
// Whether the pointer buttons of this frame release a locked pointer.
bool gameMouseReleases(int32_t releaseBinding, bool releaseMiddle, uint32_t modifiers, bool middlePress,
                       bool backPress, bool forwardPress);
// The motion scale into the game's 320-unit frame of reference.
float gameMotionScale(float boxWidth, int nativeWidth, int nativeHeight, int cropWidth);
// Adds scaled motion to the remainder and takes the whole units out.
void gameMotionStep(float* remainderX, float* remainderY, float dx, float dy, float f, int* ix, int* iy);
// The release hint's text; false when there is none.
bool gameHintText(int32_t releaseBinding, bool releaseMiddle, char* out, size_t size);

// Guest packets.
void guestKeyPacket(uint8_t out[GUEST_KEY_PACKET], uint32_t sequence, const uint8_t keys[32]);
void guestMousePacket(uint8_t out[GUEST_MOUSE_PACKET], uint32_t sequence, uint16_t totalX, uint16_t totalY,
                      uint8_t buttons, int32_t wheel);
// A guest's key change: the bit set or cleared, and when it changed the key
// state sent twice with consecutive sequence numbers.
void guestKeySend(GuestInput* guest, int usage, bool pressed);
// A guest's mouse step; sent twice (the same bytes) when anything changed.
void guestMouseSend(GuestInput* guest, int ix, int iy, uint8_t buttons, int32_t wheel);
// The buttons let go when the pointer is not locked (sent when any was held).
void guestMouseRelease(GuestInput* guest);
// The empty key state sent once (the overlay opening).
void guestKeysClear(GuestInput* guest);

// One pass of input routing in the game window's frame.
void playInput(UiContext* ctx);
// The release hint, while the pointer is locked and the hint is due.
void playHintDraw(UiContext* ctx);
// Releases the pointer lock of the game window.
void playRelease(UiContext* ctx);
