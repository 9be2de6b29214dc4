#pragma once
// A small, defensive reader for zip archives already in memory: lists the
// members and extracts one at a time into a fresh buffer. Stored and deflate
// only; multi-disk, ZIP64 and encrypted archives or members are refused, and
// so are member paths that would leave a destination folder. Every refusal
// is logged. One archive is used by one thread at a time.
#include <cstddef>
#include <cstdint>

constexpr uint64_t ZIP_ARCHIVE_MAX = 0xFFFFFFF0u;      // largest archive without ZIP64
constexpr size_t ZIP_END_SEARCH = 65557;               // end record plus its longest comment
constexpr size_t ZIP_NAME_MAX = 1023;                  // bytes of a member name
constexpr uint64_t ZIP_TOTAL_MAX = 268435456;          // all members together, uncompressed
constexpr uint32_t ZIP_MEMBER_MAX = 67108864;          // one extracted member

struct ZipMember {
    char* name;  // heap, NUL-terminated
    uint16_t method;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint32_t localHeaderOffset;
    bool unsafePath;
    bool directory;  // the name ends with '/', or a DOS tool marked it a folder
    bool encrypted;
};

struct ZipArchive {
    unsigned char* data;  // private copy of the archive
    size_t size;
    ZipMember* members;
    uint32_t count;
};

// A new archive over a copy of the bytes, or null (the reason is logged).
ZipArchive* zipOpenMemory(const void* bytes, size_t size);
int zipCount(const ZipArchive* archive);
// The member's name, or null for an index out of range.
const char* zipName(const ZipArchive* archive, int index);
// Whether the member is a folder (see ZipMember::directory).
bool zipIsFolder(const ZipArchive* archive, int index);
// The member's bytes and a zero byte after them in a malloc'd buffer; the
// size goes to *outSize when given. Null with *outSize 0 on any refusal.
char* zipExtract(const ZipArchive* archive, int index, size_t* outSize);
void zipClose(ZipArchive* archive);

// Raw deflate of packedSize bytes into out (outSize bytes); the output count
// or -1. The inflater gives up when its last code lies in the final bytes of
// its input, so it always gets 8 bytes more: the bytesAfter bytes that follow
// in the caller's buffer when there are enough (a sound zip always has its
// central directory there), else a zero-padded copy, whose allocation asks
// allocFails (may be null) first.
int zipInflateRaw(const unsigned char* packed, size_t packedSize, size_t bytesAfter, char* out, size_t outSize,
                  bool (*allocFails)());

// Test seam: when set, each allocation asks it first and fails when it says
// true. Null (the default) turns it off.
void zipSetAllocHook(bool (*fail)());
