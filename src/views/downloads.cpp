// The downloads button: the install queue summed up in one line with a
// progress fill, toggling the panel of the newest jobs, which closes on
// Escape, on a new press outside it and its button, and when the queue has
// nothing left to talk about.
#include "views/downloads.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "controls/behavior.h"
#include "gpu/renderer.h"
#include "install/install.h"
#include "ui/context.h"
#include "views/app.h"
#include "views/kit.h"
#include "base/text.h"

namespace {

// Sums up the install queue into a button line and a progress fill, and runs the panel that the
// button opens. Each frame downloadsButtonDraw summarizes the jobs, decides whether the button
// shows, handles its toggle, places the panel and only then tests for closing. The button and
// panel rectangles, the open flag and the previous pointer buttons live in the launcher between
// calls. The panel itself is drawn later through a deferred call.
constexpr int32_t TEXT_DONE = 53;    // "Valmis"
constexpr int32_t TEXT_FAILED = 54;  // "Lataus epäonnistui"
constexpr int32_t PANEL_LAYER = 2;
constexpr uint32_t LEFT_BUTTON = 1;

// The right and bottom edges are outside: a rectangle at x 10 with width 20 covers 10 up to but
// not including 30.
bool inside(const float rect[4], float x, float y) {
    return x >= rect[0] && y >= rect[1] && x < rect[0] + rect[2] && y < rect[1] + rect[3];
}

bool insidePanel(const DownloadsPanel* p, float x, float y) {
    return x >= p->x && y >= p->y && x < p->x + p->w && y < p->y + p->h;
}

// Adapts the deferred callback to downloadsPanelDraw; data must be the launcher that
// downloadsButtonDraw queued.
void panelDeferred(UiContext* ctx, void* data) { downloadsPanelDraw(ctx, (LauncherApp*)data); }

void panelPlace(UiContext* ctx, LauncherApp* launcher, float panelRight, float windowWidth) {
    // A window narrower than the panel shrinks it, and the rows are measured at that reduced
    // width.
    float pw = fminf(DOWNLOADS_PANEL_WIDTH, windowWidth);
    float height = 0;
    uint32_t count = g_installQueue.count;
    // Newest first; at least one row is measured.
    for (uint32_t shown = 0; shown < count && shown < (uint32_t)DOWNLOADS_PANEL_ROWS; shown++)
        height += downloadRowHeight(ctx, launcher, g_installQueue.jobs[count - 1 - shown], pw);
    if (count == 0) height = downloadRowHeight(ctx, launcher, nullptr, pw);
    DownloadsPanel* panel = &launcher->downloads;
    panel->x = panelRight - pw;
    panel->y = TOP_BAR_HEIGHT;
    panel->w = pw;
    panel->h = height;
}

}  // namespace

// Failed and installed jobs stay out of the fraction, which weighs downloads by bytes. Downloads
// at 30 of 100 and 50 of 300 bytes give 80 / 400, so progress is 0.2 and the line shows 2 active
// and 20 %. Null entries are skipped.
void downloadsSummarize(InstallJob* const* jobs, uint32_t count, DownloadsSummary* out) {
    memset(out, 0, sizeof *out);
    uint64_t received = 0, total = 0;
    for (uint32_t i = 0; i < count; i++) {
        const InstallJob* job = jobs[i];
        if (!job) continue;
        if (job->state == INSTALL_FAILED) {
            out->failed++;
            continue;
        }
        if (job->state == INSTALL_INSTALLED) continue;
        out->active++;
        // A download whose size is not known yet adds nothing to the fraction.
        if (job->state == INSTALL_DOWNLOADING && job->bytesTotal > 0) {
            // Received bytes are capped at the job's total, which keeps the fraction at 1 or
            // below.
            received += job->bytesReceived < job->bytesTotal ? job->bytesReceived : job->bytesTotal;
            total += job->bytesTotal;
        }
    }
    // Active jobs win over failures, and the failure text appears only once nothing is active.
    // With neither, the summary reads as done with a full bar.
    if (out->active > 0) {
        float f = total > 0 ? (float)((double)received / (double)total) : 0.0f;
        out->progress = f;
        snprintf(out->text, sizeof out->text, "%d  ·  %d %%", out->active, (int)lround(100.0 * f));
    } else if (out->failed > 0) {
        out->progress = 0;
        snprintf(out->text, sizeof out->text, "%s", uiText(TEXT_FAILED));
    } else {
        out->progress = 1;
        snprintf(out->text, sizeof out->text, "%s", uiText(TEXT_DONE));
    }
}

// Once every job is installed the button stays only while the panel is open, so closing the panel
// then hides it too.
bool downloadsButtonShown(const DownloadsSummary* summary, uint32_t count, bool panelOpen) {
    return count > 0 && (summary->active > 0 || summary->failed > 0 || panelOpen);
}

void downloadsButtonDraw(UiContext* ctx, LauncherApp* launcher, float right, float panelRight, float windowWidth) {
    uint32_t buttons = contextPointerButtons(ctx);
    uint32_t previous = launcher->downloadsPrevButtons;
    // Stored before any return, so that a press made while the button is hidden is not taken for a
    // new one on a later frame.
    launcher->downloadsPrevButtons = buttons;
    DownloadsSummary summary;
    downloadsSummarize(g_installQueue.jobs, g_installQueue.count, &summary);
    if (!downloadsButtonShown(&summary, g_installQueue.count, launcher->downloads.open != 0)) {
        // An open panel gets here only when the queue is empty, since any job keeps the button
        // shown while it is open.
        launcher->downloads.open = 0;
        return;
    }
    float* button = launcher->downloadsButton;
    button[0] = right - DOWNLOADS_BUTTON_WIDTH;
    button[1] = DOWNLOADS_BUTTON_Y;
    button[2] = DOWNLOADS_BUTTON_WIDTH;
    button[3] = DOWNLOADS_BUTTON_HEIGHT;
    ControlInteraction in = {};
    if (controlInteract(ctx, contextHashId(ctx, "downloads"), ControlRect{button[0], button[1], button[2], button[3]},
                        1, launcher->downloads.open ? 1 : 0, &in)) {
        launcher->downloads.open = launcher->downloads.open ? 0 : 1;
        contextRequestRedraw(ctx);
    }
    buttonDraw(ctx, launcher, summary.text, button[0], button[1], button[2], button[3], summary.progress);
    if (launcher->downloads.open)
        rendererStrokeRect(ctx->renderer, g_themeColors.highlight, button[0], button[1], button[2], button[3]);
    else if (summary.active == 0 && summary.failed > 0)
        rendererStrokeRect(ctx->renderer, g_themeColors.accent, button[0], button[1], button[2], button[3]);

    if (!launcher->downloads.open) return;
    // Placed before the pointer test, because insidePanel reads the rectangle set here.
    panelPlace(ctx, launcher, panelRight, windowWidth);
    // Only the change from up to down counts, so holding the button does not close the panel.
    // Presses on the downloads button are left out because controlInteract already toggles there.
    bool newPress = (buttons & LEFT_BUTTON) && !(previous & LEFT_BUTTON);
    float px = contextPointerX(ctx), py = contextPointerY(ctx);
    if (contextKeyPressed(ctx, KEY_ESCAPE) ||
        (newPress && !inside(button, px, py) && !insidePanel(&launcher->downloads, px, py))) {
        launcher->downloads.open = 0;
        contextRequestRedraw(ctx);
        return;
    }
    // The launcher pointer is handed on to the deferred draw, so it must stay valid until that has
    // run.
    addDeferredDraw(ctx, PANEL_LAYER, panelDeferred, launcher);
}
