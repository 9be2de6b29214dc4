/*
 * Keeps typed settings in memory and carries them to and from a TOML file. Opening a store parses
 * the file, copies its root keys and document sections into StateDoc lists and frees the parsed
 * form, so getters read memory only. Setters replace a value and raise the store's dirty flag;
 * stateSave does nothing without that flag and clears it only after a complete write. Asking for a
 * document gives it the newest stamp, and the lowest stamps are evicted beyond the cap. Open
 * stores are chained through g_stores, which is how stateSaveAll reaches them.
 */
#include "app/state.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/platform_posix.h"

namespace {

// Head of the list linked through StateStore::next; stateOpenAt pushes at the front and stateClose
// unlinks.
StateStore* g_stores = nullptr;
int g_failNth = 0;

// Counts down to the one allocation that must fail: with 3 set, two calls pass, the third fails,
// and the counter rests at 0, which means off. Allocations have to go through the wrappers below
// to be counted.
bool allocShouldFail() {
    if (g_failNth <= 0) return false;
    return --g_failNth == 0;
}

void* stateAlloc(size_t size) { return allocShouldFail() ? nullptr : malloc(size); }

void* stateRealloc(void* old, size_t size) { return allocShouldFail() ? nullptr : realloc(old, size); }

char* stateStrdup(const char* text) {
    size_t length = strlen(text);
    char* copy = (char*)stateAlloc(length + 1);
    if (copy) memcpy(copy, text, length + 1);
    return copy;
}

// Leaves key and type alone, so the entry stays findable and the caller must set a type that fits
// the new value. Relies on itemCount matching items: a list must be attached together with its
// count.
void entryClearValue(StateEntry* entry) {
    free(entry->value);
    for (int32_t i = 0; i < entry->itemCount; i++) free(entry->items[i]);
    free(entry->items);
    entry->value = nullptr;
    entry->items = nullptr;
    entry->itemCount = 0;
}

// Leaves an empty but usable document. The store's embedded root is emptied this way, since it
// must not go through docFree.
void docFreeEntries(StateDoc* doc) {
    for (int32_t i = 0; i < doc->count; i++) {
        entryClearValue(&doc->entries[i]);
        free(doc->entries[i].key);
    }
    free(doc->entries);
    doc->entries = nullptr;
    doc->count = doc->capacity = 0;
}

// Only for documents made by docAdd, because it frees the StateDoc itself.
void docFree(StateDoc* doc) {
    docFreeEntries(doc);
    free(doc->path);
    free(doc);
}

// The pointer goes into the entries array, so a later entryAppend or stateRemove on the same
// document can make it stale.
StateEntry* entryFind(StateDoc* doc, const char* key) {
    for (int32_t i = 0; i < doc->count; i++)
        if (!strcmp(doc->entries[i].key, key)) return &doc->entries[i];
    return nullptr;
}

// A new empty entry at the end, or null when memory runs out.
StateEntry* entryAppend(StateDoc* doc, const char* key) {
    if (doc->count == doc->capacity) {
        // Keeps the doubling within int32_t; capacities run 8, 16, 32 and so on.
        if (doc->capacity > INT32_MAX / 2) return nullptr;
        int32_t capacity = doc->capacity ? doc->capacity * 2 : STATE_LIST_START;
        // The result is held apart until it is checked: on failure realloc leaves the old block
        // alive, and doc->entries must still point to it.
        StateEntry* grown = (StateEntry*)stateRealloc(doc->entries, (size_t)capacity * sizeof(StateEntry));
        if (!grown) return nullptr;
        doc->entries = grown;
        doc->capacity = capacity;
    }
    // The key is copied before count moves, so a failure here leaves spare capacity but no entry
    // without a key. The caller has already checked that the key is not present.
    char* copy = stateStrdup(key);
    if (!copy) return nullptr;
    StateEntry* entry = &doc->entries[doc->count++];
    memset(entry, 0, sizeof *entry);
    entry->key = copy;
    return entry;
}

// Takes back the latest entryAppend when its value could not be copied. The document must have at
// least one entry.
void entryDropLast(StateDoc* doc) {
    StateEntry* entry = &doc->entries[--doc->count];
    entryClearValue(entry);
    free(entry->key);
}

// Copies of count texts (null ones as ""); null when memory runs out.
bool itemsCopy(const char* const* texts, int count, char*** out) {
    *out = nullptr;
    // An empty list is a success with a null array, so callers must tell failure by the return
    // value and not by the pointer.
    if (count <= 0) return true;
    char** items = (char**)stateAlloc((size_t)count * sizeof(char*));
    if (!items) return false;
    for (int i = 0; i < count; i++) {
        items[i] = stateStrdup(texts[i] ? texts[i] : "");
        if (!items[i]) {
            // Only the first i copies exist at this point; they are released so that the caller
            // gets either the full list or nothing.
            for (int k = 0; k < i; k++) free(items[k]);
            free(items);
            return false;
        }
    }
    *out = items;
    return true;
}

// Loading is best effort: an entry that runs out of memory is left out and the rest still load. It
// does not mark the store dirty, as the value came from the file.
void copyTomlEntry(StateDoc* doc, const TomlEntry* source) {
    // A key twice in the file: the first one is what the lookups give.
    if (entryFind(doc, source->key)) return;
    StateEntry* entry = entryAppend(doc, source->key);
    if (!entry) return;
    entry->type = source->type;
    bool good;
    if (source->type == TOML_ARRAY) {
        good = itemsCopy(source->items, source->itemCount, &entry->items);
        // The count is set only after the copy succeeded; otherwise entryDropLast would walk a
        // null array.
        if (good) entry->itemCount = source->itemCount > 0 ? source->itemCount : 0;
    } else {
        // A source without text gives an entry with a null value, which the scalar getters answer
        // with their fallback and writeEntries skips.
        entry->value = source->value ? stateStrdup(source->value) : nullptr;
        good = source->value == nullptr || entry->value != nullptr;
    }
    if (!good) entryDropLast(doc);
}

// Closes the gap so the remaining documents keep their list order, which decides between equal
// stamps. Any StateDoc pointer to the removed document is dead afterwards.
void docRemoveAt(StateStore* store, int32_t index) {
    docFree(store->documents[index]);
    memmove(&store->documents[index], &store->documents[index + 1],
            (size_t)(store->documentCount - index - 1) * sizeof(StateDoc*));
    store->documentCount--;
}

// Removes the lowest stamp until the count fits. With a cap of 2 and stamps 4, 1, 3, the middle
// document goes and 4, 3 remain. The strict comparison makes the earliest in the list go first
// among equals.
void evictToCap(StateStore* store) {
    while (store->documentCount > store->cap) {
        int32_t oldest = 0;
        for (int32_t i = 1; i < store->documentCount; i++)
            if (store->documents[i]->stamp < store->documents[oldest]->stamp) oldest = i;
        docRemoveAt(store, oldest);
    }
}

// Neither looks for the same path, raises nextStamp nor evicts; the callers do that. Documents are
// allocated one by one and the list holds pointers, so growing the list does not move a StateDoc
// that a caller holds.
StateDoc* docAdd(StateStore* store, const char* path, int32_t stamp) {
    if (store->documentCount == store->documentCapacity) {
        if (store->documentCapacity > INT32_MAX / 2) return nullptr;
        int32_t capacity = store->documentCapacity ? store->documentCapacity * 2 : STATE_LIST_START;
        StateDoc** grown = (StateDoc**)stateRealloc(store->documents, (size_t)capacity * sizeof(StateDoc*));
        if (!grown) return nullptr;
        store->documents = grown;
        store->documentCapacity = capacity;
    }
    StateDoc* doc = (StateDoc*)stateAlloc(sizeof(StateDoc));
    if (!doc) return nullptr;
    memset(doc, 0, sizeof *doc);
    doc->path = stateStrdup(path);
    if (!doc->path) {
        free(doc);
        return nullptr;
    }
    doc->store = store;
    doc->stamp = stamp;
    store->documents[store->documentCount++] = doc;
    return doc;
}

// Stamps only grow; should they reach the top of their range, they are
// renumbered from 0 in their order, which keeps every comparison.
void stampsCompact(StateStore* store) {
    int32_t next = 0;
    // Each document's rank: how many stamps are smaller.
    int32_t n = store->documentCount;
    // Ranks are gathered apart because writing stamps during the count would disturb later
    // comparisons. Without the memory for them, the stamps stay as they are.
    int32_t* ranks = (int32_t*)stateAlloc((size_t)(n > 0 ? n : 1) * sizeof(int32_t));
    if (!ranks) return;
    for (int32_t i = 0; i < n; i++) {
        int32_t rank = 0;
        for (int32_t k = 0; k < n; k++)
            if (store->documents[k]->stamp < store->documents[i]->stamp) rank++;
        // Equal stamps share a rank: 5, 9, 9, 12 become 0, 1, 1, 3, and nextStamp becomes 4.
        ranks[i] = rank;
    }
    for (int32_t i = 0; i < n; i++) {
        store->documents[i]->stamp = ranks[i];
        if (ranks[i] >= next) next = ranks[i] + 1;
    }
    free(ranks);
    store->nextStamp = next;
}

// Keeps nextStamp above the stamps read from the file, so the next document opened counts as
// newer. The sum is made in 64 bits because a stamp of INT32_MAX plus one would overflow.
void raiseNextStamp(StateStore* store, int32_t stamp) {
    int64_t wanted = (int64_t)stamp + 1;
    if (wanted > store->nextStamp) store->nextStamp = wanted > INT32_MAX ? INT32_MAX : (int32_t)wanted;
}

// Works in two passes over the flat entry list, since a section's path may come after its other
// keys: the first finds path and stamp and creates the documents, the second copies the remaining
// keys into them. The three arrays are indexed by the section's occurrence number.
void readDocuments(StateStore* store, const TomlDoc* toml) {
    int32_t n = tomlTableCount(toml, "document");
    if (n <= 0) return;
    // The first "path" and "stamp" of each occurrence, then the document made of it.
    const TomlEntry** paths = (const TomlEntry**)stateAlloc((size_t)n * sizeof(TomlEntry*));
    const TomlEntry** stamps = (const TomlEntry**)stateAlloc((size_t)n * sizeof(TomlEntry*));
    StateDoc** docs = (StateDoc**)stateAlloc((size_t)n * sizeof(StateDoc*));
    if (paths && stamps && docs) {
        memset(paths, 0, (size_t)n * sizeof(TomlEntry*));
        memset(stamps, 0, (size_t)n * sizeof(TomlEntry*));
        memset(docs, 0, (size_t)n * sizeof(StateDoc*));
        for (int32_t i = 0; i < toml->count; i++) {
            const TomlEntry* e = &toml->entries[i];
            // The range test comes first because occurrence indexes the arrays; root keys carry
            // -1.
            if (e->occurrence < 0 || e->occurrence >= n || strcmp(e->table, "document") != 0) continue;
            if (!paths[e->occurrence] && !strcmp(e->key, "path")) paths[e->occurrence] = e;
            if (!stamps[e->occurrence] && !strcmp(e->key, "stamp")) stamps[e->occurrence] = e;
        }
        for (int32_t occ = 0; occ < n; occ++) {
            const TomlEntry* path = paths[occ];
            // A section without a usable path could not be looked up, so docs[occ] stays null and
            // the second pass skips its keys.
            if (!path || path->type != TOML_STRING || !path->value || !path->value[0]) continue;
            // The same path twice: the first section is the one lookups find.
            bool seen = false;
            for (int32_t d = 0; d < store->documentCount && !seen; d++)
                seen = !strcmp(store->documents[d]->path, path->value);
            if (seen) continue;
            const TomlEntry* stampEntry = stamps[occ];
            // A section without a stamp counts as 0 and so is among the first to be evicted.
            int stamp = 0;
            if (stampEntry && tomlGetInt(toml, "document", occ, "stamp", &stamp) != 0) stampEntry = nullptr;
            StateDoc* doc = docAdd(store, path->value, stamp);
            if (!doc) continue;
            raiseNextStamp(store, stamp);
            docs[occ] = doc;
            stamps[occ] = stampEntry;  // only a numeric stamp is taken; any other stays a key
        }
        for (int32_t i = 0; i < toml->count; i++) {
            const TomlEntry* e = &toml->entries[i];
            if (e->occurrence < 0 || e->occurrence >= n || !docs[e->occurrence]) continue;
            if (strcmp(e->table, "document") != 0) continue;
            // Path and stamp live in StateDoc fields and are written from there; copying them as
            // entries too would write them twice.
            if (e == paths[e->occurrence] || e == stamps[e->occurrence]) continue;
            copyTomlEntry(docs[e->occurrence], e);
        }
    }
    free(paths);
    free(stamps);
    free(docs);
}

// For "/a/b/state.toml" the buffer is cut to "/a/b", the loop makes "/a" and the last call makes
// "/a/b". Results of mkdir are ignored, as existing folders fail too; a folder that is really
// absent shows when the file is opened.
void makeParentFolders(const char* filePath) {
    char buffer[STATE_PATH_SIZE];
    snprintf(buffer, sizeof buffer, "%s", filePath);
    char* slash = strrchr(buffer, '/');
    if (!slash || slash == buffer) return;
    *slash = 0;
    // Starts after the first character so that a leading '/' is not cut to an empty path.
    for (char* p = buffer + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(buffer, 0755);
        *p = '/';
    }
    mkdir(buffer, 0755);
}

void writeEntries(FILE* file, const StateDoc* doc) {
    for (int32_t i = 0; i < doc->count; i++) {
        const StateEntry* e = &doc->entries[i];
        if (e->type == TOML_ARRAY) {
            tomlWriteStringArray(file, e->key, e->items, e->itemCount);
            continue;
        }
        if (!e->value) continue;
        if (e->type == TOML_STRING) {
            tomlWriteKeyString(file, e->key, e->value);
        } else if (e->type == TOML_INTEGER) {
            // Clamps to the range of int, as stateGetInt does: a stored 3000000000 is written as
            // 2147483647.
            long long value = strtoll(e->value, nullptr, 10);
            tomlWriteInt(file, e->key, value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : (int)value);
        } else if (e->type == TOML_FLOAT) {
            tomlWriteFloat(file, e->key, strtod(e->value, nullptr));
        } else if (e->type == TOML_BOOL) {
            tomlWriteBool(file, e->key, !strcmp(e->value, "true"));
        }
    }
}

// The null document test also covers a null store, for which stateRootDocument gives null; setters
// then do nothing.
bool keyUsable(const StateDoc* doc, const char* key) { return doc && key && strlen(key) <= STATE_KEY_MAX; }

// Shared path of the scalar setters, which turn their value into text first. Type and text must
// both match to count as unchanged, so integer 1 replaced by bool true is a change.
void setScalar(StateDoc* doc, const char* key, TomlType type, const char* text) {
    if (!keyUsable(doc, key)) return;
    StateEntry* entry = entryFind(doc, key);
    if (entry && entry->type == type && !entry->items && entry->value && !strcmp(entry->value, text)) return;
    // The copy is made before the old value is freed: text may point into that very value, and a
    // failed allocation must leave it in place.
    char* copy = stateStrdup(text);
    if (!copy) return;
    if (!entry) entry = entryAppend(doc, key);
    if (!entry) {
        free(copy);
        return;
    }
    entryClearValue(entry);
    entry->value = copy;
    entry->type = type;
    doc->store->dirty = 1;
}

}  // namespace

void stateTestFailAlloc(int nth) { g_failNth = nth; }

// Fails only while the store itself or its root path is being allocated; trouble with the file or
// with single entries leaves a store holding what could be read.
StateStore* stateOpenAt(int cap, const char* filePath) {
    StateStore* store = (StateStore*)stateAlloc(sizeof(StateStore));
    if (!store) return nullptr;
    memset(store, 0, sizeof *store);
    store->root.path = stateStrdup("");
    if (!store->root.path) {
        free(store);
        return nullptr;
    }
    // Setters reach the dirty flag through doc->store, so the embedded root needs this link as
    // well.
    store->root.store = store;
    store->cap = cap > 0 ? cap : STATE_DEFAULT_CAP;
    // A cut path would be another file: leave it empty and let saves fail.
    if (filePath && strlen(filePath) < sizeof store->filePath)
        snprintf(store->filePath, sizeof store->filePath, "%s", filePath);
    store->next = g_stores;
    g_stores = store;

    TomlDoc toml = {};
    if (store->filePath[0] && tomlLoadFile(&toml, store->filePath) == 0) {
        readDocuments(store, &toml);
        for (int32_t i = 0; i < toml.count; i++) {
            const TomlEntry* e = &toml.entries[i];
            // Selects the keys before any table header. Together with the document sections they
            // are what the store keeps; other tables are not taken into memory, so a save does not
            // write them.
            if (e->occurrence == -1 && e->table[0] == 0) copyTomlEntry(&store->root, e);
        }
    }
    tomlFree(&toml);
    // Eviction at load does not set dirty, so a file with more documents than the cap is left
    // alone until something else changes.
    evictToCap(store);
    store->dirty = 0;
    store->lastSave = clockNowNs();
    return store;
}

StateStore* stateOpen(int cap) {
    char folder[STATE_PATH_SIZE];
    configDir(folder, sizeof folder);
    // The 16 extra bytes hold "/state.toml" after the longest folder, so nothing is cut here and
    // stateOpenAt can judge the full length.
    char path[STATE_PATH_SIZE + 16];
    snprintf(path, sizeof path, "%s/state.toml", folder);
    return stateOpenAt(cap, path);
}

StateDoc* stateRootDocument(StateStore* store) { return store ? &store->root : nullptr; }

// Finds or creates the section and makes it the newest. The pointer lasts until the document is
// evicted by later calls for other paths, or the store is closed.
StateDoc* stateDocument(StateStore* store, const char* path) {
    if (!store || !path || !path[0]) return nullptr;
    char full[STATE_PATH_SIZE];
    char cwd[STATE_PATH_SIZE];
    if (path[0] != '/' && getcwd(cwd, sizeof cwd))
        snprintf(full, sizeof full, "%s/%s", cwd, path);
    else
        snprintf(full, sizeof full, "%s", path);
    // Makes "/a/b/" and "/a/b" one document; a lone "/" is kept.
    size_t length = strlen(full);
    while (length > 1 && full[length - 1] == '/') full[--length] = 0;

    StateDoc* doc = nullptr;
    for (int32_t i = 0; i < store->documentCount && !doc; i++)
        if (!strcmp(store->documents[i]->path, full)) doc = store->documents[i];
    // Already the newest: asking again for the same document neither uses up stamps nor makes the
    // store dirty.
    if (doc && doc->stamp == store->nextStamp - 1) return doc;
    if (!doc) doc = docAdd(store, full, 0);
    if (!doc) return nullptr;
    // Comes after docAdd so that a new document is ranked with the others, and before the stamp is
    // taken from the lowered nextStamp.
    if (store->nextStamp == INT32_MAX) stampsCompact(store);
    doc->stamp = store->nextStamp;
    if (store->nextStamp < INT32_MAX) store->nextStamp++;
    store->dirty = 1;
    // Must follow the stamping: a document just added carries 0 until then and could be evicted
    // itself.
    evictToCap(store);
    return doc;
}

// Accepts bools as 1 and 0, and clamps integers outside the range of int.
int stateGetInt(StateDoc* doc, const char* key, int fallback) {
    StateEntry* e = doc && key ? entryFind(doc, key) : nullptr;
    if (!e || !e->value || (e->type != TOML_INTEGER && e->type != TOML_BOOL)) return fallback;
    if (!strcmp(e->value, "true")) return 1;
    if (!strcmp(e->value, "false")) return 0;
    long long value = strtoll(e->value, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : (int)value;
}

// Integers are accepted too, since a number written without a fraction is read as an integer.
float stateGetFloat(StateDoc* doc, const char* key, float fallback) {
    StateEntry* e = doc && key ? entryFind(doc, key) : nullptr;
    if (!e || !e->value || (e->type != TOML_INTEGER && e->type != TOML_FLOAT)) return fallback;
    return strtof(e->value, nullptr);
}

int stateGetBool(StateDoc* doc, const char* key, int fallback) {
    StateEntry* e = doc && key ? entryFind(doc, key) : nullptr;
    if (!e || !e->value) return fallback;
    if (e->type == TOML_BOOL) return !strcmp(e->value, "true") ? 1 : 0;
    if (e->type == TOML_INTEGER) return strtoll(e->value, nullptr, 10) != 0 ? 1 : 0;
    return fallback;
}

// The text is the entry's own buffer, valid until that key is changed or removed or its document
// goes away.
const char* stateGetString(StateDoc* doc, const char* key, const char* fallback) {
    StateEntry* e = doc && key ? entryFind(doc, key) : nullptr;
    if (!e || !e->value || e->type != TOML_STRING) return fallback;
    return e->value;
}

// Returns the entry's own array, which the caller must not free. An empty list also gives null
// with a count of 0, so it looks the same as an absent key.
char** stateGetList(StateDoc* doc, const char* key, int* count) {
    StateEntry* e = doc && key ? entryFind(doc, key) : nullptr;
    if (!e || e->type != TOML_ARRAY) {
        if (count) *count = 0;
        return nullptr;
    }
    if (count) *count = e->itemCount;
    return e->items;
}

void stateSetInt(StateDoc* doc, const char* key, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    setScalar(doc, key, TOML_INTEGER, text);
}

void stateSetFloat(StateDoc* doc, const char* key, float value) {
    char text[48];
    // Six significant digits decide what is stored and what counts as equal: 0.1f becomes "0.1",
    // and 0.1234567f becomes "0.123457".
    snprintf(text, sizeof text, "%.6g", (double)value);
    setScalar(doc, key, TOML_FLOAT, text);
}

void stateSetBool(StateDoc* doc, const char* key, int value) {
    setScalar(doc, key, TOML_BOOL, value ? "true" : "false");
}

void stateSetString(StateDoc* doc, const char* key, const char* text) {
    setScalar(doc, key, TOML_STRING, text ? text : "");
}

void stateSetList(StateDoc* doc, const char* key, const char* const* texts, int count) {
    if (!keyUsable(doc, key)) return;
    // A null array is taken as an empty list, which stores the key with no items; stateRemove is
    // what deletes a key.
    if (!texts || count < 0) count = 0;
    StateEntry* entry = entryFind(doc, key);
    if (entry && entry->type == TOML_ARRAY && entry->itemCount == count) {
        bool equal = true;
        for (int i = 0; i < count && equal; i++) equal = !strcmp(entry->items[i], texts[i] ? texts[i] : "");
        if (equal) return;
    }
    char** items = nullptr;
    // As in setScalar, the new copies exist before the old list is freed, so texts may be the
    // array stateGetList returned.
    if (!itemsCopy(texts, count, &items)) return;
    if (!entry) entry = entryAppend(doc, key);
    if (!entry) {
        for (int i = 0; i < count; i++) free(items[i]);
        free(items);
        return;
    }
    entryClearValue(entry);
    entry->items = items;
    entry->itemCount = count;
    entry->type = TOML_ARRAY;
    doc->store->dirty = 1;
}

void stateRemove(StateDoc* doc, const char* key) {
    StateEntry* entry = doc && key ? entryFind(doc, key) : nullptr;
    if (!entry) return;
    int32_t index = (int32_t)(entry - doc->entries);
    entryClearValue(entry);
    free(entry->key);
    // Keeps the order of the other keys, but shifts the later entries down by one.
    memmove(&doc->entries[index], &doc->entries[index + 1], (size_t)(doc->count - index - 1) * sizeof(StateEntry));
    doc->count--;
    doc->store->dirty = 1;
}

int stateSave(StateStore* store) {
    if (!store) return -1;
    if (!store->dirty) return 0;
    if (!store->filePath[0]) {
        // The configuration path did not fit: never write a cut one.
        LOGF(LOG_ERROR, "toml: cannot write %s", "state.toml.tmp");
        return -1;
    }
    // Needed on a first run, when the configuration folder may not exist yet.
    makeParentFolders(store->filePath);
    char tmpPath[STATE_PATH_SIZE + 8];
    FILE* file = tomlFileBegin(store->filePath, tmpPath, sizeof tmpPath);
    if (!file) return -1;
    // Oldest first, equal stamps in list order: a stable insertion sort.
    int32_t n = store->documentCount;
    // Sorts indices and not the list itself, so saving leaves the documents where they are.
    int32_t* order = n > 0 ? (int32_t*)stateAlloc((size_t)n * sizeof(int32_t)) : nullptr;
    if (n > 0 && !order) {
        fclose(file);
        remove(tmpPath);
        LOGF(LOG_ERROR, "toml: failed to write %s", store->filePath);
        return -1;
    }
    for (int32_t i = 0; i < n; i++) {
        int32_t k = i;
        // With stamps 7, 3, 7 the order grows as 0, then 1 0, then 1 0 2; the strict comparison
        // keeps equal stamps in place.
        while (k > 0 && store->documents[order[k - 1]]->stamp > store->documents[i]->stamp) {
            order[k] = order[k - 1];
            k--;
        }
        order[k] = i;
    }
    // Root keys must come before the first table header, since TOML assigns the keys after a
    // header to that table.
    writeEntries(file, &store->root);
    for (int32_t i = 0; i < n; i++) {
        const StateDoc* doc = store->documents[order[i]];
        tomlWriteTableArray(file, "document");
        tomlWriteKeyString(file, "path", doc->path);
        tomlWriteInt(file, "stamp", doc->stamp);
        writeEntries(file, doc);
    }
    free(order);
    if (tomlFileEnd(file, tmpPath, store->filePath) != 0) return -1;
    store->dirty = 0;
    store->lastSave = clockNowNs();
    return 0;
}

// Only a successful save moves lastSave, so after a failure the next call tries again without
// waiting for another interval.
void stateSaveIfDue(StateStore* store, uint64_t intervalNs) {
    if (!store || !store->dirty) return;
    uint64_t now = clockNowNs();
    if (now - store->lastSave >= intervalNs) stateSave(store);
}

// Goes on past a store that fails to save; that store stays dirty.
void stateSaveAll() {
    for (StateStore* store = g_stores; store; store = store->next) stateSave(store);
}

void stateClose(StateStore* store) {
    if (!store) return;
    if (store->dirty) stateSave(store);
    // Walks the links and not the stores, so removing the head needs no special case.
    for (StateStore** link = &g_stores; *link; link = &(*link)->next) {
        if (*link == store) {
            *link = store->next;
            break;
        }
    }
    for (int32_t i = 0; i < store->documentCount; i++) docFree(store->documents[i]);
    free(store->documents);
    // The root is part of the store's own block: its entries and path are freed here, and the
    // block with the store.
    docFreeEntries(&store->root);
    free(store->root.path);
    free(store);
}
