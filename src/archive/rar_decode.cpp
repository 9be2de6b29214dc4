// RAR 2.0 and 2.9 packed data: canonical codes, LZ with the window, the
// RAR 2.0 audio predictor and the RAR 2.9 PPMd blocks.
#include "archive/rar_decode.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "archive/rar.h"

static const char* kDamaged = "the packed data is damaged";
static const char* kTableDamaged = "a code table is damaged";
static const char* kBeforeData = "a match points before the start of the data";
static const char* kBeforeFile = "a match points before the start of the file";
static const char* kEndsEarly = "the packed data ends early";

constexpr uint32_t RAR_FILTER_QUEUE_MAX = 1u << 20;  // queued records per member

// ---- value tables ----

struct RarSlots {
    uint32_t lengthBase[28];
    uint8_t lengthBits[28];
    uint32_t dist20Base[48];
    uint8_t dist20Bits[48];
    uint32_t dist29Base[60];
    uint8_t dist29Bits[60];
};

static constexpr RarSlots makeSlots() {
    RarSlots s{};
    for (int i = 0; i < 28; i++) {
        if (i < 8) {
            s.lengthBase[i] = (uint32_t)i;
            s.lengthBits[i] = 0;
        } else {
            int bits = i / 4 - 1;
            s.lengthBits[i] = (uint8_t)bits;
            s.lengthBase[i] = (uint32_t)(4 + i % 4) << bits;
        }
    }
    uint32_t base = 0;
    for (int i = 0; i < 48; i++) {
        int bits = i < 4 ? 0 : (i / 2 - 1 < 16 ? i / 2 - 1 : 16);
        s.dist20Base[i] = base;
        s.dist20Bits[i] = (uint8_t)bits;
        base += 1u << bits;
    }
    base = 0;
    for (int i = 0; i < 60; i++) {
        int bits = i < 4 ? 0 : (i < 34 ? i / 2 - 1 : (i < 48 ? 16 : 18));
        s.dist29Base[i] = base;
        s.dist29Bits[i] = (uint8_t)bits;
        base += 1u << bits;
    }
    return s;
}

static constexpr RarSlots kSlots = makeSlots();
static const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
static const uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// ---- bits ----

// Up to 25 bits, most significant first; bytes past the end read as zero.
__attribute__((always_inline)) static inline uint32_t peekBits(const RarBitReader* br, int n) {
    uint64_t byte = br->bitPos >> 3;
    uint32_t v;
    if (byte + 8 <= br->size) {
        // One load; bit positions below 8 still leave 25 bits in the top 32.
        uint64_t w;
        memcpy(&w, br->data + byte, 8);
        w = __builtin_bswap64(w) << (br->bitPos & 7);
        return (uint32_t)(w >> (64 - n));
    }
    if (byte + 4 <= br->size) {
        const uint8_t* p = br->data + byte;
        v = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    } else {
        v = 0;
        for (int i = 0; i < 4; i++) v = (v << 8) | (byte + i < br->size ? br->data[byte + i] : 0u);
    }
    v <<= (br->bitPos & 7);
    return v >> (32 - n);
}

__attribute__((always_inline)) static inline uint32_t getBits(RarBitReader* br, int n) {
    if (n == 0) return 0;
    uint32_t v = peekBits(br, n);
    br->bitPos += (uint64_t)n;
    return v;
}

void rarMakeDecodeTable(RarDecodeTable* t, const uint8_t* lengths, int count) {
    memset(t->lengthCount, 0, sizeof(t->lengthCount));
    for (int i = 0; i < count; i++) t->lengthCount[lengths[i] & 15]++;
    t->lengthCount[0] = 0;
    uint32_t pos = 0, code = 0;
    for (int len = 1; len <= RAR_MAX_CODE_LENGTH; len++) {
        t->firstPos[len] = (uint16_t)pos;
        t->firstCode[len] = code;
        uint64_t limit = (uint64_t)(code + t->lengthCount[len]) << (RAR_MAX_CODE_LENGTH - len);
        t->limit[len] = limit > (1u << 16) ? (1u << 16) : (uint32_t)limit;
        pos += t->lengthCount[len];
        code = (code + t->lengthCount[len]) * 2;
    }
    t->symbolCount = (uint16_t)pos;
    t->minLength = 1;
    while (t->minLength < RAR_MAX_CODE_LENGTH && t->lengthCount[t->minLength] == 0) t->minLength++;
    uint16_t next[16];
    memcpy(next, t->firstPos, sizeof(next));
    for (int i = 0; i < count; i++) {
        int len = lengths[i] & 15;
        if (len) t->symbols[next[len]++] = (uint16_t)i;
    }
    // Each limit of a length up to RAR_QUICK_BITS is a multiple of the
    // quick step, so every peek under one quick entry finds the same length.
    int len = t->minLength;
    for (uint32_t q = 0; q < RAR_QUICK_SIZE; q++) {
        uint32_t v = q << (RAR_MAX_CODE_LENGTH - RAR_QUICK_BITS);
        while (len <= RAR_QUICK_BITS && v >= t->limit[len]) len++;
        t->quick[q] = 0;
        if (len > RAR_QUICK_BITS) continue;
        uint32_t index = t->firstPos[len] + ((v >> (RAR_MAX_CODE_LENGTH - len)) - t->firstCode[len]);
        if (index >= t->symbolCount) continue;
        t->quick[q] = (uint32_t)t->symbols[index] | ((uint32_t)len << 16);
    }
}

// The code a 15-bit peek v begins with, as a quick entry (the symbol, the
// length above bit 16), or 0 when v begins none. The canonical code read bit
// by bit; v compared against each length's upper bound gives the same answer
// in one step. The quick table answers first for codes of up to
// RAR_QUICK_BITS bits.
static uint32_t slowEntry(const RarDecodeTable* t, uint32_t v) {
    for (int len = t->minLength; len <= RAR_MAX_CODE_LENGTH; len++) {
        if (v < t->limit[len]) {
            uint32_t index = t->firstPos[len] + ((v >> (RAR_MAX_CODE_LENGTH - len)) - t->firstCode[len]);
            return index < t->symbolCount ? (uint32_t)t->symbols[index] | ((uint32_t)len << 16) : 0;
        }
    }
    return 0;
}

__attribute__((always_inline)) static inline uint32_t codeEntry(const RarDecodeTable* t, uint32_t v) {
    const uint32_t quick = t->quick[v >> (RAR_MAX_CODE_LENGTH - RAR_QUICK_BITS)];
    return __builtin_expect(quick != 0, 1) ? quick : slowEntry(t, v);
}

__attribute__((always_inline)) static inline int decodeFromPeek(RarBitReader* br, const RarDecodeTable* t,
                                                                uint32_t v) {
    const uint32_t entry = codeEntry(t, v);
    if (!entry) return -1;
    br->bitPos += entry >> 16;
    return (int)(entry & 0xFFFF);
}

__attribute__((always_inline)) static inline int decodeSymbol(RarBitReader* br, const RarDecodeTable* t) {
    uint32_t v = peekBits(br, RAR_MAX_CODE_LENGTH);
    return decodeFromPeek(br, t, v);
}

// The two ways the LZ loop reads bits. PlainBits: the reader's own checked
// reads. WordBits, while RAR_FAST_INPUT bytes are left: a 64-bit buffer,
// most significant bit first, whose top left bits are the next ones (the
// bits below them are the stream's too). A refill puts the 8 bytes at in
// below them and steps in over the whole bytes that fitted, leaving 56 or
// more; its load does not wait for the symbol before it. Bits below the
// buffer's valid ones are the stream's own, so filling them again is harmless.
constexpr uint32_t RAR_FAST_INPUT = 32;
constexpr int RAR_WORD_BITS = 56;

struct PlainBits {
    RarBitReader* br;
};

struct WordBits {
    RarBitReader* br;
    const uint8_t* in;
    uint64_t buf;
    int left;
};

__attribute__((always_inline)) static inline void bitsFill(PlainBits*) {}
__attribute__((always_inline)) static inline void bitsFill(WordBits* b) {
    uint64_t x;
    memcpy(&x, b->in, 8);
    b->buf |= __builtin_bswap64(x) >> b->left;
    b->in += (63 - b->left) >> 3;
    b->left |= 56;
}

// A fill only when fewer than n bits are left.
__attribute__((always_inline)) static inline void bitsTopUp(PlainBits*, int) {}
__attribute__((always_inline)) static inline void bitsTopUp(WordBits* b, int n) {
    if (b->left < n) bitsFill(b);
}

// The reader's position into br, before a step that reads through it.
__attribute__((always_inline)) static inline void bitsFlush(PlainBits*) {}
__attribute__((always_inline)) static inline void bitsFlush(WordBits* b) {
    b->br->bitPos = (uint64_t)(b->in - b->br->data) * 8 - (uint64_t)b->left;
}

// After such a step: the position br holds now, nothing loaded (it may be
// near the end or past it). The fast loop hands back to the checked one
// right away, so only bitsFlush follows.
__attribute__((always_inline)) static inline void bitsAfterStep(PlainBits*) {}
__attribute__((always_inline)) static inline void bitsAfterStep(WordBits* b) {
    uint64_t pos = b->br->bitPos;
    uint64_t whole = (pos + 7) >> 3;
    b->in = b->br->data + whole;
    b->left = (int)(whole * 8 - pos);
    b->buf = 0;
}

// Loads the reader at br's position, with RAR_FAST_INPUT bytes left there.
__attribute__((always_inline)) static inline void bitsStart(WordBits* b) {
    uint64_t pos = b->br->bitPos;
    uint64_t x;
    memcpy(&x, b->br->data + (pos >> 3), 8);
    b->buf = __builtin_bswap64(x) << (pos & 7);
    b->in = b->br->data + (pos >> 3) + 7;
    b->left = 56 - (int)(pos & 7);
}

__attribute__((always_inline)) static inline uint32_t bitsGet(PlainBits* b, int n) { return getBits(b->br, n); }
// No branch on n: the reads of extra bits take 0 bits as often as not.
__attribute__((always_inline)) static inline uint32_t bitsGet(WordBits* b, int n) {
    uint32_t v = (uint32_t)((b->buf >> 1) >> (63 - n));
    b->buf <<= n;
    b->left -= n;
    return v;
}

__attribute__((always_inline)) static inline int bitsSymbol(PlainBits* b, const RarDecodeTable* t) {
    return decodeSymbol(b->br, t);
}
__attribute__((always_inline)) static inline int bitsSymbol(WordBits* b, const RarDecodeTable* t) {
    const uint32_t entry = codeEntry(t, (uint32_t)(b->buf >> (64 - RAR_MAX_CODE_LENGTH)));
    if (!entry) return -1;
    b->buf <<= entry >> 16;
    b->left -= (int)(entry >> 16);
    return (int)(entry & 0xFFFF);
}

// ---- output ----

static std::atomic<uint64_t> g_largestOutput;

uint64_t rarTestLargestOutput() { return g_largestOutput.exchange(0); }

uint32_t rarOutputFirstSize(uint32_t unpackedSize, uint32_t packedSize) {
    uint64_t first = (uint64_t)packedSize * RAR_OUTPUT_RATIO;
    if (first < RAR_OUTPUT_FIRST) first = RAR_OUTPUT_FIRST;
    return first < unpackedSize ? (uint32_t)first : unpackedSize;
}

uint8_t* rarOutputAlloc(uint32_t size) {
    uint64_t seen = g_largestOutput.load(std::memory_order_relaxed);
    while (size > seen && !g_largestOutput.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    return (uint8_t*)archiveOutputAlloc(size);
}

// Room for the next symbol's bytes, doubling the buffer: a member whose
// header claims far more than its data gives never holds more than twice
// what it produced.
static bool outputReserve(RarDecoder* d) {
    uint64_t want = d->outCount + RAR_SYMBOL_OUTPUT_MAX;
    if (want > d->outSize) want = d->outSize;
    if (d->outCapacity >= want) return true;
    uint64_t capacity = (uint64_t)d->outCapacity * 2;
    if (capacity < want) capacity = want;
    if (capacity > d->outSize) capacity = d->outSize;
    uint8_t* grown = rarOutputAlloc((uint32_t)capacity);
    if (!grown) {
        d->reason = "out of memory";
        return false;
    }
    uint64_t used = d->outCount < d->outCapacity ? d->outCount : d->outCapacity;
    if (used) memcpy(grown, d->out, (size_t)used);
    free(d->out);
    d->out = grown;
    d->outCapacity = (uint32_t)capacity;
    return true;
}

// Where produced bytes go. The hot loops keep it in a local: kept in the
// decoder record, every byte stored through the window or output pointers
// would make the compiler write the counts back and load them again.
struct RarSink {
    uint8_t* window;  // null on the DOS path
    uint64_t windowCount;
    uint8_t* out;
    uint64_t outCount;
    uint32_t outCapacity;
};

static inline RarSink sinkOf(const RarDecoder* d) {
    return RarSink{d->window, d->windowCount, d->out, d->outCount, d->outCapacity};
}

// The counts back into the record, before a step that reads them there.
static inline void sinkStore(RarDecoder* d, const RarSink* o) {
    d->windowCount = o->windowCount;
    d->outCount = o->outCount;
}

// The sink's modes: Any looks at the window and the output room for each
// step; the fast ones know whether there is a window and that the output
// has RAR_SYMBOL_OUTPUT_MAX bytes of room.
enum class SinkMode { Any, FastWindow, FastNoWindow };

template <SinkMode M = SinkMode::Any>
__attribute__((always_inline)) static inline void sinkPut(RarSink* o, uint8_t b) {
    if (M == SinkMode::FastWindow) {
        o->window[o->windowCount & (RAR_WINDOW_BUFFER - 1)] = b;
        o->windowCount++;
        o->out[o->outCount++] = b;
    } else if (M == SinkMode::FastNoWindow) {
        o->out[o->outCount++] = b;
    } else if (o->window) {
        o->window[o->windowCount & (RAR_WINDOW_BUFFER - 1)] = b;
        o->windowCount++;
        if (o->outCount < o->outCapacity) o->out[o->outCount] = b;
        o->outCount++;
    } else if (o->outCount < o->outCapacity) {
        o->out[o->outCount++] = b;
    }
}

static inline void putByte(RarDecoder* d, uint8_t b) {
    RarSink o = sinkOf(d);
    sinkPut(&o, b);
    sinkStore(d, &o);
}

// N bytes from the window into the window and the output at once.
template <int N>
static inline void copyStep(uint8_t* dst, uint8_t* o, const uint8_t* src) {
    uint8_t chunk[N];
    memcpy(chunk, src, N);
    memcpy(dst, chunk, N);
    memcpy(o, chunk, N);
}

// For a distance below 8: the least multiple of it that is 8 or more.
static const uint8_t kShortPeriod[8] = {0, 8, 8, 9, 8, 10, 12, 14};

template <SinkMode M = SinkMode::Any>
__attribute__((always_inline)) static inline bool sinkCopy(RarSink* d, const char** reason, uint32_t length,
                                                             uint32_t distance) {
    // A fast caller's room covers any one match.
    constexpr bool roomy = M != SinkMode::Any;
    if (M == SinkMode::FastWindow || (M == SinkMode::Any && d->window)) {
        if (distance == 0 || distance > RAR_WINDOW_SIZE || distance > d->windowCount) {
            *reason = kBeforeData;
            return false;
        }
        uint8_t* w = d->window;
        const uint64_t mask = RAR_WINDOW_BUFFER - 1;
        uint64_t pos = d->windowCount;
        uint64_t to = pos & mask, from = (pos - distance) & mask;
        // Whole 8-byte steps, each source behind its destination, that may
        // read and write up to seven bytes past the match: those of the
        // window's buffer are beyond any later match's reach and get
        // written again before any is read, those of the output are in its
        // room and written again too.
        if (distance >= 8 && to + length + 7 <= RAR_WINDOW_BUFFER && from + length + 7 <= RAR_WINDOW_BUFFER &&
            (roomy || d->outCount + length + 7 <= d->outCapacity)) {
            uint8_t* dst = w + to;
            const uint8_t* src = w + from;
            uint8_t* o = d->out + d->outCount;
            for (uint32_t i = 0; i < length; i += 8) copyStep<8>(dst + i, o + i, src + i);
            d->windowCount = pos + length;
            d->outCount += length;
            return true;
        }
        if (to + length <= RAR_WINDOW_BUFFER && from + length <= RAR_WINDOW_BUFFER &&
            (roomy || d->outCount + length <= d->outCapacity)) {
            // Neither end wraps and all of it is output: no masks, and whole
            // 8-byte steps where the distance keeps each step's source
            // behind it. Nothing past the match is written: the window
            // ahead still holds bytes a match of the full distance reads.
            uint8_t* dst = w + to;
            const uint8_t* src = w + from;
            uint8_t* o = d->out + d->outCount;
            if (distance >= 8 && length >= 8) {
                // The last step ends at the match's end and may redo bytes
                // of the one before it; its source is finished by then.
                uint32_t i = 0;
                for (; i + 8 <= length; i += 8) copyStep<8>(dst + i, o + i, src + i);
                if (i < length) copyStep<8>(dst + length - 8, o + length - 8, src + length - 8);
            } else if (length >= 16) {
                // A short period: its first bytes one by one, then 8-byte
                // steps from a multiple of the period that is 8 or more.
                uint32_t period = kShortPeriod[distance];
                uint32_t i = 0;
                for (; i < period; i++) o[i] = dst[i] = src[i];
                for (; i + 8 <= length; i += 8) copyStep<8>(dst + i, o + i, dst + i - period);
                if (i < length) copyStep<8>(dst + length - 8, o + length - 8, dst + length - 8 - period);
            } else if (distance >= 8 && length >= 4) {
                copyStep<4>(dst, o, src);
                copyStep<4>(dst + length - 4, o + length - 4, src + length - 4);
            } else if (distance >= 4 && length >= 2 && length <= 4) {
                copyStep<2>(dst, o, src);
                copyStep<2>(dst + length - 2, o + length - 2, src + length - 2);
            } else {
                for (uint32_t i = 0; i < length; i++) o[i] = dst[i] = src[i];
            }
            d->windowCount = pos + length;
            d->outCount += length;
            return true;
        }
        for (uint32_t i = 0; i < length; i++, pos++) {
            uint8_t b = w[(pos - distance) & mask];
            w[pos & mask] = b;
            if (d->outCount < d->outCapacity) d->out[d->outCount] = b;
            d->outCount++;
        }
        d->windowCount = pos;
        return true;
    }
    if (distance == 0 || distance > d->outCount) {
        *reason = kBeforeFile;
        return false;
    }
    if (distance >= 8 && (roomy || d->outCount + length + 7 <= d->outCapacity)) {
        // As in the window: whole 8-byte steps that may run seven bytes
        // into the output's room.
        uint8_t* dst = d->out + d->outCount;
        const uint8_t* src = dst - distance;
        uint8_t chunk[8];
        for (uint32_t i = 0; i < length; i += 8) {
            memcpy(chunk, src + i, 8);
            memcpy(dst + i, chunk, 8);
        }
        d->outCount += length;
        return true;
    }
    if (distance >= 8 && length >= 8 && (roomy || d->outCount + length <= d->outCapacity)) {
        // As in the window: whole 8-byte steps, each source behind its
        // destination, the last one ending at the match's end.
        uint8_t* dst = d->out + d->outCount;
        const uint8_t* src = dst - distance;
        uint8_t chunk[8];
        uint32_t i = 0;
        for (; i + 8 <= length; i += 8) {
            memcpy(chunk, src + i, 8);
            memcpy(dst + i, chunk, 8);
        }
        if (i < length) {
            memcpy(chunk, src + length - 8, 8);
            memcpy(dst + length - 8, chunk, 8);
        }
        d->outCount += length;
        return true;
    }
    if (length >= 16 && (roomy || d->outCount + length <= d->outCapacity)) {
        // A short period, as in the window.
        uint8_t* dst = d->out + d->outCount;
        uint32_t period = kShortPeriod[distance];
        uint8_t chunk[8];
        uint32_t i = 0;
        const uint8_t* src = dst - distance;
        for (; i < period; i++) dst[i] = src[i];
        for (; i + 8 <= length; i += 8) {
            memcpy(chunk, dst + i - period, 8);
            memcpy(dst + i, chunk, 8);
        }
        if (i < length) {
            memcpy(chunk, dst + length - 8 - period, 8);
            memcpy(dst + length - 8, chunk, 8);
        }
        d->outCount += length;
        return true;
    }
    for (uint32_t i = 0; i < length && d->outCount < d->outCapacity; i++, d->outCount++)
        d->out[d->outCount] = d->out[d->outCount - distance];
    return true;
}

static inline bool copyMatch(RarDecoder* d, uint32_t length, uint32_t distance) {
    RarSink o = sinkOf(d);
    bool ok = sinkCopy(&o, &d->reason, length, distance);
    sinkStore(d, &o);
    return ok;
}

// ---- state ----

void rarDecoderInit(RarDecoder* d, uint8_t* window, int dosProfile) {
    d->window = window;
    d->windowCount = 0;
    d->dosProfile = dosProfile;
    d->filters.dosProfile = dosProfile;
    d->filters.pending = nullptr;
    d->filters.pendingCap = 0;
    d->filters.pendingCount = 0;
    ppmdConstruct(&d->ppmd);
    rarReset20(d);
    rarReset29(d);
}

void rarDecoderFree(RarDecoder* d) {
    ppmdFree(&d->ppmd);
    rarFiltersFree(&d->filters);
}

void rarReset20(RarDecoder* d) {
    Rar20State* s = &d->r20;
    s->tablesRead = 0;
    memset(s->savedLengths, 0, sizeof(s->savedLengths));
    s->audio = 0;
    s->channels = 1;
    s->channel = 0;
    memset(s->oldDist, 0, sizeof(s->oldDist));
    s->oldDistPtr = 0;
    s->lastLength = 0;
    memset(s->audioChannel, 0, sizeof(s->audioChannel));
    s->channelDelta = 0;
}

void rarReset29(RarDecoder* d) {
    Rar29State* s = &d->r29;
    s->tablesRead = 0;
    s->ppmdBlock = 0;
    s->modelMade = 0;
    s->escape = 2;
    memset(s->savedLengths, 0, sizeof(s->savedLengths));
    memset(s->oldDist, 0, sizeof(s->oldDist));
    s->lastLength = 0;
    s->prevLowDist = 0;
    s->lowDistRepeat = 0;
    rarFiltersReset(&d->filters);
}

// ---- RAR 2.0 ----

bool rarReadTables20(RarDecoder* d) {
    Rar20State* s = &d->r20;
    RarBitReader* br = &d->br;
    s->audio = (int)getBits(br, 1);
    if (getBits(br, 1) == 0) memset(s->savedLengths, 0, sizeof(s->savedLengths));
    int count;
    if (s->audio) {
        s->channels = (int)getBits(br, 2) + 1;
        if (s->channel >= s->channels) s->channel = 0;
        count = RAR20_AUDIO * s->channels;
    } else {
        count = RAR20_MAIN + RAR20_DIST + RAR20_REP;
    }
    uint8_t level[RAR20_LEVEL];
    for (int i = 0; i < RAR20_LEVEL; i++) level[i] = (uint8_t)getBits(br, 4);
    rarMakeDecodeTable(&s->level, level, RAR20_LEVEL);
    uint8_t lengths[RAR20_TABLES];
    for (int i = 0; i < count;) {
        int sym = decodeSymbol(br, &s->level);
        if (sym < 0) {
            d->reason = kTableDamaged;
            return false;
        }
        if (sym < 16) {
            lengths[i] = (uint8_t)((sym + s->savedLengths[i]) & 15);
            i++;
        } else if (sym == 16) {
            if (i == 0) {
                d->reason = kTableDamaged;
                return false;
            }
            int n = 3 + (int)getBits(br, 2);
            for (; n > 0 && i < count; n--, i++) lengths[i] = lengths[i - 1];
        } else {
            int n = sym == 17 ? 3 + (int)getBits(br, 3) : 11 + (int)getBits(br, 7);
            for (; n > 0 && i < count; n--) lengths[i++] = 0;
        }
    }
    if (s->audio) {
        for (int c = 0; c < s->channels; c++)
            rarMakeDecodeTable(&s->audioTables[c], lengths + c * RAR20_AUDIO, RAR20_AUDIO);
    } else {
        rarMakeDecodeTable(&s->main, lengths, RAR20_MAIN);
        rarMakeDecodeTable(&s->dist, lengths + RAR20_MAIN, RAR20_DIST);
        rarMakeDecodeTable(&s->rep, lengths + RAR20_MAIN + RAR20_DIST, RAR20_REP);
    }
    memcpy(s->savedLengths, lengths, (size_t)count);
    s->tablesRead = 1;
    return true;
}

static int absInt(int v) { return v < 0 ? -v : v; }

static uint8_t audioDecode(Rar20State* s, int delta) {
    RarAudioChannel* v = &s->audioChannel[s->channel];
    v->byteCount++;
    v->d[3] = v->d[2];
    v->d[2] = v->d[1];
    v->d[1] = v->lastDelta - v->d[0];
    v->d[0] = v->lastDelta;
    int predicted = 8 * v->lastByte + v->k[0] * v->d[0] + v->k[1] * v->d[1] + v->k[2] * v->d[2] +
                    v->k[3] * v->d[3] + v->k[4] * s->channelDelta;
    predicted = (predicted >> 3) & 0xFF;
    uint8_t out = (uint8_t)(predicted - delta);
    int dd = (int8_t)(uint8_t)delta * 8;
    v->dif[0] += (uint32_t)absInt(dd);
    v->dif[1] += (uint32_t)absInt(dd - v->d[0]);
    v->dif[2] += (uint32_t)absInt(dd + v->d[0]);
    v->dif[3] += (uint32_t)absInt(dd - v->d[1]);
    v->dif[4] += (uint32_t)absInt(dd + v->d[1]);
    v->dif[5] += (uint32_t)absInt(dd - v->d[2]);
    v->dif[6] += (uint32_t)absInt(dd + v->d[2]);
    v->dif[7] += (uint32_t)absInt(dd - v->d[3]);
    v->dif[8] += (uint32_t)absInt(dd + v->d[3]);
    v->dif[9] += (uint32_t)absInt(dd - s->channelDelta);
    v->dif[10] += (uint32_t)absInt(dd + s->channelDelta);
    s->channelDelta = v->lastDelta = (int8_t)(uint8_t)(out - v->lastByte);
    v->lastByte = out;
    if ((v->byteCount & 0x1F) == 0) {
        uint32_t minDif = v->dif[0], numMin = 0;
        v->dif[0] = 0;
        for (uint32_t i = 1; i < 11; i++) {
            if (v->dif[i] < minDif) {
                minDif = v->dif[i];
                numMin = i;
            }
            v->dif[i] = 0;
        }
        if (numMin > 0) {
            int* k = &v->k[(numMin - 1) / 2];
            if (numMin & 1) {
                if (*k >= -16) (*k)--;
            } else if (*k < 16) {
                (*k)++;
            }
        }
    }
    return out;
}

static bool match20(RarDecoder* d, uint32_t length, uint32_t distance) {
    Rar20State* s = &d->r20;
    s->oldDist[s->oldDistPtr++ & 3] = distance;
    s->lastLength = length;
    return copyMatch(d, length, distance);
}

bool rarDecodeMember20(RarDecoder* d) {
    Rar20State* s = &d->r20;
    RarBitReader* br = &d->br;
    if (!s->tablesRead && d->outSize != 0 && !rarReadTables20(d)) return false;
    const uint64_t endBits = (uint64_t)br->size * 8;
    while (d->outCount < d->outSize) {
        if (br->bitPos > endBits + 64) {
            d->reason = kEndsEarly;
            return false;
        }
        if (!outputReserve(d)) return false;
        if (s->audio) {
            int sym = decodeSymbol(br, &s->audioTables[s->channel]);
            if (sym < 0) {
                d->reason = kDamaged;
                return false;
            }
            if (sym == 256) {
                if (!rarReadTables20(d)) return false;
                continue;
            }
            putByte(d, audioDecode(s, sym));
            if (++s->channel == s->channels) s->channel = 0;
            continue;
        }
        int sym = decodeSymbol(br, &s->main);
        if (sym < 0) {
            d->reason = kDamaged;
            return false;
        }
        if (sym < 256) {
            putByte(d, (uint8_t)sym);
        } else if (sym == 256) {
            if (s->lastLength == 0) {
                d->reason = kDamaged;
                return false;
            }
            if (!match20(d, s->lastLength, s->oldDist[(s->oldDistPtr - 1) & 3])) return false;
        } else if (sym < 261) {
            uint32_t distance = s->oldDist[(s->oldDistPtr - (uint32_t)(sym - 256)) & 3];
            int slot = decodeSymbol(br, &s->rep);
            if (slot < 0) {
                d->reason = kDamaged;
                return false;
            }
            uint32_t length = kSlots.lengthBase[slot] + getBits(br, kSlots.lengthBits[slot]) + 2;
            if (distance >= 0x101) length++;
            if (distance >= 0x2000) length++;
            if (distance >= 0x40000) length++;
            if (!match20(d, length, distance)) return false;
        } else if (sym < 269) {
            int slot = sym - 261;
            uint32_t distance = kShortBase[slot] + getBits(br, kShortBits[slot]) + 1;
            if (!match20(d, 2, distance)) return false;
        } else if (sym == 269) {
            if (!rarReadTables20(d)) return false;
        } else {
            int slot = sym - 270;
            uint32_t length = kSlots.lengthBase[slot] + getBits(br, kSlots.lengthBits[slot]) + 3;
            int dslot = decodeSymbol(br, &s->dist);
            if (dslot < 0) {
                d->reason = kDamaged;
                return false;
            }
            uint32_t distance = kSlots.dist20Base[dslot] + getBits(br, kSlots.dist20Bits[dslot]) + 1;
            if (distance >= 0x2000) length++;
            if (distance >= 0x40000) length++;
            if (!match20(d, length, distance)) return false;
        }
    }
    // The table block of the next solid member may follow the last symbol.
    if (d->outSize != 0 && (uint64_t)br->size >= (br->bitPos >> 3) + 1 + 7) {
        int sym = decodeSymbol(br, s->audio ? &s->audioTables[s->channel] : &s->main);
        if (sym == (s->audio ? 256 : 269) && !rarReadTables20(d)) return false;
    }
    return true;
}

// ---- RAR 2.9 ----

int rarPpmdInputByte(void* decoder) {
    RarDecoder* d = (RarDecoder*)decoder;
    return (int)getBits(&d->br, 8);
}

bool rarReadTables29(RarDecoder* d) {
    Rar29State* s = &d->r29;
    RarBitReader* br = &d->br;
    br->bitPos = (br->bitPos + 7) & ~(uint64_t)7;
    if (peekBits(br, 1)) {
        if (d->dosProfile) {
            d->reason = "the PPMd compression mode is not supported";
            return false;
        }
        uint32_t flags = getBits(br, 8);
        s->ppmdBlock = 1;
        s->tablesRead = 1;
        uint32_t memory = 0;
        if (flags & 0x20) memory = (getBits(br, 8) + 1) << 20;
        if (flags & 0x40) s->escape = (int)getBits(br, 8);
        if (flags & 0x20) {
            int order = (int)(flags & 0x1F);
            order = order >= 16 ? 3 * order - 29 : order + 1;
            if (order == 1) {
                d->reason = "a PPMd block has order 1";
                return false;
            }
            ppmdFree(&d->ppmd);
            s->modelMade = 0;
            if (!ppmdAlloc(&d->ppmd, memory)) {
                d->reason = "out of memory for the PPMd model";
                return false;
            }
            ppmdInit(&d->ppmd, order);
            s->modelMade = 1;
        } else if (!s->modelMade) {
            d->reason = "a PPMd block continues a model that was never made";
            return false;
        }
        ppmdRangeInit(&d->ppmd, rarPpmdInputByte, d);
        return true;
    }
    getBits(br, 1);
    s->ppmdBlock = 0;
    s->prevLowDist = 0;
    s->lowDistRepeat = 0;
    if (getBits(br, 1) == 0) memset(s->savedLengths, 0, sizeof(s->savedLengths));
    uint8_t level[RAR29_LEVEL];
    for (int i = 0; i < RAR29_LEVEL;) {
        uint32_t len = getBits(br, 4);
        if (len == 15) {
            uint32_t zeros = getBits(br, 4);
            if (zeros == 0) {
                level[i++] = 15;
            } else {
                for (zeros += 2; zeros > 0 && i < RAR29_LEVEL; zeros--) level[i++] = 0;
            }
        } else {
            level[i++] = (uint8_t)len;
        }
    }
    rarMakeDecodeTable(&s->level, level, RAR29_LEVEL);
    uint8_t lengths[RAR29_TABLES];
    for (int i = 0; i < RAR29_TABLES;) {
        int sym = decodeSymbol(br, &s->level);
        if (sym < 0) {
            d->reason = kTableDamaged;
            return false;
        }
        if (sym < 16) {
            lengths[i] = (uint8_t)((sym + s->savedLengths[i]) & 15);
            i++;
        } else if (sym < 18) {
            if (i == 0) {
                d->reason = kTableDamaged;
                return false;
            }
            int n = sym == 16 ? 3 + (int)getBits(br, 3) : 11 + (int)getBits(br, 7);
            for (; n > 0 && i < RAR29_TABLES; n--, i++) lengths[i] = lengths[i - 1];
        } else {
            int n = sym == 18 ? 3 + (int)getBits(br, 3) : 11 + (int)getBits(br, 7);
            for (; n > 0 && i < RAR29_TABLES; n--) lengths[i++] = 0;
        }
    }
    rarMakeDecodeTable(&s->main, lengths, RAR29_MAIN);
    rarMakeDecodeTable(&s->dist, lengths + RAR29_MAIN, RAR29_DIST);
    rarMakeDecodeTable(&s->lowDist, lengths + RAR29_MAIN + RAR29_DIST, RAR29_LOWDIST);
    rarMakeDecodeTable(&s->rep, lengths + RAR29_MAIN + RAR29_DIST + RAR29_LOWDIST, RAR29_REP);
    memcpy(s->savedLengths, lengths, sizeof(lengths));
    s->tablesRead = 1;
    return true;
}

static bool queueRecord(RarDecoder* d, uint8_t first, const uint8_t* bytes, uint32_t count) {
    if (d->filters.pendingCount >= RAR_FILTER_QUEUE_MAX) {
        d->reason = "out of memory";
        return false;
    }
    uint32_t at = d->outCount > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)d->outCount;
    return rarReadFilterRecord(&d->filters, at, first, bytes, count, &d->reason);
}

static bool readRecordLz(RarDecoder* d) {
    RarBitReader* br = &d->br;
    uint8_t first = (uint8_t)getBits(br, 8);
    uint32_t length = (first & 7) + 1u;
    if (length == 7)
        length = getBits(br, 8) + 7;
    else if (length == 8)
        length = getBits(br, 16);
    uint8_t* bytes = (uint8_t*)malloc(length ? length : 1);
    if (!bytes) {
        d->reason = "out of memory";
        return false;
    }
    for (uint32_t i = 0; i < length; i++) bytes[i] = (uint8_t)getBits(br, 8);
    bool ok = queueRecord(d, first, bytes, length);
    free(bytes);
    return ok;
}

static int ppmdByte(RarDecoder* d) {
    int c = ppmdDecodeSymbol(&d->ppmd);
    if (c < 0) d->r29.modelMade = 0;
    return c;
}

static bool readRecordPpmd(RarDecoder* d) {
    static const char* kPpmdRecord = "a PPMd filter record is damaged";
    int first = ppmdByte(d);
    if (first < 0) {
        d->reason = kPpmdRecord;
        return false;
    }
    uint32_t length = ((uint32_t)first & 7) + 1;
    if (length == 7) {
        int b = ppmdByte(d);
        if (b < 0) {
            d->reason = kPpmdRecord;
            return false;
        }
        length = (uint32_t)b + 7;
    } else if (length == 8) {
        int hi = ppmdByte(d);
        int lo = hi < 0 ? -1 : ppmdByte(d);
        if (lo < 0) {
            d->reason = kPpmdRecord;
            return false;
        }
        length = (uint32_t)hi * 256 + (uint32_t)lo;
    }
    uint8_t* bytes = (uint8_t*)malloc(length ? length : 1);
    if (!bytes) {
        d->reason = "out of memory";
        return false;
    }
    for (uint32_t i = 0; i < length; i++) {
        int b = ppmdByte(d);
        if (b < 0) {
            free(bytes);
            d->reason = kPpmdRecord;
            return false;
        }
        bytes[i] = (uint8_t)b;
    }
    bool ok = queueRecord(d, (uint8_t)first, bytes, length);
    free(bytes);
    return ok;
}

// The distances and counts every match reads or writes, kept by the loops
// in a local (as the bits and the sink are) and given back to the state
// around the steps that use the state itself.
struct Lz29Hot {
    uint32_t oldDist[4];
    uint32_t lastLength;
    uint32_t prevLowDist;
    uint32_t lowDistRepeat;
};

static inline void hotLoad(Lz29Hot* h, const Rar29State* s) {
    memcpy(h->oldDist, s->oldDist, sizeof(h->oldDist));
    h->lastLength = s->lastLength;
    h->prevLowDist = s->prevLowDist;
    h->lowDistRepeat = s->lowDistRepeat;
}

static inline void hotStore(Rar29State* s, const Lz29Hot* h) {
    memcpy(s->oldDist, h->oldDist, sizeof(h->oldDist));
    s->lastLength = h->lastLength;
    s->prevLowDist = h->prevLowDist;
    s->lowDistRepeat = h->lowDistRepeat;
}

static inline void pushOldDist(Lz29Hot* s, uint32_t distance) {
    s->oldDist[3] = s->oldDist[2];
    s->oldDist[2] = s->oldDist[1];
    s->oldDist[1] = s->oldDist[0];
    s->oldDist[0] = distance;
}

// SYMBOL_STEP is a symbol that read tables or a filter record: the next
// one may be of a PPMd block, and the fast loop hands back.
enum { SYMBOL_NEXT = 0, SYMBOL_END = 1, SYMBOL_STEP = 2, SYMBOL_FAIL = -1 };

// One RAR 2.9 LZ symbol, shared by both profiles. The loops keep the bit
// reader and the sink in locals that br and o point to: in the record,
// every byte written to the window or the output would force them back out
// of their registers. The rare steps that read bits or counts through the
// record get them handed over. With WordBits and a fast sink mode M the
// caller made sure of RAR_FAST_INPUT bytes of input and the output's room.
// Bits read after each fill, at most: 15 + 5 for the symbol and its
// length, then 15 + 14 + 15 for a distance, 15 + 15 + 5 for a repeat.
static_assert(15 + 15 + 14 <= RAR_WORD_BITS && 15 + 15 + 5 <= RAR_WORD_BITS, "a fill covers each part");
template <class Bits = PlainBits, SinkMode M = SinkMode::Any>
__attribute__((always_inline)) static inline int lzSymbol29(RarDecoder* d, Bits* bits, RarSink* o, Lz29Hot* h) {
    Rar29State* s = &d->r29;
    RarBitReader* br = bits->br;
    bitsFill(bits);
    int sym = bitsSymbol(bits, &s->main);
    if (sym < 0) {
        d->reason = kDamaged;
        return SYMBOL_FAIL;
    }
    if (sym < 256) {
        sinkPut<M>(o, (uint8_t)sym);
        return SYMBOL_NEXT;
    }
    if (sym >= 271) {
        int slot = sym - 271;
        uint32_t length = kSlots.lengthBase[slot] + bitsGet(bits, kSlots.lengthBits[slot]) + 3;
        bitsTopUp(bits, 15 + 14 + 15);
        int dslot = bitsSymbol(bits, &s->dist);
        if (dslot < 0) {
            d->reason = kDamaged;
            return SYMBOL_FAIL;
        }
        uint32_t distance = kSlots.dist29Base[dslot] + 1;
        // Reads of no bits give 0: slots up to 3 have none, and the low
        // four bits of slots above 9 come from their own code.
        int extra = kSlots.dist29Bits[dslot];
        if (dslot > 9) {
            distance += bitsGet(bits, extra - 4) << 4;
            if (h->lowDistRepeat > 0) {
                h->lowDistRepeat--;
                distance += h->prevLowDist;
            } else {
                int low = bitsSymbol(bits, &s->lowDist);
                if (low < 0) {
                    d->reason = kDamaged;
                    return SYMBOL_FAIL;
                }
                if (low == 16) {
                    h->lowDistRepeat = 15;
                    distance += h->prevLowDist;
                } else {
                    distance += (uint32_t)low;
                    h->prevLowDist = (uint32_t)low;
                }
            }
        } else {
            distance += bitsGet(bits, extra);
        }
        if (distance >= 0x2000) length++;
        if (distance >= 0x40000) length++;
        pushOldDist(h, distance);
        h->lastLength = length;
        return sinkCopy<M>(o, &d->reason, length, distance) ? SYMBOL_NEXT : SYMBOL_FAIL;
    }
    if (sym == 256) {
        if (bitsGet(bits, 1)) {
            bitsFlush(bits);
            d->br = *br;
            sinkStore(d, o);
            hotStore(s, h);
            bool ok = rarReadTables29(d);
            hotLoad(h, s);
            *br = d->br;
            bitsAfterStep(bits);
            return ok ? SYMBOL_STEP : SYMBOL_FAIL;
        }
        s->tablesRead = bitsGet(bits, 1) ? 0 : 1;
        return SYMBOL_END;
    }
    if (sym == 257) {
        bitsFlush(bits);
        d->br = *br;
        sinkStore(d, o);
        bool ok = readRecordLz(d);
        *br = d->br;
        bitsAfterStep(bits);
        return ok ? SYMBOL_STEP : SYMBOL_FAIL;
    }
    if (sym == 258) {
        if (h->lastLength == 0) return SYMBOL_NEXT;
        return sinkCopy<M>(o, &d->reason, h->lastLength, h->oldDist[0]) ? SYMBOL_NEXT : SYMBOL_FAIL;
    }
    if (sym < 263) {
        int n = sym - 259;
        uint32_t distance = h->oldDist[n];
        for (int i = n; i > 0; i--) h->oldDist[i] = h->oldDist[i - 1];
        h->oldDist[0] = distance;
        int slot = bitsSymbol(bits, &s->rep);
        if (slot < 0) {
            d->reason = kDamaged;
            return SYMBOL_FAIL;
        }
        uint32_t length = kSlots.lengthBase[slot] + bitsGet(bits, kSlots.lengthBits[slot]) + 2;
        h->lastLength = length;
        return sinkCopy<M>(o, &d->reason, length, distance) ? SYMBOL_NEXT : SYMBOL_FAIL;
    }
    int slot = sym - 263;
    uint32_t distance = kShortBase[slot] + bitsGet(bits, kShortBits[slot]) + 1;
    pushOldDist(h, distance);
    h->lastLength = 2;
    return sinkCopy<M>(o, &d->reason, 2, distance) ? SYMBOL_NEXT : SYMBOL_FAIL;
}

static int ppmdSymbol29(RarDecoder* d) {
    Rar29State* s = &d->r29;
    static const char* kPpmdDamaged = "the PPMd data is damaged";
    int ch = ppmdByte(d);
    if (ch < 0) {
        d->reason = kPpmdDamaged;
        return SYMBOL_FAIL;
    }
    if (ch == s->escape) {
        int next = ppmdByte(d);
        if (next < 0) {
            d->reason = kPpmdDamaged;
            return SYMBOL_FAIL;
        }
        switch (next) {
            case 0:
                return rarReadTables29(d) ? SYMBOL_NEXT : SYMBOL_FAIL;
            case 2:
                return SYMBOL_END;
            case 3:
                return readRecordPpmd(d) ? SYMBOL_NEXT : SYMBOL_FAIL;
            case 4: {
                uint32_t distance = 0;
                for (int i = 0; i < 3; i++) {
                    int b = ppmdByte(d);
                    if (b < 0) {
                        d->reason = kPpmdDamaged;
                        return SYMBOL_FAIL;
                    }
                    distance = (distance << 8) | (uint32_t)b;
                }
                int len = ppmdByte(d);
                if (len < 0) {
                    d->reason = kPpmdDamaged;
                    return SYMBOL_FAIL;
                }
                return copyMatch(d, (uint32_t)len + 32, distance + 2) ? SYMBOL_NEXT : SYMBOL_FAIL;
            }
            case 5: {
                int len = ppmdByte(d);
                if (len < 0) {
                    d->reason = kPpmdDamaged;
                    return SYMBOL_FAIL;
                }
                return copyMatch(d, (uint32_t)len + 4, 1) ? SYMBOL_NEXT : SYMBOL_FAIL;
            }
            default:
                break;
        }
    }
    putByte(d, (uint8_t)ch);
    return SYMBOL_NEXT;
}

// LZ symbols without the per-symbol checks while they cannot matter: the
// member's size not reached, the next symbol's bytes of room and input.
// The member loops check everything again after it, for one symbol.
static std::atomic<bool> g_plainLoop;

void rarTestPlainLoop(bool plain) { g_plainLoop.store(plain, std::memory_order_relaxed); }

template <SinkMode M>
static inline int lzRun29(RarDecoder* d, RarBitReader* bits, RarSink* o) {
    if (g_plainLoop.load(std::memory_order_relaxed)) return SYMBOL_NEXT;
    const uint64_t outSize = d->outSize;
    const uint64_t fastEnd = bits->size > RAR_FAST_INPUT ? (uint64_t)(bits->size - RAR_FAST_INPUT) : 0;
    RarBitReader b = *bits;
    RarSink t = *o;
    // One bound for both output conditions.
    uint64_t outEnd = t.outCapacity >= RAR_SYMBOL_OUTPUT_MAX ? t.outCapacity - RAR_SYMBOL_OUTPUT_MAX + 1 : 0;
    if (outEnd > outSize) outEnd = outSize;
    Lz29Hot h;
    hotLoad(&h, &d->r29);
    int r = SYMBOL_NEXT;
    if (t.outCount < outEnd && (b.bitPos >> 3) < fastEnd) {
        // in runs at most 8 bytes ahead of the position, and one symbol's
        // fills end within 24 bytes of where it starts.
        WordBits w{&b, nullptr, 0, 0};
        bitsStart(&w);
        const uint8_t* inEnd = b.data + fastEnd;
        do {
            r = lzSymbol29<WordBits, M>(d, &w, &t, &h);
            if (r != SYMBOL_NEXT) break;
        } while (t.outCount < outEnd && w.in < inEnd);
        bitsFlush(&w);
    }
    hotStore(&d->r29, &h);
    *bits = b;
    *o = t;
    return r;
}

// Room for the next symbol: the record's outputReserve decides whenever the
// buffer may be short of it; the sink takes the buffer it leaves.
static inline bool sinkReserve(RarDecoder* d, RarSink* o) {
    if (o->outCapacity >= o->outCount + RAR_SYMBOL_OUTPUT_MAX || o->outCapacity >= d->outSize) return true;
    sinkStore(d, o);
    bool ok = outputReserve(d);
    *o = sinkOf(d);
    return ok;
}

bool rarDecodeMember29(RarDecoder* d) {
    Rar29State* s = &d->r29;
    RarBitReader* br = &d->br;
    d->filters.pendingCount = 0;
    if (!s->tablesRead && !rarReadTables29(d)) return false;
    const uint64_t endBits = (uint64_t)br->size * 8;
    const uint64_t outSize = d->outSize;
    RarBitReader bits = *br;
    RarSink o = sinkOf(d);
    int r = SYMBOL_NEXT;
    for (;;) {
        if (!s->ppmdBlock) {
            r = o.window ? lzRun29<SinkMode::FastWindow>(d, &bits, &o) : lzRun29<SinkMode::FastNoWindow>(d, &bits, &o);
            if (r != SYMBOL_NEXT && r != SYMBOL_STEP) break;
        }
        if (o.outCount >= outSize && bits.bitPos >= endBits) break;
        if (o.outCount > outSize + 65536 || bits.bitPos > endBits + 64) {
            *br = bits;
            sinkStore(d, &o);
            d->reason = "the packed data does not end where the file does";
            return false;
        }
        if (!sinkReserve(d, &o)) {
            *br = bits;
            return false;
        }
        if (s->ppmdBlock) {
            *br = bits;
            sinkStore(d, &o);
            r = ppmdSymbol29(d);
            bits = *br;
            o = sinkOf(d);
        } else {
            Lz29Hot h;
            hotLoad(&h, s);
            PlainBits plain{&bits};
            r = lzSymbol29(d, &plain, &o, &h);
            hotStore(s, &h);
        }
        if (r != SYMBOL_NEXT && r != SYMBOL_STEP) break;
    }
    *br = bits;
    sinkStore(d, &o);
    if (r == SYMBOL_FAIL) return false;
    if (d->outCount < d->outSize) {
        d->reason = kEndsEarly;
        return false;
    }
    return true;
}

bool rarDecodeMemberDos(RarDecoder* d) {
    RarBitReader* br = &d->br;
    d->filters.pendingCount = 0;
    if (!rarReadTables29(d)) return false;
    const uint64_t endBits = (uint64_t)br->size * 8;
    const uint64_t outSize = d->outSize;
    RarBitReader bits = *br;
    RarSink o = sinkOf(d);
    int r = SYMBOL_NEXT;
    for (;;) {
        r = lzRun29<SinkMode::FastNoWindow>(d, &bits, &o);
        if (r != SYMBOL_NEXT && r != SYMBOL_STEP) break;
        if (o.outCount >= outSize) break;
        if (bits.bitPos > endBits) {
            *br = bits;
            sinkStore(d, &o);
            d->reason = kEndsEarly;
            return false;
        }
        if (!sinkReserve(d, &o)) {
            *br = bits;
            return false;
        }
        Lz29Hot h;
        hotLoad(&h, &d->r29);
        PlainBits plain{&bits};
        r = lzSymbol29(d, &plain, &o, &h);
        hotStore(&d->r29, &h);
        if (r != SYMBOL_NEXT && r != SYMBOL_STEP) break;
    }
    *br = bits;
    sinkStore(d, &o);
    if (r == SYMBOL_FAIL) return false;
    if (d->outCount < d->outSize) {
        d->reason = kEndsEarly;
        return false;
    }
    return true;
}
