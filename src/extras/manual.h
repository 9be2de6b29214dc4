#pragma once
// The user manual viewer: a child window of the host App that shows the
// Markdown pages an index file lists, with a contents list and search on
// the left, the page on the right, a toolbar for page stepping and zoom,
// and a small state file that brings zoom, page, scroll and window size
// back next time. One manual per program; UI thread only.
#include <cstddef>
#include <cstdint>

#include "controls/textbox.h"
#include "ui/context.h"
#include "ui/markdown.h"

struct App;
struct Texture;

constexpr int MANUAL_LABELS = 11;
constexpr int MANUAL_PATH_MAX = 1024;
constexpr int MANUAL_TITLE_MAX = 128;
constexpr int MANUAL_GROUP_MAX = 64;
constexpr int MANUAL_QUERY_MAX = 256;
constexpr int MANUAL_HITS_MAX = 4096;
constexpr int MANUAL_PAGES_FIRST = 8;
constexpr int MANUAL_TOC_FIRST = 16;
constexpr int MANUAL_FILTER_FIRST = 16;
constexpr int MANUAL_IMAGES_FIRST = 8;
constexpr int MANUAL_ZOOM_MIN = 50;
constexpr int MANUAL_ZOOM_MAX = 400;
constexpr int MANUAL_ZOOM_DEFAULT = 100;
constexpr int MANUAL_ZOOM_STEP = 10;

enum ManualLabel : int {
    MANUAL_LABEL_PREVIOUS = 0,
    MANUAL_LABEL_NEXT = 1,
    MANUAL_LABEL_ZOOM_OUT = 2,
    MANUAL_LABEL_ZOOM_RESET = 3,
    MANUAL_LABEL_ZOOM_IN = 4,
    MANUAL_LABEL_SEARCH = 5,
    MANUAL_LABEL_ONE_RESULT = 6,
    MANUAL_LABEL_RESULTS = 7,
    MANUAL_LABEL_RELATED = 8,
    MANUAL_LABEL_NO_PAGES = 9,
    MANUAL_LABEL_EMPTY_PAGE = 10,
};

// An entry that is null or empty falls back to the built-in English text.
struct ManualLabels {
    const char* text[MANUAL_LABELS];
};

// (buffer, its size of MANUAL_PATH_MAX, path) -> the resolved path or null.
typedef char* (*ManualPathResolver)(char* buffer, size_t size, const char* path);
// (path, width out, height out) -> RGBA pixels on the heap that pass to the
// manual, or null.
typedef uint8_t* (*ManualImageDecoder)(const char* path, int32_t* width, int32_t* height);

// Copied whole by manualOpen; the texts and tables it points to must stay
// valid while the manual is open.
struct ManualOpenRequest {
    App* host;
    UiContext* parent;
    const char* title;        // null: "Manual"
    const char* indexPath;    // null: no index
    const char* stateName;    // file in the configuration folder; null: no state
    const char* themePath;    // loaded into the window when non-empty
    ThemeGlobals* themeMetrics;  // used instead of the window's own when given
    float wheelFactor;        // 0 or less: 1
    const char* const* fallbackPages;  // used only when the index gives no page
    int32_t fallbackCount;
    ManualPathResolver resolver;  // null: resourcePath
    ManualImageDecoder decoder;   // null: the image file loader, four channels
    const ManualLabels* labels;   // null: built-in English
    int32_t hideRelated;
};

struct ManualPage {
    char path[MANUAL_PATH_MAX];
    char title[MANUAL_TITLE_MAX];
    char group[MANUAL_GROUP_MAX];
    MarkdownDoc* doc;
};

enum ManualTocKind : int32_t {
    MANUAL_TOC_GROUP = 0,
    MANUAL_TOC_PAGE = 1,
};

struct ManualTocEntry {
    int32_t kind;
    int32_t page;
    float top, height;  // laid out again by every frame's contents pane
};

struct ManualImage {
    char path[MANUAL_PATH_MAX];
    Texture* texture;
    int32_t width, height;
};

// The one manual of the program, zeroed by every open.
struct ManualState {
    UiContext* ctx;  // null while closed
    int32_t closeRequested;
    int32_t zoom;
    int32_t current;
    ManualPage* pages;
    int32_t pageCount, pageCapacity;
    ScrollState pageScroll, tocScroll;
    float restoreScroll;  // saved page offset, applied once the page is measured
    TextBoxState searchBox;
    char searchText[MANUAL_QUERY_MAX];
    char query[MANUAL_QUERY_MAX];
    int32_t* filtered;
    int32_t filteredCount, filteredCapacity;
    uint8_t* filterMarks;
    int32_t selection;  // position in the filtered list, -1 none
    SearchHit* hits;    // MANUAL_HITS_MAX entries once allocated
    int32_t hitCount, hitIndex;
    int32_t jumpPending;
    uint32_t jumpOffset;
    // Line top recorded while drawing. A flag of its own: a hit above the
    // pane lies at a negative y.
    int32_t jumpRecorded;
    float jumpY;
    ManualTocEntry* toc;
    int32_t tocCount, tocCapacity;
    float tocViewTop, tocViewHeight;
    ManualOpenRequest request;
    char windowTitle[288];  // as last given to the window
};

void manualOpen(const ManualOpenRequest* request);
void manualFrame();
int32_t manualIsOpen();
void manualGoToPage(int32_t page);
void manualZoomBy(int32_t delta);
void manualClose();
// Tears the manual down without writing its state (the program ends).
void manualDiscard();
int32_t manualAddPage(const char* path, const char* group);
char* manualReadFile(const char* path, size_t* size);
void manualTocAdd(int32_t kind, int32_t page);
void manualFilterPages();
void manualSetQuery(const char* text);
void manualFindHits();

// Test seam: every text the manual draws, with its top-left, scale and
// bold flag (null: none).
typedef void (*ManualTextHook)(const char* start, size_t length, float x, float y, float scale, int32_t bold);
void manualTestTextHook(ManualTextHook hook);

// The manual's record, for reading (tests and the launcher).
const ManualState* manualState();
// The label text of an index, the built-in one when the table has none.
const char* manualLabel(int32_t index);
