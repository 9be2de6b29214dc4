#pragma once
// The launcher's user preferences: one fixed table of 18 rows over plain
// integers that the rest of the launcher reads directly, loaded from and
// saved to the state store, with the key-binding rules and the four action
// rows of the preferences window.
#include <cstddef>
#include <cstdint>

#include "controls/preferences.h"

struct StateStore;
struct KeyLogEntry;

constexpr int32_t PREF_ROWS = 18;
constexpr int32_t PREF_BINDING_SHIFT = 0x10000, PREF_BINDING_CTRL = 0x20000, PREF_BINDING_ALT = 0x40000,
                  PREF_BINDING_SUPER = 0x80000;
constexpr int32_t PREF_KEY_F11 = 68, PREF_KEY_F12 = 69;
constexpr size_t PREF_ENCODED_PATH_MAX = 4096;

enum PrefRowIndex : int32_t {
    PREF_ROW_RELEASE_BINDING = 0,
    PREF_ROW_SHOT_BINDING = 1,
    PREF_ROW_OVERLAY_BINDING = 2,
    PREF_ROW_MOUSE_INTERVAL = 3,
    PREF_ROW_RELEASE_MIDDLE = 4,
    PREF_ROW_OVERLAY_KEEP_OPEN = 5,
    PREF_ROW_ASPECT = 6,
    PREF_ROW_PREFER_MIRROR = 7,
    PREF_ROW_PARALLEL = 8,
    PREF_ROW_STREAM_KBIT = 9,
    PREF_ROW_DRAFT_SECONDS = 10,
    PREF_ROW_SLIDE_SECONDS = 11,
    PREF_ROW_PAGING = 12,
    PREF_ROW_GAME_HEIGHT = 13,
    PREF_ROW_CACHE_CLEAR = 14,
    PREF_ROW_CACHE_OPEN = 15,
    PREF_ROW_LOG_SHOW = 16,
    PREF_ROW_HISTORY_CLEAR = 17,
};

// The values, starting at their defaults. Action rows hold their pressed flag.
struct PrefValues {
    int32_t releaseBinding, shotBinding, overlayBinding;
    int32_t mouseInterval, releaseMiddle, overlayKeepOpen;
    int32_t aspect, preferMirror, parallel, streamKbit;
    int32_t draftSeconds, slideSeconds;
    int32_t paging[2];  // on flag, games per page
    int32_t gameHeight;
    int32_t cacheClear, cacheOpen, logShow, historyClear;
};

extern PrefValues g_prefs;
extern PrefRow g_prefRows[PREF_ROWS];

// Fills the table, loads the stored values within their ranges, makes the
// three bindings distinct and takes the snapshot.
void prefsLoad(StateStore* store);
// Stores every row but the actions in the root document; stateSave's result
// (0 when written or nothing changed, -1 on failure).
int prefsSave(StateStore* store);
// After a row's value changed, or an action row was pressed.
void prefsAction(int32_t row);
// The code a key-binding row stores for a captured key, or 0 to refuse it.
// modifiers: 1 Shift, 2 Control, 4 Alt, 8 Super.
int32_t prefsKeyFilter(int32_t usage, uint32_t modifiers);
// Display name of a binding; the formatter's length.
int prefsKeyName(int32_t binding, char* buffer, int32_t size);
// The clear-history request of action row 17, taken (and cleared) by the
// window loop.
int32_t prefsTakeClearHistory();

// The preferences panel's callbacks over the functions above.
void prefsPanelAction(void* userData, int32_t row);
int32_t prefsPanelKeyFilter(void* userData, const KeyLogEntry* entry, PreferencesPanel* panel);
void prefsPanelKeyName(void* userData, int32_t binding, char* buffer, int32_t size);

// The action rows' work, also callable on their own.
void prefsCacheClear();
void prefsCacheOpenDir();
void prefsLogShow();
// prefsLogShow for a given state folder (the log is "<folder>/bin/log.txt").
void prefsLogShowIn(const char* stateFolder);
// Percent-encodes a path for a file address: letters, digits and "-./_~"
// stay. 0 when the result would not stay below the buffer size or 4,096 bytes.
int prefsPathEncode(const char* path, char* out, size_t size);
