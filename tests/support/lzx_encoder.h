#pragma once
// Test-only LZX encoder and cabinet writer, so the cabinet reader can be fed
// LZX folders (no tool on these machines writes them). It makes verbatim,
// aligned and uncompressed blocks with real Huffman trees, matches with
// repeated offsets, and the call-byte translation; the cabinet writer also
// makes stored folders and exposes its layout so tests can damage it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LzxEncodeBlock {
    int type;         // 1 verbatim, 2 aligned, 3 uncompressed
    uint32_t length;  // unpacked bytes
};

struct LzxEncodeOptions {
    int windowBits = 16;
    uint32_t e8Size = 0;  // translation size in the stream header; 0 = none
    bool matches = true;  // false: literals only
    // The blocks in order; their lengths must add up to the input size.
    // Empty: verbatim blocks of 256 KiB.
    std::vector<LzxEncodeBlock> blocks;
    bool tailPadding = true;  // two zero words after the last frame
};

struct LzxEncoded {
    std::vector<uint8_t> stream;
    std::vector<size_t> frameEnds;  // stream offset at each 32 KiB frame end
    size_t matchCount = 0;
    size_t repeatCount = 0;         // matches through R0, R1 or R2
    size_t alignedSymbolCount = 0;  // offsets with an aligned-tree part
    size_t lengthSymbolCount = 0;   // matches longer than 8
};

// Bit writer of the stream: bits from the top of 16-bit little-endian words.
struct LzxTestBits {
    std::vector<uint8_t> out;
    uint32_t word = 0;
    int used = 0;  // bits in the current word
    void bits(uint32_t v, int n);
    void align();  // zero bits up to the next word
    void bytes(const void* p, size_t n);  // raw bytes, after align()
};
// Code lengths of symbols first..end-1, as pretree deltas against prev.
void lzxTestWriteLengths(LzxTestBits& w, const uint8_t* prev, const uint8_t* next, int first, int end);
// Canonical codes of a set of lengths, as the reader assigns them.
std::vector<uint32_t> lzxTestCodes(const uint8_t* lengths, int count);

bool lzxTestEncode(const uint8_t* data, size_t size, const LzxEncodeOptions& options, LzxEncoded* out);

struct CabTestFile {
    std::string name;
    int folder = 0;
    std::vector<uint8_t> data;
};

struct CabTestFolder {
    int method = 0;  // 0 stored, 3 LZX
    LzxEncodeOptions lzx;
    uint32_t storedBlock = 32768;  // unpacked bytes per stored data block
};

struct CabTestOptions {
    uint16_t flags = 0;  // bit 2 is added when any reserve is set
    uint16_t headerReserve = 0;
    uint8_t folderReserve = 0;
    uint8_t dataReserve = 0;
};

// Where the builder put each structure, as offsets into the cabinet.
struct CabTestLayout {
    std::vector<size_t> folderEntries;
    std::vector<size_t> fileEntries;
    std::vector<std::vector<size_t>> blocks;  // data block headers per folder
};

bool cabTestBuild(const std::vector<CabTestFolder>& folders, const std::vector<CabTestFile>& files,
                  const CabTestOptions& options, std::vector<uint8_t>* out, CabTestLayout* layout = nullptr);

void cabTestPut16(std::vector<uint8_t>& b, size_t at, uint16_t v);
void cabTestPut32(std::vector<uint8_t>& b, size_t at, uint32_t v);

// Deterministic test data: text-like runs with repeats, and 0xE8 call
// bytes with plausible displacements when calls is set.
std::vector<uint8_t> cabTestData(size_t size, uint32_t seed, bool calls = false);
