#pragma once
// The launcher record: what the main window's frame, its pages, the
// navigation history and the child windows keep between frames. One record,
// g_launcher, zeroed at start-up and owned by the main thread; only the
// backdrop mark's loader thread touches it, through the mark's mutex.
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "controls/preferences.h"
#include "install/plan.h"
#include "ui/context.h"

struct App;
struct LoginForm;
struct StateDoc;
struct Texture;
struct UiContext;

constexpr int32_t PAGE_COUNT = 5;
constexpr int32_t NAV_HISTORY_MAX = 64;
constexpr int32_t NAV_BROWSE_WORDS = 8;
constexpr size_t NAV_DOCUMENT_MAX = 201;
constexpr size_t VIEW_PATH_MAX = 1100;
constexpr int32_t HOME_PLAYS_MAX = 200;
constexpr float TOP_BAR_HEIGHT = 64.0f;
constexpr float LIBRARY_COLUMN_START = 300.0f;
constexpr float PEOPLE_COLUMN_START = 280.0f;

// The five pages of the main window.
enum LauncherPage : int32_t {
    PAGE_HOME = 0,
    PAGE_BROWSE = 1,
    PAGE_LIBRARY = 2,
    PAGE_DISCUSSION = 3,
    PAGE_PROFILE = 4,
};

// The main window's commands (key bindings and menus send them).
enum UiCommandId : int32_t {
    CMD_PAGE_FIRST = 0,  // 0 to 4: that page
    CMD_PAGE_PREVIOUS = 5,
    CMD_PAGE_NEXT = 6,
    CMD_SEARCH_FOCUS = 7,
    CMD_MANUAL = 8,
    CMD_PREFERENCES = 9,
};

// One page state of the browser-like history; fields that do not apply are 0.
struct NavEntry {
    int32_t page;
    int32_t game;            // page 2: catalogue id of the selected game; page 3 composer: its game
    int32_t thread;          // open discussion thread, 0 none
    int32_t threadPage;      // 0 while not known
    int32_t fromDiscussion;  // the thread was opened from the discussion page
    int32_t newTopic;        // page 3 shows the new-topic composer
    int32_t browse[NAV_BROWSE_WORDS];
    float scroll;            // page 1 only; not compared
    char document[NAV_DOCUMENT_MAX];
};

struct NavHistory {
    NavEntry entries[NAV_HISTORY_MAX];
    int32_t count;
    int32_t position;
    int32_t deferred;  // a restore waits for its data
    NavEntry pending;
};

// The picture viewer over the whole window; index -1 while closed.
struct ImageViewer {
    int32_t index;
    char** urls;  // owned
    int32_t count;
    int32_t localFiles;
};

// The trailer viewer's state, set by the game page's gallery.
struct TrailerViewerState {
    int32_t state;      // 0 none, 1 or 2 embedded viewer open, 3 play in the browser
    int32_t hasFrame;   // the embedded viewer has a picture to show
    int32_t gameId;
    char videoId[12];
    void (*closeHook)(void* arg);
    void* closeArg;
};

// The backdrop mark: rasterised on a loader thread once per pixel size.
struct BackdropMark {
    pthread_t thread;
    pthread_mutex_t mutex;
    int32_t mutexMade;
    int32_t running;        // a loader was started and not yet joined
    int32_t ready;          // under the mutex: pixels delivered
    int32_t requestedPx;
    int32_t currentPx;
    int32_t failedPx;       // the size whose load failed, 0 none
    uint8_t* pixels;        // under the mutex; null after a failed load
    int32_t width, height;
    char path[VIEW_PATH_MAX];
    Texture* texture;
    int32_t texturePx;
    int32_t textureValid;
};

// One entry of the play history, most recent first.
struct HomePlay {
    int32_t gameId;
    int64_t totalSeconds;
    int64_t lastPlayed;  // Unix time
    int32_t count;
};

// The home page's kept state.
struct HomeState {
    int32_t carouselPaused;
    int32_t carouselHovered;    // the pointer is over the carousel (this frame)
    int32_t carouselPosition;   // the slide shown
    uint64_t carouselNextNs;    // clockNowNs of the next move; 0 none yet
    HomePlay plays[HOME_PLAYS_MAX];
    int32_t playCount;
};

// One library entry as the list rebuild looks it up.
struct LibraryIdState {
    int32_t id;
    int32_t installed;
};

// ---- the game page ----
constexpr int32_t GEAR_ENTRIES_MAX = 8;
constexpr size_t GEAR_COMMAND_SIZE = 260;
constexpr size_t GEAR_LABEL_SIZE = 320;
constexpr size_t VERSION_CHOICE_SIZE = 41;
constexpr size_t REQUIRED_MISSING_SIZE = 200;
constexpr size_t FIRST_RUN_NAME_SIZE = 200;

// The version the player picked in the version menu.
struct VersionChoice {
    char name[VERSION_CHOICE_SIZE];
    int32_t gameId;
};

// One start entry of the gear menu: a program under the installed folder
// and its arguments, kept apart so that nothing in them is ever parsed by a
// shell.
struct GearEntry {
    char program[GEAR_COMMAND_SIZE];
    char arguments[GEAR_COMMAND_SIZE];
    char label[GEAR_LABEL_SIZE];
};

// The last check of the catalogue's required files in the installed folder.
struct RequiredFilesCheck {
    int32_t made;
    int32_t gameId;
    int32_t count;
    uint64_t madeNs;
    char missing[REQUIRED_MISSING_SIZE];  // ", " joined; empty when all are there
};

// A start from the Play menu whose end is to be recorded as a done first-run
// step.
struct FirstRunMarker {
    int32_t active;
    int32_t exitState;
    int32_t configurator;
    int32_t gameId;
    char name[FIRST_RUN_NAME_SIZE];
};

struct GamePageState {
    VersionChoice version;
    GearEntry gear[GEAR_ENTRIES_MAX];
    int32_t gearCount;
    RequiredFilesCheck required;
    DownloadSizeSeen sizeSeen;
    ScrollState scroll;
    FirstRunMarker firstRun;
    int32_t shownGame;  // catalogue id of the game of the last frame, 0 none
    // Owner keys of the three menus: only their addresses are used.
    char playMenu, versionMenu, gearMenu;
};

// The downloads panel: the frame owns the open flag and the rectangle.
struct DownloadsPanel {
    int32_t open;
    float x, y, w, h;
};

struct LauncherApp {
    // Published at start-up for the components that open child windows.
    App* app;
    UiContext* main;
    char themePath[VIEW_PATH_MAX];  // "" when the default theme is used

    int32_t frameCount;  // main window frames built so far
    int32_t page;        // LauncherPage
    NavHistory history;
    float libraryColumnWidth;
    float peopleColumnWidth;
    int32_t selectedGame;  // catalogue index, -1 none
    int32_t keptGame;      // catalogue index kept selected while not listed, -1 none
    int32_t* libraryList;  // catalogue indexes, rebuilt every frame
    int32_t libraryCount;
    int32_t libraryCapacity;
    int32_t libraryInstalledCount;  // the installed games come first in the list
    LibraryIdState* libraryIds;     // the library's ids in order, for the rebuild
    int32_t libraryIdCapacity;
    ScrollState libraryScroll;
    ImageViewer viewer;
    TrailerViewerState trailer;
    BackdropMark backdrop;
    HomeState home;
    GamePageState gamePage;
    DownloadsPanel downloads;

    // The remove-game confirmation window (views/windows.h).
    struct {
        UiContext* ctx;       // null while closed
        int32_t gameId;
        int32_t step;         // 1 while the question is shown
        int32_t hasList;      // the install manifest could be read on opening
        int32_t removeAll;    // the check box; on when the window opens
        int32_t done;         // close after this frame
    } remove;

    UiContext* prefsWindow;  // null while closed
    PreferencesPanel prefsPanel;

    // The top bar's account area: the owners of its two menus, and the
    // community icon made for one pixel size.
    int32_t accountMenuOwner;
    int32_t presenceMenuOwner;
    Texture* communityIcon;
    int32_t communityIconPx;
    int32_t communityIconTried;  // communityIconPx was loaded (or failed to)

    // The downloads button; its panel's open flag and place are downloads.
    float downloadsButton[4];  // x, y, width, height this frame
    uint32_t downloadsPrevButtons;  // pointer buttons of the previous frame

    // The people column of the library page.
    ScrollState peopleScroll;
    // The profile window (null while closed), the user it is asked to show
    // next (0 none) and the title it was last given.
    UiContext* profileWindow;
    int32_t profileWindowRequest;
    char profileWindowTitle[96];
};

extern LauncherApp g_launcher;

// Start-up: zeroes the record and gives the fields their start values
// (again after the preference rows, which some views read).
void launcherAppInit(LauncherApp* launcher);
void launcherAppAfterPrefs(LauncherApp* launcher);
// Shutdown: frees the lists the record holds.
void launcherAppFree(LauncherApp* launcher);

// The home page state from the root document (null: the defaults).
void homeStateLoad(HomeState* home, StateDoc* root);
// One "home.plays" item: "id:total:last:count" or the older "id:count:last";
// false for an item that does not parse.
bool homePlayParse(const char* text, HomePlay* out);

// One frame of the main window (between frame begin and frame end).
void mainWindowFrame(UiContext* ctx);
// The main window's command handler.
void uiCommand(UiContext* ctx, int32_t command, uint32_t modifiers, LauncherApp* launcher);
void pageSwitch(UiContext* ctx, LauncherApp* launcher, int32_t page);

// The preferences window.
void prefsOpen(LauncherApp* launcher);
void prefsWindowClose();
// Carries out a pending request of the preferences to clear the play history.
void playHistoryClearIfAsked();

// The sign-in panel, drawn while nobody is signed in.
void signInPanel(UiContext* ctx, LauncherApp* launcher, float width, float height);
// The sign-in form the panel keeps (signing out clears parts of it).
LoginForm* signInForm();
// The signed-in layout's reset of the form: the focus is placed again next
// time, the password is wiped and hidden.
void signInFormReset();
// Empties the form and its boxes, the texts wiped (a fresh panel).
void signInViewFree();
// The library list: views/library_list.h.
