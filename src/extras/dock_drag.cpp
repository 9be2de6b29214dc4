// Dragging tabs: a press on a tab, tearing it off into a window of its own
// that follows the pointer, dropping that window back into a dock, and
// closing or re-docking torn-off windows. One drag per process.
#include <cstdlib>
#include <cstring>

#include "core/platform.h"
#include "extras/dock.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/theme.h"
#include "ui/window_mgr.h"

namespace {

constexpr float TEAR_DISTANCE_SQUARED = 64;  // 8 device pixels
constexpr int32_t WINDOW_MIN_W = 160, WINDOW_MIN_H = 120;
constexpr int32_t WINDOW_MAX_W = 1280, WINDOW_MAX_H = 800;
constexpr float ZONE_BAND = 40;
constexpr float ZONE_BANDS_FROM = 120;  // leaves this small or smaller take drops only as tabs
constexpr float ZONE_PREVIEW = 20;
constexpr int32_t CURSOR_DRAG = 9;
// This lies far outside any dock, so no drop zone matches it. Being non-zero, it also escapes the
// rule in panelDragUpdate that treats 0, 0 as a missing reading.
constexpr int32_t POINTER_AWAY = -100000;

// The drag borrows the pointers it holds and frees none of them. State goes from 1 to 2 once the
// pointer has moved far enough, and dragClear returns it to 0 from either state.
struct PanelDrag {
    int32_t state;  // 0 idle, 1 pressed on a tab, 2 a torn-off window follows the pointer
    // Becomes null when tearing off the last tab removed the stack from its dock, so state 2 must
    // work without it.
    TabStack* sourceStack;
    int32_t sourceIndex;
    int32_t pressMode;  // 0 tab body, 1 close glyph
    int32_t fromWindow;
    int32_t window;
    void* handle;
    UiContext* sourceContext;
    float pressX, pressY;  // device pixels
    float tab[4];
    float header;
    // The grabbed point as an offset from the torn-off window's top left corner, in device pixels.
    // Subtracting it from the pointer gives the window position.
    float hotX, hotY;
    int32_t pointerX, pointerY, lastX, lastY;
    float localX, localY;
    int32_t held;
    float preview[4];
    // 1 while the windowing system carries the window. panelDragFrame then polls that drag instead
    // of reading the source context's pointer.
    int32_t toplevelDrag;
    // The torn tab's title, kept so that a cancelled drag can make the same tab active again after
    // its index has changed.
    char title[DOCK_TITLE_SIZE];
};

PanelDrag g_drag;
DockHost g_host;

// The window needs its own reset because 0 counts as a valid window: panelTearOff takes only
// negative numbers as failure.
void dragClear() {
    g_drag = {};
    g_drag.window = -1;
}

// Falling back to 1 keeps the division in localPoint from dividing by zero when no host or no
// scale is set.
float hostScale() { return g_host.scale > 0 ? g_host.scale : 1; }

// Turns device pixels into the main window's logical units. With the origin at 100 and a scale of
// 2, a pointer x of 500 becomes 200. Without the callback the result is 0, 0.
void localPoint(int32_t x, int32_t y, float* lx, float* ly) {
    *lx = *ly = 0;
    if (!g_host.pointerOrigin) return;
    int32_t ox = 0, oy = 0;
    g_host.pointerOrigin(&ox, &oy);
    *lx = (float)(x - ox) / hostScale();
    *ly = (float)(y - oy) / hostScale();
}

struct Zone {
    DockNode* leaf;  // null for an empty dock
    int32_t placement;  // 0 tab, 1 left, 2 right, 3 above, 4 below
    float rect[4];
};

// A dock with axis 1 splits only left and right, any other only above and below. The band is 40
// units but at most a quarter of the leaf: a width of 400 gives 0.1, which is 40 units, while 130
// gives 0.25, which is 32.5 units. At 120 the band is 0 and each point inside means a tab drop.
int32_t zonePlacement(const Dock* dock, const DockNode* leaf, float x, float y) {
    float W = leaf->rect[2], H = leaf->rect[3];
    float bx = W > ZONE_BANDS_FROM ? (ZONE_BAND / W < 0.25f ? ZONE_BAND / W : 0.25f) : 0;
    float by = H > ZONE_BANDS_FROM ? (ZONE_BAND / H < 0.25f ? ZONE_BAND / H : 0.25f) : 0;
    float rx = W > 0 ? (x - leaf->rect[0]) / W : 0.5f;
    float ry = H > 0 ? (y - leaf->rect[1]) / H : 0.5f;
    if (dock->axis == 1) {
        if (rx < bx) return 1;
        if (rx > 1 - bx) return 2;
        return 0;
    }
    if (ry < by) return 3;
    if (ry > 1 - by) return 4;
    return 0;
}

// The drop zone of a dock under a point in the main window's logical units.
bool zoneAt(Dock* dock, float x, float y, Zone* out) {
    if (!dock) return false;
    const float* r = dock->rect;
    // Written as a negated "inside" test so that a NaN coordinate is rejected too. The edges count
    // as inside here, but the empty dock below excludes them.
    if (!(x >= r[0] && x <= r[0] + r[2] && y >= r[1] && y <= r[1] + r[3])) return false;
    *out = {};
    if (dock->root) {
        DockNode* leaf = dockLeafAt(dock->root, x, y);
        if (!leaf) return false;
        const float* l = leaf->rect;
        out->leaf = leaf;
        out->placement = zonePlacement(dock, leaf, x, y);
        // An edge preview is a strip centred on the leaf's edge, half of it outside. A leaf at x
        // 100 with width 300 shows its right strip from 390 to 410.
        float h = ZONE_PREVIEW / 2;
        float zones[5][4] = {{l[0], l[1], l[2], l[3]},
                             {l[0] - h, l[1], ZONE_PREVIEW, l[3]},
                             {l[0] + l[2] - h, l[1], ZONE_PREVIEW, l[3]},
                             {l[0], l[1] - h, l[2], ZONE_PREVIEW},
                             {l[0], l[1] + l[3] - h, l[2], ZONE_PREVIEW}};
        memcpy(out->rect, zones[out->placement], sizeof out->rect);
        return out->rect[2] > 0;
    }
    if (!(x > r[0] && x < r[0] + r[2] && y > r[1] && y < r[1] + r[3])) return false;
    memcpy(out->rect, r, sizeof out->rect);
    return r[2] > 0;
}

// The first match wins, so the order of the docks decides a point on an edge that two of them
// share. The zone is meaningful only when a dock is returned, since a failed test may have written
// part of it.
Dock* dropDock(Dock* docks[3], float x, float y, Zone* zone) {
    for (int i = 0; i < 3; i++)
        if (zoneAt(docks[i], x, y, zone)) return docks[i];
    return nullptr;
}

// The stack record and its arrays, leaving each tab's data to whoever holds it now.
void stackDiscard(TabStack* stack) {
    if (!stack) return;
    free(stack->tabs);
    free(stack->menu);
    free(stack);
}

// tabStackAdd makes the slot, then the whole record is copied over it, title and data pointer
// included. Both stacks refer to the same data afterwards, so the caller must detach or discard
// one side without freeing that data.
bool appendTab(TabStack* target, const DockTab& tab) {
    int32_t index = tabStackAdd(target, tab.panel, tab.data, nullptr);
    if (index < 0) return false;
    target->tabs[index] = tab;
    return true;
}

// Closing has two stages, and the values returned by the first are passed to the second. They stay
// zero when the host has no first stage.
void closeWindow(int32_t window) {
    DockCloseValues v = {};
    if (g_host.closeFirst) v = g_host.closeFirst(window, 0);
    if (g_host.closeSecond) g_host.closeSecond(window, v.first, v.second);
}

Dock* dockHolding(Dock* docks[3], const TabStack* stack) {
    for (int i = 0; i < 3; i++)
        if (dockHasStack(docks[i], stack)) return docks[i];
    return nullptr;
}

// Needs the handle and the hot spot set beforehand. A result of 0 is no error for the drag:
// panelDragUpdate then moves the window itself through the host's moveWindow.
int32_t startToplevelDrag() {
    if (!g_drag.handle || !g_drag.sourceContext || !g_host.platformWindow) return 0;
    PlatformWindow* origin = g_host.platformWindow(g_drag.sourceContext, nullptr);
    PlatformWindow* panel = g_host.platformWindow(nullptr, g_drag.handle);
    if (!origin || !panel) return 0;
    return windowToplevelDragStart(origin, panel, (int)g_drag.hotX, (int)g_drag.hotY) ? 1 : 0;
}

}  // namespace

// The table is copied, so the caller's struct need not outlive the call. Null empties it, which is
// why each callback is tested before use.
void dockHostSet(const DockHost* host) { g_host = host ? *host : DockHost{}; }

void panelDragReset() { dragClear(); }

bool panelDragActive() { return g_drag.state != 0; }
int32_t panelDragState() { return g_drag.state; }
// While a docked tab is merely pressed there is no window yet, so this gives -1 and the handle
// getter below gives null.
int32_t panelDragWindow() { return g_drag.fromWindow || g_drag.state == 2 ? g_drag.window : -1; }
void* panelDragWindowHandle() { return g_drag.fromWindow || g_drag.state == 2 ? g_drag.handle : nullptr; }
void panelDragPointer(float* x, float* y) {
    if (x) *x = g_drag.localX;
    if (y) *y = g_drag.localY;
}
void panelDragPreview(float out[4]) {
    if (out) memcpy(out, g_drag.preview, sizeof g_drag.preview);
}

// The close glyph result from the hit test becomes the press mode. A tab whose panel lacks
// PANEL_DRAGGABLE starts nothing here, not even a close.
void tabStripPress(UiContext* ctx, DockNode* leaf, const float rect[4]) {
    if (!ctx || !leaf || !leaf->stack || !rect) return;
    int32_t onClose = 0;
    int32_t hit = tabStripHit(leaf->stack, ctx, &onClose, rect[0], rect[1], rect[2], rect[3]);
    if (hit < 0 || !(panelFlags(leaf->stack->tabs[hit].panel) & PANEL_DRAGGABLE)) return;
    panelDragBegin(ctx, leaf->stack, hit, onClose, 0, -1, rect, nullptr);
}

// A drag already in progress is never replaced: the call returns without touching it. The stack
// must stay alive while state is 1, because panelDragUpdate reads its count on each call.
void panelDragBegin(UiContext* ctx, TabStack* stack, int32_t index, int32_t pressMode, int32_t fromWindow,
                    int32_t window, const float rect[4], void* handle) {
    if (!ctx || !stack || index < 0 || index >= stack->count || pressMode < 0 || pressMode > 1 || g_drag.state)
        return;
    dragClear();
    float s = contextScale(ctx);
    g_drag.state = 1;
    g_drag.sourceStack = stack;
    g_drag.sourceIndex = index;
    g_drag.pressMode = pressMode;
    g_drag.fromWindow = fromWindow ? 1 : 0;
    g_drag.window = window;
    g_drag.handle = handle;
    g_drag.sourceContext = ctx;
    // The context reports logical units, and everything stored here is scaled to device pixels. At
    // scale 2 a pointer x of 50 is kept as 100, so the tear distance does not depend on the scale.
    g_drag.pressX = contextPointerX(ctx) * s;
    g_drag.pressY = contextPointerY(ctx) * s;
    float tab[4] = {};
    if (rect) tabRect(stack, ctx, index, rect[0], rect[1], rect[2], rect[3], tab);
    for (int i = 0; i < 4; i++) g_drag.tab[i] = tab[i] * s;
    const ThemeGlobals* t = contextGlobals(ctx);
    g_drag.header = (t ? t->tab_header_height : 20) * s;
    // These values serve a drag that starts in a torn-off window. For a docked tab, panelTearOff
    // replaces them with the offset inside the tab.
    g_drag.hotX = (float)contextPressX(ctx) * s;
    g_drag.hotY = (float)contextPressY(ctx) * s;
    g_drag.pointerX = g_drag.lastX = (int32_t)g_drag.pressX;
    g_drag.pointerY = g_drag.lastY = (int32_t)g_drag.pressY;
    // A press on the tab body selects the tab at once, without waiting for the release. A press on
    // the close glyph leaves the selection alone.
    if (pressMode == 0) stack->active = index;
}

void panelDragFrame(App* app, Dock* dock1, Dock* dock2, Dock* dock3) {
    if (!g_drag.state) return;
    int32_t x = 0, y = 0, held = 0;
    if (g_drag.toplevelDrag) {
        PlatformWindow* under = nullptr;
        int code = windowToplevelDragPoll(&under, &x, &y);
        // Any code but 1 ends the system's drag. With held then 0, panelDragUpdate handles this
        // same call as the release and drops or leaves the window.
        if (code != 1) g_drag.toplevelDrag = 0;
        // The polled position is used only when the surface under the pointer is the main window,
        // since the docks are laid out there. Over anything else the pointer is placed where no
        // dock can match.
        bool overMain = app && app->count >= 1 && app->windows[0] && under == contextWindow(app->windows[0]);
        if (!overMain) x = y = POINTER_AWAY;
        held = code == 1;
    } else {
        if (g_drag.fromWindow && !windowToplevelDragSupported()) {
            dragClear();
            return;
        }
        UiContext* source = g_drag.sourceContext;
        float s = contextScale(source);
        x = (int32_t)(contextPointerX(source) * s);
        y = (int32_t)(contextPointerY(source) * s);
        held = contextButtonsHeld(source) != 0;
    }
    panelDragUpdate(app, dock1, dock2, dock3, x, y, held);
}

// Validates the drag, records the pointer, then acts on state and button. State 2 moves the window
// or drops it; state 1 waits for the tear distance or, on release, carries out a close. The
// coordinates are device pixels.
void panelDragUpdate(App* app, Dock* dock1, Dock* dock2, Dock* dock3, int32_t x, int32_t y, int32_t held) {
    if (!g_drag.state) return;
    // The stack may have lost tabs since the press, and a stale index would read past its end.
    if (g_drag.state == 1 &&
        (!g_drag.sourceStack || g_drag.sourceIndex < 0 || g_drag.sourceIndex >= g_drag.sourceStack->count)) {
        dragClear();
        return;
    }
    if (g_drag.state == 2 && g_host.windowHandle) {
        // Comparing handles catches both a window that is gone and a number that now belongs to
        // another window.
        void* handle = g_host.windowHandle(g_drag.window);
        if (!handle || handle != g_drag.handle) {
            dragClear();
            return;
        }
    }
    if (app && app->count >= 1 && app->windows[0]) contextSetControlCursor(app->windows[0], CURSOR_DRAG);
    // With the button held, 0, 0 is taken as a missing reading and replaced by the last known
    // position. Otherwise the window would jump to the corner for a frame.
    if (x == 0 && y == 0 && held && (g_drag.lastX || g_drag.lastY)) {
        x = g_drag.lastX;
        y = g_drag.lastY;
    }
    if (x || y) {
        g_drag.lastX = x;
        g_drag.lastY = y;
    }
    g_drag.pointerX = x;
    g_drag.pointerY = y;
    g_drag.held = held ? 1 : 0;
    localPoint(x, y, &g_drag.localX, &g_drag.localY);
    float dx = (float)x - g_drag.pressX, dy = (float)y - g_drag.pressY;
    float d2 = dx * dx + dy * dy;
    Dock* docks[3] = {dock1, dock2, dock3};
    if (g_drag.state == 2) {
        Zone zone;
        if (held) {
            if (!g_host.windowHandle || !g_host.windowHandle(g_drag.window)) return;
            if (g_host.moveWindow)
                g_host.moveWindow(g_drag.window, x - (int32_t)g_drag.hotX, y - (int32_t)g_drag.hotY);
            // Cleared before the search, so the preview vanishes as soon as the pointer leaves
            // every zone.
            memset(g_drag.preview, 0, sizeof g_drag.preview);
            if (dropDock(docks, g_drag.localX, g_drag.localY, &zone)) memcpy(g_drag.preview, zone.rect, sizeof zone.rect);
            return;
        }
        if (Dock* target = dropDock(docks, g_drag.localX, g_drag.localY, &zone)) {
            // A successful merge clears the drag itself. After a failed one it is cleared here,
            // and the window stays open with its tabs.
            if (!panelWindowMerge(app, target, 0)) dragClear();
            return;
        }
        dragClear();  // released elsewhere: the window stays where it is
        return;
    }
    if (held) {
        // Once the pointer has gone 8 pixels, a press on the close glyph turns into a normal drag
        // for good, and returning to the glyph no longer closes. A move of 6 by 6 gives 72 and
        // converts; 5 by 5 gives 50 and does not.
        if (g_drag.pressMode == 1 && d2 >= TEAR_DISTANCE_SQUARED) g_drag.pressMode = 0;
        if (d2 < TEAR_DISTANCE_SQUARED) return;
        // The tab already lives in its own window, so the whole window follows the pointer and no
        // tab is detached.
        if (g_drag.fromWindow) {
            g_drag.state = 2;
            g_drag.toplevelDrag = startToplevelDrag();
            return;
        }
        if (Dock* dock = dockHolding(docks, g_drag.sourceStack)) panelTearOff(app, dock);
        return;
    }
    TabStack* stack = g_drag.sourceStack;
    int32_t index = g_drag.sourceIndex;
    // Closing happens on release, and only if the pointer stayed near the press. In a torn-off
    // window it closes the whole window; a stack with a close handler leaves the rest to that
    // handler.
    if (g_drag.pressMode == 1 && d2 < TEAR_DISTANCE_SQUARED) {
        if (g_drag.fromWindow) {
            panelWindowCloseNow(app, g_drag.window);
        } else if (stack->closeHandler) {
            stack->closeHandler(stack, index, stack->closeUser);
        } else {
            const PanelDesc* panel = stack->tabs[index].panel;
            // The place is recorded before the panel is hidden, while the dock can still be found
            // through the stack.
            if (Dock* dock = dockHolding(docks, stack)) dockRememberPlace(panel ? panel->name : nullptr, dock);
            panelSetVisible(panel, 0);
        }
    }
    dragClear();
}

// The tab is copied into a new stack and the window created before the source is touched, so each
// failure leaves the dock as it was. The result is the toplevelDrag flag: 0 can also mean that the
// tab was torn off and the host moves its window.
int panelTearOff(App* app, Dock* dock) {
    (void)app;
    TabStack* source = g_drag.sourceStack;
    int32_t index = g_drag.sourceIndex;
    if (!dock || !source || index < 0 || index >= source->count) {
        dragClear();
        return 0;
    }
    float leaf[4];
    dockStackRect(dock, source, leaf);
    float s = hostScale();
    // The new window takes the leaf's size in device pixels, held within the limits. At scale 1 a
    // leaf 100 wide gives 160, and one 1500 wide gives 1280.
    int32_t w = (int32_t)(leaf[2] * s), h = (int32_t)(leaf[3] * s);
    w = w < WINDOW_MIN_W ? WINDOW_MIN_W : (w > WINDOW_MAX_W ? WINDOW_MAX_W : w);
    h = h < WINDOW_MIN_H ? WINDOW_MIN_H : (h > WINDOW_MAX_H ? WINDOW_MAX_H : h);
    // The press position inside the tab becomes the grab point in the new window. With the tab at
    // 200 and the press at 230 the window starts 30 pixels left of the pointer. The clamps keep
    // the point within the tab's width and the header's height.
    float hx = g_drag.pressX - g_drag.tab[0], hy = g_drag.pressY - g_drag.tab[1];
    if (hx < 0) hx = 0;
    if (hy < 0) hy = 0;
    if (hx > g_drag.tab[2]) hx = g_drag.tab[2];
    if (g_drag.header > 0 && hy > g_drag.header) hy = g_drag.header;
    g_drag.hotX = hx;
    g_drag.hotY = hy;
    TabStack* stack = tabStackNew();
    const DockTab tab = source->tabs[index];
    if (!stack || !appendTab(stack, tab)) {
        stackDiscard(stack);
        dragClear();
        return 0;
    }
    int32_t window = -1;
    // A result of 0 or more hands the new stack to the window. On a negative one it is still ours
    // and must be discarded.
    if (g_host.createWindow)
        window = g_host.createWindow(tab.title, w, h, stack, g_drag.pointerX - (int32_t)hx, g_drag.pointerY - (int32_t)hy);
    if (window < 0) {
        stackDiscard(stack);  // the source tab still owns the data
        dragClear();
        return 0;
    }
    memcpy(g_drag.title, tab.title, sizeof g_drag.title);
    dockRememberPlace(tab.panel ? tab.panel->name : nullptr, dock);
    tabStackDetach(source, index);
    dockPrune(dock);
    // An emptied source leaf went with its stack; nothing may point at it now.
    if (!dockHasStack(dock, source)) g_drag.sourceStack = nullptr;
    g_drag.handle = g_host.windowHandle ? g_host.windowHandle(window) : nullptr;
    g_drag.state = 2;
    g_drag.window = window;
    g_drag.toplevelDrag = startToplevelDrag();
    return g_drag.toplevelDrag;
}

// A result of 1 means the stack now belongs to the dock or has been emptied into another and
// freed, so the caller must not use it again. On 0 it is unchanged and still the caller's, which
// lets panelWindowMerge try a second point.
int dockDropStack(Dock* dock, TabStack* stack, float x, float y) {
    if (!dock || !stack || stack->count == 0) return 0;
    if (!dock->root) {
        DockNode* leaf = dockLeafNew(stack);
        if (!leaf) return 0;
        dock->root = leaf;
        return 1;
    }
    TabStack* target = nullptr;
    if (DockNode* leaf = dockLeafAt(dock->root, x, y)) {
        int32_t placement = zonePlacement(dock, leaf, x, y);
        if (placement != 0) {
            dockSplitLeaf(leaf, stack, placement);
            // A successful split turns this same node into the split, so a node that is still a
            // leaf shows that nothing happened.
            if (leaf->kind == DOCK_LEAF) return 0;  // out of memory: the stack stays the caller's
            dockPrune(dock);
            return 1;
        }
        if (!leaf->stack) {  // an empty placeholder takes the stack itself
            leaf->stack = stack;
            return 1;
        }
        target = leaf->stack;
    } else if (DockNode* tabbed = dockFirstTabbedLeaf(dock->root)) {
        target = tabbed->stack;
    }
    // Room for all tabs is reserved first because the results of the appends below are not
    // checked.
    if (!target || !tabStackReserve(target, stack->count)) return 0;
    int32_t n = target->count;
    for (int32_t i = 0; i < stack->count; i++) appendTab(target, stack->tabs[i]);
    stackDiscard(stack);
    // Selects the first tab that arrived: with 3 tabs present and 2 added, n is 3 and tab 3
    // becomes active.
    target->active = n < target->count - 1 ? n : target->count - 1;
    return 1;
}

// 0 with the window left open (and the drag kept for the caller) when its
// panels found no place.
int panelWindowMerge(App* app, Dock* dock, int intoSource) {
    (void)app;
    if (!g_host.windowStack || !g_host.closeSecond) {
        dragClear();
        return 0;
    }
    int32_t window = g_drag.window;
    TabStack* stack = g_host.windowStack(window);
    if (stack && stack->count > 0) {
        TabStack* source = g_drag.sourceStack;
        if (intoSource && dock && source && dockHasStack(dock, source)) {
            if (!tabStackReserve(source, stack->count)) return 0;
            for (int32_t i = stack->count - 1; i >= 0; i--) appendTab(source, stack->tabs[i]);
            source->active = 0;
            // The tab is looked up by title because its old index need not be valid any more. The
            // first match wins, and tab 0 stays active if there is none.
            for (int32_t i = 0; i < source->count; i++) {
                if (!strcmp(source->tabs[i].title, g_drag.title)) {
                    source->active = i;
                    break;
                }
            }
            stackDiscard(stack);
        } else {
            if (!dock) return 0;
            float lx = 0, ly = 0;
            localPoint(g_drag.pointerX, g_drag.pointerY, &lx, &ly);
            int placed = dockDropStack(dock, stack, lx, ly);
            // When the pointer finds no place, the centre of the dock is tried.
            if (!placed)
                placed = dockDropStack(dock, stack, dock->rect[0] + dock->rect[2] / 2, dock->rect[1] + dock->rect[3] / 2);
            // Closing the window now would lose its panels with it; it stays a window.
            if (!placed) return 0;
        }
    }
    closeWindow(window);
    dragClear();
    return 1;
}

// Hides each panel, frees the stack, then closes the window. It also ends whatever drag is
// running, so panelWindowClose refuses to call it during one.
void panelWindowCloseNow(App* app, int32_t window) {
    (void)app;
    TabStack* stack = g_host.windowStack ? g_host.windowStack(window) : nullptr;
    if (stack) {
        for (int32_t i = 0; i < stack->count; i++) panelSetVisible(stack->tabs[i].panel, 0);
        tabStackFree(stack);
    }
    closeWindow(window);
    dragClear();
}

int panelWindowClose(App* app, int32_t window) {
    if (g_drag.state || !g_host.windowStack || !g_host.windowStack(window)) return 0;
    panelWindowCloseNow(app, window);
    return 1;
}

// panelWindowMerge takes its window from the drag record, so this fills the record in for the
// call. That is why a running drag is refused, and why the record is cleared again even after a
// failed merge. State stays 0 throughout. With needTabs false, an empty window is closed instead
// of refused.
static int redock(App* app, Dock* dock, int32_t window, bool needTabs) {
    if (g_drag.state || !g_host.windowStack) return 0;
    TabStack* stack = g_host.windowStack(window);
    if (!stack || (needTabs && stack->count == 0)) return 0;
    dragClear();
    g_drag.window = window;
    g_drag.handle = g_host.windowHandle ? g_host.windowHandle(window) : nullptr;
    int result = panelWindowMerge(app, dock, 0);
    dragClear();
    return result;
}

int panelWindowRedock(App* app, Dock* dock, int32_t window) { return redock(app, dock, window, true); }
int panelWindowDockBack(App* app, Dock* dock, int32_t window) { return redock(app, dock, window, false); }

// While the system carries the window, nothing is cancelled and the current state is returned.
// Otherwise the result is 1 for a mere press or for a window that was docked again, and 0 when no
// drag ran or no dock took the window, which then stays open.
int panelDragCancel(App* app, Dock* dock1, Dock* dock2, Dock* dock3) {
    int32_t state = g_drag.state;
    if (!state || g_drag.toplevelDrag) return state;
    if (state == 2) {
        Dock* docks[3] = {dock1, dock2, dock3};
        for (Dock* dock : docks) {
            if (!dock) continue;
            if (int result = panelWindowMerge(app, dock, 1)) return result;
            if (!g_drag.state) break;  // the host lacks the callbacks
        }
    }
    dragClear();
    return state == 1 ? 1 : 0;
}

void panelDropPreviewDraw(UiContext* ctx) {
    // A zero width or height means no zone is under the pointer. The rectangle is in the main
    // window's logical units, so the context must be that window's.
    if (!ctx || g_drag.state != 2 || !(g_drag.preview[2] > 0) || !(g_drag.preview[3] > 0)) return;
    Renderer* r = contextRenderer(ctx);
    const ThemeGlobals* t = contextGlobals(ctx);
    float fill[4] = {0.3f, 0.5f, 0.9f, 0.3f}, border[4] = {0.3f, 0.5f, 0.9f, 1};
    contextPaletteColor(ctx, "drag_preview.bg", fill);
    contextPaletteColor(ctx, "drag_preview.border", border);
    const float* p = g_drag.preview;
    float radius = t ? t->drag_preview_rounding : 4;
    rendererFillRoundRect(r, fill, p[0], p[1], p[2], p[3], radius);
    rendererStrokeRoundRect(r, border, p[0], p[1], p[2], p[3], radius, 2);
}
