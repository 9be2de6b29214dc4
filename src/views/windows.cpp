// The remove-game confirmation window.
#include "views/windows.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "ui/window_mgr.h"
#include "catalog/catalog.h"
#include "controls/checkbox.h"
#include "controls/group.h"
#include "controls/label.h"
#include "core/log.h"
#include "core/platform.h"
#include "gpu/renderer.h"
#include "install/remove.h"
#include "library/library.h"
#include "game/run.h"
#include "base/status.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "views/app.h"
#include "views/kit.h"
#include "base/text.h"

// Asks for confirmation in a child window and then removes the game. The state sits in
// g_launcher.remove, where a non-null ctx means the window is open: removeOpen fills it,
// removeWindowPass runs one frame at a time, and removeConfirm draws the controls and reacts to
// them. Cancelling and removing both just set done; the pass closes the window after
// contextFrameEnd, so the context is not destroyed inside its own frame.
constexpr int32_t TEXT_CANCEL = 164;         // "Peruuta"
constexpr int32_t TEXT_REMOVE_BUTTON = 296;  // "Poista asennus"
constexpr int32_t TEXT_REMOVE_TITLE = 297;   // "Poista %s"
constexpr int32_t TEXT_REMOVE_LISTED = 298;
constexpr int32_t TEXT_REMOVE_ALL = 299;     // "Poista myös tallennukset ja muuttuneet tiedostot"
constexpr int32_t TEXT_REMOVE_UNLISTED = 300;
constexpr int32_t TEXT_REMOVED = 301;        // "Poistettu: %s"
constexpr int32_t TEXT_REMOVE_FAILED = 302;  // "Poistaminen epäonnistui: %s"
constexpr size_t TITLE_SIZE = 200;

// The live catalogue's title comes first and the library's is the fallback. An id found in neither
// gives an empty string.
static const char* gameTitle(int32_t gameId) {
    for (uint32_t i = 0; i < g_catalog.live.gameCount; i++)
        if (g_catalog.live.games[i].id == gameId && g_catalog.live.games[i].title) return g_catalog.live.games[i].title;
    const LibraryEntry* entry = libraryFind(&g_library, gameId);
    return entry ? entry->title : "";
}

void removeOpen(int32_t gameId) {
    LauncherApp* launcher = &g_launcher;
    if (launcher->remove.ctx) return;
    const LibraryEntry* entry = libraryFind(&g_library, gameId);
    if (!entry || entry->builtIn) return;
    launcher->remove.gameId = gameId;
    launcher->remove.step = 1;
    // Chooses which of the two explanations removeConfirm shows.
    launcher->remove.hasList = removeHasManifest(gameId) ? 1 : 0;
    // The check box starts ticked, so saves and changed files go too unless the user clears it.
    launcher->remove.removeAll = 1;
    launcher->remove.done = 0;
    float s = launcher->main ? contextScale(launcher->main) : 1.0f;
    // A scale of zero or nearly so would give a window without area, so it counts as 1. At 1.5 the
    // window is 690 by 375.
    if (s < 0.01f) s = 1.0f;
    char title[TITLE_SIZE];
    snprintf(title, sizeof title, uiText(TEXT_REMOVE_TITLE), gameTitle(gameId));
    int w = (int)(REMOVE_WINDOW_W * s), h = (int)(REMOVE_WINDOW_H * s);
    UiContext* ctx = launcher->app ? windowOpenChild(launcher->app, launcher->main, title, w, h) : nullptr;
    if (!ctx) {
        logWrite(LOG_WARN, __FILE__, __LINE__, "removeOpen", "remove: the confirmation window could not be opened");
        // ctx is still null here, so a later call can try again from the start.
        launcher->remove.gameId = 0;
        launcher->remove.hasList = 0;
        return;
    }
    launcher->remove.ctx = ctx;
    if (launcher->themePath[0]) themeReload(ctx, launcher->themePath);
    // The opening size is also the smallest, which keeps room for the text and the button row.
    windowSetMinSize(contextWindow(ctx), w, h);
    // The main window becomes current again after the child is opened, as it does in
    // removeWindowClose after the child is gone.
    if (launcher->main) windowMakeCurrent(contextWindow(launcher->main));
    contextRequestRedraw(ctx);
}

void removeWindowClose() {
    LauncherApp* launcher = &g_launcher;
    UiContext* ctx = launcher->remove.ctx;
    if (ctx) {
        // The fonts are released while their context still exists; windowCloseChild ends it.
        fontSetFreeFor(ctx);
        windowCloseChild(launcher->app, ctx);
        launcher->remove.ctx = nullptr;
        if (launcher->main) windowMakeCurrent(contextWindow(launcher->main));
    }
    launcher->remove.gameId = 0;
    launcher->remove.hasList = 0;
    launcher->remove.done = 0;
}

static void removeNow(LauncherApp* launcher) {
    int32_t id = launcher->remove.gameId;
    char title[TITLE_SIZE];
    // The title is copied before the removal because gameTitle points into catalogue or library
    // data that the removal may change.
    snprintf(title, sizeof title, "%s", gameTitle(id));
    int32_t selected = launcher->selectedGame;
    // selectedGame is an index and not an id, so it is checked against the count before the entry
    // is read.
    bool wasSelected = selected >= 0 && (uint32_t)selected < g_catalog.live.gameCount &&
                       g_catalog.live.games[selected].id == id;
    RemoveRequest request = {id, launcher->remove.removeAll, playRunningGameId(), time(nullptr)};
    char snapshot[REMOVE_PATH_SIZE];
    RemoveResult result = gameRemove(&request, snapshot);
    // Only REMOVE_DONE counts as success; every other result shows the failure text.
    if (result == REMOVE_DONE) {
        statusSet(uiText(TEXT_REMOVED), title);
        // The removed game stays shown, now as a catalogue game.
        if (wasSelected) launcher->keptGame = selected;
    } else {
        statusSet(uiText(TEXT_REMOVE_FAILED), title);
    }
    // Set after a failure as well: the window closes either way and the status text tells the
    // outcome.
    launcher->remove.done = 1;
}

void removeConfirm(UiContext* ctx) {
    LauncherApp* launcher = &g_launcher;
    themeColorsGet(ctx);
    fontSetFor(ctx);
    // The window's own backdrop, else the theme's panel colour.
    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    SkinDrawParams backdrop = {};
    backdrop.w = vw;
    backdrop.h = vh;
    if (!contextSkinDraw(ctx, "rv_backdrop", &backdrop) && vw > 0 && vh > 0) {
        float bg[4];
        contextPaletteColor(ctx, "panel.bg", bg);
        rendererFillRect(contextRenderer(ctx), bg, 0, 0, vw, vh);
    }
    ControlRect body = dialogBodyRect(ctx);
    float mx = 2 * padX(ctx), my = 2 * padY(ctx);
    contextSetCursorX(ctx, body.x + mx);
    contextSetCursorY(ctx, body.y + my);
    // The floor of 1 keeps the wrapping width positive when the margins are wider than the body.
    float textW = body.w - 2 * mx > 1 ? body.w - 2 * mx : 1;
    labelWrapped(ctx, uiText(launcher->remove.hasList ? TEXT_REMOVE_LISTED : TEXT_REMOVE_UNLISTED), textW);
    contextSetCursorX(ctx, body.x + mx);
    labelHeading(ctx, gameTitle(launcher->remove.gameId));
    contextSetCursorX(ctx, body.x + mx);
    // The box writes straight into the launcher's state, which removeNow reads when it builds the
    // request.
    checkboxToggle(ctx, uiText(TEXT_REMOVE_ALL), &launcher->remove.removeAll);
    const char* labels[2] = {uiText(TEXT_CANCEL), uiText(TEXT_REMOVE_BUTTON)};
    int32_t clicked = dialogButtonRow(ctx, labels, 2);
    // The index follows the order of labels. Escape cancels only while no control has the focus,
    // and cancelling is tested first, so it wins over a removal in the same frame.
    if (clicked == 0 || (!focusAny(ctx) && contextKeyPressed(ctx, KEY_ESCAPE))) launcher->remove.done = 1;
    else if (clicked == 1) removeNow(launcher);
}

void removeWindowPass() {
    LauncherApp* launcher = &g_launcher;
    UiContext* ctx = launcher->remove.ctx;
    if (!ctx) return;
    // No frame was begun, so none is ended; the window closes only if that was asked for, and
    // otherwise the pass is skipped.
    if (!contextBegin(ctx)) {
        if (contextQuitRequested(ctx) || contextCloseRequested(ctx)) removeWindowClose();
        return;
    }
    removeConfirm(ctx);
    contextFrameEnd(ctx);
    if (launcher->remove.done) {
        removeWindowClose();
        // The main window is redrawn so that it can show the new status and the game's changed
        // state.
        if (launcher->main) contextRequestRedraw(launcher->main);
    }
}
