/*
 * Builds a game's list of file entries from a JSON array and holds the tests for their fields.
 * filesBuild hands each object of the array to elementRead, which judges it in numbered steps and
 * stores it, leaves it out with a warning or reports that memory ran out. Texts point into the
 * parsed JSON until the last step copies them into the record's arena, so the JSON must live until
 * the build returns. The new array replaces the old one only when the whole walk has succeeded.
 */
#include "catalog/game_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config.h"
#include "core/arena.h"
#include "core/log.h"
#include "base/json.h"

GameFiles g_pageFiles;

static bool (*s_allocHook)() = nullptr;

// A hook that returns true makes an allocation count as failed; null switches this off. It is
// asked before the entry array, before each non-empty text copy and before the joined runtime
// steps.
void filesSetAllocHook(bool (*fail)()) { s_allocHook = fail; }

static bool allocRefused() { return s_allocHook && s_allocHook(); }

struct RoleName {
    const char* name;
    FileRole role;
};

// Eight names, "manual" to "hints", fall together as FILE_ROLE_DOCUMENT and five as
// FILE_ROLE_OTHER. An entry stores the role alone, so the word it came from cannot be recovered
// later.
static const RoleName kRoles[] = {
    {"game", FILE_ROLE_GAME},
    {"installer", FILE_ROLE_INSTALLER},
    {"configurator", FILE_ROLE_CONFIGURATOR},
    {"editor", FILE_ROLE_EDITOR},
    {"runtime", FILE_ROLE_RUNTIME},
    {"utility", FILE_ROLE_UTILITY},
    {"manual", FILE_ROLE_DOCUMENT},
    {"guide", FILE_ROLE_DOCUMENT},
    {"instructions", FILE_ROLE_DOCUMENT},
    {"reference", FILE_ROLE_DOCUMENT},
    {"readme", FILE_ROLE_DOCUMENT},
    {"keys", FILE_ROLE_DOCUMENT},
    {"copy_protection", FILE_ROLE_DOCUMENT},
    {"hints", FILE_ROLE_DOCUMENT},
    {"save", FILE_ROLE_SAVE},
    {"level", FILE_ROLE_LEVEL},
    {"archive", FILE_ROLE_ARCHIVE},
    {"config", FILE_ROLE_OTHER},
    {"music", FILE_ROLE_OTHER},
    {"graphics", FILE_ROLE_OTHER},
    {"media", FILE_ROLE_OTHER},
    {"other", FILE_ROLE_OTHER},
};

// DOS extenders and interpreters that a game array must not name as the
// game itself: starting one runs nothing the player wants.
static const char* const kDosRuntimes[] = {
    "cwsdpmi", "cwsdpr0", "cwsparam", "dos32a", "dos4gw", "rtm", "dpmi16bi", "qbasic", "brun45",
};

// Compared exactly, so lower case is required. "none" is a value of its own; an entry without the
// field never gets to this list.
static const char* const kInstallerKinds[] = {
    "inno", "nsis", "msi", "installshield", "wise", "createinstall", "setupfactory", "sfx", "none",
};

// Case counts, so "Game" is unknown. Null and unknown names both give -1, and elementRead then
// leaves the entry out.
int filesRoleFind(const char* name) {
    if (!name) return -1;
    for (const RoleName& r : kRoles) {
        if (strcmp(name, r.name) == 0) return (int)r.role;
    }
    return -1;
}

// elementRead works out the same condition for a new element, whose url is not stored yet, and
// compares the two in its duplicate test. A change here has to be made there as well.
bool filesIsInstallSource(const FileEntry* entry) {
    return entry && entry->role == FILE_ROLE_ARCHIVE && !entry->folder && entry->url && entry->url[0];
}

static bool isSeparator(char c) { return c == '/' || c == '\\'; }

// ".." at the start or after a separator, followed by the end or a separator.
static bool hasDotDotComponent(const char* s) {
    for (size_t i = 0; s[i]; i++) {
        // Only a whole component counts: "a/../b" matches at index 2, while "a..b" and "..." do
        // not. The tests stop at the first mismatch, so s[i + 2] is read only after two dots were
        // seen.
        if ((i == 0 || isSeparator(s[i - 1])) && s[i] == '.' && s[i + 1] == '.' &&
            (s[i + 2] == 0 || isSeparator(s[i + 2]))) {
            return true;
        }
    }
    return false;
}

static bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool isDigit(char c) { return c >= '0' && c <= '9'; }
static bool isControl(unsigned char c) { return c < 0x20 || c == 127; }

// Names may hold folders, with either separator, but cannot start at a root or a drive: "C:x" is
// refused, while a colon further on passes. Bytes of 128 and up pass in any encoding.
bool filesNameSafe(const char* name) {
    if (!name) return false;
    size_t length = strlen(name);
    if (length < 1 || length > FILES_NAME_MAX) return false;
    if (isSeparator(name[0])) return false;
    if (isAsciiLetter(name[0]) && name[1] == ':') return false;
    if (hasDotDotComponent(name)) return false;
    for (const char* p = name; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (isControl(c) || strchr("\"*<>?|", c)) return false;
    }
    return true;
}

// The first character must be a letter or digit, which rules out ".." and "-x"; "1.0-beta_2"
// passes. The argument must not be null.
static bool versionSafe(const char* version) {
    size_t length = strlen(version);
    if (length < 1 || length > FILES_VERSION_MAX) return false;
    if (!isAsciiLetter(version[0]) && !isDigit(version[0])) return false;
    for (const char* p = version; *p; p++) {
        if (!isAsciiLetter(*p) && !isDigit(*p) && *p != '-' && *p != '.' && *p != '_') return false;
    }
    return true;
}

// workdir and mount: empty or a path that stays below the game folder.
static bool relativePathSafe(const char* path) {
    if (!path[0]) return true;
    // Stricter than filesNameSafe on one point: a colon is refused anywhere, not just after a
    // first letter.
    if (isSeparator(path[0]) || strchr(path, ':') || hasDotDotComponent(path)) return false;
    for (const char* p = path; *p; p++) {
        if (isControl((unsigned char)*p)) return false;
    }
    return true;
}

// Nine digits at most, so the largest value, 999999999, fits a 32-bit int. A JSON number arrives
// here as rounded text: -5 fails on its sign and 3000.4 has become "3000".
static bool cpuCyclesValid(const char* value) {
    if (strcmp(value, "auto") == 0 || strcmp(value, "max") == 0) return true;
    size_t length = strlen(value);
    if (length < 1 || length > 9) return false;
    for (const char* p = value; *p; p++) {
        if (!isDigit(*p)) return false;
    }
    return true;
}

// Upper-case hex digits are refused. A failure costs the entry its hash and nothing else.
static bool sha256Valid(const char* value) {
    if (strlen(value) != FILES_SHA256_LENGTH) return false;
    for (const char* p = value; *p; p++) {
        if (!isDigit(*p) && !(*p >= 'a' && *p <= 'f')) return false;
    }
    return true;
}

// Up to four digits, returned in *value; the count of digits read.
static int digitsRead(const char* s, int* value) {
    int count = 0;
    *value = 0;
    // Four digits keep the value at 9999 or less. A fifth one stays unread, and wineDesktopValid
    // then finds it where the 'x' or the end should be and refuses.
    while (count < 4 && isDigit(s[count])) {
        *value = *value * 10 + (s[count] - '0');
        count++;
    }
    return count;
}

// "WxH", nothing before or after; 320..4096 by 200..4096.
static bool wineDesktopValid(const char* value) {
    if (!value[0]) return true;
    int width = 0, height = 0;
    // "1024x768" gives a = 4 with the 'x' at index 4, then b = 3 with the terminator at index 8.
    // "10240x768" fails, because index 4 holds '0'.
    int a = digitsRead(value, &width);
    if (a == 0 || value[a] != 'x') return false;
    int b = digitsRead(value + a + 1, &height);
    if (b == 0 || value[a + 1 + b] != 0) return false;
    return width >= 320 && width <= 4096 && height >= 200 && height <= 4096;
}

// Checks the characters alone. An empty value passes and means that none was given; elementRead
// tests the length.
static bool wineDllValid(const char* value) {
    for (const char* p = value; *p; p++) {
        if (!(*p >= 'a' && *p <= 'z') && !isDigit(*p) && !strchr("_.=,;", *p)) return false;
    }
    return true;
}

static bool startsWith(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// A step passes only as one of the known forms, each with an optional "windows " in front: a
// "needs" line, a copy with an arrow, or one of five prefixes followed by a path. ".." is refused
// even inside a file name, unlike in hasDotDotComponent.
bool filesRuntimeStepValid(const char* step) {
    if (!step) return false;
    size_t length = strlen(step);
    if (length < 1 || length > FILES_RUNTIME_STEP_MAX) return false;
    if (strstr(step, "..") || strchr(step, '\\') || strchr(step, ':')) return false;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)step[i];
        if (isControl(c) || strchr("\"*<?|", c)) return false;
        // '>' may appear only as the head of " -> ". Looking one character ahead reads the
        // terminator at worst.
        if (c == '>' && !(i >= 2 && step[i - 2] == ' ' && step[i - 1] == '-' && step[i + 1] == ' ')) return false;
    }
    const char* p = step;
    if (startsWith(p, "windows ")) p += 8;
    if (strcmp(p, "needs directplay") == 0 || strcmp(p, "needs win16") == 0) return true;
    if (startsWith(p, "copy pack/") || startsWith(p, "copy game/")) {
        // Both prefixes are ten characters long. In "copy pack/a.dll -> b.dll" the arrow is at
        // offset 5 of source and arrow[4] is the 'b'. "copy pack/ -> b.dll" fails, as the arrow
        // sits at source itself and no file is named.
        const char* source = p + 10;
        const char* arrow = strstr(source, " -> ");
        return arrow && arrow > source && arrow[4] != 0;
    }
    static const char* const kPathForms[] = {"syswow64 pack/", "system32 pack/", "syswow64 game/", "system32 game/",
                                             "register game/"};
    for (const char* form : kPathForms) {
        if (startsWith(p, form)) return p[strlen(form)] != 0;
    }
    return false;
}

// Matches origin (trailing '/' dropped) followed by suffix at the start of url.
static const char* afterBase(const char* url, const char* origin, const char* suffix) {
    if (!origin || !origin[0]) return nullptr;
    char base[FILES_URL_MAX + 16];
    size_t length = strlen(origin);
    while (length > 0 && origin[length - 1] == '/') length--;
    if (length == 0) return nullptr;
    // Both suffixes in use begin with a slash, so an origin followed by further letters of a
    // longer host name does not match. A base that does not fit is refused, since a cut one would
    // match too much.
    int written = snprintf(base, sizeof base, "%.*s%s", (int)length, origin, suffix);
    if (written < 0 || (size_t)written >= sizeof base) return nullptr;
    if (strncmp(url, base, (size_t)written) != 0) return nullptr;
    return url + written;
}

bool filesUrlAllowed(const char* url) {
    if (!url || !url[0]) return false;
    const char* rest = afterBase(url, configFilesOrigin(), "/VNT/");
    if (!rest) rest = afterBase(url, configMirrorOrigin(), "/");
    if (!rest) return false;
    // The HTTP client folds dot segments and servers decode %2e and %2f
    // before they look the path up: any of them could lead the download out
    // of the folder the prefix names.
    for (const char* p = rest; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (c <= 0x20 || c == 127 || c == '\\') return false;
        // The two characters are tested in order, so a '%' at the end of the URL does not lead
        // past the terminator. A '%' with any other pair is accepted.
        if (c == '%' && p[1] && p[2]) {
            char pair[3] = {p[1], p[2], 0};
            if (strcasecmp(pair, "2e") == 0 || strcasecmp(pair, "2f") == 0 || strcasecmp(pair, "5c") == 0) return false;
        }
    }
    // Looks at the path one segment at a time. '?' and '#' end it, so "a/..?x" is refused for its
    // segment "..", while dots inside a query are not judged.
    const char* segment = rest;
    while (true) {
        const char* end = segment;
        while (*end && *end != '/' && *end != '?' && *end != '#') end++;
        size_t n = (size_t)(end - segment);
        if ((n == 1 && segment[0] == '.') || (n == 2 && segment[0] == '.' && segment[1] == '.')) return false;
        if (*end != '/') break;
        segment = end + 1;
    }
    return true;
}

// A flag key: JSON true or a non-zero number.
static bool flagRead(const JsonValue* object, const char* key) {
    const JsonValue* v = jsonMember(object, key);
    if (!v) return false;
    // Bools are read through number too, so this depends on the parser storing true as a non-zero
    // number. The string "true" counts as not set.
    return (v->type == JSON_BOOL || v->type == JSON_NUMBER) && v->number != 0;
}

// Present and not JSON null.
static const JsonValue* given(const JsonValue* object, const char* key) {
    const JsonValue* v = jsonMember(object, key);
    return v && v->type != JSON_NULL ? v : nullptr;
}

// The name as it goes into warnings: at most 200 bytes, control bytes shown
// as '?', so that a hostile name cannot write lines of its own into the log.
struct ShownName {
    // The most nameShown writes: FILES_NAME_MAX bytes, three dots and the terminator.
    char text[FILES_NAME_MAX + 4];
};

// Used before the name has been checked, so it has to cope with any length and any byte. The
// result is returned by value, and elementRead keeps it in a local so that its pointer into the
// text stays good.
static ShownName nameShown(const char* name) {
    ShownName shown;
    size_t i = 0;
    for (; name[i] && i < FILES_NAME_MAX; i++) {
        unsigned char c = (unsigned char)name[i];
        shown.text[i] = isControl(c) ? '?' : (char)c;
    }
    if (name[i]) {
        memcpy(shown.text + i, "...", 3);
        i += 3;
    }
    shown.text[i] = 0;
    return shown;
}

// Looks at the last component, ignoring case. "BIN/DOS4GW.EXE" gives "DOS4GW.EXE", where n is 6
// and the length 10 is n + 4 with a listed ending. The exact lengths keep longer names apart:
// "rtmgame.exe" begins with "rtm" but has 11 characters, not 3 or 7.
static bool runtimeFileName(const char* name) {
    const char* last = name;
    for (const char* p = name; *p; p++) {
        if (isSeparator(*p)) last = p + 1;
    }
    size_t length = strlen(last);
    for (const char* runtime : kDosRuntimes) {
        size_t n = strlen(runtime);
        if (strncasecmp(last, runtime, n) != 0) continue;
        if (length == n) return true;
        if (length == n + 4 && (strcasecmp(last + n, ".exe") == 0 || strcasecmp(last + n, ".ovl") == 0 ||
                                strcasecmp(last + n, ".com") == 0)) {
            return true;
        }
    }
    return false;
}

static bool installerKnown(const char* kind) {
    for (const char* known : kInstallerKinds) {
        if (strcmp(kind, known) == 0) return true;
    }
    return false;
}

// The texts of one element, pointing into the parsed document until the
// entry is stored.
enum TextField : int {
    TEXT_LABEL,
    TEXT_ARGUMENTS,
    TEXT_WORKDIR,
    TEXT_FORMAT,
    TEXT_ENCODING,
    TEXT_LANGUAGE,
    TEXT_MOUNT,
    TEXT_NOTE,
    TEXT_URL,
    TEXT_SHA256,
    TEXT_REQUIRES_VERSION,
    TEXT_REASON,
    // This and the next must stay neighbours in this order: elementRead subtracts TEXT_CPU_CYCLES
    // to get index 0 or 1 of ElementTexts::cycles.
    TEXT_CPU_CYCLES,
    TEXT_CPU_CYCLES_PROTECTED,
    TEXT_COUNT,
};

struct TextKey {
    const char* key;
    size_t max;
};

// Indexed by TextField, so the rows must keep the order of the enum. max counts bytes without the
// terminator, and a longer text costs the whole entry.
static const TextKey kTextKeys[TEXT_COUNT] = {
    {"label", FILES_LABEL_MAX},
    {"arguments", FILES_ARGUMENTS_MAX},
    {"workdir", FILES_WORKDIR_MAX},
    {"format", FILES_FORMAT_MAX},
    {"encoding", FILES_ENCODING_MAX},
    {"language", FILES_LANGUAGE_MAX},
    {"mount", FILES_MOUNT_MAX},
    {"note", FILES_NOTE_MAX},
    {"url", FILES_URL_MAX},
    {"sha256", FILES_SHA256_READ_MAX},
    {"requires_version", FILES_REQUIRES_VERSION_MAX},
    {"reason", FILES_REASON_MAX},
    {"cpu_cycles", FILES_CPU_CYCLES_MAX},
    {"cpu_cycles_protected", FILES_CPU_CYCLES_MAX},
};

// Numbers given for the two cycle settings are written as integers.
constexpr size_t CYCLES_NUMBER_BUFFER = 400;

// A text points into the parsed JSON or, for a cycle setting given as a number, into cycles of the
// same struct, so a copied struct would still point at the first one's buffers. 400 bytes hold any
// finite double written with "%.0f", which has 309 digits at most.
struct ElementTexts {
    const char* text[TEXT_COUNT];
    char cycles[2][CYCLES_NUMBER_BUFFER];
};

// READ_LEFT_OUT costs one element and the walk goes on; READ_NO_MEMORY ends the whole build.
enum ReadResult { READ_STORED, READ_LEFT_OUT, READ_NO_MEMORY };

// Empty texts share a constant "" and take no arena space, so the text fields of a stored entry
// are never null.
static bool textCopy(Arena* arena, const char* text, const char** out) {
    size_t length = strlen(text);
    if (length == 0) {
        *out = "";
        return true;
    }
    if (allocRefused()) return false;
    char* copy = (char*)arenaAlloc(arena, length + 1);
    if (!copy) return false;
    memcpy(copy, text, length + 1);
    *out = copy;
    return true;
}

// The "runtime" strings joined with line breaks, in the arena.
static bool stepsJoin(Arena* arena, const JsonValue* steps, const char** out) {
    *out = "";
    if (!steps || steps->count == 0) return true;
    size_t total = 0;
    // The extra byte for each step pays for the line break after it or, for the last one, the
    // terminator: "ab" and "c" need 3 + 2 = 5. elementRead has already checked that each value is
    // a string without control bytes, so a line break in the result can only be a separator.
    for (uint32_t i = 0; i < steps->count; i++) total += strlen(steps->values[i]->text) + 1;
    if (allocRefused()) return false;
    char* joined = (char*)arenaAlloc(arena, total);
    if (!joined) return false;
    char* p = joined;
    for (uint32_t i = 0; i < steps->count; i++) {
        size_t n = strlen(steps->values[i]->text);
        if (i) *p++ = '\n';
        memcpy(p, steps->values[i]->text, n);
        p += n;
    }
    *p = 0;
    *out = joined;
    return true;
}

// entries is the new array, not yet the record's. stored is both the next free slot and the end of
// the range searched for duplicates.
struct BuildState {
    GameFiles* files;
    FileEntry* entries;
    uint32_t stored;
    int sources;  // install archives stored so far
};

// Fills a local entry and touches the array and the arena only in the last step, so an element
// that is left out leaves nothing behind. Faults in DOSBox settings, paths and the hash cost the
// value alone; faults in type, role, size, name, version, platform or Wine fields cost the whole
// entry. Results of jsonMemberText are compared without a null test, so a missing member has to
// come back as an empty string.
static ReadResult elementRead(BuildState* b, const JsonValue* el, ElementTexts* t) {
    const int game = b->files->gameId;
    FileEntry e = {};

    // 1. Type and role.
    const char* type = jsonMemberText(el, "type");
    int role = filesRoleFind(jsonMemberText(el, "role"));
    bool isFolder = strcmp(type, "folder") == 0;
    if ((!isFolder && strcmp(type, "file") != 0) || role < 0) {
        LOGF(LOG_WARN, "files: game %d: an entry has an unknown type or role and is left out", game);
        return READ_LEFT_OUT;
    }
    e.folder = isFolder;
    e.role = (uint32_t)role;
    const char* name = jsonMemberText(el, "name");
    const ShownName shown = nameShown(name);
    const char* n = shown.text;

    // 2. The game entry must not be a DOS extender or interpreter.
    if (role == FILE_ROLE_GAME && runtimeFileName(name)) {
        LOGF(LOG_WARN, "files: game %d: %s is a runtime file and is not accepted as the game entry", game, n);
        return READ_LEFT_OUT;
    }

    // 3. Order and marks.
    e.order = jsonMemberInt(el, "order");
    e.mandatory = flagRead(el, "mandatory");
    e.required = flagRead(el, "required");
    e.visible = 1;
    // Only an explicit false or 0 hides an entry; a missing or wrongly typed mark leaves it
    // visible. required must have been read before this, because it overrides the mark.
    const JsonValue* visible = jsonMember(el, "visible");
    if (visible && (visible->type == JSON_BOOL || visible->type == JSON_NUMBER) && visible->number == 0) {
        if (e.required) {
            LOGF(LOG_WARN, "files: game %d: %s is required and cannot be hidden; the mark is ignored", game, n);
        } else {
            e.visible = 0;
        }
    }

    // 4. Phase.
    const char* phase = jsonMemberText(el, "phase");
    if (role == FILE_ROLE_INSTALLER || role == FILE_ROLE_CONFIGURATOR) {
        if (strcmp(phase, "first_run") == 0) {
            e.firstRun = 1;
        } else if (strcmp(phase, "anytime") == 0) {
            e.firstRun = 0;
        } else if (phase[0]) {
            LOGF(LOG_WARN, "files: game %d: %s has an unknown phase and it is ignored", game, n);
        }
    } else if (phase[0]) {
        LOGF(LOG_WARN, "files: game %d: %s carries a phase outside an installer or configurator and it is ignored",
             game, n);
    }

    // 5. Menu.
    const char* menu = jsonMemberText(el, "menu");
    if (strcmp(menu, "play") == 0) {
        e.menu = FILES_MENU_PLAY;
    } else if (strcmp(menu, "gear") == 0) {
        e.menu = FILES_MENU_GEAR;
    } else if (strcmp(menu, "none") == 0) {
        e.menu = FILES_MENU_NONE;
    } else if (menu[0]) {
        LOGF(LOG_WARN, "files: game %d: %s has an unknown menu and it is ignored", game, n);
    }

    // 6. Size and the default mark.
    if (const JsonValue* size = given(el, "size")) {
        // The range is tested before the cast, as converting a double that does not fit is
        // undefined. Written as a negated range, the test also refuses NaN.
        if (size->type != JSON_NUMBER || !(size->number >= 0 && size->number <= FILES_SIZE_LIMIT)) {
            LOGF(LOG_WARN, "files: game %d: an entry has an invalid size and is left out", game);
            return READ_LEFT_OUT;
        }
        e.size = (uint64_t)size->number;
        // A folder keeps the number it was given, but its size is not marked as known.
        e.sizeKnown = !e.folder;
    }
    e.isDefault = flagRead(el, "default");

    // 7. Version and name.
    const char* version = jsonMemberText(el, "version");
    if (!versionSafe(version) || !filesNameSafe(name)) {
        LOGF(LOG_WARN, "files: game %d: an entry has an unsafe name or version and is left out", game);
        return READ_LEFT_OUT;
    }

    // 8. Texts.
    for (int i = 0; i < TEXT_COUNT; i++) {
        // A value of another type reads as an empty text, except that numbers are accepted for the
        // two cycle settings.
        const JsonValue* v = jsonMember(el, kTextKeys[i].key);
        const char* text = "";
        if (v && v->type == JSON_STRING) {
            text = v->text;
        } else if (v && v->type == JSON_NUMBER && (i == TEXT_CPU_CYCLES || i == TEXT_CPU_CYCLES_PROTECTED)) {
            char* buffer = t->cycles[i - TEXT_CPU_CYCLES];
            int written = snprintf(buffer, CYCLES_NUMBER_BUFFER, "%.0f", v->number);
            if (written < 0 || (size_t)written >= CYCLES_NUMBER_BUFFER) buffer[0] = 0;
            text = buffer;
        }
        if (strlen(text) > kTextKeys[i].max) {
            LOGF(LOG_WARN, "files: game %d: an entry has an over-long text field and is left out", game);
            return READ_LEFT_OUT;
        }
        t->text[i] = text;
    }

    // 9. DOSBox settings belong to the game entry.
    const char** cycles = &t->text[TEXT_CPU_CYCLES];
    const char** cyclesProtected = &t->text[TEXT_CPU_CYCLES_PROTECTED];
    // This goes before the two validity tests, so a setting outside the game role gets one warning
    // and not a second one about its value. Writing through the pointers clears the slots that the
    // last step copies.
    if (role != FILE_ROLE_GAME && ((*cycles)[0] || (*cyclesProtected)[0])) {
        LOGF(LOG_WARN, "files: game %d: %s carries a DOSBox setting outside the game role and the setting is ignored",
             game, n);
        *cycles = "";
        *cyclesProtected = "";
    }
    if ((*cycles)[0] && !cpuCyclesValid(*cycles)) {
        LOGF(LOG_WARN, "files: game %d: %s has an invalid cpu_cycles and the value is ignored", game, n);
        *cycles = "";
    }
    if ((*cyclesProtected)[0] && !cpuCyclesValid(*cyclesProtected)) {
        LOGF(LOG_WARN, "files: game %d: %s has an invalid cpu_cycles_protected and the value is ignored", game, n);
        *cyclesProtected = "";
    }
    // Only whole numbers count: 16.5 becomes 16 as an int, differs from the original and is
    // refused. The range test stands before the cast to int, which would be undefined for a huge
    // number.
    if (const JsonValue* memsize = given(el, "memsize")) {
        if (role != FILE_ROLE_GAME) {
            LOGF(LOG_WARN, "files: game %d: %s carries memsize outside the game role and the value is ignored", game,
                 n);
        } else if (memsize->type == JSON_NUMBER && memsize->number >= 1 && memsize->number <= FILES_MEMSIZE_MAX &&
                   memsize->number == (double)(int)memsize->number) {
            e.memsize = (uint32_t)memsize->number;
        } else {
            LOGF(LOG_WARN, "files: game %d: %s has an invalid memsize and the value is ignored", game, n);
        }
    }
    if (flagRead(el, "null_page")) {
        if (role == FILE_ROLE_GAME) {
            e.nullPage = 1;
        } else {
            LOGF(LOG_WARN, "files: game %d: %s carries null_page outside the game role and the value is ignored", game,
                 n);
        }
    }

    // 10. Working folder and mount stay below the game folder.
    if (!relativePathSafe(t->text[TEXT_WORKDIR]) || !relativePathSafe(t->text[TEXT_MOUNT])) {
        LOGF(LOG_WARN, "files: game %d: %s has an unsafe workdir or mount and the value is ignored", game, n);
        // One bad path clears both, since the test does not tell which of them failed.
        t->text[TEXT_WORKDIR] = "";
        t->text[TEXT_MOUNT] = "";
    }

    // 11. Checksum.
    if (t->text[TEXT_SHA256][0] && !sha256Valid(t->text[TEXT_SHA256])) {
        LOGF(LOG_WARN, "files: game %d: %s has an invalid sha256 and the hash is ignored", game, n);
        t->text[TEXT_SHA256] = "";
    }

    // 12. Platform.
    const char* platform = jsonMemberText(el, "platform");
    if (strcmp(platform, "windows") == 0) {
        // A missing platform counts as "dos" and leaves this at 0. Step 16 relies on it to accept
        // Wine settings.
        e.windows = 1;
    } else if (platform[0] && strcmp(platform, "dos") != 0) {
        LOGF(LOG_WARN, "files: game %d: %s has an unknown platform and is left out", game, n);
        return READ_LEFT_OUT;
    }

    // 13 to 15. Windows fields.
    const char* installer = jsonMemberText(el, "installer");
    // Collects the faults of several fields so that they end in one warning below. An unknown
    // installer kind has its own message and returns at once.
    bool windowsFieldsOk = strlen(installer) <= FILES_INSTALLER_MAX;
    if (windowsFieldsOk && installer[0] && !installerKnown(installer)) {
        LOGF(LOG_WARN, "files: game %d: %s has an unknown installer kind and is left out", game, n);
        return READ_LEFT_OUT;
    }
    const JsonValue* steps = given(el, "runtime");
    if (steps) {
        if (steps->type != JSON_ARRAY) {
            windowsFieldsOk = false;
        } else {
            for (uint32_t i = 0; i < steps->count && windowsFieldsOk; i++) {
                const JsonValue* step = steps->values[i];
                // The type is tested before the text is read. stepsJoin later reads these texts
                // without testing them again.
                windowsFieldsOk = step->type == JSON_STRING && filesRuntimeStepValid(step->text);
            }
        }
    }
    const char* wineDesktop = jsonMemberText(el, "wine_desktop");
    const char* wineDll = jsonMemberText(el, "wine_dll");
    if (strlen(wineDesktop) > FILES_WINE_DESKTOP_MAX || !wineDesktopValid(wineDesktop) ||
        strlen(wineDll) > FILES_WINE_DLL_MAX || !wineDllValid(wineDll)) {
        windowsFieldsOk = false;
    }
    if (!windowsFieldsOk) {
        LOGF(LOG_WARN, "files: game %d: %s has an invalid Windows field and is left out", game, n);
        return READ_LEFT_OUT;
    }

    // 16. Wine settings belong to a Windows game entry.
    bool hasSteps = steps && steps->count > 0;
    // Here the whole entry goes, not just the setting. An empty "runtime" array sets nothing and
    // is accepted on any entry.
    if ((hasSteps || wineDesktop[0] || wineDll[0]) && !(role == FILE_ROLE_GAME && e.windows)) {
        LOGF(LOG_WARN, "files: game %d: %s carries a Wine setting outside a Windows game entry and is left out", game,
             n);
        return READ_LEFT_OUT;
    }

    // 17. Duplicates.
    bool source = role == FILE_ROLE_ARCHIVE && !e.folder && t->text[TEXT_URL][0];
    // The first entry wins. Name and version are compared without regard to case, and an install
    // archive clashes only with another install archive, so it may share both with an ordinary
    // entry.
    for (uint32_t i = 0; i < b->stored; i++) {
        const FileEntry* other = &b->entries[i];
        if (strcasecmp(other->name, name) == 0 && strcasecmp(other->version, version) == 0 &&
            filesIsInstallSource(other) == source) {
            LOGF(LOG_WARN, "files: game %d: %s appears twice in version %s and the second is left out", game, n,
                 version);
            return READ_LEFT_OUT;
        }
    }

    // 18. Install archives.
    if (source) {
        // Sources are counted when they are stored, so one refused by a later test does not use up
        // a place.
        if (b->sources >= FILES_MAX_INSTALL_SOURCES) {
            LOGF(LOG_WARN, "files: game %d: install sources are cut at %d", game, FILES_MAX_INSTALL_SOURCES);
            return READ_LEFT_OUT;
        }
        if (!filesUrlAllowed(t->text[TEXT_URL])) {
            LOGF(LOG_WARN, "files: game %d: the install source %s is not on the download host and is left out", game,
                 n);
            return READ_LEFT_OUT;
        }
        const char* status = jsonMemberText(el, "status");
        // "blocked" and "ready" both make the version listed. Any other status still stores the
        // entry, but with listed at 0. A blocked one without a reason is kept and merely warned
        // about.
        if (strcmp(status, "blocked") == 0) {
            e.blocked = 1;
            e.listed = 1;
            if (!t->text[TEXT_REASON][0]) {
                LOGF(LOG_WARN, "files: game %d: the blocked version %s has no reason", game, version);
            }
        } else if (strcmp(status, "ready") == 0) {
            e.listed = 1;
        } else {
            LOGF(LOG_WARN, "files: game %d: the install source of %s has no status and is not listed", game, version);
        }
        const JsonValue* readyOn = jsonMember(el, "ready_on");
        // Each known name sets its own bit, so order and repeats do not matter. Unknown names and
        // values that are not strings are skipped without a warning.
        if (readyOn && readyOn->type == JSON_ARRAY) {
            for (uint32_t i = 0; i < readyOn->count; i++) {
                const JsonValue* p = readyOn->values[i];
                if (p->type != JSON_STRING) continue;
                if (strcmp(p->text, "linux-wayland") == 0) e.readyOn |= FILES_READY_LINUX_WAYLAND;
                if (strcmp(p->text, "linux-x11") == 0) e.readyOn |= FILES_READY_LINUX_X11;
                if (strcmp(p->text, "windows") == 0) e.readyOn |= FILES_READY_WINDOWS;
            }
        }
    }

    // 19. Store, with every text copied into the record's arena.
    Arena* arena = b->files->arena;
    // Must keep the order of TextField, as the loop below pairs fields[i] with text[i]. A swap
    // would compile and put texts into the wrong members.
    const char** fields[TEXT_COUNT] = {
        &e.label, &e.arguments, &e.workdir, &e.format, &e.encoding, &e.language, &e.mount,
        &e.note, &e.url, &e.sha256, &e.requiresVersion, &e.reason, &e.cpuCycles, &e.cpuCyclesProtected,
    };
    // Stops at the first copy that fails. What was copied before that stays in the arena, since
    // nothing here gives it back.
    bool copied = textCopy(arena, version, &e.version) && textCopy(arena, name, &e.name) &&
                  textCopy(arena, installer, &e.installer) && textCopy(arena, wineDesktop, &e.wineDesktop) &&
                  textCopy(arena, wineDll, &e.wineDll) && stepsJoin(arena, steps, &e.runtimeSteps);
    for (int i = 0; i < TEXT_COUNT && copied; i++) copied = textCopy(arena, t->text[i], fields[i]);
    if (!copied) return READ_NO_MEMORY;
    // The entry is copied by value, but its texts stay in the arena, so the arena must live as
    // long as the array.
    b->entries[b->stored++] = e;
    if (source) b->sources++;
    return READ_STORED;
}

// Without a JSON array the record is left as it is and its current entries are returned. Otherwise
// null means that the build failed, and the old entries and their count are untouched.
FileEntry* filesBuild(GameFiles* files, const JsonValue* array) {
    if (!files) return nullptr;
    if (!array || array->type != JSON_ARRAY) return files->entries;
    uint32_t capacity = array->count < (uint32_t)FILES_MAX_ENTRIES ? array->count : (uint32_t)FILES_MAX_ENTRIES;
    // calloc may return null for zero elements, which would look like a lack of memory. With one
    // slot an empty array gives a valid pointer and an entryCount of 0.
    if (capacity == 0) capacity = 1;
    if (!files->arena || allocRefused()) return nullptr;
    FileEntry* entries = (FileEntry*)calloc(capacity, sizeof(FileEntry));
    if (!entries) return nullptr;
    BuildState b = {files, entries, 0, 0};
    ElementTexts texts;
    // The limit counts stored entries, not elements read, so rejected ones do not use up places.
    // stored cannot pass capacity, which is the smaller of the element count and
    // FILES_MAX_ENTRIES, or 1.
    for (uint32_t i = 0; i < array->count && b.stored < (uint32_t)FILES_MAX_ENTRIES; i++) {
        const JsonValue* el = array->values[i];
        if (!el || el->type != JSON_OBJECT) continue;
        if (elementRead(&b, el, &texts) == READ_NO_MEMORY) {
            free(entries);
            return nullptr;
        }
    }
    // The old array goes only now that the new one is complete. Pointers to its entries, such as
    // one from documentEntryFind, are invalid from here on.
    free(files->entries);
    files->entries = entries;
    files->entryCount = b.stored;
    return entries;
}
