// Shutdown: the windows go first so that the player sees the launcher close
// at once; then what would be lost is saved, running work is stopped and
// every worker of the launcher's own is joined, the service hears that this
// launcher leaves, the records are freed and, last, a started update helper
// is told to go. Every step goes on when the one before it failed.
#include <time.h>

#include <cstdlib>
#include <cstring>

#include "account/api.h"
#include "app/http_curl.h"
#include "app/state.h"
#include "chat/pump.h"
#include "views/chat_window.h"
#include "game/stop.h"
#include "views/game_window.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "forum/forum.h"
#include "images/images.h"
#include "images/workers.h"
#include "install/install.h"
#include "library/library.h"
#include "main/launcher.h"
#include "account/account.h"
#include "base/store.h"
#include "catalog/catalog.h"
#include "prefs/prefs.h"
#include "sync/sync.h"
#include "ui/context.h"
#include "update/update.h"
#include "views/update_window.h"
#include "views/admin_editors.h"
#include "views/app.h"
#include "views/windows.h"
#include "catalog/game_files_fetch.h"
#include "extras/manual.h"
#include "views/requests.h"
#include "views/backdrop.h"
#include "views/kit.h"
#include "views/profile.h"
#include "wine/runtime.h"

// The leaving message: sent, then waited for at most 1 s; its reply is not
// read.
static void sayBye() {
    if (!g_account.loggedIn) return;
    static const char body[] = "{\"bye\":true}";
    ApiCall call = {};
    call.method = 1;
    call.endpoint = "sync";
    call.contentType = "application/json";
    call.body = body;
    call.bodyLength = sizeof body - 1;
    call.timeoutSeconds = 2;
    HttpTransfer* bye = apiRequest(&g_account, &call);
    if (!bye) return;
    uint64_t first = 0;
    for (;;) {
        int status = 0;
        if (httpPoll(bye, &status, nullptr, nullptr)) break;
        uint64_t now = clockNowNs();
        if (!first) first = now;
        else if (now - first >= BYE_WAIT_NS) break;
        struct timespec pause = {0, 10000000};
        nanosleep(&pause, nullptr);
    }
    httpRelease(bye);
}

void launcherShutdown() {
    LauncherApp* launcher = &g_launcher;
    // 1. Every window is hidden, the main window first.
    for (int i = 0; i < g_app.count; i++)
        if (g_app.windows[i]) contextHideWindow(g_app.windows[i]);
    // 3, 4. The backdrop loader, its picture and texture.
    backdropMarkFree(&launcher->backdrop);
    // 5. Discussion drafts.
    forumDraftsSave(&g_forum);
    // 6. The windows' font sets, while their renderers still exist.
    fontSetFreeAll();
    // 7. The chat window, then the chat socket and the chat peers.
    chatWindowClose();
    // 7. The profile window and the profile records, then the chat socket
    // and the chat peers.
    profileWindowClose();
    profileViewFree(&g_profileWindow);
    profileViewFree(&g_profilePage);
    chatFree(&g_chat);
    // 8. The update window (a download in flight is cancelled), then the
    // update's transfers.
    updateWindowClose();
    updateReleaseTransfers();
    // 10. Preferences saved, their window closed.
    prefsSave(g_stateStore);
    prefsWindowClose();
    removeWindowClose();
    // The manual's window; its state file is written only when the manual
    // itself is closed.
    manualDiscard();
    // 11. The shared session and the running game, with the game window.
    netStop();
    // 12, 13. Install jobs (programs they run are stopped first), then the
    // Wine runtime.
    installQueueShutdown(&g_installQueue);
    wineRuntimeShutdown(&g_wineRuntime);
    // 14. The game page's file array and its other requests.
    filesFree(&g_pageFiles);
    pageGalleryFree(&g_pageGallery);
    serviceRequestsFree(&g_requests);
    // 15. The service hears that this launcher leaves.
    sayBye();
    // 16. Sync record.
    syncFree();
    // 17. Image cache: workers stopped and joined.
    imageCacheFree(&g_imageCache);
    // 18. Library, home state, view lists.
    libraryFree();
    forumFree(&g_forum);
    catalogFree(&g_catalog);
    accountFree(&g_account);
    // 19. The state store is saved when it has unsaved changes.
    stateClose(g_stateStore);
    g_stateStore = nullptr;
    g_stateRoot = nullptr;
    // 20. The views' lists.
    launcherAppFree(launcher);
    adminEditorsFree();
    // 21. Every window is destroyed.
    appCloseAll(&g_app);
    g_mainWindow = nullptr;
    // 22. Last: a started update helper may go.
    updateSignalHelper();
    LOGF(LOG_INFO, "main: shut down");
}
