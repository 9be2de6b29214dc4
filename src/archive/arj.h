#pragma once
// Unpacks an ARJ archive held whole in memory into a folder: stored members
// and methods 1 to 4, each checked by its CRC-32. The archive may follow
// other data (a self-extracting program). Keeps no shared state; never logs.
#include <cstddef>
#include <cstdint>

constexpr size_t ARJ_HEADER_MAX = 2600;              // basic header bytes
constexpr size_t ARJ_SEARCH_SPAN = 0x800000;         // 8 MiB per search for the main header
constexpr uint32_t ARJ_MEMBER_MAX = 268435456;       // 2^28 bytes unpacked
constexpr size_t ARJ_STORED_NAME_MAX = 599;
constexpr size_t ARJ_MESSAGE_SIZE = 200;

constexpr int ARJ_NC = 510;          // literals and match lengths 3 to 256
constexpr int ARJ_NP = 17;           // position codes
constexpr int ARJ_NT = 19;           // code-length codes
constexpr int ARJ_TREE_SIZE = 1019;  // 2 * ARJ_NC - 1
constexpr int ARJ_CTABLE_BITS = 12;
constexpr int ARJ_PTABLE_BITS = 8;

struct ArjDecoder {
    const unsigned char* input;
    size_t inputSize;
    size_t inputPos;
    uint16_t bitBuffer;   // the next 16 bits, top first
    uint8_t pending;      // byte the buffer is refilled from
    int pendingBits;      // bits left in pending
    bool error;
    uint16_t left[ARJ_TREE_SIZE];
    uint16_t right[ARJ_TREE_SIZE];
    uint8_t charLength[ARJ_NC];
    uint8_t ptLength[ARJ_NT];
    uint16_t charTable[1 << ARJ_CTABLE_BITS];
    uint16_t ptTable[1 << ARJ_PTABLE_BITS];
    uint32_t blockRemaining;
};

// True on success; false with an English reason in message (200 bytes).
// Files written before a failure stay.
bool arjExtract(const void* data, size_t size, const char* folder, char* message);

// The header at pos: its basic header (pointer and size) and the position
// after its extended headers, or 0 when no valid header starts there.
size_t arjReadHeader(const unsigned char* data, size_t size, size_t pos, const unsigned char** basic,
                     size_t* basicSize);

void arjDecoderStart(ArjDecoder* d, const unsigned char* packed, size_t count);
// Methods 1 to 3 and method 4: exactly outSize bytes, false on damaged data.
bool arjDecodeHuffman(ArjDecoder* d, unsigned char* out, size_t outSize);
bool arjDecodeFast(ArjDecoder* d, unsigned char* out, size_t outSize);

// n bits (up to 16); past the packed bytes the input reads as zeros.
uint32_t arjGetBits(ArjDecoder* d, int n);
void arjReadPtLengths(ArjDecoder* d, int n, int special);
void arjMakeTable(ArjDecoder* d, int n, const uint8_t* lengths, int tableBits, uint16_t* table);
uint32_t arjDecodeUnary(ArjDecoder* d, int from, int to);
