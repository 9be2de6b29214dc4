#pragma once
// Unpacks a whole zip archive held in memory into a folder on disk: stored
// and deflate members, every CRC-32 and size checked, any data in front of
// the archive (a self-extracting program) allowed. Keeps no state; several
// workers may run it at once on different archives. Never logs.
#include <cstddef>
#include <cstdint>

constexpr uint32_t UNZIP_ENTRIES_MAX = 20000;
constexpr size_t UNZIP_END_SEARCH = 1048576;           // the end record lies in the last 1 MiB
constexpr uint32_t UNZIP_MEMBER_MAX = 1073741824;      // 1 GiB, packed or unpacked
constexpr size_t UNZIP_STORED_NAME_MAX = 599;

// Called after each file has been written, on the calling thread, with the
// destination folder and the member's relative name.
typedef void (*ZipAfterWrite)(const char* folder, const char* name);

// True on success (an archive with no entries included); false with an
// English reason in message (cut to messageSize). Files written before a
// failure stay. namesFromCodePage reads names without the UTF-8 flag (and
// flagged names that are not UTF-8) as code page 437.
bool zipUnpackAll(const void* data, size_t size, const char* folder, bool namesFromCodePage,
                  ZipAfterWrite afterWrite, char* message, size_t messageSize);
