// The preferences window: a child window "Asetukset" that the window loop
// runs in place of the main window while it is open.
#include <cstring>

#include "app/state.h"
#include "ui/window_mgr.h"
#include "core/log.h"
#include "core/platform.h"
#include "base/store.h"
#include "base/status.h"
#include "prefs/prefs.h"
#include "ui/context.h"
#include "views/app.h"
#include "views/kit.h"
#include "base/text.h"

// Opens and closes the preferences window and carries out the clearing of the play history that
// its panel can ask for. prefsOpen creates the child window and fills launcher->prefsPanel with
// callbacks and texts; prefsWindowClose frees both again. launcher->prefsWindow is the shared mark
// of an open window, and both functions leave the main window current.
void prefsOpen(LauncherApp* launcher) {
    if (launcher->prefsWindow) return;
    float s = contextScale(launcher->main);
    if (s < 0.01f) s = 1.0f;
    // The size follows the main window's scale: at 1.5 it is 1230 by 840. An unusable scale was
    // replaced by 1 above.
    UiContext* ctx = windowOpenChild(launcher->app, launcher->main, uiText(303), (int)(820 * s), (int)(560 * s));
    if (!ctx) {
        logWrite(LOG_WARN, __FILE__, __LINE__, "prefsOpen", "prefs: the preferences window could not be opened");
        return;
    }
    launcher->prefsWindow = ctx;
    if (launcher->themePath[0]) themeReload(ctx, launcher->themePath);
    windowSetMinSize(contextWindow(ctx), (int)(620 * s), (int)(420 * s));
    PreferencesPanel* panel = &launcher->prefsPanel;
    memset(panel, 0, sizeof *panel);
    panel->onChange = prefsPanelAction;
    panel->hostApp = launcher->app;
    panel->themePath = launcher->themePath;
    panel->keyFilter = prefsPanelKeyFilter;
    panel->keyName = prefsPanelKeyName;
    panel->pressKeyText = uiText(357);
    panel->noneText = uiText(356);
    panel->restoreLabel = uiText(361);
    panel->confirmTitle = uiText(361);
    panel->confirmText = uiText(362);
    panel->cancelLabel = uiText(164);
    panel->descriptionHeading = uiText(352);
    windowMakeCurrent(contextWindow(launcher->main));
    contextRequestRedraw(ctx);
}

void playHistoryClearIfAsked() {
    if (!prefsTakeClearHistory()) return;
    g_launcher.home.playCount = 0;
    // Raised along with the emptied count, so that a holder of the old version number can tell the
    // list changed.
    g_launcher.home.playsVersion++;
    if (g_stateRoot) stateSetList(g_stateRoot, PLAY_HISTORY_KEY, nullptr, 0);
    statusSet("%s", uiText(346));
}

void prefsWindowClose() {
    LauncherApp* launcher = &g_launcher;
    // Comes before the early return, so a request is honoured even when no window is open.
    playHistoryClearIfAsked();
    if (!launcher->prefsWindow) return;
    // Fonts and panel go first, while the window they belong to still exists.
    fontSetFreeFor(launcher->prefsWindow);
    preferencesWindowFree(&launcher->prefsPanel);
    windowCloseChild(launcher->app, launcher->prefsWindow);
    launcher->prefsWindow = nullptr;
    memset(&launcher->prefsPanel, 0, sizeof launcher->prefsPanel);
    windowMakeCurrent(contextWindow(launcher->main));
}
