#pragma once
// Per-game file arrays: the record that holds one game's versions, start
// files, documents and install archives, and the builder that turns the
// service's "files" array into checked entries. The builder is the
// launcher's guard against a bad or hostile array: every path, address,
// role and kind is checked before an entry is kept. Main thread only.
#include <cstddef>
#include <cstdint>

struct Arena;
struct HttpTransfer;
struct JsonValue;

constexpr int FILES_MAX_ENTRIES = 1024;
constexpr int FILES_MAX_VERSIONS = 32;
constexpr int FILES_MAX_SCREENSHOTS = 4;
constexpr int FILES_MAX_INSTALL_SOURCES = 50;
constexpr size_t FILES_CACHE_DIR_MAX = 1100;

// Longest accepted texts, in bytes without the terminator.
constexpr size_t FILES_VERSION_MAX = 40;
constexpr size_t FILES_NAME_MAX = 200;
constexpr size_t FILES_LABEL_MAX = 1024;
constexpr size_t FILES_ARGUMENTS_MAX = 1024;
constexpr size_t FILES_WORKDIR_MAX = 200;
constexpr size_t FILES_FORMAT_MAX = 40;
constexpr size_t FILES_ENCODING_MAX = 40;
constexpr size_t FILES_LANGUAGE_MAX = 8;
constexpr size_t FILES_MOUNT_MAX = 200;
constexpr size_t FILES_NOTE_MAX = 1024;
constexpr size_t FILES_URL_MAX = 1024;
constexpr size_t FILES_SHA256_READ_MAX = 128;
constexpr size_t FILES_SHA256_LENGTH = 64;
constexpr size_t FILES_REQUIRES_VERSION_MAX = 40;
constexpr size_t FILES_REASON_MAX = 1024;
constexpr size_t FILES_CPU_CYCLES_MAX = 48;
constexpr size_t FILES_INSTALLER_MAX = 40;
constexpr size_t FILES_WINE_DESKTOP_MAX = 16;
constexpr size_t FILES_WINE_DLL_MAX = 200;
constexpr size_t FILES_RUNTIME_STEP_MAX = 600;
constexpr double FILES_SIZE_LIMIT = 9007199254740992.0;  // 2^53
constexpr int FILES_MEMSIZE_MAX = 64;

// The "role" key: 22 names fold into 11 codes.
enum FileRole : uint32_t {
    FILE_ROLE_GAME = 0,
    FILE_ROLE_INSTALLER = 1,
    FILE_ROLE_CONFIGURATOR = 2,
    FILE_ROLE_EDITOR = 3,
    FILE_ROLE_RUNTIME = 4,
    FILE_ROLE_UTILITY = 5,
    FILE_ROLE_DOCUMENT = 6,  // manual, guide, instructions, reference, readme, keys, copy_protection, hints
    FILE_ROLE_SAVE = 7,
    FILE_ROLE_LEVEL = 8,
    FILE_ROLE_ARCHIVE = 9,
    FILE_ROLE_OTHER = 10,    // config, music, graphics, media, other
};

// Bits of `readyOn`.
constexpr uint32_t FILES_READY_LINUX_WAYLAND = 1;
constexpr uint32_t FILES_READY_LINUX_X11 = 2;
constexpr uint32_t FILES_READY_WINDOWS = 4;

// Values of `menu`.
constexpr uint32_t FILES_MENU_UNSET = 0;
constexpr uint32_t FILES_MENU_PLAY = 1;
constexpr uint32_t FILES_MENU_GEAR = 2;
constexpr uint32_t FILES_MENU_NONE = 3;

// One checked file of a game's array. Texts live in the owning record's
// arena and are never null (the empty text when not given); flags are 0 or 1.
struct FileEntry {
    uint32_t folder;          // "type" was "folder"
    uint32_t role;            // FileRole
    int32_t order;
    uint32_t mandatory;
    uint32_t required;
    uint32_t visible;         // a required entry stays visible
    uint32_t sizeKnown;       // a file with a valid "size"
    uint32_t memsize;         // DOSBox memory in MB, game entry only; 0 unset
    uint32_t nullPage;        // game entry only
    uint32_t isDefault;
    uint32_t blocked;         // install archives only
    uint32_t listed;          // install archives only: status ready or blocked
    uint32_t readyOn;         // FILES_READY_* bits, install archives only
    uint32_t firstRun;        // installer or configurator run on first start
    uint32_t menu;            // FILES_MENU_*
    uint64_t size;
    const char* version;
    const char* name;         // path inside the game folder, checked safe
    const char* label;
    const char* arguments;
    const char* workdir;      // relative, or empty
    const char* format;
    const char* encoding;
    const char* language;
    const char* mount;        // relative, or empty
    const char* note;
    const char* url;          // on the file host or its mirror, or empty
    const char* sha256;       // 64 lower-case hex digits, or empty
    const char* requiresVersion;
    const char* reason;
    const char* cpuCycles;           // "auto", "max", 1 to 9 digits, or empty
    const char* cpuCyclesProtected;
    uint32_t windows;         // "platform" was "windows"
    const char* installer;    // installer kind, or empty
    const char* runtimeSteps; // Windows support steps, one per line
    const char* wineDesktop;  // "WxH", or empty
    const char* wineDll;
};

// One game's file array. The fetch, the cache and the version list live in
// game_files_fetch; this module fills `entries`.
struct GameFiles {
    int32_t gameId;
    uint32_t state;           // 0 nothing, 1 fetching, 2 loaded, 3 failed
    uint32_t loads;
    int32_t changed;
    uint32_t platformsFiles;
    uint32_t screenshotCount;
    HttpTransfer* request;
    Arena* arena;             // every text of the entries
    FileEntry* entries;       // heap array owned by the record
    uint32_t entryCount;
    uint32_t versionCount;
    const char* description;
    const char* screenshots[FILES_MAX_SCREENSHOTS];
    const char* versions[FILES_MAX_VERSIONS];
    char cacheDir[FILES_CACHE_DIR_MAX];
    // The catalogue stamp that the last fetch was started for: a record
    // whose array the service already answered for that stamp, well or
    // badly, is not fetched again until the record is cleared.
    int32_t fetchedFor;
};

// The file array of the game the game page shows, which a game's start
// reads too: one per run. Main thread only.
extern GameFiles g_pageFiles;

// Builds up to FILES_MAX_ENTRIES entries from the JSON value of "files"
// into files->arena (which the caller has made) and stores them as
// files->entries and entryCount, freeing the entries the record held.
// Returns the entries; null when memory ran out, leaving the record as it
// was. A value that is not an array leaves the record unchanged and
// returns its current entries. Bad elements are left out or have their bad
// setting cleared, each with a warning naming files->gameId.
FileEntry* filesBuild(GameFiles* files, const JsonValue* array);

// The role code of a "role" name, or -1.
int filesRoleFind(const char* name);
// An install archive: role archive, a file, with a download address.
bool filesIsInstallSource(const FileEntry* entry);
// The name rule of entries: 1 to 200 bytes, relative, no drive letter, no
// ".." component under either separator, no control byte, 127, '"', '*',
// '<', '>', '?' or '|'.
bool filesNameSafe(const char* name);
// A download address that lies under the configured file host's "/VNT/"
// folder or the mirror's root, with nothing in the rest that could move it
// out of there (dot segments, encoded separators or dots, blanks, control
// bytes, backslashes).
bool filesUrlAllowed(const char* url);
// One Windows support step of a "runtime" array.
bool filesRuntimeStepValid(const char* step);

// Test seam: when set, asked before each allocation of filesBuild (the
// entry array, then each text copy); true makes that allocation fail.
void filesSetAllocHook(bool (*fail)());
