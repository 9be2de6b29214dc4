// The trailer viewer. The web view library is looked up only when a player
// first asks for a trailer, so a desktop without it costs nothing until then
// and falls back to the browser for the rest of the run.
#include "views/trailer.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "base/config.h"
#include "ui/context.h"
#include "views/app.h"

// Plays a game's trailer in a web view window, or hands its watch address to the browser when that
// cannot be done. trailerOpen checks the id, runs toolkitLoad on the first request and then
// windowOpen, with browserOpen as the last resort. trailerFramePass has to keep running while a
// window is open: it dispatches the toolkit's events and closes the viewer when its game leaves
// the page. They share the launcher's TrailerViewerState, where toolkit is 0 untried, 1 working or
// -1 unavailable, and state is 0 closed, 2 window open or 3 to be moved to the browser.
static const char* const DEFAULT_LIBRARIES[] = {"libwebkitgtk-6.0.so.4", "libwebkit2gtk-4.1.so.0",
                                                "libwebkit2gtk-4.0.so.37"};
static const char* const DEFAULT_DRIVER_FILE = "/proc/driver/nvidia/version";

static const char* const* g_libraries = DEFAULT_LIBRARIES;
// Has to equal the length of DEFAULT_LIBRARIES, here and in trailerLibrariesSet.
static int32_t g_libraryCount = 3;
static const char* g_driverFile = DEFAULT_DRIVER_FILE;

// Keeps the pointer, not a copy, so the array must outlive its use. With null names the count is
// ignored. It has no effect on a viewer whose toolkit was already tried.
void trailerLibrariesSet(const char* const* names, int32_t count) {
    g_libraries = names ? names : DEFAULT_LIBRARIES;
    g_libraryCount = names ? count : 3;
}

void trailerDriverFileSet(const char* path) { g_driverFile = path ? path : DEFAULT_DRIVER_FILE; }

void trailerGpuEnvironment(const char* driverFile) {
    // The vendor's driver and the media pipeline's GL sink do not get along.
    if (driverFile && access(driverFile, R_OK) == 0) setenv("WEBKIT_GST_DISABLE_GL_SINK", "1", 0);
}

// The id percent-encoded; null for an id that is not a video id.
static char* encodedId(const char* videoId) {
    if (!catalogVideoIdValid(videoId)) return nullptr;
    // Length 0 makes curl measure the string itself; the result is freed with curl_free.
    return curl_easy_escape(nullptr, videoId, 0);
}

bool trailerWatchAddress(const char* videoId, char* out, size_t size) {
    char* id = encodedId(videoId);
    if (!id) return false;
    int n = snprintf(out, size, "%s/watch?v=%s", configVideoWatchOrigin(), id);
    curl_free(id);
    // snprintf returns the length the whole text needs, so n equal to size already means a cut
    // address: a 512-byte buffer holds at most 511 characters.
    return n > 0 && (size_t)n < size;
}

bool trailerPageBuild(const char* videoId, char* out, size_t size) {
    char* id = encodedId(videoId);
    if (!id) return false;
    int n = snprintf(out, size,
                     "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                     "html,body{margin:0;height:100%%;background:#000;overflow:hidden}"
                     "iframe{border:0;width:100%%;height:100%%}</style></head><body>"
                     "<iframe src=\"%s/embed/%s?autoplay=1&amp;rel=0\" "
                     "allow=\"autoplay; encrypted-media; picture-in-picture; fullscreen\" allowfullscreen "
                     "referrerpolicy=\"strict-origin-when-cross-origin\"></iframe></body></html>",
                     configVideoEmbedOrigin(), id);
    curl_free(id);
    // The page must also fit TRAILER_PAGE_MAX, whatever the caller's buffer: 1023 characters pass,
    // 1024 do not.
    return n > 0 && (size_t)n < size && (size_t)n < TRAILER_PAGE_MAX;
}

template <typename T>
static bool lookUp(void* library, const char* name, T* out) {
    *out = (T)dlsym(library, name);
    return *out != nullptr;
}

// Loads the first library that opens and starts its toolkit; any failure
// marks the toolkit unavailable for the run (the library stays loaded).
static void toolkitLoad(TrailerViewerState* viewer) {
    // Done before the library is opened, so the variable is already in the environment when the
    // web view starts.
    trailerGpuEnvironment(g_driverFile);
    // Set first, so that each early return below leaves the toolkit unavailable and trailerOpen
    // does not try again.
    viewer->toolkit = -1;
    for (int32_t i = 0; i < g_libraryCount && !viewer->library; i++)
        viewer->library = dlopen(g_libraries[i], RTLD_NOW | RTLD_GLOBAL);
    void* lib = viewer->library;
    if (!lib) {
        LOGF(LOG_INFO, "trailer: no web view library, trailers open in the browser");
        return;
    }
    TrailerCalls* c = &viewer->calls;
    // gtk_window_set_child exists in GTK 4 and not in GTK 3, so its presence picks the function
    // names and the call shapes used from here on. The lookups through this one handle also reach
    // the libraries it depends on, which is how the gtk_ and g_ names are found.
    viewer->toolkit4 = dlsym(lib, "gtk_window_set_child") ? 1 : 0;
    bool gtk4 = viewer->toolkit4;
    bool ok = lookUp(lib, "gtk_init_check", &c->initCheck) && lookUp(lib, "gtk_window_new", &c->windowNew) &&
              lookUp(lib, "gtk_window_set_title", &c->setTitle) &&
              lookUp(lib, "gtk_window_set_default_size", &c->setDefaultSize) &&
              lookUp(lib, gtk4 ? "gtk_window_set_child" : "gtk_container_add", &c->setChild) &&
              lookUp(lib, gtk4 ? "gtk_window_present" : "gtk_widget_show_all", &c->present) &&
              lookUp(lib, gtk4 ? "gtk_window_destroy" : "gtk_widget_destroy", &c->destroy) &&
              lookUp(lib, "webkit_web_view_new", &c->webViewNew) &&
              lookUp(lib, "webkit_web_view_load_html", &c->loadHtml) &&
              lookUp(lib, "g_signal_connect_data", &c->signalConnect) &&
              lookUp(lib, "g_main_context_iteration", &c->iteration);
    if (!ok) {
        LOGF(LOG_WARN, "trailer: the web view library lacks a call, trailers open in the browser");
        return;
    }
    // GTK 4's gtk_init_check takes no arguments, GTK 3's takes argc and argv, hence the cast.
    int started = gtk4 ? ((int (*)())c->initCheck)() : c->initCheck(nullptr, nullptr);
    if (!started) {
        LOGF(LOG_WARN, "trailer: the web view toolkit did not start, trailers open in the browser");
        return;
    }
    viewer->toolkit = 1;
}

// The window is already being destroyed here, so the handler just forgets it and must not call
// destroy again.
void trailerWindowDestroyed(void* window, void* viewer) {
    (void)window;
    TrailerViewerState* v = (TrailerViewerState*)viewer;
    v->window = nullptr;
    v->state = 0;
}

static void windowCloseHook(void* arg) { trailerClose((TrailerViewerState*)arg); }

void trailerClose(TrailerViewerState* viewer) {
    void* window = viewer->window;
    // Cleared before the destroy call, because that call emits "destroy" and runs
    // trailerWindowDestroyed on the same viewer before it returns. With no window this function
    // just resets the state.
    viewer->window = nullptr;
    if (window && viewer->toolkit == 1) viewer->calls.destroy(window);
    viewer->state = 0;
}

// The viewer window over the page; false when the window or the view could
// not be made.
static bool windowOpen(TrailerViewerState* viewer, const char* title) {
    TrailerCalls* c = &viewer->calls;
    trailerClose(viewer);
    // GTK 4's gtk_window_new takes no argument; for GTK 3 the 0 asks for a top-level window.
    void* window = viewer->toolkit4 ? ((void* (*)())c->windowNew)() : c->windowNew(0);
    if (!window) return false;
    void* view = c->webViewNew();
    if (!view) {
        c->destroy(window);
        return false;
    }
    char page[TRAILER_PAGE_MAX];
    if (!trailerPageBuild(viewer->videoId, page, sizeof page)) {
        c->destroy(window);
        return false;
    }
    char base[CONFIG_ADDRESS_MAX];
    // The page is loaded from memory, so this base address gives it an origin, which the player's
    // frame can then send as its referrer.
    snprintf(base, sizeof base, "%s/", configServiceOrigin());
    c->setTitle(window, title);
    c->setDefaultSize(window, TRAILER_WINDOW_W, TRAILER_WINDOW_H);
    c->setChild(window, view);
    // The viewer goes along as the handler's argument, so it must stay at the same address for as
    // long as the window lives.
    c->signalConnect(window, "destroy", (void (*)())trailerWindowDestroyed, viewer, nullptr, 0);
    c->loadHtml(view, page, base);
    c->present(window);
    viewer->window = window;
    viewer->closeHook = windowCloseHook;
    viewer->closeArg = viewer;
    viewer->state = 2;
    return true;
}

static void browserOpen(const char* videoId) {
    char address[TRAILER_ADDRESS_MAX];
    if (trailerWatchAddress(videoId, address, sizeof address) && !openUrl(address))
        LOGF(LOG_WARN, "trailer: the browser could not be started for %s", address);
}

void trailerOpen(LauncherApp* launcher, const char* videoId) {
    int32_t index = launcher->selectedGame;
    if (index < 0 || (uint32_t)index >= g_catalog.live.gameCount) return;
    const CatalogGame* game = &g_catalog.live.games[index];
    // Anything but a video id would change what the addresses below say.
    if (!catalogVideoIdValid(videoId)) return;
    TrailerViewerState* viewer = &launcher->trailer;
    // Remembered by id, so that trailerFramePass can tell when the page has moved to another game.
    viewer->gameId = game->id;
    if (viewer->state != 0) trailerClose(viewer);
    // The viewer keeps its own copy, since trailerFramePass may open the browser with it in a
    // later frame.
    snprintf(viewer->videoId, sizeof viewer->videoId, "%s", videoId);
    viewer->state = 0;
    if (viewer->toolkit == 0) toolkitLoad(viewer);
    if (viewer->toolkit == 1 && windowOpen(viewer, game->title ? game->title : "")) return;
    viewer->window = nullptr;
    viewer->state = 0;
    // Reached when the toolkit is unavailable and also when it works but this window could not be
    // made; a later click then tries the window again.
    browserOpen(viewer->videoId);
}

void trailerFramePass(UiContext* ctx, LauncherApp* launcher) {
    TrailerViewerState* viewer = &launcher->trailer;
    if (viewer->toolkit == 1) {
        // Non-blocking steps that stop as soon as nothing was dispatched; the cap of 64 keeps a
        // busy web page from holding up the main window's frame. A handler run here may close the
        // viewer, so the state is read after the loop.
        for (int32_t i = 0; i < TRAILER_EVENTS_PER_PASS; i++)
            if (!viewer->calls.iteration(nullptr, 0)) break;
    }
    if (viewer->state == 3) {
        if (viewer->closeHook) viewer->closeHook(viewer->closeArg);
        // Back to 0 before the browser opens, so the request is served once and not in each frame.
        viewer->state = 0;
        browserOpen(viewer->videoId);
        return;
    }
    if (viewer->state != 1 && viewer->state != 2) return;
    int32_t selected = launcher->selectedGame;
    // The id is compared as well as the index range, because the same index may come to hold
    // another game.
    bool shown = launcher->page == PAGE_LIBRARY && selected >= 0 &&
                 (uint32_t)selected < g_catalog.live.gameCount && g_catalog.live.games[selected].id == viewer->gameId;
    if (!shown) {
        if (viewer->closeHook) viewer->closeHook(viewer->closeArg);
        viewer->state = 0;
        contextRequestRedraw(ctx);
        return;
    }
    // The window's events come through this pass, so frames keep coming
    // while it is open.
    if (!viewer->hasFrame) contextRequestRedraw(ctx);
}
