#pragma once
// Install manifests: every file of a game folder with its size and 64-bit
// FNV-1a content hash, as text sorted by path so a removal can tell the
// player's files (saves, changed settings) from the installed ones. Runs on
// the caller's thread (the unpack worker or the main thread); no state.
#include <cstddef>
#include <cstdint>

constexpr size_t MANIFEST_PATH_SIZE = 512;      // relative path: at most 511 bytes and a NUL
constexpr size_t MANIFEST_LINE_MAX = 575;       // longest line the reader takes, with its line feed
constexpr int MANIFEST_DEPTH_MAX = 32;          // folder nesting the writer walks
constexpr uint32_t MANIFEST_ENTRIES_MAX = 262144;  // list growth stops here
constexpr size_t MANIFEST_HASH_BLOCK = 65536;
constexpr uint64_t MANIFEST_HASH_START = 14695981039346656037ull;
constexpr uint64_t MANIFEST_HASH_PRIME = 1099511628211ull;

// "vnt-ruvva manifest 1", then "%016llx %llu %s\n" per file, sorted by path.
extern const char* const MANIFEST_HEADER;

struct ManifestEntry {
    char path[MANIFEST_PATH_SIZE];  // relative to the game folder, '/' between components
    uint64_t size;
    uint64_t hash;
};

// A zero-filled manifest is empty. Sorted by path (strcmp) once read or listed.
struct Manifest {
    ManifestEntry* entries;
    uint32_t count;
    uint32_t capacity;
};

// Lists folder, sorts and writes "<to>.tmp", flushed, renamed over to. False
// (nothing written, an old manifest left as it was) on any problem.
bool manifestWrite(const char* folder, const char* to);
// Writes a list as it stands (callers sort it), atomically like manifestWrite.
bool manifestSave(const Manifest* manifest, const char* to);
// False for a missing, unsafe or malformed file; then the list is empty and freed.
bool manifestRead(const char* path, Manifest* manifest);
// The writer's listing without the writing, sorted by path: regular files
// only (symbolic links and special files are not followed and not listed),
// the launcher's alias files left out, 32 folder levels at most. False, with
// the list freed, when any entry cannot be listed.
bool manifestList(const char* folder, Manifest* manifest);
// The dirWalk visitor of the listing; user is the walk's own state.
void manifestVisit(const char* name, int isFolder, void* user);
// False when the path has 512 bytes or more or the list cannot grow.
bool manifestAdd(Manifest* manifest, const char* path, uint64_t size, uint64_t hash);
int manifestCompare(const void* a, const void* b);
// Binary search of a sorted manifest; null when the path is not in it.
const ManifestEntry* manifestFind(const Manifest* manifest, const char* path);
void manifestFree(Manifest* manifest);

// A path the reader takes: not empty, relative, no ':' or '\\', no control
// byte or 127, no ".." component.
bool manifestPathSafe(const char* path);
// FNV-1a 64 of a regular file's bytes; clears *ok when the file cannot be
// opened, read or closed (also when it is not a regular file).
uint64_t fileHash(const char* path, int* ok);
uint64_t manifestHashBytes(uint64_t hash, const void* data, size_t length);

// Test seam: the nth allocation of this module from now on fails (0: none).
void manifestTestFailAlloc(int nth);
