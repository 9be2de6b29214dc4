#pragma once
// Docking panels: the process-wide registry of panel types with their
// visibility flags, the dock tree of split nodes and tab stacks, and its
// compact JSON form. UI thread only.
#include <cstddef>
#include <cstdint>

constexpr int PANEL_SLOTS = 64;
constexpr int DOCK_TITLE_SIZE = 64;     // 63 bytes of a tab title and a NUL
constexpr int DOCK_JSON_DEPTH_MAX = 64; // deeper split nesting reads as unusable

// Owned by the application (normally static); the registry keeps its address.
struct PanelDesc {
    const char* name;  // unique; the tab "type" in layout documents
    uint32_t flags;
    void (*freeData)(void* data);  // frees a tab's panel data; null data is never passed
};

struct DockTab {
    const PanelDesc* panel;
    void* data;  // owned by the tab, freed through the panel's freeData
    char title[DOCK_TITLE_SIZE];
};

struct TabStack {
    DockTab* tabs;
    int32_t count;
    int32_t capacity;
    int32_t active;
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
};

struct Dock {
    uint32_t axis;
    DockNode* root;     // null = empty dock
    DockNode* dragged;  // the split whose bar is being dragged
};

// The three side areas of a window and their sizes.
struct DockSides {
    float leftFraction;
    float rightFraction;
    float bottomFraction;
    float leftWidth;
    float rightWidth;
    float bottomHeight;
    Dock* left;
    Dock* right;
    Dock* bottom;
};

// A growable text; the owner frees data. A failed growth sticks.
struct DockText {
    char* data;
    size_t length;
    size_t capacity;
    int failed;
};

// Registry. Slots are never freed; a new slot is visible.
int panelRegister(const PanelDesc* descriptor);  // the new slot count; 64 when full
const PanelDesc* panelFind(const char* name);
void panelForEach(void (*visitor)(const PanelDesc* descriptor, int slot, uint32_t visible, void* user), void* user);
uint32_t panelIsVisible(const PanelDesc* descriptor);
void panelSetVisible(const PanelDesc* descriptor, uint32_t visible);

// Appends the subtree as compact JSON ("null" for no node).
void dockWriteJson(DockText* text, const DockNode* node);
// Parses what dockWriteJson writes: 0 and the new tree in *out, else
// non-zero. Tabs of unregistered panel types are dropped.
int dockReadJson(DockNode** out, const char* start, const char* end);
// Frees a subtree, each tab's panel data first; accepts null.
void dockNodeFree(DockNode* node);
// Reads "left", "right", "bottom" (clamped to 0..1), "leftW", "rightW",
// "bottomH"; a missing or unreadable key keeps the value. -1 for null input.
int dockSidesReadJson(DockSides* sides, const char* start, const char* end);
