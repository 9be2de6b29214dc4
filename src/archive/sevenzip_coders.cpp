// The 7z coders over whole buffers: LZMA, LZMA2 chunks, Delta, the x86
// branch converter and the four-stream BCJ2 converter.
#include <cstdlib>
#include <cstring>

#include "archive/lzma.h"
#include "archive/sevenzip.h"

static uint32_t readBe32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static uint32_t readLe32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// (Re)sizes the decoder's literal table for its lc and lp; false when it
// cannot be allocated.
static bool lzmaLiteralTableFit(LzmaDecoder* d) {
    // One literal coder for each combination of lc + lp context bits: lc 3 with lp 0 makes 8 times
    // LZMA_LITERAL_CODER entries. A new table is uninitialised, so both callers run lzmaStateReset
    // before they decode.
    uint32_t count = LZMA_LITERAL_CODER << (d->lc + d->lp);
    if (d->literal && d->literalCount == count) return true;
    free(d->literal);
    d->literal = (uint16_t*)malloc((size_t)count * sizeof(uint16_t));
    d->literalCount = d->literal ? count : 0;
    return d->literal != nullptr;
}

bool sevenZipLzma(const uint8_t* props, uint32_t propsSize, const uint8_t* in, size_t inSize, uint8_t* out,
                  size_t outSize) {
    if (propsSize != 5 || props[0] >= LZMA_PROPS_LIMIT) return false;
    LzmaDecoder d{};
    lzmaPropsSet(&d, props[0]);
    if (!lzmaLiteralTableFit(&d)) return false;
    lzmaStateReset(&d);
    // The output buffer is the whole window, so the dictionary size is unused.
    int64_t got = lzmaDecode(&d, in, inSize, out, 0, outSize);
    free(d.literal);
    return got >= 0 && (uint64_t)got == outSize;
}

bool sevenZipLzma2(const uint8_t* props, uint32_t propsSize, const uint8_t* in, size_t inSize, uint8_t* out,
                   size_t outSize) {
    // The one property byte is the dictionary size, which the whole-buffer
    // window makes unnecessary.
    (void)props;
    if (propsSize != 1) return false;
    LzmaDecoder d{};
    // Lowest control byte an LZMA chunk may have now: 0xE0 demands dictionary, property and state
    // resets, 0xC0 properties and state, and 0 lifts the limit once an LZMA chunk has decoded.
    uint32_t required = 0xE0;  // the first chunk must reset the dictionary and set properties
    size_t inPos = 0;
    size_t outPos = 0;
    bool ok = true;
    while (ok && inPos < inSize) {
        uint32_t control = in[inPos++];
        // The end marker stops the loop, but so does running out of input; the size check at the
        // end decides whether the stream was complete.
        if (control == 0) break;
        if (control == 1 || control == 2) {
            if (inSize - inPos < 2) {
                ok = false;
                break;
            }
            // Chunk sizes are stored less one, high byte first: 01 FF means 512 bytes.
            size_t stored = (((size_t)in[inPos] << 8) | in[inPos + 1]) + 1;
            inPos += 2;
            if (control == 1) {
                d.dictStart = (uint32_t)outPos;
                d.processed = 0;
                required = 0xC0;
            } else if (required == 0xE0) {
                ok = false;
                break;
            }
            if (stored > inSize - inPos || stored > outSize - outPos) {
                ok = false;
                break;
            }
            memcpy(out + outPos, in + inPos, stored);
            inPos += stored;
            outPos += stored;
            // Stored bytes are part of the dictionary but do not pass through lzmaDecode, so they
            // are counted here; the position check before the next LZMA chunk depends on it.
            d.processed += (uint32_t)stored;
            continue;
        }
        if (control < 0x80 || control < required || inSize - inPos < 4) {
            ok = false;
            break;
        }
        // The low five bits of the control byte are bits 16 to 20 of the size less one: control
        // 0xE1 followed by 00 00 gives 65,537 bytes, and the maximum is 2 MiB.
        size_t unpacked = ((((size_t)control & 0x1F) << 16) | ((size_t)in[inPos] << 8) | in[inPos + 1]) + 1;
        size_t packed = (((size_t)in[inPos + 2] << 8) | in[inPos + 3]) + 1;
        inPos += 4;
        if (control >= 0xC0) {
            if (inPos >= inSize || in[inPos] >= LZMA_PROPS_LIMIT) {
                ok = false;
                break;
            }
            lzmaPropsSet(&d, in[inPos++]);
            // LZMA2 limits lc + lp to 4, which also bounds the literal table at 16 times
            // LZMA_LITERAL_CODER.
            if (d.lc + d.lp > 4 || !lzmaLiteralTableFit(&d)) {
                ok = false;
                break;
            }
            lzmaStateReset(&d);
        } else if (control >= 0xA0) {
            lzmaStateReset(&d);
        }
        if (control >= 0xE0) {
            d.dictStart = (uint32_t)outPos;
            d.processed = 0;
        }
        // The sum is taken in 64 bits because dictStart and processed hold 32: once either wraps
        // on a huge output, the two sides differ and decoding stops.
        if (packed > inSize - inPos || unpacked > outSize - outPos ||
            (uint64_t)outPos != (uint64_t)d.dictStart + d.processed) {
            ok = false;
            break;
        }
        int64_t got = lzmaDecode(&d, in + inPos, packed, out, outPos, outPos + unpacked);
        if (got < 0 || (size_t)got != unpacked) {
            ok = false;
            break;
        }
        inPos += packed;
        outPos += unpacked;
        required = 0;
    }
    free(d.literal);
    return ok && outPos == outSize;
}

void sevenZipDelta(uint8_t* data, size_t size, uint32_t distance) {
    // Ascending order matters: each byte adds the already decoded one distance back. With distance
    // 2, the bytes 10 20 1 2 1 become 10 20 11 22 12.
    for (size_t j = distance; j < size; j++) data[j] = (uint8_t)(data[j] + data[j - distance]);
}

// x86 branch converter, decoding direction. prevMask remembers which of the
// three bytes before an E8/E9 were themselves E8/E9 opcodes (bit 0 the
// nearest); some such patterns mean the operand is really code and must be
// left alone.
static constexpr uint8_t kBcjBitNumber[8] = {0, 1, 2, 2, 3, 3, 3, 3};
// In binary 11101000: masks 3, 5, 6 and 7 block, while the single-bit masks 1, 2 and 4 go on to
// the byte test.
static constexpr uint32_t kBcjNotAllowed = 0xE8;  // bit m: mask m blocks a conversion

// A top byte of 00 or FF marks an operand that is a small signed number, the kind the converter
// handles.
static bool bcjTopByte(uint32_t b) { return b == 0x00 || b == 0xFF; }

void sevenZipBcjX86(uint8_t* data, size_t size, uint32_t startOffset) {
    if (size < 5) return;
    // Displacements count from the end of the five-byte instruction, hence the 5.
    const uint32_t ip = startOffset + 5;
    const size_t limit = size - 4;
    uint32_t prevMask = 0;
    size_t lastOpcode = 0;
    bool haveLast = false;
    size_t pos = 0;
    while (pos < limit) {
        if ((data[pos] & 0xFE) != 0xE8) {
            pos++;
            continue;
        }
        size_t gap = haveLast ? pos - lastOpcode : 4;
        if (gap > 3) {
            prevMask = 0;
        } else {
            // The mask was left as seen from the byte right after the last opcode, so it ages by
            // gap - 1. An E8 at 10 leaves mask 1; an opcode at 12 has gap 2 and sees mask 2.
            prevMask = (prevMask << (gap - 1)) & 7;
            if (prevMask != 0) {
                // This is the top operand byte of the earlier opcode: with mask 1 that opcode is
                // at pos - 1 and the byte at pos + 3.
                uint32_t b = data[pos + 4 - kBcjBitNumber[prevMask]];
                if (((kBcjNotAllowed >> prevMask) & 1) || bcjTopByte(b)) {
                    lastOpcode = pos;
                    haveLast = true;
                    prevMask = ((prevMask << 1) & 7) | 1;
                    pos++;
                    continue;
                }
            }
        }
        lastOpcode = pos;
        haveLast = true;
        if (!bcjTopByte(data[pos + 4])) {
            prevMask = ((prevMask << 1) & 7) | 1;
            pos++;
            continue;
        }
        uint32_t src = readLe32(data + pos + 1);
        uint32_t dest;
        for (;;) {
            // Turns an absolute target back into a displacement: with startOffset 0, pos 0x100 and
            // operand 0x1105, the result is 0x1105 - 0x105 = 0x1000.
            dest = src - (ip + (uint32_t)pos);
            if (prevMask == 0) break;
            uint32_t shift = kBcjBitNumber[prevMask] * 8;
            if (!bcjTopByte((dest >> (24 - shift)) & 0xFF)) break;
            src = dest ^ ((1u << (32 - shift)) - 1);
        }
        data[pos + 1] = (uint8_t)dest;
        data[pos + 2] = (uint8_t)(dest >> 8);
        data[pos + 3] = (uint8_t)(dest >> 16);
        // Bit 24 is spread over the whole top byte, so the result is again a sign-extended
        // operand.
        data[pos + 4] = ((dest >> 24) & 1) ? 0xFF : 0x00;
        pos += 5;
    }
}

bool sevenZipBcj2(const uint8_t* mainIn, size_t mainSize, const uint8_t* call, size_t callSize,
                  const uint8_t* jump, size_t jumpSize, const uint8_t* rc, size_t rcSize, uint8_t* out,
                  size_t outSize) {
    if (rcSize < 5 || rc[0] != 0) return false;
    // 0..255: E8 by the byte before it, 256: E9, 257: the conditional jumps.
    uint16_t probs[258];
    for (uint16_t& p : probs) p = LZMA_PROB_INIT;
    uint32_t code = readBe32(rc + 1);
    uint32_t range = 0xFFFFFFFFu;
    size_t rcPos = 5, callPos = 0, jumpPos = 0, mainPos = 0, outPos = 0;
    uint32_t prev = 0;
    while (outPos < outSize && mainPos < mainSize) {
        uint32_t b = mainIn[mainPos++];
        out[outPos++] = (uint8_t)b;
        bool branch = (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
        if (!branch) {
            prev = b;
            continue;
        }
        // Nothing is coded for an opcode that ends the output.
        if (outPos == outSize) break;
        uint16_t* prob = b == 0xE8 ? probs + prev : (b == 0xE9 ? probs + 256 : probs + 257);
        while (range < (1u << 24)) {
            if (rcPos >= rcSize) return false;
            range <<= 8;
            code = (code << 8) | rc[rcPos++];
        }
        // The probability is that of a 0 bit in 2048ths: at 1024 the full range 0xFFFFFFFF splits
        // at 0x7FFFFC00. A 0 leaves the operand in the main stream, to be copied as ordinary
        // bytes; a 1 takes it from the call or jump stream.
        uint32_t bound = (range >> 11) * *prob;
        if (code < bound) {
            range = bound;
            *prob = (uint16_t)(*prob + ((2048u - *prob) >> 5));
            prev = b;
            continue;
        }
        range -= bound;
        code -= bound;
        *prob = (uint16_t)(*prob - (*prob >> 5));
        uint32_t target;
        if (b == 0xE8) {
            if (callSize - callPos < 4) return false;
            target = readBe32(call + callPos);
            callPos += 4;
        } else {
            if (jumpSize - jumpPos < 4) return false;
            target = readBe32(jump + jumpPos);
            jumpPos += 4;
        }
        if (outSize - outPos < 4) return false;
        // outPos is already past the opcode, so outPos + 4 is the end of the instruction: an
        // opcode at 0 with target 0x105 gets displacement 0x100.
        uint32_t dest = target - (uint32_t)(outPos + 4);
        out[outPos] = (uint8_t)dest;
        out[outPos + 1] = (uint8_t)(dest >> 8);
        out[outPos + 2] = (uint8_t)(dest >> 16);
        out[outPos + 3] = (uint8_t)(dest >> 24);
        outPos += 4;
        // The last byte written is the operand's top byte, and the next opcode's context must be
        // that byte, not the opcode.
        prev = dest >> 24;
    }
    return outPos == outSize;
}
