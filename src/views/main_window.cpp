// One frame of the main window: the application tick, the backdrop, then the
// sign-in panel or the signed-in layout (page, top bar, overlays) and last
// the frame's navigation record.
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/behavior.h"
#include "controls/image.h"
#include "controls/scroll_area.h"
#include "controls/scrollbar.h"
#include "core/log.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "install/install.h"
#include "library/library.h"
#include "main/launcher.h"
#include "main/status.h"
#include "ui/layout.h"
#include "ui/skin_draw.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/backdrop.h"
#include "views/browse.h"
#include "views/home.h"
#include "views/kit.h"
#include "views/nav.h"
#include "views/text.h"

constexpr float COLUMN_MIN = 200.0f;
constexpr float COLUMN_MAX = 520.0f;
constexpr float PAGE_MIN = 560.0f;  // what the page keeps between the two columns
constexpr float ROW_HEIGHT = 58.0f;
constexpr float BAND_HEIGHT = 20.0f;
constexpr uint32_t KEY_CODE_Q = 113;
constexpr uint32_t MOD_CTRL = 2, MOD_ALT = 4;

// Text ids of the page tabs, by page.
static const int32_t PAGE_TAB_TEXT[PAGE_COUNT] = {146, 444, 0, 1, 2};

static float padX(UiContext* ctx) { return ctx->globals ? ctx->globals->padding[0] : 8.0f; }
static float spaceX(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[0] : 8.0f; }
static float spaceY(UiContext* ctx) { return ctx->globals ? ctx->globals->spacing[1] : 6.0f; }

static void skinBox(UiContext* ctx, const char* name, float x, float y, float w, float h, int32_t state) {
    SkinDrawParams p;
    memset(&p, 0, sizeof p);
    p.x = x;
    p.y = y;
    p.w = w;
    p.h = h;
    p.state = state;
    contextSkinDraw(ctx, name, &p);
}

static void viewerClose(ImageViewer* viewer) {
    for (int32_t i = 0; i < viewer->count; i++) free(viewer->urls[i]);
    free(viewer->urls);
    viewer->urls = nullptr;
    viewer->count = 0;
    viewer->index = -1;
}

// ---- the library list ----

static bool entryInstalled(const LibraryEntry* entry) { return entry && entry->folder[0]; }

// Folded title order; equal titles keep the catalogue order.
static int titleCompare(const void* a, const void* b) {
    const CatalogGame* games = g_catalog.live.games;
    int32_t ia = *(const int32_t*)a, ib = *(const int32_t*)b;
    const char* ta = games[ia].title ? games[ia].title : "";
    const char* tb = games[ib].title ? games[ib].title : "";
    char fa[256], fb[256];
    strFoldUpper(ta, fa, sizeof fa);
    strFoldUpper(tb, fb, sizeof fb);
    int c = strcmp(fa, fb);
    return c ? c : (ia > ib) - (ia < ib);
}

static int idCompare(const void* a, const void* b) {
    int32_t x = ((const LibraryIdState*)a)->id, y = ((const LibraryIdState*)b)->id;
    return (x > y) - (x < y);
}

// The library's ids in order, so that a list of thousands of games is built
// with one search per game instead of a walk of the library for each.
static bool libraryIdsRefresh(LauncherApp* launcher) {
    int32_t count = g_library.count;
    if (count > launcher->libraryIdCapacity) {
        LibraryIdState* grown = (LibraryIdState*)realloc(launcher->libraryIds, sizeof(LibraryIdState) * (size_t)count);
        if (!grown) return false;
        launcher->libraryIds = grown;
        launcher->libraryIdCapacity = count;
    }
    for (int32_t i = 0; i < count; i++)
        launcher->libraryIds[i] = {g_library.entries[i].id, entryInstalled(&g_library.entries[i]) ? 1 : 0};
    if (count > 1) qsort(launcher->libraryIds, (size_t)count, sizeof(LibraryIdState), idCompare);
    return true;
}

void libraryListBuild(LauncherApp* launcher, int installed) {
    if (installed) launcher->libraryInstalledCount = launcher->libraryCount;
    if (g_library.count == 0 || !libraryIdsRefresh(launcher)) return;
    int32_t first = launcher->libraryCount;
    for (uint32_t i = 0; i < g_catalog.live.gameCount; i++) {
        if (launcher->libraryCount >= launcher->libraryCapacity) break;
        LibraryIdState key = {g_catalog.live.games[i].id, 0};
        const LibraryIdState* entry = (const LibraryIdState*)bsearch(&key, launcher->libraryIds, (size_t)g_library.count,
                                                                     sizeof(LibraryIdState), idCompare);
        if (!entry || (entry->installed != 0) != (installed != 0)) continue;
        launcher->libraryList[launcher->libraryCount++] = (int32_t)i;
    }
    qsort(launcher->libraryList + first, (size_t)(launcher->libraryCount - first), sizeof(int32_t), titleCompare);
    if (installed) launcher->libraryInstalledCount = launcher->libraryCount;
}

void libraryListRefill(LauncherApp* launcher) {
    int32_t need = (int32_t)g_catalog.live.gameCount;
    if (need > launcher->libraryCapacity) {
        int32_t* grown = (int32_t*)realloc(launcher->libraryList, sizeof(int32_t) * (size_t)need);
        if (!grown) {
            // The column stays empty for this frame.
            launcher->libraryCount = 0;
            return;
        }
        launcher->libraryList = grown;
        launcher->libraryCapacity = need;
    }
    launcher->libraryCount = 0;
    launcher->libraryInstalledCount = 0;
    if (!launcher->libraryList) return;
    libraryListBuild(launcher, 1);
    libraryListBuild(launcher, 0);
}

static bool inLibraryList(const LauncherApp* launcher, int32_t index) {
    for (int32_t i = 0; i < launcher->libraryCount; i++)
        if (launcher->libraryList[i] == index) return true;
    return false;
}

static void libraryRow(UiContext* ctx, LauncherApp* launcher, int32_t index, float x, float y, float w) {
    const CatalogGame* game = &g_catalog.live.games[index];
    contextPushId(ctx, (uint32_t)game->id);
    ControlId id = contextHashId(ctx, "game");
    contextPopId(ctx);
    bool selected = index == launcher->selectedGame;
    ControlInteraction in = {};
    ControlRect rect = {x, y, w, ROW_HEIGHT};
    if (controlInteractPress(ctx, id, rect, 1, selected, &in)) {
        launcher->selectedGame = index;
        contextRequestRedraw(ctx);
    }
    if (in.hit && ctx->doubleClick) {
        // Starting games arrives with the game sessions.
        statusSet(uiText(28), game->title ? game->title : "");
    }
    skinBox(ctx, "rv_row", x, y, w, ROW_HEIGHT, in.state & (2 | 4 | 32));
    float px = padX(ctx), sx = spaceX(ctx);
    float coverX = x + 1.6f * px, coverY = y + 4;
    Texture* cover = game->coverImage ? imageGetAt(&g_imageCache, game->coverImage, IMAGE_PLAIN, 0) : nullptr;
    if (cover) {
        textureDrawFitted(ctx->renderer, cover, coverX, coverY, 40, 50);
    } else {
        const float blank[4] = {1, 1, 1, 0.06f};
        rendererFillRect(ctx->renderer, blank, coverX, coverY, 40, 50);
    }
    float textX = coverX + 40 + 1.5f * sx;
    float textW = x + w - (px + 1.5f * sx) - textX;
    if (textW < 1) return;
    UiFont* titleFont = selected ? fontSetFace(ctx, FACE_BOLD) : contextFont(ctx);
    char cut[256];
    textTruncate(titleFont, game->title ? game->title : "", cut, sizeof cut, 1.0f, textW);
    uiTextDraw(ctx, titleFont, cut, g_themeColors.text, textX, y + 0.14f * ROW_HEIGHT, 0.42f * ROW_HEIGHT);
    UiFont* base = contextFont(ctx);
    textTruncate(base, game->developers ? game->developers : "", cut, sizeof cut, 1.0f, textW);
    uiTextDraw(ctx, base, cut, selected ? g_themeColors.accent : g_themeColors.textDim, textX,
               y + 0.52f * ROW_HEIGHT, 0.34f * ROW_HEIGHT);
}

static void libraryColumn(UiContext* ctx, LauncherApp* launcher, float width, float height) {
    float rect[4] = {0, TOP_BAR_HEIGHT, width, height - TOP_BAR_HEIGHT};
    if (g_catalog.state < CATALOG_STATE_LIVE) {
        columnMessageDraw(ctx, "Haetaan pelejä…", nullptr, rect);
        return;
    }
    if (g_catalog.state == CATALOG_STATE_FAILED && g_catalog.live.gameCount == 0) {
        columnMessageDraw(ctx, "Pelilistaa ei saatu haettua.", g_catalog.error, rect);
        return;
    }
    if (launcher->libraryCount == 0) {
        columnMessageDraw(ctx, uiText(57), nullptr, rect);
        return;
    }
    float grab = ctx->globals ? fmaxf(ctx->globals->dock_splitter_grab, ctx->globals->splitter_width) : 6.0f;
    float top = 84 + 0.5f * spaceY(ctx);
    float areaW = width - 0.5f * grab;
    contextSetCursorX(ctx, 0);
    contextSetCursorY(ctx, top);
    ScrollArea area;
    beginScrollArea(&area, ctx, "games", &launcher->libraryScroll, areaW, height - top);
    float viewTop = area.viewY, viewBottom = area.viewY + area.viewH;
    bool band = false;
    for (int32_t i = 0; i < launcher->libraryCount; i++) {
        int32_t index = launcher->libraryList[i];
        if (!band && i >= launcher->libraryInstalledCount) {
            band = true;
            layoutSpace(ctx, 0.5f * spaceY(ctx));
            float by = contextCursorY(ctx);
            if (by + BAND_HEIGHT >= viewTop && by <= viewBottom)
                sectionBandDraw(ctx, uiText(66), contextCursorX(ctx), by, area.viewW);
            layoutAdvance(ctx, area.viewW, BAND_HEIGHT, 0);
        }
        float ry = contextCursorY(ctx);
        // Rows outside the visible part only advance the layout.
        if (ry + ROW_HEIGHT >= viewTop && ry <= viewBottom)
            libraryRow(ctx, launcher, index, contextCursorX(ctx), ry, area.viewW);
        layoutAdvance(ctx, area.viewW, ROW_HEIGHT, 0);
    }
    endScrollArea(ctx, &launcher->libraryScroll, &area);
}

// Up, Down, Home and End move the selection while the pointer is over the
// list column (or nowhere else that takes keys).
static void libraryListKeys(UiContext* ctx, LauncherApp* launcher, bool overList) {
    (void)overList;
    if (launcher->libraryCount == 0) return;
    int32_t at = -1;
    for (int32_t i = 0; i < launcher->libraryCount; i++)
        if (launcher->libraryList[i] == launcher->selectedGame) at = i;
    int32_t next = at;
    if (contextKeyPressed(ctx, KEY_DOWN)) next = at + 1;
    if (contextKeyPressed(ctx, KEY_UP)) next = at - 1;
    if (contextKeyPressed(ctx, KEY_HOME)) next = 0;
    if (contextKeyPressed(ctx, KEY_END)) next = launcher->libraryCount - 1;
    if (next == at) return;
    if (next < 0) next = 0;
    if (next >= launcher->libraryCount) next = launcher->libraryCount - 1;
    launcher->selectedGame = launcher->libraryList[next];
    contextRequestRedraw(ctx);
}

// The pages whose views are not drawn yet keep their place in the frame.
static void pagePending(UiContext* ctx, float x, float y, float w, float h) {
    float rect[4] = {x, y, w, h};
    columnMessageDraw(ctx, "Tämä näkymä ei ole vielä käytössä.", nullptr, rect);
}

static void libraryPage(UiContext* ctx, LauncherApp* launcher, float wp, float h, bool viewerOpen) {
    if (!inLibraryList(launcher, launcher->selectedGame) && launcher->selectedGame != launcher->keptGame)
        launcher->selectedGame = launcher->libraryCount > 0 ? launcher->libraryList[0] : -1;
    if (!viewerOpen && !focusAny(ctx))
        libraryListKeys(ctx, launcher, contextPointerX(ctx) < launcher->libraryColumnWidth);
    float lw = launcher->libraryColumnWidth;
    pagePending(ctx, lw, TOP_BAR_HEIGHT, wp - lw, h - TOP_BAR_HEIGHT);
    libraryColumn(ctx, launcher, lw, h);
}

// ---- the top bar ----

static void topBar(UiContext* ctx, LauncherApp* launcher, float w) {
    skinBox(ctx, "rv_topbar", 0, 0, w, TOP_BAR_HEIGHT, 0);
    float px = padX(ctx);
    float backX = 1.6f * px;
    const NavHistory* history = &launcher->history;
    if (chevronButton(ctx, "back", -1, history->position > 0, backX, 15, 34, 34)) navStep(ctx, launcher, -1);
    float forwardX = backX + 40;
    if (chevronButton(ctx, "forward", 1, history->position + 1 < history->count, forwardX, 15, 34, 34))
        navStep(ctx, launcher, 1);
    float x = forwardX + 2.4f * px + 34;
    UiFont* font = fontSetFace(ctx, FACE_TITLE);
    for (int32_t page = 0; page < PAGE_COUNT; page++) {
        char label[64];
        strFoldUpper(uiText(PAGE_TAB_TEXT[page]), label, sizeof label);
        float textW = textWidthSpaced(font, label, 1.0f, 1.4f);
        float tabW = 2.6f * px + textW;
        contextPushId(ctx, (uint32_t)(page + 1));
        ControlId id = contextHashId(ctx, "page");
        contextPopId(ctx);
        ControlInteraction in = {};
        ControlRect rect = {x, 0, tabW, TOP_BAR_HEIGHT};
        bool current = launcher->page == page;
        if (controlInteractPress(ctx, id, rect, 1, current, &in)) pageTabClick(ctx, launcher, page);
        skinBox(ctx, "rv_nav", x + 0.65f * px, 0, tabW - 1.3f * px, TOP_BAR_HEIGHT, in.state & (2 | 4 | 32));
        const float* colour = current ? g_themeColors.highlight : (in.hot ? g_themeColors.text : g_themeColors.textDim);
        float ty = textCenterY(font, 0, TOP_BAR_HEIGHT);
        textDrawSpaced(ctx->renderer, font, label, colour, x + 1.3f * px, ty, 1.0f, 1.4f);
        x += tabW;
    }
}

// ---- the picture viewer ----

static void imageViewerDraw(UiContext* ctx, LauncherApp* launcher, float w, float h, bool pressed) {
    ImageViewer* viewer = &launcher->viewer;
    if (viewer->index < 0) return;
    if (viewer->index >= viewer->count) {
        viewerClose(viewer);
        return;
    }
    if (contextKeyPressed(ctx, KEY_ESCAPE) || pressed) {
        viewerClose(viewer);
        contextRequestRedraw(ctx);
        return;
    }
    if (contextKeyPressed(ctx, KEY_RIGHT)) viewer->index = (viewer->index + 1) % viewer->count;
    if (contextKeyPressed(ctx, KEY_LEFT)) viewer->index = (viewer->index + viewer->count - 1) % viewer->count;
    const float dim[4] = {0, 0, 0, 0.88f};
    rendererFillRect(ctx->renderer, dim, 0, 0, w, h);
    const char* url = viewer->urls[viewer->index];
    Texture* picture = imageGetAt(&g_imageCache, url, IMAGE_LARGE, viewer->localFiles);
    if (!picture) picture = imageGetAt(&g_imageCache, url, IMAGE_PREVIEW, viewer->localFiles);
    float bx = 0.06f * w, by = 0.06f * h, bw = 0.88f * w, bh = 0.82f * h;
    if (picture) {
        int32_t tw = textureWidth(picture), th = textureHeight(picture);
        if (tw > 0 && th > 0) {
            float k = fminf(bw / (float)tw, bh / (float)th);
            float dw = (float)tw * k, dh = (float)th * k;
            const float white[4] = {1, 1, 1, 1};
            rendererDrawTexture(ctx->renderer, picture, white, bx + (bw - dw) / 2, by + (bh - dh) / 2, dw, dh, 0, 0, 1,
                                1);
        }
    }
    char counter[32];
    snprintf(counter, sizeof counter, "%d / %d", viewer->index + 1, viewer->count);
    UiFont* base = contextFont(ctx);
    float cw = textWidthSpaced(base, counter, 1.0f, 0.0f);
    uiTextDraw(ctx, base, counter, g_themeColors.textDim, (w - cw) / 2, by + bh + 12, 28);
}

// ---- the frame ----

// Back and forward from the mouse's side buttons, Alt with the arrows, and
// Backspace while no control takes keys.
static void backForward(UiContext* ctx, LauncherApp* launcher) {
    uint32_t mods = contextModifiers(ctx);
    bool back = ctx->backPressed || ((mods & MOD_ALT) && contextKeyPressed(ctx, KEY_LEFT)) ||
                (!focusAny(ctx) && contextKeyPressed(ctx, KEY_BACKSPACE));
    bool forward = ctx->forwardPressed || ((mods & MOD_ALT) && contextKeyPressed(ctx, KEY_RIGHT));
    if (!back && !forward) return;
    if (launcher->viewer.index >= 0) {
        viewerClose(&launcher->viewer);
    } else if ((launcher->trailer.state == 1 || launcher->trailer.state == 2) && launcher->trailer.hasFrame) {
        if (launcher->trailer.closeHook) launcher->trailer.closeHook(launcher->trailer.closeArg);
        launcher->trailer = TrailerViewerState{};
    } else {
        navStep(ctx, launcher, back ? -1 : 1);
    }
    contextRequestRedraw(ctx);
}

static void clampColumns(LauncherApp* launcher, float w) {
    float& lib = launcher->libraryColumnWidth;
    float& people = launcher->peopleColumnWidth;
    if (lib > w - people - PAGE_MIN) lib = fmaxf(w - people - PAGE_MIN, COLUMN_MIN);
    if (people > w - lib - PAGE_MIN) people = fmaxf(w - lib - PAGE_MIN, COLUMN_MIN);
}

void mainWindowFrame(UiContext* ctx) {
    LauncherApp* launcher = &g_launcher;
    int32_t frame = launcher->frameCount++;
    installPump(ctx);
    if ((contextModifiers(ctx) & MOD_CTRL) && contextKeyPressed(ctx, KEY_CODE_Q)) {
        contextRequestQuit(ctx);
        return;
    }
    themeColorsGet(ctx);
    fontSetFor(ctx);
    float w = contextViewWidth(ctx), h = contextViewHeight(ctx);
    if (frame == 0) {
        contextRequestRedraw(ctx);
    } else {
        skinBox(ctx, "rv_backdrop", 0, 0, w, h, 0);
        backdropMarkDraw(ctx, &launcher->backdrop, w, h);
    }
    if (!g_account.loggedIn) {
        signInPanel(ctx, launcher, w, h);
        return;
    }

    signInFormReset();
    backForward(ctx, launcher);
    if (launcher->history.deferred) navDocumentOpen(ctx, launcher, &launcher->history.pending);
    bool viewerOpen = launcher->viewer.index >= 0 ||
                      ((launcher->trailer.state == 1 || launcher->trailer.state == 2) && launcher->trailer.hasFrame);
    bool pressed = false;
    if (viewerOpen) {
        pressed = contextPointerPressed(ctx) != 0;
        contextPointerReset(ctx);
    }
    clampColumns(launcher, w);
    bool libraryShown = launcher->page == PAGE_LIBRARY;
    float wp = libraryShown ? w - launcher->peopleColumnWidth : w;
    if (launcher->keptGame != launcher->selectedGame) launcher->keptGame = -1;
    libraryListRefill(launcher);

    float pageRect[4] = {0, TOP_BAR_HEIGHT, wp, h - TOP_BAR_HEIGHT};
    switch (launcher->page) {
    case PAGE_HOME: homePage(ctx, pageRect); break;
    case PAGE_BROWSE: selaaPage(ctx, pageRect); break;
    case PAGE_LIBRARY: libraryPage(ctx, launcher, wp, h, viewerOpen); break;
    default: pagePending(ctx, 0, TOP_BAR_HEIGHT, wp, h - TOP_BAR_HEIGHT); break;
    }
    if (libraryShown) pagePending(ctx, wp, TOP_BAR_HEIGHT + BAND_HEIGHT, launcher->peopleColumnWidth,
                                  h - TOP_BAR_HEIGHT - BAND_HEIGHT);
    topBar(ctx, launcher, w);
    if (libraryShown) {
        sectionBandDraw(ctx, uiText(65), 0, TOP_BAR_HEIGHT, launcher->libraryColumnWidth);
        if (launcher->peopleColumnWidth > 0)
            sectionBandDraw(ctx, uiText(58), wp, TOP_BAR_HEIGHT, launcher->peopleColumnWidth);
        float people = launcher->peopleColumnWidth, lib = launcher->libraryColumnWidth;
        launcher->libraryColumnWidth =
            splitterDrag(ctx, contextHashId(ctx, "sidegrip"), lib, TOP_BAR_HEIGHT, h - TOP_BAR_HEIGHT, lib, 1,
                         COLUMN_MIN, fminf(COLUMN_MAX, w - people - PAGE_MIN));
        launcher->peopleColumnWidth =
            splitterDrag(ctx, contextHashId(ctx, "sessionsgrip"), wp, TOP_BAR_HEIGHT, h - TOP_BAR_HEIGHT, people,
                         0, COLUMN_MIN, fminf(COLUMN_MAX, w - launcher->libraryColumnWidth - PAGE_MIN));
    }
    float toastX = libraryShown ? launcher->libraryColumnWidth : 0;
    statusToastDraw(ctx, toastX, TOP_BAR_HEIGHT, wp - toastX, h - TOP_BAR_HEIGHT);
    imageViewerDraw(ctx, launcher, w, h, pressed);
    if (g_imageCache.wantRedraw || g_imageCache.lastBusy) contextRequestRedraw(ctx);
    navRecordFrame(launcher);
}
