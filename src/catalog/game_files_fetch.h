#pragma once
// Loading a game's file array on demand: the cache file "files/<id>.json"
// in the cache folder, the service request that refreshes it, applying a
// reply to a GameFiles record, and the version list with its two lookups.
// Main thread only.
#include <cstddef>
#include <cstdint>

#include "catalog/game_files.h"

constexpr const char* FILES_FETCH_PATH = "/wp-json/vnt/v1/pelit/";
constexpr size_t FILES_REPLY_LIMIT = 4u << 20;
constexpr size_t FILES_REPLY_ARENA_FIRST = 1u << 20;  // the parse of one reply
constexpr size_t FILES_RECORD_ARENA_FIRST = 65536;    // the texts a record keeps
constexpr int64_t FILES_CACHE_YOUNG_SECONDS = 2592000;  // 30 days
constexpr size_t FILES_SCREENSHOT_MAX = 1023;
constexpr size_t FILES_CACHE_PATH_MAX = FILES_CACHE_DIR_MAX + 32;
constexpr size_t FILES_URL_BUFFER = 1400;

// Values of GameFiles::state.
enum FilesState : uint32_t {
    FILES_STATE_NONE = 0,
    FILES_STATE_FETCHING = 1,
    FILES_STATE_LOADED = 2,
    FILES_STATE_FAILED = 3,
};

// Makes sure the record holds game gameId's array, given the catalogue's
// change stamp of the game (0 or less: unknown). Cheap when nothing is to be
// done; the outcome is in files->state. The owner sets files->cacheDir
// before the first call; with it empty no cache file is read or written.
void filesEnsure(GameFiles* files, int32_t gameId, int32_t catalogChanged);
// Finishes a fetch in flight: applies and caches a good reply, or fails.
// True when the request ended on this call.
bool filesPoll(GameFiles* files);
// Releases the request and everything the record holds; cacheDir and loads
// stay.
void filesFree(GameFiles* files);
// Replaces the record's contents with the file array of a reply text (a
// top-level "files" array, or "data" with one). False, with the record as
// it was, when the text holds no array or memory ran out.
bool filesApplyReply(GameFiles* files, const char* text, size_t length);
// The version to offer first; "" when there is none.
const char* filesDefaultVersion(const GameFiles* files);
// The install archive of that listed version (of any listed version when
// name is empty), or null.
const FileEntry* filesVersionFind(const GameFiles* files, const char* name);
// Rebuilds files->versions from the entries (a step of filesApplyReply).
void filesVersionList(GameFiles* files);

// "<cacheDir>/files/<id>.json"; false when it does not fit or cacheDir is empty.
bool filesCachePath(const char* cacheDir, int32_t gameId, char* out, size_t size);
// Writes a reply text as the game's cache file, atomically, making the
// "files" folder first. Also for the writers of file arrays elsewhere (the
// sync reply's details, an administrator's save).
bool filesCacheWrite(const char* cacheDir, int32_t gameId, const char* text, size_t length);
// Removes the game's cache file when there is one.
void filesCacheRemove(const char* cacheDir, int32_t gameId);
