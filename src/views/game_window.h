#pragma once
// The game window: the separate window that shows the running game's
// picture (the own game's capture, or a host's stream on a guest), sized to
// the game, with the in-game overlay over it and the player's input routed
// into the game. Main thread only.
#include <cstddef>
#include <cstdint>

#include "play/session.h"

struct App;
struct LauncherApp;
struct PlatformWindow;
struct Renderer;
struct Texture;
struct UiContext;

constexpr int GAME_WINDOW_OPEN_WIDTH = 1280;
constexpr int GAME_WINDOW_OPEN_HEIGHT = 960;
constexpr int GAME_WINDOW_MIN_WIDTH = 800;
constexpr int GAME_WINDOW_MIN_HEIGHT = 600;
constexpr int GAME_WINDOW_SCREEN_SHARE = 70;  // percent of the screen a first size may take
constexpr uint64_t GAME_FIT_SETTLE_NS = 1000000000ull;  // a resize before this is the fit's own
constexpr int GAME_FIT_SLACK = 2;                       // pixels a window may miss the asked size by
constexpr int GAME_FIT_MIN_WIDTH = 320;
constexpr int GAME_FIT_MIN_HEIGHT = 200;
constexpr int64_t GAME_SCALED_PIXELS_MAX = 16777216;
constexpr uint64_t GAME_HINT_NS = 4000000000ull;
constexpr int GAME_HINT_RELEASES = 2;  // above this many releases no hint is shown
constexpr int GAME_HINT_TEXT_MAX = 128;
constexpr uint64_t GAME_END_POLL_NS = 50000000ull;  // how often a pass looks for the game's end
extern const char* const PLAY_END_WINDOW_CLOSED;  // "the game window was closed"

struct GuestPicture;
struct GuestInput;

struct GameWindowState {
    UiContext* window;  // null while no game window exists
    Texture* gameTexture;
    uint64_t lastUploaded;
    // A frame was taken that the game texture does not hold yet: only the
    // plain drawing shows that texture, so it is brought up to date there.
    int32_t gameTextureStale;
    Texture* scaledTexture;
    uint8_t* scaledBuffer;
    int32_t scaledWidth, scaledHeight;
    uint64_t lastScaled;
    int32_t scaledValid;  // lastScaled names a built image
    // The source rows the scaled image was built from, so a new frame
    // re-scales and uploads only the rows that differ (keptRect: where in
    // the source they lie; keptNative: taken from the native picture).
    uint8_t* keptPicture;
    int32_t keptRect[4];
    int32_t keptNative;
    uint64_t endPollNs;  // when the game's end was last looked for
    Texture* guestTexture;
    int32_t guestWidth, guestHeight;
    uint8_t* guestCopy;   // the window's copy of the guest picture
    size_t guestCopyBytes;
    uint64_t guestTaken;
    int32_t fittedNativeWidth, fittedNativeHeight;
    int32_t fittedWidth, fittedHeight;
    uint64_t fitNs;
    int32_t sizedByPlayer;
    // The size the window was opened at, and, when the compositor gave it
    // less before the first fit, that room: a fit does not grow past it
    // while the screen is not known.
    int32_t openWidth, openHeight;
    int32_t roomWidth, roomHeight;
    int32_t roomRead;
    // Pointer lock and mouse. locked: the window system took the request;
    // lockActive: it said the pointer is held, which is when the game gets
    // relative motion. Until then the pointer's own moves over the picture
    // (pointerX, pointerY while pointerKnown) reach the game.
    int32_t locked;
    int32_t lockActive;
    float pointerX, pointerY;
    int32_t pointerKnown;
    uint64_t hintDeadlineNs;
    uint32_t suppressed;
    float remainderX, remainderY;
    uint32_t previousButtons;
    // The shared session's sides; null while none.
    const GuestPicture* guest;
    GuestInput* guestInput;
};

extern GameWindowState g_gameWindow;

// Opens the game window (1280 x 960, at least 800 x 600 times the scale);
// nothing when it is open or there is no App.
void gameWindowOpen(LauncherApp* launcher, const char* title);
// Closes it and frees its textures and buffers.
void gameWindowClose(LauncherApp* launcher);
// One frame of the game window; nothing while it is closed.
void gameWindowFrame();
// The fitting step of a frame (a Windows game whose own size is known).
void gameWindowFit(PlatformWindow* window);
// Frees the own game's textures and the scaled buffer (the session's stop).
void gameWindowPictureFree(GameWindowState* state);

// ---- the rules, apart from the window ----
// The size the game window opens at, in logical units: 1280 x 960, lowered
// keeping its shape to 70% of the screen (pixels, with the UI scale) when
// the screen is known, as the window system's first size does for a window
// of its own (which a child window does not get). screenWidth 0: unknown.
void gameWindowOpenSize(int screenWidth, int screenHeight, float scale, int* width, int* height);
// The window size asked for a native picture: k times it within the caps.
struct GameFit {
    int32_t width, height, k, capWidth, capHeight;
};
// screenWidth 0: the screen is not known; roomWidth above 0 (the window's
// size before its first fit, used while the screen is not known) caps the
// size as it is.
GameFit gameFitCompute(int nativeWidth, int nativeHeight, float scale, int gameHeight, int screenWidth,
                       int screenHeight, int roomWidth = 0, int roomHeight = 0);
// True when a framebuffer this far off the asked size was sized by the player.
bool gameFitResizedByPlayer(int fittedWidth, int fittedHeight, int width, int height);
// The 4:3 box, and the box that keeps a native aspect, centred in the view.
void gameBox43(float vw, float vh, float out[4]);
void gameBoxNative(float vw, float vh, int nativeWidth, int nativeHeight, float out[4]);
// The picture box the pointer locks to: native when known, else 4:3.
void gamePictureBox(float vw, float vh, int nativeWidth, int nativeHeight, int cropWidth, float out[4]);
// The rectangle of the 720 x 480 frame a crop names; false for no crop
// (outside 1..720 x 1..480), then the whole frame.
bool gameCropRect(int cropValid, int cropWidth, int cropHeight, int out[4]);
// True when a picture box leaves nothing of the view around it.
bool gameBoxCoversView(const float box[4], float vw, float vh);
// Nearest filtering when the picture lands on a whole multiple of its size.
bool gameFilterNearest(float scale, float boxWidth, int textureWidth);
// Pixel replication of a source rectangle (stride in bytes) kx by ky times
// into out (sw * kx by sh * ky, RGBA).
void gamePrescale(const uint8_t* source, int stride, int sx, int sy, int sw, int sh, int kx, int ky, uint8_t* out);
// The rows of a source rectangle (stride in bytes) that differ from kept
// (sw * 4 bytes a row, sh rows); false when none does, else the first and
// last changed rows.
bool gameChangedRows(const uint8_t* kept, const uint8_t* source, int stride, int sx, int sy, int sw, int sh,
                     int* first, int* last);
// Brings a pre-scaled image (gamePrescale's out, kx, ky) and kept up to
// date with a new source in rows first..last only; the result is what
// gamePrescale of the whole new source gives when no other row changed.
void gamePrescaleRows(const uint8_t* source, int stride, int sx, int sy, int sw, int kx, int ky, int first, int last,
                      uint8_t* out, uint8_t* kept);
// Copies a guest picture into the window's guest texture: updated in place
// while its size stays, else replaced by one of the new size. False when
// the texture could not be made.
bool gameGuestTextureSet(GameWindowState* state, Renderer* r, const uint8_t* rgba, int width, int height);
