#include "archive/lzx.h"

#include <cstdio>
#include <cstring>

static const int lzxSlotCounts[LZX_WINDOW_BITS_MAX - LZX_WINDOW_BITS_MIN + 1] = {30, 32, 34, 36, 38, 42, 50};

static bool lzxFail(LzxDecoder* d, const char* text) {
    if (d->msg && d->msgSize) snprintf(d->msg, d->msgSize, "%s", text);
    return false;
}

void lzxDecoderInit(LzxDecoder* d, int windowBits, const uint8_t* in, size_t inSize, uint8_t* out,
                    size_t outSize, char* msg, size_t msgSize) {
    d->in = in;
    d->inEnd = in + inSize;
    d->bitBuffer = 0;
    d->bitCount = 0;
    d->overReads = 0;
    d->out = out;
    d->outSize = outSize;
    d->outPos = 0;
    d->r0 = d->r1 = d->r2 = 1;
    if (windowBits < LZX_WINDOW_BITS_MIN) windowBits = LZX_WINDOW_BITS_MIN;
    if (windowBits > LZX_WINDOW_BITS_MAX) windowBits = LZX_WINDOW_BITS_MAX;
    int slots = lzxSlotCounts[windowBits - LZX_WINDOW_BITS_MIN];
    d->mainElements = 256 + 8 * slots;
    memset(d->mainLengths, 0, sizeof d->mainLengths);
    memset(d->lengthLengths, 0, sizeof d->lengthLengths);
    memset(d->alignedLengths, 0, sizeof d->alignedLengths);
    uint32_t base = 0;
    for (int i = 0; i < LZX_SLOTS_MAX; i++) {
        int extra = i < 4 ? 0 : i / 2 - 1;
        if (extra > 17) extra = 17;
        d->extraBits[i] = (uint8_t)extra;
        d->positionBase[i] = base;
        base += 1u << extra;
    }
    d->blockType = 0;
    d->blockLength = 0;
    d->blockRemaining = 0;
    d->headerRead = false;
    d->e8Size = 0;
    d->e8On = false;
    d->msg = msg;
    d->msgSize = msgSize;
}

// Bit reader: 16-bit little-endian words, bits handed out from the top. A
// word past the input reads as 0 and is counted.
static void lzxPull(LzxDecoder* d) {
    uint32_t word = 0;
    if (d->inEnd - d->in >= 2) {
        word = (uint32_t)d->in[0] | ((uint32_t)d->in[1] << 8);
        d->in += 2;
    } else {
        d->overReads++;
    }
    d->bitBuffer |= word << (16 - d->bitCount);
    d->bitCount += 16;
}

static void lzxEnsure(LzxDecoder* d, int n) {
    while (d->bitCount < n) lzxPull(d);
}

static void lzxDrop(LzxDecoder* d, int n) {
    if (n <= 0) return;
    d->bitBuffer = n >= 32 ? 0 : d->bitBuffer << n;
    d->bitCount -= n;
}

// At most 17 bits.
static uint32_t lzxBits(LzxDecoder* d, int n) {
    if (n <= 0) return 0;
    lzxEnsure(d, n);
    uint32_t v = d->bitBuffer >> (32 - n);
    lzxDrop(d, n);
    return v;
}

// Canonical full table: codes ascend by length, then by symbol; each code
// of length n fills 2^(16-n) consecutive entries from code << (16-n).
static bool lzxBuildTable(uint16_t* table, const uint8_t* lengths, int count) {
    uint32_t perLength[LZX_TABLE_BITS + 1] = {};
    for (int s = 0; s < count; s++) perLength[lengths[s]]++;
    uint32_t next[LZX_TABLE_BITS + 1] = {};
    uint32_t pos = 0;
    for (int len = 1; len <= LZX_TABLE_BITS; len++) {
        next[len] = pos;
        pos += perLength[len] << (LZX_TABLE_BITS - len);
        if (pos > LZX_TABLE_SIZE) return false;
    }
    memset(table, 0xFF, LZX_TABLE_SIZE * sizeof(uint16_t));
    for (int s = 0; s < count; s++) {
        int len = lengths[s];
        if (len == 0) continue;
        uint32_t fill = 1u << (LZX_TABLE_BITS - len);
        uint16_t* at = table + next[len];
        next[len] += fill;
        if (fill < 4) {
            for (uint32_t i = 0; i < fill; i++) at[i] = (uint16_t)s;
            continue;
        }
        // Long runs four entries at a time: short codes fill most of the table.
        uint64_t four = (uint64_t)(uint16_t)s * 0x0001000100010001ull;
        for (uint32_t i = 0; i < fill; i += 4) memcpy(at + i, &four, sizeof four);
    }
    return true;
}

// One symbol through a full table; -1 (message set) for a code the tree lacks.
static int lzxSymbol(LzxDecoder* d, const uint16_t* table, const uint8_t* lengths) {
    lzxEnsure(d, 17);
    uint16_t s = table[d->bitBuffer >> 16];
    if (s == LZX_TABLE_EMPTY) {
        lzxFail(d, "the LZX stream holds a code its tree does not have");
        return -1;
    }
    lzxDrop(d, lengths[s]);
    return s;
}

bool lzxReadLengths(LzxDecoder* d, uint8_t* lengths, int first, int end) {
    for (int i = 0; i < LZX_PRETREE_SYMBOLS; i++) d->pretreeLengths[i] = (uint8_t)lzxBits(d, 4);
    if (!lzxBuildTable(d->pretreeTable, d->pretreeLengths, LZX_PRETREE_SYMBOLS))
        return lzxFail(d, "the LZX pretree is not a valid code");
    int i = first;
    while (i < end) {
        int z = lzxSymbol(d, d->pretreeTable, d->pretreeLengths);
        if (z < 0) return false;
        if (z <= 16) {
            lengths[i] = (uint8_t)((lengths[i] + 17 - z) % 17);
            i++;
            continue;
        }
        int run;
        if (z == 17)
            run = 4 + (int)lzxBits(d, 4);
        else if (z == 18)
            run = 20 + (int)lzxBits(d, 5);
        else
            run = 4 + (int)lzxBits(d, 1);
        if (run > end - i) return lzxFail(d, "an LZX length run passes its tree");
        uint8_t value = 0;
        if (z == 19) {
            int y = lzxSymbol(d, d->pretreeTable, d->pretreeLengths);
            if (y < 0) return false;
            value = (uint8_t)(((int)lengths[i] - y + 34) % 17);
        }
        for (int k = 0; k < run; k++) lengths[i + k] = value;
        i += run;
    }
    return true;
}

static bool lzxReadBlockHeader(LzxDecoder* d) {
    if (d->blockType == LZX_BLOCK_UNCOMPRESSED && (d->blockLength & 1)) {
        if (d->in >= d->inEnd) return lzxFail(d, "the LZX stream ends inside a block");
        d->in++;
    }
    if (!d->headerRead) {
        d->headerRead = true;
        if (lzxBits(d, 1)) {
            uint32_t high = lzxBits(d, 16);
            uint32_t low = lzxBits(d, 16);
            d->e8Size = (high << 16) | low;
        }
    }
    d->blockType = (int)lzxBits(d, 3);
    uint32_t high = lzxBits(d, 16);
    uint32_t low = lzxBits(d, 8);
    d->blockLength = (high << 8) | low;
    d->blockRemaining = d->blockLength;

    switch (d->blockType) {
    case LZX_BLOCK_ALIGNED:
        for (int i = 0; i < LZX_ALIGNED_SYMBOLS; i++) d->alignedLengths[i] = (uint8_t)lzxBits(d, 3);
        if (!lzxBuildTable(d->alignedTable, d->alignedLengths, LZX_ALIGNED_SYMBOLS))
            return lzxFail(d, "the LZX aligned tree is not a valid code");
        [[fallthrough]];
    case LZX_BLOCK_VERBATIM:
        if (!lzxReadLengths(d, d->mainLengths, 0, 256)) return false;
        if (!lzxReadLengths(d, d->mainLengths, 256, d->mainElements)) return false;
        if (!lzxBuildTable(d->mainTable, d->mainLengths, d->mainElements))
            return lzxFail(d, "the LZX main tree is not a valid code");
        if (d->mainLengths[0xE8] != 0) d->e8On = true;
        if (!lzxReadLengths(d, d->lengthLengths, 0, LZX_LENGTH_SYMBOLS)) return false;
        if (!lzxBuildTable(d->lengthTable, d->lengthLengths, LZX_LENGTH_SYMBOLS))
            return lzxFail(d, "the LZX length tree is not a valid code");
        return true;
    case LZX_BLOCK_UNCOMPRESSED: {
        d->e8On = true;
        // Align to the next word: 1 to 16 bits go, whole words held go back.
        lzxEnsure(d, 16);
        int drop = d->bitCount % 16;
        if (drop == 0) drop = 16;
        lzxDrop(d, drop);
        while (d->bitCount >= 16) {
            if (d->overReads > 0)
                d->overReads--;
            else
                d->in -= 2;
            d->bitCount -= 16;
        }
        d->bitBuffer = 0;
        d->bitCount = 0;
        if (d->inEnd - d->in < 12) return lzxFail(d, "the LZX stream ends inside a block header");
        uint32_t r[3];
        for (int i = 0; i < 3; i++) {
            const uint8_t* p = d->in + 4 * i;
            r[i] = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
        }
        d->in += 12;
        d->r0 = r[0];
        d->r1 = r[1];
        d->r2 = r[2];
        return true;
    }
    default:
        if (d->msg && d->msgSize) snprintf(d->msg, d->msgSize, "the LZX stream has block type %d", d->blockType);
        return false;
    }
}

// Main symbols until the output reaches stepEnd; the last match may run on.
static bool lzxDecodeCompressed(LzxDecoder* d, size_t stepEnd) {
    bool aligned = d->blockType == LZX_BLOCK_ALIGNED;
    uint8_t* out = d->out;
    while (d->outPos < stepEnd) {
        int sym = lzxSymbol(d, d->mainTable, d->mainLengths);
        if (sym < 0) return false;
        if (sym < 256) {
            out[d->outPos++] = (uint8_t)sym;
            continue;
        }
        int m = sym - 256;
        uint32_t length = (uint32_t)(m & 7);
        int slot = m >> 3;
        if (length == 7) {
            int extra = lzxSymbol(d, d->lengthTable, d->lengthLengths);
            if (extra < 0) return false;
            length += (uint32_t)extra;
        }
        length += 2;
        uint32_t offset;
        if (slot == 0) {
            offset = d->r0;
        } else if (slot == 1) {
            offset = d->r1;
            d->r1 = d->r0;
            d->r0 = offset;
        } else if (slot == 2) {
            offset = d->r2;
            d->r2 = d->r0;
            d->r0 = offset;
        } else {
            int e = d->extraBits[slot];
            uint32_t value;
            if (aligned && e >= 3) {
                value = lzxBits(d, e - 3) << 3;
                int a = lzxSymbol(d, d->alignedTable, d->alignedLengths);
                if (a < 0) return false;
                value += (uint32_t)a;
            } else {
                value = lzxBits(d, e);
            }
            offset = d->positionBase[slot] - 2 + value;
            d->r2 = d->r1;
            d->r1 = d->r0;
            d->r0 = offset;
        }
        if (offset == 0 || offset > d->outPos || length > d->outSize - d->outPos)
            return lzxFail(d, "an LZX match points outside the data");
        uint8_t* dst = out + d->outPos;
        const uint8_t* src = dst - offset;
        for (uint32_t i = 0; i < length; i++) dst[i] = src[i];
        d->outPos += length;
    }
    return true;
}

// Frame copy into the folder with the call translation undone. Only the
// folder copy changes: later matches keep reading the untranslated output.
static void lzxFrameCopy(LzxDecoder* d, uint8_t* folder, size_t start, size_t end) {
    memcpy(folder + start, d->out + start, end - start);
    size_t len = end - start;
    if (!d->e8On || len <= 10 || d->e8Size == 0) return;
    int64_t s = (int32_t)d->e8Size;
    uint8_t* p = folder + start;
    for (size_t i = 0; i < len - 10; i++) {
        if (p[i] != 0xE8) continue;
        int64_t c = (int32_t)(uint32_t)(start + i);
        int32_t a = (int32_t)((uint32_t)p[i + 1] | ((uint32_t)p[i + 2] << 8) | ((uint32_t)p[i + 3] << 16) |
                              ((uint32_t)p[i + 4] << 24));
        if (a >= -c && a < s) {
            int64_t v = a >= 0 ? a - c : a + s;
            uint32_t u = (uint32_t)v;
            p[i + 1] = (uint8_t)u;
            p[i + 2] = (uint8_t)(u >> 8);
            p[i + 3] = (uint8_t)(u >> 16);
            p[i + 4] = (uint8_t)(u >> 24);
        }
        i += 4;
    }
}

bool lzxDecode(LzxDecoder* d, uint8_t* folder) {
    for (size_t frameStart = 0; frameStart < d->outSize; frameStart += LZX_FRAME_SIZE) {
        size_t frameEnd = frameStart + LZX_FRAME_SIZE;
        if (frameEnd > d->outSize) frameEnd = d->outSize;
        while (d->outPos < frameEnd) {
            if (d->blockRemaining == 0 && !lzxReadBlockHeader(d)) return false;
            size_t stepStart = d->outPos;
            size_t stepEnd = stepStart + d->blockRemaining;
            if (stepEnd > frameEnd) stepEnd = frameEnd;
            if (d->blockType == LZX_BLOCK_UNCOMPRESSED) {
                size_t n = stepEnd - stepStart;
                if ((size_t)(d->inEnd - d->in) < n) return lzxFail(d, "the LZX stream ends inside a stored block");
                memcpy(d->out + stepStart, d->in, n);
                d->in += n;
                d->outPos = stepEnd;
            } else if (!lzxDecodeCompressed(d, stepEnd)) {
                return false;
            }
            size_t made = d->outPos - stepStart;
            d->blockRemaining = made >= d->blockRemaining ? 0 : d->blockRemaining - (uint32_t)made;
            if (d->overReads > LZX_OVERREADS_MAX) return lzxFail(d, "the LZX stream ends early");
        }
        lzxFrameCopy(d, folder, frameStart, frameEnd);
        lzxDrop(d, d->bitCount % 16);
    }
    return true;
}
