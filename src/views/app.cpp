// The launcher record's start values, its lists, and the home page state
// read at start-up.
#include "views/app.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/state.h"
#include "views/account_area.h"

LauncherApp g_launcher;

static void startValues(LauncherApp* launcher) {
    launcher->selectedGame = -1;
    launcher->keptGame = -1;
    launcher->viewer.index = -1;
    if (launcher->libraryColumnWidth <= 0) launcher->libraryColumnWidth = LIBRARY_COLUMN_START;
    if (launcher->peopleColumnWidth <= 0) launcher->peopleColumnWidth = PEOPLE_COLUMN_START;
}

void launcherAppInit(LauncherApp* launcher) {
    memset(launcher, 0, sizeof *launcher);
    launcher->backdrop.mutexMade = pthread_mutex_init(&launcher->backdrop.mutex, nullptr) == 0;
    launcher->page = PAGE_HOME;
    // The history starts with one zeroed entry: the home page.
    launcher->history.count = 1;
    launcher->history.position = 0;
    startValues(launcher);
    homeStateFree(&launcher->home);
    browseStateFree(&launcher->browse);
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
    free(launcher->libraryIds);
    launcher->libraryIds = nullptr;
    launcher->libraryIdCapacity = 0;
    homeStateFree(&launcher->home);
    browseStateFree(&launcher->browse);
    memset(&launcher->picker, 0, sizeof launcher->picker);
}

// A decimal number of the whole text piece [p, end); false when it is not one.
static bool wholeNumber(const char* p, const char* end, long long* out) {
    if (p == end) return false;
    char buffer[32];
    size_t n = (size_t)(end - p);
    if (n >= sizeof buffer) return false;
    memcpy(buffer, p, n);
    buffer[n] = 0;
    char* stop = nullptr;
    errno = 0;
    long long v = strtoll(buffer, &stop, 10);
    if (errno || stop != buffer + n) return false;
    *out = v;
    return true;
}

bool homePlayParse(const char* text, HomePlay* out) {
    if (!text) return false;
    long long fields[4];
    int count = 0;
    const char* p = text;
    for (;;) {
        const char* colon = strchr(p, ':');
        const char* end = colon ? colon : p + strlen(p);
        if (count == 4 || !wholeNumber(p, end, &fields[count])) return false;
        count++;
        if (!colon) break;
        p = colon + 1;
    }
    if (count != 3 && count != 4) return false;
    if (fields[0] < 1 || fields[0] > 2147483647LL) return false;
    HomePlay play = {};
    play.gameId = (int32_t)fields[0];
    long long playCount;
    if (count == 4) {
        play.totalSeconds = fields[1] < 0 ? 0 : fields[1];
        play.lastPlayed = fields[2];
        playCount = fields[3];
    } else {
        playCount = fields[1];
        play.lastPlayed = fields[2];
    }
    play.count = playCount >= 1 && playCount <= 2147483647LL ? (int32_t)playCount : 0;
    *out = play;
    return true;
}

static void homeStartValues(HomeState* home) {
    home->keyCatalog = home->keyBoards = home->keyPlays = home->keyDay = -1;
    home->gameOfDay = -1;
    home->resultRow.kind = HOME_ROW_SEARCH;
    home->resultRow.kindA = home->resultRow.kindB = -1;
}

void homeStateFree(HomeState* home) {
    free(home->ranks);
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
    homeStateFree(home);
    if (!root) return;
    home->carouselPaused = stateGetBool(root, "home.carousel_paused", 0) ? 1 : 0;
    int count = 0;
    char** items = stateGetList(root, "home.plays", &count);
    for (int i = 0; i < count && home->playCount < HOME_PLAYS_MAX; i++) {
        HomePlay play;
        if (homePlayParse(items[i], &play)) home->plays[home->playCount++] = play;
    }
}
