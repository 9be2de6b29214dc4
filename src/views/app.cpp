// The launcher record's start values, its lists, and the home page state
// read at start-up.
#include "views/app.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/state.h"
#include "game/links.h"
#include "install/install.h"
#include "views/game_page.h"
#include "views/account_area.h"
#include "views/home_rows.h"

// Holds the launcher's global records and takes their state from start-up to shutdown. A static
// initialiser first points the game links at fields inside g_launcher. launcherAppInit then zeroes
// the record and applies the start values that are not zero, and launcherAppAfterPrefs applies the
// shared ones again. The home and browse free functions double as resets, so start-up, loading and
// shutdown all leave those two states at the same defaults.
App g_app;
UiContext* g_mainWindow;

LauncherApp g_launcher;

// A game's start and end keep the play history and the first-run marker
// where the pages read them: linked with the record.
[[maybe_unused]] static const bool s_linked = [] {
    // Only addresses are taken here, so the links survive every later memset of the record, which
    // clears it in place.
    g_gameLinks.plays = g_launcher.home.plays;
    g_gameLinks.playCount = &g_launcher.home.playCount;
    g_gameLinks.playsVersion = &g_launcher.home.playsVersion;
    g_gameLinks.firstRun = &g_launcher.gamePage.firstRun;
    return true;
}();

static void startValues(LauncherApp* launcher) {
    launcher->selectedGame = -1;
    launcher->keptGame = -1;
    launcher->viewer.index = -1;
    // A width that is already positive is kept, so the second call does not undo a loaded one: 420
    // stays 420, while 0 becomes 300.
    if (launcher->libraryColumnWidth <= 0) launcher->libraryColumnWidth = LIBRARY_COLUMN_START;
    if (launcher->peopleColumnWidth <= 0) launcher->peopleColumnWidth = PEOPLE_COLUMN_START;
}

void launcherAppInit(LauncherApp* launcher) {
    // Any list the record still held would leak here, so a used record goes through
    // launcherAppFree first. The zeroing also makes the two free calls below harmless, since they
    // then free null pointers.
    memset(launcher, 0, sizeof *launcher);
    launcher->backdrop.mutexMade = pthread_mutex_init(&launcher->backdrop.mutex, nullptr) == 0;
    launcher->page = PAGE_HOME;
    // The history starts with one zeroed entry: the home page.
    launcher->history.count = 1;
    launcher->history.position = 0;
    startValues(launcher);
    homeStateFree(&launcher->home);
    browseStateFree(&launcher->browse);
    // The install pump keeps the game page's file array from here on.
    g_installPageFiles = gamePageFilesPump;
}

void launcherAppAfterPrefs(LauncherApp* launcher) { startValues(launcher); }

static void viewerClear(ImageViewer* viewer) {
    for (int32_t i = 0; i < viewer->count; i++) free(viewer->urls[i]);
    free(viewer->urls);
    viewer->urls = nullptr;
    viewer->count = 0;
    viewer->index = -1;
}

void launcherAppFree(LauncherApp* launcher) {
    viewerClear(&launcher->viewer);
    accountAreaFree(launcher);
    free(launcher->libraryList);
    launcher->libraryList = nullptr;
    launcher->libraryCount = launcher->libraryCapacity = launcher->libraryInstalledCount = 0;
    launcher->libraryListBuilt = false;
    free(launcher->libraryIds);
    launcher->libraryIds = nullptr;
    launcher->libraryIdCapacity = launcher->libraryIdCount = 0;
    launcher->libraryIdsMade = false;
    free(launcher->titleOrder);
    launcher->titleOrder = nullptr;
    launcher->titleOrderCount = 0;
    launcher->titleOrderGames = nullptr;
    homeStateFree(&launcher->home);
    browseStateFree(&launcher->browse);
    memset(&launcher->picker, 0, sizeof launcher->picker);
}

static void homeStartValues(HomeState* home) {
    // Zero could be a real key or catalogue index, so -1 marks these as not set.
    home->keyCatalog = home->keyBoards = home->keyPlays = home->keyDay = -1;
    home->gameOfDay = -1;
    home->resultRow.kind = HOME_ROW_SEARCH;
    home->resultRow.kindA = home->resultRow.kindB = -1;
}

void homeStateFree(HomeState* home) {
    free(home->ranks);
    // Must come before the memset, which wipes the pointer to the index.
    homeSearchIndexFree(home);
    memset(home, 0, sizeof *home);
    homeStartValues(home);
}

void browseStateFree(BrowseState* browse) {
    free(browse->results);
    free(browse->discussionCounts);
    free(browse->memberMap);
    free(browse->hideList);
    free(browse->hiddenMap);
    memset(browse, 0, sizeof *browse);
    browse->entryIndex = -1;
    browse->seenCatalogue = browse->seenBoards = -1;
}

void homeStateLoad(HomeState* home, StateDoc* root) {
    // Loading again therefore leaks nothing, and a null root leaves the defaults. It also leaves
    // playsVersion at 0 and keyPlays at -1, so the two differ once the history is loaded.
    homeStateFree(home);
    if (!root) return;
    home->carouselPaused = stateGetBool(root, "home.carousel_paused", 0) ? 1 : 0;
    playHistoryLoad(home->plays, &home->playCount, root);
}
