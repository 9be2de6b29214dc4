// Tab stacks: the tabs of one dock leaf or torn-off window, their strip
// (measuring, hits, drawing), the panel body below it and the panel menu.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extras/dock.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

constexpr float TAB_TITLE_SPAN = 150;  // a text tab's title and both paddings at most
constexpr uint32_t MENU_BUTTON_SALT = 0x4d454e55;

// A null result is allowed; the helpers below then use their built-in sizes.
const ThemeGlobals* globalsOf(UiContext* ctx) { return ctx ? contextGlobals(ctx) : nullptr; }

float headerHeight(const ThemeGlobals* g) { return g ? g->tab_header_height : 20; }
float hpad(const ThemeGlobals* g) { return g ? g->tab_hpad : 10; }
float closeSize(const ThemeGlobals* g) { return g ? g->tab_close_size : 14; }

// A scale of 0, as in a zeroed stack, counts as 1.
float scaleOf(const TabStack* stack) { return stack->stripScale > 0 ? stack->stripScale : 1; }

// A name the palette can't supply gives opaque black, so out is filled either way.
void colour(UiContext* ctx, const char* name, float out[4]) {
    if (!contextPaletteColor(ctx, name, out)) out[0] = out[1] = out[2] = 0, out[3] = 1;
}

// out must have room for DOCK_TITLE_SIZE bytes. A null title gives an empty string.
void copyTitle(char* out, const char* title) {
    snprintf(out, DOCK_TITLE_SIZE, "%s", title ? title : "");
    // A cut inside a multi-byte sequence would leave a broken character
    // behind, which the layout files would then carry.
    size_t n = strlen(out);
    if (!title || strlen(title) <= n) return;
    // Walks back over continuation bytes, so that lead ends just after the first byte of the last
    // character.
    size_t lead = n;
    while (lead > 0 && ((unsigned char)out[lead - 1] & 0xC0) == 0x80) lead--;
    if (lead == 0) return;
    unsigned char c = (unsigned char)out[lead - 1];
    // The first byte tells how long the character should be. With n = 63 and a three-byte
    // character starting at index 61, 61 + 3 is beyond 63, so the text is cut at 61. Had it
    // started at 60 it would be complete and stay.
    size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (lead - 1 + length > n) out[lead - 1] = 0;
}

// The data is released through the panel that it belongs to; without a freeData the pointer is
// just dropped. Clearing it keeps a second call from releasing it again.
void freeTabData(DockTab* tab) {
    if (tab->data && tab->panel && tab->panel->freeData) tab->panel->freeData(tab->data);
    tab->data = nullptr;
}

// Both the layout and the drawing take the glyph's width from here, so the cross sits in the room
// measured for it. Without a font or a positive size it takes none.
float closeWidth(UiContext* ctx) {
    const ThemeGlobals* g = globalsOf(ctx);
    UiFont* font = contextFont(ctx);
    if (!font || closeSize(g) <= 0) return 0;
    return fontCodepointAdvance(font, (int32_t)TAB_CLOSE_GLYPH, closeSize(g));
}

// Both tests are needed: a freshly zeroed menu has openMenu 0, which alone would look open, but
// its id is still 0.
bool menuOpen(const PanelMenu* m) { return m && m->menu.id && m->menu.openMenu >= 0; }

// FNV-1a over the stack's address, so each strip's button keeps its id.
ControlId menuButtonId(const TabStack* stack) {
    // Widened to 64 bits so that the loop can shift out eight bytes even where pointers are
    // shorter.
    uint64_t address = (uint64_t)(uintptr_t)stack;
    uint32_t hash = 0x811c9dc5u;
    for (int i = 0; i < 8; i++) {
        hash ^= (uint32_t)(address >> (8 * i)) & 0xFF;
        hash *= 16777619u;
    }
    return hash ^ MENU_BUTTON_SALT;
}

// The public panelMenu functions all end here. When the list is full the entry is dropped without
// notice. The label is copied, so the caller's text may be temporary.
void menuAppend(PanelMenuItems* items, int32_t command, const char* label, int32_t checkable, int32_t checked,
                int32_t disabled, int32_t separator) {
    if (!items || items->count >= PANEL_MENU_ITEMS_MAX) return;
    PanelMenuItem& item = items->items[items->count++];
    memset(&item, 0, sizeof item);
    copyTitle(item.label, label);
    item.command = command;
    item.checkable = checkable;
    item.checked = checked;
    item.disabled = disabled;
    item.separator = separator;
}

// Settles the scrolling first, then draws the panel inside a clip, an id scope and a layout scope,
// which are closed in reverse order. The tab must have a panel; tabStackDraw ensures this by
// passing a tab that is shown.
void drawBody(TabStack* stack, UiContext* ctx, DockTab* tab, float x, float y, float w, float h) {
    const ThemeGlobals* g = globalsOf(ctx);
    Renderer* r = contextRenderer(ctx);
    float ox = x, oy = y, dw = w, dh = h;
    float content = 0;
    bool scrolling = false;
    const PanelDesc* panel = tab->panel;
    // Asks panelFlags rather than the descriptor, so the global mask or an override can turn
    // scrolling on or off.
    if ((panelFlags(panel) & PANEL_SCROLL) && panel->measure) {
        content = panel->measure(ctx, tab->data, w);
        if (content > h) {
            float bar = g ? g->scrollbar_width : 10;
            dw = w - bar;
            // Measured again because the scrollbar narrows the panel and its content may get
            // taller: with w = 300 and a bar of 10 it is measured at 290. The scrollbar works with
            // this second height.
            content = panel->measure(ctx, tab->data, dw);
            // Input is handled before drawing, so the new offset already moves the content in this
            // frame.
            float offset = scrollbarInput(ctx, &tab->scroll, 0, nullptr, x, y, w, h, content, h);
            oy = y - offset;
            scrolling = true;
        } else {
            // Once the content fits, the old offset is forgotten; it would otherwise come back
            // when the panel shrinks again.
            tab->scroll.offset = 0;
        }
    }
    (void)stack;
    rendererClipPush(r, x, y, w, h);
    // Ids made inside the panel depend on its name, which keeps equal labels in differently named
    // panels apart.
    contextPushId(ctx, contextHashId(ctx, panel->name ? panel->name : ""));
    contextSetCursorX(ctx, ox);
    contextSetCursorY(ctx, oy);
    layoutPush(ctx);
    if (panel->draw) panel->draw(ctx, tab->data, ox, oy, dw, dh);
    layoutPop(ctx);
    contextPopId(ctx);
    rendererClipPop(r);
    // Drawn after the panel and outside its clip, so the content can't cover the bar.
    if (scrolling) scrollbarDraw(ctx, &tab->scroll, 0, x, y, w, h, content, h);
}

// The button is a square as high as the strip, at its right end. tabStripHit leaves out the same
// square, so a press there doesn't also select a tab lying beneath it.
void drawMenuButton(TabStack* stack, UiContext* ctx, int32_t menuTab, float x, float y, float w, float H) {
    const ThemeGlobals* g = globalsOf(ctx);
    Renderer* r = contextRenderer(ctx);
    float bx = x + w - H;
    ControlId id = menuButtonId(stack);
    PanelMenu* m = stack->menu;
    bool open = menuOpen(m);
    bool hovered;
    float fill[4];
    if (open) {
        float px = contextPointerX(ctx), py = contextPointerY(ctx);
        // While the menu's popup holds the capture, the pointer is compared with the square
        // directly instead of asking controlHover.
        if (ctx->captureId == m->menu.id) hovered = px >= bx && px < bx + H && py >= y && py < y + H;
        else hovered = controlHover(ctx, id, bx, y, H, H) != 0;
        colour(ctx, "tab.active_bg", fill);
    } else {
        hovered = controlHover(ctx, id, bx, y, H, H) != 0;
        colour(ctx, hovered ? "tab.hover_bg" : "panel.header_bg", fill);
    }
    rendererFillRect(r, fill, bx, y, H, H);
    float t = g && g->border_width > 1 ? g->border_width : 1;
    float gap = 0.14f * H;
    float ink[4];
    colour(ctx, hovered || open ? "tab.hover_text" : "tab.text", ink);
    // Top of the first of three lines, placed so that the middle one is centred. With H = 20 and t
    // = 1 the gap is 2.8 and the lines start 5.7, 9.5 and 13.3 below y.
    float top = y + H / 2 - t / 2 - gap - t;
    for (int i = 0; i < 3; i++) rendererFillRect(r, ink, bx + 0.3f * H, top + (float)i * (t + gap), 0.4f * H, t);
    // While open, the menu's own popup is the layer above this one and holds
    // the pointer; the button still takes the press that closes it.
    uint32_t pressed = open ? ctx->pressed : contextPointerPressed(ctx);
    // To open the menu, this layer must also be at or above the input floor; closing is exempt,
    // because the popup itself is then the upper layer.
    if (hovered && (pressed & 1) && (open || ctx->currentLayer >= ctx->inputFloor)) {
        if (open) {
            m->menu.openMenu = -1;
            m->menu.openSubmenu = -1;
        } else {
            panelMenuOpen(stack, menuTab, bx, y, H, H);
        }
    }
}

// Rebuilds the open menu's entries in each frame, so labels and check marks follow the panel's
// state. A choice isn't handled here but at the start of a later tabStackDraw, which still finds
// the list built here.
void runMenu(TabStack* stack, UiContext* ctx) {
    PanelMenu* m = stack->menu;
    if (!menuOpen(m)) return;
    contextRequestRedraw(ctx);
    if (!m->panel || !m->panel->menuBuild) {
        m->menu.openMenu = -1;
        return;
    }
    // The builder appends, so without this reset the entries would pile up from frame to frame.
    m->list.count = 0;
    m->panel->menuBuild(ctx, m->data, &m->list);
    if (!menuPopupBegin(ctx, &m->menu)) return;
    // Each entry makes exactly one menu call, in list order, separators included. tabStackDraw
    // uses the chosen number as an index into this list, so skipping or adding a call would shift
    // the commands.
    for (int32_t i = 0; i < m->list.count && i < MENU_ITEMS_MAX; i++) {
        const PanelMenuItem& item = m->list.items[i];
        if (item.separator) menuSeparator(ctx, &m->menu);
        else if (item.disabled) menuItemDisabled(ctx, item.label, &m->menu, 1);
        else if (item.checkable) menuItemCheck(ctx, item.label, &m->menu, item.checked);
        else menuItem(ctx, item.label, &m->menu);
    }
    menuPopupEnd(ctx, &m->menu);
}

}  // namespace

// Meant for a stack that owns nothing yet: the pointers to its tabs and menu are overwritten
// without being freed. tabStackClear is the way to empty one in use.
void tabStackInit(TabStack* stack) {
    if (!stack) return;
    memset(stack, 0, sizeof *stack);
    stack->stripScale = 1;
}

TabStack* tabStackNew() {
    TabStack* stack = (TabStack*)calloc(1, sizeof(TabStack));
    if (stack) tabStackInit(stack);
    return stack;
}

// For stacks from tabStackNew, as the struct itself is freed. One embedded elsewhere needs
// tabStackClear instead.
void tabStackFree(TabStack* stack) {
    if (!stack) return;
    tabStackClear(stack);
    free(stack);
}

// Makes room for extra more tabs by doubling from 4: 4 tabs and 6 more need 10, so the capacity
// becomes 16. Growing may move the array, so pointers to tabs must not be kept across this call.
// On failure the old array and its tabs remain.
bool tabStackReserve(TabStack* stack, int32_t extra) {
    if (!stack || extra < 0) return false;
    int32_t need = stack->count + extra;
    if (need <= stack->capacity) return true;
    int32_t capacity = stack->capacity ? stack->capacity : 4;
    while (capacity < need) capacity *= 2;
    DockTab* grown = (DockTab*)realloc(stack->tabs, (size_t)capacity * sizeof(DockTab));
    if (!grown) return false;
    // realloc leaves the added part undefined; unused slots are kept zeroed.
    memset(grown + stack->capacity, 0, (size_t)(capacity - stack->capacity) * sizeof(DockTab));
    stack->tabs = grown;
    stack->capacity = capacity;
    return true;
}

// Returns the new tab's index and leaves the active one as it is. On success the stack takes over
// data and releases it with the tab; on -1 it stays with the caller.
int32_t tabStackAdd(TabStack* stack, const PanelDesc* panel, void* data, const char* title) {
    if (!stack || !panel || !tabStackReserve(stack, 1)) return -1;
    DockTab* tab = &stack->tabs[stack->count];
    memset(tab, 0, sizeof *tab);
    tab->panel = panel;
    tab->data = data;
    copyTitle(tab->title, title);
    return stack->count++;
}

// With both icons set the texture is drawn. Passing 0 and null brings the text title back.
void tabSetIcon(TabStack* stack, int32_t index, uint32_t codepoint, Texture* texture) {
    if (!stack || index < 0 || index >= stack->count) return;
    stack->tabs[index].iconCodepoint = codepoint;
    stack->tabs[index].iconTexture = texture;
}

// Takes a tab out without releasing its data, so that the data can move to another stack. The
// caller must have read the pointer beforehand, because the slot is overwritten.
void tabStackDetach(TabStack* stack, int32_t index) {
    if (!stack || index < 0 || index >= stack->count) return;
    memmove(&stack->tabs[index], &stack->tabs[index + 1], (size_t)(stack->count - index - 1) * sizeof(DockTab));
    stack->count--;
    memset(&stack->tabs[stack->count], 0, sizeof(DockTab));
    // Keeps active within the remaining tabs: with three tabs and active 2, detaching the last
    // makes it 1. An empty stack has 0.
    if (stack->active >= stack->count) stack->active = stack->count > 0 ? stack->count - 1 : 0;
}

void tabStackRemove(TabStack* stack, int32_t index) {
    if (!stack || index < 0 || index >= stack->count) return;
    // Must come before the detach, which overwrites the slot and with it the pointer to the data.
    freeTabData(&stack->tabs[index]);
    tabStackDetach(stack, index);
}

// Releases the tabs' data, the array and the menu. The scale, the hidden mark and the close
// handler are kept, and the stack can take tabs again.
void tabStackClear(TabStack* stack) {
    if (!stack) return;
    for (int32_t i = 0; i < stack->count; i++) freeTabData(&stack->tabs[i]);
    free(stack->tabs);
    free(stack->menu);
    stack->tabs = nullptr;
    stack->menu = nullptr;
    stack->count = stack->capacity = 0;
    stack->active = 0;
}

void tabStackSetScale(TabStack* stack, float scale) {
    if (stack) stack->stripScale = scale > 0 ? scale : 1;
}
void tabStackSetStripHidden(TabStack* stack, uint32_t hidden) {
    if (stack) stack->stripHidden = hidden;
}
// Only stores the handler. tabStripHit reports a press on a cross through onClose and doesn't call
// it.
void tabStackSetCloseHandler(TabStack* stack, TabCloseHandler handler, void* user) {
    if (!stack) return;
    stack->closeHandler = handler;
    stack->closeUser = user;
}

// Changes the first tab whose panel has this name; further tabs of that panel keep their titles.
void tabStackRetitle(TabStack* stack, const char* panelName, const char* title) {
    if (!stack || !panelName) return;
    for (int32_t i = 0; i < stack->count; i++) {
        const PanelDesc* p = stack->tabs[i].panel;
        if (p && p->name && !strcmp(p->name, panelName)) {
            copyTitle(stack->tabs[i].title, title);
            return;
        }
    }
}

// The header height is the lower bound. For a header of 20, scale 1 gives 16.4 and so 20, while
// scale 2 gives 28.8. A hidden strip has height 0, which leaves the whole area to the body.
float tabStripHeight(const TabStack* stack, UiContext* ctx) {
    if (!stack || stack->stripHidden) return 0;
    float th = headerHeight(globalsOf(ctx));
    float scaled = scaleOf(stack) * 0.62f * th + 4;
    return scaled > th ? scaled : th;
}

float tabIconSize(const TabStack* stack, UiContext* ctx) {
    if (!stack || stack->stripHidden) return 0;
    return 0.7f * scaleOf(stack) * 0.62f * headerHeight(globalsOf(ctx));
}

// Hit testing, drawing and tabRect share this layout, so they agree on where a tab is. Hidden
// panels are left out, so an entry's position in out can differ from its tab number, which is kept
// in index. out must hold TAB_STRIP_MAX entries.
int32_t tabStripLayout(const TabStack* stack, UiContext* ctx, TabLayout* out, float x, float y, float w, float h) {
    (void)h;
    if (!stack || !ctx || !out || stack->stripHidden) return 0;
    float H = tabStripHeight(stack, ctx);
    if (H <= 0) return 0;
    const ThemeGlobals* g = globalsOf(ctx);
    float K = closeWidth(ctx);
    int32_t n = 0;
    for (int32_t i = 0; i < stack->count; i++)
        if (panelShown(stack->tabs[i].panel)) n++;
    if (n == 0) return 0;
    // An icon tab is a square of the strip's height unless the squares together exceed the width:
    // four shown tabs in a width of 60 get 15 each instead of 20. Text tabs keep their measured
    // width.
    float S = H;
    if (w < H * (float)n) S = w / (float)n;
    float I = scaleOf(stack) * 0.62f * headerHeight(g);
    // Leaves at least 2 units on each side of the icon; the next line keeps its size positive in a
    // very narrow slot.
    if (I > S - 4) I = S - 4;
    if (I < 1) I = 1;
    float pad = hpad(g);
    UiFont* font = contextFont(ctx);
    float cursor = x;
    int32_t written = 0;
    for (int32_t i = 0; i < stack->count && written < TAB_STRIP_MAX; i++) {
        const DockTab* tab = &stack->tabs[i];
        if (!panelShown(tab->panel)) continue;
        TabLayout& l = out[written++];
        memset(&l, 0, sizeof l);
        l.index = i;
        l.closeable = (panelFlags(tab->panel) & PANEL_CLOSEABLE) ? 1 : 0;
        l.iconCodepoint = tab->iconCodepoint;
        l.iconTexture = tab->iconTexture;
        // Room for the cross is its glyph plus one padding to its right.
        float extra = l.closeable ? K + pad : 0;
        if (tab->iconCodepoint || tab->iconTexture) {
            l.width = S + extra;
            l.closeX = cursor + S;
            l.iconSize = I;
        } else {
            // The title is shortened to fit between the paddings: 130 units with a padding of 10.
            // A title 50 wide with a glyph of 8 gives a tab of 50 + 20 + 18 = 88, with the cross
            // starting at 70.
            float T = font ? textTruncate(font, tab->title, l.shownTitle, sizeof l.shownTitle, 1,
                                          TAB_TITLE_SPAN - 2 * pad)
                           : 0;
            l.width = T + 2 * pad + extra;
            l.closeX = cursor + 2 * pad + T;
        }
        l.x = cursor;
        l.y = y;
        l.height = H;
        cursor += l.width;
    }
    return written;
}

// The result stays all zero for a tab that isn't in the layout, such as one whose panel is hidden.
void tabRect(const TabStack* stack, UiContext* ctx, int32_t index, float x, float y, float w, float h, float out[4]) {
    if (!out) return;
    out[0] = out[1] = out[2] = out[3] = 0;
    TabLayout layout[TAB_STRIP_MAX];
    int32_t n = tabStripLayout(stack, ctx, layout, x, y, w, h);
    for (int32_t i = 0; i < n; i++) {
        if (layout[i].index != index) continue;
        out[0] = layout[i].x;
        out[1] = layout[i].y;
        out[2] = layout[i].width;
        out[3] = layout[i].height;
        return;
    }
}

// Reacts to a primary press in this frame and returns the tab's number in the stack, or -1.
// onClose is required; it becomes 1 if the press was on the cross.
int32_t tabStripHit(const TabStack* stack, UiContext* ctx, int32_t* onClose, float x, float y, float w, float h) {
    if (onClose) *onClose = 0;
    if (!stack || !onClose || !ctx || stack->count == 0 || !(contextPointerPressed(ctx) & 1)) return -1;
    float H = tabStripHeight(stack, ctx);
    float px = contextPointerX(ctx), py = contextPointerY(ctx);
    if (!(py >= y && py < y + H)) return -1;
    // Mirrors drawMenuButton: the square at the right end belongs to the button when there is one,
    // even if tabs reach under it.
    if (tabStackMenuTab(stack) >= 0 && px >= x + w - H) return -1;
    TabLayout layout[TAB_STRIP_MAX];
    int32_t n = tabStripLayout(stack, ctx, layout, x, y, w, h);
    float pad = hpad(globalsOf(ctx));
    for (int32_t i = 0; i < n; i++) {
        const TabLayout& l = layout[i];
        if (!(px >= l.x && px < l.x + l.width)) continue;
        // The cross takes presses from half a padding before its glyph to the tab's right edge.
        // With closeX 70, padding 10 and width 88 that is 65 up to 88. tabStackDraw highlights it
        // over the same range.
        if (l.closeable && px >= l.closeX - pad / 2) *onClose = 1;
        return l.index;
    }
    return -1;
}

// Picks the active tab if shown, otherwise the first shown one, as tabStackDraw does for the body.
// If that panel has no menu the answer is -1; the other tabs aren't searched.
int32_t tabStackMenuTab(const TabStack* stack) {
    if (!stack) return -1;
    int32_t candidate = -1;
    if (stack->active >= 0 && stack->active < stack->count && panelShown(stack->tabs[stack->active].panel))
        candidate = stack->active;
    for (int32_t i = 0; candidate < 0 && i < stack->count; i++)
        if (panelShown(stack->tabs[i].panel)) candidate = i;
    if (candidate < 0) return -1;
    return stack->tabs[candidate].panel->menuBuild ? candidate : -1;
}

// The menu is allocated on first use and kept until tabStackClear. It remembers the panel and data
// it was opened for, so changing the active tab meanwhile doesn't redirect its commands.
void panelMenuOpen(TabStack* stack, int32_t index, float x, float y, float w, float h) {
    if (!stack || index < 0 || index >= stack->count) return;
    if (!stack->menu) {
        stack->menu = (PanelMenu*)calloc(1, sizeof(PanelMenu));
        if (!stack->menu) return;
    }
    PanelMenu* m = stack->menu;
    m->panel = stack->tabs[index].panel;
    m->data = stack->tabs[index].data;
    m->list.count = 0;
    if (menuOpen(m)) m->menu.openMenu = -1;  // reopening moves it rather than closing it
    menuPopupOpen(&m->menu, x, y, w, h);
}

void panelMenuItem(PanelMenuItems* items, int32_t command, const char* label) {
    menuAppend(items, command, label, 0, 0, 0, 0);
}
void panelMenuCheck(PanelMenuItems* items, int32_t command, const char* label, int32_t checked) {
    menuAppend(items, command, label, 1, checked, 0, 0);
}
void panelMenuDisabled(PanelMenuItems* items, int32_t command, const char* label) {
    menuAppend(items, command, label, 0, 0, 1, 0);
}
// A separator takes up one place in the list like any other entry.
void panelMenuSeparator(PanelMenuItems* items) { menuAppend(items, 0, "", 0, 0, 0, 1); }

// Works in a fixed order: last frame's menu choice, background, strip, right-click, body, then the
// open menu. A stack without tabs draws nothing; one whose panels are all hidden draws a hint and
// stops there.
void tabStackDraw(TabStack* stack, UiContext* ctx, float x, float y, float w, float h) {
    if (!stack || !ctx || stack->count == 0) return;
    Renderer* r = contextRenderer(ctx);
    UiFont* font = contextFont(ctx);
    const ThemeGlobals* g = globalsOf(ctx);
    int32_t firstShown = -1;
    for (int32_t i = 0; i < stack->count && firstShown < 0; i++)
        if (panelShown(stack->tabs[i].panel)) firstShown = i;
    float fill[4];
    if (firstShown < 0) {
        if (w > 0 && h > 0) {
            colour(ctx, "panel.bg", fill);
            rendererFillRect(r, fill, x, y, w, h);
        }
        if (font) {
            const char* text = "Drop a panel here";
            float ink[4];
            colour(ctx, "panel.empty_text", ink);
            float tw = textWidthAt(font, text, 1);
            float lh = fontAscent(font) - fontDescent(font);
            textDrawAt(r, font, text, ink, x + (w - tw) / 2, y + (h - lh) / 2, 1);
        }
        return;
    }
    float H = tabStripHeight(stack, ctx);
    float pad = hpad(g);
    // A command chosen in the last frame's menu runs now.
    if (PanelMenu* m = stack->menu) {
        // An id of 0 means the menu hasn't been opened yet, so there is no choice to fetch.
        int32_t chosen = m->menu.id ? menuTakeChoice(&m->menu) : -1;
        // The number refers to the list as built last time. This has to come before runMenu, which
        // empties and refills it.
        if (chosen >= 0 && chosen < m->list.count && m->panel && m->panel->menuCommand) {
            m->panel->menuCommand(ctx, m->data, m->list.items[chosen].command);
            contextRequestRedraw(ctx);
        }
    }
    int32_t menuTab = tabStackMenuTab(stack);
    if (w > 0 && h > 0) {
        colour(ctx, "panel.bg", fill);
        rendererFillRect(r, fill, x, y, w, h);
    }
    if (H > 0) {
        colour(ctx, "panel.header_bg", fill);
        rendererFillRect(r, fill, x, y, w, H);
        TabLayout layout[TAB_STRIP_MAX];
        int32_t n = tabStripLayout(stack, ctx, layout, x, y, w, h);
        float K = closeWidth(ctx);
        float px = contextPointerX(ctx), py = contextPointerY(ctx);
        ControlId id = 0;
        for (int32_t i = 0; i < n; i++) {
            const TabLayout& l = layout[i];
            DockTab* tab = &stack->tabs[l.index];
            // An untitled tab takes the id before it plus one, so that neighbours without a title
            // don't share their hover state.
            id = tab->title[0] ? contextHashId(ctx, tab->title) : id + 1;
            bool hovered = controlHover(ctx, id, l.x, l.y, l.width, H) != 0;
            // The strip may show a shortened title or just an icon, so the tooltip gives the
            // stored one.
            if (hovered && tab->title[0]) tooltipSet(ctx, tab->title);
            bool active = l.index == stack->active;
            if (l.width > 0 && H > 0) {
                colour(ctx, active ? "tab.active_bg" : hovered ? "tab.hover_bg" : "tab.bg", fill);
                rendererFillRect(r, fill, l.x, l.y, l.width, H);
            }
            float ink[4];
            colour(ctx, active ? "tab.active_text" : hovered ? "tab.hover_text" : "tab.text", ink);
            // The icon is centred in the part before the cross, not in the whole tab.
            float spanEnd = l.closeable ? l.closeX : l.x + l.width;
            float cx = (l.x + spanEnd) / 2, cy = y + H / 2;
            if (l.iconTexture) {
                float s = l.iconSize * 0.7f;
                float tw = (float)textureWidth(l.iconTexture), th = (float)l.iconTexture->height;
                float dw = s, dh = s;
                // Keeps the texture's proportions, with the longer side at s: a 64 by 32 image at
                // s = 8.4 becomes 8.4 by 4.2. A texture without a size is drawn square, which
                // avoids dividing by zero.
                if (tw >= 1 && th >= 1) {
                    if (tw >= th) dh = s * th / tw;
                    else dw = s * tw / th;
                }
                rendererDrawTexture(r, l.iconTexture, ink, cx - dw / 2, cy - dh / 2, dw, dh, 0, 0, 1, 1);
            } else if (l.iconCodepoint) {
                if (font) textDrawCodepoint(r, font, (int32_t)l.iconCodepoint, ink, cx, cy, l.iconSize);
            } else if (font) {
                float lh = fontAscent(font) - fontDescent(font);
                textDrawAt(r, font, l.shownTitle, ink, l.x + pad, y + (H - lh) / 2, 1);
            }
            if (l.closeable && font) {
                bool closeHover = px >= l.closeX - pad / 2 && px < l.x + l.width && py >= y && py < y + H;
                colour(ctx, closeHover ? "tab.close_hover" : "tab.close_color", ink);
                textDrawCodepoint(r, font, (int32_t)TAB_CLOSE_GLYPH, ink, l.closeX + K / 2, cy, closeSize(g));
            }
        }
        // Drawn after the tabs, so it covers those that reach the right end.
        if (menuTab >= 0) drawMenuButton(stack, ctx, menuTab, x, y, w, H);
    }
    // The right-click menu works with the strip hidden too.
    if (menuTab >= 0 && (contextPointerPressed(ctx) & 2)) {
        PanelMenu* m = stack->menu;
        // Another control holding the pointer blocks the menu, but this menu's own popup doesn't,
        // so a second right-click can move it.
        bool captureFree = ctx->captureId == 0 || (m && ctx->captureId == m->menu.id);
        float px = contextPointerX(ctx), py = contextPointerY(ctx);
        if (captureFree && ctx->currentLayer >= ctx->inputFloor && px >= x && px < x + w && py >= y && py < y + h) {
            bool insidePopup = false;
            if (menuOpen(m)) {
                // A right-click within the open main list is left to the popup instead of
                // reopening it at the pointer.
                const PopupFrame& f = m->menu.mainList;
                insidePopup = px >= f.x && px < f.x + f.w && py >= f.viewTop && py < f.viewTop + f.viewHeight;
            }
            // The anchor is a square of 2 units around the pointer, in place of the button's
            // rectangle.
            if (!insidePopup) panelMenuOpen(stack, menuTab, px - 1, py - 1, 2, 2);
        }
    }
    // A hidden active tab is replaced for drawing by the first shown one. active isn't changed, so
    // the tab returns once its panel is visible again.
    int32_t body = stack->active >= 0 && stack->active < stack->count && panelShown(stack->tabs[stack->active].panel)
                       ? stack->active
                       : firstShown;
    if (h - H > 0) drawBody(stack, ctx, &stack->tabs[body], x, y + H, w, h - H);
    runMenu(stack, ctx);
}
