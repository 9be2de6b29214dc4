#pragma once
// Docking panels: the process-wide registry of panel kinds, tab stacks with
// their strips, the dock tree of split nodes, dragging tabs out into windows
// of their own and back, the three side areas of a window, and the compact
// JSON form of a tree. UI thread only.
#include <cstddef>
#include <cstdint>

#include "controls/menu.h"
#include "controls/scrollbar.h"

struct UiContext;
struct ThemeGlobals;
struct Texture;
struct App;
struct PlatformWindow;

constexpr int PANEL_SLOTS = 64;
constexpr int PANEL_OVERRIDES_MAX = 32;
constexpr int PANEL_FLAG_TEXT_MAX = 256;
constexpr int DOCK_TITLE_SIZE = 64;       // 63 bytes of a tab title and a NUL
constexpr int DOCK_JSON_DEPTH_MAX = 64;   // deeper split nesting reads as unusable
constexpr int DOCK_JSON_TABS_MAX = 256;   // tabs read into one leaf; the rest are dropped
constexpr int DOCK_PLACES_MAX = 32;
constexpr int TAB_STRIP_MAX = 32;         // shown tabs measured, drawn and hit per strip
constexpr int PANEL_MENU_ITEMS_MAX = 48;
constexpr uint32_t TAB_CLOSE_GLYPH = 0xE4F6;

enum PanelFlags : uint32_t {
    PANEL_CLOSEABLE = 1,
    PANEL_DRAGGABLE = 2,
    PANEL_RESIZABLE = 4,
    PANEL_SCROLL = 8,
    PANEL_ALL = 15,
};

struct PanelMenuItem;
struct PanelMenuItems;

// Owned by the application (normally static); the registry keeps its address.
struct PanelDesc {
    const char* name;  // unique; the tab "type" in layout documents
    uint32_t flags;    // PanelFlags
    float minWidth;    // 0 = the theme's dock_min_panel
    float maxWidth;    // 0 = the theme's dock_max_panel (0 there: unbounded)
    float minHeight;
    float maxHeight;
    void (*draw)(UiContext* ctx, void* data, float x, float y, float w, float h);
    float (*measure)(UiContext* ctx, void* data, float width);  // content height, with SCROLL
    void (*freeData)(void* data);  // frees a tab's panel data; null data is never passed
    void (*menuBuild)(UiContext* ctx, void* data, PanelMenuItems* items);
    void (*menuCommand)(UiContext* ctx, void* data, int32_t command);
    uint32_t sizeClassMask;  // bit n: available in size class n; 0 = all
    uint32_t inputMask;      // bit 0 mouse-like, bit 1 touch; 0 = all
};

struct PanelFlagOverride {
    char name[DOCK_TITLE_SIZE];
    int32_t mask;
    int32_t value;
};

struct PanelFlagsMaskState {
    uint32_t mask;
    uint32_t set;
};

struct DockTab {
    const PanelDesc* panel;
    void* data;  // owned by the tab, freed through the panel's freeData
    char title[DOCK_TITLE_SIZE];
    uint32_t iconCodepoint;  // 0 none
    Texture* iconTexture;    // null none
    ScrollBarState scroll;   // the body's scroll record
};

struct PanelMenuItem {
    char label[DOCK_TITLE_SIZE];
    int32_t command;
    int32_t checkable;
    int32_t checked;
    int32_t disabled;
    int32_t separator;
};

struct PanelMenuItems {
    PanelMenuItem items[PANEL_MENU_ITEMS_MAX];
    int32_t count;
};

struct PanelMenu {
    MenuDef menu;
    PanelMenuItems list;
    const PanelDesc* panel;
    void* data;
};

struct TabStack;
typedef void (*TabCloseHandler)(TabStack* stack, int32_t index, void* user);

struct TabStack {
    DockTab* tabs;
    int32_t count;
    int32_t capacity;
    int32_t active;
    float stripScale;  // <= 0 counts as 1
    uint32_t stripHidden;
    TabCloseHandler closeHandler;
    void* closeUser;
    PanelMenu* menu;  // made on first use, freed with the stack
};

struct TabLayout {
    float x, y, width, height;
    char shownTitle[DOCK_TITLE_SIZE];
    uint32_t closeable;
    uint32_t iconCodepoint;
    Texture* iconTexture;
    float iconSize;
    float closeX;
    int32_t index;  // the tab's place in its stack
};

enum DockNodeKind : uint32_t {
    DOCK_LEAF = 0,
    DOCK_SPLIT_H = 1,  // side by side: a left, b right
    DOCK_SPLIT_V = 2,  // stacked: a above, b below
};

struct DockNode {
    uint32_t kind;
    float ratio;  // share of child a until size is set; used only strictly inside 0..1
    float size;   // extent of child a in logical pixels; 0 = not set yet
    DockNode* a;
    DockNode* b;
    TabStack* stack;  // a leaf's tabs; may be null
    float rect[4];    // written by the layout
    uint32_t hidden;  // 1 when nothing inside is shown, written by the layout
};

struct Dock {
    uint32_t axis;  // 1: panels added go side by side; else one above the other
    DockNode* root; // null = empty dock
    float rect[4];  // of the last dockFrame
    DockNode* dragged;  // the split whose bar is being dragged
};

struct DockSizes {
    float minWidth, maxWidth, minHeight, maxHeight;  // maximum 0 = unbounded
};

// The three side areas of a window and their sizes.
struct DockSides {
    float area[4];  // the rectangle last laid out; the host keeps it
    float leftFraction;
    float rightFraction;
    float bottomFraction;
    float leftWidth;
    float rightWidth;
    float bottomHeight;
    Dock* left;
    Dock* right;
    Dock* bottom;
    uint32_t draggedSide;  // 0 none, 1 left bar, 2 right bar, 3 bottom bar
};

// A growable text; the owner frees data. A failed growth sticks.
struct DockText {
    char* data;
    size_t length;
    size_t capacity;
    int failed;
};

// The host application's window callbacks for torn-off panels. A created
// window's stack is the host's until the window is merged back or closed
// through the service: then the service has placed or freed it, and the
// close steps must not touch it.
struct DockCloseValues {
    uint64_t first, second;
};

struct DockHost {
    int32_t (*createWindow)(const char* title, int32_t width, int32_t height, TabStack* stack, int32_t x, int32_t y);
    void (*closeSecond)(int32_t window, uint64_t first, uint64_t second);
    void* (*windowHandle)(int32_t window);
    TabStack* (*windowStack)(int32_t window);
    DockCloseValues (*closeFirst)(int32_t window, int32_t zero);
    PlatformWindow* (*platformWindow)(UiContext* context, void* handle);
    void (*moveWindow)(int32_t window, int32_t x, int32_t y);
    void (*pointerOrigin)(int32_t* x, int32_t* y);
    float scale;  // device pixels per logical pixel of the main window
};

// ---- registry (dock_panels.cpp). Slots are never freed; a new slot is visible.
void panelsInit();
int panelRegister(const PanelDesc* descriptor);  // the new slot count; 64 when full
const PanelDesc* panelFind(const char* name);
void panelForEach(void (*visitor)(const PanelDesc* descriptor, int slot, uint32_t visible, void* user), void* user);
uint32_t panelIsVisible(const PanelDesc* descriptor);
void panelSetVisible(const PanelDesc* descriptor, uint32_t visible);
bool panelAvailableFor(const PanelDesc* descriptor, uint32_t sizeClass, uint32_t inputKind);
bool panelAvailable(UiContext* ctx, const PanelDesc* descriptor);
bool panelsAnyVisible(int32_t count, const PanelDesc* const* descriptors);
uint32_t panelFlags(const PanelDesc* descriptor);
void panelFlagsMaskSet(uint32_t mask);
void panelFlagsOverride(const char* name, int32_t mask, int32_t value);
void panelFlagsReset();
PanelFlagsMaskState* panelFlagsMask();
uint32_t panelFlagsParse(const char* text);
// Registered and visible: the tab takes part in strips, layout and drops.
bool panelShown(const PanelDesc* descriptor);

// ---- tab stacks and strips (dock_tabs.cpp)
void tabStackInit(TabStack* stack);
int32_t tabStackAdd(TabStack* stack, const PanelDesc* panel, void* data, const char* title);
void tabSetIcon(TabStack* stack, int32_t index, uint32_t codepoint, Texture* texture);
void tabStackDetach(TabStack* stack, int32_t index);
void tabStackRemove(TabStack* stack, int32_t index);
void tabStackClear(TabStack* stack);
void tabStackSetScale(TabStack* stack, float scale);
void tabStackSetStripHidden(TabStack* stack, uint32_t hidden);
void tabStackSetCloseHandler(TabStack* stack, TabCloseHandler handler, void* user);
void tabStackRetitle(TabStack* stack, const char* panelName, const char* title);
// Room for extra more tabs (capacity 4 at first, then doubling); false when
// memory runs out, the stack unchanged.
bool tabStackReserve(TabStack* stack, int32_t extra);
// A stack made and initialised on the heap; null when memory runs out.
TabStack* tabStackNew();
// tabStackClear and the record; accepts null.
void tabStackFree(TabStack* stack);
float tabStripHeight(const TabStack* stack, UiContext* ctx);
float tabIconSize(const TabStack* stack, UiContext* ctx);
int32_t tabStripLayout(const TabStack* stack, UiContext* ctx, TabLayout* out, float x, float y, float w, float h);
void tabRect(const TabStack* stack, UiContext* ctx, int32_t index, float x, float y, float w, float h, float out[4]);
int32_t tabStripHit(const TabStack* stack, UiContext* ctx, int32_t* onClose, float x, float y, float w, float h);
int32_t tabStackMenuTab(const TabStack* stack);
void panelMenuOpen(TabStack* stack, int32_t index, float x, float y, float w, float h);
void panelMenuItem(PanelMenuItems* items, int32_t command, const char* label);
void panelMenuCheck(PanelMenuItems* items, int32_t command, const char* label, int32_t checked);
void panelMenuDisabled(PanelMenuItems* items, int32_t command, const char* label);
void panelMenuSeparator(PanelMenuItems* items);
void tabStackDraw(TabStack* stack, UiContext* ctx, float x, float y, float w, float h);

// ---- dock tree (dock.cpp)
DockNode* dockLeafNew(TabStack* stack);
DockNode* dockSplitNew(uint32_t kind, DockNode* a, DockNode* b, float ratio);
void dockInit(Dock* dock, uint32_t axis);
void dockSetRoot(Dock* dock, DockNode* node);
void dockClear(Dock* dock);
// Frees a subtree, each tab's panel data first; accepts null.
void dockNodeFree(DockNode* node);
void dockPrune(Dock* dock);
DockNode* dockNodePrune(DockNode* node);
DockNode* dockFindPanel(const Dock* dock, const char* name);
DockNode* dockNodeFindPanel(DockNode* node, const char* name);
bool dockHasPanel(const Dock* dock, const char* name);
bool dockNodeHasPanel(DockNode* node, const char* name);
bool dockHasStack(const Dock* dock, const TabStack* stack);
DockNode* dockNodeOfStack(DockNode* node, const TabStack* stack);
void dockStackRect(const Dock* dock, const TabStack* stack, float out[4]);
DockNode* dockLeafAt(DockNode* node, float x, float y);
DockNode* dockSplitterAt(DockNode* node, float x, float y, float band, float width);
DockNode* dockParentOf(DockNode* root, const DockNode* node, int* isB);
const char* dockFirstOtherPanel(DockNode* node, const char* name);
DockNode* dockFirstTabbedLeaf(DockNode* node);
DockSizes dockMinSize(const DockNode* node, const ThemeGlobals* theme);
void dockMinSizeOf(const DockNode* node, const ThemeGlobals* theme, float* minW, float* maxW, float* minH,
                   float* maxH);
void dockLayout(DockNode* node, const ThemeGlobals* theme, float x, float y, float w, float h);
void dockRelayout(Dock* dock, const ThemeGlobals* theme);
float dockSplitClamp(const DockNode* split, const ThemeGlobals* theme, float available, float wanted);
void dockFrame(Dock* dock, UiContext* ctx, float x, float y, float w, float h);
void dockDrawTree(DockNode* node, UiContext* ctx);
void dockDrawSplitters(Dock* dock, UiContext* ctx);
void dockSplitterInput(Dock* dock, UiContext* ctx);
void dockShiftNested(DockNode* node, uint32_t kind, float delta, const ThemeGlobals* theme);
void dockPlaceSet(const char* panel, const char* anchor, int32_t placement);
// The remembered place of a panel: 1 and the anchor and placement, else 0.
int dockPlaceGet(const char* panel, char* anchor, size_t anchorSize, int32_t* placement);
void dockPlacesReset();
void dockRememberPlace(const char* name, Dock* dock);
int dockShowPanel(Dock* dock, const PanelDesc* descriptor, const char* title);
void dockSplitLeaf(DockNode* leaf, TabStack* stack, int32_t placement);
// The gap between the halves of a split: 4 without a theme.
float dockGap(const ThemeGlobals* theme);

// ---- drag, tear-off and drop (dock_drag.cpp)
void dockHostSet(const DockHost* host);
void tabStripPress(UiContext* ctx, DockNode* leaf, const float rect[4]);
void panelDragBegin(UiContext* ctx, TabStack* stack, int32_t index, int32_t pressMode, int32_t fromWindow,
                    int32_t window, const float rect[4], void* handle);
void panelDragFrame(App* app, Dock* dock1, Dock* dock2, Dock* dock3);
void panelDragUpdate(App* app, Dock* dock1, Dock* dock2, Dock* dock3, int32_t x, int32_t y, int32_t held);
int panelDragCancel(App* app, Dock* dock1, Dock* dock2, Dock* dock3);
void panelDropPreviewDraw(UiContext* ctx);
int dockDropStack(Dock* dock, TabStack* stack, float x, float y);
int panelTearOff(App* app, Dock* dock);
int panelWindowMerge(App* app, Dock* dock, int intoSource);
int panelWindowClose(App* app, int32_t window);
void panelWindowCloseNow(App* app, int32_t window);
int panelWindowRedock(App* app, Dock* dock, int32_t window);
int panelWindowDockBack(App* app, Dock* dock, int32_t window);
bool panelDragActive();
int32_t panelDragState();
int32_t panelDragWindow();
void* panelDragWindowHandle();
void panelDragPointer(float* x, float* y);
void panelDragPreview(float out[4]);
// Forgets the drag without touching any window (tests, shutdown).
void panelDragReset();

// ---- side areas (dock_sides.cpp)
void dockSidesInit(DockSides* sides, Dock* left, Dock* right, Dock* bottom);
void dockSidesLayout(DockSides* sides, UiContext* ctx, float* left, float* centre, float* right, float* bottom,
                     float x, float y, float w, float h);
// As dockSidesLayout with a theme record instead of a context (null: defaults).
void dockSidesLayoutTheme(DockSides* sides, const ThemeGlobals* theme, float* left, float* centre, float* right,
                          float* bottom, float x, float y, float w, float h);
uint32_t dockSidesSplitterAt(const DockSides* sides, float x, float y, float band);
void dockSidesSplitterInput(DockSides* sides, UiContext* ctx);
void dockSidesDrawSplitters(DockSides* sides, UiContext* ctx);

// ---- JSON (dock_json.cpp)
// Appends the subtree as compact JSON ("null" for no node).
void dockWriteJson(DockText* text, const DockNode* node);
// The dock's tree as a new text the caller frees; null when memory ran out.
char* dockToJson(const Dock* dock);
// Parses what dockWriteJson writes: 0 and the new tree in *out, else -1.
// Tabs of unregistered panel kinds are dropped.
int dockReadJson(DockNode** out, const char* start, const char* end);
// Replaces the dock's tree: 0, or -1 with the dock unchanged.
int dockLoadJson(Dock* dock, const char* start, const char* end);
// The full text's length (also when cut to the buffer), -1 for null input or size 0.
int dockSidesWriteJson(const DockSides* sides, char* buffer, size_t size);
// Reads "left", "right", "bottom" (clamped to 0..1), "leftW", "rightW",
// "bottomH"; a missing or unreadable key keeps the value, a size <= 0 clears it.
int dockSidesReadJson(DockSides* sides, const char* start, const char* end);
// The text after appending, null when the buffer failed.
const char* jsonBufferPrintf(DockText* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* jsonFlatFind(const char* start, const char* end, const char* key);
