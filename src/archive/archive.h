#pragma once
// Helpers shared by the archive readers: writing a member under its folder,
// code page 437 names, the CRC-32 and the two rules that turn a stored member
// name into a path that stays inside the destination. Nothing here logs and
// nothing keeps state but the constant CRC-32 table, so any number of
// readers may use them at once.
#include <cstddef>
#include <cstdint>

constexpr size_t ARCHIVE_PATH_MAX = 1800;    // "%s/%s" of folder and member
constexpr size_t ARCHIVE_NAME_MAX = 900;     // converted and normalised names (zip, ARJ)
constexpr size_t ARCHIVE_NAME_7Z_MAX = 1200; // normalised 7z names
constexpr unsigned ARCHIVE_DIR_MODE = 0700;
constexpr size_t ARCHIVE_HUGE_OUTPUT = 8u << 20;  // unpacked buffers from this size on use huge pages
constexpr size_t ARCHIVE_HUGE_PAGE = 2u << 20;

// Writes count bytes as the file "%s/%s" (folder, relPath), making the
// missing folders first (mode 0700). Below the folder no symbolic link is
// followed and no ".." component is taken, and a path that does not fit is
// refused rather than cut. True when every byte was written and the file
// closed. A file that fails part way stays as far as it got.
bool archiveFileWrite(const char* folder, const char* relPath, const void* data, size_t count);

// A buffer for unpacked data that free() releases (one byte when count is
// 0), or null. From ARCHIVE_HUGE_OUTPUT bytes on it asks for huge pages.
void* archiveOutputAlloc(uint64_t count);

// Makes the folder "%s/%s" (folder, relPath) component by component with
// mode 0700, under the same rules as archiveFileWrite; errors are ignored
// (a folder entry never fails an unpack). True when the folder exists.
bool archiveDirMake(const char* folder, const char* relPath);

// name (code page 437, NUL-terminated) as UTF-8 into out, which holds at
// least ARCHIVE_NAME_MAX bytes. A character that would bring the output to
// ARCHIVE_NAME_MAX bytes is left out; shorter ones after it are still tried.
void archiveNameFromCp437(const char* name, char* out);

// CRC-32 of IEEE 802.3 and zip (reflected 0xEDB88320, preset and final
// complement); 0 for no bytes.
uint32_t archiveCrc32(const void* data, size_t count);
// The same CRC carried over pieces: start with crc 0, pass each piece in
// order; the result after the last piece equals archiveCrc32 of the whole.
uint32_t archiveCrc32Update(uint32_t crc, const void* data, size_t count);

// Member path normalising: split at "/" and "\", drop empty and "."
// components, join the rest with "/" into out (size bytes, at least 1). A
// component that does not fit is cut so the result stays below size bytes,
// and joining stops when out is full. Returns the length written.
size_t archiveNameNormalise(const char* name, char* out, size_t size);

// The safe member name rule, for a normalised name: not empty, no leading
// "/", no leading drive letter and ":", no byte below 0x20 and no component
// that is exactly "..".
bool archiveNameSafe(const char* name);

// Test seam: when a hook is set, each buffer allocation of the readers and
// each file open of archiveFileWrite asks it first and fails when it says
// true. Null (the default) turns it off.
void archiveSetFaultHook(bool (*fail)());
bool archiveFaultHit();
