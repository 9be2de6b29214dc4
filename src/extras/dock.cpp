// The dock tree: split nodes and tab-stack leaves, their sizes and layout,
// the split bars, pruning, and putting a panel back where it stood.
#include "extras/dock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/theme.h"

namespace {

// Keeps panels in a binary tree whose leaves hold tab stacks and whose splits divide a rectangle
// along one axis. dockFrame lays the tree out and draws its stacks; the layout writes the rect and
// hidden fields that hit tests, bar drawing and splitter input read later, so it has to run before
// them. Dragging a bar changes stored split sizes, which the next layout turns into rectangles. A
// process-wide table remembers beside which panel another one stood, and dockShowPanel consults it
// before falling back to another leaf. Freeing a subtree also frees its stacks.
constexpr float DEFAULT_GAP = 4;
constexpr float DEFAULT_MIN_PANEL = 80;
constexpr int32_t CURSOR_RESIZE_H = 3;
constexpr int32_t CURSOR_RESIZE_V = 4;

// Where a panel stood, told relative to another panel: placement 2 means that panel was to the
// right of anchor. Names are stored instead of node pointers, so an entry outlives the nodes it
// was taken from.
struct DockPlace {
    char panel[DOCK_TITLE_SIZE];
    char anchor[DOCK_TITLE_SIZE];
    int32_t placement;  // 0 tab, 1 left, 2 right, 3 above, 4 below
};

struct DockPlaces {
    DockPlace entries[DOCK_PLACES_MAX];
    int count;
};

// Shared by all docks of the process, without a lock. At most one entry per panel name, added by
// dockPlaceSet.
DockPlaces g_places;

float minPanel(const ThemeGlobals* t) { return t ? t->dock_min_panel : DEFAULT_MIN_PANEL; }
float maxPanel(const ThemeGlobals* t) { return t ? t->dock_max_panel : 0; }

bool tabShown(const DockTab& tab) { return panelShown(tab.panel); }

bool stackHasShown(const TabStack* stack) {
    if (!stack) return false;
    for (int32_t i = 0; i < stack->count; i++)
        if (tabShown(stack->tabs[i])) return true;
    return false;
}

bool tabIsPanel(const DockTab& tab, const char* name) {
    return tab.panel && tab.panel->name && !strcmp(tab.panel->name, name);
}

// The smaller positive of two maxima, 0 when neither is positive.
float smallerMax(float a, float b) {
    if (a > 0 && b > 0) return a < b ? a : b;
    return a > 0 ? a : (b > 0 ? b : 0);
}

// A ratio of exactly 0 or 1 also falls back to one half, so a zeroed node splits evenly.
float ratioOf(const DockNode* node) { return node->ratio > 0 && node->ratio < 1 ? node->ratio : 0.5f; }

float extentAlong(const DockNode* node, uint32_t kind) { return kind == DOCK_SPLIT_H ? node->rect[2] : node->rect[3]; }

void setRect(DockNode* node, float x, float y, float w, float h) {
    node->rect[0] = x;
    node->rect[1] = y;
    node->rect[2] = w;
    node->rect[3] = h;
}

// The right and bottom edges are excluded, so two rectangles that touch never both claim a point
// on their common edge.
bool inRect(const float r[4], float x, float y) { return x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3]; }

// Tests the strip that starts at the far edge of child a and is band wide, both ends included.
// Reads split->a unchecked, so callers test splitActive first.
bool inBand(const DockNode* split, float x, float y, float band) {
    const DockNode* a = split->a;
    if (split->kind == DOCK_SPLIT_H) {
        float left = a->rect[0] + a->rect[2];
        return x >= left && x <= left + band && y >= split->rect[1] && y <= split->rect[1] + split->rect[3];
    }
    float top = a->rect[1] + a->rect[3];
    return y >= top && y <= top + band && x >= split->rect[0] && x <= split->rect[0] + split->rect[2];
}

// A split has a bar only while both halves are shown; with one half hidden the other fills the
// whole rectangle and there is nothing to drag.
bool splitActive(const DockNode* n) { return n && n->kind != DOCK_LEAF && n->a && n->b && !n->hidden && !n->a->hidden && !n->b->hidden; }

// Compares addresses and never reads through node, so it can be asked about a split that may
// already have left the tree.
bool nodeInTree(const DockNode* root, const DockNode* node) {
    if (!root || !node) return false;
    if (root == node) return true;
    return nodeInTree(root->a, node) || nodeInTree(root->b, node);
}

void drawBars(DockNode* node, UiContext* ctx, const Dock* dock, float g, float sw, float band) {
    if (!node || node->kind == DOCK_LEAF) return;
    drawBars(node->a, ctx, dock, g, sw, band);
    drawBars(node->b, ctx, dock, g, sw, band);
    if (!splitActive(node)) return;
    // Centres the visible bar in the gap: a gap of 8 with a bar of 4 leaves 2 on either side.
    float offset = (g - sw) / 2;
    float x, y, w, h;
    if (node->kind == DOCK_SPLIT_H) {
        x = node->a->rect[0] + node->a->rect[2] + offset;
        y = node->rect[1];
        w = sw;
        h = node->rect[3];
    } else {
        x = node->rect[0];
        y = node->a->rect[1] + node->a->rect[3] + offset;
        w = node->rect[2];
        h = sw;
    }
    if (w <= 0 || h <= 0) return;
    const char* name = "splitter.bg";
    // The dragged bar is tested first because the pointer can run ahead of it when a size limit
    // stops the bar.
    if (dock->dragged == node) name = "splitter.drag_bg";
    else if (inBand(node, contextPointerX(ctx), contextPointerY(ctx), band)) name = "splitter.hover_bg";
    float colour[4] = {0, 0, 0, 1};
    contextPaletteColor(ctx, name, colour);
    rendererFillRect(contextRenderer(ctx), colour, x, y, w, h);
}

DockPlace* placeOf(const char* panel) {
    for (int i = 0; i < g_places.count; i++)
        if (!strcmp(g_places.entries[i].panel, panel)) return &g_places.entries[i];
    return nullptr;
}

}  // namespace

// Takes the larger of the drawn bar and the grab width, so the grab area fits between the two
// halves and does not cover panel content.
float dockGap(const ThemeGlobals* t) {
    if (!t) return DEFAULT_GAP;
    return t->splitter_width > t->dock_splitter_grab ? t->splitter_width : t->dock_splitter_grab;
}

// The zeroed record is already a leaf, since DOCK_LEAF is 0, with no size and no rectangle until a
// layout runs. On null the stack still belongs to the caller.
DockNode* dockLeafNew(TabStack* stack) {
    DockNode* node = (DockNode*)calloc(1, sizeof(DockNode));
    if (node) node->stack = stack;
    return node;
}

// On success the new node takes over both children; when memory runs out it gives null and they
// stay with the caller. Any kind other than leaf or DOCK_SPLIT_H becomes DOCK_SPLIT_V.
DockNode* dockSplitNew(uint32_t kind, DockNode* a, DockNode* b, float ratio) {
    if (kind == DOCK_LEAF) return a;
    DockNode* node = (DockNode*)calloc(1, sizeof(DockNode));
    if (!node) return nullptr;
    node->kind = kind == DOCK_SPLIT_H ? DOCK_SPLIT_H : DOCK_SPLIT_V;
    node->a = a;
    node->b = b;
    node->ratio = ratio;
    return node;
}

// Overwrites the record without freeing a tree in it, so a dock in use needs dockClear first.
void dockInit(Dock* dock, uint32_t axis) {
    if (!dock) return;
    memset(dock, 0, sizeof *dock);
    dock->axis = axis;
}

// The previous tree is not freed; the caller must still hold it or have dealt with it. The drag is
// dropped because its split belongs to that previous tree.
void dockSetRoot(Dock* dock, DockNode* node) {
    if (!dock) return;
    dock->root = node;
    dock->dragged = nullptr;
}

void dockClear(Dock* dock) {
    if (!dock) return;
    dockNodeFree(dock->root);
    dock->root = nullptr;
    dock->dragged = nullptr;
}

void dockNodeFree(DockNode* node) {
    if (!node) return;
    dockNodeFree(node->a);
    dockNodeFree(node->b);
    tabStackFree(node->stack);
    free(node);
}

// Works from the leaves upwards and returns what now stands in the node's place, which may be a
// child or null. The caller must store the result, as the node passed in may have been freed.
DockNode* dockNodePrune(DockNode* node) {
    if (!node) return nullptr;
    if (node->kind == DOCK_LEAF) {
        // Only an existing stack with no tabs is removed. A leaf without any stack stays, and so
        // does one whose tabs are all hidden.
        if (node->stack && node->stack->count == 0) {
            tabStackFree(node->stack);
            free(node);
            return nullptr;
        }
        return node;
    }
    node->a = dockNodePrune(node->a);
    node->b = dockNodePrune(node->b);
    if (node->a && node->b) return node;
    // The surviving child moves up into the split's place; with both gone this is null, so the
    // removal carries on upwards.
    DockNode* rest = node->a ? node->a : node->b;
    free(node);
    return rest;
}

void dockPrune(Dock* dock) {
    if (!dock) return;
    dock->root = dockNodePrune(dock->root);
    // The bar being dragged may have been a split that just went away.
    if (!nodeInTree(dock->root, dock->dragged)) dock->dragged = nullptr;
}

DockNode* dockNodeFindPanel(DockNode* node, const char* name) {
    if (!node || !name) return nullptr;
    if (node->kind == DOCK_LEAF) {
        for (int32_t i = 0; node->stack && i < node->stack->count; i++)
            if (tabIsPanel(node->stack->tabs[i], name)) return node;
        return nullptr;
    }
    DockNode* found = dockNodeFindPanel(node->a, name);
    return found ? found : dockNodeFindPanel(node->b, name);
}

DockNode* dockFindPanel(const Dock* dock, const char* name) { return dock ? dockNodeFindPanel(dock->root, name) : nullptr; }
bool dockNodeHasPanel(DockNode* node, const char* name) { return dockNodeFindPanel(node, name) != nullptr; }
bool dockHasPanel(const Dock* dock, const char* name) { return dockFindPanel(dock, name) != nullptr; }

DockNode* dockNodeOfStack(DockNode* node, const TabStack* stack) {
    if (!node || !stack) return nullptr;
    if (node->kind == DOCK_LEAF) return node->stack == stack ? node : nullptr;
    DockNode* found = dockNodeOfStack(node->a, stack);
    return found ? found : dockNodeOfStack(node->b, stack);
}

bool dockHasStack(const Dock* dock, const TabStack* stack) { return dock && dockNodeOfStack(dock->root, stack); }

void dockStackRect(const Dock* dock, const TabStack* stack, float out[4]) {
    if (!out) return;
    out[0] = out[1] = out[2] = out[3] = 0;
    DockNode* leaf = dock ? dockNodeOfStack(dock->root, stack) : nullptr;
    if (leaf) memcpy(out, leaf->rect, sizeof leaf->rect);
}

DockNode* dockLeafAt(DockNode* node, float x, float y) {
    if (!node) return nullptr;
    if (node->kind == DOCK_LEAF) return !node->hidden && inRect(node->rect, x, y) ? node : nullptr;
    DockNode* found = dockLeafAt(node->a, x, y);
    return found ? found : dockLeafAt(node->b, x, y);
}

// Children are asked before the node itself, so the innermost bar wins where bands meet. The
// result is null over a leaf or beside a split with a hidden half.
DockNode* dockSplitterAt(DockNode* node, float x, float y, float band, float width) {
    if (!node || node->kind == DOCK_LEAF) return nullptr;
    if (DockNode* found = dockSplitterAt(node->a, x, y, band, width)) return found;
    if (DockNode* found = dockSplitterAt(node->b, x, y, band, width)) return found;
    float b = band > width ? band : width;
    return splitActive(node) && inBand(node, x, y, b) ? node : nullptr;
}

// Finds the parent by searching down from root, as nodes hold no parent link. isB tells which
// child matched and is 0 when nothing is found; the root itself has no parent.
DockNode* dockParentOf(DockNode* root, const DockNode* node, int* isB) {
    if (isB) *isB = 0;
    if (!root || !node || root->kind == DOCK_LEAF) return nullptr;
    if (root->a == node || root->b == node) {
        if (isB) *isB = root->b == node;
        return root;
    }
    DockNode* found = dockParentOf(root->a, node, isB);
    return found ? found : dockParentOf(root->b, node, isB);
}

// Searches depth first, child a before b. A null name accepts the first named panel. Hidden tabs
// count too, and the returned text belongs to the panel's descriptor.
const char* dockFirstOtherPanel(DockNode* node, const char* name) {
    if (!node) return nullptr;
    if (node->kind == DOCK_LEAF) {
        for (int32_t i = 0; node->stack && i < node->stack->count; i++) {
            const PanelDesc* p = node->stack->tabs[i].panel;
            if (p && p->name && (!name || strcmp(p->name, name))) return p->name;
        }
        return nullptr;
    }
    const char* found = dockFirstOtherPanel(node->a, name);
    return found ? found : dockFirstOtherPanel(node->b, name);
}

DockNode* dockFirstTabbedLeaf(DockNode* node) {
    if (!node) return nullptr;
    if (node->kind == DOCK_LEAF) return node->stack && node->stack->count > 0 ? node : nullptr;
    DockNode* found = dockFirstTabbedLeaf(node->a);
    return found ? found : dockFirstTabbedLeaf(node->b);
}

// Combines limits from the leaves upwards. Along a split's axis the minima and the gap add up: 80
// and 120 with a gap of 4 need 204. Across it the larger minimum and the smaller maximum hold,
// since both halves share that extent.
DockSizes dockMinSize(const DockNode* node, const ThemeGlobals* theme) {
    DockSizes s = {};
    if (!node) return s;
    float g = dockGap(theme);
    if (node->kind == DOCK_LEAF) {
        float dmin = minPanel(theme), dmax = maxPanel(theme);
        s = {dmin, dmax, dmin, dmax};
        if (!stackHasShown(node->stack)) return s;
        float minW = 0, minH = 0, maxW = 0, maxH = 0;
        // One rectangle serves every shown tab, so the largest minimum and the smallest positive
        // maximum apply. Switching tabs therefore does not change the limits.
        for (int32_t i = 0; i < node->stack->count; i++) {
            const DockTab& tab = node->stack->tabs[i];
            if (!tabShown(tab)) continue;
            const PanelDesc* p = tab.panel;
            float pw = p->minWidth > 0 ? p->minWidth : dmin;
            float ph = p->minHeight > 0 ? p->minHeight : dmin;
            if (pw > minW) minW = pw;
            if (ph > minH) minH = ph;
            maxW = smallerMax(maxW, p->maxWidth > 0 ? p->maxWidth : dmax);
            maxH = smallerMax(maxH, p->maxHeight > 0 ? p->maxHeight : dmax);
        }
        return {minW, maxW, minH, maxH};
    }
    DockSizes a = dockMinSize(node->a, theme), b = dockMinSize(node->b, theme);
    if (node->kind == DOCK_SPLIT_H) {
        s.minWidth = g + a.minWidth + b.minWidth;
        // A single unbounded half can take up all extra room, so the sum is bounded only when both
        // halves are.
        s.maxWidth = a.maxWidth > 0 && b.maxWidth > 0 ? g + a.maxWidth + b.maxWidth : 0;
        s.minHeight = a.minHeight > b.minHeight ? a.minHeight : b.minHeight;
        s.maxHeight = smallerMax(a.maxHeight, b.maxHeight);
    } else {
        s.minHeight = g + a.minHeight + b.minHeight;
        s.maxHeight = a.maxHeight > 0 && b.maxHeight > 0 ? g + a.maxHeight + b.maxHeight : 0;
        s.minWidth = a.minWidth > b.minWidth ? a.minWidth : b.minWidth;
        s.maxWidth = smallerMax(a.maxWidth, b.maxWidth);
    }
    return s;
}

void dockMinSizeOf(const DockNode* node, const ThemeGlobals* theme, float* minW, float* maxW, float* minH, float* maxH) {
    DockSizes s = dockMinSize(node, theme);
    if (minW) *minW = s.minWidth;
    if (maxW) *maxW = s.maxWidth;
    if (minH) *minH = s.minHeight;
    if (maxH) *maxH = s.maxHeight;
}

// Returns the extent of child a, where available already excludes the gap. With 300 available and
// both minima 80, a may run from 80 to 220, so a wanted 250 gives 220.
float dockSplitClamp(const DockNode* split, const ThemeGlobals* theme, float available, float wanted) {
    if (!split) return 0;
    DockSizes a = dockMinSize(split->a, theme), b = dockMinSize(split->b, theme);
    bool h = split->kind == DOCK_SPLIT_H;
    float aMin = h ? a.minWidth : a.minHeight, aMax = h ? a.maxWidth : a.maxHeight;
    float bMin = h ? b.minWidth : b.minHeight, bMax = h ? b.maxWidth : b.maxHeight;
    float V = available;
    // Both minima do not fit, so the room is shared in their proportion: minima 80 and 120 in 100
    // give a 100 * 80 / 200 = 40.
    if (aMin > V - bMin) {
        float sum = aMin + bMin;
        return sum <= 0 ? V * 0.5f : V * aMin / sum;
    }
    float hi = V - bMin;
    // A maximum below the minimum counts as the minimum, which keeps the upper bound from falling
    // under the lower one.
    if (aMax > 0 && aMax < hi) hi = aMax > aMin ? aMax : aMin;
    float lo = aMin;
    // The maximum of b pushes a's lower bound up: 300 available and a maximum of 120 for b ask a
    // to take at least 180. It is capped at hi, so a's own maximum wins when both cannot be met.
    if (bMax > 0 && aMin < V - bMax) lo = V - bMax < hi ? V - bMax : hi;
    float v = wanted > lo ? wanted : lo;
    if (v > hi) v = hi;
    if (v < 0) v = 0;
    return v < V ? v : V;
}

// Writes rect and hidden for the subtree. A split 404 wide with a gap of 4 and ratio 0.5 has 400
// to share: a gets 200, and b starts at x + 204 with the other 200, provided the limits allow it.
void dockLayout(DockNode* node, const ThemeGlobals* theme, float x, float y, float w, float h) {
    if (!node) return;
    if (node->kind == DOCK_LEAF) {
        if (!node->stack || stackHasShown(node->stack)) {
            setRect(node, x, y, w, h);
            node->hidden = 0;
        } else {
            // The empty rectangle also overwrites the one from when the leaf was shown, so no
            // stale area remains for hit tests or dockStackRect.
            setRect(node, x, y, 0, 0);
            node->hidden = 1;
        }
        return;
    }
    setRect(node, x, y, w, h);
    if (!node->a || !node->b) {
        node->hidden = 1;
        return;
    }
    float g = dockGap(theme);
    bool horizontal = node->kind == DOCK_SPLIT_H;
    float extent = horizontal ? w : h;
    float available = extent - g > 0 ? extent - g : 0;
    // The ratio is used once, to seed size in pixels. Waiting for available room keeps a collapsed
    // dock from fixing a size of 0.
    if (node->size <= 0 && available > 0) node->size = available * ratioOf(node);
    // The clamped extent is not written back to size, so a bar squeezed by a small window returns
    // to its old position when the window grows.
    float first = dockSplitClamp(node, theme, available, node->size);
    if (horizontal) {
        dockLayout(node->a, theme, x, y, first, h);
        dockLayout(node->b, theme, x + first + g, y, available - first, h);
    } else {
        dockLayout(node->a, theme, x, y, w, first);
        dockLayout(node->b, theme, x, y + first + g, w, available - first);
    }
    node->hidden = 0;
    // Whether a half is hidden is known only after laying it out, hence the second pass that gives
    // the visible half the full rectangle, gap included.
    if (node->a->hidden && node->b->hidden) node->hidden = 1;
    else if (node->a->hidden) dockLayout(node->b, theme, x, y, w, h);
    else if (node->b->hidden) dockLayout(node->a, theme, x, y, w, h);
}

// Repeats the layout in the rectangle of the last dockFrame, for when the tree changed between
// frames.
void dockRelayout(Dock* dock, const ThemeGlobals* theme) {
    if (dock && dock->root) dockLayout(dock->root, theme, dock->rect[0], dock->rect[1], dock->rect[2], dock->rect[3]);
}

void dockFrame(Dock* dock, UiContext* ctx, float x, float y, float w, float h) {
    if (!dock) return;
    // Stored even for an empty dock, so that dockRelayout has a rectangle once a root is set.
    dock->rect[0] = x;
    dock->rect[1] = y;
    dock->rect[2] = w;
    dock->rect[3] = h;
    if (!dock->root) return;
    dockLayout(dock->root, ctx ? contextGlobals(ctx) : nullptr, x, y, w, h);
    if (ctx) dockDrawTree(dock->root, ctx);
}

void dockDrawTree(DockNode* node, UiContext* ctx) {
    if (!node || node->hidden) return;
    if (node->kind != DOCK_LEAF) {
        dockDrawTree(node->a, ctx);
        dockDrawTree(node->b, ctx);
        return;
    }
    if (node->stack) tabStackDraw(node->stack, ctx, node->rect[0], node->rect[1], node->rect[2], node->rect[3]);
}

void dockDrawSplitters(Dock* dock, UiContext* ctx) {
    if (!dock || !ctx || !dock->root) return;
    const ThemeGlobals* t = contextGlobals(ctx);
    float g = dockGap(t);
    float sw = t ? t->splitter_width : DEFAULT_GAP;
    drawBars(dock->root, ctx, dock, g, sw, g);
}

// Called on child b after its near edge moved by delta, to keep bars nested along that side in
// place on screen. If b loses 30 at its left, an inner split whose a was 200 wide gets 170.
// Extents come from the last layout, so no layout may run between the move and this call.
void dockShiftNested(DockNode* node, uint32_t kind, float delta, const ThemeGlobals* theme) {
    for (int guard = 0; node && guard < 4096; guard++) {
        if (node->kind == DOCK_LEAF || !node->a || !node->b || delta == 0) return;
        if (node->a->hidden) {
            node = node->b;
            continue;
        }
        if (node->b->hidden) {
            node = node->a;
            continue;
        }
        // Splits of either orientation keep child a's extent along the
        // dragged axis; the layout clamps what does not fit.
        DockSizes m = dockMinSize(node->a, theme);
        float old = extentAlong(node->a, kind);
        float minimum = kind == DOCK_SPLIT_H ? m.minWidth : m.minHeight;
        if (node->kind == kind) {
            float size = old - delta;
            node->size = size > minimum ? size : minimum;
            // Only the part taken up here is passed down: with an old extent of 200, a delta of 30
            // and a minimum of 180, a shrinks to 180 and the deeper splits see 20.
            delta = old - node->size;
        }
        node = node->a;
    }
}

// Handles one frame of pointer input: it goes on with a drag, starts one on a press over a bar, or
// hands a press on a tab strip to tabStripPress. A new drag falls through to the sizing code in
// the same frame. It stands back while a tab is being dragged.
void dockSplitterInput(Dock* dock, UiContext* ctx) {
    if (!dock || !ctx || panelDragActive()) return;
    if (controlInputBlocked(ctx, 0)) return;
    if (!dock->root) return;
    const ThemeGlobals* t = contextGlobals(ctx);
    float band = dockGap(t);
    float px = contextPointerX(ctx), py = contextPointerY(ctx);
    DockNode* split = dock->dragged;
    // The tree may have been replaced or pruned since the last frame; the stored pointer must be
    // checked before anything is read through it.
    if (split && !nodeInTree(dock->root, split)) split = dock->dragged = nullptr;
    if (split) {
        contextSetControlCursor(ctx, split->kind == DOCK_SPLIT_H ? CURSOR_RESIZE_H : CURSOR_RESIZE_V);
    } else {
        split = dockSplitterAt(dock->root, px, py, band, t ? t->splitter_width : DEFAULT_GAP);
        bool pressed = (contextPointerPressed(ctx) & 1) != 0;
        if (split) {
            contextSetPanelCursor(ctx, split->kind == DOCK_SPLIT_H ? CURSOR_RESIZE_H : CURSOR_RESIZE_V);
            if (!pressed) return;
            dock->dragged = split;
        } else {
            if (!pressed) return;
            DockNode* leaf = dockLeafAt(dock->root, px, py);
            if (!leaf || !leaf->stack || leaf->stack->count == 0 || leaf->stack->stripHidden) return;
            float strip = tabStripHeight(leaf->stack, ctx);
            if (strip > 0 && py >= leaf->rect[1] && py < leaf->rect[1] + strip) tabStripPress(ctx, leaf, leaf->rect);
            return;
        }
    }
    bool horizontal = split->kind == DOCK_SPLIT_H;
    float E = horizontal ? split->rect[2] : split->rect[3];
    float available = E - band > 0 ? E - band : 0;
    // Half the gap is taken off so that the bar's middle follows the pointer: a split at x 100
    // with a gap of 4 and the pointer at 302 wants 200 for a.
    float wanted = horizontal ? px - split->rect[0] - band / 2 : py - split->rect[1] - band / 2;
    float first = dockSplitClamp(split, t, available, wanted);
    float old = extentAlong(split->a, split->kind);
    // Skipping an unchanged extent matters: size may hold a larger wish than the clamp allows now,
    // and writing first would lose it.
    if (available > 0 && first != old) {
        split->size = first;
        dockShiftNested(split->b, split->kind, first - old, t);
    }
    // Checked after the move, so the pointer position in the frame of the release still counts.
    if (!(contextButtonsHeld(ctx) & 1)) dock->dragged = nullptr;
}

// Updates the panel's entry or adds one. A panel cannot be its own anchor, and once
// DOCK_PLACES_MAX panels are stored new ones are dropped while known ones can still change.
void dockPlaceSet(const char* panel, const char* anchor, int32_t placement) {
    if (!panel || !anchor || !strcmp(panel, anchor)) return;
    DockPlace* place = placeOf(panel);
    if (!place) {
        if (g_places.count >= DOCK_PLACES_MAX) return;
        place = &g_places.entries[g_places.count++];
        snprintf(place->panel, sizeof place->panel, "%s", panel);
    }
    snprintf(place->anchor, sizeof place->anchor, "%s", anchor);
    place->placement = placement;
}

int dockPlaceGet(const char* panel, char* anchor, size_t anchorSize, int32_t* placement) {
    const DockPlace* place = panel ? placeOf(panel) : nullptr;
    if (!place) return 0;
    if (anchor && anchorSize) snprintf(anchor, anchorSize, "%s", place->anchor);
    if (placement) *placement = place->placement;
    return 1;
}

void dockPlacesReset() { g_places = {}; }

// Must run while the panel is still in the tree, since the place is read from its surroundings. If
// it has no neighbour, nothing is written and an earlier entry stays.
void dockRememberPlace(const char* name, Dock* dock) {
    if (!name || !dock) return;
    DockNode* leaf = dockFindPanel(dock, name);
    if (!leaf || !leaf->stack) return;
    TabStack* stack = leaf->stack;
    int32_t own = -1;
    for (int32_t i = 0; i < stack->count; i++)
        if (tabIsPanel(stack->tabs[i], name)) own = i;
    // A shown tab in the same stack is the closest anchor and is recorded as placement 0; the tree
    // is looked at only without one.
    for (int32_t i = 0; i < stack->count; i++) {
        if (i == own || tabIsPanel(stack->tabs[i], name) || !tabShown(stack->tabs[i])) continue;
        dockPlaceSet(name, stack->tabs[i].panel->name, 0);
        return;
    }
    int isB = 0;
    DockNode* parent = dockParentOf(dock->root, leaf, &isB);
    if (!parent) return;
    // The anchor comes from the sibling half. A panel in child b of a side-by-side split gets
    // placement 2, right of that anchor; in child a it gets 1.
    const char* anchor = dockFirstOtherPanel(isB ? parent->a : parent->b, name);
    if (!anchor) return;
    int32_t placement = parent->kind == DOCK_SPLIT_H ? (isB ? 2 : 1) : (isB ? 4 : 3);
    dockPlaceSet(name, anchor, placement);
}

// Turns the leaf itself into the split, so the parent's pointer or dock->root stays valid, and
// moves the old stack into a new leaf. Callers detect a failed allocation by the kind still being
// DOCK_LEAF; the added stack is then still theirs to free.
void dockSplitLeaf(DockNode* leaf, TabStack* stack, int32_t placement) {
    if (!leaf || leaf->kind != DOCK_LEAF) return;
    DockNode* old = dockLeafNew(leaf->stack);
    DockNode* added = dockLeafNew(stack);
    if (!old || !added) {
        free(old);
        free(added);
        return;
    }
    bool first = placement == 1 || placement == 3;
    leaf->kind = placement == 1 || placement == 2 ? DOCK_SPLIT_H : DOCK_SPLIT_V;
    leaf->ratio = 0.5f;
    // Zero makes the next layout derive the size from the even ratio.
    leaf->size = 0;
    leaf->stack = nullptr;
    leaf->a = first ? added : old;
    leaf->b = first ? old : added;
}

// Tries the remembered place, then the first leaf with tabs, then an empty leaf, and makes a new
// root for an empty dock. Returns 1 only when the panel was added; one already in the tree gives 0
// and keeps its visibility.
int dockShowPanel(Dock* dock, const PanelDesc* descriptor, const char* title) {
    if (!dock || !descriptor || !descriptor->name) return 0;
    if (dockHasPanel(dock, descriptor->name)) return 0;
    const char* shown = title && title[0] ? title : descriptor->name;
    char anchor[DOCK_TITLE_SIZE];
    int32_t placement = 0;
    bool placed = false;
    if (dock->root && dockPlaceGet(descriptor->name, anchor, sizeof anchor, &placement)) {
        DockNode* leaf = dockFindPanel(dock, anchor);
        // A remembered side is used only if it follows this dock's axis: axis 1 takes left and
        // right, others above and below. Joining a stack as a tab fits either.
        bool axisFits = placement == 0 || (dock->axis == 1 ? placement <= 2 : placement >= 3);
        if (leaf && leaf->stack && axisFits) {
            if (placement == 0) {
                int32_t index = tabStackAdd(leaf->stack, descriptor, nullptr, shown);
                if (index < 0) return 0;
                leaf->stack->active = index;
            } else {
                TabStack* stack = tabStackNew();
                if (!stack || tabStackAdd(stack, descriptor, nullptr, shown) < 0) {
                    tabStackFree(stack);
                    return 0;
                }
                dockSplitLeaf(leaf, stack, placement);
                if (leaf->kind == DOCK_LEAF) {  // the split could not be made
                    tabStackFree(stack);
                    return 0;
                }
                dockPrune(dock);
            }
            placed = true;
        }
    }
    if (!placed && dock->root) {
        if (DockNode* leaf = dockFirstTabbedLeaf(dock->root)) {
            int32_t index = tabStackAdd(leaf->stack, descriptor, nullptr, shown);
            if (index < 0) return 0;
            leaf->stack->active = index;
        } else {
            // No leaf has tabs here, so the leaf reached through the a children serves as the spot
            // to split.
            DockNode* leafA = dock->root;
            while (leafA->kind != DOCK_LEAF && leafA->a) leafA = leafA->a;
            if (leafA->kind != DOCK_LEAF || !leafA->stack) return 0;
            TabStack* stack = tabStackNew();
            if (!stack || tabStackAdd(stack, descriptor, nullptr, shown) < 0) {
                tabStackFree(stack);
                return 0;
            }
            dockSplitLeaf(leafA, stack, dock->axis == 1 ? 2 : 3);
            if (leafA->kind == DOCK_LEAF) {
                tabStackFree(stack);
                return 0;
            }
            // The split left the old empty stack as its other half; pruning removes it, and the
            // new leaf takes the split's place.
            dockPrune(dock);
        }
        placed = true;
    }
    // Reached only with a null root, as the branch above either places the panel or returns.
    if (!placed) {
        TabStack* stack = tabStackNew();
        DockNode* leaf = stack ? dockLeafNew(stack) : nullptr;
        if (!leaf || tabStackAdd(stack, descriptor, nullptr, shown) < 0) {
            // Frees just the node record, because the stack it points to is freed on its own in
            // the next step.
            free(leaf);
            tabStackFree(stack);
            return 0;
        }
        dock->root = leaf;
    }
    // Done last, so a failed attempt leaves the panel's visibility as it was.
    panelSetVisible(descriptor, 1);
    return 1;
}
