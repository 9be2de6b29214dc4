// The administrator's editors of the game page. Every save goes through the
// one file array save slot, so only one of them runs at a time and all
// their save buttons wait for it; the service refuses anyone who is not an
// administrator whatever the page shows.
#include "views/admin_editors.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "account/account.h"
#include "account/api.h"
#include "catalog/catalog.h"
#include "catalog/game_files.h"
#include "catalog/game_files_fetch.h"
#include "controls/behavior.h"
#include "controls/checkbox.h"
#include "controls/context_menu.h"
#include "core/log.h"
#include "core/string_util.h"
#include "gpu/renderer.h"
#include "library/library.h"
#include "base/status.h"
#include "play/start.h"
#include "ui/context.h"
#include "ui/layout.h"
#include "ui/text.h"
#include "views/app.h"
#include "views/game_page.h"
#include "views/kit.h"
#include "views/reports.h"
#include "views/requests.h"
#include "base/text.h"

AdminEditors g_adminEditors;

constexpr int32_t TEXT_PLAYERS = 22, TEXT_PLAYERS_HINT = 23, TEXT_AT_LEAST = 24, TEXT_AT_MOST = 25;
constexpr int32_t TEXT_CLEAR = 26, TEXT_PLAYERS_BAD = 27;
constexpr int32_t TEXT_START_FILES = 171, TEXT_TEST = 172, TEXT_SAVE = 173, TEXT_LABEL = 175;
constexpr int32_t TEXT_ARGUMENTS = 176, TEXT_SAVE_FAILED = 178, TEXT_PLACE_FIRST = 179;  // 179 to 182
constexpr int32_t TEXT_CANCEL = 183, TEXT_UNSAVED = 184, TEXT_PICK_PLAY = 185, TEXT_STORED_DIFFERS = 186;
constexpr int32_t TEXT_NOT_ON_DISK = 187, TEXT_START_RIPPLE = 188, TEXT_DEFAULT_VERSION = 189;
constexpr int32_t TEXT_DEFAULT_HINT = 190, TEXT_IS_DEFAULT = 191, TEXT_MAKE_DEFAULT = 192;
constexpr int32_t TEXT_MANDATORY = 195, TEXT_DOCUMENTS_OF = 202, TEXT_DOCUMENTS_HINT = 203, TEXT_SHOW = 204;
constexpr int32_t TEXT_NAME = 205, TEXT_DOCUMENTS_RIPPLE = 206, TEXT_SAVES_LEVELS = 216, TEXT_SAVE_KIND = 217;
constexpr int32_t TEXT_LEVEL_KIND = 218, TEXT_START_HINT = 270, TEXT_DOS_PROMPT = 272;

constexpr float HINT_BELOW_HEADING = 38.0f;
constexpr size_t ROW_TEXT_MAX = 1300;

// ---- small pieces ----

static bool adminHere() { return g_account.loggedIn && g_account.admin; }

static const GameFiles* filesFor(int32_t gameId) {
    return g_pageFiles.gameId == gameId && g_pageFiles.state == FILES_STATE_LOADED ? &g_pageFiles : nullptr;
}

static bool saveRunning() { return g_requests.files.request != nullptr; }

static void saveNotStarted() { statusSet(uiText(TEXT_SAVE_FAILED), ""); }

// Starts a save through the file array save slot; false when one runs,
// nobody may save, or the request could not start.
static bool filesSaveStart(int32_t gameId, const char* endpoint, const char* body, size_t length) {
    FilesSaveSlot* slot = &g_requests.files;
    if (slot->request || !adminHere() || !body) return false;
    ApiCall call = {};
    call.method = 1;
    call.endpoint = endpoint;
    call.contentType = "application/json";
    call.body = body;
    call.bodyLength = length;
    call.timeoutSeconds = ADMIN_SAVE_SECONDS;
    HttpTransfer* request = apiRequest(&g_account, &call);
    if (!request) return false;
    slot->request = request;
    slot->gameId = gameId;
    slot->done = slot->ok = 0;
    slot->text[0] = 0;
    free(slot->body);
    slot->body = nullptr;
    slot->bodyLength = 0;
    return true;
}

static float heading(UiContext* ctx, const char* name, float x, float y) {
    y += 8 * spaceY(ctx);
    gamePageHeading(ctx, name, x, y);
    return y;
}

static void hint(UiContext* ctx, const char* text, float x, float y, float w) {
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    char cut[ROW_TEXT_MAX];
    textTruncate(small, text, cut, sizeof cut, 1.0f, w);
    uiTextDraw(ctx, small, cut, g_themeColors.textDim, x, y, 24);
}

static void input(UiContext* ctx, TextBoxState* box, char* text, size_t size, const char* placeholder, float x,
                  float y, float w) {
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    textInput(ctx, box, text, (int32_t)size, placeholder, w);
}

static void checkAt(UiContext* ctx, const char* label, int32_t* value, float x, float y) {
    contextSetCursorX(ctx, x);
    contextSetCursorY(ctx, y);
    checkboxToggle(ctx, label, value);
}

// A row's file name cut to its column, dimmed with "ei levyllä" after it
// when the file is not in the installed folder.
static void fileName(UiContext* ctx, const char* name, bool missing, float x, float y, float column, float band) {
    UiFont* bold = fontSetFace(ctx, FACE_BOLD);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    char cut[ROW_TEXT_MAX];
    float tw = textTruncate(bold, name, cut, sizeof cut, 1.0f, column);
    float end = uiTextDraw(ctx, bold, cut, missing ? g_themeColors.textDim : g_themeColors.text, x, y, band);
    if (!missing) return;
    const char* note = uiText(TEXT_NOT_ON_DISK);
    float nw = textWidthStr(small, note);
    if (tw + 6 + nw <= column) uiTextDraw(ctx, small, note, g_themeColors.textDim, end + 6, y, band);
}

static bool otherVersionListed(const GameFiles* files, const char* version) {
    for (uint32_t i = 0; i < files->entryCount; i++)
        if (strcmp(files->entries[i].version, version) != 0) return true;
    return false;
}

void trimSpaces(char* text) {
    size_t start = 0, n = strlen(text);
    while (start < n && text[start] == ' ') start++;
    while (n > start && text[n - 1] == ' ') n--;
    memmove(text, text + start, n - start);
    text[n - start] = 0;
}

void adminEditorsFree() {
    free(g_adminEditors.documents.boxes);
    memset(&g_adminEditors, 0, sizeof g_adminEditors);
}

void adminFilesSaveDone(bool ok) {
    StartFilesEditor* s = &g_adminEditors.startFiles;
    if (ok) {
        // The rows are built again from the stored array and checked against what went.
        if (s->saving) {
            s->saving = 0;
            s->gameId = 0;
            s->verify = 1;
        }
        return;
    }
    s->saving = 0;
    g_documentList.saving = 0;
}

void adminPlayerCountSaved() { g_adminEditors.players.gameId = 0; }

// ---- player count ----

bool playerBoundParse(const char* text, int32_t* out) {
    *out = 0;
    if (!text || !text[0]) return true;
    int32_t value = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > PLAYER_BOUND_MAX) return false;
    }
    if (value < 1) return false;
    *out = value;
    return true;
}

bool playerCountsParse(const char* minText, const char* maxText, int32_t* minimum, int32_t* maximum) {
    if (!playerBoundParse(minText, minimum) || !playerBoundParse(maxText, maximum)) return false;
    return !(*minimum && *maximum && *maximum < *minimum);
}

float playerCountEditor(UiContext* ctx, const CatalogGame* game, float x, float y, float w) {
    if (!game || !adminHere()) return y;
    PlayerCountEditor* e = &g_adminEditors.players;
    if (e->gameId != game->id) {
        e->gameId = game->id;
        e->minText[0] = e->maxText[0] = 0;
        if (game->playersMinSet) snprintf(e->minText, sizeof e->minText, "%d", (int)game->playersMin);
        if (game->playersMaxSet) snprintf(e->maxText, sizeof e->maxText, "%d", (int)game->playersMax);
        e->minBox = TextBoxState{};
        e->maxBox = TextBoxState{};
    }
    y = heading(ctx, uiText(TEXT_PLAYERS), x, y);
    char shown[64], line[256];
    playerCountText(game, shown);
    snprintf(line, sizeof line, uiText(TEXT_PLAYERS_HINT), shown);
    float hy = y + HINT_BELOW_HEADING;
    hint(ctx, line, x, hy, w);
    float row = contextRowHeight(ctx);
    float ry = hy + 32;
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    uiTextDraw(ctx, small, uiText(TEXT_AT_LEAST), g_themeColors.textDim, x, ry, row);
    input(ctx, &e->minBox, e->minText, sizeof e->minText, "1-64", x + 80, ry, 70);
    float mx = x + 150 + 3 * spaceX(ctx);
    uiTextDraw(ctx, small, uiText(TEXT_AT_MOST), g_themeColors.textDim, mx, ry, row);
    input(ctx, &e->maxBox, e->maxText, sizeof e->maxText, "1-64", mx + 80, ry, 70);
    float by = ry + row + spaceY(ctx);
    const float save[4] = {x, by, 120, row};
    if (uiRowButton(ctx, &g_launcher, "rv_play", uiText(TEXT_SAVE), g_themeColors.surface, true, save, true)) {
        int32_t minimum = 0, maximum = 0;
        if (playerCountsParse(e->minText, e->maxText, &minimum, &maximum))
            playerCountSend(game->id, minimum, maximum);
        else
            statusSet(uiText(TEXT_SAVE_FAILED), uiText(TEXT_PLAYERS_BAD));
    }
    const float clear[4] = {x + 128, by, 120, row};
    if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_CLEAR), g_themeColors.text, true, clear, true)) {
        e->minText[0] = e->maxText[0] = 0;
        playerCountSend(game->id, 0, 0);
    }
    return by + row + 12;
}

// ---- default version ----

bool defaultVersionBody(const char* version, const char* name, const char* url, char* out, size_t size) {
    char v[ADMIN_DEFAULT_VERSION_LIMIT], n[ADMIN_ARCHIVE_NAME_LIMIT], u[ADMIN_URL_LIMIT];
    reportEscape(version, v, sizeof v);
    reportEscape(name, n, sizeof n);
    reportEscape(url, u, sizeof u);
    int written = snprintf(out, size,
                           "{\"version\":\"%s\",\"name\":\"%s\",\"type\":\"file\",\"role\":\"archive\",\"url\":\"%s\","
                           "\"default\":true}",
                           v, n, u);
    return written > 0 && (size_t)written < size;
}

float defaultVersionEditor(UiContext* ctx, const CatalogGame* game, float x, float y, float w) {
    if (!game || !adminHere()) return y;
    const GameFiles* files = filesFor(game->id);
    if (!files || files->versionCount < 2) return y;
    y = heading(ctx, uiText(TEXT_DEFAULT_VERSION), x, y);
    float hy = y + HINT_BELOW_HEADING;
    hint(ctx, uiText(TEXT_DEFAULT_HINT), x, hy, w);
    const char* chosen = filesDefaultVersion(files);
    UiFont* bold = fontSetFace(ctx, FACE_BOLD);
    float ry = hy + 34;
    for (uint32_t i = 0; i < files->versionCount; i++) {
        const char* version = files->versions[i];
        const FileEntry* archive = filesVersionFind(files, version);
        if (!archive) continue;
        contextPushId(ctx, DEFAULT_VERSION_ROW_ID_BASE + i);
        bool isDefault = strcmp(version, chosen) == 0;
        char cut[ROW_TEXT_MAX];
        textTruncate(bold, archive->label[0] ? archive->label : version, cut, sizeof cut, 1.0f, w - 220);
        uiTextDraw(ctx, bold, cut, isDefault ? g_themeColors.accent : g_themeColors.text, x, ry, 34);
        const float button[4] = {x + w - 200, ry, 200, 34};
        if (isDefault) {
            uiRowButton(ctx, &g_launcher, "rv_play", uiText(TEXT_IS_DEFAULT), g_themeColors.surface, false, button,
                        true);
        } else if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_MAKE_DEFAULT), g_themeColors.text,
                               !saveRunning(), button, true)) {
            char body[ADMIN_DEFAULT_VERSION_LIMIT + ADMIN_ARCHIVE_NAME_LIMIT + ADMIN_URL_LIMIT + 128];
            char endpoint[64];
            snprintf(endpoint, sizeof endpoint, "game/%d/files", (int)game->id);
            bool made = defaultVersionBody(version, archive->name, archive->url, body, sizeof body);
            if (!made || !filesSaveStart(game->id, endpoint, body, strlen(body))) saveNotStarted();
        }
        contextPopId(ctx);
        ry += 40;
    }
    return ry;
}

// ---- documents ----

// Appends to a body the room of which was counted beforehand.
struct Body {
    char* text;
    size_t used, size;
    void add(const char* format, const char* a = "", const char* b = "", const char* c = "", const char* d = "") {
        if (used >= size) return;
        int n = snprintf(text + used, size - used, format, a, b, c, d);
        if (n > 0) used += (size_t)n;
    }
};

char* documentsBody(const char* version, const DocumentRow* rows, int32_t count, int32_t ripple, size_t* length) {
    size_t size = ADMIN_VERSION_LIMIT + 64 + (size_t)(count > 0 ? count : 0) * (ADMIN_NAME_LIMIT + ADMIN_DOC_LABEL_LIMIT + 64);
    char* text = (char*)malloc(size);
    char* piece = (char*)malloc(ADMIN_DOC_LABEL_LIMIT);
    if (!text || !piece) {
        free(text);
        free(piece);
        return nullptr;
    }
    Body body = {text, 0, size};
    reportEscape(version, piece, ADMIN_VERSION_LIMIT);
    body.add("{\"version\":\"%s\",\"files\":[", piece);
    for (int32_t i = 0; i < count; i++) {
        char name[ADMIN_NAME_LIMIT];
        reportEscape(rows[i].name, name, sizeof name);
        reportEscape(rows[i].label, piece, ADMIN_DOC_LABEL_LIMIT);
        body.add("%s{\"name\":\"%s\",\"label\":\"%s\",\"visible\":%s}", i ? "," : "", name, piece,
                 rows[i].visible ? "true" : "false");
    }
    body.add("],\"ripple\":%s}", ripple ? "true" : "false");
    free(piece);
    *length = body.used;
    return text;
}

static bool documentsDirty(const DocumentList* list) {
    if (list->count != list->snapshotCount) return true;
    for (int32_t i = 0; i < list->count; i++) {
        const DocumentRow* a = &list->rows[i];
        const DocumentRow* b = &list->snapshot[i];
        if (a->visible != b->visible || strcmp(a->name, b->name) != 0 || strcmp(a->label, b->label) != 0) return true;
    }
    return false;
}

static void documentBoxesClear() {
    DocumentsEditor* e = &g_adminEditors.documents;
    if (e->boxes) memset(e->boxes, 0, sizeof(TextBoxState) * (size_t)e->boxCapacity);
}

// One box per row of the list's capacity; cleared when the rows were built anew.
static bool documentBoxesReady() {
    DocumentsEditor* e = &g_adminEditors.documents;
    const DocumentList* list = &g_documentList;
    if (e->boxCapacity < list->capacity) {
        TextBoxState* boxes = (TextBoxState*)realloc(e->boxes, sizeof(TextBoxState) * (size_t)list->capacity);
        if (!boxes) {
            LOGF(LOG_WARN, "documents: the editor's text boxes could not be allocated");
            return false;
        }
        e->boxes = boxes;
        e->boxCapacity = list->capacity;
        e->boxesBuild = list->builds - 1;
    }
    if (e->boxesBuild != list->builds) {
        documentBoxesClear();
        e->boxesBuild = list->builds;
    }
    return true;
}

static void documentRowsSwap(int32_t a, int32_t b) {
    DocumentRow t = g_documentList.rows[a];
    g_documentList.rows[a] = g_documentList.rows[b];
    g_documentList.rows[b] = t;
    TextBoxState* boxes = g_adminEditors.documents.boxes;
    boxes[a] = TextBoxState{};
    boxes[b] = TextBoxState{};
}

float documentsEditor(UiContext* ctx, const CatalogGame* game, const LibraryEntry* entry, float x, float y, float w) {
    if (!game || !adminHere()) return y;
    const GameFiles* files = filesFor(game->id);
    if (!files) return y;
    bool installed = entry && entry->folder[0];
    documentsBuild(game, entry, installed ? 1 : 0);
    DocumentList* list = &g_documentList;
    if (list->count == 0 || !documentBoxesReady()) return y;
    DocumentsEditor* e = &g_adminEditors.documents;
    char title[256];
    snprintf(title, sizeof title, uiText(TEXT_DOCUMENTS_OF), list->keyVersion);
    y = heading(ctx, title, x, y);
    float hy = y + 28;
    hint(ctx, uiText(TEXT_DOCUMENTS_HINT), x, hy, w);

    UiFont* base = contextFont(ctx);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    float showWidth = textWidthStr(base, uiText(TEXT_SHOW)) + 44;
    float nameColumn = 0.26f * w;
    float labelX = x + nameColumn + 8;
    float labelW = fmaxf(120, w - nameColumn - showWidth - 112);
    float showX = labelX + labelW + 8;
    float upX = showX + showWidth + 8;
    float ry = hy + 34;
    for (int32_t i = 0; i < list->count; i++) {
        DocumentRow* row = &list->rows[i];
        contextPushId(ctx, DOCUMENT_EDIT_ROW_ID_BASE + (uint32_t)i);
        fileName(ctx, row->name, installed && !row->onDisk, x, ry, nameColumn, 38);
        input(ctx, &e->boxes[i], row->label, sizeof row->label, uiText(TEXT_NAME), labelX, ry, labelW);
        if (row->required) {
            row->visible = 1;
            uiTextDraw(ctx, small, uiText(TEXT_MANDATORY), g_themeColors.accent, showX, ry, 38);
        } else {
            checkAt(ctx, uiText(TEXT_SHOW), &row->visible, showX, ry);
        }
        if (arrowButton(ctx, "up", -2, i > 0, upX, ry, 38, 38)) documentRowsSwap(i, i - 1);
        if (arrowButton(ctx, "down", 2, i + 1 < list->count, upX + 42, ry, 38, 38)) documentRowsSwap(i, i + 1);
        contextPopId(ctx);
        ry += 44;
    }
    bool dirty = documentsDirty(list);
    bool enabled = dirty && !saveRunning();
    float by = ry + 6;
    contextPushId(ctx, DOCUMENTS_SAVE_ID);
    const float save[4] = {x, by, 140, 38};
    if (uiRowButton(ctx, &g_launcher, "rv_play", uiText(TEXT_SAVE), g_themeColors.surface, enabled, save, true)) {
        for (int32_t i = 0; i < list->count; i++) trimSpaces(list->rows[i].label);
        size_t length = 0;
        char* body = saveRunning() ? nullptr : documentsBody(list->keyVersion, list->rows, list->count, e->ripple, &length);
        char endpoint[64];
        snprintf(endpoint, sizeof endpoint, "game/%d/files/documents", (int)game->id);
        if (body && filesSaveStart(game->id, endpoint, body, length)) list->saving = 1;
        else saveNotStarted();
        free(body);
    }
    const float cancel[4] = {x + 148, by, 140, 38};
    if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_CANCEL), g_themeColors.text, enabled, cancel, true)) {
        memcpy(list->rows, list->snapshot, sizeof(DocumentRow) * (size_t)list->snapshotCount);
        list->count = list->snapshotCount;
        documentBoxesClear();
    }
    contextPopId(ctx);
    if (dirty) hint(ctx, uiText(TEXT_UNSAVED), x + 296, by + 7, w - 296);
    float end = by + 38;
    if (otherVersionListed(files, list->keyVersion)) {
        checkAt(ctx, uiText(TEXT_DOCUMENTS_RIPPLE), &e->ripple, x, by + 44);
        end = by + 44 + contextRowHeight(ctx);
    }
    return end;
}

// ---- start files ----

const char* startPlaceName(int32_t place) {
    switch (place) {
    case START_PLACE_MAIN: return "main";
    case START_PLACE_PLAY: return "play";
    case START_PLACE_GEAR: return "gear";
    default: return "none";
    }
}

static int32_t entryPlace(const FileEntry* e) {
    if (e->role == FILE_ROLE_GAME) return START_PLACE_MAIN;
    if (e->menu == FILES_MENU_PLAY) return START_PLACE_PLAY;
    if (e->menu == FILES_MENU_GEAR) return START_PLACE_GEAR;
    if (e->menu == FILES_MENU_NONE) return START_PLACE_NONE;
    bool helper = e->role == FILE_ROLE_CONFIGURATOR || e->role == FILE_ROLE_EDITOR || e->role == FILE_ROLE_UTILITY;
    return helper && e->label[0] ? START_PLACE_PLAY : START_PLACE_NONE;
}

static bool startRole(uint32_t role) {
    return role == FILE_ROLE_GAME || role == FILE_ROLE_INSTALLER || role == FILE_ROLE_CONFIGURATOR ||
           role == FILE_ROLE_EDITOR || role == FILE_ROLE_UTILITY;
}

static void startBoxesClear() {
    StartFilesEditor* s = &g_adminEditors.startFiles;
    memset(s->argumentBoxes, 0, sizeof s->argumentBoxes);
    memset(s->labelBoxes, 0, sizeof s->labelBoxes);
}

void startFilesRebuild(const GameFiles* files, const char* version, const char* folder) {
    StartFileRows* r = &g_startFileRows;
    StartGuessFile* candidates = (StartGuessFile*)calloc(START_EDITOR_ROWS_MAX, sizeof(StartGuessFile));
    int found = candidates && folder && folder[0] ? startFileCandidates(folder, candidates, START_EDITOR_ROWS_MAX) : 0;
    r->count = 0;
    if (files && version && version[0]) {
        const FileEntry* taken[START_EDITOR_ROWS_MAX];
        int32_t n = 0;
        for (uint32_t i = 0; i < files->entryCount && n < START_EDITOR_ROWS_MAX; i++) {
            const FileEntry* e = &files->entries[i];
            if (e->folder || !startRole(e->role) || strcmp(e->version, version) != 0) continue;
            int32_t at = n++;
            while (at > 0 && taken[at - 1]->order > e->order) {
                taken[at] = taken[at - 1];
                at--;
            }
            taken[at] = e;
        }
        for (int32_t i = 0; i < n; i++) {
            StartFileRow* row = &r->rows[r->count++];
            memset(row, 0, sizeof *row);
            strCopy(row->name, taken[i]->name, sizeof row->name);
            strCopy(row->arguments, taken[i]->arguments, sizeof row->arguments);
            strCopy(row->label, taken[i]->label, sizeof row->label);
            row->place = entryPlace(taken[i]);
            row->fromFiles = 1;
            for (int c = 0; c < found && !row->onDisk; c++)
                if (strcasecmp(row->name, candidates[c].path) == 0) row->onDisk = 1;
        }
    }
    for (int c = 0; c < found && r->count < START_EDITOR_ROWS_MAX; c++) {
        bool named = false;
        for (int32_t i = 0; i < r->count && !named; i++) named = strcasecmp(r->rows[i].name, candidates[c].path) == 0;
        if (named) continue;
        StartFileRow* row = &r->rows[r->count++];
        memset(row, 0, sizeof *row);
        strCopy(row->name, candidates[c].path, sizeof row->name);
        row->place = START_PLACE_NONE;
        row->onDisk = 1;
    }
    free(candidates);
    memcpy(r->snapshot, r->rows, sizeof(StartFileRow) * (size_t)r->count);
    r->snapshotCount = r->count;
    startBoxesClear();
}

void startPlaceChoose(int32_t row, int32_t place) {
    StartFileRows* r = &g_startFileRows;
    if (row < 0 || row >= r->count || place < START_PLACE_MAIN || place > START_PLACE_NONE) return;
    // The Play button stays with one row; a row that has it cannot give it away by itself.
    if (place == START_PLACE_MAIN) {
        for (int32_t i = 0; i < r->count; i++)
            if (r->rows[i].place == START_PLACE_MAIN) r->rows[i].place = START_PLACE_NONE;
    } else if (r->rows[row].place == START_PLACE_MAIN) {
        return;
    }
    r->rows[row].place = place;
}

int32_t startPlayButtons() {
    int32_t n = 0;
    for (int32_t i = 0; i < g_startFileRows.count; i++)
        if (g_startFileRows.rows[i].place == START_PLACE_MAIN) n++;
    return n;
}

int32_t startFilesSendPrepare() {
    StartFilesEditor* s = &g_adminEditors.startFiles;
    s->sentCount = 0;
    for (int32_t i = 0; i < g_startFileRows.count && s->sentCount < START_EDITOR_ROWS_MAX; i++) {
        const StartFileRow* row = &g_startFileRows.rows[i];
        // A program left nowhere that the array does not know stays out of it.
        if (!row->fromFiles && row->place == START_PLACE_NONE) continue;
        StartFileRow* sent = &s->sent[s->sentCount++];
        *sent = *row;
        trimSpaces(sent->arguments);
        trimSpaces(sent->label);
    }
    return s->sentCount;
}

char* startFilesBody(const char* version, const StartFileRow* rows, int32_t count, int32_t ripple, size_t* length) {
    size_t size = ADMIN_VERSION_LIMIT + 64 + (size_t)(count > 0 ? count : 0) * (3 * ADMIN_START_TEXT_LIMIT + 96);
    char* text = (char*)malloc(size);
    char* pieces = (char*)malloc(3 * ADMIN_START_TEXT_LIMIT);
    if (!text || !pieces) {
        free(text);
        free(pieces);
        return nullptr;
    }
    char* name = pieces;
    char* arguments = pieces + ADMIN_START_TEXT_LIMIT;
    char* label = pieces + 2 * ADMIN_START_TEXT_LIMIT;
    Body body = {text, 0, size};
    reportEscape(version, name, ADMIN_VERSION_LIMIT);
    body.add("{\"version\":\"%s\",\"files\":[", name);
    for (int32_t i = 0; i < count; i++) {
        reportEscape(rows[i].name, name, ADMIN_START_TEXT_LIMIT);
        reportEscape(rows[i].arguments, arguments, ADMIN_START_TEXT_LIMIT);
        reportEscape(rows[i].label, label, ADMIN_START_TEXT_LIMIT);
        body.add(i ? ",{\"name\":\"%s\",\"arguments\":\"%s\",\"label\":\"%s\",\"place\":\"%s\"}"
                   : "{\"name\":\"%s\",\"arguments\":\"%s\",\"label\":\"%s\",\"place\":\"%s\"}",
                 name, arguments, label, startPlaceName(rows[i].place));
    }
    body.add("],\"ripple\":%s}", ripple ? "true" : "false");
    free(pieces);
    *length = body.used;
    return text;
}

bool startFilesVerify() {
    const StartFilesEditor* s = &g_adminEditors.startFiles;
    const StartFileRows* r = &g_startFileRows;
    for (int32_t i = 0; i < s->sentCount; i++) {
        const StartFileRow* sent = &s->sent[i];
        const StartFileRow* row = i < r->count ? &r->rows[i] : nullptr;
        if (!row || row->place != sent->place || strcasecmp(row->name, sent->name) != 0 ||
            strcmp(row->arguments, sent->arguments) != 0 || strcmp(row->label, sent->label) != 0) {
            LOGF(LOG_WARN, "launcher: the stored start files differ from those sent at %s", sent->name);
            statusSet(uiText(TEXT_STORED_DIFFERS), sent->name);
            return false;
        }
    }
    return true;
}

static void startRowsSwap(int32_t a, int32_t b) {
    StartFileRow t = g_startFileRows.rows[a];
    g_startFileRows.rows[a] = g_startFileRows.rows[b];
    g_startFileRows.rows[b] = t;
    StartFilesEditor* s = &g_adminEditors.startFiles;
    s->argumentBoxes[a] = s->argumentBoxes[b] = TextBoxState{};
    s->labelBoxes[a] = s->labelBoxes[b] = TextBoxState{};
}

// The place menu of row i, opened from its place button.
static void placeMenu(UiContext* ctx, int32_t i) {
    const void* owner = &g_startFileRows.rows[i];
    if (!contextMenuBegin(ctx, owner)) return;
    int32_t place = g_startFileRows.rows[i].place;
    for (int32_t p = START_PLACE_MAIN; p <= START_PLACE_NONE; p++) {
        int32_t flags = CONTEXT_MENU_CHECK_COLUMN;
        if (p == START_PLACE_MAIN || place != START_PLACE_MAIN) flags |= CONTEXT_MENU_ENABLED;
        if (p == place) flags |= CONTEXT_MENU_CHECKED;
        contextMenuItem(ctx, p + 1, uiText(TEXT_PLACE_FIRST + p), nullptr, flags);
    }
    int32_t chosen = 0;
    if (contextMenuEnd(ctx, owner, &chosen)) startPlaceChoose(i, chosen - 1);
}

float startFilesEditor(UiContext* ctx, int32_t index, const LibraryEntry* entry, float x, float y, float w) {
    if (!adminHere() || !entry || !entry->folder[0] || index < 0 || (uint32_t)index >= g_catalog.live.gameCount)
        return y;
    const CatalogGame* game = &g_catalog.live.games[index];
    StartFilesEditor* s = &g_adminEditors.startFiles;
    StartFileRows* r = &g_startFileRows;
    const GameFiles* files = filesFor(game->id);
    const char* version = gameVersionName(&g_pageFiles, game, entry);
    if (!version) version = "";
    int32_t loaded = files && version[0] ? 1 : 0;
    bool sameVersion = s->gameId == game->id && strcmp(s->version, version) == 0;
    bool keyKept = s->libraryCount == g_library.count && s->filesLoaded == loaded;
    if (!sameVersion || (!keyKept && !startFilesChanged())) {
        startFilesRebuild(loaded ? files : nullptr, version, entry->folder);
        s->gameId = game->id;
        strCopy(s->version, version, sizeof s->version);
        s->libraryCount = g_library.count;
        s->filesLoaded = loaded;
    }
    if (s->verify) {
        s->verify = 0;
        startFilesVerify();
    }

    y = heading(ctx, uiText(TEXT_START_FILES), x, y);
    float hy = y + HINT_BELOW_HEADING;
    if (!loaded) {
        hint(ctx, uiText(TEXT_DOS_PROMPT), x, hy, w);
        return hy + 34;
    }
    hint(ctx, uiText(TEXT_START_HINT), x, hy, w);
    float nameColumn = 0.2f * w;
    float argumentsX = x + nameColumn + 8, argumentsW = 0.13f * w;
    float labelX = argumentsX + argumentsW + 8, labelW = fmaxf(60, 0.5f * w - 210);
    float placeX = labelX + labelW + 8, placeW = 0.17f * w;
    float after = placeX + placeW;
    float ry = hy + 34;
    for (int32_t i = 0; i < r->count; i++) {
        StartFileRow* row = &r->rows[i];
        contextPushId(ctx, START_ROW_ID_BASE + (uint32_t)i);
        fileName(ctx, row->name, !row->onDisk, x, ry, nameColumn, 38);
        input(ctx, &s->argumentBoxes[i], row->arguments, sizeof row->arguments, uiText(TEXT_ARGUMENTS), argumentsX,
              ry, argumentsW);
        input(ctx, &s->labelBoxes[i], row->label, sizeof row->label, uiText(TEXT_LABEL), labelX, ry, labelW);
        const float placeRect[4] = {placeX, ry, placeW, 38};
        bool main = row->place == START_PLACE_MAIN;
        const float* colour = main ? g_themeColors.surface
                              : row->place == START_PLACE_NONE ? g_themeColors.textDim
                                                               : g_themeColors.text;
        int32_t place = row->place >= START_PLACE_MAIN && row->place <= START_PLACE_NONE ? row->place : START_PLACE_NONE;
        if (uiRowButton(ctx, &g_launcher, main ? "rv_play" : "rv_button", uiText(TEXT_PLACE_FIRST + place), colour,
                        true, placeRect, false))
            contextMenuOpenAt(ctx, row, placeX, ry + 42);
        placeMenu(ctx, i);
        if (arrowButton(ctx, "up", -2, i > 0, after + 8, ry, 38, 38)) startRowsSwap(i, i - 1);
        if (arrowButton(ctx, "down", 2, i + 1 < r->count, after + 50, ry, 38, 38)) startRowsSwap(i, i + 1);
        const float test[4] = {after + 96, ry, 90, 38};
        if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_TEST), g_themeColors.text, row->onDisk != 0, test,
                        true)) {
            // The program and its arguments stay apart: the program must lie in the game's folder.
            const char* arguments = row->arguments;
            while (*arguments == ' ') arguments++;
            startEntryRun(index, entry->folder, row->name, arguments);
        }
        contextPopId(ctx);
        ry += 44;
    }
    bool dirty = startFilesChanged() != 0;
    int32_t buttons = startPlayButtons();
    float by = ry + 6;
    contextPushId(ctx, START_SAVE_ID);
    const float save[4] = {x, by, 140, 38};
    if (uiRowButton(ctx, &g_launcher, "rv_play", uiText(TEXT_SAVE), g_themeColors.surface,
                    dirty && buttons == 1 && !saveRunning(), save, true)) {
        int32_t count = startFilesSendPrepare();
        size_t length = 0;
        char* body = count > 0 && !saveRunning() ? startFilesBody(version, s->sent, count, s->ripple, &length) : nullptr;
        char endpoint[64];
        snprintf(endpoint, sizeof endpoint, "game/%d/files/startup", (int)game->id);
        if (body && filesSaveStart(game->id, endpoint, body, length)) s->saving = 1;
        else saveNotStarted();
        free(body);
    }
    const float cancel[4] = {x + 148, by, 140, 38};
    if (uiRowButton(ctx, &g_launcher, "rv_button", uiText(TEXT_CANCEL), g_themeColors.text, dirty && !saveRunning(),
                    cancel, true)) {
        memcpy(r->rows, r->snapshot, sizeof(StartFileRow) * (size_t)r->snapshotCount);
        r->count = r->snapshotCount;
        startBoxesClear();
    }
    contextPopId(ctx);
    if (buttons != 1) {
        UiFont* small = fontSetFace(ctx, FACE_SMALL);
        uiTextDraw(ctx, small, uiText(TEXT_PICK_PLAY), g_themeColors.accent, x + 296, by + 7, 24);
    } else if (dirty) {
        hint(ctx, uiText(TEXT_UNSAVED), x + 296, by + 7, w - 296);
    }
    float end = by + 38;
    if (otherVersionListed(files, version)) {
        checkAt(ctx, uiText(TEXT_START_RIPPLE), &s->ripple, x, by + 44);
        end = by + 44 + contextRowHeight(ctx);
    }
    return end;
}

// ---- saves and levels ----

float savesLevelsList(UiContext* ctx, const CatalogGame* game, const LibraryEntry* entry, float x, float y, float w) {
    if (!game || !adminHere() || !entry || !entry->folder[0]) return y;
    const GameFiles* files = filesFor(game->id);
    if (!files) return y;
    const char* version = gameVersionName(&g_pageFiles, game, entry);
    if (!version) version = "";
    const FileEntry* kinds[2][SAVES_KIND_MAX];
    int32_t counts[2] = {0, 0};
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        int32_t kind = e->role == FILE_ROLE_SAVE ? 0 : e->role == FILE_ROLE_LEVEL ? 1 : -1;
        if (kind < 0 || strcmp(e->version, version) != 0 || counts[kind] >= SAVES_KIND_MAX) continue;
        int32_t at = counts[kind]++;
        while (at > 0 && kinds[kind][at - 1]->order > e->order) {
            kinds[kind][at] = kinds[kind][at - 1];
            at--;
        }
        kinds[kind][at] = e;
    }
    if (counts[0] + counts[1] == 0) return y;
    y = heading(ctx, uiText(TEXT_SAVES_LEVELS), x, y);
    UiFont* small = fontSetFace(ctx, FACE_SMALL);
    UiFont* bold = fontSetFace(ctx, FACE_BOLD);
    float ry = y + 32;
    char cut[ROW_TEXT_MAX];
    for (int32_t kind = 0; kind < 2; kind++) {
        for (int32_t i = 0; i < counts[kind]; i++) {
            const FileEntry* e = kinds[kind][i];
            textTruncate(small, uiText(kind == 0 ? TEXT_SAVE_KIND : TEXT_LEVEL_KIND), cut, sizeof cut, 1.0f, 90);
            uiTextDraw(ctx, small, cut, g_themeColors.accent, x, ry, 34);
            textTruncate(bold, e->label[0] ? e->label : e->name, cut, sizeof cut, 1.0f, 0.42f * w);
            uiTextDraw(ctx, bold, cut, g_themeColors.text, x + 102, ry, 34);
            textTruncate(small, e->note, cut, sizeof cut, 1.0f, w - 0.42f * w - 114);
            uiTextDraw(ctx, small, cut, g_themeColors.textDim, x + 0.42f * w + 114, ry, 34);
            ry += 34;
        }
    }
    return ry;
}
