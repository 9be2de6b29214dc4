/*
 * Builds RAR archives in memory, from the block headers down to the packed bits. The LZ and audio
 * packers turn their input into Items, count the symbols, derive Huffman lengths, and write a
 * table block followed by the coded symbols through BitWriter. The PPMd path instead replays the
 * probability steps of a 7z-coded stream through RAR's range coder. The RarEnc29 and RarEnc20
 * objects carry distances, tables and predictor state from one call to the next, so members of a
 * solid run must be encoded in archive order. The forward filters rewrite data in place before it
 * is tokenized, and rarEncArchive wraps the finished streams.
 */
#include "rar_encoder.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace {

// ---- CRC ----

uint32_t crcTable[256];
// The table is filled by the first crc32Of call, even one of zero bytes. Code that indexes
// crcTable directly, as rarEncStandardProgram does, must call crc32Of beforehand.
bool crcReady = false;

// Reflected CRC-32 with an all-ones start value and a final inversion. With n of 0 the two cancel,
// giving 0, and p is not read.
uint32_t crc32Of(const uint8_t* p, size_t n) {
    if (!crcReady) {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t c = i;
            for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            crcTable[i] = c;
        }
        crcReady = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) c = crcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Little-endian, and only the low 16 bits are kept, so a larger value is cut without notice.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// The first two bytes are placeholders for the low half of the CRC-32 of the rest. Seal a header
// last: a field or name appended later would not be covered.
void sealHeader(std::vector<uint8_t>& h) {
    uint32_t c = crc32Of(h.data() + 2, h.size() - 2) & 0xFFFF;
    h[0] = (uint8_t)c;
    h[1] = (uint8_t)(c >> 8);
}

// ---- bits ----

struct BitWriter {
    // Holds complete bytes only. Up to seven pending bits wait in acc until more bits or align()
    // complete them.
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int n = 0;
    // Writes the highest of the requested bits first, so put(5, 3) emits 1, 0, 1. Bits of v above
    // the count are dropped, and a count of 0 writes nothing.
    void put(uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            acc = (acc << 1) | ((v >> i) & 1);
            if (++n == 8) {
                out.push_back((uint8_t)acc);
                acc = 0;
                n = 0;
            }
        }
    }
    // Pads with zero bits to the next byte boundary and does nothing when already on one. Read out
    // only after this, or the pending bits are missing.
    void align() {
        if (n) put(0, 8 - n);
    }
    // Includes the pending bits, so the unpadded length has to be taken before align().
    uint64_t bits() const { return out.size() * 8 + (uint64_t)n; }
};

// ---- Huffman ----

std::vector<uint8_t> huffLengths(std::vector<uint32_t> f, int maxLen) {
    int n = (int)f.size();
    // Builds a Huffman tree and takes leaf depths as code lengths. If the deepest leaf exceeds
    // maxLen, the frequencies are flattened and the tree is built again.
    for (;;) {
        // Leaves use indexes 0 to n - 1 and merged nodes follow, at most n - 1 of them. A parent
        // of -1 ends the walk at the root.
        std::vector<int> parent(2 * n, -1);
        using Item = std::pair<uint64_t, int>;
        // The heap yields the smallest weight first, and equal weights by lower node index, so the
        // same frequencies give the same lengths on each run.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
        int live = 0;
        for (int i = 0; i < n; i++)
            if (f[i]) {
                q.push({f[i], i});
                live++;
            }
        std::vector<uint8_t> len(n, 0);
        // A lone symbol would be its own root with depth 0, which means "no code", so it is given
        // one bit.
        if (live == 1) {
            for (int i = 0; i < n; i++)
                if (f[i]) len[i] = 1;
            return len;
        }
        int next = n;
        // With no live symbol the queue is empty, no merge happens, and the all-zero lengths are
        // returned below.
        while (q.size() > 1) {
            Item a = q.top();
            q.pop();
            Item b = q.top();
            q.pop();
            parent[a.second] = next;
            parent[b.second] = next;
            q.push({a.first + b.first, next++});
        }
        int maxSeen = 0;
        for (int i = 0; i < n; i++) {
            if (!f[i]) continue;
            int d = 0;
            for (int k = i; parent[k] != -1; k = parent[k]) d++;
            len[i] = (uint8_t)d;
            maxSeen = std::max(maxSeen, d);
        }
        if (maxSeen <= maxLen) return len;
        // Halving narrows the ratio between weights while the low bit keeps used symbols above
        // zero: 1000 and 1 become 501 and 1. Repeated rounds tend towards equal weights and so a
        // balanced tree.
        for (auto& x : f)
            if (x) x = (x >> 1) | 1;
    }
}

// Two arrays indexed by symbol. A length of 0 means the symbol has no code.
struct Code {
    std::vector<uint8_t> len;
    std::vector<uint32_t> code;
};

// Assigns codes from lengths alone, shorter codes first and by symbol number within a length, so a
// stream has to carry only the lengths. Lengths must be below 16. For {2, 1, 2}, symbol 1 gets 0,
// symbol 0 gets 10 and symbol 2 gets 11.
Code canonical(const uint8_t* lengths, int n) {
    Code c;
    c.len.assign(lengths, lengths + n);
    c.code.assign(n, 0);
    uint32_t count[16] = {};
    for (int i = 0; i < n; i++) count[lengths[i]]++;
    count[0] = 0;
    uint32_t first[16] = {};
    uint32_t code = 0;
    // The first code of a length follows the last code of the shorter length, with one bit
    // appended.
    for (int l = 1; l < 16; l++) {
        first[l] = code;
        code = (code + count[l]) * 2;
    }
    for (int i = 0; i < n; i++)
        if (lengths[i]) c.code[i] = first[lengths[i]]++;
    return c;
}

// A symbol without a code has length 0 and would write nothing, leaving the stream out of step.
// Callers therefore need tables that cover what they emit.
void putSym(BitWriter& w, const Code& c, int sym) { w.put(c.code[sym], c.len[sym]); }

// ---- value slots (the reader's tables, computed the same way) ----

struct Slots {
    // A slot covers the values from its base to base + 2^bits - 1. The slot number is Huffman
    // coded and the offset from the base follows as plain bits.
    uint32_t lenBase[28], lenBits[28];
    uint32_t d20Base[48], d20Bits[48];
    uint32_t d29Base[60], d29Bits[60];
    Slots() {
        for (int i = 0; i < 28; i++) {
            if (i < 8) {
                lenBase[i] = i;
                lenBits[i] = 0;
            } else {
                // From slot 8 on, four slots share a bit count. Slot 10 has 10 / 4 - 1 = 1 extra
                // bit and base 6 << 1 = 12, so it covers 12 and 13. The last slot ends at 255.
                lenBits[i] = i / 4 - 1;
                lenBase[i] = (uint32_t)(4 + i % 4) << lenBits[i];
            }
        }
        // Distance bases are a running sum, so the slots join without gaps: slots 4 and 5 start at
        // 4 and 6 with one bit, slot 6 at 8 with two. These 48 slots reach 1 MiB in total.
        uint32_t b = 0;
        for (int i = 0; i < 48; i++) {
            int bits = i < 4 ? 0 : std::min(16, i / 2 - 1);
            d20Base[i] = b;
            d20Bits[i] = bits;
            b += 1u << bits;
        }
        b = 0;
        for (int i = 0; i < 60; i++) {
            // The first 48 slots equal the RAR 2.0 ones. The twelve with 18 bits extend the reach
            // to 4 MiB.
            int bits = i < 4 ? 0 : (i < 34 ? i / 2 - 1 : (i < 48 ? 16 : 18));
            d29Base[i] = b;
            d29Bits[i] = bits;
            b += 1u << bits;
        }
    }
};
const Slots kS;
// Slots for two-byte matches, indexed by distance less one. The last covers 192 to 255, so such a
// match reaches back at most 256 bytes.
const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint32_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Finds the highest slot whose base does not exceed v: 13 gives slot 10 with an offset of 1. Above
// 255 the offset no longer fits slot 27's five bits, so callers must keep v within that.
int lengthSlot(uint32_t v) {  // v = length less its base offset
    for (int i = 27; i >= 0; i--)
        if (v >= kS.lenBase[i]) return i;
    return 0;
}
// Expects ascending bases starting at 0, and a v inside the range of the last slot, as nothing
// here checks the upper end.
int distSlot(const uint32_t* base, int n, uint32_t v) {
    for (int i = n - 1; i >= 0; i--)
        if (v >= base[i]) return i;
    return 0;
}

// A coded item: a symbol of one of the tables, or raw bits.
struct Item {
    int table;  // -1 raw
    // The symbol number within the table, or the bits themselves when table is -1.
    uint32_t value;
    int bits;  // raw bit count, or extra bits after the symbol
    uint32_t extra;
};

}  // namespace

// ---- container ----

uint32_t rarEncCrc(const std::vector<uint8_t>& data) { return crc32Of(data.data(), data.size()); }

// Stored data is its own packed form, so one buffer supplies the bytes, the size and the CRC.
RarEncFile rarEncStored(const std::string& name, const std::vector<uint8_t>& data) {
    RarEncFile f;
    f.name = name;
    f.packed = data;
    f.unpackedSize = (uint32_t)data.size();
    f.crc = rarEncCrc(data);
    f.version = 20;
    f.method = 0x30;
    return f;
}

// The three bits of 0xE0 together mark a directory. rarEncArchive tests for exactly this value to
// choose the file mode.
RarEncFile rarEncFolder(const std::string& name) {
    RarEncFile f;
    f.name = name;
    f.flags = 0xE0;
    f.version = 20;
    f.method = 0x30;
    return f;
}

std::vector<uint8_t> rarEncArchive(const RarEncArchive& a) {
    // The prefix goes in front of the marker, so a reader has to search for the start of the
    // archive.
    std::vector<uint8_t> out = a.prefix;
    const uint8_t marker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    out.insert(out.end(), marker, marker + 7);
    std::vector<uint8_t> mh = {0, 0, 0x73};
    put16(mh, (a.solid ? 0x08 : 0) | a.mainFlags);
    // 13 bytes are two of CRC, one of type, two of flags, two of size and six reserved zeros.
    put16(mh, 13);
    put16(mh, 0);
    put32(mh, 0);
    sealHeader(mh);
    out.insert(out.end(), mh.begin(), mh.end());
    for (const RarEncFile& f : a.files) {
        std::vector<uint8_t> h = {0, 0, 0x74};
        // 0x8000 is set for each file because packed data follows its header, and 0x100 announces
        // the two high size words.
        uint32_t flags = f.flags | 0x8000 | (f.bigSizes ? 0x100 : 0);
        if ((flags & 0xE0) == 0) flags |= 0xC0;  // 4 MiB dictionary, as other readers size their window by it
        put16(h, flags);
        // The fixed fields take 32 bytes, including the CRC, and the optional high words take 8
        // more. A field added below must be counted here, or a reader looks for the data at the
        // wrong place.
        uint32_t size = 32 + (f.bigSizes ? 8 : 0) + (uint32_t)f.name.size();
        put16(h, size);
        put32(h, (uint32_t)f.packed.size());
        put32(h, f.unpackedSize);
        h.push_back(3);  // host: Unix
        put32(h, f.crc);
        put32(h, 0x50210000u);
        h.push_back(f.version);
        h.push_back(f.method);
        put16(h, (uint32_t)f.name.size());
        put32(h, (f.flags & 0xE0) == 0xE0 ? 040755u << 16 | 0 : 0);
        // The mode replaces the four bytes just appended, so the field still counts once in the
        // header size. The octal values are Unix modes for a directory and a regular file.
        if ((f.flags & 0xE0) == 0xE0) {
            h.resize(h.size() - 4);
            put32(h, 040755u);
        } else {
            h.resize(h.size() - 4);
            put32(h, 0100644u);
        }
        if (f.bigSizes) {
            // The high halves come from the caller while the low halves were written above. A
            // header can thus declare sizes beyond the data actually present.
            put32(h, f.highPacked);
            put32(h, f.highUnpacked);
        }
        // The name comes behind the high words, and sealing has to wait for it since the CRC
        // covers it. The packed data stays outside that CRC.
        h.insert(h.end(), f.name.begin(), f.name.end());
        sealHeader(h);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), f.packed.begin(), f.packed.end());
    }
    if (a.endBlock) {
        // The end block has no body, so its size is the seven bytes common to the block headers.
        std::vector<uint8_t> e = {0, 0, 0x7B};
        put16(e, 0x4000);
        put16(e, 7);
        sealHeader(e);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// ---- tokens ----

std::vector<RarEncToken> rarEncLiterals(const std::vector<uint8_t>& data) {
    // kind is left as constructed, here and for literals in rarEncTokenize, so a fresh token has
    // to count as LITERAL.
    std::vector<RarEncToken> t(data.size());
    for (size_t i = 0; i < data.size(); i++) t[i].literal = data[i];
    return t;
}

std::vector<RarEncToken> rarEncTokenize(const std::vector<uint8_t>& w, size_t start, uint32_t maxDistance) {
    // Greedy matching with one candidate per hash value. Bytes of w before start are history that
    // matches may refer to, and tokens are produced only from start on.
    std::vector<RarEncToken> out;
    const int hashBits = 16;
    // Holds the latest position seen for a hash, or -1. Older positions with the same hash are
    // forgotten, which can lose matches but never makes a wrong one, as bytes are compared.
    std::vector<int64_t> head(1u << hashBits, -1);
    // Reads three bytes, so i + 3 must not exceed the size of w. The multiplication spreads them
    // and the top 16 bits become the index.
    auto hashAt = [&](size_t i) {
        uint32_t v = w[i] | (w[i + 1] << 8) | (w[i + 2] << 16);
        return (v * 2654435761u) >> (32 - hashBits);
    };
    // Positions further back than maxDistance cannot be referred to, so only the reachable history
    // is indexed.
    size_t from = start > maxDistance ? start - maxDistance : 0;
    for (size_t i = from; i + 3 <= start; i++) head[hashAt(i)] = (int64_t)i;
    size_t i = start;
    while (i < w.size()) {
        uint32_t bestLen = 0, bestDist = 0;
        if (i + 3 <= w.size()) {
            int64_t cand = head[hashAt(i)];
            // A position is entered only after its own lookup, so the candidate lies before i and
            // the distance is at least 1.
            if (cand >= 0 && i - (size_t)cand <= maxDistance) {
                // The comparison may run past i into the bytes being matched, which is how a run
                // is coded with distance 1. The cap of 257 keeps len - 2 within 255, the end of
                // the length slots.
                uint32_t len = 0;
                while (len < 257 && i + len < w.size() && w[(size_t)cand + len] == w[i + len]) len++;
                uint32_t dist = (uint32_t)(i - (size_t)cand);
                // The packers subtract 3 from the length, and one more from each of these two
                // distances. A shorter match would wrap below zero there, so at 0x2000 at least
                // four bytes are needed and at 0x40000 five.
                uint32_t need = 3 + (dist >= 0x2000) + (dist >= 0x40000);
                if (len >= need) {
                    bestLen = len;
                    bestDist = dist;
                }
            }
        }
        if (bestLen) {
            RarEncToken t;
            t.kind = RarEncToken::MATCH;
            t.length = bestLen;
            t.distance = bestDist;
            out.push_back(t);
            // Positions inside the match are indexed too, so later matches can start there. The
            // last two bytes of w have no full triple and are skipped.
            for (uint32_t k = 0; k < bestLen; k++, i++)
                if (i + 3 <= w.size()) head[hashAt(i)] = (int64_t)i;
        } else {
            RarEncToken t;
            t.literal = w[i];
            out.push_back(t);
            if (i + 3 <= w.size()) head[hashAt(i)] = (int64_t)i;
            i++;
        }
    }
    return out;
}

// ---- table blocks ----

// Lengths of one table block through the level code, with runs.
static void writeLengths(BitWriter& w, const uint8_t* lengths, const uint8_t* saved, int count, bool rar29) {
    // Runs are gathered before anything is written because the level code's own lengths come first
    // and depend on how often each item occurs.
    std::vector<Item> items;
    for (int i = 0; i < count;) {
        uint8_t l = lengths[i];
        int run = 1;
        if (l == 0) {
            while (i + run < count && lengths[i + run] == 0) run++;
            // Long zero runs take 11 to 138 entries with seven extra bits. 150 zeros become one
            // item of 138 (extra 127) and one of 12 (extra 1).
            if (run >= 11) {
                int r = std::min(run, 11 + 127);
                items.push_back({0, (uint32_t)(rar29 ? 19 : 18), 7, (uint32_t)(r - 11)});
                i += r;
                continue;
            }
            // Three to ten zeros take three extra bits. One or two fall through and are coded
            // singly.
            if (run >= 3) {
                int r = std::min(run, 3 + 7);
                items.push_back({0, (uint32_t)(rar29 ? 18 : 17), 3, (uint32_t)(r - 3)});
                i += r;
                continue;
            }
        } else if (i > 0 && lengths[i - 1] == l) {
            while (i + run < count && lengths[i + run] == l) run++;
            // A repeat item copies the length before it, so the first of a run is coded singly and
            // only the following ones arrive here.
            if (rar29 && run >= 11) {
                int r = std::min(run, 11 + 127);
                items.push_back({0, 17, 7, (uint32_t)(r - 11)});
                i += r;
                continue;
            }
            if (run >= 3) {
                // RAR 2.9 repeats up to ten lengths with three extra bits, RAR 2.0 up to six with
                // two. What is left over goes round the loop again.
                int r = std::min(run, rar29 ? 3 + 7 : 3 + 3);
                items.push_back({0, 16, rar29 ? 3 : 2, (uint32_t)(r - 3)});
                i += r;
                continue;
            }
        }
        // A single length is sent as its difference from the saved one, modulo 16: 3 after 5 gives
        // 14, and (5 + 14) & 15 is 3 again. Zero runs and repeats do not involve saved.
        items.push_back({0, (uint32_t)((l - saved[i]) & 15), 0, 0});
        i++;
    }
    int levelCount = rar29 ? 20 : 19;
    std::vector<uint32_t> f(levelCount, 0);
    for (const Item& it : items) f[it.value]++;
    std::vector<uint8_t> ll = huffLengths(f, 15);
    for (int i = 0; i < levelCount; i++) {
        w.put(ll[i], 4);
        // In the 2.9 layout a 15 introduces a run of zeros whose count follows in four bits. A
        // count of zero stands for a real length of 15.
        if (rar29 && ll[i] == 15) w.put(0, 4);
    }
    Code lc = canonical(ll.data(), levelCount);
    for (const Item& it : items) {
        putSym(w, lc, (int)it.value);
        if (it.bits) w.put(it.extra, it.bits);
    }
}

// With no zero counts, no length is zero either. A member that reuses tables can emit symbols they
// were not counted for, and rarEnc29 can take a nonzero first length as proof that a table was
// written.
static std::vector<uint8_t> lengthsFromFreq(const std::vector<uint32_t>& f) {
    std::vector<uint32_t> g = f;
    for (auto& x : g) x += 1;  // every symbol stays codable for later members
    return huffLengths(g, 15);
}

// ---- RAR 2.9 ----

static const int kSizes29[4] = {299, 60, 17, 28};
static const int kOffsets29[4] = {0, 299, 359, 376};

std::vector<uint8_t> rarEnc29(RarEnc29& e, const std::vector<RarEncToken>& tokens, bool keepTables, bool endCode,
                              uint64_t* bits) {
    // Pass 1: symbols, mirroring the reader's distance state.
    std::vector<std::vector<Item>> segments(1);
    // Appends to the newest segment, so items after a NEW_TABLE token are counted for the next
    // table block.
    auto emit = [&](int table, uint32_t v, int bits = 0, uint32_t extra = 0) {
        segments.back().push_back({table, v, bits, extra});
    };
    for (const RarEncToken& t : tokens) {
        if (t.kind == RarEncToken::LITERAL) {
            emit(0, t.literal);
        } else if (t.kind == RarEncToken::NEW_TABLE) {
            // Symbol 256 followed by a 1 bit announces a new table block within the same member.
            emit(0, 256);
            emit(-1, 1, 1);
            segments.emplace_back();
        } else if (t.kind == RarEncToken::FILTER) {
            emit(0, 257);
            // n counts the bytes behind the flag byte and must be at least 1, or n - 1 wraps.
            // rarEncFilterRecord meets this because it always writes the start field.
            uint32_t n = (uint32_t)t.record.size() - 1;
            uint8_t first = t.record[0] & 0xF8;
            // The low three bits of the flag byte hold the size: 0 to 5 mean 1 to 6 bytes, 6 adds
            // one byte holding n - 7, and 7 adds sixteen bits. A record with n of 20 is written as
            // first | 6, then 13.
            if (n <= 6) {
                emit(-1, first | (n - 1), 8);
            } else if (n <= 262) {
                emit(-1, first | 6, 8);
                emit(-1, n - 7, 8);
            } else {
                emit(-1, first | 7, 8);
                emit(-1, n, 16);
            }
            for (uint32_t k = 1; k <= n; k++) emit(-1, t.record[k], 8);
        } else {
            uint32_t len = t.length, dist = t.distance;
            int rep = -1;
            if (e.useRepeats) {
                // Symbol 258 repeats the previous match whole, without extra bits. Nothing in the
                // distance history changes, hence the early continue.
                if (len == e.lastLength && dist == e.oldDist[0] && len > 0) {
                    emit(0, 258);
                    continue;
                }
                for (int k = 0; k < 4; k++)
                    if (e.oldDist[k] == dist && len >= 2) {
                        rep = k;
                        break;
                    }
            }
            if (rep >= 0) {
                // Moves the reused distance to the front: with history a, b, c, d and rep 2 it
                // becomes c, a, b, d. The reader does the same, so later repeat numbers agree.
                for (int k = rep; k > 0; k--) e.oldDist[k] = e.oldDist[k - 1];
                e.oldDist[0] = dist;
                // Lengths of repeated distances start at 2 and carry no distance bonus, unlike
                // those of new distances.
                int slot = lengthSlot(len - 2);
                emit(0, 259 + rep);
                emit(3, slot, kS.lenBits[slot], len - 2 - kS.lenBase[slot]);
                e.lastLength = len;
                continue;
            }
            // Ordinary matches start at length 3, so a two-byte match with a new distance has to
            // use one of these eight symbols.
            if (len == 2 && dist <= 256) {
                int slot = distSlot(kShortBase, 8, dist - 1);
                emit(0, 263 + slot, kShortBits[slot], dist - 1 - kShortBase[slot]);
            } else {
                // The reader adds these lengths back from the distance, so they are taken off
                // here. len must be at least bonus + 3.
                uint32_t bonus = (dist >= 0x2000) + (dist >= 0x40000);
                uint32_t l = len - bonus - 3;
                int slot = lengthSlot(l);
                emit(0, 271 + slot, kS.lenBits[slot], l - kS.lenBase[slot]);
                uint32_t dv = dist - 1;
                int ds = distSlot(kS.d29Base, 60, dv);
                uint32_t rest = dv - kS.d29Base[ds];
                int bits = (int)kS.d29Bits[ds];
                // From slot 10 on there are at least four extra bits. The upper ones go raw behind
                // the slot, while the lowest four have a table of their own. Distance 100 gives
                // slot 13 with rest 3: one raw bit of 0, then low symbol 3.
                if (ds > 9) {
                    emit(1, ds, bits > 4 ? bits - 4 : 0, rest >> 4);
                    uint32_t low = rest & 15;
                    // During a low-bits repeat no low symbol is written, so a distance whose low
                    // four bits differ cannot be expressed. The call then returns nothing, and e
                    // has already moved past the earlier tokens.
                    if (e.lowRepeat > 0) {
                        if (low != e.prevLow) return {};  // the reader would take prevLow
                        e.lowRepeat--;
                    } else if (e.useLowRepeat && low == e.prevLow) {
                        // Symbol 16 makes this distance and the next fifteen reuse prevLow.
                        emit(2, 16);
                        e.lowRepeat = 15;
                    } else {
                        emit(2, low);
                        e.prevLow = low;
                    }
                } else {
                    emit(1, ds, bits, rest);
                }
            }
            // A new distance enters at the front and the oldest drops out, also for two-byte
            // matches.
            e.oldDist[3] = e.oldDist[2];
            e.oldDist[2] = e.oldDist[1];
            e.oldDist[1] = e.oldDist[0];
            e.oldDist[0] = dist;
            e.lastLength = len;
        }
    }
    if (endCode) {
        emit(0, 256);
        emit(-1, 0, 1);
        // The last bit tells the reader whether the next member brings its own table block, and
        // must agree with the tablesRead value stored at the end.
        emit(-1, keepTables ? 0 : 1, 1);
    }
    // Pass 2: tables per segment, then the symbols.
    BitWriter w;
    for (size_t s = 0; s < segments.size(); s++) {
        // The first segment may run on tables from an earlier call. Later segments follow a
        // NEW_TABLE token and need a block of their own.
        if (s > 0 || !e.tablesRead) {
            std::vector<uint32_t> f(404, 0);
            for (const Item& it : segments[s])
                if (it.table >= 0) f[kOffsets29[it.table] + it.value]++;
            std::vector<uint8_t> lengths(404);
            for (int t = 0; t < 4; t++) {
                std::vector<uint32_t> part(f.begin() + kOffsets29[t], f.begin() + kOffsets29[t] + kSizes29[t]);
                std::vector<uint8_t> l = lengthsFromFreq(part);
                std::copy(l.begin(), l.end(), lengths.begin() + kOffsets29[t]);
            }
            // Table blocks start on a byte boundary, so the bits after the 256 symbol are padded.
            w.align();
            // A 0 bit selects the LZ form. The PPMd header has a 1 in this place.
            w.put(0, 1);
            bool keepOld = s > 0 || e.lengths[0] != 0;  // the reader keeps saved lengths in a chain
            w.put(keepOld ? 1 : 0, 1);
            // When the reader is told to forget its old lengths, the differences must be taken
            // against zeros here too.
            if (!keepOld) memset(e.saved, 0, sizeof(e.saved));
            writeLengths(w, lengths.data(), e.saved, 404, true);
            memcpy(e.lengths, lengths.data(), 404);
            memcpy(e.saved, lengths.data(), 404);
            e.prevLow = 0;
            e.lowRepeat = 0;
        }
        // Codes are derived from e.lengths, so this works the same for a table just written and
        // for one kept from an earlier call.
        Code codes[4];
        for (int t = 0; t < 4; t++) codes[t] = canonical(e.lengths + kOffsets29[t], kSizes29[t]);
        for (const Item& it : segments[s]) {
            if (it.table >= 0) {
                putSym(w, codes[it.table], (int)it.value);
                if (it.bits) w.put(it.extra, it.bits);
            } else {
                w.put(it.value, it.bits);
            }
        }
        e.tablesRead = true;
    }
    e.tablesRead = endCode ? keepTables : true;
    // Taken before padding, so the caller learns where the last coded bit lies.
    if (bits) *bits = w.bits();
    w.align();
    return w.out;
}

// Filter record bits.
static void putVmNumber(BitWriter& w, uint32_t v) {
    // A two-bit selector names a width of 4, 8, 16 or 32 bits, and the narrowest that fits is
    // used. 200 is written as 01 and then 11001000.
    if (v < 16) {
        w.put(0, 2);
        w.put(v, 4);
    } else if (v < 256) {
        w.put(1, 2);
        w.put(v, 8);
    } else if (v < 65536) {
        w.put(2, 2);
        w.put(v, 16);
    } else {
        w.put(3, 2);
        w.put(v, 32);
    }
}

RarEncToken rarEncFilterRecord(int slotNumber, uint32_t start, uint32_t length, uint32_t regMask, const uint32_t* regs,
                               const std::vector<uint8_t>& program) {
    // Optional fields are announced by bits of the first byte and written in a fixed order: slot,
    // start, length, registers, program. The reader parses by position, so these steps cannot be
    // reordered.
    BitWriter w;
    uint8_t first = 0;
    if (slotNumber >= 0) {
        first |= 0x80;
        putVmNumber(w, (uint32_t)slotNumber);
    }
    if (start >= 258) {
        // With flag 0x40 the reader adds 258 to the start, so 300 is stored as the flag and 42.
        first |= 0x40;
        putVmNumber(w, start - 258);
    } else {
        putVmNumber(w, start);
    }
    if (length) {
        first |= 0x20;
        putVmNumber(w, length);
    }
    if (regMask) {
        first |= 0x10;
        // Seven mask bits are written, then a number for each set bit in rising order. regs is
        // indexed by register number rather than packed, so it must reach the highest set bit.
        uint32_t m = 0;
        for (int i = 0; i < 7; i++)
            if (regMask & (1u << i)) m |= 1u << i;
        w.put(m, 7);
        for (int i = 0; i < 7; i++)
            if (regMask & (1u << i)) putVmNumber(w, regs[i]);
    }
    if (!program.empty()) {
        putVmNumber(w, (uint32_t)program.size());
        for (uint8_t b : program) w.put(b, 8);
    }
    w.align();
    RarEncToken t;
    t.kind = RarEncToken::FILTER;
    t.record.push_back(first);
    t.record.insert(t.record.end(), w.out.begin(), w.out.end());
    if (t.record.size() == 1) t.record.push_back(0);
    return t;
}

// Programs of the standard lengths with the standard CRC-32: arbitrary
// bytes and four final bytes that steer the CRC to the wanted value.
std::vector<uint8_t> rarEncStandardProgram(int kind) {
    // Indexed by kind, which has to be 1 to 6. Entry 0 is a filler with no program bytes.
    static const uint32_t lengths[7] = {0, 53, 57, 120, 29, 149, 216};
    static const uint32_t crcs[7] = {0, 0xAD576887u, 0x3CD7E57Eu, 0x3769893Fu, 0x0E06077Du, 0x1C2C5DC8u, 0xBC85E701u};
    uint32_t n = lengths[kind];
    std::vector<uint8_t> p(n);
    for (uint32_t i = 0; i + 4 < n; i++) p[i] = (uint8_t)(i * 7 + kind);
    // Filter programs begin with the XOR of their other bytes; the last four
    // bytes steer the CRC-32 to the wanted value. Try first bytes (and a
    // middle byte) until both hold.
    (void)crc32Of(p.data(), 0);
    for (int middle = 0; middle < 256; middle++) {
        p[n / 2] = (uint8_t)middle;
        for (int first = 0; first < 256; first++) {
            p[0] = (uint8_t)first;
            // Recomputed on each try because the first and middle bytes lie ahead of the four
            // final ones and change the register.
            uint32_t reg = 0xFFFFFFFFu;
            for (uint32_t i = 0; i + 4 < n; i++) reg = crcTable[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
            uint32_t want = crcs[kind] ^ 0xFFFFFFFFu;
            uint8_t idx[4];
            uint32_t r = want;
            // Runs the CRC backwards. The top byte of a register identifies the table entry last
            // mixed in, because the top bytes of the 256 entries are all different. Removing that
            // entry and shifting exposes the previous one, and four rounds give the indexes for
            // the four final bytes.
            for (int k = 3; k >= 0; k--) {
                for (int t = 0; t < 256; t++)
                    if ((crcTable[t] >> 24) == (r >> 24)) {
                        idx[k] = (uint8_t)t;
                        r = (r ^ crcTable[t]) << 8;
                        break;
                    }
            }
            for (int k = 0; k < 4; k++) {
                // Choosing the byte as register XOR index makes the forward step pick exactly the
                // planned entry.
                uint8_t b = (uint8_t)((reg ^ idx[k]) & 0xFF);
                p[n - 4 + k] = b;
                reg = crcTable[(reg ^ b) & 0xFF] ^ (reg >> 8);
            }
            // The CRC holds by construction at this point, so only the XOR rule remains to be
            // tested, which a try meets by chance. This is why up to 65536 pairs may be tried.
            uint8_t x = 0;
            for (uint32_t i = 1; i < n; i++) x ^= p[i];
            if (x == p[0]) return p;
        }
    }
    return p;
}

void rarEncE8Forward(std::vector<uint8_t>& d, uint32_t blockStart, uint32_t length, bool e9) {
    uint8_t* data = d.data() + blockStart;
    // An opcode counts only if its four operand bytes also lie inside the block.
    for (uint32_t i = 0; i + 4 < length;) {
        if (data[i] == 0xE8 || (e9 && data[i] == 0xE9)) {
            // The position runs from the start of the stream that d holds, not of the block, so
            // blockStart must be the offset the reader will know.
            uint32_t pos = blockStart + i + 1;
            uint8_t* a = data + i + 1;
            uint32_t v = a[0] | (a[1] << 8) | (a[2] << 16) | ((uint32_t)a[3] << 24);
            int64_t sv = (int32_t)v;
            uint32_t out = v;
            // Turns relative targets into absolute ones. Values from -pos up to 0x1000000 are
            // mapped onto the same range, so the step can be undone: at pos 0x100, 0x10 becomes
            // 0x110. Values that would pass 0x1000000 wrap to negative ones, and those outside the
            // range stay as they are.
            if (sv >= -(int64_t)pos && sv < 0x1000000 - (int64_t)pos)
                out = v + pos;
            else if (sv >= 0x1000000 - (int64_t)pos && sv < 0x1000000)
                out = v - 0x1000000;
            a[0] = (uint8_t)out;
            a[1] = (uint8_t)(out >> 8);
            a[2] = (uint8_t)(out >> 16);
            a[3] = (uint8_t)(out >> 24);
            // Steps over the operand so that an opcode value inside it is not converted again.
            i += 5;
        } else {
            i++;
        }
    }
}

void rarEncDeltaForward(std::vector<uint8_t>& d, uint32_t blockStart, uint32_t length, uint32_t channels) {
    // Output is collected separately because it is grouped by channel while the input is
    // interleaved. Writing in place would overwrite bytes still to be read.
    std::vector<uint8_t> src;
    for (uint32_t c = 0; c < channels; c++) {
        uint8_t prev = 0;
        for (uint32_t i = c; i < length; i += channels) {
            // Stores previous minus current, modulo 256, so the reader subtracts to restore. One
            // channel of 10, 12, 15 becomes 246, 254, 253.
            src.push_back((uint8_t)(prev - d[blockStart + i]));
            prev = d[blockStart + i];
        }
    }
    std::copy(src.begin(), src.end(), d.begin() + blockStart);
}

// Bit positions count from the lowest bit of the first byte, and the first bit read becomes bit 0
// of the result.
static uint32_t bundleGet(const uint8_t* b, uint32_t pos, uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; i++) v |= (uint32_t)((b[(pos + i) >> 3] >> ((pos + i) & 7)) & 1) << i;
    return v;
}
// Counterpart of bundleGet with the same bit order. Bits outside the field keep their values.
static void bundleSet(uint8_t* b, uint32_t pos, uint32_t count, uint32_t v) {
    for (uint32_t i = 0; i < count; i++) {
        uint32_t at = pos + i;
        if ((v >> i) & 1)
            b[at >> 3] |= (uint8_t)(1u << (at & 7));
        else
            b[at >> 3] &= (uint8_t)~(1u << (at & 7));
    }
}

void rarEncItaniumForward(std::vector<uint8_t>& d, uint32_t blockStart, uint32_t length) {
    static const uint8_t masks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
    if (length < 22) return;
    // Works on 16-byte bundles and stops at least six bytes before the end, so a block of 32 bytes
    // has only its first bundle converted.
    for (uint32_t n = 0; n < (length - 6) / 16; n++) {
        uint8_t* b = d.data() + blockStart + n * 16;
        // The low five bits select the bundle layout. Values below 16 have no slots to convert,
        // and for the others masks tells which of the three may.
        int t = (b[0] & 0x1F) - 0x10;
        if (t < 0) continue;
        for (uint32_t s = 0; s < 3; s++) {
            if (!(masks[t] & (1u << s))) continue;
            // Three 41-bit slots follow the five layout bits, starting at bits 5, 46 and 87.
            uint32_t at = s * 41 + 5;
            if (bundleGet(b, at + 37, 4) != 5) continue;
            uint32_t off = bundleGet(b, at + 13, 20);
            // Adds the bundle's index within the stream, modulo 2^20, so the reader can subtract
            // the same index.
            bundleSet(b, at + 13, 20, (off + (blockStart / 16 + n)) & 0xFFFFF);
        }
    }
}

void rarEncRgbForward(std::vector<uint8_t>& d, uint32_t blockStart, uint32_t length, uint32_t width, uint32_t posR) {
    uint8_t* data = d.data() + blockStart;
    // Takes the middle byte of a triple off its two neighbours. This must come before the
    // prediction below, since a reader undoes the prediction first and needs the middle byte
    // intact.
    for (uint32_t i = posR; i + 2 < length; i += 3) {
        data[i] = (uint8_t)(data[i] - data[i + 1]);
        data[i + 2] = (uint8_t)(data[i + 2] - data[i + 1]);
    }
    // Prediction reads from this copy, which holds the values a reader will have restored by then.
    std::vector<uint8_t> o(data, data + length), src;
    for (uint32_t c = 0; c < 3; c++) {
        int prev = 0;
        for (uint32_t i = c; i < length; i += 3) {
            int predicted = prev;
            // width is three more than the distance to the byte above, so i - width is that byte's
            // left neighbour. Before i reaches width there is no such neighbour and the previous
            // byte alone predicts.
            if (i >= width) {
                int upper = o[i - width + 3], upperLeft = o[i - width];
                int guess = prev + upper - upperLeft;
                int pa = std::abs(guess - prev), pb = std::abs(guess - upper), pc = std::abs(guess - upperLeft);
                // Picks whichever neighbour is nearest to the guess, ties going to prev and then
                // upper. With prev 10, upper 20 and upperLeft 12 the guess is 18, so upper is
                // taken.
                predicted = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? upper : upperLeft);
            }
            src.push_back((uint8_t)(predicted - o[i]));
            prev = o[i];
        }
    }
    std::copy(src.begin(), src.end(), data);
}

void rarEncAudioForward(std::vector<uint8_t>& d, uint32_t blockStart, uint32_t length, uint32_t channels) {
    uint8_t* data = d.data() + blockStart;
    std::vector<uint8_t> src;
    for (uint32_t c = 0; c < channels; c++) {
        // Predictor state starts afresh for each channel, whose bytes are coded together as one
        // group.
        int prevByte = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
        uint32_t dif[7] = {};
        uint32_t count = 0;
        for (uint32_t i = c; i < length; i += channels, count++) {
            // d1 is the last change between samples, d2 the change of that, and d3 the previous
            // d2. The order matters, as each line uses values the next one overwrites.
            d3 = d2;
            d2 = prevDelta - d1;
            d1 = prevDelta;
            int predicted = ((8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3) >> 3) & 0xFF;
            uint8_t out = data[i];
            uint8_t cur = (uint8_t)(predicted - out);
            src.push_back(cur);
            prevDelta = (int8_t)(uint8_t)(out - prevByte);
            prevByte = out;
            int dd = (int8_t)cur * 8;
            // The seven sums measure the error as it is and with each of the three terms
            // subtracted or added. The smallest one shows which weight to move and in which
            // direction.
            dif[0] += std::abs(dd);
            dif[1] += std::abs(dd - d1);
            dif[2] += std::abs(dd + d1);
            dif[3] += std::abs(dd - d2);
            dif[4] += std::abs(dd + d2);
            dif[5] += std::abs(dd - d3);
            dif[6] += std::abs(dd + d3);
            // Runs at the first sample and then after each 32, because count starts at 0.
            // audioDelta counts before testing and so first adapts at its 32nd byte.
            if ((count & 0x1F) == 0) {
                uint32_t minDif = dif[0], numMin = 0;
                dif[0] = 0;
                for (uint32_t j = 1; j < 7; j++) {
                    if (dif[j] < minDif) {
                        minDif = dif[j];
                        numMin = j;
                    }
                    dif[j] = 0;
                }
                int* k = numMin == 1 || numMin == 2 ? &k1 : (numMin == 3 || numMin == 4 ? &k2 : &k3);
                // Odd numbers lower the weight and even ones raise it, within -17 to 16. If the
                // plain error was smallest, numMin is 0 and nothing moves.
                if (numMin && (numMin & 1) && *k >= -16) (*k)--;
                if (numMin && !(numMin & 1) && *k < 16) (*k)++;
            }
        }
    }
    std::copy(src.begin(), src.end(), data);
}

// ---- RAR 2.9 PPMd ----

std::vector<std::vector<uint8_t>> rarEncPpmd(const std::string& folder, const std::vector<uint8_t>& symbols,
                                             int order, int memoryMiB, int escape,
                                             const std::vector<size_t>& splits) {
    // 7z's coder takes orders up to 32 here.
    std::string mem = std::to_string(memoryMiB) + "m";
    uint32_t used = 0;
    std::vector<uint8_t> packed = rarPpmd7zCompress(folder, symbols, order, mem.c_str(), &used);
    // The RAR header states memory in whole MiB, so another size cannot be expressed and the call
    // gives up with an empty result.
    if (packed.empty() || used % (1u << 20) != 0) return {};
    // The model size the coder really used replaces the requested one, as the decoder below and
    // the header must both match it.
    memoryMiB = (int)(used >> 20);
    std::vector<RarPpmdStep> steps;
    std::vector<uint8_t> check;
    // Entry k is the number of steps taken once symbol k is complete, as one symbol may need
    // several.
    std::vector<size_t> stepEnds;
    // Decode symbol by symbol to know where each symbol's steps end.
    if (!rarPpmd7zDecode(packed.data(), packed.size(), order, (uint32_t)memoryMiB << 20, &check, symbols.size(),
                         &steps, &stepEnds) ||
        check != symbols)
        return {};
    // Replay through RAR's coder, noting the output size after each symbol.
    std::vector<uint8_t> coded;
    // Remembers how many bytes were out after each symbol, which later decides where members are
    // cut.
    std::vector<size_t> outAfter;
    {
        uint32_t low = 0, range = 0xFFFFFFFFu;
        size_t si = 0;
        for (size_t k = 0; k < symbols.size(); k++) {
            for (; si < stepEnds[k]; si++) {
                const RarPpmdStep& s = steps[si];
                // Narrows the interval to the step's share of the total. The division comes first,
                // so the later products stay within the range.
                range /= s.total;
                low += s.start * range;
                range *= s.size;
                for (;;) {
                    // A byte is final once low and low + range agree in their top byte. If they
                    // differ while range is below 2^15, range is cut back to the next 2^15
                    // boundary, so that no carry can reach bytes already written.
                    if ((low ^ (low + range)) >= (1u << 24)) {
                        if (range >= (1u << 15)) break;
                        range = (0u - low) & ((1u << 15) - 1);
                    }
                    coded.push_back((uint8_t)(low >> 24));
                    low <<= 8;
                    range <<= 8;
                }
            }
            outAfter.push_back(coded.size());
        }
        // Flushes the whole of low, so the reader has the four bytes it keeps loaded ahead.
        for (int i = 0; i < 4; i++) {
            coded.push_back((uint8_t)(low >> 24));
            low <<= 8;
        }
    }
    // Orders up to 16 are stored as order - 1. Above that one step stands for three orders: 19
    // gives 16 and 22 gives 17, while 20 gives 16 just as 19 does.
    int bits = order > 16 ? (order + 29) / 3 : order - 1;
    // 0x80 marks a PPMd block, 0x20 says the memory byte follows and 0x40 that an escape byte
    // does. Escape 2 is the default and is left out.
    std::vector<uint8_t> header = {(uint8_t)(0x80 | 0x20 | (escape != 2 ? 0x40 : 0) | bits), (uint8_t)(memoryMiB - 1)};
    if (escape != 2) header.push_back((uint8_t)escape);
    std::vector<std::vector<uint8_t>> members;
    size_t from = 0;
    for (size_t m = 0; m <= splits.size(); m++) {
        // A split is the number of symbols coded so far, so it must be at least 1 and the list
        // ascending. The reader loads four bytes ahead of the coder: if 100 bytes were out after
        // the last symbol, the member ends at byte 104 and the next one continues there without a
        // header.
        size_t to = m < splits.size() ? std::min(coded.size(), 4 + outAfter[splits[m] - 1]) : coded.size();
        std::vector<uint8_t> part;
        if (m == 0) part = header;
        part.insert(part.end(), coded.begin() + (long)from, coded.begin() + (long)to);
        members.push_back(part);
        from = to;
    }
    return members;
}

// ---- RAR 2.0 ----

static const int kSizes20[3] = {298, 48, 28};
static const int kOffsets20[3] = {0, 298, 346};

static uint8_t audioDelta(RarEnc20& e, uint8_t out) {
    RarEnc20::Channel* v = &e.ch[e.channel];
    // Besides returning the coded difference, the call advances the state of the current channel
    // and the delta shared between channels. It must run once per byte, in stream order.
    v->byteCount++;
    v->d[3] = v->d[2];
    v->d[2] = v->d[1];
    v->d[1] = v->lastDelta - v->d[0];
    v->d[0] = v->lastDelta;
    // Works in eighths. The fifth weight applies to channelDelta, the change in the byte handled
    // just before, which usually belongs to another channel.
    int predicted = 8 * v->lastByte + v->k[0] * v->d[0] + v->k[1] * v->d[1] + v->k[2] * v->d[2] +
                    v->k[3] * v->d[3] + v->k[4] * e.channelDelta;
    predicted = (predicted >> 3) & 0xFF;
    uint8_t delta = (uint8_t)(predicted - out);
    int dd = (int8_t)delta * 8;
    int refs[5] = {v->d[0], v->d[1], v->d[2], v->d[3], e.channelDelta};
    v->dif[0] += std::abs(dd);
    // Each reference has a pair of sums, odd for subtracting it and even for adding it, so (numMin
    // - 1) / 2 below finds the weight: 6 raises k[2].
    for (int k = 0; k < 5; k++) {
        v->dif[1 + 2 * k] += std::abs(dd - refs[k]);
        v->dif[2 + 2 * k] += std::abs(dd + refs[k]);
    }
    e.channelDelta = v->lastDelta = (int8_t)(uint8_t)(out - v->lastByte);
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
        if (numMin) {
            int* k = &v->k[(numMin - 1) / 2];
            if (numMin & 1) {
                if (*k >= -16) (*k)--;
            } else if (*k < 16) {
                (*k)++;
            }
        }
    }
    return delta;
}

std::vector<uint8_t> rarEnc20(RarEnc20& e, const std::vector<RarEnc20Segment>& segments) {
    BitWriter w;
    for (size_t s = 0; s < segments.size(); s++) {
        const RarEnc20Segment& seg = segments[s];
        // Symbols first (the tables come from their counts).
        std::vector<Item> items;
        if (seg.audio) {
            int channel = e.channel >= seg.channels ? 0 : e.channel;
            // Prediction runs on a copy because e.channel must keep its old value until the switch
            // symbol has been written with that channel's table. The write loop below then
            // advances e.channel by the same steps.
            RarEnc20 sim = e;
            sim.channels = seg.channels;
            sim.channel = channel;
            for (uint8_t b : seg.bytes) {
                uint8_t delta = audioDelta(sim, b);
                items.push_back({sim.channel, delta, 0, 0});
                if (++sim.channel == sim.channels) sim.channel = 0;
            }
            memcpy(e.ch, sim.ch, sizeof(e.ch));
            e.channelDelta = sim.channelDelta;
        } else {
            for (const RarEncToken& t : seg.tokens) {
                if (t.kind == RarEncToken::LITERAL) {
                    items.push_back({0, t.literal, 0, 0});
                    continue;
                }
                uint32_t len = t.length, dist = t.distance;
                bool done = false;
                // Symbol 256 repeats the last match whole. Unlike in rarEnc29, the distance is
                // still entered in the history below, as for the other match forms.
                if (len == e.lastLength && dist == e.oldDist[(e.oldDistPtr - 1) & 3] && len) {
                    items.push_back({0, 256, 0, 0});
                    done = true;
                }
                for (int k = 1; !done && k <= 4; k++) {
                    if (e.oldDist[(e.oldDistPtr - k) & 3] != dist) continue;
                    // Repeated distances have a third bonus step at 0x101, which ordinary matches
                    // lack. A length that does not fit after the bonus ends the search, and the
                    // match is coded as one with a new distance.
                    uint32_t bonus = (dist >= 0x101) + (dist >= 0x2000) + (dist >= 0x40000);
                    if (len < 2 + bonus || len - 2 - bonus > 255) break;
                    uint32_t l = len - 2 - bonus;
                    int slot = lengthSlot(l);
                    items.push_back({0, (uint32_t)(256 + k), 0, 0});
                    items.push_back({2, (uint32_t)slot, (int)kS.lenBits[slot], l - kS.lenBase[slot]});
                    done = true;
                }
                if (!done && len == 2 && dist <= 256) {
                    int slot = distSlot(kShortBase, 8, dist - 1);
                    items.push_back({0, (uint32_t)(261 + slot), (int)kShortBits[slot], dist - 1 - kShortBase[slot]});
                    done = true;
                }
                if (!done) {
                    uint32_t bonus = (dist >= 0x2000) + (dist >= 0x40000);
                    uint32_t l = len - 3 - bonus;
                    int slot = lengthSlot(l);
                    items.push_back({0, (uint32_t)(270 + slot), (int)kS.lenBits[slot], l - kS.lenBase[slot]});
                    int ds = distSlot(kS.d20Base, 48, dist - 1);
                    items.push_back({1, (uint32_t)ds, (int)kS.d20Bits[ds], dist - 1 - kS.d20Base[ds]});
                }
                // The history is a ring of four. The pointer only counts up and is masked on use,
                // so the entry k back is at oldDistPtr - k.
                e.oldDist[e.oldDistPtr++ & 3] = dist;
                e.lastLength = len;
            }
        }
        // Table block: at the member start when none are read, else behind
        // a 269 (LZ) or 256 (audio) of the tables in force.
        if (e.tablesRead) {
            if (e.audio) {
                // An audio stream can be left only through the table of the channel whose turn it
                // is. Symbols 0 to 255 are differences and 256 is the switch.
                Code c = canonical(e.lengths + e.channel * 257, 257);
                putSym(w, c, 256);
            } else {
                Code c = canonical(e.lengths, 298);
                putSym(w, c, 269);
            }
        }
        int count = seg.audio ? 257 * seg.channels : 374;
        std::vector<uint8_t> lengths(count);
        if (seg.audio) {
            for (int c = 0; c < seg.channels; c++) {
                std::vector<uint32_t> f(257, 0);
                // For audio, table holds the channel number, so each channel gets its own
                // statistics.
                for (const Item& it : items)
                    if (it.table == c) f[it.value]++;
                std::vector<uint8_t> l = lengthsFromFreq(f);
                std::copy(l.begin(), l.end(), lengths.begin() + c * 257);
            }
        } else {
            for (int t = 0; t < 3; t++) {
                std::vector<uint32_t> f(kSizes20[t], 0);
                for (const Item& it : items)
                    if (it.table == t) f[it.value]++;
                std::vector<uint8_t> l = lengthsFromFreq(f);
                std::copy(l.begin(), l.end(), lengths.begin() + kOffsets20[t]);
            }
        }
        w.put(seg.audio ? 1 : 0, 1);
        bool keepOld = e.tablesRead;
        w.put(keepOld ? 1 : 0, 1);
        if (!keepOld) memset(e.saved, 0, sizeof(e.saved));
        if (seg.audio) {
            w.put((uint32_t)(seg.channels - 1), 2);
            // Applies the same rule as the simulation above, after the switch symbol has used the
            // old channel. Otherwise bytes would be written with another channel's codes.
            if (e.channel >= seg.channels) e.channel = 0;
        }
        // The block follows directly on the switch symbol, without the byte alignment that
        // rarEnc29 inserts.
        writeLengths(w, lengths.data(), e.saved, count, false);
        memcpy(e.saved, lengths.data(), (size_t)count);
        memcpy(e.lengths, lengths.data(), (size_t)count);
        e.tablesRead = true;
        e.audio = seg.audio;
        e.channels = seg.channels;
        if (seg.audio) {
            std::vector<Code> codes;
            for (int c = 0; c < seg.channels; c++) codes.push_back(canonical(e.lengths + c * 257, 257));
            for (const Item& it : items) {
                putSym(w, codes[it.table], (int)it.value);
                // Keeps e.channel in step with it.table, and leaves it on the channel where the
                // next call has to go on.
                if (++e.channel == e.channels) e.channel = 0;
            }
        } else {
            Code codes[3];
            for (int t = 0; t < 3; t++) codes[t] = canonical(e.lengths + kOffsets20[t], kSizes20[t]);
            for (const Item& it : items) {
                putSym(w, codes[it.table], (int)it.value);
                if (it.bits) w.put(it.extra, it.bits);
            }
        }
    }
    // Padding is added once behind the last segment, so a member starts on a byte boundary.
    w.align();
    return w.out;
}
