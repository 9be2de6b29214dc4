// The game page's picture strip and its helpers.
#include "views/gallery.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/behavior.h"
#include "controls/checkbox.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "base/config.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "views/app.h"
#include "views/kit.h"
#include "views/trailer.h"

// Draws a row of equal tiles, the trailer first when there is one, and turns clicks into an open
// trailer or an open viewer. galleryDraw takes the scroll input before it places the tiles, so the
// strip moves in the same frame. The rest handles lists of owned path texts: screenshotFileVisit
// fills one, pathCompareDesc orders it and screenshotFilesFree releases it. galleryViewerOpen
// gives the viewer copies of its own, so the strip's list may be freed while the viewer is open.
constexpr float PLAY_DISC_RADIUS = 22.0f;
constexpr size_t THUMB_ADDRESS_MAX = 512;

float galleryContentWidth(int32_t tiles) {
    if (tiles <= 0) return 0;
    // One gap fewer than tiles: three tiles take 3 * 198.4 + 2 * 8 = 611.2.
    return (float)tiles * GALLERY_TILE_W + (float)(tiles - 1) * GALLERY_TILE_GAP;
}

// The video site's thumbnail in the best quality that has not failed; null
// when all three failed.
static Texture* trailerThumb(const char* videoId) {
    static const char* const QUALITIES[3] = {"mqdefault", "hqdefault", "default"};
    char address[THUMB_ADDRESS_MAX];
    for (int32_t q = 0; q < 3; q++) {
        snprintf(address, sizeof address, "%s/vi/%s/%s.jpg", configVideoThumbOrigin(), videoId, QUALITIES[q]);
        // Only a recorded failure moves on to the next quality; one that is still loading is
        // returned as it stands, so the lower ones are not asked for early.
        if (q < 2 && imageFailedAt(&g_imageCache, address, IMAGE_PREVIEW, 0)) continue;
        if (q == 2 && imageFailedAt(&g_imageCache, address, IMAGE_PREVIEW, 0)) return nullptr;
        return imageGetAt(&g_imageCache, address, IMAGE_PREVIEW, 0);
    }
    return nullptr;
}

static void pictureFitted(Renderer* r, Texture* t, float tx, float ty) {
    int32_t tw = t ? textureWidth(t) : 0, th = t ? textureHeight(t) : 0;
    if (tw <= 0 || th <= 0) return;
    // The smaller ratio keeps the whole picture inside the tile without stretching it. A 1920x1080
    // picture gets k = 198.4 / 1920 = 0.1033 and is drawn 198.4 x 111.6, with 6.2 left free above
    // and below.
    float k = fminf(GALLERY_TILE_W / (float)tw, GALLERY_TILE_H / (float)th);
    float dw = (float)tw * k, dh = (float)th * k;
    const float white[4] = {1, 1, 1, 1};
    rendererDrawTexture(r, t, white, tx + (GALLERY_TILE_W - dw) / 2, ty + (GALLERY_TILE_H - dh) / 2, dw, dh, 0, 0, 1,
                        1);
}

static void playSymbol(Renderer* r, float cx, float cy) {
    const float disc[4] = {0, 0, 0, 0.7f};
    rendererFillCircle(r, disc, cx, cy, PLAY_DISC_RADIUS);
    const float white[4] = {1, 1, 1, 0.95f};
    // A triangle of 19 upright lines, one unit apart: half the height is 18 * 0.62 = 11.16 at j =
    // -7 and 0 at the tip, j = 11. The line width of 1.5 makes neighbours overlap, so no gaps
    // show.
    for (int32_t j = -7; j <= 11; j++) {
        float half = (float)(11 - j) * 0.62f;
        rendererLine(r, white, cx + (float)j, cy - half, cx + (float)j, cy + half, 1.5f);
    }
}

float galleryDraw(UiContext* ctx, const GalleryArgs* gallery, float x, float y, float width) {
    if (!ctx || !gallery) return 0;
    bool trailer = gallery->videoId && gallery->videoId[0];
    int32_t count = gallery->paths ? gallery->count : 0;
    int32_t tiles = count + (trailer ? 1 : 0);
    float content = galleryContentWidth(tiles);
    float barW = ctx->globals ? ctx->globals->scrollbar_width : 10.0f;
    bool scrolls = content > width;
    ScrollBarState* scroll = gallery->state ? &gallery->state->scroll : nullptr;
    float offset = 0;
    if (scroll) {
        if (scrolls) {
            const ControlRect wheel = {x, y, width, GALLERY_BAR_Y + barW};
            offset = scrollbarInput(ctx, scroll, 1, &wheel, x, y + GALLERY_BAR_Y, width, barW, content, width);
        } else {
            // A strip that fits goes back to its start; an old offset would leave tiles shifted
            // out of view with no bar to bring them back.
            scroll->offset = 0;
        }
    }
    Renderer* r = ctx->renderer;
    rendererClipPush(r, x, y, width, GALLERY_TILE_H);
    // Separate bases keep the tile ids of a local strip and a service strip apart for up to 4096
    // tiles.
    uint32_t idBase = gallery->local ? GALLERY_LOCAL_ID_BASE : GALLERY_ID_BASE;
    const float shade[4] = {0, 0, 0, 0.45f};
    for (int32_t i = 0; i < tiles; i++) {
        float tx = x + (float)i * (GALLERY_TILE_W + GALLERY_TILE_GAP) - offset;
        // A tile wholly outside the strip is left out before its picture is asked for.
        if (tx + GALLERY_TILE_W <= x || tx >= x + width) continue;
        // The click area is cut to the visible part of the tile, so the hidden part takes no
        // clicks meant for what lies beside the strip.
        float hx0 = fmaxf(tx, x), hx1 = fminf(tx + GALLERY_TILE_W, x + width);
        bool trailerTile = trailer && i == 0;
        // Index into paths and selected, one less than the tile when the trailer holds tile 0.
        int32_t k = trailer ? i - 1 : i;
        contextPushId(ctx, idBase + (uint32_t)i);
        ControlInteraction in = {};
        ControlId id = contextHashId(ctx, "shot");
        int32_t clicked = controlInteract(ctx, id, ControlRect{hx0, y, hx1 - hx0, GALLERY_TILE_H}, 1, 0, &in);
        if (clicked) {
            if (trailerTile) trailerOpen(&g_launcher, gallery->videoId);
            else galleryViewerOpen(&g_launcher.viewer, gallery->paths, count, gallery->local, k);
            contextRequestRedraw(ctx);
        }
        rendererFillRect(r, shade, tx, y, GALLERY_TILE_W, GALLERY_TILE_H);
        if (trailerTile) {
            pictureFitted(r, trailerThumb(gallery->videoId), tx, y);
            playSymbol(r, tx + GALLERY_TILE_W / 2, y + GALLERY_TILE_H / 2);
        } else {
            pictureFitted(r, imageGetAt(&g_imageCache, gallery->paths[k], IMAGE_PREVIEW, gallery->local), tx, y);
            int32_t* flags = gallery->selected;
            int32_t* picked = gallery->selectedCount;
            // At the limit only ticked tiles keep their box, so the number picked can fall but not
            // pass selectionLimit.
            if (flags && picked && (flags[k] || *picked < gallery->selectionLimit)) {
                float gap = spaceX(ctx);
                contextSetCursorX(ctx, tx + gap);
                contextSetCursorY(ctx, y + spaceY(ctx));
                if (checkboxToggle(ctx, "", &flags[k])) *picked += flags[k] ? 1 : -1;
            }
        }
        if (in.hot) rendererStrokeRect(r, g_themeColors.accent, tx, y, GALLERY_TILE_W, GALLERY_TILE_H);
        contextPopId(ctx);
    }
    rendererClipPop(r);
    if (!scrolls) return GALLERY_TILE_H;
    if (scroll) scrollbarDraw(ctx, scroll, 1, x, y + GALLERY_BAR_Y, width, barW, content, width);
    return GALLERY_BAR_Y + barW;
}

static bool scaledCopyName(const char* name) {
    const char* dash = strrchr(name, '-');
    if (!dash) return false;
    int w = 0, h = 0, end = -1;
    // sscanf does not count %n in its result, so "640x360.jpg" also returns 2; end still being -1
    // tells that ".png" was not reached.
    if (sscanf(dash + 1, "%dx%d.png%n", &w, &h, &end) != 2 || end < 0) return false;
    // "%d" also takes signs and blanks: only digits count.
    for (const char* p = dash + 1; p < dash + 1 + end - 4; p++)
        if (!((*p >= '0' && *p <= '9') || *p == 'x')) return false;
    // end counts from behind the dash: for "shot-640x360.png" it is 11, and dash[12] must be the
    // terminator.
    return dash[1 + end] == 0;
}

void screenshotFileVisit(const char* name, int isFolder, void* user) {
    ScreenshotFiles* list = (ScreenshotFiles*)user;
    if (isFolder || !name || !scaledCopyName(name)) return;
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity ? list->capacity * 2 : 1;
        // Kept in a second pointer, since the list still owns the old array when realloc fails;
        // that file is then left out.
        char** grown = (char**)realloc(list->paths, sizeof(char*) * (size_t)capacity);
        if (!grown) return;
        list->paths = grown;
        list->capacity = capacity;
    }
    // Two more bytes for the slash and the terminator.
    size_t size = strlen(list->folder ? list->folder : "") + strlen(name) + 2;
    char* path = (char*)malloc(size);
    if (!path) return;
    snprintf(path, size, "%s/%s", list->folder ? list->folder : "", name);
    list->paths[list->count++] = path;
}

int pathCompareDesc(const void* a, const void* b) {
    return -strcmp(*(const char* const*)a, *(const char* const*)b);
}

void screenshotFilesFree(ScreenshotFiles* files) {
    for (int32_t i = 0; i < files->count; i++) free(files->paths[i]);
    free(files->paths);
    // Leaves an empty list that can be filled or freed again. The folder text is not the list's
    // own and stays.
    files->paths = nullptr;
    files->count = files->capacity = 0;
}

static void viewerClear(ImageViewer* viewer) {
    for (int32_t i = 0; i < viewer->count; i++) free(viewer->urls[i]);
    free(viewer->urls);
    viewer->urls = nullptr;
    viewer->count = 0;
    viewer->index = -1;
}

bool galleryViewerOpen(ImageViewer* viewer, const char* const* paths, int32_t count, int32_t local, int32_t k) {
    // The old list is freed before the new one is read, so paths must not be the viewer's own
    // urls. It also means a failed open leaves the viewer empty.
    viewerClear(viewer);
    // calloc leaves the entries not yet copied null, so the cleanup below can free the whole array
    // after a failure half way.
    char** copies = k >= 0 && k < count ? (char**)calloc((size_t)count, sizeof(char*)) : nullptr;
    bool ok = copies != nullptr;
    for (int32_t i = 0; ok && i < count; i++) {
        copies[i] = strdup(paths[i] ? paths[i] : "");
        ok = copies[i] != nullptr;
    }
    if (!ok) {
        for (int32_t i = 0; copies && i < count; i++) free(copies[i]);
        free(copies);
        logWrite(LOG_WARN, __FILE__, __LINE__, "galleryDraw", "viewer: the screenshot list could not be opened");
        return false;
    }
    // Set only when every copy exists; from here the viewer owns them and viewerClear frees them.
    viewer->urls = copies;
    viewer->count = count;
    viewer->localFiles = local;
    viewer->index = k;
    return true;
}
