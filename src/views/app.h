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
#include "controls/textbox.h"
#include "game/end.h"
#include "play/history.h"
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

// The main window's commands (key bindings and menus send them). The page
// commands are a range of their own, one per page; the others come after its
// end, so a page added moves them instead of taking one over.
enum UiCommandId : int32_t {
    CMD_PAGE_FIRST = 0,                          // CMD_PAGE_FIRST + page: that page
    CMD_PAGE_END = CMD_PAGE_FIRST + PAGE_COUNT,  // one past the last page command
    CMD_PAGE_PREVIOUS = CMD_PAGE_END,
    CMD_PAGE_NEXT,
    CMD_SEARCH_FOCUS,
    CMD_MANUAL,
    CMD_PREFERENCES,
};
// The page command of a page, and the page of a command (-1: not a page command).
constexpr int32_t pageCommand(int32_t page) { return CMD_PAGE_FIRST + page; }
constexpr int32_t commandPage(int32_t command) {
    return command >= CMD_PAGE_FIRST && command < CMD_PAGE_END ? command - CMD_PAGE_FIRST : -1;
}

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

enum NavWait : int32_t {
    NAV_WAIT_THREAD = 1,    // a thread request or the game's thread list; nothing restored yet
    NAV_WAIT_DOCUMENT = 2,  // the game's file array; page and game restored
};

struct NavHistory {
    NavEntry entries[NAV_HISTORY_MAX];
    int32_t count;
    int32_t position;
    int32_t deferred;  // a restore waits for its data
    NavEntry pending;
    // What the window showed when the restore began to wait: once the
    // player moves elsewhere the pending restore is dropped, so that it
    // never pins the window to a state the player has left.
    NavEntry pendingShown;
    int32_t pendingStage;  // NavWait: what the pending restore waits for
};

// The picture viewer over the whole window; index -1 while closed.
struct ImageViewer {
    int32_t index;
    char** urls;  // owned
    int32_t count;
    int32_t localFiles;
};

// The toolkit calls the trailer viewer looks up in the desktop's web view
// library (views/trailer.cpp); GTK 4 and GTK 3 fill the same slots.
struct TrailerCalls {
    int (*initCheck)(void*, void*);  // GTK 4 takes no arguments
    void* (*windowNew)(int);         // GTK 4 takes no argument
    void (*setTitle)(void*, const char*);
    void (*setDefaultSize)(void*, int, int);
    void (*setChild)(void*, void*);  // gtk_window_set_child or gtk_container_add
    void (*present)(void*);          // gtk_window_present or gtk_widget_show_all
    void (*destroy)(void*);          // gtk_window_destroy or gtk_widget_destroy
    void* (*webViewNew)();
    void (*loadHtml)(void*, const char*, const char*);
    unsigned long (*signalConnect)(void*, const char*, void (*)(), void*, void*, int);
    int (*iteration)(void*, int);
};

// The trailer viewer: a window of the desktop's web view library, opened
// by the game page's gallery and closed by the main window's frame.
struct TrailerViewerState {
    int32_t state;      // 0 closed, 2 open (1 counts as open), 3 asks for the browser
    int32_t hasFrame;   // an embedded picture to show; the separate window has none
    int32_t gameId;
    char videoId[12];
    void (*closeHook)(void* arg);
    void* closeArg;
    int32_t toolkit;    // 0 not tried, 1 ready, -1 unavailable for the rest of the run
    int32_t toolkit4;   // the loaded library is the GTK 4 one
    void* library;
    void* window;
    TrailerCalls calls;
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

// ---- home page ----
constexpr int32_t HOME_ROWS_MAX = 32;
constexpr int32_t HOME_ROW_GAMES = 24;
constexpr int32_t HOME_FEATURED_MAX = 8;
constexpr int32_t HOME_RESULTS_MAX = 8;
constexpr size_t HOME_SEARCH_SIZE = 96;
constexpr size_t HOME_DATE_SIZE = 11;

enum HomeRowKind : int32_t {
    HOME_ROW_DISCUSSED = 0,
    HOME_ROW_CHANGED = 1,
    HOME_ROW_DEVELOPER_MORE = 2,
    HOME_ROW_MULTIPLAYER = 3,
    HOME_ROW_GENRE = 4,
    HOME_ROW_THEME = 5,
    HOME_ROW_DEVELOPER = 6,
    HOME_ROW_FAVOURITE_GENRE = 7,
    HOME_ROW_GENRE_THEME = 8,
    HOME_ROW_THREE_HITS = 9,
    HOME_ROW_RARE_TAG = 10,
    HOME_ROW_DAILY = 11,
    HOME_ROW_SEARCH = 12,
};

// One strip of game cards.
struct HomeRow {
    int32_t kind;            // HomeRowKind
    int32_t kindA, entryA;   // first category: facet kind (-1 none) and entry
    int32_t kindB, entryB;   // second category (-1 none)
    int32_t wide;            // larger cards: at most 6 columns instead of 8
    int32_t first;           // first visible card (the row's own paging)
    int32_t count;
    int32_t games[HOME_ROW_GAMES];     // catalogue indexes
    uint8_t affinity[HOME_ROW_GAMES];  // taste categories shared (discovery rows)
};

// Which front slide a featured entry shows.
constexpr int32_t HOME_SLIDE_TODAY = -1;
constexpr int32_t HOME_SLIDE_TOMORROW = -2;

struct HomeFeatured {
    int32_t index;  // catalogue index
    int32_t slide;  // 0..7 the front's slides, or HOME_SLIDE_TODAY / _TOMORROW
};

struct HomeResult {
    int32_t index;
    int32_t rank;
};

// The home page's kept state; the rows are rebuilt when a key changes.
struct HomeSearchIndex;

struct HomeState {
    int32_t carouselPaused;
    int32_t carouselHovered;    // the pointer is over the carousel (this frame)
    int32_t carouselPosition;   // the slide shown
    uint64_t carouselNextNs;    // clockNowNs of the next move; 0 none yet
    float heroRect[4], sideRect[4];
    // The play history, most recent first (play/history.h); playsVersion
    // changes with every change of it, so that the rows are built again.
    PlayHistoryEntry plays[PLAY_HISTORY_MAX];
    int32_t playCount;
    int32_t playsVersion;

    HomeRow rows[HOME_ROWS_MAX];
    int32_t rowCount;
    HomeFeatured featured[HOME_FEATURED_MAX];
    int32_t featuredCount;
    int32_t slideGameId;        // the day's slide game the featured list was built with, 0 none
    int32_t gameOfDay;          // catalogue index, -1 none
    int64_t keyCatalog, keyBoards, keyPlays, keyDay;  // rebuild keys; -1 at start
    char date[HOME_DATE_SIZE];  // the Finnish date "YYYY-MM-DD"

    TextBoxState searchField;
    char searchText[HOME_SEARCH_SIZE];
    HomeResult results[HOME_RESULTS_MAX];
    int32_t resultCount;
    HomeRow resultRow;          // kind 12
    int32_t* ranks;             // per catalogue game, grown to the game count
    int32_t rankCapacity;
    HomeSearchIndex* searchIndex;  // folded titles and names; null until made or when memory ran out
    ScrollState scroll;
};

// ---- browse page and category picker ----
constexpr int32_t BROWSE_TOUCHED_MAX = 64;
constexpr size_t BROWSE_SEARCH_SIZE = 96;
constexpr size_t BROWSE_NAME_SIZE = 160;
constexpr int32_t HIDE_LIST_FIRST = 8;
constexpr int32_t HIDE_LIST_MAX = 1 << 20;  // the list is not doubled past this
constexpr int32_t PICKER_MATCHES_MAX = 8;

enum BrowseMode : int32_t { BROWSE_GRID = 0, BROWSE_LIST = 1 };
enum PlayerFilter : int32_t { PLAYERS_ALL = 0, PLAYERS_SINGLE = 1, PLAYERS_MULTI = 2 };
enum BrowseOrder : int32_t {
    ORDER_NAME = 0,
    ORDER_YEAR_OLDEST = 1,
    ORDER_YEAR_NEWEST = 2,
    ORDER_DISCUSSED = 3,
    ORDER_CHANGED = 4,
};
enum MemberFilter : int32_t { MEMBERS_ALL = 0, MEMBERS_IN = 1, MEMBERS_OUT = 2 };

// A category whose games the browse list leaves out.
struct HideEntry {
    int32_t kind;  // facet kind
    int32_t term;  // term id
    char name[BROWSE_NAME_SIZE];
};

struct BrowseState {
    int32_t mode;          // BrowseMode
    int32_t facetKind;
    int32_t entryIndex;    // -1 none
    int32_t playerFilter;  // PlayerFilter
    int32_t order;         // BrowseOrder
    int32_t page;
    int32_t columns;       // of the last drawn result grid
    int64_t seenCatalogue, seenBoards;  // -1 at start
    int32_t dirty;
    int32_t* results;      // catalogue indexes in display order
    int32_t resultCount, resultCapacity;
    int32_t* discussionCounts;  // per catalogue game (order 3 only)
    int32_t discussionCapacity;
    int32_t editing;
    int32_t memberFilter;  // MemberFilter
    int32_t touched[BROWSE_TOUCHED_MAX];
    int32_t touchedCount;
    TextBoxState searchField;
    char searchText[BROWSE_SEARCH_SIZE];
    char categoryName[BROWSE_NAME_SIZE];
    uint8_t* memberMap;
    int32_t memberCapacity;
    HideEntry* hideList;
    int32_t hideCount, hideCapacity;
    uint8_t* hiddenMap;
    int32_t hiddenCapacity;
    int32_t hiddenCount;
    ScrollState gridScroll, listScroll;
};

struct TermMatch {
    int32_t kind;   // facet kind
    int32_t entry;  // facet entry index
    int32_t rank;   // 4 equal or prefix, 5 contained
};

enum PickerMode : int32_t { PICKER_ADD = 0, PICKER_HIDE = 1 };

struct PickerState {
    TextBoxState field;
    char text[BROWSE_SEARCH_SIZE];
    int32_t mode;      // PickerMode
    int32_t ownerKey;  // hide: the category's term id (or ~entry); add: the game id
    int32_t open;
    int32_t selected;
    uint32_t lastButtons;
    float fieldRect[4], popupRect[4];
};

// One library entry as the list rebuild looks it up.
struct LibraryIdState {
    int32_t id;
    int32_t installed;
    int32_t position;  // in the library, so the first entry of an id sorts first
};

// ---- the game page ----
constexpr int32_t GEAR_ENTRIES_MAX = 8;
constexpr size_t GEAR_COMMAND_SIZE = 260;
constexpr size_t GEAR_LABEL_SIZE = 320;
constexpr size_t VERSION_CHOICE_SIZE = 41;
constexpr size_t REQUIRED_MISSING_SIZE = 200;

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
    int32_t* libraryList;  // catalogue indexes, made again when the library or the catalogue changed
    int32_t libraryCount;
    int32_t libraryCapacity;
    int32_t libraryInstalledCount;  // the installed games come first in the list
    // What the list was last built from; while the library and the live
    // catalogue still carry these stamps the list stands as it is.
    bool libraryListBuilt;
    uint32_t libraryListChanges;     // the library's changes
    uint32_t libraryListCatalog;     // the catalogue's changes
    uint32_t libraryListGeneration;  // the catalogue's generation
    LibraryIdState* libraryIds;     // the library's ids in order, for the rebuild
    int32_t libraryIdCapacity;
    int32_t libraryIdCount;
    bool libraryIdsMade;
    uint32_t libraryIdsChanges;  // the library's changes they were sorted from
    // Every catalogue index in folded title order (equal titles in catalogue
    // order), made again when the live catalogue changes: the rebuild then
    // only filters it.
    int32_t* titleOrder;
    int32_t titleOrderCount;
    uint32_t titleOrderGeneration;
    uint32_t titleOrderChanges;
    const void* titleOrderGames;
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
    BrowseState browse;
    PickerState picker;

    UiContext* prefsWindow;  // null while closed
    PreferencesPanel prefsPanel;

    // The top bar's account area: the owners of its two menus, and the
    // community icon made for one pixel size.
    int32_t accountMenuOwner;
    int32_t presenceMenuOwner;
    Texture* communityIcon;
    int32_t communityIconPx;
    int32_t communityIconTried;  // communityIconPx was loaded (or failed to)

    // The downloads button (its panel's open flag and place are in downloads).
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
// (again after the preference rows, which some views read); hooks the game
// page's file array into the install pump.
void launcherAppInit(LauncherApp* launcher);
void launcherAppAfterPrefs(LauncherApp* launcher);
// Shutdown: frees the lists the record holds.
void launcherAppFree(LauncherApp* launcher);

// The home page state from the root document (null: the defaults).
void homeStateLoad(HomeState* home, StateDoc* root);
// Frees the home page's search index and the browse page's lists; both
// records are left at their start values.
void homeStateFree(HomeState* home);
void browseStateFree(BrowseState* browse);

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

// The launcher's windows and its main window (filled at start-up, main
// thread only).
extern App g_app;
extern UiContext* g_mainWindow;
