// The PPMd model against streams made by an independent PPMd variant H
// encoder (the 7z archiver's), decoded through that coder's range decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/ppmd.h"
#include "rar_ppmd7z.h"
#include "test_util.h"

namespace {

// Text with words, numbers and binary runs: fills many contexts quickly.
std::vector<uint8_t> variedData(size_t size, uint32_t seed) {
    static const char* words[] = {"alpha", "beta", "gamma", "delta", "ruvva", "launcher", "archive", "model",
                                  "\n", "  ", "0123", "zz", "Q", "The ", "of ", "and "};
    std::vector<uint8_t> out;
    uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        uint32_t r = x >> 16;
        if (r % 7 == 0) {
            for (int i = 0; i < 6; i++) {
                x = x * 1103515245u + 12345u;
                out.push_back((uint8_t)(x >> 24));
            }
        } else {
            const char* w = words[r % 16];
            out.insert(out.end(), w, w + strlen(w));
        }
    }
    out.resize(size);
    return out;
}

struct PpmdCase {
    int order;
    const char* memory;
    uint32_t memoryBytes;
    size_t size;
};

TEST(Ppmd, DecodesStreamsOfAnIndependentEncoderBitExactly) {
    // 1 MiB with 3 MB of varied input runs the memory full many times.
    const PpmdCase cases[] = {
        {2, "16m", 16u << 20, 300000},
        {16, "16m", 16u << 20, 300000},
        {32, "4m", 4u << 20, 400000},
        {6, "1m", 1u << 20, 3000000},
        {32, "1m", 1u << 20, 2000000},
    };
    TempDir dir;
    for (const PpmdCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " memory " << c.memory);
        std::vector<uint8_t> data = variedData(c.size, 77u + (uint32_t)c.order);
        uint32_t used = 0;
        std::vector<uint8_t> packed = rarPpmd7zCompress(dir.path, data, c.order, c.memory, &used);
        ASSERT_FALSE(packed.empty());
        EXPECT_LE(used, c.memoryBytes);  // 7zz lowers it for small inputs
        if (c.memoryBytes == (1u << 20)) {
            EXPECT_EQ(used, c.memoryBytes);  // the cases that run the memory full
        }
        std::vector<uint8_t> out;
        ASSERT_TRUE(rarPpmd7zDecode(packed.data(), packed.size(), c.order, used, &out, data.size(), nullptr));
        ASSERT_EQ(out.size(), data.size());
        size_t firstDiff = 0;
        while (firstDiff < out.size() && out[firstDiff] == data[firstDiff]) firstDiff++;
        EXPECT_EQ(firstDiff, data.size());
    }
}

TEST(Ppmd, RescalesARepeatedSymbolInALowOrderContext) {
    // One symbol repeated: its frequency passes the limit and the context
    // is rescaled many times over.
    TempDir dir;
    std::vector<uint8_t> data;
    for (int i = 0; i < 5000; i++) data.push_back(i % 50 == 0 ? 'b' : 'a');
    uint32_t used = 0;
    std::vector<uint8_t> packed = rarPpmd7zCompress(dir.path, data, 2, "1m", &used);
    ASSERT_FALSE(packed.empty());
    std::vector<uint8_t> out;
    ASSERT_TRUE(rarPpmd7zDecode(packed.data(), packed.size(), 2, used, &out, data.size(), nullptr));
    EXPECT_EQ(out, data);
}

TEST(Ppmd, DamagedStreamEndsInAnErrorOrGarbageButNeverOverruns) {
    TempDir dir;
    std::vector<uint8_t> data = variedData(20000, 5);
    uint32_t used = 0;
    std::vector<uint8_t> packed = rarPpmd7zCompress(dir.path, data, 8, "1m", &used);
    ASSERT_FALSE(packed.empty());
    for (size_t i = 1; i < packed.size(); i += 97) packed[i] ^= 0x5A;
    std::vector<uint8_t> out;
    rarPpmd7zDecode(packed.data(), packed.size(), 8, used, &out, data.size(), nullptr);
    EXPECT_NE(out, data);
}

TEST(Ppmd, TablesFollowTheirRules) {
    static PpmdModel m;
    ppmdConstruct(&m);
    EXPECT_EQ(m.indx2Units[0], 1);
    EXPECT_EQ(m.indx2Units[4], 6);
    EXPECT_EQ(m.indx2Units[8], 15);
    EXPECT_EQ(m.indx2Units[12], 28);
    EXPECT_EQ(m.indx2Units[37], 128);
    EXPECT_EQ(m.units2Indx[4], 4);  // 5 units -> the 6-unit index
    EXPECT_EQ(m.ns2Indx[3], 3);
    EXPECT_EQ(m.ns2Indx[4], 4);
    EXPECT_EQ(m.ns2Indx[5], 4);
    EXPECT_EQ(m.ns2Indx[6], 5);
    EXPECT_EQ(m.ns2BSIndx[1], 2);
    EXPECT_EQ(m.ns2BSIndx[10], 4);
    EXPECT_EQ(m.ns2BSIndx[11], 6);
}

}  // namespace
