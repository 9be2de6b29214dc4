// Temporary definitions for what the top bar and the people column call in
// views still being drawn; each is drawn by its own view once it lands.
#include <cstring>

#include "core/log.h"
#include "gpu/renderer.h"
#include "install/install.h"
#include "ui/context.h"
#include "ui/text.h"
#include "views/account_area.h"
#include "views/app.h"
#include "views/downloads.h"
#include "views/kit.h"
#include "views/people.h"

// Drawn by its own view once it lands: the chat window.
void chatWindowOpen(int32_t userId) { LOGF(LOG_INFO, "chat: the chat window for user %d is not available yet", userId); }

// Drawn by its own view once it lands: the profile window.
void profileWindowAsk(int32_t userId) {
    LOGF(LOG_INFO, "views: the profile window for user %d is not available yet", userId);
}

// Drawn by its own view once it lands: the downloads panel's rows.
float downloadRowHeight(UiContext* ctx, LauncherApp* launcher, const InstallJob* job, float width) {
    (void)ctx;
    (void)launcher;
    (void)job;
    (void)width;
    return 64.0f;
}

// Drawn by its own view once it lands: the panel as a plain list of the
// newest jobs with their status texts.
void downloadsPanelDraw(UiContext* ctx, LauncherApp* launcher) {
    if (!launcher->downloadsOpen || g_installQueue.count == 0) return;
    const float* p = launcher->downloadsPanel;
    if (contextPointerX(ctx) >= p[0] && contextPointerX(ctx) < p[0] + p[2] && contextPointerY(ctx) >= p[1] &&
        contextPointerY(ctx) < p[1] + p[3])
        contextCapture(ctx, &launcher->downloadsOpen);
    const float fill[4] = {0.05f, 0.06f, 0.07f, 0.98f};
    const float outline[4] = {1, 1, 1, 0.22f};
    rendererFillRect(ctx->renderer, fill, p[0], p[1], p[2], p[3]);
    rendererStrokeRect(ctx->renderer, outline, p[0], p[1], p[2], p[3]);
    uint32_t count = g_installQueue.count;
    float y = p[1];
    for (uint32_t shown = 0; shown < count && shown < (uint32_t)DOWNLOADS_PANEL_ROWS; shown++) {
        const InstallJob* job = g_installQueue.jobs[count - 1 - shown];
        float rh = downloadRowHeight(ctx, launcher, job, p[2]);
        char status[96];
        installStatusText(job, status, sizeof status);
        char* tab = strchr(status, '\t');
        if (tab) *tab = ' ';
        uiTextDraw(ctx, fontSetFace(ctx, FACE_BOLD), job->title, g_themeColors.text, p[0] + 12, y + 8, 26);
        uiTextDraw(ctx, fontSetFace(ctx, FACE_SMALL), status, g_themeColors.textDim, p[0] + 12, y + 34, 20);
        y += rh;
    }
}
