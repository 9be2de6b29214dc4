// The backdrop mark: a worker rasterises the SVG for the window's pixel size,
// the frame picks the pixels up under the mark's mutex and never waits.
#include "views/backdrop.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>

#include "controls/image.h"
#include "controls/svg.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "gpu/renderer.h"
#include "ui/context.h"
#include "views/app.h"

// Pixels of the mark's longer side at UI scale 1.
constexpr float BACKDROP_MARK_PIXELS = 1024.0f;
// Width of the mark as a share of the view, and its aspect (width : height).
constexpr float BACKDROP_MARK_SHARE = 0.3944f;
constexpr float BACKDROP_MARK_ASPECT_W = 3826.0f, BACKDROP_MARK_ASPECT_H = 3245.0f;
constexpr float BACKDROP_MARK_TINT[4] = {1, 1, 1, 0.015f};

void* backdropMarkLoad(void* arg) {
    BackdropMark* mark = (BackdropMark*)arg;
    // path and requestedPx are written by the main thread only while no
    // loader runs.
    int32_t w = 0, h = 0;
    uint8_t* pixels = svgRasterizeRgba(mark->path, mark->requestedPx, &w, &h);
    pthread_mutex_lock(&mark->mutex);
    mark->pixels = pixels;
    mark->width = pixels ? w : 0;
    mark->height = pixels ? h : 0;
    mark->ready = 1;
    pthread_mutex_unlock(&mark->mutex);
    return nullptr;
}

static void textureDrop(BackdropMark* mark) {
    if (mark->texture) textureDestroy(mark->texture);
    mark->texture = nullptr;
}

// Takes a finished loader's result: a texture when it was made for this
// frame's size, freed when the size has changed since, remembered as failed
// when there was none.
static void takeResult(UiContext* ctx, BackdropMark* mark) {
    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    bool done = false;
    pthread_mutex_lock(&mark->mutex);
    if (mark->ready) {
        pixels = mark->pixels;
        w = mark->width;
        h = mark->height;
        mark->pixels = nullptr;
        mark->ready = 0;
        done = true;
    }
    pthread_mutex_unlock(&mark->mutex);
    if (!done) return;
    pthread_join(mark->thread, nullptr);
    mark->running = 0;
    int32_t loadedPx = mark->requestedPx;
    if (!pixels) {
        mark->failedPx = loadedPx;
        LOGF(LOG_WARN, "images: the backdrop mark could not be rasterized");
        return;
    }
    if (loadedPx != mark->currentPx) {
        imageFree(pixels);
        return;
    }
    mark->texture = textureCreateOwned(contextRenderer(ctx), w, h, pixels, 1);
    // The renderer has said why; trying again at this size would only
    // rasterise the same picture for the same refusal.
    if (!mark->texture) mark->failedPx = loadedPx;
}

static void startLoader(BackdropMark* mark) {
    char dir[VIEW_PATH_MAX];
    exeDir(dir, sizeof dir);
    int n = snprintf(mark->path, sizeof mark->path, "%s/../res/vnt_vector.svg", dir);
    if (n < 0 || (size_t)n >= sizeof mark->path) {
        // A cut path names some other file.
        mark->failedPx = mark->currentPx;
        LOGF(LOG_WARN, "images: the backdrop mark could not be rasterized");
        return;
    }
    pthread_mutex_lock(&mark->mutex);
    mark->ready = 0;
    mark->pixels = nullptr;
    mark->width = mark->height = 0;
    pthread_mutex_unlock(&mark->mutex);
    mark->requestedPx = mark->currentPx;
    if (pthread_create(&mark->thread, nullptr, backdropMarkLoad, mark) != 0) {
        mark->failedPx = mark->currentPx;
        return;
    }
    mark->running = 1;
}

void backdropMarkDraw(UiContext* ctx, BackdropMark* mark, float viewWidth, float viewHeight) {
    if (!ctx || !mark) return;
    float width = BACKDROP_MARK_SHARE * viewWidth;
    float height = width * BACKDROP_MARK_ASPECT_H / BACKDROP_MARK_ASPECT_W;
    if (height > viewHeight) {
        height = viewHeight;
        width = viewHeight * BACKDROP_MARK_ASPECT_W / BACKDROP_MARK_ASPECT_H;
    }
    long px = lroundf(contextScale(ctx) * BACKDROP_MARK_PIXELS);
    mark->currentPx = px >= 1 ? (int32_t)px : 1;
    if (!mark->textureValid || mark->texturePx != mark->currentPx) {
        textureDrop(mark);
        mark->texturePx = mark->currentPx;
        mark->textureValid = 1;
    }
    // Without its mutex the record cannot be shared with a loader.
    if (mark->mutexMade) {
        if (mark->running) takeResult(ctx, mark);
        if (!mark->texture && !mark->running && mark->currentPx != mark->failedPx) startLoader(mark);
        // Nothing else may ask for the frame that picks the pixels up.
        if (mark->running) contextRequestRedraw(ctx);
    }
    if (mark->texture)
        rendererDrawTexture(contextRenderer(ctx), mark->texture, BACKDROP_MARK_TINT, viewWidth - width,
                            viewHeight - height, width, height, 0, 0, 1, 1);
}

void backdropMarkFree(BackdropMark* mark) {
    if (!mark) return;
    if (mark->running) {
        pthread_join(mark->thread, nullptr);
        mark->running = 0;
    }
    if (mark->mutexMade) {
        pthread_mutex_lock(&mark->mutex);
        imageFree(mark->pixels);
        mark->pixels = nullptr;
        mark->ready = 0;
        pthread_mutex_unlock(&mark->mutex);
        pthread_mutex_destroy(&mark->mutex);
        mark->mutexMade = 0;
    }
    textureDrop(mark);
    mark->textureValid = 0;
}
