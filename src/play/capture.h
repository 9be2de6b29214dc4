#pragma once
// Copies the private X server's screen into the session's 720 x 480 frame
// whenever it changes. playCapture serves DOS games (the game's picture
// size inside the screen comes from the DOSBox log); playWineCapture serves
// Windows games on a 1024 x 768 server and is also that server's window
// manager.
#include <atomic>
#include <cstdint>

#include "play/log.h"
#include "play/session.h"

constexpr int PLAY_WINE_SCREEN_WIDTH = 1024;
constexpr int PLAY_WINE_SCREEN_HEIGHT = 768;
constexpr int PLAY_DARK_MAX = 8;               // a channel at most this is dark
constexpr int PLAY_DOS_NODAMAGE_SLEEP_MS = 4;
constexpr int PLAY_DOS_DAMAGE_WAIT_MS = 50;
constexpr int PLAY_WINE_NODAMAGE_SLEEP_MS = 16;
constexpr int PLAY_WINE_DAMAGE_WAIT_MS = 30;
constexpr uint64_t PLAY_WINE_SCAN_NS = 250000000ull;
constexpr uint64_t PLAY_WINE_DETECT_NS = 250000000ull;
constexpr int PLAY_WINE_CANDIDATES = 64;
constexpr int PLAY_WINE_MIN_WIDTH = 64;
constexpr int PLAY_WINE_MIN_HEIGHT = 48;
constexpr int PLAY_WINE_STATE_ATOMS = 16;
constexpr int PLAY_NATIVE_SIZE_COUNT = 7;
extern const int kPlayNativeSizes[PLAY_NATIVE_SIZE_COUNT][2];

// Relative mouse motion of a Windows game is multiplied by this; 0 unknown.
extern std::atomic<float> wineMouseScale;

// Connections to the private X server that outlive it: when the server
// dies, lost is set and the connection goes quiet instead of Xlib ending
// the process; a lost connection is not used again (Xlib keeps it only fit
// for closing). playDisplayAlive: false for a lost or null connection, true
// for one not watched here. playDisplayClose closes one and forgets it.
_XDisplay* playDisplayOpen(const char* name, std::atomic<int>* lost);
void playDisplayClose(_XDisplay* display);
bool playDisplayAlive(_XDisplay* display);
void playDisplayWatch(_XDisplay* display, std::atomic<int>* lost);
void playDisplayUnwatch(_XDisplay* display);

// Thread bodies. playCapture opens its own connection; playWineCapture
// takes session->wmDisplay and closes it at the end. Both run until
// stopFlag is set.
void playCapture(PlaySession* session);
void playWineCapture(PlaySession* session);
// Raises and focuses the topmost window that can take the focus.
void playWineFocusTop(_XDisplay* display);
// The Windows start's own check window, which never takes the focus.
void playWineCheckWindowSet(unsigned long window);

// The size a w x h picture of the packaged DOS emulator is shown at in the
// frame, as the bundled build scales its own: the largest whole multiple
// that fits, else fitted keeping the aspect ratio.
void playDosPictureSize(int w, int h, int* outWidth, int* outHeight);
// Fits w x h into the frame keeping the aspect ratio, never enlarging.
void playFitSize(int w, int h, int* fitWidth, int* fitHeight);
// Native size detection on a whole 1024 x 768 screen of B G R X pixels.
// Returns the native size to keep in *width, *height (0 when none).
void playNativeDetect(const uint8_t* screen, int* width, int* height);
// Box-filters a w x h RGBA picture into a fw x fh rectangle of the frame
// at (left, top); alpha 255.
void playBoxFilter(const uint8_t* source, int w, int h, uint8_t* frame, int left, int top, int fw, int fh);
