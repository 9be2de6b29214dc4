// The game page's picture strip helpers.
#include "views/gallery.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "views/app.h"

static bool scaledCopyName(const char* name) {
    const char* dash = strrchr(name, '-');
    if (!dash) return false;
    int w = 0, h = 0, end = -1;
    if (sscanf(dash + 1, "%dx%d.png%n", &w, &h, &end) != 2 || end < 0) return false;
    // "%d" also takes signs and blanks: only digits count.
    for (const char* p = dash + 1; p < dash + 1 + end - 4; p++)
        if (!((*p >= '0' && *p <= '9') || *p == 'x')) return false;
    return dash[1 + end] == 0;
}

void screenshotFileVisit(const char* name, int isFolder, void* user) {
    ScreenshotFiles* list = (ScreenshotFiles*)user;
    if (isFolder || !name || !scaledCopyName(name)) return;
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity ? list->capacity * 2 : 1;
        char** grown = (char**)realloc(list->paths, sizeof(char*) * (size_t)capacity);
        if (!grown) return;
        list->paths = grown;
        list->capacity = capacity;
    }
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
    viewerClear(viewer);
    char** copies = k >= 0 && k < count ? (char**)calloc((size_t)count, sizeof(char*)) : nullptr;
    bool ok = copies != nullptr;
    for (int32_t i = 0; ok && i < count; i++) {
        copies[i] = strdup(paths[i] ? paths[i] : "");
        ok = copies[i] != nullptr;
    }
    if (!ok) {
        for (int32_t i = 0; copies && i < count; i++) free(copies[i]);
        free(copies);
        logWrite(LOG_WARN, "src/ui", __LINE__, "galleryDraw", "viewer: the screenshot list could not be opened");
        return false;
    }
    viewer->urls = copies;
    viewer->count = count;
    viewer->localFiles = local;
    viewer->index = k;
    return true;
}
