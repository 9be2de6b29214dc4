/*
 * Holds the games in one growing array, g_library, and their lasting records in TOML files. On
 * opening, the folder walk passes each .toml name through libraryScanVisit and libraryScanFile
 * into libraryEntryPut, and the built-in game is laid over the result. Later additions and
 * first-run steps write the file before the array, and forgetting deletes the file before the
 * entry. Each change to the array made here takes a new stamp from libraryChanged, which tells
 * readers that what they derived from the entries is out of date.
 */
#include "library/library.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "asset/toml.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/string_util.h"
#include "core/files.h"
#include "base/folders.h"

const char* const LIBRARY_BUILTIN_FOLDER = "LX321";
const char* const LIBRARY_BUILTIN_VERSION = "3.21";

Library g_library;

namespace {

constexpr size_t LIBRARY_SCAN_PATH_SIZE = 1400;  // "<data>/library/<entry name>"

int g_failAllocAt = 0;

// A positive g_failAllocAt counts down per call: with 2, the first call allocates, the second
// returns null and leaves 0, so later calls go through. The old block stays valid, as after a
// failed realloc.
void* libraryRealloc(void* old, size_t size) {
    if (g_failAllocAt > 0 && --g_failAllocAt == 0) return nullptr;
    return realloc(old, size);
}

// The data folder of the record, or afresh by the same rule before
// libraryOpen has run.
const char* libraryDataDir(char scratch[LIBRARY_DATA_DIR_SIZE]) {
    if (g_library.dataDir[0]) return g_library.dataDir;
    dataDir(scratch);
    return scratch;
}

// Id 7 with "toml" ends in library/7.toml. False means the path was cut and must not be used,
// since it would name some other file.
bool libraryFilePath(char* out, size_t size, int32_t id, const char* extension) {
    char scratch[LIBRARY_DATA_DIR_SIZE];
    int n = snprintf(out, size, "%s/library/%d.%s", libraryDataDir(scratch), id, extension);
    return n >= 0 && (size_t)n < size;
}

void gameFolderOf(const char* data, int32_t id, char out[LIBRARY_FOLDER_SIZE]) {
    char folder[LIBRARY_PATH_SIZE];
    snprintf(folder, sizeof folder, "%s/games/%d", data, id);
    out[0] = 0;
    if (access(folder, R_OK) == 0) strCopy(out, folder, LIBRARY_FOLDER_SIZE);
}

// "first_run" joined with line breaks while the text stays below its buffer;
// the first item that would not fit ends the list.
void firstRunJoin(const TomlEntry* list, char out[LIBRARY_FIRST_RUN_SIZE]) {
    size_t length = 0;
    out[0] = 0;
    for (int32_t i = 0; i < list->itemCount; i++) {
        const char* item = list->items[i] ? list->items[i] : "";
        size_t itemLength = strlen(item);
        size_t separator = i > 0 ? 1 : 0;
        // The sum may reach 2047, leaving a byte for the NUL: after 2040 bytes, a separator and a
        // 6-byte item fit, but a 7-byte item ends the list.
        if (length + separator + itemLength >= LIBRARY_FIRST_RUN_SIZE) break;
        if (separator) out[length++] = '\n';
        memcpy(out + length, item, itemLength);
        length += itemLength;
        out[length] = 0;
    }
}

// A decimal, octal or hexadecimal integer entry of 1 to INT32_MAX.
bool readId(const TomlDoc* doc, int32_t* id) {
    const TomlEntry* entry = tomlFind(doc, "", -1, "id");
    if (!entry || entry->type != TOML_INTEGER || !entry->value) return false;
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(entry->value, &end, 0);
    // strtoll reports overflow through errno, hence the reset above. Base 0 reads 0x267 as 615,
    // and the test of end refuses trailing text.
    if (errno != 0 || end == entry->value || *end != 0 || value < 1 || value > INT32_MAX) return false;
    *id = (int32_t)value;
    return true;
}

bool libraryScanFile(Library* library, const char* path) {
    // A regular file of a sane size: a FIFO would stall the start, and a
    // huge file is damage, not a library entry.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > LIBRARY_FILE_MAX) return false;
    TomlDoc doc;
    if (tomlLoadFile(&doc, path) != 0) {
        tomlFree(&doc);
        return false;
    }
    LibraryEntry entry;
    memset(&entry, 0, sizeof entry);
    // The id comes from inside the file, not from its name; without a usable one the file adds
    // nothing.
    bool ok = readId(&doc, &entry.id);
    if (ok) {
        tomlGetString(&doc, "", -1, "title", entry.title, sizeof entry.title);
        tomlGetString(&doc, "", -1, "source", entry.source, sizeof entry.source);
        tomlGetString(&doc, "", -1, "archive", entry.archive, sizeof entry.archive);
        tomlGetString(&doc, "", -1, "sha256", entry.sha256, sizeof entry.sha256);
        tomlGetString(&doc, "", -1, "version", entry.version, sizeof entry.version);
        char platform[16] = "";
        tomlGetString(&doc, "", -1, "platform", platform, sizeof platform);
        entry.windows = strcmp(platform, "windows") == 0 ? 1 : 0;
        const TomlEntry* firstRun = tomlFind(&doc, "", -1, "first_run");
        if (firstRun && firstRun->type == TOML_ARRAY) firstRunJoin(firstRun, entry.firstRun);
        gameFolderOf(library->dataDir, entry.id, entry.folder);
        ok = libraryEntryPut(library, &entry) != nullptr;
    }
    tomlFree(&doc);
    return ok;
}

}  // namespace

void libraryTestFailAlloc(int nth) { g_failAllocAt = nth; }

static uint32_t s_changeStamp;

// The counter is shared by all libraries and raised before use, so the first stamp is 1 and 0
// stays free for never stamped. Relaxed order is enough for distinct numbers; it publishes no
// other memory.
void libraryChanged(Library* library) {
    if (library) library->changes = __atomic_add_fetch(&s_changeStamp, 1u, __ATOMIC_RELAXED);
}

void libraryFree() {
    free(g_library.entries);
    memset(&g_library, 0, sizeof g_library);
    // The memset cleared the stamp; a fresh one lets a reader holding an older number notice that
    // the entries are gone.
    libraryChanged(&g_library);
}

// Linear search. The result points into the array, so a put that grows it or a forget that shifts
// it makes the pointer stale.
LibraryEntry* libraryFind(Library* library, int32_t id) {
    if (!library) return nullptr;
    for (int32_t i = 0; i < library->count; i++)
        if (library->entries[i].id == id) return &library->entries[i];
    return nullptr;
}

LibraryEntry* libraryEntryPut(Library* library, const LibraryEntry* entry) {
    if (!library || !entry) return nullptr;
    // The caller may hand in one of the array's own entries.
    LibraryEntry copy;
    // Growing can free the block that entry points into, so the copy has to come first.
    memcpy(&copy, entry, sizeof copy);
    if (LibraryEntry* same = libraryFind(library, copy.id)) {
        memcpy(same, &copy, sizeof copy);
        libraryChanged(library);
        return same;
    }
    if (library->count == library->capacity) {
        // Capacities run 1, 2, 4 and so on; at 1073741824 another doubling would overflow int32_t.
        // A refusal here or a failed allocation leaves the held entries intact.
        if (library->capacity > INT32_MAX / 2) return nullptr;
        int32_t grown = library->capacity ? library->capacity * 2 : 1;
        void* entries = libraryRealloc(library->entries, (size_t)grown * sizeof(LibraryEntry));
        if (!entries) return nullptr;
        library->entries = (LibraryEntry*)entries;
        library->capacity = grown;
    }
    LibraryEntry* stored = &library->entries[library->count++];
    memcpy(stored, &copy, sizeof copy);
    libraryChanged(library);
    return stored;
}

void libraryScanVisit(const char* name, int isFolder, void* user) {
    Library* library = (Library*)user;
    if (!library || !name || isFolder) return;
    size_t length = strlen(name);
    // Six characters is the shortest name with something before the extension, such as 7.toml.
    if (length < 6 || strcmp(name + length - 5, ".toml") != 0) return;
    char path[LIBRARY_SCAN_PATH_SIZE];
    snprintf(path, sizeof path, "%s/library/%s", library->dataDir, name);
    // A bad file costs a warning and the walk goes on. Two files with the same id leave one entry,
    // from the one read last.
    if (!libraryScanFile(library, path)) LOGF(LOG_WARN, "library: %s could not be read", path);
}

void libraryOpenFrom(const char* exeFolder) {
    libraryFree();
    // Set before the walk, because the scan builds file paths and game folders from it.
    dataDir(g_library.dataDir);
    char folder[LIBRARY_PATH_SIZE];
    snprintf(folder, sizeof folder, "%s/games", g_library.dataDir);
    dirMakeAll(folder);
    snprintf(folder, sizeof folder, "%s/library", g_library.dataDir);
    dirMakeAll(folder);
    dirWalk(folder, libraryScanVisit, &g_library);

    // Added after the scan, so it replaces an entry that a file gave for id 615. Only that entry's
    // title is carried over, read before the put overwrites it. If the built-in folder is
    // unreadable, a scanned entry stays as it is.
    LibraryEntry builtIn;
    memset(&builtIn, 0, sizeof builtIn);
    builtIn.id = LIBRARY_BUILTIN_ID;
    builtIn.builtIn = 1;
    strCopy(builtIn.version, LIBRARY_BUILTIN_VERSION, sizeof builtIn.version);
    snprintf(builtIn.folder, sizeof builtIn.folder, "%s/../res/%s", exeFolder && exeFolder[0] ? exeFolder : ".",
             LIBRARY_BUILTIN_FOLDER);
    if (const LibraryEntry* scanned = libraryFind(&g_library, LIBRARY_BUILTIN_ID))
        strCopy(builtIn.title, scanned->title, sizeof builtIn.title);
    if (access(builtIn.folder, R_OK) == 0) libraryEntryPut(&g_library, &builtIn);

    int downloaded = 0;
    for (int32_t i = 0; i < g_library.count; i++)
        if (g_library.entries[i].folder[0]) downloaded++;
    LOGF(LOG_INFO, "library: %d games, %d downloaded", g_library.count, downloaded);
}

void libraryOpen() {
    char exe[1024];
    exeDir(exe, sizeof exe);
    libraryOpenFrom(exe);
}

// Works from the given entry alone, without touching g_library. folder and builtIn are not
// written, because opening the library works them out again.
bool libraryEntrySave(const LibraryEntry* entry) {
    if (!entry || entry->id < 1) return false;
    char target[LIBRARY_PATH_SIZE];
    if (!libraryFilePath(target, sizeof target, entry->id, "toml")) return false;
    char tmp[TOML_TMP_PATH_MAX];
    FILE* file = tomlFileBegin(target, tmp, sizeof tmp);
    if (!file) return false;
    tomlWriteInt(file, "id", entry->id);
    tomlWriteKeyString(file, "title", entry->title);
    tomlWriteKeyString(file, "source", entry->source);
    tomlWriteKeyString(file, "archive", entry->archive);
    tomlWriteKeyString(file, "sha256", entry->sha256);
    tomlWriteKeyString(file, "version", entry->version);
    if (entry->windows) tomlWriteKeyString(file, "platform", "windows");
    if (entry->firstRun[0]) {
        // Lines split in a copy; the text after a final line break is not a line.
        char text[LIBRARY_FIRST_RUN_SIZE];
        strCopy(text, entry->firstRun, sizeof text);
        const char* lines[LIBRARY_FIRST_RUN_LINES];
        int count = 0;
        char* cursor = text;
        // Each line break becomes a NUL, and lines points into text, which must therefore outlive
        // the write below. Two steps with a break between them give two lines; a break at the very
        // end adds none, as the cursor then stands on the NUL.
        while (*cursor && count < LIBRARY_FIRST_RUN_LINES) {
            lines[count++] = cursor;
            char* end = strchr(cursor, '\n');
            if (!end) break;
            *end = 0;
            cursor = end + 1;
        }
        tomlWriteStringArray(file, "first_run", lines, count);
    }
    return tomlFileEnd(file, tmp, target) == 0;
}

// If the library file cannot be removed, the manifest and the entry stay too. A manifest that
// cannot be removed costs only a warning.
bool libraryForget(int32_t id) {
    char path[LIBRARY_PATH_SIZE];
    // A file that is already gone is as good as removed: an entry whose save
    // failed can still be forgotten.
    if (!libraryFilePath(path, sizeof path, id, "toml") || (unlink(path) != 0 && errno != ENOENT)) {
        LOGF(LOG_WARN, "library: %s could not be removed", path);
        return false;
    }
    if (libraryFilePath(path, sizeof path, id, "manifest") && unlink(path) != 0 && errno != ENOENT)
        LOGF(LOG_WARN, "library: %s could not be removed", path);
    for (int32_t i = 0; i < g_library.count; i++) {
        if (g_library.entries[i].id != id) continue;
        // Closes the gap and keeps the order: removing index 1 of 5 moves 3 entries, removing the
        // last moves none.
        memmove(&g_library.entries[i], &g_library.entries[i + 1],
                (size_t)(g_library.count - i - 1) * sizeof(LibraryEntry));
        g_library.count--;
        libraryChanged(&g_library);
        LOGF(LOG_INFO, "library: removed game %d", id);
        return true;
    }
    return false;
}

bool libraryAddEntry(int32_t id, const char* title) {
    // A game already in the library keeps its entry: a fresh, empty one
    // would lose an installed game's record.
    if (libraryFind(&g_library, id)) return true;
    LibraryEntry entry;
    memset(&entry, 0, sizeof entry);
    entry.id = id;
    strCopy(entry.title, title ? title : "", sizeof entry.title);
    // Saved before the put, so a failed write leaves the array unchanged. The save also refuses
    // ids below 1.
    if (!libraryEntrySave(&entry)) return false;
    if (!libraryEntryPut(&g_library, &entry)) {
        LOGF(LOG_ERROR, "library: the entry for game %d could not be kept", id);
        return false;
    }
    LOGF(LOG_INFO, "library: added game %d (%s)", id, entry.title);
    return true;
}

bool libraryFirstRunAdd(int32_t id, const char* step) {
    const LibraryEntry* found = libraryFind(&g_library, id);
    if (!found || !step) return false;
    LibraryEntry entry;
    memcpy(&entry, found, sizeof entry);
    size_t stepLength = strlen(step);
    for (const char* line = entry.firstRun; *line;) {
        const char* end = strchr(line, '\n');
        size_t lineLength = end ? (size_t)(end - line) : strlen(line);
        // Comparing lengths first makes only whole lines match: a listed vcrun2019 does not make
        // vcrun count as done. A step already listed returns without writing.
        if (lineLength == stepLength && strncasecmp(line, step, stepLength) == 0) return true;
        if (!end) break;
        line = end + 1;
    }
    size_t length = strlen(entry.firstRun);
    // The 1 is the separator, counted even when the list is empty, so a first step may have at
    // most 2046 bytes.
    if (length + 1 + stepLength >= LIBRARY_FIRST_RUN_SIZE) {
        LOGF(LOG_WARN, "library: the first-run list of %s is full", entry.title);
        return false;
    }
    if (length > 0) entry.firstRun[length++] = '\n';
    // The extra byte is the step's NUL, which ends the joined text.
    memcpy(entry.firstRun + length, step, stepLength + 1);
    bool saved = libraryEntrySave(&entry);
    if (!saved) LOGF(LOG_WARN, "library: the first-run state of %s could not be written", entry.title);
    libraryEntryPut(&g_library, &entry);
    return saved;
}
