// The App window table and message boxes.
#include "ui/window_mgr.h"

#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/platform.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"

namespace {

// Slot for a new window: -1 when the table is full.
int32_t freeSlot(const App* app) {
    // The scan starts at 1 because slot 0 belongs to the main window. The lowest hole wins: with
    // count 5 and slot 2 empty the answer is 2, with no hole it is 5.
    for (int32_t i = 1; i < app->count; i++)
        if (!app->windows[i]) return i;
    if (app->count >= APP_WINDOWS_MAX) return -1;
    return app->count;
}

// Filling a hole leaves count alone; only a slot at the end raises it, which keeps count one past
// the highest used slot.
void place(App* app, int32_t slot, UiContext* ctx) {
    app->windows[slot] = ctx;
    if (slot >= app->count) app->count = slot + 1;
}

// Callers ask this before they create a window, so a full table costs no platform work. Full means
// no hole in 1 to 15 as well as count at the limit.
bool tableFull(const App* app) {
    if (app->count <= 1) return false;
    for (int32_t i = 1; i < app->count; i++)
        if (!app->windows[i]) return false;
    return app->count >= APP_WINDOWS_MAX;
}

UiContext* openChild(App* app, PlatformWindow* parent, const char* title, int width, int height, int borderless) {
    if (!app || tableFull(app)) return nullptr;
    windowLogPlacementUnsupported();
    WindowDesc d = {};
    d.title = title ? title : "";
    d.width = width;
    d.height = height;
    d.parent = parent;
    d.utility = borderless;
    PlatformWindow* w = createWindowImpl(&d);
    if (!w) return nullptr;
    UiContext* ctx = contextInitWindow(w, width, height, nullptr);
    if (!ctx) {
        // No context took the window over, so it is still ours to destroy.
        windowDestroy(w);
        return nullptr;
    }
    int32_t slot = freeSlot(app);
    if (slot < 0) {
        contextFree(ctx);
        return nullptr;
    }
    place(app, slot, ctx);
    return ctx;
}

// An empty src counts as absent. snprintf cuts a long label to size - 1 bytes and always ends it
// with a zero.
void copyLabel(char* dst, size_t size, const char* src, const char* fallback) {
    snprintf(dst, size, "%s", src && src[0] ? src : fallback);
}

struct ButtonGeom {
    float x, y, w, h;
};

// A plain push button drawn from the theme's "button" skin. 1 on a click.
int32_t boxButton(UiContext* ctx, const char* label, const ButtonGeom& g) {
    // The label doubles as the control's identity, so buttons of one box need different labels.
    ControlId id = contextHashId(ctx, label);
    int32_t hovered = controlHit(ctx, id, g.x, g.y, g.w, g.h);
    bool active = contextActiveId(ctx) == id;
    // The release counts only while the pointer is over the button and the button is still the
    // active one; letting go elsewhere gives 0.
    int32_t clicked = hovered && active && (controlReleased(ctx, id) & 1u);
    SkinDrawParams p = {};
    p.x = g.x;
    p.y = g.y;
    p.w = g.w;
    p.h = g.h;
    // Pressed wins over hovered, and the palette fallback below chooses in the same order.
    p.state = active ? 4 : (hovered ? 2 : 1);
    if (!contextSkinDraw(ctx, "button", &p)) {
        float bg[4];
        contextPaletteColor(ctx, active ? "button.active_bg" : (hovered ? "button.hover_bg" : "button.bg"), bg);
        rendererFillRoundRect(contextRenderer(ctx), bg, g.x, g.y, g.w, g.h, 4);
    }
    UiFont* font = contextFont(ctx);
    if (font) {
        float fg[4];
        contextPaletteColor(ctx, "button.text", fg);
        float tw = textWidthStr(font, label);
        textDrawStr(contextRenderer(ctx), font, label, fg, g.x + (g.w - tw) / 2, textCenterY(font, g.y, g.h));
    }
    return clicked;
}

}  // namespace

// The table is zeroed without freeing anything, so an App that still has windows must go through
// appCloseAll first. When the window can't be opened count stays 0, and appRunning reports 0.
void appOpen(App* app, const char* title, int width, int height) {
    if (!app) return;
    memset(app, 0, sizeof *app);
    UiContext* ctx = contextOpenWindowPx(title, width, height);
    if (!ctx) return;
    app->windows[0] = ctx;
    app->count = 1;
}

UiContext* appOpenWindow(App* app, const char* title, int width, int height) {
    if (!app || tableFull(app)) return nullptr;
    UiContext* ctx = contextOpenWindowPx(title, width, height);
    if (!ctx) return nullptr;
    int32_t slot = freeSlot(app);
    if (slot < 0) {
        contextFree(ctx);
        return nullptr;
    }
    place(app, slot, ctx);
    return ctx;
}

UiContext* windowOpenChild(App* app, UiContext* parent, const char* title, int width, int height) {
    return openChild(app, parent ? contextWindow(parent) : nullptr, title, width, height, 0);
}

// The position argument is ignored; parent points to a window handle and may be null.
UiContext* windowOpenChildAt(App* app, PlatformWindow** parent, const char* title, int width, int height,
                             const int*) {
    return openChild(app, parent ? *parent : nullptr, title, width, height, 0);
}

UiContext* windowOpenChildBorderless(App* app, PlatformWindow** parent, const char* title, int width, int height,
                                     const int*) {
    return openChild(app, parent ? *parent : nullptr, title, width, height, 1);
}

void windowCloseChild(App* app, UiContext* ctx) {
    if (!app || !ctx) return;
    for (int32_t i = 0; i < app->count; i++) {
        if (app->windows[i] != ctx) continue;
        contextFree(ctx);
        // The other windows keep their slots, and only empty slots at the end are trimmed. With
        // count 4 and slot 2 already empty, closing slot 3 brings count down to 2.
        app->windows[i] = nullptr;
        while (app->count > 0 && !app->windows[app->count - 1]) app->count--;
        return;
    }
}

void appCloseAll(App* app) {
    if (!app) return;
    for (int32_t i = 0; i < APP_WINDOWS_MAX; i++) contextFree(app->windows[i]);
    memset(app, 0, sizeof *app);
}

// Only the main window's quit request ends the program; one on a child window has no effect here.
int32_t appRunning(App* app) { return app && app->count > 0 && app->windows[0] && !contextQuitRequested(app->windows[0]); }

void appRequestQuit(App* app) {
    if (app && app->windows[0]) contextRequestQuit(app->windows[0]);
}

int32_t messageBoxOpen(MessageBox* box, const MessageBoxDesc* desc) {
    if (!box || !desc) return 0;
    // A box that is already open keeps its texts; the new description is ignored.
    if (box->context) return 1;
    if (!desc->app || !desc->parent) {
        LOGF(LOG_ERROR, "messageBoxOpen: '%s' needs a host App and a parent context", desc->title ? desc->title : "");
        return 0;
    }
    float s = contextScale(desc->parent);
    // Written as a negation so that NaN also falls back to 1. A scale of 1.5 then gives a 660 by
    // 240 window.
    if (!(s >= 0.01f)) s = 1;
    int w = (int)lrintf(440 * s), h = (int)lrintf(160 * s);
    UiContext* ctx = windowOpenChild(desc->app, desc->parent, desc->title ? desc->title : "", w, h);
    if (!ctx) {
        LOGF(LOG_ERROR, "messageBoxOpen: window refused");
        return 0;
    }
    box->context = ctx;
    box->app = desc->app;
    box->parent = desc->parent;
    // Texts are copied, so the caller's strings may go once this returns. The App is kept by
    // pointer and must outlive the open box.
    snprintf(box->text, sizeof box->text, "%s", desc->text ? desc->text : "");
    copyLabel(box->okLabel, sizeof box->okLabel, desc->okLabel, "OK");
    copyLabel(box->middleLabel, sizeof box->middleLabel, desc->middleLabel, "");
    copyLabel(box->cancelLabel, sizeof box->cancelLabel, desc->cancelLabel, "Cancel");
    if (desc->themePath && desc->themePath[0]) themeReload(ctx, desc->themePath);
    contextSetGlobals(ctx, contextGlobals(desc->parent));
    PlatformWindow* win = contextWindow(ctx);
    if (win) {
        win->minWidth = w;
        win->minHeight = h;
        windowApplyMinSize(win);
    }
    return 1;
}

// Clearing context makes a second close do nothing and lets the box be opened again.
void messageBoxClose(MessageBox* box) {
    if (!box || !box->context) return;
    windowCloseChild(box->app, box->context);
    box->context = nullptr;
}

int32_t messageBoxFrame(MessageBox* box) {
    if (!box || !box->context) return 0;
    UiContext* ctx = box->context;
    // A frame that doesn't begin is skipped with 0, so the caller just calls again, unless the
    // window was asked to quit, which counts as Cancel.
    if (!contextBegin(ctx)) {
        if (contextQuitRequested(ctx)) {
            messageBoxClose(box);
            return MESSAGE_CANCEL;
        }
        return 0;
    }
    const ThemeGlobals* g = contextGlobals(ctx);
    float px = g ? g->padding[0] : 8, py = g ? g->padding[1] : 8, gap = g ? g->spacing[0] : 4;
    UiFont* font = contextFont(ctx);
    float lineH = font ? fontLineHeight(font) : 16;
    float vw = contextViewWidth(ctx), vh = contextViewHeight(ctx);
    Renderer* r = contextRenderer(ctx);
    if (vw > 0 && vh > 0) {
        float bg[4];
        contextPaletteColor(ctx, "panel.bg", bg);
        rendererFillRect(r, bg, 0, 0, vw, vh);
    }
    if (font) {
        float fg[4];
        contextPaletteColor(ctx, "label.text", fg);
        textDrawWrapped(r, font, box->text, 0, 0, fg, 2 * px, 2 * py, vw - 4 * px, vh - 4 * py);
    }
    // Left to right order on screen. A null label drops its button from both loops below.
    const char* labels[3] = {box->cancelLabel, box->middleLabel[0] ? box->middleLabel : nullptr, box->okLabel};
    const int32_t answers[3] = {MESSAGE_CANCEL, MESSAGE_MIDDLE, MESSAGE_OK};
    float widths[3] = {0, 0, 0}, total = 0;
    int32_t n = 0;
    for (int i = 0; i < 3; i++) {
        if (!labels[i]) continue;
        widths[i] = (font ? textWidthStr(font, labels[i]) : 40) + 4 * px;
        total += widths[i];
        n++;
    }
    total += (float)(n - 1) * gap;
    float bh = lineH + 2 * py;
    // The row is right-aligned. With vw 440, px 8, gap 4 and widths 80 and 60, total is 144 and x
    // starts at 280, so the last button ends at 424, 2 * px from the edge.
    float x = vw - 2 * px - total, y = vh - 2 * py - bh;
    int32_t clicked = 0;
    for (int i = 0; i < 3; i++) {
        if (!labels[i]) continue;
        // boxButton stands first in the condition so that the remaining buttons are still drawn
        // after a click.
        if (boxButton(ctx, labels[i], ButtonGeom{x, y, widths[i], bh}) && !clicked) clicked = answers[i];
        x += widths[i] + gap;
    }
    int32_t answer = 0;
    // Keys beat a click in the same frame, and Return beats Escape.
    if (contextKeyPressed(ctx, KEY_RETURN)) answer = MESSAGE_OK;
    else if (contextKeyPressed(ctx, KEY_ESCAPE)) answer = MESSAGE_CANCEL;
    else answer = clicked;
    // The frame has to end before messageBoxClose frees its context.
    contextFrameEnd(ctx);
    if (answer) messageBoxClose(box);
    return answer;
}

float windowRowHeight(UiContext* ctx, const float* sizes) {
    const ThemeGlobals* g = contextGlobals(ctx);
    float pad = g ? g->padding[1] : 8;
    float v = g ? g->toolbar_button_size : 32;
    // sizes needs three entries, of which the first is not read. With padding 8, {0, 24, 0} gives
    // 2 * 8 + 24 = 40.
    if (sizes) {
        if (sizes[2] > 0) v = sizes[2];
        else if (sizes[1] > 0) v = sizes[1];
    }
    return 2 * pad + v;
}
