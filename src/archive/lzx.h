#pragma once
// LZX decoder for the compressed folders of cabinet files. One decoder record
// per folder: it holds the whole folder's packed bytes as its input and makes
// the whole unpacked folder into its own output, frame by frame, copying each
// frame (with the call translation undone) into the caller's folder buffer.
// No shared state; any number of decoders may run on different threads.
#include <cstddef>
#include <cstdint>

constexpr int LZX_WINDOW_BITS_MIN = 15;
constexpr int LZX_WINDOW_BITS_MAX = 21;
constexpr uint32_t LZX_FRAME_SIZE = 32768;
constexpr int LZX_MAIN_MAX = 656;  // 256 + 8 * 50 position slots
constexpr int LZX_LENGTH_SYMBOLS = 249;
constexpr int LZX_ALIGNED_SYMBOLS = 8;
constexpr int LZX_PRETREE_SYMBOLS = 20;
constexpr int LZX_SLOTS_MAX = 51;
constexpr int LZX_TABLE_BITS = 16;
constexpr uint32_t LZX_TABLE_SIZE = 1u << LZX_TABLE_BITS;
constexpr uint16_t LZX_TABLE_EMPTY = 0xFFFF;
// First-level tables: codes of up to LZX_FAST_BITS bits resolve there as
// symbol | length << 10; longer ones go on to the full table.
constexpr int LZX_FAST_BITS = 12;
constexpr uint32_t LZX_FAST_SIZE = 1u << LZX_FAST_BITS;
constexpr uint16_t LZX_FAST_LONG = 0xFFFE;
constexpr int LZX_OVERREADS_MAX = 2;  // zero words allowed past the input

enum LzxBlockType {
    LZX_BLOCK_VERBATIM = 1,
    LZX_BLOCK_ALIGNED = 2,
    LZX_BLOCK_UNCOMPRESSED = 3,
};

// About 560 KiB: allocate it, zeroed, on the heap.
// The bit reader's state; the decoding loop keeps a copy in registers.
struct LzxBits {
    const uint8_t* in;  // cursor over the packed bytes
    const uint8_t* inEnd;
    uint64_t buffer;  // next bits at the top
    int count;
    int overReads;
};

struct LzxDecoder {
    LzxBits bits;

    uint8_t* out;  // the decoder's own, untranslated output
    size_t outSize;
    size_t outPos;

    uint32_t r0, r1, r2;
    int mainElements;
    uint8_t mainLengths[LZX_MAIN_MAX];  // these three persist across blocks
    uint8_t lengthLengths[LZX_LENGTH_SYMBOLS];
    uint8_t alignedLengths[LZX_ALIGNED_SYMBOLS];
    uint8_t pretreeLengths[LZX_PRETREE_SYMBOLS];
    uint16_t mainTable[LZX_TABLE_SIZE];
    uint16_t lengthTable[LZX_TABLE_SIZE];
    uint16_t alignedTable[LZX_TABLE_SIZE];
    uint16_t pretreeTable[LZX_TABLE_SIZE];
    uint16_t mainFast[LZX_FAST_SIZE];
    uint16_t lengthFast[LZX_FAST_SIZE];
    uint16_t alignedFast[LZX_FAST_SIZE];
    uint16_t pretreeFast[LZX_FAST_SIZE];
    uint8_t extraBits[LZX_SLOTS_MAX];
    uint32_t positionBase[LZX_SLOTS_MAX];

    int blockType;
    uint32_t blockLength;
    uint32_t blockRemaining;
    bool headerRead;  // the stream's one-bit translation header
    uint32_t e8Size;
    bool e8On;

    char* msg;
    size_t msgSize;
};

// Sets up a zeroed record for one folder: windowBits 15 to 21 (checked by the
// caller), the packed input, the decoder's output buffer of outSize bytes and
// the caller's message buffer.
void lzxDecoderInit(LzxDecoder* d, int windowBits, const uint8_t* in, size_t inSize, uint8_t* out,
                    size_t outSize, char* msg, size_t msgSize);

// Decodes the whole stream; folder (outSize bytes) receives the translated
// frames. False with the reason in the message buffer.
bool lzxDecode(LzxDecoder* d, uint8_t* folder);

// Reads the code lengths of symbols first to end - 1 through a pretree, as
// deltas against the lengths array's current values.
bool lzxReadLengths(LzxDecoder* d, uint8_t* lengths, int first, int end);
