// The UI context: creation, theme and fonts, frame begin and frame end.
#include "ui/context.h"

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/input_tables.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "ui/context_controls.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/paints.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui/theme_io.h"

namespace {

// Switches the overlay on for every context of the process; contextFrameEnd draws it when either
// this or the context's own hitOverlay is set.
std::atomic<int> g_debugHitRects{0};
// Zeroed hooks mean that none are installed, so each call through them tests the pointer first.
ContextControlHooks g_hooks = {};
// When a frame of any window of the process was last due (main thread).
int64_t g_lastFrameDueNs = 0;
// The live contexts, whose wake times bound every idle wait (main thread).
UiContext* g_wakeContexts[CONTEXT_WAKE_WINDOWS];
// Entries 0 to count - 1 are in use and without gaps; earliestWake reads them with no null test.
int32_t g_wakeContextCount = 0;
bool g_wakeTableFullLogged = false;

int64_t nowNs() { return (int64_t)clockNowNs(); }

// Null becomes an empty path and a path too long for the buffer is cut. dst must hold
// CONTEXT_PATH_MAX bytes and must not overlap src.
void copyPath(char* dst, const char* src) {
    snprintf(dst, CONTEXT_PATH_MAX, "%s", src ? src : "");
}

// Modification time in nanoseconds, -1 when the file cannot be examined.
int64_t fileMtime(const char* path) {
    struct stat st;
    if (!path || !path[0] || stat(path, &st) != 0) return -1;
    return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
}

float windowScaleOf(UiContext* ctx) {
    float s = ctx->window ? windowScale(ctx->window) : 1.0f;
    // The comparison is written so that a NaN scale also falls back to 1.
    return s >= 0.01f ? s : 1.0f;
}

// Keeps the theme's value within 1 to 3, so a theme can enlarge the touch layout but not shrink
// it. NaN counts as 1.
float touchScale(UiContext* ctx) {
    float t = ctx->globals ? ctx->globals->touch_scale : 1.0f;
    if (!(t >= 1)) t = 1;
    if (t > 3) t = 3;
    return t;
}

// Recomputes uiScale; true when it changed.
bool recomputeScale(UiContext* ctx) {
    // Only a form factor preview multiplies in the touch scale: content scale 2 with touch scale
    // 1.25 gives 2.5. A caller that gets true has to reload the fonts, which are built in pixels
    // for one scale.
    float s = ctx->formFactorScale ? ctx->contentScale * touchScale(ctx) : ctx->contentScale;
    if (s == ctx->uiScale) return false;
    ctx->uiScale = s;
    return true;
}

// A context that finds the table full still keeps its own wake time, because earliestWake starts
// from the context it is given and only then reads the table.
void wakeTableAdd(UiContext* ctx) {
    if (g_wakeContextCount < CONTEXT_WAKE_WINDOWS) {
        g_wakeContexts[g_wakeContextCount++] = ctx;
    } else if (!g_wakeTableFullLogged) {
        g_wakeTableFullLogged = true;
        LOGF(LOG_WARN, "ui: more than %d windows; the wake times of the others bound only their own waits",
             (int)CONTEXT_WAKE_WINDOWS);
    }
}

void wakeTableRemove(UiContext* ctx) {
    for (int32_t i = 0; i < g_wakeContextCount; i++) {
        if (g_wakeContexts[i] != ctx) continue;
        // The last entry fills the gap, which keeps the table dense; the order of the entries
        // carries no meaning.
        g_wakeContexts[i] = g_wakeContexts[--g_wakeContextCount];
        g_wakeContexts[g_wakeContextCount] = nullptr;
        return;
    }
}

// The earliest wake time after now of this window and of every other one,
// 0 for none. A time another window let pass is left out: that window may
// not be run by this loop (a modal window runs alone), and would never let
// this one sleep.
uint64_t earliestWake(const UiContext* ctx, uint64_t now) {
    // With now at 100, an own wake time of 150 and others at 90 and 120, the result is 120: 90 has
    // passed and is skipped.
    uint64_t best = ctx->wakeNs > now ? ctx->wakeNs : 0;
    for (int32_t i = 0; i < g_wakeContextCount; i++) {
        uint64_t t = g_wakeContexts[i]->wakeNs;
        if (t > now && (best == 0 || t < best)) best = t;
    }
    return best;
}

bool wakePassed(const UiContext* ctx) { return ctx->wakeNs != 0 && ctx->wakeNs <= clockNowNs(); }

// A pass with no frame due: wait for the desktop's events, shortly while
// some window of the process is busy, up to a frame interval once all are
// quiet, and never past the earliest wake time of any window, so a frame
// asked for by time comes on time. It never waits longer than that: the
// application's pumps run between passes.
void idleWait(UiContext* ctx) {
    int64_t now = nowNs();
    int64_t quiet = now - g_lastFrameDueNs;
    int32_t ms = CONTEXT_IDLE_WAIT_MS;
    // g_lastFrameDueNs is shared by all windows, so one busy window keeps the waits of the others
    // short. At 60 Hz the interval comes to 16 ms, and it is used only when longer than the
    // ordinary wait.
    if (quiet > CONTEXT_QUIET_NS) {
        int64_t interval = ctx->frameInterval / 1000000;
        if (interval > ms) ms = (int32_t)interval;
    }
    uint64_t wake = earliestWake(ctx, (uint64_t)now);
    if (wake != 0) {
        // Rounded up, so a wait that runs out has reached the time.
        uint64_t left = (wake - (uint64_t)now + 999999ull) / 1000000ull;
        // With 1.2 ms left the rounding gives 2 ms. Rounding down would end the wait early and
        // cost another pass that finds nothing due.
        if (left < (uint64_t)ms) ms = (int32_t)left;
    }
    windowWaitEvents(ctx->window, ms);
}

void sleepUntil(int64_t deadline) {
    int64_t now = nowNs();
    if (deadline > now) sleepNs((uint64_t)(deadline - now));
}

const float OVERLAY_COLOURS[8][4] = {
    {1, 0.35f, 0.35f, 0.95f}, {0.35f, 1, 0.45f, 0.95f}, {0.35f, 0.65f, 1, 0.95f}, {1, 0.85f, 0.3f, 0.95f},
    {0.85f, 0.4f, 1, 0.95f},  {0.3f, 1, 0.95f, 0.95f},  {1, 0.55f, 0.2f, 0.95f},  {0.75f, 0.75f, 0.75f, 0.95f},
};

void drawHitOverlay(UiContext* ctx) {
    Renderer* r = ctx->renderer;
    for (int32_t i = 0; i < ctx->hitCur.count; i++) {
        const HitRecord* h = &ctx->hitCur.items[i];
        // Records clipped down to nothing have no outline to draw. The negated test also drops NaN
        // sizes.
        if (!(h->hit[2] > 0 && h->hit[3] > 0)) continue;
        // The low three bits of the id choose the colour, so a control keeps its colour from frame
        // to frame.
        const float* c = OVERLAY_COLOURS[h->id & 7];
        float x = h->hit[0], y = h->hit[1], w = h->hit[2], hh = h->hit[3];
        rendererFillRect(r, c, x, y, w, 2);
        rendererFillRect(r, c, x, y + hh - 2, w, 2);
        rendererFillRect(r, c, x, y, 2, hh);
        rendererFillRect(r, c, x + w - 2, y, 2, hh);
        if (ctx->font) {
            char text[CONTEXT_LABEL_MAX + 8];
            if (h->label[0]) snprintf(text, sizeof text, "%s", h->label);
            else snprintf(text, sizeof text, "#%08x", h->id);
            textDrawAt(r, ctx->font, text, c, x + 4, y + 2, 0.55f);
        }
    }
}

// Frees what hangs on the context but not the context itself. It also serves a half-made one:
// calloc left the unset pointers null, and free accepts null. The dropdown and menu records go
// through their hooks when installed, since only the hook's owner knows what else they hold.
void freeOwnedLists(UiContext* ctx) {
    free(ctx->deferred);
    free(ctx->held);
    free(ctx->samples);
    free(ctx->hitPrev.items);
    free(ctx->hitCur.items);
    if (ctx->dropdownList) {
        if (g_hooks.dropdownFree) g_hooks.dropdownFree(ctx->dropdownList);
        else free(ctx->dropdownList);
    }
    if (ctx->contextMenu) {
        if (g_hooks.contextMenuFree) g_hooks.contextMenuFree(ctx->contextMenu);
        else free(ctx->contextMenu);
    }
    contextControlsFree(ctx);  // the records the controls hang on the context
    free(ctx->shortcuts);
    free(ctx->focusCur.items);
    free(ctx->focusPrev.items);
    free(ctx->traps);
    free(ctx->overlayActive.rects);
    free(ctx->overlayCollect.rects);
    free(ctx->snapshot);
    free(ctx->frames);
    free(ctx->idStack);
}

// Undoes a half-made context; the window is the caller's.
void initFail(UiContext* ctx) {
    // The noise textures are cached per renderer, so they have to go while it still exists.
    if (ctx->renderer) {
        skinNoisePurge(ctx->renderer);
        rendererDestroy(ctx->renderer);
    }
    if (ctx->theme) {
        themeFree(ctx->theme);
        free(ctx->theme);
    }
    fixedArenaFree(ctx->arena);
    freeOwnedLists(ctx);
    // The text around the caret is user input. It is wiped with explicit_bzero because a plain
    // memset just before free may be optimised away.
    explicit_bzero(ctx->surrounding, sizeof ctx->surrounding);
    free(ctx);
}

// contextInitWindow leaves the window to its caller when it fails, so each opener destroys the
// window it made.
UiContext* openWith(const WindowDesc* desc, int32_t w, int32_t h, const char* themePath) {
    PlatformWindow* win = createWindowImpl(desc);
    if (!win) return nullptr;
    UiContext* ctx = contextInitWindow(win, w, h, themePath);
    if (!ctx) windowDestroy(win);
    return ctx;
}

// The window's own pixel size, which the layer settled on.
UiContext* openSized(const WindowDesc* desc, const char* themePath) {
    PlatformWindow* win = createWindowImpl(desc);
    if (!win) return nullptr;
    // The requested size was in logical units and may not be what the window got, so the context
    // starts from the framebuffer size in pixels.
    int w = 0, h = 0;
    windowFramebufferSize(win, &w, &h);
    UiContext* ctx = contextInitWindow(win, w, h, themePath);
    if (!ctx) windowDestroy(win);
    return ctx;
}

UiContext* openScaled(const char* title, int width, int height, const char* themePath, bool preview) {
    formFactorLoad();
    int32_t pw = 0, ph = 0;
    // The form factor's size replaces the requested one, but only when the caller wants that
    // substitution.
    if (preview && formFactorActive(&pw, &ph)) {
        width = pw;
        height = ph;
    }
    WindowDesc d = {};
    d.title = title ? title : "";
    d.width = width;
    d.height = height;
    d.sizeInLogicalUnits = 1;
    return openSized(&d, themePath);
}

}  // namespace

int contextDebugHitRects(int on) {
    g_debugHitRects.store(on ? 1 : 0);
    return on ? 1 : 0;
}

int32_t contextDebugHitRectsFor(UiContext* ctx, int32_t on) {
    if (ctx) ctx->hitOverlay = on ? 1 : 0;
    return on ? 1 : 0;
}

void contextSetControlHooks(const ContextControlHooks* hooks) {
    // The hooks are copied, so the caller's struct need not outlive the call. Null removes them
    // all.
    if (hooks) g_hooks = *hooks;
    else memset(&g_hooks, 0, sizeof g_hooks);
}

// ---- creation ----
UiContext* contextOpenWindow(const char* title, int width, int height) {
    return openScaled(title, width, height, nullptr, true);
}

UiContext* contextOpenWindowPx(const char* title, int width, int height) {
    formFactorLoad();
    int32_t pw = 0, ph = 0;
    // An active form factor overrides the pixel request: its size is in logical units, so the
    // scaled path is taken. The size is already substituted, hence false for the last argument.
    if (formFactorActive(&pw, &ph)) return openScaled(title, pw, ph, nullptr, false);
    WindowDesc d = {};
    d.title = title ? title : "";
    d.width = width;
    d.height = height;
    return openWith(&d, width, height, nullptr);
}

UiContext* contextOpenEmbedded(unsigned long foreignParent, int width, int height) {
    PlatformWindow* win = windowCreateEmbedded("", width, height, foreignParent);
    if (!win) return nullptr;
    UiContext* ctx = contextInitWindow(win, width, height, nullptr);
    if (!ctx) windowDestroy(win);
    return ctx;
}

UiContext* contextOpenWindowThemed(const char* title, int width, int height, const char* themePath) {
    return openScaled(title, width, height, themePath, true);
}

UiContext* contextOpenBorderless(const char* title, int width, int height) {
    WindowDesc d = {};
    d.title = title ? title : "";
    d.width = width;
    d.height = height;
    d.sizeInLogicalUnits = 1;
    d.utility = 1;
    return openSized(&d, nullptr);
}

UiContext* contextOpenOverlay(const char* title, const OverlayDesc* overlay) {
    // Both sides must be given and positive; the overlay has no default size.
    if (!overlay || overlay->width <= 0 || overlay->height <= 0) return nullptr;
    WindowDesc d = {};
    d.title = title ? title : "";
    d.width = overlay->width;
    d.height = overlay->height;
    d.sizeInLogicalUnits = 1;
    d.utility = 1;
    d.layer = 1;
    d.anchor = overlay->anchor;
    d.outputName = overlay->outputName;
    return openSized(&d, nullptr);
}

// Builds a context around an existing window in a fixed order: theme, arena, renderer, swap chain,
// then scale and fonts, which need all of these. On success the context owns the window and
// contextFree destroys it. On failure the result is null, everything made here is released and the
// window remains the caller's.
UiContext* contextInitWindow(PlatformWindow* window, int32_t pixelWidth, int32_t pixelHeight, const char* themePath) {
    bootTraceMark("ctx:enter");
    bool deferAllowed = gpuDeferWanted();
    bool processorChosen = gpuSoftwareOnly();
    UiContext* ctx = (UiContext*)calloc(1, sizeof(UiContext));
    if (!ctx) return nullptr;
    ctx->theme = themeNewDefault();
    if (!ctx->theme) {
        LOGF(LOG_ERROR, "theme allocation failed");
        free(ctx);
        return nullptr;
    }
    formFactorLoad();
    int64_t t0 = nowNs();
    // A preview behaves like a touch device from the start: pointer kind 3 brings the larger hit
    // targets and the delayed loss of focus in contextFrameEnd.
    if (formFactorActive(nullptr, nullptr)) {
        ctx->formFactorPreview = 1;
        ctx->formFactorScale = 1;
        ctx->pointerKind = 3;
    }
    ctx->sizeClass = 2;
    ctx->arena = fixedArenaCreate(CONTEXT_ARENA_BYTES);
    if (!ctx->arena || !window) {
        initFail(ctx);
        return nullptr;
    }
    ctx->window = window;
    ctx->renderer = rendererCreate();
    if (ctx->renderer) {
        // Vulkan is attached at once only when neither deferral nor software rendering was asked
        // for; both of those start from the deferred renderer.
        bool ok = (!deferAllowed && !processorChosen) ? gpuAttachVulkan(ctx->renderer)
                                                       : gpuCreateDeferred(ctx->renderer);
        if (!ok) {
            // Clearing the pointer sends this case through the same exit as a failed
            // rendererCreate and keeps initFail from destroying the renderer twice.
            rendererDestroy(ctx->renderer);
            ctx->renderer = nullptr;
        }
    }
    if (!ctx->renderer) {
        ctx->window = nullptr;
        initFail(ctx);
        return nullptr;
    }
    if (!vkSwapAttach(ctx->renderer, window)) {
        LOGF(LOG_ERROR, "renderer failed to attach to the window");
        ctx->window = nullptr;
        initFail(ctx);
        return nullptr;
    }
    LOGF(LOG_INFO, "startup: renderer %.1f ms", (double)(nowNs() - t0) / 1e6);
    if (deferAllowed || processorChosen) {
        if (deferAllowed && ctx->renderer->gpu && gpuSoftTarget(ctx->renderer->gpu)) {
            // A failed background start is only logged, and the context is still created.
            if (!gpuSoftStart(ctx->renderer))
                logWrite(LOG_WARN, __FILE__, __LINE__, "gpuSoftStart",
                         "renderer: background GPU init unavailable");
        }
        softBuffersCreate(window, pixelWidth, pixelHeight);
    }
    ctx->contentScale = windowScaleOf(ctx);
    ctx->pixelWidth = pixelWidth;
    ctx->pixelHeight = pixelHeight;
    const char* envTheme = getenv("TLV_THEME");
    const char* path = nullptr;
    // The environment variable beats the path given by the application, and it alone turns on the
    // file watch in contextBegin.
    if (envTheme && envTheme[0]) {
        LOGF(LOG_INFO, "TLV_THEME: theme %s overrides the application theme and reloads when the file changes",
             envTheme);
        ctx->themeWatch = 1;
        path = envTheme;
    } else if (themePath && themePath[0]) {
        path = themePath;
    }
    if (path) {
        copyPath(ctx->themePath, path);
        ctx->themeMtime = fileMtime(ctx->themePath);
        // A refused theme does not stop the window from opening: the defaults from themeNewDefault
        // stay and the built-in skins are loaded over them.
        if (themeValidateRegions(ctx->theme, ctx->themePath) != 0) {
            LOGF(LOG_WARN, "theme %s refused; compiled defaults in use", ctx->themePath);
            themeLoadBuiltinSkins(ctx->theme);
        }
    }
    // Has to come before the scale and the fonts: it sets globals, from which touchScale reads,
    // and the font paths and size that contextFontsReload uses.
    contextApplyTheme(ctx);
    LOGF(LOG_INFO, "startup: theme %.1f ms", (double)(nowNs() - t0) / 1e6);
    ctx->uiScale = ctx->formFactorScale ? ctx->contentScale * touchScale(ctx) : ctx->contentScale;
    contextFontsReload(ctx);
    LOGF(LOG_INFO, "startup: fonts %.1f ms", (double)(nowNs() - t0) / 1e6);
    int refresh = windowRefreshRate(window);
    // A rate below 20, including 0 for an unknown one, counts as 60, which also keeps the division
    // from dividing by zero. 60 Hz gives 16666666 ns.
    if (refresh < 20) refresh = 60;
    ctx->frameInterval = 1000000000 / refresh;
    ctx->lastFrameTime = ctx->deadlineBase = nowNs();
    ctx->presentedWidth = pixelWidth;
    ctx->presentedHeight = pixelHeight;
    // Far outside the window, so that nothing is hovered before the first real pointer position
    // arrives.
    ctx->pointerX = ctx->pointerY = -10000.0f;
    // Registered last, after every failure exit, so the table cannot hold a context that initFail
    // has freed.
    wakeTableAdd(ctx);
    return ctx;
}

// Tears down from the outside in: first the process-wide references to this context and its
// window, then what depends on the renderer, then the renderer, and the window only after the GPU
// has let go of it. Null is accepted.
void contextFree(UiContext* ctx) {
    if (!ctx) return;
    // The idle waits of other windows read this table, and a stale entry would make them read
    // freed memory.
    wakeTableRemove(ctx);
    // Dropped only if it is this window; another one may have become the clipboard's window since.
    if (clipWindow() == ctx->window) clipSetWindow(nullptr);
    popupWindowFree(ctx->popupWindow);
    ctx->popupWindow = nullptr;
    if (ctx->font) {
        fontFree(ctx->font);
        ctx->font = nullptr;
    }
    if (ctx->theme) {
        themeFree(ctx->theme);
        free(ctx->theme);
    }
    if (ctx->renderer) {
        // Skin noise textures are cached per renderer: they go with it.
        skinNoisePurge(ctx->renderer);
        gpuDetachWindow(ctx->renderer);
        rendererDestroy(ctx->renderer);
    }
    windowDestroy(ctx->window);
    fixedArenaFree(ctx->arena);
    freeOwnedLists(ctx);
    explicit_bzero(ctx->surrounding, sizeof ctx->surrounding);
    free(ctx);
}

// ---- theme and fonts ----
int32_t themeReload(UiContext* ctx, const char* path) {
    if (!ctx || !path || !path[0]) return 0;
    Theme* fresh = themeNewDefault();
    if (!fresh) return 0;
    if (themeLoadFile(fresh, path) != 0) {
        themeFree(fresh);
        free(fresh);
        return 0;
    }
    Theme* old = ctx->theme;
    ctx->theme = fresh;
    if (ctx->skinTheme == old) ctx->skinTheme = nullptr;
    if (old) {
        themeFree(old);
        free(old);
    }
    copyPath(ctx->themePath, path);
    ctx->themeMtime = fileMtime(ctx->themePath);
    // Until this call ctx->globals still points into the theme just freed, so nothing that reads
    // it may be put in between.
    contextApplyTheme(ctx);
    contextFontsReload(ctx);
    return 1;
}

// Points the context at its theme and copies out the values that the frame needs. It also replaces
// globals and a skin theme set by contextSetGlobals or contextSetSkinTheme.
void contextApplyTheme(UiContext* ctx) {
    if (!ctx || !ctx->theme) return;
    Theme* t = ctx->theme;
    ctx->palette = t->palette;
    ctx->globals = &t->globals;
    ctx->skinTheme = t;
    const PaletteEntry& clear = t->palette[THEME_PAL_WINDOW_CLEAR];
    ctx->clearColor[0] = clear.r;
    ctx->clearColor[1] = clear.g;
    ctx->clearColor[2] = clear.b;
    ctx->clearColor[3] = clear.a;
    // A size of 0 or less in the theme means that the globals' font size applies.
    ctx->fontSize = t->fontSize > 0 ? t->fontSize : t->globals.font_size;
    copyPath(ctx->fontText, t->fontDefault);
    copyPath(ctx->fontIcon, t->fontIcons);
    // Slots 0 to 3 are faces 1 to 4 of contextFontFace: bold, italic, bold italic and mono.
    copyPath(ctx->fontFaces[0], t->fontBold);
    copyPath(ctx->fontFaces[1], t->fontItalic);
    copyPath(ctx->fontFaces[2], t->fontBoldItalic);
    copyPath(ctx->fontFaces[3], t->fontMono);
    // The result is not used: themeReload and contextInitWindow both reload the fonts right after
    // this call. A new caller has to do the same.
    recomputeScale(ctx);
}

// Makes a font at the given pixel size, falling back to the default font when the path is empty or
// does not load. Returns null only if that fails too or there is no memory. The caller owns the
// result.
static UiFont* buildFont(UiContext* ctx, const char* path, float size) {
    UiFont* font = fontNew();
    if (!font) return nullptr;
    char icon[CONTEXT_PATH_MAX] = "";
    // A path that the resource search does not find is tried as it stands, so absolute paths work
    // too.
    if (ctx->fontIcon[0] && !resourcePathFind(ctx->fontIcon, icon, sizeof icon)) copyPath(icon, ctx->fontIcon);
    float px = size > 4 ? size : 4;
    bool ok = false;
    if (path && path[0]) {
        char resolved[CONTEXT_PATH_MAX];
        if (!resourcePathFind(path, resolved, sizeof resolved)) copyPath(resolved, path);
        ok = fontLoadFiles(ctx->renderer, ctx->arena, font, resolved, icon[0] ? icon : nullptr, px);
    }
    if (!ok) ok = fontLoadDefault(ctx->renderer, ctx->arena, font, icon[0] ? icon : nullptr, px);
    if (!ok) {
        fontFree(font);
        return nullptr;
    }
    fontSetUiScale(font, ctx->uiScale > 0 ? ctx->uiScale : 1.0f);
    float ls = ctx->globals ? ctx->globals->text_line_scale : 1.0f;
    // Lines can be spread by the theme but not pressed together: values below 1, and NaN, count as
    // 1.
    fontSetLineScale(font, ls > 1 ? ls : 1);
    return font;
}

// Rebuilds only the context's own font, whose old pointer is dead afterwards. Fonts handed out by
// contextFontLoad and contextFontFace keep the scale they were made with. When building fails
// ctx->font is null, so users of it have to test it.
void contextFontsReload(UiContext* ctx) {
    if (!ctx) return;
    if (ctx->font) fontFree(ctx->font);
    ctx->font = buildFont(ctx, ctx->fontText, ctx->fontSize * ctx->uiScale);
    if (ctx->font && ctx->font->text.data)
        windowSetTitleFont(ctx->window, ctx->font->text.data, (int)ctx->font->text.size);
}

// size is in pixels and is not multiplied by the UI scale here, unlike the theme's size in
// contextFontsReload.
UiFont* contextFontLoad(UiContext* ctx, const char* path, float size) {
    if (!ctx) return nullptr;
    return buildFont(ctx, path && path[0] ? path : ctx->fontText, size);
}

// Unlike buildFont this does not replace a missing face with the default font but returns null, so
// the caller can tell that the face does not exist. Only mono has a fallback path.
UiFont* contextFontFace(UiContext* ctx, uint32_t face, float size) {
    if (!ctx || face < 1 || face > 4) return nullptr;
    const char* p = ctx->fontFaces[face - 1];
    if (face == 4 && !p[0]) p = "themes/default/fonts/DejaVuSansMono.ttf";
    if (!p[0]) return nullptr;
    char resolved[CONTEXT_PATH_MAX];
    if (!resourcePathFind(p, resolved, sizeof resolved)) {
        LOGF(LOG_WARN, "font face %d: %s not found", (int)face, p);
        return nullptr;
    }
    UiFont* font = fontNew();
    if (!font) return nullptr;
    if (!fontLoadFiles(ctx->renderer, ctx->arena, font, resolved, nullptr, size > 4 ? size : 4)) {
        fontFree(font);
        return nullptr;
    }
    fontSetUiScale(font, ctx->uiScale > 0 ? ctx->uiScale : 1.0f);
    return font;
}

// ---- frame begin ----
int32_t contextBegin(UiContext* ctx) {
    if (!ctx || !ctx->window) return 0;
    PlatformWindow* w = ctx->window;
    bool lost = windowSessionLost(w) != 0;
    if (ctx->closeIntercept) {
        if (ctx->quit) return 0;
        if (windowShouldClose(w) || lost) {
            // With interception on, a close is taken back and left as a flag for
            // contextCloseRequested, and the program decides. A lost session still ends the loop
            // in the test below.
            windowCancelClose(w);
            w->closeRequested = 0;
            ctx->closeRequested = 1;
        }
    }
    if (ctx->quit || windowShouldClose(w) || lost) {
        ctx->quit = 1;
        return 0;
    }
    // Copies made while this frame is built go to this window's desktop.
    clipSetWindow(w);
    if (ctx->renderer) {
        gpuSoftPoll(ctx->renderer, w);
        if (gpuVerifyPending(ctx->renderer)) ctx->redraw = 1;
    }
    int64_t now = nowNs();
    double dt = (double)(now - ctx->lastFrameTime) / 1e9;
    if (dt < 0) dt = 0;
    // The step stays between 1 ms and 100 ms. After a pause of two seconds animations advance by
    // 0.1 s instead of jumping, and code dividing by dt does not meet 0.
    if (dt < 0.001) dt = 0.001;
    if (dt > 0.1) dt = 0.1;
    ctx->dt = (float)dt;
    ctx->lastFrameTime = now;
    // The file is examined at most once a second.
    if (ctx->themeWatch && now - ctx->themePollTime > 1000000000) {
        ctx->themePollTime = now;
        int64_t m = fileMtime(ctx->themePath);
        if (m > 0 && m != ctx->themeMtime) {
            ctx->themeMtime = m;
            // themeReload writes its argument into ctx->themePath, and copying a buffer onto
            // itself with snprintf is undefined, hence the local copy.
            char path[CONTEXT_PATH_MAX];
            copyPath(path, ctx->themePath);
            themeReload(ctx, path);
            // The time read before loading is kept, so a write that landed during the load differs
            // at the next poll and is picked up.
            ctx->themeMtime = m;
            ctx->redraw = 1;
            LOGF(LOG_INFO, "theme %s reloaded", path);
        }
    }
    // A scale set through contextSetScale stays until contextScaleAuto clears it.
    if (ctx->scaleOverride == 0) ctx->contentScale = windowScaleOf(ctx);
    bool scaleChanged = recomputeScale(ctx);
    if (scaleChanged) contextFontsReload(ctx);
    // 7. per-frame reset
    if (!ctx->tooltipKept) ctx->tooltipId = 0;
    // The tooltip lives on only if something marks it again during the coming frame.
    ctx->tooltipKept = 0;
    ctx->wheelOwnerLast = ctx->wheelOwner;
    ctx->wheelOwner = 0;
    contextResetFrameInput(ctx);
    ctx->lastId = 0;
    ctx->idCount = 0;
    ctx->measuredWidth = ctx->measuredHeight = 0;
    ctx->focusSetThisFrame = 0;
    ctx->deferredCount = 0;
    ctx->captureRenewed = 0;
    ctx->popupActive = 0;
    ctx->overlayBypass = 0;
    ctx->currentLayer = 0;
    ctx->focusMovedByTab = 0;
    ctx->hoveredId = 0;
    ctx->scrollTargetLast = ctx->scrollTarget;
    ctx->scrollTarget = 0;
    ctx->popupTookKeys = 0;
    // 8. input
    int32_t drained = 0;
    // Synthetic input replaces the desktop's: its events are not drained here, and the size and
    // button checks are skipped.
    if (contextSyntheticActive()) {
        contextApplySyntheticPointer(ctx);
    } else {
        perfPhaseBegin(ctx, PHASE_DRAIN);
        if (contextDrainEvents(ctx, &drained)) {
            perfPhaseEnd(ctx, PHASE_DRAIN);
            return 0;
        }
        perfPhaseEnd(ctx, PHASE_DRAIN);
        if (drained > 16) {
            const PhaseTimer& p = ctx->phases[PHASE_DRAIN];
            LOGF(LOG_TRACE, "NAVLOG drain %d events in %.2f ms", drained, (double)p.sum / 1e6);
        }
        if (drained > 0) ctx->redraw = 1;
        if (ctx->resizeEvents > 0) {
            LOGF(LOG_DEBUG, "resize: %dx%d -> %dx%d (%d events)", ctx->oldWidth, ctx->oldHeight, ctx->pixelWidth,
                 ctx->pixelHeight, ctx->resizeEvents);
            // The first resize starts the timing from clean counters; later ones add to it.
            if (!ctx->perfActive) {
                ctx->perfActive = 1;
                memset(ctx->phases, 0, sizeof ctx->phases);
                if (ctx->renderer) ctx->renderer->targetReallocations = 0;
            }
        }
        // Read from the window again, so the size does not depend on the resize events alone.
        int fw = 0, fh = 0;
        windowFramebufferSize(w, &fw, &fh);
        ctx->pixelWidth = fw;
        ctx->pixelHeight = fh;
        perfPhaseBegin(ctx, PHASE_BTN);
        contextReconcileButtons(ctx);
        perfPhaseEnd(ctx, PHASE_BTN);
    }
    // 11. pointer bookkeeping
    contextPointerBookkeeping(ctx);
    // 12. activity
    bool activity = ctx->redraw != 0;
    ctx->redraw = 0;
    if (ctx->resizeEvents > 0) {
        // The two passes after the last resize event count as activity as well.
        ctx->resizeSettle = 2;
        activity = true;
    } else if (ctx->resizeSettle > 0) {
        ctx->resizeSettle--;
        activity = true;
    }
    if (ctx->motionX != 0 || ctx->motionY != 0 || ctx->wheelX != 0 || ctx->wheelY != 0 || ctx->pressed ||
        ctx->released || ctx->inputSeen)
        activity = true;
    for (int k = 1; k < CONTEXT_KEYS && !activity; k++)
        if (ctx->keyPressed[k] || ctx->keyReleased[k]) activity = true;
    // A frame asked for by time whose time has come.
    if (wakePassed(ctx)) {
        // Cleared once it is reached, or every later pass would count as activity.
        ctx->wakeNs = 0;
        activity = true;
    }
    // A new size or scale that came without an event, and a popup whose
    // frames run inside this one's, count as well.
    if (ctx->pixelWidth != ctx->presentedWidth || ctx->pixelHeight != ctx->presentedHeight || scaleChanged ||
        popupWindowPending(ctx->popupWindow))
        activity = true;
    // Suspended: nothing is drawn, and the first frame after it is due.
    if (windowIsSuspended(w)) {
        if (ctx->renderer) ctx->renderer->hashValid = 0;
        // redraw was consumed above; setting it again makes the first pass after the suspension
        // count as activity.
        ctx->redraw = 1;
        idleWait(ctx);
        return 0;
    }
    // Frame due: the first ones, a pass with activity and the settle frames
    // after it. Otherwise the window draws nothing and the pass waits for
    // events, so an idle window costs no frames at all. Pacing: a due frame
    // waits for the frame deadline.
    bool due = activity || ctx->framesPresented == 0;
    if (due) {
        // Activity refills the counter, and each quiet pass then draws one more frame until it
        // reaches 0. This lets changes that need a following frame, such as hover taken from the
        // previous hit list, come to rest.
        ctx->settleFrames = CONTEXT_SETTLE_FRAMES;
    } else if (ctx->settleFrames > 0) {
        ctx->settleFrames--;
        due = true;
    }
    if (!due) {
        idleWait(ctx);
        // The wait ran out at this window's own wake time: the frame is
        // drawn now, so no other window's wait can come before it. What the
        // wait brought (a close, a lost display, a hidden window) waits for
        // the next pass, which handles it first.
        if (!wakePassed(ctx) || windowShouldClose(w) || windowSessionLost(w) || windowIsSuspended(w)) return 0;
        ctx->wakeNs = 0;
        ctx->settleFrames = CONTEXT_SETTLE_FRAMES;
    }
    if (ctx->framesPresented > 0) {
        // The base is the moment the last frame was let through, not the ideal deadline, so a late
        // frame is not followed by a burst to catch up. At 60 Hz a frame let through at 100 ms
        // holds the next until about 116.7 ms.
        int64_t deadline = ctx->deadlineBase + ctx->frameInterval;
        if (nowNs() < deadline) sleepUntil(deadline);
        ctx->deadlineBase = nowNs();
    }
    g_lastFrameDueNs = nowNs();
    contextOverlaySwap(ctx);
    contextFocusFrameBegin(ctx);
    // The controls of this frame are not laid out yet, so the hot id comes from the list of the
    // frame before. registerControl then compares each control with it.
    ctx->hotId = hoverPick(ctx, ctx->hitPrev.items, ctx->hitPrev.count, ctx->pointerX, ctx->pointerY);
    ctx->hitCur.count = 0;
    // Whatever was allocated from the arena in the last frame is invalid from here on.
    fixedArenaReset(ctx->arena);
    bootTraceStart();
    perfPhaseBegin(ctx, PHASE_LIVE);
    windowPumpEvents(w);
    // Events pumped since the first reading may have changed the size, and the frame has to be
    // drawn at the latest one.
    int fw = 0, fh = 0;
    windowFramebufferSize(w, &fw, &fh);
    ctx->pixelWidth = fw;
    ctx->pixelHeight = fh;
    perfPhaseEnd(ctx, PHASE_LIVE);
    int32_t insets[5] = {0, 0, 0, 0, 0};
    if (ctx->formFactorPreview) contextPreviewInsets(ctx, insets);
    if (memcmp(insets, ctx->insets, sizeof insets) != 0) memcpy(ctx->insets, insets, sizeof insets);
    float s = ctx->uiScale > 0 ? ctx->uiScale : 1.0f;
    memset(&ctx->layout, 0, sizeof ctx->layout);
    ctx->depth = 0;
    // Insets are in pixels and the layout in scaled units: an inset of 60 at scale 2 starts the
    // cursor at 30.
    ctx->layout.cursorX = (float)ctx->insets[0] / s;
    ctx->layout.cursorY = (float)ctx->insets[1] / s;
    // The class comes from the width without the touch scale: 1200 pixels at content scale 2 count
    // as 600. The previous class goes in as well, or -1 the first time, when there is none.
    ctx->sizeClass = windowSizeClass(ctx->sizeClassValid ? ctx->sizeClass : -1,
                                     (float)ctx->pixelWidth / (ctx->contentScale > 0 ? ctx->contentScale : 1));
    ctx->sizeClassValid = 1;
    windowWaitFrame(w);
    bootTraceMark("f:waited");
    perfPhaseBegin(ctx, PHASE_FBO);
    rendererBeginFrame(ctx->renderer, ctx->pixelWidth, ctx->pixelHeight, ctx->clearColor, ctx->uiScale);
    perfPhaseEnd(ctx, PHASE_FBO);
    return 1;
}

// ---- frame end ----
void contextFrameEnd(UiContext* ctx) {
    if (!ctx) return;
    // Comes first, so that a deferred control can still take the focus or renew the capture before
    // both are settled below.
    contextRunDeferred(ctx);
    // 2. focus after a click
    bool leftPress = (ctx->pressed & 1u) != 0;
    bool setFocus = ctx->focusSetThisFrame != 0;
    if (ctx->keyboardShown && leftPress) {
        float top = contextViewHeight(ctx) - contextKeyboardHeight(ctx);
        // A press on the simulated keyboard counts as having set the focus; otherwise typing would
        // take it away from the field being typed into.
        if (ctx->pointerY >= top) setFocus = true;
    }
    if (leftPress) {
        if (setFocus) {
            ctx->tapPending = 0;
        } else if (ctx->pointerKind != 3) {
            // A press that no control claimed clears the focus at once, except for pointer kind 3.
            // There it waits for the release, and a drag past the slop keeps the focus, so
            // scrolling does not close the field.
            ctx->focusId = 0;
            ctx->tapPending = 0;
        } else {
            ctx->tapPending = 1;
        }
    }
    if (ctx->tapPending && (ctx->released & 1u)) {
        if (!ctx->movedPastSlop) ctx->focusId = 0;
        ctx->tapPending = 0;
    }
    if (ctx->formFactorPreview && !ctx->measuring) contextPreviewChrome(ctx);
    // 4. simulated keyboard
    if (ctx->textInputWanted != ctx->textInputWantedLast || ctx->textInputPurpose != ctx->textInputPurposeLast) {
        ctx->textInputWantedLast = ctx->textInputWanted;
        ctx->textInputPurposeLast = ctx->textInputPurpose;
        if (ctx->formFactorPreview) {
            ctx->keyboardShown = ctx->textInputWanted;
            ctx->redraw = 1;
        }
    }
    // A capture lasts only while its holder renews it each frame, so a control that is no longer
    // laid out cannot block the others through gated.
    if (!ctx->captureRenewed) ctx->captureId = 0;
    // The highest layer seen in this frame shuts out the controls below it in the next one.
    ctx->inputFloor = ctx->highestLayer;
    ctx->highestLayer = 0;
    // 7. cursor
    int32_t shape = ctx->cursorApp ? ctx->cursorApp
                    : ctx->cursorPanel ? ctx->cursorPanel
                    : ctx->cursorControl ? ctx->cursorControl
                                         : ctx->cursorSpare;
    if (shape != ctx->cursorApplied) {
        // A shape outside 0 to 10 is not passed to the window but still counts as applied, so it
        // is not examined again every frame.
        if (shape >= 0 && shape <= 10 && ctx->window && ctx->window->cursorShape != shape) {
            windowSetCursor(ctx->window, shape);
            windowCursorApply(ctx->window);
        }
        ctx->cursorApplied = shape;
    }
    // Drawn last, so that the outlines lie over the controls, but still before the frame is
    // closed.
    if ((g_debugHitRects.load() || ctx->hitOverlay) && !ctx->measuring) drawHitOverlay(ctx);
    perfPhaseBegin(ctx, PHASE_FLSH);
    rendererEndFrame(ctx->renderer);
    perfPhaseEnd(ctx, PHASE_FLSH);
    bootTraceMark("f:flushed");
    bool unchanged = rendererFrameUnchanged(ctx->renderer) != 0;
    perfPhaseBegin(ctx, PHASE_BLT);
    // An unchanged frame is neither presented nor followed by a frame request, which spares the
    // work of showing the same picture again.
    if (!unchanged && ctx->renderer) vkSwapPresent(ctx->renderer);
    perfPhaseEnd(ctx, PHASE_BLT);
    bootTraceMark("f:blit");
    perfPhaseBegin(ctx, PHASE_SWP);
    if (!unchanged) windowRequestFrame(ctx->window);
    perfPhaseEnd(ctx, PHASE_SWP);
    bootTraceMark("f:swapped");
    // Recorded for unchanged frames too; otherwise contextBegin would see a size difference, and
    // so activity, on every pass.
    ctx->presentedWidth = ctx->pixelWidth;
    ctx->presentedHeight = ctx->pixelHeight;
    ctx->framesPresented++;
    bootTraceLap();
    if (ctx->perfActive) ctx->perfFrames++;
    // 13. popups that were not drawn close
    if (g_hooks.dropdownEndFrame) g_hooks.dropdownEndFrame(ctx);
    if (g_hooks.contextMenuEndFrame) g_hooks.contextMenuEndFrame(ctx);
    popupWindowRunFrame(ctx->popupWindow);
    // 15. hit lists
    HitList t = ctx->hitPrev;
    ctx->hitPrev = ctx->hitCur;
    ctx->hitCur = t;
    ctx->hitCur.count = 0;
    // The last frame's list is still whole in the buffer the next frame
    // fills: a frame laid out as it was takes its occluders.
    hitListOccludersFrom(ctx->hitPrev.items, ctx->hitPrev.count, t.items, t.count);
}

// ---- window state ----
void contextSetScale(UiContext* ctx, float s) {
    // The negated comparison rejects NaN as well as scales below 0.01.
    if (!ctx || !(s >= 0.01f)) return;
    ctx->scaleOverride = ctx->contentScale = s;
    if (recomputeScale(ctx)) {
        contextFontsReload(ctx);
        ctx->redraw = 1;
    }
}
void contextScaleAuto(UiContext* ctx) {
    // The scale itself changes only in the next contextBegin, which reads it from the window
    // again.
    if (ctx) ctx->scaleOverride = 0;
}
void contextCloseIntercept(UiContext* ctx, int32_t on) {
    if (ctx) ctx->closeIntercept = on ? 1 : 0;
}
// Reading takes the request: a second call returns 0 until the user asks to close again.
int32_t contextCloseRequested(UiContext* ctx) {
    if (!ctx || !ctx->closeRequested) return 0;
    ctx->closeRequested = 0;
    return 1;
}
void contextRequestQuit(UiContext* ctx) {
    if (ctx) ctx->quit = 1;
}
// Null counts as quit, so a loop around a window that failed to open ends at once.
int32_t contextQuitRequested(UiContext* ctx) { return ctx ? ctx->quit : 1; }
void contextRequestRedraw(UiContext* ctx) {
    if (ctx) ctx->redraw = 1;
}
void contextRequestRedrawAt(UiContext* ctx, uint64_t clockNs) {
    if (!ctx) return;
    // 0 means none: the clock's first instant is as past as any.
    if (clockNs == 0) clockNs = 1;
    // The earliest request wins. Asking for 500 after 300 keeps 300, so code that wants a later
    // frame asks again when it runs.
    if (ctx->wakeNs == 0 || clockNs < ctx->wakeNs) ctx->wakeNs = clockNs;
}
void contextPreviewRotate(UiContext* ctx) {
    if (!ctx || !ctx->formFactorPreview || !ctx->window) return;
    int w = 0, h = 0;
    windowFramebufferSize(ctx->window, &w, &h);
    // Width and height trade places: 400 x 800 becomes 800 x 400.
    windowSetSize(ctx->window, h, w);
    ctx->redraw = 1;
}
int32_t contextFormFactorPreview(UiContext* ctx) { return ctx ? ctx->formFactorPreview : 0; }

// ---- accessors ----
Theme* contextTheme(UiContext* ctx) { return ctx ? ctx->theme : nullptr; }
Renderer* contextRenderer(UiContext* ctx) { return ctx ? ctx->renderer : nullptr; }
PlatformWindow* contextWindow(UiContext* ctx) { return ctx ? ctx->window : nullptr; }
UiFont* contextFont(UiContext* ctx) { return ctx ? ctx->font : nullptr; }
PaletteEntry* contextPalette(UiContext* ctx) { return ctx ? ctx->palette : nullptr; }
ThemeGlobals* contextGlobals(UiContext* ctx) { return ctx ? ctx->globals : nullptr; }
void contextSetGlobals(UiContext* ctx, ThemeGlobals* globals) {
    // Only the pointer is kept: the struct must outlive its use here, and the next
    // contextApplyTheme puts the theme's own globals back.
    if (ctx) ctx->globals = globals;
}
void contextSetSkinTheme(UiContext* ctx, Theme* theme) {
    if (ctx) ctx->skinTheme = theme;
}
float contextViewWidth(UiContext* ctx) {
    // In layout units: 1920 pixels at scale 1.5 are 1280.
    return ctx && ctx->uiScale > 0 ? (float)ctx->pixelWidth / ctx->uiScale : 0;
}
float contextViewHeight(UiContext* ctx) {
    return ctx && ctx->uiScale > 0 ? (float)ctx->pixelHeight / ctx->uiScale : 0;
}
int32_t contextPixelWidth(UiContext* ctx) { return ctx ? ctx->pixelWidth : 0; }
int32_t contextPixelHeight(UiContext* ctx) { return ctx ? ctx->pixelHeight : 0; }
float contextScale(UiContext* ctx) { return ctx ? ctx->uiScale : 1; }
float contextDt(UiContext* ctx) { return ctx ? ctx->dt : 0; }
// Until the first frame has worked out a class, 2 is reported, the value contextInitWindow starts
// with.
int32_t contextSizeClass(UiContext* ctx) { return ctx && ctx->sizeClassValid ? ctx->sizeClass : 2; }
void contextHideWindow(UiContext* ctx) {
    if (ctx) windowUnmap(ctx->window);
}
int32_t contextSetPointerLock(UiContext* ctx, int32_t on) {
    return ctx && ctx->window ? windowSetPointerLock(ctx->window, on) : 0;
}
int32_t contextPointerLocked(UiContext* ctx) { return ctx && ctx->window ? windowPointerLocked(ctx->window) : 0; }
void contextRelativeMotion(UiContext* ctx, float* dx, float* dy) {
    // Zeroed first, so the outputs are defined even without a context or window.
    if (dx) *dx = 0;
    if (dy) *dy = 0;
    if (ctx && ctx->window) windowTakeRelativeMotion(ctx->window, dx, dy);
}
int32_t contextWindowFocused(UiContext* ctx) {
    if (!ctx || !ctx->window || ctx->window->destroyed) return 0;
    return windowHasFocus(ctx->window) ? 1 : 0;
}
int32_t contextPerfActive(UiContext* ctx) { return ctx ? ctx->perfActive : 0; }
int32_t contextResizeSettling(UiContext* ctx) { return ctx ? ctx->resizeSettle : 0; }
int32_t contextPerfFrames(UiContext* ctx) { return ctx ? ctx->perfFrames : 0; }
int32_t contextDrawCount(UiContext* ctx) { return ctx && ctx->renderer ? ctx->renderer->primitives : 0; }
int32_t contextSpanCount(UiContext* ctx) { return ctx && ctx->renderer ? ctx->renderer->drawCalls : 0; }

bool contextPaletteColor(UiContext* ctx, const char* name, float out[4]) {
    // Opaque mid grey is the answer when the name or the palette is missing, so a caller may draw
    // with out without looking at the result. out must not be null.
    out[0] = out[1] = out[2] = 0.5f;
    out[3] = 1;
    if (!ctx || !ctx->palette) return false;
    int i = themePaletteIndex(name);
    if (i < 0) return false;
    const PaletteEntry& e = ctx->palette[i];
    out[0] = e.r;
    out[1] = e.g;
    out[2] = e.b;
    out[3] = e.a;
    return true;
}
