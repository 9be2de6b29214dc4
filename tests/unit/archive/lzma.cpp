// LZMA decoder: real streams from the archiver with every lc/lp/pb corner and
// several dictionary sizes, and hand-coded streams for the failure rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "archive/lzma.h"
#include "sevenzip_bits.h"
#include "test_util.h"

namespace {

struct Decoder {
    LzmaDecoder d{};
    std::vector<uint16_t> table;
    explicit Decoder(uint8_t props) {
        lzmaPropsSet(&d, props);
        table.resize((size_t)LZMA_LITERAL_CODER << (d.lc + d.lp));
        d.literal = table.data();
        d.literalCount = (uint32_t)table.size();
        lzmaStateReset(&d);
    }
};

constexpr uint8_t kProps332 = 3 + 9 * 0 + 45 * 2;  // lc 3, lp 0, pb 2

int64_t decodeInto(uint8_t props, const std::vector<uint8_t>& stream, std::vector<uint8_t>& out, size_t end) {
    Decoder dec(props);
    out.assign(end, 0xEE);
    return lzmaDecode(&dec.d, stream.data(), stream.size(), out.data(), 0, end);
}

// Literal 'A' as an 8-bit tree with fresh nodes, after an is-match 0.
void literalA(SevenZipBitEncoder& e) { e.bits("0" "01000001"); }

// The raw LZMA stream of a one-file archive made without header packing:
// the pack stream runs from byte 32 up to the next header.
std::vector<uint8_t> packStream(const std::string& archive) {
    uint64_t offset = 0;
    for (int i = 7; i >= 0; i--) offset = (offset << 8) | (uint8_t)archive[12 + i];
    return std::vector<uint8_t>(archive.begin() + 32, archive.begin() + 32 + (long)offset);
}

std::string mixedData(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        if (rng() % 3 == 0) {
            for (int i = 0; i < 300; i++) s += (char)(rng() & 0xFF);
        } else {
            s += "The player " + std::to_string(rng() % 1000) + " installs game number " +
                 std::to_string(rng() % 50) + " again.\n";
        }
    }
    s.resize(size);
    return s;
}

struct RealCase {
    const char* method;
    uint8_t props;
};

}  // namespace

TEST(Lzma, RealStreamsDecodeExactly) {
    const RealCase cases[] = {
        {"LZMA:lc=3:lp=0:pb=2:d=64k", 3 + 45 * 2},
        {"LZMA:lc=0:lp=0:pb=0:d=1m", 0},
        {"LZMA:lc=8:lp=0:pb=0:d=4m", 8},
        {"LZMA:lc=8:lp=4:pb=0", 44},  // the largest literal table: 0x300 x 4096
        {"LZMA:lc=0:lp=4:pb=4", 36 + 180},
        {"LZMA:lc=4:lp=2:pb=1:d=4k", 4 + 18 + 45},
        {"LZMA:lc=1:lp=3:pb=3:d=16m:fb=273", 1 + 27 + 135},
    };
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    const std::string source = mixedData(300000, 7);
    ASSERT_TRUE(writeFile(tmp.file("data.bin"), source));
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.method);
        std::string name = tmp.file("a.7z");
        unlink(name.c_str());
        ASSERT_EQ(fixtureRun({"7zz", "a", "-bd", "-mhc=off", std::string("-m0=") + c.method, "a.7z", "data.bin"},
                             tmp.path),
                  0);
        std::vector<uint8_t> stream = packStream(readFile(name));
        std::vector<uint8_t> out;
        ASSERT_EQ(decodeInto(c.props, stream, out, source.size()), (int64_t)source.size());
        EXPECT_TRUE(memcmp(out.data(), source.data(), source.size()) == 0);
    }
}

TEST(Lzma, EndMarkerAndFirstByte) {
    TempDir tmp;
    const std::string source = mixedData(50000, 11);
    ASSERT_TRUE(writeFile(tmp.file("data.bin"), source));
    ASSERT_EQ(fixtureRun({"7zz", "a", "-bd", "-mhc=off", "-m0=LZMA:eos", "a.7z", "data.bin"}, tmp.path), 0);
    std::vector<uint8_t> stream = packStream(readFile(tmp.file("a.7z")));
    std::vector<uint8_t> out;
    // At the end position the marker is never reached; one byte further it
    // comes too early.
    EXPECT_EQ(decodeInto(93, stream, out, source.size()), (int64_t)source.size());
    EXPECT_TRUE(memcmp(out.data(), source.data(), source.size()) == 0);
    EXPECT_EQ(decodeInto(93, stream, out, source.size() + 1), -1);

    // The first byte falls out of the code.
    stream[0] = 0x5A;
    EXPECT_EQ(decodeInto(93, stream, out, source.size()), (int64_t)source.size());
    EXPECT_TRUE(memcmp(out.data(), source.data(), source.size()) == 0);
}

TEST(Lzma, ShortAndEmptyInputs) {
    std::vector<uint8_t> five(5, 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(decodeInto(kProps332, five, out, 0), 0);
    std::vector<uint8_t> four(4, 0);
    EXPECT_EQ(decodeInto(kProps332, four, out, 0), -1);
    // Input that runs out reads as zero bytes: no failure by itself, and
    // nothing is read past the buffer (the sanitizers watch that).
    EXPECT_EQ(decodeInto(kProps332, five, out, 1000), 1000);
}

TEST(Lzma, RepeatedDistanceRules) {
    {
        // A short rep as the very first symbol: rep0 (0) is not below 0.
        SevenZipBitEncoder e;
        e.bits("1100");
        std::vector<uint8_t> out;
        EXPECT_EQ(decodeInto(kProps332, e.finish(), out, 1), -1);
    }
    {
        // After one literal the same short rep copies it.
        SevenZipBitEncoder e;
        literalA(e);
        e.bits("1100");
        std::vector<uint8_t> out;
        ASSERT_EQ(decodeInto(kProps332, e.finish(), out, 2), 2);
        EXPECT_EQ(std::string(out.begin(), out.end()), "AA");
    }
}

TEST(Lzma, MatchDistanceRules) {
    // literal, then a match (is-match 1, is-rep 0, length value 0) with a
    // position slot: 0 is distance 0 (fine), 1 reaches before the start.
    for (int slot : {0, 1}) {
        SevenZipBitEncoder e;
        literalA(e);
        e.bits("10" "0" "000");
        e.bits(slot == 0 ? "000000" : "000001");
        std::vector<uint8_t> out;
        int64_t got = decodeInto(kProps332, e.finish(), out, 3);
        if (slot == 0) {
            ASSERT_EQ(got, 3);
            EXPECT_EQ(std::string(out.begin(), out.end()), "AAA");
        } else {
            EXPECT_EQ(got, -1);
        }
    }
}

TEST(Lzma, MatchCutAtEndPosition) {
    // Length value 7 (nine bytes) from distance 0, decoded into five bytes.
    SevenZipBitEncoder e;
    literalA(e);
    e.bits("10" "0" "111" "000000");
    std::vector<uint8_t> out;
    ASSERT_EQ(decodeInto(kProps332, e.finish(), out, 5), 5);
    EXPECT_EQ(std::string(out.begin(), out.end()), "AAAAA");
}

TEST(Lzma, EndMarkerCodedByHand) {
    // Slot 63, 26 direct bits and 4 align bits, all ones: 0xFFFFFFFF.
    SevenZipBitEncoder e;
    literalA(e);
    e.bits("10" "0" "000" "111111");
    for (int i = 0; i < 26; i++) e.direct(1);
    e.bits("1111");
    std::vector<uint8_t> stream = e.finish();
    std::vector<uint8_t> out;
    EXPECT_EQ(decodeInto(kProps332, stream, out, 1), 1);
    EXPECT_EQ(decodeInto(kProps332, stream, out, 2), -1);
}

TEST(Lzma, ResetKeepsCountsAndClearsProbabilities) {
    Decoder dec(kProps332);
    dec.d.processed = 77;
    dec.d.dictStart = 5;
    dec.d.rep0 = 3;
    dec.d.state = 9;
    dec.d.isMatch[4] = 17;
    dec.table[dec.table.size() - 1] = 3;
    lzmaStateReset(&dec.d);
    EXPECT_EQ(dec.d.processed, 77u);
    EXPECT_EQ(dec.d.dictStart, 5u);
    EXPECT_EQ(dec.d.rep0, 0u);
    EXPECT_EQ(dec.d.state, 0u);
    EXPECT_EQ(dec.d.isMatch[4], LZMA_PROB_INIT);
    EXPECT_EQ(dec.table.back(), LZMA_PROB_INIT);
    EXPECT_EQ(dec.d.lc, 3u);
    EXPECT_EQ(dec.d.pb, 2u);
}

TEST(Lzma, RefusesATooSmallLiteralTable) {
    Decoder dec(44);
    dec.d.literalCount = LZMA_LITERAL_CODER;  // lc 8 + lp 4 needs 4,096 contexts
    std::vector<uint8_t> five(5, 0);
    std::vector<uint8_t> out(10);
    EXPECT_EQ(lzmaDecode(&dec.d, five.data(), five.size(), out.data(), 0, out.size()), -1);
}

// Repeats of every period from 1 to 40 and every length class, so matches
// take each copy form (byte by byte, 8 and 16 bytes at a time) and end at
// every distance from the end of a range; bytes past the range stay as they
// were.
TEST(Lzma, EveryMatchCopyDecodesExactlyAndStaysInItsRange) {
    std::mt19937 rng(41);
    std::string source;
    while (source.size() < 200000) {
        for (int k = 0; k < 20; k++) source += (char)(rng() & 0xFF);
        size_t period = 1 + rng() % 40, length = 2 + rng() % 400;
        size_t from = source.size() - period;
        for (size_t k = 0; k < length; k++) source += source[from + k];
    }
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    ASSERT_TRUE(writeFile(tmp.file("data.bin"), source));
    ASSERT_EQ(fixtureRun({"7zz", "a", "-bd", "-mhc=off", "-m0=LZMA:lc=3:lp=0:pb=2", "a.7z", "data.bin"}, tmp.path), 0);
    std::vector<uint8_t> stream = packStream(readFile(tmp.file("a.7z")));
    for (size_t end : {source.size(), (size_t)150001, (size_t)99999, (size_t)4097}) {
        SCOPED_TRACE(end);
        Decoder dec(kProps332);
        std::vector<uint8_t> out(end + 64, 0xEE);
        ASSERT_EQ(lzmaDecode(&dec.d, stream.data(), stream.size(), out.data(), 0, end), (int64_t)end);
        EXPECT_TRUE(memcmp(out.data(), source.data(), end) == 0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + (long)end, out.end()), std::vector<uint8_t>(64, 0xEE));
    }
}

// Literals right after a match are coded against the byte the match would
// have given; they differ from it at every bit position here, and at none,
// under literal tables of every shape.
TEST(Lzma, LiteralsAfterMatchesDecodeExactly) {
    std::mt19937 rng(77);
    std::string source;
    for (int i = 0; i < 64; i++) source += (char)(rng() & 0xFF);
    while (source.size() < 120000) {
        size_t length = 4 + rng() % 60;
        size_t from = rng() % (source.size() - length);
        std::string copy = source.substr(from, length);
        // The byte after the copy differs from the one after its source in
        // one chosen bit, or (every ninth time) not at all.
        uint32_t choice = rng() % 9;
        char next = source[from + length];
        source += copy;
        source += choice == 8 ? next : (char)(next ^ (char)(0x80u >> choice));
        if (rng() % 4 == 0)
            for (int k = 0; k < 3; k++) source += (char)(rng() & 0xFF);
    }
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    ASSERT_TRUE(writeFile(tmp.file("data.bin"), source));
    const RealCase cases[] = {
        {"LZMA:lc=3:lp=0:pb=2", 3 + 45 * 2},
        {"LZMA:lc=0:lp=0:pb=0", 0},
        {"LZMA:lc=8:lp=0:pb=0", 8},
        {"LZMA:lc=0:lp=4:pb=4", 36 + 180},
        {"LZMA:lc=4:lp=4:pb=0", 4 + 36},
    };
    for (const RealCase& c : cases) {
        SCOPED_TRACE(c.method);
        remove(tmp.file("a.7z").c_str());
        ASSERT_EQ(fixtureRun({"7zz", "a", "-bd", "-mhc=off", std::string("-m0=") + c.method, "a.7z", "data.bin"},
                             tmp.path),
                  0);
        std::vector<uint8_t> stream = packStream(readFile(tmp.file("a.7z")));
        std::vector<uint8_t> out;
        ASSERT_EQ(decodeInto(c.props, stream, out, source.size()), (int64_t)source.size());
        EXPECT_TRUE(memcmp(out.data(), source.data(), source.size()) == 0);
    }
}
