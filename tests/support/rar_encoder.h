#pragma once
// Test-only RAR writer: the 1.5-2.9 block container with stored members and
// members packed with the RAR 2.9 method (LZ with literals, matches of every
// kind, table changes, filter records; PPMd through an outside PPMd stream)
// and the RAR 2.0 method (LZ and audio), single or as solid chains.
#include <cstdint>
#include <string>
#include <vector>

#include "rar_ppmd7z.h"

// One member as it goes into the archive.
struct RarEncFile {
    std::string name;                 // name field bytes (Unicode part included)
    std::vector<uint8_t> packed;      // packed (or stored) bytes
    uint32_t unpackedSize = 0;
    uint32_t crc = 0;
    uint8_t version = 29;
    uint8_t method = 0x33;            // 0x30 stored
    uint32_t flags = 0;               // 0x10 solid, 0xE0 folder, 0x200 Unicode, 0x04, 0x01 ...
    bool bigSizes = false;            // flag 0x100 with high halves
    uint32_t highPacked = 0, highUnpacked = 0;
};

struct RarEncArchive {
    std::vector<uint8_t> prefix;  // a self-extractor stand-in before the marker
    bool solid = false;
    uint32_t mainFlags = 0;  // more main header flags (0x80: block headers encrypted)
    std::vector<RarEncFile> files;
    bool endBlock = true;
};

std::vector<uint8_t> rarEncArchive(const RarEncArchive& a);
uint32_t rarEncCrc(const std::vector<uint8_t>& data);
RarEncFile rarEncStored(const std::string& name, const std::vector<uint8_t>& data);
RarEncFile rarEncFolder(const std::string& name);

// ---- LZ tokens ----

struct RarEncToken {
    enum Kind { LITERAL, MATCH, FILTER, NEW_TABLE } kind = LITERAL;
    uint8_t literal = 0;
    uint32_t length = 0, distance = 0;
    std::vector<uint8_t> record;  // FILTER: first byte then the record bytes
};

// Greedy matching of data[start..) against everything before it (and
// itself); distances up to maxDistance, lengths up to 257.
std::vector<RarEncToken> rarEncTokenize(const std::vector<uint8_t>& window, size_t start, uint32_t maxDistance);
std::vector<RarEncToken> rarEncLiterals(const std::vector<uint8_t>& data);

// ---- RAR 2.9 ----

// Decoder state mirrored across the members of a solid chain.
struct RarEnc29 {
    uint32_t oldDist[4] = {0, 0, 0, 0};
    uint32_t lastLength = 0;
    uint8_t saved[404] = {};
    bool tablesRead = false;
    uint8_t lengths[404] = {};  // current tables
    bool useRepeats = true;     // 258 and 259-262 when a distance repeats
    bool useLowRepeat = false;  // low-distance symbol 16 when it repeats (all distances must then share it)
    uint32_t prevLow = 0, lowRepeat = 0;
};

// One member's packed data. keepTables: end with 256,0,0 (the next solid
// member keeps these tables) rather than 256,0,1. endCode false leaves the
// end code out (the caller makes sure the data ends on a byte).
// bits, when given, gets the bit count before the final padding.
std::vector<uint8_t> rarEnc29(RarEnc29& e, const std::vector<RarEncToken>& tokens, bool keepTables = false,
                              bool endCode = true, uint64_t* bits = nullptr);
// A filter record as a FILTER token: slot (-1 for "the slot used last",
// 0 forgets all slots), start offset from the record's output position,
// block length (0: none given), registers given by mask, program bytes
// (empty for a slot in use).
RarEncToken rarEncFilterRecord(int slotNumber, uint32_t start, uint32_t length, uint32_t regMask,
                               const uint32_t* regs, const std::vector<uint8_t>& program);
// Filter programs whose length and CRC-32 are those of the standard kinds
// (content arbitrary: the reader never runs them).
std::vector<uint8_t> rarEncStandardProgram(int kind);

// Forward transforms whose inverse the reader applies.
void rarEncE8Forward(std::vector<uint8_t>& data, uint32_t blockStart, uint32_t length, bool e9);
void rarEncDeltaForward(std::vector<uint8_t>& data, uint32_t blockStart, uint32_t length, uint32_t channels);
void rarEncItaniumForward(std::vector<uint8_t>& data, uint32_t blockStart, uint32_t length);
void rarEncRgbForward(std::vector<uint8_t>& data, uint32_t blockStart, uint32_t length, uint32_t width, uint32_t posR);
void rarEncAudioForward(std::vector<uint8_t>& data, uint32_t blockStart, uint32_t length, uint32_t channels);

// ---- RAR 2.9 PPMd ----

// Packs a PPMd symbol stream (escape codes included) as one PPMd block of
// this order (2..64 as the reader counts it) and memory in MiB, through the
// 7z archiver's PPMd coder. splits: symbol counts after which a member ends
// (a solid chain continuing the model); returns one packed buffer per
// member. Empty on failure.
std::vector<std::vector<uint8_t>> rarEncPpmd(const std::string& folder, const std::vector<uint8_t>& symbols,
                                             int order, int memoryMiB, int escape,
                                             const std::vector<size_t>& splits);

// ---- RAR 2.0 ----

struct RarEnc20 {
    uint32_t oldDist[4] = {0, 0, 0, 0};
    uint32_t oldDistPtr = 0;
    uint32_t lastLength = 0;
    uint8_t saved[1028] = {};
    bool tablesRead = false;
    bool audio = false;
    int channels = 1, channel = 0;
    uint8_t lengths[1028] = {};
    struct Channel {
        int k[5], d[4], lastDelta, lastByte;
        uint32_t byteCount, dif[11];
    } ch[4] = {};
    int channelDelta = 0;
};

struct RarEnc20Segment {
    bool audio = false;
    int channels = 1;
    std::vector<RarEncToken> tokens;  // LZ
    std::vector<uint8_t> bytes;       // audio
};

std::vector<uint8_t> rarEnc20(RarEnc20& e, const std::vector<RarEnc20Segment>& segments);
