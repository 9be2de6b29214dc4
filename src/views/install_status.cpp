// The install widgets: a game's action button (play, progress, download),
// the downloads panel of the newest jobs with Cancel, and for failed jobs
// the reason, a problem report and a retry. The install workers only change
// job fields that are read here; jobs are moved in two ways only: Cancel
// fails a job, installQueueAdd queues a failed one again.
#include "views/install_status.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "catalog/catalog.h"
#include "catalog/game_files_fetch.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "install/install.h"
#include "library/library.h"
#include "account/account.h"
#include "base/status.h"
#include "play/start.h"
#include "ui/context.h"
#include "ui/text.h"
#include "views/app.h"
#include "views/kit.h"
#include "game/start.h"
#include "views/reports.h"
#include "views/requests.h"
#include "base/text.h"
#include "wine/runtime.h"

constexpr int32_t TEXT_PLAY = 9;
constexpr int32_t TEXT_DOWNLOAD = 147;
constexpr int32_t TEXT_RETRY = 165;
constexpr int32_t TEXT_FETCHING = 166;
constexpr int32_t TEXT_UNAVAILABLE = 169;
constexpr int32_t TEXT_CANCEL = 164;
constexpr int32_t TEXT_REPORT = 440;
constexpr int32_t TEXT_REPORTED = 441;
constexpr int32_t TEXT_REPORT_SIGN_IN = 442;
constexpr int32_t TEXT_REPORT_FAILED = 443;
constexpr int32_t TEXT_WINDOWS_SUPPORT = 152;
// A format with one string argument, the job's failureDetail.
constexpr int32_t TEXT_UNPACK_FILE = 432;
// A format that takes the runtime's error text and then hour, minute and second as three integers,
// so a translation has to keep that order.
constexpr int32_t TEXT_RUNTIME_RETRY_AT = 479;
constexpr int32_t TEXT_RUNTIME_FAILED = 480;
// Height of a plain row and the minimum for a failed one; downloadRowHeight only ever adds to it.
constexpr float ROW_HEIGHT = 64.0f;
constexpr float ROW_TEXT_MARGIN = 132.0f;  // the failed row's text leaves room for its two buttons

// Linear search by id. index is optional and stays untouched when the game is not in the
// catalogue, which is why rowFailed presets its own to -1.
static const CatalogGame* catalogGameOf(int32_t id, int32_t* index) {
    for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
        if (g_catalog.live.games[i].id == id) {
            if (index) *index = (int32_t)i;
            return &g_catalog.live.games[i];
        }
    return nullptr;
}

// Walks from the end of the queue, where the newest job sits, so a retried game yields its latest
// job and not the failed one before it. The test runs before the decrement: with count 3 it visits
// 2, 1, 0, and an empty queue is never indexed.
InstallJob* installJobNewest(int32_t gameId) {
    for (uint32_t i = g_installQueue.count; i-- > 0;)
        if (g_installQueue.jobs[i]->gameId == gameId) return g_installQueue.jobs[i];
    return nullptr;
}

// Relies on the order of the state values: everything up to INSTALL_ACTIONS counts as running, so
// a new state's place in the enum decides which side it falls on. A null job is not running.
static bool jobRunning(const InstallJob* job) { return job && job->state <= INSTALL_ACTIONS; }

// Fraction of the bar for the current state only; the bar starts over as the job moves from one
// stage to the next.
float installProgress(const InstallJob* job) {
    if (!job) return 0;
    switch (job->state) {
    case INSTALL_QUEUED: return 0;
    case INSTALL_LISTING: return 0.02f;
    case INSTALL_DOWNLOADING:
        // The total can still be 0 here; a short stub is shown instead of dividing by it.
        if (!job->bytesTotal) return 0.05f;
        return (float)((double)job->bytesReceived / (double)job->bytesTotal);
    case INSTALL_UNPACKING: return 1;
    case INSTALL_WINDOWS:
        // Before the first Windows step the bar follows the runtime's own progress. Later steps
        // count in sixths: winState 2 gives 3 / 6, half a bar.
        if (job->winState == 0 && job->runtime) return (float)wineProgress(job->runtime);
        return (float)(job->winState + 1) / 6.0f;
    case INSTALL_ACTIONS:
        // No actions means a full bar and avoids the division by zero. Otherwise the action under
        // way counts as done: position 0 of 4 shows 0.25.
        if (job->actionCount == 0) return 1;
        return (float)(job->actionPos + 1) / (float)job->actionCount;
    default: return 1;
    }
}

// Unpacking is left out, and the Windows step can be cancelled only while it waits for the
// runtime. cancelJob applies the same test, so button and action agree.
bool installCancelOffered(const InstallJob* job) {
    if (!job) return false;
    uint32_t s = job->state;
    return s == INSTALL_QUEUED || s == INSTALL_LISTING || s == INSTALL_DOWNLOADING || s == INSTALL_ACTIONS ||
           installWaitsForRuntime(job);
}

// Returns true only for a job held up by a runtime in the failed state. out is emptied first, so a
// caller that ignores the result still holds a valid string.
bool installRuntimeWaitText(const InstallJob* job, char* out, size_t size) {
    if (size) out[0] = 0;
    if (!installWaitsForRuntime(job) || !job->runtime || job->runtime->state != WINE_FAILED) return false;
    const WineRuntime* wine = job->runtime;
    int seconds = wineRuntimeRetrySeconds(wine, clockNowNs());
    // The next try as a time of day: a text that stays true without a
    // redraw every second.
    time_t at = time(nullptr) + seconds;
    struct tm local = {};
    localtime_r(&at, &local);
    // With 90 seconds left at 14:05:00 the text names 14, 6 and 30. At zero or below there is no
    // later time to name, so only the error is shown.
    if (seconds > 0)
        snprintf(out, size, uiText(TEXT_RUNTIME_RETRY_AT), wine->error, local.tm_hour, local.tm_min, local.tm_sec);
    else
        snprintf(out, size, uiText(TEXT_RUNTIME_FAILED), wine->error);
    return true;
}

// The status text with the Windows runtime's download shown while a job
// waits for it.
static void statusTextOf(const InstallJob* job, char* out, size_t size) {
    if (job->state == INSTALL_WINDOWS && job->winState == 0 && job->runtime &&
        job->runtime->state == WINE_DOWNLOADING) {
        // The cast cuts off decimals: 0.999 shows as 99, and 100 appears only once the progress
        // reaches 1.
        snprintf(out, size, "%s\t%d %%", uiText(TEXT_WINDOWS_SUPPORT), (int)(wineProgress(job->runtime) * 100.0));
        return;
    }
    installStatusText(job, out, size);
}

// The overload for a job; it falls back on the one that takes a failure code for the general
// wording.
void installFailureText(const InstallJob* job, char* out, size_t size) {
    if (!out || size == 0) return;
    uint32_t code = job ? job->failure : 0;
    // A null job and a code out of range both become the general failure, so the branches below
    // that read failureDetail are reached only with a job.
    if (code < 1 || code >= INSTALL_FAIL_COUNT) code = INSTALL_FAIL_FAILED;
    // For these two codes the wording is itself the format, and failureDetail fills its
    // placeholder.
    if (code == INSTALL_FAIL_UNPACK_FILE || code == INSTALL_FAIL_REFUSED) {
        snprintf(out, size, code == INSTALL_FAIL_REFUSED ? installFailureText(code) : uiText(TEXT_UNPACK_FILE),
                 job->failureDetail);
        return;
    }
    // A detail given for a blocked install replaces the general wording. It goes through "%s", so
    // a percent sign in it is printed as it stands.
    if (code == INSTALL_FAIL_BLOCKED && job->failureDetail[0]) {
        snprintf(out, size, "%s", job->failureDetail);
        return;
    }
    snprintf(out, size, "%s", installFailureText(code));
}

// The page's file array, when it is this game's and loaded.
static const GameFiles* pageFilesOf(int32_t gameId) {
    return g_pageFiles.gameId == gameId && g_pageFiles.state == FILES_STATE_LOADED ? &g_pageFiles : nullptr;
}

// Null files or a null entry array count as having no source.
static bool hasInstallSource(const GameFiles* files) {
    for (uint32_t i = 0; files && files->entries && i < files->entryCount; i++)
        if (filesIsInstallSource(&files->entries[i])) return true;
    return false;
}

// The queue holds a single size request, so it is handed on only when it belongs to this game.
static DownloadSizeRequest* sizeRequestOf(int32_t gameId) {
    return g_installQueue.sizeRequest.gameId == gameId ? &g_installQueue.sizeRequest : nullptr;
}

// Picks one button per frame, and the order of the cases matters: an installed game offers Play
// before its jobs are looked at, and a running job hides the file checks and the download button.
void gamePlayButton(UiContext* ctx, int32_t index, float x, float y, float w, float h) {
    if (!ctx || index < 0 || (uint32_t)index >= g_catalog.live.gameCount) return;
    const CatalogGame* game = &g_catalog.live.games[index];
    LauncherApp* app = &g_launcher;
    const float rect[4] = {x, y, w, h};
    LibraryEntry* entry = libraryFind(&g_library, game->id);
    // A library entry alone is not enough; without a folder the game is treated as not installed.
    if (entry && entry->folder[0]) {
        if (uiRowButton(ctx, app, "rv_play", uiText(TEXT_PLAY), g_themeColors.surface, true, rect, true))
            gameStart(index, false, nullptr, true);
        return;
    }
    InstallJob* job = installJobNewest(game->id);
    if (jobRunning(job)) {
        char text[INSTALL_STATUS_TEXT_SIZE];
        statusTextOf(job, text, sizeof text);
        buttonDraw(ctx, app, text, x, y, w, h, installProgress(job));
        return;
    }
    const GameFiles* files = pageFilesOf(game->id);
    // Loaded files that include an install source but no version leave nothing to choose, so the
    // button is drawn disabled.
    if (files && hasInstallSource(files) && files->versionCount == 0) {
        uiRowButton(ctx, app, "rv_button", uiText(TEXT_UNAVAILABLE), g_themeColors.text, false, rect, false);
        return;
    }
    // Also covers a request that is pending while the state is neither fetching nor loaded, so
    // Download does not show before the answer is in.
    if (g_pageFiles.gameId == game->id &&
        (g_pageFiles.state == FILES_STATE_FETCHING || (g_pageFiles.state != FILES_STATE_LOADED && g_pageFiles.request))) {
        buttonDraw(ctx, app, uiText(TEXT_FETCHING), x, y, w, h, 0);
        return;
    }
    // Only a newest job that failed turns the label into Retry; both labels lead to the same
    // installQueueAdd.
    bool failed = job && job->state == INSTALL_FAILED;
    if (uiRowButton(ctx, app, "rv_button", uiText(failed ? TEXT_RETRY : TEXT_DOWNLOAD), g_themeColors.text, true,
                    rect, true)) {
        const char* version = gameVersionName(&g_pageFiles, game, entry);
        installQueueAdd(&g_installQueue, game, version, sizeRequestOf(game->id));
        contextRequestRedraw(ctx);
    }
}

static UiFont* faceOr(UiContext* ctx, int32_t face) { return fontSetFace(ctx, face); }

// Has to measure with the same font and wrap width that rowRunning and rowFailed draw with, or the
// text would not fit the height reserved for it.
float downloadRowHeight(UiContext* ctx, LauncherApp* app, const InstallJob* job, float panelWidth) {
    (void)app;
    if (!ctx || !job) return ROW_HEIGHT;
    char text[INSTALL_FAILURE_TEXT_SIZE];
    if (job->state != INSTALL_FAILED) {
        if (!installRuntimeWaitText(job, text, sizeof text)) return ROW_HEIGHT;
        float tw = 0, th = 0;
        textWrapMeasure(faceOr(ctx, FACE_SMALL), text, &tw, &th, panelWidth - 24);
        // Wrapped text 40 high gives 64 + 40 + 10 = 114; rowRunning starts it 4 above the end of
        // the plain row.
        return ROW_HEIGHT + th + 10;
    }
    installFailureText(job, text, sizeof text);
    float tw = 0, th = 0;
    textWrapMeasure(faceOr(ctx, FACE_SMALL), text, &tw, &th, panelWidth - ROW_TEXT_MARGIN);
    // The 46 is 8 above the title, 26 for the title line and 12 below the text. Text 40 high gives
    // 86; up to 18 the plain height holds.
    return fmaxf(ROW_HEIGHT, th + 46);
}

// Tests again at the click, since a worker may have moved the job on after the button was offered.
static void cancelJob(InstallJob* job) {
    if (!installCancelOffered(job)) return;
    installCancel(job);
}

static void reportClicked(InstallJob* job) {
    if (!g_account.loggedIn) {
        statusSet("%s", uiText(TEXT_REPORT_SIGN_IN));
        return;
    }
    // One report at a time: a click while another is on its way does nothing.
    if (g_requests.report.request) return;
    uint32_t code = job->failure >= 1 && job->failure < INSTALL_FAIL_COUNT ? job->failure : INSTALL_FAIL_FAILED;
    // For these two codes failureDetail is sent as the file; the others name the archive.
    const char* file = code == INSTALL_FAIL_UNPACK_FILE || code == INSTALL_FAIL_NO_START ? job->failureDetail
                                                                                          : job->archiveName;
    // The state changes only when the send was accepted, so after a refusal the button stays as it
    // was and can be clicked again.
    if (reportSend(&g_account, job->gameId, job->version, file, installFailureWord(code))) job->reportState = 1;
    else statusSet("%s", uiText(TEXT_REPORT_FAILED));
}

static void rowRunning(UiContext* ctx, LauncherApp* app, InstallJob* job, float x, float t, float w, float rh) {
    UiFont* bold = faceOr(ctx, FACE_BOLD);
    UiFont* small = faceOr(ctx, FACE_SMALL);
    // The text column takes 42 % of the inner width. With w = 524 it is 210 wide, the bar runs
    // from x + 230 to x + 408, and Cancel starts at x + 416.
    float cw = 0.42f * (w - 24);
    char cut[256];
    textTruncate(bold, job->title, cut, sizeof cut, 1.0f, cw);
    uiTextDraw(ctx, bold, cut, g_themeColors.text, x + 12, t + 8, 26);
    char detail[256];
    const WineRuntime* wine = job->runtime;
    if (job->state == INSTALL_WINDOWS && job->winState == 0 && wine && wine->state == WINE_DOWNLOADING) {
        // A source index outside the table gives no entry; the line then shows an empty name and a
        // total of 0.
        const RuntimeSource* source =
            wine->source < (uint32_t)WINE_SOURCE_ROWS ? &wineRuntimeSources()[wine->source] : nullptr;
        snprintf(detail, sizeof detail, "%s  %.0f / %.0f MB", source && source->fileName ? source->fileName : "",
                 (double)wine->received / 1048576.0, source ? (double)source->size / 1048576.0 : 0.0);
    } else {
        snprintf(detail, sizeof detail, "%s", job->archiveName);
    }
    textTruncate(small, detail, cut, sizeof cut, 1.0f, cw);
    uiTextDraw(ctx, small, cut, g_themeColors.textDim, x + 12, t + 34, 20);
    float sx = x + 12 + cw + 8;
    char status[INSTALL_STATUS_TEXT_SIZE];
    statusTextOf(job, status, sizeof status);
    if (job->state == INSTALL_INSTALLED) {
        uiTextDraw(ctx, small, status, g_themeColors.text, sx, t, rh);
    } else {
        // With a failed runtime the row is taller than its first line, so the bar is centred in
        // the first 64 only: (64 - 30) / 2 puts it 17 down.
        float bh = installWaitsForRuntime(job) && job->runtime && job->runtime->state == WINE_FAILED ? ROW_HEIGHT : rh;
        buttonDraw(ctx, app, status, sx, t + (bh - 30) / 2, (w - 24) - cw - 96 - 16, 30, installProgress(job));
    }
    // A runtime step that failed: its text under the row's line, which keeps
    // the height of a plain row.
    char wait[INSTALL_FAILURE_TEXT_SIZE];
    bool waitText = installRuntimeWaitText(job, wait, sizeof wait);
    float lh = waitText ? ROW_HEIGHT : rh;
    if (waitText)
        textDrawWrapped(ctx->renderer, small, wait, 0, 0, g_themeColors.text, x + 12, t + ROW_HEIGHT - 4, w - 24,
                        rh - ROW_HEIGHT);
    if (installCancelOffered(job)) {
        const float rect[4] = {x + w - 108, t + (lh - 34) / 2, 96, 34};
        if (uiRowButton(ctx, app, "rv_button", uiText(TEXT_CANCEL), g_themeColors.text, true, rect, false)) {
            cancelJob(job);
            contextRequestRedraw(ctx);
        }
    }
}

// A red disc with a white stroke and dot, centred 13 below y0, the middle of the 26 high title
// line beside it.
static void warningMark(Renderer* r, float cx, float y0) {
    const float red[4] = {0.86f, 0.27f, 0.23f, 1};
    const float white[4] = {1, 1, 1, 1};
    rendererFillCircle(r, red, cx, y0 + 13, 8);
    rendererLine(r, white, cx, y0 + 8.6f, cx, y0 + 13.8f, 2.24f);
    rendererFillCircle(r, white, cx, y0 + 16.6f, 1.28f);
}

// The text starts at x + 36 and is w - 132 wide, so it ends at w - 96, 8 short of the report
// button at w - 88.
static void rowFailed(UiContext* ctx, LauncherApp* app, InstallJob* job, float x, float t, float w, float rh) {
    UiFont* bold = faceOr(ctx, FACE_BOLD);
    UiFont* small = faceOr(ctx, FACE_SMALL);
    float y0 = t + 8, tw = w - ROW_TEXT_MARGIN;
    warningMark(ctx->renderer, x + 20, y0);
    char cut[256];
    textTruncate(bold, job->title, cut, sizeof cut, 1.0f, tw);
    uiTextDraw(ctx, bold, cut, g_themeColors.text, x + 36, y0, 26);
    char text[INSTALL_FAILURE_TEXT_SIZE];
    installFailureText(job, text, sizeof text);
    textDrawWrapped(ctx->renderer, small, text, 0, 0, g_themeColors.text, x + 36, y0 + 26, tw, rh - 34);
    // A job the user cancelled is no problem to report, so it gets only the retry button.
    if (job->failure != INSTALL_FAIL_CANCELLED) {
        bool sent = job->reportState == REPORT_SENT;
        // Clickable before the first report and again after one that failed; while one is under
        // way or once sent it is disabled.
        bool enabled = job->reportState == 0 || job->reportState == REPORT_FAILED;
        if (iconButton(ctx, app, "report", sent ? 2 : 1, uiText(sent ? TEXT_REPORTED : TEXT_REPORT), enabled,
                       x + w - 88, y0, 34, 34))
            reportClicked(job);
    }
    int32_t index = -1;
    const CatalogGame* game = catalogGameOf(job->gameId, &index);
    // A game that has left the catalogue gets no retry button, as installQueueAdd needs its entry.
    // No size request is passed from here, unlike in gamePlayButton.
    if (game && iconButton(ctx, app, "retry", 0, uiText(TEXT_RETRY), true, x + w - 46, y0, 34, 34)) {
        LibraryEntry* entry = libraryFind(&g_library, game->id);
        installQueueAdd(&g_installQueue, game, gameVersionName(&g_pageFiles, game, entry), nullptr);
        contextRequestRedraw(ctx);
    }
}

void downloadsPanelDraw(UiContext* ctx, LauncherApp* app) {
    if (!ctx || !app || !app->downloads.open || g_installQueue.count == 0) return;
    float x = app->downloads.x, y = app->downloads.y, w = app->downloads.w, h = app->downloads.h;
    float px = contextPointerX(ctx), py = contextPointerY(ctx);
    if (px >= x && px < x + w && py >= y && py < y + h) contextCapture(ctx, &app->downloads.open);
    // Opaque: nothing of the page below may show through the rows.
    const float fill[4] = {0.05f, 0.06f, 0.07f, 1.0f};
    const float outline[4] = {1, 1, 1, 0.22f};
    const float separator[4] = {1, 1, 1, 0.08f};
    rendererFillRect(ctx->renderer, fill, x, y, w, h);
    rendererStrokeRect(ctx->renderer, outline, x, y, w, h);
    // Opens the input scope for the row buttons; it must be closed by contextOverlayInputEnd, so
    // the loop below may not return early.
    contextOverlayInputBegin(ctx);
    int32_t shown = (int32_t)g_installQueue.count < DOWNLOADS_ROWS_MAX ? (int32_t)g_installQueue.count
                                                                        : DOWNLOADS_ROWS_MAX;
    float t = y;
    for (int32_t i = 0; i < shown; i++) {
        // Newest first: with 5 jobs, row 0 shows jobs[4] and row 1 jobs[3]. Jobs beyond
        // DOWNLOADS_ROWS_MAX are not drawn.
        InstallJob* job = g_installQueue.jobs[g_installQueue.count - 1 - (uint32_t)i];
        float rh = downloadRowHeight(ctx, app, job, w);
        // The rows reuse the same widget names, so the id sets them apart. It follows the game and
        // not the row position, which shifts when a new job comes in on top.
        contextPushId(ctx, (uint32_t)(job->gameId + DOWNLOAD_ROW_ID_BASE));
        if (job->state == INSTALL_FAILED) rowFailed(ctx, app, job, x, t, w, rh);
        else rowRunning(ctx, app, job, x, t, w, rh);
        contextPopId(ctx);
        // The line lies in the row's last pixel, and the last row goes without one.
        if (i + 1 < shown) rendererFillRect(ctx->renderer, separator, x + 12, t + rh - 1, w - 24, 1);
        t += rh;
    }
    contextOverlayInputEnd(ctx);
}
