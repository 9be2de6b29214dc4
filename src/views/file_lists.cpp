// The game page's lists from its file array and the installed folder.
#include "views/file_lists.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalog/catalog.h"
#include "catalog/game_files.h"
#include "catalog/game_files_fetch.h"
#include "core/files.h"
#include "core/log.h"
#include "core/string_util.h"
#include "library/library.h"
#include "views/requests.h"
#include "base/text.h"

// Derives the game page's lists from the loaded file array and the installed folder.
// documentsBuild keeps document rows beside a snapshot and a key, so it can run repeatedly and
// rebuild only when the key changes and unsaved edits allow it. Menu entries are picked from the
// same file array on every call, while start file candidates come from a breadth-first walk of the
// folder. The start file editor likewise finds its edits by comparing rows with a snapshot.
DocumentList g_documentList;
StartFileRows g_startFileRows;

constexpr int32_t TEXT_PACKAGE_DESCRIPTION = 157;  // "Purkkikuvaus"

static int s_failAllocAt;

void fileListsTestFailAlloc(int nth) { s_failAllocAt = nth; }

static void* rowsRealloc(void* p, size_t bytes) {
    // The counter falls with each call and fails the one that reaches zero: 2 lets one allocation
    // through and fails the next. It then rests at zero, so later calls succeed.
    if (s_failAllocAt > 0 && --s_failAllocAt == 0) return nullptr;
    return realloc(p, bytes);
}

void documentListFree(DocumentList* list) {
    free(list->rows);
    free(list->snapshot);
    free(list->states);
    // This clears the key, the saving flag and the build counter along with the pointers, leaving
    // the list as it was before its first build.
    memset(list, 0, sizeof *list);
}

// Compares just the visibility, name and label of each row, position by position. Two empty lists
// are equal, so a fresh list counts as unedited.
static bool rowsEqualSnapshot(const DocumentList* list) {
    if (list->count != list->snapshotCount) return false;
    for (int32_t i = 0; i < list->count; i++) {
        const DocumentRow* a = &list->rows[i];
        const DocumentRow* b = &list->snapshot[i];
        if (a->visible != b->visible || strcmp(a->name, b->name) != 0 || strcmp(a->label, b->label) != 0)
            return false;
    }
    return true;
}

// Looks at the last path part only, with either slash as separator and case ignored, so
// "docs\file_id.diz" matches.
static bool isPackageDescription(const char* name) {
    const char* base = name;
    for (const char* p = name; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return strcasecmp(base, "FILE_ID.DIZ") == 0;
}

// Records what the rows were built from. A null version leaves the old one in place, so after a
// failed allocation a different wanted version still mismatches and is tried again.
static void keyStore(DocumentList* list, int32_t game, const char* version, int checkDisk, const GameFiles* files) {
    list->keyGame = game;
    if (version) strCopy(list->keyVersion, version, sizeof list->keyVersion);
    list->keyCheckDisk = checkDisk;
    list->keyLibraryCount = g_library.count;
    list->keyLoads = files->loads;
}

void documentsBuild(const CatalogGame* game, const LibraryEntry* entry, int checkDisk) {
    DocumentList* list = &g_documentList;
    const GameFiles* files = &g_pageFiles;
    const char* version = game ? gameVersionName(files, game, entry) : "";
    if (!game || files->gameId != game->id || files->state != FILES_STATE_LOADED || !version || !version[0]) {
        // The arrays stay allocated for later use; only the counts and the game key are reset.
        list->count = list->snapshotCount = 0;
        list->keyGame = 0;
        return;
    }
    // Reduced to 0 or 1 so that different nonzero values do not look like a change against the
    // stored key.
    checkDisk = checkDisk ? 1 : 0;
    bool sameVersion = list->keyGame == game->id && strcmp(list->keyVersion, version) == 0;
    bool unedited = rowsEqualSnapshot(list);
    bool rebuild;
    // With the same version and the same load, only a changed library count or disk check calls
    // for a rebuild, and edits hold it back. The key is not updated then, so the rebuild is still
    // due once the edits are gone.
    if (sameVersion && list->keyLoads == files->loads) {
        rebuild = (list->keyLibraryCount != g_library.count || list->keyCheckDisk != checkDisk) && unedited;
    } else if (unedited || !sameVersion) {
        rebuild = true;
    } else {
        // An administrator's unsaved edits outlive a refreshed array; a save's own answer replaces them.
        rebuild = list->saving != 0;
    }
    if (!rebuild) return;

    int32_t n = 0;
    for (uint32_t i = 0; i < files->entryCount; i++)
        if (files->entries[i].role == FILE_ROLE_DOCUMENT && strcmp(files->entries[i].version, version) == 0) n++;
    if (n > list->capacity) {
        // Grows by half with a floor of DOC_ROWS_FIRST: 10 documents give room for 15, while 4
        // give 8 rather than 6.
        int32_t capacity = n + n / 2 > DOC_ROWS_FIRST ? n + n / 2 : DOC_ROWS_FIRST;
        DocumentRow* rows = (DocumentRow*)rowsRealloc(list->rows, sizeof(DocumentRow) * (size_t)capacity);
        // Each array that was reallocated is stored straight away, as its old pointer is no longer
        // valid. The capacity changes only after all three have succeeded, so a partial failure
        // leaves it at a size that every array has.
        if (rows) list->rows = rows;
        DocumentRow* snapshot =
            rows ? (DocumentRow*)rowsRealloc(list->snapshot, sizeof(DocumentRow) * (size_t)capacity) : nullptr;
        if (snapshot) list->snapshot = snapshot;
        DocumentRowState* states =
            snapshot ? (DocumentRowState*)rowsRealloc(list->states, sizeof(DocumentRowState) * (size_t)capacity)
                     : nullptr;
        if (states) list->states = states;
        if (!states) {
            LOGF(LOG_WARN, "documents: the row list could not be allocated");
            list->count = list->snapshotCount = 0;
            keyStore(list, game->id, nullptr, checkDisk, files);
            list->saving = 0;
            return;
        }
        list->capacity = capacity;
    }

    int32_t count = 0;
    for (uint32_t i = 0; i < files->entryCount; i++) {
        const FileEntry* e = &files->entries[i];
        if (e->role != FILE_ROLE_DOCUMENT || strcmp(e->version, version) != 0) continue;
        DocumentRow row;
        memset(&row, 0, sizeof row);
        strCopy(row.name, e->name, sizeof row.name);
        strCopy(row.label, e->label, sizeof row.label);
        strCopy(row.language, e->language, sizeof row.language);
        row.size = e->size;
        row.sizeKnown = (int32_t)e->sizeKnown;
        row.visible = (int32_t)e->visible;
        row.required = (int32_t)e->required;
        row.order = e->order;
        if (isPackageDescription(e->name)) {
            strCopy(row.label, uiText(TEXT_PACKAGE_DESCRIPTION), sizeof row.label);
            // The description keeps its file name but gets a fixed label and an order that puts it
            // at the end of the list.
            row.order = DOC_ORDER_LAST;
        }
        if (checkDisk && entry && entry->folder[0]) {
            char path[FILE_TREE_PATH_MAX];
            int w = snprintf(path, sizeof path, "%s/%s", entry->folder, e->name);
            // A path too long for the buffer counts as not on disk, so a cut path is never looked
            // up.
            row.onDisk = w > 0 && (size_t)w < sizeof path && access(path, R_OK) == 0;
        }
        int32_t at = count;
        // Insertion sort while the rows are filled. The strict comparison keeps equal orders in
        // file array order: orders 2, 1, 2 end as the second, first and third entry.
        while (at > 0 && list->rows[at - 1].order > row.order) {
            list->rows[at] = list->rows[at - 1];
            at--;
        }
        list->rows[at] = row;
        count++;
    }
    // A game without documents has never had its lists allocated.
    if (count > 0) memcpy(list->snapshot, list->rows, sizeof(DocumentRow) * (size_t)count);
    list->count = list->snapshotCount = count;
    // Rows may have moved, so hover and flags kept per position would otherwise pass to other
    // documents.
    if (list->states) memset(list->states, 0, sizeof(DocumentRowState) * (size_t)list->capacity);
    keyStore(list, game->id, version, checkDisk, files);
    list->saving = 0;
    list->builds++;
}

// Entries without a menu of their own: a labelled helper program belongs
// to the Play menu, anything else to none.
static uint32_t effectiveMenu(const FileEntry* e) {
    if (e->menu != FILES_MENU_UNSET) return e->menu;
    bool helper = e->role == FILE_ROLE_CONFIGURATOR || e->role == FILE_ROLE_EDITOR || e->role == FILE_ROLE_UTILITY;
    return helper && e->label[0] ? FILES_MENU_PLAY : FILES_MENU_NONE;
}

static int entryCompare(const FileEntry* a, const FileEntry* b) {
    if (a->order != b->order) return a->order < b->order ? -1 : 1;
    return strcasecmp(a->name, b->name);
}

// Fills out with pointers into g_pageFiles, so they hold only while that array does. The walk
// stops when capacity is reached, so the entries kept are the first matches in array order, sorted
// among themselves.
int startEntriesForPlace(const char* version, uint32_t menu, const FileEntry** out, int capacity) {
    const GameFiles* files = &g_pageFiles;
    int taken = 0;
    if (!version || !out || capacity <= 0 || !files->entries) return 0;
    for (uint32_t i = 0; i < files->entryCount && taken < capacity; i++) {
        const FileEntry* e = &files->entries[i];
        if (e->folder || strcmp(e->version, version) != 0) continue;
        if (e->role != FILE_ROLE_INSTALLER && e->role != FILE_ROLE_CONFIGURATOR && e->role != FILE_ROLE_EDITOR &&
            e->role != FILE_ROLE_UTILITY)
            continue;
        if (effectiveMenu(e) != menu) continue;
        int at = taken;
        while (at > 0 && entryCompare(out[at - 1], e) > 0) {
            out[at] = out[at - 1];
            at--;
        }
        out[at] = e;
        taken++;
    }
    return taken;
}

// Shallower files come first, and paths at the same depth are ordered without regard to case.
int startFileCompare(const void* a, const void* b) {
    const StartGuessFile* x = (const StartGuessFile*)a;
    const StartGuessFile* y = (const StartGuessFile*)b;
    if (x->depth != y->depth) return x->depth < y->depth ? -1 : 1;
    return strcasecmp(x->path, y->path);
}

// The walk of the candidates: the start file guess's rules for what a
// program is, three folders deep.
struct CandidateWalk {
    char prefix[FILE_TREE_PATH_MAX];
    int32_t depth;
    int32_t count;
    StartGuessFile files[START_GUESS_MAX];
    char folders[START_GUESS_MAX][START_GUESS_SUBFOLDER_MAX + 1];
    int32_t folderDepth[START_GUESS_MAX];
    int32_t folderCount;
};

static void candidateVisit(const char* name, int isFolder, void* user) {
    CandidateWalk* walk = (CandidateWalk*)user;
    if (!name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return;
    char relative[FILE_TREE_PATH_MAX];
    int n = snprintf(relative, sizeof relative, "%s%s", walk->prefix, name);
    // A path that does not fit is skipped, since a cut one would name another file.
    if (n < 0 || (size_t)n >= sizeof relative) return;
    if (isFolder) {
        // Three folder levels: the top one and two below it.
        if (walk->depth + 1 < START_CANDIDATE_DEPTH &&
            (size_t)n <= START_GUESS_SUBFOLDER_MAX && walk->folderCount < START_GUESS_MAX) {
            strCopy(walk->folders[walk->folderCount], relative, sizeof walk->folders[0]);
            walk->folderDepth[walk->folderCount++] = walk->depth + 1;
        }
        return;
    }
    if (walk->count >= START_GUESS_MAX || (size_t)n > START_GUESS_PATH_MAX || !gameIsProgramFile(name)) return;
    StartGuessFile* file = &walk->files[walk->count++];
    strCopy(file->path, relative, sizeof file->path);
    file->depth = walk->depth;
}

int startFileCandidates(const char* folder, StartGuessFile* out, int capacity) {
    if (!folder || !out || capacity <= 0) return 0;
    // Zeroed memory starts the walk with an empty prefix at depth 0, which is right for the top
    // folder.
    CandidateWalk* walk = (CandidateWalk*)calloc(1, sizeof(CandidateWalk));
    if (!walk) return 0;
    dirWalk(folder, candidateVisit, walk);
    // The folder list grows while it is walked: breadth first, so a
    // program's depth is its folder's.
    for (int32_t i = 0; i < walk->folderCount; i++) {
        if (walk->folderDepth[i] >= START_CANDIDATE_DEPTH) continue;
        char path[FILE_TREE_PATH_MAX];
        int w = snprintf(path, sizeof path, "%s/%s", folder, walk->folders[i]);
        if (w < 0 || (size_t)w >= sizeof path) continue;
        // A link to a folder elsewhere is not walked into.
        struct stat st;
        if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // Names found in this folder get its path in front, which keeps the stored paths relative
        // to the top folder.
        snprintf(walk->prefix, sizeof walk->prefix, "%s/", walk->folders[i]);
        walk->depth = walk->folderDepth[i];
        dirWalk(path, candidateVisit, walk);
    }
    // Sorted before the cut to capacity, so with five programs found and room for three, the
    // shallowest three are returned.
    qsort(walk->files, (size_t)walk->count, sizeof(StartGuessFile), startFileCompare);
    int n = walk->count < capacity ? walk->count : capacity;
    memcpy(out, walk->files, sizeof(StartGuessFile) * (size_t)n);
    free(walk);
    return n;
}

// found is only ever set, never cleared, so the caller must zero it before the walk. Folders of
// the wanted name do not count.
void fileNameMatchVisit(const char* name, int isFolder, void* user) {
    FileNameMatch* match = (FileNameMatch*)user;
    if (!isFolder && match->wanted && strcasecmp(name, match->wanted) == 0) match->found = 1;
}

// Returns 1 at the first difference in place, name, arguments or label. Rows are compared by
// position, so a reordering counts as a change, while fromFiles and onDisk are not looked at.
int startFilesChanged() {
    const StartFileRows* s = &g_startFileRows;
    if (s->count != s->snapshotCount) return 1;
    for (int32_t i = 0; i < s->count; i++) {
        const StartFileRow* a = &s->rows[i];
        const StartFileRow* b = &s->snapshot[i];
        if (a->place != b->place || strcmp(a->name, b->name) != 0 || strcmp(a->arguments, b->arguments) != 0 ||
            strcmp(a->label, b->label) != 0)
            return 1;
    }
    return 0;
}
