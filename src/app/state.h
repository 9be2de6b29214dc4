#pragma once
// The per-user state store: small persistent settings in one TOML file,
// "<config>/state.toml". Root keys serve the whole program; each document
// the framework opened has a section of its own, kept for the most recently
// used documents only. Values are held as text with a type, so what was read
// is written back as it was unless a caller sets it. Main thread only.
#include <cstddef>
#include <cstdint>

#include "asset/toml.h"

constexpr int32_t STATE_LIST_START = 8;     // entry and document lists start here and double
constexpr int32_t STATE_DEFAULT_CAP = 64;   // documents kept when stateOpen gets 0 or less
constexpr size_t STATE_PATH_SIZE = 512;     // the store's file path and document paths
constexpr size_t STATE_KEY_MAX = TOML_NAME_SIZE - 1;  // longer keys could not be read back

struct StateStore;

struct StateEntry {
    char* key;
    char* value;     // strings, integers, floats and bools ("true", "false")
    char** items;    // a string list
    int32_t itemCount;
    TomlType type;
};

struct StateDoc {
    StateStore* store;
    StateEntry* entries;  // in the order keys were first set or read
    int32_t count;
    int32_t capacity;
    char* path;           // absolute; empty for the root
    int32_t stamp;        // larger is more recent
};

struct StateStore {
    StateDoc root;        // first, so the store serves as its own root document
    StateDoc** documents;
    int32_t documentCount;
    int32_t documentCapacity;
    int32_t cap;
    int32_t nextStamp;
    int dirty;
    uint64_t lastSave;    // clockNowNs of the last save or of the opening
    char filePath[STATE_PATH_SIZE];
    StateStore* next;     // the process-wide list of open stores
};

// Reads "<configDir>/state.toml"; a missing or unreadable file gives an empty
// store. Null only when the store cannot be allocated.
StateStore* stateOpen(int cap);
// The same over any file path (tests, tools).
StateStore* stateOpenAt(int cap, const char* filePath);
StateDoc* stateRootDocument(StateStore* store);
// The section of a document path (made absolute, trailing '/' removed),
// made the most recent; null for an absent or empty path.
StateDoc* stateDocument(StateStore* store, const char* path);

int stateGetInt(StateDoc* doc, const char* key, int fallback);
float stateGetFloat(StateDoc* doc, const char* key, float fallback);
int stateGetBool(StateDoc* doc, const char* key, int fallback);
// The text belongs to the store.
const char* stateGetString(StateDoc* doc, const char* key, const char* fallback);
char** stateGetList(StateDoc* doc, const char* key, int* count);

// An equal value changes nothing; any other marks the store dirty. Keys
// longer than STATE_KEY_MAX bytes are refused (they would not come back from
// the file); a failed allocation keeps the old value.
void stateSetInt(StateDoc* doc, const char* key, int value);
void stateSetFloat(StateDoc* doc, const char* key, float value);
void stateSetBool(StateDoc* doc, const char* key, int value);
void stateSetString(StateDoc* doc, const char* key, const char* text);
void stateSetList(StateDoc* doc, const char* key, const char* const* texts, int count);
void stateRemove(StateDoc* doc, const char* key);

// 0 on success or when nothing changed; -1 keeps the old file and the store
// dirty.
int stateSave(StateStore* store);
void stateSaveIfDue(StateStore* store, uint64_t intervalNs);
void stateSaveAll();
// Saves when dirty, then frees everything.
void stateClose(StateStore* store);

// The root keys through the store itself.
inline int stateGetInt(StateStore* s, const char* key, int fallback) {
    return stateGetInt(stateRootDocument(s), key, fallback);
}
inline float stateGetFloat(StateStore* s, const char* key, float fallback) {
    return stateGetFloat(stateRootDocument(s), key, fallback);
}
inline int stateGetBool(StateStore* s, const char* key, int fallback) {
    return stateGetBool(stateRootDocument(s), key, fallback);
}
inline const char* stateGetString(StateStore* s, const char* key, const char* fallback) {
    return stateGetString(stateRootDocument(s), key, fallback);
}
inline char** stateGetList(StateStore* s, const char* key, int* count) {
    return stateGetList(stateRootDocument(s), key, count);
}
inline void stateSetInt(StateStore* s, const char* key, int value) { stateSetInt(stateRootDocument(s), key, value); }
inline void stateSetFloat(StateStore* s, const char* key, float value) {
    stateSetFloat(stateRootDocument(s), key, value);
}
inline void stateSetBool(StateStore* s, const char* key, int value) { stateSetBool(stateRootDocument(s), key, value); }
inline void stateSetString(StateStore* s, const char* key, const char* text) {
    stateSetString(stateRootDocument(s), key, text);
}
inline void stateSetList(StateStore* s, const char* key, const char* const* texts, int count) {
    stateSetList(stateRootDocument(s), key, texts, count);
}
inline void stateRemove(StateStore* s, const char* key) { stateRemove(stateRootDocument(s), key); }

// Test seam: the nth allocation of this module from now on fails (0: none).
void stateTestFailAlloc(int nth);
