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
    d->bits.in = in;
    d->bits.inEnd = in + inSize;
    d->bits.buffer = 0;
    d->bits.count = 0;
    d->bits.overReads = 0;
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
// word past the input reads as 0 and is counted. Zero words are only taken
// when the bits asked for need them, so the count at the end of a stream
// does not depend on how far ahead the real words were read.
static void lzxPull(LzxBits* b) {
    uint64_t word = 0;
    if (b->inEnd - b->in >= 2) {
        word = (uint64_t)b->in[0] | ((uint64_t)b->in[1] << 8);
        b->in += 2;
    } else {
        b->overReads++;
    }
    b->buffer |= word << (48 - b->count);
    b->count += 16;
}

static inline void lzxEnsure(LzxBits* b, int n) {
    if (b->count >= n) return;
    if (b->count <= 16 && b->inEnd - b->in >= 6) {
        // Three words in one go, away from the end of the input.
        const uint8_t* p = b->in;
        uint64_t three = ((uint64_t)p[0] << 32) | ((uint64_t)p[1] << 40) | ((uint64_t)p[2] << 16) |
                         ((uint64_t)p[3] << 24) | (uint64_t)p[4] | ((uint64_t)p[5] << 8);
        b->buffer |= three << (16 - b->count);
        b->in += 6;
        b->count += 48;
        return;
    }
    while (b->count < n) lzxPull(b);
}

static inline void lzxDrop(LzxBits* b, int n) {
    if (n <= 0) return;
    b->buffer <<= n;
    b->count -= n;
}

// At most 17 bits.
static inline uint32_t lzxBits(LzxBits* b, int n) {
    if (n <= 0) return 0;
    lzxEnsure(b, n);
    uint32_t v = (uint32_t)(b->buffer >> (64 - n));
    lzxDrop(b, n);
    return v;
}

// Canonical full table: codes ascend by length, then by symbol; each code
// of length n fills 2^(16-n) consecutive entries from code << (16-n). The
// first-level table is read off it: its entry i stands for full entry
// i << (16 - LZX_FAST_BITS), and the codes are prefix-free, so a code of at
// most LZX_FAST_BITS bits found there covers all the entries under it.
static bool lzxBuildTable(uint16_t* table, uint16_t* fast, const uint8_t* lengths, int count) {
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
    for (uint32_t i = 0; i < LZX_FAST_SIZE; i++) {
        uint16_t s = table[i << (LZX_TABLE_BITS - LZX_FAST_BITS)];
        if (s == LZX_TABLE_EMPTY)
            fast[i] = LZX_TABLE_EMPTY;
        else if (lengths[s] <= LZX_FAST_BITS)
            fast[i] = (uint16_t)(s | (lengths[s] << 10));
        else
            fast[i] = LZX_FAST_LONG;
    }
    return true;
}

// One symbol, through the first-level table and, for a long code, the full
// one; -1 (message set) for a code the tree lacks.
static inline int lzxSymbol(LzxDecoder* d, LzxBits* b, const uint16_t* fast, const uint16_t* table,
                            const uint8_t* lengths) {
    lzxEnsure(b, 17);
    uint16_t e = fast[b->buffer >> (64 - LZX_FAST_BITS)];
    if (e < LZX_FAST_LONG) {
        lzxDrop(b, e >> 10);
        return e & 0x3FF;
    }
    uint16_t s = table[b->buffer >> 48];
    if (s == LZX_TABLE_EMPTY) {
        lzxFail(d, "the LZX stream holds a code its tree does not have");
        return -1;
    }
    lzxDrop(b, lengths[s]);
    return s;
}

bool lzxReadLengths(LzxDecoder* d, uint8_t* lengths, int first, int end) {
    LzxBits* b = &d->bits;
    for (int i = 0; i < LZX_PRETREE_SYMBOLS; i++) d->pretreeLengths[i] = (uint8_t)lzxBits(b, 4);
    if (!lzxBuildTable(d->pretreeTable, d->pretreeFast, d->pretreeLengths, LZX_PRETREE_SYMBOLS))
        return lzxFail(d, "the LZX pretree is not a valid code");
    int i = first;
    while (i < end) {
        int z = lzxSymbol(d, b, d->pretreeFast, d->pretreeTable, d->pretreeLengths);
        if (z < 0) return false;
        if (z <= 16) {
            lengths[i] = (uint8_t)((lengths[i] + 17 - z) % 17);
            i++;
            continue;
        }
        int run;
        if (z == 17)
            run = 4 + (int)lzxBits(b, 4);
        else if (z == 18)
            run = 20 + (int)lzxBits(b, 5);
        else
            run = 4 + (int)lzxBits(b, 1);
        if (run > end - i) return lzxFail(d, "an LZX length run passes its tree");
        uint8_t value = 0;
        if (z == 19) {
            int y = lzxSymbol(d, b, d->pretreeFast, d->pretreeTable, d->pretreeLengths);
            if (y < 0) return false;
            value = (uint8_t)(((int)lengths[i] - y + 34) % 17);
        }
        for (int k = 0; k < run; k++) lengths[i + k] = value;
        i += run;
    }
    return true;
}

static bool lzxReadBlockHeader(LzxDecoder* d) {
    LzxBits* b = &d->bits;
    if (d->blockType == LZX_BLOCK_UNCOMPRESSED && (d->blockLength & 1)) {
        if (b->in >= b->inEnd) return lzxFail(d, "the LZX stream ends inside a block");
        b->in++;
    }
    if (!d->headerRead) {
        d->headerRead = true;
        if (lzxBits(b, 1)) {
            uint32_t high = lzxBits(b, 16);
            uint32_t low = lzxBits(b, 16);
            d->e8Size = (high << 16) | low;
        }
    }
    d->blockType = (int)lzxBits(b, 3);
    uint32_t high = lzxBits(b, 16);
    uint32_t low = lzxBits(b, 8);
    d->blockLength = (high << 8) | low;
    d->blockRemaining = d->blockLength;

    switch (d->blockType) {
    case LZX_BLOCK_ALIGNED:
        for (int i = 0; i < LZX_ALIGNED_SYMBOLS; i++) d->alignedLengths[i] = (uint8_t)lzxBits(b, 3);
        if (!lzxBuildTable(d->alignedTable, d->alignedFast, d->alignedLengths, LZX_ALIGNED_SYMBOLS))
            return lzxFail(d, "the LZX aligned tree is not a valid code");
        [[fallthrough]];
    case LZX_BLOCK_VERBATIM:
        if (!lzxReadLengths(d, d->mainLengths, 0, 256)) return false;
        if (!lzxReadLengths(d, d->mainLengths, 256, d->mainElements)) return false;
        if (!lzxBuildTable(d->mainTable, d->mainFast, d->mainLengths, d->mainElements))
            return lzxFail(d, "the LZX main tree is not a valid code");
        if (d->mainLengths[0xE8] != 0) d->e8On = true;
        if (!lzxReadLengths(d, d->lengthLengths, 0, LZX_LENGTH_SYMBOLS)) return false;
        if (!lzxBuildTable(d->lengthTable, d->lengthFast, d->lengthLengths, LZX_LENGTH_SYMBOLS))
            return lzxFail(d, "the LZX length tree is not a valid code");
        return true;
    case LZX_BLOCK_UNCOMPRESSED: {
        d->e8On = true;
        // Align to the next word: 1 to 16 bits go, whole words held go back.
        lzxEnsure(b, 16);
        int drop = b->count % 16;
        if (drop == 0) drop = 16;
        lzxDrop(b, drop);
        while (b->count >= 16) {
            if (b->overReads > 0)
                b->overReads--;
            else
                b->in -= 2;
            b->count -= 16;
        }
        b->buffer = 0;
        b->count = 0;
        if (b->inEnd - b->in < 12) return lzxFail(d, "the LZX stream ends inside a block header");
        uint32_t r[3];
        for (int i = 0; i < 3; i++) {
            const uint8_t* p = b->in + 4 * i;
            r[i] = (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
        }
        b->in += 12;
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

// Copies a match of length bytes from offset back. The output before pos is
// decoded and the bytes after it are not yet, so a copy that runs on in
// whole words past the match's end only writes what later symbols overwrite.
static inline void lzxCopyMatch(uint8_t* out, size_t outSize, size_t pos, uint32_t offset, uint32_t length) {
    uint8_t* dst = out + pos;
    const uint8_t* src = dst - offset;
    if (outSize - pos >= (size_t)length + 16) {
        if (offset >= 16) {
            // Each 16-byte step reads only bytes finished before it.
            for (uint32_t i = 0; i < length; i += 16) memcpy(dst + i, src + i, 16);
            return;
        }
        if (offset >= 8) {
            for (uint32_t i = 0; i < length; i += 8) memcpy(dst + i, src + i, 8);
            return;
        }
        if (offset == 1) {
            memset(dst, *src, length);
            return;
        }
    }
    for (uint32_t i = 0; i < length; i++) dst[i] = src[i];
}

// Main symbols until the output reaches stepEnd; the last match may run on.
// The bit reader and the position live in locals here: the output's byte
// stores would otherwise make the compiler reload them for every symbol.
static bool lzxDecodeCompressed(LzxDecoder* d, size_t stepEnd) {
    bool aligned = d->blockType == LZX_BLOCK_ALIGNED;
    uint8_t* out = d->out;
    const size_t outSize = d->outSize;
    LzxBits b = d->bits;
    size_t pos = d->outPos;
    uint32_t r0 = d->r0, r1 = d->r1, r2 = d->r2;
    bool ok = true;
    while (pos < stepEnd) {
        int sym = lzxSymbol(d, &b, d->mainFast, d->mainTable, d->mainLengths);
        if (sym < 0) {
            ok = false;
            break;
        }
        if (sym < 256) {
            out[pos++] = (uint8_t)sym;
            continue;
        }
        int m = sym - 256;
        uint32_t length = (uint32_t)(m & 7);
        int slot = m >> 3;
        if (length == 7) {
            int extra = lzxSymbol(d, &b, d->lengthFast, d->lengthTable, d->lengthLengths);
            if (extra < 0) {
                ok = false;
                break;
            }
            length += (uint32_t)extra;
        }
        length += 2;
        uint32_t offset;
        if (slot == 0) {
            offset = r0;
        } else if (slot == 1) {
            offset = r1;
            r1 = r0;
            r0 = offset;
        } else if (slot == 2) {
            offset = r2;
            r2 = r0;
            r0 = offset;
        } else {
            int e = d->extraBits[slot];
            uint32_t value;
            if (aligned && e >= 3) {
                value = lzxBits(&b, e - 3) << 3;
                int a = lzxSymbol(d, &b, d->alignedFast, d->alignedTable, d->alignedLengths);
                if (a < 0) {
                    ok = false;
                    break;
                }
                value += (uint32_t)a;
            } else {
                value = lzxBits(&b, e);
            }
            offset = d->positionBase[slot] - 2 + value;
            r2 = r1;
            r1 = r0;
            r0 = offset;
        }
        if (offset == 0 || offset > pos || length > outSize - pos) {
            ok = lzxFail(d, "an LZX match points outside the data");
            break;
        }
        lzxCopyMatch(out, outSize, pos, offset, length);
        pos += length;
    }
    d->bits = b;
    d->outPos = pos;
    d->r0 = r0;
    d->r1 = r1;
    d->r2 = r2;
    return ok;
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
        const uint8_t* hit = (const uint8_t*)memchr(p + i, 0xE8, len - 10 - i);
        if (!hit) break;
        i = (size_t)(hit - p);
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
                if ((size_t)(d->bits.inEnd - d->bits.in) < n)
                    return lzxFail(d, "the LZX stream ends inside a stored block");
                memcpy(d->out + stepStart, d->bits.in, n);
                d->bits.in += n;
                d->outPos = stepEnd;
            } else if (!lzxDecodeCompressed(d, stepEnd)) {
                return false;
            }
            size_t made = d->outPos - stepStart;
            d->blockRemaining = made >= d->blockRemaining ? 0 : d->blockRemaining - (uint32_t)made;
            if (d->bits.overReads > LZX_OVERREADS_MAX) return lzxFail(d, "the LZX stream ends early");
        }
        lzxFrameCopy(d, folder, frameStart, frameEnd);
        lzxDrop(&d->bits, d->bits.count % 16);
    }
    return true;
}
