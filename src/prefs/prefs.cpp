/*
 * Keeps the preference values as integers in g_prefs and wraps them in a table of rows, through
 * which loading, saving and edits reach them. prefsLoad has to run first: it resets the values,
 * points the rows at them, reads the store and takes a snapshot. After an edit prefsAction
 * resolves a key binding clash with the help of that snapshot and then renews it. Action rows do
 * their work at once, except clearing the history, which is left as a flag for
 * prefsTakeClearHistory. Showing the log goes through a detached helper process, so the launcher
 * does not wait for the file manager.
 */
#include "prefs/prefs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/state.h"
#include "core/log.h"
#include "core/platform_posix.h"
#include "core/files.h"
#include "base/folders.h"
#include "base/text.h"
#include "ui/context.h"

extern char** environ;

// The order follows PrefValues. The first value, 131139, is 0x20000 + 67, which prefsKeyName shows
// as "Ctrl+F10".
PrefValues g_prefs = {131139, PREF_KEY_F12, PREF_KEY_F11, 0, 1, 0, 0, 0, 2, 100000, 2, 8, {0, 60}, 960, 0, 0, 0, 0};
PrefRow g_prefRows[PREF_ROWS];

namespace {

// Copied during start-up, before prefsLoad can change g_prefs, and defined below it so that the
// copy sees the initial values.
const PrefValues DEFAULTS = g_prefs;
// The values as of the last load or action. After an edit this is the one place where a binding's
// previous value can still be found.
int32_t g_snapshot[PREF_ROWS];
int32_t g_clearHistory;

// The stored preference is an index into this list, so reordering it would change the meaning of
// saved values.
const char* const ASPECT_OPTIONS[] = {"auto", "on", "square-pixels", "off", "stretch"};
constexpr int32_t ASPECT_OPTION_COUNT = 5;

// For the paging row, value points at two integers: def is the default of the first, and def2, min
// and max belong to the second.
struct RowSpec {
    const char *section, *group, *label, *help;
    int32_t kind;
    const char* key;
    int32_t* value;
    float min, max, def, def2;
};

// The table's rows; row 12's second key is "prefs.page_size".
const RowSpec* rowSpecs() {
    // Built on the first call, so uiText is not called during static initialisation. The position
    // of a row is its PrefRowIndex, which the code uses to pick special cases, so both orders must
    // agree.
    static const RowSpec specs[PREF_ROWS] = {
        {uiText(306), uiText(310), uiText(350), uiText(351), PREF_KEY, "prefs.release_binding", &g_prefs.releaseBinding,
         0, 16777215, 131139, 0},
        {uiText(306), uiText(310), uiText(323), uiText(324), PREF_KEY, "prefs.shot_binding", &g_prefs.shotBinding, 0,
         16777215, PREF_KEY_F12, 0},
        {uiText(306), uiText(310), uiText(325), uiText(326), PREF_KEY, "prefs.overlay_binding", &g_prefs.overlayBinding,
         0, 16777215, PREF_KEY_F11, 0},
        {uiText(306), uiText(311), uiText(328), uiText(329), PREF_INT_SLIDER, "prefs.mouse_interval",
         &g_prefs.mouseInterval, 0, 200, 0, 0},
        {uiText(306), uiText(311), uiText(353), uiText(354), PREF_TOGGLE, "prefs.release_middle",
         &g_prefs.releaseMiddle, 0, 1, 1, 0},
        {uiText(306), uiText(310), uiText(396), uiText(327), PREF_TOGGLE, "prefs.overlay_keep_open",
         &g_prefs.overlayKeepOpen, 0, 1, 0, 0},
        {uiText(307), uiText(312), uiText(330), uiText(331), PREF_CHOICE, "prefs.aspect", &g_prefs.aspect, 0, 4, 0, 0},
        {uiText(3), uiText(3), uiText(332), uiText(333), PREF_TOGGLE, "prefs.prefer_mirror", &g_prefs.preferMirror, 0,
         1, 0, 0},
        {uiText(3), uiText(3), uiText(334), uiText(335), PREF_INT_SLIDER, "prefs.parallel", &g_prefs.parallel, 1, 6, 2,
         0},
        {uiText(308), uiText(313), uiText(336), uiText(337), PREF_NUMBER, "prefs.stream_kbit", &g_prefs.streamKbit, 320,
         100000, 100000, 0},
        {uiText(309), uiText(1), uiText(338), uiText(339), PREF_INT_SLIDER, "prefs.draft_seconds",
         &g_prefs.draftSeconds, 1, 60, 2, 0},
        {uiText(309), uiText(314), uiText(340), uiText(341), PREF_INT_SLIDER, "prefs.slide_seconds",
         &g_prefs.slideSeconds, 2, 60, 8, 0},
        {uiText(309), uiText(347), uiText(348), uiText(349), PREF_TOGGLE_COUNT, "prefs.paging", g_prefs.paging, 6, 1000,
         0, 60},
        {uiText(307), uiText(312), uiText(342), uiText(343), PREF_INT_SLIDER, "prefs.game_height", &g_prefs.gameHeight,
         200, 4320, 960, 0},
        {uiText(315), uiText(315), uiText(316), uiText(317), PREF_ACTION, nullptr, &g_prefs.cacheClear, 0, 0, 0, 0},
        {uiText(315), uiText(315), uiText(318), uiText(319), PREF_ACTION, nullptr, &g_prefs.cacheOpen, 0, 0, 0, 0},
        {uiText(309), uiText(320), uiText(321), uiText(322), PREF_ACTION, nullptr, &g_prefs.logShow, 0, 0, 0, 0},
        {uiText(309), uiText(314), uiText(344), uiText(345), PREF_ACTION, nullptr, &g_prefs.historyClear, 0, 0, 0, 0},
    };
    return specs;
}

// Rebuilds the rows from the specs, clearing whatever a row held before. The aspect row is
// completed afterwards because the specs carry no option list; its maximum follows from the option
// count, 5 - 1 = 4.
void fillTable() {
    const RowSpec* specs = rowSpecs();
    for (int32_t i = 0; i < PREF_ROWS; i++) {
        const RowSpec& s = specs[i];
        PrefRow& r = g_prefRows[i];
        r = {};
        r.section = s.section;
        r.group = s.group;
        r.label = s.label;
        r.help = s.help;
        r.kind = s.kind;
        r.value = s.value;
        r.min = s.min;
        r.max = s.max;
        r.defaults[0] = s.def;
        r.defaults[1] = s.def2;
    }
    PrefRow& aspect = g_prefRows[PREF_ROW_ASPECT];
    aspect.options = ASPECT_OPTIONS;
    aspect.optionCount = ASPECT_OPTION_COUNT;
    aspect.max = (float)(ASPECT_OPTION_COUNT - 1);
}

int32_t* bindingValue(int32_t row) { return (int32_t*)g_prefRows[row].value; }

// Takes one integer per row, so for paging just the on flag is kept and not the page size.
void takeSnapshot() {
    for (int32_t i = 0; i < PREF_ROWS; i++) g_snapshot[i] = *(const int32_t*)g_prefRows[i].value;
}

// A binding equal to an earlier one becomes its own default, or none when
// that default is the clashing value or already taken.
void makeBindingsDistinct() {
    int32_t& release = g_prefs.releaseBinding;
    int32_t& shot = g_prefs.shotBinding;
    int32_t& overlay = g_prefs.overlayBinding;
    // The release binding wins over the other two, and 0 means no binding. With release and shot
    // both on F12, the default is no way out and shot becomes 0.
    if (shot != 0 && shot == release) shot = release == PREF_KEY_F12 ? 0 : PREF_KEY_F12;
    if (overlay != 0 && overlay == release)
        overlay = (release == PREF_KEY_F11 || shot == PREF_KEY_F11) ? 0 : PREF_KEY_F11;
    // Checked after the shot binding has settled, since that step can create a new clash. With
    // release and shot both 5 and overlay F12, shot moves to F12 and overlay then moves to F11.
    if (overlay != 0 && overlay == shot)
        overlay = (release == PREF_KEY_F11 || shot == PREF_KEY_F11) ? 0 : PREF_KEY_F11;
}

// A binding that now equals another one: the other takes this row's old value.
void swapBindings(int32_t row) {
    // Indexed by the edited row, so the row must be 0, 1 or 2.
    static const int32_t others[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    int32_t now = *bindingValue(row);
    if (now == 0) return;
    // The snapshot must still be the one from before the edit. If shot changes from F12 to 131139
    // while release holds 131139, release receives F12 and both stay distinct.
    for (int32_t other : others[row])
        if (*bindingValue(other) == now) *bindingValue(other) = g_snapshot[row];
}

// Runs argv[0] (a full path) with the process environment; the exit status,
// or -1 when it could not run. Only fork, exec, wait and _exit here: the
// caller is a child of a threaded process.
int runAndWait(char* const argv[]) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execve(argv[0], argv, environ);
        // Reached when execve failed. _exit leaves without running the exit handlers inherited
        // from the launcher.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait without the child having ended, so that case waits
        // again.
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal has no exit status and counts as -1, like one that could not run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool folderMakeAndOpen(const char* folder) {
    dirMakeAll(folder);
    return openPath(folder) != 0;
}

}  // namespace

// Works without a store too: the loop is then skipped and the defaults remain.
void prefsLoad(StateStore* store) {
    g_prefs = DEFAULTS;
    fillTable();
    const RowSpec* specs = rowSpecs();
    for (int32_t i = 0; i < PREF_ROWS && store; i++) {
        const RowSpec& s = specs[i];
        if (s.kind == PREF_ACTION) continue;
        // The two paging values are checked separately, so one bad value does not discard the
        // other.
        if (i == PREF_ROW_PAGING) {
            int flag = stateGetInt(store, "prefs.paging", g_prefs.paging[0]);
            int size = stateGetInt(store, "prefs.page_size", g_prefs.paging[1]);
            if (flag == 0 || flag == 1) g_prefs.paging[0] = flag;
            if (size >= 6 && size <= 1000) g_prefs.paging[1] = size;
            continue;
        }
        int32_t* value = (int32_t*)g_prefRows[i].value;
        int got = stateGetInt(store, s.key, *value);
        // A stored value outside the range is ignored and the default stays. The float limits
        // convert back exactly, since the largest, 16777215, is below 2 to the power of 24.
        if (got >= (int32_t)g_prefRows[i].min && got <= (int32_t)g_prefRows[i].max) *value = got;
    }
    // Comes before the snapshot, so that a later swap hands out corrected bindings and not the
    // clashing stored ones.
    makeBindingsDistinct();
    takeSnapshot();
    g_clearHistory = 0;
}

int prefsSave(StateStore* store) {
    if (!store) return 0;
    const RowSpec* specs = rowSpecs();
    for (int32_t i = 0; i < PREF_ROWS; i++) {
        // Action rows have no key and their value is a momentary flag, so there is nothing to
        // store.
        if (specs[i].kind == PREF_ACTION) continue;
        if (i == PREF_ROW_PAGING) {
            stateSetInt(store, "prefs.paging", g_prefs.paging[0]);
            stateSetInt(store, "prefs.page_size", g_prefs.paging[1]);
            continue;
        }
        stateSetInt(store, specs[i].key, *(const int32_t*)g_prefRows[i].value);
    }
    return stateSave(store);
}

void prefsAction(int32_t row) {
    if (row < 0 || row >= PREF_ROWS) return;
    // Relies on the four action rows being the last of the table. The pressed flag is reset before
    // the work starts.
    if (row >= PREF_ROW_CACHE_CLEAR) {
        *(int32_t*)g_prefRows[row].value = 0;
        if (row == PREF_ROW_CACHE_CLEAR) prefsCacheClear();
        else if (row == PREF_ROW_CACHE_OPEN) prefsCacheOpenDir();
        else if (row == PREF_ROW_LOG_SHOW) prefsLogShow();
        else g_clearHistory = 1;
        return;
    }
    // The swap needs the old snapshot, so the new one is taken after it.
    if (row <= PREF_ROW_OVERLAY_BINDING) swapBindings(row);
    takeSnapshot();
}

// Reading clears the request, so several presses before the next call count as one.
int32_t prefsTakeClearHistory() {
    int32_t pending = g_clearHistory;
    g_clearHistory = 0;
    return pending;
}

int32_t prefsKeyFilter(int32_t usage, uint32_t modifiers) {
    if (usage < 1 || usage >= 256) return 0;
    // These are the modifier keys themselves, which cannot form a binding alone.
    if (usage >= 224 && usage <= 231) return 0;
    if (modifiers & 0xF) return usage;
    // Without a modifier just the function keys, Print Screen, Scroll Lock and Pause are accepted,
    // so that plain typing is not captured. Usage 4, the letter A, gives 0 alone but 4 with
    // Control held.
    bool functionKey = (usage >= 58 && usage <= 72) || (usage >= 104 && usage <= 115);
    return functionKey ? usage : 0;
}

// A result of size or more means that the text was cut, as with snprintf.
int prefsKeyName(int32_t binding, char* buffer, int32_t size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    static const struct {
        int32_t bit;
        const char* text;
    } prefixes[] = {{PREF_BINDING_CTRL, "Ctrl+"},
                    {PREF_BINDING_ALT, "Alt+"},
                    {PREF_BINDING_SHIFT, "Shift+"},
                    {PREF_BINDING_SUPER, "Super+"}};
    int used = 0;
    for (const auto& p : prefixes) {
        if (!(binding & p.bit)) continue;
        int n = snprintf(buffer + used, (size_t)(size - used), "%s", p.text);
        // Stops at the first cut, which keeps size - used above 0 for the calls that follow.
        if (n >= size - used) return used + n;
        used += n;
    }
    static const struct {
        int32_t key;
        const char* name;
    } names[] = {{40, "Enter"},        {41, "Esc"},      {42, "Backspace"},   {43, "Tab"},       {44, "Space"},
                 {70, "Print Screen"}, {71, "Scroll Lock"}, {72, "Pause"},     {73, "Insert"},    {74, "Home"},
                 {75, "Page Up"},      {76, "Delete"},   {77, "End"},         {78, "Page Down"}, {79, "Right"},
                 {80, "Left"},         {81, "Down"},     {82, "Up"},          {257, uiText(358)},
                 {258, uiText(359)},   {259, uiText(360)}};
    // The low 16 bits hold the key and the bits above them the modifiers. 131139 leaves 67 here,
    // which becomes "F10" after the prefix "Ctrl+".
    int32_t key = binding & 0xFFFF;
    char* out = buffer + used;
    size_t room = (size_t)(size - used);
    int n;
    if (key >= 4 && key <= 29) {
        n = snprintf(out, room, "%c", 'A' + (key - 4));
    } else if (key >= 30 && key <= 38) {
        n = snprintf(out, room, "%c", '1' + (key - 30));
    } else if (key == 39) {
        // In the key numbering 0 follows 9, so it falls outside the digit formula above.
        n = snprintf(out, room, "0");
    } else if (key >= 58 && key <= 69) {
        n = snprintf(out, room, "F%d", key - 57);
    } else if (key >= 104 && key <= 115) {
        // The second block of function keys continues at F13: 104 - 91 = 13, up to 115 - 91 = 24.
        n = snprintf(out, room, "F%d", key - 91);
    } else {
        const char* name = nullptr;
        for (const auto& e : names)
            if (e.key == key) name = e.name;
        // A key without a name is shown by its number, so 45 reads "0x2D".
        n = name ? snprintf(out, room, "%s", name) : snprintf(out, room, "0x%02X", key);
    }
    return used + n;
}

void prefsPanelAction(void*, int32_t row) { prefsAction(row); }

int32_t prefsPanelKeyFilter(void*, const KeyLogEntry* entry, PreferencesPanel*) {
    return entry ? prefsKeyFilter(entry->hidUsage, entry->modifiers) : 0;
}

void prefsPanelKeyName(void*, int32_t binding, char* buffer, int32_t size) { prefsKeyName(binding, buffer, size); }

void prefsCacheClear() {
    char folder[FOLDER_PATH_MAX];
    cacheDir(folder);
    struct stat st;
    // The check keeps a folder that does not exist from being reported as a failed deletion.
    if (lstat(folder, &st) == 0 && !pathRemoveTree(folder))
        LOGF(LOG_WARN, "prefs: the cache folder %s could not be deleted", folder);
    // Runs even after a failed deletion, so that a cache folder exists again wherever one can be
    // made.
    dirMakeAll(folder);
}

void prefsCacheOpenDir() {
    char folder[FOLDER_PATH_MAX];
    cacheDir(folder);
    if (!folderMakeAndOpen(folder)) LOGF(LOG_WARN, "prefs: the cache folder %s could not be opened", folder);
}

int prefsPathEncode(const char* path, char* out, size_t size) {
    if (!path || !out || size == 0) return 0;
    size_t limit = size < PREF_ENCODED_PATH_MAX ? size : PREF_ENCODED_PATH_MAX;
    size_t used = 0;
    for (const unsigned char* p = (const unsigned char*)path; *p; p++) {
        bool keep = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' ||
                    *p == '.' || *p == '/' || *p == '_' || *p == '~';
        size_t need = keep ? 1 : 3;
        // The strict limit keeps one byte for the terminator. "/a b" becomes "/a%20b", six
        // characters, and needs a size of at least 7. On failure the output is an empty string,
        // not a cut path.
        if (used + need >= limit) {
            out[0] = 0;
            return 0;
        }
        // The size 4 covers the three characters and a terminator, which the next character
        // overwrites.
        if (keep) out[used++] = (char)*p;
        else used += (size_t)snprintf(out + used, 4, "%%%02X", *p);
    }
    out[used] = 0;
    return 1;
}

void prefsLogShow() {
    char folder[FOLDER_PATH_MAX];
    stateDir(folder);
    prefsLogShowIn(folder);
}

// Asks the file manager over D-Bus to highlight the log, falls back to xdg-open on its folder, and
// opens the state folder itself when the log cannot be read or encoded or the fork fails.
void prefsLogShowIn(const char* stateFolder) {
    if (!stateFolder) return;
    char log[FOLDER_PATH_MAX + 16];
    snprintf(log, sizeof log, "%s/bin/log.txt", stateFolder);
    char logFolder[FOLDER_PATH_MAX + 16];
    snprintf(logFolder, sizeof logFolder, "%s/bin", stateFolder);
    char encoded[PREF_ENCODED_PATH_MAX];
    char address[PREF_ENCODED_PATH_MAX + 32];
    char dbusSend[1024], xdgOpen[1024];
    bool shown = false;
    if (access(log, R_OK) == 0 && prefsPathEncode(log, encoded, sizeof encoded)) {
        // Everything the detached processes need is made before forking.
        snprintf(address, sizeof address, "array:string:file://%s", encoded);
        // execve does not search PATH, so the full program paths are looked up here.
        bool haveDbus = programSearch("dbus-send", dbusSend, sizeof dbusSend) != 0;
        bool haveOpen = programSearch("xdg-open", xdgOpen, sizeof xdgOpen) != 0;
        char* showArgs[] = {dbusSend,
                            (char*)"--session",
                            (char*)"--type=method_call",
                            (char*)"--dest=org.freedesktop.FileManager1",
                            (char*)"/org/freedesktop/FileManager1",
                            (char*)"org.freedesktop.FileManager1.ShowItems",
                            address,
                            (char*)"string:",
                            nullptr};
        char* openArgs[] = {xdgOpen, logFolder, nullptr};
        // Forks twice: the first child exits at once and is reaped below, while the second is
        // adopted by the system and can wait for its programs without leaving a zombie or blocking
        // the launcher.
        pid_t child = fork();
        if (child == 0) {
            setsid();
            pid_t detached = fork();
            if (detached < 0) _exit(127);
            if (detached > 0) _exit(0);
            int status = haveDbus ? runAndWait(showArgs) : -1;
            // Tried when dbus-send is missing or ended with an error.
            if (status != 0 && haveOpen) runAndWait(openArgs);
            _exit(0);
        }
        if (child > 0) {
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            // Means that the helper was started. How its programs ended is not passed back.
            shown = true;
        }
    }
    if (!shown && !folderMakeAndOpen(stateFolder))
        LOGF(LOG_WARN, "prefs: the log folder %s could not be opened", stateFolder);
}
