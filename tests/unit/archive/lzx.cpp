// The LZX decoder against the test encoder (every block kind, window sizes,
// the call translation) and against hand-built streams for each failure.
#include "archive/lzx.h"
#include "lzx_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Decoded {
    bool ok = false;
    std::string msg;
    std::vector<uint8_t> folder;
    std::vector<uint8_t> raw;  // the decoder's own output
};

Decoded decode(const std::vector<uint8_t>& stream, size_t outSize, int windowBits) {
    Decoded r;
    std::unique_ptr<LzxDecoder, void (*)(void*)> d((LzxDecoder*)calloc(1, sizeof(LzxDecoder)), free);
    char msg[240] = "untouched";
    r.raw.assign(outSize ? outSize : 1, 0);
    r.folder.assign(outSize ? outSize : 1, 0);
    lzxDecoderInit(d.get(), windowBits, stream.data(), stream.size(), r.raw.data(), outSize, msg, sizeof msg);
    r.ok = lzxDecode(d.get(), r.folder.data());
    r.msg = msg;
    r.folder.resize(outSize);
    r.raw.resize(outSize);
    return r;
}

struct RoundTrip {
    const char* label;
    size_t size;
    int windowBits;
    uint32_t e8Size;
    bool calls;
    std::vector<LzxEncodeBlock> blocks;
};

TEST(Lzx, EncodedStreamsDecodeToTheirSource) {
    const std::vector<RoundTrip> cases = {
        {"one verbatim block", 100000, 16, 0, false, {{1, 100000}}},
        {"one aligned block", 100000, 17, 0, false, {{2, 100000}}},
        {"one uncompressed block", 70001, 15, 0, false, {{3, 70001}}},
        {"kinds mixed, odd stored lengths", 200000, 18, 0, false,
         {{1, 40001}, {3, 12345}, {2, 50000}, {3, 1}, {1, 30000}, {3, 32768}, {2, 34885}}},
        {"tiny tail frame", 32768 * 2 + 7, 15, 0, false, {{1, 32768 * 2 + 7}}},
        {"translation, verbatim", 150000, 16, 12000000, true, {{1, 150000}}},
        {"translation, mixed kinds", 150000, 19, 0x7FFFFFFF, true, {{2, 60000}, {3, 9999}, {1, 80001}}},
        {"translation, small size", 90000, 15, 50000, true, {{3, 40000}, {1, 50000}}},
        {"window 2^20", 300000, 20, 0, false, {{2, 300000}}},
        {"window 2^21", 300000, 21, 0, false, {{1, 150000}, {2, 150000}}},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> src = cabTestData(c.size, (uint32_t)c.size + c.windowBits, c.calls);
        LzxEncodeOptions opt;
        opt.windowBits = c.windowBits;
        opt.e8Size = c.e8Size;
        opt.blocks = c.blocks;
        LzxEncoded enc;
        ASSERT_TRUE(lzxTestEncode(src.data(), src.size(), opt, &enc));
        Decoded d = decode(enc.stream, src.size(), c.windowBits);
        ASSERT_TRUE(d.ok) << d.msg;
        EXPECT_TRUE(d.folder == src);
        bool compressed = false, aligned = false;
        for (const LzxEncodeBlock& b : c.blocks) {
            compressed |= b.type != 3;
            aligned |= b.type == 2;
        }
        if (compressed) {
            EXPECT_GT(enc.matchCount, 0u);
            EXPECT_GT(enc.repeatCount, 0u);
            EXPECT_GT(enc.lengthSymbolCount, 0u);
            EXPECT_LT(enc.stream.size(), src.size());
        }
        if (aligned) {
            EXPECT_GT(enc.alignedSymbolCount, 0u);
        }
        if (c.calls) {
            EXPECT_FALSE(d.raw == src) << "the translation changed nothing";
        }
    }
}

TEST(Lzx, LiteralOnlyStreamAcrossFrames) {
    std::vector<uint8_t> src(40000);
    for (size_t i = 0; i < src.size(); i++) src[i] = (uint8_t)(i * 7 + (i >> 9));
    LzxEncodeOptions opt;
    opt.matches = false;
    LzxEncoded enc;
    ASSERT_TRUE(lzxTestEncode(src.data(), src.size(), opt, &enc));
    EXPECT_EQ(enc.matchCount, 0u);
    Decoded d = decode(enc.stream, src.size(), 16);
    ASSERT_TRUE(d.ok) << d.msg;
    EXPECT_TRUE(d.folder == src);
}

// A hand-built stream: header bit, one block with chosen main lengths.
struct Hand {
    LzxTestBits w;
    uint8_t mainLengths[LZX_MAIN_MAX] = {};
    uint8_t zeros[LZX_MAIN_MAX] = {};
    std::vector<uint32_t> codes;
    int mainElements = 256 + 8 * 32;  // window 2^16
    void header(int type, uint32_t length) {
        w.bits(0, 1);
        w.bits((uint32_t)type, 3);
        w.bits(length >> 8, 16);
        w.bits(length & 0xFF, 8);
    }
    void trees() {
        lzxTestWriteLengths(w, zeros, mainLengths, 0, 256);
        lzxTestWriteLengths(w, zeros, mainLengths, 256, mainElements);
        lzxTestWriteLengths(w, zeros, zeros, 0, LZX_LENGTH_SYMBOLS);
        codes = lzxTestCodes(mainLengths, mainElements);
    }
    void sym(int s) { w.bits(codes[s], mainLengths[s]); }
    std::vector<uint8_t> done() {
        w.align();
        return w.out;
    }
};

TEST(Lzx, MatchesOutsideTheOutputAreRefused) {
    {
        SCOPED_TRACE("repeated offset 1 at the first byte: no preset window");
        Hand h;
        h.header(1, 4);
        h.mainLengths[(int)'a'] = 1;
        h.mainLengths[256] = 1;  // slot 0, length 2
        h.trees();
        h.sym(256);
        Decoded d = decode(h.done(), 4, 16);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.msg, "an LZX match points outside the data");
    }
    {
        SCOPED_TRACE("a match longer than what is left of the output");
        Hand h;
        h.header(1, 4);
        h.mainLengths[(int)'a'] = 1;
        h.mainLengths[256 + 6] = 1;  // slot 0, length 8
        h.trees();
        h.sym('a');
        h.sym(256 + 6);
        Decoded d = decode(h.done(), 4, 16);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.msg, "an LZX match points outside the data");
    }
    {
        SCOPED_TRACE("an exact fit is accepted and may overlap itself");
        Hand h;
        h.header(1, 9);
        h.mainLengths[(int)'a'] = 1;
        h.mainLengths[256 + 6] = 1;
        h.trees();
        h.sym('a');
        h.sym(256 + 6);
        Decoded d = decode(h.done(), 9, 16);
        ASSERT_TRUE(d.ok) << d.msg;
        EXPECT_EQ(std::string(d.folder.begin(), d.folder.end()), "aaaaaaaaa");
    }
}

TEST(Lzx, DamagedStreamsGiveTheirReasons) {
    struct Case {
        const char* label;
        std::vector<uint8_t> stream;
        size_t outSize;
        const char* msg;
    };
    std::vector<Case> cases;
    {
        Hand h;
        h.header(5, 10);
        cases.push_back({"block type 5", h.done(), 10, "the LZX stream has block type 5"});
    }
    {
        Hand h;
        h.header(0, 10);
        cases.push_back({"block type 0", h.done(), 10, "the LZX stream has block type 0"});
    }
    {
        Hand h;
        h.header(3, 10);
        h.w.align();
        uint8_t r[8] = {1, 0, 0, 0, 1, 0, 0, 0};
        h.w.bytes(r, sizeof r);
        cases.push_back({"uncompressed block header cut", h.w.out, 10, "the LZX stream ends inside a block header"});
    }
    {
        Hand h;
        h.header(3, 10);
        h.w.align();
        uint8_t r[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        h.w.bytes(r, sizeof r);
        h.w.bytes("abcd", 4);
        cases.push_back({"stored bytes cut", h.w.out, 10, "the LZX stream ends inside a stored block"});
    }
    {
        Hand h;
        h.header(3, 1);
        h.w.align();
        uint8_t r[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        h.w.bytes(r, sizeof r);
        h.w.bytes("x", 1);
        cases.push_back({"odd stored block without its padding", h.w.out, 2, "the LZX stream ends inside a block"});
    }
    {
        Hand h;
        h.header(1, 10);
        for (int i = 0; i < 20; i++) h.w.bits(1, 4);
        cases.push_back({"pretree overfull", h.done(), 10, "the LZX pretree is not a valid code"});
    }
    {
        Hand h;
        h.header(2, 10);
        for (int i = 0; i < 8; i++) h.w.bits(1, 3);
        cases.push_back({"aligned tree overfull", h.done(), 10, "the LZX aligned tree is not a valid code"});
    }
    {
        Hand h;
        h.header(1, 10);
        for (int i = 0; i < 4; i++) h.mainLengths[i] = 1;
        lzxTestWriteLengths(h.w, h.zeros, h.mainLengths, 0, 256);
        lzxTestWriteLengths(h.w, h.zeros, h.mainLengths, 256, h.mainElements);
        cases.push_back({"main tree overfull", h.done(), 10, "the LZX main tree is not a valid code"});
    }
    {
        Hand h;
        h.header(1, 10);
        h.mainLengths[(int)'a'] = 1;
        h.mainLengths[(int)'b'] = 1;
        uint8_t lengthLengths[LZX_LENGTH_SYMBOLS] = {};
        for (int i = 0; i < 3; i++) lengthLengths[i] = 1;
        lzxTestWriteLengths(h.w, h.zeros, h.mainLengths, 0, 256);
        lzxTestWriteLengths(h.w, h.zeros, h.mainLengths, 256, h.mainElements);
        lzxTestWriteLengths(h.w, h.zeros, lengthLengths, 0, LZX_LENGTH_SYMBOLS);
        cases.push_back({"length tree overfull", h.done(), 10, "the LZX length tree is not a valid code"});
    }
    {
        // Pretree with symbol 18 alone (length 1): its code 0 takes a zero
        // run of 20 + 31 lengths at symbol 255, past the first range's end.
        Hand h;
        h.header(1, 10);
        for (int i = 0; i < 20; i++) h.w.bits(i == 18 ? 1 : 0, 4);
        for (int i = 0; i < 6; i++) {  // the sixth run starts at 255
            h.w.bits(0, 1);
            h.w.bits(31, 5);
        }
        cases.push_back({"length run passes its tree", h.done(), 10, "an LZX length run passes its tree"});
    }
    {
        // Pretree with symbol 0 alone: code 1 is not in it.
        Hand h;
        h.header(1, 10);
        for (int i = 0; i < 20; i++) h.w.bits(i == 0 ? 1 : 0, 4);
        h.w.bits(0xFFFF, 16);
        cases.push_back({"code missing from the pretree", h.done(), 10,
                         "the LZX stream holds a code its tree does not have"});
    }
    {
        // Main tree of 'a' alone: a 1 bit has no symbol.
        Hand h;
        h.header(1, 10);
        h.mainLengths[(int)'a'] = 1;
        h.trees();
        h.sym('a');
        h.w.bits(1, 1);
        cases.push_back({"code missing from the main tree", h.done(), 10,
                         "the LZX stream holds a code its tree does not have"});
    }
    {
        std::vector<uint8_t> src = cabTestData(60000, 3);
        LzxEncodeOptions opt;
        opt.matches = false;
        LzxEncoded enc;
        lzxTestEncode(src.data(), src.size(), opt, &enc);
        enc.stream.resize(enc.stream.size() / 2);
        cases.push_back({"stream cut in half", enc.stream, src.size(), "the LZX stream ends early"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Decoded d = decode(c.stream, c.outSize, 16);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.msg, c.msg);
    }
}

// A stream that is exactly its bits, with no spare words, still decodes: two
// zero words past the input are allowed.
TEST(Lzx, UpToTwoWordsPastTheInputAreAllowed) {
    std::vector<uint8_t> src = cabTestData(5000, 9);
    LzxEncodeOptions opt;
    opt.tailPadding = false;
    LzxEncoded enc;
    ASSERT_TRUE(lzxTestEncode(src.data(), src.size(), opt, &enc));
    Decoded d = decode(enc.stream, src.size(), 16);
    ASSERT_TRUE(d.ok) << d.msg;
    EXPECT_TRUE(d.folder == src);
}

// A match may run past the frame end; the next frame starts after it.
TEST(Lzx, MatchMayRunPastTheFrameEnd) {
    std::vector<uint8_t> stored(32767);
    for (size_t i = 0; i < stored.size(); i++) stored[i] = (uint8_t)(i % 251);
    LzxTestBits w;
    w.bits(0, 1);
    w.bits(3, 3);
    w.bits(32767 >> 8, 16);
    w.bits(32767 & 0xFF, 8);
    w.align();
    uint8_t r[12] = {100, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // R0 = 100
    w.bytes(r, sizeof r);
    w.bytes(stored.data(), stored.size());
    w.bytes("", 1);  // padding after an odd stored block
    uint8_t zeros[LZX_MAIN_MAX] = {}, main[LZX_MAIN_MAX] = {};
    main[(int)'a'] = 1;
    main[256 + 6] = 1;  // slot 0 (R0), length 8
    w.bits(1, 3);
    w.bits(0, 16);
    w.bits(8, 8);
    lzxTestWriteLengths(w, zeros, main, 0, 256);
    lzxTestWriteLengths(w, zeros, main, 256, 256 + 8 * 32);
    lzxTestWriteLengths(w, zeros, zeros, 0, LZX_LENGTH_SYMBOLS);
    std::vector<uint32_t> codes = lzxTestCodes(main, 256 + 8 * 32);
    w.bits(codes[256 + 6], 1);
    w.align();
    Decoded d = decode(w.out, 32775, 16);
    ASSERT_TRUE(d.ok) << d.msg;
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), d.folder.begin()));
    for (int k = 0; k < 8; k++) EXPECT_EQ(d.folder[32767 + k], stored[32667 + k]) << k;
}

// An uncompressed block header that ends on a word boundary drops a whole
// zero word before its offsets.
TEST(Lzx, UncompressedHeaderOnAWordBoundary) {
    uint8_t zeros[LZX_MAIN_MAX] = {}, main[LZX_MAIN_MAX] = {};
    main[(int)'a'] = 1;
    main[(int)'b'] = 1;
    std::vector<uint32_t> codes = lzxTestCodes(main, 256 + 8 * 32);
    auto stream = [&](uint32_t literals, int* usedAfterTrees) {
        LzxTestBits w;
        w.bits(0, 1);
        w.bits(1, 3);
        w.bits(literals >> 8, 16);
        w.bits(literals & 0xFF, 8);
        lzxTestWriteLengths(w, zeros, main, 0, 256);
        lzxTestWriteLengths(w, zeros, main, 256, 256 + 8 * 32);
        lzxTestWriteLengths(w, zeros, zeros, 0, LZX_LENGTH_SYMBOLS);
        if (usedAfterTrees) *usedAfterTrees = w.used;
        for (uint32_t i = 0; i < literals; i++) w.bits(codes[(int)'a'], 1);
        w.bits(3, 3);  // the uncompressed header: 27 bits
        w.bits(0, 16);
        w.bits(5, 8);
        if (!usedAfterTrees) {
            EXPECT_EQ(w.used, 0);
        }
        w.bits(0, 16);
        uint8_t r[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        w.bytes(r, sizeof r);
        w.bytes("hello", 5);
        w.bytes("", 1);
        return w.out;
    };
    int used = 0;
    stream(0, &used);
    uint32_t literals = (uint32_t)((16 + 5 - used) % 16);  // 27 more bits then land on a word
    if (literals == 0) literals = 16;
    Decoded d = decode(stream(literals, nullptr), literals + 5, 16);
    ASSERT_TRUE(d.ok) << d.msg;
    EXPECT_EQ(std::string(d.folder.begin(), d.folder.end()), std::string(literals, 'a') + "hello");
}

// Stored bytes with chosen call values at folder offset 0x100, translation
// size 0x1000: each rule of the translation, and that the decoder keeps the
// untranslated bytes for later matches.
TEST(Lzx, CallTranslationRules) {
    std::vector<uint8_t> raw(0x200, 0x90);
    auto call = [&](size_t at, int32_t v) {
        raw[at] = 0xE8;
        for (int k = 0; k < 4; k++) raw[at + 1 + k] = (uint8_t)((uint32_t)v >> (8 * k));
    };
    call(0x100, 0x300);    // 0 <= a < s: a - c
    call(0x110, -0x50);    // -c <= a < 0: a + s
    call(0x120, 0x1000);   // a >= s: kept
    call(0x130, -0x200);   // a < -c: kept
    call(0x1F6, 0x400);    // inside the frame's last 10 bytes: kept
    raw[0x140] = 0xE8;     // an E8 that the scan skips past (inside a call value)
    call(0x13F, 0x10E8);   // the E8 at 0x140 is part of this value
    LzxTestBits w;
    w.bits(1, 1);
    w.bits(0, 16);
    w.bits(0x1000, 16);
    w.bits(3, 3);
    w.bits((uint32_t)raw.size() >> 8, 16);
    w.bits((uint32_t)raw.size() & 0xFF, 8);
    w.align();
    uint8_t r[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    w.bytes(r, sizeof r);
    w.bytes(raw.data(), raw.size());
    Decoded d = decode(w.out, raw.size(), 15);
    ASSERT_TRUE(d.ok) << d.msg;
    EXPECT_TRUE(d.raw == raw);
    auto value = [&](size_t at) {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) v |= (uint32_t)d.folder[at + 1 + k] << (8 * k);
        return (int32_t)v;
    };
    EXPECT_EQ(value(0x100), 0x300 - 0x100);
    EXPECT_EQ(value(0x110), -0x50 + 0x1000);
    EXPECT_EQ(value(0x120), 0x1000);
    EXPECT_EQ(value(0x130), -0x200);
    EXPECT_EQ(value(0x1F6), 0x400);
    EXPECT_EQ(value(0x13F), 0x10E8);  // >= s: kept, and its inner E8 not scanned

    // A frame of 10 bytes or fewer is never translated.
    std::vector<uint8_t> small(10, 0);
    small[0] = 0xE8;
    small[1] = 5;
    LzxTestBits s;
    s.bits(1, 1);
    s.bits(0, 16);
    s.bits(0x1000, 16);
    s.bits(3, 3);
    s.bits(0, 16);
    s.bits(10, 8);
    s.align();
    s.bytes(r, sizeof r);
    s.bytes(small.data(), small.size());
    Decoded ds = decode(s.out, small.size(), 15);
    ASSERT_TRUE(ds.ok) << ds.msg;
    EXPECT_TRUE(ds.folder == small);
}

TEST(Lzx, TranslatedBytesAreNotSeenByLaterMatches) {
    // Repeats of a call instruction: matches copy the untranslated form, and
    // each copy is translated for its own position.
    std::vector<uint8_t> src;
    for (int i = 0; i < 4000; i++) {
        src.push_back(0xE8);
        int32_t v = 0x1000;
        for (int k = 0; k < 4; k++) src.push_back((uint8_t)((uint32_t)v >> (8 * k)));
        src.push_back(0x90);
    }
    LzxEncodeOptions opt;
    opt.e8Size = 0x100000;
    LzxEncoded enc;
    ASSERT_TRUE(lzxTestEncode(src.data(), src.size(), opt, &enc));
    EXPECT_GT(enc.matchCount, 0u);
    Decoded d = decode(enc.stream, src.size(), 16);
    ASSERT_TRUE(d.ok) << d.msg;
    EXPECT_TRUE(d.folder == src);
    EXPECT_FALSE(d.raw == src);
}

// Pretree codes 17, 18 and 19 and the delta form against the lengths of the
// previous block.
TEST(Lzx, ReadLengthsPretreeForms) {
    std::unique_ptr<LzxDecoder, void (*)(void*)> d((LzxDecoder*)calloc(1, sizeof(LzxDecoder)), free);
    LzxTestBits w;
    // Pretree: symbols 0, 2, 17, 18 and 19 of length 3, 1 of length 2 and 3 of length 3.
    uint8_t pre[20] = {};
    pre[0] = 3;
    pre[1] = 2;
    pre[2] = 3;
    pre[3] = 3;
    pre[17] = 3;
    pre[18] = 3;
    pre[19] = 3;
    for (int i = 0; i < 20; i++) w.bits(pre[i], 4);
    std::vector<uint32_t> codes = lzxTestCodes(pre, 20);
    auto put = [&](int s) { w.bits(codes[s], pre[s]); };
    put(1);  // 5 - 1 -> 4
    put(2);  // 5 - 2 -> 3
    put(0);  // 5 -> 5
    put(17);
    w.bits(1, 4);  // five zeros
    put(18);
    w.bits(2, 5);  // 22 zeros
    put(19);
    w.bits(1, 1);  // five of (5 - 3 + 17) % 17 = 2
    put(3);  // the delta of the run
    put(3);  // (5 - 3 + 17) % 17 = 2
    put(3);  // (0 - 3 + 17) % 17 = 14
    w.align();
    w.bits(0, 16);
    uint8_t lengths[40];
    memset(lengths, 5, sizeof lengths);
    char msg[240] = "";
    uint8_t out[1];
    lzxDecoderInit(d.get(), 15, w.out.data(), w.out.size(), out, 0, msg, sizeof msg);
    lengths[38] = 0;
    ASSERT_TRUE(lzxReadLengths(d.get(), lengths, 2, 39)) << msg;
    uint8_t want[40];
    memset(want, 5, sizeof want);
    want[2] = 4;
    want[3] = 3;
    want[4] = 5;
    for (int i = 5; i < 10; i++) want[i] = 0;
    for (int i = 10; i < 32; i++) want[i] = 0;
    for (int i = 32; i < 37; i++) want[i] = 2;
    want[37] = 2;
    want[38] = 14;
    EXPECT_EQ(std::vector<uint8_t>(lengths, lengths + 40), std::vector<uint8_t>(want, want + 40));
}

// Data that reaches every way a symbol and a match are decoded: literals
// skewed enough that the rarest get codes longer than the first-level table
// holds, and repeats of every period from 1 to 20 (byte runs, copies that
// overlap their own output, word-wide copies), ending in a repeat whose last
// bytes are too close to the end for a copy that runs on.
std::vector<uint8_t> everyCopyData(uint32_t seed) {
    std::vector<uint8_t> pool;
    for (int b = 0; b < 256; b++) pool.insert(pool.end(), (size_t)std::max(1, 6000 >> (b / 12)), (uint8_t)b);
    uint32_t r = seed;
    auto next = [&r] {
        r = r * 1103515245u + 12345u;
        return r >> 8;
    };
    std::vector<uint8_t> data;
    while (data.size() < 300000) {
        for (int k = 0; k < 40; k++) data.push_back(pool[next() % pool.size()]);
        size_t period = 1 + next() % 20, length = 2 + next() % 300;
        size_t from = data.size() - period;
        for (size_t k = 0; k < length; k++) data.push_back(data[from + k]);
    }
    for (int b = 0; b < 256; b++) data.push_back((uint8_t)b);  // every literal at least once
    for (int k = 0; k < 3; k++) data.push_back((uint8_t)(next() & 0xFF));
    for (int k = 0; k < 30; k++) data.push_back(data[data.size() - 3]);
    return data;
}

TEST(Lzx, EveryMatchCopyAndLongCodeDecodesToItsSource) {
    for (int type : {1, 2}) {
        SCOPED_TRACE(type == 1 ? "verbatim" : "aligned");
        std::vector<uint8_t> src = everyCopyData(90 + type);
        LzxEncodeOptions opt;
        opt.windowBits = 17;
        opt.blocks = {{type, (uint32_t)src.size()}};
        LzxEncoded enc;
        ASSERT_TRUE(lzxTestEncode(src.data(), src.size(), opt, &enc));
        EXPECT_GT(enc.matchCount, 1000u);
        EXPECT_GT(enc.lengthSymbolCount, 100u);
        Decoded d = decode(enc.stream, src.size(), opt.windowBits);
        ASSERT_TRUE(d.ok) << d.msg;
        ASSERT_EQ(d.folder.size(), src.size());
        size_t firstDiff = std::mismatch(src.begin(), src.end(), d.folder.begin()).first - src.begin();
        EXPECT_EQ(firstDiff, src.size());
    }
}

}  // namespace
