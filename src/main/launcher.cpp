// Start-up: the main window first (the one thing the launcher cannot run
// without), then every component's record in the order the later ones rely
// on. Nothing here waits for the network: the update requests are only
// started.
#include "main/launcher.h"
#include "account/account.h"
#include "base/store.h"
#include "catalog/catalog.h"
#include "forum/forum.h"
#include "net/session.h"

#include <cstdio>
#include <cstring>

#include "app/input_tables.h"
#include "app/state.h"
#include "chat/pump.h"
#include "views/chat_window.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/platform_posix.h"
#include "firewall/firewall.h"
#include "images/images.h"
#include "images/workers.h"
#include "install/actions.h"
#include "install/install.h"
#include "library/library.h"
#include "base/folders.h"
#include "main/service_pump.h"
#include "game/backend.h"
#include "game/run.h"
#include "game/start_wine.h"
#include "play/start_wine.h"
#include "prefs/prefs.h"
#include "sync/sync.h"
#include "views/profile.h"
#include "ui/context.h"
#include "ui/context_shortcuts.h"
#include "update/update.h"
#include "views/update_window.h"
#include "views/app.h"
#include "wine/runtime.h"

const char* const MAIN_WINDOW_TITLE = "VNT Ruvva Beta test";

uint64_t g_frameCounter;
char g_exeFolder[LAUNCHER_PATH_MAX];
char g_themePath[LAUNCHER_PATH_MAX];

// Key codes of the framework (USB HID usages for the keys that have one).
constexpr uint32_t KEY_CODE_PAGE_UP = KEY_PAGE_UP, KEY_CODE_PAGE_DOWN = KEY_PAGE_DOWN, KEY_CODE_F1 = KEY_F1,
                   KEY_CODE_F3 = KEY_F1 + 2;

const uint32_t MAIN_SHORTCUT_TABLE[MAIN_SHORTCUTS][3] = {
    {'1', PLATFORM_MOD_CONTROL, pageCommand(PAGE_HOME)},
    {'2', PLATFORM_MOD_CONTROL, pageCommand(PAGE_BROWSE)},
    {'3', PLATFORM_MOD_CONTROL, pageCommand(PAGE_LIBRARY)},
    {'4', PLATFORM_MOD_CONTROL, pageCommand(PAGE_DISCUSSION)},
    {'5', PLATFORM_MOD_CONTROL, pageCommand(PAGE_PROFILE)},
    {KEY_CODE_PAGE_UP, PLATFORM_MOD_CONTROL, CMD_PAGE_PREVIOUS},
    {KEY_CODE_PAGE_DOWN, PLATFORM_MOD_CONTROL, CMD_PAGE_NEXT},
    {'f', PLATFORM_MOD_CONTROL, CMD_SEARCH_FOCUS},
    {KEY_CODE_F3, 0, CMD_SEARCH_FOCUS},
    {KEY_CODE_F1, 0, CMD_MANUAL},
    {',', PLATFORM_MOD_CONTROL, CMD_PREFERENCES},
};

// The install pump's step of a Windows start that waits for the Windows
// support: true while it still waits.
static bool windowsStartWaitStep() {
    wineStartWaitStep();
    return wineStartWaiting();
}

static void shortcutDispatch(UiContext* ctx, uint32_t command, const KeyLogEntry* entry, void* user) {
    (void)entry;
    uiCommand(ctx, (int32_t)command, 0, (LauncherApp*)user);
}

int launcherStart(const char* exeFolder) {
    snprintf(g_exeFolder, sizeof g_exeFolder, "%s", exeFolder);

    // 1. The main window and its theme.
    snprintf(g_themePath, sizeof g_themePath, "%s/themes/velvet2/theme.toml", exeFolder);
    memset(&g_app, 0, sizeof g_app);
    UiContext* ctx = contextOpenWindow(MAIN_WINDOW_TITLE, MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT);
    if (!ctx) {
        LOGF(LOG_ERROR, "main: the main window could not be opened");
        return 1;
    }
    // A theme that cannot be read leaves the window with its built-in one.
    themeReload(ctx, g_themePath);
    g_app.windows[0] = ctx;
    g_app.count = 1;
    g_mainWindow = ctx;

    // 2. The launcher record.
    launcherAppInit(&g_launcher);

    // 3. The shared-session record.
    g_session.state.store(0);
    g_session.addressesReady.store(0);
    g_session.port = 0;
    g_session.guestCount = 0;
    g_session.maxPlayers = 0;
    memset(g_session.publicKey, 0, sizeof g_session.publicKey);
    g_session.ownAddresses[0] = g_session.localList[0] = 0;
    g_session.hostUserId = 0;
    g_session.ticket[0] = 0;
    memset(g_session.joins, 0, sizeof g_session.joins);
    memset(&g_session.punch, 0, sizeof g_session.punch);

    // 4. The library of the data folder.
    libraryOpenFrom(exeFolder);

    // 5. The state store; without it every later step takes its defaults.
    g_stateStore = stateOpen(STATE_DEFAULT_CAP);
    g_stateRoot = g_stateStore ? stateRootDocument(g_stateStore) : nullptr;

    // 6. Firewall check.
    firewallInit(g_stateRoot);

    // 7. Catalogue cache.
    char cache[FOLDER_PATH_MAX], data[FOLDER_PATH_MAX];
    cacheDir(cache);
    dataDir(data);
    catalogCacheLoad(&g_catalog, cache);

    // 8. Saved login: from here on it is known whether a user is signed in.
    accountInit(&g_account);

    // 9. Self-update: the two requests are started, not waited for.
    updateInit();
    updateWindowInit();
    g_updateWindowOpen = updateOpen;
    updateStart();
    // The pump publishes a hosted session only for a game that runs.
    g_runningGame = playRunningGameId;

    // 10. Chat socket, keys, published addresses and the STUN resolve.
    g_chatLinks.account = &g_account;
    chatWindowLinks(&g_chatLinks);
    chatInit();

    // 11. Home page state, 12. preference rows.
    homeStateLoad(&g_launcher.home, g_stateRoot);
    prefsLoad(g_stateStore);
    launcherAppAfterPrefs(&g_launcher);

    // 13. Image cache and its three workers.
    imageCacheInit(&g_imageCache, cache, data);

    // 14. The view records that keep cache files.
    snprintf(g_forum.cacheDir, sizeof g_forum.cacheDir, "%s", cache);
    profileViewInit(&g_profilePage, cache);
    profileViewInit(&g_profileWindow, cache);

    // 15. Sync record and the cached sync reply.
    syncStateLoad(cache, &g_account, &g_library, &g_forum);

    // 16. Play table: the install pump runs setup programs through it and
    // shutdown stops them.
    playBackendInstall(&g_playBackend, &g_launcher);

    // 17. Wine runtime record, and the install queue that drives it.
    wineRuntimeInit(&g_wineRuntime, data, exeFolder);
    installQueueInit(&g_installQueue, data);
    g_installQueue.runtime = &g_wineRuntime;
    // The install pump's pass also runs the service pump and resumes a
    // Windows start that waits for the Windows support.
    g_installServicePump = servicePump;
    g_installStartWait = windowsStartWaitStep;

    // 18. Published for the components that open child windows.
    g_launcher.app = &g_app;
    g_launcher.main = ctx;
    snprintf(g_launcher.themePath, sizeof g_launcher.themePath, "%s", g_themePath);

    // 19. The main window's key bindings.
    ShortcutBinding bindings[MAIN_SHORTCUTS];
    for (int i = 0; i < MAIN_SHORTCUTS; i++)
        bindings[i] = {MAIN_SHORTCUT_TABLE[i][0], MAIN_SHORTCUT_TABLE[i][1], MAIN_SHORTCUT_TABLE[i][2], 0};
    contextShortcutsReplace(ctx, bindings, MAIN_SHORTCUTS);
    contextShortcutsCallback(ctx, shortcutDispatch, &g_launcher);
    LOGF(LOG_INFO, "main: started, %d games in the library", g_library.count);
    return 0;
}

// The install pump reads the live catalogue through this.
