#pragma once
// RAR archives of the 1.5 to 2.9 block format, read from memory in two
// profiles: rarUnpack writes every member of an archive (behind a
// self-extractor, solid, RAR 2.0 and 2.9 methods with PPMd and filters)
// under a folder; rarOpen/rarExtract give a DOS game's members one at a
// time (RAR 2.9 LZ only, no solid archives). RAR 5, encrypted members or
// block headers and multi-part archives are refused. Readers never log; a
// failure leaves one English reason in the caller's buffer.
#include <cstddef>
#include <cstdint>

#include "archive/rar_decode.h"

constexpr uint32_t RAR_NAME_MAX = 900;      // 899 bytes of UTF-8 and the NUL
constexpr uint32_t RAR_DOS_NAME_MAX = 300;  // raw names of the DOS path
constexpr uint32_t RAR_RAW_NAME_MAX = 600;  // 599 bytes before the first zero
constexpr uint32_t RAR_UNICODE_UNITS = 600;
constexpr uint32_t RAR_MEMBERS_MAX = 20000;
constexpr uint32_t RAR_TABLE_FIRST = 32;
constexpr uint32_t RAR_SFX_SEARCH = 8u << 20;
constexpr uint32_t RAR_MEMBER_MAX = 1u << 30;
constexpr uint32_t RAR_DOS_MEMBER_MAX = 64u << 20;
// Most bytes a packed member can produce per byte of its data. An LZ code
// takes at least one bit for a match of at most 260 bytes; a PPMd symbol
// at least log2(16384 / 16352) bits (the highest binary probability), so a
// byte holds at most 2,837 symbols, and an escaped run gives 259 bytes for
// three of them. Eight bytes more cover the bits a decoder reads past the end
// and the range coder's starting range.
constexpr uint64_t RAR_LZ_EXPAND_MAX = 260 * 8;
constexpr uint64_t RAR_PPMD_EXPAND_MAX = 2837 * 87;
constexpr uint64_t RAR_EXPAND_SLACK = 8;

struct RarMember {
    char name[RAR_NAME_MAX];
    const uint8_t* packed;  // into the archive bytes
    uint32_t packedSize;
    uint32_t unpackedSize;
    uint32_t crc;
    uint8_t version;
    uint8_t method;
    uint32_t folder;
    uint32_t solid;  // rarUnpack only
};

// rarOpen's member list; holds at most RAR_MEMBERS_MAX + 1 entries, so a
// count above RAR_MEMBERS_MAX means the archive lists too many.
struct RarArchive {
    RarMember* members;
    uint32_t count;
    uint32_t capacity;
};

struct RarUnpackState {
    RarMember* members;
    uint32_t count;
    uint32_t capacity;
    uint8_t* window;
    RarDecoder decoder;  // PPMd model, bit reader, output, RAR 2.0 and 2.9 state, filters
    char reason[240];
};

// Unpacks every member under folder. 1 when all were written, else 0 with
// a reason in reason (cut to reasonSize).
int rarUnpack(const uint8_t* data, size_t size, const char* folder, char* reason, size_t reasonSize);
void rarStateFree(RarUnpackState* state);

// The DOS-path reader: the archive must begin with the marker.
bool rarOpen(const uint8_t* data, size_t size, RarArchive* out, char* reason, size_t reasonSize);
void rarClose(RarArchive* archive);
// One member's bytes in a new buffer (free() it; one byte when empty).
bool rarExtract(const RarMember* member, uint8_t** out, char* reason, size_t reasonSize);

// Test seam: the largest member output buffer allocated since the last call
// (which starts the count again).
uint64_t rarTestLargestOutput();
