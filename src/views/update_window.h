#pragma once
// The update window: a small child window of the main window that offers a
// newer release, shows its download, starts the update helper and tells of
// an update that failed or was rolled back. Main thread only.
#include <cstddef>
#include <cstdint>

struct UpdateState;

constexpr int32_t UPDATE_WINDOW_WIDTH = 520;          // logical units, times the main window's scale
constexpr int32_t UPDATE_WINDOW_OFFER_HEIGHT = 430;
constexpr int32_t UPDATE_WINDOW_NOTICE_HEIGHT = 240;
constexpr float UPDATE_PROGRESS_HEIGHT = 30;
constexpr float UPDATE_PROGRESS_RISE = 68;            // its top above the bottom of the body
constexpr int32_t UPDATE_WINDOW_ITEMS = 16;           // message, heading, the notes and a reason
constexpr size_t UPDATE_WINDOW_TEXT_MAX = 256;
constexpr size_t UPDATE_PROGRESS_LABEL_MAX = 32;
constexpr uint64_t UPDATE_MEGABYTE = 1000000;

enum UpdateWindowMode : int32_t {
    UPDATE_WINDOW_OFFER = 0,
    UPDATE_WINDOW_PROGRESS = 1,
    UPDATE_WINDOW_FAILED = 2,
    UPDATE_WINDOW_ROLLED_BACK = 3,
};

enum UpdateWindowItemKind : int32_t {
    UPDATE_ITEM_TEXT = 0,  // word-wrapped to the column
    UPDATE_ITEM_HEADING = 1,
};

// One piece of the window's text, with the room above it in theme spacings.
struct UpdateWindowItem {
    int32_t kind;
    float spaceBefore;
    char text[UPDATE_WINDOW_TEXT_MAX];
};

struct UpdateWindowBody {
    UpdateWindowItem items[UPDATE_WINDOW_ITEMS];
    int32_t count;
};

// Whether a game window is open or a game runs; an offer waits until it
// answers 0. Null: no game runs. Set by the play session.
extern int (*g_updateGameRunning)();

// Start-up: forgets what an earlier run showed (an open window is closed).
void updateWindowInit();
// The service pump, after the update steps: opens the window for a rolled
// back update or for an offer, each at most once per run.
void updateOpen();
// The window loop, every pass while the window is open.
void updateWindowFrame();
// Closes the window; a download in flight is cancelled. Harmless when closed.
void updateWindowClose();
int updateWindowIsOpen();
// The window's mode (UpdateWindowMode), -1 while it is closed.
int32_t updateWindowMode();

// Pieces of the frame, apart for tests.
// Megabytes of 1,000,000 bytes, rounded to the nearest.
uint32_t updateMegabytes(uint64_t bytes);
// "%u / %u Mt" of the two counts.
void updateProgressLabel(uint64_t received, uint64_t expected, char out[UPDATE_PROGRESS_LABEL_MAX]);
// Bytes received over bytes expected, 0 while nothing is expected.
float updateProgressFraction(uint64_t received, uint64_t expected);
// The text a mode shows for the record.
void updateWindowBody(int32_t mode, const UpdateState* s, UpdateWindowBody* out);
