#pragma once
// Screenshots of the running game: the main thread copies the current
// picture, a writer thread stores it as a PNG at its own size and as a
// second PNG scaled to the presentation size, in one folder per game.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <thread>

#include "play/session.h"

constexpr size_t SCREENSHOT_DIR_BYTES = 1200;
constexpr size_t SCREENSHOT_PATH_BYTES = 1300;
constexpr int SCREENSHOT_NAME_VARIANTS = 99;  // "-2" up to "-99" after the plain name
constexpr int SCREENSHOT_NATIVE_LONG_SIDE = 1280;
constexpr int SCREENSHOT_DOS_WIDTH = 1600;
constexpr int SCREENSHOT_DOS_HEIGHT = 1200;

// The session's screenshot slot: at most one shot is written at a time.
struct PlayShot {
    uint8_t* pixels;  // RGBA copy; owned by the writer while shotBusy is set
    int32_t width;
    int32_t height;
    int32_t native;   // a Windows game's own picture
    std::thread writer;                 // main thread starts and joins it
    std::atomic<int32_t> shotBusy;      // set by the main thread, cleared by the writer
    char dir[SCREENSHOT_DIR_BYTES];
};

// "<data>/screenshots/<game id>".
void screenshotDir(int gameId, char out[SCREENSHOT_DIR_BYTES]);
// Takes a screenshot of the session's game; logs a warning when none was taken.
void gameScreenshot(PlaySession* session, int gameId);
// Thread body: names and writes the two files, then frees the copy.
void playShotWork(PlaySession* session);
// Waits for a running writer and empties the slot (the session's stop).
void playShotJoin();
bool playShotBusy();

// The scaled size of a w x h picture.
void screenshotScaledSize(int w, int h, bool native, int* outWidth, int* outHeight);
// RGBA w x h into RGB W x H: box average when smaller both ways, else the
// sharp bilinear enlargement.
void screenshotScale(const uint8_t* rgba, int w, int h, uint8_t* rgb, int W, int H);

// Test seam: the wall clock the file names are made from; null restores time().
void screenshotSetTimeOverride(time_t (*now)());
