// The update window. It only reads the update record and calls its steps;
// the check and the download themselves run in the service pump.
#include "views/update_window.h"

#include <cstdio>
#include <cstring>

#include "ui/window_mgr.h"
#include "controls/behavior.h"
#include "controls/group.h"
#include "controls/label.h"
#include "core/log.h"
#include "core/platform.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "update/update.h"
#include "base/build_version.h"
#include "base/text.h"
#include "views/app.h"
#include "views/kit.h"

// Shows the update offer, the progress of an install and the notices of failure or rollback in a
// child window of the launcher. updateOpen picks the first mode from the update record and opens
// the window at most once per run; updateWindowFrame then draws it, turns button presses into
// update steps and moves the mode on as the record's state changes. The mode and the open context
// live in g_window, the download's state in the update record. Closing during a frame is requested
// through closeFlag and done after the frame has ended.
int (*g_updateGameRunning)();

// The window's record beside the update record; main thread only.
struct UpdateWindow {
    UiContext* ctx;  // null while closed
    int32_t shown;   // the offer or the rollback notice was opened in this run
    int32_t mode;    // UpdateWindowMode
    int32_t closeFlag;
};

static UpdateWindow g_window;

constexpr int32_t TEXT_OFFER_TITLE = 398;    // "Päivitys saatavilla"
constexpr int32_t TEXT_NOTICE_TITLE = 405;   // "Päivitys epäonnistui"
constexpr int32_t TEXT_LATER = 401;          // "Myöhemmin"
constexpr int32_t TEXT_INSTALL = 400;        // "Asenna ja käynnistä uudelleen"
constexpr int32_t TEXT_CLOSE = 413;          // "Sulje"
constexpr int32_t TEXT_CANCEL = 164;         // "Peruuta"
constexpr int32_t TEXT_OFFER = 399;          // "VNT Ruvan uusi versio %s on saatavilla. Käytössä on %s."
constexpr int32_t TEXT_DOWNLOAD_SIZE = 414;  // "Lataus %u Mt"
constexpr int32_t TEXT_DOWNLOADING = 402;    // "Ladataan päivitystä…"
constexpr int32_t TEXT_INSTALLING = 403;     // "Asennetaan…"
constexpr int32_t TEXT_RESTARTING = 404;     // "Käynnistetään uudelleen…"
constexpr int32_t TEXT_FAILED = 406;         // "Päivitystä ei voitu asentaa. Vanha versio jatkaa."
constexpr int32_t TEXT_ROLLED_BACK = 408;    // "Uusi versio ei käynnistynyt. Edellinen versio palautettiin."
constexpr int32_t TEXT_PROGRESS = 494;       // "%u / %u Mt"

// ---- pieces ----

uint32_t updateMegabytes(uint64_t bytes) {
    // (bytes + 500,000) / 1,000,000 without the sum overflowing.
    uint64_t mb = bytes / UPDATE_MEGABYTE + (bytes % UPDATE_MEGABYTE >= UPDATE_MEGABYTE / 2 ? 1 : 0);
    // Rounds half up: 1,499,999 bytes give 1 and 1,500,000 give 2. Counts too large for 32 bits
    // are capped instead of wrapping.
    return mb > UINT32_MAX ? UINT32_MAX : (uint32_t)mb;
}

void updateProgressLabel(uint64_t received, uint64_t expected, char out[UPDATE_PROGRESS_LABEL_MAX]) {
    snprintf(out, UPDATE_PROGRESS_LABEL_MAX, uiText(TEXT_PROGRESS), updateMegabytes(received),
             updateMegabytes(expected));
}

float updateProgressFraction(uint64_t received, uint64_t expected) {
    // Nothing expected yet gives an empty bar instead of a division by zero; otherwise 25 of 100
    // gives 0.25.
    if (expected == 0) return 0;
    return (float)((double)received / (double)expected);
}

// Takes the next free item and empties its text; null when the body is full, so later lines are
// dropped rather than written past the array.
static UpdateWindowItem* itemAdd(UpdateWindowBody* out, int32_t kind, float spaceBefore) {
    if (out->count >= UPDATE_WINDOW_ITEMS) return nullptr;
    UpdateWindowItem* item = &out->items[out->count++];
    item->kind = kind;
    item->spaceBefore = spaceBefore;
    item->text[0] = 0;
    return item;
}

static void itemText(UpdateWindowBody* out, int32_t kind, float spaceBefore, const char* text) {
    UpdateWindowItem* item = itemAdd(out, kind, spaceBefore);
    // Copied through "%s", so a percent sign in the text is not read as a format; a text that is
    // too long is cut.
    if (item) snprintf(item->text, sizeof item->text, "%s", text);
}

void updateWindowBody(int32_t mode, const UpdateState* s, UpdateWindowBody* out) {
    // The offer's first two itemAdd calls are used without a null check, which relies on this
    // reset and on UPDATE_WINDOW_ITEMS being at least 2.
    out->count = 0;
    if (!s) return;
    UpdateWindowItem* item = nullptr;
    switch (mode) {
    case UPDATE_WINDOW_OFFER: {
        item = itemAdd(out, UPDATE_ITEM_TEXT, 0);
        // The text itself is the format string, so each translation must keep two %s, the offered
        // version first and the running one second.
        snprintf(item->text, sizeof item->text, uiText(TEXT_OFFER), s->offered, kBuildVersion);
        item = itemAdd(out, UPDATE_ITEM_HEADING, 1);
        snprintf(item->text, sizeof item->text, uiText(TEXT_DOWNLOAD_SIZE), updateMegabytes(s->fileSize));
        // The count is held between 0 and UPDATE_NOTES, so the loop stays inside the notes array
        // whatever the record says.
        int32_t notes = s->noteCount < 0 ? 0 : (s->noteCount > UPDATE_NOTES ? UPDATE_NOTES : s->noteCount);
        for (int32_t i = 0; i < notes; i++) {
            // The gaps are in units of spaceY: a whole one sets the notes apart from the size
            // line, a half one separates note from note.
            item = itemAdd(out, UPDATE_ITEM_TEXT, i == 0 ? 1.0f : 0.5f);
            if (item) snprintf(item->text, sizeof item->text, "- %s", s->notes[i]);
        }
        if (!s->canInstall) {
            const char* reason = updateReasonText(s->reason);
            if (reason[0]) itemText(out, UPDATE_ITEM_TEXT, 1, reason);
        }
        break;
    }
    case UPDATE_WINDOW_PROGRESS:
        // Any state but preparing and ready reads as downloading. That includes a failed one, for
        // the single frame before updateWindowFrame changes the mode.
        itemText(out, UPDATE_ITEM_TEXT, 0,
                 uiText(s->state == UPDATE_PREPARING ? TEXT_INSTALLING
                        : s->state == UPDATE_READY   ? TEXT_RESTARTING
                                                     : TEXT_DOWNLOADING));
        break;
    case UPDATE_WINDOW_FAILED:
        itemText(out, UPDATE_ITEM_TEXT, 0, uiText(TEXT_FAILED));
        break;
    case UPDATE_WINDOW_ROLLED_BACK:
        itemText(out, UPDATE_ITEM_TEXT, 0, uiText(TEXT_ROLLED_BACK));
        break;
    default: break;
    }
}

// ---- drawing ----

static float margin(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[0] : 8.0f; }
static float marginY(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[1] : 8.0f; }

static void bodyDraw(UiContext* ctx, const UpdateWindowBody* body, ControlRect rect, float x, float width) {
    Renderer* r = contextRenderer(ctx);
    // Whatever does not fit in the body area, such as long notes, is cut off here instead of
    // running over the buttons.
    rendererClipPush(r, rect.x, rect.y, rect.w, rect.h);
    contextSetCursorY(ctx, rect.y + marginY(ctx));
    for (int32_t i = 0; i < body->count; i++) {
        const UpdateWindowItem* item = &body->items[i];
        if (item->spaceBefore > 0) layoutSpace(ctx, item->spaceBefore * spaceY(ctx));
        contextSetCursorX(ctx, x);
        if (item->kind == UPDATE_ITEM_HEADING) labelHeading(ctx, item->text);
        else labelWrapped(ctx, item->text, width);
    }
    rendererClipPop(r);
}

// ---- the window ----

int updateWindowIsOpen() { return g_window.ctx != nullptr; }

// The -1 tells a closed window from mode 0, which updateWindowClose leaves behind.
int32_t updateWindowMode() { return g_window.ctx ? g_window.mode : -1; }

void updateWindowInit() {
    // Closed before the record is cleared, since the memset would lose the only pointer to the
    // open context. Clearing also resets shown, so the window may open again.
    updateWindowClose();
    memset(&g_window, 0, sizeof g_window);
}

void updateOpen() {
    UpdateWindow* w = &g_window;
    if (w->ctx) return;
    const UpdateState* s = updateState();
    int32_t mode;
    // The rollback notice goes before an offer, and since both share the shown flag, a run that
    // showed the notice does not open the offer.
    if (s->previousFailure && !w->shown) {
        mode = UPDATE_WINDOW_ROLLED_BACK;
    } else if (!w->shown && s->state == UPDATE_OFFER) {
        // Not over a game: the next pass asks again.
        if (g_updateGameRunning && g_updateGameRunning()) return;
        mode = UPDATE_WINDOW_OFFER;
    } else {
        return;
    }
    // Once per run, also when the window cannot be opened.
    w->shown = 1;
    LauncherApp* launcher = &g_launcher;
    float scale = contextScale(launcher->main);
    // A scale near zero counts as 1, so the window is not opened with no size.
    if (scale < 0.01f) scale = 1.0f;
    int width = (int)((float)UPDATE_WINDOW_WIDTH * scale);
    int height =
        (int)((float)(mode == UPDATE_WINDOW_OFFER ? UPDATE_WINDOW_OFFER_HEIGHT : UPDATE_WINDOW_NOTICE_HEIGHT) * scale);
    const char* title = mode == UPDATE_WINDOW_OFFER ? uiText(TEXT_OFFER_TITLE) : uiText(TEXT_NOTICE_TITLE);
    UiContext* ctx = launcher->app ? windowOpenChild(launcher->app, launcher->main, title, width, height) : nullptr;
    if (!ctx) {
        LOGF(LOG_WARN, "update: the window could not be opened");
        return;
    }
    if (launcher->themePath[0]) themeReload(ctx, launcher->themePath);
    // The opening size is also the smallest, so the user can enlarge the window but not shrink it
    // below its layout.
    windowSetMinSize(contextWindow(ctx), width, height);
    // The main window is made current again, so its drawing goes on in its own graphics context.
    windowMakeCurrent(contextWindow(launcher->main));
    // A set context is what marks the window open, so it is stored once the setup is done.
    w->ctx = ctx;
    w->mode = mode;
    w->closeFlag = 0;
    LOGF(LOG_INFO, "update: window opened in mode %d", mode);
    contextRequestRedraw(ctx);
}

void updateWindowClose() {
    UpdateWindow* w = &g_window;
    if (!w->ctx) return;
    // Closing the window in the middle of a download gives the download up; in other states the
    // update record is left alone.
    if (updateState()->state == UPDATE_DOWNLOADING) updateCancel();
    // The fonts tied to this context are released while it still exists; the child is closed after
    // that. The shown flag stays set, so updateOpen does not bring the window back.
    fontSetFreeFor(w->ctx);
    windowCloseChild(g_launcher.app, w->ctx);
    w->ctx = nullptr;
    w->mode = 0;
    w->closeFlag = 0;
    windowMakeCurrent(contextWindow(g_launcher.main));
}

// The install button: the download starts, or the window tells that it
// could not.
static void installPressed(UpdateWindow* w, UpdateState* s) {
    // The mode is set to progress first and changed to failed when the conditions do not hold or
    // the start did not take.
    w->mode = UPDATE_WINDOW_PROGRESS;
    if (s->state == UPDATE_OFFER && s->canInstall && !s->download) {
        updateBeginInstall();
        // The outcome of updateBeginInstall is read from the record: s points at the live state,
        // which is UPDATE_DOWNLOADING after a successful start.
        if (s->state != UPDATE_DOWNLOADING) w->mode = UPDATE_WINDOW_FAILED;
    } else {
        w->mode = UPDATE_WINDOW_FAILED;
    }
    contextRequestRedraw(w->ctx);
}

static void cancelPressed(UpdateWindow* w) {
    updateCancel();
    // Just a request, because the caller is still drawing with this context.
    w->closeFlag = 1;
}

void updateWindowFrame() {
    UpdateWindow* w = &g_window;
    UiContext* ctx = w->ctx;
    if (!ctx) return;
    if (!contextBegin(ctx)) {
        // No frame was begun here, so the window can be closed at once instead of through
        // closeFlag.
        if (contextQuitRequested(ctx) || contextCloseRequested(ctx)) updateWindowClose();
        return;
    }
    UpdateState* s = updateState();
    contextCaptureClear(ctx);

    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    if (vw > 0 && vh > 0) {
        float bg[4];
        contextPaletteColor(ctx, "panel.bg", bg);
        rendererFillRect(contextRenderer(ctx), bg, 0, 0, vw, vh);
    }
    ControlRect rect = dialogBodyRect(ctx);
    float x = rect.x + margin(ctx);
    float width = rect.w - 2 * margin(ctx);
    if (width < 0) width = 0;
    UpdateWindowBody body;
    // The body is built before the buttons are handled, so a mode changed by a press shows in the
    // next frame; that is why the mode changes ask for a redraw.
    updateWindowBody(w->mode, s, &body);
    bodyDraw(ctx, &body, rect, x, width);

    if (w->mode == UPDATE_WINDOW_OFFER && s->canInstall) {
        const char* labels[2] = {uiText(TEXT_LATER), uiText(TEXT_INSTALL)};
        // The result is the index of the pressed label, here 0 for later and 1 for install; any
        // other value means no press.
        int32_t pressed = dialogButtonRow(ctx, labels, 2);
        if (pressed == 0) w->closeFlag = 1;
        else if (pressed == 1) installPressed(w, s);
    } else if (w->mode != UPDATE_WINDOW_PROGRESS) {
        // An offer that cannot be installed also lands here: it shows its reason text and can just
        // be closed.
        const char* labels[1] = {uiText(TEXT_CLOSE)};
        if (dialogButtonRow(ctx, labels, 1) == 0) w->closeFlag = 1;
    } else if (s->state == UPDATE_READY) {
        updateLaunch();
        // Started: the window loop ends after this frame. Not started: the
        // state is now 6 and the next frame tells so.
        if (updateHelperStarted()) w->closeFlag = 1;
    } else if (s->state == UPDATE_FAILED) {
        w->mode = UPDATE_WINDOW_FAILED;
        contextRequestRedraw(ctx);
    } else {
        char label[UPDATE_PROGRESS_LABEL_MAX];
        updateProgressLabel(s->received, s->expected, label);
        // The progress bar is a button drawn with a fill fraction; its press is not looked at.
        buttonDraw(ctx, &g_launcher, label, x, rect.y + rect.h - UPDATE_PROGRESS_RISE, width, UPDATE_PROGRESS_HEIGHT,
                   updateProgressFraction(s->received, s->expected));
        const char* labels[1] = {uiText(TEXT_CANCEL)};
        if (dialogButtonRow(ctx, labels, 1) == 0) cancelPressed(w);
    }

    // Escape is left alone while a control holds the input or a popup is open, so that it does not
    // close the window under them.
    if (!contextCaptured(ctx) && !contextPopupActive(ctx) && contextKeyPressed(ctx, KEY_ESCAPE)) {
        // While installing or restarting there is nothing to take back.
        if (w->mode != UPDATE_WINDOW_PROGRESS) w->closeFlag = 1;
        else if (s->state == UPDATE_DOWNLOADING) cancelPressed(w);
    }
    // The download's progress and the install steps move without input.
    if (w->mode == UPDATE_WINDOW_PROGRESS) contextRequestRedraw(ctx);
    contextFrameEnd(ctx);
    // Closing frees the context, so it has to come after contextFrameEnd and nothing may use ctx
    // afterwards.
    if (w->closeFlag) updateWindowClose();
}
