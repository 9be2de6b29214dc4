// Temporary definitions of what the game page calls in views and modules
// that are being built beside it. Each is drawn by its own view once it
// lands, and this file goes then. They do the least that is honest: a game
// start says that starting is not in use yet, a report says it could not be
// sent, and the lists are read straight from the page's file array.
#include "views/pending_gamepage.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/documents.h"
#include "catalog/game_files.h"
#include "controls/behavior.h"
#include "core/files.h"
#include "core/log.h"
#include "forum/forum.h"
#include "gpu/renderer.h"
#include "images/images.h"
#include "library/library.h"
#include "main/launcher.h"
#include "main/status.h"
#include "ui/context.h"
#include "ui/text.h"
#include "views/app.h"
#include "views/kit.h"
#include "views/requests.h"
#include "views/text.h"

DocumentRows g_documentRows;

// Drawn by its own view once it lands (game starts).
bool gameStart(int32_t index, bool share, const char* command, bool counts) {
    (void)share;
    (void)command;
    (void)counts;
    const char* title = "";
    if (index >= 0 && (uint32_t)index < g_catalog.live.gameCount && g_catalog.live.games[index].title)
        title = g_catalog.live.games[index].title;
    statusSet(uiText(28), title);
    return false;
}

// Drawn by its own view once it lands (game sessions): nothing runs yet.
int32_t playRunningGameId() { return 0; }

static int entryOrder(const void* a, const void* b) {
    const FileEntry* x = *(const FileEntry* const*)a;
    const FileEntry* y = *(const FileEntry* const*)b;
    return (x->order > y->order) - (x->order < y->order);
}

// Drawn by its own view once it lands (file lists).
int32_t startEntriesForPlace(const char* version, int32_t menu, const FileEntry** out, int32_t capacity) {
    int32_t n = 0;
    for (uint32_t i = 0; g_pageFiles.entries && i < g_pageFiles.entryCount && n < capacity; i++) {
        const FileEntry* e = &g_pageFiles.entries[i];
        if (e->folder || (int32_t)e->menu != menu || strcmp(e->version, version ? version : "") != 0) continue;
        out[n++] = e;
    }
    qsort(out, (size_t)n, sizeof *out, entryOrder);
    return n;
}

// Drawn by its own view once it lands (file lists).
int32_t startFileCandidates(const char* folder, StartGuessFile* out, int32_t capacity) {
    StartGuessWalk* walk = (StartGuessWalk*)calloc(1, sizeof *walk);
    if (!walk) return 0;
    walk->gameFolder = folder;
    dirWalk(folder, gameStartFileVisit, walk);
    int32_t n = walk->count < capacity ? walk->count : capacity;
    memcpy(out, walk->files, sizeof *out * (size_t)(n > 0 ? n : 0));
    free(walk);
    return n;
}

// Drawn by its own view once it lands (file lists).
void fileNameMatchVisit(const char* name, int isFolder, void* match) {
    FileNameMatch* m = (FileNameMatch*)match;
    if (!isFolder && m->wanted && strcasecmp(name, m->wanted) == 0) m->found = 1;
}

// Drawn by its own view once it lands (file lists): the visible documents
// of the version the game is installed with.
void documentsBuild(const CatalogGame* game, const LibraryEntry* entry, int checkDisk) {
    (void)checkDisk;
    g_documentRows.count = 0;
    if (!game || g_pageFiles.gameId != game->id || g_pageFiles.state != 2) return;
    const char* version = gameVersionName(&g_pageFiles, game, entry);
    int32_t n = 0;
    for (uint32_t i = 0; i < g_pageFiles.entryCount; i++)
        if (g_pageFiles.entries[i].role == FILE_ROLE_DOCUMENT) n++;
    if (n > g_documentRows.capacity) {
        DocumentRow* grown = (DocumentRow*)realloc(g_documentRows.rows, sizeof(DocumentRow) * (size_t)n);
        if (!grown) return;
        g_documentRows.rows = grown;
        g_documentRows.capacity = n;
    }
    for (uint32_t i = 0; i < g_pageFiles.entryCount; i++) {
        const FileEntry* e = &g_pageFiles.entries[i];
        if (e->role != FILE_ROLE_DOCUMENT || strcmp(e->version, version) != 0) continue;
        DocumentRow* row = &g_documentRows.rows[g_documentRows.count++];
        *row = {e->name, e->label, e->language, e->size, (int32_t)e->sizeKnown, (int32_t)e->visible,
                (int32_t)e->mandatory, 1};
    }
}

// Drawn by its own view once it lands (gallery): a strip of the pictures.
float galleryDraw(UiContext* ctx, const GalleryArgs* gallery, float x, float y, float width) {
    const float h = 124;
    float bw = 200, gap = 8;
    for (int32_t i = 0; gallery && i < gallery->count; i++) {
        float bx = x + (float)i * (bw + gap);
        if (bx + bw > x + width) break;
        Texture* t = imageGetAt(&g_imageCache, gallery->urls[i], IMAGE_PREVIEW, gallery->localFiles);
        if (t) {
            textureDrawFitted(ctx->renderer, t, bx, y, bw, h);
        } else {
            const float blank[4] = {1, 1, 1, 0.06f};
            rendererFillRect(ctx->renderer, blank, bx, y, bw, h);
        }
    }
    return h;
}

// Drawn by its own view once it lands (gallery).
void screenshotFileVisit(const char* name, int isFolder, void* list) {
    ScreenshotList* l = (ScreenshotList*)list;
    size_t n = strlen(name);
    if (isFolder || n < 5 || strcasecmp(name + n - 4, ".png") != 0) return;
    if (l->count == l->capacity) {
        int32_t capacity = l->capacity ? l->capacity * 2 : 8;
        char** grown = (char**)realloc(l->paths, sizeof(char*) * (size_t)capacity);
        if (!grown) return;
        l->paths = grown;
        l->capacity = capacity;
    }
    char* copy = strdup(name);
    if (copy) l->paths[l->count++] = copy;
}

int pathCompareDesc(const void* a, const void* b) {
    return strcmp(*(const char* const*)b, *(const char* const*)a);
}

// Drawn by its own view once it lands (reports): nothing can be sent yet.
void gameUnavailableReport(const CatalogGame* game, const LibraryEntry* entry) {
    (void)game;
    (void)entry;
    statusSet("%s", uiText(443));
}

int reportSend(const Account* account, int32_t gameId, const char* version, const char* file, const char* code) {
    (void)account;
    (void)gameId;
    (void)version;
    (void)file;
    (void)code;
    return 0;
}

// Drawn by its own view once it lands (game removal).
void removeOpen(int32_t gameId) {
    LibraryEntry* entry = libraryFind(&g_library, gameId);
    statusSet(uiText(302), entry ? entry->title : "");
}

// Drawn by its own view once it lands (discussion requests).
void forumGameThreadsRequest(int32_t gameId, int force) {
    ForumGameThreads* list = &g_forum.game;
    if (list->request) return;
    if (!force && list->gameId == gameId && list->fetchedNs) return;
    forumGameThreadsFetch(&g_forum, &g_account, gameId);
}

// Drawn by its own view once it lands (thread rows).
bool threadRowDraw(UiContext* ctx, const ForumThreadRow* row, const CatalogGame* game, float x, float y, float w,
                   float h) {
    (void)game;
    contextPushId(ctx, (uint32_t)row->id);
    ControlInteraction in = {};
    int32_t clicked = controlInteract(ctx, contextHashId(ctx, "thread"), ControlRect{x, y, w, h}, 1, 0, &in);
    contextPopId(ctx);
    UiFont* font = contextFont(ctx);
    char cut[256];
    textTruncate(font, row->title, cut, sizeof cut, 1.0f, w - 16);
    uiTextDraw(ctx, font, cut, in.hot ? g_themeColors.highlight : g_themeColors.text, x + 8, y, h);
    return clicked != 0;
}

// Drawn by its own view once it lands (thread view).
void forumThreadView(UiContext* ctx, float x, float y, float w, float h) {
    const float rect[4] = {x, y, w, h};
    columnMessageDraw(ctx, g_forum.thread.title, nullptr, rect);
}

// Drawn by its own view once it lands (post text widgets).
bool textButton(UiContext* ctx, const TextButton* b) {
    ControlInteraction in = {};
    int32_t clicked = controlInteract(ctx, b->id, ControlRect{b->x, b->y, b->w, b->h}, 1, 0, &in);
    const float* colour = in.hot && b->hoverColour ? b->hoverColour : b->colour;
    UiFont* font = b->font ? b->font : contextFont(ctx);
    textDrawStr(ctx->renderer, font, b->text, colour, b->x, textCenterY(font, b->y, b->h));
    if (b->underline) rendererFillRect(ctx->renderer, colour, b->x, b->y + b->h - 2, b->w, 1);
    if (in.hot && b->tooltip) tooltipSet(ctx, b->tooltip);
    return clicked != 0;
}

// Drawn by its own view once it lands (category picker).
bool filterChipDraw(UiContext* ctx, UiFont* face, const FilterChip* chip) {
    const float wash[4] = {1, 1, 1, 0.08f};
    rendererFillRoundRect(ctx->renderer, wash, chip->x, chip->y, chip->w, chip->h, chip->h / 2);
    textDrawStr(ctx->renderer, face, chip->text, g_themeColors.text, chip->x + 8, textCenterY(face, chip->y, chip->h));
    ControlInteraction in = {};
    float cx = chip->x + chip->w - 20;
    int32_t clicked = controlInteract(ctx, chip->id, ControlRect{cx, chip->y, 20, chip->h}, 1, 0, &in);
    const float* c = in.hot ? g_themeColors.highlight : g_themeColors.textDim;
    float mx = cx + 10, my = chip->y + chip->h / 2;
    rendererLine(ctx->renderer, c, mx - 4, my - 4, mx + 4, my + 4, 1.5f);
    rendererLine(ctx->renderer, c, mx - 4, my + 4, mx + 4, my - 4, 1.5f);
    return clicked != 0;
}

// Drawn by its own view once it lands (category picker).
void categoryPickerField(UiContext* ctx, int32_t mode, const void* owner, float x, float y, float w) {
    (void)mode;
    (void)owner;
    const float rect[4] = {x, y, w, contextFont(ctx) ? textLineHeight(contextFont(ctx)) + 8 : 24};
    const float wash[4] = {1, 1, 1, 0.05f};
    rendererFillRect(ctx->renderer, wash, rect[0], rect[1], rect[2], rect[3]);
    uiTextDraw(ctx, contextFont(ctx), uiText(473), g_themeColors.textDim, x + 6, y, rect[3]);
}

// Drawn by its own view once it lands (browse page): the page switch alone.
void browseCategoryOpen(UiContext* ctx, int32_t kind, int32_t entry) {
    (void)kind;
    (void)entry;
    pageSwitch(ctx, &g_launcher, PAGE_BROWSE);
}

// Drawn by its own view once it lands (document viewer): the name alone.
void documentViewDraw(UiContext* ctx, float x, float y, float w, float h) {
    const float rect[4] = {x, y, w, h};
    columnMessageDraw(ctx, documentView()->name, nullptr, rect);
}

// Drawn by its own view once it lands (new discussion thread).
void newTopicOpen(UiContext* ctx, int32_t gameId) {
    (void)gameId;
    pageSwitch(ctx, &g_launcher, PAGE_DISCUSSION);
}
