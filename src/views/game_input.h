#pragma once
// The game window's input: the player's keys and mouse into the own game's
// private display (XTest), or to the session host as key-state and mouse
// packets on a guest; the screenshot and pointer-release bindings, the
// pointer lock taken by a click on the picture, and the release hint.
// Main thread only.
#include <cstddef>
#include <cstdint>

struct KeyLogEntry;
struct UiContext;

constexpr int PLAY_RELEASES_MAX = 3;  // "play.releases" stops counting here

constexpr int32_t BINDING_CODE_MASK = 0xFFFF;
constexpr int32_t BINDING_MODIFIER_SHIFT = 16;
constexpr int32_t BINDING_MIDDLE = 257;
constexpr int32_t BINDING_BACK = 258;
constexpr int32_t BINDING_FORWARD = 259;
constexpr int GAME_KEY_LOG_MAX = 64;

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

// One pass of input routing in the game window's frame.
void playInput(UiContext* ctx);
// The release hint, while the pointer is locked and the hint is due.
void playHintDraw(UiContext* ctx);
// Releases the pointer lock of the game window and counts the release in
// "play.releases" (up to 3).
void playRelease(UiContext* ctx);
