#pragma once
// LZMA stream decoder. The output buffer is the whole window: the decoder
// writes straight into it and reads matches back out of it, so there is no
// dictionary copy and the stream's dictionary size plays no part. One record
// carries its state across the chunks of a chunked stream.
#include <cstddef>
#include <cstdint>

constexpr uint32_t LZMA_STATES = 12;
constexpr uint32_t LZMA_POS_STATES_MAX = 16;   // 2^pb with pb at most 4
constexpr uint32_t LZMA_LEN_STATES = 4;
constexpr uint32_t LZMA_LITERAL_CODER = 0x300; // probabilities per literal context
constexpr uint32_t LZMA_PROPS_LIMIT = 225;     // properties bytes from here on are refused
constexpr uint16_t LZMA_PROB_INIT = 1024;

struct LzmaLengthCoder {
    uint16_t choice;
    uint16_t choice2;
    uint16_t low[LZMA_POS_STATES_MAX * 8];
    uint16_t mid[LZMA_POS_STATES_MAX * 8];
    uint16_t high[256];
};

// Zero-initialised by its user. The user owns the literal table: it holds
// literalCount probabilities, LZMA_LITERAL_CODER << (lc + lp).
struct LzmaDecoder {
    uint16_t* literal;
    uint16_t isMatch[LZMA_STATES * LZMA_POS_STATES_MAX];
    uint16_t isRep[LZMA_STATES];
    uint16_t isRepG0[LZMA_STATES];
    uint16_t isRepG1[LZMA_STATES];
    uint16_t isRepG2[LZMA_STATES];
    uint16_t isRep0Long[LZMA_STATES * LZMA_POS_STATES_MAX];
    uint16_t posSlot[LZMA_LEN_STATES * 64];
    uint16_t specPos[128];  // reverse trees of slots 4..13 (114 used)
    uint16_t align[16];
    LzmaLengthCoder matchLen;
    LzmaLengthCoder repLen;
    uint32_t literalCount;
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;
    uint32_t lc, lp, pb;
    uint32_t processed;  // bytes since the last dictionary reset
    uint32_t dictStart;  // output position of that reset (kept for chunked streams)
    const uint8_t* in;
    const uint8_t* inEnd;
    uint32_t range, code;
};

// Splits a properties byte (below LZMA_PROPS_LIMIT) into lc, lp and pb.
void lzmaPropsSet(LzmaDecoder* d, uint8_t props);

// State and repeated distances to 0, every probability (fixed groups and the
// literalCount entries of the literal table) to LZMA_PROB_INIT. Leaves the
// processed count, dictionary start and properties alone.
void lzmaStateReset(LzmaDecoder* d);

// Decodes from out[start] up to out[end]; out[0..start) is history. Returns
// end - start when the range was filled exactly, else -1 (input under five
// bytes, a distance reaching before the dictionary, an early end marker).
// After a failure the bytes of the range are not defined; nothing past end
// is written.
int64_t lzmaDecode(LzmaDecoder* d, const uint8_t* in, size_t inSize, uint8_t* out, size_t start,
                   size_t end);

// One length value 0..271 (match length less 2); used inside lzmaDecode.
uint32_t lzmaDecodeLength(LzmaDecoder* d, LzmaLengthCoder* coder, uint32_t posState);
