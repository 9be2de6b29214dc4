#pragma once
// The install widgets of the views: the one action button of a game (play,
// progress or download), the downloads panel with its rows, and the failure
// text of a job. Main thread only, inside the frame of the window drawing.
#include <cstddef>
#include <cstdint>

struct InstallJob;
struct LauncherApp;
struct UiContext;

constexpr size_t INSTALL_STATUS_TEXT_SIZE = 96;
constexpr size_t INSTALL_FAILURE_TEXT_SIZE = 320;
constexpr int32_t DOWNLOADS_ROWS_MAX = 8;
constexpr int32_t DOWNLOAD_ROW_ID_BASE = 500000;

// The game's action button at catalogue index in the rectangle.
void gamePlayButton(UiContext* ctx, int32_t index, float x, float y, float w, float h);
// The newest job of the game in the queue, or null.
InstallJob* installJobNewest(int32_t gameId);
// How far the job is, 0..1, for the progress fill.
float installProgress(const InstallJob* job);
// Whether the panel offers Cancel for the job. Not while unpacking, and not
// while the Wine folder worker runs (it cannot be stopped part way); a job
// that waits for the Wine runtime can be cancelled.
bool installCancelOffered(const InstallJob* job);
// The text of a job that waits for a Wine runtime whose last step failed:
// the reason and the time of the next try. False (out empty) otherwise.
bool installRuntimeWaitText(const InstallJob* job, char* out, size_t size);
// The job's failure text for people (the detail filled in where it belongs).
void installFailureText(const InstallJob* job, char* out, size_t size);
// Height of the job's panel row at the panel width.
float downloadRowHeight(UiContext* ctx, LauncherApp* app, const InstallJob* job, float panelWidth);
// The panel in the rectangle the frame gave it (app->downloads), when open.
void downloadsPanelDraw(UiContext* ctx, LauncherApp* app);
