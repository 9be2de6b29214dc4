// The manual window: opening, the index file, pages, the state file, the
// frame skeleton (background, toolbar, panes, keys), page changes and
// closing. The page pane is in manual_page.cpp, the contents list and
// search in manual_toc.cpp.
#include "extras/manual.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asset/toml.h"
#include "controls/behavior.h"
#include "controls/toolbar.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/platform_posix.h"
#include "extras/manual_internal.h"
#include "gpu/renderer.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "ui/theme.h"
#include "ui/window_mgr.h"

// Runs a single manual window from one global state, where a non-null ctx means open. manualOpen
// clears the state, reads the saved settings, opens the child window, loads the pages and goes to
// the start page. manualFrame then does a whole frame per call: toolbar, keys, contents and page.
// A close asked for by key is only noted during the frame and carried out after it ends, because
// closing frees what the panes draw. manualClose saves the settings before the teardown, while
// manualDiscard skips the saving.
ManualState g_manual;

// The order must match the MANUAL_LABEL_ indexes, as manualLabel uses one index for this table and
// for the caller's.
static const char* const BUILT_IN_LABELS[MANUAL_LABELS] = {
    "Previous page", "Next page", "Zoom out", "Reset zoom", "Zoom in", "Search", "%d result", "%d results",
    "Related pages", "No manual pages found", "Page is empty",
};

constexpr uint32_t ICON_PREVIOUS = 0xE138, ICON_NEXT = 0xE13A, ICON_ZOOM_OUT = 0xE30E, ICON_ZOOM_IN = 0xE310;
constexpr int TITLE_FORMAT_MAX = (int)sizeof(ManualState::windowTitle);
// Also the size of the cut buffer in manualDrawTextFit, so fitted text is at most 191 bytes long.
constexpr int TITLE_EMPTY_MAX = 192;
// Sizes before scaling. manualOpen multiplies them, and the minimum sizes below, by the parent's
// scale: at 1.5 the window opens at 1470 by 960.
constexpr float DEFAULT_WIDTH = 980, DEFAULT_HEIGHT = 640;
constexpr float MIN_WIDTH = 520, MIN_HEIGHT = 360;
constexpr float CONTENTS_WIDTH_MAX = 230;

// Kept outside g_manual so that it survives the memset at open and close.
static ManualTextHook g_textHook;

void manualTestTextHook(ManualTextHook hook) { g_textHook = hook; }

const ManualState* manualState() { return &g_manual; }

// Keeps a copy in the state as well as on the window, cut to the buffer if it's too long.
static void titleSet(const char* title) {
    snprintf(g_manual.windowTitle, sizeof g_manual.windowTitle, "%s", title);
    if (g_manual.ctx) windowSetTitle(contextWindow(g_manual.ctx), g_manual.windowTitle);
}

// Falls back label by label: a null table, a null entry and an empty entry each give the built-in
// text, so a caller may replace just a few.
const char* manualLabel(int32_t index) {
    if (index < 0 || index >= MANUAL_LABELS) return "";
    const ManualLabels* table = g_manual.request.labels;
    const char* text = table ? table->text[index] : nullptr;
    return text && text[0] ? text : BUILT_IN_LABELS[index];
}

static const char* requestTitle() {
    return g_manual.request.title ? g_manual.request.title : "Manual";
}

int32_t manualIsOpen() { return g_manual.ctx != nullptr; }

// ---- files ----

char* manualReadFile(const char* path, size_t* size) {
    // Set before the first return, so every failure leaves a size of 0 beside the null result.
    if (size) *size = 0;
    if (!path) return nullptr;
    char resolved[MANUAL_PATH_MAX];
    ManualPathResolver resolve = g_manual.request.resolver ? g_manual.request.resolver : resourcePath;
    if (!resolve(resolved, sizeof resolved, path)) return nullptr;
    FILE* f = fopen(resolved, "rb");
    if (!f) return nullptr;
    char* buffer = nullptr;
    // Stays -1 when the file can't be seeked; then no buffer is allocated and the read counts as
    // failed.
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
    // The extra byte holds the terminator. It also means that an empty file gives a valid empty
    // string, which callers can tell from the null of a missing file. The caller frees the buffer.
    if (length >= 0 && fseek(f, 0, SEEK_SET) == 0) buffer = (char*)malloc((size_t)length + 1);
    size_t got = buffer ? fread(buffer, 1, (size_t)length, f) : 0;
    bool failed = !buffer || ferror(f);
    fclose(f);
    if (failed) {
        free(buffer);
        return nullptr;
    }
    buffer[got] = 0;
    if (size) *size = got;
    return buffer;
}

// ---- pages and contents ----

static void copyCut(char* out, size_t size, const char* text) {
    // Null text counts as empty. The size must be at least 1, as the terminator is always written:
    // size 4 and "abcdef" give n = 3 and "abc".
    size_t n = text ? strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n) memcpy(out, text, n);
    out[n] = 0;
}

// Returns the index of the new page or -1. Callers keep the index and not a pointer, because the
// array may move when the next page is added.
int32_t manualAddPage(const char* path, const char* group) {
    if (!path) return -1;
    size_t length = 0;
    char* bytes = manualReadFile(path, &length);
    if (!bytes) {
        LOGF(LOG_WARN, "manual: page missing: %s", path);
        return -1;
    }
    MarkdownDoc* doc = markdownParse(bytes, length);
    free(bytes);
    if (!doc) return -1;
    ManualState& m = g_manual;
    if (m.pageCount >= m.pageCapacity) {
        int32_t cap = m.pageCapacity ? m.pageCapacity * 2 : MANUAL_PAGES_FIRST;
        ManualPage* grown = (ManualPage*)realloc(m.pages, sizeof(ManualPage) * (size_t)cap);
        // A failed realloc leaves the old array in place, so the pages loaded so far stay usable
        // and only the new document is freed.
        if (!grown) {
            markdownFree(doc);
            return -1;
        }
        m.pages = grown;
        m.pageCapacity = cap;
    }
    ManualPage* page = &m.pages[m.pageCount];
    // realloc doesn't clear the memory it adds, so the entry is zeroed before its fields are
    // filled.
    memset(page, 0, sizeof *page);
    copyCut(page->path, sizeof page->path, path);
    copyCut(page->group, sizeof page->group, group);
    page->doc = doc;
    markdownTitle(doc, page->title, sizeof page->title);
    // A page without a title is shown by its file name: "guide/intro.md" becomes "intro.md".
    if (!page->title[0]) {
        const char* slash = strrchr(path, '/');
        copyCut(page->title, sizeof page->title, slash ? slash + 1 : path);
    }
    // Counted last, so an attempt that failed above leaves no half-filled page for teardown to
    // free.
    return m.pageCount++;
}

void manualTocAdd(int32_t kind, int32_t page) {
    ManualState& m = g_manual;
    if (m.tocCount >= m.tocCapacity) {
        int32_t cap = m.tocCapacity ? m.tocCapacity * 2 : MANUAL_TOC_FIRST;
        ManualTocEntry* grown = (ManualTocEntry*)realloc(m.toc, sizeof(ManualTocEntry) * (size_t)cap);
        // The entry is dropped without a message. Its page stays loaded and can still be reached
        // with the previous and next buttons.
        if (!grown) return;
        m.toc = grown;
        m.tocCapacity = cap;
    }
    m.toc[m.tocCount++] = {kind, page, 0, 0};
}

static bool spaceTab(char c) { return c == ' ' || c == '\t'; }

// Reads one entry per line. "Basics: guide/intro.md" opens a group that has its own page, and a
// plain "guide/keys.md" after it joins that group. Blank lines and lines starting with # are
// skipped. A bad line is passed over, so the rest of the index still loads.
static void manualBuildPages() {
    size_t size = 0;
    char* text = g_manual.request.indexPath ? manualReadFile(g_manual.request.indexPath, &size) : nullptr;
    if (!text) return;
    char group[MANUAL_GROUP_MAX] = "";
    bool inGroup = false;
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && text[end] != '\n') end++;
        // Fixed before the trimming moves end. On a last line without a newline it is size + 1,
        // which still ends the loop.
        size_t next = end + 1;
        if (end > at && text[end - 1] == '\r' && end < size) end--;
        while (at < end && spaceTab(text[at])) at++;
        while (end > at && spaceTab(text[end - 1])) end--;
        size_t n = end - at;
        char* line = text + at;
        at = next;
        if (n == 0 || line[0] == '#') continue;
        // The first colon splits the line, so a plain page path can't contain one.
        char* colon = (char*)memchr(line, ':', n);
        if (colon) {
            size_t labelLength = (size_t)(colon - line);
            while (labelLength > 0 && spaceTab(line[labelLength - 1])) labelLength--;
            char* path = colon + 1;
            while (path < line + n && spaceTab(*path)) path++;
            size_t pathLength = (size_t)(line + n - path);
            // Cleared before the checks: if this group line fails, or its page can't be loaded,
            // the pages below it get no group instead of falling into the previous one.
            inGroup = false;
            if (labelLength == 0 || pathLength == 0) {
                LOGF(LOG_ERROR, "manual: group line needs a label and a page path");
                continue;
            }
            // A length equal to the limit is refused too, because the terminator needs the last
            // byte.
            if (labelLength >= (size_t)MANUAL_GROUP_MAX) {
                LOGF(LOG_ERROR, "manual: group label too long");
                continue;
            }
            if (pathLength >= (size_t)MANUAL_PATH_MAX) {
                LOGF(LOG_ERROR, "manual: page path too long");
                continue;
            }
            char label[MANUAL_GROUP_MAX], pagePath[MANUAL_PATH_MAX];
            memcpy(label, line, labelLength);
            label[labelLength] = 0;
            memcpy(pagePath, path, pathLength);
            pagePath[pathLength] = 0;
            int32_t page = manualAddPage(pagePath, label);
            if (page < 0) continue;
            manualTocAdd(MANUAL_TOC_GROUP, page);
            memcpy(group, label, labelLength + 1);
            inGroup = true;
            continue;
        }
        if (n >= (size_t)MANUAL_PATH_MAX) {
            LOGF(LOG_ERROR, "manual: page path too long");
            continue;
        }
        char pagePath[MANUAL_PATH_MAX];
        memcpy(pagePath, line, n);
        pagePath[n] = 0;
        // Pages listed before any group are added with a null group, which copyCut stores as an
        // empty string.
        int32_t page = manualAddPage(pagePath, inGroup ? group : nullptr);
        if (page >= 0) manualTocAdd(MANUAL_TOC_PAGE, page);
    }
    free(text);
}

// ---- the state file ----

struct SavedState {
    // Set only when all seven numbers were found. While it's false manualOpen uses its defaults.
    bool valid;
    int zoom, page, scroll, w, h;
    // Preferred to the page number on reopening, since the number points elsewhere once pages are
    // added to or removed from the index.
    char pagePath[MANUAL_PATH_MAX];
};

// Gives back the folder too, which stateWrite has to create. A path that doesn't fit returns
// false, so a cut file name is never opened.
static bool statePath(char* out, size_t size, char* folder, size_t folderSize) {
    configDir(folder, folderSize);
    int n = snprintf(out, size, "%s/%s", folder, g_manual.request.stateName);
    return n > 0 && (size_t)n < size;
}

static void stateRead(SavedState* saved) {
    memset(saved, 0, sizeof *saved);
    char folder[MANUAL_PATH_MAX], path[MANUAL_PATH_MAX + 64];
    if (!statePath(path, sizeof path, folder, sizeof folder)) return;
    TomlDoc doc;
    if (tomlLoadFile(&doc, path) != 0) {
        tomlFree(&doc);
        return;
    }
    // The x and y values are required but not kept. A file without them is rejected as a whole,
    // which is why stateWrite writes both as 0.
    const char* keys[7] = {"zoom", "page", "scroll", "x", "y", "w", "h"};
    int values[7] = {};
    bool valid = true;
    for (int k = 0; k < 7 && valid; k++) {
        const TomlEntry* e = tomlFind(&doc, "", -1, keys[k]);
        if (!e || (e->type != TOML_INTEGER && e->type != TOML_FLOAT) || !e->value) {
            valid = false;
            break;
        }
        // Reads the leading integer, so a float loses its fraction: "12.7" gives 12. Base 0 also
        // accepts hexadecimal.
        values[k] = (int)strtol(e->value, nullptr, 0);
    }
    if (valid) {
        saved->valid = true;
        saved->zoom = values[0];
        saved->page = values[1];
        saved->scroll = values[2];
        saved->w = values[5];
        saved->h = values[6];
        // Optional: without it the file stays valid and the page number decides.
        const TomlEntry* e = tomlFind(&doc, "", -1, "page_path");
        if (e && e->type == TOML_STRING && e->value) copyCut(saved->pagePath, sizeof saved->pagePath, e->value);
    }
    tomlFree(&doc);
}

// Every folder of the path, as the configuration folder may be missing too.
static void folderMake(const char* folder) {
    char buffer[MANUAL_PATH_MAX];
    copyCut(buffer, sizeof buffer, folder);
    // Starts at the second character so that a leading slash isn't cut to an empty path. For
    // "/home/u/app" the loop makes "/home" and "/home/u", and the call after it makes the full
    // path.
    for (char* p = buffer + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        // The result is ignored, because folders that already exist fail here as a matter of
        // course. If the folder is still missing afterwards, the file can't be begun and
        // stateWrite gives up.
        mkdir(buffer, 0755);
        *p = '/';
    }
    mkdir(buffer, 0755);
}

// Needs the window and the pages, so it has to run before teardown.
static void stateWrite() {
    ManualState& m = g_manual;
    char folder[MANUAL_PATH_MAX], path[MANUAL_PATH_MAX + 64];
    if (!statePath(path, sizeof path, folder, sizeof folder)) return;
    folderMake(folder);
    char tmp[TOML_TMP_PATH_MAX];
    FILE* f = tomlFileBegin(path, tmp, sizeof tmp);
    if (!f) return;
    PlatformWindow* window = contextWindow(m.ctx);
    fprintf(f, "%s = %d\n", "zoom", m.zoom);
    fprintf(f, "%s = %d\n", "page", m.current);
    if (m.current >= 0 && m.current < m.pageCount) {
        fprintf(f, "%s = ", "page_path");
        tomlWriteString(f, m.pages[m.current].path);
        fputc('\n', f);
    }
    fprintf(f, "%s = %d\n", "scroll", (int)m.pageScroll.offset);
    fprintf(f, "%s = %d\n", "x", 0);
    fprintf(f, "%s = %d\n", "y", 0);
    // Without a window the size is saved as 0, which manualOpen takes as a request for the default
    // size.
    fprintf(f, "%s = %d\n", "w", window ? window->width : 0);
    fprintf(f, "%s = %d\n", "h", window ? window->height : 0);
    tomlFileEnd(f, tmp, path);
}

// ---- open, page changes, zoom, close ----

static int clampZoom(int zoom) {
    return zoom < MANUAL_ZOOM_MIN ? MANUAL_ZOOM_MIN : (zoom > MANUAL_ZOOM_MAX ? MANUAL_ZOOM_MAX : zoom);
}

void manualOpen(const ManualOpenRequest* request) {
    if (g_manual.ctx) return;
    if (!request || !request->host || !request->parent) {
        LOGF(LOG_ERROR, "manual: open needs a host App and a parent context");
        return;
    }
    memset(&g_manual, 0, sizeof g_manual);
    ManualState& m = g_manual;
    // Copies the struct but not what its pointers lead to. The title, labels and state name are
    // read until the window closes, so the caller must keep them alive that long.
    m.request = *request;
    // Written as a negated test so that NaN is replaced by 1 as well as zero and negative factors.
    if (!(m.request.wheelFactor > 0)) m.request.wheelFactor = 1.0f;
    // No row is selected yet; 0 would mean the first one.
    m.selection = -1;

    SavedState saved = {};
    if (m.request.stateName) stateRead(&saved);
    // Clamped because the value comes from a file that can hold any number.
    m.zoom = clampZoom(saved.valid ? saved.zoom : MANUAL_ZOOM_DEFAULT);

    float scale = contextScale(request->parent);
    if (scale < 0.01f) scale = 1;
    // A saved size is already the window's real size and isn't scaled again; otherwise the window
    // would grow on each reopening.
    int width = saved.valid && saved.w > 0 ? saved.w : (int)(DEFAULT_WIDTH * scale);
    int height = saved.valid && saved.h > 0 ? saved.h : (int)(DEFAULT_HEIGHT * scale);
    UiContext* ctx = windowOpenChild(m.request.host, m.request.parent, requestTitle(), width, height);
    if (!ctx) {
        LOGF(LOG_WARN, "manual: window refused");
        // Nothing has been allocated yet, so clearing the state is enough to make it closed again.
        memset(&g_manual, 0, sizeof g_manual);
        return;
    }
    m.ctx = ctx;
    if (m.request.themePath && m.request.themePath[0]) themeReload(ctx, m.request.themePath);
    if (m.request.themeMetrics) contextSetGlobals(ctx, m.request.themeMetrics);
    if (PlatformWindow* window = contextWindow(ctx)) {
        window->minWidth = (int32_t)(MIN_WIDTH * scale);
        window->minHeight = (int32_t)(MIN_HEIGHT * scale);
        windowApplyMinSize(window);
    }

    manualBuildPages();
    // The caller's list is used only when the index is missing or gave no page at all.
    if (m.pageCount == 0 && m.request.fallbackPages) {
        for (int32_t i = 0; i < m.request.fallbackCount; i++) {
            int32_t page = manualAddPage(m.request.fallbackPages[i], nullptr);
            if (page >= 0) manualTocAdd(MANUAL_TOC_PAGE, page);
        }
    }
    // Must come before manualGoToPage, which looks up the page's position in the filtered list.
    manualFilterPages();

    if (m.pageCount == 0) {
        char title[TITLE_EMPTY_MAX];
        snprintf(title, sizeof title, "%s - no pages", requestTitle());
        titleSet(title);
    } else {
        int32_t start = saved.valid ? saved.page : 0;
        if (saved.valid && saved.pagePath[0]) {
            for (int32_t i = 0; i < m.pageCount; i++) {
                if (strcmp(m.pages[i].path, saved.pagePath) == 0) {
                    start = i;
                    break;
                }
            }
        }
        // The saved number may be past the end of a manual that has become shorter, so it falls
        // back to the first page.
        if (start < 0 || start >= m.pageCount) start = 0;
        // Goes before the scroll position is restored, since it sets both the offset and
        // restoreScroll to 0.
        manualGoToPage(start);
        // Held until the first frame has measured the page: a scroll area
        // that has not seen its content yet keeps its offset at the top.
        m.restoreScroll = saved.valid && saved.scroll > 0 ? (float)saved.scroll : 0;
        m.pageScroll.offset = m.restoreScroll;
    }
    LOGF(LOG_INFO, "manual: opened %d pages", m.pageCount);
}

// Changes the page and drops what belonged to the old one. An index out of range does nothing.
void manualGoToPage(int32_t page) {
    ManualState& m = g_manual;
    if (page < 0 || page >= m.pageCount) return;
    m.current = page;
    m.pageScroll.offset = 0;
    // Stops a bar drag or fling begun on the old page, which would otherwise go on moving the new
    // one.
    m.pageScroll.barDragging = 0;
    m.pageScroll.flinging = 0;
    m.restoreScroll = 0;
    m.jumpPending = 0;
    m.hitIndex = 0;
    m.jumpRecorded = 0;
    // Runs after current is set, so that the hits are those of the new page. The jump below relies
    // on them.
    manualFindHits();
    m.selection = manualFilteredPosition(page);
    // With a search active the page opens at its first hit instead of at the top, provided the
    // page is in the filtered list.
    if (m.query[0] && m.selection >= 0 && m.hitCount > 0) {
        m.jumpPending = 1;
        m.jumpOffset = m.hits[0].offset;
    }
    if (m.selection >= 0) manualEnsureVisible(page);
    char title[TITLE_FORMAT_MAX];
    snprintf(title, sizeof title, "%s - %s", requestTitle(), m.pages[page].title);
    titleSet(title);
}

void manualZoomBy(int32_t delta) {
    ManualState& m = g_manual;
    int zoom = clampZoom(m.zoom + delta);
    if (zoom == m.zoom) return;
    // Scales the offset with the text so that about the same passage stays in view: 300 at 100%
    // becomes 450 at 150%.
    if (m.zoom > 0) m.pageScroll.offset *= (float)zoom / (float)m.zoom;
    m.zoom = zoom;
    if (m.ctx) contextRequestRedraw(m.ctx);
}

// Goes through the difference to share the clamp and the scroll correction: from 130 to 100 it
// passes -30.
static void zoomSet(int zoom) { manualZoomBy(zoom - g_manual.zoom); }

static void teardown() {
    ManualState& m = g_manual;
    // The images are released while the window's context still exists.
    manualImagesFree();
    windowCloseChild(m.request.host, m.ctx);
    m.ctx = nullptr;
    // The documents are freed through the page array, so they go before the array itself.
    for (int32_t i = 0; i < m.pageCount; i++) markdownFree(m.pages[i].doc);
    free(m.pages);
    free(m.toc);
    manualSearchFree();
    memset(&g_manual, 0, sizeof g_manual);
}

void manualClose() {
    ManualState& m = g_manual;
    if (!m.ctx) return;
    if (m.request.stateName) stateWrite();
    teardown();
}

// Closes without writing the state file, so the settings saved earlier stay as they were.
void manualDiscard() {
    if (g_manual.ctx) teardown();
}

// ---- drawing helpers shared by the panes ----

float manualViewAt(ManualLayout* L, float scale) {
    if (!L->font) return 0;
    // One view is kept per frame, as layoutMeasures clears the layout. Measuring and drawing at
    // the same scale share it; another scale fetches it again.
    if (!L->viewValid || L->viewScale != scale) {
        L->viewZoom = fontViewAt(L->font, &L->view, scale);
        L->viewScale = scale;
        L->viewValid = 1;
    }
    return L->viewZoom;
}

float manualTextWidth(ManualLayout* L, const char* start, const char* end, float scale) {
    if (!L->font || !start || start == end) return 0;
    float zoom = manualViewAt(L, scale);
    return textWidth(L->font, &L->view, start, end, zoom);
}

// Bold is imitated by two more draws, 0.35 times the scale to the left and right. At scale 2 that
// is 0.7 pixels each way. The returned width is that of the plain text, so both kinds advance
// equally.
float manualDrawTextBold(ManualLayout* L, const char* start, const char* end, int32_t bold, const float colour[4],
                         float x, float y, float scale) {
    if (!L->font || !start) return 0;
    float zoom = manualViewAt(L, scale);
    // Called once per piece of text, before the extra bold draws, so the hook sees no duplicates.
    if (g_textHook) g_textHook(start, end ? (size_t)(end - start) : strlen(start), x, y, scale, bold);
    textDraw(L->r, L->font, &L->view, start, end, colour, x, y, zoom);
    if (bold) {
        textDraw(L->r, L->font, &L->view, start, end, colour, x - 0.35f * scale, y, zoom);
        textDraw(L->r, L->font, &L->view, start, end, colour, x + 0.35f * scale, y, zoom);
    }
    return textWidth(L->font, &L->view, start, end, zoom);
}

void manualDrawTextFit(ManualLayout* L, const char* text, const float colour[4], float x, float y, float maxWidth,
                       float scale) {
    if (!text) return;
    char cut[TITLE_EMPTY_MAX];
    const char* shown = text;
    // A width of 0 or less means no limit, and the text is drawn uncut.
    if (maxWidth > 0) {
        textTruncate(L->font, text, cut, sizeof cut, scale, maxWidth);
        shown = cut;
    }
    manualDrawTextBold(L, shown, nullptr, 0, colour, x, y, scale);
}

void manualFill(ManualLayout* L, const float colour[4], float x, float y, float w, float h) {
    if (w <= 0 || h <= 0) return;
    rendererFillRect(L->r, colour, x, y, w, h);
}

// ---- the frame ----

static void layoutMeasures(ManualLayout* L, UiContext* ctx) {
    // Also resets viewValid, so the first text of each frame fetches its font view anew.
    memset(L, 0, sizeof *L);
    L->ctx = ctx;
    L->r = contextRenderer(ctx);
    L->font = contextFont(ctx);
    L->W = contextViewWidth(ctx);
    L->H = contextViewHeight(ctx);
    // The figures after the colons here and below keep the layout usable without a font or theme
    // values.
    L->B = L->font ? fontLineHeight(L->font) : 16;
    const ThemeGlobals* g = contextGlobals(ctx);
    L->S = g ? g->spacing[1] : 4;
    L->Pd = g ? g->padding[1] : 8;
    float button = g && g->toolbar_button_size > 0 ? g->toolbar_button_size : TOOLBAR_ITEM_DEFAULT;
    L->padX = g ? g->textbox_pad_x : 6;
    L->padY = g ? g->textbox_pad_y : 4;
    L->T = 2 * L->S + button;
    // Takes 60% of the width up to the cap: 300 gives 180, while 980 would give 588 and is held at
    // 230.
    L->Wc = L->W * 0.6f < CONTENTS_WIDTH_MAX ? L->W * 0.6f : CONTENTS_WIDTH_MAX;
    // Kept at 1 or more, so a window lower than its toolbar doesn't give the panes a negative
    // height.
    L->P = L->H - L->T > 1 ? L->H - L->T : 1;
    L->Z = g_manual.zoom / 100.0f;
    if (L->Z < 0.01f) L->Z = 1;
    L->listLevel = -1;
    contextPaletteColor(ctx, "label.text", L->text);
    contextPaletteColor(ctx, "statusbar.dim_text", L->dim);
    contextPaletteColor(ctx, "textbox.selection", L->hit);
    contextPaletteColor(ctx, "textbox.bg", L->codeBg);
    contextPaletteColor(ctx, "button.border", L->border);
    contextPaletteColor(ctx, "panel.header_bg", L->headerBg);
    contextPaletteColor(ctx, "panel.bg", L->pageBg);
    contextPaletteColor(ctx, "binder.row_selected", L->selected);
    contextPaletteColor(ctx, "binder.row_hover", L->hover);
    contextPaletteColor(ctx, "textbox.placeholder", L->placeholder);
}

static void toolbar(ManualLayout* L) {
    UiContext* ctx = L->ctx;
    ManualState& m = g_manual;
    contextSetCursorX(ctx, 0);
    contextSetCursorY(ctx, 0);
    toolbarBegin(ctx, "manual", nullptr);
    // The item call comes first in the condition because it also draws the button, which must
    // appear even without pages. The previous page of the first one is the last.
    if (toolbarItem(ctx, ICON_PREVIOUS, nullptr, nullptr, manualLabel(MANUAL_LABEL_PREVIOUS), 0, 1) &&
        m.pageCount > 0)
        manualGoToPage(m.current > 0 ? m.current - 1 : m.pageCount - 1);
    if (toolbarItem(ctx, ICON_NEXT, nullptr, nullptr, manualLabel(MANUAL_LABEL_NEXT), 0, 1) && m.pageCount > 0)
        manualGoToPage(m.current + 1 < m.pageCount ? m.current + 1 : 0);
    toolbarSeparator(ctx);
    if (toolbarItem(ctx, ICON_ZOOM_OUT, nullptr, nullptr, manualLabel(MANUAL_LABEL_ZOOM_OUT), 0, 1))
        manualZoomBy(-MANUAL_ZOOM_STEP);
    if (toolbarItem(ctx, 0, nullptr, "100%", manualLabel(MANUAL_LABEL_ZOOM_RESET), 0, 1)) zoomSet(MANUAL_ZOOM_DEFAULT);
    if (toolbarItem(ctx, ICON_ZOOM_IN, nullptr, nullptr, manualLabel(MANUAL_LABEL_ZOOM_IN), 0, 1))
        manualZoomBy(MANUAL_ZOOM_STEP);
    toolbarSeparator(ctx);
    char zoom[16];
    // Built after the zoom buttons, so a click changes the figure in the same frame.
    snprintf(zoom, sizeof zoom, "%d%%", m.zoom);
    toolbarLabel(ctx, zoom);
    toolbarEnd(ctx);
}

// Resets the caret and selection along with the text, as they would otherwise point past the end
// of the emptied box.
static void clearSearch() {
    ManualState& m = g_manual;
    m.searchText[0] = 0;
    m.searchBox.caret = 0;
    m.searchBox.selAnchor = -1;
    m.searchBox.selEnd = 0;
    m.searchBox.scrollX = 0;
    manualSetQuery("");
}

// The window's own keys; false when a close ends the frame's keys.
static bool windowKeys(ManualLayout* L) {
    UiContext* ctx = L->ctx;
    ManualState& m = g_manual;
    uint32_t mods = contextModifiers(ctx);
    if (contextKeyPressed(ctx, KEY_ESCAPE)) {
        contextKeyConsume(ctx, KEY_ESCAPE);
        // The first Escape only empties the search; with nothing typed it closes the window.
        if (m.searchText[0]) {
            clearSearch();
        } else {
            m.closeRequested = 1;
            return false;
        }
    }
    if (mods & PLATFORM_MOD_CONTROL) {
        if (contextKeyPressed(ctx, '0')) {
            zoomSet(MANUAL_ZOOM_DEFAULT);
        } else if (contextKeyPressed(ctx, '=') || contextKeyPressed(ctx, '+')) {
            manualZoomBy(MANUAL_ZOOM_STEP);
        } else if (contextKeyPressed(ctx, '-')) {
            manualZoomBy(-MANUAL_ZOOM_STEP);
        } else if (contextKeyPressed(ctx, 'w')) {
            contextKeyConsume(ctx, 'w');
            m.closeRequested = 1;
            return false;
        }
        if (contextKeyPressed(ctx, 'f')) {
            contextKeyConsume(ctx, 'f');
            focusSetState(ctx, &m.searchBox);
        }
    }
    // While the search box has the focus these keys are left to it.
    if (!focusHasState(ctx, &m.searchBox)) {
        // Taken here so that the page area does not scroll a second time.
        if (contextKeyPressed(ctx, KEY_PAGE_DOWN)) {
            contextKeyConsume(ctx, KEY_PAGE_DOWN);
            // Moves nine tenths of the view height, so a strip of the old text stays visible: 576
            // for a height of 640.
            m.pageScroll.offset += 0.9f * L->H;
        } else if (contextKeyPressed(ctx, KEY_PAGE_UP)) {
            contextKeyConsume(ctx, KEY_PAGE_UP);
            m.pageScroll.offset -= 0.9f * L->H;
        } else if (contextKeyPressed(ctx, KEY_HOME)) {
            contextKeyConsume(ctx, KEY_HOME);
            m.pageScroll.offset = 0;
        } else if (contextKeyPressed(ctx, KEY_END)) {
            contextKeyConsume(ctx, KEY_END);
            // A value beyond any real page, meaning as far down as the page goes.
            m.pageScroll.offset = 1e9f;
        }
    }
    return true;
}

void manualFrame() {
    ManualState& m = g_manual;
    UiContext* ctx = m.ctx;
    if (!ctx) return;
    // No frame was begun here, so contextFrameEnd isn't called and the window can be closed at
    // once.
    if (!contextBegin(ctx)) {
        if (contextQuitRequested(ctx) || contextCloseRequested(ctx)) manualClose();
        return;
    }
    ManualLayout L;
    layoutMeasures(&L, ctx);
    m.pageScroll.wheelFactor = m.request.wheelFactor;
    m.tocScroll.wheelFactor = m.request.wheelFactor;
    // Painted from back to front: this fill lies under everything, and the panes' own backgrounds
    // start below the toolbar.
    if (L.W > 0 && L.H > 0) manualFill(&L, L.pageBg, 0, 0, L.W, L.H);
    toolbar(&L);
    if (L.Wc > 0 && L.P > 0) manualFill(&L, L.headerBg, 0, L.T, L.Wc, L.P);
    if (L.W - L.Wc > 0) manualFill(&L, L.pageBg, L.Wc, L.T, L.W - L.Wc, L.P);
    manualFill(&L, L.border, L.Wc, L.T, 1, L.P);
    // Keys are handled before the panes are drawn, so a scroll or page change shows in this frame.
    // After a close request the contents list gets none.
    if (windowKeys(&L) && !m.closeRequested) manualContentsKeys(&L);
    manualContentsPane(&L);
    manualPagePane(&L);
    // Keeps frames coming while the search box has the focus, even without input.
    if (focusHasState(ctx, &m.searchBox)) contextRequestRedraw(ctx);
    contextFrameEnd(ctx);
    // Waits until the frame has ended. After this call m is cleared and ctx must not be used.
    if (m.closeRequested) manualClose();
}
