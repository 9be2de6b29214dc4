/*
 * Packs bytes into an LZX stream and wraps such streams, or plain stored data, in a cabinet for
 * tests. lzxTestEncode applies the call translation to a copy of the input, then one Encoder takes
 * the blocks in order, because its recent offsets, previous code lengths, hash chains and frame
 * position carry over from block to block. A compressed block is tokenized, then counted and given
 * its trees, and written last. The stream offset where each frame ends is recorded, and
 * cabTestBuild cuts the stream there into data blocks. It lays the cabinet out front to back and
 * patches offsets in once they are known.
 */
#include "lzx_encoder.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace {

constexpr uint32_t FRAME = 32768;
constexpr int MIN_MATCH = 2;
// The longest length the symbols can express: header 7 plus length symbol 248 stands for 9 + 248 =
// 257.
constexpr int MAX_MATCH = 257;
// Bounds the search per position, so repetitive data with very long chains stays quick at the cost
// of some missed matches.
constexpr int CHAIN_DEPTH = 48;

// Position slots by window size, indexed by windowBits - 15: 15 bits gives 30 slots, 21 bits gives
// 50.
const int kSlotCounts[7] = {30, 32, 34, 36, 38, 42, 50};

// One step of a block's output. The offset tells the two kinds apart: a match has an offset of at
// least 1, so 0 can mark a literal.
struct Token {
    uint32_t literalOrLength;  // literal byte, or match length
    uint32_t offset;           // 0 for a literal
    int slot;
    uint32_t extraValue;
};

// Length-limited, complete Huffman lengths (halving the counts until the
// deepest code fits). A lone symbol gets a partner so the code is complete.
void huffmanLengths(const std::vector<uint32_t>& freq, int maxBits, std::vector<uint8_t>* lengths) {
    size_t n = freq.size();
    lengths->assign(n, 0);
    std::vector<uint32_t> f = freq;
    std::vector<int> used;
    for (size_t i = 0; i < n; i++)
        if (f[i]) used.push_back((int)i);
    // With no symbol in use all lengths stay 0; such a tree can be written out, but nothing may be
    // put through it.
    if (used.empty()) return;
    if (used.size() == 1) {
        (*lengths)[used[0]] = 1;
        (*lengths)[used[0] == 0 ? 1 : 0] = 1;
        return;
    }
    for (;;) {
        struct Node {
            uint64_t weight;
            int index;
        };
        // Lightest first. Equal weights go by the lower index, which makes the result the same on
        // every run.
        auto cmp = [](const Node& a, const Node& b) {
            return a.weight != b.weight ? a.weight > b.weight : a.index > b.index;
        };
        std::priority_queue<Node, std::vector<Node>, decltype(cmp)> q(cmp);
        // Nodes 0 to used.size()-1 are the leaves, in the order of used; joined nodes follow. A
        // parent of -1 marks the root.
        std::vector<int> parent;
        for (int s : used) {
            q.push({f[s], (int)parent.size()});
            parent.push_back(-1);
        }
        while (q.size() > 1) {
            Node a = q.top();
            q.pop();
            Node b = q.top();
            q.pop();
            int p = (int)parent.size();
            parent.push_back(-1);
            parent[a.index] = p;
            parent[b.index] = p;
            q.push({a.weight + b.weight, p});
        }
        int maxLen = 0;
        for (size_t k = 0; k < used.size(); k++) {
            int len = 0;
            // A leaf's code length is its number of steps up to the root. Frequencies 1, 1, 2, 4
            // give lengths 3, 3, 2, 1.
            for (int x = (int)k; parent[x] >= 0; x = parent[x]) len++;
            (*lengths)[used[k]] = (uint8_t)len;
            maxLen = std::max(maxLen, len);
        }
        if (maxLen <= maxBits) return;
        // Halving flattens the weights, and the | 1 keeps a used symbol from dropping to 0. In the
        // end all weights are 1 and the tree is balanced, so the loop ends: even 656 symbols then
        // need only 10 bits.
        for (int s : used) f[s] = (f[s] >> 1) | 1;
    }
}

// Gives codes by length, then by symbol number, so a reader can rebuild them from the lengths
// alone. Lengths 3, 3, 2, 1 give the codes 110, 111, 10 and 0.
void canonicalCodes(const std::vector<uint8_t>& lengths, std::vector<uint32_t>* codes) {
    codes->assign(lengths.size(), 0);
    uint32_t code = 0;
    for (int len = 1; len <= 16; len++) {
        for (size_t s = 0; s < lengths.size(); s++)
            if (lengths[s] == len) (*codes)[s] = code++;
        code <<= 1;
    }
}

struct Tree {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
    void build(const std::vector<uint32_t>& freq, int maxBits) {
        huffmanLengths(freq, maxBits, &lengths);
        canonicalCodes(lengths, &codes);
    }
    // A symbol with length 0 writes nothing at all, so each symbol put here must have been counted
    // in the frequencies given to build.
    void put(LzxTestBits& w, int s) const { w.bits(codes[s], lengths[s]); }
};

// Writes new lengths of symbols first..end-1 against prev through a pretree.
void writeLengthsImpl(LzxTestBits& w, const uint8_t* prev, const uint8_t* next, int first, int end) {
    struct Op {
        int sym;
        int extraBits;
        uint32_t extra;
        int second;  // the delta symbol after a 19, else -1
    };
    // The operations are collected first because the pretree needs their frequencies and has to be
    // written before them.
    std::vector<Op> ops;
    int i = first;
    while (i < end) {
        if (next[i] == 0) {
            int r = 0;
            while (i + r < end && next[i + r] == 0) r++;
            // Zero runs of 20 to 51 take symbol 18, those of 4 to 19 symbol 17. A longer run is
            // split: 60 zeros become 51, then 9 as symbol 17 with extra 5. Runs under 4 fall
            // through to single deltas.
            if (r >= 20) {
                int n = std::min(r, 51);
                ops.push_back({18, 5, (uint32_t)(n - 20), -1});
                i += n;
                continue;
            }
            if (r >= 4) {
                int n = std::min(r, 19);
                ops.push_back({17, 4, (uint32_t)(n - 4), -1});
                i += n;
                continue;
            }
        }
        int r = 0;
        while (i + r < end && next[i + r] == next[i]) r++;
        // The change from the previous length, modulo 17 because lengths run from 0 to 16. Going
        // from 3 to 5 gives (3 + 17 - 5) % 17 = 15.
        int z = (prev[i] + 17 - next[i]) % 17;
        // Symbol 19 covers 4 or 5 equal lengths. Its delta is taken against prev at the first
        // position only, and the resulting length holds for the whole run.
        if (r >= 4) {
            int n = std::min(r, 5);
            ops.push_back({19, 1, (uint32_t)(n - 4), z});
            i += n;
            continue;
        }
        ops.push_back({z, 0, 0, -1});
        i++;
    }
    std::vector<uint32_t> freq(20, 0);
    for (const Op& op : ops) {
        freq[op.sym]++;
        // The delta after a 19 goes through the same pretree, so it has to be counted as well.
        if (op.second >= 0) freq[op.second]++;
    }
    Tree pre;
    pre.build(freq, 15);
    // Four bits hold a length up to 15, which is why the pretree is built with that limit.
    for (int s = 0; s < 20; s++) w.bits(pre.lengths[s], 4);
    for (const Op& op : ops) {
        pre.put(w, op.sym);
        if (op.extraBits) w.bits(op.extra, op.extraBits);
        if (op.second >= 0) pre.put(w, op.second);
    }
}

// The state of one stream. lzxTestEncode fills in the tables and limits before the first block;
// data points into its translated copy, which must outlive the encoder.
struct Encoder {
    const uint8_t* data;
    size_t size;
    LzxEncodeOptions opt;
    LzxEncoded* result;
    LzxTestBits w;
    int slots;
    int mainElements;
    uint8_t extraBits[51];
    uint32_t positionBase[51];
    uint32_t maxOffset;
    // The three most recent match offsets, starting at 1. tokenize updates them as it picks
    // matches, and an uncompressed block writes them out unchanged.
    uint32_t r0 = 1, r1 = 1, r2 = 1;
    // Code lengths of the last compressed block, zero before the first. New lengths are written as
    // differences from these, and uncompressed blocks leave them alone.
    uint8_t prevMain[656] = {};
    uint8_t prevLength[249] = {};
    // head holds the newest position for a hash, chain the next older one for each position; -1
    // ends a chain.
    std::vector<int32_t> head, chain;
    size_t inserted = 0;
    size_t nextFrameEnd;

    // Adds the positions before pos to the chains, including those a match or an uncompressed
    // block skipped. Positions without three bytes to hash are left out.
    void insertUpTo(size_t pos) {
        for (; inserted < pos && inserted + 2 < size; inserted++) {
            uint32_t h = (data[inserted] * 2654435761u ^ data[inserted + 1] * 40503u ^ data[inserted + 2]) & 0xFFFF;
            chain[inserted] = head[h];
            head[h] = (int32_t)inserted;
        }
    }

    uint32_t matchLength(size_t pos, uint32_t offset, size_t limit) const {
        // An offset reaching back before the start of the data matches nothing, as the initial
        // offsets of 1 do at position 0.
        if (offset == 0 || offset > pos) return 0;
        uint32_t n = 0;
        // The source may overlap the bytes being matched: in "aaaa" at position 1, offset 1
        // matches 3 bytes.
        size_t maxLen = std::min<size_t>(MAX_MATCH, limit - pos);
        while (n < maxLen && data[pos + n] == data[pos - offset + n]) n++;
        return n;
    }

    // The highest slot whose base is not above the formatted offset. Bases run 0, 1, 2, 3, 4, 6,
    // 8, 12, 16, so 13 falls in slot 7 with 1 left over as extra value.
    int slotFor(uint32_t formatted) const {
        for (int s = slots - 1; s >= 0; s--)
            if (positionBase[s] <= formatted) return s;
        return 0;
    }

    // Tokens for [start, end): matches never cross end or a frame end.
    void tokenize(size_t start, size_t end, std::vector<Token>* tokens) {
        size_t pos = start;
        while (pos < end) {
            // Stopping at the frame end lets frameCheck meet each boundary exactly; a match across
            // it would step past and the frame would never be recorded.
            size_t frameLimit = (pos / FRAME + 1) * FRAME;
            size_t limit = std::min(end, frameLimit);
            uint32_t bestLen = 0, bestOff = 0;
            int bestRep = -1;
            if (opt.matches) {
                uint32_t reps[3] = {r0, r1, r2};
                for (int k = 0; k < 3; k++) {
                    uint32_t len = matchLength(pos, reps[k], limit);
                    // Recent offsets may match with as few as 2 bytes, as they need no offset
                    // bits. On equal lengths the earlier one wins.
                    if (len >= MIN_MATCH && len > bestLen) {
                        bestLen = len;
                        bestOff = reps[k];
                        bestRep = k;
                    }
                }
                // Called before the lookup and stopping short of pos, so a position never finds
                // itself as a candidate.
                insertUpTo(pos);
                if (pos + 2 < size) {
                    uint32_t h = (data[pos] * 2654435761u ^ data[pos + 1] * 40503u ^ data[pos + 2]) & 0xFFFF;
                    int32_t cand = head[h];
                    for (int depth = 0; cand >= 0 && depth < CHAIN_DEPTH; depth++, cand = chain[cand]) {
                        uint32_t off = (uint32_t)(pos - (size_t)cand);
                        // Candidates come newest first, so once one is too far back all the older
                        // ones are too.
                        if (off > maxOffset) break;
                        uint32_t len = matchLength(pos, off, limit);
                        // A new offset must beat a recent one by at least 2 bytes to pay for its
                        // offset bits: against a repeat of 5 it needs 7. Comparing bytes in
                        // matchLength also weeds out hash collisions.
                        if (len >= 3 && len > bestLen + (bestRep >= 0 ? 1 : 0)) {
                            bestLen = len;
                            bestOff = off;
                            bestRep = -1;
                        }
                    }
                }
            }
            if (bestLen >= MIN_MATCH && (bestRep >= 0 || bestLen >= 3)) {
                Token t{bestLen, bestOff, 0, 0};
                if (bestRep == 0) {
                    t.slot = 0;
                } else if (bestRep == 1) {
                    t.slot = 1;
                    // A reused offset trades places with r0 and the third stays put, whereas a new
                    // offset pushes all of them down. The reader keeps the same list, so the order
                    // of these updates is part of the format.
                    std::swap(r0, r1);
                } else if (bestRep == 2) {
                    t.slot = 2;
                    std::swap(r0, r2);
                } else {
                    // Formatted values 0 to 2 are kept for the recent offsets, so real offsets are
                    // shifted by 2 and land in slot 3 or above. Offset 100 becomes 102: slot 13,
                    // base 96, extra value 6.
                    uint32_t formatted = bestOff + 2;
                    t.slot = slotFor(formatted);
                    t.extraValue = formatted - positionBase[t.slot];
                    r2 = r1;
                    r1 = r0;
                    r0 = bestOff;
                }
                tokens->push_back(t);
                pos += bestLen;
            } else {
                tokens->push_back({data[pos], 0, 0, 0});
                pos++;
            }
        }
    }

    // Has to run after each token. At a frame end it pads to a whole word and notes the stream
    // size; the last, shorter frame ends at size.
    void frameCheck(size_t pos) {
        if (pos == nextFrameEnd) {
            w.align();
            result->frameEnds.push_back(w.out.size());
            nextFrameEnd = std::min(nextFrameEnd + FRAME, size);
        }
    }

    void compressedBlock(int type, size_t start, uint32_t length) {
        std::vector<Token> tokens;
        tokenize(start, start + length, &tokens);
        bool aligned = type == 2;
        std::vector<uint32_t> mainFreq(mainElements, 0), lengthFreq(249, 0), alignedFreq(8, 0);
        for (const Token& t : tokens) {
            if (t.offset == 0) {
                mainFreq[t.literalOrLength]++;
                continue;
            }
            // Lengths 2 to 8 fit in the header; from 9 on it is 7 and a length symbol follows.
            // Length 20 in slot 5 gives main symbol 256 + 40 + 7 = 303 and length symbol 11.
            uint32_t header = std::min<uint32_t>(t.literalOrLength - 2, 7);
            mainFreq[256 + t.slot * 8 + header]++;
            if (header == 7) lengthFreq[t.literalOrLength - 9]++;
            // The conditions here must match those in the writing loop below, or a symbol would be
            // put without a code.
            if (aligned && t.slot >= 3 && extraBits[t.slot] >= 3) alignedFreq[t.extraValue & 7]++;
        }
        if (opt.e8Size) mainFreq[0xE8] |= 1;  // turns the translation on in the reader
        Tree mainTree, lengthTree, alignedTree;
        mainTree.build(mainFreq, 16);
        lengthTree.build(lengthFreq, 16);
        if (aligned) {
            bool any = false;
            for (uint32_t f : alignedFreq) any |= f != 0;
            // Without any aligned offset, equal weights still give a complete tree, eight codes of
            // 3 bits.
            if (!any) alignedFreq.assign(8, 1);
            alignedTree.build(alignedFreq, 7);
            for (int i = 0; i < 8; i++) w.bits(alignedTree.lengths[i], 3);
        }
        // Literals and match symbols are written as two ranges, each with a pretree of its own.
        writeLengthsImpl(w, prevMain, mainTree.lengths.data(), 0, 256);
        writeLengthsImpl(w, prevMain, mainTree.lengths.data(), 256, mainElements);
        // Kept only after both ranges are written, since they are coded against the old lengths.
        for (int i = 0; i < mainElements; i++) prevMain[i] = mainTree.lengths[i];
        writeLengthsImpl(w, prevLength, lengthTree.lengths.data(), 0, 249);
        for (int i = 0; i < 249; i++) prevLength[i] = lengthTree.lengths[i];

        size_t pos = start;
        for (const Token& t : tokens) {
            if (t.offset == 0) {
                mainTree.put(w, (int)t.literalOrLength);
                pos++;
            } else {
                uint32_t header = std::min<uint32_t>(t.literalOrLength - 2, 7);
                mainTree.put(w, 256 + t.slot * 8 + (int)header);
                if (header == 7) {
                    lengthTree.put(w, (int)(t.literalOrLength - 9));
                    result->lengthSymbolCount++;
                }
                result->matchCount++;
                if (t.slot < 3) {
                    result->repeatCount++;
                } else {
                    int e = extraBits[t.slot];
                    if (aligned && e >= 3) {
                        // The upper extra bits go out plainly and the low three as an aligned
                        // symbol. For extra value 6 in 5 bits that is 0 in 2 bits, then symbol 6.
                        w.bits(t.extraValue >> 3, e - 3);
                        alignedTree.put(w, (int)(t.extraValue & 7));
                        result->alignedSymbolCount++;
                    } else {
                        w.bits(t.extraValue, e);
                    }
                }
                pos += t.literalOrLength;
            }
            frameCheck(pos);
        }
    }

    void uncompressedBlock(size_t start, uint32_t length) {
        // The reader drops 1 to 16 bits here, a whole word when aligned.
        if (w.used == 0)
            w.bits(0, 16);
        else
            w.align();
        // The recent offsets go in as little-endian bytes straight into the output, which works
        // only because no bits are pending by now.
        uint32_t r[3] = {r0, r1, r2};
        for (uint32_t v : r)
            for (int k = 0; k < 4; k++) w.out.push_back((uint8_t)(v >> (8 * k)));
        for (size_t pos = start; pos < start + length; pos++) {
            w.out.push_back(data[pos]);
            if (pos + 1 == nextFrameEnd) {
                result->frameEnds.push_back(w.out.size());
                nextFrameEnd = std::min(nextFrameEnd + FRAME, size);
            }
        }
        // An odd block gets one more byte, so the bit stream goes on at a whole word.
        if (length & 1) w.out.push_back(0);
    }
};

}  // namespace

bool lzxTestEncode(const uint8_t* src, size_t size, const LzxEncodeOptions& options, LzxEncoded* out) {
    // Outside this range kSlotCounts has no entry.
    if (options.windowBits < 15 || options.windowBits > 21) return false;
    *out = LzxEncoded{};
    std::vector<LzxEncodeBlock> blocks = options.blocks;
    if (blocks.empty()) {
        // Without a given list, verbatim blocks of 262144 bytes are used: 600000 bytes become two
        // full blocks and one of 75712.
        for (size_t pos = 0; pos < size; pos += 262144)
            blocks.push_back({1, (uint32_t)std::min<size_t>(262144, size - pos)});
    }
    size_t total = 0;
    for (const LzxEncodeBlock& b : blocks) {
        // The length has to fit the 24 bits of the block header; empty blocks are refused, and the
        // lengths must add up to size.
        if (b.type < 1 || b.type > 3 || b.length == 0 || b.length >= (1u << 24)) return false;
        total += b.length;
    }
    if (total != size) return false;

    // The call translation is applied first; the reader undoes it per frame.
    std::vector<uint8_t> data(src, src + size);
    if (options.e8Size) {
        int64_t s = (int32_t)options.e8Size;
        for (size_t frame = 0; frame < size; frame += FRAME) {
            size_t len = std::min<size_t>(FRAME, size - frame);
            // The last 10 bytes of a frame are never the start of a translated call, so a frame
            // this short has none.
            if (len <= 10) continue;
            uint8_t* p = data.data() + frame;
            for (size_t i = 0; i < len - 10; i++) {
                if (p[i] != 0xE8) continue;
                int64_t c = (int32_t)(uint32_t)(frame + i);
                int32_t d = (int32_t)((uint32_t)p[i + 1] | ((uint32_t)p[i + 2] << 8) | ((uint32_t)p[i + 3] << 16) |
                                      ((uint32_t)p[i + 4] << 24));
                // Makes a relative target absolute, wrapping around s. With s = 100000 at position
                // 1000, displacement 500 becomes 1500, and 99500 becomes -500. Displacements
                // outside the range stay as they are.
                if (d >= -c && d < s) {
                    int64_t e = d < s - c ? d + c : d - s;
                    uint32_t u = (uint32_t)e;
                    for (int k = 0; k < 4; k++) p[i + 1 + k] = (uint8_t)(u >> (8 * k));
                }
                // Skips the four displacement bytes even when they were left unchanged, so an 0xE8
                // among them does not count as a call.
                i += 4;
            }
        }
    }

    Encoder enc;
    enc.data = data.data();
    enc.size = size;
    enc.opt = options;
    enc.result = out;
        enc.slots = kSlotCounts[options.windowBits - 15];
    enc.mainElements = 256 + 8 * enc.slots;
    uint32_t base = 0;
    for (int i = 0; i < 51; i++) {
        // Extra bits per slot: none for the first four, then one more every second slot, up to 17.
        // Each base is the sum of the ranges before it.
        int e = i < 4 ? 0 : std::min(i / 2 - 1, 17);
        enc.extraBits[i] = (uint8_t)e;
        enc.positionBase[i] = base;
        base += 1u << e;
    }
    uint32_t topFormatted = enc.positionBase[enc.slots - 1] + (1u << enc.extraBits[enc.slots - 1]) - 1;
    // A match may go no further back than the window allows, nor past the last value the top slot
    // can express.
    enc.maxOffset = std::min<uint32_t>((1u << options.windowBits) - 3, topFormatted - 2);
    enc.head.assign(65536, -1);
    enc.chain.assign(size ? size : 1, -1);
    enc.nextFrameEnd = std::min<size_t>(FRAME, size);

    enc.w.bits(options.e8Size ? 1 : 0, 1);
    if (options.e8Size) {
        enc.w.bits(options.e8Size >> 16, 16);
        enc.w.bits(options.e8Size & 0xFFFF, 16);
    }
    size_t pos = 0;
    for (size_t k = 0; k < blocks.size(); k++) {
        const LzxEncodeBlock& b = blocks[k];
        enc.w.bits((uint32_t)b.type, 3);
        // The 24-bit length goes out as its upper 16 bits, then the lower 8: 262144 is written as
        // 0x400 and 0.
        enc.w.bits(b.length >> 8, 16);
        enc.w.bits(b.length & 0xFF, 8);
        if (b.type == 3)
            enc.uncompressedBlock(pos, b.length);
        else
            enc.compressedBlock(b.type, pos, b.length);
        pos += b.length;
    }
    enc.w.align();
    if (options.tailPadding)
        for (int i = 0; i < 4; i++) enc.w.out.push_back(0);
    out->stream = std::move(enc.w.out);
    return true;
}

// Takes the highest of the n bits first and stores each full 16-bit word low byte first. A 0 bit,
// then 1 in 3 bits, then alignment make the word 0x1000, stored as 00 10.
void LzxTestBits::bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
        word = (word << 1) | ((v >> i) & 1);
        if (++used == 16) {
            out.push_back((uint8_t)(word & 0xFF));
            out.push_back((uint8_t)(word >> 8));
            word = 0;
            used = 0;
        }
    }
}

void LzxTestBits::align() {
    if (used) bits(0, 16 - used);
}

// Goes straight to out, ahead of any bits still waiting in word, so align first when the order
// matters.
void LzxTestBits::bytes(const void* p, size_t n) {
    const uint8_t* b = (const uint8_t*)p;
    out.insert(out.end(), b, b + n);
}

void lzxTestWriteLengths(LzxTestBits& w, const uint8_t* prev, const uint8_t* next, int first, int end) {
    writeLengthsImpl(w, prev, next, first, end);
}

std::vector<uint32_t> lzxTestCodes(const uint8_t* lengths, int count) {
    std::vector<uint32_t> codes;
    canonicalCodes(std::vector<uint8_t>(lengths, lengths + count), &codes);
    return codes;
}

// Overwrites bytes already in b, unlike put16 and put32 below, which append.
void cabTestPut16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

void cabTestPut32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) b[at + k] = (uint8_t)(v >> (8 * k));
}

static void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

static void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int k = 0; k < 4; k++) b.push_back((uint8_t)(v >> (8 * k)));
}

// Returns false for a bad folder index, a failed encoding or a packed block over 65535 bytes; out
// and layout are written only on success.
bool cabTestBuild(const std::vector<CabTestFolder>& folders, const std::vector<CabTestFile>& files,
                  const CabTestOptions& options, std::vector<uint8_t>* out, CabTestLayout* layout) {
    CabTestLayout lay;
    bool reserve = options.headerReserve || options.folderReserve || options.dataReserve;
    uint16_t flags = options.flags | (reserve ? 4 : 0);

    // Folder contents and their data blocks: (packed bytes, unpacked count).
    std::vector<std::vector<uint8_t>> content(folders.size());
    std::vector<uint32_t> fileOffsets;
    for (const CabTestFile& f : files) {
        if (f.folder < 0 || (size_t)f.folder >= folders.size()) return false;
        // A file's offset counts unpacked bytes within its folder, where files follow each other
        // in list order.
        fileOffsets.push_back((uint32_t)content[f.folder].size());
        content[f.folder].insert(content[f.folder].end(), f.data.begin(), f.data.end());
    }
    std::vector<std::vector<std::pair<std::vector<uint8_t>, uint16_t>>> blocks(folders.size());
    for (size_t k = 0; k < folders.size(); k++) {
        const std::vector<uint8_t>& c = content[k];
        if (folders[k].method == 0) {
            // Kept between 1 and 32768, so a block size of 0 cannot make the loop run forever.
            uint32_t step = std::max<uint32_t>(1, std::min<uint32_t>(folders[k].storedBlock, 32768));
            for (size_t pos = 0; pos < c.size(); pos += step) {
                size_t n = std::min<size_t>(step, c.size() - pos);
                blocks[k].push_back({std::vector<uint8_t>(c.begin() + pos, c.begin() + pos + n), (uint16_t)n});
            }
        } else {
            LzxEncoded enc;
            if (!lzxTestEncode(c.data(), c.size(), folders[k].lzx, &enc)) return false;
            size_t from = 0;
            for (size_t i = 0; i < enc.frameEnds.size(); i++) {
                // The last block runs to the end of the stream, taking in the pad byte of an odd
                // uncompressed block and any tail padding written after the final frame end.
                size_t to = i + 1 == enc.frameEnds.size() ? enc.stream.size() : enc.frameEnds[i];
                // Each frame but the last unpacks to 32768 bytes: a folder of 40000 gives 32768
                // and 7232.
                size_t unpacked = std::min<size_t>(32768, c.size() - 32768 * i);
                if (to - from > 65535) return false;
                blocks[k].push_back(
                    {std::vector<uint8_t>(enc.stream.begin() + from, enc.stream.begin() + to), (uint16_t)unpacked});
                from = to;
            }
        }
    }

    std::vector<uint8_t> b;
    b.insert(b.end(), {'M', 'S', 'C', 'F'});
    put32(b, 0);
    put32(b, 0);  // size, patched below
    put32(b, 0);
    put32(b, 0);  // first file, patched below
    put32(b, 0);
    b.push_back(3);
    b.push_back(1);
    put16(b, (uint16_t)folders.size());
    put16(b, (uint16_t)files.size());
    put16(b, flags);
    put16(b, 0x1234);
    put16(b, 0);
    if (flags & 4) {
        put16(b, options.headerReserve);
        b.push_back(options.folderReserve);
        b.push_back(options.dataReserve);
        b.insert(b.end(), options.headerReserve, 0xAA);
    }
    for (size_t k = 0; k < folders.size(); k++) {
        lay.folderEntries.push_back(b.size());
        put32(b, 0);  // data offset, patched below
        put16(b, (uint16_t)blocks[k].size());
        // The window size sits in the high byte: 21 bits gives 0x1503.
        uint16_t type = folders[k].method == 3 ? (uint16_t)(3 | (folders[k].lzx.windowBits << 8)) : 0;
        put16(b, type);
        b.insert(b.end(), options.folderReserve, 0xBB);
    }
    // Offset 16 is the first-file field. It can be filled only now, as the reserve and the folder
    // entries before the file list vary in size.
    cabTestPut32(b, 16, (uint32_t)b.size());
    for (size_t i = 0; i < files.size(); i++) {
        lay.fileEntries.push_back(b.size());
        put32(b, (uint32_t)files[i].data.size());
        put32(b, fileOffsets[i]);
        put16(b, (uint16_t)files[i].folder);
        put16(b, 0x5A21);  // 2025-01-01
        put16(b, 0x6000);  // 12:00
        put16(b, 0x20);
        b.insert(b.end(), files[i].name.begin(), files[i].name.end());
        b.push_back(0);
    }
    lay.blocks.resize(folders.size());
    for (size_t k = 0; k < folders.size(); k++) {
        // Fills in the start of the folder's data, at the beginning of its entry.
        cabTestPut32(b, lay.folderEntries[k], (uint32_t)b.size());
        for (const auto& blk : blocks[k]) {
            // The layout keeps where each block's header starts, so a caller can find and alter
            // single fields.
            lay.blocks[k].push_back(b.size());
            put32(b, 0);  // checksum 0: not checked by readers
            put16(b, (uint16_t)blk.first.size());
            put16(b, blk.second);
            b.insert(b.end(), options.dataReserve, 0xCC);
            b.insert(b.end(), blk.first.begin(), blk.first.end());
        }
    }
    cabTestPut32(b, 8, (uint32_t)b.size());
    *out = std::move(b);
    if (layout) *layout = std::move(lay);
    return true;
}

// Repeatable data, the same for equal arguments: words that repeat and so give matches, short runs
// of pseudo-random bytes and, with calls, 0xE8 instructions for the call translation.
std::vector<uint8_t> cabTestData(size_t size, uint32_t seed, bool calls) {
    static const char* words[] = {"game ", "launcher ", "sound ", "blaster ", "window ", "folder ", "\r\n",
                                  "setup ", "cabinet ", "data ", "0123456789", "wine "};
    std::vector<uint8_t> out;
    out.reserve(size);
    uint32_t x = seed * 2654435761u + 12345;
    auto next = [&]() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    while (out.size() < size) {
        uint32_t r = next();
        if (calls && r % 7 == 0) {
            // A call with a displacement to a nearby target.
            int32_t disp = (int32_t)(next() % 200000) - 100000;
            out.push_back(0xE8);
            for (int k = 0; k < 4; k++) out.push_back((uint8_t)((uint32_t)disp >> (8 * k)));
        } else if (r % 11 == 0) {
            for (int k = 0; k < 6; k++) out.push_back((uint8_t)next());
        } else {
            const char* w = words[r % (sizeof words / sizeof words[0])];
            out.insert(out.end(), w, w + strlen(w));
        }
    }
    // The last piece may run over, so the result is cut to exactly size bytes.
    out.resize(size);
    return out;
}
