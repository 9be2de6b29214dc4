// LZMA decoding: an adaptive binary range coder with 11-bit probabilities,
// literals coded by context, matches with four repeated distances.
#include "archive/lzma.h"

#include <cstring>

static constexpr uint32_t kTop = 1u << 24;
static constexpr uint32_t kProbBits = 11;
static constexpr uint32_t kProbMax = 1u << kProbBits;
static constexpr uint32_t kMoveBits = 5;
static constexpr uint32_t kEndMarker = 0xFFFFFFFFu;
static constexpr uint32_t kMatchMin = 2;

// The range coder lives in locals while a call runs, so the hot loop keeps
// it in registers; it is written back to the record at the end.
struct LzmaRange {
    const uint8_t* in;
    const uint8_t* inEnd;
    uint32_t range;
    uint32_t code;
};

static inline void lzmaNormalise(LzmaRange& rc) {
    if (rc.range < kTop) {
        rc.range <<= 8;
        // Reading past the end gives zero bytes: early ends surface as a bad
        // distance or a checksum failure in the caller.
        rc.code = (rc.code << 8) | (rc.in < rc.inEnd ? *rc.in++ : 0u);
    }
}

static inline uint32_t lzmaBit(LzmaRange& rc, uint16_t* prob) {
    lzmaNormalise(rc);
    uint32_t p = *prob;
    uint32_t bound = (rc.range >> kProbBits) * p;
    if (rc.code < bound) {
        rc.range = bound;
        *prob = (uint16_t)(p + ((kProbMax - p) >> kMoveBits));
        return 0;
    }
    rc.range -= bound;
    rc.code -= bound;
    *prob = (uint16_t)(p - (p >> kMoveBits));
    return 1;
}

static inline uint32_t lzmaDirectBits(LzmaRange& rc, uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; i++) {
        lzmaNormalise(rc);
        rc.range >>= 1;
        uint32_t bit = rc.code >= rc.range ? 1u : 0u;
        if (bit) rc.code -= rc.range;
        value = (value << 1) | bit;
    }
    return value;
}

// The same bit without a branch on its value, for the trees: their bits
// follow the data and would be mispredicted about half the time. The caller
// passes the probability already loaded, so that the load of the next node
// can start before this bit is known.
static inline uint32_t lzmaTreeBitLoaded(LzmaRange& rc, uint16_t* prob, uint32_t p) {
    lzmaNormalise(rc);
    uint32_t bound = (rc.range >> kProbBits) * p;
    uint32_t bit = rc.code >= bound ? 1u : 0u;
    uint32_t mask = 0u - bit;
    rc.range = (bound & ~mask) | ((rc.range - bound) & mask);
    rc.code -= bound & mask;
    uint32_t zero = p + ((kProbMax - p) >> kMoveBits), one = p - (p >> kMoveBits);
    *prob = (uint16_t)((zero & ~mask) | (one & mask));
    return bit;
}

static inline uint32_t lzmaTreeBit(LzmaRange& rc, uint16_t* prob) { return lzmaTreeBitLoaded(rc, prob, *prob); }

// Most significant bit first from node 1; returns the value without the
// leading 1.
static inline uint32_t lzmaTree(LzmaRange& rc, uint16_t* probs, uint32_t bits) {
    uint32_t node = 1;
    for (uint32_t i = 0; i < bits; i++) node = (node << 1) | lzmaTreeBit(rc, probs + node);
    return node - (1u << bits);
}

// Least significant bit first from node 1.
static inline uint32_t lzmaReverseTree(LzmaRange& rc, uint16_t* probs, uint32_t bits) {
    uint32_t node = 1;
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits; i++) {
        uint32_t bit = lzmaTreeBit(rc, probs + node);
        node = (node << 1) | bit;
        value |= bit << i;
    }
    return value;
}

// A plain literal: eight tree bits. Both children of a node are read while
// its bit is decoded, so the chain from one bit to the next is a select and
// not a load.
static inline uint32_t lzmaLiteral(LzmaRange& rc, uint16_t* probs) {
    uint32_t symbol = 1;
    uint32_t p = probs[1];
    for (int i = 0; i < 7; i++) {
        uint32_t p0 = probs[symbol * 2], p1 = probs[symbol * 2 + 1];
        uint32_t bit = lzmaTreeBitLoaded(rc, probs + symbol, p);
        symbol = symbol * 2 + bit;
        p = bit ? p1 : p0;
    }
    symbol = symbol * 2 + lzmaTreeBitLoaded(rc, probs + symbol, p);
    return symbol & 0xFFu;
}

// A literal after a match: while its bits agree with the match byte's, the
// probabilities come from the half chosen by the match bit; from the first
// difference on, from the plain tree. `follow` is 0x100 while they agree and
// 0 after, so the choice is arithmetic instead of a mispredicted exit.
static inline uint32_t lzmaMatchedLiteral(LzmaRange& rc, uint16_t* probs, uint32_t matchByte) {
    uint32_t symbol = 1;
    uint32_t follow = 0x100;
    matchByte <<= 1;  // the bit in use sits at 0x100
    uint32_t index = follow + (follow & matchByte) + symbol;
    uint32_t p = probs[index];
    for (int i = 0; i < 7; i++) {
        // The next node for either value of this bit, read ahead as in
        // the plain literal.
        uint32_t next = matchByte << 1;
        uint32_t follow0 = follow & ~matchByte, follow1 = follow & ~(0x100u ^ matchByte);
        uint32_t index0 = follow0 + (follow0 & next) + symbol * 2;
        uint32_t index1 = follow1 + (follow1 & next) + symbol * 2 + 1;
        uint32_t p0 = probs[index0], p1 = probs[index1];
        uint32_t bit = lzmaTreeBitLoaded(rc, probs + index, p);
        symbol = symbol * 2 + bit;
        follow = bit ? follow1 : follow0;
        index = bit ? index1 : index0;
        p = bit ? p1 : p0;
        matchByte = next;
    }
    symbol = symbol * 2 + lzmaTreeBitLoaded(rc, probs + index, p);
    return symbol & 0xFFu;
}

static inline uint32_t lzmaLength(LzmaRange& rc, LzmaLengthCoder* coder, uint32_t posState) {
    if (lzmaBit(rc, &coder->choice) == 0) return lzmaTree(rc, coder->low + posState * 8, 3);
    if (lzmaBit(rc, &coder->choice2) == 0) return 8 + lzmaTree(rc, coder->mid + posState * 8, 3);
    return 16 + lzmaTree(rc, coder->high, 8);
}

static void lzmaProbsInit(uint16_t* probs, size_t count) {
    for (size_t i = 0; i < count; i++) probs[i] = LZMA_PROB_INIT;
}

static void lzmaLengthInit(LzmaLengthCoder* coder) {
    coder->choice = LZMA_PROB_INIT;
    coder->choice2 = LZMA_PROB_INIT;
    lzmaProbsInit(coder->low, sizeof coder->low / sizeof coder->low[0]);
    lzmaProbsInit(coder->mid, sizeof coder->mid / sizeof coder->mid[0]);
    lzmaProbsInit(coder->high, sizeof coder->high / sizeof coder->high[0]);
}

void lzmaPropsSet(LzmaDecoder* d, uint8_t props) {
    d->lc = props % 9u;
    d->lp = (props / 9u) % 5u;
    d->pb = props / 45u;
}

void lzmaStateReset(LzmaDecoder* d) {
    d->state = 0;
    d->rep0 = d->rep1 = d->rep2 = d->rep3 = 0;
    lzmaProbsInit(d->isMatch, sizeof d->isMatch / sizeof d->isMatch[0]);
    lzmaProbsInit(d->isRep, LZMA_STATES);
    lzmaProbsInit(d->isRepG0, LZMA_STATES);
    lzmaProbsInit(d->isRepG1, LZMA_STATES);
    lzmaProbsInit(d->isRepG2, LZMA_STATES);
    lzmaProbsInit(d->isRep0Long, sizeof d->isRep0Long / sizeof d->isRep0Long[0]);
    lzmaProbsInit(d->posSlot, sizeof d->posSlot / sizeof d->posSlot[0]);
    lzmaProbsInit(d->specPos, sizeof d->specPos / sizeof d->specPos[0]);
    lzmaProbsInit(d->align, sizeof d->align / sizeof d->align[0]);
    lzmaLengthInit(&d->matchLen);
    lzmaLengthInit(&d->repLen);
    if (d->literal) lzmaProbsInit(d->literal, d->literalCount);
}

uint32_t lzmaDecodeLength(LzmaDecoder* d, LzmaLengthCoder* coder, uint32_t posState) {
    LzmaRange rc{d->in, d->inEnd, d->range, d->code};
    uint32_t value = lzmaLength(rc, coder, posState & (LZMA_POS_STATES_MAX - 1));
    d->in = rc.in;
    d->range = rc.range;
    d->code = rc.code;
    return value;
}

static uint32_t lzmaDistance(LzmaDecoder* d, LzmaRange& rc, uint32_t lengthValue) {
    uint32_t lenState = lengthValue < LZMA_LEN_STATES - 1 ? lengthValue : LZMA_LEN_STATES - 1;
    uint32_t slot = lzmaTree(rc, d->posSlot + lenState * 64, 6);
    if (slot < 4) return slot;
    uint32_t bits = (slot >> 1) - 1;
    uint32_t base = (2u | (slot & 1u)) << bits;
    if (slot < 14) {
        // Node k of this slot's reverse tree is entry base - slot - 1 + k.
        return base + lzmaReverseTree(rc, d->specPos + base - slot - 1, bits);
    }
    uint32_t middle = lzmaDirectBits(rc, bits - 4);
    return base + (middle << 4) + lzmaReverseTree(rc, d->align, 4);
}

int64_t lzmaDecode(LzmaDecoder* d, const uint8_t* in, size_t inSize, uint8_t* out, size_t start,
                   size_t end) {
    if (inSize < 5 || end < start) return -1;
    // The history before start must hold the processed bytes, and the
    // literal table must cover every context the properties can name.
    if (d->processed > start || d->lc > 8 || d->lp > 4 || d->pb > 4) return -1;
    if (!d->literal || d->literalCount < (LZMA_LITERAL_CODER << (d->lc + d->lp))) return -1;
    LzmaRange rc{in + 5, in + inSize, 0xFFFFFFFFu, 0};
    // The first byte falls out of the 32-bit code.
    for (int i = 0; i < 5; i++) rc.code = (rc.code << 8) | in[i];

    const uint32_t pbMask = (1u << d->pb) - 1;
    const uint32_t lpMask = (1u << d->lp) - 1;
    const uint32_t lc = d->lc;
    uint32_t state = d->state;
    uint32_t rep0 = d->rep0, rep1 = d->rep1, rep2 = d->rep2, rep3 = d->rep3;
    uint32_t processed = d->processed;
    size_t pos = start;
    bool failed = false;

    while (pos < end) {
        uint32_t posState = processed & pbMask;
        if (lzmaBit(rc, d->isMatch + state * LZMA_POS_STATES_MAX + posState) == 0) {
            uint32_t prev = processed > 0 ? out[pos - 1] : 0u;
            uint32_t context = ((processed & lpMask) << lc) + (prev >> (8 - lc));
            uint16_t* probs = d->literal + (size_t)context * LZMA_LITERAL_CODER;
            uint32_t symbol;
            if (state >= 7) {
                if (rep0 >= processed) {
                    failed = true;
                    break;
                }
                symbol = lzmaMatchedLiteral(rc, probs, out[pos - rep0 - 1]);
            } else {
                symbol = lzmaLiteral(rc, probs);
            }
            out[pos++] = (uint8_t)symbol;
            processed++;
            state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
            continue;
        }

        uint32_t lengthValue;
        if (lzmaBit(rc, d->isRep + state) == 0) {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            lengthValue = lzmaLength(rc, &d->matchLen, posState);
            state = state < 7 ? 7 : 10;
            uint32_t distance = lzmaDistance(d, rc, lengthValue);
            if (distance == kEndMarker) {
                // Only an end marker at the end position is no failure, and
                // the loop never reads one there.
                failed = true;
                break;
            }
            if (distance >= processed) {
                failed = true;
                break;
            }
            rep0 = distance;
        } else if (lzmaBit(rc, d->isRepG0 + state) == 0) {
            if (lzmaBit(rc, d->isRep0Long + state * LZMA_POS_STATES_MAX + posState) == 0) {
                if (rep0 >= processed) {
                    failed = true;
                    break;
                }
                out[pos] = out[pos - rep0 - 1];
                pos++;
                processed++;
                state = state < 7 ? 9 : 11;
                continue;
            }
            lengthValue = lzmaLength(rc, &d->repLen, posState);
            state = state < 7 ? 8 : 11;
            if (rep0 >= processed) {
                failed = true;
                break;
            }
        } else {
            uint32_t distance;
            if (lzmaBit(rc, d->isRepG1 + state) == 0) {
                distance = rep1;
            } else {
                if (lzmaBit(rc, d->isRepG2 + state) == 0) {
                    distance = rep2;
                } else {
                    distance = rep3;
                    rep3 = rep2;
                }
                rep2 = rep1;
            }
            rep1 = rep0;
            rep0 = distance;
            lengthValue = lzmaLength(rc, &d->repLen, posState);
            state = state < 7 ? 8 : 11;
            if (rep0 >= processed) {
                failed = true;
                break;
            }
        }

        size_t length = lengthValue + kMatchMin;
        if (length > end - pos) length = end - pos;
        const uint8_t* src = out + pos - rep0 - 1;
        uint8_t* dst = out + pos;
        size_t distance = (size_t)rep0 + 1;
        if (distance >= 16 && end - pos >= length + 16) {
            // Whole 16-byte steps: each reads only bytes written before it,
            // and the run-on past the match stays inside the range still to
            // be decoded.
            for (size_t i = 0; i < length; i += 16) memcpy(dst + i, src + i, 16);
        } else if (distance >= 8 && end - pos >= length + 8) {
            for (size_t i = 0; i < length; i += 8) memcpy(dst + i, src + i, 8);
        } else {
            // Byte by byte: the source overlaps what is being written.
            for (size_t i = 0; i < length; i++) dst[i] = src[i];
        }
        pos += length;
        processed += (uint32_t)length;
    }

    d->state = state;
    d->rep0 = rep0;
    d->rep1 = rep1;
    d->rep2 = rep2;
    d->rep3 = rep3;
    d->processed = processed;
    d->in = rc.in;
    d->inEnd = rc.inEnd;
    d->range = rc.range;
    d->code = rc.code;
    if (failed) return -1;
    return (int64_t)(end - start);
}
