#pragma once
// The trailer viewer: a window of the desktop's web view library (loaded at
// run time on the first trailer click) showing the video service's
// privacy-mode player, or the video's watch page in the desktop's browser
// when that library is missing or will not start. The toolkit's events are
// dispatched on the main thread by the main window's frame.
#include <cstddef>
#include <cstdint>

struct LauncherApp;
struct TrailerViewerState;
struct UiContext;

constexpr size_t TRAILER_PAGE_MAX = 1024;    // the viewer's page, with its NUL
constexpr size_t TRAILER_ADDRESS_MAX = 512;
constexpr int32_t TRAILER_EVENTS_PER_PASS = 64;
constexpr int TRAILER_WINDOW_W = 1280;
constexpr int TRAILER_WINDOW_H = 720;

// The gallery's trailer tile click for the game page's current game. An id
// that is not a video id opens nothing.
void trailerOpen(LauncherApp* launcher, const char* videoId);
// The viewer window's "destroy" handler: the window is gone, the viewer closed.
void trailerWindowDestroyed(void* window, void* viewer);
// Destroys the viewer's window when there is one; the state becomes 0.
void trailerClose(TrailerViewerState* viewer);
// The main window frame's step: dispatches pending toolkit events, opens the
// browser for state 3, and closes the viewer when the library page or its
// game is no longer shown.
void trailerFramePass(UiContext* ctx, LauncherApp* launcher);

// The watch page of a valid id ("<watch origin>/watch?v=<id>"), the id
// percent-encoded; false for an id that fails the video id check.
bool trailerWatchAddress(const char* videoId, char* out, size_t size);
// The viewer's page: one full-size frame of the privacy-mode player.
bool trailerPageBuild(const char* videoId, char* out, size_t size);
// Sets WEBKIT_GST_DISABLE_GL_SINK to 1, keeping a value already there, when
// the file that marks the vendor's graphics driver can be read.
void trailerGpuEnvironment(const char* driverFile);
// Test seams: the library names tried in order (null: the desktop's), and
// the driver file looked at (null: the real one).
void trailerLibrariesSet(const char* const* names, int32_t count);
void trailerDriverFileSet(const char* path);
