// Standard RAR 2.9 filters as built-in transforms.
#include "archive/rar_filters.h"

#include <cstdlib>
#include <cstring>

#include "archive/archive.h"

// Turns filter records found in a RAR 2.9 stream into queued transforms, then undoes those
// transforms on the finished output. The record parser reads flags, position, length and
// registers, matches a new program against a table of known length and CRC pairs, and appends the
// result to the pending queue. Slots remember a recognised kind and a block length, so later
// records can reuse them without resending the program. Applying walks the queue in order, checks
// that a block fits, and calls the matching transform in place; delta, RGB and audio read from a
// copy in the shared scratch buffer.
static const char* kDamaged = "a filter record is damaged";

struct RecordBits {
    const uint8_t* data;
    uint32_t size;
    uint64_t pos;  // bits
};

// Bits past the end of the record read as zero.
static uint32_t recordBits(RecordBits* r, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; i++) {
        uint64_t byte = r->pos >> 3;
        uint32_t bit = 0;
        if (byte < r->size) bit = (r->data[byte] >> (7 - (r->pos & 7))) & 1;
        v = (v << 1) | bit;
        r->pos++;
    }
    return v;
}

// A 2-bit selector picks a 4, 8, 16 or 32-bit value.
static uint32_t rarReadVmNumber(RecordBits* r) {
    switch (recordBits(r, 2)) {
        case 0:
            return recordBits(r, 4);
        case 1: {
            uint32_t v = recordBits(r, 8);
            // A zero high nibble marks a small negative number: the low nibble and 4 more bits
            // fill the last byte under 0xFFFFFF. Thus 0x0F followed by 0xE gives 0xFFFFFFFE, which
            // is -2 in 32 bits.
            if ((v & 0xF0) == 0) return 0xFFFFFF00u | (((v & 0x0F) << 4) | recordBits(r, 4));
            return v;
        }
        case 2:
            return recordBits(r, 16);
        default:
            return recordBits(r, 32);
    }
}

int rarFilterKindOf(const uint8_t* program, uint32_t length) {
    static const struct {
        uint32_t length;
        uint32_t crc;
        int kind;
    } known[] = {
        {53, 0xAD576887u, RAR_FILTER_E8},     {57, 0x3CD7E57Eu, RAR_FILTER_E8E9}, {120, 0x3769893Fu, RAR_FILTER_ITANIUM},
        {29, 0x0E06077Du, RAR_FILTER_DELTA}, {149, 0x1C2C5DC8u, RAR_FILTER_RGB}, {216, 0xBC85E701u, RAR_FILTER_AUDIO},
    };
    uint32_t crc = archiveCrc32(program, length);
    for (const auto& k : known)
        if (k.length == length && k.crc == crc) return k.kind;
    return RAR_FILTER_NONE;
}

// Fields are read in stream order, so a read may not be moved or skipped. A failure queues
// nothing, though lastSlot and the slot's stored length may already have changed.
bool rarReadFilterRecord(RarFilterState* f, uint32_t outputCount, uint8_t firstByte, const uint8_t* bytes,
                         uint32_t count, const char** reason) {
    RecordBits r = {bytes, count, 0};
    uint32_t slot = f->lastSlot;
    if (firstByte & 0x80) {
        uint32_t n = rarReadVmNumber(&r);
        // Zero drops the known programs and starts again at slot 0, which then counts as fresh.
        // Other numbers are one-based; without this flag the last slot is used again.
        if (n == 0) {
            f->slotCount = 0;
            slot = 0;
        } else {
            slot = n - 1;
        }
    }
    // Slots fill without gaps: a number equal to slotCount defines the next one, and a larger one
    // would refer to a program not yet given.
    if (slot >= RAR_FILTER_SLOTS || slot > f->slotCount) {
        *reason = kDamaged;
        return false;
    }
    f->lastSlot = slot;
    bool fresh = slot == f->slotCount;
    if (fresh) {
        f->slotLength[slot] = 0;
        f->slotKind[slot] = RAR_FILTER_NONE;
    }
    RarFilter flt;
    memset(&flt, 0, sizeof(flt));
    uint32_t start = rarReadVmNumber(&r);
    // With this flag the block begins 258 bytes further on: an output count of 1000 and a start of
    // 10 give 1268.
    if (firstByte & 0x40) start += 258;
    flt.blockStart = outputCount + start;
    if (firstByte & 0x20) {
        flt.blockLength = rarReadVmNumber(&r);
        f->slotLength[slot] = flt.blockLength;
    } else {
        flt.blockLength = f->slotLength[slot];
    }
    if (firstByte & 0x10) {
        uint32_t mask = recordBits(&r, 7);
        for (int i = 0; i < 7; i++)
            if (mask & (1u << i)) {
                flt.regs[i] = rarReadVmNumber(&r);
                // Here register 4 replaces the length even when it is zero, while the full reader
                // below takes it only when nonzero. Neither changes the length stored in the slot.
                if (i == 4 && f->dosProfile) flt.blockLength = flt.regs[4];
            }
    }
    if (!f->dosProfile && flt.regs[4] != 0) flt.blockLength = flt.regs[4];
    if (fresh) {
        uint32_t length = rarReadVmNumber(&r);
        uint64_t at = r.pos >> 3;
        // The position is rounded down to a byte, so a program that starts inside a byte may run
        // up to 7 bits past the record; those read as zero. The 65535 limit matches the array
        // below.
        if (length == 0 || length > 65535 || at + length > count) {
            *reason = kDamaged;
            return false;
        }
        uint8_t program[65535];
        for (uint32_t i = 0; i < length; i++) program[i] = (uint8_t)recordBits(&r, 8);
        int kind = rarFilterKindOf(program, length);
        // Comes before the test for an unknown program, so with dosProfile an unrecognised program
        // gets this message too.
        if (f->dosProfile && kind != RAR_FILTER_E8 && kind != RAR_FILTER_E8E9 && kind != RAR_FILTER_DELTA) {
            *reason = "a RAR filter other than the executable and delta filters is not supported";
            return false;
        }
        if (kind == RAR_FILTER_NONE) {
            *reason = "the archive uses a filter program that is not one of RAR's standard filters";
            return false;
        }
        f->slotKind[slot] = (uint8_t)kind;
        // The slot counts as defined only once its program is recognised; until then the same
        // number stays fresh.
        f->slotCount++;
    }
    flt.kind = f->slotKind[slot];
    if (f->pendingCount == f->pendingCap) {
        uint32_t cap = f->pendingCap ? f->pendingCap * 2 : RAR_FILTER_QUEUE_FIRST;
        // The result goes to a separate pointer because a failed realloc leaves the old queue
        // allocated and still owned by f.
        RarFilter* grown = (RarFilter*)realloc(f->pending, (size_t)cap * sizeof(RarFilter));
        if (!grown) {
            *reason = "out of memory";
            return false;
        }
        f->pending = grown;
        f->pendingCap = cap;
    }
    f->pending[f->pendingCount++] = flt;
    return true;
}

// Turns absolute call targets back into relative ones. With blockStart 0 and the opcode at 0, pos
// is 1, so a stored 0x100 becomes 0xFF.
static void filterE8(uint8_t* data, uint32_t length, uint32_t blockStart, bool e9) {
    const uint32_t fileSize = 0x1000000;
    // The opcode and its 4 operand bytes must lie inside the block, so the last 4 bytes are not
    // tried as opcodes.
    for (uint32_t i = 0; i + 4 < length;) {
        uint8_t b = data[i];
        if (b == 0xE8 || (e9 && b == 0xE9)) {
            uint32_t pos = blockStart + i + 1;
            uint8_t* a = data + i + 1;
            uint32_t addr = (uint32_t)a[0] | ((uint32_t)a[1] << 8) | ((uint32_t)a[2] << 16) | ((uint32_t)a[3] << 24);
            uint32_t v = addr;
            // Values below fileSize lose their position. A negative one whose sum with pos is not
            // negative gains fileSize: 0xFFFFFFF0 at pos 0x20 becomes 0x00FFFFF0. The rest are
            // written back unchanged.
            if (addr < fileSize)
                v = addr - pos;
            else if ((addr & 0x80000000u) && !((addr + pos) & 0x80000000u))
                v = addr + fileSize;
            a[0] = (uint8_t)v;
            a[1] = (uint8_t)(v >> 8);
            a[2] = (uint8_t)(v >> 16);
            a[3] = (uint8_t)(v >> 24);
            // Steps over the operand so that its bytes are not mistaken for another opcode.
            i += 5;
        } else {
            i++;
        }
    }
}

// Bit 0 is the lowest bit of the first byte, and the first bit read becomes the lowest of the
// result.
static uint32_t bundleBits(const uint8_t* b, uint32_t pos, uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; i++) v |= (uint32_t)((b[(pos + i) >> 3] >> ((pos + i) & 7)) & 1) << i;
    return v;
}

static void bundleSetBits(uint8_t* b, uint32_t pos, uint32_t count, uint32_t v) {
    for (uint32_t i = 0; i < count; i++) {
        uint32_t at = pos + i;
        uint8_t m = (uint8_t)(1u << (at & 7));
        if ((v >> i) & 1)
            b[at >> 3] |= m;
        else
            b[at >> 3] &= (uint8_t)~m;
    }
}

static void filterItanium(uint8_t* data, uint32_t length, uint32_t blockStart) {
    static const uint8_t masks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    // Keeps the unsigned subtraction below from wrapping; 22 bytes is the shortest block that
    // yields a bundle.
    if (length < 22) return;
    uint32_t bundles = (length - 6) / 16;
    for (uint32_t n = 0; n < bundles; n++) {
        uint8_t* b = data + n * 16;
        int t = (b[0] & 0x1F) - 0x10;
        if (t < 0) continue;
        uint8_t mask = masks[t];
        for (uint32_t s = 0; s < 3; s++) {
            if (!(mask & (1u << s))) continue;
            // Three 41-bit slots follow the 5-bit template, starting at bits 5, 46 and 87 and
            // ending exactly at bit 128.
            uint32_t at = s * 41 + 5;
            if (bundleBits(b, at + 37, 4) != 5) continue;
            uint32_t off = bundleBits(b, at + 13, 20);
            // Subtracts the bundle's number in the output, modulo 2^20: with blockStart 32 and n
            // 1, an offset of 10 becomes 10 - 3 = 7.
            bundleSetBits(b, at + 13, 20, (off - (blockStart / 16 + n)) & 0xFFFFF);
        }
    }
}

// The source holds one channel's bytes after another's, and the output interleaves them. With 2
// channels, 1 2 3 4 becomes 255 253 253 249. Channels must not be 0, or the inner loop would not
// advance; the caller checks this.
static void filterDelta(uint8_t* data, uint32_t length, uint32_t channels, uint8_t* src) {
    memcpy(src, data, length);
    uint32_t sp = 0;
    for (uint32_t c = 0; c < channels; c++) {
        uint8_t prev = 0;
        for (uint32_t i = c; i < length; i += channels) data[i] = prev = (uint8_t)(prev - src[sp++]);
    }
}

static int absInt(int v) { return v < 0 ? -v : v; }

static void filterRgb(uint8_t* data, uint32_t length, uint32_t width, uint32_t posR, uint8_t* src) {
    if (width < 3 || length < width - 3 || posR > 2) return;
    memcpy(src, data, length);
    uint32_t sp = 0;
    for (uint32_t c = 0; c < 3; c++) {
        int prev = 0;
        for (uint32_t i = c; i < length; i += 3) {
            int predicted = prev;
            // Rows are width - 3 bytes apart. The predictor is whichever neighbour lies nearest to
            // prev + upper - upperLeft, ties favouring prev, then upper. For 10, 20 and 12 the
            // guess is 18, so upper wins.
            if (i >= width) {
                int upper = data[i - width + 3];
                int upperLeft = data[i - width];
                int guess = prev + upper - upperLeft;
                int pa = absInt(guess - prev), pb = absInt(guess - upper), pc = absInt(guess - upperLeft);
                if (pa <= pb && pa <= pc)
                    predicted = prev;
                else if (pb <= pc)
                    predicted = upper;
                else
                    predicted = upperLeft;
            }
            data[i] = (uint8_t)(predicted - src[sp++]);
            prev = data[i];
        }
    }
    // Runs after the three colour passes because they predict from values without the middle byte
    // added; adding it earlier would change those predictions.
    for (uint32_t i = posR; i + 2 < length; i += 3) {
        uint8_t g = data[i + 1];
        data[i] = (uint8_t)(data[i] + g);
        data[i + 2] = (uint8_t)(data[i + 2] + g);
    }
}

// Predicts from the previous byte plus three weighted deltas, in eighths, and adapts the weights
// per channel. Both sides must adapt identically, so the order of updates matters.
static void filterAudio(uint8_t* data, uint32_t length, uint32_t channels, uint8_t* src) {
    memcpy(src, data, length);
    uint32_t sp = 0;
    for (uint32_t c = 0; c < channels; c++) {
        int prevByte = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        uint32_t dif[7] = {0, 0, 0, 0, 0, 0, 0};
        uint32_t byteCount = 0;
        for (uint32_t i = c; i < length; i += channels, byteCount++) {
            d3 = d2;
            d2 = prevDelta - d1;
            d1 = prevDelta;
            int predicted = ((8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
            uint8_t cur = src[sp++];
            uint8_t outByte = (uint8_t)(predicted - cur);
            data[i] = outByte;
            // The cast wraps the difference into a signed byte: going from 250 to 4 counts as +10.
            prevDelta = (int8_t)(uint8_t)(outByte - prevByte);
            prevByte = outByte;
            int d = (int8_t)cur * 8;
            // The first sum measures the error with the present weights; the others show it with
            // one weight lowered or raised by 1, in the order of the switch below.
            dif[0] += (uint32_t)absInt(d);
            dif[1] += (uint32_t)absInt(d - d1);
            dif[2] += (uint32_t)absInt(d + d1);
            dif[3] += (uint32_t)absInt(d - d2);
            dif[4] += (uint32_t)absInt(d + d2);
            dif[5] += (uint32_t)absInt(d - d3);
            dif[6] += (uint32_t)absInt(d + d3);
            // Also true for the first byte, where the deltas are zero and the sums tie, so index 0
            // wins and no weight moves. Later it comes round after 32 bytes, and the weights stay
            // within -17 to 16.
            if ((byteCount & 0x1F) == 0) {
                uint32_t minDif = dif[0], numMin = 0;
                dif[0] = 0;
                for (uint32_t j = 1; j < 7; j++) {
                    if (dif[j] < minDif) {
                        minDif = dif[j];
                        numMin = j;
                    }
                    dif[j] = 0;
                }
                switch (numMin) {
                    case 1: if (k1 >= -16) k1--; break;
                    case 2: if (k1 < 16) k1++; break;
                    case 3: if (k2 >= -16) k2--; break;
                    case 4: if (k2 < 16) k2++; break;
                    case 5: if (k3 >= -16) k3--; break;
                    case 6: if (k3 < 16) k3++; break;
                    default: break;
                }
            }
        }
    }
}

void rarFiltersApply(RarFilterState* f, uint8_t* out, uint32_t size) {
    for (uint32_t n = 0; n < f->pendingCount; n++) {
        const RarFilter* flt = &f->pending[n];
        uint32_t length = flt->blockLength;
        // Both limits fit within scratch, which the copying filters rely on.
        uint32_t maxLength = f->dosProfile ? RAR_FILTER_BLOCK_MAX_DOS : RAR_FILTER_BLOCK_MAX;
        if (length < 4 || length > maxLength) continue;
        // The 64-bit sum cannot wrap, so a start near 2^32 fails the test instead of passing as a
        // small one.
        if ((uint64_t)flt->blockStart + length > size) continue;
        uint8_t* data = out + flt->blockStart;
        switch (flt->kind) {
            case RAR_FILTER_E8:
            case RAR_FILTER_E8E9:
                filterE8(data, length, flt->blockStart, flt->kind == RAR_FILTER_E8E9);
                break;
            case RAR_FILTER_ITANIUM:
                filterItanium(data, length, flt->blockStart);
                break;
            case RAR_FILTER_DELTA:
                if (flt->regs[0] < 1 || flt->regs[0] > 1024) break;
                if (f->dosProfile && length > RAR_FILTER_DELTA_MAX_DOS) break;
                filterDelta(data, length, flt->regs[0], f->scratch);
                break;
            case RAR_FILTER_RGB:
                filterRgb(data, length, flt->regs[0], flt->regs[1], f->scratch);
                break;
            case RAR_FILTER_AUDIO:
                if (flt->regs[0] < 1 || flt->regs[0] > 1024) break;
                filterAudio(data, length, flt->regs[0], f->scratch);
                break;
            default:
                break;
        }
    }
    // Slots and the queue's memory stay, so a following solid member can reuse the programs.
    f->pendingCount = 0;
}

// Old slot lengths and kinds may stay in the arrays, since a fresh slot overwrites them before
// use. The queue's memory is kept.
void rarFiltersReset(RarFilterState* f) {
    f->slotCount = 0;
    f->lastSlot = 0;
    f->pendingCount = 0;
}

void rarFiltersFree(RarFilterState* f) {
    free(f->pending);
    // With a null pointer and zero capacity, a second call does no harm and the next record
    // allocates a new queue.
    f->pending = nullptr;
    f->pendingCount = 0;
    f->pendingCap = 0;
}
