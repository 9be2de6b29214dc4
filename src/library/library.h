#pragma once
// The local library: the games the user added or installed, one small TOML
// file per game ("<data>/library/<id>.toml") beside its install manifest,
// read into the one library record at start-up. The installed folder is
// never stored: it is "<data>/games/<id>" when that folder is readable.
// Main thread only.
#include <cstddef>
#include <cstdint>

constexpr size_t LIBRARY_TITLE_SIZE = 160;
constexpr size_t LIBRARY_FOLDER_SIZE = 1100;
constexpr size_t LIBRARY_SOURCE_SIZE = 400;
constexpr size_t LIBRARY_ARCHIVE_SIZE = 160;
constexpr size_t LIBRARY_SHA256_SIZE = 65;
constexpr size_t LIBRARY_VERSION_SIZE = 41;
constexpr size_t LIBRARY_FIRST_RUN_SIZE = 2048;  // joined text stays below this
constexpr int LIBRARY_FIRST_RUN_LINES = 64;      // lines written to a file
constexpr size_t LIBRARY_DATA_DIR_SIZE = 1100;
constexpr size_t LIBRARY_PATH_SIZE = 1200;       // "<data>/library/<id>.manifest" and the like
constexpr long long LIBRARY_FILE_MAX = 1 << 20;  // a library file larger than this is damaged

// The game that comes with the launcher: "<exe>/../res/LX321".
constexpr int32_t LIBRARY_BUILTIN_ID = 615;
extern const char* const LIBRARY_BUILTIN_FOLDER;   // "LX321"
extern const char* const LIBRARY_BUILTIN_VERSION;  // "3.21"

// Texts are cut to fit their buffers.
struct LibraryEntry {
    int32_t id;  // at least 1
    int32_t builtIn;
    char title[LIBRARY_TITLE_SIZE];
    char folder[LIBRARY_FOLDER_SIZE];  // empty when not installed
    char source[LIBRARY_SOURCE_SIZE];  // download address it was installed from
    char archive[LIBRARY_ARCHIVE_SIZE];
    char sha256[LIBRARY_SHA256_SIZE];
    char version[LIBRARY_VERSION_SIZE];
    char firstRun[LIBRARY_FIRST_RUN_SIZE];  // done first-run steps, one per line, no final line break
    int32_t windows;
};

struct Library {
    LibraryEntry* entries;  // grown by doubling from 1
    int32_t count;
    int32_t capacity;
    uint32_t changes;  // stamp of the entries' last change (libraryChanged); 0 never stamped
    char dataDir[LIBRARY_DATA_DIR_SIZE];
};

// The process's one library record, filled by libraryOpen.
extern Library g_library;

// Start-up: zeroes the record, makes "<data>/library" and "<data>/games",
// reads every library file and adds the built-in game.
void libraryOpen();
// The same with the executable's folder given (libraryOpen passes exeDir).
void libraryOpenFrom(const char* exeFolder);
// Shutdown: frees the entries and zeroes the record.
void libraryFree();

// dirWalk visitor over "<data>/library"; user is the Library.
void libraryScanVisit(const char* name, int isFolder, void* library);
// Stores a copy: replaces the entry with the same id, else appends. The
// stored entry, or null when the array cannot grow.
LibraryEntry* libraryEntryPut(Library* library, const LibraryEntry* entry);
// Null when the library has no entry with that id.
LibraryEntry* libraryFind(Library* library, int32_t id);
// Gives changes a stamp no library of this process had before, so that what
// is made from the entries is made again. Put, forget, free and open call
// it; a caller that writes an entry in place (through libraryFind) calls it.
void libraryChanged(Library* library);
// Writes "<data>/library/<id>.toml" atomically; false (the TOML writer logs
// why) when it cannot be written.
bool libraryEntrySave(const LibraryEntry* entry);
// Removes the game's library file, its manifest and its entry; true when an
// entry was removed. The game folder is not touched.
bool libraryForget(int32_t id);
// The game page's "add to library": true when the game is in the library
// afterwards, with its file written.
bool libraryAddEntry(int32_t id, const char* title);
// Records a finished first-run step (names compare without regard to case);
// true when the entry's file holds it afterwards.
bool libraryFirstRunAdd(int32_t id, const char* step);

// Test seam: the nth allocation of this module from now on fails (0: none).
void libraryTestFailAlloc(int nth);
