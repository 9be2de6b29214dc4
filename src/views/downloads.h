#pragma once
// The top bar's downloads button: one line and a progress fill summing up
// the install queue, and the drop-down panel of the newest jobs that it
// toggles. Main thread only, inside the main window's frame.
#include <cstddef>
#include <cstdint>

struct InstallJob;
struct LauncherApp;
struct UiContext;

constexpr float DOWNLOADS_BUTTON_WIDTH = 170.0f;
constexpr float DOWNLOADS_BUTTON_Y = 17.0f;
constexpr float DOWNLOADS_BUTTON_HEIGHT = 30.0f;
constexpr float DOWNLOADS_PANEL_WIDTH = 460.0f;
constexpr int32_t DOWNLOADS_PANEL_ROWS = 8;
constexpr size_t DOWNLOADS_TEXT_MAX = 64;

// What the button says about a list of jobs.
struct DownloadsSummary {
    int32_t active;  // neither installed nor failed
    int32_t failed;
    float progress;  // 0 to 1
    char text[DOWNLOADS_TEXT_MAX];
};

void downloadsSummarize(InstallJob* const* jobs, uint32_t count, DownloadsSummary* out);
// Whether the button shows for a summary of count jobs.
bool downloadsButtonShown(const DownloadsSummary* summary, uint32_t count, bool panelOpen);

// The button ending at right (spacing.x left of the chat button) and the
// panel, whose right edge is panelRight (the avatar box's right edge).
void downloadsButtonDraw(UiContext* ctx, LauncherApp* launcher, float right, float panelRight, float windowWidth);

// The panel's rows: the height of one job's row at a panel width, and the
// deferred draw of the panel at the stored rectangle.
float downloadRowHeight(UiContext* ctx, LauncherApp* launcher, const InstallJob* job, float width);
void downloadsPanelDraw(UiContext* ctx, LauncherApp* launcher);
